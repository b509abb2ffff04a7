// The keys of the cursor's current index as the filter engine asks for
// them: how many lie before a place of the index's order or inside a range
// of places (from the keys-below counts of the inner pages, or along the
// leaves of an index without them), whether a range touches at most half
// of the keys under the root, and the record numbers of a range's keys in
// index order. Every descent stops at 64 levels and every leaf walk at the
// file's page count with ORDO_INDEXCORRUPT; a page fetch that saw a change
// by another process sets restart.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/page_pin.h"
#include "engine/storage/index_page.h"

namespace ordo {

namespace {

// A word read from memory with its first byte most significant.
uint64_t MostSignificantFirst(uint64_t x) {
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(x);
  return x;
}
uint32_t MostSignificantFirst(uint32_t x) {
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap32(x);
  return x;
}

// The sign of the byte-order comparison of a and b over length bytes,
// inline: a descent compares short keys a dozen times per page, where a
// library call costs more than the comparison itself. Eight and then four
// bytes at a time.
int CompareKeyBytes(const uint8_t* a, const uint8_t* b, uint32_t length) {
  const auto order = [](auto x, auto y) {
    return MostSignificantFirst(x) < MostSignificantFirst(y) ? -1 : 1;
  };
  for (; length >= 8; length -= 8, a += 8, b += 8) {
    uint64_t x = 0;
    uint64_t y = 0;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    if (x != y) return order(x, y);
  }
  if (length >= 4) {
    uint32_t x = 0;
    uint32_t y = 0;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    if (x != y) return order(x, y);
    length -= 4;
    a += 4;
    b += 4;
  }
  for (; length > 0; --length, ++a, ++b)
    if (*a != *b) return *a < *b ? -1 : 1;
  return 0;
}

// A place whose key compares as bytes over at most eight of them, held as
// one number: an entry then compares with one load, a byte swap and one
// comparison (a descent makes a dozen per page). Reads eight bytes of each
// key, which an entry always holds (its key is followed by ten bytes).
class TWordPlace {
 public:
  static bool Fits(const TKeyBound& bound) {
    return bound.Kind == TKeyBound::kKey && bound.Length > 0 && bound.Length <= 8;
  }
  TWordPlace(const TKeyBound& bound, bool reversed)
      : mask_(~uint64_t{0} << (8 * (8 - bound.Length))),
        flip_(reversed ? mask_ : 0),
        // Before a place after the equal keys means at most equal.
        limit_(static_cast<unsigned __int128>(Word(bound.Key.data())) +
               (bound.AfterEqual ? 1 : 0)) {}
  // Whether the key lies before the place in the index's order.
  bool Before(const uint8_t* key) const { return Word(key) < limit_; }
  // The number of the page's entries before the place. A search whose
  // steps choose their half without a branch measured slower (each probe
  // waits for the one before it, where a predicted branch reads ahead).
  uint32_t EntriesBefore(const TPage& page) const {
    uint32_t lo = 0;
    uint32_t hi = page.KeyCount;
    if (hi == 0) return 0;
    const uint8_t* first = page.GetEntryKey(1);
    const size_t stride = page.KeyStride();
    while (lo < hi) {
      const uint32_t mid = lo + (hi - lo + 1) / 2;
      if (Before(first + size_t(mid - 1) * stride)) {
        lo = mid;
      } else {
        hi = mid - 1;
      }
    }
    return lo;
  }

 private:
  // The key's first bytes as a number; on a reversed index inverted, so
  // that the index's order is the numbers' order.
  uint64_t Word(const uint8_t* bytes) const {
    uint64_t x = 0;
    std::memcpy(&x, bytes, 8);
    return (MostSignificantFirst(x) & mask_) ^ flip_;
  }
  uint64_t mask_;
  uint64_t flip_;
  unsigned __int128 limit_;
};

}  // namespace

uint32_t TDataCursor::EntriesBefore(const TPage& page, const TKeyBound& bound) {
  if (bound.Kind == TKeyBound::kStart) return 0;
  if (bound.Kind == TKeyBound::kEnd) return page.KeyCount;
  // Keys that compare as bytes (CompareKeys' first case) are compared here
  // directly: a descent makes a dozen comparisons per page.
  const bool bytes = plainKeys_;
  const bool reversed = descending_ && indexNumber_ != kDeletedIndexSlot;
  const uint8_t* const wanted = bound.Key.data();
  const uint32_t length = bound.Length;
  uint32_t lo = 0;
  uint32_t hi = page.KeyCount;
  if (bytes && TWordPlace::Fits(bound)) return TWordPlace(bound, reversed).EntriesBefore(page);
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo + 1) / 2;
    const uint8_t* key = page.GetEntryKey(mid);
    int c = 0;
    if (bytes) {
      c = CompareKeyBytes(key, wanted, length);
      if (reversed) c = -c;
    } else {
      c = CompareKeys(key, wanted, length);
    }
    if (c < 0 || (c == 0 && bound.AfterEqual)) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return lo;
}

int64_t TDataCursor::CountKeysBefore(const TKeyBound& bound, bool& restart) {
  restart = false;
  if (bound.Kind == TKeyBound::kStart) return 0;
  const auto entriesBefore = [&](const TPage& page) { return EntriesBefore(page, bound); };
  TPage* root = nullptr;
  if (!GetRootPage(root, restart)) return 0;
  TPagePin page(*table_, root);
  if (page->KeyCount == 0) return 0;
  const bool counted = !noKeyCounts_ && page->KeepsCounts();
  if (bound.Kind == TKeyBound::kEnd && counted) return page->GetTotalKeys();
  int64_t count = 0;
  for (uint32_t level = 1; !page->IsLeaf(); ++level) {
    if (level >= TKeyPath::kMaxLevels) RaiseIndexCorrupt();
    // Without keys-below counts the leaves are counted from the first one.
    uint32_t pos = 1;
    if (counted && bound.Kind == TKeyBound::kKey) {
      pos = std::max<uint32_t>(entriesBefore(*page.Get()), 1);
      count += page->GetKeysBefore(pos);
    }
    const uint32_t child = page->GetEntryPointer(pos);
    page.Release();
    TPage* next = nullptr;
    if (!GetIndexPage(child, next, false)) {
      restart = true;
      return 0;
    }
    page.Reset(next);
    if (page->KeyCount == 0) RaiseIndexCorrupt();
  }
  if (counted) return count + entriesBefore(*page.Get());
  const uint32_t pageLimit = table_->GetIndexFile().GetLastPageNumber() + 1;
  for (uint32_t leaves = 1;; ++leaves) {
    if (leaves > pageLimit) RaiseIndexCorrupt();
    const uint32_t n = bound.Kind == TKeyBound::kEnd ? page->KeyCount : entriesBefore(*page.Get());
    count += n;
    const uint32_t nextNumber = page->NextPage;
    if (n < page->KeyCount || nextNumber == 0) return count;
    page.Release();
    TPage* next = nullptr;
    if (!GetIndexPage(nextNumber, next, false)) {
      restart = true;
      return 0;
    }
    page.Reset(next);
  }
}

int64_t TDataCursor::CountKeysInRange(const TKeyRange& range, bool& restart) {
  restart = false;
  const auto separately = [&] {
    const int64_t low = CountKeysBefore(range.Low, restart);
    if (restart) return int64_t(0);
    const int64_t high = CountKeysBefore(range.High, restart);
    if (restart) return int64_t(0);
    return std::max<int64_t>(high - low, 0);
  };
  if (range.Low.Kind != TKeyBound::kKey || range.High.Kind != TKeyBound::kKey) return separately();
  TPage* root = nullptr;
  if (!GetRootPage(root, restart)) return 0;
  TPagePin page(*table_, root);
  if (page->KeyCount == 0) return 0;
  if (noKeyCounts_ || !page->KeepsCounts()) {
    page.Release();
    return separately();
  }
  // Both places descend together through the keys-below counts while they
  // lie under the same entry (a narrow range shares its whole path); where
  // they part, each goes on down alone.
  const auto fetch = [&](uint32_t number, TPagePin& into) {
    TPage* next = nullptr;
    if (!GetIndexPage(number, next, false)) {
      restart = true;
      return false;
    }
    into.Reset(next);
    if (into->KeyCount == 0) RaiseIndexCorrupt();
    return true;
  };
  const auto downAlone = [&](uint32_t child, uint32_t level, const TKeyBound& bound,
                             int64_t count) -> int64_t {
    TPagePin alone(*table_, nullptr);
    if (!fetch(child, alone)) return 0;
    for (; !alone->IsLeaf(); ++level) {
      if (level >= TKeyPath::kMaxLevels) RaiseIndexCorrupt();
      const uint32_t pos = std::max<uint32_t>(EntriesBefore(*alone.Get(), bound), 1);
      count += alone->GetKeysBefore(pos);
      const uint32_t next = alone->GetEntryPointer(pos);
      alone.Release();
      if (!fetch(next, alone)) return 0;
    }
    return count + EntriesBefore(*alone.Get(), bound);
  };
  int64_t low = 0;
  int64_t high = 0;
  for (uint32_t level = 1; !page->IsLeaf(); ++level) {
    if (level >= TKeyPath::kMaxLevels) RaiseIndexCorrupt();
    const uint32_t lowPos = std::max<uint32_t>(EntriesBefore(*page.Get(), range.Low), 1);
    const uint32_t highPos = std::max<uint32_t>(EntriesBefore(*page.Get(), range.High), 1);
    low += page->GetKeysBefore(lowPos);
    high += page->GetKeysBefore(highPos);
    const uint32_t lowChild = page->GetEntryPointer(lowPos);
    const uint32_t highChild = page->GetEntryPointer(highPos);
    page.Release();
    if (lowPos != highPos) {
      low = downAlone(lowChild, level + 1, range.Low, low);
      if (restart) return 0;
      high = downAlone(highChild, level + 1, range.High, high);
      if (restart) return 0;
      return std::max<int64_t>(high - low, 0);
    }
    if (!fetch(lowChild, page)) return 0;
  }
  low += EntriesBefore(*page.Get(), range.Low);
  high += EntriesBefore(*page.Get(), range.High);
  return std::max<int64_t>(high - low, 0);
}

bool TDataCursor::RangeWithinHalf(const TKeyRange& range, bool& restart) {
  restart = false;
  if (range.Low.Kind != TKeyBound::kKey || range.High.Kind != TKeyBound::kKey) return false;
  // The keys under the root's entries that the range touches bound its
  // count.
  TPage* root = nullptr;
  if (!GetRootPage(root, restart)) return false;
  TPagePin page(*table_, root);
  if (page->KeyCount == 0 || page->IsLeaf() || !page->KeepsCounts()) return false;
  const uint32_t lowPos = std::max<uint32_t>(EntriesBefore(*page.Get(), range.Low), 1);
  const uint32_t highPos = std::max<uint32_t>(EntriesBefore(*page.Get(), range.High), 1);
  const int64_t touched =
      highPos < lowPos ? 0
                       : int64_t(page->GetKeysBefore(highPos + 1)) - page->GetKeysBefore(lowPos);
  return 2 * touched <= int64_t(page->GetTotalKeys());
}

void TDataCursor::WalkKeyRange(const TKeyRange& range, bool& restart,
                               bool (*visit)(void*, std::span<const uint32_t>), void* context) {
  restart = false;
  if (range.High.Kind == TKeyBound::kStart || range.Low.Kind == TKeyBound::kEnd) return;
  TPage* root = nullptr;
  if (!GetRootPage(root, restart)) return;
  TPagePin page(*table_, root);
  if (page->KeyCount == 0) return;
  // Down to the leaf holding the first key at or after the low place: on
  // each page the last entry whose subtree starts before it.
  const auto lastBefore = [&](const TPage& p) { return EntriesBefore(p, range.Low); };
  for (uint32_t level = 1; !page->IsLeaf(); ++level) {
    if (level >= TKeyPath::kMaxLevels) RaiseIndexCorrupt();
    const uint32_t pos = std::max<uint32_t>(lastBefore(*page.Get()), 1);
    const uint32_t child = page->GetEntryPointer(pos);
    page.Release();
    TPage* next = nullptr;
    if (!GetIndexPage(child, next, false)) {
      restart = true;
      return;
    }
    page.Reset(next);
    if (page->KeyCount == 0) RaiseIndexCorrupt();
  }
  uint32_t pos = lastBefore(*page.Get()) + 1;
  const uint32_t pageLimit = table_->GetIndexFile().GetLastPageNumber() + 1;
  // A leaf's keys run in the index's order: those before the high place
  // are its first ones, found by one search of the page instead of a
  // comparison per key. Their record numbers go to visit as one run.
  std::vector<uint32_t>& run = walkRun_;
  for (uint32_t leaves = 1;; ++leaves) {
    if (leaves > pageLimit) RaiseIndexCorrupt();
    const uint32_t end = EntriesBefore(*page.Get(), range.High);
    if (pos <= end) {
      run.resize(end - pos + 1);
      // Read through the const page, a key stride apart: a plain leaf holds
      // its entries as stored, and a compressed leaf held as its image is
      // unpacked once for the run (the walk reads each entry once).
      const TPage& leaf = *page.Get();
      const uint8_t* pointer = leaf.GetEntryKey(pos) + leaf.KeySize;
      const size_t stride = leaf.KeyStride();
      for (uint32_t& record : run) {
        std::memcpy(&record, pointer, 4);
        pointer += stride;
      }
      if (!visit(context, run)) return;
    }
    const uint32_t nextNumber = page->NextPage;
    if (end < page->KeyCount || nextNumber == 0) return;
    const uint32_t passed = page->GetPageNumber();
    page.Release();
    // The walk does not come back to the leaf it leaves: it makes room for
    // the next one rather than a leaf the walk may still reach.
    table_->GetIndexFile().PassLeaf(this, passed, nextNumber);
    TPage* next = nullptr;
    if (!GetIndexPage(nextNumber, next, false)) {
      restart = true;
      return;
    }
    page.Reset(next);
    pos = 1;
  }
}

// ---------------------------------------------------------------------------
// Conditions walked through one index range
// ---------------------------------------------------------------------------

}  // namespace ordo
