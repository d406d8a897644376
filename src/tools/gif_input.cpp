#include <gif_lib.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>

#include "tools/inputs.h"

namespace zem::tools {
namespace {

struct GifClose {
  void operator()(GifFileType* gif) const {
    int ignored = 0;
    DGifCloseFile(gif, &ignored);
  }
};
using GifHandle = std::unique_ptr<GifFileType, GifClose>;

[[noreturn]] void Fail(const std::string& path, const std::string& why) {
  throw ToolError(path + ": " + why);
}

// giflib's text for an error code; it has none for some codes.
std::string GifError(int code) {
  const char* text = GifErrorString(code);
  return text ? text : "error " + std::to_string(code);
}

GifHandle Open(const std::string& path) {
  int error = 0;
  GifHandle gif(DGifOpenFileName(path.c_str(), &error));
  if (!gif) Fail(path, std::string("not a GIF file: ") + GifError(error));
  // The canvas is as large as the screen; refuse it before reading the images.
  if (uint64_t(std::max(gif->SWidth, 0)) * uint64_t(std::max(gif->SHeight, 0)) > kMaxFramePixels)
    Fail(path, "the screen of " + TooLargeText(uint64_t(gif->SWidth), uint64_t(gif->SHeight)));
  if (gif->SWidth <= 0 || gif->SHeight <= 0) Fail(path, "the GIF's screen is empty");
  return gif;
}

[[noreturn]] void ReadFailed(const std::string& path, const GifFileType& gif) {
  Fail(path, "cannot read the GIF: " + GifError(gif.Error));
}

// The record's extensions: the graphic control block of a graphics control
// extension, when there is one. Reads past every sub-block.
void ReadExtension(const std::string& path, GifFileType* gif, GraphicsControlBlock& gcb) {
  int code = 0;
  GifByteType* block = nullptr;
  if (DGifGetExtension(gif, &code, &block) != GIF_OK) ReadFailed(path, *gif);
  if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) DGifExtensionToGCB(block[0], block + 1, &gcb);
  while (block) {
    if (DGifGetExtensionNext(gif, &block) != GIF_OK) ReadFailed(path, *gif);
  }
}

GraphicsControlBlock NoControl() {
  GraphicsControlBlock gcb{};
  gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
  gcb.TransparentColor = NO_TRANSPARENT_COLOR;
  return gcb;
}

}  // namespace

uint16_t ShownDelay(uint16_t delay_cs) {
  return delay_cs <= 1 ? kShortGifDelayShownCs : delay_cs;
}

std::vector<uint16_t> ReadGifDelays(const std::string& path) {
  GifHandle gif = Open(path);
  std::vector<uint16_t> delays;
  GraphicsControlBlock gcb = NoControl();
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &type) != GIF_OK) ReadFailed(path, *gif);
    if (type == TERMINATE_RECORD_TYPE) break;
    if (type == EXTENSION_RECORD_TYPE) {
      ReadExtension(path, gif.get(), gcb);
    } else if (type == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(gif.get()) != GIF_OK) ReadFailed(path, *gif);
      int code_size = 0;
      GifByteType* block = nullptr;
      if (DGifGetCode(gif.get(), &code_size, &block) != GIF_OK) ReadFailed(path, *gif);
      while (block) {
        if (DGifGetCodeNext(gif.get(), &block) != GIF_OK) ReadFailed(path, *gif);
      }
      delays.push_back(static_cast<uint16_t>(std::clamp(gcb.DelayTime, 0, 65535)));
      gcb = NoControl();
    }
  }
  if (delays.empty()) Fail(path, "the GIF holds no image");
  return delays;
}

namespace {

// Each image's output frames at `fps`: image k starts at the frame nearest
// its time. Empty when two images would start on one frame.
std::vector<uint32_t> Repeats(const std::vector<uint16_t>& shown_cs, double fps, uint64_t* frames) {
  std::vector<uint32_t> repeats;
  repeats.reserve(shown_cs.size());
  uint64_t time_cs = 0, start = 0;
  for (uint16_t d : shown_cs) {
    time_cs += d;
    const auto next = static_cast<uint64_t>(std::floor(double(time_cs) * fps / 100.0 + 0.5));
    if (next <= start) return {};
    repeats.push_back(static_cast<uint32_t>(next - start));
    start = next;
  }
  *frames = start;
  return repeats;
}

}  // namespace

GifTiming ChooseGifTiming(const std::vector<uint16_t>& delays_cs) {
  std::vector<uint16_t> shown;
  uint64_t total_cs = 0;
  uint32_t step = 0;  // the delays' greatest common divisor
  for (uint16_t d : delays_cs) {
    shown.push_back(ShownDelay(d));
    total_cs += shown.back();
    step = std::gcd(step, uint32_t{shown.back()});
  }
  GifTiming timing;
  timing.gif_seconds = double(total_cs) / 100.0;
  // Rates that hold every delay exactly come first: 100 / step frames a
  // second, times the least whole number that reaches the player's lowest.
  std::vector<double> rates;
  if (step) {
    const double exact = 100.0 / step;
    rates.push_back(exact * std::max(1.0, std::ceil(kMinGifFps / exact)));
  }
  std::vector<double> others;
  for (uint32_t n = 100; n >= 100 / kMaxGifFps; --n) others.push_back(100.0 / n);
  for (uint32_t f = kMinGifFps; f <= kMaxGifFps; ++f) others.push_back(f);
  std::sort(others.begin(), others.end());
  rates.insert(rates.end(), others.begin(), others.end());

  std::optional<GifTiming> fallback;
  for (double fps : rates) {
    if (fps > kMaxGifFps || fps < kMinGifFps) continue;
    uint64_t frames = 0;
    std::vector<uint32_t> repeats = Repeats(shown, fps, &frames);
    if (repeats.empty()) continue;
    GifTiming t = timing;
    t.fps = fps;
    t.repeats = std::move(repeats);
    t.played_seconds = double(frames) / fps;
    if (std::abs(t.played_seconds - t.gif_seconds) <= kGifDurationTolerance * t.gif_seconds) return t;
    if (!fallback) fallback = std::move(t);
  }
  return *fallback;
}

// The canvas and the image being read: one of each, whatever the GIF's length.
struct GifReader::State {
  std::string path;
  GifHandle gif;
  uint32_t width = 0, height = 0;
  Rgb background{};
  std::vector<uint8_t> canvas;
  std::vector<uint8_t> saved;  // the rectangle under an image disposed of to the previous canvas
  std::vector<GifPixelType> row;
  GraphicsControlBlock gcb = NoControl();
  // The last image's rectangle (clipped) and disposal, applied before the next.
  int left = 0, top = 0, right = 0, bottom = 0;
  int disposal = DISPOSAL_UNSPECIFIED;
  uint32_t images = 0;

  void Dispose() {
    if (disposal != DISPOSE_BACKGROUND && disposal != DISPOSE_PREVIOUS) return;
    const size_t span = size_t(right - left) * 3;
    for (int y = top; y < bottom; ++y) {
      uint8_t* p = &canvas[(size_t(y) * width + size_t(left)) * 3];
      if (disposal == DISPOSE_PREVIOUS) {
        std::copy_n(&saved[size_t(y - top) * span], span, p);
      } else {
        for (size_t x = 0; x < span; x += 3) std::copy(background.begin(), background.end(), p + x);
      }
    }
    disposal = DISPOSAL_UNSPECIFIED;
  }

  void ReadImage() {
    GifFileType* g = gif.get();
    if (DGifGetImageDesc(g) != GIF_OK) ReadFailed(path, *g);
    const GifImageDesc& d = g->Image;
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : g->SColorMap;
    const std::string name = "image " + std::to_string(images + 1);
    if (!map || map->ColorCount < 1) Fail(path, name + " has no colour table");
    if (d.Width <= 0 || d.Height <= 0) Fail(path, name + " is empty");
    Dispose();
    left = std::clamp(d.Left, 0, int(width));
    top = std::clamp(d.Top, 0, int(height));
    right = std::clamp(d.Left + d.Width, left, int(width));
    bottom = std::clamp(d.Top + d.Height, top, int(height));
    disposal = gcb.DisposalMode;
    if (disposal == DISPOSE_PREVIOUS) {
      const size_t span = size_t(right - left) * 3;
      saved.resize(span * size_t(bottom - top));
      for (int y = top; y < bottom; ++y)
        std::copy_n(&canvas[(size_t(y) * width + size_t(left)) * 3], span, &saved[size_t(y - top) * span]);
    }
    row.resize(size_t(d.Width));
    // Interlaced images send every 8th row from 0, every 8th from 4, every
    // 4th from 2, then every 2nd from 1.
    static constexpr int kStarts[] = {0, 4, 2, 1}, kSteps[] = {8, 8, 4, 2};
    const int passes = d.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
      const int first = d.Interlace ? kStarts[pass] : 0, step = d.Interlace ? kSteps[pass] : 1;
      for (int r = first; r < d.Height; r += step) {
        if (DGifGetLine(g, row.data(), d.Width) != GIF_OK) ReadFailed(path, *g);
        const int y = d.Top + r;
        if (y < 0 || y >= int(height)) continue;
        for (int x = 0; x < d.Width; ++x) {
          const int cx = d.Left + x, index = row[size_t(x)];
          if (cx < 0 || cx >= int(width) || index == gcb.TransparentColor) continue;
          if (index >= map->ColorCount) Fail(path, name + " names a colour past its colour table");
          const GifColorType& c = map->Colors[index];
          uint8_t* p = &canvas[(size_t(y) * width + size_t(cx)) * 3];
          p[0] = c.Red, p[1] = c.Green, p[2] = c.Blue;
        }
      }
    }
    delay_cs = static_cast<uint16_t>(std::clamp(gcb.DelayTime, 0, 65535));
    gcb = NoControl();
    ++images;
  }

  uint16_t delay_cs = 0;
};

GifReader::GifReader(const std::string& path, Rgb background) : s_(new State) {
  s_->path = path;
  s_->gif = Open(path);
  s_->width = static_cast<uint32_t>(s_->gif->SWidth);
  s_->height = static_cast<uint32_t>(s_->gif->SHeight);
  s_->background = background;
  s_->canvas.resize(size_t{s_->width} * s_->height * 3);
  for (size_t i = 0; i < s_->canvas.size(); i += 3)
    std::copy(background.begin(), background.end(), &s_->canvas[i]);
}

GifReader::~GifReader() = default;

uint32_t GifReader::width() const {
  return s_->width;
}
uint32_t GifReader::height() const {
  return s_->height;
}
const std::vector<uint8_t>& GifReader::canvas() const {
  return s_->canvas;
}
uint16_t GifReader::delay_cs() const {
  return s_->delay_cs;
}

bool GifReader::Next() {
  State& s = *s_;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(s.gif.get(), &type) != GIF_OK) ReadFailed(s.path, *s.gif);
    if (type == TERMINATE_RECORD_TYPE) {
      if (s.images == 0) Fail(s.path, "the GIF holds no image");
      return false;
    }
    if (type == EXTENSION_RECORD_TYPE) {
      ReadExtension(s.path, s.gif.get(), s.gcb);
    } else if (type == IMAGE_DESC_RECORD_TYPE) {
      s.ReadImage();
      return true;
    }
  }
}

std::vector<Picture> ReadGif(const std::string& path, std::vector<uint16_t>* delays_cs, Rgb background) {
  GifReader reader(path, background);
  std::vector<Picture> frames;
  while (reader.Next()) {
    Picture p;
    p.width = reader.width();
    p.height = reader.height();
    p.pixels = reader.canvas();
    frames.push_back(std::move(p));
    if (delays_cs) delays_cs->push_back(reader.delay_cs());
  }
  return frames;
}

}  // namespace zem::tools
