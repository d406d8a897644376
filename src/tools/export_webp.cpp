// Animated WebP, lossless: each frame is the rectangle that changed since
// the frame before (offsets even, as the format stores them), opaque or
// with its unchanged pixels transparent and blended over what is shown,
// coded by libwebp's lossless encoder or, at effort 0, by our own coders
// (the indexed one for a rectangle of at most 256 colours, else the
// true-colour one). Below efforts of kWeighFrom a rectangle is coded
// once, in the form a look at its pixels foretells the smaller; from
// there up in both, and the whole frame as a key frame, and
// the smallest taken. Frames are coded on worker threads, as many as the
// cores allowed, a few ahead of the oldest not yet taken, and written to
// the file in order as they are taken, so it is the same for any number
// of threads. A frame that changes nothing lengthens the one before it.
#include <webp/encode.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "tools/export_pipeline.h"
#include "tools/export_sink.h"
#include "tools/inputs.h"
#include "tools/webp_animation.h"
#include "tools/webp_lossless.h"

namespace zem::tools {
namespace {

constexpr double kMillisecondsPerSecond = 1000;
constexpr uint8_t kWeighFrom = 5;
// The longest duration an ANMF chunk holds, in milliseconds.
constexpr int64_t kMaxDuration = (1 << 24) - 1;
constexpr size_t kMaxThreads = 8;

using Frame = std::shared_ptr<const std::vector<uint8_t>>;

using Rect = PixelRect;

// One frame as the file holds it; empty bytes: it changes nothing.
struct Coded {
  std::vector<uint8_t> bytes;
  Rect rect;
  bool blend = false;
};

struct Job {
  Frame before, now;  // before: none for the first frame
  int64_t start = 0;  // milliseconds
  Coded coded;
};

// The bounding box of the pixels that differ, its left and top edges
// moved to even places; width 0 when none do.
Rect EvenChangedRect(const std::vector<uint8_t>& before, const std::vector<uint8_t>& now, uint32_t width,
                     uint32_t height) {
  const std::optional<Rect> changed = ChangedRect(now, before, width, height);
  if (!changed) return {};
  const uint32_t x = changed->x & ~1u, y = changed->y & ~1u;
  return {x, y, changed->x + changed->width - x, changed->y + changed->height - y};
}

// Distinct colours, counted up to a limit.
class ColourCount {
 public:
  static constexpr unsigned kMany = 257;
  explicit ColourCount(unsigned limit = kMany) : limit_(std::min(limit, kMany)) {}
  // `colour` is never 0.
  void Add(uint32_t colour) {
    if (count_ == limit_) return;
    size_t i = (colour * 0x9e3779b1u) >> (32 - kBits);
    while (slots_[i] != 0 && slots_[i] != colour) i = (i + 1) & (slots_.size() - 1);
    if (slots_[i] == 0) slots_[i] = colour, ++count_;
  }
  unsigned count() const { return count_; }
  bool full() const { return count_ == limit_; }

 private:
  static constexpr unsigned kBits = 10;
  std::array<uint32_t, 1u << kBits> slots_{};
  unsigned limit_;
  unsigned count_ = 0;
};

// Bits per pixel of libwebp's colour-indexed picture for so many colours
// (up to 16 packed several to a pixel); 32: too many for an index.
unsigned IndexBits(unsigned colours) {
  return colours <= 2 ? 1 : colours <= 4 ? 2 : colours <= 16 ? 4 : colours <= 256 ? 8 : 32;
}
// The most colours an index of so many bits holds.
unsigned IndexHolds(unsigned bits) { return 1u << bits; }
// The most colours of an index smaller than that for so many; 0: none smaller.
unsigned SmallerIndex(unsigned colours) {
  return colours <= 2 ? 0 : colours <= 4 ? 2 : colours <= 16 ? 4 : colours <= 256 ? 16 : 256;
}

constexpr uint32_t kBlock = 32;  // pixels counted at a time

// Distinct colours of the picture `pixels`, `width` wide, up to `limit`;
// transparent pixels (0) left out. `none`: a row like no pixel.
unsigned Colours(const std::vector<uint32_t>& pixels, uint32_t width, const std::vector<uint32_t>& none,
                 unsigned limit) {
  ColourCount count(limit);
  const size_t height = pixels.size() / width;
  for (size_t y = 0; y < height && !count.full(); ++y) {
    const uint32_t* const row = &pixels[y * width];
    const uint32_t* const up = y ? row - width : none.data();
    if (row[0] != 0 && row[0] != up[0]) count.Add(row[0]);
    // A colour like a neighbour's is counted already: only the others are added.
    for (size_t x0 = 1; x0 < width && !count.full(); x0 += kBlock) {
      const size_t end = std::min<size_t>(width, x0 + kBlock);
      uint32_t fresh[kBlock], n = 0;
      for (size_t x = x0; x < end; ++x) {
        fresh[n] = row[x];
        n += (row[x] != row[x - 1]) & (row[x] != up[x]) & (row[x] != 0);
      }
      for (uint32_t i = 0; i < n; ++i) count.Add(fresh[i]);
    }
  }
  return count.count();
}

// A changed rectangle's pixels, and how they lie, against which libwebp's
// fastest level codes the smaller form: opaque, or with the pixels the
// frame before shows already transparent.
struct Look {
  size_t pixels = 0;
  size_t unchanged = 0;
  size_t edges = 0;            // changed next to unchanged along a row
  size_t new_opaque = 0;       // pixels like neither their left nor their upper neighbour
  size_t new_see_through = 0;  // the same in the see-through form

  // Where the index stays, the opaque form is the smaller unless the
  // see-through one leaves clearly fewer pixels unlike their neighbours
  // (a sixth fewer with an index, two sevenths without) or, with an
  // index, its unchanged pixels lie scattered (an edge for every tenth pixel).
  bool NeighboursFavourSeeThrough(bool indexed) const {
    if (indexed) return new_opaque * 5 >= new_see_through * 6 || edges * 10 >= pixels;
    return new_opaque * 5 >= new_see_through * 7;
  }
};

class WebpSink : public FrameSink {
 public:
  explicit WebpSink(const SinkSetup& setup)
      : path_(setup.path), width_(setup.width), height_(setup.height), weigh_all_(setup.effort >= kWeighFrom),
        fastest_(setup.effort == 0), file_(setup.path),
        animation_(file_, width_, height_, setup.loop, 0xffffffff) {
    if (!WebPConfigInit(&config_)) throw ToolError(path_ + ": libwebp's version does not match its headers");
    // libwebp's lossless levels: method and quality (its effort) together.
    if (!WebPConfigLosslessPreset(&config_, setup.effort))
      throw ToolError(path_ + ": no WebP effort " + std::to_string(setup.effort));
  }

  void Add(std::vector<uint8_t> rgb, FrameTime time) override {
    auto job = std::make_shared<Job>();
    job->before = std::move(last_);
    job->now = last_ = std::make_shared<const std::vector<uint8_t>>(std::move(rgb));
    job->start = Milliseconds(time.start);
    end_ = Milliseconds(time.end);
    jobs_.Add(std::move(job));
  }

  void Drain() override { jobs_.Drain(); }

  void Finish() override {
    Drain();
    if (pending_) Put(end_);
    animation_.Finish();
    file_.Commit();
  }

 private:
  static int64_t Milliseconds(double t) { return TimeUnits(t, kMillisecondsPerSecond); }
  [[noreturn]] void Fail(const std::string& why) const {
    throw ToolError(path_ + ": the WebP encoder failed" + (why.empty() ? "" : ": " + why));
  }

  void Code(Job& job) const {
    job.coded = Choose(job);
    job.before.reset();
    job.now.reset();
  }

  // The smallest of the frame's candidates, or below kWeighFrom the one its look foretells.
  Coded Choose(const Job& job) const {
    const Rect canvas{0, 0, width_, height_};
    Forms& forms = ThreadForms();
    if (!job.before) {
      Convert(*job.now, canvas, forms.opaque);
      return Encode(forms.opaque, canvas, false);
    }
    const Rect rect = EvenChangedRect(*job.before, *job.now, width_, height_);
    if (rect.width == 0) return {};
    const Look look = Split(*job.now, *job.before, rect, forms);
    if (!weigh_all_) {
      bool many = false;
      const bool see_through = SeeThrough(look, forms, rect.width, many);
      return Encode(see_through ? forms.see_through : forms.opaque, rect, see_through, !many);
    }
    Coded best = Encode(forms.see_through, rect, true);
    const auto keep = [&best](Coded coded) {
      if (coded.bytes.size() < best.bytes.size()) best = std::move(coded);
    };
    keep(Encode(forms.opaque, rect, false));
    if (rect.width != width_ || rect.height != height_) {
      Convert(*job.now, canvas, forms.opaque);
      keep(Encode(forms.opaque, canvas, false));
    }
    return best;
  }

  // A rectangle's pixels in both forms, as libwebp takes them.
  struct Forms {
    std::vector<uint32_t> opaque, see_through;
    std::vector<uint32_t> none;  // a row for Split
  };
  // This thread's, kept from frame to frame.
  static Forms& ThreadForms() {
    thread_local Forms forms;
    return forms;
  }

  // The rectangle of `now`, opaque.
  void Convert(const std::vector<uint8_t>& now, const Rect& rect, std::vector<uint32_t>& argb) const {
    argb.resize(size_t{rect.width} * rect.height);
    for (uint32_t y = 0; y < rect.height; ++y) {
      const uint8_t* p = now.data() + (size_t{rect.y + y} * width_ + rect.x) * 3;
      uint32_t* to = &argb[size_t{y} * rect.width];
      for (uint32_t x = 0; x < rect.width; ++x, p += 3)
        to[x] = 0xff000000u | uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
    }
  }

  // Whether the see-through form of a rectangle is the smaller. Its
  // transparent pixels change the colours, which may shrink the index or
  // outgrow it; where the index stays, libwebp's fastest level goes by the
  // look and its higher levels, predicting it the better, take it. The
  // colours are counted only as far as they tell, of the form the look
  // disfavours last.
  bool SeeThrough(const Look& look, const Forms& forms, uint32_t width, bool& many) const {
    if (look.unchanged == 0) return false;
    // The look's call with an index and without, the first the likelier.
    if (fastest_ && !look.NeighboursFavourSeeThrough(true)) {
      // Opaque unless the changed pixels' colours and the transparent
      // one fit an index smaller than the opaque form's.
      const unsigned opaque = Colours(forms.opaque, width, forms.none, ColourCount::kMany);
      const unsigned smaller = SmallerIndex(opaque);
      const bool see_through = Colours(forms.see_through, width, forms.none, smaller) < smaller;
      many = !see_through && opaque == ColourCount::kMany;
      return see_through;
    }
    const unsigned changed = Colours(forms.see_through, width, forms.none, ColourCount::kMany);
    const unsigned bits = IndexBits(changed + 1);
    if (!fastest_ || look.NeighboursFavourSeeThrough(bits <= 8)) {
      // Opaque only for an index smaller by the transparent colour: no
      // colour beyond the changed ones, whose index that one outgrows.
      if (IndexBits(changed) == bits) return true;
      return Colours(forms.opaque, width, forms.none, changed + 1) > changed;
    }
    // See-through only for an index smaller than the opaque form's; the
    // opaque form holds the changed colours.
    many = changed == ColourCount::kMany;
    if (bits > 8) return false;
    return Colours(forms.opaque, width, forms.none, IndexHolds(bits) + 1) > IndexHolds(bits);
  }

  // The rectangle of `now` opaque and with the pixels `before` shows
  // already transparent, and its look.
  Look Split(const std::vector<uint8_t>& now, const std::vector<uint8_t>& before, const Rect& rect,
             Forms& forms) const {
    const uint32_t w = rect.width;
    forms.opaque.resize(size_t{w} * rect.height);
    forms.see_through.resize(forms.opaque.size());
    // Beside the rectangle: like no pixel of either form.
    constexpr uint32_t kNone = 1;
    forms.none.assign(w, kNone);
    Look look;
    look.pixels = forms.opaque.size();
    for (uint32_t y = 0; y < rect.height; ++y) {
      const size_t from = (size_t{rect.y + y} * width_ + rect.x) * 3;
      const uint8_t* p = now.data() + from;
      const uint8_t* q = before.data() + from;
      uint32_t* const o = &forms.opaque[size_t{y} * w];
      uint32_t* const t = &forms.see_through[size_t{y} * w];
      for (uint32_t x = 0; x < w; ++x, p += 3, q += 3) {
        const uint32_t r = p[0], g = p[1], b = p[2];
        const uint32_t changed = (r ^ q[0]) | (g ^ q[1]) | (b ^ q[2]);
        const uint32_t c = 0xff000000u | r << 16 | g << 8 | b;
        o[x] = c;
        t[x] = c & (0u - (changed != 0));
      }
      // Counted in blocks, in loops the compiler makes vector code.
      const uint32_t* const o_up = y ? o - w : forms.none.data();
      const uint32_t* const t_up = y ? t - w : forms.none.data();
      look.unchanged += t[0] == 0;
      look.new_opaque += o[0] != o_up[0];
      look.new_see_through += t[0] != t_up[0];
      for (uint32_t x0 = 1; x0 < w; x0 += kBlock) {
        const uint32_t end = std::min(w, x0 + kBlock);
        uint32_t unchanged = 0, edges = 0, new_o = 0, new_t = 0;
        for (size_t x = x0; x < end; ++x) {
          unchanged += t[x] == 0;
          edges += (t[x] == 0) != (t[x - 1] == 0);
          new_o += (o[x] != o[x - 1]) & (o[x] != o_up[x]);
          new_t += (t[x] != t[x - 1]) & (t[x] != t_up[x]);
        }
        look.unchanged += unchanged;
        look.edges += edges;
        look.new_opaque += new_o;
        look.new_see_through += new_t;
      }
    }
    return look;
  }

  // libwebp's output straight into the frame's bytes; it fails the encode on 0.
  static int Append(const uint8_t* data, size_t size, const WebPPicture* picture) {
    auto* bytes = static_cast<std::vector<uint8_t>*>(picture->custom_ptr);
    try {
      bytes->insert(bytes->end(), data, data + size);
    } catch (const std::bad_alloc&) {
      return 0;
    }
    return 1;
  }

  // `argb`, the rectangle's pixels, blended over what is shown or not: at
  // effort 0 by our own coders, the indexed one when they have 256 colours
  // at most (`few`: they may), else the true-colour one.
  Coded Encode(std::vector<uint32_t>& argb, const Rect& rect, bool blend, bool few = true) const {
    if (fastest_) {
      std::optional<std::vector<uint8_t>> bitstream;
      if (few) bitstream = CodeIndexedLossless(argb, rect.width, rect.height);
      if (!bitstream) bitstream = CodeTrueColourLossless(argb, rect.width, rect.height);
      if (bitstream) return Coded{std::move(*bitstream), rect, blend};
    }
    WebPPicture picture;
    if (!WebPPictureInit(&picture)) Fail("libwebp's version does not match its headers");
    picture.use_argb = 1;
    picture.width = static_cast<int>(rect.width);
    picture.height = static_cast<int>(rect.height);
    picture.argb = argb.data();
    picture.argb_stride = static_cast<int>(rect.width);
    Coded out;
    picture.writer = Append;
    picture.custom_ptr = &out.bytes;
    const bool coded = WebPEncode(&config_, &picture) != 0;
    const WebPEncodingError error = picture.error_code;
    WebPPictureFree(&picture);
    if (!coded) {
      const bool memory = error == VP8_ENC_ERROR_OUT_OF_MEMORY || error == VP8_ENC_ERROR_BAD_WRITE;
      Fail(memory ? "out of memory" : "error " + std::to_string(error));
    }
    out.rect = rect;
    out.blend = blend;
    return out;
  }

  // A coded frame, in order: it waits for the next one's start to know its duration.
  void Take(Job& job) {
    if (job.coded.bytes.empty()) return;
    if (pending_) Put(job.start);
    pending_ = std::move(job.coded);
    pending_start_ = job.start;
  }

  // The pending frame into the file, lasting until `until`; a longer wait
  // than a chunk holds goes on in frames of one transparent pixel.
  void Put(int64_t until) {
    int64_t duration = until - pending_start_;
    Push(*pending_, std::min(duration, kMaxDuration));
    pending_.reset();
    while ((duration -= kMaxDuration) > 0) {
      if (!nothing_) {
        std::vector<uint32_t> transparent(1, 0);
        nothing_ = Encode(transparent, Rect{0, 0, 1, 1}, true);
      }
      Push(*nothing_, std::min(duration, kMaxDuration));
    }
  }
  void Push(const Coded& coded, int64_t duration) {
    // A picture as WebPEncode writes it, or the bare bitstream.
    std::span<const uint8_t> bitstream = LosslessBitstream(coded.bytes);
    if (bitstream.empty()) bitstream = coded.bytes;
    animation_.Add(bitstream, coded.rect, static_cast<uint32_t>(duration), coded.blend);
  }

  std::string path_;
  uint32_t width_, height_;
  bool weigh_all_;
  bool fastest_;
  WebPConfig config_;
  SinkFile file_;
  WebpAnimationWriter animation_;
  Frame last_;
  int64_t end_ = 0;
  std::optional<Coded> pending_;
  int64_t pending_start_ = 0;
  std::optional<Coded> nothing_;

  // Last: its threads stop before what they use goes.
  OrderedJobs<Job> jobs_{std::min<size_t>(AllowedCores(), kMaxThreads), [this](Job& job) { Code(job); },
                         [this](Job& job) { Take(job); }};
};

}  // namespace

std::unique_ptr<FrameSink> MakeWebpSink(const SinkSetup& setup) {
  if (setup.width > WEBP_MAX_DIMENSION || setup.height > WEBP_MAX_DIMENSION) {
    throw ToolError(setup.path + ": WebP holds pictures of at most " + std::to_string(WEBP_MAX_DIMENSION) +
                    " pixels a side");
  }
  return std::make_unique<WebpSink>(setup);
}

}  // namespace zem::tools
