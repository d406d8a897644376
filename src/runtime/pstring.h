// Length-prefixed strings: one length byte, at most 255 characters.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace zem {

struct PString {
  std::array<uint8_t, 256> bytes{};  // bytes[0] is the length

  PString() = default;
  PString(std::string_view text) { Assign(text); }  // NOLINT: implicit from text is the point

  uint8_t size() const { return bytes[0]; }
  bool empty() const { return bytes[0] == 0; }
  const char* data() const { return reinterpret_cast<const char*>(bytes.data() + 1); }
  std::string_view view() const { return {data(), size()}; }
  std::string str() const { return std::string(view()); }
  uint8_t operator[](size_t i) const { return bytes[1 + i]; }

  // Replaces the text; cut at 255 characters.
  void Assign(std::string_view text) {
    size_t n = text.size() > 255 ? 255 : text.size();
    bytes[0] = static_cast<uint8_t>(n);
    if (n) std::memcpy(bytes.data() + 1, text.data(), n);
  }
  // Appends; the result is cut at 255 characters.
  PString& operator+=(std::string_view text) {
    size_t room = 255u - bytes[0];
    size_t n = text.size() > room ? room : text.size();
    if (n) std::memcpy(bytes.data() + 1 + bytes[0], text.data(), n);
    bytes[0] = static_cast<uint8_t>(bytes[0] + n);
    return *this;
  }
  PString& operator+=(const PString& other) { return *this += other.view(); }
  friend bool operator==(const PString& a, const PString& b) { return a.view() == b.view(); }
  friend bool operator==(const PString& a, std::string_view b) { return a.view() == b; }
};

inline PString operator+(PString a, std::string_view b) {
  return a += b;
}
inline PString operator+(PString a, const PString& b) {
  return a += b.view();
}

}  // namespace zem
