// A virtual PC per test, run in a fresh temporary directory (C: is the host
// root and its current directory the host's), with the player's module state
// reset, plus spies that record the calls the storage module makes.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "platform/cpu.h"
#include "platform/memory.h"
#include "runtime/module_state.h"
#include "runtime/status.h"
#include "scratch_dir.h"
#include "storage/dos_memory.h"

namespace storage_test {

// A scratch directory made current for the life of the object, with a look
// at what the storage module left in it.
class TempDirectory {
 public:
  const std::filesystem::path& path() const { return cwd_.path(); }
  void Empty() const {
    for (const auto& e : std::filesystem::directory_iterator(path())) std::filesystem::remove_all(e.path());
  }
  // Names of the files in the directory, sorted.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  zem::test::ScratchCwd cwd_{"zem-storage"};
};

// One XMS move as the driver received it.
struct XmsMoveRecord {
  uint32_t length;
  uint16_t source_handle;
  uint32_t source_offset;
  uint16_t destination_handle;
  uint32_t destination_offset;
};

class StorageTest : public testing::Test {
 protected:
  void SetUp() override { Boot(pc::Profile{}); }

  // Builds a new machine (the previous one goes) and resets module state.
  void Boot(const pc::Profile& profile) {
    scope_.reset();
    xms_moves_.clear();
    xms_allocations_ = 0;
    machine_ = std::make_unique<pc::Machine>(profile);
    scope_ = std::make_unique<pc::MachineScope>(*machine_);
    zem::ResetModuleState();
    zem::Status = 0;
  }

  pc::Machine& m() { return *machine_; }

  // Counts the INT `vector` calls whose AH is `ah` (0xFF: every call) and
  // passes them on to the service installed before.
  std::shared_ptr<int> CountCalls(uint8_t vector, uint8_t ah) {
    auto count = std::make_shared<int>(0);
    platform::FarPtr previous = m().GetVector(vector);
    pc::Machine* machine = machine_.get();
    platform::FarPtr spy = platform::MakeHostProc([=](platform::Registers& r) {
      if (ah == 0xFF || r.ah() == ah) ++*count;
      machine->CallAt(previous, r);
    });
    m().SetVector(vector, InSegmentOf(spy, previous));
    return count;
  }

  // Makes the INT 21h calls that `refused` picks fail with DOS error `error`
  // without reaching DOS; the others go on to it. Counts the refused calls.
  std::shared_ptr<int> RefuseDos(std::function<bool(const platform::Registers&)> refused, uint16_t error) {
    auto count = std::make_shared<int>(0);
    platform::FarPtr previous = m().GetVector(0x21);
    pc::Machine* machine = machine_.get();
    platform::FarPtr spy = platform::MakeHostProc([=](platform::Registers& r) {
      if (!refused(r)) return machine->CallAt(previous, r);
      ++*count;
      r.ax = error;
      r.set_carry(true);
    });
    m().SetVector(0x21, InSegmentOf(spy, previous));
    return count;
  }

  // `proc` named from the segment of `other` where it can be, so that what a
  // driver keeps at its vector's segment (the EMS device name) stays found.
  static platform::FarPtr InSegmentOf(platform::FarPtr proc, platform::FarPtr other) {
    uint32_t linear = platform::Linear(proc);
    uint32_t base = uint32_t{other.seg} * 16;
    if (linear < base || linear - base > 0xFFFF) return proc;
    return {static_cast<uint16_t>(linear - base), other.seg};
  }

  // Puts a recording wrapper around the XMS control function: INT 2Fh
  // AX=4310h then hands out the wrapper. Install before XMS detection.
  void SpyOnXms() {
    platform::FarPtr previous = m().GetVector(0x2F);
    pc::Machine* machine = machine_.get();
    auto real_entry = std::make_shared<platform::FarPtr>();
    platform::FarPtr spy = platform::MakeHostProc([=, this](platform::Registers& r) {
      if (r.ah() == 0x0B) {
        uint32_t at = platform::Linear({r.si, r.ds});
        auto dword = [&](uint32_t o) {
          uint32_t v;
          std::memcpy(&v, platform::HostLinear(at + o), 4);
          return v;
        };
        auto word = [&](uint32_t o) {
          uint16_t v;
          std::memcpy(&v, platform::HostLinear(at + o), 2);
          return v;
        };
        xms_moves_.push_back({dword(0), word(4), dword(6), word(10), dword(12)});
      }
      if (r.ah() == 0x09) ++xms_allocations_;
      machine->CallAt(*real_entry, r);
    });
    m().SetVector(0x2F, platform::MakeHostProc([=](platform::Registers& r) {
                    bool entry_query = r.ax == 0x4310;
                    machine->CallAt(previous, r);
                    if (entry_query) {
                      *real_entry = {r.bx, r.es};
                      r.es = spy.seg;
                      r.bx = spy.off;
                    }
                  }));
  }

  // A block of conventional memory for the test's own data.
  platform::FarPtr Conventional(uint32_t bytes) {
    platform::FarPtr p;
    zem::DosAllocate(p, bytes);
    EXPECT_EQ(zem::Status, 0) << "no conventional memory for " << bytes << " bytes";
    return p;
  }

  // Fills `bytes` from `p` with a pattern that differs for each `seed`.
  static void Pattern(platform::FarPtr p, uint32_t bytes, uint32_t seed) {
    uint8_t* host = platform::HostAddress(p);
    for (uint32_t i = 0; i < bytes; ++i)
      host[i] = static_cast<uint8_t>((i * 7u + seed * 31u + (i >> 8)) & 0xFF);
  }

  std::vector<XmsMoveRecord> xms_moves_;
  int xms_allocations_ = 0;
  TempDirectory dir_;

 private:
  std::unique_ptr<pc::Machine> machine_;
  std::unique_ptr<pc::MachineScope> scope_;
};

}  // namespace storage_test
