// LZ77 for a lossless WebP (VP8L) bitstream, over pixels of one byte (a
// colour index) or four (ARGB): at each pixel the copies from above and
// from the left, then a few steps along a hash chain, weighed by what the
// coder says its literals and copies cost; a copy from a near neighbour
// gets the format's short 2-D distance code.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tools/vp8l_codes.h"

namespace zem::tools::vp8l {

constexpr uint32_t kMaxMatch = 4096;
// Distance codes 1 to 120 stand for the near neighbours below; a longer
// distance d is coded as d + 120, up to the largest the prefixes hold.
constexpr uint32_t kPlaneCodes = 120;
constexpr uint32_t kMaxDistance = (1u << 20) - kPlaneCodes;
// (x, y): the pixel x to the left of and y rows above the one coded.
inline constexpr int8_t kPlane[kPlaneCodes][2] = {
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
constexpr uint32_t kTwoRowsUpCode = 5;  // (0, 2)

// One literal, or a copy of `length` from `distance` (a distance code) back.
struct Token {
  uint32_t length;    // 0: a literal
  uint32_t distance;  // the literal itself for a literal
};

// What symbols cost, in sixteenths of a bit.
struct Costs {
  std::array<uint16_t, kGreenSymbols> green;
  std::array<uint16_t, kLiterals> red, blue, alpha;
  std::array<uint16_t, kDistancePrefixes> distance;
};

// Kept from picture to picture.
struct Lz77Scratch {
  std::vector<int32_t> head, chain;
  std::vector<uint8_t> near;  // distance -> its plane code, 0: none
  std::vector<Token> tokens;
};

// How many pixels a hash covers, and the hash of so many at `p`.
template <typename Pixel>
struct Lz77Hash;
template <>
struct Lz77Hash<uint8_t> {
  static constexpr uint32_t kPixels = 4;
  static uint32_t Of(const uint8_t* p, unsigned bits) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return (v * 0x1e35a7bdu) >> (32 - bits);
  }
};
template <>
struct Lz77Hash<uint32_t> {
  static constexpr uint32_t kPixels = 2;
  static uint32_t Of(const uint32_t* p, unsigned bits) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return static_cast<uint32_t>((v * 0x9e3779b97f4a7c15u) >> (64 - bits));
  }
};

// How many of the pixels at `a` and `b`, up to `limit`, are alike.
template <typename Pixel>
inline uint32_t MatchLength(const Pixel* a, const Pixel* b, uint32_t limit) {
  const auto* x8 = reinterpret_cast<const uint8_t*>(a);
  const auto* y8 = reinterpret_cast<const uint8_t*>(b);
  const size_t bytes = size_t{limit} * sizeof(Pixel);
  size_t n = 0;
  while (n + 8 <= bytes) {
    uint64_t x, y;
    std::memcpy(&x, x8 + n, 8);
    std::memcpy(&y, y8 + n, 8);
    if (x != y)
      return static_cast<uint32_t>((n + static_cast<size_t>(std::countr_zero(x ^ y)) / 8) / sizeof(Pixel));
    n += 8;
  }
  while (n < bytes && x8[n] == y8[n]) ++n;
  return static_cast<uint32_t>(n / sizeof(Pixel));
}

// LZ77 search: a hash table of at most so many bits.
constexpr unsigned kLz77HashBits = 15;

// How hard Parse looks.
struct Lz77Search {
  unsigned chain_steps;  // hash chain entries tried at a pixel
  // A copy from a near neighbour at least so long is taken without
  // looking along the chain, and of a copy longer than that only the
  // pixels `enough` / 2 from its ends are hashed.
  uint32_t enough = kMaxMatch + 1;
  // Where neither the pixel above nor the one to the left starts a copy,
  // also the one two rows up (patterns that repeat every other row).
  bool two_rows_up = false;
};

// What a copy of `length` by the distance code `code` costs by `costs`.
inline int64_t CopyCost(const Costs& costs, uint32_t length, uint32_t code) {
  const Prefixed l = Prefix(length), d = Prefix(code);
  return costs.green[kLiterals + l.symbol] + costs.distance[d.symbol] +
         16 * int64_t{l.extra_bits + d.extra_bits};
}

// The pixels `s`, `xsize` a row, as literals and copies: at each pixel the
// copy of the largest `gain(at, length, code)` (what it saves over
// literals, in sixteenths of a bit), a literal where none saves anything.
template <typename Pixel, typename Gain>
void Parse(const Pixel* s, uint32_t n, uint32_t xsize, Gain gain, Lz77Search search, Lz77Scratch& scratch) {
  using Hash = Lz77Hash<Pixel>;
  std::vector<Token>& tokens = scratch.tokens;
  tokens.clear();
  // A hash table about the size of the picture, at most of kLz77HashBits.
  const unsigned hash_bits = std::clamp<unsigned>(static_cast<unsigned>(std::bit_width(n)), 8, kLz77HashBits);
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
  const auto insert = [&](uint32_t i) {
    const uint32_t h = Hash::Of(s + i, hash_bits);
    chain[i] = head[h];
    head[h] = static_cast<int32_t>(i);
  };
  const uint32_t hashed_end = n >= Hash::kPixels ? n - Hash::kPixels + 1 : 0;
  for (uint32_t i = 0; i < n;) {
    const uint32_t limit = std::min(kMaxMatch, n - i);
    uint32_t best_len = 0, best_code = 0;
    int64_t best_gain = 0;
    const auto weigh = [&](uint32_t len, uint32_t code) {
      if (len == 0) return;
      const int64_t saved = gain(i, len, code);
      if (saved > best_gain) best_gain = saved, best_len = len, best_code = code;
    };
    if (i >= xsize) weigh(MatchLength(s + i, s + i - xsize, limit), 1);
    if (i >= 1 && xsize != 1) weigh(MatchLength(s + i, s + i - 1, limit), 2);
    if (search.two_rows_up && best_len == 0 && i >= 2 * xsize && s[i - 2 * xsize] == s[i])
      weigh(MatchLength(s + i, s + i - 2 * xsize, limit), kTwoRowsUpCode);
    if (i < hashed_end && best_len < search.enough) {
      int32_t at = head[Hash::Of(s + i, hash_bits)];
      for (unsigned step = 0;
           step < search.chain_steps && at >= 0 && i - static_cast<uint32_t>(at) <= kMaxDistance;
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
    if (best_len > search.enough) {
      for (uint32_t j = i; j < std::min(end, i + search.enough / 2); ++j) insert(j);
      for (uint32_t j = std::max(i, end - std::min(end, search.enough / 2)); j < end; ++j) insert(j);
    } else {
      for (uint32_t j = i; j < end; ++j) insert(j);
    }
    i += best_len;
  }
}

// The literals', lengths' and distances' symbols of the tokens counted;
// `literal(value, green)` counts a literal.
template <typename CountLiteral>
void CountTokens(const std::vector<Token>& tokens, std::array<uint32_t, kGreenSymbols>& green,
                 std::array<uint32_t, kDistancePrefixes>& distance, CountLiteral literal) {
  for (const Token& t : tokens) {
    if (t.length == 0) {
      literal(t.distance, green);
    } else {
      green[kLiterals + Prefix(t.length).symbol]++;
      distance[Prefix(t.distance).symbol]++;
    }
  }
}

// The tokens after the codes: a literal by `put_literal(value)`, a copy
// as its length's and distance's symbols and extra bits.
template <typename PutLiteral>
void PutTokens(BitWriter& out, const std::vector<Token>& tokens, const PrefixCode& green,
               const PrefixCode& distance, PutLiteral put_literal) {
  for (const Token& t : tokens) {
    if (t.length == 0) {
      put_literal(t.distance);
      continue;
    }
    const Prefixed len = Prefix(t.length), dist = Prefix(t.distance);
    green.Put(out, kLiterals + len.symbol);
    out.Put(len.extra, len.extra_bits);
    distance.Put(out, dist.symbol);
    out.Put(dist.extra, dist.extra_bits);
  }
}

}  // namespace zem::tools::vp8l
