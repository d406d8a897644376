// The true-colour lossless WebP coder: over a table of pictures that take
// each predictor mode it tries (stripes across and down, smooth gradients,
// flat patches with sharp edges), tiles cut off at the right and bottom
// edges, width 1, height 1, noise, runs beyond the longest copy, rows
// copied from far above, and transparent and half-transparent pixels of
// any colour, libwebp's own decoder gives back every ARGB value, and the
// header's alpha bit says whether a pixel is not opaque.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/webp_lossless.h"
#include "vp8l_pictures.h"

namespace tools_test {
namespace {

using zem::tools::CodeTrueColourLossless;

uint32_t Opaque(uint32_t r, uint32_t g, uint32_t b) {
  return 0xff000000u | (r & 0xff) << 16 | (g & 0xff) << 8 | (b & 0xff);
}

// A picture of `pixel(x, y)`.
Picture Make(uint32_t width, uint32_t height, const std::function<uint32_t(uint32_t, uint32_t)>& pixel) {
  Picture p{width, height, std::vector<uint32_t>(size_t{width} * height)};
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) p.argb[size_t{y} * width + x] = pixel(x, y);
  return p;
}

Picture Noise(uint32_t width, uint32_t height, uint32_t seed, bool any_alpha = false) {
  Numbers numbers(seed);
  return Make(width, height, [&](uint32_t, uint32_t) {
    const uint32_t v = numbers.Next(1u << 24) | numbers.Next(256) << 24;
    return any_alpha ? v : v | 0xff000000u;
  });
}

// Each 16 x 16 tile in a different way: stripes across, stripes down, a
// gradient, flat patches with sharp edges, noise, so that every mode wins somewhere.
Picture Mixed(uint32_t width, uint32_t height) {
  Numbers numbers(width * height);
  const Picture noise = Noise(width, height, 7);
  return Make(width, height, [&](uint32_t x, uint32_t y) {
    switch ((x / 16 + 3 * (y / 16)) % 5) {
      case 0:
        return Opaque(y * 37, y * 11, y * 5);
      case 1:
        return Opaque(x * 29, x * 3, x * 53);
      case 2:
        return Opaque(x * 3 + y * 2, x + y * 4, 200 - x - y);
      case 3:
        return ((x / 5) ^ (y / 3)) & 1 ? Opaque(250, 10, 90) : Opaque(20, 240, 30);
      default:
        return noise.argb[size_t{y} * width + x];
    }
  });
}

struct Case {
  std::string name;
  std::function<Picture()> make;
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  cases.push_back(
      {"stripes across (left)",
       [] { return Make(64, 48, [](uint32_t, uint32_t y) { return Opaque(y * 37, y * 11 + 3, y * 5); }); }});
  cases.push_back(
      {"stripes down (top)",
       [] { return Make(64, 48, [](uint32_t x, uint32_t) { return Opaque(x * 29, x * 3, x * 53 + 1); }); }});
  cases.push_back({"smooth gradient", [] {
                     return Make(80, 50, [](uint32_t x, uint32_t y) {
                       return Opaque(x * 3 + y * 2, x + y * 4, 250 - x - y);
                     });
                   }});
  cases.push_back({"gradient steep enough to clamp", [] {
                     return Make(48, 48, [](uint32_t x, uint32_t y) {
                       return Opaque(x * 9 + y * 7, 255 - x * 6, y * 11);
                     });
                   }});
  cases.push_back({"soft noise (averages)", [] {
                     Numbers numbers(3);
                     return Make(64, 64, [&](uint32_t x, uint32_t y) {
                       return Opaque(x * 2 + y * 2 + numbers.Next(9), 100 + numbers.Next(5),
                                     x + y + numbers.Next(7));
                     });
                   }});
  cases.push_back({"flat patches, sharp edges (select)", [] {
                     return Make(64, 64, [](uint32_t x, uint32_t y) {
                       return ((x / 5) ^ (y / 3)) & 1 ? Opaque(250, 10, 90) : Opaque(20, 240, 30);
                     });
                   }});
  // Tiles cut off at the right and bottom edges.
  for (const auto& [w, h] : {std::pair{37u, 23u}, {17u, 33u}, {100u, 7u}, {15u, 15u}})
    cases.push_back(
        {"mixed tiles " + std::to_string(w) + "x" + std::to_string(h), [w, h] { return Mixed(w, h); }});
  cases.push_back({"mixed tiles 320x200", [] { return Mixed(320, 200); }});
  cases.push_back(
      {"width 1", [] { return Make(1, 300, [](uint32_t, uint32_t y) { return Opaque(y, y * 3, 7); }); }});
  cases.push_back(
      {"height 1", [] { return Make(300, 1, [](uint32_t x, uint32_t) { return Opaque(x, 9, x * 5); }); }});
  cases.push_back({"1x1", [] { return Make(1, 1, [](uint32_t, uint32_t) { return 0x12345678u; }); }});
  cases.push_back({"noise", [] { return Noise(97, 61, 1); }});
  cases.push_back({"one colour, runs longer than a copy",
                   [] { return Make(300, 100, [](uint32_t, uint32_t) { return Opaque(1, 2, 3); }); }});
  cases.push_back({"noise with any alpha", [] { return Noise(45, 30, 2, true); }});
  cases.push_back({"transparent pixels of any colour", [] {
                     Picture p = Mixed(50, 40);
                     Numbers numbers(5);
                     for (size_t i = 0; i < p.argb.size(); i += 3) p.argb[i] = numbers.Next(1u << 24);
                     for (size_t i = 1; i < p.argb.size(); i += 7)
                       p.argb[i] = (p.argb[i] & 0xffffff) | 0x80000000u;
                     return p;
                   }});
  cases.push_back(
      {"fully transparent black", [] { return Make(33, 20, [](uint32_t, uint32_t) { return 0u; }); }});
  return cases;
}

TEST(WebpTrueColour, DecodesToThePictureByLibwebp) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const Picture p = c.make();
    const auto bitstream = CodeTrueColourLossless(p.argb, p.width, p.height);
    ASSERT_TRUE(bitstream);
    ExpectDecodesTo(*bitstream, p);
    if (HasFatalFailure()) return;
  }
}

// Noise rows, then the same rows again far below (whole tiles apart):
// but for the first tile row, whose rows above differ, the copies from
// there make the picture little larger than the rows once, and it decodes.
TEST(WebpTrueColour, CopiesRowsFromFarAbove) {
  constexpr uint32_t kWidth = 256, kRows = 64, kGap = 608;
  const Picture rows = Noise(kWidth, kRows, 11);
  Picture p{kWidth, 2 * kRows + kGap,
            std::vector<uint32_t>(size_t{kWidth} * (2 * kRows + kGap), Opaque(5, 6, 7))};
  std::copy(rows.argb.begin(), rows.argb.end(), p.argb.begin());
  std::copy(rows.argb.begin(), rows.argb.end(), p.argb.begin() + size_t{kWidth} * (kRows + kGap));
  const auto once = CodeTrueColourLossless(rows.argb, rows.width, rows.height);
  const auto twice = CodeTrueColourLossless(p.argb, p.width, p.height);
  ASSERT_TRUE(once && twice);
  const auto decoded = Decode(*twice, p.width, p.height);
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(*decoded == p.argb);
  EXPECT_LT(twice->size(), once->size() + once->size() / 2);
}

// A smooth picture codes to less than 2 bits a pixel: the predictor works.
TEST(WebpTrueColour, PredictsSmoothPictures) {
  const Picture p =
      Make(256, 256, [](uint32_t x, uint32_t y) { return Opaque(x + y / 2, (x * y) >> 8, 255 - y); });
  const auto bitstream = CodeTrueColourLossless(p.argb, p.width, p.height);
  ASSERT_TRUE(bitstream);
  EXPECT_LT(bitstream->size(), p.argb.size() / 4);
}

// Gradients whose rounding makes every residual of any one mode a
// pattern of small values repeating across and down (a channel of x + y
// halves, channels of x and of y in sevenths): one mode through the
// picture makes them long copies, modes that change from tile to tile
// break them. Such a picture codes to less than a bit every 16 pixels.
TEST(WebpTrueColour, KeepsOneModeWhereCopiesRunThroughIt) {
  const Picture p =
      Make(400, 300, [](uint32_t x, uint32_t y) { return Opaque((x + y) / 2, y * 2 / 7, x * 3 / 7); });
  const auto bitstream = CodeTrueColourLossless(p.argb, p.width, p.height);
  ASSERT_TRUE(bitstream);
  const auto decoded = Decode(*bitstream, p.width, p.height);
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(*decoded == p.argb);
  EXPECT_LT(bitstream->size() * 8, p.argb.size() / 16) << bitstream->size() << " bytes";
}

TEST(WebpTrueColour, RefusesWhatABitstreamCannotHold) {
  const std::vector<uint32_t> pixels(64, 0xff000000u);
  EXPECT_TRUE(CodeTrueColourLossless(pixels, 8, 8));
  EXPECT_FALSE(CodeTrueColourLossless(pixels, 0, 8));
  EXPECT_FALSE(CodeTrueColourLossless(pixels, 8, 0));
  EXPECT_FALSE(CodeTrueColourLossless(std::span(pixels).first(63), 8, 8));
  EXPECT_FALSE(CodeTrueColourLossless(pixels, 8, 9));
  EXPECT_FALSE(CodeTrueColourLossless(std::vector<uint32_t>(16385), 16385, 1));
}

}  // namespace
}  // namespace tools_test
