// DOS file services (INT 21h) with one shared error rule: an operation that
// fails stores a non-zero code in the pending `IoError` (a later failure
// replaces it); a success leaves it as it is; only TakeIoError clears it.
// Operations after a failure still run. Files are byte streams.
//
// Each operation also returns whether it succeeded, for callers that act on
// their own failure at once; none of them touches `Status`.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/memory.h"

namespace zem {

struct DosFile {
  uint16_t handle = 0;
  bool open = false;
};

// Codes the file services store themselves; DOS refusals store DOS's code.
inline constexpr uint16_t kIoErrorNotOpen = 0x06;     // the file is not open
inline constexpr uint16_t kIoErrorShortRead = 0x1E;   // fewer bytes than asked (end of file)
inline constexpr uint16_t kIoErrorShortWrite = 0x1D;  // fewer bytes than asked (disk full)
inline constexpr uint16_t kIoErrorBadName = 0x03;     // name too long or no room for it

// Opens an existing file for reading and writing (AH=3Dh, AL=2).
bool FileOpen(DosFile& file, std::string_view name);
// Opens an existing file for reading only (AH=3Dh, AL=0).
bool FileOpenRead(DosFile& file, std::string_view name);
// Creates a file, or truncates an existing one, for reading and writing (AH=3Ch).
bool FileCreate(DosFile& file, std::string_view name);
// Creates a file only when no file of that name exists (AH=5Bh).
bool FileCreateNew(DosFile& file, std::string_view name);

// Reads `count` bytes; fewer (end of file) is a failure.
bool FileRead(DosFile& file, platform::FarPtr buffer, uint16_t count);
// Reads up to `count` bytes and stores the number read; a short read is no failure.
bool FileReadCount(DosFile& file, platform::FarPtr buffer, uint16_t count, uint16_t& done);
// Writes `count` bytes; fewer (disk full) is a failure.
bool FileWrite(DosFile& file, platform::FarPtr buffer, uint16_t count);
// Writes up to `count` bytes and stores the number written.
bool FileWriteCount(DosFile& file, platform::FarPtr buffer, uint16_t count, uint16_t& done);

// Sets the position to byte `position` from the start (AH=42h, AL=0).
bool FileSeek(DosFile& file, int32_t position);
// Size of the open file in bytes; the position stays. -1 after a failure.
int32_t FileSize(DosFile& file);
// Closes the file (AH=3Eh); it counts as closed afterwards in any case.
bool FileClose(DosFile& file);
// Deletes a file by name (AH=41h); the file must not be open.
bool FileDelete(std::string_view name);

// The pending error, 0 when none; taking it clears it.
uint16_t TakeIoError();
// The pending error, left pending.
uint16_t IoError();

}  // namespace zem
