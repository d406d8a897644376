// INT 21h AH=3Ch-42h, 5Bh: files by handle, on host files.
//
// C: is the host root and the current drive; its current directory is the
// host working directory. "NAME" and "C:NAME" are relative to it, "\NAME" and
// "C:\NAME" start at the host root; "\" and "/" both separate components, and
// each component matches a host entry case-insensitively (an exact match
// first). A name created anew keeps the case it was given. Other drives exist
// as the profile lists them but hold no files; a removable one has no medium,
// which is a critical error. Only regular host files are files: a name that
// reaches a directory, device, pipe or socket is refused with access denied.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/dos_services.h"

namespace pc {
namespace {

using platform::Registers;

constexpr size_t kMaxName = 255;  // the player's names are length-prefixed strings
constexpr uint16_t kAttributeReadOnly = 0x01;
constexpr uint16_t kAttributeVolumeOrDirectory = 0x18;
constexpr int kNotReadyRetries = 8;  // the medium never arrives; a handler that keeps retrying gives up

enum Device : int { kStdIn = 0, kStdOut = 1, kStdErr = 2 };

struct HostName {
  uint16_t error = 0;  // DOS error when the name cannot be resolved
  std::string path;
  bool exists = false;
};

bool ReadAsciz(Machine& m, const Registers& r, std::string* name) {
  uint32_t linear = platform::Linear({r.dx, r.ds});
  for (size_t i = 0; i <= kMaxName && linear + i < platform::kAddressSpaceBytes; ++i) {
    char c = static_cast<char>(m.memory.base()[linear + i]);
    if (c == '\0') return true;
    name->push_back(c);
  }
  return false;
}

std::string Join(const std::string& dir, std::string_view entry) {
  std::string path = dir;
  if (path.back() != '/') path += '/';
  path += entry;
  return path;
}

bool BadComponent(std::string_view part) {
  return std::any_of(part.begin(), part.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|' || c == ':';
  });
}

// The entry of `dir` that `part` names: the exact name when it exists, else
// the first (in byte order) that matches ignoring case.
std::optional<std::string> FindEntry(const std::string& dir, std::string_view part) {
  std::string exact = Join(dir, part);
  struct stat st;
  if (lstat(exact.c_str(), &st) == 0) return std::string(part);
  DIR* d = opendir(dir.c_str());
  if (!d) return std::nullopt;
  std::optional<std::string> best;
  std::string wanted(part);
  while (const dirent* e = readdir(d)) {
    if (strcasecmp(e->d_name, wanted.c_str()) == 0 && (!best || e->d_name < *best)) best = e->d_name;
  }
  closedir(d);
  return best;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The host path a DOS name stands for; `error` set when the name, its
// directory or its drive cannot be reached.
HostName Resolve(Machine& m, std::string_view name, bool write) {
  HostName out;
  char letter = 'C';
  if (name.size() >= 2 && name[1] == ':') {
    letter = static_cast<char>(name[0] & ~0x20);
    name.remove_prefix(2);
  }
  if (letter != 'C') {
    const DriveSpec* drive = letter >= 'A' && letter <= 'Z' ? DosDrive(m, letter) : nullptr;
    out.error = platform::kDosErrorPathNotFound;
    if (drive && drive->kind == DriveKind::kRemovable) {
      auto index = static_cast<uint8_t>(letter - 'A');
      for (int i = 0; i < kNotReadyRetries && DosCriticalRetry(m, index, write, kCriticalDriveNotReady);
           ++i) {
      }
      out.error = kDosErrorFailOnInt24;
    }
    return out;
  }
  std::string dir = !name.empty() && (name[0] == '\\' || name[0] == '/') ? "/" : ".";
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  if (parts.empty()) {  // the directory itself
    out.path = dir;
    out.exists = true;
    return out;
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    bool last = i + 1 == parts.size();
    if (BadComponent(parts[i])) {
      out.error = platform::kDosErrorPathNotFound;
      return out;
    }
    std::optional<std::string> entry = parts[i] == ".." ? std::string("..") : FindEntry(dir, parts[i]);
    if (last) {
      out.path = Join(dir, entry ? *entry : std::string(parts[i]));
      out.exists = entry.has_value();
      return out;
    }
    if (!entry || !IsDirectory(Join(dir, *entry))) {
      out.error = platform::kDosErrorPathNotFound;
      return out;
    }
    dir = Join(dir, *entry);
  }
  return out;
}

uint16_t ErrorOf(int host_errno) {
  switch (host_errno) {
    case ENOENT:
      return platform::kDosErrorFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
      return platform::kDosErrorPathNotFound;
    case EMFILE:
    case ENFILE:
      return platform::kDosErrorTooManyOpenFiles;
    case EEXIST:
      return platform::kDosErrorFileExists;
    default:
      return platform::kDosErrorAccessDenied;
  }
}

// DOS's read-only attribute is the host file without write permission for
// its owner (also for a superuser, who could write it anyway).
bool ReadOnly(const struct stat& st) {
  return (st.st_mode & S_IWUSR) == 0;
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
  DosFail(r, kDosErrorFailOnInt24);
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
  if (!ReadAsciz(m, r, &name)) return DosFail(r, platform::kDosErrorPathNotFound);
  if (r.cx & kAttributeVolumeOrDirectory) return DosFail(r, platform::kDosErrorAccessDenied);
  HostName host = Resolve(m, name, true);
  if (host.error) return DosFail(r, host.error);
  int flags = O_RDWR | O_CREAT | O_CLOEXEC;
  if (host.exists) {
    if (must_be_new) return DosFail(r, platform::kDosErrorFileExists);
    struct stat st;
    if (stat(host.path.c_str(), &st) != 0) return DosFail(r, ErrorOf(errno));
    if (!S_ISREG(st.st_mode) || ReadOnly(st)) return DosFail(r, platform::kDosErrorAccessDenied);
    flags |= O_TRUNC;
  } else {
    flags |= O_EXCL;  // another process may have made it meanwhile
  }
  mode_t mode = (r.cx & kAttributeReadOnly) ? 0444 : 0666;
  int fd = open(host.path.c_str(), flags, mode);
  if (fd < 0) return DosFail(r, ErrorOf(errno));
  HandOut(m, r, fd, 2);
}

void DosOpen(Machine& m, Registers& r) {
  uint8_t access = r.al() & 0x07;  // the sharing and inheritance bits mean nothing here
  if (access > 2) return DosFail(r, platform::kDosErrorInvalidAccess);
  std::string name;
  if (!ReadAsciz(m, r, &name)) return DosFail(r, platform::kDosErrorPathNotFound);
  HostName host = Resolve(m, name, access != 0);
  if (host.error) return DosFail(r, host.error);
  if (!host.exists) return DosFail(r, platform::kDosErrorFileNotFound);
  struct stat st;
  if (stat(host.path.c_str(), &st) != 0) return DosFail(r, ErrorOf(errno));
  if (!S_ISREG(st.st_mode) || (access != 0 && ReadOnly(st)))
    return DosFail(r, platform::kDosErrorAccessDenied);
  static constexpr int kFlags[3] = {O_RDONLY, O_WRONLY, O_RDWR};
  int fd = open(host.path.c_str(), kFlags[access] | O_CLOEXEC);
  if (fd < 0) return DosFail(r, ErrorOf(errno));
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
  if (!ReadAsciz(m, r, &name)) return DosFail(r, platform::kDosErrorPathNotFound);
  HostName host = Resolve(m, name, true);
  if (host.error) return DosFail(r, host.error);
  if (!host.exists) return DosFail(r, platform::kDosErrorFileNotFound);
  struct stat st;
  if (lstat(host.path.c_str(), &st) != 0) return DosFail(r, ErrorOf(errno));
  if (!S_ISLNK(st.st_mode) && (!S_ISREG(st.st_mode) || ReadOnly(st))) {
    return DosFail(r, platform::kDosErrorAccessDenied);
  }
  if (unlink(host.path.c_str()) != 0) return DosFail(r, ErrorOf(errno));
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
  if (target < 0 || target > int64_t{0xFFFFFFFF}) return DosFail(r, kDosErrorSeek);
  if (lseek(h->fd, static_cast<off_t>(target), SEEK_SET) < 0) return DosFail(r, kDosErrorSeek);
  r.ax = static_cast<uint16_t>(target);
  r.dx = static_cast<uint16_t>(target >> 16);
  DosSucceed(r);
}

}  // namespace pc
