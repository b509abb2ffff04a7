// The filling of a table built as a copy of another (the optimise and the
// restructure's full rebuild): records appended without their index keys,
// then every index built from them bottom-up.
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_table.h"
#include "engine/files/engine_error.h"
#include "engine/storage/record.h"
#include "platform/try_finally.h"

namespace ordo {

void TDataCursor::AppendWithoutKeys(uint8_t* recordBuffer, bool ownValues) {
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
            [&] { blobHeader = StoreAppendedRecord(*record, recordBuffer, ownValues); },
            [&] { UnpinRecord(record); });
        FlushBuffers({.DataHeader = true, .IndexHeader = true, .BlobHeader = blobHeader});
        EndPostWords(true);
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
