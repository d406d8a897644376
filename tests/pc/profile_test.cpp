// ZEMVIEW_MACHINE: what a bad setting is told, so that a user can mend it
// without reading the source.
#include <gtest/gtest.h>

#include <string>

#include "pc/profile.h"

namespace {

// One setting that must be refused, with the full text the user gets. `message` is a std::string
// so that a case can be built by appending kKeys.
struct Refused {
  const char* text;
  std::string message;
};

// The case as test names and failures show it.
void PrintTo(const Refused& c, std::ostream* os) {
  *os << '"' << c.text << '"';
}

class ProfileRefuses : public testing::TestWithParam<Refused> {};

TEST_P(ProfileRefuses, WithWhatItTakes) {
  pc::ProfileError error;
  EXPECT_FALSE(pc::ParseProfile(GetParam().text, &error));
  EXPECT_EQ(error.message, GetParam().message);
}

// Ends both messages about the key itself. The comparison is exact, so a key added to the parser's
// list, or listed in another order, must change here too.
constexpr char kKeys[] =
    "(keys: cpu, display, vbe, vbe-window, vbe-rgb, vbe-pitch, vbe-modes, ems, xms, lowmem, drives, "
    "rtc-busy)";

// The `ems=0,xms=70000` case puts a good item first: parsing must go on past it, and the message
// must quote just the failing value, 70000, and name its key, not the whole setting.
INSTANTIATE_TEST_SUITE_P(
    Settings, ProfileRefuses,
    testing::Values(
        Refused{"colour=on", std::string("ZEMVIEW_MACHINE: unknown key 'colour' ") + kKeys},
        Refused{"ems", std::string("ZEMVIEW_MACHINE: 'ems' is not key=value ") + kKeys},
        Refused{"ems=lots", "ZEMVIEW_MACHINE: bad value 'lots' for 'ems' (0 to 32768 (KB; 0: no EMS))"},
        Refused{"ems=0,xms=70000",
                "ZEMVIEW_MACHINE: bad value '70000' for 'xms' (0 to 65535 (KB; 0: no XMS))"},
        Refused{"display=cga",
                "ZEMVIEW_MACHINE: bad value 'cga' for 'display' (vga, vga-mono, mcga, ega, mda or none)"},
        Refused{"vbe-window=8", "ZEMVIEW_MACHINE: bad value '8' for 'vbe-window' (64, 16 or 4 (KB))"},
        Refused{
            "drives=D:floppy",
            "ZEMVIEW_MACHINE: bad value 'D:floppy' for 'drives' (LETTER:KIND joined by +, KIND removable, "
            "fixed, cdrom or remote (A:removable+D:cdrom))"}));

}  // namespace
