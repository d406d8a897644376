/*
 * Shared groundwork for exporting: picks the output kind from a name or path, turns times and
 * frame rates into integers, writes the bytes and finds what changed between two frames. SinkFile
 * hides whether the bytes go to standard output or to an OutputFile: file_ is set only for the
 * latter, and each method branches on it. Writes come first and Commit last, and failures on
 * standard output surface as ToolError.
 */
#include "tools/export_sink.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <numeric>

#include "tools/inputs.h"
#include "tools/output_file.h"

namespace zem::tools {
namespace {

struct KindName {
  const char* name;
  ExportKind kind;
};
constexpr KindName kKindNames[] = {
    {"png", ExportKind::kPng}, {"apng", ExportKind::kPng},      {"webp", ExportKind::kWebp},
    {"gif", ExportKind::kGif}, {"raw", ExportKind::kRaw},       {"rgb", ExportKind::kRaw},
    {"y4m", ExportKind::kY4m}, {"folder", ExportKind::kFolder},
};

}  // namespace

std::optional<ExportKind> ExportKindNamed(const std::string& name) {
  std::string lower = name;
  // Taking unsigned char matters, since tolower is undefined for negative values.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const KindName& k : kKindNames) {
    if (lower == k.name) return k.kind;
  }
  return std::nullopt;
}

ExportKind ExportKindFor(const std::string& output) {
  const std::string extension = std::filesystem::path(output).extension().string();
  // The extension includes its dot, so a size below 2 means none or a lone dot. An existing
  // directory counts as a folder even if it is called "out.png".
  if (extension.size() < 2 || std::filesystem::is_directory(output)) return ExportKind::kFolder;
  return ExportKindNamed(extension.substr(1)).value_or(ExportKind::kFolder);
}

int64_t TimeUnits(double t, double per_second) {
  return std::llround(t * per_second);
}

Rational RateAsRational(double fps) {
  // The first denominator that fits wins: 30000/1001 fails at 1 and fits at 1001, while 29.97 fits
  // only at 1000 and reduces to 2997/100.
  for (int64_t den : {int64_t{1}, int64_t{1001}, int64_t{1000}, int64_t{1000000}}) {
    const double num = fps * static_cast<double>(den);
    // The tolerance grows with den, so it stays at a millionth of a frame per second. The last
    // denominator is accepted whatever the error.
    if (std::fabs(num - std::round(num)) < 1e-6 * static_cast<double>(den) || den == 1000000) {
      // At least 1, so a rate near zero never gives a zero numerator.
      Rational r{std::max<int64_t>(std::llround(num), 1), den};
      const int64_t g = std::gcd(r.num, r.den);
      return {r.num / g, r.den / g};
    }
  }
  return {};
}

SinkFile::SinkFile(const std::string& path) : path_(path) {
  if (path == "-") {
    if (isatty(STDOUT_FILENO) == 1)
      throw ToolError("standard output is a terminal: pipe the frames to a program or name a file");
    stream_ = stdout;
    return;
  }
  file_ = std::make_unique<OutputFile>(path);
}

SinkFile::~SinkFile() = default;

void SinkFile::Write(const void* data, size_t bytes) {
  if (file_) return file_->Write(data, bytes);
  if (bytes != 0 && std::fwrite(data, 1, bytes, stream_) != bytes)
    throw ToolError(std::string("standard output: write failed: ") + std::strerror(errno));
}

// Check this before WriteAt, which uses file_ unconditionally and has none on standard output.
bool SinkFile::seekable() const { return file_ && !file_->direct(); }

void SinkFile::WriteAt(uint64_t offset, const void* data, size_t bytes) {
  file_->WriteAt(offset, data, bytes);
}

void SinkFile::Commit() {
  if (file_) return file_->Commit();
  if (std::fflush(stream_) != 0)
    throw ToolError(std::string("standard output: write failed: ") + std::strerror(errno));
}

// Both frames must hold width * height * 3 bytes. Changes at (3, 1) and (5, 4) give left 3, top 1,
// width 3, height 4.
std::optional<PixelRect> ChangedRect(const std::vector<uint8_t>& now, const std::vector<uint8_t>& before,
                                     uint32_t width, uint32_t height) {
  const size_t row = size_t{width} * 3;
  uint32_t top = height, bottom = 0, left = width, right = 0;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* a = now.data() + y * row;
    const uint8_t* b = before.data() + y * row;
    if (std::memcmp(a, b, row) == 0) continue;
    // The scans from both ends need no bounds check, because the row is known to hold a differing
    // pixel.
    uint32_t l = 0, r = width - 1;
    while (std::memcmp(a + l * 3, b + l * 3, 3) == 0) ++l;
    while (std::memcmp(a + r * 3, b + r * 3, 3) == 0) --r;
    top = std::min(top, y), bottom = y, left = std::min(left, l), right = std::max(right, r);
  }
  // top keeps its starting value only if no row differed.
  if (top == height) return std::nullopt;
  return PixelRect{left, top, right - left + 1, bottom - top + 1};
}

}  // namespace zem::tools
