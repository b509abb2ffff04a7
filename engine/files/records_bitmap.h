#pragma once
// Sets of record numbers held as one bit per record, and the process-wide
// pool that lends them out.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace ordo {

// TRecordsBitmap: the records 1..N of a table as bits. Record n is bit
// (n - 1) mod 32 of 32-bit word (n - 1) div 32, counting from the least
// significant bit.
//
// Invariants: AllocSize is a multiple of 256 bytes, holds at least WordCount
// words, is zero-filled where it grows and never shrinks while the bitmap
// lives (a size of 0 frees it). Bits beyond N, in the last word or the rest
// of the allocation, may hold anything (SetAll and Invert set them): every
// count, step and test stops at N. Record numbers outside 1..N read as not
// set and are never written.
//
// Counts: the set records per block of kCountBlockWords words are kept in a
// Fenwick tree, built by the first count (CountSet, CountSetBefore) after a
// shrink or a whole-bitmap operation and then kept in step by SetBit,
// ClearBit and growth, so a record's position costs O(log blocks) instead of a pass
// over every word below it. Bitmaps nobody counts never build it.
//
// A bitmap is not locked: it belongs to one cursor, filter or table at a
// time, whose own locks cover it (the counts are filled in by const calls).
class TRecordsBitmap {
 public:
  TRecordsBitmap() = default;
  ~TRecordsBitmap();
  TRecordsBitmap(const TRecordsBitmap&) = delete;
  TRecordsBitmap& operator=(const TRecordsBitmap&) = delete;

  // Covers records 1..N; the words already allocated keep their contents.
  // N of 0 (or below) frees the buffer.
  void SetSize(int32_t n);

  bool GetBit(int32_t n) const;
  void SetBit(int32_t n);
  // SetBit for each of the records (numbers outside 1..N are left out), in
  // one pass: a key range's records come a leaf's run at a time. A run of
  // more than kCountedRun records drops the block counts rather than moving
  // them record by record (the next count builds them in one pass).
  void SetBits(std::span<const uint32_t> records);
  static constexpr size_t kCountedRun = 16;
  void ClearBit(int32_t n);
  // ClearBit for each record of word w (records 32 w + 1 .. 32 w + 32)
  // whose bit is set in mask, at once.
  void ClearWordBits(int32_t w, uint32_t mask);

  // Records 1..N in the set.
  int32_t CountSet() const;
  // Words per counted block.
  static constexpr int32_t kCountBlockWords = 16;
  // Steps of at least this many records go by the counts (O(log blocks))
  // instead of along the words.
  static constexpr int32_t kCountedStep = 1024;
  // Records 1..n-1 in the set (0 for n of 1 or less).
  int32_t CountSetBefore(int32_t n) const;

  // Steps over Count records of the set after (before) RecNo. At each set
  // record passed RecNo becomes that record and Position moves by one
  // (up for FindNextSet, down for FindPriorSet). True when Count records
  // were passed; False when the end (record N, or record 1) came first, with
  // RecNo the last set record passed (unchanged when none). A Count below 1
  // passes nothing and succeeds.
  bool FindNextSet(int32_t& recNo, int32_t count, int32_t& position) const {
    // One step onto the very next record is the common move in dense sets.
    if (count == 1 && recNo >= 0 && recNo < recordCount_ &&
        (allSet_ || ((words_[recNo >> 5] >> (recNo & 31)) & 1u) != 0)) {
      ++recNo;
      ++position;
      return true;
    }
    return FindNextSetSlow(recNo, count, position);
  }
  bool FindPriorSet(int32_t& recNo, int32_t count, int32_t& position) const {
    if (count == 1 && recNo >= 2 && recNo - 1 <= recordCount_ &&
        (allSet_ || ((words_[(recNo - 2) >> 5] >> ((recNo - 2) & 31)) & 1u) != 0)) {
      --recNo;
      --position;
      return true;
    }
    return FindPriorSetSlow(recNo, count, position);
  }

  // Word-wise AND / OR with Other over this bitmap's words. Words Other does
  // not have count as zero, and Other's bits beyond its own N are not used.
  void AndWith(const TRecordsBitmap& other);
  void OrWith(const TRecordsBitmap& other);
  // Complements every word of WordCount.
  void Invert();
  // Zero-fills / sets every bit of the whole allocation. SetAll only marks
  // the bitmap all set: the words are filled when first read or changed
  // one by one (see below).
  void ClearAll();
  void SetAll();
  // Takes Other's size and copies Other's whole allocation (and its block
  // counts when it has them).
  void Assign(const TRecordsBitmap& other);

  // ---- Whole-bitmap shortcuts ----
  // Whole-bitmap operations are passes over every word; a bitmap remembers
  // when its whole allocation is known to be all set or all clear (after
  // SetAll / ClearAll, until a bit or word changes), so that a repeated
  // SetAll, ClearAll or Assign of such a bitmap, an AND into a clear one or
  // an OR into a set one skips the pass, an AND into a set one only copies,
  // and the counts of such a bitmap need no pass either.
  //
  // A bitmap made all set (SetAll, or an Assign from an all-set one) does
  // not fill its words at once: the set is answered from the state, and the
  // words, zero outside the span as ever, are filled with ones only when a
  // single bit is cleared, the bitmap grows past its allocation or they are
  // asked for. A set handed on and dropped again (a filter's candidates, a
  // pooled scratch bitmap) thus costs no pass at all.
  //
  // True when every bit of the allocation is known to be set; False does not
  // say that some record is clear.
  bool KnownAllSet() const { return allSet_ && words_ != nullptr; }
  // Exchanges the whole state (size, buffer, counts) with Other.
  void Swap(TRecordsBitmap& other) noexcept;

  // Beyond the two whole states, a bitmap keeps the span of words that may
  // hold a set bit (every word of the allocation outside it is zero): the
  // sets a key range or a few records make (one record of a million) are
  // cleared, copied, counted, combined and stepped over within their span,
  // not over the whole allocation. SpanWords: the words that may hold a set
  // bit (0 for a bitmap known all clear).
  int32_t SpanWords() const { return AllClear() ? 0 : SetTo() - SetFrom(); }

  // Within its span, a set made one record at a time from clear (a key
  // range's records, spread over the whole table) also keeps the list of
  // the words its records fell in, while they are few (at most one word in
  // kListedWordsShare of the allocation): clearing, copying and counting it
  // then touch those words only, not every word of the span. Any other
  // change to the words forgets the list until the bitmap is cleared.
  static constexpr int32_t kListedWordsShare = 8;
  // The words that may hold a set bit, when the bitmap keeps them (-1 when
  // it does not).
  int32_t ListedWords() const { return listKnown_ ? static_cast<int32_t>(listed_.size()) : -1; }

  int32_t AllocSize() const { return allocSize_; }
  int32_t RecordCount() const { return recordCount_; }
  int32_t BitCount() const { return wordCount_ * 32; }
  int32_t WordCount() const { return wordCount_; }
  // The buffer, its ones filled in first when they are pending.
  const uint32_t* Words() const {
    FillPendingOnes();
    return words_;
  }
  // Word i of the allocation (0 <= i < AllocSize / 4) as the set has it,
  // pending ones included, without filling them.
  uint32_t Word(int32_t i) const { return onesPending_ ? ~0u : words_[i]; }

 private:
  bool FindNextSetSlow(int32_t& recNo, int32_t count, int32_t& position) const;
  bool FindPriorSetSlow(int32_t& recNo, int32_t count, int32_t& position) const;
  void Grow(int32_t bytes);
  // Word i with the bits beyond N cleared.
  uint32_t MaskedWord(int32_t i) const;
  // The bits of the last word that are records 1..N.
  uint32_t LastWordMask() const {
    const int32_t tail = recordCount_ % 32;
    return tail == 0 ? ~0u : (1u << tail) - 1;
  }
  // Writes the ones of an all-set bitmap whose words are pending (nothing
  // otherwise); the set does not change.
  void FillPendingOnes() const;
  // The block counts: dropped by every change but SetBit and ClearBit,
  // built again when a position is asked, moved by one bit change.
  void DropCounts() {
    countsValid_ = false;
    listedCounted_ = false;
  }
  void BuildCounts() const;
  // Set records 1..N in one block (the last block may be partial).
  int32_t CountBlock(int32_t block) const;
  // SetSize to a larger N with the counts valid: they stay valid.
  void GrowCounted(int32_t n);
  void AddToCount(int32_t wordIndex, int32_t delta);
  int64_t CountBlocksBelow(int32_t block) const;
  // Records 1..last in the set, for last in 1..N.
  int32_t CountSetUpTo(int32_t last) const;
  // A bitmap known all set, or whose span is at most one block, is counted
  // without the tree: building it would pass every block for a one-off count
  // (a one-record filter, the all-set bitmap after a filter is dropped).
  bool CountsWithoutTree() const;
  // CountSetUpTo by the whole state or the span's words, for last in 1..N.
  int32_t CountSpanUpTo(int32_t last) const;
  // The k-th set record (1-based, counted from record 1); 0 when fewer are set.
  int32_t SelectSet(int64_t k) const;

  uint32_t* words_ = nullptr;
  int32_t allocSize_ = 0;
  int32_t recordCount_ = 0;
  int32_t wordCount_ = 0;
  // Fenwick tree over the blocks (entry i, 1-based, covers blocks
  // i - lowbit(i) .. i - 1); valid only while countsValid_.
  mutable std::vector<int32_t> counts_;
  mutable bool countsValid_ = false;
  // A position in a listed set was counted from its list since the counts
  // were last dropped: the next one builds the tree (a cursor placed once
  // on a filter's first record counts once; one that moves keeps counting).
  mutable bool listedCounted_ = false;
  // Every bit of the allocation is set (the whole allocation, not only
  // records 1..N).
  bool allSet_ = false;
  // All set, but the words in memory not yet filled: they are as the span
  // below says (zero outside it) and mean nothing to the set. Filled by
  // const calls too (Words), as the counts are.
  mutable bool onesPending_ = false;
  // Words [spanFrom_, spanTo_) of the allocation may hold set bits; every
  // other word is zero. An empty span (the allocation all clear, an empty
  // allocation too) is spanFrom_ >= spanTo_. While ones are pending the span
  // tells which words of memory may be non-zero, not the set's.
  // Steps narrow the span when they find its edge words clear (const calls,
  // as the counts are).
  mutable int32_t spanFrom_ = 0;
  mutable int32_t spanTo_ = 0;
  bool AllClear() const { return !onesPending_ && spanFrom_ >= spanTo_; }
  // While listKnown_, listed_ holds exactly the words of the allocation that
  // are not zero in memory, each once, in no order. An all-set bitmap keeps
  // it only while its ones are pending (the list then tells the memory, not
  // the set); filled ones forget it.
  // Forgotten by const calls too (Words fills pending ones).
  mutable std::vector<int32_t> listed_;
  mutable bool listKnown_ = true;
  void ForgetListed() const {
    listKnown_ = false;
    listed_.clear();
  }
  // Word w, zero until now, is about to get a set bit: listed while the
  // list is known and short enough, else the list is forgotten.
  void ListNewWord(int32_t w);
  // Clearing by the list (ClearAll) leaves a known, empty list.
  void ClearListedWords();
  // Assign of a listed Other to a listed bitmap of at least its size.
  void AssignListed(const TRecordsBitmap& other);
  // The words of the set that may hold a set bit: the span, or the whole
  // allocation while ones are pending.
  int32_t SetFrom() const { return onesPending_ ? 0 : spanFrom_; }
  int32_t SetTo() const { return onesPending_ ? AllocWords() : spanTo_; }
  int32_t AllocWords() const { return allocSize_ / 4; }
  void SpanNone() { spanFrom_ = spanTo_ = 0; }
  void SpanWhole() {
    spanFrom_ = 0;
    spanTo_ = AllocWords();
  }
  // Widens the span to cover words [from, to) (nothing for an empty range).
  void SpanCover(int32_t from, int32_t to) {
    if (from >= to) return;
    if (AllClear()) {
      spanFrom_ = from;
      spanTo_ = to;
      return;
    }
    spanFrom_ = std::min(spanFrom_, from);
    spanTo_ = std::max(spanTo_, to);
  }
};

// TRecordsBitmapStack: a locked list of at most 64 idle bitmaps. Pop hands
// out the last one given back, cleared but with its size and buffer as they
// were (the caller sets the size), or a new one; Push keeps a bitmap while
// fewer than 64 are idle and frees it otherwise, clearing the caller's
// reference either way. Destroying the stack frees the bitmaps it holds.
class TRecordsBitmapStack {
 public:
  static constexpr size_t kCapacity = 64;

  TRecordsBitmapStack();
  ~TRecordsBitmapStack();
  TRecordsBitmapStack(const TRecordsBitmapStack&) = delete;
  TRecordsBitmapStack& operator=(const TRecordsBitmapStack&) = delete;

  TRecordsBitmap* Pop();
  void Push(TRecordsBitmap*& bitmap);
  size_t IdleCount() const;

 private:
  mutable std::mutex lock_;
  std::vector<TRecordsBitmap*> idle_;
};

// The process-wide pool, from engine start to engine stop. Both calls are
// idempotent. Without a pool, New creates and Dispose frees.
void InitRecordsBitmapPool();
void DoneRecordsBitmapPool();
// The pool itself (nullptr when not started), for inspection.
TRecordsBitmapStack* RecordsBitmapPool();

TRecordsBitmap* NewRecordsBitmap();
void DisposeRecordsBitmap(TRecordsBitmap*& bitmap);

// Owns a pooled bitmap and gives it back to the pool on every path out.
struct TRecordsBitmapDisposer {
  void operator()(TRecordsBitmap* bitmap) const { DisposeRecordsBitmap(bitmap); }
};
using TPooledRecordsBitmap = std::unique_ptr<TRecordsBitmap, TRecordsBitmapDisposer>;
inline TPooledRecordsBitmap NewPooledRecordsBitmap() {
  return TPooledRecordsBitmap(NewRecordsBitmap());
}

}  // namespace ordo
