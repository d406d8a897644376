// INT 21h AH=48h/49h: paragraph arithmetic, refusals, release and joining.
#include <gtest/gtest.h>

#include "dos_fixture.h"

namespace {

using dos_test::Call;
using dos_test::DosMachine;
using dos_test::Regs;

constexpr uint16_t kProbe = 0xFFFF;

pc::Profile Lowmem(uint32_t kb) {
  pc::Profile p;
  p.lowmem_kb = kb;
  return p;
}

// BX of the failing AH=48h BX=FFFFh: the largest free block in paragraphs.
uint16_t LargestFree() {
  platform::Registers r = Call(Regs(0x4800, kProbe));
  EXPECT_TRUE(r.carry());
  EXPECT_EQ(r.ax, platform::kDosErrorInsufficientMemory);
  return r.bx;
}

uint16_t Allocate(uint16_t paragraphs) {
  platform::Registers r = Call(Regs(0x4800, paragraphs));
  EXPECT_FALSE(r.carry()) << "allocating " << paragraphs;
  return r.ax;
}

platform::Registers Free(uint16_t segment) {
  platform::Registers r = Regs(0x4900);
  r.es = segment;
  return Call(r);
}

TEST(DosMemory, ArenaIsLowmemEndingAtA000WithOneHeader) {
  struct Case {
    uint32_t lowmem_kb;
    uint16_t largest;
  };
  for (Case c : {Case{0, 0}, Case{1, 63}, Case{16, 1023}, Case{560, 35839}}) {
    DosMachine d(Lowmem(c.lowmem_kb));
    EXPECT_EQ(LargestFree(), c.largest) << c.lowmem_kb << " KB";
    if (c.largest > 0) {
      EXPECT_EQ(Allocate(1), 0xA000 - c.lowmem_kb * 64 + 1) << c.lowmem_kb << " KB";
    }
  }
}

// From a fresh 16 KB arena (one free block of 1023 paragraphs): what one
// request gets, and the largest free block afterwards.
TEST(DosMemory, OneAllocationSplitsOffTheRestWithItsHeader) {
  struct Case {
    uint16_t request;
    bool granted;
    uint16_t largest_after;
  };
  const Case cases[] = {
      {0, true, 1022},      // DOS grants an empty block: its header still costs a paragraph
      {1, true, 1021},      //
      {100, true, 922},     //
      {1022, true, 0},      // the rest is a bare header
      {1023, true, 0},      // the whole block, nothing split off
      {1024, false, 1023},  // refused: BX tells what fits
      {kProbe, false, 1023},
  };
  for (const Case& c : cases) {
    DosMachine d(Lowmem(16));
    platform::Registers r = Call(Regs(0x4800, c.request));
    EXPECT_EQ(r.carry(), !c.granted) << c.request;
    if (!c.granted) {
      EXPECT_EQ(r.ax, platform::kDosErrorInsufficientMemory) << c.request;
      EXPECT_EQ(r.bx, c.largest_after) << c.request;
    }
    EXPECT_EQ(LargestFree(), c.largest_after) << c.request;
  }
}

TEST(DosMemory, BlocksFollowEachOtherAfterTheirHeaders) {
  DosMachine d(Lowmem(16));
  uint16_t a = Allocate(10);
  uint16_t b = Allocate(0);
  uint16_t c = Allocate(5);
  EXPECT_EQ(b, a + 11);
  EXPECT_EQ(c, b + 1);
  EXPECT_EQ(LargestFree(), 1023 - 11 - 1 - 6);  // each block and its header
}

TEST(DosMemory, LargestFreeOfAHundredParagraphs) {
  DosMachine d(Lowmem(16));
  Allocate(1023 - 100 - 1);
  // The player's DosLargestFree holds one paragraph back: (100 - 1) x 16 bytes.
  EXPECT_EQ(LargestFree(), 100);
}

TEST(DosMemory, FreedNeighboursJoinAndFirstFitTakesTheLowest) {
  DosMachine d(Lowmem(16));
  uint16_t a = Allocate(100);
  uint16_t b = Allocate(100);
  uint16_t c = Allocate(100);
  Allocate(1023 - 3 * 101);  // the rest: nothing left free
  EXPECT_EQ(LargestFree(), 0);

  EXPECT_FALSE(Free(a).carry());
  EXPECT_FALSE(Free(c).carry());
  EXPECT_EQ(LargestFree(), 100);  // two holes, not joined across b

  EXPECT_FALSE(Free(b).carry());
  EXPECT_EQ(LargestFree(), 302);  // a, b, c and the two headers between them
  EXPECT_EQ(Allocate(50), a);     // first fit: the lowest hole
  EXPECT_EQ(LargestFree(), 251);
}

TEST(DosMemory, FreeingWhatIsNoBlockFailsWithInvalidBlock) {
  DosMachine d(Lowmem(16));
  uint16_t a = Allocate(10);
  uint16_t b = Allocate(10);
  EXPECT_FALSE(Free(b).carry());
  struct Case {
    const char* what;
    uint16_t segment;
  };
  const Case cases[] = {
      {"inside a block", static_cast<uint16_t>(a + 1)},
      {"its header", static_cast<uint16_t>(a - 1)},
      {"outside the arena", 0x0800},
      {"a block freed already", b},
      {"the PSP", d.m.dos.psp_segment},
  };
  for (const Case& c : cases) {
    platform::Registers r = Free(c.segment);
    EXPECT_TRUE(r.carry()) << c.what;
    EXPECT_EQ(r.ax, platform::kDosErrorInvalidBlock) << c.what;
  }
  EXPECT_FALSE(Free(a).carry());
  EXPECT_EQ(LargestFree(), 1023);
}

TEST(DosMemory, InjectedRefusalReportsNothingFree) {
  DosMachine d(Lowmem(16));
  d.m.dos.faults.refuse_allocations = true;
  platform::Registers r = Call(Regs(0x4800, 1));
  EXPECT_TRUE(r.carry());
  EXPECT_EQ(r.ax, platform::kDosErrorInsufficientMemory);
  EXPECT_EQ(r.bx, 0);
  d.m.dos.faults.refuse_allocations = false;
  EXPECT_EQ(LargestFree(), 1023);
}

}  // namespace
