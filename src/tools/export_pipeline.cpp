/*
 * Moves work onto other threads by way of two State structs, each holding its queues and flags
 * under one mutex, with condition variables to wake the two sides. Tasks run with that mutex
 * released, so posting can go on meanwhile, and an exception is caught on the worker and kept
 * until the calling thread asks. SerialWorker has one thread and keeps the first failure for good;
 * PipelinedSink sends its frames through it. OrderedPool lets its threads finish in any order and
 * restores the posting order through a second queue.
 */
#include "tools/export_pipeline.h"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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
      // ~SerialWorker clears the queue before it sets stopping, so an empty queue here can only
      // mean stop.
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
      // Frees what the task captured, such as a frame's pixels, outside the lock and before Drain
      // can see the worker idle.
      task = nullptr;
      lock.lock();
      busy = false;
      // The thread ends here but error stays set, so every later Post or Drain rethrows it instead
      // of waiting for a thread that is gone.
      if (failed) {
        error = failed;
        waiting.clear();
        room.notify_all();
        return;
      }
      // Drain needs busy to be false as well, which the wake sent when the task was taken came too
      // early for.
      if (waiting.empty()) room.notify_all();
    }
  }
};

SerialWorker::SerialWorker(size_t depth) : state_(new State) {
  // With a depth of 0, Post would never find room. It is set before the thread starts.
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
  // An empty queue is not enough: the last task has left it but may still be running.
  s.room.wait(lock, [&] { return (s.waiting.empty() && !s.busy) || s.error; });
  if (s.error) std::rethrow_exception(s.error);
}

PipelinedSink::PipelinedSink(std::unique_ptr<FrameSink> sink, size_t depth)
    : sink_(std::move(sink)), worker_(depth) {}

void PipelinedSink::Add(std::vector<uint8_t> rgb, FrameTime time) {
  // mutable lets the task move the pixels on to the sink, which is fine because it runs once.
  worker_.Post([this, rgb = std::move(rgb), time]() mutable { sink_->Add(std::move(rgb), time); });
}

void PipelinedSink::Drain() {
  // The worker must be idle before this thread touches sink_, so that the two never use it at
  // once.
  worker_.Drain();
  sink_->Drain();
}

void PipelinedSink::Finish() {
  Drain();
  sink_->Finish();
}

struct OrderedPool::State {
  struct Slot {
    std::function<void()> task;
    bool done = false;
    std::exception_ptr error;
  };
  // Owns the slots in posting order. The raw pointers in waiting stay valid because Take removes a
  // slot only once it is done.
  std::deque<std::shared_ptr<Slot>> untaken;
  std::deque<Slot*> waiting;  // not yet started
  bool stopping = false;
  std::mutex mutex;
  std::condition_variable ready, done;
  std::vector<std::thread> threads;

  void Work() {
    std::unique_lock lock(mutex);
    for (;;) {
      ready.wait(lock, [&] { return !waiting.empty() || stopping; });
      if (stopping) return;
      Slot* slot = waiting.front();
      waiting.pop_front();
      lock.unlock();
      try {
        slot->task();
      } catch (...) {
        slot->error = std::current_exception();
      }
      // No lock is needed: Take reads nothing but done until that is set, and no other thread has
      // this slot.
      slot->task = nullptr;
      lock.lock();
      slot->done = true;
      done.notify_all();
    }
  }
};

OrderedPool::OrderedPool(size_t threads) : state_(new State) {
  for (size_t i = 0; i < std::max<size_t>(threads, 1); ++i)
    state_->threads.emplace_back([s = state_.get()] { s->Work(); });
}

OrderedPool::~OrderedPool() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->ready.notify_all();
  for (std::thread& t : state_->threads) t.join();
}

void OrderedPool::Post(std::function<void()> task) {
  State& s = *state_;
  auto slot = std::make_shared<State::Slot>();
  slot->task = std::move(task);
  std::lock_guard lock(s.mutex);
  s.waiting.push_back(slot.get());
  s.untaken.push_back(std::move(slot));
  s.ready.notify_one();
}

void OrderedPool::Take() {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  s.done.wait(lock, [&] { return s.untaken.front()->done; });
  // Holds the slot past the pop, so its error can still be rethrown while the next Take already
  // faces the following task.
  const std::shared_ptr<State::Slot> slot = std::move(s.untaken.front());
  s.untaken.pop_front();
  if (slot->error) std::rethrow_exception(slot->error);
}

size_t OrderedPool::untaken() const {
  std::lock_guard lock(state_->mutex);
  return state_->untaken.size();
}

unsigned AllowedCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // When the mask can't be read, one core is assumed.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

}  // namespace zem::tools
