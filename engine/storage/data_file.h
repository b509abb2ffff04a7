#pragma once
// The object behind one table's ".DAT" file (layout: data_header.h).
//
// TDataFile keeps the header and the field descriptors in memory, hands out
// records pinned through a cache of TRecord objects (the chain neighbours of
// the record found last, MRU probe of 4, hash lookup, read-ahead on a miss, write-back in runs of consecutive records,
// a pool of 64 spare objects made in a slab of record blocks (record.h);
// mechanism in item_cache.h), manages the LIFO
// chain of deleted records, gives out record and BLOB ids and takes the
// file's record and table write lock bytes.
//
// The open table that owns it is reached only through TTableHooks, the
// cursor a caller passes in only through TCursorHooks (storage_hooks.h).
//
// Invariants:
// - The header in memory was checked (DataHeaderFault) when it was read or
//   taken from the disk; F and R of an open file never change under it.
// - Every cached record lies in 1 .. next record number - 1; records at or
//   beyond the next record number are never read from the file.
// - Modified records keep their flag until the write that carries them
//   succeeded; a failed write-back can be retried and loses nothing.
// - The free chain is checked as it is used: an insert never reuses a record
//   that is not deleted; a broken chain raises ORDO_FILECORRUPT.
// One thread at a time; each seek with its read or write runs inside the
// shared file object's section.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/files/field_types.h"
#include "engine/storage/data_header.h"
#include "engine/storage/item_cache.h"
#include "engine/storage/record.h"
#include "engine/storage/record_sort.h"
#include "engine/storage/storage_hooks.h"
#include "engine/storage/table_file.h"

namespace ordo {

// Records read at once on a miss: this many bytes' worth, at least one record.
inline constexpr uint32_t kDataReadAheadBytes = 8192;
// The largest run a sequential read takes into the scan buffer at once.
inline constexpr uint32_t kDataScanBytes = 128 * 1024;
// Bytes read around a random record miss while the record cache has room.
inline constexpr uint32_t kDataReadAroundBytes = 8 * 1024;
inline constexpr size_t kRecordPoolSize = 64;
inline constexpr uint32_t kRecordProbeCount = 4;
inline constexpr uint32_t kRecordCacheGrowStep = 64;
// A hit on a record among the newest eighth of a large cache stays in place.
inline constexpr uint32_t kRecordYoungShare = 8;

class TRepairLog;  // data_file_repair.h

// How a record is fetched into the record cache (GetRecordBuffer): the
// direction of a read in sequence, the cursor's record count, read-ahead.
struct TRecordReadOptions {
  bool Forward = false;
  bool UseCursorCount = false;
  bool ReadAhead = false;
};

class TDataFile final : public TTableFile, private TCacheBackEnd<TRecord> {
 public:
  explicit TDataFile(TTableHooks* table);
  ~TDataFile() override;

  void Open() override;
  void Close() override;

  // Header and descriptors.
  void ReadHeader();
  // WriteHeader, MarkHeaderChanged, CheckHeaderChanged: TTableFile.
  void GetHeader(void* buffer) const;
  const TDataHeader& Header() const { return headerImage_; }
  uint32_t GetChangeCount() const { return headerImage_.ChangeCount; }
  bool IsHeaderChanged() const { return headerImage_.HeaderChanged != 0; }
  void ReadFieldDescriptors();
  bool WriteFieldDescriptors();

  // Records.
  bool GetRecordBuffer(TCursorHooks* cursor, uint32_t recordNo, TRecord*& record,
                       const TRecordReadOptions& options);
  // Copies record recordNo into target (its number and bytes) for reading,
  // without handing a cached record out: the cached record when there is
  // one (it carries this process's changes), else the scan buffer's image,
  // else (on a read in sequence) a run of records read into the scan buffer
  // with one read, else the record read into the cache as GetRecordBuffer
  // does. A miss takes the cursor's change check first, as GetRecordBuffer
  // does; false when that check re-synchronised the cursor.
  bool ReadRecordCopy(TCursorHooks* cursor, uint32_t recordNo, TRecord& target, bool forward,
                      bool useCursorCount);
  // The same read into a plain buffer of R bytes (a block read's slot): the
  // bytes the record copy would hold, with no record object between.
  bool ReadRecordImage(TCursorHooks* cursor, uint32_t recordNo, uint8_t* target, bool forward,
                       bool useCursorCount);
  // Copies the records first, first + 1, ... as ReadRecordImage gives them
  // (R bytes each, one after another into target) while they are served
  // from the scan buffer, at most `most`: it stops at the first record that
  // is cached (it may carry this process's changes) or not in the scan
  // buffer. Answers how many were copied; reads nothing from the file and
  // takes no change check (the scan buffer's records were read under one).
  uint32_t CopyScanRun(uint32_t first, uint32_t most, uint8_t* target);
  // The records first, first + 1, ... where the scan buffer holds them, to
  // be read in place: the image of record first (R bytes a record, one
  // after another, unscrambled) with count set to how many lie there, at
  // most `most`; nullptr (count 0) when record first is not in the buffer
  // or some cached record carries a change of this process not yet written
  // (a cached record otherwise holds the file's bytes, as the buffer does:
  // a change by another process drops both). Only the word at 1 differs
  // from what ReadRecordImage gives: it is the file's, not the record's
  // number. Reads nothing and takes no change check; the images stay as
  // they are until the next read, write or discard of this file's records.
  const uint8_t* ScanRunInPlace(uint32_t first, uint32_t most, uint32_t& count) const;
  // This process's change check found the records as it left them: the scan
  // buffer its own writes kept up to date (WriteRun) is served again.
  void ScanChecked() { scanRecheck_ = false; }
  // Whether record recordNo can be read without reading the file.
  bool HoldsRecord(uint32_t recordNo) const {
    return cache_.Peek(recordNo) != nullptr || InScan(recordNo);
  }
  // Hints that record recordNo is about to be read: HintRecordSlot (its
  // lookup comes in several steps) brings the index slot the lookup starts
  // at into the processor's cache, HintRecord (a few steps, after the slot
  // hint) its cached object and the record's bytes behind it (a slab
  // record's buffer follows the object).
  void HintRecordSlot(uint32_t recordNo) const { cache_.PrefetchSlot(recordNo); }
  void HintRecord(uint32_t recordNo) const {
    cache_.PrefetchItem(recordNo, sizeof(TRecord) + headerImage_.RecordSize);
  }
  // Reads the records numbered in `numbers` (ascending, unique) that are
  // below the next record number and not held yet into the cache, one read
  // per run of consecutive numbers, at most half the cache's budget. The
  // caller has taken the change check the reads need.
  void PrefetchRecords(std::span<const uint32_t> numbers);
  void UnpinRecord(TRecord* record);
  TRecord* NewRecordObject();
  void DisposeRecordObject(TRecord*& record);
  bool TakeFreeRecord(TCursorHooks* cursor, TRecord*& record);
  // Appends in runs to a table held exclusively (a query's result being
  // filled), past the cache: WriteAppendedImages writes count record images
  // (R bytes each, unscrambled; scrambled in place on an encrypted table) as
  // records first .. first + count - 1, which lie at or past the next record
  // number, so they are neither read nor cached nor counted yet;
  // AdoptAppendedRecords then makes the count records written from the next
  // record number on part of the file (the next record number and, as the
  // last id they took, the last record id move past them).
  void WriteAppendedImages(uint32_t first, uint8_t* images, uint32_t count);
  void AdoptAppendedRecords(uint32_t count, uint32_t lastRecordID);
  // The same for a few records kept in memory: the count images become
  // records from the next record number on, held modified in the cache
  // (written when the cache needs room, at a flush or the close).
  void CacheAppendedImages(const uint8_t* images, uint32_t count, uint32_t lastRecordID);
  void FreeRecord(TRecord* record);
  // Before a change of the cached record: a record that still holds the
  // bytes it was written or read as holds the file's (a change by another
  // process drops the cache), so a write phase's journal keeps them as the
  // record's before-image instead of reading it once more
  // (TWriteHook::AfterRead).
  void OfferStoredImage(const TRecord& record);
  uint32_t GetFirstFreeRecord() const;
  bool WriteDirtyRecords();
  void DiscardRecords();
  void TrimRecordCache();

  // Id counters.
  uint32_t NextRecordID();
  void SetLastRecordID(uint32_t id);
  uint32_t GetLastRecordID() const { return headerImage_.LastRecordID; }
  uint32_t NextBlobID();

  // Creating, emptying, restructuring.
  void InitDataHeader(uint16_t languageID, uint16_t sortID, uint16_t userMajor, uint16_t userMinor,
                      bool encrypted, std::string_view password, std::string_view description,
                      uint32_t blobBlockSize, std::span<const TFieldDescriptor> fields);
  void Truncate();
  // The file handler's cut at a given end.
  using TFileHandler::Truncate;
  void SetHeaderInfo(std::string_view password, std::string_view description, uint32_t lastRecordID,
                     uint16_t userMajor, uint16_t userMinor);

  // Field descriptors (positions are 1-based).
  void GetFieldDescriptor(uint32_t position, TFieldDescriptor& buffer) const;
  bool GetFieldDescriptorByNumber(uint16_t fieldNo, TFieldDescriptor& buffer) const;
  bool GetFieldDescriptorByName(std::string_view name, TFieldDescriptor& buffer) const;
  uint32_t GetFieldIndex(std::string_view name) const;
  void SetFieldDescriptor(uint32_t position, const TFieldDescriptor& definition);
  std::span<const TFieldDescriptor> FieldDescriptors() const { return descriptors_; }

  // Header getters.
  uint16_t GetFieldCount() const { return headerImage_.FieldCount; }
  uint16_t GetBlobFieldCount() const { return headerImage_.BlobFieldCount; }
  uint32_t GetRecordSize() const { return headerImage_.RecordSize; }
  uint32_t GetBlobBlockSize() const;
  uint16_t GetLanguageID() const { return headerImage_.LanguageID; }
  uint16_t GetSortID() const { return headerImage_.SortID; }
  uint16_t GetUserMajorVersion() const { return headerImage_.UserMajorVersion; }
  uint16_t GetUserMinorVersion() const { return headerImage_.UserMinorVersion; }
  uint8_t GetVersion() const { return headerImage_.Version; }
  bool GetEncrypted() const { return headerImage_.Encrypted != 0; }
  // Next record number - 1 (0 for a header kept for a repair whose next
  // record number is 0).
  uint32_t GetRecordCount() const {
    const uint32_t next = headerImage_.NextRecordNumber;
    return next > 0 ? next - 1 : 0;
  }
  uint32_t GetNextRecordNumber() const { return headerImage_.NextRecordNumber; }
  std::string GetDescription() const;
  std::string GetPassword() const;
  uint32_t GetReadAheadCount() const { return readAheadCount_; }

  // Verify and repair of the header and descriptors (data_file_repair.cpp).
  // OpenForRepair opens like Open but keeps a damaged header and damaged
  // descriptors as they are, for RepairDataFile; it refuses only what no
  // repair mends (more than 1024 fields, a BLOB block size out of range, a
  // descriptor area cut short). CheckVersion and VerifyDataFile raise at the
  // first fault; RepairDataFile logs every finding and, unless verifyOnly,
  // fixes the cached header and descriptors (written at the next flush) and
  // cuts a ragged end of the file at once. True when nothing was found.
  void OpenForRepair();
  void CheckVersion() const;
  void VerifyDataFile();
  bool RepairDataFile(TRepairLog* cursor, bool verifyOnly);

  // Record sort (record_sort.cpp): reorders every record of an index-less
  // table held exclusively by the key of the given fields (each descriptor's
  // Descending byte counts), optionally dropping equal keys (distinct) or
  // folding them into one record per key through the callbacks (grouping),
  // and keeping at most limit records or groups (-1: all). Records are
  // renumbered 1..n with record ids 1..n; deleted records are dropped. Small
  // tables (every record cached) sort in memory, others through run files in
  // the owner's private directory. Answers the table's record count
  // afterwards (also handed to owner.SetRecordCount when it changed).
  uint32_t SortRecords(TSortTableHooks& owner, std::span<const TFieldDescriptor> fields,
                       const TSortOptions& options);

  // Lock bytes.
  // The write lock (TTableFile) is the one byte at kWriteLockPosition.
  bool LockRecord(uint32_t recordNo);
  bool UnlockRecord(uint32_t recordNo);

  // A header and its field descriptors given from outside the file, checked
  // like a header read from disk (ORDO_HEADERCORRUPT, nothing taken).
  void TakeHeaderImage(const TDataHeader& header, std::vector<TFieldDescriptor> fields);
  // The counters given from outside the file: the record count (checked
  // against the most a table holds, ORDO_HEADERCORRUPT), the last record id
  // and the stored last-update stamp.
  void TakeCounters(uint32_t recordCount, uint32_t lastRecordId, double storedUpdate);

  // Cache inspection (owners and tests).
  const TItemCache<TRecord>& RecordCache() const { return cache_; }
  size_t CachedRecordCount() const { return cache_.Count(); }

  // Before-images of one record change (TTableFile): the header and the
  // records handed out while it is open.
  void OpenBeforeImages() override;
  void RestoreBeforeImages() override;
  void CloseBeforeImages() override;
  void TrimGrownCaches() override;

  // Scrambling of stored record images (encrypted tables); used by TRecord.
  void ScrambleRecordImage(uint8_t* image, uint32_t size) const;
  void UnscrambleRecordImage(uint8_t* image, uint32_t size) const;

 private:
  // The header-change protocol's view of this kind's header (TTableFile).
  THeaderImage HeaderImage() override;
  void StampHeader(uint8_t* image) override;
  const char* StoredHeaderFault(const uint8_t* stored) const override;
  // TCacheBackEnd
  void WriteRun(std::span<TRecord* const> run) override;
  bool WriteDirtyForReuse() override;
  bool KeepsModifiedItems() const override;
  size_t ItemsInFile() const override {
    const uint32_t next = headerImage_.NextRecordNumber;
    return next > 1 ? next - 1 : 0;
  }
  [[noreturn]] void RaiseCacheCorrupt() override;

  // Takes the header read (got bytes of it arrived) and the field
  // descriptors stored after it (unscrambled in place); a header or
  // descriptors that are not sound raise 8961.
  void TakeHeader(const TDataHeader& stored, int32_t got);
  void TakeFieldDescriptors(uint8_t* stored);

  uint32_t CacheLimit() const;
  TRecord* ReadRecords(uint32_t recordNo, uint32_t count, bool forward);
  // The count records from first on, recordNo among them (the one answered);
  // the first required of them must arrive, the rest may lie past the
  // file's end (this process's own appends not yet written).
  TRecord* ReadRecords(uint32_t first, uint32_t count, bool forward, uint32_t recordNo,
                       uint32_t required);
  // The run of records read for a random miss on recordNo (when the caller
  // allows reading more than the record): while the cache
  // has free room, the aligned group of kDataReadAroundBytes holding it, so
  // the records beside it need no read of their own later; otherwise the
  // record alone. Caching them evicts nothing.
  // pending: records of the run being gathered that are not cached yet.
  void ReadAroundRun(uint32_t recordNo, uint32_t pending, uint32_t& first, uint32_t& count) const;
  // Reads bytes from record first on into buffer; answers the whole records
  // that arrived. Fewer than requiredBytes arriving is an error, but for this
  // process's own unwritten records.
  uint32_t ReadRun(uint32_t first, uint8_t* buffer, uint64_t bytes,
                   uint64_t requiredBytes = UINT64_MAX);
  bool ReadsInSequence(uint32_t recordNo, bool forward) const;
  // ReadRecordCopy's walk with what it takes handed on: fromRecord(const
  // TRecord&) for a cached record, fromImage(const uint8_t*) for an
  // unscrambled scan-buffer image of R bytes.
  template <class FromRecord, class FromImage>
  bool ReadRecordWith(TCursorHooks* cursor, uint32_t recordNo, bool forward, bool useCursorCount,
                      FromRecord&& fromRecord, FromImage&& fromImage);
  bool FillScan(uint32_t recordNo, bool forward);
  bool InScan(uint32_t recordNo) const {
    return !scanRecheck_ && recordNo - scanFirst_ < scanCount_ &&
           recordNo < headerImage_.NextRecordNumber;
  }
  // The scan buffer holds the record but serves it only once a change check
  // finds the records as this process's own write left them (ScanChecked).
  bool InScanAwaitingCheck(uint32_t recordNo) const {
    return scanRecheck_ && recordNo - scanFirst_ < scanCount_ &&
           recordNo < headerImage_.NextRecordNumber;
  }
  void DropScan() {
    scanCount_ = 0;
    scanRecheck_ = false;
  }
  // A miss of GetRecordBuffer on a record of the scan buffer while every
  // other writer is kept out: the record is cached from the buffer's image,
  // and a write phase's journal keeps that image as the file's bytes.
  TRecord* TakeFromScan(uint32_t recordNo, bool forward);
  // WriteRun's written images (count records from first on, as stored)
  // copied over the images of the scan buffer's first scanCount records.
  void PatchScan(uint32_t first, const uint8_t* stored, uint32_t count, uint32_t scanCount);
  void StoreHeaderStrings(std::string_view password, std::string_view description);
  std::string ReadHeaderString(std::string_view stored) const;
  uint64_t RecordOffset(uint32_t n) const {
    return RecordPosition(headerImage_.FieldCount, headerImage_.RecordSize, n);
  }

  TDataHeader headerImage_{};
  std::vector<TFieldDescriptor> descriptors_;
  bool descriptorsChanged_ = false;
  // Transfer buffers: every byte used was read or stored first.
  TIoBytes readBuffer_;
  TIoBytes writeBuffer_;
  uint32_t readAheadCount_ = 0;
  uint32_t lastAsked_ = 0;  // the record handed out last (read-ahead follows sequences)
  // The scan buffer: unscrambled images of records scanFirst_ ..
  // scanFirst_ + scanCount_ - 1 as the file held them when they were read
  // under the cursor's change check. Only records not cached are served from
  // it; every write of records, discard, truncation and restore drops it, so
  // it never holds bytes older than the file's. scanRun_ is the size of the
  // next run: it doubles while runs follow one another, up to kDataScanBytes.
  // A write of records made by this process copies the written images in
  // instead, and sets scanRecheck_: once this process's write lock is gone
  // another may write, so the buffer serves nothing (InScan) until a change
  // check finds the records unchanged (ScanChecked) or drops it. Another
  // process's change is seen at the same reads as with the buffer dropped.
  std::vector<uint8_t> scanBuffer_;
  uint32_t scanFirst_ = 0;
  uint32_t scanCount_ = 0;
  bool scanRecheck_ = false;
  uint32_t scanRun_ = 0;
  std::vector<uint32_t> prefetchList_;
  // Declared before the pool and the cache: it outlives the records they own.
  TRecordSlab slab_;
  TItemPool<TRecord> pool_;
  TItemCache<TRecord> cache_;

  // Before-images of one record change.
  TDataHeader headerBefore_{};
  TBeforeImages<TRecord> recordsBefore_;
};

}  // namespace ordo
