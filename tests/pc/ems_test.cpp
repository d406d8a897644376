/*
 * Drives the expanded memory driver through INT 67h calls and checks both the returned registers
 * and the machine's own state behind them. The fixture makes one machine current, and its helpers
 * load registers, reach the page frame at E000h and look up the bytes behind a handle's logical
 * page. Tests compare these two views, since a page shown in the frame and the same page in
 * expanded memory have to agree. A second fixture builds on the first and arranges a handle with
 * scattered pages, on which the region moves and exchanges of function 57h are tried.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pc/ems.h"
#include "pc/machine.h"
#include "platform/ems.h"
#include "platform/memory.h"

namespace {

using platform::Registers;

// A page is 16 KiB, so 4096 KB give 256 pages. The rest of the profile keeps its defaults.
pc::Profile EmsProfile(uint32_t ems_kb) {
  pc::Profile p;
  p.ems_kb = ems_kb;
  return p;
}

class EmsDriver : public ::testing::Test {
 protected:
  EmsDriver() : m_(EmsProfile(4096)), scope_(m_) {}

  // Returns the whole register set, so a test can also check that a refused call left a register
  // such as DX as it was.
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
    // EXPECT rather than ASSERT, because an ASSERT cannot return from a function that has a value
    // to give. After a failure the test goes on with whatever DX holds.
    EXPECT_EQ(r.ah(), platform::kEmsStatusOk) << "allocating " << pages << " pages";
    return r.dx;
  }
  // Function 44h takes the physical page in AL, the logical page in BX and the handle in DX.
  // Logical page FFFFh unmaps the physical page.
  uint8_t Map(uint16_t handle, uint16_t logical, uint8_t physical) {
    return Call(0x44, physical, logical, handle).ah();
  }
  uint8_t Frame(uint8_t physical, uint16_t offset = 0) {
    // The four physical pages follow one another in the 64 KiB frame: page 3 at offset 123h is
    // E000:C123. A physical page above 3 would wrap round to the start of the segment.
    return platform::PeekByte(0xE000, static_cast<uint16_t>(physical * 0x4000 + offset));
  }
  void Poke(uint8_t physical, uint8_t value, uint16_t offset = 0) {
    platform::PokeByte(0xE000, static_cast<uint16_t>(physical * 0x4000 + offset), value);
  }
  // The byte of expanded memory behind a handle's logical page.
  uint8_t Backing(uint16_t handle, uint16_t logical, uint16_t offset = 0) {
    // Goes through the handle's page table, past the frame, so it finds the byte whether or not
    // the page is mapped. Tests call it right after a store through the frame and expect to see
    // that store.
    uint32_t page = m_.drivers.ems.handles[handle].pages[logical];
    return m_.memory.ems()[size_t{page} * 0x4000 + offset];
  }

  // One side of a function 57h region.
  struct Side {
    uint8_t type;  // 0 conventional, 1 expanded
    // Has a meaning for expanded memory only; the conventional sides below pass 0.
    uint16_t handle;
    uint16_t offset;
    // The segment of a conventional region, or the first logical page of an expanded one.
    uint16_t seg_page;
  };
  // Function 57h with the description at 2000:0010.
  uint8_t Move(uint32_t length, Side from, Side to, uint8_t al = 0) {
    uint8_t* d = platform::HostAddress(kDescriptionSegment, kDescriptionOffset);
    std::memcpy(d, &length, 4);
    // The description is packed: the length in bytes 0 to 3, the source in 4 to 10, the
    // destination in 11 to 17. Within a side the type takes one byte and three words follow, at
    // odd or even addresses as they fall, hence memcpy instead of a struct laid over them.
    for (auto [at, side] : {std::pair{4, from}, std::pair{11, to}}) {
      d[at] = side.type;
      std::memcpy(d + at + 1, &side.handle, 2);
      std::memcpy(d + at + 3, &side.offset, 2);
      std::memcpy(d + at + 5, &side.seg_page, 2);
    }
    Registers r;
    r.set_ah(0x57);
    r.set_al(al);
    r.ds = kDescriptionSegment;
    r.si = kDescriptionOffset;
    platform::Int67(r);
    return r.ah();
  }
  // Linear address 20010h, clear of the conventional regions from 30000h up that the tests move,
  // so no move overwrites its own description.
  static constexpr uint16_t kDescriptionSegment = 0x2000, kDescriptionOffset = 0x0010;

  // The machine must be declared before the scope: members are built in this order and destroyed
  // in reverse, and the scope refers to the machine.
  pc::Machine m_;
  pc::MachineScope scope_;
};

TEST_F(EmsDriver, FramePagesShowTheHandlesPages) {
  uint16_t a = Allocate(4);
  uint16_t b = Allocate(4);
  ASSERT_NE(a, b);
  ASSERT_EQ(Map(a, 2, 0), platform::kEmsStatusOk);
  // Logical page 2 of a now shows in two windows at once, so a store through one must appear in
  // the other.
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
  // Window 0 has been given to another page of b, and a's page comes up in window 2 with its
  // earlier byte.
  ASSERT_EQ(Map(a, 2, 2), platform::kEmsStatusOk);
  EXPECT_EQ(Frame(2, 0x123), 0x5A);
  EXPECT_EQ(Frame(0, 0x123), 0x00);

  const auto& pa = m_.drivers.ems.handles[a].pages;
  const auto& pb = m_.drivers.ems.handles[b].pages;
  // Both lists hold four page numbers, so the union has eight elements only if none occurs twice.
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
  // The steps run on one driver, so their order counts: 256 - 4 - 8 leaves 244. Asking for 245 is
  // more than free but less than the total, while 257 exceeds both and must report the total.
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
    // BEEFh is a marker in DX, where a successful allocation puts the handle.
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
  // The two allocations used up all 256 pages, so this one can succeed only with the pages that a
  // gave back.
  uint16_t c = Allocate(200);
  EXPECT_EQ(Call(0x42).bx, 0);
  EXPECT_EQ(Call(0x4B).bx, 3) << "system handle, b and c";
  ASSERT_EQ(Call(0x45, 0, 0, b).ah(), platform::kEmsStatusOk);
  ASSERT_EQ(Call(0x45, 0, 0, c).ah(), platform::kEmsStatusOk);
  EXPECT_EQ(Call(0x42).bx, 256);
}

TEST_F(EmsDriver, RefusalsReturnTheirStatus) {
  // Four pages make logical pages 0 to 3 valid, so logical page 4 in the cases is the first one
  // out of range, as is physical page 4.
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
  // The version comes as two decimal digits, one in each half of AL: 40h is 4.0.
  EXPECT_EQ(version.al(), 0x40);
  EXPECT_EQ(Call(0x40).ah(), platform::kEmsStatusOk);
  EXPECT_EQ(Call(0x4B).bx, 1) << "only the system handle";
}

TEST(EmsDriverHandles, RunOutAfter254AndReuseAReleasedOne) {
  // 16384 KB are 1024 pages. After 254 one-page allocations 770 pages are still free, so the
  // refusal that follows can only be due to the handles.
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
  // With the others still in use, 100 is the one number the driver can give.
  EXPECT_EQ(again.dx, 100);
}

TEST_F(EmsDriver, UnmapShowsNothingAndKeepsThePage) {
  uint16_t h = Allocate(1);
  ASSERT_EQ(Map(h, 0, 1), platform::kEmsStatusOk);
  Poke(1, 0x77);
  // Logical page FFFFh empties the window, which then reads as zero. The handle keeps its page, as
  // mapping it again in window 2 shows.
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
  // Gets the two pages just released, because allocation takes the lowest free pages first. That
  // is how a's old bytes can be looked at through c.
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
  // The windows move on to logical pages 4 to 7 and the last one is then emptied, so the restore
  // has to change all four to bring pages 0 to 3 back.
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
  // The saved map still records gone's page in window 1. When gone is released, that entry must
  // not survive into the restore.
  ASSERT_EQ(Call(0x47, 0, 0, keeper).ah(), platform::kEmsStatusOk);
  ASSERT_EQ(Call(0x45, 0, 0, gone).ah(), platform::kEmsStatusOk);
  // If this handle gets gone's old number, comparing numbers at restore time would not be enough:
  // window 1 would show a page of the new owner. The test accepts nothing there but an empty
  // window.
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

  // An armed fault makes the next matching call return the given status. The refused call must
  // leave DX, the free count of 256 - 4 = 252 and the mappings alone.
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

  // The status is borrowed: no map is saved here, so it can come from the injected fault alone.
  // The second release goes through.
  ems.fail_release.Arm(platform::kEmsStatusMapSaved);
  EXPECT_EQ(Call(0x45, 0, 0, h).ah(), platform::kEmsStatusMapSaved);
  EXPECT_EQ(Call(0x4C, 0, 0, h).bx, 4);
  EXPECT_EQ(ems.frame[0], (pc::EmsMapping{h, 2}));
  EXPECT_EQ(Call(0x45, 0, 0, h).ah(), platform::kEmsStatusOk);

  ems.fail_map.Arm(0x80);
  // A sticky fault stays armed after firing, so both mappings fail. It concerns mapping only, and
  // the allocation between still succeeds.
  ems.fail_map.sticky = true;
  uint16_t k = Allocate(1);
  EXPECT_EQ(Map(k, 0, 0), 0x80);
  EXPECT_EQ(Map(k, 0, 0), 0x80);
}

// A handle whose pages are not consecutive in expanded memory: h's logical
// pages 0-1 sit in pages 0-1, 2-3 in pages 4-5 (pages 2-3 stay with `other`).
class EmsMoves : public EmsDriver {
 protected:
  EmsMoves() {
    uint16_t first = Allocate(2);
    other_ = Allocate(2);
    EXPECT_EQ(Call(0x45, 0, 0, first).ah(), platform::kEmsStatusOk);
    h_ = Allocate(4);
    // Depends on the lowest free pages being handed out first: pages 0 and 1 come back from the
    // first handle, 2 and 3 are taken, 4 and 5 follow. If the allocation order changed, the seams
    // in the tests below would no longer separate distant pages.
    EXPECT_EQ(m_.drivers.ems.handles[h_].pages, (std::vector<uint32_t>{0, 1, 4, 5}));
  }
  // Byte i of a region of the handle's pages, from byte `at`.
  uint8_t Stored(uint16_t handle, uint32_t at) {
    // Offset 9000h is logical page 2, byte 1000h, which for h_ lies in expanded page 4.
    return Backing(handle, static_cast<uint16_t>(at / 0x4000), static_cast<uint16_t>(at % 0x4000));
  }
  uint8_t* Conventional(uint32_t linear) { return m_.memory.base() + linear; }
  void FillExpanded(uint16_t handle, uint8_t seed) {
    // The edit is held until the last store. A filled page may be shown in the frame at the time,
    // and the refusal test expects the frame to show the new bytes.
    auto edit = m_.memory.EditEms();
    for (uint32_t logical = 0; logical < m_.drivers.ems.handles[handle].pages.size(); ++logical) {
      uint8_t* page = edit.data() + size_t{m_.drivers.ems.handles[handle].pages[logical]} * 0x4000;
      for (uint32_t i = 0; i < 0x4000; ++i) page[i] = Pattern(seed, logical * 0x4000 + i);
    }
  }
  // Bytes that differ between any two places of a region a few pages long.
  static uint8_t Pattern(uint8_t seed, uint32_t at) {
    // The second term tells blocks of 256 bytes apart. Without it the pattern would repeat every
    // 256 bytes and a wrong page would go unnoticed; with it, byte 4000h is seed + 40h * 3 = seed
    // + C0h, unlike byte 0.
    return static_cast<uint8_t>(seed + at * 7 + (at >> 8) * 3);
  }
  uint16_t h_ = 0, other_ = 0;
};

// Moves and exchanges between every pair of memories, across page seams of a
// handle whose pages are not consecutive; each byte of the destination holds
// the source's, and an exchange leaves the destination's in the source.
TEST_F(EmsMoves, RegionsMoveAndExchangeBetweenBothMemories) {
  constexpr uint32_t kConv = 0x30000, kConvB = 0x50000;
  constexpr uint32_t kLength = 0x5000;  // 20 KiB: two seams from offset 0x3000 of page 0
  struct Case {
    const char* what;
    Side from, to;
    // For an expanded side this is the page times 4000h plus the offset: page 1 at 3000h gives
    // 7000h. That region ends at BFFFh and passes from logical page 1 to 2, which is a jump from
    // expanded page 1 to 4.
    uint32_t from_at, to_at;  // linear address, or byte offset in the handle's pages
  };
  const Case cases[] = {
      {"conventional to expanded", {0, 0, 0, 0x3000}, {1, h_, 0x3000, 0}, kConv, 0x3000},
      {"expanded to conventional", {1, h_, 0x3000, 1}, {0, 0, 0, 0x3000}, 0x7000, kConv},
      {"expanded to another handle", {1, h_, 0x0100, 1}, {1, other_, 0x2000, 0}, 0x4100, 0x2000},
      {"expanded within a handle", {1, h_, 0x0000, 0}, {1, h_, 0x1000, 2}, 0x0000, 0x9000},
      {"conventional to conventional", {0, 0, 0, 0x3000}, {0, 0, 0, 0x5000}, kConv, kConvB},
  };
  const auto read = [&](const Side& side, uint32_t at, uint32_t i) {
    return side.type == 0 ? *Conventional(at + i) : Stored(side.handle, at + i);
  };
  for (uint8_t al : {uint8_t{0}, uint8_t{1}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (al ? " (exchange)" : " (move)"));
      // Every round starts from fresh contents, because the round before has overwritten its
      // destination and, in an exchange, its source.
      FillExpanded(h_, 0x11);
      FillExpanded(other_, 0x55);
      for (uint32_t i = 0; i < kLength; ++i) {
        *Conventional(kConv + i) = Pattern(0x99, i);
        *Conventional(kConvB + i) = Pattern(0x33, i);
      }
      // Both regions are copied beforehand through the page table or the linear address, so the
      // expected bytes do not depend on function 57h.
      std::vector<uint8_t> from(kLength), to(kLength);
      for (uint32_t i = 0; i < kLength; ++i) {
        from[i] = read(c.from, c.from_at, i);
        to[i] = read(c.to, c.to_at, i);
      }
      // If both sides held the same bytes, a move that did nothing would pass.
      ASSERT_NE(from, to);
      EXPECT_EQ(Move(kLength, c.from, c.to, al), platform::kEmsStatusOk);
      for (uint32_t i = 0; i < kLength; ++i) {
        ASSERT_EQ(read(c.to, c.to_at, i), from[i]) << "destination byte " << i;
        ASSERT_EQ(read(c.from, c.from_at, i), al ? to[i] : from[i]) << "source byte " << i;
      }
    }
  }
}

// A page shown in the frame is moved from and to where the program sees it:
// its stores not yet written back are read, and the move's bytes show at once.
TEST_F(EmsMoves, PagesShownInTheFrameMoveAsTheProgramSeesThem) {
  FillExpanded(h_, 0x20);
  ASSERT_EQ(Map(h_, 2, 1), platform::kEmsStatusOk);
  ASSERT_EQ(Map(h_, 3, 2), platform::kEmsStatusOk);
  Poke(1, 0xAB, 0x10);  // logical page 2, byte 10h
  EXPECT_EQ(Move(0x20, {1, h_, 0x10, 2}, {0, 0, 0x0000, 0x3000}), platform::kEmsStatusOk);
  EXPECT_EQ(*Conventional(0x30000), 0xAB);
  std::memset(Conventional(0x30000), 0xCD, 0x100);
  // From 3FC0h the first 40h bytes fill up logical page 2 and the other C0h go to page 3 at 0 to
  // BFh. Byte C0h there is the first that must keep its pattern.
  EXPECT_EQ(Move(0x100, {0, 0, 0x0000, 0x3000}, {1, h_, 0x3FC0, 2}), platform::kEmsStatusOk);
  EXPECT_EQ(Frame(1, 0x3FC0), 0xCD) << "logical page 2 in physical page 1";
  EXPECT_EQ(Frame(2, 0x00BF), 0xCD) << "the region runs on into logical page 3, in physical page 2";
  EXPECT_EQ(Frame(2, 0x00C0), Pattern(0x20, 3 * 0x4000 + 0xC0));
  // Showing page 0 in both windows takes pages 2 and 3 out of the frame, so the checks that follow
  // read what was really stored behind it.
  ASSERT_EQ(Map(h_, 0, 1), platform::kEmsStatusOk);
  ASSERT_EQ(Map(h_, 0, 2), platform::kEmsStatusOk);
  EXPECT_EQ(Stored(h_, 2 * 0x4000 + 0x10), 0xAB);
  EXPECT_EQ(Stored(h_, 2 * 0x4000 + 0x3FC0), 0xCD);
  EXPECT_EQ(Stored(h_, 3 * 0x4000 + 0xBF), 0xCD);
  // The VBE window is conventional memory too: a move lands in the bank shown.
  EXPECT_EQ(Move(4, {1, h_, 0x10, 2}, {0, 0, 0x0008, 0xA000}), platform::kEmsStatusOk);
  // A000:0008 is byte 8 of the window, and the window offset adds the start of the bank shown. ABh
  // is the byte poked into logical page 2 earlier.
  EXPECT_EQ(m_.memory.video()[m_.memory.video_window_offset() + 8], 0xAB);
}

// Overlapping regions: a move acts as if the source were read whole first
// and says so; an exchange is refused and changes nothing.
TEST_F(EmsMoves, OverlappingRegionsMoveIntactAndRefuseToExchange) {
  struct Case {
    const char* what;
    Side from, to;
    uint32_t from_at, to_at;
  };
  const Case cases[] = {
      {"expanded, forward", {1, h_, 0x3F00, 0}, {1, h_, 0x0000, 1}, 0x3F00, 0x4000},
      {"expanded, backward", {1, h_, 0x0000, 1}, {1, h_, 0x3F00, 0}, 0x4000, 0x3F00},
      {"conventional, forward", {0, 0, 0x0000, 0x3000}, {0, 0, 0x0100, 0x3000}, 0x30000, 0x30100},
  };
  // Source and destination lie 100h bytes apart, so nearly the whole length overlaps. A plain copy
  // upwards would spoil the forward cases after 100h bytes, and a copy downwards the backward one.
  constexpr uint32_t kLength = 0x4200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto read = [&](const Side& side, uint32_t at) {
      return side.type == 0 ? *Conventional(at) : Stored(h_, at);
    };
    FillExpanded(h_, 0x40);
    for (uint32_t i = 0; i < 0x8000; ++i) *Conventional(0x30000 + i) = Pattern(0x70, i);
    std::vector<uint8_t> source(kLength);
    for (uint32_t i = 0; i < kLength; ++i) source[i] = read(c.from, c.from_at + i);
    // The exchange comes first, while the contents are still those copied into source; the move
    // then overwrites part of its own source.
    EXPECT_EQ(Move(kLength, c.from, c.to, 1), platform::kEmsStatusOverlapExchange);
    for (uint32_t i = 0; i < kLength; ++i) ASSERT_EQ(read(c.from, c.from_at + i), source[i]);
    EXPECT_EQ(Move(kLength, c.from, c.to), platform::kEmsStatusMovedOverlapping);
    for (uint32_t i = 0; i < kLength; ++i) ASSERT_EQ(read(c.to, c.to_at + i), source[i]) << "byte " << i;
  }
}

TEST_F(EmsMoves, RefusalsReturnTheirStatusAndMoveNothing) {
  // Physical page 3 starts at E000:C000, so E000:C008 and byte 8 of logical page 1 are now the
  // same byte. The last case and the final move rely on this.
  ASSERT_EQ(Map(h_, 1, 3), platform::kEmsStatusOk);
  struct Case {
    const char* what;
    uint8_t al;
    uint32_t length;
    Side from, to;
    uint8_t status;
  };
  // The limits are missed narrowly: 100001h is one byte over 1 MiB, and 4001h is one byte more
  // than the last logical page holds. F000:FFF0 is linear FFFF0h, and 20h bytes from there end
  // beyond 100000h.
  const Case cases[] = {
      {"subfunction 2", 2, 16, {0, 0, 0, 0x3000}, {1, h_, 0, 0}, platform::kEmsStatusUndefinedSubfunction},
      {"over 1 MiB", 0, 0x100001, {0, 0, 0, 0x0000}, {1, h_, 0, 0}, platform::kEmsStatusRegionTooLong},
      {"memory type 2", 0, 16, {2, 0, 0, 0x3000}, {1, h_, 0, 0}, platform::kEmsStatusMemoryType},
      {"unknown handle", 0, 16, {0, 0, 0, 0x3000}, {1, 77, 0, 0}, platform::kEmsStatusInvalidHandle},
      {"offset past the page",
       0,
       16,
       {1, h_, 0x4000, 0},
       {0, 0, 0, 0x3000},
       platform::kEmsStatusOffsetPastPage},
      {"logical page past the end",
       0,
       16,
       {0, 0, 0, 0x3000},
       {1, h_, 0, 4},
       platform::kEmsStatusLogicalPageRange},
      {"past the handle's pages",
       0,
       0x4001,
       {0, 0, 0, 0x3000},
       {1, h_, 0, 3},
       platform::kEmsStatusRegionPastHandle},
      {"past 1 MiB", 0, 0x20, {0, 0, 0xFFF0, 0xF000}, {1, h_, 0, 0}, platform::kEmsStatusConventionalWrap},
      {"over its own page in the frame",
       0,
       0x10,
       {0, 0, 0xC008, 0xE000},
       {1, h_, 0x0000, 1},
       platform::kEmsStatusRegionsOverlap},
  };
  std::memset(Conventional(0x30000), 0x5A, 0x10);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FillExpanded(h_, 0x10);
    EXPECT_EQ(Move(c.length, c.from, c.to, c.al), c.status);
    EXPECT_EQ(Stored(h_, 0), Pattern(0x10, 0));
    EXPECT_EQ(Frame(3, 0x0008), Pattern(0x10, 0x4008)) << "logical page 1 in physical page 3";
    EXPECT_EQ(*Conventional(0x30000), 0x5A);
  }
  // The frame showing another part of the handle is plain conventional memory.
  EXPECT_EQ(Move(0x10, {0, 0, 0xC008, 0xE000}, {1, h_, 0x0000, 0}), platform::kEmsStatusOk);
  EXPECT_EQ(Stored(h_, 0), Pattern(0x10, 0x4008));
}

// What the player's detection reads: the name at offset 0Ah of the INT 67h
// vector's segment, and the page frame query.
TEST(EmsDeviceHeader, FoundThroughTheVectorOnlyWithExpandedMemory) {
  // The largest size is tried beside a single page, which cannot even fill the frame but still has
  // a driver, and none at all.
  for (uint32_t kb : {16384u, 16u, 0u}) {
    SCOPED_TRACE(kb);
    pc::Machine m(EmsProfile(kb));
    pc::MachineScope scope(m);
    // A vector is four bytes, offset first, so the segment of vector 67h is the word at 0000:019E.
    // The vector's offset plays no part in finding the name.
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
