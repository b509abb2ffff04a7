#pragma once
// TCursorDataSet: a TOrdoDataSet over one table of an engine directory, its
// cursor opened through the engine's own interface (table name, open
// options, index by name), for the tests of the dataset core before and
// beside the table component. It counts the cursor reads its window makes
// (each GetRecord is one cursor read).
//
// Header-only.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_directory.h"
#include "engine/dataset/ordo_dataset.h"

namespace ordo::test {

class TCursorDataSet : public TOrdoDataSet {
 public:
  TCursorDataSet(tk::TComponent* owner, TDataDirectory& directory, std::string tableName,
                 std::string indexName = {})
      : TOrdoDataSet(owner),
        directory_(directory),
        tableName_(std::move(tableName)),
        indexName_(std::move(indexName)) {}
  ~TCursorDataSet() override { Close(); }

  void SetIndexName(std::string name) {
    CheckInactive();
    indexName_ = std::move(name);
  }
  void SetExclusive(bool exclusive) {
    CheckInactive();
    exclusive_ = exclusive;
  }
  void SetPhysicalOrder(bool physical) {
    CheckInactive();
    physical_ = physical;
  }
  void SetReadOnly(bool readOnly) {
    CheckInactive();
    readOnly_ = readOnly;
  }
  int64_t RecordReads() const noexcept { return reads_; }
  void ResetRecordReads() noexcept { reads_ = 0; }

  using TOrdoDataSet::BookmarkOffset;
  using TOrdoDataSet::GetRecordBufferSize;
  using TOrdoDataSet::RecordInfoOffset;

 protected:
  std::unique_ptr<TDataCursor> CreateHandle() override {
    auto cursor = std::make_unique<TDataCursor>(directory_);
    cursor->SetTableName(tableName_);
    cursor->SetExclusive(exclusive_);
    cursor->SetReadOnly(readOnly_);
    cursor->SetPhysicalOrder(physical_);
    cursor->OpenCursor();
    if (!indexName_.empty()) cursor->SetIndexName(indexName_);
    return cursor;
  }
  tk::TGetResult GetRecord(tk::TRecordBuffer buffer, tk::TGetMode mode, bool doCheck) override {
    ++reads_;
    return TOrdoDataSet::GetRecord(buffer, mode, doCheck);
  }

 private:
  TDataDirectory& directory_;
  std::string tableName_;
  std::string indexName_;
  bool exclusive_ = false;
  bool readOnly_ = false;
  bool physical_ = false;
  int64_t reads_ = 0;
};

}  // namespace ordo::test
