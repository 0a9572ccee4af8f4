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

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + 1) {
    fields.push_back(text.substr(start, at - start));
  }
  fields.push_back(text.substr(start));
  return fields;
}

std::vector<std::string> Fields(const std::string& text) { return Split(text, ':'); }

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

// The tool's messages: one line each on stderr.
void Complain(const std::string& what) { std::fprintf(stderr, "marovale-sim: %s\n", what.c_str()); }

// A refusal: its line, then exit status 2.
int Fail(const std::string& what) {
  Complain(what);
  return 2;
}

// Faults at line bytes: each option takes host:INDEX or module:INDEX, with a VALUE where
// it takes one, any number of times.
struct LineFaultOption {
  const char* option;
  const char* help;
  sim::LineFault::Kind kind;
  Value takes;
  uint8_t value_low;
  std::vector<std::string> given;
};

// Flash faults at bus offsets: each option takes OFFSET or OFFSET:VALUE, any number of times.
struct FlashFault {
  const char* option;
  const char* help;
  Value takes;
  uint8_t value_low;
  void (*apply)(sim::FlashBank&, uint32_t offset, uint8_t value);
  std::vector<std::string> given;
};

// The command line as given. Numbers stay text until ParseNumber has seen them; the
// texts hold the defaults the help shows.
struct CommandLine {
  sim::ModuleOptions options;  // --flash and --access-code go straight in
  std::string chip = "0x22", rf_clock = "26000000", rf_variant = "1", clock_code, bus_width = "16",
              chip_select = "0", nmea_speed = "57600", reset_after, erase_ms;
  std::string mode = "fast";
  std::string adapter = "pty", latency_ms, random_faults;
  std::string link_path, trace_path, flash_file;
  bool trace_reads = false;
  LineFaultOption line_faults[3] = {
      {"--corrupt-byte",
       "Corrupt a line byte: host:INDEX[:XORMASK] or module:INDEX[:XORMASK] (mask 0xFF by default)",
       sim::LineFault::Kind::Corrupt, Value::Optional, 1, {}},
      {"--drop-byte", "Drop a line byte: host:INDEX or module:INDEX", sim::LineFault::Kind::Drop, Value::None, 0, {}},
      {"--insert-byte", "Insert a byte before a line byte: host:INDEX:VALUE or module:INDEX:VALUE",
       sim::LineFault::Kind::Insert, Value::Required, 0, {}},
  };
  std::vector<std::string> nak;
  FlashFault flash_faults[4] = {
      {"--flash-stuck-bits", "Flash bits stuck at 0: OFFSET:MASK", Value::Required, 1,
       [](sim::FlashBank& f, uint32_t o, uint8_t v) { f.StickBitsAtZero(o, v); }, {}},
      {"--flash-fail-program", "Programming fails at flash OFFSET", Value::None, 0,
       [](sim::FlashBank& f, uint32_t o, uint8_t) { f.FailProgramAt(o); }, {}},
      {"--flash-fail-erase", "Erasing the sector at flash OFFSET fails", Value::None, 0,
       [](sim::FlashBank& f, uint32_t o, uint8_t) { f.FailEraseAt(o); }, {}},
      {"--flash-leave-unerased", "Erase leaves the byte at OFFSET[:VALUE] unerased (value 0 by default)",
       Value::Optional, 0, [](sim::FlashBank& f, uint32_t o, uint8_t v) { f.LeaveUnerased(o, v); }, {}},
  };

  CommandLine() { options.flash_part = "AM29LV800BB"; }
};

// A number option, its text read later; the help shows its default where it has one.
void AddNumber(CLI::App& app, const char* name, std::string& text, const std::string& help) {
  CLI::Option* option = app.add_option(name, text, help)->type_name("NUMBER");
  if (!text.empty()) option->capture_default_str();
}

// The module: chip, RF clock, flash, NMEA firmware, pacing.
void DeclareModule(CLI::App& app, CommandLine& line) {
  AddNumber(app, "--chip", line.chip, "Chip id: 0x20, 0x22, 0x23, 0x30 or 0x35");
  AddNumber(app, "--rf-clock", line.rf_clock, "RF clock frequency in Hz (clock-detection tables)");
  AddNumber(app, "--rf-variant", line.rf_variant, "RF variant of a chip 0x30 (bit 6 of clock register A): 0 or 1");
  AddNumber(app, "--clock-code", line.clock_code,
            "Force clock register B to this code (selector 3), e.g. one the tables lack (0..31)");
  app.add_option("--flash", line.options.flash_part, "Flash part name from the flash part table; \"none\" for no flash")
      ->capture_default_str();
  AddNumber(app, "--bus-width", line.bus_width, "Flash bus width: 16 (one chip) or 32 (two chips)");
  AddNumber(app, "--chip-select", line.chip_select, "Chip select of the flash: 0..7");
  AddNumber(app, "--nmea-speed", line.nmea_speed, "Speed of the NMEA firmware in bit/s (4800..115200)");
  app.add_option("--access-code", line.options.access_code, "Three-digit loader access code the firmware expects")
      ->capture_default_str();
  app.add_option("--mode", line.mode,
                 "fast: no pacing, short flash times; realtime: the module's time (core cycles, line rate, "
                 "datasheet flash times)")
      ->check(CLI::IsMember({"fast", "realtime"}))
      ->capture_default_str();
}

// The USB-serial adapter between the port and the module's UART.
void DeclareAdapter(CLI::App& app, CommandLine& line) {
  std::vector<std::string> names;
  std::string help = "USB-serial adapter between the port and the module: the rates it makes, its USB packets. ";
  for (const sim::AdapterModel& model : sim::AdapterModels()) {
    names.emplace_back(model.name);
    help += names.size() == 1 ? "" : "; ";
    help += std::string(model.name) + ": " + model.product;
    if (model.largest_rate) help += ", up to " + std::to_string(model.largest_rate) + " bit/s";
  }
  app.add_option("--adapter", line.adapter, help)->check(CLI::IsMember(names))->capture_default_str();
  AddNumber(app, "--latency-ms", line.latency_ms,
            "Latency timer of an ftdi or ftdi-hs adapter in ms (1..255, 16 by default): how long a short USB packet "
            "waits for more bytes before it goes to the host");
}

// What the tool leaves behind or writes as it runs: the link, the trace, the flash file.
void DeclareOutputs(CLI::App& app, CommandLine& line) {
  app.add_option("--link", line.link_path,
                 "Also make a symlink to the pty slave at this path, which must not exist yet (removed on exit)");
  app.add_option("--trace", line.trace_path, "Write the trace (register writes, flash events, line bytes) to FILE");
  app.add_flag("--trace-reads", line.trace_reads, "Trace register reads too");
  app.add_option("--flash-file", line.flash_file,
                 "Load flash contents from FILE at start if it exists (a regular file no larger than the flash), save "
                 "them there on exit");
}

// Faults on the line, resets, faults of the flash.
void DeclareFaults(CLI::App& app, CommandLine& line) {
  for (LineFaultOption& fault : line.line_faults) app.add_option(fault.option, fault.given, fault.help);
  app.add_option("--line-faults", line.random_faults,
                 "Random faults on the line in each direction, one in N line bytes on average: "
                 "every=N[,kinds=drop+flip+noise+stall][,stall-ms=MS][,noise-bytes=N][,seed=N] "
                 "(all kinds, 50 ms stalls, bursts of 1 to 8 noise bytes and seed 1 by default)");
  app.add_option("--nak-frame", line.nak,
                 "Corrupt the checksum of frame N (from 1, counted from the boot ROM loader on) so the "
                 "receiver answers NAK: host:N or module:N");
  AddNumber(app, "--reset-after-bytes", line.reset_after, "Reset the module once the host has sent N bytes (N >= 1)");
  for (FlashFault& fault : line.flash_faults) app.add_option(fault.option, fault.given, fault.help);
  AddNumber(app, "--flash-erase-ms", line.erase_ms, "Every erase takes this long (e.g. longer than the host waits)");
}

// What the command line asks of the run, its values read and checked.
struct Settings {
  sim::ModuleOptions options;
  std::vector<sim::LineFault> line_faults;
  std::vector<std::pair<sim::Direction, uint32_t>> nak_frames;
  uint64_t reset_after_bytes = 0;
  std::optional<double> erase_time_ms;
  sim::RandomLineFaults random_faults;
};

// The chip's options, each number within what the chip can have.
void ReadChip(const CLI::App& app, const CommandLine& line, sim::ChipOptions& chip) {
  chip.chip_id = Number<uint8_t>("--chip", line.chip, 0, 0xFF);
  chip.rf_clock_hz = Number<uint32_t>("--rf-clock", line.rf_clock, 1, UINT32_MAX);
  chip.rf_variant = Number<uint8_t>("--rf-variant", line.rf_variant, 0, 1);
  if (app.count("--clock-code")) chip.clock_code = Number<uint8_t>("--clock-code", line.clock_code, 0, 31);
  chip.bus_width = Number<unsigned>("--bus-width", line.bus_width, 16, 32);
  if (chip.bus_width != 16 && chip.bus_width != 32) throw Bad("--bus-width", line.bus_width, "16 or 32");
  chip.flash_chip_select = Number<unsigned>("--chip-select", line.chip_select, 0, 7);
}

// The NMEA firmware speaks at one of the speeds of its switch sentence.
uint32_t ReadNmeaSpeed(const std::string& text) {
  const uint32_t speed = Number<uint32_t>("--nmea-speed", text, 4800, 115200);
  const auto& speeds = wire::kNmeaSpeeds;
  if (std::find(std::begin(speeds), std::end(speeds), speed) != std::end(speeds)) return speed;
  std::string choices;
  for (size_t i = 0; i < std::size(speeds); ++i) {
    choices += (i == 0 ? "" : i + 1 == std::size(speeds) ? " or " : ", ") + std::to_string(speeds[i]);
  }
  throw Bad("--nmea-speed", text, choices);
}

// At least a microsecond (0 would mean the timing model), at most a day.
double ReadEraseMs(const std::string& text) {
  double ms = 0;
  std::string why;
  if (!ParseNumber(text, 0.001, 86'400'000.0, ms, why)) throw Bad("--flash-erase-ms", text, why);
  return ms;
}

// "every=N,kinds=drop+flip,stall-ms=MS,noise-bytes=N,seed=N": every= is needed, the
// rest have defaults; each key once.
sim::RandomLineFaults ParseRandomFaults(const std::string& text) {
  const char* option = "--line-faults";
  sim::RandomLineFaults faults;
  std::vector<std::string> seen;
  for (const std::string& item : Split(text, ',')) {
    const size_t equals = item.find('=');
    const std::string key = item.substr(0, equals), value = equals == std::string::npos ? "" : item.substr(equals + 1);
    if (equals == std::string::npos) throw Bad(option, text, "expected KEY=VALUE items, got \"" + item + "\"");
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) throw Bad(option, text, key + " given twice");
    seen.push_back(key);
    std::string why;
    if (key == "every") {
      if (!ParseNumber(value, 1, UINT32_MAX, faults.every, why)) throw Bad(option, text, "every " + why);
    } else if (key == "kinds") {
      faults.kinds = 0;
      for (const std::string& kind : Split(value, '+')) {
        static constexpr std::pair<std::string_view, unsigned> kKinds[] = {{"drop", sim::RandomLineFaults::kDrop},
                                                                          {"flip", sim::RandomLineFaults::kFlip},
                                                                          {"noise", sim::RandomLineFaults::kNoise},
                                                                          {"stall", sim::RandomLineFaults::kStall}};
        const auto* found = std::find_if(std::begin(kKinds), std::end(kKinds),
                                         [&](const auto& entry) { return kind == entry.first; });
        if (found == std::end(kKinds)) throw Bad(option, text, "kind \"" + kind + "\": drop, flip, noise or stall");
        faults.kinds |= found->second;
      }
    } else if (key == "stall-ms") {
      double ms = 0;
      if (!ParseNumber(value, 0.001, 60'000.0, ms, why)) throw Bad(option, text, "stall-ms " + why);
      faults.stall_ns = static_cast<uint64_t>(std::llround(ms * 1e6));
    } else if (key == "noise-bytes") {
      uint64_t bytes = 0;
      if (!ParseNumber(value, 1, 64, bytes, why)) throw Bad(option, text, "noise-bytes " + why);
      faults.noise_bytes = static_cast<unsigned>(bytes);
    } else if (key == "seed") {
      if (!ParseNumber(value, 0, UINT64_MAX, faults.seed, why)) throw Bad(option, text, "seed " + why);
    } else {
      throw Bad(option, text, "unknown key \"" + key + "\": every, kinds, stall-ms, noise-bytes or seed");
    }
  }
  if (!faults.every) throw Bad(option, text, "every=N is needed");
  return faults;
}

// The faults at line bytes, and the frames whose checksum the line corrupts.
void ReadLineFaults(const CommandLine& line, Settings& settings) {
  for (const LineFaultOption& fault : line.line_faults) {
    for (const std::string& text : fault.given) {
      LineSpot spot = ParseSpot(fault.option, text, 0, UINT64_MAX, fault.takes, fault.value_low);
      settings.line_faults.push_back({fault.kind, spot.direction, spot.index, spot.value.value_or(0)});
    }
  }
  for (const std::string& text : line.nak) {
    LineSpot spot = ParseSpot("--nak-frame", text, 1, UINT32_MAX, Value::None, 0);
    settings.nak_frames.emplace_back(spot.direction, static_cast<uint32_t>(spot.index));
  }
}

// The module options and faults the command line asks for; throws the Refusal of the
// first value the tool cannot take.
Settings Read(const CLI::App& app, const CommandLine& line) {
  Settings settings;
  settings.options = line.options;
  ReadChip(app, line, settings.options.chip);
  settings.options.nmea_speed = ReadNmeaSpeed(line.nmea_speed);
  if (app.count("--flash") && line.options.flash_part.empty()) {
    throw Bad("--flash", line.options.flash_part, "a part name, or none for no flash");
  }
  if (app.count("--reset-after-bytes")) {
    settings.reset_after_bytes = Number<uint64_t>("--reset-after-bytes", line.reset_after, 1, UINT64_MAX);
  }
  if (app.count("--flash-erase-ms")) settings.erase_time_ms = ReadEraseMs(line.erase_ms);
  ReadLineFaults(line, settings);
  if (app.count("--line-faults")) settings.random_faults = ParseRandomFaults(line.random_faults);
  settings.options.adapter = line.adapter;
  if (app.count("--latency-ms")) {
    settings.options.latency_ms = Number<uint32_t>("--latency-ms", line.latency_ms, 1, 255);
    if (!sim::FindAdapterModel(line.adapter)->latency_settable) {
      throw Bad("--latency-ms", line.latency_ms, "only an ftdi or ftdi-hs adapter has a settable latency timer");
    }
  }
  if (settings.options.flash_part == "none") settings.options.flash_part.clear();
  settings.options.realtime = line.mode == "realtime";
  return settings;
}

// Hands the module the command line's faults; 0, or the exit status of a refusal.
int ApplyFaults(sim::Module& module, const CommandLine& line, const Settings& settings) {
  for (const sim::LineFault& fault : settings.line_faults) module.AddLineFault(fault);
  for (const auto& [direction, frame] : settings.nak_frames) module.CorruptFrame(direction, frame);
  if (settings.random_faults.every) module.SetRandomLineFaults(settings.random_faults);
  if (settings.reset_after_bytes) module.ResetAfterHostBytes(settings.reset_after_bytes);

  sim::FlashBank* flash = module.flash();
  bool any_flash_fault = settings.erase_time_ms.has_value();
  for (const FlashFault& fault : line.flash_faults) any_flash_fault |= !fault.given.empty();
  if ((any_flash_fault || !line.flash_file.empty()) && !flash) return Fail("flash options need a flash (--flash)");
  try {
    for (const FlashFault& fault : line.flash_faults) {
      for (const std::string& text : fault.given) {
        FlashSpot spot = ParseFlashSpot(fault.option, text, flash->WindowSize(), fault.takes, fault.value_low);
        fault.apply(*flash, spot.offset, spot.value.value_or(0));
      }
    }
  } catch (const Refusal& refusal) {
    return Fail(refusal.text);
  }
  if (settings.erase_time_ms) flash->SetEraseTime(static_cast<uint64_t>(std::llround(*settings.erase_time_ms * 1e6)));
  return 0;
}

// From here on the tool leaves things behind (flash file, link): the signals that end
// it are taken by sigwait, so that it always saves and cleans up. SIGHUP (the terminal
// closed) ends it like SIGTERM. A reader that went away (--trace /dev/stdout | head)
// is a failed write, reported once, not a SIGPIPE that kills.
sigset_t TakeEndingSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) sigaddset(&signals, signal);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the module's thread exists
  std::signal(SIGPIPE, SIG_IGN);
  return signals;
}

// What the run leaves behind: the flash file, the trace file, the link to the port.
class Outputs {
 public:
  Outputs(const CommandLine& line, sim::Module& module) : line_(line), module_(module) {}

  // 0, or the exit status of a refusal; refusals leave no flash file behind that this
  // run created.
  int Open() {
    if (int status = OpenFlashFile()) return status;
    if (int status = OpenTrace()) return status;
    return MakeLink();
  }

  // Saves the flash, removes the link and closes the trace: the tool's exit status.
  int Close() {
    int status = 0;
    std::string error;
    if (!line_.flash_file.empty() && !module_.flash()->SaveFile(line_.flash_file, &error)) {
      Complain(error);
      status = 1;
    }
    RemoveOwnLink();
    module_.trace().SetLogFile(nullptr);
    if (trace_file_) std::fclose(trace_file_);
    return status;
  }

 private:
  // The flash file is loaded when it exists, and must be one the tool can write: found
  // out now, not at exit after the whole run's flash contents.
  int OpenFlashFile() {
    const std::string& path = line_.flash_file;
    if (path.empty()) return 0;
    struct stat info {};
    bool exists = stat(path.c_str(), &info) == 0;
    std::string error;
    if (exists && !module_.flash()->LoadFile(path, &error)) return Fail(error);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return Fail("cannot write " + path + ": " + std::strerror(errno));
    close(fd);
    created_flash_file_ = !exists;
    return 0;
  }

  int OpenTrace() {
    const std::string& path = line_.trace_path;
    if (!path.empty()) {
      trace_file_ = std::fopen(path.c_str(), "w");
      if (!trace_file_) return Refuse("cannot write " + path + ": " + std::strerror(errno));
      module_.trace().SetLogFile(trace_file_, [path](const std::string& why) {
        Complain(path + ": " + why + "; the module runs on untraced");
      });
    }
    module_.trace().EnableRegisterReads(line_.trace_reads);
    return 0;
  }

  // The link is this instance's alone: an existing path (perhaps another instance's link)
  // is refused, never replaced, and at exit the link goes only if it still leads here.
  int MakeLink() {
    const std::string& path = line_.link_path;
    if (path.empty() || symlink(module_.PortPath().c_str(), path.c_str()) == 0) return 0;
    if (errno == EEXIST) return Refuse("--link " + path + " already exists (another simulator's?): not replaced");
    return Refuse("cannot make the link " + path + ": " + std::strerror(errno));
  }

  void RemoveOwnLink() {
    const std::string& path = line_.link_path;
    if (path.empty()) return;
    char target[PATH_MAX];
    ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
    if (length >= 0 && std::string(target, static_cast<size_t>(length)) == module_.PortPath()) unlink(path.c_str());
  }

  int Refuse(const std::string& what) {
    if (created_flash_file_) unlink(line_.flash_file.c_str());
    return Fail(what);
  }

  const CommandLine& line_;
  sim::Module& module_;
  bool created_flash_file_ = false;
  std::FILE* trace_file_ = nullptr;
};

// Runs the module until a signal ends the tool; SIGUSR1 resets it meanwhile.
void Serve(sim::Module& module, uint32_t latency_ms, const sigset_t& signals) {
  std::printf("port: %s\n", module.PortPath().c_str());
  const sim::AdapterModel& adapter = module.adapter();
  if (adapter.packet_payload) {
    std::printf("adapter: %s %s %04x:%04x %s, latency %u ms\n", adapter.name, adapter.product, adapter.vendor_id,
                adapter.product_id, adapter.driver, latency_ms ? latency_ms : adapter.latency_ms);
  }
  std::fflush(stdout);
  module.Start();
  for (;;) {
    int signal = 0;
    sigwait(&signals, &signal);
    if (signal != SIGUSR1) break;
    module.ResetNow();
  }
  module.Stop();
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Simulated GPS module on a pseudo-terminal: NMEA firmware, boot ROM loader, ARMv4T core, "
               "chip registers and NOR flash. Prints \"port: <path>\" and runs until SIGINT/SIGTERM/SIGHUP; "
               "SIGUSR1 resets the module."};
  app.set_version_flag("--version", std::string("marovale-sim ") + MAROVALE_VERSION, "Print the version and exit");
  CommandLine line;
  DeclareModule(app, line);
  DeclareAdapter(app, line);
  DeclareOutputs(app, line);
  DeclareFaults(app, line);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) return app.exit(error);  // --help, --version
    return Fail(error.what());
  }
  Settings settings;
  try {
    settings = Read(app, line);
  } catch (const Refusal& refusal) {
    return Fail(refusal.text);
  }

  std::string error;
  auto module = sim::Module::Create(settings.options, error);
  if (!module) {
    Complain(error);
    return 1;
  }
  // The tool may run for ever: its trace goes to the --trace file only.
  module->trace().KeepInMemory(0);
  if (int status = ApplyFaults(*module, line, settings)) return status;

  const sigset_t signals = TakeEndingSignals();
  Outputs outputs(line, *module);
  if (int status = outputs.Open()) return status;
  Serve(*module, settings.options.latency_ms, signals);
  return outputs.Close();
}
