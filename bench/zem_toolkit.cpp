// zem encode and zem export through the library, in frames per second, on
// 640x480 8-bit palette PNG frames (a scrolling banded background with
// moving textured discs): FAST and BEST encoding, export to PNG files.
//   bench_zem_toolkit --benchmark_filter=Encode
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/commands.h"
#include "tools/encode.h"
#include "tools/png_io.h"

namespace {

constexpr uint32_t kWidth = 640, kHeight = 480, kFrames = 30;

struct Inputs {
  std::filesystem::path dir;
  std::vector<std::string> pngs;

  Inputs() {
    char pattern[] = "/tmp/zem-bench-tools-XXXXXX";
    dir = mkdtemp(pattern);
    std::vector<uint8_t> palette;
    for (int i = 0; i < 256; ++i) {
      palette.insert(palette.end(), {static_cast<uint8_t>(i * 5), static_cast<uint8_t>(i * 3 + 40),
                                     static_cast<uint8_t>(255 - i)});
    }
    std::vector<uint8_t> pixels(size_t{kWidth} * kHeight);
    for (uint32_t t = 0; t < kFrames; ++t) {
      const int cx[3] = {100 + 5 * int(t), 400 - 3 * int(t), 320},
                cy[3] = {120 + 2 * int(t), 300, 240 + 3 * int(t)};
      for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
          const uint32_t u = x + 3 * t;
          uint32_t v =
              y / 8 + (((u + y) / 32) % 4 == 0 ? 40 : 0) + ((u / 2 * 7 + y / 2 * 13) % 11 == 0 ? 9 : 0);
          for (int s = 0; s < 3; ++s) {
            const int dx = int(x) - cx[s], dy = int(y) - cy[s];
            if (dx * dx + dy * dy < 3600)
              v = 128 + 20 * uint32_t(s) + ((x / 4 + y / 4) % 2) * 8 + (x % 16) / 4;
          }
          pixels[size_t{y} * kWidth + x] = static_cast<uint8_t>(v);
        }
      }
      char name[32];
      std::snprintf(name, sizeof name, "%04u.png", t);
      pngs.push_back((dir / name).string());
      zem::tools::WritePng(pngs.back(), kWidth, kHeight, pixels, &palette);
    }
  }
  ~Inputs() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

Inputs& TheInputs() {
  static Inputs inputs;
  return inputs;
}

std::string Encoded(const Inputs& in, zem::codec::Method method) {
  zem::tools::EncodeSettings settings;
  settings.inputs = in.pngs;
  settings.method = method;
  settings.output = (in.dir / (method == zem::codec::Method::kFast ? "fast.zem" : "best.zem")).string();
  zem::tools::Encode(settings);
  return settings.output;
}

void Encode(benchmark::State& state) {
  const Inputs& in = TheInputs();
  const auto method = state.range(0) ? zem::codec::Method::kBest : zem::codec::Method::kFast;
  for (auto _ : state) Encoded(in, method);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFrames);
  state.SetLabel(state.range(0) ? "BEST, frames/s" : "FAST, frames/s");
}

void Export(benchmark::State& state) {
  const Inputs& in = TheInputs();
  const std::string file = Encoded(in, zem::codec::Method::kFast);
  std::FILE* sink = std::fopen("/dev/null", "w");
  for (auto _ : state) zem::tools::Export(file, (in.dir / "png").string(), {}, sink);
  std::fclose(sink);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFrames);
  state.SetLabel("frames/s");
}

BENCHMARK(Encode)->Arg(0)->Arg(1)->ArgName("best")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Export)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
