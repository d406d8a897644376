// Output written whole or not at all, by host/safe_file.h's rules: a new
// file beside the target, exclusively made, renamed over it only once
// complete and synced (unless told when not), with the replaced file's permissions; links followed
// (or refused), devices and FIFOs written straight through, other kinds of
// target and the inputs themselves refused. A failed command leaves no
// partial file.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/safe_file.h"

namespace zem::tools {

class OutputFile {
 public:
  // Throws ToolError naming the file and the reason.
  explicit OutputFile(std::string path, std::vector<std::string> inputs = {}, bool follow_links = true,
                      host::SyncWhen sync = host::SyncWhen::kAlways);
  ~OutputFile() = default;  // drops the new contents unless committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  const std::string& path() const { return file_.path(); }
  // The descriptor to write; positioned writes work unless direct().
  int fd() const { return file_.fd(); }
  bool direct() const { return file_.direct(); }
  // Each throws ToolError naming the file and the system's reason.
  void Write(const void* data, size_t size);
  // At `offset`, the write position unmoved; not when direct().
  void WriteAt(uint64_t offset, const void* data, size_t size);
  void Commit();

 private:
  host::SafeFile file_;
};

// Writes standard output out at exit; when that fails, says why on standard
// error and ends with status 1 instead of the one main() returned.
void CheckStandardOutputAtExit();

// SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE set a flag instead of ending
// the process, so that a command stops between frames and removes what it
// had not finished (its outputs' new files, the player session's folder).
void CatchInterrupts();
// Throws ToolError once an interrupt arrived.
void StopIfInterrupted();
// Returns once fd can be read without blocking (data, its end or an error);
// throws as StopIfInterrupted does when an interrupt came before or while
// it waited.
void WaitUntilReadable(int fd);

// When progress lines are written: kAuto when standard error is a
// terminal, kOn always (a line a second when it is not a terminal), kOff
// never. Set once, before the command runs.
enum class ProgressMode : uint8_t { kAuto, kOn, kOff };
void SetProgressMode(ProgressMode mode);

// A progress line on standard error (frames done, frames a second, time
// left), drawn once the command has taken a second.
class Progress {
 public:
  Progress(std::string label, std::optional<uint32_t> total);
  ~Progress();
  void Update(uint32_t done);
  void Finish();

 private:
  void Draw(uint32_t done, std::chrono::steady_clock::time_point now);
  std::string label_;
  std::optional<uint32_t> total_;
  bool enabled_;
  bool terminal_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace zem::tools
