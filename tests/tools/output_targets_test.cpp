// What zem does to the file an output names: a regular file replaced whole
// with its permissions, a link written through, devices and FIFOs written
// straight through, everything else and its own inputs refused, and every
// failed write a non-zero exit with the system's reason.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "tools_fixture.h"

namespace tools_test {
namespace {

// Points zem at targets of many kinds and checks the target afterwards as well as the exit status
// and message. The table cases share one parameterised test: `setup` plants the target, encode
// writes to it, and `check` inspects what is left. The tests after it need more than one encode
// run: a reader at the other end of a pipe, a shell redirection, an export, or a signal sent to a
// running zem. Some of them start zem through the shell or fork instead of the fixture's Zem, to
// control its descriptors, process id or environment.
struct TargetCase {
  const char* name;
  std::function<bool(ToolsTest&)> setup;  // false: the case cannot be set up here (skipped)
  const char* output;
  int code;
  const char* message;                    // in standard error; "" for none
  std::function<void(ToolsTest&)> check;  // what the target is afterwards
};

// Making a device node takes privileges, so for an ordinary user this returns false and the case
// is skipped. The node lies in the test's folder, so a zem that replaced its target would destroy
// only this copy.
bool Node(ToolsTest& t, const char* name, unsigned minor) {
  // The memory devices' major 1: 3 is null, 7 is full.
  return mknod(t.Path(name).c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0;
}

// The size test comes first and keeps b[0] from being read in an empty file. The one and three
// byte files planted by the cases are too short to pass, and a PNG does not begin with 'Z', so
// true means that new content was written.
bool IsZem(const std::string& path) {
  Bytes b = ReadFile(path);
  return b.size() > 100 && b[0] == 'Z';
}

// Uses lstat so that a link reports itself and not what it points to. If the call fails, the mode
// stays 0 and no file type test matches.
mode_t Mode(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st.st_mode;
}

const TargetCase kTargets[] = {
    {"ReadOnlyFileKeepsItsMode",
     [](ToolsTest& t) {
       WriteFile(t.Path("out.zem"), {1, 2, 3});
       return chmod(t.Path("out.zem").c_str(), 0444) == 0;
     },
     "out.zem", 0, "",
     [](ToolsTest& t) {
       EXPECT_TRUE(IsZem(t.Path("out.zem")));
       // The mask drops the file type bits: a regular file's 0100444 becomes 0444.
       EXPECT_EQ(Mode(t.Path("out.zem")) & 07777, 0444u);
     }},
    {"LinkIsWrittenThrough",
     [](ToolsTest& t) {
       WriteFile(t.Path("victim.zem"), {1});
       // A relative link target is resolved from the link's own folder, so this reaches the victim
       // beside it.
       return symlink("victim.zem", t.Path("out.zem").c_str()) == 0;
     },
     "out.zem", 0, "",
     [](ToolsTest& t) {
       EXPECT_TRUE(S_ISLNK(Mode(t.Path("out.zem")))) << "the link stays a link";
       EXPECT_TRUE(IsZem(t.Path("victim.zem")));
     }},
    {"LinkToNothingIsRefused",
     [](ToolsTest& t) { return symlink("gone.zem", t.Path("out.zem").c_str()) == 0; }, "out.zem", 1,
     "out.zem: is a symbolic link to nothing",
     [](ToolsTest& t) {
       EXPECT_TRUE(S_ISLNK(Mode(t.Path("out.zem"))));
       EXPECT_FALSE(std::filesystem::exists(t.Path("gone.zem")));
     }},
    {"NullDeviceIsWrittenThrough", [](ToolsTest& t) { return Node(t, "null", 3); }, "null", 0, "",
     [](ToolsTest& t) { EXPECT_TRUE(S_ISCHR(Mode(t.Path("null")))) << "still the device"; }},
    {"FullDeviceFailsWithTheReason", [](ToolsTest& t) { return Node(t, "full", 7); }, "full", 1,
     "full: cannot write the file: No space left on device",
     [](ToolsTest& t) { EXPECT_TRUE(S_ISCHR(Mode(t.Path("full")))); }},
    {"DirectoryIsRefused", [](ToolsTest& t) { return mkdir(t.Path("out.zem").c_str(), 0755) == 0; },
     "out.zem", 1, "out.zem: is a directory",
     [](ToolsTest& t) { EXPECT_TRUE(std::filesystem::is_empty(t.Path("out.zem"))); }},
    {"OwnInputIsRefused", [](ToolsTest&) { return true; }, "in001.png", 1,
     "in001.png: is also an input; it is not overwritten",
     [](ToolsTest& t) { EXPECT_FALSE(IsZem(t.Path("in001.png"))); }},
    {"OwnInputThroughALinkIsRefused",
     [](ToolsTest& t) { return symlink("in001.png", t.Path("l.png").c_str()) == 0; }, "l.png", 1,
     "l.png: is also an input", [](ToolsTest& t) { EXPECT_FALSE(IsZem(t.Path("in001.png"))); }},
};

class OutputTargetTest : public ToolsTest, public testing::WithParamInterface<TargetCase> {};

TEST_P(OutputTargetTest, EncodeTreatsTheTargetAsItsKindNeeds) {
  const TargetCase& c = GetParam();
  WritePngs({MakeIndexed(8, 4, 0, 0)});
  if (!c.setup(*this)) GTEST_SKIP() << c.name << ": cannot be set up here: " << std::strerror(errno);
  // Taken after `setup`, so the planted target is already listed. A new case must create its
  // output name there too, or a successful encode would add a name and fail the comparison.
  const std::vector<std::string> before = Listing();
  ZemRun run = Zem(std::string("encode -o ") + c.output + " in001.png");
  EXPECT_EQ(run.code, c.code) << run.err;
  if (*c.message) {
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  } else {
    EXPECT_EQ(run.err, "");
  }
  EXPECT_EQ(Listing(), before) << "no other name made or left";
  c.check(*this);
}

INSTANTIATE_TEST_SUITE_P(Targets, OutputTargetTest, testing::ValuesIn(kTargets),
                         [](const testing::TestParamInfo<TargetCase>& p) {
                           // Becomes part of the test's name, so each case name must be unique and
                           // made of letters, digits or underscores.
                           return std::string(p.param.name);
                         });

TEST_F(ToolsTest, EncodeWritesThroughAFifo) {
  WritePngs({MakeIndexed(8, 4, 0, 0)});
  ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
  Bytes read;
  // Opening a FIFO blocks until the other end is opened too, so the reader needs its own thread
  // beside the zem run. `read` belongs to that thread until the join.
  std::thread reader([&] { read = ReadFile(Path("pipe")); });
  ZemRun run = Zem("encode -o pipe in001.png");
  reader.join();
  EXPECT_EQ(run.code, 0) << run.err;
  ZemRun file = Zem("encode -o out.zem in001.png");
  EXPECT_EQ(read, ReadFile(Path("out.zem"))) << "the same bytes as a file gets";
}

// A link planted where a temporary file would be named after the process id
// reaches nothing: the new file has no name of that kind.
TEST_F(ToolsTest, ALinkPlantedUnderATemporaryNameIsNotFollowed) {
  WritePngs({MakeIndexed(8, 4, 0, 0)});
  WriteFile(Path("victim.txt"), {'v'});
  // The inner shell expands $$ to its own process id and exec keeps that id for zem: if the shell
  // is 4321, the link is out.zem.part4321 and zem runs as 4321. Each '\'' closes the quoted
  // script, adds a literal quote and opens it again.
  const std::string command = "cd '" + dir_.string() +
                              "' && sh -c 'ln -s victim.txt out.zem.part$$ && exec '\\''" ZEM_EXE
                              "'\\'' encode -o out.zem in001.png' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(ReadFile(Path("victim.txt")), Bytes{'v'});
  Bytes zem = ReadFile(Path("out.zem"));
  ASSERT_FALSE(zem.empty());
  EXPECT_EQ(zem[0], 'Z');
}

// /dev/stdout on a pipe: a link to a pipe, written straight through.
TEST_F(ToolsTest, EncodeWritesThroughDevStdoutToAPipe) {
  WritePngs({MakeIndexed(8, 4, 0, 0)});
  ASSERT_EQ(Zem("encode -o out.zem in001.png").code, 0);
  const std::string command =
      "cd '" + dir_.string() + "' && '" ZEM_EXE "' encode -o /dev/stdout in001.png 2>/dev/null | cat >piped";
  // A pipeline's status is that of its last command, here cat, so zem's own result is judged by
  // the bytes below.
  ASSERT_EQ(std::system(command.c_str()), 0);
  const Bytes file = ReadFile(Path("out.zem")), piped = ReadFile(Path("piped"));
  // std::equal reads as many bytes from `piped` as the file has, so the length must be checked
  // first.
  ASSERT_GE(piped.size(), file.size());
  EXPECT_TRUE(std::equal(file.begin(), file.end(), piped.begin())) << "the file, then the summary line";
}

TEST_F(ToolsTest, ExportRefusesALinkPlantedUnderAFrameName) {
  WritePngs({MakeIndexed(8, 4, 0, 0)});
  ASSERT_EQ(Zem("encode -o clip.zem in001.png").code, 0);
  ASSERT_EQ(mkdir(Path("frames").c_str(), 0755), 0);
  WriteFile(Path("victim.txt"), {'v'});
  // The target is relative to frames/, hence the "../". The name is the one export gives the first
  // frame.
  ASSERT_EQ(symlink("../victim.txt", Path("frames/000001.png").c_str()), 0);
  ZemRun run = Zem("export clip.zem -o frames");
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.err.find("000001.png: is a symbolic link"), std::string::npos) << run.err;
  EXPECT_EQ(ReadFile(Path("victim.txt")), Bytes{'v'});
}

// Every write to /dev/full fails with ENOSPC. For encode this concerns only the summary line,
// since its clip goes to again.zem, yet the status must still be 1.
TEST_F(ToolsTest, FailedWritesToStandardOutputEndWithTheReason) {
  WritePngs({MakeIndexed(8, 4, 0, 0)});
  ASSERT_EQ(Zem("encode -o clip.zem in001.png").code, 0);
  for (const char* command : {"info clip.zem", "info --json clip.zem", "verify clip.zem", "bench clip.zem",
                              "--help", "encode -o again.zem in001.png"}) {
    SCOPED_TRACE(command);
    const std::string err = Path("err.txt");
    const int status = std::system(
        ("cd '" + dir_.string() + "' && '" ZEM_EXE "' " + command + " >/dev/full 2>'" + err + "'").c_str());
    const Bytes text = ReadFile(err);
    const std::string message(text.begin(), text.end());
    // std::system returns a wait status, not the exit code: on Linux an exit with 1 arrives as
    // 256.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_NE(message.find("zem: standard output: No space left on device"), std::string::npos) << message;
  }
}

// As `zem info clip.zem | head -c1`: the reader has gone before zem writes.
TEST_F(ToolsTest, AReaderThatStoppedReadingIsNotReported) {
  WritePngs({MakeIndexed(8, 4, 0, 0)});
  ASSERT_EQ(Zem("encode -o clip.zem in001.png").code, 0);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Closed before the fork, so that no process holds the read end and zem's first write already
  // meets a broken pipe.
  close(fds[0]);
  const std::string err = Path("err.txt");
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    int log = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(log, 2);
    if (chdir(dir_.c_str()) != 0) _exit(99);
    execl(ZEM_EXE, ZEM_EXE, "info", "clip.zem", static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit leaves without running the test program's exit handlers
    // in the child, and 98 and 99 tell a failed exec from a failed chdir.
    _exit(98);
  }
  close(fds[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // WIFEXITED matters here: a zem killed by SIGPIPE would not count as having exited.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  const Bytes text = ReadFile(err);
  EXPECT_EQ(std::string(text.begin(), text.end()), "");
}

TEST_F(ToolsTest, AHangUpRemovesThePlayersWorkingFolder) {
  WritePngs({MakeIndexed(8, 4, 0, 0), MakeIndexed(8, 4, 1, 0)});
  ASSERT_EQ(Zem("encode -o clip.zem in001.png in002.png").code, 0);
  const std::string temp = Path("temp");
  ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    setenv("TMPDIR", temp.c_str(), 1);
    if (chdir(dir_.c_str()) != 0) _exit(99);
    // So many repeats keep zem busy until the signal comes.
    execl(ZEM_EXE, "zem", "bench", "--repeat", "1000000", "clip.zem", static_cast<char*>(nullptr));
    _exit(98);
  }
  // A failed fork gives -1, and kill(-1, SIGHUP) would signal every process the user may signal.
  ASSERT_GT(pid, 0);
  // Waits up to 500 * 10 ms = 5 s for the folder to appear; a signal sent earlier could find
  // nothing to remove and prove nothing.
  for (int i = 0; i < 500 && std::filesystem::is_empty(temp); ++i) usleep(10000);
  EXPECT_FALSE(std::filesystem::is_empty(temp)) << "the working folder is made";
  kill(pid, SIGHUP);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // Zem has to catch the signal, tidy up and exit by itself; death by SIGHUP would fail here. The
  // folder is inspected only after waitpid, when zem can no longer be removing it.
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_TRUE(std::filesystem::is_empty(temp)) << "nothing left in the temporary folder";
}

}  // namespace
}  // namespace tools_test
