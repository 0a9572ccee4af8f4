// The subcommands of marovaleflash, one file each (write_command.cpp, info_command.cpp,
// read_command.cpp, verify_command.cpp, erase_command.cpp, reset_command.cpp,
// linktest_command.cpp), and the
// shape in which main's table holds them: a name, a help text, a function that declares
// the subcommand's own options, and the run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common.h"
#include "flash_job.h"

namespace CLI {
class App;
}

namespace cli {

// What the command line gave. Each field beyond the common ones belongs to the
// subcommands named beside it.
struct CommandLine {
  std::vector<std::string> ports;  // as given; more than one only where the subcommand takes many
  CommonOptions common;            // its port: the one --port, parsed
  std::string image;               // write, verify
  std::string out;                 // read
  std::optional<uint32_t> offset;  // read, erase
  std::optional<uint32_t> length;  // read, erase
  uint32_t burnerSpeed = job::kFinalSpeed;  // the burner's line speed, job::kAutoSpeed too (reset: where to look first)
  std::string eraseScope = "all";  // write
  bool eraseGiven = false;         // write: --erase is on the command line
  bool skipIdentical = false;      // write
  bool resume = false;             // write
  bool noCompress = false;         // write: large blocks go uncompressed
  // Set while parsing when the subcommand's options cannot go together: the refusal,
  // given before anything touches a module.
  std::string refusal;
};

struct Subcommand {
  const char* name;
  const char* help;
  bool manyPorts;  // --port may be given several times
  // Declares the subcommand's own options, after those that every subcommand has (the
  // footer is the exit code table by then); nullptr: none.
  void (*declare)(CLI::App& command, CommandLine& line);
  // Runs it to its end; the outcome takes the exit code and what happened.
  void (*run)(const CommandLine& line, RunOutcome& outcome);
};

void DeclareWrite(CLI::App& command, CommandLine& line);
// One port: the flash job (RunWrite). Several: every module at once, each port's run
// logging its own line.
void RunWriteCommand(const CommandLine& line, RunOutcome& outcome);

// The port's adapter and latency, the module and its flash: chip id, RF variant and
// clock, part, maker, ids, chips, total size, and the sector map as a table.
void DeclareInfo(CLI::App& command, CommandLine& line);
void RunInfo(const CommandLine& line, RunOutcome& outcome);

// Backs the flash (or a range of it) up into a file: written under a temporary name
// and renamed only when complete and when the module's CRC of the range equals the
// file's.
void DeclareRead(CLI::App& command, CommandLine& line);
void RunRead(const CommandLine& line, RunOutcome& outcome);

// Compares the flash with an image without writing: equal (0) or not (7), with the
// first differing byte when not.
void DeclareVerify(CLI::App& command, CommandLine& line);
void RunVerify(const CommandLine& line, RunOutcome& outcome);

// Erases the sectors that cover the range, or the whole flash.
void DeclareErase(CLI::App& command, CommandLine& line);
void RunErase(const CommandLine& line, RunOutcome& outcome);

// Brings back a module that still runs the burner, at whatever speed it was left and
// whatever it was doing: ends its session so that it returns to its NMEA firmware.
// --speed: where to look first.
void DeclareReset(CLI::App& command, CommandLine& line);
void RunReset(const CommandLine& line, RunOutcome& outcome);

// How well the line carries each speed of the burner's table that the module's chip
// makes (a speed try and 8 KiB of line tests each way), and the speed to use.
void RunLinktest(const CommandLine& line, RunOutcome& outcome);

}  // namespace cli
