// The palette the frames set: 256 entries of red, green, blue, 0 to 255 each.
#pragma once

#include <array>
#include <cstdint>

#include "format/zem_format.h"

namespace zem {

using format::kPaletteEntries;
using Palette = std::array<uint8_t, kPaletteEntries * format::kColourBytes>;

}  // namespace zem
