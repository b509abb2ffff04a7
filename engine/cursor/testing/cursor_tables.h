#pragma once
// Tables made the way the engine's users make them: through
// TDataCursor::CreateTable, from a test layout (table_layout.h) turned into
// the cursor's arguments (field descriptors, the 33 index slots, the
// full-text parameters), and the definition a cursor check takes.
//
// Example:
//   test::CreateTableWithCursor(engine.Directory(), "Temas", layout);
//
// Header-only, so benchmarks can use it without the test library.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_directory.h"
#include "engine/cursor/testing/table_layout.h"

namespace ordo::test {

// Everything CheckTableDefinition and CreateTable take, as one value: the
// table definition (with a BLOB block size of 512) and the check's and the
// create's own flags.
struct TCursorDefinition : TTableDefinition {
  TCursorDefinition() { BlobBlockSize = 512; }

  int64_t LastAutoIncValue = 0;
  bool NoPrimaryIndex = false;
  bool ComputedAllowed = false;

  static TCursorDefinition FromLayout(const TTableLayout& layout) {
    TCursorDefinition definition;
    definition.LanguageID = layout.LanguageID;
    definition.Encrypted = layout.Encrypted;
    definition.Password = layout.Password;
    definition.Description = layout.Description;
    if (layout.BlobBlockSize != 0) definition.BlobBlockSize = layout.BlobBlockSize;
    definition.Fields = layout.FieldDescriptors();
    definition.Indexes[0] = layout.IndexDescriptor(layout.Primary, true);
    definition.NoPrimaryIndex = layout.Primary.Fields.empty();
    for (const TIndexLayout& index : layout.Secondary) {
      ++definition.SecondaryIndexCount;
      if (definition.SecondaryIndexCount < kDeletedIndexSlot) {
        definition.Indexes[definition.SecondaryIndexCount] = layout.IndexDescriptor(index, false);
      }
    }
    return definition;
  }

  void Check(TDataCursor& cursor) {
    cursor.CheckTableDefinition(*this, LastAutoIncValue, NoPrimaryIndex, ComputedAllowed);
  }

  // Creates the table on the cursor (set exclusive by the caller or here)
  // with these full-text parameters.
  void Create(TDataCursor& cursor, bool overwrite = false,
              const TLanguageStringList* stopWords = nullptr, const TCharSet& spaceChars = {},
              const TCharSet& includeChars = {}) {
    StopWords = stopWords;
    SpaceChars = spaceChars;
    IncludeChars = includeChars;
    cursor.CreateTable(*this, NoPrimaryIndex, overwrite);
  }
};

// Creates the table through a new exclusive cursor, which ends closed.
inline void CreateTableWithCursor(TDataDirectory& directory, std::string_view name,
                                  const TTableLayout& layout, bool overwrite = false) {
  TDataCursor cursor(directory);
  cursor.SetTableName(name);
  cursor.SetExclusive(true);
  TCursorDefinition definition = TCursorDefinition::FromLayout(layout);
  definition.Create(cursor, overwrite);
}

}  // namespace ordo::test
