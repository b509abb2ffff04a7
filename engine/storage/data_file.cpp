#include "engine/storage/data_file.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <utility>

#include "engine/files/engine_error.h"
#include "engine/files/locale.h"
#include "engine/files/scrambler.h"
#include "platform/format_settings.h"

namespace ordo {

TDataFile::TDataFile(TTableHooks* table)
    : TTableFile(table, static_cast<int64_t>(kWriteLockPosition), 1),
      pool_(kRecordPoolSize, [this] { return slab_.Make(this); }),
      cache_(pool_, *this, {kRecordProbeCount, kRecordCacheGrowStep, 0, kRecordYoungShare}),
      recordsBefore_([this] { return std::make_unique<TRecord>(this); },
                     [](TRecord& copy, const TRecord& record) {
                       copy.SetSize(record.GetSize());
                       copy.Assign(record);
                     }) {
  headerImage_.NextRecordNumber = 1;
  headerImage_.RecordSize = kRecordHeaderSize;
}

TDataFile::~TDataFile() {
  CloseQuietly();
}

void TDataFile::RaiseCacheCorrupt() {
  RaiseError(ORDO_FILECORRUPT);
}

uint32_t TDataFile::CacheLimit() const {
  const TCacheSettings settings = table_->GetCacheSettings();
  const uint32_t size = headerImage_.RecordSize;
  if (size == 0) return settings.DataBufferCount;
  return std::min(settings.DataBufferSize / size, settings.DataBufferCount);
}

// ---------------------------------------------------------------------------
// Open and close
// ---------------------------------------------------------------------------

void TDataFile::Open() {
  if (IsOpen) return;
  readAheadCount_ = 0;
  DropScan();
  scanRun_ = 0;
  descriptors_.clear();
  OpenAndRead([this] {
    // The header and, in most tables, the field descriptors after it come
    // with one read.
    std::array<uint8_t, kIoBufferStep> head;  // only the bytes read are used
    const int32_t got = ReadAt(0, head.data(), static_cast<int32_t>(head.size()), true);
    // A table of an older format is named as such before anything of its
    // layout (the header checks, the field descriptors) is read as ours.
    TDataHeader stored{};
    if (got >= static_cast<int32_t>(kDataHeaderSize)) {
      std::memcpy(&stored, head.data(), kDataHeaderSize);
      if (stored.Version < kDataFileVersion) RaiseError(ORDO_OLDVERSION);
    }
    TakeHeader(stored, got);
    readAheadCount_ = std::max<uint32_t>(1, kDataReadAheadBytes / headerImage_.RecordSize);
    const uint32_t size = headerImage_.FieldCount * kFieldDescriptorSize;
    if (got - static_cast<int64_t>(kDataHeaderSize) >= static_cast<int64_t>(size)) {
      TakeFieldDescriptors(head.data() + kDataHeaderSize);
    } else {
      ReadFieldDescriptors();
    }
    cache_.SetCapacity(CacheLimit());
  });
}

void TDataFile::Close() {
  if (!IsOpen) return;
  descriptors_.clear();
  DiscardRecords();
  TFileHandler::Close();
}

// ---------------------------------------------------------------------------
// Header and descriptors
// ---------------------------------------------------------------------------

void TDataFile::ReadHeader() {
  TDataHeader stored{};
  TakeHeader(stored, ReadAt(0, &stored, kDataHeaderSize, true));
}

void TDataFile::TakeHeader(const TDataHeader& stored, int32_t got) {
  if (got < static_cast<int32_t>(kDataHeaderSize) || DataHeaderFault(stored) != nullptr) {
    RaiseError(ORDO_HEADERCORRUPT);
  }
  headerImage_ = stored;
  headerImage_.HeaderChanged = 0;
}

TTableFile::THeaderImage TDataFile::HeaderImage() {
  static_assert(offsetof(TDataHeader, ChangeCount) == 0);
  return {.Bytes = reinterpret_cast<uint8_t*>(&headerImage_),
          .Size = kDataHeaderSize,
          .ChangedFlagAt = offsetof(TDataHeader, HeaderChanged),
          .Scrambled = false};
}

namespace {

// The local time to the second, worked out once per second of the clock: a
// run of posts stamps every header it writes with it.
double StampTime() {
  thread_local int64_t second = -1;
  thread_local double stamp = 0;
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  if (now != second) {
    stamp = platform::NowToTheSecond();
    second = now;
  }
  return stamp;
}

}  // namespace

void TDataFile::StampHeader(uint8_t* image) {
  auto& header = *reinterpret_cast<TDataHeader*>(image);
  header.EngineVersion = kEngineVersion;
  header.SetLastUpdate(StampTime() - kUpdateTimeDelta);
}

const char* TDataFile::StoredHeaderFault(const uint8_t* stored) const {
  // Another process wrote the header. Its field layout cannot change while
  // the table is open here (a restructure needs the table exclusively), so
  // a different F or R is a corrupt header, never something to adopt.
  const auto& header = *reinterpret_cast<const TDataHeader*>(stored);
  if (const char* fault = DataHeaderFault(header)) return fault;
  if (header.FieldCount != headerImage_.FieldCount) return "field count changed";
  if (header.RecordSize != headerImage_.RecordSize) return "record size changed";
  return nullptr;
}

void TDataFile::GetHeader(void* buffer) const {
  std::memcpy(buffer, &headerImage_, kDataHeaderSize);
}

void TDataFile::ReadFieldDescriptors() {
  const uint32_t size = headerImage_.FieldCount * kFieldDescriptorSize;
  GrowIoBuffer(readBuffer_, size);
  if (size > 0) {
    const int32_t got =
        ReadAt(kDataHeaderSize, readBuffer_.data(), static_cast<int32_t>(size), true);
    if (got != static_cast<int32_t>(size)) RaiseError(ORDO_HEADERCORRUPT);
  }
  TakeFieldDescriptors(readBuffer_.data());
}

void TDataFile::TakeFieldDescriptors(uint8_t* stored) {
  const uint32_t count = headerImage_.FieldCount;
  const uint32_t size = count * kFieldDescriptorSize;
  std::vector<TFieldDescriptor> fields(count);
  if (size > 0) {
    if (GetEncrypted()) UnscrambleBuffer(stored, size, kTableScrambleStart);
    std::memcpy(fields.data(), stored, size);
  }
  if (FieldDescriptorFault(headerImage_, fields) != nullptr) RaiseError(ORDO_HEADERCORRUPT);
  descriptors_ = std::move(fields);
  descriptorsChanged_ = false;
}

bool TDataFile::WriteFieldDescriptors() {
  if (!descriptorsChanged_) return false;
  const uint32_t size = static_cast<uint32_t>(descriptors_.size()) * kFieldDescriptorSize;
  if (size > 0) {
    GrowIoBuffer(writeBuffer_, size);
    std::memcpy(writeBuffer_.data(), descriptors_.data(), size);
    if (GetEncrypted()) ScrambleBuffer(writeBuffer_.data(), size, kTableScrambleStart);
    WriteAt(kDataHeaderSize, writeBuffer_.data(), static_cast<int32_t>(size));
  }
  if (table_->GetCacheSettings().ForceBufferFlush) Flush();
  descriptorsChanged_ = false;
  return true;
}

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

bool TDataFile::GetRecordBuffer(TCursorHooks* cursor, uint32_t recordNo, TRecord*& record,
                                const TRecordReadOptions& options) {
  const bool forward = options.Forward;
  const bool useCursorCount = options.UseCursorCount;
  const bool readAhead = options.ReadAhead;
  record = nullptr;
  // Only a header kept for a repair can have a record size below the record
  // header (0 included); its records cannot be laid out, so none is handed out.
  if (headerImage_.RecordSize < kRecordHeaderSize) RaiseError(ORDO_HEADERCORRUPT);
  const uint32_t next = headerImage_.NextRecordNumber;
  // Record 0 and records beyond the one an append would make do not exist
  // (a stale bookmark or a corrupt pointer); nothing is read for them.
  if (recordNo == 0 || recordNo > next) RaiseError(ORDO_FILECORRUPT);

  if (recordNo == next) {
    if (!RecordFitsLimits(headerImage_.FieldCount, headerImage_.RecordSize, recordNo)) {
      RaiseError(ORDO_TABLEFULL);
    }
    TRecord* added = cache_.Add(recordNo);
    added->Pin();
    headerImage_.NextRecordNumber = next + 1;
    headerImage_.HeaderChanged = 1;
    record = added;
    return true;
  }

  TRecord* found = cache_.Find(recordNo);
  if (found == nullptr) {
    if (!table_->GetCacheSettings().StrictChangeDetection && cursor != nullptr &&
        cursor->ReadLockTable()) {
      return false;
    }
    // The other process's change check may have moved the end of the table.
    const uint32_t end = headerImage_.NextRecordNumber;
    if (recordNo >= end) RaiseError(ORDO_FILECORRUPT);
    uint32_t count = 1;
    if (readAhead && ReadsInSequence(recordNo, forward)) {
      count = readAheadCount_;
      if (useCursorCount && cursor != nullptr) {
        count = std::clamp<uint32_t>(cursor->GetReadAheadCount(readAheadCount_, forward), 1,
                                     std::max<uint32_t>(readAheadCount_, 1));
      }
    }
    // Never past the last record going forward, never before record 1 going back.
    count = forward ? std::min(count, end - recordNo) : std::min(count, recordNo);
    count = std::max<uint32_t>(count, 1);
    if (InScan(recordNo) && (Exclusive || table_->WritersLockedOut())) {
      found = TakeFromScan(recordNo, forward);
    } else if (count == 1 && readAhead) {
      uint32_t first = 0;
      ReadAroundRun(recordNo, 0, first, count);
      found = ReadRecords(first, count, true, recordNo, recordNo - first + 1);
    } else {
      found = ReadRecords(recordNo, count, forward);
    }
    if (found == nullptr || found->GetNumber() != recordNo) RaiseError(ORDO_FILECORRUPT);
  }
  if (recordsBefore_.IsOpen() && recordNo < headerBefore_.NextRecordNumber)
    recordsBefore_.Keep(*found, recordNo);
  lastAsked_ = recordNo;
  found->Pin();
  record = found;
  return true;
}

// Read-ahead pays only while records are read in sequence: the record asked
// for lies within one read-ahead span after (going forward) or before
// (going back) the one asked for last, or its neighbour on the side the
// reading comes from is cached or in the scan buffer (another reader's
// sequence). A random read takes its own record only, so it evicts no more
// than one record.
bool TDataFile::ReadsInSequence(uint32_t recordNo, bool forward) const {
  const uint32_t previous = lastAsked_;
  const uint32_t span = std::max<uint32_t>(readAheadCount_, 1);
  if (forward) {
    if (recordNo > previous && recordNo - previous <= span) return true;
    return recordNo > 1 && (InScan(recordNo - 1) || cache_.Peek(recordNo - 1) != nullptr);
  }
  if (previous > recordNo && previous - recordNo <= span) return true;
  return previous == 0 || InScan(recordNo + 1) || cache_.Peek(recordNo + 1) != nullptr;
}

template <class FromRecord, class FromImage>
bool TDataFile::ReadRecordWith(TCursorHooks* cursor, uint32_t recordNo, bool forward,
                               bool useCursorCount, FromRecord&& fromRecord,
                               FromImage&& fromImage) {
  if (headerImage_.RecordSize < kRecordHeaderSize) RaiseError(ORDO_HEADERCORRUPT);
  if (recordNo == 0 || recordNo > headerImage_.NextRecordNumber) RaiseError(ORDO_FILECORRUPT);
  const uint32_t size = headerImage_.RecordSize;
  if (recordNo < headerImage_.NextRecordNumber) {
    if (TRecord* cached = cache_.Find(recordNo)) {
      fromRecord(*cached);
      lastAsked_ = recordNo;
      return true;
    }
    // Not cached (the lookup above); only the change check below can cache
    // it meanwhile.
    bool cached = false;
    if (!InScan(recordNo) && ReadsInSequence(recordNo, forward)) {
      if (!table_->GetCacheSettings().StrictChangeDetection && cursor != nullptr) {
        // The buffer kept through this process's own write holds the
        // record: the files' counters, read without the short read lock,
        // vouch for it when they are still the ones that write left.
        if (InScanAwaitingCheck(recordNo) && cursor->UnchangedWithoutLock()) {
          ScanChecked();
        } else if (cursor->ReadLockTable()) {
          return false;
        }
      }
      // The change check may have moved the end of the table or dropped the
      // caches; a record cached meanwhile still comes first.
      if (recordNo >= headerImage_.NextRecordNumber) RaiseError(ORDO_FILECORRUPT);
      // A buffer kept through this process's own write serves again once
      // the check passed.
      cached = cache_.Peek(recordNo) != nullptr;
      if (!cached && !InScan(recordNo)) static_cast<void>(FillScan(recordNo, forward));
    }
    if (!cached && InScan(recordNo)) {
      fromImage(scanBuffer_.data() + size_t(recordNo - scanFirst_) * size);
      lastAsked_ = recordNo;
      return true;
    }
  }
  TRecord* record = nullptr;
  if (!GetRecordBuffer(cursor, recordNo, record,
                       {.Forward = forward, .UseCursorCount = useCursorCount, .ReadAhead = true}))
    return false;
  fromRecord(*record);
  record->Unpin();
  return true;
}

bool TDataFile::ReadRecordCopy(TCursorHooks* cursor, uint32_t recordNo, TRecord& target,
                               bool forward, bool useCursorCount) {
  const uint32_t size = headerImage_.RecordSize;
  return ReadRecordWith(
      cursor, recordNo, forward, useCursorCount,
      [&](const TRecord& record) { target.Assign(record); },
      [&](const uint8_t* image) { target.LoadImage(recordNo, image, size); });
}

namespace {

// An unscrambled file image copied to target made what a record holds: an
// active record's word at 1 is its own number (TRecord::LoadImage).
void TakeImage(uint8_t* target, uint32_t recordNo) {
  if (target[0] != rsActive) return;
  target[1] = static_cast<uint8_t>(recordNo);
  target[2] = static_cast<uint8_t>(recordNo >> 8);
  target[3] = static_cast<uint8_t>(recordNo >> 16);
  target[4] = static_cast<uint8_t>(recordNo >> 24);
}

}  // namespace

bool TDataFile::ReadRecordImage(TCursorHooks* cursor, uint32_t recordNo, uint8_t* target,
                                bool forward, bool useCursorCount) {
  const uint32_t size = headerImage_.RecordSize;
  return ReadRecordWith(
      cursor, recordNo, forward, useCursorCount,
      [&](const TRecord& record) {
        std::memcpy(target, record.GetBuffer(), std::min(size, record.GetSize()));
      },
      [&](const uint8_t* image) {
        std::memcpy(target, image, size);
        TakeImage(target, recordNo);
      });
}

uint32_t TDataFile::CopyScanRun(uint32_t first, uint32_t most, uint8_t* target) {
  const uint32_t size = headerImage_.RecordSize;
  if (size < kRecordHeaderSize) RaiseError(ORDO_HEADERCORRUPT);
  const bool anyCached = cache_.Count() != 0;
  uint32_t copied = 0;
  for (uint32_t recordNo = first; copied < most && InScan(recordNo); ++recordNo, ++copied) {
    if (anyCached && cache_.Peek(recordNo) != nullptr) break;
    uint8_t* slot = target + size_t(copied) * size;
    std::memcpy(slot, scanBuffer_.data() + size_t(recordNo - scanFirst_) * size, size);
    TakeImage(slot, recordNo);
  }
  if (copied > 0) lastAsked_ = first + copied - 1;
  return copied;
}

const uint8_t* TDataFile::ScanRunInPlace(uint32_t first, uint32_t most, uint32_t& count) const {
  count = 0;
  if (most == 0 || !InScan(first) || cache_.ModifiedCount() != 0) return nullptr;
  const uint32_t size = headerImage_.RecordSize;
  if (size < kRecordHeaderSize) RaiseError(ORDO_HEADERCORRUPT);
  // Records at or past the next record number are never served.
  const uint32_t held =
      std::min<uint32_t>(scanFirst_ + scanCount_, headerImage_.NextRecordNumber) - first;
  count = std::min(most, held);
  return scanBuffer_.data() + size_t(first - scanFirst_) * size;
}

// Reads a run of records starting at recordNo (going forward) or ending at
// it (going back) into the scan buffer with one read, unscrambled. The run
// doubles while it follows the previous one and starts again at the
// read-ahead count otherwise. False when recordNo did not arrive (records
// appended in memory and not yet written).
bool TDataFile::FillScan(uint32_t recordNo, bool forward) {
  const uint32_t size = headerImage_.RecordSize;
  const uint32_t end = headerImage_.NextRecordNumber;
  const uint32_t most = std::max<uint32_t>(1, kDataScanBytes / size);
  const uint32_t base = std::max<uint32_t>(readAheadCount_, 1);
  const bool follows =
      scanRun_ != 0 && (forward ? recordNo == scanFirst_ + scanCount_ : recordNo + 1 == scanFirst_);
  scanRun_ = follows ? std::min(most, scanRun_ * 2) : std::min(most, base);
  uint32_t count = forward ? std::min(scanRun_, end - recordNo) : std::min(scanRun_, recordNo);
  count = std::max<uint32_t>(count, 1);
  const uint32_t first = forward ? recordNo : recordNo - count + 1;
  const uint64_t bytes = uint64_t(count) * size;
  DropScan();
  // Once a run follows another (a scan), the buffer takes the longest run
  // the table can give at once, so the doubling runs do not grow (and
  // refill) it at every step; a first run takes only its own size, so a
  // table opened to show a record or two does not clear 128 KB.
  const uint32_t longest = follows ? std::max(count, std::min(most, end > 1 ? end - 1 : 1)) : count;
  GrowIoBuffer(scanBuffer_, uint64_t(longest) * size);
  // The run is not shown to the write hook: a record of it that a change
  // takes is shown alone when it is taken (TakeFromScan), and a journal
  // keeping reads under a transaction's lock would otherwise fill its bound
  // with the runs of a walk (kilobytes for each record it visits), leaving
  // no room for the before-images of the records the transaction changes.
  uint32_t arrived = 0;
  {
    TWriteHook* const hook = std::exchange(WriteHook, nullptr);
    struct TPutBack {
      TFileHandler& File;
      TWriteHook* Hook;
      ~TPutBack() { File.WriteHook = Hook; }
    } putBack{*this, hook};
    arrived = ReadRun(first, scanBuffer_.data(), bytes);
  }
  if (GetEncrypted()) {
    for (uint32_t i = 0; i < arrived; ++i) {
      UnscrambleRecordImage(scanBuffer_.data() + size_t(i) * size, size);
    }
  }
  scanFirst_ = first;
  scanCount_ = arrived;
  return InScan(recordNo);
}

uint32_t TDataFile::ReadRun(uint32_t first, uint8_t* buffer, uint64_t bytes,
                            uint64_t requiredBytes) {
  int32_t got =
      ReadAt(static_cast<int64_t>(RecordOffset(first)), buffer, static_cast<int32_t>(bytes), true);
  if (got < 0) got = 0;
  if (static_cast<uint64_t>(got) < std::min(bytes, requiredBytes)) {
    // Records appended in memory may not have reached the file yet; that is
    // only possible for this process's own changes.
    const bool tolerated = (Exclusive || table_->TransactionLocked()) && table_->GetFilesChanged();
    if (!tolerated) RaiseEngineError(ORDO_READERR, {.Table = FileName});
  }
  return static_cast<uint32_t>(got) / headerImage_.RecordSize;
}

TRecord* TDataFile::TakeFromScan(uint32_t recordNo, bool forward) {
  const uint32_t size = headerImage_.RecordSize;
  const uint8_t* image = scanBuffer_.data() + size_t(recordNo - scanFirst_) * size;
  TRecord* found = nullptr;
  {
    TItemCache<TRecord>::RegionGuard region(cache_, recordNo, 1);
    found = cache_.MergeRun(recordNo, 1, forward, recordNo, [&](TRecord& item, uint32_t) {
      item.LoadImage(recordNo, image, size);
    });
  }
  // The image is the file's bytes (scrambled again on an encrypted table),
  // as a read now would give them: a write phase's journal keeps them as
  // the before-image of the record instead of reading it once more.
  if (WriteHook != nullptr && found != nullptr) {
    const auto offset = static_cast<int64_t>(RecordOffset(recordNo));
    if (GetEncrypted()) {
      GrowIoBuffer(readBuffer_, size);
      std::memcpy(readBuffer_.data(), image, size);
      ScrambleRecordImage(readBuffer_.data(), size);
      WriteHook->AfterRead(*this, offset, readBuffer_.data(), static_cast<int32_t>(size));
    } else {
      WriteHook->AfterRead(*this, offset, image, static_cast<int32_t>(size));
    }
  }
  return found;
}

TRecord* TDataFile::ReadRecords(uint32_t recordNo, uint32_t count, bool forward) {
  return ReadRecords(forward ? recordNo : recordNo - count + 1, count, forward, recordNo, count);
}

TRecord* TDataFile::ReadRecords(uint32_t first, uint32_t count, bool forward, uint32_t recordNo,
                                uint32_t required) {
  const uint32_t size = headerImage_.RecordSize;
  const uint64_t bytes = uint64_t(count) * size;
  if (bytes > INT32_MAX) RaiseError(ORDO_FILECORRUPT);
  TItemCache<TRecord>::RegionGuard region(cache_, first, count);
  GrowIoBuffer(readBuffer_, bytes);
  const uint32_t arrived = ReadRun(first, readBuffer_.data(), bytes, uint64_t(required) * size);
  return cache_.MergeRun(first, arrived, forward, recordNo, [&](TRecord& item, uint32_t index) {
    item.LoadFrom(readBuffer_.data() + size_t(index) * size);
  });
}

void TDataFile::PrefetchRecords(std::span<const uint32_t> numbers) {
  if (headerImage_.RecordSize < kRecordHeaderSize) RaiseError(ORDO_HEADERCORRUPT);
  const size_t most = std::max<size_t>(1, CacheLimit() / 2);
  std::vector<uint32_t>& wanted = prefetchList_;
  wanted.clear();
  for (uint32_t n : numbers) {
    if (wanted.size() >= most) break;
    if (n != 0 && n < headerImage_.NextRecordNumber && !HoldsRecord(n)) wanted.push_back(n);
  }
  // The numbers come sorted: each run read is the group around a wanted
  // record (or the record alone once the cache is full), stretched over the
  // wanted records that follow it or its neighbours. Only the wanted records
  // must arrive; the others are what the read brings along.
  for (size_t start = 0; start < wanted.size();) {
    uint32_t first = 0;
    uint32_t count = 0;
    ReadAroundRun(wanted[start], 0, first, count);
    size_t end = start + 1;
    while (end < wanted.size() && wanted[end] <= first + count) {
      if (wanted[end] == first + count) {
        uint32_t nextFirst = 0;
        uint32_t nextCount = 0;
        ReadAroundRun(wanted[end], count, nextFirst, nextCount);
        count = nextFirst + nextCount - first;
      }
      ++end;
    }
    static_cast<void>(ReadRecords(first, count, true, wanted[start], wanted[end - 1] - first + 1));
    start = end;
  }
}

void TDataFile::ReadAroundRun(uint32_t recordNo, uint32_t pending, uint32_t& first,
                              uint32_t& count) const {
  first = recordNo;
  count = 1;
  const uint32_t size = headerImage_.RecordSize;
  const uint32_t group = size == 0 ? 1 : kDataReadAroundBytes / size;
  const uint32_t end = headerImage_.NextRecordNumber;
  if (group <= 1) return;
  const uint32_t start = (recordNo - 1) / group * group + 1;
  const uint32_t length = std::min(group, end - start);
  if (cache_.Count() + pending + length > CacheLimit()) return;
  first = start;
  count = length;
}

void TDataFile::UnpinRecord(TRecord* record) {
  if (record != nullptr) record->Unpin();
}

TRecord* TDataFile::NewRecordObject() {
  // A caller's record may outlive the file's slab: it comes from the heap.
  return new TRecord(this);
}

void TDataFile::DisposeRecordObject(TRecord*& record) {
  std::unique_ptr<TRecord> owned(record);
  record = nullptr;
  pool_.Push(owned);
}

uint32_t TDataFile::GetFirstFreeRecord() const {
  const uint32_t head = headerImage_.FirstFreeRecord;
  if (head == 0 || table_->HasNoPrimaryIndex()) return headerImage_.NextRecordNumber;
  return head;
}

bool TDataFile::TakeFreeRecord(TCursorHooks* cursor, TRecord*& record) {
  record = nullptr;
  // The record taken gets a new id; refuse before anything changes when the
  // ids have run out.
  if (headerImage_.LastRecordID >= kMaxCounterId) RaiseError(ORDO_FLDLIMIT);
  const uint32_t next = headerImage_.NextRecordNumber;
  const uint32_t number = GetFirstFreeRecord();
  TRecord* taken = nullptr;
  if (!GetRecordBuffer(cursor, number, taken, {.Forward = true})) return false;
  uint32_t link = 0;
  if (number != next) {
    // A reused record must be a deleted one whose link stays inside the file;
    // anything else is a broken chain, and using it would overwrite live data.
    link = taken->GetNextDeleted();
    if (taken->GetStatus() != rsDeleted || link >= next || link == number) {
      taken->Unpin();
      RaiseError(ORDO_FILECORRUPT);
    }
  }
  if (headerImage_.FirstFreeRecord != link) {
    headerImage_.FirstFreeRecord = link;
    headerImage_.HeaderChanged = 1;
  }
  record = taken;
  return true;
}

void TDataFile::WriteAppendedImages(uint32_t first, uint8_t* images, uint32_t count) {
  const uint32_t size = headerImage_.RecordSize;
  if (count == 0) return;
  if (size < kRecordHeaderSize || first < headerImage_.NextRecordNumber) {
    RaiseError(ORDO_FILECORRUPT);
  }
  if (!RecordFitsLimits(headerImage_.FieldCount, size, first + count - 1)) {
    RaiseError(ORDO_TABLEFULL);
  }
  DropScan();
  const size_t perWrite = std::max<size_t>(1, kMaxWriteBytes / size);
  for (uint32_t start = 0; start < count; start += static_cast<uint32_t>(perWrite)) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(perWrite, count - start));
    uint8_t* run = images + size_t(start) * size;
    if (GetEncrypted()) {
      for (uint32_t i = 0; i < n; ++i) ScrambleRecordImage(run + size_t(i) * size, size);
    }
    NoteSizeBeforeWrite();
    WriteAt(static_cast<int64_t>(RecordOffset(first + start)), run,
            static_cast<int32_t>(size_t(n) * size));
    table_->SetFilesChanged();
  }
}

void TDataFile::AdoptAppendedRecords(uint32_t count, uint32_t lastRecordID) {
  if (count == 0) return;
  headerImage_.NextRecordNumber = headerImage_.NextRecordNumber + count;
  if (lastRecordID > headerImage_.LastRecordID) headerImage_.LastRecordID = lastRecordID;
  headerImage_.HeaderChanged = 1;
}

void TDataFile::CacheAppendedImages(const uint8_t* images, uint32_t count, uint32_t lastRecordID) {
  const uint32_t size = headerImage_.RecordSize;
  if (size < kRecordHeaderSize) RaiseError(ORDO_HEADERCORRUPT);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t number = headerImage_.NextRecordNumber;
    if (!RecordFitsLimits(headerImage_.FieldCount, size, number)) RaiseError(ORDO_TABLEFULL);
    TRecord* record = cache_.Add(number);
    record->LoadImage(number, images + size_t(i) * size, size);
    record->SetModified(true);
    headerImage_.NextRecordNumber = number + 1;
    headerImage_.HeaderChanged = 1;
  }
  if (count > 0 && lastRecordID > headerImage_.LastRecordID) {
    headerImage_.LastRecordID = lastRecordID;
  }
}

void TDataFile::FreeRecord(TRecord* record) {
  if (record == nullptr || record->GetStatus() == rsDeleted) return;
  const uint32_t head = GetFirstFreeRecord();
  const uint32_t link = head != headerImage_.NextRecordNumber ? head : 0;
  record->SetStatus(rsDeleted);
  record->SetNextDeleted(link);
  headerImage_.FirstFreeRecord = record->GetNumber();
  headerImage_.HeaderChanged = 1;
}

void TDataFile::OfferStoredImage(const TRecord& record) {
  const uint32_t size = headerImage_.RecordSize;
  if (WriteHook == nullptr || !record.SameAsStored() || record.GetSize() != size) return;
  GrowIoBuffer(readBuffer_, size);
  record.StoreTo(readBuffer_.data());
  WriteHook->AfterRead(*this, static_cast<int64_t>(RecordOffset(record.GetNumber())),
                       readBuffer_.data(), static_cast<int32_t>(size));
}

bool TDataFile::WriteDirtyRecords() {
  return cache_.WriteDirty();
}

void TDataFile::DiscardRecords() {
  DropScan();
  cache_.Discard();
}

void TDataFile::TrimRecordCache() {
  cache_.Trim(CacheLimit());
}

void TDataFile::WriteRun(std::span<TRecord* const> run) {
  // The scan buffer comes back only once every write of the run went
  // through, each patched with what it wrote.
  const uint32_t scanCount = scanCount_;
  DropScan();
  const uint32_t size = headerImage_.RecordSize;
  // One write per run; only a run of more than 16 MB is written in pieces,
  // so the write buffer stays bounded whatever the record size.
  const size_t perWrite = std::max<size_t>(1, kMaxWriteBytes / size);
  for (size_t start = 0; start < run.size(); start += perWrite) {
    const size_t count = std::min(perWrite, run.size() - start);
    const size_t bytes = count * size;
    GrowIoBuffer(writeBuffer_, bytes);
    NoteSizeBeforeWrite();
    for (size_t i = 0; i < count; ++i) run[start + i]->StoreTo(writeBuffer_.data() + i * size);
    WriteAt(static_cast<int64_t>(RecordOffset(run[start]->GetNumber())), writeBuffer_.data(),
            static_cast<int32_t>(bytes));
    table_->SetFilesChanged();
    for (size_t i = 0; i < count; ++i) run[start + i]->MarkStored();
    if (scanCount != 0) {
      PatchScan(run[start]->GetNumber(), writeBuffer_.data(), static_cast<uint32_t>(count),
                scanCount);
    }
  }
  if (scanCount != 0) {
    scanCount_ = scanCount;
    scanRecheck_ = true;
  }
}

void TDataFile::PatchScan(uint32_t first, const uint8_t* stored, uint32_t count,
                          uint32_t scanCount) {
  const uint32_t size = headerImage_.RecordSize;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t recordNo = first + i;
    if (recordNo - scanFirst_ >= scanCount) continue;
    uint8_t* image = scanBuffer_.data() + size_t(recordNo - scanFirst_) * size;
    std::memcpy(image, stored + size_t(i) * size, size);
    UnscrambleRecordImage(image, size);
  }
}

bool TDataFile::KeepsModifiedItems() const {
  return table_->TransactionLocked() || WritesForReuseHeld();
}

bool TDataFile::WriteDirtyForReuse() {
  // A transaction keeps its changes in memory until it commits.
  if (KeepsModifiedItems()) return false;
  return cache_.WriteDirty();
}

void TDataFile::ScrambleRecordImage(uint8_t* image, uint32_t size) const {
  if (GetEncrypted()) ScrambleBuffer(image, size, kTableScrambleStart);
}

void TDataFile::UnscrambleRecordImage(uint8_t* image, uint32_t size) const {
  if (GetEncrypted()) UnscrambleBuffer(image, size, kTableScrambleStart);
}

// ---------------------------------------------------------------------------
// Before-images of one record change
// ---------------------------------------------------------------------------

void TDataFile::OpenBeforeImages() {
  OpenOperation();
  headerBefore_ = headerImage_;
  recordsBefore_.Open();
}

void TDataFile::RestoreBeforeImages() {
  DropScan();
  recordsBefore_.ForEach([&](const TRecord& image) {
    PutBackImage(cache_, image, [](TRecord& record, const TRecord& kept) { record.Assign(kept); });
  });
  DropItemsFrom(cache_, headerBefore_.NextRecordNumber);
  const uint32_t count = std::max<uint32_t>(headerImage_.ChangeCount, headerBefore_.ChangeCount);
  headerImage_ = headerBefore_;
  headerImage_.ChangeCount = count;
  MarkHeaderChanged();
  CutOperationWrites(static_cast<int64_t>(RecordOffset(headerImage_.NextRecordNumber)));
}

void TDataFile::TrimGrownCaches() {
  if (cache_.Capacity() > CacheLimit()) TrimRecordCache();
}

void TDataFile::CloseBeforeImages() {
  recordsBefore_.Close();
  CloseOperation();
}

// ---------------------------------------------------------------------------
// Id counters
// ---------------------------------------------------------------------------

uint32_t TDataFile::NextRecordID() {
  // Record ids are unique within the table (they end non-unique keys and are
  // the auto-increment values), so they never start again from 1.
  const uint32_t last = headerImage_.LastRecordID;
  if (last >= kMaxCounterId) RaiseError(ORDO_FLDLIMIT);
  headerImage_.LastRecordID = last + 1;
  headerImage_.HeaderChanged = 1;
  return last + 1;
}

void TDataFile::SetLastRecordID(uint32_t id) {
  if (headerImage_.LastRecordID == id) return;
  headerImage_.LastRecordID = id;
  headerImage_.HeaderChanged = 1;
}

uint32_t TDataFile::NextBlobID() {
  // A BLOB id only has to differ from the value's previous one; it wraps.
  uint32_t last = headerImage_.LastBlobID;
  if (last >= kMaxCounterId) last = 0;
  headerImage_.LastBlobID = last + 1;
  headerImage_.HeaderChanged = 1;
  return last + 1;
}

// ---------------------------------------------------------------------------
// Creating, emptying, restructuring
// ---------------------------------------------------------------------------

void TDataFile::InitDataHeader(uint16_t languageID, uint16_t sortID, uint16_t userMajor,
                               uint16_t userMinor, bool encrypted, std::string_view password,
                               std::string_view description, uint32_t blobBlockSize,
                               std::span<const TFieldDescriptor> fields) {
  // Every check comes before anything changes.
  if (fields.size() > kMaxFieldCount) RaiseError(ORDO_FLDLIMIT);
  size_t blobFields = 0;
  for (const TFieldDescriptor& field : fields) {
    if (field.FieldType == eftBlob && ++blobFields > kMaxBlobFieldCount) {
      RaiseError(ORDO_BLOBLIMIT);
    }
  }
  if (blobBlockSize != 0 &&
      (blobBlockSize < kMinBlobBlockSize || blobBlockSize > kMaxBlobBlockSize)) {
    RaiseError(ORDO_BLOBLIMIT);
  }
  const uint64_t recordSize = ComputeRecordSize(fields);
  if (recordSize > kMaxRecordSize) RaiseError(ORDO_RECTOOBIG);

  TDataHeader header{};
  header.LanguageID = languageID;
  header.SortID = sortID;
  header.UserMajorVersion = userMajor;
  header.UserMinorVersion = userMinor;
  header.Encrypted = encrypted ? 1 : 0;
  header.FieldCount = static_cast<uint16_t>(fields.size());
  header.BlobFieldCount = static_cast<uint16_t>(blobFields);
  header.BlobBlockSize = blobBlockSize;
  header.Version = kDataFileVersion;
  header.FirstFreeRecord = 0;
  header.NextRecordNumber = 1;
  header.LastRecordID = 0;
  header.ChangeCount = 0;
  header.RecordSize = static_cast<uint16_t>(recordSize);
  header.HeaderChanged = 1;

  DiscardRecords();
  headerImage_ = header;
  StoreHeaderStrings(password, description);
  descriptors_.assign(fields.begin(), fields.end());
  descriptorsChanged_ = true;
  readAheadCount_ = std::max<uint32_t>(1, kDataReadAheadBytes / headerImage_.RecordSize);
  cache_.SetCapacity(CacheLimit());
  CreateFile();
}

void TDataFile::StoreHeaderStrings(std::string_view password, std::string_view description) {
  if (GetEncrypted()) {
    headerImage_.Password.Assign(password.substr(0, kMaxPasswordLength));
    headerImage_.Description.Assign(description.substr(0, kMaxDescriptionLength));
    // Only the characters are scrambled; the length bytes stay plain.
    ScrambleBuffer(headerImage_.Password.Chars, headerImage_.Password.Length,
                   kHeaderTextScrambleStart);
    ScrambleBuffer(headerImage_.Description.Chars, headerImage_.Description.Length,
                   kHeaderTextScrambleStart);
  } else {
    headerImage_.Password.Assign({});
    headerImage_.Description.Assign(description.substr(0, kMaxDescriptionLength));
  }
}

std::string TDataFile::ReadHeaderString(std::string_view stored) const {
  std::string text(stored);
  if (GetEncrypted() && !text.empty()) {
    UnscrambleBuffer(text.data(), static_cast<uint32_t>(text.size()), kHeaderTextScrambleStart);
  }
  return text;
}

std::string TDataFile::GetDescription() const {
  return ReadHeaderString(headerImage_.Description.View());
}

std::string TDataFile::GetPassword() const {
  if (!GetEncrypted()) return std::string();
  return ReadHeaderString(headerImage_.Password.View());
}

uint32_t TDataFile::GetBlobBlockSize() const {
  const uint32_t size = headerImage_.BlobBlockSize;
  return size == 0 ? kDefaultBlobBlockSize : size;
}

void TDataFile::Truncate() {
  DropScan();
  TFileHandler::Truncate(static_cast<int64_t>(FirstRecordPosition(headerImage_.FieldCount)));
  if (table_->GetCacheSettings().ForceBufferFlush) Flush();
  // The change counter keeps counting, so an old value never comes round
  // again for a reader that still holds it.
  headerImage_.FirstFreeRecord = 0;
  headerImage_.NextRecordNumber = 1;
  headerImage_.LastRecordID = 0;
  headerImage_.HeaderChanged = 1;
}

void TDataFile::SetHeaderInfo(std::string_view password, std::string_view description,
                              uint32_t lastRecordID, uint16_t userMajor, uint16_t userMinor) {
  StoreHeaderStrings(password, description);
  headerImage_.LastRecordID = lastRecordID;
  headerImage_.UserMajorVersion = userMajor;
  headerImage_.UserMinorVersion = userMinor;
  headerImage_.HeaderChanged = 1;
}

// ---------------------------------------------------------------------------
// Field descriptors
// ---------------------------------------------------------------------------

void TDataFile::GetFieldDescriptor(uint32_t position, TFieldDescriptor& buffer) const {
  if (position < 1 || position > descriptors_.size()) RaiseError(ORDO_OUTOFRANGE);
  buffer = descriptors_[position - 1];
}

bool TDataFile::GetFieldDescriptorByNumber(uint16_t fieldNo, TFieldDescriptor& buffer) const {
  for (size_t i = 0; i < descriptors_.size(); ++i) {
    if (descriptors_[i].FieldNumber == fieldNo) {
      buffer = descriptors_[i];
      buffer.LookupPosition = static_cast<uint16_t>(i + 1);
      return true;
    }
  }
  return false;
}

bool TDataFile::GetFieldDescriptorByName(std::string_view name, TFieldDescriptor& buffer) const {
  const uint32_t position = GetFieldIndex(name);
  if (position == 0) return false;
  buffer = descriptors_[position - 1];
  buffer.LookupPosition = static_cast<uint16_t>(position);
  return true;
}

uint32_t TDataFile::GetFieldIndex(std::string_view name) const {
  // Names compare byte for byte after both are upper-cased in the table's
  // code page (so "año" finds "AÑO", but never "ANO").
  const uint16_t language = headerImage_.LanguageID;
  const uint16_t sort = headerImage_.SortID;
  std::string wanted(name);
  LocaleUpperCase(language, sort, wanted);
  for (size_t i = 0; i < descriptors_.size(); ++i) {
    std::string candidate = descriptors_[i].Name.Str();
    if (candidate.size() != wanted.size()) continue;
    LocaleUpperCase(language, sort, candidate);
    if (candidate == wanted) return static_cast<uint32_t>(i + 1);
  }
  return 0;
}

void TDataFile::SetFieldDescriptor(uint32_t position, const TFieldDescriptor& definition) {
  if (position < 1 || position > descriptors_.size()) RaiseError(ORDO_OUTOFRANGE);
  TFieldDescriptor& field = descriptors_[position - 1];
  field.FieldNumber = definition.FieldNumber.Get();
  field.Name.Assign(definition.Name.View());
  field.SubType = definition.SubType;
  field.Description.Assign(definition.Description.View());
  field.Required = definition.Required;
  field.MinValue.Assign(definition.MinValue.View());
  field.MaxValue.Assign(definition.MaxValue.View());
  field.DefaultValue.Assign(definition.DefaultValue.View());
  descriptorsChanged_ = true;
}

// ---------------------------------------------------------------------------
// Locks
// ---------------------------------------------------------------------------

bool TDataFile::LockRecord(uint32_t recordNo) {
  if (recordNo < 1 || recordNo > kMaxRecordCount) return false;
  return LockRange(true, static_cast<int64_t>(RecordLockPosition(recordNo)), 1);
}

bool TDataFile::UnlockRecord(uint32_t recordNo) {
  if (recordNo < 1 || recordNo > kMaxRecordCount) return false;
  return LockRange(false, static_cast<int64_t>(RecordLockPosition(recordNo)), 1);
}

// ---------------------------------------------------------------------------
// Header and counters given from outside the file
// ---------------------------------------------------------------------------

void TDataFile::TakeHeaderImage(const TDataHeader& header, std::vector<TFieldDescriptor> fields) {
  if (DataHeaderFault(header) != nullptr || fields.size() != header.FieldCount ||
      FieldDescriptorFault(header, fields) != nullptr) {
    RaiseError(ORDO_HEADERCORRUPT);
  }
  headerImage_ = header;
  descriptors_ = std::move(fields);
  descriptorsChanged_ = false;
}

void TDataFile::TakeCounters(uint32_t recordCount, uint32_t lastRecordId, double storedUpdate) {
  if (recordCount > kMaxRecordCount) RaiseError(ORDO_HEADERCORRUPT);
  headerImage_.NextRecordNumber = recordCount + 1;
  headerImage_.LastRecordID = lastRecordId;
  headerImage_.SetLastUpdate(storedUpdate - kUpdateTimeDelta);
}

}  // namespace ordo
