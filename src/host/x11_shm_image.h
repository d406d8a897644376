// A window's pixels on an X server of this machine, in a shared-memory
// image of our own (MIT-SHM): drawn into directly, sent in parts as they
// are ready without waiting for the server, and waited for once at the
// end of a picture, so that the server copies one part while the next is
// drawn.
//
// Xlib stays inside this file's .cpp; the window's owner (SDL) hands over
// its Display and Window as they are. Every call is made on the thread
// that makes the owner's calls on the same connection, so the two never
// interleave (Xlib locks each connection as well, since 1.8 without being
// asked to).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "host/window_front_end.h"

namespace host {

class X11ShmImage {
 public:
  // An image of width x height for `window` on `display` (an Xlib Display*
  // and Window), in 32-bit 0x00RRGGBB pixels; nullptr, with the reason,
  // when the server is not on this machine, has no MIT-SHM, the window's
  // pixels are of another layout, or the server refuses a step.
  static std::unique_ptr<X11ShmImage> Open(void* display, unsigned long window, int width, int height,
                                           std::string* why_not);
  ~X11ShmImage();
  X11ShmImage(const X11ShmImage&) = delete;
  X11ShmImage& operator=(const X11ShmImage&) = delete;

  uint32_t* pixels() const { return pixels_; }
  int pitch() const { return pitch_; }  // pixels per row
  int width() const { return width_; }
  int height() const { return height_; }

  // Asks the server to copy these parts of the image into the window (each
  // clipped to the image) and returns without waiting.
  void Send(const AreaRect* rects, size_t count);
  // Waits until the server has copied everything sent: the image may be
  // drawn into again. False when the server reported an error for any
  // request since Open (the image is then not to be used again).
  bool Finish();

 private:
  struct Server;
  X11ShmImage() = default;

  std::unique_ptr<Server> server_;
  uint32_t* pixels_ = nullptr;
  int pitch_ = 0;
  int width_ = 0;
  int height_ = 0;
  bool sending_ = false;  // requests sent since the last Finish
  bool failed_ = false;
};

}  // namespace host
