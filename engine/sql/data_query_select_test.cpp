// SELECT over one and several tables: preparation (star expansion, result
// names and types, the messages of preparation and planning), the join
// tree and the nested loop, filters pushed to the cursors, join order, and
// the canned result with DISTINCT, ORDER BY, TOP, MaxRowCount, progress
// and INTO.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_directory.h"
#include "engine/cursor/data_session.h"
#include "engine/expr/exp_token.h"
#include "engine/files/engine_error.h"
#include "engine/sql/testing/result_memory_bound.h"
#include "engine/sql/testing/select_fixture.h"

namespace ordo::sql {
namespace {

using Rows = std::vector<std::string>;
using NameList = std::vector<std::string>;

class SelectTest : public test::TSelectFixture {
 protected:
  void SetUp() override {
    Run("CREATE TABLE a (id INTEGER, x INTEGER, s CHAR(10), PRIMARY KEY (id))");
    Run("CREATE TABLE b (id INTEGER, x INTEGER, y INTEGER, PRIMARY KEY (id))");
    Run("CREATE TABLE c (id INTEGER, y INTEGER)");
    Fill("a", {{1, 10, "uno"}, {2, 20, "dos"}, {3, 30, "tres"}});
    Fill("b", {{1, 10, 100}, {2, 10, 200}, {3, 40, 300}});
    Fill("c", {{1, 100}, {2, 100}, {3, 300}});
  }
  // The join tree after preparation: "outer>joined:type" for every link,
  // tables in join order.
  std::string Links() {
    std::string text;
    for (const auto& table : Master().SourceTables)
      for (const auto& join : table->Joins) {
        if (!text.empty()) text += " ";
        text += table->CorrelationName + ">" + join->JoinedTable->CorrelationName + ":" +
                std::to_string(join->JoinType);
      }
    return text;
  }
  void PrepareOnly(std::string_view text) {
    Statement = std::make_unique<TQueryStatement>(Engine.Directory());
    Statement->Prepare(text);
  }
  size_t FilterCount(std::string_view correlation) {
    return Source(correlation).Cursor->GetFilters().size();
  }
  std::vector<std::string> Files() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Engine.FolderPath()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(SelectTest, SingleTable) {
  EXPECT_EQ(Select("SELECT * FROM a"), (Rows{"1|10|uno", "2|20|dos", "3|30|tres"}));
  EXPECT_EQ(Select("SELECT s, x + 1 FROM a WHERE x > 10"), (Rows{"dos|21", "tres|31"}));
  EXPECT_EQ(Select("SELECT s FROM a WHERE 25 < x"), (Rows{"tres"}));
  EXPECT_EQ(Select("SELECT id FROM a WHERE s = 'dos' OR id = 3"), (Rows{"2", "3"}));
}

// A WHERE comparison of a column with a constant, which no index answers,
// holds for the rows whose stored value compares so; NULL is a value of
// its own there (it differs from every constant and is ordered with none):
// columns of each numeric kind (an auto-increment column, kept without a
// null flag, among them), constants of the column's own type and of
// another, the column on either side; and the columns of an outer join's
// NULL row.
TEST_F(SelectTest, WhereComparisonsWithConstantsFollowTheStoredValues) {
  Run("CREATE TABLE t (n AUTOINC, i INTEGER, h SMALLINT, f FLOAT)");
  using ordo::test::TRecordValues;
  const std::vector<TRecordValues> rows = {
      {0, int64_t{-3}, int64_t{4}, 2.5},      {0, int64_t{0}, std::monostate{}, -1.0},
      {0, std::monostate{}, int64_t{-2}, 0.0}, {0, int64_t{7}, int64_t{0}, std::monostate{}},
      {0, int64_t{2}, int64_t{2}, 7.25},      {0, int64_t{-1}, int64_t{9}, 2.0}};
  Fill("t", rows);
  // The stored value of column c (1 n, 2 i, 3 h, 4 f) of row r, if any.
  const auto stored = [&](size_t r, int c) -> std::optional<double> {
    if (c == 1) return double(r + 1);
    const auto& value = rows[r][size_t(c) - 1];
    if (std::holds_alternative<int64_t>(value)) return double(std::get<int64_t>(value));
    if (std::holds_alternative<double>(value)) return std::get<double>(value);
    return std::nullopt;
  };
  const char* columns[] = {"n", "i", "h", "f"};
  const char* operators[] = {"=", "<>", "<", "<=", ">", ">="};
  const char* constants[] = {"-1", "0", "2", "3", "2.5", "7.25"};
  const auto holds = [](const std::string& op, std::optional<double> a, std::optional<double> b) {
    if (!a || !b) return op == "<>";
    if (op == "=") return a == b;
    if (op == "<>") return a != b;
    if (op == "<") return a < b;
    if (op == "<=") return a <= b;
    if (op == ">") return a > b;
    return a >= b;
  };
  for (int c = 1; c <= 4; ++c) {
    for (const std::string op : operators) {
      for (const std::string constant : constants) {
        const double k = std::stod(constant);
        for (const bool columnLeft : {true, false}) {
          const std::string condition = columnLeft
                                            ? std::string(columns[c - 1]) + " " + op + " " + constant
                                            : constant + " " + op + " " + columns[c - 1];
          Rows expected;
          for (size_t r = 0; r < rows.size(); ++r) {
            const std::optional<double> v = stored(r, c);
            if (columnLeft ? holds(op, v, k) : holds(op, k, v))
              expected.push_back(std::to_string(r + 1));
          }
          EXPECT_EQ(Select("SELECT n FROM t WHERE " + condition), expected) << condition;
        }
      }
    }
  }
  // Such comparisons joined by AND and OR, NULLs among their columns: a
  // NULL column's comparison is true or false by the rule above, whatever
  // the other side of the AND or OR decides.
  const auto leaf = [&](size_t r, int c, const std::string& op, double k) {
    return holds(op, stored(r, c), k);
  };
  const struct {
    const char* Condition;
    std::function<bool(size_t)> Holds;
  } combined[] = {
      {"i <> 0 OR h = 2", [&](size_t r) { return leaf(r, 2, "<>", 0) || leaf(r, 3, "=", 2); }},
      {"i < 1 AND h >= 0", [&](size_t r) { return leaf(r, 2, "<", 1) && leaf(r, 3, ">=", 0); }},
      {"h = 0 OR i = 0", [&](size_t r) { return leaf(r, 3, "=", 0) || leaf(r, 2, "=", 0); }},
      {"(i = 7 OR f > 2.5) AND h <> 9",
       [&](size_t r) { return (leaf(r, 2, "=", 7) || leaf(r, 4, ">", 2.5)) && leaf(r, 3, "<>", 9); }},
      {"n > 2 AND (f <= 2.0 OR i >= 0)",
       [&](size_t r) { return leaf(r, 1, ">", 2) && (leaf(r, 4, "<=", 2) || leaf(r, 2, ">=", 0)); }},
      {"f < 0.0 OR h < 0 OR i < 0",
       [&](size_t r) { return leaf(r, 4, "<", 0) || leaf(r, 3, "<", 0) || leaf(r, 2, "<", 0); }},
  };
  for (const auto& c : combined) {
    Rows expected;
    for (size_t r = 0; r < rows.size(); ++r)
      if (c.Holds(r)) expected.push_back(std::to_string(r + 1));
    EXPECT_EQ(Select(std::string("SELECT n FROM t WHERE ") + c.Condition), expected) << c.Condition;
    EXPECT_EQ(Run(std::string("UPDATE t SET i = i WHERE ") + c.Condition).RowsAffected,
              int32_t(expected.size()))
        << c.Condition;
  }
  // Over a LEFT JOIN, a row of a with no row of t beside it has t's NULL
  // row, compared as a NULL value; IS NULL finds it.
  Run("DELETE FROM t WHERE n > 2");
  Rows kept;
  for (size_t r = 0; r < rows.size(); ++r)
    if (!holds(">", stored(r, 1), 2.0)) kept.push_back(std::to_string(r + 1));
  EXPECT_EQ(Select("SELECT n FROM t"), kept);
  Fill("t", {{0, int64_t{20}, int64_t{5}, 1.0}, {0, int64_t{30}, std::monostate{}, 1.0}});
  // a holds ids 1, 2, 3 with x 10, 20, 30: id 1 has no row of t, id 2 one
  // with h 5, id 3 one with h NULL.
  const std::pair<std::string, std::optional<double>> joined[] = {
      {"1", std::nullopt}, {"2", 5.0}, {"3", std::nullopt}};
  for (const std::string op : operators) {
    for (const std::string constant : {"0", "5", "6"}) {
      Rows expected;
      for (const auto& [id, h] : joined)
        if (holds(op, h, std::stod(constant))) expected.push_back(id);
      const std::string text =
          "SELECT a.id FROM a LEFT JOIN t ON a.x = t.i WHERE t.h " + op + " " + constant;
      EXPECT_EQ(Select(text), expected) << text;
    }
  }
  Rows nulls;
  for (const auto& [id, h] : joined)
    if (!h) nulls.push_back(id);
  EXPECT_EQ(Select("SELECT a.id FROM a LEFT JOIN t ON a.x = t.i WHERE t.h IS NULL"), nulls);
}

TEST_F(SelectTest, NestedLoopRowLists) {
  struct TCase {
    const char* Sql;
    Rows Expected;
  };
  const TCase cases[] = {
      {"SELECT a.id, b.id FROM a JOIN b ON a.x = b.x", {"1|1", "1|2"}},
      // One NULL row for each unmatched row of a, exactly once.
      {"SELECT a.id, b.id FROM a LEFT JOIN b ON a.x = b.x", {"1|1", "1|2", "2|-", "3|-"}},
      {"SELECT a.id, b.id FROM a RIGHT JOIN b ON a.x = b.x", {"1|1", "1|2", "-|3"}},
      {"SELECT a.id, b.id, c.id FROM a JOIN b ON a.x = b.x JOIN c ON b.y = c.y",
       {"1|1|1", "1|1|2"}},
      // Both links in a's list: c varies fastest.
      {"SELECT a.id, b.id, c.id FROM a JOIN b ON a.x = b.x JOIN c ON a.id <= c.id",
       {"1|1|1", "1|1|2", "1|1|3", "1|2|1", "1|2|2", "1|2|3"}},
      {"SELECT a.id, b.id FROM a, b WHERE a.id = 1", {"1|1", "1|2", "1|3"}},
      {"SELECT a.id, b.id FROM a LEFT JOIN b ON a.x = b.x AND b.y = 200", {"1|2", "2|-", "3|-"}},
      // Conditions on the preserved side decide only whether b matches.
      {"SELECT a.id, b.id FROM a LEFT JOIN b ON a.x = b.x AND a.id = 2", {"1|-", "2|-", "3|-"}},
      {"SELECT a.id, b.id FROM a LEFT JOIN b ON a.x = b.x AND 1 = 0", {"1|-", "2|-", "3|-"}},
      {"SELECT a.id, b.id FROM a LEFT JOIN b ON b.y = 300", {"1|3", "2|3", "3|3"}},
      {"SELECT a.id, b.id FROM a LEFT JOIN b ON b.y = 999", {"1|-", "2|-", "3|-"}},
      {"SELECT a.id, b.id FROM a LEFT JOIN b ON a.x = b.x WHERE b.y = 100", {"1|1"}},
      {"SELECT a.id, b.id FROM a LEFT JOIN b ON a.x = b.x WHERE b.id IS NULL", {"2|-", "3|-"}},
      // NOT over an OR of two join comparisons keeps its negation.
      {"SELECT a.id, b.id FROM a, b WHERE NOT (a.x = b.x OR a.id = b.id)",
       {"1|3", "2|1", "2|3", "3|1", "3|2"}},
      {"SELECT a.id, b.id FROM a, b WHERE a.x = b.x OR b.y = 300",
       {"1|1", "1|2", "1|3", "2|3", "3|3"}},
      // Column and constant comparisons of two tables under one OR.
      {"SELECT a.id, b.id FROM a, b WHERE a.x = 10 OR b.y = 300",
       {"1|1", "1|2", "1|3", "2|3", "3|3"}},
      {"SELECT a.id, b.id FROM a, b WHERE a.x = 20 AND b.y > 100 OR a.id = 3 AND b.id = 1",
       {"2|2", "2|3", "3|1"}},
  };
  for (const TCase& c : cases) EXPECT_EQ(Select(c.Sql), c.Expected) << c.Sql;
}

TEST_F(SelectTest, ResultNames) {
  struct TCase {
    const char* Sql;
    NameList Expected;
  };
  const TCase cases[] = {
      {"SELECT x, x FROM a", {"x_1", "x"}},
      {"SELECT x, x, x FROM a", {"x_1", "x_2", "x"}},
      {"SELECT a.id, b.id FROM a, b", {"id_1", "id"}},
      {"SELECT * FROM a, b", {"id", "x", "s", "id_1", "x_1", "y"}},
      // In the order written, also when RIGHT JOIN puts b first.
      {"SELECT * FROM a RIGHT JOIN b ON a.x = b.x", {"id", "x", "s", "id_1", "x_1", "y"}},
      {"SELECT b.*, a.s FROM a, b", {"id", "x", "y", "s"}},
      {"SELECT x + 1 FROM a", {"Expression"}},
      {"SELECT x + 1, id * 2 FROM a", {"Expression", "Expression_1"}},
      {"SELECT x AS total, s total2 FROM a", {"total", "total2"}},
      {"SELECT x AS abcdefghijklmnopqrstuvwxyz0123, id AS abcdefghijklmnopqrstuvwxyz0123 FROM a",
       {"cdefghijklmnopqrstuvwxyz0123_1", "abcdefghijklmnopqrstuvwxyz0123"}},
  };
  for (const TCase& c : cases) {
    PrepareOnly(c.Sql);
    EXPECT_EQ(Names(), c.Expected) << c.Sql;
  }
}

TEST_F(SelectTest, LongNamesAreUniqueInTheirStoredForm) {
  PrepareOnly("SELECT x, id FROM a");
  TDataQuery& query = Master();
  // A name longer than a stored name (as an aggregate's "Sum Of " name can
  // be) clashes with another that agrees in its first 30 characters.
  query.ResultFields[1]->ResultName = "Sum Of abcdefghijklmnopqrstuvw_one";
  EXPECT_EQ(query.MakeResultColumnName("abcdefghijklmnopqrstuvw_two", "",
                                       query.ResultFields[0].get(), akSum),
            " abcdefghijklmnopqrstuvw_two_1");
  EXPECT_EQ(query.MakeResultColumnName("other", "", query.ResultFields[0].get(), akSum),
            "Sum Of other");
}

TEST_F(SelectTest, ResultTypes) {
  Run("CREATE TABLE t (n AUTOINC, w CHAR(200), m MEMO, PRIMARY KEY (n))");
  Fill("t", {{0, "abc"}});
  {
    // The memo written through the cursor's BLOB calls.
    TDataCursor cursor(Engine.Directory());
    cursor.SetTableName("t");
    cursor.SetPhysicalOrder(true);
    cursor.OpenCursor();
    std::vector<uint8_t> record;
    ordo::test::ReadAtSlot(cursor, 1, record);
    uint32_t size = 0;
    ASSERT_EQ(cursor.OpenBlob(3, record.data(), kBlobWrite, size, {.FreeWithRecord = true}), 0);
    ASSERT_EQ(cursor.PutBlob(3, record.data(), 0, "memo text", 9, false), 0);
    cursor.ModifyRecord(record.data());
    cursor.CloseCursor();
  }
  PrepareOnly("SELECT n, w || w, m, n + 1 FROM t");
  struct TWant {
    uint8_t Type, SubType, Size;
  };
  const TWant want[] = {
      {eftInteger, 0, 4}, {eftString, 0, 251}, {eftBlob, efsMemo, 8}, {eftInteger, 0, 4}};
  for (uint16_t p = 1; p <= 4; ++p) {
    TFieldDescriptor field{};
    Result().GetFieldDescAt(p, field);
    EXPECT_EQ(field.FieldType, want[p - 1].Type) << p;
    EXPECT_EQ(field.SubType, want[p - 1].SubType) << p;
    EXPECT_EQ(field.PhysicalSize, want[p - 1].Size) << p;
  }
  TDataCursor* result = nullptr;
  Statement->Execute(result);
  // The memo is copied whole into the result's own BLOB.
  std::vector<uint8_t> record(result->GetRecordSize());
  result->SetToBegin();
  ASSERT_EQ(result->GetNextRecord(record.data()), 0);
  uint32_t size = 0;
  ASSERT_EQ(result->OpenBlob(3, record.data(), kBlobRead, size), 0);
  std::string text(size, '\0');
  uint32_t read = 0;
  ASSERT_EQ(result->GetBlob(3, record.data(), 0, text.data(), size, read, false), 0);
  EXPECT_EQ(text, "memo text");
  ASSERT_EQ(result->FreeBlob(3, record.data(), false), 0);
  bool blank = false;
  char value[256] = {};
  result->GetField(2, record.data(), value, sizeof value, blank);
  EXPECT_STREQ(value, "abcabc");
}

TEST_F(SelectTest, PreparationMessages) {
  Run("CREATE TABLE m (id INTEGER, note MEMO)");
  struct TCase {
    const char* Sql;
    const char* Message;
  };
  const TCase cases[] = {
      {"SELECT q.* FROM a",
       "Invalid column name '*' or table correlation name 'q' specified in source columns"},
      {"SELECT x FROM a ORDER BY 5", "Invalid column number '5' specified in ORDER BY clause"},
      {"SELECT x FROM a ORDER BY nope",
       "Invalid column name 'nope' or table correlation name '' specified in ORDER BY clause"},
      {"SELECT x FROM a ORDER BY a.s",
       "Invalid column name 's' or table correlation name 'a' specified in ORDER BY clause"},
      {"SELECT note FROM m ORDER BY 1", "Invalid column number '1' specified in ORDER BY clause"},
      {"SELECT DISTINCT id, note FROM m",
       "Invalid BLOB column 'note' specified in DISTINCT clause"},
      {"SELECT x, COUNT(*) FROM a",
       "Invalid use of aggregate function(s), the necessary GROUP BY clause is missing"},
      {"SELECT a.x FROM a, b WHERE a.x + b.x = b.y",
       "The join condition cannot contain multiple table correlation names in either the left "
       "or right operand in WHERE or JOIN clause"},
      {"SELECT x FROM a WHERE x + 1", "WHERE or JOIN clause must be a boolean expression"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(RunErrorOf(c.Sql), std::string("code 11949: ") + c.Message) << c.Sql;
}

TEST_F(SelectTest, LinkShapes) {
  struct TCase {
    const char* Sql;
    const char* Links;
    bool Residual;
  };
  const TCase cases[] = {
      {"SELECT * FROM a, b WHERE a.x = b.x", "a>b:1", false},
      {"SELECT * FROM a, b WHERE b.x = a.x", "a>b:1", false},
      {"SELECT * FROM a, b, c WHERE a.id = c.id AND b.y = c.y", "a>c:1 c>b:1", false},
      {"SELECT * FROM a RIGHT JOIN b ON a.x = b.x", "b>a:2", false},
      {"SELECT * FROM a LEFT JOIN b ON a.x = b.x", "a>b:2", false},
      {"SELECT * FROM a, b", "a>b:0", false},
      {"SELECT * FROM a, b WHERE a.x = 1 OR b.y = 2", "a>b:0", true},
      {"SELECT * FROM a, b WHERE NOT (a.x = b.x OR a.id = b.id)", "a>b:0", true},
      {"SELECT * FROM a, b WHERE a.x = b.x AND a.id = b.id", "a>b:1", false},
      {"SELECT * FROM a, b WHERE a.x = b.x AND a.s LIKE 'x%'", "a>b:1", false},
      {"SELECT * FROM a JOIN b ON a.x = b.x JOIN c ON b.y = c.y", "a>b:1 b>c:1", false},
      {"SELECT * FROM a LEFT JOIN b ON a.x = b.x OR b.y = 1", "a>b:2", false},
      {"SELECT * FROM a, b WHERE a.x = b.x NOJOINOPTIMIZE", "a>b:1", false},
  };
  for (const TCase& c : cases) {
    PrepareOnly(c.Sql);
    EXPECT_EQ(Links(), c.Links) << c.Sql;
    EXPECT_EQ(Master().Residual != nullptr, c.Residual) << c.Sql;
  }
  // Written b.x = a.x, the link's comparison reads from a's side.
  PrepareOnly("SELECT * FROM a, b WHERE b.x = a.x");
  const TExpToken* condition = Master().SourceTables[0]->Joins[0]->Condition;
  EXPECT_EQ(condition->Left->TableName, "a");
  EXPECT_EQ(condition->Right->TableName, "b");
  // An outer link keeps an OR and a preserved-side condition whole.
  PrepareOnly("SELECT * FROM a LEFT JOIN b ON a.x = b.x AND (a.id = b.id OR a.s = 'zz')");
  condition = Master().SourceTables[0]->Joins[0]->Condition;
  EXPECT_EQ(condition->Code, eoAnd);
  EXPECT_EQ(condition->Right->Code, eoOr);
}

TEST_F(SelectTest, FiltersPushedToCursors) {
  // Answered by the primary index: a's one record of that key read
  // through the index, without a filter of its cursor.
  EXPECT_EQ(Select("SELECT s FROM a WHERE id = 2"), (Rows{"dos"}));
  EXPECT_EQ(FilterCount("a"), 0u);
  EXPECT_TRUE(Source("a").GetRangeWalk());
  EXPECT_EQ(Master().OuterResidual, nullptr);
  EXPECT_EQ(Source("a").RecordsRead, 1u);
  // No index answers it: evaluated for each row.
  EXPECT_EQ(Select("SELECT s FROM a WHERE s LIKE '%o%'"), (Rows{"uno", "dos"}));
  EXPECT_EQ(FilterCount("a"), 0u);
  EXPECT_NE(Master().OuterResidual, nullptr);
  // ON conditions on the outer-joined table are its filters; WHERE
  // conditions on it are evaluated on the joined rows.
  Select("SELECT a.id FROM a LEFT JOIN b ON a.x = b.x AND b.y = 200");
  EXPECT_EQ(FilterCount("b"), 2u);
  EXPECT_EQ(Master().OuterResidual, nullptr);
  Select("SELECT a.id FROM a LEFT JOIN b ON a.x = b.x WHERE b.id = 1");
  EXPECT_EQ(FilterCount("b"), 1u);
  EXPECT_NE(Master().OuterResidual, nullptr);
  // A condition without columns filters the first table of the join order.
  EXPECT_EQ(Select("SELECT a.id FROM a, b WHERE a.x = b.x AND 1 = 0"), Rows{});
  EXPECT_EQ(FilterCount("a"), 1u);
  EXPECT_EQ(Source("a").RecordsRead, 0u);
  EXPECT_EQ(Source("b").RecordsRead, 0u);
}

TEST_F(SelectTest, OneJoinFilterPerExecutionAndOneSwapPerOuterRow) {
  Select("SELECT a.id, b.id FROM a, b WHERE a.x = b.x NOJOINOPTIMIZE");
  TTableJoin& join = *Source("a").Joins[0];
  EXPECT_EQ(join.FiltersAdded, 1u);
  EXPECT_EQ(join.FilterSwaps, 2u);
  EXPECT_EQ(FilterCount("b"), 1u);
  // A second execution drops and adds it again.
  Again();
  EXPECT_EQ(join.FiltersAdded, 2u);
  EXPECT_EQ(join.FilterSwaps, 4u);
  // b reads only the rows its filter admits: two for a's first row.
  EXPECT_EQ(Source("b").RecordsRead, 2u);
}

TEST_F(SelectTest, SmallestFilteredTableDrives) {
  Run("CREATE TABLE big (id INTEGER, k INTEGER, PRIMARY KEY (id))");
  Run("CREATE INDEX byk ON big (k)");
  Run("CREATE TABLE small (id INTEGER, k INTEGER, PRIMARY KEY (id))");
  std::vector<ordo::test::TRecordValues> rows;
  for (int i = 1; i <= 60; ++i) rows.push_back({i, i % 20});
  Fill("big", rows);
  Fill("small", {{1, 3}, {2, 4}});
  const Rows expected{"3|3", "4|4", "23|3", "24|4", "43|3", "44|4"};
  Rows got = Select("SELECT big.id, small.k FROM big, small WHERE big.k = small.k ORDER BY 1");
  EXPECT_EQ(got, expected);
  EXPECT_EQ(Master().DrivingTable, &Source("small"));
  EXPECT_EQ(Source("small").RecordsRead, 2u);
  EXPECT_EQ(Source("big").RecordsRead, 6u);
  got = Select(
      "SELECT big.id, small.k FROM big, small WHERE big.k = small.k ORDER BY 1 NOJOINOPTIMIZE");
  EXPECT_EQ(got, expected);
  EXPECT_EQ(Master().DrivingTable, &Source("big"));
  EXPECT_EQ(Source("big").RecordsRead, 60u);
  // A filter that leaves big smaller than small makes big drive.
  got = Select("SELECT big.id, small.k FROM big, small WHERE big.k = small.k AND big.id = 3");
  EXPECT_EQ(got, (Rows{"3|3"}));
  EXPECT_EQ(Master().DrivingTable, &Source("big"));
}

TEST_F(SelectTest, DistinctOrderTopAndMaxRowCount) {
  struct TCase {
    const char* Sql;
    Rows Expected;
  };
  const TCase cases[] = {
      {"SELECT x FROM b ORDER BY x DESC", {"40", "10", "10"}},
      {"SELECT x, y FROM b ORDER BY 1, y DESC", {"10|200", "10|100", "40|300"}},
      {"SELECT s FROM a ORDER BY s", {"dos", "tres", "uno"}},
      {"SELECT DISTINCT x FROM b", {"10", "40"}},
      {"SELECT DISTINCT x FROM b ORDER BY x DESC", {"40", "10"}},
      {"SELECT x FROM b TOP 2", {"10", "10"}},
      {"SELECT y FROM b ORDER BY y DESC TOP 1", {"300"}},
      {"SELECT DISTINCT x FROM b TOP 1", {"10"}},
      {"SELECT DISTINCT x FROM b ORDER BY x TOP 1", {"10"}},
      {"SELECT x FROM b TOP 0", {}},
      {"SELECT DISTINCT x FROM b ORDER BY x DESC TOP 0", {}},
  };
  for (const TCase& c : cases) EXPECT_EQ(Select(c.Sql), c.Expected) << c.Sql;

  // MaxRowCount counts the rows read before ORDER BY sorts them.
  Run("CREATE TABLE h (n INTEGER)");
  std::vector<ordo::test::TRecordValues> rows;
  for (int i = 100; i >= 1; --i) rows.push_back({i});
  Fill("h", rows);
  Statement = std::make_unique<TQueryStatement>(Engine.Directory());
  Statement->SetMaxRowCount(10);
  Statement->Prepare("SELECT n FROM h ORDER BY n");
  TDataCursor* result = nullptr;
  Statement->Execute(result);
  EXPECT_EQ(test::CursorRows(*result),
            (Rows{"91", "92", "93", "94", "95", "96", "97", "98", "99", "100"}));
  EXPECT_EQ(Statement->RowsAffected, 10);
}

TEST_F(SelectTest, ProgressAndAbort) {
  Engine.Session().SetProgressSteps(10);
  Run("CREATE TABLE p (n INTEGER)");
  Fill("p", {{4}, {3}, {2}, {1}});
  std::vector<uint16_t> reports;
  uint16_t abortAt = 0;
  const auto run = [&](std::string_view text) {
    reports.clear();
    Statement = std::make_unique<TQueryStatement>(Engine.Directory());
    Statement->SetProgressCallback([&](TQueryStatement&, uint16_t percent, bool& abort) {
      reports.push_back(percent);
      if (percent == abortAt) abort = true;
    });
    Statement->Prepare(text);
    TDataCursor* result = nullptr;
    Statement->Execute(result);
    return test::CursorRows(*result);
  };
  // The counter starts at 1 and counts each new driving row; the percent
  // is clamped at 100.
  EXPECT_EQ(run("SELECT n FROM p"), (Rows{"4", "3", "2", "1"}));
  EXPECT_EQ(reports, (std::vector<uint16_t>{50, 75, 100}));
  Run("CREATE TABLE p0 (n INTEGER)");
  EXPECT_EQ(run("SELECT n FROM p0"), Rows{});
  EXPECT_EQ(reports, (std::vector<uint16_t>{100}));
  // An abort keeps the rows read before it, sorted, and still ends at 100.
  abortAt = 100;
  EXPECT_EQ(run("SELECT n FROM p ORDER BY n"), (Rows{"3", "4"}));
  EXPECT_EQ(reports, (std::vector<uint16_t>{50, 75, 100}));
  abortAt = 75;
  EXPECT_EQ(run("SELECT n FROM p ORDER BY n"), (Rows{"4"}));
  EXPECT_EQ(reports, (std::vector<uint16_t>{50, 75, 100}));
  // With a step of 1 every whole percent a row reaches is reported once,
  // truncated.
  abortAt = 0;
  Engine.Session().SetProgressSteps(100);
  Fill("p", {{5}, {6}, {7}});
  EXPECT_EQ(run("SELECT n FROM p WHERE n > 0").size(), 7u);
  EXPECT_EQ(reports, (std::vector<uint16_t>{28, 42, 57, 71, 85, 100}));
}

TEST_F(SelectTest, ManyRowsOfOneTableReadInBlocks) {
  // A lone table's rows come in blocks of records (a few hundred at most):
  // counts around a block's end, a record deleted inside one, TOP stopping
  // inside one, and a second execution that sees a row added since.
  // Conditions on v and w (no index) filter the cursor; id's index would
  // answer its conditions through a range instead.
  Run("CREATE TABLE m (id INTEGER, v INTEGER, w INTEGER, PRIMARY KEY (id))");
  std::vector<ordo::test::TRecordValues> rows;
  for (int32_t i = 1; i <= 513; ++i) rows.push_back({i, i % 7, i});
  Fill("m", rows);
  const auto ids = [](int32_t from, int32_t to, int32_t every) {
    Rows out;
    for (int32_t i = from; i <= to; i += every) out.push_back(std::to_string(i));
    return out;
  };
  for (const int32_t last : {255, 256, 257, 512, 513}) {
    const std::string where = "SELECT id FROM m WHERE v >= 0 AND w <= " + std::to_string(last);
    EXPECT_EQ(Select(where), ids(1, last, 1)) << last;
  }
  EXPECT_EQ(Select("SELECT id FROM m WHERE v = 3"), ids(3, 513, 7));
  EXPECT_EQ(Select("SELECT id FROM m WHERE v = 3 TOP 40"), ids(3, 3 + 39 * 7, 7));
  Run("DELETE FROM m WHERE id = 300");
  Select("SELECT id FROM m WHERE v >= 0");
  EXPECT_EQ(Result().GetRecordCount(), 512u);
  Fill("m", {{600, 0, 600}});
  const Rows again = Again();
  // The new record may take the deleted one's place in physical order.
  ASSERT_EQ(again.size(), 513u);
  EXPECT_EQ(std::count(again.begin(), again.end(), "600"), 1);
  EXPECT_EQ(std::count(again.begin(), again.end(), "300"), 0);
}

TEST_F(SelectTest, DrivingRowsOfAJoinReadInBlocks) {
  // The driving table of a join is read in blocks of records as a lone
  // table is: counts around a block's end, a filter of its own, a record
  // deleted inside a block, TOP stopping inside one, outer rows without a
  // match (dropped, or kept by a left join), a joined table placed by its
  // filter instead of a walk, and a second execution that sees a row added
  // since. Outer row n joins the inner row keyed n mod 10, none for 0.
  Run("CREATE TABLE o (id INTEGER, k INTEGER, PRIMARY KEY (id))");
  Run("CREATE TABLE i (k INTEGER, name CHAR(8), PRIMARY KEY (k))");
  std::vector<ordo::test::TRecordValues> outer;
  for (int32_t id = 1; id <= 700; ++id) outer.push_back({id, id % 10});
  Fill("o", outer);
  std::vector<ordo::test::TRecordValues> inner;
  for (int32_t k = 1; k <= 9; ++k) inner.push_back({k, "n" + std::to_string(k)});
  Fill("i", inner);
  // The joined rows of the outer ids from..to taken by keep, in order.
  const auto joined = [](int32_t from, int32_t to, bool leftJoin, const auto& keep) {
    Rows out;
    for (int32_t id = from; id <= to; ++id) {
      if (!keep(id)) continue;
      if (id % 10 != 0)
        out.push_back(std::to_string(id) + "|n" + std::to_string(id % 10));
      else if (leftJoin)
        out.push_back(std::to_string(id) + "|-");
    }
    return out;
  };
  const auto all = [](int32_t) { return true; };
  const std::string join = "SELECT o.id, i.name FROM o, i WHERE o.k = i.k";
  for (const int32_t last : {255, 256, 257, 512, 513}) {
    const std::string sql = join + " AND o.id <= " + std::to_string(last) + " NOJOINOPTIMIZE";
    EXPECT_EQ(Select(sql), joined(1, last, false, all)) << last;
  }
  EXPECT_EQ(Select(join + " AND o.k = 3 NOJOINOPTIMIZE"),
            joined(1, 700, false, [](int32_t id) { return id % 10 == 3; }));
  EXPECT_EQ(Select("SELECT o.id, i.name FROM o LEFT JOIN i ON o.k = i.k NOJOINOPTIMIZE"),
            joined(1, 700, true, all));
  EXPECT_EQ(Select(join + " AND i.name <> 'n5' NOJOINOPTIMIZE"),
            joined(1, 700, false, [](int32_t id) { return id % 10 != 5; }));
  Rows top = joined(1, 700, false, all);
  top.resize(300);
  EXPECT_EQ(Select(join + " TOP 300 NOJOINOPTIMIZE"), top);
  Run("DELETE FROM o WHERE id = 300 OR id = 301");
  EXPECT_EQ(Select(join + " NOJOINOPTIMIZE"),
            joined(1, 700, false, [](int32_t id) { return id != 301; }));
  Fill("o", {{701, 1}});
  Rows again = Again();
  // The new record may take a deleted one's place in physical order.
  std::sort(again.begin(), again.end());
  Rows expected = joined(1, 701, false, [](int32_t id) { return id != 301; });
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(again, expected);
}

TEST_F(SelectTest, PlainColumnsCopiedAcrossLeaveWhatAWrittenValueWould) {
  // A column of its source's type and size goes to the result straight
  // from the source record: the result's bytes are those a value written
  // through the cursor leaves, also for texts another writer left with
  // trailing blanks, bytes after the terminator or nothing but blanks (read
  // as NULL), and for an auto-increment source, kept without a null flag.
  Run("CREATE TABLE t (n AUTOINC, s CHAR(8), f FLOAT, k INTEGER, PRIMARY KEY (n))");
  Fill("t", {{0, "uno", 1.5, 7}, {0, "dos", 2.5, 8}, {0, "tres", std::monostate{}, 9},
             {0, std::monostate{}, 4.5, std::monostate{}}});
  {
    TDataCursor cursor(Engine.Directory());
    cursor.SetTableName("t");
    cursor.SetPhysicalOrder(true);
    cursor.OpenCursor();
    TFieldDescriptor s{};
    cursor.GetFieldDesc(2, s);
    ASSERT_EQ(s.PhysicalSize, 9u);
    const std::pair<uint32_t, std::string> raw[] = {{2, std::string("ab  \0zz\0", 9)},
                                                    {3, std::string("        \0", 9)}};
    for (const auto& [slot, bytes] : raw) {
      std::vector<uint8_t> record;
      ordo::test::ReadAtSlot(cursor, slot, record);
      record[s.Offset] = 1;
      std::memcpy(record.data() + s.Offset + 1, bytes.data(), bytes.size());
      cursor.ModifyRecord(record.data());
    }
    cursor.CloseCursor();
  }
  EXPECT_EQ(Select("SELECT n, s, f, k FROM t"),
            (Rows{"1|uno|1.5|7", "2|ab|2.5|8", "3|-|-|9", "4|-|4.5|-"}));
  TDataCursor& result = Result();
  TFieldDescriptor n{};
  TFieldDescriptor s{};
  result.GetFieldDescAt(1, n);
  result.GetFieldDescAt(2, s);
  EXPECT_EQ(n.SubType, 0) << "the result's column is a plain integer";
  std::vector<uint8_t> record(result.GetRecordSize());
  result.SetToBegin();
  int row = 0;
  while (result.GetNextRecord(record.data()) == 0) {
    ++row;
    EXPECT_EQ(record[n.Offset], 1) << row;
    const std::string text(reinterpret_cast<const char*>(record.data() + s.Offset + 1),
                           s.PhysicalSize);
    const std::string want = row == 1 ? "uno" : row == 2 ? "ab" : "";
    EXPECT_EQ(text, want + std::string(s.PhysicalSize - want.size(), '\0')) << row;
    EXPECT_EQ(record[s.Offset], want.empty() ? 0 : 1) << row;
  }
  EXPECT_EQ(row, 4);
}

TEST_F(SelectTest, ResultTablesAndInto) {
  // Results as files, whose names the test follows.
  const test::TScopedResultMemoryBound resultsAsFiles(0);
  const std::vector<std::string> before = Files();
  Select("SELECT * FROM a");
  const std::string first = Result().GetTableName();
  EXPECT_NE(Files(), before);
  auto other = std::make_unique<TQueryStatement>(Engine.Directory());
  other->Prepare("SELECT * FROM b");
  EXPECT_NE(other->CurrentQuery().ResultCursor->GetTableName(), first);
  other.reset();
  Statement.reset();
  // A temporary result's files go with its statement.
  EXPECT_EQ(Files(), before);

  EXPECT_EQ(Select("SELECT id, s INTO r FROM a WHERE id < 3"), (Rows{"1|uno", "2|dos"}));
  Statement.reset();
  EXPECT_TRUE(Engine.Directory().TableExists("r", false));
  // This session's own INTO result is replaced by the next INTO.
  EXPECT_EQ(Select("SELECT s INTO r FROM a WHERE id = 3"), (Rows{"tres"}));
  Statement.reset();
  TDataCursor r(Engine.Directory());
  r.SetTableName("r");
  r.OpenCursor();
  EXPECT_EQ(test::CursorRows(r), (Rows{"tres"}));
  r.CloseCursor();
  // Any other existing table is refused before anything is written.
  EXPECT_EQ(RunErrorOf("SELECT * INTO c FROM a"), "code 13060: ");
  EXPECT_EQ(Select("SELECT id FROM c"), (Rows{"1", "2", "3"}));
}

TEST_F(SelectTest, ParametersBoundAtEachExecution) {
  Statement = std::make_unique<TQueryStatement>(Engine.Directory());
  Statement->Prepare("SELECT a.s, b.id FROM a, b WHERE a.x = b.x AND a.id = ?");
  TFieldDescriptor integer{};
  integer.FieldType = eftInteger;
  integer.PhysicalSize = 4;
  const TFieldDescriptor* descriptors[] = {&integer};
  const auto run = [&](int32_t id) {
    uint8_t values[5] = {1};
    std::memcpy(values + 1, &id, 4);
    TDataCursor* result = nullptr;
    Statement->Execute(result, 1, descriptors, values, sizeof values);
    return test::CursorRows(*result);
  };
  EXPECT_EQ(run(1), (Rows{"uno|1", "uno|2"}));
  // The parameter's condition is answered by a's primary index.
  EXPECT_EQ(FilterCount("a"), 1u);
  EXPECT_EQ(Source("a").RecordsRead, 1u);
  EXPECT_EQ(run(3), Rows{});
  EXPECT_EQ(run(1), (Rows{"uno|1", "uno|2"}));
  // Also through a secondary index, on one table: its range is walked
  // without a filter.
  Run("CREATE INDEX PorX ON b (x)");
  Statement = std::make_unique<TQueryStatement>(Engine.Directory());
  Statement->Prepare("SELECT id FROM b WHERE x = ?");
  EXPECT_EQ(run(40), (Rows{"3"}));
  EXPECT_EQ(FilterCount("b"), 0u);
  EXPECT_TRUE(Source("b").GetRangeWalk());
  EXPECT_EQ(Source("b").RecordsRead, 1u);
  EXPECT_EQ(run(10), (Rows{"1", "2"}));
  EXPECT_EQ(run(11), Rows{});
}

TEST_F(SelectTest, EachExecutionSeesTheTablesAsTheyAre) {
  Select("SELECT a.id, b.id FROM a JOIN b ON a.x = b.x");
  Fill("b", {{4, 30, 0}});
  EXPECT_EQ(Again(), (Rows{"1|1", "1|2", "3|4"}));
  // WITH LOCKS gives back every lock it took.
  Select("SELECT a.id FROM a, b WHERE a.x = b.x WITH LOCKS");
  Fill("b", {{5, 20, 0}});
  EXPECT_EQ(Again(), (Rows{"1", "1", "2", "3"}));
}

}  // namespace
}  // namespace ordo::sql
