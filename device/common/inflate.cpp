#include "inflate.h"

namespace raw_deflate {
namespace {

// Length symbols 257..285 and distance symbols 0..29: base value and extra bits.
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                        193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block's header gives the code-length code's lengths.
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

constexpr uint32_t kFastMask = (1u << kFastBits) - 1;

class Decoder {
 public:
  Decoder(const uint8_t* input, uint32_t input_length, uint8_t* output, uint32_t output_capacity,
          Workspace& workspace)
      : in_(input),
        in_start_(input),
        in_end_(input + input_length),
        out_(output),
        out_start_(output),
        out_end_(output + output_capacity),
        work_(workspace) {}

  Status Run() {
    bool final_block = false;
    while (!final_block) {
      uint32_t header;
      if (!Bits(3, header)) return status_;
      final_block = (header & 1) != 0;
      switch (header >> 1) {
        case 0:
          if (!Stored()) return status_;
          break;
        case 1:
          FixedCodes();
          if (!Codes()) return status_;
          break;
        case 2:
          if (!DynamicCodes() || !Codes()) return status_;
          break;
        default:
          return Status::kCorrupt;
      }
    }
    return Status::kOk;
  }

  uint32_t Written() const { return static_cast<uint32_t>(out_ - out_start_); }
  // Whole bytes still in the bit buffer were never used.
  uint32_t Used() const { return static_cast<uint32_t>(in_ - in_start_) - bit_count_ / 8; }

 private:
  bool Fail(Status status) {
    status_ = status;
    return false;
  }

  // Tops the bit buffer up to at least 25 bits, or to the end of the input.
  [[gnu::always_inline]] void Refill() {
    while (bit_count_ <= 24 && in_ != in_end_) {
      bits_ |= static_cast<uint32_t>(*in_++) << bit_count_;
      bit_count_ += 8;
    }
  }

  // Takes count (at most 16) bits, first bit of the stream lowest.
  bool Bits(unsigned count, uint32_t& value) {
    if (bit_count_ < count) {
      Refill();
      if (bit_count_ < count) return Fail(Status::kTruncated);
    }
    value = bits_ & ((1u << count) - 1);
    bits_ >>= count;
    bit_count_ -= count;
    return true;
  }

  // Builds the table for the code of the given lengths: false for an over-subscribed
  // code. An incomplete code is taken as it is; its unused codes fail when decoded.
  bool Build(HuffmanTable& table, const uint8_t* lengths, unsigned symbol_count) {
    for (uint16_t& count : table.counts) count = 0;
    for (unsigned symbol = 0; symbol < symbol_count; ++symbol) ++table.counts[lengths[symbol]];
    table.counts[0] = 0;
    int left = 1;
    uint16_t offsets[kMaxCodeLength + 2];
    offsets[1] = 0;
    for (unsigned length = 1; length <= kMaxCodeLength; ++length) {
      left = left * 2 - table.counts[length];
      if (left < 0) return false;
      offsets[length + 1] = static_cast<uint16_t>(offsets[length] + table.counts[length]);
    }
    for (unsigned symbol = 0; symbol < symbol_count; ++symbol) {
      if (lengths[symbol] != 0) table.symbols[offsets[lengths[symbol]]++] = static_cast<uint16_t>(symbol);
    }
    // The short codes in canonical order fill every fast entry whose low bits are the
    // code as it arrives (its first bit lowest).
    for (uint16_t& entry : table.fast) entry = 0;
    uint32_t code = 0;
    unsigned index = 0;
    for (unsigned length = 1; length <= kFastBits; ++length) {
      for (unsigned n = 0; n < table.counts[length]; ++n, ++code) {
        uint32_t reversed = 0;
        for (unsigned bit = 0; bit < length; ++bit) reversed |= ((code >> bit) & 1) << (length - 1 - bit);
        const uint16_t entry = static_cast<uint16_t>(table.symbols[index++] << 4 | length);
        for (uint32_t slot = reversed; slot <= kFastMask; slot += 1u << length) table.fast[slot] = entry;
      }
      code <<= 1;
    }
    return true;
  }

  // Decodes one symbol; false when the input ends inside the code or the code is unused.
  // The look-up is inlined into the loops that call it, the rarer long codes are not.
  [[gnu::always_inline]] bool Decode(const HuffmanTable& table, unsigned& symbol) {
    if (bit_count_ < kMaxCodeLength) Refill();
    const uint16_t entry = table.fast[bits_ & kFastMask];
    const unsigned length = entry & 15;
    if (entry == 0 || length > bit_count_) return DecodeLong(table, symbol);
    bits_ >>= length;
    bit_count_ -= length;
    symbol = entry >> 4;
    return true;
  }

  // A code longer than kFastBits (or none, or one cut by the input's end): first bit
  // first through the lengths.
  [[gnu::noinline]] bool DecodeLong(const HuffmanTable& table, unsigned& symbol) {
    int code = 0;
    int first = 0;
    int index = 0;
    for (unsigned length = 1; length <= kMaxCodeLength; ++length) {
      if (length > bit_count_) return Fail(HasCodes(table, length) ? Status::kTruncated : Status::kCorrupt);
      code |= static_cast<int>((bits_ >> (length - 1)) & 1);
      const int count = table.counts[length];
      if (code - first < count) {
        bits_ >>= length;
        bit_count_ -= length;
        symbol = table.symbols[index + code - first];
        return true;
      }
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    return Fail(Status::kCorrupt);
  }

  // Whether the code has codes of this length or longer: with none, the bits seen so far
  // already ruled every code out.
  static bool HasCodes(const HuffmanTable& table, unsigned length) {
    for (; length <= kMaxCodeLength; ++length) {
      if (table.counts[length] != 0) return true;
    }
    return false;
  }

  bool Stored() {
    // Back to the byte boundary: whole bytes in the bit buffer go back to the input.
    in_ -= bit_count_ / 8;
    bits_ = 0;
    bit_count_ = 0;
    if (in_end_ - in_ < 4) return Fail(Status::kTruncated);
    const uint32_t length = in_[0] | static_cast<uint32_t>(in_[1]) << 8;
    const uint32_t complement = in_[2] | static_cast<uint32_t>(in_[3]) << 8;
    in_ += 4;
    if ((length ^ 0xFFFF) != complement) return Fail(Status::kCorrupt);
    if (static_cast<uint32_t>(out_end_ - out_) < length) return Fail(Status::kOutputFull);
    if (static_cast<uint32_t>(in_end_ - in_) < length) return Fail(Status::kTruncated);
    for (uint32_t n = 0; n < length; ++n) *out_++ = *in_++;
    return true;
  }

  void FixedCodes() {
    uint8_t* lengths = work_.lengths;
    unsigned symbol = 0;
    for (; symbol < 144; ++symbol) lengths[symbol] = 8;
    for (; symbol < 256; ++symbol) lengths[symbol] = 9;
    for (; symbol < 280; ++symbol) lengths[symbol] = 7;
    for (; symbol < kLiteralLengthSymbols; ++symbol) lengths[symbol] = 8;
    for (unsigned n = 0; n < 30; ++n) lengths[symbol + n] = 5;
    // Both codes are complete: Build cannot fail.
    Build(work_.literal_length, lengths, kLiteralLengthSymbols);
    Build(work_.distance, lengths + kLiteralLengthSymbols, 30);
  }

  bool DynamicCodes() {
    uint32_t literal_count, distance_count, code_length_count;
    if (!Bits(5, literal_count) || !Bits(5, distance_count) || !Bits(4, code_length_count)) return false;
    literal_count += 257;
    distance_count += 1;
    code_length_count += 4;
    if (literal_count > 286 || distance_count > 30) return Fail(Status::kCorrupt);

    uint8_t* lengths = work_.lengths;
    for (unsigned n = 0; n < 19; ++n) {
      uint32_t length = 0;
      if (n < code_length_count && !Bits(3, length)) return false;
      lengths[kCodeLengthOrder[n]] = static_cast<uint8_t>(length);
    }
    HuffmanTable& code_lengths = work_.distance;
    if (!Build(code_lengths, lengths, 19)) return Fail(Status::kCorrupt);

    const unsigned total = literal_count + distance_count;
    unsigned n = 0;
    while (n < total) {
      unsigned symbol;
      if (!Decode(code_lengths, symbol)) return false;
      if (symbol < 16) {
        lengths[n++] = static_cast<uint8_t>(symbol);
        continue;
      }
      uint8_t repeated = 0;
      uint32_t repeat;
      if (symbol == 16) {
        if (n == 0) return Fail(Status::kCorrupt);
        repeated = lengths[n - 1];
        if (!Bits(2, repeat)) return false;
        repeat += 3;
      } else if (symbol == 17) {
        if (!Bits(3, repeat)) return false;
        repeat += 3;
      } else {
        if (!Bits(7, repeat)) return false;
        repeat += 11;
      }
      if (repeat > total - n) return Fail(Status::kCorrupt);
      while (repeat-- != 0) lengths[n++] = repeated;
    }
    // A block without its end-of-block code could never end.
    if (lengths[256] == 0) return Fail(Status::kCorrupt);
    if (!Build(work_.literal_length, lengths, literal_count) ||
        !Build(work_.distance, lengths + literal_count, distance_count))
      return Fail(Status::kCorrupt);
    return true;
  }

  // The symbols of one compressed block, up to its end-of-block code.
  bool Codes() {
    for (;;) {
      unsigned symbol;
      if (!Decode(work_.literal_length, symbol)) return false;
      if (symbol < 256) {
        if (out_ == out_end_) return Fail(Status::kOutputFull);
        *out_++ = static_cast<uint8_t>(symbol);
        continue;
      }
      if (symbol == 256) return true;
      symbol -= 257;
      if (symbol >= 29) return Fail(Status::kCorrupt);
      uint32_t extra;
      if (!Bits(kLengthExtra[symbol], extra)) return false;
      const uint32_t length = kLengthBase[symbol] + extra;
      if (!Decode(work_.distance, symbol)) return false;
      if (symbol >= 30) return Fail(Status::kCorrupt);
      if (!Bits(kDistanceExtra[symbol], extra)) return false;
      const uint32_t distance = kDistanceBase[symbol] + extra;
      if (distance > static_cast<uint32_t>(out_ - out_start_)) return Fail(Status::kCorrupt);
      if (length > static_cast<uint32_t>(out_end_ - out_)) return Fail(Status::kOutputFull);
      // Byte by byte: a reference may overlap the bytes it produces.
      const uint8_t* from = out_ - distance;
      for (uint32_t n = 0; n < length; ++n) out_[n] = from[n];
      out_ += length;
    }
  }

  const uint8_t* in_;
  const uint8_t* const in_start_;
  const uint8_t* const in_end_;
  uint8_t* out_;
  uint8_t* const out_start_;
  uint8_t* const out_end_;
  Workspace& work_;
  uint32_t bits_ = 0;
  unsigned bit_count_ = 0;
  Status status_ = Status::kOk;
};

}  // namespace

Result Inflate(const uint8_t* input, uint32_t input_length, uint8_t* output, uint32_t output_capacity,
               Workspace& workspace) {
  Decoder decoder(input, input_length, output, output_capacity, workspace);
  const Status status = decoder.Run();
  return {status, decoder.Written(), status == Status::kOk ? decoder.Used() : 0};
}

}  // namespace raw_deflate
