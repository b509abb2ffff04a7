#pragma once
// TBytesField and TVarBytesField: Bytes and VarBytes columns. Both keep
// Size raw bytes (the engine stores variable bytes at their declared size,
// without a length). Their string and variant forms are those raw bytes, not
// text: a shorter value is padded with zeros and a longer one cut to Size.
// They display as "(Bytes)" / "(VarBytes)".

#include "toolkit/data/field.h"

namespace tk {

class TBinaryField : public TField {
 protected:
  TBinaryField(TComponent* owner, TFieldType type);
  bool GetValue(std::string& bytes) const;
  std::string GetText(bool displayText) const override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& value) override;
  std::string GetAsString() const override;
  void SetAsStringImpl(const std::string& value) override;
};

class TBytesField : public TBinaryField {
 public:
  explicit TBytesField(TComponent* owner);
};

class TVarBytesField : public TBinaryField {
 public:
  explicit TVarBytesField(TComponent* owner);
};

}  // namespace tk
