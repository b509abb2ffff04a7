/*
 * Implements the conversions, element access and equality of the dynamically typed value. The kind
 * in type_ decides which alternative of value_ is read: Boolean, the integer kinds and Currency
 * share int64_t, Double and Date share double, and Unassigned and Null hold nothing. The two must
 * be set together, as std::get throws when they disagree. Conversions switch on the kind, and
 * those that find no reading end in RaiseConvert.
 */
#include "toolkit/data/variant.h"

#include <cmath>
#include <limits>

#include "platform/format_settings.h"
#include "toolkit/data/date_time.h"
#include "toolkit/data/messages.h"
#include "toolkit/data/text_utils.h"

namespace tk {

std::string_view VarTypeName(TVarType type) noexcept {
  switch (type) {
    case varEmpty:
      return "Empty";
    case varNull:
      return "Null";
    case varBoolean:
      return "Boolean";
    case varSmallint:
      return "Smallint";
    case varInteger:
      return "Integer";
    case varInt64:
      return "Int64";
    case varDouble:
      return "Double";
    case varCurrency:
      return "Currency";
    case varDate:
      return "Date";
    case varString:
      return "String";
    case varArray:
      return "Array";
  }
  // The switch has no default, so a compiler can warn about a kind added without a name; a value
  // outside the enumerators ends here.
  return "Unknown";
}

Variant Variant::Null() {
  Variant v;
  v.type_ = varNull;
  return v;
}

// The amount arrives already scaled, so 2.5 is passed as 25000. Only the kind tells it apart from
// the integer 25000, which is why it is changed after the int64_t constructor has run.
Variant Variant::Currency(int64_t scaled) {
  Variant v(scaled);
  v.type_ = varCurrency;
  return v;
}

Variant Variant::DateTime(double value) {
  Variant v(value);
  v.type_ = varDate;
  return v;
}

Variant Variant::Array(std::vector<Variant> items) {
  Variant v;
  v.type_ = varArray;
  v.value_ = std::move(items);
  return v;
}

// Declared [[noreturn]], which lets the converters end with this call and no return statement.
void Variant::RaiseConvert(TVarType target) const {
  throw platform::EConvertError(
      Format(kVariantConvertError, {VarTypeName(type_), VarTypeName(target)}));
}

bool Variant::IsNumeric() const noexcept {
  switch (type_) {
    case varBoolean:
    case varSmallint:
    case varInteger:
    case varInt64:
    case varDouble:
    case varCurrency:
    case varDate:
      return true;
    default:
      return false;
  }
}

std::string Variant::AsString() const {
  switch (type_) {
    case varEmpty:
      return {};
    case varBoolean:
      return std::get<int64_t>(value_) != 0 ? "True" : "False";
    case varSmallint:
    case varInteger:
    case varInt64:
      return std::to_string(std::get<int64_t>(value_));
    case varDouble:
      return FloatToText(std::get<double>(value_));
    case varCurrency:
      return CurrToText(std::get<int64_t>(value_));
    case varDate:
      return DateTimeToText(std::get<double>(value_));
    case varString:
      return std::get<std::string>(value_);
    default:
      RaiseConvert(varString);
  }
}

int64_t Variant::AsInt64() const {
  int64_t out = 0;
  switch (type_) {
    case varEmpty:
      return 0;
    case varBoolean:
    case varSmallint:
    case varInteger:
    case varInt64:
      return std::get<int64_t>(value_);
    case varCurrency:
      // Currency must be scaled back to whole units here; returning the stored number would turn
      // 2.5 into 25000.
      return CurrToUnits(std::get<int64_t>(value_));
    case varDouble:
    case varDate:
      if (TryRoundToInt64(std::get<double>(value_), out)) return out;
      break;
    case varString: {
      const auto& text = std::get<std::string>(value_);
      // Whole numbers are tried first because a double cannot hold every integer above 2^53. Text
      // such as "1,5" fails here, is read as a float and rounds to 2.
      if (platform::TryStrToInt64(text, out)) return out;
      double d = 0;
      if (TryTextToFloat(text, d) && TryRoundToInt64(d, out)) return out;
      break;
    }
    default:
      break;
  }
  RaiseConvert(varInt64);
}

int32_t Variant::AsInteger() const {
  // Null and arrays are refused before AsInt64 sees them, so that the message names Integer as the
  // target and not Int64.
  if (type_ == varNull || type_ == varArray) RaiseConvert(varInteger);
  const int64_t v = AsInt64();
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    RaiseConvert(varInteger);
  return static_cast<int32_t>(v);
}

double Variant::AsFloat() const {
  switch (type_) {
    case varEmpty:
      return 0;
    case varBoolean:
    case varSmallint:
    case varInteger:
    case varInt64:
      return static_cast<double>(std::get<int64_t>(value_));
    case varCurrency:
      return CurrToFloat(std::get<int64_t>(value_));
    case varDouble:
    case varDate:
      return std::get<double>(value_);
    case varString: {
      double d = 0;
      if (TryTextToFloat(std::get<std::string>(value_), d)) return d;
      break;
    }
    default:
      break;
  }
  RaiseConvert(varDouble);
}

int64_t Variant::AsCurrency() const {
  int64_t out = 0;
  switch (type_) {
    case varEmpty:
      return 0;
    case varBoolean:
    case varSmallint:
    case varInteger:
    case varInt64: {
      const int64_t v = std::get<int64_t>(value_);
      // The range is tested before multiplying, since signed overflow is undefined. With a scale
      // of 10,000 the largest whole amount accepted is 922337203685477.
      if (v <= INT64_MAX / kCurrencyScale && v >= INT64_MIN / kCurrencyScale)
        return v * kCurrencyScale;
      break;
    }
    case varCurrency:
      return std::get<int64_t>(value_);
    case varDouble:
    case varDate:
      if (TryFloatToCurr(std::get<double>(value_), out)) return out;
      break;
    case varString:
      if (TryTextToCurr(std::get<std::string>(value_), out)) return out;
      break;
    default:
      break;
  }
  RaiseConvert(varCurrency);
}

double Variant::AsDateTime() const {
  if (type_ == varString) {
    double d = 0;
    if (TryTextToDateTime(std::get<std::string>(value_), d)) return d;
    RaiseConvert(varDate);
  }
  // AsFloat would refuse these too, but its message would name Double as the target. Other kinds
  // are taken as the day number itself, so Unassigned gives 0.
  if (type_ == varNull || type_ == varArray) RaiseConvert(varDate);
  return AsFloat();
}

bool Variant::AsBoolean() const {
  switch (type_) {
    case varEmpty:
      return false;
    case varString: {
      const auto& text = std::get<std::string>(value_);
      // The words are tried before the number. "TRUE" matches here, "0" is read as a number and
      // gives false, and "x" matches neither and raises.
      if (SameText(text, "True")) return true;
      if (SameText(text, "False")) return false;
      double d = 0;
      if (TryTextToFloat(text, d)) return d != 0;
      break;
    }
    case varNull:
    case varArray:
      break;
    case varDouble:
    case varDate:
      return std::get<double>(value_) != 0;
    default:
      // Boolean, the integer kinds and Currency arrive here, all stored as int64_t. Currency is
      // tested on its scaled amount, so even 0.0001, stored as 1, counts as true.
      return std::get<int64_t>(value_) != 0;
  }
  RaiseConvert(varBoolean);
}

int32_t Variant::ArrayCount() const {
  return static_cast<int32_t>(Items().size());
}

const std::vector<Variant>& Variant::Items() const {
  if (type_ != varArray) RaiseConvert(varArray);
  return std::get<std::vector<Variant>>(value_);
}

const Variant& Variant::operator[](int32_t index) const {
  const auto& items = Items();
  if (index < 0 || static_cast<size_t>(index) >= items.size())
    throw platform::EConvertError(std::string(kVariantArrayIndex));
  return items[static_cast<size_t>(index)];
}

Variant& Variant::operator[](int32_t index) {
  // Items() raises for a value that is no array but gives only const access, so the element is
  // fetched again from value_ to be writable. The reference points into this variant's own vector
  // and must not outlive it.
  const auto& items = Items();
  if (index < 0 || static_cast<size_t>(index) >= items.size())
    throw platform::EConvertError(std::string(kVariantArrayIndex));
  return std::get<std::vector<Variant>>(value_)[static_cast<size_t>(index)];
}

bool operator==(const Variant& a, const Variant& b) {
  // Null and Unassigned are settled first because the numeric path below would go wrong on them:
  // AsFloat raises on Null and reads Unassigned as 0, which would make it equal to 0.
  if (a.type_ == varNull || b.type_ == varNull) return a.type_ == b.type_;
  if (a.type_ == varEmpty || b.type_ == varEmpty) return a.type_ == b.type_;
  if (a.type_ == varArray || b.type_ == varArray) {
    if (a.type_ != b.type_) return false;
    // The vector comparison calls this operator for the elements, so nested arrays follow the same
    // rules; arrays of different length are unequal.
    return std::get<std::vector<Variant>>(a.value_) == std::get<std::vector<Variant>>(b.value_);
  }
  if (a.type_ == varString && b.type_ == varString)
    return std::get<std::string>(a.value_) == std::get<std::string>(b.value_);
  if (a.type_ == varCurrency && b.type_ == varCurrency)
    return std::get<int64_t>(a.value_) == std::get<int64_t>(b.value_);
  // Currency also sits in an int64_t, but scaled, so it is kept out of the integer comparison:
  // Currency 10000 against Integer 1 must be compared as 1.0 and 1.0. Two integers are compared
  // exactly, without the rounding that double brings to large values.
  const bool aInt = std::holds_alternative<int64_t>(a.value_) && a.type_ != varCurrency;
  const bool bInt = std::holds_alternative<int64_t>(b.value_) && b.type_ != varCurrency;
  if (aInt && bInt) return std::get<int64_t>(a.value_) == std::get<int64_t>(b.value_);
  double x = 0;
  double y = 0;
  // The Try function is used because AsFloat raises on text that is no number, whereas here such
  // text only makes the values unequal.
  if (a.type_ == varString) {
    if (!TryTextToFloat(std::get<std::string>(a.value_), x)) return false;
  } else {
    x = a.AsFloat();
  }
  if (b.type_ == varString) {
    if (!TryTextToFloat(std::get<std::string>(b.value_), y)) return false;
  } else {
    y = b.AsFloat();
  }
  return x == y;
}

std::string VarToStr(const Variant& v) {
  // The test for a clear value must come first, as AsString raises on Null.
  return v.IsClear() ? std::string() : v.AsString();
}

Variant VarArrayOf(std::initializer_list<Variant> items) {
  return Variant::Array(std::vector<Variant>(items));
}

int32_t VarArrayHighBound(const Variant& v) {
  // An empty array gives -1, so a loop from 0 up to the high bound does not run.
  return v.ArrayCount() - 1;
}

}  // namespace tk
