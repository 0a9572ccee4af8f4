// The burner's flash commands on the simulated module, with the real burner image and
// simulated flash chips: wire layouts, the open's checks, sector map, blank check and
// erase, lock bits, programming, the CRC, refused requests, and what the trace shows
// about every flash access.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "burner_symbols.h"
#include "device/burner/flash/flash_status.h"
#include "device_session.h"
#include "common/field_codec.h"
#include "common/protocol.h"
#include "flash_bank.h"

namespace device_test {
namespace {

using sim::TraceEvent;
using sim::TraceKind;

// Request and response payloads, field by field.
struct Fields {
  Bytes bytes;
  Fields& U8(uint32_t value) {
    bytes.push_back(static_cast<uint8_t>(value));
    return *this;
  }
  Fields& U16(uint32_t value) { return U8(value >> 8).U8(value); }
  Fields& U32(uint32_t value) { return U16(value >> 16).U16(value); }
  Fields& Text(const std::string& text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
    return U8(0);
  }
  Fields& Raw(const Bytes& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return *this;
  }
  operator Bytes() const { return bytes; }
};

Fields Op(uint8_t opcode, std::initializer_list<uint32_t> u32_fields = {}) {
  Fields fields;
  fields.U8(opcode);
  for (uint32_t value : u32_fields) fields.U32(value);
  return fields;
}

// The response to `request_opcode`: its opcode, the status and u32 outputs.
Fields Answer(uint8_t request_opcode, uint32_t status, std::initializer_list<uint32_t> outputs = {}) {
  Fields fields = Op(wire::ResponseOpcode(request_opcode), {status});
  for (uint32_t value : outputs) fields.U32(value);
  return fields;
}

[[maybe_unused]] Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

[[maybe_unused]] Bytes Pattern(size_t length, uint8_t seed = 1) {
  Bytes bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return bytes;
}

std::vector<TraceEvent> OfKind(const std::vector<TraceEvent>& events, TraceKind kind) {
  std::vector<TraceEvent> found;
  for (const TraceEvent& event : events) {
    if (event.kind == kind) found.push_back(event);
  }
  return found;
}

// Names of the flash command cycles, in order.
[[maybe_unused]] std::vector<std::string> CommandNames(const std::vector<TraceEvent>& events) {
  std::vector<std::string> names;
  for (const TraceEvent& event : OfKind(events, TraceKind::FlashCommand)) names.push_back(event.text);
  return names;
}

[[maybe_unused]] size_t Count(const std::vector<std::string>& names, const std::string& name) {
  return static_cast<size_t>(std::count(names.begin(), names.end(), name));
}

// A host-supplied description (request 32 after its four u32 fields).
struct Description {
  std::string part = "MYPART";
  std::string maker = "MYMAKER";
  uint16_t device_id = 0x22BA;
  uint16_t maker_id = 0x0001;
  uint32_t flash_size = 0x80000;
  std::vector<std::pair<uint32_t, uint32_t>> regions = {{1, 0x4000}, {2, 0x2000}, {1, 0x8000}, {7, 0x10000}};
  uint8_t command_set = 0x41;
  uint16_t options = 0x0001;

  Bytes Encode() const {
    Fields fields;
    fields.Text(part).Text(maker).U16(device_id).U16(maker_id).U32(flash_size).U8(regions.size());
    for (const auto& [count, size] : regions) fields.U32(count).U32(size);
    return fields.U8(command_set).U16(options);
  }
};

Bytes OpenWith(const Description& description, uint32_t chip_select = 0, uint32_t offset = 0) {
  return Op(wire::kOpOpenFlashWithDescriptor, {chip_select, offset, 0, 0}).Raw(description.Encode());
}

class BurnerFlashTest : public DeviceTest {
 protected:
  void Start(const std::string& part, unsigned bus_width = 16, uint8_t chip_id = 0x22) {
    ASSERT_NO_FATAL_FAILURE(StartBurner(WithFlash(part, bus_width, chip_id)));
  }

  // The response payload (opcode onwards) to a request; empty when none came.
  Bytes Call(const Bytes& payload, std::chrono::milliseconds timeout = 10s) {
    const Bytes frame = Request(payload, 0x06, timeout);
    if (frame.size() < 3) return {};
    EXPECT_EQ(FrameChecksum(frame.data(), static_cast<uint32_t>(frame.size())), 0) << "response checksum";
    EXPECT_EQ(frame.size(), (size_t{frame[0]} << 8 | frame[1]) + 3u) << "response length";
    return Bytes(frame.begin() + 2, frame.end() - 1);
  }

  // The status of a response that carries `outputs` bytes after it.
  uint32_t StatusOf(const Bytes& request, size_t outputs = 0, std::chrono::milliseconds timeout = 10s) {
    const Bytes response = Call(request, timeout);
    EXPECT_EQ(response.size(), 5 + outputs) << "layout of the response to opcode " << int(request.at(0));
    if (response.size() < 5) return ~0u;
    EXPECT_EQ(response[0], wire::ResponseOpcode(request[0]));
    const uint8_t* cursor = response.data() + 1;
    return GetU32(cursor);
  }

  uint32_t Open(uint32_t chip_select = 0, uint32_t offset = 0, uint32_t option_a = 0, uint32_t option_b = 0) {
    const Bytes response = Call(Op(wire::kOpOpenFlash, {chip_select, offset, option_a, option_b}));
    if (response.size() < 5) {
      ADD_FAILURE() << "no open response";
      return ~0u;
    }
    const uint8_t* cursor = response.data() + 1;
    return GetU32(cursor);
  }

  uint32_t Erase(uint32_t offset, uint32_t size) { return StatusOf(Op(wire::kOpEraseSector, {offset, size})); }
  uint32_t Write(uint32_t offset, const Bytes& data) {
    return StatusOf(Op(wire::kOpWriteFlash, {offset, static_cast<uint32_t>(data.size())}).Raw(data));
  }
  uint32_t SetWriteUnit(uint32_t size) { return StatusOf(Op(wire::kOpSetWriteBufferSize, {size})); }
  uint32_t BlankCheck(uint32_t offset, uint32_t length) {
    return StatusOf(Op(wire::kOpBlankCheck, {offset, length}));
  }

  sim::FlashBank& Flash() { return *module_->flash(); }
  Bytes Contents(uint32_t offset, uint32_t length) { return Flash().Contents(offset, length); }
  void Fill(uint32_t offset, uint32_t length, uint8_t value) { Flash().SetContents(offset, Bytes(length, value)); }
  // Runs fn with the flash while the module's program stands still.
  void WithFlashChips(const std::function<void(sim::FlashBank&)>& fn) {
    module_->Call([&] { fn(Flash()); });
  }
  std::vector<TraceEvent> TakeTrace() { return module_->trace().Take(); }
};

// ---------------------------------------------------------------------------------------
// Wire layouts of the handlers.

TEST_F(BurnerFlashTest, OpenAnswersWithTheFoundDescriptor) {
  ASSERT_NO_FATAL_FAILURE(Start("AM29LV400BB"));
  const Bytes expected = Answer(wire::kOpOpenFlash, kStatusOk, {1, 1})
                             .Text("AM29LV400BB").Text("AMD").U16(0x22BA).U16(0x0001).U32(0x80000).U8(4)
                             .U32(1).U32(0x4000).U32(2).U32(0x2000).U32(1).U32(0x8000).U32(7).U32(0x10000)
                             .U8(0x41).U16(0x0001);
  EXPECT_EQ(Call(Op(wire::kOpOpenFlash, {0, 0, 0, 0})), expected);
}

TEST_F(BurnerFlashTest, OpenOnA32BitBusCountsTwoChipsAndDoublesTheMap) {
  ASSERT_NO_FATAL_FAILURE(Start("AM29LV800BB", 32));
  const Bytes response = Call(Op(wire::kOpOpenFlash, {0, 0, 0, 0}));
  ASSERT_GE(response.size(), 13u);
  EXPECT_EQ(Bytes(response.begin(), response.begin() + 13), Bytes(Answer(wire::kOpOpenFlash, kStatusOk, {2, 1})));
  EXPECT_EQ(Call(Op(wire::kOpFlashSize)), Bytes(Answer(wire::kOpFlashSize, kStatusOk, {0x200000})));
  EXPECT_EQ(Call(Op(wire::kOpSectorCount)), Bytes(Answer(wire::kOpSectorCount, kStatusOk, {19})));
}

// A flash that the table does not hold: two empty names, the codes it reported, and
// the rest of the (still empty) record.
TEST_F(BurnerFlashTest, FailedOpenSendsEmptyNamesAndTheReportedIds) {
  ASSERT_NO_FATAL_FAILURE(Start("AM29LV400BB"));
  Flash().ReportIds(0, 0x0001, 0x1234);
  const Bytes expected = Answer(wire::kOpOpenFlash, kStatusUnknownFlash, {0, 0})
                             .U8(0).U8(0).U16(0x1234).U16(0x0001).U32(0).U8(0).U8(0).U16(0);
  EXPECT_EQ(Call(Op(wire::kOpOpenFlash, {0, 0, 0, 0})), expected);
}

// Each opcode's response has one layout, whatever the status: here that of a closed
// flash.
struct LayoutCase {
  const char* name;
  Bytes request;
  Bytes response;
};

class BurnerClosedFlashTest : public BurnerFlashTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(BurnerClosedFlashTest, AnswersFlashNotOpened) {
  ASSERT_NO_FATAL_FAILURE(Start("AM29LV400BB"));
  EXPECT_EQ(Call(GetParam().request), GetParam().response);
  EXPECT_EQ(OfKind(TakeTrace(), TraceKind::FlashCommand).size(), 0u) << "the flash is not touched";
}

INSTANTIATE_TEST_SUITE_P(
    Opcodes, BurnerClosedFlashTest,
    ::testing::Values(
        LayoutCase{"write", Op(wire::kOpWriteFlash, {0, 2}).U16(0x1234), Answer(wire::kOpWriteFlash, 6)},
        LayoutCase{"read", Op(wire::kOpReadFlash, {0, 3}), Answer(wire::kOpReadFlash, 6).U8(0).U8(0).U8(0)},
        LayoutCase{"read_nothing", Op(wire::kOpReadFlash, {0, 0}), Answer(wire::kOpReadFlash, 6)},
        LayoutCase{"erase", Op(wire::kOpEraseSector, {0, 0x4000}), Answer(wire::kOpEraseSector, 6)},
        LayoutCase{"close", Op(wire::kOpCloseFlash), Answer(wire::kOpCloseFlash, 0)},
        LayoutCase{"flash_size", Op(wire::kOpFlashSize), Answer(wire::kOpFlashSize, 6, {0})},
        LayoutCase{"sector_count", Op(wire::kOpSectorCount), Answer(wire::kOpSectorCount, 6, {0})},
        LayoutCase{"sector_info", Op(wire::kOpSectorInfo, {0}), Answer(wire::kOpSectorInfo, 6, {0, 0})},
        LayoutCase{"check_writable", Op(wire::kOpCheckWritable, {0, 1}).U8(0xFF),
                   Answer(wire::kOpCheckWritable, 6)},
        LayoutCase{"blank_check", Op(wire::kOpBlankCheck, {0, 16}), Answer(wire::kOpBlankCheck, 6)},
        LayoutCase{"write_unit", Op(wire::kOpSetWriteBufferSize, {32}), Answer(wire::kOpSetWriteBufferSize, 6)},
        LayoutCase{"crc", Op(wire::kOpCrc, {0, 9}).U16(0xFFFF), Answer(wire::kOpCrc, 6).U16(0)}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// The open's checks, in their order: each case breaks the checks from its status on, so
// only the first of them may answer.
struct OpenCase {
  const char* name;
  std::function<void(sim::Module&)> setup;  // before the open
  std::vector<uint32_t> fields;                 // chip select, base offset, option A, option B
  uint32_t status;
};

class BurnerOpenTest : public BurnerFlashTest, public ::testing::WithParamInterface<OpenCase> {};

// Chip 0x22 reads its id from 0x80010020; bits 6..5 of 0x80090000 give chip select 0's
// bus width.
void UnsupportedChip(sim::Module& module) { module.SetChipRegister(0x80010020, 0x21); }
void EightBitBus(sim::Module& module) { module.SetChipRegister(0x80090000, 0x0020); }
void UnknownFlash(sim::Module& module) { module.flash()->ReportIds(0, 0x0001, 0x1234); }
void Nothing(sim::Module&) {}

TEST_P(BurnerOpenTest, AnswersTheFirstFailingCheck) {
  ASSERT_NO_FATAL_FAILURE(Start("AM29LV400BB"));
  GetParam().setup(*module_);
  const std::vector<uint32_t>& f = GetParam().fields;
  EXPECT_EQ(Open(f[0], f[1], f[2], f[3]), GetParam().status);
  // A failed open leaves the flash closed; a good one opens it.
  const uint32_t expected_size_status = GetParam().status == kStatusOk ? kStatusOk : kStatusNotOpen;
  EXPECT_EQ(StatusOf(Op(wire::kOpFlashSize), 4), expected_size_status);
}

INSTANTIATE_TEST_SUITE_P(
    Checks, BurnerOpenTest,
    ::testing::Values(
        OpenCase{"chip_before_chip_select", UnsupportedChip, {8, 0x10000, 4, 0}, kStatusUnsupportedChip},
        OpenCase{"chip_select_before_options", Nothing, {8, 0x10000, 4, 0}, kStatusBadChipSelect},
        OpenCase{"option_a_above_bit_1", EightBitBus, {0, 0x10000, 4, 0}, kStatusBadOptions},
        OpenCase{"option_b_above_bit_1", EightBitBus, {0, 0x10000, 0, 8}, kStatusBadOptions},
        OpenCase{"options_both_minus_one", EightBitBus, {0, 0x10000, 0xFF, 0xFF}, kStatusBadOptions},
        OpenCase{"options_sharing_a_bit", EightBitBus, {0, 0x10000, 1, 3}, kStatusBadOptions},
        OpenCase{"option_a_minus_two", EightBitBus, {0, 0x10000, 0xFE, 0}, kStatusBadOptions},
        OpenCase{"bus_width_before_offset", EightBitBus, {0, 0x10000, 0, 0}, kStatusBadBusWidth},
        OpenCase{"offset_before_identification", UnknownFlash, {0, 0x10000, 0, 0}, kStatusInvalidOffset},
        OpenCase{"offset_past_the_window", Nothing, {0, 0x01000000, 0, 0}, kStatusInvalidOffset},
        OpenCase{"unknown_flash", UnknownFlash, {0, 0, 0, 0}, kStatusUnknownFlash},
        // Only the low byte of an option counts: 0xFF is -1 (both), 0x100 is 0.
        OpenCase{"option_a_ff_is_both", Nothing, {0, 0, 0xFF, 0}, kStatusOk},
        OpenCase{"option_a_ff_is_both_so_b_clashes", Nothing, {0, 0, 0xFF, 1}, kStatusBadOptions},
        OpenCase{"option_a_100_is_none", Nothing, {0, 0, 0x100, 3}, kStatusOk},
        OpenCase{"option_b_1ff_is_both", Nothing, {0, 0, 0, 0x1FF}, kStatusOk},
        OpenCase{"options_fiq_and_irq_apart", Nothing, {0, 0, 1, 2}, kStatusOk},
        OpenCase{"option_a_both", Nothing, {0, 0, 3, 0}, kStatusOk},
        OpenCase{"offset_of_128k", Nothing, {0, 0x20000, 0, 0}, kStatusOk}),
    [](const auto& info) { return std::string(info.param.name); });

// The identification probe finds no flash: unlike chips on a 32-bit bus, or codes of
// all zeros or all ones.
struct NotFoundCase {
  const char* name;
  unsigned bus_width;
  unsigned chip;
  uint16_t maker_id;
  uint16_t device_id;
};

class BurnerFlashNotFoundTest : public BurnerFlashTest, public ::testing::WithParamInterface<NotFoundCase> {};

TEST_P(BurnerFlashNotFoundTest, AnswersFlashNotFound) {
  ASSERT_NO_FATAL_FAILURE(Start("AM29LV800BB", GetParam().bus_width));
  Flash().ReportIds(GetParam().chip, GetParam().maker_id, GetParam().device_id);
  EXPECT_EQ(Open(), kStatusFlashNotFound);
}

INSTANTIATE_TEST_SUITE_P(
    Probes, BurnerFlashNotFoundTest,
    ::testing::Values(NotFoundCase{"upper_chip_other_device", 32, 1, 0x0001, 0x22DA},
                      NotFoundCase{"upper_chip_other_maker", 32, 1, 0x0004, 0x225B},
                      NotFoundCase{"all_ones", 16, 0, 0xFFFF, 0xFFFF},
                      NotFoundCase{"all_zeros", 16, 0, 0x0000, 0x0000},
                      NotFoundCase{"all_ones_on_both_chips_of_32", 32, 0, 0xFFFF, 0xFFFF}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BurnerFlashTest, SecondOpenIsRefusedAndTheFirstStays) {
  ASSERT_NO_FATAL_FAILURE(Start("AM29LV400BB"));
  ASSERT_EQ(Open(), kStatusOk);
  EXPECT_EQ(Open(0, 0x20000), kStatusAlreadyOpen);
  EXPECT_EQ(StatusOf(OpenWith(Description{}), 8), kStatusAlreadyOpen);
  // Still the whole flash from offset 0.
  EXPECT_EQ(Call(Op(wire::kOpFlashSize)), Bytes(Answer(wire::kOpFlashSize, kStatusOk, {0x80000})));
  EXPECT_EQ(Write(0, {0x12, 0x34}), kStatusOk);
  EXPECT_EQ(Contents(0, 2), (Bytes{0x12, 0x34}));
  EXPECT_EQ(StatusOf(Op(wire::kOpCloseFlash)), kStatusOk);
  EXPECT_EQ(Open(0, 0x20000), kStatusOk);
}

TEST_F(BurnerFlashTest, BaseOffsetMovesEveryFlashOffset) {
  ASSERT_NO_FATAL_FAILURE(Start("AM29LV400BB"));
  ASSERT_EQ(Open(0, 0x20000), kStatusOk);
  EXPECT_EQ(Write(0x10, {0xAB, 0xCD}), kStatusOk);
  EXPECT_EQ(Contents(0x20010, 2), (Bytes{0xAB, 0xCD}));
  EXPECT_EQ(Contents(0x10, 2), (Bytes{0xFF, 0xFF}));
}

// A part without the erase-suspend bit gives second result 0 and drops option B.
TEST_F(BurnerFlashTest, PartWithoutEraseSuspendReportsItInTheSecondResult) {
  ASSERT_NO_FATAL_FAILURE(Start("MX29LV400B"));
  const Bytes response = Call(Op(wire::kOpOpenFlash, {0, 0, 0, 2}));
  ASSERT_GE(response.size(), 13u);
  EXPECT_EQ(Bytes(response.begin(), response.begin() + 13), Bytes(Answer(wire::kOpOpenFlash, kStatusOk, {1, 0})));
}

// ---------------------------------------------------------------------------------------
// Open with a description from the host (32).

struct DescriptionCase {
  const char* name;
  std::function<void(Description&)> change;
  uint32_t status;
};

class BurnerDescriptionTest : public BurnerFlashTest, public ::testing::WithParamInterface<DescriptionCase> {};

TEST_P(BurnerDescriptionTest, ChecksTheDescription) {
  ASSERT_NO_FATAL_FAILURE(Start("AM29LV400BB"));
  Description description;
  GetParam().change(description);
  EXPECT_EQ(StatusOf(OpenWith(description), 8), GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(
    Descriptions, BurnerDescriptionTest,
    ::testing::Values(
        DescriptionCase{"sound", [](Description&) {}, kStatusOk},
        DescriptionCase{"regions_short_of_the_size", [](Description& d) { d.flash_size = 0x100000; },
                        kStatusBadDescriptor},
        DescriptionCase{"one_region_of_all", [](Description& d) { d.regions = {{8, 0x10000}}; }, kStatusOk},
        DescriptionCase{"region_table_for_another_size",
                        [](Description& d) {
                          d.regions = {{1, 0x80000}};
                          d.flash_size = 0x100000;
                        },
                        kStatusBadDescriptor},
        DescriptionCase{"command_set_42", [](Description& d) { d.command_set = 0x42; }, kStatusBadDescriptor},
        DescriptionCase{"other_device_id", [](Description& d) { d.device_id = 0x22B9; },
                        kStatusDescriptorNotFound},
        DescriptionCase{"other_maker_id", [](Description& d) { d.maker_id = 0x0004; },
                        kStatusDescriptorNotFound},
        // No region entries follow a count of 0; the request ends with set and options.
        DescriptionCase{"no_regions_for_a_size", [](Description& d) { d.regions.clear(); }, kStatusBadDescriptor},
        DescriptionCase{"no_regions_and_no_size",
                        [](Description& d) {
                          d.regions.clear();
                          d.flash_size = 0;
                        },
                        kStatusOk},
        // Sizes whose product wraps around to the flash size are not a layout.
        DescriptionCase{"wrapping_region",
                        [](Description& d) {
                          d.regions = {{0x10000, 0x10000}, {8, 0x10000}};
                        },
                        kStatusBadDescriptor},
        DescriptionCase{"sectors_of_32_bytes", [](Description& d) { d.regions = {{0x4000, 0x20}}; }, kStatusOk},
        DescriptionCase{"sectors_of_16_bytes", [](Description& d) { d.regions = {{0x8000, 0x10}}; },
                        kStatusBadDescriptor},
        DescriptionCase{"empty_sectors", [](Description& d) { d.regions = {{8, 0x10000}, {5, 0}}; },
                        kStatusBadDescriptor},
        DescriptionCase{"amd_with_lock_bits", [](Description& d) { d.options = 0x0003; }, kStatusBadDescriptor},
        DescriptionCase{"longest_names",
                        [](Description& d) {
                          d.part = std::string(63, 'P');
                          d.maker = std::string(63, 'M');
                        },
                        kStatusOk}),
    [](const auto& info) { return std::string(info.param.name); });

// The host's description is the flash from then on: its sector map, its size.
TEST_F(BurnerFlashTest, DescriptionGivesTheSectorMap) {
  ASSERT_NO_FATAL_FAILURE(Start("AM29LV400BB", 32));
  Description description;
  description.regions = {{4, 0x20000}};
  const Bytes response = Call(OpenWith(description));
  EXPECT_EQ(response, Bytes(Answer(wire::kOpOpenFlashWithDescriptor, kStatusOk, {2, 1})));
  EXPECT_EQ(Call(Op(wire::kOpSectorCount)), Bytes(Answer(wire::kOpSectorCount, kStatusOk, {4})));
  EXPECT_EQ(Call(Op(wire::kOpSectorInfo, {3})), Bytes(Answer(wire::kOpSectorInfo, kStatusOk, {0xC0000, 0x40000})));
  // A later description, refused because the flash is open, changes nothing.
  description.regions = {{8, 0x10000}};
  EXPECT_EQ(StatusOf(OpenWith(description), 8), kStatusAlreadyOpen);
  EXPECT_EQ(Call(Op(wire::kOpSectorInfo, {3})), Bytes(Answer(wire::kOpSectorInfo, kStatusOk, {0xC0000, 0x40000})));
}

// ---------------------------------------------------------------------------------------
// Sector map.

struct SectorCase {
  unsigned bus_width;
  uint32_t index;
  uint32_t status;
  uint32_t offset;
  uint32_t size;
};

class BurnerSectorInfoTest : public BurnerFlashTest, public ::testing::WithParamInterface<SectorCase> {};

TEST_P(BurnerSectorInfoTest, WalksTheRegions) {
  const SectorCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Start("AM29LV400BB", c.bus_width));
  ASSERT_EQ(Open(), kStatusOk);
  EXPECT_EQ(Call(Op(wire::kOpSectorInfo, {c.index})), Bytes(Answer(wire::kOpSectorInfo, c.status, {c.offset, c.size})));
}

INSTANTIATE_TEST_SUITE_P(Am29lv400bb, BurnerSectorInfoTest,
                         ::testing::Values(SectorCase{16, 0, kStatusOk, 0x0, 0x4000},
                                           SectorCase{16, 2, kStatusOk, 0x6000, 0x2000},
                                           SectorCase{16, 3, kStatusOk, 0x8000, 0x8000},
                                           SectorCase{16, 10, kStatusOk, 0x70000, 0x10000},
                                           SectorCase{16, 11, kStatusBadSectorNumber, 0, 0},
                                           SectorCase{16, 0xFFFFFFFF, kStatusBadSectorNumber, 0, 0},
                                           SectorCase{32, 3, kStatusOk, 0x10000, 0x10000},
                                           SectorCase{32, 10, kStatusOk, 0xE0000, 0x20000},
                                           SectorCase{32, 11, kStatusBadSectorNumber, 0, 0}));

}  // namespace
}  // namespace device_test
