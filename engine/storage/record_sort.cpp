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

#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numeric>
#include <string>
#include <system_error>
#include <vector>

#include "engine/files/engine_error.h"
#include "engine/files/engine_utils.h"
#include "engine/files/file_handler.h"
#include "engine/files/locale.h"
#include "engine/storage/data_file.h"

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
    : CaseInsensitive(caseInsensitive), LanguageId(languageId), SortId(sortId) {
  uint32_t at = 0;
  Parts.reserve(fields.size());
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
    Parts.push_back(part);
  }
  Length = at + 4;
}

void TSortKeys::BuildSortKey(const uint8_t* record, uint8_t* key) const {
  for (const TPart& part : Parts) {
    uint8_t* keyPart = key + part.KeyOffset;
    std::memset(keyPart, 0, size_t(part.KeySize) + 1);
    const uint32_t offset = part.Field.Offset;
    if (part.AutoInc) {
      keyPart[0] = 1;
      FieldValueToKey(part.Field, record + kRecordIdOffset, keyPart, CaseInsensitive,
                      part.Descending, LanguageId, SortId);
    } else {
      keyPart[0] = record[offset];
      FieldValueToKey(part.Field, record + offset + 1, keyPart, CaseInsensitive, part.Descending,
                      LanguageId, SortId);
    }
  }
  EncodeIntegerKey(static_cast<int32_t>(ReadWord(record + kRecordIdOffset)), key + Length - 4);
}

int TSortKeys::CompareSortKeys(const uint8_t* key1, const uint8_t* key2, bool withRecordID) const {
  if (LanguageId == 0) {
    // Descending parts are inverted in the key: the whole key is one byte string.
    return Sign(std::memcmp(key1, key2, withRecordID ? Length : Length - 4));
  }
  for (const TPart& part : Parts) {
    const uint8_t* a = key1 + part.KeyOffset;
    const uint8_t* b = key2 + part.KeyOffset;
    int result = 0;
    if (part.IsString) {
      if (a[0] != b[0]) {
        result = a[0] < b[0] ? -1 : 1;
      } else {
        result =
            LocaleCompareStr(LanguageId, SortId, reinterpret_cast<const char*>(a + 1),
                             CaseInsensitive, part.KeySize, reinterpret_cast<const char*>(b + 1));
      }
      if (part.Descending) result = -result;
    } else {
      result = CompareBuffers(a, b, static_cast<uint16_t>(part.KeySize + 1), part.Descending);
    }
    if (result != 0) return result;
  }
  return withRecordID ? Sign(std::memcmp(key1 + Length - 4, key2 + Length - 4, 4)) : 0;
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
    Handler.FileName = MakeTempFileName(directory, kSortRunExtension, inMemory);
    Handler.InMemory = inMemory;
    Handler.Exclusive = true;
    Handler.CreateFile();
  }
  void Open() { Handler.Open(); }
  void Close() noexcept { Handler.Close(); }
  ~TRunFile() {
    try {
      Handler.Close();
      Handler.DeleteFile();
    } catch (...) {
      // Nothing may escape a destructor; a file that cannot be deleted stays.
    }
  }
  TRunFile(const TRunFile&) = delete;
  TRunFile& operator=(const TRunFile&) = delete;

  void Append(const uint8_t* data, size_t bytes) {
    Handler.WriteAt(static_cast<int64_t>(Size), data, static_cast<int32_t>(bytes));
    Size += bytes;
  }
  void ReadAt(uint64_t position, uint8_t* data, size_t bytes) {
    Handler.ReadAt(static_cast<int64_t>(position), data, static_cast<int32_t>(bytes), false);
  }

  uint32_t Records = 0;

 private:
  TFileHandler Handler;
  uint64_t Size = 0;
};

using TRunList = std::vector<std::unique_ptr<TRunFile>>;

// Appends records to a run file in stored form, in pieces of a fixed count.
class TRunWriter {
 public:
  TRunWriter(TRunFile& run, const TDataFile& file, uint32_t recordSize, uint32_t pieceRecords)
      : Run(run),
        File(file),
        R(recordSize),
        Capacity(pieceRecords),
        Buffer(size_t(pieceRecords) * recordSize) {}

  void Add(const uint8_t* record) {
    if (Count == Capacity) Flush();
    uint8_t* slot = Buffer.data() + size_t(Count) * R;
    std::memcpy(slot, record, R);
    File.ScrambleRecordImage(slot, R);
    ++Count;
    ++Run.Records;
  }
  void Flush() {
    if (Count == 0) return;
    Run.Append(Buffer.data(), size_t(Count) * R);
    Count = 0;
  }

 private:
  TRunFile& Run;
  const TDataFile& File;
  uint32_t R;
  uint32_t Capacity;
  std::vector<uint8_t> Buffer;
  uint32_t Count = 0;
};

// Reads a run's records in order through a small buffer; the current record
// is unscrambled and keyed.
class TRunReader {
 public:
  TRunReader(TRunFile& run, const TDataFile& file, const TSortKeys& keys, uint32_t recordSize,
             uint32_t bufferRecords)
      : Run(run),
        File(file),
        Keys(keys),
        R(recordSize),
        Capacity(bufferRecords),
        Buffer(size_t(bufferRecords) * recordSize),
        KeyBuffer(keys.KeyLength()) {
    Run.Open();
  }
  ~TRunReader() { Run.Close(); }
  TRunReader(const TRunReader&) = delete;
  TRunReader& operator=(const TRunReader&) = delete;

  // Moves to the next record; False when the run is exhausted.
  bool Next() {
    if (Position == Loaded) {
      if (NextIndex >= Run.Records) return false;
      const uint32_t count = std::min(Capacity, Run.Records - NextIndex);
      Run.ReadAt(uint64_t(NextIndex) * R, Buffer.data(), size_t(count) * R);
      NextIndex += count;
      Loaded = count;
      Position = 0;
    }
    Current = Buffer.data() + size_t(Position) * R;
    File.UnscrambleRecordImage(Current, R);
    Keys.BuildSortKey(Current, KeyBuffer.data());
    ++Position;
    return true;
  }
  const uint8_t* Record() const { return Current; }
  const uint8_t* Key() const { return KeyBuffer.data(); }

 private:
  TRunFile& Run;
  const TDataFile& File;
  const TSortKeys& Keys;
  uint32_t R;
  uint32_t Capacity;
  std::vector<uint8_t> Buffer;
  std::vector<uint8_t> KeyBuffer;
  uint8_t* Current = nullptr;
  uint32_t NextIndex = 0;  // of the next record to load from the file
  uint32_t Loaded = 0;
  uint32_t Position = 0;  // in the buffer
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
  uint64_t limit = 1024;
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0) {
    limit = lim.rlim_cur == RLIM_INFINITY ? UINT32_MAX : lim.rlim_cur;
  }
  uint64_t open = 0;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    ++open;
  }
  if (error) open = 64;
  const uint64_t free = limit > open ? limit - open : 0;
  return static_cast<uint32_t>(std::clamp<uint64_t>(free / 2, 2, kMaxMergeRuns));
}

// ---------------------------------------------------------------------------
// Output pass
// ---------------------------------------------------------------------------

struct TSortOptions {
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
  TOutputPass(TDataFile& file, const TSortKeys& keys, const TSortOptions& options,
              uint32_t pieceRecords)
      : File(file),
        Keys(keys),
        Options(options),
        R(file.GetRecordSize()),
        Capacity(pieceRecords),
        Piece(size_t(pieceRecords) * R),
        Pending(R),
        Incoming(R),
        PreviousKey(keys.KeyLength()) {}

  // Handles the next record in key order; False when the pass has ended.
  bool Add(const uint8_t* record, const uint8_t* key) {
    const bool sameKey = HavePrevious && Keys.CompareSortKeys(key, PreviousKey.data(), false) == 0;
    std::memcpy(PreviousKey.data(), key, PreviousKey.size());
    HavePrevious = true;

    if (Options.Distinct) {
      if (sameKey) return true;
      if (LimitReached()) return false;
      WriteRecord(record);
      return true;
    }
    if (!Options.Grouping) {
      if (LimitReached()) return false;
      WriteRecord(record);
      return true;
    }

    if (!Started) {
      if (LimitReached()) return false;
      Started = true;
      std::memcpy(Pending.data(), record, R);
      CallGroup(true, Pending.data(), Pending.data());
      Number(Pending.data(), ++Count);
      HavePending = true;
      return true;
    }
    if (sameKey) {
      CallGroup(false, record, Pending.data());
      return true;
    }
    // A new group. When the group in hand may be the last one the limit
    // keeps, it is finished first: kept, the pass ends here; dropped by the
    // filter, the new group takes its place.
    std::memcpy(Incoming.data(), record, R);
    if (LimitReached()) {
      if (FinishGroup()) return false;
      CallGroup(true, Pending.data(), Incoming.data());
    } else {
      CallGroup(true, Pending.data(), Incoming.data());
      FinishGroup();
    }
    std::swap(Pending, Incoming);
    Number(Pending.data(), ++Count);
    HavePending = true;
    return true;
  }

  // Ends the pass: the last group is finished and what is left is written.
  void Finish() {
    if (HavePending) FinishGroup();
    FlushPiece();
  }

  uint32_t Count = 0;  // records written, the group in hand included
  bool Wrote = false;  // something reached the file

 private:
  bool LimitReached() const { return Options.Limit >= 0 && int64_t(Count) >= Options.Limit; }

  void CallGroup(bool init, const uint8_t* source, uint8_t* target) {
    if (Options.Group != nullptr) Options.Group(Options.CallbackData, init, source, target);
  }

  // Finish and filter on the group in hand; it is then kept (stored into the
  // output) or taken out again. Answers whether it was kept.
  bool FinishGroup() {
    uint8_t* group = Pending.data();
    if (Options.Finish != nullptr) Options.Finish(Options.CallbackData, false, group, group);
    const bool kept =
        Options.Filter == nullptr || Options.Filter(Options.CallbackData, false, group, group);
    HavePending = false;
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
    std::memcpy(slot, record, R);
    Number(slot, ++Count);
    File.ScrambleRecordImage(slot, R);
    ++PieceCount;
  }

  void Store(const uint8_t* record) {
    uint8_t* slot = NextSlot();
    std::memcpy(slot, record, R);
    File.ScrambleRecordImage(slot, R);
    ++PieceCount;
  }

  uint8_t* NextSlot() {
    if (PieceCount == Capacity) FlushPiece();
    return Piece.data() + size_t(PieceCount) * R;
  }

  void FlushPiece() {
    if (PieceCount == 0) return;
    File.WriteAt(static_cast<int64_t>(RecordPosition(File.GetFieldCount(), R, PieceFirst)),
                 Piece.data(), static_cast<int32_t>(size_t(PieceCount) * R));
    Wrote = true;
    PieceFirst += PieceCount;
    PieceCount = 0;
  }

  TDataFile& File;
  const TSortKeys& Keys;
  TSortOptions Options;
  uint32_t R;
  uint32_t Capacity;
  std::vector<uint8_t> Piece;  // stored (scrambled) records numbered PieceFirst ...
  uint32_t PieceCount = 0;
  uint32_t PieceFirst = 1;
  std::vector<uint8_t> Pending;   // grouping: the group in hand, plain
  std::vector<uint8_t> Incoming;  // grouping: the first record of the next group
  bool HavePending = false;
  bool Started = false;
  std::vector<uint8_t> PreviousKey;
  bool HavePrevious = false;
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
                                bool caseInsensitive, bool distinct, void* callbackData,
                                bool grouping, TSortGroupCallback groupCallback, bool finishEnabled,
                                TSortFinishCallback finishCallback, bool filterEnabled,
                                TSortFilterCallback filterCallback, int64_t limit) {
  const uint32_t recordSize = HeaderImage.RecordSize;
  const uint16_t fieldCount = HeaderImage.FieldCount;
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
      RaiseEngineError(ORDO_INVALIDFLDTYPE, {.Table = Table->GetTableName(),
                                             .Database = Table->GetDirectoryName(),
                                             .Field = field.Name.View()});
    }
  }

  const TSortKeys keys(fields, caseInsensitive, HeaderImage.LanguageID, HeaderImage.SortID);
  const uint32_t keyLength = keys.KeyLength();
  const TCacheSettings settings = Table->GetCacheSettings();
  const uint32_t runSize = std::max<uint32_t>(
      1,
      std::min({kSortRunBytes / recordSize, kSortRunBytes / keyLength, settings.DataBufferCount}));
  const TSortOptions options{distinct,
                             grouping,
                             callbackData,
                             groupCallback,
                             finishEnabled ? finishCallback : nullptr,
                             filterEnabled ? filterCallback : nullptr,
                             limit < 0 ? -1 : limit};
  const uint32_t total = HeaderImage.NextRecordNumber - 1;
  uint32_t deleted = 0;
  TOutputPass pass(*this, keys, options, runSize);

  if (Cache.Count() == total) {
    // Every record is cached: sort them where they are.
    TKeyedRecords cached;
    cached.Records.reserve(total);
    Cache.ForEach([&](const TRecord& record) {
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
  if (distinct || grouping || limit >= 0 || deleted > 0) {
    WriteAt(static_cast<int64_t>(RecordPosition(fieldCount, recordSize, kept + 1)), nullptr, 0);
    HeaderImage.NextRecordNumber = kept + 1;
    HeaderImage.HeaderChanged = 1;
    owner.SetRecordCount(kept);
  }
  // Deleted records are gone: so is their chain.
  if (HeaderImage.FirstFreeRecord != 0) {
    HeaderImage.FirstFreeRecord = 0;
    HeaderImage.HeaderChanged = 1;
  }
  Table->SetFilesChanged();
  ReadBuffer = std::vector<uint8_t>();
  WriteBuffer = std::vector<uint8_t>();
  return HeaderImage.NextRecordNumber - 1;
}

}  // namespace ordo
