/*
 * Describes supported NOR flash chips in constant rows and finds a row either by the two ids a
 * probe has read or by exact part name. A row joins its ids and name to the chip size, command set
 * and option bits, and points to a sector layout that other rows may share. Opening the flash by
 * the table's route hands the probed ids to FindFlashPart and keeps the returned pointer as the
 * current description, from which it takes sector count, size, options and routines. Nothing is
 * written at run time, so the lookups need no setup and can be called in any order.
 */
#include "flash_parts.h"

namespace {

// Makers: every row of a maker carries the same name and id.
constexpr const char kAmd[] = "AMD";
constexpr const char kAmic[] = "AMIC";
constexpr const char kAtmel[] = "ATMEL";
constexpr const char kEon[] = "EON";
constexpr const char kFujitsu[] = "FUJITSU";
constexpr const char kIntel[] = "INTEL";
constexpr const char kMacronix[] = "MACRONIX";
constexpr const char kSanyo[] = "SANYO";
constexpr const char kSharp[] = "SHARP";
constexpr const char kSst[] = "SST";
constexpr const char kSt[] = "ST";
constexpr const char kToshiba[] = "TOSHIBA";

// Compared over all 16 bits with the maker code from the probe, so the zero upper byte is part of
// the match. The names must be the maker's text constant plus Id, because FLASH_PART builds them
// by pasting.
constexpr uint16_t kAmdId = 0x0001;
constexpr uint16_t kAmicId = 0x0037;
constexpr uint16_t kAtmelId = 0x001F;
constexpr uint16_t kEonId = 0x007F;
constexpr uint16_t kFujitsuId = 0x0004;
constexpr uint16_t kIntelId = 0x0089;
constexpr uint16_t kMacronixId = 0x00C2;
constexpr uint16_t kSanyoId = 0x0062;
constexpr uint16_t kSharpId = 0x00B0;
constexpr uint16_t kSstId = 0x00BF;
constexpr uint16_t kStId = 0x0020;
constexpr uint16_t kToshibaId = 0x0098;

// Sector layouts of one chip, lowest address first. B = boot sectors at the bottom,
// T = at the top, U = uniform; the number after B/T counts the distinct small regions.
constexpr FlashRegion kB4_512K[] = {{1, 0x4000}, {2, 0x2000}, {1, 0x8000}, {7, 0x10000}};
// Order sets the addresses: seven 0x10000 sectors end at 0x70000, then the small ones start at
// 0x70000, 0x78000, 0x7A000 and 0x7C000, and the last ends at 0x80000, the chip size.
constexpr FlashRegion kT4_512K[] = {{7, 0x10000}, {1, 0x8000}, {2, 0x2000}, {1, 0x4000}};
// Equal sizes that are not neighbours need entries of their own. The small sectors take 0x4000 +
// 0x8000 + 4 * 0x2000 + 0x8000 + 0x4000 = 0x20000 bytes, which leaves six sectors of 0x10000 in a
// chip of 0x80000.
constexpr FlashRegion kB6_512K[] = {{1, 0x4000}, {1, 0x8000}, {4, 0x2000},
                                    {1, 0x8000}, {1, 0x4000}, {6, 0x10000}};
constexpr FlashRegion kT6_512K[] = {{6, 0x10000}, {1, 0x4000}, {1, 0x8000},
                                    {4, 0x2000},  {1, 0x8000}, {1, 0x4000}};
constexpr FlashRegion kU2K_512K[] = {{256, 0x800}};
constexpr FlashRegion kU4K_512K[] = {{128, 0x1000}};
// Eight sectors of 0x2000 fill the space of one 0x10000 sector, so 15 large ones remain and the
// chip has 23 sectors in all.
constexpr FlashRegion kB2_1M[] = {{8, 0x2000}, {15, 0x10000}};
constexpr FlashRegion kT2_1M[] = {{15, 0x10000}, {8, 0x2000}};
constexpr FlashRegion kB4_1M[] = {{1, 0x4000}, {2, 0x2000}, {1, 0x8000}, {15, 0x10000}};
constexpr FlashRegion kT4_1M[] = {{15, 0x10000}, {1, 0x8000}, {2, 0x2000}, {1, 0x4000}};
constexpr FlashRegion kB6_1M[] = {{1, 0x4000}, {1, 0x8000}, {4, 0x2000},
                                  {1, 0x8000}, {1, 0x4000}, {14, 0x10000}};
// The large sectors end at 14 * 0x10000 = 0xE0000, where the first small sector begins.
constexpr FlashRegion kT6_1M[] = {{14, 0x10000}, {1, 0x4000}, {1, 0x8000},
                                  {4, 0x2000},   {1, 0x8000}, {1, 0x4000}};
constexpr FlashRegion kU4K_1M[] = {{256, 0x1000}};
constexpr FlashRegion kB2_2M[] = {{8, 0x2000}, {31, 0x10000}};
constexpr FlashRegion kT2_2M[] = {{31, 0x10000}, {8, 0x2000}};
constexpr FlashRegion kB4_2M[] = {{1, 0x4000}, {2, 0x2000}, {1, 0x8000}, {31, 0x10000}};
constexpr FlashRegion kT4_2M[] = {{31, 0x10000}, {1, 0x8000}, {2, 0x2000}, {1, 0x4000}};
// One region is enough for a uniform chip: 512 * 0x1000 = 0x200000. The count no longer fits in
// eight bits.
constexpr FlashRegion kU4K_2M[] = {{512, 0x1000}};

// The command set and the bus width together select the routines in FindCommandSetRoutines. A
// value that no routine set carries makes the open end with kStatusRoutinesNotPlaced.
constexpr uint8_t kA = kCommandSetAmd;
constexpr uint8_t kI = kCommandSetIntel;

}  // namespace

// One row: part, maker name and id, device id, flash size, layout, command set, options.
#define FLASH_PART(part, maker, device_id, size, layout, set, options)                      \
  {part, maker, device_id, maker##Id, size, layout, sizeof(layout) / sizeof(layout[0]), set, \
   options}

// AcceptDescriptor checks only descriptions from the host, so a row must keep the same rules by
// itself: its regions add up to the flash size, sector sizes are nonzero multiples of 32, and
// block locking goes only with the Intel command set. Size and layout are those of one chip; the
// open multiplies the size by the chip count. A row whose options lack erase suspend makes the
// open clear the interrupt service mask. Each pair of device and maker id, and each part name,
// must stay unique, or the later row can never be found.
extern const FlashDescriptor kFlashParts[] = {
    FLASH_PART("AM29LV400BB", kAmd, 0x22BA, 0x80000, kB4_512K, kA, 0x0001),
    FLASH_PART("A29L400UV", kAmic, 0xB3B5, 0x80000, kB4_512K, kA, 0x0001),
    FLASH_PART("EN29LV400B", kEon, 0x22BA, 0x80000, kB4_512K, kA, 0x0001),
    FLASH_PART("M29W400BB", kSt, 0x00EF, 0x80000, kB4_512K, kA, 0x0001),
    FLASH_PART("TC58FVB400", kToshiba, 0x004C, 0x80000, kB4_512K, kA, 0x0001),
    FLASH_PART("MBM29LV400B", kFujitsu, 0x22BA, 0x80000, kB4_512K, kA, 0x0001),
    FLASH_PART("AM29LV400BT", kAmd, 0x22B9, 0x80000, kT4_512K, kA, 0x0001),
    FLASH_PART("A29L400TV", kAmic, 0xB334, 0x80000, kT4_512K, kA, 0x0001),
    FLASH_PART("EN29LV400T", kEon, 0x22B9, 0x80000, kT4_512K, kA, 0x0001),
    FLASH_PART("M29W400BT", kSt, 0x00EE, 0x80000, kT4_512K, kA, 0x0001),
    // A top-boot part (device id 0x22B9), so the top-boot layout like its siblings.
    FLASH_PART("MBM29LV400TC", kFujitsu, 0x22B9, 0x80000, kT4_512K, kA, 0x0001),
    FLASH_PART("MX29LV400B", kMacronix, 0x22BA, 0x80000, kB4_512K, kA, 0x0000),
    FLASH_PART("MX29LV400T", kMacronix, 0x22B9, 0x80000, kT4_512K, kA, 0x0000),
    FLASH_PART("AM29DL400BB", kAmd, 0x220F, 0x80000, kB6_512K, kA, 0x0001),
    FLASH_PART("AM29DL400BT", kAmd, 0x220C, 0x80000, kT6_512K, kA, 0x0001),
    FLASH_PART("LE28FV4101T", kSanyo, 0x0002, 0x80000, kU2K_512K, kA, 0x0004),
    FLASH_PART("SST39VF400A", kSst, 0x2780, 0x80000, kU4K_512K, kA, 0x0004),

    FLASH_PART("28F800B3B", kIntel, 0x8893, 0x100000, kB2_1M, kI, 0x0001),
    FLASH_PART("28F800B3T", kIntel, 0x8892, 0x100000, kT2_1M, kI, 0x0001),
    FLASH_PART("28F800C3B", kIntel, 0x88C1, 0x100000, kB2_1M, kI, 0x0003),
    FLASH_PART("LH28F800BVE", kSharp, 0x004B, 0x100000, kB2_1M, kI, 0x0003),
    FLASH_PART("28F800C3T", kIntel, 0x88C0, 0x100000, kT2_1M, kI, 0x0003),
    FLASH_PART("LH28F800BJHE", kSharp, 0x00ED, 0x100000, kB2_1M, kI, 0x0009),
    FLASH_PART("LH28F800BJE", kSharp, 0x00EC, 0x100000, kT2_1M, kI, 0x000B),
    FLASH_PART("AT49BV802A", kAtmel, 0x00C1, 0x100000, kB2_1M, kA, 0x0001),
    FLASH_PART("AT49BV802AT", kAtmel, 0x00C3, 0x100000, kT2_1M, kA, 0x0001),
    FLASH_PART("AM29LV800BB", kAmd, 0x225B, 0x100000, kB4_1M, kA, 0x0001),
    FLASH_PART("A29L800UV", kAmic, 0xB39B, 0x100000, kB4_1M, kA, 0x0001),
    FLASH_PART("EN29LV800AB", kEon, 0x225B, 0x100000, kB4_1M, kA, 0x0001),
    FLASH_PART("M29W800AB", kSt, 0x005B, 0x100000, kB4_1M, kA, 0x0001),
    FLASH_PART("M29W800DB", kSt, 0x225B, 0x100000, kB4_1M, kA, 0x0001),
    FLASH_PART("MX29LV800BB", kMacronix, 0x225B, 0x100000, kB4_1M, kA, 0x0001),
    FLASH_PART("MBM29LV800B", kFujitsu, 0x225B, 0x100000, kB4_1M, kA, 0x0001),
    FLASH_PART("AM29LV800BT", kAmd, 0x22DA, 0x100000, kT4_1M, kA, 0x0001),
    FLASH_PART("A29L800TV", kAmic, 0xB31A, 0x100000, kT4_1M, kA, 0x0001),
    FLASH_PART("EN29LV800AT", kEon, 0x22DA, 0x100000, kT4_1M, kA, 0x0001),
    FLASH_PART("M29W800AT", kSt, 0x00D7, 0x100000, kT4_1M, kA, 0x0001),
    FLASH_PART("M29W800DT", kSt, 0x22D7, 0x100000, kT4_1M, kA, 0x0001),
    FLASH_PART("MX29LV800BT", kMacronix, 0x22DA, 0x100000, kT4_1M, kA, 0x0001),
    FLASH_PART("AM29DL800BB", kAmd, 0x22CB, 0x100000, kB6_1M, kA, 0x0001),
    FLASH_PART("AM29DL800BT", kAmd, 0x224A, 0x100000, kT6_1M, kA, 0x0001),
    FLASH_PART("SST39VF800", kSst, 0x2781, 0x100000, kU4K_1M, kA, 0x0004),

    FLASH_PART("28F160B3B", kIntel, 0x8891, 0x200000, kB2_2M, kI, 0x0001),
    FLASH_PART("28F160B3T", kIntel, 0x8890, 0x200000, kT2_2M, kI, 0x0001),
    FLASH_PART("28F160C3B", kIntel, 0x88C3, 0x200000, kB2_2M, kI, 0x0003),
    FLASH_PART("28F160C3T", kIntel, 0x88C2, 0x200000, kT2_2M, kI, 0x0003),
    FLASH_PART("LH28F160BJHE", kSharp, 0x00E9, 0x200000, kB2_2M, kI, 0x000B),
    FLASH_PART("AM29DL161DB", kAmd, 0x2239, 0x200000, kB2_2M, kA, 0x0001),
    FLASH_PART("AM29DL162DB", kAmd, 0x222E, 0x200000, kB2_2M, kA, 0x0001),
    FLASH_PART("AM29DL163DB", kAmd, 0x222B, 0x200000, kB2_2M, kA, 0x0001),
    FLASH_PART("AM29DL164DB", kAmd, 0x2235, 0x200000, kB2_2M, kA, 0x0001),
    FLASH_PART("AM29DL161DT", kAmd, 0x2236, 0x200000, kT2_2M, kA, 0x0001),
    FLASH_PART("AM29DL162DT", kAmd, 0x222D, 0x200000, kT2_2M, kA, 0x0001),
    FLASH_PART("AM29DL163DT", kAmd, 0x2228, 0x200000, kT2_2M, kA, 0x0001),
    FLASH_PART("AM29DL164DT", kAmd, 0x2233, 0x200000, kT2_2M, kA, 0x0001),
    FLASH_PART("29LV160BE", kFujitsu, 0x2249, 0x200000, kB4_2M, kA, 0x0001),
    FLASH_PART("AM29LV160DB", kAmd, 0x2249, 0x200000, kB4_2M, kA, 0x0001),
    FLASH_PART("A29L160UV", kAmic, 0xB329, 0x200000, kB4_2M, kA, 0x0001),
    FLASH_PART("M29W160EB", kSt, 0x2249, 0x200000, kB4_2M, kA, 0x0001),
    FLASH_PART("MX29LV160BB", kMacronix, 0x2249, 0x200000, kB4_2M, kA, 0x0001),
    FLASH_PART("TC58FVB160AFT", kToshiba, 0x0043, 0x200000, kB4_2M, kA, 0x0001),
    FLASH_PART("29LV160TE", kFujitsu, 0x22C4, 0x200000, kT4_2M, kA, 0x0001),
    FLASH_PART("AM29LV160DT", kAmd, 0x22C4, 0x200000, kT4_2M, kA, 0x0001),
    FLASH_PART("A29L160TV", kAmic, 0xB3A8, 0x200000, kT4_2M, kA, 0x0001),
    FLASH_PART("M29W160ET", kSt, 0x22C4, 0x200000, kT4_2M, kA, 0x0001),
    FLASH_PART("MX29LV160BT", kMacronix, 0x22C4, 0x200000, kT4_2M, kA, 0x0001),
    FLASH_PART("TC58FVT160AFT", kToshiba, 0x00C2, 0x200000, kT4_2M, kA, 0x0001),
    FLASH_PART("SST39VF160", kSst, 0x2782, 0x200000, kU4K_2M, kA, 0x0004),
    FLASH_PART("SST39VF1601", kSst, 0x234B, 0x200000, kU4K_2M, kA, 0x0004),
    FLASH_PART("SST39VF1602", kSst, 0x234A, 0x200000, kU4K_2M, kA, 0x0004),
};

#undef FLASH_PART

// Taken from the array, so it follows added or removed rows. It has to stand after the
// initializer, since the header declares the array without a size.
extern const uint32_t kFlashPartCount = sizeof(kFlashParts) / sizeof(kFlashParts[0]);

// Both ids are needed because makers share device codes: 0x22BA with maker 0x0004 passes over the
// AMD and EON rows and returns MBM29LV400B. The pointer leads into the constant table and stays
// valid for the whole run. On null, the open reports the probed ids to its caller with
// kStatusUnknownFlashType.
const FlashDescriptor* FindFlashPart(uint16_t device_id, uint16_t maker_id) {
  for (uint32_t i = 0; i < kFlashPartCount; ++i) {
    if (kFlashParts[i].device_id == device_id && kFlashParts[i].maker_id == maker_id) {
      return &kFlashParts[i];
    }
  }
  return nullptr;
}

namespace {

// Both texts must be non-null and end in a zero byte. The loop stops at the first difference or at
// the end of a, and the last comparison then tells equal texts from a mere prefix: SST39VF160
// against SST39VF1601 stops at the zero byte and '1', so the result is false. Neither text is read
// past its end.
bool SameText(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

}  // namespace

const FlashDescriptor* FindFlashPartByName(const char* part_name) {
  // SameText reads through both pointers at once, so null must be turned away before the loop.
  if (part_name == nullptr) {
    return nullptr;
  }
  for (uint32_t i = 0; i < kFlashPartCount; ++i) {
    // Case and length count: a shortened name finds nothing, even if just one row begins with it.
    if (SameText(kFlashParts[i].part_name, part_name)) {
      return &kFlashParts[i];
    }
  }
  return nullptr;
}
