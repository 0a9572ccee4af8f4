// marovaleflash read: backs the flash, or a range of it, up into a file that appears
// only once it is complete and the module's CRC of the range equals the file's.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "engine/flash_commands.h"
#include "engine/status_text.h"
#include "host_files.h"
#include "module_flash.h"
#include "module_session.h"
#include "option_values.h"
#include "progress.h"
#include "subcommands.h"

namespace cli {
namespace {

// Reads go to the file in blocks of this size (each four read commands).
constexpr uint32_t kReadBlock = 4096;

}  // namespace

void DeclareRead(CLI::App& command, CommandLine& line) {
  command
      .add_option("OUT", line.out,
                  "The file to write (a regular file or a new name; a symbolic link is followed); it appears only "
                  "once complete and checked")
      ->required();
  // Left unset when not given: RunRead takes a missing offset as 0, but a missing length as the
  // rest of the flash and a given 0 as an error.
  AddByteOption(command, "--offset", line.offset, "First byte to read, decimal or 0x hex (default 0)");
  AddByteOption(command, "--length", line.length, "Bytes to read, above 0 (default: to the end of the flash)");
  AddSessionSpeedOption(command, line.burnerSpeed);
}

// The order matters: temporary file, session, blocks with a running CRC, the module's CRC, the
// comparison, and Keep last. A return before Keep leaves OUT as it was.
void RunRead(const CommandLine& line, RunOutcome& outcome) {
  const CommonOptions& options = line.common;
  const std::string& out = line.out;
  const uint32_t offset = line.offset.value_or(0);
  outcome.image = out;
  // Before the session opens: a length of nothing, an output that is not a file, and a
  // folder that takes no file are refused without touching the module.
  if (line.length == 0u) return Refuse(outcome, kExitUsage, "--length 0 reads nothing: give a length above 0");
  std::string target;
  std::string refusal;
  if (!OutputTarget(out, target, refusal)) return Refuse(outcome, kExitUsage, refusal);
  InterruptGuard guard(InterruptedAgainText({options.port}));
  PartialFile file(target);
  if (!file.Ok()) {
    return Refuse(outcome, kExitFlashFailed, "cannot create a file beside " + target + ": " + std::strerror(errno));
  }
  ModuleSession module;
  if (!module.Open(options, line.burnerSpeed, outcome)) return;
  const std::optional<uint64_t> range = RangeInFlash(offset, line.length, module.TotalSize(), outcome);
  if (!range) return;
  const uint64_t length = *range;
  // Only an offset at the very end gets here, such as 0x100000 on a 1 MiB flash: a given length of
  // 0 was refused earlier.
  if (length == 0) {
    return Refuse(outcome, kExitUsage, "nothing to read: --offset " + Hex(offset, 6) + " is the end of the flash");
  }
  // The size asked for, not the size read: a run that stops half way keeps it in its outcome.
  outcome.size = static_cast<uint32_t>(length);
  Say(options, "Reading " + std::to_string(length) + " bytes from " + Hex(offset, 6) + " of the " +
                   module.PartText() + " into " + out);
  ProgressView view(!options.quiet && IsTerminal(stdout));
  std::vector<uint8_t> block(kReadBlock);
  // Start value of the running CRC. Each block goes on from the last result, so the end value is
  // that of the whole range in one piece.
  uint16_t hostCrc = 0xFFFF;
  for (uint32_t done = 0; done < length;) {
    // Asked between blocks, so that the exchange under way ends first and the session is closed
    // before the run reports.
    if (Interrupted()) {
      view.Finish();
      module.Close();
      return InterruptedExit(outcome, "while reading at " + Hex(offset + done, 6) + "; nothing written to " + out);
    }
    // The last block may be short: 5000 bytes go as 4096 and 904.
    const uint32_t n = std::min<uint32_t>(kReadBlock, static_cast<uint32_t>(length) - done);
    if (int status = module.Engine().FlashRead(offset + done, block.data(), n); status != engine::kStatusOk) {
      // Ends the live line, so that the error starts on a line of its own.
      view.Finish();
      return Failure(outcome, kExitFlashFailed, status, "reading at " + Hex(offset + done, 6) + " failed");
    }
    if (!file.Write(block.data(), n)) {
      view.Finish();
      return Refuse(outcome, kExitFlashFailed, "cannot write " + out + ": " + std::strerror(errno));
    }
    hostCrc = Crc16(block.data(), n, hostCrc);
    done += n;
    // With --quiet the view is not live, and such a view prints plain lines, so quiet has to be
    // asked again here.
    if (!options.quiet) view.Show("Reading..", done, length);
  }
  view.Finish();

  uint16_t deviceCrc = 0;
  if (int status = DeviceCrc(module.Engine(), offset, static_cast<uint32_t>(length), deviceCrc); status != engine::kStatusOk) {
    return Failure(outcome, kExitCrcFailed, status, "the module's CRC command failed");
  }
  // A signal during the CRC command is acted on only once the command has returned; the file is
  // given up even though all its bytes were read.
  if (Interrupted()) {
    module.Close();
    return InterruptedExit(outcome, "while checking the CRC; nothing written to " + out);
  }
  // Stored before the comparison, so that a mismatch still records the CRC of what was read.
  outcome.crc = hostCrc;
  if (deviceCrc != hostCrc) {
    return Refuse(outcome, kExitMismatch,
                  "the module's CRC " + Hex(deviceCrc, 4) + " differs from the file's " + Hex(hostCrc, 4) +
                      "; nothing written to " + out);
  }
  if (!file.Keep()) return Refuse(outcome, kExitFlashFailed, "cannot complete " + out + ": " + std::strerror(errno));
  outcome.text = "read " + std::to_string(length) + " bytes, CRC " + Hex(hostCrc, 4) + " checked by the module";
  Say(options, "Read " + std::to_string(length) + " bytes into " + out + " (CRC-16 " + Hex(hostCrc, 4) +
                   ", the module's agrees)");
}

}  // namespace cli
