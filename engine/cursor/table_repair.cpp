#include "engine/cursor/table_repair.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/cursor/data_directory.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/local_backend.h"
#include "engine/cursor/recovery_note.h"
#include "engine/files/engine_error.h"
#include "engine/files/text_words.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_header.h"
#include "engine/storage/index_file.h"
#include "engine/storage/key_sorter.h"
#include "engine/storage/record.h"
#include "platform/file_io.h"
#include "platform/file_names.h"
#include "platform/format_settings.h"
#include "platform/try_finally.h"

namespace ordo {

namespace {

constexpr const char* kFixed = ", error fixed";
constexpr uint32_t kBlobReferenceOffset = 1;  // after the field's null byte
constexpr uint32_t kBlobIdOffset = 5;

using TKeyBuffer = std::array<uint8_t, kKeyBufferSize>;

int32_t LoadI32(const uint8_t* p) {
  int32_t value = 0;
  std::memcpy(&value, p, 4);
  return value;
}

void StoreI32(uint8_t* p, int32_t value) {
  std::memcpy(p, &value, 4);
}

// The present moment as the log lines give it.
std::string NowText() {
  return platform::DateTimeToStr(platform::Now());
}

// Whether the field's stored bytes (null byte first) lie inside a record of
// recordSize bytes; the auto-increment field is the record id at 5.
bool FieldInsideRecord(const TFieldDescriptor& field, uint32_t recordSize) {
  if (field.Computed != 0) return true;
  if (IsAutoIncField(field)) return field.Offset == kRecordIdOffset;
  return uint64_t{field.Offset} + field.PhysicalSize + 1 <= recordSize;
}

// The entries of one index's leaves in key order: the leftmost leaf found
// from the root, then the leaves along their next links, each page's keys
// and record numbers copied out and the page unpinned again. The tree must
// have been found sound (CheckIndexTree). The cursor keeps the index
// selected while entries are read.
class TLeafEntries {
 public:
  TLeafEntries(TIndexFile& file, TDataCursor& cursor, uint32_t root)
      : file_(file), cursor_(cursor) {
    uint32_t number = root;
    while (number != 0 && !Load(number)) {
      // An inner page: down its first entry.
      number = pointers_.empty() ? 0 : pointers_[0];
    }
  }

  // Whether an entry is at hand (the next leaf is read when needed).
  bool Available() {
    while (at_ >= pointers_.size() && next_ != 0) Load(next_);
    return at_ < pointers_.size();
  }
  const uint8_t* Key() const { return &keys_[size_t(at_) * keySize_]; }
  uint32_t RecordNo() const { return pointers_[at_]; }
  void Advance() { ++at_; }

 private:
  // Reads the page; True when it is a leaf (its entries are then at hand).
  bool Load(uint32_t number) {
    TPage* page = nullptr;
    if (!file_.GetIndexPage(&cursor_, number, page, false) || page == nullptr) {
      file_.RaisePageError(ORDO_INDEXCORRUPT, cursor_.GetCurrentIndexNumber());
    }
    const bool leaf = page->IsLeaf();
    keySize_ = page->KeySize;
    const uint32_t count = page->KeyCount;
    keys_.resize(size_t(count) * keySize_);
    pointers_.resize(count);
    for (uint32_t i = 1; i <= count; ++i) {
      const uint8_t* key = page->GetEntryKey(i);
      if (keySize_ > 0) std::memcpy(&keys_[size_t(i - 1) * keySize_], key, keySize_);
      pointers_[i - 1] = page->GetEntryPointer(i);
    }
    next_ = leaf ? uint32_t(page->NextPage) : 0;
    file_.UnpinPage(page);
    at_ = 0;
    if (!leaf) pointers_.resize(std::min<size_t>(pointers_.size(), 1));
    return leaf;
  }

  TIndexFile& file_;
  TDataCursor& cursor_;
  uint32_t keySize_ = 0;
  std::vector<uint8_t> keys_;
  std::vector<uint32_t> pointers_;
  uint32_t at_ = 0;
  uint32_t next_ = 0;
};

}  // namespace

void TTableRepair::Finding(const std::string& line) {
  result_ = false;
  c_.DoRepairLog(verifyOnly_ ? line : line + kFixed);
}

TTableRepair::TTableRepair(TDataCursor& cursor, const TRepairOptions& options,
                           std::vector<std::string> replacedCopies)
    : c_(cursor),
      table_(*cursor.table_),
      verifyOnly_(options.VerifyOnly),
      stamp_(options.StampBlobIds),
      rebuild_(options.RebuildIndexes),
      replacedCopies_(std::move(replacedCopies)) {}

template <class Body>
void TTableRepair::WithRecord(uint32_t n, Body&& body) {
  TRecord* record = nullptr;
  while (!table_.GetRecordBuffer(nullptr, n, record, {.Forward = true, .ReadAhead = true})) {
  }
  platform::TryFinally([&] { body(*record); }, [&] { table_.UnpinRecord(record); });
}

void TTableRepair::Progress(const char* step, uint32_t n, uint32_t count) {
  ProgressPercent(step, static_cast<uint16_t>(double(n) / double(count) * 100.0));
}

void TTableRepair::ProgressPercent(const char* step, uint16_t percent) {
  if (uint32_t(lastPercent_) + c_.GetProgressPercentStep() > percent) return;
  c_.DoRepairProgress(step, percent);
  lastPercent_ = percent;
}

void TTableRepair::EndProgress(const char* step) {
  if (lastPercent_ != 100) c_.DoRepairProgress(step, 100);
  lastPercent_ = 100;
}

uint32_t TTableRepair::PhysicalCount() {
  const uint32_t count = table_.GetPhysicalRecordCount();
  if (!verifyOnly_) return count;
  TDataFile& data = table_.GetDataFile();
  const int64_t size = data.GetFileSize();
  const int64_t first = static_cast<int64_t>(FirstRecordPosition(data.GetFieldCount()));
  const uint32_t recordSize = data.GetRecordSize();
  if (recordSize == 0 || size <= first) return 0;
  return static_cast<uint32_t>(std::min<int64_t>(count, (size - first) / recordSize));
}

bool TTableRepair::Run() {
  const std::string& name = c_.GetTableName();
  Log(verifyOnly_ ? "Verification of table " + name + " started at " + NowText()
                  : "Repair of table " + name + " started at " + NowText());
  for (const std::string& copy : replacedCopies_) {
    Log("Copy " + copy + " of an earlier operation replaced by the table before this repair");
  }
  Headers();
  if (unfixable_) {
    Log("Repair of table " + name + " stopped: the table cannot be fixed");
    return false;
  }
  TextParameters();
  c_.DoRepairProgress(verifyOnly_ ? "Verifying headers" : "Repairing headers", 100);
  CheckIndexPages();
  SummariseRecordKeys();
  RecordPass();
  if (!verifyOnly_) GiveNewIds();
  if (c_.GetTableRecordCount() != activeCount_) indexesMatch_ = false;
  if (rebuild_ || !indexesMatch_) Rebuild();
  if (!indexesMatch_) result_ = false;
  if (lastIdTooLow_) {
    Finding("Invalid next available record ID (auto-increment)");
    if (!verifyOnly_) c_.SetLastRecordID(std::max(table_.GetLastRecordID(), highestId_));
  }
  Log(verifyOnly_ ? "Verification of table " + name + " completed at " + NowText()
                  : "Repair of table " + name + " completed at " + NowText());
  return result_;
}

void TTableRepair::Headers() {
  c_.DoRepairProgress(verifyOnly_ ? "Verifying headers" : "Repairing headers", 0);
  // Each file's own repair runs, whatever the one before found.
  const bool data = table_.RepairDataFile(&c_, verifyOnly_);
  // A header that counts no BLOB field while the descriptors hold some: the
  // BLOB file is checked (and its blocks followed) all the same.
  const auto fields = table_.GetDataFile().FieldDescriptors();
  if (std::any_of(fields.begin(), fields.end(),
                  [](const TFieldDescriptor& field) { return field.FieldType == eftBlob; })) {
    table_.OpenBlobFileForRepair();
  }
  const bool index = table_.RepairIndexFile(&c_, verifyOnly_);
  const bool blob = table_.RepairBlobFile(&c_, verifyOnly_);
  result_ = data && index && blob;
  // Pages read through a damaged descriptor cannot be trusted: the indexes
  // are rebuilt from the records.
  if (!index) indexesMatch_ = false;
  if (!verifyOnly_) {
    // What the header repairs leave must open; a layout they could not mend
    // (its record size unknowable) ends the repair, and nothing is written.
    try {
      table_.GetDataFile().VerifyDataFile();
      table_.GetIndexFile().VerifyIndexFile(table_.GetDataFile().FieldDescriptors());
    } catch (const EOrdoEngineError&) {
      unfixable_ = true;
      result_ = false;
      return;
    }
  }
  // The field layout as the data file's check left it (mended, or with its
  // stored sizes recomputed when only verifying).
  c_.fieldCount_ = table_.GetFieldCount();
  c_.recordSize_ = table_.GetRecordSize();
  c_.LoadFieldDescriptors();
  c_.currentRecord_->SetSize(c_.recordSize_);
  // A verify reads a record only through descriptors that lie inside it: a
  // field beyond the record has been reported by the data file's check and
  // is never followed. Without every field, keys and words cannot be built.
  const uint32_t recordSize = table_.GetRecordSize();
  for (uint16_t i = 1; i <= c_.GetTableFieldCount(); ++i) {
    TFieldDescriptor field{};
    c_.GetTableFieldDesc(i, field);
    if (!FieldInsideRecord(field, recordSize)) {
      fieldsInside_ = false;
      continue;
    }
    if (field.FieldType == eftBlob) blobFields_.push_back(field);
  }
  if (!fieldsInside_) indexesMatch_ = false;
  // A verify keeps a damaged index count of 31 or 32: the built-in slots
  // are never taken for secondary indexes.
  for (uint8_t index : c_.KeptIndexNumbers()) {
    if (index <= kMaxSecondaryIndexes) indexes_.push_back(index);
  }
}

void TTableRepair::TextParameters() {
  try {
    platform::TryFinally([&] { c_.ReadTextIndexPage(); },
                         [&] { c_.SelectIndexNumber(kPhysicalOrderIndex); });
    c_.textIndex_->SetParamsLoaded();
    return;
  } catch (const EOrdoEngineError&) {
  }
  Finding("Invalid or corrupt text indexing parameters in index");
  TLanguageStringList stopWords(c_.languageID_, c_.sortID_, true);
  TCharSet spaceChars{};
  TCharSet includeChars{};
  GetDefaultTextIndexParams(stopWords, spaceChars, includeChars);
  c_.SetTextIndexParams(&stopWords, spaceChars, includeChars);
  if (verifyOnly_) {
    // The defaults only serve the word checks of this run.
    c_.textIndex_->SetParamsChanged(false);
  } else {
    indexesMatch_ = false;
  }
}

void TTableRepair::CheckIndexPages() {
  treeKeys_.fill(-1);
  treeSummarised_.fill(false);
  if (!indexesMatch_) return;
  TIndexFile& file = table_.GetIndexFile();
  if (!file.HoldsEveryPage()) {
    indexesMatch_ = false;
    return;
  }
  const uint32_t physical = PhysicalCount();
  std::vector<uint8_t> slots = indexes_;
  slots.push_back(kDeletedIndexSlot);
  if (HasTextIndex()) slots.push_back(kTextIndexSlot);
  platform::TryFinally(
      [&] {
        for (uint8_t slot : slots) {
          bool sound = false;
          uint64_t keys = 0;
          try {
            c_.SelectIndexNumber(slot);
            // Words point at records too, but an emptied record keeps none.
            // Keys that compare as bytes are summarised for the record
            // check (words are checked record by record).
            const bool summarise = c_.plainKeys_ && slot != kTextIndexSlot;
            sound = file.CheckIndexTree(&c_, slot, slot == kTextIndexSlot ? 0 : physical, keys,
                                        summarise ? &treeDigests_[slot] : nullptr);
            treeSummarised_[slot] = sound && summarise;
          } catch (const EOrdoEngineError&) {
            sound = false;
          }
          if (!sound) {
            indexesMatch_ = false;
            return;
          }
          treeKeys_[slot] = static_cast<int64_t>(keys);
        }
      },
      [&] { c_.SelectIndexNumber(kPhysicalOrderIndex); });
}

void TTableRepair::CheckIndexKeyCounts(uint32_t physical) {
  if (!indexesMatch_) return;
  // Every active record has one entry in each index, every record one in
  // "Sys Deleted": an entry more points at nothing.
  for (uint8_t slot : indexes_) {
    if (treeKeys_[slot] >= 0 && treeKeys_[slot] != int64_t{activeCount_}) indexesMatch_ = false;
  }
  if (treeKeys_[kDeletedIndexSlot] >= 0 && treeKeys_[kDeletedIndexSlot] != int64_t{physical}) {
    indexesMatch_ = false;
  }
}

void TTableRepair::SummariseRecordKeys() {
  keysMatched_.fill(false);
  idsUnique_ = false;
  std::vector<uint8_t> slots;
  if (indexesMatch_) {
    for (uint8_t slot : indexes_) {
      if (treeSummarised_[slot]) slots.push_back(slot);
    }
    if (treeSummarised_[kDeletedIndexSlot]) slots.push_back(kDeletedIndexSlot);
  }
  // A record too short to hold an id leaves the ids to the record pass.
  if (table_.GetRecordSize() < kRecordIdOffset + 4u) return;
  std::array<TKeyDigest, kIndexSlotCount> records{};
  std::vector<uint32_t> ids;
  try {
    platform::TryFinally(
        [&] {
          TKeyBuffer key{};
          c_.ScanRecordImages(PhysicalCount(), [&](uint32_t n, const uint8_t* buffer) {
            const bool active = buffer[0] == rsActive;
            if (active) ids.push_back(TDataCursor::GetRecordID(buffer));
            // Keys are built only through fields inside the record.
            if (!fieldsInside_) return;
            for (uint8_t slot : slots) {
              // "Sys Deleted" holds every record, the others the active ones.
              if (!active && slot != kDeletedIndexSlot) continue;
              c_.SelectIndexNumber(slot);
              c_.BuildKey(buffer, key.data(), buffer);
              records[slot].Add(key.data(), c_.keySize_, n);
            }
          });
        },
        [&] { c_.SelectIndexNumber(kPhysicalOrderIndex); });
  } catch (const EOrdoEngineError&) {
    // Records that cannot be read so: the record pass looks every key up.
    return;
  }
  std::sort(ids.begin(), ids.end());
  idsUnique_ = std::adjacent_find(ids.begin(), ids.end()) == ids.end();
  for (uint8_t slot : slots) {
    if (records[slot] == treeDigests_[slot]) {
      keysMatched_[slot] = true;
    } else {
      indexesMatch_ = false;
    }
  }
  // Keys that compare by the language's order may differ in their bytes
  // from the records' and still match: their records' keys are sorted and
  // followed along the leaves.
  for (uint8_t slot : indexes_) {
    if (!indexesMatch_) return;
    if (treeSummarised_[slot] || treeKeys_[slot] < 0) continue;
    try {
      keysMatched_[slot] = RecordKeysFollowLeaves(slot);
    } catch (const EOrdoEngineError&) {
      // The record pass looks this index's keys up.
      continue;
    }
    if (!keysMatched_[slot]) indexesMatch_ = false;
  }
}

bool TTableRepair::RecordKeysFollowLeaves(uint8_t slot) {
  bool same = true;
  platform::TryFinally(
      [&] {
        c_.SelectIndexNumber(slot);
        const uint32_t keySize = c_.keySize_;
        const uint32_t count = PhysicalCount();
        TKeySorter sorter(keySize + 4u, c_.indexBuildRunBytes_, table_.GetPrivateDir(),
                          c_.inMemory_, [this, keySize](const uint8_t* a, const uint8_t* b) {
                            return c_.CompareKeys(a, b, keySize);
                          });
        sorter.Expect(count);
        uint8_t entry[kKeyBufferSize + 4] = {};
        c_.ScanRecordImages(count, [&](uint32_t n, const uint8_t* buffer) {
          if (buffer[0] != rsActive) return;
          c_.BuildKey(buffer, entry, buffer);
          std::memcpy(entry + keySize, &n, 4);
          sorter.Add(entry);
        });
        TIndexFile& file = table_.GetIndexFile();
        TLeafEntries leaves(file, c_, file.GetRootPageNumber(slot));
        // The records of one key (more than one only where keys compare
        // equal) against the leaf entries of that key.
        std::vector<uint8_t> key(keySize);
        std::vector<uint32_t> group;
        std::vector<uint32_t> found;
        const auto matchGroup = [&] {
          if (group.empty() || !same) return;
          found.clear();
          while (leaves.Available() && c_.CompareKeys(leaves.Key(), key.data(), keySize) == 0) {
            found.push_back(leaves.RecordNo());
            leaves.Advance();
          }
          std::sort(group.begin(), group.end());
          std::sort(found.begin(), found.end());
          if (found != group) same = false;
          group.clear();
        };
        sorter.Drain([&](const uint8_t* sorted) {
          if (!same) return;
          uint32_t n = 0;
          std::memcpy(&n, sorted + keySize, 4);
          if (!group.empty() && c_.CompareKeys(key.data(), sorted, keySize) == 0) {
            group.push_back(n);
            return;
          }
          matchGroup();
          std::memcpy(key.data(), sorted, keySize);
          group.assign(1, n);
        });
        matchGroup();
        if (same && leaves.Available()) same = false;
      },
      [&] { c_.SelectIndexNumber(kPhysicalOrderIndex); });
  return same;
}

void TTableRepair::RecordPass() {
  const char* step =
      verifyOnly_ ? "Verifying record and BLOB data" : "Repairing record and BLOB data";
  if (!blobFields_.empty()) claimed_ = std::make_unique<TVisitedBlocks>(c_.GetBlobBlockCount());
  const uint32_t count = PhysicalCount();
  lastPercent_ = 0;
  for (uint32_t n = 1; n <= count; ++n) {
    try {
      WithRecord(n, [&](TRecord& record) { CheckRecord(n, record); });
    } catch (const EOrdoEngineError& e) {
      result_ = false;
      Log(verifyOnly_ ? "Unexpected error " + std::to_string(e.ErrorCode) +
                            " during verification for physical record # " + std::to_string(n) +
                            ", continuing with verification"
                      : "Unexpected error " + std::to_string(e.ErrorCode) +
                            " during repair for physical record # " + std::to_string(n) +
                            ", continuing with repair");
    }
    Progress(step, n, count);
  }
  EndProgress(step);
  CheckIndexKeyCounts(count);
  if (table_.GetLastRecordID() < highestId_) lastIdTooLow_ = true;
}

void TTableRepair::CheckRecord(uint32_t n, TRecord& record) {
  uint8_t* buffer = record.GetBuffer();
  const uint32_t id = TDataCursor::GetRecordID(buffer);
  if (id == 0) {
    Finding("Logical record ID for physical record # " + std::to_string(n) + " is invalid");
    if (!verifyOnly_) renumber_.push_back(n);
    // Every key the record's id is part of changes with the new id.
    indexesMatch_ = false;
  }
  if (buffer[0] != rsActive) {
    CheckKeys(n, buffer, false);
    if (CheckBlobs(n, buffer, false)) record.SetModified(true);
    // The data file's repair emptied the deleted-record chain: it is built
    // again in physical order (FreeRecord links only an active record).
    if (!verifyOnly_) {
      record.SetStatus(rsActive);
      table_.FreeRecord(&record);
    }
    return;
  }
  highestId_ = std::max(highestId_, id);
  ++activeCount_;
  CheckKeys(n, buffer, true);
  if (id != 0) CheckRecordId(n, record);
  if (!blobFields_.empty() && CheckBlobs(n, buffer, true)) record.SetModified(true);
  if (indexesMatch_ && HasTextIndex()) {
    // The words are checked on a copy: opening a memo writes into the buffer.
    std::vector<uint8_t> copy(buffer, buffer + record.GetSize());
    try {
      if (!c_.VerifyRecordWords(copy.data())) indexesMatch_ = false;
    } catch (const EOrdoEngineError&) {
      indexesMatch_ = false;
    }
    c_.FreeAllBlobs(true);
  }
}

void TTableRepair::CheckKeys(uint32_t n, const uint8_t* buffer, bool active) {
  if (!indexesMatch_) return;
  TKeyBuffer key{};
  try {
    // An active record's key must point at it in every index, a deleted
    // record's in none.
    for (uint8_t index : indexes_) {
      if (keysMatched_[index]) continue;
      c_.SelectIndexNumber(index);
      c_.BuildKey(buffer, key.data(), buffer);
      if (c_.KeyExistsForRecord(key.data(), n) != active) {
        indexesMatch_ = false;
        return;
      }
    }
    // An active record's "Sys Deleted" entry is looked at by CheckRecordId.
    if (active || keysMatched_[kDeletedIndexSlot]) return;
    c_.SelectIndexNumber(kDeletedIndexSlot);
    c_.BuildDeletedIndexKey(buffer, key.data(), buffer);
    if (!c_.KeyExistsForRecord(key.data(), n)) indexesMatch_ = false;
  } catch (const EOrdoEngineError&) {
    indexesMatch_ = false;
  }
}

void TTableRepair::CheckRecordId(uint32_t n, TRecord& record) {
  // Looked at whether or not the indexes still match: this is where a
  // repeated record id shows. With no id repeated, the look-up can find
  // only that the indexes do not match, which is known already or which
  // the summary of "Sys Deleted" has ruled out.
  if (idsUnique_ && (!indexesMatch_ || keysMatched_[kDeletedIndexSlot])) return;
  const uint8_t* buffer = record.GetBuffer();
  const uint32_t id = TDataCursor::GetRecordID(buffer);
  TKeyBuffer key{};
  std::optional<uint32_t> holder;
  try {
    c_.SelectIndexNumber(kDeletedIndexSlot);
    c_.BuildDeletedIndexKey(buffer, key.data(), buffer);
    holder = c_.FindKeyPointer(key.data());
  } catch (const EOrdoEngineError&) {
    indexesMatch_ = false;
    return;
  }
  if (holder == n) return;
  indexesMatch_ = false;
  if (!holder.has_value() || *holder == 0 || !ActiveWithId(*holder, id)) return;
  Finding("Logical record ID for physical record # " + std::to_string(n) + " is invalid");
  if (!verifyOnly_) renumber_.push_back(n);
}

bool TTableRepair::ActiveWithId(uint32_t m, uint32_t id) {
  if (m > PhysicalCount()) return false;
  bool same = false;
  WithRecord(m, [&](TRecord& other) {
    same = other.GetStatus() == rsActive && other.GetRecordID() == id;
  });
  return same;
}

bool TTableRepair::CheckBlobs(uint32_t n, uint8_t* buffer, bool active) {
  bool changed = false;
  const int64_t blocks = c_.GetBlobBlockCount();
  for (const TFieldDescriptor& field : blobFields_) {
    uint8_t* at = buffer + field.Offset;
    const bool present = at[0] != 0;
    const int32_t reference = LoadI32(at + kBlobReferenceOffset);
    int32_t kept = reference;
    const bool invalid =
        active ? (!present && reference != 0) || (present && (reference < 0 || reference > blocks))
               : reference != 0;
    if (invalid) {
      Finding("Invalid BLOB offset into BLOB file for physical record # " + std::to_string(n));
      kept = 0;
    } else if (present && reference != 0) {
      uint32_t first = static_cast<uint32_t>(reference);
      if (!table_.VerifyBlobChain(&c_, verifyOnly_, first, LoadI32(at + kBlobIdOffset), n, stamp_,
                                  claimed_.get())) {
        result_ = false;
      }
      kept = static_cast<int32_t>(first);
    }
    if (!verifyOnly_ && kept != reference) {
      StoreI32(at + kBlobReferenceOffset, kept);
      changed = true;
    }
  }
  return changed;
}

void TTableRepair::GiveNewIds() {
  // The last record id covers every id in use before a new one is taken.
  if (table_.GetLastRecordID() < highestId_) c_.SetLastRecordID(highestId_);
  for (uint32_t n : renumber_) {
    WithRecord(n, [&](TRecord& record) {
      record.SetRecordID(c_.NextRecordID());
      highestId_ = std::max(highestId_, record.GetRecordID());
    });
  }
}

void TTableRepair::Rebuild() {
  if (verifyOnly_) {
    if (!rebuild_) Log("Indexes do not match record data and are invalid");
    return;
  }
  // The parameters go with the emptied index file and are written again at
  // close.
  c_.textIndex_->SetParamsChanged(true);
  if (!rebuild_) Log("Indexes do not match record data and are invalid, starting to fix indexes");
  const char* step = rebuild_ ? "Rebuilding indexes" : "Repairing indexes";
  if (!LoadIndexes(step)) RebuildRecordByRecord(step);
  EndProgress(step);
  c_.SetTableRecordCount(activeCount_);
  if (!rebuild_) Log("Invalid indexes fixed");
}

void TTableRepair::EmptyIndexes() {
  // Pages cached from the old file must not be written into the emptied one.
  table_.GetIndexFile().DiscardPages(false);
  table_.TruncateIndex();
  c_.keyPath_.Reset();
}

bool TTableRepair::LoadIndexes(const char* step) {
  // Each key is sorted once and every tree built from the bottom up. This
  // gives the indexes the record-by-record rebuild gives whenever that
  // rebuild would renumber, drop or skip no record; where it would, the
  // loaded trees go again.
  EmptyIndexes();
  lastPercent_ = 0;
  std::vector<uint8_t> slots = indexes_;
  slots.push_back(kDeletedIndexSlot);
  const bool words = HasTextIndex();
  bool clean = false;
  try {
    platform::TryFinally(
        [&] {
          std::vector<std::vector<uint32_t>> duplicates;
          // With words to build as well, the loads are the first half.
          const uint32_t active =
              c_.LoadIndexesFromRecords(slots, duplicates, [&](uint16_t percent) {
                ProgressPercent(step, words ? uint16_t(percent / 2) : percent);
              });
          clean = std::all_of(duplicates.begin(), duplicates.end(),
                              [](const std::vector<uint32_t>& listed) { return listed.empty(); });
          if (!clean) return;
          activeCount_ = active;
          if (!words) return;
          c_.SelectIndexNumber(kPhysicalOrderIndex);
          const uint32_t count = PhysicalCount();
          for (uint32_t n = 1; n <= count; ++n) {
            WithRecord(n, [&](TRecord& record) {
              if (record.GetStatus() != rsActive) return;
              std::vector<uint8_t> copy(record.GetBuffer(), record.GetBuffer() + record.GetSize());
              platform::TryFinally([&] { c_.BuildRecordWords(copy.data()); },
                                   [&] { c_.FreeAllBlobs(true); });
            });
            ProgressPercent(step, uint16_t(50 + uint64_t(n) * 50 / count));
          }
        },
        [&] {
          c_.SelectIndexNumber(kPhysicalOrderIndex);
          c_.keyPath_.Reset();
        });
  } catch (const EOrdoEngineError&) {
    clean = false;
  }
  return clean;
}

void TTableRepair::RebuildRecordByRecord(const char* step) {
  EmptyIndexes();
  const uint32_t count = PhysicalCount();
  activeCount_ = 0;
  lastPercent_ = 0;
  for (uint32_t n = 1; n <= count; ++n) {
    try {
      WithRecord(n, [&](TRecord& record) { RebuildRecord(n, record); });
    } catch (const EOrdoEngineError& e) {
      result_ = false;
      Log("Unexpected error " + std::to_string(e.ErrorCode) +
          " during rebuild of index keys for physical record # " + std::to_string(n) +
          ", continuing with repair");
    }
    Progress(step, n, count);
  }
}

void TTableRepair::RebuildRecord(uint32_t n, TRecord& record) {
  uint8_t* buffer = record.GetBuffer();
  TKeyBuffer key{};
  // An id an earlier record of the same state holds already: this record
  // takes a new one.
  c_.SelectIndexNumber(kDeletedIndexSlot);
  c_.BuildDeletedIndexKey(buffer, key.data(), buffer);
  if (c_.KeyExists(key.data())) {
    Finding("Logical record ID for physical record # " + std::to_string(n) + " is invalid");
    record.SetRecordID(c_.NextRecordID());
    highestId_ = std::max(highestId_, record.GetRecordID());
  }
  if (buffer[0] != rsActive) {
    c_.BuildDeletedIndexKey(buffer, key.data(), buffer);
    c_.InsertKey(key.data(), n);
    return;
  }
  try {
    for (uint8_t index : indexes_) {
      c_.SelectIndexNumber(index);
      if (!c_.GetIndexUnique()) continue;
      c_.BuildKey(buffer, key.data(), buffer);
      if (c_.IsDuplicateKey(key.data())) c_.RaiseKeyViolation();
    }
  } catch (const EOrdoEngineError& e) {
    if (e.ErrorCode != ORDO_KEYVIOL) throw;
    DropDuplicate(n, record);
    return;
  }
  for (uint8_t index : indexes_) {
    c_.SelectIndexNumber(index);
    c_.BuildKey(buffer, key.data(), buffer);
    c_.InsertKey(key.data(), n);
  }
  c_.SelectIndexNumber(kDeletedIndexSlot);
  c_.BuildDeletedIndexKey(buffer, key.data(), buffer);
  c_.InsertKey(key.data(), n);
  if (HasTextIndex()) {
    std::vector<uint8_t> copy(buffer, buffer + record.GetSize());
    platform::TryFinally([&] { c_.BuildRecordWords(copy.data()); }, [&] { c_.FreeAllBlobs(true); });
  }
  ++activeCount_;
}

void TTableRepair::DropDuplicate(uint32_t n, TRecord& record) {
  result_ = false;
  Log("Error rebuilding index keys for physical record # " + std::to_string(n) +
      ", error fixed but physical record deleted");
  if (!blobFields_.empty()) {
    // The values are emptied and saved as a delete does, so that their
    // blocks go back on the free chain; the copy's references then are 0.
    std::vector<uint8_t> copy(record.GetBuffer(), record.GetBuffer() + record.GetSize());
    platform::TryFinally(
        [&] {
          c_.TruncateRecordBlobs(copy.data());
          c_.DeleteRecordWords(copy.data());
          c_.AssignNewBlobIds(copy.data(), true);
          c_.SaveChangedBlobs();
          c_.PutBlobFields(copy.data(), true);
        },
        [&] { c_.FreeAllBlobs(false); });
    record.CopyFieldData(copy.data());
  }
  table_.FreeRecord(&record);
  TKeyBuffer key{};
  c_.SelectIndexNumber(kDeletedIndexSlot);
  c_.BuildDeletedIndexKey(record.GetBuffer(), key.data(), record.GetBuffer());
  c_.InsertKey(key.data(), n);
}

// ---------------------------------------------------------------------------
// TDataCursor
// ---------------------------------------------------------------------------

namespace {

// The folder of a table and its name there: a name with a folder of its
// own names its table in that folder.
std::pair<std::string, std::string_view> TableFolderAndName(const std::string& directoryPath,
                                                            const std::string& tableName) {
  std::string folder = directoryPath;
  const std::string_view name = platform::NameOf(tableName);
  if (name.size() != tableName.size()) {
    const std::string_view own = platform::FolderOf(tableName);
    folder = own.front() == '/' ? std::string(own) : directoryPath + std::string(own);
  }
  return {folder, name};
}

// The note of a repair and its copies: the table's files copied to ".DBK",
// ".IBK", ".BBK" (older ones deleted first) before the repair opens the
// table, so that a repair killed or failed midway gives the table back as
// it was; the copies stay as the table before the repair. The names of the
// older copies deleted (an optimise's or an earlier repair's) are added to
// replaced, so the repair's log can say they are gone.
std::unique_ptr<TRecoveryNote> StartRepairCopies(const std::string& directoryPath,
                                                 const std::string& tableName,
                                                 std::vector<std::string>& replaced) {
  const auto [folder, name] = TableFolderAndName(directoryPath, tableName);
  auto note = std::make_unique<TRecoveryNote>(folder, name);
  const std::pair<const char*, const char*> files[] = {
      {".DAT", kDataBackupExt}, {".IDX", kIndexBackupExt}, {".BLB", kBlobBackupExt}};
  for (const auto& [ext, backupExt] : files) {
    const std::string backup = note->TablePath(backupExt);
    if (!platform::DiskFileExists(backup)) continue;
    if (!platform::DeleteDiskFile(backup)) {
      RaiseEngineError(MapOSError(), {.Table = tableName, .Database = directoryPath});
    }
    replaced.emplace_back(platform::NameOf(backup));
  }
  for (const auto& [ext, backupExt] : files) {
    const std::string source = note->TablePath(ext);
    if (platform::DiskFileExists(source)) note->CopyFile(source, note->TablePath(backupExt));
  }
  return note;
}

}  // namespace

bool TTableRepair::RepairClosedTable(TDataCursor& cursor, const TRepairOptions& options) {
  TDataDirectory& directory = cursor.directory_;
  const std::string& tableName = cursor.tableName_;
  const bool inMemory = cursor.inMemory_;
  const bool verifyOnly = options.VerifyOnly;
  std::unique_ptr<TRecoveryNote> note;
  std::vector<std::string> replacedCopies;
  if (!verifyOnly && options.BackupCopies && !inMemory) {
    // Another cursor of this process holding the table would be found only
    // by the copies' exclusive opens: refused here first.
    const TDataTable* open = directory.FindTable(tableName, inMemory);
    if (open != nullptr && open->GetOpenCount() > 0) cursor.RaiseCursorError(ORDO_OSEACCES);
    note = StartRepairCopies(directory.GetDirectoryPath(), tableName, replacedCopies);
  }
  bool result = false;
  bool unfixable = false;
  cursor.repairMode_ = true;
  cursor.repairUnfixable_ = false;
  try {
    platform::TryFinally(
        [&] {
          cursor.OpenCursor();
          platform::TryFinally(
              [&] {
                TTableRepair repair(cursor, options, std::move(replacedCopies));
                result = repair.Run();
                unfixable = repair.Unfixable();
              },
              [&] {
                if (verifyOnly || unfixable) {
                  // Nothing found or mended in memory reaches the files.
                  cursor.table_->DiscardTableBuffers(false, false);
                }
                cursor.CloseCursor(true);
              });
        },
        [&] { cursor.repairMode_ = false; });
  } catch (...) {
    // A close that failed to write keeps the table open here: its files are
    // closed now whatever they hold (the copies replace them, or the caller
    // undoes what it started), so that nothing of this run holds them.
    TDataTable* held = directory.FindTable(tableName, inMemory);
    if (held != nullptr && held->GetOpenCount() > 0) {
      try {
        held->DiscardTableBuffers(true, false);
        held->Destroy();
      } catch (...) {
      }
      try {
        directory.CloseTable(held, {.DiscardTemporary = true});
      } catch (...) {
      }
    }
    // The copies go back in place of the files the repair changed. A failed
    // undo leaves the note for the next opener.
    if (note != nullptr) {
      try {
        note->Rollback();
      } catch (...) {
      }
    }
    throw;
  }
  if (unfixable) {
    // A table the repair cannot fix stays as it was: the header repairs may
    // have cut a file's end at once, and the copies take the files' places.
    cursor.repairUnfixable_ = true;
    if (note != nullptr) note->Rollback();
    return false;
  }
  if (note != nullptr) note->Commit();
  return result;
}

bool TDataCursor::RepairTable(const TRepairOptions& options) {
  CheckClosed();
  if (!exclusive_) RaiseCursorError(ORDO_NEEDEXCLACCESS);
  if (!options.VerifyOnly && readOnly_) RaiseCursorError(ORDO_OSEACCES);
  // The two assigned flags tell only a server whether to report.
  return backend_->RepairTable(options);
}

bool TLocalBackend::RepairTable(const TRepairOptions& options) {
  TDataCursor& c = cursor_;
  if (options.VerifyOnly && !c.inMemory_) {
    // An open makes a lost index file anew; a verify writes nothing, so it
    // reports the loss without opening (the repair makes the file and
    // rebuilds every index).
    auto [folder, name] = TableFolderAndName(c.directory_.GetDirectoryPath(), c.tableName_);
    std::string base = folder + std::string(name);
    if (base.size() >= 4 &&
        platform::SameFileName(std::string_view(base).substr(base.size() - 4), ".DAT")) {
      base.resize(base.size() - 4);
    }
    // A pending operation's note is carried out first, as an open does.
    TRecoveryNote::CheckTable(folder, name);
    if (platform::DiskFileExists(base + ".DAT") && !platform::DiskFileExists(base + ".IDX")) {
      c.DoRepairLog("Verification of table " + c.tableName_ + " started at " + NowText());
      c.DoRepairLog("Index file " + std::string(platform::NameOf(base)) + ".IDX is missing");
      c.DoRepairLog("Indexes do not match record data and are invalid");
      c.DoRepairLog("Verification of table " + c.tableName_ + " completed at " + NowText());
      return false;
    }
  }
  return TTableRepair::RepairClosedTable(c, options);
}

}  // namespace ordo
