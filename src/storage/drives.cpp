#include "storage/drives.h"

#include "runtime/status.h"
#include "platform/dos.h"
#include "platform/xms.h"

namespace zem {
namespace {

platform::Registers Ioctl(uint16_t function, uint8_t drive) {
  platform::Registers r;
  r.ax = function;
  r.set_bl(drive);
  platform::Int21(r);
  return r;
}

bool IsCdRom(uint8_t drive) {
  platform::Registers r;
  r.ax = platform::kMultiplexCdRomCount;
  r.bx = 0;
  platform::Int2F(r);
  if (r.bx == 0) return false;
  platform::Registers q;
  q.ax = platform::kMultiplexCdRomDrive;
  q.cx = static_cast<uint16_t>(drive - 1);
  platform::Int2F(q);
  return q.bx == platform::kCdRomSignature && q.ax != 0;
}

}  // namespace

uint16_t ScanDrives(DriveTable& table) {
  uint16_t count = 0;
  for (uint8_t d = 1; d <= 26; ++d) {
    if (Ioctl(platform::kDosIoctlRemote, d).carry()) continue;
    if (d <= 2) {
      // A floppy drive that answers to both A: and B: is listed under the
      // letter it uses now.
      platform::Registers map = Ioctl(platform::kDosIoctlLogicalMap, d);
      if (map.carry()) continue;
      if (map.al() != 0 && map.al() != d) continue;
    }
    uint8_t kind;
    if (IsCdRom(d)) {
      kind = kDriveCdRom;
    } else {
      platform::Registers remote = Ioctl(platform::kDosIoctlRemote, d);
      if (remote.carry()) continue;
      if (remote.dx & platform::kDosRemoteDrive) {
        kind = kDriveRemote;
      } else {
        // A driver that does not support the query (error 1) serves a fixed
        // disk; any other failure counts as removable.
        platform::Registers media = Ioctl(platform::kDosIoctlRemovable, d);
        bool fixed = media.carry() ? media.ax == platform::kDosErrorInvalidFunction : media.al() != 0;
        kind = fixed ? kDriveFixed : kDriveRemovable;
      }
    }
    table[count++] = {static_cast<char>('A' + d - 1), kind};
  }
  return count;
}

bool DriveIsRemovable(uint8_t drive) {
  Status = 0;
  platform::Registers r = Ioctl(platform::kDosIoctlRemovable, drive);
  if (r.carry()) {
    Status = kRemovableQueryRefused;
    return r.ax != platform::kDosErrorInvalidFunction;
  }
  return r.ax == 0;
}

}  // namespace zem
