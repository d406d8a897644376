// DeltaFilter split at an arbitrary point: both calls stay within their
// counts, and with order 0 a split inside a pixel gives the bytes of one
// call. (A call that ends on a pixel boundary resets the sums, so that the
// next strip starts from zero; a split there starts afresh.)
#include <algorithm>
#include <cstdint>
#include <vector>

#include "anim/strip/strip_decode.h"
#include "codec/strip_encode.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t order = data[0] & 1;
  const size_t bytes = std::min<size_t>(size - 3, 0xFFFF);
  const size_t split = (data[1] | data[2] << 8) % (bytes + 1);
  const std::vector<uint8_t> source(data + 3, data + 3 + bytes);
  std::vector<uint8_t> whole(bytes), first(split), second(bytes - split);
  zem::strip::DeltaState state;
  zem::strip::DeltaFilter(state, source.data(), whole.data(), static_cast<uint16_t>(bytes), order);
  FUZZ_CHECK(state.pending == bytes % 3);
  zem::strip::DeltaState split_state;
  zem::strip::DeltaFilter(split_state, source.data(), first.data(), static_cast<uint16_t>(split), order);
  zem::strip::DeltaFilter(split_state, source.data() + split, second.data(),
                          static_cast<uint16_t>(bytes - split), order);
  FUZZ_CHECK(split_state.pending == state.pending);
  first.insert(first.end(), second.begin(), second.end());
  if (order == 0) {
    if (split % 3 != 0 || split == 0) FUZZ_CHECK(first == whole);
    // Encoding the filtered bytes gives the source back.
    std::vector<uint8_t> coded(bytes);
    zem::codec::DeltaEncode(whole.data(), bytes, coded.data());
    FUZZ_CHECK(coded == source);
  }
  return 0;
}
