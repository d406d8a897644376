// DOS names to host paths, and which host entries count as DOS files. The
// INT 21h tests (int21_files_test.cpp) cover case matching and the errors a
// call returns; these look at the paths the names reach.
#include "pc/dos_names.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "dos_fixture.h"

namespace {

namespace fs = std::filesystem;
using dos_test::DosMachine;
using dos_test::TempCwd;
using dos_test::WriteHostFile;
using pc::HostFileUse;

class DosNames : public ::testing::Test {
 protected:
  DosNames() {
    fs::create_directory("Sub");
    WriteHostFile("Sub/Inner.Txt", "inner");
    WriteHostFile("Mixed.Zem", "mixed");
  }
  // Where the host path lies, with "." and ".." taken out.
  static fs::path Normal(const std::string& host) { return fs::absolute(host).lexically_normal(); }

  TempCwd cwd_;
  DosMachine d_;
};

TEST_F(DosNames, NamesReachTheirHostPaths) {
  struct Case {
    std::string name;
    std::string path;  // relative to the working directory
    bool exists;
  };
  const Case cases[] = {
      {"c:MIXED.ZEM", "Mixed.Zem", true},
      {"SUB\\\\inner.txt", "Sub/Inner.Txt", true},  // empty components are skipped
      {"sub/.\\Inner.TXT", "Sub/Inner.Txt", true},
      {"Sub\\New.Txt", "Sub/New.Txt", false},  // a new name keeps its case
      {"sub\\", "Sub", true},
      {"", ".", true},
      {"C:", ".", true},
  };
  for (const Case& c : cases) {
    pc::HostName host = pc::ResolveDosName(d_.m, c.name, false);
    ASSERT_EQ(host.error, 0) << c.name;
    EXPECT_EQ(Normal(host.path), (cwd_.dir() / c.path).lexically_normal()) << c.name;
    EXPECT_EQ(host.exists, c.exists) << c.name;
  }
}

// C:\ is the host root; ".." there stays at the root, as it does under DOS.
TEST_F(DosNames, TheRootIsTheHostRootAndNothingLiesAboveIt) {
  for (std::string_view name : {"\\", "/..", "C:\\..\\..", "\\..\\."}) {
    pc::HostName host = pc::ResolveDosName(d_.m, name, false);
    ASSERT_EQ(host.error, 0) << name;
    EXPECT_EQ(Normal(host.path), fs::path("/")) << name;
    EXPECT_EQ(pc::HostFileError(host.path, HostFileUse::kRead), platform::kDosErrorAccessDenied) << name;
  }
  std::string inside = cwd_.dir().string() + "/../" + cwd_.dir().filename().string() + "/MIXED.ZEM";
  EXPECT_EQ(Normal(pc::ResolveDosName(d_.m, inside, false).path), cwd_.dir() / "Mixed.Zem");
}

TEST_F(DosNames, NamesThatReachNoPath) {
  const std::string_view cases[] = {
      "NOSUCH\\FILE",     // no such directory
      "MIXED.ZEM\\FILE",  // a file is no directory
      "SUB\\CON:",        // a colon past the drive
      "SUB\\*.TXT",       // wildcards
      "TAB\tNAME",        // control characters
      "D:FILE",           // no such drive
      "d:\\FILE",
      "1:FILE",  // no drive letter at all
  };
  for (std::string_view name : cases) {
    EXPECT_EQ(pc::ResolveDosName(d_.m, name, false).error, platform::kDosErrorPathNotFound) << name;
  }
}

TEST_F(DosNames, TheNameIsAtMost255Characters) {
  for (size_t length : {255u, 256u}) {
    std::string name(length, 'N');
    platform::Registers r = dos_test::Named(0, name);
    std::string read;
    EXPECT_EQ(pc::ReadDosName(d_.m, r, &read), length == 255) << length;
    if (length == 255) {
      EXPECT_EQ(read, name);
    }
  }
}

// Only regular files are DOS files; a file without its owner's write
// permission is read-only. A symbolic link counts as what it points to,
// except that deleting removes the link itself.
TEST_F(DosNames, WhichHostEntriesAreDosFiles) {
  WriteHostFile("ReadOnly", "r");
  fs::permissions("ReadOnly", fs::perms::owner_read);
  ASSERT_EQ(symlink("ReadOnly", "LinkToReadOnly"), 0);
  ASSERT_EQ(symlink("Missing", "Dangling"), 0);
  ASSERT_EQ(mkfifo("Pipe", 0666), 0);
  constexpr uint16_t kOk = 0;
  constexpr uint16_t kDenied = platform::kDosErrorAccessDenied;
  constexpr uint16_t kMissing = platform::kDosErrorFileNotFound;
  struct Case {
    const char* path;
    uint16_t read, write, remove;
  };
  const Case cases[] = {
      {"Mixed.Zem", kOk, kOk, kOk},
      {"ReadOnly", kOk, kDenied, kDenied},
      {"LinkToReadOnly", kOk, kDenied, kOk},
      {"Dangling", kMissing, kMissing, kOk},
      {"Sub", kDenied, kDenied, kDenied},
      {"Pipe", kDenied, kDenied, kDenied},
      {"/dev/null", kDenied, kDenied, kDenied},
      {"Missing", kMissing, kMissing, kMissing},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pc::HostFileError(c.path, HostFileUse::kRead), c.read) << c.path;
    EXPECT_EQ(pc::HostFileError(c.path, HostFileUse::kWrite), c.write) << c.path;
    EXPECT_EQ(pc::HostFileError(c.path, HostFileUse::kDelete), c.remove) << c.path;
  }
}

}  // namespace
