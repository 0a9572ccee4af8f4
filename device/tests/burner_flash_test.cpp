// The burner's flash commands on the simulated module, with the real burner image and
// simulated flash chips: wire layouts, the open's checks, sector map, blank check and
// erase, lock bits, programming, the CRC, refused requests, and what the trace shows
// about every flash access.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "burner_symbols.h"
#include "device_session.h"
#include "common/field_codec.h"
#include "common/protocol.h"
#include "common/wire_status.h"
#include "flash_bank.h"

#include <unicorn/unicorn.h>

namespace device_test {
namespace {

using sim::TraceEvent;
using sim::TraceKind;
using enum wire::Status;

// Request and response payloads, field by field.
struct Fields {
  // The payload built so far. The appenders add to its end and return the object, so a chain of
  // calls reads in wire order.
  Bytes bytes;
  // Keeps the low 8 bits of value and drops the rest; U16 relies on that and need not mask.
  Fields& U8(uint32_t value) {
    bytes.push_back(static_cast<uint8_t>(value));
    return *this;
  }
  // High byte first: U16(0x22BA) calls U8(0x22), then U8(0x22BA), which keeps BA.
  Fields& U16(uint32_t value) { return U8(value >> 8).U8(value); }
  // Big-endian like U16: U32(0x80000) appends 00 08 from the upper half and 00 00 from the lower.
  Fields& U32(uint32_t value) { return U16(value >> 16).U16(value); }
  // A name on the wire ends with a NUL, so an empty string still takes one byte, the same as
  // U8(0).
  Fields& Text(const std::string& text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
    return U8(0);
  }
  // Appends the bytes as they are, with neither a length nor a terminator. Where the request has a
  // length field, the caller must write it beforehand, which also lets a test write one that does
  // not agree with the data.
  Fields& Raw(const Bytes& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return *this;
  }
  // Lets a chain be passed straight to Call or stored as Bytes. Comparisons still wrap the chain
  // in Bytes(...), because the comparison operator of std::vector is a template and does not apply
  // this conversion.
  operator Bytes() const { return bytes; }
};

// The common shape of a request: the opcode, then big-endian u32 fields. The shorter fields and
// data that some requests carry are chained on by the caller.
Fields Op(uint8_t opcode, std::initializer_list<uint32_t> u32_fields = {}) {
  Fields fields;
  fields.U8(opcode);
  for (uint32_t value : u32_fields) fields.U32(value);
  return fields;
}

// The response to `request_opcode`: its opcode, the status and u32 outputs.
Fields Answer(uint8_t request_opcode, uint32_t status, std::initializer_list<uint32_t> outputs = {}) {
  // The opcode byte and the u32 status take 5 bytes, and the outputs follow.
  // Answer(kOpSectorCount, kStatusOk, {19}) is therefore 9 bytes long.
  Fields fields = Op(wire::ResponseOpcode(request_opcode), {status});
  for (uint32_t value : outputs) fields.U32(value);
  return fields;
}

// The bare characters without a NUL, unlike Fields::Text; for flash data and for names that must
// arrive unterminated.
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Byte i is seed + 7 * i, modulo 256. As 7 is odd, 256 bytes in a row all differ, so data that
// lands shifted or swapped shows in a comparison. Pattern(4) is 01 08 0F 16.
Bytes Pattern(size_t length, uint8_t seed = 1) {
  Bytes bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return bytes;
}

// Keeps the events of one kind in their order in the trace, which the tests on first, last and
// successive events depend on.
std::vector<TraceEvent> OfKind(const std::vector<TraceEvent>& events, TraceKind kind) {
  std::vector<TraceEvent> found;
  for (const TraceEvent& event : events) {
    if (event.kind == kind) found.push_back(event);
  }
  return found;
}

// Names of the flash command cycles, in order.
std::vector<std::string> CommandNames(const std::vector<TraceEvent>& events) {
  // Takes the text that the simulated flash gave each command cycle, such as "lock setup" or
  // "erase confirm"; the tests look for these exact words.
  std::vector<std::string> names;
  for (const TraceEvent& event : OfKind(events, TraceKind::FlashCommand)) names.push_back(event.text);
  return names;
}

// Counts exact matches, so "suspend" does not count an "erase suspend".
size_t Count(const std::vector<std::string>& names, const std::string& name) {
  return static_cast<size_t>(std::count(names.begin(), names.end(), name));
}

// A host-supplied description (request 32 after its four u32 fields).
struct Description {
  // The defaults describe the AM29LV400BB that the description tests attach, under other names:
  // its ids, size and sector map are those that the plain open reports. A test changes one thing
  // and knows what the answer is about.
  std::string part = "MYPART";
  std::string maker = "MYMAKER";
  uint16_t device_id = 0x22BA;
  uint16_t maker_id = 0x0001;
  // The size of one chip. On a 32-bit bus two chips lie side by side and the flash is twice as
  // large.
  uint32_t flash_size = 0x80000;
  // Pairs of sector count and sector size, from offset 0 up. They must add up to flash_size:
  // 0x4000 + 2 * 0x2000 + 0x8000 + 7 * 0x10000 is 0x80000.
  std::vector<std::pair<uint32_t, uint32_t>> regions = {{1, 0x4000}, {2, 0x2000}, {1, 0x8000}, {7, 0x10000}};
  uint8_t command_set = 0x41;
  uint16_t options = 0x0001;

  // Wire order: both names with their NUL, the device id before the maker id, the size, a one-byte
  // region count, the pairs, the command set and the options. With the defaults this makes 59
  // bytes. The count is taken from the vector, so it agrees with the pairs that follow.
  Bytes Encode() const {
    Fields fields;
    fields.Text(part).Text(maker).U16(device_id).U16(maker_id).U32(flash_size).U8(regions.size());
    for (const auto& [count, size] : regions) fields.U32(count).U32(size);
    return fields.U8(command_set).U16(options);
  }
};

// The four u32 fields are those of the plain open: chip select, base offset, option A and option
// B. Both options stay 0 here, so the description is what the answer depends on.
Bytes OpenWith(const Description& description, uint32_t chip_select = 0, uint32_t offset = 0) {
  return Op(wire::kOpOpenFlashWithDescriptor, {chip_select, offset, 0, 0}).Raw(description.Encode());
}

// The fixture behind the flash tests. A test attaches a part with Start, opens the flash, sets
// contents or faults directly on the simulated chips, sends a request through Call or one of its
// wrappers, and then looks at the response, the chip contents and the trace. Subclasses add the
// parameters of their cases.
class BurnerFlashTest : public DeviceTest {
 protected:
  // A fatal failure in here returns from Start alone, so the tests wrap the call in
  // ASSERT_NO_FATAL_FAILURE once more to stop as well.
  void Start(const std::string& part, unsigned bus_width = 16, uint8_t chip_id = 0x22) {
    ASSERT_NO_FATAL_FAILURE(StartBurner(WithFlash(part, bus_width, chip_id)));
  }

  // The response payload (opcode onwards) to a request; empty when none came.
  Bytes Call(const Bytes& payload, std::chrono::milliseconds timeout = 10s) {
    const Bytes frame = Request(payload, 0x06, timeout);
    // A frame has two length bytes in front and a checksum byte at the end. Anything shorter than
    // these three cannot be taken apart, and the caller gets an empty payload.
    if (frame.size() < 3) return {};
    // The sum runs over the whole frame including its checksum byte, and comes to 0 when the frame
    // arrived whole.
    EXPECT_EQ(FrameChecksum(frame.data(), static_cast<uint32_t>(frame.size())), 0) << "response checksum";
    // The length field counts the payload alone. A response with just opcode and status has a
    // length of 5 and a frame of 8 bytes.
    EXPECT_EQ(frame.size(), (size_t{frame[0]} << 8 | frame[1]) + 3u) << "response length";
    return Bytes(frame.begin() + 2, frame.end() - 1);
  }

  // The status of a response that carries `outputs` bytes after it.
  uint32_t StatusOf(const Bytes& request, size_t outputs = 0, std::chrono::milliseconds timeout = 10s) {
    const Bytes response = Call(request, timeout);
    // The exact size is checked and not just a minimum, because a response keeps its layout when
    // it reports a failure. A caller must therefore pass the size of the outputs even where it
    // expects an error.
    EXPECT_EQ(response.size(), 5 + outputs) << "layout of the response to opcode " << int(request.at(0));
    // Stands for "no status came"; no test here expects this value, so the comparison in the
    // caller fails too.
    if (response.size() < 5) return ~0u;
    EXPECT_EQ(response[0], wire::ResponseOpcode(request[0]));
    const uint8_t* cursor = response.data() + 1;
    return GetU32(cursor);
  }

  // Takes the status alone and asks for 5 bytes or more, because the descriptor after it varies in
  // length with the part. The exact layout has its own tests.
  uint32_t Open(uint32_t chip_select = 0, uint32_t offset = 0, uint32_t option_a = 0, uint32_t option_b = 0) {
    const Bytes response = Call(Op(wire::kOpOpenFlash, {chip_select, offset, option_a, option_b}));
    if (response.size() < 5) {
      ADD_FAILURE() << "no open response";
      return ~0u;
    }
    const uint8_t* cursor = response.data() + 1;
    return GetU32(cursor);
  }

  // Offset and size must together name one sector as the bus sees it. On a 32-bit bus that is
  // twice the size of the chip's own sector.
  uint32_t Erase(uint32_t offset, uint32_t size) { return StatusOf(Op(wire::kOpEraseSector, {offset, size})); }
  // The length field is taken from the data, so the two agree. Requests where they do not are put
  // together by hand in kRefusalCases.
  uint32_t Write(uint32_t offset, const Bytes& data) {
    return StatusOf(Op(wire::kOpWriteFlash, {offset, static_cast<uint32_t>(data.size())}).Raw(data));
  }
  // The size is in bytes and covers the whole bus width, so tests that want 16 bus words ask for
  // 32 bytes on 16 bits and 64 on 32.
  uint32_t SetWriteUnit(uint32_t size) { return StatusOf(Op(wire::kOpSetWriteBufferSize, {size})); }
  uint32_t BlankCheck(uint32_t offset, uint32_t length) {
    return StatusOf(Op(wire::kOpBlankCheck, {offset, length}));
  }

  // Reaches the simulated chips directly, past the burner and its commands. Tests use it between
  // requests, when no flash operation is awaited.
  sim::FlashBank& Flash() { return *module_->flash(); }
  Bytes Contents(uint32_t offset, uint32_t length) { return Flash().Contents(offset, length); }
  // Puts the bytes into the array directly. It can thus turn 0 bits back to 1, which programming
  // cannot, and it leaves no command cycles in the trace.
  void Fill(uint32_t offset, uint32_t length, uint8_t value) { Flash().SetContents(offset, Bytes(length, value)); }
  // Runs fn with the flash while the module's program stands still.
  void WithFlashChips(const std::function<void(sim::FlashBank&)>& fn) {
    module_->Call([&] { fn(Flash()); });
  }
  // Taking the events also removes them. Tests call this once and drop the result to forget the
  // open and the setup, then again to get what the operation under test left.
  std::vector<TraceEvent> TakeTrace() { return module_->trace().Take(); }
};

// ---------------------------------------------------------------------------------------
// Wire layouts of the handlers.

TEST_F(BurnerFlashTest, OpenAnswersWithTheFoundDescriptor) {
  ASSERT_NO_FATAL_FAILURE(Start("AM29LV400BB"));
  // The two outputs are the number of chips side by side and whether the part can suspend an
  // erase. The descriptor follows in the order that Description::Encode uses, here with four
  // regions that add up to 0x80000.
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
  // 13 bytes are the opcode, the status and the two outputs; the descriptor after them is left out
  // of this comparison.
  EXPECT_EQ(Bytes(response.begin(), response.begin() + 13), Bytes(Answer(wire::kOpOpenFlash, kStatusOk, {2, 1})));
  // Two chips of 0x100000 bytes make 0x200000.
  EXPECT_EQ(Call(Op(wire::kOpFlashSize)), Bytes(Answer(wire::kOpFlashSize, kStatusOk, {0x200000})));
  // The number of sectors stays that of one chip. A sector on the 32-bit bus is a pair, one in
  // each chip, so the sizes double and the count does not.
  EXPECT_EQ(Call(Op(wire::kOpSectorCount)), Bytes(Answer(wire::kOpSectorCount, kStatusOk, {19})));
}

// A flash that the table does not hold: two empty names, the codes it reported, and
// the rest of the (still empty) record.
TEST_F(BurnerFlashTest, FailedOpenSendsEmptyNamesAndTheReportedIds) {
  ASSERT_NO_FATAL_FAILURE(Start("AM29LV400BB"));
  // The arguments are chip, maker and device. The response below carries the device code first.
  Flash().ReportIds(0, 0x0001, 0x1234);
  // Both outputs are 0. The size, region count, command set and options of the record are 0 as
  // well, and a count of 0 means that no region pairs follow.
  const Bytes expected = Answer(wire::kOpOpenFlash, kStatusUnknownFlashType, {0, 0})
                             .U8(0).U8(0).U16(0x1234).U16(0x0001).U32(0).U8(0).U8(0).U16(0);
  EXPECT_EQ(Call(Op(wire::kOpOpenFlash, {0, 0, 0, 0})), expected);
}

// Each opcode's response has one layout, whatever the status: here that of a closed
// flash.
struct LayoutCase {
  // Also the trace label, so a failure names the case in the loop.
  const char* name;
  Bytes request;
  Bytes response;
};

// The outputs are present but zero. A read of 3 bytes answers with 3 zero bytes after the status
// and a read of none with the status alone, so a host can work out the response length from its
// request. Closing is the exception among the statuses: with nothing open it still answers 0.
const std::vector<LayoutCase> kClosedFlashCases = {
    LayoutCase{"write", Op(wire::kOpWriteFlash, {0, 2}).U16(0x1234), Answer(wire::kOpWriteFlash, 6)},
    LayoutCase{"read", Op(wire::kOpReadFlash, {0, 3}), Answer(wire::kOpReadFlash, 6).U8(0).U8(0).U8(0)},
    LayoutCase{"read_nothing", Op(wire::kOpReadFlash, {0, 0}), Answer(wire::kOpReadFlash, 6)},
    LayoutCase{"erase", Op(wire::kOpEraseSector, {0, 0x4000}), Answer(wire::kOpEraseSector, 6)},
    LayoutCase{"close", Op(wire::kOpCloseFlash), Answer(wire::kOpCloseFlash, 0)},
    LayoutCase{"flash_size", Op(wire::kOpFlashSize), Answer(wire::kOpFlashSize, 6, {0})},
    LayoutCase{"sector_count", Op(wire::kOpSectorCount), Answer(wire::kOpSectorCount, 6, {0})},
    LayoutCase{"sector_info", Op(wire::kOpSectorInfo, {0}), Answer(wire::kOpSectorInfo, 6, {0, 0})},
    LayoutCase{"check_writable", Op(wire::kOpCheckWritable, {0, 1}).U8(0xFF), Answer(wire::kOpCheckWritable, 6)},
    LayoutCase{"blank_check", Op(wire::kOpBlankCheck, {0, 16}), Answer(wire::kOpBlankCheck, 6)},
    LayoutCase{"write_unit", Op(wire::kOpSetWriteBufferSize, {32}), Answer(wire::kOpSetWriteBufferSize, 6)},
    LayoutCase{"crc", Op(wire::kOpCrc, {0, 9}).U16(0xFFFF), Answer(wire::kOpCrc, 6).U16(0)},
};

TEST_F(BurnerFlashTest, EveryOpcodeAnswersFlashNotOpenedInItsLayout) {
  // No open comes after this, so each request below meets a closed flash.
  ASSERT_NO_FATAL_FAILURE(Start("AM29LV400BB"));
  for (const LayoutCase& c : kClosedFlashCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Call(c.request), c.response);
  }
  // A closed flash must be refused before a command cycle goes out, since neither bus width nor
  // command set is known yet.
  EXPECT_EQ(OfKind(TakeTrace(), TraceKind::FlashCommand).size(), 0u) << "the flash is not touched";
}

// ---------------------------------------------------------------------------------------
// The open's checks, in their order: each case breaks the checks from its status on, so
// only the first of them may answer.
struct OpenCase {
  const char* name;
  std::function<void(sim::Module&)> setup;  // before the open
  // In the order of the parameters of Open.
  std::vector<uint32_t> fields;             // chip select, base offset, option A, option B
  uint32_t status;
};

// Chip 0x22 reads its id from 0x80010020; bits 6..5 of 0x80090000 give chip select 0's
// bus width.
void EightBitBus(sim::Module& module) { module.SetChipRegister(0x80090000, 0x0020); }
// The codes are plausible ones, neither all zeros nor all ones, but no table entry has them. The
// probe therefore finds a flash and the lookup is what fails.
void UnknownFlash(sim::Module& module) { module.flash()->ReportIds(0, 0x0001, 0x1234); }
// For cases whose fields alone decide the answer.
void Nothing(sim::Module&) {}

// An option is a mask of bits 0 and 1, or 0xFF for both, and the two options must not share a bit:
// 1 with 3 clashes on bit 0, 1 with 2 does not. The first case shows how the order is tested: chip
// select 8, option 4 and offset 0x10000 are all refused values, and the status must be that of the
// chip select. An offset of 0x10000 is refused and one of 0x20000 is accepted.
const std::vector<OpenCase> kOpenCases = {
    OpenCase{"chip_select_before_options", Nothing, {8, 0x10000, 4, 0}, kStatusBadChipSelect},
    OpenCase{"option_a_above_bit_1", EightBitBus, {0, 0x10000, 4, 0}, kStatusBadOpenOptions},
    OpenCase{"option_b_above_bit_1", EightBitBus, {0, 0x10000, 0, 8}, kStatusBadOpenOptions},
    OpenCase{"options_both_minus_one", EightBitBus, {0, 0x10000, 0xFF, 0xFF}, kStatusBadOpenOptions},
    OpenCase{"options_sharing_a_bit", EightBitBus, {0, 0x10000, 1, 3}, kStatusBadOpenOptions},
    OpenCase{"option_a_minus_two", EightBitBus, {0, 0x10000, 0xFE, 0}, kStatusBadOpenOptions},
    OpenCase{"bus_width_before_offset", EightBitBus, {0, 0x10000, 0, 0}, kStatusBadBusWidth},
    OpenCase{"offset_before_identification", UnknownFlash, {0, 0x10000, 0, 0}, kStatusInvalidOffset},
    OpenCase{"offset_past_the_window", Nothing, {0, 0x01000000, 0, 0}, kStatusInvalidOffset},
    OpenCase{"unknown_flash", UnknownFlash, {0, 0, 0, 0}, kStatusUnknownFlashType},
    // Only the low byte of an option counts: 0xFF is -1 (both), 0x100 is 0.
    OpenCase{"option_a_ff_is_both", Nothing, {0, 0, 0xFF, 0}, kStatusOk},
    OpenCase{"option_a_ff_is_both_so_b_clashes", Nothing, {0, 0, 0xFF, 1}, kStatusBadOpenOptions},
    OpenCase{"option_a_100_is_none", Nothing, {0, 0, 0x100, 3}, kStatusOk},
    OpenCase{"option_b_1ff_is_both", Nothing, {0, 0, 0, 0x1FF}, kStatusOk},
    OpenCase{"options_fiq_and_irq_apart", Nothing, {0, 0, 1, 2}, kStatusOk},
    OpenCase{"option_a_both", Nothing, {0, 0, 3, 0}, kStatusOk},
    OpenCase{"offset_of_128k", Nothing, {0, 0x20000, 0, 0}, kStatusOk},
};

TEST_F(BurnerFlashTest, OpenAnswersTheFirstFailingCheck) {
  ASSERT_NO_FATAL_FAILURE(Start("AM29LV400BB"));
  for (const OpenCase& c : kOpenCases) {
    SCOPED_TRACE(c.name);
    // The change is made on the running module, just before the open that has to notice it.
    c.setup(*module_);
    EXPECT_EQ(Open(c.fields[0], c.fields[1], c.fields[2], c.fields[3]), c.status);
    // A failed open leaves the flash closed; a good one opens it.
    EXPECT_EQ(StatusOf(Op(wire::kOpFlashSize), 4), c.status == kStatusOk ? kStatusOk : kStatusFlashNotOpened);
    // Closes what a good case opened, as the next open would otherwise answer that the flash is
    // already open. After a failed open this does no harm: a closed flash answers a close with
    // success.
    StatusOf(Op(wire::kOpCloseFlash));
    // 0x40 sets bits 6..5 to 2 for the 16-bit bus that the part is attached to; EightBitBus set
    // them to 1.
    module_->SetChipRegister(0x80090000, 0x0040);
    // Takes back the codes that UnknownFlash made the chip report.
    Flash().ClearFaults();
  }
}

// The chip id comes before everything; the burner keeps the id it read.
TEST_F(BurnerFlashTest, UnsupportedChipComesFirst) {
  ASSERT_NO_FATAL_FAILURE(Start("AM29LV400BB"));
  // Set before the first open, because the burner keeps the id that it reads.
  module_->SetChipRegister(0x80010020, 0x21);
  // Chip select, offset and option A are refused values as well, so another status here would mean
  // that its check ran before the one on the chip id.
  EXPECT_EQ(Open(8, 0x10000, 4, 0), kStatusUnsupportedChip);
  // With sound fields the answer is the same, which shows that the id alone causes it.
  EXPECT_EQ(Open(), kStatusUnsupportedChip);
}

// The identification probe finds no flash: unlike chips on a 32-bit bus, or codes of
// all zeros or all ones.
struct NotFoundCase {
  const char* name;
  // The chip whose codes are replaced: 0 is the lower half of the bus, 1 the upper half, which
  // exists on a 32-bit bus.
  unsigned chip;
  uint16_t maker_id;
  uint16_t device_id;
};

// The parameter is the bus width in bits.
class BurnerFlashNotFoundTest : public BurnerFlashTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(BurnerFlashNotFoundTest, AnswersFlashNotFound) {
  // One chip has no other to disagree with, so just the codes of an empty or stuck bus are tried.
  const std::vector<NotFoundCase> cases16 = {
      {"all_ones", 0, 0xFFFF, 0xFFFF},
      {"all_zeros", 0, 0x0000, 0x0000},
  };
  // The first two cases change one code of the upper chip each, so a difference in either the
  // device or the maker must be enough for the refusal.
  const std::vector<NotFoundCase> cases32 = {
      {"upper_chip_other_device", 1, 0x0001, 0x22DA},
      {"upper_chip_other_maker", 1, 0x0004, 0x225B},
      {"all_ones_on_both_chips", 0, 0xFFFF, 0xFFFF},
  };
  ASSERT_NO_FATAL_FAILURE(Start("AM29LV800BB", GetParam()));
  for (const NotFoundCase& c : GetParam() == 16 ? cases16 : cases32) {
    SCOPED_TRACE(c.name);
    Flash().ReportIds(c.chip, c.maker_id, c.device_id);
    // Both chips must report the same here. With chip 0 changed alone the open would fail for the
    // mismatch, and the all-ones check would not be tested.
    if (c.chip == 0 && GetParam() == 32) Flash().ReportIds(1, c.maker_id, c.device_id);
    EXPECT_EQ(Open(), kStatusFlashNotFound);
    Flash().ClearFaults();
  }
  // The earlier failures leave nothing behind: with the real codes back, the same running burner
  // opens the flash.
  EXPECT_EQ(Open(), kStatusOk);
}

INSTANTIATE_TEST_SUITE_P(BusWidths, BurnerFlashNotFoundTest, ::testing::Values(16u, 32u));

// A location that answers the read-identifier command with the command itself is
// written to and read back as memory would be: the flash keeps its array, so it is no
// memory, and nothing was found.
TEST_F(BurnerFlashTest, FlashThatEchoesTheProbeIsTestedAsMemory) {
  ASSERT_NO_FATAL_FAILURE(Start("28F800B3B"));
  // The maker code is given the value of the read-identifier command, 0x90, so the first location
  // seems to hand back what was written to it.
  Flash().ReportIds(0, 0x0090, 0x1234);
  TakeTrace();
  EXPECT_EQ(Open(), kStatusFlashNotFound);
  // Writes to the flash's addresses show up as command cycles whatever they were meant as, so the
  // values of a memory test are found among them.
  std::vector<uint32_t> written;
  for (const TraceEvent& event : OfKind(TakeTrace(), TraceKind::FlashCommand)) written.push_back(event.value);
  // The status alone would not do, as other paths of the probe answer the same one. The value
  // written by the memory test shows which path was taken.
  EXPECT_NE(std::find(written.begin(), written.end(), 0xEDCBu), written.end()) << "the write test ran";
}

TEST_F(BurnerFlashTest, SecondOpenIsRefusedAndTheFirstStays) {
  ASSERT_NO_FATAL_FAILURE(Start("AM29LV400BB"));
  ASSERT_EQ(Open(), kStatusOk);
  // These fields are good ones, as the last line of the test shows, so the refusal is due to the
  // open flash.
  EXPECT_EQ(Open(0, 0x20000), kStatusFlashAlreadyOpened);
  // 8 is the size of the two outputs that this response carries after its status.
  EXPECT_EQ(StatusOf(OpenWith(Description{}), 8), kStatusFlashAlreadyOpened);
  // Still the whole flash from offset 0.
  EXPECT_EQ(Call(Op(wire::kOpFlashSize)), Bytes(Answer(wire::kOpFlashSize, kStatusOk, {0x80000})));
  // Had the refused open moved the base offset, these bytes would have landed at 0x20000 and the
  // comparison below would find 0xFF at 0.
  EXPECT_EQ(Write(0, {0x12, 0x34}), kStatusOk);
  EXPECT_EQ(Contents(0, 2), (Bytes{0x12, 0x34}));
  EXPECT_EQ(StatusOf(Op(wire::kOpCloseFlash)), kStatusOk);
  // Once closed, the flash takes the open that was refused above.
  EXPECT_EQ(Open(0, 0x20000), kStatusOk);
}

TEST_F(BurnerFlashTest, BaseOffsetMovesEveryFlashOffset) {
  ASSERT_NO_FATAL_FAILURE(Start("AM29LV400BB"));
  ASSERT_EQ(Open(0, 0x20000), kStatusOk);
  EXPECT_EQ(Write(0x10, {0xAB, 0xCD}), kStatusOk);
  // 0x20000 + 0x10: the offset of the request counts from the base that the open gave.
  EXPECT_EQ(Contents(0x20010, 2), (Bytes{0xAB, 0xCD}));
  // The same offset from the start of the chip is still erased.
  EXPECT_EQ(Contents(0x10, 2), (Bytes{0xFF, 0xFF}));
}

// A part without the erase-suspend bit gives second result 0 and drops option B.
TEST_F(BurnerFlashTest, PartWithoutEraseSuspendReportsItInTheSecondResult) {
  ASSERT_NO_FATAL_FAILURE(Start("MX29LV400B"));
  // Option B asks for suspension with the value 2. The open still succeeds, and the host learns
  // from the second output that it will not get it.
  const Bytes response = Call(Op(wire::kOpOpenFlash, {0, 0, 0, 2}));
  ASSERT_GE(response.size(), 13u);
  EXPECT_EQ(Bytes(response.begin(), response.begin() + 13), Bytes(Answer(wire::kOpOpenFlash, kStatusOk, {1, 0})));
}

// ---------------------------------------------------------------------------------------
// Open with a description from the host (32).

struct DescriptionCase {
  const char* name;
  // Changes a fresh default description; what it leaves alone stays valid for the attached part.
  std::function<void(Description&)> change;
  uint32_t status;
};

// A description must add up before its ids are compared with the chip's. Sizes are tried on both
// sides of their limit: 0x4000 sectors of 0x20 bytes and 0x8000 of 0x10 both make 0x80000, and the
// second is refused for its sector size. A region of empty sectors adds nothing to the sum and is
// refused too.
const std::vector<DescriptionCase> kDescriptionCases = {
    DescriptionCase{"sound", [](Description&) {}, kStatusOk},
    DescriptionCase{"regions_short_of_the_size", [](Description& d) { d.flash_size = 0x100000; },
                    kStatusBadDescriptor},
    DescriptionCase{"one_region_of_all", [](Description& d) { d.regions = {{8, 0x10000}}; }, kStatusOk},
    DescriptionCase{"region_table_for_another_size",
                    [](Description& d) {
                      // One sector of 0x80000 would suit the default size, but the size below is
                      // twice that.
                      d.regions = {{1, 0x80000}};
                      d.flash_size = 0x100000;
                    },
                    kStatusBadDescriptor},
    DescriptionCase{"command_set_42", [](Description& d) { d.command_set = 0x42; }, kStatusBadDescriptor},
    DescriptionCase{"other_device_id", [](Description& d) { d.device_id = 0x22B9; },
                    kStatusSpecifiedFlashNotFound},
    DescriptionCase{"other_maker_id", [](Description& d) { d.maker_id = 0x0004; },
                    kStatusSpecifiedFlashNotFound},
    // No region entries follow a count of 0; the request ends with set and options.
    DescriptionCase{"no_regions_for_a_size", [](Description& d) { d.regions.clear(); }, kStatusBadDescriptor},
    DescriptionCase{"no_regions_and_no_size",
                    [](Description& d) {
                      // Without regions the sum is 0, which agrees with a size of 0. The case
                      // before has the same empty list and differs by keeping its size.
                      d.regions.clear();
                      d.flash_size = 0;
                    },
                    kStatusOk},
    // Sizes whose product wraps around to the flash size are not a layout.
    DescriptionCase{"wrapping_region",
                    [](Description& d) {
                      // 0x10000 * 0x10000 is 2^32, which is 0 in 32 bits. With 8 * 0x10000 the
                      // wrapped sum is 0x80000, exactly the flash size, so a plain 32-bit addition
                      // would accept it.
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
                      // 63 characters and the NUL make 64 bytes. One character more is refused, as
                      // the cases of requests that do not fit show.
                      d.part = std::string(63, 'P');
                      d.maker = std::string(63, 'M');
                    },
                    kStatusOk},
};

TEST_F(BurnerFlashTest, OpenWithDescriptionChecksIt) {
  ASSERT_NO_FATAL_FAILURE(Start("AM29LV400BB"));
  for (const DescriptionCase& c : kDescriptionCases) {
    SCOPED_TRACE(c.name);
    // New in each round, so that changes do not add up from case to case.
    Description description;
    c.change(description);
    EXPECT_EQ(StatusOf(OpenWith(description), 8), c.status);
    // A sound description leaves the flash open, and the next case would then be refused for that
    // instead of being checked.
    StatusOf(Op(wire::kOpCloseFlash));
  }
}

// The host's description is the flash from then on: its sector map, its size.
TEST_F(BurnerFlashTest, DescriptionGivesTheSectorMap) {
  ASSERT_NO_FATAL_FAILURE(Start("AM29LV400BB", 32));
  Description description;
  // Regions describe one chip: 4 * 0x20000 is 0x80000, the default size, which stays as it is.
  description.regions = {{4, 0x20000}};
  const Bytes response = Call(OpenWith(description));
  // The response ends after the two outputs. Unlike the plain open it does not send a descriptor
  // back, since the host supplied it.
  EXPECT_EQ(response, Bytes(Answer(wire::kOpOpenFlashWithDescriptor, kStatusOk, {2, 1})));
  EXPECT_EQ(Call(Op(wire::kOpSectorCount)), Bytes(Answer(wire::kOpSectorCount, kStatusOk, {4})));
  // Each sector is a pair across both chips, so its size is 2 * 0x20000 = 0x40000 and sector 3
  // starts at 3 * 0x40000 = 0xC0000.
  EXPECT_EQ(Call(Op(wire::kOpSectorInfo, {3})), Bytes(Answer(wire::kOpSectorInfo, kStatusOk, {0xC0000, 0x40000})));
  // A later description, refused because the flash is open, changes nothing.
  description.regions = {{8, 0x10000}};
  // The new regions are valid in themselves. Had they been stored before the refusal, sector 3
  // would now be another one.
  EXPECT_EQ(StatusOf(OpenWith(description), 8), kStatusFlashAlreadyOpened);
  EXPECT_EQ(Call(Op(wire::kOpSectorInfo, {3})), Bytes(Answer(wire::kOpSectorInfo, kStatusOk, {0xC0000, 0x40000})));
}

// ---------------------------------------------------------------------------------------
// Sector map.

struct SectorCase {
  uint32_t index;
  uint32_t status;
  // Both outputs are 0 when the index is refused.
  uint32_t offset;
  uint32_t size;
};

// The parameter is the bus width in bits.
class BurnerSectorInfoTest : public BurnerFlashTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(BurnerSectorInfoTest, WalksTheRegions) {
  // One, two, one and seven sectors make 11, so 10 is the last index. Sector 2 is the second one
  // of the second region, at 0x4000 + 0x2000. Sector 10 lies six sectors into the last region, at
  // 0x10000 + 6 * 0x10000. The index 0xFFFFFFFF would become 0 if one were added to it.
  const std::vector<SectorCase> cases16 = {
      {0, kStatusOk, 0x0, 0x4000},       {2, kStatusOk, 0x6000, 0x2000},
      {3, kStatusOk, 0x8000, 0x8000},    {10, kStatusOk, 0x70000, 0x10000},
      {11, kStatusBadSectorNumber, 0, 0}, {0xFFFFFFFF, kStatusBadSectorNumber, 0, 0},
  };
  // The same indexes with offsets and sizes doubled: sector 3, at 0x8000 in one chip, is at
  // 0x10000 on the bus.
  const std::vector<SectorCase> cases32 = {
      {3, kStatusOk, 0x10000, 0x10000},
      {10, kStatusOk, 0xE0000, 0x20000},
      {11, kStatusBadSectorNumber, 0, 0},
  };
  ASSERT_NO_FATAL_FAILURE(Start("AM29LV400BB", GetParam()));
  ASSERT_EQ(Open(), kStatusOk);
  for (const SectorCase& c : GetParam() == 16 ? cases16 : cases32) {
    SCOPED_TRACE("sector " + std::to_string(c.index));
    EXPECT_EQ(Call(Op(wire::kOpSectorInfo, {c.index})), Bytes(Answer(wire::kOpSectorInfo, c.status, {c.offset, c.size})));
  }
}

INSTANTIATE_TEST_SUITE_P(BusWidths, BurnerSectorInfoTest, ::testing::Values(16u, 32u));

// ---------------------------------------------------------------------------------------
// Blank check: head bytes, 32-byte blocks, tail bytes, each able to find the one byte
// that is not 0xFF.

struct BlankCase {
  const char* name;
  uint32_t offset;
  uint32_t length;
  // 64 bits and signed, so that -1 can mean "none" beside the full range of u32 offsets.
  int64_t dirty;  // offset of a byte that is not 0xFF, or -1
  uint32_t status;
};

// A length of 70 at offset 2 covers the bytes 2 to 71, so 1 and 72 lie just outside and must not
// count, while 2, 40 and 71 fall to the three parts of the check. The range checks come last:
// 0x7FFF0 + 0x11 is one byte too far, an offset past the end is refused even with no length, and
// 0x10 + 0xFFFFFFF8 wraps around to 8, which would look like a valid end.
const std::vector<BlankCase> kBlankCases = {
    BlankCase{"nothing", 0x10, 0, 0x10, kStatusOk},
    BlankCase{"three_at_1_last", 1, 3, 3, kStatusAreaNotBlank},
    BlankCase{"three_at_1_before", 1, 3, 0, kStatusOk},
    BlankCase{"three_at_1_after", 1, 3, 4, kStatusOk},
    BlankCase{"seventy_at_2_head", 2, 70, 2, kStatusAreaNotBlank},
    BlankCase{"seventy_at_2_block", 2, 70, 40, kStatusAreaNotBlank},
    BlankCase{"seventy_at_2_tail", 2, 70, 71, kStatusAreaNotBlank},
    BlankCase{"seventy_at_2_after", 2, 70, 72, kStatusOk},
    BlankCase{"seventy_at_2_before", 2, 70, 1, kStatusOk},
    BlankCase{"whole_flash", 0, 0x80000, -1, kStatusOk},
    BlankCase{"whole_flash_last_byte", 0, 0x80000, 0x7FFFF, kStatusAreaNotBlank},
    BlankCase{"over_the_end", 0x7FFF0, 0x11, -1, kStatusInvalidOffset},
    BlankCase{"past_the_end", 0x80001, 0, -1, kStatusInvalidOffset},
    BlankCase{"wrapping_length", 0x10, 0xFFFFFFF8, -1, kStatusInvalidOffset},
};

TEST_F(BurnerFlashTest, BlankCheckFindsTheByteThatIsNotErased) {
  ASSERT_NO_FATAL_FAILURE(Start("AM29LV400BB"));
  ASSERT_EQ(Open(), kStatusOk);
  // Drops the command cycles of the open, which would spoil the check at the end.
  TakeTrace();
  for (const BlankCase& c : kBlankCases) {
    SCOPED_TRACE(c.name);
    // 0x7F has a single bit cleared, the least by which a byte can fail to be blank.
    if (c.dirty >= 0) Fill(static_cast<uint32_t>(c.dirty), 1, 0x7F);
    EXPECT_EQ(BlankCheck(c.offset, c.length), c.status);
    // Back to erased, since the next cases read the same area.
    if (c.dirty >= 0) Fill(static_cast<uint32_t>(c.dirty), 1, 0xFF);
  }
  EXPECT_TRUE(OfKind(TakeTrace(), TraceKind::FlashCommand).empty()) << "a blank check only reads";
}

// ---------------------------------------------------------------------------------------
// Sector erase: exactly the one sector that starts at the offset and has that size.

struct EraseCase {
  const char* name;
  uint32_t offset;
  uint32_t size;
  uint32_t status;
  // Separate from the status, because an erase at the very end of the flash answers success and
  // erases nothing.
  bool erases;  // the sector at offset, of size
};

class BurnerEraseTest : public BurnerFlashTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(BurnerEraseTest, ErasesOnlyTheSectorAsked) {
  // The sector at 0x4000 is 0x2000 long. A size of 0x4000 would take in its neighbour as well and
  // is refused, and 0x5000 is no start of a sector. At 0x80000, the end, the size does not matter:
  // 0x1234 is no sector size and the answer is still success.
  const std::vector<EraseCase> cases16 = {
      {"first_8k_sector", 0x4000, 0x2000, kStatusOk, true},
      {"last_sector", 0x70000, 0x10000, kStatusOk, true},
      {"inside_a_sector", 0x5000, 0x1000, kStatusInvalidOffset, false},
      {"wrong_size", 0x4000, 0x4000, kStatusInvalidEraseSize, false},
      {"end_of_the_flash", 0x80000, 0x1234, kStatusOk, false},
      {"past_the_end", 0x80004, 0x2000, kStatusInvalidOffset, false},
  };
  // The fourth sector of each chip, 0x8000 bytes at 0x8000, becomes 0x10000 bytes at 0x10000. The
  // size of one chip's sector is refused, because both chips are erased together.
  const std::vector<EraseCase> cases32 = {
      {"pair_of_sectors", 0x10000, 0x10000, kStatusOk, true},
      {"one_chip_size", 0x10000, 0x8000, kStatusInvalidEraseSize, false},
      {"end_of_the_flash", 0x100000, 0, kStatusOk, false},
  };
  const unsigned width = GetParam();
  // 0x80000 on a 16-bit bus, 0x100000 on a 32-bit bus.
  const uint32_t total = 0x80000 * width / 16;
  ASSERT_NO_FATAL_FAILURE(Start("AM29LV400BB", width));
  ASSERT_EQ(Open(), kStatusOk);
  for (const EraseCase& c : width == 16 ? cases16 : cases32) {
    SCOPED_TRACE(c.name);
    // With zeros everywhere, a byte erased outside the sector shows up as 0xFF.
    Fill(0, total, 0x00);
    TakeTrace();
    EXPECT_EQ(Erase(c.offset, c.size), c.status);
    const std::vector<TraceEvent> erases = OfKind(TakeTrace(), TraceKind::FlashErase);
    Bytes expected(total, 0x00);
    if (c.erases) {
      // Fatal, because the lines below read the first element.
      ASSERT_EQ(erases.size(), 1u);
      // One event covers the pair of chips, with offset and size as the bus sees them.
      EXPECT_EQ(erases[0].address, c.offset);
      EXPECT_EQ(erases[0].size, c.size);
      std::fill_n(expected.begin() + c.offset, c.size, 0xFF);
    } else {
      EXPECT_TRUE(erases.empty());
    }
    EXPECT_TRUE(Contents(0, total) == expected) << "the flash holds more or less than the one erased sector";
  }
}

INSTANTIATE_TEST_SUITE_P(BusWidths, BurnerEraseTest, ::testing::Values(16u, 32u));

// Erases that fail, or that the chip reports in ways the part's options decide.
struct EraseFaultCase {
  const char* name;
  const char* part;
  unsigned bus_width;
  uint32_t sector;
  uint32_t size;
  // Applied to the chips after the open and just before the erase, so identification still meets a
  // sound flash.
  std::function<void(sim::FlashBank&)> fault;
  uint32_t status;
};
// gtest calls this to print a parameter; without it the output would be the raw bytes of the
// struct.
void PrintTo(const EraseFaultCase& c, std::ostream* out) { *out << c.name; }

void SpuriousDq5(sim::FlashBank& flash) {
  flash.SetSpuriousDq5(true);
  // In nanoseconds: 20 ms, long enough for the burner to poll the chip many times while DQ5 is up.
  flash.SetEraseTime(20'000'000);
}

class BurnerEraseFaultTest : public BurnerFlashTest, public ::testing::WithParamInterface<EraseFaultCase> {};

TEST_P(BurnerEraseFaultTest, AnswersAsTheChipReports) {
  const EraseFaultCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Start(c.part, c.bus_width));
  ASSERT_EQ(Open(), kStatusOk);
  // Gives the erase something to do: a byte that the fault leaves unerased then holds 0x00, which
  // the check after the erase can see.
  Fill(c.sector, c.size, 0x00);
  c.fault(Flash());
  EXPECT_EQ(Erase(c.sector, c.size), c.status);
}

// On a 32-bit bus the upper chip holds the bytes 2 and 3 of each bus word. The byte at 0x800E is
// one of these, so just that chip is left with an unerased byte while the lower one is blank.
INSTANTIATE_TEST_SUITE_P(
    Faults, BurnerEraseFaultTest,
    ::testing::Values(
        // The chip reports success, the check after the erase does not.
        EraseFaultCase{"byte_left_unerased", "AM29LV400BB", 16, 0x4000, 0x2000,
                       [](sim::FlashBank& f) { f.LeaveUnerased(0x5FFF); }, kStatusEraseSectorError},
        EraseFaultCase{"byte_left_unerased_upper_chip", "AM29LV400BB", 32, 0x8000, 0x4000,
                       [](sim::FlashBank& f) { f.LeaveUnerased(0x800E); }, kStatusEraseSectorError},
        EraseFaultCase{"dq5_time_out", "AM29LV400BB", 16, 0x4000, 0x2000,
                       [](sim::FlashBank& f) { f.FailEraseAt(0x4000); }, kStatusEraseSectorError},
        EraseFaultCase{"status_register_error", "28F800B3B", 16, 0x2000, 0x2000,
                       [](sim::FlashBank& f) { f.FailEraseAt(0x2000); }, kStatusEraseSectorError},
        EraseFaultCase{"low_programming_voltage", "28F800B3B", 32, 0x4000, 0x4000,
                       [](sim::FlashBank& f) { f.SetVppLow(true); }, kStatusEraseSectorError},
        // DQ5 while busy (for long enough to be seen): a time-out for a part that has
        // DQ5, nothing for one without.
        EraseFaultCase{"spurious_dq5_with_dq5", "AM29LV400BB", 16, 0x4000, 0x2000, SpuriousDq5,
                       kStatusEraseSectorError},
        EraseFaultCase{"spurious_dq5_without_dq5", "SST39VF400A", 16, 0x1000, 0x1000, SpuriousDq5, kStatusOk},
        EraseFaultCase{"spurious_dq5_without_dq5_on_32", "SST39VF400A", 32, 0x2000, 0x2000, SpuriousDq5,
                       kStatusOk}),
    [](const auto& info) { return std::string(info.param.name); });

// An Intel-style error is cleared with the failed erase: the next operations succeed.
TEST_F(BurnerFlashTest, StatusRegisterErrorDoesNotOutliveItsErase) {
  ASSERT_NO_FATAL_FAILURE(Start("28F800B3B"));
  ASSERT_EQ(Open(), kStatusOk);
  Flash().FailEraseAt(0x2000);
  ASSERT_EQ(Erase(0x2000, 0x2000), kStatusEraseSectorError);
  // Lifts the injected fault. Had the burner left the error standing in the chip's status
  // register, the next erase would read it and fail although nothing is wrong with it.
  Flash().ClearFaults();
  EXPECT_EQ(Erase(0x4000, 0x2000), kStatusOk);
  // Programming looks at the same status register, so it is tried as well.
  EXPECT_EQ(Write(0x4000, {0x12, 0x34}), kStatusOk);
}

// ---------------------------------------------------------------------------------------
// Lock bits of Intel-style parts: a locked block is unlocked for the work and locked
// again afterwards.

struct LockCase {
  // The parts named here have lock bits and start with their blocks locked, which the tests check
  // before they begin.
  const char* part;
  unsigned bus_width;
};
void PrintTo(const LockCase& c, std::ostream* out) { *out << c.part << "_x" << c.bus_width; }

// Adds the view of the lock bits. Each chip has its own, so on a 32-bit bus both are looked at,
// while the command that changes them is a single bus write and a single event.
class BurnerLockTest : public BurnerFlashTest, public ::testing::WithParamInterface<LockCase> {
 protected:
  uint8_t LockBits(unsigned chip, uint32_t chip_offset) {
    uint8_t bits = 0;
    // Read with the module's program halted, as the bits belong to the state of the chip model.
    // The offset is that within the chip, not on the bus.
    WithFlashChips([&](sim::FlashBank& f) { bits = f.Chip(chip).LockBits(chip_offset); });
    return bits;
  }
  // Takes an offset within a chip and expects the value 1, locked and not locked down, from one
  // chip on 16 bits and from both on 32.
  void ExpectLocked(uint32_t chip_offset) {
    for (unsigned chip = 0; chip < GetParam().bus_width / 16; ++chip) {
      EXPECT_EQ(LockBits(chip, chip_offset), 1) << "chip " << chip << " block at " << chip_offset;
    }
  }
  // The lock bit changes, in order: "unlock@offset" or "lock@offset".
  static std::vector<std::string> LockChanges(const std::vector<TraceEvent>& events) {
    std::vector<std::string> changes;
    for (const TraceEvent& event : OfKind(events, TraceKind::FlashCommand)) {
      if (event.text == "unlock block" || event.text == "lock block") {
        // The address is that of the event, which is the identifier word inside the block and not
        // the start of the block.
        changes.push_back((event.text == "unlock block" ? "unlock@" : "lock@") + std::to_string(event.address));
      }
    }
    return changes;
  }
};

TEST_P(BurnerLockTest, EraseUnlocksAndRelocksTheBlock) {
  const uint32_t chips = GetParam().bus_width / 16;
  // Word 2 of a 16-bit chip is at byte 4. With two chips side by side it is at byte 8.
  const uint32_t lock = 4 * chips;  // identifier word 2 of the block
  ASSERT_NO_FATAL_FAILURE(Start(GetParam().part, GetParam().bus_width));
  ASSERT_EQ(Open(), kStatusOk);
  Fill(0, 0x40, 0x00);
  // Makes sure that there is a lock to undo; with an unlocked block the list of changes below
  // would be another one.
  ExpectLocked(0);
  TakeTrace();
  // In one chip the first sector is 8 KB for the 28F800C3B and 64 KB for the other part.
  const uint32_t first_sector = GetParam().part == std::string("28F800C3B") ? 0x2000 : 0x10000;
  EXPECT_EQ(Erase(0, first_sector * chips), kStatusOk);
  const std::vector<TraceEvent> events = TakeTrace();
  // Exactly one unlock and one lock, in this order. A missing second entry would mean a block left
  // open after the erase.
  EXPECT_EQ(LockChanges(events), (std::vector<std::string>{"unlock@" + std::to_string(lock),
                                                           "lock@" + std::to_string(lock)}));
  EXPECT_EQ(OfKind(events, TraceKind::FlashErase).size(), 1u);
  EXPECT_EQ(Contents(0, 0x40), Bytes(0x40, 0xFF));
  // Locked again in each chip, read from the lock bits themselves and not just from the commands
  // sent.
  ExpectLocked(0);
}

INSTANTIATE_TEST_SUITE_P(Parts, BurnerLockTest,
                         ::testing::Values(LockCase{"28F800C3B", 16}, LockCase{"28F800C3B", 32},
                                           LockCase{"LH28F800BJE", 16}, LockCase{"LH28F800BJE", 32}),
                         [](const auto& info) { return ::testing::PrintToString(info.param); });

// Sectors of 8 KB at the bottom, read back after each lock change.
class BurnerLockProgramTest : public BurnerLockTest {};

TEST_P(BurnerLockProgramTest, ProgrammingUnlocksEachSectorItReaches) {
  const uint32_t chips = GetParam().bus_width / 16;
  // The small sectors of this part are 0x2000 bytes in one chip, so 0x4000 on a 32-bit bus.
  const uint32_t sector = 0x2000 * chips;
  const uint32_t lock = 4 * chips;
  ASSERT_NO_FATAL_FAILURE(Start(GetParam().part, GetParam().bus_width));
  ASSERT_EQ(Open(), kStatusOk);
  // 16 bus words on either width, so that the pieces below are programmed as the units that the
  // list describes.
  ASSERT_EQ(SetWriteUnit(32 * chips), kStatusOk);
  // A unit across the end of sector 0, then one that ends exactly at the end of sector 1.
  struct Piece {
    uint32_t offset;
    uint32_t length;
    std::vector<std::string> changes;
  };
  // On a 16-bit bus the first piece covers 0x1FF0 to 0x200F: sector 0 is opened and closed before
  // sector 1 is. The second covers 0x3FE0 to 0x3FFF, and its list also has the sector at 0x4000,
  // which begins where the unit ends, although none of its bytes change. At most one sector is
  // unlocked at a time.
  const std::vector<Piece> pieces = {
      {sector - 16, 32,
       {"unlock@" + std::to_string(lock), "lock@" + std::to_string(lock), "unlock@" + std::to_string(sector + lock),
        "lock@" + std::to_string(sector + lock)}},
      {2 * sector - 32 * chips, 32 * chips,
       {"unlock@" + std::to_string(sector + lock), "lock@" + std::to_string(sector + lock),
        "unlock@" + std::to_string(2 * sector + lock), "lock@" + std::to_string(2 * sector + lock)}},
  };
  for (const Piece& piece : pieces) {
    SCOPED_TRACE("write at " + std::to_string(piece.offset));
    TakeTrace();
    // The seed is the low byte of the offset, which differs between the two pieces, so data left
    // from one cannot pass for the other.
    const Bytes data = Pattern(piece.length, static_cast<uint8_t>(piece.offset));
    EXPECT_EQ(Write(piece.offset, data), kStatusOk);
    EXPECT_EQ(LockChanges(TakeTrace()), piece.changes);
    EXPECT_EQ(Contents(piece.offset, piece.length), data);
  }
  // Offsets within a chip: the three blocks that the two pieces unlocked.
  for (uint32_t block = 0; block < 3; ++block) ExpectLocked(block * 0x2000);
}

// A block that one chip will not unlock (locked down) makes the erase give up.
TEST_P(BurnerLockProgramTest, BlockThatWillNotUnlockFailsTheErase) {
  // The case needs one chip that unlocks and one that does not, which takes a 32-bit bus.
  if (GetParam().bus_width != 32) GTEST_SKIP() << "needs a second chip";
  ASSERT_NO_FATAL_FAILURE(Start(GetParam().part, GetParam().bus_width));
  ASSERT_EQ(Open(), kStatusOk);
  // These cycles go to the bank directly and not through the burner. Offset 0x0A with a size of 2
  // is the upper half of the bus word at 0x08, so chip 0 sees neither of them.
  WithFlashChips([](sim::FlashBank& f) {
    f.Write(0x0A, 2, 0x0060, 0);  // chip 1 only: lock setup, lock down, at word 2
    f.Write(0x0A, 2, 0x002F, 0);
  });
  Fill(0, 0x40, 0x00);
  // Leaves out the two cycles above, so that the counts below are those of the burner alone.
  TakeTrace();
  EXPECT_EQ(Erase(0, 0x4000), kStatusEraseSectorError);
  const std::vector<std::string> names = CommandNames(TakeTrace());
  // The burner repeats the unlock many times before it gives up; a single attempt would not reach
  // this count.
  EXPECT_GE(Count(names, "lock setup"), 1000u);
  // The erase must not be started with one chip locked, as the other chip would then erase its
  // half of the sector.
  EXPECT_EQ(Count(names, "erase confirm"), 0u);
  // Neither half of the sector was erased.
  EXPECT_EQ(Contents(0, 0x40), Bytes(0x40, 0x00));
  EXPECT_EQ(LockBits(0, 0), 1) << "the chip that did unlock is locked again";
}

INSTANTIATE_TEST_SUITE_P(Parts, BurnerLockProgramTest,
                         ::testing::Values(LockCase{"28F800C3B", 16}, LockCase{"28F800C3B", 32}),
                         [](const auto& info) { return ::testing::PrintToString(info.param); });

// ---------------------------------------------------------------------------------------
// Programming: units of the write unit's size, padded with the flash's own bytes to the
// bus width, each in its own access bracket.

struct ProgramCase {
  const char* name;
  unsigned bus_width;
  uint32_t unit;
  // May be odd: the burner then starts with the bus word that holds this byte.
  uint32_t offset;
  Bytes data;
  std::vector<uint32_t> words_per_unit;  // bus words programmed in each bracket
  std::vector<std::pair<uint32_t, uint32_t>> first_words;  // address, value of the first programs
};

// Bus words programmed within each access bracket, in order.
std::vector<uint32_t> WordsPerBracket(const std::vector<TraceEvent>& events) {
  // Clearing the register at 0x8009003C opens a bracket and a new counter, and the programs that
  // follow count towards it. This is the address on the chip that these tests start with; the
  // bracket test shows another one for chip 0x35. Counters left at 0 are dropped, because brackets
  // around command or identification cycles program no word.
  std::vector<uint32_t> counts;
  for (const TraceEvent& event : events) {
    if (event.kind == TraceKind::RegisterWrite && event.address == 0x8009003C && event.value == 0) {
      counts.push_back(0);
    } else if (event.kind == TraceKind::FlashProgram && !counts.empty()) {
      ++counts.back();
    }
  }
  counts.erase(std::remove(counts.begin(), counts.end(), 0u), counts.end());
  return counts;
}

// The first words show the padding: at 0x101 the word from 0x100 is programmed as 0x11E1, the
// flash's own E1 in the low byte and the first data byte above it. Counts go by bus words touched:
// 80 bytes at 3 reach into byte 82, so 21 words of 4 bytes, split by a unit of 36 into 9, 9 and 3.
// No data at an even offset programs nothing, at an odd one it programs the word there with its
// own value.
const std::vector<ProgramCase> kProgramCases = {
    // Pattern(0x200, 0xE1) holds E1 E8 at 0x100 and 04 at 0x105.
    {"five_at_0x101", 16, 32, 0x101, {0x11, 0x22, 0x33, 0x44, 0x55}, {3},
     {{0x100, 0x11E1}, {0x102, 0x3322}, {0x104, 0x5544}}},
    {"four_at_0x101", 16, 32, 0x101, {0x11, 0x22, 0x33, 0x44}, {3},
     {{0x100, 0x11E1}, {0x102, 0x3322}, {0x104, 0x0444}}},
    {"nothing_at_even", 16, 32, 0x100, {}, {}, {}},
    {"nothing_at_odd", 16, 32, 0x101, {}, {1}, {{0x100, 0xE8E1}}},
    {"hundred_at_0x10_unit_32", 16, 32, 0x10, Pattern(100), {16, 16, 16, 2}, {}},
    {"largest_piece", 16, 32, 0x0, Pattern(0x1FF), std::vector<uint32_t>(16, 16), {}},
    {"unit_of_the_bus_width", 16, 2, 0x11, Pattern(4), {1, 1, 1}, {}},
    {"hundred_at_0_on_32", 32, 64, 0, Pattern(100), {16, 9}, {}},
    {"unit_36_on_32", 32, 36, 0x3, Pattern(80), {9, 9, 3}, {}},
    {"nothing_at_odd_on_32", 32, 64, 0x102, {}, {1}, {{0x100, 0xF6EFE8E1}}},
};

// The parameter is the bus width in bits, and each run takes the cases of its width from the
// common table.
class BurnerProgramTest : public BurnerFlashTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(BurnerProgramTest, ProgramsPaddedUnits) {
  ASSERT_NO_FATAL_FAILURE(Start("AM29LV400BB", GetParam()));
  ASSERT_EQ(Open(), kStatusOk);
  for (const ProgramCase& c : kProgramCases) {
    if (c.bus_width != GetParam()) continue;
    SCOPED_TRACE(c.name);
    // The flash stays open over the cases, and so would the unit of the case before.
    ASSERT_EQ(SetWriteUnit(c.unit), kStatusOk);
    // The flash's own bytes around the erased range for the data: something else than 0xFF.
    Flash().SetContents(0, Pattern(0x200, 0xE1));
    // Erases the place for the data alone, as programming can clear bits but not set them. The
    // bytes around it keep their pattern, so padding with 0xFF or with wrong bytes would be
    // noticed.
    Fill(c.offset, static_cast<uint32_t>(c.data.size()), 0xFF);
    // Taken after the fill, then overlaid with the data: what the flash must hold when nothing but
    // the data has changed.
    Bytes expected = Contents(0, 0x200);
    std::copy(c.data.begin(), c.data.end(), expected.begin() + c.offset);
    TakeTrace();
    EXPECT_EQ(Write(c.offset, c.data), kStatusOk);
    const std::vector<TraceEvent> events = TakeTrace();
    EXPECT_EQ(WordsPerBracket(events), c.words_per_unit);
    const std::vector<TraceEvent> programs = OfKind(events, TraceKind::FlashProgram);
    // Bounded by both lists. A trace with too few programs has then already failed the comparison
    // of the counts.
    for (size_t i = 0; i < c.first_words.size() && i < programs.size(); ++i) {
      EXPECT_EQ(programs[i].address, c.first_words[i].first) << "program " << i;
      EXPECT_EQ(programs[i].value, c.first_words[i].second) << "program " << i;
    }
    // Covers the bytes before and after the data too, which the padded words have programmed with
    // their own values.
    EXPECT_EQ(Contents(0, 0x200), expected);
  }
}

// The unit a freshly opened flash programs with is one bus word.
TEST_F(BurnerFlashTest, OpenSetsTheWriteUnitToTheBusWidth) {
  ASSERT_NO_FATAL_FAILURE(Start("AM29LV400BB"));
  ASSERT_EQ(Open(), kStatusOk);
  TakeTrace();
  // Four bytes from 0x11 touch the words at 0x10, 0x12 and 0x14, and each gets a bracket of its
  // own. A larger unit would join them.
  ASSERT_EQ(Write(0x11, Pattern(4)), kStatusOk);
  EXPECT_EQ(WordsPerBracket(TakeTrace()), (std::vector<uint32_t>{1, 1, 1}));
}

INSTANTIATE_TEST_SUITE_P(BusWidths, BurnerProgramTest, ::testing::Values(16u, 32u));

TEST_F(BurnerFlashTest, WritesAWholePieceAndReadsItBack) {
  ASSERT_NO_FATAL_FAILURE(Start("AM29LV800BB", 32));
  ASSERT_EQ(Open(), kStatusOk);
  ASSERT_EQ(SetWriteUnit(64), kStatusOk);
  const Bytes data = Pattern(1024, 0x33);
  // 0x1FFFE3 + 29 is 0x200000, the size of the two chips, so the last byte written is the last of
  // the flash.
  EXPECT_EQ(Write(0x1FFFE3, Bytes(data.begin(), data.begin() + 29)), kStatusOk) << "up to the end of the flash";
  // An odd start with a whole piece: the first and the last bus word are both padded.
  EXPECT_EQ(Write(0x801, data), kStatusOk);
  EXPECT_EQ(Contents(0x801, 1024), data);
  EXPECT_EQ(Call(Op(wire::kOpReadFlash, {0x801, 1024})), Bytes(Answer(wire::kOpReadFlash, kStatusOk).Raw(data)));
  EXPECT_EQ(Call(Op(wire::kOpReadFlash, {0x1FFFE3, 29})),
            Bytes(Answer(wire::kOpReadFlash, kStatusOk).Raw(Bytes(data.begin(), data.begin() + 29))));
  // One byte more runs past the end. The response still has the 30 bytes that were asked for, all
  // zero, and none of the data that lies inside the flash.
  EXPECT_EQ(Call(Op(wire::kOpReadFlash, {0x1FFFE3, 30})), Bytes(Answer(wire::kOpReadFlash, 8).Raw(Bytes(30, 0))));
  EXPECT_EQ(Write(0x1FFFE3, Bytes(30, 0)), kStatusInvalidOffset);
}

// Programs that fail: the write stops at the failing unit, and nothing after it is
// programmed.
struct ProgramFaultCase {
  const char* name;
  const char* part;
  unsigned bus_width;
  std::function<void(sim::FlashBank&)> fault;
};
void PrintTo(const ProgramFaultCase& c, std::ostream* out) { *out << c.name; }

class BurnerProgramFaultTest : public BurnerFlashTest, public ::testing::WithParamInterface<ProgramFaultCase> {};

TEST_P(BurnerProgramFaultTest, StopsAtTheFailingUnit) {
  const ProgramFaultCase& c = GetParam();
  // 16 bus words: 32 bytes on 16 bits, 64 on 32. The offsets in the table are chosen for this,
  // from 0x20 to 0x3F and from 0x40 to 0x7F.
  const uint32_t unit = 32 * c.bus_width / 16;
  ASSERT_NO_FATAL_FAILURE(Start(c.part, c.bus_width));
  ASSERT_EQ(Open(), kStatusOk);
  ASSERT_EQ(SetWriteUnit(unit), kStatusOk);
  c.fault(Flash());  // inside the second unit
  const Bytes data = Pattern(3 * unit, 0x12);
  EXPECT_EQ(Write(0, data), kStatusFlashWriteError);
  // The failing unit itself is not compared, as its words before the fault may have been
  // programmed.
  EXPECT_EQ(Contents(0, unit), Bytes(data.begin(), data.begin() + unit)) << "the unit before is programmed";
  EXPECT_EQ(Contents(2 * unit, unit), Bytes(unit, 0xFF)) << "the unit after is not";
}

// On a 32-bit bus the offsets 0x42 and 0x43 belong to the upper chip. These cases make sure that
// the result of both halves is looked at and not just that of the lower one.
INSTANTIATE_TEST_SUITE_P(
    Faults, BurnerProgramFaultTest,
    ::testing::Values(
        ProgramFaultCase{"dq5_time_out", "AM29LV400BB", 16, [](sim::FlashBank& f) { f.FailProgramAt(0x30); }},
        ProgramFaultCase{"stuck_bit", "AM29LV400BB", 16, [](sim::FlashBank& f) { f.StickBitsAtZero(0x21, 0xFF); }},
        ProgramFaultCase{"stuck_bit_upper_chip", "AM29LV800BB", 32,
                         [](sim::FlashBank& f) { f.StickBitsAtZero(0x43, 0xFF); }},
        // Intel-style programming leaves a 0 that should be 1 without an error: only the
        // read-back sees it.
        ProgramFaultCase{"read_back_differs", "28F800B3B", 16, [](sim::FlashBank& f) { f.StickBitsAtZero(0x20, 0xFF); }},
        ProgramFaultCase{"read_back_differs_upper_chip", "28F800B3B", 32,
                         [](sim::FlashBank& f) { f.StickBitsAtZero(0x42, 0xFF); }},
        ProgramFaultCase{"status_register_error", "28F800B3B", 32, [](sim::FlashBank& f) { f.FailProgramAt(0x44); }},
        // Without DQ5 a failing program just never shows its data: the poll gives up.
        ProgramFaultCase{"no_dq5_never_done", "SST39VF400A", 16, [](sim::FlashBank& f) { f.FailProgramAt(0x22); }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Write unit, writability, CRC.

class BurnerWriteUnitTest : public BurnerFlashTest, public ::testing::WithParamInterface<unsigned> {};

// The size must be a multiple of the bus width and at most 16 bus words, so 32 bytes on 16 bits
// and 64 on 32. Here 33 breaks both rules and 34 just the limit.
TEST_P(BurnerWriteUnitTest, AcceptsWholeBusWordsUpToTheLimit) {
  // Size asked, status.
  const std::vector<std::pair<uint32_t, uint32_t>> cases16 = {
      {2, kStatusOk}, {32, kStatusOk}, {33, kStatusBadWriteBufferSize}, {34, kStatusBadWriteBufferSize},
      {64, kStatusBadWriteBufferSize}, {0, kStatusBadWriteBufferSize}, {1, kStatusBadWriteBufferSize},
  };
  // 36 is accepted: nine whole words, no power of two needed. 0x80000004 is a multiple of 4 and
  // would be negative as a signed number, so it passes a limit that is compared with signs.
  const std::vector<std::pair<uint32_t, uint32_t>> cases32 = {
      {4, kStatusOk}, {36, kStatusOk}, {64, kStatusOk}, {2, kStatusBadWriteBufferSize},
      {66, kStatusBadWriteBufferSize}, {68, kStatusBadWriteBufferSize}, {0x80000004, kStatusBadWriteBufferSize},
  };
  ASSERT_NO_FATAL_FAILURE(Start("AM29LV400BB", GetParam()));
  ASSERT_EQ(Open(), kStatusOk);
  for (const auto& [size, status] : GetParam() == 16 ? cases16 : cases32) {
    EXPECT_EQ(SetWriteUnit(size), status) << "size " << size;
  }
}

INSTANTIATE_TEST_SUITE_P(BusWidths, BurnerWriteUnitTest, ::testing::Values(16u, 32u));

// A refused size leaves the unit as it was.
TEST_F(BurnerFlashTest, RefusedWriteUnitKeepsTheLastOne) {
  ASSERT_NO_FATAL_FAILURE(Start("AM29LV400BB"));
  ASSERT_EQ(Open(), kStatusOk);
  ASSERT_EQ(SetWriteUnit(8), kStatusOk);
  ASSERT_EQ(SetWriteUnit(33), kStatusBadWriteBufferSize);
  TakeTrace();
  ASSERT_EQ(Write(0, Pattern(16)), kStatusOk);
  // 16 bytes in units of 8 are two brackets of four words. The unit set at the open would give
  // eight brackets of one.
  EXPECT_EQ(WordsPerBracket(TakeTrace()), (std::vector<uint32_t>{4, 4}));
}

TEST_F(BurnerFlashTest, CheckWritableComparesBitsWithoutWriting) {
  ASSERT_NO_FATAL_FAILURE(Start("AM29LV400BB"));
  ASSERT_EQ(Open(), kStatusOk);
  // Bytes with 0 bits in different places, at both even and odd offsets.
  Flash().SetContents(0x40, Bytes{0x1F, 0xFF, 0x00, 0xF0, 0x1F});
  // Sends the length together with the data to be compared; nothing of it is meant to reach the
  // flash.
  const auto check = [&](uint32_t offset, const Bytes& data) {
    return StatusOf(Op(wire::kOpCheckWritable, {offset, static_cast<uint32_t>(data.size())}).Raw(data));
  };
  TakeTrace();
  // Data can be programmed when it has no 1 where the flash has a 0. 0x0F fits into 0x1F, while
  // 0x3F needs bit 5, which is 0 there.
  EXPECT_EQ(check(0x40, {0x0F}), kStatusOk);
  EXPECT_EQ(check(0x40, {0x3F}), kStatusCannotReprogram);
  EXPECT_EQ(check(0x40, {0x1F, 0xAB, 0x00, 0xF0, 0x10}), kStatusOk);
  // The last of five bytes decides here: 0x30 needs bit 5 of 0x1F. The call before differs in that
  // byte alone and succeeds.
  EXPECT_EQ(check(0x40, {0x1F, 0xAB, 0x00, 0xF0, 0x30}), kStatusCannotReprogram);
  // The first byte fits and the second does not, as 0xF0 has bit 0 cleared.
  EXPECT_EQ(check(0x42, {0x00, 0x01}), kStatusCannotReprogram);
  EXPECT_EQ(check(0x7FFFF, {0xFF}), kStatusOk);
  EXPECT_EQ(check(0x7FFFF, {0xFF, 0xFF}), kStatusInvalidOffset);
  // With no data there is nothing that could clash.
  EXPECT_EQ(check(0x40, {}), kStatusOk);
  EXPECT_TRUE(OfKind(TakeTrace(), TraceKind::FlashCommand).empty());
}

TEST_F(BurnerFlashTest, CrcOfTheProgrammedBytes) {
  ASSERT_NO_FATAL_FAILURE(Start("AM29LV400BB"));
  ASSERT_EQ(Open(), kStatusOk);
  ASSERT_EQ(Write(0, Text("123456789")), kStatusOk);
  const auto crc = [&](uint32_t offset, uint32_t length, uint16_t initial) {
    return Call(Op(wire::kOpCrc, {offset, length}).U16(initial));
  };
  // 0x4B37 is the well-known check value of CRC-16/MODBUS for the digits 1 to 9: start value
  // 0xFFFF and no final inversion.
  EXPECT_EQ(crc(0, 9, 0xFFFF), Bytes(Answer(wire::kOpCrc, kStatusOk).U16(0x4B37)));
  // Over no bytes the start value comes back unchanged, so a host can carry a CRC on from range to
  // range.
  EXPECT_EQ(crc(0x123, 0, 0x1234), Bytes(Answer(wire::kOpCrc, kStatusOk).U16(0x1234)));
  // The end of the flash is a valid offset as long as nothing is read from it.
  EXPECT_EQ(crc(0x80000, 0, 0xFFFF), Bytes(Answer(wire::kOpCrc, kStatusOk).U16(0xFFFF)));
  // The second byte would be past the end. The CRC in a refused response is 0 and not the start
  // value.
  EXPECT_EQ(crc(0x7FFFF, 2, 0xFFFF), Bytes(Answer(wire::kOpCrc, kStatusInvalidOffset).U16(0)));
  // Unaligned, over words and bytes alike: the same as the host's CRC of those bytes.
  Flash().SetContents(0x1001, Text("123456789"));  // 0x1001.. is still erased
  EXPECT_EQ(crc(0x1001, 9, 0xFFFF), Bytes(Answer(wire::kOpCrc, kStatusOk).U16(0x4B37)));
}

// ---------------------------------------------------------------------------------------
// A chip that never gets done: the burner gives up after its bound and answers.

struct DeadChipCase {
  const char* name;
  const char* part;
  unsigned bus_width;
  uint32_t sector;
  uint32_t size;
  // Address and value of the last command cycle. On a 32-bit bus both halves carry the code, one
  // for each chip, as in 0x00FF00FF.
  std::pair<uint32_t, uint32_t> last_command;  // AMD-style reset, Intel-style read array
};
void PrintTo(const DeadChipCase& c, std::ostream* out) { *out << c.name; }

class BurnerDeadChipTest : public BurnerFlashTest, public ::testing::WithParamInterface<DeadChipCase> {};

TEST_P(BurnerDeadChipTest, EraseGivesUp) {
  const DeadChipCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Start(c.part, c.bus_width));
  ASSERT_EQ(Open(), kStatusOk);
  Flash().SetEraseTime(3600'000'000'000);  // an hour
  TakeTrace();
  // Waits up to 300 s for the answer instead of the usual 10, because the burner polls until its
  // own bound is reached.
  EXPECT_EQ(StatusOf(Op(wire::kOpEraseSector, {c.sector, c.size}), 0, 300s), kStatusEraseSectorError);
  // Giving up, the burner sends the chip back to reading its array.
  const std::vector<TraceEvent> commands = OfKind(TakeTrace(), TraceKind::FlashCommand);
  // Fatal, as the lines below look at the last element.
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.back().address, c.last_command.first);
  EXPECT_EQ(commands.back().value, c.last_command.second);
  // Nine bytes are the opcode, the status and one more u32. A burner still waiting for the chip
  // would not answer.
  EXPECT_EQ(Call(Op(wire::kOpVersion)).size(), 9u) << "and serves the next request";
}

INSTANTIATE_TEST_SUITE_P(Parts, BurnerDeadChipTest,
                         ::testing::Values(DeadChipCase{"amd", "AM29LV400BB", 16, 0x4000, 0x2000, {0xAAAA, 0xF0F0}},
                                           DeadChipCase{"intel", "28F800B3B", 32, 0x4000, 0x4000, {0, 0x00FF00FF}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Programs that never finish: each word's poll gives up after its bound.
struct StuckProgramCase {
  const char* name;
  const char* part;
  unsigned bus_width;
  std::pair<uint32_t, uint32_t> last_command;  // AMD-style reset, Intel-style read array
};
void PrintTo(const StuckProgramCase& c, std::ostream* out) { *out << c.name; }

class BurnerStuckProgramTest : public BurnerFlashTest, public ::testing::WithParamInterface<StuckProgramCase> {};

TEST_P(BurnerStuckProgramTest, ProgramGivesUp) {
  const StuckProgramCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Start(c.part, c.bus_width));
  ASSERT_EQ(Open(), kStatusOk);
  // An hour for a single word, in nanoseconds, so the first word already runs into the bound of
  // its poll.
  Flash().SetProgramTime(3600'000'000'000);
  TakeTrace();
  EXPECT_EQ(Write(0x100, Pattern(8)), kStatusFlashWriteError);
  const std::vector<TraceEvent> events = TakeTrace();
  // The 8 bytes are four words on a 16-bit bus and two on a 32-bit one. One program event means
  // that the write ended with the first of them.
  EXPECT_EQ(OfKind(events, TraceKind::FlashProgram).size(), 1u) << "nothing after the word that did not finish";
  const std::vector<TraceEvent> commands = OfKind(events, TraceKind::FlashCommand);
  ASSERT_FALSE(commands.empty());
  // A chip left outside its array mode would answer later reads with status and not with data, so
  // this must be the last cycle.
  EXPECT_EQ(commands.back().address, c.last_command.first);
  EXPECT_EQ(commands.back().value, c.last_command.second);
}

INSTANTIATE_TEST_SUITE_P(Parts, BurnerStuckProgramTest,
                         ::testing::Values(StuckProgramCase{"amd", "AM29LV400BB", 16, {0xAAAA, 0xF0F0}},
                                           StuckProgramCase{"amd_without_dq5", "SST39VF400A", 32,
                                                            {0x15554, 0xF0F0F0F0}},
                                           StuckProgramCase{"intel", "28F800B3B", 16, {0, 0x00FF}},
                                           StuckProgramCase{"intel_ready_wait", "LH28F800BJE", 32, {0, 0x00FF00FF}}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Requests that do not fit their fields or the buffers: status 21, no flash work, and
// nothing written outside the link buffers.

struct RefusalCase {
  const char* name;
  Bytes request;
  // The complete response: also when refused, a request gets the layout of its opcode, with zeros
  // for the outputs.
  Bytes response;
};

// The response to a refused open flash: the descriptor fields come from the record,
// here that of the open AM29LV400BB.
Bytes RefusedOpen() {
  return Answer(wire::kOpOpenFlash, kStatusInvalidParameter, {0, 0})
      .U8(0).U8(0).U16(0x22BA).U16(0x0001).U32(0x80000).U8(4)
      .U32(1).U32(0x4000).U32(2).U32(0x2000).U32(1).U32(0x8000).U32(7).U32(0x10000)
      .U8(0x41).U16(0x0001);
}

// The four fields before the descriptor are sound, so the refusal is due to what follows them.
Bytes Refused32(const Bytes& descriptor) {
  return Op(wire::kOpOpenFlashWithDescriptor, {0, 0, 0, 0}).Raw(descriptor);
}

const std::vector<RefusalCase> kRefusalCases = [] {
  // The response to this request has no descriptor in it, so one expected value serves for all of
  // its cases.
  const Bytes answer32 = Answer(wire::kOpOpenFlashWithDescriptor, kStatusInvalidParameter, {0, 0});
  Description seven_regions;
  // One region more than fits; six are served by the test below. The status is that of a request
  // that does not fit and not that of a bad descriptor, so the count is refused before the sizes
  // are added up.
  seven_regions.regions.assign(7, {1, 0x10000});
  Description long_name;
  long_name.part = std::string(64, 'P');
  Description long_maker;
  long_maker.maker = std::string(64, 'M');
  // The defaults encode to 59 bytes. Without the last 2 the options are missing. Without the last
  // 12 the command set, the options, the last region pair and one byte of the pair before it are
  // gone.
  const Bytes whole = Description{}.Encode();
  const Bytes part_only = Fields().Raw(Text("AM29LV400BB"));
  // 1025 is one byte above the largest piece, which the next test shows to be 1024. The lengths of
  // 0xFFFFFFFF are there for sums of offset, header and length that would wrap around to something
  // small.
  return std::vector<RefusalCase>{
      {"write_longer_than_a_piece", Op(wire::kOpWriteFlash, {0, 1025}).Raw(Bytes(1025, 0)),
       Answer(wire::kOpWriteFlash, kStatusInvalidParameter)},
      {"write_longer_than_sent", Op(wire::kOpWriteFlash, {0, 10}).Raw(Bytes(9, 0)),
       Answer(wire::kOpWriteFlash, kStatusInvalidParameter)},
      {"write_of_4g", Op(wire::kOpWriteFlash, {0, 0xFFFFFFFF}).Raw(Bytes(16, 0)),
       Answer(wire::kOpWriteFlash, kStatusInvalidParameter)},
      {"write_without_length", Op(wire::kOpWriteFlash).U32(0).U16(0).U8(0),
       Answer(wire::kOpWriteFlash, kStatusInvalidParameter)},
      {"check_longer_than_sent", Op(wire::kOpCheckWritable, {0, 4}).Raw(Bytes(3, 0)),
       Answer(wire::kOpCheckWritable, kStatusInvalidParameter)},
      {"check_longer_than_a_piece", Op(wire::kOpCheckWritable, {0, 1025}).Raw(Bytes(1025, 0)),
       Answer(wire::kOpCheckWritable, kStatusInvalidParameter)},
      {"read_longer_than_a_piece", Op(wire::kOpReadFlash, {0, 1025}),
       Answer(wire::kOpReadFlash, kStatusInvalidParameter)},
      {"read_of_4g", Op(wire::kOpReadFlash, {0, 0xFFFFFFFF}), Answer(wire::kOpReadFlash, kStatusInvalidParameter)},
      {"read_without_length", Op(wire::kOpReadFlash, {0}), Answer(wire::kOpReadFlash, kStatusInvalidParameter)},
      {"open_short", Op(wire::kOpOpenFlash, {0, 0, 0}).U16(0).U8(0), RefusedOpen()},
      {"erase_short", Op(wire::kOpEraseSector, {0}).U16(0).U8(0), Answer(wire::kOpEraseSector, 21)},
      {"blank_check_short", Op(wire::kOpBlankCheck, {0}), Answer(wire::kOpBlankCheck, 21)},
      {"sector_info_short", Op(wire::kOpSectorInfo).U16(0).U8(0), Answer(wire::kOpSectorInfo, 21, {0, 0})},
      {"write_unit_short", Op(wire::kOpSetWriteBufferSize), Answer(wire::kOpSetWriteBufferSize, 21)},
      {"crc_short", Op(wire::kOpCrc, {0, 9}).U8(0xFF), Answer(wire::kOpCrc, 21).U16(0)},
      {"descriptor_part_name_of_64", Refused32(long_name.Encode()), answer32},
      {"descriptor_maker_name_of_64", Refused32(long_maker.Encode()), answer32},
      {"descriptor_seven_regions", Refused32(seven_regions.Encode()), answer32},
      {"descriptor_part_name_without_nul", Refused32(Fields().Raw(Bytes(40, 'P'))), answer32},
      {"descriptor_maker_name_without_nul", Refused32(Fields().Raw(part_only).Raw(Bytes(8, 'M'))), answer32},
      {"descriptor_without_options", Refused32(Bytes(whole.begin(), whole.end() - 2)), answer32},
      {"descriptor_regions_cut_short", Refused32(Bytes(whole.begin(), whole.end() - 12)), answer32},
      {"descriptor_missing", Op(wire::kOpOpenFlashWithDescriptor, {0, 0, 0, 0}), answer32},
      {"descriptor_fields_short", Op(wire::kOpOpenFlashWithDescriptor, {0, 0, 0}), answer32},
  };
}();

TEST_F(BurnerFlashTest, RefusesRequestsThatDoNotFit) {
  ASSERT_NO_FATAL_FAILURE(Start("AM29LV400BB"));
  // The flash is open, so the requests are refused for their own shape and not because the flash
  // is closed.
  ASSERT_EQ(Open(), kStatusOk);
  const uint32_t around = 64;  // beyond the data area, where the stack is far away
  const uint32_t length = kBurnerZeroEnd - kBurnerZeroStart + around;
  // Blanks the two buffers in a copy of the memory. They change with each exchange, whereas the
  // rest of the burner's data must be the same before and after a refused request.
  const auto link_buffers = [&](Bytes memory) {
    std::fill_n(memory.begin() + (kBurnerReceiveBuffer - kBurnerZeroStart), wire::kBurnerReceiveBufferSize, 0);
    std::fill_n(memory.begin() + (kBurnerTransmitBuffer - kBurnerZeroStart), wire::kBurnerTransmitBufferSize, 0);
    return memory;
  };
  for (const RefusalCase& c : kRefusalCases) {
    SCOPED_TRACE(c.name);
    // Taken anew for each case, so a change is blamed on the request that made it.
    const Bytes before = link_buffers(module_->ReadMemory(kBurnerZeroStart, length));
    TakeTrace();
    EXPECT_EQ(Call(c.request), c.response);
    EXPECT_TRUE(OfKind(TakeTrace(), TraceKind::FlashCommand).empty()) << "no flash work";
    EXPECT_TRUE(link_buffers(module_->ReadMemory(kBurnerZeroStart, length)) == before)
        << "memory outside the link buffers changed";
  }
  // The flash is still open as it was.
  EXPECT_EQ(Call(Op(wire::kOpFlashSize)), Bytes(Answer(wire::kOpFlashSize, kStatusOk, {0x80000})));
}

// The largest requests that do fit are served.
TEST_F(BurnerFlashTest, ServesTheLargestRequestsThatFit) {
  ASSERT_NO_FATAL_FAILURE(Start("AM29LV400BB"));
  ASSERT_EQ(Open(), kStatusOk);
  const Bytes data = Pattern(1024, 0x5C);
  EXPECT_EQ(Write(0x3000, data), kStatusOk);
  EXPECT_EQ(StatusOf(Op(wire::kOpCheckWritable, {0x3000, 1024}).Raw(data)), kStatusOk);
  EXPECT_EQ(Call(Op(wire::kOpReadFlash, {0x3000, 1024})), Bytes(Answer(wire::kOpReadFlash, kStatusOk).Raw(data)));
  Description longest;
  longest.part = std::string(63, 'P');
  longest.maker = std::string(63, 'M');
  // Six regions, the most that fit. The later ones could be joined but are kept apart to fill the
  // table, and they add up: 0x4000 + 2 * 0x2000 + 0x8000 + 7 * 0x10000 is 0x80000.
  longest.regions = {{1, 0x4000}, {2, 0x2000}, {1, 0x8000}, {1, 0x10000}, {1, 0x10000}, {5, 0x10000}};
  // An open flash would refuse the description before looking at it.
  EXPECT_EQ(StatusOf(Op(wire::kOpCloseFlash)), kStatusOk);
  EXPECT_EQ(Call(OpenWith(longest)), Bytes(Answer(wire::kOpOpenFlashWithDescriptor, kStatusOk, {1, 1})));
  // Sector 9 is the fourth one of the sixth region, which starts at 0x30000. The right answer
  // shows that the last table entry was stored and is used.
  EXPECT_EQ(Call(Op(wire::kOpSectorInfo, {9})), Bytes(Answer(wire::kOpSectorInfo, kStatusOk, {0x60000, 0x10000})));
}

// ---------------------------------------------------------------------------------------
// Erase suspend and resume: with an interrupt of the service mask pending, the erase is
// suspended, the interrupt served and the erase resumed, until it is done.

struct SuspendCase {
  const char* name;
  uint8_t chip_id;
  const char* part;
  // The mask of interrupts to serve during an erase: 1 for FIQ, 2 for IRQ, 0xFF for both.
  uint32_t option_b;
  // Written with 1 to make an interrupt pending. The address depends on the chip and on the kind
  // of interrupt.
  uint32_t pending_register;
  bool suspends;
};
void PrintTo(const SuspendCase& c, std::ostream* out) { *out << c.name; }

class BurnerEraseSuspendTest : public BurnerFlashTest, public ::testing::WithParamInterface<SuspendCase> {};

TEST_P(BurnerEraseSuspendTest, ServesPendingInterrupts) {
  const SuspendCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Start(c.part, 16, c.chip_id));
  ASSERT_EQ(Open(0, 0, 0, c.option_b), kStatusOk);
  Fill(0x2000, 0x2000, 0x00);
  // 20 ms, so that the burner finds the interrupt pending while the erase is still running.
  Flash().SetEraseTime(20'000'000);
  module_->SetChipRegister(c.pending_register, 1);
  TakeTrace();
  // The two command sets have different names for their suspend and resume cycles in the trace.
  const bool amd = std::string(c.part) != "28F800B3B";
  EXPECT_EQ(Erase(amd ? 0x4000 : 0x2000, 0x2000), kStatusOk);
  const std::vector<std::string> names = CommandNames(TakeTrace());
  const size_t suspends = Count(names, amd ? "erase suspend" : "suspend");
  const size_t resumes = Count(names, amd ? "erase resume" : "resume");
  if (c.suspends) {
    EXPECT_GE(suspends, 1u);
    EXPECT_GE(resumes, 1u);
    // The difference is unsigned. More resumes than suspensions would wrap around to a huge number
    // and fail as well, so it can be just 0 or 1.
    EXPECT_LE(suspends - resumes, 1u) << "every suspension but a last one is resumed";
  } else {
    // Both counts are unsigned, so a sum of 0 means that neither command was sent.
    EXPECT_EQ(suspends + resumes, 0u);
  }
  EXPECT_EQ(Contents(amd ? 0x4000 : 0x2000, 0x2000), Bytes(0x2000, 0xFF));
}

// Three cases must not suspend: an IRQ is pending but option B names the FIQ, option B names
// nothing, and the part has no erase suspend. In each of them an interrupt is pending all the
// same, so it is the mask or the part that prevents the suspension.
INSTANTIATE_TEST_SUITE_P(
    Interrupts, BurnerEraseSuspendTest,
    ::testing::Values(SuspendCase{"irq", 0x22, "AM29LV400BB", 2, 0x800A0010, true},
                      SuspendCase{"fiq", 0x22, "AM29LV400BB", 1, 0x800A000C, true},
                      SuspendCase{"irq_pending_fiq_served", 0x22, "AM29LV400BB", 1, 0x800A0010, false},
                      SuspendCase{"both_on_chip_30", 0x30, "AM29LV400BB", 0xFF, 0x800A0018, true},
                      SuspendCase{"fiq_on_chip_35", 0x35, "AM29LV400BB", 1, 0x800A0014, true},
                      SuspendCase{"irq_on_chip_20", 0x20, "AM29LV400BB", 2, 0x800A0010, true},
                      SuspendCase{"intel", 0x22, "28F800B3B", 2, 0x800A0010, true},
                      SuspendCase{"none_asked", 0x22, "AM29LV400BB", 0, 0x800A0010, false},
                      SuspendCase{"part_without_suspend", 0x22, "MX29LV400B", 2, 0x800A0010, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// The flash access bracket, as the trace shows it: every flash write happens with bit 4
// of the chip select's configuration set, chip select 0's control cleared, and the
// interrupts masked that option A does not leave enabled; afterwards all is as before.

struct BracketCase {
  const char* name;
  uint8_t chip_id;
  const char* part;
  unsigned bus_width;
  uint32_t option_a;
  // In the CPSR 0x80 masks the IRQ and 0x40 the FIQ. Option A names what stays enabled: with 1,
  // the FIQ, 0x80 is left.
  uint32_t masked;  // I and F bits during flash writes
};
void PrintTo(const BracketCase& c, std::ostream* out) { *out << c.name; }

class BurnerBracketTest : public BurnerFlashTest, public ::testing::WithParamInterface<BracketCase> {};

TEST_P(BurnerBracketTest, EveryFlashWriteLiesInsideABracket) {
  const BracketCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Start(c.part, c.bus_width, c.chip_id));
  const uint32_t config_address = 0x80090000;
  // On chip 0x35 the control of chip select 0 is at another address than on the other chips tested
  // here.
  const uint32_t control_address = c.chip_id == 0x35 ? 0x80090018 : 0x8009003C;
  // The trace holds changes and not the state at its start, so both registers are read first and
  // then followed through the events.
  uint32_t config = module_->ReadChipRegister(config_address, 2);
  uint32_t control = module_->ReadChipRegister(control_address, 2);
  // The bracket is seen as a change from these values. If they were different at the start, the
  // checks at the end would prove nothing.
  ASSERT_EQ(config & 0x10, 0u);
  ASSERT_EQ(control, 1u);
  // Taken before the first flash command, to compare the interrupt masks with afterwards.
  const uint32_t cpsr_before = module_->CpuRegister(UC_ARM_REG_CPSR);
  TakeTrace();

  const uint32_t chips = c.bus_width / 16;
  ASSERT_EQ(Open(0, 0, c.option_a, 0), kStatusOk);
  // In both parts this number is the offset and also the size of one sector in a chip, so it
  // serves for both arguments of the erase.
  const uint32_t sector = std::string(c.part) == "AM29LV400BB" ? 0x8000 : 0x2000;
  Fill(sector * chips, 0x20, 0x00);
  EXPECT_EQ(Erase(sector * chips, sector * chips), kStatusOk);
  EXPECT_EQ(SetWriteUnit(32 * chips), kStatusOk);
  // Starts at an odd offset, so padded words are among the writes that are checked.
  EXPECT_EQ(Write(sector * chips + 1, Pattern(100)), kStatusOk);

  size_t writes = 0;
  // Replays the events in order: a register write updates the value known so far, and a flash
  // write is then judged by the values in force at that moment.
  for (const TraceEvent& event : TakeTrace()) {
    if (event.kind == TraceKind::RegisterWrite && event.address == config_address) config = event.value;
    if (event.kind == TraceKind::RegisterWrite && event.address == control_address) control = event.value;
    if (event.kind != TraceKind::FlashCommand && event.kind != TraceKind::FlashProgram) continue;
    ++writes;
    EXPECT_NE(config & 0x10, 0u) << FormatTraceEvent(event);
    EXPECT_EQ(control, 0u) << FormatTraceEvent(event);
    EXPECT_EQ(event.cpsr & 0xC0, c.masked) << FormatTraceEvent(event);
  }
  // Without this the loop would pass on a trace that holds no flash writes.
  EXPECT_GT(writes, 50u);
  EXPECT_EQ(config & 0x10, 0u) << "bit 4 cleared again";
  EXPECT_EQ(control, 1u) << "CS0 control back on";
  // Just the two mask bits are compared; flags and mode may differ at the moment of reading.
  EXPECT_EQ(module_->CpuRegister(UC_ARM_REG_CPSR) & 0xC0, cpsr_before & 0xC0) << "interrupt masks restored";
}

INSTANTIATE_TEST_SUITE_P(
    Chips, BurnerBracketTest,
    ::testing::Values(BracketCase{"amd_chip_22", 0x22, "AM29LV400BB", 16, 0, 0xC0},
                      BracketCase{"intel_locks_chip_20_on_32", 0x20, "28F800C3B", 32, 0, 0xC0},
                      BracketCase{"amd_chip_35", 0x35, "AM29LV400BB", 16, 0, 0xC0},
                      BracketCase{"fiq_left_enabled", 0x23, "AM29LV400BB", 16, 1, 0x80},
                      BracketCase{"irq_left_enabled", 0x30, "AM29LV400BB", 32, 2, 0x40},
                      BracketCase{"both_left_enabled", 0x22, "28F800C3B", 16, 0xFF, 0x00}),
    [](const auto& info) { return std::string(info.param.name); });

// The CS0 clear block is zero-filled after every operation that modifies the flash,
// and only then.
struct ClearBlockCase {
  const char* name;
  uint8_t chip_id;
  // Start of the memory that the burner clears on this chip.
  uint32_t block;
  uint32_t length;
  bool write;  // else erase
};
void PrintTo(const ClearBlockCase& c, std::ostream* out) { *out << c.name; }

class BurnerClearBlockTest : public BurnerFlashTest, public ::testing::WithParamInterface<ClearBlockCase> {};

TEST_P(BurnerClearBlockTest, ZeroFilledAfterModifying) {
  const ClearBlockCase& c = GetParam();
  // The page that holds the block: bytes before it (where the page has them) and after.
  const uint32_t from = std::max<uint32_t>(c.block - 0x100, c.block & ~0xFFFu);
  // 0x100 bytes beyond the block, to see that the clearing stops in time. For the block at
  // 0xA0000400 the range is 0xA0000300 to 0xA0000700. The one at 0xA0002000 starts its page, so
  // its range begins with the block and ends at 0xA0002500.
  const uint32_t to = c.block + c.length + 0x100;
  // The callback fills the range with 0x5A before the burner runs, so that a cleared byte can be
  // told from one that was zero to begin with.
  ASSERT_NO_FATAL_FAILURE(
      StartBurner(WithFlash("AM29LV400BB", 16, c.chip_id), [&] { LoadBlocks(from, Bytes(to - from, 0x5A)); }));
  ASSERT_EQ(Open(), kStatusOk);
  EXPECT_EQ(module_->ReadMemory(from, to - from), Bytes(to - from, 0x5A)) << "identification modifies nothing";
  // A blank check uses the flash too but changes nothing in it, so the block must keep its bytes.
  EXPECT_EQ(BlankCheck(0, 0x100), kStatusOk);
  EXPECT_EQ(module_->ReadMemory(from, to - from), Bytes(to - from, 0x5A));
  EXPECT_EQ(c.write ? Write(0x10, Pattern(3)) : Erase(0x4000, 0x2000), kStatusOk);
  // Zeros in the block alone. The 0x5A around it must survive, since that memory is not part of
  // what the burner clears.
  Bytes expected(to - from, 0x5A);
  std::fill_n(expected.begin() + (c.block - from), c.length, 0x00);
  EXPECT_EQ(module_->ReadMemory(from, to - from), expected);
}

INSTANTIATE_TEST_SUITE_P(Chips, BurnerClearBlockTest,
                         ::testing::Values(ClearBlockCase{"chip_20_erase", 0x20, 0xA0000400, 0x200, false},
                                           ClearBlockCase{"chip_20_write", 0x20, 0xA0000400, 0x200, true},
                                           ClearBlockCase{"chip_22_erase", 0x22, 0xA0002000, 0x400, false},
                                           ClearBlockCase{"chip_30_write", 0x30, 0xA0002000, 0x400, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace device_test
