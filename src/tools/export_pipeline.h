// A sink that encodes on a thread of its own: Add hands the frame over and
// returns, so that the caller decodes the next frame while the one before
// is encoded. The frames reach the wrapped sink in order, on that thread;
// at most `depth` wait, so memory stays flat. A failure of the wrapped
// sink's Add is rethrown by the next Add, Drain or Finish, and the frames
// still waiting are dropped; destroying the sink without Finish drops them
// too and leaves the wrapped sink unfinished (no file in place).
#pragma once

#include <cstddef>
#include <memory>

#include "tools/export_sink.h"

namespace zem::tools {

class PipelinedSink : public FrameSink {
 public:
  PipelinedSink(std::unique_ptr<FrameSink> sink, size_t depth);
  ~PipelinedSink() override;

  void Add(std::vector<uint8_t> rgb, FrameTime time) override;
  // Waits until every frame added so far is through the wrapped sink's Add.
  void Drain();
  // Drains, then finishes the wrapped sink on the calling thread.
  void Finish() override;

 private:
  struct State;
  std::unique_ptr<FrameSink> sink_;
  std::unique_ptr<State> state_;
};

// The cores this process may run on (its affinity mask, as taskset sets it).
unsigned AllowedCores();

}  // namespace zem::tools
