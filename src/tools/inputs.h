// Readers of encode inputs: PNG files, animated GIF files and raw frames on
// a stream. They throw ToolError with the file's name and the reason.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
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

// "1 frame", "2 frames": n and the noun, plural unless n is 1.
std::string Counted(uint64_t n, const std::string& noun);

// A PNG file: palette images as indexes with their palette (any bit depth),
// everything else as red, green, blue (alpha dropped, 16-bit channels cut
// to their high byte).
Picture ReadPng(const std::string& path);

using Rgb = std::array<uint8_t, 3>;

// An animated GIF read one image at a time and composed as browsers show
// it: on a red, green, blue canvas of the GIF's screen size, each image
// drawn through its own or the global colour table, transparent pixels
// leaving the canvas as it was, and the image's rectangle disposed of
// before the next (kept, cleared to `background`, or back to what it was).
// Where nothing was drawn the canvas is `background`; the GIF's own
// background colour is not used, as browsers do not. One canvas and one row
// of the image are held, whatever the GIF's length.
class GifReader {
 public:
  GifReader(const std::string& path, Rgb background);
  ~GifReader();
  GifReader(const GifReader&) = delete;
  GifReader& operator=(const GifReader&) = delete;
  uint32_t width() const;
  uint32_t height() const;
  // Composes the next image; false after the last.
  bool Next();
  const std::vector<uint8_t>& canvas() const;
  uint16_t delay_cs() const;  // the last image's delay as written, in 1/100 s

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// Every composed frame of a GIF, and each image's delay as written.
std::vector<Picture> ReadGif(const std::string& path, std::vector<uint16_t>* delays_cs = nullptr,
                             Rgb background = {});

// Each image's delay as written (1/100 s), read without decoding the images.
std::vector<uint16_t> ReadGifDelays(const std::string& path);

// Browsers show delays of 0 and 1 (1/100 s) as this.
inline constexpr uint16_t kShortGifDelayShownCs = 10;
uint16_t ShownDelay(uint16_t delay_cs);

// The rates a GIF may be given: the player's range, to 50 frames a second.
inline constexpr uint32_t kMinGifFps = 1;
inline constexpr uint32_t kMaxGifFps = 50;
// A duration further off than this fraction is worth a warning.
inline constexpr double kGifDurationTolerance = 0.01;

// A frame rate for a GIF's delays (as written) and how many frames each
// image lasts: every image starts on the frame nearest its time as shown,
// so within half a frame of it, and lasts at least one. The rate is one
// that holds every delay exactly when there is one from 1 to 50 frames a
// second, else the lowest that starts every image on a frame of its own
// and keeps the duration within the tolerance, else the lowest that starts
// every image on a frame of its own.
struct GifTiming {
  double fps = 0;
  std::vector<uint32_t> repeats;  // frames per image, each at least 1
  double gif_seconds = 0;         // the delays as shown
  double played_seconds = 0;      // the frames at fps
};
GifTiming ChooseGifTiming(const std::vector<uint16_t>& delays_cs);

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
