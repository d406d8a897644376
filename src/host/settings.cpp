/*
 * Turns environment variables into a Settings value, checking the display, clock, scale, rate and
 * machine profile in that order and stopping at the first bad one. ReadSettings works through a
 * lookup function, so it runs equally on the process environment or on a supplied one. Directory,
 * file and key-script texts are taken over unchecked.
 */
#include "host/settings.h"

#include <cstdlib>
#include <string_view>

namespace host {
namespace {

// Folds unset and empty into one empty view. The view points into the string that lookup returned,
// so it is good only while that string lives.
std::string_view Get(const Environment& lookup, const char* name) {
  const char* value = lookup(name);
  return value ? std::string_view(value) : std::string_view();
}

std::string BadValue(const char* name, std::string_view value, const char* expected) {
  return std::string(name) + ": bad value '" + std::string(value) + "' (expected " + expected + ")";
}

// Decimal digits only, at most `limit`.
std::optional<uint32_t> Whole(std::string_view text, uint32_t limit) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Checking after each digit keeps value within 32 bits, so the next multiplication by 10
    // cannot overflow 64 bits however long the text is. Leading zeros pass: "0384" gives 384.
    if (value > limit) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

// A million KiB a second is more than any terminal takes.
constexpr uint32_t kMostTerminalRateKiB = 1'000'000;

}  // namespace

std::optional<Settings> ReadSettings(const Environment& lookup, std::string* error) {
  Settings s;
  // The error pointer may be null, as when the terminal front end reads the settings again.
  auto fail = [&](std::string message) -> std::optional<Settings> {
    if (error) *error = std::move(message);
    return std::nullopt;
  };

  std::string_view display = Get(lookup, "ZEMVIEW_DISPLAY");
  if (display.empty() || display == "auto")
    s.display = DisplayChoice::kAuto;
  else if (display == "window")
    s.display = DisplayChoice::kWindow;
  else if (display == "terminal")
    s.display = DisplayChoice::kTerminal;
  else if (display == "none")
    s.display = DisplayChoice::kNone;
  else
    return fail(BadValue("ZEMVIEW_DISPLAY", display, "auto, window, terminal or none"));

  std::string_view clock = Get(lookup, "ZEMVIEW_CLOCK");
  if (clock.empty() || clock == "real")
    s.clock = pc::ClockKind::kReal;
  else if (clock == "virtual")
    s.clock = pc::ClockKind::kVirtual;
  else
    return fail(BadValue("ZEMVIEW_CLOCK", clock, "real or virtual"));

  std::string_view scale = Get(lookup, "ZEMVIEW_SCALE");
  if (!scale.empty() && scale != "sharp" && scale != "exact")
    return fail(BadValue("ZEMVIEW_SCALE", scale, "sharp or exact"));
  s.exact_scale = scale == "exact";

  std::string_view rate = Get(lookup, "ZEMVIEW_TERM_RATE");
  // Empty leaves the default of 384 from Settings, whereas "0" is a real value that lifts the cap.
  if (!rate.empty()) {
    std::optional<uint32_t> kib = Whole(rate, kMostTerminalRateKiB);
    if (!kib) return fail(BadValue("ZEMVIEW_TERM_RATE", rate, "KiB a second, 0 to 1000000; 0: no cap"));
    s.terminal_rate_kib = *kib;
  }

  // Assigning to a std::string copies the text, so the settings do not depend on the environment
  // afterwards.
  s.dump_dir = Get(lookup, "ZEMVIEW_DUMP");
  s.text_file = Get(lookup, "ZEMVIEW_TEXT");
  s.keys = Get(lookup, "ZEMVIEW_KEYS");

  pc::ProfileError profile_error;
  std::optional<pc::Profile> profile = pc::ParseProfile(Get(lookup, "ZEMVIEW_MACHINE"), &profile_error);
  // The parser's message is passed on as it stands, without BadValue.
  if (!profile) return fail(profile_error.message);
  s.profile = std::move(*profile);
  return s;
}

std::optional<Settings> ReadSettingsFromEnvironment(std::string* error) {
  return ReadSettings([](const char* name) { return std::getenv(name); }, error);
}

}  // namespace host
