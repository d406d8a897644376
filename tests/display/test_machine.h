// A virtual PC with the player's module state at its start values, for tests
// that drive player modules directly.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "display/video_modes.h"
#include "runtime/module_state.h"
#include "runtime/status.h"
#include "pc/machine.h"
#include "pc/video.h"

namespace zem_test {

class TestMachine {
 public:
  explicit TestMachine(const pc::Profile& profile = {}, pc::HostHooks hooks = {})
      : machine(profile, pc::ClockKind::kVirtual, std::move(hooks)), scope_(machine) {
    zem::ResetModuleState();
    zem::Status = 0;
    zem::InitVideo();
  }

  // Row `row` of the text screen: its 80 characters.
  std::string Row(int row) const {
    const uint8_t* text = pc::TextBuffer(machine);
    std::string out;
    for (int column = 0; column < 80; ++column) out += static_cast<char>(text[row * 160 + column * 2]);
    return out;
  }
  uint8_t Attribute(int column, int row) const { return pc::TextBuffer(machine)[row * 160 + column * 2 + 1]; }

  pc::Machine machine;

 private:
  pc::MachineScope scope_;
};

// Runs `body` until the program ends; the exit code, or nothing if it returned.
inline std::optional<uint16_t> RunToEnd(const std::function<void()>& body) {
  try {
    body();
  } catch (const pc::ProgramEnded& end) {
    return end.code;
  }
  return std::nullopt;
}

// `text` padded with spaces to a full row.
inline std::string FullRow(std::string text) {
  text.resize(80, ' ');
  return text;
}

}  // namespace zem_test
