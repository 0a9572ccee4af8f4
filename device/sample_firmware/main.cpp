// The receiver's main loop: a fix from the satellites in view once per interval, the
// sentences for it on the port, and the commands that arrive.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "firmware.h"

// Runs the receiver for ever, one simulated second per pass. Solve gives a fix and the satellites
// in view, TrackChannel replaces their signal strengths, and a valid fix is filtered and becomes
// the next guess. The sentences go out before a waiting line is read, because a command's reply
// reuses the same buffer. A line is tried as aiding first, then as a command.
extern "C" void FirmwareMain() {
  using namespace firmware;
  static SatelliteView views[kSatellites];
  static char out[2048];
  static char line[128];
  Geodetic guess = {0.8290, 0.2270, 250.0};
  Clock clock = {2345, 302400.0};
  printf("MRV receiver, %u satellites in the almanac\r\n", kSatellites);
  for (;;) {
    unsigned view_count = 0;
    Fix fix = Solve(guess, clock.seconds_of_week, views, view_count);
    for (unsigned i = 0; i < view_count; ++i) {
      views[i].snr = static_cast<int>(TrackChannel(views[i].prn, static_cast<float>(views[i].azimuth * 10.0 - 1800.0),
                                                   static_cast<float>(views[i].elevation * 11.0), 20));
    }
    if (fix.valid) {
      FilterFix(fix, 1.0);
      guess = fix.position;
    }
    const size_t length = FormatSentences(fix, views, view_count, clock, 0, out, sizeof out);
    PortWrite(out, length);
    if (PortRead(line, sizeof line) != 0) {
      double seconds_of_day;
      if (TakeAiding(line, guess, seconds_of_day)) {
        // Aiding gives only the time of day, so the day of the week is kept: 302400 is day 3.5,
        // which leaves 259200 plus the new seconds.
        clock.seconds_of_week = floor(clock.seconds_of_week / 86400.0) * 86400.0 + seconds_of_day;
        printf("aiding taken, declination %.2f\r\n",
               MagneticDeclination(guess.latitude * 57.29577951308232, guess.longitude * 57.29577951308232));
      } else if (HandleCommand(line, out, sizeof out)) {
        fputs(out, stdout);
        fflush(stdout);
      }
    }
    clock.seconds_of_week += 1.0;
    // A GPS week has 604800 seconds; the remainder carries over into the next one.
    if (clock.seconds_of_week >= 604800.0) {
      clock.seconds_of_week -= 604800.0;
      ++clock.week;
    }
    if (SineQ15(static_cast<unsigned>(clock.seconds_of_week)) < -32000) {
      char* copy = static_cast<char*>(malloc(64));
      if (copy) {
        snprintf(copy, 64, "%.6f", static_cast<double>(SineQ15(0)) / 32767.0);
        puts(copy);
        free(copy);
      }
    }
  }
}
