// Readers of encode inputs: PNG files, animated GIF files and raw frames on
// a stream. They throw ToolError with the file's name and the reason.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/picture.h"

namespace zem::tools {

struct ToolError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// No ZEM frame holds more pixels: 128 strips of at most 65520 bytes, at
// one byte a pixel. The readers refuse larger pictures before decoding them.
inline constexpr uint64_t kMaxFramePixels = 128 * 65520;
// "WxH is more pixels than a ZEM frame holds (at most N)".
std::string TooLargeText(uint64_t width, uint64_t height);

// A PNG file: palette images as indexes with their palette (any bit depth),
// everything else as red, green, blue (alpha dropped, 16-bit channels cut
// to their high byte).
Picture ReadPng(const std::string& path);

// An animated GIF, every frame composited on the canvas by the disposal
// method of the frame before. Each frame is an indexed picture whose palette
// is the frame's colour table, extended by colours that earlier frames left
// on the canvas; `delays_cs` gets each frame's delay in 1/100 s.
std::vector<Picture> ReadGif(const std::string& path, std::vector<uint16_t>* delays_cs = nullptr);

// Raw frames: "WxH:FMT" with FMT pal8, rgb565, bgr24 or rgb24.
struct RawFormat {
  uint32_t width = 0;
  uint32_t height = 0;
  PixelFormat format = PixelFormat::kRgb;
  bool bgr = false;  // bgr24: blue, green, red on the stream
  uint32_t FrameBytes() const;
};
// Throws ToolError for a malformed description.
RawFormat ParseRawFormat(const std::string& text);

// Reads frames of `format` from `stream`, named `name` in errors.
class RawReader {
 public:
  RawReader(std::FILE* stream, std::string name, const RawFormat& format, std::vector<uint8_t> palette);
  // The next frame, or nothing at the end of the stream; a stream that
  // ends inside a frame throws.
  std::optional<Picture> Next();

 private:
  std::FILE* stream_;
  std::string name_;
  RawFormat format_;
  std::vector<uint8_t> palette_;
  uint64_t frames_ = 0;
};

// A palette file: 3 bytes (red, green, blue) per entry, 1 to 256 entries.
std::vector<uint8_t> ReadPaletteFile(const std::string& path);

}  // namespace zem::tools
