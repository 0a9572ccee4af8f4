// The one way the burner touches the flash: bus reads and writes of 8, 16 and 32 bits,
// and the command cycle, which repeats a chip's command value for each chip on the bus
// (one 16-bit chip, or two side by side on a 32-bit bus, chip 0 on the low half).
#pragma once

#include <stdint.h>

inline uint8_t FlashRead8(uint32_t address) {
  return *reinterpret_cast<volatile uint8_t*>(address);
}

inline uint16_t FlashRead16(uint32_t address) {
  return *reinterpret_cast<volatile uint16_t*>(address);
}

inline uint32_t FlashRead32(uint32_t address) {
  return *reinterpret_cast<volatile uint32_t*>(address);
}

inline void FlashWrite16(uint32_t address, uint16_t value) {
  *reinterpret_cast<volatile uint16_t*>(address) = value;
}

inline void FlashWrite32(uint32_t address, uint32_t value) {
  *reinterpret_cast<volatile uint32_t*>(address) = value;
}

// The two bus shapes. A Word is what one bus cycle carries; PerChip puts a value for
// each chip into it.
struct Bus16 {
  using Word = uint16_t;
  static constexpr uint32_t kBytes = 2;
  static Word Read(uint32_t address) { return FlashRead16(address); }
  static void Write(uint32_t address, Word value) { FlashWrite16(address, value); }
  static constexpr Word PerChip(uint16_t chip0, uint16_t) { return chip0; }
  static constexpr uint16_t Chip0(Word word) { return word; }
  static constexpr uint16_t Chip1(Word word) { return word; }
};

struct Bus32 {
  using Word = uint32_t;
  static constexpr uint32_t kBytes = 4;
  static Word Read(uint32_t address) { return FlashRead32(address); }
  static void Write(uint32_t address, Word value) { FlashWrite32(address, value); }
  static constexpr Word PerChip(uint16_t chip0, uint16_t chip1) {
    return static_cast<Word>(chip0 | static_cast<uint32_t>(chip1) << 16);
  }
  static constexpr uint16_t Chip0(Word word) { return static_cast<uint16_t>(word); }
  static constexpr uint16_t Chip1(Word word) { return static_cast<uint16_t>(word >> 16); }
};

// The same bits in every chip's half: status masks and commands.
template <typename Bus>
constexpr typename Bus::Word EveryChip(uint16_t value) {
  return Bus::PerChip(value, value);
}

// Every flash command cycle goes through here: chip 0's value and chip 1's, or one
// value for all chips.
template <typename Bus>
inline void FlashCommand(uint32_t address, uint16_t chip0, uint16_t chip1) {
  Bus::Write(address, Bus::PerChip(chip0, chip1));
}

template <typename Bus>
inline void FlashCommand(uint32_t address, uint16_t value) {
  FlashCommand<Bus>(address, value, value);
}

// The word of the bus at `source` (little-endian, as the bus lays out bytes).
template <typename Bus>
inline typename Bus::Word LoadWord(const uint8_t* source) {
  typename Bus::Word word = 0;
  for (uint32_t i = 0; i < Bus::kBytes; ++i) {
    word = static_cast<typename Bus::Word>(word | static_cast<typename Bus::Word>(source[i]) << (8 * i));
  }
  return word;
}
