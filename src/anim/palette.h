// The palette the frames set: 256 entries of red, green, blue, 0 to 255 each.
#pragma once

#include <array>
#include <cstdint>

namespace zem {

inline constexpr uint16_t kPaletteEntries = 256;
using Palette = std::array<uint8_t, kPaletteEntries * 3>;

}  // namespace zem
