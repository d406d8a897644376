// MS-DOS kernel, INT 21h. Names are ASCIZ strings at DS:DX; buffers are far
// addresses in the address space. On failure the carry flag is set and AX
// holds the DOS error code (kDosError*); on success the carry is clear.
//
//   AH=02h output character  DL=character (standard output)
//   AH=09h output string     DS:DX=text ending in '$' (standard output)
//   AH=19h current drive     -> AL=drive (0 = A:; always 2, C:)
//   AH=25h set vector        AL=n, DS:DX=handler
//   AH=35h get vector        AL=n -> ES:BX
//   AH=2Ah get date          -> CX=year, DH=month, DL=day, AL=weekday
//   AH=2Bh set date          CX=year, DH=month, DL=day -> AL=00h ok / FFh invalid
//   AH=2Ch get time          -> CH=hour, CL=minute, DH=second, DL=hundredths
//   AH=2Dh set time          CH, CL, DH, DL -> AL=00h ok / FFh invalid
//   AH=30h DOS version       -> AL=major, AH=minor (5.00)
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
//   AX=4409h remote?         BL=drive -> DX bit 12 set when remote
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
// call then fails with 53h.
#pragma once

#include <cstdint>

#include "platform/cpu.h"

namespace platform {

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
inline constexpr uint16_t kDosErrorWriteFault = 0x1D;
inline constexpr uint16_t kDosErrorReadFault = 0x1E;
inline constexpr uint16_t kDosErrorFileExists = 0x50;

inline void Int21(Registers& r) {
  CallInterrupt(0x21, r);
}

}  // namespace platform
