// The record sort of a data file.
//
// Paths:
//  - in memory, when every record of the table is cached: keys are built for
//    the cached records, sorted, and the output pass writes the records back
//    from record 1 on; the cache is emptied afterwards.
//  - external otherwise: dirty records are written and the cache emptied;
//    the table is read in runs of at most the run size, each run sorted by
//    its keys and written in stored (scrambled) form to a ".TMP" run file;
//    the runs are merged, at most a fan-in of run files at a time (merging
//    in several passes when there are more runs), and the last merge feeds
//    the output pass. A table that fits one run needs no run file.
// Run files are owned by TRunFile objects, so they are closed and deleted on
// every path out, errors included.
//
// The output pass (TOutputPass) drops equal keys (distinct) or folds them
// through the grouping callbacks, applies the limit, numbers the records it
// keeps 1..n (physical number and record id) and writes them in pieces of
// at most the run size. A limit of 0 keeps nothing; with grouping the pass
// ends only at a group boundary, after the last kept group was finished and
// passed its filter, so its aggregates and its filter outcome are complete.

#include "engine/storage/record_sort.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "engine/files/engine_error.h"
#include "engine/files/engine_utils.h"
#include "engine/files/file_handler.h"
#include "engine/files/locale.h"
#include "engine/storage/data_file.h"
#include "platform/process.h"

namespace ordo {

// ---------------------------------------------------------------------------
// Keys
// ---------------------------------------------------------------------------

namespace {

uint32_t ReadWord(const uint8_t* at) {
  return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

void PutWord(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

int Sign(int value) {
  return (value > 0) - (value < 0);
}

}  // namespace

TSortKeys::TSortKeys(std::span<const TFieldDescriptor> fields, bool caseInsensitive,
                     uint16_t languageId, uint16_t sortId)
    : caseInsensitive_(caseInsensitive), languageId_(languageId), sortId_(sortId) {
  uint32_t at = 0;
  parts_.reserve(fields.size());
  for (const TFieldDescriptor& field : fields) {
    TPart part{};
    part.Field = field;
    part.AutoInc = IsAutoIncField(field);
    if (part.AutoInc) {
      // The auto-increment value is the record id at 5; it is keyed as an
      // integer that is never null.
      part.Field.PhysicalSize = 4;
      part.Field.DeclaredSize = 0;
    }
    part.KeySize = FieldKeySize(part.Field);
    part.KeyOffset = at;
    part.Descending = field.Descending != 0;
    part.IsString = field.FieldType == eftString;
    at += uint32_t(part.KeySize) + 1;
    parts_.push_back(part);
  }
  length_ = at + 4;
}

void TSortKeys::BuildSortKey(const uint8_t* record, uint8_t* key) const {
  for (const TPart& part : parts_) {
    uint8_t* keyPart = key + part.KeyOffset;
    std::memset(keyPart, 0, size_t(part.KeySize) + 1);
    const uint32_t offset = part.Field.Offset;
    if (part.AutoInc) {
      keyPart[0] = 1;
      FieldValueToKey(part.Field, record + kRecordIdOffset, keyPart, caseInsensitive_,
                      part.Descending, languageId_, sortId_);
    } else {
      keyPart[0] = record[offset];
      FieldValueToKey(part.Field, record + offset + 1, keyPart, caseInsensitive_, part.Descending,
                      languageId_, sortId_);
    }
  }
  EncodeIntegerKey(static_cast<int32_t>(ReadWord(record + kRecordIdOffset)), key + length_ - 4);
}

int TSortKeys::CompareSortKeys(const uint8_t* key1, const uint8_t* key2, bool withRecordID) const {
  if (languageId_ == 0) {
    // Descending parts are inverted in the key: the whole key is one byte string.
    return Sign(std::memcmp(key1, key2, withRecordID ? length_ : length_ - 4));
  }
  for (const TPart& part : parts_) {
    const uint8_t* a = key1 + part.KeyOffset;
    const uint8_t* b = key2 + part.KeyOffset;
    int result = 0;
    if (part.IsString) {
      if (a[0] != b[0]) {
        result = a[0] < b[0] ? -1 : 1;
      } else {
        result =
            LocaleCompareStr(languageId_, sortId_, reinterpret_cast<const char*>(a + 1),
                             caseInsensitive_, part.KeySize, reinterpret_cast<const char*>(b + 1));
      }
      if (part.Descending) result = -result;
    } else {
      result = CompareBuffers(a, b, static_cast<uint16_t>(part.KeySize + 1), part.Descending);
    }
    if (result != 0) return result;
  }
  return withRecordID ? Sign(std::memcmp(key1 + length_ - 4, key2 + length_ - 4, 4)) : 0;
}

namespace {

// ---------------------------------------------------------------------------
// Run files
// ---------------------------------------------------------------------------

// One run file: a new temporary ".TMP" file, opened exclusively, in memory
// when the table is. It is open while it is written and again while a merge
// reads it, closed in between (a sort may make far more runs than the
// process may hold open); closed and deleted when the object goes.
class TRunFile {
 public:
  TRunFile(const std::string& directory, bool inMemory) {
    handler_.FileName = MakeTempFileName(directory, kSortRunExtension, inMemory);
    handler_.InMemory = inMemory;
    handler_.Exclusive = true;
    handler_.CreateFile();
  }
  void Open() { handler_.Open(); }
  void Close() noexcept { handler_.Close(); }
  ~TRunFile() {
    try {
      handler_.Close();
      handler_.DeleteFile();
    } catch (...) {
      // Nothing may escape a destructor; a file that cannot be deleted stays.
    }
  }
  TRunFile(const TRunFile&) = delete;
  TRunFile& operator=(const TRunFile&) = delete;

  void Append(const uint8_t* data, size_t bytes) {
    handler_.WriteAt(static_cast<int64_t>(size_), data, static_cast<int32_t>(bytes));
    size_ += bytes;
  }
  void ReadAt(uint64_t position, uint8_t* data, size_t bytes) {
    handler_.ReadAt(static_cast<int64_t>(position), data, static_cast<int32_t>(bytes), false);
  }

  uint32_t Records = 0;

 private:
  TFileHandler handler_;
  uint64_t size_ = 0;
};

using TRunList = std::vector<std::unique_ptr<TRunFile>>;

// Appends records to a run file in stored form, in pieces of a fixed count.
class TRunWriter {
 public:
  TRunWriter(TRunFile& run, const TDataFile& file, uint32_t recordSize, uint32_t pieceRecords)
      : run_(run),
        file_(file),
        r_(recordSize),
        capacity_(pieceRecords),
        buffer_(size_t(pieceRecords) * recordSize) {}

  void Add(const uint8_t* record) {
    if (count_ == capacity_) Flush();
    uint8_t* slot = buffer_.data() + size_t(count_) * r_;
    std::memcpy(slot, record, r_);
    file_.ScrambleRecordImage(slot, r_);
    ++count_;
    ++run_.Records;
  }
  void Flush() {
    if (count_ == 0) return;
    run_.Append(buffer_.data(), size_t(count_) * r_);
    count_ = 0;
  }

 private:
  TRunFile& run_;
  const TDataFile& file_;
  uint32_t r_;
  uint32_t capacity_;
  std::vector<uint8_t> buffer_;
  uint32_t count_ = 0;
};

// Reads a run's records in order through a small buffer; the current record
// is unscrambled and keyed.
class TRunReader {
 public:
  TRunReader(TRunFile& run, const TDataFile& file, const TSortKeys& keys, uint32_t recordSize,
             uint32_t bufferRecords)
      : run_(run),
        file_(file),
        keys_(keys),
        r_(recordSize),
        capacity_(bufferRecords),
        buffer_(size_t(bufferRecords) * recordSize),
        keyBuffer_(keys.KeyLength()) {
    run_.Open();
  }
  ~TRunReader() { run_.Close(); }
  TRunReader(const TRunReader&) = delete;
  TRunReader& operator=(const TRunReader&) = delete;

  // Moves to the next record; False when the run is exhausted.
  bool Next() {
    if (position_ == loaded_) {
      if (nextIndex_ >= run_.Records) return false;
      const uint32_t count = std::min(capacity_, run_.Records - nextIndex_);
      run_.ReadAt(uint64_t(nextIndex_) * r_, buffer_.data(), size_t(count) * r_);
      nextIndex_ += count;
      loaded_ = count;
      position_ = 0;
    }
    current_ = buffer_.data() + size_t(position_) * r_;
    file_.UnscrambleRecordImage(current_, r_);
    keys_.BuildSortKey(current_, keyBuffer_.data());
    ++position_;
    return true;
  }
  const uint8_t* Record() const { return current_; }
  const uint8_t* Key() const { return keyBuffer_.data(); }

 private:
  TRunFile& run_;
  const TDataFile& file_;
  const TSortKeys& keys_;
  uint32_t r_;
  uint32_t capacity_;
  std::vector<uint8_t> buffer_;
  std::vector<uint8_t> keyBuffer_;
  uint8_t* current_ = nullptr;
  uint32_t nextIndex_ = 0;  // of the next record to load from the file
  uint32_t loaded_ = 0;
  uint32_t position_ = 0;  // in the buffer
};

// Merges runs in key order; sink(record, key) answers False to stop.
template <class Sink>
void MergeRuns(std::span<const std::unique_ptr<TRunFile>> runs, const TDataFile& file,
               const TSortKeys& keys, uint32_t recordSize, uint32_t budgetRecords, Sink&& sink) {
  const uint32_t perRun =
      std::max<uint32_t>(1, budgetRecords / std::max<uint32_t>(1, uint32_t(runs.size())));
  std::vector<std::unique_ptr<TRunReader>> readers;
  std::vector<TRunReader*> heap;
  readers.reserve(runs.size());
  for (const auto& run : runs) {
    readers.push_back(std::make_unique<TRunReader>(*run, file, keys, recordSize, perRun));
    if (readers.back()->Next()) heap.push_back(readers.back().get());
  }
  // A min-heap by key (with the record id, a total order).
  auto later = [&keys](const TRunReader* a, const TRunReader* b) {
    return keys.CompareSortKeys(a->Key(), b->Key(), true) > 0;
  };
  std::make_heap(heap.begin(), heap.end(), later);
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), later);
    TRunReader* smallest = heap.back();
    if (!sink(smallest->Record(), smallest->Key())) return;
    if (smallest->Next()) {
      std::push_heap(heap.begin(), heap.end(), later);
    } else {
      heap.pop_back();
    }
  }
}

// Run files a merge may hold open at once: half of what the process's
// open-file limit leaves free, between 2 and kMaxMergeRuns.
uint32_t MergeFanIn() {
  const uint64_t free = platform::FreeFileHandleCount();
  return static_cast<uint32_t>(std::clamp<uint64_t>(free / 2, 2, kMaxMergeRuns));
}

// ---------------------------------------------------------------------------
// Output pass
// ---------------------------------------------------------------------------

struct TOutputOptions {
  bool Distinct;
  bool Grouping;
  void* CallbackData;
  TSortGroupCallback Group;
  TSortFinishCallback Finish;  // null when not enabled
  TSortFilterCallback Filter;  // null when not enabled
  int64_t Limit;               // negative: none
};

class TOutputPass {
 public:
  TOutputPass(TDataFile& file, const TSortKeys& keys, const TOutputOptions& options,
              uint32_t pieceRecords)
      : file_(file),
        keys_(keys),
        options_(options),
        r_(file.GetRecordSize()),
        capacity_(pieceRecords),
        piece_(size_t(pieceRecords) * r_),
        pending_(r_),
        incoming_(r_),
        previousKey_(keys.KeyLength()) {}

  // Handles the next record in key order; False when the pass has ended.
  bool Add(const uint8_t* record, const uint8_t* key) {
    const bool sameKey =
        havePrevious_ && keys_.CompareSortKeys(key, previousKey_.data(), false) == 0;
    std::memcpy(previousKey_.data(), key, previousKey_.size());
    havePrevious_ = true;

    if (options_.Distinct) {
      if (sameKey) return true;
      if (LimitReached()) return false;
      WriteRecord(record);
      return true;
    }
    if (!options_.Grouping) {
      if (LimitReached()) return false;
      WriteRecord(record);
      return true;
    }

    if (!started_) {
      if (LimitReached()) return false;
      started_ = true;
      std::memcpy(pending_.data(), record, r_);
      CallGroup(true, pending_.data(), pending_.data());
      Number(pending_.data(), ++Count);
      havePending_ = true;
      return true;
    }
    if (sameKey) {
      CallGroup(false, record, pending_.data());
      return true;
    }
    // A new group. When the group in hand may be the last one the limit
    // keeps, it is finished first: kept, the pass ends here; dropped by the
    // filter, the new group takes its place.
    std::memcpy(incoming_.data(), record, r_);
    if (LimitReached()) {
      if (FinishGroup()) return false;
      CallGroup(true, pending_.data(), incoming_.data());
    } else {
      CallGroup(true, pending_.data(), incoming_.data());
      FinishGroup();
    }
    std::swap(pending_, incoming_);
    Number(pending_.data(), ++Count);
    havePending_ = true;
    return true;
  }

  // Ends the pass: the last group is finished and what is left is written.
  void Finish() {
    if (havePending_) FinishGroup();
    FlushPiece();
  }

  uint32_t Count = 0;  // records written, the group in hand included
  bool Wrote = false;  // something reached the file

 private:
  bool LimitReached() const { return options_.Limit >= 0 && int64_t(Count) >= options_.Limit; }

  void CallGroup(bool init, const uint8_t* source, uint8_t* target) {
    if (options_.Group != nullptr) options_.Group(options_.CallbackData, init, source, target);
  }

  // Finish and filter on the group in hand; it is then kept (stored into the
  // output) or taken out again. Answers whether it was kept.
  bool FinishGroup() {
    uint8_t* group = pending_.data();
    if (options_.Finish != nullptr) options_.Finish(options_.CallbackData, false, group, group);
    const bool kept =
        options_.Filter == nullptr || options_.Filter(options_.CallbackData, false, group, group);
    havePending_ = false;
    if (kept) {
      Store(group);
    } else {
      --Count;
    }
    return kept;
  }

  static void Number(uint8_t* record, uint32_t number) {
    record[0] = rsActive;
    PutWord(record + 1, number);
    PutWord(record + kRecordIdOffset, number);
  }

  void WriteRecord(const uint8_t* record) {
    uint8_t* slot = NextSlot();
    std::memcpy(slot, record, r_);
    Number(slot, ++Count);
    file_.ScrambleRecordImage(slot, r_);
    ++pieceCount_;
  }

  void Store(const uint8_t* record) {
    uint8_t* slot = NextSlot();
    std::memcpy(slot, record, r_);
    file_.ScrambleRecordImage(slot, r_);
    ++pieceCount_;
  }

  uint8_t* NextSlot() {
    if (pieceCount_ == capacity_) FlushPiece();
    return piece_.data() + size_t(pieceCount_) * r_;
  }

  void FlushPiece() {
    if (pieceCount_ == 0) return;
    file_.WriteAt(static_cast<int64_t>(RecordPosition(file_.GetFieldCount(), r_, pieceFirst_)),
                  piece_.data(), static_cast<int32_t>(size_t(pieceCount_) * r_));
    Wrote = true;
    pieceFirst_ += pieceCount_;
    pieceCount_ = 0;
  }

  TDataFile& file_;
  const TSortKeys& keys_;
  TOutputOptions options_;
  uint32_t r_;
  uint32_t capacity_;
  std::vector<uint8_t> piece_;  // stored (scrambled) records numbered pieceFirst_ ...
  uint32_t pieceCount_ = 0;
  uint32_t pieceFirst_ = 1;
  std::vector<uint8_t> pending_;   // grouping: the group in hand, plain
  std::vector<uint8_t> incoming_;  // grouping: the first record of the next group
  bool havePending_ = false;
  bool started_ = false;
  std::vector<uint8_t> previousKey_;
  bool havePrevious_ = false;
};

// Keys of a set of records and their order.
struct TKeyedRecords {
  std::vector<const uint8_t*> Records;
  std::vector<uint8_t> Keys;
  std::vector<uint32_t> Order;

  void Sort(const TSortKeys& keys) {
    const uint32_t length = keys.KeyLength();
    Keys.resize(Records.size() * length);
    for (size_t i = 0; i < Records.size(); ++i) {
      keys.BuildSortKey(Records[i], Keys.data() + i * length);
    }
    Order.resize(Records.size());
    std::iota(Order.begin(), Order.end(), 0u);
    std::sort(Order.begin(), Order.end(), [&](uint32_t a, uint32_t b) {
      return keys.CompareSortKeys(Keys.data() + size_t(a) * length,
                                  Keys.data() + size_t(b) * length, true) < 0;
    });
  }
  const uint8_t* Key(uint32_t i, uint32_t length) const { return Keys.data() + size_t(i) * length; }
};

}  // namespace

// ---------------------------------------------------------------------------
// TDataFile::SortRecords
// ---------------------------------------------------------------------------

uint32_t TDataFile::SortRecords(TSortTableHooks& owner, std::span<const TFieldDescriptor> fields,
                                const TSortOptions& sort) {
  const uint32_t recordSize = headerImage_.RecordSize;
  const uint16_t fieldCount = headerImage_.FieldCount;
  // Only a header kept for a repair can have a record size below the record
  // header; such a table is not sorted.
  if (recordSize < kRecordHeaderSize) RaiseError(ORDO_HEADERCORRUPT);
  if (fields.size() > kMaxSortFields) RaiseError(ORDO_FLDLIMIT);
  for (const TFieldDescriptor& field : fields) {
    // Every sort field must lie inside the records (a computed column has no
    // room in them).
    const bool inside =
        IsAutoIncField(field) || (field.Computed == 0 && field.Offset >= kRecordHeaderSize &&
                                  uint32_t(field.Offset) + 1 + field.PhysicalSize <= recordSize);
    if (!inside) {
      RaiseEngineError(ORDO_INVALIDFLDTYPE, {.Table = table_->GetTableName(),
                                             .Database = table_->GetDirectoryName(),
                                             .Field = field.Name.View()});
    }
  }

  const TSortKeys keys(fields, sort.CaseInsensitive, headerImage_.LanguageID, headerImage_.SortID);
  const uint32_t keyLength = keys.KeyLength();
  const TCacheSettings settings = table_->GetCacheSettings();
  const uint32_t runSize = std::max<uint32_t>(
      1,
      std::min({kSortRunBytes / recordSize, kSortRunBytes / keyLength, settings.DataBufferCount}));
  const TOutputOptions options{sort.Distinct,
                               sort.Grouping,
                               sort.CallbackData,
                               sort.GroupCallback,
                               sort.FinishEnabled ? sort.FinishCallback : nullptr,
                               sort.FilterEnabled ? sort.FilterCallback : nullptr,
                               sort.Limit < 0 ? -1 : sort.Limit};
  const uint32_t total = headerImage_.NextRecordNumber - 1;
  uint32_t deleted = 0;
  TOutputPass pass(*this, keys, options, runSize);

  if (cache_.Count() == total) {
    // Every record is cached: sort them where they are.
    TKeyedRecords cached;
    cached.Records.reserve(total);
    cache_.ForEach([&](const TRecord& record) {
      if (record.GetStatus() == rsDeleted) {
        ++deleted;
      } else {
        cached.Records.push_back(record.GetBuffer());
      }
    });
    try {
      cached.Sort(keys);
      for (uint32_t i : cached.Order) {
        if (!pass.Add(cached.Records[i], cached.Key(i, keyLength))) break;
      }
      pass.Finish();
    } catch (...) {
      // Once the output has started, the cached records no longer match the file.
      if (pass.Wrote) DiscardRecords();
      throw;
    }
    DiscardRecords();
  } else {
    WriteDirtyRecords();
    DiscardRecords();
    const std::string directory = owner.GetPrivateDirectory();
    TRunList runs;
    {
      std::vector<uint8_t> chunk(size_t(runSize) * recordSize);
      TKeyedRecords keyed;
      for (uint32_t first = 1; first <= total;) {
        const uint32_t count = std::min(runSize, total - first + 1);
        ReadAt(static_cast<int64_t>(RecordPosition(fieldCount, recordSize, first)), chunk.data(),
               static_cast<int32_t>(size_t(count) * recordSize), false);
        keyed.Records.clear();
        for (uint32_t k = 0; k < count; ++k) {
          uint8_t* record = chunk.data() + size_t(k) * recordSize;
          UnscrambleRecordImage(record, recordSize);
          if (record[0] == rsDeleted) {
            ++deleted;
          } else {
            keyed.Records.push_back(record);
          }
        }
        keyed.Sort(keys);
        const bool whole = first == 1 && count == total;
        first += count;
        if (whole) {
          // The table fits one run: no run file is needed.
          for (uint32_t i : keyed.Order) {
            if (!pass.Add(keyed.Records[i], keyed.Key(i, keyLength))) break;
          }
          break;
        }
        if (keyed.Records.empty()) continue;
        runs.push_back(std::make_unique<TRunFile>(directory, InMemory));
        TRunWriter writer(*runs.back(), *this, recordSize, runSize);
        for (uint32_t i : keyed.Order) writer.Add(keyed.Records[i]);
        writer.Flush();
        runs.back()->Close();
      }
    }
    // Merge passes while there are more runs than may be open at once.
    const uint32_t fanIn = MergeFanIn();
    while (runs.size() > fanIn) {
      auto merged = std::make_unique<TRunFile>(directory, InMemory);
      {
        TRunWriter writer(*merged, *this, recordSize, runSize);
        MergeRuns(std::span(runs).first(fanIn), *this, keys, recordSize, runSize,
                  [&](const uint8_t* record, const uint8_t*) {
                    writer.Add(record);
                    return true;
                  });
        writer.Flush();
      }
      merged->Close();
      runs.erase(runs.begin(), runs.begin() + fanIn);
      runs.push_back(std::move(merged));
    }
    MergeRuns(std::span(runs), *this, keys, recordSize, runSize,
              [&](const uint8_t* record, const uint8_t* key) { return pass.Add(record, key); });
    pass.Finish();
  }

  // The file is cut after the output when records may have been left out.
  const uint32_t kept = pass.Count;
  if (sort.Distinct || sort.Grouping || sort.Limit >= 0 || deleted > 0) {
    Truncate(static_cast<int64_t>(RecordPosition(fieldCount, recordSize, kept + 1)));
    headerImage_.NextRecordNumber = kept + 1;
    headerImage_.HeaderChanged = 1;
    owner.SetRecordCount(kept);
  }
  // Deleted records are gone: so is their chain.
  if (headerImage_.FirstFreeRecord != 0) {
    headerImage_.FirstFreeRecord = 0;
    headerImage_.HeaderChanged = 1;
  }
  table_->SetFilesChanged();
  readBuffer_ = TIoBytes();
  writeBuffer_ = TIoBytes();
  return headerImage_.NextRecordNumber - 1;
}

}  // namespace ordo
