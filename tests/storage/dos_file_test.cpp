/*
 * Drives the DOS file calls against the fixture's simulated machine. A call reports success or
 * failure by its result, while the reason waits in one pending error shared by all files. IoError
 * looks at that error and TakeIoError also clears it, so a test takes an expected error before it
 * goes on to check that later calls leave none.
 */
#include "storage/dos_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "platform/dos.h"
#include "storage_fixture.h"

namespace {

using platform::FarPtr;
using storage_test::StorageTest;

class DosFileTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    // Large enough for a single transfer of 65520 bytes.
    buffer_ = Conventional(70000);
  }
  FarPtr buffer_;
};

TEST_F(DosFileTest, ErrorStaysPendingUntilTaken) {
  zem::DosFile f;
  EXPECT_FALSE(zem::FileClose(f)) << "never opened";
  EXPECT_EQ(zem::IoError(), zem::kIoErrorNotOpen);
  // Successes leave the pending error, the next failure replaces it, taking clears it.
  ASSERT_TRUE(zem::FileCreate(f, "NEW.DAT"));
  EXPECT_TRUE(zem::FileWrite(f, buffer_, 10));
  EXPECT_TRUE(zem::FileClose(f));
  EXPECT_EQ(zem::IoError(), zem::kIoErrorNotOpen);
  zem::DosFile g;
  EXPECT_FALSE(zem::FileOpen(g, "MISSING.ZEM"));
  EXPECT_FALSE(g.open);
  EXPECT_EQ(zem::TakeIoError(), platform::kDosErrorFileNotFound);
  EXPECT_EQ(zem::TakeIoError(), 0);
}

TEST_F(DosFileTest, ShortReadFailsOnlyWithoutACount) {
  { std::ofstream("DATA.BIN", std::ios::binary) << "0123456789"; }
  zem::DosFile f;
  ASSERT_TRUE(zem::FileOpen(f, "data.bin")) << "names match without regard to case";
  EXPECT_EQ(zem::FileSize(f), 10);
  ASSERT_TRUE(zem::FileSeek(f, 4));
  EXPECT_EQ(zem::FileSize(f), 10) << "the size query keeps the position";
  uint16_t done = 0;
  // From position 4 only 6 of the 10 bytes remain. With a count to report them in, the short read
  // is a success and leaves no error.
  EXPECT_TRUE(zem::FileReadCount(f, buffer_, 100, done));
  EXPECT_EQ(done, 6);
  EXPECT_EQ(std::memcmp(platform::HostAddress(buffer_), "456789", 6), 0);
  EXPECT_EQ(zem::IoError(), 0);
  ASSERT_TRUE(zem::FileSeek(f, 8));
  // Two bytes remain at position 8, so a request for three comes up short, and here nothing could
  // tell the caller how many arrived.
  EXPECT_FALSE(zem::FileRead(f, buffer_, 3));
  EXPECT_NE(zem::TakeIoError(), 0);
  ASSERT_TRUE(zem::FileSeek(f, 0));
  EXPECT_TRUE(zem::FileRead(f, buffer_, 10));
  EXPECT_TRUE(zem::FileClose(f));
  EXPECT_EQ(zem::IoError(), 0);
}

TEST_F(DosFileTest, CreateNewLeavesAnExistingFileAlone) {
  { std::ofstream("KEEP.$$$", std::ios::binary) << "user data"; }
  zem::DosFile f;
  EXPECT_FALSE(zem::FileCreateNew(f, "KEEP.$$$"));
  EXPECT_EQ(zem::TakeIoError(), platform::kDosErrorFileExists);
  EXPECT_FALSE(f.open);
  // The nine bytes of "user data" are still there, so the refused call didn't truncate the file.
  EXPECT_EQ(std::filesystem::file_size("KEEP.$$$"), 9u);
  ASSERT_TRUE(zem::FileCreateNew(f, "FRESH.$$$"));
  EXPECT_TRUE(zem::FileClose(f));
  EXPECT_TRUE(zem::FileDelete("FRESH.$$$"));
  EXPECT_FALSE(std::filesystem::exists("FRESH.$$$"));
}

TEST_F(DosFileTest, WritesAndReadsLargePiecesAndFullDisk) {
  Pattern(buffer_, 65520, 9);
  zem::DosFile f;
  ASSERT_TRUE(zem::FileCreate(f, "BIG.DAT"));
  EXPECT_TRUE(zem::FileWrite(f, buffer_, 65520));
  EXPECT_EQ(zem::FileSize(f), 65520);
  m().dos.faults.disk_free_bytes = 100;  // bytes left on the disk
  uint16_t done = 0;
  EXPECT_TRUE(zem::FileWriteCount(f, buffer_, 1000, done)) << "a short write with a count is no failure";
  EXPECT_EQ(done, 100);
  // The short write used up the last 100 bytes, so this one finds a full disk and adds nothing:
  // 65520 + 100 is the final 65620.
  EXPECT_FALSE(zem::FileWrite(f, buffer_, 10)) << "without a count it is";
  EXPECT_NE(zem::TakeIoError(), 0);
  EXPECT_TRUE(zem::FileClose(f));
  EXPECT_EQ(std::filesystem::file_size("BIG.DAT"), 65620u);
}

TEST_F(DosFileTest, OverlongNameIsRefused) {
  zem::DosFile f;
  EXPECT_FALSE(zem::FileCreate(f, std::string(256, 'A')));
  // The code is one of zem's own, like kIoErrorNotOpen, and not a DOS error.
  EXPECT_EQ(zem::TakeIoError(), zem::kIoErrorBadName);
}

}  // namespace
