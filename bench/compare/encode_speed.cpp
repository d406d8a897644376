// Encode speed of our strip codecs against libavcodec's qtrle and zmbv
// encoders on the same raw frames, in memory, for encode.sh:
//
//   encode_speed RAW WIDTH HEIGHT DEPTH LABEL THREADS...
//
// RAW as for compare_codecs (raw_clip.h). Each codec encodes every frame of
// the clip; the runs go round robin and each codec's fastest of three counts
// (of one when a run takes over two seconds). Ours: ZemWriter in memory,
// FAST and BEST (24-bit also with delta), on each number of threads given
// (1: the writer alone, more: through ParallelEncoder), each run building
// its file in the memory of the last run's (as zem encode, which writes to
// the file as it goes, allocates it once at most). Peers: one thread,
// one key frame; qtrle gets 8-bit frames as grey levels and 24-bit ones as
// rgb24, zmbv pal8 or bgr0, converted before the timing. One line per
// codec: label, codec, threads, frames/s, coded bytes, system time / (user +
// system time), minor page faults (those of the fastest run). ZEM_ENCODE_CODECS (e.g. "FAST,qtrle") keeps
// only the codecs named.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec/parallel_encoder.h"
#include "codec/zem_writer.h"
#include "raw_clip.h"

namespace {

using Clock = std::chrono::steady_clock;
using zem::bench::Fail;
using zem::bench::kPaletteWords;
using zem::bench::RawClip;
using zem::bench::ReadRaw;

struct Timing {
  double seconds = 1e30;  // fastest run
  double system_share = 0;
  size_t bytes = 0;
  long faults = 0;  // minor page faults
};

double CpuSeconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

struct Contender {
  std::string codec;
  unsigned threads;
  std::function<size_t()> run;  // encodes the clip, returns the coded bytes
  Timing timing;
};

void Time(Contender& c) {
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  const auto start = Clock::now();
  const size_t bytes = c.run();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  getrusage(RUSAGE_SELF, &after);
  if (seconds < c.timing.seconds) {
    const double user = CpuSeconds(after.ru_utime) - CpuSeconds(before.ru_utime);
    const double system = CpuSeconds(after.ru_stime) - CpuSeconds(before.ru_stime);
    c.timing = {seconds, user + system > 0 ? system / (user + system) : 0, bytes,
                after.ru_minflt - before.ru_minflt};
  }
}

// storage: the file of the last run, whose memory this one reuses.
size_t EncodeOurs(const RawClip& clip, zem::codec::Method method, bool delta, unsigned threads,
                  std::vector<uint8_t>& storage) {
  zem::codec::ZemWriterOptions options;
  options.width = clip.width;
  options.height = clip.height;
  options.depth = static_cast<uint8_t>(clip.depth);
  options.method = method;
  options.delta = delta;
  zem::codec::ZemWriter writer(options);
  writer.UseStorage(std::move(storage));
  const zem::codec::PaletteChange palette{0, 256, clip.palette.data()};
  const auto first_palette = [&](size_t f) { return f == 0 && clip.depth == 1 ? &palette : nullptr; };
  if (threads <= 1) {
    for (size_t f = 0; f < clip.frames.size(); ++f) writer.AddFrame(clip.frames[f].data(), first_palette(f));
  } else {
    zem::codec::ParallelEncoder parallel(writer, threads);
    for (size_t f = 0; f < clip.frames.size(); ++f)
      parallel.AddFrame(clip.frames[f].data(), first_palette(f));
    parallel.Flush();
  }
  storage = writer.Finish();
  return storage.size();
}

struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

// The clip's frames in the peer's pixel format, made before the timing.
std::vector<FramePtr> PeerFrames(const RawClip& clip, AVPixelFormat format) {
  std::vector<FramePtr> out;
  for (size_t f = 0; f < clip.frames.size(); ++f) {
    FramePtr frame(av_frame_alloc());
    frame->format = format;
    frame->width = int(clip.width);
    frame->height = int(clip.height);
    if (av_frame_get_buffer(frame.get(), 0) < 0) Fail("no frame buffer");
    for (uint32_t y = 0; y < clip.height; ++y) {
      const uint8_t* in = clip.frames[f].data() + size_t{y} * clip.width * clip.depth;
      uint8_t* line = frame->data[0] + ptrdiff_t{frame->linesize[0]} * y;
      for (uint32_t x = 0; x < clip.width; ++x) {
        if (clip.depth == 1) {
          line[x] = in[x];
        } else if (format == AV_PIX_FMT_RGB24) {
          line[3 * x] = in[3 * x + 2], line[3 * x + 1] = in[3 * x + 1], line[3 * x + 2] = in[3 * x];
        } else {  // bgr0
          std::memcpy(line + 4 * x, in + 3 * x, 3);
          line[4 * x + 3] = 0;
        }
      }
    }
    if (format == AV_PIX_FMT_PAL8) {
      for (size_t i = 0; i < kPaletteWords; ++i) {
        const uint8_t* rgb = clip.palette.data() + 3 * i;
        const uint32_t word = 0xFF000000u | uint32_t{rgb[0]} << 16 | uint32_t{rgb[1]} << 8 | rgb[2];
        std::memcpy(frame->data[1] + 4 * i, &word, 4);
      }
    }
    frame->pts = int64_t(f);
    out.push_back(std::move(frame));
  }
  return out;
}

size_t EncodePeer(const RawClip& clip, AVCodecID id, AVPixelFormat format,
                  const std::vector<FramePtr>& frames) {
  const AVCodec* codec = avcodec_find_encoder(id);
  if (codec == nullptr) Fail("no such encoder");
  std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> context(
      avcodec_alloc_context3(codec), [](AVCodecContext* c) { avcodec_free_context(&c); });
  context->width = int(clip.width);
  context->height = int(clip.height);
  context->pix_fmt = format;
  context->time_base = {1, 25};
  context->gop_size = int(clip.frames.size());
  context->keyint_min = int(clip.frames.size());
  context->thread_count = 1;
  if (avcodec_open2(context.get(), codec, nullptr) < 0) Fail("cannot open the encoder");
  std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(),
                                                        [](AVPacket* p) { av_packet_free(&p); });
  size_t bytes = 0;
  const auto drain = [&] {
    while (avcodec_receive_packet(context.get(), packet.get()) == 0) {
      bytes += size_t(packet->size);
      av_packet_unref(packet.get());
    }
  };
  for (const FramePtr& frame : frames) {
    if (avcodec_send_frame(context.get(), frame.get()) < 0) Fail("encoder refuses a frame");
    drain();
  }
  avcodec_send_frame(context.get(), nullptr);
  drain();
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 6) {
    std::fprintf(stderr, "usage: encode_speed RAW WIDTH HEIGHT DEPTH LABEL THREADS...\n");
    return 2;
  }
  // As zem encode does, and between runs here too: the in-memory file's
  // growth would otherwise be faulted in again on every run.
  zem::codec::KeepFreedBlocks();
  try {
    const RawClip clip =
        ReadRaw(args[0], static_cast<uint32_t>(std::stoul(args[1])),
                static_cast<uint32_t>(std::stoul(args[2])), static_cast<uint32_t>(std::stoul(args[3])));
    const std::string& label = args[4];
    const AVPixelFormat qtrle_format = clip.depth == 1 ? AV_PIX_FMT_GRAY8 : AV_PIX_FMT_RGB24;
    const AVPixelFormat zmbv_format = clip.depth == 1 ? AV_PIX_FMT_PAL8 : AV_PIX_FMT_BGR0;
    const std::vector<FramePtr> qtrle_frames = PeerFrames(clip, qtrle_format);
    const std::vector<FramePtr> zmbv_frames = PeerFrames(clip, zmbv_format);
    std::vector<Contender> contenders;
    contenders.push_back(
        {"qtrle", 1, [&] { return EncodePeer(clip, AV_CODEC_ID_QTRLE, qtrle_format, qtrle_frames); }, {}});
    contenders.push_back(
        {"zmbv", 1, [&] { return EncodePeer(clip, AV_CODEC_ID_ZMBV, zmbv_format, zmbv_frames); }, {}});
    for (size_t a = 5; a < args.size(); ++a) {
      const unsigned threads = static_cast<unsigned>(std::stoul(args[a]));
      for (const bool delta : {false, true}) {
        if (delta && clip.depth != 3) continue;
        for (const auto method : {zem::codec::Method::kFast, zem::codec::Method::kBest}) {
          const std::string name =
              std::string(method == zem::codec::Method::kFast ? "FAST" : "BEST") + (delta ? "+delta" : "");
          contenders.push_back({name,
                                threads,
                                [&clip, method, delta, threads, storage = std::vector<uint8_t>()]() mutable {
                                  return EncodeOurs(clip, method, delta, threads, storage);
                                },
                                {}});
        }
      }
    }
    if (const char* only = std::getenv("ZEM_ENCODE_CODECS")) {
      const std::string list = std::string(",") + only + ",";
      std::erase_if(contenders,
                    [&](const Contender& c) { return list.find("," + c.codec + ",") == std::string::npos; });
    }
    // Three rounds, fewer for a codec whose first run took seconds.
    for (int round = 0; round < 3; ++round)
      for (Contender& c : contenders)
        if (round == 0 || c.timing.seconds < 2.0) Time(c);
    for (const Contender& c : contenders)
      std::printf("%s\t%s\t%u\t%.1f\t%zu\t%.3f\t%ld\n", label.c_str(), c.codec.c_str(), c.threads,
                  double(clip.frames.size()) / c.timing.seconds, c.timing.bytes, c.timing.system_share,
                  c.timing.faults);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "encode_speed: %s\n", e.what());
    return 1;
  }
  return 0;
}
