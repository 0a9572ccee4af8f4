// marovaleflash erase: erases the sectors that cover a range, or the whole flash.
#include <CLI/CLI.hpp>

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

void DeclareErase(CLI::App& command, CommandLine& line) {
  AddByteOption(command, "--offset", line.offset, "First byte of the range, decimal or 0x hex (default 0)");
  AddByteOption(command, "--length", line.length, "Bytes in the range (default: to the end of the flash)");
  AddSessionSpeedOption(command, line.burnerSpeed);
}

// Session, range and sector map are all settled before the first erase, so a refused range leaves
// the flash as it was.
void RunErase(const CommandLine& line, RunOutcome& outcome) {
  const CommonOptions& options = line.common;
  InterruptGuard guard(InterruptedAgainText({options.port}));
  ModuleSession module;
  if (!module.Open(options, line.burnerSpeed, outcome)) return;
  const uint32_t offset = line.offset.value_or(0);
  const std::optional<uint64_t> length = RangeInFlash(offset, line.length, module.TotalSize(), outcome);
  if (!length) return;
  // A zero length is a usage error, refused before the sector map is read.
  if (*length == 0) return Refuse(outcome, kExitUsage, "the range is empty: give --length above 0");
  job::SectorMap sectors;
  if (!ReadMap(module.Engine(), sectors, outcome)) return;
  // Flash is erased by whole sectors, so the total can exceed the requested length: a range of 1
  // byte inside a 65536-byte sector counts, and erases, 65536 bytes.
  const std::vector<job::Sector> covering = job::CoveringSectors(sectors, offset, *length);
  uint32_t bytes = 0;
  for (const job::Sector& sector : covering) bytes += sector.size;
  outcome.size = bytes;
  // The check for an empty list guards front(), which is undefined on an empty vector.
  Say(options, "Erasing " + std::to_string(covering.size()) + " of " + std::to_string(sectors.size()) +
                   " sectors of the " + module.PartText() + " (" + std::to_string(bytes) + " bytes from " +
                   Hex(covering.empty() ? 0 : covering.front().offset, 6) + ")");
  ProgressView view(!options.quiet && IsTerminal(stdout));
  uint32_t done = 0;
  for (const job::Sector& sector : covering) {
    // The interrupt is looked at only between sectors, so an erase under way is finished first.
    // The progress view ends and the session closes before the message is printed.
    if (Interrupted()) {
      view.Finish();
      module.Close();
      return InterruptedExit(outcome, "while erasing at " + Hex(sector.offset, 6) + ": " + std::to_string(done) +
                                          " of " + std::to_string(bytes) + " bytes erased");
    }
    if (int status = module.Engine().FlashEraseSector(sector.offset, sector.size); status != engine::kStatusOk) {
      view.Finish();
      return Failure(outcome, kExitFlashFailed, status,
                     "erasing the sector at " + Hex(sector.offset, 6) + " (" + SizeText(sector.size) + ") failed");
    }
    // Only reached after a successful erase, so an interrupt message counts finished sectors
    // alone. With two 65536-byte sectors done and a third about to start, it reports 131072 bytes
    // erased.
    done += sector.size;
    if (!options.quiet) view.Show("Erasing..", done, bytes);
  }
  view.Finish();
  outcome.text = "erased " + std::to_string(covering.size()) + " sectors, " + std::to_string(bytes) + " bytes";
  Say(options, "Erased " + std::to_string(covering.size()) + (covering.size() == 1 ? " sector (" : " sectors (") +
                   std::to_string(bytes) + " bytes)");
}

}  // namespace cli
