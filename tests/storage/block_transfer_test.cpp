/*
 * Moves patterned bytes from conventional memory into storage blocks and back, and checks both the
 * data and the status code. zem::Status is one shared variable that the next transfer overwrites,
 * so a test has to look at it before it calls ReadBlock, WriteBlock or the Contents helper again.
 * A failed write reports 3 and a failed read 4, a kind that can't be transferred 7, and an offset
 * past the end of a 'C' block 9. Machine failures are planted through the fixture just before the
 * call that should meet them.
 */
#include "storage/block_transfer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "storage/storage_block.h"
#include "storage_fixture.h"

namespace {

using platform::FarPtr;
using storage_test::StorageTest;

class BlockTransferTest : public StorageTest {
 protected:
  // The spy goes in before StorageInit, so xms_moves_ covers start-up as well. One test relies on
  // neither start-up nor allocation making a move, as it expects the list to be still empty at its
  // end.
  void SetUp() override {
    StorageTest::SetUp();
    SpyOnXms();
    zem::StorageInit();
    source_ = Conventional(kBuffer);
    target_ = Conventional(kBuffer);
    Pattern(source_, kBuffer, 1);
  }
  // Uses EXPECT because a gtest ASSERT can't stand in a function that returns a value. A failed
  // allocation is therefore reported and the test goes on.
  zem::StorageBlock Make(char kind, int32_t size) {
    zem::StorageBlock b;
    zem::AllocateBlock(b, size, std::string_view(&kind, 1));
    EXPECT_EQ(zem::Status, 0) << kind;
    return b;
  }
  // The whole block as ReadBlock gives it (a fill byte where nothing was written).
  std::vector<uint8_t> Contents(zem::StorageBlock& b) {
    // Overwrites target_ and, through ReadBlock, zem::Status, so callers check both beforehand.
    // The block's size must not exceed kBuffer.
    std::memset(platform::HostAddress(target_), 0xCC, static_cast<size_t>(b.Size));
    zem::ReadBlock(b, target_, 0, b.Size);
    EXPECT_EQ(zem::Status, 0);
    const uint8_t* host = platform::HostAddress(target_);
    return {host, host + b.Size};
  }
  const uint8_t* Source(uint32_t at = 0) { return platform::HostAddress(source_) + at; }

  // Leaves room for 140000 bytes, which take three pieces (65520 + 65520 + 8960), and for the
  // guard byte behind them.
  static constexpr uint32_t kBuffer = 150000;
  FarPtr source_, target_;
};

TEST_F(BlockTransferTest, RoundTripsAcrossPiecesForEveryKind) {
  for (char kind : {'C', 'X', 'D', 'F'}) {
    // Offset 3 plus 140000 bytes ends exactly at the block's size, so nothing is cut here.
    zem::StorageBlock b = Make(kind, 140003);
    zem::WriteBlock(b, source_, 3, 140000);
    EXPECT_EQ(zem::Status, 0) << kind;
    std::memset(platform::HostAddress(target_), 0, kBuffer);
    zem::ReadBlock(b, target_, 3, 140000);
    EXPECT_EQ(zem::Status, 0) << kind;
    EXPECT_EQ(std::memcmp(platform::HostAddress(target_), Source(), 140000), 0) << kind;
    EXPECT_EQ(platform::HostAddress(target_)[140000], 0) << kind << ": nothing past the count";
  }
}

TEST_F(BlockTransferTest, CountOfZeroTouchesNothingAndOtherKindsAreRefused) {
  // 'E' can be allocated but holds no data to transfer. The other two blocks below never went
  // through AllocateBlock.
  zem::StorageBlock blocks[] = {Make('C', 10), Make('X', 10), Make('D', 10), Make('F', 10), Make('E', 10)};
  zem::StorageBlock none, odd;
  odd.Kind = 'Q';
  odd.Size = 10;
  for (zem::StorageBlock* b : {&blocks[0], &blocks[1], &blocks[2], &blocks[3], &blocks[4], &none, &odd}) {
    // A planted value shows that a call with count 0 sets the status to 0 itself, even for kinds
    // refused at other counts.
    zem::Status = 99;
    zem::WriteBlock(*b, source_, 0, 0);
    EXPECT_EQ(zem::Status, 0) << b->Kind;
    zem::ReadBlock(*b, target_, 5, 0);
    EXPECT_EQ(zem::Status, 0) << b->Kind;
  }
  for (zem::StorageBlock* b : {&blocks[4], &none, &odd}) {
    zem::WriteBlock(*b, source_, 0, 4);
    EXPECT_EQ(zem::Status, 7);
    zem::ReadBlock(*b, target_, 0, 4);
    EXPECT_EQ(zem::Status, 7);
  }
  EXPECT_TRUE(xms_moves_.empty());
}

// Ranges are cut at Size; an offset past it fails for C (9) and D (3, 4) and
// moves nothing for X. Two D blocks share the swap file: the cut protects
// the second.
TEST_F(BlockTransferTest, RangesAreCutAtTheBlocksSize) {
  // The middle columns are the expected status for each kind and direction. x_both holds the write
  // code; the read code is 4 wherever it isn't 0. moved is how many bytes get through.
  struct Case {
    int32_t offset, count;
    int16_t c_write, c_read, d_write, d_read, x_both;
    int32_t moved;
  };
  // From offset 90 only 10 of the 20 bytes fit. Offset 100 equals the size and is still accepted
  // with nothing to move, while 101 is past it. A negative offset or count fails for all three
  // kinds.
  const Case cases[] = {
      {0, 100, 0, 0, 0, 0, 0, 100}, {90, 20, 0, 0, 0, 0, 0, 10}, {100, 10, 0, 0, 0, 0, 0, 0},
      {101, 1, 9, 9, 3, 4, 0, 0},   {-1, 5, 3, 4, 3, 4, 3, 0},   {0, -5, 3, 4, 3, 4, 3, 0},
  };
  for (const Case& c : cases) {
    for (char kind : {'C', 'D', 'X'}) {
      zem::StorageBlock b = Make(kind, 100);
      zem::StorageBlock next = Make(kind, 100);
      std::vector<uint8_t> blank(100, 0xAB);
      std::memcpy(platform::HostAddress(target_), blank.data(), 100);
      // Both blocks start out full of 0xAB, so a byte that changes later was written by the
      // transfer under test.
      zem::WriteBlock(b, target_, 0, 100);
      zem::WriteBlock(next, target_, 0, 100);
      zem::WriteBlock(b, source_, c.offset, c.count);
      int16_t want_write = kind == 'C' ? c.c_write : kind == 'D' ? c.d_write : c.x_both;
      int16_t want_read = kind == 'C' ? c.c_read : kind == 'D' ? c.d_read : (c.x_both ? 4 : 0);
      EXPECT_EQ(zem::Status, want_write) << kind << " write " << c.offset << "+" << c.count;
      std::vector<uint8_t> expected = blank;
      // Skipped when nothing moves, because the offset may then be -1 or 101 and lie outside the
      // vector.
      if (c.moved) std::memcpy(expected.data() + c.offset, Source(), static_cast<size_t>(c.moved));
      EXPECT_EQ(Contents(b), expected) << kind << " " << c.offset << "+" << c.count;
      EXPECT_EQ(Contents(next), blank) << kind << ": the next block is not touched";
      std::memset(platform::HostAddress(target_), 0x11, 200);
      zem::ReadBlock(b, target_, c.offset, c.count);
      EXPECT_EQ(zem::Status, want_read) << kind << " read " << c.offset << "+" << c.count;
      // The first byte after the delivered ones. With 100 moved this is index 100, still inside
      // the 200 bytes just filled.
      EXPECT_EQ(platform::HostAddress(target_)[c.moved], 0x11) << kind << ": read past the cut";
    }
  }
}

TEST_F(BlockTransferTest, OddXmsLengthsMoveTheirLastTwoBytesFirst) {
  struct Case {
    int32_t offset, count;
    std::vector<std::pair<uint32_t, uint32_t>> moves;  // length, block offset
  };
  // An XMS move needs an even length, so an odd count sends its last two bytes as a move of their
  // own. For 5 bytes at 10 that is 2 at 13, then 4 at 10, and byte 13 travels twice. For 131041 at
  // 1 the pair sits at 131040 and the rest splits into two pieces of 65520.
  const Case cases[] = {
      {10, 5, {{2, 13}, {4, 10}}},
      {0, 65521, {{2, 65519}, {65520, 0}}},
      {1, 131041, {{2, 131040}, {65520, 1}, {65520, 65521}}},
      {7, 6, {{6, 7}}},
  };
  for (bool write : {true, false}) {
    for (const Case& c : cases) {
      zem::StorageBlock b = Make('X', 140000);
      // Cleared after the allocation, so the list holds this transfer alone.
      xms_moves_.clear();
      if (write)
        zem::WriteBlock(b, source_, c.offset, c.count);
      else
        zem::ReadBlock(b, target_, c.offset, c.count);
      ASSERT_EQ(zem::Status, 0);
      // Must be an ASSERT, since the loop below indexes xms_moves_ by the expected count.
      ASSERT_EQ(xms_moves_.size(), c.moves.size()) << c.count;
      for (size_t i = 0; i < c.moves.size(); ++i) {
        const storage_test::XmsMoveRecord& mv = xms_moves_[i];
        EXPECT_EQ(mv.length, c.moves[i].first) << c.count << " move " << i;
        EXPECT_EQ(write ? mv.destination_offset : mv.source_offset, c.moves[i].second)
            << c.count << " move " << i;
        // In an XMS move, handle 0 means that the offset field is a conventional-memory address.
        EXPECT_EQ(write ? mv.source_handle : mv.destination_handle, 0);
      }
      zem::FreeBlock(b);
    }
  }
  // The odd split gives the bytes back in their places.
  zem::StorageBlock b = Make('X', 20);
  zem::WriteBlock(b, source_, 3, 5);
  std::memset(platform::HostAddress(target_), 0, 16);
  zem::ReadBlock(b, target_, 3, 5);
  EXPECT_EQ(std::memcmp(platform::HostAddress(target_), Source(), 5), 0);
}

// XMS moves two bytes at least: a single byte keeps its neighbours, in the
// block and at the destination, also at the last byte of a block that ends
// where the driver's block ends.
TEST_F(BlockTransferTest, SingleXmsBytesKeepTheirNeighbours) {
  // XMS hands out whole kilobytes, so a block of 1024 ends where the driver's does and leaves no
  // spare byte behind its last one. A block of 1 has no neighbour inside it at all.
  for (int32_t size : {1024, 1023, 1}) {
    for (int32_t offset : {0, size / 2, size - 1}) {
      zem::StorageBlock b = Make('X', size);
      std::memset(platform::HostAddress(target_), 0x5A, 1024);
      zem::WriteBlock(b, target_, 0, size);
      uint8_t one = 0xA5;
      // Only the first source byte changes. The pattern byte after it is what a plain two-byte
      // move would carry into the block.
      std::memcpy(platform::HostAddress(source_), &one, 1);
      zem::WriteBlock(b, source_, offset, 1);
      ASSERT_EQ(zem::Status, 0) << size << "@" << offset;
      std::vector<uint8_t> expected(static_cast<size_t>(size), 0x5A);
      expected[static_cast<size_t>(offset)] = 0xA5;
      EXPECT_EQ(Contents(b), expected) << size << "@" << offset;
      std::memset(platform::HostAddress(target_), 0x77, 4);
      // Reads to the second byte of target_, which gives the result a guard byte on either side.
      zem::ReadBlock(b, FarPtr{1, target_.seg}, offset, 1);
      ASSERT_EQ(zem::Status, 0) << size << "@" << offset;
      const uint8_t* t = platform::HostAddress(target_);
      EXPECT_EQ(t[0], 0x77);
      EXPECT_EQ(t[1], 0xA5);
      EXPECT_EQ(t[2], 0x77) << "a 1-byte read writes one byte";
      zem::FreeBlock(b);
    }
  }
  Pattern(source_, 16, 2);  // restore the shared source
}

TEST_F(BlockTransferTest, FailuresOfTheMachineBecomeTransferCodes) {
  zem::StorageBlock x = Make('X', 1000);
  // 501 is odd and so takes two moves; the first succeeds, yet the write as a whole must report
  // failure.
  m().drivers.xms.fail_move.Arm(0xA7, 1);  // the second move of an odd write fails
  zem::WriteBlock(x, source_, 0, 501);
  EXPECT_EQ(zem::Status, 3);
  m().drivers.xms.fail_move.Arm(0xA7);
  zem::ReadBlock(x, target_, 0, 10);
  EXPECT_EQ(zem::Status, 4);
  zem::ReadBlock(x, target_, 0, 10);
  EXPECT_EQ(zem::Status, 0) << "the block stays usable";

  zem::StorageBlock d = Make('D', 1000);
  m().dos.faults.fail_next_write = true;
  zem::WriteBlock(d, source_, 0, 100);
  EXPECT_EQ(zem::Status, 3);
  m().dos.faults.fail_next_read = true;
  zem::ReadBlock(d, target_, 0, 100);
  EXPECT_EQ(zem::Status, 4);
  EXPECT_EQ(zem::IoError(), 0) << "the transfer reported its failure; none is left pending";

  zem::StorageBlock f = Make('F', 1000);
  // 900 + 300 gives 1200 bytes: the cut at Size that holds for 'C', 'D' and 'X' doesn't apply to
  // 'F'.
  zem::WriteBlock(f, source_, 900, 300);  // a file block grows past its size
  EXPECT_EQ(zem::Status, 0);
  EXPECT_EQ(std::filesystem::file_size("TEMP0000.$$$"), 1200u);
  // Deleting the file between transfers shows that each one opens it by name again.
  std::filesystem::remove("TEMP0000.$$$");
  zem::ReadBlock(f, target_, 0, 10);
  EXPECT_EQ(zem::Status, 4);
  zem::WriteBlock(f, source_, 0, 10);
  EXPECT_EQ(zem::Status, 3);
  EXPECT_FALSE(std::filesystem::exists("TEMP0000.$$$")) << "a write opens, never creates";
}

// A temporary-file transfer whose seek fails moves nothing, neither at the
// position asked for nor where the file was left.
TEST_F(BlockTransferTest, TemporaryFileTransferWhoseSeekFailsMovesNothing) {
  zem::StorageBlock f = Make('F', 1000);
  std::memset(platform::HostAddress(target_), 0xAB, 1000);
  zem::WriteBlock(f, target_, 0, 1000);
  ASSERT_EQ(zem::Status, 0);
  // Function 0x42 is the DOS call that moves the file position. The refusal stays in force for
  // both transfers below, and seeks counts how often it struck.
  auto seeks = RefuseDos([](const platform::Registers& r) { return r.ah() == 0x42; }, 0x19);
  zem::WriteBlock(f, source_, 500, 100);
  EXPECT_EQ(zem::Status, 3);
  // Reads the file directly, as ReadBlock would need the seek that is being refused.
  std::ifstream in("TEMP0000.$$$", std::ios::binary);
  EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}), std::vector<uint8_t>(1000, 0xAB));
  std::memset(platform::HostAddress(target_), 0x11, 100);
  zem::ReadBlock(f, target_, 500, 100);
  EXPECT_EQ(zem::Status, 4);
  EXPECT_EQ(std::vector<uint8_t>(platform::HostAddress(target_), platform::HostAddress(target_) + 100),
            std::vector<uint8_t>(100, 0x11));
  EXPECT_EQ(*seeks, 2);
  EXPECT_EQ(zem::IoError(), 0) << "the transfer reported its failure; none is left pending";
}

// A swap-file or temporary-file write that comes up short (a full disk) is a
// failed write: the block would hold less than was written to it.
TEST_F(BlockTransferTest, ShortFileWritesFailTheTransfer) {
  for (char kind : {'D', 'F'}) {
    SCOPED_TRACE(kind);
    zem::StorageBlock b = Make(kind, 140000);
    // Set after the allocation, so all 70000 bytes are there for the write: 65520 go to the first
    // piece and 4480 are left for the second.
    m().dos.faults.disk_free_bytes = 70000;  // the second piece of 65,520 comes up short
    zem::WriteBlock(b, source_, 0, 140000);
    EXPECT_EQ(zem::Status, 3);
    m().dos.faults.disk_free_bytes.reset();
    zem::WriteBlock(b, source_, 0, 140000);
    EXPECT_EQ(zem::Status, 0) << "the block stays usable";
    EXPECT_EQ(zem::IoError(), 0);
  }
}

}  // namespace
