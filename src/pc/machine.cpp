/*
 * Builds the virtual PC and routes calls to its interrupt handlers. Vectors are stored in the
 * machine's own memory; a handler is a host function whose position in a deque is encoded as a far
 * address in the ROM segment, so a call goes from vector to address to index. Scope objects choose
 * the current machine, and the service groups are set up inside one.
 */
#include "pc/machine.h"

#include <cstring>
#include <stdexcept>
#include <utility>

namespace pc {
namespace {

constexpr size_t kVideoMemoryBytes = 8u << 20;
constexpr uint8_t kIret = 0xCF;

Machine* g_current = nullptr;

uint32_t LinearOf(platform::FarPtr p) {
  return platform::Linear(p);
}

}  // namespace

Machine::Machine(const Profile& p, ClockKind clock, HostHooks h)
    : profile(p), clock_kind(clock), hooks(std::move(h)), memory(kVideoMemoryBytes, size_t{p.ems_kb} * 1024) {
  // Every vector starts at the ROM's IRET; each service group installs its own.
  memory.base()[kRomSegment * 16 + kRomIretOffset] = kIret;
  for (unsigned n = 0; n < 256; ++n) SetVector(static_cast<uint8_t>(n), {kRomIretOffset, kRomSegment});
  // Platform calls made during set-up must reach this machine; the one that was current before is
  // restored when the constructor ends or throws.
  MachineScope scope(*this);
  InitTiming(*this);
  InitVideo(*this);
  InitDrivers(*this);
  InitDos(*this);
}

Machine::~Machine() {
  if (g_current == this) g_current = nullptr;
}

// Vector n takes four bytes at linear n * 4, offset word first: INT 21h has its offset at 84h and
// its segment at 86h.
platform::FarPtr Machine::GetVector(uint8_t n) const {
  platform::FarPtr v;
  std::memcpy(&v.off, memory.base() + n * 4u, 2);
  std::memcpy(&v.seg, memory.base() + n * 4u + 2, 2);
  return v;
}

void Machine::SetVector(uint8_t n, platform::FarPtr handler) {
  std::memcpy(memory.base() + n * 4u, &handler.off, 2);
  std::memcpy(memory.base() + n * 4u + 2, &handler.seg, 2);
}

platform::FarPtr Machine::AddHostProc(platform::HostProc proc) {
  if (host_procs_.size() >= kHostProcLimit) throw std::length_error("machine: out of host procedure slots");
  // The slot number becomes part of the offset: the third procedure added gets F000:1002.
  auto offset = static_cast<uint16_t>(kHostProcFirstOffset + host_procs_.size());
  host_procs_.push_back(std::move(proc));
  memory.base()[kRomSegment * 16 + offset] = kIret;
  return {offset, static_cast<uint16_t>(kRomSegment)};
}

bool Machine::IsHostProc(platform::FarPtr address) const {
  // Compared as linear addresses, so F100:0002 finds the same procedure as F000:1002.
  uint32_t linear = LinearOf(address);
  uint32_t first = kRomSegment * 16 + kHostProcFirstOffset;
  return linear >= first && linear - first < host_procs_.size();
}

void Machine::CallAt(platform::FarPtr address, platform::Registers& r) {
  if (!IsHostProc(address)) return;  // ROM IRET stub, or code we cannot run
  uint32_t index = LinearOf(address) - (kRomSegment * 16 + kHostProcFirstOffset);
  // Called in place: procedures added while it runs leave it where it is
  // (a deque), and a call with no copy to destroy needs no unwinding path.
  host_procs_[index](r);
}

void Machine::SafePoint() {
  DeliverPendingInterrupts(*this);
  if (hooks.safe_point) hooks.safe_point();
}

void Machine::EndProgram(uint16_t code) {
  throw ProgramEnded{code};
}

void Machine::Note(std::string_view text) const {
  if (hooks.diagnostic) hooks.diagnostic(text);
}

Machine& CurrentMachine() {
  if (!g_current) throw std::logic_error("no current machine");
  return *g_current;
}

bool HasCurrentMachine() {
  return g_current != nullptr;
}

// Remembers the machine that was current, so scopes can nest; they must end in reverse order of
// creation, as locals do.
MachineScope::MachineScope(Machine& m) : previous_(g_current) {
  g_current = &m;
}
MachineScope::~MachineScope() {
  g_current = previous_;
}

}  // namespace pc
