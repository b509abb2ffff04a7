#pragma once
// A table with memo and BLOB fields and a full-text index, for the tests of
// BLOB values and words: ID (auto-increment, primary key), NOMBRE (string 40),
// NOTAS (memo), DATOS (binary BLOB); "Sys Text" over NOMBRE and NOTAS.
//
// Header-only, so benchmarks can use it without the test library.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_directory.h"
#include "engine/cursor/testing/table_layout.h"
#include "engine/files/engine_error.h"

namespace ordo::test {

inline constexpr uint16_t kMemoName = 2;
inline constexpr uint16_t kMemoNotes = 3;
inline constexpr uint16_t kMemoData = 4;

inline TTableLayout MemoTableLayout(uint32_t blobBlockSize = 0) {
  TTableLayout layout;
  layout.Fields = {{"ID", eftInteger, 0, efsAutoInc},
                   {"NOMBRE", eftString, 40},
                   {"NOTAS", eftBlob, 0, efsMemo},
                   {"DATOS", eftBlob, 0, efsBinary}};
  layout.Primary = {"", {1}, true};
  layout.BlobBlockSize = blobBlockSize;
  return layout;
}

// Creates the table (closed again afterwards) with the full-text index over
// the given fields.
inline void CreateMemoTable(TDataDirectory& directory, std::string_view name,
                            const TTableLayout& layout,
                            const std::vector<uint16_t>& textFields = {kMemoName, kMemoNotes}) {
  TTableDefinition definition = layout.Definition();
  for (size_t i = 0; i < textFields.size(); ++i) {
    definition.Indexes[kTextIndexSlot].FieldNumbers[i] = textFields[i];
  }
  definition.Indexes[kTextIndexSlot].FieldCount = static_cast<uint8_t>(textFields.size());
  TDataTable* table = nullptr;
  int32_t result = directory.CreateTable(name, definition, false, false, table);
  if (result < 0) RaiseEngineError(static_cast<uint16_t>(-result), {.Table = std::string(name)});
  result = directory.CloseTable(table);
  if (result < 0) RaiseEngineError(static_cast<uint16_t>(-result), {.Table = std::string(name)});
}

// The bytes of a file as they are on disk.
inline std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Opens the field of the buffer for writing, replaces its value by text and
// frees nothing (the post frees values opened with the record).
inline void WriteBlobText(TDataCursor& cursor, uint16_t fieldNo, uint8_t* buffer,
                          std::string_view text, bool freeWithRecord = true) {
  uint32_t size = 0;
  cursor.CheckResult(
      cursor.OpenBlob(fieldNo, buffer, kBlobWrite, size, {.FreeWithRecord = freeWithRecord}));
  cursor.CheckResult(cursor.TruncateBlob(fieldNo, buffer, 0, false));
  cursor.CheckResult(
      cursor.PutBlob(fieldNo, buffer, 0, text.data(), static_cast<uint32_t>(text.size()), false));
}

// The whole value of the field of the buffer (opened and freed again).
inline std::string ReadBlobText(TDataCursor& cursor, uint16_t fieldNo, uint8_t* buffer) {
  uint32_t size = 0;
  cursor.CheckResult(cursor.OpenBlob(fieldNo, buffer, kBlobRead, size));
  std::string text(size, '\0');
  uint32_t read = 0;
  const uint16_t code = cursor.GetBlob(fieldNo, buffer, 0, text.data(), size, read, false);
  cursor.CheckResult(cursor.FreeBlob(fieldNo, buffer, false));
  cursor.CheckResult(code);
  return text;
}

}  // namespace ordo::test
