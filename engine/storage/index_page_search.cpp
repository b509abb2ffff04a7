// Searches and bitmap steps over the entries of one index page.
//
// Every comparison goes through the cursor, which knows the index's order.
// The binary searches look at mid = (lo + hi) div 2 with lo = 1 and hi = key
// count, so that the position conventions below are those the cursor's key
// navigation expects: the last entry below a key is where a descent goes on,
// and on a leaf the first entry above it is where a scan "after" a key
// starts. Counts passed in are kept equal to the keys before the position,
// which on inner pages is the sum of the keys-below counts of the entries
// before it.

#include <cstdint>
#include <cstring>

#include "engine/files/engine_error.h"
#include "engine/files/records_bitmap.h"
#include "engine/storage/index_page.h"
#include "engine/storage/page_cache.h"

namespace ordo {

namespace {

// The record of entry n is in the bitmap. Record numbers a bitmap cannot
// hold read as not set.
bool InBitmap(const TRecordsBitmap& bitmap, uint32_t record) {
  return record <= uint32_t(INT32_MAX) && bitmap.GetBit(int32_t(record));
}

// The sign of memcmp over n bytes, without a call per entry: a page's keys
// are short, and a search compares a handful of them.
inline int CompareBytes(const uint8_t* a, const uint8_t* b, uint32_t n) {
  for (; n >= 8; a += 8, b += 8, n -= 8) {
    uint64_t x = 0, y = 0;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
  }
  if (n >= 4) {
    uint32_t x = 0, y = 0;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    if (x != y) return __builtin_bswap32(x) < __builtin_bswap32(y) ? -1 : 1;
    a += 4;
    b += 4;
    n -= 4;
  }
  for (; n > 0; ++a, ++b, --n) {
    if (*a != *b) return *a < *b ? -1 : 1;
  }
  return 0;
}

// Where a and b first differ over n bytes (n when they do not), and the
// sign of a's byte against b's there.
inline uint32_t Mismatch(const uint8_t* a, const uint8_t* b, uint32_t n, int& sign) {
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x = 0, y = 0;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) {
      // Little-endian: the first differing byte is the lowest set one.
      i += uint32_t(__builtin_ctzll(x ^ y)) / 8;
      sign = a[i] < b[i] ? -1 : 1;
      return i;
    }
  }
  for (; i < n; ++i) {
    if (a[i] != b[i]) {
      sign = a[i] < b[i] ? -1 : 1;
      return i;
    }
  }
  sign = 0;
  return n;
}

// Where zero bytes give way to a non-zero byte of b over n bytes (n when all
// are zero): the zeros sort below there.
inline uint32_t FirstNonZero(const uint8_t* b, uint32_t n) {
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t y = 0;
    std::memcpy(&y, b + i, 8);
    if (y != 0) return i + uint32_t(__builtin_ctzll(y)) / 8;
  }
  while (i < n && b[i] == 0) ++i;
  return i;
}

// The binary search over entries 1 .. count of every page search: compare(n)
// gives entry n against the key (<0, 0, >0). True with pos on an equal entry;
// else false with pos on the last entry below the key (0 when none is).
template <class Compare>
inline bool BinarySearchOver(uint32_t count, Compare&& compare, uint32_t& pos) {
  int32_t lo = 1;
  int32_t hi = int32_t(count);
  while (lo <= hi) {
    const int32_t mid = (lo + hi) / 2;
    const int c = compare(uint32_t(mid));
    if (c < 0) {
      lo = mid + 1;
    } else if (c > 0) {
      hi = mid - 1;
    } else {
      pos = uint32_t(mid);
      return true;
    }
  }
  pos = uint32_t(hi);
  return false;
}

}  // namespace

int TPage::CompareEntry(TKeyCursorHooks* cursor, uint32_t n, const uint8_t* key) const {
  return cursor->CompareKeys(Entry(n), key, KeySize);
}

bool TPage::BinarySearch(TKeyCursorHooks* cursor, const uint8_t* key, uint32_t& pos) const {
  const int byteOrder = cursor->KeyByteOrder();
  // A compressed leaf holding only its image is searched there in one pass
  // under a byte order; the cursor's own comparison needs its entries.
  if (packedOnly_) {
    if (byteOrder != 0) return PackedSearch(byteOrder, key, pos);
    Unpack();
  }
  const uint8_t* const base = entries_.data();
  const size_t stride = EntrySize();
  const uint32_t k = KeySize;
  if (byteOrder == 0) {
    return BinarySearchOver(
        KeyCount,
        [&](uint32_t n) { return cursor->CompareKeys(base + size_t(n - 1) * stride, key, k); },
        pos);
  }
  // The cursor's byte order, compared here.
  return BinarySearchOver(
      KeyCount,
      [&](uint32_t n) {
        const int c = CompareBytes(base + size_t(n - 1) * stride, key, k);
        return byteOrder < 0 ? -c : c;
      },
      pos);
}

bool TPage::KeyAboveLast(TKeyCursorHooks* cursor, const uint8_t* key) const {
  if (KeyCount == 0 || packedOnly_) return false;
  const uint8_t* const last = entries_.data() + size_t(KeyCount - 1) * EntrySize();
  const int byteOrder = cursor->KeyByteOrder();
  if (byteOrder == 0) return cursor->CompareKeys(last, key, KeySize) < 0;
  const int c = CompareBytes(last, key, KeySize);
  return (byteOrder < 0 ? -c : c) < 0;
}

// One pass over the packed entries of a compressed leaf under a byte order
// (1, or -1 for its reverse): visit(i, offset, c, shared, sharedBefore) for
// entries 1, 2, ... until it answers False, with c entry i against the key
// in that order, shared the leading bytes entry i has in common with the
// key and sharedBefore those of entry i - 1 (0 for the first), both exact.
// Each entry's first d bytes are the entry before's: while d passes the
// place where that entry first differs from the key, the entry differs
// there the same way and sorts alike; otherwise it equals the key up to d
// and is compared from there, its bytes read where they lie (stored,
// left-out zeros, stored tail). Entries below the key that sort so through
// their d alone are not visited: visit must take an entry below the key
// that shares as much with it as the one before for no change.
namespace {

// The walk for one compression mode, its d and t bytes known at compile
// time: the entries passed through their d alone are most of a walk, each a
// step of a chain of loads.
template <uint8_t kMode, class Visit>
void WalkPackedEntries(const uint8_t* stored, uint32_t count, uint32_t k, bool unique,
                       int byteOrder, const uint8_t* key, Visit&& visit) {
  constexpr uint32_t header = kMode == kcBoth ? 2u : 1u;
  constexpr bool leading = kMode != kcTrailingZeros;
  constexpr bool trailing = kMode != kcLeadingDuplicates;
  const uint32_t end = unique ? k : (k >= 4 ? k - 4u : 0u);
  const uint32_t fixed = header + k + 4u;
  const uint8_t* in = stored;
  uint32_t differ = 0;  // where the entry before first differs from the key
  int c = -1;           // the entry before against the key, in the cursor's order
  for (uint32_t i = 1; i <= count; ++i) {
    const uint32_t d = leading ? in[0] : 0u;
    const uint32_t t = trailing ? in[header - 1] : 0u;
    const uint8_t* bytes = in + header;
    const uint32_t before = differ;
    if (i == 1 || d <= differ) {
      int sign = 0;
      uint32_t at = d;
      // Stored bytes d .. end - t, zeros up to end, stored bytes from there.
      const uint32_t front = end > d ? end - t - d : 0u;
      at += Mismatch(bytes, key + at, front, sign);
      if (sign == 0 && end > d) {
        const uint32_t zeros = FirstNonZero(key + at, t);
        at += zeros;
        if (zeros < t) sign = -1;
      }
      if (sign == 0) {
        const uint32_t tail = std::max(end, d);
        at = tail + Mismatch(bytes + front, key + tail, k - tail, sign);
      }
      differ = at;
      c = byteOrder < 0 ? -sign : sign;
    }
    if (!visit(i, uint32_t(in - stored), c, differ, i == 1 ? 0u : before)) return;
    in += fixed - d - t;
    if (leading && c < 0) {
      // The entries after, while each shares more with the entry before
      // than that one shares with the key, sort below the key alike and
      // share with it as much: passed without a visit (to a visitor of an
      // entry below the key, each is the entry before again).
      while (i < count) {
        const uint32_t next = in[0];
        if (next <= differ) break;
        in += fixed - next - (trailing ? in[header - 1] : 0u);
        ++i;
      }
    }
  }
}

}  // namespace

template <class Visit>
void TPage::WalkPacked(int byteOrder, const uint8_t* key, Visit&& visit) const {
  const uint8_t* const stored = stored_.get();
  switch (CompressionMode) {
    case kcLeadingDuplicates:
      return WalkPackedEntries<kcLeadingDuplicates>(stored, KeyCount, KeySize, Unique, byteOrder,
                                                    key, visit);
    case kcTrailingZeros:
      return WalkPackedEntries<kcTrailingZeros>(stored, KeyCount, KeySize, Unique, byteOrder, key,
                                                visit);
    case kcBoth:
      return WalkPackedEntries<kcBoth>(stored, KeyCount, KeySize, Unique, byteOrder, key, visit);
    default:
      // Only a compressed leaf is held packed.
      RaiseError(ORDO_INDEXCORRUPT);
  }
}

// The first entry at or above the key and the first above it; the binary
// search's answer follows from those two alone, its steps taken over their
// positions.
bool TPage::PackedSearch(int byteOrder, const uint8_t* key, uint32_t& pos) const {
  const uint32_t count = KeyCount;
  uint32_t firstAtOrAbove = count + 1;
  uint32_t firstAbove = count + 1;
  WalkPacked(byteOrder, key, [&](uint32_t i, uint32_t, int c, uint32_t, uint32_t) {
    if (c >= 0 && firstAtOrAbove > count) firstAtOrAbove = i;
    if (c > 0) {
      firstAbove = i;
      return false;
    }
    return true;
  });
  return BinarySearchOver(
      count,
      [&](uint32_t n) { return n < firstAtOrAbove ? -1 : (n >= firstAbove ? 1 : 0); }, pos);
}

TPage::TPackedPlace TPage::LocatePacked(int byteOrder, const uint8_t* key) const {
  TPackedPlace place;
  place.Entry = uint32_t(KeyCount) + 1;
  place.Offset = storedPacked_;
  WalkPacked(byteOrder, key,
             [&](uint32_t i, uint32_t offset, int c, uint32_t shared, uint32_t sharedBefore) {
               place.SharedBefore = shared;
               if (c < 0) return true;
               place = {.Entry = i,
                        .Offset = offset,
                        .Sign = c,
                        .SharedBefore = sharedBefore,
                        .SharedAt = shared};
               return false;
             });
  return place;
}

// The searches of a key insert or delete (FindKey, FindInsertPosition,
// FindDeletePosition) are most often followed by a change of the leaf, which
// unpacks it: a compressed leaf is unpacked at once for them, one binary
// search over its entries costing less than a pass over its packed form.
void TPage::UnpackForChange() const {
  if (packedOnly_ && IsCompressed()) Unpack();
}

bool TPage::FindKey(TKeyCursorHooks* cursor, const uint8_t* key, uint32_t& pos) const {
  if (KeyCount == 0) RaiseError(ORDO_INDEXCORRUPT);
  UnpackForChange();
  const bool equal = BinarySearch(cursor, key, pos);
  if (pos == 0) pos = 1;
  return equal && IsLeaf();
}

void TPage::FindInsertPosition(TKeyCursorHooks* cursor, const uint8_t* key, uint32_t& pos) const {
  if (KeyCount == 0) RaiseError(ORDO_INDEXCORRUPT);
  UnpackForChange();
  BinarySearch(cursor, key, pos);
}

void TPage::FindDeletePosition(TKeyCursorHooks* cursor, const uint8_t* key, uint32_t& pos) const {
  FindKey(cursor, key, pos);
}

bool TPage::SearchKey(TKeyCursorHooks* cursor, const uint8_t* key, bool after, uint32_t& pos,
                      uint32_t& count) const {
  if (KeyCount == 0) RaiseError(ORDO_INDEXCORRUPT);
  const bool equal = BinarySearch(cursor, key, pos);
  if (!equal) {
    if (IsLeaf() && after)
      pos = pos < KeyCount ? pos + 1 : KeyCount;  // first above, or the last
    else if (pos == 0)
      pos = 1;
  }
  count += GetKeysBefore(pos);
  return equal;
}

bool TPage::SearchKeyLinear(TKeyCursorHooks* cursor, const uint8_t* key, bool after, uint32_t& pos,
                            uint32_t& count, const uint8_t* upperKey) const {
  if (KeyCount == 0) RaiseError(ORDO_INDEXCORRUPT);
  const bool leaf = IsLeaf();
  for (uint32_t i = 1; i <= KeyCount; ++i) {
    pos = i;
    const bool aboveUpper = upperKey != nullptr && CompareEntry(cursor, i, upperKey) > 0;
    if (leaf) {
      if (aboveUpper) break;
      const int c = CompareEntry(cursor, i, key);
      if (c == 0) return true;
      if (c > 0) {
        if (after) return false;
        break;
      }
      if (i == KeyCount) return false;
      ++count;
    } else {
      if (aboveUpper) break;
      const int c = CompareEntry(cursor, i, key);
      if (c == 0) return false;
      if (c > 0) break;
      if (i == KeyCount) return false;
      count += GetEntryKeyCount(i);
    }
  }
  // Stopped at entry pos: the entry before it, unless pos is the first.
  if (pos > 1) {
    --pos;
    count -= leaf ? 1 : GetEntryKeyCount(pos);
  }
  return false;
}

void TPage::GetFirstEntry(uint32_t& count, uint32_t& pos) const {
  count = 1;
  pos = 1;
}

void TPage::GetLastEntry(uint32_t& count, uint32_t& pos) const {
  pos = KeyCount;
  count += GetKeysBefore(pos);
}

void TPage::FindFirstKeyPosition(TKeyCursorHooks* cursor, uint32_t& count, const uint8_t* key,
                                 uint32_t& pos) const {
  if (KeyCount == 0) {
    pos = 1;
    return;
  }
  if (!BinarySearch(cursor, key, pos)) {
    if (IsLeaf())
      pos = pos < KeyCount ? pos + 1 : KeyCount;
    else if (pos == 0)
      pos = 1;
  }
  count += GetKeysBefore(pos);
}

void TPage::FindLastKeyPosition(TKeyCursorHooks* cursor, uint32_t& count, const uint8_t* key,
                                uint32_t& pos) const {
  if (KeyCount == 0) {
    pos = 1;
    return;
  }
  BinarySearch(cursor, key, pos);
  if (pos == 0) pos = 1;
  count += GetKeysBefore(pos);
}

uint32_t TPage::CountRecordRun(uint32_t max, int direction, uint32_t pos) const {
  if (KeyCount == 0) RaiseError(ORDO_INDEXCORRUPT);
  CheckPosition(pos);
  if (max == 0) return 0;
  uint32_t run = 1;
  uint32_t record = GetEntryPointer(pos);
  if (direction == 1) {
    for (uint32_t i = pos + 1; i <= KeyCount && run < max; ++i) {
      const uint32_t next = GetEntryPointer(i);
      if (next != record + 1) break;
      record = next;
      ++run;
    }
  } else {
    for (uint32_t i = pos; i > 1 && run < max; --i) {
      const uint32_t prior = GetEntryPointer(i - 1);
      if (prior + 1 != record) break;
      record = prior;
      ++run;
    }
  }
  return run;
}

bool TPage::NextEntryInBitmap(uint32_t& count, uint32_t& pos, const TRecordsBitmap& bitmap) const {
  while (pos < KeyCount) {
    ++pos;
    ++count;
    if (InBitmap(bitmap, GetEntryPointer(pos))) return true;
  }
  return false;
}

bool TPage::PriorEntryInBitmap(uint32_t& count, uint32_t& pos, const TRecordsBitmap& bitmap) const {
  if (pos > KeyCount) pos = KeyCount;
  while (pos > 1) {
    --pos;
    --count;
    if (InBitmap(bitmap, GetEntryPointer(pos))) return true;
  }
  return false;
}

bool TPage::NextEntryInBitmapRange(TKeyCursorHooks* cursor, uint32_t& count,
                                   const TRecordsBitmap& bitmap, const uint8_t* upperKey,
                                   uint32_t& pos) const {
  while (pos < KeyCount) {
    ++pos;
    ++count;
    if (InBitmap(bitmap, GetEntryPointer(pos))) return true;
    if (CompareEntry(cursor, pos, upperKey) > 0) return false;
  }
  return false;
}

bool TPage::PriorEntryInBitmapRange(TKeyCursorHooks* cursor, uint32_t& count,
                                    const TRecordsBitmap& bitmap, const uint8_t* lowerKey,
                                    uint32_t& pos) const {
  if (pos > KeyCount) pos = KeyCount;
  while (pos > 1) {
    --pos;
    --count;
    if (InBitmap(bitmap, GetEntryPointer(pos))) return true;
    if (CompareEntry(cursor, pos, lowerKey) < 0) return false;
  }
  return false;
}

bool TPage::AddEntriesToBitmap(TKeyCursorHooks* cursor, const uint8_t* upperKey, uint32_t& pos,
                               TRecordsBitmap& bitmap) const {
  if (pos < 1) pos = 1;
  // SetBit ignores record numbers outside the bitmap, so a corrupt entry
  // never writes past it.
  auto set = [&](uint32_t n) {
    const uint32_t record = GetEntryPointer(n);
    if (record <= uint32_t(INT32_MAX)) bitmap.SetBit(int32_t(record));
  };
  if (KeyCount == 0 || CompareEntry(cursor, KeyCount, upperKey) <= 0) {
    for (; pos <= KeyCount; ++pos) set(pos);
    pos = uint32_t(KeyCount) + 1;
    return true;
  }
  for (; pos <= KeyCount; ++pos) {
    if (CompareEntry(cursor, pos, upperKey) > 0) return false;
    set(pos);
  }
  return true;
}

}  // namespace ordo
