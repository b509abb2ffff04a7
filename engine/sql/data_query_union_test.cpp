// UNION chains (duplicates dropped or kept, folding right to left, the
// head's ORDER BY and TOP over the whole union, member columns as wide as
// the widest member, the count and type checks, the execution time) and
// x [NOT] IN (SELECT ...) (the rows it keeps, one filter on the
// sub-select's result replaced per outer row, no correlated references).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/sql/testing/select_fixture.h"

namespace ordo::sql {
namespace {

using Rows = std::vector<std::string>;

using test::TRowsCase;

class UnionTest : public test::TSelectFixture {
 protected:
  void SetUp() override {
    Run("CREATE TABLE a (id INTEGER, x INTEGER, s CHAR(3), PRIMARY KEY (id))");
    Run("CREATE TABLE b (id INTEGER, x INTEGER, long CHAR(12))");
    Fill("a", {{1, 10, "uno"}, {2, 20, "dos"}, {3, 30, "tre"}});
    Fill("b", {{1, 10, "diez y mas"}, {2, 40, "cuarenta"}, {3, 10, {}}});
  }
  TDataQuery& Query(size_t n) { return *Statement->Queries().at(n); }
};

TEST_F(UnionTest, Chains) {
  const TRowsCase cases[] = {
      {"SELECT x FROM a WHERE id = 1 UNION SELECT x FROM a WHERE id = 1", {"10"}},
      {"SELECT x FROM a WHERE id = 1 UNION ALL SELECT x FROM a WHERE id = 1", {"10", "10"}},
      // A UNION ALL B UNION C is A UNION ALL (B UNION C).
      {"SELECT x FROM a UNION ALL SELECT x FROM a UNION SELECT x FROM b",
       {"10", "20", "30", "10", "20", "30", "40"}},
      {"SELECT x FROM a UNION SELECT x FROM a UNION ALL SELECT x FROM b", {"10", "20", "30", "40"}},
      // The head's ORDER BY and TOP order and cut every member's rows.
      {"SELECT id, x FROM a UNION ALL SELECT id, x FROM b ORDER BY 2 DESC, 1",
       {"2|40", "3|30", "2|20", "1|10", "1|10", "3|10"}},
      {"SELECT x FROM a UNION SELECT x FROM b ORDER BY 1 DESC TOP 2", {"40", "30"}},
      {"SELECT x FROM a UNION ALL SELECT x FROM b ORDER BY 1 TOP 0", {}},
      // Without ORDER BY a TOP after the last member is that member's.
      {"SELECT x FROM a UNION ALL SELECT x FROM b TOP 1", {"10", "20", "30", "10"}},
      // Members with aggregates and grouping.
      {"SELECT COUNT(*) FROM a UNION ALL SELECT x FROM b GROUP BY x ORDER BY 1", {"3", "10", "40"}},
      // A member's long text is kept whole.
      {"SELECT s FROM a WHERE id = 1 UNION ALL SELECT long FROM b WHERE id = 1",
       {"uno", "diez y mas"}},
  };
  ExpectRows(cases);
  Select("SELECT s FROM a UNION SELECT long FROM b");
  EXPECT_EQ(Master().RowsAffected, 6);
}

TEST_F(UnionTest, MembersMustMatchTheHead) {
  EXPECT_EQ(RunErrorOf("SELECT x FROM a UNION SELECT x, id FROM b"),
            "code 11949: The number of columns  in the UNION query must match the  number of "
            "columns in the master query");
  EXPECT_EQ(RunErrorOf("SELECT x FROM a UNION ALL SELECT long FROM b"),
            "code 11949: Type mismatch between column expression 'long' in the UNION ALL query and "
            "column expression 'x' in the master query");
}

TEST_F(UnionTest, ExecutionTimeCountsEachMemberOnce) {
  Statement = std::make_unique<TQueryStatement>(Engine.Directory());
  // Every reading of the clock is one second later.
  uint64_t ticks = 0;
  Statement->SetTickClock([&ticks] { return ticks += 1000; });
  Statement->Prepare("SELECT x FROM a UNION SELECT x FROM b UNION ALL SELECT id FROM b");
  TDataCursor* result = nullptr;
  Statement->Execute(result);
  // Each of the three queries, and the gathering of the union, once.
  EXPECT_DOUBLE_EQ(Statement->ExecutionTime, 4.0);
  EXPECT_EQ(test::CursorRows(*result).size(), 7u);
}

TEST_F(UnionTest, AMemberColumnWiderThanItsSourceReadsNothingOfTheColumnBefore) {
  // The head's second column is as wide as the member's: the head's short
  // value is followed by zeros, not by the bytes of the value read before
  // it.
  Run("CREATE TABLE wa (big BYTES(20), small BYTES(2))");
  Run("CREATE TABLE wb (small BYTES(2), big BYTES(20))");
  const auto put = [&](std::string_view table, const std::vector<std::vector<uint8_t>>& values) {
    TDataCursor cursor(Engine.Directory());
    cursor.SetTableName(table);
    cursor.OpenCursor();
    std::vector<uint8_t> record(cursor.GetRecordSize());
    cursor.InitRecord(record.data());
    for (size_t i = 0; i < values.size(); ++i) {
      std::vector<uint8_t> value(values[i]);
      value.resize(256, 0);
      cursor.PutField(uint16_t(i + 1), record.data(), value.data(), uint32_t(value.size()));
    }
    cursor.AppendRecord(record.data());
    cursor.CloseCursor();
  };
  put("wa", {std::vector<uint8_t>(20, 0xAB), {1, 2}});
  put("wb", {{3, 4}, std::vector<uint8_t>(20, 0xCD)});
  Select("SELECT big, small FROM wa UNION ALL SELECT small, big FROM wb");
  TDataCursor& result = Result();
  ASSERT_EQ(result.GetRecordCount(), 2u);
  std::vector<uint8_t> record(result.GetRecordSize());
  std::vector<uint8_t> expected(20, 0);
  result.SetToBegin();
  for (int row = 0; row < 2; ++row) {
    ASSERT_EQ(result.GetNextRecord(record.data()), 0);
    uint8_t value[256] = {};
    bool blank = false;
    // The head's row has its short value second, the member's first.
    result.GetField(row == 0 ? 2 : 1, record.data(), value, sizeof value, blank);
    ASSERT_FALSE(blank);
    expected[0] = row == 0 ? 1 : 3;
    expected[1] = row == 0 ? 2 : 4;
    EXPECT_EQ(std::vector<uint8_t>(value, value + 20), expected) << row;
  }
}

TEST_F(UnionTest, InSubSelect) {
  const TRowsCase cases[] = {
      {"SELECT id FROM a WHERE x IN (SELECT x FROM b)", {"1"}},
      {"SELECT id FROM a WHERE x NOT IN (SELECT x FROM b)", {"2", "3"}},
      {"SELECT id FROM a WHERE x IN (SELECT x FROM b WHERE id > 5)", {}},
      {"SELECT id FROM a WHERE x NOT IN (SELECT x FROM b WHERE id > 5)", {"1", "2", "3"}},
      {"SELECT id FROM a WHERE x + 10 IN (SELECT x FROM b) OR id = 3", {"3"}},
      // A sub-select may group or aggregate.
      {"SELECT id FROM a WHERE x IN (SELECT x FROM b GROUP BY x HAVING x < 20)", {"1"}},
      {"SELECT id FROM a WHERE x + 10 IN (SELECT MAX(x) FROM b)", {"3"}},
      {"SELECT COUNT(*) FROM a WHERE x IN (SELECT x FROM b)", {"1"}},
      {"SELECT a.id, b.id FROM a JOIN b ON a.x = b.x WHERE b.x IN (SELECT x FROM a WHERE id = 1)",
       {"1|1", "1|3"}},
  };
  ExpectRows(cases);
  // One filter on the sub-select's result per execution, its tree replaced
  // for every later outer row.
  Select("SELECT id FROM a WHERE x IN (SELECT x FROM b)");
  EXPECT_EQ(Query(1).SubSelectFiltersAdded, 1u);
  EXPECT_EQ(Query(1).SubSelectFilterSwaps, 2u);
  EXPECT_EQ(Again(), (Rows{"1"}));
  EXPECT_EQ(Query(1).SubSelectFiltersAdded, 2u);
  EXPECT_EQ(Query(1).SubSelectFilterSwaps, 4u);

  EXPECT_EQ(RunErrorOf("SELECT id FROM a WHERE x IN (SELECT b.x FROM b WHERE b.id = a.id)"),
            "code 11949: Invalid column name 'id' or table correlation name 'a' specified in "
            "WHERE or JOIN clause");
  EXPECT_EQ(RunErrorOf("SELECT id FROM a WHERE x IN (SELECT x, id FROM b)"),
            "code 11949: More than 1 column for sub-select  specified in WHERE or JOIN clause");
}

}  // namespace
}  // namespace ordo::sql
