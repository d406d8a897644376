/*
 * Codes frames on worker threads over a ring of slots. The calling thread fills a slot and raises
 * queued_; a worker claims it through taken_, codes it outside the lock and marks it coded. The
 * calling thread then waits for the oldest slot and passes it to the writer, so output keeps the
 * order of adding. mutex_ guards queued_, taken_ and stopping_.
 */
#include "codec/parallel_encoder.h"

#include <stdexcept>

namespace zem::codec {

// Frame k's slot is reused by frame k + size once frame k + 1, the last one
// coded against it, was written: size - 2 frames are in flight at most.
ParallelEncoder::ParallelEncoder(ZemWriter& writer, unsigned threads)
    : writer_(writer), slots_(2 * size_t{threads} + 2), before_(writer.previous_domain()) {
  if (threads == 0) throw std::invalid_argument("no coding thread");
  for (Slot& slot : slots_) slot.domain.resize(writer.frame_bytes());
  threads_.reserve(threads);
  for (unsigned t = 0; t < threads; ++t) threads_.emplace_back([this] { Work(); });
}

ParallelEncoder::~ParallelEncoder() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void ParallelEncoder::Work() {
  StripCoder coder;
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return stopping_ || taken_ < queued_; });
    // Tested before taking a frame, so frames still queued at destruction are left uncoded.
    if (stopping_) return;
    Slot& slot = slots_[taken_++ % slots_.size()];
    lock.unlock();
    std::exception_ptr error;
    try {
      // The slot's image is this thread's until it is marked coded.
      writer_.EncodeDomainInto(slot.domain.data(), slot.previous, coder, slot.image);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    slot.error = error;
    slot.coded = true;
    done_.notify_all();
  }
}

void ParallelEncoder::WriteOldest() {
  Slot& slot = slots_[written_ % slots_.size()];
  FrameSpec frame;
  {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return slot.coded; });
    // Thrown before written_ advances, so a later call meets the same error again.
    if (slot.error) std::rethrow_exception(slot.error);
    frame = std::move(slot.frame);
  }
  frame.chunks.push_back(std::move(slot.image));
  writer_.AddFrame(frame);
  // Takes the image back so that its buffers serve the slot's next frame.
  slot.image = std::move(frame.chunks.back());
  ++written_;
}

void ParallelEncoder::AddFrame(const uint8_t* pixels, const PaletteChange* palette) {
  while (added_ >= written_ + slots_.size() - 2) WriteOldest();
  const size_t size = slots_.size();
  Slot& slot = slots_[added_ % size];
  slot.frame = PaletteFrame(palette);
  writer_.ToDomain(pixels, slot.domain.data());
  const std::vector<uint8_t>& previous = added_ == 0 ? before_ : slots_[(added_ - 1) % size].domain;
  slot.previous = writer_.SkipsAfter(previous) ? previous.data() : nullptr;
  // Reset before queued_ rises: a stale true would let WriteOldest take the slot's former image.
  // With 2 threads there are 6 slots, so frame 7 reuses frame 1's.
  slot.coded = false;
  slot.error = nullptr;
  ++added_;
  {
    std::lock_guard lock(mutex_);
    ++queued_;
  }
  work_.notify_one();
}

void ParallelEncoder::Flush() {
  while (written_ < added_) WriteOldest();
  if (added_ > 0) writer_.set_previous_domain(slots_[(added_ - 1) % slots_.size()].domain);
}

}  // namespace zem::codec
