// The code handlers both strip decoders share, and the set-up of a strip
// for their loops. Not part of the public interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "anim/strip/bit_reader.h"
#include "anim/strip/byte_moves.h"
#include "anim/strip/strip_decode.h"

namespace zem::strip::detail {

// Reads a fill's further pixel fields after its first one and lays the pixel
// out in memory order: depth 2 q, p; depth 3 p, r, q.
template <unsigned kDepth>
inline void TakeFillPixel(BitReader& bits, uint32_t first, uint8_t* pixel) {
  pixel[0] = static_cast<uint8_t>(first);
  if constexpr (kDepth == 2) {
    pixel[1] = pixel[0];
    pixel[0] = static_cast<uint8_t>(bits.Take(8));
  } else if constexpr (kDepth == 3) {
    pixel[2] = static_cast<uint8_t>(bits.Take(8));
    pixel[1] = static_cast<uint8_t>(bits.Take(8));
  }
}

// Strip bounds inside the segment; false when the strip does not fit.
inline bool StripSize(uint16_t dest_offset, uint16_t width, uint16_t rows, uint16_t depth, uint32_t& size,
                      uint32_t& stride) {
  const uint64_t row_bytes = uint64_t{width} * depth;
  const uint64_t bytes = row_bytes * rows;
  if (bytes > 0x10000u - dest_offset) return false;
  size = static_cast<uint32_t>(bytes);
  stride = static_cast<uint32_t>(row_bytes);
  return true;
}

// The codes both methods share, after their code word was consumed. Each
// checks the whole code once and returns false on corrupt data.
// kShortRuns: short runs of 1- and 2-byte pixels without a branch on their
// length (measured faster for FAST only; for 3-byte pixels it was slower).
template <unsigned kDepth, bool kShortRuns = false>
inline bool FillCode(BitReader& bits, uint32_t first, uint8_t* strip, uint32_t size, uint32_t& out) {
  uint8_t pixel[3];
  TakeFillPixel<kDepth>(bits, first, pixel);
  const uint32_t count = bits.TakeLength();
  if (bits.Overrun() || (size - out) / kDepth < count) return false;
  if (kShortRuns && kDepth < 3 && count * kDepth <= 16 && size - out >= 8) {
    StoreUpTo16(strip + out, PixelWord<kDepth>(pixel), count * kDepth);
  } else {
    FillPixels<kDepth>(strip + out, pixel, count);
  }
  out += count * kDepth;
  return true;
}

// A run of literals (kPrefix one bits and the byte), as many as the window
// holds after one refill; the caller has seen the first one.
template <unsigned kPrefix>
inline bool LiteralRun(BitReader& bits, uint8_t* strip, uint32_t size, uint32_t& out) {
  constexpr unsigned kBits = kPrefix + 8;
  constexpr uint32_t kMark = (1u << kPrefix) - 1;
  for (unsigned n = 0; n < 56 / kBits && bits.Peek(kPrefix) == kMark; ++n) {
    const uint8_t byte = static_cast<uint8_t>(bits.Peek(kBits));
    bits.Consume(kBits);
    if (out >= size || bits.Overrun()) return false;
    strip[out++] = byte;
  }
  return true;
}

// kBlended: short copies through CopyInStrip's blended stores. Measured
// faster for BEST only: FAST's short fills store words past their end, which
// the copy's loads of the old bytes would then wait on.
template <bool kBlended>
inline bool CopyAboveCode(const BitReader& bits, uint32_t count, uint8_t* strip, uint32_t size,
                          uint32_t stride, uint32_t& out) {
  if (out < stride || size - out < count || bits.Overrun()) return false;
  if constexpr (kBlended) {
    CopyInStrip(strip, size, out, out - stride, count);
  } else {
    CopyForward(strip, out, out - stride, count);
  }
  out += count;
  return true;
}

inline bool SkipCode(const BitReader& bits, uint32_t count, uint32_t size, uint32_t& out) {
  if (size - out < count || bits.Overrun()) return false;
  out += count;
  return true;
}

inline bool LongSkipCode(BitReader& bits, uint32_t low, uint32_t size, uint32_t& out) {
  return SkipCode(bits, 64 * bits.TakeLength() + low - 62, size, out);
}

// Checks the strip's place, sets up the bit window and runs
// loop(integral_constant<depth>, bits, strip, size, stride) for fill depth 1, 2 or 3.
template <typename Loop>
StripResult RunStrip(const uint8_t* source, size_t source_bytes, uint8_t* segment, uint16_t dest_offset,
                     uint16_t width, uint16_t rows, uint16_t depth, Loop loop) {
  uint32_t size = 0, stride = 0;
  if (!StripSize(dest_offset, width, rows, depth, size, stride)) return StripResult::kCorrupt;
  BitReader bits(source, source_bytes);
  uint8_t* strip = segment + dest_offset;
  switch (depth) {
    case 1:
      return loop(std::integral_constant<unsigned, 1>{}, bits, strip, size, stride);
    case 2:
      return loop(std::integral_constant<unsigned, 2>{}, bits, strip, size, stride);
    default:
      return loop(std::integral_constant<unsigned, 3>{}, bits, strip, size, stride);
  }
}

}  // namespace zem::strip::detail
