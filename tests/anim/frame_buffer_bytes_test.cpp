// The frame buffer's size: whole-row EMS units where the frame's own size
// would leave the last rows without a unit, else the frame's size.
#include <gtest/gtest.h>

#include "anim/anim_file.h"
#include "anim/frame_decoder.h"

namespace anim_test {
namespace {

struct BufferCase {
  uint32_t width, height, depth;
  int32_t bytes;
};

TEST(FrameBufferBytes, RoundsUpToWholeRowUnits) {
  const BufferCase cases[] = {
      {800, 600, 3, 23 * 65520},    // 27 rows a unit: 23 units, one more than the size needs
      {1280, 1024, 3, 61 * 65520},  // 17 rows a unit
      {640, 480, 2, 10 * 65520},    // 51 rows a unit
      {320, 200, 1, 65520},         // one unit, larger than the frame
      {32768, 30, 1, 30 * 65520},   // one row a unit
      {65530, 1, 1, 65530},         // a row no unit holds: the frame's size
      {0, 10, 1, 0},
  };
  for (const BufferCase& c : cases) {
    zem::AnimFile anim;
    anim.Header.ImageWidth = c.width;
    anim.Header.ImageHeight = c.height;
    anim.Header.ImageDepth = c.depth;
    anim.FrameSize = zem::ComputeFrameSize(anim.Header);
    EXPECT_EQ(zem::FrameBufferBytes(anim), c.bytes) << c.width << "x" << c.height << "x" << c.depth;
  }
}

}  // namespace
}  // namespace anim_test
