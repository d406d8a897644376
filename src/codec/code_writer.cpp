/*
 * Closes and restarts the bit stream that Put fills, and encodes whole code lists through one
 * writer.
 */
#include "codec/code_writer.h"

#include <stdexcept>
#include <utility>

namespace zem::codec {
namespace detail {

void Reject(const char* what) {
  throw std::invalid_argument(what);
}

}  // namespace detail

const std::vector<uint8_t>& CodeWriter::Pad() {
  // With 3 bits pending, 5 zeros complete the byte.
  if (count_ > 0) Bits(0, 8 - count_);
  // Bits grows the vector past used_, so the spare tail is cut.
  bytes_.resize(used_);
  return bytes_;
}

std::vector<uint8_t> CodeWriter::Finish() {
  Pad();
  // The vector is emptied next, so the write offset must return to 0.
  used_ = 0;
  return std::exchange(bytes_, {});
}

void CodeWriter::Start(Method method, uint16_t depth) {
  best_ = method == Method::kBest;
  fill_depth_ = FillDepth(depth);
  bytes_.clear();
  used_ = 0;
  window_ = 0;
  count_ = 0;
}

std::vector<uint8_t> WriteCodes(Method method, std::span<const Code> codes, uint16_t depth) {
  CodeWriter writer(method, depth);
  for (const Code& code : codes) writer.Put(code);
  return writer.Finish();
}

}  // namespace zem::codec
