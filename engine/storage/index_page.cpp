#include "engine/storage/index_page.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

#include "engine/files/engine_error.h"
#include "engine/files/field_types.h"
#include "engine/storage/page_cache.h"

namespace ordo {

static_assert(std::endian::native == std::endian::little,
              "stored integers are copied as little-endian");

namespace {

constexpr uint32_t kBufferStep = 4096;
// The largest key size for which one inner entry (key, child, count) fits.
constexpr uint32_t kMaxPageKeySize = kPageEntrySpace - 8;

uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
uint16_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
void Store32(uint8_t* p, uint32_t v) {
  std::memcpy(p, &v, 4);
}
void Store16(uint8_t* p, uint16_t v) {
  std::memcpy(p, &v, 2);
}

// The bytes two keys of length bytes share at their start, at most 254
// (as CommonPrefixLength counts them), compared eight at a time: a page's
// packed form is worked out afresh at each write, one comparison per entry.
uint32_t SharedPrefixLength(const uint8_t* a, const uint8_t* b, uint32_t length) {
  const uint32_t limit = std::min<uint32_t>(length, 254);
  uint32_t n = 0;
  for (; n + 8 <= limit; n += 8) {
    uint64_t x;
    uint64_t y;
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    // Little-endian: the first differing byte is the lowest set one.
    if (x != y) return n + uint32_t(std::countr_zero(x ^ y)) / 8;
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

// Zero bytes at the end of key[from .. to - 1], at most 254 (as
// TrailingZeroCount counts them), tested eight at a time from the end: a
// word key is mostly the zeros that pad its word.
uint32_t TrailingZeros(const uint8_t* key, uint32_t from, uint32_t to) {
  if (to <= from) return 0;
  const uint32_t limit = std::min<uint32_t>(to - from, 254);
  uint32_t n = 0;
  for (; n + 8 <= limit; n += 8) {
    uint64_t x;
    std::memcpy(&x, key + to - n - 8, 8);
    // Little-endian: the last byte of the eight is the highest.
    if (x != 0) return n + uint32_t(std::countl_zero(x)) / 8;
  }
  while (n < limit && key[to - n - 1] == 0) ++n;
  return n;
}

// End of the bytes that trailing-zero compression may leave out: the whole
// key of a unique index; a non-unique key keeps its last 4 bytes (the record
// id) always.
uint32_t CompressibleEnd(uint16_t keySize, bool unique) {
  if (unique) return keySize;
  return keySize >= 4 ? keySize - 4u : 0u;
}

// Bytes that precede the key bytes of a compressed entry: d and/or t.
uint32_t CountBytes(uint8_t mode) {
  return mode == kcBoth ? 2u : 1u;
}

// The largest t an entry whose key bytes start at `start` may carry.
uint32_t MaxTrailing(uint8_t mode, uint16_t keySize, bool unique, uint32_t start) {
  if (mode != kcTrailingZeros && mode != kcBoth) return 0;
  uint32_t end = CompressibleEnd(keySize, unique);
  return end > start ? std::min<uint32_t>(end - start, kMaxCompressCount) : 0;
}

// The t of a compressed entry whose key bytes start at d.
uint32_t TrailingFor(uint8_t mode, uint16_t keySize, bool unique, const uint8_t* key, uint32_t d) {
  if (MaxTrailing(mode, keySize, unique, d) == 0) return 0;
  return TrailingZeros(key, d, CompressibleEnd(keySize, unique));
}

// Length of one stored compressed entry.
uint32_t CompressedLength(uint8_t mode, uint16_t keySize, uint32_t d, uint32_t t) {
  return CountBytes(mode) + keySize - d - t + 4;
}

// Entries are a few to a few dozen bytes: one library call per entry costs
// more than the copy. Lengths up to 64 bytes move in two fixed-size moves that
// may overlap; the source and target ranges never overlap each other.
template <size_t kWidth>
inline void Move(uint8_t* to, const uint8_t* from) {
  uint8_t chunk[kWidth];
  std::memcpy(chunk, from, kWidth);
  std::memcpy(to, chunk, kWidth);
}

inline void CopyBytes(uint8_t* to, const uint8_t* from, uint32_t n) {
  if (n >= 8) {
    if (n > 64) {
      std::memcpy(to, from, n);
    } else if (n > 32) {
      Move<32>(to, from);
      Move<32>(to + n - 32, from + n - 32);
    } else if (n >= 16) {
      Move<16>(to, from);
      Move<16>(to + n - 16, from + n - 16);
    } else {
      Move<8>(to, from);
      Move<8>(to + n - 8, from + n - 8);
    }
  } else if (n >= 4) {
    Move<4>(to, from);
    Move<4>(to + n - 4, from + n - 4);
  } else {
    for (uint32_t i = 0; i < n; ++i) to[i] = from[i];
  }
}

inline void ZeroBytes(uint8_t* to, uint32_t n) {
  static constexpr uint8_t kZeros[64] = {};
  if (n > 64) {
    std::memset(to, 0, n);
  } else {
    CopyBytes(to, kZeros, n);
  }
}

// Writes count entries of size bytes from packed entries already checked
// (UnpackPage): every byte of each entry, the shared prefix from the entry
// before, the stored key bytes, the left-out zeros, the pointer, a zero
// keys-below count, d and t.
template <uint8_t kMode>
void DecodeEntries(uint8_t* entry, const uint8_t* in, uint32_t count, uint16_t k, uint32_t end,
                   uint32_t size) {
  constexpr bool kLeading = kMode != kcTrailingZeros;
  constexpr bool kTrailing = kMode != kcLeadingDuplicates;
  for (uint32_t i = 0; i < count; ++i, entry += size) {
    uint32_t d = 0;
    if constexpr (kLeading) d = *in++;
    uint32_t t = 0;
    if constexpr (kTrailing) t = *in++;
    if (d > 0) CopyBytes(entry, entry - size, d);
    if (end > d) {
      CopyBytes(entry + d, in, end - t - d);
      ZeroBytes(entry + end - t, t);
      in += end - t - d;
    }
    const uint32_t tail = std::max(end, d);
    CopyBytes(entry + tail, in, k - tail);
    in += k - tail;
    Move<4>(entry + k, in);
    in += 4;
    std::memset(entry + k + 4, 0, 4);
    entry[k + 8] = uint8_t(d);
    entry[k + 9] = uint8_t(t);
  }
}

// One stored compressed entry: its d and t and its length.
struct TStoredEntry {
  uint32_t D = 0;
  uint32_t T = 0;
  uint32_t Length = 0;
};

TStoredEntry ReadEntryCounts(uint8_t mode, uint16_t k, const uint8_t* in) {
  const uint32_t header = CountBytes(mode);
  TStoredEntry entry;
  if (mode != kcTrailingZeros) entry.D = in[0];
  if (mode != kcLeadingDuplicates) entry.T = in[header - 1];
  entry.Length = CompressedLength(mode, k, entry.D, entry.T);
  return entry;
}

// The key of the stored entry at in, whose first d bytes are prefix's, into
// key; answers its pointer.
uint32_t DecodeEntry(uint8_t mode, uint16_t k, uint32_t end, const uint8_t* in,
                     const uint8_t* prefix, uint8_t* key) {
  const TStoredEntry counts = ReadEntryCounts(mode, k, in);
  const uint32_t d = counts.D;
  const uint32_t t = counts.T;
  in += CountBytes(mode);
  std::memcpy(key, prefix, d);
  if (end > d) {
    std::memcpy(key + d, in, end - t - d);
    std::memset(key + end - t, 0, t);
    in += end - t - d;
  }
  const uint32_t tail = std::max(end, d);
  std::memcpy(key + tail, in, k - tail);
  return Load32(in + k - tail);
}

// Stores key and pointer as a compressed entry with d and t at out; answers
// its length.
uint32_t EncodeEntry(uint8_t mode, uint16_t k, uint32_t end, const uint8_t* key, uint32_t pointer,
                     uint32_t d, uint32_t t, uint8_t* out) {
  uint8_t* to = out;
  if (mode != kcTrailingZeros) *to++ = uint8_t(d);
  if (mode != kcLeadingDuplicates) *to++ = uint8_t(t);
  if (end > d) {
    std::memcpy(to, key + d, end - t - d);
    to += end - t - d;
  }
  const uint32_t tail = std::max(end, d);
  std::memcpy(to, key + tail, k - tail);
  to += k - tail;
  Store32(to, pointer);
  return uint32_t(to + 4 - out);
}

}  // namespace

TPage::TPage(TPageOwner* owner) : Owner(owner) {}

void TPage::SetIndexFields(const TIndexFields& fields) {
  const uint32_t oldSize = EntrySize();
  if (fields.KeySize != KeySize && KeyCount > 0) {
    // Entries of another key size mean nothing under the new one.
    packedOnly_ = false;
    ZeroFrom(0);
    KeyCount = 0;
    PackedSize = 0;
    MarkEntriesChanged();
  } else if (packedOnly_ &&
             (fields.Unique != Unique || fields.CompressionMode != CompressionMode)) {
    // The packed form reads only under the fields it was packed with.
    Unpack();
  }
  IndexNumber = fields.IndexNumber;
  KeySize = fields.KeySize;
  Descending = fields.Descending;
  Unique = fields.Unique;
  NoKeyCounts = fields.NoKeyCounts;
  CompressionMode = fields.CompressionMode;
  ResizeEntries(oldSize);
}

void TPage::Recycle() {
  TCacheItem::Recycle();
  Clear();
}

void TPage::RecycleForLoad() {
  TCacheItem::Recycle();
  ClearFields();
}

void TPage::RaiseError(uint16_t code) const {
  if (Owner != nullptr) Owner->RaisePageError(code, IndexNumber);
  RaiseEngineError(code);
}

void TPage::SetPageType(uint8_t type) {
  if (PageType != type) {
    if (packedOnly_) Unpack();
    const uint32_t oldSize = EntrySize();
    PageType = type;
    ResizeEntries(oldSize);
    modified_ = true;
  }
}

void TPage::ResizeEntries(uint32_t oldSize) {
  const uint32_t size = EntrySize();
  if (size == oldSize || KeyCount == 0) return;
  if (packedOnly_) RaiseError(ORDO_INDEXCORRUPT);  // unpacked by the callers first
  const uint16_t count = KeyCount;
  const std::vector<uint8_t> old(entries_.begin(), entries_.begin() + size_t(count) * oldSize);
  ZeroFrom(0);
  GrowBuffer(size_t(count) * size);
  const uint32_t kept = KeySize + 4u;  // key and pointer
  for (uint32_t i = 0; i < count; ++i)
    CopyBytes(entries_.data() + size_t(i) * size, old.data() + size_t(i) * oldSize, kept);
  writtenEnd_ = size_t(count) * size;
  MarkEntriesChanged();
}

void TPage::SetPriorPage(uint32_t page) {
  if (PriorPage != page) {
    PriorPage = page;
    modified_ = true;
  }
}

void TPage::SetNextPage(uint32_t page) {
  if (NextPage != page) {
    NextPage = page;
    modified_ = true;
  }
}

void TPage::GrowBuffer(size_t bytes, size_t callerWrites) {
  if (bytes <= entries_.size() && !entries_.empty()) return;
  size_t size =
      std::max<size_t>(kBufferStep, (bytes + kBufferStep - 1) / kBufferStep * kBufferStep);
  // A plain leaf passes one page only by the entry that makes it split: it
  // takes just what that needs, not a second page it keeps once split.
  if (bytes > kBufferStep && IsPlainLeaf()) size = (bytes + 63) / 64 * 64;
  const size_t old = entries_.size();
  if (size <= old) return;
  GrowEntries(size);
  // The bytes past the old end are zero from here on, as past writtenEnd_,
  // but for those the caller writes at once.
  const size_t from = std::max(old, std::min(callerWrites, size));
  std::memset(entries_.data() + from, 0, size - from);
}

void TPage::GrowEntries(size_t size) {
  // One copy of the old bytes into a new buffer: a resize would move them a
  // byte at a time through the allocator's construct.
  decltype(entries_) grown;
  grown.resize(size);
  const size_t old = entries_.size();
  if (old > 0) std::memcpy(grown.data(), entries_.data(), std::min(old, size));
  entries_.swap(grown);
}

void TPage::ReserveBuffer() {
  GrowBuffer(kIndexPageSize);
}

void TPage::ZeroFrom(size_t from) {
  const size_t end = std::min(writtenEnd_, entries_.size());
  if (end > from) std::memset(entries_.data() + from, 0, end - from);
  writtenEnd_ = from;
}

void TPage::ResetEntries(uint16_t count) {
  packedOnly_ = false;
  const size_t used = size_t(count) * EntrySize();
  GrowBuffer(used, used);
  ZeroFrom(used);
  KeyCount = count;
  MarkEntriesChanged();
}

void TPage::SetKeyCount(uint16_t count) {
  size_t used = size_t(count) * EntrySize();
  if (count != KeyCount) {
    if (packedOnly_) Unpack();
    if (count > KeyCount) {
      // An inner page that grows takes room at once for the most entries it
      // holds before it splits (a full page and the one entry more that
      // makes it split): keys added one by one then move its entries to a
      // larger buffer at most once in the page object's life, not at every
      // step. A plain leaf holds one page and grows once, by the entry that
      // makes it split (GrowBuffer).
      if (used > entries_.size()) GrowBuffer(std::max(used, SplitBound()));
      writtenEnd_ = std::max(writtenEnd_, used);
    } else {
      ZeroFrom(used);
    }
    KeyCount = count;
    modified_ = true;
    MarkEntriesChanged();
  }
}

void TPage::Clear() {
  ZeroFrom(0);
  ClearFields();
}

void TPage::ClearFields() {
  packedOnly_ = false;
  PageType = ptRoot;
  PackedSize = 0;
  KeyCount = 0;
  PriorPage = 0;
  NextPage = 0;
  Free = false;
  modified_ = false;
  MarkEntriesChanged();
}

void TPage::Assign(const TPage& source) {
  if (&source == this) return;
  const bool packed = source.PackedCurrent();
  number_ = source.number_;
  PageType = source.PageType;
  PackedSize = source.PackedSize;
  KeyCount = source.KeyCount;
  PriorPage = source.PriorPage;
  NextPage = source.NextPage;
  Free = source.Free;
  IndexNumber = source.IndexNumber;
  KeySize = source.KeySize;
  Descending = source.Descending;
  Unique = source.Unique;
  NoKeyCounts = source.NoKeyCounts;
  CompressionMode = source.CompressionMode;
  std::memcpy(HeaderImage, source.HeaderImage, kPageHeaderSize);
  if (source.packedOnly_) {
    // The copy takes the packed form alone, as the source holds it.
    modified_ = source.modified_;
    MarkEntriesChanged();
    if (packed) MarkPacked();
    KeepImage(source.stored_.get(), source.storedPacked_);
    return;
  }
  packedOnly_ = false;
  // Only the bytes the source ever wrote are copied; the buffer is at least
  // as long as the source's and zero past them.
  const size_t written = std::min(source.writtenEnd_, source.entries_.size());
  if (entries_.size() < source.entries_.size()) {
    const size_t old = entries_.size();
    GrowEntries(source.entries_.size());
    std::memset(entries_.data() + old, 0, entries_.size() - old);
  }
  ZeroFrom(written);
  if (written > 0) std::memcpy(entries_.data(), source.entries_.data(), written);
  writtenEnd_ = written;
  modified_ = source.modified_;
  MarkEntriesChanged();
  if (packed) MarkPacked();
}

void TPage::SetEntryKey(uint32_t n, const uint8_t* key) {
  CheckPosition(n);
  std::memcpy(Entry(n), key, KeySize);
  modified_ = true;
  MarkEntriesChanged();
}

void TPage::SetEntryPointer(uint32_t n, uint32_t value) {
  if (KeyCount == 0) return;
  CheckPosition(n);
  Store32(Entry(n) + KeySize, value);
  modified_ = true;
  if (StoredInStep()) WidenStored(n, n + 1);
}

uint32_t TPage::GetEntryKeyCount(uint32_t n) const {
  if (KeyCount == 0) return 0;
  if (IsLeaf()) return 1;
  CheckPosition(n);
  return Load32(Entry(n) + KeySize + 4);
}

void TPage::SetEntryKeyCount(uint32_t n, uint32_t value) {
  if (KeyCount == 0 || IsLeaf() || !KeepsCounts()) return;
  CheckPosition(n);
  Store32(Entry(n) + KeySize + 4, value);
  modified_ = true;
}

uint8_t TPage::GetEntryLeading(uint32_t n) const {
  CheckPosition(n);
  return IsPlainLeaf() ? 0 : Entry(n)[KeySize + 8];
}

uint8_t TPage::GetEntryTrailing(uint32_t n) const {
  CheckPosition(n);
  return IsPlainLeaf() ? 0 : Entry(n)[KeySize + 9];
}

uint32_t TPage::GetKeysBefore(uint32_t n) const {
  uint32_t last = n > 0 ? std::min<uint32_t>(n - 1, KeyCount) : 0;
  if (IsLeaf()) return last;
  if (packedOnly_) Unpack();
  // A descent sums the counts before its entry on every inner page: four
  // entries a step, each into a sum of its own (no step waits for another).
  const uint32_t size = EntrySize();
  const uint8_t* count = entries_.data() + KeySize + 4;
  uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  uint32_t i = 0;
  for (; i + 4 <= last; i += 4, count += 4 * size) {
    s0 += Load32(count);
    s1 += Load32(count + size);
    s2 += Load32(count + 2 * size);
    s3 += Load32(count + 3 * size);
  }
  for (; i < last; ++i, count += size) s0 += Load32(count);
  return (s0 + s1) + (s2 + s3);
}

uint32_t TPage::GetTotalKeys() const {
  if (IsLeaf()) return KeyCount;
  return GetKeysBefore(uint32_t(KeyCount) + 1);
}

uint32_t TPage::GetCapacity() const {
  if (IsLeaf()) return CompressionMode == kcNone ? kPageEntrySpace / (KeySize + 4u) : 0;
  if (PageType == ptData) return 0;
  return kPageEntrySpace / (KeySize + (KeepsCounts() ? 8u : 4u));
}

size_t TPage::SplitBound() const {
  // A compressed leaf has no bound in entries: its packed size decides. A
  // plain leaf's entries take one page as stored; the room for one more
  // would stay with it (and with both halves of its split) for good.
  if (IsLeaf()) return 0;
  const uint32_t capacity = GetCapacity();
  return capacity == 0 ? 0 : (size_t(capacity) + 1) * EntrySize();
}

bool TPage::IsFull() const {
  if (IsCompressed()) return PackedSize > kPageEntrySpace;
  return KeyCount > GetCapacity();
}

uint32_t TPage::CompressEntry(uint32_t n) {
  uint8_t* entry = Entry(n);
  uint32_t d = 0;
  if (n > 1 && CompressionMode != kcTrailingZeros)
    d = SharedPrefixLength(Entry(n - 1), entry, KeySize);
  const uint32_t t = TrailingFor(CompressionMode, KeySize, Unique, entry, d);
  entry[KeySize + 8] = uint8_t(d);
  entry[KeySize + 9] = uint8_t(t);
  return CompressedLength(CompressionMode, KeySize, d, t);
}

uint32_t TPage::StoredLength(uint32_t n) const {
  if (IsPlainLeaf()) return CompressedLength(CompressionMode, KeySize, 0, 0);
  if (packedOnly_) Unpack();
  const uint8_t* entry = entries_.data() + size_t(n - 1) * EntrySize();
  return CompressedLength(CompressionMode, KeySize, entry[KeySize + 8], entry[KeySize + 9]);
}

void TPage::UpdateCompression() {
  // The entries may take other d and t than the stored form holds.
  storedChanges_ = 0;
  if (!IsCompressed() || KeyCount == 0) {
    PackedSize = 0;
    MarkPacked();
    return;
  }
  uint32_t total = 0;
  for (uint32_t i = 1; i <= KeyCount; ++i) total += CompressEntry(i);
  PackedSize = total;
  MarkPacked();
}

// Whether an incremental update follows exactly one insert or remove made
// on a current packing; each change lets one update build on it. An update
// that follows anything else works from a packed size that may not be the
// entries': the page no longer counts its packing current, and its write
// works every entry out again.
bool TPage::TakeOneChange() {
  const bool follows = oneChangeFrom_ == changes_;
  oneChangeFrom_ = 0;
  if (!follows) MarkEntriesChanged();
  return follows;
}

// Only the new entry and the one after it can change their d and t: the
// packed size moves by the difference. A packed size that cannot be the
// current one (no entry packs into 0 bytes or less) is computed afresh.
void TPage::UpdateCompressionAfterInsert(uint32_t n) {
  const bool followsCurrent = TakeOneChange();
  if (!IsCompressed() || KeyCount <= 1 || n < 1 || n > KeyCount || PackedSize == 0) {
    UpdateCompression();
    return;
  }
  int64_t total = PackedSize;
  if (n < KeyCount) total -= StoredLength(n + 1);
  total += CompressEntry(n);
  if (n < KeyCount) total += CompressEntry(n + 1);
  if (total <= 0) {
    UpdateCompression();
    return;
  }
  PackedSize = uint32_t(total);
  if (followsCurrent) MarkPacked();
}

// Entry n (when there is one) now follows the entry that came before the
// removed one: only its d and t can change.
void TPage::UpdateCompressionAfterRemove(uint32_t n, uint32_t removedLength) {
  const bool followsCurrent = TakeOneChange();
  if (!IsCompressed() || KeyCount == 0 || n < 1 || removedLength == 0) {
    UpdateCompression();
    return;
  }
  int64_t total = int64_t(PackedSize) - removedLength;
  if (n <= KeyCount) {
    total -= StoredLength(n);
    total += CompressEntry(n);
  }
  if (total <= 0) {
    UpdateCompression();
    return;
  }
  PackedSize = uint32_t(total);
  if (followsCurrent) MarkPacked();
}

void TPage::InsertEntry(const uint8_t* key, uint32_t& position) {
  if (position > KeyCount || KeyCount == UINT16_MAX) RaiseError(ORDO_INDEXCORRUPT);
  if (packedOnly_) Unpack();
  const bool packed = PackedCurrent();
  const bool inStep = StoredInStep();
  const uint32_t size = EntrySize();
  const uint16_t oldCount = KeyCount;
  SetKeyCount(uint16_t(oldCount + 1));
  uint8_t* gap = entries_.data() + size_t(position) * size;
  std::memmove(gap + size, gap, size_t(oldCount - position) * size);
  std::memset(gap, 0, size);
  std::memcpy(gap, key, KeySize);
  ++position;
  modified_ = true;
  MarkEntriesChanged();
  oneChangeFrom_ = packed ? changes_ : 0;
  if (inStep) {
    // The entries from the new one on moved up by one; the new entry and the
    // one after it (a new entry before it) differ from the stored form.
    const uint32_t at = position;
    if (storedFrom_ != 0) {
      if (storedFrom_ > at) ++storedFrom_;
      if (storedTo_ >= at) ++storedTo_;
    }
    storedChanges_ = changes_;
    WidenStored(at, at + 2);
  }
}

bool TPage::AppendEntry(const uint8_t* key, uint32_t pointer, uint32_t keysBelow) {
  if (IsCompressed()) RaiseError(ORDO_INDEXCORRUPT);
  if (KeyCount >= GetCapacity() || KeyCount == UINT16_MAX) return false;
  if (packedOnly_) Unpack();
  const uint32_t size = EntrySize();
  const size_t at = size_t(KeyCount) * size;
  GrowBuffer(at + size);
  uint8_t* entry = entries_.data() + at;
  std::memset(entry, 0, size);
  std::memcpy(entry, key, KeySize);
  Store32(entry + KeySize, pointer);
  if (!IsLeaf() && KeepsCounts()) Store32(entry + KeySize + 4, keysBelow);
  ++KeyCount;
  writtenEnd_ = std::max(writtenEnd_, at + size);
  modified_ = true;
  return true;
}

uint8_t* TPage::AppendBlankEntries(uint32_t count, uint32_t& taken) {
  taken = 0;
  if (!IsLeaf() || IsCompressed()) RaiseError(ORDO_INDEXCORRUPT);
  // The bound AppendEntry keeps: the capacity, and what the count can hold.
  const uint32_t most = std::min<uint32_t>(GetCapacity(), UINT16_MAX);
  if (KeyCount >= most || count == 0) return nullptr;
  if (packedOnly_) Unpack();
  taken = std::min(count, most - KeyCount);
  const uint32_t size = EntrySize();
  const size_t at = size_t(KeyCount) * size;
  const size_t end = at + size_t(taken) * size;
  GrowBuffer(end);
  uint8_t* first = entries_.data() + at;
  std::memset(first, 0, end - at);
  KeyCount = static_cast<uint16_t>(KeyCount + taken);
  writtenEnd_ = std::max(writtenEnd_, end);
  modified_ = true;
  return first;
}

void TPage::RemoveEntry(uint32_t& position) {
  CheckPosition(position);
  const bool packed = PackedCurrent();
  const bool inStep = StoredInStep();
  const uint32_t at = position;
  const uint32_t size = EntrySize();
  uint8_t* entry = Entry(position);
  std::memmove(entry, entry + size, size_t(KeyCount - position) * size);
  SetKeyCount(uint16_t(KeyCount - 1));
  if (position > KeyCount) position = KeyCount;
  modified_ = true;
  MarkEntriesChanged();
  oneChangeFrom_ = packed ? changes_ : 0;
  if (inStep) {
    // The entries after the removed one moved down by one; the one now in
    // its place follows another entry than in the stored form.
    if (storedFrom_ != 0) {
      if (storedFrom_ > at) --storedFrom_;
      if (storedTo_ > at) --storedTo_;
    }
    storedChanges_ = changes_;
    WidenStored(at, at + 1);
  }
}

void TPage::KeepStored(const uint8_t* packed, uint32_t length) {
  if (!stored_) stored_ = std::make_unique_for_overwrite<uint8_t[]>(kPageEntrySpace);
  std::memcpy(stored_.get(), packed, length);
  StoredMatchesEntries(length);
}

void TPage::StoredMatchesEntries(uint32_t length) {
  storedPacked_ = length;
  // What the packing depends on besides the entries (their number aside).
  storedShape_ = Shape() >> 16;
  storedChanges_ = changes_;
  storedFrom_ = 0;
  storedTo_ = 0;
  seekPos_ = 0;
}

bool TPage::PacksFromStored() const {
  // The stored form serves while the entries keep the d and t they were
  // packed with (a full recompression may give others).
  return !Free && IsCompressed() && KeyCount > 0 && PackedCurrent() && StoredInStep() &&
         storedShape_ == Shape() >> 16;
}

void TPage::WidenStored(uint32_t from, uint32_t to) {
  // Past the last entry the range is empty, but it still marks where the
  // stored form's bytes are left out: its last entries may be gone.
  to = std::min<uint32_t>(to, uint32_t(KeyCount) + 1);
  from = std::min(from, to);
  if (storedFrom_ == 0) {
    storedFrom_ = from;
    storedTo_ = to;
    return;
  }
  storedFrom_ = std::min(storedFrom_, from);
  storedTo_ = std::max(storedTo_, to);
}

uint32_t TPage::PackFromStored(uint8_t* area) const {
  const uint32_t count = KeyCount;
  uint32_t from = count + 1;
  uint32_t to = count + 1;
  if (storedFrom_ != 0) {
    to = std::min(storedTo_, count + 1);
    from = std::min(storedFrom_, to);
  }
  // The stored lengths from each entry's d and t, read in place (a write
  // reads every entry's).
  if (packedOnly_) Unpack();
  const uint32_t size = EntrySize();
  const uint32_t fixed = CountBytes(CompressionMode) + KeySize + 4u;
  const auto lengths = [&](uint32_t first, uint32_t end) {
    uint32_t sum = 0;
    if (first >= end) return sum;
    const uint8_t* dt = entries_.data() + size_t(first - 1) * size + KeySize + 8;
    for (uint32_t i = first; i < end; ++i, dt += size) sum += fixed - dt[0] - dt[1];
    return sum;
  };
  const uint32_t head = lengths(1, from);
  const uint32_t tail = lengths(to, count + 1);
  if (uint64_t(head) + tail > storedPacked_ || PackedSize > kPageEntrySpace) return 0;
  std::memcpy(area, stored_.get(), head);
  const uint32_t middle =
      from < to ? PackCompressed(from, to - 1, area + head, kPageEntrySpace - head) : 0;
  if (uint64_t(head) + middle + tail != PackedSize) return 0;
  std::memcpy(area + head + middle, stored_.get() + storedPacked_ - tail, tail);
  return PackedSize;
}

uint32_t TPage::PackCompressed(uint32_t first, uint32_t last, uint8_t* out,
                               uint32_t room) const {
  const uint16_t k = KeySize;
  const uint32_t end = CompressibleEnd(k, Unique);
  // Each mode has its own loop, with the d and t bytes it stores known at
  // compile time (a write packs every entry of the page).
  const auto pack = [&]<uint8_t kMode>(std::integral_constant<uint8_t, kMode>) {
    constexpr bool kLeading = kMode != kcTrailingZeros;
    constexpr bool kTrailing = kMode != kcLeadingDuplicates;
    constexpr uint32_t kHeader = kLeading && kTrailing ? 2u : 1u;
    uint32_t offset = 0;
    const uint32_t size = EntrySize();
    const uint8_t* entry = Entry(first);
    for (uint32_t i = first; i <= last; ++i, entry += size) {
      const uint32_t d = kLeading ? entry[k + 8] : 0;
      const uint32_t t = entry[k + 9];
      if (d > k || d > kMaxCompressCount || (i == 1 && d != 0) ||
          t > MaxTrailing(kMode, k, Unique, d))
        RaiseError(ORDO_INDEXCORRUPT);
      const uint32_t length = kHeader + k - d - t + 4;
      if (offset + length > room) RaiseError(ORDO_INDEXCORRUPT);
      uint8_t* to = out + offset;
      if constexpr (kLeading) *to++ = uint8_t(d);
      if constexpr (kTrailing) *to++ = uint8_t(t);
      // Key bytes from d up to the left-out zeros, then the bytes that are
      // never left out (the record id of a non-unique key).
      if (end > d) {
        CopyBytes(to, entry + d, end - t - d);
        to += end - t - d;
      }
      const uint32_t tail = std::max(end, d);
      CopyBytes(to, entry + tail, k - tail);
      to += k - tail;
      Move<4>(to, entry + k);
      offset += length;
    }
    return offset;
  };
  switch (CompressionMode) {
    case kcLeadingDuplicates:
      return pack(std::integral_constant<uint8_t, kcLeadingDuplicates>{});
    case kcTrailingZeros:
      return pack(std::integral_constant<uint8_t, kcTrailingZeros>{});
    case kcBoth:
      return pack(std::integral_constant<uint8_t, kcBoth>{});
    default:
      RaiseError(ORDO_INDEXCORRUPT);
  }
}

uint32_t PackPage(const TPage& page, uint8_t* area) {
  const uint16_t k = page.KeySize;
  if (page.PageType == ptData) {
    const size_t length = std::min<size_t>(kPageEntrySpace, page.entries_.size());
    std::memcpy(area, page.entries_.data(), length);
    return uint32_t(length);
  }
  if (page.KeyCount == 0) return 0;
  if (!page.IsCompressed()) {
    const bool counts = !page.IsLeaf() && page.KeepsCounts();
    const uint32_t length = k + (counts ? 8u : 4u);
    if (uint64_t(page.KeyCount) * length > kPageEntrySpace) page.RaiseError(ORDO_INDEXCORRUPT);
    const uint32_t size = page.EntrySize();
    const uint8_t* entry = page.entries_.data();
    if (size == length) {
      // A plain leaf: its entries are laid out as stored.
      std::memcpy(area, entry, size_t(page.KeyCount) * length);
      return page.KeyCount * length;
    }
    for (uint32_t i = 0; i < page.KeyCount; ++i) {
      CopyBytes(area, entry, length);  // key, pointer and, with counts, keys below
      area += length;
      entry += size;
    }
    return page.KeyCount * length;
  }
  return page.PackCompressed(1, page.KeyCount, area, kPageEntrySpace);
}

void UnpackPage(TPage& page, const uint8_t* image) {
  const uint16_t count = Load16(image + 1);
  const uint8_t* area = image + kPageHeaderSize;
  const uint16_t k = page.KeySize;
  page.PackedSize = 0;
  if (page.PageType == ptData) {
    if (count != 0) page.RaiseError(ORDO_INDEXCORRUPT);
    page.ResetEntries(0);
    page.ReserveBuffer();
    std::memcpy(page.entries_.data(), area, kPageEntrySpace);
    page.writtenEnd_ = kPageEntrySpace;
    return;
  }
  if (count == 0) {
    page.ResetEntries(0);
    return;
  }
  if (k == 0 || k > kMaxPageKeySize) page.RaiseError(ORDO_INDEXCORRUPT);
  const uint32_t size = page.EntrySize();
  if (!page.IsCompressed()) {
    const bool counts = !page.IsLeaf() && page.KeepsCounts();
    const uint32_t length = k + (counts ? 8u : 4u);
    if (uint64_t(count) * length > kPageEntrySpace) page.RaiseError(ORDO_INDEXCORRUPT);
    page.ResetEntries(count);
    if (size == length) {
      // A plain leaf: its entries are the image's.
      std::memcpy(page.entries_.data(), area, size_t(count) * length);
      return;
    }
    // Each entry is written whole: its tail (keys below when not stored, d
    // and t) is zeroed with one 8-byte store before the stored bytes, which
    // cover all of the entry but its last 2 or 6 bytes, are copied over it.
    static_assert(kMaxPageKeySize + 10 >= 8);
    uint8_t* entry = page.entries_.data();
    for (uint32_t i = 0; i < count; ++i) {
      std::memset(entry + size - 8, 0, 8);
      CopyBytes(entry, area, length);
      area += length;
      entry += size;
    }
    return;
  }

  // A compressed leaf: check every entry against the packed size before
  // anything is copied.
  const uint8_t mode = page.CompressionMode;
  const uint32_t packed = Load16(image + 11);
  if (packed > kPageEntrySpace) page.RaiseError(ORDO_INDEXCORRUPT);
  // The loops run once per entry of every page read: each mode has its
  // own, with the d and t bytes it stores known at compile time.
  const auto unpack = [&]<uint8_t kMode>(std::integral_constant<uint8_t, kMode>) {
    constexpr bool kLeading = kMode != kcTrailingZeros;
    constexpr bool kTrailing = kMode != kcLeadingDuplicates;
    constexpr uint32_t kHeader = kLeading && kTrailing ? 2u : 1u;
    const uint32_t end = CompressibleEnd(k, page.Unique);
    // The largest t: up to the compressible end from the first byte stored.
    const auto maxTrailing = [&](uint32_t d) -> uint32_t {
      if constexpr (!kTrailing) {
        return 0;
      } else {
        return end > d ? std::min<uint32_t>(end - d, kMaxCompressCount) : 0;
      }
    };
    // Every page read walks all its entries here, each entry's place known
    // only from the one before: the walk keeps to that chain and to the
    // bound that keeps it inside the packed bytes, and the checks of each
    // entry's d and t are gathered into one answer given after it (the
    // first entry shares nothing with one before it).
    if (packed < kHeader) page.RaiseError(ORDO_INDEXCORRUPT);
    // Where the last entry's d and t may start. An entry whose d and t are
    // too large (flagged in bad) may move the walk back: it stays inside the
    // packed bytes, or its offset wraps past this bound as well.
    const uint32_t lastStart = packed - kHeader;
    // The largest t each d allows, -1 for a d no entry carries (past the key
    // or past 254): one look-up per entry in place of the comparisons. The
    // tables stay with the thread for the last few key sizes and ends they
    // were made for (a post reads leaves of a few indexes in turn).
    struct TLimits {
      uint32_t For = UINT32_MAX;
      int16_t Trailing[256];
    };
    constexpr uint32_t kKept = 4;
    static thread_local TLimits kept[kKept];
    static thread_local uint32_t replaced = 0;
    const uint32_t shape = uint32_t(k) << 16 | end;
    TLimits* limits = nullptr;
    for (TLimits& table : kept) {
      if (table.For == shape) limits = &table;
    }
    if (limits == nullptr) {
      limits = &kept[replaced++ % kKept];
      for (uint32_t d = 0; d < 256; ++d) {
        limits->Trailing[d] =
            d > k || d > kMaxCompressCount ? int16_t(-1) : int16_t(maxTrailing(d));
      }
      limits->For = shape;
    }
    // A copy on the stack: the walk reads it beside the stack's other values.
    int16_t trailingLimit[256];
    std::memcpy(trailingLimit, limits->Trailing, sizeof trailingLimit);
    const uint32_t fixed = kHeader + k + 4u;
    uint32_t offset = 0;
    uint32_t bad = 0;
    if constexpr (kLeading) bad = area[0] != 0;
    for (uint32_t i = 1; i <= count; ++i) {
      if (offset > lastStart) page.RaiseError(ORDO_INDEXCORRUPT);
      const uint8_t* in = area + offset;
      uint32_t d = 0;
      if constexpr (kLeading) d = in[0];
      uint32_t t = 0;
      if constexpr (kTrailing) t = in[kHeader - 1];
      bad |= uint32_t(int32_t(t) > trailingLimit[d]);
      // An entry past the packed size fails the bound at the next entry or
      // the size check after the last.
      offset += fixed - d - t;
    }
    if (bad != 0 || offset != packed) page.RaiseError(ORDO_INDEXCORRUPT);

    // The entries stay packed until one is asked for (Unpack): the entry
    // bytes are left as they are, Unpack writes them all.
    page.MarkEntriesChanged();
    page.KeyCount = count;
    page.PackedSize = packed;
    // The d and t read are within what each entry shares with the one before
    // and its zeros (the entry is built from them), and their lengths sum to
    // the packed size: the entries pack as they are.
    page.MarkPacked();
    page.KeepImage(area, packed);
  };
  switch (mode) {
    case kcLeadingDuplicates:
      unpack(std::integral_constant<uint8_t, kcLeadingDuplicates>{});
      break;
    case kcTrailingZeros:
      unpack(std::integral_constant<uint8_t, kcTrailingZeros>{});
      break;
    case kcBoth:
      unpack(std::integral_constant<uint8_t, kcBoth>{});
      break;
    default:
      page.RaiseError(ORDO_INDEXCORRUPT);
  }
}

void TPage::KeepImage(const uint8_t* area, uint32_t length) {
  if (!IsCompressed()) RaiseError(ORDO_INDEXCORRUPT);
  KeepStored(area, length);
  packedOnly_ = true;
}

void TPage::Unpack() const {
  const_cast<TPage*>(this)->UnpackStored();
}

void TPage::UnpackStored() {
  packedOnly_ = false;
  seekPos_ = 0;
  const uint32_t size = EntrySize();
  const size_t used = size_t(KeyCount) * size;
  GrowBuffer(used, used);
  ZeroFrom(used);
  writtenEnd_ = used;
  const uint32_t end = CompressibleEnd(KeySize, Unique);
  switch (CompressionMode) {
    case kcLeadingDuplicates:
      DecodeEntries<kcLeadingDuplicates>(entries_.data(), stored_.get(), KeyCount, KeySize, end,
                                         EntrySize());
      break;
    case kcTrailingZeros:
      DecodeEntries<kcTrailingZeros>(entries_.data(), stored_.get(), KeyCount, KeySize, end,
                                     EntrySize());
      break;
    case kcBoth:
      DecodeEntries<kcBoth>(entries_.data(), stored_.get(), KeyCount, KeySize, end, EntrySize());
      break;
    default:
      RaiseError(ORDO_INDEXCORRUPT);
  }
}

uint32_t TPage::PackedPointer(uint32_t n) const {
  const uint8_t mode = CompressionMode;
  const uint32_t header = CountBytes(mode);
  const bool leading = mode != kcTrailingZeros;
  const bool trailing = mode != kcLeadingDuplicates;
  const uint32_t fixed = header + KeySize + 4u;
  // Going back (a backward scan) would walk from the first entry at each
  // step: the entries are unpacked once instead.
  if (seekPos_ > n) {
    Unpack();
    return Load32(entries_.data() + size_t(n - 1) * EntrySize() + KeySize);
  }
  uint32_t i = 1;
  uint32_t offset = 0;
  if (seekPos_ != 0) {
    i = seekPos_;
    offset = seekOffset_;
  }
  const uint8_t* stored = stored_.get();
  // Each entry's length is known from its d and t alone.
  const auto length = [&](const uint8_t* at) {
    const uint32_t d = leading ? at[0] : 0u;
    const uint32_t t = trailing ? at[header - 1] : 0u;
    return fixed - d - t;
  };
  for (; i < n; ++i) offset += length(stored + offset);
  seekPos_ = n;
  seekOffset_ = offset;
  return Load32(stored + offset + length(stored + offset) - 4);
}

// ---------------------------------------------------------------------------
// Key changes on the packed form
// ---------------------------------------------------------------------------
//
// Only the changed entry and the one after it differ from what the leaf
// stored: the entry after takes its d and t anew (as CompressEntry gives
// them after the insert or remove), the bytes before and after those two are
// moved as they are. The d an entry takes is the leading bytes it shares
// with the entry before; with keys in order a < b < c, what a and c share is
// the lesser of what a and b and what b and c share, so the search's exact
// counts against the key give it without unpacking anything.

bool TPage::EditsPacked(TKeyCursorHooks* cursor) const {
  return packedOnly_ && !Free && IsCompressed() && KeyCount > 0 && stored_ &&
         storedPacked_ == PackedSize && PackedSize <= kPageEntrySpace &&
         KeySize < kIndexPageSize && cursor->KeyByteOrder() != 0;
}

void TPage::SettlePackedEdit(uint32_t count, uint32_t length) {
  MarkEntriesChanged();
  KeyCount = uint16_t(count);
  PackedSize = length;
  MarkPacked();
  StoredMatchesEntries(length);
  oneChangeFrom_ = 0;
  packedOnly_ = true;
  modified_ = true;
}

void TPage::EncodePackedInsert(const TPackedPlace& place, const uint8_t* key, uint32_t pointer,
                               TPackedInsert& insert) const {
  const uint8_t mode = CompressionMode;
  const uint16_t k = KeySize;
  const uint32_t end = CompressibleEnd(k, Unique);
  const auto leading = [&](uint32_t shared) {
    return mode == kcTrailingZeros ? 0u : std::min<uint32_t>(shared, kMaxCompressCount);
  };
  uint32_t d = leading(place.SharedBefore);
  insert.AddedLength =
      EncodeEntry(mode, k, end, key, pointer, d, TrailingFor(mode, k, Unique, key, d), insert.Added);
  insert.NextOld = 0;
  insert.NextNew = 0;
  if (place.Entry <= KeyCount) {
    // The entry found shares its first d bytes with the key (it was compared
    // from there).
    uint8_t nextKey[kIndexPageSize];
    const uint8_t* at = stored_.get() + place.Offset;
    insert.NextOld = ReadEntryCounts(mode, k, at).Length;
    const uint32_t nextPointer = DecodeEntry(mode, k, end, at, key, nextKey);
    d = leading(place.SharedAt);
    insert.NextNew = EncodeEntry(mode, k, end, nextKey, nextPointer, d,
                                 TrailingFor(mode, k, Unique, nextKey, d), insert.Next);
  }
}

TPage::TPackedChange TPage::InsertPackedKey(TKeyCursorHooks* cursor, const uint8_t* key,
                                            uint32_t pointer, bool onlyIfAbsent) {
  if (!EditsPacked(cursor) || KeyCount == UINT16_MAX) return TPackedChange::NotPacked;
  TKeyPath& path = cursor->GetKeyPath();
  // A page whose place in the tree does not match its kind is raised on the
  // usual way.
  if (path.HasParent() == IsRoot()) return TPackedChange::NotPacked;
  const TPackedPlace place = LocatePacked(cursor->KeyByteOrder(), key);
  if (place.Sign == 0) return onlyIfAbsent ? TPackedChange::Present : TPackedChange::NotPacked;
  // A new first entry changes the parent's key.
  if (place.Entry == 1) return TPackedChange::NotPacked;
  TPackedInsert insert;
  EncodePackedInsert(place, key, pointer, insert);
  const uint64_t length =
      uint64_t(storedPacked_) + insert.AddedLength + insert.NextNew - insert.NextOld;
  // A leaf that overflows is split: a root (which grows the tree) the usual
  // way.
  if (length > kPageEntrySpace) return IsRoot() ? TPackedChange::NotPacked : TPackedChange::Splits;
  uint8_t* base = stored_.get();
  const uint32_t rest = place.Offset + insert.NextOld;
  std::memmove(base + place.Offset + insert.AddedLength + insert.NextNew, base + rest,
               storedPacked_ - rest);
  std::memcpy(base + place.Offset, insert.Added, insert.AddedLength);
  std::memcpy(base + place.Offset + insert.AddedLength, insert.Next, insert.NextNew);
  SettlePackedEdit(uint32_t(KeyCount) + 1, uint32_t(length));
  path.SetPosition(place.Entry);
  return TPackedChange::Changed;
}

// SplitPage keeps the first n - m of the n entries the insert leaves (m as
// SplitMoves answers) and moves the rest to the new right leaf; every entry keeps its d and t but
// the right leaf's first, which loses the entry before it (d 0, t anew).
// The entry bytes of the left half are the leaf's with the key's entry
// inserted; the right half's first key is read by decoding the entries up
// to it into one key buffer, each over the bytes it stores.
bool TPage::SplitPackedHalves(TKeyCursorHooks* cursor, const uint8_t* key, uint32_t pointer,
                              TPackedHalves& halves) const {
  if (!EditsPacked(cursor) || KeyCount == UINT16_MAX || IsRoot()) return false;
  const TPackedPlace place = LocatePacked(cursor->KeyByteOrder(), key);
  if (place.Sign == 0 || place.Entry == 1) return false;
  TPackedInsert& insert = halves.Insert;
  EncodePackedInsert(place, key, pointer, insert);
  const uint8_t* base = stored_.get();
  const uint32_t rest = place.Offset + insert.NextOld;
  uint8_t* all = halves.All;
  std::memcpy(all, base, place.Offset);
  uint32_t length = place.Offset;
  std::memcpy(all + length, insert.Added, insert.AddedLength);
  length += insert.AddedLength;
  std::memcpy(all + length, insert.Next, insert.NextNew);
  length += insert.NextNew;
  std::memcpy(all + length, base + rest, storedPacked_ - rest);
  length += storedPacked_ - rest;
  if (length <= kPageEntrySpace) return false;

  const uint32_t count = uint32_t(KeyCount) + 1;
  const uint32_t moved = SplitMoves(count, place.Entry);
  const uint32_t kept = count - moved;
  const uint8_t mode = CompressionMode;
  const uint16_t k = KeySize;
  const uint32_t end = CompressibleEnd(k, Unique);
  // Where the right half's first entry (kept + 1) starts, and the entries
  // up to it whose stored bytes its key takes: entry j's key is entry
  // j - 1's up to d and its own stored bytes from there, so the key is the
  // bytes of each entry whose d lies below the d of every later one up to
  // it, each from its d on (the first entry's d is 0). They are the stack
  // left by dropping, at each entry, those with a d not below its own.
  struct TSource {
    uint32_t Offset;
    uint32_t D;
  };
  TSource sources[kPageEntrySpace / 5 + 2];
  uint32_t depth = 0;
  uint32_t offset = 0;
  for (uint32_t i = 1; i <= kept + 1; ++i) {
    const TStoredEntry counts = ReadEntryCounts(mode, k, all + offset);
    while (depth > 0 && sources[depth - 1].D >= counts.D) --depth;
    sources[depth++] = {offset, counts.D};
    if (i <= kept) offset += counts.Length;
  }
  uint8_t* first = halves.RightFirstKey;
  uint32_t firstPointer = 0;
  for (uint32_t j = 0; j < depth; ++j) {
    const uint8_t* in = all + sources[j].Offset;
    firstPointer = DecodeEntry(mode, k, end, in, first, first + k);
    // DecodeEntry wrote the whole key past first; only its own bytes count.
    const uint32_t d = sources[j].D;
    std::memcpy(first + d, first + k + d, k - d);
  }
  const uint32_t firstOld = ReadEntryCounts(mode, k, all + offset).Length;
  const uint32_t firstNew = EncodeEntry(mode, k, end, first, firstPointer, 0,
                                        TrailingFor(mode, k, Unique, first, 0), halves.Right);
  const uint32_t rightLength = firstNew + length - offset - firstOld;
  if (offset > kPageEntrySpace || rightLength > kPageEntrySpace) return false;
  std::memcpy(halves.Right + firstNew, all + offset + firstOld, length - offset - firstOld);
  halves.LeftCount = kept;
  halves.LeftLength = offset;
  halves.RightCount = moved;
  halves.RightLength = rightLength;
  halves.Position = place.Entry;
  return true;
}

void TPage::TakePackedEntries(const uint8_t* packed, uint32_t length, uint32_t count) {
  if (!IsCompressed() || length > kPageEntrySpace || count == 0 || count > UINT16_MAX)
    RaiseError(ORDO_INDEXCORRUPT);
  if (!stored_) stored_ = std::make_unique_for_overwrite<uint8_t[]>(kPageEntrySpace);
  std::memcpy(stored_.get(), packed, length);
  SettlePackedEdit(count, length);
}

TPage::TPackedChange TPage::RemovePackedKey(TKeyCursorHooks* cursor, const uint8_t* key) {
  // A page left with one entry may have it carried up as its parent's key.
  if (!EditsPacked(cursor) || KeyCount < 3) return TPackedChange::NotPacked;
  TKeyPath& path = cursor->GetKeyPath();
  if (path.HasParent() == IsRoot()) return TPackedChange::NotPacked;
  const TPackedPlace place = LocatePacked(cursor->KeyByteOrder(), key);
  if (place.Sign != 0) return TPackedChange::Absent;
  if (place.Entry == 1) return TPackedChange::NotPacked;
  const uint8_t mode = CompressionMode;
  const uint16_t k = KeySize;
  const uint32_t end = CompressibleEnd(k, Unique);
  uint8_t* base = stored_.get();
  const uint32_t removed = ReadEntryCounts(mode, k, base + place.Offset).Length;
  uint8_t next[kIndexPageSize + 8];
  uint32_t nextOld = 0;
  uint32_t nextNew = 0;
  if (place.Entry < KeyCount) {
    uint8_t nextKey[kIndexPageSize];
    const uint8_t* at = base + place.Offset + removed;
    nextOld = ReadEntryCounts(mode, k, at).Length;
    const uint32_t nextPointer = DecodeEntry(mode, k, end, at, key, nextKey);
    // Which of two equal entries goes is the binary search's to choose.
    if (std::memcmp(key, nextKey, k) == 0) return TPackedChange::NotPacked;
    const uint32_t shared = SharedPrefixLength(key, nextKey, k);
    const uint32_t d =
        mode == kcTrailingZeros ? 0u : std::min<uint32_t>(place.SharedBefore, shared);
    nextNew = EncodeEntry(mode, k, end, nextKey, nextPointer, d,
                          TrailingFor(mode, k, Unique, nextKey, d), next);
  }
  const uint64_t length = uint64_t(storedPacked_) - removed - nextOld + nextNew;
  if (length > kPageEntrySpace) return TPackedChange::NotPacked;
  const uint32_t rest = place.Offset + removed + nextOld;
  std::memmove(base + place.Offset + nextNew, base + rest, storedPacked_ - rest);
  std::memcpy(base + place.Offset, next, nextNew);
  const uint32_t count = uint32_t(KeyCount) - 1;
  SettlePackedEdit(count, uint32_t(length));
  path.SetPosition(std::min(place.Entry, count));
  return TPackedChange::Changed;
}

void TPage::ReadPage(const uint8_t* image, bool headerOnly) {
  const uint8_t type = image[0];
  if (type > ptData) RaiseError(ORDO_INDEXCORRUPT);
  packedOnly_ = false;
  std::memcpy(HeaderImage, image, kPageHeaderSize);
  PageType = type;
  PriorPage = Load32(image + 3);
  NextPage = Load32(image + 7);
  if (headerOnly) {
    ResetEntries(0);
    PackedSize = 0;
  } else {
    UnpackPage(*this, image);
  }
  modified_ = false;
}

void TPage::WritePage(uint8_t* image) {
  if (packedOnly_ && !Free) {
    // Entries as read (only the header may have changed): the packed form
    // is the stored one.
    image[0] = PageType;
    Store16(image + 1, KeyCount);
    Store32(image + 3, PriorPage);
    Store32(image + 7, NextPage);
    Store16(image + 11, IsCompressed() ? uint16_t(storedPacked_) : uint16_t(0));
    std::memcpy(image + kPageHeaderSize, stored_.get(), storedPacked_);
    std::memset(image + kPageHeaderSize + storedPacked_, 0, kPageEntrySpace - storedPacked_);
    std::memcpy(HeaderImage, image, kPageHeaderSize);
    return;
  }
  const bool fromStored = PacksFromStored();
  if (!Free) {
    // A compressed leaf whose d, t and packed size were kept current with
    // each change (or read so) packs as it is.
    if (!IsCompressed() || !PackedCurrent()) UpdateCompression();
    if (PackedSize > kPageEntrySpace) RaiseError(ORDO_INDEXCORRUPT);
  }
  image[0] = PageType;
  Store16(image + 1, Free ? 0 : KeyCount);
  Store32(image + 3, PriorPage);
  Store32(image + 7, NextPage);
  Store16(image + 11, Free ? 0 : uint16_t(PackedSize));
  // The entry area past the packed entries is stored as zero bytes.
  uint8_t* area = image + kPageHeaderSize;
  uint32_t packed = fromStored ? PackFromStored(area) : 0;
  if (packed == 0 && !Free) packed = PackPage(*this, area);
  if (!Free && IsCompressed() && KeyCount > 0) KeepStored(area, packed);
  std::memset(image + kPageHeaderSize + packed, 0, kPageEntrySpace - packed);
  std::memcpy(HeaderImage, image, kPageHeaderSize);
}

}  // namespace ordo
