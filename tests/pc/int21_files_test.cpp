// INT 21h file functions on host files in a temporary working directory.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "dos_fixture.h"

namespace {

namespace fs = std::filesystem;
using dos_test::Buffer;
using dos_test::Call;
using dos_test::DosMachine;
using dos_test::Named;
using dos_test::ReadHostFile;
using dos_test::Regs;
using dos_test::TempCwd;
using dos_test::Transfer;
using dos_test::WriteHostFile;

// Exercises the INT 21h file calls against real host files and checks both the DOS result and what
// is left on the host. The helpers load the registers, issue one call, expect carry clear and
// return the result; tests that expect an error issue Call themselves and inspect carry and AX.
// Read and Write share one guest transfer buffer, and each open handle keeps its own position and
// access mode. Later tests inject faults and replace the INT 24h handler, whose answer decides how
// a failed call ends.
class DosFiles : public ::testing::Test {
 protected:
  // Starts from the default profile and replaces only the drive list. C: reaches the host files,
  // A: has no medium, and D: and E: exist without offering files, which the error tests rely on.
  pc::Profile profile_ = [] {
    pc::Profile p;
    p.drives = {{'A', pc::DriveKind::kRemovable},
                {'C', pc::DriveKind::kFixed},
                {'D', pc::DriveKind::kFixed},
                {'E', pc::DriveKind::kCdRom}};
    return p;
  }();
  // Declared before d_, so the working directory is in place when the machine starts and outlives
  // it.
  TempCwd cwd_;
  DosMachine d_{profile_};

  // The access mode goes into AL. If the call fails the test is marked failed and the value
  // returned is the DOS error code, not a handle.
  uint16_t Open(std::string_view name, uint8_t access) {
    platform::Registers r = Call(Named(static_cast<uint16_t>(0x3D00 | access), name));
    EXPECT_FALSE(r.carry()) << name << " error " << r.ax;
    return r.ax;
  }
  uint16_t Create(std::string_view name) {
    platform::Registers r = Call(Named(0x3C00, name));
    EXPECT_FALSE(r.carry()) << name << " error " << r.ax;
    return r.ax;
  }
  // Returns as many bytes as DOS reports, which is fewer than count near the end of the file and
  // none at the end. The result is a copy, so the next transfer through the shared buffer does not
  // change it.
  std::string Read(uint16_t handle, uint16_t count) {
    platform::Registers r = Call(Transfer(0x3F, handle, count));
    EXPECT_FALSE(r.carry());
    EXPECT_LE(r.ax, count);
    return std::string(reinterpret_cast<const char*>(Buffer()), r.ax);
  }
  // Returns the count DOS reports, which may be short on a full disk. Empty text is not a no-op: a
  // write of zero bytes sets the file size to the current position.
  uint16_t Write(uint16_t handle, std::string_view text) {
    std::memcpy(Buffer(), text.data(), text.size());
    platform::Registers r = Call(Transfer(0x40, handle, static_cast<uint16_t>(text.size())));
    EXPECT_FALSE(r.carry());
    return r.ax;
  }
  // The signed offset travels as two's complement in CX:DX, so -3 is FFFFh:FFFDh. The new position
  // comes back in DX:AX.
  uint32_t Seek(uint16_t handle, uint8_t origin, int32_t offset) {
    auto u = static_cast<uint32_t>(offset);
    platform::Registers r = Call(Regs(static_cast<uint16_t>(0x4200 | origin), handle,
                                      static_cast<uint16_t>(u >> 16), static_cast<uint16_t>(u)));
    EXPECT_FALSE(r.carry());
    return uint32_t{r.dx} << 16 | r.ax;
  }
  void Close(uint16_t handle) { EXPECT_FALSE(Call(Regs(0x3E00, handle)).carry()); }
};

TEST_F(DosFiles, WriteSeekAndReadBack) {
  uint16_t h = Create("DATA.BIN");
  EXPECT_GE(h, pc::kDosFirstFileHandle);
  EXPECT_EQ(Write(h, "0123456789"), 10);
  // From the position after the write: 10 - 3 = 7.
  EXPECT_EQ(Seek(h, 1, -3), 7u);
  EXPECT_EQ(Seek(h, 2, 0), 10u);  // seek from the end: the size
  EXPECT_EQ(Seek(h, 0, 4), 4u);
  EXPECT_EQ(Read(h, 3), "456");
  EXPECT_EQ(Read(h, 100), "789");  // short read at the end is no error
  EXPECT_EQ(Read(h, 100), "");
  Close(h);
  EXPECT_EQ(ReadHostFile("DATA.BIN"), "0123456789");
}

TEST_F(DosFiles, SeekBeforeTheStartFailsAndKeepsThePosition) {
  uint16_t h = Create("S");
  Write(h, "abcdef");
  Seek(h, 0, 2);
  // The targets would be -16, 2 - 16 = -14 and 6 - 16 = -10, so all three origins end before the
  // start.
  for (uint8_t origin : {uint8_t{0}, uint8_t{1}, uint8_t{2}}) {
    platform::Registers r = Call(Regs(static_cast<uint16_t>(0x4200 | origin), h, 0xFFFF, 0xFFF0));  // -16
    EXPECT_TRUE(r.carry()) << int{origin};
    EXPECT_EQ(r.ax, platform::kDosErrorSeek);
  }
  // Reading from offset 2 shows that none of the failed seeks moved the position.
  EXPECT_EQ(Read(h, 2), "cd");
  // Only origins 0 to 2 exist; 3 is an invalid function, not a seek error.
  platform::Registers bad = Call(Regs(0x4203, h));
  EXPECT_TRUE(bad.carry());
  EXPECT_EQ(bad.ax, platform::kDosErrorInvalidFunction);
}

TEST_F(DosFiles, WriteOfNoBytesSetsTheEndAtThePosition) {
  uint16_t h = Create("T");
  Write(h, "0123456789");
  Seek(h, 0, 4);
  EXPECT_EQ(Write(h, ""), 0);
  EXPECT_EQ(Seek(h, 2, 0), 4u);
  // The file is 4 bytes long by now, so offset 8 lies past its end and the empty write grows it.
  Seek(h, 0, 8);  // and it extends the file from beyond the end
  EXPECT_EQ(Write(h, ""), 0);
  Close(h);
  EXPECT_EQ(fs::file_size("T"), 8u);
}

TEST_F(DosFiles, OpenErrors) {
  fs::create_directory("DIR");
  WriteHostFile("FILE", "x");
  struct Case {
    std::string_view name;
    uint8_t access;
    uint16_t error;
  };
  // A missing last component gives "file not found"; a missing or unsuitable directory, a wildcard
  // or a drive without files gives "path not found".
  const Case cases[] = {
      {"MISSING", 0, platform::kDosErrorFileNotFound},
      {"NODIR\\FILE", 0, platform::kDosErrorPathNotFound},
      {"FILE\\FILE", 0, platform::kDosErrorPathNotFound},  // a file is no directory
      {"DIR", 0, platform::kDosErrorAccessDenied},
      {"FILE", 3, platform::kDosErrorInvalidAccess},
      {"FIL?", 0, platform::kDosErrorPathNotFound},
      {"", 0, platform::kDosErrorAccessDenied},          // the directory itself
      {"D:FILE", 0, platform::kDosErrorPathNotFound},    // a drive without files
      {"E:\\FILE", 0, platform::kDosErrorPathNotFound},  // CD-ROM
      {"Q:FILE", 0, platform::kDosErrorPathNotFound},    // no such drive
  };
  for (const Case& c : cases) {
    platform::Registers r = Call(Named(static_cast<uint16_t>(0x3D00 | c.access), c.name));
    EXPECT_TRUE(r.carry()) << c.name;
    EXPECT_EQ(r.ax, c.error) << c.name;
  }
}

TEST_F(DosFiles, NamesMatchHostEntriesIgnoringCase) {
  fs::create_directory("Sub");
  WriteHostFile("Sub/Inner.Txt", "inner");
  WriteHostFile("Mixed.Zem", "mixed");
  // The upper-cased absolute path makes the directories above the working directory match without
  // regard to case too, not just the names created here.
  std::string absolute = cwd_.dir().string();
  std::replace(absolute.begin(), absolute.end(), '/', '\\');
  std::transform(absolute.begin(), absolute.end(), absolute.begin(),
                 [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
  const std::pair<std::string, std::string_view> cases[] = {
      {"MIXED.ZEM", "mixed"},
      {"mixed.zem", "mixed"},
      {"C:MIXED.ZEM", "mixed"},
      {"c:Mixed.Zem", "mixed"},
      {"SUB\\INNER.TXT", "inner"},
      {"sub/inner.txt", "inner"},
      {".\\SUB\\..\\MIXED.ZEM", "mixed"},
      {absolute + "\\MIXED.ZEM", "mixed"},
      {"C:" + absolute + "/sub\\INNER.TXT", "inner"},
  };
  for (const auto& [name, content] : cases) {
    platform::Registers r = Call(Named(0x3D00, name));
    ASSERT_FALSE(r.carry()) << name;
    EXPECT_EQ(Read(r.ax, 10), content) << name;
    Close(r.ax);
  }
}

// Directory iteration has no defined order, so the names are sorted before they are compared.
std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(DosFiles, AnExactMatchWinsOverOtherCases) {
  WriteHostFile("abc", "lower");
  WriteHostFile("ABC", "upper");
  // "Abc" matches neither entry exactly and is expected to reach ABC. The test needs a host file
  // system that tells the two names apart.
  for (auto [name, content] : {std::pair{"abc", "lower"}, {"ABC", "upper"}, {"Abc", "upper"}}) {
    uint16_t h = Open(name, 0);
    EXPECT_EQ(Read(h, 10), content) << name;
    Close(h);
  }
}

TEST_F(DosFiles, CreateReusesAnEntryOfOtherCaseElseKeepsTheNameAsGiven) {
  WriteHostFile("Out.Txt", "old contents");
  uint16_t h = Create("OUT.TXT");
  // The new text is shorter than the old, so any leftover would show if create did not truncate.
  Write(h, "new");
  Close(h);
  EXPECT_EQ(ReadHostFile("Out.Txt"), "new");
  Close(Create("C:TEMP0007.$$$"));
  EXPECT_EQ(Entries(cwd_.dir()), (std::vector<std::string>{"Out.Txt", "TEMP0007.$$$"}));
}

TEST_F(DosFiles, CreateNewRefusesAnExistingFile) {
  WriteHostFile("Here", "keep");
  platform::Registers r = Call(Named(0x5B00, "HERE"));
  EXPECT_TRUE(r.carry());
  EXPECT_EQ(r.ax, platform::kDosErrorFileExists);
  EXPECT_EQ(ReadHostFile("Here"), "keep");

  r = Call(Named(0x5B00, "NEW"));
  ASSERT_FALSE(r.carry());
  Close(r.ax);
  EXPECT_TRUE(fs::exists("NEW"));
}

TEST_F(DosFiles, ReadOnlyFilesRefuseWriteAccess) {
  WriteHostFile("RO", "read only");
  fs::permissions("RO", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // Open for writing, open for both, create and delete. On the host, deleting depends on the
  // directory's permissions and not on the file's, so DOS has to refuse it by itself.
  for (uint16_t ax : std::initializer_list<uint16_t>{0x3D01, 0x3D02, 0x3C00, 0x4100}) {
    platform::Registers r = Call(Named(ax, "ro"));
    EXPECT_TRUE(r.carry()) << std::hex << ax;
    EXPECT_EQ(r.ax, platform::kDosErrorAccessDenied) << std::hex << ax;
  }
  uint16_t h = Open("RO", 0);
  EXPECT_EQ(Read(h, 20), "read only");
  Close(h);
}

TEST_F(DosFiles, HandlesKeepTheirAccessMode) {
  WriteHostFile("F", "content");
  // Both handles are open on one file at once, so the mode must belong to the handle and not to
  // the file.
  uint16_t reader = Open("F", 0);
  uint16_t writer = Open("F", 1);
  platform::Registers r = Call(Transfer(0x40, reader, 1));
  EXPECT_TRUE(r.carry());
  EXPECT_EQ(r.ax, platform::kDosErrorAccessDenied);
  r = Call(Transfer(0x3F, writer, 1));
  EXPECT_TRUE(r.carry());
  EXPECT_EQ(r.ax, platform::kDosErrorAccessDenied);
}

TEST_F(DosFiles, BadHandlesFailWithInvalidHandle) {
  uint16_t h = Create("X");
  Close(h);
  // One handle that was closed, and numbers that were never opened, up to the largest possible.
  for (uint16_t handle : {h, uint16_t{19}, uint16_t{20}, uint16_t{0xFFFF}}) {
    for (uint8_t ah : std::initializer_list<uint8_t>{0x3E, 0x3F, 0x40, 0x42}) {
      platform::Registers r = Call(Transfer(ah, handle, 1));
      EXPECT_TRUE(r.carry()) << handle << " AH=" << std::hex << int{ah};
      EXPECT_EQ(r.ax, platform::kDosErrorInvalidHandle);
    }
  }
}

TEST_F(DosFiles, TheLowestFreeHandleIsGivenUntilTheTableIsFull) {
  WriteHostFile("F", "");
  std::vector<uint16_t> handles;
  for (uint16_t expected = pc::kDosFirstFileHandle; expected < pc::kDosHandleCount; ++expected) {
    handles.push_back(Open("F", 0));
    EXPECT_EQ(handles.back(), expected);
  }
  platform::Registers r = Call(Named(0x3D00, "F"));
  EXPECT_TRUE(r.carry());
  EXPECT_EQ(r.ax, platform::kDosErrorTooManyOpenFiles);
  // With the rest of the table occupied, the freed entry is the only one the next open can return.
  Close(handles[3]);
  EXPECT_EQ(Open("F", 0), handles[3]);
}

TEST_F(DosFiles, DeleteRemovesTheFile) {
  WriteHostFile("Gone.$$$", "x");
  EXPECT_FALSE(Call(Named(0x4100, "GONE.$$$")).carry());
  EXPECT_FALSE(fs::exists("Gone.$$$"));
  platform::Registers r = Call(Named(0x4100, "GONE.$$$"));
  EXPECT_TRUE(r.carry());
  EXPECT_EQ(r.ax, platform::kDosErrorFileNotFound);
}

// Host devices, pipes and sockets are no DOS files: they cannot be opened,
// created over or deleted. The pipe is never asked for reading alone, which
// would wait for a writer, and the device only for reading, which is harmless.
TEST_F(DosFiles, HostSpecialFilesAreNoFiles) {
  ASSERT_EQ(mkfifo("Pipe", 0666), 0);
  const std::pair<uint16_t, std::string_view> cases[] = {
      {0x3D00, "\\DEV\\NULL"},
      {0x3D02, "PIPE"},
      {0x3C00, "PIPE"},
      {0x4100, "PIPE"},
  };
  for (const auto& [ax, name] : cases) {
    platform::Registers r = Call(Named(ax, name));
    EXPECT_TRUE(r.carry()) << std::hex << ax << " " << name;
    // Should a call succeed unexpectedly, its handle is closed again; delete returns none.
    if (r.carry()) {
      EXPECT_EQ(r.ax, platform::kDosErrorAccessDenied) << std::hex << ax << " " << name;
    } else if (ax != 0x4100) {
      Close(r.ax);
    }
  }
  EXPECT_TRUE(fs::is_fifo("Pipe"));
}

// A name that no longer holds the file made under it is not deleted: the
// file made is gone, the one there now is someone else's.
TEST_F(DosFiles, DeleteRemovesOnlyTheFileMadeUnderTheName) {
  Close(Create("MINE.$$$"));
  // The file made through DOS lives on as AWAY, so MINE.$$$ then names a different host file.
  ASSERT_EQ(rename("MINE.$$$", "AWAY"), 0);
  WriteHostFile("MINE.$$$", "user");
  platform::Registers r = Call(Named(0x4100, "MINE.$$$"));
  EXPECT_TRUE(r.carry());
  EXPECT_EQ(r.ax, platform::kDosErrorFileNotFound);
  EXPECT_EQ(ReadHostFile("MINE.$$$"), "user");
  EXPECT_EQ(ReadHostFile("AWAY"), "");

  Close(Create("MADE"));
  EXPECT_FALSE(Call(Named(0x4100, "MADE")).carry()) << "still the file made: deleted";
  WriteHostFile("OTHER", "x");
  EXPECT_FALSE(Call(Named(0x4100, "OTHER")).carry()) << "a file this DOS did not make: deleted as asked";
}

// Create-new over a scratch name takes the place of a file an earlier run
// made (marked) and no live run holds (not locked), and of nothing else.
TEST_F(DosFiles, CreateNewTakesOverOnlyAnAbandonedScratchFile) {
  constexpr char kMark[] = "user.zemview.scratch";
  WriteHostFile("DEAD.$$$", "old");
  // The attribute makes the file look left behind by an earlier run. Where the file system has no
  // user attributes the case cannot be set up, so the test is skipped.
  if (setxattr("DEAD.$$$", kMark, "1", 1, 0) != 0)
    GTEST_SKIP() << "no user attributes on this file system: " << std::strerror(errno);
  platform::Registers r = Call(Named(0x5B00, "DEAD.$$$"));
  ASSERT_FALSE(r.carry()) << "the abandoned file gives way";
  Close(r.ax);
  EXPECT_EQ(ReadHostFile("DEAD.$$$"), "");

  WriteHostFile("LIVE.$$$", "live");
  ASSERT_EQ(setxattr("LIVE.$$$", kMark, "1", 1, 0), 0);
  // flock locks belong to the open file description, so this lock conflicts with another open even
  // within the same process.
  int held = open("LIVE.$$$", O_RDONLY);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  WriteHostFile("USER.$$$", "user");
  WriteHostFile("MARKED", "not scratch");
  ASSERT_EQ(setxattr("MARKED", kMark, "1", 1, 0), 0);
  // Each name misses one condition: LIVE.$$$ is locked, USER.$$$ has no mark and MARKED has no
  // scratch name.
  for (const char* name : {"LIVE.$$$", "USER.$$$", "MARKED"}) {
    SCOPED_TRACE(name);
    const std::string before = ReadHostFile(name);
    r = Call(Named(0x5B00, name));
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(r.ax, platform::kDosErrorFileExists);
    EXPECT_EQ(ReadHostFile(name), before);
  }
  close(held);
}

TEST_F(DosFiles, FullDiskGivesShortWrites) {
  uint16_t h = Create("FULL");
  // Set after the create, so that only the writes meet the limit. The first gets 5 of its 8 bytes
  // and the second none, and neither sets carry.
  d_.m.dos.faults.disk_free_bytes = 5;
  EXPECT_EQ(Write(h, "12345678"), 5);
  EXPECT_EQ(Write(h, "9"), 0);
  Close(h);
  EXPECT_EQ(ReadHostFile("FULL"), "12345");
}

// Injected read and write faults reach INT 24h; its answer decides.
TEST_F(DosFiles, TransferFaultsAskTheCriticalErrorHandler) {
  WriteHostFile("F", "abc");
  struct Case {
    bool write;
    uint8_t answer;
    bool fails;
  };
  // Answers are 0 ignore, 1 retry and 3 fail. The injected fault fires once, so a retry succeeds;
  // ignore ends in the same error as fail.
  const Case cases[] = {
      {false, 3, true}, {false, 1, false}, {false, 0, true}, {true, 3, true}, {true, 1, false}};
  for (const Case& c : cases) {
    int calls = 0;
    platform::Registers seen;
    // The handler captures locals of this iteration by reference. The next iteration installs its
    // own handler before it makes any DOS call.
    d_.m.SetVector(0x24, d_.m.AddHostProc([&](platform::Registers& r) {
      ++calls;
      seen = r;
      r.set_al(c.answer);
    }));
    // Opened before the fault is armed, so the fault is left for the transfer.
    uint16_t h = Open("F", 2);
    (c.write ? d_.m.dos.faults.fail_next_write : d_.m.dos.faults.fail_next_read) = true;
    platform::Registers r = Call(Transfer(c.write ? 0x40 : 0x3F, h, 3));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen.al(), 2) << "drive C:";
    // Bit 0 of AH tells a write from a read; the low byte of DI carries the error, 0Ah for a write
    // fault and 0Bh for a read fault.
    EXPECT_EQ(seen.ah() & 1, c.write ? 1 : 0);
    EXPECT_EQ(seen.di & 0xFF, c.write ? 0x0A : 0x0B);
    EXPECT_EQ(r.carry(), c.fails) << int{c.answer};
    if (c.fails)
      EXPECT_EQ(r.ax, platform::kDosErrorFailOnInt24);
    else
      EXPECT_EQ(r.ax, 3);
    Close(h);
  }
}

TEST_F(DosFiles, AFloppyWithoutMediumFailsThroughTheDefaultHandler) {
  for (std::string_view name : {"A:FILE", "a:\\FILE", "B:FILE"}) {  // B: is the same drive
    for (uint16_t ax : std::initializer_list<uint16_t>{0x3D00, 0x3C00, 0x4100}) {
      platform::Registers r = Call(Named(ax, name));
      EXPECT_TRUE(r.carry()) << name;
      EXPECT_EQ(r.ax, platform::kDosErrorFailOnInt24) << name;
    }
  }
  int calls = 0;
  uint8_t drive = 0xFF;
  d_.m.SetVector(0x24, d_.m.AddHostProc([&](platform::Registers& r) {
    ++calls;
    drive = r.al();
    EXPECT_EQ(r.di & 0xFF, 0x02);  // drive not ready
    r.set_al(1);                   // retry: it never becomes ready
  }));
  platform::Registers r = Call(Named(0x3D00, "B:FILE"));
  EXPECT_TRUE(r.carry());
  // More than one call shows that the retry was honoured, and the return with carry set shows that
  // retries are limited.
  EXPECT_GT(calls, 1);
  // The handler is told the letter the program used, B: = 1, although A: is the same drive.
  EXPECT_EQ(drive, 1);
}

TEST_F(DosFiles, AnAbortAnswerEndsTheProgram) {
  uint16_t h = Create("OPEN");
  // Fetched while the handle is open, to see afterwards whether the host descriptor was closed.
  int fd = d_.m.dos.handles[h].fd;
  d_.m.SetVector(0x24, d_.m.AddHostProc([](platform::Registers& r) { r.set_al(2); }));
  // Abort does not return to the caller: it unwinds as pc::ProgramEnded.
  try {
    Call(Named(0x3D00, "A:FILE"));
    ADD_FAILURE() << "the call returned";
  } catch (const pc::ProgramEnded& end) {
    EXPECT_EQ(end.code, 255);
  }
  // fcntl fails on a closed descriptor, so ending the program has released its open files.
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  EXPECT_FALSE(d_.m.dos.in_critical_error);
}

TEST_F(DosFiles, StandardHandlesGoToTheHostHooks) {
  std::string out, err;
  d_.m.hooks.standard_output = [&](std::string_view t) { out += t; };
  d_.m.hooks.diagnostic = [&](std::string_view t) { err += t; };
  EXPECT_EQ(Write(1, "hello\r\n"), 7);
  EXPECT_EQ(Write(2, "oops"), 4);
  // Handle 4 reports the full count, yet its text must appear in neither captured string.
  EXPECT_EQ(Write(4, "printer"), 7);
  EXPECT_EQ(out, "hello\r\n");
  EXPECT_EQ(err, "oops");
  // Standard input is at its end here, which is an empty read and no error.
  EXPECT_EQ(Read(0, 10), "");
}

}  // namespace
