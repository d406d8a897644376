#include "tools/commands.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <vector>

#include "codec/zem_writer.h"
#include "platform/clock.h"
#include "storage/storage_block.h"
#include "tools/container.h"
#include "tools/export_pipeline.h"
#include "tools/inputs.h"
#include "tools/output_file.h"
#include "tools/session.h"

namespace zem::tools {
namespace {

uint32_t ParseFrameNumber(const std::string& text, const std::string& whole) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) {
    throw ToolError("--frames " + whole + ": expected A-B, A- or N with frame numbers from 1");
  }
  uint32_t n = static_cast<uint32_t>(std::stoul(text));
  if (n == 0) throw ToolError("--frames " + whole + ": frames are numbered from 1");
  return n;
}

// Reads the whole file once so that timing starts with it in the page cache.
void WarmPageCache(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) throw ToolError(path + ": cannot open the file: " + std::strerror(errno));
  std::vector<char> buffer(1 << 20);
  while (std::fread(buffer.data(), 1, buffer.size(), f.get()) > 0) {
  }
}

// The rate the player plays a file at without /S: the header's, or, for
// none, the frame timer's slowest (one interrupt per frame, divisor 65536).
double PlayedFps(double header_fps) {
  return std::isfinite(header_fps) && header_fps > 0 ? header_fps : platform::kPitInputHz / 65536.0;
}

std::unique_ptr<FrameSink> MakeSink(ExportKind kind, const SinkSetup& setup) {
  switch (kind) {
    case ExportKind::kFolder:
      return MakeFolderSink(setup);
    case ExportKind::kPng:
      return MakePngSink(setup);
    case ExportKind::kWebp:
      return MakeWebpSink(setup);
    case ExportKind::kGif:
      return MakeGifSink(setup);
    case ExportKind::kRaw:
      return MakeRawSink(setup);
    case ExportKind::kY4m:
      return MakeY4mSink(setup);
  }
  throw ToolError("no such output kind");
}

}  // namespace

FrameRange ParseFrameRange(const std::string& text) {
  FrameRange range;
  const size_t dash = text.find('-');
  if (dash == std::string::npos) {
    range.first = range.last = ParseFrameNumber(text, text);
    return range;
  }
  range.first = ParseFrameNumber(text.substr(0, dash), text);
  if (dash + 1 < text.size()) range.last = ParseFrameNumber(text.substr(dash + 1), text);
  if (range.last < range.first) throw ToolError("--frames " + text + ": the range is empty");
  return range;
}

int Info(const std::string& path, bool json, std::FILE* out) {
  const ContainerInfo info = ReadContainer(path);
  const std::string text = json ? DescribeJson(info) : DescribeText(info);
  std::fputs(text.c_str(), out);
  bool problem = !info.problem.empty();
  for (const FrameInfo& f : info.frames) problem = problem || !f.problem.empty();
  return problem ? 1 : 0;
}

uint32_t Export(const std::string& path, const std::string& dir, const FrameRange& range, std::FILE* out,
                char kind) {
  ExportOptions options;
  options.output = dir;
  options.range = range;
  options.buffer_kind = kind;
  return Export(path, options, out);
}

uint32_t Export(const std::string& path, const ExportOptions& options, std::FILE* out) {
  const ExportKind kind = options.kind.value_or(ExportKindFor(options.output));
  const FrameRange& range = options.range;
  const std::string& dir = options.output;
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::absolute(dir, ec);
  if (ec) throw ToolError(dir + ": cannot make the folder: " + ec.message());
  PlayerSession session(path, {options.buffer_kind, true});
  const AnimHeader& h = session.header();
  // ShowFrame moves whole rows of at most one EMS unit: of longer rows the
  // player shows nothing, and there is no picture to write.
  if (const uint64_t row = uint64_t{h.ImageWidth} * h.ImageDepth; row > kEmsUnitBytes) {
    throw ToolError(path + ": rows of " + std::to_string(row) + " bytes are longer than the " +
                    std::to_string(kEmsUnitBytes) + " bytes the player moves to the screen at once");
  }
  const uint32_t count = static_cast<uint32_t>(h.FrameCount);
  if (range.first > count) {
    throw ToolError(path + ": frame " + std::to_string(range.first) + " asked for, the file has " +
                    std::to_string(count));
  }
  const uint32_t last = std::min(range.last, count);
  if (kind == ExportKind::kFolder) {
    // Made only once the file opened and holds the range, so such a failure leaves no folder.
    if (std::filesystem::exists(folder, ec) && !std::filesystem::is_directory(folder, ec)) {
      throw ToolError(dir +
                      ": is a file, not a folder (name a folder for PNG frames, or a file ending in "
                      ".webp, .gif, .png, .apng, .y4m or .raw)");
    }
    std::filesystem::create_directories(folder, ec);
    if (ec) throw ToolError(dir + ": cannot make the folder: " + ec.message());
  }
  // Frames before the range are decoded too, for the pixels they leave,
  // unless every frame is complete in itself; 8-bit frames also need the
  // palette chunks before them, which appear only where the palette changed.
  if (h.IntraOnly == 1 && h.ImageDepth != 1 && range.first > 1)
    session.Seek(static_cast<int32_t>(range.first));
  const PlayerSession::Area area = session.frame_area();
  if (static_cast<uint32_t>(area.width) < h.ImageWidth ||
      static_cast<uint32_t>(area.height) < h.ImageHeight) {
    std::fprintf(out, "%s: frames of %ux%u are cut to the %dx%d screen\n", path.c_str(), h.ImageWidth,
                 h.ImageHeight, session.screen_width(), session.screen_height());
  }
  SinkSetup setup;
  // The session works in a directory of its own: the output's path is taken before it starts.
  setup.path = dir == "-" ? dir : folder.string();
  setup.name = dir;
  setup.width = static_cast<uint32_t>(area.width);
  setup.height = static_cast<uint32_t>(area.height);
  setup.frames = last - range.first + 1;
  setup.first_number = range.first;
  setup.fps = PlayedFps(h.FramesPerSecond);
  setup.depth = static_cast<uint8_t>(h.ImageDepth);
  setup.loop = options.loop;
  setup.dither = options.dither;
  setup.effort = options.effort;
  setup.native_pixels = options.native_pixels;
  setup.notes = out;
  // A frame's buffers are made on one thread and freed on another, a few
  // frames later: kept by the allocator, not given back to the kernel and
  // faulted in again.
  codec::KeepFreedBlocks();
  std::unique_ptr<FrameSink> sink = MakeSink(kind, setup);
  // With a second core, frames are encoded while the next one decodes (the
  // folder, WebP and APNG code on threads of their own).
  if (kind != ExportKind::kFolder && kind != ExportKind::kWebp && kind != ExportKind::kPng && AllowedCores() > 1)
    sink = std::make_unique<PipelinedSink>(std::move(sink), 2);
  uint32_t written = 0;
  Progress progress("exporting " + path, setup.frames);
  for (uint32_t n = static_cast<uint32_t>(session.current_frame()); n <= last; ++n) {
    StopIfInterrupted();
    if (int16_t status = session.DecodeNext(); status != 0) {
      // A failure encoding an earlier frame comes first, as it would serially.
      sink->Drain();
      throw ToolError(path + ": frame " + std::to_string(n) + ": " + DecodeStatusText(status));
    }
    if (n < range.first) continue;
    std::vector<uint8_t> rgb;
    session.ScreenRgb(rgb);
    const FrameTime time{written / setup.fps, (written + 1) / setup.fps};
    sink->Add(std::move(rgb), time);
    progress.Update(++written);
  }
  sink->Finish();
  progress.Finish();
  std::fprintf(out, "%s: %u frame%s written to %s\n", path.c_str(), written, written == 1 ? "" : "s",
               dir.c_str());
  return written;
}

std::string FfmpegInput(const std::string& path, bool native_pixels) {
  PlayerSession session(path, {0, true});
  const PlayerSession::Area area = session.frame_area();
  return FfmpegRawInput(static_cast<uint32_t>(area.width), static_cast<uint32_t>(area.height),
                        static_cast<uint8_t>(session.header().ImageDepth),
                        PlayedFps(session.header().FramesPerSecond), native_pixels);
}

int Verify(const std::string& path, std::FILE* out, char kind) {
  const ContainerInfo info = ReadContainer(path);
  if (!info.problem.empty()) {
    std::fprintf(out, "%s: %s\n", path.c_str(), info.problem.c_str());
    return 1;
  }
  PlayerSession session(path, {kind, true});
  Progress progress("verifying " + path, static_cast<uint32_t>(info.frames.size()));
  for (const FrameInfo& frame : info.frames) {
    StopIfInterrupted();
    if (!frame.problem.empty()) {
      std::fprintf(out, "%s: frame %u: %s\n", path.c_str(), frame.number, frame.problem.c_str());
      return 1;
    }
    if (int16_t status = session.DecodeNext(); status != 0) {
      std::fprintf(out, "%s: frame %u: %s\n", path.c_str(), frame.number, DecodeStatusText(status).c_str());
      return 1;
    }
    progress.Update(frame.number);
  }
  progress.Finish();
  if (!session.end_of_file()) {
    std::fprintf(out, "%s: the decoder did not reach the end after frame %zu\n", path.c_str(),
                 info.frames.size());
    return 1;
  }
  std::fprintf(out, "%s: %zu frames, all clean\n", path.c_str(), info.frames.size());
  return 0;
}

BenchResult Bench(const std::string& path, const BenchOptions& options, std::FILE* out) {
  if (options.repeat == 0) throw ToolError("--repeat must be at least 1");
  WarmPageCache(path);
  PlayerSession session(path, {options.kind, options.present});
  BenchResult result;
  result.kind = session.kind();
  const auto start = std::chrono::steady_clock::now();
  for (uint32_t r = 0; r < options.repeat; ++r) {
    StopIfInterrupted();
    session.Seek(1);
    while (!session.end_of_file()) {
      if (int16_t status = session.DecodeNext(); status != 0) {
        throw ToolError(path + ": frame " + std::to_string(session.current_frame()) + ": " +
                        DecodeStatusText(status));
      }
      ++result.frames;
    }
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (result.seconds > 0) {
    result.fps = static_cast<double>(result.frames) / result.seconds;
    result.mb_per_second = result.fps * session.frame_size() / 1e6;
  }
  std::fprintf(out, "%s: %llu frames (%u x %d) in %.3f s, kind %c%s: %.1f frames/s, %.1f MB/s\n",
               path.c_str(), static_cast<unsigned long long>(result.frames), options.repeat,
               session.header().FrameCount, result.seconds, result.kind, options.present ? ", presented" : "",
               result.fps, result.mb_per_second);
  return result;
}

}  // namespace zem::tools
