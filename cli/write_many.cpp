#include "write_many.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "common.h"
#include "progress.h"

extern char** environ;

namespace cli {
namespace {

using Clock = std::chrono::steady_clock;

struct Worker {
  std::string port;
  pid_t pid = -1;
  int fd = -1;          // its standard output and error, merged
  std::string pending;  // bytes after the last complete line
  std::string status;   // its latest line
  std::string part;
  std::string reason;   // its latest error line
  Clock::time_point start;
  double seconds = 0;
  int exitCode = -1;
  bool done = false;
};

// Starts the worker; false (with the reason in worker.reason) when it cannot be started.
bool Spawn(Worker& worker, const std::vector<std::string>& workerArgs) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    worker.reason = std::string("cannot make a pipe: ") + std::strerror(errno);
    return false;
  }
  std::vector<std::string> args = {"marovaleflash", "write", "--port", worker.port};
  args.insert(args.end(), workerArgs.begin(), workerArgs.end());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
  worker.start = Clock::now();
  const int error = posix_spawn(&worker.pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  if (error != 0) {
    close(pipeFds[0]);
    worker.reason = std::string("cannot start a worker: ") + std::strerror(error);
    return false;
  }
  worker.fd = pipeFds[0];
  return true;
}

// What a worker's line tells: the part it found, its phase and progress, its errors.
void TakeLine(Worker& worker, const std::string& line) {
  if (line.empty()) return;
  if (line.starts_with("One ") || line.starts_with("Two ")) {
    const size_t end = line.rfind(line.ends_with("chips found") ? " chips found" : " chip found");
    if (end != std::string::npos && end > 4) worker.part = line.substr(4, end - 4);
  }
  if (line.starts_with("Error") || line.starts_with("marovaleflash:") || line.starts_with("Failed")) {
    if (!line.starts_with("Failed To Upload")) worker.reason = line;
  }
  worker.status = line;
}

void Finish(Worker& worker) {
  close(worker.fd);
  worker.fd = -1;
  int wstatus = 0;
  while (waitpid(worker.pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  worker.seconds = std::chrono::duration<double>(Clock::now() - worker.start).count();
  if (WIFEXITED(wstatus)) {
    worker.exitCode = WEXITSTATUS(wstatus);
  } else {
    worker.exitCode = kExitFlashFailed;
    worker.reason = "the worker was killed by signal " + std::to_string(WTERMSIG(wstatus));
  }
  worker.done = true;
}

std::string Result(const Worker& worker) {
  if (worker.exitCode == kExitOk) return "verified";
  std::string text = "failed (exit " + std::to_string(worker.exitCode) + ")";
  if (!worker.reason.empty()) text += ": " + worker.reason;
  return text;
}

// The live view on a terminal: one line per port, redrawn in place.
class Board {
 public:
  explicit Board(const std::vector<Worker>& workers) : workers_(workers) {
    for (const Worker& worker : workers_) width_ = std::max(width_, worker.port.size());
  }
  void Draw() {
    if (drawn_) std::printf("\x1b[%zuA", workers_.size());
    for (const Worker& worker : workers_) {
      const std::string text = worker.done ? Result(worker) : worker.status;
      std::printf("\r\x1b[K%-*s  %s\n", static_cast<int>(width_), worker.port.c_str(), text.c_str());
    }
    std::fflush(stdout);
    drawn_ = true;
  }

 private:
  const std::vector<Worker>& workers_;
  size_t width_ = 4;
  bool drawn_ = false;
};

void PrintSummary(const std::vector<Worker>& workers) {
  size_t portWidth = 4;
  size_t partWidth = 4;
  for (const Worker& worker : workers) {
    portWidth = std::max(portWidth, worker.port.size());
    partWidth = std::max(partWidth, worker.part.size());
  }
  const int p = static_cast<int>(portWidth);
  const int q = static_cast<int>(partWidth);
  std::printf("\n%-*s  %-*s  %8s  %s\n", p, "port", q, "part", "time", "result");
  for (const Worker& worker : workers) {
    std::printf("%-*s  %-*s  %6.1f s  %s\n", p, worker.port.c_str(), q, worker.part.empty() ? "-" : worker.part.c_str(),
                worker.seconds, Result(worker).c_str());
  }
  std::fflush(stdout);
}

}  // namespace

int RunWriteMany(const std::vector<std::string>& ports, const std::vector<std::string>& workerArgs, bool quiet) {
  std::vector<Worker> workers(ports.size());
  for (size_t i = 0; i < ports.size(); ++i) {
    workers[i].port = ports[i];
    workers[i].status = "starting";
    if (!Spawn(workers[i], workerArgs)) {
      workers[i].exitCode = kExitOpenFailed;
      workers[i].done = true;
    }
  }

  const bool live = !quiet && IsTerminal(stdout);
  Board board(workers);
  if (live) board.Draw();
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<Worker*> owners;
    for (Worker& worker : workers) {
      if (worker.fd < 0) continue;
      fds.push_back({worker.fd, POLLIN, 0});
      owners.push_back(&worker);
    }
    if (fds.empty()) break;
    if (poll(fds.data(), fds.size(), 250) < 0 && errno != EINTR) break;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      Worker& worker = *owners[i];
      char buffer[4096];
      const ssize_t got = read(worker.fd, buffer, sizeof buffer);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) {
        if (!worker.pending.empty()) TakeLine(worker, worker.pending);
        Finish(worker);
        continue;
      }
      worker.pending.append(buffer, static_cast<size_t>(got));
      for (size_t end; (end = worker.pending.find('\n')) != std::string::npos;) {
        const std::string line = worker.pending.substr(0, end);
        worker.pending.erase(0, end + 1);
        TakeLine(worker, line);
        if (!quiet && !live) {
          std::printf("[%s] %s\n", worker.port.c_str(), line.c_str());
          std::fflush(stdout);
        }
      }
    }
    if (live) board.Draw();
  }
  if (live) board.Draw();

  PrintSummary(workers);
  const auto failed = std::find_if(workers.begin(), workers.end(), [](const Worker& w) { return w.exitCode != 0; });
  if (failed == workers.end()) return kExitOk;
  const auto count = std::count_if(workers.begin(), workers.end(), [](const Worker& w) { return w.exitCode != 0; });
  Complain(std::to_string(count) + " of " + std::to_string(workers.size()) + " modules failed; exit code " +
           std::to_string(failed->exitCode) + " is that of " + failed->port +
           ", the first failing port in the order given");
  return failed->exitCode;
}

}  // namespace cli
