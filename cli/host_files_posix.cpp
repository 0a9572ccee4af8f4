/*
 * Implements the host services with POSIX calls. For a read's output, OutputTarget resolves the
 * path first, and PartialFile then collects the data under a temporary name until Keep renames it.
 * For interrupts, InterruptGuard installs one handler that records the first signal in an atomic,
 * which Interrupted and InterruptExitCode read. That flag and the saved signal actions are shared
 * by the whole process, so guards must not overlap.
 */
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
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

// The exchange succeeds only while the flag is 0, so the first signal decides the exit code. After
// a hang-up has stored SIGTERM, a second hang-up returns here, while Ctrl-C goes on and exits with
// 130.
void OnInterrupt(int signal) {
  // A hang-up ends the run as SIGTERM does. A terminal that goes away may send it more
  // than once (the kernel, then the shell): only Ctrl-C and SIGTERM stop at once.
  const bool hangUp = signal == SIGHUP;
  int none = 0;
  if (interruptSignal.compare_exchange_strong(none, hangUp ? SIGTERM : signal) || hangUp) return;
  if (!againText.empty()) {
    // Only write and _exit are used from here on, because stdio and exit are not
    // async-signal-safe.
    const ssize_t written = write(STDERR_FILENO, againText.data(), againText.size());
    (void)written;
  }
  _exit(128 + signal);
}

struct sigaction oldInt {};
struct sigaction oldTerm {};
struct sigaction oldHangUp {};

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
  // Saved at once, since fsync and close may overwrite errno before the message is built.
  const int writeError = errno;
  const bool synced = fsync(fd) == 0;
  close(fd);
  if (written != static_cast<ssize_t>(text.size())) {
    error = written < 0 ? std::strerror(writeError) : "short write";
    return false;
  }
  // The text is in the file, so this still counts as success; a caller sees the failed sync only
  // in error.
  if (!synced) error = "not synced";
  return true;
}

bool OutputTarget(const std::string& path, std::string& target, std::string& error) {
  target = path;
  struct stat facts {};
  for (int links = 0;; ++links) {
    if (lstat(target.c_str(), &facts) != 0) {
      if (errno == ENOENT) return true;  // a new file; its folder shows when it is made
      error = "cannot read into " + path + ": " + std::strerror(errno);
      return false;
    }
    if (!S_ISLNK(facts.st_mode)) break;
    char link[4096];
    // The limit of 40 links ends a cycle such as a to b to a. A result that fills the buffer may
    // be cut short, so it is refused as well.
    const ssize_t length = links < 40 ? readlink(target.c_str(), link, sizeof link) : -1;
    if (length <= 0 || length == static_cast<ssize_t>(sizeof link)) {
      error = "cannot read into " + path + ": the symbolic link " + target + " cannot be followed";
      return false;
    }
    // A relative link leads from the link's own folder.
    const std::string next(link, static_cast<size_t>(length));
    // For example, out/latest pointing to v2.bin becomes out/v2.bin, while a link to /data/v2.bin
    // replaces the whole path.
    const size_t slash = target.rfind('/');
    target = next.front() == '/' || slash == std::string::npos ? next : target.substr(0, slash + 1) + next;
  }
  if (S_ISREG(facts.st_mode)) return true;
  const char* what = "not a regular file";
  if (S_ISDIR(facts.st_mode)) what = "a directory";
  if (S_ISCHR(facts.st_mode) || S_ISBLK(facts.st_mode)) what = "a device";
  if (S_ISFIFO(facts.st_mode)) what = "a FIFO";
  if (S_ISSOCK(facts.st_mode)) what = "a socket";
  error = path + (target != path ? " (a link to " + target + ")" : "") + " is " + what +
          ": read writes only into a regular file";
  return false;
}

std::string PortOpenProblem(const std::string& path) {
  // O_NOCTTY keeps the port from becoming the controlling terminal, and O_NONBLOCK keeps open from
  // waiting for a carrier signal.
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  const int reason = errno;
  if (fd < 0 && (reason == EACCES || reason == EPERM)) {
    // Serial ports let a group in (dialout on Debian): name the port's own, when it does.
    struct stat facts {};
    const mode_t readWrite = S_IRGRP | S_IWGRP;
    const bool groupMay = stat(path.c_str(), &facts) == 0 && (facts.st_mode & readWrite) == readWrite;
    const struct group* owner = groupMay ? getgrgid(facts.st_gid) : nullptr;
    if (owner != nullptr) {
      return "no permission to open " + path + ": it lets in the group " + owner->gr_name +
             "; add the user to it (sudo adduser $USER " + owner->gr_name + ") and log in again";
    }
    return "no permission to open " + path + ": the user needs read and write access to it (on Debian serial ports " +
           "let in the group dialout: sudo adduser $USER dialout, then log in again)";
  }
  if (fd < 0 && (reason == ENOENT || reason == ENODEV || reason == ENXIO)) {
    return path + ": no such device (is the module's adapter plugged in?)";
  }
  if (fd < 0 && reason == EBUSY) return path + " is busy: another program has it open";
  if (fd < 0) return path + ": " + std::strerror(reason);
  termios settings {};
  std::string problem;
  // The lock attempt finds a program that holds the port by flock although open succeeded. Closing
  // the descriptor below drops the lock again.
  if (tcgetattr(fd, &settings) != 0) {
    problem = path + " is not a serial port";
  } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    problem = errno == EWOULDBLOCK ? path + " is busy: another program has it open"
                                   : path + ": " + std::strerror(errno);
  }
  close(fd);
  return problem;
}

// mkstemp fills in the six X characters in place, so temp_ then holds the real name. Staying in
// the target's folder keeps the later rename within one file system.
PartialFile::PartialFile(const std::string& path) : path_(path), temp_(path + ".partial-XXXXXX") {
  fd_ = mkstemp(temp_.data());
  // mkstemp creates the file with mode 0600; fchmod widens that to 0644 whatever the umask.
  if (fd_ >= 0) fchmod(fd_, 0644);
}

PartialFile::~PartialFile() {
  if (fd_ >= 0) close(fd_);
  if (!kept_) unlink(temp_.c_str());
}

bool PartialFile::Ok() const { return fd_ >= 0; }

bool PartialFile::Write(const uint8_t* data, uint32_t length) {
  while (length > 0) {
    // A write may take fewer bytes than asked, so the loop goes on from where it stopped.
    const ssize_t put = write(fd_, data, length);
    if (put <= 0) return false;
    data += put;
    length -= static_cast<uint32_t>(put);
  }
  return true;
}

bool PartialFile::Keep() {
  // Synced before the rename, so the real name is not given to data that has yet to reach the
  // disk.
  if (fsync(fd_) != 0 || close(fd_) != 0) return false;
  fd_ = -1;
  if (rename(temp_.c_str(), path_.c_str()) != 0) return false;
  kept_ = true;
  return true;
}

void KeepRunningWithoutReaders() { std::signal(SIGPIPE, SIG_IGN); }

InterruptGuard::InterruptGuard(const std::string& again) {
  interruptSignal = 0;
  againText = again;
  // The flags stay 0, without SA_RESTART, so a blocking system call that a signal interrupts can
  // fail with EINTR.
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &oldInt);
  sigaction(SIGTERM, &action, &oldTerm);
  // Only queries the current action, because it must be known whether SIGHUP is ignored before a
  // handler replaces it.
  sigaction(SIGHUP, nullptr, &oldHangUp);
  if (oldHangUp.sa_handler != SIG_IGN) sigaction(SIGHUP, &action, nullptr);  // nohup stays nohup
}

// The flag is left set, so Interrupted and InterruptExitCode still answer for this run after its
// guard is gone.
InterruptGuard::~InterruptGuard() {
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGTERM, &oldTerm, nullptr);
  sigaction(SIGHUP, &oldHangUp, nullptr);
}

bool Interrupted() { return interruptSignal != 0; }

int InterruptExitCode() { return 128 + (interruptSignal != 0 ? interruptSignal.load() : SIGINT); }

}  // namespace cli
