/*
 * Checks how palette bytes reach the simulated DAC and when the wait for vertical retrace returns.
 * The palette tests load entries from host memory or a far pointer and read the DAC array of the
 * machine back. The retrace test places the machine's virtual clock at a chosen moment and looks
 * at the time on it afterwards, so it does not depend on real time.
 */
#include "display/palette.h"

#include <gtest/gtest.h>

#include <array>

#include "display/test_machine.h"
#include "pc/video.h"
#include "platform/memory.h"

namespace {

using zem_test::TestMachine;

// The two low bits are dropped: 255 and 252 both become 63, 4 becomes 1, 3 becomes 0 and 128
// becomes 32.
TEST(LoadPalette, ConvertsEightBitComponentsToSix) {
  TestMachine m;
  const uint8_t entries[] = {255, 252, 4, 3, 0, 128};
  zem::LoadPalette(0, 2, entries);
  EXPECT_EQ(m.machine.video.dac[0], (std::array<uint8_t, 3>{63, 63, 1}));
  EXPECT_EQ(m.machine.video.dac[1], (std::array<uint8_t, 3>{0, 0, 32}));
}

TEST(LoadPalette, TouchesOnlyTheEntriesGiven) {
  TestMachine m;
  // After the shift by two, 9 stands for source bytes 36 to 39, so the untouched entries are
  // recognised by all three components being 9.
  for (auto& entry : m.machine.video.dac) entry = {9, 9, 9};
  std::array<uint8_t, 256 * 3> palette{};
  for (size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<uint8_t>(i);
  // The pointer is to the first entry to load, not to the start of the palette, hence the skip of
  // 16 entries of three bytes.
  zem::LoadPalette(16, 16, palette.data() + 16 * 3);
  for (int i = 0; i < 256; ++i) {
    SCOPED_TRACE(i);
    if (i >= 16 && i < 32) {
      EXPECT_EQ(m.machine.video.dac[i][0], static_cast<uint8_t>(i * 3) >> 2);
      EXPECT_EQ(m.machine.video.dac[i][2], static_cast<uint8_t>(i * 3 + 2) >> 2);
    } else {
      EXPECT_EQ(m.machine.video.dac[i], (std::array<uint8_t, 3>{9, 9, 9}));
    }
  }
}

TEST(LoadPalette, FullPaletteFromAFarPointer) {
  TestMachine m;
  const platform::FarPtr where{0x0000, 0x5000};
  for (int i = 0; i < 256 * 3; ++i)
    platform::PokeByte(where.seg, static_cast<uint16_t>(i), static_cast<uint8_t>(255 - i / 3));
  zem::LoadPalette(0, 256, where);
  EXPECT_EQ(m.machine.video.dac[0], (std::array<uint8_t, 3>{63, 63, 63}));
  EXPECT_EQ(m.machine.video.dac[255], (std::array<uint8_t, 3>{0, 0, 0}));
  // Entry 100 holds 155 in each component, which becomes 38.
  EXPECT_EQ(m.machine.video.dac[100][1], (255 - 100) >> 2);
}

// One 70 Hz frame in PIT clocks, rounded up.
constexpr uint64_t kFrameClocks = 1193180 / 70 + 1;

// True only for the first clock of a retrace. It looks at t - 1, so t must be above 0.
bool RisingEdge(uint64_t t) {
  return pc::InVerticalRetrace(t) && !pc::InVerticalRetrace(t - 1);
}

TEST(WaitRetrace, ReturnsAtTheStartOfTheNextRetrace) {
  TestMachine m;
  // Find a moment inside a retrace and one outside, a few frames on.
  uint64_t inside = 10 * kFrameClocks;
  while (!pc::InVerticalRetrace(inside)) ++inside;
  const uint64_t retrace_start = inside;
  inside += 10;
  uint64_t outside = inside;
  while (pc::InVerticalRetrace(outside)) ++outside;

  struct Case {
    const char* name;
    uint64_t start;
  };
  // Started inside a retrace, the wait has to let that one finish and stop at the next.
  for (Case c : {Case{"inside", inside}, Case{"outside", outside + 5}}) {
    SCOPED_TRACE(c.name);
    m.machine.now = c.start;
    zem::WaitRetrace();
    const uint64_t end = m.machine.now;
    EXPECT_TRUE(RisingEdge(end)) << end;
    EXPECT_GT(end, retrace_start + 10);                // not the retrace it was called in
    EXPECT_LT(end - retrace_start, kFrameClocks + 1);  // but the one right after
  }
}

}  // namespace

namespace {

// More entries than the DAC has: only 256 are written, so entry 0 keeps the
// first value rather than being overwritten by a wrap-around.
TEST(LoadPalette, CountAboveTheDacSizeWritesOneFullPalette) {
  TestMachine m;
  std::array<uint8_t, 300 * 3> entries{};
  // A wrap-around would put 200 >> 2 = 50 into entries 0 to 43 in place of 10.
  for (size_t i = 0; i < entries.size(); ++i) entries[i] = static_cast<uint8_t>(i / 3 < 256 ? 40 : 200);
  zem::LoadPalette(0, 300, entries.data());
  EXPECT_EQ(m.machine.video.dac[0], (std::array<uint8_t, 3>{10, 10, 10}));
  EXPECT_EQ(m.machine.video.dac[255], (std::array<uint8_t, 3>{10, 10, 10}));
}

}  // namespace
