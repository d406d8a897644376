// The host's settings, read from the environment before the program starts:
//
//   ZEMVIEW_DISPLAY  auto (default) | window | terminal | none: the front end
//   ZEMVIEW_CLOCK    real (default) | virtual: what drives the machine's time
//   ZEMVIEW_DUMP     DIR: a PNG of the screen after every presented frame
//   ZEMVIEW_TEXT     FILE: the text screen and cursor, written on the way out
//   ZEMVIEW_MACHINE  key=value[,key=value...]: the machine profile
//   ZEMVIEW_KEYS     the key script, kept as text
//   ZEMVIEW_SCALE    sharp (default) | exact: how the window scales (exact:
//                    whole factors only, square pixels)
//   ZEMVIEW_TERM_RATE  KiB a second the terminal front end sends at most
//                      (default 384; 0: no cap)
//
// An empty value counts as unset.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "pc/machine.h"
#include "pc/profile.h"

namespace host {

inline constexpr uint32_t kDefaultTerminalRateKiB = 384;

enum class DisplayChoice : uint8_t { kAuto, kWindow, kTerminal, kNone };

struct Settings {
  DisplayChoice display = DisplayChoice::kAuto;
  pc::ClockKind clock = pc::ClockKind::kReal;
  std::string dump_dir;   // empty: no frame dumps
  std::string text_file;  // empty: no text-screen file
  pc::Profile profile;
  std::string keys;  // empty: no key script
  bool exact_scale = false;  // ZEMVIEW_SCALE=exact
  uint32_t terminal_rate_kib = kDefaultTerminalRateKiB;  // 0: no cap
};

// Looks a name up; nullptr when it is not set.
using Environment = std::function<const char*(const char*)>;

// Reads the settings through `lookup`. A bad value gives nothing and an
// error message that names the variable and the value.
std::optional<Settings> ReadSettings(const Environment& lookup, std::string* error);

// The same from the process environment.
std::optional<Settings> ReadSettingsFromEnvironment(std::string* error);

}  // namespace host
