// marovaleflash: the bench's command line. `write` flashes an image into a module
// through the flash job, with progress and an exit code that scripts can trust.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

#include "flash_job.h"
#include "port_argument.h"
#include "write_command.h"

namespace {

constexpr const char* kExitCodes =
    "Exit codes:\n"
    "  0  the image was written and verified (the module's CRC equals the image's)\n"
    "  2  bad command line\n"
    "  3  the module's CRC command failed\n"
    "  4  the image, the port, the session or the flash could not be opened\n"
    "  5  blank check, erase, reading the image or writing the flash failed\n"
    "  6  verified, but the image file shrank while it was written\n"
    "  7  written, but the module's CRC differs from the image's\n";

std::string SpeedList() {
  std::string list;
  for (uint32_t speed : job::kNmeaSpeedChoices) list += (list.empty() ? "" : ", ") + std::to_string(speed);
  return list;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"MarovaleFlash: writes firmware into GPS receiver modules over a serial port.", "marovaleflash"};
  app.require_subcommand(1);
  app.footer(kExitCodes);
  app.failure_message([](const CLI::App*, const CLI::Error& error) {
    return std::string("marovaleflash: ") + error.what() + " (see marovaleflash --help)\n";
  });

  std::string port;
  std::string image;
  uint32_t nmeaSpeed = job::kDefaultNmeaSpeed;
  CLI::App* write = app.add_subcommand("write", "Write an image (raw bytes from flash offset 0) and verify it by CRC");
  write->add_option("--port", port,
                    "The module's port: COM1..COM255 or 1..255 (see the port table in the README), or a device path")
      ->required();
  write->add_option("--nmea-speed", nmeaSpeed, "Speed at which the module talks NMEA now: one of " + SpeedList())
      ->check(CLI::IsMember(std::vector<uint32_t>(std::begin(job::kNmeaSpeedChoices), std::end(job::kNmeaSpeedChoices))))
      ->capture_default_str();
  write->add_option("IMAGE", image, "The firmware image file")->required();
  write->footer(kExitCodes);

  try {
    app.parse(argc, argv);
  } catch (const CLI::Error& error) {
    return app.exit(error) == 0 ? 0 : cli::kExitUsage;
  }

  std::string error;
  std::optional<cli::PortArgument> portArgument = cli::ParsePortArgument(port, error);
  if (!portArgument) {
    std::fprintf(stderr, "marovaleflash: %s\n", error.c_str());
    return cli::kExitUsage;
  }
  return cli::RunWrite({*portArgument, nmeaSpeed, image});
}
