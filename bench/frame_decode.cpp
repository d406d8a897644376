// Decode + present per frame as the player takes them (its frame-buffer size,
// mode choice, centring and present step), for 320x200x8 (MCGA), 640x480x16
// and 1280x1024x24 content made by the encoder (FAST, frames that change a
// moving band), with the frame buffer in EMS, XMS or the swap file.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codec/zem_writer.h"
#include "tools/session.h"

namespace {

constexpr uint32_t kFrames = 8;

struct Content {
  uint32_t width, height;
  uint8_t depth;
};

// The benchmark's first argument is an index into this table, its second one into kKinds.
constexpr Content kContents[] = {{320, 200, 1}, {640, 480, 2}, {1280, 1024, 3}};
constexpr char kKinds[] = {'E', 'X', 'D'};

std::vector<uint8_t> MakeFile(const Content& c) {
  zem::codec::ZemWriterOptions options;
  options.width = c.width;
  options.height = c.height;
  options.depth = c.depth;
  options.method = zem::codec::Method::kFast;
  zem::codec::ZemWriter writer(options);
  const uint32_t row = c.width * c.depth;
  // Filled anew for every frame. row is in bytes, so x below counts bytes, not pixels.
  std::vector<uint8_t> pixels(size_t{row} * c.height);
  for (uint32_t f = 0; f < kFrames; ++f) {
    for (uint32_t y = 0; y < c.height; ++y) {
      for (uint32_t x = 0; x < row; ++x) {
        uint32_t v = (x / 16 + y / 8) & 0xFF;
        // Frame f redraws one 32-row band and the band before it returns to the background. With
        // 200 rows there are 200 / 32 = 6 bands, so frame 6 is back at band 0 and rows 192 to 199
        // never change.
        if (y / 32 == f % (c.height / 32)) v = (x * 7 + y * 13 + f) & 0xFF;
        pixels[size_t{y} * row + x] = static_cast<uint8_t>(v);
      }
    }
    writer.AddFrame(pixels.data());
  }
  return writer.Finish();
}

void DecodeAndPresent(benchmark::State& state) {
  const Content& c = kContents[state.range(0)];
  const char kind = kKinds[state.range(1)];
  // A writable array, because mkdtemp replaces the X characters in place.
  char pattern[] = "/tmp/zem-bench-XXXXXX";
  const std::filesystem::path dir = mkdtemp(pattern);
  const std::filesystem::path path = dir / "bench.zem";
  {
    // The inner block closes the stream, so the file is complete before the session opens it.
    std::vector<uint8_t> file = MakeFile(c);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  try {
    zem::tools::PlayerSession session(path.string(), {kind, /*present=*/true});
    for (auto _ : state) {
      // The file has only kFrames frames, so the loop rewinds as often as needed; the seek is part
      // of the measured time.
      if (session.end_of_file()) session.Seek(1);
      if (session.DecodeNext() != 0) {
        state.SkipWithError("decode failed");
        break;
      }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * session.frame_size());
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
  // Runs after a failure too, and after the session has been destroyed.
  std::filesystem::remove_all(dir);
  state.SetLabel(std::to_string(c.width) + "x" + std::to_string(c.height) + "x" +
                 std::to_string(c.depth * 8) + " " + kind);
}

// Three contents times three kinds make nine runs. A new table entry also needs its index here.
BENCHMARK(DecodeAndPresent)
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2}})
    ->ArgNames({"content", "kind"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
