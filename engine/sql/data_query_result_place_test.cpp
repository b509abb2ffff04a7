// Where a canned result lives: a result whose rows all fit the memory bound
// is kept in memory (nothing in the private folder while it is open), a
// larger one, or one whose source tables grew past the bound between the
// preparation and a run, is made as files there. The rows are the same
// either way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/testing/result_memory_bound.h"
#include "engine/sql/testing/select_fixture.h"
#include "platform/file_io.h"
#include "platform/testing/temp_folder.h"

namespace ordo::sql {
namespace {

using Rows = std::vector<std::string>;

class ResultPlaceTest : public test::TSelectFixture {
 protected:
  static constexpr int kRows = 200;

  void SetUp() override {
    Engine.Session().SetPrivateDir(privateFolder_.Path());
    Run("CREATE TABLE t (id INTEGER, nombre CHAR(40), PRIMARY KEY (id))");
    Run("CREATE TABLE u (id INTEGER, PRIMARY KEY (id))");
    Run("CREATE TABLE v (id INTEGER, PRIMARY KEY (id))");
    Append("t", 1, kRows);
    std::vector<ordo::test::TRecordValues> rows;
    for (int i = 1; i <= 10; ++i) rows.push_back({i});
    Fill("u", rows);
  }

  void Append(std::string_view table, int first, int last) {
    std::vector<ordo::test::TRecordValues> rows;
    for (int i = first; i <= last; ++i) rows.push_back({i, Name(i)});
    Fill(table, rows);
  }
  static std::string Name(int i) { return "nombre " + std::to_string(i); }
  static Rows Expected(int last) {
    Rows rows;
    for (int i = 1; i <= last; ++i) rows.push_back(std::to_string(i) + "|" + Name(i));
    return rows;
  }
  // The files in the private folder now.
  std::vector<std::string> PrivateFiles() const {
    std::vector<platform::TDiskEntry> entries;
    platform::GetDiskFolderEntries(entries, privateFolder_.Path() + "*");
    std::vector<std::string> names;
    for (const auto& entry : entries) names.push_back(entry.Name);
    return names;
  }

  platform::test::TTempFolder privateFolder_;
  test::TScopedResultMemoryBound bound_{4u << 20};
};

TEST_F(ResultPlaceTest, ASmallResultStaysInMemoryALargerOneIsMadeAsFiles) {
  // About 60 bytes a row of "SELECT id, nombre FROM t": 200 rows take some
  // 12 KB.
  struct TCase {
    const char* Sql;
    uint64_t Bound;
    bool Files;
    Rows Expected;
  };
  Rows joined;
  for (int i = 1; i <= 10; ++i) joined.push_back(std::to_string(i) + "|" + Name(i));
  const TCase cases[] = {
      {"SELECT id, nombre FROM t", 1u << 20, false, Expected(kRows)},
      {"SELECT id, nombre FROM t", 4096, true, Expected(kRows)},
      {"SELECT id, nombre FROM t ORDER BY nombre DESC", 4096, true, [] {
         Rows rows = Expected(kRows);
         std::sort(rows.begin(), rows.end(), [](const std::string& a, const std::string& b) {
           return a.substr(a.find('|')) > b.substr(b.find('|'));
         });
         return rows;
       }()},
      // Every row of t with every row of u could come out: 2000 rows, some
      // 120 KB, though the join gives ten.
      {"SELECT t.id, t.nombre FROM t, u WHERE t.id = u.id", 64u << 10, true, joined},
      {"SELECT t.id, t.nombre FROM t, u WHERE t.id = u.id", 1u << 20, false, joined},
      // v is empty, yet every row of t comes out beside its NULL.
      {"SELECT t.id, t.nombre FROM t LEFT JOIN v ON t.id = v.id", 4096, true, Expected(kRows)},
      // One row whatever the tables hold.
      {"SELECT COUNT(*) FROM t", 4096, false, {"200"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Sql) + " bound " + std::to_string(c.Bound));
    SetResultMemoryBound(c.Bound);
    EXPECT_EQ(Select(c.Sql), c.Expected);
    EXPECT_EQ(!PrivateFiles().empty(), c.Files);
    Statement.reset();
    EXPECT_EQ(PrivateFiles(), std::vector<std::string>{});
  }
}

TEST_F(ResultPlaceTest, AResultWhoseSourceOutgrewTheBoundSinceItsPreparationGoesToFiles) {
  SetResultMemoryBound(64u << 10);
  auto select = std::make_unique<TQueryStatement>(Engine.Directory());
  select->Prepare("SELECT id, nombre FROM t");
  TDataCursor* first = nullptr;
  select->Execute(first);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(test::CursorRows(*first), Expected(kRows));
  EXPECT_EQ(PrivateFiles(), std::vector<std::string>{});
  const std::string inMemory = first->GetTableName();
  EXPECT_TRUE(first->GetDirectory().TableExists(inMemory, true));
  // Some 120 KB of rows now: the next run writes files, into the cursor
  // the statement gave before; the in-memory table is gone.
  Append("t", kRows + 1, 2000);
  TDataCursor* second = nullptr;
  select->Execute(second);
  EXPECT_EQ(second, first);
  ASSERT_NE(second, nullptr);
  EXPECT_FALSE(second->GetDirectory().TableExists(inMemory, true));
  EXPECT_EQ(test::CursorRows(*second), Expected(2000));
  EXPECT_FALSE(PrivateFiles().empty());
  // Smaller again, it stays as files: the bound limits memory, files are
  // always right.
  Run("DELETE FROM t WHERE id > 10");
  select->Execute(second);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(test::CursorRows(*second), Expected(10));
  EXPECT_FALSE(PrivateFiles().empty());
  select.reset();
  EXPECT_EQ(PrivateFiles(), std::vector<std::string>{});
}

}  // namespace
}  // namespace ordo::sql
