/*
 * Turns a finished run into one line of JSON and appends it to the log. RunLogLine joins the
 * fields by hand in a fixed order, with Quoted escaping the free texts and Utc writing the start
 * time; AppendRunLog hands the complete line to AppendWhole in one call. Line breaks inside texts
 * are escaped, so the only newline is the one that ends the record. Missing values become null,
 * which keeps the top-level keys the same in every line.
 */
#include "run_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "engine/status_text.h"
#include "host_files.h"

namespace cli {
namespace {

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", c);
          out += escape;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string Utc(std::chrono::system_clock::time_point at) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  // The remainder is the part below a second: 1500 ms after the epoch ends in 00:00:01.500Z.
  const long millis =
      static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count() % 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
  return text;
}

}  // namespace

std::string RunLogLine(const RunRecord& record) {
  const RunOutcome& o = record.outcome;
  char number[64];
  std::string line = "{\"time\":" + Quoted(Utc(record.started));
  line += ",\"port\":" + Quoted(record.port);
  line += ",\"subcommand\":" + Quoted(record.subcommand);
  line += ",\"image\":" + (o.image.empty() ? std::string("null") : Quoted(o.image));
  line += ",\"size\":" + std::to_string(o.size);
  // Written as a string, since JSON has no hex numbers. The optional keeps a CRC of 0, "0x0000",
  // apart from no CRC at all.
  if (o.crc) {
    std::snprintf(number, sizeof number, "\"0x%04X\"", *o.crc);
    line += std::string(",\"crc\":") + number;
  } else {
    line += ",\"crc\":null";
  }
  line += ",\"sha256\":" + (o.sha256.empty() ? std::string("null") : Quoted(o.sha256));
  line += ",\"part\":" + (o.part.empty() ? std::string("null") : Quoted(o.part));
  line += ",\"chips\":" + std::to_string(o.chipCount);
  line += ",\"result\":" + std::to_string(o.exitCode);
  line += ",\"status\":" + std::to_string(o.status);
  line += ",\"text\":" + Quoted(o.text);
  line += ",\"blocks\":" + (o.blocks ? "{\"stream\":" + std::to_string(o.blocks->streamBytes) +
                                            ",\"resends\":" + std::to_string(o.blocks->resends) + "}"
                                      : std::string("null"));
  line += ",\"retries\":" + std::to_string(o.retries);
  std::snprintf(number, sizeof number, "%.3f", record.seconds);
  line += std::string(",\"seconds\":") + number + "}\n";
  return line;
}

bool AppendRunLog(const std::string& path, const RunRecord& record, std::string& error) {
  const std::string line = RunLogLine(record);
  return AppendWhole(path, line, error);
}

}  // namespace cli
