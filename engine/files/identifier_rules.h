#pragma once
// The byte classes of names: what may start and continue an identifier of
// the expression language, and the first character of a field or index
// name. Classes go by byte value, never by locale: letters A-Z and a-z, "_"
// and the bytes 128 .. 254 of the table's single-byte code page start a name;
// digits continue one.

#include <cstdint>

namespace ordo {

constexpr bool IsIdentStartChar(uint8_t c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 128 && c <= 254);
}
constexpr bool IsDigitChar(uint8_t c) noexcept {
  return c >= '0' && c <= '9';
}
constexpr bool IsIdentChar(uint8_t c) noexcept {
  return IsIdentStartChar(c) || IsDigitChar(c);
}
constexpr bool IsIdentExtraChar(uint8_t c) noexcept {
  return c == '!' || c == '$' || c == '@';
}

}  // namespace ordo
