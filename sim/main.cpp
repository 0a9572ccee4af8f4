// marovale-sim: a simulated GPS module on a pseudo-terminal. Prints "port: <slave path>"
// first, then runs until SIGINT, SIGTERM or SIGHUP; SIGUSR1 resets the module.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cinttypes>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "device/common/protocol.h"
#include "flash_bank.h"
#include "marovale_version.h"
#include "sim/module.h"

namespace {

// Every number on the command line passes through here: decimal, or hexadecimal after
// "0x", the whole text (no sign, no spaces, nothing after it), within [low, high].
// Refusals say why in `why`.
bool ParseNumber(std::string_view text, uint64_t low, uint64_t high, uint64_t& value, std::string& why) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  auto written = [base](uint64_t number) {  // the range, in the base the value came in
    char digits[24];
    std::snprintf(digits, sizeof digits, base == 16 ? "0x%" PRIX64 : "%" PRIu64, number);
    return std::string(digits);
  };
  uint64_t parsed = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed, base);
  if (text.empty() || error == std::errc::invalid_argument || end != text.data() + text.size()) {
    why = "not a number";
    return false;
  }
  if (error == std::errc::result_out_of_range || parsed < low || parsed > high) {
    why = "out of range " + written(low) + ".." + written(high);
    return false;
  }
  value = parsed;
  return true;
}

// The same for a decimal fraction: finite and within [low, high].
bool ParseNumber(std::string_view text, double low, double high, double& value, std::string& why) {
  double parsed = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (text.empty() || error == std::errc::invalid_argument || end != text.data() + text.size()) {
    why = "not a number";
    return false;
  }
  if (error == std::errc::result_out_of_range || !(parsed >= low && parsed <= high)) {
    char range[64];
    std::snprintf(range, sizeof range, "out of range %.10g..%.10g", low, high);
    why = range;
    return false;
  }
  value = parsed;
  return true;
}

// A refused option value: the one line the tool prints before it exits with status 2.
struct Refusal {
  std::string text;
};

Refusal Bad(const std::string& option, const std::string& value, const std::string& why) {
  return {option + " \"" + value + "\": " + why};
}

template <typename T>
T Number(const std::string& option, const std::string& text, uint64_t low, uint64_t high) {
  uint64_t value = 0;
  std::string why;
  if (!ParseNumber(text, low, high, value, why)) throw Bad(option, text, why);
  return static_cast<T>(value);
}

std::vector<std::string> Fields(const std::string& text) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t colon; (colon = text.find(':', start)) != std::string::npos; start = colon + 1) {
    fields.push_back(text.substr(start, colon - start));
  }
  fields.push_back(text.substr(start));
  return fields;
}

// "host:INDEX[:VALUE]" or "module:INDEX[:VALUE]": a line byte index (or frame number)
// in one direction, with a byte value where the option takes one.
enum class Value { None, Optional, Required };

struct LineSpot {
  sim::Direction direction = sim::Direction::FromHost;
  uint64_t index = 0;
  std::optional<uint8_t> value;
};

LineSpot ParseSpot(const std::string& option, const std::string& text, uint64_t index_low, uint64_t index_high,
                   Value takes, uint8_t value_low) {
  std::vector<std::string> fields = Fields(text);
  size_t most = takes == Value::None ? 2 : 3;
  size_t least = takes == Value::Required ? 3 : 2;
  if (fields.size() < least || fields.size() > most) {
    throw Bad(option, text, takes == Value::None       ? "expected host:N or module:N"
                            : takes == Value::Required ? "expected host:N:VALUE or module:N:VALUE"
                                                       : "expected host:N[:VALUE] or module:N[:VALUE]");
  }
  LineSpot spot;
  if (fields[0] == "host") {
    spot.direction = sim::Direction::FromHost;
  } else if (fields[0] == "module") {
    spot.direction = sim::Direction::ToHost;
  } else {
    throw Bad(option, text, "the side is host or module");
  }
  std::string why;
  if (!ParseNumber(fields[1], index_low, index_high, spot.index, why)) throw Bad(option, text, "index " + why);
  if (fields.size() == 3) {
    uint64_t value = 0;
    if (!ParseNumber(fields[2], value_low, 0xFF, value, why)) throw Bad(option, text, "value " + why);
    spot.value = static_cast<uint8_t>(value);
  }
  return spot;
}

// "OFFSET[:VALUE]" for the flash faults: an offset inside the flash, a byte value.
struct FlashSpot {
  uint32_t offset = 0;
  std::optional<uint8_t> value;
};

FlashSpot ParseFlashSpot(const std::string& option, const std::string& text, uint32_t flash_size, Value takes,
                         uint8_t value_low) {
  std::vector<std::string> fields = Fields(text);
  if (fields.size() > (takes == Value::None ? 1u : 2u) || fields.size() < (takes == Value::Required ? 2u : 1u)) {
    throw Bad(option, text, takes == Value::None       ? "expected OFFSET"
                            : takes == Value::Required ? "expected OFFSET:VALUE"
                                                       : "expected OFFSET[:VALUE]");
  }
  FlashSpot spot;
  uint64_t number = 0;
  std::string why;
  if (!ParseNumber(fields[0], 0, flash_size - 1, number, why)) throw Bad(option, text, "offset " + why);
  spot.offset = static_cast<uint32_t>(number);
  if (fields.size() == 2) {
    if (!ParseNumber(fields[1], value_low, 0xFF, number, why)) throw Bad(option, text, "value " + why);
    spot.value = static_cast<uint8_t>(number);
  }
  return spot;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Simulated GPS module on a pseudo-terminal: NMEA firmware, boot ROM loader, ARMv4T core, "
               "chip registers and NOR flash. Prints \"port: <path>\" and runs until SIGINT/SIGTERM/SIGHUP; "
               "SIGUSR1 resets the module."};
  app.set_version_flag("--version", std::string("marovale-sim ") + MAROVALE_VERSION, "Print the version and exit");
  auto fail = [](const std::string& what) {
    std::fprintf(stderr, "marovale-sim: %s\n", what.c_str());
    return 2;
  };
  sim::ModuleOptions options;
  options.flash_part = "AM29LV800BB";
  // Numbers stay text until ParseNumber has seen them.
  std::string chip = "0x22", rf_clock = "26000000", rf_variant = "1", clock_code, bus_width = "16",
              chip_select = "0", nmea_speed = "57600", reset_after, erase_ms;
  std::string mode = "fast";
  std::string link_path, trace_path, flash_file;
  bool trace_reads = false;
  std::vector<std::string> corrupt, drop, insert, nak;
  // Flash faults at bus offsets: each option takes OFFSET or OFFSET:VALUE, any number of times.
  struct FlashFault {
    const char* option;
    const char* help;
    Value takes;
    uint8_t value_low;
    void (*apply)(sim::FlashBank&, uint32_t offset, uint8_t value);
    std::vector<std::string> given;
  };
  FlashFault flash_faults[] = {
      {"--flash-stuck-bits", "Flash bits stuck at 0: OFFSET:MASK", Value::Required, 1,
       [](sim::FlashBank& f, uint32_t o, uint8_t v) { f.StickBitsAtZero(o, v); }, {}},
      {"--flash-fail-program", "Programming fails at flash OFFSET", Value::None, 0,
       [](sim::FlashBank& f, uint32_t o, uint8_t) { f.FailProgramAt(o); }, {}},
      {"--flash-fail-erase", "Erasing the sector at flash OFFSET fails", Value::None, 0,
       [](sim::FlashBank& f, uint32_t o, uint8_t) { f.FailEraseAt(o); }, {}},
      {"--flash-leave-unerased", "Erase leaves the byte at OFFSET[:VALUE] unerased (value 0 by default)",
       Value::Optional, 0, [](sim::FlashBank& f, uint32_t o, uint8_t v) { f.LeaveUnerased(o, v); }, {}},
  };

  app.add_option("--chip", chip, "Chip id: 0x20, 0x22, 0x23, 0x30 or 0x35")->capture_default_str()->type_name("NUMBER");
  app.add_option("--rf-clock", rf_clock, "RF clock frequency in Hz (clock-detection tables)")->capture_default_str()->type_name("NUMBER");
  app.add_option("--rf-variant", rf_variant, "RF variant of a chip 0x30 (bit 6 of clock register A): 0 or 1")
      ->capture_default_str()->type_name("NUMBER");
  app.add_option("--clock-code", clock_code,
                 "Force clock register B to this code (selector 3), e.g. one the tables lack (0..31)")->type_name("NUMBER");
  CLI::Option* flash_option =
      app.add_option("--flash", options.flash_part, "Flash part name from the flash part table; \"none\" for no flash")
          ->capture_default_str();
  app.add_option("--bus-width", bus_width, "Flash bus width: 16 (one chip) or 32 (two chips)")->capture_default_str()->type_name("NUMBER");
  app.add_option("--chip-select", chip_select, "Chip select of the flash: 0..7")->capture_default_str()->type_name("NUMBER");
  app.add_option("--nmea-speed", nmea_speed, "Speed of the NMEA firmware in bit/s (4800..115200)")
      ->capture_default_str()->type_name("NUMBER");
  app.add_option("--access-code", options.access_code, "Three-digit loader access code the firmware expects")
      ->capture_default_str();
  app.add_option("--mode", mode,
                 "fast: no pacing, short flash times; realtime: the module's time (core cycles, line rate, "
                 "datasheet flash times)")
      ->check(CLI::IsMember({"fast", "realtime"}))
      ->capture_default_str();
  app.add_option("--link", link_path, "Also make a symlink to the pty slave at this path, which must not exist yet (removed on exit)");
  app.add_option("--trace", trace_path, "Write the trace (register writes, flash events, line bytes) to FILE");
  app.add_flag("--trace-reads", trace_reads, "Trace register reads too");
  app.add_option("--flash-file", flash_file, "Load flash contents from FILE at start if it exists (a regular file no larger than the flash), save "
                 "them there on exit");
  app.add_option("--corrupt-byte", corrupt,
                 "Corrupt a line byte: host:INDEX[:XORMASK] or module:INDEX[:XORMASK] (mask 0xFF by default)");
  app.add_option("--drop-byte", drop, "Drop a line byte: host:INDEX or module:INDEX");
  app.add_option("--insert-byte", insert, "Insert a byte before a line byte: host:INDEX:VALUE or module:INDEX:VALUE");
  app.add_option("--nak-frame", nak,
                 "Corrupt the checksum of frame N (from 1, counted from the boot ROM loader on) so the "
                 "receiver answers NAK: host:N or module:N");
  app.add_option("--reset-after-bytes", reset_after, "Reset the module once the host has sent N bytes (N >= 1)")->type_name("NUMBER");
  for (FlashFault& fault : flash_faults) app.add_option(fault.option, fault.given, fault.help);
  app.add_option("--flash-erase-ms", erase_ms, "Every erase takes this long (e.g. longer than the host waits)")->type_name("NUMBER");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) return app.exit(error);  // --help, --version
    return fail(error.what());
  }

  std::vector<sim::LineFault> line_faults;
  std::vector<std::pair<sim::Direction, uint32_t>> nak_frames;
  uint64_t reset_after_bytes = 0;
  std::optional<double> erase_time_ms;
  try {
    options.chip.chip_id = Number<uint8_t>("--chip", chip, 0, 0xFF);
    options.chip.rf_clock_hz = Number<uint32_t>("--rf-clock", rf_clock, 1, UINT32_MAX);
    options.chip.rf_variant = Number<uint8_t>("--rf-variant", rf_variant, 0, 1);
    if (app.count("--clock-code")) {
      options.chip.clock_code = Number<uint8_t>("--clock-code", clock_code, 0, 31);
    }
    options.chip.bus_width = Number<unsigned>("--bus-width", bus_width, 16, 32);
    if (options.chip.bus_width != 16 && options.chip.bus_width != 32) throw Bad("--bus-width", bus_width, "16 or 32");
    options.chip.flash_chip_select = Number<unsigned>("--chip-select", chip_select, 0, 7);
    options.nmea_speed = Number<uint32_t>("--nmea-speed", nmea_speed, 4800, 115200);
    const auto& nmea_speeds = wire::kNmeaSpeeds;
    if (std::find(std::begin(nmea_speeds), std::end(nmea_speeds), options.nmea_speed) == std::end(nmea_speeds)) {
      std::string choices;
      for (size_t i = 0; i < std::size(nmea_speeds); ++i) {
        choices += (i == 0 ? "" : i + 1 == std::size(nmea_speeds) ? " or " : ", ") + std::to_string(nmea_speeds[i]);
      }
      throw Bad("--nmea-speed", nmea_speed, choices);
    }
    if (flash_option->count() && options.flash_part.empty()) {
      throw Bad("--flash", options.flash_part, "a part name, or none for no flash");
    }
    if (app.count("--reset-after-bytes")) {
      reset_after_bytes = Number<uint64_t>("--reset-after-bytes", reset_after, 1, UINT64_MAX);
    }
    if (app.count("--flash-erase-ms")) {
      // At least a microsecond (0 would mean the timing model), at most a day.
      double ms = 0;
      std::string why;
      if (!ParseNumber(erase_ms, 0.001, 86'400'000.0, ms, why)) throw Bad("--flash-erase-ms", erase_ms, why);
      erase_time_ms = ms;
    }
    struct LineFaultOption {
      const char* option;
      sim::LineFault::Kind kind;
      Value takes;
      uint8_t value_low;
      const std::vector<std::string>& given;
    };
    const LineFaultOption line_options[] = {
        {"--corrupt-byte", sim::LineFault::Kind::Corrupt, Value::Optional, 1, corrupt},
        {"--drop-byte", sim::LineFault::Kind::Drop, Value::None, 0, drop},
        {"--insert-byte", sim::LineFault::Kind::Insert, Value::Required, 0, insert}};
    for (const LineFaultOption& fault : line_options) {
      for (const std::string& text : fault.given) {
        LineSpot spot = ParseSpot(fault.option, text, 0, UINT64_MAX, fault.takes, fault.value_low);
        line_faults.push_back({fault.kind, spot.direction, spot.index, spot.value.value_or(0)});
      }
    }
    for (const std::string& text : nak) {
      LineSpot spot = ParseSpot("--nak-frame", text, 1, UINT32_MAX, Value::None, 0);
      nak_frames.emplace_back(spot.direction, static_cast<uint32_t>(spot.index));
    }
  } catch (const Refusal& refusal) {
    return fail(refusal.text);
  }
  if (options.flash_part == "none") options.flash_part.clear();
  options.realtime = mode == "realtime";

  std::string error;
  auto module = sim::Module::Create(options, error);
  if (!module) {
    std::fprintf(stderr, "marovale-sim: %s\n", error.c_str());
    return 1;
  }

  // The tool may run for ever: its trace goes to the --trace file only.
  module->trace().KeepInMemory(0);
  for (const sim::LineFault& fault : line_faults) module->AddLineFault(fault);
  for (const auto& [direction, frame] : nak_frames) module->CorruptFrame(direction, frame);
  if (reset_after_bytes) module->ResetAfterHostBytes(reset_after_bytes);

  sim::FlashBank* flash = module->flash();
  bool any_flash_fault = erase_time_ms.has_value();
  for (const FlashFault& fault : flash_faults) any_flash_fault |= !fault.given.empty();
  if ((any_flash_fault || !flash_file.empty()) && !flash) return fail("flash options need a flash (--flash)");
  try {
    for (const FlashFault& fault : flash_faults) {
      for (const std::string& text : fault.given) {
        FlashSpot spot = ParseFlashSpot(fault.option, text, flash->WindowSize(), fault.takes, fault.value_low);
        fault.apply(*flash, spot.offset, spot.value.value_or(0));
      }
    }
  } catch (const Refusal& refusal) {
    return fail(refusal.text);
  }
  if (erase_time_ms) flash->SetEraseTime(static_cast<uint64_t>(std::llround(*erase_time_ms * 1e6)));

  // From here on the tool leaves things behind (flash file, link): the signals that end
  // it are taken by sigwait, so that it always saves and cleans up. SIGHUP (the terminal
  // closed) ends it like SIGTERM. A reader that went away (--trace /dev/stdout | head)
  // is a failed write, reported once, not a SIGPIPE that kills.
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) sigaddset(&signals, signal);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the module's thread exists
  std::signal(SIGPIPE, SIG_IGN);

  // The flash file is loaded when it exists, and must be one the tool can write: found
  // out now, not at exit after the whole run's flash contents.
  bool created_flash_file = false;
  if (!flash_file.empty()) {
    struct stat info {};
    bool exists = stat(flash_file.c_str(), &info) == 0;
    if (exists && !flash->LoadFile(flash_file, &error)) return fail(error);
    int fd = open(flash_file.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return fail("cannot write " + flash_file + ": " + std::strerror(errno));
    close(fd);
    created_flash_file = !exists;
  }
  // Refusals from here on leave no flash file behind that this run created.
  auto refuse = [&](const std::string& what) {
    if (created_flash_file) unlink(flash_file.c_str());
    return fail(what);
  };

  std::FILE* trace_file = nullptr;
  if (!trace_path.empty()) {
    trace_file = std::fopen(trace_path.c_str(), "w");
    if (!trace_file) return refuse("cannot write " + trace_path + ": " + std::strerror(errno));
    module->trace().SetLogFile(trace_file, [trace_path](const std::string& why) {
      std::fprintf(stderr, "marovale-sim: %s: %s; the module runs on untraced\n", trace_path.c_str(), why.c_str());
    });
  }
  module->trace().EnableRegisterReads(trace_reads);

  // The link is this instance's alone: an existing path (perhaps another instance's link)
  // is refused, never replaced, and at exit the link goes only if it still leads here.
  if (!link_path.empty() && symlink(module->PortPath().c_str(), link_path.c_str()) != 0) {
    if (errno == EEXIST) return refuse("--link " + link_path + " already exists (another simulator's?): not replaced");
    return refuse("cannot make the link " + link_path + ": " + std::strerror(errno));
  }
  auto remove_own_link = [&] {
    if (link_path.empty()) return;
    char target[PATH_MAX];
    ssize_t length = readlink(link_path.c_str(), target, sizeof target - 1);
    if (length >= 0 && std::string(target, static_cast<size_t>(length)) == module->PortPath()) {
      unlink(link_path.c_str());
    }
  };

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
  remove_own_link();
  module->trace().SetLogFile(nullptr);
  if (trace_file) std::fclose(trace_file);
  return status;
}
