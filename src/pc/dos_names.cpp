/*
 * Turns the name a program passes at DS:DX into a host path, and host failures into DOS error
 * codes. ReadDosName copies the string out of the address space, ResolveDosName walks it component
 * by component from "/" or "." and reports the path and whether its last component exists, and
 * HostFileError judges a path for the intended use. Nothing is cached between calls, so an answer
 * holds only as long as the host directory stays as it was.
 */
#include "pc/dos_names.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "pc/dos_services.h"

namespace pc {
namespace {

constexpr size_t kMaxName = 255;     // the player's names are length-prefixed strings
constexpr int kNotReadyRetries = 8;  // the medium never arrives; a handler that keeps retrying gives up

// `dir` must not be empty, since its last character is read. "/" and "A" give "/A", "." and "A"
// give "./A".
std::string Join(const std::string& dir, std::string_view entry) {
  std::string path = dir;
  if (path.back() != '/') path += '/';
  path += entry;
  return path;
}

bool BadComponent(std::string_view part) {
  return std::any_of(part.begin(), part.end(), [](char c) {
    // The cast keeps bytes from 80h up out of the control-character test where char is signed, so
    // accented letters pass.
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|' || c == ':';
  });
}

// The entry of `dir` that `part` names: the exact name when it exists, else
// the first (in byte order) that matches ignoring case.
std::optional<std::string> FindEntry(const std::string& dir, std::string_view part) {
  std::string exact = Join(dir, part);
  struct stat st;
  // lstat rather than stat: a symbolic link whose target is gone still counts as an entry.
  if (lstat(exact.c_str(), &st) == 0) return std::string(part);
  DIR* d = opendir(dir.c_str());
  if (!d) return std::nullopt;
  std::optional<std::string> best;
  std::string wanted(part);
  while (const dirent* e = readdir(d)) {
    // readdir promises no order, so the smallest match is kept: with "ReadMe" and "README"
    // present, "readme" finds "README".
    if (strcasecmp(e->d_name, wanted.c_str()) == 0 && (!best || e->d_name < *best)) best = e->d_name;
  }
  closedir(d);
  return best;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  // stat follows links, so a link to a directory can be walked through.
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// DOS's read-only attribute is the host file without write permission for
// its owner (also for a superuser, who could write it anyway).
bool ReadOnly(const struct stat& st) {
  return (st.st_mode & S_IWUSR) == 0;
}

}  // namespace

bool ReadDosName(Machine& m, const platform::Registers& r, std::string* name) {
  uint32_t linear = platform::Linear({r.dx, r.ds});
  // `i` runs to 255 inclusive so that the terminator of a 255-character name is still read. On
  // failure `name` keeps what was appended.
  for (size_t i = 0; i <= kMaxName && linear + i < platform::kAddressSpaceBytes; ++i) {
    char c = static_cast<char>(m.memory.base()[linear + i]);
    if (c == '\0') return true;
    name->push_back(c);
  }
  return false;
}

HostName ResolveDosName(Machine& m, std::string_view name, bool write) {
  HostName out;
  char letter = 'C';
  if (name.size() >= 2 && name[1] == ':') {
    // Clearing bit 20h folds 'c' (63h) to 'C' (43h).
    letter = static_cast<char>(name[0] & ~0x20);
    name.remove_prefix(2);
  }
  if (letter != 'C') {
    const DriveSpec* drive = letter >= 'A' && letter <= 'Z' ? DosDrive(m, letter) : nullptr;
    out.error = platform::kDosErrorPathNotFound;
    if (drive && drive->kind == DriveKind::kRemovable) {
      auto index = static_cast<uint8_t>(letter - 'A');
      // Runs the handler again while it answers retry, at most eight times; after that the call
      // fails as if the handler had chosen fail.
      for (int i = 0; i < kNotReadyRetries && DosCriticalRetry(m, index, write, kCriticalDriveNotReady);
           ++i) {
      }
      out.error = platform::kDosErrorFailOnInt24;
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
    // Dropping empty and "." parts makes "A\\B", "A\.B" with a separator after the dot, and "A\B\"
    // all walk A, then B.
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
    // Only the last component may be missing: with a host directory "Src", "src\new.txt" gives
    // "./Src/new.txt", no error and `exists` false, which a create can use.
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

uint16_t HostFileError(const std::string& path, HostFileUse use) {
  struct stat st;
  // A delete removes the link itself, so it must not look through to the target.
  if ((use == HostFileUse::kDelete ? lstat(path.c_str(), &st) : stat(path.c_str(), &st)) != 0) {
    return DosErrorOf(errno);
  }
  if (use == HostFileUse::kDelete && S_ISLNK(st.st_mode)) return 0;
  if (!S_ISREG(st.st_mode) || (use != HostFileUse::kRead && ReadOnly(st))) {
    return platform::kDosErrorAccessDenied;
  }
  return 0;
}

uint16_t DosErrorOf(int host_errno) {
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

}  // namespace pc
