// Memory and multiplex drivers: EMS (INT 67h), XMS (INT 2Fh + entry), CD-ROM.
//
// The state of each driver is a plain struct here; the services are in
// ems.cpp, xms.cpp and cdrom.cpp, tied together by InitDrivers (drivers.cpp).
// Tests reach the state through Machine::drivers, including the armed faults.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/ems.h"
#include "platform/memory.h"

namespace pc {

// A refusal armed by a test. Once `after` further calls have gone through,
// the next call fails with `code` (an EMS status or XMS error code) and the
// fault disarms itself, unless `sticky` keeps it failing every call after.
struct DriverFault {
  uint8_t code = 0;  // 0: not armed
  uint32_t after = 0;
  bool sticky = false;

  void Arm(uint8_t error, uint32_t pass_first = 0) {
    code = error;
    after = pass_first;
  }
  // The code the current call must fail with, or 0.
  uint8_t Take() {
    if (code == 0) return 0;
    if (after > 0) {
      --after;
      return 0;
    }
    uint8_t c = code;
    if (!sticky) code = 0;
    return c;
  }
};

// What one physical page of the EMS page frame shows.
struct EmsMapping {
  static constexpr uint16_t kNone = 0xFFFF;
  uint16_t handle = kNone;  // kNone: unmapped
  uint16_t logical = 0;
  friend bool operator==(EmsMapping, EmsMapping) = default;
};
using EmsPageMap = std::array<EmsMapping, platform::kEmsFramePages>;

struct EmsHandle {
  bool open = false;
  std::vector<uint32_t> pages;  // logical page -> page of expanded memory (16 KiB units)
  bool map_saved = false;       // function 47h holds a page map for this handle
  EmsPageMap saved{};
};

struct Ems {
  bool installed = false;
  uint32_t total_pages = 0;
  uint32_t free_pages = 0;
  std::vector<bool> page_used;     // per page of expanded memory
  std::vector<EmsHandle> handles;  // index = handle; handle 0 is the system's
  EmsPageMap frame{};
  DriverFault fail_allocate;  // function 43h
  DriverFault fail_release;   // function 45h
  DriverFault fail_map;       // function 44h
};

struct Xms {
  bool installed = false;
  platform::FarPtr entry;  // the control function
  uint32_t total_kb = 0;
  uint32_t free_kb = 0;
  // index = handle - 1; a closed handle has no block.
  struct Block {
    bool open = false;
    std::vector<uint8_t> bytes;
  };
  std::vector<Block> blocks;
  DriverFault fail_allocate;  // function 09h
  DriverFault fail_free;      // function 0Ah
  DriverFault fail_move;      // function 0Bh
};

struct Drivers {
  Ems ems;
  Xms xms;
};

}  // namespace pc
