// What the FAST and BEST wide loops share: the processor features they are
// compiled for, their moves and the loop around their codes. For x86-64
// (masked stores) and for WebAssembly SIMD128 (wasm_loop.h); ZEM_WIDE_LOOP
// says there is one. Not part of the public interface.
#pragma once

#if defined(__x86_64__) || defined(__wasm_simd128__)
#define ZEM_WIDE_LOOP 1

#include <cstdint>

#include "anim/strip/bit_reader.h"

#if defined(__x86_64__)
#include <immintrin.h>

#define ZEM_WIDE_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,bmi,bmi2,lzcnt")))
// Leading zero bits of a 64-bit word that is not 0. This and
// ZEM_LITERAL_BYTES are macros: a function around the intrinsic changes how
// GCC compiles the loops.
#define ZEM_LEADING_ZEROS _lzcnt_u64

namespace zem::strip::detail {

// The bytes of one masked store, and the narrowest row the wide loops take:
// a CopyAbove, moved in pieces of that many bytes, never reads its own piece.
constexpr uint32_t kWideBytes = 64;
// Short copies through blended stores (CopyUpTo32, CopyInStrip) rather than
// in pieces.
constexpr bool kBlendedMoves = false;

// The first count (at most kWideBytes) bytes: BZHI reads only the low 8
// bits of its count.
ZEM_WIDE_TARGET inline __mmask64 Span(uint32_t count) {
  return _bzhi_u64(~0ull, count);
}

// Moves count bytes from from to out in pieces of kWideBytes with masked
// loads and stores, as a byte loop does when from lies ahead of out or at
// least kWideBytes behind it. The bytes past count keep their values.
ZEM_WIDE_TARGET inline void MovePieces(uint8_t* out, const uint8_t* from, uint32_t count) {
  for (uint32_t k = 0; k < count; k += kWideBytes) {
    const __mmask64 span = Span(count - k < kWideBytes ? count - k : kWideBytes);
    _mm512_mask_storeu_epi8(out + k, span, _mm512_maskz_loadu_epi8(span, from + k));
  }
}

// MovePieces for count at most 2 * kWideBytes without a branch on count:
// always two masked moves, the second of no bytes for a short count. The
// second piece is loaded after the first is stored, as MovePieces does.
ZEM_WIDE_TARGET inline void MoveTwoPieces(uint8_t* out, const uint8_t* from, uint32_t count) {
  const __mmask64 first = Span(count), second = Span(count > kWideBytes ? count - kWideBytes : 0);
  _mm512_mask_storeu_epi8(out, first, _mm512_maskz_loadu_epi8(first, from));
  _mm512_mask_storeu_epi8(out + kWideBytes, second, _mm512_maskz_loadu_epi8(second, from + kWideBytes));
}

ZEM_WIDE_TARGET inline void FillPieces(uint8_t* out, uint8_t byte, uint32_t count) {
  const __m512i pattern = _mm512_set1_epi8(static_cast<char>(byte));
  for (uint32_t k = 0; k < count; k += kWideBytes)
    _mm512_mask_storeu_epi8(out + k, Span(count - k < kWideBytes ? count - k : kWideBytes), pattern);
}

// FillPieces with the first two pieces stored without a branch on count,
// the second of no bytes for a short count.
ZEM_WIDE_TARGET inline void FillTwoPiecesFirst(uint8_t* out, uint8_t byte, uint32_t count) {
  const __m512i pattern = _mm512_set1_epi8(static_cast<char>(byte));
  _mm512_mask_storeu_epi8(out, Span(count), pattern);
  _mm512_mask_storeu_epi8(out + kWideBytes, Span(count > kWideBytes ? count - kWideBytes : 0), pattern);
  if (count > 2 * kWideBytes) [[unlikely]]
    FillPieces(out + 2 * kWideBytes, byte, count - 2 * kWideBytes);
}

// The first count (at most 8) bytes of bytes, in memory order.
ZEM_WIDE_TARGET inline void StoreBytes(uint8_t* out, uint64_t bytes, uint32_t count) {
  _mm_mask_storeu_epi8(out, static_cast<__mmask16>(Span(count)),
                       _mm_cvtsi64_si128(static_cast<long long>(bytes)));
}

// Where the bytes of the first count literals of code_bits bits each (their
// byte last) lie in a window.
constexpr uint64_t LiteralMask(unsigned code_bits, unsigned count) {
  uint64_t mask = 0;
  for (unsigned i = 0; i < count; ++i) mask |= uint64_t{0xFF} << (64 - code_bits * (i + 1));
  return mask;
}

// Those bytes in memory order, gathered by PEXT.
#define ZEM_LITERAL_BYTES(w, code_bits, count) \
  __builtin_bswap64(_pext_u64(w, detail::LiteralMask(code_bits, count)) << (64 - 8 * (count)))

}  // namespace zem::strip::detail
#else
#include "anim/strip/wasm_loop.h"
#endif

namespace zem::strip::detail {

// The strip as a wide loop's code sees it.
struct WidePlace {
  uint8_t* out;   // the next byte to write
  uint32_t room;  // bytes from out to the strip's end
  bool above;     // out lies past the first row
};

// Runs codes.Step(window, place, count, consumed), or codes.Step(head,
// window, place, count, consumed) with head the window before its refill
// (its first 12 bits are the window's), while a whole source word
// lies ahead, from the strip's byte place on; Step writes one code's bytes
// and returns true, or returns false (leaving everything as it was) for a
// code it leaves to the method's plain step. Then the reader and place are
// where the loop stopped. The reader and output place live in registers.
template <typename Codes>
[[gnu::always_inline]] ZEM_WIDE_TARGET inline void RunWide(BitReader& bits, uint8_t* strip, uint32_t size,
                                                           uint32_t stride, uint32_t& place, Codes& codes) {
  if (!bits.WholeWordAhead()) return;
  WordReader words(bits);
  uint8_t* out = strip + place;
  uint8_t* const end = strip + size;
  const uint8_t* const second_row = strip + stride;
  // After the first refill a code leaves at least 12 bits in the window, so
  // the word before the next refill already holds the next code's first
  // bits: a Step that takes it can branch on them without waiting for the
  // refill's load.
  words.Refill();
  while (words.WholeWordAhead()) {
    const uint64_t head = words.Window();
    words.Refill();
    uint32_t count, consumed;
    const WidePlace at{out, static_cast<uint32_t>(end - out), out >= second_row};
    bool stepped;
    if constexpr (requires { codes.Step(head, head, at, count, consumed); }) {
      stepped = codes.Step(head, words.Window(), at, count, consumed);
    } else {
      stepped = codes.Step(words.Window(), at, count, consumed);
    }
    if (!stepped) break;
    out += count;
    words.Consume(consumed);
  }
  words.Save(bits);
  place = static_cast<uint32_t>(out - strip);
}

}  // namespace zem::strip::detail
#endif
