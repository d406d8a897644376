#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "pc/ems.h"
#include "pc/machine.h"
#include "platform/ems.h"
#include "platform/memory.h"

namespace {

using platform::Registers;

pc::Profile EmsProfile(uint32_t ems_kb) {
  pc::Profile p;
  p.ems_kb = ems_kb;
  return p;
}

class EmsDriver : public ::testing::Test {
 protected:
  EmsDriver() : m_(EmsProfile(4096)), scope_(m_) {}

  Registers Call(uint8_t ah, uint8_t al = 0, uint16_t bx = 0, uint16_t dx = 0) {
    Registers r;
    r.set_ah(ah);
    r.set_al(al);
    r.bx = bx;
    r.dx = dx;
    platform::Int67(r);
    return r;
  }
  uint16_t Allocate(uint16_t pages) {
    Registers r = Call(0x43, 0, pages);
    EXPECT_EQ(r.ah(), platform::kEmsStatusOk) << "allocating " << pages << " pages";
    return r.dx;
  }
  uint8_t Map(uint16_t handle, uint16_t logical, uint8_t physical) {
    return Call(0x44, physical, logical, handle).ah();
  }
  uint8_t Frame(uint8_t physical, uint16_t offset = 0) {
    return platform::PeekByte(0xE000, static_cast<uint16_t>(physical * 0x4000 + offset));
  }
  void Poke(uint8_t physical, uint8_t value, uint16_t offset = 0) {
    platform::PokeByte(0xE000, static_cast<uint16_t>(physical * 0x4000 + offset), value);
  }
  // The byte of expanded memory behind a handle's logical page.
  uint8_t Backing(uint16_t handle, uint16_t logical, uint16_t offset = 0) {
    uint32_t page = m_.drivers.ems.handles[handle].pages[logical];
    return m_.memory.ems()[size_t{page} * 0x4000 + offset];
  }

  pc::Machine m_;
  pc::MachineScope scope_;
};

TEST_F(EmsDriver, FramePagesShowTheHandlesPages) {
  uint16_t a = Allocate(4);
  uint16_t b = Allocate(4);
  ASSERT_NE(a, b);
  ASSERT_EQ(Map(a, 2, 0), platform::kEmsStatusOk);
  ASSERT_EQ(Map(a, 2, 3), platform::kEmsStatusOk);
  ASSERT_EQ(Map(b, 2, 1), platform::kEmsStatusOk);

  Poke(0, 0x5A, 0x123);
  EXPECT_EQ(Frame(3, 0x123), 0x5A) << "second mapping of the same logical page";
  EXPECT_EQ(Backing(a, 2, 0x123), 0x5A) << "the write lands in the handle's page";
  EXPECT_EQ(Frame(1, 0x123), 0x00) << "the other handle's page is untouched";

  Poke(1, 0xC3, 0x123);
  EXPECT_EQ(Frame(0, 0x123), 0x5A);
  EXPECT_EQ(Backing(b, 2, 0x123), 0xC3);

  // The data stays with the page, wherever it is shown next.
  ASSERT_EQ(Map(b, 0, 0), platform::kEmsStatusOk);
  ASSERT_EQ(Map(a, 2, 2), platform::kEmsStatusOk);
  EXPECT_EQ(Frame(2, 0x123), 0x5A);
  EXPECT_EQ(Frame(0, 0x123), 0x00);

  const auto& pa = m_.drivers.ems.handles[a].pages;
  const auto& pb = m_.drivers.ems.handles[b].pages;
  std::set<uint32_t> all(pa.begin(), pa.end());
  all.insert(pb.begin(), pb.end());
  EXPECT_EQ(all.size(), 8u) << "two handles never share a page";
}

TEST_F(EmsDriver, AllocationCountsPages) {
  // 4096 KB: 256 pages.
  struct Step {
    uint16_t pages;
    uint8_t status;
    uint16_t free_after;
  };
  const Step steps[] = {
      {4, platform::kEmsStatusOk, 252},
      {8, platform::kEmsStatusOk, 244},
      {0, platform::kEmsStatusZeroPages, 244},
      {245, platform::kEmsStatusMoreThanFree, 244},
      {257, platform::kEmsStatusMoreThanTotal, 244},
      {244, platform::kEmsStatusOk, 0},
      {1, platform::kEmsStatusMoreThanFree, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.pages);
    Registers r = Call(0x43, 0, s.pages, 0xBEEF);
    EXPECT_EQ(r.ah(), s.status);
    if (s.status == platform::kEmsStatusOk) {
      EXPECT_EQ(Call(0x4C, 0, 0, r.dx).bx, s.pages) << "pages held by the new handle";
    } else {
      EXPECT_EQ(r.dx, 0xBEEF) << "a refused allocation returns no handle";
    }
    Registers q = Call(0x42);
    EXPECT_EQ(q.ah(), platform::kEmsStatusOk);
    EXPECT_EQ(q.bx, s.free_after);
    EXPECT_EQ(q.dx, 256);
  }
}

TEST_F(EmsDriver, ReleaseReturnsPagesForReuse) {
  uint16_t a = Allocate(200);
  uint16_t b = Allocate(56);
  ASSERT_EQ(Call(0x45, 0, 0, a).ah(), platform::kEmsStatusOk);
  EXPECT_EQ(Call(0x42).bx, 200);
  EXPECT_EQ(Call(0x45, 0, 0, a).ah(), platform::kEmsStatusInvalidHandle) << "released twice";
  uint16_t c = Allocate(200);
  EXPECT_EQ(Call(0x42).bx, 0);
  EXPECT_EQ(Call(0x4B).bx, 3) << "system handle, b and c";
  ASSERT_EQ(Call(0x45, 0, 0, b).ah(), platform::kEmsStatusOk);
  ASSERT_EQ(Call(0x45, 0, 0, c).ah(), platform::kEmsStatusOk);
  EXPECT_EQ(Call(0x42).bx, 256);
}

TEST_F(EmsDriver, RefusalsReturnTheirStatus) {
  uint16_t h = Allocate(4);
  struct Case {
    const char* what;
    uint8_t ah, al;
    uint16_t bx, dx;
    uint8_t status;
  };
  const Case cases[] = {
      {"map physical page 4", 0x44, 4, 0, h, platform::kEmsStatusPhysicalPageRange},
      {"map logical page past the end", 0x44, 0, 4, h, platform::kEmsStatusLogicalPageRange},
      {"map with an unknown handle", 0x44, 0, 0, 77, platform::kEmsStatusInvalidHandle},
      {"map with a handle past the table", 0x44, 0, 0, 0x1234, platform::kEmsStatusInvalidHandle},
      {"release an unknown handle", 0x45, 0, 0, 77, platform::kEmsStatusInvalidHandle},
      {"save for an unknown handle", 0x47, 0, 0, 77, platform::kEmsStatusInvalidHandle},
      {"restore for an unknown handle", 0x48, 0, 0, 77, platform::kEmsStatusInvalidHandle},
      {"restore with nothing saved", 0x48, 0, 0, h, platform::kEmsStatusNothingSaved},
      {"pages of an unknown handle", 0x4C, 0, 0, 77, platform::kEmsStatusInvalidHandle},
      {"undefined function", 0x60, 0, 0, h, platform::kEmsStatusUndefinedFunction},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Call(c.ah, c.al, c.bx, c.dx).ah(), c.status) << c.what;
  }
  EXPECT_EQ(m_.drivers.ems.frame, pc::EmsPageMap{}) << "no refusal maps anything";
}

TEST_F(EmsDriver, InformationFunctions) {
  Registers frame = Call(0x41);
  EXPECT_EQ(frame.ah(), platform::kEmsStatusOk);
  EXPECT_EQ(frame.bx, 0xE000);
  Registers version = Call(0x46);
  EXPECT_EQ(version.ah(), platform::kEmsStatusOk);
  EXPECT_EQ(version.al(), 0x40);
  EXPECT_EQ(Call(0x40).ah(), platform::kEmsStatusOk);
  EXPECT_EQ(Call(0x4B).bx, 1) << "only the system handle";
}

TEST(EmsDriverHandles, RunOutAfter254AndReuseAReleasedOne) {
  pc::Machine m(EmsProfile(16384));
  pc::MachineScope scope(m);
  std::set<uint16_t> handles;
  for (int i = 0; i < 254; ++i) {
    Registers r;
    r.ax = 0x4300;
    r.bx = 1;
    platform::Int67(r);
    ASSERT_EQ(r.ah(), platform::kEmsStatusOk) << "allocation " << i;
    EXPECT_NE(r.dx, 0) << "handle 0 is the system's";
    handles.insert(r.dx);
  }
  EXPECT_EQ(handles.size(), 254u);
  Registers full;
  full.ax = 0x4300;
  full.bx = 1;
  platform::Int67(full);
  EXPECT_EQ(full.ah(), platform::kEmsStatusNoHandles);

  Registers release;
  release.ax = 0x4500;
  release.dx = 100;
  platform::Int67(release);
  ASSERT_EQ(release.ah(), platform::kEmsStatusOk);
  Registers again;
  again.ax = 0x4300;
  again.bx = 1;
  platform::Int67(again);
  EXPECT_EQ(again.ah(), platform::kEmsStatusOk);
  EXPECT_EQ(again.dx, 100);
}

TEST_F(EmsDriver, UnmapShowsNothingAndKeepsThePage) {
  uint16_t h = Allocate(1);
  ASSERT_EQ(Map(h, 0, 1), platform::kEmsStatusOk);
  Poke(1, 0x77);
  ASSERT_EQ(Map(h, 0xFFFF, 1), platform::kEmsStatusOk);
  EXPECT_EQ(Frame(1), 0x00);
  EXPECT_EQ(m_.drivers.ems.frame[1], pc::EmsMapping{});
  Poke(1, 0x11);  // into the empty window: lands nowhere
  EXPECT_EQ(Backing(h, 0), 0x77);
  ASSERT_EQ(Map(h, 0, 2), platform::kEmsStatusOk);
  EXPECT_EQ(Frame(2), 0x77);
}

TEST_F(EmsDriver, ReleaseUnmapsTheHandlesPages) {
  uint16_t a = Allocate(2);
  uint16_t b = Allocate(1);
  ASSERT_EQ(Map(a, 0, 0), platform::kEmsStatusOk);
  ASSERT_EQ(Map(b, 0, 1), platform::kEmsStatusOk);
  ASSERT_EQ(Map(a, 1, 2), platform::kEmsStatusOk);
  Poke(0, 0xA0);
  Poke(1, 0xB0);
  Poke(2, 0xA1);
  ASSERT_EQ(Call(0x45, 0, 0, a).ah(), platform::kEmsStatusOk);
  EXPECT_EQ(Frame(0), 0x00);
  EXPECT_EQ(Frame(1), 0xB0) << "the other handle stays mapped";
  EXPECT_EQ(Frame(2), 0x00);
  Poke(0, 0x99);  // must not reach a's former page
  uint16_t c = Allocate(2);
  EXPECT_EQ(Backing(c, 0), 0xA0) << "a released page keeps its bytes, but is no longer shown";
}

TEST_F(EmsDriver, SavedMapBlocksReleaseUntilRestored) {
  uint16_t h = Allocate(8);
  for (uint8_t i = 0; i < 4; ++i) {
    ASSERT_EQ(Map(h, i, i), platform::kEmsStatusOk);
    Poke(i, static_cast<uint8_t>(0x10 + i));
  }
  ASSERT_EQ(Call(0x47, 0, 0, h).ah(), platform::kEmsStatusOk);
  EXPECT_EQ(Call(0x47, 0, 0, h).ah(), platform::kEmsStatusSaveAreaInUse);
  for (uint8_t i = 0; i < 4; ++i) ASSERT_EQ(Map(h, static_cast<uint16_t>(4 + i), i), platform::kEmsStatusOk);
  ASSERT_EQ(Map(h, 0xFFFF, 3), platform::kEmsStatusOk);

  EXPECT_EQ(Call(0x45, 0, 0, h).ah(), platform::kEmsStatusMapSaved);
  EXPECT_EQ(Call(0x4C, 0, 0, h).bx, 8) << "the refused release kept the pages";

  ASSERT_EQ(Call(0x48, 0, 0, h).ah(), platform::kEmsStatusOk);
  for (uint8_t i = 0; i < 4; ++i) EXPECT_EQ(Frame(i), 0x10 + i) << "physical page " << int{i};
  EXPECT_EQ(Call(0x48, 0, 0, h).ah(), platform::kEmsStatusNothingSaved)
      << "the restore cleared the saved map";
  EXPECT_EQ(Call(0x45, 0, 0, h).ah(), platform::kEmsStatusOk);
}

TEST_F(EmsDriver, RestoreNeverShowsAReleasedHandlesPage) {
  uint16_t keeper = Allocate(1);
  uint16_t gone = Allocate(1);
  ASSERT_EQ(Map(keeper, 0, 0), platform::kEmsStatusOk);
  ASSERT_EQ(Map(gone, 0, 1), platform::kEmsStatusOk);
  ASSERT_EQ(Call(0x47, 0, 0, keeper).ah(), platform::kEmsStatusOk);
  ASSERT_EQ(Call(0x45, 0, 0, gone).ah(), platform::kEmsStatusOk);
  uint16_t next = Allocate(1);  // may reuse gone's page and handle number
  ASSERT_EQ(Map(next, 0, 2), platform::kEmsStatusOk);
  Poke(2, 0x42);
  ASSERT_EQ(Call(0x48, 0, 0, keeper).ah(), platform::kEmsStatusOk);
  EXPECT_EQ(m_.drivers.ems.frame[0], (pc::EmsMapping{keeper, 0}));
  EXPECT_EQ(m_.drivers.ems.frame[1], pc::EmsMapping{});
  EXPECT_EQ(Frame(1), 0x00);
}

TEST_F(EmsDriver, InjectedFaultsRefuseAndChangeNothing) {
  uint16_t h = Allocate(4);
  ASSERT_EQ(Map(h, 0, 0), platform::kEmsStatusOk);
  auto& ems = m_.drivers.ems;

  ems.fail_allocate.Arm(0x80);
  Registers r = Call(0x43, 0, 4, 0xBEEF);
  EXPECT_EQ(r.ah(), 0x80);
  EXPECT_EQ(r.dx, 0xBEEF);
  EXPECT_EQ(Call(0x42).bx, 252);
  EXPECT_EQ(Call(0x43, 0, 4).ah(), platform::kEmsStatusOk) << "the fault fires once";

  ems.fail_map.Arm(0x80, 1);  // one mapping goes through first
  EXPECT_EQ(Map(h, 1, 1), platform::kEmsStatusOk);
  EXPECT_EQ(Map(h, 2, 0), 0x80);
  EXPECT_EQ(ems.frame[0], (pc::EmsMapping{h, 0}));
  EXPECT_EQ(Map(h, 2, 0), platform::kEmsStatusOk);

  ems.fail_release.Arm(platform::kEmsStatusMapSaved);
  EXPECT_EQ(Call(0x45, 0, 0, h).ah(), platform::kEmsStatusMapSaved);
  EXPECT_EQ(Call(0x4C, 0, 0, h).bx, 4);
  EXPECT_EQ(ems.frame[0], (pc::EmsMapping{h, 2}));
  EXPECT_EQ(Call(0x45, 0, 0, h).ah(), platform::kEmsStatusOk);

  ems.fail_map.Arm(0x80);
  ems.fail_map.sticky = true;
  uint16_t k = Allocate(1);
  EXPECT_EQ(Map(k, 0, 0), 0x80);
  EXPECT_EQ(Map(k, 0, 0), 0x80);
}

// What the player's detection reads: the name at offset 0Ah of the INT 67h
// vector's segment, and the page frame query.
TEST(EmsDeviceHeader, FoundThroughTheVectorOnlyWithExpandedMemory) {
  for (uint32_t kb : {16384u, 16u, 0u}) {
    SCOPED_TRACE(kb);
    pc::Machine m(EmsProfile(kb));
    pc::MachineScope scope(m);
    uint16_t seg = platform::PeekWord(0, 0x67 * 4 + 2);
    std::string name(reinterpret_cast<const char*>(platform::HostAddress(seg, 0x000A)), 8);
    Registers r;
    r.ax = 0x4100;
    platform::Int67(r);
    if (kb > 0) {
      EXPECT_EQ(name, "EMMXXXX0");
      EXPECT_EQ(r.ah(), platform::kEmsStatusOk);
      EXPECT_EQ(r.bx, 0xE000);
    } else {
      EXPECT_NE(name, "EMMXXXX0");
      EXPECT_EQ(r.ax, 0x4100) << "no driver answers";
      EXPECT_FALSE(m.drivers.ems.installed);
    }
  }
}

}  // namespace
