// B+-tree maintenance on index pages: inserting and deleting one key with
// splits, root growth, merges, borrowing and root collapse.
//
// The tree keeps every record number on its leaves; each inner entry holds
// the first key of its child's subtree, the child's page number and, where
// the index keeps counts, the number of keys in that subtree. The pages of
// one level are chained through their prior and next links.
//
// The cursor walks down before calling in here and leaves in its key path,
// for every level, the parent page and the position of the key. Going up a
// level reads the parent from the path; a stored parent position of 0 (a key
// below every entry of the parent) is taken as 1 and written back into the
// path, so that an insert going up never touches a position before entry 1.
//
// Every page fetched here is pinned while it is used and unpinned on every
// path out; pages are taken from and freed into the file that owns this
// page, through its narrow TPageOwner calls.

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/files/engine_error.h"
#include "engine/storage/index_page.h"
#include "engine/storage/page_cache.h"

namespace ordo {

namespace {

// A page of the cache held pinned for one scope.
class TPinnedPage {
 public:
  explicit TPinnedPage(TPageOwner& file) : file_(file) {}
  TPinnedPage(const TPinnedPage&) = delete;
  TPinnedPage& operator=(const TPinnedPage&) = delete;
  ~TPinnedPage() { file_.UnpinPage(Page); }

  TPage* operator->() const { return Page; }
  TPage& operator*() const { return *Page; }

  TPage* Page = nullptr;

 private:
  TPageOwner& file_;
};

TPageOwner& FileOf(const TPage& page) {
  if (page.Owner == nullptr) page.RaiseError(ORDO_INDEXCORRUPT);
  return *page.Owner;
}

// Fetches page n of the cursor's index. Tree maintenance runs under the
// table's write lock, where the change check cannot ask for a restart; a
// page that cannot be had leaves the tree unusable.
void Fetch(TPageOwner& file, TKeyCursorHooks* cursor, uint32_t n, TPinnedPage& into) {
  if (!file.GetIndexPage(cursor, n, into.Page, false) || into.Page == nullptr)
    file.RaisePageError(ORDO_INDEXCORRUPT, cursor->GetCurrentIndexNumber());
}

void Allocate(TPageOwner& file, TKeyCursorHooks* cursor, TPinnedPage& into) {
  if (!file.AllocatePage(cursor, into.Page) || into.Page == nullptr)
    file.RaisePageError(ORDO_INDEXCORRUPT, cursor->GetCurrentIndexNumber());
}

// Goes up to the parent level of the path, with position 0 normalised to 1,
// and answers the position there; restores the level on destruction.
class TLevelUp {
 public:
  explicit TLevelUp(TKeyPath& path) : path_(path), saved_(path.GetLevel()) {
    path_.Up();
    if (path_.GetPosition() == 0) path_.SetPosition(1);
  }
  TLevelUp(const TLevelUp&) = delete;
  TLevelUp& operator=(const TLevelUp&) = delete;
  ~TLevelUp() { path_.SetLevel(saved_); }

  uint32_t Position() const { return path_.GetPosition(); }

 private:
  TKeyPath& path_;
  uint32_t saved_;
};

// The parent of a page just split in two, whose key path the cursor holds
// at the left page's level: the entry of the left page takes its new count
// of keys below, and the right page's first key goes in after it (which may
// split the parent in turn).
void EnterSplitInParent(TPageOwner& file, TKeyCursorHooks* cursor, const TPage& left,
                        uint32_t leftKeys, const uint8_t* rightKey, uint32_t rightKeys,
                        uint32_t rightNumber) {
  TKeyPath& path = cursor->GetKeyPath();
  TPinnedPage parent(file);
  Fetch(file, cursor, path.GetParent(), parent);
  TLevelUp up(path);
  const uint32_t p = up.Position();
  if (p > parent->KeyCount || parent->GetEntryPointer(p) != left.GetNumber())
    left.RaiseError(ORDO_INDEXCORRUPT);
  parent->SetEntryKeyCount(p, leftKeys);
  parent->InsertPageKey(cursor, rightKey, rightKeys, rightNumber);
}

}  // namespace

void TPage::TakeEntries(const TPage& source, uint32_t from, uint32_t count, uint32_t at) {
  if (count == 0) return;
  if (source.KeySize != KeySize || from < 1 || from + count - 1 > source.KeyCount ||
      source.IsPlainLeaf() != IsPlainLeaf() ||
      at > KeyCount || uint32_t(KeyCount) + count > UINT16_MAX)
    RaiseError(ORDO_INDEXCORRUPT);
  const uint32_t size = EntrySize();
  const uint16_t oldCount = KeyCount;
  SetKeyCount(uint16_t(oldCount + count));
  uint8_t* gap = entries_.data() + size_t(at) * size;
  std::memmove(gap + size_t(count) * size, gap, size_t(oldCount - at) * size);
  std::memcpy(gap, source.Entry(from), size_t(count) * size);
  modified_ = true;
  MarkEntriesChanged();
}

void TPage::InsertPageKey(TKeyCursorHooks* cursor, const uint8_t* key, uint32_t keyCount,
                          uint32_t pointer) {
  TPageOwner& file = FileOf(*this);
  TKeyPath& path = cursor->GetKeyPath();
  const uint8_t slot = cursor->GetCurrentIndexNumber();

  uint32_t pos = path.GetPosition();
  if (pos > KeyCount) RaiseError(ORDO_INDEXCORRUPT);
  InsertEntry(key, pos);
  path.SetPosition(pos);
  SetEntryPointer(pos, pointer);
  SetEntryKeyCount(pos, keyCount);
  UpdateCompressionAfterInsert(pos);
  UpdateParentKey(cursor, GetEntryKey(pos));
  if (!IsFull()) return;

  const bool wasRoot = IsRoot();
  if (wasRoot && (path.GetLevel() != 1 || path.GetDepth() >= TKeyPath::kMaxLevels))
    RaiseError(ORDO_TABLEFULL);
  if (!wasRoot && !path.HasParent()) RaiseError(ORDO_INDEXCORRUPT);

  TPinnedPage right(file);
  Allocate(file, cursor, right);
  SplitPage(cursor, *right, pos);

  if (wasRoot) {
    TPinnedPage root(file);
    Allocate(file, cursor, root);
    root->SetPageType(ptRoot);
    uint32_t at = 0;
    root->InsertEntry(GetEntryKey(1), at);
    root->SetEntryPointer(at, GetNumber());
    root->SetEntryKeyCount(at, GetTotalKeys());
    root->InsertEntry(right->GetEntryKey(1), at);
    root->SetEntryPointer(at, right->GetNumber());
    root->SetEntryKeyCount(at, right->GetTotalKeys());
    root->UpdateCompression();
    file.SetRootPage(slot, root->GetNumber());
    path.SetPosition(2);
    return;
  }

  EnterSplitInParent(file, cursor, *this, GetTotalKeys(), right->GetEntryKey(1),
                     right->GetTotalKeys(), right->GetNumber());
}

bool TPage::InsertPackedSplit(TKeyCursorHooks* cursor, const uint8_t* key, uint32_t pointer) {
  TKeyPath& path = cursor->GetKeyPath();
  if (IsRoot() || !path.HasParent()) return false;
  // Not zeroed: every byte read from it is written first.
  auto halves = std::make_unique_for_overwrite<TPackedHalves>();
  if (!SplitPackedHalves(cursor, key, pointer, *halves)) return false;
  TPageOwner& file = FileOf(*this);
  // From here on as InsertPageKey and SplitPage: the right leaf, the links
  // of the level, the parent.
  TPinnedPage right(file);
  Allocate(file, cursor, right);
  right->SetPageType(ptLeaf);
  right->TakePackedEntries(halves->Right, halves->RightLength, halves->RightCount);
  TakePackedEntries(halves->All, halves->LeftLength, halves->LeftCount);
  path.SetPosition(halves->Position);
  if (NextPage != 0) {
    TPinnedPage sibling(file);
    Fetch(file, cursor, NextPage, sibling);
    sibling->SetPriorPage(right->GetNumber());
    right->SetNextPage(NextPage);
  } else {
    right->SetNextPage(0);
  }
  SetNextPage(right->GetNumber());
  right->SetPriorPage(GetNumber());

  EnterSplitInParent(file, cursor, *this, KeyCount, halves->RightFirstKey, right->KeyCount,
                     right->GetNumber());
  return true;
}

void TPage::SplitPage(TKeyCursorHooks* cursor, TPage& newPage, uint32_t position) {
  TPageOwner& file = FileOf(*this);
  const uint32_t n = KeyCount;
  const uint32_t moved = SplitMoves(n, position);
  const uint32_t kept = n - moved;
  // A compressed leaf's halves keep the d and t of every entry but the right
  // half's first, which loses the entry before it: their packed sizes come
  // from the stored lengths instead of packing every entry again.
  const bool compressed = IsCompressed();
  uint32_t keptPacked = 0;
  uint32_t movedPacked = 0;
  if (compressed) {
    if (!PackedCurrent()) UpdateCompression();
    for (uint32_t i = 1; i <= kept; ++i) keptPacked += StoredLength(i);
    movedPacked = PackedSize - keptPacked;
  }
  const uint8_t type = IsLeaf() ? ptLeaf : ptInner;
  SetPageType(type);
  newPage.SetPageType(type);
  newPage.SetKeyCount(0);
  newPage.TakeEntries(*this, kept + 1, moved, 0);
  SetKeyCount(uint16_t(kept));

  if (NextPage != 0) {
    TPinnedPage sibling(file);
    Fetch(file, cursor, NextPage, sibling);
    sibling->SetPriorPage(newPage.GetNumber());
    newPage.SetNextPage(NextPage);
  } else {
    newPage.SetNextPage(0);
  }
  SetNextPage(newPage.GetNumber());
  newPage.SetPriorPage(GetNumber());
  modified_ = true;
  newPage.modified_ = true;
  if (!compressed) {
    UpdateCompression();
    newPage.UpdateCompression();
    return;
  }
  PackedSize = keptPacked;
  MarkPacked();
  if (newPage.KeyCount > 0) {
    const uint32_t before = newPage.StoredLength(1);
    movedPacked = movedPacked - before + newPage.CompressEntry(1);
  }
  newPage.PackedSize = movedPacked;
  newPage.MarkPacked();

  // Compressed halves are balanced by packed size, one entry at a time.
  if (PackedSize > kPageEntrySpace) {
    while (PackedSize > kPageEntrySpace && KeyCount > 1) {
      // The last entry goes in front of the right half, whose first entry
      // then follows it again.
      PackedSize -= StoredLength(KeyCount);
      newPage.TakeEntries(*this, KeyCount, 1, 0);
      SetKeyCount(uint16_t(KeyCount - 1));
      MarkPacked();
      uint32_t packed = newPage.PackedSize + newPage.CompressEntry(1);
      if (newPage.KeyCount > 1) {
        packed -= newPage.StoredLength(2);
        packed += newPage.CompressEntry(2);
      }
      newPage.PackedSize = packed;
      newPage.MarkPacked();
    }
  } else {
    while (newPage.PackedSize > kPageEntrySpace && newPage.KeyCount > 1) {
      // The right half's first entry goes to the end of this page, after
      // the entry it followed before the split.
      TakeEntries(newPage, 1, 1, KeyCount);
      PackedSize += CompressEntry(KeyCount);
      MarkPacked();
      const uint32_t removedLength = newPage.StoredLength(1);
      uint32_t first = 1;
      newPage.RemoveEntry(first);
      newPage.UpdateCompressionAfterRemove(1, removedLength);
    }
  }
  if (PackedSize > kPageEntrySpace || newPage.PackedSize > kPageEntrySpace)
    RaiseError(ORDO_INDEXCORRUPT);
}

void TPage::UpdateParentKey(TKeyCursorHooks* cursor, const uint8_t* key) {
  TKeyPath& path = cursor->GetKeyPath();
  if (!path.HasParent() || path.GetPosition() != 1) return;
  TPageOwner& file = FileOf(*this);
  TPinnedPage parent(file);
  Fetch(file, cursor, path.GetParent(), parent);
  TLevelUp up(path);
  const uint32_t p = up.Position();
  if (p > parent->KeyCount) RaiseError(ORDO_INDEXCORRUPT);
  if (std::memcmp(parent->GetEntryKey(p), key, KeySize) != 0) {
    parent->SetEntryKey(p, key);
    parent->UpdateCompression();
  }
  parent->UpdateParentKey(cursor, parent->GetEntryKey(p));
}

void TPage::DeletePageKey(TKeyCursorHooks* cursor) {
  TPageOwner& file = FileOf(*this);
  TKeyPath& path = cursor->GetKeyPath();
  const uint8_t slot = cursor->GetCurrentIndexNumber();

  uint32_t pos = path.GetPosition();
  const uint32_t removedAt = pos;
  const uint32_t removedLength =
      IsCompressed() && pos >= 1 && pos <= KeyCount ? StoredLength(pos) : 0;
  RemoveEntry(pos);
  path.SetPosition(pos);
  UpdateCompressionAfterRemove(removedAt, removedLength);
  if (KeyCount > 0) UpdateParentKey(cursor, GetEntryKey(pos));

  const bool hasParent = path.HasParent();
  if (hasParent == IsRoot()) RaiseError(ORDO_INDEXCORRUPT);

  if (!hasParent) {
    // Root rules: an empty root goes, a root left with one child hands the
    // root over to that child.
    if (KeyCount == 0) {
      SetPriorPage(0);
      SetNextPage(0);
      file.FreePage(cursor, this);
      file.SetRootPage(slot, 0);
    } else if (PageType == ptRoot && KeyCount == 1) {
      const uint32_t child = GetEntryPointer(1);
      if (child == 0 || child == GetNumber()) RaiseError(ORDO_INDEXCORRUPT);
      file.SetRootPage(slot, child);
      SetPriorPage(0);
      SetNextPage(0);
      file.FreePage(cursor, this);
      TPinnedPage root(file);
      Fetch(file, cursor, child, root);
      root->SetPageType(root->IsLeaf() ? ptRootLeaf : ptRoot);
      root->SetPriorPage(0);
      root->SetNextPage(0);
      root->UpdateCompression();
    }
    return;
  }

  if (IsCompressed()) {
    // A compressed leaf changes the tree only when it became empty.
    if (KeyCount > 0) return;
    TPinnedPage parent(file);
    Fetch(file, cursor, path.GetParent(), parent);
    TLevelUp up(path);
    const uint32_t p = up.Position();
    if (p > parent->KeyCount || parent->GetEntryPointer(p) != GetNumber())
      RaiseError(ORDO_INDEXCORRUPT);
    if (NextPage != 0) {
      TPinnedPage next(file);
      Fetch(file, cursor, NextPage, next);
      next->SetPriorPage(PriorPage);
    }
    if (PriorPage != 0) {
      TPinnedPage prior(file);
      Fetch(file, cursor, PriorPage, prior);
      prior->SetNextPage(NextPage);
    }
    SetPriorPage(0);
    SetNextPage(0);
    file.FreePage(cursor, this);
    parent->DeletePageKey(cursor);
    return;
  }

  if (KeyCount >= GetCapacity() / 2) return;

  TPinnedPage parent(file);
  Fetch(file, cursor, path.GetParent(), parent);
  TLevelUp up(path);
  const uint32_t p = up.Position();
  const uint32_t parentCount = parent->KeyCount;
  if (p > parentCount || parent->GetEntryPointer(p) != GetNumber()) RaiseError(ORDO_INDEXCORRUPT);

  if (p == parentCount || p != 1) {
    // The left sibling, which must be the parent's entry p - 1.
    if (PriorPage == 0 || p < 2 || parent->GetEntryPointer(p - 1) != PriorPage)
      RaiseError(ORDO_INDEXCORRUPT);
    TPinnedPage left(file);
    Fetch(file, cursor, PriorPage, left);
    if (left->KeySize != KeySize || left->IsLeaf() != IsLeaf()) RaiseError(ORDO_INDEXCORRUPT);
    if (GetCapacity() > uint32_t(KeyCount) + left->KeyCount) {
      MergeIntoPrior(cursor, *left);
      file.FreePage(cursor, this);
      parent->SetEntryKeyCount(p - 1, left->GetTotalKeys());
      parent->DeletePageKey(cursor);
    } else {
      BorrowFromPrior(*left);
      parent->SetEntryKey(p, GetEntryKey(1));
      parent->SetEntryKeyCount(p, GetTotalKeys());
      parent->SetEntryKeyCount(p - 1, left->GetTotalKeys());
      parent->UpdateCompression();
    }
  } else {
    if (NextPage == 0 || parent->GetEntryPointer(p + 1) != NextPage) RaiseError(ORDO_INDEXCORRUPT);
    TPinnedPage right(file);
    Fetch(file, cursor, NextPage, right);
    if (right->KeySize != KeySize || right->IsLeaf() != IsLeaf()) RaiseError(ORDO_INDEXCORRUPT);
    if (GetCapacity() > uint32_t(KeyCount) + right->KeyCount) {
      MergeIntoNext(cursor, *right);
      file.FreePage(cursor, this);
      parent->SetEntryKey(p + 1, right->GetEntryKey(1));
      parent->SetEntryKeyCount(p + 1, right->GetTotalKeys());
      parent->UpdateCompression();
      parent->DeletePageKey(cursor);
    } else {
      BorrowFromNext(*right);
      parent->SetEntryKeyCount(p, GetTotalKeys());
      parent->SetEntryKey(p + 1, right->GetEntryKey(1));
      parent->SetEntryKeyCount(p + 1, right->GetTotalKeys());
      parent->UpdateCompression();
    }
  }
}

void TPage::MergeIntoPrior(TKeyCursorHooks* cursor, TPage& prior) {
  TPageOwner& file = FileOf(*this);
  prior.TakeEntries(*this, 1, KeyCount, prior.KeyCount);
  SetKeyCount(0);
  if (NextPage != 0) {
    TPinnedPage next(file);
    Fetch(file, cursor, NextPage, next);
    next->SetPriorPage(prior.GetNumber());
  }
  prior.SetNextPage(NextPage);
  SetPriorPage(0);
  SetNextPage(0);
  prior.UpdateCompression();
  UpdateCompression();
}

void TPage::MergeIntoNext(TKeyCursorHooks* cursor, TPage& next) {
  TPageOwner& file = FileOf(*this);
  next.TakeEntries(*this, 1, KeyCount, 0);
  SetKeyCount(0);
  if (PriorPage != 0) {
    TPinnedPage prior(file);
    Fetch(file, cursor, PriorPage, prior);
    prior->SetNextPage(next.GetNumber());
  }
  next.SetPriorPage(PriorPage);
  SetPriorPage(0);
  SetNextPage(0);
  next.UpdateCompression();
  UpdateCompression();
}

void TPage::BorrowFromPrior(TPage& prior) {
  const uint32_t total = uint32_t(prior.KeyCount) + KeyCount;
  const uint32_t keep = (total + 1) / 2;
  if (keep < prior.KeyCount) {
    const uint32_t moved = prior.KeyCount - keep;
    TakeEntries(prior, keep + 1, moved, 0);
    prior.SetKeyCount(uint16_t(keep));
  }
  prior.UpdateCompression();
  UpdateCompression();
}

void TPage::BorrowFromNext(TPage& next) {
  const uint32_t total = uint32_t(next.KeyCount) + KeyCount;
  const uint32_t keep = total / 2;
  if (keep > KeyCount) {
    const uint32_t moved = keep - KeyCount;
    TakeEntries(next, 1, moved, KeyCount);
    const uint32_t size = next.EntrySize();
    std::memmove(next.entries_.data(), next.entries_.data() + size_t(moved) * size,
                 size_t(next.KeyCount - moved) * size);
    next.SetKeyCount(uint16_t(next.KeyCount - moved));
  }
  next.UpdateCompression();
  UpdateCompression();
}

}  // namespace ordo
