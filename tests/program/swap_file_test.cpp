// The player's swap file (MEMORY.$$$, with no EMS and no XMS) against what
// happens around it: a user's file put in its place, a run killed before it
// could clean up, a second run beside a live one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>

#include "program/playback_process.h"

namespace {

using namespace std::chrono_literals;
using playback_test::PlaybackDir;
using playback_test::RunZemview;
namespace fs = std::filesystem;

constexpr char kSwap[] = "MEMORY.$$$";

// zemview `args` in `dir` on the real clock with the frame buffer in the
// swap file; output thrown away, or standard output to `out`.
pid_t StartSwapRun(const fs::path& dir, const char* args, int out = -1) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  int null = open("/dev/null", O_RDWR);
  dup2(null, 0);
  dup2(out >= 0 ? out : null, 1);
  dup2(null, 2);
  if (chdir(dir.c_str()) != 0) _exit(126);
  for (const char* name : {"ZEMVIEW_DUMP", "ZEMVIEW_TEXT", "ZEMVIEW_KEYS"}) unsetenv(name);
  setenv("ZEMVIEW_DISPLAY", "none", 1);
  setenv("ZEMVIEW_CLOCK", "real", 1);
  setenv("ZEMVIEW_MACHINE", "ems=0,xms=0", 1);
  execl(ZEMVIEW_EXE, "zemview", args, static_cast<char*>(nullptr));
  _exit(127);
}

bool WaitForFile(const fs::path& path) {
  for (int i = 0; i < 1000; ++i) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

int ExitOf(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(SwapFile, AUsersFilePutInItsPlaceSurvivesTheCleanUp) {
  PlaybackDir dir;
  dir.Put("spot.zem", playback_test::SmallClip().Build());
  pid_t pid = StartSwapRun(dir.path(), "spot/l");
  ASSERT_TRUE(WaitForFile(dir.path() / kSwap));
  // The player's file moved away, a user's put under its name.
  fs::rename(dir.path() / kSwap, dir.path() / "moved.$$$");
  dir.Own("moved.$$$");
  dir.Put(kSwap, {'m', 'i', 'n', 'e'});
  kill(pid, SIGINT);
  EXPECT_EQ(ExitOf(pid), 255);
  EXPECT_EQ(playback_test::ReadFile(dir.path() / kSwap), (std::vector<uint8_t>{'m', 'i', 'n', 'e'}));
  EXPECT_TRUE(dir.Strays().empty()) << *dir.Strays().begin();
}

TEST(SwapFile, AKilledRunsFileGivesWayToTheNextRun) {
  PlaybackDir dir;
  dir.Put("spot.zem", playback_test::SmallClip().Build());
  pid_t pid = StartSwapRun(dir.path(), "spot/l");
  ASSERT_TRUE(WaitForFile(dir.path() / kSwap));
  kill(pid, SIGKILL);
  EXPECT_EQ(ExitOf(pid), 128 + SIGKILL);
  ASSERT_TRUE(fs::exists(dir.path() / kSwap)) << "left by the killed run";

  playback_test::ProcessResult r = RunZemview(dir.path(), {"spot"}, {{"ZEMVIEW_MACHINE", "ems=0,xms=0"}});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("file: SPOT.ZEM"), std::string::npos) << r.out;
  EXPECT_TRUE(dir.Strays().empty()) << *dir.Strays().begin();
}

TEST(SwapFile, ALiveRunsFileIsNotTaken) {
  PlaybackDir dir;
  dir.Put("spot.zem", playback_test::SmallClip().Build());
  pid_t pid = StartSwapRun(dir.path(), "spot/l");
  ASSERT_TRUE(WaitForFile(dir.path() / kSwap));
  struct stat before {};
  ASSERT_EQ(stat((dir.path() / kSwap).c_str(), &before), 0);

  playback_test::ProcessResult r = RunZemview(dir.path(), {"spot"}, {{"ZEMVIEW_MACHINE", "ems=0,xms=0"}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("  Not enough momory."), std::string::npos) << r.out;
  struct stat after {};
  ASSERT_EQ(stat((dir.path() / kSwap).c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the live run's file is still there";

  kill(pid, SIGTERM);
  EXPECT_EQ(ExitOf(pid), 255);
  EXPECT_TRUE(dir.Strays().empty()) << *dir.Strays().begin();
}

// zemview spot | head -c1: the reader gone after the banner's first byte.
TEST(SwapFile, AReaderThatGoesAwayEndsTheRunAsABreakLeavingNothing) {
  PlaybackDir dir;
  dir.Put("spot.zem", playback_test::SmallClip().Build());
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);  // the player holds no reading end
  pid_t pid = StartSwapRun(dir.path(), "spot", fds[1]);
  close(fds[1]);
  char first = 0;
  EXPECT_EQ(read(fds[0], &first, 1), 1);
  close(fds[0]);
  EXPECT_EQ(ExitOf(pid), 255);
  EXPECT_TRUE(dir.Strays().empty()) << *dir.Strays().begin();
}

}  // namespace
