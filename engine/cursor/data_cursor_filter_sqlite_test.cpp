// Differential test against SQLite: random filters over a random table of a
// byte-order database, with the same indexes on both sides, show the rows
// SQLite's WHERE selects, in physical and index order. Each condition has two
// texts; the SQLite text spells out where the two languages' rules differ,
// as the expression language's own SQLite test does: logic here is
// two-valued (= and <> treat NULL as a value, IS and IS NOT there; an
// ordering, BETWEEN, IN or LIKE with one NULL operand is False, wrapped in
// COALESCE there, and an ordering of two NULLs compares zero values), LIKE is case-sensitive (GLOB
// there), texts are compared for equality only and hold lower-case letters, and dates are day
// numbers there.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_directory.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/cursor/testing/table_check.h"
#include "platform/format_settings.h"

namespace ordo {
namespace {

using test::DecodeRecord;
using test::EncodeRecord;
using test::TEngineFixture;
using test::TRecordValues;
using test::TTableLayout;
using Bytes = std::vector<uint8_t>;

// Fills one table through the engine, copies the surviving rows into an in-memory SQLite table,
// then runs paired conditions on both and compares the IDs. TGenerator draws rows first and
// conditions afterwards from one seeded stream, so an added or removed draw changes whatever is
// generated after it. The copy is made after the deletes and carries the IDs the engine assigned,
// which lets IDs alone identify rows. These constants are zero-based places in a decoded row,
// while the index definitions below number the same fields from 1.
enum : size_t { kId, kNombre, kNumero, kFecha, kActivo, kCantidad, kTexto };

TTableDefinition Definition() {
  TTableLayout layout;
  layout.Fields = {{"ID", eftInteger, 0, efsAutoInc},
                   {"NOMBRE", eftString, 12},
                   {"NUMERO", eftInteger},
                   {"FECHA", eftDate},
                   {"ACTIVO", eftBoolean},
                   {"CANTIDAD", eftSmallInt},
                   {"TEXTO", eftString, 40}};
  layout.Primary = {"", {1}, true};
  layout.Secondary = {{"PorNombre", {2}},
                      {"PorNumero", {3}},
                      {"PorFecha", {4}},
                      {"PorActivo", {5}},
                      {"PorCantidad", {6, 3}}};
  TTableDefinition definition = layout.Definition();
  // Position 0 belongs to the primary index, so 2 is PorNumero and 3 is PorFecha. The descending
  // order has its counterpart in the DESC of the SQLite index.
  definition.Indexes[2].Descending = 1;
  definition.Indexes[3].KeyCompression = kcBoth;
  return definition;
}

// Rows and the SQLite condition text both take their dates from here, so the two sides agree on
// the numbering. The year is fixed at 2020, and callers keep to days 1 to 28, which exist in each
// month.
int64_t DayNumber(int month, int day) {
  return int64_t(platform::EncodeDate(2020, uint16_t(month), uint16_t(day))) + platform::kDateDelta;
}

struct TSqlite {
  sqlite3* Db = nullptr;
  TSqlite() {
    // A constructor cannot use the ASSERT macros, which return from the function, so a failed open
    // is recorded and the run goes on.
    EXPECT_EQ(sqlite3_open(":memory:", &Db), SQLITE_OK);
    Exec(
        "CREATE TABLE t (ID INTEGER PRIMARY KEY, NOMBRE TEXT, NUMERO INTEGER, FECHA INTEGER, "
        "ACTIVO INTEGER, CANTIDAD INTEGER, TEXTO TEXT)");
    Exec("CREATE INDEX PorNombre ON t (NOMBRE)");
    Exec("CREATE INDEX PorNumero ON t (NUMERO DESC)");
    Exec("CREATE INDEX PorFecha ON t (FECHA)");
    Exec("CREATE INDEX PorActivo ON t (ACTIVO)");
    Exec("CREATE INDEX PorCantidad ON t (CANTIDAD, NUMERO)");
  }
  ~TSqlite() { sqlite3_close(Db); }
  // The destructor closes the handle, so a copy would close it a second time.
  TSqlite(const TSqlite&) = delete;
  TSqlite& operator=(const TSqlite&) = delete;
  void Exec(const std::string& sql) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(Db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << sql << ": " << (error ? error : "");
    // The message is allocated by SQLite and must be released by it; after a success the pointer
    // is null, which sqlite3_free accepts.
    sqlite3_free(error);
  }
  // IDs come back ascending, the order the test sorts its own list into. Text that SQLite rejects
  // records a failure and gives an empty list, with no statement to finalize.
  std::vector<int64_t> Ids(const std::string& where) {
    std::vector<int64_t> ids;
    sqlite3_stmt* st = nullptr;
    const std::string sql = "SELECT ID FROM t WHERE " + where + " ORDER BY ID";
    if (sqlite3_prepare_v2(Db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sqlite3_errmsg(Db) << " in " << sql;
      return ids;
    }
    while (sqlite3_step(st) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(st, 0));
    sqlite3_finalize(st);
    return ids;
  }
};

std::string SqlValue(const test::TFieldValue& value) {
  if (const auto* n = std::get_if<int64_t>(&value)) return std::to_string(*n);
  // Quotes are not escaped, so a text must contain none; the generator's word lists keep to that.
  if (const auto* s = std::get_if<std::string>(&value)) return "'" + *s + "'";
  return "NULL";
}

// Both texts must select the same rows, and each must stay valid when wrapped in parentheses and
// joined to another.
struct TCondition {
  std::string Ours;
  std::string Sql;
};

class TGenerator {
 public:
  explicit TGenerator(uint32_t seed) : random_(seed) {}
  // Gives 0 to n - 1; n must be positive.
  int Pick(int n) { return static_cast<int>(random_() % uint32_t(n)); }

  // ID is left unset because its column is auto-increment. A column guarded by Pick(n) stays null
  // about once in n rows, and the serial makes each non-null TEXTO distinct.
  TRecordValues Row(int serial) {
    static const char* const kNames[] = {"ana", "berta", "carmen", "dario", "eva", "zoe"};
    static const char* const kWords[] = {"algebra", "botanica", "calculo"};
    TRecordValues v(7);
    if (Pick(6) != 0) v[kNombre] = std::string(kNames[Pick(6)]);
    if (Pick(8) != 0) v[kNumero] = int64_t{Pick(30) - 10};
    if (Pick(6) != 0) v[kFecha] = DayNumber(1 + Pick(3), 1 + Pick(28));
    if (Pick(6) != 0) v[kActivo] = int64_t{Pick(2)};
    if (Pick(5) != 0) v[kCantidad] = int64_t{Pick(20)};
    if (Pick(8) != 0) v[kTexto] = std::string(kWords[Pick(3)]) + " " + std::to_string(serial);
    return v;
  }

  // Depth bounds the recursion: from 3, at most three levels of connectives and eight leaves. Each
  // leaf's SQL yields 0 or 1 and never NULL; otherwise NOT over a NULL would stay NULL and SQLite
  // would leave out a row that the filter shows.
  TCondition Condition(int depth) {
    static const char* const kOps[] = {"=", "<>", "<", "<=", ">", ">="};
    if (depth > 0 && Pick(3) == 0) {
      const TCondition l = Condition(depth - 1);
      const TCondition r = Condition(depth - 1);
      switch (Pick(3)) {
        case 0:
          return {"(" + l.Ours + ") AND (" + r.Ours + ")", "(" + l.Sql + ") AND (" + r.Sql + ")"};
        case 1:
          return {"(" + l.Ours + ") OR (" + r.Ours + ")", "(" + l.Sql + ") OR (" + r.Sql + ")"};
        default:
          // Only the left side is used; the right one was already drawn and has advanced the
          // stream.
          return {"NOT (" + l.Ours + ")", "NOT (" + l.Sql + ")"};
      }
    }
    const std::string op = kOps[Pick(6)];
    const std::string k = std::to_string(Pick(30) - 10);
    // For NUMERO and -4, "<" gives NUMERO < -4 against COALESCE(NUMERO < -4, 0), so a null row
    // fails. With "<>" the SQL is NUMERO IS NOT -4, which a null row passes.
    const auto compare = [&](const std::string& column, const std::string& ours,
                             const std::string& sql) -> TCondition {
      if (op == "=") return {column + " = " + ours, "(" + column + " IS " + sql + ")"};
      if (op == "<>") return {column + " <> " + ours, "(" + column + " IS NOT " + sql + ")"};
      return {column + " " + op + " " + ours, "COALESCE(" + column + " " + op + " " + sql + ", 0)"};
    };
    const int month = 1 + Pick(3);
    const int day = 1 + Pick(28);
    char date[32];
    // The quotes are part of the literal, as in '2020-03-28'.
    std::snprintf(date, sizeof date, "'2020-%02d-%02d'", month, day);
    const std::string dayNumber = std::to_string(DayNumber(month, day));
    switch (Pick(12)) {
      case 0:
        return compare("NUMERO", k, k);
      case 1: {
        const std::string n = std::to_string(Pick(20));
        return compare("CANTIDAD", n, n);
      }
      case 2:
        return compare("FECHA", date, dayNumber);
      case 3: {
        const std::string b = std::to_string(Pick(20));
        // The bounds may be reversed, as in 15 and 3: BETWEEN then selects nothing and NOT BETWEEN
        // every row, nulls included, since NOT is applied outside COALESCE.
        const std::string sql = "COALESCE(NUMERO BETWEEN " + k + " AND " + b + ", 0)";
        return Pick(2) ? TCondition{"NUMERO BETWEEN " + k + " AND " + b, sql}
                       : TCondition{"NUMERO NOT BETWEEN " + k + " AND " + b, "NOT " + sql};
      }
      case 4: {
        // Values may repeat, as in (3, 3, 3); a matching row must still be shown once.
        const std::string list = "(" + k + ", 3, " + std::to_string(Pick(12)) + ")";
        const std::string sql = "COALESCE(NUMERO IN " + list + ", 0)";
        return Pick(2) ? TCondition{"NUMERO IN " + list, sql}
                       : TCondition{"NUMERO NOT IN " + list, "NOT " + sql};
      }
      case 5:
        return Pick(2) ? TCondition{"NUMERO IS NULL", "NUMERO IS NULL"}
                       : TCondition{"FECHA IS NOT NULL", "FECHA IS NOT NULL"};
      case 6:
        return Pick(2) ? TCondition{"ACTIVO = TRUE", "ACTIVO IS 1"}
                       : TCondition{"ACTIVO <> FALSE", "ACTIVO IS NOT 0"};
      case 7: {
        // No row is named luis, so equality with it selects nothing and <> selects every row.
        static const char* const kNames[] = {"ana", "carmen", "zoe", "luis"};
        const std::string name = std::string("'") + kNames[Pick(4)] + "'";
        return Pick(2) ? TCondition{"NOMBRE = " + name, "(NOMBRE IS " + name + ")"}
                       : TCondition{"NOMBRE <> " + name, "(NOMBRE IS NOT " + name + ")"};
      }
      case 8:
        return Pick(2) ? TCondition{"TEXTO LIKE 'calculo%'", "COALESCE(TEXTO GLOB 'calculo*', 0)"}
                       : TCondition{"NOMBRE IS NULL", "NOMBRE IS NULL"};
      case 9: {
        // Column against column: = and <> treat NULL as a value.
        if (op == "=") return {"NUMERO = CANTIDAD", "(NUMERO IS CANTIDAD)"};
        if (op == "<>") return {"NUMERO <> CANTIDAD", "(NUMERO IS NOT CANTIDAD)"};
        // An ordering of two NULLs compares their zero values.
        return {"NUMERO " + op + " CANTIDAD",
                "(CASE WHEN NUMERO IS NULL AND CANTIDAD IS NULL THEN 0 " + op +
                    " 0 ELSE COALESCE(NUMERO " + op + " CANTIDAD, 0) END)"};
      }
      case 10: {
        // Constant first.
        const std::string mirrored = op == "<"    ? ">"
                                     : op == "<=" ? ">="
                                     : op == ">"  ? "<"
                                     : op == ">=" ? "<="
                                                  : op;
        TCondition c = compare("NUMERO", k, k);
        // Only the engine's text is turned round: with "<" and 5 it reads 5 > NUMERO, while the
        // SQL keeps NUMERO < 5.
        c.Ours = k + " " + mirrored + " NUMERO";
        return c;
      }
      default: {
        const std::string id = std::to_string(1 + Pick(300));
        return compare("ID", id, id);
      }
    }
  }

 private:
  std::mt19937 random_;
};

TEST(FilterSqliteTest, RandomFiltersSelectTheRowsSqliteSelects) {
  TEngineFixture engine;
  TDataTable* created = nullptr;
  ASSERT_EQ(engine.Directory().CreateTable("Temas", Definition(), false, false, created), 0);
  ASSERT_EQ(engine.Directory().CloseTable(created), 0);
  TGenerator gen(24);
  TSqlite sqlite;
  {
    auto writer = engine.OpenCursor("Temas", true);
    for (int i = 1; i <= 700; ++i) {
      Bytes buffer = EncodeRecord(*writer->GetTable(), gen.Row(i));
      writer->AppendRecord(buffer.data());
      // Deleting after every ninth append removes 77 of 700 records and leaves 623, so filters
      // also run over a table that has had deletions.
      if (i % 9 == 0) {
        ASSERT_EQ(writer->GetCurrentRecord(buffer.data()), 0);
        writer->DeleteRecord(buffer.data());
      }
    }
    for (const TRecordValues& row : test::ReadAll(*writer)) {
      std::string values;
      // The separator depends on the text so far being empty, which holds only before the first
      // value, as SqlValue gives at least two quotes, a digit or NULL.
      for (const auto& value : row) values += (values.empty() ? "" : ", ") + SqlValue(value);
      sqlite.Exec("INSERT INTO t VALUES (" + values + ")");
    }
  }
  auto cursor = engine.OpenCursor("Temas");
  TDataCursor& c = *cursor;
  static const char* const kOrders[] = {"", "PorNumero", "PorFecha", "PorCantidad"};
  int narrowed = 0;
  for (int trial = 0; trial < 160; ++trial) {
    c.SetIndexName(kOrders[trial % 4]);
    const TCondition condition = gen.Condition(3);
    SCOPED_TRACE(condition.Ours + "  <=>  " + condition.Sql);
    // Order, Estimate and Limit cycle with periods 4, 3 and 2, so their pattern repeats every 12
    // trials. Trial 5, for example, uses PorNumero with Estimate on and Limit off.
    TFilter* filter = c.AddFilter(condition.Ours, nullptr, nullptr, nullptr,
                                  {.Estimate = trial % 3 != 0, .Limit = trial % 2 == 0});
    c.ActivateFilter(filter);
    const std::vector<int64_t> expected = sqlite.Ids(condition.Sql);
    std::vector<int64_t> shown;
    for (const TRecordValues& row : test::ReadAll(c)) shown.push_back(std::get<int64_t>(row[kId]));
    // The walk follows the chosen order, so it is sorted to match SQLite's list. Duplicates are
    // kept, and a row shown twice fails the comparison.
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(c.GetRecordCount(), expected.size());
    // Counts conditions that select something but not nearly all of the 623 rows; the final check
    // needs more than 60, so agreement on empty or full results alone cannot pass.
    if (!expected.empty() && expected.size() < 600) ++narrowed;
    // The cursor is reused, and a filter left active would also restrict the next trial's rows.
    c.DropFilter(filter);
  }
  EXPECT_GT(narrowed, 60);
}

}  // namespace
}  // namespace ordo
