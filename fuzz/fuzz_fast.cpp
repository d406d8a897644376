// DecodeFast on arbitrary streams and strip shapes, through every loop this
// processor runs: each must leave the same result and the same segment.
#include <vector>

#include "strip_fuzz_common.h"

namespace {

using zem::strip::FastLoop;
using zem::strip::StripResult;

template <FastLoop kLoop>
StripResult Through(const uint8_t* source, size_t bytes, uint8_t* segment, uint16_t offset, uint16_t width,
                    uint16_t rows, uint16_t depth) {
  return zem::strip::DecodeFastWith(kLoop, source, bytes, segment, offset, width, rows, depth);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  StripResult portable_result = StripResult::kOk;
  const std::vector<uint8_t> portable =
      zem::fuzz::FuzzDecoder(Through<FastLoop::kPortable>, data, size, &portable_result);
  for (const zem::fuzz::Decoder decode : {Through<FastLoop::kWide>, zem::strip::DecodeFast}) {
    if (!zem::strip::FastLoopAvailable(FastLoop::kWide)) break;
    StripResult result = StripResult::kOk;
    FUZZ_CHECK(zem::fuzz::FuzzDecoder(decode, data, size, &result) == portable);
    FUZZ_CHECK(result == portable_result);
  }
  return 0;
}
