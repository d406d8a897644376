// Animated GIF through giflib. Each frame stores only the rectangle that
// changed, with unchanged pixels transparent where that encodes smaller,
// in the global colour table (the first frame's colours) when its colours
// are all there, else in a table of its own. Frames of at most 256 colours
// (every frame of an 8-bit file) keep every colour; others are reduced to
// 256 per frame (median cut, optionally dithered), and a pixel that did
// not change keeps the colour the GIF shows for it. Delays are whole
// centiseconds taken from the rounded frame times, so the total is kept;
// a frame that changes nothing lengthens the one before it.
// With more than one core the LZW codes are made beside the analysis, and
// while every image so far was exact (the GIF showing each frame as it is),
// the images of the next few frames are worked out on other threads from
// the frame and the one before; the chain takes them in order, as it would
// have made them, so the file is the same for any number of threads.
#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

#include "tools/colour.h"
#include "tools/export_pipeline.h"
#include "tools/export_sink.h"
#include "tools/gif_lzw.h"
#include "tools/inputs.h"

namespace zem::tools {
namespace {

constexpr double kCentisecondsPerSecond = 100;
constexpr size_t kMaxColours = 256;
constexpr size_t kMaxThreads = 8;

uint32_t Pack(const uint8_t* p) {
  return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
}

// A colour table: red, green, blue per entry, and the entry that stands
// for transparency (-1: none).
struct Table {
  std::vector<uint8_t> rgb;
  int transparent = -1;
  size_t size() const { return rgb.size() / 3; }
};

// How much larger, at most, the error of the last frame's colours may be
// than that of a frame's own for the frame to take them: 3/2.
constexpr uint64_t kReuseNum = 3, kReuseDen = 2;

uint64_t SquaredError(const std::vector<uint8_t>& rgb, const std::vector<uint8_t>& palette,
                      const std::vector<uint8_t>& indexes) {
  uint64_t sum = 0;
  for (size_t i = 0; i < indexes.size(); ++i) {
    for (size_t c = 0; c < 3; ++c) {
      const int d = rgb[i * 3 + c] - palette[size_t{indexes[i]} * 3 + c];
      sum += static_cast<uint64_t>(d * d);
    }
  }
  return sum;
}

// The distinct colours of some pixels in the order met, how many pixels
// have each, and each pixel's colour as its place among them.
struct CountedColours {
  std::vector<uint32_t> met;
  std::vector<uint64_t> counts;
  std::vector<uint16_t> ids;
};

// Counts colours as they are met, giving each the next id.
class ColourCounter {
 public:
  ColourCounter() : keys_(4096, kEmpty), values_(keys_.size()) {}
  // One more pixel of the colour; false when the colour is new and every id is taken.
  bool Add(uint32_t colour, uint16_t& id) {
    if (colour != last_) {
      last_ = colour;
      size_t at = Slot(colour);
      if (keys_[at] == kEmpty) {
        if (colours_.met.size() == kMaxIds) return false;
        if (2 * (colours_.met.size() + 1) > keys_.size()) {
          keys_.assign(keys_.size() * 2, kEmpty);
          ++bits_;
          values_.resize(keys_.size());
          for (size_t i = 0; i < colours_.met.size(); ++i) {
            const size_t to = Slot(colours_.met[i]);
            keys_[to] = colours_.met[i], values_[to] = static_cast<uint16_t>(i);
          }
          at = Slot(colour);
        }
        keys_[at] = colour, values_[at] = static_cast<uint16_t>(colours_.met.size());
        colours_.met.push_back(colour);
        colours_.counts.push_back(0);
      }
      last_id_ = values_[at];
    }
    id = last_id_;
    ++colours_.counts[last_id_];
    return true;
  }
  // `pixels` more of the colour of an id given before.
  void Count(uint16_t id, uint64_t pixels) { colours_.counts[id] += pixels; }
  size_t size() const { return colours_.met.size(); }
  // The colours so far, `ids` left to the caller.
  CountedColours& colours() { return colours_; }

 private:
  static constexpr uint32_t kEmpty = UINT32_MAX;
  static constexpr size_t kMaxIds = size_t{UINT16_MAX} + 1;
  // Open addressing, at most half full.
  size_t Slot(uint32_t colour) const {
    const size_t mask = keys_.size() - 1;
    size_t at = static_cast<size_t>((uint64_t{colour} * 0x9E3779B97F4A7C15u) >> (64 - bits_));
    while (keys_[at] != kEmpty && keys_[at] != colour) at = (at + 1) & mask;
    return at;
  }
  std::vector<uint32_t> keys_;
  std::vector<uint16_t> values_;
  int bits_ = 12;
  uint32_t last_ = kEmpty;
  uint16_t last_id_ = 0;
  CountedColours colours_;
};

// None when the pixels have more colours than ids can tell apart.
std::optional<CountedColours> CountColours(const std::vector<uint8_t>& rgb) {
  ColourCounter counter;
  std::vector<uint16_t> ids(rgb.size() / 3);
  for (size_t i = 0; i < ids.size(); ++i) {
    if (!counter.Add(Pack(&rgb[i * 3]), ids[i])) return std::nullopt;
  }
  CountedColours out = std::move(counter.colours());
  out.ids = std::move(ids);
  return out;
}

// Each colour's nearest entry (of the ids from `begin` to `end`, into
// `entries`), and the squared error of all the pixels so mapped.
uint64_t NearestEntries(PaletteMapper& mapper, const CountedColours& colours, size_t begin, size_t end,
                        std::vector<uint8_t>& entries) {
  const std::vector<uint8_t>& palette = mapper.palette();
  uint64_t error = 0;
  for (size_t id = begin; id < end; ++id) {
    const uint32_t c = colours.met[id];
    const int rgb[3] = {static_cast<int>(c >> 16), static_cast<int>(c >> 8 & 0xff), static_cast<int>(c & 0xff)};
    entries[id] = mapper.Nearest(static_cast<uint8_t>(rgb[0]), static_cast<uint8_t>(rgb[1]), static_cast<uint8_t>(rgb[2]));
    uint64_t sum = 0;
    for (size_t k = 0; k < 3; ++k) {
      const int d = rgb[k] - palette[size_t{entries[id]} * 3 + k];
      sum += static_cast<uint64_t>(d * d);
    }
    error += sum * colours.counts[id];
  }
  return error;
}
std::vector<uint8_t> NearestEntries(PaletteMapper& mapper, const CountedColours& colours, uint64_t& error) {
  std::vector<uint8_t> entries(colours.met.size());
  error = NearestEntries(mapper, colours, 0, entries.size(), entries);
  return entries;
}

// A set of at most kMaxColours colours with an index each: open
// addressing in a table four times that size.
class ColourIndex {
 public:
  ColourIndex() { keys_.fill(kEmpty); }
  // The colour's index, the colour added with `index` unless present; -1
  // when it is not and the set is full.
  int Add(uint32_t colour, uint8_t index) {
    size_t at = Slot(colour);
    while (keys_[at] != kEmpty && keys_[at] != colour) at = (at + 1) % kSlots;
    if (keys_[at] == colour) return values_[at];
    if (size_ == kMaxColours) return -1;
    keys_[at] = colour, values_[at] = index, ++size_;
    return index;
  }
  // The colour's index, -1 when it is not present.
  int Lookup(uint32_t colour) const {
    for (size_t at = Slot(colour);; at = (at + 1) % kSlots) {
      if (keys_[at] == colour) return values_[at];
      if (keys_[at] == kEmpty) return -1;
    }
  }
  size_t size() const { return size_; }

 private:
  static constexpr size_t kSlots = 4 * kMaxColours;
  static constexpr uint32_t kEmpty = UINT32_MAX;
  static size_t Slot(uint32_t colour) { return (colour * 2654435761u) >> 22; }
  std::array<uint32_t, kSlots> keys_;
  std::array<uint8_t, kSlots> values_{};
  size_t size_ = 0;
};

// The distinct colours of some pixels: `table`, sorted, as a colour table
// holds them; and each pixel's colour as its place among them in the
// order they were met (`ids`; `met`).
struct ExactColours {
  std::vector<uint8_t> table;
  std::vector<uint32_t> met;
  std::vector<uint8_t> ids;
};

// Fills `table` from `met`.
void SortTable(ExactColours& colours) {
  std::vector<uint32_t> sorted = colours.met;
  std::sort(sorted.begin(), sorted.end());
  colours.table.clear();
  for (uint32_t c : sorted) colours.table.insert(colours.table.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
}

// The colours of the pixels: none when there are more than `limit`.
std::optional<ExactColours> FindExactColours(const std::vector<uint8_t>& rgb, size_t limit) {
  ExactColours out;
  out.ids.resize(rgb.size() / 3);
  ColourIndex set;
  uint32_t last = UINT32_MAX;
  uint8_t last_id = 0;
  for (size_t i = 0; i < out.ids.size(); ++i) {
    const uint32_t c = Pack(&rgb[i * 3]);
    if (c != last) {
      last = c;
      const size_t before = set.size();
      const int id = set.Add(c, static_cast<uint8_t>(before));
      if (id < 0 || set.size() > limit) return std::nullopt;
      if (set.size() != before) out.met.push_back(c);
      last_id = static_cast<uint8_t>(id);
    }
    out.ids[i] = last_id;
  }
  SortTable(out);
  return out;
}

struct MapFree {
  void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};
using MapPtr = std::unique_ptr<ColorMapObject, MapFree>;

// giflib's form of a table: a power of two of entries, at least 2.
MapPtr MakeMap(const Table& table) {
  int count = 2;
  while (static_cast<size_t>(count) < table.size()) count *= 2;
  std::vector<GifColorType> colours(static_cast<size_t>(count), GifColorType{0, 0, 0});
  for (size_t i = 0; i < table.size(); ++i)
    colours[i] = {table.rgb[i * 3], table.rgb[i * 3 + 1], table.rgb[i * 3 + 2]};
  MapPtr map(GifMakeMapObject(count, colours.data()));
  if (!map) throw ToolError("out of memory");
  return map;
}

// One GIF image: its place, its table (none: the global one) and indexes.
struct Image {
  uint32_t x = 0, y = 0, width = 0, height = 0;
  std::optional<Table> local;
  int transparent = -1;
  std::vector<uint8_t> indexes;
  bool quantised = false;
  std::vector<uint8_t> encoded;  // the image descriptor, its table and its data, as the file holds them
  int64_t start_cs = 0, end_cs = 0;
};

// The graphic control extension before an image: its delay and transparency.
std::vector<uint8_t> ControlBlock(const Image& image) {
  GraphicsControlBlock gcb{};
  gcb.DisposalMode = DISPOSE_DO_NOT;
  gcb.DelayTime = static_cast<int>(std::clamp<int64_t>(image.end_cs - image.start_cs, 0, 65535));
  gcb.TransparentColor = image.transparent < 0 ? NO_TRANSPARENT_COLOR : image.transparent;
  std::vector<uint8_t> block = {0x21, GRAPHICS_EXT_FUNC_CODE, 4, 0, 0, 0, 0, 0};
  EGifGCBToExtension(&gcb, &block[3]);
  return block;
}

// A giflib encoder whose output collects in memory.
class Encoder {
 public:
  Encoder() {
    int error = 0;
    gif_ = EGifOpen(this, &Encoder::Output, &error);
    if (!gif_) throw ToolError(std::string("giflib: ") + GifErrorString(error));
    EGifSetGifVersion(gif_, true);
  }
  ~Encoder() {
    if (gif_) EGifCloseFile(gif_, nullptr);
  }
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  void Screen(uint32_t width, uint32_t height, const ColorMapObject* global) {
    Check(EGifPutScreenDesc(gif_, static_cast<int>(width), static_cast<int>(height), 8, 0, global));
  }
  // Plays in all; 0: for ever, 1: once (no loop extension).
  void Loop(uint32_t plays) {
    if (plays == 1) return;
    const uint32_t repeats = plays == 0 ? 0 : std::min<uint32_t>(plays - 1, 65535);
    const uint8_t count[3] = {1, static_cast<uint8_t>(repeats), static_cast<uint8_t>(repeats >> 8)};
    Check(EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE));
    Check(EGifPutExtensionBlock(gif_, 11, "NETSCAPE2.0"));
    Check(EGifPutExtensionBlock(gif_, 3, count));
    Check(EGifPutExtensionTrailer(gif_));
  }
  void Close() {
    int error = 0;
    GifFileType* gif = gif_;
    gif_ = nullptr;
    if (EGifCloseFile(gif, &error) != GIF_OK)
      throw ToolError(std::string("giflib: ") + GifErrorString(error));
  }
  // What was written since the last call.
  std::vector<uint8_t> Take() { return std::exchange(bytes_, {}); }
  size_t written() const { return bytes_.size(); }

 private:
  static int Output(GifFileType* gif, const GifByteType* data, int length) {
    auto* self = static_cast<Encoder*>(gif->UserData);
    self->bytes_.insert(self->bytes_.end(), data, data + length);
    return length;
  }
  void Check(int rc) const {
    if (rc != GIF_OK) throw ToolError(std::string("giflib: ") + GifErrorString(gif_->Error));
  }

  GifFileType* gif_ = nullptr;
  std::vector<uint8_t> bytes_;
};

class GifSink : public FrameSink {
 public:
  explicit GifSink(const SinkSetup& setup)
      : file_(setup.path),
        width_(setup.width),
        height_(setup.height),
        loop_(setup.loop),
        dither_(setup.dither),
        notes_(setup.notes),
        name_(setup.name) {
    if (setup.fps > 50 && notes_) {
      std::fprintf(notes_,
                   "%s: at %.2f frames/s some delays are under 2 centiseconds, which browsers show as 10\n",
                   setup.name.c_str(), setup.fps);
    }
    // With a second core, an image's LZW codes and its writing go on while the next frame is analysed,
    // and the images of frames ahead are worked out on threads of their own.
    if (const size_t threads = std::min<size_t>(AllowedCores(), kMaxThreads); threads > 1) {
      writer_ = std::make_unique<SerialWorker>(2);
      ahead_ = 2 * threads;
      pool_ = std::make_unique<OrderedPool>(threads);
      beside_ = std::make_unique<OrderedPool>(1);
    }
  }

  void Add(std::vector<uint8_t> rgb, FrameTime time) override {
    auto now = std::make_shared<const std::vector<uint8_t>>(std::move(rgb));
    if (!pool_) return Process(std::move(now), time, nullptr);
    if (!source_) {
      source_ = now;
      return Process(std::move(now), time, nullptr);
    }
    // The image is worked out ahead only while the GIF shows the frames
    // exactly (else the chain would not use it); the change, for the chain
    // to quantise from, where there is no image.
    auto job = std::make_shared<Job>();
    job->before = source_, job->now = now, job->time = time, job->exact = shown_is_source_;
    jobs_.push_back(job);
    pool_->Post([this, job = job.get()] {
      if (job->exact) {
        job->image = MakeImage(*job->now, *job->before, false, &job->needs_chain);
        // Its bytes too, off the writer's thread: the image is final once the chain takes it.
        if (job->image) Encode(*job->image);
      }
      if (!job->exact || job->needs_chain) job->change = FindChange(*job->now, *job->before);
      job->before.reset();
    });
    source_ = std::move(now);
    while (jobs_.size() > ahead_) TakeOldest();
  }

  void Finish() override {
    Drain();
    if (pending_) Put(std::move(*pending_));
    pending_.reset();
    if (writer_) writer_->Drain();
    encoder_.Close();
    Flush();
    file_.Commit();
  }
  void Drain() override {
    while (!jobs_.empty()) TakeOldest();
    if (writer_) writer_->Drain();
  }

 private:
  using Frame = std::shared_ptr<const std::vector<uint8_t>>;
  // What changed between two frames, found ahead of the chain: the
  // rectangle, which of its pixels changed, and (undithered) the colours
  // of those, with their ids in the rectangle's order; the rectangle's
  // pixels, and the runs of those that changed and of those that did not.
  struct SourceChange {
    std::optional<PixelRect> rect;
    std::vector<uint8_t> moved;
    ColourCounter counter;
    std::vector<uint16_t> ids;
    bool counted = false;  // every changed pixel's colour has an id
    std::vector<uint8_t> pixels;
    // Pixels next to each other on a row: the first's place in the rectangle and in the frame.
    struct Run {
      uint32_t in_rect, in_frame, length;
    };
    std::vector<Run> moves, still;
  };

  SourceChange FindChange(const std::vector<uint8_t>& now, const std::vector<uint8_t>& before) const {
    SourceChange change;
    change.rect = ChangedRect(now, before, width_, height_);
    if (!change.rect) return change;
    const PixelRect r = *change.rect;
    change.moved.resize(size_t{r.width} * r.height);
    change.ids.resize(change.moved.size());
    bool counted = !dither_;
    for (uint32_t y = 0; y < r.height; ++y) {
      const size_t from = (size_t{r.y + y} * width_ + r.x) * 3;
      const uint8_t* a = &now[from];
      const uint8_t* b = &before[from];
      uint8_t* moved = &change.moved[size_t{y} * r.width];
      uint16_t* ids = &change.ids[size_t{y} * r.width];
      for (uint32_t x = 0; x < r.width; ++x, a += 3, b += 3) {
        moved[x] = static_cast<uint8_t>((a[0] != b[0]) | (a[1] != b[1]) | (a[2] != b[2]));
        if (moved[x] && counted) counted = change.counter.Add(Pack(a), ids[x]);
      }
    }
    change.counted = counted;
    if (!counted) return change;
    change.pixels.resize(change.moved.size() * 3);
    for (uint32_t y = 0; y < r.height; ++y) {
      const size_t row = size_t{y} * r.width, at = size_t{r.y + y} * width_ + r.x;
      std::memcpy(&change.pixels[row * 3], &now[at * 3], size_t{r.width} * 3);
      for (uint32_t x = 0; x < r.width;) {
        const uint8_t moved = change.moved[row + x];
        uint32_t end = x + 1;
        while (end < r.width && change.moved[row + end] == moved) ++end;
        (moved ? change.moves : change.still)
            .push_back({static_cast<uint32_t>(row + x), static_cast<uint32_t>(at + x), end - x});
        x = end;
      }
    }
    return change;
  }

  // The image that brings the GIF from what it shows to `now`, from the
  // change since the frame before, where the change settles it: none when
  // nothing changed; a quantised image when the changed pixels have more
  // colours than a table holds and the rectangle is the change's (each of
  // its edges has a changed pixel the GIF shows otherwise). *made false
  // when it does not settle it.
  std::optional<Image> FromChange(SourceChange& change, const std::vector<uint8_t>& now, bool& made) {
    made = !change.rect;
    if (made || !change.counted || change.counter.size() <= kMaxColours) return std::nullopt;
    const PixelRect r = *change.rect;
    const std::vector<uint8_t>& moved = change.moved;
    auto redrawn = [&](uint32_t x, uint32_t y) {
      const size_t at = (size_t{r.y + y} * width_ + r.x + x) * 3;
      return moved[size_t{y} * r.width + x] &&
             ((now[at] ^ shown_[at]) | (now[at + 1] ^ shown_[at + 1]) | (now[at + 2] ^ shown_[at + 2])) != 0;
    };
    auto row_redrawn = [&](uint32_t y) {
      for (uint32_t x = 0; x < r.width; ++x)
        if (redrawn(x, y)) return true;
      return false;
    };
    auto column_redrawn = [&](uint32_t x) {
      for (uint32_t y = 0; y < r.height; ++y)
        if (redrawn(x, y)) return true;
      return false;
    };
    if (!row_redrawn(0) || !row_redrawn(r.height - 1) || !column_redrawn(0) || !column_redrawn(r.width - 1))
      return std::nullopt;
    // The rectangle as the GIF is to show it: the changed pixels, and what
    // it shows where the source did not change. Those are counted, not
    // copied into `rect`: quantised from counted colours, the image reads
    // each pixel's id, not its colour.
    const size_t area = size_t{r.width} * r.height;
    std::vector<uint8_t> rect = std::move(change.pixels), changed(area);
    for (const SourceChange::Run& run : change.moves) {
      const uint8_t* a = &now[size_t{run.in_frame} * 3];
      const uint8_t* shown = &shown_[size_t{run.in_frame} * 3];
      uint8_t* out = &changed[run.in_rect];
      for (uint32_t k = 0; k < run.length; ++k, a += 3, shown += 3)
        out[k] = ((a[0] ^ shown[0]) | (a[1] ^ shown[1]) | (a[2] ^ shown[2])) != 0;
    }
    // Those it shows are of few colours, mostly in runs, found again through a small table of their own.
    constexpr size_t kRecent = 4096;
    std::vector<uint32_t> recent(kRecent, UINT32_MAX);
    std::vector<uint16_t> recent_ids(kRecent);
    uint32_t last = UINT32_MAX;
    uint16_t last_id = 0;
    uint64_t run = 0;
    for (const SourceChange::Run& still : change.still) {
      const uint8_t* shown = &shown_[size_t{still.in_frame} * 3];
      uint16_t* ids = &change.ids[still.in_rect];
      for (uint32_t k = 0; k < still.length; ++k, shown += 3) {
        const uint32_t colour = Pack(shown);
        if (colour != last) {
          if (run) change.counter.Count(last_id, run);
          run = 0;
          last = colour;
          const size_t slot = (colour * 2654435761u) >> 20;
          if (recent[slot] != colour) {
            if (!change.counter.Add(colour, last_id)) return std::nullopt;
            recent[slot] = colour, recent_ids[slot] = last_id;
            ids[k] = last_id;
            continue;
          }
          last_id = recent_ids[slot];
        }
        ids[k] = last_id;
        ++run;
      }
    }
    if (run) change.counter.Count(last_id, run);
    CountedColours colours = std::move(change.counter.colours());
    colours.ids = std::move(change.ids);
    Image base;
    base.x = r.x, base.y = r.y, base.width = r.width, base.height = r.height;
    made = true;
    return Choose(DrawQuantised(base, rect, &colours), changed, shown_, false);
  }

  // A frame whose image or change is worked out ahead: the image as it
  // would be if the GIF showed the frame before as it is (while every
  // image so far was exact), else the change.
  struct Job {
    Frame before, now;
    FrameTime time;
    bool exact = false;  // the image was worked out
    std::optional<Image> image;
    bool needs_chain = false;  // the image needs quantising: none worked out
    std::optional<SourceChange> change;
  };

  void TakeOldest() {
    pool_->Take();
    const std::shared_ptr<Job> job = std::move(jobs_.front());
    jobs_.pop_front();
    Process(std::move(job->now), job->time, job.get());
  }

  // The serial chain: the image that brings what the GIF shows to the frame.
  void Process(Frame now, FrameTime time, Job* ahead) {
    const int64_t start = TimeUnits(time.start, kCentisecondsPerSecond);
    const int64_t end = TimeUnits(time.end, kCentisecondsPerSecond);
    const bool first = shown_.empty();
    const bool target_is_source = first || shown_is_source_;
    std::optional<Image> image;
    bool made = ahead && ahead->exact && shown_is_source_ && !ahead->needs_chain;
    if (made) {
      image = std::move(ahead->image);
    } else if (ahead && ahead->change) {
      image = FromChange(*ahead->change, *now, made);
    }
    // What the GIF is to show: the frame itself while it shows the frame before as it is.
    const std::vector<uint8_t>* to_show = shown_is_source_ ? now.get() : &target_;
    if (!made) {
      if (first) {
        First(*now);
      } else if (!shown_is_source_) {
        // Where the source did not change, the GIF keeps showing what it shows.
        // (The buffers in locals: stores of bytes would make the compiler load the members again.)
        const size_t stride = size_t{width_} * 3;
        const uint8_t* rgb = now->data();
        const uint8_t* before = last_->data();
        const uint8_t* shown = shown_.data();
        uint8_t* target = target_.data();
        for (size_t row = 0; row < now->size(); row += stride) {
          if (std::memcmp(rgb + row, before + row, stride) == 0) {
            std::memcpy(target + row, shown + row, stride);
            continue;
          }
          for (size_t i = row; i < row + stride; i += 3) {
            const bool same = ((rgb[i] ^ before[i]) | (rgb[i + 1] ^ before[i + 1]) | (rgb[i + 2] ^ before[i + 2])) == 0;
            const uint8_t* from = same ? shown + i : rgb + i;
            target[i] = from[0], target[i + 1] = from[1], target[i + 2] = from[2];
          }
        }
      }
      image = MakeImage(*to_show, shown_, first, nullptr);
    }
    shown_is_source_ = target_is_source && !(image && image->quantised);
    if (!image) {
      last_ = std::move(now);
      pending_->end_cs = end;
      return;
    }
    if (image->quantised) {
      Show(*image);
    } else {
      ShowExact(*image, *to_show);
    }
    last_ = std::move(now);
    // An exact image may have redrawn the last pixels the GIF showed otherwise.
    if (!shown_is_source_ && !image->quantised) shown_is_source_ = shown_ == *last_;
    image->start_cs = start;
    image->end_cs = end;
    if (pending_) Put(std::move(*pending_));
    pending_ = std::move(image);
  }

  // The global table and the file's head, from the first frame's colours.
  void First(const std::vector<uint8_t>& rgb) {
    shown_.assign(rgb.size(), 0);
    target_ = rgb;
    if (auto colours = FindExactColours(rgb, kMaxColours)) {
      global_.rgb = std::move(colours->table);
    } else {
      Warn();
      ColourHistogram histogram;
      histogram.Add(rgb.data(), rgb.size() / 3);
      global_.rgb = histogram.MakePalette(kMaxColours - 1);
    }
    if (global_.size() < kMaxColours) {
      global_.transparent = static_cast<int>(global_.size());
      global_.rgb.insert(global_.rgb.end(), {0, 0, 0});
    }
    for (size_t i = 0; i < global_.size(); ++i) {
      global_colours_.push_back(Pack(&global_.rgb[i * 3]));
      if (static_cast<int>(i) != global_.transparent)
        (void)global_index_.Add(global_colours_.back(), static_cast<uint8_t>(i));
    }
    MapPtr map = MakeMap(global_);
    encoder_.Screen(width_, height_, map.get());
    encoder_.Loop(loop_);
    Flush();
  }

  void Warn() {
    if (!warned_ && notes_) {
      std::fprintf(notes_, "%s: frames of more than 256 colours are reduced to 256 each%s\n", name_.c_str(),
                   dither_ ? ", dithered" : " (--dither diffuses the error)");
    }
    warned_ = true;
  }

  // A task of beside_'s, waited for before what it uses goes.
  struct Beside {
    OrderedPool* pool = nullptr;
    size_t tasks = 0;
    void Post(OrderedPool& to, std::function<void()> task) {
      pool = &to;
      ++tasks;
      to.Post(std::move(task));
    }
    void Wait() {
      for (; tasks; --tasks) pool->Take();
    }
    ~Beside() {
      try {
        Wait();
      } catch (...) {  // the failure that unwinds comes first
      }
    }
  };

  // The rectangle's pixels as indexes in a median-cut palette of their own
  // (an entry left for transparency) or, where it serves nearly as well,
  // in the last quantised image's: pixels then keep their colour from
  // frame to frame, and more of them can be left transparent.
  // last_quantised_ becomes the palette taken.
  // `counted`: the rectangle's colours when they are already counted (undithered only).
  std::vector<uint8_t> QuantiseRect(const std::vector<uint8_t>& rect, uint32_t width, uint32_t height,
                                    CountedColours* counted) {
    Warn();
    std::vector<uint8_t> indexes(rect.size() / 3);
    // Undithered, a colour takes its nearest entry wherever it is: each
    // colour is looked up once, and the pixels take their colour's entry.
    std::optional<CountedColours> own;
    if (!dither_ && !counted) own = CountColours(rect);
    CountedColours* colours = counted ? counted : own ? &*own : nullptr;
    if (colours) {
      // The last palette's entries for the colours are found beside the
      // new palette, on another thread where there is one, and then the
      // new palette's for the second half of the colours, in a mapper of its own.
      uint64_t last_error = 0, second_error = 0;
      std::vector<uint8_t> again;
      const size_t n = colours->met.size(), half = beside_ ? n / 2 : n;
      std::vector<uint8_t> entries(n);
      auto find_again = [&] { again = NearestEntries(*last_quantised_, *colours, last_error); };
      Beside beside;
      if (last_quantised_ && beside_) beside.Post(*beside_, find_again);
      std::vector<uint8_t> palette =
          MedianCutPalette(colours->met.data(), colours->counts.data(), colours->met.size(), kMaxColours - 1);
      if (half < n) {
        if (helper_) {
          helper_->Reset(palette);
        } else {
          helper_.emplace(palette);
        }
        beside.Post(*beside_, [&] { second_error = NearestEntries(*helper_, *colours, half, n, entries); });
      }
      PaletteMapper mapper = NewMapper(std::move(palette));
      uint64_t error = NearestEntries(mapper, *colours, 0, half, entries);
      beside.Wait();
      error += second_error;
      bool reused = false;
      if (last_quantised_) {
        if (!beside_) find_again();
        if (kReuseDen * last_error <= kReuseNum * error) entries = std::move(again), reused = true;
      }
      if (reused) {
        Keep(std::move(mapper));
      } else if (last_quantised_) {
        Keep(std::exchange(*last_quantised_, std::move(mapper)));
      } else {
        last_quantised_ = std::move(mapper);
      }
      for (size_t i = 0; i < indexes.size(); ++i) indexes[i] = entries[colours->ids[i]];
      return indexes;
    }
    ColourHistogram histogram;
    histogram.Add(rect.data(), indexes.size());
    PaletteMapper mapper = NewMapper(histogram.MakePalette(kMaxColours - 1));
    mapper.Map(rect.data(), width, height, dither_, indexes.data());
    if (last_quantised_) {
      std::vector<uint8_t> again(indexes.size());
      last_quantised_->Map(rect.data(), width, height, dither_, again.data());
      if (kReuseDen * SquaredError(rect, last_quantised_->palette(), again) <=
          kReuseNum * SquaredError(rect, mapper.palette(), indexes)) {
        Keep(std::move(mapper));
        return again;
      }
      Keep(std::exchange(*last_quantised_, std::move(mapper)));
      return indexes;
    }
    last_quantised_ = std::move(mapper);
    return indexes;
  }

  // A mapper for the palette, in the storage of one no longer used where there is one.
  PaletteMapper NewMapper(std::vector<uint8_t> palette) {
    if (!spare_) return PaletteMapper(std::move(palette));
    PaletteMapper mapper = std::move(*spare_);
    spare_.reset();
    mapper.Reset(std::move(palette));
    return mapper;
  }
  void Keep(PaletteMapper mapper) { spare_ = std::move(mapper); }

  // The image that brings the GIF from `shown` to `target`, or none when
  // they agree; with `needs_chain`, also none where the image would be
  // quantised (the quantiser's state is the chain's), *needs_chain then set.
  std::optional<Image> MakeImage(const std::vector<uint8_t>& target, const std::vector<uint8_t>& shown, bool first,
                                 bool* needs_chain) {
    const std::optional<PixelRect> place =
        first ? PixelRect{0, 0, width_, height_} : ChangedRect(target, shown, width_, height_);
    if (!place) return std::nullopt;
    const size_t stride = size_t{width_} * 3;
    const uint32_t left = place->x, top = place->y;
    Image base;
    base.x = left, base.y = top, base.width = place->width, base.height = place->height;
    const size_t row_bytes = size_t{base.width} * 3;
    // Scratch of this thread's, kept from image to image.
    thread_local std::vector<uint8_t> rect, changed;
    rect.resize(row_bytes * base.height);
    changed.assign(size_t{base.width} * base.height, 1);
    for (uint32_t y = 0; y < base.height; ++y) {
      const size_t from = (top + y) * stride + size_t{left} * 3;
      std::memcpy(&rect[y * row_bytes], &target[from], row_bytes);
      if (first) continue;
      const uint8_t* a = &target[from];
      const uint8_t* b = &shown[from];
      uint8_t* out = &changed[size_t{y} * base.width];
      for (uint32_t x = 0; x < base.width; ++x, a += 3, b += 3)
        out[x] = static_cast<uint8_t>((a[0] != b[0]) | (a[1] != b[1]) | (a[2] != b[2]));
    }
    // Most often every colour is the global table's: the ids are its entries.
    if (std::optional<std::vector<uint8_t>> indexes = GlobalIndexes(rect))
      return ExactImage(base, *indexes, global_colours_, true, changed, first);
    // The first image is drawn whole: under it there is only the viewer's background.
    const std::optional<ExactColours> colours = FindExactColours(rect, kMaxColours);
    if (colours) return ExactImage(base, colours->ids, colours->met, false, changed, first);
    if (needs_chain) {
      *needs_chain = true;
      return std::nullopt;
    }
    return Choose(DrawQuantised(base, rect), changed, shown, first);
  }

  // The pixels' entries in the global table (each colour's first),
  // none when a colour is not there.
  std::optional<std::vector<uint8_t>> GlobalIndexes(const std::vector<uint8_t>& rgb) const {
    if (global_index_.size() == 0) return std::nullopt;
    std::vector<uint8_t> out(rgb.size() / 3);
    const uint8_t* pixel = rgb.data();
    uint32_t last = UINT32_MAX;
    int index = 0;
    for (size_t i = 0; i < out.size(); ++i, pixel += 3) {
      const uint32_t c = Pack(pixel);
      if (c != last) {
        last = c;
        index = global_index_.Lookup(c);
        if (index < 0) return std::nullopt;
      }
      out[i] = static_cast<uint8_t>(index);
    }
    return out;
  }

  // The quantised image, or its form with the pixels that look as they did transparent where that encodes smaller.
  Image Choose(Image image, const std::vector<uint8_t>& changed, const std::vector<uint8_t>& shown, bool first) {
    if (first) return image;
    std::optional<Image> see_through = SeeThrough(image, changed, shown);
    if (see_through && see_through->transparent >= 0 &&
        SeeThroughWins(Steps(see_through->indexes), Steps(image.indexes)))
      image = std::move(*see_through);
    return image;
  }

  // Which of an image's two forms to encode: the one with its unchanged
  // pixels transparent unless it has clearly more steps (neighbours of
  // different indexes, row ends included), which LZW's output follows
  // closely enough to leave encoding both.
  static bool SeeThroughWins(size_t see_through_steps, size_t opaque_steps) {
    return see_through_steps * kStepsDen < opaque_steps * kStepsNum + kStepsDen;
  }
  static constexpr size_t kStepsNum = 21, kStepsDen = 20;
  static size_t Steps(const std::vector<uint8_t>& indexes) {
    size_t steps = 0;
    for (size_t i = 1; i < indexes.size(); ++i) steps += indexes[i] != indexes[i - 1];
    return steps;
  }
  // The steps of exact indexes and of their transparent form, where the
  // unchanged pixels take an entry of their own and the colours keep their
  // distinctions; and how many pixels did not change.
  struct BothSteps {
    size_t opaque = 0, see_through = 0, still = 0;
  };
  static BothSteps CountSteps(const std::vector<uint8_t>& indexes, const std::vector<uint8_t>& changed) {
    BothSteps steps;
    if (indexes.empty()) return steps;
    steps.still = !changed[0];
    for (size_t i = 1; i < indexes.size(); ++i) {
      const bool step = indexes[i] != indexes[i - 1];
      steps.opaque += step;
      steps.see_through += changed[i] != changed[i - 1] || (changed[i] && step);
      steps.still += !changed[i];
    }
    return steps;
  }

  // The quantised image with the pixels that look as they did made
  // transparent, when its table has room for the entry.
  std::optional<Image> SeeThrough(const Image& opaque, const std::vector<uint8_t>& changed,
                                  const std::vector<uint8_t>& shown_now) const {
    Image image = opaque;
    image.encoded.clear();
    Table* table = nullptr;
    if (image.local && image.local->size() < kMaxColours) {
      table = &*image.local;
      table->transparent = static_cast<int>(table->size());
      table->rgb.insert(table->rgb.end(), {0, 0, 0});
    } else if (!image.local && global_.transparent >= 0) {
      image.transparent = global_.transparent;
    } else {
      return std::nullopt;
    }
    const Table& colours = table ? *table : global_;
    image.transparent = colours.transparent;
    const uint8_t clear = static_cast<uint8_t>(image.transparent);
    const uint8_t* entries = colours.rgb.data();
    for (uint32_t y = 0; y < image.height; ++y) {
      const size_t row = size_t{y} * image.width;
      const uint8_t* shown = &shown_now[(size_t{image.y + y} * width_ + image.x) * 3];
      const uint8_t* is_changed = &changed[row];
      uint8_t* index = &image.indexes[row];
      for (uint32_t x = 0; x < image.width; ++x, shown += 3) {
        const uint8_t* entry = entries + size_t{index[x]} * 3;
        const bool same = ((entry[0] ^ shown[0]) | (entry[1] ^ shown[1]) | (entry[2] ^ shown[2])) == 0;
        index[x] = !is_changed[x] || same ? clear : index[x];
      }
    }
    return image;
  }

  // The image of the rectangle's pixels quantised, in the last quantised
  // palette's colours (QuantiseRect's); `counted` as QuantiseRect's.
  Image DrawQuantised(const Image& base, const std::vector<uint8_t>& rect, CountedColours* counted = nullptr) {
    Image image = base;
    image.indexes = QuantiseRect(rect, image.width, image.height, counted);
    image.quantised = true;
    const std::vector<uint8_t>& quantised = last_quantised_->palette();
    if (quantised.size() + 3 * (global_.transparent >= 0) != global_.rgb.size() ||
        !std::equal(quantised.begin(), quantised.end(), global_.rgb.begin()))
      image.local = Table{quantised, -1};
    return image;
  }

  // Whether every colour is an entry of the global table other than its transparent one.
  bool InGlobal(const std::vector<uint32_t>& colours) const {
    return std::all_of(colours.begin(), colours.end(), [&](uint32_t c) { return global_index_.Lookup(c) >= 0; });
  }

  // The exact image of a rectangle whose pixels' colours are `ids` (`met`:
  // the colour of each; in_global: each id is its colour's entry in the
  // global table), with its unchanged pixels transparent where that
  // encodes smaller. Its table is the global one where that holds its
  // colours (and transparency where it needs it), else the colours sorted.
  Image ExactImage(const Image& base, const std::vector<uint8_t>& ids, const std::vector<uint32_t>& met,
                   bool in_global, const std::vector<uint8_t>& changed, bool first) const {
    Image image = base;
    image.indexes.resize(ids.size());
    // Distinct colours have distinct indexes in any of the tables: the steps are those of the ids.
    bool see_through = false;
    if (!first) {
      const BothSteps steps = CountSteps(ids, changed);
      see_through = steps.still != 0 && steps.still != changed.size() &&
                    SeeThroughWins(steps.see_through, steps.opaque);
    }
    // The colours in the table: those of the changed pixels, or all.
    std::vector<uint32_t> colours;
    std::vector<uint8_t> used_ids;
    auto collect = [&](bool changed_only) {
      std::array<uint8_t, kMaxColours> used{};
      if (changed_only) {
        for (size_t i = 0; i < ids.size(); ++i) used[ids[i]] |= changed[i];
      } else {
        for (uint8_t id : ids) used[id] = 1;
      }
      colours.clear(), used_ids.clear();
      for (size_t id = 0; id < met.size(); ++id) {
        if (used[id]) colours.push_back(met[id]), used_ids.push_back(static_cast<uint8_t>(id));
      }
    };
    collect(see_through);
    // Too many for a table with a transparent entry.
    if (see_through && colours.size() > kMaxColours - 1) see_through = false, collect(false);
    std::array<uint8_t, kMaxColours> to{};
    if ((in_global || InGlobal(colours)) && (!see_through || global_.transparent >= 0)) {
      for (uint8_t id : used_ids) to[id] = in_global ? id : static_cast<uint8_t>(global_index_.Lookup(met[id]));
      if (see_through) image.transparent = global_.transparent;
    } else {
      // The colours sorted; each id the place of its colour.
      std::vector<std::pair<uint32_t, uint8_t>> sorted;
      for (uint8_t id : used_ids) sorted.emplace_back(met[id], id);
      std::sort(sorted.begin(), sorted.end());
      Table table;
      for (size_t k = 0; k < sorted.size(); ++k) {
        const uint32_t c = sorted[k].first;
        table.rgb.insert(table.rgb.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
        to[sorted[k].second] = static_cast<uint8_t>(k);
      }
      if (see_through) {
        table.transparent = static_cast<int>(table.size());
        table.rgb.insert(table.rgb.end(), {0, 0, 0});
        image.transparent = table.transparent;
      }
      image.local = std::move(table);
    }
    uint8_t* out = image.indexes.data();
    if (see_through) {
      const uint8_t clear = static_cast<uint8_t>(image.transparent);
      for (size_t i = 0; i < ids.size(); ++i) out[i] = changed[i] ? to[ids[i]] : clear;
    } else {
      for (size_t i = 0; i < ids.size(); ++i) out[i] = to[ids[i]];
    }
    return image;
  }

  // The image's bytes as the file will hold them: its descriptor, its
  // table and its data. False, with the bytes cut short, when they come
  // to `give_up` or more.
  bool Encode(Image& image, size_t give_up = SIZE_MAX) const {
    const Table& table = image.local ? *image.local : global_;
    int bits = 1;
    while ((size_t{1} << bits) < table.size()) ++bits;
    std::vector<uint8_t>& out = image.encoded;
    out.clear();
    out.reserve(16 + (size_t{3} << bits) + image.indexes.size());
    out.push_back(0x2c);
    for (uint32_t v : {image.x, image.y, image.width, image.height})
      out.insert(out.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
    out.push_back(image.local ? static_cast<uint8_t>(0x80 | (bits - 1)) : 0);
    if (image.local) {
      out.insert(out.end(), table.rgb.begin(), table.rgb.end());
      out.resize(out.size() + (size_t{3} << bits) - table.rgb.size(), 0);
    }
    return AppendGifImageData(image.indexes.data(), image.indexes.size(), std::max(bits, 2), out, give_up);
  }

  // What the GIF shows once the image is drawn.
  void Show(const Image& image) {
    const Table& table = image.local ? *image.local : global_;
    const uint8_t* entries = table.rgb.data();
    const int transparent = image.transparent;
    for (uint32_t y = 0; y < image.height; ++y) {
      const uint8_t* index = &image.indexes[size_t{y} * image.width];
      uint8_t* to = &shown_[(size_t{image.y + y} * width_ + image.x) * 3];
      for (uint32_t x = 0; x < image.width; ++x, to += 3) {
        // A transparent pixel is copied onto itself.
        const uint8_t* from = index[x] == transparent ? to : entries + size_t{index[x]} * 3;
        to[0] = from[0], to[1] = from[1], to[2] = from[2];
      }
    }
  }

  // What the GIF shows once an exact image of `target` is drawn: the
  // image's pixels are the target's, those left transparent already shown.
  void ShowExact(const Image& image, const std::vector<uint8_t>& target) {
    const size_t stride = size_t{width_} * 3, at = size_t{image.y} * stride + size_t{image.x} * 3;
    for (uint32_t y = 0; y < image.height; ++y)
      std::memcpy(&shown_[at + y * stride], &target[at + y * stride], size_t{image.width} * 3);
  }

  // The image encoded and written, on the writer's thread where there is one.
  // (An image worked out ahead comes encoded.)
  void Put(Image image) {
    if (!writer_) {
      Encode(image);
      return Write(image);
    }
    writer_->Post([this, image = std::move(image)]() mutable {
      if (image.encoded.empty()) Encode(image);
      Write(image);
    });
  }
  void Write(Image& image) {
    const std::vector<uint8_t> control = ControlBlock(image);
    file_.Write(control.data(), control.size());
    file_.Write(image.encoded.data(), image.encoded.size());
  }
  void Flush() {
    const std::vector<uint8_t> bytes = encoder_.Take();
    file_.Write(bytes.data(), bytes.size());
  }

  SinkFile file_;
  uint32_t width_, height_, loop_;
  bool dither_;
  std::FILE* notes_;
  std::string name_;
  bool warned_ = false;
  bool shown_is_source_ = false;  // the GIF shows the last frame exactly
  Encoder encoder_;
  Table global_;
  ColourIndex global_index_;  // each colour of global_'s its first entry, the transparent one left out
  std::vector<uint32_t> global_colours_;  // global_'s entries
  // The colours of the last quantised image, without transparency.
  std::optional<PaletteMapper> last_quantised_;
  std::optional<PaletteMapper> spare_;   // one no longer used
  std::optional<PaletteMapper> helper_;  // beside_'s
  Frame last_;    // the chain's last frame
  Frame source_;  // the last frame given
  std::vector<uint8_t> target_, shown_;
  std::optional<Image> pending_;
  size_t ahead_ = 0;  // frames given to the pool and not yet taken, at most
  std::deque<std::shared_ptr<Job>> jobs_;
  // Last: stopped before what their tasks use goes.
  std::unique_ptr<SerialWorker> writer_;
  std::unique_ptr<OrderedPool> pool_;
  std::unique_ptr<OrderedPool> beside_;  // for the chain's own work
};

}  // namespace

std::unique_ptr<FrameSink> MakeGifSink(const SinkSetup& setup) {
  if (setup.width > 65535 || setup.height > 65535)
    throw ToolError(setup.path + ": GIF holds pictures of at most 65535 pixels a side");
  return std::make_unique<GifSink>(setup);
}

}  // namespace zem::tools
