/*
 * Checks that scripts such as "esc@500" become BIOS key codes with times in milliseconds, and that
 * installed keys come out of the keyboard interrupt at those times. Two parameterised suites run
 * the parser over tables of accepted and refused scripts. The last test takes the whole path:
 * parse, install on a machine, then read with Int16 and compare the machine's clock.
 */
#include "host/key_script.h"

#include <gtest/gtest.h>

#include "pc/machine.h"
#include "platform/keyboard.h"

namespace {

using host::ScheduledKey;

struct GoodCase {
  const char* text;
  std::vector<ScheduledKey> keys;
};

// The case as test names and failures show it.
void PrintTo(const GoodCase& c, std::ostream* os) {
  *os << '"' << c.text << '"';
}

class KeyScriptParses : public testing::TestWithParam<GoodCase> {};

TEST_P(KeyScriptParses, ToBiosCodesAndTimes) {
  // The leftover entry shows that a successful parse replaces the old contents; the empty script
  // must leave an empty list.
  std::vector<ScheduledKey> keys{{1, 1}};
  std::string error;
  ASSERT_TRUE(host::ParseKeyScript(GetParam().text, &keys, &error)) << error;
  EXPECT_EQ(keys, GetParam().keys);
}

// Each code has the scan code in its high byte and the ASCII character in its low byte: a is 1Eh
// and 61h, so 0x1E61. The last case covers capitals, blanks around each part and the largest
// 32-bit time.
INSTANTIATE_TEST_SUITE_P(
    Scripts, KeyScriptParses,
    testing::Values(GoodCase{"", {}}, GoodCase{"esc@500", {{0x011B, 500}}},
                    GoodCase{"enter@0,space@1,a@2,z@3,q@4,m@5",
                             {{0x1C0D, 0}, {0x3920, 1}, {0x1E61, 2}, {0x2C7A, 3}, {0x1071, 4}, {0x326D, 5}}},
                    GoodCase{"0@10,1@20,9@30", {{0x0B30, 10}, {0x0231, 20}, {0x0A39, 30}}},
                    GoodCase{" ESC @ 7 , Enter@4294967295 ", {{0x011B, 7}, {0x1C0D, 4294967295u}}}));

struct BadCase {
  const char* text;
  const char* message;
};

// The case as test names and failures show it.
void PrintTo(const BadCase& c, std::ostream* os) {
  *os << '"' << c.text << '"';
}

class KeyScriptRefuses : public testing::TestWithParam<BadCase> {};

TEST_P(KeyScriptRefuses, NamingTheEntry) {
  // A refused script must not touch the caller's list, even when an earlier entry was good, as in
  // "esc@100,ab@5".
  std::vector<ScheduledKey> keys{{0x1234, 9}};
  std::string error;
  EXPECT_FALSE(host::ParseKeyScript(GetParam().text, &keys, &error));
  EXPECT_EQ(error, GetParam().message);
  EXPECT_EQ(keys, (std::vector<ScheduledKey>{{0x1234, 9}})) << "left as it was";
}

// 4294967296 is one past the largest 32-bit time. "@100" has a time but an empty key, while the
// gap in "esc@1,,a@2" is an entry without a time, so their messages differ.
INSTANTIATE_TEST_SUITE_P(
    Scripts, KeyScriptRefuses,
    testing::Values(
        BadCase{"f1@100", "ZEMVIEW_KEYS: unknown key \"f1\" (esc, enter, space, a to z or 0 to 9)"},
        BadCase{"esc@100,ab@5", "ZEMVIEW_KEYS: unknown key \"ab\" (esc, enter, space, a to z or 0 to 9)"},
        BadCase{"@100", "ZEMVIEW_KEYS: unknown key \"\" (esc, enter, space, a to z or 0 to 9)"},
        BadCase{"esc@", "ZEMVIEW_KEYS: bad time \"\" for key esc"},
        BadCase{"esc@12x", "ZEMVIEW_KEYS: bad time \"12x\" for key esc"},
        BadCase{"a@-1", "ZEMVIEW_KEYS: bad time \"-1\" for key a"},
        BadCase{"a@4294967296", "ZEMVIEW_KEYS: bad time \"4294967296\" for key a"},
        BadCase{"esc", "ZEMVIEW_KEYS: entry \"esc\" has no @time"},
        BadCase{"esc@1,,a@2", "ZEMVIEW_KEYS: entry \"\" has no @time"}));

TEST(KeyScript, InstalledKeysReachTheRingAtTheirTime) {
  pc::Machine m(pc::Profile{});
  pc::MachineScope scope(m);
  std::vector<ScheduledKey> keys;
  std::string error;
  ASSERT_TRUE(host::ParseKeyScript("x@250,esc@1000", &keys, &error));
  host::InstallKeyScript(m, keys);
  platform::Registers r;
  platform::Int16(r);  // AH=00h
  EXPECT_EQ(r.ax, 0x2D78);
  // The clock counts 1193180 ticks a second, so 250 ms is 1193180 / 4 = 298295.
  EXPECT_EQ(m.now, 298295u);  // 250 ms
  // The registers are cleared because AX still holds the last key, and its 2Dh in AH would ask for
  // another function.
  platform::Int16(r = {});
  EXPECT_EQ(r.ax, 0x011B);
  EXPECT_EQ(m.now, 1193180u);
}

}  // namespace
