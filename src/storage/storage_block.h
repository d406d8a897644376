// Storage blocks: byte areas kept in conventional memory (C), XMS (X), EMS
// (E), a region of the shared swap file (D) or a temporary file of their own
// (F), chosen by a preference string of kind letters. The module starts its
// services once (StorageInit) and removes everything it created when the
// program ends (StorageCleanup).
//
// Status codes: 0 success; 1 the chosen kind could not provide the block;
// 2 kind F reached by the fallback without a usable drive; 5 a release
// failed; 6 no letter names an available kind; 7 a letter of no kind, or a
// record that holds no block; 8 DOS refused the conventional memory.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/pstring.h"
#include "platform/memory.h"
#include "storage/dos_file.h"
#include "storage/handle_list.h"

namespace zem {

struct StorageBlock {
  char Kind = 0;       // 'C', 'X', 'E', 'D', 'F'; 0: the record holds no block
  int32_t Size = 0;    // bytes, as requested
  uint16_t Width = 0;  // frame description, filled in by the frame decoder
  uint16_t Height = 0;
  uint16_t Depth = 0;
  uint8_t RgbOrder = 0;
  // C: far address (offset word, then segment word); X: XMS handle (low
  // word); E: EMS handle (low word) and EmsPages (high word); D: byte offset
  // in the swap file; F: the file's number (low word).
  uint32_t Location = 0;
};

inline constexpr uint32_t kEmsUnitBytes = 65520;  // four 16 KB pages less 16 bytes
inline constexpr uint16_t kRowCountWordOffset = 65520;

// The parts of Location.
inline platform::FarPtr BlockAddress(const StorageBlock& b) {
  return {static_cast<uint16_t>(b.Location), static_cast<uint16_t>(b.Location >> 16)};
}
inline uint16_t BlockHandle(const StorageBlock& b) {
  return static_cast<uint16_t>(b.Location);
}
inline uint16_t EmsPages(const StorageBlock& b) {
  return static_cast<uint16_t>(b.Location >> 16);
}

// Makes a new block of `size` bytes of the first kind in `preference` (case
// does not matter; up to 255 letters) that the machine offers; an empty
// preference means C. When the first letter is X and the chosen X or E
// allocation fails, the kind of the second letter is tried once more.
void AllocateBlock(StorageBlock& block, int32_t size, std::string_view preference);

// Releases the block; after a failure (Status 5, or 7 for a record without
// a block) the record is cleared.
void FreeBlock(StorageBlock& block);

// Detects EMS and XMS, picks the first fixed local drive for temporary files
// and registers StorageCleanup as an exit routine.
void StorageInit();

// Releases every listed XMS and EMS handle and deletes the swap file and the
// temporary files this run created. Errors are ignored.
void StorageCleanup();

// Registers StorageInit as a module start-up routine; the program entry calls
// it after the run-time start-up has reset the module state.
void RegisterStorageModule();

// Module state, for the transfers and for inspection.
char TempDrive();
bool SwapFileOpen();
DosFile& SwapFile();
int32_t SwapFileEnd();
const HandleList& TempFiles();
uint32_t NextTempNumber();  // grows only; past 65,535 F blocks fail

inline constexpr std::string_view kSwapFileName = "MEMORY.$$$";
// The name of temporary file `number` on TempDrive: "C:TEMP0007.$$$".
PString TempFileName(uint16_t number);

}  // namespace zem
