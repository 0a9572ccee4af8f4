// marovaleflash: the bench's command line. `write` flashes an image into a module
// through the flash job; info, read, verify, erase and reset serve the bench. Every
// subcommand opens a session and closes it again, so the module returns to NMEA.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <optional>
#include <string>
#include <system_error>

#include "bench_commands.h"
#include "common.h"
#include "engine/message_box.h"
#include "flash_job.h"
#include "marovale_version.h"
#include "host_files.h"
#include "port_argument.h"
#include "run_log.h"
#include "write_command.h"
#include "write_many.h"

namespace {

constexpr const char* kExitCodes =
    "Exit codes:\n"
    "  0  done: written and verified (write), equal (verify), read and checked (read), erased, reset\n"
    "  2  bad command line: also a range outside the flash or of nothing, an OUT that is not a regular file,\n"
    "     a --log file that cannot be appended to\n"
    "  3  the module's CRC command failed\n"
    "  4  the image, the port, the session or the flash could not be opened (reset: no burner and no NMEA),\n"
    "     or the image is larger than the flash\n"
    "  5  blank check, erase, reading, writing the flash or the output file failed\n"
    "  6  write: verified, but the image file changed while it was written\n"
    "  7  the flash and the file differ (write: the CRCs differ; verify; read: the module's CRC differs)\n"
    "  130, 143  stopped by Ctrl-C or SIGTERM: the flash is closed and the session ended (a second Ctrl-C stops\n"
    "     at once)\n";

std::string SpeedList() {
  std::string list;
  for (uint32_t speed : job::kNmeaSpeedChoices) list += (list.empty() ? "" : ", ") + std::to_string(speed);
  return list;
}

// The whole text as a number below 2^32: decimal digits (leading zeros are no sign of
// octal), or, where hex is allowed, hex digits after 0x or 0X. No sign, no spaces.
std::optional<uint32_t> ParseNumber(const std::string& text, bool hexAllowed) {
  const bool hex = hexAllowed && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* first = text.data() + (hex ? 2 : 0);
  const char* last = text.data() + text.size();
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(first, last, value, hex ? 16 : 10);
  if (first == last || error != std::errc() || end != last) return std::nullopt;
  return value;
}

// A byte offset or count: decimal or 0x-prefixed hex, the whole text, below 2^32.
std::string ParseAddress(std::string& text) {
  const std::optional<uint32_t> value = ParseNumber(text, true);
  if (!value) return "\"" + text + "\" is not a byte count from 0 to 0xFFFFFFFF (decimal, or hex after 0x)";
  text = std::to_string(*value);
  return "";
}

// --speed: a decimal number that CheckBurnerSpeed accepts; a refusal quotes the text.
std::string ParseSpeed(std::string& text) {
  if (const std::optional<uint32_t> value = ParseNumber(text, false)) {
    text = std::to_string(*value);
    return cli::CheckBurnerSpeed(*value);
  }
  // With a sign, or with more digits than 32 bits hold, it is a number all the same.
  const size_t digits = text.starts_with('-') || text.starts_with('+') ? 1 : 0;
  const bool number = text.size() > digits && text.find_first_not_of("0123456789", digits) == std::string::npos;
  return "--speed " + text + (number ? " is not a speed of the serial port's table (see --help)" : " is not a number");
}

const CLI::Validator kAddress(ParseAddress, "BYTES");

struct Arguments {
  std::vector<std::string> ports;  // more than one only for write
  cli::CommonOptions common;
};

// The options that every subcommand has.
void AddCommonOptions(CLI::App* command, Arguments& arguments, bool manyPorts = false) {
  command
      ->add_option("--port", arguments.ports,
                   std::string("The module's port: COM1..COM255 or 1..255 (see the port table in the README), or a "
                               "device path") +
                       (manyPorts ? "; given several times, every module gets the image at once" : ""))
      ->required()
      ->allow_extra_args(false)  // one port per --port: what follows may be IMAGE or OUT
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  command
      ->add_option("--nmea-speed", arguments.common.nmeaSpeed,
                   "Speed at which the module talks NMEA now: one of " + SpeedList())
      ->check(CLI::IsMember(std::vector<uint32_t>(std::begin(job::kNmeaSpeedChoices), std::end(job::kNmeaSpeedChoices))))
      ->capture_default_str();
  command->add_option("--log", arguments.common.logPath,
                      "Append one JSON line about the run to FILE (time, port, subcommand, image, size, CRC, part, "
                      "chips, result, duration); a FILE that cannot be appended to is refused before the session "
                      "opens");
  command->add_flag("-q,--quiet", arguments.common.quiet, "No progress and no informational lines; results and errors stay");
  command->footer(kExitCodes);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"MarovaleFlash: writes firmware into GPS receiver modules over a serial port.", "marovaleflash"};
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("marovaleflash ") + MAROVALE_VERSION, "Print the version and exit");
  app.footer(kExitCodes);
  app.failure_message([](const CLI::App*, const CLI::Error& error) {
    return std::string("marovaleflash: ") + error.what() + " (see marovaleflash --help)\n";
  });

  Arguments arguments;
  std::string image;
  std::string out;
  std::optional<uint32_t> offset;
  std::optional<uint32_t> length;

  CLI::App* write = app.add_subcommand("write", "Write an image (raw bytes from flash offset 0) and verify it by CRC");
  AddCommonOptions(write, arguments, true);
  write->add_option("IMAGE", image, "The firmware image file")->required();
  std::string eraseScope = "all";
  CLI::Option* eraseOption =
      write->add_option("--erase", eraseScope,
                        "What to erase when the image's area is not blank: all (the whole flash) or needed (the "
                        "sectors that the image covers)")
          ->check(CLI::IsMember({"all", "needed"}))
          ->capture_default_str();
  bool skipIdentical = false;
  write->add_flag("--skip-identical", skipIdentical,
                  "Compare each sector that the image covers with the module's CRC-32 and CRC-16 first; erase and "
                  "program only the sectors that differ (sectors beyond the image stay as they are)");
  uint32_t burnerSpeed = job::kFinalSpeed;
  const CLI::Validator burnerSpeedCheck(ParseSpeed, "SPEED");
  write->add_option("--speed", burnerSpeed, "Line speed while the burner works (see the table below)")
      ->transform(burnerSpeedCheck)
      ->capture_default_str();
  write->footer(cli::BurnerSpeedTable() + "\n" + kExitCodes);

  CLI::App* info = app.add_subcommand("info", "Show the module's chip, its flash part and the sector map");
  AddCommonOptions(info, arguments);

  CLI::App* read = app.add_subcommand("read", "Back the flash (or a range of it) up into a file, checked by CRC");
  AddCommonOptions(read, arguments);
  read->add_option("OUT", out,
                   "The file to write (a regular file or a new name; a symbolic link is followed); it appears only "
                   "once complete and checked")
      ->required();
  read->add_option("--offset", offset, "First byte to read, decimal or 0x hex (default 0)")->transform(kAddress);
  read->add_option("--length", length, "Bytes to read, above 0 (default: to the end of the flash)")
      ->transform(kAddress);

  CLI::App* verify = app.add_subcommand("verify", "Compare the flash with an image without writing (exit 0 or 7)");
  AddCommonOptions(verify, arguments);
  verify->add_option("IMAGE", image, "The firmware image file")->required();

  CLI::App* erase = app.add_subcommand("erase", "Erase the sectors that cover a range, or the whole flash");
  AddCommonOptions(erase, arguments);
  erase->add_option("--offset", offset, "First byte of the range, decimal or 0x hex (default 0)")->transform(kAddress);
  erase->add_option("--length", length, "Bytes in the range (default: to the end of the flash)")
      ->transform(kAddress);

  CLI::App* reset = app.add_subcommand(
      "reset",
      "Bring back a module left running the burner (an interrupted run), at any speed: end its session, see NMEA "
      "again");
  AddCommonOptions(reset, arguments);
  reset->add_option("--speed", burnerSpeed,
                    "Where to look for the burner first: the --speed of the interrupted write (every other speed "
                    "is looked at too)")
      ->transform(burnerSpeedCheck)
      ->capture_default_str();

  try {
    app.parse(argc, argv);
  } catch (const CLI::Error& error) {
    return app.exit(error) == 0 ? 0 : cli::kExitUsage;
  }

  // The job's boxes become lines on standard error, after what standard output holds.
  engine::SetMessageBoxHandler([](const engine::MessageBoxRequest& box) {
    cli::ErrorLine(std::string(box.caption) + ": " + std::string(box.text));
  });
  std::string error;
  std::optional<cli::PortArgument> port;
  for (const std::string& text : arguments.ports) {
    port = cli::ParsePortArgument(text, error);
    if (!port) {
      cli::Complain(error);
      return cli::kExitUsage;
    }
  }
  if (!write->parsed() && arguments.ports.size() > 1) {
    cli::Complain("--port is given " + std::to_string(arguments.ports.size()) +
                  " times; only write takes several ports");
    return cli::kExitUsage;
  }
  for (size_t i = 0; i < arguments.ports.size(); ++i) {
    if (std::count(arguments.ports.begin(), arguments.ports.end(), arguments.ports[i]) > 1) {
      cli::Complain("--port " + arguments.ports[i] + " is given twice");
      return cli::kExitUsage;
    }
  }
  if (skipIdentical && eraseOption->count() > 0 && eraseScope == "all") {
    cli::Complain("--skip-identical erases only sectors that differ; it cannot go with --erase all");
    return cli::kExitUsage;
  }
  // The run log takes its line at the end: one that cannot take it is refused before
  // anything touches a module (appending nothing makes the file where it is missing).
  if (!arguments.common.logPath.empty() && !cli::AppendWhole(arguments.common.logPath, "", error)) {
    cli::Complain("cannot append to the run log " + arguments.common.logPath + ": " + error);
    return cli::kExitUsage;
  }
  job::JobOptions jobOptions;
  jobOptions.erase = eraseScope == "needed" ? job::EraseScope::kNeeded : job::EraseScope::kAll;
  jobOptions.skipIdentical = skipIdentical;
  jobOptions.speed = burnerSpeed;
  jobOptions.crcInStretches = true;

  if (write->parsed() && arguments.ports.size() > 1) {
    // Each worker appends its own run-log line.
    std::vector<std::string> workerArgs = {"--nmea-speed", std::to_string(arguments.common.nmeaSpeed), "--speed",
                                           std::to_string(burnerSpeed)};
    if (eraseOption->count() > 0) workerArgs.insert(workerArgs.end(), {"--erase", eraseScope});
    if (skipIdentical) workerArgs.push_back("--skip-identical");
    if (!arguments.common.logPath.empty()) workerArgs.insert(workerArgs.end(), {"--log", arguments.common.logPath});
    workerArgs.insert(workerArgs.end(), {"--", image});
    return cli::RunWriteMany(arguments.ports, workerArgs, arguments.common.quiet);
  }
  arguments.common.port = *port;
  const cli::CommonOptions& common = arguments.common;

  cli::RunRecord record;
  record.port = arguments.ports.front();
  record.started = std::chrono::system_clock::now();
  const auto start = std::chrono::steady_clock::now();
  cli::RunOutcome& outcome = record.outcome;
  int code = cli::kExitUsage;
  if (write->parsed()) {
    record.subcommand = "write";
    code = cli::RunWrite(common, image, jobOptions, outcome);
  } else if (info->parsed()) {
    record.subcommand = "info";
    code = cli::RunInfo(common, outcome);
  } else if (read->parsed()) {
    record.subcommand = "read";
    code = cli::RunRead(common, {out, offset.value_or(0), length}, outcome);
  } else if (verify->parsed()) {
    record.subcommand = "verify";
    code = cli::RunVerify(common, image, outcome);
  } else if (erase->parsed()) {
    record.subcommand = "erase";
    code = cli::RunErase(common, {offset, length}, outcome);
  } else if (reset->parsed()) {
    record.subcommand = "reset";
    code = cli::RunReset(common, burnerSpeed, outcome);
  }
  outcome.exitCode = code;
  record.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!common.logPath.empty() && !cli::AppendRunLog(common.logPath, record, error)) {
    cli::Complain("cannot append to the run log " + common.logPath + ": " + error);
  }
  return code;
}
