// Expanded memory through the LIM EMS driver (INT 67h): detection, page
// allocation, mapping into the 64 KB page frame, and the list of live handles
// for the clean-up. `Status` receives the driver's status byte (0 success,
// 80h and above an error).
#pragma once

#include <cstdint>

#include "platform/ems.h"
#include "storage/handle_list.h"

namespace zem {

inline constexpr int16_t kEmsNoHandles = platform::kEmsStatusNoHandles;
inline constexpr int16_t kEmsMapSaved = platform::kEmsStatusMapSaved;

// The device name behind the INT 67h vector, then the page frame query
// (AH=41h), whose status `Status` keeps. Without a page frame EMS is absent.
void DetectEms();

bool EmsPresent();
// Segment of the page frame; physical pages 0-3 at offsets 0, 4000h, 8000h, C000h.
uint16_t EmsPageFrame();
const HandleList& EmsHandles();

// Allocates `pages` 16 KB pages (AH=43h) and lists the handle. With 64
// handles listed already the driver is not asked and the status is 85h.
void EmsAllocate(uint16_t& handle, uint16_t pages);

// Releases the handle (AH=45h) and leaves the list as it is.
void EmsDeallocate(uint16_t handle);

// Releases the handle and drops it from the list only when the driver
// released it, so that the clean-up tries again otherwise.
void EmsFree(uint16_t handle);

// Maps one logical page into physical page 0-3 (AH=44h).
void EmsMap(uint16_t handle, uint16_t logicalPage, uint8_t physicalPage);

// Maps `count` consecutive logical pages from `firstPhysicalPage` on, cut at
// physical page 3; nothing (and `Status` untouched) from physical page 4 on
// or for a count of 0. `Status` is that of the last mapping.
void EmsMapPages(uint16_t handle, uint16_t firstLogicalPage, uint8_t firstPhysicalPage, uint8_t count);

// Restores the handle's saved page map (AH=48h), which clears it.
void EmsRestoreMap(uint16_t handle);

}  // namespace zem
