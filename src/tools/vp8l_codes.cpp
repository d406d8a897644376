#include "tools/vp8l_codes.h"

#include <algorithm>

namespace zem::tools::vp8l {
namespace {

constexpr unsigned kCodeLengthSymbols = 19;
constexpr unsigned kMaxCodeLengthCodeLength = 7;
// The order in which the code-length code's own lengths are stored.
constexpr std::array<uint8_t, kCodeLengthSymbols> kCodeLengthOrder = {17, 18, 0, 1,  2,  3,  4,  5,  16, 6,
                                                                      7,  8,  9, 10, 11, 12, 13, 14, 15};
constexpr unsigned kRepeatLength = 16, kShortZeros = 17, kLongZeros = 18;
constexpr unsigned kFirstRepeated = 8;  // what a repeat code repeats before any length

// Lengths of a prefix code for the counts, none above `limit`: Huffman's,
// with the smallest counts raised until the deepest fits.
void BuildLengths(const uint32_t* counts, unsigned size, unsigned limit, uint8_t* lengths) {
  std::fill(lengths, lengths + size, uint8_t{0});
  struct Node {
    uint32_t weight;
    uint16_t symbol;
  };
  std::array<Node, kGreenSymbols> leaves;
  unsigned used = 0;
  for (unsigned s = 0; s < size; ++s)
    if (counts[s] != 0) leaves[used++] = {counts[s], static_cast<uint16_t>(s)};
  if (used == 0) return;
  if (used == 1) {
    lengths[leaves[0].symbol] = 1;
    return;
  }
  std::array<uint32_t, 2 * kGreenSymbols> weight;
  std::array<uint16_t, 2 * kGreenSymbols> parent;
  std::array<uint8_t, 2 * kGreenSymbols> depth;
  for (uint32_t floor = 1;; floor *= 2) {
    for (unsigned i = 0; i < used; ++i) leaves[i].weight = std::max(leaves[i].weight, floor);
    std::sort(leaves.begin(), leaves.begin() + used, [](const Node& a, const Node& b) {
      return a.weight != b.weight ? a.weight < b.weight : a.symbol < b.symbol;
    });
    for (unsigned i = 0; i < used; ++i) weight[i] = leaves[i].weight;
    // Two queues: the leaves in order, and the joined nodes as they come.
    unsigned leaf = 0, joined = used;
    const auto smallest = [&](unsigned made) {
      if (leaf < used && (joined == made || weight[leaf] <= weight[joined])) return leaf++;
      return joined++;
    };
    const unsigned root = 2 * used - 2;
    for (unsigned made = used; made <= root; ++made) {
      const unsigned a = smallest(made), b = smallest(made);
      weight[made] = weight[a] + weight[b];
      parent[a] = parent[b] = static_cast<uint16_t>(made);
    }
    depth[root] = 0;
    unsigned deepest = 0;
    for (unsigned node = root; node-- > 0;) {
      depth[node] = static_cast<uint8_t>(depth[parent[node]] + 1);
      deepest = std::max<unsigned>(deepest, depth[node]);
    }
    if (deepest <= limit) {
      for (unsigned i = 0; i < used; ++i) lengths[leaves[i].symbol] = depth[i];
      return;
    }
  }
}

}  // namespace

void BuildCode(const uint32_t* counts, unsigned size, unsigned limit, PrefixCode& code) {
  code.size = size;
  BuildLengths(counts, size, limit, code.lengths.data());
  std::array<uint16_t, kMaxCodeLength + 2> count{}, next{};
  unsigned used = 0;
  for (unsigned s = 0; s < size; ++s) count[code.lengths[s]]++, used += code.lengths[s] != 0;
  count[0] = 0;
  for (unsigned len = 1, c = 0; len <= kMaxCodeLength; ++len)
    next[len] = static_cast<uint16_t>(c = (c + count[len - 1]) << 1);
  for (unsigned s = 0; s < size; ++s) {
    const unsigned len = code.lengths[s];
    code.bits[s] = static_cast<uint8_t>(used > 1 ? len : 0);
    if (len == 0) continue;
    unsigned c = next[len]++, reversed = 0;
    for (unsigned b = 0; b < len; ++b, c >>= 1) reversed = reversed << 1 | (c & 1);
    code.codes[s] = static_cast<uint16_t>(reversed);
  }
}

void PutCode(BitWriter& out, const PrefixCode& code) {
  unsigned symbols[3], used = 0;
  for (unsigned s = 0; s < code.size && used < 3; ++s)
    if (code.lengths[s] != 0) symbols[used++] = s;
  if (used <= 2 && (used == 0 || symbols[used - 1] < kLiterals)) {
    out.Put(1, 1);
    out.Put(used == 2, 1);
    const unsigned first = used ? symbols[0] : 0;
    out.Put(first > 1, 1);
    out.Put(first, first > 1 ? 8 : 1);
    if (used == 2) out.Put(symbols[1], 8);
    return;
  }
  out.Put(0, 1);
  struct Run {
    uint8_t symbol, extra;
  };
  std::array<Run, kGreenSymbols> runs;
  unsigned n = 0;
  const auto add = [&](unsigned symbol, unsigned extra) {
    runs[n++] = {static_cast<uint8_t>(symbol), static_cast<uint8_t>(extra)};
  };
  unsigned repeated = kFirstRepeated;
  for (unsigned s = 0; s < code.size;) {
    const unsigned len = code.lengths[s];
    unsigned run = 1;
    while (s + run < code.size && code.lengths[s + run] == len) ++run;
    s += run;
    if (len == 0) {
      for (; run >= 11; run -= std::min(run, 138u)) add(kLongZeros, std::min(run, 138u) - 11);
      if (run >= 3) add(kShortZeros, run - 3), run = 0;
    } else {
      if (len != repeated) add(len, 0), --run, repeated = len;
      for (; run >= 3; run -= std::min(run, 6u)) add(kRepeatLength, std::min(run, 6u) - 3);
    }
    for (; run > 0; --run) add(len, 0);
  }
  static constexpr uint8_t kExtraBits[3] = {2, 3, 7};
  const auto extra_bits = [](unsigned symbol) {
    return symbol >= kRepeatLength ? kExtraBits[symbol - kRepeatLength] : 0u;
  };
  // The runs may stop before the zeros at the end, at the cost of their count.
  unsigned kept = n;
  while (kept > 2 && (runs[kept - 1].symbol == 0 || runs[kept - 1].symbol >= kShortZeros)) --kept;
  unsigned count_bits = 2;
  while (count_bits < 16 && kept - 2 >= 1u << count_bits) count_bits += 2;
  struct Coded {
    PrefixCode code;
    unsigned stored = 0;
    size_t bits = 0;
  };
  const auto code_runs = [&](unsigned upto, Coded& c) {
    std::array<uint32_t, kCodeLengthSymbols> counts{};
    for (unsigned i = 0; i < upto; ++i) counts[runs[i].symbol]++;
    BuildCode(counts.data(), kCodeLengthSymbols, kMaxCodeLengthCodeLength, c.code);
    c.stored = kCodeLengthSymbols;
    while (c.stored > 4 && c.code.lengths[kCodeLengthOrder[c.stored - 1]] == 0) --c.stored;
    c.bits = 4 + 3 * c.stored + 1 + (upto < n ? 3 + count_bits : 0);
    for (unsigned i = 0; i < upto; ++i) c.bits += c.code.bits[runs[i].symbol] + extra_bits(runs[i].symbol);
  };
  Coded whole, trimmed;
  code_runs(n, whole);
  if (kept < n) code_runs(kept, trimmed);
  const bool trim = kept < n && trimmed.bits < whole.bits;
  const Coded& c = trim ? trimmed : whole;
  const unsigned upto = trim ? kept : n;
  out.Put(c.stored - 4, 4);
  for (unsigned i = 0; i < c.stored; ++i) out.Put(c.code.lengths[kCodeLengthOrder[i]], 3);
  out.Put(trim, 1);
  if (trim) {
    out.Put((count_bits - 2) / 2, 3);
    out.Put(upto - 2, count_bits);
  }
  for (unsigned i = 0; i < upto; ++i) {
    c.code.Put(out, runs[i].symbol);
    out.Put(runs[i].extra, extra_bits(runs[i].symbol));
  }
}

void PutHeader(BitWriter& out, uint32_t width, uint32_t height, bool alpha) {
  out.Put(kSignature, 8);
  out.Put(width - 1, 14);
  out.Put(height - 1, 14);
  out.Put(alpha, 1);
  out.Put(0, 3);  // version
}

void PutLiterals(BitWriter& out, const uint32_t* argb, size_t n) {
  std::array<std::array<uint32_t, kLiterals>, 4> counts{};  // green, red, blue, alpha
  static constexpr unsigned kShift[4] = {8, 16, 0, 24};
  for (size_t i = 0; i < n; ++i)
    for (unsigned c = 0; c < 4; ++c) counts[c][(argb[i] >> kShift[c]) & 0xff]++;
  out.Put(0, 1);  // no colour cache
  std::array<PrefixCode, 4> codes;
  for (unsigned c = 0; c < 4; ++c) {
    BuildCode(counts[c].data(), c == 0 ? kGreenSymbols : kLiterals, kMaxCodeLength, codes[c]);
    PutCode(out, codes[c]);
  }
  PrefixCode distances;
  const std::array<uint32_t, kDistancePrefixes> none{};
  BuildCode(none.data(), kDistancePrefixes, kMaxCodeLength, distances);
  PutCode(out, distances);
  for (size_t i = 0; i < n; ++i)
    for (unsigned c = 0; c < 4; ++c) codes[c].Put(out, (argb[i] >> kShift[c]) & 0xff);
}

}  // namespace zem::tools::vp8l
