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
  // One stored frame and 599 repeats make the 600. 1280 * 1024 * 3 is 3,932,160 bytes a frame, and
  // 600 of them pass the signed limit of 2,147,483,647.
  return zem::test::TestClip().Size(1280, 1024).Depth(3).Frames(1).Still(599).Build();
}

TEST(PlaybackReport, CountsRawBytesBeyondSigned32Bits) {
  PlaybackDir dir;
  std::vector<uint8_t> clip = LargeClip();
  dir.Put("big.zem", clip);
  // The /l65535 switch shows one frame and goes on to the report, which still counts all 600.
  playback_test::ProcessResult r = RunZemview(dir.path(), {"big/l65535"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // Worked out from the real file size, so the test does not depend on how well the clip packs. A
  // file of 23,592,960 bytes would give 100.0:1 and 99.0%.
  double ratio = 2359296000.0 / static_cast<double>(clip.size());
  char line[128];
  std::snprintf(line, sizeof line, "  compression: FAST, ratio %.1f:1 (%.1f%%)\n", ratio,
                100.0 - static_cast<double>(clip.size()) / 2359296000.0 * 100.0);
  // One search for the joined text also fixes the order of the lines and allows nothing between
  // them.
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
  dir.Put("spot.zem", playback_test::SmallClip(30).Build());
  playback_test::ProcessResult plain = RunZemview(dir.path(), {"spot"});
  // The line feed right after the rate shows that a normal run adds no "real" part.
  EXPECT_NE(plain.out.find("   frames/sec: 25.0\n"), std::string::npos) << plain.out;
  playback_test::ProcessResult fast = RunZemview(dir.path(), {"spot", "/m"});
  EXPECT_EQ(fast.exit_code, 0);
  // The reached rate varies with the run, so only the text before it is checked.
  EXPECT_NE(fast.out.find("   frames/sec: 25.0, real: "), std::string::npos) << fast.out;
}

}  // namespace
