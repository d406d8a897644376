#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <memory>
#include <unordered_map>

#include "tools/colour.h"
#include "tools/inputs.h"

namespace zem::tools {
namespace {

struct GifClose {
  void operator()(GifFileType* gif) const {
    int ignored = 0;
    DGifCloseFile(gif, &ignored);
  }
};

[[noreturn]] void Fail(const std::string& path, const std::string& why) {
  throw ToolError(path + ": " + why);
}

// giflib's text for an error code; it has none for some codes.
std::string GifError(int code) {
  const char* text = GifErrorString(code);
  return text ? text : "error " + std::to_string(code);
}

std::vector<uint8_t> Colours(const ColorMapObject* map) {
  std::vector<uint8_t> rgb;
  if (!map) return rgb;
  for (int i = 0; i < map->ColorCount && i < 256; ++i) {
    rgb.insert(rgb.end(), {map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue});
  }
  return rgb;
}

// The canvas (red, green, blue) as an indexed picture with `table` as its
// palette: colours missing from the table take its free entries, and when
// none is left, the nearest colour.
Picture Index(const std::vector<uint8_t>& canvas, uint32_t width, uint32_t height,
              std::vector<uint8_t> table) {
  Picture picture;
  picture.width = width;
  picture.height = height;
  picture.format = PixelFormat::kIndexed;
  std::unordered_map<uint32_t, uint8_t> index;
  for (size_t i = table.size() / 3; i-- > 0;) {
    index[uint32_t{table[i * 3]} << 16 | uint32_t{table[i * 3 + 1]} << 8 | table[i * 3 + 2]] =
        static_cast<uint8_t>(i);
  }
  std::unique_ptr<PaletteMapper> mapper;
  picture.pixels.resize(size_t{width} * height);
  for (size_t i = 0; i < picture.pixels.size(); ++i) {
    const uint8_t* p = &canvas[i * 3];
    uint32_t key = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
    auto found = index.find(key);
    if (found != index.end()) {
      picture.pixels[i] = found->second;
    } else if (table.size() < 256 * 3) {
      uint8_t entry = static_cast<uint8_t>(table.size() / 3);
      table.insert(table.end(), p, p + 3);
      index.emplace(key, entry);
      picture.pixels[i] = entry;
    } else {
      if (!mapper) mapper = std::make_unique<PaletteMapper>(table);
      picture.pixels[i] = mapper->Nearest(p[0], p[1], p[2]);
    }
  }
  picture.palette = std::move(table);
  return picture;
}

}  // namespace

std::vector<Picture> ReadGif(const std::string& path, std::vector<uint16_t>* delays_cs) {
  int error = 0;
  std::unique_ptr<GifFileType, GifClose> gif(DGifOpenFileName(path.c_str(), &error));
  if (!gif) Fail(path, std::string("not a GIF file: ") + GifError(error));
  // The canvas is as large as the screen; refuse it before reading the images.
  if (uint64_t(std::max(gif->SWidth, 0)) * uint64_t(std::max(gif->SHeight, 0)) > kMaxFramePixels)
    Fail(path, "the screen of " + TooLargeText(uint64_t(gif->SWidth), uint64_t(gif->SHeight)));
  if (DGifSlurp(gif.get()) != GIF_OK) Fail(path, std::string("cannot read the GIF: ") + GifError(gif->Error));
  if (gif->ImageCount < 1) Fail(path, "the GIF holds no image");
  const uint32_t width = static_cast<uint32_t>(gif->SWidth), height = static_cast<uint32_t>(gif->SHeight);
  if (width == 0 || height == 0) Fail(path, "the GIF's screen is empty");

  const std::vector<uint8_t> global = Colours(gif->SColorMap);
  std::array<uint8_t, 3> background{0, 0, 0};
  if (size_t{static_cast<unsigned>(gif->SBackGroundColor)} * 3 + 3 <= global.size()) {
    std::copy_n(&global[static_cast<size_t>(gif->SBackGroundColor) * 3], 3, background.begin());
  }
  std::vector<uint8_t> canvas(size_t{width} * height * 3);
  for (size_t i = 0; i < canvas.size(); i += 3) std::copy(background.begin(), background.end(), &canvas[i]);

  std::vector<Picture> frames;
  for (int n = 0; n < gif->ImageCount; ++n) {
    const SavedImage& image = gif->SavedImages[n];
    GraphicsControlBlock gcb{};
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    DGifSavedExtensionToGCB(gif.get(), n, &gcb);
    const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
    const std::vector<uint8_t> table = Colours(map);
    if (table.empty()) Fail(path, "image " + std::to_string(n + 1) + " has no colour table");

    const int left = image.ImageDesc.Left, top = image.ImageDesc.Top;
    const int w = image.ImageDesc.Width, h = image.ImageDesc.Height;
    const std::vector<uint8_t> before =
        gcb.DisposalMode == DISPOSE_PREVIOUS ? canvas : std::vector<uint8_t>{};
    // DGifSlurp has already put the rows of interlaced images in order.
    for (int r = 0; r < h; ++r) {
      const int y = top + r;
      if (y < 0 || y >= static_cast<int>(height)) continue;
      for (int x = 0; x < w; ++x) {
        const int cx = left + x;
        if (cx < 0 || cx >= static_cast<int>(width)) continue;
        const int index =
            image.RasterBits[static_cast<size_t>(r) * static_cast<size_t>(w) + static_cast<size_t>(x)];
        if (index == gcb.TransparentColor) continue;
        if (size_t{static_cast<unsigned>(index)} * 3 + 3 > table.size()) {
          Fail(path, "image " + std::to_string(n + 1) + " names a colour past its colour table");
        }
        std::copy_n(&table[static_cast<size_t>(index) * 3], 3, &canvas[(size_t(y) * width + size_t(cx)) * 3]);
      }
    }
    frames.push_back(Index(canvas, width, height, table));
    if (delays_cs) delays_cs->push_back(static_cast<uint16_t>(std::max(gcb.DelayTime, 0)));

    // The disposal applies to the frame's rectangle before the next frame.
    if (gcb.DisposalMode == DISPOSE_BACKGROUND || gcb.DisposalMode == DISPOSE_PREVIOUS) {
      for (int y = std::max(top, 0); y < std::min(top + h, static_cast<int>(height)); ++y) {
        for (int x = std::max(left, 0); x < std::min(left + w, static_cast<int>(width)); ++x) {
          uint8_t* p = &canvas[(size_t(y) * width + size_t(x)) * 3];
          if (gcb.DisposalMode == DISPOSE_BACKGROUND) {
            std::copy(background.begin(), background.end(), p);
          } else {
            std::copy_n(&before[(size_t(y) * width + size_t(x)) * 3], 3, p);
          }
        }
      }
    }
  }
  return frames;
}

}  // namespace zem::tools
