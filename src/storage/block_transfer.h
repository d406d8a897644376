// Reading and writing the bytes of a storage block of kind C, X, D or F from
// and to conventional memory, at any offset and for any length. E blocks are
// used in place through the EMS page frame.
//
// Status codes: 0 success; 3 a write failed (open, seek or transfer error,
// failed XMS move, a D offset beyond the block, a negative offset or count);
// 4 a read failed, in the same cases; 7 kind E, a letter of no kind, or a
// record that holds no block; 9 kind C with an offset beyond Size.
#pragma once

#include <cstdint>

#include "platform/memory.h"
#include "storage/storage_block.h"

namespace zem {

// Copies `count` bytes from `source` into the block from byte `offset` on.
// C, X and D ranges are cut at Size; F files grow past it.
void WriteBlock(StorageBlock& block, platform::FarPtr source, int32_t offset, int32_t count);

// Copies `count` bytes of the block from byte `offset` on to `destination`.
void ReadBlock(StorageBlock& block, platform::FarPtr destination, int32_t offset, int32_t count);

}  // namespace zem
