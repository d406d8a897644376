// An output file that its target's name shows only once it is complete.
//
// The contents go to a new file in the target's directory: an unnamed one
// (O_TMPFILE) where the file system has them, else one made with a random
// name, exclusively and without following links. Commit syncs it (as told),
// gives it the replaced file's permissions (and owner, where
// allowed) and renames it over the target; a failure anywhere removes it, so
// nothing half-written is left under either name.
//
// The target:
//   - a regular file or nothing: replaced or made as above;
//   - a symbolic link: with follow_links, the file it names is the target
//     (a link to nothing is refused); without, refused; never replaced;
//   - a character device or a FIFO: written straight through, nothing
//     renamed (so /dev/null and /dev/stdout work as outputs);
//   - anything else (directory, block device, socket): refused;
//   - the same file (device and inode) as one of the inputs: refused.
// Every message starts with the target's path and ends with the system's
// reason where there is one.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace host {

// When Commit fsyncs the file (and its directory) before it takes the name.
enum class SyncWhen : uint8_t {
  kAlways,
  // Only over a file that was there: a crash can then lose nothing but the
  // new name (folders of many files, where a sync each costs the time).
  kReplacing,
  // Never: surviving a crash matters less than the time (the player's frame dumps).
  kNever,
};

struct SafeFileOptions {
  bool follow_links = true;
  SyncWhen sync = SyncWhen::kAlways;
  std::vector<std::string> inputs;  // files the output must not be
};

class SafeFile {
 public:
  SafeFile() = default;
  ~SafeFile();  // Abandon()
  SafeFile(const SafeFile&) = delete;
  SafeFile& operator=(const SafeFile&) = delete;

  // False, with `error` set, when the target is refused or nothing can be
  // made to write it.
  bool Open(const std::string& path, const SafeFileOptions& options, std::string* error);
  // The same checks, and whether the directory (or the device) is writable,
  // making and opening nothing.
  bool Check(const std::string& path, const SafeFileOptions& options, std::string* error);

  // The descriptor to write; positioned writes work unless direct().
  int fd() const { return fd_; }
  // Written straight through (a character device or FIFO).
  bool direct() const { return direct_; }
  const std::string& path() const { return path_; }
  // Whether Commit syncs, by the options and the target Open found.
  bool syncs() const { return sync_; }

  // Writes all of `data` at the current position.
  bool Write(const void* data, size_t size, std::string* error);
  // Writes all of `data` at `offset`, the current position unmoved; not when direct().
  bool WriteAt(uint64_t offset, const void* data, size_t size, std::string* error);
  // Makes the new contents the target's. False, with `error` set and
  // nothing left, when it cannot.
  bool Commit(std::string* error);
  // Drops the new contents; the target stays as it was.
  void Abandon();

 private:
  // Classifies the target (the rules above); false, with `error` set, when refused.
  bool Resolve(const std::string& path, const SafeFileOptions& options, std::string* error);
  bool Fail(std::string* error, const std::string& what, int error_number);
  void NoteTemp();      // the made file's device and inode, to remove only it
  std::string path_;    // as given, for messages
  std::string target_;  // the name replaced (a link's file, when followed)
  std::string dir_;     // target_'s directory
  std::string temp_;    // the random name, when one was made
  int fd_ = -1;
  bool direct_ = false;
  bool unnamed_ = false;
  bool replaces_ = false;
  bool sync_ = true;
  mode_t mode_ = 0;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  dev_t temp_dev_ = 0;
  ino_t temp_ino_ = 0;
};

// Writes `bytes` to `path` through a SafeFile.
bool WriteWholeFile(const std::string& path, const void* data, size_t size, const SafeFileOptions& options,
                    std::string* error);

}  // namespace host
