// What zem says when something is wrong, or worth knowing: one "zem:"
// prefix, the valid choices named, ranges in plain numbers, counts in the
// singular where they are one, and one exit status per kind of failure in
// every subcommand (1 an input or output, 2 the command line).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_clip.h"
#include "tools_fixture.h"

namespace tools_test {
namespace {

// Runs zem once per row of a table and looks for pieces of text in its two output streams. The
// fixture first writes the clips, raw frame and PNG the rows name, so their arguments are relative
// to the test's folder. The rows share that folder and run in order, so what one row writes is
// still there for the next: the last row exports into the `frames` folder that the row before it
// filled. An empty `err` list does not demand a silent standard error; whatever the row, the loop
// also checks the form of each line found there.
struct MessageCase {
  const char* args;
  int code;
  std::vector<const char*> err;         // in standard error
  std::vector<const char*> out;         // in standard output
  std::vector<const char*> never = {};  // in neither
  const char* stdin_file = "/dev/null";
};

// Matched as one unbroken string, so a subcommand added, renamed or moved in zem's own list has to
// change here too.
const char* const kSubcommands = "encode, info, export, verify, bench, play";

class MessagesTest : public ToolsTest {
 protected:
  void SetUp() override {
    ToolsTest::SetUp();
    WriteFile(Path("clip.zem"), zem::test::TestClip().Size(16, 10).Frames(2).Build());
    // 240 rows are more than the 200 of a 320x200 screen, which brings out the hint about the cut;
    // the 16x10 clip fits and must not get it.
    WriteFile(Path("tall.zem"), zem::test::TestClip().Size(320, 240).Frames(1).Build());
    // The last frame's end cut off.
    const Bytes whole = zem::test::TestClip().Size(16, 10).Frames(3).Build();
    // The clip has to stay longer than 40 bytes, or this range would end before it begins.
    WriteFile(Path("cut.zem"), Bytes(whole.begin(), whole.end() - 40));
    // As rgb24 this is 4 * 4 * 3 = 48 bytes, exactly one frame, which is why the raw rows expect
    // ": 1 frame". It also serves as the plain file standing where a folder is wanted.
    WriteFile(Path("one.raw"), MakeRgb(4, 4, 0));
    zem::tools::WritePng(Path("one.png"), 4, 4, MakeRgb(4, 4, 0));
  }
};

TEST_F(MessagesTest, SayWhatIsWrongAndExitByItsKind) {
  const MessageCase cases[] = {
      {"infoo clip.zem", 2, {"zem: unknown subcommand \"infoo\"", kSubcommands}, {}},
      {"", 2, {"zem: a subcommand is required", kSubcommands}, {}},
      {"encode -o a.zem --fps 0 one.png",
       2,
       {"--fps: must be a number greater than 0, not 0"},
       {},
       {"17976"}},
      {"encode -o a.zem --method fastest one.png", 2, {"{fast,best}"}, {}},
      {"encode -o a.zem --background purple one.png", 1, {"#RRGGBB", "black, white"}, {}},
      {"play clip.zem --resolution 700", 2, {"{320,640,800,1024,1280}"}, {}},
      {"bench clip.zem --repeat 0", 2, {"not in range 1 to 1000000"}, {}},
      {"info missing.zem", 1, {"zem: missing.zem: "}, {}},
      {"verify missing.zem", 1, {"zem: missing.zem: "}, {}},
      {"export missing.zem -o out", 1, {"zem: missing.zem: "}, {}},
      {"bench missing.zem", 1, {"zem: missing.zem: "}, {}},
      {"play missing.zem", 1, {"zem: missing.zem: no such file"}, {}},
      {"encode -o a.zem missing.gif", 1, {"zem: missing.gif: "}, {}},
      {"info cut.zem", 1, {}, {"problem"}},
      {"info tall.zem", 0, {}, {"320x200 cuts the frame; /R640 (640x480) shows it whole"}},
      {"info clip.zem", 0, {}, {"resolution:"}, {"cuts the frame"}},
      {"encode -o one.zem one.png", 0, {}, {": 1 frame, 4x4"}, {"1 frames"}},
      {"encode -o r.zem --raw 4x4:rgb24 -",
       0,
       {"zem: warning: standard input: no --fps given, so 25 frames a second", "-r"},
       {": 1 frame,"},
       {},
       "one.raw"},
      {"encode -o r.zem --raw 4x4:rgb24 --fps 12 -", 0, {}, {"12.00 fps"}, {"warning"}, "one.raw"},
      {"--help", 0, {}, {"Exit status: 0 done; 1 ", "2 the command line is wrong"}},
      {"encode --help", 0, {}, {"=fast", "(default: black)"}},
      {"export clip.zem -o one.raw --format folder",
       1,
       {"zem: one.raw: is a file, not a folder (name a folder"},
       {}},
      {"export clip.zem -o frames --frames 2", 0, {}, {"clip.zem: 1 frame written to frames"}},
      {"export clip.zem -o frames", 0, {}, {"clip.zem: 2 frames written to frames"}},
  };
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.args);
    // Compared as a std::string, because == on two char pointers would compare addresses. Any name
    // but /dev/null is taken from the test's folder.
    const ZemRun run =
        Zem(c.args, c.stdin_file == std::string("/dev/null") ? c.stdin_file : Path(c.stdin_file));
    EXPECT_EQ(run.code, c.code) << run.err;
    for (const char* text : c.err) EXPECT_NE(run.err.find(text), std::string::npos) << run.err;
    for (const char* text : c.out) EXPECT_NE(run.out.find(text), std::string::npos) << run.out;
    for (const char* text : c.never) {
      EXPECT_EQ(run.err.find(text), std::string::npos) << run.err;
      EXPECT_EQ(run.out.find(text), std::string::npos) << run.out;
    }
    // One prefix on every line of standard error, none doubled, and no CLI11 boilerplate.
    for (size_t at = 0; at < run.err.size();) {
      // A last line without a newline gives npos, and the step below must then jump to the end:
      // npos + 1 wraps to 0 and would start the loop over.
      const size_t end = run.err.find('\n', at);
      EXPECT_EQ(run.err.compare(at, 5, "zem: "), 0) << run.err;
      at = end == std::string::npos ? run.err.size() : end + 1;
    }
    // The loop looks only at the first five characters of a line, so "zem: zem: x" would pass it.
    EXPECT_EQ(run.err.find("zem: zem:"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("Run with --help"), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace tools_test
