// INT 21h AH=3Ch-42h, 5Bh: files by handle, on host files. Names reach host
// paths through dos_names.h.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "pc/dos_names.h"
#include "pc/dos_services.h"

namespace pc {
namespace {

using platform::Registers;

constexpr uint16_t kAttributeReadOnly = 0x01;
constexpr uint16_t kAttributeVolumeOrDirectory = 0x18;

enum Device : int { kStdIn = 0, kStdOut = 1, kStdErr = 2 };

// The extended attribute a scratch file this DOS made carries (its maker's
// process id as text).
constexpr char kScratchMark[] = "user.zemview.scratch";

bool IsScratchName(const std::string& path) {
  if (path.size() < 4) return false;
  return path.compare(path.size() - 4, 4, ".$$$") == 0;
}

std::vector<DosMadeFile>::iterator MadeFile(Machine& m, const std::string& path) {
  return std::find_if(m.dos.made.begin(), m.dos.made.end(),
                      [&](const DosMadeFile& f) { return f.path == path; });
}

void Forget(Machine& m, std::vector<DosMadeFile>::iterator it) {
  if (it->lock_fd >= 0) close(it->lock_fd);
  m.dos.made.erase(it);
}

// Removes the scratch file at `path` when an earlier machine made it (it is
// marked) and none holds it any more (it is not locked): its maker ended
// without cleaning up. A file without the mark, a user's, stays. True when
// the name is free now.
bool RemoveAbandonedScratch(const std::string& path) {
  if (!IsScratchName(path)) return false;
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  bool removed = false;
  struct stat held {
  }, named{};
  if (fgetxattr(fd, kScratchMark, nullptr, 0) > 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && lstat(path.c_str(), &named) == 0 &&
      named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
    removed = unlink(path.c_str()) == 0;
  }
  close(fd);
  return removed;
}

// Notes the file just made at `path` (open as `fd`); a scratch file is marked
// and locked for the machine's life.
void NoteMadeFile(Machine& m, const std::string& path, int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return;
  auto it = MadeFile(m, path);
  if (it != m.dos.made.end()) Forget(m, it);
  DosMadeFile made{path, st.st_dev, st.st_ino, -1};
  if (IsScratchName(path)) {
    const std::string maker = std::to_string(getpid());
    // Without user attributes on the file system nothing is marked, and so nothing is ever removed unasked.
    if (fsetxattr(fd, kScratchMark, maker.data(), maker.size(), 0) == 0) {
      made.lock_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
      if (made.lock_fd >= 0 && flock(made.lock_fd, LOCK_EX | LOCK_NB) != 0) {
        close(made.lock_fd);
        made.lock_fd = -1;
      }
    }
  }
  m.dos.made.push_back(std::move(made));
}

// Gives the lowest free handle to `fd`, or closes it when the table is full.
void HandOut(Machine& m, Registers& r, int fd, uint8_t access) {
  auto& handles = m.dos.handles;
  auto it = std::find_if(handles.begin(), handles.end(),
                         [](const DosHandle& h) { return h.kind == DosHandle::Kind::kClosed; });
  if (it == handles.end()) {
    close(fd);
    DosFail(r, platform::kDosErrorTooManyOpenFiles);
    return;
  }
  *it = {DosHandle::Kind::kFile, fd, access};
  r.ax = static_cast<uint16_t>(it - handles.begin());
  DosSucceed(r);
}

DosHandle* HandleOf(Machine& m, const Registers& r) {
  if (r.bx >= kDosHandleCount) return nullptr;
  DosHandle& h = m.dos.handles[r.bx];
  return h.kind == DosHandle::Kind::kClosed ? nullptr : &h;
}

// The count of a transfer at DS:DX, cut at the end of the address space.
size_t TransferCount(const Registers& r) {
  uint32_t linear = platform::Linear({r.dx, r.ds});
  return std::min<size_t>(r.cx, platform::kAddressSpaceBytes - linear);
}

// An injected fault, raised as a critical error: true when the transfer may
// go ahead (the fault was retried), false after DosFail.
bool PassInjectedFault(Machine& m, Registers& r, bool* pending, bool write) {
  if (!*pending) return true;
  *pending = false;
  if (DosCriticalRetry(m, 'C' - 'A', write, write ? kCriticalWriteFault : kCriticalReadFault)) return true;
  DosFail(r, platform::kDosErrorFailOnInt24);
  return false;
}

// Moves up to `count` bytes, going on after short transfers; the count moved
// or -1 on a host error.
template <typename Op>
ssize_t Transfer(Op op, int fd, uint8_t* data, size_t count) {
  size_t done = 0;
  while (done < count) {
    ssize_t n = op(fd, data + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

void OpenStandardHandles(Machine& m) {
  for (uint16_t h = 0; h < kDosFirstFileHandle; ++h) m.dos.handles[h] = {DosHandle::Kind::kDevice, h, 2};
}

void CloseProgramFiles(Machine& m) {
  for (DosHandle& h : m.dos.handles) {
    if (h.kind == DosHandle::Kind::kFile) close(h.fd);
    h = {};
  }
  OpenStandardHandles(m);
}

void DosOutput(Machine& m, const uint8_t* data, size_t count) {
  std::string_view text(reinterpret_cast<const char*>(data), count);
  if (m.hooks.standard_output) {
    m.hooks.standard_output(text);
  } else {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
}

void DosCreate(Machine& m, Registers& r, bool must_be_new) {
  std::string name;
  if (!ReadDosName(m, r, &name)) return DosFail(r, platform::kDosErrorPathNotFound);
  if (r.cx & kAttributeVolumeOrDirectory) return DosFail(r, platform::kDosErrorAccessDenied);
  HostName host = ResolveDosName(m, name, true);
  if (host.error) return DosFail(r, host.error);
  int flags = O_RDWR | O_CREAT | O_CLOEXEC;
  if (host.exists && must_be_new && RemoveAbandonedScratch(host.path)) host.exists = false;
  if (host.exists) {
    if (must_be_new) return DosFail(r, platform::kDosErrorFileExists);
    if (uint16_t error = HostFileError(host.path, HostFileUse::kWrite)) return DosFail(r, error);
    flags |= O_TRUNC;
  } else {
    flags |= O_EXCL;  // another process may have made it meanwhile
  }
  mode_t mode = (r.cx & kAttributeReadOnly) ? 0444 : 0666;
  int fd = open(host.path.c_str(), flags, mode);
  if (fd < 0) return DosFail(r, DosErrorOf(errno));
  NoteMadeFile(m, host.path, fd);
  HandOut(m, r, fd, 2);
}

void DosOpen(Machine& m, Registers& r) {
  uint8_t access = r.al() & 0x07;  // the sharing and inheritance bits mean nothing here
  if (access > 2) return DosFail(r, platform::kDosErrorInvalidAccess);
  std::string name;
  if (!ReadDosName(m, r, &name)) return DosFail(r, platform::kDosErrorPathNotFound);
  HostName host = ResolveDosName(m, name, access != 0);
  if (host.error) return DosFail(r, host.error);
  if (!host.exists) return DosFail(r, platform::kDosErrorFileNotFound);
  HostFileUse use = access == 0 ? HostFileUse::kRead : HostFileUse::kWrite;
  if (uint16_t error = HostFileError(host.path, use)) return DosFail(r, error);
  static constexpr int kFlags[3] = {O_RDONLY, O_WRONLY, O_RDWR};
  int fd = open(host.path.c_str(), kFlags[access] | O_CLOEXEC);
  if (fd < 0) return DosFail(r, DosErrorOf(errno));
  HandOut(m, r, fd, access);
}

void DosClose(Machine& m, Registers& r) {
  DosHandle* h = HandleOf(m, r);
  if (!h) return DosFail(r, platform::kDosErrorInvalidHandle);
  if (h->kind == DosHandle::Kind::kFile) close(h->fd);
  *h = {};
  DosSucceed(r);
}

void DosRead(Machine& m, Registers& r) {
  DosHandle* h = HandleOf(m, r);
  if (!h) return DosFail(r, platform::kDosErrorInvalidHandle);
  if (h->access == 1) return DosFail(r, platform::kDosErrorAccessDenied);
  if (h->kind == DosHandle::Kind::kDevice) {  // keyboard input is INT 16h's; the others have none
    r.ax = 0;
    return DosSucceed(r);
  }
  if (!PassInjectedFault(m, r, &m.dos.faults.fail_next_read, false)) return;
  uint8_t* data = DosAt(m, r.ds, r.dx);
  ssize_t n = Transfer(::read, h->fd, data, TransferCount(r));
  if (n < 0) return DosFail(r, platform::kDosErrorReadFault);
  r.ax = static_cast<uint16_t>(n);
  DosSucceed(r);
}

void DosWrite(Machine& m, Registers& r) {
  DosHandle* h = HandleOf(m, r);
  if (!h) return DosFail(r, platform::kDosErrorInvalidHandle);
  if (h->access == 0) return DosFail(r, platform::kDosErrorAccessDenied);
  uint8_t* data = DosAt(m, r.ds, r.dx);
  size_t count = TransferCount(r);
  if (h->kind == DosHandle::Kind::kDevice) {
    if (count == 0) {
      // nothing to pass on
    } else if (h->fd == kStdOut) {
      DosOutput(m, data, count);
    } else if (h->fd == kStdErr) {
      std::string_view text(reinterpret_cast<const char*>(data), count);
      if (m.hooks.diagnostic) {
        m.hooks.diagnostic(text);
      } else {
        std::fwrite(text.data(), 1, text.size(), stderr);
      }
    }
    r.ax = static_cast<uint16_t>(count);
    return DosSucceed(r);
  }
  if (!PassInjectedFault(m, r, &m.dos.faults.fail_next_write, true)) return;
  if (count == 0) {  // sets the file's end at the position, either way
    off_t position = lseek(h->fd, 0, SEEK_CUR);
    if (position < 0 || ftruncate(h->fd, position) != 0) return DosFail(r, platform::kDosErrorWriteFault);
    r.ax = 0;
    return DosSucceed(r);
  }
  std::optional<uint64_t>& space = m.dos.faults.disk_free_bytes;
  if (space) count = static_cast<size_t>(std::min<uint64_t>(count, *space));
  ssize_t n = Transfer(::write, h->fd, data, count);
  if (n < 0) {
    if (errno != ENOSPC && errno != EFBIG) return DosFail(r, platform::kDosErrorWriteFault);
    n = 0;  // a full disk is a short write, not an error
  }
  if (space) *space -= static_cast<uint64_t>(n);
  r.ax = static_cast<uint16_t>(n);
  DosSucceed(r);
}

void DosDelete(Machine& m, Registers& r) {
  std::string name;
  if (!ReadDosName(m, r, &name)) return DosFail(r, platform::kDosErrorPathNotFound);
  HostName host = ResolveDosName(m, name, true);
  if (host.error) return DosFail(r, host.error);
  if (!host.exists) return DosFail(r, platform::kDosErrorFileNotFound);
  if (uint16_t error = HostFileError(host.path, HostFileUse::kDelete)) return DosFail(r, error);
  auto made = MadeFile(m, host.path);
  if (made != m.dos.made.end()) {
    // The name now holds another file than the one made under it: that one is gone, this one is not ours.
    struct stat st {};
    const bool same = lstat(host.path.c_str(), &st) == 0 && st.st_dev == made->dev && st.st_ino == made->ino;
    Forget(m, made);
    if (!same) return DosFail(r, platform::kDosErrorFileNotFound);
  }
  if (unlink(host.path.c_str()) != 0) return DosFail(r, DosErrorOf(errno));
  DosSucceed(r);
}

void DosSeek(Machine& m, Registers& r) {
  DosHandle* h = HandleOf(m, r);
  if (!h) return DosFail(r, platform::kDosErrorInvalidHandle);
  uint8_t origin = r.al();
  if (origin > 2) return DosFail(r, platform::kDosErrorInvalidFunction);
  if (h->kind == DosHandle::Kind::kDevice) {  // devices have no position
    r.ax = 0;
    r.dx = 0;
    return DosSucceed(r);
  }
  auto offset = static_cast<int32_t>((uint32_t{r.cx} << 16) | r.dx);
  off_t base = 0;
  if (origin == 1) {
    base = lseek(h->fd, 0, SEEK_CUR);
  } else if (origin == 2) {
    struct stat st;
    base = fstat(h->fd, &st) == 0 ? st.st_size : -1;
  }
  if (base < 0) return DosFail(r, platform::kDosErrorInvalidHandle);
  int64_t target = int64_t{base} + offset;
  if (target < 0 || target > int64_t{0xFFFFFFFF}) return DosFail(r, platform::kDosErrorSeek);
  if (lseek(h->fd, static_cast<off_t>(target), SEEK_SET) < 0) return DosFail(r, platform::kDosErrorSeek);
  r.ax = static_cast<uint16_t>(target);
  r.dx = static_cast<uint16_t>(target >> 16);
  DosSucceed(r);
}

void RemoveScratchFiles(Machine& m) {
  for (const DosMadeFile& f : m.dos.made) {
    struct stat st {};
    if (f.lock_fd >= 0 && lstat(f.path.c_str(), &st) == 0 && st.st_dev == f.dev && st.st_ino == f.ino)
      unlink(f.path.c_str());
  }
}

}  // namespace pc
