// Decode + present per frame as the player takes them (its frame-buffer size,
// mode choice, centring and present step), for 320x200x8 (MCGA), 640x480x16
// and 1280x1024x24 content made by the encoder (FAST, frames that change a
// moving band), with the frame buffer in EMS, XMS or the swap file.
#include <benchmark/benchmark.h>
#include <stdlib.h>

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
#include "runtime/module_state.h"
#include "runtime/status.h"
#include "pc/machine.h"
#include "storage/storage_block.h"

namespace {

constexpr uint32_t kFrames = 8;

struct Content {
  uint32_t width, height;
  uint8_t depth;
};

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
  std::vector<uint8_t> pixels(size_t{row} * c.height);
  for (uint32_t f = 0; f < kFrames; ++f) {
    for (uint32_t y = 0; y < c.height; ++y) {
      for (uint32_t x = 0; x < row; ++x) {
        uint32_t v = (x / 16 + y / 8) & 0xFF;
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
  char pattern[] = "/tmp/zem-bench-XXXXXX";
  std::filesystem::path dir = mkdtemp(pattern);
  std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  {
    std::vector<uint8_t> file = MakeFile(c);
    std::ofstream out("BENCH.ZEM", std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  pc::Profile profile;
  profile.ems_kb = 16384;
  profile.xms_kb = 16384;
  auto machine = std::make_unique<pc::Machine>(profile);
  {
    pc::MachineScope scope(*machine);
    zem::ResetModuleState();
    zem::StorageInit();
    zem::InitVideo();
    zem::AnimFile anim;
    zem::OpenAnim(anim, zem::PString("BENCH.ZEM"));
    zem::StorageBlock fb;
    zem::AllocateBlock(fb, zem::FrameBufferBytes(anim), std::string_view(&kind, 1));
    if (zem::Status != 0 || fb.Kind != kind) {
      state.SkipWithError("no frame buffer of that kind");
    } else if (!zem::SetModeFor(c.depth, zem::ResolutionFor(c.width))) {
      state.SkipWithError("no video mode for the content");
    } else {
      zem::Palette palette{};
      zem::PresentStep step;
      step.palette = palette.data();
      step.place = zem::CentreFrame(static_cast<uint16_t>(c.width), static_cast<uint16_t>(c.height));
      for (auto _ : state) {
        if (anim.EndOfFile) zem::SeekFrame(anim, 1);
        zem::DecodeFrame(anim, fb, palette);
        step.palette_changed = zem::PaletteChanged();
        zem::PresentDecodedFrame(step, fb);
        if (zem::Status != 0) {
          state.SkipWithError("decode or present failed");
          break;
        }
      }
      state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * anim.FrameSize);
      zem::FreeBlock(fb);
    }
    zem::CloseAnim(anim);
    zem::StorageCleanup();
  }
  machine.reset();
  std::filesystem::current_path(previous);
  std::filesystem::remove_all(dir);
  state.SetLabel(std::to_string(c.width) + "x" + std::to_string(c.height) + "x" +
                 std::to_string(c.depth * 8) + " " + kind);
}

BENCHMARK(DecodeAndPresent)
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2}})
    ->ArgNames({"content", "kind"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
