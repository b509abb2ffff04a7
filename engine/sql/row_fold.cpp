// The in-memory fold of grouped and DISTINCT rows ahead of the result table.
#include "engine/sql/row_fold.h"

#include <cstring>

#include "engine/cursor/data_cursor.h"
#include "engine/sql/data_query.h"
#include "engine/storage/data_header.h"

namespace ordo::sql {

namespace {

constexpr size_t kFirstSlots = 1024;

// FNV-1a over the key's bytes, its high bits mixed down.
uint64_t HashKey(const uint8_t* key, size_t length) {
  uint64_t h = 14695981039346656037ull;
  for (size_t i = 0; i < length; ++i) h = (h ^ key[i]) * 1099511628211ull;
  return h ^ (h >> 29);
}

}  // namespace

TRowFold::TRowFold(TDataQuery& query, TDataCursor& result, TMode mode,
                   std::span<const TFieldDescriptor> fields, uint16_t languageId, uint16_t sortId,
                   uint64_t memoryLimit)
    : query_(query),
      result_(result),
      mode_(mode),
      keys_(fields, false, languageId, sortId),
      memoryLimit_(memoryLimit),
      recordSize_(result.GetRecordSize()),
      keyLength_(keys_.KeyLength() - 4),
      key_(keys_.KeyLength()),
      slots_(kFirstSlots, 0) {}

bool TRowFold::Suits(TMode mode, std::span<const TFieldDescriptor> fields, uint16_t languageId) {
  for (const TFieldDescriptor& field : fields) {
    if (IsAutoIncField(field)) return false;
    if (mode == TMode::Group && languageId != 0 && field.FieldType == eftString) return false;
  }
  return true;
}

void TRowFold::BuildKey(const uint8_t* record) {
  // The record id (the sort key's last four bytes) is not part of the fold
  // key.
  keys_.BuildSortKey(record, key_.data());
}

uint32_t TRowFold::Find(uint64_t hash, size_t& slot) const {
  const size_t mask = slots_.size() - 1;
  for (slot = hash & mask;; slot = (slot + 1) & mask) {
    const uint32_t held = slots_[slot];
    if (held == 0) return kNone;
    if (std::memcmp(heldKeys_.data() + size_t(held - 1) * keyLength_, key_.data(), keyLength_) ==
        0)
      return held - 1;
  }
}

void TRowFold::Hold(size_t slot) {
  heldKeys_.insert(heldKeys_.end(), key_.begin(), key_.begin() + keyLength_);
  slots_[slot] = ++count_;
  if (size_t(count_) * 2 <= slots_.size()) return;
  // Twice the slots, every held key placed again.
  slots_.assign(slots_.size() * 2, 0);
  const size_t mask = slots_.size() - 1;
  for (uint32_t n = 0; n < count_; ++n) {
    size_t at = HashKey(heldKeys_.data() + size_t(n) * keyLength_, keyLength_) & mask;
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = n + 1;
  }
}

void TRowFold::Add(uint8_t* record) {
  BuildKey(record);
  const uint64_t hash = HashKey(key_.data(), keyLength_);
  size_t slot = 0;
  const uint32_t found = Find(hash, slot);
  if (mode_ == TMode::Distinct) {
    if (found != kNone) return;
    result_.AppendRecord(record, false);
    Hold(slot);
  } else if (found != kNone) {
    query_.AccumulateRow(false, record, groups_.data() + size_t(found) * recordSize_);
    return;
  } else {
    groups_.insert(groups_.end(), record, record + recordSize_);
    uint8_t* group = groups_.data() + size_t(count_) * recordSize_;
    // The group starts as the sort starts one: its first row alone.
    query_.FirstGroup = true;
    query_.AccumulateRow(true, group, group);
    Hold(slot);
  }
  // Each held key costs its bytes, its group record and two slots.
  const uint64_t held =
      uint64_t(count_) * (keyLength_ + (mode_ == TMode::Group ? recordSize_ : 0) + 8);
  if (held > memoryLimit_) {
    ++Spills;
    Flush();
  }
}

void TRowFold::Flush() {
  for (uint32_t n = 0; n < count_ && mode_ == TMode::Group; ++n)
    result_.AppendRecord(groups_.data() + size_t(n) * recordSize_, false);
  Forget();
}

void TRowFold::Forget() {
  groups_.clear();
  heldKeys_.clear();
  count_ = 0;
  if (slots_.size() > kFirstSlots)
    slots_.assign(kFirstSlots, 0);
  else
    std::fill(slots_.begin(), slots_.end(), 0);
}

}  // namespace ordo::sql
