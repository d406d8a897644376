/*
 * Checks which video modes are set, refused or replaced on differently equipped simulated PCs, and
 * what the module's screen variables hold afterwards. A test shapes a profile, builds a
 * TestMachine from it, which also runs InitVideo, and then calls the mode functions. Results are
 * read both from the module's variables and from the machine's own mode, so the two cannot drift
 * apart unnoticed. The last test replaces the INT 10h handler with a small one of its own to
 * report window granularities of its choosing.
 */
#include "display/video_modes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "display/test_machine.h"
#include "platform/memory.h"

namespace {

using zem_test::TestMachine;

// Starts from the default profile, so a case names only what differs from it.
pc::Profile With(const std::function<void(pc::Profile&)>& change) {
  pc::Profile p;
  change(p);
  return p;
}

TEST(VideoModes, DisplayCodesOfTheAdapters) {
  struct Case {
    pc::DisplayKind display;
    uint8_t code;
    bool vga, mcga;
  };
  const Case cases[] = {
      {pc::DisplayKind::kVga, 0x08, true, false},  {pc::DisplayKind::kVgaMono, 0x07, true, false},
      {pc::DisplayKind::kMcga, 0x0C, false, true}, {pc::DisplayKind::kEga, 0x04, false, false},
      {pc::DisplayKind::kMda, 0x01, false, false}, {pc::DisplayKind::kNone, 0xFF, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.display));
    // The profile is given when the machine is built, so each case needs a new one.
    TestMachine m(With([&](pc::Profile& p) { p.display = c.display; }));
    EXPECT_EQ(zem::DisplayCombination(), c.code);
    EXPECT_EQ(zem::IsVga(), c.vga);
    EXPECT_EQ(zem::IsMcga(), c.mcga);
  }
}

// The inner block ends the colour machine before the monochrome one is built, so their scopes do
// not overlap.
TEST(VideoModes, InitVideoKeepsTheStartModeAndPicksTheTextSegment) {
  {
    TestMachine m;
    EXPECT_EQ(zem::SavedBiosMode, 3);
    EXPECT_EQ(zem::VideoSegment, 0xB800);
  }
  TestMachine mono(With([](pc::Profile& p) { p.display = pc::DisplayKind::kVgaMono; }));
  EXPECT_EQ(zem::SavedBiosMode, 7);
  EXPECT_EQ(zem::VideoSegment, 0xB000);
}

// A mode request on one kind of machine, with the state expected after it. The mode index is -1
// after a refusal, when no table row is current.
struct ModeCase {
  const char* name;
  std::function<void(pc::Profile&)> profile;
  uint16_t row;
  int16_t status;
  // Expected variables afterwards.
  int16_t mode_index;
  // Columns and rows of characters in text modes, pixels in graphics modes.
  int16_t width, height;
  // Depth is bytes per pixel, and 0 for text. The window step is how many granularity units make
  // up 64 KB, so 4 KB units give 16. It stays 0 in modes set without VBE.
  uint16_t depth, bytes_per_line, segment, window_step;
  uint8_t rgb_order;
  uint16_t machine_mode;  // what the video BIOS shows
};

void Default(pc::Profile&) {}

// The start-up text values: what a refused mode leaves.
ModeCase Refused(const char* name, std::function<void(pc::Profile&)> profile, uint16_t row, int16_t status) {
  // The machine values are those of a colour text start, mode 03h at segment B800h, so this does
  // not fit a profile that starts in monochrome text.
  return {name, std::move(profile), row, status, -1, 80, 25, 0, 160, 0xB800, 0, 0, 0x03};
}

class SetModeTest : public testing::TestWithParam<ModeCase> {};

TEST_P(SetModeTest, SetsTheRowOrRefusesIt) {
  const ModeCase& c = GetParam();
  TestMachine m(With(c.profile));
  zem::SetMode(c.row);
  EXPECT_EQ(zem::Status, c.status);
  EXPECT_EQ(zem::ModeIndex, c.mode_index);
  EXPECT_EQ(zem::ScreenWidth, c.width);
  EXPECT_EQ(zem::ScreenHeight, c.height);
  EXPECT_EQ(zem::ScreenDepth, c.depth);
  EXPECT_EQ(zem::BytesPerLine, c.bytes_per_line);
  EXPECT_EQ(zem::VideoSegment, c.segment);
  EXPECT_EQ(zem::WindowStep, c.window_step);
  EXPECT_EQ(zem::ScreenRgbOrder, c.rgb_order);
  // Read from the machine rather than the module, which shows that the BIOS mode really changed,
  // or was left alone.
  EXPECT_EQ(m.machine.video.mode, c.machine_mode);
}

// Each of these changes one property of the default machine, so a different outcome can be put
// down to that property.
auto Mcga = [](pc::Profile& p) { p.display = pc::DisplayKind::kMcga; };
auto Ega = [](pc::Profile& p) { p.display = pc::DisplayKind::kEga; };
auto NoDisplayCode = [](pc::Profile& p) { p.display = pc::DisplayKind::kNone; };
auto Mono = [](pc::Profile& p) { p.display = pc::DisplayKind::kVgaMono; };
auto NoVbe = [](pc::Profile& p) { p.vbe = false; };
auto Granularity4 = [](pc::Profile& p) { p.vbe_window_kb = 4; };
auto Padded = [](pc::Profile& p) { p.vbe_pitch_extra = 64; };
auto Rgb = [](pc::Profile& p) { p.vbe_rgb = true; };
auto Only640 = [](pc::Profile& p) { p.vbe_modes = {0x101}; };

// Status 12 means the machine cannot provide the mode, and 11 that the row lies beyond the table's
// last, 17. Status -1 comes with a mode that was set all the same: the text row just before the
// one asked for. The padded pitches add 64 bytes, giving 640 + 64 = 704 and 800 x 3 + 64 = 2,464.
// An RGB screen is reported only for 24-bit modes.
INSTANTIATE_TEST_SUITE_P(
    Profiles, SetModeTest,
    testing::Values(
        ModeCase{"vga_mcga_mode", Default, 3, 0, 3, 320, 200, 1, 320, 0xA000, 0, 0, 0x13},
        ModeCase{"mcga_mcga_mode", Mcga, 3, 0, 3, 320, 200, 1, 320, 0xA000, 0, 0, 0x13},
        Refused("ega_mcga_mode", Ega, 3, 12), Refused("no_1a00_mcga_mode", NoDisplayCode, 3, 12),
        ModeCase{"vga_colour_text", Default, 2, 0, 2, 80, 25, 0, 160, 0xB800, 0, 0, 0x03},
        ModeCase{"mcga_colour_text_falls_back", Mcga, 2, -1, 1, 80, 25, 0, 160, 0xB800, 0, 0, 0x03},
        ModeCase{"mono_colour_text_falls_back", Mono, 1, -1, 0, 80, 25, 0, 160, 0xB000, 0, 0, 0x07},
        ModeCase{"mono_text", Mono, 0, 0, 0, 80, 25, 0, 160, 0xB000, 0, 0, 0x07},
        ModeCase{"vbe_640_8bit", Default, 4, 0, 4, 640, 480, 1, 640, 0xA000, 1, 0, 0x101},
        ModeCase{"vbe_1280_16bit", Default, 12, 0, 12, 1280, 1024, 2, 2560, 0xA000, 1, 0, 0x11A},
        ModeCase{"vbe_320_24bit_bgr", Default, 13, 0, 13, 320, 200, 3, 960, 0xA000, 1, 0, 0x10F},
        ModeCase{"vbe_640_24bit_rgb", Rgb, 14, 0, 14, 640, 480, 3, 1920, 0xA000, 1, 1, 0x112},
        ModeCase{"vbe_rgb_not_for_16bit", Rgb, 9, 0, 9, 640, 480, 2, 1280, 0xA000, 1, 0, 0x111},
        ModeCase{"vbe_rgb_not_for_8bit", Rgb, 5, 0, 5, 800, 600, 1, 800, 0xA000, 1, 0, 0x103},
        ModeCase{"granularity_4k", Granularity4, 6, 0, 6, 1024, 768, 1, 1024, 0xA000, 16, 0, 0x105},
        ModeCase{"padded_pitch", Padded, 4, 0, 4, 640, 480, 1, 704, 0xA000, 1, 0, 0x101},
        ModeCase{"padded_pitch_24bit", Padded, 15, 0, 15, 800, 600, 3, 2464, 0xA000, 1, 0, 0x115},
        Refused("no_vbe", NoVbe, 4, 12), Refused("no_vbe_24bit", NoVbe, 17, 12),
        Refused("mode_not_offered", Only640, 5, 12),
        ModeCase{"mode_offered", Only640, 4, 0, 4, 640, 480, 1, 640, 0xA000, 1, 0, 0x101},
        Refused("row_18", Default, 18, 11), Refused("row_65535", Default, 65535, 11)),
    [](const testing::TestParamInfo<ModeCase>& param) { return std::string(param.param.name); });

TEST(VideoModes, RefusedRowLeavesTheCurrentModeAlone) {
  TestMachine m;
  zem::SetMode(9);
  ASSERT_EQ(zem::Status, 0);
  // A copy of the whole state, so the later comparison is with the values from before the refused
  // call.
  zem::VideoModeState before = zem::g_video_modes;
  zem::SetMode(18);
  EXPECT_EQ(zem::Status, 11);
  EXPECT_EQ(m.machine.video.mode, 0x111);
  EXPECT_EQ(zem::ModeIndex, before.ModeIndex);
  EXPECT_EQ(zem::BytesPerLine, before.BytesPerLine);
  EXPECT_EQ(zem::ScreenWidth, before.ScreenWidth);
}

TEST(VideoModes, QueryVesaModeReportsTheModeInformation) {
  TestMachine m(With([](pc::Profile& p) {
    p.vbe_window_kb = 16;
    p.vbe_rgb = true;
    p.vbe_pitch_extra = 8;
  }));
  zem::VesaModeInfo info;
  ASSERT_TRUE(zem::QueryVesaMode(0x118, info));
  EXPECT_EQ(info.window_segment, 0xA000);
  EXPECT_EQ(info.bytes_per_line, 1024 * 3 + 8);
  // Four steps of 16 KB cover the 64 KB window.
  EXPECT_EQ(info.window_step, 4);
  EXPECT_EQ(info.rgb_order, 1);
  EXPECT_TRUE(zem::VesaModeSupported(0x101));
  EXPECT_FALSE(zem::VesaModeSupported(0x100));  // a mode the machine does not know
  EXPECT_FALSE(zem::VesaModeSupported(0x13));
}

TEST(VideoModes, RestoreTextModeGoesBackToTheStartMode) {
  struct Case {
    std::function<void(pc::Profile&)> profile;
    uint16_t row;
    uint16_t segment;
    uint16_t machine_mode;
  };
  // The first case leaves a window step and an RGB order of 1, so clearing either of them would be
  // noticed. In the other two both are already 0.
  const Case cases[] = {{Rgb, 14, 0xB800, 0x03}, {Default, 3, 0xB800, 0x03}, {Mono, 0, 0xB000, 0x07}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    TestMachine m(With(c.profile));
    zem::SetMode(c.row);
    uint16_t step = zem::WindowStep;
    uint8_t order = zem::ScreenRgbOrder;
    // An arbitrary value that shows RestoreTextMode leaves an earlier status in place, so it can
    // run after an error without hiding it.
    zem::Status = 42;
    zem::RestoreTextMode();
    EXPECT_EQ(m.machine.video.mode, c.machine_mode);
    EXPECT_EQ(zem::ScreenWidth, 80);
    EXPECT_EQ(zem::ScreenHeight, 25);
    EXPECT_EQ(zem::ScreenDepth, 0);
    EXPECT_EQ(zem::BytesPerLine, 160);
    EXPECT_EQ(zem::ModeIndex, -1);
    EXPECT_EQ(zem::VideoSegment, c.segment);
    EXPECT_EQ(zem::WindowStep, step);
    EXPECT_EQ(zem::ScreenRgbOrder, order);
    EXPECT_EQ(zem::Status, 42);
  }
}

}  // namespace

namespace {

// A VBE BIOS stand-in that reports one window granularity for every mode.
uint16_t g_granularity_kb = 64;

// Picks the answer by AX and leaves the registers alone for calls it does not know. It is a plain
// function without captures, so the granularity reaches it through the global above.
void ServeModeInfo(platform::Registers& r) {
  // Answers the display combination call with code 08h, so the machine still counts as a VGA.
  if (r.ax == 0x1A00) {
    r.set_al(0x1A);
    r.set_bl(0x08);
    return;
  }
  // Reports success (004Fh) without changing any mode, so only the module's variables tell whether
  // SetMode went through.
  if (r.ax == 0x4F02) {
    r.ax = 0x004F;
    return;
  }
  if (r.ax != 0x4F01) return;
  uint8_t* block = platform::HostAddress(r.es, r.di);
  // Clearing the block first leaves every field not set below at zero, including the low bytes of
  // the segment and the line length.
  std::memset(block, 0, 256);
  block[0] = 0x1B;  // supported, extended information, colour, graphics
  // The granularity is a little-endian word at offset 4, so it takes two bytes.
  block[4] = static_cast<uint8_t>(g_granularity_kb);
  block[5] = static_cast<uint8_t>(g_granularity_kb >> 8);
  block[9] = 0xA0;   // WinASegment A000h
  block[17] = 0x02;  // 512 bytes per line
  r.ax = 0x004F;
}

// A usable granularity divides 64 KB evenly: 32 gives a step of 2 and 1 gives 64. Zero cannot be
// divided by, 24 does not go into 64, and 128 is larger than the window, so these are refused with
// status 12.
TEST(VideoModes, WindowGranularityThatNoBankArithmeticCanUseIsRefused) {
  struct Case {
    uint16_t granularity_kb;
    bool usable;
    uint16_t window_step;
  };
  const Case cases[] = {{64, true, 1}, {32, true, 2},  {1, true, 64},
                        {0, false, 0}, {24, false, 0}, {128, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.granularity_kb);
    TestMachine m;
    // Installed after the TestMachine is built, so InitVideo has already run with the machine's
    // own BIOS.
    m.machine.SetVector(0x10, platform::MakeHostProc(ServeModeInfo));
    g_granularity_kb = c.granularity_kb;
    zem::SetMode(4);
    EXPECT_EQ(zem::Status, c.usable ? 0 : 12);
    EXPECT_EQ(zem::WindowStep, c.window_step);
    EXPECT_EQ(zem::ModeIndex, c.usable ? 4 : -1);
  }
}

}  // namespace
