/*
 * Builds a clip of 23 synthetic frames and encodes it with the plain writer, then again with a
 * parallel encoder on top of such a writer, expecting equal bytes. Clip owns the pixels and
 * palettes, and Encode feeds them to one ZemWriter in up to three phases. A second, smaller test
 * checks that a refused palette throws out of AddFrame and leaves the encoder usable.
 */
#include "codec/parallel_encoder.h"

#include <gtest/gtest.h>

#include <vector>

#include "test_clip.h"

namespace zem::codec {
namespace {

using Bytes = std::vector<uint8_t>;

struct ParallelCase {
  const char* name;
  uint32_t width, height;
  uint8_t depth;
  Method method;
  bool delta, intra_only;
};

// Frames that change in parts, repeat, and carry palettes every few frames.
struct Clip {
  explicit Clip(const ParallelCase& c) {
    for (uint32_t f = 0; f < 23; ++f) {
      // Three frames in a row share a pattern, except that frames 4, 13 and 22 go back to pattern
      // 2.
      frames.push_back(test::Pattern(c.width, c.height, c.depth, f % 9 == 4 ? 2 : f / 3));
      Bytes& px = frames.back();
      for (size_t i = f * 997 % px.size(); i < px.size(); i += 4099) px[i] ^= uint8_t(f);
      palettes.push_back(test::TestPalette(f / 5));
    }
  }
  const PaletteChange* Palette(uint32_t f, uint8_t depth, PaletteChange& change) const {
    if (depth != 1 || f % 5 != 0) return nullptr;
    // First entry plus count is 256 - f % 3, so it never passes 256: frame 5 gives first 5, count
    // 249 and data from byte 15 of its palette. The data pointer leads into palettes, so the clip
    // must outlive the use of change.
    change = {uint16_t(f % 7), uint16_t(256 - f % 7 - f % 3), palettes[f].data() + 3 * (f % 7)};
    return &change;
  }
  std::vector<Bytes> frames, palettes;
};

ZemWriterOptions Options(const ParallelCase& c) {
  ZemWriterOptions o;
  o.width = c.width, o.height = c.height, o.depth = c.depth, o.method = c.method, o.delta = c.delta;
  o.intra_only = c.intra_only;
  return o;
}

// The first frames through the writer itself, the middle ones through a
// parallel encoder, the last ones through the writer again: each hand-over
// must keep what the frames skip against.
Bytes Encode(const ParallelCase& c, const Clip& clip, unsigned threads) {
  ZemWriter writer(Options(c));
  PaletteChange change;
  const uint32_t count = uint32_t(clip.frames.size());
  uint32_t f = 0;
  for (; f < 2; ++f) writer.AddFrame(clip.frames[f].data(), clip.Palette(f, c.depth, change));
  // With 0 threads the last loop takes every frame from 2 on, which gives the serial file to
  // compare with.
  if (threads > 0) {
    ParallelEncoder parallel(writer, threads);
    // Takes frames 2 to 19 of the 23 and leaves three for the writer.
    for (; f + 3 < count; ++f) parallel.AddFrame(clip.frames[f].data(), clip.Palette(f, c.depth, change));
    // Frames still under way must reach the writer before it gets the next one directly, or their
    // order would break.
    parallel.Flush();
  }
  for (; f < count; ++f) writer.AddFrame(clip.frames[f].data(), clip.Palette(f, c.depth, change));
  return writer.Finish();
}

class ParallelEncoderTest : public ::testing::TestWithParam<ParallelCase> {};

TEST_P(ParallelEncoderTest, FileIsTheSameForAnyNumberOfThreads) {
  const ParallelCase& c = GetParam();
  const Clip clip(c);
  const Bytes serial = Encode(c, clip, 0);
  for (unsigned threads : {1u, 2u, 4u, 8u}) {
    EXPECT_EQ(Encode(c, clip, threads), serial) << threads << " threads";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ParallelEncoderTest,
    ::testing::Values(ParallelCase{"Fast8", 320, 240, 1, Method::kFast, false, false},
                      ParallelCase{"Best8", 320, 240, 1, Method::kBest, false, false},
                      ParallelCase{"Fast16", 200, 150, 2, Method::kFast, false, false},
                      ParallelCase{"Fast24Delta", 300, 250, 3, Method::kFast, true, false},
                      ParallelCase{"Best24Delta", 300, 250, 3, Method::kBest, true, false},
                      ParallelCase{"Best24Intra", 160, 120, 3, Method::kBest, false, true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ParallelEncoder, AWriterErrorReachesTheCaller) {
  ZemWriter writer(Options({"", 8, 8, 1, Method::kFast, false, false}));
  ParallelEncoder parallel(writer, 3);
  const Bytes pixels(64, 1);
  const Bytes rgb(768, 0);
  // 200 + 57 is 257, one entry past the 256 of a palette.
  const PaletteChange beyond{200, 57, rgb.data()};
  EXPECT_THROW(parallel.AddFrame(pixels.data(), &beyond), std::invalid_argument);
  for (int f = 0; f < 20; ++f) parallel.AddFrame(pixels.data());
  parallel.Flush();
  // The refused frame does not count.
  EXPECT_EQ(writer.frame_count(), 20u);
}

}  // namespace
}  // namespace zem::codec
