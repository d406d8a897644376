// The LIM expanded memory driver on INT 67h, over the machine's expanded
// memory (AddressSpace::ems). Logical pages are pages of that memory; the
// frame at E000h shows the pages mapped into it (AddressSpace::MapEmsPage).
#pragma once

#include <cstdint>

#include "platform/cpu.h"
#include "platform/ems.h"

namespace pc {

class Machine;

// The device header sits in a segment of its own inside the ROM area; the
// INT 67h vector is expressed in that segment, so the name
// (platform::kEmsDeviceName) is found at offset 0Ah of the vector's segment.
inline constexpr uint16_t kEmsHeaderSegment = 0xF010;

inline constexpr uint16_t kEmsHandleLimit = 255;   // handle 0 (the system's) included
inline constexpr uint32_t kEmsPageLimit = 0xFFFF;  // page counts are 16-bit

// Installs the driver (header and INT 67h) when the profile has expanded
// memory; otherwise leaves the vector and the ROM untouched.
void InitEms(Machine& m);

// One INT 67h call.
void ServeEms(Machine& m, platform::Registers& r);

}  // namespace pc
