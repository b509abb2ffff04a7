// INSERT, UPDATE and DELETE: values bound and converted, rows written,
// RowsAffected, the interval commits of the statement's own transaction
// and of the caller's, a failing row part-way, BLOB and memo targets,
// NOAUTOINC, and data-change statements inside scripts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_directory.h"
#include "engine/files/engine_error.h"
#include "engine/sql/testing/select_fixture.h"

namespace ordo::sql {
namespace {

using Rows = std::vector<std::string>;

class ModifyTest : public test::TSelectFixture {
 protected:
  // Every row of a table, in physical order.
  Rows Table(std::string_view name) {
    TDataCursor cursor(Engine.Directory());
    cursor.SetTableName(name);
    cursor.OpenCursor();
    Rows rows = test::CursorRows(cursor);
    cursor.CloseCursor();
    return rows;
  }
  int32_t RowsOf(std::string_view text) { return Run(text).RowsAffected; }
  // The values of a BLOB field of every row ("-" for NULL).
  Rows Blobs(std::string_view name, uint16_t fieldNo) {
    TDataCursor cursor(Engine.Directory());
    cursor.SetTableName(name);
    cursor.OpenCursor();
    Rows values;
    std::vector<uint8_t> record(cursor.GetRecordSize());
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
      bool blank = false;
      cursor.GetField(fieldNo, record.data(), nullptr, 0, blank);
      if (blank) {
        values.push_back("-");
        continue;
      }
      uint32_t size = 0;
      EXPECT_EQ(cursor.OpenBlob(fieldNo, record.data(), kBlobRead, size), 0);
      std::string text(size, '\0');
      uint32_t read = 0;
      if (size > 0) {
        EXPECT_EQ(cursor.GetBlob(fieldNo, record.data(), 0, text.data(), size, read, false), 0);
      }
      EXPECT_EQ(cursor.FreeBlob(fieldNo, record.data(), false), 0);
      values.push_back(text);
    }
    cursor.CloseCursor();
    return values;
  }
  // Every record's bytes from the first field on, in physical order: to
  // the record's end, or up to field upTo.
  std::vector<std::vector<uint8_t>> FieldBytes(std::string_view name, uint16_t upTo = 0) {
    TDataCursor cursor(Engine.Directory());
    cursor.SetTableName(name);
    cursor.OpenCursor();
    TFieldDescriptor first{};
    cursor.GetFieldDesc(1, first);
    size_t end = cursor.GetRecordSize();
    if (upTo != 0) {
      TFieldDescriptor last{};
      cursor.GetFieldDesc(upTo, last);
      end = last.Offset.Get();
    }
    std::vector<std::vector<uint8_t>> records;
    std::vector<uint8_t> record(cursor.GetRecordSize());
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0)
      records.emplace_back(record.begin() + first.Offset.Get(), record.begin() + end);
    cursor.CloseCursor();
    return records;
  }
  // n rows (i, i * 10) for i = 1..n through one INSERT per row.
  void Numbers(std::string_view table, int32_t n) {
    Statement = std::make_unique<TQueryStatement>(Engine.Directory());
    for (int32_t i = 1; i <= n; ++i) {
      Statement->Prepare("INSERT INTO " + std::string(table) + " VALUES (" + std::to_string(i) +
                         ", " + std::to_string(i * 10) + ")");
      TDataCursor* result = nullptr;
      Statement->Execute(result);
    }
  }
};

TEST_F(ModifyTest, InsertValues) {
  Run("CREATE TABLE t (id INTEGER, s CHAR(5), d DATE, f FLOAT, PRIMARY KEY (id))");
  EXPECT_EQ(RowsOf("INSERT INTO t VALUES (1, 'uno', '2001-02-03', 1.5)"), 1);
  // By the written columns, the others blank; numbers converted to the
  // column's type; a text longer than the column cut; the date stored as
  // its day number.
  EXPECT_EQ(RowsOf("INSERT INTO t (s, id) VALUES ('cincuenta', 2)"), 1);
  EXPECT_EQ(RowsOf("INSERT INTO t (id, f) VALUES (3, 7)"), 1);
  EXPECT_EQ(RowsOf("INSERT INTO t VALUES (4, NULL, NULL, NULL)"), 1);
  EXPECT_EQ(Table("t"), (Rows{"1|uno|730519|1.5", "2|cincu|-|-", "3|-|-|7", "4|-|-|-"}));
  EXPECT_EQ(Select("SELECT id FROM t WHERE d = '2001-02-03'"), (Rows{"1"}));
}

TEST_F(ModifyTest, PreparationMessages) {
  Run("CREATE TABLE t (id INTEGER, s CHAR(5), d DATE, PRIMARY KEY (id))");
  Run("CREATE TABLE u (id INTEGER, k INTEGER)");
  struct TCase {
    const char* Sql;
    const char* Error;
  };
  const TCase cases[] = {
      {"INSERT INTO t VALUES (1, 'a', '2001-13-45')",
       "code 11949: Date, time, or timestamp expression expected, instead found '2001-13-45' in "
       "update values"},
      {"UPDATE t SET d = 'mañana'",
       "code 11949: Date, time, or timestamp expression expected, instead found 'mañana' in "
       "update values"},
      {"INSERT INTO t VALUES ('x', 'a', NULL)",
       "code 11949: Type mismatch between column 'id' and constant 'x' in update values"},
      {"INSERT INTO t (id, s) VALUES (1)",
       "code 11949: The number of values must match the number of table columns"},
      {"INSERT INTO t VALUES (1, 'a')",
       "code 11949: The number of values must match the number of table columns"},
      {"INSERT INTO t (id, zz) VALUES (1, 2)",
       "code 11949: Invalid column name 'zz' or table correlation name '' specified in table "
       "columns"},
      {"INSERT INTO t (id) SELECT id, k FROM u",
       "code 11949: The number of values must match the number of table columns"},
      {"UPDATE t SET zz = 1",
       "code 11949: Invalid column name 'zz' or table correlation name '' specified in table "
       "columns"},
      // Only the target's columns can be written.
      {"UPDATE t SET u.k = 1 FROM t, u",
       "code 11949: Invalid column name 'k' or table correlation name 'u' specified in table "
       "columns"},
      {"DELETE FROM t WHERE zz = 1", nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    const std::string error = RunErrorOf(c.Sql);
    if (c.Error != nullptr)
      EXPECT_EQ(error, c.Error);
    else
      EXPECT_NE(error, "");
  }
  EXPECT_EQ(Table("t"), Rows{});
}

TEST_F(ModifyTest, InsertSelectCopiesByPosition) {
  Run("CREATE TABLE s (a INTEGER, b CHAR(8), c INTEGER)");
  Run("CREATE TABLE t (x CHAR(8), y INTEGER, z INTEGER)");
  Fill("s", {{1, "uno", 10}, {2, "dos", 20}, {3, "tres", 30}});
  // The first result column goes to the first named field, and so on.
  EXPECT_EQ(RowsOf("INSERT INTO t SELECT b, c, a FROM s WHERE a > 1"), 2);
  EXPECT_EQ(RowsOf("INSERT INTO t (z, x) SELECT a * 100, b FROM s WHERE a = 1"), 1);
  // Values convert to the target's types (numbers into a text column).
  EXPECT_EQ(RowsOf("INSERT INTO t (x, y) SELECT a, a FROM s WHERE a = 3"), 1);
  EXPECT_EQ(Table("t"), (Rows{"dos|20|2", "tres|30|3", "uno|-|100", "3|3|-"}));
}

TEST_F(ModifyTest, InsertSelectStoresColumnsAsTheirValuesWouldBe) {
  const char* shape =
      " (a INTEGER, si SMALLINT, li LARGEINT, f FLOAT, d DATE, tm TIME, c CHAR(250))";
  Run(std::string("CREATE TABLE s") + shape);
  Run(std::string("CREATE TABLE t") + shape);
  Run("CREATE TABLE w (n INTEGER, c CHAR(4))");
  const std::string longText(250, 'x');
  Run("INSERT INTO s VALUES (1, -2, 30000, 1.5, '2001-02-03', '10:20:30', 'uno')");
  Run("INSERT INTO s (a) VALUES (2)");
  Run("INSERT INTO s (a, c) VALUES (3, '" + longText + "')");
  Run("INSERT INTO s (a, c) VALUES (4, '')");
  // Every value as stored, NULL as NULL, a text of the column's whole width.
  EXPECT_EQ(RowsOf("INSERT INTO t SELECT * FROM s"), 4);
  const Rows source = Table("s");
  ASSERT_EQ(source.size(), 4u);
  EXPECT_NE(source[2].find(longText), std::string::npos);
  EXPECT_EQ(Table("t"), source);
  // Into a narrower column a column's value goes as the same value
  // computed would.
  EXPECT_EQ(RowsOf("INSERT INTO w SELECT a, c FROM s"), 4);
  EXPECT_EQ(RowsOf("INSERT INTO w SELECT a + 10, c + '' FROM s"), 4);
  const Rows copied = Table("w");
  ASSERT_EQ(copied.size(), 8u);
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(copied[i].substr(copied[i].find('|')), copied[i + 4].substr(copied[i + 4].find('|')));
  }
  EXPECT_EQ(copied[0], "1|uno");
}

TEST_F(ModifyTest, SelfInsertDoublesExactly) {
  Run("CREATE TABLE t (a INTEGER, b INTEGER)");
  Numbers("t", 700);
  EXPECT_EQ(RowsOf("INSERT INTO t SELECT * FROM t COMMIT INTERVAL 100"), 700);
  EXPECT_EQ(Table("t").size(), 1400u);
  EXPECT_EQ(RowsOf("INSERT INTO t SELECT * FROM t"), 1400);
  EXPECT_EQ(Select("SELECT COUNT(*), SUM(a) FROM t"), (Rows{"2800|981400"}));
}

TEST_F(ModifyTest, InsertSelectStoresSourceBytesAsStoringTheirValuesWould) {
  // Source records put byte by byte, as another writer or an older build may
  // have left them: a copy into a table of the same shape leaves in each
  // field the bytes that storing the value leaves, the same as a copy of the
  // values computed.
  Run("CREATE TABLE s (a INTEGER, c CHAR(8))");
  Run("CREATE TABLE t (a INTEGER, c CHAR(8))");
  Run("CREATE TABLE u (a INTEGER, c CHAR(8))");
  struct Case {
    const char* Name;
    uint8_t NumberNull;  // the null bytes as found
    int32_t Number;
    uint8_t TextNull;
    std::string Text;  // the text's bytes as found (at most the field's size)
    const char* Copied;
  };
  const std::string wholeWidth(64, 'w');
  const std::vector<Case> cases = {
      {"plain values", 1, 7, 1, "uno", "7|uno"},
      {"a text with spaces at its end", 1, 1, 1, "ab  ", "1|ab"},
      {"bytes after a text's end", 1, 2, 1, std::string("ab\0zz", 5), "2|ab"},
      {"a text of spaces only", 1, 3, 1, "   ", "3|-"},
      {"an empty text not marked null", 1, 4, 1, "", "4|-"},
      {"nulls with bytes left in them", 0, 5, 0, "old", "-|-"},
      {"null bytes of other values", 2, 6, 3, "x", "6|x"},
      {"a text over the whole field", 1, 8, 1, wholeWidth, "8|wwwwwwww"},
  };
  {
    TDataCursor cursor(Engine.Directory());
    cursor.SetTableName("s");
    cursor.OpenCursor();
    TFieldDescriptor number{};
    TFieldDescriptor text{};
    cursor.GetFieldDesc(1, number);
    cursor.GetFieldDesc(2, text);
    std::vector<uint8_t> record(cursor.GetRecordSize());
    for (const Case& c : cases) {
      cursor.InitRecord(record.data());
      uint8_t* at = record.data() + number.Offset.Get();
      at[0] = c.NumberNull;
      std::memcpy(at + 1, &c.Number, sizeof c.Number);
      at = record.data() + text.Offset.Get();
      at[0] = c.TextNull;
      std::memset(at + 1, 0, text.PhysicalSize);
      std::memcpy(at + 1, c.Text.data(), std::min<size_t>(c.Text.size(), text.PhysicalSize));
      cursor.AppendRecord(record.data(), false);
    }
    cursor.CloseCursor();
  }
  EXPECT_EQ(RowsOf("INSERT INTO t SELECT * FROM s"), int32_t(cases.size()));
  EXPECT_EQ(RowsOf("INSERT INTO u SELECT a + 0, c + '' FROM s"), int32_t(cases.size()));
  const auto copied = FieldBytes("t");
  const auto computed = FieldBytes("u");
  const Rows rows = Table("t");
  ASSERT_EQ(copied.size(), cases.size());
  ASSERT_EQ(computed.size(), cases.size());
  ASSERT_EQ(rows.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].Name);
    EXPECT_EQ(rows[i], cases[i].Copied);
    EXPECT_EQ(copied[i], computed[i]);
  }
}

TEST_F(ModifyTest, NoAutoIncKeepsTheSourceIds) {
  Run("CREATE TABLE s (id AUTOINC, a CHAR(3), PRIMARY KEY (id))");
  Run("CREATE TABLE t (id AUTOINC, a CHAR(3), PRIMARY KEY (id))");
  Run("CREATE TABLE u (id AUTOINC, a CHAR(3), PRIMARY KEY (id))");
  Fill("s", {{0, "a"}, {0, "b"}, {0, "c"}});
  Run("DELETE FROM s WHERE a = 'a'");
  EXPECT_EQ(RowsOf("INSERT INTO t SELECT * FROM s NOAUTOINC"), 2);
  EXPECT_EQ(Table("t"), (Rows{"2|b", "3|c"}));
  EXPECT_EQ(RowsOf("INSERT INTO u SELECT * FROM s"), 2);
  EXPECT_EQ(Table("u"), (Rows{"1|b", "2|c"}));
  EXPECT_EQ(RowsOf("INSERT INTO u VALUES (50, 'd') NOAUTOINC"), 1);
  EXPECT_EQ(RowsOf("INSERT INTO u (a) VALUES ('e')"), 1);
  // A kept id above the last one moves the next new id past it.
  EXPECT_EQ(Table("u"), (Rows{"1|b", "2|c", "50|d", "51|e"}));
}

TEST_F(ModifyTest, ConstantsStoreAsTheirComputedValuesWould) {
  // A literal is stored as it is, not evaluated first: each one written
  // into a table leaves the bytes (and BLOB values) that the same value
  // computed leaves in a table of the same shape, converted to the
  // column's type and cut to its width alike.
  const char* shape = " (n INTEGER, f FLOAT, s CHAR(4), l CHAR(250), d DATE, m MEMO)";
  Run(std::string("CREATE TABLE c") + shape);
  Run(std::string("CREATE TABLE e") + shape);
  const std::string longText = "'" + std::string(300, 'x') + "'";
  struct TCase {
    const char* Column;
    std::string Constant;
    std::string Computed;
  };
  const std::vector<TCase> cases = {
      {"n", "7", "7 + 0"},
      {"f", "7", "7 + 0"},
      {"f", "2.5", "2.5 + 0"},
      {"s", "'cincuenta'", "'cincuenta' + ''"},
      {"l", longText, longText + " + ''"},
      {"m", "'una nota'", "'una nota' + ''"},
      // NULL alike on both sides (the rows below show it stored as NULL).
      {"n", "NULL", "NULL"},
      {"m", "NULL", "NULL"},
  };
  const auto same = [&] {
    EXPECT_EQ(Table("c"), Table("e"));
    EXPECT_EQ(Blobs("c", 6), Blobs("e", 6));
    // The BLOB field holds each table's own reference: the bytes before it.
    EXPECT_EQ(FieldBytes("c", 6), FieldBytes("e", 6));
  };
  // The values into new rows, then over the rows' values (the date is
  // converted when the statement is prepared, and only the literal can
  // give it).
  EXPECT_EQ(RowsOf("INSERT INTO c VALUES (1, 2, 'ab', 'cd', '2001-02-03', 'memo')"), 1);
  EXPECT_EQ(RowsOf("INSERT INTO e VALUES (1 + 0, 2 + 0, 'ab' + '', 'cd' + '', "
                   "'2001-02-03', 'memo' + '')"),
            1);
  same();
  // A row's values before the last (the memo's), shown as text.
  const auto fields = [](const std::string& row) { return row.substr(0, row.rfind('|')); };
  ASSERT_EQ(Table("c").size(), 1u);
  EXPECT_EQ(fields(Table("c")[0]), "1|2|ab|cd|730519");
  EXPECT_EQ(Blobs("c", 6), Rows{"memo"});
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Column) + " = " + c.Constant.substr(0, 20));
    // The first row alone: the only one with a date.
    const std::string where = " WHERE d IS NOT NULL";
    EXPECT_EQ(RowsOf("UPDATE c SET " + std::string(c.Column) + " = " + c.Constant + where), 1);
    EXPECT_EQ(RowsOf("UPDATE e SET " + std::string(c.Column) + " = " + c.Computed + where), 1);
    same();
    EXPECT_EQ(RowsOf("INSERT INTO c (" + std::string(c.Column) + ") VALUES (" + c.Constant + ")"),
              1);
    EXPECT_EQ(RowsOf("INSERT INTO e (" + std::string(c.Column) + ") VALUES (" + c.Computed + ")"),
              1);
    same();
  }
  const Rows rows = Table("c");
  ASSERT_EQ(rows.size(), 1 + cases.size());
  EXPECT_EQ(fields(rows[0]), "-|2.5|cinc|" + std::string(250, 'x') + "|730519");
  EXPECT_EQ(fields(rows[2]), "-|7|-|-|-");
  EXPECT_EQ(fields(rows[4]), "-|-|cinc|-|-");
  const Rows memos = Blobs("c", 6);
  ASSERT_EQ(memos.size(), rows.size());
  EXPECT_EQ(memos[0], "-");
  EXPECT_EQ(memos[6], "una nota");
}

TEST_F(ModifyTest, UpdateReadsTheRowAsItWas) {
  Run("CREATE TABLE t (id INTEGER, a INTEGER, b INTEGER, PRIMARY KEY (id))");
  Fill("t", {{1, 10, 100}, {2, 20, 200}, {3, 30, 300}});
  EXPECT_EQ(RowsOf("UPDATE t SET a = b, b = a WHERE id <> 2"), 2);
  EXPECT_EQ(Table("t"), (Rows{"1|100|10", "2|20|200", "3|300|30"}));
  // A row the change moves out of the WHERE range is still changed once,
  // and a change of the primary key keeps the walk on each row once.
  EXPECT_EQ(RowsOf("UPDATE t SET a = a + 1000 WHERE a < 200"), 2);
  EXPECT_EQ(RowsOf("UPDATE t SET id = id + 10"), 3);
  EXPECT_EQ(Table("t"), (Rows{"11|1100|10", "12|1020|200", "13|300|30"}));
  EXPECT_EQ(RowsOf("UPDATE t SET a = 0 WHERE id = 99"), 0);
}

TEST_F(ModifyTest, UpdateThroughAJoinCountsEveryMatch) {
  Run("CREATE TABLE a (k INTEGER, n INTEGER)");
  Run("CREATE TABLE b (k INTEGER, v INTEGER)");
  Fill("a", {{1, 0}, {2, 0}, {3, 0}});
  Fill("b", {{1, 5}, {1, 7}, {3, 1}, {4, 9}});
  EXPECT_EQ(RowsOf("UPDATE a SET n = n + b.v FROM a JOIN b ON a.k = b.k"), 3);
  EXPECT_EQ(Table("a"), (Rows{"1|12", "2|0", "3|1"}));
  EXPECT_EQ(RowsOf("UPDATE a SET n = 0 FROM a, b WHERE a.k = b.k AND b.v > 6"), 1);
  EXPECT_EQ(Table("a"), (Rows{"1|0", "2|0", "3|1"}));
}

TEST_F(ModifyTest, DeleteVisitsEveryRow) {
  Run("CREATE TABLE t (a INTEGER, b INTEGER)");
  Numbers("t", 50);
  // Neighbouring rows: no row after a deleted one is skipped.
  EXPECT_EQ(RowsOf("DELETE FROM t WHERE a > 10 AND a <= 20"), 10);
  EXPECT_EQ(RowsOf("DELETE FROM t WHERE a = 25 OR a = 26 OR a = 50"), 3);
  EXPECT_EQ(Table("t").size(), 37u);
  Run("CREATE TABLE k (a INTEGER)");
  Fill("k", {{1}, {1}, {2}, {40}});
  // A row with two matches is deleted once.
  EXPECT_EQ(RowsOf("DELETE FROM t JOIN k ON t.a = k.a"), 3);
  EXPECT_EQ(Select("SELECT COUNT(*) FROM t WHERE a IN (1, 2, 40)"), (Rows{"0"}));
  EXPECT_EQ(RowsOf("DELETE FROM t"), 34);
  EXPECT_EQ(Table("t"), Rows{});
}

TEST_F(ModifyTest, ConstraintsRefuseTheRow) {
  Run("CREATE TABLE t (id INTEGER, s CHAR(5) NOT NULL, PRIMARY KEY (id))");
  Run("INSERT INTO t VALUES (1, 'a')");
  EXPECT_EQ(RunErrorOf("INSERT INTO t VALUES (1, 'b')").substr(0, 10), "code 9729:");
  EXPECT_EQ(RunErrorOf("INSERT INTO t (id) VALUES (2)").substr(0, 10), "code 9732:");
  EXPECT_EQ(Table("t"), (Rows{"1|a"}));
}

TEST_F(ModifyTest, MemoAndBlobTargets) {
  Run("CREATE TABLE t (id INTEGER, m MEMO, b BLOB)");
  Run("CREATE TABLE u (id INTEGER, m MEMO, b BLOB)");
  const std::string longText(3000, 'x');
  Run("INSERT INTO t (id, m) VALUES (1, 'hola')");
  Run("UPDATE t SET b = m");
  Run("INSERT INTO t (id, m) VALUES (2, '" + longText + "')");
  EXPECT_EQ(Blobs("t", 2), (Rows{"hola", longText}));
  EXPECT_EQ(Blobs("t", 3), (Rows{"hola", "-"}));
  // UPDATE replaces the whole value.
  EXPECT_EQ(RowsOf("UPDATE t SET m = 'adiós', b = NULL WHERE id = 1"), 1);
  EXPECT_EQ(RowsOf("UPDATE t SET m = m + '!' WHERE id = 2"), 1);
  EXPECT_EQ(RowsOf("INSERT INTO u SELECT * FROM t"), 2);
  EXPECT_EQ(Blobs("u", 2), (Rows{"adiós", longText + "!"}));
  EXPECT_EQ(Blobs("u", 3), (Rows{"-", "-"}));
  // More rows than a cursor can hold open values at once.
  for (int i = 0; i < 8; ++i) Run("INSERT INTO u SELECT * FROM u");
  ASSERT_EQ(Table("u").size(), 512u);
  EXPECT_EQ(RowsOf("UPDATE u SET b = m"), 512);
  const Rows copied = Blobs("u", 3);
  EXPECT_EQ(copied.front(), "adiós");
  EXPECT_EQ(copied.back(), longText + "!");
  EXPECT_EQ(RowsOf("DELETE FROM u WHERE id = 2"), 256);
  EXPECT_EQ(Blobs("u", 2), Rows(256, "adiós"));
}

// 1,000 rows of 100 bytes: the statement commits after each 327 rows and
// once more at the end.
TEST_F(ModifyTest, IntervalCommitsOfTheStatementsOwnTransaction) {
  Run("CREATE TABLE t (a INTEGER, s CHAR(84))");
  {
    TDataCursor cursor(Engine.Directory());
    cursor.SetTableName("t");
    cursor.OpenCursor();
    ASSERT_EQ(cursor.GetRecordSize(), 100u);
  }
  Run("CREATE TABLE n (a INTEGER, b INTEGER)");
  Numbers("n", 1000);
  EXPECT_EQ(RowsOf("INSERT INTO t (a) SELECT a FROM n"), 1000);
  EXPECT_EQ(Master().CommitRows, (std::vector<int32_t>{327, 654, 981, 1000}));
  EXPECT_EQ(RowsOf("UPDATE t SET s = 'x'"), 1000);
  EXPECT_EQ(Master().CommitRows, (std::vector<int32_t>{327, 654, 981, 1000}));
  EXPECT_EQ(RowsOf("DELETE FROM t WHERE a <= 400 COMMIT INTERVAL 150"), 400);
  EXPECT_EQ(Master().CommitRows, (std::vector<int32_t>{150, 300, 400}));
  // A record larger than twice the buffer size still commits every row.
  Engine.Session().DataBufferSize = 10;
  EXPECT_EQ(RowsOf("UPDATE t SET s = 'y' WHERE a <= 403"), 3);
  EXPECT_EQ(Master().CommitRows, (std::vector<int32_t>{1, 2, 3, 3}));
  EXPECT_FALSE(Engine.Directory().GetInTransaction());
}

TEST_F(ModifyTest, IntervalCommitsInsideTheCallersTransaction) {
  Run("CREATE TABLE t (a INTEGER, b INTEGER)");
  Numbers("t", 25);
  Run("START TRANSACTION");
  EXPECT_EQ(RowsOf("UPDATE t SET b = 0 COMMIT INTERVAL 10"), 25);
  EXPECT_EQ(Master().CommitRows, (std::vector<int32_t>{10, 20}));
  EXPECT_TRUE(Engine.Directory().GetInTransaction());
  // The caller's ROLLBACK takes back only what the interval commits left.
  Run("ROLLBACK");
  EXPECT_EQ(Select("SELECT COUNT(*) FROM t WHERE b = 0"), (Rows{"20"}));
  // Without COMMIT INTERVAL nothing is committed by the statement.
  Run("START TRANSACTION");
  EXPECT_EQ(RowsOf("DELETE FROM t"), 25);
  EXPECT_TRUE(Master().CommitRows.empty());
  Run("ROLLBACK");
  EXPECT_EQ(Table("t").size(), 25u);
}

// Twin tables of the same 60 rows: w with a primary key on id and an index
// on k, whose conditions are answered through index ranges, and f without
// indexes, whose rows are filtered. Every statement changes the same rows
// of both, with the same count, or fails on both with the same code; a
// row another cursor holds locked for an edit refuses the change on both.
class ModifyRangeTest : public ModifyTest {
 protected:
  void SetUp() override {
    Run("CREATE TABLE w (id INTEGER, k INTEGER, v INTEGER, PRIMARY KEY (id))");
    Run("CREATE INDEX wk ON w (k)");
    Run("CREATE TABLE f (id INTEGER, k INTEGER, v INTEGER)");
    std::vector<ordo::test::TRecordValues> rows;
    for (int32_t i = 1; i <= 60; ++i) rows.push_back({i, (i * 7) % 60, i * 10});
    Fill("w", rows);
    Fill("f", rows);
  }
  // The statement with each "%" replaced by the table's name.
  static std::string On(std::string_view text, std::string_view table) {
    std::string out;
    for (const char c : text) out += c == '%' ? std::string(table) : std::string(1, c);
    return out;
  }
  // RowsAffected, or the error's code.
  std::string Outcome(const std::string& text) {
    try {
      return "rows " + std::to_string(Run(text).RowsAffected);
    } catch (const EOrdoEngineError& e) {
      return "code " + std::to_string(e.ErrorCode);
    }
  }
  // Executes a prepared statement with up to two integer parameters; its
  // RowsAffected.
  static int64_t ExecuteWith(TQueryStatement& statement, const std::vector<int32_t>& values) {
    TFieldDescriptor first{};
    first.FieldType = eftInteger;
    first.PhysicalSize = 4;
    TFieldDescriptor second = first;
    second.Offset = 5;
    const TFieldDescriptor* descriptors[] = {&first, &second};
    uint8_t buffer[10] = {};
    for (size_t i = 0; i < values.size() && i < 2; ++i) {
      buffer[5 * i] = 1;
      std::memcpy(buffer + 5 * i + 1, &values[i], 4);
    }
    TDataCursor* result = nullptr;
    statement.Execute(result, static_cast<uint16_t>(values.size()), descriptors, buffer,
                      sizeof buffer);
    return statement.RowsAffected;
  }
};

TEST_F(ModifyRangeTest, IndexRangesChangeTheRowsTheFiltersWould) {
  struct TCase {
    const char* Sql;
    const char* Outcome;
    bool Walked;  // whether w's rows come from one index range
  };
  const TCase cases[] = {
      {"UPDATE % SET v = v + 1 WHERE id = 7", "rows 1", true},
      {"UPDATE % SET v = 0 WHERE k >= 10 AND k < 20", "rows 10", true},
      // A range and a condition no index answers.
      {"UPDATE % SET v = -v WHERE id > 40 AND v > 450", "rows 13", true},
      // The walked index's own key changes: each row once.
      {"UPDATE % SET k = k + 100 WHERE k BETWEEN 30 AND 35", "rows 6", true},
      {"UPDATE % SET id = id + 1000 WHERE id >= 50", "rows 11", true},
      {"UPDATE % SET v = 1 WHERE id = 999", "rows 0", true},
      {"DELETE FROM % WHERE id >= 20 AND id <= 25", "rows 6", true},
      {"DELETE FROM % WHERE id = 1055", "rows 1", true},
      {"UPDATE % SET v = 2 WHERE k = 8 AND id = 44", "rows 1", true},
      // No range: every row is looked at.
      {"UPDATE % SET v = v + 5 WHERE v < 100", "rows 31", false},
      {"DELETE FROM % WHERE id = 3 OR k = 42", "rows 2", false},
      {"UPDATE % SET v = 3 WHERE k >= 0 AND k < 1000 COMMIT INTERVAL 7", "rows 51", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    EXPECT_EQ(Outcome(On(c.Sql, "w")), c.Outcome);
    EXPECT_EQ(Master().SourceTables.front()->GetRangeWalk(), c.Walked);
    EXPECT_EQ(Outcome(On(c.Sql, "f")), c.Outcome);
    EXPECT_EQ(Table("w"), Table("f"));
  }
  // A row locked for an edit by another cursor.
  for (const char* name : {"w", "f"}) {
    SCOPED_TRACE(name);
    TDataCursor editor(Engine.Directory());
    editor.SetTableName(name);
    editor.OpenCursor();
    std::vector<uint8_t> record(editor.GetRecordSize());
    editor.SetToBegin();
    ASSERT_EQ(editor.GetNextRecord(record.data()), 0);
    ASSERT_EQ(editor.GetCurrentRecord(record.data(), true), 0);
    const Rows before = Table(name);
    EXPECT_EQ(Outcome(On("UPDATE % SET v = 9 WHERE id = 1", name)).substr(0, 5), "code ");
    EXPECT_EQ(Statement->RowsAffected, 0);
    EXPECT_EQ(Table(name), before);
    editor.CancelRecord();
  }
}

// A prepared UPDATE and DELETE by key, executed again and again while
// other statements append, change and delete rows: each execution changes
// the rows the table holds then. The prepared statements hold the table
// open: a change of its structure waits for them to go.
TEST_F(ModifyRangeTest, PreparedChangesSeeTheTableAsItIsNow) {
  auto update = std::make_unique<TQueryStatement>(Engine.Directory());
  update->Prepare("UPDATE w SET v = ? WHERE k = ?");
  auto remove = std::make_unique<TQueryStatement>(Engine.Directory());
  remove->Prepare("DELETE FROM w WHERE id = ?");
  struct TCase {
    const char* Between;  // run before the executions ("" for none)
    int32_t K;            // the UPDATE's key
    int32_t Updated;
    int32_t Id;  // the DELETE's key
    int32_t Deleted;
    const char* Rows;  // "id|k|v" of the rows of k after both
  };
  const TCase cases[] = {
      {"", 7, 1, 60, 1, "1|7|-1"},
      {"INSERT INTO w VALUES (61, 7, 0)", 7, 2, 61, 1, "1|7|-2"},
      {"UPDATE w SET k = 7 WHERE id = 2", 7, 2, 2, 1, "1|7|-3"},
      {"DELETE FROM w WHERE id = 1", 7, 0, 99, 0, ""},
      {"INSERT INTO w VALUES (62, 7, 0)", 7, 1, 62, 1, ""},
      {"INSERT INTO w VALUES (63, 21, 0)", 21, 2, 63, 1, "3|21|-6"},
      {"UPDATE w SET id = 64 WHERE id = 3", 21, 1, 3, 0, "64|21|-7"},
  };
  int32_t round = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Between) + " then k " + std::to_string(c.K));
    if (*c.Between != 0) Run(c.Between);
    ++round;
    EXPECT_EQ(ExecuteWith(*update, {-round, c.K}), c.Updated);
    EXPECT_TRUE(update->CurrentQuery().SourceTables.front()->GetRangeWalk());
    EXPECT_EQ(ExecuteWith(*remove, {c.Id}), c.Deleted);
    std::string rows;
    for (const std::string& row : Select("SELECT id, k, v FROM w WHERE k = " +
                                         std::to_string(c.K) + " ORDER BY id"))
      rows += (rows.empty() ? "" : ",") + row;
    EXPECT_EQ(rows, c.Rows);
  }
  EXPECT_EQ(RunErrorOf("DROP INDEX w.wk").substr(0, 10), "code 11013");
  update.reset();
  remove.reset();
  Run("DROP INDEX w.wk");
  EXPECT_EQ(RowsOf("UPDATE w SET v = 5 WHERE k = 21"), 1);
  EXPECT_FALSE(Master().SourceTables.front()->GetRangeWalk());
}

// A prepared UPDATE on both twins, executed with parameters whose types,
// values and NULLs change from one execution to the next: w's condition,
// prepared once and kept while its parameters keep their types, changes
// the rows f's filters do, and refuses what they refuse.
TEST_F(ModifyRangeTest, KeptConditionsFollowEachExecutionsParameters) {
  struct TValue {
    uint8_t Type;  // 0: NULL (an integer)
    double Number;
  };
  struct TCase {
    TValue Low;
    TValue High;
    const char* Outcome;
  };
  const TValue null{0, 0};
  const auto integer = [](double n) { return TValue{eftInteger, n}; };
  const TCase cases[] = {
      {integer(5), integer(9), "rows 4"},
      {integer(20), integer(21), "rows 1"},
      {integer(5), {eftDate, 9}, "code 11949"},
      {integer(30), integer(25), "rows 0"},
      {integer(59), integer(70), "rows 2"},
      {{eftFloat, 2.5}, integer(4), "rows 1"},
      {integer(40), integer(44), "rows 4"},
      {null, integer(10), "rows 0"},
      {integer(1), integer(3), "rows 2"},
      {integer(1), null, "rows 0"},
      {{eftLargeInt, 50}, {eftLargeInt, 52}, "rows 2"},
      {{eftSmallInt, 10}, {eftSmallInt, 12}, "rows 2"},
      {integer(5), integer(9), "rows 4"},
  };
  std::map<std::string, std::unique_ptr<TQueryStatement>> statements;
  for (const char* name : {"w", "f"}) {
    auto& statement = statements[name];
    statement = std::make_unique<TQueryStatement>(Engine.Directory());
    statement->Prepare(On("UPDATE % SET v = v + 1 WHERE id >= ? AND id < ?", name));
  }
  const auto execute = [&](TQueryStatement& statement, const TCase& c) -> std::string {
    TFieldDescriptor fields[2] = {};
    std::vector<uint8_t> values;
    const TValue parameters[] = {c.Low, c.High};
    for (int i = 0; i < 2; ++i) {
      const TValue& v = parameters[i];
      TFieldDescriptor& d = fields[i];
      d.FieldType = v.Type == 0 ? uint8_t{eftInteger} : v.Type;
      d.Offset = static_cast<uint16_t>(values.size());
      uint8_t bytes[8] = {};
      switch (d.FieldType) {
        case eftFloat: d.PhysicalSize = 8; std::memcpy(bytes, &v.Number, 8); break;
        case eftLargeInt: {
          d.PhysicalSize = 8;
          const auto n = static_cast<int64_t>(v.Number);
          std::memcpy(bytes, &n, 8);
          break;
        }
        case eftSmallInt: {
          d.PhysicalSize = 2;
          const auto n = static_cast<int16_t>(v.Number);
          std::memcpy(bytes, &n, 2);
          break;
        }
        default: {
          d.PhysicalSize = 4;
          const auto n = static_cast<int32_t>(v.Number);
          std::memcpy(bytes, &n, 4);
        }
      }
      values.push_back(v.Type == 0 ? 0 : 1);
      values.insert(values.end(), bytes, bytes + d.PhysicalSize);
    }
    const TFieldDescriptor* descriptors[] = {&fields[0], &fields[1]};
    TDataCursor* result = nullptr;
    try {
      statement.Execute(result, 2, descriptors, values.data(),
                        static_cast<uint32_t>(values.size()));
    } catch (const EOrdoEngineError& e) {
      return "code " + std::to_string(e.ErrorCode);
    }
    return "rows " + std::to_string(statement.RowsAffected);
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE("execution " + std::to_string(++n));
    EXPECT_EQ(execute(*statements["w"], c), c.Outcome);
    EXPECT_EQ(execute(*statements["f"], c), c.Outcome);
    EXPECT_EQ(Table("w"), Table("f"));
  }
}

// A kept condition whose range holds more keys than a walk takes goes to
// the target's filters as a copy; the executions around it walk again.
TEST_F(ModifyRangeTest, KeptConditionsOfRangesTooLargeToWalk) {
  Run("CREATE TABLE b (id INTEGER, v INTEGER, PRIMARY KEY (id))");
  std::vector<ordo::test::TRecordValues> rows;
  for (int32_t i = 1; i <= 4500; ++i) rows.push_back({i, 0});
  Fill("b", rows);
  TQueryStatement update(Engine.Directory());
  update.Prepare("UPDATE b SET v = v + 1 WHERE id >= ? AND id < ?");
  struct TCase {
    int32_t Low;
    int32_t High;
    bool Walked;
  };
  const TCase cases[] = {{1, 11, true}, {11, 4400, false}, {4400, 4501, true}, {1, 4501, false},
                         {2, 3, true}};
  int64_t total = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Low) + " .. " + std::to_string(c.High));
    EXPECT_EQ(ExecuteWith(update, {c.Low, c.High}), c.High - c.Low);
    EXPECT_EQ(update.CurrentQuery().SourceTables.front()->GetRangeWalk(), c.Walked);
    total += c.High - c.Low;
    EXPECT_EQ(Select("SELECT SUM(v) FROM b"), Rows{std::to_string(total)});
  }
}

// A unique key makes the k-th row of an UPDATE fail.
class ModifyFailureTest : public ModifyTest {
 protected:
  // Rows (i, 10 i) for i = 1..20, then a row whose value 10 k + 1 the k-th
  // row's change collides with.
  void Prepare(int32_t k) {
    Run("CREATE TABLE t (a INTEGER, u INTEGER)");
    Run("CREATE UNIQUE INDEX pu ON t (u)");
    Numbers("t", 20);
    Run("INSERT INTO t VALUES (99, " + std::to_string(10 * k + 1) + ")");
  }
  // The rows whose change stayed.
  int32_t Changed() {
    int32_t changed = 0;
    for (int32_t a = 1; a <= 20; ++a)
      changed += static_cast<int32_t>(Select("SELECT a FROM t WHERE a = " + std::to_string(a) +
                                             " AND u = " + std::to_string(10 * a + 1))
                                          .size());
    return changed;
  }
};

TEST_F(ModifyFailureTest, OwnTransactionKeepsTheIntervalCommits) {
  Prepare(8);
  EXPECT_EQ(RunErrorOf("UPDATE t SET u = u + 1 COMMIT INTERVAL 3").substr(0, 10), "code 9729:");
  // Rows 1..6 were committed; row 7's change went with the rollback.
  EXPECT_EQ(Statement->RowsAffected, 6);
  EXPECT_EQ(Master().CommitRows, (std::vector<int32_t>{3, 6}));
  EXPECT_EQ(Changed(), 6);
  EXPECT_FALSE(Engine.Directory().GetInTransaction());
}

TEST_F(ModifyFailureTest, CallersTransactionDecides) {
  Prepare(8);
  Run("START TRANSACTION");
  EXPECT_EQ(RunErrorOf("UPDATE t SET u = u + 1").substr(0, 10), "code 9729:");
  EXPECT_EQ(Statement->RowsAffected, 7);
  EXPECT_TRUE(Engine.Directory().GetInTransaction());
  Run("COMMIT");
  EXPECT_EQ(Changed(), 7);
  Run("DROP TABLE t");
  Prepare(5);
  Run("START TRANSACTION");
  EXPECT_NE(RunErrorOf("UPDATE t SET u = u + 1"), "");
  Run("ROLLBACK");
  EXPECT_EQ(Changed(), 0);
}

// INSERT ... SELECT from s, whose k-th row (100 + k, 10 k + 1) collides
// with t's unique key: the appends before it stay as the transaction's
// rule says, and the table's write lock, held over the rows of a run, is
// never left behind by the failure.
TEST_F(ModifyFailureTest, InsertSelectStopsAtACollidingRow) {
  const auto writeLocked = [&] {
    TDataCursor cursor(Engine.Directory());
    cursor.SetTableName("t");
    cursor.OpenCursor();
    const bool locked = cursor.GetTable()->GetWriteLocked();
    cursor.CloseCursor();
    return locked;
  };
  const auto added = [&] {
    const Rows rows = Select("SELECT COUNT(*), MIN(a), MAX(a) FROM t WHERE a > 100");
    Statement.reset();
    return rows.at(0);
  };
  struct TCase {
    const char* Before;
    const char* After;
    const char* Statement;
    int32_t RowsAffected;
    const char* Added;
  };
  const TCase cases[] = {
      {"", "", "INSERT INTO t SELECT * FROM s COMMIT INTERVAL 3", 6, "6|101|106"},
      {"", "", "INSERT INTO t SELECT a, u FROM s WHERE a > 0 COMMIT INTERVAL 3", 6, "6|101|106"},
      {"START TRANSACTION", "COMMIT", "INSERT INTO t SELECT * FROM s", 7, "7|101|107"},
      {"START TRANSACTION", "ROLLBACK", "INSERT INTO t SELECT * FROM s", 7, "0|-|-"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Before) + " " + c.Statement + " " + c.After);
    Run("DROP TABLE IF EXISTS t");
    Run("DROP TABLE IF EXISTS s");
    Prepare(8);
    Run("CREATE TABLE s (a INTEGER, u INTEGER)");
    Numbers("s", 20);
    Run("UPDATE s SET a = a + 100, u = u + 1");
    if (*c.Before != 0) Run(c.Before);
    EXPECT_EQ(RunErrorOf(c.Statement).substr(0, 10), "code 9729:");
    EXPECT_EQ(Statement->RowsAffected, c.RowsAffected);
    EXPECT_EQ(Engine.Directory().GetInTransaction(), *c.Before != 0);
    Statement.reset();
    EXPECT_FALSE(writeLocked());
    if (*c.After != 0) Run(c.After);
    EXPECT_EQ(added(), c.Added);
    // The rows that were there are untouched.
    EXPECT_EQ(Select("SELECT COUNT(*) FROM t WHERE a <= 20 OR a = 99"), (Rows{"21"}));
    Statement.reset();
  }
}

TEST_F(ModifyTest, AbortCommitsWhatWasDone) {
  Run("CREATE TABLE t (a INTEGER, b INTEGER)");
  Numbers("t", 100);
  Statement = std::make_unique<TQueryStatement>(Engine.Directory());
  std::vector<uint16_t> reports;
  Statement->SetProgressCallback([&](TQueryStatement&, uint16_t percent, bool& abort) {
    reports.push_back(percent);
    abort = percent >= 40 && percent < 100;
  });
  Statement->Prepare("UPDATE t SET b = 0 COMMIT INTERVAL 7");
  TDataCursor* result = nullptr;
  Statement->Execute(result);
  // The 40th row asked to stop before it was changed.
  EXPECT_EQ(Statement->RowsAffected, 39);
  EXPECT_EQ(Master().CommitRows.back(), 39);
  EXPECT_EQ(Select("SELECT COUNT(*) FROM t WHERE b = 0"), (Rows{"39"}));
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), 100);
}

TEST_F(ModifyTest, ScriptsAddTheirRows) {
  Run("CREATE TABLE t (a INTEGER, b INTEGER)");
  Numbers("t", 10);
  TQueryStatement& script = Run("SELECT * FROM t WHERE a <= 3; DELETE FROM t WHERE a > 8");
  EXPECT_EQ(script.RowsAffected, 3 + 2);
  TDataCursor* result = nullptr;
  Statement = std::make_unique<TQueryStatement>(Engine.Directory());
  Statement->Prepare("SELECT * FROM t; DELETE FROM t WHERE a = 1");
  Statement->Execute(result);
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(Statement->RowsAffected, 8 + 1);
  // The rows of a rolled-back UPDATE are taken back.
  EXPECT_EQ(RowsOf("UPDATE t SET b = 1; START TRANSACTION; UPDATE t SET b = 2; ROLLBACK"), 7);
  EXPECT_EQ(Select("SELECT COUNT(*) FROM t WHERE b = 1"), (Rows{"7"}));
  EXPECT_EQ(RowsOf("START TRANSACTION; INSERT INTO t VALUES (1, 1); UPDATE t SET b = 3; COMMIT"),
            1 + 8);
  EXPECT_EQ(Select("SELECT COUNT(*) FROM t WHERE b = 3"), (Rows{"8"}));
}

}  // namespace
}  // namespace ordo::sql
