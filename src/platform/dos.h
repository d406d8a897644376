// MS-DOS kernel, INT 21h. Names are ASCIZ strings at DS:DX; buffers are far
// addresses in the address space. On failure the carry flag is set and AX
// holds the DOS error code (kDosError*); on success the carry is clear.
//
//   AH=02h output character  DL=character (standard output)
//   AH=09h output string     DS:DX=text ending in '$' (standard output)
//   AH=19h current drive     -> AL=drive (0 = A:; always 2, C:)
//   AH=25h set vector        AL=n, DS:DX=handler
//   AH=2Ah get date          -> CX=year, DH=month, DL=day, AL=weekday
//   AH=2Bh set date          CX=year, DH=month, DL=day -> AL=00h ok / FFh invalid
//   AH=2Ch get time          -> CH=hour, CL=minute, DH=second, DL=hundredths
//   AH=2Dh set time          CH, CL, DH, DL -> AL=00h ok / FFh invalid
//   AH=30h DOS version       -> AL=major, AH=minor (5.00)
//   AH=35h get vector        AL=n -> ES:BX
//   AH=3Ch create/truncate   CX=attribute, DS:DX=name -> AX=handle
//   AH=3Dh open              AL=access (0 read, 1 write, 2 read/write), DS:DX=name -> AX=handle
//   AH=3Eh close             BX=handle
//   AH=3Fh read              BX=handle, CX=count, DS:DX=buffer -> AX=bytes read
//   AH=40h write             BX=handle, CX=count, DS:DX=buffer -> AX=bytes written
//                            (handle 1 is standard output; CX=0 truncates at the position)
//   AH=41h delete            DS:DX=name
//   AH=42h seek              AL=origin (0 start, 1 current, 2 end), BX=handle,
//                            CX:DX=signed offset -> DX:AX=new position
//   AX=4408h removable?      BL=drive (0 current, 1 A:) -> AX=0 removable, 1 fixed
//   AX=4409h remote?         BL=drive -> DX bit 12 (kDosRemoteDrive) set when remote
//   AX=440Eh logical map     BL=drive -> AL=0 one letter, else the letter in use (1 = A:)
//   AH=48h allocate          BX=paragraphs -> AX=segment; fails with AX=8, BX=largest free
//   AH=49h free              ES=segment of the block
//   AH=4Ch end program       AL=exit code (never returns)
//   AH=5Bh create new        CX=attribute, DS:DX=name -> AX=handle; fails with 50h if it exists
//   AH=62h get PSP           -> BX=segment of the program's PSP (command tail at 0080h)
//
// Ctrl-Break pending on the host is seen at INT 21h (and INT 16h) calls:
// DOS then calls INT 23h. Critical errors (a drive without a medium, a read
// or write fault) call INT 24h; DOS's own handler answers "fail", and the
// call then fails with 53h. INT 24h gets AH=flags, AL=drive (0 = A:) and
// DI=driver error, and answers in AL: 0 ignore, 1 retry, 2 abort, 3 fail.
//
// The PSP holds INT 20h at offset 0, the vectors of INT 22h-24h as they were
// at the program's start (restored when it ends) and the command tail at 80h.
#pragma once

#include <cstdint>

#include "platform/cpu.h"

namespace platform {

inline constexpr uint8_t kVectorTerminate = 0x20;  // INT 20h, at PSP:0000
inline constexpr uint8_t kVectorDos = 0x21;
inline constexpr uint8_t kVectorTerminateAddress = 0x22;
inline constexpr uint8_t kVectorCtrlBreak = 0x23;
inline constexpr uint8_t kVectorCriticalError = 0x24;

// Functions (AH, or AX where the table says so).
inline constexpr uint8_t kDosOutputCharacter = 0x02;
inline constexpr uint8_t kDosOutputString = 0x09;
inline constexpr uint8_t kDosCurrentDrive = 0x19;
inline constexpr uint8_t kDosSetVector = 0x25;
inline constexpr uint8_t kDosGetDate = 0x2A;
inline constexpr uint8_t kDosSetDate = 0x2B;
inline constexpr uint8_t kDosGetTime = 0x2C;
inline constexpr uint8_t kDosSetTime = 0x2D;
inline constexpr uint8_t kDosVersion = 0x30;
inline constexpr uint8_t kDosGetVector = 0x35;
inline constexpr uint8_t kDosCreate = 0x3C;
inline constexpr uint8_t kDosOpen = 0x3D;
inline constexpr uint8_t kDosClose = 0x3E;
inline constexpr uint8_t kDosRead = 0x3F;
inline constexpr uint8_t kDosWrite = 0x40;
inline constexpr uint8_t kDosDelete = 0x41;
inline constexpr uint8_t kDosSeek = 0x42;
inline constexpr uint8_t kDosIoctl = 0x44;
inline constexpr uint16_t kDosIoctlRemovable = 0x4408;
inline constexpr uint16_t kDosIoctlRemote = 0x4409;
inline constexpr uint16_t kDosIoctlLogicalMap = 0x440E;
inline constexpr uint8_t kDosAllocate = 0x48;
inline constexpr uint8_t kDosFree = 0x49;
inline constexpr uint8_t kDosEndProgram = 0x4C;
inline constexpr uint8_t kDosCreateNew = 0x5B;
inline constexpr uint8_t kDosGetPsp = 0x62;

inline constexpr uint8_t kCriticalIgnore = 0;  // INT 24h answers (AL)
inline constexpr uint8_t kCriticalRetry = 1;
inline constexpr uint8_t kCriticalAbort = 2;
inline constexpr uint8_t kCriticalFail = 3;

inline constexpr uint16_t kDosRemoteDrive = 0x1000;  // DX of AX=4409h
inline constexpr uint16_t kPspCommandTail = 0x0080;  // length byte, text, 0Dh

inline constexpr uint16_t kDosErrorInvalidFunction = 0x01;
inline constexpr uint16_t kDosErrorFileNotFound = 0x02;
inline constexpr uint16_t kDosErrorPathNotFound = 0x03;
inline constexpr uint16_t kDosErrorTooManyOpenFiles = 0x04;
inline constexpr uint16_t kDosErrorAccessDenied = 0x05;
inline constexpr uint16_t kDosErrorInvalidHandle = 0x06;
inline constexpr uint16_t kDosErrorMemoryBlocksDestroyed = 0x07;
inline constexpr uint16_t kDosErrorInsufficientMemory = 0x08;
inline constexpr uint16_t kDosErrorInvalidBlock = 0x09;
inline constexpr uint16_t kDosErrorInvalidAccess = 0x0C;
inline constexpr uint16_t kDosErrorInvalidDrive = 0x0F;
inline constexpr uint16_t kDosErrorSeek = 0x19;  // the position would fall before 0 or past 4 GiB
inline constexpr uint16_t kDosErrorWriteFault = 0x1D;
inline constexpr uint16_t kDosErrorReadFault = 0x1E;
inline constexpr uint16_t kDosErrorFileExists = 0x50;
inline constexpr uint16_t kDosErrorFailOnInt24 = 0x53;  // the INT 24h handler answered "fail"

inline void Int21(Registers& r) {
  CallInterrupt(kVectorDos, r);
}

}  // namespace platform
