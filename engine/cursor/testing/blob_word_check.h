#pragma once
// The BLOB values and full-text words of a table, checked through a cursor
// on it, beside CheckTableContents (table_check.h), which checks the
// records and their indexes.
//
// CheckBlobsAndWords answers "" when every active record's BLOB fields hold
// sound chains (TDataTable::VerifyBlobChain, verify only) with their BLOB
// ids, the words of the record are in "Sys Text" (VerifyRecordWords), the
// "Sys Text" tree is sound and holds exactly the keys the active records'
// words give (none of a deleted record or of an old value), and every block
// of the blob file belongs to one value or to the free chain (a block lost
// to both is a leak); else the first fault. Reads the blob file's free
// chain from disk, so the table must be written out (a shared table writes
// at every change) and not encrypted; with blocksOnDisk clear (a
// transaction keeps its changes in memory) the blocks are not counted.
//
// Header-only, like the rest of the kit's table checks.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_table.h"
#include "engine/files/engine_error.h"
#include "engine/files/field_types.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/index_file.h"
#include "engine/storage/record.h"
#include "engine/storage/testing/index_tree_check.h"
#include "engine/storage/testing/index_tree_cursor.h"

namespace ordo::test {

namespace blob_word_check_detail {

inline uint32_t LoadU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Blocks on the blob file's free chain as the file on disk holds it; -1 for
// a chain that runs outside the file or longer than its blocks.
inline int64_t FreeBlocksOnDisk(const std::string& path, uint32_t blockSize) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>()};
  if (bytes.size() < kBlobHeaderSize) return -1;
  const uint32_t total = LoadU32(bytes.data() + offsetof(TBlobHeader, NextBlockNumber)) - 1;
  int64_t count = 0;
  for (uint32_t n = LoadU32(bytes.data() + offsetof(TBlobHeader, FirstFreeBlock)); n != 0;) {
    const uint64_t at = BlockPosition(blockSize, n);
    if (n > total || ++count > total || at + kBlockHeaderSize > bytes.size()) return -1;
    n = LoadU32(bytes.data() + at + offsetof(TBlockHeader, NextBlock));
  }
  return count;
}

}  // namespace blob_word_check_detail

inline std::string CheckBlobsAndWords(TDataCursor& cursor, bool blocksOnDisk = true) {
  using blob_word_check_detail::LoadU32;
  TDataTable& table = *cursor.GetTable();
  std::vector<TFieldDescriptor> blobs;
  for (uint16_t n = 1; n <= cursor.GetTableFieldCount(); ++n) {
    TFieldDescriptor field{};
    cursor.GetTableFieldDesc(n, field);
    if (field.FieldType == eftBlob) blobs.push_back(field);
  }
  std::vector<uint16_t> textFields;
  const TIndexDescriptor text = cursor.GetIndexDesc(kTextIndexSlot);
  for (uint8_t i = 0; i < kMaxTextIndexFields && text.FieldNumbers[i] != 0; ++i) {
    textFields.push_back(text.FieldNumbers[i]);
  }
  const uint32_t blockSize = blobs.empty() ? 0 : table.GetBlobFile().GetBlockSize();
  uint64_t usedBlocks = 0;
  std::set<std::pair<std::vector<uint8_t>, uint32_t>> expected;
  try {
    for (uint32_t n = 1; n <= table.GetPhysicalRecordCount(); ++n) {
      TRecord* record = nullptr;
      if (!table.GetRecordBuffer(nullptr, n, record, {.Forward = true})) {
        return "record unavailable";
      }
      std::vector<uint8_t> image(record->GetBuffer(), record->GetBuffer() + record->GetSize());
      table.UnpinRecord(record);
      if (image[0] != rsActive) continue;
      const std::string at = "record " + std::to_string(n) + ": ";
      const uint32_t recordId = TDataCursor::GetRecordID(image.data());
      std::vector<std::pair<uint16_t, std::string>> texts;
      for (const TFieldDescriptor& field : blobs) {
        uint32_t first = LoadU32(image.data() + field.Offset + 1);
        const uint32_t blobId = LoadU32(image.data() + field.Offset + 5);
        if (static_cast<int32_t>(first) < 0) return at + "a negative BLOB reference";
        if (!table.VerifyBlobChain(nullptr, true, first, blobId, n, false)) {
          return at + "the chain of " + field.Name.Str();
        }
        if (first == 0) continue;
        // The value's size and text, read as a cursor reads it.
        std::vector<uint8_t> copy = image;
        uint32_t size = 0;
        cursor.CheckResult(cursor.OpenBlob(field.FieldNumber, copy.data(), kBlobRead, size,
                                           {.AsTableField = true, .FreeWithRecord = true}));
        std::string value(size, '\0');
        uint32_t read = 0;
        const uint16_t code =
            cursor.GetBlob(field.FieldNumber, copy.data(), 0, value.data(), size, read, true);
        cursor.CheckResult(cursor.FreeBlob(field.FieldNumber, copy.data(), true));
        cursor.CheckResult(code);
        if (size == 0) return at + "an empty value keeps a chain";
        usedBlocks += BlocksForBytes(blockSize, size);
        texts.emplace_back(field.FieldNumber, std::move(value));
      }
      if (textFields.empty()) continue;
      if (!cursor.VerifyRecordWords(image.data())) return at + "words missing from Sys Text";
      for (uint16_t fieldNo : textFields) {
        TFieldDescriptor field{};
        cursor.GetTableFieldDesc(fieldNo, field);
        std::string value;
        if (field.FieldType == eftString) {
          if (image[field.Offset] == 0) continue;
          const char* s = reinterpret_cast<const char*>(image.data() + field.Offset + 1);
          value.assign(s, strnlen(s, field.PhysicalSize));
        } else if (field.FieldType == eftBlob && field.SubType == efsMemo) {
          for (const auto& [number, data] : texts) {
            if (number == fieldNo) value = data;
          }
        } else {
          continue;
        }
        for (const auto& [word, count] : cursor.ExtractWords(value, false)) {
          if (cursor.IsStopWord(word)) continue;
          std::vector<uint8_t> key(kTextIndexKeySize);
          TDataCursor::BuildTextKey(fieldNo, word, recordId, key.data());
          expected.emplace(std::move(key), n);
        }
      }
    }
  } catch (const EOrdoEngineError& e) {
    return "reading the values: " + std::string(e.what());
  }
  if (!textFields.empty()) {
    TTreeTestCursor tree(table.GetIndexFile(), kTextIndexSlot);
    TTreeCheck check(table.GetIndexFile(), tree, kTextIndexSlot);
    const std::string error = check.Run(false);
    if (!error.empty()) return "Sys Text: " + error;
    std::set<std::pair<std::vector<uint8_t>, uint32_t>> found;
    for (const auto& [key, pointer] : check.Entries) {
      std::vector<uint8_t> full = key;
      full.resize(kTextIndexKeySize);
      found.emplace(std::move(full), pointer);
    }
    if (found.size() != check.Entries.size()) return "Sys Text: a key twice";
    if (found != expected) {
      return "Sys Text: " + std::to_string(found.size()) + " keys, the records give " +
             std::to_string(expected.size());
    }
  }
  if (!blobs.empty() && blocksOnDisk) {
    const int64_t free =
        blob_word_check_detail::FreeBlocksOnDisk(table.GetBlobFile().FileName, blockSize);
    const uint32_t total = table.GetBlobBlockCount();
    if (free < 0) return "the free-block chain is broken";
    if (usedBlocks + uint64_t(free) != total) {
      return "blocks: " + std::to_string(usedBlocks) + " in values, " + std::to_string(free) +
             " free, " + std::to_string(total) + " in the file";
    }
  }
  return {};
}

}  // namespace ordo::test
