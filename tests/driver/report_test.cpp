/*
 * Checks the text report shown after playback, line by line, and the rate calculation behind it.
 * Tests start from the ReportData that Spot fills in, change the fields they are about, and pass
 * it to ReportRows, which prints the report on an emulated text screen and returns the rows that
 * hold text. Expected lines are therefore picked by their index among those rows. RawBytes and
 * ReachedRate are also called directly.
 */
#include "driver/report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "display/video_modes.h"
#include "runtime/module_state.h"
#include "host/program_runner.h"
#include "host/text_file.h"

namespace {

// The report written on a fresh machine's text screen; the rows that hold
// text, right-trimmed.
std::vector<std::string> ReportRows(const zem::ReportData& data) {
  host::Settings settings;
  settings.display = host::DisplayChoice::kNone;
  settings.clock = pc::ClockKind::kVirtual;
  std::string screen;
  host::RunProgramCaptured(
      settings, {},
      [&] {
        // The report is written without going through the program's entry point, so module state
        // and video are set up here first.
        zem::ResetModuleState();
        zem::InitVideo();
        zem::WriteReport(data);
      },
      [&](const pc::Machine& m) { screen = host::FormatTextScreen(m); });
  std::vector<std::string> rows;
  std::istringstream in(screen);
  // The screen dump closes with a line that starts with "cursor"; reading stops there so that it
  // does not count as a report row.
  for (std::string row; std::getline(in, row) && row.rfind("cursor", 0) != 0;) {
    // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole row is
    // erased and then skipped.
    row.erase(row.find_last_not_of(' ') + 1);
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

// Raw size is 320 * 200 * 1 * 250 = 16,000,000 bytes. Against a 2,000,000 byte file this gives the
// ratio 8.0:1 and a saving of 87.5%. Flags 1 makes the report say FAST; 0 makes it say BEST.
zem::ReportData Spot() {
  zem::ReportData d;
  d.file_name = zem::PString("SPOT.ZEM");
  d.FrameWidth = 320;
  d.FrameHeight = 200;
  d.ImageDepth = 1;
  d.FrameCount = 250;
  d.FramesPerSecond = 15.0;
  d.Flags = 1;
  d.FileBytes = 2000000;
  return d;
}

TEST(Report, FiveLinesOfANormalRun) {
  zem::ReportData d = Spot();
  d.FramesShown = 250;
  EXPECT_EQ(ReportRows(d),
            (std::vector<std::string>{"         file: SPOT.ZEM", "   resolution: 320x200, 8bit",
                                      "       frames: 250", "   frames/sec: 15.0",
                                      "  compression: FAST, ratio 8.0:1 (87.5%)"}));
}

TEST(Report, MaxSpeedAddsTheReachedRate) {
  zem::ReportData d = Spot();
  d.MaxSpeed = true;
  d.FramesShown = 250;
  d.stopwatch.seconds = 2;
  d.stopwatch.milliseconds = 500;
  d.stopwatch.microseconds = 999;  // not counted
  // 250 frames in 2.5 seconds are 100.0 a second.
  EXPECT_EQ(ReportRows(d).at(3), "   frames/sec: 15.0, real: 100.0");
}

TEST(Report, LargeTrueColourFileBeyondSigned32Bits) {
  zem::ReportData d;
  d.file_name = zem::PString("BIG.ZEM");
  d.FrameWidth = 1280;
  d.FrameHeight = 1024;
  d.ImageDepth = 3;
  d.FrameCount = 600;
  d.FramesPerSecond = 25.0;
  d.Flags = 0;
  d.FileBytes = 294912000;  // an eighth of 2,359,296,000
  // 1280 * 1024 * 3 * 600 is above 2,147,483,647, so a signed 32-bit product would overflow.
  EXPECT_DOUBLE_EQ(zem::RawBytes(d), 2359296000.0);
  std::vector<std::string> rows = ReportRows(d);
  EXPECT_EQ(rows.at(1), "   resolution: 1280x1024, 24bit");
  EXPECT_EQ(rows.at(2), "       frames: 600");
  EXPECT_EQ(rows.at(4), "  compression: BEST, ratio 8.0:1 (87.5%)");
}

TEST(Report, OtherDepthLeavesTheResolutionLineOpen) {
  zem::ReportData d = Spot();
  d.ImageDepth = 4;
  d.FrameCount = 1234567;
  std::vector<std::string> rows = ReportRows(d);
  // A depth of 4 gets no bit count and no line end, so the frames text continues on the resolution
  // row and four rows remain instead of five.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1], "   resolution: 320x200,        frames: 1,234,567");
}

struct RatioCase {
  uint16_t width;
  int32_t frames;
  uint32_t file_bytes;
  const char* line;
};

// The case as test names and failures show it.
void PrintTo(const RatioCase& c, std::ostream* os) {
  *os << c.width << " wide, " << c.frames << " frames, " << c.file_bytes << " bytes";
}

class ReportRatio : public testing::TestWithParam<RatioCase> {};

TEST_P(ReportRatio, NeverDividesByZero) {
  const RatioCase& c = GetParam();
  zem::ReportData d = Spot();
  d.FrameWidth = c.width;
  d.FrameCount = c.frames;
  d.FileBytes = c.file_bytes;
  EXPECT_EQ(ReportRows(d).at(4), c.line);
}

// 16,000,000 raw bytes in a 20,000,000 byte file give 0.8:1 and a negative saving, as the file is
// a quarter larger. An empty file prints ratio 0.0 but 100% saved; with no raw bytes both numbers
// are zero.
INSTANTIATE_TEST_SUITE_P(Sizes, ReportRatio,
                         testing::Values(RatioCase{320, 250, 20000000,
                                                   "  compression: FAST, ratio 0.8:1 (-25.0%)"},
                                         RatioCase{320, 250, 0, "  compression: FAST, ratio 0.0:1 (100.0%)"},
                                         RatioCase{0, 250, 1000, "  compression: FAST, ratio 0.0:1 (0.0%)"},
                                         RatioCase{320, 0, 0, "  compression: FAST, ratio 0.0:1 (0.0%)"}));

struct RateCase {
  double fps;
  const char* line;
};

// The case as test names and failures show it.
void PrintTo(const RateCase& c, std::ostream* os) {
  *os << c.fps << " fps";
}

class ReportHeaderRate : public testing::TestWithParam<RateCase> {};

TEST_P(ReportHeaderRate, AnyHeaderRateGivesADefinedLine) {
  zem::ReportData d = Spot();
  d.FramesPerSecond = GetParam().fps;
  EXPECT_EQ(ReportRows(d).at(3), GetParam().line);
}

// Halves round away from zero, so -12.25 prints as -12.3. NaN, infinity and 1e300 print as 0.0, as
// does the tiny 1e-30.
INSTANTIATE_TEST_SUITE_P(
    Rates, ReportHeaderRate,
    testing::Values(RateCase{0.0, "   frames/sec: 0.0"}, RateCase{-12.25, "   frames/sec: -12.3"},
                    RateCase{24.46, "   frames/sec: 24.5"}, RateCase{1e-30, "   frames/sec: 0.0"},
                    RateCase{1e300, "   frames/sec: 0.0"},
                    RateCase{std::numeric_limits<double>::quiet_NaN(), "   frames/sec: 0.0"},
                    RateCase{std::numeric_limits<double>::infinity(), "   frames/sec: 0.0"}));

TEST(ReachedRate, UnderOneMillisecondIsZero) {
  zem::Stopwatch watch;
  watch.microseconds = 900;
  EXPECT_TRUE(zem::ReachedRate(10, watch).IsZero());
  watch.milliseconds = 1;
  // 10 frames in 1 ms are 10000 a second; the 900 microseconds still in the watch do not count.
  EXPECT_DOUBLE_EQ(zem::RealToDouble(zem::ReachedRate(10, watch)), 10000.0);
  watch = {};
  watch.hours = 1;
  watch.minutes = 2;
  watch.seconds = 3;
  // 1 h 2 min 3 s are 3600 + 120 + 3 = 3723 seconds, one per frame.
  EXPECT_NEAR(zem::RealToDouble(zem::ReachedRate(3723, watch)), 1.0, 1e-9);
}

}  // namespace
