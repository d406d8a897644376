// The libraries behind the window, loaded when the first window opens and
// not when the program starts: SDL2 brings some fifty libraries of its own
// (sound, Wayland, X11 and more), and every zem command, every headless or
// terminal run, would otherwise load them all, about 12 ms a start here.
// Each table holds the library's calls that the window makes, named as the
// library names them without its prefix (SDL_CreateWindow: CreateWindow).
#pragma once

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <string>

namespace host {

#define ZEM_SDL_CALLS(X)                                                                                 \
  X(CreateRGBSurfaceWithFormat)                                                                        \
  X(CreateWindow) X(DestroyWindow) X(FlushEvents) X(FreeSurface) X(GetCurrentVideoDriver)              \
  X(GetDisplayUsableBounds) X(GetError) X(GetWindowFlags) X(GetWindowSize) X(GetWindowSurface)         \
  X(GetWindowWMInfo) X(InitSubSystem) X(LockSurface) X(PollEvent) X(PumpEvents) X(Quit)                \
  X(QuitSubSystem) X(SetHint) X(SetWindowFullscreen) X(SetWindowSize) X(UnlockSurface)                 \
  X(UpdateWindowSurfaceRects) X(UpperBlit)

#define ZEM_X11_CALLS(X) \
  X(CheckTypedEvent) X(CreateGC) X(Flush) X(FreeGC) X(GetWindowAttributes) X(SetErrorHandler) X(Sync)

#define ZEM_XEXT_CALLS(X) \
  X(ShmAttach) X(ShmCreateImage) X(ShmDetach) X(ShmGetEventBase) X(ShmPutImage) X(ShmQueryExtension)

struct SdlCalls {
#define ZEM_FIELD(name) decltype(&::SDL_##name) name = nullptr;
  ZEM_SDL_CALLS(ZEM_FIELD)
#undef ZEM_FIELD
};

// libX11's and libXext's, for the window's own shared-memory image.
struct XCalls {
#define ZEM_FIELD(name) decltype(&::X##name) name = nullptr;
  ZEM_X11_CALLS(ZEM_FIELD)
  ZEM_XEXT_CALLS(ZEM_FIELD)
#undef ZEM_FIELD
};

// The calls, the library loaded on the first of these; null when it cannot
// be loaded or lacks one of them, *why then saying so. Loaded once for the
// life of the process (a library with threads of its own is never unloaded).
const SdlCalls* Sdl(std::string* why = nullptr);
const XCalls* X11(std::string* why = nullptr);

}  // namespace host
