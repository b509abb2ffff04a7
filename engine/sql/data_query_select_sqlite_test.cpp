// Differential test against SQLite: random SELECTs over four generated
// tables (the same rows and indexes on both sides, a byte-order database)
// give the rows SQLite gives: inner, LEFT and RIGHT joins, ON and WHERE
// conditions on either side, column-free ON conditions, NOT and OR over
// two and three tables, computed columns, DISTINCT, ORDER BY and TOP; and
// aggregates over the whole input or per GROUP BY group, with HAVING; UNION
// and UNION ALL of two members; x IN (SELECT ...) with x not NULL.
// AVG is compared within a relative 1e-9; the engine's AVG of only NULLs is
// 0 (COALESCE there), of no row at all NULL.
//
// Each statement has two texts, as the filter differential test of the
// cursor has: the SQLite text spells out where the two dialects' rules
// differ, and the generator stays clear of the departures the README
// lists. Logic here is two-valued: = and <> treat NULL as a value (IS and
// IS NOT there), an ordering with a NULL operand is False (wrapped in
// COALESCE there); TOP n is LIMIT n; an inner join never follows an outer
// one. Rows are compared one for one in order when ORDER BY names every
// column, else as sorted lists. A failure prints the seed and both texts;
// MARVOLEN_SQL_DIFF_ROUNDS sets the number of statements,
// MARVOLEN_SQL_DIFF_SEED the seed.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/sql/testing/select_fixture.h"
#include "engine/sql/testing/sqlite_memory.h"

namespace ordo::sql {
namespace {

using Rows = std::vector<std::string>;

int Rounds() {
  const char* n = std::getenv("MARVOLEN_SQL_DIFF_ROUNDS");
  return n != nullptr && std::atoi(n) > 0 ? std::atoi(n) : 400;
}

// One condition or item in both dialects.
struct TTexts {
  std::string Engine;
  std::string Lite;
};

class TGenerator {
 public:
  explicit TGenerator(uint32_t seed) : random_(seed) {}

  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  bool Chance(int percent) { return Pick(1, 100) <= percent; }
  std::string Table(int i) { return "t" + std::to_string(i); }
  std::string Value() { return std::to_string(Pick(0, 5)); }
  std::string Letter() { return std::string("'") + char('a' + Pick(0, 2)) + "'"; }

  // A condition over table x (and y where it names two).
  TTexts Predicate(const std::string& x, const std::string& y, const std::string& z) {
    const std::string c = Value();
    switch (Pick(0, 9)) {
      case 0:
        return {x + ".V = " + c, x + ".V IS " + c};
      case 1:
        return {x + ".V <> " + c, x + ".V IS NOT " + c};
      case 2:
        return {x + ".V > " + c, "COALESCE(" + x + ".V > " + c + ", 0)"};
      case 3:
        return {x + ".S IS NULL", x + ".S IS NULL"};
      case 4: {
        const std::string l = Letter();
        return {"NOT (" + x + ".V = " + c + " OR " + y + ".S = " + l + ")",
                "NOT (" + x + ".V IS " + c + " OR " + y + ".S IS " + l + ")"};
      }
      case 5:
        if (x != y) return {x + ".V = " + y + ".V", x + ".V IS " + y + ".V"};
        return {x + ".K <= " + c, "COALESCE(" + x + ".K <= " + c + ", 0)"};
      case 6: {
        const std::string even = std::to_string(2 * Pick(1, 6));
        return {"(" + x + ".V + 1) * 2 = " + even, "((" + x + ".V + 1) * 2) IS " + even};
      }
      case 7: {
        const std::string l = Letter();
        const std::string d = Value();
        return {x + ".K = " + c + " OR " + y + ".V = " + d + " OR " + z + ".S = " + l,
                x + ".K IS " + c + " OR " + y + ".V IS " + d + " OR " + z + ".S IS " + l};
      }
      case 8: {
        const std::string l = Letter();
        return {"UPPER(" + x + ".S) = UPPER(" + l + ")", "UPPER(" + x + ".S) IS UPPER(" + l + ")"};
      }
      default:
        return {"NOT (" + x + ".K = " + y + ".V)", "NOT (" + x + ".K IS " + y + ".V)"};
    }
  }

  // The texts of one statement; ordered when ORDER BY names every column.
  void Statement(TTexts& out, bool& ordered) {
    const int tables = Pick(1, 4);
    std::vector<std::string> names;
    for (int i = 1; i <= tables; ++i) names.push_back(Table(i));
    const auto any = [&] { return names[static_cast<size_t>(Pick(0, tables - 1))]; };

    TTexts from{"t1", "t1"};
    const bool comma = Chance(30);
    bool outerSeen = false;
    for (int i = 2; i <= tables; ++i) {
      const std::string t = Table(i);
      if (comma) {
        from.Engine += ", " + t;
        from.Lite += ", " + t;
        continue;
      }
      std::string word = "JOIN";
      if (outerSeen || Chance(50)) {
        word = "LEFT JOIN";
        outerSeen = true;
      }
      if (tables == 2 && Chance(30)) word = "RIGHT JOIN";
      const std::string p = Table(Pick(1, i - 1));
      TTexts on{p + ".K = " + t + ".K", p + ".K IS " + t + ".K"};
      if (Chance(50)) {
        TTexts extra;
        const std::string c = Value();
        switch (Pick(0, 4)) {
          case 0:
            extra = {t + ".V = " + c, t + ".V IS " + c};
            break;
          case 1:
            extra = {p + ".V < " + c, "COALESCE(" + p + ".V < " + c + ", 0)"};
            break;
          case 2:
            extra = Chance(50) ? TTexts{"1 = 0", "1 = 0"} : TTexts{"1 = 1", "1 = 1"};
            break;
          case 3: {
            const std::string l = Letter();
            extra = {"(" + p + ".V = " + t + ".V OR " + t + ".S = " + l + ")",
                     "(" + p + ".V IS " + t + ".V OR " + t + ".S IS " + l + ")"};
            break;
          }
          default:
            extra = {"NOT (" + p + ".V = " + t + ".V)", "NOT (" + p + ".V IS " + t + ".V)"};
            break;
        }
        on.Engine += " AND " + extra.Engine;
        on.Lite += " AND " + extra.Lite;
      }
      from.Engine += " " + word + " " + t + " ON " + on.Engine;
      from.Lite += " " + word + " " + t + " ON " + on.Lite;
    }

    TTexts where;
    const int predicates = Pick(0, 2);
    for (int i = 0; i < predicates; ++i) {
      const TTexts p = Predicate(any(), any(), any());
      where.Engine += (i == 0 ? "" : " AND ") + std::string("(") + p.Engine + ")";
      where.Lite += (i == 0 ? "" : " AND ") + std::string("(") + p.Lite + ")";
    }

    int columns = 0;
    std::string list;
    if (Chance(25)) {
      list = "*";
      columns = 4 * tables;
    } else {
      columns = Pick(1, 4);
      for (int i = 0; i < columns; ++i) {
        const std::string t = any();
        static const char* const kItems[] = {".ID", ".V", ".S", ".K"};
        std::string item = t + kItems[Pick(0, 3)];
        if (Chance(15)) item = t + ".V + " + t + ".K";
        list += (i == 0 ? "" : ", ") + item;
      }
    }
    const bool distinct = Chance(30);
    std::string order;
    ordered = Chance(45);
    if (ordered) {
      std::vector<int> positions;
      for (int i = 1; i <= columns; ++i) positions.push_back(i);
      std::shuffle(positions.begin(), positions.end(), random_);
      for (size_t i = 0; i < positions.size(); ++i)
        order += (i == 0 ? "" : ", ") + std::to_string(positions[i]) + (Chance(40) ? " DESC" : "");
    }
    const std::string top = ordered && Chance(40) ? std::to_string(Pick(0, 6)) : "";

    const std::string head = std::string("SELECT ") + (distinct ? "DISTINCT " : "") + list;
    out.Engine = head + " FROM " + from.Engine;
    out.Lite = head + " FROM " + from.Lite;
    if (!where.Engine.empty()) {
      out.Engine += " WHERE " + where.Engine;
      out.Lite += " WHERE " + where.Lite;
    }
    if (ordered) {
      out.Engine += " ORDER BY " + order;
      out.Lite += " ORDER BY " + order;
    }
    if (!top.empty()) {
      out.Engine += " TOP " + top;
      out.Lite += " LIMIT " + top;
    }
  }

  // A grouped or aggregate-only SELECT over one table or two joined ones.
  void AggregateStatement(TTexts& out) {
    const bool two = Chance(40);
    TTexts from{"t1", "t1"};
    if (two) {
      const std::string word = Chance(50) ? "JOIN" : "LEFT JOIN";
      from.Engine += " " + word + " t2 ON t1.K = t2.K";
      from.Lite += " " + word + " t2 ON t1.K IS t2.K";
    }
    const auto any = [&] { return two && Chance(50) ? std::string("t2") : std::string("t1"); };
    TTexts where;
    if (Chance(50)) where = Predicate(any(), any(), any());
    const bool grouped = Chance(75);
    TTexts list;
    std::string group;
    if (grouped) {
      static const char* const kGroups[] = {".K", ".S", ".V"};
      group = any() + kGroups[Pick(0, 2)];
      list = {group, group};
    }
    const int aggregates = Pick(1, 3);
    std::vector<std::string> havings;
    for (int i = 0; i < aggregates; ++i) {
      const std::string t = any();
      const std::string column = t + (Chance(80) ? ".V" : ".K");
      TTexts item;
      switch (Pick(0, 6)) {
        case 0:
          item = {"COUNT(*)", "COUNT(*)"};
          havings.push_back("COUNT(*) > " + std::to_string(Pick(0, 2)));
          break;
        case 1:
          item = {"COUNT(" + column + ")", "COUNT(" + column + ")"};
          break;
        case 2:
          item = {"SUM(" + column + ")", "SUM(" + column + ")"};
          havings.push_back("SUM(" + column + ") > " + Value());
          break;
        case 3:
          item = {"MIN(" + column + ")", "MIN(" + column + ")"};
          havings.push_back("MIN(" + column + ") < " + Value());
          break;
        case 4:
          item = {"MAX(" + column + ")", "MAX(" + column + ")"};
          havings.push_back("MAX(" + column + ") > " + Value());
          break;
        case 5:
          item = {"MIN(" + t + ".S)", "MIN(" + t + ".S)"};
          break;
        default:
          item = {"AVG(" + column + ")",
                  grouped ? "COALESCE(AVG(" + column + "), 0)"
                          : "CASE WHEN COUNT(*) = 0 THEN NULL ELSE COALESCE(AVG(" + column +
                                "), 0) END"};
          break;
      }
      list.Engine += (list.Engine.empty() ? "" : ", ") + item.Engine;
      list.Lite += (list.Lite.empty() ? "" : ", ") + item.Lite;
    }
    out.Engine = "SELECT " + list.Engine + " FROM " + from.Engine;
    out.Lite = "SELECT " + list.Lite + " FROM " + from.Lite;
    if (!where.Engine.empty()) {
      out.Engine += " WHERE " + where.Engine;
      out.Lite += " WHERE " + where.Lite;
    }
    if (grouped) {
      const std::string by = Chance(50) ? std::string("1") : group;
      out.Engine += " GROUP BY " + by;
      out.Lite += " GROUP BY " + by;
      if (!havings.empty() && Chance(50)) {
        const std::string& h = havings[static_cast<size_t>(Pick(0, int(havings.size()) - 1))];
        out.Engine += " HAVING " + h;
        out.Lite += " HAVING COALESCE(" + h + ", 0)";
      }
    }
  }

  // Two members joined by UNION or UNION ALL, or a sub-select.
  void UnionStatement(TTexts& out) {
    static const char* const kColumns[] = {".K", ".V", ".S"};
    const auto member = [&](const std::string& t, const std::vector<int>& columns) {
      TTexts m;
      for (size_t i = 0; i < columns.size(); ++i) {
        const std::string c = t + kColumns[columns[i]];
        m.Engine += (i == 0 ? "" : ", ") + c;
      }
      m.Lite = m.Engine;
      m.Engine = "SELECT " + m.Engine + " FROM " + t;
      m.Lite = "SELECT " + m.Lite + " FROM " + t;
      if (Chance(50)) {
        const TTexts p = Predicate(t, t, t);
        m.Engine += " WHERE " + p.Engine;
        m.Lite += " WHERE " + p.Lite;
      }
      return m;
    };
    const std::string x = Table(Pick(1, 4));
    const std::string y = Table(Pick(1, 4));
    if (Chance(40)) {
      // x IN (SELECT ...): the tested value is never NULL.
      const int column = Pick(0, 1);
      const std::string tested = x + kColumns[column];
      const TTexts sub = member(y, {Pick(0, 1)});
      const TTexts outer = member(x, {0, 1, 2});
      const std::string join =
          outer.Engine.find(" WHERE ") == std::string::npos ? " WHERE " : " AND ";
      out.Engine =
          outer.Engine + join + tested + " IS NOT NULL AND " + tested + " IN (" + sub.Engine + ")";
      out.Lite =
          outer.Lite + join + tested + " IS NOT NULL AND " + tested + " IN (" + sub.Lite + ")";
      return;
    }
    std::vector<int> columns;
    const int count = Pick(1, 3);
    for (int i = 0; i < count; ++i) columns.push_back(Pick(0, 2));
    const TTexts a = member(x, columns);
    const TTexts b = member(y, columns);
    const std::string word = Chance(50) ? " UNION ALL " : " UNION ";
    out.Engine = a.Engine + word + b.Engine;
    out.Lite = a.Lite + word + b.Lite;
  }

 private:
  std::mt19937 random_;
};

// Rows equal field by field, numbers within a relative 1e-9.
bool SameRows(const Rows& a, const Rows& b) {
  if (a.size() != b.size()) return false;
  const auto split = [](const std::string& row) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t bar; (bar = row.find('|', start)) != std::string::npos; start = bar + 1)
      fields.push_back(row.substr(start, bar - start));
    fields.push_back(row.substr(start));
    return fields;
  };
  for (size_t i = 0; i < a.size(); ++i) {
    const auto x = split(a[i]);
    const auto y = split(b[i]);
    if (x.size() != y.size()) return false;
    for (size_t f = 0; f < x.size(); ++f) {
      if (x[f] == y[f]) continue;
      char* endX = nullptr;
      char* endY = nullptr;
      const double dx = std::strtod(x[f].c_str(), &endX);
      const double dy = std::strtod(y[f].c_str(), &endY);
      if (x[f].empty() || y[f].empty() || *endX != 0 || *endY != 0) return false;
      if (std::fabs(dx - dy) > 1e-9 * std::max(std::fabs(dx), std::fabs(dy))) return false;
    }
  }
  return true;
}

uint32_t Seed() {
  const char* fixed = std::getenv("MARVOLEN_SQL_DIFF_SEED");
  return fixed != nullptr ? static_cast<uint32_t>(std::strtoul(fixed, nullptr, 10))
                          : std::random_device{}();
}

class SelectSqliteTest : public test::TSelectFixture {
 protected:
  // Tables made from the seed, then the rounds of statements make gives
  // (ordered when their rows must come in the same order), until the
  // first disagreement.
  void RunRounds(void (*make)(TGenerator&, TTexts&, bool&)) {
    const uint32_t seed = Seed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    TGenerator g(seed);
    test::TSqliteMemory lite;
    MakeTables(g, lite);
    const int rounds = Rounds();
    for (int round = 0; round < rounds; ++round) {
      TTexts texts;
      bool ordered = false;
      make(g, texts, ordered);
      if (!Agrees(lite, seed, texts, ordered)) break;
    }
  }
  // Runs the statement on both sides; False (with a failure naming the
  // seed, both texts and both row lists) when the rows differ. Unordered
  // rows are compared as sorted lists.
  bool Agrees(test::TSqliteMemory& lite, uint32_t seed, const TTexts& texts, bool ordered) {
    Rows want = lite.Rows(texts.Lite, "-");
    Rows got;
    try {
      Statement = std::make_unique<TQueryStatement>(Engine.Directory());
      Statement->Prepare(texts.Engine);
      TDataCursor* result = nullptr;
      Statement->Execute(result);
      got = test::CursorRows(*result, true);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "seed " << seed << "\n  engine: " << texts.Engine
                    << "\n  sqlite: " << texts.Lite << "\n  raised " << e.what();
      return false;
    }
    if (!ordered) {
      std::sort(want.begin(), want.end());
      std::sort(got.begin(), got.end());
    }
    if (SameRows(got, want)) return !HasFailure();
    std::string a, b;
    for (const auto& r : got) a += "  " + r + "\n";
    for (const auto& r : want) b += "  " + r + "\n";
    ADD_FAILURE() << "seed " << seed << "\n  engine: " << texts.Engine
                  << "\n  sqlite: " << texts.Lite << "\nengine rows:\n"
                  << a << "sqlite rows:\n"
                  << b;
    return false;
  }

  // Four tables t1..t4 of up to 9 rows, the same on both sides.
  void MakeTables(TGenerator& g, test::TSqliteMemory& lite) {
    for (int t = 1; t <= 4; ++t) {
      const std::string name = g.Table(t);
      const std::string create = "CREATE TABLE " + name + " (ID INTEGER, K INTEGER, V INTEGER, S " +
                                 "CHAR(3), PRIMARY KEY (ID))";
      Run(create);
      lite.Exec("CREATE TABLE " + name + " (ID INTEGER PRIMARY KEY, K INTEGER, V INTEGER, S TEXT)");
      const std::string column = t % 2 == 1 ? "K" : "V";
      Run("CREATE INDEX by" + column + " ON " + name + " (" + column + ")");
      lite.Exec("CREATE INDEX " + name + "by" + column + " ON " + name + " (" + column + ")");
      std::vector<ordo::test::TRecordValues> rows;
      const int count = g.Pick(0, 9);
      for (int id = 1; id <= count; ++id) {
        ordo::test::TRecordValues row{int64_t{id}};
        std::string values = std::to_string(id);
        for (int c = 0; c < 2; ++c) {
          if (g.Chance(15)) {
            row.emplace_back(std::monostate());
            values += ", NULL";
          } else {
            const int v = g.Pick(0, 4);
            row.emplace_back(int64_t{v});
            values += ", " + std::to_string(v);
          }
        }
        if (g.Chance(20)) {
          row.emplace_back(std::monostate());
          values += ", NULL";
        } else {
          const std::string s(1, char('a' + g.Pick(0, 2)));
          row.emplace_back(s);
          values += ", '" + s + "'";
        }
        rows.push_back(row);
        lite.Exec("INSERT INTO " + name + " VALUES (" + values + ")");
      }
      Fill(name, rows);
    }
  }
};

TEST_F(SelectSqliteTest, RandomSelectsGiveSqlitesRows) {
  RunRounds([](TGenerator& g, TTexts& texts, bool& ordered) { g.Statement(texts, ordered); });
}

TEST_F(SelectSqliteTest, RandomAggregatesGiveSqlitesRows) {
  RunRounds([](TGenerator& g, TTexts& texts, bool&) { g.AggregateStatement(texts); });
}

TEST_F(SelectSqliteTest, RandomUnionsAndSubSelectsGiveSqlitesRows) {
  RunRounds([](TGenerator& g, TTexts& texts, bool&) { g.UnionStatement(texts); });
}

}  // namespace
}  // namespace ordo::sql
