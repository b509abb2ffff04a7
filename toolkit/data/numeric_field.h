#pragma once
// The numeric field classes.
//
//  TIntegerField   Integer (int32); TSmallintField (int16), TWordField
//                  (uint16) and TAutoIncField (int32, given by the table)
//                  derive from it. Values outside MinValue..MaxValue (the
//                  native type's range while both are 0) are refused with
//                  the range error; text must be a whole number.
//  TLargeintField  Largeint (int64).
//  TFloatField     Float (double), with an optional MinValue..MaxValue;
//                  TCurrencyField is a Float field that holds money.
//  TBCDField       BCD: the 34-byte record with Size decimals (0 to 32),
//                  read and written as currency (amount x 10,000).
//
// Floats written to integer fields are rounded half to even. Numbers are
// right-aligned and read and write text with the process-wide settings.

#include "toolkit/data/field.h"

namespace tk {

class TNumericField : public TField {
 protected:
  TNumericField(TComponent* owner, TFieldType type);
  bool IsValidChar(char32_t c) const override;
};

class TIntegerField : public TNumericField {
 public:
  explicit TIntegerField(TComponent* owner) : TIntegerField(owner, ftInteger) {}

  int64_t MinValue() const noexcept { return minValue_; }
  int64_t MaxValue() const noexcept { return maxValue_; }
  void SetMinValue(int64_t value) noexcept { minValue_ = value; }
  void SetMaxValue(int64_t value) noexcept { maxValue_ = value; }
  bool IsValidChar(char32_t c) const override;

 protected:
  TIntegerField(TComponent* owner, TFieldType type);
  bool GetValue(int64_t& value) const;
  void CheckRange(int64_t value) const;
  void StoreValue(int64_t value);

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
  int32_t DefaultDisplayWidth() const override { return 11; }

 private:
  void TypeRange(int64_t& min, int64_t& max) const noexcept;
  void EffectiveRange(int64_t& min, int64_t& max) const noexcept;
  int64_t minValue_ = 0;
  int64_t maxValue_ = 0;
};

class TSmallintField : public TIntegerField {
 public:
  explicit TSmallintField(TComponent* owner) : TIntegerField(owner, ftSmallint) {}
};

class TWordField : public TIntegerField {
 public:
  explicit TWordField(TComponent* owner) : TIntegerField(owner, ftWord) {}
};

class TAutoIncField : public TIntegerField {
 public:
  explicit TAutoIncField(TComponent* owner) : TIntegerField(owner, ftAutoInc) {}
};

class TLargeintField : public TIntegerField {
 public:
  explicit TLargeintField(TComponent* owner) : TIntegerField(owner, ftLargeint) {}

 protected:
  Variant GetAsVariant() const override;
  int32_t DefaultDisplayWidth() const override { return 15; }
};

class TFloatField : public TNumericField {
 public:
  explicit TFloatField(TComponent* owner) : TFloatField(owner, ftFloat) {}

  double MinValue() const noexcept { return minValue_; }
  double MaxValue() const noexcept { return maxValue_; }
  void SetMinValue(double value) noexcept { minValue_ = value; }
  void SetMaxValue(double value) noexcept { maxValue_ = value; }
  bool Currency() const noexcept { return DataType() == ftCurrency; }

 protected:
  TFloatField(TComponent* owner, TFieldType type);
  bool GetValue(double& value) const;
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
  int32_t DefaultDisplayWidth() const override { return 10; }

 private:
  double minValue_ = 0;
  double maxValue_ = 0;
};

class TCurrencyField : public TFloatField {
 public:
  explicit TCurrencyField(TComponent* owner) : TFloatField(owner, ftCurrency) {}
};

class TBCDField : public TNumericField {
 public:
  explicit TBCDField(TComponent* owner);

  // Size is the number of decimals, 0 to 32.
  void SetSize(int32_t size) override;
  int32_t Precision() const noexcept { return precision_; }
  void SetPrecision(int32_t precision) noexcept { precision_ = precision; }
  int64_t MinValue() const noexcept { return minValue_; }
  int64_t MaxValue() const noexcept { return maxValue_; }
  void SetMinValue(int64_t value) noexcept { minValue_ = value; }
  void SetMaxValue(int64_t value) noexcept { maxValue_ = value; }

 protected:
  bool GetValue(int64_t& currency) const;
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
  int32_t DefaultDisplayWidth() const override { return 20; }

 private:
  int32_t precision_ = 32;
  int64_t minValue_ = 0;
  int64_t maxValue_ = 0;
};

}  // namespace tk
