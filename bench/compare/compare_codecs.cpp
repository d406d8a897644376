// Size and single-thread decode speed of one clip under one codec, as one
// tab-separated line: label, codec, coded bytes, raw bytes, decode MB/s (raw
// output bytes per second, 1 MB = 10^6 bytes). run.sh gathers the lines into
// the table.
//
//   compare_codecs ours RAW WIDTH HEIGHT DEPTH fast[-portable|-wide]|best|stored [delta] LABEL CODEC
//   compare_codecs peer RAW WIDTH HEIGHT DEPTH FILE LABEL CODEC
//   compare_codecs indices RAW WIDTH HEIGHT 1 OUT
//
// RAW holds the clip's frames one after the other: bgr24 for depth 3; for
// depth 1 pal8 as the rawvideo muxer writes it, each frame followed by its
// 256-entry palette of 32-bit words (0xAARRGGBB).
//
// fast-portable and fast-wide decode FAST through that loop (DecodeFastWith).
// ours: encodes the clip with ZemWriter in memory (size: the whole file),
// then decodes every strip of every frame into a frame buffer laid out in
// 64 KiB strip areas that keeps the previous frame for the skips.
// peer: reads FILE's packets once with libavformat and decodes them with
// libavcodec (thread_count 1). Both check every decoded frame against RAW
// once before they are timed. indices: writes the pixels of a depth-1 clip
// without its palettes, for encoders that take them as grey frames.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "anim/strip/strip_decode.h"
#include "codec/zem_writer.h"
#include "raw_clip.h"

namespace {

using Clock = std::chrono::steady_clock;

// Strip k starts at byte k * kStripArea of the buffer, so each strip is decoded at offset 0 of its
// own area.
constexpr size_t kStripArea = 0x10000;
using zem::bench::Fail;
using zem::bench::kPaletteWords;
using zem::bench::RawClip;
using zem::bench::ReadRaw;

// Runs one pass over all frames until the passes add up to min_seconds (at
// least min_passes of them) and returns the fastest pass in seconds.
double FastestPass(const std::function<void()>& prepare, const std::function<void()>& pass) {
  constexpr double kMinSeconds = 1.0;
  constexpr int kMinPasses = 5;
  double total = 0, best = 1e30;
  // Both conditions must be met: a pass of 0.3 s runs five times (1.5 s), one of 0.01 s about a
  // hundred times.
  for (int n = 0; n < kMinPasses || total < kMinSeconds; ++n) {
    // Runs before the clock starts, so its time counts neither in the result nor towards the
    // minimum.
    prepare();
    const auto start = Clock::now();
    pass();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    total += seconds;
    best = std::min(best, seconds);
  }
  return best;
}

void Report(const std::string& label, const std::string& codec, size_t coded, const RawClip& clip,
            double seconds) {
  // RawBytes leaves the palettes out. 100 frames of 320x200x8 are 6,400,000 bytes; decoded in 0.01
  // s they print as 640.0.
  std::printf("%s\t%s\t%zu\t%zu\t%.1f\n", label.c_str(), codec.c_str(), coded, clip.RawBytes(),
              static_cast<double>(clip.RawBytes()) / seconds / 1e6);
}

// ---- ours -------------------------------------------------------------------

struct Strip {
  // When compressed is false, this holds the pixels themselves and must be at least rows times the
  // row bytes long.
  std::vector<uint8_t> data;
  uint16_t rows = 0;
  bool compressed = false;
};

// Holds the frame buffer across Decode calls. Call Reset first, then decode the frames in clip
// order, since a frame may leave bytes of the one before it in place. Matches looks at the frame
// decoded last.
class OurDecoder {
 public:
  OurDecoder(const RawClip& clip, const std::string& mode, bool delta)
      : clip_(clip), decode_(DecoderFor(mode)), delta_(delta) {}

  void Reset(size_t strips) {
    // Zeroes everything, so each run over the clip starts from the same state. The count must
    // cover the strips of the largest frame, because Decode does not grow the buffers.
    areas_.assign(strips * kStripArea, 0);
    if (delta_) differences_.assign(strips * kStripArea, 0);
  }

  // Decodes one frame's strips into the frame buffer.
  void Decode(const std::vector<Strip>& strips) {
    const size_t row_bytes = size_t{clip_.width} * clip_.depth;
    // With delta the strips decode to differences, which need a buffer of their own: skipped bytes
    // must find the previous frame's differences there, not its pixels. DeltaFilter then writes
    // the pixels to areas_. Without delta the strips decode straight into areas_.
    uint8_t* coded_areas = delta_ ? differences_.data() : areas_.data();
    for (size_t k = 0; k < strips.size(); ++k) {
      const Strip& s = strips[k];
      uint8_t* area = coded_areas + k * kStripArea;
      // The last strip may have fewer rows than the others. The count is narrowed to 16 bits for
      // DeltaFilter, so a delta strip has to stay below 65536 bytes.
      const size_t bytes = s.rows * row_bytes;
      if (!s.compressed) {
        std::memcpy(area, s.data.data(), bytes);
      } else if (decode_(s.data.data(), s.data.size(), area, 0, static_cast<uint16_t>(clip_.width), s.rows,
                         static_cast<uint16_t>(clip_.depth)) != zem::strip::StripResult::kOk) {
        Fail("strip decoder reports a corrupt strip");
      }
      if (delta_) {
        // A new state for every strip, so the filter carries nothing over from the strip before.
        zem::strip::DeltaState state;
        zem::strip::DeltaFilter(state, area, areas_.data() + k * kStripArea, static_cast<uint16_t>(bytes), 0);
      }
    }
  }

  // The raw frame is contiguous while the strips lie 64 KiB apart, hence two positions. With
  // strips of 64000 bytes, the second is read at 65536 in areas_ and at 64000 in the frame.
  bool Matches(const std::vector<Strip>& strips, const std::vector<uint8_t>& frame) const {
    const size_t row_bytes = size_t{clip_.width} * clip_.depth;
    size_t at = 0;
    for (size_t k = 0; k < strips.size(); ++k) {
      const size_t bytes = strips[k].rows * row_bytes;
      if (std::memcmp(areas_.data() + k * kStripArea, frame.data() + at, bytes) != 0) return false;
      at += bytes;
    }
    return true;
  }

 private:
  using Decoder = decltype(&zem::strip::DecodeFast);
  // Picks the decoder once, so the timed loop only makes a call through a pointer. "stored" ends
  // up with DecodeFast too, but its strips are not compressed and Decode copies them without
  // calling it.
  static Decoder DecoderFor(const std::string& mode) {
    using zem::strip::FastLoop;
    if (mode == "best") return zem::strip::DecodeBest;
    if (mode == "fast-portable") return WithLoop<FastLoop::kPortable>;
    if (mode == "fast-wide") {
      if (!zem::strip::FastLoopAvailable(FastLoop::kWide)) Fail("this processor has no wide FAST loop");
      return WithLoop<FastLoop::kWide>;
    }
    return zem::strip::DecodeFast;
  }
  // Binds the loop at compile time, which gives the function the same signature as DecodeFast and
  // lets it be kept in a plain function pointer.
  template <zem::strip::FastLoop kLoop>
  static zem::strip::StripResult WithLoop(const uint8_t* source, size_t bytes, uint8_t* segment,
                                          uint16_t offset, uint16_t width, uint16_t rows, uint16_t depth) {
    return zem::strip::DecodeFastWith(kLoop, source, bytes, segment, offset, width, rows, depth);
  }

  // Only a reference: the clip must outlive the decoder.
  const RawClip& clip_;
  Decoder decode_;
  bool delta_;
  std::vector<uint8_t> areas_, differences_;
};

void RunOurs(const RawClip& clip, const std::string& mode, bool delta, const std::string& label,
             const std::string& codec) {
  const bool stored = mode == "stored";
  const bool fast = mode == "fast" || mode == "fast-portable" || mode == "fast-wide";
  // Has to reject unknown names here, since DecoderFor would treat them as "fast".
  if (!stored && !fast && mode != "best") Fail("method must be fast[-portable|-wide], best or stored");
  zem::codec::ZemWriterOptions options;
  options.width = clip.width;
  options.height = clip.height;
  options.depth = static_cast<uint8_t>(clip.depth);
  // The three fast modes encode alike and differ only in the decoding loop. "stored" also goes
  // through FAST, for its division into strips; the coded data is replaced below.
  options.method = mode == "best" ? zem::codec::Method::kBest : zem::codec::Method::kFast;
  options.delta = delta;
  zem::codec::ZemWriter writer(options);

  const uint32_t strip_rows = zem::codec::StripRowsFor(clip.width * clip.depth);
  std::vector<std::vector<Strip>> frames;
  for (size_t f = 0; f < clip.frames.size(); ++f) {
    zem::codec::FrameSpec frame;
    // One palette at the start is enough, because ReadRaw refuses a clip whose palette changes.
    if (f == 0 && clip.depth == 1)
      frame.chunks.push_back(zem::codec::ChunkSpec::Palette(0, 256, clip.palette));
    zem::codec::ChunkSpec image = writer.EncodeImage(clip.frames[f].data());
    // Keeps the encoder's split into rows but swaps each strip's data for the matching pixels; at
    // is the strip's start in the raw frame.
    if (stored) {  // every strip as its bytes
      size_t at = 0;
      for (auto& s : image.strips) {
        const size_t bytes = size_t{s.rows} * clip.width * clip.depth;
        s.data.assign(clip.frames[f].begin() + static_cast<std::ptrdiff_t>(at),
                      clip.frames[f].begin() + static_cast<std::ptrdiff_t>(at + bytes));
        s.compressed = 0;
        at += bytes;
      }
    }
    // The decoder's copy must be taken before image is moved into the frame below.
    std::vector<Strip> strips;
    for (const auto& s : image.strips)
      strips.push_back({s.data, static_cast<uint16_t>(s.rows), s.compressed != 0});
    frames.push_back(std::move(strips));
    frame.chunks.push_back(std::move(image));
    writer.AddFrame(frame);
  }
  const size_t coded = writer.Finish().size();
  // Rounds up: 480 rows in strips of 100 make 5 strips, the last of 80 rows. It must agree with
  // the encoder's split, as Decode gives every strip its own area.
  const size_t strip_count = (clip.height + strip_rows - 1) / strip_rows;

  // Stored strips hold pixels rather than differences, so the delta filter must stay off for them
  // even when delta was asked for.
  OurDecoder decoder(clip, mode, delta && !stored);
  decoder.Reset(strip_count);
  // Each frame is compared at once, because the next Decode overwrites it.
  for (size_t f = 0; f < frames.size(); ++f) {
    decoder.Decode(frames[f]);
    if (!decoder.Matches(frames[f], clip.frames[f]))
      Fail(label + " " + codec + ": frame " + std::to_string(f) + " differs");
  }
  // Every pass starts again at the first frame and so needs the cleared buffers the check had. The
  // clearing itself is not timed.
  const double seconds = FastestPass([&] { decoder.Reset(strip_count); },
                                     [&] {
                                       for (const auto& strips : frames) decoder.Decode(strips);
                                     });
  Report(label, codec, coded, clip, seconds);
}

// ---- peers ------------------------------------------------------------------

struct PacketFree {
  // av_packet_free wants the address of a pointer and nulls it; here that is the local copy.
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

// Holds the coded clip in memory, so that file reading and demuxing stay out of the timing. It
// owns the packets and the parameters; codec points to libavcodec's own static description and is
// not freed.
struct Peer {
  std::vector<PacketPtr> packets;
  AVCodecParameters* parameters = nullptr;
  const AVCodec* codec = nullptr;
  ~Peer() { avcodec_parameters_free(&parameters); }
};

void ReadPackets(const std::string& path, Peer& peer) {
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) Fail("cannot open " + path);
  // avformat_close_input takes the address of the context pointer, so the guard holds &format. It
  // is declared after format and therefore runs before that variable goes away.
  std::unique_ptr<AVFormatContext*, void (*)(AVFormatContext**)> closer(&format, avformat_close_input);
  if (avformat_find_stream_info(format, nullptr) < 0) Fail(path + ": no stream information");
  const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &peer.codec, 0);
  if (stream < 0 || peer.codec == nullptr) Fail(path + ": no decodable video stream");
  peer.parameters = avcodec_parameters_alloc();
  // A copy is needed because codecpar belongs to the format context, which is closed on return.
  avcodec_parameters_copy(peer.parameters, format->streams[stream]->codecpar);
  for (;;) {
    // A new packet each round: those of the video stream move into the list, the others are freed
    // when the round ends.
    PacketPtr packet(av_packet_alloc());
    if (av_read_frame(format, packet.get()) < 0) break;
    if (packet->stream_index == stream) peer.packets.push_back(std::move(packet));
  }
}

struct ContextFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using ContextPtr = std::unique_ptr<AVCodecContext, ContextFree>;

ContextPtr OpenDecoder(const Peer& peer) {
  ContextPtr context(avcodec_alloc_context3(peer.codec));
  avcodec_parameters_to_context(context.get(), peer.parameters);
  // Thread settings only take effect when made before avcodec_open2. A type of 0 allows neither
  // frame nor slice threading.
  context->thread_count = 1;
  context->thread_type = 0;
  if (avcodec_open2(context.get(), peer.codec, nullptr) < 0) Fail("cannot open the decoder");
  return context;
}

// Decodes all packets, handing every frame to sink; returns the frame count.
size_t DecodeAll(AVCodecContext* context, const Peer& peer, AVFrame* frame,
                 const std::function<void(const AVFrame*)>& sink) {
  size_t frames = 0;
  // Takes out every frame that is ready, so the decoder has room for the next packet. The same
  // AVFrame is refilled each time; a sink must not keep the pointer after it returns.
  const auto drain = [&] {
    while (avcodec_receive_frame(context, frame) == 0) {
      if (sink) sink(frame);
      ++frames;
    }
  };
  for (const auto& packet : peer.packets) {
    if (avcodec_send_packet(context, packet.get()) < 0) Fail("decoder refuses a packet");
    drain();
  }
  // A null packet marks the end of the stream and releases frames the decoder still holds back.
  // The context then takes no more packets, so another run needs a new one.
  avcodec_send_packet(context, nullptr);
  drain();
  return frames;
}

// Checks decoded frames against the raw ones: the same colours (blue,
// green, red; through the palettes for depth 1), or for depth 1 the same
// indices under one relabelling for the whole clip (8-bit qtrle frames
// carry the indices as grey levels, which the decoder maps to its own
// palette).
class ImageCheck {
 public:
  explicit ImageCheck(const RawClip& clip) : clip_(clip) { label_.fill(-1); }

  // The size is compared first because the loops below run over the clip's dimensions. For depth
  // 1, a PAL8 frame passes by its colours or else by its indices, a GRAY8 frame by indices alone;
  // other formats are compared by colour.
  bool Same(const AVFrame* frame, const std::vector<uint8_t>& raw) {
    if (static_cast<uint32_t>(frame->width) != clip_.width ||
        static_cast<uint32_t>(frame->height) != clip_.height)
      return false;
    const auto format = static_cast<AVPixelFormat>(frame->format);
    if (clip_.depth == 1 && (format == AV_PIX_FMT_PAL8 || format == AV_PIX_FMT_GRAY8))
      return (format == AV_PIX_FMT_PAL8 && SameColours(frame, raw)) || SameIndices(frame, raw);
    return SameColours(frame, raw);
  }

 private:
  const uint8_t* Line(const AVFrame* frame, uint32_t y) const {
    // Signed arithmetic, since linesize is negative for pictures stored bottom-up.
    return frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
  }

  bool SameIndices(const AVFrame* frame, const std::vector<uint8_t>& raw) {
    for (uint32_t y = 0; y < clip_.height; ++y) {
      const uint8_t* line = Line(frame, y);
      const uint8_t* want = raw.data() + size_t{y} * clip_.width;
      for (uint32_t x = 0; x < clip_.width; ++x) {
        // Builds a one-to-one map from decoded to raw index. If decoded 5 first meets raw 9, it is
        // bound to 9; a later 5 over raw 7 fails, and so does a decoded 6 over raw 9, which is
        // taken and leaves 6 at -1.
        int& label = label_[line[x]];
        if (label < 0 && !taken_[want[x]]) {
          label = want[x];
          taken_[want[x]] = true;
        }
        if (label != want[x]) return false;
      }
    }
    return true;
  }

  bool SameColours(const AVFrame* frame, const std::vector<uint8_t>& raw) const {
    const auto format = static_cast<AVPixelFormat>(frame->format);
    for (uint32_t y = 0; y < clip_.height; ++y) {
      const uint8_t* line = Line(frame, y);
      const uint8_t* want = raw.data() + size_t{y} * clip_.width * clip_.depth;
      for (uint32_t x = 0; x < clip_.width; ++x) {
        uint8_t b, g, r;
        if (format == AV_PIX_FMT_PAL8) {
          uint32_t word;
          // The palette entry is a native 32-bit word: 0xFF102030 gives blue 0x30, green 0x20 and
          // red 0x10. Alpha is ignored.
          std::memcpy(&word, frame->data[1] + 4 * size_t{line[x]}, 4);
          b = static_cast<uint8_t>(word), g = static_cast<uint8_t>(word >> 8),
          r = static_cast<uint8_t>(word >> 16);
        } else if (format == AV_PIX_FMT_RGB24) {
          r = line[3 * x], g = line[3 * x + 1], b = line[3 * x + 2];
        } else if (format == AV_PIX_FMT_BGR24 || format == AV_PIX_FMT_BGR0 || format == AV_PIX_FMT_BGRA) {
          const size_t step = format == AV_PIX_FMT_BGR24 ? 3 : 4;
          b = line[step * x], g = line[step * x + 1], r = line[step * x + 2];
        } else {
          // Fail throws, so b, g and r are set whenever the comparison below is reached.
          Fail(std::string("no check for decoded format ") + av_get_pix_fmt_name(format));
        }
        const uint8_t* bgr = want + 3 * size_t{x};
        uint8_t from_palette[3];
        if (clip_.depth == 1) {
          // The clip's palette is stored red first, the comparison runs blue first, hence the
          // swap.
          const uint8_t* rgb = clip_.palette.data() + 3 * size_t{want[x]};
          from_palette[0] = rgb[2], from_palette[1] = rgb[1], from_palette[2] = rgb[0];
          bgr = from_palette;
        }
        if (b != bgr[0] || g != bgr[1] || r != bgr[2]) return false;
      }
    }
    return true;
  }

  const RawClip& clip_;
  // Raw index for each decoded index, -1 while unbound. It is kept from frame to frame, so one
  // ImageCheck serves one clip.
  std::array<int, 256> label_;
  std::array<bool, 256> taken_{};
};

void RunPeer(const RawClip& clip, const std::string& path, const std::string& label,
             const std::string& codec) {
  Peer peer;
  ReadPackets(path, peer);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  // Counts the whole file, container included, as the size of ours does.
  std::fseek(file.get(), 0, SEEK_END);
  const size_t coded = static_cast<size_t>(std::ftell(file.get()));

  std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
  size_t index = 0;
  ImageCheck check(clip);
  {
    ContextPtr context = OpenDecoder(peer);
    DecodeAll(context.get(), peer, frame.get(), [&](const AVFrame* decoded) {
      // The index is tested first, so a surplus frame fails instead of reading past the clip.
      // Missing frames show up in the count after the block.
      if (index >= clip.frames.size() || !check.Same(decoded, clip.frames[index]))
        Fail(label + " " + codec + ": frame " + std::to_string(index) + " differs");
      ++index;
    });
  }
  if (index != clip.frames.size())
    Fail(label + " " + codec + ": " + std::to_string(index) + " frames decoded");

  ContextPtr context;
  // Assigning a new context frees the drained one of the last pass; opening it is not timed. The
  // null sink leaves the comparison out of the timed passes.
  const double seconds = FastestPass([&] { context = OpenDecoder(peer); },
                                     [&] { DecodeAll(context.get(), peer, frame.get(), nullptr); });
  Report(label, codec, coded, clip, seconds);
}

void WriteIndices(const RawClip& clip, const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!file) Fail("cannot create " + path);
  for (const auto& frame : clip.frames) {
    // ReadRaw has already split off the palettes, so ten frames of 320x200 give a file of 640,000
    // bytes.
    if (std::fwrite(frame.data(), 1, frame.size(), file.get()) != frame.size()) Fail("cannot write " + path);
  }
}

int Usage() {
  std::fprintf(
      stderr,
      "usage: compare_codecs ours RAW WIDTH HEIGHT DEPTH fast[-portable|-wide]|best|stored [delta] LABEL "
      "CODEC\n"
      "       compare_codecs peer RAW WIDTH HEIGHT DEPTH FILE LABEL CODEC\n"
      "       compare_codecs indices RAW WIDTH HEIGHT 1 OUT\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // Six is the length of the shortest form, indices.
  if (args.size() < 6) return Usage();
  try {
    // std::stoul throws on text that is not a number, which ends in the handler below like a
    // failed read.
    const RawClip clip =
        ReadRaw(args[1], static_cast<uint32_t>(std::stoul(args[2])),
                static_cast<uint32_t>(std::stoul(args[3])), static_cast<uint32_t>(std::stoul(args[4])));
    if (args[0] == "ours" && args.size() >= 8) {
      // The word counts as the option only among nine arguments; with eight, "delta" in this place
      // is the label. Nine arguments without it give the usage text.
      const bool delta = args.size() == 9 && args[6] == "delta";
      if (args.size() != (delta ? 9u : 8u)) return Usage();
      // Label and codec are taken from the end because the option shifts their positions.
      RunOurs(clip, args[5], delta, args[args.size() - 2], args.back());
    } else if (args[0] == "indices" && args.size() == 6 && clip.depth == 1) {
      WriteIndices(clip, args[5]);
    } else if (args[0] == "peer" && args.size() == 8) {
      RunPeer(clip, args[5], args[6], args[7]);
    } else {
      return Usage();
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "compare_codecs: %s\n", e.what());
    return 1;
  }
  return 0;
}
