/*
 * Builds the new contents apart from the target and moves them onto its name as the last step, so
 * a reader of that name finds the old file or the finished new one. Open has Resolve classify the
 * target, then gets the descriptor fd_ that Write and WriteAt fill; Commit finishes the file and
 * renames it. Devices and FIFOs bypass this and are written in place. Error returns go through
 * Fail, which calls Abandon, so after a failure the object holds nothing and needs a new Open.
 */
#include "host/safe_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace host {
namespace {

constexpr int kNameTries = 64;

// DIR/.BASE.XXXXXXXX with random letters and digits.
std::string RandomName(const std::string& dir, const std::string& base) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char random[8] = {};
  // Uniqueness does not rest on these bytes: O_EXCL in Open and linkat in Commit refuse a name
  // already taken, and the loop there draws another.
  if (getrandom(random, sizeof random, 0) != sizeof random) {
    for (unsigned char& r : random) r = static_cast<unsigned char>(std::rand());
  }
  std::string name;
  name.reserve(dir.size() + base.size() + 3 + sizeof random);
  name.append(dir).append("/.").append(base).append(1, '.');
  // sizeof counts the closing zero byte, so the divisor is 63 - 1 = 62. A byte of 200 gives 200 %
  // 62 = 14, the letter 'o'.
  for (unsigned char r : random) name.append(1, kLetters[r % (sizeof kLetters - 1)]);
  return name;
}

// Splits at the last slash, keeping the root as a directory: "out.png" gives "." and "out.png",
// "/out.png" gives "/" and "out.png", "a/b.png" gives "a" and "b.png".
void SplitPath(const std::string& path, std::string* dir, std::string* base) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    dir->assign(1, '.');
    base->assign(path);
  } else {
    dir->assign(path, 0, slash == 0 ? 1 : slash);
    base->assign(path, slash + 1);
  }
}

}  // namespace

// Asks the descriptor, not the name, so the identity is that of the file made here. It needs fd_
// open, so Commit calls it before the close.
void SafeFile::NoteTemp() {
  struct stat made {};
  fstat(fd_, &made);
  temp_dev_ = made.st_dev;
  temp_ino_ = made.st_ino;
}

SafeFile::~SafeFile() {
  Abandon();
}

// The error number comes in by value because the close and unlink in Abandon may overwrite errno
// before the message is built.
bool SafeFile::Fail(std::string* error, const std::string& what, int error_number) {
  Abandon();
  if (error) {
    *error = path_ + ": " + what;
    if (error_number != 0) *error += std::string(": ") + std::strerror(error_number);
  }
  return false;
}

bool SafeFile::Check(const std::string& path, const SafeFileOptions& options, std::string* error) {
  if (!Resolve(path, options, error)) return false;
  std::string base;
  SplitPath(target_, &dir_, &base);
  // A replaced file need not be writable itself: rename changes the directory's entry, so the
  // directory must allow writing and searching.
  const bool can_write =
      direct_ ? access(target_.c_str(), W_OK) == 0 : access(dir_.c_str(), W_OK | X_OK) == 0;
  if (!can_write) return Fail(error, "cannot create the file", errno);
  return true;
}

bool SafeFile::Resolve(const std::string& path, const SafeFileOptions& options, std::string* error) {
  Abandon();
  path_ = path;
  target_ = path;
  direct_ = unnamed_ = replaces_ = false;
  struct stat st {};
  bool exists = true;
  // lstat sees a link as itself. Only ENOENT counts as a new file; a missing directory gives the
  // same error here and shows up when the file is to be made.
  if (lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return Fail(error, "cannot write the file", errno);
    exists = false;
  } else if (S_ISLNK(st.st_mode)) {
    if (!options.follow_links) return Fail(error, "is a symbolic link; it is not written through", 0);
    if (stat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return Fail(error, "is a symbolic link to nothing; it is not written through", 0);
      return Fail(error, "cannot follow the symbolic link", errno);
    }
    // A device or FIFO is opened through the link (/dev/stdout names a pipe so); a
    // file is replaced under the name the link leads to.
    if (S_ISREG(st.st_mode)) {
      char* resolved = realpath(path.c_str(), nullptr);
      if (!resolved) return Fail(error, "cannot follow the symbolic link", errno);
      target_ = resolved;
      std::free(resolved);
      // Refills st from the resolved name, so the type, mode, owner and inode used below belong to
      // target_.
      if (stat(target_.c_str(), &st) != 0) return Fail(error, "cannot follow the symbolic link", errno);
    }
  }
  sync_ = options.sync == SyncWhen::kAlways;
  if (exists) {
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
      direct_ = true;
    } else if (S_ISREG(st.st_mode)) {
      replaces_ = true;
      // With kReplacing, sync_ was false until here: a new file goes unsynced, one put over an
      // existing file is synced.
      sync_ = options.sync != SyncWhen::kNever;
      mode_ = st.st_mode & 07777;
      uid_ = st.st_uid;
      gid_ = st.st_gid;
    } else {
      return Fail(error, S_ISDIR(st.st_mode) ? "is a directory" : "is not a regular file", 0);
    }
    // Comparing device and inode also catches hard links and other spellings of the path. An input
    // that cannot be examined is passed over.
    for (const std::string& input : options.inputs) {
      struct stat in {};
      if (stat(input.c_str(), &in) == 0 && in.st_dev == st.st_dev && in.st_ino == st.st_ino)
        return Fail(error, "is also an input; it is not overwritten", 0);
    }
  }
  return true;
}

bool SafeFile::Open(const std::string& path, const SafeFileOptions& options, std::string* error) {
  if (!Resolve(path, options, error)) return false;
  if (direct_) {
    fd_ = open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) return Fail(error, "cannot open the file", errno);
    return true;
  }
  std::string base;
  SplitPath(target_, &dir_, &base);
  // A replacement stays private to the writer until Commit gives it the old mode. A new file gets
  // no later chmod, so it starts from 0666 less the umask.
  const mode_t create_mode = replaces_ ? 0600 : 0666;
  // An unnamed file is named through /proc at the end; without it, a random name from the start.
  if (access("/proc/self/fd", X_OK) == 0) {
    fd_ = open(dir_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, create_mode);
    if (fd_ >= 0) {
      unnamed_ = true;
      return true;
    }
    // These errors mean that O_TMPFILE is not to be had here, and a named file may still work;
    // others end the attempt.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
      return Fail(error, "cannot create the file", errno);
  }
  for (int i = 0; i < kNameTries && fd_ < 0; ++i) {
    temp_ = RandomName(dir_, base);
    fd_ = open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, create_mode);
    if (fd_ < 0 && errno != EEXIST) {
      // The name was not made by this object, so it is forgotten before Fail reaches Abandon.
      temp_.clear();
      return Fail(error, "cannot create the file", errno);
    }
  }
  if (fd_ < 0) {
    temp_.clear();
    return Fail(error, "cannot create the file", EEXIST);
  }
  NoteTemp();
  return true;
}

bool SafeFile::Write(const void* data, size_t size, std::string* error) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(fd_, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes sets no errno, so EIO stands in; looping on it might never end.
    if (n <= 0) return Fail(error, "cannot write the file", n < 0 ? errno : EIO);
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool SafeFile::WriteAt(uint64_t offset, const void* data, size_t size, std::string* error) {
  if (direct_) return Fail(error, "cannot write the file", ESPIPE);
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = pwrite(fd_, bytes, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail(error, "cannot write the file", n < 0 ? errno : EIO);
    bytes += n;
    offset += static_cast<uint64_t>(n);
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool SafeFile::Commit(std::string* error) {
  if (fd_ < 0) return Fail(error, "cannot write the file", EBADF);
  if (direct_) {
    const int closed = close(fd_);
    fd_ = -1;
    if (closed != 0) return Fail(error, "cannot write the file", errno);
    return true;
  }
  // The contents reach the disk before the rename, so a crash cannot leave the target's name on
  // data that was never stored.
  if (sync_ && fsync(fd_) != 0) return Fail(error, "cannot write the file", errno);
  if (replaces_) {
    // The owner first: a change of owner clears the set-id bits.
    if (fchown(fd_, uid_, gid_) != 0) {
      // Not allowed: the file stays the writer's.
    }
    if (fchmod(fd_, mode_) != 0) return Fail(error, "cannot give the file its permissions", errno);
  }
  if (unnamed_) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    std::string base;
    SplitPath(target_, &dir_, &base);
    int linked = -1;
    for (int i = 0; i < kNameTries && linked != 0; ++i) {
      temp_ = RandomName(dir_, base);
      // linkat cannot replace an existing name, hence a random one first and the rename below. The
      // /proc entry is itself a link, and AT_SYMLINK_FOLLOW makes linkat name the open file behind
      // it.
      linked = linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp_.c_str(), AT_SYMLINK_FOLLOW);
      if (linked != 0 && errno != EEXIST) break;
    }
    if (linked != 0) {
      const int why = errno;
      temp_.clear();
      return Fail(error, "cannot name the file", why);
    }
    NoteTemp();
  }
  const int closed = close(fd_);
  // Cleared before the result is looked at, so that Abandon does not close the same number twice.
  // A close can still report a delayed write error.
  fd_ = -1;
  if (closed != 0) return Fail(error, "cannot write the file", errno);
  // On failure temp_ is still set, and Fail removes the file through it.
  if (rename(temp_.c_str(), target_.c_str()) != 0) return Fail(error, "cannot replace the file", errno);
  temp_.clear();
  const int dir_fd = sync_ ? open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  if (dir_fd >= 0) {
    fsync(dir_fd);  // the new name on disk; a directory that cannot be synced still holds it
    close(dir_fd);
  }
  return true;
}

void SafeFile::Abandon() {
  // Closing is enough to discard an unnamed file; one with a name also needs the unlink below.
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temp_.empty()) {
    // Only the file this object made, should another have taken its name.
    struct stat st {};
    if (lstat(temp_.c_str(), &st) == 0 && st.st_dev == temp_dev_ && st.st_ino == temp_ino_)
      unlink(temp_.c_str());
    temp_.clear();
  }
}

bool WriteWholeFile(const std::string& path, const void* data, size_t size, const SafeFileOptions& options,
                    std::string* error) {
  SafeFile file;
  return file.Open(path, options, error) && file.Write(data, size, error) && file.Commit(error);
}

}  // namespace host
