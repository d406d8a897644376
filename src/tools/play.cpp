#include "tools/play.h"

#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "display/video_modes.h"
#include "driver/program_entry.h"
#include "format/zem_format.h"
#include "host/program_runner.h"
#include "tools/inputs.h"

namespace zem::tools {
namespace {

namespace fs = std::filesystem;

constexpr char kFallbackStem[] = "PLAY";
constexpr char kDefaultExtension[] = "ZEM";
constexpr uint16_t kScreenWidths[] = {320, 640, 800, 1024, 1280};

uint32_t ScreenHeight(uint32_t depth, uint16_t width) {
  const int16_t row = ModeRowFor(depth, width);
  return row < 0 ? 0 : ModeTable[static_cast<size_t>(row)].height;
}

// Up to `length` letters and digits of `text`, upper case.
std::string DosPart(const std::string& text, size_t length) {
  std::string part;
  for (char c : text) {
    if (part.size() == length) break;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) part += c;
  }
  return part;
}

}  // namespace

std::string DosNameFor(const std::string& file) {
  const fs::path name = fs::path(file).filename();
  std::string stem = DosPart(name.stem().string(), 8);
  std::string extension = DosPart(name.extension().string(), 3);
  if (stem.empty()) stem = kFallbackStem;
  if (extension.empty()) extension = kDefaultExtension;
  return stem + "." + extension;
}

namespace {

// The frame's size and depth from the header; nothing when the file is too
// short to hold one (the player then says what is wrong).
std::optional<format::AnimHeader> ReadHeader(const fs::path& path) {
  std::array<uint8_t, format::kAnimHeaderBytes> bytes{};
  std::ifstream in(path, std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), bytes.size())) return std::nullopt;
  return format::ReadAnimHeader(bytes.data());
}

// A setting naming a host path, made absolute so that it keeps meaning the
// caller's directory once the player runs in its own.
void AnchorPathSetting(const char* name, const fs::path& base) {
  const char* value = std::getenv(name);
  if (!value || !*value || fs::path(value).is_absolute()) return;
  setenv(name, (base / value).c_str(), 1);
}

// The working directory of one run: made in the temporary folder, entered,
// and left and removed on the way out.
class PlayDirectory {
 public:
  explicit PlayDirectory(const std::string& file) {
    std::error_code ec;
    std::string pattern = (fs::temp_directory_path(ec) / "zem-play-XXXXXX").string();
    if (ec || !mkdtemp(pattern.data()))
      throw ToolError(file + ": cannot make a working directory for the player");
    dir_ = pattern;
    previous_ = fs::current_path();
  }
  ~PlayDirectory() {
    std::error_code ignored;
    if (entered_) fs::current_path(previous_, ignored);
    fs::remove_all(dir_, ignored);
  }
  PlayDirectory(const PlayDirectory&) = delete;
  PlayDirectory& operator=(const PlayDirectory&) = delete;

  const fs::path& previous() const { return previous_; }
  void Link(const std::string& file, const fs::path& target, const char* name) {
    std::error_code ec;
    fs::create_symlink(target, dir_ / name, ec);
    if (ec) throw ToolError(file + ": cannot link the file for the player (" + ec.message() + ")");
  }
  void Enter() {
    fs::current_path(dir_);
    entered_ = true;
  }

 private:
  fs::path dir_;
  fs::path previous_;
  bool entered_ = false;
};

}  // namespace

ScreenSize PlayerScreen(uint32_t image_width, uint32_t depth) {
  if (depth < format::kMinDepth || depth > format::kMaxDepth) return {};
  const uint16_t width = ResolutionFor(image_width);
  return {width, static_cast<uint16_t>(ScreenHeight(depth, width))};
}

uint16_t FitResolution(uint32_t width, uint32_t height, uint32_t depth) {
  const ScreenSize chosen = PlayerScreen(width, depth);
  if (chosen.width == 0 || (width <= chosen.width && height <= chosen.height)) return 0;
  for (uint16_t screen : kScreenWidths) {
    if (width <= screen && height <= ScreenHeight(depth, screen)) return screen;
  }
  return 0;
}

std::string SwitchText(const PlayOptions& o, uint16_t fit_resolution) {
  std::string text;
  if (o.loop) text += *o.loop > 0 ? "/L" + std::to_string(*o.loop) : std::string("/L");
  if (!o.fps.empty()) text += "/S" + o.fps;
  if (o.freeze_ms) text += "/F" + std::to_string(*o.freeze_ms);
  if (o.max_speed) text += "/M";
  if (o.vsync) text += "/V";
  const uint16_t resolution = o.resolution ? o.resolution : fit_resolution;
  if (resolution) text += "/R" + std::to_string(resolution);
  return text;
}

int Play(const PlayOptions& options) {
  std::error_code ec;
  const fs::path target = fs::absolute(options.file, ec);
  if (ec || !fs::exists(target, ec)) throw ToolError(options.file + ": no such file");
  if (!fs::is_regular_file(target, ec)) throw ToolError(options.file + ": not a regular file");

  uint16_t fit = 0;
  if (options.fit && !options.resolution) {
    if (std::optional<format::AnimHeader> h = ReadHeader(target))
      fit = FitResolution(h->ImageWidth, h->ImageHeight, h->ImageDepth);
  }
  PlayDirectory dir(options.file);
  const std::string dos_name = DosNameFor(options.file);
  dir.Link(options.file, target, dos_name.c_str());
  AnchorPathSetting("ZEMVIEW_DUMP", dir.previous());
  AnchorPathSetting("ZEMVIEW_TEXT", dir.previous());
  dir.Enter();

  std::string tail = dos_name + SwitchText(options, fit);
  char program_name[] = "zemview";
  char* argv[] = {program_name, tail.data(), nullptr};
  return host::RunProgram(2, argv, [] { ProgramEntry(); });
}

}  // namespace zem::tools
