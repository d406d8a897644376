// Writes the sample animations into the folder given (default: the current
// one), made with the codec's encoders:
//
//   spot.zem     320x200, 8-bit, FAST, 15 fps: palette cycling over rings,
//                a bouncing spot, a palette change in every frame
//   true16.zem   640x480, 16-bit 5:6:5, BEST, 25 fps: sliding bars, a disc
//   delta24.zem  800x600, 24-bit, FAST, delta-coded, 25 fps: drifting gradients
//   big24.zem    1280x1024, 24-bit, FAST, 25 fps (only with --large)
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "codec/zem_writer.h"

namespace {

using zem::codec::Method;
using zem::codec::PaletteChange;
using zem::codec::ZemWriter;
using zem::codec::ZemWriterOptions;

constexpr double kPi = 3.14159265358979323846;

uint8_t Wave(double phase) {
  return static_cast<uint8_t>(127.5 + 127.5 * std::sin(phase));
}

ZemWriterOptions Options(uint32_t width, uint32_t height, uint8_t depth, Method method, double fps,
                         bool delta = false) {
  ZemWriterOptions o;
  o.width = width;
  o.height = height;
  o.depth = depth;
  o.method = method;
  o.delta = delta;
  o.fps = fps;
  return o;
}

void MakeSpot(const std::string& path) {
  constexpr uint32_t kW = 320, kH = 200, kFrames = 90;
  ZemWriter writer(Options(kW, kH, 1, Method::kFast, 15.0), path);
  std::vector<uint8_t> pixels(kW * kH);
  std::vector<uint8_t> rgb(256 * 3);
  for (uint32_t f = 0; f < kFrames; ++f) {
    // Rings use entries 0-127, cycled by the palette; the spot 128-255.
    for (int i = 0; i < 128; ++i) {
      double phase = 2 * kPi * (i + 4.0 * f) / 128;
      rgb[i * 3] = Wave(phase);
      rgb[i * 3 + 1] = Wave(phase + 2.1);
      rgb[i * 3 + 2] = Wave(phase + 4.2);
    }
    for (int i = 128; i < 256; ++i) {
      auto v = static_cast<uint8_t>((i - 128) * 2);
      rgb[i * 3] = 255;
      rgb[i * 3 + 1] = v;
      rgb[i * 3 + 2] = static_cast<uint8_t>(v / 2);
    }
    double sx = 60 + 200 * std::fabs(std::sin(f * 0.07));
    double sy = 40 + 120 * std::fabs(std::sin(f * 0.11));
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t x = 0; x < kW; ++x) {
        double dx = x - 160.0, dy = y - 100.0;
        auto ring = static_cast<uint8_t>(static_cast<int>(std::sqrt(dx * dx + dy * dy) / 2) & 127);
        double ex = x - sx, ey = y - sy;
        double d = std::sqrt(ex * ex + ey * ey);
        pixels[y * kW + x] = d < 24 ? static_cast<uint8_t>(255 - static_cast<int>(d * 5)) : ring;
      }
    }
    PaletteChange change{0, 256, rgb.data()};
    writer.AddFrame(pixels.data(), &change);
  }
  writer.Finish();
}

void MakeTrue16(const std::string& path) {
  constexpr uint32_t kW = 640, kH = 480, kFrames = 50;
  ZemWriter writer(Options(kW, kH, 2, Method::kBest, 25.0), path);
  std::vector<uint8_t> pixels(kW * kH * 2);
  for (uint32_t f = 0; f < kFrames; ++f) {
    double cx = 320 + 220 * std::cos(f * 2 * kPi / kFrames), cy = 240 + 160 * std::sin(f * 2 * kPi / kFrames);
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t x = 0; x < kW; ++x) {
        uint32_t bar = ((x + f * 8) / 40) % 8;
        uint16_t r = static_cast<uint16_t>((bar & 1) ? 31 : y * 31 / kH);
        uint16_t g = static_cast<uint16_t>((bar & 2) ? 63 : x * 63 / kW);
        uint16_t b = static_cast<uint16_t>((bar & 4) ? 31 : 8);
        double dx = x - cx, dy = y - cy;
        if (dx * dx + dy * dy < 60 * 60) r = 31, g = 63, b = 31;
        auto word = static_cast<uint16_t>(r << 11 | g << 5 | b);
        pixels[(y * kW + x) * 2] = static_cast<uint8_t>(word);
        pixels[(y * kW + x) * 2 + 1] = static_cast<uint8_t>(word >> 8);
      }
    }
    writer.AddFrame(pixels.data());
  }
  writer.Finish();
}

void MakeTrueColour(const std::string& path, uint32_t w, uint32_t h, uint32_t frames, bool delta) {
  ZemWriter writer(Options(w, h, 3, Method::kFast, 25.0, delta), path);
  std::vector<uint8_t> pixels(size_t{w} * h * 3);
  for (uint32_t f = 0; f < frames; ++f) {
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        uint8_t* p = &pixels[(size_t{y} * w + x) * 3];
        p[0] = static_cast<uint8_t>((x + 3 * f) * 255 / (w + 3 * frames));  // blue
        p[1] = static_cast<uint8_t>((y + 2 * f) * 255 / (h + 2 * frames));  // green
        p[2] = static_cast<uint8_t>(((x + y) / 2 + 4 * f) & 0xFF);          // red
      }
    }
    writer.AddFrame(pixels.data());
  }
  writer.Finish();
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = ".";
  bool large = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--large")
      large = true;
    else
      dir = argv[i];
  }
  try {
    MakeSpot(dir + "/spot.zem");
    MakeTrue16(dir + "/true16.zem");
    MakeTrueColour(dir + "/delta24.zem", 800, 600, 30, true);
    if (large) MakeTrueColour(dir + "/big24.zem", 1280, 1024, 60, false);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_samples: %s\n", e.what());
    return 1;
  }
  return 0;
}
