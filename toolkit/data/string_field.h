#pragma once
// TStringField: a String or FixedChar column. The native form is the text in
// the dataset's code page, zero-terminated (Size + 1 bytes). Text set longer
// than Size bytes is cut to Size; a FixedChar value reads without trailing
// blanks. Numbers, dates and Booleans convert through the text.

#include "toolkit/data/field.h"

namespace tk {

class TStringField : public TField {
 public:
  explicit TStringField(TComponent* owner);

  // FixedChar switches the type between ftString and ftFixedChar.
  bool FixedChar() const noexcept { return DataType() == ftFixedChar; }
  void SetFixedChar(bool fixedChar);
  // A character the code page cannot hold is not valid.
  bool IsValidChar(char32_t c) const override;

  // The stored bytes as they are (code page, no conversion); false for Null.
  bool GetValue(std::string& bytes) const;

 protected:
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& value) override;
  std::string GetAsString() const override;
  void SetAsStringImpl(const std::string& value) override;
  int32_t GetAsInteger() const override;
  void SetAsIntegerImpl(int32_t value) override;
  int64_t GetAsLargeInt() const override;
  void SetAsLargeIntImpl(int64_t value) override;
  double GetAsFloat() const override;
  void SetAsFloatImpl(double value) override;
  int64_t GetAsCurrency() const override;
  void SetAsCurrencyImpl(int64_t value) override;
  bool GetAsBoolean() const override;
  void SetAsBooleanImpl(bool value) override;
  double GetAsDateTime() const override;
  void SetAsDateTimeImpl(double value) override;
  int32_t DefaultDisplayWidth() const override { return Size(); }
};

}  // namespace tk
