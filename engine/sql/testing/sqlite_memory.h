#pragma once
// An in-memory SQLite database that the differential tests ask the same
// questions as the engine; its rows come back as texts to compare with the
// engine's.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <string_view>
#include <vector>

namespace ordo::sql::test {

class TSqliteMemory {
 public:
  TSqliteMemory() { EXPECT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK); }
  ~TSqliteMemory() { sqlite3_close(db_); }
  TSqliteMemory(const TSqliteMemory&) = delete;
  TSqliteMemory& operator=(const TSqliteMemory&) = delete;

  void Exec(const std::string& sql) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "") << " in " << sql;
    sqlite3_free(error);
  }

  // The rows the last INSERT, UPDATE or DELETE changed.
  int Changes() const { return sqlite3_changes(db_); }

  // Every row of the query, its columns as texts joined by "|" (nullText
  // for NULL); a query SQLite refuses is a test failure and gives no rows.
  std::vector<std::string> Rows(const std::string& sql, std::string_view nullText) {
    std::vector<std::string> rows;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sqlite3_errmsg(db_) << " in " << sql;
      return rows;
    }
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string row;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        if (c > 0) row += "|";
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
        row += text == nullptr ? std::string(nullText) : std::string(text);
      }
      rows.push_back(row);
    }
    sqlite3_finalize(st);
    return rows;
  }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace ordo::sql::test
