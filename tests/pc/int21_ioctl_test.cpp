// INT 21h AX=4408h/4409h/440Eh: drive queries per machine profile.
#include <gtest/gtest.h>

#include "dos_fixture.h"

namespace {

using dos_test::Call;
using dos_test::DosMachine;
using dos_test::Regs;

constexpr uint16_t kNoAnswer = 0xFFFF;  // the call fails

struct Query {
  uint16_t ax;
  uint8_t drive;       // BL
  uint16_t answer;     // AX for 4408h, DX for 4409h, AL for 440Eh; kNoAnswer: carry
  uint16_t error = 0;  // AX when it fails
};

void Check(const pc::Profile& profile, std::initializer_list<Query> queries) {
  DosMachine d(profile);
  for (const Query& q : queries) {
    platform::Registers r = Call(Regs(q.ax, q.drive, 0, 0xBEEF));
    std::string what = "AX=" + std::to_string(q.ax) + " BL=" + std::to_string(q.drive);
    if (q.answer == kNoAnswer) {
      EXPECT_TRUE(r.carry()) << what;
      EXPECT_EQ(r.ax, q.error) << what;
      continue;
    }
    ASSERT_FALSE(r.carry()) << what << " error " << r.ax;
    uint16_t got = q.ax == 0x4408 ? r.ax : q.ax == 0x4409 ? r.dx : r.al();
    EXPECT_EQ(got, q.answer) << what;
  }
}

TEST(DosIoctl, OneFloppyAFixedDiskAndACdRom) {
  pc::Profile p;
  p.drives = {{'A', pc::DriveKind::kRemovable}, {'C', pc::DriveKind::kFixed}, {'D', pc::DriveKind::kCdRom}};
  constexpr uint16_t kBad = platform::kDosErrorInvalidDrive;
  constexpr uint16_t kUnsupported = platform::kDosErrorInvalidFunction;
  Check(p, {
               {0x4408, 0, 1},                        // current drive: C:
               {0x4408, 1, 0},                        // A: removable
               {0x4408, 2, 0},                        // B: the same floppy drive
               {0x4408, 3, 1},                        // C: fixed
               {0x4408, 4, kNoAnswer, kUnsupported},  // CD-ROM: not the drive's function
               {0x4408, 5, kNoAnswer, kBad},
               {0x4408, 27, kNoAnswer, kBad},
               {0x4409, 1, 0},
               {0x4409, 2, 0},
               {0x4409, 3, 0},
               {0x4409, 4, 0x1000},  // redirected, as the CD-ROM extensions make it
               {0x4409, 26, kNoAnswer, kBad},
               {0x440E, 1, 1},  // A: answers as A:
               {0x440E, 2, 1},  // ... and for B:, so a drive scan lists only A:
               {0x440E, 3, 0},
               {0x440E, 4, 0},
               {0x440E, 5, kNoAnswer, kBad},
               {0x4401, 3, kNoAnswer, kUnsupported},
           });
}

TEST(DosIoctl, TwoFloppiesAndARemoteDrive) {
  pc::Profile p;
  p.drives = {{'A', pc::DriveKind::kRemovable},
              {'B', pc::DriveKind::kRemovable},
              {'C', pc::DriveKind::kFixed},
              {'F', pc::DriveKind::kRemote}};
  Check(p, {
               {0x440E, 1, 0},
               {0x440E, 2, 0},
               {0x4409, 6, 0x1000},
               {0x4408, 6, kNoAnswer, platform::kDosErrorInvalidFunction},
               {0x4409, 5, kNoAnswer, platform::kDosErrorInvalidDrive},
           });
}

TEST(DosIoctl, NoFloppyAtAll) {
  pc::Profile p;
  p.drives = {{'C', pc::DriveKind::kFixed}};
  Check(p, {
               {0x4409, 1, kNoAnswer, platform::kDosErrorInvalidDrive},
               {0x4409, 2, kNoAnswer, platform::kDosErrorInvalidDrive},
               {0x440E, 2, kNoAnswer, platform::kDosErrorInvalidDrive},
               {0x4408, 3, 1},
           });
}

}  // namespace
