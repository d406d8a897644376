#include "pc/address_space.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/ems.h"
#include "platform/memory.h"

namespace pc {
namespace {

constexpr size_t kGuardBytes = 4096;

[[noreturn]] void Fail(const char* what) {
  throw std::runtime_error(std::string("address space: ") + what);
}

#ifdef __EMSCRIPTEN__
// WebAssembly has one linear memory and no second view of any of it: video
// and expanded memory are plain memory, and a logical EMS page shown in two
// physical pages at once is two copies, written back in turn.
constexpr bool kSharedViews = false;

int MakeMemfd(const char*, size_t) {
  return -1;
}

uint8_t* MapShared(int, size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) Fail("mmap");
  return static_cast<uint8_t*>(p);
}

bool GiveBack(int, size_t) {
  return false;
}
#else
constexpr bool kSharedViews = true;

int MakeMemfd(const char* name, size_t bytes) {
  int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) Fail("memfd_create");
  if (ftruncate(fd, static_cast<off_t>(bytes)) != 0) Fail("ftruncate");
  return fd;
}

uint8_t* MapShared(int fd, size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) Fail("mmap");
  return static_cast<uint8_t*>(p);
}

// The memfd's first `bytes` read as zeros again, their pages freed; false
// when the kernel cannot do it.
bool GiveBack(int fd, size_t bytes) {
  return fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes)) == 0;
}
#endif

// A view of fd's bytes from offset at `at`. MAP_POPULATE fills the page table
// in the same call: one fault per 4 KiB page afterwards costs more. `extra`
// adds mapping flags (see MapEmsPage).
void MapFixed(uint8_t* at, size_t bytes, int fd, size_t offset, int extra = 0) {
  void* p = mmap(at, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED | MAP_POPULATE | extra, fd,
                 static_cast<off_t>(offset));
  if (p == MAP_FAILED) Fail("mmap window");
}

void MapZeros(uint8_t* at, size_t bytes) {
  void* p = mmap(at, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  if (p == MAP_FAILED) Fail("mmap zeros");
}

}  // namespace

AddressSpace::AddressSpace(size_t video_bytes, size_t ems_bytes)
    : video_bytes_(video_bytes), ems_bytes_(ems_bytes) {
  base_bytes_ = platform::kAddressSpaceBytes + kGuardBytes;
  void* p = mmap(nullptr, base_bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) Fail("mmap");
  base_ = static_cast<uint8_t*>(p);

  video_fd_ = MakeMemfd("zemview-vram", video_bytes_ + kVgaWindowBytes);
  video_ = MapShared(video_fd_, video_bytes_ + kVgaWindowBytes);

  if (ems_bytes_ > 0) {
    ems_fd_ = MakeMemfd("zemview-ems", ems_bytes_);
    ems_ = MapShared(ems_fd_, ems_bytes_);
  }
}

AddressSpace::~AddressSpace() {
  if (ems_) munmap(ems_, ems_bytes_);
  if (ems_fd_ >= 0) close(ems_fd_);
  if (video_) munmap(video_, video_bytes_ + kVgaWindowBytes);
  if (video_fd_ >= 0) close(video_fd_);
  if (base_) munmap(base_, base_bytes_);
}

const uint8_t* AddressSpace::video() const {
  WriteBackVideoWindow();
  return video_;
}

AddressSpace::Edit AddressSpace::EditVideo() {
  WriteBackVideoWindow();
  return Edit(*this, video_, &AddressSpace::LoadVideoWindow);
}

void AddressSpace::ClearVideo() {
  if (!GiveBack(video_fd_, video_bytes_)) std::memset(video_, 0, video_bytes_);
  LoadVideoWindow();
}

const uint8_t* AddressSpace::ems() const {
  WriteBackEmsFrame();
  return ems_;
}

AddressSpace::Edit AddressSpace::EditEms() {
  WriteBackEmsFrame();
  return Edit(*this, ems_, &AddressSpace::LoadEmsFrame);
}

uint8_t* AddressSpace::EmsSlotAt(unsigned physical) const {
  return base_ + kEmsFrameLinear + physical * platform::kEmsPageBytes;
}

uint8_t* AddressSpace::EmsPageAt(uint32_t page) const {
  return ems_ + size_t{page} * platform::kEmsPageBytes;
}

uint8_t* AddressSpace::EmsPageBytes(uint32_t page) const {
  for (unsigned i = 0; i < platform::kEmsFramePages; ++i) {
    if (ems_slots_[i].page == page && !ems_slots_[i].view) return EmsSlotAt(i);
  }
  return EmsPageAt(page);
}

void AddressSpace::CopyWindowBytes(uint8_t* to, const uint8_t* from, size_t bytes) const {
  std::memcpy(to, from, bytes);
  window_bytes_copied_ += bytes;
}

void AddressSpace::WriteBackVideoWindow() const {
  CopyWindowBytes(video_ + video_window_offset_, base_ + kVgaWindowLinear, kVgaWindowBytes);
  // What the window wrote past the end of video memory is gone.
  if (video_window_offset_ + kVgaWindowBytes > video_bytes_)
    std::memset(video_ + video_bytes_, 0, kVgaWindowBytes);
}

void AddressSpace::LoadVideoWindow() const {
  CopyWindowBytes(base_ + kVgaWindowLinear, video_ + video_window_offset_, kVgaWindowBytes);
}

// Views share their memory and need no copy.
void AddressSpace::WriteBackEmsFrame() const {
  for (unsigned i = 0; i < platform::kEmsFramePages; ++i) {
    const EmsSlot& slot = ems_slots_[i];
    if (!slot.view && slot.page != kUnmapped)
      CopyWindowBytes(EmsPageAt(slot.page), EmsSlotAt(i), platform::kEmsPageBytes);
  }
}

void AddressSpace::LoadEmsFrame() const {
  for (unsigned i = 0; i < platform::kEmsFramePages; ++i) {
    const EmsSlot& slot = ems_slots_[i];
    if (!slot.view && slot.page != kUnmapped)
      CopyWindowBytes(EmsSlotAt(i), EmsPageAt(slot.page), platform::kEmsPageBytes);
  }
}

void AddressSpace::MapVideoWindow(size_t offset) {
  // The memory has one spare window past the end, so a bank beyond video
  // memory shows zeros and absorbs writes.
  if (offset > video_bytes_) offset = video_bytes_;
  if (offset == video_window_offset_) return;
  WriteBackVideoWindow();
  video_window_offset_ = offset;
  LoadVideoWindow();
}

void AddressSpace::MapEmsPage(unsigned physical, uint32_t page) {
  if (physical >= platform::kEmsFramePages) return;
  if (page != kUnmapped && (!ems_ || size_t{page} * platform::kEmsPageBytes >= ems_bytes_))
    page = kUnmapped;
  EmsSlot& slot = ems_slots_[physical];
  if (slot.page == page) return;
  uint8_t* at = EmsSlotAt(physical);
  if (!slot.view && slot.page != kUnmapped)
    CopyWindowBytes(EmsPageAt(slot.page), at, platform::kEmsPageBytes);
  slot.page = page;

  // A page shown twice: both physical pages become views of it. Physical
  // pages showing consecutive logical pages would merge into one kernel
  // mapping that the next map must split again; MAP_NORESERVE, which means
  // nothing for a shared memfd mapping, on every other physical page keeps
  // their flags apart.
  const auto view = [&](unsigned i) {
    MapFixed(EmsSlotAt(i), platform::kEmsPageBytes, ems_fd_, size_t{page} * platform::kEmsPageBytes,
             (i & 1) ? MAP_NORESERVE : 0);
    ems_slots_[i].view = true;
  };
  for (unsigned other = 0; kSharedViews && page != kUnmapped && other < platform::kEmsFramePages; ++other) {
    EmsSlot& twin = ems_slots_[other];
    if (other == physical || twin.page != page) continue;
    if (!twin.view) {
      CopyWindowBytes(EmsPageAt(page), EmsSlotAt(other), platform::kEmsPageBytes);
      view(other);
    }
    view(physical);
    return;
  }

  if (slot.view) {
    MapZeros(at, platform::kEmsPageBytes);
    slot.view = false;
  }
  if (page == kUnmapped) {
    std::memset(at, 0, platform::kEmsPageBytes);
  } else {
    CopyWindowBytes(at, EmsPageAt(page), platform::kEmsPageBytes);
  }
}

}  // namespace pc
