#include "storage/storage_block.h"

#include <cstdint>
#include <limits>
#include <string>

#include "runtime/exit_routines.h"
#include "runtime/module_state.h"
#include "runtime/number_format.h"
#include "runtime/status.h"
#include "storage/dos_memory.h"
#include "storage/drives.h"
#include "storage/expanded_memory.h"
#include "storage/extended_memory.h"
#include "storage/storage_status.h"

namespace zem {
namespace {

constexpr uint32_t kLastTempNumber = 0xFFFF;
constexpr size_t kPreferenceLimit = 255;

struct StorageState {
  char temp_drive = 0;
  DosFile swap_file;
  bool swap_file_open = false;  // created (and still open) in this run
  int32_t swap_file_end = 0;
  HandleList temp_files;
  uint32_t next_temp_number = 0;
};

StorageState g_storage;
ZEM_RESET_AT_STARTUP(g_storage);

bool Available(char kind) {
  switch (kind) {
    case 'C':
      return true;
    case 'X':
      return XmsPresent();
    case 'E':
      return EmsPresent();
    case 'D':
    case 'F':
      return g_storage.temp_drive != 0;
    default:
      return false;
  }
}

void ProvideConventional(StorageBlock& block, int32_t size) {
  if (size < 0) {
    Status = kDosNoMemory;
    return;
  }
  platform::FarPtr p;
  DosAllocate(p, static_cast<uint32_t>(size));
  if (Status == 0) block.Location = uint32_t{p.seg} << 16 | p.off;
}

void ProvideExtended(StorageBlock& block, int32_t size) {
  // An absent driver is never called, also when the fallback names it.
  if (!XmsPresent()) {
    Status = kAllocateKindFailed;
    return;
  }
  uint16_t handle = 0;
  XmsAllocate(handle, size);
  if (Status != 0) {
    Status = kAllocateKindFailed;
    return;
  }
  block.Location = handle;
}

void ProvideExpanded(StorageBlock& block, int32_t size) {
  int64_t pages = (int64_t{size} + kEmsUnitBytes - 1) / kEmsUnitBytes * 4;
  if (!EmsPresent() || size < 0 || pages > 0xFFFF) {
    Status = kAllocateKindFailed;
    return;
  }
  uint16_t handle = 0;
  EmsAllocate(handle, static_cast<uint16_t>(pages));
  if (Status != 0) {
    Status = kAllocateKindFailed;
    return;
  }
  block.Location = uint32_t{static_cast<uint16_t>(pages)} << 16 | handle;
}

void ProvideSwapRegion(StorageBlock& block, int32_t size) {
  if (size < 0 || int64_t{g_storage.swap_file_end} + size > std::numeric_limits<int32_t>::max()) {
    Status = kAllocateKindFailed;
    return;
  }
  if (!g_storage.swap_file_open) {
    // Never over a file that is there already: it is not ours to truncate.
    if (!FileCreateNew(g_storage.swap_file, kSwapFileName)) {
      TakeIoError();
      Status = kAllocateKindFailed;
      return;
    }
    g_storage.swap_file_open = true;
  }
  block.Location = static_cast<uint32_t>(g_storage.swap_file_end);
  g_storage.swap_file_end += size;
}

void ProvideTempFile(StorageBlock& block, int32_t size) {
  if (g_storage.temp_drive == 0) {
    Status = kAllocateNoTempDrive;
    return;
  }
  uint32_t number = g_storage.next_temp_number;
  if (size < 0 || g_storage.temp_files.Full() || number > kLastTempNumber) {
    Status = kAllocateKindFailed;
    return;
  }
  DosFile file;
  if (!FileCreateNew(file, TempFileName(static_cast<uint16_t>(number)).view())) {
    TakeIoError();
    Status = kAllocateKindFailed;
    return;
  }
  if (!FileClose(file)) TakeIoError();  // the file exists: it is listed and deleted at the end
  g_storage.temp_files.Append(static_cast<uint16_t>(number));
  block.Location = number;
  g_storage.next_temp_number = number + 1;
}

void Provide(StorageBlock& block, char kind, int32_t size) {
  switch (kind) {
    case 'C':
      return ProvideConventional(block, size);
    case 'X':
      return ProvideExtended(block, size);
    case 'E':
      return ProvideExpanded(block, size);
    case 'D':
      return ProvideSwapRegion(block, size);
    case 'F':
      return ProvideTempFile(block, size);
    default:
      Status = kBlockBadKind;
  }
}

}  // namespace

void AllocateBlock(StorageBlock& block, int32_t size, std::string_view preference) {
  Status = 0;
  block = {};
  std::string letters(preference.substr(0, kPreferenceLimit));
  for (char& c : letters)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');

  char kind = 0;
  if (letters.empty()) {
    kind = 'C';
  } else {
    for (char c : letters) {
      if (Available(c)) {
        kind = c;
        break;
      }
    }
  }
  if (kind == 0) {
    Status = kAllocateNoKind;
    return;
  }
  Provide(block, kind, size);
  // One fallback, to the second letter, without the availability test.
  if (Status == kAllocateKindFailed && (kind == 'X' || kind == 'E') && letters.size() >= 2 &&
      letters[0] == 'X') {
    Status = 0;
    kind = letters[1];
    Provide(block, kind, size);
  }
  if (Status == 0) {
    block.Kind = kind;
    block.Size = size;
  }
}

void FreeBlock(StorageBlock& block) {
  Status = 0;
  switch (block.Kind) {
    case 'C':
      DosFree(BlockAddress(block));
      if (Status != 0) Status = kFreeBlockFailed;
      break;
    case 'X':
      XmsFree(BlockHandle(block));
      if (Status != 0) Status = kFreeBlockFailed;
      break;
    case 'E':
      EmsFree(BlockHandle(block));
      if (Status != 0) Status = kFreeBlockFailed;
      break;
    case 'F':
      if (FileDelete(TempFileName(BlockHandle(block)).view())) {
        g_storage.temp_files.Remove(BlockHandle(block));
      } else {
        TakeIoError();
        Status = kFreeBlockFailed;
      }
      break;
    case 'D':
      // Only the last region goes back; an earlier one stays unused.
      if (int64_t{static_cast<int32_t>(block.Location)} + block.Size == g_storage.swap_file_end)
        g_storage.swap_file_end = static_cast<int32_t>(block.Location);
      break;
    default:
      Status = kBlockBadKind;
  }
  if (Status != 0) block = {};
}

void StorageInit() {
  DetectEms();
  DetectXms();
  DriveTable table;
  uint16_t count = ScanDrives(table);
  g_storage.temp_drive = 0;
  for (uint16_t i = 0; i < count; ++i) {
    if (table[i].kind == kDriveFixed) {
      g_storage.temp_drive = table[i].letter;
      break;
    }
  }
  g_storage.temp_files = {};
  g_storage.next_temp_number = 0;
  RegisterExit(StorageCleanup);
}

void StorageCleanup() {
  int16_t saved_status = Status;
  HandleList xms = XmsHandles();
  for (uint16_t handle : xms) XmsFree(handle);

  HandleList ems = EmsHandles();
  for (uint16_t handle : ems) {
    EmsFree(handle);
    if (Status == kEmsMapSaved) {
      EmsRestoreMap(handle);
      EmsFree(handle);
    }
  }

  if (g_storage.swap_file_open) {
    FileClose(g_storage.swap_file);
    FileDelete(kSwapFileName);
    g_storage.swap_file_open = false;
  }

  HandleList temp = g_storage.temp_files;
  for (uint16_t number : temp)
    if (FileDelete(TempFileName(number).view())) g_storage.temp_files.Remove(number);
  Status = saved_status;
}

void RegisterStorageModule() {
  RegisterStartup(StorageInit);
}

char TempDrive() {
  return g_storage.temp_drive;
}
bool SwapFileOpen() {
  return g_storage.swap_file_open;
}
DosFile& SwapFile() {
  return g_storage.swap_file;
}
int32_t SwapFileEnd() {
  return g_storage.swap_file_end;
}
const HandleList& TempFiles() {
  return g_storage.temp_files;
}
uint32_t NextTempNumber() {
  return g_storage.next_temp_number;
}

PString TempFileName(uint16_t number) {
  PString name(std::string_view(&g_storage.temp_drive, 1));
  name += ":TEMP";
  name += NumToText(number, 204);
  name += ".$$$";
  return name;
}

}  // namespace zem
