// NMEA 0183 output through the C library's formatting, and the receiver's own commands.
#include <ctype.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "firmware.h"

namespace firmware {
namespace {

// Writes a fix as a run of NMEA sentences and answers the receiver's own $PMRV commands. Both
// sides build a body without dollar sign or checksum and pass it to Sentence, which frames it. The
// settings live in one static object that HandleCommand changes. FormatSentences reads only the
// gsv switch from it; its datum comes in as a parameter.
constexpr double kPi = 3.14159265358979323846;
constexpr time_t kGpsEpoch = 315964800;  // 1980-01-06 in Unix time
// GPS time has no leap seconds and so runs ahead of UTC by this much; FormatSentences subtracts
// it.
constexpr int kLeapSeconds = 18;

// The CRC command hashes this object's raw bytes, so adding, resizing or reordering fields changes
// its answer.
struct Settings {
  unsigned rate_ms = 1000;
  unsigned datum = 0;
  unsigned baud = 57600;
  bool gsv = true;
  char name[24] = "MRV";
};
Settings settings;

// Appends $body*CS\r\n.
size_t Sentence(char* out, size_t room, const char* body) {
  const int n = snprintf(out, room, "$%s*%02X\r\n", body, Checksum(body));
  // snprintf returns the length that it wanted. A sentence that does not fit counts as 0, so the
  // next one overwrites its cut text and used stays below room.
  return n > 0 && static_cast<size_t>(n) < room ? static_cast<size_t>(n) : 0;
}

// Writes whole degrees and minutes run together, then the hemisphere: latitude 47.5 becomes
// 4730.00000,N and longitude 13.25 becomes 01315.00000,E.
void Angle(char* out, size_t room, double degrees, bool latitude) {
  const double value = fabs(degrees);
  const int whole = static_cast<int>(value);
  const double minutes = (value - whole) * 60.0;
  snprintf(out, room, latitude ? "%02d%08.5f,%c" : "%03d%08.5f,%c", whole, minutes,
           latitude ? (degrees >= 0 ? 'N' : 'S') : (degrees >= 0 ? 'E' : 'W'));
}

}  // namespace

// XOR of the characters up to a '*' or the end, so it takes a bare body as well as a received
// sentence past its '$'.
unsigned Checksum(const char* body) {
  unsigned sum = 0;
  for (const char* c = body; *c != '\0' && *c != '*'; ++c) sum ^= static_cast<unsigned char>(*c);
  return sum;
}

size_t FormatSentences(const Fix& fix, const SatelliteView* views, unsigned view_count, const Clock& clock,
                       unsigned datum, char* out, size_t room) {
  size_t count;
  // The remainder keeps any datum number inside the table: with 12 rows, 13 picks row 1.
  const Datum& d = Datums(count)[datum % count];
  const Geodetic local = datum == 0 ? fix.position : ToDatum(fix.position, d);
  // Week 2345 and second 302400, which is noon on the fourth day, come out as 11:59:42 UTC.
  const time_t unix_time = kGpsEpoch + static_cast<time_t>(clock.week) * 604800 +
                           static_cast<time_t>(clock.seconds_of_week) - kLeapSeconds;
  struct tm utc;
  gmtime_r(&unix_time, &utc);
  char hhmmss[16], ddmmyy[16], lat[24], lon[24], body[160];
  strftime(hhmmss, sizeof hhmmss, "%H%M%S", &utc);
  strftime(ddmmyy, sizeof ddmmyy, "%d%m%y", &utc);
  const double centis = fmod(clock.seconds_of_week, 1.0) * 100.0;
  Angle(lat, sizeof lat, local.latitude * 180.0 / kPi, true);
  Angle(lon, sizeof lon, local.longitude * 180.0 / kPi, false);
  const double separation = GeoidSeparation(local.latitude * 180.0 / kPi, local.longitude * 180.0 / kPi);
  size_t used = 0;
  // The fix's height is above the ellipsoid; taking off the geoid separation gives the height
  // above mean sea level that GGA carries.
  snprintf(body, sizeof body, "GPGGA,%s.%02d,%s,%s,%d,%02u,%.1f,%.1f,M,%.1f,M,,", hhmmss, static_cast<int>(centis), lat,
           lon, fix.valid ? 1 : 0, fix.used, fix.hdop, local.height - separation, separation);
  used += Sentence(out + used, room - used, body);
  const double knots = fix.speed * 3600.0 / 1852.0;
  snprintf(body, sizeof body, "GPRMC,%s.%02d,%c,%s,%s,%.2f,%.2f,%s,,,A", hhmmss, static_cast<int>(centis),
           fix.valid ? 'A' : 'V', lat, lon, knots, fix.course, ddmmyy);
  used += Sentence(out + used, room - used, body);
  int n = snprintf(body, sizeof body, "GPGSA,A,%d", fix.valid ? 3 : 1);
  // GSA has twelve fixed satellite fields. Unused ones still need their comma, or the dilutions
  // after them would shift: 5 satellites give 5 numbers and 7 bare commas.
  for (unsigned i = 0; i < 12; ++i) {
    n += i < fix.used ? snprintf(body + n, sizeof body - n, ",%02u", fix.used_prn[i])
                      : snprintf(body + n, sizeof body - n, ",");
  }
  snprintf(body + n, sizeof body - n, ",%.1f,%.1f,%.1f", fix.pdop, fix.hdop, fix.vdop);
  used += Sentence(out + used, room - used, body);
  if (settings.gsv) {
    // Four satellites to a message, rounded up: 9 make 3 messages, the last with one satellite,
    // and 0 make none.
    const unsigned messages = (view_count + 3) / 4;
    for (unsigned m = 0; m < messages; ++m) {
      n = snprintf(body, sizeof body, "GPGSV,%u,%u,%02u", messages, m + 1, view_count);
      for (unsigned i = m * 4; i < view_count && i < m * 4 + 4; ++i) {
        n += snprintf(body + n, sizeof body - n, ",%02u,%02d,%03d,%02d", views[i].prn,
                      static_cast<int>(lround(views[i].elevation)), static_cast<int>(lround(views[i].azimuth)),
                      views[i].snr);
      }
      used += Sentence(out + used, room - used, body);
    }
  }
  snprintf(body, sizeof body, "GPVTG,%.1f,T,,M,%.2f,N,%.2f,K,A", fix.course, knots, fix.speed * 3.6);
  used += Sentence(out + used, room - used, body);
  snprintf(body, sizeof body, "GPZDA,%s.%02d,%02d,%02d,%04d,00,00", hhmmss, static_cast<int>(centis), utc.tm_mday,
           utc.tm_mon + 1, utc.tm_year + 1900);
  used += Sentence(out + used, room - used, body);
  int zone;
  double easting, northing;
  // ToUtm computes on the WGS 84 ellipsoid, so it gets the unshifted position and not local.
  ToUtm(fix.position, zone, easting, northing);
  snprintf(body, sizeof body, "PMRVU,%d%c,%.2f,%.2f,%s,%.3e", zone, fix.position.latitude >= 0 ? 'N' : 'S', easting,
           northing, d.name, fix.clock_bias);
  used += Sentence(out + used, room - used, body);
  return used;
}

// $PMRV,<command>,<arguments>*CS
bool HandleCommand(const char* sentence, char* reply, size_t room) {
  // strtok_r writes terminators into its text, so the parsing needs a copy of its own; anything
  // past 127 characters is dropped.
  char copy[128];
  strncpy(copy, sentence, sizeof copy - 1);
  copy[sizeof copy - 1] = '\0';
  char* star = strchr(copy, '*');
  if (strncmp(copy, "$PMRV,", 6) != 0 || star == nullptr) return false;
  unsigned given;
  // This must come before the '*' is overwritten. A bad checksum still returns true, since the
  // sentence was meant for this receiver and the reply holds the error.
  if (sscanf(star + 1, "%2x", &given) != 1 || given != Checksum(copy + 1)) {
    snprintf(reply, room, "$PMRVE,checksum*%02X\r\n", Checksum("PMRVE,checksum"));
    return true;
  }
  *star = '\0';
  char* rest;
  char* command = strtok_r(copy + 6, ",", &rest);
  char body[100];
  if (command == nullptr) return false;
  // Command words match in either case.
  for (char* c = command; *c; ++c) *c = static_cast<char>(toupper(*c));
  if (strcmp(command, "RATE") == 0) {
    const char* value = strtok_r(nullptr, ",", &rest);
    // A missing value becomes 0, which the range check refuses; BAUD relies on the same, as 0 is
    // not in its table.
    const long rate = value ? strtol(value, nullptr, 10) : 0;
    if (rate < 100 || rate > 10000) return Sentence(reply, room, "PMRVE,rate") > 0;
    settings.rate_ms = static_cast<unsigned>(rate);
    snprintf(body, sizeof body, "PMRVA,RATE,%u", settings.rate_ms);
  } else if (strcmp(command, "DATUM") == 0) {
    const char* value = strtok_r(nullptr, ",", &rest);
    size_t count;
    const Datum* datums = Datums(count);
    // count is no valid row, so it stands for "not found".
    unsigned found = count;
    for (unsigned i = 0; value && i < count; ++i)
      if (strcasecmp(value, datums[i].name) == 0) found = i;
    if (found == count) return Sentence(reply, room, "PMRVE,datum") > 0;
    settings.datum = found;
    snprintf(body, sizeof body, "PMRVA,DATUM,%s", datums[found].name);
  } else if (strcmp(command, "DIST") == 0) {
    double values[4];
    // Latitude and longitude of two points, in degrees. Missing fields at the end count as 0, but
    // strtok_r takes a run of commas as one, so an empty field in the middle moves the later ones
    // up.
    for (double& v : values) {
      const char* field = strtok_r(nullptr, ",", &rest);
      v = field ? strtod(field, nullptr) * kPi / 180.0 : 0.0;
    }
    double bearing;
    const double metres = Distance({values[0], values[1], 0}, {values[2], values[3], 0}, &bearing);
    snprintf(body, sizeof body, "PMRVA,DIST,%.3f,%.4f", metres, bearing);
  } else if (strcmp(command, "BAUD") == 0) {
    const char* value = strtok_r(nullptr, ",", &rest);
    const unsigned long baud = value ? strtoul(value, nullptr, 10) : 0;
    // Must stay in ascending order for bsearch.
    static const unsigned long kBauds[] = {4800, 9600, 19200, 38400, 57600, 115200};
    const unsigned long* end = kBauds + sizeof kBauds / sizeof kBauds[0];
    const unsigned long* hit = static_cast<const unsigned long*>(
        bsearch(&baud, kBauds, end - kBauds, sizeof baud, [](const void* a, const void* b) {
          const unsigned long x = *static_cast<const unsigned long*>(a), y = *static_cast<const unsigned long*>(b);
          return x < y ? -1 : x > y ? 1 : 0;
        }));
    if (hit == nullptr) return Sentence(reply, room, "PMRVE,baud") > 0;
    settings.baud = static_cast<unsigned>(*hit);
    snprintf(body, sizeof body, "PMRVA,BAUD,%lu", *hit);
  } else if (strcmp(command, "NAME") == 0) {
    const char* value = strtok_r(nullptr, ",", &rest);
    // At most 23 characters are copied. The last byte of name is zero from the start and is not
    // written here, so the name stays terminated.
    strncpy(settings.name, value ? value : "", sizeof settings.name - 1);
    snprintf(body, sizeof body, "PMRVA,NAME,%s", settings.name);
  } else if (strcmp(command, "GSV") == 0) {
    const char* value = strtok_r(nullptr, ",", &rest);
    // Without a value the GSV sentences are switched off.
    settings.gsv = value && atoi(value) != 0;
    snprintf(body, sizeof body, "PMRVA,GSV,%d", settings.gsv ? 1 : 0);
  } else if (strcmp(command, "CRC") == 0) {
    const char* text = HelpText(0);
    snprintf(body, sizeof body, "PMRVA,CRC,%08lX,%04X", static_cast<unsigned long>(Crc32(text, strlen(text))),
             Crc16(&settings, sizeof settings));
  } else if (strcmp(command, "HELP") == 0) {
    size_t used = 0;
    // The one answer of several sentences: each goes behind the last in reply, and one that does
    // not fit is left out.
    for (unsigned i = 0; i < HelpLines(); ++i) {
      snprintf(body, sizeof body, "PMRVH,%u,%s", i, HelpText(i));
      used += Sentence(reply + used, room - used, body);
    }
    return true;
  } else {
    return Sentence(reply, room, "PMRVE,unknown") > 0;
  }
  // Reached by commands that filled body; false here means that the reply did not fit.
  return Sentence(reply, room, body) > 0;
}

}  // namespace firmware
