#pragma once
// Field descriptors for tests of the table files, built the way the dataset
// layer completes them: number, name, type, subtype, declared size and
// decimals, the stored size and decimals the type gives, and the record
// offset (the position of the field's null byte; 5 for the auto-increment
// field). Everything else stays zero.

#include <cstdint>

#include "engine/files/field_types.h"

namespace ordo::test {

inline TFieldDescriptor Field(uint16_t number, const char* name, uint8_t type, uint8_t subType = 0,
                              uint8_t declared = 0, uint16_t offset = 0, uint8_t decimals = 0) {
  TFieldDescriptor field{};
  field.FieldNumber = number;
  field.Name.Assign(name);
  field.FieldType = type;
  field.SubType = subType;
  field.DeclaredSize = declared;
  field.DeclaredDecimals = decimals;
  field.PhysicalSize = static_cast<uint8_t>(StoredSizeOfType(type, declared));
  field.PhysicalDecimals = decimals;
  field.Offset = offset;
  return field;
}

}  // namespace ordo::test
