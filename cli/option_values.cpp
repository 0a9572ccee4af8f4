#include "option_values.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cstdio>
#include <system_error>

#include "engine/rf_clock.h"
#include "engine/session.h"

namespace cli {
namespace {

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
  if (text == kAutoSpeedName) return "--speed auto does not go with this subcommand";
  if (const std::optional<uint32_t> value = ParseNumber(text, false)) {
    text = std::to_string(*value);
    return CheckBurnerSpeed(*value);
  }
  // With a sign, or with more digits than 32 bits hold, it is a number all the same.
  const size_t digits = text.starts_with('-') || text.starts_with('+') ? 1 : 0;
  const bool number = text.size() > digits && text.find_first_not_of("0123456789", digits) == std::string::npos;
  return "--speed " + text + (number ? " is not a speed of the serial port's table (see --help)" : " is not a number");
}

}  // namespace

void AddByteOption(CLI::App& command, const std::string& name, std::optional<uint32_t>& value,
                   const std::string& help) {
  command.add_option(name, value, help)->transform(CLI::Validator(ParseAddress, "BYTES"));
}

// --speed where a session opens: "auto" as kAutoSpeed, or what ParseSpeed takes.
std::string ParseSpeedOrAuto(std::string& text) {
  if (text != kAutoSpeedName) return ParseSpeed(text);
  text = std::to_string(kAutoSpeed);
  return "";
}

void AddBurnerSpeedOption(CLI::App& command, uint32_t& speed, const std::string& help, bool autoAllowed) {
  command.add_option("--speed", speed, help)
      ->transform(autoAllowed ? CLI::Validator(ParseSpeedOrAuto, "SPEED|auto") : CLI::Validator(ParseSpeed, "SPEED"))
      ->capture_default_str();
}

std::string SpeedName(uint32_t speed) {
  return speed == kAutoSpeed ? kAutoSpeedName : std::to_string(speed);
}

void AddSessionSpeedOption(CLI::App& command, uint32_t& speed) {
  AddBurnerSpeedOption(command, speed,
                       "Line speed while the burner works; marovaleflash write --help shows which chips reach it");
}

std::string CheckBurnerSpeed(uint32_t speed) {
  if (std::find(std::begin(kBurnerSpeeds), std::end(kBurnerSpeeds), speed) == std::end(kBurnerSpeeds)) {
    return "--speed " + std::to_string(speed) + " is not a speed of the serial port's table (see --help)";
  }
  if (!engine::SpeedWorksOnChip(speed, engine::kChipIdNoRfClock) && !engine::SpeedWorksOnChip(speed, 0)) {
    return "--speed " + std::to_string(speed) + " works on no chip: its UART divisor misses it by more than 3 % on " +
           "chip 0x23 and on the others (see the table in --help)";
  }
  return "";
}

std::string BurnerSpeedTable() {
  std::string table =
      "Burner speeds (--speed): the module's UART runs at " + std::to_string(engine::kProcessorClockHz) +
      " / divisor; chip 0x23 rounds its divisor\n"
      "to a multiple of 16, the other chips to a multiple of 4. A rate off by more than 3 % garbles the line.\n"
      "A speed that the module's chip misses (learned once it has left NMEA) runs at 115200 instead, with a\n"
      "warning. --speed auto opens at 115200 and tries the fastest speed that the chip makes and the port\n"
      "takes, stepping down until a line test passes both ways.\n"
      "  speed     chip 0x23                  other chips\n";
  for (uint32_t speed : kBurnerSpeeds) {
    char line[128];
    std::string cells[2];
    const uint8_t chips[] = {engine::kChipIdNoRfClock, 0};
    for (int i = 0; i < 2; ++i) {
      char cell[64];
      std::snprintf(cell, sizeof cell, "%4u  %+5.1f %%  %s", engine::SpeedDivisor(speed, chips[i]),
                    engine::SpeedErrorPercent(speed, chips[i]), engine::SpeedWorksOnChip(speed, chips[i]) ? "works" : "no");
      cells[i] = cell;
    }
    std::snprintf(line, sizeof line, "  %-8u  %-25s  %s\n", speed, cells[0].c_str(), cells[1].c_str());
    table += line;
  }
  return table;
}

}  // namespace cli
