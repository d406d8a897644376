#include "pc/address_space.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "platform/ems.h"

namespace {

constexpr size_t kVideoBytes = 8u << 20;
constexpr size_t kEmsBytes = 1u << 20;
constexpr uint32_t kUnitPages = 4;
constexpr size_t kUnitBytes = kUnitPages * platform::kEmsPageBytes;

// The page frame as one 64 KiB span, the way a decoder writes a whole unit.
uint8_t* Frame(pc::AddressSpace& s) {
  return s.base() + pc::kEmsFrameLinear;
}

void ShowUnit(pc::AddressSpace& s, uint32_t unit) {
  for (uint32_t p = 0; p < kUnitPages; ++p) s.MapEmsPage(p, unit * kUnitPages + p);
}

TEST(AddressSpaceEms, WholeFrameWritesAndReadsFollowEveryRemap) {
  pc::AddressSpace s(kVideoBytes, kEmsBytes);
  std::vector<uint8_t> pattern(kUnitBytes);
  // Units 0-4 in turn, then again, as a frame is decoded and then shown.
  for (uint32_t unit = 0; unit < 5; ++unit) {
    ShowUnit(s, unit);
    std::iota(pattern.begin(), pattern.end(), static_cast<uint8_t>(unit * 37));
    std::memcpy(Frame(s), pattern.data(), kUnitBytes);  // crosses all three page seams
    EXPECT_EQ(std::memcmp(s.ems() + unit * kUnitBytes, pattern.data(), kUnitBytes), 0) << "unit " << unit;
  }
  for (uint32_t unit = 0; unit < 5; ++unit) {
    ShowUnit(s, unit);
    std::iota(pattern.begin(), pattern.end(), static_cast<uint8_t>(unit * 37));
    EXPECT_EQ(std::memcmp(Frame(s), pattern.data(), kUnitBytes), 0) << "unit " << unit;
  }
}

TEST(AddressSpaceEms, PagesInAnyOrderAndUnmappedOnesShowTheirOwnBytes) {
  pc::AddressSpace s(kVideoBytes, kEmsBytes);
  for (uint32_t page = 0; page < 8; ++page)
    std::memset(s.EditEms().data() + page * platform::kEmsPageBytes, 0x10 + page, platform::kEmsPageBytes);
  const uint32_t shown[] = {5, 4, pc::AddressSpace::kUnmapped, 6};  // reversed neighbours, a hole, a jump
  for (unsigned p = 0; p < 4; ++p) s.MapEmsPage(p, shown[p]);
  for (unsigned p = 0; p < 4; ++p) {
    const uint8_t* page = Frame(s) + p * platform::kEmsPageBytes;
    uint8_t want = shown[p] == pc::AddressSpace::kUnmapped ? 0 : static_cast<uint8_t>(0x10 + shown[p]);
    EXPECT_EQ(page[0], want) << "physical page " << p;
    EXPECT_EQ(page[platform::kEmsPageBytes - 1], want) << "physical page " << p;
  }
  // The same logical page in two physical pages: one store, seen in both.
  s.MapEmsPage(1, 5);
  Frame(s)[platform::kEmsPageBytes + 9] = 0xEE;
  EXPECT_EQ(Frame(s)[9], 0xEE);
  EXPECT_EQ(s.ems()[5 * platform::kEmsPageBytes + 9], 0xEE);
}

TEST(AddressSpaceEms, APageShownTwiceStaysOneMemoryUntilBothLetGo) {
  pc::AddressSpace s(kVideoBytes, kEmsBytes);
  uint8_t* frame = Frame(s);
  s.MapEmsPage(0, 3);
  frame[1] = 0x31;  // written while page 3 is shown once
  s.MapEmsPage(2, 3);
  EXPECT_EQ(frame[2 * platform::kEmsPageBytes + 1], 0x31);
  frame[2 * platform::kEmsPageBytes + 2] = 0x32;
  EXPECT_EQ(frame[2], 0x32);
  // Physical page 0 moves on; page 2 keeps showing page 3, page 0 shows page 4.
  s.MapEmsPage(0, 4);
  frame[3] = 0x43;
  frame[2 * platform::kEmsPageBytes + 4] = 0x34;
  s.MapEmsPage(2, pc::AddressSpace::kUnmapped);
  EXPECT_EQ(frame[2 * platform::kEmsPageBytes + 4], 0);
  const uint8_t* ems = s.ems();
  const uint8_t* page3 = ems + 3 * platform::kEmsPageBytes;
  EXPECT_EQ(page3[1], 0x31);
  EXPECT_EQ(page3[2], 0x32);
  EXPECT_EQ(page3[4], 0x34);
  EXPECT_EQ(ems[4 * platform::kEmsPageBytes + 3], 0x43);
  EXPECT_EQ(page3[3], 0);  // page 4's byte did not leak into page 3
}

TEST(AddressSpace, EditsFromOutsideShowInTheWindows) {
  pc::AddressSpace s(kVideoBytes, kEmsBytes);
  s.MapVideoWindow(3 * pc::kVgaWindowBytes);
  s.MapEmsPage(1, 6);
  uint8_t* window = s.base() + pc::kVgaWindowLinear;
  window[7] = 0x70;  // not yet written back when the edit starts
  {
    auto video = s.EditVideo();
    EXPECT_EQ(video[3 * pc::kVgaWindowBytes + 7], 0x70);
    video[3 * pc::kVgaWindowBytes + 8] = 0x80;
  }
  EXPECT_EQ(window[7], 0x70);
  EXPECT_EQ(window[8], 0x80);
  s.EditEms()[6 * platform::kEmsPageBytes + 5] = 0x65;
  EXPECT_EQ(Frame(s)[platform::kEmsPageBytes + 5], 0x65);
}

// Stores through both windows are pending (not yet in their memories) when
// code outside looks at, or changes, one memory: each access keeps the
// other window's stores, and both memories end up with all of them.
TEST(AddressSpace, ALookAtOneMemoryKeepsTheOtherWindowsStores) {
  enum class Access { kReadVideo, kEditVideo, kReadEms, kEditEms };
  constexpr size_t kBank = 2 * pc::kVgaWindowBytes;
  constexpr uint32_t kPage = 9;  // shown in physical page 3
  constexpr size_t kSlot = 3 * platform::kEmsPageBytes;
  for (Access access : {Access::kReadVideo, Access::kEditVideo, Access::kReadEms, Access::kEditEms}) {
    SCOPED_TRACE(static_cast<int>(access));
    pc::AddressSpace s(kVideoBytes, kEmsBytes);
    s.MapVideoWindow(kBank);
    s.MapEmsPage(3, kPage);
    uint8_t* window = s.base() + pc::kVgaWindowLinear;
    window[10] = 0xA1;
    Frame(s)[kSlot + 20] = 0xE1;
    switch (access) {
      case Access::kReadVideo:
        EXPECT_EQ(s.video()[kBank + 10], 0xA1);
        break;
      case Access::kEditVideo:
        EXPECT_EQ(s.EditVideo()[kBank + 10], 0xA1);
        s.EditVideo()[kBank + 11] = 0xA2;
        break;
      case Access::kReadEms:
        EXPECT_EQ(s.ems()[kPage * platform::kEmsPageBytes + 20], 0xE1);
        break;
      case Access::kEditEms:
        EXPECT_EQ(s.EditEms()[kPage * platform::kEmsPageBytes + 20], 0xE1);
        s.EditEms()[kPage * platform::kEmsPageBytes + 21] = 0xE2;
        break;
    }
    window[12] = 0xA3;  // stores after the access land too
    Frame(s)[kSlot + 22] = 0xE3;
    const bool video_edit = access == Access::kEditVideo, ems_edit = access == Access::kEditEms;
    EXPECT_EQ(window[10], 0xA1);
    EXPECT_EQ(window[11], video_edit ? 0xA2 : 0);
    EXPECT_EQ(Frame(s)[kSlot + 20], 0xE1);
    EXPECT_EQ(Frame(s)[kSlot + 21], ems_edit ? 0xE2 : 0);
    s.MapVideoWindow(0);
    s.MapEmsPage(3, pc::AddressSpace::kUnmapped);
    const uint8_t* video = s.video();
    EXPECT_EQ(video[kBank + 10], 0xA1);
    EXPECT_EQ(video[kBank + 11], video_edit ? 0xA2 : 0);
    EXPECT_EQ(video[kBank + 12], 0xA3);
    const uint8_t* page = s.ems() + kPage * platform::kEmsPageBytes;
    EXPECT_EQ(page[20], 0xE1);
    EXPECT_EQ(page[21], ems_edit ? 0xE2 : 0);
    EXPECT_EQ(page[22], 0xE3);
  }
}

// What each move costs in bytes copied through the windows: a window left
// where it is copies nothing, a move copies the old bytes back and the new
// ones in, and a look at one memory writes back only that memory's window.
TEST(AddressSpace, WindowMovesCopyOnlyWhatTheyMust) {
  constexpr uint64_t kPage = platform::kEmsPageBytes, kBank = pc::kVgaWindowBytes;
  struct Case {
    const char* name;
    void (*run)(pc::AddressSpace&);
    uint64_t bytes;
  };
  const Case cases[] = {
      {"same bank again", [](pc::AddressSpace& s) { s.MapVideoWindow(kBank); }, 0},
      {"next bank", [](pc::AddressSpace& s) { s.MapVideoWindow(2 * kBank); }, 2 * kBank},
      {"same page in the same slot", [](pc::AddressSpace& s) { s.MapEmsPage(0, 0); }, 0},
      {"another page", [](pc::AddressSpace& s) { s.MapEmsPage(0, 7); }, 2 * kPage},
      {"page into an empty slot", [](pc::AddressSpace& s) { s.MapEmsPage(3, 7); }, kPage},
      {"slot emptied", [](pc::AddressSpace& s) { s.MapEmsPage(0, pc::AddressSpace::kUnmapped); }, kPage},
      {"video memory read", [](pc::AddressSpace& s) { (void)s.video(); }, kBank},
      {"video memory edited", [](pc::AddressSpace& s) { s.EditVideo()[0] = 1; }, 2 * kBank},
      {"expanded memory read", [](pc::AddressSpace& s) { (void)s.ems(); }, 3 * kPage},
      {"expanded memory edited", [](pc::AddressSpace& s) { s.EditEms()[0] = 1; }, 6 * kPage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pc::AddressSpace s(kVideoBytes, kEmsBytes);
    s.MapVideoWindow(kBank);
    for (unsigned p = 0; p < 3; ++p) s.MapEmsPage(p, p);  // slot 3 stays empty
    const uint64_t before = s.window_bytes_copied();
    c.run(s);
    EXPECT_EQ(s.window_bytes_copied() - before, c.bytes);
  }
}

TEST(AddressSpaceVideo, EveryBankShowsItsOwnPartOfVideoMemory) {
  pc::AddressSpace s(kVideoBytes, 0);
  uint8_t* window = s.base() + pc::kVgaWindowLinear;
  for (size_t bank = 0; bank < 6; ++bank) {
    s.MapVideoWindow(bank * pc::kVgaWindowBytes);
    std::memset(window, static_cast<int>(0x40 + bank), pc::kVgaWindowBytes);
  }
  for (size_t bank = 0; bank < 6; ++bank) {
    EXPECT_EQ(s.video()[bank * pc::kVgaWindowBytes], 0x40 + bank);
    EXPECT_EQ(s.video()[(bank + 1) * pc::kVgaWindowBytes - 1], 0x40 + bank);
  }
  s.MapVideoWindow(2 * pc::kVgaWindowBytes);
  EXPECT_EQ(window[100], 0x42);
}

// A window that reaches past the end of video memory (4 KiB steps) keeps
// what it writes inside video memory and loses the rest: a later visit, or
// a read of video memory, sees zeros there.
TEST(AddressSpaceVideo, WritesPastTheEndOfVideoMemoryAreLost) {
  pc::AddressSpace s(kVideoBytes, 0);
  uint8_t* window = s.base() + pc::kVgaWindowLinear;
  const size_t last = kVideoBytes - 4096;
  for (int visit = 0; visit < 2; ++visit) {
    SCOPED_TRACE(visit);
    s.MapVideoWindow(last);
    EXPECT_EQ(window[4095], visit == 0 ? 0 : 0x77);
    EXPECT_EQ(window[4096], 0);
    EXPECT_EQ(window[pc::kVgaWindowBytes - 1], 0);
    std::memset(window, 0x77, pc::kVgaWindowBytes);
    EXPECT_EQ(s.video()[kVideoBytes - 1], 0x77);
    s.MapVideoWindow(0);
  }
  s.MapVideoWindow(kVideoBytes + pc::kVgaWindowBytes);  // past the end: all spare
  EXPECT_EQ(window[0], 0);
}

}  // namespace
