// The XMS driver: detection through INT 2Fh (AX=4300h, 4310h) and the
// control function, a host procedure reached with a far call. Extended
// memory is host memory per handle, reached only through moves.
#pragma once

#include <cstdint>

#include "platform/cpu.h"
#include "platform/xms.h"

namespace pc {

class Machine;

inline constexpr uint16_t kXmsVersion = 0x0300;
inline constexpr uint16_t kXmsRevision = 0x0100;
inline constexpr uint16_t kXmsHandleLimit = 64;

// Sets up the driver and its control function when the profile has
// extended memory.
void InitXms(Machine& m);

// The INT 2Fh functions of the driver (4300h, 4310h); false when AX is not
// one of them or no driver is installed, with the registers untouched.
bool ServeXmsMultiplex(Machine& m, platform::Registers& r);

// One call of the control function.
void ServeXms(Machine& m, platform::Registers& r);

}  // namespace pc
