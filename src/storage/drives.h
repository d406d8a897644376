// The drive scan (which drives exist and of what kind) and the removable-media
// query, through the DOS IOCTL calls and the CD-ROM extensions.
#pragma once

#include <array>
#include <cstdint>

namespace zem {

inline constexpr uint8_t kDriveCdRom = 0;
inline constexpr uint8_t kDriveRemote = 1;
inline constexpr uint8_t kDriveRemovable = 2;
inline constexpr uint8_t kDriveFixed = 3;  // local, fixed, not a CD-ROM

struct DriveEntry {
  char letter = 0;   // 'A' for drive 1
  uint8_t kind = 0;  // kDrive*
};

using DriveTable = std::array<DriveEntry, 26>;

// Lists every drive that exists, in letter order; returns the number of
// entries. A drive whose queries fail is left out. Does not touch `Status`.
uint16_t ScanDrives(DriveTable& table);

// Whether drive `drive` (0 current, 1 A:, ...) holds removable media. Status
// 0, or kRemovableQueryRefused when DOS refuses; then "function not
// supported" answers false and any other error true.
inline constexpr int16_t kRemovableQueryRefused = 1;
bool DriveIsRemovable(uint8_t drive);

}  // namespace zem
