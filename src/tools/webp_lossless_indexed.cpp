#include "tools/webp_lossless.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "tools/vp8l_codes.h"
#include "tools/vp8l_lz77.h"

namespace zem::tools {
namespace {

using namespace vp8l;

constexpr uint32_t kColourIndexing = 3;  // transform type
constexpr unsigned kMaxColours = 256;
constexpr unsigned kUnbundledFrom = 17;  // colours
// Hash chain entries tried at a pixel.
constexpr unsigned kChainSteps = 8;

struct Scratch {
  std::vector<uint8_t> index, packed;
  std::vector<uint32_t> literal_costs;
  Lz77Scratch lz77;
};

// The index bytes `s` as literals and copies, a copy weighed against the
// literals it stands for by `costs`.
void Parse(const uint8_t* s, uint32_t n, uint32_t xsize, const Costs& costs, Scratch& scratch) {
  // The literals' costs summed from the start (modulo 2^32: a copy's
  // difference is right all the same).
  std::vector<uint32_t>& sum = scratch.literal_costs;
  sum.resize(size_t{n} + 1);
  sum[0] = 0;
  for (uint32_t i = 0; i < n; ++i) sum[i + 1] = sum[i] + costs.green[s[i]];
  const auto gain = [&](uint32_t at, uint32_t length, uint32_t code) {
    return int64_t{uint32_t(sum[at + length] - sum[at])} - CopyCost(costs, length, code);
  };
  vp8l::Parse(s, n, xsize, gain, {kChainSteps}, scratch.lz77);
}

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

void Count(const std::vector<Token>& tokens, std::array<uint32_t, kGreenSymbols>& green,
           std::array<uint32_t, kDistancePrefixes>& distance) {
  CountTokens(tokens, green, distance, [](uint32_t index, auto& counts) { counts[index]++; });
}

// The costs the tokens' own prefix codes give.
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
  for (unsigned i = 0; i < size; ++i) {
    const uint32_t a = colours[i], b = i ? colours[i - 1] : 0;
    uint32_t d = 0;
    for (unsigned shift = 0; shift < 32; shift += 8)
      d |= ((((a >> shift) & 0xff) - ((b >> shift) & 0xff)) & 0xff) << shift;
    deltas[i] = d;
  }
  PutLiterals(out, deltas.data(), size);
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
  if (!Codable(argb.size(), width, height)) return std::nullopt;
  const size_t pixels = size_t{width} * height;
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
    MeasureCosts(scratch.lz77.tokens, costs);
    Parse(packed, xsize * height, xsize, costs, scratch);
  }
  std::array<uint32_t, kGreenSymbols> green{};
  std::array<uint32_t, kDistancePrefixes> distance{};
  Count(scratch.lz77.tokens, green, distance);

  std::vector<uint8_t> bytes;
  bytes.reserve(scratch.lz77.tokens.size() + 1024);
  BitWriter out(bytes);
  PutHeader(out, width, height, palette.alpha);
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
  PutTokens(out, scratch.lz77.tokens, green_code, distance_code, [&](uint32_t i) { green_code.Put(out, i); });
  out.Flush();
  return bytes;
}

}  // namespace
}  // namespace zem::tools
