// Pieces shared by the two strip decoders: the bit window, the length code,
// the fill writers and the forward copy. Not part of the public interface.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "anim/strip/strip_decode.h"

namespace zem::strip::detail {

// The source as one string of bits, most significant bit of each byte first.
// A 64-bit window holds at least 56 unread bits after Refill(), more than the
// longest code (44 bits), so a code is decoded with one refill. Past the
// source's end the window fills with zeros; Overrun() tells whether a code
// consumed any of those.
class BitReader {
 public:
  BitReader(const uint8_t* source, size_t bytes) : source_(source), bytes_(bytes), total_bits_(bytes * 8) {}

  void Refill() {
    if (next_ + 8 <= bytes_) {
      uint64_t word;
      std::memcpy(&word, source_ + next_, 8);
      if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
      window_ |= word >> count_;
      next_ += (63 - count_) >> 3;
      count_ |= 56;
    } else {
      while (count_ < 56) {
        const uint64_t byte = next_ < bytes_ ? source_[next_] : 0;
        window_ |= byte << (56 - count_);
        ++next_;
        count_ += 8;
      }
    }
  }

  // The next bits (1 to 32) as an unsigned number, first bit most significant.
  uint32_t Peek(unsigned bits) const { return static_cast<uint32_t>(window_ >> (64 - bits)); }
  void Consume(unsigned bits) {
    window_ <<= bits;
    count_ -= bits;
  }
  uint32_t Take(unsigned bits) {
    const uint32_t value = Peek(bits);
    Consume(bits);
    return value;
  }
  // True when the codes so far used bits beyond the source's last byte.
  bool Overrun() const { return next_ * 8 - count_ > total_bits_; }

  // LengthCode: k - 2 zero bits and the k bits of n (2 <= n <= 255), or seven
  // zero bits and n - 256 in 9 bits (256 <= n <= 767).
  uint32_t TakeLength() {
    const uint32_t peek = Peek(16);
    // The guard bit caps the count at 7, so the count needs no zero test.
    const unsigned zeros = static_cast<unsigned>(std::countl_zero(peek | 0x100)) - 16;
    if (zeros >= 7) {
      Consume(16);
      return 256 + (peek & 0x1FF);
    }
    const unsigned bits = 2 * zeros + 2;
    Consume(bits);
    return peek >> (16 - bits);
  }

 private:
  const uint8_t* source_;
  size_t bytes_;
  size_t total_bits_;
  size_t next_ = 0;  // next source byte to enter the window
  uint64_t window_ = 0;
  unsigned count_ = 0;  // bits in the window
};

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

// Moves 1 to 16 bytes as memmove does, with two loads before two stores
// instead of a library call: most codes are that short.
inline void MoveShort(uint8_t* out, const uint8_t* in, uint32_t count) {
  const auto pair = [&](auto word) {
    decltype(word) head, tail;
    std::memcpy(&head, in, sizeof word);
    std::memcpy(&tail, in + count - sizeof word, sizeof word);
    std::memcpy(out, &head, sizeof word);
    std::memcpy(out + count - sizeof word, &tail, sizeof word);
  };
  if (count >= 8) {
    pair(uint64_t{});
  } else if (count >= 4) {
    pair(uint32_t{});
  } else if (count >= 2) {
    pair(uint16_t{});
  } else {
    *out = *in;
  }
}

// Moves 17 to 64 bytes as memmove does: every 16-byte load before the first
// store, the last pieces overlapping the earlier ones.
inline void MoveMedium(uint8_t* out, const uint8_t* in, uint32_t count) {
  struct Piece {
    uint8_t bytes[16];
  };
  Piece a, b, c, d;
  std::memcpy(&a, in, 16);
  std::memcpy(&d, in + count - 16, 16);
  if (count > 32) {
    std::memcpy(&b, in + 16, 16);
    std::memcpy(&c, in + count - 32, 16);
    std::memcpy(out + 16, &b, 16);
    std::memcpy(out + count - 32, &c, 16);
  }
  std::memcpy(out, &a, 16);
  std::memcpy(out + count - 16, &d, 16);
}

// Copies count bytes (1 to 32) from in to out without a branch on count:
// both 16-byte halves are loaded, merged with the old bytes under a mask and
// stored back, so the bytes of [out, out + 32) past count keep their values.
// 32 bytes at in and at out must lie inside the buffer. All loads come before
// the stores, which is a byte loop's result unless the source lies less than
// count bytes behind out.
inline void CopyUpTo32(uint8_t* out, const uint8_t* in, uint32_t count) {
  using Lanes = uint8_t __attribute__((vector_size(16)));
  alignas(16) static constexpr uint8_t kMask[64] = {
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  Lanes low, high, old_low, old_high, mask_low, mask_high;
  std::memcpy(&low, in, 16);
  std::memcpy(&high, in + 16, 16);
  std::memcpy(&old_low, out, 16);
  std::memcpy(&old_high, out + 16, 16);
  std::memcpy(&mask_low, kMask + 32 - count, 16);
  std::memcpy(&mask_high, kMask + 48 - count, 16);
  low = (low & mask_low) | (old_low & ~mask_low);
  high = (high & mask_high) | (old_high & ~mask_high);
  std::memcpy(out, &low, 16);
  std::memcpy(out + 16, &high, 16);
}

// Writes count bytes (1 to 16) of a pattern whose bytes repeat with a period
// that divides both 8 and count - 8, without a branch on count: word at out
// and, for count >= 8, at out + count - 8. The 8 bytes at out must lie inside
// the buffer; those past count keep their contents (read first, stored back).
inline void StoreUpTo16(uint8_t* out, uint64_t word, uint32_t count) {
  uint64_t old;
  std::memcpy(&old, out, 8);
  const uint32_t lead = count < 8 ? count : 8;
  const uint32_t end = count < 8 ? 8 : count;
  std::memcpy(out + end - 8, &word, 8);  // rewritten below when count < 8
  const uint64_t mask = ~uint64_t{0} >> (64 - 8 * lead);
  const uint64_t head = (word & mask) | (old & ~mask);
  std::memcpy(out, &head, 8);
}

// A 1- or 2-byte pixel repeated through 8 bytes.
template <unsigned kDepth>
inline uint64_t PixelWord(const uint8_t* pixel) {
  if constexpr (kDepth == 1) {
    return pixel[0] * 0x0101010101010101ull;
  } else {
    return (pixel[0] | uint64_t{pixel[1]} << 8) * 0x0001000100010001ull;
  }
}

// Writes count pixels of kDepth bytes each (1, 2 or 3).
template <unsigned kDepth>
inline void FillPixels(uint8_t* out, const uint8_t* pixel, uint32_t count) {
  if constexpr (kDepth == 1) {
    if (count <= 64) {
      uint8_t pattern[64];
      std::memset(pattern, pixel[0], sizeof pattern);
      if (count <= 16) {
        MoveShort(out, pattern, count);
      } else {
        MoveMedium(out, pattern, count);
      }
    } else {
      std::memset(out, pixel[0], count);
    }
  } else {
    uint32_t bytes = count * kDepth;
    if (bytes <= 12) {
      for (uint32_t i = 0; i < bytes; i += kDepth) std::memcpy(out + i, pixel, kDepth);
      return;
    }
    uint8_t pattern[24];
    for (uint32_t i = 0; i < 24; i += kDepth) std::memcpy(pattern + i, pixel, kDepth);
    while (bytes >= 24) {
      std::memcpy(out, pattern, 24);
      out += 24;
      bytes -= 24;
    }
    std::memcpy(out, pattern, bytes);
  }
}

// Copies count bytes from base + from to base + to with the result of a byte
// loop in increasing address order: a source just behind the destination
// repeats the bytes this copy writes. Both ranges lie inside base's buffer.
inline void CopyForward(uint8_t* base, uint32_t to, uint32_t from, uint32_t count) {
  uint8_t* out = base + to;
  const uint8_t* in = base + from;
  if (from >= to || to - from >= count) {
    if (count <= 16) {
      MoveShort(out, in, count);
    } else if (count <= 64) {
      MoveMedium(out, in, count);
    } else {
      std::memmove(out, in, count);
    }
    return;
  }
  const uint32_t distance = to - from;
  if (distance == 1) {
    std::memset(out, *in, count);
  } else if (count <= 16) {
    for (uint32_t i = 0; i < count; ++i) out[i] = in[i];
  } else {
    // Period `distance`: copy one period, then double the copied part.
    std::memcpy(out, in, distance);
    uint32_t done = distance;
    while (done < count) {
      const uint32_t piece = done < count - done ? done : count - done;
      std::memcpy(out + done, out, piece);
      done += piece;
    }
  }
}

// CopyForward inside a strip of size bytes; short copies that do not repeat
// their own bytes go without a branch on their length.
inline void CopyInStrip(uint8_t* strip, uint32_t size, uint32_t to, uint32_t from, uint32_t count) {
  if (count <= 32 && size - to >= 32 && size - from >= 32 && (from >= to || to - from >= count)) {
    CopyUpTo32(strip + to, strip + from, count);
  } else {
    CopyForward(strip, to, from, count);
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
