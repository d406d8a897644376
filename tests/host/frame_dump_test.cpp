// Dumped screens: one PNG per presented frame, pixels as the screen shows them.
#include "host/frame_dump.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "platform/video_bios.h"
#include "png_reader.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// Sets up a machine in a video mode, writes known bytes straight into its video memory, dumps the
// screen through host::FrameDump and reads the PNG back to compare pixels. The fixture gives each
// test its own scratch directory, and DumpOne covers the usual path of one dump and one picture.
// The BIOS calls take no machine argument, so each test opens a MachineScope before setting a
// mode. Numbering and failure tests call FrameDump directly, since they need its count and its
// error text.
class FrameDumpTest : public testing::Test {
 protected:
  void SetUp() override {
    scratch_ = std::make_unique<zem::test::ScratchDir>("frame-dump");
    dir_ = scratch_->path();
  }
  void TearDown() override { scratch_.reset(); }

  // The ASSERT leaves only this helper: a refused mode marks the test as failed, but the calling
  // test still runs on.
  static void SetVbeMode(uint16_t mode) {
    platform::Registers r;
    r.ax = 0x4F02;
    r.bx = mode;
    platform::Int10(r);
    ASSERT_EQ(r.ax, 0x004F);
  }

  // A new FrameDump numbers from one again, so the picture is 000001.png on every call. The checks
  // are EXPECTs because ASSERT cannot be used in a function that returns a value.
  testing_png::Image DumpOne(pc::Machine& m) {
    host::FrameDump dump(dir_.string());
    std::string error;
    EXPECT_TRUE(dump.Write(m, &error)) << error;
    testing_png::Image image;
    EXPECT_TRUE(testing_png::ReadPng((dir_ / "000001.png").string(), &image));
    return image;
  }

  std::unique_ptr<zem::test::ScratchDir> scratch_;
  fs::path dir_;
};

// The image is three bytes a pixel with no padding between rows, whatever the pitch of the video
// memory was.
std::vector<uint8_t> Pixel(const testing_png::Image& image, int x, int y) {
  size_t at = (size_t(y) * image.width + x) * 3;
  return {image.rgb[at], image.rgb[at + 1], image.rgb[at + 2]};
}

TEST_F(FrameDumpTest, PaletteModeGoesThroughTheDac) {
  pc::Machine m(pc::Profile{});
  pc::MachineScope scope(m);
  platform::Registers r;
  r.ax = 0x0013;
  platform::Int10(r);
  // DAC levels are 6 bits and the PNG's are 8, the top bits repeated at the bottom: 32 becomes 128
  // + 2 = 130, and 62 becomes 248 + 3 = 251.
  m.video.dac[7] = {63, 32, 1};
  m.video.dac[200] = {0, 16, 62};
  {
    auto video = m.memory.EditVideo();
    video[0] = 7;
    video[320 * 199 + 319] = 200;
  }
  testing_png::Image image = DumpOne(m);
  ASSERT_EQ(image.width, 320);
  ASSERT_EQ(image.height, 200);
  EXPECT_EQ(Pixel(image, 0, 0), (std::vector<uint8_t>{255, 130, 4}));
  EXPECT_EQ(Pixel(image, 319, 199), (std::vector<uint8_t>{0, 65, 251}));
  EXPECT_EQ(Pixel(image, 1, 0), (std::vector<uint8_t>{0, 0, 0}));
}

TEST_F(FrameDumpTest, HiColourExpandsByBitReplicationAcrossPaddedLines) {
  pc::Profile p;
  p.vbe_pitch_extra = 8;
  pc::Machine m(p);
  pc::MachineScope scope(m);
  SetVbeMode(0x10E);
  // 648 bytes a line, of which 640 are visible. Pixel (5, 1) lies at byte 658; a dump that ignored
  // the padding would look for it at 650.
  uint32_t pitch = 320 * 2 + 8;
  auto put = [&](int x, int y, uint16_t v) {
    auto video = m.memory.EditVideo();
    video[y * pitch + 2 * x] = static_cast<uint8_t>(v);
    video[y * pitch + 2 * x + 1] = static_cast<uint8_t>(v >> 8);
  };
  put(0, 0, 0xFFFF);
  put(1, 0, 0x8410);              // red 10000, green 100000, blue 10000
  put(5, 1, (1 << 11) | 0x001F);  // red 00001, blue 11111
  testing_png::Image image = DumpOne(m);
  ASSERT_EQ(image.width, 320);
  EXPECT_EQ(Pixel(image, 0, 0), (std::vector<uint8_t>{255, 255, 255}));
  EXPECT_EQ(Pixel(image, 1, 0), (std::vector<uint8_t>{132, 130, 132}));
  EXPECT_EQ(Pixel(image, 5, 1), (std::vector<uint8_t>{8, 0, 255}));
}

TEST_F(FrameDumpTest, TrueColourInTheScreensByteOrder) {
  for (bool rgb : {false, true}) {
    pc::Profile p;
    p.vbe_rgb = rgb;
    pc::Machine m(p);
    pc::MachineScope scope(m);
    SetVbeMode(0x10F);
    {
      auto video = m.memory.EditVideo();
      uint8_t* row1 = video.data() + 320 * 3;
      row1[3 * 2 + 0] = 10;  // lowest address
      row1[3 * 2 + 1] = 20;
      row1[3 * 2 + 2] = 30;
    }
    testing_png::Image image = DumpOne(m);
    ASSERT_EQ(image.height, 200);
    EXPECT_EQ(Pixel(image, 2, 1),
              rgb ? (std::vector<uint8_t>{10, 20, 30}) : (std::vector<uint8_t>{30, 20, 10}));
    // The next pass writes the same name, so a leftover picture could be read in place of a
    // missing one.
    fs::remove(dir_ / "000001.png");
  }
}

TEST_F(FrameDumpTest, NumbersFilesFromOneAndSkipsTextModes) {
  pc::Machine m(pc::Profile{});
  pc::MachineScope scope(m);
  host::FrameDump dump(dir_.string());
  std::string error;
  ASSERT_TRUE(dump.Write(m, &error));  // text mode: nothing
  SetVbeMode(0x101);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(dump.Write(m, &error)) << error;
  // The text-mode call succeeded but used up no number.
  EXPECT_EQ(dump.written(), 3u);
  EXPECT_TRUE(fs::exists(dir_ / "000001.png"));
  EXPECT_TRUE(fs::exists(dir_ / "000003.png"));
  EXPECT_FALSE(fs::exists(dir_ / "000004.png"));
  testing_png::Image image;
  ASSERT_TRUE(testing_png::ReadPng((dir_ / "000003.png").string(), &image));
  EXPECT_EQ(image.width, 640);
  EXPECT_EQ(image.height, 480);
}

TEST_F(FrameDumpTest, UnwritableDirectoryIsReported) {
  pc::Machine m(pc::Profile{});
  pc::MachineScope scope(m);
  SetVbeMode(0x101);
  host::FrameDump dump((dir_ / "missing" / "deeper").string());
  std::string error;
  EXPECT_FALSE(dump.Write(m, &error));
  EXPECT_NE(error.find("000001.png"), std::string::npos) << error;
  EXPECT_EQ(dump.written(), 0u);
}

}  // namespace
