#pragma once
// TIndexLoader: builds one index's B+-tree bottom-up from its keys handed in
// key order, in place of inserting them one by one.
//
// Leaves are filled to what the page format allows (capacity entries, or a
// packed size up to 4083 bytes on a compressed leaf); each finished page
// hands its first key, page number and key total to the level above, whose
// pages fill the same way, so every inner entry holds its child's first key
// and, where the index keeps counts, the keys in the child's subtree. The
// pages of each level are chained through their prior and next links. The
// last two pages of a level are balanced at the end, so that no page below
// the root holds fewer than capacity div 2 entries (as the tree code keeps
// them), and the single page of the top level becomes the root (type 3 for a
// leaf, 0 otherwise), which Finish hands to the index header. The tree built
// is the one the tree code, its searches and the table check accept.
//
// Pages come from the index's own free chain first, then from the end of the
// file, through the owner's AllocatePage, and go through its page cache: the
// page of each level that fills stays pinned, every
// finished page is left modified for the cache to write when it needs room
// (the last two pages of a level are balanced at the end, the earlier one
// fetched again and its parent entry's count corrected).
// Until Finish has set the root, the index's root stays as it was (0 for a
// new index); a loader destroyed before that gives every page it took back
// to the index's free chain, so a failed build leaves no page behind.
//
// Keys must ascend strictly in the cursor's key order (a unique index's
// caller drops repeats first); a key that does not raises ORDO_INDEXCORRUPT.

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/storage/index_page.h"
#include "engine/storage/page_cache.h"

namespace ordo {

class TIndexLoader {
 public:
  // The cursor names the index (its current index number) and gives the key
  // order; the owner is the index file the pages belong to.
  TIndexLoader(TPageOwner& owner, TKeyCursorHooks* cursor);
  ~TIndexLoader();
  TIndexLoader(const TIndexLoader&) = delete;
  TIndexLoader& operator=(const TIndexLoader&) = delete;

  // Adds the next key with its record number.
  void Add(const uint8_t* key, uint32_t recordNo);
  // Adds count keys whose order the caller made (key i, from 0, is the one
  // make(i) answers; it must not raise), with record numbers firstRecord
  // on. The first of them is checked against the key before it as Add
  // checks; each further one goes straight to the end of its leaf, without
  // a comparison, while the leaf has room.
  template <class Make>
  void AddRun(uint32_t count, uint32_t firstRecord, Make&& make);
  // Completes the tree and sets it as the index's root (0 when no key came);
  // answers the root page number.
  uint32_t Finish();

  uint64_t KeyCount() const { return keys_; }

 private:
  // One level of the tree being built: the page filling now (pinned) and
  // the number of the page before it (0 while there is none), which the end
  // may balance with the last.
  struct TLevel {
    TPage* Current = nullptr;
    uint32_t Prior = 0;
  };

  void AddEntry(uint32_t level, const uint8_t* key, uint32_t pointer, uint32_t keysBelow);
  // Appends an entry to the page; False (the page unchanged) when it does
  // not fit.
  bool Append(TPage& page, const uint8_t* key, uint32_t pointer, uint32_t keysBelow);
  TPage* NewPage(uint32_t level);
  // Unpins a finished page of the level and hands its first key, number and
  // key total to the level above.
  void Emit(uint32_t level, TPage* page);
  void Release(TPage*& page) noexcept;
  void FreeTakenPages() noexcept;

  TPageOwner& owner_;
  TKeyCursorHooks* cursor_;
  uint8_t slot_;
  std::vector<TLevel> levels_;
  std::vector<uint32_t> taken_;
  std::vector<uint8_t> lastKey_;
  uint64_t keys_ = 0;
  bool finished_ = false;
};

template <class Make>
void TIndexLoader::AddRun(uint32_t count, uint32_t firstRecord, Make&& make) {
  for (uint32_t i = 0; i < count;) {
    TPage* leaf = levels_.empty() ? nullptr : levels_[0].Current;
    uint32_t taken = 0;
    uint8_t* entry = nullptr;
    if (i > 0 && !finished_ && leaf != nullptr && leaf->IsLeaf() && !leaf->IsCompressed())
      entry = leaf->AppendBlankEntries(count - i, taken);
    if (entry == nullptr) {
      // The run's first key, a new or full leaf: the general way.
      Add(make(i), firstRecord + i);
      ++i;
      continue;
    }
    const uint32_t keySize = leaf->KeySize;
    const uint32_t step = leaf->EntrySize();
    const uint8_t* key = nullptr;
    for (uint32_t j = 0; j < taken; ++j, entry += step) {
      key = make(i + j);
      std::memcpy(entry, key, keySize);
      const uint32_t recordNo = firstRecord + i + j;
      std::memcpy(entry + keySize, &recordNo, sizeof recordNo);
    }
    std::memcpy(lastKey_.data(), key, lastKey_.size());
    keys_ += taken;
    i += taken;
  }
}

}  // namespace ordo
