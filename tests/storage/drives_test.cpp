#include "storage/drives.h"

#include <gtest/gtest.h>

#include <string>

#include "storage/storage_block.h"
#include "storage_fixture.h"

namespace {

using storage_test::StorageTest;

// "A2C3D0": letter and kind of each entry.
std::string Scan() {
  zem::DriveTable table;
  uint16_t n = zem::ScanDrives(table);
  std::string text;
  for (uint16_t i = 0; i < n; ++i) {
    text += table[i].letter;
    text += static_cast<char>('0' + table[i].kind);
  }
  return text;
}

class DrivesTest : public StorageTest {};

TEST_F(DrivesTest, ScanListsExistingDrivesWithTheirKind) {
  struct Case {
    std::vector<pc::DriveSpec> drives;
    const char* listed;
    char temp_drive;
  };
  using K = pc::DriveKind;
  const Case cases[] = {
      // One floppy answering as A: (B: is the same drive), a fixed disk and a CD-ROM.
      {{{'A', K::kRemovable}, {'C', K::kFixed}, {'D', K::kCdRom}}, "A2C3D0", 'C'},
      {{{'A', K::kRemovable}, {'B', K::kRemovable}, {'C', K::kFixed}, {'E', K::kFixed}}, "A2B2C3E3", 'C'},
      {{{'C', K::kRemote}, {'F', K::kFixed}, {'Z', K::kRemote}}, "C1F3Z1", 'F'},
      {{{'A', K::kRemovable}, {'R', K::kCdRom}}, "A2R0", 0},
  };
  for (const Case& c : cases) {
    pc::Profile p;
    p.drives = c.drives;
    Boot(p);
    EXPECT_EQ(Scan(), c.listed);
    zem::StorageInit();
    EXPECT_EQ(zem::TempDrive(), c.temp_drive) << c.listed;
  }
}

TEST_F(DrivesTest, RemovableQueryAndItsFailure) {
  pc::Profile p;
  p.drives = {{'A', pc::DriveKind::kRemovable}, {'C', pc::DriveKind::kFixed}, {'D', pc::DriveKind::kCdRom}};
  Boot(p);
  struct Case {
    uint8_t drive;
    bool removable;
    int16_t status;
  };
  const Case cases[] = {
      {1, true, 0},   // A:
      {3, false, 0},  // C:
      {0, false, 0},  // the current drive, C:
      {4, false, 1},  // the CD-ROM's driver does not support the query: not removable
      {26, true, 1},  // no such drive
  };
  for (const Case& c : cases) {
    zem::Status = 99;
    EXPECT_EQ(zem::DriveIsRemovable(c.drive), c.removable) << int{c.drive};
    EXPECT_EQ(zem::Status, c.status) << int{c.drive};
  }
}

// A drive whose removable-media query fails is fixed when its driver does
// not support the query (error 1) and removable after any other error.
TEST_F(DrivesTest, AFailedMediaQueryCountsAsFixedOnlyForError1) {
  struct Case {
    uint16_t error;
    const char* listed;
    char temp_drive;
  };
  for (const Case& c : {Case{1, "A2C3", 'C'}, Case{0x0F, "A2C2", 0}, Case{0x15, "A2C2", 0}}) {
    pc::Profile p;
    p.drives = {{'A', pc::DriveKind::kRemovable}, {'C', pc::DriveKind::kFixed}};
    Boot(p);
    auto refused =
        RefuseDos([](const platform::Registers& r) { return r.ax == 0x4408 && r.bl() == 3; }, c.error);
    EXPECT_EQ(Scan(), c.listed) << "error " << c.error;
    EXPECT_GT(*refused, 0);
    zem::StorageInit();
    EXPECT_EQ(zem::TempDrive(), c.temp_drive) << "error " << c.error;
  }
}

}  // namespace
