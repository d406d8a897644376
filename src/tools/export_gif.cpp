// Animated GIF through giflib. Each frame stores only the rectangle that
// changed, with unchanged pixels transparent where that encodes smaller,
// in the global colour table (the first frame's colours) when its colours
// are all there, else in a table of its own. Frames of at most 256 colours
// (every frame of an 8-bit file) keep every colour; others are reduced to
// 256 per frame (median cut, optionally dithered) over the rectangle the
// source changed in, and a pixel whose source did not change keeps the
// colour the GIF shows for it. Delays are whole centiseconds taken from the
// rounded frame times, so the total is kept; a frame that changes nothing
// lengthens the one before it.
// With more than one core the LZW codes are made beside the analysis, and
// the images of the next few frames are worked out on other threads: a
// quantised one from the frame and the one before, taking the last palette
// and what the GIF shows in frame order; an exact one while every image so
// far was exact (the GIF showing each frame as it is). The chain takes
// them in order, as it would have made them, so the file is the same for
// any number of threads.
#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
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
// The same against the error of the cut itself (each colour its part's
// mean, some way above that of each colour's nearest entry): 11/10.
constexpr uint64_t kCutReuseNum = 11, kCutReuseDen = 10;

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

// Counts colours as they are met, giving each the next id. The table is
// its thread's, kept from counter to counter: one counter at a time adds
// on a thread.
class ColourCounter {
 public:
  ColourCounter() : slots_(Scratch()) { NewStamp(); }
  // `pixels` more pixels of the colour; false when the colour is new and every id is taken.
  bool Add(uint32_t colour, uint16_t& id, uint64_t pixels = 1) {
    if (colour != last_) {
      last_ = colour;
      Slot* slot = Find(colour);
      if (slot->stamp != stamp_) {
        if (colours_.met.size() == kMaxIds) return false;
        if (2 * (colours_.met.size() + 1) > (size_t{1} << bits_)) {
          ++bits_;
          NewStamp();
          for (size_t i = 0; i < colours_.met.size(); ++i)
            *Find(colours_.met[i]) = {colours_.met[i], static_cast<uint16_t>(i), stamp_};
          slot = Find(colour);
        }
        *slot = {colour, static_cast<uint16_t>(colours_.met.size()), stamp_};
        colours_.met.push_back(colour);
        colours_.counts.push_back(0);
      }
      last_id_ = slot->id;
    }
    id = last_id_;
    colours_.counts[last_id_] += pixels;
    return true;
  }
  size_t size() const { return colours_.met.size(); }
  // `pixels` more pixels of the colour of `id`, which Add gave.
  void More(uint16_t id, uint64_t pixels) { colours_.counts[id] += pixels; }
  // The colours so far, `ids` left to the caller.
  CountedColours& colours() { return colours_; }

 private:
  static constexpr size_t kMaxIds = size_t{UINT16_MAX} + 1;
  static constexpr int kMaxBits = 17;  // kMaxIds at most half full
  // A slot holds a colour of this counter's while its stamp is the counter's.
  struct Slot {
    uint32_t colour;
    uint16_t id, stamp;
  };
  static std::vector<Slot>& Scratch() {
    thread_local std::vector<Slot> slots(size_t{1} << kMaxBits, Slot{0, 0, 0});
    return slots;
  }
  void NewStamp() {
    thread_local uint16_t stamp = 0;
    if (++stamp == 0) {
      std::fill(slots_.begin(), slots_.end(), Slot{0, 0, 0});
      stamp = 1;
    }
    stamp_ = stamp;
  }
  // Open addressing in the table's first 1 << bits_ slots, at most half full.
  Slot* Find(uint32_t colour) {
    const size_t mask = (size_t{1} << bits_) - 1;
    size_t at = static_cast<size_t>((uint64_t{colour} * 0x9E3779B97F4A7C15u) >> (64 - bits_));
    while (slots_[at].stamp == stamp_ && slots_[at].colour != colour) at = (at + 1) & mask;
    return &slots_[at];
  }
  std::vector<Slot>& slots_;
  int bits_ = 12;
  uint16_t stamp_ = 0;
  uint32_t last_ = UINT32_MAX;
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

// Each colour's nearest entry, and the squared error of all the pixels so
// mapped; with `shared`, the mapper used under it a few colours at a time,
// so that no thread waits long for another.
std::vector<uint8_t> NearestEntries(PaletteMapper& mapper, const CountedColours& colours, uint64_t& error,
                                    std::mutex* shared = nullptr) {
  constexpr size_t kColoursAtOnce = 128;
  std::vector<uint8_t> entries(colours.met.size());
  const std::vector<uint8_t>& palette = mapper.palette();
  error = 0;
  std::unique_lock<std::mutex> lock;
  for (size_t id = 0; id < entries.size(); ++id) {
    if (shared && id % kColoursAtOnce == 0) {
      if (lock) lock.unlock();
      lock = std::unique_lock(*shared);
    }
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
  return entries;
}

// The palette the last quantised image took, handed on in frame order:
// a frame's quantiser waits for it until every frame before has settled
// whether it took one. Its mapper is shared, used under a lock, so that
// its cache fills once. Mappers no longer used are kept for the next
// palettes (their caches are large).
class PaletteChain {
 public:
  using Mapper = std::shared_ptr<PaletteMapper>;
  // A mapper of the palette: a spare one that nobody still uses, else a new one.
  Mapper Get(std::vector<uint8_t> palette) {
    std::unique_lock lock(mutex_);
    const auto free = std::find_if(spare_.begin(), spare_.end(), [](const Mapper& m) { return m.use_count() == 1; });
    if (free == spare_.end()) {
      lock.unlock();
      return std::make_shared<PaletteMapper>(std::move(palette));
    }
    Mapper mapper = std::move(*free);
    spare_.erase(free);
    lock.unlock();
    mapper->Reset(std::move(palette));
    return mapper;
  }
  // use(mapper) with the last palette's mapper (none yet: null), used under Using() only.
  template <typename Use>
  void UseLast(Use use) {
    Mapper mapper;
    {
      const std::lock_guard lock(mutex_);
      mapper = last_;
    }
    use(mapper.get());
    const std::lock_guard lock(mutex_);
    mapper.reset();
  }
  // Held while a thread uses a mapper Last or UseLast gave.
  std::mutex& Using() { return use_mutex_; }
  void Give(Mapper mapper) {
    const std::lock_guard lock(mutex_);
    spare_.push_back(std::move(mapper));
  }
  // The last palette taken before frame `frame` (none yet: null), once every frame before it settled.
  Mapper Last(uint64_t frame) {
    std::unique_lock lock(mutex_);
    settled_changed_.wait(lock, [&] { return settled_ + 1 >= frame || abandoned_; });
    return last_;
  }
  // Frame `frame` settled, having taken `taken` (null: none); a frame settled already stays as it was.
  void Settle(uint64_t frame, Mapper taken) {
    const std::lock_guard lock(mutex_);
    if (settled_ >= frame) return;
    if (taken && taken != last_) {
      if (last_) spare_.push_back(std::move(last_));
      last_ = std::move(taken);
    }
    settled_ = frame;
    settled_changed_.notify_all();
  }
  // No more frames settle: those waiting go on (their images are not used).
  void Abandon() {
    const std::lock_guard lock(mutex_);
    abandoned_ = true;
    settled_changed_.notify_all();
  }

 private:
  std::mutex mutex_, use_mutex_;
  std::condition_variable settled_changed_;
  uint64_t settled_ = 0;
  bool abandoned_ = false;
  Mapper last_;
  std::vector<Mapper> spare_;
};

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
    }
  }
  ~GifSink() override { palettes_.Abandon(); }

  void Add(std::vector<uint8_t> rgb, FrameTime time) override {
    auto now = std::make_shared<const std::vector<uint8_t>>(std::move(rgb));
    const uint64_t frame = ++frames_;
    if (!source_) {
      source_ = now;
      return Process(std::move(now), time, nullptr, frame);
    }
    // The image is worked out ahead where it needs only the source frames
    // (and the palette the quantised frames before took), or while the GIF
    // shows the frames exactly (else the chain would not use it).
    auto job = std::make_shared<Job>();
    job->before = std::move(source_), job->now = now, job->time = time, job->frame = frame;
    job->exact = shown_is_source_;
    source_ = std::move(now);
    if (!pool_) {
      Work(*job);
      return Process(std::move(job->now), time, job.get(), frame);
    }
    jobs_.push_back(job);
    pool_->Post([this, job = job.get()] {
      Work(*job);
      // Its bytes too, off the writer's thread: the image is final once the chain takes it.
      if (job->image) Encode(*job->image);
    });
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
  // What changed between two frames: the rectangle, which of its pixels
  // changed, the rectangle's pixels and their colours (ids in the
  // rectangle's order; counted: every pixel has one).
  struct SourceChange {
    std::optional<PixelRect> rect;
    std::vector<uint8_t> moved;
    std::vector<uint8_t> pixels;
    ColourCounter counter;
    std::vector<uint16_t> ids;
    bool counted = false;
  };

  SourceChange FindChange(const std::vector<uint8_t>& now, const std::vector<uint8_t>& before) const {
    SourceChange change;
    change.rect = ChangedRect(now, before, width_, height_);
    if (!change.rect) return change;
    const PixelRect r = *change.rect;
    const size_t area = size_t{r.width} * r.height;
    change.moved.resize(area);
    change.ids.resize(area);
    change.pixels.resize(area * 3);
    bool counted = true;
    for (uint32_t y = 0; y < r.height; ++y) {
      const size_t from = (size_t{r.y + y} * width_ + r.x) * 3, row = size_t{y} * r.width;
      const uint8_t* a = &now[from];
      const uint8_t* b = &before[from];
      std::memcpy(&change.pixels[row * 3], a, size_t{r.width} * 3);
      uint8_t* moved = &change.moved[row];
      // Four bytes at a time but for the row's last pixel, whose fourth may be past the frame.
      for (size_t x = 0; x + 1 < r.width; ++x) {
        uint32_t pa, pb;
        std::memcpy(&pa, a + x * 3, 4);
        std::memcpy(&pb, b + x * 3, 4);
        moved[x] = static_cast<uint8_t>(((pa ^ pb) & 0xFFFFFFu) != 0);
      }
      const size_t at = (size_t{r.width} - 1) * 3;
      moved[r.width - 1] = static_cast<uint8_t>((a[at] != b[at]) | (a[at + 1] != b[at + 1]) | (a[at + 2] != b[at + 2]));
      // The colours, looked up where they change.
      uint16_t* ids = &change.ids[row];
      uint32_t last = UINT32_MAX, run = 0;
      uint16_t id = 0;
      for (uint32_t x = 0; counted && x < r.width; ++x) {
        const uint32_t colour = Pack(a + size_t{x} * 3);
        if (colour != last) {
          if (run != 0) change.counter.More(id, run);
          run = 0, last = colour;
          counted = change.counter.Add(colour, id, 0);
        }
        ids[x] = id;
        ++run;
      }
      if (counted && run != 0) change.counter.More(id, run);
    }
    change.counted = counted;
    return change;
  }

  // The quantised image of a change of more colours than a table holds:
  // the rectangle's pixels as they are, or with those that did not change
  // (or look as the GIF shows them) transparent where that encodes
  // smaller. Its palette comes from the source frames; the choice of the
  // last palette taken, the transparency and what the GIF then shows are
  // made in frame order (PaletteChain's), the frame settling last.
  Image QuantisedImage(SourceChange& change, uint64_t frame) {
    const PixelRect r = *change.rect;
    Image image;
    image.x = r.x, image.y = r.y, image.width = r.width, image.height = r.height;
    image.quantised = true;
    CountedColours colours;
    const bool by_colour = change.counted && !dither_;
    if (by_colour) {
      colours = std::move(change.counter.colours());
      colours.ids = std::move(change.ids);
    }
    std::vector<uint8_t> palette;
    PaletteChain::Mapper taken;
    // Dithered, the error spreads from the colours the GIF goes on showing where the source did not change.
    auto to_shown = [&] {
      for (uint32_t y = 0; y < r.height; ++y) {
        const uint8_t* moved = &change.moved[size_t{y} * r.width];
        const uint8_t* shown = &shown_[(size_t{r.y + y} * width_ + r.x) * 3];
        uint8_t* pixel = &change.pixels[size_t{y} * r.width * 3];
        for (uint32_t x = 0; x < r.width; ++x)
          if (!moved[x]) std::memcpy(pixel + size_t{x} * 3, shown + size_t{x} * 3, 3);
      }
    };
    const Runs runs = ChangedRuns(change.moved, r.width);
    size_t steps = 0;
    image.indexes = QuantiseRect(change.pixels, r.width, r.height, by_colour ? &colours : nullptr, frame, palette,
                                 taken, dither_ ? std::function<void()>(to_shown) : std::function<void()>(), &steps);
    // The frames before have settled: what the GIF shows is theirs until this one settles.
    SetQuantisedTable(image, std::move(palette));
    const bool see_through = ChooseAndShow(image, change.moved, runs, steps);
    palettes_.Settle(frame, std::move(taken));
    if (see_through) FinishSeeThrough(image, change.moved);
    return image;
  }

  // A frame whose image is worked out ahead: settled (from the source
  // frames alone), or as it would be if the GIF showed the frame before
  // as it is (while every image so far was exact).
  struct Job {
    Frame before, now;
    FrameTime time;
    uint64_t frame = 0;
    bool exact = false;  // the exact image was worked out
    std::optional<Image> image;
    bool needs_chain = false;  // the exact image would need quantising: none worked out
    bool settled = false;
  };

  // The image of a frame from the source frames, where they settle it:
  // none when nothing changed, quantised when the change has more colours
  // than a table holds, exact while the GIF shows the frame before as it is.
  void Work(Job& job) {
    if (job.exact) {
      job.image = MakeImage(*job.now, *job.before, false, &job.needs_chain);
      if (!job.needs_chain) return;
    }
    SourceChange change = FindChange(*job.now, *job.before);
    job.before.reset();
    job.settled = !change.rect || !change.counted || change.counter.size() > kMaxColours;
    if (change.rect && job.settled) job.image = QuantisedImage(change, job.frame);
  }

  void TakeOldest() {
    pool_->Take();
    const std::shared_ptr<Job> job = std::move(jobs_.front());
    jobs_.pop_front();
    Process(std::move(job->now), job->time, job.get(), job->frame);
  }

  // The serial chain: the image that brings what the GIF shows to the frame.
  void Process(Frame now, FrameTime time, Job* ahead, uint64_t frame) {
    const int64_t start = TimeUnits(time.start, kCentisecondsPerSecond);
    const int64_t end = TimeUnits(time.end, kCentisecondsPerSecond);
    const bool first = shown_.empty();
    const bool target_is_source = first || shown_is_source_;
    std::optional<Image> image;
    const bool made = ahead && (ahead->settled || (ahead->exact && shown_is_source_ && !ahead->needs_chain));
    if (made) image = std::move(ahead->image);
    chain_frame_ = frame;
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
    last_ = std::move(now);
    if (!image) {
      palettes_.Settle(frame, nullptr);
      pending_->end_cs = end;
      return;
    }
    // A settled image is shown already.
    if (image->quantised) {
      Warn();
      if (!(ahead && ahead->settled)) Show(*image);
    } else {
      ShowExact(*image, *to_show);
    }
    // An exact image may have redrawn the last pixels the GIF showed otherwise.
    if (!shown_is_source_ && !image->quantised) shown_is_source_ = shown_ == *last_;
    palettes_.Settle(frame, std::move(chain_taken_));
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

  // The rectangle's pixels as indexes in a median-cut palette of their own
  // (an entry left for transparency) or, where it serves nearly as well,
  // in the last quantised image's: pixels then keep their colour from
  // frame to frame. `palette` becomes the palette taken and `taken` its
  // mapper, for frame `frame` to settle on once the GIF shows its image.
  // `counted`: the rectangle's colours when they are already counted
  // (undithered only). `on_turn`, where given, runs once the frames
  // before have settled, and may change the pixels: dithered, the whole
  // of the work comes after it. `steps`, where given, becomes the steps
  // of the indexes (Steps').
  std::vector<uint8_t> QuantiseRect(const std::vector<uint8_t>& rect, uint32_t width, uint32_t height,
                                    CountedColours* counted, uint64_t frame, std::vector<uint8_t>& palette,
                                    PaletteChain::Mapper& taken, const std::function<void()>& on_turn = {},
                                    size_t* steps = nullptr) {
    const size_t pixels = rect.size() / 3;
    PaletteChain::Mapper last;
    if (dither_) {
      last = palettes_.Last(frame);
      if (on_turn) on_turn();
    }
    // Undithered, a colour takes its nearest entry wherever it is: each
    // colour is looked up once, and the pixels take their colour's entry.
    std::optional<CountedColours> own;
    if (!dither_ && !counted) own = CountColours(rect);
    const CountedColours* colours = counted ? counted : own ? &*own : nullptr;
    // Undithered, the pixels' indexes in a palette and their error.
    // With the colours counted, `out` is each colour's entry, the pixels taking theirs once the palette is chosen.
    auto weigh = [&](PaletteMapper& mapper, std::vector<uint8_t>& out, std::mutex* shared = nullptr) {
      uint64_t sum = 0;
      if (colours) {
        out = NearestEntries(mapper, *colours, sum, shared);
      } else {
        std::unique_lock<std::mutex> lock;
        if (shared) lock = std::unique_lock(*shared);
        out.resize(pixels);
        mapper.Map(rect.data(), width, height, false, out.data());
        sum = SquaredError(rect, mapper.palette(), out);
      }
      return sum;
    };
    PaletteChain::Mapper mine;
    std::vector<uint8_t> indexes;  // in the frame's own palette, once mapped (with the colours counted: each colour's entry)
    uint64_t error = 0;
    if (colours) {
      // The own palette weighs by the error of the cut (each colour its
      // part's mean): its colours are mapped only where it is taken.
      mine = palettes_.Get(MedianCutPalette(colours->met.data(), colours->counts.data(), colours->met.size(),
                                            kMaxColours - 1, &error));
    } else {
      ColourHistogram histogram;
      histogram.Add(rect.data(), pixels);
      mine = palettes_.Get(histogram.MakePalette(kMaxColours - 1));
      indexes.resize(pixels);
      mine->Map(rect.data(), width, height, dither_, indexes.data());
      error = SquaredError(rect, mine->palette(), indexes);
    }
    auto takes = [&](uint64_t last_error) {
      return colours ? kCutReuseDen * last_error <= kCutReuseNum * error : kReuseDen * last_error <= kReuseNum * error;
    };
    // Each colour's entry to the pixels' indexes.
    auto map = [&](const std::vector<uint8_t>& entries) {
      std::vector<uint8_t> out(pixels);
      for (size_t i = 0; i < pixels; ++i) out[i] = entries[colours->ids[i]];
      return out;
    };
    // With other threads about, the last palette is weighed ahead as it is
    // when this frame comes to it: most often it is still the last when
    // the frame's turn comes. The own colours are mapped ahead too where
    // that palette would not be taken, and the pixels by the choice that
    // the guess makes (`ahead`), for the turn to keep where it agrees.
    std::vector<uint8_t> guess, guessed, ahead;
    uint64_t guessed_error = 0;
    size_t ahead_steps = 0;
    bool guess_taken = false;
    if (!dither_ && pool_) {
      palettes_.UseLast([&](PaletteMapper* last_now) {
        if (!last_now) return;
        guess = last_now->palette();
        guessed_error = weigh(*last_now, guessed, &palettes_.Using());
      });
      guess_taken = !guess.empty() && takes(guessed_error);
      if (indexes.empty() && !guess_taken) weigh(*mine, indexes);
      if (colours) {
        ahead = map(guess_taken ? guessed : indexes);
        if (steps) ahead_steps = Steps(ahead);
      }
    }
    // From here to settling, the frames go one at a time.
    if (!dither_) {
      last = palettes_.Last(frame);
      if (on_turn) on_turn();
    }
    bool reused = false;
    if (last) {
      std::vector<uint8_t> again;
      uint64_t last_error = 0;
      if (dither_) {
        const std::lock_guard lock(palettes_.Using());
        again.resize(pixels);
        last->Map(rect.data(), width, height, true, again.data());
        last_error = SquaredError(rect, last->palette(), again);
      } else if (!guess.empty() && guess == last->palette()) {
        again = std::move(guessed), last_error = guessed_error;
      } else {
        last_error = weigh(*last, again, &palettes_.Using());
      }
      reused = takes(last_error);
      if (reused) indexes = std::move(again);
    }
    if (indexes.empty()) weigh(*mine, indexes);
    if (reused) {
      palettes_.Give(std::move(mine));
      taken = std::move(last);
    } else {
      taken = std::move(mine);
    }
    palette = taken->palette();
    // The pixels mapped ahead stand where the turn chose as the guess did: the own palette, or the last one guessed.
    const bool agreed = !ahead.empty() && (reused ? guess_taken && guess == palette : !guess_taken);
    if (colours) indexes = agreed ? std::move(ahead) : map(indexes);
    if (steps) *steps = agreed ? ahead_steps : Steps(indexes);
    return indexes;
  }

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

  // Runs of a rectangle's pixels that hold every changed one, none past a
  // row's end: the bounds, each run's begin then its end. Runs of changed
  // pixels a few apart are one, the pixels between looked at too.
  // (The bounds are scratch of this thread's, kept from frame to frame.)
  struct Runs {
    const uint32_t* bounds;
    size_t count;
  };
  static Runs ChangedRuns(const std::vector<uint8_t>& changed, uint32_t width) {
    constexpr uint32_t kGap = 8;
    thread_local std::vector<uint32_t> bounds;
    if (bounds.size() < changed.size() + 1) bounds.resize(changed.size() + 1);
    size_t count = 0;
    for (size_t row = 0; row < changed.size(); row += width) {
      const size_t first = count;
      uint8_t inside = 0;
      for (size_t x = row; x < row + width; ++x) {
        bounds[count] = static_cast<uint32_t>(x);
        count += changed[x] != inside;
        inside = changed[x];
      }
      if (inside) bounds[count++] = static_cast<uint32_t>(row + width);
      size_t kept = first;
      for (size_t k = first; k < count; k += 2) {
        if (kept > first && bounds[k] - bounds[kept - 1] < kGap) {
          bounds[kept - 1] = bounds[k + 1];
        } else {
          bounds[kept] = bounds[k], bounds[kept + 1] = bounds[k + 1];
          kept += 2;
        }
      }
      count = kept;
    }
    return {bounds.data(), count};
  }

  // Choose's and then Show's, without copying the image, on the chain
  // looking only at the pixels that changed (`runs` of them) where the
  // see-through form wins. True when it does: its indexes at the changed
  // pixels are then in see_through_, for FinishSeeThrough once the frame
  // settled. `opaque_steps`: the steps of the image's indexes.
  bool ChooseAndShow(Image& image, const std::vector<uint8_t>& changed, const Runs& runs, size_t opaque_steps) {
    const bool room = image.local ? image.local->size() < kMaxColours : global_.transparent >= 0;
    if (!room) {
      Show(image);
      return false;
    }
    const Table& table = image.local ? *image.local : global_;
    const uint8_t clear = static_cast<uint8_t>(image.local ? image.local->size() : size_t(global_.transparent));
    const uint8_t* entries = table.rgb.data();
    see_through_.resize(image.indexes.size());
    const uint8_t* index = image.indexes.data();
    uint8_t* out = see_through_.data();
    const size_t n = image.indexes.size();
    // The pixels both forms draw are drawn: the changed ones whose entry is not what the GIF shows.
    // Of the steps of the see-through form, only those in or beside a run are not between two clear pixels.
    size_t see_through_steps = 0;
    size_t run_row = 0;  // where the run's row starts
    uint8_t* row_shown = &shown_[(size_t{image.y} * width_ + image.x) * 3];
    for (size_t k = 0; k < runs.count; k += 2) {
      const uint32_t begin = runs.bounds[k], end = runs.bounds[k + 1];
      for (; begin >= run_row + image.width; run_row += image.width) row_shown += size_t{width_} * 3;
      uint8_t* shown = row_shown + (begin - run_row) * 3;
      for (size_t i = begin; i < end; ++i, shown += 3) {
        const uint8_t* entry = entries + size_t{index[i]} * 3;
        const bool drawn = changed[i] && ((entry[0] ^ shown[0]) | (entry[1] ^ shown[1]) | (entry[2] ^ shown[2])) != 0;
        out[i] = drawn ? index[i] : clear;
        if (drawn) shown[0] = entry[0], shown[1] = entry[1], shown[2] = entry[2];
      }
      if (begin > 0) see_through_steps += (changed[begin - 1] ? out[begin - 1] : clear) != out[begin];
      for (size_t i = begin + 1; i < end; ++i) see_through_steps += out[i] != out[i - 1];
      if (end < n && !changed[end]) see_through_steps += out[end - 1] != clear;
    }
    if (!SeeThroughWins(see_through_steps, opaque_steps)) {
      // The opaque form draws the rest too where some of it is not what the GIF shows.
      for (uint32_t y = 0; y < image.height; ++y) {
        const size_t row = size_t{y} * image.width;
        const uint8_t* shown = &shown_[(size_t{image.y + y} * width_ + image.x) * 3];
        for (size_t i = row; i < row + image.width; ++i, shown += 3) {
          const uint8_t* entry = entries + size_t{index[i]} * 3;
          if (!changed[i] && ((entry[0] ^ shown[0]) | (entry[1] ^ shown[1]) | (entry[2] ^ shown[2])) != 0) {
            Show(image);
            return false;
          }
        }
      }
      return false;
    }
    if (image.local) {
      image.local->transparent = clear;
      image.local->rgb.insert(image.local->rgb.end(), {0, 0, 0});
    }
    image.transparent = clear;
    return true;
  }
  // The see-through form's indexes: see_through_'s at the changed pixels, the others clear.
  void FinishSeeThrough(Image& image, const std::vector<uint8_t>& changed) {
    const uint8_t clear = static_cast<uint8_t>(image.transparent);
    uint8_t* out = see_through_.data();
    const uint8_t* is_changed = changed.data();
    for (size_t i = 0, n = see_through_.size(); i < n; ++i) {
      const uint8_t keep = static_cast<uint8_t>(0 - is_changed[i]);
      out[i] = static_cast<uint8_t>((out[i] & keep) | (clear & ~keep));
    }
    image.indexes.swap(see_through_);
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

  // The image of the rectangle's pixels quantised (QuantiseRect's), on the chain.
  Image DrawQuantised(const Image& base, const std::vector<uint8_t>& rect) {
    Image image = base;
    std::vector<uint8_t> palette;
    image.indexes = QuantiseRect(rect, image.width, image.height, nullptr, chain_frame_, palette, chain_taken_);
    image.quantised = true;
    SetQuantisedTable(image, std::move(palette));
    return image;
  }
  // A quantised image's table: the global one where the palette is its colours, else its own.
  void SetQuantisedTable(Image& image, std::vector<uint8_t> palette) const {
    if (palette.size() + 3 * (global_.transparent >= 0) != global_.rgb.size() ||
        !std::equal(palette.begin(), palette.end(), global_.rgb.begin()))
      image.local = Table{std::move(palette), -1};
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
  PaletteChain palettes_;
  uint64_t frames_ = 0;       // frames given
  uint64_t chain_frame_ = 0;  // the frame the chain is at
  PaletteChain::Mapper chain_taken_;  // the palette its quantised image took
  Frame last_;    // the chain's last frame
  Frame source_;  // the last frame given
  std::vector<uint8_t> target_, shown_;
  std::optional<Image> pending_;
  static inline thread_local std::vector<uint8_t> see_through_;  // ChooseAndShow's, for FinishSeeThrough
  size_t ahead_ = 0;  // frames given to the pool and not yet taken, at most
  std::deque<std::shared_ptr<Job>> jobs_;
  // Last: stopped before what their tasks use goes.
  std::unique_ptr<SerialWorker> writer_;
  std::unique_ptr<OrderedPool> pool_;
};

}  // namespace

std::unique_ptr<FrameSink> MakeGifSink(const SinkSetup& setup) {
  if (setup.width > 65535 || setup.height > 65535)
    throw ToolError(setup.path + ": GIF holds pictures of at most 65535 pixels a side");
  return std::make_unique<GifSink>(setup);
}

}  // namespace zem::tools
