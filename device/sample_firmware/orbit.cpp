// Satellite positions from almanac elements, look angles, and the signal's delays in the
// ionosphere (broadcast model) and the troposphere.
#include <math.h>

#include "firmware.h"

namespace firmware {
namespace {

// A table built at compile time holds each satellite's elements; SatellitePosition turns them into
// an Earth-fixed position and a clock bias, and LookAngles turns that position into elevation and
// azimuth at the receiver. The delay functions take those angles in degrees and return metres,
// while the receiver's latitude and longitude are in radians. Nothing here keeps state between
// calls.
constexpr double kPi = 3.14159265358979323846;
constexpr double kGm = 3.986005e14;            // m^3/s^2
constexpr double kEarthRotation = 7.2921151467e-5;  // rad/s

struct Almanac {
  double eccentricity;
  double toa;            // s of week
  double inclination;    // rad
  double rate_of_ascension;
  double sqrt_a;
  double ascension;      // rad at the week's start
  double perigee;        // rad
  double mean_anomaly;   // rad
  double af0, af1;       // s, s/s
};

// Six orbit planes of about 55 degrees, satellites spread along each.
constexpr Almanac MakeAlmanac(unsigned prn) {
  // PRN 8 gives plane 2 and slot 1: ascension 120 - 180 = -60 degrees, inclination 55 + 0.9 - 0.6
  // = 55.3 degrees.
  const unsigned plane = prn % 6, slot = prn / 6;
  return {0.002 + 0.0007 * (prn % 11), 503808.0, (55.0 + 0.3 * (prn % 5) - 0.6) * kPi / 180.0, -8.0e-9,
          5153.6 + 0.05 * (prn % 7), plane * kPi / 3.0 - kPi, 0.3 * prn - 3.0, slot * kPi * 2.0 / 6.0 + plane * 0.4 - kPi,
          1.0e-5 * ((prn % 9) - 4.0), 1.0e-12 * ((prn % 5) - 2.0)};
}

template <unsigned... N>
struct Sequence {};
// Counts down while prepending: 3 goes through (2, 2) and (1, 1, 2) to (0, 0, 1, 2), where the
// specialisation for 0 yields the sequence 0, 1, 2.
template <unsigned K, unsigned... N>
struct MakeSequence : MakeSequence<K - 1, K - 1, N...> {};
template <unsigned... N>
struct MakeSequence<0, N...> {
  using Type = Sequence<N...>;
};
template <unsigned... N>
constexpr auto AlmanacTable(Sequence<N...>) {
  struct Table {
    Almanac entries[sizeof...(N)];
  };
  // N starts at 0 and PRNs at 1, so entry 0 belongs to PRN 1; SatellitePosition subtracts the 1
  // again.
  return Table{{MakeAlmanac(N + 1)...}};
}
constexpr auto kAlmanac = AlmanacTable(MakeSequence<kSatellites>::Type{});

// Broadcast ionosphere coefficients.
constexpr double kAlpha[4] = {1.1176e-8, -7.4506e-9, -5.9605e-8, 1.1921e-7};
constexpr double kBeta[4] = {1.1674e5, -2.2938e5, -1.3107e5, 1.0486e6};

}  // namespace

Ecef SatellitePosition(unsigned prn, double t, double* clock_bias) {
  const Almanac& alm = kAlmanac.entries[(prn - 1) % kSatellites];
  const double a = alm.sqrt_a * alm.sqrt_a;
  double tk = t - alm.toa;
  // Takes the nearer week when t and toa lie on either side of a week's end: t = 100 gives
  // -503708, which becomes 101092 s.
  if (tk > 302400.0) tk -= 604800.0;
  if (tk < -302400.0) tk += 604800.0;
  const double n = sqrt(kGm / (a * a * a));
  const double m = alm.mean_anomaly + n * tk;
  double e_anomaly = m;
  // Solves Kepler's equation by fixed-point iteration. Each pass shrinks the error by about the
  // eccentricity, at most 0.009 in this table, so ten passes reach double precision.
  for (int i = 0; i < 10; ++i) e_anomaly = m + alm.eccentricity * sin(e_anomaly);
  const double v = atan2(sqrt(1.0 - alm.eccentricity * alm.eccentricity) * sin(e_anomaly),
                         cos(e_anomaly) - alm.eccentricity);
  const double u = v + alm.perigee;
  const double r = a * (1.0 - alm.eccentricity * cos(e_anomaly));
  // Subtracting the Earth's rotation since the start of the week, toa + tk, makes the result
  // Earth-fixed rather than inertial.
  const double omega = alm.ascension + (alm.rate_of_ascension - kEarthRotation) * tk - kEarthRotation * alm.toa;
  const double xp = r * cos(u), yp = r * sin(u);
  if (clock_bias) *clock_bias = alm.af0 + alm.af1 * tk;
  return {xp * cos(omega) - yp * cos(alm.inclination) * sin(omega),
          xp * sin(omega) + yp * cos(alm.inclination) * cos(omega), yp * sin(alm.inclination)};
}

bool LookAngles(const Geodetic& rx, const Ecef& sat, double& elevation, double& azimuth) {
  size_t count;
  const Ecef here = ToEcef(rx, Ellipsoids(count)[0]);
  const double dx = sat.x - here.x, dy = sat.y - here.y, dz = sat.z - here.z;
  const double sl = sin(rx.latitude), cl = cos(rx.latitude), so = sin(rx.longitude), co = cos(rx.longitude);
  const double east = -so * dx + co * dy;
  const double north = -sl * co * dx - sl * so * dy + cl * dz;
  const double up = cl * co * dx + cl * so * dy + sl * dz;
  elevation = atan2(up, hypot(east, north)) * 180.0 / kPi;
  // Moves atan2's range to 0 up to 360 degrees, clockwise from north: -90 becomes 270.
  azimuth = fmod(atan2(east, north) * 180.0 / kPi + 360.0, 360.0);
  return elevation > 5.0;
}

double IonosphericDelay(const Geodetic& rx, double elevation, double azimuth, double seconds_of_day) {
  const double el = elevation / 180.0, az = azimuth * kPi / 180.0;
  const double psi = 0.0137 / (el + 0.11) - 0.022;
  double phi_i = rx.latitude / kPi + psi * cos(az);
  // The limit, about 75 degrees of latitude, also keeps the cosine that divides in lambda_i away
  // from zero.
  if (phi_i > 0.416) phi_i = 0.416;
  if (phi_i < -0.416) phi_i = -0.416;
  const double lambda_i = rx.longitude / kPi + psi * sin(az) / cos(phi_i * kPi);
  const double phi_m = phi_i + 0.064 * cos((lambda_i - 1.617) * kPi);
  double t = fmod(43200.0 * lambda_i + seconds_of_day, 86400.0);
  // fmod keeps the sign of its argument, so western longitudes can leave a negative local time.
  if (t < 0) t += 86400.0;
  const double f = 1.0 + 16.0 * pow(0.53 - el, 3);
  double amplitude = 0, period = 0;
  // Horner's scheme from the highest coefficient down, so index 0 ends as the constant term.
  for (int i = 3; i >= 0; --i) {
    amplitude = amplitude * phi_m + kAlpha[i];
    period = period * phi_m + kBeta[i];
  }
  if (amplitude < 0) amplitude = 0;
  if (period < 72000.0) period = 72000.0;
  const double x = 2.0 * kPi * (t - 50400.0) / period;
  // The cosine's series holds only near the peak at 50400 s (14:00 local); elsewhere the constant
  // 5 ns remains, about 1.5 m before the slant factor f.
  const double delay = fabs(x) < 1.57 ? 5e-9 + amplitude * (1.0 - x * x / 2.0 + x * x * x * x / 24.0) : 5e-9;
  return f * delay * 299792458.0;
}

double TroposphericDelay(double height, double elevation) {
  const double pressure = 1013.25 * pow(1.0 - 2.2557e-5 * height, 5.2568);
  const double temperature = 288.15 - 0.0065 * height;
  const double humidity = 0.5 * exp(-0.0006396 * height);
  const double e = 6.108 * humidity * exp((17.15 * temperature - 4684.0) / (temperature - 38.45));
  const double zenith = 0.002277 * (pressure + (1255.0 / temperature + 0.05) * e);
  // The floor of 3 degrees limits the slant factor to about 19 and avoids dividing by zero at the
  // horizon.
  return zenith / sin(fmax(elevation, 3.0) * kPi / 180.0);
}

}  // namespace firmware
