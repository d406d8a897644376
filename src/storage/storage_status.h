// The `Status` codes the storage operations set.
#pragma once

#include <cstdint>

namespace zem {

inline constexpr int16_t kStatusKindFailed = 1;  // AllocateBlock: the chosen kind could not provide the block
inline constexpr int16_t kStatusNoTempDrive = 2;     // AllocateBlock: kind F without a usable drive
inline constexpr int16_t kStatusWriteFailed = 3;     // WriteBlock
inline constexpr int16_t kStatusReadFailed = 4;      // ReadBlock
inline constexpr int16_t kStatusReleaseFailed = 5;   // FreeBlock
inline constexpr int16_t kStatusNoKind = 6;          // AllocateBlock: no letter names an available kind
inline constexpr int16_t kStatusBadKind = 7;         // a letter of no kind, or a record without a block
inline constexpr int16_t kStatusNoMemory = 8;        // DOS refused the conventional memory
inline constexpr int16_t kStatusBeyondBlock = 9;     // kind C: offset beyond Size
inline constexpr int16_t kStatusDosFreeFailed = 10;  // DosFree
inline constexpr int16_t kStatusXmsFailed = 10;      // a failed XMS driver call

}  // namespace zem
