// marovale-sim: a simulated GPS module on a pseudo-terminal. Prints "port: <slave path>"
// first, then runs until SIGINT or SIGTERM; SIGUSR1 resets the module.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "flash_bank.h"
#include "sim/module.h"

namespace {

// "host:12" or "module:7[:value]": a line byte index in one direction, with a value.
struct LineSpot {
  sim::Direction direction = sim::Direction::FromHost;
  uint64_t index = 0;
  uint32_t value = 0;
};

bool ParseSpot(const std::string& text, LineSpot& spot, bool needs_value) {
  size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  std::string side = text.substr(0, colon);
  if (side == "host") {
    spot.direction = sim::Direction::FromHost;
  } else if (side == "module") {
    spot.direction = sim::Direction::ToHost;
  } else {
    return false;
  }
  try {
    size_t used = 0;
    std::string rest = text.substr(colon + 1);
    spot.index = std::stoull(rest, &used, 0);
    if (used < rest.size()) {
      if (rest[used] != ':') return false;
      spot.value = static_cast<uint32_t>(std::stoul(rest.substr(used + 1), nullptr, 0));
    } else if (needs_value) {
      return false;
    }
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// "OFFSET[:VALUE]" for the flash faults.
bool ParseOffset(const std::string& text, uint32_t& offset, uint32_t& value) {
  try {
    size_t used = 0;
    offset = static_cast<uint32_t>(std::stoul(text, &used, 0));
    if (used < text.size()) {
      if (text[used] != ':') return false;
      value = static_cast<uint32_t>(std::stoul(text.substr(used + 1), nullptr, 0));
    }
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Simulated GPS module on a pseudo-terminal: NMEA firmware, boot ROM loader, ARMv4T core, "
               "chip registers and NOR flash. Prints \"port: <path>\" and runs until SIGINT/SIGTERM; "
               "SIGUSR1 resets the module."};
  sim::ModuleOptions options;
  options.flash_part = "AM29LV800BB";
  std::string chip = "0x22";
  std::string mode = "fast";
  int clock_code = -1;
  unsigned rf_variant = 1;
  std::string link_path, trace_path, flash_file;
  bool trace_reads = false;
  std::vector<std::string> corrupt, drop, insert, nak;
  uint64_t reset_after = 0;
  // Flash faults at bus offsets: each option takes OFFSET or OFFSET:VALUE, any number of times.
  struct FlashFault {
    const char* option;
    const char* help;
    void (*apply)(sim::FlashBank&, uint32_t offset, uint32_t value);
    std::vector<std::string> given;
  };
  FlashFault flash_faults[] = {
      {"--flash-stuck-bits", "Flash bits stuck at 0: OFFSET:MASK",
       [](sim::FlashBank& f, uint32_t o, uint32_t v) { f.StickBitsAtZero(o, static_cast<uint8_t>(v)); }, {}},
      {"--flash-fail-program", "Programming fails at flash OFFSET",
       [](sim::FlashBank& f, uint32_t o, uint32_t) { f.FailProgramAt(o); }, {}},
      {"--flash-fail-erase", "Erasing the sector at flash OFFSET fails",
       [](sim::FlashBank& f, uint32_t o, uint32_t) { f.FailEraseAt(o); }, {}},
      {"--flash-leave-unerased", "Erase leaves the byte at OFFSET[:VALUE] unerased (value 0 by default)",
       [](sim::FlashBank& f, uint32_t o, uint32_t v) { f.LeaveUnerased(o, static_cast<uint8_t>(v)); }, {}},
  };
  double erase_ms = 0;

  app.add_option("--chip", chip, "Chip id: 0x20, 0x22, 0x23, 0x30 or 0x35")->capture_default_str();
  app.add_option("--rf-clock", options.chip.rf_clock_hz, "RF clock frequency in Hz (clock-detection tables)")
      ->capture_default_str();
  app.add_option("--rf-variant", rf_variant, "RF variant of a chip 0x30 (bit 6 of clock register A): 0 or 1")
      ->check(CLI::Range(0, 1))
      ->capture_default_str();
  app.add_option("--clock-code", clock_code,
                 "Force clock register B to this code (selector 3), e.g. one the tables lack (0..31)")
      ->check(CLI::Range(0, 31));
  app.add_option("--flash", options.flash_part, "Flash part name from the flash part table; \"none\" for no flash")
      ->capture_default_str();
  app.add_option("--bus-width", options.chip.bus_width, "Flash bus width: 16 (one chip) or 32 (two chips)")
      ->check(CLI::IsMember({16, 32}))
      ->capture_default_str();
  app.add_option("--chip-select", options.chip.flash_chip_select, "Chip select of the flash: 0..7")
      ->check(CLI::Range(0, 7))
      ->capture_default_str();
  app.add_option("--nmea-speed", options.nmea_speed, "Speed of the NMEA firmware in bit/s (4800..115200)")
      ->check(CLI::IsMember({4800, 9600, 19200, 38400, 57600, 115200}))
      ->capture_default_str();
  app.add_option("--access-code", options.access_code, "Three-digit loader access code the firmware expects")
      ->capture_default_str();
  app.add_option("--mode", mode, "fast: no pacing, short flash times; realtime: line-rate pacing, datasheet times")
      ->check(CLI::IsMember({"fast", "realtime"}))
      ->capture_default_str();
  app.add_option("--link", link_path, "Also make a symlink to the pty slave at this path (removed on exit)");
  app.add_option("--trace", trace_path, "Write the trace (register writes, flash events, line bytes) to FILE");
  app.add_flag("--trace-reads", trace_reads, "Trace register reads too");
  app.add_option("--flash-file", flash_file, "Load flash contents from FILE at start (if it exists), save on exit");
  app.add_option("--corrupt-byte", corrupt, "Corrupt a line byte: host:INDEX[:XORMASK] or module:INDEX[:XORMASK]");
  app.add_option("--drop-byte", drop, "Drop a line byte: host:INDEX or module:INDEX");
  app.add_option("--insert-byte", insert, "Insert a byte before a line byte: host:INDEX:VALUE or module:INDEX:VALUE");
  app.add_option("--nak-frame", nak,
                 "Corrupt the checksum of frame N (from 1, counted from the boot ROM loader on) so the "
                 "receiver answers NAK: host:N or module:N");
  app.add_option("--reset-after-bytes", reset_after, "Reset the module once the host has sent N bytes");
  for (FlashFault& fault : flash_faults) app.add_option(fault.option, fault.given, fault.help);
  app.add_option("--flash-erase-ms", erase_ms, "Every erase takes this long (e.g. longer than the host waits)");
  CLI11_PARSE(app, argc, argv);

  try {
    options.chip.chip_id = static_cast<uint8_t>(std::stoul(chip, nullptr, 0));
  } catch (const std::exception&) {
    std::fprintf(stderr, "marovale-sim: bad chip id \"%s\"\n", chip.c_str());
    return 2;
  }
  options.chip.rf_variant = static_cast<uint8_t>(rf_variant);
  if (clock_code >= 0) options.chip.clock_code = static_cast<uint8_t>(clock_code);
  if (options.flash_part == "none") options.flash_part.clear();
  options.realtime = mode == "realtime";

  std::string error;
  auto module = sim::Module::Create(options, error);
  if (!module) {
    std::fprintf(stderr, "marovale-sim: %s\n", error.c_str());
    return 1;
  }

  auto fail = [](const std::string& what) {
    std::fprintf(stderr, "marovale-sim: %s\n", what.c_str());
    return 2;
  };
  struct LineFaultOption {
    const char* option;
    sim::LineFault::Kind kind;
    bool needs_value;
    const std::vector<std::string>& given;
  };
  const LineFaultOption line_faults[] = {{"--corrupt-byte", sim::LineFault::Kind::Corrupt, false, corrupt},
                                         {"--drop-byte", sim::LineFault::Kind::Drop, false, drop},
                                         {"--insert-byte", sim::LineFault::Kind::Insert, true, insert}};
  for (const LineFaultOption& fault : line_faults) {
    for (const std::string& text : fault.given) {
      LineSpot spot;
      if (!ParseSpot(text, spot, fault.needs_value)) return fail(std::string("bad ") + fault.option + " " + text);
      module->AddLineFault({fault.kind, spot.direction, spot.index, static_cast<uint8_t>(spot.value)});
    }
  }
  for (const std::string& text : nak) {
    LineSpot spot;
    if (!ParseSpot(text, spot, false) || spot.index == 0) return fail("bad --nak-frame " + text);
    module->CorruptFrame(spot.direction, static_cast<uint32_t>(spot.index));
  }
  if (reset_after) module->ResetAfterHostBytes(reset_after);

  sim::FlashBank* flash = module->flash();
  bool any_flash_fault = erase_ms > 0;
  for (const FlashFault& fault : flash_faults) any_flash_fault |= !fault.given.empty();
  if ((any_flash_fault || !flash_file.empty()) && !flash) return fail("flash options need a flash (--flash)");
  for (const FlashFault& fault : flash_faults) {
    for (const std::string& text : fault.given) {
      uint32_t offset = 0, value = 0;
      if (!ParseOffset(text, offset, value)) return fail(std::string("bad ") + fault.option + " " + text);
      fault.apply(*flash, offset, value);
    }
  }
  if (erase_ms > 0) flash->SetEraseTime(static_cast<uint64_t>(erase_ms * 1e6));
  struct stat info {};
  if (!flash_file.empty() && stat(flash_file.c_str(), &info) == 0 && !flash->LoadFile(flash_file, &error)) {
    return fail(error);
  }

  std::FILE* trace_file = nullptr;
  if (!trace_path.empty()) {
    trace_file = std::fopen(trace_path.c_str(), "w");
    if (!trace_file) return fail("cannot write " + trace_path);
    module->trace().SetLogFile(trace_file);
  }
  module->trace().EnableRegisterReads(trace_reads);

  if (!link_path.empty()) {
    struct stat existing {};
    if (lstat(link_path.c_str(), &existing) == 0 && S_ISLNK(existing.st_mode)) unlink(link_path.c_str());
    if (symlink(module->PortPath().c_str(), link_path.c_str()) != 0) return fail("cannot make the link " + link_path);
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the module's thread exists

  std::printf("port: %s\n", module->PortPath().c_str());
  std::fflush(stdout);
  module->Start();
  for (;;) {
    int signal = 0;
    sigwait(&signals, &signal);
    if (signal != SIGUSR1) break;
    module->ResetNow();
  }
  module->Stop();

  int status = 0;
  if (!flash_file.empty() && !flash->SaveFile(flash_file, &error)) {
    std::fprintf(stderr, "marovale-sim: %s\n", error.c_str());
    status = 1;
  }
  if (!link_path.empty()) unlink(link_path.c_str());
  module->trace().SetLogFile(nullptr);
  if (trace_file) std::fclose(trace_file);
  return status;
}
