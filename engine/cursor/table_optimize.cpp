/*
 * Rewrites a closed table into a fresh one and puts that in its place. The cursor's entry point
 * checks its state and calls the backend; Run opens the source, has CreateCopyOf make an empty
 * twin, CopyRecordsInto fill it, and the indexes built last. Both cursors must be closed before
 * the swap. Until then the source is just read, so an error on the way leaves nothing of the old
 * table to mend. The nested TryFinally blocks undo in reverse order: copy cursor, work directory,
 * source cursor, recovery note.
 */
#include "engine/cursor/table_optimize.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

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
  TTableDefinition definition;
  definition.LanguageID = source.GetLanguageID();
  definition.SortID = source.GetSortID();
  definition.UserMajorVersion = source.GetUserMajorVersion();
  definition.UserMinorVersion = source.GetUserMinorVersion();
  definition.Encrypted = source.GetEncrypted();
  definition.Password = source.GetTablePassword();
  definition.Description = source.GetDescription();
  definition.BlobBlockSize = source.GetBlobBlockSize();
  definition.Fields.resize(source.GetTableFieldCount());
  // Field numbers start at 1 and the vector at 0, so field 1 lands in Fields[0].
  for (uint16_t n = 1; n <= definition.Fields.size(); ++n) {
    TFieldDescriptor field{};
    source.GetTableFieldDesc(n, field);
    // Only the stored part of a descriptor is a definition.
    std::memcpy(&definition.Fields[n - 1], &field, offsetof(TFieldDescriptor, FullName));
  }
  const uint8_t count = source.GetIndexCount();
  definition.SecondaryIndexCount = count;
  // The bound is inclusive: slot 0 is copied besides the secondary ones, so a count of 2 copies
  // slots 0, 1 and 2. The text index has a fixed slot outside that range and is copied apart.
  for (uint8_t i = 0; i <= count; ++i) definition.Indexes[i] = source.GetIndexDesc(i);
  definition.Indexes[kTextIndexSlot] = source.GetIndexDesc(kTextIndexSlot);
  // A pointer to the source's own list, so the source has to stay open until CreateTable returns.
  definition.StopWords = &source.GetStopWords();
  source.GetSpaceChars(definition.SpaceChars);
  source.GetIncludeChars(definition.IncludeChars);
  target.CreateTable(definition, source.HasNoPrimaryIndex(), true);
}

}  // namespace

void TTableOptimize::Run() {
  TDataSession& session = c_.GetSession();
  const std::string folder = c_.directory_.GetDirectoryPath();
  // The note keeps other processes out from the first open on and gives
  // the old files back after a failure; in-memory tables take none.
  std::unique_ptr<TRecoveryNote> note;
  if (!c_.inMemory_) note = std::make_unique<TRecoveryNote>(folder, c_.tableName_);
  // Declared out here because the swap still needs the folder's path after the block that filled
  // it has ended.
  std::unique_ptr<TWorkCopyFolder> work;
  std::string copyName = c_.tableName_;
  bool swapped = false;
  platform::TryFinally(
      [&] {
        c_.OpenCursor();
        platform::TryFinally(
            [&] {
              // An unknown name raises here, before a work folder or copy exists. The index chosen
              // also sets the order in which CopyRecordsInto reads.
              c_.SetIndexName(indexName_);
              TDataDirectory* directory = &c_.directory_;
              if (!c_.inMemory_) {
                work = std::make_unique<TWorkCopyFolder>(
                    ChooseWorkFolder(session.PrivateDir, session.GetPrivateDir(), folder));
                directory = &session.OpenDataDirectory("", work->Path());
              } else {
                copyName = c_.directory_.MakeTempTableName(true);
              }
              platform::TryFinally(
                  [&] {
                    // Local to this block, so the cursor is destroyed before the finaliser closes
                    // the directory it refers to.
                    TDataCursor target(*directory);
                    target.SetTableName(copyName);
                    target.SetExclusive(true);
                    target.SetInMemory(c_.inMemory_);
                    CreateCopyOf(c_, target);
                    platform::TryFinally(
                        [&] {
                          target.OpenCursor();
                          target.SetSuppressAutoInc(true);
                          target.SetCurrentIndexNumber(kPhysicalOrderIndex);
                          target.skipConstraints_ = true;
                          CopyRecordsInto(target);
                          target.BuildIndexesOfCopy();
                          // The highest id copied may lie below the counter: with ids 1 to 6 and
                          // record 6 deleted, the copy ends at 5, yet the next new id must be 7.
                          target.SetLastRecordID(c_.GetLastAutoIncValue());
                          target.CloseCursor();
                        },
                        [&] { target.CloseCursor(); });
                  },
                  [&] {
                    if (directory != &c_.directory_) session.CloseDataDirectory(directory);
                  });
            },
            [&] {
              // The close clears the event slots; the caller's progress
              // event stays for the rest of this operation.
              const TPercentEvent progress = c_.events_.OptimizeProgress;
              c_.CloseCursor();
              c_.events_.OptimizeProgress = progress;
            });
        if (note) {
          SwapInTable(*note, work->Path(), c_.tableName_, noBackup_);
        } else {
          // Either way the table's name is free afterwards, which the rename below depends on.
          noBackup_ ? c_.DeleteTable() : c_.BackupTableFiles();
          TDataCursor copy(c_.directory_);
          copy.SetTableName(copyName);
          copy.SetInMemory(true);
          copy.RenameTable(c_.tableName_);
        }
        swapped = true;
      },
      [&] {
        if (note && note->Active()) note->Rollback();
        // An in-memory copy that did not take the table's place goes.
        if (c_.inMemory_ && !swapped) (void)c_.directory_.DeleteTable(copyName, true);
      });
  // Reached after a successful swap, so a failed optimise does not report completion. An empty
  // table makes no Step call and gets its whole progress from here.
  if (const auto percent = cadence_.Finish()) c_.DoOptimizeProgress(*percent);
}

void TTableOptimize::CopyRecordsInto(TDataCursor& target) {
  const uint16_t fieldCount = c_.GetTableFieldCount();
  std::vector<TFieldDescriptor> fields(fieldCount);
  for (uint16_t n = 1; n <= fieldCount; ++n) c_.GetTableFieldDesc(n, fields[n - 1]);
  std::vector<uint8_t> source(c_.GetRecordSize());
  std::vector<uint8_t> copy(target.GetRecordSize());
  std::vector<uint8_t> value;
  const uint32_t total = c_.GetRecordCount();
  uint32_t copied = 0;
  c_.SetToBegin();
  for (;;) {
    const uint16_t code = c_.GetNextRecord(source.data());
    if (code == ORDO_EOF) break;
    c_.CheckResult(code);
    // Refilled for each record, so a field skipped below doesn't carry over the previous record's
    // value.
    target.InitRecordBuffer(copy.data());
    for (uint16_t n = 1; n <= fieldCount; ++n) {
      const TFieldDescriptor& field = fields[n - 1];
      // The auto-increment value is the record id, carried over by SetRecordID below; a computed
      // field has no stored bytes to copy.
      if (IsAutoIncField(field) || field.Computed != 0) continue;
      // Offsets of the source serve both buffers because the tables share one definition. A
      // PhysicalSize of 4 copies 5 bytes.
      if (field.FieldType != eftBlob) {
        // The stored bytes, null byte first: the value exactly as it is.
        std::memcpy(copy.data() + field.Offset, source.data() + field.Offset,
                    field.PhysicalSize + 1u);
        continue;
      }
      uint32_t size = 0;
      c_.CheckResult(c_.OpenBlob(n, source.data(), kBlobRead, size,
                                 {.AsTableField = true, .FreeWithRecord = true}));
      if (size == 0) continue;
      value.resize(size);
      uint32_t read = 0;
      c_.CheckResult(c_.GetBlob(n, source.data(), 0, value.data(), size, read, true));
      uint32_t targetSize = 0;
      target.CheckResult(target.OpenBlob(n, copy.data(), kBlobWrite, targetSize,
                                         {.AsTableField = true, .FreeWithRecord = true}));
      target.CheckResult(target.PutBlob(n, copy.data(), 0, value.data(), size, true));
    }
    // Set before the append; the id stands because Run suppressed auto-increment on the target.
    TDataCursor::SetRecordID(copy.data(), TDataCursor::GetRecordID(source.data()));
    target.AppendWithoutKeys(copy.data());
    c_.FreeAllBlobs(true);
    ++copied;
    if (const auto percent = cadence_.Step(copied, total)) c_.DoOptimizeProgress(*percent);
  }
}

// The state checks come first, so a refused call has made no note, folder or copy.
void TDataCursor::OptimizeTable(std::string_view indexName, bool noBackup, bool progressAssigned) {
  CheckClosed();
  CheckExclusive();
  CheckNotReadOnly();
  backend_->OptimizeTable(indexName, noBackup, progressAssigned);
}

}  // namespace ordo
