// A lone table read through one index range: the records of the range's
// keys read in record-number order (no bitmap over the record slots), each
// checked against the conditions the range does not answer; the single
// COUNT(*) answered by the range's key count. The rows must be those the
// filters give, at the range's edges, for NULL keys, over deleted records,
// through ascending, descending and composite indexes; a joined table's
// one-key seeks against a plain nested loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/testing/cursor_rows.h"
#include "engine/sql/testing/select_fixture.h"

namespace ordo::sql {
namespace {

using Rows = std::vector<std::string>;

class RangeWalkTest : public test::TSelectFixture {
 protected:
  void SetUp() override {
    Run("CREATE TABLE t (id INTEGER, k INTEGER, g INTEGER, s CHAR(10), PRIMARY KEY (id))");
    Run("CREATE INDEX byk ON t (k)");
    Run("CREATE DESC INDEX byg ON t (g)");
    Run("CREATE INDEX bysk ON t (s, k)");
    // k = 10 x id, NULL for 4 and 9; g = id mod 3; s set on even ids.
    std::vector<ordo::test::TRecordValues> rows;
    for (int64_t id = 1; id <= 12; ++id) {
      ordo::test::TRecordValues row{id};
      if (id == 4 || id == 9)
        row.push_back(std::monostate{});
      else
        row.push_back(id * 10);
      row.push_back(id % 3);
      if (id % 2 == 0)
        row.push_back("s" + std::to_string(id));
      else
        row.push_back(std::monostate{});
      rows.push_back(row);
    }
    Fill("t", rows);
  }
  // The statement's rows, with whether its table was walked through a
  // range and read no slot bitmap.
  Rows Walked(const char* sql, bool& walked) {
    Rows rows = Select(sql);
    walked = Source("t").GetRangeWalk();
    return rows;
  }
};

TEST_F(RangeWalkTest, RowsAtTheEdgesOfTheRange) {
  struct TCase {
    const char* Sql;
    Rows Expected;
  };
  const TCase cases[] = {
      {"SELECT id FROM t WHERE k = 30", {"3"}},
      // No key in the range: before the first, between two, past the last.
      {"SELECT id FROM t WHERE k <= 5", {}},
      {"SELECT id FROM t WHERE k = 35", {}},
      {"SELECT id FROM t WHERE k > 120", {}},
      // The first and the last keys; NULL keys are no integers' lower end.
      {"SELECT id FROM t WHERE k < 20", {"1"}},
      {"SELECT id FROM t WHERE k >= 110", {"11", "12"}},
      {"SELECT id FROM t WHERE k BETWEEN 30 AND 60", {"3", "5", "6"}},
      {"SELECT id FROM t WHERE k BETWEEN 60 AND 30", {}},
      {"SELECT id FROM t WHERE k > 20 AND k <= 50", {"3", "5"}},
      {"SELECT id FROM t WHERE k IS NULL", {"4", "9"}},
      {"SELECT id FROM t WHERE k = NULL", {"4", "9"}},
      {"SELECT COUNT(*) FROM t WHERE k IS NOT NULL", {"10"}},
      // A descending index, alone and beside another range.
      {"SELECT id FROM t WHERE g = 2", {"2", "5", "8", "11"}},
      {"SELECT id FROM t WHERE g > 0 AND g < 2", {"1", "4", "7", "10"}},
      {"SELECT id FROM t WHERE g >= 1 AND k BETWEEN 20 AND 80", {"2", "5", "7", "8"}},
      // The first field of a composite index.
      {"SELECT id FROM t WHERE s IS NULL", {"1", "3", "5", "7", "9", "11"}},
      // Conditions beside the range are checked record by record.
      {"SELECT id FROM t WHERE k >= 30 AND id + 0 <> 5 AND k < 80", {"3", "6", "7"}},
      {"SELECT id, s FROM t WHERE k = 60 AND s = 's6'", {"6|s6"}},
      {"SELECT id FROM t WHERE k BETWEEN 10 AND 120 TOP 2", {"1", "2"}},
      {"SELECT id FROM t WHERE k >= 30 ORDER BY id DESC", {"12", "11", "10", "8", "7", "6", "5", "3"}},
  };
  for (const TCase& c : cases) {
    bool walked = false;
    EXPECT_EQ(Walked(c.Sql, walked), c.Expected) << c.Sql;
    EXPECT_TRUE(walked) << c.Sql;
    EXPECT_TRUE(Source("t").Cursor->GetFilters().empty()) << c.Sql;
  }
}

TEST_F(RangeWalkTest, ConditionsNoRangeAnswersUseTheFilters) {
  struct TCase {
    const char* Sql;
    Rows Expected;
  };
  const TCase cases[] = {
      {"SELECT id FROM t WHERE k = 30 OR k = 50", {"3", "5"}},
      {"SELECT id FROM t WHERE k IN (30, 50)", {"3", "5"}},
      {"SELECT id FROM t WHERE k IN (30, 50) OR g = 4", {"3", "5"}},
  };
  for (const TCase& c : cases) {
    bool walked = true;
    EXPECT_EQ(Walked(c.Sql, walked), c.Expected) << c.Sql;
    EXPECT_FALSE(walked) << c.Sql;
  }
}

TEST_F(RangeWalkTest, DeletedAndChangedRecordsInsideTheRange) {
  Select("SELECT id, k FROM t WHERE k BETWEEN 20 AND 70 ORDER BY id");
  EXPECT_EQ(Again(), (Rows{"2|20", "3|30", "5|50", "6|60", "7|70"}));
  // Another cursor deletes one record, moves one out of the range and one
  // into it; an appended record falls inside it.
  TDataCursor cursor(Engine.Directory());
  cursor.SetTableName("t");
  cursor.SetPhysicalOrder(true);
  cursor.OpenCursor();
  ordo::test::DeleteRow(cursor, 3);
  ordo::test::ChangeRow(cursor, 5, {5, 500});
  ordo::test::ChangeRow(cursor, 9, {9, 25});
  cursor.CloseCursor();
  Fill("t", {{13, 65, 1, "x"}});
  EXPECT_EQ(Again(), (Rows{"2|20", "6|60", "7|70", "9|25", "13|65"}));
  EXPECT_TRUE(Source("t").GetRangeWalk());
  EXPECT_EQ(Select("SELECT COUNT(*) FROM t WHERE k BETWEEN 20 AND 70"), (Rows{"5"}));
}

TEST_F(RangeWalkTest, SingleCountReadsNoRecord) {
  struct TCase {
    const char* Sql;
    const char* Count;
    bool Walked;
  };
  const TCase cases[] = {
      {"SELECT COUNT(*) FROM t WHERE k >= 30 AND k < 80", "4", true},
      {"SELECT COUNT(*) FROM t WHERE k > 1000", "0", true},
      {"SELECT COUNT(*) FROM t WHERE g = 0", "4", true},
      // Two indexes: no one range answers the whole condition.
      {"SELECT COUNT(*) FROM t WHERE k >= 30 AND g = 0", "3", false},
      {"SELECT COUNT(*) FROM t WHERE k + 0 >= 30", "8", false},
  };
  for (const TCase& c : cases) {
    bool walked = !c.Walked;
    EXPECT_EQ(Walked(c.Sql, walked), Rows{c.Count}) << c.Sql;
    EXPECT_EQ(walked, c.Walked) << c.Sql;
    if (c.Walked) {
      EXPECT_EQ(Source("t").Cursor->GetFilterRecordReads(), 0u) << c.Sql;
      EXPECT_EQ(Source("t").RecordsRead, 0u) << c.Sql;
    }
  }
}

TEST_F(RangeWalkTest, JoinedTableReadsEachOuterRowsKeys) {
  Run("CREATE TABLE o (id INTEGER, k INTEGER)");
  Fill("o", {{1, 30}, {2, std::monostate{}}, {3, 35}, {4, 70}});
  struct TCase {
    const char* Sql;
    Rows Expected;
    bool Walked;
  };
  const TCase cases[] = {
      // NULL keys join NULL keys.
      {"SELECT o.id, t.id FROM o JOIN t ON o.k = t.k", {"1|3", "2|4", "2|9", "4|7"}, true},
      {"SELECT o.id, t.id FROM o LEFT JOIN t ON o.k = t.k",
       {"1|3", "2|4", "2|9", "3|-", "4|7"},
       true},
      {"SELECT o.id, t.id FROM o JOIN t ON t.k >= o.k AND t.k < o.k + 15 WHERE o.id <> 2",
       {"1|3", "4|7", "4|8"},
       true},
      {"SELECT o.id, t.id FROM o, t WHERE o.k = t.k AND o.id + t.id > 5", {"2|4", "2|9", "4|7"},
       true},
      // A filter of its own keeps the joined table on its cursor.
      {"SELECT o.id, t.id FROM o JOIN t ON o.k = t.k WHERE t.g = 1", {"2|4", "4|7"}, false},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(Select(std::string(c.Sql) + " NOJOINOPTIMIZE"), c.Expected) << c.Sql;
    EXPECT_EQ(Source("t").GetRangeWalk(), c.Walked) << c.Sql;
    EXPECT_EQ(Source("o").Joins[0]->FiltersAdded, c.Walked ? 0u : 1u) << c.Sql;
  }
}

TEST_F(RangeWalkTest, WalksThatReadTheFilesShareOneHeldLock) {
  // Buffers of one record and one index page: every walk of the joined
  // table reads the files.
  Engine.Session().DataBufferSize = 10;
  Engine.Session().IndexBufferSize = 8192;
  Run("CREATE TABLE big (id INTEGER, k INTEGER, PRIMARY KEY (id))");
  Run("CREATE INDEX bigk ON big (k)");
  Run("CREATE TABLE o (id INTEGER, k INTEGER)");
  constexpr int64_t kBig = 3000;
  constexpr int64_t kOuter = 600;
  std::vector<ordo::test::TRecordValues> big;
  for (int64_t id = 1; id <= kBig; ++id) big.push_back({id, kBig + 1 - id});
  Fill("big", big);
  // Scattered keys, then a NULL key and a key no row has.
  std::vector<ordo::test::TRecordValues> outer;
  Rows expected;
  for (int64_t id = 1; id <= kOuter; ++id) {
    const int64_t k = id * 7919 % kBig + 1;
    outer.push_back({id, k});
    expected.push_back(std::to_string(id) + "|" + std::to_string(kBig + 1 - k));
  }
  outer.push_back({kOuter + 1, std::monostate{}});
  outer.push_back({kOuter + 2, int64_t{0}});
  Fill("o", outer);
  Statement = std::make_unique<TQueryStatement>(Engine.Directory());
  Statement->Prepare("SELECT o.id, big.id FROM o, big WHERE o.k = big.k NOJOINOPTIMIZE");
  const TDataTable& table = *Source("big").Cursor->GetTable();
  // The caller's code runs with no lock of the walks held.
  int reports = 0;
  Statement->SetProgressCallback([&](TQueryStatement&, uint16_t, bool&) {
    ++reports;
    EXPECT_FALSE(table.GetHoldReadLocked());
  });
  for (int run = 0; run < 2; ++run) {
    const uint64_t locks = table.GetLockSerial();
    TDataCursor* result = nullptr;
    Statement->Execute(result);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(test::CursorRows(*result), expected) << run;
    EXPECT_TRUE(Source("big").GetRangeWalk()) << run;
    // One lock for many walks, none left held.
    EXPECT_LT(table.GetLockSerial() - locks, uint64_t(kOuter / 4)) << run;
    EXPECT_FALSE(table.GetHoldReadLocked()) << run;
  }
  EXPECT_GT(reports, 0);
}

TEST_F(RangeWalkTest, ParameterRangesAtEachExecution) {
  Statement = std::make_unique<TQueryStatement>(Engine.Directory());
  Statement->Prepare("SELECT id FROM t WHERE k >= ? AND k < ?");
  TFieldDescriptor low{};
  low.FieldType = eftInteger;
  low.PhysicalSize = 4;
  TFieldDescriptor high = low;
  high.Offset = 5;
  const TFieldDescriptor* descriptors[] = {&low, &high};
  const auto run = [&](int32_t low, int32_t high) {
    uint8_t values[10] = {1, 0, 0, 0, 0, 1};
    std::memcpy(values + 1, &low, 4);
    std::memcpy(values + 6, &high, 4);
    TDataCursor* result = nullptr;
    Statement->Execute(result, 2, descriptors, values, sizeof values);
    return test::CursorRows(*result);
  };
  EXPECT_EQ(run(20, 40), (Rows{"2", "3"}));
  EXPECT_EQ(run(40, 20), Rows{});
  EXPECT_EQ(run(100, 1000), (Rows{"10", "11", "12"}));
  EXPECT_EQ(run(0, 11), (Rows{"1"}));
  EXPECT_TRUE(Source("t").GetRangeWalk());
  EXPECT_EQ(Source("t").RecordsRead, 1u);
}

// A prepared join whose joined table is read by one-key seeks, executed
// again and again: between outer rows the key changes (near and far keys,
// repeated keys, keys no row has, NULL keys, which join NULL keys the
// general way), between executions the outer filter's parameter changes
// and rows are appended; a statement prepared after the key's index is
// dropped, and again after an index on it is added. Every result equals a
// plain nested loop over the same values.
TEST_F(RangeWalkTest, JoinSeeksAgreeWithAPlainNestedLoop) {
  Run("CREATE TABLE big (id INTEGER, k INTEGER, g INTEGER, PRIMARY KEY (id))");
  Run("CREATE INDEX bigk ON big (k)");
  Run("CREATE INDEX bigg ON big (g)");
  Run("CREATE TABLE o (id INTEGER, k INTEGER)");
  using TKey = std::optional<int64_t>;
  std::vector<std::pair<int64_t, TKey>> bigRows;
  std::vector<std::pair<int64_t, TKey>> outerRows;
  const auto append = [&](const char* table, auto& kept, int64_t id, TKey k) {
    ordo::test::TRecordValues row{id};
    if (k)
      row.push_back(*k);
    else
      row.push_back(std::monostate{});
    if (std::string(table) == "big") row.push_back(id % 7);
    Fill(table, {row});
    kept.emplace_back(id, k);
  };
  for (int64_t id = 1; id <= 300; ++id)
    append("big", bigRows, id, id % 50 == 0 ? TKey{} : TKey{id * 37 % 150});
  std::mt19937 random(5);
  for (int64_t id = 1; id <= 90; ++id) {
    TKey k;
    if (id % 11 != 0) {
      // Runs of neighbouring keys, then a jump.
      const int64_t last = outerRows.empty() ? 0 : outerRows.back().second.value_or(0);
      k = id % 4 == 0 ? int64_t(random() % 170) - 5 : last + 1;
    }
    append("o", outerRows, id, k);
  }
  const auto nestedLoop = [&](int64_t minId) {
    Rows rows;
    for (const auto& [oid, ok] : outerRows) {
      if (oid <= minId) continue;
      for (const auto& [bid, bk] : bigRows)
        if (ok == bk) rows.push_back(std::to_string(oid) + "|" + std::to_string(bid));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  const char* const kJoin =
      "SELECT o.id, big.id FROM o, big WHERE o.k = big.k AND o.id > ? NOJOINOPTIMIZE";
  TFieldDescriptor parameter{};
  parameter.FieldType = eftInteger;
  parameter.PhysicalSize = 4;
  const TFieldDescriptor* descriptors[] = {&parameter};
  const auto execute = [&](TQueryStatement& statement, int32_t minId) {
    uint8_t values[5] = {1};
    std::memcpy(values + 1, &minId, 4);
    TDataCursor* result = nullptr;
    statement.Execute(result, 1, descriptors, values, sizeof values);
    Rows rows = test::CursorRows(*result);
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  {
    TQueryStatement join(Engine.Directory());
    join.Prepare(kJoin);
    TSourceTable* joined = join.CurrentQuery().FindSourceTable("big");
    ASSERT_NE(joined, nullptr);
    for (const int32_t minId : {0, 40, 85, 0}) {
      EXPECT_EQ(execute(join, minId), nestedLoop(minId)) << minId;
      EXPECT_TRUE(joined->GetRangeWalk()) << minId;
    }
    // Rows appended between executions, some with keys the outer rows have.
    for (int64_t id = 301; id <= 330; ++id) append("big", bigRows, id, TKey{id % 90});
    EXPECT_EQ(execute(join, 0), nestedLoop(0));
    EXPECT_EQ(execute(join, 30), nestedLoop(30));
  }
  // No index on k: the filters read the joined table; an index on it
  // again: the seeks.
  Run("DROP INDEX big.bigk");
  for (const bool indexed : {false, true}) {
    if (indexed) Run("CREATE INDEX bigk2 ON big (k)");
    TQueryStatement join(Engine.Directory());
    join.Prepare(kJoin);
    EXPECT_EQ(execute(join, 10), nestedLoop(10)) << indexed;
    EXPECT_EQ(join.CurrentQuery().FindSourceTable("big")->GetRangeWalk(), indexed);
  }
}

}  // namespace
}  // namespace ordo::sql
