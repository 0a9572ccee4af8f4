// A least-squares position fix over the satellites in view, with the dilutions of
// precision; the pseudoranges are those the receiver would measure at the guess.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "firmware.h"

namespace firmware {
namespace {

// Simulates what a receiver at the guess would measure, then solves for position and clock from
// those ranges. Solve fills the caller's views and its own ranges and satellites in one pass over
// the almanac, then repeats a linearised least-squares step, with Invert solving the normal
// equations. Sorting touches views alone, so after it views[i] no longer belongs to ranges[i].
// Lengths, the clock term included, are in metres until the clock is divided by kLight at the end.
constexpr double kLight = 299792458.0;

// Solves the 4x4 system in place by Gauss-Jordan elimination with pivoting.
bool Invert(double m[4][4], double inverse[4][4]) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) inverse[i][j] = i == j ? 1.0 : 0.0;
  for (int column = 0; column < 4; ++column) {
    int pivot = column;
    for (int row = column + 1; row < 4; ++row)
      if (fabs(m[row][column]) > fabs(m[pivot][column])) pivot = row;
    // Even the largest remaining entry is about zero, so the matrix is singular. Both matrices are
    // then half worked and must not be used.
    if (fabs(m[pivot][column]) < 1e-12) return false;
    for (int j = 0; j < 4; ++j) {
      double t = m[column][j];
      m[column][j] = m[pivot][j];
      m[pivot][j] = t;
      t = inverse[column][j];
      inverse[column][j] = inverse[pivot][j];
      inverse[pivot][j] = t;
    }
    // Taken before the loop, because the loop turns m[column][column] itself into 1; factor below
    // is saved for the same reason.
    const double scale = m[column][column];
    for (int j = 0; j < 4; ++j) {
      m[column][j] /= scale;
      inverse[column][j] /= scale;
    }
    for (int row = 0; row < 4; ++row) {
      if (row == column) continue;
      const double factor = m[row][column];
      for (int j = 0; j < 4; ++j) {
        m[row][j] -= factor * m[column][j];
        inverse[row][j] -= factor * inverse[column][j];
      }
    }
  }
  return true;
}

// Highest satellite first: for elevations 10 and 50, d is 40 and the result 1 puts the 50 ahead.
int ByElevation(const void* a, const void* b) {
  const double d = static_cast<const SatelliteView*>(b)->elevation - static_cast<const SatelliteView*>(a)->elevation;
  return d > 0 ? 1 : d < 0 ? -1 : 0;
}

}  // namespace

// views needs room for kSatellites entries. They are filled and sorted even when the fix fails;
// the fix then stays all zero with valid false.
Fix Solve(const Geodetic& guess, double t, SatelliteView* views, unsigned& view_count) {
  Fix fix;
  memset(&fix, 0, sizeof fix);
  size_t count;
  const Ellipsoid& wgs84 = Ellipsoids(count)[0];
  Ecef position = ToEcef(guess, wgs84);
  Ecef satellites[kSatellites];
  double ranges[kSatellites];
  view_count = 0;
  for (unsigned prn = 1; prn <= kSatellites; ++prn) {
    double bias;
    const Ecef sat = SatellitePosition(prn, t, &bias);
    double elevation, azimuth;
    if (!LookAngles(guess, sat, elevation, azimuth)) continue;
    SatelliteView& view = views[view_count];
    view = {prn, elevation, azimuth, 30 + static_cast<int>(elevation / 6.0) + static_cast<int>(prn % 5)};
    const double dx = sat.x - position.x, dy = sat.y - position.y, dz = sat.z - position.z;
    ranges[view_count] = sqrt(dx * dx + dy * dy + dz * dz) + IonosphericDelay(guess, elevation, azimuth, fmod(t, 86400.0)) +
                         TroposphericDelay(guess.height, elevation) - bias * kLight;
    satellites[view_count++] = sat;
  }
  qsort(views, view_count, sizeof views[0], ByElevation);
  // Three coordinates and the clock are four unknowns, so fewer than four ranges cannot settle
  // them.
  if (view_count < 4) return fix;
  double clock = 0;
  double h[4][4], inverse[4][4];
  for (int iteration = 0; iteration < 8; ++iteration) {
    double hth[4][4] = {}, htr[4] = {};
    for (unsigned i = 0; i < view_count; ++i) {
      const double dx = satellites[i].x - position.x, dy = satellites[i].y - position.y, dz = satellites[i].z - position.z;
      const double range = sqrt(dx * dx + dy * dy + dz * dz);
      const double row[4] = {-dx / range, -dy / range, -dz / range, 1.0};
      // In the first pass position is the guess and clock is 0, so the residual is just the delays
      // less the satellite's clock term.
      const double residual = ranges[i] - (range + clock);
      for (int a = 0; a < 4; ++a) {
        htr[a] += row[a] * residual;
        for (int b = 0; b < 4; ++b) hth[a][b] += row[a] * row[b];
      }
    }
    // Invert destroys its first argument, so it works on a copy.
    memcpy(h, hth, sizeof h);
    if (!Invert(h, inverse)) return fix;
    double step[4] = {};
    for (int a = 0; a < 4; ++a)
      for (int b = 0; b < 4; ++b) step[a] += inverse[a][b] * htr[b];
    position.x += step[0];
    position.y += step[1];
    position.z += step[2];
    clock += step[3];
    if (fabs(step[0]) + fabs(step[1]) + fabs(step[2]) < 1e-4) break;
  }
  fix.position = ToGeodetic(position, wgs84);
  fix.clock_bias = clock / kLight;
  fix.pdop = sqrt(inverse[0][0] + inverse[1][1] + inverse[2][2]);
  fix.hdop = sqrt(inverse[0][0] + inverse[1][1]);
  fix.vdop = sqrt(inverse[2][2]);
  fix.used = view_count < 12 ? view_count : 12;
  for (unsigned i = 0; i < fix.used; ++i) fix.used_prn[i] = views[i].prn;
  fix.valid = true;
  return fix;
}

}  // namespace firmware
