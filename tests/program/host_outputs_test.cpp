// The host's own outputs, the frame dumps and the text-screen file, as a
// user sees them: written whole or not at all, planted links not followed
// under frame names, a failed write a message and a non-zero exit, and
// nothing made before every setting was checked.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "program/playback_process.h"

namespace {

using playback_test::PlaybackDir;
using playback_test::RunZemview;

// Expected when an output file cannot be written; a setting that is refused exits with 125
// instead.
constexpr int kOutputFailure = 74;

std::string Text(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST(HostOutputs, TextFileOnAFullDeviceFailsWithTheReason) {
  PlaybackDir dir;
  dir.Put("spot.zem", playback_test::SmallClip().Build());
  const auto full = dir.path() / "full";
  // Character device 1,7 is Linux's full device: it opens normally, but writes fail with no space
  // left. Creating a node takes privileges, hence the skip.
  if (mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
    GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
  dir.Own("full");
  playback_test::ProcessResult r = RunZemview(dir.path(), {"spot"}, {{"ZEMVIEW_TEXT", full.string()}});
  EXPECT_EQ(r.exit_code, kOutputFailure) << r.err;
  EXPECT_NE(r.err.find("ZEMVIEW_TEXT: " + full.string() + ": cannot write the file: No space left on device"),
            std::string::npos)
      << r.err;
  struct stat st {};
  // lstat sees the path itself. Writing a temporary file and renaming it over the path would have
  // left a regular file here.
  ASSERT_EQ(lstat(full.c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode)) << "still the device";
  EXPECT_TRUE(dir.Strays().empty()) << *dir.Strays().begin();
}

TEST(HostOutputs, TextFileThroughALinkReachesTheFileItNames) {
  PlaybackDir dir;
  dir.Put("spot.zem", playback_test::SmallClip().Build());
  dir.Put("real.txt", {'o', 'l', 'd'});
  // The target is relative, so it resolves inside the folder that holds the link.
  ASSERT_EQ(symlink("real.txt", (dir.path() / "screen.txt").c_str()), 0);
  dir.Own("screen.txt");
  playback_test::ProcessResult r =
      RunZemview(dir.path(), {"spot"}, {{"ZEMVIEW_TEXT", (dir.path() / "screen.txt").string()}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // rfind with position 0 can match just at the start, so this is a prefix test.
  EXPECT_EQ(Text(playback_test::ReadFile(dir.path() / "real.txt")).rfind("ZemView 0.97", 0), 0u);
  struct stat st {};
  ASSERT_EQ(lstat((dir.path() / "screen.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
  EXPECT_TRUE(dir.Strays().empty()) << *dir.Strays().begin();
}

// A FIFO is written straight through, once, on the way out: its reader sees
// the whole text screen, not an early end.
TEST(HostOutputs, TextFileOnAFifoGetsTheScreenOnce) {
  PlaybackDir dir;
  dir.Put("spot.zem", playback_test::SmallClip().Build());
  const auto fifo = dir.path() / "screen.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  dir.Own("screen.fifo");
  std::vector<uint8_t> read;
  // Opening a FIFO normally blocks until the other end is opened too, so the reader has to run
  // alongside the player. It reads until the writer closes; a writer that opened and closed it
  // early would end the text there.
  std::thread reader([&] { read = playback_test::ReadFile(fifo); });
  playback_test::ProcessResult r = RunZemview(dir.path(), {"spot"}, {{"ZEMVIEW_TEXT", fifo.string()}});
  // The thread fills `read`, which may be looked at only after the join.
  reader.join();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Text(read).rfind("ZemView 0.97", 0), 0u) << Text(read);
  EXPECT_NE(Text(read).find("\ncursor "), std::string::npos);
}

TEST(HostOutputs, DumpRefusesALinkPlantedUnderAFrameName) {
  PlaybackDir dir;
  dir.Put("spot.zem", playback_test::SmallClip().Build());
  dir.Put("victim.txt", {'v'});
  const auto dumps = dir.Folder("dumps");
  // Takes the name of the first frame and, seen from inside dumps, points back at victim.txt one
  // folder up.
  ASSERT_EQ(symlink("../victim.txt", (dumps / "000001.png").c_str()), 0);
  playback_test::ProcessResult r = RunZemview(dir.path(), {"spot"}, {{"ZEMVIEW_DUMP", dumps.string()}});
  EXPECT_EQ(r.exit_code, kOutputFailure) << r.err;
  EXPECT_NE(r.err.find("000001.png: is a symbolic link"), std::string::npos) << r.err;
  // Still its one byte: a picture written through the link would have replaced it.
  EXPECT_EQ(playback_test::ReadFile(dir.path() / "victim.txt"), std::vector<uint8_t>{'v'});
  EXPECT_EQ(playback_test::Dumps(dumps).size(), 1u) << "only the planted link";
}

TEST(HostOutputs, ABadSettingChangesNoFile) {
  PlaybackDir dir;
  dir.Put("spot.zem", playback_test::SmallClip().Build());
  dir.Put("screen.txt", {'k', 'e', 'p', 't'});
  for (const auto& [variable, value] :
       {std::pair<std::string, std::string>{"ZEMVIEW_KEYS", "nokey@1"}, {"ZEMVIEW_MACHINE", "ems=lots"}}) {
    SCOPED_TRACE(variable);
    // Both outputs are valid and just the third setting is bad. Had either been started before
    // that one was checked, screen.txt could have lost its text or a dumps folder could have
    // appeared among the strays.
    playback_test::Env env{{"ZEMVIEW_TEXT", (dir.path() / "screen.txt").string()},
                           {"ZEMVIEW_DUMP", (dir.path() / "dumps").string()},
                           {variable, value}};
    playback_test::ProcessResult r = RunZemview(dir.path(), {"spot"}, env);
    EXPECT_EQ(r.exit_code, 125) << r.err;
    EXPECT_NE(r.err.find(variable), std::string::npos) << r.err;
    EXPECT_EQ(Text(playback_test::ReadFile(dir.path() / "screen.txt")), "kept");
    EXPECT_TRUE(dir.Strays().empty()) << *dir.Strays().begin();
  }
}

}  // namespace
