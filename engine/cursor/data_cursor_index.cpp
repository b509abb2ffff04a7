// The moves of index order: first and last record (one descent by the
// keys-below counts), moves by n over the leaves' sibling links, the key
// search with the range and the visible records in force, positioning on
// the n-th record, the range positions and the record number among visible
// entries.
//
// Every routine here runs as a loop that starts again from the root when a
// page fetch reports a change by another process (the cursor has then
// re-synchronised on its bookmark). A lazy filter's evaluation that saw such
// a change leaves the re-synchronisation pending: the walk's next step or
// fetch, or its check before it stores a position (Interrupted), makes it
// with no page held and the routine starts again. TIndexWalk holds the one pinned page of
// a walk, its entry and the entry's ordinal over the whole index, and
// guards against damaged files: a descent deeper than 64 levels, a page
// that is no tree page and a leaf chain longer than the file raise
// ORDO_INDEXCORRUPT.
#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/page_pin.h"
#include "engine/files/engine_error.h"
#include "engine/storage/index_page.h"

namespace ordo {

// One walk over the current index's pages.
class TIndexWalk {
 public:
  enum TResult { kOk, kNone, kRestart };

  explicit TIndexWalk(TDataCursor& cursor)
      : c_(cursor),
        pin_(*cursor.table_, nullptr),
        leafLimit_(uint64_t(cursor.table_->GetIndexFile().GetLastPageNumber()) + 1) {}

  TPage& Page() const { return *pin_.Get(); }
  // Read through the const page: a leaf held as its image is not unpacked.
  const uint8_t* Key() const { return std::as_const(Page()).GetEntryKey(Pos); }
  uint32_t Record() const { return pin_->GetEntryPointer(Pos); }
  // Evaluates the record's stretch of a lazy filter first.
  bool Visible() { return c_.filtering_.LazyVisible(Record()); }
  // Whether a lazy evaluation saw a change: the cursor re-synchronises now
  // (no page held) and the routine starts again.
  bool Interrupted() {
    if (!c_.ResyncDeferred()) return false;
    pin_.Release();
    c_.ResyncDeferredChange();
    return true;
  }
  bool BelowStart() const {
    return c_.CompareKeys(Key(), c_.rangeStartKey_.data(), c_.keySize_) < 0;
  }
  bool AboveEnd() const { return c_.CompareKeys(Key(), c_.rangeEndKey_.data(), c_.keySize_) > 0; }
  bool InRange() const { return !c_.rangeActive_ || (!BelowStart() && !AboveEnd()); }

  // The root page; kNone for an empty index.
  TResult Root() {
    if (Interrupted()) return kRestart;
    TPage* page = nullptr;
    bool restart = false;
    if (!c_.GetRootPage(page, restart)) return restart ? kRestart : kNone;
    Hold(page);
    Count = 1;
    Pos = 1;
    return kOk;
  }

  // Down to a leaf: choose(page, pos, count) picks the entry of each page
  // (the leaf's included) and adds the keys before it to count.
  template <class Choose>
  TResult Descend(Choose&& choose) {
    for (uint32_t level = 1;; ++level) {
      if (level > TKeyPath::kMaxLevels) c_.RaiseIndexCorrupt();
      uint32_t pos = 1;
      uint32_t before = 0;
      choose(Page(), pos, before);
      if (pos < 1 || pos > Page().KeyCount) c_.RaiseIndexCorrupt();
      Pos = pos;
      Count += before;
      if (Page().IsLeaf()) return kOk;
      if (!Fetch(Record())) return kRestart;
    }
  }

  // A page by number, held in place of the one held; False on a change.
  bool Fetch(uint32_t number) {
    if (!FetchAny(number)) return false;
    Hold(pin_.Get());
    return true;
  }
  // The same without checking that the page is a tree page.
  bool FetchAny(uint32_t number) {
    if (Interrupted()) return false;
    pin_.Release();
    TPage* page = nullptr;
    if (!c_.GetIndexPage(number, page, false)) return false;
    pin_.Reset(page);
    return true;
  }

  // The next (prior) entry, across leaves; kNone at the end of the index
  // (the position stays).
  TResult Next() {
    if (Interrupted()) return kRestart;
    if (Pos < Page().KeyCount) {
      ++Pos;
      ++Count;
      return kOk;
    }
    const uint32_t next = Page().NextPage;
    if (next == 0) return kNone;
    if (!FetchLeaf(next, true)) return kRestart;
    Pos = 1;
    ++Count;
    return kOk;
  }
  // Moves Pos over the entries of the held leaf that follow it (precede it
  // going back) and whose records the filters hide, in one pass over the
  // leaf: Pos stops just before the first visible entry, or on the leaf's
  // last (first) entry when none is, so that the next Next (Prior) lands on
  // the entry the walk entry by entry would stop at. A filtered set much
  // smaller than the table (an indexed condition on a key spread over the
  // file) leaves hundreds of hidden entries between two visible ones. Only
  // while every visible bit is known (no lazy chunk pending: nothing to
  // evaluate, no change to meet) and the range cannot end inside the leaf:
  // every entry passed is one the walk would pass without stopping. True
  // when Pos moved.
  bool SkipHidden(bool forward) {
    const TCursorFilters& filters = c_.filtering_;
    // A lazy filter's walk asks here at every step: its refusals stay
    // this cheap (the pass itself is a function of its own).
    if (!filters.Active() || filters.LazyPending()) return false;
    return SkipHiddenEntries(forward);
  }
  [[gnu::noinline]] bool SkipHiddenEntries(bool forward) {
    TCursorFilters& filters = c_.filtering_;
    const TPage& page = Page();
    const uint32_t keys = page.KeyCount;
    if (forward ? Pos >= keys : Pos <= 1) return false;
    if (c_.rangeActive_) {
      const uint8_t* edge = page.GetEntryKey(forward ? keys : 1);
      if (forward ? c_.CompareKeys(edge, c_.rangeEndKey_.data(), c_.keySize_) > 0
                  : c_.CompareKeys(edge, c_.rangeStartKey_.data(), c_.keySize_) < 0) {
        return false;
      }
    }
    // A sparse set passes hundreds of entries per visible one: the entries'
    // record numbers are read straight from the leaf and tested against the
    // bitmap's words, one load and one shift each. Records 1..N count;
    // record 0 and numbers past N (INT32_MAX at most) are hidden.
    const TRecordsBitmap& visible = filters.Visible();
    // Every record shows: the next entry is where the walk stops (a record
    // number out of 1..N, which only a damaged index holds, the walk passes
    // entry by entry).
    if (visible.KnownAllSet()) return false;
    const auto last = static_cast<uint32_t>(std::max(visible.RecordCount(), 0));
    const uint32_t* words = last == 0 ? nullptr : visible.Words();
    const auto shown = [last, words](uint32_t record) {
      const uint32_t bit = record - 1;
      return bit < last && ((words[bit >> 5] >> (bit & 31)) & 1u) != 0;
    };
    // Each record number follows its key, a key stride apart (a plain leaf
    // holds its entries as stored, closer than the entries of other pages),
    // read at an offset stepped a stride at a time.
    const size_t stride = page.KeyStride();
    const uint8_t* const pointers = page.GetEntryKey(1) + page.KeySize;
    const auto recordAt = [pointers, stride](uint32_t entry) {
      uint32_t record;
      std::memcpy(&record, pointers + size_t(entry - 1) * stride, sizeof record);
      return record;
    };
    uint32_t p = Pos;
    // An index in record order (the primary index of an auto-increment key,
    // records appended in key order) holds runs of entries whose records
    // follow one another. After a hidden entry of record r the bitmap's
    // words tell how many records after (before) r are hidden; the entries
    // that hold exactly those records, one after another, are hidden too,
    // each checked only for its record number. The first entry off the run
    // is tested by itself; a leaf whose entries are not in record order
    // (no run past its first hidden entry) goes on entry by entry.
    bool runs = true;
    if (forward) {
      // Entry p + 1 first.
      while (p < keys) {
        const uint32_t record = recordAt(p + 1);
        if (shown(record)) break;
        ++p;
        if (!runs || p == keys || record - 1 >= last) continue;
        const uint32_t hidden = HiddenAfter(words, last, record, keys - p);
        const uint32_t run = RecordRun<true>(pointers, stride, p + 1, keys, record + 1, hidden);
        if (run == 0 && hidden != 0) runs = false;
        p += run;
      }
    } else {
      // Entry p - 1 first.
      while (p > 1) {
        const uint32_t record = recordAt(p - 1);
        if (shown(record)) break;
        --p;
        if (!runs || p == 1 || record - 1 >= last) continue;
        const uint32_t hidden = HiddenBefore(words, record, p - 1);
        const uint32_t run = RecordRun<false>(pointers, stride, p - 1, keys, record - 1, hidden);
        if (run == 0 && hidden != 0) runs = false;
        p -= run;
      }
    }
    if (p == Pos) return false;
    Count += int64_t{p} - int64_t{Pos};
    Pos = p;
    return true;
  }
  // How many of the records after record r (r in 1..N of a bitmap of
  // `last` records) are hidden one after another, at most `room`: the first
  // set bit at or after r's successor, by whole words; records past N are
  // hidden.
  static uint32_t HiddenAfter(const uint32_t* words, uint32_t last, uint32_t r, uint32_t room) {
    // Bit b is record b + 1: record r + 1 is bit r.
    const uint32_t end = uint32_t(std::min<uint64_t>(uint64_t(r) + room, last));
    if (r >= end) return room;
    uint32_t w = r >> 5;
    uint32_t word = words[w] & (~0u << (r & 31));
    const uint32_t lastWord = (end - 1) >> 5;
    for (;;) {
      if (word != 0) {
        const uint32_t bit = (w << 5) + uint32_t(std::countr_zero(word));
        return bit < end ? bit - r : room;
      }
      if (w == lastWord) return room;
      word = words[++w];
    }
  }
  // The same before record r (in 1..N): records r - 1, r - 2, ... down to
  // record 1, and record 0 and below, which are hidden.
  static uint32_t HiddenBefore(const uint32_t* words, uint32_t r, uint32_t room) {
    // Record r - 1 is bit r - 2; none when r is 1.
    if (r < 2) return room;
    const uint32_t top = r - 2;
    const uint32_t low = r - 1 > room ? r - 1 - room : 0;
    uint32_t w = top >> 5;
    const uint32_t shift = 31 - (top & 31);
    uint32_t word = (words[w] << shift) >> shift;
    for (;;) {
      if (word != 0) {
        const uint32_t bit = (w << 5) + 31 - uint32_t(std::countl_zero(word));
        return bit >= low ? top - bit : room;
      }
      if (w == 0 || (w << 5) <= low) return room;
      word = words[--w];
    }
  }
  // How many entries from `entry` on (going forward, or back) hold the
  // records `first`, first + 1, ... (first - 1, ... going back) one after
  // another, at most `most`: eight entries a step while they all match.
  // Entry e's record lies at pointers + (e - 1) * stride.
  template <bool Forward>
  static uint32_t RecordRun(const uint8_t* pointers, size_t stride, uint32_t entry, uint32_t keys,
                            uint32_t first, uint32_t most) {
    most = std::min(most, Forward ? keys - entry + 1 : entry);
    const uint8_t* at = pointers + size_t(entry - 1) * stride;
    const auto load = [](const uint8_t* from) {
      uint32_t record;
      std::memcpy(&record, from, sizeof record);
      return record;
    };
    // Entry k + i holds record first + k + i (first - k - i going back)
    // when its record less (plus) i is first + k (first - k).
    const ptrdiff_t step = Forward ? ptrdiff_t(stride) : -ptrdiff_t(stride);
    const auto off = [](uint32_t record, uint32_t i) { return Forward ? record - i : record + i; };
    uint32_t k = 0;
    while (k + 8 <= most) {
      const uint32_t base = Forward ? first + k : first - k;
      const uint32_t differ =
          (load(at) ^ base) | (off(load(at + step), 1) ^ base) |
          (off(load(at + 2 * step), 2) ^ base) | (off(load(at + 3 * step), 3) ^ base) |
          (off(load(at + 4 * step), 4) ^ base) | (off(load(at + 5 * step), 5) ^ base) |
          (off(load(at + 6 * step), 6) ^ base) | (off(load(at + 7 * step), 7) ^ base);
      if (differ != 0) break;
      k += 8;
      at += 8 * step;
    }
    while (k < most && load(at) == (Forward ? first + k : first - k)) {
      ++k;
      at = Forward ? at + stride : at - stride;
    }
    return k;
  }
  TResult Prior() {
    if (Interrupted()) return kRestart;
    if (Pos > 1) {
      --Pos;
      --Count;
      return kOk;
    }
    const uint32_t prior = Page().PriorPage;
    if (prior == 0) return kNone;
    if (!FetchLeaf(prior, false)) return kRestart;
    Pos = Page().KeyCount;
    --Count;
    return kOk;
  }

  void Store(bool bof, bool eof) {
    TPage& copy = *c_.pageCopy_;
    const TPage& page = Page();
    // A step within the leaf the cursor holds a copy of, whose header is
    // unchanged, refreshes only the entry it lands on: the full copy (a
    // whole page) was most of a step's cost. Only the current entry is read
    // for certain (its key, its record, the check of the next move); the
    // other entries serve the read-ahead hints, which a stale entry only
    // misleads. A leaf held as its image alone (or a copy so held) is copied
    // whole: that is one copy of the image, no unpacking.
    if (!page.IsPackedOnly() && !copy.IsPackedOnly() && SameHeader(copy, page) && Pos >= 1 &&
        Pos <= page.KeyCount && size_t(Pos) * page.EntrySize() <= copy.GetBufferSize()) {
      std::memcpy(copy.GetEntryKey(Pos), page.GetEntryKey(Pos), page.EntrySize());
    } else {
      copy.Assign(page);
    }
    c_.entryIndex_ = Pos;
    c_.sequenceNumber_ = static_cast<int32_t>(std::clamp<int64_t>(Count, 0, INT32_MAX));
    c_.bof_ = bof;
    c_.eof_ = eof;
    c_.physicalRecordNo_ = 0;
    c_.beginPending_ = false;
  }

  uint32_t Pos = 1;
  // The ordinal of the entry at Pos over the whole index.
  int64_t Count = 1;

 private:
  void Hold(TPage* page) {
    pin_.Reset(page);
    if (page == nullptr || page->KeyCount == 0 || page->PageType > ptRootLeaf) {
      c_.RaiseIndexCorrupt();
    }
  }
  static bool SameHeader(const TPage& copy, const TPage& page) {
    return copy.GetPageNumber() == page.GetPageNumber() && copy.KeyCount == page.KeyCount &&
           copy.IndexNumber == page.IndexNumber && copy.KeySize == page.KeySize &&
           copy.PageType == page.PageType && copy.Free == page.Free &&
           copy.PriorPage == page.PriorPage && copy.NextPage == page.NextPage &&
           copy.PackedSize == page.PackedSize && copy.CompressionMode == page.CompressionMode &&
           copy.Descending == page.Descending && copy.Unique == page.Unique &&
           copy.NoKeyCounts == page.NoKeyCounts &&
           std::memcmp(copy.HeaderImage, page.HeaderImage, kPageHeaderSize) == 0;
  }
  // The leaf bound holds per direction: a walk may cross the whole index
  // out to one end and back again (a move past the first or last visible
  // entry returns to the nearest one), which a sound index of more than
  // half the file's pages would exceed as one count. Each direction alone
  // never meets more leaves than the file has pages unless the chain loops.
  bool FetchLeaf(uint32_t number, bool forward) {
    uint64_t& leaves = forward ? forwardLeaves_ : backwardLeaves_;
    if (++leaves > leafLimit_) c_.RaiseIndexCorrupt();
    if (!Fetch(number)) return false;
    if (!Page().IsLeaf()) c_.RaiseIndexCorrupt();
    return true;
  }

  TDataCursor& c_;
  TPagePin pin_;
  uint64_t forwardLeaves_ = 0;
  uint64_t backwardLeaves_ = 0;
  uint64_t leafLimit_;
};

// ---------------------------------------------------------------------------
// First and last
// ---------------------------------------------------------------------------

void TDataCursor::GoToIndexEnd(bool last) {
  for (;;) {
    // The last record's number is the count: lazy filters complete first.
    if (last && filtering_.Active()) filtering_.EnsureComplete();
    if (NoVisibleRecords()) {
      SetEmptyPosition();
      return;
    }
    TIndexWalk walk(*this);
    TIndexWalk::TResult r = walk.Root();
    if (r == TIndexWalk::kRestart) continue;
    if (r == TIndexWalk::kNone) {
      SetEmptyPosition();
      return;
    }
    const uint8_t* bound = last ? rangeEndKey_.data() : rangeStartKey_.data();
    r = walk.Descend([&](TPage& page, uint32_t& pos, uint32_t& before) {
      if (!rangeActive_) {
        pos = last ? page.KeyCount : 1;
        before = page.GetKeysBefore(pos);
      } else if (last) {
        page.FindLastKeyPosition(this, before, bound, pos);
      } else {
        page.FindFirstKeyPosition(this, before, bound, pos);
      }
    });
    if (r == TIndexWalk::kRestart) continue;
    if (rangeActive_) {
      // The bound may fall between two leaves: the neighbour's first (last)
      // key is the range's when it lies inside it.
      if (walk.BelowStart() || walk.AboveEnd()) {
        r = walk.BelowStart() ? walk.Next() : walk.Prior();
        if (r == TIndexWalk::kRestart) continue;
        if (r == TIndexWalk::kNone || !walk.InRange()) {
          SetEmptyPosition();
          return;
        }
      }
    }
    if (filtering_.Active() && !walk.Visible()) {
      bool found = false;
      for (;;) {
        walk.SkipHidden(!last);
        r = last ? walk.Prior() : walk.Next();
        if (r != TIndexWalk::kOk) break;
        if (rangeActive_ && (last ? walk.BelowStart() : walk.AboveEnd())) break;
        if (walk.Visible()) {
          found = true;
          break;
        }
      }
      if (r == TIndexWalk::kRestart || walk.Interrupted()) continue;
      if (!found) {
        SetEmptyPosition();
        return;
      }
    }
    if (walk.Interrupted()) continue;
    walk.Store(false, false);
    visibleNumber_ =
        filtering_.Active() || noKeyCounts_
            ? (last ? static_cast<int32_t>(std::min<uint32_t>(GetRecordCount(), INT32_MAX)) : 1)
            : 0;
    return;
  }
}

// ---------------------------------------------------------------------------
// Moves
// ---------------------------------------------------------------------------

void TDataCursor::MoveInIndex(int32_t n) {
  TakePendingBegin();
  const bool forward = n > 0;
  for (int attempt = 0;; ++attempt) {
    if (NoVisibleRecords() || (bof_ && eof_) || pageCopy_->KeyCount == 0 ||
        pageCopy_->GetPageNumber() == 0 || entryIndex_ < 1) {
      SetEmptyPosition();
      return;
    }
    TIndexWalk walk(*this);
    if (!walk.FetchAny(pageCopy_->GetPageNumber())) continue;
    // The leaf is read afresh; when it no longer holds the cursor's key at
    // its entry (the index changed), the key is searched again first.
    const uint32_t entry = std::min<uint32_t>(entryIndex_, pageCopy_->KeyCount);
    if (walk.Page().Free || !walk.Page().IsLeaf() || entry > walk.Page().KeyCount ||
        std::memcmp(std::as_const(walk.Page()).GetEntryKey(entry),
                    std::as_const(*pageCopy_).GetEntryKey(entry), keySize_) != 0) {
      if (attempt > 2) RaiseIndexCorrupt();
      uint8_t key[kKeyBufferSize] = {};
      std::memcpy(key, std::as_const(*pageCopy_).GetEntryKey(entry), keySize_);
      FindKeyPosition(key, true, true);
      continue;
    }
    walk.Pos = entry;
    walk.Count = sequenceNumber_;
    bool bof = bof_;
    bool eof = eof_;
    int32_t visible = visibleNumber_;
    int64_t steps = forward ? int64_t(n) : -int64_t(n);
    TIndexWalk::TResult r = TIndexWalk::kOk;
    bool atEnd = false;
    while (steps > 0) {
      if (walk.SkipHidden(forward)) {
        if (forward) {
          bof = false;
        } else {
          eof = false;
        }
      }
      r = forward ? walk.Next() : walk.Prior();
      if (r != TIndexWalk::kOk) {
        atEnd = r == TIndexWalk::kNone;
        break;
      }
      if (forward) {
        bof = false;
      } else {
        eof = false;
      }
      if (rangeActive_ && (forward ? walk.AboveEnd() : walk.BelowStart())) {
        atEnd = true;
        break;
      }
      if (filtering_.Active() && !walk.Visible()) continue;
      --steps;
      if (visible > 0) visible += forward ? 1 : -1;
    }
    if (r == TIndexWalk::kRestart) continue;
    if (atEnd) {
      if (forward) {
        eof = true;
      } else {
        bof = true;
      }
      // Past the last (first) visible record: back on the nearest visible
      // one, unless the range end stopped the move.
      const bool rangeStop = r == TIndexWalk::kOk;
      if (filtering_.Active() && !rangeStop && !walk.Visible()) {
        bool found = false;
        for (;;) {
          r = forward ? walk.Prior() : walk.Next();
          if (r != TIndexWalk::kOk) break;
          if (walk.Visible()) {
            found = true;
            break;
          }
        }
        if (r == TIndexWalk::kRestart || walk.Interrupted()) continue;
        if (!found) {
          SetEmptyPosition();
          return;
        }
      }
    }
    if (walk.Interrupted()) continue;
    walk.Store(bof, eof);
    visibleNumber_ = visible;
    return;
  }
}

uint32_t TDataCursor::CopyIndexRun(uint8_t* buffer, uint32_t most) {
  if (most == 0 || filtering_.Active() || bof_ || eof_ || pageCopy_ == nullptr ||
      pageCopy_->GetPageNumber() == 0 || entryIndex_ < 1 || entryIndex_ > pageCopy_->KeyCount) {
    return 0;
  }
  TDataFile& data = table_->GetDataFile();
  const uint32_t first = pageCopy_->GetEntryPointer(entryIndex_);
  if (recordSize_ != data.GetRecordSize() || first == 0 || !data.HoldsRecord(first)) return 0;
  TIndexWalk walk(*this);
  if (!walk.FetchAny(pageCopy_->GetPageNumber())) return 0;
  const TPage& page = walk.Page();
  const uint32_t start = entryIndex_;
  if (page.Free || !page.IsLeaf() || start > page.KeyCount ||
      page.GetEntryPointer(start) != first ||
      std::memcmp(page.GetEntryKey(start), std::as_const(*pageCopy_).GetEntryKey(start),
                  keySize_) != 0) {
    return 0;
  }
  // The leaf's own entries decide the run: the copy's entries past the
  // position may be stale.
  uint32_t run = 1;
  while (run < most && start + run <= page.KeyCount &&
         page.GetEntryPointer(start + run) == first + run) {
    walk.Pos = start + run;
    if (rangeActive_ && walk.AboveEnd()) break;
    ++run;
  }
  const uint32_t copied = data.CopyScanRun(first, run, buffer);
  if (copied == 0) return 0;
  StartPrefetchAgain();
  prefetchStep_ = false;
  // Each further record copied is one step of the position along the leaf.
  walk.Pos = start + copied - 1;
  walk.Count = int64_t{sequenceNumber_} + copied - 1;
  walk.Store(bof_, eof_);
  if (visibleNumber_ > 0) visibleNumber_ += static_cast<int32_t>(copied - 1);
  if (hasComputed_) {
    for (uint32_t i = 0; i < copied; ++i) ComputeFields(buffer + size_t(i) * recordSize_);
  }
  return copied;
}

bool TDataCursor::ReadsIndexRuns() const {
  return table_ != nullptr && !IsRemote() && !IsPhysicalOrder() && !filtering_.Active() &&
         !table_->HasBlobFields() && !GetSession().StrictChangeDetection &&
         recordSize_ == table_->GetDataFile().GetRecordSize();
}

bool TDataCursor::RunStillCurrent() const {
  return table_ != nullptr && !CountersDiffer() && !GetSession().StrictChangeDetection;
}

uint16_t TDataCursor::ReadIndexRun(uint32_t& count, uint8_t* buffer, uint8_t* bookmarks,
                                   int32_t& firstNumber) {
  const uint32_t most = count;
  count = 0;
  firstNumber = 0;
  if (most == 0 || buffer == nullptr || bookmarks == nullptr) return ORDO_NONE;
  const auto first = [&](uint16_t code) {
    if (code != ORDO_NONE) return code;
    count = 1;
    GetBookmark(bookmarks);
    firstNumber = GetRecordNumber();
    return code;
  };
  if (most == 1 || !ReadsIndexRuns()) return first(GetNextRecord(buffer));
  CheckOpen();
  return ReadFramed([&]() -> uint16_t {
    // The first record exactly as GetNextRecord reads it: the step, its
    // change check, the prefetch of the records ahead (within a window's
    // fill no further than the fill's bound: what the run adds is what the
    // process holds already).
    const uint16_t code = first(ReadNext(buffer));
    if (code != ORDO_NONE) return code;
    FetchRecordBlobs();
    count += ContinueIndexRun(buffer + recordSize_, bookmarks + keySize_, most - 1);
    return code;
  });
}

uint32_t TDataCursor::ContinueIndexRun(uint8_t* buffer, uint8_t* bookmarks, uint32_t most) {
  if (most == 0 || !ReadsIndexRuns() || bof_ || eof_ || beginPending_ || pageCopy_ == nullptr ||
      pageCopy_->GetPageNumber() == 0 || entryIndex_ < 1 || entryIndex_ > pageCopy_->KeyCount) {
    return 0;
  }
  TDataFile& data = table_->GetDataFile();
  // The leaf the step just read (the page cache holds it): a change met
  // fetching it re-synchronised the cursor, whose record the caller has.
  TIndexWalk walk(*this);
  if (!walk.FetchAny(pageCopy_->GetPageNumber())) return 0;
  const TPage& page = walk.Page();
  const uint32_t start = entryIndex_;
  if (page.Free || !page.IsLeaf() || start > page.KeyCount ||
      std::memcmp(page.GetEntryKey(start), std::as_const(*pageCopy_).GetEntryKey(start),
                  keySize_) != 0) {
    return 0;
  }
  // Each entry's record is read only while the data file holds it (its
  // cache or its scan buffer): such a read takes no change check, so
  // nothing can re-synchronise the cursor under the walk. The first record
  // the file must read is left to the next step, which takes the check and
  // reads ahead from there.
  const size_t size = recordSize_;
  uint32_t taken = 0;
  uint32_t lastNo = 0;
  while (taken < most && start + taken < page.KeyCount) {
    const uint32_t pos = start + taken + 1;
    walk.Pos = pos;
    if (rangeActive_ && walk.AboveEnd()) break;
    const uint32_t recordNo = page.GetEntryPointer(pos);
    if (recordNo == 0 || !data.HoldsRecord(recordNo)) break;
    uint8_t* slot = buffer + size * taken;
    // (A held record never meets the check; should one have re-synchronised
    // the cursor, the run ends at its first record, where the check left it.)
    if (!data.ReadRecordImage(this, recordNo, slot, true, true)) return 0;
    if (hasComputed_) ComputeFields(slot);
    std::memcpy(bookmarks + size_t(keySize_) * taken, page.GetEntryKey(pos), keySize_);
    lastNo = recordNo;
    ++taken;
  }
  if (taken == 0) return 0;
  // The run's records are steps of a window's fill too: its bound counts
  // them (never below 1, which would lift it).
  if (windowSteps_ > 1) windowSteps_ = std::max<uint32_t>(1, windowSteps_ - std::min(taken, windowSteps_));
  // Where that many steps along the leaf leave the position and the record.
  walk.Pos = start + taken;
  walk.Count = int64_t{sequenceNumber_} + taken;
  walk.Store(false, false);
  if (visibleNumber_ > 0) visibleNumber_ += static_cast<int32_t>(taken);
  currentRecord_->SetSize(recordSize_);
  currentRecord_->LoadImage(lastNo, buffer + size * (taken - 1), recordSize_);
  return taken;
}

// ---------------------------------------------------------------------------
// Key search
// ---------------------------------------------------------------------------

bool TDataCursor::FindKeyPosition(const uint8_t* key, bool nearest, bool restoreEdges) {
  for (;;) {
    if (NoVisibleRecords()) {
      SetEmptyPosition();
      return false;
    }
    const bool bof = bof_;
    const bool eof = eof_;
    bool found = false;
    if (rangeActive_ && CompareKeys(key, rangeStartKey_.data(), keySize_) < 0) {
      GoToIndexEnd(false);
    } else if (rangeActive_ && CompareKeys(key, rangeEndKey_.data(), keySize_) > 0) {
      GoToIndexEnd(true);
    } else {
      TIndexWalk walk(*this);
      TIndexWalk::TResult r = walk.Root();
      if (r == TIndexWalk::kRestart) continue;
      if (r == TIndexWalk::kNone) {
        SetEmptyPosition();
        return false;
      }
      bool equal = false;
      r = walk.Descend([&](TPage& page, uint32_t& pos, uint32_t& before) {
        equal = page.SearchKey(this, key, true, pos, before) && page.IsLeaf();
      });
      if (r == TIndexWalk::kRestart) continue;
      // On the leaf: the equal entry, else the first above the key, or the
      // last when every key of the leaf is below it.
      bool past = !equal && CompareKeys(walk.Key(), key, keySize_) < 0;
      if (past) {
        r = walk.Next();
        if (r == TIndexWalk::kRestart) continue;
        past = r == TIndexWalk::kNone;
      }
      if (!past && rangeActive_ && walk.AboveEnd()) past = true;
      found = equal && (!filtering_.Active() || walk.Visible());
      if (walk.Interrupted()) continue;
      if (!found && !nearest) return false;
      if (!found && !past && filtering_.Active() && !walk.Visible()) {
        // The first visible entry from here on inside the range.
        for (;;) {
          r = walk.Next();
          if (r != TIndexWalk::kOk) break;
          if (rangeActive_ && walk.AboveEnd()) break;
          if (walk.Visible()) break;
        }
        if (r == TIndexWalk::kRestart || walk.Interrupted()) continue;
        past = r == TIndexWalk::kNone || !walk.Visible() || (rangeActive_ && walk.AboveEnd());
        if (walk.Interrupted()) continue;
      }
      if (past) {
        // Nothing at or after the key: the last visible key of the range,
        // with EOF set.
        const auto acceptable = [&] {
          return !(rangeActive_ && walk.AboveEnd()) && (!filtering_.Active() || walk.Visible());
        };
        r = TIndexWalk::kOk;
        while (!acceptable()) {
          r = walk.Prior();
          if (r != TIndexWalk::kOk) break;
          if (rangeActive_ && walk.BelowStart()) {
            r = TIndexWalk::kNone;
            break;
          }
        }
        if (r == TIndexWalk::kRestart || walk.Interrupted()) continue;
        if (r == TIndexWalk::kNone) {
          SetEmptyPosition();
          return false;
        }
        walk.Store(false, true);
      } else {
        if (walk.Interrupted()) continue;
        walk.Store(false, false);
      }
      visibleNumber_ = 0;
    }
    if (restoreEdges) {
      if (bof && eof) {
        SetEmptyPosition();
      } else if (!(bof_ && eof_)) {
        bof_ = bof;
        eof_ = eof;
      }
    }
    return found;
  }
}

// ---------------------------------------------------------------------------
// Record numbers
// ---------------------------------------------------------------------------

void TDataCursor::DescendToOrdinal(int64_t ordinal) {
  for (;;) {
    TIndexWalk walk(*this);
    const TIndexWalk::TResult root = walk.Root();
    if (root == TIndexWalk::kRestart) continue;
    if (root == TIndexWalk::kNone) {
      SetEmptyPosition();
      return;
    }
    int64_t left = ordinal;
    const TIndexWalk::TResult r = walk.Descend([&](TPage& page, uint32_t& pos, uint32_t& before) {
      // Whole subtrees are skipped by their keys-below counts (a leaf's
      // entries count one each).
      for (pos = 1; pos < page.KeyCount; ++pos) {
        const uint32_t below = page.GetEntryKeyCount(pos);
        if (left <= below) break;
        left -= below;
        before += below;
      }
    });
    if (r == TIndexWalk::kRestart) continue;
    walk.Store(false, false);
    visibleNumber_ = 0;
    return;
  }
}

void TDataCursor::SetToRecordNumber(int32_t n) {
  if (IsPhysicalOrder()) {
    if (GetRecordCount() == 0) {
      SetEmptyPosition();
      return;
    }
    if (n < 1) {
      GoToFirst();
      if (!(bof_ && eof_)) bof_ = true;
      return;
    }
    bof_ = false;
    eof_ = false;
    int32_t recordNo = 0;
    int32_t sequence = 0;
    if (!filtering_.Visible().FindNextSet(recordNo, n, sequence)) eof_ = true;
    physicalRecordNo_ = static_cast<uint32_t>(recordNo);
    sequenceNumber_ = sequence;
    return;
  }
  const uint32_t count = GetRecordCount();
  if (count == 0) {
    SetEmptyPosition();
    return;
  }
  if (n < 1 || uint32_t(n) > count) {
    GoToIndexEnd(n > 0);
    if (!(bof_ && eof_)) {
      bof_ = n < 1;
      eof_ = n > 0;
    }
    return;
  }
  if (filtering_.Active() || noKeyCounts_) {
    // Visible entries are counted along the leaves from the first one.
    GoToIndexEnd(false);
    if (!(bof_ && eof_) && n > 1) MoveInIndex(n - 1);
    if (!(bof_ && eof_)) visibleNumber_ = eof_ ? 0 : n;
    return;
  }
  DescendToOrdinal(int64_t(rangeStart_) + n - 1);
}

bool TDataCursor::SetToRecNo(int32_t n) {
  return backend_->SetToRecNo(n);
}

int32_t TDataCursor::CountVisibleBefore() {
  if (pageCopy_ == nullptr || entryIndex_ < 1 || entryIndex_ > pageCopy_->KeyCount) return 0;
  uint8_t current[kKeyBufferSize] = {};
  std::memcpy(current, std::as_const(*pageCopy_).GetEntryKey(entryIndex_), keySize_);
  for (;;) {
    TIndexWalk walk(*this);
    TIndexWalk::TResult r = walk.Root();
    if (r == TIndexWalk::kRestart) continue;
    if (r == TIndexWalk::kNone) return 0;
    r = walk.Descend([&](TPage& page, uint32_t& pos, uint32_t& before) {
      if (rangeActive_) {
        page.FindFirstKeyPosition(this, before, rangeStartKey_.data(), pos);
      } else {
        pos = 1;
      }
    });
    if (r == TIndexWalk::kRestart) continue;
    int32_t counted = 0;
    while (r == TIndexWalk::kOk && CompareKeys(walk.Key(), current, keySize_) < 0) {
      if (walk.InRange() && (!filtering_.Active() || walk.Visible())) ++counted;
      r = walk.Next();
    }
    if (r == TIndexWalk::kRestart || walk.Interrupted()) continue;
    return counted;
  }
}

const uint8_t* TDataCursor::GetCurrentKey() const {
  // The key of a pending start position is read now (one thread at a time
  // uses a cursor).
  if (beginPending_) const_cast<TDataCursor*>(this)->TakePendingBegin();
  if (pageCopy_ == nullptr || entryIndex_ < 1 || entryIndex_ > pageCopy_->KeyCount) {
    return nullptr;
  }
  return std::as_const(*pageCopy_).GetEntryKey(entryIndex_);
}

// ---------------------------------------------------------------------------
// Range positions and re-positioning
// ---------------------------------------------------------------------------

void TDataCursor::ComputeRangePositions() {
  if (computingRange_ || filtering_.Rebuilding()) return;
  if (IsPhysicalOrder() || !rangeActive_) {
    rangeStart_ = 1;
    rangeEnd_ = static_cast<int32_t>(std::min<uint32_t>(GetTableRecordCount(), INT32_MAX));
    return;
  }
  computingRange_ = true;
  struct TClearGuard {
    bool& Flag;
    ~TClearGuard() { Flag = false; }
  } clear{computingRange_};
  if (CompareKeys(rangeStartKey_.data(), rangeEndKey_.data(), keySize_) > 0) {
    rangeStart_ = 0;
    rangeEnd_ = 0;
    return;
  }
  if (noKeyCounts_) {
    // Without keys-below counts the keys of the range are counted along the
    // leaves; the range's numbers then start at 1.
    int64_t count = 0;
    for (bool done = false; !done;) {
      TIndexWalk walk(*this);
      TIndexWalk::TResult r = walk.Root();
      if (r == TIndexWalk::kRestart) continue;
      count = 0;
      if (r == TIndexWalk::kOk) {
        r = walk.Descend([&](TPage& page, uint32_t& pos, uint32_t& before) {
          page.FindRangeStartPosition(this, before, rangeStartKey_.data(), pos);
        });
        while (r == TIndexWalk::kOk && !walk.AboveEnd()) {
          if (!walk.BelowStart()) ++count;
          r = walk.Next();
        }
        if (r == TIndexWalk::kRestart) continue;
      }
      done = true;
    }
    rangeStart_ = count > 0 ? 1 : 0;
    rangeEnd_ = static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX));
    return;
  }
  // One descent per bound, summing the keys-below counts on the way.
  const auto position = [&](bool end, int64_t& result) -> bool {
    TIndexWalk walk(*this);
    const TIndexWalk::TResult root = walk.Root();
    if (root == TIndexWalk::kRestart) return false;
    if (root == TIndexWalk::kNone) {
      result = 0;
      return true;
    }
    const uint8_t* bound = end ? rangeEndKey_.data() : rangeStartKey_.data();
    const TIndexWalk::TResult r = walk.Descend([&](TPage& page, uint32_t& pos, uint32_t& before) {
      if (end) {
        page.FindRangeEndPosition(this, before, bound, pos);
      } else {
        page.FindRangeStartPosition(this, before, bound, pos);
      }
    });
    if (r == TIndexWalk::kRestart) return false;
    result = walk.Count;
    // The bound falls between two leaves: the neighbour's key is the one.
    if (!end && walk.BelowStart()) result = walk.Page().NextPage != 0 ? walk.Count + 1 : 0;
    if (end && walk.AboveEnd()) result = walk.Page().PriorPage != 0 ? walk.Count - 1 : 0;
    return true;
  };
  int64_t start = 0;
  int64_t end = 0;
  while (!position(false, start)) {
  }
  while (!position(true, end)) {
  }
  rangeStart_ = static_cast<int32_t>(std::clamp<int64_t>(start, 0, INT32_MAX));
  rangeEnd_ = static_cast<int32_t>(std::clamp<int64_t>(end, 0, INT32_MAX));
}

void TDataCursor::UpdateAfterRecordWrite(uint32_t recordNo, const uint8_t* recordBuffer) {
  ComputeRangePositions();
  if (!(IsPhysicalOrder() || filtering_.Active()) || recordNo == 0 ||
      recordNo > uint32_t(INT32_MAX)) {
    return;
  }
  bool inside = false;
  if (rangeActive_ && !IsPhysicalOrder()) {
    uint8_t key[kKeyBufferSize] = {};
    BuildKey(recordBuffer, key, recordBuffer);
    inside = CompareKeys(key, rangeStartKey_.data(), keySize_) >= 0 &&
             CompareKeys(key, rangeEndKey_.data(), keySize_) <= 0;
  }
  filtering_.RecordWritten(recordNo, recordBuffer, inside);
}

void TDataCursor::UpdateAfterRecordDelete(uint32_t recordNo) {
  ComputeRangePositions();
  if (!(IsPhysicalOrder() || filtering_.Active()) || recordNo == 0 ||
      recordNo > uint32_t(INT32_MAX)) {
    return;
  }
  filtering_.RecordDeleted(recordNo);
}

void TDataCursor::RepositionOnCurrentRecord(bool recordAlone) {
  // A pending start position is made first: its record is the one the
  // cursor goes back to.
  TakePendingBegin();
  if (IsPhysicalOrder()) {
    SyncPhysicalPosition();
    if (!(bof_ && eof_)) {
      sequenceNumber_ = filtering_.Visible().CountSetBefore(static_cast<int32_t>(
                            std::min<uint32_t>(physicalRecordNo_, INT32_MAX))) +
                        1;
    }
  } else if (bof_ && eof_) {
    // No record to go back to: the next read starts from an end.
    SetEmptyPosition();
  } else {
    uint8_t key[kKeyBufferSize] = {};
    BuildKey(currentRecord_->GetBuffer(), key, currentRecord_->GetBuffer());
    FindKeyPosition(key, true, true);
  }
  FetchCurrentRecord(true, recordAlone);
}

}  // namespace ordo
