// The marovale-sim tool as a user runs it: a subprocess that prints its port first,
// talks NMEA there, and exits cleanly on SIGTERM, saving the flash file.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "sim/host_port.h"

namespace {

using namespace std::chrono_literals;

struct Tool {
  pid_t pid = -1;
  int out = -1;
  int err = -1;

  explicit Tool(std::vector<std::string> args) {
    int out_fds[2], err_fds[2];
    if (pipe(out_fds) != 0 || pipe(err_fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(out_fds[1], STDOUT_FILENO);
      dup2(err_fds[1], STDERR_FILENO);
      close(out_fds[0]);
      close(err_fds[0]);
      std::vector<char*> argv;
      static std::string tool = MAROVALE_SIM_TOOL;
      argv.push_back(tool.data());
      for (std::string& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out_fds[1]);
    close(err_fds[1]);
    out = out_fds[0];
    err = err_fds[0];
  }
  ~Tool() {
    if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (out >= 0) close(out);
    if (err >= 0) close(err);
  }

  // The next line on stdout (or stderr); what came of it if none ends within the time-out.
  std::string Line(std::chrono::milliseconds timeout = 10s) { return LineFrom(out, timeout); }
  std::string ErrorLine(std::chrono::milliseconds timeout = 10s) { return LineFrom(err, timeout); }
  static std::string LineFrom(int fd, std::chrono::milliseconds timeout) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd pfd{fd, POLLIN, 0};
      char c;
      if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) <= 0) break;
      if (read(fd, &c, 1) != 1 || c == '\n') break;
      line += c;
    }
    return line;
  }

  // Everything the tool wrote on stderr, once it has ended.
  std::string Errors() {
    std::string text;
    char buffer[512];
    for (ssize_t got; (got = read(err, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(got));
    return text;
  }

  // The exit status; -1 for a tool killed by a signal or still running after the time-out
  // (it is killed then).
  int Exit(std::chrono::milliseconds timeout) {
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      usleep(10'000);
    }
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  int Finish(int signal) {
    kill(pid, signal);
    return Exit(10s);
  }
};

TEST(Tool, PrintsPortTalksNmeaAndExitsCleanly) {
  std::string dir = ::testing::TempDir();
  std::string link = dir + "/marovale-sim-link";
  std::string flash_file = dir + "/marovale-sim-flash.bin";
  std::string trace = dir + "/marovale-sim.trace";
  unlink(flash_file.c_str());
  Tool tool({"--nmea-speed", "9600", "--link", link, "--flash-file", flash_file, "--trace", trace});
  std::string first = tool.Line();
  ASSERT_EQ(first.rfind("port: /dev/pts/", 0), 0u) << first;
  std::string port = first.substr(6);
  char target[64] = {};
  ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(port, target);

  sim::HostPort host;
  ASSERT_TRUE(host.Open(link, 9600));
  auto bytes = host.Read(80, 2s);
  EXPECT_NE(std::string(bytes.begin(), bytes.end()).find("$GPGGA,"), std::string::npos);
  host.Close();

  EXPECT_EQ(tool.Finish(SIGTERM), 0);
  struct stat info {};
  EXPECT_NE(lstat(link.c_str(), &info), 0);  // link removed
  ASSERT_EQ(stat(flash_file.c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 0x100000);  // the default part, erased
  std::ifstream log(trace);
  std::string line;
  bool to_host = false;
  while (std::getline(log, line)) to_host |= line.find("to-host") != std::string::npos;
  EXPECT_TRUE(to_host);
}

TEST(Tool, RefusesWhatNoModuleHas) {
  const std::vector<std::string> bad[] = {{"--chip", "0x21"}, {"--chip", "0x35", "--bus-width", "32"},
                                          {"--flash", "NOPART"}, {"--rf-clock", "12345"}};
  for (const auto& args : bad) {
    Tool tool(args);
    EXPECT_EQ(tool.Line(), "");
    int status = tool.Exit(10s);
    EXPECT_TRUE(status > 0) << args[0] << " " << args[1];
  }
}

// A value the tool cannot take exactly as written is refused with one line on stderr and
// status 2, before any port exists: never wrapped, cut to size or quietly ignored.
TEST(Tool, RefusesValuesItCannotTakeAsWritten) {
  const std::vector<std::string> bad[] = {
      {"--chip", "0x122"},
      {"--chip", "290"},
      {"--chip", "-0xDE"},
      {"--chip", "0x22zz"},
      {"--chip", ""},
      {"--rf-clock", "0"},
      {"--rf-clock", "4294967296"},
      {"--rf-variant", "2"},
      {"--clock-code", "32"},
      {"--chip-select", "8"},
      {"--bus-width", "24"},
      {"--nmea-speed", "57601"},
      {"--flash-erase-ms", "inf"},
      {"--flash-erase-ms", "1e300"},
      {"--flash-erase-ms", "nan"},
      {"--flash-erase-ms", "-5"},
      {"--flash-erase-ms", "0"},
      {"--flash-fail-program", "0x100000"},  // the default part holds 1 MB
      {"--flash-fail-erase", "0x10:3"},
      {"--flash-stuck-bits", "0x10"},
      {"--flash-leave-unerased", "0x10:0x100"},
      {"--corrupt-byte", "host:5:0x1FF"},
      {"--corrupt-byte", "host:-1"},
      {"--corrupt-byte", "modem:5"},
      {"--insert-byte", "host:5:999"},
      {"--insert-byte", "host:5"},
      {"--drop-byte", "module:5:1"},
      {"--reset-after-bytes", "-5"},
      {"--reset-after-bytes", "0"},
      {"--nak-frame", "host:4294967297"},
      {"--nak-frame", "host:1:7"},
      {"--nak-frame", "module:0"},
      {"--flash", ""},
      {"--mode", "slow"},
      {"--adapter", "ftdi232"},
      {"--latency-ms", "16"},  // the pty has no latency timer
      {"--adapter", "cp210x", "--latency-ms", "4"},
      {"--adapter", "ftdi", "--latency-ms", "0"},
      {"--adapter", "ftdi", "--latency-ms", "256"},
      {"--line-faults", "every=0"},
      {"--line-faults", "every=100,every=100"},
      {"--line-faults", "kinds=drop"},
      {"--line-faults", "every=100,kinds="},
      {"--line-faults", "every=100,kinds=drop+melt"},
      {"--line-faults", "every=100,stall-ms=0"},
      {"--line-faults", "every=100,noise-bytes=65"},
      {"--line-faults", "every=100,seed=-1"},
      {"--line-faults", "every=100,rate=5"},
      {"--line-faults", "every=100,"},
  };
  for (const auto& args : bad) {
    SCOPED_TRACE(args[0] + " \"" + args[1] + "\"");
    Tool tool(args);
    EXPECT_EQ(tool.Line(), "");
    EXPECT_EQ(tool.Exit(10s), 2);
    std::string errors = tool.Errors();
    EXPECT_EQ(errors.rfind("marovale-sim: ", 0), 0u) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
  }
}

// The flash file must be a regular file that fits the flash and that the tool can write;
// anything else is refused at start, at once and in one line.
TEST(Tool, RefusesFlashFilesItCannotLoadOrSave) {
  std::string base = ::testing::TempDir() + "/marovale-sim-flash-file-" + std::to_string(getpid());
  std::string directory = base + ".dir", fifo = base + ".fifo", large = base + ".large", plain = base + ".plain";
  ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::ofstream(large, std::ios::binary) << std::string(0x100001, '\xFF');  // the default part holds 1 MB
  std::ofstream(plain, std::ios::binary) << "x";
  const std::string bad[] = {directory, "/dev/zero", fifo, large, plain + "/under-a-file",
                             base + ".no-such-dir/flash.bin"};
  for (const std::string& path : bad) {
    SCOPED_TRACE(path);
    Tool tool({"--flash-file", path});
    EXPECT_EQ(tool.Line(), "");
    EXPECT_EQ(tool.Exit(10s), 2);
    std::string errors = tool.Errors();
    EXPECT_EQ(errors.rfind("marovale-sim: ", 0), 0u) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
  }
  rmdir(directory.c_str());
  unlink(fifo.c_str());
  unlink(large.c_str());
  unlink(plain.c_str());
}

// Closing the terminal (SIGHUP) ends the tool like SIGTERM, and a trace reader that goes
// away (--trace /dev/stdout | head) costs the trace only: either way the flash file is
// saved and the link removed.
TEST(Tool, HangUpAndAVanishedTraceReaderEndCleanly) {
  struct Case {
    const char* name;
    bool trace_to_stdout;
    int signal;
  };
  const Case cases[] = {{"terminal closed", false, SIGHUP}, {"trace reader gone, then SIGTERM", true, SIGTERM}};
  std::string base = ::testing::TempDir() + "/marovale-sim-signals-" + std::to_string(getpid());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string link = base + ".link", flash_file = base + ".bin";
    unlink(flash_file.c_str());
    std::vector<std::string> args = {"--link", link, "--flash-file", flash_file};
    if (c.trace_to_stdout) args.insert(args.end(), {"--trace", "/dev/stdout"});
    Tool tool(args);
    ASSERT_EQ(tool.Line().rfind("port: /dev/pts/", 0), 0u);
    if (c.trace_to_stdout) {
      close(tool.out);
      tool.out = -1;
      std::string report = tool.ErrorLine();  // the next NMEA report meets the closed pipe
      EXPECT_NE(report.find("cannot write the trace"), std::string::npos) << report;
      EXPECT_EQ(waitpid(tool.pid, nullptr, WNOHANG), 0) << "still running";
    }
    EXPECT_EQ(tool.Finish(c.signal), 0);
    struct stat info {};
    EXPECT_NE(lstat(link.c_str(), &info), 0);
    ASSERT_EQ(stat(flash_file.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 0x100000);
    unlink(flash_file.c_str());
  }
}

// A link is one instance's: a second instance refuses to take it over, and an instance
// that ends removes the link only while it still leads to its own port.
TEST(Tool, LinkBelongsToOneInstance) {
  std::string link = ::testing::TempDir() + "/marovale-sim-shared-link-" + std::to_string(getpid());
  unlink(link.c_str());
  auto target = [&] {
    char path[64] = {};
    return readlink(link.c_str(), path, sizeof path - 1) > 0 ? std::string(path) : std::string();
  };
  Tool first({"--link", link});
  std::string port = first.Line().substr(6);
  ASSERT_EQ(target(), port);

  Tool second({"--link", link});
  EXPECT_EQ(second.Line(), "");
  EXPECT_EQ(second.Exit(10s), 2);
  std::string errors = second.Errors();
  EXPECT_NE(errors.find("already exists"), std::string::npos) << errors;
  EXPECT_EQ(target(), port);

  // Someone else's link by now: the first instance leaves it alone.
  ASSERT_EQ(unlink(link.c_str()), 0);
  ASSERT_EQ(symlink("/dev/null", link.c_str()), 0);
  EXPECT_EQ(first.Finish(SIGTERM), 0);
  EXPECT_EQ(target(), "/dev/null");
  unlink(link.c_str());
}

TEST(Tool, TakesWellFormedValues) {
  Tool tool({"--chip", "0x30", "--rf-clock", "26000000", "--rf-variant", "0", "--clock-code", "31", "--nmea-speed",
             "4800", "--flash-erase-ms", "0.5", "--flash-stuck-bits", "0xFFFFF:1", "--flash-leave-unerased", "16",
             "--flash-fail-erase", "0x20000", "--corrupt-byte", "module:3:0x10", "--corrupt-byte", "host:0",
             "--insert-byte", "host:18446744073709551615:0", "--drop-byte", "host:7", "--nak-frame", "host:2",
             "--reset-after-bytes", "1000", "--line-faults",
             "every=1000,kinds=drop+stall,stall-ms=0.5,noise-bytes=3,seed=0x10"});
  EXPECT_EQ(tool.Line().rfind("port: /dev/pts/", 0), 0u) << tool.Errors();
  EXPECT_EQ(tool.Finish(SIGTERM), 0);
}

// The adapter is named after the port line, which stays the first; the pty alone adds none.
TEST(Tool, NamesTheAdapterAfterThePort) {
  struct Case {
    std::vector<std::string> args;
    std::string second;
  };
  const Case cases[] = {
      {{"--adapter", "ftdi"}, "adapter: ftdi FT232R USB UART 0403:6001 ftdi_sio, latency 16 ms"},
      {{"--adapter", "ftdi-hs", "--latency-ms", "2"},
       "adapter: ftdi-hs Single RS232-HS 0403:6014 ftdi_sio, latency 2 ms"},
      {{"--adapter", "ch340"}, "adapter: ch340 USB Serial 1a86:7523 ch341, latency 1 ms"},
      {{"--adapter", "pty"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    Tool tool(c.args);
    EXPECT_EQ(tool.Line().rfind("port: /dev/pts/", 0), 0u);
    EXPECT_EQ(tool.Line(c.second.empty() ? 300ms : 10s), c.second);
    EXPECT_EQ(tool.Finish(SIGTERM), 0);
  }
}

}  // namespace
