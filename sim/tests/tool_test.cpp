// The marovale-sim tool as a user runs it: a subprocess that prints its port first,
// talks NMEA there, and exits cleanly on SIGTERM, saving the flash file.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

  explicit Tool(std::vector<std::string> args) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(pipe_fds[1], STDOUT_FILENO);
      close(pipe_fds[0]);
      std::vector<char*> argv;
      static std::string tool = MAROVALE_SIM_TOOL;
      argv.push_back(tool.data());
      for (std::string& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(pipe_fds[1]);
    out = pipe_fds[0];
  }

  std::string Line() {
    std::string line;
    char c;
    while (read(out, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

  int Finish(int signal) {
    kill(pid, signal);
    int status = 0;
    waitpid(pid, &status, 0);
    close(out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
  ASSERT_TRUE(std::getline(log, line));
  EXPECT_NE(line.find("to-host"), std::string::npos);
}

TEST(Tool, RefusesWhatNoModuleHas) {
  const std::vector<std::string> bad[] = {{"--chip", "0x21"}, {"--chip", "0x35", "--bus-width", "32"},
                                          {"--flash", "NOPART"}, {"--rf-clock", "12345"}};
  for (const auto& args : bad) {
    Tool tool(args);
    EXPECT_EQ(tool.Line(), "");
    int status = 0;
    waitpid(tool.pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << args[0] << " " << args[1];
  }
}

}  // namespace
