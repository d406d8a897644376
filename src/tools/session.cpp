#include "tools/session.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "anim/frame_decoder.h"
#include "display/frame_presenter.h"
#include "display/palette.h"
#include "display/video_modes.h"
#include "runtime/module_state.h"
#include "driver/playback.h"
#include "runtime/status.h"
#include "pc/machine.h"
#include "storage/block_transfer.h"
#include "storage/dos_memory.h"
#include "storage/expanded_memory.h"
#include "storage/storage_block.h"
#include "tools/colour.h"
#include "tools/inputs.h"

namespace zem::tools {
namespace {

constexpr char kLinkName[] = "INPUT.ZEM";
constexpr uint32_t kPiece = kEmsUnitBytes;

pc::Profile HeadlessProfile() {
  pc::Profile profile;
  profile.ems_kb = 32768;
  profile.xms_kb = 65535;
  return profile;
}

}  // namespace

// The machine runs in a directory of its own, where the file appears under
// a short DOS name and the swap and temporary files go.
struct PlayerSession::State {
  std::filesystem::path dir;
  std::filesystem::path previous_dir;
  std::unique_ptr<pc::Machine> machine;
  std::unique_ptr<pc::MachineScope> scope;
  AnimFile anim;
  StorageBlock frame_buffer;
  Palette palette{};
  platform::FarPtr buffer{};
  bool have_buffer = false;
  bool present = false;
  int16_t x = 0, y = 0;

  ~State() {
    if (scope) {
      if (anim.Open) CloseAnim(anim);
      if (frame_buffer.Kind != 0) FreeBlock(frame_buffer);
      if (have_buffer) DosFree(buffer);
      StorageCleanup();
    }
    scope.reset();
    machine.reset();
    std::error_code ignored;
    if (!previous_dir.empty()) std::filesystem::current_path(previous_dir, ignored);
    if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
  }
};

PlayerSession::PlayerSession(const std::string& path, const SessionOptions& options) : state_(new State) {
  State& s = *state_;
  std::error_code ec;
  const std::filesystem::path target = std::filesystem::absolute(path, ec);
  if (ec || !std::filesystem::is_regular_file(target, ec)) throw ToolError(path + ": no such file");
  std::string pattern = (std::filesystem::temp_directory_path(ec) / "zem-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw ToolError(path + ": cannot make a working directory");
  s.dir = pattern;
  std::filesystem::create_symlink(target, s.dir / kLinkName, ec);
  if (ec) throw ToolError(path + ": cannot link the file into the working directory");
  s.previous_dir = std::filesystem::current_path();
  std::filesystem::current_path(s.dir);

  s.machine = std::make_unique<pc::Machine>(HeadlessProfile());
  s.scope = std::make_unique<pc::MachineScope>(*s.machine);
  ResetModuleState();
  Status = 0;
  StorageInit();
  InitVideo();
  Status = 0;
  OpenAnim(s.anim, PString(kLinkName));
  switch (Status) {
    case 0:
      break;
    case 1:
      throw ToolError(path + ": the file cannot be opened");
    case 3:
      throw ToolError(path + ": not a ZEM file or the file is damaged");
    case 4:
      throw ToolError(path + ": ZEM version not supported");
    default:
      throw ToolError(path + ": cannot open the file (Status " + std::to_string(Status) + ")");
  }
  const AnimHeader& h = s.anim.Header;
  if (h.ImageDepth < 1 || h.ImageDepth > 3 || h.ImageWidth == 0 || h.ImageHeight == 0 || h.FrameCount < 1) {
    throw ToolError(path + ": the header describes no frames (" + std::to_string(h.ImageWidth) + "x" +
                    std::to_string(h.ImageHeight) + ", depth " + std::to_string(h.ImageDepth) + ", " +
                    std::to_string(h.FrameCount) + " frames)");
  }
  const std::string preference = options.kind ? std::string(1, options.kind) : "exd";
  AllocateBlock(s.frame_buffer, s.anim.FrameSize, preference);
  if (Status != 0 || s.frame_buffer.Kind == 0 ||
      (options.kind && s.frame_buffer.Kind != (options.kind & ~0x20))) {
    throw ToolError(
        path + ": no frame buffer of " + std::to_string(s.anim.FrameSize) + " bytes in " +
        (options.kind ? std::string("kind ") + options.kind : std::string("EMS, XMS or the swap file")));
  }
  // An EMS unit holds whole rows only; FrameBytes reads the frame unit by unit.
  if (s.frame_buffer.Kind == 'E' && uint64_t{h.ImageWidth} * h.ImageDepth > kEmsUnitBytes) {
    throw ToolError(path + ": rows of " + std::to_string(uint64_t{h.ImageWidth} * h.ImageDepth) +
                    " bytes do not fit the " + std::to_string(kEmsUnitBytes) + " bytes of an EMS unit");
  }
  DosAllocate(s.buffer, kPiece);
  if (Status != 0) throw ToolError(path + ": no conventional memory for the frame transfers");
  s.have_buffer = true;
  if (options.present) {
    const int16_t row = ModeRowFor(h.ImageDepth, ResolutionFor(h.ImageWidth));
    if (row < 0) throw ToolError(path + ": no video mode shows this frame size and depth");
    SetMode(static_cast<uint16_t>(row));
    if (Status != 0)
      throw ToolError(path + ": the video mode cannot be set (Status " + std::to_string(Status) + ")");
    s.present = true;
    s.x = static_cast<int16_t>((ScreenWidth - static_cast<int32_t>(h.ImageWidth)) / 2);
    s.y = static_cast<int16_t>((ScreenHeight - static_cast<int32_t>(h.ImageHeight)) / 2);
  }
}

PlayerSession::~PlayerSession() = default;

const AnimHeader& PlayerSession::header() const {
  return state_->anim.Header;
}
int32_t PlayerSession::frame_size() const {
  return state_->anim.FrameSize;
}
char PlayerSession::kind() const {
  return state_->frame_buffer.Kind;
}
int32_t PlayerSession::current_frame() const {
  return state_->anim.CurrentFrame;
}
bool PlayerSession::end_of_file() const {
  return state_->anim.EndOfFile;
}
const Palette& PlayerSession::palette() const {
  return state_->palette;
}

int16_t PlayerSession::DecodeNext() {
  State& s = *state_;
  DecodeFrame(s.anim, s.frame_buffer, s.palette);
  if (Status != 0 || !s.present) return Status;
  if (s.anim.Header.ImageDepth == 1 && PaletteChanged()) LoadPalette(0, kPaletteEntries, s.palette.data());
  ShowFrame(s.x, s.y, s.frame_buffer);
  return Status;
}

void PlayerSession::Seek(int32_t n) {
  SeekFrame(state_->anim, n);
}

void PlayerSession::FrameBytes(std::vector<uint8_t>& out) {
  State& s = *state_;
  const uint32_t row = s.anim.Header.ImageWidth * s.anim.Header.ImageDepth;
  const size_t total = size_t{row} * s.anim.Header.ImageHeight;
  out.resize(total);
  if (s.frame_buffer.Kind == 'E') {
    // Each EMS unit holds the rows of one strip: 65520 div the row size.
    const size_t per_unit = size_t{kEmsUnitBytes / row} * row;
    const uint16_t frame = EmsPageFrame();
    for (size_t at = 0, unit = 0; at < total; at += per_unit, ++unit) {
      EmsMapPages(BlockHandle(s.frame_buffer), static_cast<uint16_t>(unit * 4), 0, 4);
      std::memcpy(out.data() + at, platform::HostAddress(frame, 0), std::min(per_unit, total - at));
    }
    return;
  }
  for (size_t at = 0; at < total; at += kPiece) {
    const size_t n = std::min<size_t>(kPiece, total - at);
    ReadBlock(s.frame_buffer, s.buffer, static_cast<int32_t>(at), static_cast<int32_t>(n));
    std::memcpy(out.data() + at, platform::HostAddress(s.buffer), n);
  }
}

void PlayerSession::FrameRgb(std::vector<uint8_t>& rgb) {
  State& s = *state_;
  std::vector<uint8_t> bytes;
  FrameBytes(bytes);
  const size_t pixels = size_t{s.anim.Header.ImageWidth} * s.anim.Header.ImageHeight;
  rgb.resize(pixels * 3);
  switch (s.anim.Header.ImageDepth) {
    case 1: {
      const std::vector<uint8_t> palette(s.palette.begin(), s.palette.end());
      IndexedToRgb(bytes.data(), pixels, palette, rgb.data());
      break;
    }
    case 2:
      Rgb565ToRgb(bytes.data(), pixels, rgb.data());
      break;
    default:
      if (s.frame_buffer.RgbOrder == 1) {
        rgb = std::move(bytes);
      } else {
        SwapRedBlue(bytes.data(), pixels, rgb.data());
      }
      break;
  }
}

std::string DecodeStatusText(int16_t status) {
  switch (status) {
    case 6:
      return "the frame cannot be read or is malformed (Status 6)";
    case 8:
      return "no conventional memory for the read buffer or the strip area (Status 8)";
    case 9:
      return "decoding past the last frame (Status 9)";
    default:
      return "decoding failed with Status " + std::to_string(status);
  }
}

}  // namespace zem::tools
