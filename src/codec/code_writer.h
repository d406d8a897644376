// Bit-level writer of strip codes, shared by WriteCodes and the encoders.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "codec/strip_encode.h"

namespace zem::codec {

// Bits of the LengthCode of n (2..767).
inline unsigned LengthBits(uint32_t n) {
  return n < 256 ? 2 * static_cast<unsigned>(std::bit_width(n)) - 2 : 16;
}

// Fill depth: any depth other than 1 or 2 fills 3-byte pixels.
inline unsigned FillDepth(uint16_t depth) {
  return depth == 1 || depth == 2 ? depth : 3;
}

namespace detail {
[[noreturn]] void Reject(const char* what);
inline void Require(bool ok, const char* what) {
  if (!ok) [[unlikely]]
    Reject(what);
}
}  // namespace detail

// Put and the bit moves are inline: the encoders put a code every byte or two.
class CodeWriter {
 public:
  CodeWriter(Method method, uint16_t depth) : best_(method == Method::kBest), fill_depth_(FillDepth(depth)) {}

  // Appends one code; throws std::invalid_argument when a field is out of range.
  void Put(const Code& code);
  // Pads to a whole byte and hands over the stream.
  std::vector<uint8_t> Finish();

  // Starts a new stream, keeping the memory of the last one.
  void Start(Method method, uint16_t depth);
  // Pads to a whole byte; the stream stays the writer's until Start.
  const std::vector<uint8_t>& Pad();

  // Appends the low bits (1..32) of value as they are, for an encoder that
  // lays out codes it knows to be in range.
  void Bits(uint32_t value, unsigned bits);

 private:
  void Length(uint32_t n);

  bool best_;
  unsigned fill_depth_;
  std::vector<uint8_t> bytes_;  // the first used_ bytes are the stream
  size_t used_ = 0;
  uint64_t window_ = 0;  // pending bits, right-aligned
  unsigned count_ = 0;
};

// Code-word widths and prefixes: FAST 10 bits, BEST 12 bits.
inline void CodeWriter::Bits(uint32_t value, unsigned bits) {
  window_ = (window_ << bits) | (value & ((uint64_t{1} << bits) - 1));
  count_ += bits;
  // At most 39 bits are pending here: five whole bytes.
  if (bytes_.size() < used_ + 5) bytes_.resize(std::max<size_t>(2 * bytes_.size(), 256));
  uint8_t* out = bytes_.data() + used_;
  while (count_ >= 8) {
    count_ -= 8;
    *out++ = static_cast<uint8_t>(window_ >> count_);
  }
  used_ = static_cast<size_t>(out - bytes_.data());
}

inline void CodeWriter::Length(uint32_t n) {
  detail::Require(n >= 2 && n <= 767, "length code outside 2..767");
  Bits(n < 256 ? n : n - 256, LengthBits(n));
}

inline void CodeWriter::Put(const Code& code) {
  const unsigned word = best_ ? 12 : 10;
  switch (code.kind) {
    case CodeKind::kLiteral:
      detail::Require(code.value <= 0xFF, "literal above 255");
      Bits((best_ ? 0x300u : 0x100u) | code.value, best_ ? 10 : 9);
      break;
    case CodeKind::kFill:
      Bits(code.fields[0], word);
      if (fill_depth_ >= 2) Bits(code.fields[1], 8);
      if (fill_depth_ == 3) Bits(code.fields[2], 8);
      Length(code.count);
      break;
    case CodeKind::kCopyAbove:
      detail::Require(code.count >= 2 && code.count <= (best_ ? 129u : 65u), "CopyAbove length out of range");
      if (best_) {
        Bits(0x100 + code.count - 2, 12);
      } else {
        Bits(0x80 + code.count - 2, 9);
      }
      break;
    case CodeKind::kSkip:
      detail::Require(code.count >= 2 && code.count <= 65, "Skip length out of range");
      Bits(0x180 + code.count - 2, word);
      break;
    case CodeKind::kLongSkip:
      detail::Require(code.count >= 66 && code.count <= 49089, "LongSkip length out of range");
      Bits(0x1C0 + (code.count + 62) % 64, word);
      Length((code.count + 62) / 64);
      break;
    case CodeKind::kCopy:
      detail::Require(best_, "Copy in a FAST stream");
      detail::Require(code.row < 24 && code.column < 64, "Copy position out of range");
      Bits(0x600 + 64u * code.row + code.column, 12);
      Length(code.count);
      break;
    case CodeKind::kRepeat:
      detail::Require(best_, "Repeat in a FAST stream");
      detail::Require(code.value < 1024, "Repeat entry above 1023");
      Bits(0x200 + code.value, 12);
      break;
    case CodeKind::kEnd:
      Bits(0x1C0, word);
      break;
    case CodeKind::kBits:
      detail::Require(code.count >= 1 && code.count <= 32, "bit count outside 1..32");
      Bits(code.value, code.count);
      break;
  }
}

}  // namespace zem::codec
