/*
 * Checks how the DOS command tail becomes settings and a file name. BuildCommandLine joins the
 * parameters into the global CommandLine in upper case; GetSwitch then looks for one switch there,
 * stores its value in the form its type letter asks for, and cuts the switch out. What is left
 * after the last call is the file name, so the calls depend on each other through CommandLine.
 * Tests reset the module state first and then fill CommandLine, either through a machine's command
 * tail or directly. UpperCopy and TextToInteger are tested on their own.
 */
#include "driver/switches.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/module_state.h"
#include "pc/dos.h"
#include "pc/machine.h"

namespace {

using zem::CommandLine;
using zem::GetSwitch;

// The settings the playback sequence reads, in its order of GetSwitch calls.
struct Settings {
  bool vertical_sync = false;
  // The 0xAAAA fillers show that GetSwitch stores a zero for an absent switch: a value it left
  // alone would still read 0xAAAA.
  uint16_t resolution = 0xAAAA;
  zem::Real48 frame_rate;
  bool loop_given = false;
  uint16_t loop_count = 0xAAAA;
  bool freeze_given = false;
  uint16_t freeze_ms = 0xAAAA;
  bool max_speed = false;
};

Settings ReadSwitches() {
  Settings s;
  s.frame_rate.bytes.fill(0xAA);
  // Type 'n' has no value to store, so a null destination is passed.
  s.vertical_sync = GetSwitch("/V", 'n', nullptr);
  GetSwitch("/R", 'i', &s.resolution);
  GetSwitch("/S", 'r', &s.frame_rate);
  s.loop_given = GetSwitch("/L", 'i', &s.loop_count);
  s.freeze_given = GetSwitch("/F", 'i', &s.freeze_ms);
  s.max_speed = GetSwitch("/M", 'n', nullptr);
  return s;
}

class SwitchesTest : public testing::Test {
 protected:
  void SetUp() override { zem::ResetModuleState(); }
  // The command line as DOS passes it: a machine with this command tail.
  void Start(const std::string& tail) {
    // The tail has to be in the machine before BuildCommandLine reads the parameters from it.
    pc::SetCommandTail(machine_, tail);
    zem::BuildCommandLine();
  }
  // Declared before scope_, which is built from it, so that the machine is still alive when the
  // scope is destroyed.
  pc::Machine machine_{pc::Profile{}};
  pc::MachineScope scope_{machine_};
};

struct SwitchCase {
  const char* tail;
  bool vertical_sync;
  uint16_t resolution;
  double frame_rate;
  bool loop_given;
  uint16_t loop_count;
  bool freeze_given;
  uint16_t freeze_ms;
  bool max_speed;
  // What CommandLine holds once ReadSwitches has cut out the switches it knows; an unknown or
  // repeated one stays in the text.
  const char* file_name;
};

// The case as test names and failures show it.
void PrintTo(const SwitchCase& c, std::ostream* os) {
  *os << '"' << c.tail << '"';
}

class SwitchExamples : public SwitchesTest, public testing::WithParamInterface<SwitchCase> {};

TEST_P(SwitchExamples, StoreValuesAndLeaveTheFileName) {
  const SwitchCase& c = GetParam();
  Start(c.tail);
  Settings s = ReadSwitches();
  EXPECT_EQ(s.vertical_sync, c.vertical_sync);
  EXPECT_EQ(s.resolution, c.resolution);
  // Exact comparison works because 24.5, 0.5 and 75 have exact binary forms. 24.46 has none, so
  // its table entry takes the same trip through Real48.
  EXPECT_EQ(zem::RealToDouble(s.frame_rate), c.frame_rate);
  EXPECT_EQ(s.loop_given, c.loop_given);
  EXPECT_EQ(s.loop_count, c.loop_count);
  EXPECT_EQ(s.freeze_given, c.freeze_given);
  EXPECT_EQ(s.freeze_ms, c.freeze_ms);
  EXPECT_EQ(s.max_speed, c.max_speed);
  EXPECT_EQ(CommandLine.str(), c.file_name);
}

// A second /L stays in the file name, since one call removes one switch. "/max" counts as /M and
// its remaining letters are dropped. In "/s24.5 spot" the joined text is "/S24.5SPOT", so the name
// becomes part of a value that is no number: the rate is 0 and no name is left. "$320" is
// hexadecimal, 800. Values keep their low 16 bits, so -1 gives 65535 and 70000 gives 4464.
INSTANTIATE_TEST_SUITE_P(
    Examples, SwitchExamples,
    testing::Values(
        //          tail                     /V     /R   /S     /L given, n  /F given, ms  /M     left
        SwitchCase{"spot/r800/s24.5/l", false, 800, 24.5, true, 0, false, 0, false, "SPOT"},
        SwitchCase{"spot /r800 /s24.5", false, 800, 24.5, false, 0, false, 0, false, "SPOT"},
        SwitchCase{"spot\t/r800  \t/s24.5", false, 800, 24.5, false, 0, false, 0, false, "SPOT"},
        SwitchCase{"spot", false, 0, 0.0, false, 0, false, 0, false, "SPOT"},
        SwitchCase{"spot/l", false, 0, 0.0, true, 0, false, 0, false, "SPOT"},
        SwitchCase{"spot/l3", false, 0, 0.0, true, 3, false, 0, false, "SPOT"},
        SwitchCase{"spot/l3/l5", false, 0, 0.0, true, 3, false, 0, false, "SPOT/L5"},
        SwitchCase{"spot/max", false, 0, 0.0, false, 0, false, 0, true, "SPOT"},
        SwitchCase{"/s24.5 spot", false, 0, 0.0, false, 0, false, 0, false, ""},
        SwitchCase{"spot/rabc", false, 0, 0.0, false, 0, false, 0, false, "SPOT"},
        SwitchCase{"spot/r$320", false, 800, 0.0, false, 0, false, 0, false, "SPOT"},
        SwitchCase{"SPOT/v", true, 0, 0.0, false, 0, false, 0, false, "SPOT"},
        SwitchCase{"spot/V", true, 0, 0.0, false, 0, false, 0, false, "SPOT"},
        SwitchCase{"spot/s0.5", false, 0, 0.5, false, 0, false, 0, false, "SPOT"},
        SwitchCase{"spot/s75", false, 0, 75.0, false, 0, false, 0, false, "SPOT"},
        SwitchCase{"spot/s24.46", false, 0, zem::RealToDouble(zem::RealFromDouble(24.46)), false, 0, false, 0,
                   false, "SPOT"},
        SwitchCase{"..\\spot", false, 0, 0.0, false, 0, false, 0, false, "..\\SPOT"},
        SwitchCase{"spot/r700", false, 700, 0.0, false, 0, false, 0, false, "SPOT"},
        SwitchCase{"spot/f0", false, 0, 0.0, false, 0, true, 0, false, "SPOT"},
        SwitchCase{"spot/f", false, 0, 0.0, false, 0, true, 0, false, "SPOT"},
        SwitchCase{"spot/f2500/m", false, 0, 0.0, false, 0, true, 2500, true, "SPOT"},
        SwitchCase{"spot/l65535", false, 0, 0.0, true, 65535, false, 0, false, "SPOT"},
        SwitchCase{"spot/l-1", false, 0, 0.0, true, 65535, false, 0, false, "SPOT"},
        SwitchCase{"spot/l70000", false, 0, 0.0, true, 70000 - 65536, false, 0, false, "SPOT"},
        SwitchCase{"spot.zem/x/v", true, 0, 0.0, false, 0, false, 0, false, "SPOT.ZEM/X"},
        SwitchCase{"c:\\anims\\spot/m/v", true, 0, 0.0, false, 0, false, 0, true, "C:\\ANIMS\\SPOT"}));

TEST_F(SwitchesTest, ParametersJoinUpperCasedWithoutSeparators) {
  Start("spot /r800 /s24.5");
  EXPECT_EQ(zem::ParamCount(), 3);
  // ParamStr keeps the case as typed; upper-casing happens when CommandLine is built. An index
  // past the last parameter gives an empty string.
  EXPECT_EQ(zem::ParamStr(2).str(), "/r800");
  EXPECT_EQ(zem::ParamStr(4).str(), "");
  EXPECT_EQ(CommandLine.str(), "SPOT/R800/S24.5");
  Start("   ");
  EXPECT_EQ(zem::ParamCount(), 0);
  EXPECT_EQ(CommandLine.str(), "");
}

TEST(UpperCopy, ChangesOnlyLowerCaseLetters) {
  // Holds the neighbours of both letter ranges, ` and { around a to z, @ and [ around A to Z,
  // where an off-by-one comparison would show, and two bytes above ASCII that must stay as they
  // are.
  static constexpr char kMixed[] = "az`{AZ@[\x81\xE1 1.$";
  static constexpr char kUpper[] = "AZ`{AZ@[\x81\xE1 1.$";
  zem::PString upper = zem::UpperCopy(zem::PString(std::string_view(kMixed, sizeof kMixed - 1)));
  EXPECT_EQ(upper.view(), std::string_view(kUpper, sizeof kUpper - 1));
}

TEST(GetSwitch, TypeLettersStoreTheirSizes) {
  zem::ResetModuleState();
  uint8_t buffer[300];
  // The 0xAA filler makes a write past a value's size visible in the byte right after it.
  auto fresh = [&] { std::memset(buffer, 0xAA, sizeof buffer); };

  CommandLine = zem::PString("A/B300/L-2/STEXT/R2.5");
  fresh();
  EXPECT_TRUE(GetSwitch("/B", 'b', buffer));
  // Type 'b' keeps the low byte: 300 - 256 = 44.
  EXPECT_EQ(buffer[0], 300 & 0xFF);
  EXPECT_EQ(buffer[1], 0xAA);
  fresh();
  EXPECT_TRUE(GetSwitch("/L", 'l', buffer));
  // -2 as a little-endian 32-bit value is FE FF FF FF, so byte 4 must still hold the filler.
  EXPECT_EQ(buffer[0], 0xFE);
  EXPECT_EQ(buffer[3], 0xFF);
  EXPECT_EQ(buffer[4], 0xAA);
  fresh();
  EXPECT_TRUE(GetSwitch("/S", 's', buffer));
  // A string is stored with its length in the first byte and the characters after it.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer + 1), buffer[0]), "TEXT");
  fresh();
  EXPECT_TRUE(GetSwitch("/R", 'r', buffer));
  zem::Real48 r;
  std::memcpy(r.bytes.data(), buffer, 6);
  EXPECT_EQ(zem::RealToDouble(r), 2.5);
  EXPECT_EQ(buffer[6], 0xAA);
  EXPECT_EQ(CommandLine.str(), "A");

  // Absent switches store zeros of their size; type n touches nothing.
  struct Absent {
    char type;
    size_t size;
  };
  // For type 's' the size is 1 because an empty string needs just its length byte set to zero.
  for (Absent a : {Absent{'b', 1}, Absent{'i', 2}, Absent{'l', 4}, Absent{'r', 6}, Absent{'s', 1}}) {
    SCOPED_TRACE(a.type);
    fresh();
    EXPECT_FALSE(GetSwitch("/Q", a.type, buffer));
    for (size_t i = 0; i < a.size; ++i) EXPECT_EQ(buffer[i], 0);
    EXPECT_EQ(buffer[a.size], 0xAA);
  }
  fresh();
  EXPECT_FALSE(GetSwitch("/Q", 'n', buffer));
  EXPECT_EQ(buffer[0], 0xAA);
  EXPECT_EQ(CommandLine.str(), "A");
}

// A full CommandLine has no room for the closing "/": the value and the
// file name must come out as they would with room.
TEST(GetSwitch, FullCommandLineKeepsTheFileName) {
  zem::ResetModuleState();
  std::string name(250, 'N');
  CommandLine = zem::PString(name + "/L123");
  // 250 letters and the five characters of "/L123" make exactly 255, the most a PString holds.
  ASSERT_EQ(CommandLine.size(), 255);
  uint16_t loops = 0;
  EXPECT_TRUE(GetSwitch("/L", 'i', &loops));
  EXPECT_EQ(loops, 123);
  EXPECT_EQ(CommandLine.str(), name);
}

TEST(TextToInteger, AcceptsDecimalAndHexWithinSigned32Bits) {
  struct Case {
    const char* text;
    int32_t value;
  };
  // Leading spaces and one sign are accepted, with the sign before the $. Trailing spaces, stray
  // characters, missing digits and values out of range give 0, so the result alone does not tell
  // an error from a real zero. $80000000 is read as positive 2147483648 and not as a bit pattern,
  // so it is out of range too.
  const Case cases[] = {
      {"800", 800},
      {"  800", 800},
      {"+5", 5},
      {"-1", -1},
      {"$320", 0x320},
      {"$ff", 255},
      {"$FF", 255},
      {"-$10", -16},
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"$7FFFFFFF", INT32_MAX},
      {"2147483648", 0},
      {"$80000000", 0},
      {"99999999999999999999", 0},
      {"", 0},
      {" ", 0},
      {"-", 0},
      {"$", 0},
      {"abc", 0},
      {"12x", 0},
      {"12 ", 0},
      {"1.5", 0},
      {"$G", 0},
      {"0", 0},
      {"007", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(zem::TextToInteger(c.text), c.value);
  }
}

}  // namespace
