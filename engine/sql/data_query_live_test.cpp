// Live results: which SELECTs get the source table's own cursor as their
// result, the index that gives a live ORDER BY, the live column list
// (aliases, origins), edits through the result under the table's
// constraints, and the table's use count once the result is closed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_directory.h"
#include "engine/files/engine_error.h"
#include "engine/sql/testing/select_fixture.h"

namespace ordo::sql {
namespace {

using Rows = std::vector<std::string>;

// The rows of a cursor through its own column list (integers, floats and
// texts; "-" for NULL).
Rows LiveRows(TDataCursor& cursor) {
  Rows rows;
  // GetNextRecord returns 0 as long as it has read a record, and the first other value ends the
  // loop. SetToBegin comes before it so that the rows do not depend on where an earlier read or
  // edit left the cursor.
  std::vector<uint8_t> buffer(cursor.GetRecordSize());
  cursor.SetToBegin();
  while (cursor.GetNextRecord(buffer.data()) == 0) {
    std::string row;
    // p is a place in the cursor's column list, and the number GetField needs is taken from the
    // descriptor found there. For a live result this list holds the SELECT's columns, not the
    // table's.
    for (uint16_t p = 1; p <= cursor.GetFieldCount(); ++p) {
      TFieldDescriptor field{};
      cursor.GetFieldDescAt(p, field);
      // The zero fill ends texts that are shorter than the buffer. A column must fit in 256 bytes.
      uint8_t value[256] = {};
      bool blank = false;
      cursor.GetField(field.FieldNumber.Get(), buffer.data(), value, field.PhysicalSize, blank);
      if (!row.empty()) row += "|";
      if (blank) {
        row += "-";
      } else if (field.FieldType == eftString) {
        row += reinterpret_cast<const char*>(value);
      } else if (field.FieldType == eftFloat) {
        double d = 0;
        std::memcpy(&d, value, sizeof d);
        char text[64];
        std::snprintf(text, sizeof text, "%g", d);
        row += text;
      } else {
        // Every type other than text and float lands here and is read as a four-byte integer, so
        // the callers leave the MEMO column m out of their select lists.
        int32_t i = 0;
        std::memcpy(&i, value, sizeof i);
        row += std::to_string(i);
      }
    }
    rows.push_back(row);
  }
  return rows;
}

// Holds the tables and helpers for the live tests. The helpers work on the fixture's one
// Statement, so a test prepares first, then executes, and reads the cursor while that statement
// still exists.
class LiveTest : public test::TSelectFixture {
 protected:
  // The indexes decide which ORDER BY can be live: (a, b) ascending, s without case, a descending,
  // and the primary key on id. None starts with b, none holds s with case, and none runs id
  // downwards; the tests rely on these gaps. Fill leaves m NULL, which is the final "-" in the
  // rows of t.
  void SetUp() override {
    Run("CREATE TABLE t (id INTEGER, a INTEGER, b INTEGER, s CHAR(10) NOT NULL, m MEMO, "
        "PRIMARY KEY (id))");
    Run("CREATE INDEX ab ON t (a, b)");
    Run("CREATE NOCASE INDEX sn ON t (s)");
    Run("CREATE DESC INDEX ad ON t (a)");
    Run("CREATE TABLE u (a INTEGER, b INTEGER)");
    Fill("t", {{1, 30, 1, "uno"}, {2, 10, 2, "dos"}, {3, 20, 3, "tres"}});
    Fill("u", {{10, 0}});
  }
  // Prepares text on a new statement, asking for a live result.
  TQueryStatement& PrepareLive(std::string_view text, bool live = true, int32_t maxRows = -1) {
    // Assigning the new statement destroys the one before it, so a cursor reference taken from the
    // earlier statement must not be used after this call.
    Statement = std::make_unique<TQueryStatement>(Engine.Directory());
    // Both settings must be in place before Prepare, because CanBeLive reads them when the
    // decision is made there. The default of -1 sets no row limit: CanBeLive refuses any limit
    // from 0 up.
    Statement->RequestLive = live;
    Statement->SetMaxRowCount(maxRows);
    Statement->Prepare(text);
    return *Statement;
  }
  // Runs the current statement whether or not it turned out live. The cursor returned stays the
  // statement's, so the caller does not free it.
  TDataCursor& ExecuteLive() {
    TDataCursor* result = nullptr;
    Statement->Execute(result);
    EXPECT_NE(result, nullptr);
    return *result;
  }
  // Reads the table through a cursor of its own, with all the stored fields in table order, so a
  // test sees what was really stored and not what the live result shows. It can run while a live
  // result is open, since it does not ask for exclusive use.
  Rows Table(std::string_view name) {
    TDataCursor cursor(Engine.Directory());
    cursor.SetTableName(name);
    cursor.OpenCursor();
    Rows rows = test::CursorRows(cursor);
    cursor.CloseCursor();
    return rows;
  }
};

TEST_F(LiveTest, WhichResultsAreLive) {
  struct TCase {
    const char* Sql;
    bool Live;
    bool RequestLive = true;
    int32_t MaxRows = -1;
  };
  // Each refusal reaches a different condition of CanBeLive. ORDER BY b, a fails because no index
  // starts with b, while ORDER BY a is served by the longer index (a, b). A computed column alone
  // does not prevent a live result, but sorting by one does, and so does computing from the memo
  // m. IN and UNION make a second query, which the outer one may not have. The last case fails on
  // its limit of 5 although t has only three rows, because the limit itself is tested, not the row
  // count.
  const TCase cases[] = {
      {"SELECT * FROM t", true},
      {"SELECT * FROM t", false, false},
      {"SELECT * INTO r FROM t", false},
      {"SELECT DISTINCT a FROM t", false},
      {"SELECT t.a FROM t, u", false},
      {"SELECT a, COUNT(*) FROM t GROUP BY a", false},
      {"SELECT COUNT(*) FROM t", false},
      {"SELECT a, COUNT(*) FROM t GROUP BY a HAVING COUNT(*) > 1", false},
      {"SELECT * FROM t ORDER BY a", true},
      {"SELECT * FROM t ORDER BY b, a", false},
      {"SELECT id, a AS alfa FROM t WHERE b > 1", true},
      {"SELECT id, a + 1 AS siguiente FROM t WHERE b > 1", true},
      {"SELECT id, m + 'x' FROM t", false},
      {"SELECT id, a * 2 AS d FROM t ORDER BY d", false},
      {"SELECT * FROM t WHERE a IN (SELECT a FROM u)", false},
      {"SELECT a FROM t UNION SELECT a FROM u", false},
      {"SELECT * FROM t TOP 2", false},
      {"SELECT * FROM t", false, true, 5},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    PrepareLive(c.Sql, c.RequestLive, c.MaxRows);
    EXPECT_EQ(Statement->LiveResult, c.Live);
    EXPECT_EQ(Statement->SourceCursor, c.Live);
    TDataCursor& result = ExecuteLive();
    // Beyond the flags, this compares addresses: a live result is the very cursor of the source
    // table, and any other result is a different cursor.
    EXPECT_EQ(&result == Master().SourceTables.front()->Cursor, c.Live);
  }
  // Nested queries: live unless computed or over the changed table; a
  // union member that ends the chain; never one that carries a union.
  struct TNested {
    const char* Sql;
    // An index into Queries(), where 0 is the outer statement and 1 the first query inside or
    // after it.
    size_t Query;
    bool Live;
  };
  // In the chain of three SELECTs, query 1 is the middle member: it carries a union itself, so it
  // is refused, whereas the last member of a chain of two is accepted. Even a + 0 counts as
  // computed, because the query around it reads stored values. The last two cases read the table
  // that the statement changes.
  const TNested nested[] = {
      {"SELECT * FROM t WHERE a IN (SELECT a FROM u)", 1, true},
      {"SELECT * FROM t WHERE a IN (SELECT a + 0 FROM u)", 1, false},
      {"SELECT a FROM t UNION SELECT a FROM u", 1, true},
      {"SELECT a FROM t UNION SELECT a FROM u UNION SELECT b FROM u", 1, false},
      {"INSERT INTO u SELECT a, b FROM t", 1, true},
      {"INSERT INTO u SELECT a, b + 1 FROM t", 1, false},
      {"INSERT INTO u SELECT * FROM u", 1, false},
      {"UPDATE t SET b = 0 WHERE a IN (SELECT a FROM t)", 1, false},
  };
  for (const TNested& c : nested) {
    SCOPED_TRACE(c.Sql);
    PrepareLive(c.Sql);
    ASSERT_GT(Statement->Queries().size(), c.Query);
    // Asks the question again once the whole statement is prepared. The answer must agree with the
    // LiveResult stored earlier, so the name-only comparison in ReadsTable must not decide
    // differently from the full one.
    EXPECT_EQ(Statement->Queries()[c.Query]->CanBeLive(), c.Live);
    // The decision made while the statement's own target was not open yet.
    EXPECT_EQ(Statement->Queries()[c.Query]->LiveResult, c.Live);
  }
}

TEST_F(LiveTest, OrderByIndexes) {
  // The lambda runs at once and yields the cursor of the table just prepared. It is good only
  // until the loop over orders prepares another statement, so the descriptor cases come first.
  TDataCursor& cursor = *[&] {
    PrepareLive("SELECT * FROM t");
    return Master().SourceTables.front()->Cursor;
  }();
  const auto fieldNo = [&](const char* name) { return cursor.GetTableFieldNumber(name); };
  // Builds an index descriptor by hand. The bool beside each name is that field's own direction,
  // while descending turns the whole index: a DESC, b is {a, true}, {b, false} with descending
  // false, and a DESC alone is {a, false} with descending true, the form MatchOrderByIndex gives
  // when all items are DESC.
  const auto shape = [&](std::vector<std::pair<const char*, bool>> items, bool descending,
                         bool noCase) {
    TIndexDescriptor d{};
    d.Descending = descending ? 1 : 0;
    d.CaseInsensitive = noCase ? 1 : 0;
    for (size_t i = 0; i < items.size(); ++i) {
      d.FieldNumbers[i] = fieldNo(items[i].first);
      d.FieldDescending[i] = items[i].second ? 1 : 0;
    }
    d.FieldCount = static_cast<uint8_t>(items.size());
    return d;
  };
  struct TCase {
    const char* Name;
    TIndexDescriptor Wanted;
    TIndexDescriptor Existing;
    bool Match;
  };
  // A wanted (a) fits (a, b) because the leading field agrees and longer indexes are allowed; the
  // reverse fails, as one key field cannot give an order by two. The index direction must agree
  // before any field is compared, so a DESC, b does not fit DESC (a, b). Case matters only when a
  // wanted key is text, which is why NOCASE on the integer a still fits a plain index.
  const TCase cases[] = {
      {"(a) against (a, b)", shape({{"a", false}}, false, false),
       shape({{"a", false}, {"b", false}}, false, false), true},
      {"(a) against (b, a)", shape({{"a", false}}, false, false),
       shape({{"b", false}, {"a", false}}, false, false), false},
      {"(a, b) against (a)", shape({{"a", false}, {"b", false}}, false, false),
       shape({{"a", false}}, false, false), false},
      {"(a DESC) against (a, b)", shape({{"a", false}}, true, false),
       shape({{"a", false}, {"b", false}}, false, false), false},
      {"(a DESC) against DESC (a)", shape({{"a", false}}, true, false),
       shape({{"a", false}}, true, false), true},
      {"(a DESC, b) against (a DESC, b)", shape({{"a", true}, {"b", false}}, false, false),
       shape({{"a", true}, {"b", false}}, false, false), true},
      {"(a DESC, b) against (a, b)", shape({{"a", true}, {"b", false}}, false, false),
       shape({{"a", false}, {"b", false}}, false, false), false},
      {"(a DESC, b) against DESC (a, b)", shape({{"a", true}, {"b", false}}, false, false),
       shape({{"a", false}, {"b", false}}, true, false), false},
      {"(s NOCASE) against (s)", shape({{"s", false}}, false, true),
       shape({{"s", false}}, false, false), false},
      {"(s NOCASE) against NOCASE (s)", shape({{"s", false}}, false, true),
       shape({{"s", false}}, false, true), true},
      {"(a NOCASE) against (a)", shape({{"a", false}}, false, true),
       shape({{"a", false}}, false, false), true},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(IndexMatchesOrder(cursor, c.Wanted, true, c.Existing), c.Match) << c.Name;

  // Through statements: the chosen index gives the rows' order.
  struct TOrder {
    const char* Sql;
    bool Live;
    Rows Ids;
  };
  // ORDER BY s is not live although its rows equal the NOCASE ones: the only index on s ignores
  // case, and these lower-case texts merely sort alike both ways. ORDER BY id DESC finds only the
  // ascending primary key. Both still return the right order from a result that is not live.
  const TOrder orders[] = {
      {"SELECT id, a FROM t ORDER BY a", true, {"2|10", "3|20", "1|30"}},
      {"SELECT id, a, b FROM t ORDER BY a, b", true, {"2|10|2", "3|20|3", "1|30|1"}},
      {"SELECT id, a FROM t ORDER BY a DESC", true, {"1|30", "3|20", "2|10"}},
      {"SELECT id, s FROM t ORDER BY s NOCASE", true, {"2|dos", "3|tres", "1|uno"}},
      {"SELECT id, s FROM t ORDER BY s", false, {"2|dos", "3|tres", "1|uno"}},
      {"SELECT id FROM t ORDER BY id DESC", false, {"3", "2", "1"}},
      {"SELECT id, a * 2 AS d FROM t ORDER BY d", false, {"2|20", "3|40", "1|60"}},
  };
  for (const TOrder& c : orders) {
    SCOPED_TRACE(c.Sql);
    PrepareLive(c.Sql);
    EXPECT_EQ(Statement->LiveResult, c.Live);
    TDataCursor& result = ExecuteLive();
    EXPECT_EQ(c.Live ? LiveRows(result) : test::CursorRows(result), c.Ids);
  }
  // The star gives five columns, so 9 is out of range and Prepare itself throws.
  EXPECT_THROW(PrepareLive("SELECT * FROM t ORDER BY 9"), EOrdoEngineError);
  EXPECT_EQ(RunErrorOf("SELECT * FROM t ORDER BY zz"),
            "code 11949: Invalid column name 'zz' or table correlation name '' specified in "
            "ORDER BY clause");
}

TEST_F(LiveTest, ColumnsAndFiltersOfALiveResult) {
  PrepareLive("SELECT id, a AS alfa, b AS beta, s FROM t WHERE a > ? ORDER BY a");
  ASSERT_TRUE(Statement->LiveResult);
  TDataCursor* result = nullptr;
  TFieldDescriptor param{};
  param.FieldType = eftInteger;
  param.PhysicalSize = 4;
  param.Offset = 0;
  // The value buffer is one lead byte, set to 1, followed by the four bytes of the integer, so
  // limit is copied to values + 1 while the descriptor's Offset stays 0.
  uint8_t values[5] = {1};
  int32_t limit = 10;
  std::memcpy(values + 1, &limit, 4);
  const TFieldDescriptor* descriptors[] = {&param};
  Statement->Execute(result, 1, descriptors, values, sizeof values);
  EXPECT_EQ(test::CursorColumnNames(*result), (Rows{"id", "alfa", "beta", "s"}));
  // a > 10 drops id 2, whose a is exactly 10, and the index on (a, b) puts 20 before 30.
  EXPECT_EQ(LiveRows(*result), (Rows{"3|20|3|tres", "1|30|1|uno"}));
  EXPECT_EQ(Statement->RowsAffected, 2);
  // Each execution filters again with the values given then.
  limit = 0;
  std::memcpy(values + 1, &limit, 4);
  Statement->Execute(result, 1, descriptors, values, sizeof values);
  EXPECT_EQ(LiveRows(*result).size(), 3u);
  // The second run removes the old filter before adding its own. If the first stayed, a > 10 would
  // still hide id 2 and two filters would be counted.
  EXPECT_EQ(result->GetFilters().size(), 1u);
  TFieldDescriptor origin{};
  // Column 2 is called alfa in the result, but its origin keeps the table's name and field: t.a,
  // field 2 of t.
  result->GetFieldDescAt(2, origin);
  EXPECT_EQ(origin.FullName.Str(), "t.a");
  EXPECT_EQ(origin.Position.Get(), 2);
}

// Computed columns of a live result are the cursor's own computed fields:
// each record read carries values computed from its table fields as they
// are then, an edit recomputes them, and a computed column itself stores
// nothing.
TEST_F(LiveTest, ComputedColumnsFollowEachRecord) {
  PrepareLive("SELECT id, a, a * 2 + b AS calc, s + '!' AS grito FROM t WHERE a >= 20");
  ASSERT_TRUE(Statement->LiveResult);
  TDataCursor& result = ExecuteLive();
  EXPECT_EQ(&result, Master().SourceTables.front()->Cursor);
  EXPECT_EQ(test::CursorColumnNames(result), (Rows{"id", "a", "calc", "grito"}));
  // For id 1, 30 * 2 + 1 is 61, and for id 3, 20 * 2 + 3 is 43. Id 2 has a = 10 and is filtered
  // out.
  EXPECT_EQ(LiveRows(result), (Rows{"1|30|61|uno!", "3|20|43|tres!"}));
  TFieldDescriptor computed{};
  // A computed column has no source field, so SetLiveResultFields fills in Position and FullName
  // for stored columns only.
  result.GetFieldDescAt(3, computed);
  EXPECT_NE(computed.Computed, 0);
  EXPECT_EQ(computed.Position.Get(), 0);
  EXPECT_EQ(computed.FullName.Str(), "");

  // Another statement changes the table: the result computes from the new
  // values after its refresh.
  {
    TQueryStatement other(Engine.Directory());
    other.Prepare("UPDATE t SET b = 100, s = 'cambio' WHERE id = 3");
    TDataCursor* none = nullptr;
    other.Execute(none);
  }
  // The result takes in the other statement's change here: calc for id 3 becomes 20 * 2 + 100 =
  // 140.
  result.Refresh();
  EXPECT_EQ(LiveRows(result), (Rows{"1|30|61|uno!", "3|20|140|cambio!"}));

  // An edit through the result: the buffer recomputes at once, the table
  // takes the stored field only; a value put into a computed column is
  // not kept.
  std::vector<uint8_t> record(result.GetRecordSize());
  result.SetToBegin();
  ASSERT_EQ(result.GetNextRecord(record.data()), 0);
  // The record is read once more with the flag set before PutField and ModifyRecord, as before
  // each edit of an existing row in these tests.
  ASSERT_EQ(result.GetCurrentRecord(record.data(), true), 0);
  const int32_t fifty = 50;
  const int32_t seven = 7;
  // The 7 goes into calc first and a changes afterwards, so the recomputation has a value to
  // replace: 50 * 2 + 1 gives 101, before anything is posted.
  result.PutField(3, record.data(), &seven, sizeof seven);
  result.PutField(2, record.data(), &fifty, sizeof fifty);
  int32_t calc = 0;
  bool blank = true;
  result.GetField(3, record.data(), &calc, sizeof calc, blank);
  EXPECT_EQ(calc, 101);
  result.ModifyRecord(record.data());
  EXPECT_EQ(Table("t"), (Rows{"1|50|1|uno|-", "2|10|2|dos|-", "3|20|100|cambio|-"}));
  EXPECT_EQ(LiveRows(result), (Rows{"1|50|101|uno!", "3|20|140|cambio!"}));
}

// Sub-selects, a union's last member and an INSERT's source get their
// table's own cursor; the IN filter, the union and the copy read it by the
// table fields its columns show, and each execution reads the table anew.
TEST_F(LiveTest, NestedLiveResultsAreReadByTheQueriesAroundThem) {
  // SetUp already put (10, 0) into u, so u now holds three rows: (10, 0), (20, 5) and (99, 6).
  Fill("u", {{20, 5}, {99, 6}});
  struct TCase {
    const char* Sql;
    Rows First;
    Rows AfterChange;  // once u holds (30, 1) too
  };
  // In the first case the sub-select gives 20 and 99, which finds id 3, and the added 30 finds id
  // 1 as well. NOT IN loses its only row the same way. UNION shows no change because the added
  // (30, 1) equals the row from t, while UNION ALL keeps it as 30|10. That last member is live in
  // spite of b * 10, since the ban on computed columns covers only sub-selects and an INSERT's
  // source.
  const TCase cases[] = {
      {"SELECT id FROM t WHERE a IN (SELECT a FROM u WHERE b > 0) ORDER BY id", {"3"},
       {"1", "3"}},
      {"SELECT id FROM t WHERE a NOT IN (SELECT a FROM u) ORDER BY id", {"1"}, {}},
      {"SELECT id FROM t WHERE b IN (SELECT b FROM u WHERE a < 50) ORDER BY id", {}, {"1"}},
      {"SELECT a, b FROM t WHERE id = 1 UNION SELECT a, b FROM u WHERE b > 0",
       {"20|5", "30|1", "99|6"},
       {"20|5", "30|1", "99|6"}},
      {"SELECT a, b FROM t WHERE id = 2 UNION ALL SELECT a, b * 10 FROM u WHERE a <= 30",
       {"10|2", "10|0", "20|50"},
       {"10|2", "10|0", "20|50", "30|10"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    EXPECT_EQ(Select(c.Sql), c.First);
    ASSERT_EQ(Statement->Queries().size(), 2u);
    EXPECT_TRUE(Statement->Queries()[1]->LiveResult);
    EXPECT_FALSE(Statement->LiveResult);
    TDataCursor u(Engine.Directory());
    u.SetTableName("u");
    u.OpenCursor();
    const uint32_t added = ordo::test::AppendRow(u, {30, 1});
    // The same prepared statement runs again after the append, so a new row in the answer proves
    // that the nested cursor was read afresh.
    EXPECT_EQ(Again(), c.AfterChange);
    // Puts u back to its three rows, which the next case and the INSERT after the loop count on.
    ordo::test::DeleteRow(u, added);
    u.CloseCursor();
  }

  // INSERT ... SELECT from a live source, columns paired by position.
  Run("INSERT INTO u (b, a) SELECT id, a FROM t WHERE a >= 20");
  EXPECT_TRUE(Statement->Queries()[1]->LiveResult);
  EXPECT_EQ(Statement->RowsAffected, 2);
  Rows rows = Table("u");
  // Sorted because the test is about which rows arrived, not their order. The select list is id, a
  // and the targets are b, a, so (1, 30) is stored as 30|1 and (3, 20) as 20|3.
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (Rows{"10|0", "20|3", "20|5", "30|1", "99|6"}));
  TDataCursor* none = nullptr;
  Statement->Execute(none);
  // The second run copies the same two rows again, taking u from five rows to seven.
  EXPECT_EQ(Table("u").size(), 7u);
}

TEST_F(LiveTest, EditsChangeTheTableUnderItsConstraints) {
  // The columns are deliberately not in table order: s is column 3 here but field 4 of t, and beta
  // is column 4 but field 3. PutField below takes the result's numbers.
  PrepareLive("SELECT id, a AS alfa, s, b AS beta FROM t WHERE a >= 20");
  TDataCursor& result = ExecuteLive();
  std::vector<uint8_t> record(result.GetRecordSize());
  result.SetToBegin();
  ASSERT_EQ(result.GetNextRecord(record.data()), 0);  // id 1
  ASSERT_EQ(result.GetCurrentRecord(record.data(), true), 0);
  const int32_t fifty = 50;
  result.PutField(2, record.data(), &fifty, sizeof fifty);
  result.ModifyRecord(record.data());
  EXPECT_EQ(Table("t"), (Rows{"1|50|1|uno|-", "2|10|2|dos|-", "3|20|3|tres|-"}));
  // A key that another row holds and a missing required value are refused,
  // the table as it was.
  const auto refused = [&](uint16_t fieldNo, const void* value, uint32_t size) {
    EXPECT_EQ(result.GetCurrentRecord(record.data()), 0);
    EXPECT_EQ(result.GetCurrentRecord(record.data(), true), 0);
    result.PutField(fieldNo, record.data(), value, size);
    try {
      result.ModifyRecord(record.data());
      ADD_FAILURE() << "posted";
    } catch (const EOrdoEngineError& e) {
      result.CancelRecord();
      return static_cast<int>(e.ErrorCode);
    }
    return 0;
  };
  const int32_t two = 2;
  // Id 2 belongs to another row, so the primary key refuses it. The next call passes no value at
  // all, which makes s NULL against its NOT NULL.
  EXPECT_EQ(refused(1, &two, sizeof two), 9729);
  EXPECT_EQ(refused(3, nullptr, 0), 9732);
  EXPECT_EQ(Table("t"), (Rows{"1|50|1|uno|-", "2|10|2|dos|-", "3|20|3|tres|-"}));
  // An append through the result lands in the table.
  result.InitRecord(record.data());
  const int32_t four = 4;
  result.PutField(1, record.data(), &four, sizeof four);
  result.PutField(2, record.data(), &fifty, sizeof fifty);
  // Seven bytes are the six letters and the terminating zero. Beta is never set, so it is stored
  // as NULL.
  result.PutField(3, record.data(), "cuatro", 7);
  result.AppendRecord(record.data());
  EXPECT_EQ(Table("t").back(), "4|50|-|cuatro|-");
  result.Refresh();
  // The new row passes the filter with a = 50. Its fields stand in the result's order here, id,
  // alfa, s, beta, unlike the table order checked above.
  EXPECT_EQ(LiveRows(result), (Rows{"1|50|uno|1", "3|20|tres|3", "4|50|cuatro|-"}));
}

TEST_F(LiveTest, AClosedLiveResultLeavesTheTableFree) {
  PrepareLive("SELECT * FROM t WHERE a > 10");
  ExecuteLive();
  TDataCursor other(Engine.Directory());
  other.SetTableName("t");
  other.SetExclusive(true);
  // Exclusive use is refused as long as the live result is open.
  EXPECT_THROW(other.OpenCursor(), EOrdoEngineError);
  // Destroying the statement closes its source cursor, and with it goes the use count raised in
  // PrepareLiveSelect. If that count stayed up, the exclusive open that follows would throw again.
  Statement.reset();
  other.OpenCursor();
  EXPECT_TRUE(other.GetOpen());
  other.CloseCursor();
}

}  // namespace
}  // namespace ordo::sql
