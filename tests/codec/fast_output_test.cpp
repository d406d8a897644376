// FAST output is part of what files hold: the encoder's choices for a given
// input must not move when its search is made faster. Each case codes a
// mixed picture (noise, fills of every pixel size, copies of the row above,
// spans equal to the previous frame, of random lengths) and checks the
// stream against the digest of the bytes this encoder has always written.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "codec/strip_encode.h"

namespace zem::codec {
namespace {

using Bytes = std::vector<uint8_t>;

uint64_t Digest(const Bytes& bytes) {
  uint64_t h = 0xcbf29ce484222325u;
  for (uint8_t b : bytes) h = (h ^ b) * 0x100000001b3u;
  return h;
}

// Spans of random kind and length, each up to a few rows long.
void MakeFrames(uint32_t seed, uint16_t width, uint16_t rows, uint16_t depth, Bytes& current,
                Bytes& previous) {
  std::mt19937 random(seed);
  const size_t stride = size_t{width} * depth, size = stride * rows;
  current.assign(size, 0);
  previous.assign(size, 0);
  for (size_t i = 0; i < size;) {
    const unsigned kind = unsigned(random() % 5);
    const size_t span = std::min<size_t>(size - i, 1 + random() % (kind == 0 ? 12 : 3 * stride / 2 + 2));
    const uint8_t a = uint8_t(random()), b = uint8_t(random() % 3), c = uint8_t(random());
    for (size_t k = i; k < i + span; ++k) {
      switch (kind) {
        case 0:  // noise, few values so that short runs happen by chance
          current[k] = uint8_t(random() % 4);
          break;
        case 1:  // a fill of pixels of one or three bytes
          current[k] = (b == 0 || k % 3 == 0) ? a : (k % 3 == 1 ? c : a ^ 1);
          break;
        case 2:  // the row above
          current[k] = k >= stride ? current[k - stride] : a;
          break;
        default:  // noise
          current[k] = uint8_t(random());
          break;
      }
      // Equal to the previous frame in a random half of the spans.
      previous[k] = (kind + b) % 2 == 0 ? current[k] : uint8_t(current[k] + 1 + random() % 255);
    }
    i += span;
  }
}

struct Case {
  uint16_t width, rows, depth;
  bool previous;
  uint64_t digest;
};

TEST(FastOutput, StreamsStayTheSame) {
  const Case kCases[] = {
      {320, 40, 1, false, 0x2b840d9de9a83b20u}, {320, 40, 1, true, 0x9be4e5b71eb3916fu},
      {160, 40, 2, false, 0x4f22297f52b7eeadu}, {160, 40, 2, true, 0x5557d167655fd30cu},
      {213, 40, 3, false, 0x90d81f9d6840ba06u}, {213, 40, 3, true, 0xf29662bdd4056f93u},
      {80, 50, 4, false, 0x78f944ee3b71e521u},  {80, 50, 4, true, 0x18a635abb8190950u},
      {7, 9, 1, true, 0xb7c781c7504e008bu},     {1, 33, 3, true, 0x19571b1bed54f566u},
      {300, 1, 1, true, 0x93361919411a89bbu},   {100, 1, 3, true, 0xc59f5e9c440a46b1u},
      {2, 1, 3, false, 0x4379534bdad72adau},    {1, 1, 1, false, 0x2fd8c21ae19732ffu},
      {3, 2, 1, true, 0xe5e08f1904329310u},     {640, 102, 1, true, 0x52f35e4eeb475994u},
      {640, 34, 3, true, 0x8086dce686a072b2u},
  };
  uint32_t seed = 1;
  for (const Case& c : kCases) {
    Bytes current, previous;
    MakeFrames(seed++, c.width, c.rows, c.depth, current, previous);
    const Bytes stream = EncodeStrip(Method::kFast, current.data(), c.previous ? previous.data() : nullptr,
                                     c.width, c.rows, c.depth);
    EXPECT_EQ(Digest(stream), c.digest)
        << c.width << "x" << c.rows << "x" << c.depth << " previous " << c.previous;
  }
}

}  // namespace
}  // namespace zem::codec
