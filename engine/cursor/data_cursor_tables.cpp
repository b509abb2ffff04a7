// Whole tables through the cursor: create, delete, rename, empty and back
// up, and the cursor's way to the file-level verify, repair, BLOB-chain and
// index-descriptor services of its open table. The directory and the open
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
// Create
// ---------------------------------------------------------------------------

void TDataCursor::CreateTable(uint16_t languageID, uint16_t sortID, uint16_t userMajorVersion,
                              uint16_t userMinorVersion, bool encrypted, std::string_view password,
                              std::string_view description, uint32_t blobBlockSize,
                              std::span<TFieldDescriptor> fields, uint32_t secondaryIndexCount,
                              TIndexDefinitions& indexes, bool noPrimaryIndex,
                              const TLanguageStringList* stopWords, const TCharSet& spaceChars,
                              const TCharSet& includeChars, bool overwrite) {
  CheckExclusive();
  CheckNotReadOnly();
  // An open cursor would lose the table it has open.
  CheckClosed();
  CheckTableDefinition(languageID, sortID, encrypted, password, blobBlockSize, 0, fields,
                       secondaryIndexCount, indexes, noPrimaryIndex, false);
  if (IsRemote()) {
    RemoteCreateTable({.LanguageID = languageID,
                       .SortID = sortID,
                       .UserMajorVersion = userMajorVersion,
                       .UserMinorVersion = userMinorVersion,
                       .Encrypted = encrypted,
                       .Password = password,
                       .Description = description,
                       .BlobBlockSize = blobBlockSize,
                       .Fields = fields,
                       .SecondaryIndexCount = secondaryIndexCount,
                       .Indexes = &indexes,
                       .StopWords = stopWords,
                       .SpaceChars = &spaceChars,
                       .IncludeChars = &includeChars},
                      noPrimaryIndex, overwrite);
    return;
  }
  if (directory_.TableExists(tableName_, inMemory_)) {
    if (!overwrite) RaiseCursorError(ORDO_TABLEEXISTS);
    // The old table goes first, through the same refusals as a delete: a
    // table another cursor or process holds is never cut, and no file of
    // the old table (a BLOB file the new one does not have) stays behind.
    const int32_t result = directory_.DeleteTable(tableName_, inMemory_);
    if (result < 0) RaiseCursorError(static_cast<uint16_t>(-result));
  }

  TTableDefinition definition;
  definition.LanguageID = languageID;
  definition.SortID = sortID;
  definition.UserMajorVersion = userMajorVersion;
  definition.UserMinorVersion = userMinorVersion;
  definition.Encrypted = encrypted;
  definition.Password = encrypted ? TrimBlanks(password) : std::string();
  definition.Description = std::string(description);
  definition.BlobBlockSize = blobBlockSize;
  definition.Fields.assign(fields.begin(), fields.end());
  definition.PrimaryIndex = indexes[0];
  for (uint32_t i = 1; i <= secondaryIndexCount; ++i) {
    definition.SecondaryIndexes.push_back(indexes[i]);
  }
  // A full-text definition left blank keeps the index's own name and
  // compression.
  const TIndexDescriptor& text = indexes[kTextIndexSlot];
  if (text.Name.Length != 0 || text.FieldNumbers[0] != 0) {
    const TIndexDescriptor defaults = definition.TextIndex;
    definition.TextIndex = text;
    if (text.Name.Length == 0) definition.TextIndex.Name = defaults.Name;
  }

  // From here on no table of this name was there: whatever of its files a
  // failure leaves behind is this create's own and goes again.
  TDataTable* table = nullptr;
  int32_t result = 0;
  try {
    result = directory_.CreateTable(tableName_, definition, inMemory_, temporary_, table);
  } catch (...) {
    DiscardCreatedTable(nullptr);
    throw;
  }
  // A table of the name in use here: nothing was touched.
  if (result < 0) RaiseCursorError(static_cast<uint16_t>(-result));
  try {
    table_ = table;
    open_ = true;
    languageID_ = table->GetLanguageID();
    sortID_ = table->GetSortID();
    GetLanguageCharMap(languageID_, sortID_, charMap_);
    fieldCount_ = table->GetFieldCount();
    recordSize_ = table->GetRecordSize();
    LoadFieldDescriptors();
    // The defaults, each replaced by what the caller gives.
    TLanguageStringList words(languageID_, sortID_, true);
    TCharSet spaces{};
    TCharSet includes{};
    GetDefaultTextIndexParams(words, spaces, includes);
    SetTextIndexParams(stopWords != nullptr ? stopWords : &words,
                       spaceChars.Empty() ? spaces : spaceChars,
                       includeChars.Empty() ? includes : includeChars);
    // Closing writes the parameters and every header.
    CloseCursor(true);
  } catch (...) {
    DiscardCreatedTable(table);
    throw;
  }
}

void TDataCursor::DiscardCreatedTable(TDataTable* table) noexcept {
  const auto quietly = [](auto&& step) {
    try {
      step();
    } catch (...) {
      // The create's own failure is the one that goes on.
    }
  };
  if (table != nullptr) {
    // Its buffers are dropped, not written (a temporary table's last close
    // discards them).
    table->SetTemporary(true);
    quietly([&] { CloseCursor(true); });
    if (directory_.FindTable(tableName_, inMemory_) == table) {
      quietly([&] { directory_.CloseTable(table, true, queryResult_, physicalOrder_); });
    }
  }
  open_ = false;
  table_ = nullptr;
  // Every file of the name, also one the operating system made before the
  // failure (an empty data file whose first write failed).
  for (const char* extension : {".DAT", ".IDX", ".BLB"}) {
    const std::string file = directory_.GetDirectoryPath() + tableName_ + extension;
    quietly([&] {
      if (EngineFileExists(file, inMemory_)) FileRegistry().DeleteFile(file, inMemory_);
    });
  }
}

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
  table_->EmptyTableFiles();
  keyPath_.Reset();
  textParamsChanged_ = true;
  SaveTextIndexParams();
  textParamsChanged_ = false;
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
