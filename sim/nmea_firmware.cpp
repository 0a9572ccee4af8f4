/*
 * Assembles received bytes into a line, accepts one exact switch sentence and builds the timed fix
 * reports. Feed gathers from "$" to LF and hands the line to CheckSwitch, which checks it with the
 * same XOR that NmeaTrailer puts on outgoing sentences. TakeReport looks at no clock, so its
 * caller must compare NextReportNs first.
 */
#include "sim/nmea_firmware.h"

#include <cstdio>

namespace sim {
namespace {

constexpr size_t kMaxSentence = 82;  // NMEA 0183 limit, "$" to LF
constexpr uint64_t kReportPeriodNs = 1'000'000'000;
constexpr const char* kSwitchHead = "$PSRF105,";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

uint8_t SentenceXor(const std::string& body) {
  uint8_t sum = 0;
  for (size_t i = 1; i < body.size(); ++i) sum ^= static_cast<uint8_t>(body[i]);
  return sum;
}

}  // namespace

std::string NmeaTrailer(const std::string& sentence) {
  char trailer[8];
  std::snprintf(trailer, sizeof trailer, "*%02X\r\n", SentenceXor(sentence));
  return trailer;
}

void NmeaFirmware::Restart(uint64_t now_ns) {
  input_.clear();
  in_sentence_ = false;
  next_report_ns_ = now_ns;
}

bool NmeaFirmware::Feed(uint8_t byte, std::string& note) {
  if (byte == '$') {
    // A "$" starts over even inside a line, so a cut-off sentence cannot spoil the next.
    input_.assign(1, '$');
    in_sentence_ = true;
    return false;
  }
  if (!in_sentence_) return false;
  input_ += static_cast<char>(byte);
  // The size includes the "$" and this byte: an LF as the 82nd still completes the line, an 83rd
  // byte discards it.
  if (input_.size() > kMaxSentence) {
    in_sentence_ = false;
    return false;
  }
  if (byte != '\n') return false;
  in_sentence_ = false;
  return CheckSwitch(note);
}

// A complete line in input_: "$PSRF105,ddd*hh\r\n".
bool NmeaFirmware::CheckSwitch(std::string& note) const {
  const std::string head = kSwitchHead;
  if (input_.compare(0, head.size(), head) != 0) return false;
  size_t star = input_.find('*');
  // From the star on exactly five characters: "*", two digits, CR, LF. The size test comes first
  // and keeps the indexes in range.
  if (star == std::string::npos || input_.size() != star + 5 || input_[star + 3] != '\r') {
    note = "switch sentence refused: no \"*hh\" CR LF trailer";
    return false;
  }
  int high = HexValue(input_[star + 1]);
  int low = HexValue(input_[star + 2]);
  std::string body = input_.substr(0, star);
  if (high < 0 || low < 0 || ((high << 4) | low) != SentenceXor(body)) {
    note = "switch sentence refused: bad checksum";
    return false;
  }
  std::string code = body.substr(head.size());
  if (code != access_code_) {
    note = "switch sentence refused: access code \"" + code + "\" is not the module's";
    return false;
  }
  return true;
}

std::string NmeaFirmware::TakeReport() {
  // Time starts at 12:00:00, and Restart leaves reports_ alone, so it runs on over a reset: 75
  // reports give 43275, "120115.000".
  uint32_t seconds = 12 * 3600 + reports_;
  ++reports_;
  // Counted from the due time, not the call, so late calls cause no drift.
  next_report_ns_ += kReportPeriodNs;
  char time[16];
  std::snprintf(time, sizeof time, "%02u%02u%02u.000", seconds / 3600 % 24, seconds / 60 % 60, seconds % 60);
  const std::string sentences[] = {
      std::string("$GPGGA,") + time + ",4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,0000",
      "$GPGSA,A,3,04,05,09,12,17,24,25,29,,,,,1.8,0.9,1.5",
      "$GPGSV,2,1,08,04,40,083,46,05,17,308,41,09,73,229,44,12,12,035,38",
      "$GPGSV,2,2,08,17,34,129,43,24,48,276,45,25,21,199,40,29,62,157,47",
      std::string("$GPRMC,") + time + ",A,4807.038,N,01131.000,E,0.0,0.0,230394,003.1,W",
      "$GPVTG,0.0,T,3.1,M,0.0,N,0.0,K",
  };
  std::string report;
  for (const std::string& sentence : sentences) report += sentence + NmeaTrailer(sentence);
  return report;
}

}  // namespace sim
