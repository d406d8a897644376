#include "host/window_front_end.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "host/front_end_control.h"
#include "host/front_end_keys.h"
#include "pc/bios_keyboard.h"
#include "pc/machine_clock.h"
#include "pc/video.h"

#if __has_include(<SDL.h>)
#include "host/window_libraries.h"
#include "host/x11_shm_image.h"
#define ZEM_HAVE_SDL 1
#endif

namespace host {
namespace {

// One output pixel along an axis: source pixels a and b, b weighing w/256.
struct Tap {
  int a = 0;
  int b = 0;
  uint32_t w = 0;
};

// Taps for output pixels first..last-1 of `out` showing `in` source pixels:
// nearest-neighbour by the whole factor k = out / in (at least 1), then
// linear from in * k to out, sampled at pixel centres.
std::vector<Tap> AxisTaps(int in, int out, int first, int last) {
  std::vector<Tap> taps;
  if (in <= 0 || out <= 0) return taps;
  int64_t k = std::max(1, out / in);
  int64_t m = int64_t{in} * k;
  taps.reserve(static_cast<size_t>(std::max(0, last - first)));
  for (int i = first; i < last; ++i) {
    int64_t u = std::max<int64_t>(0, (2 * int64_t{i} + 1) * m * 256 / (2 * int64_t{out}) - 128);
    int64_t i0 = std::min(u >> 8, m - 1);
    int64_t i1 = std::min(i0 + 1, m - 1);
    Tap t{static_cast<int>(i0 / k), static_cast<int>(i1 / k), static_cast<uint32_t>(u & 255)};
    if (t.a == t.b) t.w = 0;
    taps.push_back(t);
  }
  return taps;
}

inline uint32_t Mix(uint32_t p, uint32_t q, uint32_t w) {
  if (w == 0) return p;
  uint32_t rb = (((p & 0xFF00FFu) * (256 - w) + (q & 0xFF00FFu) * w) >> 8) & 0xFF00FFu;
  uint32_t g = (((p & 0x00FF00u) * (256 - w) + (q & 0x00FF00u) * w) >> 8) & 0x00FF00u;
  return rb | g;
}

static_assert(std::endian::native == std::endian::little);

// The first and the last byte at which a and b (n bytes, not equal) differ:
// blocks compared whole (memcmp's vector loop) up to the one that differs,
// then words, then bytes.
constexpr size_t kCompareBlock = 128;

size_t FirstDifference(const uint8_t* a, const uint8_t* b, size_t n) {
  size_t i = 0;
  while (i + kCompareBlock <= n && std::memcmp(a + i, b + i, kCompareBlock) == 0) i += kCompareBlock;
  for (; i + 8 <= n; i += 8) {
    uint64_t p = 0;
    uint64_t q = 0;
    std::memcpy(&p, a + i, 8);
    std::memcpy(&q, b + i, 8);
    if (p != q) return i + static_cast<size_t>(std::countr_zero(p ^ q) / 8);
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}
size_t LastDifference(const uint8_t* a, const uint8_t* b, size_t n) {
  size_t i = n;
  while (i >= kCompareBlock && std::memcmp(a + i - kCompareBlock, b + i - kCompareBlock, kCompareBlock) == 0) {
    i -= kCompareBlock;
  }
  for (; i >= 8; i -= 8) {
    uint64_t p = 0;
    uint64_t q = 0;
    std::memcpy(&p, a + i - 8, 8);
    std::memcpy(&q, b + i - 8, 8);
    if (p != q) return i - 1 - static_cast<size_t>(std::countl_zero(p ^ q) / 8);
  }
  while (i > 0 && a[i - 1] == b[i - 1]) --i;
  return i - 1;
}

}  // namespace

Placement FitPicture(int width, int height, int area_width, int area_height, ScaleMode mode) {
  Placement p;
  if (width > 0 && height > 0 && area_width > 0 && area_height > 0) {
    if (mode == ScaleMode::kExact) {
      int k = std::max(1, std::min(area_width / width, area_height / height));
      p.width = width * k;
      p.height = height * k;
    } else {
      int dw = 0;
      int dh = 0;
      DisplaySize(width, height, &dw, &dh);
      if (int64_t{area_width} * dh <= int64_t{area_height} * dw) {
        p.width = area_width;
        p.height = static_cast<int>(std::max<int64_t>(1, int64_t{area_width} * dh / dw));
      } else {
        p.height = area_height;
        p.width = static_cast<int>(std::max<int64_t>(1, int64_t{area_height} * dw / dh));
      }
    }
  }
  p.x = (area_width - p.width) / 2;
  p.y = (area_height - p.height) / 2;
  return p;
}

void WindowSize(int width, int height, int area_width, int area_height, int* window_width,
                int* window_height, ScaleMode mode) {
  int dw = width;
  int dh = height;
  if (mode == ScaleMode::kSharp) DisplaySize(width, height, &dw, &dh);
  int k = dw > 0 && dh > 0 ? std::min(area_width / dw, area_height / dh) : 1;
  if (k >= 1) {
    *window_width = dw * k;
    *window_height = dh * k;
    return;
  }
  if (mode == ScaleMode::kExact) {
    *window_width = std::min(width, area_width);
    *window_height = std::min(height, area_height);
    return;
  }
  Placement fit = FitPicture(width, height, area_width, area_height);
  *window_width = fit.width;
  *window_height = fit.height;
}

void ScalePicture(const uint8_t* rgb, int width, int height, const Placement& placement, uint32_t* area,
                  int area_width, int area_height, int pitch) {
  std::vector<uint32_t> xrgb(static_cast<size_t>(width) * height);
  for (size_t i = 0; i < xrgb.size(); ++i) {
    xrgb[i] = uint32_t{rgb[3 * i]} << 16 | uint32_t{rgb[3 * i + 1]} << 8 | rgb[3 * i + 2];
  }
  ScalePicture(xrgb.data(), width, height, placement, area, area_width, area_height, pitch);
}

void ScalePicture(const uint32_t* xrgb, int width, int height, const Placement& placement, uint32_t* area,
                  int area_width, int area_height, int pitch) {
  ScaleRows(
      [&](int y, int first, int count, uint32_t* out) {
        std::memcpy(out, xrgb + static_cast<ptrdiff_t>(y) * width + first, size_t(count) * 4);
      },
      width, height, placement, area, area_width, area_height, pitch);
}

std::vector<AreaRect> ScaleRows(const RowSource& source, int width, int height, const Placement& placement,
                                uint32_t* area, int area_width, int area_height, int pitch,
                                const std::vector<ColumnSpan>* changed, int band_rows, const BandSink* band) {
  std::vector<AreaRect> rects;
  int x0 = std::max(0, placement.x);
  int x1 = std::min(area_width, placement.x + placement.width);
  int y0 = std::max(0, placement.y);
  int y1 = std::min(area_height, placement.y + placement.height);
  if (changed && (x0 >= x1 || y0 >= y1 || changed->size() != static_cast<size_t>(height))) changed = nullptr;
  if (!band || band_rows <= 0) {
    band = nullptr;
    band_rows = std::max(1, area_height);
  }
  // The rectangles up to `sent` are those of bands already handed on.
  size_t sent = 0;
  int band_top = 0;
  auto end_band = [&](int y) {
    if (!changed) rects.push_back({0, band_top, area_width, y - band_top});
    if (band) (*band)(rects.data() + sent, rects.size() - sent);
    sent = rects.size();
    band_top = y;
  };
  if (x0 >= x1 || y0 >= y1 || width <= 0 || height <= 0) {
    for (int y = 0; y < area_height; ++y) {
      if (y > band_top && y % band_rows == 0) end_band(y);
      std::fill_n(area + static_cast<ptrdiff_t>(y) * pitch, area_width, 0u);
    }
    end_band(area_height);
    return rects;
  }
  std::vector<Tap> columns = AxisTaps(width, placement.width, x0 - placement.x, x1 - placement.x);
  std::vector<Tap> rows = AxisTaps(height, placement.height, y0 - placement.y, y1 - placement.y);
  const int span = x1 - x0;
  // Below, columns are counted from x0 and a ColumnSpan of them is a range
  // of the area's row from there.
  const ColumnSpan whole_span{0, span};
  // The source column a tap reaches furthest right; it never decreases.
  auto rightmost = [](const Tap& t) { return t.w ? t.b : t.a; };
  // The columns showing source columns s.first .. s.last - 1.
  auto columns_showing = [&](ColumnSpan s) {
    auto lo = std::partition_point(columns.begin(), columns.end(),
                                   [&](const Tap& t) { return rightmost(t) < s.first; });
    auto hi = std::partition_point(lo, columns.end(), [&](const Tap& t) { return t.a < s.last; });
    return ColumnSpan{static_cast<int>(lo - columns.begin()), static_cast<int>(hi - columns.begin())};
  };
  auto covers = [](ColumnSpan outer, ColumnSpan inner) {
    return outer.first <= inner.first && inner.last <= outer.last;
  };
  // Shown at its own width and whole: source rows go straight into the area.
  bool same_width = placement.width == width && x0 == placement.x && x1 - x0 == width;
  // A whole factor across: each source pixel repeated, no taps.
  int across = placement.width % width == 0 ? placement.width / width : 0;
  int first = x0 - placement.x;
  // Source rows scaled across, the two last used, each valid over its span;
  // a source row as it is.
  std::vector<uint32_t> cache[2] = {std::vector<uint32_t>(static_cast<size_t>(span)),
                                    std::vector<uint32_t>(static_cast<size_t>(span))};
  int cached[2] = {-1, -1};
  ColumnSpan valid[2];
  std::vector<uint32_t> line(same_width ? 0 : static_cast<size_t>(width));
  auto scale_across = [&](const uint32_t* src, uint32_t* out, ColumnSpan o) {
    if (across > 0) {
      int pixel = first + o.first;
      const uint32_t* from = src + pixel / across;
      int x = o.first;
      for (int r = pixel % across; r < across && x < o.last; ++r) out[x++] = *from;
      ++from;
      for (; x + across <= o.last; x += across) std::fill_n(out + x, across, *from++);
      for (; x < o.last; ++x) out[x] = *from;
    } else {
      for (int x = o.first; x < o.last; ++x) {
        const Tap& t = columns[static_cast<size_t>(x)];
        out[x] = t.w ? Mix(src[t.a], src[t.b], t.w) : src[t.a];
      }
    }
  };
  // Columns o of source row `row` scaled across into `out`, or into a cache
  // slot (not the one at `keep`) when `out` is null; where it went.
  auto scaled_row = [&](int row, const uint32_t* keep, ColumnSpan o, uint32_t* out) -> const uint32_t* {
    for (int i = 0; i < 2; ++i) {
      if (cached[i] != row || !covers(valid[i], o)) continue;
      if (!out) return cache[i].data();
      std::copy(cache[i].data() + o.first, cache[i].data() + o.last, out + o.first);
      return out;
    }
    if (!out) {
      int slot = cache[0].data() == keep ? 1 : cache[1].data() == keep ? 0 : cached[1] == row ? 1 : 0;
      out = cache[slot].data();
      cached[slot] = row;
      valid[slot] = o;
    }
    if (same_width) {
      source(row, o.first, o.last - o.first, out + o.first);
    } else {
      int from = columns[static_cast<size_t>(o.first)].a;
      int to = rightmost(columns[static_cast<size_t>(o.last - 1)]) + 1;
      source(row, from, to - from, line.data() + from);
      scale_across(line.data(), out, o);
    }
    return out;
  };
  // Rows drawn one under another go into one rectangle while it stays
  // mostly drawn: every rectangle costs the display a request of its own.
  constexpr int64_t kRectSlack = 4096;  // pixels not drawn that a rectangle may take in
  int64_t rect_drawn = 0;
  auto add_drawn = [&](int y, ColumnSpan o) {
    int left = x0 + o.first;
    int right = x0 + o.last;
    rect_drawn += right - left;
    if (rects.size() > sent && rects.back().y + rects.back().height == y) {
      AreaRect& r = rects.back();
      int l = std::min(r.x, left);
      int w = std::max(r.x + r.width, right) - l;
      if (int64_t{w} * (r.height + 1) <= rect_drawn + rect_drawn / 4 + kRectSlack) {
        r = {l, r.y, w, r.height + 1};
        return;
      }
    }
    rects.push_back({left, y, right - left, 1});
    rect_drawn = right - left;
  };
  const uint32_t* last_out = nullptr;  // the last row drawn straight from a source row
  int last_row = -1;
  for (int y = 0; y < area_height; ++y) {
    if (y > band_top && y % band_rows == 0) end_band(y);
    uint32_t* out = area + static_cast<ptrdiff_t>(y) * pitch;
    if (y < y0 || y >= y1) {
      if (!changed) std::fill_n(out, area_width, 0u);
      continue;
    }
    const Tap& t = rows[static_cast<size_t>(y - y0)];
    ColumnSpan need = whole_span;
    if (changed) {
      ColumnSpan s = (*changed)[static_cast<size_t>(t.a)];
      if (t.w) {
        ColumnSpan below = (*changed)[static_cast<size_t>(t.b)];
        if (s.first >= s.last) s = below;
        else if (below.first < below.last) s = {std::min(s.first, below.first), std::max(s.last, below.last)};
      }
      if (s.first >= s.last) continue;
      need = columns_showing(s);
      if (need.first >= need.last) continue;
      add_drawn(y, need);
    } else {
      std::fill(out, out + x0, 0u);
      std::fill(out + x1, out + area_width, 0u);
    }
    out += x0;
    if (t.w == 0) {
      // A row repeated down is copied from the one above (the same columns).
      if (last_row == t.a) {
        std::copy(last_out + need.first, last_out + need.last, out + need.first);
      } else {
        scaled_row(t.a, nullptr, need, out);
      }
      last_out = out;
      last_row = t.a;
      // Kept for the blend below it.
      bool blended_next = y + 1 < y1 && rows[static_cast<size_t>(y + 1 - y0)].w != 0;
      bool kept = (cached[0] == t.a && covers(valid[0], need)) || (cached[1] == t.a && covers(valid[1], need));
      if (blended_next && !kept) {
        int slot = cached[1] == t.a ? 1 : 0;
        std::copy(out + need.first, out + need.last, cache[slot].data() + need.first);
        cached[slot] = t.a;
        valid[slot] = need;
      }
      continue;
    }
    const uint32_t* a = scaled_row(t.a, nullptr, need, nullptr);
    const uint32_t* b = scaled_row(t.b, a, need, nullptr);
    for (int x = need.first; x < need.last; ++x) out[x] = Mix(a[x], b[x], t.w);
  }
  end_band(area_height);
  return rects;
}

bool FindChangedColumns(const pc::ScreenSnapshot& before, const pc::ScreenSnapshot& after,
                        std::vector<ColumnSpan>& changed) {
  const pc::ScreenSnapshot& a = before;
  const pc::ScreenSnapshot& b = after;
  if (a.kind != b.kind || a.width != b.width || a.height != b.height || a.bits_per_pixel != b.bits_per_pixel ||
      a.bytes_per_line != b.bytes_per_line || a.layout != b.layout || a.pixels.size() != b.pixels.size() ||
      (b.bits_per_pixel == 8 && a.dac != b.dac) || b.bits_per_pixel % 8 != 0 || b.bits_per_pixel == 0) {
    return false;
  }
  changed.assign(b.height, ColumnSpan{});
  size_t pixel_bytes = b.bits_per_pixel / 8;
  size_t line = std::min<size_t>(b.bytes_per_line, size_t{b.width} * pixel_bytes);
  for (size_t y = 0; y < b.height && y * b.bytes_per_line + line <= b.pixels.size(); ++y) {
    const uint8_t* p = a.pixels.data() + y * b.bytes_per_line;
    const uint8_t* q = b.pixels.data() + y * b.bytes_per_line;
    if (std::memcmp(p, q, line) == 0) continue;
    size_t first = FirstDifference(p, q, line);
    size_t last = LastDifference(p, q, line);
    changed[y] = {static_cast<int>(first / pixel_bytes), static_cast<int>(last / pixel_bytes + 1)};
  }
  return true;
}

namespace {
std::atomic<void (*)(const ShownPicture&)> g_shown_observer{nullptr};
std::atomic<bool> g_own_image_allowed{true};
}  // namespace

void SetShownPictureObserver(void (*observer)(const ShownPicture&)) {
  g_shown_observer.store(observer);
}

void AllowOwnWindowImage(bool allowed) { g_own_image_allowed.store(allowed); }

#ifdef ZEM_HAVE_SDL
namespace {

// Share of the usable desktop that a new window may cover.
constexpr int kWindowSharePercent = 90;
// How long the window's thread waits for a snapshot before it looks at the
// window's events again.
constexpr auto kEventPoll = std::chrono::milliseconds(4);
// A graphics screen that nothing presents is looked at this often.
constexpr int64_t kIdleLookNs = 100'000'000;
// Drawn into the window's own image, a picture is sent in bands of this
// many of the window's rows, each as soon as it is drawn.
constexpr int kBandRows = 128;

// While it waits, the window's thread asks the scheduler for turns of this
// length rather than its default: woken with a picture, it then runs before
// a thread that is in the middle of a longer turn (the machine's, say, on a
// core the two share) instead of after it. Once woken it asks for the
// default again (0), so that the scheduler's tick does not hand the core
// back to that thread in the middle of the picture. Its share of the
// processor is as before. A kernel without the request leaves the thread
// as it was.
constexpr uint64_t kWaitingTurnNs = 100'000;
constexpr uint64_t kWorkingTurnNs = 0;

void AskForTurns(uint64_t turn_ns) {
#if defined(__linux__) && defined(SYS_sched_setattr)
  struct Attributes {  // the kernel's struct sched_attr, first version
    uint32_t size;
    uint32_t policy;
    uint64_t flags;
    int32_t nice;
    uint32_t priority;
    uint64_t runtime;
    uint64_t deadline;
    uint64_t period;
  };
  Attributes attributes{};
  if (syscall(SYS_sched_getattr, 0, &attributes, sizeof attributes, 0) != 0) return;
  if (attributes.policy != SCHED_OTHER) return;  // a policy someone chose is kept
  attributes.size = sizeof attributes;
  attributes.flags = 0;
  attributes.runtime = turn_ns;
  syscall(SYS_sched_setattr, 0, &attributes, 0);
#endif
}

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
    case SDLK_PERIOD:
      return BiosCodeForCharacter('.');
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

// A cheap fingerprint of a screen, to tell whether one that nothing
// presented has changed.
uint64_t Fingerprint(const pc::Machine& m) {
  const pc::Video& v = m.video;
  size_t bytes = std::min(size_t{v.bytes_per_line} * v.height, m.memory.video_bytes());
  const uint8_t* p = m.memory.video();
  uint64_t h = 0x9E3779B97F4A7C15ull ^ v.dac_writes ^ (uint64_t{v.mode} << 48);
  size_t i = 0;
  for (; i + 8 <= bytes; i += 8) {
    uint64_t word = 0;
    std::memcpy(&word, p + i, 8);
    h = (h ^ word) * 0x100000001B3ull;
  }
  for (; i < bytes; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
  return h;
}

// A snapshot on its way to the window's thread.
struct Picture {
  pc::ScreenSnapshot screen;
  bool presented = false;  // a presented frame (not a mode, palette or idle look)
  bool mode_set = false;   // the first picture of a video mode
  int64_t posted_ns = 0;   // handed over
};

class WindowFrontEnd final : public FrontEnd {
 public:
  WindowFrontEnd(std::atomic<bool>& break_requested, ScaleMode mode)
      : break_requested_(break_requested), mode_(mode) {}
  ~WindowFrontEnd() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }
  WindowFrontEnd(const WindowFrontEnd&) = delete;
  WindowFrontEnd& operator=(const WindowFrontEnd&) = delete;

  // Starts the window's thread, which starts SDL's video; false, with the
  // reason, when no display server answers.
  bool Start(std::string* why_not) {
    std::promise<std::string> started;
    std::future<std::string> result = started.get_future();
    thread_ = std::thread([this, promise = std::move(started)]() mutable { Run(promise); });
    std::string error = result.get();
    if (error.empty()) return true;
    thread_.join();
    if (why_not) *why_not = error;
    return false;
  }

  // The machine's side: hands snapshots over, takes keys and notes back.
  void Refresh(pc::Machine& m) override {
    TakeNotes(m);
    control_.Refresh(m, keys_typed_);
    if (m.video.kind != pc::VideoKind::kGraphics) return;
    if (m.video.dac_writes != posted_dac_writes_) {
      Post(m, false, false);
      return;
    }
    int64_t now = pc::HostMonotonicNs();
    if (now - last_post_ns_ < kIdleLookNs || m.timing.clock.handler_depth > 0) return;
    uint64_t print = Fingerprint(m);
    if (print != idle_print_ || posted_since_look_) Post(m, false, false);
    idle_print_ = print;
    posted_since_look_ = false;
    last_post_ns_ = now;
  }
  bool PausePending() const override { return control_.pause_pending(); }

  void FramePresented(pc::Machine& m) override {
    if (m.video.kind == pc::VideoKind::kGraphics) Post(m, true, false);
    control_.FramePresented(m, keys_typed_);
  }

  void ModeChanged(pc::Machine& m) override { Post(m, false, true); }

 private:
  void Post(const pc::Machine& m, bool presented, bool mode_set) {
    pc::TakeSnapshot(m, spare_.screen);
    size_t posted_bytes = spare_.screen.pixels.size();
    int64_t taken_ns = spare_.screen.taken_ns;
    spare_.presented = presented;
    spare_.mode_set = mode_set;
    spare_.posted_ns = pc::HostMonotonicNs();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A mode set not yet taken stays a mode set.
      if (has_picture_ && mailbox_.mode_set) spare_.mode_set = true;
      std::swap(spare_, mailbox_);
      has_picture_ = true;
    }
    wake_.notify_one();
    // On a core it shares with the window's thread, that thread runs now
    // rather than when the scheduler next looks.
    if (presented) std::this_thread::yield();
    // The buffer handed back may not have grown to this mode's size yet:
    // it grows now, after the picture is on its way, so that no later
    // frame's copy waits for the kernel to fault its pages in.
    if (spare_.screen.pixels.size() < posted_bytes) spare_.screen.pixels.resize(posted_bytes);
    posted_dac_writes_ = m.video.dac_writes;
    last_post_ns_ = taken_ns;
    posted_since_look_ = true;
  }

  void TakeNotes(pc::Machine& m) {
    std::vector<std::string> notes;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      notes.swap(notes_);
    }
    for (const std::string& note : notes) m.Note(note);
  }

  void TakeKeys(std::vector<uint16_t>* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    out->insert(out->end(), keys_.begin(), keys_.end());
    keys_.clear();
  }

  // --- The window's thread ------------------------------------------------

  void Run(std::promise<std::string>& started) {
    AskForTurns(kWaitingTurnNs);
    std::string error = StartVideo();
    started.set_value(error);
    if (!error.empty()) return;
    for (;;) {
      bool have = false;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait_for(lock, kEventPoll, [this] { return has_picture_ || quit_; });
        if (quit_) break;
        if (has_picture_) {
          // The picture drawn last becomes the previous one, to compare
          // with; the one before goes back to the machine.
          std::swap(mailbox_, previous_);
          std::swap(current_, previous_);
          has_picture_ = false;
          have = true;
        }
      }
      if (have) {
        stages_.woken_ns = pc::HostMonotonicNs();
        AskForTurns(kWorkingTurnNs);
        Show();
      }
      PollEvents();
      if (redraw_) Draw();
      if (have) AskForTurns(kWaitingTurnNs);
    }
    CloseWindow();
    sdl_->QuitSubSystem(SDL_INIT_VIDEO);
    sdl_->Quit();
  }

  std::string StartVideo() {
    std::string why;
    sdl_ = Sdl(&why);
    if (!sdl_) return "no display server answers (SDL2: " + why + ")";
    sdl_->SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // SIGINT and SIGTERM are the runner's
    // The picture is scaled here; the window's own framebuffer (shared
    // memory on X11) is all it needs, without loading OpenGL.
    sdl_->SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    if (sdl_->InitSubSystem(SDL_INIT_VIDEO) != 0) {
      std::string error = std::string("no display server answers (") + sdl_->GetError() + ")";
      sdl_->Quit();
      return error;
    }
    // A driver the user asked for by name is taken as it is; otherwise only
    // a display server counts, not an off-screen or console driver.
    const char* driver = sdl_->GetCurrentVideoDriver();
    bool server = driver && (std::strcmp(driver, "x11") == 0 || std::strcmp(driver, "wayland") == 0);
    if ((!asked || !*asked) && !server) {
      std::string error = std::string("no display server answers (video driver ") + (driver ? driver : "?") + ")";
      sdl_->QuitSubSystem(SDL_INIT_VIDEO);
      sdl_->Quit();
      return error;
    }
    return {};
  }

  // A new snapshot: opens, resizes or closes the window, then draws.
  void Show() {
    const pc::ScreenSnapshot& s = current_.screen;
    void (*observer)(const ShownPicture&) = g_shown_observer.load();
    if (s.kind != pc::VideoKind::kGraphics) {
      CloseWindow();
      if (observer) observer(Stages(false));  // the count so far
      return;
    }
    if (!window_ || current_.mode_set || s.width != shown_width_ || s.height != shown_height_) OpenWindow();
    shown_width_ = s.width;
    shown_height_ = s.height;
    if (!window_) return;
    Draw();
    if (observer) observer(Stages(current_.presented));
  }

  ShownPicture Stages(bool presented) {
    ShownPicture p = stages_;
    p.frame = current_.screen.frame;
    p.presented = presented;
    p.taken_ns = current_.screen.taken_ns;
    p.posted_ns = current_.posted_ns;
    p.shown_ns = pc::HostMonotonicNs();
    return p;
  }

  void OpenWindow() {
    drawn_ = false;
    const pc::ScreenSnapshot& s = current_.screen;
    int dw = 0;
    int dh = 0;
    DisplaySize(s.width, s.height, &dw, &dh);
    SDL_Rect bounds{0, 0, dw, dh};
    sdl_->GetDisplayUsableBounds(0, &bounds);
    int width = 0;
    int height = 0;
    WindowSize(s.width, s.height, bounds.w * kWindowSharePercent / 100, bounds.h * kWindowSharePercent / 100,
               &width, &height, mode_);
    if (window_) {
      if (!(sdl_->GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN)) sdl_->SetWindowSize(window_, width, height);
      return;
    }
    window_ = sdl_->CreateWindow(kWindowTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                               SDL_WINDOW_RESIZABLE);
    if (!window_ && !noted_) {
      noted_ = true;
      std::lock_guard<std::mutex> lock(mutex_);
      notes_.push_back(std::string("ZEMVIEW_DISPLAY=window: cannot open a window: ") + sdl_->GetError());
    }
  }

  void CloseWindow() {
    drawn_ = false;
    if (!window_) return;
    own_image_.reset();
    own_image_refused_ = false;
    sdl_->DestroyWindow(window_);
    window_ = nullptr;
    if (staging_) sdl_->FreeSurface(staging_);
    staging_ = nullptr;
    sdl_->PumpEvents();
    sdl_->FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }

  void PollEvents() {
    SDL_Event e;
    while (sdl_->PollEvent(&e)) {
      if (e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE)) {
        break_requested_.store(true);
      } else if (e.type == SDL_WINDOWEVENT) {
        redraw_ = true;  // exposed or resized
      } else if (e.type == SDL_KEYDOWN) {
        HandleKey(e.key.keysym);
      }
    }
  }

  void HandleKey(const SDL_Keysym& key) {
    if (!window_) return;
    if (key.sym == SDLK_F11) {
      bool full = (sdl_->GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0;
      if (!full) sdl_->GetWindowSize(window_, &windowed_width_, &windowed_height_);
      sdl_->SetWindowFullscreen(window_, full ? 0u : static_cast<Uint32>(SDL_WINDOW_FULLSCREEN_DESKTOP));
      // Without a window manager nothing gives the window its size back.
      if (full) sdl_->SetWindowSize(window_, windowed_width_, windowed_height_);
      redraw_ = true;
      return;
    }
    if ((key.mod & KMOD_CTRL) && (key.sym == SDLK_c || key.sym == SDLK_PAUSE)) {
      break_requested_.store(true);
      return;
    }
    if (key.mod & (KMOD_CTRL | KMOD_ALT)) return;
    if (std::optional<uint16_t> code = KeyCode(key)) {
      std::lock_guard<std::mutex> lock(mutex_);
      keys_.push_back(*code);
    }
  }

  // Draws the current picture: whole after a new window, a resize, an
  // exposure or a new look; otherwise only the columns of each row that
  // changed since the picture drawn before, and only the rectangles holding
  // them are sent to the display.
  void Draw() {
    bool whole = redraw_ || !drawn_;
    redraw_ = false;
    drawn_ = false;
    if (!window_) return;
    bool opened = false;
    X11ShmImage* own = OwnImage(&opened);
    SDL_Surface* surface = own ? nullptr : sdl_->GetWindowSurface(window_);
    if (!own && !surface) return;
    pc::SnapshotRows source(current_.screen);
    int width = source.width();
    int height = source.height();
    if (width == 0) return;
    const void* target_id = own ? static_cast<const void*>(own) : surface;
    int area_width = own ? own->width() : surface->w;
    int area_height = own ? own->height() : surface->h;
    whole = whole || opened || target_id != drawn_target_ || area_width != drawn_width_ ||
            area_height != drawn_height_ || !FindChangedColumns(previous_.screen, current_.screen, changed_);
    stages_.compared_ns = pc::HostMonotonicNs();
    Placement fit = FitPicture(width, height, area_width, area_height, mode_);
    RowSource rows = [&source](int y, int first, int count, uint32_t* out) { source.Row(y, first, count, out); };
    const std::vector<ColumnSpan>* changed = whole ? nullptr : &changed_;
    std::vector<AreaRect> drawn;
    if (own) {
      BandSink send = [own](const AreaRect* rects, size_t count) { own->Send(rects, count); };
      drawn = ScaleRows(rows, width, height, fit, own->pixels(), area_width, area_height, own->pitch(), changed,
                        kBandRows, &send);
    } else if (!DrawIntoSurface(surface, rows, width, height, fit, whole, drawn)) {
      return;
    }
    stages_.sent_pixels = 0;
    for (const AreaRect& r : drawn) stages_.sent_pixels += int64_t{r.width} * r.height;
    stages_.drawn_ns = pc::HostMonotonicNs();
    stages_.own_image = own != nullptr;
    if (own && !own->Finish()) {
      // The server refused a request: SDL's way from now on, drawn again.
      own_image_.reset();
      own_image_refused_ = true;
      redraw_ = true;
      return;
    }
    if (!own && !rects_.empty()) {
      sdl_->UpdateWindowSurfaceRects(window_, rects_.data(), static_cast<int>(rects_.size()));
    }
    drawn_ = true;
    drawn_target_ = target_id;
    drawn_width_ = area_width;
    drawn_height_ = area_height;
  }

  // SDL's way: drawn into the window's surface (through a staging surface
  // when its pixels are of another layout); the rectangles to send into
  // rects_. False when the surface cannot be drawn into.
  bool DrawIntoSurface(SDL_Surface* surface, const RowSource& rows, int width, int height, const Placement& fit,
                       bool whole, std::vector<AreaRect>& drawn) {
    SDL_Surface* target = surface;
    if (surface->format->format != SDL_PIXELFORMAT_XRGB8888) {
      if (!staging_ || staging_->w != surface->w || staging_->h != surface->h) {
        if (staging_) sdl_->FreeSurface(staging_);
        staging_ = sdl_->CreateRGBSurfaceWithFormat(0, surface->w, surface->h, 32, SDL_PIXELFORMAT_XRGB8888);
        if (!staging_) return false;
        whole = true;
      }
      target = staging_;
    }
    if (sdl_->LockSurface(target) != 0) return false;
    drawn = ScaleRows(rows, width, height, fit, static_cast<uint32_t*>(target->pixels), target->w, target->h,
                      target->pitch / 4, whole ? nullptr : &changed_);
    sdl_->UnlockSurface(target);
    rects_.clear();
    for (const AreaRect& r : drawn) rects_.push_back(SDL_Rect{r.x, r.y, r.width, r.height});
    if (target != surface) {
      for (SDL_Rect& rect : rects_) sdl_->UpperBlit(target, &rect, surface, &rect);
    }
    return true;
  }

  // The window's own image, at the window's size, (re)made as needed
  // (`opened`); nullptr when not allowed or once refused for this window.
  X11ShmImage* OwnImage(bool* opened) {
    if (own_image_refused_ || !g_own_image_allowed.load()) return nullptr;
    int width = 0;
    int height = 0;
    sdl_->GetWindowSize(window_, &width, &height);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!sdl_->GetWindowWMInfo(window_, &info) || info.subsystem != SDL_SYSWM_X11) {
      own_image_refused_ = true;
      return nullptr;
    }
    unsigned long id = info.info.x11.window;
    if (own_image_ && own_image_->width() == width && own_image_->height() == height && own_window_ == id) {
      return own_image_.get();
    }
    own_image_.reset();
    own_image_ = X11ShmImage::Open(info.info.x11.display, id, width, height, nullptr);
    own_window_ = id;
    own_image_refused_ = !own_image_;
    *opened = own_image_ != nullptr;
    return own_image_.get();
  }

  std::atomic<bool>& break_requested_;
  const ScaleMode mode_;

  // The machine's thread only.
  HostControl control_;
  HostControl::KeySource keys_typed_ = [this](std::vector<uint16_t>* out) { TakeKeys(out); };
  Picture spare_;
  uint64_t posted_dac_writes_ = 0;
  int64_t last_post_ns_ = 0;
  uint64_t idle_print_ = 0;
  bool posted_since_look_ = false;

  // Shared, under mutex_.
  std::mutex mutex_;
  std::condition_variable wake_;
  Picture mailbox_;
  bool has_picture_ = false;
  bool quit_ = false;
  std::vector<uint16_t> keys_;
  std::vector<std::string> notes_;

  // The window's thread only.
  std::thread thread_;
  Picture current_;
  Picture previous_;  // the picture drawn before current_
  const SdlCalls* sdl_ = nullptr;  // set once StartVideo has loaded SDL2
  SDL_Window* window_ = nullptr;
  SDL_Surface* staging_ = nullptr;
  std::unique_ptr<X11ShmImage> own_image_;  // the window's pixels, when they are our own
  unsigned long own_window_ = 0;            // the X window own_image_ is for
  bool own_image_refused_ = false;          // SDL's way for this window
  std::vector<ColumnSpan> changed_;  // the columns of each source row of current_ not as in previous_
  std::vector<SDL_Rect> rects_;      // the window's parts to send
  bool drawn_ = false;            // the window shows previous_ as last drawn
  const void* drawn_target_ = nullptr;  // the surface or own image drawn into
  int drawn_width_ = 0;
  int drawn_height_ = 0;
  int windowed_width_ = 0;  // the size before full screen
  int windowed_height_ = 0;
  uint16_t shown_width_ = 0;
  uint16_t shown_height_ = 0;
  bool redraw_ = false;
  bool noted_ = false;
  ShownPicture stages_;  // times of the picture being drawn
};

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

std::unique_ptr<FrontEnd> OpenWindowFrontEnd(pc::Machine& m, std::string* why_not) {
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  if ((!asked || !*asked) && !DisplayServerNamed()) {
    if (why_not) *why_not = "no display server answers (DISPLAY, WAYLAND_DISPLAY and XDG_RUNTIME_DIR unset)";
    return nullptr;
  }
  // Read again here: the runner has checked the settings before.
  std::optional<Settings> settings = ReadSettingsFromEnvironment(nullptr);
  ScaleMode mode = settings && settings->exact_scale ? ScaleMode::kExact : ScaleMode::kSharp;
  auto front_end = std::make_unique<WindowFrontEnd>(m.break_requested, mode);
  if (!front_end->Start(why_not)) return nullptr;
  return front_end;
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
