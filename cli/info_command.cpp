// marovaleflash info: the port's adapter and latency, the module's chip, its flash part
// and the sector map.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

#include "engine/flash_commands.h"
#include "engine/port_facts.h"
#include "engine/session.h"
#include "engine/status_text.h"
#include "module_flash.h"
#include "module_session.h"
#include "option_values.h"
#include "subcommands.h"

namespace cli {

void DeclareInfo(CLI::App& command, CommandLine& line) { AddSessionSpeedOption(command, line.burnerSpeed); }

// Each failing step fills outcome and returns at once; the local ModuleSession then closes flash,
// session and port in its destructor, so no return path needs cleanup of its own. The map and the
// flash size are read before the first line of the report is printed, so a failure in either
// leaves no half-finished report.
void RunInfo(const CommandLine& line, RunOutcome& outcome) {
  const CommonOptions& options = line.common;
  ModuleSession module;
  if (!module.Open(options, line.burnerSpeed, outcome)) return;
  job::SectorMap sectors;
  if (!ReadMap(module.Engine(), sectors, outcome)) return;
  uint32_t total = 0;
  if (int status = module.Engine().FlashSize(total); status != engine::kStatusOk) {
    return Failure(outcome, kExitFlashFailed, status, "cannot read the flash size");
  }

  const engine::FlashDescriptor& d = module.Descriptor();
  std::printf("Port:        %s\n", options.port.c_str());
  std::printf("Adapter:     %s\n", engine::AdapterText(engine::LookUpAdapter(options.port)).c_str());
  std::printf("Low latency: %s\n", engine::LatencyText(module.Engine().PortLatency()).c_str());
  // The first-stage loader tells 0x30 and 0x23 apart and reports 0 for the others.
  if (module.Engine().SessionChipId() == 0) {
    std::printf("Chip:        neither 0x23 nor 0x30 (the loader reports 0x00)");
  } else {
    std::printf("Chip:        0x%02X", module.Engine().SessionChipId());
  }
  // The clock is left out only when both hold: RF variant 0 and the chip without an RF clock. A
  // chip reported as 0x00 still gets its variant and clock printed, even with variant 0.
  if (module.Engine().SessionRfVariant() != 0 || module.Engine().SessionChipId() != engine::kChipIdNoRfClock) {
    std::printf(", RF variant %u, GRF3w clock %u Hz", module.Engine().SessionRfVariant(),
                module.Engine().Grf3wClockHz());
  } else {
    std::printf(" (no RF clock to set up)");
  }
  std::printf("\nFlash:       %s %s (maker id 0x%04X, device id 0x%04X)\n", d.maker_name, d.part_name, d.maker_id,
              d.device_id);
  std::printf("Command set: %s, option bits 0x%04X\n",
              d.command_set == kCommandSetIntel ? "Intel-style (I)" : "AMD-style (A)", d.options);
  // flash_size is the size of one chip, and each chip adds 16 bits of bus width, so two chips
  // print as a 32-bit bus.
  std::printf("Chips:       %u on a %u-bit bus, %s each\n", module.ChipCount(), module.ChipCount() * 16,
              SizeText(d.flash_size).c_str());
  std::printf("Total size:  %u bytes (%s)\n", total, SizeText(total).c_str());
  std::printf("Sectors:     %zu\n\n", sectors.size());
  std::printf("  sectors    from       to         size\n");
  for (const job::SectorRun& run : job::EqualSizeRuns(sectors)) {
    // A run of one sector shows its number alone, such as 8; a longer run shows first and last,
    // such as 0-7.
    const std::string range =
        run.count == 1 ? std::to_string(run.first) : std::to_string(run.first) + "-" + std::to_string(run.Last());
    // End() is one past the run's last byte, so 1 comes off for an inclusive address: an end of
    // 0x010000 prints as 0x00FFFF.
    std::printf("  %-9s  %s  %s  %u x %s\n", range.c_str(), Hex(run.offset, 6).c_str(),
                Hex(static_cast<uint32_t>(run.End() - 1), 6).c_str(), run.count, SizeText(run.size).c_str());
  }
  outcome.size = total;
  outcome.text = module.PartText();
}

}  // namespace cli
