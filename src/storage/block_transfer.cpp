#include "storage/block_transfer.h"

#include "runtime/status.h"
#include "storage/dos_file.h"
#include "storage/extended_memory.h"
#include "storage/far_memory.h"
#include "storage/scratch.h"
#include "storage/storage_status.h"

namespace zem {
namespace {

enum class Direction { kWrite, kRead };

int16_t FailureOf(Direction d) {
  return d == Direction::kWrite ? kWriteBlockFailed : kReadBlockFailed;
}

// Lowers `count` so that the range ends at `size` at the latest; 0 when
// `offset` is at or beyond it.
int32_t ClipCount(int32_t size, int32_t offset, int32_t count) {
  int64_t room = int64_t{size} - offset;
  if (room <= 0) return 0;
  return count < room ? count : static_cast<int32_t>(room);
}

// Moves `count` bytes between `memory` and the open file at its position in
// pieces of 65,520 bytes; false after an error the file system reported, or
// a write that came up short (a full disk): the block would hold less than
// its user wrote.
bool FileChunks(Direction d, DosFile& file, platform::FarPtr memory, int32_t count) {
  NormalizePointer(memory);
  bool ok = true;
  for (int32_t left = count; left > 0;) {
    auto piece = static_cast<uint16_t>(left < static_cast<int32_t>(kPieceBytes) ? left : kPieceBytes);
    uint16_t done;
    if (d == Direction::kWrite)
      ok &= FileWriteCount(file, memory, piece, done) && done == piece;
    else
      ok &= FileReadCount(file, memory, piece, done);
    left -= piece;
    AdvancePointer(memory, kPieceBytes);
  }
  return ok;
}

void XmsMove(Direction d, uint16_t handle, platform::FarPtr memory, uint32_t length, uint32_t block_offset) {
  if (d == Direction::kWrite)
    XmsWrite(handle, memory, length, block_offset);
  else
    XmsRead(handle, memory, length, block_offset);
}

// A single byte through the 2-byte bounce buffer. Its pair is the byte after
// it, or the byte before when it is the last byte of the block (the byte
// after may lie past the driver's block). A write reads the pair first, so
// the neighbour keeps its value.
bool XmsSingleByte(Direction d, const StorageBlock& block, platform::FarPtr memory, int32_t offset) {
  platform::FarPtr bounce;
  if (!ScratchAddress(kScratchBounceOffset, bounce)) return false;
  uint16_t handle = BlockHandle(block);
  int32_t pair = offset + 2 <= block.Size || offset == 0 ? offset : offset - 1;
  uint16_t at = static_cast<uint16_t>(offset - pair);
  XmsRead(handle, bounce, 2, static_cast<uint32_t>(pair));
  if (Status != 0) return false;
  uint8_t* host = platform::HostAddress(bounce);
  if (d == Direction::kRead) {
    *platform::HostAddress(memory) = host[at];
    return true;
  }
  host[at] = *platform::HostAddress(memory);
  XmsWrite(handle, bounce, 2, static_cast<uint32_t>(pair));
  return Status == 0;
}

// XMS moves even lengths only: an odd range moves its last two bytes first,
// then the even rest, in pieces of 65,520 bytes.
void TransferExtended(Direction d, StorageBlock& block, platform::FarPtr memory, int32_t offset,
                      int32_t count) {
  count = ClipCount(block.Size, offset, count);
  if (count == 0) return;
  if (count == 1) {
    if (!XmsSingleByte(d, block, memory, offset)) Status = FailureOf(d);
    return;
  }
  uint16_t handle = BlockHandle(block);
  bool ok = true;
  auto left = static_cast<uint32_t>(count);
  auto block_offset = static_cast<uint32_t>(offset);
  if (left & 1) {
    platform::FarPtr tail = memory;
    AdvancePointer(tail, left - 2);
    XmsMove(d, handle, tail, 2, block_offset + left - 2);
    ok &= Status == 0;
    --left;
  }
  while (left > 0) {
    uint32_t piece = left < kPieceBytes ? left : kPieceBytes;
    XmsMove(d, handle, memory, piece, block_offset);
    ok &= Status == 0;
    left -= piece;
    block_offset += piece;
    AdvancePointer(memory, kPieceBytes);
  }
  Status = ok ? 0 : FailureOf(d);
}

void TransferConventional(Direction d, StorageBlock& block, platform::FarPtr memory, int32_t offset,
                          int32_t count) {
  if (offset > block.Size) {
    Status = kTransferBeyondBlock;
    return;
  }
  count = ClipCount(block.Size, offset, count);
  auto at = static_cast<uint32_t>(offset);
  if (d == Direction::kWrite)
    LongCopy(memory, BlockAddress(block), 0, at, count);
  else
    LongCopy(BlockAddress(block), memory, at, 0, count);
}

void TransferTempFile(Direction d, StorageBlock& block, platform::FarPtr memory, int32_t offset,
                      int32_t count) {
  DosFile file;
  if (!FileOpen(file, TempFileName(BlockHandle(block)).view())) {
    TakeIoError();
    Status = FailureOf(d);
    return;
  }
  bool ok = FileSeek(file, offset) && FileChunks(d, file, memory, count);
  ok &= FileClose(file);
  if (!ok) {
    TakeIoError();
    Status = FailureOf(d);
  }
}

void TransferSwapRegion(Direction d, StorageBlock& block, platform::FarPtr memory, int32_t offset,
                        int32_t count) {
  int64_t position = int64_t{static_cast<int32_t>(block.Location)} + offset;
  if (position > INT32_MAX || !FileSeek(SwapFile(), static_cast<int32_t>(position))) {
    TakeIoError();
    Status = FailureOf(d);
    return;
  }
  if (offset > block.Size) {
    Status = FailureOf(d);
    return;
  }
  if (!FileChunks(d, SwapFile(), memory, ClipCount(block.Size, offset, count))) {
    TakeIoError();
    Status = FailureOf(d);
  }
}

void Transfer(Direction d, StorageBlock& block, platform::FarPtr memory, int32_t offset, int32_t count) {
  Status = 0;
  if (count == 0) return;
  bool served = block.Kind == 'C' || block.Kind == 'X' || block.Kind == 'D' || block.Kind == 'F';
  if (!served) {
    Status = kBlockBadKind;
    return;
  }
  if (offset < 0 || count < 0) {
    Status = FailureOf(d);
    return;
  }
  switch (block.Kind) {
    case 'C':
      return TransferConventional(d, block, memory, offset, count);
    case 'X':
      return TransferExtended(d, block, memory, offset, count);
    case 'F':
      return TransferTempFile(d, block, memory, offset, count);
    default:
      return TransferSwapRegion(d, block, memory, offset, count);
  }
}

}  // namespace

void WriteBlock(StorageBlock& block, platform::FarPtr source, int32_t offset, int32_t count) {
  Transfer(Direction::kWrite, block, source, offset, count);
}

void ReadBlock(StorageBlock& block, platform::FarPtr destination, int32_t offset, int32_t count) {
  Transfer(Direction::kRead, block, destination, offset, count);
}

}  // namespace zem
