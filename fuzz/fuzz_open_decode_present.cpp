// Arbitrary file bytes through the player's path: OpenAnim, a frame buffer of
// FrameBufferBytes in EMS, XMS or the swap file, the player's mode choice
// (the width from the file or one as /R gives it), centring, then DecodeFrame
// and the present step for the first frames, on one virtual PC. The input's
// last byte picks the kind, the width, /V and the 24-bit byte order.
//
// When the first corpus folder is empty, LLVMFuzzerInitialize writes seeds
// made by the encoder into it: every depth, both methods, delta coding,
// streamed strips and palette chunks.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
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

constexpr int kFramesPerInput = 6;
constexpr int32_t kLargestFrameBuffer = 8 << 20;

struct Harness {
  std::filesystem::path dir;
  std::unique_ptr<pc::Machine> machine;
  std::unique_ptr<pc::MachineScope> scope;
  int16_t mode_row = -1;

  Harness() {
    char pattern[] = "/tmp/zem-fuzz-XXXXXX";
    dir = mkdtemp(pattern);
    std::filesystem::current_path(dir);
    pc::Profile profile;
    profile.ems_kb = 16384;
    profile.xms_kb = 16384;
    machine = std::make_unique<pc::Machine>(profile);
    scope = std::make_unique<pc::MachineScope>(*machine);
    zem::ResetModuleState();
    zem::StorageInit();
    zem::InitVideo();
  }
  ~Harness() {
    zem::StorageCleanup();
    scope.reset();
    machine.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

Harness& TheHarness() {
  static Harness harness;
  return harness;
}

// The screen width: the player's choice for the frame, or one that /R names.
uint16_t ResolutionOf(uint32_t image_width, uint8_t choice) {
  static constexpr uint16_t kRequested[] = {320, 640, 800, 1024, 1280};
  const unsigned pick = choice % 8;
  return pick < 5 ? kRequested[pick] : zem::ResolutionFor(image_width);
}

void WriteSeed(const std::filesystem::path& folder, const std::string& name,
               const std::vector<uint8_t>& bytes) {
  std::ofstream out(folder / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> Seed(uint32_t width, uint32_t height, uint8_t depth, zem::codec::Method method,
                          bool delta) {
  zem::codec::ZemWriterOptions options;
  options.width = width;
  options.height = height;
  options.depth = depth;
  options.method = method;
  options.delta = delta;
  zem::codec::ZemWriter writer(options);
  std::vector<uint8_t> pixels(size_t{width} * height * depth);
  std::vector<uint8_t> rgb(12, 0x40);
  zem::codec::PaletteChange palette{8, 4, rgb.data()};
  for (uint32_t f = 0; f < 3; ++f) {
    for (size_t i = 0; i < pixels.size(); ++i)
      pixels[i] = static_cast<uint8_t>((i / 5 + f * 3 + (i % 97 == 0)) & 0xFF);
    writer.AddFrame(pixels.data(), f == 0 ? &palette : nullptr);
  }
  return writer.Finish();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  for (int i = 1; i < *argc; ++i) {
    std::string arg = (*argv)[i];
    if (arg.empty() || arg[0] == '-') continue;
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::absolute(arg, ec);
    if (!std::filesystem::is_directory(folder, ec) || !std::filesystem::is_empty(folder, ec)) break;
    using zem::codec::Method;
    WriteSeed(folder, "fast8", Seed(40, 30, 1, Method::kFast, false));
    WriteSeed(folder, "best16", Seed(33, 20, 2, Method::kBest, false));
    WriteSeed(folder, "fast24delta", Seed(30, 12, 3, Method::kFast, true));
    WriteSeed(folder, "best24streamed", Seed(640, 40, 3, Method::kBest, false));
    break;
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Harness& h = TheHarness();
  {
    std::ofstream out(h.dir / "FUZZ.ZEM", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  uint8_t choice = size ? data[size - 1] : 0;
  zem::AnimFile anim;
  zem::OpenAnim(anim, zem::PString("FUZZ.ZEM"));
  if (zem::Status != 0) return 0;

  zem::StorageBlock frame_buffer;
  static constexpr char kKinds[] = {'E', 'X', 'D'};
  char kind = kKinds[choice % 3];
  const int32_t bytes = zem::FrameBufferBytes(anim);
  if (bytes > 0 && bytes <= kLargestFrameBuffer) {
    zem::AllocateBlock(frame_buffer, bytes, std::string_view(&kind, 1));
  }
  const uint16_t resolution = ResolutionOf(anim.Header.ImageWidth, static_cast<uint8_t>(choice >> 2));
  const int16_t row = zem::ModeRowFor(anim.Header.ImageDepth, resolution);
  if (row >= 0 && row != h.mode_row) {
    zem::SetModeFor(anim.Header.ImageDepth, resolution);
    h.mode_row = row;
  }
  zem::ScreenRgbOrder = static_cast<uint8_t>((choice >> 6) & 1);
  zem::Palette palette{};
  zem::PresentStep step;
  step.palette = palette.data();
  step.vertical_sync = (choice >> 7) != 0;
  step.place = zem::CentreFrame(static_cast<uint16_t>(anim.Header.ImageWidth),
                                static_cast<uint16_t>(anim.Header.ImageHeight));
  for (int i = 0; i < kFramesPerInput; ++i) {
    zem::DecodeFrame(anim, frame_buffer, palette);
    if (zem::Status != 0) break;
    step.palette_changed = zem::PaletteChanged();
    if (frame_buffer.Kind != 0) zem::PresentDecodedFrame(step, frame_buffer);
    if (anim.EndOfFile) zem::SeekFrame(anim, 1);
  }
  zem::CloseAnim(anim);
  if (frame_buffer.Kind != 0) zem::FreeBlock(frame_buffer);
  return 0;
}
