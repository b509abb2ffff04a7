// The cursor within one process: open and close, options, the first open's
// checks, passwords, physical-order reading over deleted slots, bookmarks,
// two cursors on one table, clones, computed fields and the header items of
// a closed table.
#include "engine/cursor/data_cursor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cursor/data_directory.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/testing/computed_cursor.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/cursor/testing/old_format_table.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/type_check.h"
#include "engine/storage/data_header.h"
#include "engine/storage/testing/storage_fakes.h"
#include "platform/testing/os_faults.h"

namespace ordo {
namespace {

using platform::test::TOsCall;
using platform::test::TScopedOsFaults;
using test::AppendRow;
using test::DeleteRow;
using test::ErrorCodeOf;
using test::ReadAll;
using test::ReadForward;
using test::SampleRow;
using test::SampleTableLayout;
using test::TComputedCursor;
using test::TEngineFixture;
using test::TRecordValues;

// The NOMBRE values of records.
std::vector<std::string> Names(const std::vector<TRecordValues>& records) {
  std::vector<std::string> names;
  for (const TRecordValues& r : records) names.push_back(std::get<std::string>(r.at(1)));
  return names;
}

std::string NameOf(TDataCursor& cursor, const std::vector<uint8_t>& buffer) {
  return std::get<std::string>(test::DecodeRecord(*cursor.GetTable(), buffer.data()).at(1));
}

// Overwrites bytes of a file in place.
void PatchFile(const std::string& path, off_t offset, const void* bytes, size_t count) {
  const int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, bytes, count, offset), static_cast<ssize_t>(count));
  close(fd);
}

class DataCursorTest : public ::testing::Test {
 protected:
  // "Temas" with records a .. g in slots 1..7, of which b and f are deleted.
  void SetUp() override {
    Engine.CreateTable("Temas", SampleTableLayout());
    auto writer = Engine.OpenCursor("Temas");
    for (const char* name : {"a", "b", "c", "d", "e", "f", "g"})
      AppendRow(*writer, SampleRow(name, 1));
    DeleteRow(*writer, 2);
    DeleteRow(*writer, 6);
  }
  std::unique_ptr<TDataCursor> NewCursor(const char* name = "Temas") {
    auto cursor = std::make_unique<TDataCursor>(Engine.Directory());
    cursor->SetTableName(name);
    cursor->SetPhysicalOrder(true);
    return cursor;
  }
  TEngineFixture Engine;
};

// --- Open, close and options -------------------------------------------------

TEST_F(DataCursorTest, OpenAndCloseAreIdempotentAndOptionsAreRefusedWhileOpen) {
  auto cursor = NewCursor();
  cursor->SetTableName(Engine.FolderPath() + "/Temas.dat");
  EXPECT_EQ(cursor->GetTableName(), "Temas");
  cursor->OpenCursor();
  TDataTable* table = cursor->GetTable();
  ASSERT_NE(table, nullptr);
  cursor->OpenCursor();
  EXPECT_EQ(table->GetOpenCount(), 1);

  const struct {
    const char* Name;
    std::function<void()> Call;
    uint16_t Code;
  } setters[] = {
      {"table name", [&] { cursor->SetTableName("Temas"); }, ORDO_TABLEOPEN},
      {"exclusive, unchanged", [&] { cursor->SetExclusive(false); }, ORDO_TABLEOPEN},
      {"clone of exclusive", [&] { cursor->SetCloneOfExclusive(false); }, ORDO_TABLEOPEN},
      {"read-only", [&] { cursor->SetReadOnly(true); }, ORDO_TABLEOPEN},
      {"in memory", [&] { cursor->SetInMemory(false); }, ORDO_TABLEOPEN},
      {"temporary, changed", [&] { cursor->SetTemporary(true); }, ORDO_TABLEOPEN},
      {"temporary, unchanged", [&] { cursor->SetTemporary(false); }, 0},
      {"physical order, changed", [&] { cursor->SetPhysicalOrder(false); }, ORDO_TABLEOPEN},
      {"physical order, unchanged", [&] { cursor->SetPhysicalOrder(true); }, 0},
      {"query result", [&] { cursor->SetQueryResult(false); }, 0},
  };
  for (const auto& s : setters) {
    SCOPED_TRACE(s.Name);
    EXPECT_EQ(ErrorCodeOf(s.Call), s.Code);
  }

  cursor->CloseCursor();
  EXPECT_FALSE(cursor->GetOpen());
  EXPECT_EQ(cursor->GetTable(), nullptr);
  EXPECT_EQ(Engine.Directory().GetTableCount(), 0u);
  cursor->CloseCursor();
  // Closed, the options change again and the cursor opens anew.
  cursor->SetReadOnly(true);
  cursor->OpenCursor();
  EXPECT_TRUE(cursor->GetReadOnly());
  EXPECT_EQ(Names(ReadAll(*cursor)), (std::vector<std::string>{"a", "c", "d", "e", "g"}));
}

TEST_F(DataCursorTest, FilesReadOnlyOnDiskForceReadOnlyAndTakeNoReadLock) {
  Engine.Session().SetStrictChangeDetection(true);
  // A cursor on writable files takes a read lock for each read.
  {
    auto writable = Engine.OpenCursor("Temas");
    TScopedOsFaults seam;
    EXPECT_EQ(ReadAll(*writable).size(), 5u);
    EXPECT_GT(seam.Calls(TOsCall::FcntlLock), 0);
  }
  for (const char* file : {"Temas.DAT", "Temas.IDX"}) {
    ASSERT_EQ(chmod(Engine.Path(file).c_str(), 0444), 0);
  }
  for (const bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive ? "exclusive" : "shared");
    TScopedOsFaults seam;
    auto cursor = NewCursor();
    cursor->SetExclusive(exclusive);
    cursor->OpenCursor();
    EXPECT_TRUE(cursor->GetReadOnly());
    EXPECT_TRUE(cursor->GetFilesReadOnly());
    EXPECT_EQ(Names(ReadAll(*cursor)), (std::vector<std::string>{"a", "c", "d", "e", "g"}));
    cursor->Refresh();
    EXPECT_EQ(seam.Calls(TOsCall::FcntlLock), 0);
  }
  for (const char* file : {"Temas.DAT", "Temas.IDX"}) chmod(Engine.Path(file).c_str(), 0644);
}

TEST_F(DataCursorTest, OnlyTheFirstOpenerVerifiesTheFilesAndAFailedOpenReleasesTheTable) {
  // Field 2's name made to start with a digit; the version byte made 4.
  const off_t nameAt = kDataHeaderSize + kFieldDescriptorSize + 3;
  const struct {
    const char* Name;
    off_t Offset;
    char Byte;
    uint16_t Code;
  } damages[] = {
      {"damaged field descriptor", nameAt, '9', ORDO_HEADERCORRUPT},
      {"wrong format version", 8, 4, ORDO_OLDVERSION},
  };
  for (const auto& d : damages) {
    SCOPED_TRACE(d.Name);
    char original = 0;
    {
      const int fd = open(Engine.Path("Temas.DAT").c_str(), O_RDONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(pread(fd, &original, 1, d.Offset), 1);
      close(fd);
    }
    // A cursor already holding the table: the second opener does not check.
    auto first = Engine.OpenCursor("Temas");
    PatchFile(Engine.Path("Temas.DAT"), d.Offset, &d.Byte, 1);
    auto second = NewCursor();
    EXPECT_NO_THROW(second->OpenCursor());
    EXPECT_EQ(ReadAll(*second).size(), 5u);
    second->CloseCursor();
    first->CloseCursor();

    // The first opener checks, fails, and leaves nothing open or locked.
    auto third = NewCursor();
    EXPECT_EQ(ErrorCodeOf([&] { third->OpenCursor(); }), d.Code);
    EXPECT_FALSE(third->GetOpen());
    EXPECT_EQ(third->GetTable(), nullptr);
    EXPECT_EQ(Engine.Directory().GetTableCount(), 0u);
    PatchFile(Engine.Path("Temas.DAT"), d.Offset, &original, 1);
    EXPECT_NO_THROW(third->OpenCursor());
  }
}

TEST_F(DataCursorTest, EncryptedTablesOpenWithAKnownPasswordOrOneThePasswordEventAdds) {
  test::TTableLayout layout = SampleTableLayout();
  layout.Encrypted = true;
  layout.Password = "Clave";
  Engine.CreateTable("Secreto", layout);
  const struct {
    const char* Name;
    bool Known;
    bool Event;
    std::vector<std::string> Answers;  // passwords the event adds, "" = it declines
    uint16_t Code;
    int Calls;
  } cases[] = {
      {"known password: the event is not asked", true, true, {}, 0, 0},
      {"the event adds the password", false, true, {"Clave"}, 0, 1},
      {"a wrong password, then a refusal", false, true, {"clave", ""}, ORDO_NOTSUFFTABLERIGHTS, 2},
      {"no event", false, false, {}, ORDO_NOTSUFFTABLERIGHTS, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Engine.Session().RemoveAllPasswords();
    if (c.Known) Engine.Session().AddPassword("Clave");
    auto cursor = NewCursor("Secreto");
    int calls = 0;
    if (c.Event) {
      cursor->SetPasswordEvent([&](TDataCursor& sender) {
        EXPECT_EQ(&sender, cursor.get());
        if (static_cast<size_t>(calls) >= c.Answers.size()) {
          ++calls;
          return false;
        }
        const std::string answer = c.Answers.at(calls++);
        if (answer.empty()) return false;
        Engine.Session().AddPassword(answer);
        return true;
      });
    }
    EXPECT_EQ(ErrorCodeOf([&] { cursor->OpenCursor(); }), c.Code);
    EXPECT_EQ(calls, c.Calls);
    EXPECT_EQ(cursor->GetOpen(), c.Code == 0);
    if (c.Code == 0) {
      EXPECT_EQ(cursor->GetTablePassword(), "Clave");
      EXPECT_TRUE(cursor->GetEncrypted());
    } else {
      EXPECT_EQ(Engine.Directory().GetTableCount(), 0u);
    }
  }
  // A handler's exception reaches the open, which ends closed.
  Engine.Session().RemoveAllPasswords();
  auto cursor = NewCursor("Secreto");
  cursor->SetPasswordEvent([](TDataCursor&) -> bool { throw std::runtime_error("cancelled"); });
  EXPECT_THROW(cursor->OpenCursor(), std::runtime_error);
  EXPECT_FALSE(cursor->GetOpen());
  EXPECT_EQ(Engine.Directory().GetTableCount(), 0u);
}

// --- Header items of an open and a closed table -------------------------------

TEST_F(DataCursorTest, HeaderItemsReadTheSameOpenAndClosed) {
  test::TTableLayout layout = SampleTableLayout();
  layout.Description = "Temas de examen";
  layout.Encrypted = true;
  layout.Password = "Clave";
  Engine.CreateTable("Secreto", layout);
  Engine.Session().AddPassword("Clave");
  auto cursor = NewCursor("Secreto");
  for (const bool open : {false, true}) {
    SCOPED_TRACE(open ? "open" : "closed");
    if (open) cursor->OpenCursor();
    EXPECT_EQ(cursor->GetBlobBlockSize(), 512u);
    EXPECT_EQ(cursor->GetBlobBlockDataSize(), 494);
    EXPECT_EQ(cursor->GetDescription(), "Temas de examen");
    EXPECT_TRUE(cursor->GetEncrypted());
    EXPECT_EQ(cursor->GetTablePassword(), "Clave");
    EXPECT_EQ(cursor->GetTableVersion(), "3.00");
    EXPECT_EQ(cursor->GetLastAutoIncValue(), 0u);
    EXPECT_EQ(cursor->GetLanguageID(), 0);
    TDataHeader header{};
    cursor->GetTableInfo(&header);
    // The texts stay scrambled as stored.
    EXPECT_NE(header.Password.View(), "Clave");
    EXPECT_EQ(header.Password.View().size(), 5u);
  }
  EXPECT_EQ(cursor->CalcBlobBlockCount(0), 0u);
  EXPECT_EQ(cursor->CalcBlobBlockCount(494), 1u);
  EXPECT_EQ(cursor->CalcBlobBlockCount(495), 2u);
  cursor->CloseCursor();

  // A closed encrypted table asks for its password until the event gives up.
  Engine.Session().RemoveAllPasswords();
  int calls = 0;
  cursor->SetPasswordEvent([&](TDataCursor&) {
    Engine.Session().AddPassword("wrong");
    return ++calls < 2;
  });
  EXPECT_EQ(ErrorCodeOf([&] { cursor->GetLastAutoIncValue(); }), ORDO_NOTSUFFTABLERIGHTS);
  EXPECT_EQ(calls, 2);
  // A plain table never asks, and a missing one is the file's error.
  auto plain = NewCursor("Temas");
  plain->SetPasswordEvent([&](TDataCursor&) { return ++calls > 0; });
  EXPECT_EQ(plain->GetLastAutoIncValue(), 7u);
  EXPECT_EQ(calls, 2);
  auto missing = NewCursor("Nada");
  EXPECT_EQ(ErrorCodeOf([&] { missing->GetBlobBlockSize(); }), ORDO_OSENOENT);
}

// --- Physical order ------------------------------------------------------------------

TEST_F(DataCursorTest, PhysicalOrderSkipsDeletedSlotsAndStopsAtBothEnds) {
  auto cursor = Engine.OpenCursor("Temas");
  std::vector<uint8_t> buffer(cursor->GetRecordSize());
  EXPECT_EQ(cursor->GetRecordCount(), 5u);
  EXPECT_EQ(cursor->GetCurrentRecord(buffer.data()), ORDO_BOF);

  const std::vector<std::string> order = {"a", "c", "d", "e", "g"};
  for (size_t i = 0; i < order.size(); ++i) {
    ASSERT_EQ(cursor->GetNextRecord(buffer.data()), 0);
    EXPECT_EQ(NameOf(*cursor, buffer), order[i]);
    EXPECT_EQ(cursor->GetRecordNumber(), static_cast<int32_t>(i + 1));
  }
  std::fill(buffer.begin(), buffer.end(), 0xAB);
  EXPECT_EQ(cursor->GetNextRecord(buffer.data()), ORDO_EOF);
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(cursor->GetCurrentRecord(buffer.data()), ORDO_EOF);
  // Prior from after the last gives the last, and so on down to the first.
  for (size_t i = order.size(); i-- > 0;) {
    ASSERT_EQ(cursor->GetPriorRecord(buffer.data()), 0);
    EXPECT_EQ(NameOf(*cursor, buffer), order[i]);
  }
  EXPECT_EQ(cursor->GetPriorRecord(buffer.data()), ORDO_BOF);
  EXPECT_EQ(cursor->GetCurrentRecord(nullptr), ORDO_BOF);
  ASSERT_EQ(cursor->GetNextRecord(nullptr), 0);
  ASSERT_EQ(cursor->GetCurrentRecord(buffer.data()), 0);
  EXPECT_EQ(NameOf(*cursor, buffer), "a");

  cursor->SetToEnd();
  ASSERT_EQ(cursor->GetPriorRecord(buffer.data()), 0);
  EXPECT_EQ(NameOf(*cursor, buffer), "g");
  EXPECT_EQ(cursor->GetRecordNumber(), 5);
}

TEST_F(DataCursorTest, ReadRecordBlockStopsAtTheEndWithTheCountRead) {
  auto cursor = Engine.OpenCursor("Temas");
  const uint32_t size = cursor->GetRecordSize();
  ASSERT_EQ(cursor->GetNextRecord(nullptr), 0);
  ASSERT_EQ(cursor->GetNextRecord(nullptr), 0);
  std::vector<uint8_t> block(10 * size, 0xAB);
  uint32_t count = 10;
  EXPECT_EQ(cursor->ReadRecordBlock(count, block.data()), ORDO_EOF);
  EXPECT_EQ(count, 3u);
  const std::vector<std::string> expected = {"d", "e", "g"};
  for (uint32_t i = 0; i < 3; ++i) {
    const std::vector<uint8_t> slot(block.begin() + i * size, block.begin() + (i + 1) * size);
    EXPECT_EQ(NameOf(*cursor, slot), expected[i]);
  }
  EXPECT_TRUE(std::all_of(block.begin() + 3 * size, block.begin() + 4 * size,
                          [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(block[4 * size], 0xAB);

  // A block that fits reads all and keeps the count.
  cursor->SetToBegin();
  count = 2;
  EXPECT_EQ(cursor->ReadRecordBlock(count, block.data()), 0);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(cursor->GetRecordNumber(), 2);
}

TEST_F(DataCursorTest, TablesWithoutVisibleRecordsGiveNoCurrentRecord) {
  Engine.CreateTable("Vacia", SampleTableLayout());
  Engine.CreateTable("Borrada", SampleTableLayout());
  {
    auto writer = Engine.OpenCursor("Borrada");
    DeleteRow(*writer, AppendRow(*writer, SampleRow("x", 1)));
  }
  for (const char* name : {"Vacia", "Borrada"}) {
    SCOPED_TRACE(name);
    auto cursor = Engine.OpenCursor(name);
    std::vector<uint8_t> buffer(cursor->GetRecordSize(), 0xAB);
    EXPECT_EQ(cursor->GetRecordCount(), 0u);
    EXPECT_EQ(cursor->GetCurrentRecord(buffer.data()), ORDO_NOCURRREC);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(cursor->GetNextRecord(buffer.data()), ORDO_EOF);
    EXPECT_EQ(cursor->GetPriorRecord(buffer.data()), ORDO_BOF);
    cursor->SetToEnd();
    EXPECT_EQ(cursor->GetCurrentRecord(buffer.data()), ORDO_NOCURRREC);
    EXPECT_EQ(cursor->CloneCurrentRecord(buffer.data()), ORDO_NOCURRREC);
    EXPECT_EQ(cursor->GetRecordNumber(), 0);
  }
}

TEST_F(DataCursorTest, IndexZeroOfATableWithoutPrimaryIndexIsPhysicalOrder) {
  test::TTableLayout layout;
  layout.Fields = {{"NOMBRE", eftString, 20}, {"NUMERO", eftInteger}};
  Engine.CreateTable("Libre", layout);
  {
    auto writer = Engine.OpenCursor("Libre");
    for (const char* name : {"x", "y", "z"}) AppendRow(*writer, {std::string(name), int64_t{1}});
    DeleteRow(*writer, 2);
  }
  TDataCursor cursor(Engine.Directory());
  cursor.SetTableName("Libre");
  cursor.OpenCursor();
  EXPECT_EQ(cursor.GetCurrentIndexNumber(), 0);
  EXPECT_TRUE(cursor.IsPhysicalOrder());
  EXPECT_EQ(cursor.GetBookmarkSize(), 4);
  const std::vector<TRecordValues> records = ReadAll(cursor);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(std::get<std::string>(records[0][0]), "x");
  EXPECT_EQ(std::get<std::string>(records[1][0]), "z");
}

TEST_F(DataCursorTest, ReadAheadCoversTheVisibleRecordsThatFollowWithoutAGap) {
  auto cursor = Engine.OpenCursor("Temas");
  // Visible slots 1, 3, 4, 5, 7; the cursor on slot 3 (c) and then on 5 (e).
  ASSERT_EQ(cursor->GetNextRecord(nullptr), 0);
  ASSERT_EQ(cursor->GetNextRecord(nullptr), 0);
  EXPECT_EQ(cursor->GetPhysicalRecordNumber(), 3u);
  EXPECT_EQ(cursor->GetReadAheadCount(10, true), 3u);
  EXPECT_EQ(cursor->GetReadAheadCount(2, true), 2u);
  EXPECT_EQ(cursor->GetReadAheadCount(10, false), 1u);
  ASSERT_EQ(cursor->GetNextRecord(nullptr), 0);
  ASSERT_EQ(cursor->GetNextRecord(nullptr), 0);
  EXPECT_EQ(cursor->GetReadAheadCount(10, true), 1u);
  EXPECT_EQ(cursor->GetReadAheadCount(10, false), 3u);
}

// In index order over records scattered in the file, a step that misses the
// cache reads the records of the next entries with its own, but only once
// steps follow one another: the first step after a positioning (a cursor
// opened to show its first record, one step after a search) reads its
// record alone.
TEST(IndexOrderReadAheadTest, OnlyASecondStepInARowReadsTheNextEntriesRecords) {
  test::TEngineFixture engine;
  test::TTableLayout layout;
  layout.Fields = {{"NOMBRE", eftString, 250}, {"N", eftInteger}};
  layout.Secondary = {{"PorN", {2}}};
  engine.CreateTable("Dispersos", layout);
  constexpr int32_t kRows = 1024;
  // Record i holds N = 455 i mod 1024: records of N values less than nine
  // apart lie at least 113 records (some 29 KB) apart in the file, beyond
  // what one read of the file brings.
  std::vector<uint32_t> recordOfN(kRows);
  {
    auto writer = engine.OpenCursor("Dispersos");
    for (int32_t i = 1; i <= kRows; ++i) {
      const int32_t n = (455 * i) % kRows;
      AppendRow(*writer, TRecordValues{"r" + std::to_string(i), int64_t{n}});
      recordOfN[n] = static_cast<uint32_t>(i);
    }
  }
  auto cursor = engine.OpenCursor("Dispersos");
  // How many of the records of the seven entries after N are cached.
  const auto heldAfter = [&](int32_t n) {
    int held = 0;
    for (int32_t k = n + 1; k < n + 8; ++k) {
      held += cursor->GetTable()->HoldsRecord(recordOfN[k]) ? 1 : 0;
    }
    return held;
  };
  cursor->SetIndexName("PorN");
  std::vector<uint8_t> buffer(cursor->GetRecordSize());
  const auto nOf = [&] {
    return std::get<int64_t>(test::DecodeRecord(*cursor->GetTable(), buffer.data()).at(1));
  };
  for (const bool afterSearch : {false, true}) {
    SCOPED_TRACE(afterSearch ? "one step after a search" : "the first step from the start");
    int32_t from = 0;
    if (afterSearch) {
      from = 20;
      std::vector<uint8_t> search(cursor->GetRecordSize());
      const int32_t key = from;
      cursor->PutField(2, search.data(), &key, sizeof key);
      ASSERT_TRUE(cursor->FindKey(false, search.data(), 1, false, 0, buffer.data()));
      ASSERT_EQ(nOf(), from);
    } else {
      cursor->SetToBegin();
    }
    ASSERT_EQ(cursor->GetNextRecord(buffer.data()), 0);
    ASSERT_EQ(nOf(), afterSearch ? from + 1 : from);
    const int32_t first = static_cast<int32_t>(nOf());
    EXPECT_EQ(heldAfter(first), 0) << "the first step read ahead";
    ASSERT_EQ(cursor->GetNextRecord(buffer.data()), 0);
    ASSERT_EQ(nOf(), first + 1);
    EXPECT_EQ(heldAfter(first + 1), 7) << "the second step did not read ahead";
  }
}

// A window's fill bounds the read-ahead in index order: no record of an
// entry past the fill's last step is read, whatever the run would have
// grown to; when the bound cut a run short, the single step after the fill
// reads its record alone, and the steps after it read ahead again.
TEST(IndexOrderReadAheadTest, AWindowsFillReadsNoRecordPastItsLastStep) {
  test::TEngineFixture engine;
  test::TTableLayout layout;
  layout.Fields = {{"NOMBRE", eftString, 250}, {"N", eftInteger}, {"NOTA", eftString, 250}};
  layout.Secondary = {{"PorN", {2}}};
  constexpr int32_t kRows = 1024;
  // Record i holds N = 829 i mod 1024: records of N values less than 48
  // apart lie at least 21 records (some 10 KB) apart, in other groups of
  // the file than those a read of a record brings along.
  std::vector<uint32_t> recordOfN(kRows);
  for (int32_t i = 1; i <= kRows; ++i) recordOfN[(829 * i) % kRows] = static_cast<uint32_t>(i);
  // Each case on a table of its own: nothing cached from another case.
  int tables = 0;
  const auto newTable = [&] {
    const std::string name = "Dispersos" + std::to_string(++tables);
    engine.CreateTable(name, layout);
    auto writer = engine.OpenCursor(name);
    for (int32_t i = 1; i <= kRows; ++i) {
      AppendRow(*writer, TRecordValues{"r" + std::to_string(i), int64_t{(829 * i) % kRows}, "n"});
    }
    return name;
  };
  const struct {
    uint32_t Steps;
    bool Backward;
    bool AloneAfter;  // the bound cut a run: the next step reads alone
  } cases[] = {
      {1, false, false}, {2, false, true},  {5, false, true},  {9, false, false},
      {20, false, true}, {30, false, true}, {5, true, true},   {9, true, false},
      {20, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Steps) + (c.Backward ? " steps back" : " steps"));
    auto cursor = engine.OpenCursor(newTable());
    cursor->SetIndexName("PorN");
    std::vector<uint8_t> buffer(cursor->GetRecordSize());
    const int32_t way = c.Backward ? -1 : 1;
    // How many of the records of the seven entries after N (before it,
    // going back) are held.
    const auto heldAhead = [&](int32_t n) {
      int held = 0;
      for (int32_t k = 1; k < 8; ++k) {
        const int32_t m = n + way * k;
        if (m >= 0 && m < kRows) held += cursor->GetTable()->HoldsRecord(recordOfN[m]) ? 1 : 0;
      }
      return held;
    };
    const auto step = [&] {
      const uint16_t code = c.Backward ? cursor->GetPriorRecord(buffer.data())
                                       : cursor->GetNextRecord(buffer.data());
      EXPECT_EQ(code, 0);
      return static_cast<int32_t>(
          std::get<int64_t>(test::DecodeRecord(*cursor->GetTable(), buffer.data()).at(1)));
    };
    int32_t expected = c.Backward ? kRows : -1;
    if (c.Backward) {
      cursor->SetToEnd();
    } else {
      cursor->SetToBegin();
    }
    cursor->BeginWindowSteps(c.Steps);
    for (uint32_t i = 0; i < c.Steps; ++i) {
      expected += way;
      ASSERT_EQ(step(), expected);
    }
    EXPECT_EQ(heldAhead(expected), 0) << "the fill read past its last step";
    cursor->EndWindowSteps();
    expected += way;
    ASSERT_EQ(step(), expected);
    EXPECT_EQ(heldAhead(expected), c.AloneAfter ? 0 : 7) << "the step after the fill";
    if (c.AloneAfter) {
      expected += way;
      ASSERT_EQ(step(), expected);
      EXPECT_EQ(heldAhead(expected), 7) << "a scan after the fill stopped reading ahead";
    }
  }
}

TEST_F(DataCursorTest, CloneCurrentRecordCopiesTheValuesAsANewRecord) {
  auto cursor = Engine.OpenCursor("Temas");
  ASSERT_EQ(cursor->GetNextRecord(nullptr), 0);
  ASSERT_EQ(cursor->GetNextRecord(nullptr), 0);
  std::vector<uint8_t> current(cursor->GetRecordSize());
  ASSERT_EQ(cursor->GetCurrentRecord(current.data()), 0);
  for (const bool keepIds : {false, true}) {
    SCOPED_TRACE(keepIds ? "auto-increment values kept" : "new record id");
    cursor->SetSuppressAutoInc(keepIds);
    EXPECT_EQ(cursor->GetSuppressAutoInc(), keepIds);
    std::vector<uint8_t> copy(cursor->GetRecordSize(), 0xAB);
    ASSERT_EQ(cursor->CloneCurrentRecord(copy.data()), 0);
    EXPECT_EQ(TDataCursor::GetRecordID(copy.data()), keepIds ? 3u : 0u);
    // The fields are the current record's; the header is a new record's.
    EXPECT_EQ(std::vector<uint8_t>(copy.begin() + 9, copy.end()),
              std::vector<uint8_t>(current.begin() + 9, current.end()));
    EXPECT_EQ(copy[0], 0);
    EXPECT_EQ(TDataCursor::GetRecordLink(copy.data()), 0u);
  }
  EXPECT_EQ(cursor->GetRecordNumber(), 2);
}

TEST_F(DataCursorTest, DescriptorLookupsFindByNumberAndNameOrSayWhatIsMissing) {
  auto cursor = Engine.OpenCursor("Temas");
  TFieldDescriptor field{};
  cursor->FindFieldDescByName("nombre", field);
  EXPECT_EQ(field.Name.Str(), "NOMBRE");
  EXPECT_EQ(field.FullName.Str(), "Temas.NOMBRE");
  EXPECT_EQ(field.Position, 2);
  EXPECT_EQ(cursor->GetTableFieldNumber("Numero"), 3);
  EXPECT_EQ(cursor->GetTableFieldNumber("CODTEMA"), 0);
  EXPECT_TRUE(cursor->FindSourceFieldDesc("NUMERO", field));
  EXPECT_EQ(field.FieldNumber, 3);
  EXPECT_EQ(cursor->GetIndexDesc(255).KeySize, 0);
  EXPECT_EQ(cursor->GetIndexDesc(kDeletedIndexSlot).KeySize, kDeletedIndexKeySize);
  const struct {
    const char* Name;
    std::function<void()> Call;
    std::string Field;
  } missing[] = {
      {"name", [&] { cursor->FindFieldDescByName("CODTEMA", field); }, "CODTEMA"},
      {"position 0", [&] { cursor->GetFieldDescAt(0, field); }, "0"},
      {"number 4", [&] { cursor->GetFieldDesc(4, field); }, "4"},
      {"table field 9", [&] { cursor->GetTableFieldDesc(9, field); }, "9"},
  };
  for (const auto& m : missing) {
    SCOPED_TRACE(m.Name);
    try {
      m.Call();
      ADD_FAILURE() << "no error";
    } catch (const EOrdoEngineError& e) {
      EXPECT_EQ(e.ErrorCode, ORDO_OUTOFRANGE);
      EXPECT_EQ(e.ContextStrings[ceField], m.Field);
    }
  }
}

// A closed table's header is asked of the server (none answers here:
// 11280); a cursor made for a handle the server gave asks nothing. The
// cursor of a remote session is made while the session is remote: it takes
// its backend when it is made.
TEST_F(DataCursorTest, ARemoteSessionAsksTheServerForAClosedTablesHeader) {
  Engine.Session().SetRemote(true);
  EXPECT_NO_THROW(TDataCursor(Engine.Directory(), true));
  TDataCursor closed(Engine.Directory(), true);
  closed.SetTableName("Temas");
  closed.SetPhysicalOrder(true);
  EXPECT_EQ(ErrorCodeOf([&] { closed.GetLastAutoIncValue(); }), ORDO_REMOTECONNECT);
  Engine.Session().SetRemote(false);
  EXPECT_FALSE(closed.GetOpen());
}

// --- Bookmarks ---------------------------------------------------------------------------

TEST_F(DataCursorTest, BookmarksRoundTripAndADeletedRecordsBookmarkFindsTheNearest) {
  auto cursor = Engine.OpenCursor("Temas");
  std::vector<uint8_t> buffer(cursor->GetRecordSize());
  ASSERT_EQ(cursor->GetBookmarkSize(), 4);
  uint32_t onC = 0;
  uint32_t onE = 0;
  ASSERT_EQ(cursor->GetNextRecord(nullptr), 0);
  ASSERT_EQ(cursor->GetNextRecord(nullptr), 0);
  cursor->GetBookmark(&onC);
  ASSERT_EQ(cursor->GetNextRecord(nullptr), 0);
  ASSERT_EQ(cursor->GetNextRecord(nullptr), 0);
  cursor->GetBookmark(&onE);
  EXPECT_EQ(onC, 3u);
  EXPECT_EQ(onE, 5u);
  EXPECT_EQ(cursor->CompareBookmarks(&onC, &onE), -1);
  EXPECT_EQ(cursor->CompareBookmarks(&onE, &onC), 1);
  EXPECT_EQ(cursor->CompareBookmarks(&onC, &onC), 0);

  cursor->SetToEnd();
  EXPECT_TRUE(cursor->SetToBookmark(&onC, false, false));
  ASSERT_EQ(cursor->GetCurrentRecord(buffer.data()), 0);
  EXPECT_EQ(NameOf(*cursor, buffer), "c");
  EXPECT_EQ(cursor->GetRecordNumber(), 2);

  // Record d (slot 4) is deleted by another user of the table.
  uint32_t onD = 4;
  DeleteRow(*Engine.OpenCursor("Temas"), 4);
  EXPECT_FALSE(cursor->SetToBookmark(&onD, false, false));
  ASSERT_EQ(cursor->GetCurrentRecord(buffer.data()), 0);
  EXPECT_EQ(NameOf(*cursor, buffer), "e");
  EXPECT_EQ(cursor->GetRecordNumber(), 3);
  // A bookmark beyond the last slot lands on the last record.
  uint32_t beyond = 99;
  EXPECT_FALSE(cursor->SetToBookmark(&beyond, false, false));
  ASSERT_EQ(cursor->GetCurrentRecord(buffer.data()), 0);
  EXPECT_EQ(NameOf(*cursor, buffer), "g");
}

// --- Two cursors of one process -------------------------------------------------------

TEST_F(DataCursorTest, AnotherCursorsAppendsAndDeletesShowAtTheNextRead) {
  for (const bool strict : {true, false}) {
    SCOPED_TRACE(strict ? "strict" : "relaxed");
    Engine.Session().SetStrictChangeDetection(strict);
    auto reader = Engine.OpenCursor("Temas");
    std::vector<uint8_t> buffer(reader->GetRecordSize());
    ASSERT_EQ(reader->GetNextRecord(nullptr), 0);
    ASSERT_EQ(reader->GetNextRecord(buffer.data()), 0);
    ASSERT_EQ(NameOf(*reader, buffer), "c");
    // Two more cursors before the first and after the last record: they
    // keep that state through the re-synchronisation.
    auto atBegin = Engine.OpenCursor("Temas");
    auto atEnd = Engine.OpenCursor("Temas");
    atEnd->SetToEnd();
    uint32_t appended = 0;
    {
      auto writer = Engine.OpenCursor("Temas");
      DeleteRow(*writer, 4);  // d
      appended = AppendRow(*writer, SampleRow("nuevo", 2));
      DeleteRow(*writer, 7);  // g
    }
    const std::vector<TRecordValues> rest = ReadForward(*reader);
    // The deleted slot 4 is the head of the free chain: the new record takes it.
    ASSERT_EQ(appended, 4u);
    EXPECT_EQ(Names(rest), (std::vector<std::string>{"nuevo", "e"}));
    EXPECT_EQ(reader->GetRecordCount(), 4u);
    ASSERT_EQ(atBegin->GetNextRecord(buffer.data()), 0);
    EXPECT_EQ(NameOf(*atBegin, buffer), "a");
    ASSERT_EQ(atEnd->GetPriorRecord(buffer.data()), 0);
    EXPECT_EQ(NameOf(*atEnd, buffer), "e");
    atBegin.reset();
    atEnd.reset();
    const std::vector<std::string> all = Names(ReadAll(*reader));
    EXPECT_EQ(all.size(), 4u);
    EXPECT_NE(std::find(all.begin(), all.end(), "nuevo"), all.end());
    EXPECT_EQ(std::find(all.begin(), all.end(), "d"), all.end());
    reader->CloseCursor();
    // Back to the fixture's contents for the next round.
    auto writer = Engine.OpenCursor("Temas");
    DeleteRow(*writer, appended);
    AppendRow(*writer, SampleRow("d", 1));
    AppendRow(*writer, SampleRow("g", 1));
  }
}

// --- Clones ------------------------------------------------------------------------------

TEST_F(DataCursorTest, AClonesHasTheSourcesOptionsAndPosition) {
  const struct {
    const char* Name;
    bool Exclusive;
    int Nexts;            // reads before the clone
    bool AtEnd;           // then SetToEnd
    const char* Current;  // the clone's current record, "" for none
    const char* Next;     // its next record, "" for 8706
  } cases[] = {
      {"before the first", false, 0, false, "", "a"},
      {"on a record", false, 3, false, "d", "e"},
      {"after the last", false, 0, true, "", ""},
      {"exclusive source on a record", true, 2, false, "c", "d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto source = Engine.OpenCursor("Temas", c.Exclusive);
    for (int i = 0; i < c.Nexts; ++i) ASSERT_EQ(source->GetNextRecord(nullptr), 0);
    if (c.AtEnd) source->SetToEnd();
    std::unique_ptr<TDataCursor> clone = source->CloneCursor();
    ASSERT_TRUE(clone->GetOpen());
    EXPECT_EQ(clone->GetTable(), source->GetTable());
    EXPECT_EQ(clone->GetExclusive(), c.Exclusive);
    EXPECT_EQ(clone->GetCloneOfExclusive(), c.Exclusive);
    EXPECT_TRUE(clone->GetPhysicalOrder());
    EXPECT_EQ(clone->GetBOF(), source->GetBOF());
    EXPECT_EQ(clone->GetEOF(), source->GetEOF());
    std::vector<uint8_t> buffer(clone->GetRecordSize());
    const uint16_t current = clone->GetCurrentRecord(buffer.data());
    if (*c.Current == 0) {
      EXPECT_NE(current, 0);
    } else {
      ASSERT_EQ(current, 0);
      EXPECT_EQ(NameOf(*clone, buffer), c.Current);
      EXPECT_EQ(clone->GetRecordNumber(), source->GetRecordNumber());
    }
    const uint16_t next = clone->GetNextRecord(buffer.data());
    if (*c.Next == 0) {
      EXPECT_EQ(next, ORDO_EOF);
    } else {
      ASSERT_EQ(next, 0);
      EXPECT_EQ(NameOf(*clone, buffer), c.Next);
    }
    // The source did not move.
    EXPECT_EQ(source->GetRecordNumber(), c.AtEnd ? 5 : (c.Nexts == 0 ? 1 : c.Nexts));
    clone.reset();
    EXPECT_EQ(source->GetTable()->GetOpenCount(), 1);
  }
}

TEST_F(DataCursorTest, ACloneOfAnExclusiveCursorSeesItsChangesAtTheNextRead) {
  for (const bool strict : {true, false}) {
    SCOPED_TRACE(strict ? "strict" : "relaxed");
    Engine.Session().SetStrictChangeDetection(strict);
    auto source = Engine.OpenCursor("Temas", true);
    std::unique_ptr<TDataCursor> clone = source->CloneCursor();
    EXPECT_EQ(ReadAll(*clone).size(), 5u);
    const uint32_t appended = AppendRow(*source, SampleRow("nuevo", 9));
    // The exclusive table takes no lock, but the change counters in memory
    // moved: the clone re-synchronises in both modes.
    EXPECT_EQ(ReadAll(*clone).size(), 6u);
    EXPECT_EQ(clone->GetRecordCount(), 6u);
    clone.reset();
    DeleteRow(*source, appended);
    source->CloseCursor();
  }
}

// --- Computed fields --------------------------------------------------------------------

TEST_F(DataCursorTest, ComputedFieldsSeeTheirRecordAndAFailedOperandReadStopsNothingLater) {
  {
    auto writer = Engine.OpenCursor("Temas");
    for (uint32_t n : {1u, 3u, 4u, 5u, 7u})
      test::ChangeRow(*writer, n, SampleRow("r" + std::to_string(n), n * 10));
  }
  Engine.Session().SetStrictChangeDetection(true);
  TComputedCursor cursor(Engine.Directory());
  cursor.SetTableName("Temas");
  cursor.SetPhysicalOrder(true);
  cursor.OpenCursor();
  const uint16_t doble = cursor.AddComputedColumn("DOBLE", "NUMERO * 2 + ID");
  EXPECT_TRUE(cursor.HasComputedFields());
  std::vector<uint8_t> buffer(cursor.GetRecordSize());
  const auto computed = [&] {
    int32_t value = 0;
    bool blank = true;
    cursor.GetField(doble, buffer.data(), &value, sizeof value, blank);
    EXPECT_FALSE(blank);
    return value;
  };
  cursor.SetToBegin();
  ASSERT_EQ(cursor.GetNextRecord(buffer.data()), 0);
  EXPECT_EQ(computed(), 1 * 20 + 1);

  // An operand that cannot be read fails the read; the read lock goes and
  // every later record computes again.
  TExpToken* column = FindColumnReference(cursor.GetFieldList()[doble - 1].Expression.get());
  ASSERT_NE(column, nullptr);
  const uint16_t fieldNo = column->FieldNo;
  column->FieldNo = 99;
  EXPECT_EQ(ErrorCodeOf([&] { static_cast<void>(cursor.GetNextRecord(buffer.data())); }),
            ORDO_OUTOFRANGE);
  EXPECT_FALSE(cursor.GetTable()->GetReadLocked());
  column->FieldNo = fieldNo;
  ASSERT_EQ(cursor.GetCurrentRecord(buffer.data()), 0);
  EXPECT_EQ(computed(), 3 * 20 + 3);
  for (int32_t n : {4, 5, 7}) {
    ASSERT_EQ(cursor.GetNextRecord(buffer.data()), 0);
    EXPECT_EQ(computed(), n * 20 + n);
  }
  // Writing a field recomputes the record's computed fields.
  const int32_t number = 100;
  cursor.PutField(3, buffer.data(), &number, sizeof number);
  EXPECT_EQ(computed(), 200 + 7);
}

TEST(CursorOpenTest, ATableOfAnOlderFormatIsNamedOldNotCorrupt) {
  TEngineFixture engine;
  for (const test::TOldTable& old : {test::OldTable100(), test::OldTable200()}) {
    test::WriteOldFormatTable(engine.Path("Vieja"), old);
    for (const bool exclusive : {false, true}) {
      TDataCursor cursor(engine.Directory());
      cursor.SetTableName("Vieja");
      cursor.SetExclusive(exclusive);
      EXPECT_EQ(ErrorCodeOf([&] { cursor.OpenCursor(); }), ORDO_OLDVERSION)
          << int(old.Version) << (exclusive ? " exclusive" : " shared");
    }
  }
}

}  // namespace
}  // namespace ordo
