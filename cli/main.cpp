// marovaleflash: the bench's command line. `write` flashes an image into a module
// through the flash job; info, read, verify, erase and reset serve the bench. Every
// subcommand opens a session and closes it again, so the module returns to NMEA.
// Each subcommand lives in a file of its own; the table below names them all.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <optional>
#include <string>

#include "common.h"
#include "engine/message_box.h"
#include "flash_job.h"
#include "host_files.h"
#include "marovale_version.h"
#include "port_argument.h"
#include "run_log.h"
#include "subcommands.h"

namespace {

constexpr const char* kExitCodes =
    "Exit codes:\n"
    "  0  done: written and verified (write), equal (verify), read and checked (read), erased, reset\n"
    "  2  bad command line: also a range outside the flash or of nothing, an OUT that is not a regular file,\n"
    "     a --log file that cannot be appended to\n"
    "  3  the module's CRC command failed\n"
    "  4  the image, the port, the session or the flash could not be opened (reset: no burner and no NMEA),\n"
    "     or the image is larger than the flash (larger than any flash: before the session opens)\n"
    "  5  blank check, erase, reading, writing the flash or the output file failed\n"
    "  6  write: verified, but the image file changed while it was written (its size, its modification time\n"
    "     or its bytes are not those read before the session opened; the flash holds the bytes read then)\n"
    "  7  the flash and the file differ (write: the CRCs differ; verify; read: the module's CRC differs)\n"
    "  130, 143  stopped by Ctrl-C, or by SIGTERM or SIGHUP: the flash is closed and the session ended (a second\n"
    "     Ctrl-C stops at once)\n";

std::string SpeedList() {
  std::string list;
  for (uint32_t speed : job::kNmeaSpeedChoices) list += (list.empty() ? "" : ", ") + std::to_string(speed);
  return list;
}

// The subcommands, in the order that --help lists them.
const cli::Subcommand kSubcommands[] = {
    {"write", "Write an image (raw bytes from flash offset 0) and verify it by CRC", true, cli::DeclareWrite,
     cli::RunWriteCommand},
    {"info", "Show the module's chip, its flash part and the sector map", false, cli::DeclareInfo, cli::RunInfo},
    {"read", "Back the flash (or a range of it) up into a file, checked by CRC", false, cli::DeclareRead,
     cli::RunRead},
    {"verify", "Compare the flash with an image without writing (exit 0 or 7)", false, cli::DeclareVerify,
     cli::RunVerify},
    {"erase", "Erase the sectors that cover a range, or the whole flash", false, cli::DeclareErase, cli::RunErase},
    {"reset",
     "Bring back a module left running the burner (an interrupted run), at any speed: end its session, see NMEA "
     "again",
     false, cli::DeclareReset, cli::RunReset},
    {"linktest",
     "Try each speed that the module's chip makes and send 8 KiB each way through the line; recommend a --speed",
     false, nullptr, cli::RunLinktest},
};

// The options that every subcommand has.
void AddCommonOptions(CLI::App& command, cli::CommandLine& line, bool manyPorts) {
  command
      .add_option("--port", line.ports,
                  std::string("The module's port: COM1..COM255 or 1..255 (see the port table in the README), or a "
                              "device path") +
                      (manyPorts ? "; given several times, every module gets the image at once" : ""))
      ->required()
      ->allow_extra_args(false)  // one port per --port: what follows may be IMAGE or OUT
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  command
      .add_option("--nmea-speed", line.common.nmeaSpeed,
                  "Speed at which the module talks NMEA now: one of " + SpeedList())
      ->check(CLI::IsMember(std::vector<uint32_t>(std::begin(job::kNmeaSpeedChoices), std::end(job::kNmeaSpeedChoices))))
      ->capture_default_str();
  command
      .add_option("--retries", line.common.retries,
                  "Mend a frame lost or garbled on the line and go on, up to N times for each request or block; 0 "
                  "ends the run at the first")
      ->check(CLI::Range(0u, 100u))
      ->capture_default_str();
  command.add_option("--log", line.common.logPath,
                     "Append one JSON line about the run to FILE (time, port, subcommand, image, size, CRC and "
                     "SHA-256 of the bytes written or compared, part, chips, result, duration); a FILE that cannot be appended to is refused before the session "
                     "opens");
  command.add_flag("-q,--quiet", line.common.quiet, "No progress and no informational lines; results and errors stay");
  command.footer(kExitCodes);
}

// What the command line is refused for before anything touches a module: a port, the
// subcommand's options together, a run log that cannot take its line. False once
// refused (exit 2).
bool Accept(const cli::Subcommand& subcommand, cli::CommandLine& line, cli::RunOutcome& outcome) {
  std::string error;
  for (const std::string& text : line.ports) {
    const std::optional<std::string> port = cli::ParsePortArgument(text, error);
    if (!port) {
      cli::Refuse(outcome, cli::kExitUsage, error);
      return false;
    }
    line.common.port = *port;
  }
  if (!subcommand.manyPorts && line.ports.size() > 1) {
    cli::Refuse(outcome, cli::kExitUsage,
                "--port is given " + std::to_string(line.ports.size()) + " times; only write takes several ports");
    return false;
  }
  for (const std::string& port : line.ports) {
    if (std::count(line.ports.begin(), line.ports.end(), port) > 1) {
      cli::Refuse(outcome, cli::kExitUsage, "--port " + port + " is given twice");
      return false;
    }
  }
  if (!line.refusal.empty()) {
    cli::Refuse(outcome, cli::kExitUsage, line.refusal);
    return false;
  }
  // The run log takes its line at the end: one that cannot take it is refused before
  // anything touches a module (appending nothing makes the file where it is missing).
  if (!line.common.logPath.empty() && !cli::AppendWhole(line.common.logPath, "", error)) {
    cli::Refuse(outcome, cli::kExitUsage, "cannot append to the run log " + line.common.logPath + ": " + error);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  cli::KeepRunningWithoutReaders();
  CLI::App app{"MarovaleFlash: writes firmware into GPS receiver modules over a serial port.", "marovaleflash"};
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("marovaleflash ") + MAROVALE_VERSION, "Print the version and exit");
  app.footer(kExitCodes);
  app.failure_message([](const CLI::App*, const CLI::Error& error) {
    return std::string("marovaleflash: ") + error.what() + " (see marovaleflash --help)\n";
  });

  cli::CommandLine line;
  std::vector<CLI::App*> commands;
  for (const cli::Subcommand& subcommand : kSubcommands) {
    CLI::App* command = app.add_subcommand(subcommand.name, subcommand.help);
    AddCommonOptions(*command, line, subcommand.manyPorts);
    if (subcommand.declare != nullptr) subcommand.declare(*command, line);
    commands.push_back(command);
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::Error& error) {
    return app.exit(error) == 0 ? 0 : cli::kExitUsage;
  }
  const auto chosen = std::find_if(commands.begin(), commands.end(), [](const CLI::App* c) { return c->parsed(); });
  const cli::Subcommand& subcommand = kSubcommands[std::distance(commands.begin(), chosen)];

  // The job's boxes become lines on standard error, after what standard output holds.
  engine::SetMessageBoxHandler(cli::BoxLine);
  cli::RunRecord record;
  if (!Accept(subcommand, line, record.outcome)) return record.outcome.exitCode;

  record.subcommand = subcommand.name;
  record.port = line.ports.front();
  record.started = std::chrono::system_clock::now();
  const auto start = std::chrono::steady_clock::now();
  subcommand.run(line, record.outcome);
  record.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // With several ports, each port's run appends its own line.
  std::string error;
  if (!line.common.logPath.empty() && line.ports.size() == 1 &&
      !cli::AppendRunLog(line.common.logPath, record, error)) {
    cli::Complain("cannot append to the run log " + line.common.logPath + ": " + error);
  }
  return record.outcome.exitCode;
}
