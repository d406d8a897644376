#include "tools/colour.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace zem::tools {
namespace {

constexpr size_t kMaxEntries = 256;
constexpr int kBinBits = 5;
constexpr int kBinLevels = 1 << kBinBits;

uint32_t Pack(const uint8_t* p) {
  return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
}

uint8_t Clamp(int v) {
  return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

uint32_t BinOf(const uint8_t* p) {
  return uint32_t{p[0]} >> 3 << 10 | uint32_t{p[1]} >> 3 << 5 | uint32_t{p[2]} >> 3;
}

int Channel(uint32_t bin, int axis) {
  return static_cast<int>(bin >> (10 - 5 * axis)) & (kBinLevels - 1);
}

// Floyd-Steinberg over one picture: `quantise` takes the wanted red, green,
// blue (error included) and returns the colour it stands for.
template <typename Quantise>
void Diffuse(const uint8_t* rgb, uint32_t width, uint32_t height, Quantise quantise) {
  std::vector<int> current((size_t{width} + 2) * 3, 0), next((size_t{width} + 2) * 3, 0);
  for (uint32_t y = 0; y < height; ++y) {
    std::fill(next.begin(), next.end(), 0);
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* p = rgb + (size_t{y} * width + x) * 3;
      int* e = &current[(size_t{x} + 1) * 3];
      std::array<int, 3> want{};
      for (int c = 0; c < 3; ++c) want[static_cast<size_t>(c)] = std::clamp(p[c] + e[c] / 16, 0, 255);
      std::array<int, 3> got = quantise(size_t{y} * width + x, want);
      for (int c = 0; c < 3; ++c) {
        int err = want[static_cast<size_t>(c)] - got[static_cast<size_t>(c)];
        e[3 + c] += err * 7;
        next[size_t{x} * 3 + static_cast<size_t>(c)] += err * 3;
        next[(size_t{x} + 1) * 3 + static_cast<size_t>(c)] += err * 5;
        next[(size_t{x} + 2) * 3 + static_cast<size_t>(c)] += err;
      }
    }
    std::swap(current, next);
  }
}

}  // namespace

ColourHistogram::ColourHistogram() : bins_(size_t{1} << (3 * kBinBits)) {}

void ColourHistogram::Add(const uint8_t* rgb, size_t pixels) {
  uint32_t last = std::numeric_limits<uint32_t>::max();
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t* p = rgb + i * 3;
    Bin& bin = bins_[BinOf(p)];
    ++bin.count;
    bin.r += p[0];
    bin.g += p[1];
    bin.b += p[2];
    if (!exact_) continue;
    uint32_t colour = Pack(p);
    if (colour == last) continue;
    last = colour;
    auto at = std::lower_bound(exact_colours_.begin(), exact_colours_.end(), colour);
    if (at != exact_colours_.end() && *at == colour) continue;
    if (exact_colours_.size() == kMaxEntries) {
      exact_ = false;
      exact_colours_.clear();
      continue;
    }
    exact_colours_.insert(at, colour);
  }
}

std::vector<uint8_t> ColourHistogram::MakePalette() const {
  std::vector<uint8_t> palette;
  if (exact_) {
    for (uint32_t c : exact_colours_) {
      palette.push_back(static_cast<uint8_t>(c >> 16));
      palette.push_back(static_cast<uint8_t>(c >> 8));
      palette.push_back(static_cast<uint8_t>(c));
    }
    return palette;
  }
  std::vector<uint32_t> used;
  for (uint32_t i = 0; i < bins_.size(); ++i) {
    if (bins_[i].count) used.push_back(i);
  }
  // Boxes are ranges of `used`; the box with the most pixels times its
  // longest side is cut at the median of that side until there are 256.
  struct Box {
    size_t begin, end;
    uint64_t count;
    int axis, extent;
  };
  auto measure = [&](size_t begin, size_t end) {
    Box box{begin, end, 0, 0, -1};
    std::array<int, 3> lo{kBinLevels, kBinLevels, kBinLevels}, hi{-1, -1, -1};
    for (size_t i = begin; i < end; ++i) {
      box.count += bins_[used[i]].count;
      for (int a = 0; a < 3; ++a) {
        lo[static_cast<size_t>(a)] = std::min(lo[static_cast<size_t>(a)], Channel(used[i], a));
        hi[static_cast<size_t>(a)] = std::max(hi[static_cast<size_t>(a)], Channel(used[i], a));
      }
    }
    for (int a = 0; a < 3; ++a) {
      int extent = hi[static_cast<size_t>(a)] - lo[static_cast<size_t>(a)];
      if (extent > box.extent) box.extent = extent, box.axis = a;
    }
    return box;
  };
  std::vector<Box> boxes;
  if (!used.empty()) boxes.push_back(measure(0, used.size()));
  while (boxes.size() < kMaxEntries) {
    size_t pick = boxes.size();
    uint64_t best = 0;
    for (size_t i = 0; i < boxes.size(); ++i) {
      uint64_t score = boxes[i].count * static_cast<uint64_t>(boxes[i].extent);
      if (boxes[i].end - boxes[i].begin > 1 && score >= best) best = score, pick = i;
    }
    if (pick == boxes.size()) break;
    Box box = boxes[pick];
    std::sort(used.begin() + static_cast<std::ptrdiff_t>(box.begin),
              used.begin() + static_cast<std::ptrdiff_t>(box.end),
              [&](uint32_t a, uint32_t b) { return Channel(a, box.axis) < Channel(b, box.axis); });
    uint64_t half = box.count / 2, seen = 0;
    size_t cut = box.begin + 1;
    for (size_t i = box.begin; i + 1 < box.end; ++i) {
      seen += bins_[used[i]].count;
      cut = i + 1;
      if (seen >= half) break;
    }
    boxes[pick] = measure(box.begin, cut);
    boxes.push_back(measure(cut, box.end));
  }
  for (const Box& box : boxes) {
    uint64_t r = 0, g = 0, b = 0;
    for (size_t i = box.begin; i < box.end; ++i) {
      const Bin& bin = bins_[used[i]];
      r += bin.r, g += bin.g, b += bin.b;
    }
    palette.push_back(static_cast<uint8_t>((r + box.count / 2) / box.count));
    palette.push_back(static_cast<uint8_t>((g + box.count / 2) / box.count));
    palette.push_back(static_cast<uint8_t>((b + box.count / 2) / box.count));
  }
  return palette;
}

PaletteMapper::PaletteMapper(std::vector<uint8_t> palette)
    : palette_(std::move(palette)), cache_(size_t{1} << 18, -1) {
  palette_.resize(std::min(palette_.size() / 3, kMaxEntries) * 3);
  for (size_t i = palette_.size() / 3; i-- > 0;)
    exact_.push_back(Pack(&palette_[i * 3]) << 8 | static_cast<uint32_t>(i));
  // Sorted by colour, and for equal colours the lowest index first.
  std::sort(exact_.begin(), exact_.end());
}

uint8_t PaletteMapper::Search(int r, int g, int b) const {
  int best = std::numeric_limits<int>::max();
  uint8_t pick = 0;
  for (size_t i = 0; i < palette_.size() / 3; ++i) {
    int dr = palette_[i * 3] - r, dg = palette_[i * 3 + 1] - g, db = palette_[i * 3 + 2] - b;
    int d = 2 * dr * dr + 4 * dg * dg + 3 * db * db;
    if (d < best) best = d, pick = static_cast<uint8_t>(i);
  }
  return pick;
}

uint8_t PaletteMapper::Nearest(uint8_t r, uint8_t g, uint8_t b) {
  uint32_t key = (uint32_t{r} << 16 | uint32_t{g} << 8 | b) << 8;
  auto at = std::lower_bound(exact_.begin(), exact_.end(), key);
  if (at != exact_.end() && (*at >> 8) == (key >> 8)) return static_cast<uint8_t>(*at);
  size_t slot = size_t{r} >> 2 << 12 | size_t{g} >> 2 << 6 | size_t{b} >> 2;
  if (cache_[slot] < 0) cache_[slot] = Search((r & 0xFC) | 2, (g & 0xFC) | 2, (b & 0xFC) | 2);
  return static_cast<uint8_t>(cache_[slot]);
}

void PaletteMapper::Map(const uint8_t* rgb, uint32_t width, uint32_t height, bool dither, uint8_t* out) {
  if (!dither) {
    for (size_t i = 0, n = size_t{width} * height; i < n; ++i) {
      out[i] = Nearest(rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2]);
    }
    return;
  }
  Diffuse(rgb, width, height, [&](size_t i, const std::array<int, 3>& want) {
    uint8_t index = Nearest(Clamp(want[0]), Clamp(want[1]), Clamp(want[2]));
    out[i] = index;
    const uint8_t* entry = &palette_[size_t{index} * 3];
    return std::array<int, 3>{entry[0], entry[1], entry[2]};
  });
}

namespace {

// The 5- or 6-bit level nearest to v, and the 8-bit value it widens to.
int Level(int v, int bits) {
  int top = (1 << bits) - 1;
  return (v * top + 127) / 255;
}
int Widen(int level, int bits) {
  return level << (8 - bits) | level >> (2 * bits - 8);
}

void Put565(uint8_t* out, int r5, int g6, int b5) {
  uint16_t w = static_cast<uint16_t>(r5 << 11 | g6 << 5 | b5);
  out[0] = static_cast<uint8_t>(w);
  out[1] = static_cast<uint8_t>(w >> 8);
}

}  // namespace

void RgbTo565(const uint8_t* rgb, uint32_t width, uint32_t height, bool dither, uint8_t* out) {
  if (!dither) {
    for (size_t i = 0, n = size_t{width} * height; i < n; ++i) {
      Put565(out + i * 2, Level(rgb[i * 3], 5), Level(rgb[i * 3 + 1], 6), Level(rgb[i * 3 + 2], 5));
    }
    return;
  }
  Diffuse(rgb, width, height, [&](size_t i, const std::array<int, 3>& want) {
    int r = Level(want[0], 5), g = Level(want[1], 6), b = Level(want[2], 5);
    Put565(out + i * 2, r, g, b);
    return std::array<int, 3>{Widen(r, 5), Widen(g, 6), Widen(b, 5)};
  });
}

void Rgb565ToRgb(const uint8_t* words, size_t pixels, uint8_t* rgb) {
  for (size_t i = 0; i < pixels; ++i) {
    int w = words[i * 2] | words[i * 2 + 1] << 8;
    rgb[i * 3] = static_cast<uint8_t>(Widen(w >> 11, 5));
    rgb[i * 3 + 1] = static_cast<uint8_t>(Widen((w >> 5) & 0x3F, 6));
    rgb[i * 3 + 2] = static_cast<uint8_t>(Widen(w & 0x1F, 5));
  }
}

void IndexedToRgb(const uint8_t* indexes, size_t pixels, const std::vector<uint8_t>& palette, uint8_t* rgb) {
  for (size_t i = 0; i < pixels; ++i) {
    size_t at = size_t{indexes[i]} * 3;
    bool known = at + 3 <= palette.size();
    for (size_t c = 0; c < 3; ++c) rgb[i * 3 + c] = known ? palette[at + c] : 0;
  }
}

void SwapRedBlue(const uint8_t* in, size_t pixels, uint8_t* out) {
  for (size_t i = 0; i < pixels * 3; i += 3) {
    uint8_t first = in[i];
    out[i + 1] = in[i + 1];
    out[i] = in[i + 2];
    out[i + 2] = first;
  }
}

std::vector<uint8_t> ToRgb(const Picture& picture) {
  size_t pixels = size_t{picture.width} * picture.height;
  std::vector<uint8_t> rgb(pixels * 3);
  switch (picture.format) {
    case PixelFormat::kIndexed:
      IndexedToRgb(picture.pixels.data(), pixels, picture.palette, rgb.data());
      break;
    case PixelFormat::kRgb565:
      Rgb565ToRgb(picture.pixels.data(), pixels, rgb.data());
      break;
    case PixelFormat::kRgb:
      rgb = picture.pixels;
      break;
  }
  return rgb;
}

}  // namespace zem::tools
