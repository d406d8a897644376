// Whole runs of the player in-process on the virtual clock, where the test
// can look at the machine afterwards: time taken, keyboard buffer, clocks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "driver/program_entry.h"
#include "host/program_runner.h"
#include "pc/bios_timer.h"
#include "pc/machine.h"
#include "platform/memory.h"
#include "program/playback_process.h"

namespace {

using playback_test::PlaybackDir;

struct MachineAfter {
  int exit_code = -1;
  std::string out;
  uint64_t now = 0;           // PIT clocks since power-on
  uint16_t keys_waiting = 0;  // words in the keyboard ring
  uint32_t bios_ticks = 0;
  uint64_t rtc_second_of_day = 0;
};

// Runs the player on `clip` (SPOT.ZEM) with the command tail `args`.
MachineAfter RunPlayer(const std::vector<uint8_t>& clip, const std::string& args,
                       const std::string& keys = "") {
  PlaybackDir dir;
  dir.Put("spot.zem", clip);
  std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  host::Settings settings;
  settings.display = host::DisplayChoice::kNone;
  settings.clock = pc::ClockKind::kVirtual;
  settings.keys = keys;
  MachineAfter after;
  host::CapturedRun run = host::RunProgramCaptured(
      settings, {args}, [] { zem::ProgramEntry(); },
      [&](const pc::Machine& m) {
        after.now = m.now;
        uint16_t head = pc::BdaWord(m.memory, platform::bda::kKeyboardHead);
        uint16_t tail = pc::BdaWord(m.memory, platform::bda::kKeyboardTail);
        uint16_t start = pc::BdaWord(m.memory, platform::bda::kKeyboardStart);
        uint16_t end = pc::BdaWord(m.memory, platform::bda::kKeyboardEnd);
        after.keys_waiting =
            static_cast<uint16_t>((tail >= head ? tail - head : end - start - (head - tail)) / 2);
        after.bios_ticks = pc::BdaDword(m.memory, platform::bda::kTickCount);
        after.rtc_second_of_day = (m.timing.rtc.start_second + m.now / pc::kPitClocksPerSecond) % 86400;
      });
  std::filesystem::current_path(previous);
  EXPECT_TRUE(dir.Strays().empty()) << *dir.Strays().begin();
  after.exit_code = run.exit_code;
  after.out = run.standard_output;
  return after;
}

// 16-bit, so no palette load waits for a retrace: the run's length is the
// frame timer's alone.
std::vector<uint8_t> Timed(uint32_t frames, double fps) {
  return playback_test::SmallClip(frames).Depth(2).Fps(fps).Build();
}

struct RateCase {
  const char* args;
  int64_t ticks_per_frame;
  int64_t divisor;
};

// The case as test names and failures show it.
void PrintTo(const RateCase& c, std::ostream* os) {
  *os << '"' << c.args << '"';
}

class PlaybackRate : public testing::TestWithParam<RateCase> {};

TEST_P(PlaybackRate, FramesComeAtTheChosenRate) {
  constexpr uint32_t kFrames = 10;
  const std::vector<uint8_t> clip = Timed(kFrames, 10.0);
  MachineAfter reference = RunPlayer(clip, "spot/s25");
  MachineAfter run = RunPlayer(clip, std::string("spot") + GetParam().args);
  ASSERT_EQ(run.exit_code, 0) << run.out;
  // The first frame comes at the first interrupt, every later one a whole
  // frame period after the one before.
  const RateCase& c = GetParam();
  int64_t interrupts = int64_t{kFrames} * c.ticks_per_frame - (c.ticks_per_frame - 1);
  EXPECT_EQ(static_cast<int64_t>(run.now - reference.now), interrupts * c.divisor - int64_t{kFrames} * 47727);
}

INSTANTIATE_TEST_SUITE_P(Switches, PlaybackRate,
                         testing::Values(RateCase{"/s75", 1, 23864},  // limited to 50.0
                                         RateCase{"/s50", 1, 23864}, RateCase{"/s24.46", 1, 48701},  // 24.5
                                         RateCase{"/s12.25", 2, 48901},  // 12.2, the tie to the even tenth
                                         RateCase{"/s0.5", 2, 59659},    // below 1.0: the file's 10.0
                                         RateCase{"", 2, 59659}, RateCase{"/sx", 2, 59659}));

TEST(PlaybackFreeze, WaitsTheGivenMilliseconds) {
  const std::vector<uint8_t> clip = Timed(3, 25.0);
  MachineAfter plain = RunPlayer(clip, "spot");
  MachineAfter frozen = RunPlayer(clip, "spot/f3000");
  EXPECT_EQ(frozen.exit_code, 0);
  uint64_t waited = frozen.now - plain.now;
  EXPECT_GE(waited, 3000u * 1193180 / 1000);
  EXPECT_LE(waited, 3000u * 1193180 / 1000 + 65536);  // the first count read restarts channel 0
}

TEST(PlaybackFreeze, F0WaitsForAKeyAndLeavesItInTheBuffer) {
  const std::vector<uint8_t> clip = Timed(3, 25.0);
  MachineAfter frozen = RunPlayer(clip, "spot/f0", "a@20000");
  EXPECT_EQ(frozen.exit_code, 0);
  EXPECT_GE(frozen.now, 20u * 1193180);
  EXPECT_EQ(frozen.keys_waiting, 1);

  MachineAfter escaped = RunPlayer(clip, "spot/l/f0", "esc@1000");
  EXPECT_EQ(escaped.exit_code, 232);
  EXPECT_EQ(escaped.keys_waiting, 0);
  EXPECT_LT(escaped.now, 2u * 1193180) << "ESC skips the freeze";
}

TEST(PlaybackClock, DosTimeFollowsTheRealTimeClockAfterALongRun) {
  // Ten minutes of endless playback; the frame timer keeps the BIOS ticks
  // from counting, then the DOS clock is set from the real-time clock.
  MachineAfter run = RunPlayer(Timed(4, 25.0), "spot/l", "esc@600000");
  ASSERT_EQ(run.exit_code, 232);
  auto expected = static_cast<int64_t>(run.rtc_second_of_day * 1193180 / 65536);
  int64_t diff = static_cast<int64_t>(run.bios_ticks) - expected;
  if (diff > static_cast<int64_t>(pc::kTicksPerDay) / 2) diff -= pc::kTicksPerDay;
  if (diff < -static_cast<int64_t>(pc::kTicksPerDay) / 2) diff += pc::kTicksPerDay;
  EXPECT_LE(std::abs(diff), 19) << "within a second";
}

TEST(PlaybackMaxSpeed, ReportsTheReachedRate) {
  MachineAfter run = RunPlayer(Timed(20, 25.0), "spot/m");
  ASSERT_EQ(run.exit_code, 0);
  EXPECT_NE(run.out.find("   frames/sec: 25.0, real: "), std::string::npos) << run.out;
}

}  // namespace
