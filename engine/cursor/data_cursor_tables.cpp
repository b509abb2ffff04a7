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
  if (IsRemote()) {
    RemoteDeleteTable();
    return;
  }
  // The table must exist and its password be known.
  TDataHeader header{};
  GetTableInfo(&header);
  const int32_t result = directory_.DeleteTable(tableName_, inMemory_);
  if (result < 0) RaiseCursorError(static_cast<uint16_t>(-result));
}

void TDataCursor::RenameTable(std::string_view newName) {
  CheckClosed();
  if (IsRemote()) {
    RemoteRenameTable(newName);
    return;
  }
  TDataHeader header{};
  GetTableInfo(&header);
  const int32_t result = directory_.RenameTable(tableName_, newName, false, inMemory_);
  if (result < 0) RaiseCursorError(static_cast<uint16_t>(-result));
}

void TDataCursor::BackupTableFiles() {
  CheckClosed();
  if (IsRemote()) RaiseLocalOnly("BackupTableFiles");
  const int32_t result = directory_.RenameTable(tableName_, tableName_, true, inMemory_);
  if (result < 0) RaiseCursorError(static_cast<uint16_t>(-result));
}

void TDataCursor::BackupIndexFile() {
  CheckOpen();
  if (IsRemote()) RaiseLocalOnly("BackupIndexFile");
  CheckExclusive();
  CheckNotReadOnly();
  table_->BackupIndexFile();
}

void TDataCursor::RestoreIndexFile(bool keepCurrent, bool deleteBackup) {
  CheckOpen();
  if (IsRemote()) RaiseLocalOnly("RestoreIndexFile");
  CheckExclusive();
  table_->RestoreIndexFile(keepCurrent, deleteBackup);
  if (!keepCurrent) {
    // The position, the range, the record count and the current index's
    // properties belonged to the index file given up.
    keyPath_.Reset();
    if (indexNumber_ != kPhysicalOrderIndex) LoadIndexProperties();
    StoreChangeCounters();
    RecalcRangeAndFilters();
    SetToBegin();
  }
}

// ---------------------------------------------------------------------------
// Empty
// ---------------------------------------------------------------------------

void TDataCursor::EmptyTable() {
  CheckOpen();
  CheckExclusive();
  CheckNotReadOnly();
  if (IsRemote()) {
    RemoteEmptyTable();
    return;
  }
  // The full-text parameters live in pages of the index file, which the
  // cut drops: they are read first and written back after it.
  LoadTextIndexParams();
  FreeAllBlobs(true, true);
  // The records whose words are held go with the rest.
  DiscardHeldWords();
  table_->EmptyTableFiles();
  keyPath_.Reset();
  textIndex_.SetParamsChanged(true);
  SaveTextIndexParams();
  textIndex_.SetParamsChanged(false);
  StoreChangeCounters();
  if (indexNumber_ != kPhysicalOrderIndex) LoadIndexProperties();
  RecalcRangeAndFilters();
  SetToBegin();
}

// ---------------------------------------------------------------------------
// File-level services of the open table
// ---------------------------------------------------------------------------

void TDataCursor::RepairTableFiles(bool verifyOnly, bool& dataResult, bool& indexResult,
                                   bool& blobResult) {
  CheckOpen();
  if (IsRemote()) RaiseLocalOnly("RepairTableFiles");
  dataResult = table_->RepairDataFile(this, verifyOnly);
  indexResult = table_->RepairIndexFile(this, verifyOnly);
  blobResult = table_->RepairBlobFile(this, verifyOnly);
}

void TDataCursor::TruncateIndexFile() {
  CheckOpen();
  if (IsRemote()) RaiseLocalOnly("TruncateIndexFile");
  table_->TruncateIndex();
  // The cached pages belong to the keys just cut off: none may be written
  // over the emptied file.
  table_->GetIndexFile().DiscardPages(false);
  keyPath_.Reset();
}

void TDataCursor::SetHeaderInfo(std::string_view password, std::string_view description,
                                uint32_t lastRecordID, uint16_t userMajorVersion,
                                uint16_t userMinorVersion) {
  CheckOpen();
  if (IsRemote()) RaiseLocalOnly("SetHeaderInfo");
  table_->SetHeaderInfo(password, description, lastRecordID, userMajorVersion, userMinorVersion);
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
