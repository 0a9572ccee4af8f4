// The NMEA firmware fed arbitrary host bytes: sentence collection, the "*hh" trailer and
// checksum parsing, the access code. Next to it the fuzzer keeps the line since the
// last "$" and checks that the firmware switches exactly on a line that is
// "$PSRF105,<code>*hh\r\n" with hh (either case) the XOR of the characters between "$"
// and "*", no longer than an NMEA sentence may be, and that a refusal note only comes
// with such a sentence head.
//
// Input: two bytes giving the module's three-digit access code, then the host's bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/nmea_firmware.h"

namespace {

constexpr size_t kMaxSentence = 82;
constexpr const char* kSwitchHead = "$PSRF105,";

void Check(bool condition) {
  if (!condition) std::abort();
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool IsSwitchSentence(const std::string& line, const std::string& code) {
  const std::string body = kSwitchHead + code;
  if (line.size() > kMaxSentence || line.size() != body.size() + 5) return false;
  if (line.compare(0, body.size(), body) != 0) return false;
  if (line[body.size()] != '*' || line.compare(body.size() + 3, 2, "\r\n") != 0) return false;
  const int high = Hex(line[body.size() + 1]);
  const int low = Hex(line[body.size() + 2]);
  uint8_t sum = 0;
  for (size_t i = 1; i < body.size(); ++i) sum ^= static_cast<uint8_t>(body[i]);
  return high >= 0 && low >= 0 && ((high << 4) | low) == sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  char code[8];
  std::snprintf(code, sizeof code, "%03u", ((unsigned{data[0]} << 8) | data[1]) % 1000);
  sim::NmeaFirmware firmware(code);
  firmware.Restart(0);

  std::string line;  // since the last "$"; empty while outside a sentence
  for (size_t i = 2; i < size; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c == '$') {
      line = "$";
    } else if (!line.empty()) {
      line += c;
    }
    std::string note;
    const bool switched = firmware.Feed(data[i], note);
    const bool complete = c == '\n' && !line.empty() && line.size() <= kMaxSentence;
    Check(switched == (complete && IsSwitchSentence(line, code)));
    if (!note.empty()) Check(!switched && complete && line.rfind(kSwitchHead, 0) == 0);
    if (c == '\n' || line.size() > kMaxSentence) line.clear();
  }
  return 0;
}
