/*
 * Checks the engine's name, text, buffer, comparator, temporary-name and critical-section helpers
 * against literal results. Most checks are pure calls, but the temporary-name test depends on
 * state outside the test: the process-wide counter, a scratch folder on disk and the in-memory
 * file registry. It reads the counter out of one generated name and predicts the next, so nothing
 * else in the process may ask for a temporary name between those steps. The critical-section test
 * uses second threads, because a section does not keep out its own owner.
 */
#include "engine/files/engine_utils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "engine/files/engine_error.h"
#include "engine/files/file_list.h"
#include "platform/testing/temp_folder.h"

namespace ordo {
namespace {

TEST(EngineUtils, FileNameRoutines) {
  struct Case {
    const char* name;
    const char* ext;
    const char* removed;
    const char* base;
  };
  // An empty ext means that whatever extension is present goes; a given ext must match, ignoring
  // case. Thus TABLE.DAT with .IDX stays whole, also as a base name, while a.b.c loses its last
  // part only.
  const Case cases[] = {
      {"TABLE.DAT", "", "TABLE", "TABLE"},
      {"TABLE.DAT", ".IDX", "TABLE.DAT", "TABLE.DAT"},
      {"TABLE.DAT", ".dat", "TABLE", "TABLE"},
      {"/datos/v1.2/TABLE", "", "/datos/v1.2/TABLE", "TABLE"},  // the dot is in a folder
      {"/datos/v1.2/TABLE.DAT", ".DAT", "/datos/v1.2/TABLE", "TABLE"},
      {"C:\\Datos.old\\Temas", ".DAT", "C:\\Datos.old\\Temas", "Temas"},
      {"C:Temas.dat", ".DAT", "C:Temas", "Temas"},
      {"", "", "", ""},
      {"a.b.c", "", "a.b", "a.b"},
      {".DAT", ".DAT", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RemoveFileExt(c.name, c.ext), c.removed);
    EXPECT_EQ(ExtractBaseFileName(c.name, c.ext), c.base);
  }

  EXPECT_EQ(ForceFileExt("T", ".DAT", ".IBK"), "T.IBK");
  EXPECT_EQ(ForceFileExt(" T.dat ", ".DAT", ".IBK"), "T.IBK");
  // An extension other than oldExt counts as part of the name, so the new one is appended after
  // it.
  EXPECT_EQ(ForceFileExt("T.XYZ", ".DAT", ".IBK"), "T.XYZ.IBK");
  EXPECT_EQ(ForceFileExt("/d.x/T", ".DAT", ".IBK"), "/d.x/T.IBK");

  EXPECT_EQ(AddTrailingBackslash(" /datos "), "/datos/");
  EXPECT_EQ(AddTrailingBackslash("/datos/"), "/datos/");
  EXPECT_EQ(AddTrailingBackslash("C:\\datos\\"), "C:\\datos\\");
  EXPECT_EQ(AddTrailingBackslash(""), "");
  EXPECT_EQ(RemoveTrailingBackslash(" /datos/ "), "/datos");
  EXPECT_EQ(RemoveTrailingBackslash("/datos//"), "/datos/");  // one separator only
  EXPECT_EQ(TrimBackslashes("\\Remota\\"), "Remota");
  EXPECT_EQ(TrimBackslashes("/Remota"), "Remota");

  // An empty name counts as having a path, so no directory is put in front of it.
  EXPECT_TRUE(ContainsPath(""));
  EXPECT_TRUE(ContainsPath("/datos/T"));
  EXPECT_TRUE(ContainsPath("C:T"));
  EXPECT_TRUE(ContainsPath("sub\\T"));
  EXPECT_FALSE(ContainsPath("Temas.DAT"));
}

TEST(EngineUtils, TextHelpers) {
  EXPECT_EQ(PadLeft("7", 2, '0'), "07");
  EXPECT_EQ(PadLeft("2026", 2, '0'), "2026");
  EXPECT_EQ(PadLeft("", 3, '*'), "***");
  EXPECT_EQ(LeftStr("abcdef", 2), "ab");
  EXPECT_EQ(LeftStr("ab", 5), "ab");
  EXPECT_EQ(LeftStr("ab", -1), "");
  EXPECT_EQ(RightStr("abcdef", 2), "ef");
  EXPECT_EQ(RightStr("ab", 5), "ab");
  EXPECT_EQ(RightStr("ab", 0), "");
  EXPECT_EQ(LastPos("ab", "xabyab"), 5);
  EXPECT_EQ(LastPos("ab", "xyz"), 0);
  EXPECT_EQ(LastPos("", "xyz"), 0);

  char text[] = "hola   ";
  StrTrimRightChar(text, ' ');
  EXPECT_STREQ(text, "hola");
  char all[] = "xxx";
  // When all characters match, trimming has to stop at the start of the text and leave an empty
  // string.
  StrTrimRightChar(all, 'x');
  EXPECT_STREQ(all, "");

  const char* expected[] = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00"};
  for (int v = 0; v < 6; ++v) EXPECT_EQ(GetTableVersionText(v), expected[v]);
  EXPECT_EQ(GetTableVersionText(6), "");
  EXPECT_EQ(GetTableVersionText(-1), "");
}

TEST(EngineUtils, ResizeBufferGrowsInBlocksZeroFilledAndNeverShrinks) {
  uint8_t* buffer = nullptr;
  int64_t alloc = 0;
  ResizeBuffer(10, 64, buffer, alloc);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(alloc, 64);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(buffer[i], 0);
  // The pattern tells old bytes from new ones after the next growth: byte 63 must keep 0xAB while
  // 64 to 127 must read zero.
  std::memset(buffer, 0xAB, 64);

  // One byte past the first block: 65 rounds up to two blocks of 64, so 128.
  ResizeBuffer(65, 64, buffer, alloc);
  EXPECT_EQ(alloc, 128);
  EXPECT_EQ(buffer[63], 0xAB);
  for (int i = 64; i < 128; ++i) EXPECT_EQ(buffer[i], 0);

  uint8_t* before = buffer;
  // A smaller request must keep both the size and the address, so pointers into the buffer stay
  // valid.
  ResizeBuffer(5, 64, buffer, alloc);
  EXPECT_EQ(alloc, 128);
  EXPECT_EQ(buffer, before);

  ResizeBuffer(0, 64, buffer, alloc);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(alloc, 0);

  try {
    // Rounding this size up to a multiple of 4096 would pass INT64_MAX, so the request has to fail
    // before a wrapped size reaches the allocator.
    ResizeBuffer(INT64_MAX - 3, 4096, buffer, alloc);
    FAIL() << "expected an engine error";
  } catch (const EOrdoEngineError& e) {
    EXPECT_EQ(e.ErrorCode, ORDO_OSENOMEM);
  }
  EXPECT_EQ(buffer, nullptr);

  void* block = std::malloc(16);
  FreeMemAndNil(block);
  EXPECT_EQ(block, nullptr);
  FreeMemAndNil(block);  // an empty reference is fine
}

TEST(EngineUtils, CompareItemNumbers) {
  EXPECT_EQ(CompareItemNumber(1, 2), -1);
  EXPECT_EQ(CompareItemNumber(2, 2), 0);
  // Compared as signed numbers, 0xFFFFFFFF would be -1 and sort below 2.
  EXPECT_EQ(CompareItemNumber(0xFFFFFFFFu, 2), 1);  // unsigned numbers
  EXPECT_EQ(CompareItemsByNumber(7, 3), 1);
}

// Splits a temporary name into its fixed part and its counter.
std::pair<std::string, uint64_t> SplitTempName(const std::string& name, std::string_view ext) {
  const std::string stem = name.substr(0, name.size() - ext.size());
  // The last underscore is the one before the counter; the folder path and the process id part may
  // hold earlier ones.
  const size_t us = stem.rfind('_');
  return {stem.substr(0, us + 1), std::stoull(stem.substr(us + 1))};
}

TEST(EngineUtils, TempNamesCarryThePidAndSkipNamesInUse) {
  platform::test::TTempFolder folder;
  // Dropping the separator makes the routine add it itself; the prefix check below compares with
  // the full folder path.
  const std::string dir = folder.Path().substr(0, folder.Path().size() - 1);  // no "/" at the end
  const std::string first = MakeTempFileName(dir, ".TMP", false);
  EXPECT_EQ(first.rfind(folder.Path(), 0), 0u) << first;
  const std::string pid = std::to_string(getpid());
  EXPECT_EQ(first.substr(folder.Path().size(), pid.size() + 1), pid + "_");
  EXPECT_EQ(first.substr(first.size() - 4), ".TMP");
  // No file was created under the first name, so the difference comes from the counter and not
  // from a check of the disk.
  EXPECT_NE(MakeTempFileName(dir, ".TMP", false), first);

  // A file on disk under the next name is skipped.
  auto [fixed, n] = SplitTempName(MakeTempFileName(dir, ".TMP", false), ".TMP");
  platform::test::WriteFileText(fixed + std::to_string(n + 1) + ".TMP", "x");
  platform::test::WriteFileText(fixed + std::to_string(n + 2) + ".tmp", "x");  // names ignore case
  const std::string next = MakeTempFileName(dir, ".TMP", false);
  // Counter values n + 1 and n + 2 are both taken on disk, which leaves n + 3.
  EXPECT_EQ(next, fixed + std::to_string(n + 3) + ".TMP");

  // An in-memory file under the next name is skipped for in-memory names only.
  auto [mfixed, m] = SplitTempName(MakeTempFileName("", ".IDX", true), ".IDX");
  const std::string taken = mfixed + std::to_string(m + 1) + ".IDX";
  TAbstractFile* object = nullptr;
  const int32_t id = FileRegistry().CreateFile(taken, true, false, object);
  ASSERT_GT(id, 0);
  EXPECT_EQ(MakeTempFileName("", ".IDX", true), mfixed + std::to_string(m + 2) + ".IDX");
  // The file is closed with the id its creation returned, and then deleted, so the registry does
  // not keep it after this test.
  EXPECT_EQ(FileRegistry().CloseFile(object, true, static_cast<uint32_t>(id)), 0);
  EXPECT_EQ(FileRegistry().DeleteFile(taken, true), 0);

  // Threads get different names without creating their files.
  std::set<std::string> names;
  std::mutex m2;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        auto name = MakeTempFileName(dir, ".TMP", false);
        // The lock covers the shared set alone; the names are generated outside it, so the threads
        // really compete in MakeTempFileName.
        std::lock_guard<std::mutex> g(m2);
        names.insert(name);
      }
    });
  }
  for (auto& t : threads) t.join();
  // 4 threads with 50 names each; a single duplicate would make the set smaller than 200.
  EXPECT_EQ(names.size(), 200u);
}

TEST(EngineUtils, CriticalSectionsAreReentrantAndExclusive) {
  TEngineCriticalSection* cs = AllocCriticalSection();
  try {
    EnterCritical(cs);
    FAIL() << "entering a section that is not initialised must fail";
  } catch (const EOrdoEngineError& e) {
    EXPECT_EQ(e.ErrorCode, ORDO_NOTINITIALIZED);
  }
  InitCriticalSection(cs);
  EnterCritical(cs);
  EnterCritical(cs);  // the owner enters again
  // Starts as true so that the check below fails unless the other thread ran and was refused.
  bool otherGotIn = true;
  std::thread other([&] { otherGotIn = cs->Section->TryEnter(); });
  other.join();
  EXPECT_FALSE(otherGotIn);
  LeaveCritical(cs);
  // Entries are counted: the section becomes free to other threads only after as many leaves as
  // enters.
  LeaveCritical(cs);
  std::thread after([&] {
    otherGotIn = cs->Section->TryEnter();
    // The thread must give the section back before it ends, as the main thread deletes it next.
    if (otherGotIn) cs->Section->Leave();
  });
  after.join();
  EXPECT_TRUE(otherGotIn);
  DeleteCritical(cs);
  FreeCriticalSection(cs);
  EXPECT_EQ(cs, nullptr);
  // Freeing through the reference cleared above must do nothing.
  FreeCriticalSection(cs);
}

}  // namespace
}  // namespace ordo
