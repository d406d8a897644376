// Output written under a temporary name beside its final one and renamed
// into place only when complete, so a failed command leaves no partial file.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace zem::tools {

class OutputFile {
 public:
  explicit OutputFile(std::string path);
  ~OutputFile();  // removes the temporary file unless committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  const std::string& temp_path() const { return temp_; }
  const std::string& path() const { return path_; }
  // Renames the temporary file to the final name; throws ToolError on failure.
  void Commit();

 private:
  std::string path_;
  std::string temp_;
  bool committed_ = false;
};

// SIGINT and SIGTERM set a flag instead of ending the process, so that a
// command stops between frames and removes what it had not finished.
void CatchInterrupts();
// Throws ToolError once an interrupt arrived.
void StopIfInterrupted();

// A one-line progress bar on standard error, drawn only when it is a terminal.
class Progress {
 public:
  Progress(std::string label, std::optional<uint32_t> total);
  ~Progress();
  void Update(uint32_t done);
  void Finish();

 private:
  void Draw(uint32_t done);
  std::string label_;
  std::optional<uint32_t> total_;
  bool enabled_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace zem::tools
