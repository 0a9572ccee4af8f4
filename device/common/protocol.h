// The wire protocol between the host and the two device programs: every request
// opcode, and the fixed sizes that both ends rely on. One table for the first-stage
// loader, the burner, the engine, the simulator's tests and the fuzz seeds.
//
// Requests carry even opcodes; the response to opcode K carries K + 1. The status codes
// that the burner's responses carry are in wire_status.h.
//
// Shared by freestanding device code (C++17) and the host, so constants only.
#pragma once

#include <stdint.h>

namespace wire {

// Request opcodes.
enum Opcode : uint8_t {
  // First-stage loader.
  kOpChangeSpeed = 0x00,        // u32 speed, u16 divisor
  kOpLoadBlock = 0x02,          // u32 address, data
  kOpStartProgram = 0x04,       // u32 address
  // Flash burner.
  kOpOpenFlash = 0x06,          // u32 chip select, u32 base offset, u32 option A, u32 option B
  kOpWriteFlash = 0x08,         // u32 offset, u32 length, data
  kOpReadFlash = 0x0A,          // u32 offset, u32 length
  kOpEraseSector = 0x0C,        // u32 sector offset, u32 sector size
  kOpCloseFlash = 0x0E,
  kOpFlashSize = 0x10,
  kOpSectorCount = 0x12,
  kOpSectorInfo = 0x14,         // u32 sector index
  kOpCheckWritable = 0x16,      // u32 offset, u32 length, data
  kOpBlankCheck = 0x18,         // u32 offset, u32 length
  kOpSetWriteBufferSize = 0x1A, // u32 size
  kOpVersion = 0x1C,
  kOpCrc = 0x1E,                // u32 offset, u32 length, u16 initial value
  kOpOpenFlashWithDescriptor = 0x20,  // as open flash, then a descriptor
  kOpEndSession = 0x22,         // answered by the single byte 0x23, no status
  kOpCrc32 = 0x24,              // u32 offset, u32 length, u32 initial value
  // First-stage loader again.
  kOpSetChipMode = 0x26,        // u8 mode
  kOpProgramRfClock = 0x28,     // u16 divisor, u8 count, data
  kOpReadChipId = 0x2A,
  kOpReadRfVariant = 0x2C,
  kOpReadClockA = 0x2E,
  kOpReadClockB = 0x30,
  // Block writes: opcodes above the set that every host knows, so a host that does not
  // know them never sends them. A host asks kOpFeatures before it uses the other two.
  kOpFeatures = 0x32,           // answered by u32 status, u32 feature bits, u32 block size, u32 largest stream
  kOpWriteBlock = 0x34,         // u32 offset, u32 length, u32 CRC-32, u8 format, u8 seal, stream
  kOpFinishBlocks = 0x36,       // answered by u32 status, u32 failure offset
  // Line speed: above the block writes, asked for once kFeatureSpeedTry is announced.
  kOpLineTest = 0x38,           // u16 count, count pattern bytes; answered by u32 status, the bytes
  kOpTrySpeed = 0x3A,           // u32 speed, u16 divisor, u16 window ms; answered by u32 status
};

// Block writes.
//
// Features (0x32), no fields. Answer 0x33: u32 status (0), u32 feature bits
// (kFeatureBlockWrites, kFeatureCrc32), u32 block size (the most image bytes one block holds,
// kBlockSize), u32 largest stream (the most stream bytes one write-block request
// carries, kBlockStreamMax). A burner without block writes does not answer at all.
//
// Write block (0x34): u32 offset (in the flash), u32 length (image bytes, 1 to the block
// size), u32 CRC-32 of those image bytes (as the CRC-32 command computes it from
// 0xFFFFFFFF, without the final inversion), u8 format (kBlockPlain: the stream is the
// length image bytes themselves; kBlockDeflate: the stream is raw Deflate, RFC 1951,
// final block marked, that inflates to exactly length bytes), u8 seal (FrameSeal in
// field_codec.h: the host's choice, so that the frame's checksum byte is never 0), then
// the stream (1 to kBlockStreamMax bytes). The burner waits for the block before it (if still
// programming), decodes this one into its block buffer, checks the decoded bytes
// against the CRC-32, answers, and then programs the block with the flash library's own programming
// (write units, verification after each unit, lock handling) while it already receives
// the next request: a frame that is complete during programming is acknowledged at
// once, and served when programming ends. With kBlockAnswerProgrammed in the format the
// burner programs the block first and takes nothing in meanwhile; it then answers with
// the block's own result, as finish blocks does, and clears a failure as finish does.
// Answer 0x35: u32 status, u32 failure offset.
//   - status 0: the block is decoded and programming has begun (with
//     kBlockAnswerProgrammed: the block is programmed and verified); earlier blocks have
//     all programmed so far;
//   - 21 (invalid parameter): fields that do not fit (length 0 or above the block size,
//     an unknown format, a plain stream whose size is not length, an empty stream), or
//     a frame that ends in a zero checksum byte, as the zeros that end a frame cut off
//     in the middle (a killed run's, found by the next run's recovery) always leave it;
//     failure offset = offset; nothing is programmed;
//   - kStatusBadBlockStream: the stream is corrupt or truncated or does not inflate to
//     exactly length bytes; failure offset = offset; nothing of it is programmed;
//   - kStatusBadBlockCrc: the decoded bytes do not have the block's CRC-32 (bytes
//     changed on the line in a way that the frame's 8-bit sum cannot see, or a frame
//     completed by another's bytes); failure offset = offset; nothing of it is
//     programmed;
//   - any flash status: programming of an earlier block failed at the failure offset
//     (the flash offset of the first write unit that failed); this block is not
//     decoded. Once programming has failed, every block is answered so, and nothing
//     more is programmed, until finish blocks.
//
// Finish blocks (0x36), no fields: waits for the programming under way. Answer 0x37:
// u32 status (0 when every block since the last finish is programmed and verified,
// else the first failure's status) and u32 failure offset (its flash offset, else 0).
// Clears the failure, so the next write block starts afresh.
constexpr uint32_t kFeatureBlockWrites = 1u << 0;
// The burner answers CRC-32 requests (kOpCrc32): a host compares the flash with an image
// by CRC-32 where it can, and by CRC-16 only with a burner that lacks them.
constexpr uint32_t kFeatureCrc32 = 1u << 1;
// The fastest line at which a host sends the next request while a block programs. While
// it programs, the burner polls its UART between the flash's busy polls and write units,
// at least once in a byte's time at this speed (bench_flash --poll-gaps measures the
// longest gap); at a faster line a byte could arrive while the last is still unread, and
// be lost. There the host sends each block with kBlockAnswerProgrammed, so that the line
// is quiet while the burner programs.
constexpr uint32_t kBlockOverlapMaxSpeed = 460800;

// Line speed.
//
// Line test (0x38): u16 count (0 to kLineTestMax), then exactly count pattern bytes.
// Answer 0x39: u32 status (0, or 21 for a count above kLineTestMax or other than the
// bytes that follow it), then the count bytes as they arrived (none when refused). The
// host compares them with what it sent: a line that garbles either way shows.
//
// Try speed (0x3A): u32 speed (for the record; the divisor says it all), u16 divisor
// (the UART's, at least kLowestDivisor), u16 window (milliseconds on the module's clock, 1
// to kLongestTryWindowMs). Answer 0x3B at the current speed: u32 status (0, or 21 for a
// request that does not fit: then nothing changes). Once the host's answer byte has come
// (unless it is kNak: the host did not get the answer) the burner moves its UART to the
// new divisor; then:
//   - a line test frame that arrives whole and sums right is acknowledged and answered
//     at the new speed, and once the host acknowledges that answer with kAck the burner
//     stays at the new speed;
//   - anything else (a frame of another request, one that sums wrong or announces more
//     than a line test holds, an answer byte other than kAck) or no frame and no answer
//     within the window sends the burner back to its old divisor, where it waits for
//     the next request as before the try. Nothing is answered at the new speed then.
// The window runs on the module's clock while the burner polls its UART with nothing
// received, so it is at least window milliseconds on a module; on the simulator an idle
// poll may sleep, which stretches it. A host that found the new speed wanting goes back
// to the old one and brings the burner back in step there: its bytes at the old speed
// arrive garbled at the new divisor and end the try at once, if the window has not.
constexpr uint32_t kFeatureSpeedTry = 1u << 2;
constexpr uint32_t kLineTestMax = 1024;
constexpr uint32_t kLineTestHeader = 1 + 2;                 // opcode, count
constexpr uint32_t kLineTestAnswerHeader = 1 + 4;           // opcode, status
constexpr uint16_t kLowestDivisor = 8;                      // 6138375 bit/s
constexpr uint32_t kLongestTryWindowMs = 10000;
enum BlockFormat : uint8_t {
  kBlockPlain = 0,
  kBlockDeflate = 1,
};
constexpr uint8_t kBlockAnswerProgrammed = 0x80;  // or'ed into the format
constexpr uint32_t kBlockSize = 16384;
constexpr uint32_t kBlockStreamMax = kBlockSize;
constexpr uint32_t kWriteBlockHeader = 1 + 4 + 4 + 4 + 1 + 1;  // opcode, offset, length, CRC-32, format, seal

// The burner's bound on one sector erase, on the module's clock: it answers an erase
// request within this time, with its erase error when the chip is still busy then.
// Datasheet maxima of the parts in the table reach about 15 s.
constexpr uint32_t kEraseBoundMs = 25000;

// The speeds at which a module's firmware may speak NMEA, where every session starts;
// 57600 is the usual one.
constexpr uint32_t kNmeaSpeeds[] = {4800, 9600, 19200, 38400, 57600, 115200};
constexpr uint32_t kUsualNmeaSpeed = 57600;

// The response opcode that answers a request opcode.
constexpr uint8_t ResponseOpcode(uint8_t request) { return static_cast<uint8_t>(request + 1); }

// Messages that answer no request: the burner's greeting once it runs.
constexpr uint8_t kBurnerReady = 0x05;

// Framing: u16 length, payload, checksum.
constexpr uint32_t kFrameOverhead = 3;

// The receiver's answer to each frame, one raw byte: kAck for a frame taken, kNak for
// one refused (bad checksum, too long).
constexpr uint8_t kAck = 0x06;
constexpr uint8_t kNak = 0x15;

// Fixed sizes of the loader.
constexpr uint32_t kLoaderBlockSize = 1280;                           // load-block data
constexpr uint32_t kLoadBlockHeader = 1 + 4;                          // opcode, address
constexpr uint32_t kLoaderReceiveBufferSize = kLoadBlockHeader + kLoaderBlockSize + 1;  // 1286

// Fixed sizes of the burner.
constexpr uint32_t kWritePieceSize = 1024;      // data of one write (and check-writable) request
constexpr uint32_t kReadMaxLength = 1024;       // data of one read response
constexpr uint32_t kWriteRequestHeader = 1 + 4 + 4;                   // opcode, offset, length
// A full write-block request of the largest stream, its checksum, 2 spare: 16402.
constexpr uint32_t kBurnerReceiveBufferSize = kWriteBlockHeader + kBlockStreamMax + 1 + 2;
constexpr uint32_t kReadResponseHeader = 1 + 4;                       // opcode, status
constexpr uint32_t kBurnerTransmitBufferSize = kReadResponseHeader + kReadMaxLength + kFrameOverhead;  // 1032
static_assert(kWriteRequestHeader + kWritePieceSize + 1 <= kBurnerReceiveBufferSize);
static_assert(kLineTestAnswerHeader + kLineTestMax + kFrameOverhead <= kBurnerTransmitBufferSize);
static_assert(kLineTestHeader + kLineTestMax + 1 <= kBurnerReceiveBufferSize);
static_assert(kWriteBlockHeader + kBlockStreamMax + 1 <= kBurnerReceiveBufferSize);
// A frame's length field is 16 bits.
static_assert(kBurnerReceiveBufferSize <= 0xFFFF);

// A descriptor on the wire (open-flash response, open-with-descriptor request): texts
// of at most this many characters before their NUL, and at most this many regions.
constexpr uint32_t kNameSize = 64;              // buffer bytes, NUL included
constexpr uint32_t kMaxNameLength = kNameSize - 1;
constexpr uint32_t kMaxRegions = 6;

// Descriptor fields after the two texts: device id, maker id, flash size, region count,
// then 8 bytes per region, then command set code and option bits.
constexpr uint32_t kDescriptorFixedFields = 2 + 2 + 4 + 1;
constexpr uint32_t kDescriptorRegionSize = 8;
constexpr uint32_t kDescriptorTrailer = 1 + 2;

}  // namespace wire
