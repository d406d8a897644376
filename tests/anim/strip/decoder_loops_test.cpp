// Each method's loops against each other on strips wide enough for every
// loop: frames the encoder codes decode to the frame through each loop, and
// damaged or random streams end with the same result and the same bytes in
// the whole segment through each loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "anim/strip/strip_decode.h"
#include "codec/strip_encode.h"
#include "decoders.h"

namespace zem::strip {
namespace {

constexpr size_t kSegment = 0x10000;

struct Shape {
  uint16_t width, rows, offset;
};

// Strips from the narrowest the wide loop takes to a full segment, at its
// start and ending at its end.
const Shape kShapes[] = {
    {64, 3, 0},   {65, 40, 1000}, {100, 7, 0x10000 - 700}, {320, 204, 0}, {640, 102, 0x10000 - 65280},
    {1000, 1, 17}};

// A frame of what the codes are for: runs of one byte up to a few hundred
// long, stretches of the row above, noise, and (against previous) stretches
// left as they were.
std::vector<uint8_t> MakeFrame(std::mt19937& random, const std::vector<uint8_t>& previous, uint32_t stride) {
  std::vector<uint8_t> frame(previous.size());
  for (size_t at = 0; at < frame.size();) {
    const size_t n = std::min<size_t>(frame.size() - at, 1 + random() % (random() % 4 == 0 ? 300 : 12));
    const auto kind = static_cast<uint32_t>(random() % 5);
    const auto byte = static_cast<uint8_t>(random());
    for (size_t i = at; i < at + n; ++i) {
      frame[i] = kind == 0   ? byte
                 : kind == 1 ? (i >= stride ? frame[i - stride] : byte)
                 : kind == 2 ? previous[i]
                             : static_cast<uint8_t>(random() % (kind == 3 ? 4 : 256));
    }
    at += n;
  }
  return frame;
}

// Decodes source through every loop of method into a segment of guard bytes
// around previous and expects the same result and segment from each.
StripResult DecodeAlike(codec::Method method, const std::vector<uint8_t>& source, const Shape& shape,
                        const std::vector<uint8_t>& previous, std::vector<uint8_t>& first) {
  StripResult first_result = StripResult::kOk;
  const std::vector<Decoder> loops = DecodersOf(method);
  for (size_t k = 0; k < loops.size(); ++k) {
    std::vector<uint8_t> segment(kSegment, 0x5A);
    std::copy(previous.begin(), previous.end(), segment.begin() + shape.offset);
    const StripResult result =
        loops[k](source.data(), source.size(), segment.data(), shape.offset, shape.width, shape.rows, 1);
    if (k == 0) {
      first = segment;
      first_result = result;
      continue;
    }
    EXPECT_EQ(result, first_result) << loops[k].name;
    if (segment != first) {
      const auto at = std::mismatch(segment.begin(), segment.end(), first.begin()).first - segment.begin();
      ADD_FAILURE() << loops[k].name << " differs from " << loops[0].name << " at byte " << at;
    }
  }
  return first_result;
}

class DecoderLoops : public ::testing::TestWithParam<codec::Method> {};

TEST_P(DecoderLoops, EncodedFramesAndTheirDamageDecodeAlike) {
  const codec::Method method = GetParam();
  std::mt19937 random(99);
  for (const Shape& shape : kShapes) {
    const uint32_t size = uint32_t{shape.width} * shape.rows;
    std::vector<uint8_t> previous(size), frame(size);
    for (uint8_t& b : previous) b = static_cast<uint8_t>(random() % 3);
    for (int round = 0; round < 12; ++round) {
      SCOPED_TRACE(testing::Message() << "width=" << shape.width << " round=" << round);
      frame = MakeFrame(random, previous, shape.width);
      const std::vector<uint8_t> source = codec::EncodeStrip(
          method, frame.data(), round % 3 == 0 ? nullptr : previous.data(), shape.width, shape.rows, 1);
      std::vector<uint8_t> segment;
      ASSERT_EQ(DecodeAlike(method, source, shape, previous, segment), StripResult::kOk);
      ASSERT_TRUE(std::equal(frame.begin(), frame.end(), segment.begin() + shape.offset));
      // Cut short, and with bits flipped.
      for (int damage = 0; damage < 20; ++damage) {
        std::vector<uint8_t> damaged = source;
        if (damage % 2 == 0) {
          damaged.resize(random() % (source.size() + 1));
        } else {
          for (int flips = 0; flips < 1 + damage / 4; ++flips)
            damaged[random() % damaged.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
        }
        DecodeAlike(method, damaged, shape, previous, segment);
        ASSERT_FALSE(testing::Test::HasFailure()) << "damage " << damage;
      }
      previous = frame;
    }
  }
}

TEST_P(DecoderLoops, RandomStreamsDecodeAlike) {
  std::mt19937 random(7);
  for (int round = 0; round < 3000; ++round) {
    const Shape& shape = kShapes[round % std::size(kShapes)];
    std::vector<uint8_t> source(random() % 400);
    // Mostly one bits, so that literal runs of every length occur.
    for (uint8_t& b : source) b = static_cast<uint8_t>(random() | (round % 2 ? random() : 0));
    const std::vector<uint8_t> previous(size_t{shape.width} * shape.rows, 0x33);
    std::vector<uint8_t> segment;
    DecodeAlike(GetParam(), source, shape, previous, segment);
    ASSERT_FALSE(testing::Test::HasFailure()) << "round " << round;
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, DecoderLoops, ::testing::Values(codec::Method::kFast, codec::Method::kBest),
                         [](const auto& param_info) {
                           return param_info.param == codec::Method::kFast ? "Fast" : "Best";
                         });

}  // namespace
}  // namespace zem::strip
