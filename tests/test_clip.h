// ZEM files for tests, made with the codec's writer from a short description:
//
//   TestClip().Size(320, 200).Method(codec::Method::kBest).Fps(15).Frames(10).Build()
//
// The options are the writer's (8-bit, FAST, 25 frames/s unless set). Frames
// are drawn when the clip is built, at the clip's size and depth then, so a
// clip can be described first and resized after. Without a palette set, no
// frame has a palette chunk.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "codec/zem_writer.h"

namespace zem::test {

using Bytes = std::vector<uint8_t>;

// Frame f (0-based) of the test pattern: a gradient that moves with f, in any depth.
inline Bytes Pattern(uint32_t width, uint32_t height, uint8_t depth, uint32_t f) {
  Bytes px(size_t{width} * height * depth);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      for (uint8_t c = 0; c < depth; ++c)
        px[(size_t{y} * width + x) * depth + c] = static_cast<uint8_t>((x * (c + 1) + y * 3 + f * 7) / 4);
  return px;
}

// The test palette of frame f: all 256 entries, red, green, blue.
inline Bytes TestPalette(uint32_t f) {
  Bytes rgb(768);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 5 + f * 40);
  return rgb;
}

// Palette entries first .. first + rgb.size() / 3 - 1 for one frame.
struct Colours {
  uint16_t first = 0;
  Bytes rgb;
};

// Which frames of an 8-bit clip carry the test palette.
enum class PaletteIn : uint8_t { kFirstFrame, kEveryFrame };

class TestClip {
 public:
  // Pixels of frame f (0-based, counted over the whole clip) at the clip's size.
  using Draw = std::function<Bytes(uint32_t width, uint32_t height, uint8_t depth, uint32_t f)>;

  TestClip& Size(uint32_t width, uint32_t height) {
    options_.width = width;
    options_.height = height;
    return *this;
  }
  TestClip& Depth(uint8_t depth) {
    options_.depth = depth;
    return *this;
  }
  TestClip& Method(codec::Method method) {
    options_.method = method;
    return *this;
  }
  TestClip& Delta(bool delta = true) {
    options_.delta = delta;
    return *this;
  }
  TestClip& IntraOnly(bool intra_only = true) {
    options_.intra_only = intra_only;
    return *this;
  }
  TestClip& Fps(double fps) {
    options_.fps = fps;
    return *this;
  }
  // The test palette in the frames named, when the clip is 8-bit; a frame's
  // own Colours take its place.
  TestClip& Palette(PaletteIn frames) {
    palette_ = frames;
    return *this;
  }

  // count frames drawn by draw (the test pattern unless given).
  TestClip& Frames(uint32_t count, Draw draw = Pattern) {
    frames_ += count;
    steps_.push_back([count, draw = std::move(draw)](const TestClip& clip, Writing& w) {
      const codec::ZemWriterOptions& o = clip.options_;
      for (uint32_t i = 0; i < count; ++i)
        clip.AddPixels(w, draw(o.width, o.height, o.depth, w.writer.frame_count()), {});
    });
    return *this;
  }
  // One frame of the given pixels, with a palette chunk of colours unless empty.
  TestClip& Frame(Bytes pixels, Colours colours = {}) {
    ++frames_;
    steps_.push_back([pixels = std::move(pixels), colours = std::move(colours)](
                         const TestClip& clip, Writing& w) { clip.AddPixels(w, pixels, colours); });
    return *this;
  }
  // One frame laid out exactly as given.
  TestClip& Frame(codec::FrameSpec frame) {
    ++frames_;
    steps_.push_back([frame = std::move(frame)](const TestClip&, Writing& w) { w.writer.AddFrame(frame); });
    return *this;
  }
  // count frames more that show the last pixel frame again, each the same
  // image chunk coding no change (cheap to write for large frames).
  TestClip& Still(uint32_t count) {
    frames_ += count;
    steps_.push_back([count](const TestClip&, Writing& w) {
      if (w.last.empty()) throw std::logic_error("Still() needs a pixel frame before it");
      codec::FrameSpec same;
      same.chunks.push_back(w.writer.EncodeImage(w.last.data()));
      for (uint32_t i = 0; i < count; ++i) w.writer.AddFrame(same);
    });
    return *this;
  }

  const codec::ZemWriterOptions& options() const { return options_; }
  uint32_t frame_count() const { return frames_; }

  // Adds the frames to a writer made with options().
  void AddFramesTo(codec::ZemWriter& writer) const {
    Writing w{writer, {}};
    for (const auto& step : steps_) step(*this, w);
  }
  // The file in memory.
  Bytes Build() const {
    codec::ZemWriter writer(options_);
    AddFramesTo(writer);
    return writer.Finish();
  }
  // The file written to path.
  void WriteTo(const std::string& path) const {
    codec::ZemWriter writer(options_, path);
    AddFramesTo(writer);
    writer.Finish();
  }

 private:
  struct Writing {
    codec::ZemWriter& writer;
    Bytes last;  // pixels of the last pixel frame
  };

  void AddPixels(Writing& w, Bytes pixels, const Colours& colours) const {
    const uint32_t f = w.writer.frame_count();
    Bytes rgb = colours.rgb;
    uint16_t first = colours.first;
    if (rgb.empty() && palette_ && options_.depth == 1 && (f == 0 || *palette_ == PaletteIn::kEveryFrame)) {
      rgb = TestPalette(f);
      first = 0;
    }
    const codec::PaletteChange change{first, static_cast<uint16_t>(rgb.size() / 3), rgb.data()};
    w.writer.AddFrame(pixels.data(), rgb.empty() ? nullptr : &change);
    w.last = std::move(pixels);
  }

  codec::ZemWriterOptions options_;
  std::optional<PaletteIn> palette_;
  uint32_t frames_ = 0;
  std::vector<std::function<void(const TestClip&, Writing&)>> steps_;
};

}  // namespace zem::test
