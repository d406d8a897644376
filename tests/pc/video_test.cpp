// VGA registers: DAC, Input Status #1 retrace timing, CRTC cursor location.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "pc/machine.h"
#include "platform/ports.h"
#include "platform/video_bios.h"

namespace {

// `m.now` counts in these clocks. One second is 1193180 of them, so a 70 Hz frame lasts about
// 17045.43 clocks and most edges fall between whole values; the tests round an edge up to the
// first clock at or after it.
constexpr uint64_t kPitHz = 1193180;

class VideoPorts : public testing::Test {
 protected:
  pc::Machine m{pc::Profile{}};
  // Declared after `m` so that it is built after the machine and destroyed before it. The
  // platform:: calls name no machine, and reach this one through the scope.
  pc::MachineScope scope{m};
};

TEST_F(VideoPorts, DacKeepsSixBitsAndAdvancesAfterEveryThirdValue) {
  platform::OutPort(0x3C8, 254);
  // Three entries' worth, starting at 254. The top two bits are dropped: 0xFF gives 0x3F, 0x40
  // gives 0, 0xC1 gives 1 and 0x7E gives 0x3E.
  const uint8_t values[] = {0xFF, 0x40, 0x3F, 1, 2, 3, 0x80, 0xC1, 0x7E};
  platform::OutPortString(0x3C9, values, sizeof values);
  EXPECT_EQ(m.video.dac[254], (std::array<uint8_t, 3>{0x3F, 0x00, 0x3F}));
  EXPECT_EQ(m.video.dac[255], (std::array<uint8_t, 3>{1, 2, 3}));
  EXPECT_EQ(m.video.dac[0], (std::array<uint8_t, 3>{0x00, 0x01, 0x3E}));  // wrapped past 255
  EXPECT_EQ(m.video.dac[1], (std::array<uint8_t, 3>{0, 0, 0}));
  EXPECT_EQ(platform::InPort(0x3C8), 1);
}

TEST_F(VideoPorts, NewWriteIndexRestartsAtRed) {
  platform::OutPort(0x3C8, 10);
  platform::OutPort(0x3C9, 5);
  platform::OutPort(0x3C9, 6);
  platform::OutPort(0x3C8, 20);  // the half-written entry is abandoned
  platform::OutPort(0x3C9, 7);
  // Red and green arrived, blue did not: a component is stored as it is written, without waiting
  // for the third.
  EXPECT_EQ(m.video.dac[10], (std::array<uint8_t, 3>{5, 6, 0}));
  EXPECT_EQ(m.video.dac[20], (std::array<uint8_t, 3>{7, 0, 0}));
}

TEST_F(VideoPorts, DacReadsBackThroughTheReadIndex) {
  platform::OutPort(0x3C8, 16);
  for (int v = 10; v <= 60; v += 10) platform::OutPort(0x3C9, static_cast<uint8_t>(v));
  // Six values filled entries 16 and 17. Reading has its own index port, and a read of that port
  // returns the DAC state, where 3 means read mode, instead of the index.
  platform::OutPort(0x3C7, 16);
  EXPECT_EQ(platform::InPort(0x3C7), 3);
  std::vector<uint8_t> read;
  for (int i = 0; i < 6; ++i) read.push_back(platform::InPort(0x3C9));
  EXPECT_EQ(read, (std::vector<uint8_t>{10, 20, 30, 40, 50, 60}));
}

TEST_F(VideoPorts, RetraceIsTheLastTwentiethOfEach70HzFrame) {
  // Frame k starts at k * kPitHz / 70; the retrace starts 19/20 into it.
  for (uint64_t frame : {0ull, 1ull, 69ull, 70ull, 12345ull}) {
    // Adding 69 before dividing by 70 rounds up: frame 0 starts at 0, its retrace at 16194, and
    // frame 1 at 17046.
    uint64_t start = (frame * kPitHz + 69) / 70;                       // first clock of the frame
    uint64_t retrace = (frame * kPitHz + kPitHz * 19 / 20 + 69) / 70;  // first clock of the retrace
    uint64_t next = ((frame + 1) * kPitHz + 69) / 70;
    SCOPED_TRACE(frame);
    m.now = start;
    EXPECT_EQ(platform::InPort(0x3DA) & 0x08, 0);
    EXPECT_EQ(pc::NextRetraceEdge(m), retrace);
    m.now = retrace - 1;
    EXPECT_EQ(platform::InPort(0x3DA) & 0x08, 0);
    EXPECT_EQ(pc::NextRetraceEdge(m), retrace);
    m.now = retrace;
    EXPECT_EQ(platform::InPort(0x3DA) & 0x08, 0x08);
    EXPECT_EQ(pc::NextRetraceEdge(m), next);
    m.now = next - 1;
    EXPECT_EQ(platform::InPort(0x3DA) & 0x08, 0x08);
    m.now = next;
    EXPECT_EQ(platform::InPort(0x3DA) & 0x08, 0);
  }
}

TEST_F(VideoPorts, SeventyRetracesPerSecond) {
  int starts = 0;
  m.now = 0;
  bool was = pc::InVerticalRetrace(m.now);
  // Walks from edge to edge through one second, which needs NextRetraceEdge to return a later
  // clock than the one it is given. Clock 0 is outside the retrace, so the first edge turns the
  // bit on; the walk stops at 1193180, the start of frame 70.
  for (m.now = pc::NextRetraceEdge(m); m.now < kPitHz; m.now = pc::NextRetraceEdge(m)) {
    bool in = pc::InVerticalRetrace(m.now);
    EXPECT_NE(in, was) << "edge at " << m.now << " does not change the bit";
    EXPECT_EQ(pc::InVerticalRetrace(m.now - 1), was) << "the bit changed before " << m.now;
    if (in) ++starts;
    was = in;
  }
  EXPECT_EQ(starts, 70);
}

TEST_F(VideoPorts, StatusPortFollowsTheCrtcBase) {
  m.now = (kPitHz * 19 / 20 + 69) / 70;  // inside the first retrace
  EXPECT_EQ(platform::InPort(0x3DA) & 0x08, 0x08);
  platform::Registers r;
  r.ax = 0x0007;
  platform::Int10(r);
  EXPECT_EQ(platform::InPort(0x3BA) & 0x08, 0x08);
  m.now = 0;
  EXPECT_EQ(platform::InPort(0x3BA) & 0x08, 0);
}

struct CrtcCase {
  uint8_t mode;
  uint16_t base;
};

TEST(VideoCrtc, CursorLocationRegistersAtTheModesBase) {
  for (CrtcCase c : {CrtcCase{0x03, 0x3D4}, CrtcCase{0x07, 0x3B4}}) {
    pc::Machine m(pc::Profile{});
    pc::MachineScope scope(m);
    platform::Registers r;
    r.ax = c.mode;
    platform::Int10(r);
    // The last cell of an 80x25 page: 1999, or 0x07CF. Its two bytes differ, so swapped registers
    // would give another value.
    uint16_t cell = 24 * 80 + 79;
    platform::OutPort(c.base, 0x0E);
    platform::OutPort(static_cast<uint16_t>(c.base + 1), static_cast<uint8_t>(cell >> 8));
    platform::OutPort(c.base, 0x0F);
    platform::OutPort(static_cast<uint16_t>(c.base + 1), static_cast<uint8_t>(cell));
    EXPECT_EQ(m.video.CursorLocation(), cell);
    platform::OutPort(c.base, 0x0E);
    EXPECT_EQ(platform::InPort(static_cast<uint16_t>(c.base + 1)), cell >> 8);
    // The other base does not reach the registers.
    uint16_t other = c.base == 0x3D4 ? 0x3B4 : 0x3D4;
    // Had this pair of writes got through, the low byte would be 0 and the location 0x0700.
    platform::OutPort(other, 0x0F);
    platform::OutPort(static_cast<uint16_t>(other + 1), 0);
    EXPECT_EQ(m.video.CursorLocation(), cell);
  }
}

}  // namespace

// A snapshot rendered to words: every pixel layout, rows padded past the
// picture or not (the last pixel then ends the copied memory), whole rows
// and parts of rows.
TEST(RenderSnapshot, EveryPixelLayoutToWords) {
  struct Case {
    const char* name;
    uint8_t bits;
    pc::RgbLayout layout;
    std::vector<uint8_t> row;  // two pixels, padding after
    std::vector<uint32_t> expected;
  };
  const Case cases[] = {
      {"8-bit through the DAC", 8, pc::RgbLayout::kBgr, {1, 2, 0xEE}, {0xFF0082, 0x04FF00}},
      {"5:6:5", 16, pc::RgbLayout::kBgr, {0x00, 0xF8, 0xFF, 0x07, 0xEE}, {0xFF0000, 0x00FFFF}},
      {"24-bit BGR", 24, pc::RgbLayout::kBgr, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, {0x332211, 0x665544}},
      {"24-bit RGB", 24, pc::RgbLayout::kRgb, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, {0x112233, 0x445566}},
      {"24-bit BGR, padded", 24, pc::RgbLayout::kBgr, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0xEE, 0xEE},
       {0x332211, 0x665544}},
  };
  for (const Case& c : cases) {
    pc::ScreenSnapshot s;
    s.kind = pc::VideoKind::kGraphics;
    s.width = 2;
    s.height = 2;
    s.bits_per_pixel = c.bits;
    s.layout = c.layout;
    s.bytes_per_line = static_cast<uint32_t>(c.row.size());
    // Six-bit levels widen to eight by repeating their top bits: 63 becomes 0xFF, 32 becomes 0x82
    // and 1 becomes 0x04.
    s.dac[1] = {63, 0, 32};
    s.dac[2] = {1, 63, 0};
    s.pixels = c.row;
    s.pixels.insert(s.pixels.end(), c.row.begin(), c.row.end());
    // Spare capacity would let a read past the last pixel land in owned memory, out of a memory
    // checker's sight.
    s.pixels.shrink_to_fit();
    std::vector<uint32_t> words;
    int width = 0;
    int height = 0;
    pc::RenderSnapshot(s, words, width, height);
    ASSERT_EQ(width, 2) << c.name;
    ASSERT_EQ(height, 2) << c.name;
    std::vector<uint32_t> both = c.expected;
    both.insert(both.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(words, both) << c.name;
    // Each pixel of the last row alone.
    pc::SnapshotRows rows(s);
    for (int x = 0; x < 2; ++x) {
      uint32_t word = 0;
      // Row 1, one pixel from column x. In the unpadded 24-bit cases pixel 1 is the last three
      // bytes of the buffer, so a four-byte load there would run over the end.
      rows.Row(1, x, 1, &word);
      EXPECT_EQ(word, c.expected[static_cast<size_t>(x)]) << c.name << " pixel " << x;
    }
  }
}
