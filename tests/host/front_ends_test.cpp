// The table of front ends and its fall-back.
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/front_end.h"
#include "pc/machine.h"

namespace {

TEST(FrontEndTable, AutoTriesWindowThenTerminalThenNone) {
  std::vector<std::string> names;
  for (const host::FrontEndEntry& e : host::FrontEnds()) {
    if (e.tried_by_auto) names.emplace_back(e.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"window", "terminal", "none"}));
}

// Without a terminal on standard output, the terminal front end named
// explicitly falls back to none and says why.
TEST(FrontEndTable, NamedFrontEndThatCannotOpenFallsBackWithANote) {
  if (isatty(STDOUT_FILENO)) GTEST_SKIP() << "standard output is a terminal here";
  pc::Machine m(pc::Profile{}, pc::ClockKind::kVirtual);
  std::string error;
  testing::internal::CaptureStderr();
  std::unique_ptr<host::FrontEnd> front_end = host::OpenFrontEnd(host::DisplayChoice::kTerminal, m, &error);
  std::string note = testing::internal::GetCapturedStderr();
  ASSERT_NE(front_end, nullptr) << error;
  EXPECT_EQ(note, "ZEMVIEW_DISPLAY=terminal: standard output is not a terminal; falling back\n");
}

}  // namespace
