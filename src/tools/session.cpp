#include "tools/session.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "anim/frame_decoder.h"
#include "display/present.h"
#include "display/video_modes.h"
#include "driver/messages.h"
#include "pc/machine.h"
#include "runtime/module_state.h"
#include "runtime/status.h"
#include "storage/storage_block.h"
#include "tools/inputs.h"

namespace zem::tools {
namespace {

constexpr char kLinkName[] = "INPUT.ZEM";

std::string KindName(char kind) {
  switch (kind & ~0x20) {
    case 'E':
      return "EMS";
    case 'X':
      return "XMS";
    case 'D':
      return "the swap file";
    default:
      return "EMS, XMS or the swap file";
  }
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
  bool present = false;
  FramePlace place;
  std::vector<uint8_t> screen;

  ~State() {
    if (scope) {
      if (anim.Open) CloseAnim(anim);
      if (frame_buffer.Kind != 0) FreeBlock(frame_buffer);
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

  s.machine = std::make_unique<pc::Machine>(pc::Profile{});
  s.scope = std::make_unique<pc::MachineScope>(*s.machine);
  ResetModuleState();
  Status = 0;
  StorageInit();
  InitVideo();
  Status = 0;
  OpenAnim(s.anim, PString(kLinkName));
  if (Status != 0) throw ToolError(path + ": " + OpenStatusText(Status));
  const AnimHeader& h = s.anim.Header;
  if (h.ImageDepth < 1 || h.ImageDepth > 3 || h.ImageWidth == 0 || h.ImageHeight == 0 || h.FrameCount < 1) {
    throw ToolError(path + ": the header describes no frames (" + std::to_string(h.ImageWidth) + "x" +
                    std::to_string(h.ImageHeight) + ", depth " + std::to_string(h.ImageDepth) + ", " +
                    std::to_string(h.FrameCount) + " frames)");
  }
  const std::string_view preference = options.kind ? std::string_view(&options.kind, 1) : kFrameBufferKinds;
  const int32_t bytes = FrameBufferBytes(s.anim);
  AllocateBlock(s.frame_buffer, bytes, preference);
  if (Status != 0) {
    throw ToolError(path + ": " + PlayerText(messages::kNoMemory) + " (no frame buffer of " +
                    std::to_string(bytes) + " bytes in " + KindName(options.kind) + ")");
  }
  if (options.present) {
    if (!SetModeFor(h.ImageDepth, ResolutionFor(h.ImageWidth))) {
      throw ToolError(path + ": " + PlayerText(messages::kResolution) + " (" + std::to_string(h.ImageWidth) +
                      "x" + std::to_string(h.ImageHeight) + " at " + std::to_string(h.ImageDepth * 8) +
                      " bits, Status " + std::to_string(Status) + ")");
    }
    s.present = true;
    s.place = CentreFrame(static_cast<uint16_t>(h.ImageWidth), static_cast<uint16_t>(h.ImageHeight));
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

int32_t PlayerSession::screen_width() const {
  return ScreenWidth;
}
int32_t PlayerSession::screen_height() const {
  return ScreenHeight;
}

PlayerSession::Area PlayerSession::frame_area() const {
  const State& s = *state_;
  Area area;
  area.x = s.place.x;
  area.y = s.place.y;
  area.width = std::min<int32_t>(static_cast<uint16_t>(s.anim.Header.ImageWidth), ScreenWidth - area.x);
  area.height = std::min<int32_t>(static_cast<uint16_t>(s.anim.Header.ImageHeight), ScreenHeight - area.y);
  return area;
}

int16_t PlayerSession::DecodeNext() {
  State& s = *state_;
  DecodeFrame(s.anim, s.frame_buffer, s.palette);
  const int16_t status = Status;
  if (status != 0 || !s.present) return status;
  PresentStep step;
  step.palette = s.palette.data();
  step.palette_changed = PaletteChanged();
  step.place = s.place;
  PresentDecodedFrame(step, s.frame_buffer);
  return status;
}

void PlayerSession::Seek(int32_t n) {
  SeekFrame(state_->anim, n);
}

void PlayerSession::ScreenRgb(std::vector<uint8_t>& rgb) {
  State& s = *state_;
  int width = 0, height = 0;
  pc::RenderScreen(*s.machine, s.screen, width, height);
  const Area area = frame_area();
  rgb.resize(size_t(std::max(area.width, 0)) * size_t(std::max(area.height, 0)) * 3);
  if (rgb.empty() || width < area.x + area.width || height < area.y + area.height) return;
  const size_t row = size_t(area.width) * 3;
  for (int32_t y = 0; y < area.height; ++y) {
    const size_t from = (size_t(area.y + y) * size_t(width) + size_t(area.x)) * 3;
    std::memcpy(rgb.data() + size_t(y) * row, s.screen.data() + from, row);
  }
}

std::string DecodeStatusText(int16_t status) {
  const std::string code = " (Status " + std::to_string(status) + ")";
  switch (status) {
    case kDecodeBadFrame:
      return "the frame cannot be read or is malformed" + code;
    case kDecodeNoMemory:
      return "no conventional memory for the read buffer or the strip area" + code;
    case kDecodePastEnd:
      return "decoding past the last frame" + code;
    default:
      return "decoding failed with Status " + std::to_string(status);
  }
}

std::string PlayerText(std::string_view message) {
  const size_t start = message.find_first_not_of(' ');
  return std::string(start == std::string_view::npos ? std::string_view{} : message.substr(start));
}

}  // namespace zem::tools
