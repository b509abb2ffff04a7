// Adding and dropping indexes of an open table without rewriting it.
//
// Adding takes the next secondary slot and builds its keys from every record
// slot: the keys are sorted and the tree is loaded bottom-up in key order.
// Nothing but the new index changes while the keys are built: a record whose
// key a unique index already holds (from a record of a lower number) is
// listed, not inserted. The new index is then written out, so every write the build
// makes happens before anything else changes; a failure up to there (or a
// refusal of the listed records) frees the new index's pages onto its own
// free-page chain and takes its descriptor out again, which leaves the table
// as it was. The listed records are removed only when the data-lost handler
// lets every one of them go; a unique index never loses records silently.
//
// Dropping puts every page of the index's tree onto the index's free-page
// chain. A removed secondary descriptor is parked, with that chain, just past
// the new count, so the next index added takes the freed pages again and the
// index file does not grow over add and drop cycles.
//
// Every operation here needs the table exclusively, so no other cursor or
// process sees a half-built index; the build runs without the change check.
#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/local_backend.h"
#include "engine/cursor/page_pin.h"
#include "engine/files/engine_error.h"
#include "engine/files/engine_utils.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_header.h"
#include "engine/storage/index_loader.h"
#include "engine/storage/index_page.h"
#include "engine/storage/key_sorter.h"
#include "engine/storage/record.h"
#include "platform/try_finally.h"

namespace ordo {

namespace {

// Bytes of records one read of a scan over the data file takes.
constexpr uint32_t kRecordScanPieceBytes = 1u << 20;

// Data-lost cause of a record refused by a unique index.
constexpr uint8_t kKeyViolationCause = 1;

// Sets a flag for the life of the object and puts its old value back.
class TFlagScope {
 public:
  explicit TFlagScope(bool& flag) : flag_(flag), old_(flag) { flag_ = true; }
  ~TFlagScope() { flag_ = old_; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;

 private:
  bool& flag_;
  bool old_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Common checks and the state after a change of the index list
// ---------------------------------------------------------------------------

void TDataCursor::CheckIndexChangeAllowed() const {
  CheckOpen();
  if (!exclusive_) RaiseCursorError(ORDO_NEEDEXCLACCESS);
  if (readOnly_) RaiseCursorError(ORDO_OSEACCES);
}

void TDataCursor::SelectFirstIndexAfterDrop() {
  // The index the cursor had may be gone or have moved to another number:
  // index 0 is chosen by number with everything that follows an index
  // choice, so a dropped primary index leaves physical order and no key
  // properties of the index that went.
  ReadFramed([&] {
    ResetRange();
    SelectIndexNumber(0);
    UpdateFilteringState();
    RecalcRangeAndFilters();
  });
  SetToBegin();
}

// ---------------------------------------------------------------------------
// Freeing an index's pages
// ---------------------------------------------------------------------------

void TDataCursor::FreeIndexPages(uint32_t pageNumber) {
  CheckOpen();
  if (pageNumber == 0) return;
  // The whole tree is walked and checked before the first page is freed, so
  // a damaged tree (a cycle, a child pointer to a leaf's level twice) never
  // puts a page on the chain twice or frees half of it.
  struct TItem {
    uint32_t Page;
    uint32_t Level;
  };
  std::vector<uint32_t> pages;
  std::unordered_set<uint32_t> seen;
  std::vector<TItem> pending{{pageNumber, 1}};
  const uint32_t lastPage = table_->GetIndexFile().GetLastPageNumber();
  while (!pending.empty()) {
    const TItem item = pending.back();
    pending.pop_back();
    if (item.Page == 0 || item.Page > lastPage || item.Level > TKeyPath::kMaxLevels ||
        !seen.insert(item.Page).second) {
      RaiseIndexCorrupt();
    }
    TPage* raw = nullptr;
    while (!GetIndexPage(item.Page, raw, false)) {
    }
    TPagePin page(*table_, raw);
    const bool root = item.Level == 1;
    switch (page->PageType) {
      case ptRoot:
      case ptInner:
        if (page->PageType != (root ? ptRoot : ptInner)) RaiseIndexCorrupt();
        for (uint32_t e = 1; e <= page->KeyCount; ++e) {
          pending.push_back({page->GetEntryPointer(e), item.Level + 1});
        }
        break;
      case ptLeaf:
      case ptRootLeaf:
        if (page->PageType != (root ? ptRootLeaf : ptLeaf)) RaiseIndexCorrupt();
        break;
      default:
        RaiseIndexCorrupt();
    }
    pages.push_back(item.Page);
  }
  for (const uint32_t number : pages) {
    TPage* raw = nullptr;
    while (!GetIndexPage(number, raw, false)) {
    }
    TPagePin page(*table_, raw);
    FreePage(raw);
  }
}

void TDataCursor::FreeIndexTree(uint8_t slot) {
  const uint32_t root = table_->GetRootPageNumber(slot);
  if (root == 0) return;
  const uint8_t saved = indexNumber_;
  platform::TryFinally(
      [&] {
        SelectIndexNumber(slot);
        FreeIndexPages(root);
        table_->SetRootPage(slot, 0);
      },
      [&] { SelectIndexNumber(saved); });
}

// ---------------------------------------------------------------------------
// Dropping
// ---------------------------------------------------------------------------

void TDataCursor::DropIndexSlot(uint8_t slot, bool removeDescriptor) {
  {
    TFlagScope building(buildingIndex_);
    const TKeyPath savedPath = keyPath_;
    // The words held back from appends go with the full-text keys.
    if (slot == kTextIndexSlot) DiscardHeldWords();
    FreeIndexTree(slot);
    keyPath_ = savedPath;
    // The full-text slot keeps its descriptor: only its keys go.
    if (slot != kTextIndexSlot) table_->DeleteIndexDescriptor(slot, removeDescriptor);
    FlushBuffers({.IndexHeader = true});
  }
  SelectFirstIndexAfterDrop();
}

void TDataCursor::DeleteIndex(std::string_view name, bool removeDescriptor) {
  CheckIndexChangeAllowed();
  const std::string wanted = TrimBlanks(name);
  const uint8_t count = GetIndexCount();
  for (uint8_t slot = 0; slot <= count; ++slot) {
    if (SameIndexName(TrimBlanks(GetIndexDesc(slot).Name.View()), wanted)) {
      backend_->DeleteIndexSlot(name, slot, removeDescriptor);
      return;
    }
  }
  const std::string given(name);
  RaiseEngineError(ORDO_INVALIDINDEXNAME,
                   {.Table = tableName_, .Database = GetDirectoryName(), .Index = given});
}

void TDataCursor::DropIndexByNumber(uint8_t indexNumber, bool removeDescriptor) {
  CheckIndexChangeAllowed();
  backend_->DropIndexByNumber(indexNumber, removeDescriptor);
}

void TLocalBackend::DeleteIndexSlot(std::string_view, uint8_t slot, bool removeDescriptor) {
  // A pending start position may stand before the first record of the
  // index that goes: it is made first, as after every change of indexes.
  cursor_.TakePendingBegin();
  cursor_.DropIndexSlot(slot, removeDescriptor);
}

void TLocalBackend::DropIndexByNumber(uint8_t indexNumber, bool removeDescriptor) {
  TDataCursor& c = cursor_;
  c.TakePendingBegin();
  if (indexNumber > c.GetIndexCount() && indexNumber != kTextIndexSlot) {
    const std::string number = std::to_string(indexNumber);
    RaiseEngineError(ORDO_INVALIDINDEXNAME,
                     {.Table = c.tableName_, .Database = c.GetDirectoryName(), .Index = number});
  }
  c.DropIndexSlot(indexNumber, removeDescriptor);
}

// ---------------------------------------------------------------------------
// Adding
// ---------------------------------------------------------------------------

void TDataCursor::BuildIndexKeys(uint8_t slot, std::vector<uint32_t>& duplicates) {
  const uint8_t slots[] = {slot};
  std::vector<std::vector<uint32_t>> listed;
  LoadIndexesFromRecords(slots, listed, [this](uint16_t percent) { DoIndexProgress(percent); });
  duplicates = std::move(listed[0]);
}

void TDataCursor::ScanRecordImages(uint32_t count,
                                   const std::function<void(uint32_t, const uint8_t*)>& visit) {
  // The records come straight from the file in pieces, without passing
  // through the record cache; a record the cache holds is taken from there,
  // as it may hold changes not written yet. The table is held exclusively,
  // so nothing else changes the file meanwhile.
  TDataFile& file = table_->GetDataFile();
  const uint32_t size = file.GetRecordSize();
  if (count == 0 || size == 0) return;
  const uint64_t first = FirstRecordPosition(file.GetFieldCount());
  const uint32_t perPiece = std::max<uint32_t>(1, kRecordScanPieceBytes / size);
  std::vector<uint8_t> piece(size_t(std::min(perPiece, count)) * size);
  const TItemCache<TRecord>& cache = file.RecordCache();
  for (uint32_t start = 1; start <= count; start += perPiece) {
    const uint32_t n = std::min(perPiece, count - start + 1);
    const int32_t got = file.ReadAt(int64_t(first + uint64_t(start - 1) * size), piece.data(),
                                    int32_t(uint64_t(n) * size), true);
    const uint32_t arrived = uint32_t(std::max<int32_t>(got, 0)) / size;
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t number = start + i;
      if (const TRecord* cached = cache.Peek(number)) {
        visit(number, cached->GetBuffer());
        continue;
      }
      // Neither in the file nor in the cache: the file was cut short.
      if (i >= arrived) RaiseEngineError(ORDO_READERR, {.Table = file.FileName});
      uint8_t* image = piece.data() + size_t(i) * size;
      file.UnscrambleRecordImage(image, size);
      // An active record's buffer carries its own number (as a read puts it).
      if (image[0] == rsActive) std::memcpy(image + 1, &number, 4);
      visit(number, image);
    }
  }
}

std::unique_ptr<TKeySorter> TDataCursor::NewIndexKeySorter() {
  const uint32_t keySize = keySize_;
  if (plainKeys_) {
    // Keys that compare as bytes sort without the cursor's comparison.
    return std::make_unique<TKeySorter>(keySize + 4u, keySize,
                                        descending_ && indexNumber_ != kDeletedIndexSlot,
                                        indexBuildRunBytes_, table_->GetPrivateDir(), inMemory_);
  }
  return std::make_unique<TKeySorter>(keySize + 4u, indexBuildRunBytes_, table_->GetPrivateDir(),
                                      inMemory_,
                                      [this, keySize](const uint8_t* a, const uint8_t* b) {
                                        return CompareKeys(a, b, keySize);
                                      });
}

void TDataCursor::LoadSortedKeys(TKeySorter& sorter, bool unique, std::vector<uint32_t>& repeats,
                                 const std::function<void()>& step, bool keepOnFailure) {
  const uint32_t keySize = keySize_;
  std::vector<uint8_t> lastKey(keySize);
  TIndexLoader loader(table_->GetIndexFile(), this);
  sorter.Drain([&](const uint8_t* key) {
    uint32_t recordNo = 0;
    std::memcpy(&recordNo, key + keySize, 4);
    if (unique && loader.KeyCount() > 0 && CompareKeys(lastKey.data(), key, keySize) == 0) {
      repeats.push_back(recordNo);
    } else {
      loader.Add(key, recordNo);
      std::memcpy(lastKey.data(), key, keySize);
    }
    if (step) step();
  }, keepOnFailure);
  // Until Finish has set the root the tree stays empty: a loader that
  // fails gives its pages back.
  loader.Finish();
  if (keepOnFailure) sorter.Clear();
}

uint32_t TDataCursor::LoadIndexesFromRecords(std::span<const uint8_t> slots,
                                             std::vector<std::vector<uint32_t>>& duplicates,
                                             const std::function<void(uint16_t)>& progress) {
  const uint32_t records = GetPhysicalRecordCount();
  TProgressCadence cadence(GetProgressPercentStep());
  // Each index in turn: the keys with their physical record numbers are
  // sorted (in memory within indexBuildRunBytes_, through a run file beyond
  // it) and the tree is built bottom-up from them in order. Equal keys keep
  // the order of their records, so a key a unique index holds already
  // belongs to a record of a lower number: the later records are the
  // repeats. One pass over the records per index keeps the index selected
  // while its keys are built and gives its sort the whole budget.
  // Progress: per index, the pass over the records is the first half, the
  // load the second.
  const uint64_t steps = uint64_t(records) * 2 * slots.size();
  uint64_t done = 0;
  const auto step = [&](uint64_t at) {
    if (!progress) return;
    if (const auto percent = cadence.Step(at, steps)) progress(*percent);
  };
  duplicates.assign(slots.size(), {});
  uint32_t active = 0;
  for (size_t b = 0; b < slots.size(); ++b) {
    const uint8_t slot = slots[b];
    SelectIndexNumber(slot);
    const uint32_t keySize = keySize_;
    // The indexes that refuse a key they hold already (IsDuplicateKey).
    const bool unique = unique_ || slot == kDeletedIndexSlot || slot == kTextIndexSlot;
    std::unique_ptr<TKeySorter> sorter = NewIndexKeySorter();
    sorter->Expect(records);
    // "Sys Deleted" holds a key of every record, the others only of the
    // active ones.
    const bool everyRecord = slot == kDeletedIndexSlot;
    uint8_t entry[kKeyBufferSize + 4] = {};
    ScanRecordImages(records, [&](uint32_t n, const uint8_t* buffer) {
      if (b == 0 && buffer[0] == rsActive) ++active;
      if (everyRecord || buffer[0] == rsActive) {
        BuildKey(buffer, entry, buffer);
        std::memcpy(entry + keySize, &n, 4);
        sorter->Add(entry);
      }
      step(++done);
    });
    const uint64_t keys = sorter->Count();
    uint64_t loaded = 0;
    const uint64_t loadFrom = done;
    LoadSortedKeys(*sorter, unique, duplicates[b],
                   [&] { step(loadFrom + ++loaded * records / keys); });
    done = loadFrom + records;
    std::sort(duplicates[b].begin(), duplicates[b].end());
  }
  if (progress && records > 0) {
    if (const auto percent = cadence.Finish()) progress(*percent);
  }
  return active;
}

bool TDataCursor::DuplicatesMayGo(std::string_view indexName, size_t count) {
  // Without a handler nobody agreed to lose a record.
  if (!events_.DataLost) return false;
  bool continueOn = true;
  bool stopAsking = false;
  for (size_t i = 0; i < count && !stopAsking; ++i) {
    DoDataLost(kKeyViolationCause, indexName, continueOn, stopAsking);
    if (!continueOn) return false;
  }
  return true;
}

void TDataCursor::RemoveBuiltIndex(uint8_t slot) noexcept {
  try {
    FreeIndexTree(slot);
  } catch (...) {
    // The pages stay off every chain; the descriptor still goes.
  }
  try {
    table_->SetRootPage(slot, 0);
    table_->DeleteIndexDescriptor(slot, true);
  } catch (...) {
    // Nothing else can take the slot out.
  }
  try {
    // The file again shows the table without the index.
    FlushBuffers({.Force = true, .IndexHeader = true});
  } catch (...) {
    // Written at the next flush or close.
  }
}

void TDataCursor::AddSecondaryIndex(TIndexDescriptor& descriptor, uint8_t option) {
  CheckIndexChangeAllowed();
  // The key fields and key size by the one rule of every index definition;
  // the name is checked as the index file adds the descriptor.
  descriptor.Name.Assign(TrimBlanks(descriptor.Name.View()));
  std::vector<TFieldDescriptor> fields(GetTableFieldCount());
  for (uint16_t position = 1; position <= fields.size(); ++position) {
    table_->GetFieldDescriptor(position, fields[position - 1]);
  }
  CompleteIndexDefinition(descriptor, false, false, fields);
  backend_->AddSecondaryIndex(descriptor, option);
}

void TLocalBackend::AddSecondaryIndex(TIndexDescriptor& descriptor, uint8_t) {
  TDataCursor& c = cursor_;
  c.TakePendingBegin();
  const std::string name = descriptor.Name.Str();
  c.table_->AddIndexDescriptor(descriptor);
  const uint8_t slot = c.GetIndexCount();
  const uint8_t savedIndex = c.indexNumber_;
  const TKeyPath savedPath = c.keyPath_;
  const bool savedFiltering = c.filtering_.Active();
  const auto restore = [&] {
    c.SelectIndexNumber(savedIndex);
    c.keyPath_ = savedPath;
    c.filtering_.SetActive(savedFiltering);
  };
  try {
    std::vector<uint32_t> duplicates;
    {
      TFlagScope building(c.buildingIndex_);
      platform::TryFinally([&] { c.BuildIndexKeys(slot, duplicates); }, restore);
      c.FlushBuffers({.Force = true, .IndexHeader = true});
    }
    if (!duplicates.empty()) {
      if (!c.DuplicatesMayGo(name, duplicates.size())) {
        RaiseEngineError(ORDO_KEYVIOL,
                         {.Table = c.tableName_, .Database = c.GetDirectoryName(), .Index = name});
      }
      TFlagScope building(c.buildingIndex_);
      platform::TryFinally(
          [&] {
            std::vector<uint8_t> copy(c.recordSize_);
            for (const uint32_t n : duplicates) {
              TRecord* record = nullptr;
              while (!c.table_->GetRecordBuffer(nullptr, n, record, {.Forward = true})) {
              }
              std::memcpy(copy.data(), record->GetBuffer(), c.recordSize_);
              c.table_->UnpinRecord(record);
              c.DeleteDuplicateDuringIndexBuild(copy.data(), slot);
            }
            c.FlushBuffers(
                {.DataHeader = true, .IndexHeader = true, .BlobHeader = c.table_->HasBlobFields()});
          },
          restore);
    }
  } catch (...) {
    c.RemoveBuiltIndex(slot);
    try {
      c.ReadFramed([&] { c.RecalcRangeAndFilters(); });
      c.SetToBegin();
    } catch (...) {
      // The build's own failure is the one raised.
    }
    throw;
  }
  c.ReadFramed([&] { c.RecalcRangeAndFilters(); });
  c.SetToBegin();
}

// ---------------------------------------------------------------------------
// Removing a record while an index is built
// ---------------------------------------------------------------------------

void TDataCursor::DeleteDuplicateDuringIndexBuild(uint8_t* recordBuffer, uint8_t buildIndex) {
  CheckOpen();
  const uint32_t recordNo = GetRecordLink(recordBuffer);
  const uint8_t saved = indexNumber_;
  platform::TryFinally(
      [&] {
        uint8_t key[kKeyBufferSize] = {};
        for (const uint8_t n : KeptIndexNumbers()) {
          if (n == buildIndex) continue;
          SelectIndexNumber(n);
          BuildKey(recordBuffer, key, recordBuffer);
          if (KeyExistsForRecord(key, recordNo)) DeleteKey(key);
        }
        SelectIndexNumber(kDeletedIndexSlot);
        std::vector<uint8_t> deleted(recordBuffer, recordBuffer + recordSize_);
        deleted[0] = rsDeleted;
        uint8_t deletedKey[kKeyBufferSize] = {};
        BuildDeletedIndexKey(recordBuffer, key, recordBuffer);
        BuildDeletedIndexKey(deleted.data(), deletedKey, deleted.data());
        ReplaceKey(key, deletedKey, recordNo);
        SelectIndexNumber(saved);
        DecTableRecordCount();
        if (table_->HasBlobFields()) {
          // Each value is emptied, its words go with its old text, and the
          // save gives its chain back; the record keeps references to nothing.
          TruncateRecordBlobs(recordBuffer);
          DeleteRecordWords(recordBuffer);
          AssignNewBlobIds(recordBuffer, true);
          SaveChangedBlobs();
          PutBlobFields(recordBuffer, true);
          FreeAllBlobs(false);
        } else {
          DeleteRecordWords(recordBuffer);
        }
        TRecord* record = nullptr;
        while (!table_->GetRecordBuffer(nullptr, recordNo, record, {.Forward = true})) {
        }
        platform::TryFinally(
            [&] {
              record->CopyFieldData(recordBuffer);
              FreeRecord(record);
            },
            [&] { table_->UnpinRecord(record); });
      },
      [&] { SelectIndexNumber(saved); });
}

}  // namespace ordo
