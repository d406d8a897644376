// README.md tells the truth: the usage text shown is the one the program
// prints, the first command builds every program it then runs and plays the
// sample, and the test command is there.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// An unreadable README gives an empty string, which then fails the callers' searches.
std::string Readme() {
  std::ifstream in(std::string(ZEM_SOURCE_DIR) + "/README.md");
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

std::string ReadmeUsage() {
  std::string text = Readme();
  const std::string open = "<!-- usage -->\n```\n";
  const std::string close = "```\n<!-- /usage -->";
  size_t begin = text.find(open);
  size_t end = text.find(close);
  // The placeholder makes the comparison fail with a readable reason instead of substr throwing on
  // a bad position.
  if (begin == std::string::npos || end == std::string::npos || end < begin) return "(no usage block)";
  // The text keeps its last line feed, because the closing marker starts at the fence itself.
  return text.substr(begin + open.size(), end - begin - open.size());
}

// Standard output of a shell command; `status` gets its exit status.
std::string Output(const std::string& command, int* status = nullptr) {
  // popen captures standard output alone; a command that wants its errors in the text adds 2>&1.
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "(could not run)";
  std::string out;
  std::array<char, 512> buffer;
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  const int end = pclose(pipe);
  // A command ended by a signal gives -1. When popen fails, status is left untouched, so callers
  // set it beforehand.
  if (status) *status = WIFEXITED(end) ? WEXITSTATUS(end) : -1;
  return out;
}

// Run without parameters, the player prints its usage and ends.
std::string ProgramUsage() {
  return Output(std::string("ZEMVIEW_DISPLAY=none ZEMVIEW_CLOCK=virtual ") + ZEMVIEW_EXE);
}

// The first shell block after `heading`, its commands split at " && ".
std::vector<std::string> Commands(const std::string& heading) {
  const std::string text = Readme();
  // The line feeds on both sides make the heading match as a whole line, not as part of a longer
  // one.
  const size_t at = text.find("\n" + heading + "\n");
  const size_t open = text.find("```sh\n", at);
  const size_t close = text.find("\n```", open + 6);
  // All three are checked together after the searches. If open is npos, open + 6 wraps to 5 and
  // close may still find something, but the test on open rejects it.
  if (at == std::string::npos || open == std::string::npos || close == std::string::npos) return {};
  const std::string block = text.substr(open + 6, close - open - 6);
  std::vector<std::string> commands;
  // "a && b" gives "a" and "b". A block without the separator comes back as one command, line
  // feeds included, so the result has at least one entry.
  for (size_t start = 0;;) {
    const size_t end = block.find(" && ", start);
    commands.push_back(block.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return commands;
    start = end + 4;
  }
}

bool Executable(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR);
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that itself contains `from`, such
  // as a path ending in build/default, is not replaced again. `from` must not be empty, or the
  // loop would not end.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Install the dependencies, configure, build the targets the README runs,
// then play the sample with the built zem (here headless, in this build).
TEST(Readme, FirstCommandBuildsWhatItRunsAndPlaysTheSample) {
  const std::vector<std::string> commands = Commands("## Play");
  // Later lines index up to commands[3], so a different count has to stop the test.
  ASSERT_EQ(commands.size(), 4u) << "the Play block";
  EXPECT_EQ(commands[0], "scripts/install-deps.sh");
  EXPECT_TRUE(Executable(std::string(ZEM_SOURCE_DIR) + "/scripts/install-deps.sh"));
  EXPECT_EQ(commands[1], "cmake --preset default");
  const std::string build = "cmake --build --preset default";
  // Only the start is compared, as a target list may follow.
  ASSERT_EQ(commands[2].rfind(build, 0), 0u) << commands[2];
  const size_t targets = commands[2].find("--target ");
  // Without --target the default build runs and there are no names to check. The 9 below is the
  // length of "--target ".
  if (targets != std::string::npos) {
    std::set<std::string> named;
    std::istringstream words(commands[2].substr(targets + 9));
    for (std::string word; words >> word;) named.insert(word);
    for (const char* program : {"zem", "zemview", "samples"}) EXPECT_TRUE(named.count(program)) << program;
  }
  const std::string play = commands[3];
  ASSERT_EQ(play.rfind("build/default/src/zem play build/default/samples/", 0), 0u) << play;
  int status = -1;
  // The README's relative paths are pointed at the build under test, quoted in case the directory
  // holds spaces. The cd makes any other relative path start from the source tree, as for a
  // reader.
  const std::string report = Output("cd '" ZEM_SOURCE_DIR "' && ZEMVIEW_DISPLAY=none ZEMVIEW_CLOCK=virtual " +
                                        Replace(play, "build/default", "'" ZEM_BINARY_DIR "'") + " 2>&1",
                                    &status);
  EXPECT_EQ(status, 0) << report;
  EXPECT_NE(report.find("file: SPOT.ZEM"), std::string::npos) << report;
  EXPECT_NE(Readme().find("`build/default/src/zem` and `build/default/src/zemview`"), std::string::npos)
      << "README.md says where the programs are";
}

TEST(Readme, TestCommandInstallsBuildsAndRunsTheSuite) {
  const std::vector<std::string> commands = Commands("## Build and test");
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0], "scripts/test.sh");
  const std::string script = std::string(ZEM_SOURCE_DIR) + "/scripts/test.sh";
  ASSERT_TRUE(Executable(script));
  // The script is read, not run: it calls ctest, which would start this suite again.
  std::ifstream in(script);
  std::stringstream text;
  text << in.rdbuf();
  // Each step must appear somewhere in the script; their order is not checked.
  for (const char* step : {"scripts/install-deps.sh", "cmake --preset default",
                           "cmake --build --preset default", "ctest --preset default"})
    EXPECT_NE(text.str().find(step), std::string::npos) << step;
}

// The match is exact, down to spaces and the last line feed, so a change to the usage text needs
// the same change in the README.
TEST(Readme, UsageMatchesTheProgram) {
  EXPECT_EQ(ReadmeUsage(), ProgramUsage());
}

}  // namespace
