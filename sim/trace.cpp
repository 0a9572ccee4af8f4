/*
 * Formats events as text lines, keeps the latest in a bounded queue and streams them to a log
 * file. One mutex guards the queue, its limit, the log and the error callback. When the log fails,
 * StopLog detaches it under the lock and returns the report as a closure, which the public methods
 * run only after unlocking, so that a callback may call the trace again without deadlock.
 */
#include "trace.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <iterator>

namespace sim {

const char* TraceKindName(TraceKind kind) {
  switch (kind) {
    case TraceKind::RegisterWrite: return "reg-write";
    case TraceKind::RegisterRead: return "reg-read";
    case TraceKind::FlashCommand: return "flash-cmd";
    case TraceKind::FlashProgram: return "flash-program";
    case TraceKind::FlashErase: return "flash-erase";
    case TraceKind::LineToHost: return "to-host";
    case TraceKind::LineFromHost: return "from-host";
    case TraceKind::Event: return "event";
  }
  return "?";
}

std::string FormatTraceEvent(const TraceEvent& event) {
  char line[160];
  // Seconds to the microsecond, in integers: a streamed trace formats millions of these.
  const uint64_t micros = (event.time_ns + 500) / 1000;
  // The time is rounded, not cut: 1,234,567,890 ns becomes 1234568 microseconds and prints as
  // 1.234568.
  std::snprintf(line, sizeof line,
                "%5" PRIu64 ".%06" PRIu64 " %-13s addr=0x%08" PRIX32 " value=0x%08" PRIX32 " size=%" PRIu32,
                micros / 1000000, micros % 1000000, TraceKindName(event.kind), event.address, event.value,
                event.size);
  // Copied out because line is reused for the cpsr below; event.text is appended to the string and
  // so is not bound by the buffer's size.
  std::string text = line;
  if (event.kind == TraceKind::FlashCommand || event.kind == TraceKind::FlashProgram ||
      event.kind == TraceKind::FlashErase) {
    std::snprintf(line, sizeof line, " cpsr=0x%08" PRIX32, event.cpsr);
    text += line;
  }
  if (!event.text.empty()) {
    text += ' ';
    text += event.text;
  }
  return text;
}

void Trace::Record(TraceEvent event) {
  std::function<void()> report;
  {
    std::lock_guard lock(mutex_);
    // Logging comes before the push, which moves the event's text away.
    if (log_) report = WriteLog(event);
    if (keep_ > 0) {
      if (events_.size() >= keep_) events_.pop_front();
      events_.push_back(std::move(event));
    }
  }
  if (report) report();
}

std::function<void()> Trace::WriteLog(const TraceEvent& event) {
  // The stream buffers, so a full disk may show only at a later event or flush.
  if (std::fprintf(log_, "%s\n", FormatTraceEvent(event).c_str()) >= 0) return {};
  return StopLog(false);
}

void Trace::FlushLog() {
  std::function<void()> report;
  {
    std::lock_guard lock(mutex_);
    if (log_ && std::fflush(log_) != 0) report = StopLog(false);
  }
  if (report) report();
}

void Trace::KeepInMemory(size_t events) {
  std::lock_guard lock(mutex_);
  keep_ = events;
  while (events_.size() > keep_) events_.pop_front();
  // Popping may leave the queue holding storage; the swap gives it back.
  if (keep_ == 0) std::deque<TraceEvent>().swap(events_);
  UpdateRecording();
}

// Relaxed order is enough for a hint: Record decides again from keep_ and log_ under the lock.
void Trace::UpdateRecording() { recording_.store(keep_ > 0 || log_ != nullptr, std::memory_order_relaxed); }

// The caller holds the lock. The result is empty unless the log failed and a callback was set. The
// callback moves into the closure, so one failure is reported once. The file is detached but not
// closed: it stays the caller's.
std::function<void()> Trace::StopLog(bool flush) {
  std::function<void()> report;
  if (log_ && ((flush && std::fflush(log_) != 0) || std::ferror(log_))) {
    std::string why = std::string("cannot write the trace (") + std::strerror(errno ? errno : EIO) + ")";
    std::clearerr(log_);
    if (on_log_error_) report = [on_error = std::move(on_log_error_), why] { on_error(why); };
  }
  log_ = nullptr;
  on_log_error_ = nullptr;
  UpdateRecording();
  return report;
}

std::vector<TraceEvent> Trace::Snapshot() const {
  std::lock_guard lock(mutex_);
  return std::vector<TraceEvent>(events_.begin(), events_.end());
}

std::vector<TraceEvent> Trace::Take() {
  std::deque<TraceEvent> taken;
  {
    std::lock_guard lock(mutex_);
    // Swapping keeps the lock short; the vector is built after it is released.
    taken.swap(events_);
  }
  return std::vector<TraceEvent>(std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end()));
}

void Trace::Clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

void Trace::SetLogFile(std::FILE* file, std::function<void(const std::string&)> on_error) {
  std::function<void()> report;
  {
    std::lock_guard lock(mutex_);
    // The old log is flushed first, and its failure goes to its own callback. StopLog clears both
    // log fields, so the new ones must be set afterwards.
    report = StopLog(true);
    log_ = file;
    on_log_error_ = std::move(on_error);
    UpdateRecording();
  }
  if (report) report();
}

void Trace::EnableRegisterReads(bool on) {
  std::lock_guard lock(mutex_);
  // Record does not test this flag; whoever records reads has to ask RegisterReadsEnabled.
  register_reads_ = on;
}

bool Trace::RegisterReadsEnabled() const {
  std::lock_guard lock(mutex_);
  return register_reads_;
}

std::ostream& operator<<(std::ostream& out, const RegisterWrite& write) {
  return out << std::hex << "0x" << write.address << " <- 0x" << write.value << std::dec;
}

std::vector<RegisterWrite> RegisterWrites(const std::vector<TraceEvent>& events, uint32_t low, uint32_t high) {
  std::vector<RegisterWrite> writes;
  for (const TraceEvent& event : events) {
    if (event.kind == TraceKind::RegisterWrite && event.address >= low && event.address < high) {
      writes.push_back({event.address, event.value});
    }
  }
  return writes;
}

}  // namespace sim
