// Extended memory through the XMS driver's control function: detection,
// blocks, the list of live handles for the clean-up, and moves between
// conventional memory and a block. Failed driver calls set `Status` 10.
#pragma once

#include <cstdint>

#include "platform/cpu.h"
#include "platform/memory.h"
#include "storage/handle_list.h"
#include "storage/storage_status.h"

namespace zem {

inline constexpr uint32_t kXmsLargestKb = 0xFFFF;  // DX of function 09h

// INT 2Fh AX=4300h/4310h: finds the driver and its control function.
void DetectXms();

bool XmsPresent();
platform::FarPtr XmsEntry();
const HandleList& XmsHandles();

// Calls the control function with the function number in AH. Without a
// driver nothing happens and `Status` stays; otherwise `Status` is 0, or 10
// when AX is not 1.
void XmsCall(platform::Registers& r);

// Allocates ceil(size / 1024) KB and lists the handle. Status 10 when the
// driver refuses, when there is no driver, when the size is negative or over
// 65,535 KB, or when 64 handles are listed already.
void XmsAllocate(uint16_t& handle, int32_t size);

// Releases the block and drops the handle from the list whatever the driver
// answered.
void XmsFree(uint16_t handle);

// Moves `length` bytes (even) from conventional memory into the block.
void XmsWrite(uint16_t handle, platform::FarPtr source, uint32_t length, uint32_t destinationOffset);

// Moves `length` bytes (even) from the block into conventional memory.
void XmsRead(uint16_t handle, platform::FarPtr destination, uint32_t length, uint32_t sourceOffset);

}  // namespace zem
