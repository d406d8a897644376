// The virtual PC's own cost per frame: a still 640x480 clip (every frame after
// the first a skip per strip) decoded and presented as the player does with
// the frame buffer in EMS, so that all the time goes to mapping EMS pages,
// moving the VBE bank and the present's copy; beside it, one copy of the
// frame (hot in cache, source and destination 2 KiB apart modulo 4 KiB)
// timed in the same run. Counters:
//   copies        the frame's time in copies of the 8-bit frame (307,200 bytes)
//   frame_copies  the frame's time in copies of its own frame (depth x 307,200)
//   moved         bytes the machine copied between its windows (EMS page frame,
//                 VBE bank) and their memories per frame, in frames
//
//   taskset -c N build/default/bench/bench_window_moves
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "anim/anim_file.h"
#include "anim/frame_decoder.h"
#include "codec/zem_writer.h"
#include "display/present.h"
#include "display/video_modes.h"
#include "pc/machine.h"
#include "runtime/module_state.h"
#include "runtime/status.h"
#include "storage/storage_block.h"

namespace {

constexpr uint32_t kWidth = 640, kHeight = 480;
constexpr size_t kFrameCopyBytes = size_t{kWidth} * kHeight;
constexpr uint32_t kFrames = 16;

// A frame's source and destination, 2 KiB apart modulo 4 KiB.
struct CopyBuffers {
  explicit CopyBuffers(size_t frame_bytes) : bytes(frame_bytes), memory(2 * bytes + 3 * 4096) {
    auto start = (reinterpret_cast<uintptr_t>(memory.data()) + 4095) & ~uintptr_t{4095};
    from = reinterpret_cast<uint8_t*>(start);
    to = from + (bytes + 4095) / 4096 * 4096 + 2048;
    std::memset(from, 0x5A, bytes);
  }
  void Copy() const {
    std::memcpy(to, from, bytes);
    benchmark::ClobberMemory();
  }
  size_t bytes;
  std::vector<uint8_t> memory;
  uint8_t* from;
  uint8_t* to;
};

// Best time of one hot copy of `bytes`, in nanoseconds.
double FrameCopyNs(size_t bytes) {
  CopyBuffers buffers(bytes);
  double best = 1e30;
  for (int round = 0; round < 50; ++round) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) buffers.Copy();
    std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count() / 20);
  }
  return best;
}

void FrameCopy(benchmark::State& state) {
  CopyBuffers buffers(kFrameCopyBytes);
  for (auto _ : state) buffers.Copy();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameCopyBytes));
}

std::vector<uint8_t> StillFile(uint8_t depth) {
  zem::codec::ZemWriterOptions options;
  options.width = kWidth;
  options.height = kHeight;
  options.depth = depth;
  options.method = zem::codec::Method::kFast;
  zem::codec::ZemWriter writer(options);
  const uint32_t row = kWidth * depth;
  std::vector<uint8_t> pixels(size_t{row} * kHeight);
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < row; ++x)
      pixels[size_t{y} * row + x] = static_cast<uint8_t>((x / 16 + y / 8) * 37);
  }
  for (uint32_t f = 0; f < kFrames; ++f) writer.AddFrame(pixels.data());
  return writer.Finish();
}

// range(0): depth in bytes; range(1): 1 to time decode and present, 0 the
// present alone (of the frame decoded once).
void StillFrame(benchmark::State& state) {
  const auto depth = static_cast<uint8_t>(state.range(0));
  const bool decode = state.range(1) != 0;
  char pattern[] = "/tmp/zem-bench-XXXXXX";
  std::filesystem::path dir = mkdtemp(pattern);
  std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  {
    std::vector<uint8_t> file = StillFile(depth);
    std::ofstream out("STILL.ZEM", std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  double frame_ns = 0;
  double moved_per_frame = 0;
  auto machine = std::make_unique<pc::Machine>(pc::Profile{});
  {
    pc::MachineScope scope(*machine);
    zem::ResetModuleState();
    zem::StorageInit();
    zem::InitVideo();
    zem::AnimFile anim;
    zem::OpenAnim(anim, zem::PString("STILL.ZEM"));
    zem::StorageBlock fb;
    zem::AllocateBlock(fb, zem::FrameBufferBytes(anim), "E");
    if (zem::Status != 0 || fb.Kind != 'E') {
      state.SkipWithError("no frame buffer in EMS");
    } else if (!zem::SetModeFor(depth, zem::ResolutionFor(kWidth))) {
      state.SkipWithError("no video mode for the clip");
    } else {
      zem::Palette palette{};
      zem::PresentStep step;
      step.palette = palette.data();
      step.place = zem::CentreFrame(static_cast<uint16_t>(kWidth), static_cast<uint16_t>(kHeight));
      zem::DecodeFrame(anim, fb, palette);
      const uint64_t moved_before = machine->memory.window_bytes_copied();
      auto start = std::chrono::steady_clock::now();
      for (auto _ : state) {
        if (decode) {
          if (anim.EndOfFile) zem::SeekFrame(anim, 2);
          zem::DecodeFrame(anim, fb, palette);
        }
        step.palette_changed = false;
        zem::PresentDecodedFrame(step, fb);
        if (zem::Status != 0) {
          state.SkipWithError("decode or present failed");
          break;
        }
      }
      std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
      const auto frames = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
      frame_ns = took.count() / frames;
      moved_per_frame = static_cast<double>(machine->memory.window_bytes_copied() - moved_before) / frames;
      zem::FreeBlock(fb);
    }
    zem::CloseAnim(anim);
    zem::StorageCleanup();
  }
  machine.reset();
  std::filesystem::current_path(previous);
  std::filesystem::remove_all(dir);
  const size_t own_frame_bytes = kFrameCopyBytes * depth;
  const double copies = frame_ns / FrameCopyNs(kFrameCopyBytes);
  state.counters["copies"] = copies;
  state.counters["frame_copies"] = depth == 1 ? copies : frame_ns / FrameCopyNs(own_frame_bytes);
  state.counters["moved"] = moved_per_frame / static_cast<double>(own_frame_bytes);
  state.SetLabel(std::to_string(depth * 8) + "-bit " + (decode ? "decode + present" : "present"));
}

BENCHMARK(FrameCopy)->Unit(benchmark::kMicrosecond);
BENCHMARK(StillFrame)
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({3, 0})
    ->ArgNames({"depth", "decode"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
