// What the web build's C library (emscripten's) lacks and the machine calls:
// no file has user attributes (so no scratch file is marked, as on a file
// system without them), and random bytes come from getentropy.
#include <errno.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>

extern "C" {

ssize_t fgetxattr(int, const char*, void*, size_t) {
  errno = ENOTSUP;
  return -1;
}

int fsetxattr(int, const char*, const void*, size_t, int) {
  errno = ENOTSUP;
  return -1;
}

ssize_t getrandom(void* buffer, size_t length, unsigned) {
  constexpr size_t kMost = 256;  // getentropy's limit
  size_t n = length < kMost ? length : kMost;
  if (getentropy(buffer, n) != 0) return -1;
  return static_cast<ssize_t>(n);
}

}  // extern "C"
