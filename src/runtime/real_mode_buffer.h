// A short-lived block of DOS memory for the calls that take a real-mode
// buffer (VBE mode information, DOS writes of fixed texts).
#pragma once

#include <cstdint>

#include "platform/memory.h"

namespace zem {

class RealModeBuffer {
 public:
  // INT 21h AH=48h for `bytes` rounded up to paragraphs; ok() tells whether
  // DOS gave the block. The destructor hands it back (AH=49h).
  explicit RealModeBuffer(uint16_t bytes);
  ~RealModeBuffer();
  RealModeBuffer(const RealModeBuffer&) = delete;
  RealModeBuffer& operator=(const RealModeBuffer&) = delete;

  bool ok() const { return segment_ != 0; }
  platform::FarPtr address() const { return {0, segment_}; }
  uint8_t* data() const { return platform::HostAddress(address()); }

 private:
  uint16_t segment_ = 0;
};

}  // namespace zem
