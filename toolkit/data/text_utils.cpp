/*
 * Builds message texts and takes apart field lists and file paths for the data layer. Format walks
 * its pattern once and appends what each TFormatArg returns, so a percent sign inside an argument
 * is not read as a directive. Case-blind comparison is handed to the platform's ASCII helpers. No
 * routine keeps state between calls; a walk through a field list lives in the caller's pos.
 */
#include "toolkit/data/text_utils.h"

#include <cctype>

#include "platform/ascii_case.h"

namespace tk {

std::string TFormatArg::Text() const {
  if (const auto* text = std::get_if<std::string>(&value_)) return *text;
  return std::to_string(std::get<int64_t>(value_));
}

std::string Format(std::string_view format, std::initializer_list<TFormatArg> args) {
  std::string out;
  out.reserve(format.size() + 16);
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c == '%' && i + 1 < format.size()) {
      const char d = format[i + 1];
      if (d == '%') {
        out += '%';
        ++i;
        continue;
      }
      // The letter does not choose a conversion, since the argument's own type decides its text.
      // With no argument left, the percent sign falls through and is copied like any other
      // character.
      if ((d == 's' || d == 'd') && next != args.end()) {
        out += next->Text();
        ++next;
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}

namespace {

bool IsSeparator(char c) noexcept {
  return c == '/' || c == '\\' || c == ':';
}

}  // namespace

int32_t CompareText(std::string_view a, std::string_view b) noexcept {
  return platform::CompareTextAscii(a, b);
}

bool SameText(std::string_view a, std::string_view b) noexcept {
  return platform::SameTextAscii(a, b);
}

std::string UpperCaseAscii(std::string_view text) {
  return platform::AsciiUpperCase(text);
}

std::string ExtractFieldName(std::string_view fields, size_t& pos) {
  if (pos > fields.size()) pos = fields.size();
  size_t end = fields.find(';', pos);
  if (end == std::string_view::npos) end = fields.size();
  std::string_view name = fields.substr(pos, end - pos);
  // A separator at the very end also moves pos to the size: "A;" leaves pos at 2, so a loop
  // running while pos is below the size yields just "A".
  pos = end < fields.size() ? end + 1 : fields.size();
  while (!name.empty() && std::isspace(static_cast<unsigned char>(name.front())))
    name.remove_prefix(1);
  while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back())))
    name.remove_suffix(1);
  return std::string(name);
}

std::string ExtractFilePath(std::string_view path) {
  // The index is unsigned, so it is tested before it is decremented; an empty path skips the loop.
  for (size_t i = path.size(); i-- > 0;)
    if (IsSeparator(path[i])) return std::string(path.substr(0, i + 1));
  return {};
}

std::string ExtractFileName(std::string_view path) {
  for (size_t i = path.size(); i-- > 0;)
    if (IsSeparator(path[i])) return std::string(path.substr(i + 1));
  return std::string(path);
}

}  // namespace tk
