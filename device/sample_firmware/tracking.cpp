// A channel's tracking loops (single precision, as a baseband works), a Kalman filter over
// the fixes, and position aiding taken from another receiver's sentences.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "firmware.h"

namespace firmware {
namespace {

// Three separate jobs share this code. TrackChannel synthesises a signal from its arguments and
// runs the loops on it, with all loop state local to the call. FilterFix carries its state in
// kalman from one fix to the next, so fixes must come in time order with dt as the seconds between
// them. TakeAiding parses one sentence and writes its outputs only on success.
constexpr float kTwoPi = 6.28318530718f;
constexpr float kChipRate = 1.023e6f;
constexpr double kPi = 3.14159265358979323846;

// The channel's replica of the C/A code: the two shift registers of the code generator
// with the PRN's taps on the second.
struct CodeGenerator {
  // All ones, since a register of zeros would feed back zeros for ever. The sequence repeats after
  // 1023 calls of Chip.
  uint16_t g1 = 0x3FF, g2 = 0x3FF;
  uint8_t tap_a, tap_b;
  int Chip() {
    const int g2_out = ((g2 >> (10 - tap_a)) ^ (g2 >> (10 - tap_b))) & 1;
    // The output is formed before the registers shift, so the first call reflects the starting
    // state.
    const int chip = (g1 >> 9 ^ g2_out) & 1;
    const int g1_feedback = ((g1 >> 2) ^ (g1 >> 9)) & 1;
    const int g2_feedback = ((g2 >> 1) ^ (g2 >> 2) ^ (g2 >> 5) ^ (g2 >> 7) ^ (g2 >> 8) ^ (g2 >> 9)) & 1;
    g1 = static_cast<uint16_t>(((g1 << 1) | g1_feedback) & 0x3FF);
    g2 = static_cast<uint16_t>(((g2 << 1) | g2_feedback) & 0x3FF);
    return chip ? 1 : -1;
  }
};

constexpr uint8_t kTaps[32][2] = {{2, 6}, {3, 7}, {4, 8}, {5, 9}, {1, 9}, {2, 10}, {1, 8}, {2, 9},  {3, 10}, {2, 3}, {3, 4},
                                  {5, 6}, {6, 7}, {7, 8}, {8, 9}, {9, 10}, {1, 4}, {2, 5}, {3, 6}, {4, 7},  {5, 8},  {6, 9},
                                  {1, 3}, {4, 6}, {5, 7}, {6, 8}, {7, 9},  {8, 10}, {1, 6}, {2, 7}, {3, 8}, {4, 9}};

// p is the covariance of x in the same order. While started is false, FilterFix takes the next fix
// as the initial state.
struct KalmanState {
  double x[4];      // north, east (m), their speeds (m/s)
  double p[4][4];
  bool started;
};
KalmanState kalman;

}  // namespace

float TrackChannel(unsigned prn, float doppler_hz, float code_phase_chips, unsigned milliseconds) {
  CodeGenerator code;
  code.tap_a = kTaps[(prn - 1) % 32][0];
  code.tap_b = kTaps[(prn - 1) % 32][1];
  int replica[1023];
  for (int& chip : replica) chip = code.Chip();
  float carrier_phase = 0, carrier_frequency = doppler_hz * 0.97f, code_frequency = kChipRate;
  float loop_i = 0, loop_q = 0, phase_error_old = 0, code_error_old = 0;
  float narrow_power = 0, wide_power = 0;
  const float spacing = 0.5f;
  for (unsigned ms = 0; ms < milliseconds; ++ms) {
    float ie = 0, ip = 0, il = 0, qe = 0, qp = 0, ql = 0;
    for (int sample = 0; sample < 64; ++sample) {
      // 64 samples at 64 kHz span one millisecond, so neighbouring samples lie about 16 chips
      // apart.
      const float t = sample / 64000.0f;
      const float chip_position = fmodf(code_phase_chips + t * code_frequency, 1023.0f);
      const float signal_phase = kTwoPi * doppler_hz * t;
      const float signal_i = replica[static_cast<int>(chip_position)] * cosf(signal_phase);
      const float signal_q = replica[static_cast<int>(chip_position)] * sinf(signal_phase);
      const float angle = carrier_phase + kTwoPi * carrier_frequency * t;
      // Multiplies the signal by the conjugate of the local carrier; when the two phases agree,
      // base_q vanishes and the power is all in base_i.
      const float base_i = signal_i * cosf(angle) + signal_q * sinf(angle);
      const float base_q = signal_q * cosf(angle) - signal_i * sinf(angle);
      const float local = fmodf(chip_position + 1023.0f, 1023.0f);
      const int early = replica[static_cast<int>(fmodf(local + spacing, 1023.0f))];
      const int prompt = replica[static_cast<int>(local)];
      // Adding 1023 before fmodf keeps the index from going negative: local = 0.2 gives 1022.7,
      // the last chip.
      const int late = replica[static_cast<int>(fmodf(local - spacing + 1023.0f, 1023.0f))];
      ie += base_i * early;
      qe += base_q * early;
      ip += base_i * prompt;
      qp += base_q * prompt;
      il += base_i * late;
      ql += base_q * late;
    }
    // Costas discriminator and a second-order carrier loop.
    const float phase_error = atan2f(qp, ip == 0 ? 1e-6f : ip) / kTwoPi;
    // Summed over the milliseconds, the first term amounts to 0.5 times the present error and the
    // second to 0.05 times the sum of all errors: a proportional and an integral part.
    carrier_frequency += 0.5f * (phase_error - phase_error_old) + 0.05f * phase_error;
    phase_error_old = phase_error;
    carrier_phase = fmodf(carrier_phase + kTwoPi * carrier_frequency * 1e-3f, kTwoPi);
    // Normalised early-minus-late envelope and a first-order code loop.
    const float early_env = sqrtf(ie * ie + qe * qe), late_env = sqrtf(il * il + ql * ql);
    // Dividing by the sum makes the error independent of signal strength and keeps it within -1 to
    // 1: envelopes 30 and 10 give 0.5. The small constant covers two zero envelopes.
    const float code_error = (early_env - late_env) / (early_env + late_env + 1e-6f);
    // Starts from kChipRate each time, so code corrections do not accumulate as those of the
    // carrier do.
    code_frequency = kChipRate + 0.3f * code_error + 0.02f * (code_error - code_error_old);
    code_error_old = code_error;
    narrow_power += ip * ip + qp * qp;
    // Adds the previous millisecond's prompt sums before squaring, so the pairs overlap; the first
    // one is paired with zeros.
    wide_power += (ip + loop_i) * (ip + loop_i) + (qp + loop_q) * (qp + loop_q);
    loop_i = ip;
    loop_q = qp;
  }
  // With zero milliseconds the ratio is 1, the logarithm's argument is 1 and the result is 20.
  const float ratio = wide_power > 0 ? narrow_power / wide_power : 1.0f;
  return 10.0f * log10f(fabsf((ratio - 1.0f) / (64.0f - ratio)) * 1000.0f + 1.0f) + 20.0f;
}

// Replaces only the fix's speed and course; its position stays as measured. The first fix just
// seeds the filter and comes back unchanged.
void FilterFix(Fix& fix, double dt) {
  const double lat = fix.position.latitude, lon = fix.position.longitude;
  const double north = lat * 6371000.0, east = lon * 6371000.0 * cos(lat);
  if (!kalman.started) {
    memset(&kalman, 0, sizeof kalman);
    kalman.x[0] = north;
    kalman.x[1] = east;
    // Variances: 10 m standard deviation for position and 5 m/s for the speeds, which start at
    // zero.
    for (int i = 0; i < 4; ++i) kalman.p[i][i] = i < 2 ? 100.0 : 25.0;
    kalman.started = true;
    return;
  }
  // Predict: x += v dt; P = F P F' + Q.
  double f[4][4] = {{1, 0, dt, 0}, {0, 1, 0, dt}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  double x[4] = {};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) x[i] += f[i][j] * kalman.x[j];
  double fp[4][4] = {}, p[4][4] = {};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k) fp[i][j] += f[i][k] * kalman.p[k][j];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      // Indexing f as [j][k] multiplies by its transpose.
      for (int k = 0; k < 4; ++k) p[i][j] += fp[i][k] * f[j][k];
      if (i == j) p[i][j] += i < 2 ? 0.25 * dt * dt : 0.5 * dt;
    }
  // Update with the measured position (H picks the first two states).
  const double r = 9.0 * fix.hdop * fix.hdop;
  const double s00 = p[0][0] + r, s01 = p[0][1], s10 = p[1][0], s11 = p[1][1] + r;
  const double det = s00 * s11 - s01 * s10;
  // x and p are still local here, so a near-singular matrix leaves both the stored state and the
  // fix untouched.
  if (fabs(det) < 1e-12) return;
  const double inv[2][2] = {{s11 / det, -s01 / det}, {-s10 / det, s00 / det}};
  double gain[4][2];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 2; ++j) gain[i][j] = p[i][0] * inv[0][j] + p[i][1] * inv[1][j];
  const double innovation[2] = {north - x[0], east - x[1]};
  for (int i = 0; i < 4; ++i) kalman.x[i] = x[i] + gain[i][0] * innovation[0] + gain[i][1] * innovation[1];
  // Reads the predicted p and writes kalman.p, so no element is computed from one already updated.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) kalman.p[i][j] = p[i][j] - gain[i][0] * p[0][j] - gain[i][1] * p[1][j];
  fix.speed = hypot(kalman.x[2], kalman.x[3]);
  fix.course = fmod(atan2(kalman.x[3], kalman.x[2]) * 180.0 / kPi + 360.0, 360.0);
}

bool TakeAiding(const char* sentence, Geodetic& position, double& seconds_of_day) {
  char talker[8] = {}, time_text[16] = {}, lat_text[16] = {}, lon_text[16] = {};
  char ns = 0, ew = 0, status = 0;
  float height = 0;
  int quality = 0, satellites = 0;
  // A scanset needs at least one character, so an empty field ends the match and lowers the count.
  // The skipped %*f is not counted, hence 9. An RMC sentence fails at its status letter and goes
  // to the second format, which leaves height at 0.
  if (sscanf(sentence, "$%5[A-Z],%15[0-9.],%15[0-9.],%c,%15[0-9.],%c,%d,%d,%*f,%f", talker, time_text, lat_text, &ns,
             lon_text, &ew, &quality, &satellites, &height) == 9 &&
      strcmp(talker + 2, "GGA") == 0) {
    if (quality == 0 || satellites < 4) return false;
  } else if (sscanf(sentence, "$%5[A-Z],%15[0-9.],%c,%15[0-9.],%c,%15[0-9.],%c", talker, time_text, &status, lat_text,
                    &ns, lon_text, &ew) == 7 &&
             strcmp(talker + 2, "RMC") == 0) {
    if (status != 'A') return false;
  } else {
    return false;
  }
  const double t = strtod(time_text, nullptr), lat = strtod(lat_text, nullptr), lon = strtod(lon_text, nullptr);
  // The field is degrees times 100 plus minutes: 4807.038 gives 48 + 7.038 / 60 = 48.1173 degrees.
  const double lat_deg = floor(lat / 100.0) + fmod(lat, 100.0) / 60.0;
  const double lon_deg = floor(lon / 100.0) + fmod(lon, 100.0) / 60.0;
  if (lat_deg > 90.0 || lon_deg > 180.0) return false;
  position.latitude = (ns == 'S' ? -lat_deg : lat_deg) * kPi / 180.0;
  position.longitude = (ew == 'W' ? -lon_deg : lon_deg) * kPi / 180.0;
  position.height = height;
  // Splits hhmmss: 123519 gives 43200 + 2100 + 19 = 45319 s.
  seconds_of_day = floor(t / 10000.0) * 3600.0 + fmod(floor(t / 100.0), 100.0) * 60.0 + fmod(t, 100.0);
  return true;
}

}  // namespace firmware
