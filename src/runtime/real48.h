// The 6-byte real of frame rates.
//
//   byte 0      exponent biased by 129; 0 means the value 0
//   bytes 1..5  39-bit fraction below an implicit leading 1, least significant
//               byte first; the top bit of byte 5 is the sign
//
// value = (-1)^sign x 1.fraction x 2^(exponent - 129): from about 2.9e-39 to
// 1.7e38 with 40 significant bits. Every result is rounded to the nearest
// representable value, ties to even; a result the type cannot hold (NaN,
// infinity, too large, too small to be normal) becomes 0.0.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace zem {

struct Real48 {
  std::array<uint8_t, 6> bytes{};  // all zero: 0.0

  bool IsZero() const { return bytes[0] == 0; }
  bool IsNegative() const { return bytes[0] != 0 && (bytes[5] & 0x80) != 0; }
};

Real48 RealFromDouble(double value);
double RealToDouble(Real48 value);  // exact
Real48 RealFromInteger(int64_t value);

// Decimal text: optional leading spaces, an optional sign, digits with an
// optional point and fraction (at least one digit), an optional exponent
// "E"/"e" with an optionally signed integer; the whole text must be used.
// Anything else gives 0.0, as does a value outside the type's range.
Real48 TextToReal(std::string_view text);
// The same, telling whether the text was a number in range.
bool ParseReal(std::string_view text, Real48& out);

Real48 operator+(Real48 a, Real48 b);
Real48 operator-(Real48 a, Real48 b);
Real48 operator-(Real48 a);
Real48 operator*(Real48 a, Real48 b);
// Division by zero gives 0.0.
Real48 operator/(Real48 a, Real48 b);

bool operator==(Real48 a, Real48 b);  // by value: every zero is equal
bool operator<(Real48 a, Real48 b);
inline bool operator>(Real48 a, Real48 b) {
  return b < a;
}
inline bool operator<=(Real48 a, Real48 b) {
  return !(b < a);
}
inline bool operator>=(Real48 a, Real48 b) {
  return !(a < b);
}

// To an integer; results beyond the 64-bit range saturate.
int64_t RoundHalfEven(Real48 value);  // the coprocessor's default rounding
int64_t RoundHalfAway(Real48 value);  // halves away from zero
int64_t Truncate(Real48 value);       // towards zero

}  // namespace zem
