// zem's progress line: on standard error once a job has taken a second,
// when standard error is a terminal or --progress asks; never with --quiet.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "tools_fixture.h"

namespace tools_test {
namespace {

struct ProgressCase {
  const char* name;
  const char* flags;
  bool shown;
};

class ProgressLine : public ToolsTest, public testing::WithParamInterface<ProgressCase> {};

// The first frame reaches zem through a FIFO at once, the other two a
// little over a second later, so that the encode takes over a second.
TEST_P(ProgressLine, ShownAsAsked) {
  const std::string fifo = Path("frames");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::thread feeder([&] {
    std::ofstream out(fifo, std::ios::binary);
    const std::string frame(8 * 8 * 3, '\x40');
    out.write(frame.data(), static_cast<std::streamsize>(frame.size())).flush();
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    for (int i = 0; i < 2; ++i) out.write(frame.data(), static_cast<std::streamsize>(frame.size()));
  });
  const ZemRun run =
      Zem(std::string("encode ") + GetParam().flags + " -o out.zem --fps 10 --raw 8x8:rgb24 -", fifo);
  feeder.join();
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err.find("encoding out.zem ") != std::string::npos, GetParam().shown) << run.err;
  EXPECT_EQ(run.err.find(" fps") != std::string::npos, GetParam().shown) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Modes, ProgressLine,
                         testing::Values(ProgressCase{"NotATerminal", "", false},
                                         ProgressCase{"Forced", "--progress", true},
                                         ProgressCase{"Quiet", "--quiet", false}),
                         [](const testing::TestParamInfo<ProgressCase>& p) { return p.param.name; });

TEST_F(ToolsTest, ProgressAndQuietExcludeEachOther) {
  const ZemRun run = Zem("verify --progress --quiet x.zem");
  EXPECT_EQ(run.code, 2) << run.err;
}

}  // namespace
}  // namespace tools_test
