#include "runtime/number_format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace zem {

PString NumToText(uint32_t value, uint16_t mode) {
  // Digits two at a time, assembled from the right.
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  char digits[10];
  int at = 10;
  uint32_t v = value;
  while (v >= 100) {
    uint32_t pair = v % 100;
    v /= 100;
    digits[--at] = kPairs[pair * 2 + 1];
    digits[--at] = kPairs[pair * 2];
  }
  if (v >= 10) {
    digits[--at] = kPairs[v * 2 + 1];
    digits[--at] = kPairs[v * 2];
  } else {
    digits[--at] = static_cast<char>('0' + v);
  }
  const int n = 10 - at;
  std::string_view text(digits + at, static_cast<size_t>(n));

  // A field wider than a string can hold is cut to 255 characters.
  std::string out;
  auto pad = [&](int width, int used, char fill) {
    if (width > 255) width = 255;
    if (width > used) out.append(static_cast<size_t>(width - used), fill);
  };
  if (mode < 100) {
    pad(mode, n, ' ');
    out += text;
  } else if (mode < 200) {
    pad(mode - 100, n + (n - 1) / 3, ' ');
    for (int i = 0; i < n; ++i) {
      if (i > 0 && (n - i) % 3 == 0) out += ',';
      out += text[static_cast<size_t>(i)];
    }
  } else {
    pad(mode - 200, n, '0');
    out += text;
  }
  return PString(out);
}

PString RealToText(Real48 value, int16_t width, int16_t decimals) {
  const int places = std::clamp<int>(decimals, 0, 255);
  // A 40-bit mantissa times a power of two down to 2^-167 has at most 167
  // decimal places, so this many digits are the exact value, unrounded.
  const int exact_places = std::max(places + 1, 170);
  const double magnitude = std::fabs(RealToDouble(value));
  std::string exact(400, '\0');
  int length = std::snprintf(exact.data(), exact.size(), "%.*f", exact_places, magnitude);
  exact.resize(static_cast<size_t>(length));

  // Keep the integer part and `places` digits; the next digit rounds.
  size_t point = exact.find('.');
  std::string digits = exact.substr(0, point) + exact.substr(point + 1, static_cast<size_t>(places));
  if (exact[point + 1 + static_cast<size_t>(places)] >= '5') {
    size_t i = digits.size();
    while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
    if (i == 0)
      digits.insert(digits.begin(), '1');
    else
      ++digits[i - 1];
  }
  std::string text = value.IsNegative() ? "-" : "";
  text.append(digits, 0, digits.size() - static_cast<size_t>(places));
  if (places > 0) text += '.' + digits.substr(digits.size() - static_cast<size_t>(places));
  // As with NumToText, a field wider than a string holds is cut to 255.
  const int field = std::min<int>(width, 255);
  if (field > static_cast<int>(text.size())) text.insert(0, static_cast<size_t>(field) - text.size(), ' ');
  return PString(text);
}

}  // namespace zem
