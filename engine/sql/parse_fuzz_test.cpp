// Random statements into the SQL parser: texts built from the grammar (with
// nested sub-selects, unions, joins and every clause and option), and byte
// mutations of statements that parse and of statements that fail. Whatever
// the text, Parse ends in a parsed statement or the engine error 11949,
// never another exception or a crash; every expression node goes back when
// the statement goes; deep nesting is an error, not a stack overflow; and
// no single allocation grows beyond a bound linear in the text.
//
// The same statements are also prepared and executed over a fixed schema
// (integer, string, memo, BLOB, BCD and date columns, a MEMORY table):
// whatever runs or is refused, the result is an engine error, never another
// exception; nothing is left behind and no single allocation grows beyond a
// fixed bound.
//
// This binary replaces the global allocation functions to see the largest
// single request made while a text is parsed. The number of rounds is
// MARVOLEN_FUZZ_ROUNDS (300 by default).
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/data_session.h"
#include "engine/cursor/testing/cursor_rows.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/expr/exp_token.h"
#include "engine/files/engine_error.h"
#include "engine/sql/query_statement.h"
#include "platform/testing/largest_allocation.h"

namespace ordo::sql {
namespace {

int Rounds() {
  const char* text = std::getenv("MARVOLEN_FUZZ_ROUNDS");
  const int rounds = text ? std::atoi(text) : 0;
  return rounds > 0 ? rounds : 300;
}

// Builds statements from the grammar, choosing every optional part at
// random and now and then a word from the wrong place.
class TStatementMaker {
 public:
  explicit TStatementMaker(uint32_t seed) : random_(seed) {}

  std::string Statement() {
    switch (Pick(8)) {
      case 0:
      case 1:
      case 2:
        return Select(0, true);
      case 3:
        return Insert();
      case 4:
        return Update();
      case 5:
        return Delete();
      case 6:
        return Pick({"START TRANSACTION", "ROLLBACK", "ROLLBACK WORK", "COMMIT WORK FLUSH",
                     "COMMIT", "CREATE TABLE t (a INTEGER)", "DROP INDEX t.i"});
      default:
        return Select(0, true) + ";" + Pick({" DELETE FROM t", " COMMIT", "", " SELECT"});
    }
  }

 private:
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  bool Chance(int percent) { return Pick(100) < percent; }
  std::string Pick(std::initializer_list<const char*> words) {
    return *(words.begin() + Pick(static_cast<int>(words.size())));
  }

  // A name; one time in twenty a word from the wrong place.
  std::string Name() {
    if (Chance(5)) return Pick({"SELECT", "[br]", "MEMORY", "ORDER", "FULL", "ON", "5", ","});
    return Pick(
        {"a", "b", "t", "x", "Temas", "'my table'", "\"q\"", "'c:\\data\\t.dat'", "'/data/T.DAT'"});
  }
  std::string Column() {
    return Chance(30) ? Name() + "." + Name() : Pick({"a", "b", "c", "'a'", "[b]", "*"});
  }
  std::string Value(int depth) {
    switch (Pick(depth > 3 ? 4 : 9)) {
      case 0:
        return Column();
      case 1:
        return std::to_string(Pick(100000));
      case 2:
        return "'text'";
      case 3:
        return "?";
      case 4:
        return Value(depth + 1) + Pick({" + ", " - ", " * ", " || "}) + Value(depth + 1);
      case 5:
        return Pick({"SUM(", "COUNT(", "AVG(", "MIN(", "UPPER(", "ABS("}) + Value(depth + 1) + ")";
      case 6:
        return "(" + Value(depth + 1) + ")";
      case 7:
        return "COUNT(*)";
      default:
        return "CAST(" + Value(depth + 1) + " AS CHAR(10))";
    }
  }
  std::string Condition(int depth, int nesting) {
    switch (Pick(depth > 3 ? 3 : 7)) {
      case 0:
        return Value(depth) + Pick({" = ", " <> ", " < ", " >= "}) + Value(depth);
      case 1:
        return Value(depth) + Pick({" LIKE 'a%'", " IS NULL", " IS NOT NULL", " BETWEEN 1 AND 2"});
      case 2:
        return Value(depth) + " IN (1, 2, " + Value(depth) + ")";
      case 3:
        return Condition(depth + 1, nesting) + Pick({" AND ", " OR "}) +
               Condition(depth + 1, nesting);
      case 4:
        return "NOT (" + Condition(depth + 1, nesting) + ")";
      default:
        return nesting < 3 ? Value(depth) + " IN (" + Select(nesting + 1, false) + ")"
                           : Value(depth) + " = 1";
    }
  }
  std::string Table() {
    std::string t = Chance(10) ? "MEMORY " + Name() : Chance(10) ? "d\\" + Name() : Name();
    if (Chance(40)) t += Chance(50) ? " AS " + Name() : " " + Name();
    return t;
  }
  std::string Joins() {
    std::string s;
    while (Chance(30)) {
      s += Pick({" JOIN ", " INNER JOIN ", " LEFT JOIN ", " LEFT OUTER JOIN ", " RIGHT JOIN ",
                 " FULL JOIN ", " INNER "});
      s += Table() + " ON " + Condition(2, 9);
    }
    return s;
  }
  std::string Select(int nesting, bool master) {
    std::string s = Chance(10) ? "( SELECT " : "SELECT ";
    const bool parenthesised = s[0] == '(';
    if (Chance(20)) s += Pick({"ALL ", "DISTINCT ", "ALL DISTINCT "});
    const int items = 1 + Pick(4);
    for (int i = 0; i < items; ++i) {
      if (i > 0) s += ", ";
      s += Value(1);
      if (Chance(30)) s += Chance(50) ? " AS " + Name() : " " + Name();
    }
    if (master && Chance(10)) s += " INTO " + Pick({"r", "MEMORY", "MEMORY r", "d\\r"});
    s += " FROM " + Table() + Joins();
    while (Chance(20)) s += ", " + Table() + Joins();
    if (Chance(50)) s += " WHERE " + Condition(0, nesting);
    if (Chance(20)) s += " GROUP BY " + Column() + (Chance(50) ? ", 2" : "");
    if (Chance(15)) s += " HAVING " + Value(1) + " > 1";
    if (Chance(20)) s += " ORDER BY " + Column() + Pick({"", " DESC", " ASC", " DESC NOCASE"});
    if (Chance(15)) s += " TOP " + (Chance(90) ? "5" : Pick({"0", "4294967296", "x"}));
    if (Chance(10)) s += " WITH LOCKS";
    if (Chance(10)) s += " LANGUAGE 'Spanish (Modern)' SORT 'Default Order'";
    if (Chance(10)) s += " ENCRYPTED WITH " + Pick({"''", "'k'", "k"});
    if (Chance(10)) s += " NOJOINOPTIMIZE";
    if (parenthesised) s += Chance(90) ? " )" : "";
    while (master && Chance(20)) s += Pick({" UNION ", " UNION ALL "}) + Select(nesting, false);
    return s;
  }
  std::string Insert() {
    std::string s = "INSERT INTO " + Table();
    if (Chance(50)) s += " (a, 'b c', [d])";
    if (Chance(50)) {
      s += " VALUES (" + Value(1) + ", ?, " + Value(1) + ")";
    } else {
      s += Chance(50) ? " " + Select(1, false) : " (" + Select(1, false) + ")";
    }
    if (Chance(20)) s += " NOAUTOINC";
    if (Chance(20)) s += Pick({" COMMIT INTERVAL 10", " COMMIT FLUSH", " COMMIT INTERVAL 0"});
    return s;
  }
  std::string Update() {
    std::string s = "UPDATE " + Table() + " SET a = " + Value(1);
    if (Chance(50)) s += ", 'b' = ?";
    if (Chance(30)) s += " FROM " + Table() + Joins() + (Chance(30) ? ", " + Table() : "");
    if (Chance(50)) s += " WHERE " + Condition(0, 0);
    if (Chance(20)) s += " COMMIT INTERVAL 100 FLUSH NOJOINOPTIMIZE";
    return s;
  }
  std::string Delete() {
    std::string s = "DELETE FROM " + Table() + Joins();
    if (Chance(50)) s += " WHERE " + Condition(0, 0);
    if (Chance(20)) s += " COMMIT FLUSH";
    return s;
  }

  std::mt19937 random_;
};

// Texts of the message tables and the edge lists, as mutation seeds.
const char* const kSeeds[] = {
    "SELECT a AS x.y FROM t",
    "SELECT * FROM 'c:\\data\\orders.DAT' o, MEMORY m JOIN b ON m.k = b.k",
    "SELECT a FROM t UNION ALL SELECT b FROM s ORDER BY 1 TOP 5",
    "SELECT a FROM t WHERE a IN (SELECT b FROM s WHERE c = ?) GROUP BY a HAVING COUNT(*) > 1",
    "INSERT INTO t (a, b) SELECT x, y FROM s NOAUTOINC COMMIT INTERVAL 10 FLUSH",
    "INSERT INTO t ('my col') VALUES (?, 'a', 1.5)",
    "UPDATE t x SET a = ?, b = 2 FROM t x JOIN s ON x.k = s.k WHERE s.y = 1",
    "DELETE FROM a x LEFT JOIN b ON x.k = b.k WHERE b.y IS NULL COMMIT INTERVAL 5",
    "START TRANSACTION; ROLLBACK WORK; COMMIT WORK FLUSH",
    "( SELECT DISTINCT a FROM t TOP 3 WITH LOCKS LANGUAGE 'Spanish (Modern)' ENCRYPTED WITH 'k' )",
    "CREATE TABLE IF NOT EXISTS db\\t (a INTEGER DESCRIPTION 'id' NOT NULL DEFAULT -1 MIN 0 "
    "MAX 9 CHARCASE UPPER, b CHAR(20), CONSTRAINT pk UNIQUE DESC NOCASE PRIMARY KEY (a, 'b') "
    "COMPRESS FULL TEXT INDEX (b) STOP WORDS 'the a' || 'n' SPACE CHARS '-' INCLUDE CHARS 'x' "
    "DESCRIPTION 'tbl' BLOB BLOCK SIZE 1024 LANGUAGE 'ANSI Standard' ENCRYPTED WITH 'k' "
    "USER MINOR VERSION 3 USER MAJOR VERSION 2 LAST AUTOINC +7)",
    "ALTER TABLE MEMORY t ADD COLUMN c INTEGER AT 2, REDEFINE b bb CHAR(30) DEFAULT 'x', DROP d, "
    "DROP CONSTRAINT pk PRIMARY KEY, ADD PRIMARY KEY (c) NOBACKUP",
    "CREATE UNIQUE NOCASE INDEX IF NOT EXISTS ix ON t (a, b) COMPRESS DUPBYTE; "
    "DROP INDEX IF EXISTS db\\t.ix; DROP TABLE IF EXISTS t",
};

std::string Mutate(std::string text, std::mt19937& random) {
  std::uniform_int_distribution<int> kind(0, 5);
  const int edits = 1 + std::uniform_int_distribution<int>(0, 4)(random);
  for (int i = 0; i < edits && !text.empty(); ++i) {
    const size_t at = std::uniform_int_distribution<size_t>(0, text.size() - 1)(random);
    switch (kind(random)) {
      case 0:
        text[at] = static_cast<char>(std::uniform_int_distribution<int>(1, 255)(random));
        break;
      case 1:
        text.erase(at, 1 + at % 7);
        break;
      case 2:
        text.insert(at, 1, "()[]'\";,.?\\*"[at % 12]);
        break;
      case 3:
        text.resize(at);
        break;
      case 4:
        text.insert(at, text.substr(at, 1 + at % 20));
        break;
      default:
        text.insert(at, std::string(" ") + (at % 2 ? "UNION SELECT a FROM t " : "FULL "));
        break;
    }
  }
  return text;
}

class ParseFuzzTest : public ::testing::Test {
 protected:
  // Parses text on a new statement and checks the outcome and what the
  // parse allocated and left behind.
  void Run(const std::string& text) {
    const int64_t nodes = ExpTokensInUse();
    {
      TQueryStatement statement(Engine.Directory());
      platform::test::TLargestAllocation largest;
      try {
        statement.Parse(text);
        while (!statement.AtEndOfText()) statement.ParseNextStatement();
      } catch (const EOrdoEngineError& e) {
        if (e.ErrorCode != ORDO_SQLPARSE) ADD_FAILURE() << text << ": code " << e.ErrorCode;
      } catch (const std::exception& e) {
        ADD_FAILURE() << text << ": " << e.what();
      }
      const size_t bound = 64 * 1024 + 16 * text.size();
      EXPECT_LE(largest.Stop(), bound) << text;
    }
    EXPECT_EQ(ExpTokensInUse(), nodes) << text;
  }

  ordo::test::TEngineFixture Engine;
};

TEST_F(ParseFuzzTest, GrammarBuiltStatements) {
  TStatementMaker maker(20261213);
  int parsed = 0;
  for (int round = 0; round < Rounds(); ++round) {
    const std::string text = maker.Statement();
    TQueryStatement statement(Engine.Directory());
    bool ok = true;
    try {
      statement.Parse(text);
    } catch (const EOrdoEngineError&) {
      ok = false;
    }
    parsed += ok ? 1 : 0;
    Run(text);
  }
  // The maker mixes refused features in (parameters in select items,
  // aggregates in conditions, words out of place); a good share parses.
  EXPECT_GT(parsed, Rounds() / 5);
}

TEST_F(ParseFuzzTest, MutatedStatements) {
  std::mt19937 random(4049);
  const int rounds = Rounds();
  for (int round = 0; round < rounds; ++round) {
    const std::string seed = kSeeds[round % std::size(kSeeds)];
    Run(Mutate(seed, random));
  }
}

class ExecuteFuzzTest : public ParseFuzzTest {
 protected:
  void SetUp() override {
    Engine.Session().SetPrivateDir(Engine.FolderPath());
    for (const char* text :
         {"CREATE TABLE t (a INTEGER, b CHAR(10), c MEMO, PRIMARY KEY (a))",
          "CREATE INDEX tb ON t (b)", "CREATE TABLE a (a INTEGER, b DECIMAL(10, 2), c BLOB)",
          "CREATE TABLE x (a SMALLINT, b CHAR(5), c DATE)",
          "CREATE TABLE MEMORY t (a INTEGER, b CHAR(4), c BLOB)"}) {
      TQueryStatement statement(Engine.Directory());
      statement.Prepare(text);
      TDataCursor* result = nullptr;
      statement.Execute(result);
    }
    const auto fill = [&](const char* table, bool memory,
                          const std::vector<ordo::test::TRecordValues>& rows) {
      TDataCursor cursor(memory ? Engine.Session().OpenDataDirectory("Memory", MemoryPath())
                                : Engine.Directory());
      cursor.SetTableName(table);
      cursor.SetInMemory(memory);
      cursor.OpenCursor();
      for (const auto& row : rows) ordo::test::AppendRow(cursor, row);
      cursor.CloseCursor();
    };
    fill("t", false, {{1, "uno"}, {2, "dos"}, {3, std::monostate()}});
    fill("a", false, {{1}, {2}, {std::monostate()}});
    fill("x", false, {{1, "a"}, {2, "b"}});
    fill("t", true, {{5, "m"}});
  }
  std::string MemoryPath() {
    std::string path;
    Engine.Session().GetMemoryDirectory(path);
    return path;
  }
  // Prepares and executes text; checks the outcome, what it left behind and
  // its largest single allocation. True when it ran.
  bool Execute(const std::string& text) {
    const int64_t nodes = ExpTokensInUse();
    bool ran = false;
    {
      TQueryStatement statement(Engine.Directory());
      platform::test::TLargestAllocation largest;
      try {
        statement.Prepare(text);
        TDataCursor* result = nullptr;
        statement.Execute(result);
        ran = true;
      } catch (const EOrdoEngineError&) {
        // Refused or failed as the engine reports it.
      } catch (const std::exception& e) {
        ADD_FAILURE() << text << ": " << e.what();
      }
      EXPECT_LE(largest.Stop(), size_t{8} * 1024 * 1024 + 16 * text.size()) << text;
    }
    EXPECT_EQ(ExpTokensInUse(), nodes) << text;
    return ran;
  }
};

// SELECTs over the fixed schema: its tables under correlation names, its
// columns of every type in items, joins and conditions, with now and then
// a name or a construct that does not fit.
class TSchemaSelectMaker {
 public:
  explicit TSchemaSelectMaker(uint32_t seed) : random_(seed) {}

  std::string Select() {
    const int tables = 1 + Pick(3);
    std::string from;
    for (int i = 0; i < tables; ++i) {
      const std::string table =
          Pick({"t", "a", "x", "MEMORY t", "t", "x"}) + " c" + std::to_string(i);
      if (i == 0)
        from = table;
      else if (Chance(30))
        from += ", " + table;
      else
        from += " " + Pick({"JOIN", "LEFT JOIN", "RIGHT JOIN", "INNER JOIN"}) + " " + table +
                " ON " + Condition(i + 1, 0);
    }
    current_ = tables;
    std::string items = Chance(15) ? "*" : Item();
    for (int i = Pick(4); i > 0; --i) items += ", " + Item();
    std::string text = std::string("SELECT ") + (Chance(25) ? "DISTINCT " : "") + items +
                       (Chance(5) ? " INTO MEMORY" : "") + " FROM " + from;
    if (Chance(60)) text += " WHERE " + Condition(tables, 0);
    if (Chance(40))
      text += " ORDER BY " + std::to_string(1 + Pick(4)) + (Chance(50) ? " DESC" : "");
    if (Chance(20)) text += " TOP " + std::to_string(Pick(4));
    if (Chance(10)) text += " WITH LOCKS";
    if (Chance(10)) text += " NOJOINOPTIMIZE";
    return text;
  }

 private:
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  bool Chance(int percent) { return Pick(100) < percent; }
  std::string Pick(std::initializer_list<const char*> words) {
    return *(words.begin() + Pick(static_cast<int>(words.size())));
  }
  // A column of one of the tables: a (integers), b (texts, a BCD in a),
  // c (memo, BLOB or date), now and then one that is not there.
  std::string Column(int tables, const char* name = nullptr) {
    const std::string column = Chance(3) ? "nope" : name != nullptr ? name : Pick({"a", "b", "c"});
    return "c" + std::to_string(Pick(tables)) + "." + column;
  }
  std::string Item() {
    switch (Pick(8)) {
      case 0:
        return Column(current_, "a") + " + 1";
      case 1:
        return "UPPER(" + Column(current_, "b") + ")";
      case 2:
        return "CAST(" + Column(current_, "a") + " AS CHAR(10))";
      case 3:
        return Column(current_, "b") + " || 'x'";
      case 4:
        return "c" + std::to_string(Pick(current_)) + ".*";
      case 5:
        return Pick({"'texto'", "5 / 2", "c0.a / 2", "?"});
      default:
        return Column(current_) + (Chance(30) ? " AS nombre" : "");
    }
  }
  std::string Condition(int tables, int depth) {
    switch (Pick(depth > 2 ? 5 : 8)) {
      case 0:
        return Column(tables, "a") + Pick({" = ", " <> ", " < ", " >= "}) +
               Pick({"1", "2", "?", "2.5", "c0.a"});
      case 1:
        return Column(tables, "b") +
               Pick({" = 'uno'", " LIKE 'u%'", " IS NULL", " <> ?", " IN ('uno', 'dos')"});
      case 2:
        return Column(tables, "a") + Pick({" IS NOT NULL", " BETWEEN 1 AND 2", " IN (1, 3)"});
      case 3:
        return Column(tables) + " = " + Column(tables);
      case 4:
        return Pick({"1 = 0", "1 = 1", "TRUE", "c0.c IS NULL"});
      case 5:
        return "NOT (" + Condition(tables, depth + 1) + ")";
      default:
        return "(" + Condition(tables, depth + 1) + Pick({" AND ", " OR "}) +
               Condition(tables, depth + 1) + ")";
    }
  }

  std::mt19937 random_;
  int current_ = 1;
};

TEST_F(ExecuteFuzzTest, StatementsPreparedAndExecuted) {
  TStatementMaker maker(20261214);
  TSchemaSelectMaker selects(1213);
  std::mt19937 random(977);
  const int rounds = Rounds();
  int ran = 0;
  for (int round = 0; round < rounds; ++round) {
    const std::string select = selects.Select();
    ran += Execute(select) ? 1 : 0;
    Execute(Mutate(select, random));
    Execute(maker.Statement());
    Execute(Mutate(kSeeds[round % std::size(kSeeds)], random));
    if (HasFailure()) return;
  }
  // Most schema statements fit and run to the end.
  EXPECT_GT(ran, rounds / 5);
}

TEST_F(ParseFuzzTest, DeepNestingIsAnErrorNotAStackOverflow) {
  const auto errorOf = [this](const std::string& text) -> std::string {
    TQueryStatement statement(Engine.Directory());
    try {
      statement.Parse(text);
    } catch (const EOrdoEngineError& e) {
      return e.ContextStrings[6];
    }
    return "";
  };
  std::string subSelects = "SELECT a FROM t WHERE a = 1";
  for (int i = 0; i < 200; ++i) subSelects = "SELECT a FROM t WHERE a IN (" + subSelects + ")";
  EXPECT_EQ(errorOf(subSelects), "Sub-select queries nested too deeply in SQL statement");
  std::string fitting = "SELECT a FROM t WHERE a = 1";
  for (int i = 0; i < 60; ++i) fitting = "SELECT a FROM t WHERE a IN (" + fitting + ")";
  EXPECT_EQ(errorOf(fitting), "");

  const std::string parentheses =
      "SELECT a FROM t WHERE " + std::string(100000, '(') + "a" + std::string(100000, ')');
  EXPECT_NE(errorOf(parentheses), "");
  Run(parentheses);

  // A long UNION chain is no nesting at all: it parses.
  std::string chain = "SELECT a FROM t";
  for (int i = 0; i < 5000; ++i) chain += " UNION SELECT a FROM t";
  TQueryStatement statement(Engine.Directory());
  statement.Parse(chain);
  EXPECT_EQ(statement.Queries().size(), 5001u);
}

}  // namespace
}  // namespace ordo::sql
