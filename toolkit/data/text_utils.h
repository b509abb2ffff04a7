#pragma once
// Small text routines of the data layer: the message formatter, case-blind
// comparison of names, the ";"-separated field-name list and the split of a
// file path into folder and name.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace tk {

// One argument of Format: a text or an integer.
class TFormatArg {
 public:
  TFormatArg(std::string_view text) : value_(std::string(text)) {}
  TFormatArg(const std::string& text) : value_(text) {}
  TFormatArg(const char* text) : value_(std::string(text ? text : "")) {}
  TFormatArg(int32_t value) : value_(static_cast<int64_t>(value)) {}
  TFormatArg(int64_t value) : value_(value) {}
  TFormatArg(uint32_t value) : value_(static_cast<int64_t>(value)) {}
  TFormatArg(uint16_t value) : value_(static_cast<int64_t>(value)) {}

  // The text of the argument ("%s" of an integer gives its decimal digits).
  std::string Text() const;

 private:
  std::variant<std::string, int64_t> value_;
};

// Replaces "%s" and "%d" in the format by the arguments in turn ("%d" of a
// text argument gives the text unchanged) and "%%" by "%". A directive with
// no argument left stays as it is; arguments beyond the directives are
// ignored. Nothing here raises.
std::string Format(std::string_view format, std::initializer_list<TFormatArg> args);

// ASCII case-blind comparison (negative, 0, positive), as names of fields,
// indexes and parameters compare. Bytes above 0x7F compare as they are.
int32_t CompareText(std::string_view a, std::string_view b) noexcept;
bool SameText(std::string_view a, std::string_view b) noexcept;
std::string UpperCaseAscii(std::string_view text);

// The next name of a ";"-separated list starting at pos, without the blanks
// around it; pos moves past the separator. At the end of the list the result
// is empty and pos equals the list's size.
std::string ExtractFieldName(std::string_view fields, size_t& pos);

// The folder part of a path with its trailing separator ("/a/b/" of
// "/a/b/c.dat"; "" without a folder), and the file-name part ("c.dat").
// "\\" and ":" count as separators as well as "/" (names written on Windows).
std::string ExtractFilePath(std::string_view path);
std::string ExtractFileName(std::string_view path);

}  // namespace tk
