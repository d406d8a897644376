// The host's keys, the same in every front end: Space pauses and resumes
// (the machine's time stands still meanwhile), `.` shows the next frame and
// pauses again, F12 writes a PNG of the screen into the current directory, q
// does what Esc does. They are the host's while frames are being presented
// (a graphics screen, a frame presented in the last kHostKeysAfterFrame of
// machine time, the program not waiting for a key); otherwise, and for every
// other key, the key goes to the program's keyboard ring as typed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pc/machine.h"

namespace host {

enum class HostKey : uint8_t { kPause, kStep, kScreenshot, kQuit };

// The host key a BIOS key code is, if any.
std::optional<HostKey> HostKeyOf(uint16_t code);

inline constexpr uint64_t kHostKeysAfterFrame = 3 * pc::kPitClocksPerSecond / 2;

// Whether the keys typed now are the host's.
bool HostKeysAreTheHosts(const pc::Machine& m);

// The first name zemview-NNN.png (from 001) in `dir` that is not taken.
std::string UnusedScreenshotName(const std::string& dir);

inline constexpr const char* kHostKeysHelp = "Space pause, . step, F12 screenshot, q quit";

class HostControl {
 public:
  // Appends the keys typed since it was last called (BIOS codes).
  using KeySource = std::function<void(std::vector<uint16_t>*)>;

  // At a safe point: the keys typed go to the host or into the ring; a
  // pause asked for holds the machine here, outside interrupt handlers,
  // reading `keys` until it is resumed (or a break is requested).
  void Refresh(pc::Machine& m, const KeySource& keys);
  // After a presented frame: after a step the machine pauses again, there
  // and then, also inside an interrupt handler.
  void FramePresented(pc::Machine& m, const KeySource& keys);

  bool paused() const { return paused_; }
  // A pause asked for that waits for a refresh outside an interrupt handler.
  bool pause_pending() const { return pause_wanted_; }

 private:
  void Handle(pc::Machine& m, uint16_t code);
  void Pause(pc::Machine& m, const KeySource& keys);
  void Screenshot(const pc::Machine& m);

  bool pause_wanted_ = false;
  bool step_ = false;
  bool paused_ = false;
};

}  // namespace host
