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

}  // namespace

int TPage::CompareEntry(TKeyCursorHooks* cursor, uint32_t n, const uint8_t* key) const {
  return cursor->CompareKeys(Entry(n), key, KeySize);
}

bool TPage::BinarySearch(TKeyCursorHooks* cursor, const uint8_t* key, uint32_t& pos) const {
  const int byteOrder = cursor->KeyByteOrder();
  int32_t lo = 1;
  int32_t hi = KeyCount;
  while (lo <= hi) {
    const int32_t mid = (lo + hi) / 2;
    int c = 0;
    if (byteOrder != 0) {
      // The cursor's byte order, compared here.
      c = CompareBytes(Entry(uint32_t(mid)), key, KeySize);
      if (byteOrder < 0) c = -c;
    } else {
      c = CompareEntry(cursor, uint32_t(mid), key);
    }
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

bool TPage::FindKey(TKeyCursorHooks* cursor, const uint8_t* key, uint32_t& pos) const {
  if (KeyCount == 0) RaiseError(ORDO_INDEXCORRUPT);
  const bool equal = BinarySearch(cursor, key, pos);
  if (pos == 0) pos = 1;
  return equal && IsLeaf();
}

void TPage::FindInsertPosition(TKeyCursorHooks* cursor, const uint8_t* key, uint32_t& pos) const {
  if (KeyCount == 0) RaiseError(ORDO_INDEXCORRUPT);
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
