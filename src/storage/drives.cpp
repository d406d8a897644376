#include "storage/drives.h"

#include "runtime/status.h"
#include "platform/dos.h"
#include "platform/xms.h"

namespace zem {
namespace {

constexpr uint16_t kIoctlRemovable = 0x4408;
constexpr uint16_t kIoctlRemote = 0x4409;
constexpr uint16_t kIoctlLogicalMap = 0x440E;
constexpr uint16_t kRemoteBit = 0x1000;  // DX bit 12 of AX=4409h
constexpr uint16_t kCdRomCount = 0x1500;
constexpr uint16_t kCdRomCheck = 0x150B;
constexpr uint16_t kCdRomSignature = 0xADAD;

platform::Registers Ioctl(uint16_t function, uint8_t drive) {
  platform::Registers r;
  r.ax = function;
  r.set_bl(drive);
  platform::Int21(r);
  return r;
}

bool IsCdRom(uint8_t drive) {
  platform::Registers r;
  r.ax = kCdRomCount;
  r.bx = 0;
  platform::Int2F(r);
  if (r.bx == 0) return false;
  platform::Registers q;
  q.ax = kCdRomCheck;
  q.cx = static_cast<uint16_t>(drive - 1);
  platform::Int2F(q);
  return q.bx == kCdRomSignature && q.ax != 0;
}

}  // namespace

uint16_t ScanDrives(DriveTable& table) {
  uint16_t count = 0;
  for (uint8_t d = 1; d <= 26; ++d) {
    if (Ioctl(kIoctlRemote, d).carry()) continue;
    if (d <= 2) {
      // A floppy drive that answers to both A: and B: is listed under the
      // letter it uses now.
      platform::Registers map = Ioctl(kIoctlLogicalMap, d);
      if (map.carry()) continue;
      if (map.al() != 0 && map.al() != d) continue;
    }
    uint8_t kind;
    if (IsCdRom(d)) {
      kind = kDriveCdRom;
    } else {
      platform::Registers remote = Ioctl(kIoctlRemote, d);
      if (remote.carry()) continue;
      if (remote.dx & kRemoteBit) {
        kind = kDriveRemote;
      } else {
        // A driver that does not support the query (error 1) serves a fixed
        // disk; any other failure counts as removable.
        platform::Registers media = Ioctl(kIoctlRemovable, d);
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
  platform::Registers r = Ioctl(kIoctlRemovable, drive);
  if (r.carry()) {
    Status = kRemovableQueryRefused;
    return r.ax != platform::kDosErrorInvalidFunction;
  }
  return r.ax == 0;
}

}  // namespace zem
