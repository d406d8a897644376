// Work handed to a second thread while the caller goes on: SerialWorker
// runs tasks one after the other, in order, with at most `depth` waiting
// so that memory stays flat; PipelinedSink so encodes frames while the
// caller decodes the next. A task's failure is rethrown by the next Post,
// Drain or Finish, and the tasks still waiting are dropped; destroying
// either without Drain or Finish drops them too (a sink left unfinished
// puts no file in place).
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <utility>

#include "tools/export_sink.h"

namespace zem::tools {

class SerialWorker {
 public:
  explicit SerialWorker(size_t depth);
  ~SerialWorker();
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  // Waits for room.
  void Post(std::function<void()> task);
  // Waits until every task posted so far has run.
  void Drain();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

class PipelinedSink : public FrameSink {
 public:
  PipelinedSink(std::unique_ptr<FrameSink> sink, size_t depth);

  void Add(std::vector<uint8_t> rgb, FrameTime time) override;
  void Drain() override;
  // Drains, then finishes the wrapped sink on the calling thread.
  void Finish() override;

 private:
  std::unique_ptr<FrameSink> sink_;
  SerialWorker worker_;  // stopped before the sink goes
};

// Tasks run on a few threads at once and taken back in the order posted:
// Take waits for the oldest not yet taken and rethrows its failure. Tasks
// not yet started when it is destroyed are dropped; those running are
// waited for.
class OrderedPool {
 public:
  explicit OrderedPool(size_t threads);
  ~OrderedPool();
  OrderedPool(const OrderedPool&) = delete;
  OrderedPool& operator=(const OrderedPool&) = delete;

  void Post(std::function<void()> task);
  // There must be one posted and not yet taken.
  void Take();
  // Posted and not yet taken.
  size_t untaken() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The cores this process may run on (its affinity mask, as taskset sets it).
unsigned AllowedCores();

// A sink's frames as jobs: each coded on an OrderedPool of `threads` (on
// the caller's thread when there is one) and taken on the caller's thread
// in the order added, with at most twice as many in hand as there are
// threads, so that memory stays flat. A failure of `code` is rethrown by
// the Add or Drain that takes its job.
template <typename Job>
class OrderedJobs {
 public:
  using Step = std::function<void(Job&)>;
  OrderedJobs(size_t threads, Step code, Step take) : code_(std::move(code)), take_(std::move(take)) {
    if (threads > 1) ahead_ = 2 * threads, pool_ = std::make_unique<OrderedPool>(threads);
  }

  void Add(std::shared_ptr<Job> job) {
    if (!pool_) {
      code_(*job);
      return take_(*job);
    }
    jobs_.push_back(job);
    pool_->Post([this, job = job.get()] { code_(*job); });
    while (jobs_.size() > ahead_) TakeOldest();
  }
  // Takes every job added.
  void Drain() {
    while (!jobs_.empty()) TakeOldest();
  }

 private:
  void TakeOldest() {
    pool_->Take();
    const std::shared_ptr<Job> job = std::move(jobs_.front());
    jobs_.pop_front();
    take_(*job);
  }

  Step code_, take_;
  size_t ahead_ = 0;
  std::deque<std::shared_ptr<Job>> jobs_;  // in order, not yet taken
  std::unique_ptr<OrderedPool> pool_;      // last: stopped before the jobs go
};

}  // namespace zem::tools
