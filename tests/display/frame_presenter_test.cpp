/*
 * Checks that frames stored in blocks of several kinds land on the right bytes of a simulated PC's
 * video memory, and that frames which cannot be shown set a status instead. A fixture test calls
 * Boot to start a machine in one mode, usually fills the block with Store, calls ShowFrame or
 * ShowRegion, and compares raw video memory with a picture worked out pixel by pixel. Boot has to
 * come first, because the block is allocated through the storage code it initialises. TearDown
 * gives the block back while that machine still exists. The clipping and colour swapping helpers
 * are tested separately on a bare machine.
 */
#include "display/frame_presenter.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "display/video_modes.h"
#include "pc/machine.h"
#include "platform/memory.h"
#include "runtime/module_state.h"
#include "runtime/status.h"
#include "scratch_dir.h"
#include "storage/block_transfer.h"
#include "storage/dos_memory.h"
#include "storage/expanded_memory.h"
#include "storage/storage_block.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The i / 251 term breaks the pattern's 256-byte period. Without it, data put a whole bank (65,536
// bytes) away from its place would still compare equal.
Bytes Picture(uint32_t width, uint32_t height, uint32_t depth) {
  Bytes p(size_t{width} * height * depth);
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>((i * 7 + i / 251) | 1);  // never 0
  return p;
}

// A machine in one graphics mode, with a frame stored in a block of any kind.
class PresenterTest : public testing::Test {
 protected:
  void SetUp() override { cwd_ = std::make_unique<zem::test::ScratchCwd>("zem-present"); }
  // The order matters: freeing the block and cleaning up storage need the running machine, and the
  // scope refers to the machine, so it goes before it. A test that stored nothing has Kind 0 and
  // frees nothing.
  void TearDown() override {
    if (machine_) {
      if (fb_.Kind) zem::FreeBlock(fb_);
      zem::StorageCleanup();
    }
    scope_.reset();
    machine_.reset();
    cwd_.reset();
  }

  void Boot(const pc::Profile& profile, uint16_t row) {
    machine_ = std::make_unique<pc::Machine>(profile);
    scope_ = std::make_unique<pc::MachineScope>(*machine_);
    zem::ResetModuleState();
    zem::StorageInit();
    zem::InitVideo();
    zem::SetMode(row);
    // A failed ASSERT leaves only Boot, not the test that called it.
    ASSERT_EQ(zem::Status, 0);
    // Counting starts after the mode is set. The new INT 10h handler counts calls with AX = 4F05h,
    // the VBE window control function, and hands every call on to the previous handler, so the
    // banks still move.
    windows_ = 0;
    platform::FarPtr previous = m().GetVector(0x10);
    pc::Machine* machine = machine_.get();
    m().SetVector(0x10, platform::MakeHostProc([=, this](platform::Registers& r) {
                    if (r.ax == 0x4F05) ++windows_;
                    machine->CallAt(previous, r);
                  }));
  }

  pc::Machine& m() { return *machine_; }

  // Stores `pixels` as a frame of w x h in a block of `kind`, laid out as the
  // decoder lays it out.
  void Store(char kind, uint16_t w, uint16_t h, uint16_t depth, const Bytes& pixels, uint8_t order = 0) {
    // The view covers exactly one character, as kind is a lone char with no terminating zero.
    zem::AllocateBlock(fb_, static_cast<int32_t>(pixels.size()), std::string_view(&kind, 1));
    ASSERT_EQ(zem::Status, 0);
    fb_.Width = w;
    fb_.Height = h;
    fb_.Depth = depth;
    fb_.RgbOrder = order;
    uint32_t row = uint32_t{w} * depth;
    // EMS units hold whole rows only, and each is four pages, so unit 1 starts at page 4. With
    // 640-byte rows a unit takes 102, and a frame of 150 rows leaves 48 for the second. The rows
    // stored are noted in a word of the unit itself. A row must fit in a unit, or per_unit would
    // be 0 and the loop would not advance.
    if (kind == 'E') {
      uint32_t per_unit = zem::kEmsUnitBytes / row;
      for (uint32_t y = 0, unit = 0; y < h; y += per_unit, ++unit) {
        zem::EmsMapPages(zem::BlockHandle(fb_), static_cast<uint16_t>(unit * 4), 0, 4);
        uint32_t rows = h - y < per_unit ? h - y : per_unit;
        std::memcpy(platform::HostAddress(zem::EmsPageFrame(), 0), pixels.data() + size_t{y} * row,
                    rows * row);
        platform::PokeWord(zem::EmsPageFrame(), zem::kRowCountWordOffset, static_cast<uint16_t>(rows));
      }
      return;
    }
    platform::FarPtr buf;
    zem::DosAllocate(buf, 65520);
    // Other kinds are written by byte offset through a DOS buffer, regardless of row ends. The
    // 350,000 bytes of a 700 x 500 frame go as five chunks of 65,520 and one of 22,400.
    for (uint32_t at = 0; at < pixels.size(); at += 65520) {
      uint32_t n = static_cast<uint32_t>(pixels.size()) - at < 65520
                       ? static_cast<uint32_t>(pixels.size()) - at
                       : 65520;
      std::memcpy(platform::HostAddress(buf), pixels.data() + at, n);
      zem::WriteBlock(fb_, buf, static_cast<int32_t>(at), static_cast<int32_t>(n));
    }
    // Freed here so that the buffer does not take DOS memory from the show call that follows.
    zem::DosFree(buf);
  }

  // The screen as it should be: zeros, and the frame's pixels where they fall.
  Bytes Expected(const Bytes& pixels, int w, int h, int x0, int y0, bool exchange) const {
    int d = zem::ScreenDepth;
    uint32_t line = zem::ModeIndex == 3 ? 320 : zem::BytesPerLine;
    // Lines are as long as the pitch, so any padding after the visible pixels is expected to stay
    // zero as well.
    Bytes screen(size_t{line} * zem::ScreenHeight, 0);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        int sx = x0 + x, sy = y0 + y;
        if (sx < 0 || sy < 0 || sx >= zem::ScreenWidth || sy >= zem::ScreenHeight) continue;
        for (int i = 0; i < d; ++i) {
          // With exchange set the bytes of a pixel are taken in reverse, which for three bytes
          // swaps the first and third.
          int from = exchange ? d - 1 - i : i;
          screen[size_t(sy) * line + size_t(sx) * d + i] = pixels[(size_t(y) * w + x) * d + from];
        }
      }
    }
    return screen;
  }

  // Reads video memory directly rather than through the 64 KB window, so the bank selected last
  // does not matter.
  Bytes Screen() const {
    uint32_t line = zem::ModeIndex == 3 ? 320 : zem::BytesPerLine;
    const uint8_t* v = machine_->memory.video();
    return Bytes(v, v + size_t{line} * zem::ScreenHeight);
  }

  zem::StorageBlock fb_;
  int windows_ = 0;

 private:
  // Members are destroyed in reverse order, so even without the resets in TearDown the scope would
  // go before its machine.
  std::unique_ptr<zem::test::ScratchCwd> cwd_;
  std::unique_ptr<pc::Machine> machine_;
  std::unique_ptr<pc::MachineScope> scope_;
};

// One frame, its place on the screen and the video BIOS it is shown with. The defaulted fields at
// the end let plain cases stop after y.
struct ShowCase {
  const char* name;
  uint16_t row;  // ModeTable row
  char kind;
  uint16_t width, height;
  int16_t x, y;
  uint16_t window_kb = 64;
  // Bytes added to each scan line: 96 makes a 640-pixel line of two-byte pixels 1,376 bytes long
  // instead of 1,280.
  uint16_t pitch_extra = 0;
  bool rgb_screen = false;
};

class ShowFramePuts : public PresenterTest, public testing::WithParamInterface<ShowCase> {};

TEST_P(ShowFramePuts, ThePixelsWhereTheyBelong) {
  const ShowCase& c = GetParam();
  pc::Profile p;
  p.vbe_window_kb = c.window_kb;
  p.vbe_pitch_extra = c.pitch_extra;
  p.vbe_rgb = c.rgb_screen;
  Boot(p, c.row);
  // The frame takes its depth from the mode's row, because ShowFrame refuses a frame whose depth
  // differs from the screen's.
  uint16_t d = zem::ModeTable[c.row].bytes_per_pixel;
  Bytes pixels = Picture(c.width, c.height, d);
  Store(c.kind, c.width, c.height, d, pixels);
  zem::ShowFrame(c.x, c.y, fb_);
  EXPECT_EQ(zem::Status, 0);
  // Store leaves the frame's RgbOrder at 0, so an RGB screen needs the outer bytes exchanged, and
  // only three-byte pixels have such an order.
  bool exchange = d == 3 && c.rgb_screen;
  Bytes expected = Expected(pixels, c.width, c.height, c.x, c.y, exchange);
  Bytes screen = Screen();
  ASSERT_EQ(screen.size(), expected.size());
  // Finding the first differing index gives a short message with a useful offset, where comparing
  // the vectors directly could print megabytes. Reaching the end means no byte differs.
  size_t first_wrong = 0;
  while (first_wrong < screen.size() && screen[first_wrong] == expected[first_wrong]) ++first_wrong;
  EXPECT_EQ(first_wrong, screen.size()) << "first wrong byte of video memory";
  // Showing it again gives the same picture: the stored frame kept its order.
  std::fill_n(m().memory.EditVideo().data(), screen.size(), 0);
  zem::ShowFrame(c.x, c.y, fb_);
  EXPECT_TRUE(Screen() == expected);
}

// The sizes are chosen around limits. Widths and heights of 40,000 exceed a signed 16-bit value.
// With 1,024-byte lines, 64 rows end exactly at a bank's end. With 1,920-byte lines, row 34 starts
// at 65,280, so its pixel 85 has one byte at 65,535 and two in the next bank. The 400 x 260 frame
// at -41, -30 reaches past all four edges of a 320 x 200 screen.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShowFramePuts,
    testing::Values(ShowCase{"Centred8BitXms", 4, 'X', 200, 100, 220, 190},
                    ShowCase{"CentredMcgaAtOddX", 3, 'D', 33, 10, 7, 5},
                    ShowCase{"McgaClippedAtEveryEdge", 3, 'E', 400, 260, -41, -30},
                    ShowCase{"ClippedLeftTopEms", 9, 'E', 64, 32, -5, -3},
                    ShowCase{"ClippedRightBottomSwapFile", 9, 'D', 64, 32, 600, 470},
                    ShowCase{"WiderAndTallerThanTheScreen", 4, 'F', 700, 500, 0, 0},
                    ShowCase{"RowsBeyondSignedWidthsXms", 4, 'X', 40000, 3, 0, 0},
                    ShowCase{"RowsBeyondSignedWidthsEms", 4, 'E', 40000, 2, 0, 470},
                    ShowCase{"PiecesBeyondSignedHeightsXms", 4, 'X', 1, 40000, 5, 0},
                    ShowCase{"PiecesBeyondSignedHeightsEms", 4, 'E', 1, 40000, 639, 0},
                    ShowCase{"RowsEndingAtWindowEnds", 6, 'X', 1024, 130, 0, 0},
                    ShowCase{"RowsEndingAtWindowEndsEms", 6, 'E', 1024, 130, 0, 0},
                    ShowCase{"PixelSplitAcrossBanks24Bit", 14, 'E', 640, 80, 0, 0},
                    ShowCase{"PixelSplitAcrossBanks24BitXms", 14, 'X', 640, 80, 0, 0},
                    ShowCase{"PaddedPitch16Bit", 9, 'E', 300, 200, 13, 150, 64, 96},
                    ShowCase{"PaddedPitch24BitWorkBuffer", 14, 'D', 300, 200, 13, 150, 64, 24},
                    ShowCase{"Granularity4Kb", 15, 'X', 800, 100, 0, 20, 4},
                    ShowCase{"Granularity4KbEms16Bit", 10, 'E', 777, 333, 11, 7, 4},
                    ShowCase{"RgbScreenEms", 14, 'E', 640, 120, 0, 0, 64, 0, true},
                    ShowCase{"RgbScreenXms", 14, 'X', 333, 120, 5, 300, 64, 0, true},
                    ShowCase{"RgbScreenOddWidthSwapFile", 17, 'F', 1281, 50, -1, 1000, 16, 8, true}),
    [](const testing::TestParamInfo<ShowCase>& param_info) { return std::string(param_info.param.name); });

// A piece has 63 rows because 64 rows of 1,024 bytes would need 65,536. Pieces therefore end one
// row short of a bank and drift against the bank ends, which is why both kinds of window call
// occur.
TEST_F(PresenterTest, BanksMoveOnlyAtWindowCrossings) {
  Boot(pc::Profile{}, 6);  // 1024 bytes per line: 64 rows per bank
  Store('X', 1024, 128, 1, Picture(1024, 128, 1));
  zem::ShowFrame(0, 0, fb_);
  // Pieces of 63, 63 and 2 rows each set the window once, and the ends of
  // rows 63 and 127 move it on.
  EXPECT_EQ(windows_, 5);
}

// A BIOS that reports fewer bytes per scan line than a row holds: each row
// still starts at y x BytesPerLine + x x depth, so later rows overwrite the
// ends of earlier ones, also where a row's successor starts in the bank
// before the one the row ended in.
struct ShortLineCase {
  const char* name;
  uint16_t row;  // ModeTable row
  uint16_t pitch;
  uint16_t width, height;
  int16_t y;
};

class ShortScanLines : public PresenterTest, public testing::WithParamInterface<ShortLineCase> {};

// Only the BytesPerLine variable is changed, after the mode is set. In the first case row 0 starts
// at 64,000, row 5 runs from 64,320 to 65,599 and so ends in bank 1, and row 6 starts at 64,384,
// back in bank 0.
TEST_P(ShortScanLines, OverlapInsideVideoMemory) {
  const ShortLineCase& c = GetParam();
  Boot(pc::Profile{}, c.row);
  uint16_t d = zem::ScreenDepth;
  Bytes pixels = Picture(c.width, c.height, d);
  Store('X', c.width, c.height, d, pixels);
  zem::BytesPerLine = c.pitch;
  zem::ShowFrame(0, c.y, fb_);
  EXPECT_EQ(zem::Status, 0);
  const size_t row_bytes = size_t{c.width} * d;
  // This is one pitch longer than the last row needs, so the bytes just after it are also checked
  // to be zero.
  Bytes expected(size_t{c.pitch} * (c.y + c.height) + row_bytes, 0);
  // Rows are copied in ascending order, since a later row has to win where two overlap.
  for (size_t r = 0; r < c.height; ++r)
    std::memcpy(&expected[(c.y + r) * c.pitch], &pixels[r * row_bytes], row_bytes);
  const uint8_t* v = m().memory.video();
  EXPECT_TRUE(Bytes(v, v + expected.size()) == expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ShortScanLines,
                         testing::Values(ShortLineCase{"EightBit64BytesPerLine", 7, 64, 1280, 24, 1000},
                                         ShortLineCase{"TrueColour1000BytesPerLine", 14, 1000, 640, 80, 0}),
                         [](const testing::TestParamInfo<ShortLineCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

TEST_F(PresenterTest, RegionsAreCutToTheFrame) {
  Boot(pc::Profile{}, 4);
  Bytes pixels = Picture(50, 40, 1);
  Store('X', 50, 40, 1, pixels);
  zem::ShowRegion(-10, 30, 100, 100, 80, 80, fb_);  // only columns 0..49 and rows 30..39 exist
  EXPECT_EQ(zem::Status, 0);
  Bytes screen = Screen();
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) {
      // The region's left edge is source column -10, drawn at x = 100, so column 0 falls on 110
      // and column 49 on 159. Source rows 30 to 39 fall on 100 to 109.
      bool inside = x >= 110 && x < 160 && y >= 100 && y < 110;
      uint8_t want = inside ? pixels[size_t(y - 100 + 30) * 50 + (x - 110)] : 0;
      ASSERT_EQ(screen[size_t(y) * 640 + x], want) << x << "," << y;
    }
  }
}

TEST_F(PresenterTest, NothingIsDrawnAfterTheReturnToText) {
  Boot(pc::Profile{}, 4);
  Store('E', 64, 64, 1, Picture(64, 64, 1));
  zem::RestoreTextMode();
  // Taken after the return to text, so whatever that call does to video memory is not held against
  // ShowFrame.
  Bytes before(m().memory.video(), m().memory.video() + 65536);
  zem::ShowFrame(0, 0, fb_);
  EXPECT_EQ(zem::Status, 0);
  EXPECT_TRUE(Bytes(m().memory.video(), m().memory.video() + 65536) == before);
}

TEST_F(PresenterTest, FramesThatCannotBeShownGiveStatus19) {
  Boot(pc::Profile{}, 14);
  struct Case {
    const char* what;
    char kind;
    uint16_t width, height, depth;
  } cases[] = {
      {"zero width", 'X', 0, 10, 3},
      {"zero height", 'E', 10, 0, 3},
      {"depth other than the screen's", 'X', 10, 10, 1},
      {"EMS row wider than a unit", 'E', 21846, 2, 3},
      {"row wider than a piece", 'X', 21846, 1, 3},
  };
  for (const Case& c : cases) {
    // A zero width or height would ask for 0 bytes, so at least one is allocated. The contents are
    // never filled in, as the refusal rests on the dimensions alone. A width of 21,846 at three
    // bytes makes a row of 65,538 bytes.
    zem::AllocateBlock(fb_, std::max<int32_t>(1, c.width * c.height * c.depth), std::string_view(&c.kind, 1));
    ASSERT_EQ(zem::Status, 0) << c.what;
    fb_.Width = c.width;
    fb_.Height = c.height;
    fb_.Depth = c.depth;
    zem::ShowFrame(0, 0, fb_);
    EXPECT_EQ(zem::Status, 19) << c.what;
    zem::FreeBlock(fb_);
  }
  // A region wholly outside the screen is no error.
  Store('X', 10, 10, 3, Picture(10, 10, 3));
  // Column 640 is the first one to the right of a 640-pixel screen, so clipping leaves nothing.
  zem::ShowFrame(640, 0, fb_);
  EXPECT_EQ(zem::Status, 0);
}

TEST_F(PresenterTest, NoRoomForTheWorkBufferDrawsNothing) {
  Boot(pc::Profile{}, 14);
  // Stored before memory is used up, because Store needs a DOS buffer of its own.
  Store('X', 640, 100, 3, Picture(640, 100, 3));
  std::vector<platform::FarPtr> hogs;
  // Each round takes all but 1,000 bytes of the largest free block. The loop ends once no block
  // can hold 34 rows of 1,920 bytes, which is 65,280.
  while (zem::DosLargestFree() >= 65280) {  // one piece of 34 rows
    hogs.emplace_back();
    zem::DosAllocate(hogs.back(), zem::DosLargestFree() - 1000);
    ASSERT_EQ(zem::Status, 0);
  }
  zem::ShowFrame(0, 0, fb_);
  EXPECT_EQ(zem::Status, 19);
  // Picture starts with 1, so a zero here means the top left pixel was not drawn.
  EXPECT_EQ(m().memory.video()[0], 0);
  for (platform::FarPtr hog : hogs) zem::DosFree(hog);
}

// The row count kept in an EMS unit is believed only up to the rows the unit
// holds: a larger one shows none of the bytes after the unit's 65,520.
TEST_F(PresenterTest, AnEmsUnitShowsAtMostTheRowsItHolds) {
  Boot(pc::Profile{}, 4);
  Bytes pixels = Picture(640, 150, 1);  // 102 rows in the first unit, 48 in the second
  Store('E', 640, 150, 1, pixels);
  // Store leaves the last unit mapped, so the first has to be mapped again before its row count
  // can be overwritten.
  zem::EmsMapPages(zem::BlockHandle(fb_), 0, 0, 4);
  platform::PokeWord(zem::EmsPageFrame(), zem::kRowCountWordOffset, 0xFFFF);
  zem::ShowFrame(0, 0, fb_);
  EXPECT_EQ(zem::Status, 0);
  EXPECT_TRUE(Screen() == Expected(pixels, 640, 150, 0, 0, false));
}

// A frame whose height claims more units than its EMS block has shows the
// rows of the block's units and maps no page past the handle's last.
TEST_F(PresenterTest, AnEmsFrameMapsOnlyItsHandlesPages) {
  Boot(pc::Profile{}, 4);
  Bytes pixels = Picture(640, 100, 1);  // one unit
  Store('E', 640, 100, 1, pixels);
  // At 102 rows per unit, 300 rows would need units of 102, 102 and 96, while the block was
  // allocated for 100 rows.
  fb_.Height = 300;  // three units of rows
  const uint16_t handle = zem::BlockHandle(fb_);
  int past_the_handle = 0;
  platform::FarPtr driver = m().GetVector(0x67);
  pc::Machine* machine = &m();
  m().SetVector(0x67, platform::MakeHostProc([&, driver, machine](platform::Registers& r) {
                  // EMS function 44h maps logical page BX of handle DX. Pages count from 0, so a
                  // number equal to the page count is already one too far.
                  if (r.ah() == 0x44 && r.dx == handle && r.bx >= zem::EmsPages(fb_)) ++past_the_handle;
                  machine->CallAt(driver, r);
                }));
  zem::ShowFrame(0, 0, fb_);
  EXPECT_EQ(zem::Status, 0);
  EXPECT_EQ(past_the_handle, 0);
  EXPECT_TRUE(Screen() == Expected(pixels, 640, 100, 0, 0, false));
}

// The screen size is set directly, without a mode. A 30 x 40 block at -5, -7 keeps 25 x 33 and
// reports 5 columns and 7 rows cut. The cases near 32,000 have sums or differences that matter at
// 16 bits: 32,000 + 32,000 does not fit a signed word.
TEST(ClipBlock, CutsAtEveryEdge) {
  pc::Machine machine(pc::Profile{});
  pc::MachineScope scope(machine);
  zem::ResetModuleState();
  zem::ScreenWidth = 640;
  zem::ScreenHeight = 480;
  struct Case {
    int16_t x, y, w, h;
    zem::ClipResult want;
  } cases[] = {
      {10, 20, 30, 40, {10, 20, 30, 40, 0, 0}},
      {-5, -7, 30, 40, {0, 0, 25, 33, 5, 7}},
      {630, 470, 30, 40, {630, 470, 10, 10, 0, 0}},
      {-10, 0, 700, 500, {0, 0, 640, 480, 10, 0}},
      {640, 0, 5, 5, {}},
      {0, 480, 5, 5, {}},
      {-5, 0, 5, 5, {}},
      {0, -5, 5, 5, {}},
      {0, 0, 0, 5, {}},
      {0, 0, -5, 5, {}},
      {0, 0, 5, -5, {}},
      {10, 10, -32768, -32768, {}},
      {32000, 0, 32000, 5, {}},
      {-32000, -32000, 32767, 32767, {0, 0, 640, 480, 32000, 32000}},
  };
  for (const Case& c : cases) {
    zem::ClipResult r = zem::ClipBlock(c.x, c.y, c.w, c.h);
    EXPECT_EQ(r.width, c.want.width) << c.x << "," << c.y;
    // Width 0 marks an empty result, even when the height is what ran out, and the other fields
    // are then not compared.
    if (c.want.width == 0) continue;
    EXPECT_EQ(r.x, c.want.x);
    EXPECT_EQ(r.y, c.want.y);
    EXPECT_EQ(r.height, c.want.height);
    EXPECT_EQ(r.cut_columns, c.want.cut_columns);
    EXPECT_EQ(r.cut_rows, c.want.cut_rows);
  }
}

// Eight bytes are two pixels and two spare bytes, which must stay as they are. A count of 2 holds
// no whole pixel and changes nothing.
TEST(SwapRedBlue, ExchangesWholePixelsOnly) {
  pc::Machine machine(pc::Profile{});
  pc::MachineScope scope(machine);
  platform::FarPtr p{0, 0x2000};
  uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::memcpy(platform::HostAddress(p), bytes, 8);
  zem::SwapRedBlue(p, 8);
  uint8_t want[] = {3, 2, 1, 6, 5, 4, 7, 8};
  EXPECT_EQ(std::memcmp(platform::HostAddress(p), want, 8), 0);
  zem::SwapRedBlue(p, 2);
  EXPECT_EQ(std::memcmp(platform::HostAddress(p), want, 8), 0);
}

}  // namespace
