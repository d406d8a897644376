// The indexed lossless WebP coder: over a table of pictures that take each
// of its paths (every bundling width, odd widths, width 1, runs beyond the
// longest copy, copies from the far end of the window and just beyond it,
// no repetition at all, skewed counts whose code would be too deep,
// transparent colours) libwebp's own decoder gives back exactly the
// picture, and the header's alpha bit says whether a colour is not opaque.
#include <gtest/gtest.h>
#include <webp/decode.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/webp_lossless.h"
#include "vp8l_pictures.h"

namespace tools_test {
namespace {

using zem::tools::CodeIndexedLossless;

// The `i`th of a set of opaque colours, all distinct.
uint32_t Colour(uint32_t i) {
  return 0xff000000u | (((i * 0x9e3779b1u) & 0xffffffu) ^ i);
}

// Noise of so many colours, in patches: some runs, some rows like the one above, some fresh pixels.
Picture Patchy(uint32_t width, uint32_t height, uint32_t colours, uint32_t seed) {
  Picture p{width, height, std::vector<uint32_t>(size_t{width} * height)};
  Numbers numbers(seed);
  for (size_t i = 0; i < p.argb.size(); ++i) {
    const uint32_t pick = numbers.Next(8);
    if (pick < 3 && i >= width)
      p.argb[i] = p.argb[i - width];
    else if (pick < 5 && i >= 1)
      p.argb[i] = p.argb[i - 1];
    else
      p.argb[i] = Colour(numbers.Next(colours));
  }
  // Every colour somewhere.
  for (uint32_t c = 0; c < colours && c < p.argb.size(); ++c) p.argb[c * 7919 % p.argb.size()] = Colour(c);
  return p;
}

Picture Noise(uint32_t width, uint32_t height, uint32_t colours, uint32_t seed) {
  Picture p{width, height, std::vector<uint32_t>(size_t{width} * height)};
  Numbers numbers(seed);
  for (uint32_t& c : p.argb) c = Colour(numbers.Next(colours));
  return p;
}

// 256-colour noise of `block` pixels at the start and again `distance`
// later, one colour elsewhere.
Picture FarCopy(uint32_t width, uint32_t distance, uint32_t block) {
  const uint32_t height = (distance + block + width) / width;
  Picture p{width, height, std::vector<uint32_t>(size_t{width} * height, Colour(0))};
  Numbers numbers(distance);
  for (uint32_t i = 0; i < block; ++i) p.argb[i] = p.argb[i + distance] = Colour(numbers.Next(256));
  for (uint32_t c = 0; c < 256; ++c) p.argb[block + distance + c] = Colour(c);
  return p;
}

// The colour table's size as stored: after the 40 bits of the header, a
// transform's bit and its type, 8 bits of size less one.
unsigned StoredColours(const std::vector<uint8_t>& bitstream) {
  const uint32_t bits = bitstream[5] | bitstream[6] << 8;
  return ((bits >> 3) & 0xff) + 1;
}

struct Case {
  std::string name;
  std::function<Picture()> make;
};

TEST(WebpLossless, DecodesToThePictureByLibwebp) {
  unsigned bundled_odd = 0, unbundled = 0;  // cases of 16 colours or fewer
  std::vector<Case> cases;
  for (uint32_t colours : {1u, 2u, 3u, 4u, 5u, 16u, 17u, 256u})
    cases.push_back(
        {std::to_string(colours) + " colours", [colours] { return Patchy(61, 37, colours, colours); }});
  // Odd widths leave the last bundle of a row part empty; tall, so that
  // the pictures are too large to be tried unbundled too.
  for (uint32_t colours : {2u, 4u, 16u})
    for (uint32_t width : {1u, 3u, 7u, 9u})
      cases.push_back({"width " + std::to_string(width) + ", " + std::to_string(colours) + " colours",
                       [=] { return Patchy(width, 5000 / width, colours, width * colours); }});
  // Small: coded unbundled as well, through a table grown to 17 colours.
  for (uint32_t colours : {2u, 4u, 16u})
    cases.push_back(
        {"small, " + std::to_string(colours) + " colours", [=] { return Patchy(7, 5, colours, colours); }});
  cases.push_back({"width 1, 256 colours", [] { return Patchy(1, 700, 256, 5); }});
  cases.push_back({"one colour, a run longer than a copy", [] { return Patchy(300, 100, 1, 0); }});
  cases.push_back({"runs longer than a copy", [] {
                     Picture p = Patchy(200, 100, 40, 3);
                     std::fill(p.argb.begin() + 150, p.argb.begin() + 150 + 9000, Colour(7));
                     return p;
                   }});
  cases.push_back({"no repetition", [] {
                     Picture p{16, 16, std::vector<uint32_t>(256)};
                     for (uint32_t i = 0; i < 256; ++i) p.argb[i] = Colour(i * 167 % 256);
                     return p;
                   }});
  cases.push_back({"noise, 256 colours", [] { return Noise(97, 61, 256, 1); }});
  cases.push_back({"noise, 3 colours", [] { return Noise(97, 61, 3, 2); }});
  // Counts growing as Fibonacci's: Huffman's code would be deeper than 15.
  cases.push_back({"skewed counts", [] {
                     std::vector<uint32_t> pixels;
                     for (uint32_t c = 0, a = 1, b = 1; c < 22; ++c, b = a + b, a = b - a)
                       pixels.insert(pixels.end(), a, Colour(c));
                     Numbers numbers(9);
                     for (size_t i = pixels.size(); i > 1; --i)
                       std::swap(pixels[i - 1], pixels[numbers.Next(static_cast<uint32_t>(i))]);
                     const uint32_t width = 128;
                     pixels.resize((pixels.size() + width - 1) / width * width, Colour(0));
                     return Picture{width, static_cast<uint32_t>(pixels.size() / width), pixels};
                   }});
  cases.push_back({"transparent and half-transparent colours", [] {
                     Picture p = Patchy(45, 30, 12, 4);
                     for (size_t i = 0; i < p.argb.size(); i += 3) p.argb[i] = 0;
                     for (size_t i = 1; i < p.argb.size(); i += 17) p.argb[i] = 0x80123456;
                     return p;
                   }});
  cases.push_back({"a transparent colour that is not black", [] {
                     Picture p = Patchy(33, 20, 2, 6);
                     p.argb[5] = 0x00ff00ff;
                     return p;
                   }});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Picture p = c.make();
    const auto bitstream = CodeIndexedLossless(p.argb, p.width, p.height);
    ASSERT_TRUE(bitstream);
    ExpectDecodesTo(*bitstream, p);
    if (HasFatalFailure()) return;
    std::vector<uint32_t> distinct = p.argb;
    std::sort(distinct.begin(), distinct.end());
    const size_t colours = std::unique(distinct.begin(), distinct.end()) - distinct.begin();
    if (colours <= 16) {
      const bool bundles = StoredColours(*bitstream) == colours;
      bundled_odd += bundles && p.width % 2 == 1 && colours > 1;
      unbundled += !bundles;
    }
  }
  EXPECT_GT(bundled_odd, 0u);
  EXPECT_GT(unbundled, 0u);
}

TEST(WebpLossless, CopiesFromTheFarEndOfTheWindowOnly) {
  // The farthest distance the codes hold; one more is out of reach.
  constexpr uint32_t kFarthest = (1u << 20) - 120, kBlock = 512;
  size_t sizes[2];
  for (uint32_t extra : {0u, 1u}) {
    SCOPED_TRACE(extra);
    const Picture p = FarCopy(1024, kFarthest + extra, kBlock);
    const auto bitstream = CodeIndexedLossless(p.argb, p.width, p.height);
    ASSERT_TRUE(bitstream);
    const auto decoded = Decode(*bitstream, p.width, p.height);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(*decoded == p.argb);
    sizes[extra] = bitstream->size();
  }
  // The block again costs a copy at the farthest distance, its bytes beyond it.
  EXPECT_LT(sizes[0] + kBlock / 2, sizes[1]);
}

TEST(WebpLossless, LeavesMoreThan256ColoursAlone) {
  EXPECT_TRUE(CodeIndexedLossless(Noise(40, 40, 256, 1).argb, 40, 40));
  Picture p = Noise(40, 40, 256, 1);
  for (uint32_t i = 0; i < 257; ++i) p.argb[i] = Colour(1000 + i);
  EXPECT_FALSE(CodeIndexedLossless(p.argb, p.width, p.height));
}

}  // namespace
}  // namespace tools_test
