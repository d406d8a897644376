// Decode and encode throughput of the strip codecs on a synthetic 640x480
// animation (gradient background, textured moving shapes), in output bytes
// per second, with memcpy of the same bytes as the reference.
//   bench_strip_codecs --benchmark_filter=Decode
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "anim/strip/strip_decode.h"
#include "codec/strip_encode.h"

namespace {

using zem::codec::Method;

// Two neighbouring frames of a made-up animation feed all the codec runs. MakeClip cuts the frame
// into strips that fit a 64 KiB segment and codes each against the same rows of the frame before;
// BM_Decode replays those streams, while BM_Encode repeats the coding itself, with or without the
// earlier frame. The benchmark argument is the depth in bytes per pixel, and rates count
// uncompressed bytes, so the figures compare directly with BM_Memcpy.
constexpr uint32_t kWidth = 640;
constexpr uint32_t kHeight = 480;

// Frame t at the given depth: a scrolling banded gradient with diagonal
// stripes and specks, and three textured discs moving across it.
std::vector<uint8_t> MakeFrame(uint32_t depth, int t) {
  std::vector<uint8_t> frame(size_t{kWidth} * kHeight * depth);
  // From frame 0 to frame 1 the centres move from x = 100, 400, 320 to 105, 397 and about 367, so
  // each disc still overlaps its old place.
  const double cx[3] = {100.0 + 5 * t, 400.0 - 3 * t, 320.0 + 4 * std::sin(t * 0.3) * 40};
  const double cy[3] = {120.0 + 2 * t, 300.0, 240.0 + 3 * t};
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      const uint32_t u = x + 3 * static_cast<uint32_t>(t);  // the background scrolls
      // Only the stripes and specks depend on u and scroll; the y / 8 gradient stands still. The
      // sum is at most 59 + 40 + 9 = 108, below the discs' lowest value of 128.
      uint32_t value =
          y / 8 + (((u + y) / 32) % 4 == 0 ? 40 : 0) + ((u / 2 * 7 + y / 2 * 13) % 11 == 0 ? 9 : 0);
      for (int s = 0; s < 3; ++s) {
        const double dx = x - cx[s], dy = y - cy[s];
        // The texture depends on x and y, not on the centre, so pixels inside a disc in both
        // frames keep their value and only its edges change. Where discs overlap, the later one
        // wins.
        if (dx * dx + dy * dy < 60.0 * 60.0) value = 128 + 20 * s + ((x / 4 + y / 4) % 2) * 8 + (x % 16) / 4;
      }
      uint8_t* px = frame.data() + (size_t{y} * kWidth + x) * depth;
      // Each channel gets a different multiple of value, and the cast wraps it modulo 256.
      for (uint32_t c = 0; c < depth; ++c) px[c] = static_cast<uint8_t>(value * (c + 1) + 3 * c);
    }
  }
  return frame;
}

// One frame pair with its coded form; stride is bytes per row, and strip_rows is the height of
// every strip but possibly the last.
struct Clip {
  uint32_t depth, stride, strip_rows;
  std::vector<uint8_t> previous, current;
  std::vector<std::vector<uint8_t>> streams;  // current coded against previous, one per strip
};

Clip MakeClip(Method method, uint32_t depth) {
  // Whole rows only: 65520 / 640 gives 102 rows at depth 1, 51 at depth 2 and 34 at depth 3. At
  // depth 1 that makes five strips, the last with 480 - 408 = 72 rows.
  Clip clip{depth, kWidth * depth, 65520 / (kWidth * depth), MakeFrame(depth, 0), MakeFrame(depth, 1), {}};
  for (uint32_t y = 0; y < kHeight; y += clip.strip_rows) {
    const uint32_t rows = std::min(clip.strip_rows, kHeight - y);
    const size_t at = size_t{y} * clip.stride;
    clip.streams.push_back(
        zem::codec::EncodeStrip(method, clip.current.data() + at, clip.previous.data() + at, kWidth,
                                static_cast<uint16_t>(rows), static_cast<uint16_t>(depth)));
  }
  return clip;
}

// Fixes the loop at compile time, which gives the function DecodeFast's signature and lets
// BM_Decode take it through the same pointer type.
template <zem::strip::FastLoop kLoop>
zem::strip::StripResult FastThrough(const uint8_t* source, size_t bytes, uint8_t* segment, uint16_t offset,
                                    uint16_t width, uint16_t rows, uint16_t depth) {
  return zem::strip::DecodeFastWith(kLoop, source, bytes, segment, offset, width, rows, depth);
}

// decode: DecodeBest, DecodeFast or FastThrough<loop>.
void BM_Decode(benchmark::State& state, Method method, decltype(&zem::strip::DecodeFast) decode) {
  // Each instantiation has its own address, so comparing pointers tells which loop was asked for.
  // The test comes before any clip is built.
  if (decode == FastThrough<zem::strip::FastLoop::kWide> &&
      !zem::strip::FastLoopAvailable(zem::strip::FastLoop::kWide)) {
    state.SkipWithError("this processor has no wide FAST loop");
    return;
  }
  const uint32_t depth = static_cast<uint32_t>(state.range(0));
  const Clip clip = MakeClip(method, depth);
  // All strips decode to offset 0 of this one segment, over each other, and the previous frame is
  // never loaded into it. The result serves for timing only and is not the picture in current.
  std::vector<uint8_t> segment(0x10000);
  size_t coded = 0;
  for (const auto& s : clip.streams) coded += s.size();
  for (auto _ : state) {
    for (size_t k = 0; k < clip.streams.size(); ++k) {
      const uint32_t y = static_cast<uint32_t>(k) * clip.strip_rows;
      // Must match the row count MakeClip used for strip k, including the shorter last strip.
      const uint32_t rows = std::min(clip.strip_rows, kHeight - y);
      const auto& s = clip.streams[k];
      benchmark::DoNotOptimize(decode(s.data(), s.size(), segment.data(), 0, kWidth,
                                      static_cast<uint16_t>(rows), static_cast<uint16_t>(depth)));
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * clip.current.size()));
  state.counters["ratio"] = static_cast<double>(coded) / static_cast<double>(clip.current.size());
}

void BM_Encode(benchmark::State& state, Method method, bool skips) {
  const uint32_t depth = static_cast<uint32_t>(state.range(0));
  const Clip clip = MakeClip(method, depth);
  size_t coded = 0;
  for (auto _ : state) {
    // Reset on each pass, so that the ratio describes one frame and not the sum over all
    // iterations.
    coded = 0;
    for (uint32_t y = 0; y < kHeight; y += clip.strip_rows) {
      const uint32_t rows = std::min(clip.strip_rows, kHeight - y);
      const size_t at = size_t{y} * clip.stride;
      const auto s = zem::codec::EncodeStrip(method, clip.current.data() + at,
                                             skips ? clip.previous.data() + at : nullptr, kWidth,
                                             static_cast<uint16_t>(rows), static_cast<uint16_t>(depth));
      coded += s.size();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * clip.current.size()));
  // kIsRate divides the count by the elapsed time; one iteration codes one frame, so this is
  // frames per second.
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["ratio"] = static_cast<double>(coded) / static_cast<double>(clip.current.size());
}

// The destination sits half a page away from the source, clear of the
// store-to-load aliasing that slows copies whose destination lies just past
// the source modulo 4096.
void BM_Memcpy(benchmark::State& state) {
  const size_t bytes = size_t{kWidth} * kHeight * static_cast<size_t>(state.range(0));
  std::vector<uint8_t> buffer(2 * bytes + 8192);
  uint8_t* source = buffer.data();
  // Rounds up to a whole page, then adds half of one. At depth 1 the 307,200 bytes are exactly 75
  // pages, so the destination starts at 309,248. Rounding and offset add at most 4095 + 2048
  // bytes, which the 8192 spare bytes cover.
  uint8_t* destination = buffer.data() + ((bytes + 4095) / 4096) * 4096 + 2048;
  std::memset(source, 1, bytes);
  for (auto _ : state) {
    // Copies in pieces of the strip limit, as the codecs work: five at depth 1, the last of 45,120
    // bytes.
    for (size_t at = 0; at < bytes; at += 65520)
      std::memcpy(destination + at, source + at, std::min<size_t>(65520, bytes - at));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

BENCHMARK_CAPTURE(BM_Decode, Fast, Method::kFast, zem::strip::DecodeFast)->DenseRange(1, 3);
BENCHMARK_CAPTURE(BM_Decode, FastPortable, Method::kFast, FastThrough<zem::strip::FastLoop::kPortable>)
    ->DenseRange(1, 3);
// The wide loop is timed at depth 1 only.
BENCHMARK_CAPTURE(BM_Decode, FastWide, Method::kFast, FastThrough<zem::strip::FastLoop::kWide>)->Arg(1);
BENCHMARK_CAPTURE(BM_Decode, Best, Method::kBest, zem::strip::DecodeBest)->DenseRange(1, 3);
BENCHMARK_CAPTURE(BM_Encode, Fast, Method::kFast, true)->DenseRange(1, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode, Best, Method::kBest, true)->DenseRange(1, 3)->Unit(benchmark::kMillisecond);
// The intra runs pass no previous frame, so their ratio and speed show what coding against one
// changes.
BENCHMARK_CAPTURE(BM_Encode, FastIntra, Method::kFast, false)
    ->DenseRange(1, 3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode, BestIntra, Method::kBest, false)
    ->DenseRange(1, 3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->DenseRange(1, 3);

}  // namespace

BENCHMARK_MAIN();
