#pragma once
// TBooleanField: a Boolean column, native form uint16 0 or 1 (any non-zero
// stored value reads as True). Its text is DisplayValues' first part for
// True and second for False ("True;False" by default); text is read back by
// comparing, case ignored, with the start of either part.

#include "toolkit/data/field.h"

namespace tk {

class TBooleanField : public TField {
 public:
  explicit TBooleanField(TComponent* owner);

  const std::string& DisplayValues() const noexcept { return displayValues_; }
  void SetDisplayValues(const std::string& values);

 protected:
  bool GetValue(bool& value) const;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& value) override;
  std::string GetAsString() const override;
  void SetAsStringImpl(const std::string& value) override;
  int32_t GetAsInteger() const override;
  bool GetAsBoolean() const override;
  void SetAsBooleanImpl(bool value) override;
  int32_t DefaultDisplayWidth() const override;

 private:
  std::string displayValues_ = "True;False";
  std::string trueText_ = "True";
  std::string falseText_ = "False";
};

}  // namespace tk
