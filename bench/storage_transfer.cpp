// Moving one 1280x1024 24-bit frame into a storage block and back, in the
// 65,520-byte pieces the decoder and the presenter use: through XMS moves,
// through the swap file (in the page cache), and in place through the EMS
// page frame; plain memcpy of the same bytes is the reference.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "runtime/module_state.h"
#include "runtime/status.h"
#include "pc/machine.h"
#include "storage/block_transfer.h"
#include "storage/dos_memory.h"
#include "storage/expanded_memory.h"
#include "storage/far_memory.h"
#include "storage/storage_block.h"

namespace {

// Every run moves one frame out to a storage block and back in pieces that fit one DOS segment,
// and the reported rate counts both directions. Rig sets up the machine, a scratch directory and
// one buffer in DOS memory. Transfers goes through the block calls for XMS and the swap file,
// BM_EmsInPlace maps pages and copies through the page frame itself, and the memcpy run does
// without a machine. 3,932,160 bytes make 61 pieces: 60 of 65,520 bytes and a last one of 960.
constexpr int32_t kFrameBytes = 1280 * 1024 * 3;
constexpr int32_t kPiece = static_cast<int32_t>(zem::kPieceBytes);

// A machine with the storage module started, in a temporary directory.
class Rig {
 public:
  Rig() : machine_(pc::Profile{}), scope_(machine_) {
    char pattern[] = "/tmp/zem-bench-XXXXXX";
    dir_ = mkdtemp(pattern);
    // The old directory has to be saved before the switch, since the destructor returns to it.
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    zem::ResetModuleState();
    zem::StorageInit();
    // The block calls take a FarPtr, so the buffer must lie in the machine's memory and not on the
    // host heap.
    zem::DosAllocate(buffer_, zem::kPieceBytes);
    std::memset(platform::HostAddress(buffer_), 0x3C, zem::kPieceBytes);
  }
  // Storage is cleaned up while the machine is still in scope and the scratch directory is
  // current; members are destroyed only after this body. The directory is left before it is
  // removed.
  ~Rig() {
    zem::StorageCleanup();
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(dir_);
  }
  platform::FarPtr buffer() const { return buffer_; }

 private:
  // Declaration order matters: scope_ is built from machine_, so it must come after it and is
  // destroyed before it.
  pc::Machine machine_;
  pc::MachineScope scope_;
  std::filesystem::path dir_, previous_;
  platform::FarPtr buffer_;
};

void Transfers(benchmark::State& state, const char* kind) {
  Rig rig;
  zem::StorageBlock block;
  zem::AllocateBlock(block, kFrameBytes, kind);
  if (zem::Status != 0) {
    state.SkipWithError("allocation failed");
    return;
  }
  for (auto _ : state) {
    for (int32_t at = 0; at < kFrameBytes; at += kPiece)
      zem::WriteBlock(block, rig.buffer(), at, std::min(kPiece, kFrameBytes - at));
    for (int32_t at = 0; at < kFrameBytes; at += kPiece)
      zem::ReadBlock(block, rig.buffer(), at, std::min(kPiece, kFrameBytes - at));
    benchmark::DoNotOptimize(platform::HostAddress(rig.buffer())[0]);
  }
  // Checked once after the loop, so that the test adds nothing to the timed work.
  if (zem::Status != 0) state.SkipWithError("transfer failed");
  state.SetBytesProcessed(state.iterations() * int64_t{kFrameBytes} * 2);
}

void BM_TransferXms(benchmark::State& state) {
  Transfers(state, "X");
}
void BM_TransferSwapFile(benchmark::State& state) {
  Transfers(state, "D");
}

void BM_EmsInPlace(benchmark::State& state) {
  Rig rig;
  zem::StorageBlock block;
  zem::AllocateBlock(block, kFrameBytes, "E");
  if (zem::Status != 0) {
    state.SkipWithError("allocation failed");
    return;
  }
  // This host pointer is taken once; each mapping below changes which part of the block shows
  // through it.
  uint8_t* frame = platform::HostAddress(zem::EmsPageFrame(), 0);
  uint8_t* buffer = platform::HostAddress(rig.buffer());
  int32_t units = (kFrameBytes + kPiece - 1) / kPiece;
  for (auto _ : state) {
    for (int32_t u = 0; u < units; ++u) {
      // Four 16 KiB pages hold one piece with 16 bytes to spare, so piece u starts at logical page
      // u * 4: piece 2 uses pages 8 to 11. The mapping is part of the timed work.
      zem::EmsMapPages(zem::BlockHandle(block), static_cast<uint16_t>(u * 4), 0, 4);
      std::memcpy(frame, buffer, static_cast<size_t>(std::min(kPiece, kFrameBytes - u * kPiece)));
    }
    for (int32_t u = 0; u < units; ++u) {
      zem::EmsMapPages(zem::BlockHandle(block), static_cast<uint16_t>(u * 4), 0, 4);
      std::memcpy(buffer, frame, static_cast<size_t>(std::min(kPiece, kFrameBytes - u * kPiece)));
    }
    benchmark::DoNotOptimize(buffer[0]);
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kFrameBytes} * 2);
}

// The same bytes with memcpy between host memory and a frame-sized area.
void BM_MemcpyReference(benchmark::State& state) {
  std::vector<uint8_t> frame(kFrameBytes, 1);
  std::vector<uint8_t> buffer(static_cast<size_t>(kPiece), 2);
  for (auto _ : state) {
    for (int32_t at = 0; at < kFrameBytes; at += kPiece)
      std::memcpy(frame.data() + at, buffer.data(), static_cast<size_t>(std::min(kPiece, kFrameBytes - at)));
    for (int32_t at = 0; at < kFrameBytes; at += kPiece)
      std::memcpy(buffer.data(), frame.data() + at, static_cast<size_t>(std::min(kPiece, kFrameBytes - at)));
    benchmark::DoNotOptimize(buffer[0]);
    // Makes the compiler treat the stores into frame as seen, so that it can't drop them.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kFrameBytes} * 2);
}

BENCHMARK(BM_MemcpyReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransferXms)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransferSwapFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmsInPlace)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
