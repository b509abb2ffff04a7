#pragma once
// A small stand-in for the cursor's key navigation, for tests and benchmarks
// of the index pages on their own.
//
// TTreeTestCursor supplies what the page searches and the tree maintenance
// ask of a cursor: the current index number, a 64-level key path and a
// byte-wise key comparison (memcmp order over the key size). Its
// InsertKey, DeleteKey and FindKey walk down from the root the way the
// cursor does: on the way down each inner entry passed through has its
// keys-below count raised (insert) or lowered (delete) by one, and every
// level's position is left in the key path (the insert position at inner
// levels, which is 0 for a key below every entry).
//
// Keys are given as key-size byte arrays; a non-unique index's keys end with
// their record id, so every key in a tree is distinct.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/files/engine_error.h"
#include "engine/storage/index_file.h"
#include "engine/storage/page_cache.h"

namespace ordo::test {

class TTreeTestCursor : public TKeyCursorHooks {
 public:
  explicit TTreeTestCursor(TIndexFile& file, uint8_t index = 0) : File(file), Index(index) {}

  uint8_t GetCurrentIndexNumber() const override { return Index; }
  bool ReadLockTable() override { return false; }
  uint32_t GetReadAheadCount(uint32_t max, bool) override { return max; }
  TKeyPath& GetKeyPath() override { return Path; }
  int CompareKeys(const uint8_t* entryKey, const uint8_t* searchKey, uint32_t length) override {
    ++Comparisons;
    const int c = std::memcmp(entryKey, searchKey, length);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }

  // Inserts a key that is not in the index yet.
  void InsertKey(const uint8_t* key, uint32_t pointer) {
    Path.Reset();
    uint32_t number = File.GetRootPageNumber(Index);
    if (number == 0) {
      TPage* root = nullptr;
      Check(File.AllocatePage(this, root));
      root->SetPageType(ptRootLeaf);
      File.SetRootPage(Index, root->GetNumber());
      Path.SetPosition(0);
      Run(root, [&](TPage* page) { page->InsertPageKey(this, key, 1, pointer); });
      return;
    }
    for (;;) {
      TPage* page = Get(number);
      uint32_t pos = 0;
      page->FindInsertPosition(this, key, pos);
      Path.SetPosition(pos);
      if (page->IsLeaf()) {
        Run(page, [&](TPage* p) { p->InsertPageKey(this, key, 1, pointer); });
        return;
      }
      const uint32_t e = std::max<uint32_t>(pos, 1);
      page->SetEntryKeyCount(e, page->GetEntryKeyCount(e) + 1);
      const uint32_t child = page->GetEntryPointer(e);
      File.UnpinPage(page);
      Check(Path.Down(number));
      number = child;
    }
  }

  // Deletes a key; False (nothing changed) when it is not in the index.
  bool DeleteKey(const uint8_t* key) {
    uint32_t pointer = 0, before = 0;
    if (!FindKey(key, pointer, before)) return false;
    Path.Reset();
    uint32_t number = File.GetRootPageNumber(Index);
    for (;;) {
      TPage* page = Get(number);
      uint32_t pos = 0;
      page->FindDeletePosition(this, key, pos);
      Path.SetPosition(pos);
      if (page->IsLeaf()) {
        Run(page, [&](TPage* p) { p->DeletePageKey(this); });
        return true;
      }
      page->SetEntryKeyCount(pos, page->GetEntryKeyCount(pos) - 1);
      const uint32_t child = page->GetEntryPointer(pos);
      File.UnpinPage(page);
      Check(Path.Down(number));
      number = child;
    }
  }

  // Walks down with SearchKey and a count from 0: True when the key is in
  // the index, with its record number and the number of keys before it.
  bool FindKey(const uint8_t* key, uint32_t& pointer, uint32_t& keysBefore) {
    Path.Reset();
    keysBefore = 0;
    pointer = 0;
    uint32_t number = File.GetRootPageNumber(Index);
    if (number == 0) return false;
    for (;;) {
      TPage* page = Get(number);
      uint32_t pos = 0;
      const bool equal = page->SearchKey(this, key, false, pos, keysBefore);
      Path.SetPosition(pos);
      const uint32_t next = page->GetEntryPointer(pos);
      const bool leaf = page->IsLeaf();
      File.UnpinPage(page);
      if (leaf) {
        pointer = next;
        return equal;
      }
      Check(Path.Down(number));
      number = next;
    }
  }

  TIndexFile& File;
  uint8_t Index;
  TKeyPath Path;
  uint64_t Comparisons = 0;

 private:
  static void Check(bool ok) {
    if (!ok) RaiseEngineError(ORDO_INDEXCORRUPT);
  }
  TPage* Get(uint32_t number) {
    TPage* page = nullptr;
    Check(File.GetIndexPage(this, number, page, false));
    return page;
  }
  // Runs f on a pinned page and unpins it on every path out.
  template <class F>
  void Run(TPage* page, F f) {
    try {
      f(page);
    } catch (...) {
      File.UnpinPage(page);
      throw;
    }
    File.UnpinPage(page);
  }
};

}  // namespace ordo::test
