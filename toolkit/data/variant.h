#pragma once
// Variant: the toolkit's dynamically typed value, as fields, parameters,
// Locate, Lookup and FieldValues exchange it.
//
// Kinds: Unassigned (varEmpty, the default), Null, Boolean, Smallint (16
// bit), Integer (32 bit), Int64, Double, Currency (int64_t, amount x 10,000),
// Date (a TDateTime), String (UTF-8) and Array (a list of variants, element
// 0 first).
//
// Conversions follow the toolkit's rules: Unassigned reads as 0, "" or
// False; Null converts to nothing and raises; numbers read and write text
// with the process-wide format settings (decimal comma); Booleans write
// "True"/"False" and read those words (case ignored) or a number (non-zero
// is True); dates write the short date and long time formats. A value that
// does not fit the target (2^40 as Integer, "abc" as Double) raises
// platform::EConvertError, as does converting an array.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tk {

enum TVarType : uint8_t {
  varEmpty,
  varNull,
  varBoolean,
  varSmallint,
  varInteger,
  varInt64,
  varDouble,
  varCurrency,
  varDate,
  varString,
  varArray
};

// The display name of a kind ("Null", "Integer", ...), as conversion
// messages name it.
std::string_view VarTypeName(TVarType type) noexcept;

class Variant {
 public:
  Variant() = default;
  Variant(bool value) : type_(varBoolean), value_(static_cast<int64_t>(value)) {}
  Variant(int16_t value) : type_(varSmallint), value_(static_cast<int64_t>(value)) {}
  Variant(int32_t value) : type_(varInteger), value_(static_cast<int64_t>(value)) {}
  Variant(int64_t value) : type_(varInt64), value_(value) {}
  Variant(double value) : type_(varDouble), value_(value) {}
  Variant(std::string value) : type_(varString), value_(std::move(value)) {}
  Variant(std::string_view value) : type_(varString), value_(std::string(value)) {}
  Variant(const char* value) : type_(varString), value_(std::string(value ? value : "")) {}

  static Variant Null();
  static Variant Currency(int64_t scaled);
  static Variant DateTime(double value);
  static Variant Array(std::vector<Variant> items);

  TVarType VarType() const noexcept { return type_; }
  bool IsEmpty() const noexcept { return type_ == varEmpty; }
  bool IsNull() const noexcept { return type_ == varNull; }
  bool IsArray() const noexcept { return type_ == varArray; }
  // Null or Unassigned.
  bool IsClear() const noexcept { return type_ == varNull || type_ == varEmpty; }

  std::string AsString() const;
  int32_t AsInteger() const;
  int64_t AsInt64() const;
  double AsFloat() const;
  int64_t AsCurrency() const;
  double AsDateTime() const;
  bool AsBoolean() const;

  // Array elements (raise EConvertError on a value that is no array, or
  // for an index outside the array).
  int32_t ArrayCount() const;
  const Variant& operator[](int32_t index) const;
  Variant& operator[](int32_t index);
  const std::vector<Variant>& Items() const;

  // Equality by value: Null equals Null, Unassigned equals Unassigned;
  // numbers (Boolean, integers, Double, Currency, Date) compare by their
  // numeric value; strings compare exactly; a string and a number compare
  // as numbers when the string reads as one and are unequal otherwise;
  // arrays compare element by element.
  friend bool operator==(const Variant& a, const Variant& b);

 private:
  [[noreturn]] void RaiseConvert(TVarType target) const;
  bool IsNumeric() const noexcept;

  TVarType type_ = varEmpty;
  std::variant<std::monostate, int64_t, double, std::string, std::vector<Variant>> value_;
};

inline bool VarIsNull(const Variant& v) noexcept {
  return v.IsNull();
}
inline bool VarIsEmpty(const Variant& v) noexcept {
  return v.IsEmpty();
}
inline bool VarIsClear(const Variant& v) noexcept {
  return v.IsClear();
}
inline bool VarIsArray(const Variant& v) noexcept {
  return v.IsArray();
}
// The text of the value; "" for Null and Unassigned.
std::string VarToStr(const Variant& v);
Variant VarArrayOf(std::initializer_list<Variant> items);
// Highest index of an array (count - 1).
int32_t VarArrayHighBound(const Variant& v);

}  // namespace tk
