/*
 * Translates a Boolean column between its stored 16-bit number and text, integer and variant
 * forms. Reads go through GetValue, which separates null from False, and writes of a value end in
 * SetAsBooleanImpl. Null becomes a null variant or empty text, but 0 or false where the result
 * type has no room for it.
 */
#include "toolkit/data/boolean_field.h"

#include <algorithm>

#include "toolkit/data/database_error.h"
#include "toolkit/data/messages.h"
#include "toolkit/data/text_utils.h"

namespace tk {

TBooleanField::TBooleanField(TComponent* owner) : TField(owner, ftBoolean) {}

void TBooleanField::SetDisplayValues(const std::string& values) {
  const size_t semicolon = values.find(';');
  // "Yes;No" gives both texts, "Yes" alone leaves the False text empty, and "a;b;c" splits at the
  // first semicolon into "a" and "b;c".
  if (semicolon == std::string::npos) {
    trueText_ = values;
    falseText_.clear();
  } else {
    trueText_ = values.substr(0, semicolon);
    falseText_ = values.substr(semicolon + 1);
  }
  displayValues_ = values;
  PropertyChanged(false);
}

bool TBooleanField::GetValue(bool& value) const {
  uint16_t raw = 0;
  if (!GetData(&raw)) return false;
  value = raw != 0;
  return true;
}

Variant TBooleanField::GetAsVariant() const {
  bool v = false;
  if (!GetValue(v)) return Variant::Null();
  return Variant(v);
}

void TBooleanField::SetVarValue(const Variant& value) {
  SetAsBooleanImpl(value.AsBoolean());
}

std::string TBooleanField::GetAsString() const {
  bool v = false;
  if (!GetValue(v)) return {};
  return v ? trueText_ : falseText_;
}

void TBooleanField::SetAsStringImpl(const std::string& value) {
  // Handled first because empty text would count as the start of either part.
  if (value.empty()) {
    Clear();
    return;
  }
  auto startsWith = [&](const std::string& part) {
    return value.size() <= part.size() && SameText(value, part.substr(0, value.size()));
  };
  // With "True;False", "t" and "TRU" match and "Truex" is too long. True is tried first, so it
  // wins when both parts begin with the given text.
  if (startsWith(trueText_))
    SetAsBooleanImpl(true);
  else if (startsWith(falseText_))
    SetAsBooleanImpl(false);
  else
    DatabaseErrorFmt(kInvalidBoolValue, {value, DisplayName()});
}

int32_t TBooleanField::GetAsInteger() const {
  bool v = false;
  return GetValue(v) && v ? 1 : 0;
}

bool TBooleanField::GetAsBoolean() const {
  bool v = false;
  return GetValue(v) && v;
}

void TBooleanField::SetAsBooleanImpl(bool value) {
  const uint16_t raw = value ? 1 : 0;
  SetData(&raw);
}

int32_t TBooleanField::DefaultDisplayWidth() const {
  return static_cast<int32_t>(std::max(trueText_.size(), falseText_.size()));
}

}  // namespace tk
