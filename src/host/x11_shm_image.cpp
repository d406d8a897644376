#include "host/x11_shm_image.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

#include "host/window_libraries.h"

namespace host {
namespace {

// Errors the server reported while our handler was in place. Xlib's
// handler is one for the process; ours is in place only between a first
// request of ours and the wait that collects its answers, so that an error
// for one of our requests ends up here and not in the owner's handler
// (SDL's ends the process).
std::atomic<int> g_errors{0};

int CountError(Display*, XErrorEvent*) {
  g_errors.fetch_add(1);
  return 0;
}

// Whether the display is reached through a local socket: only there can
// the server attach a segment of this machine's memory.
bool Local(Display* display) {
  const char* name = DisplayString(display);
  return name && (name[0] == ':' || std::strncmp(name, "unix:", 5) == 0);
}

// How long the end of a picture is polled for before it is waited for
// asleep. The server takes a fraction of a millisecond; a thread that
// sleeps through that on a busy core may only get the core back behind the
// thread that took it.
constexpr auto kPollFor = std::chrono::milliseconds(2);

// libX11's and libXext's calls, once Open has found them loaded.
const XCalls& Xlib() { return *X11(); }

}  // namespace

struct X11ShmImage::Server {
  Display* display = nullptr;
  Window window = 0;
  GC gc = nullptr;
  XImage* image = nullptr;
  XShmSegmentInfo segment{};
  bool attached = false;
  int completion_type = 0;  // the server's ShmCompletion event
  XErrorHandler previous = nullptr;
  int errors_before = 0;

  void Catch() {
    errors_before = g_errors.load();
    previous = Xlib().SetErrorHandler(CountError);
  }
  // Puts our handler back; whether no error came in. With `sync`, first
  // collects the answers to every request so far.
  bool Release(bool sync = true) {
    if (sync) Xlib().Sync(display, False);
    Xlib().SetErrorHandler(previous);
    return g_errors.load() == errors_before;
  }

  ~Server() {
    if (attached) {
      Catch();
      Xlib().ShmDetach(display, &segment);
      Release();
    }
    if (image) {
      image->data = nullptr;  // the segment's, not Xlib's to free
      XDestroyImage(image);
    }
    if (segment.shmaddr && segment.shmaddr != reinterpret_cast<char*>(-1)) shmdt(segment.shmaddr);
    if (gc) Xlib().FreeGC(display, gc);
  }
};

std::unique_ptr<X11ShmImage> X11ShmImage::Open(void* display_handle, unsigned long window, int width,
                                               int height, std::string* why_not) {
  auto fail = [&](const char* why) -> std::unique_ptr<X11ShmImage> {
    if (why_not) *why_not = why;
    return nullptr;
  };
  auto* display = static_cast<Display*>(display_handle);
  if (!display || !window || width <= 0 || height <= 0) return fail("no window");
  if (!X11()) return fail("libX11 or libXext cannot be loaded");
  if (!Local(display)) return fail("the display is not on this machine");
  if (!Xlib().ShmQueryExtension(display)) return fail("the server has no MIT-SHM");
  XWindowAttributes attributes{};
  if (!Xlib().GetWindowAttributes(display, window, &attributes)) return fail("the window has no attributes");
  // 32 would hold alpha, which our pixels leave at 0: clear on a compositor.
  if (attributes.depth != 24) return fail("the window's depth is not 24");

  std::unique_ptr<X11ShmImage> self(new X11ShmImage);
  self->server_ = std::make_unique<Server>();
  Server& s = *self->server_;
  s.display = display;
  s.window = window;
  s.segment.shmid = -1;
  s.image = Xlib().ShmCreateImage(display, attributes.visual, static_cast<unsigned>(attributes.depth), ZPixmap, nullptr,
                            &s.segment, static_cast<unsigned>(width), static_cast<unsigned>(height));
  if (!s.image) return fail("the server makes no image of the window's depth");
  const XImage& image = *s.image;
  if (image.bits_per_pixel != 32 || image.byte_order != LSBFirst || image.red_mask != 0xFF0000 ||
      image.green_mask != 0x00FF00 || image.blue_mask != 0x0000FF || image.bytes_per_line % 4 != 0) {
    return fail("the window's pixels are not 32-bit 0x00RRGGBB");
  }
  size_t bytes = static_cast<size_t>(image.bytes_per_line) * static_cast<size_t>(height);
  s.segment.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (s.segment.shmid < 0) return fail("no shared memory segment");
  s.segment.shmaddr = static_cast<char*>(shmat(s.segment.shmid, nullptr, 0));
  if (s.segment.shmaddr == reinterpret_cast<char*>(-1)) {
    shmctl(s.segment.shmid, IPC_RMID, nullptr);
    return fail("the shared memory segment does not map");
  }
  s.segment.readOnly = True;
  s.image->data = s.segment.shmaddr;
  s.Catch();
  s.attached = Xlib().ShmAttach(display, &s.segment) != 0;
  bool answered = s.Release();
  // Mapped by both sides now (or refused): the segment goes when both let go.
  shmctl(s.segment.shmid, IPC_RMID, nullptr);
  if (!s.attached || !answered) {
    s.attached = s.attached && answered;
    return fail("the server does not attach the shared memory");
  }
  s.gc = Xlib().CreateGC(display, window, 0, nullptr);
  if (!s.gc) return fail("no graphics context");
  s.completion_type = Xlib().ShmGetEventBase(display) + ShmCompletion;

  self->pixels_ = reinterpret_cast<uint32_t*>(s.segment.shmaddr);
  self->pitch_ = image.bytes_per_line / 4;
  self->width_ = width;
  self->height_ = height;
  return self;
}

X11ShmImage::~X11ShmImage() {
  if (sending_) Finish();
}

void X11ShmImage::Send(const AreaRect* rects, size_t count) {
  if (failed_ || count == 0) return;
  Server& s = *server_;
  if (!sending_) s.Catch();
  sending_ = true;
  for (size_t i = 0; i < count; ++i) {
    const AreaRect& r = rects[i];
    int x = std::max(0, r.x);
    int y = std::max(0, r.y);
    int w = std::min(width_, r.x + r.width) - x;
    int h = std::min(height_, r.y + r.height) - y;
    if (w <= 0 || h <= 0) continue;
    Xlib().ShmPutImage(s.display, s.window, s.gc, s.image, x, y, x, y, static_cast<unsigned>(w),
                 static_cast<unsigned>(h), False);
  }
  Xlib().Flush(s.display);
}

bool X11ShmImage::Finish() {
  if (!sending_) return !failed_;
  sending_ = false;
  Server& s = *server_;
  // One pixel more, sent again as it is, with a completion event: the
  // server handles requests in order, so when that event comes every part
  // before it has been copied, and any error for one of them has come in
  // before it.
  Xlib().ShmPutImage(s.display, s.window, s.gc, s.image, 0, 0, 0, 0, 1, 1, True);
  Xlib().Flush(s.display);
  XEvent event;
  bool done = false;
  auto until = std::chrono::steady_clock::now() + kPollFor;
  while (!done && std::chrono::steady_clock::now() < until) {
    done = Xlib().CheckTypedEvent(s.display, s.completion_type, &event) != 0;
  }
  // Still not come: a round trip, after which it is in the queue unless a
  // request was refused.
  if (!done) {
    Xlib().Sync(s.display, False);
    done = Xlib().CheckTypedEvent(s.display, s.completion_type, &event) != 0;
  }
  if (!s.Release(false) || !done) failed_ = true;
  return !failed_;
}

}  // namespace host
