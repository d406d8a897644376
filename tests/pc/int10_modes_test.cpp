// INT 10h mode switch, BIOS data area and the display combination code.
#include <gtest/gtest.h>

#include "pc/machine.h"
#include "platform/memory.h"
#include "platform/video_bios.h"

namespace {

namespace bda = platform::bda;

pc::Profile WithDisplay(pc::DisplayKind display) {
  pc::Profile p;
  p.display = display;
  return p;
}

// The mode or function goes in AX: AH=0 sets the mode in AL, and bit 7 of AL keeps the memory.
platform::Registers Int10(uint16_t ax, uint16_t bx = 0) {
  platform::Registers r;
  r.ax = ax;
  r.bx = bx;
  platform::Int10(r);
  return r;
}

struct SetModeCase {
  const char* name;
  pc::DisplayKind display;
  // The mode asked for, which a monochrome display may replace by its own: 03h becomes 07h there.
  uint8_t requested;
  uint8_t bios_mode;   // 0049h afterwards
  uint16_t columns;    // 004Ah
  uint16_t crtc_base;  // 0063h
  pc::VideoKind kind;
};

class SetMode : public testing::TestWithParam<SetModeCase> {};

TEST_P(SetMode, WritesTheBiosDataArea) {
  const SetModeCase& c = GetParam();
  pc::Machine m(WithDisplay(c.display));
  pc::MachineScope scope(m);
  // Leave traces the switch must reset.
  platform::PokeWord(bda::kSegment, bda::kCursorPositions, 0x0C05);
  // A cursor position takes one word per page, so +6 is page 3, the page made active below. The
  // switch must clear the other pages' cursors as well as page 0's.
  platform::PokeWord(bda::kSegment, bda::kCursorPositions + 6, 0x0102);
  platform::PokeByte(bda::kSegment, bda::kActivePage, 3);
  int mode_changes = 0;
  // Hooked up after the machine is built, so the count covers the requested switch alone.
  m.hooks.mode_changed = [&] { ++mode_changes; };

  Int10(c.requested);

  EXPECT_EQ(platform::PeekByte(bda::kSegment, bda::kVideoMode), c.bios_mode);
  EXPECT_EQ(platform::PeekWord(bda::kSegment, bda::kScreenColumns), c.columns);
  EXPECT_EQ(platform::PeekWord(bda::kSegment, bda::kCrtcBase), c.crtc_base);
  EXPECT_EQ(platform::PeekByte(bda::kSegment, bda::kActivePage), 0);
  EXPECT_EQ(platform::PeekWord(bda::kSegment, bda::kCursorPositions), 0);
  EXPECT_EQ(platform::PeekWord(bda::kSegment, bda::kCursorPositions + 6), 0);
  EXPECT_EQ(m.video.kind, c.kind);
  EXPECT_EQ(m.video.crtc_base, c.crtc_base);
  EXPECT_EQ(mode_changes, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, SetMode,
    testing::Values(
        SetModeCase{"VgaColourText", pc::DisplayKind::kVga, 0x03, 0x03, 80, 0x3D4, pc::VideoKind::kText},
        SetModeCase{"VgaMonoText", pc::DisplayKind::kVga, 0x07, 0x07, 80, 0x3B4, pc::VideoKind::kText},
        SetModeCase{"VgaMcgaMode", pc::DisplayKind::kVga, 0x13, 0x13, 40, 0x3D4, pc::VideoKind::kGraphics},
        SetModeCase{"McgaMode13", pc::DisplayKind::kMcga, 0x13, 0x13, 40, 0x3D4, pc::VideoKind::kGraphics},
        SetModeCase{"MonoVgaIgnoresColour", pc::DisplayKind::kVgaMono, 0x03, 0x07, 80, 0x3B4,
                    pc::VideoKind::kText},
        SetModeCase{"MdaIgnoresColour", pc::DisplayKind::kMda, 0x03, 0x07, 80, 0x3B4, pc::VideoKind::kText}),
    [](const testing::TestParamInfo<SetModeCase>& param_info) { return param_info.param.name; });

// A plain test beside the parameterized ones: those run under the Profiles/ prefix, so the shared
// suite name does not clash. The mode byte is read first because the starting mode differs between
// these displays.
TEST(SetMode, AdapterWithoutMode13LeavesEverythingAlone) {
  for (pc::DisplayKind display : {pc::DisplayKind::kEga, pc::DisplayKind::kMda, pc::DisplayKind::kNone}) {
    pc::Machine m(WithDisplay(display));
    pc::MachineScope scope(m);
    uint8_t before = platform::PeekByte(bda::kSegment, bda::kVideoMode);
    Int10(0x0013);
    EXPECT_EQ(platform::PeekByte(bda::kSegment, bda::kVideoMode), before);
    EXPECT_EQ(m.video.kind, pc::VideoKind::kText);
  }
}

TEST(SetMode, StartsInTheProfilesTextModeWithABlankScreen) {
  pc::Machine colour(WithDisplay(pc::DisplayKind::kVga));
  pc::Machine mono(WithDisplay(pc::DisplayKind::kVgaMono));
  for (pc::Machine* m : {&colour, &mono}) {
    // Both machines exist at once, and the scope decides which of them the memory calls reach in
    // this round.
    pc::MachineScope scope(*m);
    bool is_mono = m == &mono;
    EXPECT_EQ(platform::PeekByte(bda::kSegment, bda::kVideoMode), is_mono ? 7 : 3);
    EXPECT_EQ(platform::PeekWord(bda::kSegment, bda::kCrtcBase), is_mono ? 0x3B4 : 0x3D4);
    uint16_t segment = is_mono ? 0xB000 : 0xB800;
    EXPECT_EQ(pc::TextBuffer(*m), platform::HostAddress(segment, 0));
    // A blank cell is a space, 20h, with attribute 07h in the high byte. Offset 3998 is the last
    // cell of 80 x 25: 2000 cells of two bytes, less one cell.
    EXPECT_EQ(platform::PeekWord(segment, 0), 0x0720);
    EXPECT_EQ(platform::PeekWord(segment, 3998), 0x0720);
  }
}

TEST(SetMode, ClearsMemoryUnlessBit7) {
  pc::Machine m(pc::Profile{});
  pc::MachineScope scope(m);
  Int10(0x0013);
  platform::PokeByte(0xA000, 100, 0x42);
  platform::PokeWord(0xB800, 10, 0x1E41);
  // Five megabytes in, far outside the 64 KiB window at A000h, so clearing just the window would
  // leave it behind.
  m.memory.EditVideo()[5u << 20] = 0x77;

  // 83h is mode 03h with bit 7 set, and 93h below is mode 13h likewise. Both the text cell and the
  // graphics byte must outlast the switches until a mode is set without the bit.
  Int10(0x0083);  // text, keep memory
  EXPECT_EQ(platform::PeekWord(0xB800, 10), 0x1E41);
  EXPECT_EQ(m.memory.video()[100], 0x42);

  Int10(0x0093);  // mode 13h, keep memory
  EXPECT_EQ(platform::PeekByte(0xA000, 100), 0x42);

  Int10(0x0003);
  EXPECT_EQ(platform::PeekWord(0xB800, 10), 0x0720);
  EXPECT_EQ(m.memory.video()[100], 0);
  EXPECT_EQ(m.memory.video()[5u << 20], 0);

  // A byte still only in the window is cleared as well, in the window and behind it.
  Int10(0x0013);
  // No read of video memory comes between this store and the switch. If the switch cleared the
  // memory but not the window, the old byte could return when the window is written back.
  platform::PokeByte(0xA000, 200, 0x99);
  Int10(0x0013);
  EXPECT_EQ(platform::PeekByte(0xA000, 200), 0);
  EXPECT_EQ(m.memory.video()[200], 0);
  m.memory.EditVideo()[7u << 20] = 0x66;  // the last megabyte
  Int10(0x0013);
  EXPECT_EQ(m.memory.video()[7u << 20], 0);
}

TEST(SetMode, Mode13ShowsBankZeroAtA000) {
  pc::Machine m(pc::Profile{});
  pc::MachineScope scope(m);
  // Leaves another bank in the window, which the mode switch must undo. Otherwise the store below
  // would land 30000h bytes further on.
  m.memory.MapVideoWindow(0x30000);
  Int10(0x0013);
  // The last pixel of the screen, at 63999, still lies within one 64 KiB bank.
  platform::PokeByte(0xA000, 320 * 199 + 319, 0x9C);
  EXPECT_EQ(m.memory.video()[320 * 199 + 319], 0x9C);
  EXPECT_EQ(m.video.width, 320);
  EXPECT_EQ(m.video.height, 200);
  EXPECT_EQ(m.video.bits_per_pixel, 8);
  EXPECT_EQ(m.video.bytes_per_line, 320u);
}

struct CombinationCase {
  pc::DisplayKind display;
  bool supported;
  // The code expected in BL; not looked at where the function is unsupported.
  uint8_t code;
};

TEST(DisplayCombination, AnswersPerProfile) {
  const CombinationCase cases[] = {
      {pc::DisplayKind::kVga, true, 0x08},  {pc::DisplayKind::kVgaMono, true, 0x07},
      {pc::DisplayKind::kMcga, true, 0x0C}, {pc::DisplayKind::kEga, true, 0x04},
      {pc::DisplayKind::kMda, true, 0x01},  {pc::DisplayKind::kNone, false, 0},
  };
  for (const CombinationCase& c : cases) {
    pc::Machine m(WithDisplay(c.display));
    pc::MachineScope scope(m);
    // BX starts as FFFFh, so a matching code in BL must come from the call. AL starts as 0 and
    // turns into 1Ah only if the function is supported, which is how a program tells the two
    // apart.
    platform::Registers r = Int10(0x1A00, 0xFFFF);
    SCOPED_TRACE(static_cast<int>(c.display));
    if (c.supported) {
      EXPECT_EQ(r.al(), 0x1A);
      EXPECT_EQ(r.bl(), c.code);
    } else {
      EXPECT_NE(r.al(), 0x1A);
    }
  }
}

}  // namespace
