// Constant tables computed by the compiler: CRCs, a sine table, a grid of the geoid's
// separation from a low-degree model, and the command help.
#include "firmware.h"

namespace firmware {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Sine by its series after reduction to [-pi, pi]; good to 1e-12 there.
constexpr double Sine(double x) {
  while (x > kPi) x -= 2 * kPi;
  while (x < -kPi) x += 2 * kPi;
  double term = x, sum = x;
  for (int n = 1; n < 14; ++n) {
    term *= -x * x / ((2 * n) * (2 * n + 1));
    sum += term;
  }
  return sum;
}
constexpr double Cosine(double x) { return Sine(x + kPi / 2); }

struct Crc32Table {
  uint32_t entries[256];
};
constexpr Crc32Table MakeCrc32Table() {
  Crc32Table table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t value = i;
    for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
    table.entries[i] = value;
  }
  return table;
}
constexpr Crc32Table kCrc32 = MakeCrc32Table();

struct Crc16Table {
  uint16_t entries[256];
};
constexpr Crc16Table MakeCrc16Table() {
  Crc16Table table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t value = i << 8;
    for (int bit = 0; bit < 8; ++bit) value = (value & 0x8000) ? (value << 1) ^ 0x1021 : value << 1;
    table.entries[i] = static_cast<uint16_t>(value);
  }
  return table;
}
constexpr Crc16Table kCrc16 = MakeCrc16Table();

constexpr unsigned kSineSteps = 4096;
struct SineTable {
  int16_t entries[kSineSteps / 4 + 1];  // a quarter turn
};
constexpr SineTable MakeSineTable() {
  SineTable table{};
  for (unsigned i = 0; i <= kSineSteps / 4; ++i) {
    const double value = Sine(2 * kPi * i / kSineSteps) * 32767.0;
    table.entries[i] = static_cast<int16_t>(value + 0.5);
  }
  return table;
}
constexpr SineTable kSine = MakeSineTable();

// Separation in centimetres on a 2.5 degree grid, from a model of a few zonal and
// sectorial terms.
constexpr unsigned kGridRows = 73, kGridColumns = 145;
constexpr double kGridStep = 2.5;
struct GeoidGrid {
  int16_t cm[kGridRows][kGridColumns];
};
constexpr double GeoidModel(double lat, double lon) {
  const double phi = lat * kPi / 180.0, lambda = lon * kPi / 180.0;
  const double s = Sine(phi), c = Cosine(phi);
  return 2100.0 * (1.5 * s * s - 0.5) + 4800.0 * c * c * Cosine(2 * lambda - 0.6) + 2900.0 * c * s * Sine(lambda + 1.1) +
         1500.0 * c * c * c * Cosine(3 * lambda + 0.2) - 800.0 * s * c * c * Sine(4 * lambda - 0.9) +
         600.0 * Sine(5 * phi) * Cosine(5 * lambda + 0.4);
}
constexpr GeoidGrid MakeGeoidGrid() {
  GeoidGrid grid{};
  for (unsigned row = 0; row < kGridRows; ++row) {
    for (unsigned column = 0; column < kGridColumns; ++column) {
      const double value = GeoidModel(90.0 - row * kGridStep, column * kGridStep - 180.0);
      grid.cm[row][column] = static_cast<int16_t>(value < 0 ? value - 0.5 : value + 0.5);
    }
  }
  return grid;
}
constexpr GeoidGrid kGeoid = MakeGeoidGrid();

const char* const kHelp[] = {
    "RATE,<ms>: output interval 100 to 10000 ms",
    "DATUM,<name>: datum of the positions given (WGS 84, NAD 27 CONUS, ED 50, ...)",
    "DIST,<lat1>,<lon1>,<lat2>,<lon2>: distance in metres and initial bearing on WGS 84",
    "BAUD,<rate>: port speed 4800 to 115200 bit/s, taken after the answer",
    "NAME,<text>: the receiver's name in its answers",
    "GSV,<0|1>: satellites in view on or off",
    "CRC: CRC-32 of the first help line and CRC-16 of the settings",
    "HELP: this list",
};

}  // namespace

uint32_t Crc32(const void* data, size_t length) {
  uint32_t value = 0xFFFFFFFF;
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < length; ++i) value = kCrc32.entries[(value ^ bytes[i]) & 0xFF] ^ (value >> 8);
  return ~value;
}

uint16_t Crc16(const void* data, size_t length) {
  uint16_t value = 0;
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < length; ++i)
    value = static_cast<uint16_t>(kCrc16.entries[((value >> 8) ^ bytes[i]) & 0xFF] ^ (value << 8));
  return value;
}

int16_t SineQ15(unsigned angle) {
  angle %= kSineSteps;
  const unsigned quarter = angle / (kSineSteps / 4), step = angle % (kSineSteps / 4);
  switch (quarter) {
    case 0: return kSine.entries[step];
    case 1: return kSine.entries[kSineSteps / 4 - step];
    case 2: return static_cast<int16_t>(-kSine.entries[step]);
    default: return static_cast<int16_t>(-kSine.entries[kSineSteps / 4 - step]);
  }
}

// Bilinear in the grid; metres.
double GeoidSeparation(double lat, double lon) {
  double row = (90.0 - lat) / kGridStep, column = (lon + 180.0) / kGridStep;
  if (row < 0) row = 0;
  if (row > kGridRows - 1.001) row = kGridRows - 1.001;
  if (column < 0) column = 0;
  if (column > kGridColumns - 1.001) column = kGridColumns - 1.001;
  const unsigned r = static_cast<unsigned>(row), c = static_cast<unsigned>(column);
  const double fr = row - r, fc = column - c;
  const double top = kGeoid.cm[r][c] * (1 - fc) + kGeoid.cm[r][c + 1] * fc;
  const double bottom = kGeoid.cm[r + 1][c] * (1 - fc) + kGeoid.cm[r + 1][c + 1] * fc;
  return (top * (1 - fr) + bottom * fr) / 100.0;
}

const char* HelpText(unsigned index) { return index < HelpLines() ? kHelp[index] : ""; }
unsigned HelpLines() { return sizeof kHelp / sizeof kHelp[0]; }

}  // namespace firmware
