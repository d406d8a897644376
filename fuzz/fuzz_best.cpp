// DecodeBest on arbitrary streams and strip shapes.
#include "strip_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zem::fuzz::FuzzDecoder(zem::strip::DecodeBest, data, size);
  return 0;
}
