// What export writes compared with a frame's own colours: the player's
// screen, so 8-bit colours pass through the DAC's 6 bits.
#pragma once

#include <cstdint>
#include <vector>

namespace tools_test {

// Each component cut to 6 bits and widened again by repeating its top bits,
// as the frame dump renders the DAC.
inline std::vector<uint8_t> DacColours(std::vector<uint8_t> rgb) {
  for (uint8_t& c : rgb) {
    const auto v = static_cast<uint8_t>(c >> 2);
    c = static_cast<uint8_t>((v << 2) | (v >> 4));
  }
  return rgb;
}

}  // namespace tools_test
