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
// A third kind of run (present 2) puts the decoded frame on the screen the
// way a program could on an EMS 4.0 driver: function 57h moves each unit's
// rows from expanded memory straight into the VBE window, bank by bank, so
// that no EMS page is mapped. It stands for the player's present of a frame
// as wide as the screen, and shows what that design would cost.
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
#include "display/frame_presenter.h"
#include "display/present.h"
#include "display/video_modes.h"
#include "pc/machine.h"
#include "platform/ems.h"
#include "platform/video_bios.h"
#include "runtime/module_state.h"
#include "runtime/real_mode_buffer.h"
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

// The frame buffer's units, a unit's rows at offset 0 of its four pages and
// the row count word at its end, moved to the screen from its top line.
void PresentThroughMoves(const zem::StorageBlock& frame, zem::RealModeBuffer& scratch) {
  constexpr uint32_t kUnitPages = 4, kPageBytes = platform::kEmsPageBytes;
  const uint32_t row_bytes = uint32_t{frame.Width} * frame.Depth;
  uint8_t* description = scratch.data();
  const platform::FarPtr count_word{platform::kEmsRegionBytes, scratch.address().seg};
  const auto move = [&](uint32_t length, uint16_t logical, uint16_t offset, platform::FarPtr to) {
    const auto word = [description](size_t at, uint16_t value) { std::memcpy(description + at, &value, 2); };
    std::memcpy(description, &length, 4);
    description[4] = platform::kEmsExpanded;
    word(5, zem::BlockHandle(frame));
    word(7, offset);
    word(9, logical);
    description[11] = platform::kEmsConventional;
    word(12, 0);
    word(14, to.off);
    word(16, to.seg);
    platform::Registers r;
    r.ax = uint16_t{platform::kEmsMoveRegion} << 8;
    r.ds = scratch.address().seg;
    r.si = 0;
    platform::Int67(r);
    return r.ah() == platform::kEmsStatusOk;
  };
  uint32_t dest = 0;
  int bank = -1;
  for (uint32_t unit = 0; unit * kUnitPages < zem::EmsPages(frame); ++unit) {
    const auto first = static_cast<uint16_t>(unit * kUnitPages);
    if (!move(2, static_cast<uint16_t>(first + 3), zem::kRowCountWordOffset - 3 * kPageBytes, count_word))
      return;
    uint32_t left = platform::PeekWord(count_word.seg, count_word.off) * row_bytes;
    for (uint32_t from = 0; left > 0;) {
      const uint32_t pos = dest & 0xFFFF;
      const uint32_t part = std::min(left, 0x10000 - pos);
      if (static_cast<int>(dest >> 16) != bank)
        zem::SetWindow(static_cast<uint8_t>(bank = static_cast<int>(dest >> 16)));
      if (!move(part, static_cast<uint16_t>(first + from / kPageBytes),
                static_cast<uint16_t>(from % kPageBytes), {static_cast<uint16_t>(pos), zem::VideoSegment}))
        return;
      from += part;
      dest += part;
      left -= part;
    }
  }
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
// present alone (of the frame decoded once); range(2): 1 the player's
// present, 2 the present through function 57h moves.
void StillFrame(benchmark::State& state) {
  const auto depth = static_cast<uint8_t>(state.range(0));
  const bool decode = state.range(1) != 0;
  const bool moves = state.range(2) == 2;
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
      zem::RealModeBuffer scratch(platform::kEmsRegionBytes + 2);
      if (moves) {
        // Both presents must leave the same screen.
        zem::PresentDecodedFrame(step, fb);
        const size_t screen = size_t{zem::BytesPerLine} * kHeight;
        std::vector<uint8_t> shown(machine->memory.video(), machine->memory.video() + screen);
        std::memset(machine->memory.EditVideo().data(), 0, screen);
        PresentThroughMoves(fb, scratch);
        if (!std::equal(shown.begin(), shown.end(), machine->memory.video()))
          state.SkipWithError("the present through moves shows another screen");
      }
      const uint64_t moved_before = machine->memory.window_bytes_copied();
      auto start = std::chrono::steady_clock::now();
      for (auto _ : state) {
        if (decode) {
          if (anim.EndOfFile) zem::SeekFrame(anim, 2);
          zem::DecodeFrame(anim, fb, palette);
        }
        step.palette_changed = false;
        if (moves) {
          PresentThroughMoves(fb, scratch);
          platform::FramePresented();
        } else {
          zem::PresentDecodedFrame(step, fb);
        }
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
  state.SetLabel(std::to_string(depth * 8) + "-bit " + (decode ? "decode + present" : "present") +
                 (moves ? " through moves" : ""));
}

BENCHMARK(FrameCopy)->Unit(benchmark::kMicrosecond);
BENCHMARK(StillFrame)
    ->Args({1, 1, 1})
    ->Args({1, 0, 1})
    ->Args({3, 0, 1})
    ->Args({1, 1, 2})
    ->Args({1, 0, 2})
    ->Args({3, 0, 2})
    ->ArgNames({"depth", "decode", "present"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
