/*
 * Creates, fills, trims and reads back one small table, so that a test can compare its contents
 * before and after a change of structure. The layout becomes a definition, to which the full-text
 * fields are added, and the definition creates the table. The row helpers then find the table by
 * name. Each opens its own exclusive cursor and closes it before returning, so they are called one
 * after another, with no other cursor on the table, and share no state in memory.
 */
#pragma once
// The table the restructure tests change: ID (auto-increment, primary key),
// NOMBRE (string 30, index PorNombre), NUMERO (integer), CODIGO (string 10),
// NOTAS (memo), full text over NOMBRE and NOTAS; rows written through a
// cursor with their memos, and every record read back as texts by field
// name (with its record id), so two versions of the table compare whole.
//
// Header-only.

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_directory.h"
#include "engine/cursor/testing/cursor_tables.h"
#include "engine/cursor/testing/memo_table.h"

namespace ordo::test {

// Field numbers are 1-based places in the field list of BaseLayout, so inserting or reordering
// fields there means renumbering here.
inline constexpr uint16_t kId = 1;
inline constexpr uint16_t kName = 2;
inline constexpr uint16_t kNumber = 3;
inline constexpr uint16_t kCode = 4;
inline constexpr uint16_t kNotes = 5;

inline TTableLayout BaseLayout() {
  TTableLayout layout;
  layout.Fields = {{"ID", eftInteger, 0, efsAutoInc},
                   {"NOMBRE", eftString, 30},
                   {"NUMERO", eftInteger},
                   {"CODIGO", eftString, 10},
                   {"NOTAS", eftBlob, 0, efsMemo}};
  layout.Primary = {"", {kId}, true};
  // Not unique, so rows may share a name: the key ends in the record id, which keeps equal names
  // apart.
  layout.Secondary = {{"PorNombre", {kName}}};
  return layout;
}

inline TCursorDefinition BaseDefinition() {
  TCursorDefinition definition = TCursorDefinition::FromLayout(BaseLayout());
  // Text fields fill the slot from 0 without gaps, because readers of the list stop at the first
  // zero number.
  definition.Indexes[kTextIndexSlot].FieldNumbers[0] = kName;
  definition.Indexes[kTextIndexSlot].FieldNumbers[1] = kNotes;
  definition.Indexes[kTextIndexSlot].FieldCount = 2;
  return definition;
}

inline void CreateBaseTable(TDataDirectory& directory, std::string_view name,
                            TCursorDefinition definition = BaseDefinition()) {
  TDataCursor cursor(directory);
  cursor.SetTableName(name);
  cursor.SetExclusive(true);
  definition.Create(cursor);
}

struct TRow {
  std::string Name;
  // No value leaves the field blank, while 0 is stored as a number. AppendRows stores four bytes,
  // so values must fit a signed 32-bit integer.
  std::optional<int64_t> Number;
  std::string Code;   // "" blank
  std::string Notes;  // "" blank
};

inline std::unique_ptr<TDataCursor> OpenExclusive(TDataDirectory& directory,
                                                  std::string_view name) {
  auto cursor = std::make_unique<TDataCursor>(directory);
  cursor->SetTableName(name);
  cursor->SetExclusive(true);
  cursor->SetPhysicalOrder(true);
  cursor->OpenCursor();
  return cursor;
}

inline void AppendRows(TDataDirectory& directory, std::string_view table,
                       const std::vector<TRow>& rows) {
  auto cursor = OpenExclusive(directory, table);
  std::vector<uint8_t> buffer(cursor->GetRecordSize());
  for (const TRow& row : rows) {
    cursor->InitRecord(buffer.data());
    // The length counts the closing zero: "abc" is put with 4.
    cursor->PutField(kName, buffer.data(), row.Name.c_str(),
                     static_cast<uint32_t>(row.Name.size() + 1));
    if (row.Number) {
      const auto number = static_cast<int32_t>(*row.Number);
      cursor->PutField(kNumber, buffer.data(), &number, 4);
    }
    if (!row.Code.empty()) {
      cursor->PutField(kCode, buffer.data(), row.Code.c_str(),
                       static_cast<uint32_t>(row.Code.size() + 1));
    }
    // The memo goes in before the append, as the text index takes an appended record's memo words
    // from the BLOB values open and modified at that moment.
    if (!row.Notes.empty()) WriteBlobText(*cursor, kNotes, buffer.data(), row.Notes);
    cursor->AppendRecord(buffer.data());
  }
  cursor->CloseCursor();
}

// Deletes the record of that id.
inline void EraseRecord(TDataDirectory& directory, std::string_view table, uint32_t id) {
  auto cursor = OpenExclusive(directory, table);
  std::vector<uint8_t> buffer(cursor->GetRecordSize());
  // An id that no record has runs the loop to its end and deletes nothing.
  while (cursor->GetNextRecord(buffer.data()) == 0) {
    if (TDataCursor::GetRecordID(buffer.data()) == id) {
      cursor->DeleteRecord(buffer.data());
      break;
    }
  }
  cursor->CloseCursor();
}

// Every record: "#id" and each field's value as text ("<blank>" for none).
using TRecordTexts = std::vector<std::map<std::string, std::string>>;
// Records come in physical order, not by id or name.
inline TRecordTexts ReadRecordTexts(TDataDirectory& directory, std::string_view table,
                                    uint32_t* lastAutoInc = nullptr) {
  auto cursor = OpenExclusive(directory, table);
  TRecordTexts records;
  std::vector<uint8_t> buffer(cursor->GetRecordSize());
  while (cursor->GetNextRecord(buffer.data()) == 0) {
    std::map<std::string, std::string> record;
    record["#id"] = std::to_string(TDataCursor::GetRecordID(buffer.data()));
    // Values are keyed by field name, so moving a field to another position leaves the maps equal,
    // while renaming one does not.
    for (uint16_t p = 1; p <= cursor->GetFieldCount(); ++p) {
      TFieldDescriptor field{};
      cursor->GetFieldDescAt(p, field);
      const std::string name = field.Name.Str();
      bool blank = false;
      uint8_t value[256] = {};
      if (field.FieldType == eftBlob) {
        // Without a buffer this call only asks whether the memo is blank; the text is read
        // separately.
        cursor->GetField(p, buffer.data(), nullptr, 0, blank);
        record[name] = blank ? "<blank>" : ReadBlobText(*cursor, p, buffer.data());
        continue;
      }
      cursor->GetField(p, buffer.data(), value, sizeof value, blank);
      if (blank) {
        record[name] = "<blank>";
      } else if (field.FieldType == eftString) {
        record[name] = reinterpret_cast<const char*>(value);
      } else {
        // Remaining types are read as a 4-byte integer, which suits ID and NUMERO; a wider type
        // would show only its first four bytes.
        int32_t number = 0;
        std::memcpy(&number, value, 4);
        record[name] = std::to_string(number);
      }
    }
    records.push_back(record);
  }
  if (lastAutoInc != nullptr) *lastAutoInc = cursor->GetLastAutoIncValue();
  cursor->CloseCursor();
  return records;
}

}  // namespace ordo::test
