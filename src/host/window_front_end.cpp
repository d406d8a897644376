#include "host/window_front_end.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/front_end_keys.h"
#include "pc/video.h"

#if __has_include(<SDL.h>)
#include <SDL.h>
#define ZEM_HAVE_SDL 1
#endif

namespace host {

Placement FitPicture(int width, int height, int area_width, int area_height) {
  int dw = 0;
  int dh = 0;
  DisplaySize(width, height, &dw, &dh);
  Placement p;
  if (dw > 0 && dh > 0) p.factor = std::max(1, std::min(area_width / dw, area_height / dh));
  p.width = dw * p.factor;
  p.height = dh * p.factor;
  p.x = (area_width - p.width) / 2;
  p.y = (area_height - p.height) / 2;
  return p;
}

void ScalePicture(const uint8_t* rgb, int width, int height, const Placement& placement, uint32_t* area,
                  int area_width, int area_height, int pitch) {
  int x0 = std::max(0, placement.x);
  int x1 = std::min(area_width, placement.x + placement.width);
  int y0 = std::max(0, placement.y);
  int y1 = std::min(area_height, placement.y + placement.height);
  // Source column of every output column inside the picture.
  std::vector<int> columns(static_cast<size_t>(std::max(0, x1 - x0)));
  for (int x = x0; x < x1; ++x) {
    columns[static_cast<size_t>(x - x0)] =
        static_cast<int>(int64_t{x - placement.x} * width / placement.width) * 3;
  }
  int last_source_row = -1;
  const uint32_t* last_row = nullptr;
  for (int y = 0; y < area_height; ++y) {
    uint32_t* out = area + static_cast<ptrdiff_t>(y) * pitch;
    if (y < y0 || y >= y1 || x0 >= x1) {
      std::fill(out, out + area_width, 0u);
      continue;
    }
    std::fill(out, out + x0, 0u);
    std::fill(out + x1, out + area_width, 0u);
    int source_row = static_cast<int>(int64_t{y - placement.y} * height / placement.height);
    if (source_row == last_source_row) {
      std::memcpy(out + x0, last_row + x0, static_cast<size_t>(x1 - x0) * sizeof(uint32_t));
    } else {
      const uint8_t* src = rgb + static_cast<ptrdiff_t>(source_row) * width * 3;
      for (int x = x0; x < x1; ++x) {
        const uint8_t* px = src + columns[static_cast<size_t>(x - x0)];
        out[x] = uint32_t{px[0]} << 16 | uint32_t{px[1]} << 8 | px[2];
      }
    }
    last_source_row = source_row;
    last_row = out;
  }
}

#ifdef ZEM_HAVE_SDL
namespace {

using Clock = DrawSchedule::Clock;

// Refresh rate assumed when the display does not tell its own.
constexpr int kDefaultRefreshHz = 60;
// Share of the usable desktop that a new window may cover.
constexpr int kWindowSharePercent = 90;

std::optional<uint16_t> KeyCode(const SDL_Keysym& key) {
  bool shift = (key.mod & KMOD_SHIFT) != 0;
  SDL_Keycode sym = key.sym;
  switch (sym) {
    case SDLK_UP:
      return BiosCodeForArrow(Arrow::kUp);
    case SDLK_DOWN:
      return BiosCodeForArrow(Arrow::kDown);
    case SDLK_LEFT:
      return BiosCodeForArrow(Arrow::kLeft);
    case SDLK_RIGHT:
      return BiosCodeForArrow(Arrow::kRight);
    case SDLK_ESCAPE:
      return BiosCodeForCharacter(0x1B);
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return BiosCodeForCharacter('\r');
    case SDLK_BACKSPACE:
      return BiosCodeForCharacter(0x08);
    case SDLK_TAB:
      return shift ? std::optional<uint16_t>(kShiftTabCode) : BiosCodeForCharacter('\t');
    case SDLK_SPACE:
      return BiosCodeForCharacter(' ');
    default:
      break;
  }
  if (sym >= SDLK_F1 && sym <= SDLK_F12) return BiosCodeForFunctionKey(sym - SDLK_F1 + 1, shift);
  if (sym >= SDLK_a && sym <= SDLK_z) {
    bool upper = shift != ((key.mod & KMOD_CAPS) != 0);
    return BiosCodeForCharacter(static_cast<char>((upper ? 'A' : 'a') + (sym - SDLK_a)));
  }
  if (sym >= SDLK_0 && sym <= SDLK_9) {
    constexpr const char* kShifted = ")!@#$%^&*(";
    int digit = sym - SDLK_0;
    return BiosCodeForCharacter(shift ? kShifted[digit] : static_cast<char>('0' + digit));
  }
  return std::nullopt;
}

int RefreshHz() {
  SDL_DisplayMode mode{};
  return SDL_GetDesktopDisplayMode(0, &mode) == 0 && mode.refresh_rate > 0 ? mode.refresh_rate
                                                                           : kDefaultRefreshHz;
}

class WindowFrontEnd final : public FrontEnd {
 public:
  WindowFrontEnd()
      : schedule_(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) / RefreshHz()) {}
  ~WindowFrontEnd() override {
    CloseWindow();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_Quit();
  }
  WindowFrontEnd(const WindowFrontEnd&) = delete;
  WindowFrontEnd& operator=(const WindowFrontEnd&) = delete;

  void Refresh(pc::Machine& m) override {
    if (!window_) return;
    PollEvents(m);
    if (schedule_.AtSafePoint(Clock::now(), m.timing.clock.handler_depth > 0)) Draw(m);
  }

  void FramePresented(pc::Machine& m) override {
    if (window_ && schedule_.AtFrame(Clock::now())) Draw(m);
  }

  void ModeChanged(pc::Machine& m) override {
    if (m.video.kind == pc::VideoKind::kText) {
      CloseWindow();
      return;
    }
    OpenWindow(m);
    schedule_.Start(Clock::now());
    Draw(m);
  }

 private:
  void OpenWindow(pc::Machine& m) {
    int dw = 0;
    int dh = 0;
    DisplaySize(m.video.width, m.video.height, &dw, &dh);
    SDL_Rect bounds{0, 0, dw, dh};
    SDL_GetDisplayUsableBounds(0, &bounds);
    Placement fit = FitPicture(m.video.width, m.video.height, bounds.w * kWindowSharePercent / 100,
                               bounds.h * kWindowSharePercent / 100);
    if (window_) {
      if (!(SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN))
        SDL_SetWindowSize(window_, fit.width, fit.height);
      return;
    }
    window_ = SDL_CreateWindow(kWindowTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, fit.width,
                               fit.height, SDL_WINDOW_RESIZABLE);
    if (!window_ && !noted_) {
      noted_ = true;
      m.Note(std::string("ZEMVIEW_DISPLAY=window: cannot open a window: ") + SDL_GetError());
    }
  }

  void CloseWindow() {
    if (!window_) return;
    SDL_DestroyWindow(window_);
    window_ = nullptr;
    if (staging_) SDL_FreeSurface(staging_);
    staging_ = nullptr;
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }

  void PollEvents(pc::Machine& m) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      if (e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE)) {
        m.break_requested.store(true);
      } else if (e.type == SDL_WINDOWEVENT) {
        schedule_.RequestRedraw();  // exposed or resized
      } else if (e.type == SDL_KEYDOWN) {
        HandleKey(m, e.key.keysym);
      }
    }
  }

  void HandleKey(pc::Machine& m, const SDL_Keysym& key) {
    if (key.sym == SDLK_F11) {
      bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0;
      SDL_SetWindowFullscreen(window_, full ? 0u : static_cast<Uint32>(SDL_WINDOW_FULLSCREEN_DESKTOP));
      schedule_.RequestRedraw();
      return;
    }
    if ((key.mod & KMOD_CTRL) && (key.sym == SDLK_c || key.sym == SDLK_PAUSE)) {
      m.break_requested.store(true);
      return;
    }
    if (key.mod & (KMOD_CTRL | KMOD_ALT)) return;
    if (std::optional<uint16_t> code = KeyCode(key)) pc::PushKey(m, *code);
  }

  void Draw(pc::Machine& m) {
    if (!window_) return;
    struct Timer {
      ~Timer() { schedule.Drew(start, Clock::now()); }
      DrawSchedule& schedule;
      Clock::time_point start;
    } timer{schedule_, Clock::now()};
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (!surface) return;
    int width = 0;
    int height = 0;
    pc::RenderScreen(m, rgb_, width, height);
    if (width == 0) return;
    Placement fit = FitPicture(width, height, surface->w, surface->h);
    SDL_Surface* target = surface;
    if (surface->format->format != SDL_PIXELFORMAT_XRGB8888) {
      if (!staging_ || staging_->w != surface->w || staging_->h != surface->h) {
        if (staging_) SDL_FreeSurface(staging_);
        staging_ = SDL_CreateRGBSurfaceWithFormat(0, surface->w, surface->h, 32, SDL_PIXELFORMAT_XRGB8888);
        if (!staging_) return;
      }
      target = staging_;
    }
    if (SDL_LockSurface(target) != 0) return;
    ScalePicture(rgb_.data(), width, height, fit, static_cast<uint32_t*>(target->pixels), target->w,
                 target->h, target->pitch / 4);
    SDL_UnlockSurface(target);
    if (target != surface) SDL_BlitSurface(target, nullptr, surface, nullptr);
    SDL_UpdateWindowSurface(window_);
  }

  SDL_Window* window_ = nullptr;
  SDL_Surface* staging_ = nullptr;
  std::vector<uint8_t> rgb_;
  DrawSchedule schedule_;
  bool noted_ = false;
};

bool IsDisplayServerDriver(const char* driver) {
  return driver && (std::strcmp(driver, "x11") == 0 || std::strcmp(driver, "wayland") == 0);
}

// Whether the environment names a way to an X or Wayland server. Without
// one no server can answer, and probing for a Wayland server would only make
// its client library print an error of its own on standard error.
bool DisplayServerNamed() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

}  // namespace

std::unique_ptr<FrontEnd> OpenWindowFrontEnd(pc::Machine&, std::string* why_not) {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // SIGINT and SIGTERM are the runner's
  // The picture is scaled here; the window's own framebuffer (shared memory
  // on X11) is all it needs, without loading OpenGL.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  if ((!asked || !*asked) && !DisplayServerNamed()) {
    if (why_not) *why_not = "no display server answers (DISPLAY, WAYLAND_DISPLAY and XDG_RUNTIME_DIR unset)";
    return nullptr;
  }
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    if (why_not) *why_not = std::string("no display server answers (") + SDL_GetError() + ")";
    SDL_Quit();
    return nullptr;
  }
  // A driver the user asked for by name is taken as it is; otherwise only a
  // display server counts, not an off-screen or console driver.
  const char* driver = SDL_GetCurrentVideoDriver();
  if ((!asked || !*asked) && !IsDisplayServerDriver(driver)) {
    if (why_not)
      *why_not = std::string("no display server answers (video driver ") + (driver ? driver : "?") + ")";
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_Quit();
    return nullptr;
  }
  return std::make_unique<WindowFrontEnd>();
}

#else

std::unique_ptr<FrontEnd> OpenWindowFrontEnd(pc::Machine&, std::string* why_not) {
  if (why_not) *why_not = "this build has no SDL2";
  return nullptr;
}

#endif

}  // namespace host

#ifdef ZEM_HAVE_SDL
// SDL's D-Bus and X libraries keep a few allocations of their own until the
// process ends; a leak-checking build (sanitizers) is not to report them.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libX\nleak:libxkbcommon\nleak:libdbus-1\n";
}
#endif
