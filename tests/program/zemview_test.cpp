// zemview run as a process, on a headless machine with the virtual clock.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

// exit_code stays -1 unless the shell ends by a normal exit, so a failed popen can't pass for
// either expected code, 0 or 101.
struct Process {
  int exit_code = -1;
  std::string output;
};

Process RunZemview(const std::string& machine, const std::string& args) {
  // The variables go through env, so they hold for this one run and leave the test process as it
  // is. machine sits in single quotes, which keeps an empty one valid but means it must not
  // contain a quote itself. args is left bare for the shell to split into words.
  std::string command = "env ZEMVIEW_DISPLAY=none ZEMVIEW_CLOCK=virtual ZEMVIEW_MACHINE='" + machine + "' '" +
                        std::string(ZEMVIEW_EXE) + "' " + args + " 2>/dev/null";
  Process p;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return p;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) p.output.append(buffer, n);
  // pclose waits for the child and returns a wait status, not the exit code, hence the two macros
  // below.
  int status = pclose(pipe);
  if (WIFEXITED(status)) p.exit_code = WEXITSTATUS(status);
  return p;
}

const char kUsageOutput[] =
    "ZemView 0.97, player for ZEM animations\n"
    "\n"
    "  Usage: ZemView  <ZEM file> <switches>\n"
    "\n"
    "  Switches:\n"
    "    /V   wait for vertical retrace\n"
    "    /R   resolution: R320 =  320x 200 (MCGA)\n"
    "                     R640 =  640x 480 (VESA)\n"
    "                     R800 =  800x 600 (VESA)\n"
    "                     R1024= 1024x 768 (VESA)\n"
    "                     R1280= 1280x1024 (VESA)\n"
    "    /Sn  frames per second (n = 1.0 to 50.0)\n"
    "    /Ln  play in loop (n = number of loops)\n"
    "    /Fn  freeze last frame (n = miliseconds to wait)\n"
    "    /M   play at maximum speed\n"
    "\n"
    "  Example: zemview spot/r800/s24.5/l\n"
    "  Note:    playing can be stoped by pressing ESC key\n";

// The text opens with \n\r and ends with \r\n. The comparison is byte for byte, so that order
// matters.
const char kProcessorOutput[] = "\n\r  Sorry, 386 or better processor required.\r\n";

TEST(Zemview, EndsAsTheExitTableSays) {
  struct Case {
    const char* machine;
    int exit_code;
    const char* output;
  };
  const Case cases[] = {
      {"", 0, kUsageOutput},
      {"display=mcga", 0, kUsageOutput},  // the usage text needs no VGA
      {"cpu=286", 101, kProcessorOutput},
      {"cpu=8086", 101, kProcessorOutput},
  };
  for (const Case& c : cases) {
    // Names the failing row by its machine string.
    SCOPED_TRACE(c.machine);
    Process p = RunZemview(c.machine, "");
    EXPECT_EQ(p.exit_code, c.exit_code);
    EXPECT_EQ(p.output, c.output);
  }
}

}  // namespace
