#include "toolkit/data/string_field.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <utility>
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

namespace {

// The value a FixedChar field gives is without its trailing blanks.
std::string_view Shown(const TStringField& field, std::string_view bytes) {
  if (field.FixedChar())
    while (!bytes.empty() && bytes.back() == ' ') bytes.remove_suffix(1);
  return bytes;
}

// Hands the field's bytes to use: the value up to its terminator, never
// past the declared size, a FixedChar value without its trailing blanks.
// False for Null. The bytes are read where the dataset keeps them when it
// can show them (a grid reads a text of every row it shows), else copied
// into a scratch block (on the stack for the usual sizes).
template <class Use>
bool WithStoredBytes(const TStringField& field, Use&& use) {
  const size_t size = std::max<size_t>(static_cast<size_t>(std::max(field.DataSize(), 0)), 1);
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  switch (field.ViewData(data, length)) {
    case TFieldView::Null:
      return false;
    case TFieldView::Value: {
      // What the copy below reads: the bytes given, then zeros, the last
      // byte of the native form a terminator.
      const char* text = reinterpret_cast<const char*>(data);
      use(Shown(field, std::string_view(text, strnlen(text, std::min<size_t>(length, size - 1)))));
      return true;
    }
    case TFieldView::Copy:
      break;
  }
  std::array<char, 256> local;
  std::vector<char> heap;
  char* buffer = local.data();
  if (size > local.size()) {
    heap.resize(size);
    buffer = heap.data();
  }
  std::memset(buffer, 0, size);
  if (!field.GetData(buffer)) return false;
  buffer[size - 1] = '\0';
  use(Shown(field, std::string_view(buffer, std::strlen(buffer))));
  return true;
}

}  // namespace

bool TStringField::GetValue(std::string& bytes) const {
  return WithStoredBytes(*this, [&](std::string_view value) { bytes.assign(value); });
}

Variant TStringField::GetAsVariant() const {
  std::string text;
  if (!WithStoredBytes(*this,
                       [&](std::string_view bytes) { text = CodePageTable().ToUtf8(bytes); }))
    return Variant::Null();
  return Variant(std::move(text));
}

void TStringField::SetVarValue(const Variant& value) {
  SetAsStringImpl(value.AsString());
}

std::string TStringField::GetAsString() const {
  std::string text;
  WithStoredBytes(*this, [&](std::string_view bytes) { text = CodePageTable().ToUtf8(bytes); });
  return text;
}

void TStringField::SetAsStringImpl(const std::string& value) {
  // Conversion first: a character the page lacks raises before anything
  // is written.
  std::string bytes = CodePageTable().FromUtf8(value);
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
