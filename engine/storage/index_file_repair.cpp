// Verify and repair of the index descriptors in an index file's header.
//
// VerifyIndexFile is the quick check made when a table is opened: it raises
// at the first fault. RepairIndexFile is the thorough one of table repair: it
// writes one line per fault through the cursor's repair log and, unless asked
// only to verify, mends the header image. Neither reads a page; page pointers
// are checked for range only, and after a repair the table repair rebuilds
// the indexes from the records whenever they do not match them.
//
// The two deliberately look at different things: verify checks the types of
// the key fields and leaves the stored field count alone; repair recomputes
// the key size and field count from the key fields and stores them. Both
// refuse what the page code cannot work with, and a repaired header always
// passes verify:
// - a stored key size of 0 or above 526 in a slot in use fails verify (a
//   page would hold no key, or a key would not fit a page) and repair stores
//   the computed size;
// - a BLOB key field (and a key field of "Sys Text" that is neither a string
//   nor a memo) is removed by repair like a field that no longer exists;
// - every name a repair gives is unique among the secondary indexes (a plain
//   "_" in front can meet another index's name);
// - a secondary index count above 30 (kept only by OpenForRepair) is
//   reported and brought back to the named slots from slot 1 on;
// - an invalid page pointer is reported and, when repairing, set to 0: the
//   index then reads as empty, which the table repair sees as a mismatch
//   with the records and rebuilds; a pointer left pointing outside the file
//   would fail the next open;
// - a key compression mode above 3 (no page can be read or written with it)
//   fails verify; repair sets the mode back, to none for an index of the
//   table, whose pages it then leaves (the index is emptied and rebuilt by
//   the table repair), to the fixed mode of a built-in slot, whose pages
//   were written in that mode;
// - a temporary flag read from disk fails verify: temporary descriptors never
//   reach the disk, and a flagged slot would read its pages from the scratch
//   file and be dropped from the next header written. Repair clears it, so
//   the definition survives. Only a slot added as temporary by this object
//   (which then holds the scratch file) carries the flag legitimately.

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/files/engine_error.h"
#include "engine/files/engine_utils.h"
#include "engine/files/identifier_rules.h"
#include "engine/storage/data_file_repair.h"
#include "engine/storage/index_file.h"

namespace ordo {

namespace {

constexpr size_t kMaxIndexNameLength = 30;
constexpr const char* kFixed = ", error fixed";

// An index name as names are compared: trimmed of blanks and upper-cased.
std::string NameKey(std::string_view name) {
  return FoldName(TrimBlanks(name));
}

// A secondary index name (as NameKey gives it) begins with a letter A-Z,
// "_" or a byte 128 .. 254.
bool ValidNameStart(std::string_view key) {
  if (key.empty()) return false;
  const uint8_t c = static_cast<uint8_t>(key[0]);
  return (c >= 'A' && c <= 'Z') || c == '_' || (c >= 128 && c <= 254);
}

bool IsBlobField(const TFieldDescriptor& field) {
  return field.FieldType == eftBlob;
}

// Key fields of the full-text index: strings and memos.
bool IsTextIndexField(const TFieldDescriptor& field) {
  return field.FieldType == eftString || (field.FieldType == eftBlob && field.SubType == efsMemo);
}

// Removes the key field at a position (0-based): the later fields, with their
// descending flags, move down one position and the last position becomes 0.
void RemoveKeyField(TIndexDescriptor& d, size_t pos) {
  for (size_t i = pos; i + 1 < kMaxIndexFields; ++i) {
    d.FieldNumbers[i] = d.FieldNumbers[i + 1];
    d.FieldDescending[i] = d.FieldDescending[i + 1];
  }
  d.FieldNumbers[kMaxIndexFields - 1] = 0;
  d.FieldDescending[kMaxIndexFields - 1] = 0;
}

// Where the walk over key field positions stops: at a position holding 0
// that is followed by 0 or is the last position.
bool EndsKeyFields(const TIndexDescriptor& d, size_t pos) {
  return d.FieldNumbers[pos] == 0 && (pos + 1 == kMaxIndexFields || d.FieldNumbers[pos + 1] == 0);
}

}  // namespace

bool TIndexFile::HasStrayTemporaryFlag(uint8_t slot) const {
  return Slot(slot).Temporary != 0 && tempFile_ == nullptr;
}

bool TIndexFile::IsValidPagePointer(uint32_t page) const {
  return page == 0 || page < header_.NextPage.Get();
}

// ---------------------------------------------------------------------------
// Verify
// ---------------------------------------------------------------------------

void TIndexFile::VerifyIndexFile(std::span<const TFieldDescriptor> fields) const {
  CheckVersion();
  const uint8_t count = header_.IndexCount;
  if (count > kMaxSecondaryIndexes) RaiseError(ORDO_HEADERCORRUPT);
  const bool noPrimary = GetNoPrimaryIndex();
  // Verify finds key fields by position among the table's fields.
  auto field = [&](uint16_t number) -> const TFieldDescriptor* {
    return number >= 1 && number <= fields.size() ? &fields[number - 1] : nullptr;
  };
  auto pointersValid = [&](const TIndexDescriptor& d) {
    return IsValidPagePointer(d.RootPage) && IsValidPagePointer(d.FreePageHead) &&
           IsValidPagePointer(d.DataRootPage);
  };

  for (uint8_t k = 0; k <= count; ++k) {
    const TIndexDescriptor& d = header_.Slots[k];
    // Slot 0 of a table without a primary index holds no key.
    const bool keyless = k == 0 && noPrimary;
    if (d.KeyCompression > kcBoth || HasStrayTemporaryFlag(k)) RaiseError(ORDO_HEADERCORRUPT);
    if (k == 0) {
      if (d.Name.Length != 0 || (!noPrimary && d.Unique == 0)) RaiseError(ORDO_HEADERCORRUPT);
    } else {
      const std::string key = NameKey(d.Name.View());
      if (!ValidNameStart(key)) RaiseError(ORDO_HEADERCORRUPT);
      for (uint8_t j = 1; j <= count; ++j) {
        if (j != k && NameKey(header_.Slots[j].Name.View()) == key) RaiseError(ORDO_HEADERCORRUPT);
      }
    }
    if (d.FieldCount > kMaxIndexFields) RaiseError(ORDO_HEADERCORRUPT);
    uint32_t size = 0;
    for (size_t pos = 0; pos < kMaxIndexFields; ++pos) {
      const uint16_t number = d.FieldNumbers[pos];
      if (EndsKeyFields(d, pos)) break;
      if (number == 0) RaiseError(ORDO_HEADERCORRUPT);  // a gap before further fields
      const TFieldDescriptor* f = field(number);
      if (f == nullptr && keyless) break;
      if (f == nullptr || IsBlobField(*f)) RaiseError(ORDO_HEADERCORRUPT);
      size += FieldKeySize(*f) + 1u;
    }
    if (size > kMaxKeyPartsSize || (size == 0 && !keyless)) RaiseError(ORDO_HEADERCORRUPT);
    // The stored key size is what the pages are built with: one that no page
    // can work with is refused, a wrong one that fits is left to repair.
    if (!keyless && (d.KeySize == 0 || d.KeySize > kMaxStoredKeySize))
      RaiseError(ORDO_HEADERCORRUPT);
    if (!pointersValid(d)) RaiseError(ORDO_HEADERCORRUPT);
  }

  const TIndexDescriptor& text = header_.Slots[kTextIndexSlot];
  if (text.FieldCount > kMaxIndexFields) RaiseError(ORDO_HEADERCORRUPT);
  for (size_t pos = 0; pos < kMaxIndexFields; ++pos) {
    if (EndsKeyFields(text, pos)) break;
    const TFieldDescriptor* f = field(text.FieldNumbers[pos]);
    if (f == nullptr || !IsTextIndexField(*f)) RaiseError(ORDO_HEADERCORRUPT);
  }
  if (!pointersValid(text)) RaiseError(ORDO_HEADERCORRUPT);
  for (uint8_t slot : {kDeletedIndexSlot, kTextIndexSlot}) {
    if (header_.Slots[slot].KeyCompression > kcBoth) RaiseError(ORDO_HEADERCORRUPT);
    const uint32_t keySize = header_.Slots[slot].KeySize;
    if (keySize == 0 || keySize > kMaxStoredKeySize) RaiseError(ORDO_HEADERCORRUPT);
  }
}

// ---------------------------------------------------------------------------
// Repair
// ---------------------------------------------------------------------------

bool TIndexFile::RepairIndexFile(TRepairLog* cursor, bool verifyOnly,
                                 std::span<const TFieldDescriptor> fields) {
  bool sound = true;
  // One finding: the line alone when verifying, with its ending when repairing.
  auto finding = [&](const std::string& line, std::string_view ending) {
    sound = false;
    if (cursor != nullptr) cursor->DoRepairLog(verifyOnly ? line : line + std::string(ending));
  };
  // A count byte above 30 would make the built-in slots 31 and 32 look like
  // secondary indexes: the count becomes that of the named slots from slot 1
  // on, and the slots examined below are those.
  uint8_t count = header_.IndexCount;
  if (count > kMaxSecondaryIndexes) {
    finding("Invalid index count of " + std::to_string(count) + " in header", kFixed);
    count = 0;
    while (count < kMaxSecondaryIndexes && header_.Slots[count + 1].Name.Length != 0) ++count;
    if (!verifyOnly) header_.IndexCount = count;
  }
  // Repair finds key fields by their field numbers.
  auto field = [&](uint16_t number) -> const TFieldDescriptor* {
    if (number == 0) return nullptr;
    for (const TFieldDescriptor& f : fields) {
      if (f.FieldNumber == number) return &f;
    }
    return nullptr;
  };
  // Whether a secondary index other than `self` has this name (trimmed, case aside).
  auto nameTaken = [&](std::string_view name, uint8_t self) {
    const std::string key = NameKey(name);
    for (uint8_t j = 1; j <= count; ++j) {
      if (j != self && NameKey(header_.Slots[j].Name.View()) == key) return true;
    }
    return false;
  };
  // The name a rename gives: the planned name as long as no other index has
  // it; otherwise the planned name shortened so that a suffix "_2", "_3" ...
  // fits. 30 other names cannot use up 32 suffixes.
  auto uniqueName = [&](const std::string& planned, uint8_t self) {
    if (!nameTaken(planned, self)) return planned;
    for (uint32_t n = 2;; ++n) {
      const std::string suffix = "_" + std::to_string(n);
      const std::string candidate = planned.substr(0, kMaxIndexNameLength - suffix.size()) + suffix;
      if (!nameTaken(candidate, self)) return candidate;
    }
  };
  // Page pointers: reported, and set to 0 when repairing.
  auto checkPointers = [&](TIndexDescriptor& d, const std::string& name) {
    struct TPointer {
      TLeU32& Value;
      const char* Text;
    };
    for (TPointer p : {TPointer{d.RootPage, "Invalid root page pointer for index "},
                       TPointer{d.FreePageHead, "Invalid free page pointer for index "},
                       TPointer{d.DataRootPage, "Invalid data root page pointer for index "}}) {
      if (IsValidPagePointer(p.Value)) continue;
      finding(p.Text + name, kFixed);
      if (!verifyOnly) p.Value = 0;
    }
  };
  auto badCompression = [](const TIndexDescriptor& d, const std::string& name) {
    return "Invalid key compression of " + std::to_string(d.KeyCompression) + " for index " + name;
  };
  auto checkFieldCount = [&](TIndexDescriptor& d, const std::string& name, size_t passed) {
    if (d.FieldCount == passed) return;
    finding("Invalid key field count of " + std::to_string(d.FieldCount) + " for index " + name,
            kFixed);
    if (!verifyOnly) d.FieldCount = static_cast<uint8_t>(passed);
  };
  // A key field that cannot stay: L3, and when repairing the field is
  // removed and the same position is looked at again. Answers the next
  // position to examine.
  auto badKeyField = [&](TIndexDescriptor& d, const std::string& name, size_t pos) {
    finding(
        "Invalid field number " + std::to_string(d.FieldNumbers[pos].Get()) + " in index " + name,
        ", error fixed and field removed from index");
    if (verifyOnly) return pos + 1;
    RemoveKeyField(d, pos);
    return pos;
  };

  // Whether a slot is to be removed; kept in byte +95 when repairing, and
  // here in both modes so that both report the same findings.
  std::array<bool, kIndexSlotCount> marked{};
  for (uint8_t k = 0; k <= count; ++k) {
    TIndexDescriptor& d = header_.Slots[k];
    if (!verifyOnly) d.RemovalMark = 0;
    // Every line names the index as it was found, in both modes.
    const std::string name = d.Name.Str();

    if (k == 0) {
      // The primary index has no name and is unique. A name, or a primary
      // index that is not unique, makes the open refuse the table, so it is
      // a finding like any other (the unique flag is set after the walk).
      if (d.Name.Length != 0 || (!GetNoPrimaryIndex() && d.Unique == 0)) {
        finding("Invalid primary index definition in header", kFixed);
        if (!verifyOnly) d.Name.Assign({});
      }
    } else {
      // Names: the checks look at the name as it was before this slot's fixes.
      const std::string key = NameKey(name);
      std::string planned = name;
      bool rename = false;
      if (!ValidNameStart(key)) {
        finding("Invalid index name for index " + name, kFixed);
        planned = ("_" + planned).substr(0, kMaxIndexNameLength);
        rename = true;
      }
      for (uint8_t j = 1; j <= count; ++j) {
        if (j == k || NameKey(header_.Slots[j].Name.View()) != key) continue;
        finding("Duplicate index name for index " + name, kFixed);
        planned = ("_" + planned).substr(0, kMaxIndexNameLength);
        rename = true;
      }
      if (rename && !verifyOnly) d.Name.Assign(uniqueName(planned, k));
    }

    // Key field walk with the running key size.
    uint32_t size = 0;
    size_t pos = 0;
    while (pos < kMaxIndexFields && !EndsKeyFields(d, pos)) {
      const bool keyless = k == 0 && GetNoPrimaryIndex();
      const uint16_t number = d.FieldNumbers[pos];
      const TFieldDescriptor* f = field(number);
      // Slot 0 of a table without a primary index: the walk ends at the
      // first field that is not there.
      if (number != 0 && f == nullptr && keyless) break;
      if (f == nullptr || IsBlobField(*f)) {
        pos = badKeyField(d, name, pos);
        continue;
      }
      if (keyless) {
        finding("Invalid internal primary index flag in header", kFixed);
        if (!verifyOnly) header_.NoPrimaryIndex = 0;
      }
      size += FieldKeySize(*f) + 1u;
      ++pos;
    }
    const size_t passed = pos;

    // A primary index without key fields: the table has none, and slot 0 is
    // emptied (its stored key size is then not looked at, in either mode).
    bool emptied = false;
    if (k == 0 && size == 0 && !GetNoPrimaryIndex()) {
      finding("Invalid internal primary index flag in header", kFixed);
      emptied = true;
      if (!verifyOnly) SetNoPrimaryIndex(true);
    } else if (size > kMaxKeyPartsSize || (size == 0 && k != 0)) {
      finding("Invalid key size of " + std::to_string(size) + " for index " + name,
              ", error fixed and index removed");
      marked[k] = true;
      if (!verifyOnly) d.RemovalMark = 1;
    }
    if (!marked[k] && !emptied) {
      // The primary index counts as unique in both modes (a repair has just
      // set its flag), so a verify-only run reports no key size for it that
      // a repair would not change.
      if (d.Unique == 0 && k != 0) size += 4;
      if (d.KeySize != size) {
        finding("Invalid key size of " + std::to_string(d.KeySize.Get()) + " for index " + name,
                kFixed);
        if (!verifyOnly) d.KeySize = static_cast<uint16_t>(size);
      }
    }
    checkFieldCount(d, name, passed);
    checkPointers(d, name);
    if (d.KeyCompression > kcBoth) {
      finding(badCompression(d, name), ", error fixed and index emptied");
      if (!verifyOnly) {
        d.KeyCompression = kcNone;
        d.RootPage = 0;
      }
    }
    if (HasStrayTemporaryFlag(k)) {
      finding("Invalid temporary index flag for index " + name, kFixed);
      if (!verifyOnly) d.Temporary = 0;
    }
    // A table left with a primary index has it unique, also when the walk
    // has just given the table its primary index back or taken it away (an
    // emptied slot 0 stays unique), so a second repair finds nothing to set.
    if (k == 0 && !verifyOnly) d.Unique = 1;
  }

  // "Sys Text": key fields (strings and memos) and field count, then pointers.
  TIndexDescriptor& text = header_.Slots[kTextIndexSlot];
  const std::string textName = text.Name.Str();
  size_t pos = 0;
  while (pos < kMaxIndexFields && !EndsKeyFields(text, pos)) {
    const TFieldDescriptor* f = field(text.FieldNumbers[pos]);
    if (f == nullptr || !IsTextIndexField(*f)) {
      pos = badKeyField(text, textName, pos);
      continue;
    }
    ++pos;
  }
  checkFieldCount(text, textName, pos);
  checkPointers(text, textName);
  // The built-in slots take their fixed modes back below; a mode above 3 is
  // reported.
  for (uint8_t slot : {kDeletedIndexSlot, kTextIndexSlot}) {
    const TIndexDescriptor& d = header_.Slots[slot];
    if (d.KeyCompression > kcBoth) finding(badCompression(d, d.Name.Str()), kFixed);
  }

  if (!verifyOnly) {
    for (int k = count; k >= 0; --k) {
      if (header_.Slots[k].RemovalMark != 0) DeleteIndexDescriptor(static_cast<uint8_t>(k), true);
    }
    // A removed descriptor is parked past the count with its free chain; the
    // mark is cleared there too, so a slot taken into use again carries none.
    for (TIndexDescriptor& slot : header_.Slots) slot.RemovalMark = 0;
    TIndexDescriptor& deleted = header_.Slots[kDeletedIndexSlot];
    deleted.Name.Assign(kDeletedIndexName);
    deleted.KeySize = kDeletedIndexKeySize;
    deleted.KeyCompression = kcNone;
    deleted.FieldCount = 0;
    std::memset(deleted.FieldNumbers, 0, sizeof deleted.FieldNumbers);
    std::memset(deleted.FieldDescending, 0, sizeof deleted.FieldDescending);
    text.Name.Assign(kTextIndexName);
    text.KeySize = kTextIndexKeySize;
    text.KeyCompression = kcBoth;
    header_.Version = kIndexFileVersion;
    MarkHeaderChanged();
  }
  return sound;
}

// ---------------------------------------------------------------------------
// Tree check
// ---------------------------------------------------------------------------

namespace {

// One walk of CheckIndexTree. Pages are copied out of the cache (keys,
// pointers, counts, links) and unpinned before the walk goes down, so at
// most one page is pinned at a time. Each level remembers only its last
// page, which is enough to check the chain of links from left to right.
class TTreeWalk {
 public:
  TTreeWalk(TIndexFile& file, TKeyCursorHooks* cursor, uint32_t pageCount, uint32_t maxRecord,
            TKeyDigest* digest)
      : file_(file),
        cursor_(cursor),
        seen_(size_t(pageCount) + 1, false),
        maxRecord_(maxRecord),
        digest_(digest) {}

  bool Run(uint32_t root) {
    uint64_t total = 0;
    if (!Walk(root, 1, nullptr, total)) return false;
    // The last page of each level ends its chain.
    for (const TLevel& level : levels_) {
      if (level.Last != 0 && level.LastNext != 0) return false;
    }
    Keys = total;
    return true;
  }

  uint64_t Keys = 0;

 private:
  struct TLevel {
    uint32_t Last = 0;      // the page seen last on this level
    uint32_t LastNext = 0;  // its next link
  };

  bool Walk(uint32_t number, uint32_t level, const std::vector<uint8_t>* parentKey,
            uint64_t& total) {
    if (number == 0 || number >= seen_.size() || seen_[number] || level > TKeyPath::kMaxLevels) {
      return false;
    }
    seen_[number] = true;
    TPage* page = nullptr;
    if (!file_.GetIndexPage(cursor_, number, page, false) || page == nullptr) return false;
    const uint8_t type = page->PageType;
    const bool leaf = page->IsLeaf();
    const bool counts = page->KeepsCounts();
    const bool free = page->Free;
    const uint32_t count = page->KeyCount;
    const uint32_t keySize = page->KeySize;
    const uint32_t prior = page->PriorPage;
    const uint32_t next = page->NextPage;
    std::vector<uint8_t> keys(size_t(count) * keySize);
    std::vector<uint32_t> pointers(count);
    std::vector<uint32_t> below(count);
    for (uint32_t i = 1; i <= count; ++i) {
      if (keySize > 0) std::memcpy(&keys[size_t(i - 1) * keySize], page->GetEntryKey(i), keySize);
      pointers[i - 1] = page->GetEntryPointer(i);
      below[i - 1] = leaf ? 1 : page->GetEntryKeyCount(i);
    }
    file_.UnpinPage(page);

    const bool root = level == 1;
    if (free) return false;
    if (root ? (type != ptRoot && type != ptRootLeaf) : (type != ptInner && type != ptLeaf)) {
      return false;
    }
    // Only a root leaf may be empty (an index of a table without records).
    if (count == 0 && !(root && leaf)) return false;
    const auto key = [&](uint32_t i) { return &keys[size_t(i) * keySize]; };
    for (uint32_t i = 1; i < count; ++i) {
      if (cursor_->CompareKeys(key(i - 1), key(i), keySize) > 0) return false;
    }
    if (parentKey != nullptr &&
        (count == 0 || std::memcmp(parentKey->data(), key(0), keySize) != 0)) {
      return false;
    }
    // The chain of this level, left to right.
    if (levels_.size() < level) levels_.resize(level);
    TLevel& chain = levels_[level - 1];
    if (prior != chain.Last || (chain.Last != 0 && chain.LastNext != number)) return false;
    chain.Last = number;
    chain.LastNext = next;

    total = 0;
    if (leaf) {
      if (leafDepth_ == 0) leafDepth_ = level;
      if (leafDepth_ != level) return false;
      if (count > 0) {
        if (!lastLeafKey_.empty() &&
            cursor_->CompareKeys(lastLeafKey_.data(), key(0), keySize) > 0) {
          return false;
        }
        lastLeafKey_.assign(key(count - 1), key(count - 1) + keySize);
      }
      if (maxRecord_ != 0) {
        for (uint32_t pointer : pointers) {
          if (pointer == 0 || pointer > maxRecord_) return false;
        }
      }
      if (digest_ != nullptr) {
        for (uint32_t i = 0; i < count; ++i) digest_->Add(key(i), keySize, pointers[i]);
      }
      total = count;
      return true;
    }
    for (uint32_t i = 0; i < count; ++i) {
      const std::vector<uint8_t> first(key(i), key(i) + keySize);
      uint64_t sub = 0;
      if (!Walk(pointers[i], level + 1, &first, sub)) return false;
      if (counts && below[i] != sub) return false;
      total += sub;
    }
    return true;
  }

  TIndexFile& file_;
  TKeyCursorHooks* cursor_;
  std::vector<bool> seen_;
  uint32_t maxRecord_;
  TKeyDigest* digest_;
  std::vector<TLevel> levels_;
  uint32_t leafDepth_ = 0;
  std::vector<uint8_t> lastLeafKey_;
};

}  // namespace

bool TIndexFile::HoldsEveryPage() {
  const uint64_t pages = header_.NextPage == 0 ? 0 : uint64_t(header_.NextPage) - 1;
  return GetFileSize() >= static_cast<int64_t>((pages + 1) * kIndexPageSize);
}

bool TIndexFile::CheckIndexTree(TKeyCursorHooks* cursor, uint8_t slot, uint32_t maxRecord,
                                uint64_t& keyCount, TKeyDigest* digest) {
  keyCount = 0;
  if (digest != nullptr) *digest = TKeyDigest{};
  const uint32_t root = GetRootPageNumber(slot);
  if (root == 0) return true;
  const uint32_t pages = header_.NextPage == 0 ? 0 : header_.NextPage - 1;
  TTreeWalk walk(*this, cursor, pages, maxRecord, digest);
  try {
    if (!walk.Run(root)) return false;
  } catch (const EOrdoEngineError&) {
    return false;
  }
  keyCount = walk.Keys;
  return true;
}

}  // namespace ordo
