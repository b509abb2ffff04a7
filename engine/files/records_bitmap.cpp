#include "engine/files/records_bitmap.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <shared_mutex>

#include "engine/files/engine_error.h"

namespace ordo {

namespace {

constexpr int32_t kAllocStep = 256;

// The k-th (1-based) set bit of a word, counting from the lowest / highest.
inline int SelectLow(uint32_t bits, int32_t k) {
  if (bits == ~0u) return k - 1;
  for (int32_t j = 1; j < k; ++j) bits &= bits - 1;
  return std::countr_zero(bits);
}

inline int SelectHigh(uint32_t bits, int32_t k) {
  if (bits == ~0u) return 32 - k;
  for (int32_t j = 1; j < k; ++j) bits &= ~(0x80000000u >> std::countl_zero(bits));
  return 31 - std::countl_zero(bits);
}

// Set bits of a word; full words, common in dense sets, need no count.
inline int BitsSet(uint32_t bits) {
  return bits == ~0u ? 32 : std::popcount(bits);
}

// The first word at or after w, below end, that is not zero (end when
// none): runs of zero words, the usual sight in a sparse set, are passed
// eight words at a time.
int32_t NextNonZeroWord(const uint32_t* words, int32_t w, int32_t end) {
  while (w < end && (w & 7) != 0) {
    if (words[w] != 0) return w;
    ++w;
  }
  while (end - w >= 8) {
    uint64_t part[4];
    std::memcpy(part, words + w, sizeof(part));
    if ((part[0] | part[1] | part[2] | part[3]) != 0) break;
    w += 8;
  }
  while (w < end && words[w] == 0) ++w;
  return w;
}

// The last word at or before w, not below stop, that is not zero (stop - 1
// when none).
int32_t PriorNonZeroWord(const uint32_t* words, int32_t w, int32_t stop) {
  while (w >= stop && (w & 7) != 7) {
    if (words[w] != 0) return w;
    --w;
  }
  while (w - stop + 1 >= 8) {
    uint64_t part[4];
    std::memcpy(part, words + w - 7, sizeof(part));
    if ((part[0] | part[1] | part[2] | part[3]) != 0) break;
    w -= 8;
  }
  while (w >= stop && words[w] == 0) --w;
  return w;
}

inline int32_t AddWrapping(int32_t a, int64_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// The set bits of each block of blockWords words: counts[b] for block b.
// Words are counted in pairs as 64-bit values; the processor's population
// count instruction is used where it has one.
template <bool kHardware>
inline void CountBlockBits(const uint32_t* words, int32_t wordCount, int32_t blockWords,
                           int32_t* counts) {
  for (int32_t start = 0, b = 0; start < wordCount; start += blockWords, ++b) {
    const int32_t end = std::min(start + blockWords, wordCount);
    int32_t sum = 0;
    int32_t i = start;
    for (; i + 2 <= end; i += 2) {
      uint64_t pair;
      std::memcpy(&pair, words + i, sizeof pair);
      if constexpr (kHardware) {
        sum += __builtin_popcountll(pair);
      } else {
        pair = pair - ((pair >> 1) & 0x5555555555555555ull);
        pair = (pair & 0x3333333333333333ull) + ((pair >> 2) & 0x3333333333333333ull);
        pair = (pair + (pair >> 4)) & 0x0F0F0F0F0F0F0F0Full;
        sum += static_cast<int32_t>((pair * 0x0101010101010101ull) >> 56);
      }
    }
    if (i < end) sum += std::popcount(words[i]);
    counts[b] = sum;
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("popcnt"))) void CountBlockBitsPopcnt(const uint32_t* words,
                                                            int32_t wordCount, int32_t blockWords,
                                                            int32_t* counts) {
  CountBlockBits<true>(words, wordCount, blockWords, counts);
}

void CountBlocks(const uint32_t* words, int32_t wordCount, int32_t blockWords, int32_t* counts) {
  static const bool hasPopcnt = __builtin_cpu_supports("popcnt");
  if (hasPopcnt) {
    CountBlockBitsPopcnt(words, wordCount, blockWords, counts);
  } else {
    CountBlockBits<false>(words, wordCount, blockWords, counts);
  }
}
#else
void CountBlocks(const uint32_t* words, int32_t wordCount, int32_t blockWords, int32_t* counts) {
  CountBlockBits<false>(words, wordCount, blockWords, counts);
}
#endif

// The set bits of the listed words below wordCount (the last word masked
// by lastMask), added to their blocks' counts (counts[b] for block b) when
// counts is given; answers their total.
template <bool kHardware>
inline int64_t CountListedBits(const uint32_t* words, const std::vector<int32_t>& listed,
                               int32_t wordCount, uint32_t lastMask, int32_t blockWords,
                               int32_t* counts) {
  int64_t total = 0;
  for (const int32_t w : listed) {
    if (w >= wordCount) continue;
    const uint32_t bits = w == wordCount - 1 ? words[w] & lastMask : words[w];
    int32_t c = 0;
    if constexpr (kHardware) {
      c = __builtin_popcount(bits);
    } else {
      c = std::popcount(bits);
    }
    if (counts != nullptr) counts[w / blockWords] += c;
    total += c;
  }
  return total;
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("popcnt"))) int64_t CountListedBitsPopcnt(
    const uint32_t* words, const std::vector<int32_t>& listed, int32_t wordCount, uint32_t lastMask,
    int32_t blockWords, int32_t* counts) {
  return CountListedBits<true>(words, listed, wordCount, lastMask, blockWords, counts);
}

int64_t CountListed(const uint32_t* words, const std::vector<int32_t>& listed, int32_t wordCount,
                    uint32_t lastMask, int32_t blockWords, int32_t* counts) {
  static const bool hasPopcnt = __builtin_cpu_supports("popcnt");
  if (hasPopcnt)
    return CountListedBitsPopcnt(words, listed, wordCount, lastMask, blockWords, counts);
  return CountListedBits<false>(words, listed, wordCount, lastMask, blockWords, counts);
}
#else
int64_t CountListed(const uint32_t* words, const std::vector<int32_t>& listed, int32_t wordCount,
                    uint32_t lastMask, int32_t blockWords, int32_t* counts) {
  return CountListedBits<false>(words, listed, wordCount, lastMask, blockWords, counts);
}
#endif

}  // namespace

TRecordsBitmap::~TRecordsBitmap() {
  delete[] words_;
}

void TRecordsBitmap::Grow(int32_t bytes) {
  const auto step = [](int64_t n) { return (n + kAllocStep - 1) / kAllocStep * kAllocStep; };
  int64_t wanted = step(bytes);
  if (wanted <= allocSize_) return;
  // A bitmap that follows a table being appended to grows by a record at a
  // time: each growth takes half the size again at least, so the copies
  // cost a constant per record instead of one whole copy per step.
  constexpr int64_t kMostBytes = (int64_t{INT32_MAX} + 31) / 32 * 4;
  if (allocSize_ > 0)
    wanted =
        std::max(wanted, std::min(step(int64_t{allocSize_} + allocSize_ / 2), step(kMostBytes)));
  uint32_t* grown = nullptr;
  try {
    grown = new uint32_t[static_cast<size_t>(wanted / 4)]();
  } catch (const std::bad_alloc&) {
    RaiseEngineError(ORDO_OSENOMEM);
  }
  FillPendingOnes();
  if (words_ != nullptr) std::memcpy(grown, words_, static_cast<size_t>(allocSize_));
  delete[] words_;
  words_ = grown;
  allocSize_ = static_cast<int32_t>(wanted);
  allSet_ = false;  // the grown part is clear
}

void TRecordsBitmap::FillPendingOnes() const {
  if (!onesPending_) return;
  std::memset(words_, 0xFF, static_cast<size_t>(allocSize_));
  onesPending_ = false;
  ForgetListed();
  spanFrom_ = 0;
  spanTo_ = AllocWords();
}

void TRecordsBitmap::SetSize(int32_t n) {
  if (n < 0) n = 0;
  if (n == recordCount_) return;
  // Growth keeps valid counts: a table grows a record at a time while its
  // positions are asked, and only the blocks at the end change.
  if (countsValid_ && recordCount_ > 0 && n > recordCount_) {
    GrowCounted(n);
    return;
  }
  DropCounts();
  if (n == 0) {
    delete[] words_;
    words_ = nullptr;
    allocSize_ = 0;
    recordCount_ = 0;
    wordCount_ = 0;
    allSet_ = false;
    onesPending_ = false;
    SpanNone();
    listed_.clear();
    listKnown_ = true;
    return;
  }
  const int32_t words = static_cast<int32_t>((static_cast<int64_t>(n) + 31) / 32);
  Grow(words * 4);
  recordCount_ = n;
  wordCount_ = words;
}

uint32_t TRecordsBitmap::MaskedWord(int32_t i) const {
  uint32_t w = Word(i);
  const int32_t tail = recordCount_ % 32;
  if (i == wordCount_ - 1 && tail != 0) w &= (1u << tail) - 1;
  return w;
}

bool TRecordsBitmap::GetBit(int32_t n) const {
  if (n < 1 || n > recordCount_) return false;
  if (allSet_) return true;
  return (words_[(n - 1) / 32] >> ((n - 1) % 32)) & 1u;
}

void TRecordsBitmap::ListNewWord(int32_t w) {
  if (!listKnown_) return;
  if (static_cast<int32_t>(listed_.size()) < AllocWords() / kListedWordsShare)
    listed_.push_back(w);
  else
    ForgetListed();
}

void TRecordsBitmap::SetBit(int32_t n) {
  if (n < 1 || n > recordCount_ || allSet_) return;
  const int32_t w = (n - 1) / 32;
  const uint32_t bit = 1u << ((n - 1) % 32);
  if ((words_[w] & bit) != 0) return;
  if (words_[w] == 0) ListNewWord(w);
  words_[w] |= bit;
  if (w < spanFrom_ || w >= spanTo_) SpanCover(w, w + 1);
  if (countsValid_) AddToCount(w, 1);
}

void TRecordsBitmap::SetBits(std::span<const uint32_t> records) {
  if (allSet_) return;
  if (records.size() > kCountedRun) DropCounts();
  const uint32_t last = uint32_t(std::max(recordCount_, 0));
  const bool counted = countsValid_;
  // The list takes the run's new words without growing more than once;
  // past its share it is forgotten, as ListNewWord does.
  bool listing = listKnown_;
  const size_t listRoom = size_t(AllocWords() / kListedWordsShare);
  if (listing) listed_.reserve(std::min(listRoom, listed_.size() + records.size()));
  uint32_t* const words = words_;
  // The words newly set widen the span once, at the end.
  int32_t from = INT32_MAX;
  int32_t to = 0;
  for (const uint32_t n : records) {
    // Record 0 wraps past last: both ends are left out by one test.
    if (n - 1 >= last) continue;
    const uint32_t w = (n - 1) / 32;
    const uint32_t bit = 1u << ((n - 1) % 32);
    const uint32_t word = words[w];
    if ((word & bit) != 0) continue;
    if (word == 0 && listing) {
      if (listed_.size() < listRoom) {
        listed_.push_back(int32_t(w));
      } else {
        ForgetListed();
        listing = false;
      }
    }
    words[w] = word | bit;
    from = std::min(from, int32_t(w));
    to = std::max(to, int32_t(w) + 1);
    if (counted) AddToCount(int32_t(w), 1);
  }
  SpanCover(from, to);
}

void TRecordsBitmap::ClearBit(int32_t n) {
  if (n < 1 || n > recordCount_) return;
  ClearWordBits((n - 1) / 32, 1u << ((n - 1) % 32));
}

void TRecordsBitmap::ClearWordBits(int32_t w, uint32_t mask) {
  if (w < 0 || w >= wordCount_) return;
  // Records past N are never written.
  const int32_t tail = recordCount_ % 32;
  if (w == wordCount_ - 1 && tail != 0) mask &= (1u << tail) - 1;
  if (mask == 0) return;
  FillPendingOnes();
  const uint32_t cleared = words_[w] & mask;
  if (cleared == 0) return;
  words_[w] &= ~cleared;
  allSet_ = false;
  // The list holds only words that are not zero.
  if (words_[w] == 0 && listKnown_) ForgetListed();
  // A word at the span's edge that became clear leaves it: a set of a few
  // records cleared one by one (locks taken and given back) keeps its span
  // to the records still set.
  if (words_[w] == 0) {
    if (w == spanFrom_) ++spanFrom_;
    if (w == spanTo_ - 1) --spanTo_;
    if (spanFrom_ >= spanTo_) SpanNone();
  }
  if (countsValid_) AddToCount(w, -BitsSet(cleared));
}

int32_t TRecordsBitmap::CountBlock(int32_t block) const {
  const int32_t end = std::min(wordCount_, (block + 1) * kCountBlockWords);
  int32_t count = 0;
  for (int32_t i = block * kCountBlockWords; i < end; ++i) count += BitsSet(MaskedWord(i));
  return count;
}

void TRecordsBitmap::GrowCounted(int32_t n) {
  const int32_t words = static_cast<int32_t>((static_cast<int64_t>(n) + 31) / 32);
  Grow(words * 4);
  // The old last block now counts the bits up to the new end; the blocks
  // after it are new tree entries, each the sum of the blocks it covers.
  const int32_t oldBlocks = static_cast<int32_t>(counts_.size()) - 1;
  const int32_t blocks = (words + kCountBlockWords - 1) / kCountBlockWords;
  counts_.reserve(static_cast<size_t>(blocks) + 1);
  const int32_t before = CountBlock(oldBlocks - 1);
  recordCount_ = n;
  wordCount_ = words;
  AddToCount((oldBlocks - 1) * kCountBlockWords, CountBlock(oldBlocks - 1) - before);
  for (int32_t i = oldBlocks + 1; i <= blocks; ++i) {
    const int64_t covered = CountBlocksBelow(i - 1) - CountBlocksBelow(i - (i & -i));
    counts_.push_back(static_cast<int32_t>(covered + CountBlock(i - 1)));
  }
}

void TRecordsBitmap::BuildCounts() const {
  const int32_t blocks = (wordCount_ + kCountBlockWords - 1) / kCountBlockWords;
  counts_.assign(static_cast<size_t>(blocks) + 1, 0);
  if (allSet_) {
    // Every block full but the last, which holds the records up to N.
    for (int32_t b = 1; b < blocks; ++b) counts_[static_cast<size_t>(b)] = kCountBlockWords * 32;
    if (blocks > 0)
      counts_[static_cast<size_t>(blocks)] = recordCount_ - (blocks - 1) * kCountBlockWords * 32;
  } else if (listKnown_) {
    // Only the listed words hold set records.
    CountListed(words_, listed_, wordCount_, LastWordMask(), kCountBlockWords, counts_.data() + 1);
  } else if (!AllClear() && wordCount_ > 0) {
    // Blocks wholly outside the span count nothing.
    const int32_t first = std::min(spanFrom_, wordCount_) / kCountBlockWords;
    const int32_t to = std::min(spanTo_, wordCount_);
    if (first * kCountBlockWords < to) {
      CountBlocks(words_ + first * kCountBlockWords, to - first * kCountBlockWords,
                  kCountBlockWords, counts_.data() + 1 + first);
    }
    // Bits beyond N in the last word are not records.
    const int32_t last = wordCount_ - 1;
    counts_[static_cast<size_t>(last / kCountBlockWords) + 1] -=
        BitsSet(words_[last]) - BitsSet(MaskedWord(last));
  }
  for (int32_t i = 1; i <= blocks; ++i) {
    const int32_t parent = i + (i & -i);
    if (parent <= blocks) counts_[static_cast<size_t>(parent)] += counts_[static_cast<size_t>(i)];
  }
  countsValid_ = true;
}

void TRecordsBitmap::AddToCount(int32_t wordIndex, int32_t delta) {
  const int32_t blocks = static_cast<int32_t>(counts_.size()) - 1;
  for (int32_t i = wordIndex / kCountBlockWords + 1; i <= blocks; i += i & -i) {
    counts_[static_cast<size_t>(i)] += delta;
  }
}

int64_t TRecordsBitmap::CountBlocksBelow(int32_t block) const {
  int64_t count = 0;
  for (int32_t i = block; i > 0; i -= i & -i) count += counts_[static_cast<size_t>(i)];
  return count;
}

bool TRecordsBitmap::CountsWithoutTree() const {
  return !countsValid_ && (allSet_ || spanTo_ - spanFrom_ <= kCountBlockWords);
}

int32_t TRecordsBitmap::CountSpanUpTo(int32_t last) const {
  if (allSet_) return last;
  // Only the words of the span can hold a set record.
  const int32_t full = last / 32;
  int32_t count = 0;
  for (int32_t i = spanFrom_; i < std::min(spanTo_, full); ++i) count += BitsSet(words_[i]);
  const int32_t rest = last % 32;
  if (rest != 0 && full >= spanFrom_ && full < spanTo_) {
    count += std::popcount(words_[full] & ((1u << rest) - 1));
  }
  return count;
}

int32_t TRecordsBitmap::CountSet() const {
  if (recordCount_ == 0) return 0;
  if (CountsWithoutTree()) return CountSpanUpTo(recordCount_);
  if (!countsValid_ && listKnown_ && !allSet_) {
    // A one-off count of a listed set needs no tree.
    return static_cast<int32_t>(
        CountListed(words_, listed_, wordCount_, LastWordMask(), kCountBlockWords, nullptr));
  }
  if (!countsValid_) BuildCounts();
  return static_cast<int32_t>(CountBlocksBelow(static_cast<int32_t>(counts_.size()) - 1));
}

int32_t TRecordsBitmap::CountSetBefore(int32_t n) const {
  if (n <= 1 || recordCount_ == 0) return 0;
  return CountSetUpTo(std::min(n - 1, recordCount_));
}

int32_t TRecordsBitmap::CountSetUpTo(int32_t last) const {
  if (allSet_ || CountsWithoutTree()) return CountSpanUpTo(last);
  if (!countsValid_ && listKnown_ && !listedCounted_) {
    // A first count in a listed set: its words below the record or those
    // of the span up to it, whichever are fewer, rather than the tree
    // over every block.
    listedCounted_ = true;
    const int32_t full = last / 32;
    const int32_t rest = last % 32;
    if (std::min(spanTo_, full + 1) - spanFrom_ <= static_cast<int32_t>(listed_.size()))
      return CountSpanUpTo(last);
    return static_cast<int32_t>(CountListed(words_, listed_, rest != 0 ? full + 1 : full,
                                            rest != 0 ? (1u << rest) - 1 : ~0u, kCountBlockWords,
                                            nullptr));
  }
  if (!countsValid_) BuildCounts();
  const int32_t full = last / 32;
  const int32_t block = full / kCountBlockWords;
  int64_t count = CountBlocksBelow(block);
  for (int32_t i = block * kCountBlockWords; i < full; ++i) count += BitsSet(words_[i]);
  const int32_t rest = last % 32;
  if (rest != 0) count += std::popcount(words_[full] & ((1u << rest) - 1));
  return static_cast<int32_t>(count);
}

int32_t TRecordsBitmap::SelectSet(int64_t k) const {
  if (allSet_) return k >= 1 && k <= recordCount_ ? static_cast<int32_t>(k) : 0;
  if (!countsValid_) BuildCounts();
  const int32_t blocks = static_cast<int32_t>(counts_.size()) - 1;
  if (k < 1 || blocks < 1) return 0;
  // Down the tree to the first block whose running count reaches k.
  int32_t block = 0;
  for (int32_t step = std::bit_floor(static_cast<uint32_t>(blocks)); step > 0; step >>= 1) {
    const int32_t next = block + step;
    if (next <= blocks && counts_[static_cast<size_t>(next)] < k) {
      block = next;
      k -= counts_[static_cast<size_t>(next)];
    }
  }
  if (block >= blocks) return 0;
  const int32_t end = std::min(wordCount_, (block + 1) * kCountBlockWords);
  for (int32_t w = block * kCountBlockWords; w < end; ++w) {
    const uint32_t bits = MaskedWord(w);
    const int c = BitsSet(bits);
    if (c >= k) return w * 32 + SelectLow(bits, static_cast<int32_t>(k)) + 1;
    k -= c;
  }
  return 0;
}

bool TRecordsBitmap::FindNextSetSlow(int32_t& recNo, int32_t count, int32_t& position) const {
  if (count < 1) return true;
  const int64_t r = std::max<int64_t>(static_cast<int64_t>(recNo) + 1, 1);
  if (r > recordCount_) return false;
  if (allSet_) {
    // Records r..N are the next ones.
    const int64_t found = std::min<int64_t>(count, recordCount_ - r + 1);
    recNo = static_cast<int32_t>(r + found - 1);
    position = AddWrapping(position, found);
    return found == count;
  }
  if (count >= kCountedStep) {
    // A long step goes by the counts: the target's rank, then its record.
    const int64_t before = CountSetBefore(static_cast<int32_t>(r));
    const int64_t total = CountSet();
    const int64_t found = std::min<int64_t>(count, total - before);
    if (found > 0) recNo = SelectSet(before + found);
    position = AddWrapping(position, found);
    return found == count;
  }
  int64_t found = 0;
  // Words from `end` on are zero (outside the span) or beyond N.
  const int32_t end = std::min(wordCount_, spanTo_);
  // The walk sees every bit of the span before its first set one: that
  // word becomes the span's start (a set whose records were cleared one by
  // one, as locks are, narrows again).
  const bool fromSpanStart = r - 1 <= int64_t{spanFrom_} * 32;
  int32_t w = static_cast<int32_t>((r - 1) / 32);
  uint32_t bits = 0;
  if (w < spanFrom_) {
    w = spanFrom_;
    if (w < end) bits = MaskedWord(w);
  } else if (w < end) {
    bits = MaskedWord(w) & (~0u << ((r - 1) % 32));
  }
  if (w >= end) return false;
  const int32_t first = w;
  int32_t lastHit = -1;
  for (;;) {
    if (bits != 0) {
      if (lastHit < 0 && fromSpanStart) spanFrom_ = w;
      lastHit = w;
      const int64_t need = count - found;
      // The next set bit alone is the common step: no count needed.
      const int c = need == 1 ? 1 : BitsSet(bits);
      if (c >= need) {
        recNo = w * 32 + SelectLow(bits, static_cast<int32_t>(need)) + 1;
        position = AddWrapping(position, count);
        return true;
      }
      found += c;
      recNo = w * 32 + (31 - std::countl_zero(bits)) + 1;
    }
    if (++w >= end) break;
    // Every word but the last lies wholly inside 1..N.
    if (w < wordCount_ - 1) w = NextNonZeroWord(words_, w, std::min(end, wordCount_ - 1));
    if (w >= end) break;
    bits = MaskedWord(w);
  }
  // The walk reached the span's end: the words after the last that held a
  // set bit (after the first word, whose bits before r were not looked at)
  // are zero, but for the bits beyond N in the last word.
  if (end == spanTo_) {
    const bool rawTail = end == wordCount_ && words_[wordCount_ - 1] != 0;
    if (fromSpanStart && lastHit < 0) {
      spanFrom_ = rawTail ? wordCount_ - 1 : 0;
      spanTo_ = rawTail ? wordCount_ : 0;
    } else {
      spanTo_ = rawTail ? wordCount_ : (lastHit >= 0 ? lastHit : first) + 1;
    }
  }
  position = AddWrapping(position, found);
  return false;
}

bool TRecordsBitmap::FindPriorSetSlow(int32_t& recNo, int32_t count, int32_t& position) const {
  if (count < 1) return true;
  const int64_t r = std::min<int64_t>(static_cast<int64_t>(recNo) - 1, recordCount_);
  if (r < 1) return false;
  if (allSet_) {
    const int64_t found = std::min<int64_t>(count, r);
    recNo = static_cast<int32_t>(r - found + 1);
    position = AddWrapping(position, -found);
    return found == count;
  }
  if (count >= kCountedStep) {
    const int64_t upTo = CountSetUpTo(static_cast<int32_t>(r));
    const int64_t found = std::min<int64_t>(count, upTo);
    if (found > 0) recNo = SelectSet(upTo - found + 1);
    position = AddWrapping(position, -found);
    return found == count;
  }
  int64_t found = 0;
  // Words below spanFrom_ and from `end` on are zero (or beyond N).
  const int32_t end = std::min(wordCount_, spanTo_);
  int32_t w = static_cast<int32_t>((r - 1) / 32);
  const int b = static_cast<int>((r - 1) % 32);
  uint32_t bits = 0;
  if (w >= end) {
    w = end - 1;
    if (w >= spanFrom_) bits = MaskedWord(w);
  } else if (w >= spanFrom_) {
    bits = MaskedWord(w) & (b == 31 ? ~0u : (1u << (b + 1)) - 1);
  }
  if (w < spanFrom_) return false;
  for (;;) {
    if (bits != 0) {
      const int64_t need = count - found;
      const int c = need == 1 ? 1 : BitsSet(bits);
      if (c >= need) {
        recNo = w * 32 + SelectHigh(bits, static_cast<int32_t>(need)) + 1;
        position = AddWrapping(position, -static_cast<int64_t>(count));
        return true;
      }
      found += c;
      recNo = w * 32 + std::countr_zero(bits) + 1;
    }
    if (--w < spanFrom_) break;
    if (w < wordCount_ - 1) {
      w = PriorNonZeroWord(words_, w, spanFrom_);
      if (w < spanFrom_) break;
    }
    bits = MaskedWord(w);
  }
  position = AddWrapping(position, -found);
  return false;
}

void TRecordsBitmap::AndWith(const TRecordsBitmap& other) {
  if (&other == this || AllClear()) return;  // nothing to clear in a clear bitmap
  // Against an all-set Other that has every word of this one, only its
  // bits beyond its own N, in its last word, could clear anything: the
  // usual AND of a filter's set with the records that exist, when none is
  // deleted, changes no word when they clear nothing.
  if (other.allSet_ && other.wordCount_ >= wordCount_) {
    const int32_t lastWord = wordCount_ - 1;
    if (lastWord < 0 || other.wordCount_ > wordCount_ ||
        (Word(lastWord) & ~other.MaskedWord(lastWord)) == 0) {
      return;
    }
  }
  DropCounts();
  const int32_t common = std::min(wordCount_, other.wordCount_);
  if (listKnown_ && !allSet_) {
    // Only the listed words hold bits to clear; those that become zero
    // leave the list.
    size_t kept = 0;
    for (const int32_t w : listed_) {
      uint32_t v = words_[w];
      if (w < common)
        v &= w == other.wordCount_ - 1 ? other.MaskedWord(w) : other.Word(w);
      else if (w < wordCount_)
        v = 0;
      words_[w] = v;
      if (v != 0) listed_[kept++] = w;
    }
    listed_.resize(kept);
    const int32_t from = spanFrom_;
    const int32_t to = spanTo_;
    SpanNone();
    SpanCover(std::max(from, other.SetFrom()), std::min({to, other.SetTo(), common}));
    SpanCover(std::max(from, wordCount_), to);
    return;
  }
  ForgetListed();
  // Against an all-set Other the ones below `common` stay: they are filled.
  if (onesPending_ && other.allSet_) FillPendingOnes();
  if (onesPending_) {
    // All set with its words unfilled: the result is Other's words below
    // `common`, zero up to N and the words beyond N set. Memory outside the
    // span is zero already.
    if (spanFrom_ < spanTo_) {
      std::memset(words_ + spanFrom_, 0, static_cast<size_t>(spanTo_ - spanFrom_) * 4);
    }
    const int32_t copyFrom = std::min(other.spanFrom_, common);
    const int32_t copyTo = std::min(other.spanTo_, common);
    if (copyFrom < copyTo) {
      std::memcpy(words_ + copyFrom, other.words_ + copyFrom,
                  static_cast<size_t>(copyTo - copyFrom) * 4);
    }
    if (wordCount_ < AllocWords()) {
      std::memset(words_ + wordCount_, 0xFF, static_cast<size_t>(AllocWords() - wordCount_) * 4);
    }
    onesPending_ = false;
    spanFrom_ = 0;
    spanTo_ = AllocWords();
  } else if (allSet_) {
    // Every word is all ones: the result is Other's words.
    if (common > 0 && !other.onesPending_) {
      std::memcpy(words_, other.words_, static_cast<size_t>(common) * 4);
    }
  } else if (!other.onesPending_) {
    // Only the span's words can hold a bit to clear.
    const int32_t to = std::min(spanTo_, common);
    for (int32_t i = spanFrom_; i < to; ++i) words_[i] &= other.words_[i];
  }
  // Other's bits beyond its own N, then the words it does not have.
  if (common > 0 && common == other.wordCount_) words_[common - 1] &= other.MaskedWord(common - 1);
  const int32_t clearFrom = std::max(common, spanFrom_);
  const int32_t clearTo = std::min(wordCount_, spanTo_);
  if (clearFrom < clearTo) {
    std::memset(words_ + clearFrom, 0, static_cast<size_t>(clearTo - clearFrom) * 4);
  }
  // Below `common` a bit stays only where Other has one; the allocation's
  // words beyond N are as they were.
  const int32_t from = spanFrom_;
  const int32_t to = spanTo_;
  SpanNone();
  SpanCover(std::max(from, other.SetFrom()), std::min({to, other.SetTo(), common}));
  SpanCover(std::max(from, wordCount_), to);
  allSet_ = false;
}

void TRecordsBitmap::OrWith(const TRecordsBitmap& other) {
  if (&other == this || allSet_ || other.AllClear()) return;  // nothing to set
  DropCounts();
  ForgetListed();
  const int32_t common = std::min(wordCount_, other.wordCount_);
  if (common == 0) return;
  // Other's words outside its span are zero and change nothing.
  const int32_t from = std::min(other.SetFrom(), common);
  const int32_t to = std::min(other.SetTo(), common);
  const int32_t whole = std::min(to, common - 1);
  if (other.onesPending_) {
    if (from < whole) std::memset(words_ + from, 0xFF, static_cast<size_t>(whole - from) * 4);
  } else {
    for (int32_t i = from; i < whole; ++i) words_[i] |= other.words_[i];
  }
  if (to == common) words_[common - 1] |= other.MaskedWord(common - 1);
  SpanCover(from, to);
}

void TRecordsBitmap::Invert() {
  DropCounts();
  if (wordCount_ == 0) return;
  if (onesPending_ && wordCount_ * 4 == allocSize_) {
    // Every bit becomes clear: only the words of memory the span holds.
    ClearAll();
    return;
  }
  ForgetListed();
  FillPendingOnes();
  for (int32_t i = 0; i < wordCount_; ++i) words_[i] = ~words_[i];
  if (wordCount_ * 4 == allocSize_ && allSet_) {
    allSet_ = false;
    SpanNone();
  } else if (wordCount_ * 4 == allocSize_ && AllClear()) {
    allSet_ = true;
    SpanWhole();
  } else {
    allSet_ = false;
    SpanCover(0, wordCount_);
  }
}

void TRecordsBitmap::ClearListedWords() {
  for (const int32_t w : listed_) words_[w] = 0;
  listed_.clear();
}

void TRecordsBitmap::ClearAll() {
  if (AllClear()) {
    // Every word is zero already: nothing is listed.
    listed_.clear();
    listKnown_ = true;
    return;
  }
  DropCounts();
  if (listKnown_) {
    ClearListedWords();
  } else if (spanFrom_ < spanTo_) {
    // Memory outside the span is zero, pending ones or not.
    std::memset(words_ + spanFrom_, 0, static_cast<size_t>(spanTo_ - spanFrom_) * 4);
  }
  allSet_ = false;
  onesPending_ = false;
  SpanNone();
  listKnown_ = true;
}

void TRecordsBitmap::SetAll() {
  if (words_ == nullptr || allSet_) return;
  DropCounts();
  // The words are filled when needed; the span (and the list, when kept)
  // keeps telling which words
  // of memory are not zero.
  allSet_ = true;
  onesPending_ = true;
}

void TRecordsBitmap::Assign(const TRecordsBitmap& other) {
  if (&other == this) return;
  DropCounts();
  Grow(other.allocSize_);
  SetSize(other.recordCount_);
  // Other's list tells its set unless its ones are pending; this one's
  // pending ones past Other's allocation must stay ones.
  if (listKnown_ && other.listKnown_ && !other.allSet_ && other.allocSize_ > 0 &&
      (!onesPending_ || allocSize_ == other.allocSize_)) {
    AssignListed(other);
    return;
  }
  // Words past Other's allocation keep their contents.
  const bool ownTail = allocSize_ > other.allocSize_;
  if (other.allocSize_ > 0 && other.allSet_ && (allSet_ || !ownTail)) {
    // The whole allocation is (or stays) set: its ones wait to be filled,
    // the words in memory stay as they are (an all-set bitmap keeps its own).
    if (!allSet_) onesPending_ = true;
    allSet_ = true;
  } else if (other.allocSize_ > 0) {
    if (ownTail) FillPendingOnes();
    // Pending ones of this bitmap are all overwritten: its memory is the
    // span's words, cleared below as a plain set's are.
    if (onesPending_) {
      onesPending_ = false;
      allSet_ = false;
    }
    const int32_t otherWords = other.AllocWords();
    const bool same = (other.allSet_ && allSet_) || (other.AllClear() && AllClear());
    if (!same) {
      if (other.allSet_) {
        std::memset(words_, 0xFF, static_cast<size_t>(other.allocSize_));
      } else if (allSet_) {
        std::memcpy(words_, other.words_, static_cast<size_t>(other.allocSize_));
      } else {
        // Own span cleared, Other's span copied: the rest is zero on both.
        const int32_t clearTo = std::min(spanTo_, otherWords);
        if (spanFrom_ < clearTo) {
          std::memset(words_ + spanFrom_, 0, static_cast<size_t>(clearTo - spanFrom_) * 4);
        }
        if (!other.AllClear()) {
          std::memcpy(words_ + other.spanFrom_, other.words_ + other.spanFrom_,
                      static_cast<size_t>(other.spanTo_ - other.spanFrom_) * 4);
        }
      }
    }
    const int32_t tailFrom = std::max(spanFrom_, otherWords);
    const int32_t tailTo = spanTo_;
    SpanNone();
    if (!other.AllClear()) SpanCover(other.SetFrom(), other.SetTo());
    SpanCover(tailFrom, tailTo);
    allSet_ = other.allSet_ && (allSet_ || !ownTail);
    // The words below Other's allocation are Other's; those past it were
    // left as they were.
    if (other.listKnown_ && !other.allSet_ && !ownTail) {
      listed_ = other.listed_;
      listKnown_ = true;
    } else {
      ForgetListed();
    }
  }
  // The counts cover records 1..N, all within what was copied.
  if (other.countsValid_ && recordCount_ > 0) {
    counts_ = other.counts_;
    countsValid_ = true;
  }
}

void TRecordsBitmap::AssignListed(const TRecordsBitmap& other) {
  // Both sets are their listed words: this one's below Other's allocation
  // are cleared, Other's copied; the words past Other's allocation keep
  // their contents (and their place in the list).
  const int32_t otherWords = other.AllocWords();
  size_t kept = 0;
  for (const int32_t w : listed_) {
    if (w < otherWords)
      words_[w] = 0;
    else
      listed_[kept++] = w;
  }
  listed_.resize(kept);
  for (const int32_t w : other.listed_) words_[w] = other.words_[w];
  listed_.insert(listed_.end(), other.listed_.begin(), other.listed_.end());
  const int32_t tailFrom = std::max(spanFrom_, otherWords);
  const int32_t tailTo = spanTo_;
  SpanNone();
  if (!other.AllClear()) SpanCover(other.spanFrom_, other.spanTo_);
  SpanCover(tailFrom, tailTo);
  allSet_ = false;
  onesPending_ = false;
  if (other.countsValid_ && recordCount_ > 0) {
    counts_ = other.counts_;
    countsValid_ = true;
  }
}

void TRecordsBitmap::Swap(TRecordsBitmap& other) noexcept {
  std::swap(words_, other.words_);
  std::swap(allocSize_, other.allocSize_);
  std::swap(recordCount_, other.recordCount_);
  std::swap(wordCount_, other.wordCount_);
  counts_.swap(other.counts_);
  std::swap(countsValid_, other.countsValid_);
  std::swap(allSet_, other.allSet_);
  std::swap(onesPending_, other.onesPending_);
  std::swap(spanFrom_, other.spanFrom_);
  std::swap(spanTo_, other.spanTo_);
  listed_.swap(other.listed_);
  std::swap(listKnown_, other.listKnown_);
}

// ---- Pool -----------------------------------------------------------------

TRecordsBitmapStack::TRecordsBitmapStack() {
  idle_.reserve(kCapacity);
}

TRecordsBitmapStack::~TRecordsBitmapStack() {
  for (TRecordsBitmap* bitmap : idle_) delete bitmap;
}

TRecordsBitmap* TRecordsBitmapStack::Pop() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!idle_.empty()) {
      TRecordsBitmap* bitmap = idle_.back();
      idle_.pop_back();
      bitmap->ClearAll();
      return bitmap;
    }
  }
  return new TRecordsBitmap();
}

void TRecordsBitmapStack::Push(TRecordsBitmap*& bitmap) {
  TRecordsBitmap* given = bitmap;
  bitmap = nullptr;
  if (given == nullptr) return;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (idle_.size() < kCapacity) {
      idle_.push_back(given);
      return;
    }
  }
  delete given;
}

size_t TRecordsBitmapStack::IdleCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return idle_.size();
}

namespace {

// The pool's existence is guarded apart from its contents: New and Dispose
// share this lock, engine start and stop take it alone.
std::shared_mutex& PoolGuard() {
  static std::shared_mutex guard;
  return guard;
}

TRecordsBitmapStack*& PoolInstance() {
  static TRecordsBitmapStack* pool = nullptr;
  return pool;
}

}  // namespace

void InitRecordsBitmapPool() {
  std::unique_lock<std::shared_mutex> guard(PoolGuard());
  if (PoolInstance() == nullptr) PoolInstance() = new TRecordsBitmapStack();
}

void DoneRecordsBitmapPool() {
  TRecordsBitmapStack* pool;
  {
    std::unique_lock<std::shared_mutex> guard(PoolGuard());
    pool = PoolInstance();
    PoolInstance() = nullptr;
  }
  delete pool;
}

TRecordsBitmapStack* RecordsBitmapPool() {
  std::shared_lock<std::shared_mutex> guard(PoolGuard());
  return PoolInstance();
}

TRecordsBitmap* NewRecordsBitmap() {
  std::shared_lock<std::shared_mutex> guard(PoolGuard());
  TRecordsBitmapStack* pool = PoolInstance();
  return pool != nullptr ? pool->Pop() : new TRecordsBitmap();
}

void DisposeRecordsBitmap(TRecordsBitmap*& bitmap) {
  std::shared_lock<std::shared_mutex> guard(PoolGuard());
  TRecordsBitmapStack* pool = PoolInstance();
  if (pool != nullptr) {
    pool->Push(bitmap);
  } else {
    delete bitmap;
    bitmap = nullptr;
  }
}

}  // namespace ordo
