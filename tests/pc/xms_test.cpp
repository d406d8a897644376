/*
 * Calls an emulated XMS driver the way a DOS program would and checks its replies and the bytes it
 * moves. Interrupt 2Fh tells whether a driver is present and hands out its entry point; far calls
 * to that address then carry a function number in AH and return results in AX, BL and DX. A
 * machine and its MachineScope must be in place before the first call. Some tests also look
 * straight into the driver's block list and the machine's memory to see what a call really
 * changed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pc/machine.h"
#include "pc/xms.h"
#include "platform/memory.h"
#include "platform/xms.h"

namespace {

using platform::FarPtr;
using platform::Registers;

pc::Profile XmsProfile(uint32_t xms_kb) {
  pc::Profile p;
  p.xms_kb = xms_kb;
  return p;
}

Registers Multiplex(uint16_t ax) {
  Registers r;
  r.ax = ax;
  // Markers: an unanswered call returns them as they were, so a reply can be told from no reply.
  r.bx = 0x1111;
  r.es = 0x2222;
  platform::Int2F(r);
  return r;
}

TEST(XmsDetection, AnswersOnlyWithExtendedMemory) {
  for (uint32_t kb : {1024u, 0u}) {
    SCOPED_TRACE(kb);
    pc::Machine m(XmsProfile(kb));
    pc::MachineScope scope(m);
    Registers installed = Multiplex(0x4300);
    Registers entry = Multiplex(0x4310);
    // Without extended memory nothing answers and BX and ES still hold the markers, so there is no
    // entry point to call.
    if (kb == 0) {
      EXPECT_EQ(installed.ax, 0x4300);
      EXPECT_EQ(entry.bx, 0x1111);
      EXPECT_EQ(entry.es, 0x2222);
      continue;
    }
    EXPECT_EQ(installed.al(), 0x80);
    Registers v;
    v.ax = 0x0000;
    v.dx = 0xFFFF;
    platform::CallFar(FarPtr{entry.bx, entry.es}, v);
    EXPECT_EQ(v.ax, 0x0300);
    EXPECT_EQ(v.dx, 0) << "no high memory area";
  }
}

TEST(XmsDetection, OtherMultiplexFunctionsChangeNothing) {
  pc::Machine m(XmsProfile(1024));
  pc::MachineScope scope(m);
  // 0x4301 and 0x4311 share AH with the two answered functions, so the driver has to look at AL as
  // well.
  const uint16_t functions[] = {0x4301, 0x4311, 0x1600, 0x1100, 0x0000};
  for (uint16_t ax : functions) {
    Registers r = Multiplex(ax);
    EXPECT_EQ(r.ax, ax);
    EXPECT_EQ(r.bx, 0x1111);
    EXPECT_EQ(r.es, 0x2222);
  }
}

class XmsDriver : public ::testing::Test {
 protected:
  // Linear 0x10000, below both buffers. The longest move, 65520 bytes, ends at 0x2FFF0 when it
  // starts at the low buffer, well short of the high buffer at 0x40000.
  static constexpr uint16_t kRequestSeg = 0x1000;
  static constexpr uint16_t kLowSeg = 0x2000;  // conventional buffers
  static constexpr uint16_t kHighSeg = 0x4000;

  // The multiplex call needs the scope to be active, which holds here because members are built in
  // declaration order before the body runs.
  XmsDriver() : m_(XmsProfile(1024)), scope_(m_) {
    Registers r = Multiplex(0x4310);
    entry_ = {r.bx, r.es};
  }

  Registers Call(uint8_t ah, uint16_t dx = 0) {
    Registers r;
    r.set_ah(ah);
    r.dx = dx;
    // BL starts as 0 and BH as 0x55, so a non-zero BL afterwards was set by the driver.
    r.bx = 0x5500;
    platform::CallFar(entry_, r);
    return r;
  }
  uint16_t Allocate(uint16_t kb) {
    Registers r = Call(0x09, kb);
    EXPECT_EQ(r.ax, 1) << "allocating " << kb << " KB, error " << int{r.bl()};
    return r.dx;
  }
  // Function 0Bh; returns 0 on success, else the error code.
  uint8_t Move(uint32_t length, uint16_t from, uint32_t from_offset, uint16_t to, uint32_t to_offset) {
    // The request is laid out in conventional memory at 0x1000:0000 and passed in DS:SI. Handle 0
    // makes the matching offset field a far pointer instead of a block offset.
    platform::PokeDword(kRequestSeg, platform::kXmsMoveLength, length);
    platform::PokeWord(kRequestSeg, platform::kXmsMoveSourceHandle, from);
    platform::PokeDword(kRequestSeg, platform::kXmsMoveSourceOffset, from_offset);
    platform::PokeWord(kRequestSeg, platform::kXmsMoveDestinationHandle, to);
    platform::PokeDword(kRequestSeg, platform::kXmsMoveDestinationOffset, to_offset);
    Registers r;
    r.ax = 0x0B00;
    r.ds = kRequestSeg;
    r.si = 0;
    platform::CallFar(entry_, r);
    if (r.ax == 1) return 0;
    EXPECT_EQ(r.ax, 0);
    EXPECT_NE(r.bl(), 0);
    return r.bl();
  }
  // Handles count from 1: handle 1 is `blocks[0]`. Handle 0 means conventional memory and has no
  // block.
  std::vector<uint8_t>& Block(uint16_t handle) { return m_.drivers.xms.blocks[handle - 1u].bytes; }

  pc::Machine m_;
  pc::MachineScope scope_;
  FarPtr entry_;
};

// Packs the far pointer as memory holds it, offset in the low word: 0xFFFF:0xFFF0 becomes
// 0xFFFFFFF0.
constexpr uint32_t FarAsOffset(uint16_t seg, uint16_t off) {
  return uint32_t{seg} << 16 | off;
}

TEST_F(XmsDriver, AllocationAndFreeTrackFreeMemory) {
  struct Step {
    uint8_t function;
    uint16_t dx;  // KB, or the index of a handle allocated earlier
    uint8_t error;
    uint16_t free_after;
  };
  // Out of 1024 KB, 100 leaves 924. The 0 KB block uses a handle but no memory, and 925 KB is
  // refused. Taking 924 leaves 0; freeing the first block gives 100 back, and freeing it twice is
  // an error. Indexes count successful allocations, so 2 is the 924 KB block.
  const Step steps[] = {
      {0x09, 100, 0, 924}, {0x09, 0, 0, 924},  {0x09, 925, platform::kXmsErrorOutOfMemory, 924},
      {0x09, 924, 0, 0},   {0x0A, 0, 0, 100},  {0x0A, 0, platform::kXmsErrorInvalidHandle, 100},
      {0x0A, 2, 0, 1024},  {0x0A, 1, 0, 1024},
  };
  std::vector<uint16_t> handles;
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "function " << int{s.function} << " dx " << s.dx);
    uint16_t dx = s.function == 0x09 ? s.dx : handles.at(s.dx);
    Registers r = Call(s.function, dx);
    if (s.error == 0) {
      EXPECT_EQ(r.ax, 1);
      if (s.function == 0x09) {
        handles.push_back(r.dx);
        EXPECT_EQ(Block(r.dx).size(), size_t{s.dx} * 1024);
      }
    } else {
      EXPECT_EQ(r.ax, 0);
      EXPECT_EQ(r.bl(), s.error);
    }
    Registers q = Call(0x08);
    // With nothing left the query itself fails, with the out-of-memory code, instead of succeeding
    // with a size of 0.
    if (s.free_after == 0) {
      EXPECT_EQ(q.ax, 0);
      EXPECT_EQ(q.bl(), platform::kXmsErrorOutOfMemory);
    } else {
      EXPECT_EQ(q.ax, s.free_after) << "largest free";
      EXPECT_EQ(q.dx, s.free_after) << "total free";
    }
  }
}

TEST(XmsDriverLarge, FreeCountsClampToSixteenBits) {
  // 70000 does not fit in 16 bits; cut off rather than clamped it would show as 4464.
  pc::Machine m(XmsProfile(70000));
  pc::MachineScope scope(m);
  Registers e = Multiplex(0x4310);
  Registers r;
  r.ax = 0x0800;
  platform::CallFar(FarPtr{e.bx, e.es}, r);
  EXPECT_EQ(r.ax, 0xFFFF);
  EXPECT_EQ(r.dx, 0xFFFF);
}

TEST_F(XmsDriver, HandlesRunOutAtTheLimit) {
  std::vector<uint16_t> handles;
  for (unsigned i = 0; i < pc::kXmsHandleLimit; ++i) handles.push_back(Allocate(1));
  Registers full = Call(0x09, 1);
  EXPECT_EQ(full.ax, 0);
  EXPECT_EQ(full.bl(), platform::kXmsErrorOutOfHandles);
  EXPECT_EQ(Call(0x08).dx, 1024 - pc::kXmsHandleLimit) << "the refusal took no memory";
  EXPECT_EQ(Call(0x0A, handles[10]).ax, 1);
  EXPECT_EQ(Allocate(1), handles[10]);
  const uint16_t bad_handles[] = {0, 0xFFFF, pc::kXmsHandleLimit + 1};
  for (uint16_t bad : bad_handles) {
    Registers r = Call(0x0A, bad);
    EXPECT_EQ(r.ax, 0);
    EXPECT_EQ(r.bl(), platform::kXmsErrorInvalidHandle) << bad;
  }
}

TEST_F(XmsDriver, UnknownFunctionIsNotImplemented) {
  Registers r = Call(0x03);  // global enable A20
  EXPECT_EQ(r.ax, 0);
  EXPECT_EQ(r.bl(), platform::kXmsErrorNotImplemented);
}

// Moves between conventional memory (handle 0, far pointer) and a 128 KB
// block, checked byte for byte against what was on both sides before, so a
// move that writes too much, too little or anything at all on failure shows.
TEST_F(XmsDriver, MovesCopyExactlyTheirBytesOrNothing) {
  uint16_t h = Allocate(128);
  constexpr uint16_t kBad = 0x3333;
  const uint32_t low = FarAsOffset(kLowSeg, 0);
  const uint32_t high = FarAsOffset(kHighSeg, 0);
  constexpr uint32_t kCompared = uint32_t{kLowSeg} * 16;
  struct Case {
    const char* what;
    uint32_t length;
    uint16_t from;  // 0 conventional, 1 the block, else as given
    uint32_t from_offset;
    uint16_t to;
    uint32_t to_offset;
    uint8_t error;
  };
  // The address space ends at 0x110000. 0xFFFF:0xFFF0 is linear 0x10FFE0, so 32 bytes just fit,
  // while from 0xFFFF:0xFFF2 they end 2 too far. In the block, 2 bytes at 131071 end one past its
  // 131072. Offset 0xFFFFFFFE plus 4 wraps to 2 in 32 bits and must not pass for a valid end.
  const Case cases[] = {
      {"2 bytes into the block", 2, 0, low, 1, 0, 0},
      {"65520 bytes into the block's end", 65520, 0, low, 1, 131072 - 65520, 0},
      {"65520 bytes out of the block", 65520, 1, 60000, 0, high, 0},
      {"2 bytes out of the block's last word", 2, 1, 131070, 0, low + 1, 0},
      {"within the block, overlapping", 64, 1, 10, 1, 12, 0},
      {"conventional to conventional", 100, 0, low + 3, 0, high, 0},
      {"nothing", 0, 0, low, 1, 0, 0},
      {"from the top of the address space", 16, 0, FarAsOffset(0xFFFF, 0xFFFF), 1, 0, 0},
      {"to the last byte of the address space", 32, 1, 0, 0, FarAsOffset(0xFFFF, 0xFFF0), 0},
      {"odd length", 3, 0, low, 1, 0, platform::kXmsErrorInvalidLength},
      {"odd length of one", 1, 1, 0, 0, low, platform::kXmsErrorInvalidLength},
      {"unknown source handle", 2, kBad, 0, 1, 0, platform::kXmsErrorInvalidSourceHandle},
      {"unknown destination handle", 2, 0, low, kBad, 0, platform::kXmsErrorInvalidDestinationHandle},
      {"source past the block's end", 2, 1, 131071, 0, low, platform::kXmsErrorInvalidSourceOffset},
      {"destination past the block's end", 4, 0, low, 1, 131070, platform::kXmsErrorInvalidDestinationOffset},
      {"source offset that wraps", 4, 1, 0xFFFFFFFE, 0, low, platform::kXmsErrorInvalidSourceOffset},
      {"source past the address space", 18, 0, FarAsOffset(0xFFFF, 0xFFFF), 1, 0,
       platform::kXmsErrorInvalidSourceOffset},
      {"destination past the address space", 32, 1, 0, 0, FarAsOffset(0xFFFF, 0xFFF2),
       platform::kXmsErrorInvalidDestinationOffset},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t>& block = Block(h);
    // Refilled for each case, since a successful move changes the contents. The two memories get
    // different patterns, so misplaced bytes stand out.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7 + 1);
    uint8_t* mem = m_.memory.base();
    for (uint32_t i = kCompared; i < platform::kAddressSpaceBytes; ++i)
      mem[i] = static_cast<uint8_t>(i * 13 + 5);
    // Expected contents: a copy of both memories with the move applied.
    std::vector<uint8_t> want_block = block;
    std::vector<uint8_t> want_mem(mem, mem + platform::kAddressSpaceBytes);
    // Gives the host address of one side of the move in the expected copies. For handle 0 the
    // offset is taken apart again: low word as offset, high word as segment.
    auto side = [&](std::vector<uint8_t>& conv, std::vector<uint8_t>& blk, uint16_t handle, uint32_t offset) {
      if (handle == 0) {
        return conv.data() +
               platform::Linear({static_cast<uint16_t>(offset), static_cast<uint16_t>(offset >> 16)});
      }
      return blk.data() + offset;
    };
    if (c.error == 0 && c.length > 0) {
      // Goes through a buffer because source and destination may overlap, as in the move of 64
      // bytes from 10 to 12, which memcpy must not be given directly.
      std::vector<uint8_t> moved(c.length);
      std::memcpy(moved.data(), side(want_mem, want_block, c.from, c.from_offset), c.length);
      std::memcpy(side(want_mem, want_block, c.to, c.to_offset), moved.data(), c.length);
    }
    uint16_t from = c.from == 1 ? h : c.from;
    uint16_t to = c.to == 1 ? h : c.to;
    EXPECT_EQ(Move(c.length, from, c.from_offset, to, c.to_offset), c.error);
    EXPECT_TRUE(block == want_block) << "extended memory differs";
    // From the buffers up: the request and the BIOS data area lie below.
    EXPECT_EQ(
        std::memcmp(mem + kCompared, want_mem.data() + kCompared, platform::kAddressSpaceBytes - kCompared),
        0)
        << "conventional memory differs";
  }
}

TEST_F(XmsDriver, RoundTripThroughTwoBlocks) {
  uint16_t a = Allocate(64);
  uint16_t b = Allocate(64);
  uint8_t* low = platform::HostAddress(kLowSeg, 0);
  // Mixing in the high byte makes each 256-byte stretch differ from the next, so a displaced chunk
  // shows.
  for (uint32_t i = 0; i < 65520; ++i) low[i] = static_cast<uint8_t>(i ^ (i >> 8));
  // Offset 16 plus 65520 bytes ends exactly at the block's 65536.
  ASSERT_EQ(Move(65520, 0, FarAsOffset(kLowSeg, 0), a, 16), 0);
  ASSERT_EQ(Move(65520, a, 16, b, 0), 0);
  ASSERT_EQ(Move(65520, b, 0, 0, FarAsOffset(kHighSeg, 0)), 0);
  EXPECT_EQ(std::memcmp(platform::HostAddress(kHighSeg, 0), low, 65520), 0);
  EXPECT_EQ(Block(a)[0], 0) << "the bytes before the destination offset stay";
}

// A block of 0 KB is a handle like any other: moves from or to it still
// check the other side.
TEST_F(XmsDriver, MovesWithAnEmptyBlockCheckBothSides) {
  uint16_t empty = Allocate(0);
  constexpr uint16_t kBad = 0x3333;
  const uint32_t low = FarAsOffset(kLowSeg, 0);
  struct Case {
    uint32_t length;
    uint16_t from;
    uint32_t from_offset;
    uint16_t to;
    uint32_t to_offset;
    uint8_t error;
  };
  // Offset 0 is also the end of an empty block, so a length of 0 fits and 2 bytes do not.
  const Case cases[] = {
      {0, empty, 0, 0, low, 0},
      {0, 0, low, empty, 0, 0},
      {0, empty, 0, kBad, 0, platform::kXmsErrorInvalidDestinationHandle},
      {0, kBad, 0, empty, 0, platform::kXmsErrorInvalidSourceHandle},
      {0, empty, 0, 0, FarAsOffset(0xFFFF, 0xFFFF), 0},
      {2, empty, 0, 0, low, platform::kXmsErrorInvalidSourceOffset},
      {2, 0, low, empty, 0, platform::kXmsErrorInvalidDestinationOffset},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Move(c.length, c.from, c.from_offset, c.to, c.to_offset), c.error)
        << c.length << " bytes " << c.from << " -> " << c.to;
  }
}

TEST_F(XmsDriver, InjectedFaultsRefuseAndChangeNothing) {
  auto& xms = m_.drivers.xms;
  uint16_t h = Allocate(10);

  // Armed with only a code, the fault refuses the next call and is then spent: the second
  // allocation of 10 KB below succeeds.
  xms.fail_allocate.Arm(platform::kXmsErrorOutOfMemory);
  Registers r = Call(0x09, 10);
  EXPECT_EQ(r.ax, 0);
  EXPECT_EQ(r.bl(), platform::kXmsErrorOutOfMemory);
  EXPECT_EQ(Call(0x08).dx, 1014);
  Allocate(10);

  xms.fail_free.Arm(platform::kXmsErrorInvalidHandle);
  r = Call(0x0A, h);
  EXPECT_EQ(r.bl(), platform::kXmsErrorInvalidHandle);
  EXPECT_TRUE(xms.blocks[h - 1u].open);

  platform::PokeWord(kLowSeg, 0, 0xA55A);
  xms.fail_move.Arm(platform::kXmsErrorInvalidLength, 1);  // the first move goes through
  EXPECT_EQ(Move(2, 0, FarAsOffset(kLowSeg, 0), h, 0), 0);
  // A new source word makes a refused move visible: the block keeps 0x5A, the low byte of 0xA55A,
  // until the third move brings 0x34.
  platform::PokeWord(kLowSeg, 0, 0x1234);
  EXPECT_EQ(Move(2, 0, FarAsOffset(kLowSeg, 0), h, 0), platform::kXmsErrorInvalidLength);
  EXPECT_EQ(Block(h)[0], 0x5A);
  EXPECT_EQ(Move(2, 0, FarAsOffset(kLowSeg, 0), h, 0), 0);
  EXPECT_EQ(Block(h)[0], 0x34);
  EXPECT_EQ(Call(0x0A, h).ax, 1);
}

}  // namespace
