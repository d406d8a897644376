// ZEMVIEW_DUMP: after every presented frame, DIR/NNNNNN.png (from 000001) of
// the visible graphics screen as 8-bit RGB. Frames presented in a text mode
// write nothing. Each file is written whole (host/safe_file.h); a symbolic
// link under a frame's name is refused, not followed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pc/machine.h"

namespace host {

// Encodes `rgb` (width x height x 3 bytes) as a PNG file at `path`. False,
// with `error` set, when it cannot be encoded or written.
bool WritePng(const std::string& path, const std::vector<uint8_t>& rgb, int width, int height,
              std::string* error);

class FrameDump {
 public:
  explicit FrameDump(std::string dir) : dir_(std::move(dir)) {}

  // Writes the next file. False, with `error` set, when it cannot.
  bool Write(const pc::Machine& m, std::string* error);
  unsigned written() const { return written_; }

 private:
  std::string dir_;
  unsigned written_ = 0;
  std::vector<uint8_t> rgb_;
};

}  // namespace host
