// In-order record of what happens on the simulated module: register writes, flash
// commands and programmed/erased ranges, bytes on the line. Tests read it through the
// library, which keeps every event in memory by default; the tool streams it to a log
// file and keeps none, so that it runs for as long as it likes in flat memory.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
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
  static constexpr size_t kKeepAll = SIZE_MAX;

  void Record(TraceEvent event);
  std::vector<TraceEvent> Snapshot() const;
  std::vector<TraceEvent> Take();  // snapshot and clear
  void Clear();
  // How many of the latest events stay in memory for Snapshot and Take: all by default,
  // 0 for none (the log file still gets every one).
  void KeepInMemory(size_t events);
  // Whether an event would go anywhere (kept in memory or logged): the busiest
  // recorders skip building events that nothing would see.
  bool Recording() const { return recording_.load(std::memory_order_relaxed); }
  // Streams every event from now on as one text line to the file (nullptr flushes it and
  // stops). A file that cannot be written ends the streaming: on_error is called once,
  // on the recording thread, with what went wrong (the record in memory goes on).
  // Lines are buffered: FlushLog writes them out (the module does when it goes idle).
  void SetLogFile(std::FILE* file, std::function<void(const std::string&)> on_error = {});
  void FlushLog();
  void EnableRegisterReads(bool on);
  bool RegisterReadsEnabled() const;

 private:
  mutable std::mutex mutex_;
  std::deque<TraceEvent> events_;
  void UpdateRecording();  // under the lock

  size_t keep_ = kKeepAll;
  std::atomic<bool> recording_{true};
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
