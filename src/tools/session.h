// A ZEM file opened by the player's own modules on a headless virtual PC of
// the player's default machine: the storage start-up, OpenAnim, a
// FrameBuffer of FrameBufferBytes in the player's kinds (or the one asked
// for), DecodeFrame and, when asked, the player's mode choice, centring and
// present step. What it shows is what the player shows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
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
  // frame buffer of the kind asked for or, with present, no mode; where the
  // player refuses the file for the same reason, with its words.
  PlayerSession(const std::string& path, const SessionOptions& options);
  ~PlayerSession();
  PlayerSession(const PlayerSession&) = delete;
  PlayerSession& operator=(const PlayerSession&) = delete;

  const AnimHeader& header() const;
  int32_t frame_size() const;
  char kind() const;
  int32_t current_frame() const;
  bool end_of_file() const;

  // Decodes the next frame and, with present, takes the player's present
  // step after it; returns DecodeFrame's Status.
  int16_t DecodeNext();
  // Makes frame n the next one (SeekFrame).
  void Seek(int32_t n);

  // With present: the screen's size, and the part of it the frame covers
  // (its place, cut to the screen).
  int32_t screen_width() const;
  int32_t screen_height() const;
  struct Area {
    int32_t x = 0, y = 0, width = 0, height = 0;
  };
  Area frame_area() const;
  // That part of the screen as the frame dump renders it: red, green, blue
  // rows top down.
  void ScreenRgb(std::vector<uint8_t>& rgb);
  const Palette& palette() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// What a non-zero Status from DecodeFrame means.
std::string DecodeStatusText(int16_t status);

// A message of the player's as the toolkit writes it: without the leading
// blanks.
std::string PlayerText(std::string_view message);

}  // namespace zem::tools
