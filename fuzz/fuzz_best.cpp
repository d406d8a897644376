// DecodeBest on arbitrary streams and strip shapes, through every loop this
// processor runs: each must leave the same result and the same segment.
#include "strip_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zem::fuzz::FuzzLoops<zem::strip::DecodeBestWith>(data, size);
  return 0;
}
