// The terminal front end: graphics modes drawn on the terminal's alternate
// screen in half-block characters (terminal_picture.h) in the colours TERM
// and COLORTERM promise, fitted to the terminal's size and re-fitted when it
// is resized, at most 30 times a second as DrawSchedule (front_end.h) says.
// Only the cells that changed since the last drawing are sent, and at most
// ZEMVIEW_TERM_RATE KiB a second (settings.h; 384 KiB, 3 Mbit/s, unless
// set): over a slower line a frame is dropped, never queued.
//
// Keys are read from the terminal in raw mode and become BIOS key codes
// (terminal_keys.h); Esc alone is Esc once nothing follows it for a moment;
// Ctrl-C raises Ctrl-Break. The terminal's mode and screen are put back as
// terminal_session.h says.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/front_end.h"
#include "host/settings.h"

namespace host {

// Opens the front end on standard output, when it is a terminal, reading
// keys from standard input when that is a terminal too.
std::unique_ptr<FrontEnd> OpenTerminalFrontEnd(pc::Machine& m, std::string* why_not);

// The same on given descriptors (`in_fd` -1: no keys), sending at most
// `rate_kib` KiB a second (0: no cap), for tests.
std::unique_ptr<FrontEnd> OpenTerminalFrontEndOn(int in_fd, int out_fd, std::string* why_not,
                                                 uint32_t rate_kib = kDefaultTerminalRateKiB);

}  // namespace host
