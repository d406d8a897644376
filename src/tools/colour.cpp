#include "tools/colour.h"

#include <algorithm>
#include <array>
#include <limits>
#include <queue>
#include <utility>

#include "tools/inputs.h"

namespace zem::tools {
namespace {

constexpr size_t kMaxEntries = 256;
constexpr size_t kMaxExactColours = 65536;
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

// A colour's bits mixed over all of a hash slot's.
size_t Spread(uint32_t colour) {
  return static_cast<size_t>((uint64_t{colour} * 0x9E3779B97F4A7C15u) >> 32);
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

ColourHistogram::ColourHistogram() : keys_(1024, kNoColour), counts_(1024, 0) {}

uint64_t& ColourHistogram::CountOf(uint32_t colour) {
  for (;;) {
    const size_t mask = keys_.size() - 1;
    size_t at = Spread(colour) & mask;
    while (keys_[at] != kNoColour && keys_[at] != colour) at = (at + 1) & mask;
    if (keys_[at] == colour) return counts_[at];
    if (2 * (colours_ + 1) <= keys_.size()) {
      keys_[at] = colour, ++colours_;
      return counts_[at];
    }
    std::vector<uint32_t> keys(keys_.size() * 2, kNoColour);
    std::vector<uint64_t> counts(keys.size(), 0);
    for (size_t i = 0; i < keys_.size(); ++i) {
      if (keys_[i] == kNoColour) continue;
      size_t to = Spread(keys_[i]) & (keys.size() - 1);
      while (keys[to] != kNoColour) to = (to + 1) & (keys.size() - 1);
      keys[to] = keys_[i], counts[to] = counts_[i];
    }
    keys_ = std::move(keys), counts_ = std::move(counts);
  }
}

void ColourHistogram::SpillToBins() {
  bins_.resize(size_t{1} << (3 * kBinBits));
  for (size_t i = 0; i < keys_.size(); ++i) {
    if (keys_[i] == kNoColour) continue;
    const uint32_t colour = keys_[i];
    const uint64_t count = counts_[i];
    const uint8_t p[3] = {uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour)};
    Bin& bin = bins_[BinOf(p)];
    bin.count += count;
    bin.r += p[0] * count, bin.g += p[1] * count, bin.b += p[2] * count;
  }
  keys_.clear(), counts_.clear(), colours_ = 0;
}

void ColourHistogram::Add(const uint8_t* rgb, size_t pixels) {
  uint32_t last = std::numeric_limits<uint32_t>::max();
  uint64_t* last_count = nullptr;
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t* p = rgb + i * 3;
    if (!bins_.empty()) {
      Bin& bin = bins_[BinOf(p)];
      ++bin.count;
      bin.r += p[0], bin.g += p[1], bin.b += p[2];
      continue;
    }
    const uint32_t colour = Pack(p);
    if (colour != last || !last_count) {
      last = colour;
      last_count = &CountOf(colour);
    }
    ++*last_count;
    if (colours_ > kMaxExactColours) {
      SpillToBins();
      last_count = nullptr;
    }
  }
}

void ColourHistogram::AddColour(uint32_t colour, uint64_t pixels) {
  if (bins_.empty()) {
    CountOf(colour) += pixels;
    if (colours_ <= kMaxExactColours) return;
    SpillToBins();
    return;
  }
  const uint8_t p[3] = {uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour)};
  Bin& bin = bins_[BinOf(p)];
  bin.count += pixels;
  bin.r += p[0] * pixels, bin.g += p[1] * pixels, bin.b += p[2] * pixels;
}

namespace {

// What the cut sorts, small so that sorting moves little: one colour and
// where its pixel count and sums are.
struct CutEntry {
  std::array<uint8_t, 3> c;
  uint32_t at;
};
struct CutSums {
  uint64_t count, r, g, b;
};

// Sorts entries [begin, end) by one byte of the colour, ties in the order
// they had; every byte between lo and hi.
void SortBy(std::vector<CutEntry>& entries, std::vector<CutEntry>& spare, size_t begin, size_t end, size_t byte,
            int lo = 0, int hi = 255) {
  if (end - begin <= 32) {
    // Insertion, as stable.
    for (size_t i = begin + 1; i < end; ++i) {
      const CutEntry e = entries[i];
      size_t j = i;
      for (; j > begin && entries[j - 1].c[byte] > e.c[byte]; --j) entries[j] = entries[j - 1];
      entries[j] = e;
    }
    return;
  }
  // Counted from lo: a box's few levels leave most of the counts untouched.
  std::array<uint32_t, 257> start;
  const size_t levels = static_cast<size_t>(hi - lo + 1);
  std::fill_n(start.begin(), levels + 1, 0);
  const CutEntry* from = &entries[begin];
  for (size_t i = 0; i < end - begin; ++i) ++start[size_t{from[i].c[byte]} - lo + 1];
  for (size_t v = 1; v <= levels; ++v) start[v] += start[v - 1];
  spare.resize(end - begin);
  for (size_t i = 0; i < end - begin; ++i) spare[start[size_t{from[i].c[byte]} - lo]++] = from[i];
  std::copy(spare.begin(), spare.end(), entries.begin() + static_cast<std::ptrdiff_t>(begin));
}

// Distinct colours in any order to the cut's entries, in a fixed order (by
// colour, a byte at a time from the last), so that the same colours
// always give the same palette.
void SortedEntries(const uint32_t* colours, const uint64_t* counts, size_t n, std::vector<CutEntry>& entries,
                   std::vector<CutSums>& sums) {
  entries.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const uint32_t colour = colours[i];
    entries.push_back({{uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour)}, static_cast<uint32_t>(i)});
  }
  std::vector<CutEntry> spare;
  for (size_t byte = 3; byte-- > 0;) SortBy(entries, spare, 0, entries.size(), byte);
  sums.reserve(entries.size());
  for (CutEntry& e : entries) {
    const uint64_t count = counts[e.at];
    e.at = static_cast<uint32_t>(sums.size());
    sums.push_back({count, e.c[0] * count, e.c[1] * count, e.c[2] * count});
  }
}

// The boxes are ranges of `entries`; the box with the most pixels times
// its longest side is cut at the median of that side until there are
// enough; each box gives its mean colour. `error`: the squared error of
// the pixels each taken as its box's colour.
std::vector<uint8_t> MedianCut(std::vector<CutEntry>& entries, const std::vector<CutSums>& sums,
                               size_t entries_wanted, uint64_t* error = nullptr) {
  std::vector<CutEntry> spare;
  struct Box {
    size_t begin, end;
    uint64_t count;
    int axis, extent, lo;  // the longest side, its length and where it starts
    uint64_t score;        // pixels times longest side
    bool cuttable;   // of more than one colour
  };
  auto measure = [&](size_t begin, size_t end) {
    Box box{begin, end, 0, 0, -1, 0, 0, end - begin > 1};
    std::array<int, 3> lo{255, 255, 255}, hi{0, 0, 0};
    for (size_t i = begin; i < end; ++i) {
      box.count += sums[entries[i].at].count;
      for (size_t a = 0; a < 3; ++a) {
        lo[a] = std::min<int>(lo[a], entries[i].c[a]);
        hi[a] = std::max<int>(hi[a], entries[i].c[a]);
      }
    }
    for (size_t a = 0; a < 3; ++a) {
      if (hi[a] - lo[a] > box.extent) box.extent = hi[a] - lo[a], box.axis = static_cast<int>(a), box.lo = lo[a];
    }
    // A box of several colours with no extent still differs in some channel's low bits.
    box.score = box.count * static_cast<uint64_t>(box.extent + 1);
    return box;
  };
  std::vector<Box> boxes;
  // The boxes that can be cut, the best (and of those the last) on top.
  std::priority_queue<std::pair<uint64_t, size_t>> cuttable;
  auto place = [&](size_t at, const Box& box) {
    if (at == boxes.size()) boxes.push_back(box);
    boxes[at] = box;
    if (box.cuttable) cuttable.push({box.score, at});
  };
  if (!entries.empty()) place(0, measure(0, entries.size()));
  while (boxes.size() < std::min(entries_wanted, kMaxEntries) && !cuttable.empty()) {
    const size_t pick = cuttable.top().second;
    cuttable.pop();
    const Box box = boxes[pick];
    SortBy(entries, spare, box.begin, box.end, static_cast<size_t>(box.axis), box.lo, box.lo + box.extent);
    uint64_t seen = 0;
    size_t cut = box.begin + 1;
    for (size_t i = box.begin; i + 1 < box.end; ++i) {
      seen += sums[entries[i].at].count;
      cut = i + 1;
      if (seen >= box.count / 2) break;
    }
    place(pick, measure(box.begin, cut));
    place(boxes.size(), measure(cut, box.end));
  }
  std::vector<uint8_t> palette;
  for (const Box& box : boxes) {
    uint64_t r = 0, g = 0, b = 0;
    for (size_t i = box.begin; i < box.end; ++i) {
      const CutSums& sum = sums[entries[i].at];
      r += sum.r, g += sum.g, b += sum.b;
    }
    for (uint64_t sum : {r, g, b}) palette.push_back(static_cast<uint8_t>((sum + box.count / 2) / box.count));
    if (!error) continue;
    const uint8_t* mean = &palette[palette.size() - 3];
    for (size_t i = box.begin; i < box.end; ++i) {
      uint64_t d2 = 0;
      for (size_t a = 0; a < 3; ++a) {
        const int d = entries[i].c[a] - mean[a];
        d2 += static_cast<uint64_t>(d * d);
      }
      *error += d2 * sums[entries[i].at].count;
    }
  }
  return palette;
}

}  // namespace

std::vector<uint8_t> ColourHistogram::MakePalette(size_t entries_wanted) const {
  std::vector<CutEntry> entries;
  std::vector<CutSums> sums;
  if (bins_.empty()) {
    std::vector<uint32_t> colours;
    std::vector<uint64_t> counts;
    colours.reserve(colours_), counts.reserve(colours_);
    for (size_t i = 0; i < keys_.size(); ++i) {
      if (keys_[i] == kNoColour) continue;
      colours.push_back(keys_[i]), counts.push_back(counts_[i]);
    }
    SortedEntries(colours.data(), counts.data(), colours.size(), entries, sums);
  } else {
    for (uint32_t i = 0; i < bins_.size(); ++i) {
      const Bin& bin = bins_[i];
      if (!bin.count) continue;
      entries.push_back({{uint8_t(Channel(i, 0) << 3), uint8_t(Channel(i, 1) << 3), uint8_t(Channel(i, 2) << 3)},
                         static_cast<uint32_t>(sums.size())});
      sums.push_back({bin.count, bin.r, bin.g, bin.b});
    }
  }
  return MedianCut(entries, sums, entries_wanted);
}

std::vector<uint8_t> MedianCutPalette(const uint32_t* colours, const uint64_t* counts, size_t n,
                                      size_t entries_wanted, uint64_t* error) {
  std::vector<CutEntry> entries;
  std::vector<CutSums> sums;
  SortedEntries(colours, counts, n, entries, sums);
  if (error) *error = 0;
  return MedianCut(entries, sums, entries_wanted, error);
}

namespace {

size_t CacheSlot(uint32_t r, uint32_t g, uint32_t b) {
  return size_t{r} >> 2 << 12 | size_t{g} >> 2 << 6 | size_t{b} >> 2;
}

}  // namespace

PaletteMapper::PaletteMapper(std::vector<uint8_t> palette)
    : cache_(size_t{1} << 18, -1), cells_((size_t{1} << 18) / 64, 0) {
  Reset(std::move(palette));
}

void PaletteMapper::Reset(std::vector<uint8_t> palette) {
  for (uint32_t slot : cached_) cache_[slot] = -1;
  cached_.clear();
  for (const Entry& e : by_green_) {
    const size_t cell = CacheSlot(static_cast<uint32_t>(e.r), static_cast<uint32_t>(e.g), static_cast<uint32_t>(e.b));
    cells_[cell / 64] = 0;
  }
  by_green_.clear();
  palette_ = std::move(palette);
  palette_.resize(std::min(palette_.size() / 3, kMaxEntries) * 3);
  exact_colours_.fill(UINT32_MAX);
  recent_colours_.fill(UINT32_MAX);
  for (size_t i = 0; i < palette_.size() / 3; ++i) {
    const uint32_t colour = Pack(&palette_[i * 3]);
    size_t at = ExactSlot(colour);
    while (exact_colours_[at] != UINT32_MAX && exact_colours_[at] != colour) at = (at + 1) % kExactSlots;
    if (exact_colours_[at] == UINT32_MAX) exact_colours_[at] = colour, exact_entries_[at] = static_cast<uint8_t>(i);
  }
  for (size_t i = palette_.size() / 3; i-- > 0;) {
    const uint8_t* p = &palette_[i * 3];
    by_green_.push_back({p[1], p[0], p[2], static_cast<uint8_t>(i)});
    const size_t cell = CacheSlot(p[0], p[1], p[2]);
    cells_[cell / 64] |= uint64_t{1} << (cell % 64);
  }
  std::sort(by_green_.begin(), by_green_.end(),
            [](const Entry& x, const Entry& y) { return x.g != y.g ? x.g < y.g : x.index < y.index; });
  size_t at = 0;
  for (int level = 0; level <= 256; ++level) {
    while (at < by_green_.size() && by_green_[at].g < level) ++at;
    green_start_[static_cast<size_t>(level)] = static_cast<uint16_t>(at);
  }
}

// The entry of least 2*dr^2 + 4*dg^2 + 3*db^2, the lowest index among
// equals: outwards from the green level, each way until green alone is
// farther than the best so far.
uint8_t PaletteMapper::Search(int r, int g, int b, uint8_t first) const {
  int best = std::numeric_limits<int>::max();
  int pick = 0;
  auto consider = [&](const Entry& e) {
    const int dr = e.r - r, dg = e.g - g, db = e.b - b;
    const int d = 2 * dr * dr + 4 * dg * dg + 3 * db * db;
    if (d < best || (d == best && e.index < pick)) best = d, pick = e.index;
  };
  if (size_t{first} * 3 < palette_.size()) {
    const uint8_t* p = &palette_[size_t{first} * 3];
    consider({p[1], p[0], p[2], first});
  }
  const size_t start = green_start_[static_cast<size_t>(g)];
  for (size_t i = start; i < by_green_.size(); ++i) {
    const int dg = by_green_[i].g - g;
    if (4 * dg * dg > best) break;
    consider(by_green_[i]);
  }
  for (size_t i = start; i-- > 0;) {
    const int dg = by_green_[i].g - g;
    if (4 * dg * dg > best) break;
    consider(by_green_[i]);
  }
  return static_cast<uint8_t>(pick);
}

uint8_t PaletteMapper::Nearest(uint8_t r, uint8_t g, uint8_t b) {
  const uint32_t colour = uint32_t{r} << 16 | uint32_t{g} << 8 | b;
  const size_t recent = RecentSlot(colour);
  if (recent_colours_[recent] == colour) return recent_entries_[recent];
  recent_colours_[recent] = colour;
  const size_t slot = CacheSlot(r, g, b);
  if (cells_[slot / 64] >> (slot % 64) & 1) {
    for (size_t at = ExactSlot(colour); exact_colours_[at] != UINT32_MAX; at = (at + 1) % kExactSlots) {
      if (exact_colours_[at] == colour) return recent_entries_[recent] = exact_entries_[at];
    }
  }
  if (cache_[slot] < 0) {
    cache_[slot] = last_found_ = Search((r & 0xFC) | 2, (g & 0xFC) | 2, (b & 0xFC) | 2, last_found_);
    cached_.push_back(static_cast<uint32_t>(slot));
  }
  return recent_entries_[recent] = static_cast<uint8_t>(cache_[slot]);
}

void PaletteMapper::Map(const uint8_t* rgb, uint32_t width, uint32_t height, bool dither, uint8_t* out) {
  if (!dither) {
    // A pixel of its left neighbour's colour takes its entry.
    uint32_t last = UINT32_MAX;
    uint8_t last_index = 0;
    for (size_t i = 0, n = size_t{width} * height; i < n; ++i) {
      const uint32_t colour = Pack(&rgb[i * 3]);
      if (colour != last) last = colour, last_index = Nearest(rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2]);
      out[i] = last_index;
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

bool CanvasPalette::Index(const uint8_t* rgb, uint32_t width, uint32_t height, bool dither, Picture& out) {
  const size_t pixels = size_t{width} * height;
  out.width = width;
  out.height = height;
  out.format = PixelFormat::kIndexed;
  out.pixels.resize(pixels);
  auto key = [&](size_t i) {
    return uint32_t{rgb[i * 3]} << 16 | uint32_t{rgb[i * 3 + 1]} << 8 | rgb[i * 3 + 2];
  };

  // The colours on the canvas: their entries, -1 for those without one yet.
  std::unordered_map<uint32_t, int> seen;
  std::vector<uint32_t> added;  // in the order they first appear
  std::array<bool, 256> used{};
  uint32_t last = 0xFFFFFFFFu;
  for (size_t i = 0; i < pixels && seen.size() <= 256; ++i) {
    const uint32_t c = key(i);
    if (c == last) continue;
    last = c;
    if (seen.count(c)) continue;
    auto old = entries_.find(c);
    seen.emplace(c, old == entries_.end() ? -1 : old->second);
    if (old != entries_.end()) {
      used[old->second] = true;
    } else {
      added.push_back(c);
    }
  }
  if (seen.size() <= 256) {
    std::unordered_map<uint32_t, uint8_t> kept;
    size_t free = 0;
    for (const auto& [c, entry] : seen) {
      if (entry >= 0) kept.emplace(c, static_cast<uint8_t>(entry));
    }
    for (uint32_t c : added) {
      while (used[free]) ++free;
      used[free] = true;
      kept.emplace(c, static_cast<uint8_t>(free));
    }
    palette_.resize(kMaxEntries * 3);
    for (const auto& [c, entry] : kept) {
      palette_[entry * 3] = uint8_t(c >> 16), palette_[entry * 3 + 1] = uint8_t(c >> 8),
                       palette_[entry * 3 + 2] = uint8_t(c);
    }
    entries_ = std::move(kept);
    last = 0xFFFFFFFFu;
    uint8_t index = 0;
    for (size_t i = 0; i < pixels; ++i) {
      const uint32_t c = key(i);
      if (c != last) last = c, index = entries_.at(c);
      out.pixels[i] = index;
    }
    out.palette = palette_;
    return true;
  }
  ColourHistogram histogram;
  histogram.Add(rgb, pixels);
  PaletteMapper mapper(histogram.MakePalette());
  mapper.Map(rgb, width, height, dither, out.pixels.data());
  palette_ = mapper.palette();
  palette_.resize(kMaxEntries * 3);
  entries_.clear();
  for (size_t e = 0; e < palette_.size() / 3; ++e)
    entries_.emplace(
        uint32_t{palette_[e * 3]} << 16 | uint32_t{palette_[e * 3 + 1]} << 8 | palette_[e * 3 + 2],
        static_cast<uint8_t>(e));
  out.palette = palette_;
  return false;
}

std::array<uint8_t, 3> ParseColour(const std::string& text) {
  static const std::pair<const char*, std::array<uint8_t, 3>> kNamed[] = {
      {"black", {0, 0, 0}},   {"white", {255, 255, 255}}, {"red", {255, 0, 0}},
      {"green", {0, 255, 0}}, {"blue", {0, 0, 255}},      {"grey", {128, 128, 128}},
  };
  for (const auto& [name, colour] : kNamed) {
    if (text == name) return colour;
  }
  const std::string hex = !text.empty() && text[0] == '#' ? text.substr(1) : text;
  if (hex.size() == 6 && hex.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos) {
    const unsigned long v = std::stoul(hex, nullptr, 16);
    return {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  }
  throw ToolError("\"" + text +
                  "\" is no colour: give #RRGGBB (hex) or black, white, red, green, blue, grey");
}

}  // namespace zem::tools
