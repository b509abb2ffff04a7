#include "engine/storage/page_cache.h"

#include <gtest/gtest.h>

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

// A leaf with one key made of `tag` bytes.
void Fill(TPage* page, uint8_t tag) {
  page->SetPageType(ptRootLeaf);
  std::vector<uint8_t> key(page->KeySize, tag);
  uint32_t pos = page->KeyCount;
  page->InsertEntry(key.data(), pos);
  page->SetEntryPointer(pos, tag);
  page->UpdateCompression();
}

class PageCacheTest : public ::testing::Test {
 protected:
  PageCacheTest() {
    Table.PrivateDir = Folder.Path();
    File = std::make_unique<TIndexFile>(&Table);
    File->FileName = Folder.File("EXAMENES.IDX");
    File->Exclusive = true;
    File->CreateFile();
    File->DefinePrimaryIndex(Def(""));
    File->WriteHeader(false);
    Table.FilesChanged = false;
  }

  TPage* Get(uint32_t number, bool headerOnly = false) {
    TPage* page = nullptr;
    EXPECT_TRUE(File->GetIndexPage(&Cursor, number, page, headerOnly));
    return page;
  }

  TPage* Allocate() {
    TPage* page = nullptr;
    EXPECT_TRUE(File->AllocatePage(&Cursor, page));
    return page;
  }

  // Appends a filled page and unpins it.
  uint32_t AppendFilled(uint8_t tag) {
    TPage* page = Allocate();
    Fill(page, tag);
    File->UnpinPage(page);
    return page->GetNumber();
  }

  std::string Disk() const { return platform::test::ReadFileText(File->FileName); }

  // The stored image of a page as the file holds it.
  static std::string ImageOf(TPage* page) {
    std::string image(kIndexPageSize, '\0');
    page->WritePage(reinterpret_cast<uint8_t*>(image.data()));
    return image;
  }

  platform::test::TTempFolder Folder;
  TFakeIndexTable Table;
  TFakeIndexCursor Cursor;
  std::unique_ptr<TIndexFile> File;
};

TEST_F(PageCacheTest, AppendedPagesStartAtOneAndStopAtTheSizeLimit) {
  TPage* page = Allocate();
  EXPECT_EQ(page->GetNumber(), 1u);
  EXPECT_EQ(page->GetPinCount(), 1);
  EXPECT_EQ(page->KeySize, 6);
  EXPECT_EQ(page->CompressionMode, kcTrailingZeros);
  EXPECT_EQ(File->GetNextPageNumber(0), 2u);
  EXPECT_TRUE(File->IsHeaderChanged());
  Fill(page, 0x41);
  const std::string image = ImageOf(page);
  File->UnpinPage(page);
  EXPECT_TRUE(File->WriteDirtyPages(false));
  EXPECT_FALSE(page->IsModified());
  EXPECT_EQ(Disk().size(), 8192u);
  EXPECT_EQ(Disk().substr(4096), image);
  EXPECT_FALSE(File->WriteDirtyPages(false));

  File->SetNextPageNumber(0, 976561);
  TPage* last = Get(976561);  // appended in memory, never read
  EXPECT_EQ(last->KeyCount, 0);
  File->UnpinPage(last);
  EXPECT_EQ(File->GetNextPageNumber(0), 976562u);
  TPage* none = nullptr;
  EXPECT_EQ(ErrorCodeOf([&] { File->GetIndexPage(&Cursor, 976562, none, false); }), ORDO_TABLEFULL);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(ErrorCodeOf([&] { File->GetIndexPage(&Cursor, 0, none, false); }), ORDO_INDEXCORRUPT);
  File->DiscardPages(false);
}

TEST_F(PageCacheTest, DirtyPagesAreWrittenInSortedRuns) {
  Table.Settings.IndexBufferSize = 8 * 8192;
  File->TrimPageCache();
  std::vector<TPage*> pages;
  for (uint32_t n : {10u, 7u, 8u}) {
    File->SetNextPageNumber(0, n);
    TPage* page = Get(n);
    Fill(page, uint8_t(n));
    pages.push_back(page);
    File->UnpinPage(page);
  }
  File->SetNextPageNumber(0, 11);
  std::vector<std::string> images;
  for (TPage* page : pages) images.push_back(ImageOf(page));

  TScopedOsFaults faults;
  EXPECT_TRUE(File->WriteDirtyPages(false));
  EXPECT_EQ(faults.Calls(TOsCall::Pwrite) + faults.Calls(TOsCall::Write), 2);
  const std::string disk = Disk();
  ASSERT_EQ(disk.size(), 11u * 4096);
  EXPECT_EQ(disk.substr(28672, 4096), images[1]);
  EXPECT_EQ(disk.substr(32768, 4096), images[2]);
  EXPECT_EQ(disk.substr(40960, 4096), images[0]);
  EXPECT_EQ(disk.substr(36864, 4096), std::string(4096, '\0'));
  EXPECT_TRUE(Table.FilesChanged);
}

// A run longer than 16 MB goes out in pieces of 4096 pages: the write buffer
// stays bounded, and every page still lands at its own offset.
TEST_F(PageCacheTest, LongRunsAreWrittenInBoundedPieces) {
  constexpr uint32_t kPages = 4096 + 5;
  Table.Settings.IndexBufferSize = (kPages + 8) * 8192;
  File->TrimPageCache();
  for (uint32_t n = 1; n <= kPages; ++n) {
    TPage* page = Allocate();
    ASSERT_EQ(page->GetNumber(), n);
    if (n == 1 || n == 4096 || n == 4097 || n == kPages) Fill(page, uint8_t(n));
    File->UnpinPage(page);
  }
  const std::string last = ImageOf(File->GetPageCache(0).Peek(kPages));
  const std::string seam = ImageOf(File->GetPageCache(0).Peek(4097));

  TScopedOsFaults faults;
  EXPECT_TRUE(File->WriteDirtyPages(false));
  EXPECT_EQ(faults.Calls(TOsCall::Pwrite) + faults.Calls(TOsCall::Write), 2);
  const std::string disk = Disk();
  ASSERT_EQ(disk.size(), (kPages + 1) * size_t(4096));
  EXPECT_EQ(disk.substr(size_t(4097) * 4096, 4096), seam);
  EXPECT_EQ(disk.substr(size_t(kPages) * 4096, 4096), last);
  size_t modified = 0;
  File->GetPageCache(0).ForEach([&](const TPage& page) { modified += page.IsModified(); });
  EXPECT_EQ(modified, 0u);
}

TEST_F(PageCacheTest, FailedWriteKeepsPagesModified) {
  AppendFilled(1);
  AppendFilled(2);
  {
    TScopedOsFaults faults;
    faults.Add({TOsCall::Pwrite, ENOSPC, 0, -1});
    faults.Add({TOsCall::Write, ENOSPC, 0, -1});
    EXPECT_EQ(ErrorCodeOf([&] { File->WriteDirtyPages(false); }), ORDO_WRITEERR);
  }
  size_t modified = 0;
  File->GetPageCache(0).ForEach([&](const TPage& page) { modified += page.IsModified(); });
  EXPECT_EQ(modified, 2u);
  EXPECT_TRUE(File->WriteDirtyPages(false));
  File->DiscardPages(false);
  EXPECT_EQ(Get(2)->GetEntryPointer(1), 2u);
}

TEST_F(PageCacheTest, PinnedOrModifiedPagesAreNeverEvicted) {
  ASSERT_EQ(File->CacheLimit(), 2u);
  const TItemCache<TPage>& cache = File->GetPageCache(0);
  std::vector<TPage*> pinned;
  for (int i = 0; i < 7; ++i) pinned.push_back(Allocate());  // pinned, more than the budget
  EXPECT_EQ(cache.Count(), 7u);
  EXPECT_EQ(cache.Capacity(), 10u);  // grown 2 -> 6 -> 10
  for (TPage* page : pinned) {
    Fill(page, uint8_t(page->GetNumber()));
    EXPECT_EQ(cache.Peek(page->GetNumber()), page);
  }
  // Nothing can go while pinned, written or not.
  File->TrimPageCache();
  EXPECT_EQ(cache.Count(), 7u);

  // Unpinned but modified during a transaction: nothing is written to make room.
  for (TPage* page : pinned) File->UnpinPage(page);
  Table.InTransaction = true;
  File->TrimPageCache();
  EXPECT_EQ(cache.Count(), 7u);
  EXPECT_EQ(Disk().size(), 4096u);

  // Outside the transaction the trim writes them once and keeps two.
  Table.InTransaction = false;
  File->TrimPageCache();
  EXPECT_EQ(cache.Count(), 2u);
  EXPECT_EQ(cache.Capacity(), 2u);
  EXPECT_EQ(Disk().size(), 8u * 4096);
  // An evicted page comes back from the file.
  TPage* again = Get(1);
  EXPECT_EQ(again->GetEntryPointer(1), 1u);
  EXPECT_EQ(again->KeySize, 6);
  File->UnpinPage(again);
}

TEST_F(PageCacheTest, FreedPagesAreReusedLastInFirstOut) {
  AppendFilled(1);
  TPage* two = Get(AppendFilled(2));
  TPage* three = Get(AppendFilled(3));
  File->FreePage(&Cursor, two);
  File->FreePage(&Cursor, three);
  File->UnpinPage(two);
  File->UnpinPage(three);
  EXPECT_EQ(File->GetFreePageHead(0), 3u);
  EXPECT_TRUE(File->WriteDirtyPages(false));
  File->DiscardPages(false);

  // A free page read back has no keys and links to the next free page.
  TPage* stored = Get(3);
  EXPECT_EQ(stored->KeyCount, 0);
  EXPECT_EQ(stored->NextPage, 2u);
  File->UnpinPage(stored);
  EXPECT_EQ(Disk().substr(3 * 4096 + 1, 2), std::string(2, '\0'));

  TPage* page = Allocate();
  EXPECT_EQ(page->GetNumber(), 3u);
  EXPECT_EQ(page->KeyCount, 0);
  EXPECT_EQ(page->NextPage, 0u);
  EXPECT_FALSE(page->Free);
  EXPECT_TRUE(page->IsModified());
  EXPECT_EQ(File->GetFreePageHead(0), 2u);
  File->UnpinPage(page);
  EXPECT_EQ(Allocate()->GetNumber(), 2u);
  EXPECT_EQ(File->GetFreePageHead(0), 0u);
  EXPECT_EQ(Allocate()->GetNumber(), 4u);
}

TEST_F(PageCacheTest, BrokenFreeChainIsNotFollowed) {
  AppendFilled(1);
  File->WriteDirtyPages(false);
  File->DiscardPages(false);
  File->SetFreePageHead(0, 1);  // points at a page that holds a key
  TPage* page = nullptr;
  EXPECT_EQ(ErrorCodeOf([&] { File->AllocatePage(&Cursor, page); }), ORDO_INDEXCORRUPT);
  EXPECT_EQ(page, nullptr);
  EXPECT_EQ(File->GetFreePageHead(0), 1u);
  // The page keeps its key: the header-only read did not stay cached.
  TPage* one = Get(1);
  EXPECT_EQ(one->KeyCount, 1);
  EXPECT_EQ(one->GetEntryPointer(1), 1u);
  EXPECT_EQ(one->GetPinCount(), 1);
  File->UnpinPage(one);
}

TEST_F(PageCacheTest, ChangeFoundOnAMissGivesUpTheFetch) {
  AppendFilled(7);
  File->WriteDirtyPages(false);
  File->DiscardPages(false);

  Cursor.OnReadLock = [] { return true; };
  TScopedOsFaults faults;
  TPage* page = nullptr;
  EXPECT_FALSE(File->GetIndexPage(&Cursor, 1, page, false));
  EXPECT_EQ(page, nullptr);
  EXPECT_EQ(File->GetPageCache(0).Count(), 0u);
  EXPECT_EQ(faults.Calls(TOsCall::Pread) + faults.Calls(TOsCall::Read), 0);
  EXPECT_EQ(Cursor.ReadLockCalls, 1);

  bool restart = false;
  EXPECT_FALSE(File->GetRootPage(&Cursor, page, restart));  // no root: nothing asked
  EXPECT_FALSE(restart);
  File->SetRootPage(0, 1);
  EXPECT_FALSE(File->GetRootPage(&Cursor, page, restart));
  EXPECT_TRUE(restart);
  File->SetDataRootPage(0, 1);
  EXPECT_TRUE(File->GetDataRootPage(&Cursor, page, restart));
  EXPECT_TRUE(restart);
  EXPECT_EQ(page, nullptr);

  // With strict change detection every read already holds the lock.
  Table.Settings.StrictChangeDetection = true;
  EXPECT_TRUE(File->GetRootPage(&Cursor, page, restart));
  EXPECT_FALSE(restart);
  EXPECT_EQ(page->GetEntryPointer(1), 7u);
  EXPECT_EQ(Cursor.ReadLockCalls, 3);
  File->UnpinPage(page);
  // A hit asks nothing.
  Table.Settings.StrictChangeDetection = false;
  EXPECT_TRUE(File->GetDataRootPage(&Cursor, page, restart));
  EXPECT_FALSE(restart);
  EXPECT_EQ(Cursor.ReadLockCalls, 3);
  File->UnpinPage(page);
}

TEST_F(PageCacheTest, BadStoredPagesAreRefusedAndNotCached) {
  AppendFilled(1);
  AppendFilled(2);
  File->WriteDirtyPages(false);
  File->DiscardPages(false);
  std::string disk = Disk();
  disk[4096] = 9;               // page 1: unknown type
  disk[8192 + 1] = char(0xFF);  // page 2: key count past the page
  platform::test::WriteFileText(File->FileName, disk);
  for (uint32_t n : {1u, 2u}) {
    TPage* page = nullptr;
    EXPECT_EQ(ErrorCodeOf([&] { File->GetIndexPage(&Cursor, n, page, false); }), ORDO_INDEXCORRUPT);
    EXPECT_EQ(page, nullptr);
  }
  EXPECT_EQ(File->GetPageCache(0).Count(), 0u);
  // A page past the next page number does not exist.
  TPage* page = nullptr;
  EXPECT_EQ(ErrorCodeOf([&] { File->GetIndexPage(&Cursor, 5, page, false); }), ORDO_INDEXCORRUPT);
}

TEST_F(PageCacheTest, ShortReadsAreToleratedOnlyForUnwrittenAppends) {
  File->SetNextPageNumber(0, 4);  // pages 1 .. 3 exist only in the header
  File->Exclusive = false;
  Table.FilesChanged = true;
  TPage* page = nullptr;
  EXPECT_EQ(ErrorCodeOf([&] { File->GetIndexPage(&Cursor, 2, page, false); }), ORDO_READERR);
  File->Exclusive = true;
  Table.FilesChanged = false;
  EXPECT_EQ(ErrorCodeOf([&] { File->GetIndexPage(&Cursor, 2, page, false); }), ORDO_READERR);
  Table.FilesChanged = true;
  page = Get(2);
  EXPECT_EQ(page->KeyCount, 0);
  EXPECT_EQ(page->PageType, ptRoot);
  File->UnpinPage(page);
  Table.InTransaction = true;
  File->Exclusive = false;
  File->UnpinPage(Get(3));
}

TEST_F(PageCacheTest, TemporaryIndexPagesLiveInTheScratchFile) {
  File->AddIndexDescriptor(Def("Temporal", 1));
  Cursor.Index = 1;
  TPage* page = Allocate();
  EXPECT_EQ(page->GetNumber(), 1u);
  EXPECT_EQ(File->GetNextPageNumber(1), 2u);
  EXPECT_EQ(File->GetNextPageNumber(0), 1u);  // the index file's counter is untouched
  Fill(page, 9);
  File->UnpinPage(page);
  Cursor.Index = 0;
  AppendFilled(5);
  Cursor.Index = 32;  // the built-in indexes are never temporary
  AppendFilled(6);

  const std::string temp = File->GetTemporaryFile()->FileName;
  EXPECT_FALSE(File->GetPageCache(32).Peek(2) == nullptr);
  EXPECT_TRUE(File->WriteDirtyPages(true));
  EXPECT_EQ(std::filesystem::file_size(temp), 8192u);
  EXPECT_EQ(Disk().size(), 4096u);
  EXPECT_FALSE(File->WriteDirtyPages(true));
  EXPECT_TRUE(File->WriteDirtyPages(false));
  EXPECT_EQ(Disk().size(), 3u * 4096);  // pages 1 (index 0) and 2 (index 32)
  EXPECT_EQ(std::filesystem::file_size(temp), 8192u);

  File->DiscardPages(true);
  EXPECT_EQ(File->GetPageCache(1).Count(), 0u);
  EXPECT_EQ(File->GetPageCache(0).Count(), 1u);
  EXPECT_EQ(File->GetPageCache(32).Count(), 1u);
  Cursor.Index = 1;
  page = Get(1);  // read back from the scratch file
  EXPECT_EQ(page->GetEntryPointer(1), 9u);
  File->UnpinPage(page);
  File->Close();
  EXPECT_FALSE(std::filesystem::exists(temp));
}

TEST_F(PageCacheTest, CachesFollowTheirDescriptorsWhenOneIsRemoved) {
  File->AddIndexDescriptor(Def("A"));
  File->AddIndexDescriptor(Def("B"));
  Cursor.Index = 1;
  const uint32_t a = AppendFilled(1);
  Cursor.Index = 2;
  const uint32_t b = AppendFilled(2);
  File->DeleteIndexDescriptor(1, true);
  // B is now slot 1 with its pages; A's pages went with it to slot 2.
  EXPECT_EQ(File->GetPageCache(1).Count(), 1u);
  EXPECT_EQ(File->GetPageCache(1).Peek(b)->IndexNumber, 1);
  EXPECT_EQ(File->GetPageCache(2).Peek(a)->IndexNumber, 2);
  Cursor.Index = 1;
  TPage* page = Get(b);
  EXPECT_EQ(page->GetEntryPointer(1), 2u);
  File->UnpinPage(page);
}

TEST_F(PageCacheTest, EncryptedPagesAreScrambledOnDisk) {
  Table.Encrypted = true;
  AppendFilled(0x41);
  TPage* page = File->GetPageCache(0).Peek(1);
  std::string plain = ImageOf(page);
  File->WriteDirtyPages(false);
  std::string stored = Disk().substr(4096);
  EXPECT_NE(stored, plain);
  ScrambleBuffer(stored.data(), stored.size(), kTableScrambleStart);
  EXPECT_EQ(stored, plain);
  File->DiscardPages(false);
  page = Get(1);
  EXPECT_EQ(page->GetEntryPointer(1), 0x41u);
  File->UnpinPage(page);
}

TEST_F(PageCacheTest, InMemoryTablesKeepTheirIndexFilesInMemory) {
  TIndexFile memory(&Table);
  memory.InMemory = true;
  memory.FileName = Folder.File("MEMORIA.IDX");
  memory.Exclusive = true;
  memory.CreateFile();
  memory.DefinePrimaryIndex(Def(""));
  memory.AddIndexDescriptor(Def("Temporal", 1));
  for (uint8_t index : {0, 1}) {
    Cursor.Index = index;
    TPage* page = nullptr;
    ASSERT_TRUE(memory.AllocatePage(&Cursor, page));
    Fill(page, uint8_t(index + 10));
    memory.UnpinPage(page);
  }
  EXPECT_TRUE(memory.WriteDirtyPages(false));
  EXPECT_TRUE(memory.WriteDirtyPages(true));
  memory.WriteHeader(false);
  memory.DiscardPages(true);
  memory.DiscardPages(false);
  for (uint8_t index : {0, 1}) {
    Cursor.Index = index;
    TPage* page = nullptr;
    ASSERT_TRUE(memory.GetIndexPage(&Cursor, 1, page, false));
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
  std::unique_ptr<TPage> page = File->NewPageObject();
  ASSERT_NE(page, nullptr);
  page->SetIndexFields(0, 6, false, true, false, kcNone);
  Fill(page.get(), 3);
  page->Pin();
  TPage* raw = page.get();
  File->DisposePageObject(page);
  EXPECT_EQ(page, nullptr);
  std::unique_ptr<TPage> again = File->NewPageObject();
  EXPECT_EQ(again.get(), raw);
  EXPECT_EQ(again->KeyCount, 0);
  EXPECT_EQ(again->GetPinCount(), 0);
  EXPECT_FALSE(again->IsModified());
}

}  // namespace
}  // namespace ordo
