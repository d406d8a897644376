// The VGA colour look-up table and the vertical retrace.
#pragma once

#include <cstdint>

#include "platform/memory.h"

namespace zem {

// Entries of the VGA colour look-up table (the DAC).
inline constexpr uint16_t kDacEntries = 256;

// Writes `count` (1-256) entries of red, green, blue (0-255 each) to the DAC
// from entry `first` on, each component cut to 6 bits, as one string output.
void LoadPalette(uint8_t first, uint16_t count, const uint8_t* entries);
void LoadPalette(uint8_t first, uint16_t count, platform::FarPtr entries);

// Returns when a vertical retrace has just begun; called during one, it waits
// for its end and then for the start of the next.
void WaitRetrace();

}  // namespace zem
