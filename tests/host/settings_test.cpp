/*
 * Checks how environment variables turn into the host's settings, without touching the process's
 * real environment. A map plays the environment, and the Read helper hands host::ReadSettings a
 * lookup over it. An accepted environment comes back as a filled optional; a refused value gives
 * an empty one, with the reason in the error string. The tests go from nothing set, through a full
 * set of variables, to tables of good and bad values for single variables, with a fresh map and
 * error string for each case.
 */
#include "host/settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// A name missing from the map gives nullptr, as getenv does, while a variable set to "" gives a
// pointer to an empty string, so the two can be tested apart. The pointers lead into env's own
// strings, and a map written in braces at the call dies with that statement, so whatever the
// settings keep has to be a copy.
std::optional<host::Settings> Read(const std::map<std::string, std::string>& env, std::string* error) {
  return host::ReadSettings(
      [&](const char* name) -> const char* {
        auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
      },
      error);
}

TEST(Settings, DefaultsWhenNothingIsSet) {
  std::string error;
  std::optional<host::Settings> s = Read({}, &error);
  ASSERT_TRUE(s) << error;
  EXPECT_EQ(s->display, host::DisplayChoice::kAuto);
  EXPECT_EQ(s->clock, pc::ClockKind::kReal);
  EXPECT_TRUE(s->dump_dir.empty());
  EXPECT_TRUE(s->text_file.empty());
  EXPECT_TRUE(s->keys.empty());
  EXPECT_FALSE(s->exact_scale);
  EXPECT_EQ(s->terminal_rate_kib, host::kDefaultTerminalRateKiB);
  EXPECT_EQ(s->profile.display, pc::DisplayKind::kVga);
}

TEST(Settings, ReadsEveryVariable) {
  std::string error;
  // Display, clock and scale get values other than the defaults checked above, so a variable that
  // is ignored fails here instead of passing by luck.
  std::optional<host::Settings> s = Read({{"ZEMVIEW_DISPLAY", "none"},
                                          {"ZEMVIEW_CLOCK", "virtual"},
                                          {"ZEMVIEW_DUMP", "/tmp/frames"},
                                          {"ZEMVIEW_TEXT", "screen.txt"},
                                          {"ZEMVIEW_MACHINE", "display=mcga,vbe-window=4"},
                                          {"ZEMVIEW_KEYS", "esc@500"},
                                          {"ZEMVIEW_SCALE", "exact"},
                                          {"ZEMVIEW_TERM_RATE", "64"}},
                                         &error);
  ASSERT_TRUE(s) << error;
  EXPECT_EQ(s->display, host::DisplayChoice::kNone);
  EXPECT_EQ(s->clock, pc::ClockKind::kVirtual);
  EXPECT_EQ(s->dump_dir, "/tmp/frames");
  EXPECT_EQ(s->text_file, "screen.txt");
  // The machine's display, from display= in ZEMVIEW_MACHINE, is a separate setting from the host's
  // display choice, which ZEMVIEW_DISPLAY sets to none in this same case.
  EXPECT_EQ(s->profile.display, pc::DisplayKind::kMcga);
  EXPECT_EQ(s->profile.vbe_window_kb, 4);
  EXPECT_EQ(s->keys, "esc@500");
  EXPECT_TRUE(s->exact_scale);
  EXPECT_EQ(s->terminal_rate_kib, 64u);
}

TEST(Settings, TerminalRates) {
  // An empty value means the default, but "0" is a real rate of zero. A leading zero does not mean
  // octal: "0384" is 384. 1000000 is the largest rate accepted; 1000001 is among the bad values
  // below.
  const std::pair<const char*, uint32_t> cases[] = {
      {"", host::kDefaultTerminalRateKiB}, {"0", 0}, {"1", 1}, {"0384", 384}, {"1000000", 1000000}};
  for (const auto& [value, kib] : cases) {
    std::string error;
    std::optional<host::Settings> s = Read({{"ZEMVIEW_TERM_RATE", value}}, &error);
    // ASSERT rather than EXPECT: the next line dereferences the optional, which is undefined when
    // it is empty.
    ASSERT_TRUE(s) << value << ": " << error;
    EXPECT_EQ(s->terminal_rate_kib, kib) << value;
  }
}

TEST(Settings, DisplayChoices) {
  // An empty value counts as unset and gives kAuto.
  const std::pair<const char*, host::DisplayChoice> cases[] = {{"auto", host::DisplayChoice::kAuto},
                                                               {"window", host::DisplayChoice::kWindow},
                                                               {"terminal", host::DisplayChoice::kTerminal},
                                                               {"none", host::DisplayChoice::kNone},
                                                               {"", host::DisplayChoice::kAuto}};
  for (const auto& [value, choice] : cases) {
    std::string error;
    std::optional<host::Settings> s = Read({{"ZEMVIEW_DISPLAY", value}}, &error);
    ASSERT_TRUE(s) << value << ": " << error;
    EXPECT_EQ(s->display, choice) << value;
  }
}

struct BadCase {
  const char* name;
  const char* value;
  const char* shown;  // the part of the value the message must quote
};

TEST(Settings, BadValuesAreRefusedNamingTheVariableAndValue) {
  // Words match by exact case, so "None" fails where "none" passes. A rate must be digits
  // throughout: a sign, a suffix or a leading space is refused. The twenty nines exceed 64 bits
  // and must be refused too, not wrapped into range. For ZEMVIEW_MACHINE the message quotes the
  // part at fault: the value "cga" for a known name, the name "colour" for an unknown one.
  const BadCase cases[] = {{"ZEMVIEW_DISPLAY", "sdl", "sdl"},
                           {"ZEMVIEW_DISPLAY", "None", "None"},
                           {"ZEMVIEW_CLOCK", "fast", "fast"},
                           {"ZEMVIEW_SCALE", "whole", "whole"},
                           {"ZEMVIEW_TERM_RATE", "-1", "-1"},
                           {"ZEMVIEW_TERM_RATE", "64k", "64k"},
                           {"ZEMVIEW_TERM_RATE", " 64", " 64"},
                           {"ZEMVIEW_TERM_RATE", "1000001", "1000001"},
                           {"ZEMVIEW_TERM_RATE", "99999999999999999999", "99999999999999999999"},
                           {"ZEMVIEW_MACHINE", "display=cga", "cga"},
                           {"ZEMVIEW_MACHINE", "colour=on", "colour"}};
  for (const BadCase& c : cases) {
    // Declared inside the loop so that a message left by an earlier case cannot satisfy the
    // searches below.
    std::string error;
    EXPECT_FALSE(Read({{c.name, c.value}}, &error)) << c.name << "=" << c.value;
    EXPECT_NE(error.find(c.name), std::string::npos) << error;
    EXPECT_NE(error.find(c.shown), std::string::npos) << error;
  }
}

}  // namespace
