#include "toolkit/data/string_field.h"

#include <cstring>
#include <vector>

#include "platform/code_page.h"
#include "platform/format_settings.h"
#include "toolkit/data/date_time.h"

namespace tk {

TStringField::TStringField(TComponent* owner) : TField(owner, ftString) {
  SetSize(20);
}

void TStringField::SetFixedChar(bool fixedChar) {
  SetDataType(fixedChar ? ftFixedChar : ftString);
}

bool TStringField::IsValidChar(char32_t c) const {
  if (c < 0x20) return false;
  uint8_t byte = 0;
  return platform::TCodePage::Get(CodePage()).FromUnicode(c, byte);
}

bool TStringField::GetValue(std::string& bytes) const {
  std::vector<char> buffer(static_cast<size_t>(DataSize()), '\0');
  if (!GetData(buffer.data())) return false;
  buffer.back() = '\0';  // never read past the declared size
  bytes.assign(buffer.data(), std::strlen(buffer.data()));
  if (FixedChar())
    while (!bytes.empty() && bytes.back() == ' ') bytes.pop_back();
  return true;
}

Variant TStringField::GetAsVariant() const {
  std::string bytes;
  if (!GetValue(bytes)) return Variant::Null();
  return Variant(platform::CodePageToUtf8(CodePage(), bytes));
}

void TStringField::SetVarValue(const Variant& value) {
  SetAsStringImpl(value.AsString());
}

std::string TStringField::GetAsString() const {
  std::string bytes;
  if (!GetValue(bytes)) return {};
  return platform::CodePageToUtf8(CodePage(), bytes);
}

void TStringField::SetAsStringImpl(const std::string& value) {
  // Conversion first: a character the page lacks raises before anything
  // is written.
  std::string bytes = platform::Utf8ToCodePage(CodePage(), value);
  if (bytes.size() > static_cast<size_t>(Size())) bytes.resize(static_cast<size_t>(Size()));
  std::vector<char> buffer(static_cast<size_t>(DataSize()), '\0');
  std::memcpy(buffer.data(), bytes.data(), bytes.size());
  SetData(buffer.data());
}

int32_t TStringField::GetAsInteger() const {
  return platform::StrToInt(GetAsString());
}

void TStringField::SetAsIntegerImpl(int32_t value) {
  SetAsStringImpl(std::to_string(value));
}

int64_t TStringField::GetAsLargeInt() const {
  return platform::StrToInt64(GetAsString());
}

void TStringField::SetAsLargeIntImpl(int64_t value) {
  SetAsStringImpl(std::to_string(value));
}

double TStringField::GetAsFloat() const {
  return TextToFloat(GetAsString());
}

void TStringField::SetAsFloatImpl(double value) {
  SetAsStringImpl(FloatToText(value));
}

int64_t TStringField::GetAsCurrency() const {
  return TextToCurr(GetAsString());
}

void TStringField::SetAsCurrencyImpl(int64_t value) {
  SetAsStringImpl(CurrToText(value));
}

bool TStringField::GetAsBoolean() const {
  const std::string text = GetAsString();
  return !text.empty() && (text[0] == 'T' || text[0] == 't' || text[0] == 'Y' || text[0] == 'y');
}

void TStringField::SetAsBooleanImpl(bool value) {
  SetAsStringImpl(value ? "T" : "F");
}

double TStringField::GetAsDateTime() const {
  return TextToDateTime(GetAsString());
}

void TStringField::SetAsDateTimeImpl(double value) {
  SetAsStringImpl(DateTimeToText(value));
}

}  // namespace tk
