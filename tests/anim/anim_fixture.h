// ZEM files made at test time, and a virtual PC with the storage started, a
// temporary working directory and readers for what a frame buffer holds.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "anim/anim_file.h"
#include "anim/frame_decoder.h"
#include "pc/machine.h"
#include "platform/memory.h"
#include "runtime/module_state.h"
#include "runtime/status.h"
#include "scratch_dir.h"
#include "storage/block_transfer.h"
#include "storage/dos_memory.h"
#include "storage/expanded_memory.h"
#include "storage/storage_block.h"

namespace anim_test {

using Bytes = std::vector<uint8_t>;

inline void Put32(Bytes& b, size_t at, uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  std::memcpy(b.data() + at, &v, 4);
}
inline void Append32(Bytes& b, uint32_t v) {
  Put32(b, b.size(), v);
}
inline void Append(Bytes& b, const Bytes& more) {
  b.insert(b.end(), more.begin(), more.end());
}

// One strip of an image chunk: its data as stored in the file.
struct Strip {
  Bytes data;
  uint32_t rows = 0;
  bool compressed = false;
  uint32_t record_size = 20;
};

// A frame: the lead part (FrameHeader and chunks) and the strip data streamed after it.
struct Frame {
  Bytes lead;
  Bytes streamed;
};

inline Bytes PaletteChunk(uint16_t first, const Bytes& rgb) {
  Bytes c;
  Append32(c, 2);
  Append32(c, 14);
  Append32(c, static_cast<uint32_t>(rgb.size() / 3));
  c.push_back(static_cast<uint8_t>(first));
  c.push_back(static_cast<uint8_t>(first >> 8));
  Append(c, rgb);
  return c;
}

inline Bytes OtherChunk(uint32_t type) {
  Bytes c;
  Append32(c, type);
  Append32(c, 8);
  return c;
}

// An image chunk whose first `lead_strips` strips lie in the lead part;
// the data of the others goes to `streamed`.
inline Bytes ImageChunk(const std::vector<Strip>& strips, int32_t lead_strips, Bytes* streamed) {
  Bytes c;
  Append32(c, 4);
  Append32(c, 16);
  Append32(c, static_cast<uint32_t>(strips.size()));
  Append32(c, static_cast<uint32_t>(lead_strips));
  for (const Strip& s : strips) {
    Append32(c, 0);
    Append32(c, s.record_size);
    Append32(c, static_cast<uint32_t>(s.data.size()));
    Append32(c, s.rows);
    Append32(c, s.compressed ? 1 : 0);
  }
  for (size_t i = 0; i < strips.size(); ++i) {
    if (static_cast<int32_t>(i) < lead_strips)
      Append(c, strips[i].data);
    else if (streamed)
      Append(*streamed, strips[i].data);
  }
  return c;
}

// A frame of the given chunks; an image chunk made with ImageChunk passes
// its streamed data in `streamed`.
inline Frame MakeFrame(const std::vector<Bytes>& chunks, Bytes streamed = {}) {
  Frame f;
  Append32(f.lead, 0);
  Append32(f.lead, 16);
  Append32(f.lead, static_cast<uint32_t>(chunks.size()));
  Append32(f.lead, 0);
  for (const Bytes& c : chunks) Append(f.lead, c);
  f.streamed = std::move(streamed);
  return f;
}

// Splits `pixels` (rows of width x depth bytes) into strips of at most
// `rows_per_strip` rows, stored raw or encoded by `encode`.
using StripEncoder = std::function<Bytes(const uint8_t* current, const uint8_t* previous, uint16_t rows)>;

struct AnimSpec {
  uint32_t width = 8, height = 4, depth = 1;
  uint32_t flags = 0;
  uint32_t intra_only = 0;
  uint32_t version = 97;
  uint32_t accept_mark = 1;
  uint32_t header_size = 64;
  double fps = 25.0;
  int32_t frame_count = -1;  // -1: frames.size()
  std::vector<Frame> frames;
  // Frame number (1-based) to index in `frames`; empty: n - 1.
  std::function<size_t(uint32_t)> frame_of;

  Bytes Build() const {
    int32_t count = frame_count >= 0 ? frame_count : static_cast<int32_t>(frames.size());
    uint32_t groups = (static_cast<uint32_t>(count) + 255) / 256;
    Bytes b(header_size < 64 ? 64 : header_size, 0);
    std::memcpy(b.data(), "ZEM\x1A", 4);
    Put32(b, 4, header_size);
    Put32(b, 8, version);
    Put32(b, 12, width);
    Put32(b, 16, height);
    Put32(b, 20, depth);
    Put32(b, 24, flags);
    Put32(b, 28, static_cast<uint32_t>(count));
    Put32(b, 32, intra_only);
    std::memcpy(b.data() + 36, &fps, 8);
    Put32(b, 56, accept_mark);
    b.resize(header_size);
    size_t index_at = b.size();
    b.resize(index_at + 1024, 0);
    size_t tables_at = b.size();
    b.resize(tables_at + size_t{groups} * 3072, 0);
    std::vector<uint32_t> frame_pos(frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      frame_pos[i] = static_cast<uint32_t>(b.size());
      Append(b, frames[i].lead);
      Append(b, frames[i].streamed);
    }
    for (uint32_t g = 0; g < groups; ++g) {
      uint32_t table = static_cast<uint32_t>(tables_at + g * 3072);
      Put32(b, index_at + g * 4, table);
      for (uint32_t j = 0; j < 256; ++j) {
        uint32_t n = g * 256 + j + 1;
        if (n > static_cast<uint32_t>(count)) break;
        size_t f = frame_of ? frame_of(n) : n - 1;
        if (f >= frames.size()) continue;
        Put32(b, table + j * 12, frame_pos[f]);
        Put32(b, table + j * 12 + 4, static_cast<uint32_t>(frames[f].lead.size()));
      }
    }
    return b;
  }
};

// A fresh machine per test, run in a temporary directory, with the storage
// started and the module state reset.
class AnimTest : public testing::Test {
 protected:
  void SetUp() override {
    cwd_ = std::make_unique<zem::test::ScratchCwd>("zem-anim");
    Boot(pc::Profile{});
  }
  void TearDown() override {
    if (anim_.Open) zem::CloseAnim(anim_);
    if (fb_.Kind != 0) zem::FreeBlock(fb_);
    zem::StorageCleanup();
    scope_.reset();
    machine_.reset();
    cwd_.reset();
  }

  void Boot(const pc::Profile& profile) {
    scope_.reset();
    machine_.reset();
    machine_ = std::make_unique<pc::Machine>(profile);
    scope_ = std::make_unique<pc::MachineScope>(*machine_);
    zem::ResetModuleState();
    zem::Status = 0;
    zem::StorageInit();
    zem::Status = 0;
  }

  pc::Machine& m() { return *machine_; }

  static void WriteFile(const std::string& name, const Bytes& bytes) {
    std::ofstream out(name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  // Writes the file and opens it; expects success.
  void Open(const AnimSpec& layout) {
    WriteFile("TEST.ZEM", layout.Build());
    zem::OpenAnim(anim_, zem::PString("TEST.ZEM"));
    ASSERT_EQ(zem::Status, 0);
  }

  // Allocates the frame buffer for the open file in the given kind, of the
  // size the player asks for unless `bytes` is given.
  void AllocateFrameBuffer(char kind, std::optional<int32_t> bytes = std::nullopt) {
    zem::AllocateBlock(fb_, bytes.value_or(zem::FrameBufferBytes(anim_)), std::string_view(&kind, 1));
    ASSERT_EQ(zem::Status, 0) << "no frame buffer of kind " << kind;
    ASSERT_EQ(fb_.Kind, kind);
  }

  // Counts the INT 21h calls with this AH whose BX satisfies `which`.
  std::shared_ptr<int> CountDos(uint8_t ah, std::function<bool(uint16_t bx)> which = {}) {
    auto count = std::make_shared<int>(0);
    platform::FarPtr previous = m().GetVector(0x21);
    pc::Machine* machine = machine_.get();
    m().SetVector(0x21, platform::MakeHostProc([=](platform::Registers& r) {
                    if (r.ah() == ah && (!which || which(r.bx))) ++*count;
                    machine->CallAt(previous, r);
                  }));
    return count;
  }

  // The frame's bytes, rows one after the other, as the block holds them.
  Bytes FrameBytes(zem::StorageBlock& block) const {
    uint32_t row = anim_.Header.ImageWidth * anim_.Header.ImageDepth;
    uint32_t total = row * anim_.Header.ImageHeight;
    Bytes out;
    if (block.Kind == 'E') {
      uint32_t per_unit = zem::kEmsUnitBytes / row;
      uint16_t frame = zem::EmsPageFrame();
      for (uint32_t unit = 0; out.size() < total; ++unit) {
        zem::EmsMapPages(zem::BlockHandle(block), static_cast<uint16_t>(unit * 4), 0, 4);
        const uint8_t* w = platform::HostAddress(frame, 0);
        uint32_t take = per_unit * row;
        if (take > total - out.size()) take = static_cast<uint32_t>(total - out.size());
        out.insert(out.end(), w, w + take);
      }
      return out;
    }
    platform::FarPtr buf;
    zem::DosAllocate(buf, 65520);
    EXPECT_EQ(zem::Status, 0);
    for (uint32_t at = 0; at < total; at += 65520) {
      uint32_t n = total - at < 65520 ? total - at : 65520;
      zem::ReadBlock(block, buf, static_cast<int32_t>(at), static_cast<int32_t>(n));
      const uint8_t* h = platform::HostAddress(buf);
      out.insert(out.end(), h, h + n);
    }
    zem::DosFree(buf);
    return out;
  }

  zem::AnimFile anim_;
  zem::StorageBlock fb_;
  zem::Palette palette_{};

 private:
  std::unique_ptr<zem::test::ScratchCwd> cwd_;
  std::unique_ptr<pc::Machine> machine_;
  std::unique_ptr<pc::MachineScope> scope_;
};

}  // namespace anim_test
