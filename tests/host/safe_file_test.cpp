// The new contents of a SafeFile stay out of sight until committed: unnamed
// where unnamed files can be named at the end (O_TMPFILE, /proc), else under
// a random hidden name that only this file's own temporary answers to (in a
// child whose mount namespace covers /proc; skipped where that is not
// allowed).
#include "host/safe_file.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

class SafeFileTest : public testing::Test {
 protected:
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::string Out() const { return (dir_ / "out.txt").string(); }

  zem::test::ScratchDir scratch_{"zem-safe-file"};
  const fs::path& dir_ = scratch_.path();
};

constexpr int kCannotHideProc = 77;

// Runs `body` in a child that sees an empty /proc; its exit code, or
// kCannotHideProc.
int WithoutProc(const std::function<int()>& body) {
  pid_t child = fork();
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/proc", "tmpfs", 0, nullptr) != 0)
      _exit(kCannotHideProc);
    _exit(body());
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(SafeFileTest, ANewFileIsOutOfSightUntilCommitted) {
  host::SafeFile file;
  std::string error;
  ASSERT_TRUE(file.Open(Out(), {}, &error)) << error;
  ASSERT_TRUE(file.Write("new", 3, &error)) << error;
  EXPECT_TRUE(Listing().empty()) << "unnamed while it is written";
  ASSERT_TRUE(file.Commit(&error)) << error;
  EXPECT_EQ(Listing(), std::vector<std::string>{"out.txt"});
  EXPECT_EQ(Read("out.txt"), "new");
}

TEST_F(SafeFileTest, WithoutProcARandomHiddenNameIsUsedAndRemoved) {
  const int code = WithoutProc([&] {
    std::string error;
    {
      host::SafeFile file;
      if (!file.Open(Out(), {}, &error) || !file.Write("lost", 4, &error)) return 1;
      if (Listing().size() != 1 || Listing()[0].rfind(".out.txt.", 0) != 0) return 2;
    }
    if (!Listing().empty()) return 3;  // dropped with the object
    host::SafeFile file;
    if (!file.Open(Out(), {}, &error) || !file.Write("kept", 4, &error) || !file.Commit(&error)) return 4;
    return Listing() == std::vector<std::string>{"out.txt"} && Read("out.txt") == "kept" ? 0 : 5;
  });
  if (code == kCannotHideProc) GTEST_SKIP() << "cannot hide /proc here (a mount namespace needs root)";
  EXPECT_EQ(code, 0);
}

TEST_F(SafeFileTest, DroppingRemovesOnlyItsOwnTemporary) {
  const int code = WithoutProc([&] {
    std::string error;
    host::SafeFile file;
    if (!file.Open(Out(), {}, &error) || Listing().size() != 1) return 1;
    const std::string temp = Listing()[0];
    // Another file takes the temporary's name.
    fs::rename(dir_ / temp, dir_ / "moved");
    std::ofstream(dir_ / temp) << "other";
    file.Abandon();
    return Read(temp) == "other" ? 0 : 2;
  });
  if (code == kCannotHideProc) GTEST_SKIP() << "cannot hide /proc here (a mount namespace needs root)";
  EXPECT_EQ(code, 0);
}

// A sync before the name is taken protects what the name held; kReplacing
// syncs only when there is something to protect, also through a link.
TEST_F(SafeFileTest, SyncsAsToldAndOnlyOverAFileWithReplacing) {
  std::ofstream(dir_ / "old.txt") << "old";
  fs::create_symlink(dir_ / "old.txt", dir_ / "link.txt");
  struct Case {
    const char* name;
    host::SyncWhen when;
    bool synced_new, synced_replacing;
  };
  const Case cases[] = {
      {"always", host::SyncWhen::kAlways, true, true},
      {"replacing", host::SyncWhen::kReplacing, false, true},
      {"never", host::SyncWhen::kNever, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::SafeFileOptions options;
    options.sync = c.when;
    std::string error;
    host::SafeFile file;
    ASSERT_TRUE(file.Open((dir_ / "new.txt").string(), options, &error)) << error;
    EXPECT_EQ(file.syncs(), c.synced_new) << "a new name";
    for (const char* name : {"old.txt", "link.txt"}) {
      ASSERT_TRUE(file.Open((dir_ / name).string(), options, &error)) << error;
      EXPECT_EQ(file.syncs(), c.synced_replacing) << name;
    }
    file.Abandon();
  }
  EXPECT_EQ(Read("old.txt"), "old");
}

}  // namespace
