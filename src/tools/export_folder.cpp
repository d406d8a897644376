// The frame folder: DIR/NNNNNN.png per frame, written on worker threads
// while the caller decodes the next frame. A frame that replaces one is
// synced before it takes the name; a new one is not (two syncs a frame
// would cost more than the rest of the export).
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>

#include "tools/export_pipeline.h"
#include "tools/export_sink.h"
#include "tools/output_file.h"
#include "tools/png_io.h"

namespace zem::tools {
namespace {

// The first failure is rethrown by Add or Finish.
class FolderSink : public FrameSink {
 public:
  explicit FolderSink(const SinkSetup& setup)
      : folder_(setup.path), width_(setup.width), height_(setup.height), number_(setup.first_number) {
    const unsigned n = std::clamp(AllowedCores(), 1u, 8u);
    for (unsigned i = 0; i < n; ++i) workers_.emplace_back([this] { Work(); });
  }
  ~FolderSink() override { Stop(); }

  void Add(std::vector<uint8_t> rgb, FrameTime) override {
    char name[16];
    std::snprintf(name, sizeof name, "%06u.png", number_++);
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return queue_.size() < 2 * workers_.size() || error_; });
    if (error_) std::rethrow_exception(error_);
    queue_.push_back({(folder_ / name).string(), std::move(rgb)});
    ready_.notify_one();
  }
  void Finish() override {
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
        WritePng(job.path, width_, height_, job.rgb, nullptr, /*follow_links=*/false, host::SyncWhen::kReplacing);
      } catch (...) {
        std::lock_guard lock(mutex_);
        if (!error_) error_ = std::current_exception();
        room_.notify_all();
      }
    }
  }

  std::filesystem::path folder_;
  uint32_t width_, height_;
  uint32_t number_;
  std::vector<std::thread> workers_;
  std::deque<Job> queue_;
  std::mutex mutex_;
  std::condition_variable ready_, room_;
  bool stopping_ = false;
  std::exception_ptr error_;
};

}  // namespace

std::unique_ptr<FrameSink> MakeFolderSink(const SinkSetup& setup) {
  return std::make_unique<FolderSink>(setup);
}

}  // namespace zem::tools
