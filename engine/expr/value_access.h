#pragma once
// Little-endian loads and stores of engine values in value buffers, shared
// by the conversion, comparison and arithmetic routines. Buffers are byte
// arrays with no alignment, so every access copies bytes.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/expr/exp_token.h"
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

// String (1) or any BLOB (3): the operand types that compare and
// concatenate as texts.
constexpr bool IsTextType(uint8_t t) noexcept {
  return t == eftString || t == eftBlob;
}

// The bytes of a node's value that may be read: its size, never beyond the
// buffer, and 0 when it holds no value.
inline int32_t ReadableSize(const TExpToken& node) noexcept {
  if (node.Value == nullptr || node.ValueSize <= 0) return 0;
  return node.ValueSize < node.ValueCapacity ? node.ValueSize : node.ValueCapacity;
}

// The length of a string or BLOB operand's text: the characters before its
// first zero byte within its size; a NULL operand is the empty text.
inline size_t TextLength(const TExpToken& node) noexcept {
  if (node.IsNull) return 0;
  return strnlen(reinterpret_cast<const char*>(node.Value),
                 static_cast<size_t>(ReadableSize(node)));
}

// A node's stored value read as a number; 0 when the node holds fewer bytes
// than the type's width.
inline int64_t IntegerOf(const TExpToken& n) noexcept {
  return ReadableSize(n) > 0 ? LoadInteger(n.DataType, n.Value) : 0;
}
inline double FloatOf(const TExpToken& n) noexcept {
  return ReadableSize(n) >= 8 ? Load<double>(n.Value) : 0.0;
}
inline int32_t Int32Of(const TExpToken& n) noexcept {
  return ReadableSize(n) >= 4 ? Load<int32_t>(n.Value) : 0;
}
inline TCurrency CurrencyOf(const TExpToken& n) noexcept {
  return ReadableSize(n) >= static_cast<int32_t>(kBCDSize) ? LoadCurrency(n.Value) : 0;
}
// An integer or float operand in extended precision.
inline long double ExtendedOf(const TExpToken& n) noexcept {
  return n.DataType == eftFloat ? static_cast<long double>(FloatOf(n))
                                : static_cast<long double>(IntegerOf(n));
}

// A node's 16-bit value (a boolean); 0 when the node holds fewer bytes.
inline uint16_t LoadFlag(const TExpToken& node) noexcept {
  return ReadableSize(node) >= 2 ? Load<uint16_t>(node.Value) : 0;
}

}  // namespace ordo::values
