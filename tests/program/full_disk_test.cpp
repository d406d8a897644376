// Playback on a disk that fills up, on a small tmpfs the test mounts (and
// skips where mounting is not allowed): a swap file whose writes come up
// short ends the player as a failed decode does, and frame dumps that no
// longer fit leave no truncated picture and a non-zero exit.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "program/playback_process.h"

namespace {

using playback_test::PlaybackDir;
using playback_test::RunZemview;
namespace fs = std::filesystem;

class FullDisk : public testing::Test {
 protected:
  // A tmpfs of `bytes` at `disk` inside the test's folder.
  bool Mount(size_t bytes) {
    disk_ = dir_.Folder("disk");
    const std::string options = "size=" + std::to_string(bytes);
    if (mount("tmpfs", disk_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      why_ = std::strerror(errno);
      return false;
    }
    mounted_ = true;
    return true;
  }
  void TearDown() override {
    if (mounted_) umount2(disk_.c_str(), MNT_DETACH);
  }

  PlaybackDir dir_;
  fs::path disk_;
  bool mounted_ = false;
  std::string why_;
};

TEST_F(FullDisk, ShortSwapFileWritesEndAsAFailedDecode) {
  // 640x480 at 24 bits: a 921,600-byte frame buffer in the swap file, on a 512 KB disk.
  if (!Mount(512 * 1024)) GTEST_SKIP() << "cannot mount a tmpfs here: " << why_;
  std::vector<uint8_t> clip =
      playback_test::SmallClip(3).Size(640, 480).Depth(3).Method(zem::codec::Method::kBest).Delta().Build();
  ASSERT_LT(clip.size(), 200u * 1024) << "the clip itself must fit";
  std::ofstream(disk_ / "delta.zem", std::ios::binary)
      .write(reinterpret_cast<const char*>(clip.data()), static_cast<std::streamsize>(clip.size()));
  dir_.Own("screen.txt");
  playback_test::ProcessResult r = RunZemview(
      disk_, {"delta"},
      {{"ZEMVIEW_MACHINE", "ems=0,xms=0"}, {"ZEMVIEW_TEXT", (dir_.path() / "screen.txt").string()}});
  std::vector<uint8_t> screen = playback_test::ReadFile(dir_.path() / "screen.txt");
  const std::string text(screen.begin(), screen.end());
  EXPECT_NE(text.find("\n  Error while reading from disk."), std::string::npos) << text;
  EXPECT_EQ(text.find("file: "), std::string::npos) << "no report\n" << text;
  EXPECT_EQ(r.exit_code, 6) << "the decoder's failure status\n" << r.err;
  EXPECT_FALSE(fs::exists(disk_ / "MEMORY.$$$")) << "the swap file is deleted";
}

TEST_F(FullDisk, DumpsThatNoLongerFitLeaveNoTruncatedPicture) {
  if (!Mount(64 * 1024)) GTEST_SKIP() << "cannot mount a tmpfs here: " << why_;
  dir_.Put("spot.zem", playback_test::SmallClip(40).Size(320, 200).Build());
  playback_test::ProcessResult r = RunZemview(dir_.path(), {"spot"}, {{"ZEMVIEW_DUMP", disk_.string()}});
  EXPECT_EQ(r.exit_code, 74) << r.err;
  EXPECT_NE(r.err.find(": cannot write the file: No space left on device; no more frames are dumped"),
            std::string::npos)
      << r.err;
  const std::vector<fs::path> dumps = playback_test::Dumps(disk_);
  ASSERT_FALSE(dumps.empty());
  ASSERT_LT(dumps.size(), 40u) << "the disk filled up";
  for (size_t i = 0; i < dumps.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%06u.png", static_cast<unsigned>(i + 1));
    EXPECT_EQ(dumps[i].filename().string(), name) << "frames in order, no other name";
    EXPECT_EQ(playback_test::ReadPng(dumps[i]).width, 320u) << dumps[i] << " decodes whole";
  }
}

// zem writing a file that does not fit: the reason, exit 1, nothing left.
TEST_F(FullDisk, AnEncodeThatDoesNotFitLeavesNothing) {
  if (!Mount(64 * 1024)) GTEST_SKIP() << "cannot mount a tmpfs here: " << why_;
  std::vector<uint8_t> noise(3 * 160 * 120 * 3);
  uint32_t v = 1;
  for (uint8_t& b : noise) b = static_cast<uint8_t>((v = v * 1103515245u + 12345u) >> 16);
  dir_.Put("frames.raw", noise);
  const std::string err = (dir_.path() / "err.txt").string();
  dir_.Own("err.txt");
  const std::string command = "cd '" + dir_.path().string() +
                              "' && '" ZEM_EXE
                              "' encode -o disk/out.zem --raw 160x120:rgb24 - <frames.raw >/dev/null 2>'" +
                              err + "'";
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  std::vector<uint8_t> text = playback_test::ReadFile(err);
  EXPECT_NE(std::string(text.begin(), text.end()).find("cannot write the ZEM file: No space left on device"),
            std::string::npos)
      << std::string(text.begin(), text.end());
  EXPECT_TRUE(fs::is_empty(disk_)) << "no partial file";
}

}  // namespace
