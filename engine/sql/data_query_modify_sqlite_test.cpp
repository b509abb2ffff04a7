// INSERT, UPDATE and DELETE beside SQLite: random sequences of the dialect
// the two share (a DELETE through a join is a rowid sub-select on SQLite's
// side) change both; after each statement the tables hold the same rows and
// RowsAffected equals SQLite's changes() (MARVOLEN_SQL_DIFF_ROUNDS and
// MARVOLEN_SQL_DIFF_SEED for more or other sequences).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/sql/testing/select_fixture.h"
#include "engine/sql/testing/sqlite_memory.h"

namespace ordo::sql {
namespace {

using Rows = std::vector<std::string>;

// Unset, non-numeric, zero and negative values all give the fallback, so a seed of 0 cannot be
// chosen.
int EnvOr(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

class ModifySqliteTest : public test::TSelectFixture {
 protected:
  // Neither table has a key and no order is asked of either side, so rows compare as sorted lists.
  // Duplicates stay in, and a row inserted once too often still shows.
  Rows Sorted(Rows rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  // Reads through a cursor of its own instead of a SELECT, so the check does not rest on the query
  // code under test.
  Rows EngineTable(std::string_view name) {
    TDataCursor cursor(Engine.Directory());
    cursor.SetTableName(name);
    cursor.OpenCursor();
    Rows rows = test::CursorRows(cursor);
    cursor.CloseCursor();
    return Sorted(rows);
  }
};

TEST_F(ModifySqliteTest, RandomChangesGiveSqlitesRows) {
  test::TSqliteMemory lite;
  for (const char* table :
       {"a (id INTEGER, k INTEGER, v INTEGER, s CHAR(8))", "b (k INTEGER, w INTEGER)"}) {
    Run(std::string("CREATE TABLE ") + table);
    lite.Exec(std::string("CREATE TABLE ") + table);
  }
  // A fixed default seed repeats the same sequence on each run of a given build.
  std::mt19937 random(static_cast<uint32_t>(EnvOr("MARVOLEN_SQL_DIFF_SEED", 53)));
  const auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  const auto n = [&](int low, int high) { return std::to_string(pick(low, high)); };
  const char* texts[] = {"uno", "dos", "tres", "cuatro"};
  const int rounds = EnvOr("MARVOLEN_SQL_DIFF_ROUNDS", 250);
  int changedRows = 0;
  for (int round = 0; round < rounds; ++round) {
    std::string mine;
    std::string theirs;
    switch (pick(0, 10)) {
      case 0:
      case 1:
        mine = "INSERT INTO a VALUES (" + n(1, 999) + ", " + n(0, 9) + ", " + n(0, 50) + ", '" +
               texts[pick(0, 3)] + "')";
        break;
      case 2:
        mine = "INSERT INTO a (k, v) VALUES (" + n(0, 9) + ", " + n(0, 50) + ")";
        break;
      case 3:
        mine = "INSERT INTO b VALUES (" + n(0, 9) + ", " + n(0, 9) + ")";
        break;
      case 4:
        mine = "INSERT INTO a (k, v) SELECT k, w FROM b WHERE w > " + n(0, 9);
        break;
      case 5:
        // Source and target are the same table: three matching rows must add exactly three, so the
        // select must not pick up the rows it appends.
        mine = "INSERT INTO a SELECT * FROM a WHERE k = " + n(0, 9);
        break;
      case 6:
        mine = "UPDATE a SET v = v + " + n(1, 5) + " WHERE k < " + n(0, 9);
        break;
      // The bounds let through v from 41 to 49 at most, so k stays within 1 to 9: k 3, v 45
      // becomes k 5, v 3. A bound of 41 matches nothing.
      case 7:
        // Both values read from the row as it was.
        mine = "UPDATE a SET k = v - 40, v = k WHERE v > 40 AND v < " + n(41, 50);
        break;
      case 8:
        mine = "DELETE FROM a WHERE v > " + n(20, 60) + " AND k < " + n(0, 9);
        break;
      case 9: {
        // Drawn once, because both texts must carry the same number. A row of a that joins several
        // rows of b is deleted, and counted, once on SQLite's side.
        const std::string w = n(0, 9);
        mine = "DELETE FROM a JOIN b ON a.k = b.k WHERE b.w > " + w;
        theirs =
            "DELETE FROM a WHERE rowid IN (SELECT a.rowid FROM a JOIN b ON a.k = b.k "
            "WHERE b.w > " +
            w + ")";
        break;
      }
      default:
        mine = "DELETE FROM b WHERE w = " + n(0, 9);
        break;
    }
    if (theirs.empty()) theirs = mine;
    SCOPED_TRACE("round " + std::to_string(round) + ": " + mine);
    // The count is copied out before the reset destroys the statement that holds it.
    const int32_t rows = Run(mine).RowsAffected;
    Statement.reset();
    lite.Exec(theirs);
    EXPECT_EQ(rows, lite.Changes());
    changedRows += rows;
    for (const char* table : {"a", "b"})
      EXPECT_EQ(EngineTable(table), Sorted(lite.Rows(std::string("SELECT * FROM ") + table, "-")))
          << table;
    // After one difference the tables no longer match, so later rounds would only repeat it.
    if (HasFailure()) return;
    // The tables stay small.
    if (EngineTable("a").size() > 300) {
      Run("DELETE FROM a WHERE k > 2");
      lite.Exec("DELETE FROM a WHERE k > 2");
    }
  }
  // Guards against a sequence that matches SQLite by changing hardly anything: 250 rounds must
  // change at least 251 rows, trimming not counted.
  EXPECT_GT(changedRows, rounds);
}

}  // namespace
}  // namespace ordo::sql
