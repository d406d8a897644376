#include "tools/webp_lossless.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

namespace zem::tools {
namespace {

constexpr uint32_t kSignature = 0x2f;
constexpr uint32_t kMaxSide = 1u << 14;
constexpr uint32_t kColourIndexing = 3;  // transform type
constexpr unsigned kMaxColours = 256;
constexpr unsigned kUnbundledFrom = 17;  // colours

// Alphabets: green holds the literals, then the length prefixes.
constexpr unsigned kLiterals = 256;
constexpr unsigned kLengthPrefixes = 24;
constexpr unsigned kGreenSymbols = kLiterals + kLengthPrefixes;
constexpr unsigned kDistancePrefixes = 40;
constexpr unsigned kCodeLengthSymbols = 19;
constexpr unsigned kMaxCodeLength = 15;
constexpr unsigned kMaxCodeLengthCodeLength = 7;
// The order in which the code-length code's own lengths are stored.
constexpr std::array<uint8_t, kCodeLengthSymbols> kCodeLengthOrder = {17, 18, 0, 1,  2,  3,  4,  5,  16, 6,
                                                                      7,  8,  9, 10, 11, 12, 13, 14, 15};
constexpr unsigned kRepeatLength = 16, kShortZeros = 17, kLongZeros = 18;
constexpr unsigned kFirstRepeated = 8;  // what a repeat code repeats before any length

constexpr uint32_t kMaxMatch = 4096;
// Distance codes 1 to 120 stand for the near neighbours below; a longer
// distance d is coded as d + 120, up to the largest the prefixes hold.
constexpr uint32_t kPlaneCodes = 120;
constexpr uint32_t kMaxDistance = (1u << 20) - kPlaneCodes;
// (x, y): the pixel x to the left of and y rows above the one coded.
constexpr int8_t kPlane[kPlaneCodes][2] = {
    {0, 1},  {1, 0},  {1, 1},  {-1, 1}, {0, 2},  {2, 0},  {1, 2},  {-1, 2}, {2, 1},  {-2, 1}, {2, 2}, {-2, 2},
    {0, 3},  {3, 0},  {1, 3},  {-1, 3}, {3, 1},  {-3, 1}, {2, 3},  {-2, 3}, {3, 2},  {-3, 2}, {0, 4}, {4, 0},
    {1, 4},  {-1, 4}, {4, 1},  {-4, 1}, {3, 3},  {-3, 3}, {2, 4},  {-2, 4}, {4, 2},  {-4, 2}, {0, 5}, {3, 4},
    {-3, 4}, {4, 3},  {-4, 3}, {5, 0},  {1, 5},  {-1, 5}, {5, 1},  {-5, 1}, {2, 5},  {-2, 5}, {5, 2}, {-5, 2},
    {4, 4},  {-4, 4}, {3, 5},  {-3, 5}, {5, 3},  {-5, 3}, {0, 6},  {6, 0},  {1, 6},  {-1, 6}, {6, 1}, {-6, 1},
    {2, 6},  {-2, 6}, {6, 2},  {-6, 2}, {4, 5},  {-4, 5}, {5, 4},  {-5, 4}, {3, 6},  {-3, 6}, {6, 3}, {-6, 3},
    {0, 7},  {7, 0},  {1, 7},  {-1, 7}, {5, 5},  {-5, 5}, {7, 1},  {-7, 1}, {4, 6},  {-4, 6}, {6, 4}, {-6, 4},
    {2, 7},  {-2, 7}, {7, 2},  {-7, 2}, {3, 7},  {-3, 7}, {7, 3},  {-7, 3}, {5, 6},  {-5, 6}, {6, 5}, {-6, 5},
    {8, 0},  {4, 7},  {-4, 7}, {7, 4},  {-7, 4}, {8, 1},  {8, 2},  {6, 6},  {-6, 6}, {8, 3},  {5, 7}, {-5, 7},
    {7, 5},  {-7, 5}, {8, 4},  {6, 7},  {-6, 7}, {7, 6},  {-7, 6}, {8, 5},  {7, 7},  {-7, 7}, {8, 6}, {8, 7}};
constexpr uint32_t kPlaneRows = 8, kPlaneReach = 8;

// LZ77 search: hash of four indices, chain steps tried at a position.
constexpr unsigned kHashBits = 15;
constexpr unsigned kHashed = 4;
constexpr unsigned kChainSteps = 8;

// Bits written least significant first.
class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
  // `bits` holds no bit at or above `n` (at most 32).
  void Put(uint32_t bits, unsigned n) {
    pending_ |= uint64_t{bits} << used_;
    used_ += n;
    if (used_ >= 32) {
      const size_t at = out_.size();
      out_.resize(at + 4);
      for (unsigned i = 0; i < 4; ++i) out_[at + i] = static_cast<uint8_t>(pending_ >> (8 * i));
      pending_ >>= 32;
      used_ -= 32;
    }
  }
  void Flush() {
    for (; used_ > 0; used_ = used_ > 8 ? used_ - 8 : 0, pending_ >>= 8)
      out_.push_back(static_cast<uint8_t>(pending_));
  }

 private:
  std::vector<uint8_t>& out_;
  uint64_t pending_ = 0;
  unsigned used_ = 0;
};

// A value of 1 or more as a prefix symbol and extra bits, as lengths and
// distance codes are stored.
struct Prefixed {
  uint32_t symbol, extra_bits, extra;
};
Prefixed Prefix(uint32_t value) {
  const uint32_t v = value - 1;
  if (v < 4) return {v, 0, 0};
  const uint32_t top = 31 - static_cast<uint32_t>(std::countl_zero(v));
  const uint32_t extra_bits = top - 1;
  return {2 * top + ((v >> extra_bits) & 1), extra_bits, v & ((1u << extra_bits) - 1)};
}

// A canonical prefix code: the lengths as stored, and each symbol's code
// bit-reversed for the writer; a code of one symbol writes no bits.
struct PrefixCode {
  std::array<uint8_t, kGreenSymbols> lengths{};
  std::array<uint8_t, kGreenSymbols> bits{};
  std::array<uint16_t, kGreenSymbols> codes{};
  unsigned size = 0;
  void Put(BitWriter& out, unsigned symbol) const { out.Put(codes[symbol], bits[symbol]); }
};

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

// The code's lengths into the stream: a simple code for one or two small
// symbols, else the lengths run-length coded and coded again.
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

// One literal index, or a copy of `length` from `distance` (a distance code) back.
struct Token {
  uint32_t length;    // 0: a literal
  uint32_t distance;  // the literal itself for a literal
};

struct Scratch {
  std::vector<uint8_t> index, packed;
  std::vector<int32_t> head, chain;
  std::vector<uint8_t> near;  // distance -> its plane code, 0: none
  std::vector<Token> tokens;
  std::vector<uint32_t> literal_costs;
};

inline uint32_t MatchLength(const uint8_t* a, const uint8_t* b, uint32_t limit) {
  uint32_t n = 0;
  while (n + 8 <= limit) {
    uint64_t x, y;
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    if (x != y) return n + static_cast<uint32_t>(std::countr_zero(x ^ y)) / 8;
    n += 8;
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

inline uint32_t Hash(const uint8_t* p, unsigned bits) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return (v * 0x1e35a7bdu) >> (32 - bits);
}

// What symbols cost, in sixteenths of a bit.
struct Costs {
  std::array<uint16_t, kGreenSymbols> green;
  std::array<uint16_t, kDistancePrefixes> distance;
};

// A first guess: every literal at the indices' entropy, copies from the near neighbours cheap.
void GuessCosts(const uint8_t* s, uint32_t n, Costs& costs) {
  std::array<uint32_t, kLiterals> seen{};
  for (uint32_t i = 0; i < n; ++i) seen[s[i]]++;
  double entropy = 0;
  for (uint32_t c : seen)
    if (c) entropy -= c * std::log2(static_cast<double>(c) / n);
  const auto literal = static_cast<uint16_t>(std::max(8.0, 16 * entropy / n));
  std::fill(costs.green.begin(), costs.green.begin() + kLiterals, literal);
  std::fill(costs.green.begin() + kLiterals, costs.green.end(), uint16_t{32});
  std::fill(costs.distance.begin(), costs.distance.end(), uint16_t{80});
  std::fill(costs.distance.begin(), costs.distance.begin() + 4, uint16_t{16});
}

// The costs the tokens' own prefix codes give.
void MeasureCosts(const std::vector<Token>& tokens, Costs& costs);

// The index bytes `s`, `xsize` a row, as literals and copies, the cheapest at each step by `costs`.
void Parse(const uint8_t* s, uint32_t n, uint32_t xsize, const Costs& costs, Scratch& scratch) {
  std::vector<Token>& tokens = scratch.tokens;
  tokens.clear();
  // A hash table about the size of the picture, at most of kHashBits.
  const unsigned hash_bits = std::clamp<unsigned>(static_cast<unsigned>(std::bit_width(n)), 8, kHashBits);
  scratch.head.assign(size_t{1} << hash_bits, -1);
  scratch.chain.resize(n);
  int32_t* const head = scratch.head.data();
  int32_t* const chain = scratch.chain.data();
  // Plane codes of the distances they stand for, the smallest first.
  std::vector<uint8_t>& near = scratch.near;
  near.assign(size_t{kPlaneRows} * xsize + kPlaneReach + 1, 0);
  for (uint32_t c = kPlaneCodes; c-- > 0;) {
    const int64_t d = kPlane[c][0] + int64_t{kPlane[c][1]} * xsize;
    if (d >= 1) near[static_cast<size_t>(d)] = static_cast<uint8_t>(c + 1);
  }
  const auto code_of = [&near](uint32_t d) { return d < near.size() && near[d] ? near[d] : d + kPlaneCodes; };
  // The literals' costs summed from the start (modulo 2^32: a copy's
  // difference is right all the same).
  std::vector<uint32_t>& sum = scratch.literal_costs;
  sum.resize(size_t{n} + 1);
  sum[0] = 0;
  for (uint32_t i = 0; i < n; ++i) sum[i + 1] = sum[i] + costs.green[s[i]];
  const auto copy_cost = [&](uint32_t len, uint32_t code) -> int64_t {
    const Prefixed l = Prefix(len), d = Prefix(code);
    return costs.green[kLiterals + l.symbol] + costs.distance[d.symbol] +
           16 * int64_t{l.extra_bits + d.extra_bits};
  };
  const auto insert = [&](uint32_t i) {
    const uint32_t h = Hash(s + i, hash_bits);
    chain[i] = head[h];
    head[h] = static_cast<int32_t>(i);
  };
  const uint32_t hashed_end = n >= kHashed ? n - kHashed + 1 : 0;
  for (uint32_t i = 0; i < n;) {
    const uint32_t limit = std::min(kMaxMatch, n - i);
    uint32_t best_len = 0, best_code = 0;
    int64_t best_gain = 0;
    const auto weigh = [&](uint32_t len, uint32_t code) {
      if (len == 0) return;
      const int64_t gain = int64_t{uint32_t(sum[i + len] - sum[i])} - copy_cost(len, code);
      if (gain > best_gain) best_gain = gain, best_len = len, best_code = code;
    };
    if (i >= xsize) weigh(MatchLength(s + i, s + i - xsize, limit), 1);
    if (i >= 1 && xsize != 1) weigh(MatchLength(s + i, s + i - 1, limit), 2);
    if (i < hashed_end) {
      int32_t at = head[Hash(s + i, hash_bits)];
      for (unsigned step = 0; step < kChainSteps && at >= 0 && i - static_cast<uint32_t>(at) <= kMaxDistance;
           ++step, at = chain[at]) {
        const uint32_t from = static_cast<uint32_t>(at);
        if (best_len >= limit) break;
        if (s[from + best_len] != s[i + best_len]) continue;
        weigh(MatchLength(s + i, s + from, limit), code_of(i - from));
      }
    }
    if (best_len == 0) {
      tokens.push_back({0, s[i]});
      if (i < hashed_end) insert(i);
      ++i;
      continue;
    }
    tokens.push_back({best_len, best_code});
    const uint32_t end = std::min(i + best_len, hashed_end);
    for (uint32_t j = i; j < end; ++j) insert(j);
    i += best_len;
  }
}

void Count(const std::vector<Token>& tokens, std::array<uint32_t, kGreenSymbols>& green,
           std::array<uint32_t, kDistancePrefixes>& distance) {
  for (const Token& t : tokens) {
    if (t.length == 0) {
      green[t.distance]++;
    } else {
      green[kLiterals + Prefix(t.length).symbol]++;
      distance[Prefix(t.distance).symbol]++;
    }
  }
}

void MeasureCosts(const std::vector<Token>& tokens, Costs& costs) {
  std::array<uint32_t, kGreenSymbols> green{};
  std::array<uint32_t, kDistancePrefixes> distance{};
  Count(tokens, green, distance);
  // A symbol not seen yet costs as much as the rarest.
  constexpr uint16_t kUnseen = 16 * 12;
  PrefixCode code;
  BuildCode(green.data(), kGreenSymbols, kMaxCodeLength, code);
  for (unsigned i = 0; i < kGreenSymbols; ++i)
    costs.green[i] = code.lengths[i] ? uint16_t(16 * code.lengths[i]) : kUnseen;
  BuildCode(distance.data(), kDistancePrefixes, kMaxCodeLength, code);
  for (unsigned i = 0; i < kDistancePrefixes; ++i)
    costs.distance[i] = code.lengths[i] ? uint16_t(16 * code.lengths[i]) : kUnseen;
}

// A small picture of ARGB literals: the colour table, each entry stored
// as its difference from the one before.
void PutColourTable(BitWriter& out, const std::array<uint32_t, kMaxColours>& table, unsigned count,
                    unsigned size) {
  std::array<uint32_t, kMaxColours> colours = table;
  std::fill(colours.begin() + count, colours.begin() + size, colours[count - 1]);
  std::array<uint32_t, kMaxColours> deltas;
  std::array<std::array<uint32_t, kLiterals>, 4> counts{};  // green, red, blue, alpha
  static constexpr unsigned kShift[4] = {8, 16, 0, 24};
  for (unsigned i = 0; i < size; ++i) {
    const uint32_t a = colours[i], b = i ? colours[i - 1] : 0;
    uint32_t d = 0;
    for (unsigned shift = 0; shift < 32; shift += 8)
      d |= ((((a >> shift) & 0xff) - ((b >> shift) & 0xff)) & 0xff) << shift;
    deltas[i] = d;
    for (unsigned c = 0; c < 4; ++c) counts[c][(d >> kShift[c]) & 0xff]++;
  }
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
  for (unsigned i = 0; i < size; ++i)
    for (unsigned c = 0; c < 4; ++c) codes[c].Put(out, (deltas[i] >> kShift[c]) & 0xff);
}

// The picture's colour table and its pixels' indices into it.
struct Palette {
  const uint8_t* index;                              // a pixel's, in the order first seen
  const std::array<uint8_t, kMaxColours>& renumber;  // that order to the table's
  const std::array<uint32_t, kMaxColours>& colours;  // the table
  unsigned count;
  bool alpha;  // a colour not opaque
};

// Pictures of at most so many pixels are coded with more care: parsed
// twice, and with their indices bundled and not.
constexpr size_t kSmall = 64 * 64;

std::vector<uint8_t> CodeIndices(const Palette& palette, uint32_t width, uint32_t height, unsigned width_bits,
                                 Scratch& scratch);

}  // namespace

std::optional<std::vector<uint8_t>> CodeIndexedLossless(std::span<const uint32_t> argb, uint32_t width,
                                                        uint32_t height) {
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return std::nullopt;
  const size_t pixels = size_t{width} * height;
  if (argb.size() < pixels) return std::nullopt;
  thread_local Scratch scratch;

  // The colour table, by a small open-addressed table of colour -> index.
  constexpr unsigned kSlotBits = 10, kSlots = 1u << kSlotBits;
  std::array<uint32_t, kSlots> keys;
  std::array<uint16_t, kSlots> slot_index;
  slot_index.fill(0xffff);
  std::array<uint32_t, kMaxColours> colours;
  unsigned count = 0;
  scratch.index.resize(pixels);
  uint8_t* const index = scratch.index.data();
  uint32_t last = ~argb[0];
  uint8_t last_index = 0;
  for (size_t i = 0; i < pixels; ++i) {
    const uint32_t c = argb[i];
    if (c != last) {
      size_t slot = (c * 0x9e3779b1u) >> (32 - kSlotBits);
      while (slot_index[slot] != 0xffff && keys[slot] != c) slot = (slot + 1) & (kSlots - 1);
      if (slot_index[slot] == 0xffff) {
        if (count == kMaxColours) return std::nullopt;
        keys[slot] = c;
        slot_index[slot] = static_cast<uint16_t>(count);
        colours[count++] = c;
      }
      last = c;
      last_index = static_cast<uint8_t>(slot_index[slot]);
    }
    index[i] = last_index;
  }
  // Sorted, the table's differences are small.
  std::array<uint8_t, kMaxColours> order;
  for (unsigned i = 0; i < count; ++i) order[i] = static_cast<uint8_t>(i);
  std::sort(order.begin(), order.begin() + count,
            [&colours](uint8_t a, uint8_t b) { return colours[a] < colours[b]; });
  std::array<uint8_t, kMaxColours> renumber;
  std::array<uint32_t, kMaxColours> sorted;
  bool alpha = false;
  for (unsigned i = 0; i < count; ++i) {
    renumber[order[i]] = static_cast<uint8_t>(i);
    sorted[i] = colours[order[i]];
    alpha |= (sorted[i] >> 24) != 0xff;
  }

  // Indices bundled: 8, 4 or 2 to a byte for 2, 4 or 16 colours at most;
  // a small picture also unbundled, which may code the smaller.
  const Palette palette{index, renumber, sorted, count, alpha};
  const unsigned width_bits = count <= 2 ? 3 : count <= 4 ? 2 : count <= 16 ? 1 : 0;
  std::vector<uint8_t> bytes = CodeIndices(palette, width, height, width_bits, scratch);
  if (width_bits != 0 && pixels <= kSmall) {
    std::vector<uint8_t> unbundled = CodeIndices(palette, width, height, 0, scratch);
    if (unbundled.size() < bytes.size()) bytes = std::move(unbundled);
  }
  return bytes;
}

namespace {

std::vector<uint8_t> CodeIndices(const Palette& palette, uint32_t width, uint32_t height, unsigned width_bits,
                                 Scratch& scratch) {
  const uint8_t* const index = palette.index;
  const auto& renumber = palette.renumber;
  const unsigned count = palette.count;
  const unsigned index_bits = 8 >> width_bits;
  const uint32_t xsize = (width + (1u << width_bits) - 1) >> width_bits;
  scratch.packed.assign(size_t{xsize} * height, 0);
  uint8_t* const packed = scratch.packed.data();
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* const from = index + size_t{y} * width;
    uint8_t* const to = packed + size_t{y} * xsize;
    if (width_bits == 0) {
      for (uint32_t x = 0; x < width; ++x) to[x] = renumber[from[x]];
      continue;
    }
    const uint32_t mask = (1u << width_bits) - 1;
    for (uint32_t x = 0; x < width; ++x)
      to[x >> width_bits] =
          static_cast<uint8_t>(to[x >> width_bits] | renumber[from[x]] << ((x & mask) * index_bits));
  }

  Costs costs;
  GuessCosts(packed, xsize * height, costs);
  Parse(packed, xsize * height, xsize, costs, scratch);
  // A small picture is parsed again at the costs of its first parse.
  if (size_t{width} * height <= kSmall) {
    MeasureCosts(scratch.tokens, costs);
    Parse(packed, xsize * height, xsize, costs, scratch);
  }
  std::array<uint32_t, kGreenSymbols> green{};
  std::array<uint32_t, kDistancePrefixes> distance{};
  Count(scratch.tokens, green, distance);

  std::vector<uint8_t> bytes;
  bytes.reserve(scratch.tokens.size() + 1024);
  BitWriter out(bytes);
  out.Put(kSignature, 8);
  out.Put(width - 1, 14);
  out.Put(height - 1, 14);
  out.Put(palette.alpha, 1);
  out.Put(0, 3);  // version
  out.Put(1, 1);  // a transform
  out.Put(kColourIndexing, 2);
  // The table's size sets the bundling: unbundled, a small one grows by
  // copies of its last colour.
  const unsigned stored = width_bits == 0 ? std::max(count, kUnbundledFrom) : count;
  out.Put(stored - 1, 8);
  PutColourTable(out, palette.colours, count, stored);
  out.Put(0, 1);  // no more transforms
  out.Put(0, 1);  // no colour cache
  out.Put(0, 1);  // one prefix code group
  PrefixCode green_code, distance_code, zero_code;
  BuildCode(green.data(), kGreenSymbols, kMaxCodeLength, green_code);
  BuildCode(distance.data(), kDistancePrefixes, kMaxCodeLength, distance_code);
  // Red, blue and alpha of an index pixel: always 0.
  const std::array<uint32_t, kLiterals> zero{1};
  BuildCode(zero.data(), kLiterals, kMaxCodeLength, zero_code);
  PutCode(out, green_code);
  for (int i = 0; i < 3; ++i) PutCode(out, zero_code);
  PutCode(out, distance_code);
  for (const Token& t : scratch.tokens) {
    if (t.length == 0) {
      green_code.Put(out, t.distance);
      continue;
    }
    const Prefixed len = Prefix(t.length), dist = Prefix(t.distance);
    green_code.Put(out, kLiterals + len.symbol);
    out.Put(len.extra, len.extra_bits);
    distance_code.Put(out, dist.symbol);
    out.Put(dist.extra, dist.extra_bits);
  }
  out.Flush();
  return bytes;
}

}  // namespace
}  // namespace zem::tools
