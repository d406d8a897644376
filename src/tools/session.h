// A ZEM file opened by the player's own modules on a headless virtual PC:
// the storage start-up, OpenAnim, a FrameBuffer of the player's kinds,
// DecodeFrame and, when asked, the video mode and ShowFrame. What it
// decodes is what the player shows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "anim/anim_file.h"
#include "anim/palette.h"

namespace zem::tools {

struct SessionOptions {
  char kind = 0;         // frame buffer kind 'E', 'X' or 'D'; 0: the player's choice, "exd"
  bool present = false;  // set the mode for the file and show each frame
};

class PlayerSession {
 public:
  // Throws ToolError naming the file when it cannot be opened, has no
  // frame buffer of the kind asked for or, with present, no mode.
  PlayerSession(const std::string& path, const SessionOptions& options);
  ~PlayerSession();
  PlayerSession(const PlayerSession&) = delete;
  PlayerSession& operator=(const PlayerSession&) = delete;

  const AnimHeader& header() const;
  int32_t frame_size() const;
  char kind() const;
  int32_t current_frame() const;
  bool end_of_file() const;

  // Decodes the next frame (and shows it with present); returns Status.
  int16_t DecodeNext();
  // Makes frame n the next one (SeekFrame).
  void Seek(int32_t n);

  // The frame buffer's bytes, rows top down, as the decoder left them.
  void FrameBytes(std::vector<uint8_t>& out);
  // The frame as red, green, blue: 8-bit palettes at full 8 bits, 5:6:5
  // widened by bit replication, 24-bit in either byte order.
  void FrameRgb(std::vector<uint8_t>& rgb);
  const Palette& palette() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// What a non-zero Status from DecodeFrame means.
std::string DecodeStatusText(int16_t status);

}  // namespace zem::tools
