/*
 * Answers the CD-ROM calls of INT 2Fh from a bit mask of drive letters, built anew from the
 * profile on each call.
 */
#include "pc/cdrom.h"

#include <bit>
#include <cctype>

#include "pc/profile.h"
#include "platform/xms.h"

namespace pc {

uint32_t CdRomDrives(const Profile& p) {
  uint32_t drives = 0;
  for (const DriveSpec& d : p.drives) {
    int letter = std::toupper(static_cast<unsigned char>(d.letter));
    if (d.kind == DriveKind::kCdRom && letter >= 'A' && letter <= 'Z') drives |= 1u << (letter - 'A');
  }
  return drives;
}

bool ServeCdRomMultiplex(const Profile& p, platform::Registers& r) {
  uint32_t drives = CdRomDrives(p);
  switch (r.ax) {
    case platform::kMultiplexCdRomCount:
      // With CD-ROM drives D: and F: the mask is 28h, so BX = 2 and CX = 3.
      r.bx = static_cast<uint16_t>(std::popcount(drives));
      if (drives != 0) r.cx = static_cast<uint16_t>(std::countr_zero(drives));
      return true;
    case platform::kMultiplexCdRomDrive:
      if (drives == 0) return false;
      r.bx = platform::kCdRomSignature;
      // The range test comes first because shifting a 32-bit mask by 32 or more is undefined.
      r.ax = (r.cx < 26 && ((drives >> r.cx) & 1u) != 0) ? kCdRomDriveAnswer : 0;
      return true;
    default:
      return false;
  }
}

}  // namespace pc
