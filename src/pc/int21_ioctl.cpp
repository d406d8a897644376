// INT 21h AH=44h: the drive queries. Drives are the profile's; a machine
// with a floppy A: and no B: answers to B: with the same drive, as DOS maps
// both letters onto one physical drive. CD-ROM drives answer as remote
// drives, the way the CD-ROM extensions redirect them.
#include "pc/dos_services.h"

namespace pc {
namespace {

constexpr char kCurrentDrive = 'C';

bool SingleFloppy(const Machine& m) {
  const DriveSpec* a = m.profile.Drive('A');
  return a && a->kind == DriveKind::kRemovable && !m.profile.Drive('B');
}

// BL of a drive query: 0 the current drive, 1 A:, 2 B:, ...
char LetterOf(uint8_t drive) {
  if (drive == 0) return kCurrentDrive;
  if (drive > 26) return 0;
  return static_cast<char>('A' + drive - 1);
}

}  // namespace

const DriveSpec* DosDrive(const Machine& m, char letter) {
  if (const DriveSpec* d = m.profile.Drive(letter)) return d;
  if (letter == 'B' && SingleFloppy(m)) return m.profile.Drive('A');
  return nullptr;
}

void DosIoctl(Machine& m, platform::Registers& r) {
  uint16_t function = r.ax;
  if (function != platform::kDosIoctlRemovable && function != platform::kDosIoctlRemote &&
      function != platform::kDosIoctlLogicalMap) {
    DosFail(r, platform::kDosErrorInvalidFunction);
    return;
  }
  char letter = LetterOf(r.bl());
  const DriveSpec* drive = letter ? DosDrive(m, letter) : nullptr;
  if (!drive) {
    DosFail(r, platform::kDosErrorInvalidDrive);
    return;
  }
  bool redirected = drive->kind == DriveKind::kCdRom || drive->kind == DriveKind::kRemote;
  switch (function) {
    case platform::kDosIoctlRemovable:
      if (redirected) {
        DosFail(r, platform::kDosErrorInvalidFunction);
        return;
      }
      r.ax = drive->kind == DriveKind::kRemovable ? 0 : 1;
      break;
    case platform::kDosIoctlRemote:
      r.dx = redirected ? platform::kDosRemoteDrive : 0;
      break;
    default:  // kDosIoctlLogicalMap
      r.ax = (letter == 'A' || letter == 'B') && SingleFloppy(m) ? 1 : 0;
      break;
  }
  DosSucceed(r);
}

}  // namespace pc
