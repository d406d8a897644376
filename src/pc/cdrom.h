// The CD-ROM extensions' INT 2Fh answers, from the profile's drives of kind
// kCdRom. The extensions count as installed when there is at least one.
#pragma once

#include <cstdint>

#include "platform/cpu.h"

namespace pc {

struct Profile;

inline constexpr uint16_t kCdRomDriveAnswer = 0x5AD8;  // AX of AX=150Bh for a CD-ROM drive

// Drive numbers (0 = A:) of the CD-ROM drives, one bit each.
uint32_t CdRomDrives(const Profile& p);

// AX=1500h: BX = number of CD-ROM drive letters (0 without any), CX = the
// first one. AX=150Bh, CX = drive: BX = ADADh and AX non-zero for a CD-ROM,
// 0 otherwise. False, registers untouched, for any other AX, and for 150Bh
// when no CD-ROM drive exists.
bool ServeCdRomMultiplex(const Profile& p, platform::Registers& r);

}  // namespace pc
