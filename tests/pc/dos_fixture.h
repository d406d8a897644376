// A machine for register-level INT 21h tests, with scratch memory outside the
// DOS arena for names and buffers, and a temporary working directory.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "pc/machine.h"
#include "platform/cpu.h"
#include "platform/dos.h"
#include "platform/memory.h"
#include "scratch_dir.h"

namespace dos_test {

// Below the arena of every profile the tests use (and above the BIOS data area).
inline constexpr uint16_t kNameSegment = 0x0800;
inline constexpr uint16_t kBufferSegment = 0x0900;

inline platform::Registers Call(platform::Registers r) {
  platform::Int21(r);
  return r;
}

inline platform::Registers Regs(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
  platform::Registers r;
  r.ax = ax;
  r.bx = bx;
  r.cx = cx;
  r.dx = dx;
  return r;
}

// Registers for a call naming a file: the ASCIZ name at DS:DX.
inline platform::Registers Named(uint16_t ax, std::string_view name, uint16_t cx = 0) {
  std::memcpy(platform::HostAddress(kNameSegment, 0), name.data(), name.size());
  platform::PokeByte(kNameSegment, static_cast<uint16_t>(name.size()), 0);
  platform::Registers r = Regs(ax, 0, cx, 0);
  r.ds = kNameSegment;
  return r;
}

// Registers for a read or write of `count` bytes at the scratch buffer.
inline platform::Registers Transfer(uint8_t ah, uint16_t handle, uint16_t count) {
  platform::Registers r = Regs(static_cast<uint16_t>(ah << 8), handle, count, 0);
  r.ds = kBufferSegment;
  return r;
}

inline uint8_t* Buffer() {
  return platform::HostAddress(kBufferSegment, 0);
}

struct DosMachine {
  explicit DosMachine(const pc::Profile& profile = {}) : m(profile), scope(m) {}
  pc::Machine m;
  pc::MachineScope scope;
};

// Makes a fresh directory the working directory for the life of the object.
class TempCwd {
 public:
  const std::filesystem::path& dir() const { return cwd_.path(); }

 private:
  zem::test::ScratchCwd cwd_{"dos_test"};
};

inline void WriteHostFile(const std::filesystem::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary) << content;
}

inline std::string ReadHostFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace dos_test
