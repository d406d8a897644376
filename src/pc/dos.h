// DOS kernel state (INT 21h): memory arena, file handles, drives, DOS clock.
//
// The arena is `lowmem_kb` KB of conventional memory ending at A000h. Its
// memory control blocks are kept here rather than in the address space, so a
// program that overruns a block cannot break the chain; each block still
// costs its one header paragraph, as under DOS. The program's PSP (and its
// header) lies in the 17 paragraphs just below the arena.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/memory.h"

namespace pc {

class Machine;

inline constexpr uint16_t kArenaEndSegment = platform::kVideoWindowSegment;
inline constexpr uint16_t kPspParagraphs = 16;
// The lowest the arena may start: the PSP's header at 0070h, then the PSP.
inline constexpr uint16_t kArenaLowestHeader = 0x0070 + 1 + kPspParagraphs;
// Handles per program, as in the PSP's default job file table; 0-4 are the
// standard devices (input, output, error, auxiliary, printer).
inline constexpr uint16_t kDosHandleCount = 20;
inline constexpr uint16_t kDosFirstFileHandle = 5;

// One arena block: `segment` is the first paragraph of its data; the header
// paragraph is segment - 1.
struct DosMemoryBlock {
  uint16_t segment = 0;
  uint16_t paragraphs = 0;
  bool used = false;
};

struct DosHandle {
  enum class Kind : uint8_t { kClosed, kDevice, kFile };
  Kind kind = Kind::kClosed;
  int fd = -1;         // host descriptor of a kFile handle
  uint8_t access = 0;  // 0 read, 1 write, 2 read/write
};

struct DosDate {
  uint16_t year = 1980;
  uint8_t month = 1;
  uint8_t day = 1;
};

// Faults a test can inject. Each `fail_next_*` is consumed by the call it fails,
// which goes through INT 24h like a real read or write fault.
struct DosFaults {
  bool refuse_allocations = false;          // AH=48h fails with 8, BX=0
  std::optional<uint64_t> disk_free_bytes;  // writes to files stop short after this many bytes
  bool fail_next_read = false;
  bool fail_next_write = false;
};

// A host file this DOS made, known by its device and inode so that a delete
// of its name removes only it. A scratch file (a name ending in .$$$, DOS's
// mark of a temporary file) is also marked with an extended attribute and
// locked through `lock_fd` while the machine lives: a later machine that
// finds a marked file nobody locks knows its maker is gone and removes it.
struct DosMadeFile {
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
  int lock_fd = -1;
};

struct Dos {
  Dos() = default;
  ~Dos();  // closes the host descriptors still open, and the locks
  Dos(const Dos&) = delete;
  Dos& operator=(const Dos&) = delete;

  uint16_t arena_first_header = kArenaEndSegment;  // segment of the first block's header
  std::vector<DosMemoryBlock> blocks;              // in address order, tiling the arena
  uint16_t psp_segment = 0;
  std::array<DosHandle, kDosHandleCount> handles{};
  DosDate date;
  DosFaults faults;
  std::vector<DosMadeFile> made;
  bool in_critical_error = false;  // INT 24h is running
};

// The command tail the program sees at PSP:0080h: length byte, text, 0Dh.
// A tail that does not start with a blank gets one, as DOS passes it; at
// most 126 characters are kept.
void SetCommandTail(Machine& m, std::string_view tail);

// Deletes the scratch files this DOS made that still hold their names (same
// device and inode): for a process that ends before its program's clean-up
// could run.
void RemoveScratchFiles(Machine& m);

// A pending Ctrl-Break (m.break_requested) is cleared and INT 23h called.
// INT 21h calls this on entry; INT 16h does the same.
void CheckBreak(Machine& m);

}  // namespace pc
