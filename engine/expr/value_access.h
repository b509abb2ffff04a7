#pragma once
// Little-endian loads and stores of engine values in value buffers, shared
// by the conversion, comparison and arithmetic routines. Buffers are byte
// arrays with no alignment, so every access copies bytes.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/files/field_types.h"

namespace ordo::values {

static_assert(std::endian::native == std::endian::little,
              "engine values are stored little-endian and read in place");

template <class T>
inline T Load(const uint8_t* p) noexcept {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

template <class T>
inline void Store(uint8_t* p, T v) noexcept {
  std::memcpy(p, &v, sizeof(T));
}

inline TCurrency LoadCurrency(const uint8_t* p) noexcept {
  TBCD bcd;
  std::memcpy(&bcd, p, sizeof(bcd));
  return BCDToCurrency(bcd);
}

inline void StoreCurrency(uint8_t* p, TCurrency value, uint8_t decimals) noexcept {
  TBCD bcd;
  CurrencyToBCD(decimals, bcd, value);
  std::memcpy(p, &bcd, sizeof(bcd));
}

// The integer types (16-bit, 32-bit, word, 64-bit).
constexpr bool IsIntegerType(uint8_t t) noexcept {
  return t == eftSmallInt || t == eftInteger || t == eftWord || t == eftLargeInt;
}

// The value of an integer type, widened to 64 bits (16-bit sign-extended,
// word zero-extended); 0 for any other type.
inline int64_t LoadInteger(uint8_t type, const uint8_t* p) noexcept {
  switch (type) {
    case eftSmallInt:
      return Load<int16_t>(p);
    case eftWord:
      return Load<uint16_t>(p);
    case eftInteger:
      return Load<int32_t>(p);
    case eftLargeInt:
      return Load<int64_t>(p);
    default:
      return 0;
  }
}

// Whether v fits the integer type t.
constexpr bool FitsIntegerType(uint8_t t, int64_t v) noexcept {
  switch (t) {
    case eftSmallInt:
      return v >= INT16_MIN && v <= INT16_MAX;
    case eftWord:
      return v >= 0 && v <= UINT16_MAX;
    case eftInteger:
      return v >= INT32_MIN && v <= INT32_MAX;
    case eftLargeInt:
      return true;
    default:
      return false;
  }
}

// Stores v (which fits) in the width of the integer type t.
inline void StoreInteger(uint8_t t, uint8_t* p, int64_t v) noexcept {
  switch (t) {
    case eftSmallInt:
      Store<int16_t>(p, static_cast<int16_t>(v));
      break;
    case eftWord:
      Store<uint16_t>(p, static_cast<uint16_t>(v));
      break;
    case eftInteger:
      Store<int32_t>(p, static_cast<int32_t>(v));
      break;
    case eftLargeInt:
      Store<int64_t>(p, v);
      break;
    default:
      break;
  }
}

// Truncates a float toward zero into a 64-bit integer; false when it is not
// finite or lies outside the 64-bit range.
inline bool TruncToInt64(long double v, int64_t& out) noexcept {
  if (!(v > -9223372036854775809.0L && v < 9223372036854775808.0L)) return false;
  out = static_cast<int64_t>(v);
  return true;
}

// The nearest 64-bit integer, halves to even; false when v is not finite or
// the result lies outside the 64-bit range.
inline bool RoundToInt64(long double v, int64_t& out) noexcept {
  return TruncToInt64(std::nearbyintl(v), out);
}

}  // namespace ordo::values
