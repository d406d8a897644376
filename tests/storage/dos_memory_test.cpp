#include "storage/dos_memory.h"

#include <gtest/gtest.h>

#include "platform/dos.h"
#include "storage_fixture.h"

namespace {

using platform::FarPtr;
using storage_test::StorageTest;

class DosMemoryTest : public StorageTest {
 protected:
  // Paragraphs of the arena block that starts at `segment`.
  uint16_t BlockParagraphs(uint16_t segment) {
    for (const pc::DosMemoryBlock& b : m().dos.blocks)
      if (b.segment == segment && b.used) return b.paragraphs;
    ADD_FAILURE() << "no block at " << segment;
    return 0;
  }
  // Allocates so that the largest free block is exactly `paragraphs` long.
  void LeaveFree(uint16_t paragraphs) {
    platform::Registers r;
    r.set_ah(0x48);
    r.bx = 0xFFFF;
    platform::Int21(r);
    ASSERT_GT(r.bx, paragraphs + 1);
    r.set_ah(0x48);
    r.bx = static_cast<uint16_t>(r.bx - paragraphs - 1);  // the rest keeps one header paragraph
    platform::Int21(r);
    ASSERT_FALSE(r.carry());
  }
};

TEST_F(DosMemoryTest, LargestFreeHoldsOneParagraphBack) {
  LeaveFree(100);
  EXPECT_EQ(zem::DosLargestFree(), 1584u);
  // What it reports can be allocated.
  FarPtr p;
  zem::DosAllocate(p, zem::DosLargestFree());
  EXPECT_EQ(zem::Status, 0);
  EXPECT_EQ(zem::DosLargestFree(), 0u);
}

TEST_F(DosMemoryTest, AllocateRoundsUpToParagraphs) {
  struct Case {
    uint32_t bytes;
    uint16_t paragraphs;
  };
  for (Case c : {Case{0, 0}, Case{1, 1}, Case{16, 1}, Case{17, 2}, Case{65536, 4096}}) {
    FarPtr p{0x1234, 0};
    zem::DosAllocate(p, c.bytes);
    ASSERT_EQ(zem::Status, 0) << c.bytes;
    EXPECT_EQ(p.off, 0);
    EXPECT_EQ(BlockParagraphs(p.seg), c.paragraphs) << c.bytes;
    zem::DosFree(p);
    EXPECT_EQ(zem::Status, 0);
  }
}

TEST_F(DosMemoryTest, RefusalsGiveTheirCodes) {
  auto calls = CountCalls(0x21, 0x48);
  FarPtr p;
  zem::DosAllocate(p, 1048561);  // 65,536 paragraphs do not fit in BX
  EXPECT_EQ(zem::Status, 8);
  EXPECT_EQ(*calls, 0) << "a size over 16 bits of paragraphs must not reach DOS";
  zem::DosAllocate(p, 600 * 1024);
  EXPECT_EQ(zem::Status, 8);
  m().dos.faults.refuse_allocations = true;
  zem::DosAllocate(p, 16);
  EXPECT_EQ(zem::Status, 8);
  EXPECT_EQ(zem::DosLargestFree(), 0u);
  zem::DosFree({0, 0x0123});  // no block there
  EXPECT_EQ(zem::Status, 10);
}

TEST_F(DosMemoryTest, AllocateMostTakesWholeUnits) {
  struct Case {
    uint16_t free_paragraphs;  // largest free block; DosLargestFree = (n - 1) x 16
    uint32_t size;
    uint16_t unit;
    bool granted;
    uint32_t size_after;
  };
  const Case cases[] = {
      {4096, 65535, 65535, false, 65535},  // 65,520 reported
      {12501, 65535, 65535, true, 65535},  // 200,000 reported
      {1907, 50000, 1000, true, 30000},    // 30,496 reported
      {1907, 20000, 1000, true, 20000},    // less asked than free
      {1907, 999, 1000, false, 999},       // less than one unit asked for
      {12501, 65535, 0, false, 65535},     // unit 0 is refused, not divided by
  };
  for (const Case& c : cases) {
    Boot(pc::Profile{});
    LeaveFree(c.free_paragraphs);
    FarPtr p{0x0005, 0x0005};
    uint32_t size = c.size;
    bool granted = zem::DosAllocateMost(p, size, c.unit);
    EXPECT_EQ(granted, c.granted) << c.size << "/" << c.unit;
    EXPECT_EQ(size, c.size_after) << c.size << "/" << c.unit;
    if (granted) {
      EXPECT_EQ(zem::Status, 0);
      EXPECT_EQ(BlockParagraphs(p.seg), (c.size_after + 15) / 16);
    } else {
      EXPECT_EQ(zem::Status, 8);
      EXPECT_EQ(p, (FarPtr{0x0005, 0x0005}));
    }
  }
}

}  // namespace
