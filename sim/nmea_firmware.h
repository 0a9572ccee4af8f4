// The module's own firmware as far as the host sees it: a fix report of NMEA sentences
// once a second, and the switch into the boot ROM loader on "$PSRF105," with the
// module's three-digit access code and a valid checksum.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

// "*hh\r\n" trailer of an NMEA sentence: XOR of the characters after the "$".
std::string NmeaTrailer(const std::string& sentence);

class NmeaFirmware {
 public:
  explicit NmeaFirmware(std::string access_code) : access_code_(std::move(access_code)) {}

  void SetAccessCode(std::string code) { access_code_ = std::move(code); }
  // Starts over (reset): the input is forgotten and the first report is due at once.
  void Restart(uint64_t now_ns);

  // Takes one received byte; true when it completes the switch sentence. `note` tells
  // why a complete "$PSRF105" sentence was refused.
  bool Feed(uint8_t byte, std::string& note);

  uint64_t NextReportNs() const { return next_report_ns_; }
  // The sentences of the report due now; the following report is due a second later.
  std::string TakeReport();

 private:
  bool CheckSwitch(std::string& note) const;

  std::string access_code_;
  std::string input_;
  bool in_sentence_ = false;
  uint64_t next_report_ns_ = 0;
  uint32_t reports_ = 0;
};

}  // namespace sim
