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

// The key's bytes taken eight at a time (the last word zero-padded), each
// word multiplied into the hash, then the finalizer of MurmurHash3 so that
// every bit of the key reaches the low bits the table uses.
uint64_t HashKey(const uint8_t* key, size_t length) {
  uint64_t h = length;
  const auto mix = [&h](uint64_t word) {
    h = (h ^ word) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 32;
  };
  size_t at = 0;
  for (; at + sizeof(uint64_t) <= length; at += sizeof(uint64_t)) {
    uint64_t word;
    std::memcpy(&word, key + at, sizeof word);
    mix(word);
  }
  if (at < length) {
    // The tail (one to seven bytes) in at most three loads.
    const size_t tail = length - at;
    uint64_t word = 0;
    size_t i = 0;
    if (tail >= 4) {
      uint32_t part;
      std::memcpy(&part, key + at, sizeof part);
      word = part;
      i = 4;
    }
    if (tail - i >= 2) {
      uint16_t part;
      std::memcpy(&part, key + at + i, sizeof part);
      word |= uint64_t(part) << (8 * i);
      i += 2;
    }
    if (i < tail) word |= uint64_t(key[at + i]) << (8 * i);
    mix(word);
  }
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  return h;
}

// Orders rows (numbers of held rows) by their keys as a stable sort by
// keys.CompareSortKeys without the record id would: equal keys keep their
// order in rows. key(n) gives row n's key; length is the key's length
// without the record id. Under the byte order (language 0) a key is one
// byte string: each row's first eight key bytes become one number, so most
// comparisons are of two numbers beside each other in memory rather than
// of two keys elsewhere; the position in rows breaks ties.
template <typename TKeyOf>
void SortRowsByKeys(std::vector<uint32_t>& rows, const TSortKeys& keys, uint16_t languageId,
                    uint32_t length, TKeyOf key) {
  if (languageId != 0) {
    std::stable_sort(rows.begin(), rows.end(), [&](uint32_t a, uint32_t b) {
      return keys.CompareSortKeys(key(a), key(b), false) < 0;
    });
    return;
  }
  struct TEntry {
    uint64_t Prefix;
    uint32_t Position;
  };
  std::vector<TEntry> entries(rows.size());
  const uint32_t prefixBytes = std::min<uint32_t>(length, sizeof(uint64_t));
  for (size_t i = 0; i < rows.size(); ++i) {
    const uint8_t* k = key(rows[i]);
    uint64_t prefix = 0;
    for (uint32_t b = 0; b < sizeof(uint64_t); ++b)
      prefix = prefix << 8 | (b < prefixBytes ? k[b] : 0);
    entries[i] = {prefix, uint32_t(i)};
  }
  const uint32_t rest = length - prefixBytes;
  std::sort(entries.begin(), entries.end(), [&](const TEntry& a, const TEntry& b) {
    if (a.Prefix != b.Prefix) return a.Prefix < b.Prefix;
    if (rest > 0) {
      const int c = std::memcmp(key(rows[a.Position]) + prefixBytes,
                                key(rows[b.Position]) + prefixBytes, rest);
      if (c != 0) return c < 0;
    }
    return a.Position < b.Position;
  });
  std::vector<uint32_t> sorted(rows.size());
  for (size_t i = 0; i < entries.size(); ++i) sorted[i] = rows[entries[i].Position];
  rows = std::move(sorted);
}

// Whether the keys at a and b are equal over length bytes. The keys are
// short (a few bytes per column): compared word by word in place, without
// a call.
bool SameKey(const uint8_t* a, const uint8_t* b, size_t length) {
  size_t at = 0;
  for (; at + sizeof(uint64_t) <= length; at += sizeof(uint64_t)) {
    uint64_t x, y;
    std::memcpy(&x, a + at, sizeof x);
    std::memcpy(&y, b + at, sizeof y);
    if (x != y) return false;
  }
  for (; at < length; ++at)
    if (a[at] != b[at]) return false;
  return true;
}

// Appends length bytes at from to bytes.
void Append(std::vector<uint8_t>& bytes, const uint8_t* from, size_t length) {
  const size_t at = bytes.size();
  bytes.resize(at + length);
  std::memcpy(bytes.data() + at, from, length);
}

}  // namespace

TRowFold::TRowFold(TDataQuery& query, TDataCursor& result, TMode mode,
                   std::span<const TFieldDescriptor> fields, uint16_t languageId, uint16_t sortId,
                   uint64_t memoryLimit)
    : query_(query),
      result_(result),
      mode_(mode),
      keys_(fields, false, languageId, sortId),
      languageId_(languageId),
      memoryLimit_(memoryLimit),
      recordSize_(result.GetRecordSize()),
      keyLength_(keys_.KeyLength() - 4),
      sortKeyLength_(keys_.KeyLength()),
      slots_(kFirstSlots, 0) {
  if (mode_ != TMode::Order) {
    batchRows_.resize(size_t(kBatch) * recordSize_);
    batchKeys_.resize(size_t(kBatch) * sortKeyLength_);
  }
}

bool TRowFold::Suits(TMode mode, std::span<const TFieldDescriptor> fields, uint16_t languageId) {
  for (const TFieldDescriptor& field : fields) {
    if (IsAutoIncField(field)) return false;
    if (mode == TMode::Group && languageId != 0 && field.FieldType == eftString) return false;
  }
  return true;
}

uint32_t TRowFold::Find(const uint8_t* key, uint64_t hash, size_t& slot) const {
  const size_t mask = slots_.size() - 1;
  for (slot = hash & mask;; slot = (slot + 1) & mask) {
    const uint32_t held = slots_[slot];
    if (held == 0) return kNone;
    if (SameKey(HeldKey(held - 1), key, keyLength_)) return held - 1;
  }
}

void TRowFold::Hold(const uint8_t* key, size_t slot) {
  Append(heldKeys_, key, keyLength_);
  slots_[slot] = ++count_;
  if (size_t(count_) * 2 <= slots_.size()) return;
  // Twice the slots, every held key placed again.
  slots_.assign(slots_.size() * 2, 0);
  const size_t mask = slots_.size() - 1;
  for (uint32_t n = 0; n < count_; ++n) {
    size_t at = HashKey(HeldKey(n), keyLength_) & mask;
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = n + 1;
  }
}

void TRowFold::Expect(uint64_t rows) {
  const uint64_t bytes = std::min(rows * recordSize_, memoryLimit_ + recordSize_);
  rows_.reserve(size_t(bytes));
  if (mode_ != TMode::Order)
    heldKeys_.reserve(size_t(std::min(rows * keyLength_, memoryLimit_ + keyLength_)));
}

void TRowFold::Add(uint8_t* record) {
  if (mode_ == TMode::Order) {
    Append(rows_, record, recordSize_);
    ++rowCount_;
    CheckMemory();
    return;
  }
  uint8_t* row = batchRows_.data() + size_t(batchCount_) * recordSize_;
  uint8_t* key = batchKeys_.data() + size_t(batchCount_) * sortKeyLength_;
  std::memcpy(row, record, recordSize_);
  // The record id (the sort key's last four bytes) is not part of the fold
  // key.
  keys_.BuildSortKey(row, key);
  const uint64_t hash = HashKey(key, keyLength_);
  batchHashes_[batchCount_] = hash;
  __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
  if (++batchCount_ == kBatch) Drain();
}

void TRowFold::Drain() {
  // The held key each waiting row meets first is fetched ahead too.
  const size_t mask = slots_.size() - 1;
  for (uint32_t i = 0; i < batchCount_; ++i) {
    const uint32_t held = slots_[batchHashes_[i] & mask];
    if (held != 0) __builtin_prefetch(HeldKey(held - 1));
  }
  const uint32_t count = batchCount_;
  batchCount_ = 0;
  for (uint32_t i = 0; i < count; ++i)
    Fold(batchRows_.data() + size_t(i) * recordSize_,
         batchKeys_.data() + size_t(i) * sortKeyLength_, batchHashes_[i]);
}

void TRowFold::Fold(uint8_t* record, const uint8_t* key, uint64_t hash) {
  size_t slot = 0;
  const uint32_t found = Find(key, hash, slot);
  if (found != kNone) {
    if (mode_ == TMode::Group) query_.AccumulateRow(false, record, Held(found));
    return;
  }
  Append(rows_, record, recordSize_);
  if (mode_ == TMode::Group) {
    // The group starts as the sort starts one: its first row alone.
    uint8_t* group = Held(rowCount_);
    query_.FirstGroup = true;
    query_.AccumulateRow(true, group, group);
  }
  ++rowCount_;
  Hold(key, slot);
  CheckMemory();
}

void TRowFold::CheckMemory() {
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
  SortRowsByKeys(order, keys_, languageId_, keyLength_, [&](uint32_t n) { return HeldKey(n); });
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
  Drain();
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
    SortRowsByKeys(places, order, result_.GetLanguageID(), length - 4,
                   [&](uint32_t n) { return &keys[size_t(n) * length]; });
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
