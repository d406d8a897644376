// The BIOS's timer tick: its INT 8 handler and the tick count at 0040:006Ch.
//
// The handler counts one tick per IRQ 0, wraps at midnight (1,573,040 ticks:
// the count goes back to 0 and the byte at 0040:0070h is set), calls the user
// hook INT 1Ch and sends the end of interrupt. The tick therefore advances
// only while this handler is the installed INT 8 vector, or is chained to.
#pragma once

#include <cstdint>

#include "pc/address_space.h"
#include "platform/clock.h"
#include "platform/memory.h"

namespace pc {

class Machine;

inline constexpr uint32_t kTicksPerDay = platform::kBiosTicksPerDay;  // 1,573,040

struct BiosTimer {
  platform::FarPtr handler;  // the BIOS's INT 8 entry
};

// The BIOS data area through the machine's memory.
uint8_t BdaByte(const AddressSpace& memory, uint16_t offset);
uint16_t BdaWord(const AddressSpace& memory, uint16_t offset);
uint32_t BdaDword(const AddressSpace& memory, uint16_t offset);
void SetBdaByte(AddressSpace& memory, uint16_t offset, uint8_t value);
void SetBdaWord(AddressSpace& memory, uint16_t offset, uint16_t value);
void SetBdaDword(AddressSpace& memory, uint16_t offset, uint32_t value);

// Ticks since midnight at a time of day: seconds x 1193180 / 65536.
uint32_t TicksAtTimeOfDay(uint64_t microseconds_since_midnight);

// Installs the handler at vector 8 and sets the tick count for `time_of_day`.
void InstallBiosTimer(Machine& m, uint64_t microseconds_since_midnight);

}  // namespace pc
