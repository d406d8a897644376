// The closing report of a whole run, as a process.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "program/playback_process.h"

namespace {

using playback_test::PlaybackDir;
using playback_test::RunZemview;

// 1280 x 1024 x 24-bit, 600 frames: 2,359,296,000 raw bytes. Every frame
// after the first repeats it, so the file stays small.
std::vector<uint8_t> LargeClip() {
  zem::codec::ZemWriterOptions o;
  o.width = 1280;
  o.height = 1024;
  o.depth = 3;
  o.fps = 25.0;
  zem::codec::ZemWriter writer(o);
  std::vector<uint8_t> px = playback_test::Pattern(1280, 1024, 3, 0);
  writer.AddFrame(px.data());
  zem::codec::FrameSpec same;
  same.chunks.push_back(writer.EncodeImage(px.data()));
  for (int f = 1; f < 600; ++f) writer.AddFrame(same);
  return writer.Finish();
}

TEST(PlaybackReport, CountsRawBytesBeyondSigned32Bits) {
  PlaybackDir dir;
  std::vector<uint8_t> clip = LargeClip();
  dir.Put("big.zem", clip);
  playback_test::ProcessResult r = RunZemview(dir.path(), {"big/l65535"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  double ratio = 2359296000.0 / static_cast<double>(clip.size());
  char line[128];
  std::snprintf(line, sizeof line, "  compression: FAST, ratio %.1f:1 (%.1f%%)\n", ratio,
                100.0 - static_cast<double>(clip.size()) / 2359296000.0 * 100.0);
  EXPECT_NE(r.out.find("         file: BIG.ZEM\n"
                       "   resolution: 1280x1024, 24bit\n"
                       "       frames: 600\n"
                       "   frames/sec: 25.0\n" +
                       std::string(line)),
            std::string::npos)
      << r.out;
}

TEST(PlaybackReport, MaxSpeedLineCarriesTheReachedRate) {
  PlaybackDir dir;
  playback_test::ClipSpec layout;
  layout.frames = 30;
  dir.Put("spot.zem", playback_test::Clip(layout));
  playback_test::ProcessResult plain = RunZemview(dir.path(), {"spot"});
  EXPECT_NE(plain.out.find("   frames/sec: 25.0\n"), std::string::npos) << plain.out;
  playback_test::ProcessResult fast = RunZemview(dir.path(), {"spot", "/m"});
  EXPECT_EQ(fast.exit_code, 0);
  EXPECT_NE(fast.out.find("   frames/sec: 25.0, real: "), std::string::npos) << fast.out;
}

}  // namespace
