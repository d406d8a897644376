/*
 * File operations load the registers for an INT 21h function and hand them to Call, which turns a
 * set carry flag into the pending error and a false result. Names travel through the shared
 * scratch buffer, while data moves directly between DOS and the caller's far pointer. The DosFile
 * record carries the handle from a successful open or create to transfers, seeks and the close,
 * which refuse a record that is not open without calling DOS.
 */
#include "storage/dos_file.h"

#include <cstring>

#include "runtime/module_state.h"
#include "platform/dos.h"
#include "storage/scratch.h"

namespace zem {
namespace {

constexpr uint8_t kReadAccess = 0;
constexpr uint8_t kReadWriteAccess = 2;
constexpr uint16_t kNormalAttribute = 0;
constexpr size_t kNameLimit = 255;

struct FileState {
  uint16_t io_error = 0;
};

FileState g_files;
ZEM_RESET_AT_STARTUP(g_files);

// Zero stands for no pending error, so a code of 0 is stored as the invalid-function code instead.
// The constant false lets callers record and report a failure in one return statement.
bool Fail(uint16_t code) {
  g_files.io_error = code ? code : platform::kDosErrorInvalidFunction;
  return false;
}

// Calls DOS; a refusal stores DOS's error code.
bool Call(platform::Registers& r) {
  platform::Int21(r);
  if (r.carry()) return Fail(r.ax);
  return true;
}

// Puts the name as an ASCIZ string at DS:DX.
bool LoadName(platform::Registers& r, std::string_view name) {
  platform::FarPtr at;
  // The limit puts the terminating zero at index 255 at most. An unavailable scratch buffer gives
  // the same code as a name that is too long.
  if (name.size() > kNameLimit || !ScratchAddress(kScratchNameOffset, at)) return Fail(kIoErrorBadName);
  uint8_t* host = platform::HostAddress(at);
  if (!name.empty()) std::memcpy(host, name.data(), name.size());
  host[name.size()] = 0;
  r.ds = at.seg;
  r.dx = at.off;
  return true;
}

// AH=3Dh takes the access mode in AL, the create functions the attribute in CX.
bool OpenWith(DosFile& file, std::string_view name, uint8_t function, uint8_t access) {
  platform::Registers r;
  if (!LoadName(r, name)) return false;
  r.set_ah(function);
  if (function == platform::kDosOpen)
    r.set_al(access);
  else
    r.cx = kNormalAttribute;
  if (!Call(r)) return false;
  // The record changes only after DOS has accepted the call, so a refused open leaves it as it
  // was.
  file.handle = r.ax;
  file.open = true;
  return true;
}

bool Transfer(uint8_t function, DosFile& file, platform::FarPtr buffer, uint16_t count, uint16_t& done) {
  // Cleared before the first check, so callers read 0 bytes moved after a failure.
  done = 0;
  if (!file.open) return Fail(kIoErrorNotOpen);
  platform::Registers r;
  r.set_ah(function);
  r.bx = file.handle;
  r.cx = count;
  r.ds = buffer.seg;
  r.dx = buffer.off;
  if (!Call(r)) return false;
  done = r.ax;
  return true;
}

// A transfer that fails when it moves fewer bytes than asked for.
bool TransferAll(uint8_t function, DosFile& file, platform::FarPtr buffer, uint16_t count,
                 uint16_t short_code) {
  uint16_t done;
  if (!Transfer(function, file, buffer, count, done)) return false;
  return done == count || Fail(short_code);
}

bool Seek(DosFile& file, uint8_t origin, int32_t offset, uint32_t& position) {
  if (!file.open) return Fail(kIoErrorNotOpen);
  platform::Registers r;
  r.set_ah(platform::kDosSeek);
  r.set_al(origin);
  r.bx = file.handle;
  // The offset goes to DOS as its 32-bit pattern in CX:DX: 70,000 is 11170h, so CX is 1 and DX is
  // 1170h. The new position comes back in DX:AX.
  auto raw = static_cast<uint32_t>(offset);
  r.cx = static_cast<uint16_t>(raw >> 16);
  r.dx = static_cast<uint16_t>(raw);
  if (!Call(r)) return false;
  position = uint32_t{r.dx} << 16 | r.ax;
  return true;
}

}  // namespace

bool FileOpen(DosFile& file, std::string_view name) {
  return OpenWith(file, name, platform::kDosOpen, kReadWriteAccess);
}

bool FileOpenRead(DosFile& file, std::string_view name) {
  return OpenWith(file, name, platform::kDosOpen, kReadAccess);
}

bool FileCreate(DosFile& file, std::string_view name) {
  return OpenWith(file, name, platform::kDosCreate, 0);
}

bool FileCreateNew(DosFile& file, std::string_view name) {
  return OpenWith(file, name, platform::kDosCreateNew, 0);
}

bool FileRead(DosFile& file, platform::FarPtr buffer, uint16_t count) {
  return TransferAll(platform::kDosRead, file, buffer, count, kIoErrorShortRead);
}

bool FileReadCount(DosFile& file, platform::FarPtr buffer, uint16_t count, uint16_t& done) {
  return Transfer(platform::kDosRead, file, buffer, count, done);
}

bool FileWrite(DosFile& file, platform::FarPtr buffer, uint16_t count) {
  return TransferAll(platform::kDosWrite, file, buffer, count, kIoErrorShortWrite);
}

bool FileWriteCount(DosFile& file, platform::FarPtr buffer, uint16_t count, uint16_t& done) {
  return Transfer(platform::kDosWrite, file, buffer, count, done);
}

bool FileSeek(DosFile& file, int32_t position) {
  uint32_t at;
  return Seek(file, 0, position, at);
}

int32_t FileSize(DosFile& file) {
  uint32_t here, end, back;
  // A move of 0 from the current position only reports it; a move of 0 from the end returns the
  // size.
  if (!Seek(file, 1, 0, here) || !Seek(file, 2, 0, end)) return -1;
  if (!Seek(file, 0, static_cast<int32_t>(here), back)) return -1;
  return static_cast<int32_t>(end);
}

bool FileClose(DosFile& file) {
  if (!file.open) return Fail(kIoErrorNotOpen);
  // Cleared before DOS answers, so a second close is refused here and cannot reach a handle that
  // DOS may have given to another file.
  file.open = false;
  platform::Registers r;
  r.set_ah(platform::kDosClose);
  r.bx = file.handle;
  return Call(r);
}

bool FileDelete(std::string_view name) {
  platform::Registers r;
  if (!LoadName(r, name)) return false;
  r.set_ah(platform::kDosDelete);
  return Call(r);
}

uint16_t TakeIoError() {
  uint16_t code = g_files.io_error;
  g_files.io_error = 0;
  return code;
}

uint16_t IoError() {
  return g_files.io_error;
}

}  // namespace zem
