#include "engine/storage/page_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/files/engine_error.h"
#include "engine/files/scrambler.h"
#include "engine/storage/index_file.h"
#include "engine/storage/testing/index_fakes.h"
#include "platform/testing/os_faults.h"
#include "platform/testing/temp_folder.h"

namespace ordo {
namespace {

using platform::test::TOsCall;
using platform::test::TOsFault;
using platform::test::TScopedOsFaults;
using test::TFakeIndexCursor;
using test::TFakeIndexTable;

using test::ErrorCodeOf;

TIndexDescriptor Def(std::string_view name, uint8_t temporary = 0) {
  TIndexDescriptor d;
  std::memset(&d, 0, sizeof d);
  d.Name.Assign(name);
  d.KeySize = 6;
  d.Unique = 1;
  d.KeyCompression = kcTrailingZeros;
  d.FieldCount = 1;
  d.FieldNumbers[0] = 1;
  d.Temporary = temporary;
  return d;
}

// A page of the given type with one more entry, its key made of `tag` bytes.
void FillAs(TPage* page, uint8_t type, uint8_t tag) {
  page->SetPageType(type);
  std::vector<uint8_t> key(page->KeySize, tag);
  uint32_t pos = page->KeyCount;
  page->InsertEntry(key.data(), pos);
  page->SetEntryPointer(pos, tag);
  page->UpdateCompression();
}

// A root leaf with one more key made of `tag` bytes.
void Fill(TPage* page, uint8_t tag) {
  FillAs(page, ptRootLeaf, tag);
}

class PageCacheTest : public ::testing::Test {
 protected:
  PageCacheTest() {
    table_.PrivateDir = folder_.Path();
    file_ = std::make_unique<TIndexFile>(&table_);
    file_->FileName = folder_.File("EXAMENES.IDX");
    file_->Exclusive = true;
    file_->CreateFile();
    file_->DefinePrimaryIndex(Def(""));
    file_->WriteHeader(false);
    table_.FilesChanged = false;
  }

  TPage* Get(uint32_t number, bool headerOnly = false) {
    TPage* page = nullptr;
    EXPECT_TRUE(file_->GetIndexPage(&cursor_, number, page, headerOnly));
    return page;
  }

  TPage* Allocate() {
    TPage* page = nullptr;
    EXPECT_TRUE(file_->AllocatePage(&cursor_, page));
    return page;
  }

  // Appends a filled page and unpins it.
  uint32_t AppendFilled(uint8_t tag) {
    TPage* page = Allocate();
    Fill(page, tag);
    file_->UnpinPage(page);
    return page->GetNumber();
  }

  // Appends a page of the given type and unpins it.
  uint32_t AppendTyped(uint8_t type, uint8_t tag) {
    TPage* page = Allocate();
    FillAs(page, type, tag);
    file_->UnpinPage(page);
    return page->GetNumber();
  }

  // Fetches a page and lets it go at once.
  void Touch(uint32_t number) { file_->UnpinPage(Get(number)); }

  std::string Disk() const { return platform::test::ReadFileText(file_->FileName); }

  // The stored image of a page as the file holds it.
  static std::string ImageOf(TPage* page) {
    std::string image(kIndexPageSize, '\0');
    page->WritePage(reinterpret_cast<uint8_t*>(image.data()));
    return image;
  }

  // Ends an open change on page number: written out and dropped from the
  // cache first when asked, then restored (the change failed) or not.
  void EndChange(uint32_t number, bool writtenAndEvicted, bool restore) {
    if (writtenAndEvicted) {
      ASSERT_TRUE(file_->WriteDirtyPages(false));
      file_->DiscardPages(false);
      ASSERT_EQ(file_->GetPageCache(0).Peek(number), nullptr);
    }
    if (restore) file_->RestoreBeforeImages();
    file_->CloseBeforeImages();
  }
  // The next write-back stores image as page number.
  void ExpectWrittenAs(uint32_t number, const std::string& image) {
    ASSERT_TRUE(file_->WriteDirtyPages(false));
    EXPECT_EQ(Disk().substr(size_t(number) * kIndexPageSize, kIndexPageSize), image);
  }

  platform::test::TTempFolder folder_;
  TFakeIndexTable table_;
  TFakeIndexCursor cursor_;
  std::unique_ptr<TIndexFile> file_;
};

TEST_F(PageCacheTest, AppendedPagesStartAtOneAndStopAtTheSizeLimit) {
  TPage* page = Allocate();
  EXPECT_EQ(page->GetNumber(), 1u);
  EXPECT_EQ(page->GetPinCount(), 1);
  EXPECT_EQ(page->KeySize, 6);
  EXPECT_EQ(page->CompressionMode, kcTrailingZeros);
  EXPECT_EQ(file_->GetNextPageNumber(0), 2u);
  EXPECT_TRUE(file_->IsHeaderChanged());
  Fill(page, 0x41);
  const std::string image = ImageOf(page);
  file_->UnpinPage(page);
  EXPECT_TRUE(file_->WriteDirtyPages(false));
  EXPECT_FALSE(page->IsModified());
  EXPECT_EQ(Disk().size(), 8192u);
  EXPECT_EQ(Disk().substr(4096), image);
  EXPECT_FALSE(file_->WriteDirtyPages(false));

  file_->SetNextPageNumber(0, 976561);
  TPage* last = Get(976561);  // appended in memory, never read
  EXPECT_EQ(last->KeyCount, 0);
  file_->UnpinPage(last);
  EXPECT_EQ(file_->GetNextPageNumber(0), 976562u);
  TPage* none = nullptr;
  EXPECT_EQ(ErrorCodeOf([&] { file_->GetIndexPage(&cursor_, 976562, none, false); }),
            ORDO_TABLEFULL);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(ErrorCodeOf([&] { file_->GetIndexPage(&cursor_, 0, none, false); }), ORDO_INDEXCORRUPT);
  file_->DiscardPages(false);
}

TEST_F(PageCacheTest, DirtyPagesAreWrittenInSortedRuns) {
  table_.Settings.IndexBufferSize = 8 * 8192;
  file_->TrimPageCache();
  std::vector<TPage*> pages;
  for (uint32_t n : {10u, 7u, 8u}) {
    file_->SetNextPageNumber(0, n);
    TPage* page = Get(n);
    Fill(page, uint8_t(n));
    pages.push_back(page);
    file_->UnpinPage(page);
  }
  file_->SetNextPageNumber(0, 11);
  std::vector<std::string> images;
  for (TPage* page : pages) images.push_back(ImageOf(page));

  TScopedOsFaults faults;
  EXPECT_TRUE(file_->WriteDirtyPages(false));
  EXPECT_EQ(faults.Calls(TOsCall::Pwrite) + faults.Calls(TOsCall::Write), 2);
  const std::string disk = Disk();
  ASSERT_EQ(disk.size(), 11u * 4096);
  EXPECT_EQ(disk.substr(28672, 4096), images[1]);
  EXPECT_EQ(disk.substr(32768, 4096), images[2]);
  EXPECT_EQ(disk.substr(40960, 4096), images[0]);
  EXPECT_EQ(disk.substr(36864, 4096), std::string(4096, '\0'));
  EXPECT_TRUE(table_.FilesChanged);
}

// A long run goes out in pieces: the write buffer stays at most 256 KiB
// however many consecutive pages a write-out holds (a whole tree written at
// once), and every page still lands at its own offset.
TEST_F(PageCacheTest, LongRunsAreWrittenInBoundedPieces) {
  constexpr uint32_t kPiece = (256u << 10) / 4096;  // pages of the largest write
  constexpr uint32_t kPages = 2 * kPiece + 5;
  constexpr uint32_t kSeam = kPiece + 1;  // past the first piece
  table_.Settings.IndexBufferSize = (kPages + 8) * 8192;
  file_->TrimPageCache();
  for (uint32_t n = 1; n <= kPages; ++n) {
    TPage* page = Allocate();
    ASSERT_EQ(page->GetNumber(), n);
    if (n == 1 || n == kSeam - 1 || n == kSeam || n == kPages) Fill(page, uint8_t(n));
    file_->UnpinPage(page);
  }
  const std::string last = ImageOf(file_->GetPageCache(0).Peek(kPages));
  const std::string seam = ImageOf(file_->GetPageCache(0).Peek(kSeam));

  TScopedOsFaults faults;
  EXPECT_TRUE(file_->WriteDirtyPages(false));
  EXPECT_GE(faults.Calls(TOsCall::Pwrite) + faults.Calls(TOsCall::Write), 3);
  const std::string disk = Disk();
  ASSERT_EQ(disk.size(), (kPages + 1) * size_t(4096));
  EXPECT_EQ(disk.substr(size_t(kSeam) * 4096, 4096), seam);
  EXPECT_EQ(disk.substr(size_t(kPages) * 4096, 4096), last);
  size_t modified = 0;
  file_->GetPageCache(0).ForEach([&](const TPage& page) { modified += page.IsModified(); });
  EXPECT_EQ(modified, 0u);
}

TEST_F(PageCacheTest, FailedWriteKeepsPagesModified) {
  // Every write fails, with an error or by moving 100 bytes and then nothing.
  struct TCase {
    const char* Name;
    std::vector<TOsFault> Faults;
  };
  const TCase cases[] = {
      {"ENOSPC", {{TOsCall::Pwrite, ENOSPC, 0, -1}, {TOsCall::Write, ENOSPC, 0, -1}}},
      {"short write",
       {{TOsCall::Pwrite, 0, 0, 1, 100},
        {TOsCall::Pwrite, 0, 1, -1, 0},
        {TOsCall::Write, 0, 0, 1, 100},
        {TOsCall::Write, 0, 1, -1, 0}}},
  };
  uint8_t tag = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    file_->DiscardPages(false);
    const uint32_t first = AppendFilled(++tag);
    const uint32_t second = AppendFilled(++tag);
    TPage* pages[] = {Get(first), Get(second)};
    const std::string images[] = {ImageOf(pages[0]), ImageOf(pages[1])};
    for (TPage* page : pages) file_->UnpinPage(page);
    const std::string before = Disk();
    {
      TScopedOsFaults faults;
      for (const TOsFault& f : c.Faults) faults.Add(f);
      EXPECT_EQ(ErrorCodeOf([&] { file_->WriteDirtyPages(false); }), ORDO_WRITEERR);
      EXPECT_GE(faults.Injected(TOsCall::Pwrite) + faults.Injected(TOsCall::Write), 1);
    }
    size_t modified = 0;
    file_->GetPageCache(0).ForEach([&](const TPage& page) { modified += page.IsModified(); });
    EXPECT_EQ(modified, 2u);
    // The retry writes both pages whole, as their images are.
    EXPECT_TRUE(file_->WriteDirtyPages(false));
    const std::string disk = Disk();
    ASSERT_GE(disk.size(), (second + 1) * kIndexPageSize);
    EXPECT_EQ(disk.substr(first * kIndexPageSize, kIndexPageSize), images[0]);
    EXPECT_EQ(disk.substr(second * kIndexPageSize, kIndexPageSize), images[1]);
    EXPECT_EQ(disk.substr(0, first * kIndexPageSize), before.substr(0, first * kIndexPageSize));
    file_->DiscardPages(false);
    TPage* back = Get(second);
    EXPECT_EQ(back->GetEntryPointer(1), uint32_t(tag));
    file_->UnpinPage(back);
  }
}

TEST_F(PageCacheTest, PinnedOrModifiedPagesAreNeverEvicted) {
  ASSERT_EQ(file_->CacheLimit(), 2u);
  const TItemCache<TPage>& cache = file_->GetPageCache(0);
  std::vector<TPage*> pinned;
  for (int i = 0; i < 7; ++i) pinned.push_back(Allocate());  // pinned, more than the budget
  EXPECT_EQ(cache.Count(), 7u);
  EXPECT_EQ(cache.Capacity(), 10u);  // grown 2 -> 6 -> 10
  for (TPage* page : pinned) {
    Fill(page, uint8_t(page->GetNumber()));
    EXPECT_EQ(cache.Peek(page->GetNumber()), page);
  }
  // Nothing can go while pinned, written or not.
  file_->TrimPageCache();
  EXPECT_EQ(cache.Count(), 7u);

  // Unpinned but modified during a transaction: nothing is written to make room.
  for (TPage* page : pinned) file_->UnpinPage(page);
  table_.InTransaction = true;
  file_->TrimPageCache();
  EXPECT_EQ(cache.Count(), 7u);
  EXPECT_EQ(Disk().size(), 4096u);

  // Outside the transaction the trim writes them once and keeps two.
  table_.InTransaction = false;
  file_->TrimPageCache();
  EXPECT_EQ(cache.Count(), 2u);
  EXPECT_EQ(cache.Capacity(), 2u);
  EXPECT_EQ(Disk().size(), 8u * 4096);
  // An evicted page comes back from the file.
  TPage* again = Get(1);
  EXPECT_EQ(again->GetEntryPointer(1), 1u);
  EXPECT_EQ(again->KeySize, 6);
  file_->UnpinPage(again);
}

// A full slot cache makes room by writing its own least recently used
// modified page alone: the other modified pages, of this index and of the
// others, stay in memory until they are needed or written back.
TEST_F(PageCacheTest, AFullSlotWritesOnlyItsOldestModifiedPageToMakeRoom) {
  ASSERT_EQ(file_->CacheLimit(), 2u);
  file_->AddIndexDescriptor(Def("A"));
  cursor_.Index = 1;
  const uint32_t other = AppendFilled(9);
  cursor_.Index = 0;
  const uint32_t older = AppendFilled(1);
  const uint32_t newer = AppendFilled(2);
  const TItemCache<TPage>& cache = file_->GetPageCache(0);
  const std::string olderImage = ImageOf(cache.Peek(older));

  TScopedOsFaults faults;
  const uint32_t third = AppendFilled(3);
  EXPECT_EQ(faults.Calls(TOsCall::Pwrite) + faults.Calls(TOsCall::Write), 1);
  EXPECT_EQ(cache.Count(), 2u);
  EXPECT_EQ(cache.Capacity(), 2u);
  EXPECT_EQ(cache.Peek(older), nullptr);
  ASSERT_NE(cache.Peek(newer), nullptr);
  EXPECT_TRUE(cache.Peek(newer)->IsModified());
  EXPECT_TRUE(cache.Peek(third)->IsModified());
  ASSERT_NE(file_->GetPageCache(1).Peek(other), nullptr);
  EXPECT_TRUE(file_->GetPageCache(1).Peek(other)->IsModified());
  const std::string disk = Disk();
  ASSERT_EQ(disk.size(), (older + 1) * size_t(kIndexPageSize));
  EXPECT_EQ(disk.substr(older * kIndexPageSize, kIndexPageSize), olderImage);

  // Inside a transaction nothing is written: the cache grows instead.
  table_.InTransaction = true;
  AppendFilled(4);
  EXPECT_EQ(cache.Count(), 3u);
  EXPECT_EQ(Disk().size(), disk.size());
  table_.InTransaction = false;
}

// The root and inner pages of a tree stay cached outside the budget of two
// pages: walks to six leaves in turn read only the leaves once the upper
// levels are in, with two leaves cached. A page that stops being an upper
// page (freed here) goes back under the budget, and a discard of the caches
// (another process changed the table) drops the upper levels too.
TEST_F(PageCacheTest, UpperLevelPagesStayCachedOutsideTheBudget) {
  ASSERT_EQ(file_->CacheLimit(), 2u);
  const uint32_t root = AppendTyped(ptRoot, 1);
  const uint32_t inner[] = {AppendTyped(ptInner, 2), AppendTyped(ptInner, 3)};
  std::vector<uint32_t> leaves;
  for (uint8_t tag = 10; tag < 16; ++tag) leaves.push_back(AppendTyped(ptLeaf, tag));
  ASSERT_TRUE(file_->WriteDirtyPages(false));
  file_->DiscardPages(false);
  const TItemCache<TPage>& cache = file_->GetPageCache(0);
  auto walk = [&] {
    TScopedOsFaults faults;
    for (size_t i = 0; i < leaves.size(); ++i) {
      Touch(root);
      Touch(inner[i % 2]);
      Touch(leaves[i]);
    }
    return faults.Calls(TOsCall::Pread);
  };
  EXPECT_EQ(walk(), 9);
  EXPECT_EQ(cache.RetainedCount(), 3u);
  EXPECT_EQ(cache.Count(), 5u);
  EXPECT_EQ(cache.Capacity(), 2u);
  EXPECT_EQ(walk(), 6);
  EXPECT_EQ(walk(), 6);
  file_->TrimPageCache();
  EXPECT_EQ(cache.Count(), 5u);

  // Freed, the inner page is an ordinary page again: it is the least recent
  // one after two leaves are read, and goes.
  TPage* freed = Get(inner[1]);
  file_->FreePage(&cursor_, freed);
  file_->UnpinPage(freed);
  EXPECT_EQ(cache.RetainedCount(), 2u);
  ASSERT_TRUE(file_->WriteDirtyPages(false));
  Touch(leaves[0]);
  Touch(leaves[1]);
  EXPECT_EQ(cache.Peek(inner[1]), nullptr);
  EXPECT_EQ(cache.Count(), 4u);

  file_->DiscardPages(false);
  EXPECT_EQ(cache.Count(), 0u);
  EXPECT_EQ(cache.RetainedCount(), 0u);
  TScopedOsFaults faults;
  Touch(root);
  EXPECT_EQ(faults.Calls(TOsCall::Pread), 1);
}

// A walk along the leaves makes room for the leaf it reads next with the
// leaf it just passed, not with the least recently used page (the last
// leaf of a range, read by the count before the walk, stays for the walk
// to reach). Nothing goes while the next leaf is cached or the cache has
// room, and a passed page that is modified, pinned or an upper-level page
// stays where it is.
TEST_F(PageCacheTest, AWalkMakesRoomWithTheLeafItPassed) {
  std::vector<uint32_t> leaves;
  for (uint8_t tag = 1; tag <= 4; ++tag) leaves.push_back(AppendTyped(ptLeaf, tag));
  const uint32_t inner = AppendTyped(ptInner, 5);
  ASSERT_TRUE(file_->WriteDirtyPages(false));
  const TItemCache<TPage>& cache = file_->GetPageCache(0);
  const uint32_t last = leaves[3];
  enum class TPassed { Clean, Modified, Pinned, Upper };
  struct TCase {
    const char* Name;
    TPassed Passed;
    bool NextCached;
    uint32_t Budget;  // pages
    bool PassedGoes;
  };
  const TCase cases[] = {
      {"a clean leaf, the next one read", TPassed::Clean, false, 2, true},
      {"the next leaf cached", TPassed::Clean, true, 2, false},
      {"room left in the cache", TPassed::Clean, false, 4, false},
      {"a modified leaf", TPassed::Modified, false, 2, false},
      {"a pinned leaf", TPassed::Pinned, false, 2, false},
      {"an inner page", TPassed::Upper, false, 2, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    table_.Settings.IndexBufferSize = c.Budget * kIndexBufferBytesPerPage;
    file_->DiscardPages(false);
    file_->TrimPageCache();
    const uint32_t passed = c.Passed == TPassed::Upper ? inner : leaves[0];
    const uint32_t next = leaves[1];
    // An upper-level page is held outside the budget (read first: its read
    // makes room like any other): another leaf fills the budget.
    if (c.Passed == TPassed::Upper) Touch(inner);
    Touch(last);
    if (c.NextCached) Touch(next);
    if (c.Passed == TPassed::Upper) Touch(leaves[2]);
    TPage* held = Get(passed);
    if (c.Passed == TPassed::Modified) held->SetEntryPointer(1, 77);
    if (c.Passed != TPassed::Pinned) file_->UnpinPage(held);
    // Full (or not) as the case says, the passed page the most recent.
    ASSERT_EQ(cache.BudgetedCount() >= cache.Capacity(), c.Budget == 2);
    file_->PassLeaf(&cursor_, passed, next);
    EXPECT_EQ(cache.Peek(passed) == nullptr, c.PassedGoes);
    if (c.Passed == TPassed::Modified) {
      ASSERT_NE(cache.Peek(passed), nullptr);
      EXPECT_TRUE(cache.Peek(passed)->IsModified());
      EXPECT_EQ(cache.Peek(passed)->GetEntryPointer(1), 77u);
    }
    if (c.Passed == TPassed::Pinned) {
      EXPECT_EQ(cache.Peek(passed), held);
      file_->UnpinPage(held);
    }
    if (c.PassedGoes) {
      // The walk reads the next leaf and reaches the last one cached.
      Touch(next);
      TScopedOsFaults faults;
      Touch(last);
      EXPECT_EQ(faults.Calls(TOsCall::Pread), 0);
    }
    // The modified leaf reaches the file before the next case.
    file_->WriteDirtyPages(false);
  }
}

// After an interval commit of a transaction that goes on, the pages it
// wrote stay cached through the trims of the record changes that follow
// (TrimGrownCaches), so the next intervals read none of them again; the
// transaction's end (TrimPageCache) and a discard of the caches take the
// cache back to its budget.
TEST_F(PageCacheTest, PagesAnIntervalCommitWroteStayCachedUntilTheTransactionEnds) {
  ASSERT_EQ(file_->CacheLimit(), 2u);
  const TItemCache<TPage>& cache = file_->GetPageCache(0);
  std::vector<uint32_t> leaves;
  // A transaction's changes: the cache grows past its budget.
  file_->HoldWritesForReuse();
  for (uint8_t tag = 10; tag < 18; ++tag) leaves.push_back(AppendTyped(ptLeaf, tag));
  const auto intervalCommit = [&] {
    ASSERT_TRUE(file_->WriteDirtyPages(false));
    file_->KeepWrittenPages();
  };
  intervalCommit();
  const auto recordChange = [&] {
    file_->HoldWritesForReuse();
    file_->ReleaseWritesForReuse();
  };
  const auto readsTouchingAll = [&] {
    TScopedOsFaults faults;
    for (const uint32_t number : leaves) Touch(number);
    return faults.Calls(TOsCall::Pread);
  };
  for (int change = 0; change < 2; ++change) {
    recordChange();
    EXPECT_EQ(cache.Count(), leaves.size());
    EXPECT_EQ(readsTouchingAll(), 0);
  }
  // The final commit trims back: two pages cached, each touch a read.
  file_->TrimPageCache();
  recordChange();
  EXPECT_EQ(cache.Count(), 2u);
  EXPECT_EQ(readsTouchingAll(), 8);

  // Kept again, then discarded (another process's change): the next
  // record change trims the pages read since back to the budget.
  file_->HoldWritesForReuse();
  for (const uint32_t number : leaves) {
    TPage* page = Get(number);
    Fill(page, static_cast<uint8_t>(number + 40));
    file_->UnpinPage(page);
  }
  intervalCommit();
  file_->DiscardPages(false);
  readsTouchingAll();
  recordChange();
  EXPECT_EQ(cache.Count(), 2u);
}

// A record change under held writes whose cache grew past its budget ends
// with that cache back at its budget (TrimGrownCaches), whichever slot grew
// and however many changes that grew nothing came before it.
TEST_F(PageCacheTest, ARecordChangeThatGrowsACacheEndsWithItAtItsBudget) {
  ASSERT_EQ(file_->CacheLimit(), 2u);
  file_->AddIndexDescriptor(Def("A"));
  struct TCase {
    uint8_t Slot;
    int Pages;  // appended by the change
    int Quiet;  // changes that grow nothing before it
  };
  const TCase cases[] = {{0, 4, 0}, {1, 3, 2}, {0, 1, 1}, {1, 6, 3}, {0, 5, 2}};
  uint8_t tag = 20;
  for (const TCase& c : cases) {
    SCOPED_TRACE("slot " + std::to_string(c.Slot) + ", " + std::to_string(c.Pages) + " pages");
    for (int i = 0; i < c.Quiet; ++i) {
      file_->HoldWritesForReuse();
      file_->ReleaseWritesForReuse();
    }
    const TItemCache<TPage>& cache = file_->GetPageCache(c.Slot);
    cursor_.Index = c.Slot;
    file_->HoldWritesForReuse();
    for (int p = 0; p < c.Pages; ++p) AppendFilled(tag++);
    // More modified pages than the budget: the cache grew.
    EXPECT_EQ(cache.Capacity() > 2u, c.Pages > 2);
    file_->ReleaseWritesForReuse();
    EXPECT_EQ(cache.Capacity(), 2u);
    ASSERT_TRUE(file_->WriteDirtyPages(false));
  }
}

// A full slot cache that must write a page to make room during a change
// writes a modified page whose before-image is in memory rather than one the
// change handed out unmodified, whose stored image would have to be read
// back first. The change undone still gets both pages back as they were.
TEST_F(PageCacheTest, MakingRoomInAChangeAvoidsReadingBackABeforeImage) {
  ASSERT_EQ(file_->CacheLimit(), 2u);
  const uint32_t kept = AppendFilled(1);
  const uint32_t deferred = AppendFilled(2);
  ASSERT_TRUE(file_->WriteDirtyPages(false));
  file_->DiscardPages(false);
  const std::string before = Disk();
  TPage* page = Get(kept);
  Fill(page, 3);  // modified before the change
  const std::string keptDirty = ImageOf(page);
  file_->UnpinPage(page);
  const TItemCache<TPage>& cache = file_->GetPageCache(0);

  file_->OpenBeforeImages();
  page = Get(deferred);  // handed out unmodified: only deferred
  const std::string deferredImage = ImageOf(page);
  Fill(page, 4);
  file_->UnpinPage(page);
  Touch(kept);  // now the most recent; the deferred page is the least recent
  {
    TScopedOsFaults faults;
    const uint32_t added = AppendFilled(5);
    EXPECT_EQ(faults.Calls(TOsCall::Pread), 0);
    EXPECT_EQ(faults.Calls(TOsCall::Pwrite) + faults.Calls(TOsCall::Write), 1);
    EXPECT_NE(cache.Peek(added), nullptr);
  }
  EXPECT_EQ(cache.Peek(kept), nullptr);
  ASSERT_NE(cache.Peek(deferred), nullptr);
  EXPECT_TRUE(cache.Peek(deferred)->IsModified());
  EXPECT_EQ(Disk().substr(kept * kIndexPageSize, kIndexPageSize), keptDirty);
  EXPECT_EQ(Disk().substr(deferred * kIndexPageSize, kIndexPageSize),
            before.substr(deferred * kIndexPageSize, kIndexPageSize));

  file_->RestoreBeforeImages();
  file_->CloseBeforeImages();
  // The kept page as it was before the change (modified, so written again);
  // the deferred page as the file holds it.
  page = Get(kept);
  EXPECT_EQ(ImageOf(page), keptDirty);
  EXPECT_TRUE(page->IsModified());
  file_->UnpinPage(page);
  page = Get(deferred);
  EXPECT_EQ(ImageOf(page), deferredImage);
  file_->UnpinPage(page);
}

// A failed change gets back every page it was handed: one modified before
// it (kept as it was), one it changed and wrote (its stored image kept just
// before the write; a failed read of that image refuses the write), one it
// changed in memory only (read back from the file) and one it did not change.
TEST_F(PageCacheTest, AFailedChangeGetsBackThePagesItWasHanded) {
  table_.Settings.IndexBufferSize = 16 * kIndexBufferBytesPerPage;
  file_->TrimPageCache();
  const uint32_t written = AppendFilled(1);
  const uint32_t inMemory = AppendFilled(2);
  const uint32_t unchanged = AppendFilled(3);
  ASSERT_TRUE(file_->WriteDirtyPages(false));
  file_->DiscardPages(false);
  const uint32_t dirty = AppendFilled(4);  // modified before the change
  const std::string before = Disk();
  std::vector<std::string> images;
  for (uint32_t number : {written, inMemory, unchanged, dirty}) {
    TPage* page = Get(number);
    images.push_back(ImageOf(page));
    file_->UnpinPage(page);
  }
  const TItemCache<TPage>& cache = file_->GetPageCache(0);
  auto change = [&](uint32_t number, uint8_t tag) {
    TPage* page = Get(number);
    if (tag != 0) Fill(page, tag);
    file_->UnpinPage(page);
  };

  file_->OpenBeforeImages();
  change(written, 11);
  change(dirty, 14);
  {
    TScopedOsFaults faults;
    faults.Add({TOsCall::Pread, EIO, 0, -1});
    EXPECT_EQ(ErrorCodeOf([&] { file_->WriteDirtyPages(false); }), ORDO_READERR);
  }
  EXPECT_EQ(Disk(), before);
  EXPECT_TRUE(cache.Peek(written)->IsModified());
  ASSERT_TRUE(file_->WriteDirtyPages(false));
  ASSERT_NE(Disk().substr(written * kIndexPageSize, kIndexPageSize), images[0]);
  change(inMemory, 12);
  change(unchanged, 0);
  file_->RestoreBeforeImages();
  file_->CloseBeforeImages();

  const uint32_t numbers[] = {written, inMemory, unchanged, dirty};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(testing::Message() << "page " << numbers[i]);
    TPage* page = Get(numbers[i]);
    EXPECT_EQ(ImageOf(page), images[i]);
    file_->UnpinPage(page);
  }
  // What the file holds as it was is not written again.
  EXPECT_FALSE(cache.Peek(inMemory)->IsModified());
  EXPECT_FALSE(cache.Peek(unchanged)->IsModified());
  EXPECT_TRUE(cache.Peek(written)->IsModified());
  ASSERT_TRUE(file_->WriteDirtyPages(false));
  const std::string disk = Disk();
  for (size_t i = 0; i < 4; ++i)
    EXPECT_EQ(disk.substr(numbers[i] * kIndexPageSize, kIndexPageSize), images[i]) << i;
}

// A key insert's or delete's walk down changes only the keys-below counts
// of the inner pages it passes (GetPathPage, SetPathKeyCount): a page the
// change already found modified is not copied for it, only its counts
// noted. A failed change gets each page back as it was before the walk,
// also when the page was then handed out for other changes (copied then,
// with the counts put back) or written and evicted in the middle.
TEST_F(PageCacheTest, AFailedChangeGetsBackTheCountsItsWalkChanged) {
  struct TCase {
    const char* Name;
    // Counts set on the walk, entry and value, in order.
    std::vector<std::pair<uint32_t, uint32_t>> Counts;
    bool HandedOutAfter;     // then through GetIndexPage, with an entry added
    bool WrittenAndEvicted;  // then written out and dropped from the cache
    bool Restore;            // the change fails (else it goes through)
  };
  const TCase cases[] = {
      {"one count", {{1, 7}}, false, false, true},
      {"the same count twice", {{2, 8}, {2, 9}}, false, false, true},
      {"counts of two entries", {{1, 5}, {3, 6}, {1, 4}}, false, false, true},
      {"handed out again and changed", {{2, 8}, {3, 6}}, true, false, true},
      {"written and evicted", {{1, 5}, {1, 6}}, false, true, true},
      {"a change that goes through", {{2, 8}, {2, 9}}, false, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPage* root = Allocate();
    for (uint8_t tag = 1; tag <= 3; ++tag) {
      FillAs(root, ptRoot, tag);
      root->SetEntryKeyCount(tag, 10u * tag);
    }
    const uint32_t number = root->GetNumber();
    file_->UnpinPage(root);
    ASSERT_TRUE(root->IsModified());  // modified before the change: noted, not copied
    const std::string before = ImageOf(root);

    file_->OpenBeforeImages();
    TPage* page = nullptr;
    ASSERT_TRUE(file_->GetPathPage(&cursor_, number, page));
    for (const auto& [entry, value] : c.Counts) file_->SetPathKeyCount(*page, entry, value);
    file_->UnpinPage(page);
    // A walk through the page again notes on.
    ASSERT_TRUE(file_->GetPathPage(&cursor_, number, page));
    file_->UnpinPage(page);
    if (c.HandedOutAfter) {
      page = Get(number);
      FillAs(page, ptRoot, 4);
      file_->SetPathKeyCount(*page, 1, 99);  // kept whole now: not noted
      file_->UnpinPage(page);
    }
    const std::string after = ImageOf(const_cast<TPage*>(file_->GetPageCache(0).Peek(number)));
    EndChange(number, c.WrittenAndEvicted, c.Restore);

    page = Get(number);
    EXPECT_EQ(ImageOf(page), c.Restore ? before : after);
    EXPECT_EQ(page->GetEntryKeyCount(2), c.Restore ? 20u : c.Counts.back().second);
    // What a restore gave back is written at the next write-back.
    EXPECT_TRUE(page->IsModified());
    file_->UnpinPage(page);
    ExpectWrittenAs(number, c.Restore ? before : after);
  }
}

// A key insert's walk notes the keys it adds to a leaf the change found
// modified instead of copying the leaf (GetPathPage with leafInsert,
// BeforeLeafInsert). A failed change takes each noted key out again, also
// when the leaf was then handed out for other changes (copied then, without
// the noted keys) or written and evicted in the middle. An insert that may
// split the leaf has it copied whole first, and a key dropped again
// (DropLeafInsert: it did not go in) takes nothing out, not even an equal
// entry the leaf held before.
TEST_F(PageCacheTest, AFailedChangeTakesOutTheKeysItsInsertWalkAdded) {
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Tags;  // keys (and pointers) inserted on walks, in order
    bool MayOverflow;           // each insert may split the leaf
    bool DropLast;              // the last key does not go in: dropped
    bool HandedOutAfter;        // then through GetIndexPage, with an entry added
    bool WrittenAndEvicted;     // then written out and dropped from the cache
    bool Restore;               // the change fails (else it goes through)
  };
  const TCase cases[] = {
      {"one key", {15}, false, false, false, false, true},
      {"keys first, between and last", {5, 25, 40, 26}, false, false, false, false, true},
      {"a key equal to one held", {20}, false, false, false, false, true},
      {"a dropped key equal to one held", {25, 20}, false, true, false, false, true},
      {"handed out again and changed", {15, 35}, false, false, true, false, true},
      {"written and evicted", {5, 35}, false, false, false, true, true},
      {"inserts that may split", {15, 35}, true, false, false, false, true},
      {"a change that goes through", {15, 35}, false, false, false, false, false},
  };
  // Entry tag goes in after the entries of lower keys, as a walk puts it.
  const auto insertSorted = [](TPage* page, uint8_t tag) {
    std::vector<uint8_t> key(page->KeySize, tag);
    uint32_t pos = 0;
    while (pos < page->KeyCount && page->GetEntryKey(pos + 1)[0] <= tag) ++pos;
    page->InsertEntry(key.data(), pos);
    page->SetEntryPointer(pos, tag);
    page->UpdateCompression();
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPage* leaf = Allocate();
    for (uint8_t tag : {10, 20, 30}) FillAs(leaf, ptRootLeaf, tag);
    const uint32_t number = leaf->GetNumber();
    file_->UnpinPage(leaf);
    ASSERT_TRUE(leaf->IsModified());  // modified before the change: noted, not copied
    const std::string before = ImageOf(leaf);

    file_->OpenBeforeImages();
    for (size_t i = 0; i < c.Tags.size(); ++i) {
      TPage* page = nullptr;
      ASSERT_TRUE(file_->GetPathPage(&cursor_, number, page, true));
      const std::vector<uint8_t> key(page->KeySize, c.Tags[i]);
      const bool noted = file_->BeforeLeafInsert(*page, key.data(), c.Tags[i], c.MayOverflow);
      EXPECT_EQ(noted, !c.MayOverflow);
      if (c.DropLast && i + 1 == c.Tags.size()) {
        if (noted) file_->DropLeafInsert();
      } else {
        insertSorted(page, c.Tags[i]);
        if (c.MayOverflow) page->SetNextPage(77);  // more than the one entry changes
      }
      file_->UnpinPage(page);
    }
    if (c.HandedOutAfter) {
      TPage* page = Get(number);
      FillAs(page, ptRootLeaf, 50);
      file_->UnpinPage(page);
    }
    const std::string after = ImageOf(const_cast<TPage*>(file_->GetPageCache(0).Peek(number)));
    EndChange(number, c.WrittenAndEvicted, c.Restore);

    TPage* page = Get(number);
    EXPECT_EQ(ImageOf(page), c.Restore ? before : after);
    EXPECT_TRUE(page->IsModified());
    file_->UnpinPage(page);
    ExpectWrittenAs(number, c.Restore ? before : after);
  }
}

TEST_F(PageCacheTest, FreedPagesAreReusedLastInFirstOut) {
  AppendFilled(1);
  TPage* two = Get(AppendFilled(2));
  TPage* three = Get(AppendFilled(3));
  file_->FreePage(&cursor_, two);
  file_->FreePage(&cursor_, three);
  file_->UnpinPage(two);
  file_->UnpinPage(three);
  EXPECT_EQ(file_->GetFreePageHead(0), 3u);
  EXPECT_TRUE(file_->WriteDirtyPages(false));
  file_->DiscardPages(false);

  // A free page read back has no keys and links to the next free page.
  TPage* stored = Get(3);
  EXPECT_EQ(stored->KeyCount, 0);
  EXPECT_EQ(stored->NextPage, 2u);
  file_->UnpinPage(stored);
  EXPECT_EQ(Disk().substr(3 * 4096 + 1, 2), std::string(2, '\0'));

  TPage* page = Allocate();
  EXPECT_EQ(page->GetNumber(), 3u);
  EXPECT_EQ(page->KeyCount, 0);
  EXPECT_EQ(page->NextPage, 0u);
  EXPECT_FALSE(page->Free);
  EXPECT_TRUE(page->IsModified());
  EXPECT_EQ(file_->GetFreePageHead(0), 2u);
  file_->UnpinPage(page);
  EXPECT_EQ(Allocate()->GetNumber(), 2u);
  EXPECT_EQ(file_->GetFreePageHead(0), 0u);
  EXPECT_EQ(Allocate()->GetNumber(), 4u);
}

TEST_F(PageCacheTest, BrokenFreeChainIsNotFollowed) {
  AppendFilled(1);
  file_->WriteDirtyPages(false);
  file_->DiscardPages(false);
  file_->SetFreePageHead(0, 1);  // points at a page that holds a key
  TPage* page = nullptr;
  EXPECT_EQ(ErrorCodeOf([&] { file_->AllocatePage(&cursor_, page); }), ORDO_INDEXCORRUPT);
  EXPECT_EQ(page, nullptr);
  EXPECT_EQ(file_->GetFreePageHead(0), 1u);
  // The page keeps its key: the header-only read did not stay cached.
  TPage* one = Get(1);
  EXPECT_EQ(one->KeyCount, 1);
  EXPECT_EQ(one->GetEntryPointer(1), 1u);
  EXPECT_EQ(one->GetPinCount(), 1);
  file_->UnpinPage(one);
}

TEST_F(PageCacheTest, ChangeFoundOnAMissGivesUpTheFetch) {
  AppendFilled(7);
  file_->WriteDirtyPages(false);
  file_->DiscardPages(false);

  cursor_.OnReadLock = [] { return true; };
  TScopedOsFaults faults;
  TPage* page = nullptr;
  EXPECT_FALSE(file_->GetIndexPage(&cursor_, 1, page, false));
  EXPECT_EQ(page, nullptr);
  EXPECT_EQ(file_->GetPageCache(0).Count(), 0u);
  EXPECT_EQ(faults.Calls(TOsCall::Pread) + faults.Calls(TOsCall::Read), 0);
  EXPECT_EQ(cursor_.ReadLockCalls, 1);

  bool restart = false;
  EXPECT_FALSE(file_->GetRootPage(&cursor_, page, restart));  // no root: nothing asked
  EXPECT_FALSE(restart);
  file_->SetRootPage(0, 1);
  EXPECT_FALSE(file_->GetRootPage(&cursor_, page, restart));
  EXPECT_TRUE(restart);
  file_->SetDataRootPage(0, 1);
  EXPECT_TRUE(file_->GetDataRootPage(&cursor_, page, restart));
  EXPECT_TRUE(restart);
  EXPECT_EQ(page, nullptr);

  // With strict change detection every read already holds the lock.
  table_.Settings.StrictChangeDetection = true;
  EXPECT_TRUE(file_->GetRootPage(&cursor_, page, restart));
  EXPECT_FALSE(restart);
  EXPECT_EQ(page->GetEntryPointer(1), 7u);
  EXPECT_EQ(cursor_.ReadLockCalls, 3);
  file_->UnpinPage(page);
  // A hit asks nothing.
  table_.Settings.StrictChangeDetection = false;
  EXPECT_TRUE(file_->GetDataRootPage(&cursor_, page, restart));
  EXPECT_FALSE(restart);
  EXPECT_EQ(cursor_.ReadLockCalls, 3);
  file_->UnpinPage(page);
}

TEST_F(PageCacheTest, BadStoredPagesAreRefusedAndNotCached) {
  AppendFilled(1);
  AppendFilled(2);
  file_->WriteDirtyPages(false);
  file_->DiscardPages(false);
  std::string disk = Disk();
  disk[4096] = 9;               // page 1: unknown type
  disk[8192 + 1] = char(0xFF);  // page 2: key count past the page
  platform::test::WriteFileText(file_->FileName, disk);
  for (uint32_t n : {1u, 2u}) {
    TPage* page = nullptr;
    EXPECT_EQ(ErrorCodeOf([&] { file_->GetIndexPage(&cursor_, n, page, false); }),
              ORDO_INDEXCORRUPT);
    EXPECT_EQ(page, nullptr);
  }
  EXPECT_EQ(file_->GetPageCache(0).Count(), 0u);
  // A page past the next page number does not exist.
  TPage* page = nullptr;
  EXPECT_EQ(ErrorCodeOf([&] { file_->GetIndexPage(&cursor_, 5, page, false); }), ORDO_INDEXCORRUPT);
}

// Every byte of the entries from first to last is zero.
void ExpectBlankEntries(const TPage& page, uint32_t first, uint32_t last) {
  for (uint32_t n = first; n <= last; ++n) {
    const uint8_t* key = page.GetEntryKey(n);
    EXPECT_EQ(std::count(key, key + page.KeySize, 0), page.KeySize) << "entry " << n;
    EXPECT_EQ(page.GetEntryPointer(n), 0u) << "entry " << n;
    EXPECT_EQ(page.GetEntryLeading(n), 0) << "entry " << n;
    EXPECT_EQ(page.GetEntryTrailing(n), 0) << "entry " << n;
    if (!page.IsLeaf()) {
      EXPECT_EQ(page.GetEntryKeyCount(n), 0u) << "entry " << n;
    }
  }
}

// A page read into the object of an evicted page that held many more
// entries keeps none of its bytes: the entries a grown key count adds are
// blank, as on a page read into a new object.
TEST_F(PageCacheTest, APageReadIntoAReusedObjectIsBlankPastItsEntries) {
  struct TCase {
    const char* Name;
    uint8_t Type;
    bool HeaderOnly;
    uint16_t Loaded;  // entries the read gives
  };
  const TCase cases[] = {
      {"compressed leaf", ptLeaf, false, 1},
      {"inner page", ptInner, false, 1},
      {"header only", ptLeaf, true, 0},
  };
  constexpr uint16_t kBig = 300;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    file_->DiscardPages(false);
    // A leaf full of 0xAB bytes, then the page read into its object.
    TPage* big = Allocate();
    for (uint16_t i = 0; i < kBig; ++i) FillAs(big, ptLeaf, 0xAB);
    const uint32_t bigNumber = big->GetNumber();
    file_->UnpinPage(big);
    const uint32_t other = AppendTyped(ptLeaf, 1);
    const uint32_t target = AppendTyped(c.Type, 2);
    file_->WriteDirtyPages(false);
    file_->DiscardPages(false);

    TPage* held = Get(bigNumber);
    ASSERT_EQ(held->KeyCount, kBig);
    file_->UnpinPage(held);
    Touch(other);
    TPage* page = Get(target, c.HeaderOnly);
    // The budget of two pages made the big leaf's object the one reused.
    ASSERT_EQ(page, held);
    EXPECT_EQ(page->PageType, c.Type);
    ASSERT_EQ(page->KeyCount, c.Loaded);
    if (c.Loaded > 0) {
      EXPECT_EQ(page->GetEntryPointer(1), 2u);
    }
    page->SetKeyCount(kBig);
    ExpectBlankEntries(*page, c.Loaded + 1, kBig);
    file_->UnpinPage(page);
  }
}

TEST_F(PageCacheTest, ShortReadsAreToleratedOnlyForUnwrittenAppends) {
  file_->SetNextPageNumber(0, 4);  // pages 1 .. 3 exist only in the header
  file_->Exclusive = false;
  table_.FilesChanged = true;
  TPage* page = nullptr;
  EXPECT_EQ(ErrorCodeOf([&] { file_->GetIndexPage(&cursor_, 2, page, false); }), ORDO_READERR);
  file_->Exclusive = true;
  table_.FilesChanged = false;
  EXPECT_EQ(ErrorCodeOf([&] { file_->GetIndexPage(&cursor_, 2, page, false); }), ORDO_READERR);
  table_.FilesChanged = true;
  page = Get(2);
  EXPECT_EQ(page->KeyCount, 0);
  EXPECT_EQ(page->PageType, ptRoot);
  file_->UnpinPage(page);
  table_.InTransaction = true;
  file_->Exclusive = false;
  file_->UnpinPage(Get(3));
}

TEST_F(PageCacheTest, TemporaryIndexPagesLiveInTheScratchFile) {
  file_->AddIndexDescriptor(Def("Temporal", 1));
  cursor_.Index = 1;
  TPage* page = Allocate();
  EXPECT_EQ(page->GetNumber(), 1u);
  EXPECT_EQ(file_->GetNextPageNumber(1), 2u);
  EXPECT_EQ(file_->GetNextPageNumber(0), 1u);  // the index file's counter is untouched
  Fill(page, 9);
  file_->UnpinPage(page);
  cursor_.Index = 0;
  AppendFilled(5);
  cursor_.Index = 32;  // the built-in indexes are never temporary
  AppendFilled(6);

  const std::string temp = file_->GetTemporaryFile()->FileName;
  EXPECT_FALSE(file_->GetPageCache(32).Peek(2) == nullptr);
  EXPECT_TRUE(file_->WriteDirtyPages(true));
  EXPECT_EQ(std::filesystem::file_size(temp), 8192u);
  EXPECT_EQ(Disk().size(), 4096u);
  EXPECT_FALSE(file_->WriteDirtyPages(true));
  EXPECT_TRUE(file_->WriteDirtyPages(false));
  EXPECT_EQ(Disk().size(), 3u * 4096);  // pages 1 (index 0) and 2 (index 32)
  EXPECT_EQ(std::filesystem::file_size(temp), 8192u);

  file_->DiscardPages(true);
  EXPECT_EQ(file_->GetPageCache(1).Count(), 0u);
  EXPECT_EQ(file_->GetPageCache(0).Count(), 1u);
  EXPECT_EQ(file_->GetPageCache(32).Count(), 1u);
  cursor_.Index = 1;
  page = Get(1);  // read back from the scratch file
  EXPECT_EQ(page->GetEntryPointer(1), 9u);
  file_->UnpinPage(page);
  file_->Close();
  EXPECT_FALSE(std::filesystem::exists(temp));
}

TEST_F(PageCacheTest, CachesFollowTheirDescriptorsWhenOneIsRemoved) {
  file_->AddIndexDescriptor(Def("A"));
  file_->AddIndexDescriptor(Def("B"));
  cursor_.Index = 1;
  const uint32_t a = AppendFilled(1);
  cursor_.Index = 2;
  const uint32_t b = AppendFilled(2);
  file_->DeleteIndexDescriptor(1, true);
  // B is now slot 1 with its pages; A's pages went with it to slot 2.
  EXPECT_EQ(file_->GetPageCache(1).Count(), 1u);
  EXPECT_EQ(file_->GetPageCache(1).Peek(b)->IndexNumber, 1);
  EXPECT_EQ(file_->GetPageCache(2).Peek(a)->IndexNumber, 2);
  cursor_.Index = 1;
  TPage* page = Get(b);
  EXPECT_EQ(page->GetEntryPointer(1), 2u);
  file_->UnpinPage(page);
}

TEST_F(PageCacheTest, EncryptedPagesAreScrambledOnDisk) {
  table_.Encrypted = true;
  AppendFilled(0x41);
  TPage* page = file_->GetPageCache(0).Peek(1);
  std::string plain = ImageOf(page);
  file_->WriteDirtyPages(false);
  std::string stored = Disk().substr(4096);
  EXPECT_NE(stored, plain);
  ScrambleBuffer(stored.data(), stored.size(), kTableScrambleStart);
  EXPECT_EQ(stored, plain);
  file_->DiscardPages(false);
  page = Get(1);
  EXPECT_EQ(page->GetEntryPointer(1), 0x41u);
  file_->UnpinPage(page);
}

TEST_F(PageCacheTest, InMemoryTablesKeepTheirIndexFilesInMemory) {
  TIndexFile memory(&table_);
  memory.InMemory = true;
  memory.FileName = folder_.File("MEMORIA.IDX");
  memory.Exclusive = true;
  memory.CreateFile();
  memory.DefinePrimaryIndex(Def(""));
  memory.AddIndexDescriptor(Def("Temporal", 1));
  for (uint8_t index : {0, 1}) {
    cursor_.Index = index;
    TPage* page = nullptr;
    ASSERT_TRUE(memory.AllocatePage(&cursor_, page));
    Fill(page, uint8_t(index + 10));
    memory.UnpinPage(page);
  }
  EXPECT_TRUE(memory.WriteDirtyPages(false));
  EXPECT_TRUE(memory.WriteDirtyPages(true));
  memory.WriteHeader(false);
  memory.DiscardPages(true);
  memory.DiscardPages(false);
  for (uint8_t index : {0, 1}) {
    cursor_.Index = index;
    TPage* page = nullptr;
    ASSERT_TRUE(memory.GetIndexPage(&cursor_, 1, page, false));
    EXPECT_EQ(page->GetEntryPointer(1), uint32_t(index + 10));
    memory.UnpinPage(page);
  }
  EXPECT_FALSE(std::filesystem::exists(memory.FileName));
  TFileHandler temp;
  temp.InMemory = true;
  temp.FileName = memory.GetTemporaryFile()->FileName;
  EXPECT_FALSE(std::filesystem::exists(temp.FileName));
  EXPECT_TRUE(temp.FileExists());
  memory.Close();
  EXPECT_FALSE(temp.FileExists());
  EXPECT_EQ(memory.GetTemporaryFile(), nullptr);
}

TEST_F(PageCacheTest, PageObjectsComeFromThePool) {
  std::unique_ptr<TPage> page = file_->NewPageObject();
  ASSERT_NE(page, nullptr);
  page->SetIndexFields({.IndexNumber = 0,
                        .KeySize = 6,
                        .Descending = false,
                        .Unique = true,
                        .NoKeyCounts = false,
                        .CompressionMode = kcNone});
  Fill(page.get(), 3);
  page->Pin();
  TPage* raw = page.get();
  file_->DisposePageObject(page);
  EXPECT_EQ(page, nullptr);
  std::unique_ptr<TPage> again = file_->NewPageObject();
  EXPECT_EQ(again.get(), raw);
  EXPECT_EQ(again->KeyCount, 0);
  EXPECT_EQ(again->GetPinCount(), 0);
  EXPECT_FALSE(again->IsModified());
}

}  // namespace
}  // namespace ordo
