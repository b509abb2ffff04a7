#pragma once
// The engine side of the index cases: one unique index in an index file of
// its own, held exclusively for the run, worked through the storage test
// cursor the way the cursor will work it (a unique insert searches first).
// Keys compare as bytes for language 0 and by the locale's collation
// otherwise, as the cursor compares a one-field string key.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "engine/files/field_types.h"
#include "engine/files/file_list.h"
#include "engine/files/locale.h"
#include "engine/storage/index_file.h"
#include "engine/storage/page_cache.h"
#include "engine/storage/testing/index_fakes.h"
#include "engine/storage/testing/index_tree_cursor.h"

namespace bench {

// Index pages cached per index when a case gives both sides a cache that
// holds the whole tree: more than either tree needs at any key count (about
// one page per 100 string keys, one per 200 integer keys).
inline uint32_t IndexCachePages(uint32_t keys) {
  return std::max<uint32_t>(2048, keys / 16 + 1024);
}
// The engine's default index budget (16,384 bytes) in pages.
inline constexpr uint32_t kDefaultIndexCachePages =
    ordo::TCacheSettings{}.IndexBufferSize / ordo::kIndexBufferBytesPerPage;

// The test cursor comparing a one-field string key the way the cursor does
// for a language other than 0: the null flag as a byte, then the text by the
// locale's collation, case-sensitive, over the key part's length.
class LocaleTreeCursor : public ordo::test::TTreeTestCursor {
 public:
  LocaleTreeCursor(ordo::TIndexFile& file, uint16_t languageId)
      : TTreeTestCursor(file, 0), languageId_(languageId) {}
  int CompareKeys(const uint8_t* entryKey, const uint8_t* searchKey, uint32_t length) override {
    ++Comparisons;
    if (entryKey[0] != searchKey[0]) return entryKey[0] < searchKey[0] ? -1 : 1;
    return ordo::LocaleCompareStr(languageId_, 0, reinterpret_cast<const char*>(entryKey + 1),
                                  false, static_cast<int32_t>(length - 1),
                                  reinterpret_cast<const char*>(searchKey + 1));
  }

 private:
  uint16_t languageId_;
};

class EngineIndex {
 public:
  // A new file holding one unique index of keySize-byte keys (field 1) in
  // the given compression mode; the file is deleted when the object goes.
  EngineIndex(const std::string& path, uint32_t cachePages, uint16_t keySize, uint8_t mode,
              uint16_t languageId)
      : table_(Table(cachePages)), file_(&table_), path_(path), deleteFile_(true) {
    Prepare();
    file_.CreateFile();
    ordo::TIndexDescriptor d;
    std::memset(&d, 0, sizeof d);
    d.KeySize = keySize;
    d.Unique = 1;
    d.KeyCompression = mode;
    d.FieldCount = 1;
    d.FieldNumbers[0] = 1;
    file_.SetIndexDescriptor(0, d);
    MakeCursor(languageId);
  }
  // The file at path as it was written out (language 0); it stays when the
  // object goes.
  EngineIndex(const std::string& path, uint32_t cachePages)
      : table_(Table(cachePages)), file_(&table_), path_(path), deleteFile_(false) {
    Prepare();
    file_.Open();
    MakeCursor(0);
  }
  ~EngineIndex() {
    try {
      file_.Close();
      if (deleteFile_) ordo::FileRegistry().DeleteFile(path_, false);
    } catch (...) {
      // A case that failed reports its own error; the folder goes at exit.
    }
  }
  EngineIndex(const EngineIndex&) = delete;
  EngineIndex& operator=(const EngineIndex&) = delete;

  // A unique index's insert: the key is searched for first and refused when
  // it is there.
  void Insert(const uint8_t* key, uint32_t pointer) {
    uint32_t found = 0, before = 0;
    Check(!cursor_->FindKey(key, found, before), "a unique index already holds the key");
    cursor_->InsertKey(key, pointer);
  }
  // The record number of the key; 0 when it is not in the index.
  uint32_t Find(const uint8_t* key) {
    uint32_t pointer = 0, before = 0;
    return cursor_->FindKey(key, pointer, before) ? pointer : 0;
  }
  // What a commit writes: the dirty pages, then the header.
  void WriteOut() {
    file_.WriteDirtyPages(false);
    file_.WriteHeader(false);
  }
  uint64_t FileSize() const { return std::filesystem::file_size(path_); }
  // The file stays when the object goes.
  void KeepFile() { deleteFile_ = false; }

 private:
  // The file sizes its page caches from the table's settings when it is made.
  static ordo::test::TFakeIndexTable Table(uint32_t cachePages) {
    ordo::test::TFakeIndexTable table;
    table.Settings.IndexBufferSize = cachePages * ordo::kIndexBufferBytesPerPage;
    table.PrivateDir = Folder().Path();
    return table;
  }
  void Prepare() {
    file_.FileName = path_;
    file_.Exclusive = true;
  }
  void MakeCursor(uint16_t languageId) {
    if (languageId == 0)
      cursor_ = std::make_unique<ordo::test::TTreeTestCursor>(file_, 0);
    else
      cursor_ = std::make_unique<LocaleTreeCursor>(file_, languageId);
  }

  ordo::test::TFakeIndexTable table_;
  ordo::TIndexFile file_;
  std::string path_;
  bool deleteFile_;
  std::unique_ptr<ordo::test::TTreeTestCursor> cursor_;
};

}  // namespace bench
