/*
 * Keeps the header of a table's index file in memory and opens, creates, truncates and closes the
 * file around it. Opening reads the 4096-byte header, unscrambles it when the table is encrypted
 * and checks its index count. After that, setters and descriptor methods edit header_ and raise
 * its HeaderChanged flag, while HeaderImage and ShapeStoredHeader give the base class what it
 * needs to store it. Secondary descriptors stay packed in slots 1 to the count, so a removal
 * shifts slots and the page caches must shift with them. Temporary indexes take slots like the
 * others, but their pages go to a scratch file that is made on demand and deleted on close.
 */
#include "engine/storage/index_file.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "engine/files/engine_error.h"
#include "engine/files/engine_utils.h"
#include "engine/files/identifier_rules.h"
#include "engine/files/scrambler.h"
#include "platform/first_error.h"
#include "platform/process.h"
#include "platform/random.h"

namespace ordo {

namespace {

// Copies what a definition gives a slot: name, key size, flags, compression,
// key fields and their descending flags.
void CopyDefinition(TIndexDescriptor& slot, const TIndexDescriptor& definition) {
  // The page pointers and the Temporary flag are left as the slot has them; each caller decides
  // whether to keep or reset those.
  slot.Name.Assign(definition.Name.View());
  slot.KeySize = definition.KeySize;
  slot.Descending = definition.Descending;
  slot.CaseInsensitive = definition.CaseInsensitive;
  slot.Unique = definition.Unique;
  slot.NoKeyCounts = definition.NoKeyCounts;
  slot.KeyCompression = definition.KeyCompression;
  slot.FieldCount = definition.FieldCount;
  std::memcpy(slot.FieldDescending, definition.FieldDescending, sizeof slot.FieldDescending);
  std::memcpy(slot.FieldNumbers, definition.FieldNumbers, sizeof slot.FieldNumbers);
}

// Takes temporary descriptors out of a header image: the later secondary
// slots move down over each one, so the count keeps covering every permanent
// index. A temporary primary slot is only emptied.
void RemoveTemporarySlots(TIndexFileHeader& header) {
  // A count of 31 or 32, which OpenForRepair lets through, is cut to 30 here so that the shift
  // below cannot pull the system slots 31 and 32 down.
  uint8_t count = std::min<uint8_t>(header.IndexCount, kMaxSecondaryIndexes);
  // Going from the last slot down means a shift only moves slots already looked at. With count 3
  // and slot 2 temporary, slot 3 moves to 2, slot 3 is zeroed and the count becomes 2.
  for (int slot = count; slot >= 1; --slot) {
    if (header.Slots[slot].Temporary == 0) continue;
    for (int s = slot; s < count; ++s) header.Slots[s] = header.Slots[s + 1];
    std::memset(&header.Slots[count], 0, sizeof(TIndexDescriptor));
    --count;
  }
  // Slot 0 is outside the count and has a fixed place, so nothing moves into it.
  if (header.Slots[0].Temporary != 0) std::memset(&header.Slots[0], 0, sizeof(TIndexDescriptor));
  header.IndexCount = count;
}

}  // namespace

TIndexFile::TIndexFile(TIndexTableHooks* table, bool headerOnly)
    : TTableFile(table, kIndexWriteLockOffset, kIndexWriteLockLength),
      indexTable_(table),
      headerOnly_(headerOnly),
      mainWriter_(*this, false),
      tempWriter_(*this, true),
      pagesBefore_([this] { return std::make_unique<TPage>(this); },
                   [](TPage& copy, const TPage& page) { copy.Assign(page); }) {
  FreshHeader();
  // FreshHeader marks its image as changed, but no file exists yet that it would have to be
  // written to.
  header_.HeaderChanged = 0;
  // A header-only object leaves pool_ and the caches null, which is why the methods below test
  // headerOnly_ before they touch pages.
  if (!headerOnly_) {
    pool_ = std::make_unique<TPageStack>(kPagePoolSize,
                                         [this] { return std::make_unique<TPage>(this); });
    for (uint8_t slot = 0; slot < kIndexSlotCount; ++slot) {
      caches_[slot] = std::make_unique<TSlotPageCache>(*this, *pool_, slot);
      caches_[slot]->Cache.SetCapacity(CacheLimit());
    }
  }
}

TIndexFile::~TIndexFile() {
  // Closing has to start here: once a base destructor runs, virtual calls no longer reach this
  // class's Close.
  CloseQuietly();
  // The caches hand their pages back to pool_, so they go while the pool and the rest of this
  // object still exist.
  for (auto& cache : caches_) cache.reset();
}

void TIndexFile::RaisePageError(uint16_t code, uint8_t) const {
  RaiseError(code);
}

TIndexDescriptor& TIndexFile::Slot(uint8_t slot) {
  // Only the array bound is checked, not the index count, so the system slots and a slot parked
  // past the count can be reached too.
  if (slot >= kIndexSlotCount) RaiseError(ORDO_INDEXCORRUPT);
  return header_.Slots[slot];
}

const TIndexDescriptor& TIndexFile::Slot(uint8_t slot) const {
  if (slot >= kIndexSlotCount) RaiseError(ORDO_INDEXCORRUPT);
  return header_.Slots[slot];
}

// ---------------------------------------------------------------------------
// File and header
// ---------------------------------------------------------------------------

void TIndexFile::FreshHeader() {
  std::memset(&header_, 0, sizeof header_);
  header_.Version = kIndexFileVersion;
  // Page 0 is the header itself, so the first B-tree page is 1 and a page pointer of 0 can mean
  // "none".
  header_.NextPage = 1;
  TIndexDescriptor& deleted = header_.Slots[kDeletedIndexSlot];
  deleted.Name.Assign(kDeletedIndexName);
  deleted.KeySize = kDeletedIndexKeySize;
  deleted.KeyCompression = kcNone;
  TIndexDescriptor& text = header_.Slots[kTextIndexSlot];
  text.Name.Assign(kTextIndexName);
  text.KeySize = kTextIndexKeySize;
  text.KeyCompression = kcBoth;
  header_.HeaderChanged = 1;
}

void TIndexFile::Open() {
  OpenWithCountLimit(kMaxSecondaryIndexes);
}

void TIndexFile::OpenForRepair() {
  OpenWithCountLimit(kTextIndexSlot);
}

void TIndexFile::OpenWithCountLimit(uint8_t maxCount) {
  // A second call keeps the header in memory and does not read the file again.
  if (IsOpen) return;
  OpenAndRead([this, maxCount] {
    ReadHeader();
    // With a count byte of 31, Open (limit 30) refuses the file while OpenForRepair (limit 32)
    // keeps it; 33 is refused by both.
    if (header_.IndexCount > maxCount) RaiseError(ORDO_HEADERCORRUPT);
  });
}

void TIndexFile::Close() {
  // Temporary pages are dropped while the descriptors still carry their Temporary flags, since the
  // next step wipes those slots and renumbers the ones after them.
  if (!headerOnly_) DiscardPages(true);
  RemoveTemporarySlots(header_);
  if (!headerOnly_) DiscardPages(false);
  // The index file closes even when the scratch file cannot be deleted.
  platform::TFirstError first;
  first.Run([&] { CloseTemporaryFile(); });
  TFileHandler::Close();
  first.Raise();
}

void TIndexFile::CreateFile() {
  // Cached pages belong to the old contents and must not survive into the new file, where the same
  // page numbers will be given out again.
  if (!headerOnly_) {
    DiscardPages(true);
    DiscardPages(false);
  }
  TFileHandler::CreateFile();
  FreshHeader();
  tempNextPage_ = 1;
}

TIndexDescriptor TIndexFile::Truncate() {
  // Cutting at 4096 bytes leaves just the header block.
  TFileHandler::Truncate(kIndexPageSize);
  if (table_ != nullptr && table_->GetCacheSettings().ForceBufferFlush) Flush();
  header_.Version = kIndexFileVersion;
  header_.NextPage = 1;
  header_.RecordCount = 0;
  // No page is left for any pointer to name, so all 33 slots are reset, including parked ones.
  // Names, key fields and the index count stay, which leaves each index defined but empty.
  for (TIndexDescriptor& slot : header_.Slots) {
    slot.RootPage = 0;
    slot.FreePageHead = 0;
    slot.DataRootPage = 0;
  }
  SetChanged();
  return header_.Slots[kTextIndexSlot];
}

void TIndexFile::TakeHeader(const uint8_t* image) {
  std::memcpy(&header_, image, sizeof header_);
}

void TIndexFile::ReadHeader() {
  // The buffer only grows, so a larger size it already has is kept.
  readBuffer_.resize(std::max<size_t>(readBuffer_.size(), kIndexPageSize));
  ReadAt(0, readBuffer_.data(), kIndexPageSize);
  if (indexTable_ != nullptr && indexTable_->GetEncrypted())
    UnscrambleBuffer(readBuffer_.data(), kIndexPageSize, kTableScrambleStart);
  TakeHeader(readBuffer_.data());
  // The stored byte may be 1, because a header is written with the flag that caused the write.
  // Cleared here, a header just read does not count as changed.
  header_.HeaderChanged = 0;
}

TTableFile::THeaderImage TIndexFile::HeaderImage() {
  // The returned view carries no offset for the change count, so the count has to stay at the very
  // start of the bytes.
  static_assert(offsetof(TIndexFileHeader, ChangeCount) == 0);
  return {.Bytes = reinterpret_cast<uint8_t*>(&header_),
          .Size = kIndexPageSize,
          .ChangedFlagAt = offsetof(TIndexFileHeader, HeaderChanged),
          .Scrambled = indexTable_ != nullptr && indexTable_->GetEncrypted()};
}

// Slot numbers on disk can therefore differ from those in memory: with a temporary index in slot 1
// and a permanent one in slot 2, the permanent one is stored in slot 1.
void TIndexFile::ShapeStoredHeader(uint8_t* stored) {
  // Temporary indexes live only in this process's image.
  RemoveTemporarySlots(*reinterpret_cast<TIndexFileHeader*>(stored));
}

const char* TIndexFile::StoredHeaderFault(const uint8_t* stored) const {
  const auto& header = *reinterpret_cast<const TIndexFileHeader*>(stored);
  return header.IndexCount > kMaxSecondaryIndexes ? "too many indexes" : nullptr;
}

void TIndexFile::CheckVersion() const {
  if (header_.Version != kIndexFileVersion) RaiseError(ORDO_OLDVERSION);
}

void TIndexFile::TakeHeaderImage(const uint8_t* image) {
  // The count is tested before the copy, so a refused image leaves header_ untouched. Unlike
  // ReadHeader, this takes the bytes as already unscrambled and keeps the image's own
  // HeaderChanged value.
  if (reinterpret_cast<const TIndexFileHeader*>(image)->IndexCount > kMaxSecondaryIndexes)
    RaiseError(ORDO_HEADERCORRUPT);
  TakeHeader(image);
}

// ---------------------------------------------------------------------------
// Accessors
// ---------------------------------------------------------------------------

void TIndexFile::SetRecordCount(uint32_t count) {
  if (header_.RecordCount.Get() != count) {
    header_.RecordCount = count;
    SetChanged();
  }
}

void TIndexFile::IncRecordCount() {
  header_.RecordCount = header_.RecordCount + 1;
  SetChanged();
}

void TIndexFile::DecRecordCount() {
  // The count of active records never wraps below zero.
  if (header_.RecordCount.Get() > 0) header_.RecordCount = header_.RecordCount - 1;
  // The header is marked changed even when the count was already zero.
  SetChanged();
}

void TIndexFile::SetIndexCount(uint8_t count) {
  // This sets the number alone; moving descriptors and their caches to match is left to the
  // caller.
  if (count > kMaxSecondaryIndexes) RaiseError(ORDO_INDEXLIMIT);
  if (header_.IndexCount != count) {
    header_.IndexCount = count;
    SetChanged();
  }
}

void TIndexFile::SetNoPrimaryIndex(bool flag) {
  if (GetNoPrimaryIndex() == flag) return;
  header_.NoPrimaryIndex = flag ? 1 : 0;
  // The flag is already set at this point, and clearing keeps the slot's free chain and data root,
  // so those pages are not lost to the file.
  if (flag) ClearIndexDescriptor(0);
  SetChanged();
}

uint32_t TIndexFile::GetRootPageNumber(uint8_t slot) const {
  return Slot(slot).RootPage;
}

void TIndexFile::SetRootPage(uint8_t slot, uint32_t page) {
  TIndexDescriptor& d = Slot(slot);
  if (d.RootPage.Get() != page) {
    d.RootPage = page;
    SetChanged();
  }
}

uint32_t TIndexFile::GetDataRootPageNumber(uint8_t slot) const {
  return Slot(slot).DataRootPage;
}

void TIndexFile::SetDataRootPage(uint8_t slot, uint32_t page) {
  TIndexDescriptor& d = Slot(slot);
  if (d.DataRootPage.Get() != page) {
    d.DataRootPage = page;
    SetChanged();
  }
}

uint32_t TIndexFile::GetFreePageHead(uint8_t slot) const {
  return Slot(slot).FreePageHead;
}

void TIndexFile::SetFreePageHead(uint8_t slot, uint32_t page) {
  TIndexDescriptor& d = Slot(slot);
  if (d.FreePageHead.Get() != page) {
    d.FreePageHead = page;
    SetChanged();
  }
}

uint32_t TIndexFile::GetFreeOrNextPage(uint8_t slot) const {
  const uint32_t head = Slot(slot).FreePageHead;
  // This only looks and takes nothing: with a free head of 7 the answer is 7, with a head of 0 and
  // a next page of 12 it is 12.
  return head != 0 ? head : GetNextPageNumber(slot);
}

void TIndexFile::SetNextPageNumber(uint8_t slot, uint32_t page) {
  // Pages of a temporary index are counted in the scratch file, so this number lives outside the
  // header and does not mark it changed.
  if (IsTemporarySlot(slot)) {
    tempNextPage_ = page;
  } else if (header_.NextPage.Get() != page) {
    header_.NextPage = page;
    SetChanged();
  }
}

void TIndexFile::GetIndexFields(uint8_t slot, uint16_t (&fields)[kMaxIndexFields]) const {
  const TIndexDescriptor& d = Slot(slot);
  for (size_t i = 0; i < kMaxIndexFields; ++i) fields[i] = d.FieldNumbers[i];
}

const TIndexDescriptor& TIndexFile::GetIndexDescriptor(uint8_t slot) const {
  return Slot(slot);
}

// Key size, field count and page pointers stay as they are, so the existing tree remains attached
// to the slot.
void TIndexFile::UpdateIndexFields(uint8_t slot, const TIndexDescriptor& definition) {
  TIndexDescriptor& d = Slot(slot);
  d.Name.Assign(definition.Name.View());
  std::memcpy(d.FieldNumbers, definition.FieldNumbers, sizeof d.FieldNumbers);
  SetChanged();
}

bool TIndexFile::IndexExists(std::string_view name) const {
  const uint8_t count = std::min<uint8_t>(header_.IndexCount, kMaxSecondaryIndexes);
  // The search starts at the primary slot and compares names untrimmed, whereas AddIndexDescriptor
  // skips slot 0 and trims blanks on both sides.
  for (uint8_t slot = 0; slot <= count; ++slot) {
    if (SameFoldedName(name, header_.Slots[slot].Name.View())) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Descriptor maintenance
// ---------------------------------------------------------------------------

void TIndexFile::SetIndexDescriptor(uint8_t slot, const TIndexDescriptor& definition) {
  TIndexDescriptor& d = Slot(slot);
  CopyDefinition(d, definition);
  d.Temporary = definition.Temporary;
  // The index starts without a tree, but the slot's free chain and data root are deliberately not
  // reset, so its free pages stay reachable.
  d.RootPage = 0;
  d.Reserved94 = 0;
  std::memset(d.Reserved, 0, sizeof d.Reserved);
  SetChanged();
}

void TIndexFile::CheckKeyFields(const TIndexDescriptor& definition,
                                std::string_view indexName) const {
  if (table_ == nullptr) return;
  for (uint8_t i = 0; i < definition.FieldCount && i < kMaxIndexFields; ++i) {
    uint8_t type = 0;
    std::string name;
    // A field number the table does not know passes this check; only a field found to be a blob is
    // refused.
    if (indexTable_->GetFieldInfo(definition.FieldNumbers[i], type, name) && type == eftBlob) {
      std::string table = table_->GetTableName();
      RaiseEngineError(ORDO_SEARCHCOLREQD, {.Table = table,
                                            .Database = table_->GetDirectoryName(),
                                            .Field = name,
                                            .Index = indexName});
    }
  }
}

void TIndexFile::DefinePrimaryIndex(const TIndexDescriptor& definition) {
  TIndexDescriptor& primary = header_.Slots[0];
  // A nonzero key size is what marks the primary index as defined, so it has to be cleared before
  // a new definition is accepted.
  if (primary.KeySize.Get() != 0) RaiseError(ORDO_PRIMARYKEYREDEFINE, kPrimaryIndexName);
  if (definition.FieldCount > kMaxIndexFields) RaiseError(ORDO_INDEXLIMIT, kPrimaryIndexName);
  // A definition without key fields is a request to have no primary index.
  if (definition.FieldCount > 0) {
    // The key fields are checked before anything changes, so a refused
    // definition leaves the header as it was.
    CheckKeyFields(definition, kPrimaryIndexName);
    header_.NoPrimaryIndex = 0;
    CopyDefinition(primary, definition);
    primary.Name.Assign("");
    // The primary index is unique whatever the definition says.
    primary.Unique = 1;
  } else {
    SetNoPrimaryIndex(true);
  }
  MarkHeaderChanged();
}

void TIndexFile::AddIndexDescriptor(const TIndexDescriptor& definition) {
  const std::string name = definition.Name.Str();
  if (header_.IndexCount >= kMaxSecondaryIndexes || definition.FieldCount > kMaxIndexFields)
    RaiseError(ORDO_INDEXLIMIT, name);
  if (name.empty()) RaiseError(ORDO_INDEXNAMEREQUIRED, name);
  if (!IsIdentStartChar(static_cast<uint8_t>(name[0]))) RaiseError(ORDO_INVALIDINDEXNAME, name);
  const std::string trimmed = TrimBlanks(name);
  for (uint8_t slot = 1; slot <= header_.IndexCount; ++slot) {
    if (SameFoldedName(TrimBlanks(header_.Slots[slot].Name.View()), trimmed))
      RaiseError(ORDO_INDEXEXISTS, name);
  }
  CheckKeyFields(definition, name);
  // The scratch file is made before the header is touched, so a failure here leaves the
  // descriptors and the count unchanged.
  if (definition.Temporary != 0 && !tempFile_) CreateTemporaryFile();

  const uint8_t slot = header_.IndexCount + 1;
  TIndexDescriptor& d = header_.Slots[slot];
  // The slot may hold the parked remains of a removed index. A permanent index inherits that free
  // chain and data root, while its root page is reset so that it starts empty.
  CopyDefinition(d, definition);
  d.RootPage = 0;
  d.Temporary = definition.Temporary;
  if (d.Temporary != 0) {
    // A temporary index numbers its pages in the temporary file: a free chain
    // or data root parked here belongs to the index file and must not be
    // followed into the other file.
    d.FreePageHead = 0;
    d.DataRootPage = 0;
  }
  header_.IndexCount = slot;
  MarkHeaderChanged();
}

void TIndexFile::DeleteIndexDescriptor(uint8_t slot, bool remove) {
  // The primary index cannot be shifted out, so remove makes no difference for slot 0. For other
  // slots a false remove leaves the descriptor in place and only marks the header changed.
  if (slot == 0) {
    SetNoPrimaryIndex(true);
  } else if (remove) {
    const uint8_t count = header_.IndexCount;
    if (slot > count) RaiseError(ORDO_INVALIDINDEXNAME);
    // The removed descriptor is rotated to the end rather than lost. With count 5 and slot 2
    // removed, slots 3 to 5 move to 2 to 4, the old slot 2 lands in 5 and the count becomes 4; its
    // free chain then waits there for the next index added.
    const TIndexDescriptor saved = header_.Slots[slot];
    for (uint8_t s = slot; s < count; ++s) header_.Slots[s] = header_.Slots[s + 1];
    header_.Slots[count] = saved;
    header_.IndexCount = count - 1;
    // The caches are indexed by slot, so without the same move a descriptor would be served pages
    // of its neighbour's tree.
    if (!headerOnly_) MoveSlotCaches(slot, count);
  }
  MarkHeaderChanged();
}

void TIndexFile::ClearIndexDescriptor(uint8_t slot) {
  TIndexDescriptor& d = Slot(slot);
  // These three values outlive the wipe; without the saved head, the slot's free pages could no
  // longer be found. The root page is zeroed without freeing its tree, so a caller that wants
  // those pages reused must free them first.
  const TLeU32 freeHead = d.FreePageHead;
  const TLeU32 dataRoot = d.DataRootPage;
  const uint8_t mark = d.RemovalMark;
  std::memset(&d, 0, sizeof d);
  d.FreePageHead = freeHead;
  d.DataRootPage = dataRoot;
  d.RemovalMark = mark;
  SetChanged();
}

// ---------------------------------------------------------------------------
// Temporary index file
// ---------------------------------------------------------------------------

void TIndexFile::CreateTemporaryFile() {
  auto file = std::make_unique<TFileHandler>();
  file->InMemory = InMemory;
  file->Exclusive = true;
  file->Temporary = true;
  // Without an owning table the directory is passed as an empty string.
  const std::string dir = indexTable_ != nullptr ? indexTable_->GetPrivateDir() : std::string();
  file->FileName = MakeTempFileName(dir, ".IDX", InMemory);
  file->CreateFile();
  // The handler is stored only once the file exists. If creation raises, tempFile_ stays null and
  // the next temporary index tries again.
  tempFile_ = std::move(file);
  tempNextPage_ = 1;
}

void TIndexFile::CloseTemporaryFile() {
  tempNextPage_ = 1;
  if (!tempFile_) return;
  // Ownership moves to a local first, so even if closing or deleting raises, this object no longer
  // refers to the scratch file and a later close does not try it again.
  std::unique_ptr<TFileHandler> file = std::move(tempFile_);
  file->Close();
  // A temporary in-memory file is gone with its last handle already.
  if (file->FileExists()) file->DeleteFile();
}

}  // namespace ordo
