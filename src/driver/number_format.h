// Number formatting for the player's output.
#pragma once

#include <cstdint>

#include "driver/pstring.h"

namespace zem {

// Decimal text of an unsigned 32-bit value. Mode below 100: right-aligned
// with spaces in a field of `mode` characters; 100-199: digits grouped by
// threes with ",", right-aligned in a field of mode - 100; 200 and above:
// filled with "0" on the left to mode - 200 digits.
PString NumToText(uint32_t value, uint16_t mode);

}  // namespace zem
