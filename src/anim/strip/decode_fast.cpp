// FAST strip codes: 10-bit code words, no tables.
//   1 bbbbbbbb            Literal b
//   00 p [q [r]] n        Fill: n pixels (LengthCode n)
//   010 cccccc            CopyAbove c + 2 bytes from one row up
//   0110 ssssss           Skip s + 2 bytes
//   0111 llllll [n]       end when the strip is complete, else LongSkip 64n + l - 62
#include <bit>

#include "anim/strip/strip_codes.h"
#include "anim/strip/strip_decode.h"
#include "anim/strip/wide_loop.h"

namespace zem::strip {
namespace {

using detail::BitReader;

enum class Step : uint8_t { kNext, kOk, kCorrupt };

// One code (a run of literals counts as one) after a refill.
template <unsigned kDepth>
[[gnu::always_inline]] inline Step FastStep(BitReader& bits, uint8_t* strip, uint32_t size, uint32_t stride,
                                            uint32_t& out) {
  const uint32_t v = bits.Peek(10);
  if (v >= 0x200) {  // Literals
    if (!detail::LiteralRun<1>(bits, strip, size, out)) return Step::kCorrupt;
  } else if (v < 0x100) {  // Fill
    bits.Consume(10);
    if (!detail::FillCode<kDepth, true>(bits, v & 0xFF, strip, size, out)) return Step::kCorrupt;
  } else if (v < 0x180) {  // CopyAbove
    bits.Consume(9);
    const uint32_t count = ((v >> 1) & 63) + 2;
    if (!detail::CopyAboveCode<false>(bits, count, strip, size, stride, out)) return Step::kCorrupt;
  } else if (v < 0x1C0) {  // Skip
    bits.Consume(10);
    if (!detail::SkipCode(bits, (v & 63) + 2, size, out)) return Step::kCorrupt;
  } else {  // LongSkip or end
    if (out >= size) return Step::kOk;
    bits.Consume(10);
    if (!detail::LongSkipCode(bits, v & 63, size, out)) return Step::kCorrupt;
  }
  return Step::kNext;
}

inline StripResult Finished(Step step) {
  return step == Step::kOk ? StripResult::kOk : StripResult::kCorrupt;
}

template <unsigned kDepth>
StripResult PortableLoop(BitReader bits, uint8_t* strip, uint32_t size, uint32_t stride, uint32_t out = 0) {
  for (;;) {
    bits.Refill();
    const Step step = FastStep<kDepth>(bits, strip, size, stride, out);
    if (step != Step::kNext) return Finished(step);
  }
}

#if defined(ZEM_WIDE_LOOP)
using detail::kWideBytes;

// 1-byte pixels for RunWide: every code but fills of 256 pixels or more, the
// end and anything the bounds forbid (FastStep also finds the faults), with
// stores that leave the bytes past a code as they are without loading them
// (masked, or exact in WebAssembly): a load of bytes the last code's store
// has only partly written would wait for that store. Literal runs of up to
// six are one step.
struct FastCodes {
  uint32_t stride;

  // head: the code's first bits, known before w's refill; the branches look only at them.
  [[gnu::always_inline]] ZEM_WIDE_TARGET bool Step(uint64_t head, uint64_t w, detail::WidePlace at,
                                                   uint32_t& count, uint32_t& consumed) const {
    // Up to six literals: their one bits, and a stop after the sixth.
    constexpr uint64_t kMarks = 0x8040201008040000ull;
    if (head >> 63) {
      consumed = static_cast<uint32_t>(ZEM_LEADING_ZEROS((~w & kMarks) | uint64_t{1} << 9));
      count = (consumed * 57) >> 9;
      if (count > at.room) return false;
      detail::StoreBytes(at.out, ZEM_LITERAL_BYTES(w, 9, 6), count);
    } else if ((head >> 62) == 0) {
      const uint64_t tail = w << 10;
      const auto zeros = static_cast<uint32_t>(ZEM_LEADING_ZEROS(tail | uint64_t{1} << 56));
      consumed = 2 * zeros + 12;
      count = static_cast<uint32_t>(tail >> (62 - 2 * zeros));
      if (zeros >= 7 || count > at.room) return false;
      detail::FillTwoPiecesFirst(at.out, static_cast<uint8_t>(w >> 54), count);
    } else if ((head >> 61) == 2) {
      consumed = 9;
      count = (static_cast<uint32_t>(w >> 55) & 63) + 2;
      if (count > at.room || !at.above) return false;
      if (detail::kBlendedMoves && count <= 32 && at.room >= 32) {
        detail::CopyUpTo32(at.out, at.out - stride, count);
      } else {
        detail::MoveTwoPieces(at.out, at.out - stride, count);
      }
    } else if ((head >> 60) == 6) {
      consumed = 10;
      count = (static_cast<uint32_t>(w >> 54) & 63) + 2;
      if (count > at.room) return false;
    } else {  // LongSkip (at least 66 bytes), or the end: no room left
      const uint64_t tail = w << 10;
      const auto zeros = static_cast<uint32_t>(ZEM_LEADING_ZEROS(tail | uint64_t{1} << 56));
      consumed = 2 * zeros + 12;
      count =
          64 * static_cast<uint32_t>(tail >> (62 - 2 * zeros)) + (static_cast<uint32_t>(w >> 54) & 63) - 62;
      if (zeros >= 7 || count > at.room) return false;
    }
    return true;
  }
};

[[gnu::noinline]] ZEM_WIDE_TARGET void WideRun(BitReader& bits, uint8_t* strip, uint32_t size,
                                               uint32_t stride, uint32_t& place) {
  FastCodes codes{stride};
  detail::RunWide(bits, strip, size, stride, place, codes);
}

StripResult WideLoop(BitReader bits, uint8_t* strip, uint32_t size, uint32_t stride) {
  uint32_t out = 0;
  for (;;) {
    WideRun(bits, strip, size, stride, out);
    if (!bits.WholeWordAhead()) return PortableLoop<1>(bits, strip, size, stride, out);
    bits.RefillWord();  // as WideRun left it: a second refill changes nothing
    const Step step = FastStep<1>(bits, strip, size, stride, out);
    if (step != Step::kNext) return Finished(step);
  }
}

#if defined(__wasm_simd128__)
bool HasWide() {
  return true;
}
#else
bool HasWide() {
  // Every processor with AVX-512 also counts leading zeros (LZCNT).
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("bmi") &&
                          __builtin_cpu_supports("bmi2");
  return has;
}
#endif
#else
constexpr uint32_t kWideBytes = 64;
bool HasWide() {
  return false;
}
StripResult WideLoop(BitReader bits, uint8_t* strip, uint32_t size, uint32_t stride) {
  return PortableLoop<1>(bits, strip, size, stride);
}
#endif

}  // namespace

bool FastLoopAvailable(FastLoop loop) {
  return loop != FastLoop::kWide || HasWide();
}

StripResult DecodeFastWith(FastLoop loop, const uint8_t* source, size_t source_bytes, uint8_t* segment,
                           uint16_t dest_offset, uint16_t width, uint16_t rows, uint16_t depth) {
  const bool wide = loop != FastLoop::kPortable && HasWide();
  return detail::RunStrip(
      source, source_bytes, segment, dest_offset, width, rows, depth,
      [wide](auto fill_depth, BitReader bits, uint8_t* strip, uint32_t size, uint32_t stride) {
        constexpr unsigned kDepth = decltype(fill_depth)::value;
        if constexpr (kDepth == 1) {
          if (wide && stride >= kWideBytes) return WideLoop(bits, strip, size, stride);
        }
        return PortableLoop<kDepth>(bits, strip, size, stride);
      });
}

StripResult DecodeFast(const uint8_t* source, size_t source_bytes, uint8_t* segment, uint16_t dest_offset,
                       uint16_t width, uint16_t rows, uint16_t depth) {
  return DecodeFastWith(FastLoop::kAuto, source, source_bytes, segment, dest_offset, width, rows, depth);
}

}  // namespace zem::strip
