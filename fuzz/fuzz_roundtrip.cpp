// Encode, decode, compare: the input chooses the method, the strip's shape
// and a previous strip; the current strip is derived from the input bytes
// with runs and repeats so that every code kind turns up.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "anim/strip/strip_decode.h"
#include "codec/strip_encode.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const auto method = (data[0] & 1) != 0 ? zem::codec::Method::kBest : zem::codec::Method::kFast;
  const uint16_t depth = static_cast<uint16_t>(1 + (data[0] >> 1) % 4);
  const uint16_t width = static_cast<uint16_t>(1 + data[1] % 96);
  const uint16_t rows = static_cast<uint16_t>(data[2] % 24);
  const size_t bytes = size_t{width} * depth * rows;
  std::vector<uint8_t> previous(bytes), current(bytes);
  // Input bytes after the header, read cyclically: a byte below 64 repeats
  // an earlier byte (a run or a copy), others are taken as they are.
  size_t in = 3;
  const auto next = [&] {
    const uint8_t b = data[in];
    in = in + 1 < size ? in + 1 : 3;
    return b;
  };
  for (size_t i = 0; i < bytes; ++i) {
    const uint8_t b = next();
    current[i] = b < 64 && i > b ? current[i - 1 - b] : b;
    previous[i] = (b & 3) == 0 ? current[i] : static_cast<uint8_t>(b * 3);
  }
  const bool with_previous = (data[0] & 0x80) != 0;
  const std::vector<uint8_t> stream = zem::codec::EncodeStrip(
      method, current.data(), with_previous ? previous.data() : nullptr, width, rows, depth);
  std::vector<uint8_t> segment(0x10000, 0);
  if (with_previous) std::copy(previous.begin(), previous.end(), segment.begin());
  const auto decode = method == zem::codec::Method::kFast ? zem::strip::DecodeFast : zem::strip::DecodeBest;
  FUZZ_CHECK(decode(stream.data(), stream.size(), segment.data(), 0, width, rows, depth) ==
             zem::strip::StripResult::kOk);
  FUZZ_CHECK(std::equal(current.begin(), current.end(), segment.begin()));
  return 0;
}
