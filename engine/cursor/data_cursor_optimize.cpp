// The optimise of a closed table: every record copied, in the order of a
// chosen index, into a new table with the same definitions and full-text
// parameters, which then takes the table's place.
//
// A second cursor creates the copy (in a folder of its own inside the work
// folder, under the table's name; an in-memory table's copy lies in the
// memory directory under a temporary name), keeps the records' ids
// (auto-increment suppressed) and appends them in the source's index order,
// so the copy's physical order is that order with no deleted slot, its
// index pages and BLOB blocks compact. The records go in without their
// index keys (the full-text words excepted); once all are in, every index
// and "Sys Deleted" is built from them bottom-up, each key sorted once. Each field is copied as it
// is stored: a NULL stays NULL (no default takes its place), and the records, being the table's
// own, are not checked against the required, minimum and maximum rules again. A duplicate key in a
// unique index stops the copy (9729, naming the index that refuses the first such record, as
// appending it would have) with the table as it was. The copy's last record id becomes the source's
// last auto-increment value. A disk table is swapped under its recovery note: the old files become
// ".DBK", ".IBK", ".BBK" (older ones deleted first), the copy takes the table's names, and only
// after the commit does no-backup delete the old files; a failure or a kill before the commit
// leaves the table as it was. The work folder's copy is removed on every path.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_directory.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/table_swap.h"
#include "engine/cursor/work_copy_folder.h"
#include "engine/files/engine_error.h"
#include "platform/try_finally.h"

namespace ordo {

namespace {

// The creation of target as a copy of the open source's definitions, header
// items and full-text parameters (overwriting a leftover of that name).
void CreateCopyOf(TDataCursor& source, TDataCursor& target) {
  std::vector<TFieldDescriptor> fields(source.GetTableFieldCount());
  for (uint16_t n = 1; n <= fields.size(); ++n) {
    TFieldDescriptor field{};
    source.GetTableFieldDesc(n, field);
    // Only the stored part of a descriptor is a definition.
    std::memcpy(&fields[n - 1], &field, offsetof(TFieldDescriptor, FullName));
  }
  TIndexDefinitions indexes{};
  const uint8_t count = source.GetIndexCount();
  for (uint8_t i = 0; i <= count; ++i) indexes[i] = source.GetIndexDesc(i);
  indexes[kTextIndexSlot] = source.GetIndexDesc(kTextIndexSlot);
  TCharSet spaceChars{};
  TCharSet includeChars{};
  source.GetSpaceChars(spaceChars);
  source.GetIncludeChars(includeChars);
  target.CreateTable(source.GetLanguageID(), source.GetSortID(), source.GetUserMajorVersion(),
                     source.GetUserMinorVersion(), source.GetEncrypted(), source.GetTablePassword(),
                     source.GetDescription(), source.GetBlobBlockSize(), fields, count, indexes,
                     source.HasNoPrimaryIndex(), &source.GetStopWords(), spaceChars, includeChars,
                     true);
}

}  // namespace

void TDataCursor::OptimizeTable(std::string_view indexName, bool noBackup, bool progressAssigned) {
  CheckClosed();
  CheckExclusive();
  CheckNotReadOnly();
  if (IsRemote()) {
    RemoteOptimizeTable(indexName, noBackup, progressAssigned);
    return;
  }

  TDataSession& session = GetSession();
  const std::string folder = directory_.GetDirectoryPath();
  // The note keeps other processes out from the first open on and gives
  // the old files back after a failure; in-memory tables take none.
  std::unique_ptr<TRecoveryNote> note;
  if (!inMemory_) note = std::make_unique<TRecoveryNote>(folder, tableName_);
  std::unique_ptr<TWorkCopyFolder> work;
  std::string copyName = tableName_;
  TProgressCadence cadence(GetProgressPercentStep());
  bool swapped = false;
  platform::TryFinally(
      [&] {
        OpenCursor();
        platform::TryFinally(
            [&] {
              SetIndexName(indexName);
              TDataDirectory* directory = &directory_;
              if (!inMemory_) {
                work = std::make_unique<TWorkCopyFolder>(
                    ChooseWorkFolder(session.PrivateDir, session.GetPrivateDir(), folder));
                directory = &session.OpenDataDirectory("", work->Path());
              } else {
                copyName = directory_.MakeTempTableName(true);
              }
              platform::TryFinally(
                  [&] {
                    TDataCursor target(*directory);
                    target.SetTableName(copyName);
                    target.SetExclusive(true);
                    target.SetInMemory(inMemory_);
                    CreateCopyOf(*this, target);
                    platform::TryFinally(
                        [&] {
                          target.OpenCursor();
                          target.SetSuppressAutoInc(true);
                          target.SetCurrentIndexNumber(kPhysicalOrderIndex);
                          target.skipConstraints_ = true;
                          CopyRecordsInto(target, cadence);
                          target.BuildIndexesOfCopy();
                          target.SetLastRecordID(GetLastAutoIncValue());
                          target.CloseCursor();
                        },
                        [&] { target.CloseCursor(); });
                  },
                  [&] {
                    if (directory != &directory_) session.CloseDataDirectory(directory);
                  });
            },
            [&] {
              // The close clears the event slots; the caller's progress
              // event stays for the rest of this operation.
              const TPercentEvent progress = events_.OptimizeProgress;
              CloseCursor();
              events_.OptimizeProgress = progress;
            });
        if (note) {
          SwapInTable(*note, work->Path(), tableName_, noBackup);
        } else {
          noBackup ? DeleteTable() : BackupTableFiles();
          TDataCursor copy(directory_);
          copy.SetTableName(copyName);
          copy.SetInMemory(true);
          copy.RenameTable(tableName_);
        }
        swapped = true;
      },
      [&] {
        if (note && note->Active()) note->Rollback();
        // An in-memory copy that did not take the table's place goes.
        if (inMemory_ && !swapped) (void)directory_.DeleteTable(copyName, true);
      });
  if (const auto percent = cadence.Finish()) DoOptimizeProgress(*percent);
}

void TDataCursor::CopyRecordsInto(TDataCursor& target, TProgressCadence& cadence) {
  const uint16_t fieldCount = GetTableFieldCount();
  std::vector<TFieldDescriptor> fields(fieldCount);
  for (uint16_t n = 1; n <= fieldCount; ++n) GetTableFieldDesc(n, fields[n - 1]);
  std::vector<uint8_t> source(GetRecordSize());
  std::vector<uint8_t> copy(target.GetRecordSize());
  std::vector<uint8_t> value;
  const uint32_t total = GetRecordCount();
  uint32_t copied = 0;
  SetToBegin();
  for (;;) {
    const uint16_t code = GetNextRecord(source.data());
    if (code == ORDO_EOF) break;
    CheckResult(code);
    target.InitRecordBuffer(copy.data());
    for (uint16_t n = 1; n <= fieldCount; ++n) {
      const TFieldDescriptor& field = fields[n - 1];
      if (IsAutoIncField(field) || field.Computed != 0) continue;
      if (field.FieldType != eftBlob) {
        // The stored bytes, null byte first: the value exactly as it is.
        std::memcpy(copy.data() + field.Offset, source.data() + field.Offset,
                    field.PhysicalSize + 1u);
        continue;
      }
      uint32_t size = 0;
      CheckResult(OpenBlob(n, source.data(), kBlobRead, true, true, size));
      if (size == 0) continue;
      value.resize(size);
      uint32_t read = 0;
      CheckResult(GetBlob(n, source.data(), 0, value.data(), size, read, true));
      uint32_t targetSize = 0;
      target.CheckResult(target.OpenBlob(n, copy.data(), kBlobWrite, true, true, targetSize));
      target.CheckResult(target.PutBlob(n, copy.data(), 0, value.data(), size, true));
    }
    SetRecordID(copy.data(), GetRecordID(source.data()));
    target.AppendWithoutKeys(copy.data());
    FreeAllBlobs(true);
    ++copied;
    if (const auto percent = cadence.Step(copied, total)) DoOptimizeProgress(*percent);
  }
}

void TDataCursor::AppendWithoutKeys(uint8_t* recordBuffer) {
  CheckOpen();
  if (readOnly_) RaiseCursorError(ORDO_OSEACCES);
  CheckRecordConstraints(recordBuffer);
  WriteLockTable();
  platform::TryFinally(
      [&] {
        CheckRecordIdsLeft();
        CheckPostBlobs(recordBuffer);
        if (!suppressAutoInc_) SetRecordID(recordBuffer, table_->GetLastRecordID() + 1);
        recordBuffer[0] = rsActive;
        TRecord* record = nullptr;
        while (!TakeFreeRecord(record)) {
        }
        bool blobHeader = false;
        platform::TryFinally(
            [&] {
              blobHeader = StoreAppendedRecord(*record, recordBuffer);
            },
            [&] { UnpinRecord(record); });
        FlushBuffers(false, false, true, true, blobHeader);
        FreeAllBlobs(false);
        ReturnPostedBlobFields(currentRecord_->GetBuffer(), recordBuffer);
      },
      [&] { WriteUnlockTable(); });
}

void TDataCursor::BuildIndexesOfCopy() {
  std::vector<uint8_t> slots = KeptIndexNumbers();
  slots.push_back(kDeletedIndexSlot);
  const uint8_t saved = indexNumber_;
  const TKeyPath savedPath = keyPath_;
  platform::TryFinally(
      [&] {
        std::vector<std::vector<uint32_t>> duplicates;
        LoadIndexesFromRecords(slots, duplicates, {});
        // Appended one by one, the lowest listed record would have been
        // refused first, by the first index (in the order appends check
        // them) that lists it.
        size_t refusing = slots.size();
        for (size_t i = 0; i < slots.size(); ++i) {
          if (duplicates[i].empty()) continue;
          if (refusing == slots.size() || duplicates[i][0] < duplicates[refusing][0]) refusing = i;
        }
        if (refusing == slots.size()) return;
        SelectIndexNumber(slots[refusing]);
        RaiseChangeKeyViolation();
      },
      [&] {
        SelectIndexNumber(saved);
        keyPath_ = savedPath;
      });
}

}  // namespace ordo
