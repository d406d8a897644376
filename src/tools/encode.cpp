/*
 * Encodes PNG files, one animated GIF or raw frames from standard input into a ZEM file. Encode
 * pulls pictures one at a time from a FrameSource, lets Converter bring each into the file's pixel
 * layout, reduces palettes to their changes with PaletteTracker, and passes the result to the
 * writer, directly or through the parallel encoder. The first picture settles the size and, unless
 * set, the depth for the whole file. The order matters: a shared palette is built before the first
 * frame is written, and the writer is finished and destroyed before the output is committed.
 */
#include "tools/encode.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>

#include "codec/parallel_encoder.h"
#include "codec/zem_writer.h"
#include "tools/colour.h"
#include "tools/export_pipeline.h"
#include "tools/inputs.h"
#include "tools/output_file.h"

namespace zem::tools {
namespace {

// Used when neither --fps nor a GIF's own timing gives a rate; raw input then gets a warning as
// well.
constexpr double kDefaultFps = 25.0;

// A pull interface: Next gives one picture per call and nullopt at the end. Rewind and Count have
// defaults for inputs that cannot do either, and Encode then settles for a palette from the first
// frame and a progress display without a total.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  virtual std::optional<Picture> Next() = 0;
  // Starts again from the first frame; false when the input cannot.
  virtual bool Rewind() { return false; }
  virtual std::optional<uint32_t> Count() const { return std::nullopt; }
  // The input the last frame came from, for messages.
  virtual std::string Name() const = 0;
};

class PngSource : public FrameSource {
 public:
  explicit PngSource(std::vector<std::string> paths) : paths_(std::move(paths)) {}
  std::optional<Picture> Next() override {
    if (next_ >= paths_.size()) return std::nullopt;
    // Files are read as they are asked for, so only the current picture is in memory, and a second
    // pass after Rewind reads them from disk again.
    return ReadPng(paths_[next_++]);
  }
  bool Rewind() override {
    next_ = 0;
    return true;
  }
  std::optional<uint32_t> Count() const override { return static_cast<uint32_t>(paths_.size()); }
  // next_ already points past the picture last given, hence the step back; before the first read
  // it names the first file.
  std::string Name() const override { return paths_[next_ ? next_ - 1 : 0]; }

 private:
  std::vector<std::string> paths_;
  size_t next_ = 0;
};

// A GIF's composed frames: indexed through a CanvasPalette for 8-bit
// output, else red, green, blue. Without a rate given, each image lasts as
// many frames as ChooseGifTiming says (repeats are the same picture again).
class GifSource : public FrameSource {
 public:
  // reader_ is built from path_, so path_ must stay declared before it: members are initialised in
  // the order of declaration.
  GifSource(std::string path, const EncodeSettings& s)
      : path_(std::move(path)),
        reader_(path_, s.background),
        indexed_(!s.depth || *s.depth == 1),
        dither_(s.dither) {
    // The delays are read in a pass of their own, since the rate and the frame total are needed
    // before the first image is encoded.
    const std::vector<uint16_t> delays = ReadGifDelays(path_);
    images_ = static_cast<uint32_t>(delays.size());
    // With --fps given, timing_ stays empty and each image becomes exactly one frame.
    if (!s.fps) timing_ = ChooseGifTiming(delays);
  }
  std::optional<Picture> Next() override {
    // Serves the repeats without reading the GIF again. An image with 3 repeats is returned once
    // when read, which sets left_ to 2, and twice more from here.
    if (left_ > 0) {
      --left_;
      return picture_;
    }
    if (!reader_.Next()) return std::nullopt;
    if (indexed_) {
      if (!palette_.Index(reader_.canvas().data(), reader_.width(), reader_.height(), dither_, picture_)) {
        // The counter is still 0 at the first such image, so its number is noted once; image_ has
        // not advanced yet, hence the + 1.
        if (!quantised_++) first_quantised_ = image_ + 1;
      }
    } else {
      picture_.width = reader_.width();
      picture_.height = reader_.height();
      picture_.format = PixelFormat::kRgb;
      picture_.pixels = reader_.canvas();
    }
    // Each entry must be at least 1, as 0 - 1 would wrap to 4294967295. An image without an entry
    // is given once.
    if (timing_ && image_ < timing_->repeats.size()) left_ = timing_->repeats[image_] - 1;
    ++image_;
    return picture_;
  }
  std::optional<uint32_t> Count() const override {
    if (!timing_) return images_;
    // Summed in 64 bits and clamped, so a long animation cannot wrap to a small total.
    uint64_t frames = 0;
    for (uint32_t r : timing_->repeats) frames += r;
    return static_cast<uint32_t>(std::min<uint64_t>(frames, UINT32_MAX));
  }
  std::string Name() const override { return path_; }
  std::optional<double> Fps() const { return timing_ ? std::optional<double>(timing_->fps) : std::nullopt; }

  std::vector<std::string> Warnings() const {
    std::vector<std::string> warnings;
    if (quantised_) {
      warnings.push_back(path_ + ": " + Counted(quantised_, "frame") +
                         " (the first: " + std::to_string(first_quantised_) +
                         ") hold more than 256 colours; 8-bit output reduces them to 256 "
                         "(--depth 24 keeps every colour)");
    }
    // The tolerance is relative to the GIF's length, so a longer animation may drift by more
    // seconds before the warning appears.
    if (timing_ && std::abs(timing_->played_seconds - timing_->gif_seconds) >
                       kGifDurationTolerance * timing_->gif_seconds) {
      char text[200];
      std::snprintf(text, sizeof text, "at %.2f fps the file plays %.2f s, the GIF %.2f s", timing_->fps,
                    timing_->played_seconds, timing_->gif_seconds);
      warnings.push_back(path_ + ": " + text);
    }
    return warnings;
  }

 private:
  std::string path_;
  GifReader reader_;
  bool indexed_;
  bool dither_;
  uint32_t images_ = 0;
  std::optional<GifTiming> timing_;
  CanvasPalette palette_;
  Picture picture_;
  uint32_t image_ = 0;  // images read
  uint32_t left_ = 0;   // repeats of picture_ still to give
  uint32_t quantised_ = 0, first_quantised_ = 0;
};

// Keeps the defaults for Rewind and Count, since a stream can be read once and its length is not
// known beforehand.
class RawSource : public FrameSource {
 public:
  RawSource(std::FILE* in, const RawFormat& format, std::vector<uint8_t> palette)
      : reader_(in, "standard input", format, std::move(palette)) {}
  std::optional<Picture> Next() override { return reader_.Next(); }
  std::string Name() const override { return "standard input"; }

 private:
  RawReader reader_;
};

// Compares the first bytes of the file, so the type does not depend on the extension. A file
// shorter than magic is no match, not an error; magic can be at most the 8 bytes that are read.
bool StartsWith(const std::string& path, const char* magic) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) throw ToolError(path + ": cannot open the file: " + std::strerror(errno));
  char head[8] = {};
  size_t n = std::fread(head, 1, sizeof head, f.get());
  return n >= std::strlen(magic) && std::memcmp(head, magic, std::strlen(magic)) == 0;
}

// Checks how the inputs combine before any frame is read: "-" and a GIF must each stand alone,
// while PNG files may form a list.
std::unique_ptr<FrameSource> OpenSource(const EncodeSettings& s, std::FILE* in) {
  if (s.inputs.empty()) throw ToolError("encode: no input given");
  if (s.inputs.size() == 1 && s.inputs[0] == "-") {
    if (!s.raw) throw ToolError("standard input: raw frames need --raw WxH:FMT");
    RawFormat format = ParseRawFormat(*s.raw);
    std::vector<uint8_t> palette;
    if (format.format == PixelFormat::kIndexed) {
      if (!s.palette) throw ToolError("standard input: pal8 frames need --palette FILE");
      palette = ReadPaletteFile(*s.palette);
    }
    return std::make_unique<RawSource>(in, format, std::move(palette));
  }
  if (s.raw) throw ToolError("--raw applies only to the input \"-\"");
  // Each file of the list is opened and tested here, so a wrong file at the end is reported before
  // encoding starts.
  for (const std::string& path : s.inputs) {
    if (path == "-") throw ToolError("\"-\" must be the only input");
    if (StartsWith(path, "GIF8")) {
      if (s.inputs.size() != 1) throw ToolError(path + ": an animated GIF must be the only input");
      return std::make_unique<GifSource>(path, s);
    }
    // The hex escape ends before P, which is not a hex digit, so the text is four bytes long.
    if (!StartsWith(path, "\x89PNG")) throw ToolError(path + ": neither a PNG nor a GIF file");
  }
  return std::make_unique<PngSource>(s.inputs);
}

// Turns pictures into the file's pixel layout and palette.
class Converter {
 public:
  Converter(uint8_t depth, bool dither) : depth_(depth), dither_(dither) {}
  void SetPalette(std::vector<uint8_t> palette) {
    mapper_ = std::make_unique<PaletteMapper>(std::move(palette));
  }
  // True for a depth 1 file until SetPalette is called. Pictures that bring their own palette do
  // not need the mapper, so callers also look at the picture's format.
  bool NeedsPalette() const { return depth_ == 1 && !mapper_; }

  // pixels: width x height x depth bytes; palette: the entries the frame
  // uses (depth 1 only).
  void Convert(const Picture& p, std::vector<uint8_t>& pixels, std::vector<uint8_t>& palette) {
    const size_t n = size_t{p.width} * p.height;
    pixels.resize(n * depth_);
    palette.clear();
    // The first three cases already have the file's layout, or differ from it in byte order alone,
    // and skip the detour through RGB. Indexed pictures keep their own palette here, even when a
    // mapper is set.
    if (depth_ == 1 && p.format == PixelFormat::kIndexed) {
      pixels = p.pixels;
      palette = p.palette;
      return;
    }
    if (depth_ == 2 && p.format == PixelFormat::kRgb565) {
      pixels = p.pixels;
      return;
    }
    if (depth_ == 3 && p.format == PixelFormat::kRgb) {
      // The file stores blue first, the picture red first.
      SwapRedBlue(p.pixels.data(), n, pixels.data());
      return;
    }
    const std::vector<uint8_t> rgb = ToRgb(p);
    switch (depth_) {
      case 1:
        // Needs a palette set beforehand; Encode makes sure of that through NeedsPalette.
        mapper_->Map(rgb.data(), p.width, p.height, dither_, pixels.data());
        palette = mapper_->palette();
        break;
      case 2:
        RgbTo565(rgb.data(), p.width, p.height, dither_, pixels.data());
        break;
      default:
        SwapRedBlue(rgb.data(), n, pixels.data());
        break;
    }
  }

 private:
  uint8_t depth_;
  bool dither_;
  std::unique_ptr<PaletteMapper> mapper_;
};

// The palette entries that differ from what the file has set so far.
class PaletteTracker {
 public:
  // Returns a single run from the first to the last entry that differs, with the unchanged ones
  // between them: if entries 3 and 7 differ, the run starts at 3 and has 5 entries. Nothing is
  // returned when the palettes agree. The palette may hold at most 256 entries, the size of
  // current_.
  std::optional<codec::PaletteChange> Change(const std::vector<uint8_t>& palette) {
    const size_t entries = palette.size() / 3;
    size_t first = entries, last = 0;
    for (size_t i = 0; i < entries; ++i) {
      // Before the first palette nothing is known to be set, so each entry counts as changed, even
      // one equal to the zeros in current_.
      if (!known_ || std::memcmp(&palette[i * 3], &current_[i * 3], 3) != 0) {
        first = std::min(first, i);
        last = i;
      }
    }
    known_ = true;
    // A shorter palette leaves the later entries as they were, matching what the file has set so
    // far.
    std::copy(palette.begin(), palette.end(), current_.begin());
    if (first == entries) return std::nullopt;
    // The colours point into current_, which the next call overwrites, so the change must be used
    // before then.
    return codec::PaletteChange{static_cast<uint16_t>(first), static_cast<uint16_t>(last - first + 1),
                                &current_[first * 3]};
  }

 private:
  bool known_ = false;
  std::array<uint8_t, 256 * 3> current_{};
};

uint8_t DefaultDepth(PixelFormat format) {
  return format == PixelFormat::kIndexed ? 1 : format == PixelFormat::kRgb565 ? 2 : 3;
}

}  // namespace

EncodeResult Encode(const EncodeSettings& s, std::FILE* in) {
  if (s.output.empty()) throw ToolError("encode: no output file given (-o)");
  // Depth is held in bytes per pixel, while the option and the message speak of bits: 1, 2 and 3
  // stand for 8, 16 and 24.
  if (s.depth && *s.depth != 1 && *s.depth != 2 && *s.depth != 3)
    throw ToolError("--depth must be 8, 16 or 24");
  if (s.fps && !(std::isfinite(*s.fps) && *s.fps > 0)) throw ToolError("--fps must be a positive number");
  if (s.threads && *s.threads == 0) throw ToolError("--threads must be at least 1");
  // Every frame's pictures, strips and chunks are blocks of the same few sizes.
  codec::KeepFreedBlocks();
  std::unique_ptr<FrameSource> source = OpenSource(s, in);
  // Read ahead because size and default depth depend on it. The picture is kept and becomes the
  // first one the main loop encodes.
  std::optional<Picture> picture = source->Next();
  if (!picture) throw ToolError(source->Name() + ": no frames");

  EncodeResult result;
  result.width = picture->width;
  result.height = picture->height;
  result.depth = s.depth ? *s.depth : DefaultDepth(picture->format);
  if (s.delta && result.depth != 3) throw ToolError("--delta needs 24-bit frames (--depth 24)");
  result.fps = kDefaultFps;
  if (s.fps) {
    result.fps = *s.fps;
  } else if (auto* gif = dynamic_cast<GifSource*>(source.get()); gif && gif->Fps()) {
    result.fps = *gif->Fps();
  } else if (dynamic_cast<RawSource*>(source.get())) {
    result.warnings.push_back("standard input: no --fps given, so " +
                              Counted(uint32_t(kDefaultFps), "frame") +
                              " a second (give ffmpeg's rate: -r on its side, --fps here)");
  }

  Converter converter(result.depth, s.dither);
  // Holds for any depth 1 file at this point. If its pictures turn out to be indexed, no colours
  // are collected and no shared palette is made.
  if (converter.NeedsPalette()) {
    // One palette for the true-colour frames of the file: from all of them
    // when the input can be read twice, else from the first frame.
    ColourHistogram histogram;
    bool any = false;
    // A GIF cannot rewind, but at depth 1 it delivers indexed pictures and so needs no palette
    // from here.
    if (source->Rewind()) {
      Progress scan("scanning colours", source->Count());
      uint32_t seen = 0;
      while (std::optional<Picture> p = source->Next()) {
        StopIfInterrupted();
        if (p->format != PixelFormat::kIndexed) {
          histogram.Add(ToRgb(*p).data(), size_t{p->width} * p->height);
          any = true;
        }
        scan.Update(++seen);
      }
      // The scan used up the source, so it starts over and the first picture is fetched again;
      // otherwise the loop below would begin with the old picture at the end of the input.
      source->Rewind();
      picture = source->Next();
    } else if (picture->format != PixelFormat::kIndexed) {
      histogram.Add(ToRgb(*picture).data(), size_t{picture->width} * picture->height);
      any = true;
    }
    if (any) converter.SetPalette(histogram.MakePalette());
  }

  codec::ZemWriterOptions options;
  options.width = result.width;
  options.height = result.height;
  options.depth = result.depth;
  options.method = s.method;
  options.delta = s.delta;
  options.intra_only = s.intra;
  options.fps = result.fps;
  // 0 means that not even one row fits into a strip. The test must come before the division below.
  const uint32_t strip_rows = codec::StripRowsFor(result.width * result.depth);
  if (strip_rows == 0) {
    throw ToolError(source->Name() + ": rows of " + std::to_string(result.width) + " pixels at " +
                    std::to_string(result.depth * 8) + " bits exceed 65520 bytes");
  }
  // The number of strips, rounded up: 200 rows at 68 a strip give 267 / 68, which is 3.
  if ((uint64_t{result.height} + strip_rows - 1) / strip_rows > codec::kMaxStrips) {
    throw ToolError(source->Name() + ": frames of " + std::to_string(result.width) + "x" +
                    std::to_string(result.height) + " at " + std::to_string(result.depth * 8) +
                    " bits need more than " + std::to_string(codec::kMaxStrips) + " strips of 65520 bytes");
  }

  std::vector<std::string> inputs = s.inputs;
  if (s.palette) inputs.push_back(*s.palette);
  // Opened after the options, the first picture and the strip limits have been checked, so those
  // failures come before the output is opened. The list names the palette file too, as it is also
  // an input.
  OutputFile output(s.output, inputs);
  std::unique_ptr<codec::ZemWriter> writer;
  try {
    // A device or FIFO cannot be written at positions: the file is built in memory for it.
    writer = output.direct() ? std::make_unique<codec::ZemWriter>(options)
                             : std::make_unique<codec::ZemWriter>(options, output.fd());
  } catch (const std::exception& e) {
    throw ToolError(s.output + ": " + e.what());
  }
  // Declared after writer, which it refers to, so that an exception destroys it first. With a
  // single thread it stays empty and frames go straight to the writer.
  std::unique_ptr<codec::ParallelEncoder> parallel;
  if (const unsigned threads = s.threads ? *s.threads : AllowedCores(); threads > 1)
    parallel = std::make_unique<codec::ParallelEncoder>(*writer, threads);
  Progress progress("encoding " + s.output, source->Count());
  PaletteTracker palette_tracker;
  std::vector<uint8_t> pixels, palette;
  for (; picture; picture = source->Next()) {
    StopIfInterrupted();
    // AddFrame gets a bare pointer without a size, so a picture of other dimensions has to be
    // stopped here.
    if (picture->width != result.width || picture->height != result.height) {
      throw ToolError(source->Name() + ": frame " + std::to_string(result.frames + 1) + " is " +
                      std::to_string(picture->width) + "x" + std::to_string(picture->height) +
                      ", the first is " + std::to_string(result.width) + "x" + std::to_string(result.height));
    }
    if (converter.NeedsPalette() && picture->format != PixelFormat::kIndexed) {
      // A true-colour frame after palette frames on a stream: its palette comes from itself.
      ColourHistogram histogram;
      histogram.Add(ToRgb(*picture).data(), size_t{picture->width} * picture->height);
      converter.SetPalette(histogram.MakePalette());
    }
    if (result.frames == codec::kMaxFrames) {
      throw ToolError(source->Name() + ": more than " + std::to_string(codec::kMaxFrames) + " frames");
    }
    converter.Convert(*picture, pixels, palette);
    std::optional<codec::PaletteChange> change;
    // At other depths change stays empty, as it does when the palette is the same as before;
    // AddFrame then gets a null pointer.
    if (result.depth == 1) change = palette_tracker.Change(palette);
    try {
      if (parallel) {
        parallel->AddFrame(pixels.data(), change ? &*change : nullptr);
      } else {
        writer->AddFrame(pixels.data(), change ? &*change : nullptr);
      }
    } catch (const std::exception& e) {
      throw ToolError(s.output + ": " + e.what());
    }
    progress.Update(++result.frames);
  }
  std::vector<uint8_t> built;
  try {
    // The encoder works on the same writer, so it is flushed and destroyed before Finish closes
    // the file. Errors held back until then still get the output's name from this handler.
    if (parallel) parallel->Flush();
    parallel.reset();
    built = writer->Finish();
  } catch (const std::exception& e) {
    throw ToolError(s.output + ": " + e.what());
  }
  // The writer may have been given the output's descriptor, so it goes before the output is
  // committed.
  writer.reset();
  progress.Finish();
  // For a direct output nothing has been written so far; the finished file comes out in one piece
  // from memory.
  if (output.direct()) output.Write(built.data(), built.size());
  output.Commit();
  // Collected last, because the count of reduced frames is complete only once the GIF has been
  // read to its end.
  if (auto* gif = dynamic_cast<GifSource*>(source.get())) {
    for (std::string& w : gif->Warnings()) result.warnings.push_back(std::move(w));
  }
  struct stat st {};
  // A device or FIFO has no file size to ask for, so the built size is used. For a regular file
  // the size is taken after Commit, and if stat fails the field keeps its default without failing
  // the encode.
  if (output.direct())
    result.bytes = built.size();
  else if (stat(s.output.c_str(), &st) == 0)
    result.bytes = static_cast<uint64_t>(st.st_size);
  return result;
}

}  // namespace zem::tools
