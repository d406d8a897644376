// One PNG file: a plain PNG (libspng) for a single frame, else an animated
// PNG written here with zlib, since libspng writes no animation chunks:
// IHDR and acTL, then per frame an fcTL with its delay and the rectangle
// that changed, its pixels in IDAT (the first frame, which is also the
// still picture) or fdAT, every frame drawn over what the one before left.
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "tools/export_sink.h"
#include "tools/inputs.h"
#include "tools/output_file.h"
#include "tools/png_io.h"

namespace zem::tools {
namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint8_t kTrueColour = 2;
constexpr uint32_t kBytesPerPixel = 3;
// zlib's fastest level, as the PNG frame folder: the export keeps its pace;
// the filter chosen per row and the changed rectangles keep the file small.
constexpr int kDeflateLevel = 1;

void PutBig32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}
void PutBig16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

using Rect = PixelRect;

uint8_t Paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Row filters: none, sub, up, average, Paeth; `up` is null on the first row.
template <int kFilter>
inline uint8_t Filtered(const uint8_t* row, const uint8_t* up, size_t i) {
  const int a = i >= kBytesPerPixel ? row[i - kBytesPerPixel] : 0;
  const int b = up ? up[i] : 0;
  const int c = up && i >= kBytesPerPixel ? up[i - kBytesPerPixel] : 0;
  int predict = 0;
  if constexpr (kFilter == 1) predict = a;
  if constexpr (kFilter == 2) predict = b;
  if constexpr (kFilter == 3) predict = (a + b) / 2;
  if constexpr (kFilter == 4) predict = Paeth(a, b, c);
  return static_cast<uint8_t>(row[i] - predict);
}

template <int kFilter>
uint64_t FilteredMagnitude(const uint8_t* row, const uint8_t* up, size_t n) {
  uint64_t sum = 0;
  for (size_t i = 0; i < n; ++i)
    sum += static_cast<uint64_t>(std::abs(static_cast<int8_t>(Filtered<kFilter>(row, up, i))));
  return sum;
}

template <int kFilter>
void Filter(const uint8_t* row, const uint8_t* up, size_t n, uint8_t* out) {
  for (size_t i = 0; i < n; ++i) out[i] = Filtered<kFilter>(row, up, i);
}

// The rectangle's rows, each behind the filter byte of the filter that
// leaves the smallest sum of magnitudes (the usual heuristic).
void FilterRows(const std::vector<uint8_t>& rgb, uint32_t width, const Rect& r, std::vector<uint8_t>& out) {
  const size_t stride = size_t{width} * kBytesPerPixel, n = size_t{r.width} * kBytesPerPixel;
  out.resize((n + 1) * r.height);
  for (uint32_t y = 0; y < r.height; ++y) {
    const uint8_t* row = rgb.data() + (r.y + y) * stride + size_t{r.x} * kBytesPerPixel;
    const uint8_t* up = y > 0 ? row - stride : nullptr;
    // Average rarely wins on these pictures and is not tried.
    const uint64_t sums[5] = {FilteredMagnitude<0>(row, up, n), FilteredMagnitude<1>(row, up, n),
                              FilteredMagnitude<2>(row, up, n), UINT64_MAX, FilteredMagnitude<4>(row, up, n)};
    const auto best = static_cast<uint8_t>(std::min_element(sums, sums + 5) - sums);
    uint8_t* to = out.data() + y * (n + 1);
    to[0] = best;
    switch (best) {
      case 0:
        Filter<0>(row, up, n, to + 1);
        break;
      case 1:
        Filter<1>(row, up, n, to + 1);
        break;
      case 2:
        Filter<2>(row, up, n, to + 1);
        break;
      case 3:
        Filter<3>(row, up, n, to + 1);
        break;
      default:
        Filter<4>(row, up, n, to + 1);
        break;
    }
  }
}

class ApngSink : public FrameSink {
 public:
  explicit ApngSink(const SinkSetup& setup)
      : file_(setup.path), width_(setup.width), height_(setup.height), fps_(setup.fps) {
    file_.Write(kSignature, sizeof kSignature);
    std::vector<uint8_t> data;
    PutBig32(data, width_);
    PutBig32(data, height_);
    data.insert(data.end(), {8, kTrueColour, 0, 0, 0});
    Chunk("IHDR", data);
    data.clear();
    PutBig32(data, setup.frames);
    PutBig32(data, setup.loop);
    Chunk("acTL", data);
    if (deflateInit(&zs_, kDeflateLevel) != Z_OK) throw ToolError(setup.path + ": zlib cannot start");
  }
  ~ApngSink() override { deflateEnd(&zs_); }

  void Add(std::vector<uint8_t> rgb, FrameTime time) override {
    // The changed part of the frame; when nothing changed, one pixel drawn again.
    const Rect r = previous_.empty() ? Rect{0, 0, width_, height_}
                                     : ChangedRect(rgb, previous_, width_, height_).value_or(Rect{0, 0, 1, 1});
    std::vector<uint8_t> data;
    PutBig32(data, sequence_++);
    PutBig32(data, r.width);
    PutBig32(data, r.height);
    PutBig32(data, r.x);
    PutBig32(data, r.y);
    const auto [num, den] = Delay(time);
    PutBig16(data, num);
    PutBig16(data, den);
    data.push_back(0);  // dispose: leave the frame as it is
    data.push_back(0);  // blend: replace the rectangle
    Chunk("fcTL", data);

    FilterRows(rgb, width_, r, filtered_);
    data.clear();
    if (!previous_.empty()) PutBig32(data, sequence_++);
    Deflate(data);
    Chunk(previous_.empty() ? "IDAT" : "fdAT", data);
    previous_ = std::move(rgb);
  }

  void Finish() override {
    Chunk("IEND", {});
    file_.Commit();
  }

 private:
  // The frame's delay as a fraction of a second: exact for rates of whole
  // frames or 1001ths per second, else milliseconds with the error carried.
  std::pair<uint32_t, uint32_t> Delay(FrameTime time) const {
    const Rational rate = RateAsRational(fps_);
    if (rate.num <= 65535 && rate.den <= 65535)
      return {static_cast<uint32_t>(rate.den), static_cast<uint32_t>(rate.num)};
    const int64_t ms = TimeUnits(time.end, 1000) - TimeUnits(time.start, 1000);
    return {static_cast<uint32_t>(std::clamp<int64_t>(ms, 0, 65535)), 1000};
  }

  void Deflate(std::vector<uint8_t>& out) {
    deflateReset(&zs_);
    const size_t at = out.size();
    out.resize(at + deflateBound(&zs_, static_cast<uLong>(filtered_.size())));
    zs_.next_in = filtered_.data();
    zs_.avail_in = static_cast<uInt>(filtered_.size());
    zs_.next_out = out.data() + at;
    zs_.avail_out = static_cast<uInt>(out.size() - at);
    if (deflate(&zs_, Z_FINISH) != Z_STREAM_END) throw ToolError(file_.path() + ": zlib failed");
    out.resize(out.size() - zs_.avail_out);
  }

  void Chunk(const char* type, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> head;
    PutBig32(head, static_cast<uint32_t>(data.size()));
    head.insert(head.end(), type, type + 4);
    uLong crc = crc32(0, head.data() + 4, 4);
    crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
    std::vector<uint8_t> tail;
    PutBig32(tail, static_cast<uint32_t>(crc));
    file_.Write(head.data(), head.size());
    file_.Write(data.data(), data.size());
    file_.Write(tail.data(), tail.size());
  }

  SinkFile file_;
  uint32_t width_, height_;
  double fps_;
  uint32_t sequence_ = 0;
  std::vector<uint8_t> previous_, filtered_;
  z_stream zs_{};
};

class PlainPngSink : public FrameSink {
 public:
  explicit PlainPngSink(const SinkSetup& setup)
      : path_(setup.path), width_(setup.width), height_(setup.height) {}
  void Add(std::vector<uint8_t> rgb, FrameTime) override { rgb_ = std::move(rgb); }
  void Finish() override {
    WritePng(path_, width_, height_, rgb_, nullptr, /*follow_links=*/true);
  }

 private:
  std::string path_;
  uint32_t width_, height_;
  std::vector<uint8_t> rgb_;
};

}  // namespace

std::unique_ptr<FrameSink> MakePngSink(const SinkSetup& setup) {
  if (setup.frames == 1) return std::make_unique<PlainPngSink>(setup);
  return std::make_unique<ApngSink>(setup);
}

}  // namespace zem::tools
