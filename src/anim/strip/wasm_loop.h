// The wide loops' moves in WebAssembly SIMD128 (included by wide_loop.h).
// WebAssembly has no masked store: a store that must leave the bytes past a
// code as they are, without reading them, is 16-byte pieces and a last part
// of 1 to 16 bytes as two overlapping stores of a power of two. Not part of
// the public interface.
#pragma once

#include <wasm_simd128.h>

#include <cstdint>
#include <cstring>

#include "anim/strip/byte_moves.h"

#define ZEM_WIDE_TARGET
#define ZEM_LEADING_ZEROS __builtin_clzll

namespace zem::strip::detail {

// The narrowest row the wide loops take: a CopyAbove, moved in pieces of
// 16 bytes, never reads a piece it has not written yet.
constexpr uint32_t kWideBytes = 64;
constexpr uint32_t kPieceBytes = 16;
// Short copies through blended stores (CopyUpTo32, CopyInStrip): their
// 16-byte blends, loads of the old bytes and all, beat pieces and exact
// stores here.
constexpr bool kBlendedMoves = true;

// The bytes of the first kCount literals of kCodeBits bits each (their byte
// last), in memory order.
template <unsigned kCodeBits, unsigned kCount>
inline uint64_t LiteralBytes(uint64_t w) {
  uint64_t bytes = 0;
  for (unsigned i = 0; i < kCount; ++i) bytes |= (w >> (64 - kCodeBits * (i + 1)) & 0xFF) << 8 * i;
  return bytes;
}
#define ZEM_LITERAL_BYTES(w, code_bits, count) detail::LiteralBytes<code_bits, count>(w)

template <typename Word>
inline void StoreWord(uint8_t* out, uint64_t word) {
  const auto narrow = static_cast<Word>(word);
  std::memcpy(out, &narrow, sizeof narrow);
}

// The first count (1 to 8) bytes of bytes, in memory order.
inline void StoreBytes(uint8_t* out, uint64_t bytes, uint32_t count) {
  if (count >= 4) {
    StoreWord<uint32_t>(out, bytes);
    StoreWord<uint32_t>(out + count - 4, bytes >> 8 * (count - 4));
  } else if (count >= 2) {
    StoreWord<uint16_t>(out, bytes);
    StoreWord<uint16_t>(out + count - 2, bytes >> 8 * (count - 2));
  } else {
    *out = static_cast<uint8_t>(bytes);
  }
}

// Moves count bytes from from to out as a byte loop does when from lies
// ahead of out or at least kPieceBytes behind it: whole pieces in order, then
// the rest with its loads before its stores.
inline void MovePieces(uint8_t* out, const uint8_t* from, uint32_t count) {
  uint32_t k = 0;
  for (; count - k >= kPieceBytes; k += kPieceBytes) wasm_v128_store(out + k, wasm_v128_load(from + k));
  if (k < count) MoveShort(out + k, from + k, count - k);
}

inline void FillPieces(uint8_t* out, uint8_t byte, uint32_t count) {
  if (count >= kPieceBytes) {
    const v128_t pattern = wasm_i8x16_splat(static_cast<int8_t>(byte));
    for (uint32_t k = 0; k < count - kPieceBytes; k += kPieceBytes) wasm_v128_store(out + k, pattern);
    wasm_v128_store(out + count - kPieceBytes, pattern);
    return;
  }
  const uint64_t pattern = byte * 0x0101010101010101ull;
  if (count >= 8) {
    StoreWord<uint64_t>(out, pattern);
    StoreWord<uint64_t>(out + count - 8, pattern);
  } else {
    StoreBytes(out, pattern, count);
  }
}

// The x86-64 loops' two-piece forms, which there save a branch on count;
// here the pieces are 16 bytes and these are the plain moves.
inline void MoveTwoPieces(uint8_t* out, const uint8_t* from, uint32_t count) {
  MovePieces(out, from, count);
}
inline void FillTwoPiecesFirst(uint8_t* out, uint8_t byte, uint32_t count) {
  FillPieces(out, byte, count);
}

}  // namespace zem::strip::detail
