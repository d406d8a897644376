// The true-colour lossless WebP coder (see webp_lossless.h for what it
// does and does not use).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "tools/vp8l_codes.h"
#include "tools/vp8l_lz77.h"
#include "tools/webp_lossless.h"

namespace zem::tools {
namespace {

using namespace vp8l;

// Transform types.
constexpr uint32_t kPredictorTransform = 0, kSubtractGreen = 2;
constexpr unsigned kTileBits = 4;
constexpr uint32_t kTile = 1u << kTileBits;
// What a residual that no copy carries on costs beyond its spread.
constexpr uint32_t kLiteralSpread = 4;
// A tile takes a mode of its own only where its residuals spread less than
// so many sixteenths of theirs under the picture's mode.
constexpr uint32_t kOwnModeBelow = 15;
// Hash chain entries tried at a pixel.
constexpr unsigned kChainSteps = 2;
// A copy from a near neighbour of so many pixels is taken as it is.
constexpr uint32_t kEnough = 16;
// The costs are guessed from every so many residuals; a copy is weighed
// against the costs of so many of the literals it stands for.
constexpr uint32_t kSampledPixel = 4, kWeighedPixels = 8;

// Predictor modes as the format numbers them; the ones tried on a tile.
enum Mode : uint8_t { kLeft = 1, kTop = 2, kAverageLeftTop = 7, kSelect = 11, kClampedGradient = 12 };
constexpr std::array<Mode, 5> kModes = {kLeft, kTop, kAverageLeftTop, kSelect, kClampedGradient};

// Each of the four bytes of `a` less that of `b`, modulo 256.
inline uint32_t SubtractBytes(uint32_t a, uint32_t b) {
  return ((a | 0x80808080u) - (b & 0x7f7f7f7fu)) ^ ((a ^ ~b) & 0x80808080u);
}

// The residuals of pixels `from` to `to` of the row `row` (not the first
// row nor its first pixel) under `mode`, `up` the row above: byte by byte
// and, for Select, pixel by pixel, in loops the compiler makes vector code.
template <Mode M>
void Residuals(const uint32_t* row, const uint32_t* up, uint32_t from, uint32_t to, uint32_t* out) {
  const auto* __restrict at = reinterpret_cast<const uint8_t*>(row + from);
  const auto* __restrict above = reinterpret_cast<const uint8_t*>(up + from);
  // The same a pixel to the left.
  const auto* __restrict left_of = reinterpret_cast<const uint8_t*>(row + from - 1);
  const auto* __restrict above_left = reinterpret_cast<const uint8_t*>(up + from - 1);
  auto* __restrict residual = reinterpret_cast<uint8_t*>(out + from);
  const size_t bytes = size_t{to - from} * 4;
  if constexpr (M == kSelect) {
    // Of left and top, the nearer to left + top - top-left: left when top
    // lies nearer to top-left than left does. A chunk at a time, the
    // bytes' distances first.
    constexpr uint32_t kChunk = 64;
    for (uint32_t x0 = from; x0 < to; x0 += kChunk) {
      const uint32_t n = std::min(kChunk, to - x0);
      const uint8_t* const b = above + size_t{x0 - from} * 4;
      const uint8_t* const a_left = left_of + size_t{x0 - from} * 4;
      const uint8_t* const b_left = above_left + size_t{x0 - from} * 4;
      alignas(16) uint8_t top_far[kChunk * 4], left_far[kChunk * 4];
      for (size_t i = 0; i < size_t{n} * 4; ++i) {
        top_far[i] = static_cast<uint8_t>(b[i] > b_left[i] ? b[i] - b_left[i] : b_left[i] - b[i]);
        left_far[i] =
            static_cast<uint8_t>(a_left[i] > b_left[i] ? a_left[i] - b_left[i] : b_left[i] - a_left[i]);
      }
      const auto sum = [](const uint8_t* v) {
        uint32_t w;
        std::memcpy(&w, v, 4);
        w = (w & 0x00ff00ffu) + ((w >> 8) & 0x00ff00ffu);
        return (w & 0xffffu) + (w >> 16);
      };
      for (uint32_t x = x0; x < x0 + n; ++x) {
        const size_t k = size_t{x - x0} * 4;
        const uint32_t predicted = sum(top_far + k) < sum(left_far + k) ? row[x - 1] : up[x];
        out[x] = SubtractBytes(row[x], predicted);
      }
    }
    return;
  }
  for (size_t i = 0; i < bytes; ++i) {
    const int left = left_of[i], top = above[i];
    int predicted;
    if constexpr (M == kLeft) {
      predicted = left;
    } else if constexpr (M == kTop) {
      predicted = top;
    } else if constexpr (M == kAverageLeftTop) {
      predicted = (left + top) >> 1;
    } else {
      predicted = std::clamp(left + top - above_left[i], 0, 255);
    }
    residual[i] = static_cast<uint8_t>(at[i] - predicted);
  }
}

void Residuals(Mode mode, const uint32_t* row, const uint32_t* up, uint32_t from, uint32_t to,
               uint32_t* out) {
  switch (mode) {
    case kLeft:
      return Residuals<kLeft>(row, up, from, to, out);
    case kTop:
      return Residuals<kTop>(row, up, from, to, out);
    case kAverageLeftTop:
      return Residuals<kAverageLeftTop>(row, up, from, to, out);
    case kSelect:
      return Residuals<kSelect>(row, up, from, to, out);
    case kClampedGradient:
      return Residuals<kClampedGradient>(row, up, from, to, out);
  }
}

struct Scratch {
  std::vector<uint32_t> pixels, residuals;
  std::array<std::vector<uint32_t>, 3> rows;  // the weighed row's residuals, and the two rows above's
  std::vector<uint8_t> modes;
  std::vector<uint32_t> spread;
  Lz77Scratch lz77;
};

// What `n` residuals from `at` cost that no copy carries on: each pixel's
// spread (its bytes' distances from 0) plus kLiteralSpread, but nothing
// where the residual before it, two before it, above it or two above it
// is the same (a copy from there takes it on). `above` and `above2` are
// the residual rows above under the same mode; `at` has two residuals
// before it.
inline uint32_t LiteralSpread(const uint32_t* at, const uint32_t* above, const uint32_t* above2, uint32_t n) {
  const uint32_t* const left = at - 1;
  const uint32_t* const left2 = at - 2;
  uint32_t sum = 0;
  for (uint32_t x = 0; x < n; ++x) {
    const uint32_t v = at[x];
    const uint32_t carried = (v == left[x]) | (v == left2[x]) | (v == above[x]) | (v == above2[x]);
    const auto* b = reinterpret_cast<const int8_t*>(at + x);
    const uint32_t spread = static_cast<uint32_t>(std::abs(int{b[0]}) + std::abs(int{b[1]}) +
                                                  std::abs(int{b[2]}) + std::abs(int{b[3]}));
    sum += (spread + kLiteralSpread) & (carried - 1u);
  }
  return sum;
}

// Each tile's mode. The modes are weighed by what their residuals cost
// LZ77 (LiteralSpread) on the first row of each row of tiles (in the
// first, its fourth, below the two it is weighed against). The mode that
// costs least over the whole picture is every tile's, but where a tile's
// own best costs clearly less: copies run on from tile to tile that share
// a mode, and on smooth gradients that pays more than small residuals do.
void ChooseModes(const uint32_t* pixels, uint32_t width, uint32_t height, Scratch& scratch) {
  const uint32_t tiles_x = (width + kTile - 1) >> kTileBits, tiles_y = (height + kTile - 1) >> kTileBits;
  constexpr size_t kM = kModes.size();
  scratch.modes.assign(size_t{tiles_x} * tiles_y, kLeft);
  std::vector<uint32_t>& spread = scratch.spread;
  spread.assign(size_t{tiles_x} * tiles_y * kM, 0);
  for (auto& row : scratch.rows) row.resize(width);
  for (uint32_t ty = 0; ty < tiles_y; ++ty) {
    // The row weighed and the two above must each be predicted from a row above.
    const uint32_t y = std::max(3u, ty << kTileBits);
    if (y >= height) break;
    for (size_t m = 0; m < kM; ++m) {
      for (uint32_t k = 0; k < 3; ++k) {
        const uint32_t* const at = pixels + size_t{y - k} * width;
        Residuals(kModes[m], at, at - width, 1, width, scratch.rows[k].data());
      }
      for (uint32_t tx = 0; tx < tiles_x; ++tx) {
        const uint32_t from = std::max(3u, tx << kTileBits), end = std::min(width, (tx + 1) << kTileBits);
        if (from >= end) continue;
        spread[(size_t{ty} * tiles_x + tx) * kM + m] =
            LiteralSpread(scratch.rows[0].data() + from, scratch.rows[1].data() + from,
                          scratch.rows[2].data() + from, end - from);
      }
    }
  }
  std::array<uint64_t, kM> total{};
  for (size_t t = 0; t < size_t{tiles_x} * tiles_y; ++t)
    for (size_t m = 0; m < kM; ++m) total[m] += spread[t * kM + m];
  const size_t picture = static_cast<size_t>(std::min_element(total.begin(), total.end()) - total.begin());
  for (size_t t = 0; t < size_t{tiles_x} * tiles_y; ++t) {
    const uint32_t* const s = &spread[t * kM];
    const size_t own = static_cast<size_t>(std::min_element(s, s + kM) - s);
    const bool clearly = uint64_t{s[own]} * 16 < uint64_t{s[picture]} * kOwnModeBelow;
    scratch.modes[t] = kModes[clearly ? own : picture];
  }
}

// The residuals of the whole picture under the tiles' modes.
void Predict(const uint32_t* pixels, uint32_t width, uint32_t height, Scratch& scratch) {
  const uint32_t tiles_x = (width + kTile - 1) >> kTileBits;
  scratch.residuals.resize(size_t{width} * height);
  uint32_t* const out = scratch.residuals.data();
  out[0] = SubtractBytes(pixels[0], 0xff000000u);
  for (uint32_t x = 1; x < width; ++x) out[x] = SubtractBytes(pixels[x], pixels[x - 1]);
  for (uint32_t y = 1; y < height; ++y) {
    const uint32_t* const at = pixels + size_t{y} * width;
    uint32_t* const to = out + size_t{y} * width;
    to[0] = SubtractBytes(at[0], at[-static_cast<ptrdiff_t>(width)]);
    const uint8_t* const modes = &scratch.modes[size_t{y >> kTileBits} * tiles_x];
    for (uint32_t tx = 0; tx < tiles_x; ++tx) {
      const uint32_t from = std::max(1u, tx << kTileBits), end = std::min(width, (tx + 1) << kTileBits);
      Residuals(static_cast<Mode>(modes[tx]), at, at - width, from, end, to);
    }
  }
}

// A guess of the costs from every kSampledPixel-th residual's bytes, and
// the literals' mean cost; copies from the near neighbours cheap.
uint32_t GuessCosts(const uint32_t* residuals, size_t n, Costs& costs) {
  std::array<std::array<uint32_t, kLiterals>, 4> counts{};  // green, red, blue, alpha
  size_t sampled = 0;
  for (size_t i = 0; i < n; i += kSampledPixel, ++sampled) {
    const uint32_t v = residuals[i];
    counts[0][(v >> 8) & 0xff]++;
    counts[1][(v >> 16) & 0xff]++;
    counts[2][v & 0xff]++;
    counts[3][v >> 24]++;
  }
  const double all = std::log2(static_cast<double>(sampled));
  uint16_t* const to[4] = {costs.green.data(), costs.red.data(), costs.blue.data(), costs.alpha.data()};
  double total = 0;
  for (unsigned c = 0; c < 4; ++c) {
    // One value only: it costs no bits.
    const bool one = std::count(counts[c].begin(), counts[c].end(), 0u) == kLiterals - 1;
    for (unsigned v = 0; v < kLiterals; ++v) {
      const double bits = counts[c][v] ? all - std::log2(static_cast<double>(counts[c][v])) : all + 1;
      to[c][v] = one ? 0 : static_cast<uint16_t>(std::clamp(16 * bits, 16.0, 16.0 * kMaxCodeLength));
      total += static_cast<double>(to[c][v]) * counts[c][v];
    }
  }
  std::fill(costs.green.begin() + kLiterals, costs.green.end(), uint16_t{16 * 4});
  std::fill(costs.distance.begin(), costs.distance.end(), uint16_t{16 * 6});
  std::fill(costs.distance.begin(), costs.distance.begin() + 4, uint16_t{16 * 2});
  return static_cast<uint32_t>(total / static_cast<double>(sampled));
}

}  // namespace

std::optional<std::vector<uint8_t>> CodeTrueColourLossless(std::span<const uint32_t> argb, uint32_t width,
                                                           uint32_t height) {
  if (!Codable(argb.size(), width, height)) return std::nullopt;
  const size_t n = size_t{width} * height;
  thread_local Scratch scratch;

  // Green taken from red and blue.
  scratch.pixels.resize(n);
  uint32_t* const pixels = scratch.pixels.data();
  uint32_t opaque = 0xffffffffu;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t p = argb[i];
    opaque &= p;
    pixels[i] = SubtractBytes(p, ((p >> 8) & 0xff) * 0x00010001u);
  }
  const bool alpha = (opaque >> 24) != 0xff;
  ChooseModes(pixels, width, height, scratch);
  Predict(pixels, width, height, scratch);
  const uint32_t* const residuals = scratch.residuals.data();

  Costs costs;
  const uint32_t mean = GuessCosts(residuals, n, costs);
  // A copy against the literals it stands for: the first few pixels' by
  // their bytes, the rest at the mean.
  const auto gain = [&](uint32_t at, uint32_t length, uint32_t code) {
    int64_t literals = int64_t{mean} * (length - std::min(length, kWeighedPixels));
    for (uint32_t i = at; i < at + std::min(length, kWeighedPixels); ++i) {
      const uint32_t v = residuals[i];
      literals += costs.green[(v >> 8) & 0xff] + costs.red[(v >> 16) & 0xff] + costs.blue[v & 0xff] +
                  costs.alpha[v >> 24];
    }
    return literals - CopyCost(costs, length, code);
  };
  Parse(residuals, static_cast<uint32_t>(n), width, gain, {kChainSteps, kEnough, /*two_rows_up=*/true},
        scratch.lz77);

  std::array<uint32_t, kGreenSymbols> green{};
  std::array<std::array<uint32_t, kLiterals>, 3> rest{};  // red, blue, alpha
  std::array<uint32_t, kDistancePrefixes> distance{};
  CountTokens(scratch.lz77.tokens, green, distance, [&rest](uint32_t v, auto& green_counts) {
    green_counts[(v >> 8) & 0xff]++;
    rest[0][(v >> 16) & 0xff]++;
    rest[1][v & 0xff]++;
    rest[2][v >> 24]++;
  });

  std::vector<uint8_t> bytes;
  bytes.reserve(n + 1024);
  BitWriter out(bytes);
  PutHeader(out, width, height, alpha);
  out.Put(1, 1);
  out.Put(kSubtractGreen, 2);
  out.Put(1, 1);
  out.Put(kPredictorTransform, 2);
  out.Put(kTileBits - 2, 3);
  // The modes as a sub-image, each in a pixel's green.
  std::vector<uint32_t> modes(scratch.modes.begin(), scratch.modes.end());
  for (uint32_t& m : modes) m <<= 8;
  PutLiterals(out, modes.data(), modes.size());
  out.Put(0, 1);  // no more transforms
  out.Put(0, 1);  // no colour cache
  out.Put(0, 1);  // one prefix code group
  PrefixCode green_code, distance_code;
  std::array<PrefixCode, 3> rest_codes;
  BuildCode(green.data(), kGreenSymbols, kMaxCodeLength, green_code);
  for (unsigned c = 0; c < 3; ++c) BuildCode(rest[c].data(), kLiterals, kMaxCodeLength, rest_codes[c]);
  BuildCode(distance.data(), kDistancePrefixes, kMaxCodeLength, distance_code);
  PutCode(out, green_code);
  for (const PrefixCode& code : rest_codes) PutCode(out, code);
  PutCode(out, distance_code);
  PutTokens(out, scratch.lz77.tokens, green_code, distance_code, [&](uint32_t v) {
    green_code.Put(out, (v >> 8) & 0xff);
    rest_codes[0].Put(out, (v >> 16) & 0xff);
    rest_codes[1].Put(out, v & 0xff);
    rest_codes[2].Put(out, v >> 24);
  });
  out.Flush();
  return bytes;
}

}  // namespace zem::tools
