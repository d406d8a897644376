// The strip decoders' byte moves: short copies and fills without library
// calls, masked stores that leave the bytes past their end as they were, and
// the forward copy that repeats its own bytes. Not part of the public
// interface.
#pragma once

#include <cstdint>
#include <cstring>

namespace zem::strip::detail {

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

}  // namespace zem::strip::detail
