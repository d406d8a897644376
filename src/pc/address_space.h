// The real-mode address space and the memory behind its windows.
//
// One mapping of 1 MiB + 64 KiB (plus a zero guard page) holds the whole
// space. Two windows in it show other memories: the VGA/VBE window at
// A000:0000 (64 KiB) one 64 KiB bank of video memory, and the EMS page frame
// at E000:0000 four 16 KiB logical pages of expanded memory.
//
// A window holds a copy of what it shows: moving it writes its bytes back
// and copies the new ones in, which costs a few microseconds where a new
// mapping costs three to ten times more. Code outside the address space
// therefore sees the memories through video()/ems(), which write that
// memory's window back first, and changes them through EditVideo()/EditEms(),
// which reload that window when the edit ends; the other window is left
// alone. One case keeps true aliases: a logical EMS page shown in two
// physical pages at once maps both as views of the same memory (memfd +
// mmap), so a store through one is seen in the other.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ems.h"
#include "platform/memory.h"

namespace pc {

inline constexpr uint32_t kVgaWindowLinear = uint32_t{platform::kVideoWindowSegment} * 16;
inline constexpr uint32_t kVgaWindowBytes = 0x10000;
inline constexpr uint32_t kEmsFrameSegment = 0xE000;
inline constexpr uint32_t kEmsFrameLinear = 0xE0000;
inline constexpr uint32_t kRomSegment = 0xF000;

class AddressSpace {
 public:
  AddressSpace(size_t video_bytes, size_t ems_bytes);
  ~AddressSpace();
  AddressSpace(const AddressSpace&) = delete;
  AddressSpace& operator=(const AddressSpace&) = delete;

  uint8_t* base() const { return base_; }

  // A direct change of video or expanded memory; its window shows it once
  // the edit ends (the object is destroyed).
  class Edit {
   public:
    Edit(const Edit&) = delete;
    Edit& operator=(const Edit&) = delete;
    ~Edit() { (space_.*reload_)(); }
    uint8_t* data() const { return data_; }
    uint8_t& operator[](size_t i) const { return data_[i]; }

   private:
    friend class AddressSpace;
    using Reload = void (AddressSpace::*)() const;
    Edit(const AddressSpace& space, uint8_t* data, Reload reload)
        : space_(space), data_(data), reload_(reload) {}
    const AddressSpace& space_;
    uint8_t* data_;
    Reload reload_;
  };

  // Video memory (at least 8 MiB), all of it, the window's bytes included.
  const uint8_t* video() const;
  Edit EditVideo();
  // Every byte of video memory zero, the window's too. Pages of a memfd are
  // given back, to be made again (as zeros) only where they are touched:
  // a mode set then costs nothing for the megabytes a mode never shows.
  void ClearVideo();
  size_t video_bytes() const { return video_bytes_; }
  // Shows video memory from byte `offset` (a multiple of 4 KiB) in the
  // A000h window; offsets past the end show zeros that absorb writes.
  void MapVideoWindow(size_t offset);
  size_t video_window_offset() const { return video_window_offset_; }

  // Expanded memory, all of it, the page frame's bytes included.
  const uint8_t* ems() const;
  Edit EditEms();
  size_t ems_bytes() const { return ems_bytes_; }
  // Shows expanded memory page `page` (16 KiB units) in physical page
  // `physical` (0-3) of the page frame, or unmaps it (kUnmapped: zeros).
  static constexpr uint32_t kUnmapped = 0xFFFFFFFF;
  void MapEmsPage(unsigned physical, uint32_t page);
  // Where expanded memory page `page` is read and written now: the physical
  // page showing it, while one holds it as a copy, else expanded memory.
  uint8_t* EmsPageBytes(uint32_t page) const;

  // Bytes copied between the windows and the memories they show so far, in
  // either direction: the cost of the window moves and of looking past them.
  uint64_t window_bytes_copied() const { return window_bytes_copied_; }

 private:
  struct EmsSlot {
    uint32_t page = kUnmapped;
    bool view = false;  // an mmap view of the page, not a copy
  };
  uint8_t* EmsSlotAt(unsigned physical) const;  // physical page in the frame
  uint8_t* EmsPageAt(uint32_t page) const;      // logical page in expanded memory
  // Each window's bytes to the memory it shows (WriteBack) or the other way.
  void WriteBackVideoWindow() const;
  void LoadVideoWindow() const;
  void WriteBackEmsFrame() const;
  void LoadEmsFrame() const;
  void CopyWindowBytes(uint8_t* to, const uint8_t* from, size_t bytes) const;

  uint8_t* base_ = nullptr;
  size_t base_bytes_ = 0;
  int video_fd_ = -1;
  uint8_t* video_ = nullptr;
  size_t video_bytes_ = 0;
  size_t video_window_offset_ = 0;
  int ems_fd_ = -1;
  uint8_t* ems_ = nullptr;
  size_t ems_bytes_ = 0;
  EmsSlot ems_slots_[platform::kEmsFramePages];
  mutable uint64_t window_bytes_copied_ = 0;
};

}  // namespace pc
