// Codes a ZemWriter's frames on several threads. Every frame is coded
// against the previous frame's input, which is known before it is coded, so
// frames are coded side by side and only written in order: the file is the
// one the writer's own AddFrame(pixels) would make, byte for byte, for any
// number of threads.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "codec/zem_writer.h"

namespace zem::codec {

class ParallelEncoder {
 public:
  // threads >= 1 coding threads; at most 2 * threads frames wait to be
  // written, so memory does not grow with the clip.
  ParallelEncoder(ZemWriter& writer, unsigned threads);
  // Stops the threads; frames not written by Flush are dropped.
  ~ParallelEncoder();
  ParallelEncoder(const ParallelEncoder&) = delete;
  ParallelEncoder& operator=(const ParallelEncoder&) = delete;

  // As ZemWriter::AddFrame(pixels, palette): both are copied before it
  // returns. Frames coded meanwhile are written; their errors are thrown here
  // or by Flush, after which only a bad palette (thrown before anything is
  // queued) leaves the encoder and the writer fit for more frames.
  void AddFrame(const uint8_t* pixels, const PaletteChange* palette = nullptr);
  // Writes every frame added so far and leaves the writer as AddFrame(pixels)
  // would have (the last frame is the one later frames skip against).
  void Flush();

 private:
  struct Slot {
    std::vector<uint8_t> domain;
    const uint8_t* previous = nullptr;
    FrameSpec frame;  // its palette chunk, if any; the image follows it
    ChunkSpec image;  // kept from frame to frame, its buffers reused
    bool coded = false;
    std::exception_ptr error;
  };
  void Work();
  // Writes the oldest frame once it is coded.
  void WriteOldest();

  ZemWriter& writer_;
  std::vector<Slot> slots_;      // frame k in slots_[k % size]
  std::vector<uint8_t> before_;  // the writer's last domain when this began
  uint64_t added_ = 0, queued_ = 0, taken_ = 0, written_ = 0;
  bool stopping_ = false;
  std::mutex mutex_;
  std::condition_variable work_, done_;
  std::vector<std::thread> threads_;
};

}  // namespace zem::codec
