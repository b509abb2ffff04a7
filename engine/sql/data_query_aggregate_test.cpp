// Aggregates over the whole input and per GROUP BY group: the values of
// every aggregate kind and type (widening, exact sums, overflow, NULLs,
// averages with their hidden counts, MIN and MAX of every type), HAVING,
// TOP with grouping, the aggregate-only row, the single COUNT(*) answered
// from the filtered count, grouping through the sort's run files, and rows
// folded and sorted in memory giving what the result table's sorts give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/files/field_types.h"
#include "engine/sql/testing/select_fixture.h"

namespace ordo::sql {
namespace {

using Rows = std::vector<std::string>;

using test::TRowsCase;

class AggregateTest : public test::TSelectFixture {
 protected:
  void SetUp() override {
    Run("CREATE TABLE t (id INTEGER, g INTEGER, x INTEGER, s CHAR(10), PRIMARY KEY (id))");
    // Group 1: 2, 4, 9; group 2: only NULLs; group 3: NULL, -5, -3.
    Fill("t", {{1, 1, 2, "pera"},
               {2, 1, 4, "Manzana"},
               {3, 1, 9, "kiwi"},
               {4, 2, {}, "uva"},
               {5, 2, {}, {}},
               {6, 3, {}, "higo"},
               {7, 3, -5, "lima"},
               {8, 3, -3, "coco"}});
  }
  // Writes rows through a cursor, each value as the raw bytes of its field
  // (nullptr for NULL).
  void FillRaw(std::string_view table, const std::vector<std::vector<std::vector<uint8_t>>>& rows) {
    TDataCursor cursor(Engine.Directory());
    cursor.SetTableName(table);
    cursor.OpenCursor();
    std::vector<uint8_t> record(cursor.GetRecordSize());
    for (const auto& row : rows) {
      cursor.InitRecord(record.data());
      for (size_t i = 0; i < row.size(); ++i) {
        if (row[i].empty()) continue;
        std::vector<uint8_t> value(row[i]);
        value.resize(256, 0);
        cursor.PutField(static_cast<uint16_t>(i + 1), record.data(), value.data(),
                        static_cast<uint32_t>(value.size()));
      }
      cursor.AppendRecord(record.data());
    }
    cursor.CloseCursor();
  }
  template <typename T>
  static std::vector<uint8_t> Bytes(T v) {
    std::vector<uint8_t> b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
  }
  static std::vector<uint8_t> Bcd(uint8_t places, int64_t currency) {
    TBCD bcd{};
    CurrencyToBCD(places, bcd, currency);
    std::vector<uint8_t> b(sizeof bcd);
    std::memcpy(b.data(), &bcd, sizeof bcd);
    return b;
  }
  // The statement gives rows as it does when its fold of grouped or
  // DISTINCT rows holds everything, with the fold's memory bound at every
  // size from one byte to a few records: partial group records written
  // before and after one another in every arrangement.
  void ExpectSameRowsWhateverTheFoldBound(std::string_view sql) {
    const Rows whole = Select(sql);
    EXPECT_EQ(Master().FoldSpills, 0u) << sql;
    const uint64_t record = Result().GetRecordSize();
    bool spilled = false;
    for (uint64_t bound = 1; bound < 4 * (record + 80); bound += 5) {
      Master().FoldMemoryLimit = bound;
      EXPECT_EQ(Again(), whole) << sql << " with a fold bound of " << bound;
      spilled = spilled || Master().FoldSpills > 0;
    }
    EXPECT_TRUE(spilled) << sql;
  }
  // Column n of every result row as currency ("-" for NULL).
  std::vector<std::string> CurrencyColumn(uint16_t n) {
    std::vector<std::string> values;
    TDataCursor& result = Result();
    std::vector<uint8_t> record(result.GetRecordSize());
    result.SetToBegin();
    while (result.GetNextRecord(record.data()) == 0) {
      TBCD bcd{};
      bool blank = false;
      result.GetField(n, record.data(), &bcd, sizeof bcd, blank);
      values.push_back(blank ? "-" : std::to_string(BCDToCurrency(bcd)));
    }
    return values;
  }
};

TEST_F(AggregateTest, KindsOverGroupsAndTheWholeInput) {
  const TRowsCase cases[] = {
      {"SELECT g, SUM(x), COUNT(x), COUNT(*), MIN(x), MAX(x) FROM t GROUP BY g",
       {"1|15|3|3|2|9", "2|-|0|2|-|-", "3|-8|2|3|-5|-3"}},
      // AVG of 2 and 4 is 3 with and without GROUP BY; of only NULLs 0.
      {"SELECT g, AVG(x) FROM t WHERE id <> 3 GROUP BY g", {"1|3", "2|0", "3|-4"}},
      {"SELECT AVG(x) FROM t WHERE g = 1 AND x < 5", {"3"}},
      {"SELECT AVG(x), COUNT(x) FROM t WHERE g = 2", {"0|0"}},
      // A NULL first value does not stick for MIN or MAX.
      {"SELECT MIN(x), MAX(x) FROM t WHERE g = 3", {"-5|-3"}},
      {"SELECT g, RUNSUM(x) FROM t GROUP BY g", {"1|15", "2|15", "3|7"}},
      {"SELECT g, COUNT(*) FROM t GROUP BY g HAVING COUNT(*) > 2", {"1|3", "3|3"}},
      // Texts by the table's language; a plain column beside GROUP BY is the
      // group's first row.
      {"SELECT g, MIN(s), MAX(s), s FROM t GROUP BY g",
       {"1|kiwi|pera|pera", "2|uva|uva|uva", "3|coco|lima|higo"}},
      // The empty input: COUNT 0, other aggregates and constants NULL.
      {"SELECT COUNT(*), COUNT(x), SUM(x), MIN(s), AVG(x), 7 FROM t WHERE id > 100",
       {"0|0|-|-|-|-"}},
      {"SELECT 1 FROM t", {"1"}},
      {"SELECT g, SUM(x) FROM t WHERE id > 100 GROUP BY g", {}},
      {"SELECT SUM(x + 1), COUNT(x * 2) FROM t WHERE g = 1", {"18|3"}},
  };
  ExpectRows(cases);
}

TEST_F(AggregateTest, PlainColumnsBesideAggregatesOutsideTheMainQuery) {
  // A union member may mix them when the main query groups: the whole
  // input is one group and the plain column holds its first row.
  const TRowsCase cases[] = {
      {"SELECT g, COUNT(*) FROM t GROUP BY g UNION ALL SELECT g, COUNT(*) FROM t WHERE id > 3",
       {"1|3", "2|2", "3|3", "2|5"}},
  };
  ExpectRows(cases);
  EXPECT_EQ(RunErrorOf("SELECT g, x FROM t UNION SELECT g, COUNT(*) FROM t"),
            "code 11949: Invalid use of aggregate function(s), the necessary GROUP BY clause is "
            "missing");
  // A memo beside aggregates is written once, not once per row.
  Run("CREATE TABLE many (n INTEGER)");
  std::vector<ordo::test::TRecordValues> rows;
  for (int64_t n = 0; n < 300; ++n) rows.push_back({n});
  Fill("many", rows);
  EXPECT_EQ(Select("SELECT COUNT(*), CAST('nota' AS MEMO), SUM(n) FROM many"),
            (Rows{"300|-|44850"}));
}

TEST_F(AggregateTest, HavingTestsTheAggregateOfItsOwnKind) {
  const TRowsCase cases[] = {
      {"SELECT g, MIN(x), MAX(x) FROM t GROUP BY g HAVING MAX(x) > 5", {"1|2|9"}},
      {"SELECT g, MAX(x), MIN(x) FROM t GROUP BY g HAVING MAX(x) > 5", {"1|9|2"}},
      {"SELECT g, MIN(x), MAX(x) FROM t GROUP BY g HAVING MIN(x) < 0", {"3|-5|-3"}},
      {"SELECT g, SUM(x) AS total FROM t GROUP BY g HAVING total > 0 OR g = 2", {"1|15", "2|-"}},
      {"SELECT g, AVG(x) FROM t GROUP BY g HAVING AVG(x) = 0", {"2|0"}},
      // RUNSUM runs over the groups HAVING drops too.
      {"SELECT g, RUNSUM(x), COUNT(*) FROM t GROUP BY g HAVING COUNT(*) > 2", {"1|15|3", "3|7|3"}},
  };
  ExpectRows(cases);
  struct TMessage {
    const char* Sql;
    const char* Message;
  };
  const TMessage messages[] = {
      {"SELECT COUNT(*) FROM t HAVING COUNT(*) > 1",
       "A GROUP BY clause must exist in order to use the HAVING clause"},
      {"SELECT g, MIN(x) FROM t GROUP BY g HAVING MAX(x) > 1",
       "Expression in HAVING clause not found in source columns"},
      {"SELECT g, SUM(x) FROM t GROUP BY g HAVING SUM(x + 1) > 1",
       "Expression in HAVING clause not found in source columns"},
      {"SELECT g, SUM(x) FROM t GROUP BY g HAVING SUM(x)",
       "HAVING clause must be a boolean expression"},
      {"SELECT g, COUNT(*) FROM t GROUP BY 3",
       "Invalid column number '3' specified in GROUP BY clause"},
      {"SELECT g, COUNT(*) FROM t GROUP BY nope",
       "Invalid column name 'nope' or table correlation name '' specified in GROUP BY clause"},
  };
  for (const TMessage& m : messages)
    EXPECT_EQ(RunErrorOf(m.Sql), std::string("code 11949: ") + m.Message) << m.Sql;
}

TEST_F(AggregateTest, ValuesOfEveryType) {
  Run("CREATE TABLE v (g INTEGER, si SMALLINT, i INTEGER, li LARGEINT, d DATE, tm TIME, "
      "b BOOLEAN, by BYTES(2), m2 DECIMAL(10, 2), m4 DECIMAL(12, 4), w WORD)");
  FillRaw(
      "v",
      {{Bytes<int32_t>(1),
        Bytes<int16_t>(30000),
        Bytes<int32_t>(2000000000),
        Bytes<int64_t>(5),
        Bytes<int32_t>(739000),
        Bytes<int32_t>(1000),
        Bytes<uint16_t>(1),
        {0x01, 0xFF},
        Bcd(2, 200),
        Bcd(4, 2),
        Bytes<uint16_t>(65535)},
       {Bytes<int32_t>(1),
        Bytes<int16_t>(30000),
        Bytes<int32_t>(2000000000),
        Bytes<int64_t>(6),
        Bytes<int32_t>(739001),
        Bytes<int32_t>(2001),
        Bytes<uint16_t>(0),
        {0x80, 0x00},
        Bcd(2, 300),
        Bcd(4, 3),
        Bytes<uint16_t>(65535)},
       {Bytes<int32_t>(1), Bytes<int16_t>(30000), Bytes<int32_t>(2000000000)},
       {Bytes<int32_t>(2),
        {},
        {},
        Bytes<int64_t>(INT64_MAX),
        {},
        {},
        {},
        {},
        Bcd(2, -200),
        Bcd(4, -2)},
       {Bytes<int32_t>(2), {}, {}, Bytes<int64_t>(1), {}, {}, {}, {}, Bcd(2, -300), Bcd(4, -3)}});
  const TRowsCase cases[] = {
      // 16-bit sums widen to 32 bits, 32-bit ones to 64, exactly.
      {"SELECT g, SUM(si), SUM(i), SUM(w) FROM v GROUP BY g",
       {"1|90000|6000000000|131070", "2|-|-|-"}},
      // A 64-bit sum beyond its range is NULL, with or without GROUP BY.
      {"SELECT g, SUM(li), RUNSUM(li), MIN(li), MAX(li) FROM v GROUP BY g",
       {"1|11|11|5|6", "2|-|-|1|9223372036854775807"}},
      {"SELECT SUM(li) FROM v", {"-"}},
      {"SELECT SUM(li) FROM v WHERE g = 1", {"11"}},
      // AVG of dates and times: the truncated mean in the column's type.
      {"SELECT g, AVG(d), AVG(tm), MIN(d), MAX(tm) FROM v GROUP BY g",
       {"1|739000|1500|739000|2001", "2|0|0|-|-"}},
      {"SELECT MIN(b), MAX(b) FROM v", {"0|1"}},
      {"SELECT AVG(si), AVG(i) FROM v", {"30000|2e+09"}},
  };
  ExpectRows(cases);
  for (const char* sql :
       {"SELECT g, SUM(si), SUM(i), SUM(w), COUNT(*), COUNT(si) FROM v GROUP BY g",
        "SELECT g, SUM(li), RUNSUM(li), MIN(li), MAX(li) FROM v GROUP BY g",
        "SELECT g, AVG(d), AVG(tm), AVG(i), MIN(d), MAX(tm) FROM v GROUP BY g",
        "SELECT g, SUM(m2), AVG(m2), SUM(m4), AVG(m4), MIN(by), MAX(b) FROM v GROUP BY g",
        "SELECT DISTINCT g, b FROM v"})
    ExpectSameRowsWhateverTheFoldBound(sql);

  // Bytes compare unsigned.
  Select("SELECT MIN(by), MAX(by) FROM v");
  {
    std::vector<uint8_t> record(Result().GetRecordSize());
    Result().SetToBegin();
    ASSERT_EQ(Result().GetNextRecord(record.data()), 0);
    uint8_t low[2]{};
    uint8_t high[2]{};
    bool blank = false;
    Result().GetField(1, record.data(), low, 2, blank);
    Result().GetField(2, record.data(), high, 2, blank);
    EXPECT_EQ(low[0], 0x01);
    EXPECT_EQ(high[0], 0x80);
  }

  // BCD sums are exact; averages round half away from zero to the
  // column's places (0.025 -> 0.03, 0.00025 -> 0.0003).
  Select("SELECT g, SUM(m2), AVG(m2), SUM(m4), AVG(m4), MIN(m2), MAX(m4) FROM v GROUP BY g");
  EXPECT_EQ(CurrencyColumn(2), (Rows{"500", "-500"}));
  EXPECT_EQ(CurrencyColumn(3), (Rows{"300", "-300"}));
  EXPECT_EQ(CurrencyColumn(4), (Rows{"5", "-5"}));
  EXPECT_EQ(CurrencyColumn(5), (Rows{"3", "-3"}));
  EXPECT_EQ(CurrencyColumn(6), (Rows{"200", "-300"}));
  EXPECT_EQ(CurrencyColumn(7), (Rows{"3", "-2"}));
}

TEST_F(AggregateTest, TextsByTheQueryLanguage) {
  Run("CREATE TABLE w (s CHAR(10))");
  Fill("w", {{"b"}, {"aab"}, {"Zeta"}});
  // English order, then Danish, where "aa" sorts after "z".
  EXPECT_EQ(Select("SELECT MIN(s), MAX(s) FROM w"), (Rows{"aab|Zeta"}));
  EXPECT_EQ(Select("SELECT MIN(s), MAX(s) FROM w LANGUAGE 'Danish'"), (Rows{"b|aab"}));
}

TEST_F(AggregateTest, LongRunsOfValues) {
  Run("CREATE TABLE r (d DATE, tm TIME)");
  std::vector<std::vector<std::vector<uint8_t>>> rows;
  // 10^4 dates near today and 1,000 times near midnight: 32-bit sums would
  // overflow.
  for (int32_t n = 0; n < 10000; ++n)
    rows.push_back({Bytes<int32_t>(739000 + n % 2),
                    n < 1000 ? Bytes<int32_t>(86399000 + n % 2) : std::vector<uint8_t>{}});
  FillRaw("r", rows);
  EXPECT_EQ(Select("SELECT AVG(d), AVG(tm), COUNT(tm) FROM r"), (Rows{"739000|86399000|1000"}));
}

TEST_F(AggregateTest, TopWithGrouping) {
  const TRowsCase cases[] = {
      {"SELECT g, COUNT(*) FROM t GROUP BY g TOP 2", {"1|3", "2|2"}},
      {"SELECT g, COUNT(*) FROM t GROUP BY g ORDER BY g TOP 2", {"1|3", "2|2"}},
      {"SELECT g, COUNT(*) FROM t GROUP BY g ORDER BY g DESC TOP 1", {"3|3"}},
      // Groups that HAVING drops do not count towards TOP.
      {"SELECT g, SUM(x) FROM t GROUP BY g HAVING SUM(x) < 0 TOP 1", {"3|-8"}},
      {"SELECT g, COUNT(*) FROM t GROUP BY g HAVING COUNT(*) > 2 ORDER BY 2 DESC TOP 1", {"1|3"}},
      {"SELECT g, COUNT(*) FROM t GROUP BY g TOP 0", {}},
      {"SELECT COUNT(*) FROM t TOP 0", {}},
  };
  ExpectRows(cases);
}

TEST_F(AggregateTest, SingleCountStarReadsNoRecord) {
  EXPECT_EQ(Select("SELECT COUNT(*) FROM t WHERE id BETWEEN 2 AND 6"), (Rows{"5"}));
  EXPECT_TRUE(Master().SingleCountStar);
  EXPECT_EQ(Source("t").Cursor->GetFilterRecordReads(), 0u);
  EXPECT_EQ(Source("t").RecordsRead, 0u);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Count Of *"}));
  // Another form reads the rows.
  EXPECT_EQ(Select("SELECT COUNT(*), 1 FROM t WHERE id BETWEEN 2 AND 6"), (Rows{"5|1"}));
  EXPECT_FALSE(Master().SingleCountStar);
}

TEST_F(AggregateTest, GroupingThroughRunFilesMatchesTheValues) {
  Run("CREATE TABLE big (id INTEGER, g INTEGER, pad CHAR(200))");
  const int32_t kRows = 12000;
  std::vector<ordo::test::TRecordValues> rows;
  struct TGroup {
    int64_t Count = 0, Sum = 0, Min = INT64_MAX, Max = INT64_MIN;
  };
  std::map<int32_t, TGroup> groups;
  for (int32_t n = 0; n < kRows; ++n) {
    const int32_t id = (n * 7919) % kRows;
    const int32_t g = (id * 31) % 500;
    rows.push_back({int64_t{id}, int64_t{g}, std::string(150, 'p')});
    TGroup& group = groups[g];
    ++group.Count;
    group.Sum += id;
    group.Min = std::min<int64_t>(group.Min, id);
    group.Max = std::max<int64_t>(group.Max, id);
  }
  Fill("big", rows);
  Rows expected;
  for (const auto& [g, group] : groups)
    expected.push_back(std::to_string(g) + "|" + std::to_string(group.Count) + "|" +
                       std::to_string(group.Sum) + "|" + std::to_string(group.Min) + "|" +
                       std::to_string(group.Max));
  // Each result record carries the 150-byte text: the result is several
  // times the sort's run size.
  EXPECT_EQ(Select("SELECT g, COUNT(*), SUM(id), MIN(id), MAX(id), pad FROM big GROUP BY g").size(),
            groups.size());
  Rows values;
  for (const std::string& row : Select("SELECT g, COUNT(*), SUM(id), MIN(id), MAX(id), pad "
                                       "FROM big GROUP BY g"))
    values.push_back(row.substr(0, row.rfind('|')));
  EXPECT_EQ(values, expected);
  EXPECT_EQ(Master().FoldSpills, 0u);
  // Folded in memory the result is 500 records; a fold bound of a few
  // groups sends every row's partial group through the sort's run files.
  Master().FoldMemoryLimit = 2000;
  values.clear();
  for (const std::string& row : Again()) values.push_back(row.substr(0, row.rfind('|')));
  EXPECT_EQ(values, expected);
  EXPECT_GT(Master().FoldSpills, 100u);
}

TEST_F(AggregateTest, FoldedGroupsKeepTheSortsOrderOfRows) {
  // Sums that overflow in a partial group, running sums carried across
  // groups, HAVING and TOP over groups folded ahead of the sort and written
  // out in several pieces; a 64-bit sum that overflows only once its
  // group's pieces meet.
  Run("CREATE TABLE o (id INTEGER, g INTEGER, li LARGEINT, x INTEGER, s CHAR(8))");
  const int64_t big = INT64_MAX / 2 + 1;
  Fill("o", {{1, 1, 5, 3, "b"},
             {2, 2, 0, 1, "a"},
             {3, 1, INT64_MAX, 2, "c"},
             {4, 1, 1, {}, {}},
             {5, 3, big, 4, "a"},
             {6, 2, 7, 5, "d"},
             {7, 3, big, 6, "b"},
             {8, 2, {}, 1, "a"}});
  for (const char* sql :
       {"SELECT g, SUM(li), RUNSUM(x), COUNT(x), AVG(x), MIN(s), MAX(s) FROM o GROUP BY g",
        "SELECT g, COUNT(*), SUM(x) FROM o GROUP BY g HAVING SUM(x) > 4 ORDER BY g DESC TOP 1",
        "SELECT s, g, RUNSUM(li) FROM o GROUP BY s, g", "SELECT DISTINCT s FROM o ORDER BY s",
        "SELECT g, s FROM o GROUP BY g",
        // Sorted in memory while the bound holds everything, by the table's
        // sorts once it is reached: equal keys keep their order of arrival.
        "SELECT g, COUNT(*), SUM(x) FROM o GROUP BY g ORDER BY 3 DESC, 1 TOP 2",
        "SELECT id, s, x FROM o ORDER BY s DESC, x", "SELECT id, g FROM o ORDER BY g TOP 4",
        "SELECT DISTINCT g, s FROM o ORDER BY s TOP 3", "SELECT DISTINCT s FROM o TOP 2"})
    ExpectSameRowsWhateverTheFoldBound(sql);
  EXPECT_EQ(Select("SELECT g, SUM(li), COUNT(x), MIN(s) FROM o GROUP BY g"),
            (Rows{"1|-|2|b", "2|7|3|a", "3|-|2|a"}));
}

TEST_F(AggregateTest, FoldedRowsOverLongKeysAndManyRows) {
  // More rows than the fold takes in one go, with texts that agree in far
  // more than their first eight key bytes and repeat: DISTINCT, grouping
  // and ordering give exactly what the table's sorts give, equal keys in
  // their order of arrival.
  Run("CREATE TABLE p (id INTEGER, g INTEGER, s CHAR(24), x INTEGER)");
  std::vector<ordo::test::TRecordValues> rows;
  std::vector<std::pair<std::string, int>> byText;
  for (int id = 1; id <= 45; ++id) {
    const std::string text = std::string("prefijo comun ") + char('a' + (id * 5) % 7);
    rows.push_back({int64_t{id}, int64_t{id % 4}, text, int64_t{id * 3 % 11}});
    byText.emplace_back(text, id);
  }
  Fill("p", rows);
  std::stable_sort(byText.begin(), byText.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  Rows ordered;
  for (const auto& [text, id] : byText) ordered.push_back(std::to_string(id) + "|" + text);
  EXPECT_EQ(Select("SELECT id, s FROM p ORDER BY s"), ordered);
  Rows distinct;
  for (char c = 'a'; c <= 'g'; ++c) distinct.push_back(std::string("prefijo comun ") + c);
  EXPECT_EQ(Select("SELECT DISTINCT s FROM p ORDER BY s"), distinct);
  for (const char* sql : {"SELECT DISTINCT s FROM p", "SELECT id, s FROM p ORDER BY s",
                          "SELECT DISTINCT g, s FROM p ORDER BY s DESC, g",
                          "SELECT g, COUNT(*), SUM(x), MIN(s) FROM p GROUP BY g",
                          "SELECT s, g, COUNT(*) FROM p GROUP BY s, g ORDER BY 3 DESC"})
    ExpectSameRowsWhateverTheFoldBound(sql);
}

}  // namespace
}  // namespace ordo::sql
