/*
 * Converts field values between their stored native form and the integer, float, currency, text
 * and variant views. In each family the setters funnel into one method that checks the limits and
 * then calls SetData: StoreValue for integers, SetAsFloatImpl for floats, SetAsCurrencyImpl for
 * BCD. The getters start from GetValue, whose false result means null; that becomes a Null
 * variant, an empty text or the number 0. Writing an empty text clears the field and skips the
 * limits. A minimum and maximum that are both 0 count as not set.
 */
#include "toolkit/data/numeric_field.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/bcd.h"
#include "platform/format_settings.h"
#include "toolkit/data/date_time.h"

namespace tk {

namespace {

// Turns whole units into the scaled currency form, 7 into 70000. The bounds are tested before
// multiplying because signed overflow is undefined: 922337203685477 still fits, and one more
// raises the convert error.
int64_t UnitsToCurrency(int64_t units) {
  if (units > INT64_MAX / kCurrencyScale || units < INT64_MIN / kCurrencyScale)
    platform::RaiseConvertError(platform::kInvalidFloat, std::to_string(units));
  return units * kCurrencyScale;
}

}  // namespace

// ---- TNumericField ----------------------------------------------------------

TNumericField::TNumericField(TComponent* owner, TFieldType type) : TField(owner, type) {
  SetAlignment(taRightJustify);
}

// Judges one character without its neighbours, so "1e+-" passes here and is only caught when the
// text is converted. The separator is looked up on each call and so follows a change of the
// settings.
bool TNumericField::IsValidChar(char32_t c) const {
  const char decimal = platform::CurrentFormatSettings()->DecimalSeparator;
  // The cast keeps a separator above 0x7F from being sign-extended into a huge char32_t that would
  // match nothing.
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == 'E' || c == 'e' ||
         c == static_cast<unsigned char>(decimal);
}

// ---- TIntegerField ----------------------------------------------------------

TIntegerField::TIntegerField(TComponent* owner, TFieldType type) : TNumericField(owner, type) {}

bool TIntegerField::IsValidChar(char32_t c) const {
  return (c >= '0' && c <= '9') || c == '+' || c == '-';
}

void TIntegerField::TypeRange(int64_t& min, int64_t& max) const noexcept {
  switch (DataType()) {
    case ftSmallint:
      min = INT16_MIN;
      max = INT16_MAX;
      break;
    case ftWord:
      min = 0;
      max = UINT16_MAX;
      break;
    case ftLargeint:
      min = INT64_MIN;
      max = INT64_MAX;
      break;
    // Covers ftInteger and ftAutoInc, both stored as int32.
    default:
      min = INT32_MIN;
      max = INT32_MAX;
      break;
  }
}

// Reads the stored bytes through a view where the field offers one and through GetData otherwise,
// then widens them by data type. The type decides the sign: the bytes FF FF give -1 for ftSmallint
// and 65535 for ftWord.
bool TIntegerField::GetValue(int64_t& value) const {
  uint8_t raw[8] = {};
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  switch (ViewData(data, length)) {
    case TFieldView::Null:
      return false;
    case TFieldView::Value:
      // The copy is capped at the buffer's 8 bytes, and a shorter view leaves the remaining bytes
      // zero.
      std::memcpy(raw, data, std::min<size_t>(length, sizeof raw));
      break;
    case TFieldView::Copy:
      if (!GetData(raw)) return false;
      break;
  }
  switch (DataType()) {
    case ftSmallint: {
      int16_t v;
      std::memcpy(&v, raw, sizeof(v));
      value = v;
      break;
    }
    case ftWord: {
      uint16_t v;
      std::memcpy(&v, raw, sizeof(v));
      value = v;
      break;
    }
    case ftLargeint:
      std::memcpy(&value, raw, sizeof(value));
      break;
    default: {
      int32_t v;
      std::memcpy(&v, raw, sizeof(v));
      value = v;
      break;
    }
  }
  return true;
}

void TIntegerField::EffectiveRange(int64_t& min, int64_t& max) const noexcept {
  min = minValue_;
  max = maxValue_;
  // Only the pair 0 and 0 selects the native range. Setting just a maximum of 10 leaves the
  // minimum at 0, so negative values are then refused.
  if (min == 0 && max == 0) TypeRange(min, max);
}

void TIntegerField::CheckRange(int64_t value) const {
  int64_t min = 0;
  int64_t max = 0;
  EffectiveRange(min, max);
  if (value < min || value > max)
    RangeError(std::to_string(value), std::to_string(min), std::to_string(max));
}

// Both limits are inclusive. With none set, 65536 in a word field is refused here and never
// reaches the cast, which would turn it into 0.
void TIntegerField::StoreValue(int64_t value) {
  CheckRange(value);
  uint8_t raw[8] = {};
  switch (DataType()) {
    case ftSmallint: {
      const auto v = static_cast<int16_t>(value);
      std::memcpy(raw, &v, sizeof(v));
      break;
    }
    case ftWord: {
      const auto v = static_cast<uint16_t>(value);
      std::memcpy(raw, &v, sizeof(v));
      break;
    }
    case ftLargeint:
      std::memcpy(raw, &value, sizeof(value));
      break;
    default: {
      const auto v = static_cast<int32_t>(value);
      std::memcpy(raw, &v, sizeof(v));
      break;
    }
  }
  SetData(raw);
}

Variant TIntegerField::GetAsVariant() const {
  int64_t v = 0;
  if (!GetValue(v)) return Variant::Null();
  // Only ftSmallint becomes a 16-bit variant; a word needs 32 bits, as 65535 does not fit int16.
  if (DataType() == ftSmallint) return Variant(static_cast<int16_t>(v));
  return Variant(static_cast<int32_t>(v));
}

void TIntegerField::SetVarValue(const Variant& value) {
  SetAsLargeIntImpl(value.AsInt64());
}

std::string TIntegerField::GetAsString() const {
  int64_t v = 0;
  return GetValue(v) ? std::to_string(v) : std::string();
}

void TIntegerField::SetAsStringImpl(const std::string& value) {
  if (value.empty()) {
    Clear();
    return;
  }
  int64_t v = 0;
  // Parsing and range are separate steps: "40000" in a smallint field without limits parses, then
  // fails in StoreValue with the range error.
  if (!platform::TryStrToInt64(value, v))
    platform::RaiseConvertError(platform::kInvalidInteger, value);
  StoreValue(v);
}

int32_t TIntegerField::GetAsInteger() const {
  const int64_t v = GetAsLargeInt();
  // Matters for ftLargeint, whose values can exceed 32 bits; they raise an error instead of
  // wrapping.
  if (v < INT32_MIN || v > INT32_MAX)
    platform::RaiseConvertError(platform::kInvalidInteger, std::to_string(v));
  return static_cast<int32_t>(v);
}

void TIntegerField::SetAsIntegerImpl(int32_t value) {
  StoreValue(value);
}

int64_t TIntegerField::GetAsLargeInt() const {
  int64_t v = 0;
  return GetValue(v) ? v : 0;
}

void TIntegerField::SetAsLargeIntImpl(int64_t value) {
  StoreValue(value);
}

double TIntegerField::GetAsFloat() const {
  return static_cast<double>(GetAsLargeInt());
}

void TIntegerField::SetAsFloatImpl(double value) {
  int64_t min = 0;
  int64_t max = 0;
  EffectiveRange(min, max);
  int64_t v = 0;
  // The comparison is negated so that NaN, for which both tests are false, is refused too. It runs
  // before rounding: 32767.4 is out of range for a smallint although it would round to 32767. For
  // ftLargeint the upper limit becomes 2^63 as a double, one above INT64_MAX, so the result of the
  // rounding is tested as well.
  if (!(value >= static_cast<double>(min) && value <= static_cast<double>(max)) ||
      !TryRoundToInt64(value, v))
    RangeError(FloatToText(value), std::to_string(min), std::to_string(max));
  StoreValue(v);
}

int64_t TIntegerField::GetAsCurrency() const {
  return UnitsToCurrency(GetAsLargeInt());
}

void TIntegerField::SetAsCurrencyImpl(int64_t value) {
  StoreValue(CurrToUnits(value));
}

// ---- TLargeintField ---------------------------------------------------------

Variant TLargeintField::GetAsVariant() const {
  int64_t v = 0;
  if (!GetValue(v)) return Variant::Null();
  // Keeps all 64 bits, where the inherited method would cut the value to 32.
  return Variant(v);
}

// ---- TFloatField ------------------------------------------------------------

TFloatField::TFloatField(TComponent* owner, TFieldType type) : TNumericField(owner, type) {}

bool TFloatField::GetValue(double& value) const {
  return GetData(&value);
}

Variant TFloatField::GetAsVariant() const {
  double v = 0;
  if (!GetValue(v)) return Variant::Null();
  return Variant(v);
}

void TFloatField::SetVarValue(const Variant& value) {
  SetAsFloatImpl(value.AsFloat());
}

std::string TFloatField::GetAsString() const {
  double v = 0;
  return GetValue(v) ? FloatToText(v) : std::string();
}

void TFloatField::SetAsStringImpl(const std::string& value) {
  if (value.empty()) {
    Clear();
    return;
  }
  SetAsFloatImpl(TextToFloat(value));
}

// Rounds first and checks the 32-bit range afterwards: 2147483647.4 gives 2147483647, while
// 2147483647.5 rounds to the even 2147483648 and raises.
int32_t TFloatField::GetAsInteger() const {
  int64_t v = GetAsLargeInt();
  if (v < INT32_MIN || v > INT32_MAX)
    platform::RaiseConvertError(platform::kInvalidInteger, std::to_string(v));
  return static_cast<int32_t>(v);
}

void TFloatField::SetAsIntegerImpl(int32_t value) {
  SetAsFloatImpl(value);
}

int64_t TFloatField::GetAsLargeInt() const {
  const double d = GetAsFloat();
  int64_t v = 0;
  if (!TryRoundToInt64(d, v))
    platform::RaiseConvertError(platform::kInvalidInteger, FloatToText(d));
  return v;
}

void TFloatField::SetAsLargeIntImpl(int64_t value) {
  // A double holds whole numbers exactly only up to 2^53, so 9007199254740993 is stored as
  // 9007199254740992.
  SetAsFloatImpl(static_cast<double>(value));
}

double TFloatField::GetAsFloat() const {
  double v = 0;
  return GetValue(v) ? v : 0;
}

void TFloatField::SetAsFloatImpl(double value) {
  // The value != value test catches NaN, which neither comparison would; like the limits, it
  // applies only once a limit is set.
  if ((minValue_ != 0 || maxValue_ != 0) &&
      (value < minValue_ || value > maxValue_ || value != value))
    RangeError(FloatToText(value), FloatToText(minValue_), FloatToText(maxValue_));
  SetData(&value);
}

int64_t TFloatField::GetAsCurrency() const {
  return FloatToCurr(GetAsFloat());
}

void TFloatField::SetAsCurrencyImpl(int64_t value) {
  SetAsFloatImpl(CurrToFloat(value));
}

// ---- TBCDField --------------------------------------------------------------

TBCDField::TBCDField(TComponent* owner) : TNumericField(owner, ftBCD) {
  // Four decimals match the currency form that values pass through.
  SetSize(4);
}

void TBCDField::SetSize(int32_t size) {
  // Clamps instead of raising: -1 becomes 0 and 40 becomes 32.
  TField::SetSize(size < 0 ? 0 : (size > 32 ? 32 : size));
}

// Goes through currency, so digits after the fourth decimal do not reach any getter, whatever Size
// is.
bool TBCDField::GetValue(int64_t& currency) const {
  platform::TBCD bcd;
  if (!GetData(&bcd)) return false;
  currency = platform::BCDToCurrency(bcd);
  return true;
}

Variant TBCDField::GetAsVariant() const {
  int64_t c = 0;
  if (!GetValue(c)) return Variant::Null();
  return Variant::Currency(c);
}

void TBCDField::SetVarValue(const Variant& value) {
  SetAsCurrencyImpl(value.AsCurrency());
}

std::string TBCDField::GetAsString() const {
  int64_t c = 0;
  return GetValue(c) ? CurrToText(c) : std::string();
}

void TBCDField::SetAsStringImpl(const std::string& value) {
  if (value.empty()) {
    Clear();
    return;
  }
  SetAsCurrencyImpl(TextToCurr(value));
}

int32_t TBCDField::GetAsInteger() const {
  const int64_t v = GetAsLargeInt();
  if (v < INT32_MIN || v > INT32_MAX)
    platform::RaiseConvertError(platform::kInvalidInteger, std::to_string(v));
  return static_cast<int32_t>(v);
}

void TBCDField::SetAsIntegerImpl(int32_t value) {
  // Cannot overflow here, since an int32 times 10,000 fits easily in 64 bits.
  SetAsCurrencyImpl(UnitsToCurrency(value));
}

int64_t TBCDField::GetAsLargeInt() const {
  return CurrToUnits(GetAsCurrency());
}

void TBCDField::SetAsLargeIntImpl(int64_t value) {
  SetAsCurrencyImpl(UnitsToCurrency(value));
}

double TBCDField::GetAsFloat() const {
  return CurrToFloat(GetAsCurrency());
}

void TBCDField::SetAsFloatImpl(double value) {
  SetAsCurrencyImpl(FloatToCurr(value));
}

int64_t TBCDField::GetAsCurrency() const {
  int64_t c = 0;
  return GetValue(c) ? c : 0;
}

// The limits are scaled like the value: a maximum of 100 is set as 1000000. Size gives the number
// of decimals for the stored record.
void TBCDField::SetAsCurrencyImpl(int64_t value) {
  if ((minValue_ != 0 || maxValue_ != 0) && (value < minValue_ || value > maxValue_))
    RangeError(CurrToText(value), CurrToText(minValue_), CurrToText(maxValue_));
  platform::TBCD bcd;
  platform::CurrencyToBCD(static_cast<uint8_t>(Size()), bcd, value);
  SetData(&bcd);
}

}  // namespace tk
