// The parts of a lossless WebP (VP8L) bitstream both of our coders write:
// the bit writer, the prefix-coded values (lengths, distances), canonical
// prefix codes of at most 15 bits and their code lengths as stored, and a
// small picture of literals (a colour table, a transform's sub-image).
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zem::tools::vp8l {

constexpr uint32_t kSignature = 0x2f;
constexpr uint32_t kMaxSide = 1u << 14;

// Alphabets: green holds the literals, then the length prefixes.
constexpr unsigned kLiterals = 256;
constexpr unsigned kLengthPrefixes = 24;
constexpr unsigned kGreenSymbols = kLiterals + kLengthPrefixes;
constexpr unsigned kDistancePrefixes = 40;
constexpr unsigned kMaxCodeLength = 15;

// Bits written least significant first.
class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
  // `bits` holds no bit at or above `n` (at most 32).
  void Put(uint32_t bits, unsigned n) {
    pending_ |= uint64_t{bits} << used_;
    used_ += n;
    if (used_ >= 32) {
      const size_t at = out_.size();
      out_.resize(at + 4);
      for (unsigned i = 0; i < 4; ++i) out_[at + i] = static_cast<uint8_t>(pending_ >> (8 * i));
      pending_ >>= 32;
      used_ -= 32;
    }
  }
  void Flush() {
    for (; used_ > 0; used_ = used_ > 8 ? used_ - 8 : 0, pending_ >>= 8)
      out_.push_back(static_cast<uint8_t>(pending_));
  }

 private:
  std::vector<uint8_t>& out_;
  uint64_t pending_ = 0;
  unsigned used_ = 0;
};

// Whether a bitstream holds a picture of `width` x `height` and `pixels`
// has them all.
inline bool Codable(size_t pixels, uint32_t width, uint32_t height) {
  return width != 0 && height != 0 && width <= kMaxSide && height <= kMaxSide &&
         pixels >= size_t{width} * height;
}

// The header up to the transforms: signature, size, alpha bit, version.
void PutHeader(BitWriter& out, uint32_t width, uint32_t height, bool alpha);

// A value of 1 or more as a prefix symbol and extra bits, as lengths and
// distance codes are stored.
struct Prefixed {
  uint32_t symbol, extra_bits, extra;
};
inline Prefixed Prefix(uint32_t value) {
  const uint32_t v = value - 1;
  if (v < 4) return {v, 0, 0};
  const uint32_t top = 31 - static_cast<uint32_t>(std::countl_zero(v));
  const uint32_t extra_bits = top - 1;
  return {2 * top + ((v >> extra_bits) & 1), extra_bits, v & ((1u << extra_bits) - 1)};
}

// A canonical prefix code: the lengths as stored, and each symbol's code
// bit-reversed for the writer; a code of one symbol writes no bits.
struct PrefixCode {
  std::array<uint8_t, kGreenSymbols> lengths{};
  std::array<uint8_t, kGreenSymbols> bits{};
  std::array<uint16_t, kGreenSymbols> codes{};
  unsigned size = 0;
  void Put(BitWriter& out, unsigned symbol) const { out.Put(codes[symbol], bits[symbol]); }
};

// The code for the counts of `size` symbols (at most kGreenSymbols), no
// length above `limit`.
void BuildCode(const uint32_t* counts, unsigned size, unsigned limit, PrefixCode& code);

// The code's lengths into the stream: a simple code for one or two small
// symbols, else the lengths run-length coded and coded again.
void PutCode(BitWriter& out, const PrefixCode& code);

// A picture of `n` ARGB literals as a sub-image is stored: no colour
// cache, the five codes, the pixels.
void PutLiterals(BitWriter& out, const uint32_t* argb, size_t n);

}  // namespace zem::tools::vp8l
