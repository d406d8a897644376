// DOS names to host paths, for the INT 21h file calls (int21_files.cpp).
//
// C: is the host root and the current drive; its current directory is the
// host working directory. "NAME" and "C:NAME" are relative to it, "\NAME" and
// "C:\NAME" start at the host root; "\" and "/" both separate components, and
// each component matches a host entry case-insensitively (an exact match
// first). A name created anew keeps the case it was given. Other drives exist
// as the profile lists them but hold no files; a removable one has no medium,
// which is a critical error. Only regular host files are files: a name that
// reaches a directory, device, pipe or socket is refused with access denied.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/cpu.h"

namespace pc {

class Machine;

struct HostName {
  uint16_t error = 0;  // DOS error when the name cannot be resolved
  std::string path;
  bool exists = false;
};

// The ASCIZ name at DS:DX; false when it runs past 255 characters or the end
// of the address space.
bool ReadDosName(Machine& m, const platform::Registers& r, std::string* name);

// The host path a DOS name stands for; `error` set when the name, its
// directory or its drive cannot be reached. `write` tells a critical error on
// a drive without a medium whether the call meant to write.
HostName ResolveDosName(Machine& m, std::string_view name, bool write);

// What a call wants of a resolved name that exists.
enum class HostFileUse : uint8_t { kRead, kWrite, kDelete };
// 0 when `path` is a DOS file for `use`: a regular file, writable by its owner
// unless only read (DOS's read-only attribute); a symbolic link may always be
// deleted. Otherwise the DOS error.
uint16_t HostFileError(const std::string& path, HostFileUse use);

// The DOS error for a failed host call.
uint16_t DosErrorOf(int host_errno);

}  // namespace pc
