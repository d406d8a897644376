// The usage text shown in README.md is the one the program prints.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string ReadmeUsage() {
  std::ifstream in(std::string(ZEM_SOURCE_DIR) + "/README.md");
  std::stringstream all;
  all << in.rdbuf();
  std::string text = all.str();
  const std::string open = "<!-- usage -->\n```\n";
  const std::string close = "```\n<!-- /usage -->";
  size_t begin = text.find(open);
  size_t end = text.find(close);
  if (begin == std::string::npos || end == std::string::npos || end < begin) return "(no usage block)";
  return text.substr(begin + open.size(), end - begin - open.size());
}

std::string ProgramUsage() {
  std::string command = std::string("ZEMVIEW_DISPLAY=none ZEMVIEW_CLOCK=virtual ") + ZEMVIEW_EXE;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "(could not run)";
  std::string out;
  std::array<char, 512> buffer;
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  pclose(pipe);
  return out;
}

TEST(Readme, UsageMatchesTheProgram) {
  EXPECT_EQ(ReadmeUsage(), ProgramUsage());
}

}  // namespace
