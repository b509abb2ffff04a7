#pragma once
// Table definitions for tests and benchmarks, written as lists of fields and
// indexes and completed the way the dataset layer completes them before the
// cursor creates a table: field numbers, stored sizes and record offsets
// (the auto-increment field is the record id at offset 5 and takes no room),
// and each index's key size (a null byte and the key form of each key field,
// plus the 4-byte record id when the index is not unique).
//
// Example: a table with an auto-increment primary key and a secondary index
// on a name:
//   TTableLayout layout{{{"ID", eftInteger, 0, efsAutoInc}, {"NOMBRE", eftString, 30}},
//                   {"", {1}, true}, {{"PorNombre", {2}}}};
//   directory.CreateTable("Temas", layout.Definition(), false, false, table);
//
// Header-only, so benchmarks can use it without the test library.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cursor/data_table.h"
#include "engine/files/field_types.h"
#include "engine/storage/data_header.h"

namespace ordo::test {

struct TFieldLayout {
  std::string Name;
  uint8_t Type = eftInteger;
  uint8_t Size = 0;  // declared size: strings and bytes
  uint8_t SubType = 0;
  uint8_t Decimals = 0;      // BCD
  uint8_t CharCase = 0;      // 1 lower, 2 upper
  std::string Default = {};  // default value text (fixed text form or CURRENT_...)
};

struct TIndexLayout {
  std::string Name;              // empty for the primary index
  std::vector<uint16_t> Fields;  // key field numbers (1-based), at most 16
  bool Unique = false;           // always true for the primary index
  bool CaseInsensitive = false;
};

struct TTableLayout {
  std::vector<TFieldLayout> Fields;
  TIndexLayout Primary;  // no key fields: the table has no primary index
  std::vector<TIndexLayout> Secondary;
  uint16_t LanguageID = 0;
  uint32_t BlobBlockSize = 0;
  bool Encrypted = false;
  std::string Password;
  std::string Description;

  // The completed field descriptors.
  std::vector<TFieldDescriptor> FieldDescriptors() const {
    std::vector<TFieldDescriptor> fields;
    uint32_t offset = kRecordHeaderSize;
    for (size_t i = 0; i < Fields.size(); ++i) {
      const TFieldLayout& layout = Fields[i];
      TFieldDescriptor field{};
      field.FieldNumber = static_cast<uint16_t>(i + 1);
      field.Name.Assign(layout.Name);
      field.FieldType = layout.Type;
      field.SubType = layout.SubType;
      field.DeclaredSize = layout.Size;
      field.PhysicalSize = static_cast<uint8_t>(StoredSizeOfType(layout.Type, layout.Size));
      field.DeclaredDecimals = layout.Decimals;
      field.PhysicalDecimals = layout.Decimals;
      field.CharCase = layout.CharCase;
      field.DefaultValue.Assign(layout.Default);
      if (layout.Type == eftInteger && layout.SubType == efsAutoInc) {
        field.Offset = kRecordIdOffset;
      } else {
        field.Offset = static_cast<uint16_t>(offset);
        offset += 1 + field.PhysicalSize;
      }
      fields.push_back(field);
    }
    return fields;
  }

  TIndexDescriptor IndexDescriptor(const TIndexLayout& layout, bool primary) const {
    const std::vector<TFieldDescriptor> fields = FieldDescriptors();
    TIndexDescriptor index{};
    index.Name.Assign(layout.Name);
    if (layout.Fields.size() > kMaxIndexFields) throw std::invalid_argument("too many key fields");
    const bool unique = primary || layout.Unique;
    uint32_t keySize = unique ? 0 : 4;
    for (size_t i = 0; i < layout.Fields.size(); ++i) {
      const uint16_t number = layout.Fields[i];
      if (number < 1 || number > fields.size()) throw std::invalid_argument("no such key field");
      index.FieldNumbers[i] = number;
      keySize += 1 + FieldKeySize(fields[number - 1]);
    }
    index.FieldCount = static_cast<uint8_t>(layout.Fields.size());
    index.KeySize = static_cast<uint16_t>(layout.Fields.empty() ? 0 : keySize);
    index.Unique = unique ? 1 : 0;
    index.CaseInsensitive = layout.CaseInsensitive ? 1 : 0;
    return index;
  }

  TTableDefinition Definition() const {
    TTableDefinition definition;
    definition.LanguageID = LanguageID;
    definition.Encrypted = Encrypted;
    definition.Password = Password;
    definition.Description = Description;
    definition.BlobBlockSize = BlobBlockSize;
    definition.Fields = FieldDescriptors();
    definition.Indexes[0] = IndexDescriptor(Primary, true);
    if (Secondary.size() >= kDeletedIndexSlot) throw std::invalid_argument("too many indexes");
    for (const TIndexLayout& index : Secondary) {
      definition.Indexes[++definition.SecondaryIndexCount] = IndexDescriptor(index, false);
    }
    definition.Indexes[kTextIndexSlot] = TTableDefinition::DefaultTextIndex();
    return definition;
  }
};

}  // namespace ordo::test
