#include "tools/export_pipeline.h"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace zem::tools {

struct PipelinedSink::State {
  struct Job {
    std::vector<uint8_t> rgb;
    FrameTime time;
  };
  size_t depth;
  std::deque<Job> waiting;
  bool busy = false;  // the worker is inside the wrapped sink's Add
  bool stopping = false;
  std::exception_ptr error;
  std::mutex mutex;
  std::condition_variable ready, room;
  std::thread worker;

  void Work(FrameSink& sink) {
    std::unique_lock lock(mutex);
    for (;;) {
      ready.wait(lock, [&] { return !waiting.empty() || stopping; });
      if (waiting.empty()) return;
      Job job = std::move(waiting.front());
      waiting.pop_front();
      busy = true;
      lock.unlock();
      room.notify_one();
      std::exception_ptr failed;
      try {
        sink.Add(std::move(job.rgb), job.time);
      } catch (...) {
        failed = std::current_exception();
      }
      lock.lock();
      busy = false;
      if (failed) {
        error = failed;
        waiting.clear();
        room.notify_all();
        return;
      }
      if (waiting.empty()) room.notify_all();
    }
  }

  void Stop() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    ready.notify_all();
    if (worker.joinable()) worker.join();
  }
};

PipelinedSink::PipelinedSink(std::unique_ptr<FrameSink> sink, size_t depth)
    : sink_(std::move(sink)), state_(new State) {
  state_->depth = std::max<size_t>(depth, 1);
  state_->worker = std::thread([this] { state_->Work(*sink_); });
}

PipelinedSink::~PipelinedSink() {
  {
    std::lock_guard lock(state_->mutex);
    state_->waiting.clear();
  }
  state_->Stop();
}

void PipelinedSink::Add(std::vector<uint8_t> rgb, FrameTime time) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  s.room.wait(lock, [&] { return s.waiting.size() < s.depth || s.error; });
  if (s.error) std::rethrow_exception(s.error);
  s.waiting.push_back({std::move(rgb), time});
  lock.unlock();
  s.ready.notify_one();
}

void PipelinedSink::Drain() {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  s.room.wait(lock, [&] { return (s.waiting.empty() && !s.busy) || s.error; });
  if (s.error) std::rethrow_exception(s.error);
}

void PipelinedSink::Finish() {
  Drain();
  state_->Stop();
  if (state_->error) std::rethrow_exception(state_->error);
  sink_->Finish();
}

unsigned AllowedCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

}  // namespace zem::tools
