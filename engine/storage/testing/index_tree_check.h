#pragma once
// A whole-tree check for tests of the index pages: walks one index of an
// index file from its root and reports the first broken rule, or "" when
// the tree is sound. What it checks:
// - page types: the root is type 0 or 3, every other page 1 or 2, and every
//   leaf lies at the same depth;
// - keys ascend strictly within each page and along the leaves;
// - every inner entry holds the first key of its child and, where the index
//   keeps counts, the number of keys in the child's subtree (0 otherwise);
// - fill limits: a page below the root holds capacity div 2 .. capacity
//   entries (a compressed leaf at least one, packed into at most 4083
//   bytes, the packed size kept equal to a fresh recomputation); a root
//   with children holds at least two;
// - each level is one chain of prior and next links from left to right;
// - the free-page chain holds only free pages, none twice and none in the
//   tree, and, when the index is alone in the file, tree and chain together
//   hold every page of the file.
// The leaf entries (key, record number) come back in order.

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/index_file.h"
#include "engine/storage/page_cache.h"

namespace ordo::test {

using TKeyBytes = std::vector<uint8_t>;

class TTreeCheck {
 public:
  TTreeCheck(TIndexFile& file, TIndexCursorHooks& cursor, uint8_t slot)
      : file_(file), cursor_(cursor), slot_(slot) {}

  std::vector<std::pair<TKeyBytes, uint32_t>> Entries;
  uint32_t Height = 0;
  uint32_t TreePages = 0;
  uint32_t FreePages = 0;

  std::string Run(bool aloneInFile = true) {
    Entries.clear();
    levels_.clear();
    seen_.clear();
    Height = 0;
    leafDepth_ = 0;
    const uint32_t root = file_.GetRootPageNumber(slot_);
    std::string error;
    if (root != 0) {
      uint32_t total = 0;
      error = Walk(root, 1, nullptr, total);
      if (!error.empty()) return error;
      Height = leafDepth_;
      for (size_t level = 1; level < levels_.size(); ++level) {
        const auto& pages = levels_[level];
        for (size_t i = 0; i < pages.size(); ++i) {
          const uint32_t prior = i == 0 ? 0 : pages[i - 1].Number;
          const uint32_t next = i + 1 == pages.size() ? 0 : pages[i + 1].Number;
          if (pages[i].Prior != prior || pages[i].Next != next)
            return "links of page " + std::to_string(pages[i].Number) + " on level " +
                   std::to_string(level);
        }
      }
      for (size_t i = 1; i < Entries.size(); ++i)
        if (!(Entries[i - 1].first < Entries[i].first))
          return "leaf keys out of order at entry " + std::to_string(i + 1);
    }
    TreePages = uint32_t(seen_.size());
    // The free-page chain.
    FreePages = 0;
    std::set<uint32_t> freed;
    for (uint32_t n = file_.GetFreePageHead(slot_); n != 0;) {
      if (seen_.count(n) != 0) return "free page " + std::to_string(n) + " is in the tree";
      if (!freed.insert(n).second) return "free chain loops at " + std::to_string(n);
      TPage* page = nullptr;
      if (!file_.GetIndexPage(&cursor_, n, page, true)) return "free page unavailable";
      uint16_t storedCount = 0;
      std::memcpy(&storedCount, page->HeaderImage + 1, 2);
      const bool isFree = page->Free || (!page->IsModified() && storedCount == 0);
      const uint32_t next = page->NextPage;
      file_.UnpinPage(page);
      if (!isFree) return "page " + std::to_string(n) + " on the free chain is not free";
      ++FreePages;
      n = next;
    }
    if (aloneInFile && TreePages + FreePages != file_.GetNextPageNumber(slot_) - 1)
      return "pages lost: " + std::to_string(TreePages) + " in the tree, " +
             std::to_string(FreePages) + " free, " +
             std::to_string(file_.GetNextPageNumber(slot_) - 1) + " in the file";
    return {};
  }

 private:
  struct TLink {
    uint32_t Number, Prior, Next;
  };

  std::string Walk(uint32_t number, uint32_t level, const TKeyBytes* firstKey, uint32_t& total) {
    const std::string where = "page " + std::to_string(number) + ": ";
    if (!seen_.insert(number).second) return where + "reached twice";
    TPage* page = nullptr;
    if (!file_.GetIndexPage(&cursor_, number, page, false)) return where + "unavailable";
    // Copy what is needed and unpin at once.
    const uint8_t type = page->PageType;
    const bool leaf = page->IsLeaf();
    const bool compressed = page->IsCompressed();
    const bool counts = page->KeepsCounts();
    const uint32_t count = page->KeyCount;
    const uint32_t capacity = page->GetCapacity();
    const uint32_t packed = page->PackedSize;
    const bool lastOfLevel = page->NextPage == 0;
    const uint16_t k = page->KeySize;
    std::vector<TKeyBytes> keys;
    std::vector<uint32_t> pointers, below;
    for (uint32_t i = 1; i <= count; ++i) {
      keys.emplace_back(page->GetEntryKey(i), page->GetEntryKey(i) + k);
      pointers.push_back(page->GetEntryPointer(i));
      below.push_back(leaf ? 1 : page->GetEntryKeyCount(i));
    }
    // The packed size kept up to date with each change is the one a full
    // recomputation gives.
    TPage fresh;
    fresh.Assign(*page);
    // A page that counts its packing current is written as it is: its
    // image is the one a full recomputation gives.
    bool imageCurrent = true;
    if (page->PackedCurrent() && !page->Free) {
      TPage kept;
      kept.Assign(*page);
      std::vector<uint8_t> keptImage(kIndexPageSize);
      std::vector<uint8_t> freshImage(kIndexPageSize);
      kept.WritePage(keptImage.data());
      fresh.UpdateCompression();
      fresh.WritePage(freshImage.data());
      imageCurrent = keptImage == freshImage;
    }
    fresh.UpdateCompression();
    const bool packedCurrent = fresh.PackedSize == packed && imageCurrent;
    if (levels_.size() <= level) levels_.resize(level + 1);
    levels_[level].push_back({number, page->PriorPage, page->NextPage});
    if (page->Free) {
      file_.UnpinPage(page);
      return where + "flagged free";
    }
    file_.UnpinPage(page);

    const bool root = level == 1;
    if (root ? (type != ptRoot && type != ptRootLeaf) : (type != ptInner && type != ptLeaf))
      return where + "type " + std::to_string(type) + " on level " + std::to_string(level);
    if (count == 0) return where + "no keys";
    if (!packedCurrent) return where + "packed size " + std::to_string(packed) + " is stale";
    if (compressed) {
      if (packed > kPageEntrySpace) return where + "packed size " + std::to_string(packed);
    } else {
      if (count > capacity) return where + "above capacity";
      // The last leaf may hold fewer: a key that goes in after every other
      // of a full one leaves it full and starts a new one.
      if (!root && !(leaf && lastOfLevel) && count < capacity / 2)
        return where + "below half capacity";
    }
    if (type == ptRoot && count < 2) return where + "root with one child";
    for (uint32_t i = 1; i < count; ++i)
      if (!(keys[i - 1] < keys[i])) return where + "keys out of order at " + std::to_string(i + 1);
    if (firstKey != nullptr && keys[0] != *firstKey) return where + "parent key differs";

    total = 0;
    if (leaf) {
      if (leafDepth_ == 0) leafDepth_ = level;
      if (leafDepth_ != level) return where + "leaf at another depth";
      for (uint32_t i = 0; i < count; ++i) Entries.emplace_back(keys[i], pointers[i]);
      total = count;
      return {};
    }
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t sub = 0;
      std::string error = Walk(pointers[i], level + 1, &keys[i], sub);
      if (!error.empty()) return error;
      if (below[i] != (counts ? sub : 0))
        return where + "keys below of entry " + std::to_string(i + 1) + " is " +
               std::to_string(below[i]) + ", subtree holds " + std::to_string(sub);
      total += sub;
    }
    return {};
  }

  TIndexFile& file_;
  TIndexCursorHooks& cursor_;
  uint8_t slot_;
  std::vector<std::vector<TLink>> levels_;
  std::set<uint32_t> seen_;
  uint32_t leafDepth_ = 0;
};

}  // namespace ordo::test
