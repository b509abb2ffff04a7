// Differential test: random filter expressions over random typed rows,
// evaluated here (as parsed, and as prepared for a cursor) and by SQLite
// with the equivalent WHERE clause. Each generated expression has two
// texts; the SQLite text spells out the rules in which the two languages
// differ, and the generator stays out of the few it cannot express:
//
//  - Logic is two-valued here: = and <> treat NULL as a value (IS and IS
//    NOT there), an ordering comparison with one NULL operand is False
//    (SQLite: NULL, so it is wrapped in COALESCE), one with two NULL
//    operands compares their zero values, and ordering between texts reads
//    a NULL text as the empty text. LIKE with a NULL operand is False
//    and NOT LIKE True; NULL IN (..., NULL) is True.
//  - An empty text result is NULL here (NULLIF(..., '') there); + of two
//    texts ignores NULL operands (COALESCE(..., '') there).
//  - Integer division gives a float here (CAST(... AS REAL) there).
//  - Texts compare by the locale collation here and by bytes there: the
//    generator orders only texts of lower-case letters, where both agree,
//    and compares upper-cased texts only for equality.
//  - Left out: overflow (NULL here, a float there; values stay small),
//    SUBSTRING starts below 1 and ROUND to decimal places (the languages
//    define them differently), '' literals (NULL here), and the '*' prefix
//    wildcard of prepared filters.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/expr/evaluator.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/filter_prep.h"
#include "engine/expr/testing/expr_fakes.h"
#include "engine/expr/testing/fake_record.h"
#include "engine/expr/type_check.h"
#include "engine/expr/value_access.h"
#include "engine/files/engine_error.h"
#include "engine/files/field_types.h"
#include "platform/format_settings.h"

namespace ordo {
namespace {

using test::TFakeColumn;
using test::TFakeColumns;
using test::TFakeRecord;

// No text of the letters a to c names a column: such texts would be read as
// column names.
enum : uint16_t { fI1 = 1, fI2, fF, fS1, fS2, fD, fB };

// An entry's position, counted from 1, is its field number in the enum above, so the two lists
// must change together. The names also match the columns of the SQLite table, which lets a bare
// column read the same in both languages.
std::vector<TFakeColumn> Columns() {
  return {{"I1", eftInteger, 0, 4, 0, ""},  {"I2", eftInteger, 0, 4, 0, ""},
          {"F", eftFloat, 0, 8, 0, ""},     {"S1", eftString, 0, 9, 0, ""},
          {"S2", eftString, 0, 9, 0, ""},   {"D", eftDate, 0, 4, 0, ""},
          {"Flag", eftBoolean, 0, 2, 0, ""}};
}

// One condition or value in both languages, built from the same random draws. A change to one text
// of a pair needs the matching change in the other.
struct TExpr {
  std::string Ours;
  std::string Sql;
};

// Builds expressions by recursive descent: Cond asks Number and Str for operands, and an IF inside
// those asks Cond again, each time with a smaller depth, which ends the recursion. One random
// engine serves expressions and row values alike, so an added or removed draw changes what is
// generated after it.
class TGenerator {
 public:
  explicit TGenerator(uint32_t seed) : rng_(seed) {}

  // Gives 0 to n - 1; n must be positive. The remainder is taken of unsigned values and cannot be
  // negative, so callers shift it: R(21) - 10 runs from -10 to 10.
  int R(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }

  std::string Letters(int minLength, int maxLength) {
    std::string s;
    const int n = minLength + R(maxLength - minLength + 1);
    for (int i = 0; i < n; ++i) s += static_cast<char>('a' + R(3));
    return s;
  }

  TExpr Int(int depth) {
    if (depth <= 0 || R(10) < 4) {
      if (R(2)) {
        const char* c = R(2) ? "I1" : "I2";
        return {c, c};
      }
      // The constants span the same -10 to 10 as the stored integers, so that comparisons meet
      // equal values often.
      const std::string k = std::to_string(R(21) - 10);
      return {"(" + k + ")", "(" + k + ")"};
    }
    switch (R(9)) {
      case 0:
      case 1: {
        const char* op[] = {"+", "-", "*"};
        const char* o = op[R(3)];
        TExpr a = Int(depth - 1), b = Int(depth - 1);
        return {"(" + a.Ours + " " + o + " " + b.Ours + ")",
                "(" + a.Sql + " " + o + " " + b.Sql + ")"};
      }
      case 2: {
        TExpr a = Int(depth - 1);
        return {"(-(" + a.Ours + "))", "(-(" + a.Sql + "))"};
      }
      case 3: {
        TExpr a = Int(depth - 1);
        return {"ABS(" + a.Ours + ")", "abs(" + a.Sql + ")"};
      }
      case 4: {
        TExpr c = Cond(depth - 1), a = Int(depth - 1), b = Int(depth - 1);
        return {"IF(" + c.Ours + ", " + a.Ours + ", " + b.Ours + ")",
                "(CASE WHEN " + c.Sql + " THEN " + a.Sql + " ELSE " + b.Sql + " END)"};
      }
      case 5: {
        TExpr a = Int(depth - 1), b = Int(depth - 1);
        return {"COALESCE(" + a.Ours + ", " + b.Ours + ")",
                "coalesce(" + a.Sql + ", " + b.Sql + ")"};
      }
      case 6: {
        // The two arrays pair up by index. strftime gives text with leading zeros, such as 061 for
        // the day of the year of 1 March 2020, and the CAST turns it into the 61 that EXTRACT
        // gives.
        const char* part[] = {"YEAR", "MONTH", "DAY", "DAYOFYEAR"};
        const char* fmt[] = {"%Y", "%m", "%d", "%j"};
        const int i = R(4);
        return {std::string("EXTRACT(") + part[i] + " FROM D)",
                std::string("CAST(strftime('") + fmt[i] + "', D) AS INTEGER)"};
      }
      case 7: {
        TExpr s = Str(depth - 1, true);
        return {"LENGTH(" + s.Ours + ")", "length(" + s.Sql + ")"};
      }
      default: {
        TExpr s = Str(depth - 1, true);
        // The search text needs at least one letter, as an empty literal would be NULL here. POS
        // takes it first and instr last; both count from 1 and give 0 when it is absent.
        const std::string sub = Letters(1, 2);
        return {"POS('" + sub + "' IN " + s.Ours + ")", "instr(" + s.Sql + ", '" + sub + "')"};
      }
    }
  }

  TExpr Float(int depth) {
    if (depth <= 0 || R(10) < 4) {
      if (R(2)) return {"F", "F"};
      // Quarters from -5 to 5 are exact in binary, and so are the small sums and products made of
      // them, which lets the engines be compared for equality. Five characters of to_string's six
      // decimals keep the value whole: -2.250000 becomes -2.25, and 2.250000 becomes 2.250.
      const std::string k = std::to_string((R(41) - 20) / 4.0).substr(0, 5);
      return {"(" + k + ")", "(" + k + ")"};
    }
    switch (R(5)) {
      case 0:
      case 1: {
        const char* op[] = {"+", "-", "*"};
        const char* o = op[R(3)];
        TExpr a = Float(depth - 1), b = R(2) ? Float(depth - 1) : Int(0);
        return {"(" + a.Ours + " " + o + " " + b.Ours + ")",
                "(" + a.Sql + " " + o + " " + b.Sql + ")"};
      }
      case 2: {
        TExpr a = Float(depth - 1);
        return {"ABS(" + a.Ours + ")", "abs(" + a.Sql + ")"};
      }
      case 3: {
        TExpr a = Float(depth - 1);
        return {"ROUND(" + a.Ours + ")", "round(" + a.Sql + ")"};
      }
      default: {
        TExpr a = Float(depth - 1), b = Float(depth - 1);
        return {"COALESCE(" + a.Ours + ", " + b.Ours + ")",
                "coalesce(" + a.Sql + ", " + b.Sql + ")"};
      }
    }
  }

  // A number for a comparison: an integer, a float, or a quotient.
  TExpr Number(int depth) {
    switch (R(5)) {
      // A divisor of 0 or NULL can be drawn and gives NULL in both languages. Quotients occur only
      // here, directly under a comparison, so an inexact one such as 1 / 3 never enters further
      // arithmetic.
      case 0: {
        TExpr a = Int(0), b = Int(0);
        return {"(" + a.Ours + " / " + b.Ours + ")",
                "(CAST(" + a.Sql + " AS REAL) / " + b.Sql + ")"};
      }
      case 1:
      case 2:
        return Float(depth);
      default:
        return Int(depth);
    }
  }

  // A text; Mixed allows upper-case results (compared for equality only).
  TExpr Str(int depth, bool mixed) {
    if (depth <= 0 || R(10) < 4) {
      if (R(3)) {
        const char* c = R(2) ? "S1" : "S2";
        return {c, c};
      }
      const std::string k = Letters(1, 3);
      return {"'" + k + "'", "'" + k + "'"};
    }
    // UPPER must stay the last case: drawing from 6 instead of 7 leaves it out when the caller
    // will order the texts. The nested calls pass mixed on, so the limit holds at every depth.
    switch (R(mixed ? 7 : 6)) {
      case 0: {
        TExpr a = Str(depth - 1, mixed), b = Str(depth - 1, mixed);
        return {"(" + a.Ours + " || " + b.Ours + ")",
                "(coalesce(" + a.Sql + ", '') || coalesce(" + b.Sql + ", ''))"};
      }
      case 1: {
        TExpr a = Str(depth - 1, mixed);
        // Starts run from 1 to 4 and counts from 0 to 3, so some results are empty. nullif then
        // gives the NULL that SUBSTRING gives: 'ab' from 3 is NULL on both sides.
        const std::string from = std::to_string(1 + R(4));
        if (R(2))
          return {"SUBSTRING(" + a.Ours + " FROM " + from + ")",
                  "nullif(substr(" + a.Sql + ", " + from + "), '')"};
        const std::string n = std::to_string(R(4));
        return {"SUBSTRING(" + a.Ours + " FROM " + from + " FOR " + n + ")",
                "nullif(substr(" + a.Sql + ", " + from + ", " + n + "), '')"};
      }
      case 2: {
        TExpr a = Str(depth - 1, mixed);
        const char* how[] = {"LEADING", "TRAILING", "BOTH"};
        const char* fn[] = {"ltrim", "rtrim", "trim"};
        const int i = R(3);
        const std::string c(1, static_cast<char>('a' + R(3)));
        return {std::string("TRIM(") + how[i] + " '" + c + "' FROM " + a.Ours + ")",
                std::string("nullif(") + fn[i] + "(" + a.Sql + ", '" + c + "'), '')"};
      }
      case 3: {
        TExpr a = Str(depth - 1, mixed);
        // The replacement may be empty, which deletes the matches. It is then written as #0,
        // because an empty literal would be read as NULL and not as a text of no characters.
        const std::string from = Letters(1, 2), to = Letters(0, 2);
        const std::string toOurs = to.empty() ? "#0" : "'" + to + "'";
        return {"REPLACE('" + from + "' WITH " + toOurs + " IN " + a.Ours + ")",
                "nullif(replace(" + a.Sql + ", '" + from + "', '" + to + "'), '')"};
      }
      case 4: {
        TExpr a = Str(depth - 1, mixed);
        return {"LOWER(" + a.Ours + ")", "nullif(lower(" + a.Sql + "), '')"};
      }
      case 5: {
        TExpr c = Cond(depth - 1), a = Str(depth - 1, mixed), b = Str(depth - 1, mixed);
        return {"IF(" + c.Ours + ", " + a.Ours + ", " + b.Ours + ")",
                "(CASE WHEN " + c.Sql + " THEN " + a.Sql + " ELSE " + b.Sql + " END)"};
      }
      default: {
        TExpr a = Str(depth - 1, mixed);
        return {"UPPER(" + a.Ours + ")", "nullif(upper(" + a.Sql + "), '')"};
      }
    }
  }

  // An ordering comparison of numbers: False with one NULL operand; two
  // NULL operands compare their zero values.
  static std::string Order(const std::string& a, const std::string& op, const std::string& b) {
    // SQLite's answer stands unless it is NULL, which means that an operand is NULL. The fallback
    // is 1 only if both are NULL and the operator holds for two zeros: NULL >= NULL gives 1, while
    // NULL > NULL and NULL >= 3 give 0.
    return "coalesce(" + a + " " + op + " " + b + ", (" + a + " IS NULL AND " + b +
           " IS NULL AND (0 " + op + " 0)))";
  }

  // Equality is handled first because it treats NULL alike for numbers and texts. The flag texts
  // matters for the ordering operators alone, where NULL < 'a' is true but NULL < 3 is false.
  static TExpr Compare(const TExpr& a, const char* op, const TExpr& b, bool texts) {
    const std::string o = op;
    std::string sql;
    if (o == "=")
      sql = "(" + a.Sql + " IS " + b.Sql + ")";
    else if (o == "<>")
      sql = "(" + a.Sql + " IS NOT " + b.Sql + ")";
    else if (texts)
      sql = "(coalesce(" + a.Sql + ", '') " + o + " coalesce(" + b.Sql + ", ''))";
    else
      sql = Order(a.Sql, o, b.Sql);
    return {"(" + a.Ours + " " + o + " " + b.Ours + ")", sql};
  }

  // Every SQLite text returned here yields 0 or 1, never NULL, through IS, coalesce or Order. The
  // NOT, AND, OR and CASE built around it depend on that, since NOT of a NULL would stay NULL and
  // lose the row. At depth 0 or below, only the first seven forms, which contain no direct Cond
  // call, are drawn.
  TExpr Cond(int depth) {
    const char* ops[] = {"=", "<>", "<", ">", "<=", ">="};
    const int pick = depth <= 0 ? R(7) : R(10);
    switch (pick) {
      case 0:
      case 1:
        return Compare(Number(depth - 1), ops[R(6)], Number(depth - 1), false);
      case 2: {
        const char* op = ops[R(6)];
        // True for = and <> only: one starts with '=', the other has '>' in second place. For the
        // ordering operators it keeps upper-case letters out of both operands.
        const bool equality = op[0] == '=' || op[1] == '>';
        return Compare(Str(depth - 1, equality), op, Str(depth - 1, equality), true);
      }
      case 3: {
        TExpr s = Str(depth - 1, true);
        std::string pattern;
        const int n = 1 + R(4);
        for (int i = 0; i < n; ++i) pattern += "ab%_"[R(4)];
        if (R(2))
          return {"(" + s.Ours + " LIKE '" + pattern + "')",
                  "coalesce(" + s.Sql + " LIKE '" + pattern + "', 0)"};
        return {"(" + s.Ours + " NOT LIKE '" + pattern + "')",
                "coalesce(" + s.Sql + " NOT LIKE '" + pattern + "', 1)"};
      }
      case 4: {
        TExpr x = Int(depth - 1);
        const bool negated = R(3) == 0;
        // SQLite's IN gives NULL when nothing matches and the list holds a NULL. A chain of IS
        // tests avoids this: I1 IN (3, NULL) becomes (I1 IS 3) OR (I1 IS NULL), which is true for
        // a NULL I1.
        std::string ours = "(" + x.Ours + (negated ? " NOT IN (" : " IN (");
        std::string sql;
        const int n = 1 + R(3);
        for (int i = 0; i < n; ++i) {
          const bool null = R(6) == 0;
          const std::string k = null ? "NULL" : std::to_string(R(21) - 10);
          ours += (i ? ", " : "") + k;
          sql += (i ? " OR " : "") + ("(" + x.Sql + " IS " + k + ")");
        }
        return {ours + "))", std::string(negated ? "NOT " : "") + "(" + sql + ")"};
      }
      case 5: {
        // Two separate ordering tests apply the NULL rules to each bound by itself. The bounds are
        // drawn independently, so the low one may exceed the high one.
        TExpr x = Number(depth - 1), lo = Int(0), hi = Int(0);
        const bool negated = R(3) == 0;
        const std::string sql =
            "(" + Order(x.Sql, ">=", lo.Sql) + " AND " + Order(x.Sql, "<=", hi.Sql) + ")";
        return {"(" + x.Ours + (negated ? " NOT BETWEEN " : " BETWEEN ") + lo.Ours + " AND " +
                    hi.Ours + ")",
                negated ? "(NOT " + sql + ")" : sql};
      }
      case 6: {
        if (R(2)) return {"Flag", "(Flag IS 1)"};
        char date[32];
        std::snprintf(date, sizeof date, "2020-0%d-%02d", 1 + R(3), 1 + R(28));
        const TExpr d{"D", "D"};
        const TExpr k{std::string("'") + date + "'", std::string("'") + date + "'"};
        // The flag is false although SQLite keeps D as text. With true, a NULL date would be read
        // as the empty text and sort before every date, while an ordering with one NULL operand
        // must be false.
        return Compare(d, ops[R(6)], k, false);
      }
      case 7: {
        TExpr a = Cond(depth - 1), b = Cond(depth - 1);
        return {"(" + a.Ours + " AND " + b.Ours + ")", "(" + a.Sql + " AND " + b.Sql + ")"};
      }
      case 8: {
        TExpr a = Cond(depth - 1), b = Cond(depth - 1);
        return {"(" + a.Ours + " OR " + b.Ours + ")", "(" + a.Sql + " OR " + b.Sql + ")"};
      }
      default: {
        TExpr a = Cond(depth - 1);
        return {"(NOT " + a.Ours + ")", "(NOT " + a.Sql + ")"};
      }
    }
  }

 private:
  std::mt19937 rng_;
};

struct TSqlite {
  sqlite3* Db = nullptr;
  TSqlite() {
    EXPECT_EQ(sqlite3_open(":memory:", &Db), SQLITE_OK);
    // By default SQLite's LIKE ignores the case of ASCII letters, which LIKE in this language does
    // not.
    Exec("PRAGMA case_sensitive_like = ON");
    Exec(
        "CREATE TABLE t (id INTEGER PRIMARY KEY, I1 INTEGER, I2 INTEGER, F REAL, S1 TEXT, S2 TEXT, "
        "D TEXT, Flag INTEGER)");
  }
  ~TSqlite() { sqlite3_close(Db); }
  void Exec(const std::string& sql) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(Db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << sql << ": " << (error ? error : "");
    sqlite3_free(error);
  }
  // Ids come in ascending order, the order in which the test collects its own, so the vectors
  // compare directly. A text that SQLite refuses is reported as a failure and gives an empty list.
  std::vector<int> Ids(const std::string& where) {
    std::vector<int> ids;
    sqlite3_stmt* st = nullptr;
    const std::string sql = "SELECT id FROM t WHERE " + where + " ORDER BY id";
    if (sqlite3_prepare_v2(Db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sqlite3_errmsg(Db) << " in " << sql;
      return ids;
    }
    while (sqlite3_step(st) == SQLITE_ROW) ids.push_back(sqlite3_column_int(st, 0));
    sqlite3_finalize(st);
    return ids;
  }
};

// Loads the same 60 rows into both engines and compares, for each of 800 conditions, which rows
// pass. On this side the parsed tree, the prepared tree and the result token must first agree row
// by row. The fixed seed makes a failing expression come up again on the next run.
TEST(EvaluatorSqliteTest, RandomExpressionsAgreeWithSqlite) {
  const int64_t tokensBefore = ExpTokensInUse();
  TGenerator gen(20261212);
  constexpr int kRows = 60;
  std::vector<TFakeRecord> rows;
  TSqlite sqlite;
  for (int id = 1; id <= kRows; ++id) {
    // A NULL draw leaves the field untouched, so the test relies on a new record's fields starting
    // as NULL.
    TFakeRecord r(Columns().size());
    auto null = [&] { return gen.R(7) == 0; };
    std::string values = std::to_string(id);
    auto add = [&](const std::string& v) { values += ", " + v; };
    if (null())
      add("NULL");
    else {
      const int32_t v = gen.R(21) - 10;
      r.Set<int32_t>(fI1, v);
      add(std::to_string(v));
    }
    if (null())
      add("NULL");
    else {
      const int32_t v = gen.R(21) - 10;
      r.Set<int32_t>(fI2, v);
      add(std::to_string(v));
    }
    if (null())
      add("NULL");
    else {
      const double v = (gen.R(41) - 20) / 4.0;
      r.Set<double>(fF, v);
      add(std::to_string(v));
    }
    for (uint16_t f : {fS1, fS2}) {
      const std::string s = gen.Letters(0, 4);
      // The engine keeps no empty texts: they are NULL.
      if (s.empty() || null())
        add("NULL");
      else {
        r.SetText(f, s);
        add("'" + s + "'");
      }
    }
    if (null())
      add("NULL");
    else {
      const int month = 1 + gen.R(3), day = 1 + gen.R(28);
      r.Set<int32_t>(
          fD, static_cast<int32_t>(platform::EncodeDate(2020, month, day)) + platform::kDateDelta);
      char text[32];
      std::snprintf(text, sizeof text, "'2020-%02d-%02d'", month, day);
      add(text);
    }
    if (null())
      add("NULL");
    else {
      const uint16_t b = static_cast<uint16_t>(gen.R(2));
      r.Set<uint16_t>(fB, b);
      add(std::to_string(b));
    }
    sqlite.Exec("INSERT INTO t VALUES (" + values + ")");
    rows.push_back(std::move(r));
  }

  TFakeColumns columns(Columns());
  int compared = 0;
  for (int i = 0; i < 800; ++i) {
    const TExpr e = gen.Cond(1 + gen.R(4));
    SCOPED_TRACE(e.Ours + "  <=>  " + e.Sql);
    TExpTreeHolder tree;
    TExpTreeHolder prepared;
    // A text that does not parse is reported and skipped; compared then stays below 800 and the
    // final check fails too.
    try {
      tree.reset(test::ParseCheckedFilter(columns, e.Ours));
      prepared.reset(PrepareFilterTree(tree.get(), nullptr, nullptr, 0, 0, false, false));
    } catch (const EOrdoEngineError& error) {
      ADD_FAILURE() << error.what();
      continue;
    }
    std::vector<int> ours;
    for (int id = 1; id <= kRows; ++id) {
      TFakeRecord& r = rows[static_cast<size_t>(id - 1)];
      const bool plain = EvaluateCondition(tree.get(), &r, nullptr, &TFakeRecord::Read, 0, 0);
      const bool fast = EvaluateCondition(prepared.get(), &r, nullptr, &TFakeRecord::Read, 0, 0);
      ASSERT_EQ(plain, fast) << "row " << id;
      // The token-producing evaluation gives the same answer.
      TTokenHolder value(EvaluateExpression(tree.get(), &r, nullptr, &TFakeRecord::Read, 0, 0));
      ASSERT_EQ(values::LoadFlag(*value) != 0, plain) << "row " << id;
      if (plain) ours.push_back(id);
    }
    // On a difference, the values of the rows accepted here are printed first; the assertion after
    // the loop then shows both id lists and stops the test. Rows that SQLite alone returned appear
    // only in those lists.
    if (ours != sqlite.Ids(e.Sql)) {
      for (int id : ours)
        ADD_FAILURE() << "row " << id << ": " << [&] {
          std::string s;
          sqlite3_stmt* st = nullptr;
          // quote writes NULL as a word. Without it, one NULL column would make the whole joined
          // text NULL.
          sqlite3_prepare_v2(sqlite.Db,
                             ("SELECT quote(I1)||' '||quote(I2)||' '||quote(F)||' '||quote(S1)||' "
                              "'||quote(S2)||' '||quote(D)||' '||quote(Flag) FROM t WHERE id = " +
                              std::to_string(id))
                                 .c_str(),
                             -1, &st, nullptr);
          if (sqlite3_step(st) == SQLITE_ROW)
            s = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
          sqlite3_finalize(st);
          return s;
        }();
    }
    ASSERT_EQ(ours, sqlite.Ids(e.Sql));
    ++compared;
  }
  EXPECT_EQ(compared, 800);
  // The trees and result tokens of a round are released when it ends, so the pool count must be
  // back where it began.
  EXPECT_EQ(ExpTokensInUse(), tokensBefore);
}

}  // namespace
}  // namespace ordo
