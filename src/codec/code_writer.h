// Bit-level writer of strip codes, shared by WriteCodes and the encoders.
#pragma once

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

 private:
  void Bits(uint32_t value, unsigned bits);
  void Length(uint32_t n);

  bool best_;
  unsigned fill_depth_;
  std::vector<uint8_t> bytes_;  // the first used_ bytes are the stream
  size_t used_ = 0;
  uint64_t window_ = 0;  // pending bits, right-aligned
  unsigned count_ = 0;
};

}  // namespace zem::codec
