// One PNG file: a plain PNG (libspng) for a single frame, else an animated
// PNG written here with zlib, since libspng writes no animation chunks:
// IHDR and acTL, then per frame an fcTL with its delay and the rectangle
// that changed, its pixels in IDAT (the first frame, which is also the
// still picture) or fdAT, every frame drawn over what the one before left.
// Frames are filtered and deflated on worker threads, as many as the cores
// allowed, a few ahead of the oldest not yet written; the file takes them
// in order, so it is the same for any number of threads.
#include <zlib.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "tools/export_pipeline.h"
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

// Row filters by their numbers; average (3) is not tried: it rarely wins on these pictures.
enum Filter : uint8_t { kNone = 0, kSub = 1, kUp = 2, kPaeth = 4 };

inline uint32_t Magnitude(int filtered) { return static_cast<uint32_t>(std::abs(static_cast<int8_t>(filtered))); }

inline int Paeth(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

#if defined(__SSE2__)
// 16 bytes at a time: the magnitudes of bytes taken as signed, as min(d, -d)
// unsigned, and the Paeth predictor from 16-bit differences.
inline __m128i Magnitudes(__m128i d) { return _mm_min_epu8(d, _mm_sub_epi8(_mm_setzero_si128(), d)); }
inline __m128i SumMagnitudes(__m128i sum, __m128i d) {
  return _mm_add_epi64(sum, _mm_sad_epu8(Magnitudes(d), _mm_setzero_si128()));
}
inline __m128i Abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }
inline __m128i PaethHalf(__m128i a, __m128i b, __m128i c) {
  const __m128i pa = Abs16(_mm_sub_epi16(b, c)), pb = Abs16(_mm_sub_epi16(a, c));
  const __m128i pc = Abs16(_mm_add_epi16(_mm_sub_epi16(b, c), _mm_sub_epi16(a, c)));
  const __m128i take_a = _mm_andnot_si128(_mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc)),
                                          _mm_set1_epi16(-1));
  const __m128i take_b = _mm_andnot_si128(_mm_cmpgt_epi16(pb, pc), _mm_set1_epi16(-1));
  const __m128i b_or_c = _mm_or_si128(_mm_and_si128(take_b, b), _mm_andnot_si128(take_b, c));
  return _mm_or_si128(_mm_and_si128(take_a, a), _mm_andnot_si128(take_a, b_or_c));
}
inline __m128i PaethPredict(__m128i a, __m128i b, __m128i c) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i low = PaethHalf(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero));
  const __m128i high = PaethHalf(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero));
  return _mm_packus_epi16(low, high);
}
inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline uint32_t Total(__m128i sum) {
  return static_cast<uint32_t>(_mm_cvtsi128_si64(sum) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sum, sum)));
}
#endif

// The filter that leaves the row the smallest sum of magnitudes (the usual
// heuristic; on a tie the first of none, sub, up, Paeth). `up` is the row
// above, null on the first, where up and Paeth are none and sub.
Filter ChooseFilter(const uint8_t* row, const uint8_t* up, size_t n) {
  uint32_t none = 0, sub = 0, above = 0, paeth = 0;
  const size_t lead = std::min<size_t>(kBytesPerPixel, n);
  for (size_t i = 0; i < lead; ++i) {
    none += Magnitude(row[i]);
    sub += Magnitude(row[i]);
    above += Magnitude(row[i] - (up ? up[i] : 0));
    paeth += Magnitude(row[i] - (up ? up[i] : 0));
  }
  size_t i = kBytesPerPixel;
  if (up) {
#if defined(__SSE2__)
    __m128i sums[4] = {};
    for (; i + 16 <= n; i += 16) {
      const __m128i x = Load(row + i), a = Load(row + i - kBytesPerPixel), b = Load(up + i),
                    c = Load(up + i - kBytesPerPixel);
      sums[0] = SumMagnitudes(sums[0], x);
      sums[1] = SumMagnitudes(sums[1], _mm_sub_epi8(x, a));
      sums[2] = SumMagnitudes(sums[2], _mm_sub_epi8(x, b));
      sums[3] = SumMagnitudes(sums[3], _mm_sub_epi8(x, PaethPredict(a, b, c)));
    }
    none += Total(sums[0]), sub += Total(sums[1]), above += Total(sums[2]), paeth += Total(sums[3]);
#endif
    for (; i < n; ++i) {
      const int x = row[i], a = row[i - kBytesPerPixel], b = up[i], c = up[i - kBytesPerPixel];
      none += Magnitude(x);
      sub += Magnitude(x - a);
      above += Magnitude(x - b);
      paeth += Magnitude(x - Paeth(a, b, c));
    }
  } else {
    for (; i < n; ++i) {
      none += Magnitude(row[i]);
      sub += Magnitude(row[i] - row[i - kBytesPerPixel]);
    }
    above = none, paeth = sub;
  }
  Filter best = kNone;
  uint32_t least = none;
  for (auto [sum, filter] : {std::pair{sub, kSub}, std::pair{above, kUp}, std::pair{paeth, kPaeth}}) {
    if (sum < least) least = sum, best = filter;
  }
  return best;
}

void ApplyFilter(Filter filter, const uint8_t* row, const uint8_t* up, size_t n, uint8_t* out) {
  if (!up && (filter == kUp || filter == kPaeth)) filter = filter == kUp ? kNone : kSub;
  const size_t lead = std::min<size_t>(kBytesPerPixel, n);
  switch (filter) {
    case kNone:
      std::memcpy(out, row, n);
      return;
    case kSub:
      std::memcpy(out, row, lead);
      for (size_t i = kBytesPerPixel; i < n; ++i) out[i] = static_cast<uint8_t>(row[i] - row[i - kBytesPerPixel]);
      return;
    case kUp:
      for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(row[i] - up[i]);
      return;
    case kPaeth: {
      for (size_t i = 0; i < lead; ++i) out[i] = static_cast<uint8_t>(row[i] - Paeth(0, up[i], 0));
      size_t i = kBytesPerPixel;
#if defined(__SSE2__)
      for (; i + 16 <= n; i += 16) {
        const __m128i predicted = PaethPredict(Load(row + i - kBytesPerPixel), Load(up + i), Load(up + i - kBytesPerPixel));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi8(Load(row + i), predicted));
      }
#endif
      for (; i < n; ++i) {
        out[i] = static_cast<uint8_t>(
            row[i] - Paeth(row[i - kBytesPerPixel], up[i], up[i - kBytesPerPixel]));
      }
      return;
    }
  }
}

// The rectangle's rows, each behind the byte of its filter.
void FilterRows(const std::vector<uint8_t>& rgb, uint32_t width, const Rect& r, std::vector<uint8_t>& out) {
  const size_t stride = size_t{width} * kBytesPerPixel, n = size_t{r.width} * kBytesPerPixel;
  out.resize((n + 1) * r.height);
  for (uint32_t y = 0; y < r.height; ++y) {
    const uint8_t* row = rgb.data() + (r.y + y) * stride + size_t{r.x} * kBytesPerPixel;
    const uint8_t* up = y > 0 ? row - stride : nullptr;
    uint8_t* to = out.data() + y * (n + 1);
    const Filter filter = ChooseFilter(row, up, n);
    to[0] = filter;
    ApplyFilter(filter, row, up, n, to + 1);
  }
}

// zlib's stream at kDeflateLevel, one a thread, kept from frame to frame.
class Deflater {
 public:
  Deflater() : ok_(deflateInit(&zs_, kDeflateLevel) == Z_OK) {}
  ~Deflater() { deflateEnd(&zs_); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  // Appends `in` deflated to `out`; false when zlib fails.
  bool Deflate(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
    if (!ok_ || deflateReset(&zs_) != Z_OK) return false;
    const size_t at = out.size();
    out.resize(at + deflateBound(&zs_, static_cast<uLong>(in.size())));
    zs_.next_in = const_cast<uint8_t*>(in.data());
    zs_.avail_in = static_cast<uInt>(in.size());
    zs_.next_out = out.data() + at;
    zs_.avail_out = static_cast<uInt>(out.size() - at);
    if (deflate(&zs_, Z_FINISH) != Z_STREAM_END) return false;
    out.resize(out.size() - zs_.avail_out);
    return true;
  }

 private:
  z_stream zs_{};
  bool ok_;
};

// Appends a chunk: its length, type, data and CRC.
void PutChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  const size_t at = out.size();
  PutBig32(out, static_cast<uint32_t>(data.size()));
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  PutBig32(out, static_cast<uint32_t>(crc32(0, out.data() + at + 4, static_cast<uInt>(data.size() + 4))));
}

using Frame = std::shared_ptr<const std::vector<uint8_t>>;

// One frame's chunks (fcTL, then IDAT for the first frame or fdAT), made on any thread.
struct Job {
  Frame before, now;  // before: none for the first frame
  uint32_t sequence = 0;  // the fcTL's; the fdAT's is the next
  std::pair<uint32_t, uint32_t> delay;
  std::vector<uint8_t> bytes;
};

class ApngSink : public FrameSink {
 public:
  explicit ApngSink(const SinkSetup& setup)
      : file_(setup.path), width_(setup.width), height_(setup.height), fps_(setup.fps) {
    std::vector<uint8_t> head(std::begin(kSignature), std::end(kSignature)), data;
    PutBig32(data, width_);
    PutBig32(data, height_);
    data.insert(data.end(), {8, kTrueColour, 0, 0, 0});
    PutChunk(head, "IHDR", data);
    data.clear();
    PutBig32(data, setup.frames);
    PutBig32(data, setup.loop);
    PutChunk(head, "acTL", data);
    file_.Write(head.data(), head.size());
  }

  void Add(std::vector<uint8_t> rgb, FrameTime time) override {
    auto job = std::make_shared<Job>();
    job->before = std::move(last_);
    job->now = last_ = std::make_shared<const std::vector<uint8_t>>(std::move(rgb));
    job->sequence = sequence_;
    sequence_ += job->before ? 2 : 1;
    job->delay = Delay(time);
    jobs_.Add(std::move(job));
  }

  void Drain() override { jobs_.Drain(); }

  void Finish() override {
    Drain();
    std::vector<uint8_t> end;
    PutChunk(end, "IEND", {});
    file_.Write(end.data(), end.size());
    file_.Commit();
  }

 private:
  static constexpr size_t kMaxThreads = 8;

  // The frame's delay as a fraction of a second: exact for rates of whole
  // frames or 1001ths per second, else milliseconds with the error carried.
  std::pair<uint32_t, uint32_t> Delay(FrameTime time) const {
    const Rational rate = RateAsRational(fps_);
    if (rate.num <= 65535 && rate.den <= 65535)
      return {static_cast<uint32_t>(rate.den), static_cast<uint32_t>(rate.num)};
    const int64_t ms = TimeUnits(time.end, 1000) - TimeUnits(time.start, 1000);
    return {static_cast<uint32_t>(std::clamp<int64_t>(ms, 0, 65535)), 1000};
  }

  // The frame's chunks into job.bytes; its frames are let go.
  void Code(Job& job) const {
    const std::vector<uint8_t>& rgb = *job.now;
    // The changed part of the frame; when nothing changed, one pixel drawn again.
    const Rect r = !job.before ? Rect{0, 0, width_, height_}
                               : ChangedRect(rgb, *job.before, width_, height_).value_or(Rect{0, 0, 1, 1});
    std::vector<uint8_t> data;
    PutBig32(data, job.sequence);
    PutBig32(data, r.width);
    PutBig32(data, r.height);
    PutBig32(data, r.x);
    PutBig32(data, r.y);
    PutBig16(data, job.delay.first);
    PutBig16(data, job.delay.second);
    data.push_back(0);  // dispose: leave the frame as it is
    data.push_back(0);  // blend: replace the rectangle
    PutChunk(job.bytes, "fcTL", data);

    thread_local std::vector<uint8_t> filtered;
    thread_local Deflater deflater;
    FilterRows(rgb, width_, r, filtered);
    data.clear();
    if (job.before) PutBig32(data, job.sequence + 1);
    if (!deflater.Deflate(filtered, data)) throw ToolError(file_.path() + ": zlib failed");
    PutChunk(job.bytes, job.before ? "fdAT" : "IDAT", data);
    job.before.reset();
    job.now.reset();
  }

  void Write(Job& job) {
    file_.Write(job.bytes.data(), job.bytes.size());
    job.bytes = {};
  }

  SinkFile file_;
  uint32_t width_, height_;
  double fps_;
  uint32_t sequence_ = 0;
  Frame last_;
  // Last: its threads stop before what they use goes.
  OrderedJobs<Job> jobs_{std::min<size_t>(AllowedCores(), kMaxThreads), [this](Job& job) { Code(job); },
                         [this](Job& job) { Write(job); }};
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
