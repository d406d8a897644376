// GIF's image data: the indexes LZW-coded with codes that widen from
// min_code_size + 1 to 12 bits, a clear code first and whenever the code
// table is full, cut into sub-blocks of at most 255 bytes and ended by an
// empty one; the same bytes as giflib's encoder writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zem::tools {

// Appends the code size byte, the sub-blocks and the terminator to `out`.
// min_code_size: 2..8, every index below 1 << min_code_size. Gives up,
// returning false with `out` cut short, once `out` reaches `give_up` bytes.
bool AppendGifImageData(const uint8_t* indexes, size_t count, int min_code_size, std::vector<uint8_t>& out,
                        size_t give_up = SIZE_MAX);

}  // namespace zem::tools
