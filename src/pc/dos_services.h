// INT 21h function groups, one source file each; dos.cpp dispatches to them.
#pragma once

#include <cstdint>
#include <cstring>

#include "pc/machine.h"
#include "platform/cpu.h"
#include "platform/dos.h"

namespace pc {

inline void DosSucceed(platform::Registers& r) {
  r.set_carry(false);
}
inline void DosFail(platform::Registers& r, uint16_t error) {
  r.ax = error;
  r.set_carry(true);
}

inline uint8_t* DosAt(Machine& m, uint16_t seg, uint16_t off) {
  return m.memory.base() + platform::Linear({off, seg});
}

// Critical errors (INT 24h): the handler's answers (AL), and the driver
// error codes passed in DI.
using platform::kCriticalAbort;
using platform::kCriticalFail;
using platform::kCriticalIgnore;
using platform::kCriticalRetry;
inline constexpr uint8_t kCriticalDriveNotReady = 0x02;
inline constexpr uint8_t kCriticalWriteFault = 0x0A;
inline constexpr uint8_t kCriticalReadFault = 0x0B;
// Raises a critical error on `drive` (0 = A:) and returns true when the
// handler asked to retry; a fail (or an answer not allowed) returns false,
// an abort ends the program.
bool DosCriticalRetry(Machine& m, uint8_t drive, bool write, uint8_t error);

// Ends the program: closes its files, frees its memory, restores INT 22h-24h
// from the PSP, then Machine::EndProgram.
[[noreturn]] void DosTerminate(Machine& m, uint8_t code);

// int21_memory.cpp
void InitArena(Machine& m);
void FreeProgramMemory(Machine& m);
void DosAllocateMemory(Machine& m, platform::Registers& r);  // 48h
void DosFreeMemory(Machine& m, platform::Registers& r);      // 49h

// int21_files.cpp
void OpenStandardHandles(Machine& m);
void CloseProgramFiles(Machine& m);
void DosCreate(Machine& m, platform::Registers& r, bool must_be_new);  // 3Ch, 5Bh
void DosOpen(Machine& m, platform::Registers& r);                      // 3Dh
void DosClose(Machine& m, platform::Registers& r);                     // 3Eh
void DosRead(Machine& m, platform::Registers& r);                      // 3Fh
void DosWrite(Machine& m, platform::Registers& r);                     // 40h
void DosDelete(Machine& m, platform::Registers& r);                    // 41h
void DosSeek(Machine& m, platform::Registers& r);                      // 42h
void DosOutput(Machine& m, const uint8_t* data, size_t count);         // standard output

// int21_clock.cpp
void InitDosClock(Machine& m);
void DosGetDate(Machine& m, platform::Registers& r);  // 2Ah
void DosSetDate(Machine& m, platform::Registers& r);  // 2Bh
void DosGetTime(Machine& m, platform::Registers& r);  // 2Ch
void DosSetTime(Machine& m, platform::Registers& r);  // 2Dh

// int21_ioctl.cpp
void DosIoctl(Machine& m, platform::Registers& r);  // 44h
// The profile's drive for letter 'A'..'Z', with B: answering for the single
// floppy drive A: of a machine without a B:; nullptr when absent.
const DriveSpec* DosDrive(const Machine& m, char letter);

}  // namespace pc
