// Number formatting for the player's output.
#pragma once

#include <cstdint>

#include "runtime/pstring.h"
#include "runtime/real48.h"

namespace zem {

// Decimal text of an unsigned 32-bit value. Mode below 100: right-aligned
// with spaces in a field of `mode` characters; 100-199: digits grouped by
// threes with ",", right-aligned in a field of mode - 100; 200 and above:
// filled with "0" on the left to mode - 200 digits.
PString NumToText(uint32_t value, uint16_t mode);

// Fixed-point text of `value` with exactly `decimals` digits after the point
// (none, and no point, when 0 or less), the last one taken to the nearest,
// halves away from zero; "-" before negative values; right-aligned with
// spaces in a field of `width` characters when that is wider. Cut at 255.
PString RealToText(Real48 value, int16_t width, int16_t decimals);

}  // namespace zem
