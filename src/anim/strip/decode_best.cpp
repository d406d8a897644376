// BEST strip codes: 12-bit code words.
//   11 bbbbbbbb            Literal b
//   0000 p [q [r]] n       Fill: n pixels
//   00010 ccccccc          CopyAbove c + 2 bytes from one row up
//   000110 ssssss          Skip s + 2 bytes
//   000111 llllll [n]      end when the strip is complete, else LongSkip 64n + l - 62
//   V = 200h..5FFh         Repeat dictionary entry V - 200h
//   V = 600h..BFFh n       Copy n bytes from distance D[r] - c, V - 600h = 64r + c
#include "anim/strip/strip_codes.h"
#include "anim/strip/strip_decode.h"

namespace zem::strip {
namespace {

using detail::BitReader;

constexpr unsigned kDictionarySize = 1024;

// The last 1024 copies of the strip: where their bytes start and how many.
struct Dictionary {
  uint16_t offset[kDictionarySize];
  uint16_t length[kDictionarySize];
  unsigned next = 0;    // entry the next Copy takes
  unsigned filled = 0;  // entries written so far (at most 1024)
};

template <unsigned kDepth>
StripResult BestLoop(BitReader bits, uint8_t* strip, uint32_t size, uint32_t stride) {
  // D[r]: r rows up and 64 - c bytes left (r < 12), or r - 11 rows up and c
  // bytes right (r >= 12). Kept in 64 bits so no distance wraps.
  uint64_t distance[24];
  for (unsigned r = 0; r < 24; ++r)
    distance[r] = r < 12 ? 64 + uint64_t{r} * stride : uint64_t{r - 11} * stride;
  Dictionary dictionary;
  uint32_t out = 0;
  for (;;) {
    bits.Refill();
    const uint32_t v = bits.Peek(12);
    if (v >= 0xC00) {  // Literals
      if (!detail::LiteralRun<2>(bits, strip, size, out)) return StripResult::kCorrupt;
    } else if (v >= 0x600) {  // Copy
      bits.Consume(12);
      const uint32_t count = bits.TakeLength();
      const uint32_t code = v - 0x600;
      const uint64_t back = distance[code >> 6];
      const uint64_t ahead = out + uint64_t{code & 63};
      if (bits.Overrun() || back > ahead || size - out < count) return StripResult::kCorrupt;
      const uint32_t from = static_cast<uint32_t>(ahead - back);
      if (from > size || size - from < count) return StripResult::kCorrupt;
      dictionary.offset[dictionary.next] = static_cast<uint16_t>(out);
      dictionary.length[dictionary.next] = static_cast<uint16_t>(count);
      dictionary.next = (dictionary.next + 1) % kDictionarySize;
      if (dictionary.filled < kDictionarySize) ++dictionary.filled;
      detail::CopyInStrip(strip, size, out, from, count);
      out += count;
    } else if (v >= 0x200) {  // Repeat
      bits.Consume(12);
      const uint32_t entry = v - 0x200;
      if (entry >= dictionary.filled || bits.Overrun()) return StripResult::kCorrupt;
      const uint32_t count = dictionary.length[entry];
      if (size - out < count) return StripResult::kCorrupt;
      detail::CopyInStrip(strip, size, out, dictionary.offset[entry], count);
      out += count;
    } else if (v >= 0x1C0) {  // LongSkip or end
      if (out >= size) return StripResult::kOk;
      bits.Consume(12);
      if (!detail::LongSkipCode(bits, v & 63, size, out)) return StripResult::kCorrupt;
    } else if (v >= 0x180) {  // Skip
      bits.Consume(12);
      if (!detail::SkipCode(bits, v - 0x17E, size, out)) return StripResult::kCorrupt;
    } else if (v >= 0x100) {  // CopyAbove
      bits.Consume(12);
      const uint32_t count = v - 0xFE;
      if (!detail::CopyAboveCode<true>(bits, count, strip, size, stride, out)) return StripResult::kCorrupt;
    } else {  // Fill
      bits.Consume(12);
      if (!detail::FillCode<kDepth>(bits, v & 0xFF, strip, size, out)) return StripResult::kCorrupt;
    }
  }
}

}  // namespace

StripResult DecodeBest(const uint8_t* source, size_t source_bytes, uint8_t* segment, uint16_t dest_offset,
                       uint16_t width, uint16_t rows, uint16_t depth) {
  return detail::RunStrip(
      source, source_bytes, segment, dest_offset, width, rows, depth,
      [](auto fill_depth, BitReader bits, uint8_t* strip, uint32_t size, uint32_t stride) {
        return BestLoop<decltype(fill_depth)::value>(bits, strip, size, stride);
      });
}

}  // namespace zem::strip
