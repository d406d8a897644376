/*
 * Checks that DeltaFilter turns byte differences into running sums modulo 256, one sum for each of
 * the three bytes of a pixel. The tests call it mostly through Filter and pass one DeltaState from
 * call to call; its pending counts the bytes already done of a pixel that the end of a call has
 * split. A call that ends on a whole pixel leaves the state zero, so the next call starts its sums
 * afresh.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "anim/strip/strip_decode.h"

namespace zem::strip {
namespace {

using Bytes = std::vector<uint8_t>;

// Adding 0xFF takes one away, so the sums of the first byte run 0x10, 0x11, 0x10.
const Bytes kExample = {0x10, 0x20, 0x30, 0x01, 0x02, 0x03, 0xFF, 0xFF, 0xFF};

// A byte left unwritten keeps 0xCC and fails the comparison. The count is passed as 16 bits, so
// source may hold at most 65535 bytes.
Bytes Filter(DeltaState& state, const Bytes& source, uint8_t order) {
  Bytes out(source.size(), 0xCC);
  DeltaFilter(state, source.data(), out.data(), uint16_t(source.size()), order);
  return out;
}

TEST(DeltaFilter, WorkedExampleInBothOrders) {
  DeltaState state;
  EXPECT_EQ(Filter(state, kExample, 0), (Bytes{0x10, 0x20, 0x30, 0x11, 0x22, 0x33, 0x10, 0x21, 0x32}));
  EXPECT_EQ(state.pending, 0);
  EXPECT_EQ(Filter(state, kExample, 1), (Bytes{0x30, 0x20, 0x10, 0x33, 0x22, 0x11, 0x32, 0x21, 0x10}));
}

TEST(DeltaFilter, SplitCallCarriesTheSums) {
  DeltaState state;
  Bytes first = Filter(state, Bytes(kExample.begin(), kExample.begin() + 8), 0);
  EXPECT_EQ(first, (Bytes{0x10, 0x20, 0x30, 0x11, 0x22, 0x33, 0x10, 0x21}));
  EXPECT_EQ(state.pending, 2);
  EXPECT_EQ(state.sum0, 0x10);
  EXPECT_EQ(state.sum1, 0x21);
  // The third sum is still that of the second pixel, so the next 0xFF gives 0x33 + 0xFF = 0x32.
  EXPECT_EQ(state.sum2, 0x33);
  EXPECT_EQ(Filter(state, Bytes{0xFF}, 0), Bytes{0x32});
  EXPECT_EQ(state.pending, 0);
  EXPECT_EQ(state.sum0 | state.sum1 | state.sum2, 0);
}

TEST(DeltaFilter, OrderZeroSplitAnywhereMatchesOneCall) {
  Bytes strip(32769);
  std::iota(strip.begin(), strip.end(), uint8_t{7});
  DeltaState whole_state;
  const Bytes whole = Filter(whole_state, strip, 0);
  // Apart from 0, these splits fall inside a pixel. One between two pixels would leave pending 0
  // and restart the sums.
  for (size_t split : {size_t{0}, size_t{1}, size_t{2}, size_t{4}, size_t{32767}, size_t{32768}}) {
    DeltaState state;
    Bytes out = Filter(state, Bytes(strip.begin(), strip.begin() + split), 0);
    const Bytes rest = Filter(state, Bytes(strip.begin() + split, strip.end()), 0);
    out.insert(out.end(), rest.begin(), rest.end());
    EXPECT_EQ(out, whole) << "split " << split;
    EXPECT_EQ(state.pending, 0);
  }
}

// The split pixel's first and third bytes come out of different calls, so it stays 0x11, 0x22,
// 0x33.
TEST(DeltaFilter, OrderOneLeavesOnlyTheSplitPixelUnexchanged) {
  DeltaState state;
  Bytes out = Filter(state, Bytes(kExample.begin(), kExample.begin() + 4), 1);
  const Bytes rest = Filter(state, Bytes(kExample.begin() + 4, kExample.end()), 1);
  out.insert(out.end(), rest.begin(), rest.end());
  EXPECT_EQ(out, (Bytes{0x30, 0x20, 0x10, 0x11, 0x22, 0x33, 0x32, 0x21, 0x10}));
}

TEST(DeltaFilter, EdgeCounts) {
  // With pending 0, even an empty call clears leftover sums; with pending 2, as further down, it
  // keeps the state.
  DeltaState state{1, 2, 3, 0};
  Filter(state, {}, 0);
  EXPECT_EQ(state.sum0 | state.sum1 | state.sum2 | state.pending, 0);
  EXPECT_EQ(Filter(state, {1, 2, 3}, 0), (Bytes{1, 2, 3}));
  EXPECT_EQ(Filter(state, {1, 2, 3}, 1), (Bytes{3, 2, 1}));
  EXPECT_EQ(Filter(state, {0x10, 0, 0, 0xFF, 0, 0}, 0), (Bytes{0x10, 0, 0, 0x0F, 0, 0}));
  // A call that gets fewer bytes than the split pixel needs keeps it pending.
  Filter(state, {1}, 0);
  Filter(state, {1}, 0);
  EXPECT_EQ(state.pending, 2);
  Filter(state, {}, 0);
  EXPECT_EQ(state.pending, 2);
  EXPECT_EQ(Filter(state, {1}, 0), Bytes{1});
  EXPECT_EQ(state.pending, 0);
}

TEST(DeltaFilter, FiltersInPlace) {
  DeltaState state;
  Bytes bytes = kExample;
  DeltaFilter(state, bytes.data(), bytes.data(), uint16_t(bytes.size()), 0);
  EXPECT_EQ(bytes, (Bytes{0x10, 0x20, 0x30, 0x11, 0x22, 0x33, 0x10, 0x21, 0x32}));
}

}  // namespace
}  // namespace zem::strip
