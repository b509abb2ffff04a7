// Whole tables through the cursor: delete, rename, empty and back up (the
// create is TTableCreate's, table_create.cpp), and the cursor's way to the file-level verify,
// repair, BLOB-chain and index-descriptor services of its open table. The directory and the open
// table do the work on the files; the cursor checks its state, the
// definitions and the table's password first.
#include <exception>
#include <string>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_directory.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/local_backend.h"
#include "engine/files/engine_error.h"
#include "engine/files/engine_utils.h"
#include "engine/files/file_list.h"
#include "engine/files/text_words.h"
#include "engine/storage/data_header.h"

namespace ordo {

// ---------------------------------------------------------------------------
// Delete, rename, back up
// ---------------------------------------------------------------------------

void TDataCursor::DeleteTable() {
  CheckClosed();
  backend_->DeleteTable();
}

void TLocalBackend::DeleteTable() {
  TDataCursor& c = cursor_;
  // The table must exist and its password be known.
  TDataHeader header{};
  c.GetTableInfo(&header);
  const int32_t result = c.directory_.DeleteTable(c.tableName_, c.inMemory_);
  if (result < 0) c.RaiseCursorError(static_cast<uint16_t>(-result));
}

void TDataCursor::RenameTable(std::string_view newName) {
  CheckClosed();
  backend_->RenameTable(newName);
}

void TLocalBackend::RenameTable(std::string_view newName) {
  TDataCursor& c = cursor_;
  TDataHeader header{};
  c.GetTableInfo(&header);
  const int32_t result = c.directory_.RenameTable(c.tableName_, newName, false, c.inMemory_);
  if (result < 0) c.RaiseCursorError(static_cast<uint16_t>(-result));
}

void TDataCursor::BackupTableFiles() {
  CheckClosed();
  backend_->BackupTableFiles();
}

void TLocalBackend::BackupTableFiles() {
  TDataCursor& c = cursor_;
  const int32_t result = c.directory_.RenameTable(c.tableName_, c.tableName_, true, c.inMemory_);
  if (result < 0) c.RaiseCursorError(static_cast<uint16_t>(-result));
}

void TDataCursor::BackupIndexFile() {
  CheckOpen();
  backend_->BackupIndexFile();
}

void TLocalBackend::BackupIndexFile() {
  TDataCursor& c = cursor_;
  c.CheckExclusive();
  c.CheckNotReadOnly();
  c.table_->BackupIndexFile();
}

void TDataCursor::RestoreIndexFile(bool keepCurrent, bool deleteBackup) {
  CheckOpen();
  backend_->RestoreIndexFile(keepCurrent, deleteBackup);
}

void TLocalBackend::RestoreIndexFile(bool keepCurrent, bool deleteBackup) {
  TDataCursor& c = cursor_;
  c.CheckExclusive();
  c.table_->RestoreIndexFile(keepCurrent, deleteBackup);
  if (!keepCurrent) {
    // The position, the range, the record count and the current index's
    // properties belonged to the index file given up.
    c.keyPath_.Reset();
    if (c.indexNumber_ != kPhysicalOrderIndex) c.LoadIndexProperties();
    c.StoreChangeCounters();
    c.RecalcRangeAndFilters();
    c.SetToBegin();
  }
}

// ---------------------------------------------------------------------------
// Empty
// ---------------------------------------------------------------------------

void TDataCursor::EmptyTable() {
  CheckOpen();
  CheckExclusive();
  CheckNotReadOnly();
  backend_->EmptyTable();
}

void TLocalBackend::EmptyTable() {
  TDataCursor& c = cursor_;
  // The full-text parameters live in pages of the index file, which the
  // cut drops: they are read first and written back after it.
  c.LoadTextIndexParams();
  c.FreeAllBlobs(true, true);
  // The records whose words are held go with the rest.
  c.DiscardHeldWords();
  c.table_->EmptyTableFiles();
  c.keyPath_.Reset();
  c.textIndex_->SetParamsChanged(true);
  c.SaveTextIndexParams();
  c.textIndex_->SetParamsChanged(false);
  c.StoreChangeCounters();
  if (c.indexNumber_ != kPhysicalOrderIndex) c.LoadIndexProperties();
  c.RecalcRangeAndFilters();
  c.SetToBegin();
}

// ---------------------------------------------------------------------------
// File-level services of the open table
// ---------------------------------------------------------------------------

void TDataCursor::RepairTableFiles(bool verifyOnly, bool& dataResult, bool& indexResult,
                                   bool& blobResult) {
  CheckOpen();
  backend_->RepairTableFiles(verifyOnly, dataResult, indexResult, blobResult);
}

void TLocalBackend::RepairTableFiles(bool verifyOnly, bool& dataResult, bool& indexResult,
                                     bool& blobResult) {
  TDataCursor& c = cursor_;
  dataResult = c.table_->RepairDataFile(&c, verifyOnly);
  indexResult = c.table_->RepairIndexFile(&c, verifyOnly);
  blobResult = c.table_->RepairBlobFile(&c, verifyOnly);
}

void TDataCursor::TruncateIndexFile() {
  CheckOpen();
  backend_->TruncateIndexFile();
}

void TLocalBackend::TruncateIndexFile() {
  TDataCursor& c = cursor_;
  c.table_->TruncateIndex();
  // The cached pages belong to the keys just cut off: none may be written
  // over the emptied file.
  c.table_->GetIndexFile().DiscardPages(false);
  c.keyPath_.Reset();
}

void TDataCursor::SetHeaderInfo(std::string_view password, std::string_view description,
                                uint32_t lastRecordID, uint16_t userMajorVersion,
                                uint16_t userMinorVersion) {
  CheckOpen();
  backend_->SetHeaderInfo(password, description, lastRecordID, userMajorVersion, userMinorVersion);
}

void TLocalBackend::SetHeaderInfo(std::string_view password, std::string_view description,
                                  uint32_t lastRecordID, uint16_t userMajorVersion,
                                  uint16_t userMinorVersion) {
  cursor_.table_->SetHeaderInfo(password, description, lastRecordID, userMajorVersion,
                                userMinorVersion);
}

bool TDataCursor::VerifyBlobChain(bool verifyOnly, uint32_t& firstBlock, bool stampBlobID,
                                  uint32_t recordNo, uint32_t blobID) {
  CheckOpen();
  return table_->VerifyBlobChain(this, verifyOnly, firstBlock, blobID, recordNo, stampBlobID);
}

bool TDataCursor::DeleteBlob(uint32_t& firstBlock, uint32_t blobID, bool stampBlobID) {
  CheckOpen();
  return table_->DeleteBlob(firstBlock, blobID, stampBlobID);
}

bool TDataCursor::FreeBlockChain(TBlock* block, uint32_t count, uint32_t blobID, bool stampBlobID) {
  CheckOpen();
  return table_->FreeBlockChain(block, count, blobID, stampBlobID);
}

void TDataCursor::SetIndexDescriptor(uint8_t indexNumber, const TIndexDescriptor& descriptor) {
  CheckOpen();
  table_->SetIndexDescriptor(indexNumber, descriptor);
  if (indexNumber == indexNumber_) LoadIndexProperties();
}

void TDataCursor::UpdateIndexFields(uint8_t indexNumber, const TIndexDescriptor& descriptor) {
  CheckOpen();
  table_->UpdateIndexFields(indexNumber, descriptor);
  if (indexNumber == indexNumber_) LoadIndexProperties();
}

bool TDataCursor::IndexExists(std::string_view name) const {
  CheckOpen();
  return table_->IndexExists(name);
}

}  // namespace ordo
