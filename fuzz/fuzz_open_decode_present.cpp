// Arbitrary file bytes through the player's path: OpenAnim, then DecodeFrame
// and ShowFrame for the first frames, into a frame buffer in EMS, XMS or the
// swap file (chosen by the input's last byte), on one virtual PC.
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
#include "display/frame_presenter.h"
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

// The mode row for a depth: 640x480 in 8, 16 or 24 bits, MCGA for odd inputs of depth 1.
int16_t ModeFor(uint32_t depth, uint8_t choice) {
  switch (depth) {
    case 1:
      return (choice & 1) ? 3 : 4;
    case 2:
      return 9;
    case 3:
      return 14;
    default:
      return -1;
  }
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
  if (anim.FrameSize > 0 && anim.FrameSize <= kLargestFrameBuffer) {
    zem::AllocateBlock(frame_buffer, anim.FrameSize, std::string_view(&kind, 1));
  }
  int16_t row = ModeFor(anim.Header.ImageDepth, choice >> 2);
  if (row >= 0 && row != h.mode_row) {
    zem::SetMode(static_cast<uint16_t>(row));
    h.mode_row = row;
  }
  zem::ScreenRgbOrder = static_cast<uint8_t>((choice >> 3) & 1);
  zem::Palette palette{};
  int16_t x = static_cast<int16_t>(static_cast<int8_t>(choice) * 3);
  for (int i = 0; i < kFramesPerInput; ++i) {
    zem::DecodeFrame(anim, frame_buffer, palette);
    if (zem::Status != 0) break;
    if (frame_buffer.Kind != 0) zem::ShowFrame(x, static_cast<int16_t>(-x), frame_buffer);
    if (anim.EndOfFile) zem::SeekFrame(anim, 1);
  }
  zem::CloseAnim(anim);
  if (frame_buffer.Kind != 0) zem::FreeBlock(frame_buffer);
  return 0;
}
