// A list of at most 64 16-bit entries with a count: the live XMS and EMS
// handles and the numbers of the temporary files, kept for the clean-up.
#pragma once

#include <array>
#include <cstdint>

namespace zem {

struct HandleList {
  static constexpr uint16_t kCapacity = 64;

  std::array<uint16_t, kCapacity> entries{};
  uint16_t count = 0;

  bool Full() const { return count >= kCapacity; }
  bool Contains(uint16_t value) const {
    for (uint16_t i = 0; i < count; ++i)
      if (entries[i] == value) return true;
    return false;
  }
  // False (and nothing stored) when the list is full.
  bool Append(uint16_t value) {
    if (Full()) return false;
    entries[count++] = value;
    return true;
  }
  // Removes the first entry equal to `value`; the last entry takes its place.
  bool Remove(uint16_t value) {
    for (uint16_t i = 0; i < count; ++i) {
      if (entries[i] != value) continue;
      entries[i] = entries[--count];
      return true;
    }
    return false;
  }
  const uint16_t* begin() const { return entries.data(); }
  const uint16_t* end() const { return entries.data() + count; }
};

}  // namespace zem
