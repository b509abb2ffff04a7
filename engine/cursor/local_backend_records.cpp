// The local backend's record reads and moves: each read runs inside the
// cursor's read frame (the table's read lock and change check, see
// data_cursor.cpp), and the position is the cursor's own (index page copy
// and entry, or the physical record number).
#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/local_backend.h"
#include "engine/expr/value_conversion.h"
#include "engine/files/engine_error.h"
#include "engine/files/engine_utils.h"
#include "engine/files/text_forms.h"
#include "engine/storage/data_header.h"
#include "engine/storage/index_page.h"
#include "engine/storage/record.h"

namespace ordo {

uint16_t TLocalBackend::GetCurrentRecord(uint8_t* buffer, bool lock) {
  TDataCursor& c = cursor_;
  c.CheckOpen();
  return c.ReadFramed([&]() -> uint16_t {
    // The position is tested first: without a record there is nothing to
    // read, and an edit start locks nothing (record 0 is no record another
    // user holds).
    uint16_t code = ORDO_NONE;
    if (c.bof_ && c.eof_) {
      code = ORDO_NOCURRREC;
    } else if (c.bof_) {
      code = ORDO_BOF;
    } else if (c.eof_) {
      code = ORDO_EOF;
    }
    if (code != ORDO_NONE) {
      c.ZeroBuffer(buffer);
      return code;
    }
    if (lock) c.StartEdit(buffer);
    c.FetchCurrentRecord(true);
    c.CopyCurrentRecord(buffer);
    if (!lock) c.FetchRecordBlobs();
    return ORDO_NONE;
  });
}

uint16_t TLocalBackend::GetNextRecord(uint8_t* buffer) {
  TDataCursor& c = cursor_;
  c.CheckOpen();
  return c.ReadFramed([&] {
    const uint16_t code = c.ReadNext(buffer);
    if (code == ORDO_NONE) c.FetchRecordBlobs();
    return code;
  });
}

uint16_t TLocalBackend::GetPriorRecord(uint8_t* buffer) {
  TDataCursor& c = cursor_;
  c.CheckOpen();
  return c.ReadFramed([&] {
    const uint16_t code = c.ReadPrior(buffer);
    if (code == ORDO_NONE) c.FetchRecordBlobs();
    return code;
  });
}

uint16_t TLocalBackend::ReadRecordBlock(uint32_t& count, uint8_t* buffer) {
  TDataCursor& c = cursor_;
  c.CheckOpen();
  return c.ReadFramed([&]() -> uint16_t {
    if (buffer == nullptr) {
      for (uint32_t i = 0; i < count; ++i) {
        if (c.ReadNext(nullptr) == ORDO_EOF) {
          count = i;
          return ORDO_EOF;
        }
      }
      return ORDO_NONE;
    }
    // The records go from the data file straight into the block (in
    // physical order whole runs of them from its scan buffer); the cursor's
    // record takes the last of them at the end, as reading them one by one
    // leaves it.
    const uint32_t size = c.recordSize_;
    const uint8_t* last = nullptr;
    uint32_t lastNo = 0;
    const auto settle = [&] {
      if (last == nullptr) return;
      c.currentRecord_->SetSize(size);
      c.currentRecord_->LoadImage(lastNo, last, size);
      last = nullptr;
    };
    try {
      for (uint32_t i = 0; i < count;) {
        uint8_t* slot = buffer + uint64_t(i) * size;
        if (!c.StepNext()) {
          c.ZeroBuffer(slot);
          settle();
          count = i;
          return ORDO_EOF;
        }
        const uint32_t run = c.IsPhysicalOrder() ? c.CopyRecordRun(slot, count - i)
                                                 : c.CopyIndexRun(slot, count - i);
        if (run > 0) {
          last = slot + uint64_t(run - 1) * size;
          lastNo = c.GetPhysicalRecordNumber();
          i += run;
          continue;
        }
        lastNo = c.FetchRecordInto(slot, true);
        last = lastNo != 0 ? slot : nullptr;
        ++i;
      }
      settle();
    } catch (...) {
      settle();
      throw;
    }
    return ORDO_NONE;
  });
}

uint16_t TLocalBackend::CloneCurrentRecord(uint8_t* buffer) {
  TDataCursor& c = cursor_;
  c.CheckOpen();
  return c.ReadFramed([&]() -> uint16_t {
    if (c.bof_ && c.eof_) {
      c.ZeroBuffer(buffer);
      return ORDO_NOCURRREC;
    }
    c.FetchCurrentRecord(true);
    if (buffer == nullptr) return ORDO_NONE;
    const uint8_t* source = c.currentRecord_->GetBuffer();
    c.ZeroBuffer(buffer);
    uint8_t value[kFieldValueBufferSize];
    for (uint16_t i = 1; i <= c.fieldCount_; ++i) {
      const TFieldDescriptor& field = c.fields_[i - 1].Descriptor;
      bool blank = false;
      c.ReadFieldValue(field, source, value, sizeof value, blank);
      if (blank) continue;
      // A BLOB value is copied into a new value of its own, never shared.
      if (field.FieldType == eftBlob) {
        c.CopyBlobValue(field, buffer);
        continue;
      }
      c.WriteFieldValue(field, buffer, value, sizeof value, true, false);
    }
    // The copy is a new record: the insert gives it an id, unless the
    // auto-increment values are kept.
    c.SetRecordID(buffer, c.suppressAutoInc_ ? c.GetRecordID(source) : 0);
    return ORDO_NONE;
  });
}

void TLocalBackend::GetBookmark(void* buffer) {
  TDataCursor& c = cursor_;
  c.TakePendingBegin();
  if (c.IsPhysicalOrder()) {
    std::memcpy(buffer, &c.physicalRecordNo_, 4);
    return;
  }
  std::memset(buffer, 0, c.keySize_);
  if (!(c.bof_ && c.eof_) && c.pageCopy_ != nullptr && c.entryIndex_ >= 1 &&
      c.entryIndex_ <= c.pageCopy_->KeyCount) {
    std::memcpy(buffer, std::as_const(*c.pageCopy_).GetEntryKey(c.entryIndex_), c.keySize_);
  }
}

bool TLocalBackend::SetToBookmark(const void* bookmark, bool keepState, bool noLock) {
  TDataCursor& c = cursor_;
  c.CheckOpen();
  // Without the lock of its own the re-seat is a change check's (Resync):
  // the record is read alone when it must come from the file. The check
  // dropped what the cache held, and the group of records around it (up
  // to kDataReadAroundBytes of other writers' records, each a cache entry)
  // would be read under the caller's lock for a position that the change
  // under way (an append, a modify) usually moves anyway; a scroll that
  // goes on reads ahead from that record at its next step.
  const bool alone = noLock;
  const auto body = [&]() -> bool {
    if (!c.IsPhysicalOrder()) {
      // The bookmark is a key of the current index: its record, or the
      // nearest one (the last when none follows).
      uint8_t key[kKeyBufferSize] = {};
      std::memcpy(key, bookmark, c.keySize_);
      const bool found = c.FindKeyPosition(key, true, keepState);
      if (!keepState && c.eof_ && !c.bof_) c.GoToLast();
      c.FetchCurrentRecord(true, alone);
      return keepState || found;
    }
    const bool bof = c.bof_;
    const bool eof = c.eof_;
    int32_t recordNo = 0;
    std::memcpy(&recordNo, bookmark, 4);
    c.SetToPhysicalRecord(recordNo);
    // Keeping the state: a cursor before the first or after the last record
    // stays there (its next or prior read starts from the ends again).
    if (keepState && !(c.bof_ && c.eof_)) {
      c.bof_ = bof;
      c.eof_ = eof;
    }
    c.FetchCurrentRecord(true, alone);
    if (keepState) return true;
    std::array<uint8_t, kMaxBookmarkSize> current{};
    c.GetBookmark(current.data());
    return c.CompareBookmarks(current.data(), bookmark) == 0;
  };
  if (noLock) return body();
  return c.ReadFramed(body);
}

void TLocalBackend::SetToBegin() {
  TDataCursor& c = cursor_;
  c.CheckOpen();
  c.ReadFramed([&] {
    c.GoToFirst();
    if (c.IsPhysicalOrder()) {
      // The step back from the first visible record passes none: the
      // position stays on it, before it (no pass back over the slots).
      if (c.GetRecordCount() == 0) {
        c.SetEmptyPosition();
      } else {
        c.bof_ = true;
        c.eof_ = false;
      }
    } else if ((c.rangeActive_ || c.filtering_.Active()) && !(c.bof_ && c.eof_)) {
      // The step back from the first record of a range would stop on the
      // key before the range, whose record the fetch would then read for
      // nothing: the position stays on the first record, before it, as a
      // step back from the first record of the whole index leaves it. The
      // step back from the first visible record finds none and comes back
      // to it over every hidden entry before it, both ways: the same place
      // without the walk.
      c.bof_ = true;
    } else {
      c.MoveBy(-1);
    }
    c.FetchCurrentRecord(true);
  });
}

void TLocalBackend::SetToEnd() {
  TDataCursor& c = cursor_;
  c.CheckOpen();
  c.ReadFramed([&] {
    c.GoToLast();
    if ((c.rangeActive_ || c.filtering_.Active()) && !c.IsPhysicalOrder() &&
        !(c.bof_ && c.eof_)) {
      // As SetToBegin: after the last record of the range (the last
      // visible record), on it.
      c.eof_ = true;
    } else {
      c.MoveBy(1);
    }
    c.FetchCurrentRecord(false);
  });
}

uint32_t TLocalBackend::GetPhysicalRecordNumber() const {
  TDataCursor& c = cursor_;
  if (c.beginPending_) c.TakePendingBegin();
  if ((c.bof_ && c.eof_) || c.pageCopy_ == nullptr || c.entryIndex_ < 1 ||
      c.entryIndex_ > c.pageCopy_->KeyCount) {
    return 0;
  }
  return c.pageCopy_->GetEntryPointer(c.entryIndex_);
}

int32_t TLocalBackend::GetRecordNumber() const {
  TDataCursor& c = cursor_;
  if (c.beginPending_) {
    // Before the first record of the index the open chose: number 1, as
    // SetToBegin leaves it. After a switch it is the place of that record
    // in the new order.
    if (c.beginIndex_ == c.indexNumber_) return 1;
    c.TakePendingBegin();
  }
  if (c.sequenceNumber_ < 1 || (c.bof_ && c.eof_)) return 0;
  if (c.filtering_.Active() || c.noKeyCounts_) {
    // Visible entries (every entry of an index without keys-below counts)
    // are counted from the range start once, then kept while the moves
    // step.
    if (c.visibleNumber_ < 1) {
      c.visibleNumber_ = c.CountVisibleBefore() + 1;
    }
    return c.visibleNumber_;
  }
  return c.sequenceNumber_ - c.rangeStart_ + 1;
}

uint32_t TLocalBackend::GetRecordCount() const {
  TDataCursor& c = cursor_;
  if (c.filtering_.Active()) {
    // A lazy filter is completed first: the count is of every record.
    return c.filtering_.LazyPending() ? c.filtering_.CompletedCount()
                                      : c.filtering_.FilteredCount();
  }
  if (!c.IsPhysicalOrder()) {
    if (c.rangeStart_ < 1 || c.rangeEnd_ < 1 || c.rangeEnd_ < c.rangeStart_) return 0;
    return static_cast<uint32_t>(c.rangeEnd_ - c.rangeStart_ + 1);
  }
  return c.GetTableRecordCount();
}

bool TLocalBackend::SetToRecNo(int32_t n) {
  TDataCursor& c = cursor_;
  c.CheckOpen();
  return c.ReadFramed([&] {
    c.SetToRecordNumber(n);
    c.FetchCurrentRecord(true);
    return !c.bof_ && !c.eof_ && c.GetRecordNumber() == n;
  });
}

}  // namespace ordo
