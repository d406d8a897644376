// A lossless WebP (VP8L) bitstream coder for pictures of at most 256
// colours, made for speed: the colour-indexing transform (indices bundled
// several to a pixel for 16 colours or fewer), then the index picture as
// LZ77 (hash chains, with the near neighbours above and to the left tried
// first and matches there given the format's short 2-D distance codes)
// and one group of canonical prefix codes (lengths at most 15, the code
// lengths themselves coded with the repeat codes). It uses no other
// transform, no colour cache and no meta prefix codes: pictures with more
// colours are left to a general coder.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zem::tools {

// The VP8L bitstream (from its signature byte on) of `argb`, `width` x
// `height` pixels row after row, alpha in the top byte; none when the
// picture has more than 256 colours, a side is 0 or above 16384, or `argb`
// is short. The header's alpha bit is set when a colour is not opaque.
std::optional<std::vector<uint8_t>> CodeIndexedLossless(std::span<const uint32_t> argb, uint32_t width,
                                                        uint32_t height);

}  // namespace zem::tools
