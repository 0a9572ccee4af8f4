/*
 * Forks a child whose output streams feed two pipes, and gathers both in one poll loop, so a child
 * filling one pipe cannot stall while the other is read. A single deadline drives all stopping:
 * when it passes, the loop signals the child and sets a new one. The child is reaped only after
 * the loop.
 */
#include "subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace test_support {

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         std::chrono::milliseconds timeout, int stopSignal, const std::string& stopWhenOut,
                         bool signalTwice) {
  ProcessResult result;
  int outPipe[2];
  int errPipe[2];
  if (pipe(outPipe) != 0) return result;
  if (pipe(errPipe) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    return result;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    dup2(outPipe[1], STDOUT_FILENO);
    dup2(errPipe[1], STDERR_FILENO);
    std::vector<std::string> copies = args;
    std::vector<char*> argv;
    std::string name = program;
    argv.push_back(name.data());
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only if execv fails; _exit skips the exit handlers and stdio buffers copied from the
    // parent.
    _exit(127);
  }
  // While the parent held a write end, read would never report end of file and the loop would run
  // into its deadline.
  close(outPipe[1]);
  close(errPipe[1]);

  auto deadline = std::chrono::steady_clock::now() + timeout;
  bool signalled = false;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0 && pid > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      if (signalled || stopSignal == SIGKILL) {
        kill(pid, SIGKILL);
        break;
      }
      kill(pid, stopSignal);
      if (signalTwice) {
        // Apart, so that the two do not merge into one pending signal.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        kill(pid, stopSignal);
      }
      signalled = true;
      deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      continue;
    }
    if (poll(fds, 2, static_cast<int>(left.count())) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(got));
        // Searches all output so far, since the text may be split between two reads. The expired
        // deadline makes the next pass send stopSignal.
        if (i == 0 && !signalled && !stopWhenOut.empty() && result.out.find(stopWhenOut) != std::string::npos) {
          deadline = std::chrono::steady_clock::now();
        }
      } else {
        // poll ignores negative descriptors, so a finished stream no longer wakes it.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  close(outPipe[0]);
  close(errPipe[0]);
  int status = 0;
  // After a failed fork or a death by signal, exitCode keeps its -1.
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

}  // namespace test_support
