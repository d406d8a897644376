#include "pc/address_space.h"

#include <stdexcept>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include "platform/memory.h"

namespace pc {
namespace {

constexpr size_t kGuardBytes = 4096;

[[noreturn]] void Fail(const char* what) {
  throw std::runtime_error(std::string("address space: ") + what);
}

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

// MAP_POPULATE fills the page table in the same call: a window is mapped to
// be used at once, and one fault per 4 KiB page after the call costs more.
// `extra` adds mapping flags (see MapEmsPage).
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
  MapVideoWindow(0);

  if (ems_bytes_ > 0) {
    ems_fd_ = MakeMemfd("zemview-ems", ems_bytes_);
    ems_ = MapShared(ems_fd_, ems_bytes_);
  }
  for (unsigned i = 0; i < 4; ++i) MapZeros(base_ + kEmsFrameLinear + i * kEmsPageBytes, kEmsPageBytes);
}

AddressSpace::~AddressSpace() {
  if (ems_) munmap(ems_, ems_bytes_);
  if (ems_fd_ >= 0) close(ems_fd_);
  if (video_) munmap(video_, video_bytes_ + kVgaWindowBytes);
  if (video_fd_ >= 0) close(video_fd_);
  if (base_) munmap(base_, base_bytes_);
}

void AddressSpace::MapVideoWindow(size_t offset) {
  // The memfd has one spare window of zeros past the end, so a bank beyond
  // video memory maps harmlessly.
  if (offset > video_bytes_) offset = video_bytes_;
  if (video_window_mapped_ && offset == video_window_offset_) return;
  video_window_mapped_ = true;
  MapFixed(base_ + kVgaWindowLinear, kVgaWindowBytes, video_fd_, offset);
  video_window_offset_ = offset;
}

void AddressSpace::MapEmsPage(unsigned physical, uint32_t page) {
  if (physical > 3) return;
  if (page != kUnmapped && (ems_fd_ < 0 || size_t{page} * kEmsPageBytes >= ems_bytes_)) page = kUnmapped;
  if (ems_mapped_[physical] == page) return;
  ems_mapped_[physical] = page;
  uint8_t* at = base_ + kEmsFrameLinear + physical * kEmsPageBytes;
  if (page == kUnmapped) {
    MapZeros(at, kEmsPageBytes);
    return;
  }
  // Physical pages showing consecutive logical pages would merge into one
  // kernel mapping that the next map must split again. MAP_NORESERVE, which
  // means nothing for a shared memfd mapping, on every other physical page
  // keeps their flags apart and so the mappings separate: a remap is cheaper.
  MapFixed(at, kEmsPageBytes, ems_fd_, size_t{page} * kEmsPageBytes, (physical & 1) ? MAP_NORESERVE : 0);
}

}  // namespace pc
