// The `Status` codes the storage operations set, named by the operation.
#pragma once

#include <cstdint>

namespace zem {

// AllocateBlock.
inline constexpr int16_t kAllocateKindFailed = 1;   // the chosen kind could not provide the block
inline constexpr int16_t kAllocateNoTempDrive = 2;  // kind F without a usable drive
inline constexpr int16_t kAllocateNoKind = 6;       // no letter names an available kind
// WriteBlock and ReadBlock.
inline constexpr int16_t kWriteBlockFailed = 3;
inline constexpr int16_t kReadBlockFailed = 4;
inline constexpr int16_t kTransferBeyondBlock = 9;  // kind C: offset beyond Size
// FreeBlock.
inline constexpr int16_t kFreeBlockFailed = 5;
// Any block operation: a letter of no kind, or a record without a block.
inline constexpr int16_t kBlockBadKind = 7;
// DosAllocate and DosFree.
inline constexpr int16_t kDosNoMemory = 8;  // DOS refused the conventional memory
inline constexpr int16_t kDosFreeFailed = 10;
// A failed XMS driver call.
inline constexpr int16_t kXmsCallFailed = 10;

}  // namespace zem
