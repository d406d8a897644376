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
#include "anim/strip/wide_loop.h"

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

  void Record(uint32_t out, uint32_t count) {
    offset[next] = static_cast<uint16_t>(out);
    length[next] = static_cast<uint16_t>(count);
    next = (next + 1) % kDictionarySize;
    if (filled < kDictionarySize) ++filled;
  }
};

// What a strip's codes refer back to: the copy distances and the dictionary.
struct Context {
  explicit Context(uint32_t stride) {
    // D[r]: r rows up and 64 - c bytes left (r < 12), or r - 11 rows up and c
    // bytes right (r >= 12). Kept in 64 bits so no distance wraps.
    for (unsigned r = 0; r < 24; ++r)
      distance[r] = r < 12 ? 64 + uint64_t{r} * stride : uint64_t{r - 11} * stride;
  }
  uint64_t distance[24];
  Dictionary dictionary;
};

enum class Step : uint8_t { kNext, kOk, kCorrupt };

// One code (a run of literals counts as one) after a refill.
template <unsigned kDepth>
[[gnu::always_inline]] inline Step BestStep(BitReader& bits, uint8_t* strip, uint32_t size, uint32_t stride,
                                            uint32_t& out, Context& context) {
  Dictionary& dictionary = context.dictionary;
  const uint32_t v = bits.Peek(12);
  if (v >= 0xC00) {  // Literals
    if (!detail::LiteralRun<2>(bits, strip, size, out)) return Step::kCorrupt;
  } else if (v >= 0x600) {  // Copy
    bits.Consume(12);
    const uint32_t count = bits.TakeLength();
    const uint32_t code = v - 0x600;
    const uint64_t back = context.distance[code >> 6];
    const uint64_t ahead = out + uint64_t{code & 63};
    if (bits.Overrun() || back > ahead || size - out < count) return Step::kCorrupt;
    const uint32_t from = static_cast<uint32_t>(ahead - back);
    if (from > size || size - from < count) return Step::kCorrupt;
    dictionary.Record(out, count);
    detail::CopyInStrip(strip, size, out, from, count);
    out += count;
  } else if (v >= 0x200) {  // Repeat
    bits.Consume(12);
    const uint32_t entry = v - 0x200;
    if (entry >= dictionary.filled || bits.Overrun()) return Step::kCorrupt;
    const uint32_t count = dictionary.length[entry];
    if (size - out < count) return Step::kCorrupt;
    detail::CopyInStrip(strip, size, out, dictionary.offset[entry], count);
    out += count;
  } else if (v >= 0x1C0) {  // LongSkip or end
    if (out >= size) return Step::kOk;
    bits.Consume(12);
    if (!detail::LongSkipCode(bits, v & 63, size, out)) return Step::kCorrupt;
  } else if (v >= 0x180) {  // Skip
    bits.Consume(12);
    if (!detail::SkipCode(bits, v - 0x17E, size, out)) return Step::kCorrupt;
  } else if (v >= 0x100) {  // CopyAbove
    bits.Consume(12);
    const uint32_t count = v - 0xFE;
    if (!detail::CopyAboveCode<true>(bits, count, strip, size, stride, out)) return Step::kCorrupt;
  } else {  // Fill
    bits.Consume(12);
    if (!detail::FillCode<kDepth>(bits, v & 0xFF, strip, size, out)) return Step::kCorrupt;
  }
  return Step::kNext;
}

inline StripResult Finished(Step step) {
  return step == Step::kOk ? StripResult::kOk : StripResult::kCorrupt;
}

template <unsigned kDepth>
StripResult PortableLoop(BitReader bits, uint8_t* strip, uint32_t size, uint32_t stride, Context& context,
                         uint32_t out = 0) {
  for (;;) {
    bits.Refill();
    const Step step = BestStep<kDepth>(bits, strip, size, stride, out, context);
    if (step != Step::kNext) return Finished(step);
  }
}

#if defined(ZEM_WIDE_LOOP)
using detail::kWideBytes;

// 1-byte pixels for RunWide: every code but fills and copies of 256 or more,
// the end and anything the bounds forbid (BestStep also finds the faults),
// as FAST's: stores that leave the bytes past a code as they are, literal
// runs of up to five as one step.
struct BestCodes {
  uint8_t* strip;
  uint32_t size, stride;
  Context& context;

  [[gnu::always_inline]] ZEM_WIDE_TARGET bool Step(uint64_t w, detail::WidePlace at, uint32_t& count,
                                                   uint32_t& consumed) const {
    // Up to five literals: where their two one bits start, and a stop after
    // the fifth.
    constexpr uint64_t kMarks = 0x8020080200800000ull;
    Dictionary& dictionary = context.dictionary;
    const auto v = static_cast<uint32_t>(w >> 52);
    // A LengthCode after the code word.
    const uint64_t tail = w << 12;
    const auto zeros = static_cast<uint32_t>(ZEM_LEADING_ZEROS(tail | uint64_t{1} << 56));
    const auto length = static_cast<uint32_t>(tail >> (62 - 2 * zeros));
    consumed = 12;
    if (v >= 0xC00) {                       // Literals
      const uint64_t pairs = w & (w << 1);  // one where two one bits start
      consumed = static_cast<uint32_t>(ZEM_LEADING_ZEROS((~pairs & kMarks) | uint64_t{1} << 13));
      count = (consumed * 205) >> 11;
      if (count > at.room) return false;
      detail::StoreBytes(at.out, ZEM_LITERAL_BYTES(w, 10, 5), count);
    } else if (v >= 0x600) {  // Copy
      consumed = 2 * zeros + 14;
      count = length;
      const uint32_t code = v - 0x600;
      const auto here = static_cast<uint32_t>(at.out - strip);
      const uint64_t back = context.distance[code >> 6];
      const uint64_t ahead = here + uint64_t{code & 63};
      if (zeros >= 7 || back > ahead || count > at.room) return false;
      const auto from = static_cast<uint32_t>(ahead - back);
      if (from > size || size - from < count) return false;
      dictionary.Record(here, count);
      Move(here, from, count);
    } else if (v >= 0x200) {  // Repeat
      const uint32_t entry = v - 0x200;
      if (entry >= dictionary.filled) return false;
      count = dictionary.length[entry];
      if (count > at.room) return false;
      Move(static_cast<uint32_t>(at.out - strip), dictionary.offset[entry], count);
    } else if (v >= 0x1C0) {  // LongSkip (at least 66 bytes), or the end: no room left
      consumed = 2 * zeros + 14;
      count = 64 * length + (v & 63) - 62;
      if (zeros >= 7 || count > at.room) return false;
    } else if (v >= 0x180) {  // Skip
      count = v - 0x17E;
      if (count > at.room) return false;
    } else if (v >= 0x100) {  // CopyAbove
      count = v - 0xFE;
      if (count > at.room || !at.above) return false;
      if constexpr (detail::kBlendedMoves) {
        Move(static_cast<uint32_t>(at.out - strip), static_cast<uint32_t>(at.out - strip - stride), count);
      } else {
        detail::MovePieces(at.out, at.out - stride, count);
      }
    } else {  // Fill
      consumed = 2 * zeros + 14;
      count = length;
      if (zeros >= 7 || count > at.room) return false;
      detail::FillPieces(at.out, static_cast<uint8_t>(v), count);
    }
    return true;
  }

  // A copy inside the strip with a byte loop's result (blended where stores
  // cannot be masked: measured faster in WebAssembly).
  [[gnu::always_inline]] ZEM_WIDE_TARGET void Move(uint32_t to, uint32_t from, uint32_t count) const {
    if (detail::kBlendedMoves || (from < to && to - from < kWideBytes)) {
      detail::CopyInStrip(strip, size, to, from, count);
    } else {
      detail::MovePieces(strip + to, strip + from, count);
    }
  }
};

[[gnu::noinline]] ZEM_WIDE_TARGET void WideRun(BitReader& bits, uint8_t* strip, uint32_t size,
                                               uint32_t stride, uint32_t& place, Context& context) {
  BestCodes codes{strip, size, stride, context};
  detail::RunWide(bits, strip, size, stride, place, codes);
}

StripResult WideLoop(BitReader bits, uint8_t* strip, uint32_t size, uint32_t stride, Context& context) {
  uint32_t out = 0;
  for (;;) {
    WideRun(bits, strip, size, stride, out, context);
    if (!bits.WholeWordAhead()) return PortableLoop<1>(bits, strip, size, stride, context, out);
    bits.RefillWord();  // as WideRun left it: a second refill changes nothing
    const Step step = BestStep<1>(bits, strip, size, stride, out, context);
    if (step != Step::kNext) return Finished(step);
  }
}

bool HasWide() {
  return FastLoopAvailable(FastLoop::kWide);
}
#else
constexpr uint32_t kWideBytes = 64;
bool HasWide() {
  return false;
}
StripResult WideLoop(BitReader bits, uint8_t* strip, uint32_t size, uint32_t stride, Context& context) {
  return PortableLoop<1>(bits, strip, size, stride, context);
}
#endif

}  // namespace

StripResult DecodeBestWith(FastLoop loop, const uint8_t* source, size_t source_bytes, uint8_t* segment,
                           uint16_t dest_offset, uint16_t width, uint16_t rows, uint16_t depth) {
  const bool wide = loop != FastLoop::kPortable && HasWide();
  return detail::RunStrip(
      source, source_bytes, segment, dest_offset, width, rows, depth,
      [wide](auto fill_depth, BitReader bits, uint8_t* strip, uint32_t size, uint32_t stride) {
        constexpr unsigned kDepth = decltype(fill_depth)::value;
        Context context(stride);
        if constexpr (kDepth == 1) {
          if (wide && stride >= kWideBytes) return WideLoop(bits, strip, size, stride, context);
        }
        return PortableLoop<kDepth>(bits, strip, size, stride, context);
      });
}

StripResult DecodeBest(const uint8_t* source, size_t source_bytes, uint8_t* segment, uint16_t dest_offset,
                       uint16_t width, uint16_t rows, uint16_t depth) {
  return DecodeBestWith(FastLoop::kAuto, source, source_bytes, segment, dest_offset, width, rows, depth);
}

}  // namespace zem::strip
