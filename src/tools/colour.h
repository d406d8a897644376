// Colour conversions between the readers' pictures and a file's pixel
// layouts: true colour to a palette (median cut) or to 5:6:5, with or
// without error diffusion, and back to red, green, blue for export.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "tools/picture.h"

namespace zem::tools {

// Counts the colours of red, green, blue pixels: every colour exactly up to
// 65536 of them, beyond that in bins of 5 bits per channel.
class ColourHistogram {
 public:
  ColourHistogram();
  void Add(const uint8_t* rgb, size_t pixels);
  // `pixels` pixels of one colour, 0xRRGGBB.
  void AddColour(uint32_t colour, uint64_t pixels);
  // Whether every colour added so far fits in a palette exactly.
  bool Exact() const { return bins_.empty() && colours_ <= 256; }
  // At most entries_wanted (up to 256) entries of red, green, blue: the
  // colours themselves when they are no more, else the mean colours of a
  // median cut.
  std::vector<uint8_t> MakePalette(size_t entries_wanted = 256) const;

 private:
  struct Bin {
    uint64_t count = 0, r = 0, g = 0, b = 0;
  };
  void SpillToBins();
  uint64_t& CountOf(uint32_t colour);
  // 0xRRGGBB -> pixels, open addressing at most half full (kNoColour: a free slot).
  static constexpr uint32_t kNoColour = UINT32_MAX;
  std::vector<uint32_t> keys_;
  std::vector<uint64_t> counts_;
  size_t colours_ = 0;
  std::vector<Bin> bins_;                          // empty while the colours are counted exactly
};

// ColourHistogram's palette of n distinct colours (0xRRGGBB, n at most
// 65536) of the given pixel counts, in any order. `error`: the squared
// error of the pixels each taken as the mean colour of its part of the cut.
std::vector<uint8_t> MedianCutPalette(const uint32_t* colours, const uint64_t* counts, size_t n,
                                      size_t entries_wanted = 256, uint64_t* error = nullptr);

// Maps red, green, blue to the nearest entry of a palette.
class PaletteMapper {
 public:
  explicit PaletteMapper(std::vector<uint8_t> palette);
  // As if made anew with `palette`, its storage kept.
  void Reset(std::vector<uint8_t> palette);
  uint8_t Nearest(uint8_t r, uint8_t g, uint8_t b);
  // pixels x 3 bytes of rgb to pixels indexes; `dither` diffuses the error
  // (Floyd-Steinberg) over a picture `width` pixels wide.
  void Map(const uint8_t* rgb, uint32_t width, uint32_t height, bool dither, uint8_t* out);
  const std::vector<uint8_t>& palette() const { return palette_; }

 private:
  // An entry as the search walks them: sorted by green, then by index.
  struct Entry {
    int16_t g, r, b;
    uint8_t index;
  };
  // `first`: an entry weighed before the others (the search is bounded by
  // its distance from the start), any entry giving the same answer.
  uint8_t Search(int r, int g, int b, uint8_t first) const;
  uint8_t last_found_ = 0;  // what the last search found: most often near the next
  std::vector<uint8_t> palette_;
  static constexpr size_t kExactSlots = 512;
  static size_t ExactSlot(uint32_t colour) { return (colour * 2654435761u) >> 23; }
  // The palette's colours (0xRRGGBB, UINT32_MAX for none), each with its
  // first entry: open addressing.
  std::array<uint32_t, kExactSlots> exact_colours_;
  std::array<uint8_t, kExactSlots> exact_entries_{};
  // The last colours asked, each in a slot of its own hash: what Nearest
  // gave (UINT32_MAX: none). Small enough to stay near, where cache_ is not.
  static constexpr size_t kRecentSlots = 4096;
  static size_t RecentSlot(uint32_t colour) { return (colour * 2654435761u) >> 20; }
  std::array<uint32_t, kRecentSlots> recent_colours_;
  std::array<uint8_t, kRecentSlots> recent_entries_{};
  std::vector<int16_t> cache_;   // 6 bits per channel; -1 not yet known
  std::vector<uint32_t> cached_;  // the slots of cache_ known
  std::vector<Entry> by_green_;
  std::array<uint16_t, 257> green_start_{};  // the first of by_green_ with green >= the level
  std::vector<uint64_t> cells_;  // a bit per cache slot holding a palette colour
};

// Palettes for frames composed in true colour, for 8-bit output. When the
// canvas holds at most 256 colours each has an entry of its own: a colour
// keeps its entry from frame to frame while it stays on the canvas, a new
// one takes the lowest entry no colour on the canvas uses, and entries no
// colour uses keep what they held (so the palette changes only where the
// colours do). A canvas of more colours gets a median-cut palette of its own
// and each pixel the nearest entry.
class CanvasPalette {
 public:
  // `out` becomes the indexed picture (width x height) with the palette,
  // all 256 entries (black until used, so that the first frame sets every
  // one). False when the canvas held more than 256 colours and was
  // quantised.
  bool Index(const uint8_t* rgb, uint32_t width, uint32_t height, bool dither, Picture& out);

 private:
  std::vector<uint8_t> palette_;
  std::unordered_map<uint32_t, uint8_t> entries_;  // 0xRRGGBB -> entry, the colours on the canvas
};

// A colour given by a user: #RRGGBB, RRGGBB, or black, white, red, green,
// blue, grey. Throws ToolError naming the forms.
std::array<uint8_t, 3> ParseColour(const std::string& text);

// True colour to little-endian 5:6:5 words, to the nearest level or with
// error diffusion.
void RgbTo565(const uint8_t* rgb, uint32_t width, uint32_t height, bool dither, uint8_t* out);
// 5:6:5 words to red, green, blue, each field widened by bit replication.
void Rgb565ToRgb(const uint8_t* words, size_t pixels, uint8_t* rgb);
// Palette indexes to red, green, blue (entries past the palette are black).
void IndexedToRgb(const uint8_t* indexes, size_t pixels, const std::vector<uint8_t>& palette, uint8_t* rgb);
// Exchanges the first and third byte of every 3-byte pixel (RGB <-> BGR).
void SwapRedBlue(const uint8_t* in, size_t pixels, uint8_t* out);

// The picture as red, green, blue.
std::vector<uint8_t> ToRgb(const Picture& picture);

}  // namespace zem::tools
