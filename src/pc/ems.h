// The LIM expanded memory driver on INT 67h, over the machine's expanded
// memory (AddressSpace::ems). Logical pages are pages of that memory; the
// frame at E000h shows the pages mapped into it (AddressSpace::MapEmsPage).
#pragma once

#include <cstdint>

#include "platform/cpu.h"

namespace pc {

class Machine;

// The device header sits in a segment of its own inside the ROM area; the
// INT 67h vector is expressed in that segment, so the name is found at
// offset 0Ah of the vector's segment.
inline constexpr uint16_t kEmsHeaderSegment = 0xF010;
inline constexpr uint16_t kEmsNameOffset = 0x000A;
inline constexpr char kEmsDeviceName[] = "EMMXXXX0";

inline constexpr uint16_t kEmsHandleLimit = 255;   // handle 0 (the system's) included
inline constexpr uint32_t kEmsPageLimit = 0xFFFF;  // page counts are 16-bit

// LIM status codes (AH).
namespace ems_status {
inline constexpr uint8_t kOk = 0x00;
inline constexpr uint8_t kInvalidHandle = 0x83;
inline constexpr uint8_t kUndefinedFunction = 0x84;
inline constexpr uint8_t kNoHandles = 0x85;
inline constexpr uint8_t kMapSaved = 0x86;
inline constexpr uint8_t kMoreThanTotal = 0x87;
inline constexpr uint8_t kMoreThanFree = 0x88;
inline constexpr uint8_t kZeroPages = 0x89;
inline constexpr uint8_t kLogicalPageRange = 0x8A;
inline constexpr uint8_t kPhysicalPageRange = 0x8B;
inline constexpr uint8_t kSaveAreaInUse = 0x8D;
inline constexpr uint8_t kNothingSaved = 0x8E;
}  // namespace ems_status

// Installs the driver (header and INT 67h) when the profile has expanded
// memory; otherwise leaves the vector and the ROM untouched.
void InitEms(Machine& m);

// One INT 67h call.
void ServeEms(Machine& m, platform::Registers& r);

}  // namespace pc
