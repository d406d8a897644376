// Shared body of the decoder fuzz targets: the first 7 input bytes choose the
// strip's width, rows, depth and place in the segment, the rest is the
// source. The strip must stay inside its bounds and the source is read from
// an exactly sized copy, so any read past it is caught by the sanitizer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "anim/strip/strip_decode.h"
#include "fuzz_check.h"

namespace zem::fuzz {

using Decoder = strip::StripResult (*)(const uint8_t*, size_t, uint8_t*, uint16_t, uint16_t, uint16_t,
                                       uint16_t);

// Returns the segment after the decode (empty for inputs too short) and the result.
inline const std::vector<uint8_t>& FuzzDecoder(Decoder decode, const uint8_t* data, size_t size,
                                               strip::StripResult* result_out = nullptr) {
  static std::vector<uint8_t> segment(0x10000);
  static const std::vector<uint8_t> none;
  if (size < 7) return none;
  const uint16_t width = static_cast<uint16_t>(data[0] | (data[1] & 0x03) << 8);
  const uint16_t rows = static_cast<uint16_t>(data[2] & 0x7F);
  const uint16_t depth = static_cast<uint16_t>(data[3] % 5);
  const uint16_t offset = static_cast<uint16_t>(data[4] | data[5] << 8);
  const uint8_t fill = data[6];
  std::vector<uint8_t> source(data + 7, data + size);
  std::fill(segment.begin(), segment.end(), uint8_t{0xA5});
  const size_t bytes = size_t{width} * depth * rows;
  const bool fits = offset + bytes <= segment.size();
  if (fits) std::fill_n(segment.begin() + offset, bytes, fill);
  const strip::StripResult result =
      decode(source.data(), source.size(), segment.data(), offset, width, rows, depth);
  FUZZ_CHECK(fits || result == strip::StripResult::kCorrupt);
  const auto untouched = [&](size_t from, size_t to) {
    return std::all_of(segment.begin() + static_cast<std::ptrdiff_t>(from),
                       segment.begin() + static_cast<std::ptrdiff_t>(to),
                       [](uint8_t b) { return b == 0xA5; });
  };
  if (fits) {
    FUZZ_CHECK(untouched(0, offset) && untouched(offset + bytes, segment.size()));
  } else {
    FUZZ_CHECK(untouched(0, segment.size()));
  }
  if (result_out != nullptr) *result_out = result;
  return segment;
}

using LoopDecoder = strip::StripResult (*)(strip::FastLoop, const uint8_t*, size_t, uint8_t*, uint16_t,
                                           uint16_t, uint16_t, uint16_t);

template <LoopDecoder kDecode, strip::FastLoop kLoop>
strip::StripResult Through(const uint8_t* source, size_t bytes, uint8_t* segment, uint16_t offset,
                           uint16_t width, uint16_t rows, uint16_t depth) {
  return kDecode(kLoop, source, bytes, segment, offset, width, rows, depth);
}

// FuzzDecoder through every loop of one method this processor runs: each
// must leave the same result and the same segment.
template <LoopDecoder kDecode>
void FuzzLoops(const uint8_t* data, size_t size) {
  using strip::FastLoop;
  strip::StripResult portable_result = strip::StripResult::kOk;
  const std::vector<uint8_t> portable =
      FuzzDecoder(Through<kDecode, FastLoop::kPortable>, data, size, &portable_result);
  if (!strip::FastLoopAvailable(FastLoop::kWide)) return;
  for (const Decoder decode : {Through<kDecode, FastLoop::kWide>, Through<kDecode, FastLoop::kAuto>}) {
    strip::StripResult result = strip::StripResult::kOk;
    FUZZ_CHECK(FuzzDecoder(decode, data, size, &result) == portable);
    FUZZ_CHECK(result == portable_result);
  }
}

}  // namespace zem::fuzz
