// Where zem export puts the frames it decodes: a folder of PNG files, one
// animated file (WebP, GIF, APNG), or raw or YUV4MPEG2 frames for a pipe.
// A sink is made with the frames' size and timing, takes each frame as it
// is decoded (red, green, blue rows top down) and keeps no more than a few
// frames, and puts its file in place only when Finish completes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zem::tools {

class OutputFile;

enum class ExportKind : uint8_t {
  kFolder,  // DIR/NNNNNN.png
  kPng,     // one PNG: a plain one for one frame, else animated
  kWebp,
  kGif,
  kRaw,  // frames one after the other, no header
  kY4m,
};

// --format's names, and the kind a name or an output's extension gives.
std::optional<ExportKind> ExportKindNamed(const std::string& name);
ExportKind ExportKindFor(const std::string& output);

struct SinkSetup {
  std::string path;  // the output, absolute; "-" for standard output
  std::string name;  // the output as the user gave it, for messages
  uint32_t width = 0, height = 0;
  uint32_t frames = 0;        // how many Add will take
  uint32_t first_number = 1;  // the file's number of the first of them
  double fps = 25;
  uint8_t depth = 3;  // the file's bytes per pixel
  uint32_t loop = 0;  // plays of an animation; 0: for ever
  bool dither = false;
  uint8_t effort = 0;  // WebP: libwebp's lossless level, 0 (fastest) to 9 (smallest)
  bool native_pixels = false;  // raw: the file's own pixel layout instead of rgb24
  std::FILE* notes = nullptr;  // where warnings go
};

// A frame's place in time, in seconds from the first frame's start.
struct FrameTime {
  double start = 0, end = 0;
};

// Whole units (per_second of them in a second) at time t, rounded to the
// nearest: delays taken as differences of these keep the total duration.
int64_t TimeUnits(double t, double per_second);

// A frame rate as num / den, exact for whole rates and those of 1001ths.
struct Rational {
  int64_t num = 25, den = 1;
};
Rational RateAsRational(double fps);

// A place on the frame, in pixels.
struct PixelRect {
  uint32_t x = 0, y = 0, width = 0, height = 0;
};

// The bounding box of the pixels that differ between two frames of red,
// green, blue rows (width x height each); nothing when none do.
std::optional<PixelRect> ChangedRect(const std::vector<uint8_t>& now, const std::vector<uint8_t>& before,
                                     uint32_t width, uint32_t height);

// A sink's output: standard output for "-", else a temporary file beside
// the final name, renamed into place by Commit. Throws ToolError naming
// the output when a write fails.
class SinkFile {
 public:
  explicit SinkFile(const std::string& path);
  ~SinkFile();
  SinkFile(const SinkFile&) = delete;
  SinkFile& operator=(const SinkFile&) = delete;
  void Write(const void* data, size_t bytes);
  // Whether WriteAt works: a file, not standard output, a device or a FIFO.
  bool seekable() const;
  // Writes over bytes already written, at `offset` from the start; only when seekable().
  void WriteAt(uint64_t offset, const void* data, size_t bytes);
  void Commit();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::unique_ptr<OutputFile> file_;
  std::FILE* stream_ = nullptr;
};

class FrameSink {
 public:
  virtual ~FrameSink() = default;
  // rgb: width x height x 3 bytes.
  virtual void Add(std::vector<uint8_t> rgb, FrameTime time) = 0;
  // Waits for the work it has handed to other threads; rethrows its failure.
  virtual void Drain() {}
  // Completes the output and moves it into place.
  virtual void Finish() = 0;
};

std::unique_ptr<FrameSink> MakeFolderSink(const SinkSetup& setup);
std::unique_ptr<FrameSink> MakePngSink(const SinkSetup& setup);  // plain or animated
std::unique_ptr<FrameSink> MakeWebpSink(const SinkSetup& setup);
std::unique_ptr<FrameSink> MakeGifSink(const SinkSetup& setup);
std::unique_ptr<FrameSink> MakeRawSink(const SinkSetup& setup);
std::unique_ptr<FrameSink> MakeY4mSink(const SinkSetup& setup);

// The ffmpeg input options that read MakeRawSink's output of a file of
// width x height, `depth` bytes per pixel, at fps.
std::string FfmpegRawInput(uint32_t width, uint32_t height, uint8_t depth, double fps, bool native_pixels);

}  // namespace zem::tools
