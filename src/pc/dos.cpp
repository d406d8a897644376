// The DOS kernel: INT 21h dispatch, the PSP, program end, Ctrl-Break (INT 23h)
// and critical errors (INT 24h). The function groups live in int21_*.cpp.
//
// PSP fields written here (offsets in the program's PSP segment):
//   00h  INT 20h            02h  segment past the program's memory (A000h)
//   0Ah  INT 22h, 23h, 24h vectors at start (restored at program end)
//   16h  parent PSP         2Ch  environment segment (0: none)
//   50h  INT 21h, RETF      5Ch, 6Ch  two blank FCBs
//   80h  command tail: length byte, text, 0Dh
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "pc/dos_services.h"

namespace pc {
namespace {

using platform::Registers;

constexpr uint16_t kPspMemoryEnd = 0x02;
constexpr uint16_t kPspSavedVectors = 0x0A;
constexpr uint16_t kPspParent = 0x16;
constexpr uint16_t kPspEnvironment = 0x2C;
constexpr uint16_t kPspDosCall = 0x50;
constexpr uint16_t kPspFcb1 = 0x5C;
constexpr uint16_t kPspFcb2 = 0x6C;
constexpr size_t kTailMax = 126;
constexpr uint8_t kSavedVectorFirst = platform::kVectorTerminateAddress;  // INT 22h, 23h, 24h

constexpr uint8_t kDosVersionMajor = 5;
constexpr char kCurrentDriveIndex = 2;  // C:

// INT 24h flags in AH: the answers allowed and the area of the error.
constexpr uint8_t kCriticalWrite = 0x01;
constexpr uint8_t kCriticalAreaDirectory = 0x04;
constexpr uint8_t kCriticalAreaData = 0x06;
constexpr uint8_t kCriticalAllowFail = 0x08;
constexpr uint8_t kCriticalAllowRetry = 0x10;
constexpr uint8_t kOpInt = 0xCD;
constexpr uint8_t kOpRetf = 0xCB;
constexpr uint8_t kEndByBreak = 0xFF;  // exit code of a program ended by INT 23h or an abort

void PokeWordAt(Machine& m, uint16_t seg, uint16_t off, uint16_t v) {
  std::memcpy(DosAt(m, seg, off), &v, 2);
}

void BuildPsp(Machine& m) {
  uint16_t psp = m.dos.psp_segment;
  uint8_t* p = DosAt(m, psp, 0);
  std::memset(p, 0, 0x100);
  p[0] = kOpInt;
  p[1] = platform::kVectorTerminate;
  PokeWordAt(m, psp, kPspMemoryEnd, kArenaEndSegment);
  for (uint8_t i = 0; i < 3; ++i) {
    platform::FarPtr v = m.GetVector(static_cast<uint8_t>(kSavedVectorFirst + i));
    PokeWordAt(m, psp, static_cast<uint16_t>(kPspSavedVectors + 4 * i), v.off);
    PokeWordAt(m, psp, static_cast<uint16_t>(kPspSavedVectors + 4 * i + 2), v.seg);
  }
  PokeWordAt(m, psp, kPspParent, psp);
  PokeWordAt(m, psp, kPspEnvironment, 0);
  p[kPspDosCall] = kOpInt;
  p[kPspDosCall + 1] = platform::kVectorDos;
  p[kPspDosCall + 2] = kOpRetf;
  std::memset(p + kPspFcb1 + 1, ' ', 11);
  std::memset(p + kPspFcb2 + 1, ' ', 11);
}

void RestoreSavedVectors(Machine& m) {
  for (uint8_t i = 0; i < 3; ++i) {
    platform::FarPtr v;
    std::memcpy(&v.off, DosAt(m, m.dos.psp_segment, static_cast<uint16_t>(kPspSavedVectors + 4 * i)), 2);
    std::memcpy(&v.seg, DosAt(m, m.dos.psp_segment, static_cast<uint16_t>(kPspSavedVectors + 4 * i + 2)), 2);
    m.SetVector(static_cast<uint8_t>(kSavedVectorFirst + i), v);
  }
}

// AH=09h: the text up to '$'.
void WriteDollarString(Machine& m, const Registers& r) {
  uint32_t start = platform::Linear({r.dx, r.ds});
  const uint8_t* base = m.memory.base();
  uint32_t end = start;
  while (end < platform::kAddressSpaceBytes && end - start < 0x10000 && base[end] != '$') ++end;
  DosOutput(m, base + start, end - start);
}

void ServeInt21(Machine& m, Registers& r) {
  CheckBreak(m);
  switch (r.ah()) {
    case platform::kDosOutputCharacter: {
      uint8_t c = r.dl();
      DosOutput(m, &c, 1);
      r.set_al(c);
      break;
    }
    case platform::kDosOutputString:
      WriteDollarString(m, r);
      r.set_al('$');
      break;
    case platform::kDosCurrentDrive:
      r.set_al(kCurrentDriveIndex);
      break;
    case platform::kDosSetVector:
      m.SetVector(r.al(), {r.dx, r.ds});
      break;
    case platform::kDosGetDate:
      DosGetDate(m, r);
      break;
    case platform::kDosSetDate:
      DosSetDate(m, r);
      break;
    case platform::kDosGetTime:
      DosGetTime(m, r);
      break;
    case platform::kDosSetTime:
      DosSetTime(m, r);
      break;
    case platform::kDosVersion:
      r.ax = kDosVersionMajor;  // 5.00
      r.bx = 0;
      r.cx = 0;
      break;
    case platform::kDosGetVector: {
      platform::FarPtr v = m.GetVector(r.al());
      r.es = v.seg;
      r.bx = v.off;
      break;
    }
    case platform::kDosCreate:
      DosCreate(m, r, false);
      break;
    case platform::kDosOpen:
      DosOpen(m, r);
      break;
    case platform::kDosClose:
      DosClose(m, r);
      break;
    case platform::kDosRead:
      DosRead(m, r);
      break;
    case platform::kDosWrite:
      DosWrite(m, r);
      break;
    case platform::kDosDelete:
      DosDelete(m, r);
      break;
    case platform::kDosSeek:
      DosSeek(m, r);
      break;
    case platform::kDosIoctl:
      DosIoctl(m, r);
      break;
    case platform::kDosAllocate:
      DosAllocateMemory(m, r);
      break;
    case platform::kDosFree:
      DosFreeMemory(m, r);
      break;
    case platform::kDosEndProgram:
      DosTerminate(m, r.al());
    case platform::kDosCreateNew:
      DosCreate(m, r, true);
      break;
    case platform::kDosGetPsp:
      r.bx = m.dos.psp_segment;
      break;
    default: {
      char note[48];
      std::snprintf(note, sizeof note, "dos: INT 21h AH=%02Xh not served", r.ah());
      m.Note(note);
      DosFail(r, platform::kDosErrorInvalidFunction);
      break;
    }
  }
}

}  // namespace

Dos::~Dos() {
  for (DosHandle& h : handles) {
    if (h.kind == DosHandle::Kind::kFile) close(h.fd);
  }
  for (DosMadeFile& f : made) {
    if (f.lock_fd >= 0) close(f.lock_fd);
  }
}

void InitDos(Machine& m) {
  InitArena(m);
  m.dos.psp_segment = static_cast<uint16_t>(m.dos.arena_first_header - kPspParagraphs);
  m.SetVector(platform::kVectorDos, m.AddHostProc([&m](Registers& r) { ServeInt21(m, r); }));
  m.SetVector(platform::kVectorCtrlBreak, m.AddHostProc([&m](Registers&) { DosTerminate(m, kEndByBreak); }));
  m.SetVector(platform::kVectorCriticalError, m.AddHostProc([](Registers& r) { r.set_al(kCriticalFail); }));
  BuildPsp(m);
  SetCommandTail(m, "");
  OpenStandardHandles(m);
  InitDosClock(m);
}

void SetCommandTail(Machine& m, std::string_view tail) {
  std::string text;
  if (!tail.empty() && tail[0] != ' ' && tail[0] != '\t') text = " ";
  text += tail;
  if (text.size() > kTailMax) text.resize(kTailMax);
  uint8_t* p = DosAt(m, m.dos.psp_segment, platform::kPspCommandTail);
  p[0] = static_cast<uint8_t>(text.size());
  std::memcpy(p + 1, text.data(), text.size());
  p[1 + text.size()] = 0x0D;
}

void CheckBreak(Machine& m) {
  if (!m.break_requested.exchange(false)) return;
  Registers r;
  m.CallAt(m.GetVector(platform::kVectorCtrlBreak), r);
  // A handler that returns with the carry set asks DOS to end the program.
  if (r.carry()) DosTerminate(m, kEndByBreak);
}

bool DosCriticalRetry(Machine& m, uint8_t drive, bool write, uint8_t error) {
  if (m.dos.in_critical_error) return false;  // an error inside the handler fails at once
  uint8_t area = error == kCriticalDriveNotReady ? kCriticalAreaDirectory : kCriticalAreaData;
  auto flags =
      static_cast<uint8_t>(kCriticalAllowFail | kCriticalAllowRetry | area | (write ? kCriticalWrite : 0));
  Registers r;
  r.ax = static_cast<uint16_t>(flags << 8 | drive);
  r.di = error;
  m.dos.in_critical_error = true;
  try {
    m.CallAt(m.GetVector(platform::kVectorCriticalError), r);
  } catch (...) {
    m.dos.in_critical_error = false;
    throw;
  }
  m.dos.in_critical_error = false;
  switch (r.al()) {
    case kCriticalRetry:
      return true;
    case kCriticalAbort:
      DosTerminate(m, kEndByBreak);
    default:
      return false;  // fail, or ignore, which these errors do not allow
  }
}

void DosTerminate(Machine& m, uint8_t code) {
  CloseProgramFiles(m);
  FreeProgramMemory(m);
  RestoreSavedVectors(m);
  m.EndProgram(code);
}

}  // namespace pc
