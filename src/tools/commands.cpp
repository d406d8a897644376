#include "tools/commands.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "storage/storage_block.h"
#include "tools/container.h"
#include "tools/inputs.h"
#include "tools/output_file.h"
#include "tools/png_io.h"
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

// Writes PNG files on worker threads while the caller decodes the next
// frame; the first failure is rethrown by Put or Finish.
class PngWriters {
 public:
  PngWriters(uint32_t width, uint32_t height) : width_(width), height_(height) {
    unsigned n = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    for (unsigned i = 0; i < n; ++i) workers_.emplace_back([this] { Work(); });
  }
  ~PngWriters() { Stop(); }

  void Put(std::string path, std::vector<uint8_t> rgb) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return queue_.size() < 2 * workers_.size() || error_; });
    if (error_) std::rethrow_exception(error_);
    queue_.push_back({std::move(path), std::move(rgb)});
    ready_.notify_one();
  }
  void Finish() {
    Stop();
    if (error_) std::rethrow_exception(error_);
  }

 private:
  struct Job {
    std::string path;
    std::vector<uint8_t> rgb;
  };
  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& t : workers_) t.join();
    workers_.clear();
  }
  void Work() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !queue_.empty() || stopping_; });
        if (queue_.empty()) return;
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      room_.notify_one();
      try {
        WritePng(job.path, width_, height_, job.rgb);
      } catch (...) {
        std::lock_guard lock(mutex_);
        if (!error_) error_ = std::current_exception();
        room_.notify_all();
      }
    }
  }

  uint32_t width_, height_;
  std::vector<std::thread> workers_;
  std::deque<Job> queue_;
  std::mutex mutex_;
  std::condition_variable ready_, room_;
  bool stopping_ = false;
  std::exception_ptr error_;
};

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
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::absolute(dir, ec);
  if (ec) throw ToolError(dir + ": cannot make the folder");
  PlayerSession session(path, {kind, true});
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
  // Made only once the file opened and holds the range, so such a failure leaves no folder.
  std::filesystem::create_directories(folder, ec);
  if (ec || !std::filesystem::is_directory(folder)) throw ToolError(dir + ": cannot make the folder");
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
  uint32_t written = 0;
  Progress progress("exporting " + path, last - range.first + 1);
  PngWriters writers(static_cast<uint32_t>(area.width), static_cast<uint32_t>(area.height));
  for (uint32_t n = static_cast<uint32_t>(session.current_frame()); n <= last; ++n) {
    StopIfInterrupted();
    if (int16_t status = session.DecodeNext(); status != 0) {
      throw ToolError(path + ": frame " + std::to_string(n) + ": " + DecodeStatusText(status));
    }
    if (n < range.first) continue;
    std::vector<uint8_t> rgb;
    session.ScreenRgb(rgb);
    char name[16];
    std::snprintf(name, sizeof name, "%06u.png", n);
    writers.Put((folder / name).string(), std::move(rgb));
    progress.Update(++written);
  }
  writers.Finish();
  progress.Finish();
  std::fprintf(out, "%s: %u frames written to %s\n", path.c_str(), written, dir.c_str());
  return written;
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
