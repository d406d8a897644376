// EMS and XMS access: detection, size arithmetic, handle lists, mapping.
#include <gtest/gtest.h>

#include "pc/ems.h"
#include "storage/expanded_memory.h"
#include "storage/extended_memory.h"
#include "storage_fixture.h"

namespace {

using storage_test::StorageTest;

// Booting resets the module state, so detection has to run again for each test before XmsAllocate
// can find the driver. The fatal assertion in SetUp keeps a test body from running without one.
class XmsTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    zem::DetectXms();
    ASSERT_TRUE(zem::XmsPresent());
  }
  // Handles count from 1 and the driver's blocks from 0, so handle 1 is element 0. For handle 0
  // the unsigned subtraction wraps and at() throws instead of giving the size of some other block.
  uint32_t BlockKb(uint16_t handle) {
    return static_cast<uint32_t>(m().drivers.xms.blocks.at(handle - 1u).bytes.size() / 1024);
  }
};

TEST_F(XmsTest, AllocationAsksForWholeKilobytes) {
  struct Case {
    int32_t bytes;
    uint32_t kb;
  };
  // Sizes round up to the next 1024 bytes, so 1025 takes 2 KB, and 0 bytes still gives a listed
  // handle. Nothing is freed between the cases, so the driver must hold all of them together, 3844
  // KB.
  for (Case c : {Case{0, 0}, Case{1, 1}, Case{1024, 1}, Case{1025, 2}, Case{3932160, 3840}}) {
    uint16_t handle = 0;
    zem::XmsAllocate(handle, c.bytes);
    ASSERT_EQ(zem::Status, 0) << c.bytes;
    EXPECT_EQ(BlockKb(handle), c.kb) << c.bytes;
    EXPECT_TRUE(zem::XmsHandles().Contains(handle));
  }
}

// Sizes the 16-bit KB count cannot carry fail without reaching the driver.
TEST_F(XmsTest, SizesBeyondTheDriversCountFail) {
  // SetUp has already fetched the real entry point. A new machine with the spy in place before
  // detection is needed for the allocation count to mean anything.
  Boot(pc::Profile{});
  SpyOnXms();
  zem::DetectXms();
  // 65535 * 1024 + 1 bytes round up to 65536 KB, one more than 16 bits hold. Negative sizes must
  // fail too, not be taken as huge unsigned ones.
  for (int32_t bytes : {65535 * 1024 + 1, INT32_MAX, -1, -1024}) {
    uint16_t handle = 0;
    zem::XmsAllocate(handle, bytes);
    EXPECT_EQ(zem::Status, 10) << bytes;
  }
  EXPECT_EQ(xms_allocations_, 0);
  EXPECT_EQ(zem::XmsHandles().count, 0);
}

TEST_F(XmsTest, ReleaseForgetsTheHandleWhateverTheDriverSays) {
  uint16_t h[3];
  for (uint16_t& handle : h) zem::XmsAllocate(handle, 2048);
  zem::XmsFree(h[0]);
  EXPECT_EQ(zem::Status, 0);
  EXPECT_EQ(zem::XmsHandles().count, 2);
  EXPECT_FALSE(zem::XmsHandles().Contains(h[0]));
  EXPECT_TRUE(zem::XmsHandles().Contains(h[1]) && zem::XmsHandles().Contains(h[2]));
  zem::XmsFree(h[0]);  // no longer listed, and the driver refuses it
  EXPECT_EQ(zem::Status, 10);
  EXPECT_EQ(zem::XmsHandles().count, 2);
  // The driver refuses this release, so its block stays open, yet the handle leaves the list.
  // EmsFree differs: it keeps a refused handle listed.
  m().drivers.xms.fail_free.Arm(0xA2);
  zem::XmsFree(h[1]);
  EXPECT_EQ(zem::Status, 10);
  EXPECT_FALSE(zem::XmsHandles().Contains(h[1]));
}

TEST_F(XmsTest, HandleListHoldsSixtyFour) {
  for (int i = 0; i < 64; ++i) {
    uint16_t handle = 0;
    zem::XmsAllocate(handle, 1);
    ASSERT_EQ(zem::Status, 0) << i;
  }
  uint16_t handle = 0;
  zem::XmsAllocate(handle, 1);
  EXPECT_EQ(zem::Status, 10);
  EXPECT_EQ(zem::XmsHandles().count, 64);
}

TEST_F(StorageTest, WithoutXmsDriverNothingChanges) {
  pc::Profile p;
  p.xms_kb = 0;
  Boot(p);
  zem::DetectXms();
  EXPECT_FALSE(zem::XmsPresent());
  // 1234 is a marker: XmsCall without a driver must return without writing Status, while
  // XmsAllocate below does report 10.
  zem::Status = 1234;
  platform::Registers r;
  r.set_ah(0x0A);
  zem::XmsCall(r);
  EXPECT_EQ(zem::Status, 1234);
  uint16_t handle = 0;
  zem::XmsAllocate(handle, 100);
  EXPECT_EQ(zem::Status, 10);
  EXPECT_EQ(zem::XmsHandles().count, 0);
}

class EmsTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    zem::DetectEms();
    ASSERT_TRUE(zem::EmsPresent());
    ASSERT_EQ(zem::Status, 0);
  }
};

TEST_F(EmsTest, PageFrameFromTheDriver) {
  EXPECT_EQ(zem::EmsPageFrame(), 0xE000);
}

TEST_F(EmsTest, DriverIsUsedOnlyWithItsNameAndPageFrame) {
  for (int byte = 0; byte < 8; ++byte) {
    Boot(pc::Profile{});
    // An interrupt vector is four bytes, offset first, so the segment of INT 67h lies at 0:019E.
    // The eight-byte device name starts at offset 0Ah of that segment; each round spoils one byte
    // of it on a freshly booted machine.
    uint16_t segment = platform::PeekWord(0, 0x67 * 4 + 2);
    platform::PokeByte(segment, static_cast<uint16_t>(0x0A + byte), '?');
    zem::DetectEms();
    EXPECT_FALSE(zem::EmsPresent()) << "name byte " << byte;
  }
  Boot(pc::Profile{});
  platform::FarPtr driver = m().GetVector(0x67);
  pc::Machine* machine = &m();
  // Only function 41h, the page frame query, fails here. The spy is named from the driver's own
  // segment so that the device name is still found and the frame query alone decides the result.
  platform::FarPtr spy = platform::MakeHostProc([=](platform::Registers& r) {
    if (r.ah() == 0x41)
      r.set_ah(0x80);
    else
      machine->CallAt(driver, r);
  });
  m().SetVector(0x67, InSegmentOf(spy, driver));
  zem::DetectEms();
  EXPECT_FALSE(zem::EmsPresent());
  EXPECT_EQ(zem::Status, 0x80);
}

TEST_F(EmsTest, MapPagesIsClampedToTheFrame) {
  uint16_t handle = 0;
  zem::EmsAllocate(handle, 9);
  ASSERT_EQ(zem::Status, 0);
  struct Case {
    uint8_t first_physical;
    uint8_t count;
    const char* mapped;  // per physical page: logical page, or '-' for unchanged
  };
  // The frame has physical pages 0 to 3. Starting at 3 with count 4, only page 3 is mapped, to
  // logical page 5; starting at 4 maps nothing. The case {0, 4} reaches logical page 8, the last
  // of the nine allocated.
  const Case cases[] = {{3, 4, "---5"}, {4, 1, "----"}, {2, 2, "--56"}, {0, 4, "5678"}, {1, 0, "----"}};
  for (const Case& c : cases) {
    // Every physical page is first set to logical page 0, so a '-' can be checked as 0 and no
    // mapping carries over from the case before.
    for (uint8_t i = 0; i < 4; ++i) zem::EmsMap(handle, 0, i);
    zem::EmsMapPages(handle, 5, c.first_physical, c.count);
    for (int i = 0; i < 4; ++i) {
      uint16_t expected = c.mapped[i] == '-' ? 0 : static_cast<uint16_t>(c.mapped[i] - '0');
      EXPECT_EQ(m().drivers.ems.frame[i].logical, expected) << int{c.first_physical} << "+" << int{c.count};
      EXPECT_EQ(m().drivers.ems.frame[i].handle, handle);
    }
  }
}

TEST_F(EmsTest, RefusedReleaseKeepsTheHandleListed) {
  uint16_t handle = 0;
  zem::EmsAllocate(handle, 4);
  m().drivers.ems.fail_release.Arm(0x80);
  zem::EmsFree(handle);
  EXPECT_EQ(zem::Status, 0x80);
  EXPECT_TRUE(zem::EmsHandles().Contains(handle));
  zem::EmsFree(handle);
  EXPECT_EQ(zem::Status, 0);
  EXPECT_FALSE(zem::EmsHandles().Contains(handle));
}

// The driver has more handles than the list: the 65th is refused by the list.
TEST_F(EmsTest, HandleListHoldsSixtyFour) {
  auto allocations = CountCalls(0x67, 0x43);
  for (int i = 0; i < 64; ++i) {
    uint16_t handle = 0;
    zem::EmsAllocate(handle, 1);
    ASSERT_EQ(zem::Status, 0) << i;
  }
  uint16_t handle = 0;
  zem::EmsAllocate(handle, 1);
  EXPECT_EQ(zem::Status, zem::kEmsNoHandles);
  EXPECT_EQ(*allocations, 64);
  EXPECT_EQ(zem::EmsHandles().count, 64);
}

}  // namespace
