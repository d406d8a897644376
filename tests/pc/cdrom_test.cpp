/*
 * Checks the CD-ROM extensions' answers to INT 2Fh on machines built with different drive lists.
 * Each test builds a profile, makes the machine current, and compares the registers that come back
 * with those sent in. Calls that nobody answers must return their registers unchanged.
 */
#include <gtest/gtest.h>

#include <vector>

#include "pc/cdrom.h"
#include "pc/machine.h"
#include "platform/xms.h"

namespace {

using platform::Registers;

pc::Profile WithDrives(std::vector<pc::DriveSpec> drives) {
  pc::Profile p;
  p.drives = std::move(drives);
  return p;
}

Registers Multiplex(uint16_t ax, uint16_t bx, uint16_t cx) {
  Registers r;
  r.ax = ax;
  r.bx = bx;
  r.cx = cx;
  platform::Int2F(r);
  return r;
}

// Calls number drives from A: as 0, so D: is 3 and F: is 5.
constexpr pc::DriveSpec kFloppyA{'A', pc::DriveKind::kRemovable};
constexpr pc::DriveSpec kFixedC{'C', pc::DriveKind::kFixed};
constexpr pc::DriveSpec kCdRomD{'D', pc::DriveKind::kCdRom};
constexpr pc::DriveSpec kRemoteE{'E', pc::DriveKind::kRemote};
constexpr pc::DriveSpec kCdRomF{'F', pc::DriveKind::kCdRom};

// The installation check as the drive scan makes it.
TEST(CdRomExtensions, InstallationCheckCountsTheCdRomLetters) {
  struct Case {
    const char* what;
    std::vector<pc::DriveSpec> drives;
    uint16_t count, first;
  };
  // The first letter is the lowest, not the first listed: F: before D: still gives 3. With no
  // CD-ROM drive, CX keeps the 0x7777 passed in.
  const Case cases[] = {
      {"C: fixed, D: CD-ROM", {kFloppyA, kFixedC, kCdRomD}, 1, 3},
      {"two, listed out of order", {kCdRomF, kFixedC, kRemoteE, kCdRomD}, 2, 3},
      {"none", {kFloppyA, kFixedC, kRemoteE}, 0, 0x7777},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pc::Machine m(WithDrives(c.drives));
    pc::MachineScope scope(m);
    Registers r = Multiplex(0x1500, 0, 0x7777);
    EXPECT_EQ(r.bx, c.count);
    EXPECT_EQ(r.cx, c.first);
  }
}

TEST(CdRomExtensions, DriveCheckAnswersPerDrive) {
  pc::Machine m(WithDrives({kFloppyA, kFixedC, kCdRomD, kRemoteE, kCdRomF}));
  pc::MachineScope scope(m);
  const bool cdrom[] = {false, false, false, true, false, true, false, false};
  for (uint16_t drive = 0; drive < 8; ++drive) {
    Registers r = Multiplex(0x150B, 0, drive);
    EXPECT_EQ(r.bx, platform::kCdRomSignature) << "drive " << drive;
    EXPECT_EQ(r.ax != 0, cdrom[drive]) << "drive " << drive;
  }
  // 26 is the first number past Z:. The signature still comes back, so only AX says no.
  const uint16_t outside[] = {26, 0x00FF, 0xFFFF};
  for (uint16_t drive : outside) {
    Registers r = Multiplex(0x150B, 0, drive);
    EXPECT_EQ(r.bx, platform::kCdRomSignature);
    EXPECT_EQ(r.ax, 0) << "drive " << drive;
  }
}

// Without a CD-ROM drive the extensions are absent: the drive check falls
// through unanswered, so ScanDrives' test sees no signature.
TEST(CdRomExtensions, AbsentWithoutCdRomDrives) {
  pc::Machine m(WithDrives({kFloppyA, kFixedC}));
  pc::MachineScope scope(m);
  Registers r = Multiplex(0x150B, 0x1234, 2);
  // AX stays nonzero here, which alone would look like a yes; a caller must check BX for the
  // signature first.
  EXPECT_EQ(r.ax, 0x150B);
  EXPECT_EQ(r.bx, 0x1234);
  EXPECT_EQ(r.cx, 2);
}

// A CD-ROM drive is present, so the function number alone decides that these calls pass through,
// including two that share AH=15h.
TEST(CdRomExtensions, OtherFunctionsChangeNothing) {
  pc::Machine m(WithDrives({kFixedC, kCdRomD}));
  pc::MachineScope scope(m);
  const uint16_t functions[] = {0x1501, 0x150C, 0x1600, 0x1100};
  for (uint16_t ax : functions) {
    Registers r = Multiplex(ax, 0x1234, 0x5678);
    EXPECT_EQ(r.ax, ax);
    EXPECT_EQ(r.bx, 0x1234);
    EXPECT_EQ(r.cx, 0x5678);
  }
}

}  // namespace
