// The real-mode address space and the memory behind its windows.
//
// One mapping of 1 MiB + 64 KiB (plus a zero guard page) holds the whole
// space. Two windows in it are aliases, not copies: the VGA/VBE window at
// A000:0000 (64 KiB) shows one 64 KiB bank of video memory, and the EMS page
// frame at E000:0000 shows four 16 KiB logical pages of expanded memory. Both
// memories live in memfd files and the windows are mmap(MAP_FIXED|MAP_SHARED)
// views of them, so moving a window costs one mapping call and a write
// through it lands in the memory at once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc {

inline constexpr uint32_t kVgaWindowLinear = 0xA0000;
inline constexpr uint32_t kVgaWindowBytes = 0x10000;
inline constexpr uint32_t kEmsFrameSegment = 0xE000;
inline constexpr uint32_t kEmsFrameLinear = 0xE0000;
inline constexpr uint32_t kEmsPageBytes = 0x4000;
inline constexpr uint32_t kRomSegment = 0xF000;

class AddressSpace {
 public:
  AddressSpace(size_t video_bytes, size_t ems_bytes);
  ~AddressSpace();
  AddressSpace(const AddressSpace&) = delete;
  AddressSpace& operator=(const AddressSpace&) = delete;

  uint8_t* base() const { return base_; }

  // Video memory (a memfd of video_bytes, at least 8 MiB), all of it.
  uint8_t* video() const { return video_; }
  size_t video_bytes() const { return video_bytes_; }
  // Shows video memory from byte `offset` (a multiple of 4 KiB) in the
  // A000h window; offsets past the end show zeros that absorb writes.
  void MapVideoWindow(size_t offset);
  size_t video_window_offset() const { return video_window_offset_; }

  // Expanded memory (a memfd of ems_bytes), all of it.
  uint8_t* ems() const { return ems_; }
  size_t ems_bytes() const { return ems_bytes_; }
  // Shows expanded memory page `page` (16 KiB units) in physical page
  // `physical` (0-3) of the page frame, or unmaps it (kUnmapped: zeros).
  static constexpr uint32_t kUnmapped = 0xFFFFFFFF;
  void MapEmsPage(unsigned physical, uint32_t page);

 private:
  uint8_t* base_ = nullptr;
  size_t base_bytes_ = 0;
  int video_fd_ = -1;
  uint8_t* video_ = nullptr;
  size_t video_bytes_ = 0;
  size_t video_window_offset_ = 0;
  bool video_window_mapped_ = false;
  int ems_fd_ = -1;
  uint8_t* ems_ = nullptr;
  size_t ems_bytes_ = 0;
  uint32_t ems_mapped_[4] = {kUnmapped, kUnmapped, kUnmapped, kUnmapped};  // page shown per physical page
};

}  // namespace pc
