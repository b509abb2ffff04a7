// The in-memory fold of grouped and DISTINCT rows ahead of the result table.
#include "engine/sql/row_fold.h"

#include <algorithm>
#include <cstring>
#include <numeric>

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
  if (mode_ == TMode::Order) {
    rows_.insert(rows_.end(), record, record + recordSize_);
    ++rowCount_;
  } else {
    BuildKey(record);
    size_t slot = 0;
    const uint32_t found = Find(HashKey(key_.data(), keyLength_), slot);
    if (found != kNone) {
      if (mode_ == TMode::Group) query_.AccumulateRow(false, record, Held(found));
      return;
    }
    rows_.insert(rows_.end(), record, record + recordSize_);
    if (mode_ == TMode::Group) {
      // The group starts as the sort starts one: its first row alone.
      uint8_t* group = Held(rowCount_);
      query_.FirstGroup = true;
      query_.AccumulateRow(true, group, group);
    }
    ++rowCount_;
    Hold(slot);
  }
  // Each held key costs its bytes and two slots.
  const uint64_t held = uint64_t(rowCount_) * recordSize_ + uint64_t(count_) * (keyLength_ + 8);
  if (held > memoryLimit_) {
    ++Spills;
    Flush();
  }
}

std::vector<uint32_t> TRowFold::FoldInOrder(int64_t limit) {
  std::vector<uint32_t> order(rowCount_);
  std::iota(order.begin(), order.end(), 0u);
  if (mode_ == TMode::Order) return order;
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return keys_.CompareSortKeys(HeldKey(a), HeldKey(b), false) < 0;
  });
  std::vector<uint32_t> kept;
  const auto limitReached = [&] { return limit >= 0 && int64_t(kept.size()) >= limit; };
  if (mode_ == TMode::Distinct) {
    for (size_t i = 0; i < order.size(); ++i) {
      if (i > 0 && keys_.CompareSortKeys(HeldKey(order[i]), HeldKey(order[i - 1]), false) == 0)
        continue;
      if (limitReached()) break;
      kept.push_back(order[i]);
    }
    return kept;
  }
  // Grouping, step for step as the sort's output pass: a new group starts
  // from the previous one before that one is finished (running sums carry
  // over), a finished group is kept unless HAVING drops it, and once the
  // limit's last group is kept nothing more is read.
  const auto finish = [&](uint32_t group) {
    query_.FinishAverages(Held(group));
    if (query_.Having == nullptr || query_.HavingHolds(Held(group))) {
      kept.push_back(group);
      return true;
    }
    return false;
  };
  uint32_t pending = kNone;
  query_.FirstGroup = true;
  for (size_t i = 0; i < order.size(); ++i) {
    const uint32_t n = order[i];
    if (pending == kNone) {
      if (limitReached()) return kept;
      query_.AccumulateRow(true, Held(n), Held(n));
      pending = n;
      continue;
    }
    if (keys_.CompareSortKeys(HeldKey(n), HeldKey(pending), false) == 0) {
      query_.AccumulateRow(false, Held(n), Held(pending));
      continue;
    }
    // The group in hand and the new one count towards the limit.
    if (limit >= 0 && int64_t(kept.size()) + 1 >= limit) {
      if (finish(pending)) return kept;
      query_.AccumulateRow(true, Held(pending), Held(n));
    } else {
      query_.AccumulateRow(true, Held(pending), Held(n));
      finish(pending);
    }
    pending = n;
  }
  if (pending != kNone) finish(pending);
  return kept;
}

bool TRowFold::Finish(const TSortPlan& plan) {
  if (Spills > 0) {
    Flush();
    return false;
  }
  std::vector<uint32_t> rows = FoldInOrder(plan.FoldLimit);
  if (plan.Order && !rows.empty()) {
    const TSortKeys order(plan.OrderFields, plan.OrderNoCase, result_.GetLanguageID(),
                          result_.GetSortID());
    const uint32_t length = order.KeyLength();
    std::vector<uint8_t> keys(size_t(length) * rows.size());
    for (size_t i = 0; i < rows.size(); ++i) order.BuildSortKey(Held(rows[i]), &keys[i * length]);
    std::vector<uint32_t> places(rows.size());
    std::iota(places.begin(), places.end(), 0u);
    std::stable_sort(places.begin(), places.end(), [&](uint32_t a, uint32_t b) {
      return order.CompareSortKeys(&keys[size_t(a) * length], &keys[size_t(b) * length], false) <
             0;
    });
    if (plan.OrderLimit >= 0 && places.size() > uint64_t(plan.OrderLimit))
      places.resize(size_t(plan.OrderLimit));
    std::vector<uint32_t> ordered(places.size());
    for (size_t i = 0; i < places.size(); ++i) ordered[i] = rows[places[i]];
    rows = std::move(ordered);
  }
  if (plan.Last) {
    TDataCursor::TAppendFill fill(result_);
    for (uint32_t n : rows) fill.Append(Held(n));
    fill.Finish();
  } else {
    for (uint32_t n : rows) result_.AppendRecord(Held(n), false);
  }
  Forget();
  return true;
}

void TRowFold::Flush() {
  for (uint32_t n = 0; n < rowCount_; ++n) result_.AppendRecord(Held(n), false);
  Forget();
}

void TRowFold::Forget() {
  rows_.clear();
  rowCount_ = 0;
  heldKeys_.clear();
  count_ = 0;
  if (slots_.size() > kFirstSlots)
    slots_.assign(kFirstSlots, 0);
  else
    std::fill(slots_.begin(), slots_.end(), 0);
}

}  // namespace ordo::sql
