// The sample firmware's parts: a receiver's navigation loop that computes satellite
// positions from an almanac, a position fix, datum and grid conversions, and speaks NMEA
// on its port through the C library's formatting. It exists so that the bench has an
// image with the make-up of real firmware (Thumb code, the C library, constant tables).
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace firmware {

struct Geodetic {
  double latitude;   // radians
  double longitude;  // radians
  double height;     // metres above the ellipsoid
};

struct Ecef {
  double x, y, z;
};

struct Ellipsoid {
  const char* name;
  double semi_major;       // metres
  double inverse_flattening;
};

struct Datum {
  const char* name;
  unsigned ellipsoid;      // index into Ellipsoids()
  double dx, dy, dz;       // shift from WGS 84, metres
};

struct SatelliteView {
  unsigned prn;
  double elevation;  // degrees
  double azimuth;    // degrees
  int snr;           // dB-Hz
};

// geodesy.cpp
const Ellipsoid* Ellipsoids(size_t& count);
const Datum* Datums(size_t& count);
Ecef ToEcef(const Geodetic& position, const Ellipsoid& ellipsoid);
Geodetic ToGeodetic(const Ecef& point, const Ellipsoid& ellipsoid);
Geodetic ToDatum(const Geodetic& wgs84, const Datum& datum);
void ToUtm(const Geodetic& position, int& zone, double& easting, double& northing);
double Distance(const Geodetic& a, const Geodetic& b, double* initial_bearing);
double GeoidSeparation(double latitude_degrees, double longitude_degrees);

// orbit.cpp
constexpr unsigned kSatellites = 32;
Ecef SatellitePosition(unsigned prn, double seconds_of_week, double* clock_bias);
bool LookAngles(const Geodetic& receiver, const Ecef& satellite, double& elevation, double& azimuth);
double IonosphericDelay(const Geodetic& receiver, double elevation, double azimuth, double seconds_of_day);
double TroposphericDelay(double height, double elevation);

// fix.cpp
struct Fix {
  Geodetic position;
  double clock_bias;
  double speed;     // m/s
  double course;    // degrees
  double hdop, vdop, pdop;
  unsigned used;
  unsigned used_prn[12];
  bool valid;
};
Fix Solve(const Geodetic& guess, double seconds_of_week, SatelliteView* views, unsigned& view_count);

// nmea.cpp
struct Clock {
  unsigned week;
  double seconds_of_week;
};
size_t FormatSentences(const Fix& fix, const SatelliteView* views, unsigned view_count, const Clock& clock,
                       unsigned datum, char* out, size_t room);
// Takes one sentence of ours ($PMRV...) and answers it into reply; false when unknown.
bool HandleCommand(const char* sentence, char* reply, size_t room);
unsigned Checksum(const char* body);

// port.cpp
void PortWrite(const char* text, size_t length);
size_t PortRead(char* line, size_t room);

// tables.cpp
uint32_t Crc32(const void* data, size_t length);
uint16_t Crc16(const void* data, size_t length);
int16_t SineQ15(unsigned angle);  // angle in 1/4096 turns
double MagneticDeclination(double latitude_degrees, double longitude_degrees);

// tracking.cpp
// One channel's carrier and code loops, in single precision as a receiver's
// baseband does; returns the carrier-to-noise estimate in dB-Hz.
float TrackChannel(unsigned prn, float doppler_hz, float code_phase_chips, unsigned milliseconds);
// A constant-velocity Kalman filter over the fixes; smooths speed and course.
void FilterFix(Fix& fix, double seconds);
// Position aiding from another receiver's GGA or RMC sentence; false when unusable.
bool TakeAiding(const char* sentence, Geodetic& position, double& seconds_of_day);
const char* HelpText(unsigned index);
unsigned HelpLines();

}  // namespace firmware
