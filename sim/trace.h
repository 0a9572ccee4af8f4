// In-order record of what happens on the simulated module: register writes, flash
// commands and programmed/erased ranges, bytes on the line. Tests read it through the
// library; the tool can also stream it to a log file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace sim {

enum class TraceKind {
  RegisterWrite,  // address, value, size (bytes) of a write to a chip register
  RegisterRead,   // recorded only when register-read tracing is switched on
  FlashCommand,   // address, value, size of a bus write that the flash took as a command cycle; text names it
  FlashProgram,   // address (bus offset from the flash window), size = bytes programmed; value = data
  FlashErase,     // address and size of the erased sector or block
  LineToHost,     // value = byte the module sent
  LineFromHost,   // value = byte the module received
  Event,          // text: module-level events (mode switch, reset, fault injected, ...)
};

const char* TraceKindName(TraceKind kind);

struct TraceEvent {
  TraceKind kind;
  uint64_t time_ns = 0;  // simulator clock
  uint32_t address = 0;
  uint32_t value = 0;
  uint32_t size = 0;
  std::string text;
  // Flash events caused by the running program's bus writes: the core's CPSR at that
  // write (mode, Thumb state, I and F masks); 0 for writes from elsewhere.
  uint32_t cpsr = 0;
};

// Thread-safe: the module runs on its own thread while tests read the record.
class Trace {
 public:
  void Record(TraceEvent event);
  std::vector<TraceEvent> Snapshot() const;
  std::vector<TraceEvent> Take();  // snapshot and clear
  void Clear();
  // Streams every event from now on as one text line to the file (nullptr flushes it and
  // stops). A file that cannot be written ends the streaming: on_error is called once,
  // on the recording thread, with what went wrong (the record in memory goes on).
  void SetLogFile(std::FILE* file, std::function<void(const std::string&)> on_error = {});
  void EnableRegisterReads(bool on);
  bool RegisterReadsEnabled() const;

 private:
  mutable std::mutex mutex_;
  std::vector<TraceEvent> events_;
  // Under the lock; returns the error report to make once the lock is released.
  std::function<void()> WriteLog(const TraceEvent& event);
  std::function<void()> StopLog(bool flush);

  std::FILE* log_ = nullptr;
  std::function<void(const std::string&)> on_log_error_;
  bool register_reads_ = false;
};

std::string FormatTraceEvent(const TraceEvent& event);

// One register write of the record, for comparing what a program wrote with what it
// should have written, in order.
struct RegisterWrite {
  uint32_t address;
  uint32_t value;
  bool operator==(const RegisterWrite&) const = default;
};
std::ostream& operator<<(std::ostream& out, const RegisterWrite& write);

// The register writes among events whose address lies in [low, high), in order.
std::vector<RegisterWrite> RegisterWrites(const std::vector<TraceEvent>& events, uint32_t low, uint32_t high);

}  // namespace sim
