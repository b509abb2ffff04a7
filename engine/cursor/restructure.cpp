// Restructuring a closed table: classification of the change, the rewrite
// of descriptors in place, the rebuild of changed indexes in the existing
// files, and the copy of every record into a new table that is swapped in.
//
// Every way runs under the table's recovery note (disk tables): the in-place
// rewrite records byte images of the headers it overwrites, the index
// rebuild copies the index file to ".IBK" (and, when a unique index is
// rebuilt and records may go as duplicates, the data and BLOB files too),
// the full rebuild records its new table's files and swaps through
// SwapInTable. Any failure closes both tables and rolls the note back, so
// the old table stays whole; a stop through the data-lost handler does the
// same without an error.
#include "engine/cursor/restructure.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_directory.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/table_swap.h"
#include "engine/expr/value_conversion.h"
#include "engine/files/engine_error.h"
#include "engine/files/engine_utils.h"
#include "engine/storage/data_header.h"
#include "engine/storage/index_page.h"
#include "engine/storage/record.h"
#include "platform/file_io.h"
#include "platform/file_names.h"

namespace ordo {

namespace {

// Data-lost causes.
constexpr uint8_t kCauseAppendFailed = 0;
constexpr uint8_t kCauseKeyViolation = 1;
constexpr uint8_t kCauseConstraint = 2;
constexpr uint8_t kCauseFieldDropped = 3;
constexpr uint8_t kCauseNotConverted = 4;
// The old full-text descriptor compares with this key size.
constexpr uint16_t kTextIndexCompareKeySize = 68;
// Bytes of each file's head recorded before an in-place rewrite, at least
// (the data file's descriptors are added).
constexpr int64_t kHeadImageSize = 4096;
// Undo copies of the data and BLOB files while an index rebuild may delete
// records.
constexpr const char* kDataUndoExt = ".DSV";
constexpr const char* kBlobUndoExt = ".BSV";

bool IsBlobType(uint8_t type) {
  return type == eftBlob;
}

// Sets a flag for a scope.
class TFlagSet {
 public:
  explicit TFlagSet(bool& flag) : flag_(flag), old_(flag) { flag_ = true; }
  ~TFlagSet() { flag_ = old_; }
  TFlagSet(const TFlagSet&) = delete;
  TFlagSet& operator=(const TFlagSet&) = delete;

 private:
  bool& flag_;
  bool old_;
};

// The user's stop of a copy through the data-lost handler.
struct TStopped {};

}  // namespace

void TRestructureRun::Execute() {
  // Closing the cursor empties its slots; the run keeps the caller's.
  events_ = c_.events_;
  if (!c_.inMemory_) note_.emplace(c_.directory_.GetDirectoryPath(), c_.tableName_);
  try {
    OpenOld();
    ReadOldTable();
    CheckLastAutoInc();
    switch (Classify()) {
      case TPath::InPlace:
        RunInPlace();
        break;
      case TPath::IndexRebuild:
        RunIndexRebuild();
        break;
      case TPath::FullRebuild:
        RunFullRebuild();
        break;
    }
  } catch (const TStopped&) {
    Abandon();
    ReportEnd();
    return;
  } catch (...) {
    Abandon();
    throw;
  }
}

void TRestructureRun::ReadOldTable() {
  TDataTable& table = *c_.table_;
  oldFields_.resize(table.GetFieldCount());
  for (uint16_t p = 1; p <= oldFields_.size(); ++p) table.GetFieldDescriptor(p, oldFields_[p - 1]);
  oldIndexCount_ = table.GetIndexCount();
  for (uint8_t n = 0; n <= oldIndexCount_; ++n) oldIndexes_[n] = table.GetIndexDescriptor(n);
  oldIndexes_[kTextIndexSlot] = table.GetIndexDescriptor(kTextIndexSlot);
  oldHasPrimary_ = !table.HasNoPrimaryIndex() && oldIndexes_[0].KeySize.Get() > 0;
  c_.LoadTextIndexParams();
  oldStopWords_ = c_.GetStopWords();
  c_.GetSpaceChars(oldSpace_);
  c_.GetIncludeChars(oldInclude_);
  // The wanted parameters: the caller's, or the table's where none given.
  wantedStopWords_ = TLanguageStringList(d_.LanguageID, d_.SortID, true);
  const TLanguageStringList& words = d_.StopWords != nullptr ? *d_.StopWords : oldStopWords_;
  for (int32_t i = 0; i < words.Count(); ++i) wantedStopWords_.Add(words.Strings(i));
  wantedSpace_ = d_.SpaceChars.Empty() ? oldSpace_ : d_.SpaceChars;
  wantedInclude_ = d_.IncludeChars.Empty() ? oldInclude_ : d_.IncludeChars;
}

void TRestructureRun::CheckLastAutoInc() {
  if (o_.LastAutoIncValue == -1) {
    wantedLastAutoInc_ = c_.table_->GetLastRecordID();
    return;
  }
  uint32_t highest = 0;
  ForEachRecordImage(
      [&](uint8_t* record) { highest = std::max(highest, TDataCursor::GetRecordID(record)); });
  if (o_.LastAutoIncValue < int64_t{highest}) {
    RaiseEngineError(ORDO_FLDLIMIT, {.Table = c_.tableName_, .Database = c_.GetDirectoryName()});
  }
  wantedLastAutoInc_ = static_cast<uint32_t>(o_.LastAutoIncValue);
}

template <class Visit>
void TRestructureRun::ForEachRecord(Visit&& visit, bool reportProgress) {
  TDataTable& table = *c_.table_;
  const uint32_t slots = table.GetPhysicalRecordCount();
  std::vector<uint8_t> copy(table.GetRecordSize());
  for (uint32_t n = 1; n <= slots; ++n) {
    TRecord* record = nullptr;
    while (!table.GetRecordBuffer(nullptr, n, record, {.Forward = true, .ReadAhead = true})) {
    }
    std::memcpy(copy.data(), record->GetBuffer(), copy.size());
    table.UnpinRecord(record);
    if (copy[0] == rsActive) visit(n, copy.data());
    if (reportProgress) {
      if (const auto percent = cadence_.Step(n, slots)) Progress(*percent);
    }
  }
}

template <class Visit>
void TRestructureRun::ForEachRecordImage(Visit&& visit, bool reportProgress) {
  // The table is held exclusively and only read here: the records come
  // straight from the file in pieces (those the record cache holds from
  // there), each copied for the visit as ForEachRecord hands it.
  TDataTable& table = *c_.table_;
  const uint32_t slots = table.GetPhysicalRecordCount();
  std::vector<uint8_t> copy(table.GetRecordSize());
  c_.ScanRecordImages(slots, [&](uint32_t n, const uint8_t* image) {
    if (image[0] == rsActive) {
      std::memcpy(copy.data(), image, copy.size());
      visit(copy.data());
    }
    if (reportProgress) {
      if (const auto percent = cadence_.Step(n, slots)) Progress(*percent);
    }
  });
}

void TRestructureRun::Progress(uint16_t percent) {
  reported_ = true;
  last_ = percent;
  if (events_.RestructureProgress) events_.RestructureProgress(c_, percent);
}

void TRestructureRun::ReportEnd() {
  if (reported_ && last_ != 100) Progress(100);
}

bool TRestructureRun::FieldsDiffer() const {
  if (d_.Fields.size() != oldFields_.size()) return true;
  for (size_t i = 0; i < oldFields_.size(); ++i) {
    if (c_.FieldDefinitionChanged(oldFields_[i], d_.Fields[i])) return true;
  }
  return false;
}

bool TRestructureRun::TextParamsDiffer() const {
  return !SameStringLists(d_.LanguageID, d_.SortID, &oldStopWords_, &wantedStopWords_) ||
         !(wantedSpace_ == oldSpace_) || !(wantedInclude_ == oldInclude_);
}

TIndexDescriptor TRestructureRun::WantedText() const {
  TIndexDescriptor wanted = Wanted(kTextIndexSlot);
  const TIndexDescriptor& old = oldIndexes_[kTextIndexSlot];
  if (wanted.Name.Length == 0 && wanted.FieldNumbers[0] == 0) {
    wanted.KeyCompression = old.KeyCompression;
  }
  if (wanted.Name.Length == 0) wanted.Name = old.Name;
  return wanted;
}

bool TRestructureRun::TextIndexDiffers() const {
  TIndexDescriptor old = oldIndexes_[kTextIndexSlot];
  old.KeySize = kTextIndexCompareKeySize;
  return c_.IndexDefinitionChanged(old, WantedText(), d_.Fields);
}

std::vector<uint8_t> TRestructureRun::MarkIndexes() {
  std::vector<uint8_t> marked;
  const auto mark = [&](uint8_t slot) {
    marked.push_back(slot);
    d_.Indexes[slot].Reserved94 = 1;
  };
  if (WantedPrimaryHasKeys() &&
      (!oldHasPrimary_ || c_.IndexDefinitionChanged(oldIndexes_[0], Wanted(0), d_.Fields))) {
    mark(0);
  }
  for (uint8_t n = 1; n <= d_.SecondaryIndexCount; ++n) {
    if (n > oldIndexCount_ || c_.IndexDefinitionChanged(oldIndexes_[n], Wanted(n), d_.Fields)) {
      mark(n);
    }
  }
  if (TextParamsDiffer() || TextIndexDiffers()) mark(kTextIndexSlot);
  return marked;
}

TRestructureRun::TPath TRestructureRun::Classify() {
  TDataTable& table = *c_.table_;
  const uint32_t oldBlock = table.GetBlobBlockSize() == 0 ? 512 : table.GetBlobBlockSize();
  const uint32_t newBlock = d_.BlobBlockSize == 0 ? 512 : d_.BlobBlockSize;
  if (d_.Encrypted != table.IsEncrypted() || oldBlock != newBlock ||
      d_.LanguageID != table.GetLanguageID() || d_.SortID != table.GetSortID() || FieldsDiffer()) {
    return TPath::FullRebuild;
  }
  bool rebuild =
      d_.SecondaryIndexCount != oldIndexCount_ || (WantedPrimaryHasKeys() && !oldHasPrimary_) ||
      TextParamsDiffer() || TextIndexDiffers() ||
      (oldHasPrimary_ && c_.IndexDefinitionChanged(oldIndexes_[0], Wanted(0), d_.Fields));
  for (uint8_t n = 1; !rebuild && n <= oldIndexCount_; ++n) {
    rebuild = c_.IndexDefinitionChanged(oldIndexes_[n], Wanted(n), d_.Fields);
  }
  return rebuild ? TPath::IndexRebuild : TPath::InPlace;
}

std::string TRestructureRun::TablePath(const char* ext) const {
  return c_.directory_.GetDirectoryPath() + c_.tableName_ + ext;
}

template <class Steps>
void TRestructureRun::WithTableClosed(Steps&& steps) {
  CloseOld();
  steps();
  OpenOld();
}

void TRestructureRun::WriteDescriptors() {
  TDataTable& table = *c_.table_;
  for (uint16_t p = 1; p <= d_.Fields.size(); ++p) {
    TFieldDescriptor field = d_.Fields[p - 1];
    TFieldDescriptor old{};
    table.GetFieldDescriptor(p, old);
    field.Offset = old.Offset;
    table.SetFieldDescriptor(p, field);
  }
  for (uint8_t n = 0; n <= table.GetIndexCount(); ++n) {
    if (n == 0 && !WantedPrimaryHasKeys()) continue;
    const TIndexDescriptor current = table.GetIndexDescriptor(n);
    TIndexDescriptor wanted = Wanted(n);
    wanted.Reserved94 = 0;
    table.SetIndexDescriptor(n, wanted);
    table.SetRootPage(n, current.RootPage.Get());
  }
  table.SetHeaderInfo(d_.Encrypted ? TrimBlanks(d_.Password) : std::string(), d_.Description,
                      wantedLastAutoInc_, d_.UserMajorVersion, d_.UserMinorVersion);
  table.MarkHeadersChanged({.Data = true, .Index = true});
}

int64_t TRestructureRun::DataHeadSize() const {
  return std::max<int64_t>(
      kHeadImageSize, int64_t{kDataHeaderSize} +
                          int64_t{kFieldDescriptorSize} * static_cast<int64_t>(oldFields_.size()));
}

void TRestructureRun::RunInPlace() {
  if (note_) {
    WithTableClosed([&] {
      note_->Image(TablePath(".DAT"), 0, DataHeadSize());
      note_->Image(TablePath(".IDX"), 0, kHeadImageSize);
      if (platform::DiskFileExists(TablePath(".BLB")))
        note_->Image(TablePath(".BLB"), 0, kHeadImageSize);
    });
  }
  WriteDescriptors();
  CloseOld();
  if (note_) note_->Commit();
}

void TRestructureRun::RunIndexRebuild() {
  std::vector<uint8_t> marked = MarkIndexes();
  bool mayDelete = false;
  for (uint8_t slot : marked) {
    if (slot != kTextIndexSlot && Wanted(slot).Unique != 0) mayDelete = true;
  }
  std::vector<std::string> undoCopies;
  if (note_) {
    WithTableClosed([&] {
      const std::string backup = TablePath(kIndexBackupExt);
      if (platform::DiskFileExists(backup) && !platform::DeleteDiskFile(backup))
        RaiseEngineError(MapOSError(), {.Table = c_.tableName_, .Database = c_.GetDirectoryName()});
      note_->CopyFile(TablePath(".IDX"), backup);
      if (!mayDelete) {
        // Only the heads of the data and BLOB files change (descriptors,
        // header items, change counters).
        note_->Image(TablePath(".DAT"), 0, DataHeadSize());
        if (platform::DiskFileExists(TablePath(".BLB")))
          note_->Image(TablePath(".BLB"), 0, kHeadImageSize);
      } else {
        note_->CopyFile(TablePath(".DAT"), TablePath(kDataUndoExt));
        undoCopies.push_back(TablePath(kDataUndoExt));
        if (platform::DiskFileExists(TablePath(".BLB"))) {
          note_->CopyFile(TablePath(".BLB"), TablePath(kBlobUndoExt));
          undoCopies.push_back(TablePath(kBlobUndoExt));
        }
      }
    });
  }
  TDataTable& table = *c_.table_;
  {
    TFlagSet building(c_.buildingIndex_);
    // Surplus secondary indexes go from the highest down.
    for (uint8_t n = oldIndexCount_; n > d_.SecondaryIndexCount; --n) {
      c_.FreeIndexTree(n);
      table.DeleteIndexDescriptor(n, true);
    }
    if (d_.SecondaryIndexCount > oldIndexCount_)
      table.SetIndexCount(static_cast<uint8_t>(d_.SecondaryIndexCount));
    for (uint8_t slot : marked) {
      if (slot <= oldIndexCount_ || slot == kTextIndexSlot) c_.FreeIndexTree(slot);
      TIndexDescriptor wanted = slot == kTextIndexSlot ? WantedText() : Wanted(slot);
      wanted.Reserved94 = 0;
      table.SetIndexDescriptor(slot, wanted);
    }
    table.SetNoPrimaryIndex(!WantedPrimaryHasKeys());
    if (!WantedPrimaryHasKeys() && oldHasPrimary_) c_.FreeIndexTree(0);
    if (std::find(marked.begin(), marked.end(), kTextIndexSlot) != marked.end()) {
      c_.SetTextIndexParams(&wantedStopWords_, wantedSpace_, wantedInclude_);
      c_.textIndex_->ForgetLoadedParams();
      c_.LoadTextIndexParams();
      c_.textIndex_->TakeParams(wantedStopWords_, wantedSpace_, wantedInclude_);
    }
    c_.LoadFieldDescriptors();
    if (!marked.empty() && table.GetRecordCount() > 0) RebuildMarked(marked);
  }
  WriteDescriptors();
  CloseOld();
  ReportEnd();
  if (note_) {
    if (o_.NoBackup) undoCopies.push_back(TablePath(kIndexBackupExt));
    note_->Commit(undoCopies);
  }
}

void TRestructureRun::RebuildMarked(const std::vector<uint8_t>& marked) {
  const uint8_t saved = c_.indexNumber_;
  bool stopAsking = false;
  const bool words = std::find(marked.begin(), marked.end(), kTextIndexSlot) != marked.end();
  platform::TryFinally(
      [&] {
        uint8_t key[kKeyBufferSize] = {};
        ForEachRecord(
            [&](uint32_t n, uint8_t* record) {
              for (uint8_t slot : marked) {
                if (slot == kTextIndexSlot) continue;
                c_.SelectIndexNumber(slot);
                c_.BuildKey(record, key, record);
                if (!c_.IsDuplicateKey(key)) continue;
                // A key a unique index holds already: the later record goes
                // when the handler lets it; without one nothing is lost.
                const std::string name = Wanted(slot).Name.Str();
                if (!events_.DataLost) {
                  RaiseEngineError(
                      ORDO_KEYVIOL,
                      {.Table = c_.tableName_, .Database = c_.GetDirectoryName(), .Index = name});
                }
                bool continueOn = true;
                if (!stopAsking)
                  events_.DataLost(c_, kCauseKeyViolation, name, continueOn, stopAsking);
                if (!continueOn) throw TStopped{};
                c_.DeleteDuplicateDuringIndexBuild(record, slot);
                return;
              }
              for (uint8_t slot : marked) {
                if (slot == kTextIndexSlot) continue;
                c_.SelectIndexNumber(slot);
                c_.BuildKey(record, key, record);
                c_.InsertKey(key, n);
              }
              if (words) c_.BuildRecordWords(record);
              c_.FreeAllBlobs(false, true);
            },
            true);
        c_.FlushBuffers(
            {.DataHeader = true, .IndexHeader = true, .BlobHeader = c_.table_->HasBlobFields()});
      },
      [&] { c_.SelectIndexNumber(saved); });
}

void TRestructureRun::RenumberWanted(std::vector<TFieldDescriptor>& fields,
                                     TIndexDefinitions& indexes) {
  fields = d_.Fields;
  indexes = d_.Indexes;
  const auto positionOf = [&](uint16_t number) -> uint16_t {
    for (size_t i = 0; i < d_.Fields.size(); ++i) {
      if (d_.Fields[i].FieldNumber.Get() == number) return static_cast<uint16_t>(i + 1);
    }
    return 0;
  };
  for (TIndexDescriptor& index : indexes) {
    index.Reserved94 = 0;
    for (uint8_t k = 0; k < kMaxIndexFields && index.FieldNumbers[k] != 0; ++k) {
      index.FieldNumbers[k] = positionOf(index.FieldNumbers[k].Get());
    }
  }
  for (size_t i = 0; i < fields.size(); ++i) fields[i].FieldNumber = static_cast<uint16_t>(i + 1);
  newPositionOf_.clear();
  for (const TFieldDescriptor& old : oldFields_) {
    newPositionOf_.push_back(positionOf(old.FieldNumber.Get()));
  }
}

void TRestructureRun::Lost(uint8_t cause, std::string_view context) {
  if (stopAsking_ || !events_.DataLost) return;
  bool continueOn = true;
  events_.DataLost(c_, cause, context, continueOn, stopAsking_);
  if (!continueOn) throw TStopped{};
}

void TRestructureRun::OpenWorkDirectory() {
  TDataSession& session = c_.GetSession();
  if (c_.inMemory_) {
    work_ = &c_.directory_;
    workFolder_ = c_.directory_.GetDirectoryPath();
    return;
  }
  workFolder_ = ChooseWorkFolder(session.GetPrivateDir(), UserTempDirectory(),
                                 c_.directory_.GetDirectoryPath());
  if (platform::SameFileName(workFolder_, c_.directory_.GetDirectoryPath())) {
    work_ = &c_.directory_;
    return;
  }
  work_ = &session.OpenDataDirectory(workFolder_, workFolder_);
  ownWork_ = true;
}

void TRestructureRun::RunFullRebuild() {
  // The new table's definition: the wanted one renumbered, with the
  // full-text parameters it ends with.
  TTableDefinition wanted = d_;
  RenumberWanted(wanted.Fields, wanted.Indexes);
  wanted.StopWords = &wantedStopWords_;
  wanted.SpaceChars = wantedSpace_;
  wanted.IncludeChars = wantedInclude_;
  MarkIndexes();
  OpenWorkDirectory();
  tempName_ = work_->MakeTempTableName(c_.inMemory_);
  const std::string bare = tempName_.substr(0, tempName_.size() - 4);
  if (note_) {
    for (const char* ext : {".DAT", ".IDX", ".BLB"}) note_->Created(workFolder_ + bare + ext);
  }
  temp_ = std::make_unique<TDataCursor>(*work_);
  temp_->SetTableName(bare);
  temp_->SetExclusive(true);
  temp_->SetInMemory(c_.inMemory_);
  temp_->CreateTable(wanted, o_.AllowNoPrimaryKey, false);
  tempCreated_ = true;
  TDataSession& session = c_.GetSession();
  const std::string password = TrimBlanks(d_.Password);
  if (d_.Encrypted && !session.FindPassword(password)) {
    session.AddPassword(password);
    addedPassword_ = password;
  }
  temp_->SetPhysicalOrder(true);
  temp_->SetRestructureMode(true);
  temp_->OpenCursor();
  tempTable_ = temp_->table_;
  // Copied records keep their ids, with or without an auto-increment field.
  temp_->suppressAutoInc_ = true;
  // Without a data-lost handler any refused record stops the run, so the
  // records go in without their index keys and every index is built from
  // them once they are all in. Appended one by one, a record a unique
  // index refuses would have stopped the copy before any later refusal:
  // when the copy stops, the records in so far are checked for one first.
  const bool keysAfter = !events_.DataLost;
  // The new table's BLOB file is filled once, value after value: values
  // copied block by block go to it in order, past its block cache.
  // The old table's values are read once, in the order of its records.
  const bool blobs = tempTable_->HasBlobFields() && tempTable_->GetBlobFile().IsOpen;
  if (blobs) tempTable_->GetBlobFile().SetAppendInOrder(true);
  TBlobFile* oldBlobs = c_.table_->HasBlobFields() && c_.table_->GetBlobFile().IsOpen
                            ? &c_.table_->GetBlobFile()
                            : nullptr;
  if (oldBlobs != nullptr) oldBlobs->SetReadInOrder(true);
  try {
    CopyRecords(wanted.Fields);
  } catch (const EOrdoEngineError&) {
    if (oldBlobs != nullptr) oldBlobs->SetReadInOrder(false);
    if (keysAfter) RaiseEarlierKeyViolation();
    throw;
  } catch (...) {
    if (oldBlobs != nullptr) oldBlobs->SetReadInOrder(false);
    throw;
  }
  if (oldBlobs != nullptr) oldBlobs->SetReadInOrder(false);
  if (blobs) tempTable_->GetBlobFile().SetAppendInOrder(false);
  if (keysAfter) temp_->BuildIndexesOfCopy();
  temp_->SetLastRecordID(wantedLastAutoInc_);
  temp_->FlushBuffers({.Force = true, .DataHeader = true, .IndexHeader = true, .BlobHeader = true});
  temp_->CloseCursor();
  tempTable_ = nullptr;
  CloseOld();
  if (note_) {
    SwapInTable(*note_, workFolder_, bare, o_.NoBackup);
  } else {
    // In memory: the old table goes, the new one takes its name.
    CheckDirectoryResult(c_.directory_.DeleteTable(c_.tableName_, true));
    CheckDirectoryResult(c_.directory_.RenameTable(bare, c_.tableName_, false, true));
  }
  tempCreated_ = false;
  ReportEnd();
  Finish();
}

void TRestructureRun::CheckDirectoryResult(int32_t result) {
  if (result < 0) {
    RaiseEngineError(static_cast<uint16_t>(-result),
                     {.Table = c_.tableName_, .Database = c_.GetDirectoryName()});
  }
}

void TRestructureRun::CopyRecords(const std::vector<TFieldDescriptor>& fields) {
  TDataCursor& temp = *temp_;
  // How each old field reaches the new record, decided once: a value of
  // the same type and size goes to PutField straight from the old record
  // (what the conversion would hand it), any other through the conversion.
  enum class TWay : uint8_t { Dropped, AutoInc, Blob, Lost, Same, Convert };
  std::vector<TWay> ways(oldFields_.size());
  for (size_t p = 0; p < oldFields_.size(); ++p) {
    const TFieldDescriptor& old = oldFields_[p];
    const uint16_t q = newPositionOf_[p];
    if (q == 0) {
      ways[p] = TWay::Dropped;
      continue;
    }
    const TFieldDescriptor& now = fields[q - 1];
    if (IsAutoIncField(now)) {
      ways[p] = TWay::AutoInc;
    } else if (IsBlobType(old.FieldType) || IsBlobType(now.FieldType)) {
      ways[p] = IsBlobType(old.FieldType) && IsBlobType(now.FieldType) ? TWay::Blob : TWay::Lost;
    } else if (!IsAutoIncField(old) && old.FieldType == now.FieldType &&
               old.PhysicalSize == now.PhysicalSize) {
      ways[p] = TWay::Same;
    } else {
      ways[p] = TWay::Convert;
    }
  }
  // Without a data-lost handler no record is refused one by one (any
  // refusal stops the copy, which is dropped whole): a stored value goes to
  // the new table block by block, its blocks belonging to the record that
  // the append takes. A field of the full-text index goes through the open
  // value, whose words the append indexes.
  const bool blockWise = !events_.DataLost;
  std::vector<uint16_t> targetOffsets(oldFields_.size());
  std::vector<bool> valueBlockWise(oldFields_.size());
  for (size_t p = 0; p < oldFields_.size(); ++p) {
    if (ways[p] != TWay::Blob) continue;
    const uint16_t q = newPositionOf_[p];
    TFieldDescriptor scratch{};
    targetOffsets[p] = temp.TableFieldAt(q, scratch).Offset;
    valueBlockWise[p] = blockWise && !temp.IsTextIndexField(q);
  }
  std::vector<uint8_t> target(temp.GetRecordSize());
  std::vector<uint8_t> value(std::max<size_t>(kConvertBufferSize, kFieldValueBufferSize) + 8);
  ForEachRecordImage(
      [&](uint8_t* record) {
        temp.InitRecord(target.data());
        bool idFromField = false;
        // Whether a value went to the new table block by block.
        bool ownValues = false;
        for (size_t p = 0; p < oldFields_.size(); ++p) {
          const TFieldDescriptor& old = oldFields_[p];
          const TWay way = ways[p];
          if (way == TWay::Dropped) {
            Lost(kCauseFieldDropped, old.Name.Str());
            continue;
          }
          const uint16_t q = newPositionOf_[p];
          const TFieldDescriptor& now = fields[q - 1];
          bool blank = false;
          c_.GetField(static_cast<uint16_t>(p + 1), record, nullptr, 0, blank);
          if (way == TWay::AutoInc) {
            idFromField = true;
            if (blank) continue;
            std::fill(value.begin(), value.end(), 0);
            c_.GetField(static_cast<uint16_t>(p + 1), record, value.data(), kConvertBufferSize,
                        blank);
            if (!ConvertFieldValue(old.FieldType, old.PhysicalSize, old.PhysicalDecimals,
                                   eftInteger, 4, 0, value.data())) {
              Lost(kCauseNotConverted, old.Name.Str());
            }
            int32_t id = 0;
            std::memcpy(&id, value.data(), 4);
            TDataCursor::SetRecordID(target.data(), static_cast<uint32_t>(id));
            continue;
          }
          if (blank) continue;  // the new field keeps its default
          switch (way) {
            case TWay::Blob:
              if (valueBlockWise[p] &&
                  temp.blobs_->CopyStoredValue(c_, old.Offset, record, targetOffsets[p],
                                              target.data())) {
                ownValues = ownValues || target[targetOffsets[p]] != 0;
              } else {
                CopyBlob(static_cast<uint16_t>(p + 1), record, q, target.data());
              }
              break;
            case TWay::Lost:
              Lost(kCauseNotConverted, old.Name.Str());
              break;
            case TWay::Same:
              temp.PutField(q, target.data(), record + old.Offset + 1, now.PhysicalSize);
              break;
            default:
              std::fill(value.begin(), value.end(), 0);
              c_.GetField(static_cast<uint16_t>(p + 1), record, value.data(), kConvertBufferSize,
                          blank);
              if (!ConvertFieldValue(old.FieldType, old.PhysicalSize, old.PhysicalDecimals,
                                     now.FieldType, now.PhysicalSize, now.PhysicalDecimals,
                                     value.data())) {
                // The buffer holds the new type's zero, which the field takes.
                Lost(kCauseNotConverted, old.Name.Str());
              }
              temp.PutField(q, target.data(), value.data(), now.PhysicalSize);
          }
        }
        if (!idFromField) TDataCursor::SetRecordID(target.data(), TDataCursor::GetRecordID(record));
        Append(target.data(), ownValues);
        c_.FreeAllBlobs(false, true);
      },
      true);
}

void TRestructureRun::CopyBlob(uint16_t oldPosition, uint8_t* record, uint16_t newPosition,
                               uint8_t* target) {
  uint32_t size = 0;
  c_.CheckResult(c_.OpenBlob(oldPosition, record, kBlobRead, size,
                             {.FreeWithRecord = true, .NoServerRequest = true}));
  std::string bytes(size, '\0');
  uint32_t read = 0;
  if (size > 0) c_.CheckResult(c_.GetBlob(oldPosition, record, 0, bytes.data(), size, read, false));
  uint32_t newSize = 0;
  temp_->CheckResult(temp_->OpenBlob(newPosition, target, kBlobWrite, newSize,
                                     {.FreeWithRecord = true, .NoServerRequest = true}));
  if (size > 0) {
    temp_->CheckResult(temp_->PutBlob(newPosition, target, 0, bytes.data(), size, false));
  }
}

void TRestructureRun::RaiseEarlierKeyViolation() {
  try {
    temp_->BuildIndexesOfCopy();
  } catch (const EOrdoEngineError& e) {
    if (e.ErrorCode == ORDO_KEYVIOL) throw;
  }
}

void TRestructureRun::Append(uint8_t* target, bool ownValues) {
  TDataCursor& temp = *temp_;
  if (!events_.DataLost) {
    try {
      temp.AppendWithoutKeys(target, ownValues);
    } catch (...) {
      // The refused record's open values go with it.
      temp.FreeAllBlobs(false, true);
      throw;
    }
    return;
  }
  try {
    temp.AppendRecord(target, false);
  } catch (const EOrdoEngineError& e) {
    // The refused record's open values go with it.
    temp.FreeAllBlobs(false, true);
    // Without a handler nobody agreed to lose a record.
    if (!events_.DataLost) throw;
    switch (e.ErrorCode) {
      case ORDO_KEYVIOL:
        Lost(kCauseKeyViolation, e.ContextStrings[ceIndex]);
        break;
      case ORDO_MINVALERR:
      case ORDO_MAXVALERR:
      case ORDO_REQDERR:
        Lost(kCauseConstraint, e.ContextStrings[ceField]);
        break;
      default:
        Lost(kCauseAppendFailed, "");
    }
  }
}

void TRestructureRun::Finish() {
  if (!addedPassword_.empty()) c_.GetSession().RemovePassword(addedPassword_);
  addedPassword_.clear();
  if (temp_) {
    temp_->suppressAutoInc_ = false;
    temp_->SetRestructureMode(false);
    temp_.reset();
  }
  if (ownWork_) {
    ownWork_ = false;
    c_.GetSession().CloseDataDirectory(work_);
  }
}

void TRestructureRun::Abandon() noexcept {
  if (temp_) CloseForGood(*temp_, tempTable_);
  CloseForGood(c_, oldTable_);
  if (note_) {
    try {
      note_->Rollback();
    } catch (...) {
      // The note stays; the next open of the table carries it out.
    }
  } else if (tempCreated_ && work_ != nullptr) {
    try {
      work_->DeleteTable(tempName_, c_.inMemory_);
    } catch (...) {
    }
  }
  try {
    Finish();
  } catch (...) {
  }
}

void TRestructureRun::OpenOld() {
  c_.OpenCursor();
  oldTable_ = c_.table_;
}

void TRestructureRun::CloseOld() {
  c_.CloseCursor();
  oldTable_ = nullptr;
}

void TRestructureRun::CloseForGood(TDataCursor& cursor, TDataTable*& owned) noexcept {
  for (int attempt = 0; attempt < 2 && cursor.GetOpen(); ++attempt) {
    try {
      cursor.CloseCursor(true);
      owned = nullptr;
    } catch (...) {
      try {
        if (cursor.table_ != nullptr) cursor.table_->DiscardTableBuffers(true, false);
      } catch (...) {
      }
    }
  }
  TDataDirectory& directory = cursor.directory_;
  while (owned != nullptr && directory.FindTable(cursor.tableName_, cursor.inMemory_) == owned &&
         owned->GetOpenCount() > 0) {
    try {
      owned->DiscardTableBuffers(true, false);
    } catch (...) {
    }
    try {
      directory.CloseTable(owned, {.DiscardTemporary = true});
    } catch (...) {
      break;
    }
  }
  owned = nullptr;
}

void TDataCursor::RestructureTable(TTableDefinition& definition,
                                   const TRestructureOptions& options) {
  CheckClosed();
  CheckExclusive();
  CheckNotReadOnly();
  CheckTableDefinition(definition, options.LastAutoIncValue, options.AllowNoPrimaryKey, false);
  backend_->RestructureTable(definition, options);
}

}  // namespace ordo
