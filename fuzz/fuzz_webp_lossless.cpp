// Code, decode, compare: the input chooses a picture's width and its
// colours (some transparent), then its pixels, with runs and copies from
// the row above so that every kind of copy turns up, and, with its third
// byte's second bit, steps from the pixel before instead of table colours
// (any number of colours, smooth or not). The indexed WebP coder's
// bitstream of a picture of at most 256 colours, and the true-colour
// coder's of any, must decode with libwebp to exactly the picture.
#include <webp/decode.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "fuzz_check.h"
#include "tools/webp_lossless.h"

namespace {

void CheckDecodes(const std::optional<std::vector<uint8_t>>& bitstream, const std::vector<uint32_t>& pixels,
                  uint32_t width, uint32_t height) {
  FUZZ_CHECK(bitstream.has_value());
  std::vector<uint8_t> file = {'R', 'I', 'F', 'F', 0,   0,   0, 0, 'W', 'E',
                               'B', 'P', 'V', 'P', '8', 'L', 0, 0, 0,   0};
  const auto put32 = [&file](size_t at, size_t v) {
    for (int i = 0; i < 4; ++i) file[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put32(16, bitstream->size());
  file.insert(file.end(), bitstream->begin(), bitstream->end());
  if (file.size() & 1) file.push_back(0);
  put32(4, file.size() - 8);
  int w = 0, h = 0;
  uint8_t* rgba = WebPDecodeRGBA(file.data(), file.size(), &w, &h);
  FUZZ_CHECK(rgba != nullptr);
  FUZZ_CHECK(static_cast<uint32_t>(w) == width && static_cast<uint32_t>(h) == height);
  for (size_t i = 0; i < pixels.size(); ++i) {
    const uint8_t* q = rgba + 4 * i;
    FUZZ_CHECK((uint32_t{q[3]} << 24 | uint32_t{q[0]} << 16 | uint32_t{q[1]} << 8 | q[2]) == pixels[i]);
  }
  WebPFree(rgba);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint32_t width = 1 + data[0] % 80;
  const uint32_t colours = 1 + data[1];
  const bool transparent = (data[2] & 1) != 0;
  const bool steps = (data[2] & 2) != 0;
  std::vector<uint32_t> table(colours);
  for (uint32_t i = 0; i < colours; ++i) {
    const uint32_t c = (i * 0x9e3779b1u) ^ (uint32_t{data[2]} << 8);
    table[i] = (transparent && i % 5 == 0) ? (c & 0x00ffffffu) : (c | 0xff000000u);
  }
  // Each byte after the header: below 32 a run of the pixel before, below
  // 64 a row like the one above, else a colour (or a step); read cyclically.
  std::vector<uint32_t> pixels;
  const size_t wanted = std::min<size_t>(size_t{width} * (1 + (size - 3) / 2), 20000);
  for (size_t in = 3; pixels.size() < wanted; in = in + 1 < size ? in + 1 : 3) {
    const uint8_t b = data[in];
    if (b < 32 && !pixels.empty()) {
      pixels.insert(pixels.end(), std::min<size_t>(1 + b * 9u, wanted - pixels.size()), pixels.back());
    } else if (b < 64 && pixels.size() >= width) {
      for (uint32_t x = 0; x < width && pixels.size() < wanted; ++x)
        pixels.push_back(pixels[pixels.size() - width]);
    } else if (steps && !pixels.empty()) {
      // Each byte of the pixel before moved by a little, by the table's colour.
      const uint32_t step = table[(b * 131u + pixels.size()) % colours] & 0x03070f1fu;
      const uint32_t before = pixels.back();
      uint32_t next = 0;
      for (unsigned shift = 0; shift < 32; shift += 8)
        next |= ((((before >> shift) & 0xff) + ((step >> shift) & 0xff) - (b & 8)) & 0xff) << shift;
      pixels.push_back(transparent ? next : next | 0xff000000u);
    } else {
      pixels.push_back(table[(b * 131u + pixels.size()) % colours]);
    }
  }
  const uint32_t height = static_cast<uint32_t>(pixels.size() / width);
  pixels.resize(size_t{width} * height);

  if (!steps) CheckDecodes(zem::tools::CodeIndexedLossless(pixels, width, height), pixels, width, height);
  CheckDecodes(zem::tools::CodeTrueColourLossless(pixels, width, height), pixels, width, height);
  return 0;
}
