/*
 * Carries raw bytes between the field's data and strings or variants, using buffers of exactly
 * DataSize() bytes.
 */
#include "toolkit/data/binary_field.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace tk {

TBinaryField::TBinaryField(TComponent* owner, TFieldType type) : TField(owner, type) {}

TBytesField::TBytesField(TComponent* owner) : TBinaryField(owner, ftBytes) {
  SetSize(16);
}

TVarBytesField::TVarBytesField(TComponent* owner) : TBinaryField(owner, ftVarBytes) {
  SetSize(16);
}

// The string is sized first because GetData writes straight into its storage; false means there is
// no value.
bool TBinaryField::GetValue(std::string& bytes) const {
  bytes.assign(static_cast<size_t>(DataSize()), '\0');
  return GetData(bytes.data());
}

std::string TBinaryField::GetText(bool displayText) const {
  if (!displayText) return GetAsString();
  return "(" + std::string(FieldTypeName(DataType())) + ")";
}

Variant TBinaryField::GetAsVariant() const {
  std::string bytes;
  if (!GetValue(bytes)) return Variant::Null();
  return Variant(std::move(bytes));
}

void TBinaryField::SetVarValue(const Variant& value) {
  SetAsStringImpl(value.AsString());
}

// A null reads as "" here, while GetAsVariant keeps it apart as Null.
std::string TBinaryField::GetAsString() const {
  std::string bytes;
  return GetValue(bytes) ? bytes : std::string();
}

void TBinaryField::SetAsStringImpl(const std::string& value) {
  // SetData gets no length, so the buffer must be full size. At 16 bytes, a 3-byte value leaves 13
  // zeros and a 20-byte one loses its last 4.
  std::vector<char> buffer(static_cast<size_t>(DataSize()), '\0');
  std::memcpy(buffer.data(), value.data(), std::min(value.size(), buffer.size()));
  SetData(buffer.data());
}

}  // namespace tk
