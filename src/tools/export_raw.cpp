// Frames for pipes: raw pixels one frame after the other (rgb24, or the
// file's own 5:6:5 or blue, green, red layout), and YUV4MPEG2 4:4:4.
#include <cstdio>
#include <string_view>
#include <utility>

#include "tools/export_sink.h"
#include "tools/inputs.h"

namespace zem::tools {
namespace {

// ffmpeg's name of the raw layout written for a file of `depth` bytes per pixel.
const char* RawPixelFormat(uint8_t depth, bool native_pixels) {
  // depth counts only for native pixels; otherwise every file gives rgb24.
  if (!native_pixels) return "rgb24";
  switch (depth) {
    case 2:
      return "rgb565le";
    case 3:
      return "bgr24";
    default:
      throw ToolError(
          "--pix-fmt native: 8-bit frames have no layout of their own without their palette; use rgb24");
  }
}

// Whole rates print without a denominator: 25 gives "25", while 12.5 gives "25/2".
std::string RateText(double fps) {
  const Rational r = RateAsRational(fps);
  return r.den == 1 ? std::to_string(r.num) : std::to_string(r.num) + "/" + std::to_string(r.den);
}

class RawSink : public FrameSink {
 public:
  // The layout is checked before the output is made.
  explicit RawSink(const SinkSetup& setup)
      : format_(RawPixelFormat(setup.depth, setup.native_pixels)), file_(setup.path) {}
  void Add(std::vector<uint8_t> rgb, FrameTime) override {
    const size_t pixels = rgb.size() / 3;
    if (format_ == std::string_view("rgb565le")) {
      // Packs in place: pixel i is written to bytes 2i and 2i + 1, which never reach the next
      // pixel to be read at 3i + 3.
      for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* p = &rgb[i * 3];
        // Keeps the top 5, 6 and 5 bits: red 255, green 128, blue 0 gives 0xF800 | 0x0400 =
        // 0xFC00, stored low byte first as 00 FC.
        const auto word = static_cast<uint16_t>((p[0] >> 3) << 11 | (p[1] >> 2) << 5 | p[2] >> 3);
        rgb[i * 2] = static_cast<uint8_t>(word);
        rgb[i * 2 + 1] = static_cast<uint8_t>(word >> 8);
      }
      rgb.resize(pixels * 2);
    } else if (format_ == std::string_view("bgr24")) {
      // Only red and blue change places; the size stays at three bytes per pixel.
      for (size_t i = 0; i < pixels; ++i) std::swap(rgb[i * 3], rgb[i * 3 + 2]);
    }
    file_.Write(rgb.data(), rgb.size());
  }
  void Finish() override { file_.Commit(); }

 private:
  // Must stay declared before file_: members are initialised in this order, so an unsupported
  // depth throws before SinkFile opens anything.
  const char* format_;
  SinkFile file_;
};

// Y'CbCr of BT.601 in the studio range, full resolution in every plane.
class Y4mSink : public FrameSink {
 public:
  // The stream header goes out once, here, so it precedes any frame. Even the longest numbers fit
  // in 128 bytes, so n is the full length written.
  explicit Y4mSink(const SinkSetup& setup) : file_(setup.path) {
    const Rational r = RateAsRational(setup.fps);
    char header[128];
    const int n =
        std::snprintf(header, sizeof header, "YUV4MPEG2 W%u H%u F%lld:%lld Ip A1:1 C444\n", setup.width,
                      setup.height, static_cast<long long>(r.num), static_cast<long long>(r.den));
    file_.Write(header, static_cast<size_t>(n));
  }
  void Add(std::vector<uint8_t> rgb, FrameTime) override {
    const size_t pixels = rgb.size() / 3;
    planes_.resize(pixels * 3);
    uint8_t *y = planes_.data(), *u = y + pixels, *v = u + pixels;
    for (size_t i = 0; i < pixels; ++i) {
      const int r = rgb[i * 3], g = rgb[i * 3 + 1], b = rgb[i * 3 + 2];
      // Fixed point with 8 fraction bits, where 128 rounds to nearest. White sums to 220 * 255 +
      // 128 = 56228, which shifts to 219 and gives 235; black gives 16.
      y[i] = static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
      // The weights of u and of v each add up to zero, so any grey gives 128. Pure blue reaches
      // 240 in u and pure yellow 16, so the cast never wraps.
      u[i] = static_cast<uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
      v[i] = static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
    }
    static constexpr char kFrame[] = "FRAME\n";
    // The size less one leaves out the string's closing zero byte.
    file_.Write(kFrame, sizeof kFrame - 1);
    file_.Write(planes_.data(), planes_.size());
  }
  void Finish() override { file_.Commit(); }

 private:
  SinkFile file_;
  // Kept between frames so that frames of one size reuse the same buffer.
  std::vector<uint8_t> planes_;
};

}  // namespace

std::unique_ptr<FrameSink> MakeRawSink(const SinkSetup& setup) {
  return std::make_unique<RawSink>(setup);
}
std::unique_ptr<FrameSink> MakeY4mSink(const SinkSetup& setup) {
  return std::make_unique<Y4mSink>(setup);
}

// Raw frames carry no header, so these options must tell the reader what RawSink writes; both take
// the layout from RawPixelFormat, and an unsupported depth throws here too. A native 640 by 480
// file of depth 2 at 25 fps gives "-f rawvideo -pix_fmt rgb565le -s 640x480 -r 25 -i -".
std::string FfmpegRawInput(uint32_t width, uint32_t height, uint8_t depth, double fps, bool native_pixels) {
  return std::string("-f rawvideo -pix_fmt ") + RawPixelFormat(depth, native_pixels) + " -s " +
         std::to_string(width) + "x" + std::to_string(height) + " -r " + RateText(fps) + " -i -";
}

}  // namespace zem::tools
