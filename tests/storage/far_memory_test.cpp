#include "storage/far_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "storage_fixture.h"

namespace {

using platform::FarPtr;
using storage_test::StorageTest;

struct PointerCase {
  FarPtr start;
  uint32_t delta;  // AdvancePointer; NormalizePointer when 0
  FarPtr expected;
};

TEST(FarPointer, NormalizesAndAdvances) {
  const PointerCase cases[] = {
      {{0x0567, 0x1234}, 0, {0x0007, 0x128A}},      {{0x0005, 0x1234}, 65520, {0x0005, 0x2233}},
      {{0x000F, 0x0000}, 1, {0x0000, 0x0001}},      {{0xFFFF, 0x1000}, 1, {0x0000, 0x2000}},
      {{0x0000, 0x0100}, 600000, {0x0000, 0x937C}},
  };
  for (const PointerCase& c : cases) {
    FarPtr p = c.start;
    if (c.delta == 0)
      zem::NormalizePointer(p);
    else
      zem::AdvancePointer(p, c.delta);
    EXPECT_EQ(p, c.expected) << std::hex << c.start.seg << ":" << c.start.off << " + " << std::dec << c.delta;
    EXPECT_EQ(platform::Linear(p), platform::Linear(c.start) + c.delta);
  }
}

class FarCopyTest : public StorageTest {};

TEST_F(FarCopyTest, FillCoversExactlyTheArea) {
  FarPtr area = Conventional(64);
  for (uint32_t start : {0u, 1u, 3u}) {
    for (uint32_t count : {0u, 1u, 7u, 8u, 13u, 40u}) {
      std::memset(platform::HostAddress(area), 0xEE, 64);
      zem::FarFill({static_cast<uint16_t>(area.off + start), area.seg}, count, 0x5A);
      const uint8_t* host = platform::HostAddress(area);
      for (uint32_t i = 0; i < 64; ++i) {
        bool inside = i >= start && i < start + count;
        ASSERT_EQ(host[i], inside ? 0x5A : 0xEE) << "start " << start << " count " << count << " byte " << i;
      }
    }
  }
}

// FarMove gives what a copy through a separate buffer gives, for overlapping
// areas in either direction and for pointers that name the same bytes with
// different segments.
TEST_F(FarCopyTest, MoveOfOverlappingAreasActsAsThroughABuffer) {
  struct MoveCase {
    int shift;  // destination - source in bytes
    uint32_t count;
    bool denormalised;  // the destination named with a segment 1 lower and offset 16 higher
  };
  const MoveCase cases[] = {{1, 10, false},   {-1, 10, false},   {1, 7, false},     {-3, 7, false},
                            {5, 1000, false}, {-5, 1000, false}, {1, 65520, false}, {-1, 65520, false},
                            {2, 100, true},   {-2, 100, true},   {0, 100, false}};
  FarPtr area = Conventional(70000);
  for (const MoveCase& c : cases) {
    Pattern(area, 70000, static_cast<uint32_t>(c.count));
    std::vector<uint8_t> expected(platform::HostAddress(area), platform::HostAddress(area) + 70000);
    const uint32_t base = 8;
    std::memmove(expected.data() + base + c.shift, expected.data() + base, c.count);
    FarPtr source{static_cast<uint16_t>(base), area.seg};
    FarPtr destination{static_cast<uint16_t>(base + c.shift), area.seg};
    if (c.denormalised)
      destination = {static_cast<uint16_t>(destination.off + 16), static_cast<uint16_t>(area.seg - 1)};
    zem::FarMove(source, destination, c.count);
    ASSERT_EQ(std::memcmp(platform::HostAddress(area), expected.data(), 70000), 0)
        << "shift " << c.shift << " count " << c.count << (c.denormalised ? " denormalised" : "");
  }
}

TEST_F(FarCopyTest, LongCopyCrossesSegmentsInPieces) {
  const uint32_t bytes = 150001;
  FarPtr from = Conventional(bytes + 16);
  FarPtr to = Conventional(bytes + 16);
  Pattern(from, bytes + 16, 3);
  std::memset(platform::HostAddress(to), 0, bytes + 16);
  zem::LongCopy(from, to, 5, 9, static_cast<int32_t>(bytes - 14));
  EXPECT_EQ(std::memcmp(platform::HostAddress(to) + 9, platform::HostAddress(from) + 5, bytes - 14), 0);
  EXPECT_EQ(platform::HostAddress(to)[8], 0);
  EXPECT_EQ(platform::HostAddress(to)[9 + bytes - 14], 0);
  zem::LongCopy(from, to, 0, 0, -5);  // nothing
  EXPECT_EQ(platform::HostAddress(to)[0], 0);
}

// The last segment reaches past the end of the space; the area is cut there
// (under the sanitizers this also shows that nothing beyond is touched).
TEST_F(FarCopyTest, AreasAreCutAtTheEndOfTheAddressSpace) {
  FarPtr top{0xFF00, 0xFFFF};  // 272 bytes below the end of the space
  zem::FarFill(top, 65535, 0x11);
  EXPECT_EQ(platform::HostLinear(platform::kAddressSpaceBytes - 1)[0], 0x11);
  FarPtr low = Conventional(64);
  Pattern(low, 64, 1);
  zem::FarMove(low, {0xFFF0, 0xFFFF}, 65535);  // 32 bytes below the end
  EXPECT_EQ(
      std::memcmp(platform::HostLinear(platform::kAddressSpaceBytes - 32), platform::HostAddress(low), 32),
      0);
}

}  // namespace
