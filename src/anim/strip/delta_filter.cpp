#include "anim/strip/strip_decode.h"

namespace zem::strip {

void DeltaFilter(DeltaState& state, const uint8_t* source, uint8_t* destination, uint16_t count,
                 uint8_t order) {
  uint8_t sum[3] = {state.sum0, state.sum1, state.sum2};
  unsigned pending = state.pending;
  uint32_t i = 0;
  // A pixel split between calls (or begun at the end of this one) takes its
  // bytes in stored order: byte j adds into sum j (order 0) or sum 2 - j.
  const auto partial_byte = [&](unsigned j) {
    uint8_t& s = sum[order != 0 ? 2 - j : j];
    s = static_cast<uint8_t>(s + source[i]);
    destination[i] = s;
    ++i;
  };
  while (pending != 0 && i < count) {
    partial_byte(pending);
    pending = (pending + 1) % 3;
  }
  const uint32_t whole_end = i + (count - i) / 3 * 3;
  uint8_t s0 = sum[0], s1 = sum[1], s2 = sum[2];
  if (order == 0) {
    for (; i < whole_end; i += 3) {
      s0 = static_cast<uint8_t>(s0 + source[i]);
      s1 = static_cast<uint8_t>(s1 + source[i + 1]);
      s2 = static_cast<uint8_t>(s2 + source[i + 2]);
      destination[i] = s0;
      destination[i + 1] = s1;
      destination[i + 2] = s2;
    }
  } else {
    for (; i < whole_end; i += 3) {
      s0 = static_cast<uint8_t>(s0 + source[i + 2]);
      s1 = static_cast<uint8_t>(s1 + source[i + 1]);
      s2 = static_cast<uint8_t>(s2 + source[i]);
      destination[i] = s0;
      destination[i + 1] = s1;
      destination[i + 2] = s2;
    }
  }
  sum[0] = s0, sum[1] = s1, sum[2] = s2;
  while (i < count) {
    partial_byte(pending);
    ++pending;
  }
  if (pending == 0) {
    state = DeltaState{};
  } else {
    state = DeltaState{sum[0], sum[1], sum[2], static_cast<uint16_t>(pending)};
  }
}

}  // namespace zem::strip
