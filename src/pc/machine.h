// The virtual PC: one Machine owns the address space and every device, built
// from a Profile in one line. The platform calls (src/platform/) reach the
// machine made current by a MachineScope.
//
// Device state lives in plain structs, one per service group, each in its
// own header: Dos (dos.h), Video (video.h), Timing (timing.h: PIT, PIC,
// clock, keyboard, RTC) and Drivers (drivers.h: EMS, XMS, CD-ROM). Each group
// supplies the Init and Serve functions declared below.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <string_view>

#include "pc/address_space.h"
#include "pc/dos.h"
#include "pc/drivers.h"
#include "pc/profile.h"
#include "pc/timing.h"
#include "pc/video.h"
#include "platform/cpu.h"

namespace pc {

// `real` follows the host's steady clock; `virtual` advances only while the
// program waits, straight to the next due event.
enum class ClockKind : uint8_t { kReal, kVirtual };

// What the host side hears from the machine. Every hook may be empty.
struct HostHooks {
  std::function<void(std::string_view)> standard_output;  // DOS writes to handle 1
  std::function<void(std::string_view)> diagnostic;       // machine notes for stderr
  std::function<void()> frame_presented;                  // platform::FramePresented
  std::function<void()> safe_point;                       // every safe point (host throttles)
  std::function<void()> mode_changing;                    // INT 10h is about to set a video mode
  std::function<void()> mode_changed;                     // INT 10h set a video mode
};

// Thrown by INT 21h AH=4Ch (and by the machine when it must stop the
// program); caught by the harness or by main().
struct ProgramEnded {
  uint16_t code = 0;  // the host sees code & 0xFF
};

class Machine {
 public:
  explicit Machine(const Profile& profile, ClockKind clock = ClockKind::kVirtual, HostHooks hooks = {});
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  const Profile profile;
  const ClockKind clock_kind;
  HostHooks hooks;
  AddressSpace memory;

  // Time in PIT input clocks (1,193,180 Hz) since power-on.
  uint64_t now = 0;
  bool interrupt_flag = true;
  // Set from a signal handler or the front end; seen by DOS at INT 21h/16h.
  std::atomic<bool> break_requested{false};

  Dos dos;
  Video video;
  Timing timing;
  Drivers drivers;

  // Vector table access.
  platform::FarPtr GetVector(uint8_t n) const;
  void SetVector(uint8_t n, platform::FarPtr handler);

  // Host procedures at far addresses in the ROM segment.
  platform::FarPtr AddHostProc(platform::HostProc proc);
  bool IsHostProc(platform::FarPtr address) const;
  // Calls the procedure at `address`; a far address that is no host
  // procedure is a ROM IRET stub and does nothing.
  void CallAt(platform::FarPtr address, platform::Registers& r);

  // A safe point: delivers a pending timer interrupt when IF is set and
  // IRQ 0 is not in service, then lets the host refresh.
  void SafePoint();

  // Ends the program as INT 21h AH=4Ch does.
  [[noreturn]] void EndProgram(uint16_t code);

  void Note(std::string_view text) const;

 private:
  std::deque<platform::HostProc> host_procs_;  // stable while others are added
};

// The machine the platform calls reach.
Machine& CurrentMachine();
bool HasCurrentMachine();

class MachineScope {
 public:
  explicit MachineScope(Machine& m);
  ~MachineScope();
  MachineScope(const MachineScope&) = delete;
  MachineScope& operator=(const MachineScope&) = delete;

 private:
  Machine* previous_;
};

inline constexpr uint16_t kRomIretOffset = 0x0000;  // F000:0000 holds IRET
inline constexpr uint16_t kHostProcFirstOffset = 0x1000;
inline constexpr size_t kHostProcLimit = 0x8000;

// --- Supplied by each service group -------------------------------------
// Called in this order by the Machine's constructor; each sets up its BIOS
// data area fields and installs its vectors with AddHostProc/SetVector.
void InitTiming(Machine& m);   // timing.cpp: PIT, PIC, INT 8/16h/1Ah, BIOS tick
void InitVideo(Machine& m);    // video.cpp: INT 10h, start-up text mode
void InitDrivers(Machine& m);  // drivers.cpp: INT 67h + device header, INT 2Fh
void InitDos(Machine& m);      // dos.cpp: INT 21h, 23h, 24h, DOS clock, arena

uint8_t ReadVideoPort(Machine& m, uint16_t port);  // 3B4h-3DAh
void WriteVideoPort(Machine& m, uint16_t port, uint8_t v);
uint8_t ReadTimingPort(Machine& m, uint16_t port);  // 20h, 40h-43h
void WriteTimingPort(Machine& m, uint16_t port, uint8_t v);

// Timing: interrupt delivery at safe points and the idle wait (HLT).
void DeliverPendingInterrupts(Machine& m);
void WaitForEvent(Machine& m);

// Video: the visible screen, for FramePresented.
void NotifyFramePresented(Machine& m);

}  // namespace pc
