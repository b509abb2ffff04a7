#pragma once
// TParams and TParam: the named parameters of an SQL text.
//
// ParseSQL turns every parameter reference of a text into "?" and, when
// asked, creates one parameter per reference, in order (a name used twice
// gives two parameters). A reference is ":" followed by a name (letters,
// digits, "_" and any non-ASCII character) or by a double-quoted name
// (":"two words""). No reference is seen inside a 'quoted text' (with ''
// for a quote inside), a "quoted name" or a [bracketed name]. "::" stands
// for one ":" in the result; a ":" followed by nothing of a name stays as it
// is.
//
// A parameter holds a value (a Variant, Null at first) and its data type;
// setting the value binds the parameter (Bound) and, when the type is still
// ftUnknown, takes the value's type. GetData writes the value's native form
// (field_type.h; text in the given code page, BCD with 4 decimals).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/data/field_type.h"
#include "toolkit/data/variant.h"

namespace tk {

class TField;
class TParams;

enum TParamType : uint8_t { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

class TParam {
 public:
  explicit TParam(TParams* owner, const std::string& name = {}, TParamType paramType = ptUnknown)
      : owner_(owner), name_(name), paramType_(paramType) {}

  TParams* Collection() const noexcept { return owner_; }
  const std::string& Name() const noexcept { return name_; }
  void SetName(const std::string& name) { name_ = name; }
  TFieldType DataType() const noexcept { return dataType_; }
  void SetDataType(TFieldType type) noexcept { dataType_ = type; }
  TParamType ParamType() const noexcept { return paramType_; }
  void SetParamType(TParamType type) noexcept { paramType_ = type; }
  bool Bound() const noexcept { return bound_; }
  void SetBound(bool bound) noexcept { bound_ = bound; }

  const Variant& Value() const noexcept { return value_; }
  // Binds the parameter; the type follows the value while it is ftUnknown.
  void SetValue(const Variant& value);
  bool IsNull() const noexcept { return value_.IsClear(); }
  void Clear();

  std::string AsString() const { return value_.IsClear() ? std::string() : value_.AsString(); }
  void SetAsString(const std::string& value);
  int32_t AsInteger() const { return value_.IsClear() ? 0 : value_.AsInteger(); }
  void SetAsInteger(int32_t value);
  double AsFloat() const { return value_.IsClear() ? 0 : value_.AsFloat(); }
  void SetAsFloat(double value);
  int64_t AsCurrency() const { return value_.IsClear() ? 0 : value_.AsCurrency(); }
  void SetAsCurrency(int64_t value);
  bool AsBoolean() const { return !value_.IsClear() && value_.AsBoolean(); }
  void SetAsBoolean(bool value);
  double AsDateTime() const { return value_.IsClear() ? 0 : value_.AsDateTime(); }
  void SetAsDateTime(double value);
  void SetAsDate(double value);

  // Copies name, types, value and Bound.
  void Assign(const TParam& source);
  // Takes the field's type and value; Bound is left as it is.
  void AssignField(const TField* field);

  // Bytes of the native form: text length + 1 (in the code page) for
  // strings and memos, the native size of the other types, 0 without a type.
  int32_t GetDataSize(uint16_t codePage = 1252) const;
  // Writes the native form into buffer (GetDataSize bytes); nothing for Null.
  void GetData(void* buffer, uint16_t codePage = 1252) const;

 private:
  TParams* owner_;
  std::string name_;
  TFieldType dataType_ = ftUnknown;
  TParamType paramType_ = ptUnknown;
  Variant value_ = Variant::Null();
  bool bound_ = false;
};

class TParams {
 public:
  TParams() = default;
  TParams(const TParams&) = delete;
  TParams& operator=(const TParams&) = delete;

  int32_t Count() const noexcept { return static_cast<int32_t>(items_.size()); }
  // EListError outside the list.
  TParam* Items(int32_t index) const;
  TParam* CreateParam(TFieldType dataType, const std::string& name, TParamType paramType);
  void RemoveParam(TParam* param);
  void Clear();
  // By name, ASCII case ignored: nullptr / "Parameter '%s' not found".
  TParam* FindParam(std::string_view name) const noexcept;
  TParam* ParamByName(std::string_view name) const;
  // Replaces the list by copies of the source's parameters.
  void Assign(const TParams& source);
  // Each parameter of the source with a namesake here gives it its value,
  // types and Bound.
  void AssignValues(const TParams& source);
  // See the header comment; returns the text with "?" in place of each
  // reference, creating the parameters when doCreate.
  std::string ParseSQL(std::string_view sql, bool doCreate);

 private:
  std::vector<std::unique_ptr<TParam>> items_;
};

}  // namespace tk
