// The zem subcommands other than encode. Each writes its report to `out`,
// and throws ToolError (naming the file and the reason) when it cannot run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "tools/export_sink.h"

namespace zem::tools {

inline constexpr const char* kToolVersion = "0.97";

// Frames first to last (1-based, inclusive); "A-B", "A-" or "N".
struct FrameRange {
  uint32_t first = 1;
  uint32_t last = UINT32_MAX;
};
FrameRange ParseFrameRange(const std::string& text);

// zem info: the header, groups, per-frame sizes and chunk lists. Returns 1
// when they report a problem, else 0.
int Info(const std::string& path, bool json, std::FILE* out);

// zem export: the frames of the range, each the player's screen after its
// present step, as the frame dump renders it, cut to the frame's place,
// into the output the options name (export_sink.h), at the file's frame
// rate. `buffer_kind`: the frame buffer's, 'E', 'X' or 'D'; 0 the player's
// choice. Returns the number written.
struct ExportOptions {
  std::string output;              // folder, file, or "-": standard output
  std::optional<ExportKind> kind;  // else from the output's extension
  FrameRange range;
  char buffer_kind = 0;
  uint32_t loop = 0;           // plays of an animation; 0: for ever
  bool dither = false;         // GIF of true colour frames
  uint8_t effort = 0;          // WebP: 0 (fastest) to 9 (smallest)
  bool native_pixels = false;  // raw: the file's own pixel layout
};
uint32_t Export(const std::string& path, const ExportOptions& options, std::FILE* out);
// The frames as DIR/NNNNNN.png (the frame's number), or the file `dir` names.
uint32_t Export(const std::string& path, const std::string& dir, const FrameRange& range, std::FILE* out,
                char kind = 0);

// zem info --ffmpeg: the ffmpeg input options that read `zem export --raw -`.
std::string FfmpegInput(const std::string& path, bool native_pixels);

// zem verify: 0 when every frame is sound and decodes and presents as in
// the player; else 1, with the first bad frame and why on `out`.
int Verify(const std::string& path, std::FILE* out, char kind = 0);

struct BenchOptions {
  uint32_t repeat = 1;
  char kind = 0;
  bool present = false;
};
struct BenchResult {
  uint64_t frames = 0;
  double seconds = 0;
  double fps = 0;
  double mb_per_second = 0;  // decoded frame bytes, 10^6 bytes per second
  char kind = 0;
};
BenchResult Bench(const std::string& path, const BenchOptions& options, std::FILE* out);

}  // namespace zem::tools
