#pragma once
// The byte classes of names: what may start and continue an identifier of
// the expression language, and the first character of a field or index
// name. Classes go by byte value, never by locale: letters A-Z and a-z, "_"
// and the bytes 128 .. 254 of the table's single-byte code page start a name;
// digits continue one.
//
// Names whose case does not count (index names) compare after one fold of
// the tables' single-byte code page, Windows-1252: the ASCII letters, the
// accented letters 0xE0 .. 0xFE (but the division sign 0xF7) onto 0xC0 ..
// 0xDE, and s, z with caron, the oe ligature and y with diaeresis onto their
// capitals.

#include <cstdint>
#include <string>
#include <string_view>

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

constexpr uint8_t FoldNameChar(uint8_t c) noexcept {
  if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) return uint8_t(c - 32);
  switch (c) {
    case 0x9A:  // s with caron
    case 0x9C:  // oe
    case 0x9E:  // z with caron
      return uint8_t(c - 0x10);
    case 0xFF:  // y with diaeresis
      return 0x9F;
    default:
      return c;
  }
}

inline std::string FoldName(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = static_cast<char>(FoldNameChar(static_cast<uint8_t>(c)));
  return folded;
}

constexpr bool SameFoldedName(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldNameChar(static_cast<uint8_t>(a[i])) != FoldNameChar(static_cast<uint8_t>(b[i])))
      return false;
  }
  return true;
}

}  // namespace ordo
