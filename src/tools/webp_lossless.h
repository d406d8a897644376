// Lossless WebP (VP8L) bitstreams of our own, made for speed, each as one
// group of canonical prefix codes (lengths at most 15, the code lengths
// themselves coded with the repeat codes) over LZ77 (hash chains, with the
// near neighbours above and to the left tried first and matches there
// given the format's short 2-D distance codes). Neither uses the colour
// cache or meta prefix codes.
//
// The indexed coder takes pictures of at most 256 colours: the
// colour-indexing transform (indices bundled several to a pixel for 16
// colours or fewer), then the index picture as LZ77. It uses no other
// transform.
//
// The true-colour coder takes any picture: subtract-green, then the
// predictor transform (tiles of 16 x 16, each tile's mode the one of a few
// whose residuals are smallest on it), then the residual pixels as LZ77.
// It uses neither the cross-colour nor the colour-indexing transform.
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

// The same for a picture of any colours by the true-colour coder; none
// only when a side is 0 or above 16384, or `argb` is short.
std::optional<std::vector<uint8_t>> CodeTrueColourLossless(std::span<const uint32_t> argb, uint32_t width,
                                                           uint32_t height);

}  // namespace zem::tools
