#include "tools/export_pipeline.h"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace zem::tools {

struct SerialWorker::State {
  size_t depth;
  std::deque<std::function<void()>> waiting;
  bool busy = false;  // a task is running
  bool stopping = false;
  std::exception_ptr error;
  std::mutex mutex;
  std::condition_variable ready, room;
  std::thread thread;

  void Work() {
    std::unique_lock lock(mutex);
    for (;;) {
      ready.wait(lock, [&] { return !waiting.empty() || stopping; });
      if (waiting.empty()) return;
      std::function<void()> task = std::move(waiting.front());
      waiting.pop_front();
      busy = true;
      lock.unlock();
      room.notify_one();
      std::exception_ptr failed;
      try {
        task();
      } catch (...) {
        failed = std::current_exception();
      }
      task = nullptr;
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
};

SerialWorker::SerialWorker(size_t depth) : state_(new State) {
  state_->depth = std::max<size_t>(depth, 1);
  state_->thread = std::thread([s = state_.get()] { s->Work(); });
}

SerialWorker::~SerialWorker() {
  {
    std::lock_guard lock(state_->mutex);
    state_->waiting.clear();
    state_->stopping = true;
  }
  state_->ready.notify_all();
  state_->thread.join();
}

void SerialWorker::Post(std::function<void()> task) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  s.room.wait(lock, [&] { return s.waiting.size() < s.depth || s.error; });
  if (s.error) std::rethrow_exception(s.error);
  s.waiting.push_back(std::move(task));
  lock.unlock();
  s.ready.notify_one();
}

void SerialWorker::Drain() {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  s.room.wait(lock, [&] { return (s.waiting.empty() && !s.busy) || s.error; });
  if (s.error) std::rethrow_exception(s.error);
}

PipelinedSink::PipelinedSink(std::unique_ptr<FrameSink> sink, size_t depth)
    : sink_(std::move(sink)), worker_(depth) {}

void PipelinedSink::Add(std::vector<uint8_t> rgb, FrameTime time) {
  worker_.Post([this, rgb = std::move(rgb), time]() mutable { sink_->Add(std::move(rgb), time); });
}

void PipelinedSink::Drain() {
  worker_.Drain();
  sink_->Drain();
}

void PipelinedSink::Finish() {
  Drain();
  sink_->Finish();
}

unsigned AllowedCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

}  // namespace zem::tools
