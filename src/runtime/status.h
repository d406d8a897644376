// The one status word shared by all player modules: 0 success, a positive
// code for a failure, -1 for a fallback that still works.
#pragma once

#include <cstdint>

namespace zem {

inline int16_t Status = 0;

}  // namespace zem
