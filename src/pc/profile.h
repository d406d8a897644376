// The machine's configuration: what ZEMVIEW_MACHINE describes. Parsed once at
// start; tests build a Profile directly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pc {

enum class CpuClass : uint8_t { k8086, k286, k386 };

// Display adapters as INT 10h AX=1A00h reports them; kNone: 1A00h unsupported.
enum class DisplayKind : uint8_t { kVga, kVgaMono, kMcga, kEga, kMda, kNone };

enum class DriveKind : uint8_t { kRemovable, kFixed, kCdRom, kRemote };

struct DriveSpec {
  char letter = 'C';  // 'A'..'Z'
  DriveKind kind = DriveKind::kFixed;
};

struct Profile {
  CpuClass cpu = CpuClass::k386;
  DisplayKind display = DisplayKind::kVga;
  bool vbe = true;
  uint16_t vbe_window_kb = 64;      // window granularity: 64, 16 or 4
  bool vbe_rgb = false;             // 24-bit modes store red, green, blue (else blue, green, red)
  uint16_t vbe_pitch_extra = 0;     // extra bytes per scan line of every VBE mode
  std::vector<uint16_t> vbe_modes;  // VBE modes offered; empty = all the machine knows
  uint32_t ems_kb = 16384;          // 0: no EMS driver
  uint32_t xms_kb = 65536;          // 0: no XMS driver
  uint32_t lowmem_kb = 560;         // free conventional memory
  std::vector<DriveSpec> drives{{'A', DriveKind::kRemovable}, {'C', DriveKind::kFixed}};
  uint16_t rtc_busy = 0;  // RTC time reads answering "update in progress" first

  // BIOS video mode at start-up: 7 for monochrome adapters, else 3.
  uint8_t StartupVideoMode() const {
    return (display == DisplayKind::kVgaMono || display == DisplayKind::kMda) ? 7 : 3;
  }
  bool OffersVbeMode(uint16_t mode) const;
  const DriveSpec* Drive(char letter) const;
};

struct ProfileError {
  std::string message;  // names the key or value refused
};

// Parses "key=value[,key=value...]" on top of the defaults. An empty text
// gives the defaults.
std::optional<Profile> ParseProfile(std::string_view text, ProfileError* error);

}  // namespace pc
