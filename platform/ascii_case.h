#pragma once
// ASCII letter case, as Windows compares file names and as fixed keywords
// are matched: only 'a' .. 'z' become 'A' .. 'Z'; every other byte (digits,
// marks and the upper half of any code page) stays as it is. Letter case of
// a language's text belongs to the locales, never here.

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

constexpr char AsciiUpper(char c) noexcept {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string AsciiUpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiUpper(c);
  return out;
}

// -1, 0 or 1 as a sorts before, equal to or after b with ASCII letters
// upper-cased, byte by byte as unsigned values, the shorter first on a tie.
constexpr int32_t CompareTextAscii(std::string_view a, std::string_view b) noexcept {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const auto x = static_cast<uint8_t>(AsciiUpper(a[i]));
    const auto y = static_cast<uint8_t>(AsciiUpper(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

constexpr bool SameTextAscii(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && CompareTextAscii(a, b) == 0;
}

}  // namespace platform
