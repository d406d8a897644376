/*
 * Checks how storage blocks are placed, counted and released for each kind: C in conventional
 * memory, D as regions of one shared swap file, E in expanded memory, X in extended memory and F
 * as a temporary file per block. A test calls Start, allocates blocks and compares Status and the
 * block record with the simulated drivers, the handle lists and the files in the scratch
 * directory. The handle lists, the end of the swap file and the next file number are module state
 * shared by all blocks, so each Start begins again from nothing. StorageCleanup plays the
 * program's end and has to release what is still held, including what FreeBlock failed to release.
 */
#include "storage/storage_block.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "storage/expanded_memory.h"
#include "storage/extended_memory.h"
#include "storage_fixture.h"

namespace {

using storage_test::StorageTest;
namespace fs = std::filesystem;

class StorageBlockTest : public StorageTest {
 protected:
  // A fresh machine with the storage module started on it.
  void Start(const pc::Profile& p = pc::Profile{}) {
    // Files of an earlier Start must go first: the module state that knew of them is reset by
    // Boot, and an existing MEMORY.$$$ or TEMP0000.$$$ makes the next D or F allocation fail.
    dir_.Empty();
    Boot(p);
    // The spies go in after Boot, which builds a new machine, and before StorageInit, which
    // detects the drivers. The two INT 67h counters are chained, so an allocation call (43h) is
    // counted by both.
    SpyOnXms();
    ems_allocations_ = CountCalls(0x67, 0x43);
    ems_calls_ = CountCalls(0x67, 0xFF);
    zem::StorageInit();
  }
  // A size of 0 KB takes the driver away. With only the removable drive A: there is no drive for
  // temporary files, so neither D nor F can be used.
  static pc::Profile Without(bool ems, bool xms, bool fixed_drive) {
    pc::Profile p;
    if (!ems) p.ems_kb = 0;
    if (!xms) p.xms_kb = 0;
    if (!fixed_drive) p.drives = {{'A', pc::DriveKind::kRemovable}};
    return p;
  }
  // EMS handles index the driver's table directly, while XMS handles count from 1 and need the
  // subtraction.
  bool EmsHandleOpen(uint16_t handle) { return m().drivers.ems.handles.at(handle).open; }
  bool XmsHandleOpen(uint16_t handle) { return m().drivers.xms.blocks.at(handle - 1u).open; }

  std::shared_ptr<int> ems_allocations_;
  std::shared_ptr<int> ems_calls_;
};

TEST_F(StorageBlockTest, KindComesFromThePreferenceAndTheMachine) {
  struct Case {
    bool ems, xms, fixed_drive;
    const char* preference;
    char kind;
    int16_t status;
  };
  // Letters are tried from left to right in either case, and the first one the machine can serve
  // wins: "exd" without EMS gives X. Unknown letters are passed over, so "qe" gives E, but if no
  // letter can be served the result is Status 6. An empty preference means C.
  const Case cases[] = {
      {true, true, true, "exd", 'E', 0},      {true, true, true, "EXD", 'E', 0},
      {false, true, true, "exd", 'X', 0},     {false, false, true, "exd", 'D', 0},
      {false, false, false, "exd", 0, 6},     {true, true, true, "qe", 'E', 0},
      {true, true, true, "Q", 0, 6},          {true, true, true, "", 'C', 0},
      {true, true, true, "dx", 'D', 0},       {true, true, true, "f", 'F', 0},
      {false, false, false, "FDXEc", 'C', 0}, {true, true, true, "x", 'X', 0},
  };
  for (const Case& c : cases) {
    Start(Without(c.ems, c.xms, c.fixed_drive));
    zem::StorageBlock b;
    b.Width = 640;  // cleared by the allocation
    zem::AllocateBlock(b, 1000, c.preference);
    EXPECT_EQ(zem::Status, c.status) << c.preference;
    EXPECT_EQ(b.Kind, c.kind) << c.preference;
    EXPECT_EQ(b.Width, 0);
    if (c.status == 0) {
      EXPECT_EQ(b.Size, 1000);
    }
  }
}

// The first letter X allows one more attempt with the second letter's kind,
// and only one.
TEST_F(StorageBlockTest, FallbackMakesExactlyTwoAttempts) {
  struct Case {
    const char* preference;
    bool ems, fixed_drive;
    bool fail_xms, fail_ems;
    char kind;
    int16_t status;
    int xms_attempts, ems_attempts;
  };
  // Status is that of the last attempt made: 1 when the driver refuses, 2 for F without a usable
  // drive, 7 for a letter that names no kind. In the "exd" row E is chosen and refused, and the
  // allocation ends there although X and D are available.
  const Case cases[] = {
      {"XD", true, true, true, false, 'D', 0, 1, 0},
      {"XE", true, true, true, true, 0, 1, 1, 1},
      {"XE", true, true, true, false, 'E', 0, 1, 1},
      {"exd", true, true, false, true, 0, 1, 0, 1},  // not X first: no fallback
      {"XE", false, true, true, false, 0, 1, 1, 0},  // the absent EMS driver is not called
      {"XF", true, false, true, false, 0, 2, 1, 0},  // F without a usable drive
      {"XQ", true, true, true, false, 0, 7, 1, 0},
  };
  for (const Case& c : cases) {
    Start(Without(c.ems, true, c.fixed_drive));
    if (c.fail_xms) m().drivers.xms.fail_allocate.Arm(0xA0);
    if (c.fail_ems) m().drivers.ems.fail_allocate.Arm(0x88);
    // StorageInit may already have called INT 67h, so only the growth from here on belongs to the
    // allocation.
    int ems_calls_before = *ems_calls_;
    zem::StorageBlock b;
    zem::AllocateBlock(b, 5000, c.preference);
    EXPECT_EQ(zem::Status, c.status) << c.preference;
    EXPECT_EQ(b.Kind, c.kind) << c.preference;
    EXPECT_EQ(xms_allocations_, c.xms_attempts) << c.preference;
    EXPECT_EQ(*ems_allocations_, c.ems_attempts) << c.preference;
    if (!c.ems) {
      EXPECT_EQ(*ems_calls_, ems_calls_before) << c.preference;
    }
  }
}

TEST_F(StorageBlockTest, SizesRoundToPagesAndKilobytes) {
  Start();
  struct Case {
    int32_t bytes;
    uint16_t pages;
  };
  // Expanded memory is taken in groups of four pages, each group counted as 65520 bytes. One byte
  // more needs a second group, 8 pages; 3932160 bytes are 60 groups and 960 bytes over, so 61
  // groups or 244 pages.
  for (Case c : {Case{65520, 4}, Case{65521, 8}, Case{3932160, 244}, Case{1, 4}}) {
    zem::StorageBlock b;
    zem::AllocateBlock(b, c.bytes, "E");
    ASSERT_EQ(zem::Status, 0) << c.bytes;
    EXPECT_EQ(zem::EmsPages(b), c.pages) << c.bytes;
    EXPECT_EQ(m().drivers.ems.handles.at(zem::BlockHandle(b)).pages.size(), c.pages) << c.bytes;
    zem::FreeBlock(b);
  }
  zem::StorageBlock x;
  zem::AllocateBlock(x, 1025, "X");
  ASSERT_EQ(zem::Status, 0);
  EXPECT_EQ(m().drivers.xms.blocks.at(zem::BlockHandle(x) - 1u).bytes.size(), 2048u);
  zem::StorageBlock c;
  zem::AllocateBlock(c, 100, "C");
  ASSERT_EQ(zem::Status, 0);
  // The block starts on a paragraph boundary, so the segment alone names it.
  EXPECT_EQ(zem::BlockAddress(c).off, 0);
  EXPECT_NE(zem::BlockAddress(c).seg, 0);
}

// Sizes the drivers cannot count, and negative sizes, fail cleanly: no driver
// call, no file, no handle.
TEST_F(StorageBlockTest, SizesOutsideTheDriversCountsFail) {
  struct Case {
    const char* preference;
    int32_t bytes;
    int16_t status;
  };
  // Each positive size is the first that needs 65536 units, one more than a 16-bit count holds:
  // kilobytes for X, pages for E (16384 groups of four) and paragraphs for C. C reports the DOS
  // code 8 and the others 1.
  const Case cases[] = {
      {"X", 65535 * 1024 + 1, 1},
      {"E", 16384 * 65520, 1},
      {"X", -1, 1},
      {"E", -1, 1},
      {"D", -1, 1},
      {"F", -1, 1},
      {"C", -1, 8},
      {"C", 1048561, 8},
  };
  for (const Case& c : cases) {
    Start();
    zem::StorageBlock b;
    zem::AllocateBlock(b, c.bytes, c.preference);
    EXPECT_EQ(zem::Status, c.status) << c.preference << " " << c.bytes;
    EXPECT_EQ(b.Kind, 0);
    EXPECT_EQ(xms_allocations_ + *ems_allocations_, 0) << c.preference << " " << c.bytes;
    EXPECT_EQ(zem::XmsHandles().count + zem::EmsHandles().count, 0);
    EXPECT_TRUE(dir_.Files().empty()) << c.preference << " " << c.bytes;
  }
  // The largest X block still asked for, and an oversized X falls back.
  Start();
  zem::StorageBlock b;
  // A size refused before the driver is called still counts as the failed first attempt, so the
  // second letter gets its turn.
  zem::AllocateBlock(b, 65535 * 1024 + 1, "XD");
  EXPECT_EQ(zem::Status, 0);
  EXPECT_EQ(b.Kind, 'D');
}

TEST_F(StorageBlockTest, SwapRegionsFollowEachOther) {
  for (bool free_last : {true, false}) {
    Start();
    zem::StorageBlock a, b;
    zem::AllocateBlock(a, 100, "D");
    zem::AllocateBlock(b, 200, "D");
    EXPECT_EQ(a.Location, 0u);
    EXPECT_EQ(b.Location, 100u);
    EXPECT_EQ(zem::SwapFileEnd(), 300);
    EXPECT_TRUE(fs::exists("MEMORY.$$$"));
    // The regions are a at 0 to 99 and b at 100 to 299. Freeing b, the last one, moves the end
    // back to 100 and the next block starts there. Freeing a leaves a gap that is not used again,
    // so the end stays at 300.
    zem::FreeBlock(free_last ? b : a);
    EXPECT_EQ(zem::Status, 0);
    EXPECT_EQ(zem::SwapFileEnd(), free_last ? 100 : 300);
    zem::StorageBlock c;
    zem::AllocateBlock(c, 50, "D");
    EXPECT_EQ(c.Location, free_last ? 100u : 300u);
    zem::StorageCleanup();
    EXPECT_FALSE(fs::exists("MEMORY.$$$"));
  }
}

// Swap file positions are signed 32-bit numbers: the regions end at the
// largest, and one that would pass it fails without being counted.
TEST_F(StorageBlockTest, SwapRegionsEndAtTheLargestFilePosition) {
  Start();
  zem::StorageBlock first, over, last;
  zem::AllocateBlock(first, INT32_MAX - 100, "D");
  ASSERT_EQ(zem::Status, 0);
  // A region of 101 bytes would end one past INT32_MAX. The failure must leave the end where it
  // was, so that the following 100 bytes still fit exactly.
  zem::AllocateBlock(over, 101, "D");
  EXPECT_EQ(zem::Status, 1);
  EXPECT_EQ(over.Kind, 0);
  EXPECT_EQ(zem::SwapFileEnd(), INT32_MAX - 100);
  zem::AllocateBlock(last, 100, "D");
  EXPECT_EQ(zem::Status, 0);
  EXPECT_EQ(last.Location, uint32_t{INT32_MAX} - 100);
  EXPECT_EQ(zem::SwapFileEnd(), INT32_MAX);
  zem::StorageCleanup();
  EXPECT_TRUE(dir_.Files().empty());
}

// Closing the swap file fails at the end: the file is deleted all the same.
TEST_F(StorageBlockTest, CleanupDeletesTheSwapFileWhoseCloseFails) {
  Start();
  zem::StorageBlock b;
  zem::AllocateBlock(b, 100, "D");
  ASSERT_EQ(zem::Status, 0);
  ASSERT_TRUE(fs::exists("MEMORY.$$$"));
  // AH=3Eh is the DOS close call. The refusal is installed only after the allocation, so the
  // single call counted is the one made by the clean-up.
  auto closes = RefuseDos([](const platform::Registers& r) { return r.ah() == 0x3E; }, 6);
  zem::StorageCleanup();
  EXPECT_EQ(*closes, 1);
  EXPECT_TRUE(dir_.Files().empty());
}

TEST_F(StorageBlockTest, TemporaryFilesAreNumberedWithoutReuse) {
  Start();
  EXPECT_EQ(zem::TempDrive(), 'C');
  zem::StorageBlock f[3];
  for (zem::StorageBlock& b : f) zem::AllocateBlock(b, 10, "F");
  // For an F block, Location holds the number of its file; for a D block it is the offset in the
  // swap file.
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(f[i].Location, i);
  // Numbers are padded with zeros to four digits, and larger ones simply take a fifth.
  EXPECT_EQ(zem::TempFileName(0).str(), "C:TEMP0000.$$$");
  EXPECT_EQ(zem::TempFileName(12345).str(), "C:TEMP12345.$$$");
  EXPECT_EQ(dir_.Files(), (std::vector<std::string>{"TEMP0000.$$$", "TEMP0001.$$$", "TEMP0002.$$$"}));
  zem::FreeBlock(f[1]);
  EXPECT_EQ(zem::Status, 0);
  zem::StorageBlock again;
  zem::AllocateBlock(again, 10, "f");
  // Number 1 is free again but is not handed out: the next number only grows. The list drops one
  // entry and gains one, so its count is back at 3.
  EXPECT_EQ(again.Location, 3u);
  EXPECT_EQ(dir_.Files(), (std::vector<std::string>{"TEMP0000.$$$", "TEMP0002.$$$", "TEMP0003.$$$"}));
  EXPECT_EQ(zem::TempFiles().count, 3);
  EXPECT_EQ(zem::NextTempNumber(), 4u);
  zem::StorageCleanup();
  EXPECT_TRUE(dir_.Files().empty());
}

// A user's file of the same name is neither truncated nor deleted: the
// allocation fails as a failed creation does.
TEST_F(StorageBlockTest, FilesOfTheSameNameAreLeftAlone) {
  for (const char* name : {"MEMORY.$$$", "TEMP0000.$$$"}) {
    Start();
    { std::ofstream(name, std::ios::binary) << "the user's own"; }
    zem::StorageBlock b;
    // D meets the existing swap file name, and F the first temporary name, since numbering starts
    // at 0 after Start.
    zem::AllocateBlock(b, 100, name[0] == 'M' ? "D" : "F");
    EXPECT_EQ(zem::Status, 1) << name;
    EXPECT_EQ(b.Kind, 0);
    EXPECT_EQ(zem::IoError(), 0) << "the failure is reported, not left pending";
    zem::StorageCleanup();
    ASSERT_TRUE(fs::exists(name));
    // The text written above is 14 bytes long, so this size shows that the file was not truncated.
    EXPECT_EQ(fs::file_size(name), 14u) << name;
    fs::remove(name);
  }
}

// The numbers end at TEMP65535: after it no block is given a number again,
// so no file name is used twice in one run.
TEST_F(StorageBlockTest, TemporaryFileNumbersEndAt65535) {
  Start();
  // Each round uses up one number, 0 to 65534, and frees its block at once, so the list of 64
  // temporary files never fills and only the numbering is tested.
  for (uint32_t n = 0; n < 65535; ++n) {
    zem::StorageBlock b;
    zem::AllocateBlock(b, 1, "F");
    ASSERT_EQ(zem::Status, 0) << n;
    zem::FreeBlock(b);
    ASSERT_EQ(zem::Status, 0) << n;
  }
  zem::StorageBlock last, past;
  zem::AllocateBlock(last, 1, "F");
  EXPECT_EQ(zem::Status, 0);
  EXPECT_EQ(last.Location, 65535u);
  // Wrapping round to 0 would succeed here, because TEMP0000.$$$ was deleted long ago; the
  // allocation has to fail instead.
  zem::AllocateBlock(past, 1, "F");
  EXPECT_EQ(zem::Status, 1);
  EXPECT_EQ(past.Kind, 0);
  EXPECT_EQ(dir_.Files(), std::vector<std::string>{"TEMP65535.$$$"});
  zem::StorageCleanup();
  EXPECT_TRUE(dir_.Files().empty());
}

TEST_F(StorageBlockTest, SixtyFifthTemporaryFileIsRefused) {
  Start();
  std::vector<zem::StorageBlock> blocks(65);
  for (int i = 0; i < 64; ++i) {
    zem::AllocateBlock(blocks[i], 1, "F");
    ASSERT_EQ(zem::Status, 0) << i;
  }
  // The list of temporary files is full at 64. The directory must also hold just 64, so the
  // refused block leaves no file behind.
  zem::AllocateBlock(blocks[64], 1, "F");
  EXPECT_EQ(zem::Status, 1);
  EXPECT_EQ(zem::TempFiles().count, 64);
  EXPECT_EQ(dir_.Files().size(), 64u);
  zem::StorageCleanup();
  EXPECT_TRUE(dir_.Files().empty());
}

TEST_F(StorageBlockTest, RefusedReleasesClearTheRecord) {
  Start();
  zem::StorageBlock e;
  zem::AllocateBlock(e, 70000, "E");
  uint16_t handle = zem::BlockHandle(e);
  m().drivers.ems.fail_release.Arm(0x80);
  zem::FreeBlock(e);
  // The caller's record is cleared although the driver still holds the handle. The module's list
  // keeps it, and that is how the clean-up at the end of this test can release it.
  EXPECT_EQ(zem::Status, 5);
  EXPECT_EQ(e.Kind, 0);
  EXPECT_TRUE(zem::EmsHandles().Contains(handle));
  EXPECT_TRUE(EmsHandleOpen(handle));

  zem::StorageBlock none;
  zem::FreeBlock(none);
  EXPECT_EQ(zem::Status, 7);
  // A kind no allocation gives is refused with 7, like an empty record, and the rest of the record
  // is cleared too.
  zem::StorageBlock odd;
  odd.Kind = 'Q';
  odd.Size = 5;
  zem::FreeBlock(odd);
  EXPECT_EQ(zem::Status, 7);
  EXPECT_EQ(odd.Size, 0);

  zem::StorageBlock c;
  zem::AllocateBlock(c, 100, "");
  // The copy names the same memory, so freeing it after the original is a second release of one
  // DOS block. A refusal gives 5, as it does for expanded memory.
  zem::StorageBlock kept = c;
  zem::FreeBlock(c);
  EXPECT_EQ(zem::Status, 0);
  EXPECT_EQ(c.Kind, 'C') << "a successful release keeps the record";
  zem::FreeBlock(kept);  // DOS refuses a block it no longer holds
  EXPECT_EQ(zem::Status, 5);

  zem::StorageCleanup();
  EXPECT_FALSE(EmsHandleOpen(handle));
  EXPECT_EQ(zem::EmsHandles().count, 0);
}

// A saved page map keeps the driver from releasing a handle (86h): the
// clean-up restores the map and releases it again.
TEST_F(StorageBlockTest, CleanupRestoresASavedMapAndReleases) {
  Start();
  zem::StorageBlock e1, e2, x;
  zem::AllocateBlock(e1, 65520, "E");
  zem::AllocateBlock(e2, 65520, "E");
  zem::AllocateBlock(x, 65520, "X");
  uint16_t saved = zem::BlockHandle(e1);
  // The flag is set in the simulated driver itself, so the release that follows is refused and e1
  // stays in the handle list.
  m().drivers.ems.handles.at(saved).map_saved = true;
  zem::FreeBlock(e1);
  EXPECT_EQ(zem::Status, 5);
  EXPECT_TRUE(zem::EmsHandles().Contains(saved));
  // Function 48h restores a page map. Counting starts after the refused release, so the one call
  // expected comes from the clean-up and serves e1; e2 has no saved map and is released without
  // it.
  auto restores = CountCalls(0x67, 0x48);
  zem::Status = 42;
  zem::StorageCleanup();
  EXPECT_EQ(zem::Status, 42) << "the clean-up leaves Status to the program's end";
  EXPECT_EQ(*restores, 1);
  EXPECT_FALSE(EmsHandleOpen(saved));
  EXPECT_FALSE(EmsHandleOpen(zem::BlockHandle(e2)));
  EXPECT_FALSE(XmsHandleOpen(zem::BlockHandle(x)));
  EXPECT_EQ(zem::EmsHandles().count + zem::XmsHandles().count, 0);
}

}  // namespace
