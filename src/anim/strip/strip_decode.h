// Strip decoders and the true-colour delta filter: pure functions over one
// 64 KiB segment, shared by the player's frame decoder and the host tools.
//
// Both decoders read a bit string (bytes in increasing address order, each
// from its most significant bit) and write one strip of width*depth*rows
// bytes at segment + dest_offset. The strip must already hold its previous
// contents: Skip and LongSkip leave bytes as they are.
//
// Malformed input never reaches outside the strip or the source: a write
// past the strip's end, a code that consumes bits past the source's end, a
// copy source before the strip's first byte, a CopyAbove in the first row
// or a Repeat of an entry not written in this strip ends the strip with
// kCorrupt. Bytes written before the fault stay written.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zem::strip {

enum class StripResult : uint8_t { kOk, kCorrupt };

// FAST codes (10-bit code words). segment: host pointer to the start of a
// 64 KiB segment; the strip covers dest_offset .. dest_offset + width*depth*rows
// and must fit inside the segment, else kCorrupt. A depth other than 1 or 2
// writes fills as 3-byte pixels.
StripResult DecodeFast(const uint8_t* source, size_t source_bytes, uint8_t* segment, uint16_t dest_offset,
                       uint16_t width, uint16_t rows, uint16_t depth);

// The loops DecodeFastWith and DecodeBestWith can run. kPortable: plain C++, any processor.
// kWide: BMI2 and AVX-512BW (in WebAssembly: SIMD128, always there), for
// 1-byte pixels in strips at least 64 bytes wide (others, and other depths,
// go to kPortable), each code written by stores that leave the bytes past it
// as they were. kAuto: kWide where the processor has it. Every loop decodes
// every stream to the same bytes and result.
enum class FastLoop : uint8_t { kAuto, kPortable, kWide };

// Whether this processor runs the loop (kAuto and kPortable: always).
bool FastLoopAvailable(FastLoop loop);

// DecodeFast through the given loop; one the processor lacks runs as kPortable.
StripResult DecodeFastWith(FastLoop loop, const uint8_t* source, size_t source_bytes, uint8_t* segment,
                           uint16_t dest_offset, uint16_t width, uint16_t rows, uint16_t depth);

// BEST codes (12-bit code words, 2-D copies and a dictionary of the last
// 1024 copies of this strip). Arguments as for DecodeFast.
StripResult DecodeBest(const uint8_t* source, size_t source_bytes, uint8_t* segment, uint16_t dest_offset,
                       uint16_t width, uint16_t rows, uint16_t depth);

// DecodeBest through the given loop, as DecodeFastWith.
StripResult DecodeBestWith(FastLoop loop, const uint8_t* source, size_t source_bytes, uint8_t* segment,
                           uint16_t dest_offset, uint16_t width, uint16_t rows, uint16_t depth);

// Running sums of the delta filter, carried from one call to the next while
// a pixel is split between two calls (pending = bytes of it already done).
struct DeltaState {
  uint8_t sum0 = 0, sum1 = 0, sum2 = 0;
  uint16_t pending = 0;
};

// Adds up per-channel differences: writes count bytes at destination (may
// equal source). order 0 keeps the stored byte order, 1 exchanges bytes 0
// and 2 of every whole pixel. A call that ends on a pixel boundary resets
// the state to zero. A pixel split between two calls comes out unexchanged.
void DeltaFilter(DeltaState& state, const uint8_t* source, uint8_t* destination, uint16_t count,
                 uint8_t order);

}  // namespace zem::strip
