// Every ending signal the player can catch, at a random moment of a playback
// on the real clock with its frame buffer in the swap file, in the none and
// the terminal front ends (on a pseudo-terminal), and the window's display
// lost: the player ends as on
// Ctrl-Break with 255, leaves no file behind and gives the terminal back as
// it found it. The moments come from the test's random seed
// (--gtest_random_seed repeats a run).
#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "host_tools.h"
#include "program/playback_process.h"
#include "pty_reader.h"
#include "terminal_emulator.h"

#ifdef ZEMVIEW_EXE

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// zemview spot/l in `dir` with `display`, the real clock and no EMS or XMS;
// standard input and output on `tty` (-1: /dev/null); the X display `x` when
// not empty.
pid_t Start(const fs::path& dir, const char* display, int tty, const std::string& x = "") {
  pid_t pid = fork();
  if (pid != 0) return pid;
  setsid();  // its own session: SIGHUP and SIGQUIT here reach only the player
  int null = open("/dev/null", O_RDWR);
  dup2(tty >= 0 ? tty : null, 0);
  dup2(tty >= 0 ? tty : null, 1);
  dup2(tty >= 0 ? tty : null, 2);
  if (chdir(dir.c_str()) != 0) _exit(126);
  for (const char* name : {"ZEMVIEW_DUMP", "ZEMVIEW_TEXT", "ZEMVIEW_KEYS"}) unsetenv(name);
  setenv("ZEMVIEW_DISPLAY", display, 1);
  setenv("ZEMVIEW_CLOCK", "real", 1);
  setenv("ZEMVIEW_MACHINE", "ems=0,xms=0", 1);
  setenv("TERM", "xterm-256color", 1);
  if (!x.empty()) setenv("DISPLAY", x.c_str(), 1);
  execl(ZEMVIEW_EXE, "zemview", "spot/l", static_cast<char*>(nullptr));
  _exit(127);
}

bool WaitForSwapFile(const fs::path& dir);

class EndingSignals : public testing::TestWithParam<const char*> {};

TEST_P(EndingSignals, EndAsABreakLeavingNothingAndTheTerminalAsItWas) {
  const bool terminal = std::string(GetParam()) == "terminal";
  std::mt19937 random(static_cast<unsigned>(testing::UnitTest::GetInstance()->random_seed()));
  std::uniform_int_distribution<int> moment_ms(0, 400);
  for (int signal_number : kEndingSignals) {
    SCOPED_TRACE(strsignal(signal_number));
    playback_test::PlaybackDir dir;
    dir.Put("spot.zem", playback_test::SmallClip().Build());
    testing_tools::Pty pty(80, 25);
    ASSERT_GE(pty.slave, 0) << "no pseudo-terminal";
    testing_tools::MasterReader reader(pty.master);
    pid_t pid = Start(dir.path(), GetParam(), terminal ? pty.slave : -1);
    ASSERT_TRUE(WaitForSwapFile(dir.path())) << "the swap file is made";
    const int moment = moment_ms(random);
    std::this_thread::sleep_for(std::chrono::milliseconds(moment));
    kill(pid, signal_number);
    EXPECT_EQ(testing_tools::WaitOrKill(pid, 30s), 255) << "signal " << moment << " ms after the swap file";
    EXPECT_TRUE(dir.Strays().empty()) << *dir.Strays().begin();
    if (terminal) {
      testing_terminal::Terminal screen(80, 25);
      screen.Feed(reader.Take());
      EXPECT_FALSE(screen.alternate());
      EXPECT_TRUE(screen.cursor_visible());
      termios after{};
      ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
      EXPECT_TRUE(testing_tools::SameSettings(pty.before, after)) << "echo and line editing back";
    }
  }
}

bool WaitForSwapFile(const fs::path& dir) {
  for (int i = 0; i < 1000 && !fs::exists(dir / "MEMORY.$$$"); ++i) std::this_thread::sleep_for(10ms);
  return fs::exists(dir / "MEMORY.$$$");
}

// The window's X server going away ends the player as a break does, and its
// swap file goes with it.
TEST(LostDisplay, EndsAsABreakLeavingNothing) {
  testing_tools::Xvfb x;
  if (!x.Start(640, 480)) GTEST_SKIP() << "Xvfb is not installed or does not start (scripts/install-deps.sh)";
  playback_test::PlaybackDir dir;
  dir.Put("spot.zem", playback_test::SmallClip().Build());
  pid_t pid = Start(dir.path(), "window", -1, x.display());
  ASSERT_TRUE(WaitForSwapFile(dir.path())) << "the swap file is made";
  std::this_thread::sleep_for(100ms);
  x.Stop();
  EXPECT_EQ(testing_tools::WaitOrKill(pid, 30s), 255);
  EXPECT_TRUE(dir.Strays().empty()) << *dir.Strays().begin();
}

INSTANTIATE_TEST_SUITE_P(FrontEnds, EndingSignals, testing::Values("none", "terminal"),
                         [](const testing::TestParamInfo<const char*>& p) { return std::string(p.param); });

}  // namespace

#endif  // ZEMVIEW_EXE
