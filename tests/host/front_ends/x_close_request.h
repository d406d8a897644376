// Asks an X window to close as a window manager does (WM_DELETE_WINDOW),
// through libX11 loaded at run time.
#pragma once

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <string>

namespace testing_tools {

// Returns true only if XSendEvent accepted the event. A missing library, a missing symbol or a
// display that does not open gives false. True does not mean the window has closed, since the
// client still has to act on the message.
inline bool SendCloseRequest(const std::string& display_name, unsigned long window) {
  void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (!x11) return false;
  auto open_display = reinterpret_cast<Display* (*)(const char*)>(dlsym(x11, "XOpenDisplay"));
  auto intern_atom = reinterpret_cast<Atom (*)(Display*, const char*, Bool)>(dlsym(x11, "XInternAtom"));
  auto send_event =
      reinterpret_cast<Status (*)(Display*, Window, Bool, long, XEvent*)>(dlsym(x11, "XSendEvent"));
  auto close_display = reinterpret_cast<int (*)(Display*)>(dlsym(x11, "XCloseDisplay"));
  bool sent = false;
  // All four symbols are needed before a connection is opened, so one that cannot be closed again
  // is never made.
  if (open_display && intern_atom && send_event && close_display) {
    if (Display* d = open_display(display_name.c_str())) {
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = window;
      event.xclient.message_type = intern_atom(d, "WM_PROTOCOLS", False);
      // Format 32 makes Xlib take the data as longs, hence the use of l[] below.
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(intern_atom(d, "WM_DELETE_WINDOW", False));
      event.xclient.data.l[1] = CurrentTime;
      // With an empty event mask the X server delivers the event to the client that created the
      // window.
      sent = send_event(d, window, False, NoEventMask, &event) != 0;
      close_display(d);  // flushes the request
    }
  }
  dlclose(x11);
  return sent;
}

}  // namespace testing_tools
