// FAST strip codes: 10-bit code words, no tables.
//   1 bbbbbbbb            Literal b
//   00 p [q [r]] n        Fill: n pixels (LengthCode n)
//   010 cccccc            CopyAbove c + 2 bytes from one row up
//   0110 ssssss           Skip s + 2 bytes
//   0111 llllll [n]       end when the strip is complete, else LongSkip 64n + l - 62
#include "anim/strip/strip_codes.h"
#include "anim/strip/strip_decode.h"

namespace zem::strip {
namespace {

using detail::BitReader;

template <unsigned kDepth>
StripResult FastLoop(BitReader bits, uint8_t* strip, uint32_t size, uint32_t stride) {
  uint32_t out = 0;
  for (;;) {
    bits.Refill();
    const uint32_t v = bits.Peek(10);
    if (v >= 0x200) {  // Literals
      if (!detail::LiteralRun<1>(bits, strip, size, out)) return StripResult::kCorrupt;
    } else if (v < 0x100) {  // Fill
      bits.Consume(10);
      if (!detail::FillCode<kDepth, true>(bits, v & 0xFF, strip, size, out)) return StripResult::kCorrupt;
    } else if (v < 0x180) {  // CopyAbove
      bits.Consume(9);
      const uint32_t count = ((v >> 1) & 63) + 2;
      if (!detail::CopyAboveCode<false>(bits, count, strip, size, stride, out)) return StripResult::kCorrupt;
    } else if (v < 0x1C0) {  // Skip
      bits.Consume(10);
      if (!detail::SkipCode(bits, (v & 63) + 2, size, out)) return StripResult::kCorrupt;
    } else {  // LongSkip or end
      if (out >= size) return StripResult::kOk;
      bits.Consume(10);
      if (!detail::LongSkipCode(bits, v & 63, size, out)) return StripResult::kCorrupt;
    }
  }
}

}  // namespace

StripResult DecodeFast(const uint8_t* source, size_t source_bytes, uint8_t* segment, uint16_t dest_offset,
                       uint16_t width, uint16_t rows, uint16_t depth) {
  return detail::RunStrip(
      source, source_bytes, segment, dest_offset, width, rows, depth,
      [](auto fill_depth, BitReader bits, uint8_t* strip, uint32_t size, uint32_t stride) {
        return FastLoop<decltype(fill_depth)::value>(bits, strip, size, stride);
      });
}

}  // namespace zem::strip
