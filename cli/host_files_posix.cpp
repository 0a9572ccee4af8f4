#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "host_files.h"

namespace cli {
namespace {

// The first interrupt's signal, 0 before one came.
std::atomic<int> interruptSignal{0};
// What a second interrupt prints; set before the handlers are installed.
std::string againText;

void OnInterrupt(int signal) {
  int none = 0;
  if (interruptSignal.compare_exchange_strong(none, signal)) return;
  if (!againText.empty()) {
    const ssize_t written = write(STDERR_FILENO, againText.data(), againText.size());
    (void)written;
  }
  _exit(128 + signal);
}

struct sigaction oldInt {};
struct sigaction oldTerm {};

}  // namespace

bool AppendWhole(const std::string& path, const std::string& text, std::string& error) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  // One write: with O_APPEND the text lands whole at the end, after any other
  // process's lines.
  const ssize_t written = write(fd, text.data(), text.size());
  const int writeError = errno;
  const bool synced = fsync(fd) == 0;
  close(fd);
  if (written != static_cast<ssize_t>(text.size())) {
    error = written < 0 ? std::strerror(writeError) : "short write";
    return false;
  }
  if (!synced) error = "not synced";
  return true;
}

PartialFile::PartialFile(const std::string& path) : path_(path), temp_(path + ".partial-XXXXXX") {
  fd_ = mkstemp(temp_.data());
  if (fd_ >= 0) fchmod(fd_, 0644);
}

PartialFile::~PartialFile() {
  if (fd_ >= 0) close(fd_);
  if (!kept_) unlink(temp_.c_str());
}

bool PartialFile::Ok() const { return fd_ >= 0; }

bool PartialFile::Write(const uint8_t* data, uint32_t length) {
  while (length > 0) {
    const ssize_t put = write(fd_, data, length);
    if (put <= 0) return false;
    data += put;
    length -= static_cast<uint32_t>(put);
  }
  return true;
}

bool PartialFile::Keep() {
  if (fsync(fd_) != 0 || close(fd_) != 0) return false;
  fd_ = -1;
  if (rename(temp_.c_str(), path_.c_str()) != 0) return false;
  kept_ = true;
  return true;
}

InterruptGuard::InterruptGuard(const std::string& again) {
  interruptSignal = 0;
  againText = again;
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &oldInt);
  sigaction(SIGTERM, &action, &oldTerm);
}

InterruptGuard::~InterruptGuard() {
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGTERM, &oldTerm, nullptr);
}

bool Interrupted() { return interruptSignal != 0; }

int InterruptExitCode() { return 128 + (interruptSignal != 0 ? interruptSignal.load() : SIGINT); }

}  // namespace cli
