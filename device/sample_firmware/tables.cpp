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

// Every table here is its entries' function tabulated by the compiler.
template <typename T, unsigned N>
struct Table {
  T entries[N];
};
template <typename T, unsigned N, typename Entry>
constexpr Table<T, N> Tabulate(Entry entry) {
  Table<T, N> table{};
  for (unsigned i = 0; i < N; ++i) table.entries[i] = entry(i);
  return table;
}

constexpr int16_t Rounded(double value) { return static_cast<int16_t>(value < 0 ? value - 0.5 : value + 0.5); }

constexpr auto kCrc32 = Tabulate<uint32_t, 256>([](uint32_t value) {
  for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
  return value;
});

constexpr auto kCrc16 = Tabulate<uint16_t, 256>([](uint32_t i) {
  uint32_t value = i << 8;
  for (int bit = 0; bit < 8; ++bit) value = (value & 0x8000) ? (value << 1) ^ 0x1021 : value << 1;
  return static_cast<uint16_t>(value);
});

constexpr unsigned kSineSteps = 4096;
// A quarter turn.
constexpr auto kSine =
    Tabulate<int16_t, kSineSteps / 4 + 1>([](unsigned i) { return Rounded(Sine(2 * kPi * i / kSineSteps) * 32767.0); });

// A model tabulated on a grid of latitude rows (from north to south) and longitude columns
// (from 180 W), row after row.
template <unsigned kRows, unsigned kColumns, typename Model>
constexpr Table<int16_t, kRows * kColumns> Grid(double north, double row_step, double column_step, Model model) {
  return Tabulate<int16_t, kRows * kColumns>([&](unsigned i) {
    return Rounded(model(north - (i / kColumns) * row_step, (i % kColumns) * column_step - 180.0));
  });
}

// Separation in centimetres on a 5 degree grid, from a model of a few zonal and
// sectorial terms.
constexpr unsigned kGridRows = 37, kGridColumns = 73;
constexpr double kGridStep = 5.0;
constexpr double GeoidModel(double lat, double lon) {
  const double phi = lat * kPi / 180.0, lambda = lon * kPi / 180.0;
  const double s = Sine(phi), c = Cosine(phi);
  return 2100.0 * (1.5 * s * s - 0.5) + 4800.0 * c * c * Cosine(2 * lambda - 0.6) + 2900.0 * c * s * Sine(lambda + 1.1) +
         1500.0 * c * c * c * Cosine(3 * lambda + 0.2) - 800.0 * s * c * c * Sine(4 * lambda - 0.9) +
         600.0 * Sine(5 * phi) * Cosine(5 * lambda + 0.4);
}
constexpr auto kGeoid = Grid<kGridRows, kGridColumns>(90.0, kGridStep, kGridStep, GeoidModel);
constexpr int16_t GeoidAt(unsigned row, unsigned column) { return kGeoid.entries[row * kGridColumns + column]; }

// Magnetic declination in hundredths of a degree on a 5 degree grid, from a tilted dipole
// with two corrections of higher degree.
constexpr unsigned kFieldRows = 37, kFieldColumns = 73;
constexpr double kFieldStep = 5.0;
constexpr double Arctangent(double y, double x) {
  // atan by its series after folding into [0, tan(pi/12)], then the quadrant.
  const double ax = x < 0 ? -x : x, ay = y < 0 ? -y : y;
  if (ax == 0 && ay == 0) return 0;
  double t = ax >= ay ? ay / ax : ax / ay;
  const bool folded = t > 0.2679491924311227;
  if (folded) t = (t - 0.5773502691896258) / (1 + 0.5773502691896258 * t);
  double term = t, sum = t;
  for (int n = 1; n < 20; ++n) {
    term *= -t * t;
    sum += term / (2 * n + 1);
  }
  if (folded) sum += kPi / 6;
  if (ax < ay) sum = kPi / 2 - sum;
  if (x < 0) sum = kPi - sum;
  return y < 0 ? -sum : sum;
}
constexpr double DeclinationModel(double lat, double lon) {
  const double phi = lat * kPi / 180.0, lambda = lon * kPi / 180.0;
  const double pole_lat = 80.7 * kPi / 180.0, pole_lon = -72.7 * kPi / 180.0;
  const double y = Sine(pole_lon - lambda) * Cosine(pole_lat);
  const double x = Cosine(phi) * Sine(pole_lat) - Sine(phi) * Cosine(pole_lat) * Cosine(pole_lon - lambda);
  return Arctangent(y, x) * 180.0 / kPi + 4.0 * Cosine(phi) * Sine(2 * lambda + 0.7) + 2.5 * Sine(2 * phi) * Cosine(3 * lambda);
}
constexpr auto kDeclination = Grid<kFieldRows, kFieldColumns>(
    89.0, kFieldStep * 0.98, kFieldStep, [](double lat, double lon) { return DeclinationModel(lat, lon) * 100.0; });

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
  const double top = GeoidAt(r, c) * (1 - fc) + GeoidAt(r, c + 1) * fc;
  const double bottom = GeoidAt(r + 1, c) * (1 - fc) + GeoidAt(r + 1, c + 1) * fc;
  return (top * (1 - fr) + bottom * fr) / 100.0;
}

// Nearest grid point; degrees east of true north.
double MagneticDeclination(double lat, double lon) {
  int row = static_cast<int>((89.0 - lat) / (kFieldStep * 0.98) + 0.5);
  int column = static_cast<int>((lon + 180.0) / kFieldStep + 0.5);
  row = row < 0 ? 0 : row >= static_cast<int>(kFieldRows) ? kFieldRows - 1 : row;
  column = column < 0 ? 0 : column >= static_cast<int>(kFieldColumns) ? kFieldColumns - 1 : column;
  return kDeclination.entries[row * kFieldColumns + column] / 100.0;
}

const char* HelpText(unsigned index) { return index < HelpLines() ? kHelp[index] : ""; }
unsigned HelpLines() { return sizeof kHelp / sizeof kHelp[0]; }

}  // namespace firmware
