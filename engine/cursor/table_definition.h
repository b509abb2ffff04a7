#pragma once
// TTableDefinition: what a table is made of, as one value. The cursor's
// create and restructure take it from their caller, the definition checks
// complete it in place (names trimmed, sizes, offsets, key sizes), the
// remote create and restructure requests send it, and the directory hands
// it on to the table's files when it makes them.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/files/field_types.h"
#include "engine/files/text_words.h"
#include "engine/storage/index_file.h"
#include "engine/storage/index_page.h"

namespace ordo {

class TLanguageStringList;

// Index definitions as a table holds them: 0 the primary index, 1 .. 30 the
// secondary indexes, 31 unused here ("Sys Deleted"), 32 the full-text index.
using TIndexDefinitions = std::array<TIndexDescriptor, kIndexSlotCount>;

struct TTableDefinition {
  // Data header items.
  uint16_t LanguageID = 0;
  uint16_t SortID = 0;
  uint16_t UserMajorVersion = 0;
  uint16_t UserMinorVersion = 0;
  bool Encrypted = false;
  std::string Password = {};
  std::string Description = {};
  uint32_t BlobBlockSize = 0;  // 0 = 512 for the files; the cursor's check wants 64 .. 65535
  std::vector<TFieldDescriptor> Fields = {};
  // Slot 0 the primary index (no key fields: none), slots 1 ..
  // SecondaryIndexCount the secondary indexes, kTextIndexSlot the full-text
  // index (left blank, no name and no key fields: "Sys Text" with its key
  // size and compression).
  uint32_t SecondaryIndexCount = 0;
  TIndexDefinitions Indexes{};
  // The full-text parameters: a nil stop-word list and an empty character
  // set mean the defaults for a create and the table's own for a restructure.
  const TLanguageStringList* StopWords = nullptr;
  TCharSet SpaceChars{};
  TCharSet IncludeChars{};

  // The full-text index descriptor of a new table: "Sys Text" with its key
  // size and compression for a blank slot, the slot with that name when it
  // has key fields but no name, else the slot as it is.
  TIndexDescriptor StoredTextIndex() const {
    const TIndexDescriptor& text = Indexes[kTextIndexSlot];
    TIndexDescriptor stored = text;
    if (text.Name.Length == 0 && text.FieldNumbers[0] == 0) {
      stored = DefaultTextIndex();
    } else if (text.Name.Length == 0) {
      stored.Name.Assign(kTextIndexName);
    }
    return stored;
  }

  static TIndexDescriptor DefaultTextIndex() {
    TIndexDescriptor text{};
    text.Name.Assign(kTextIndexName);
    text.KeySize = kTextIndexKeySize;
    text.KeyCompression = kcBoth;
    return text;
  }
};

}  // namespace ordo
