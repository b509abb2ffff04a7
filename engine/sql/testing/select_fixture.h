#pragma once
// The test kit of SELECT: tables made by CREATE TABLE and filled through a
// cursor's posts, statements run on a fresh statement, and the rows and
// column names of a canned result as texts.

#include <gtest/gtest.h>

#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/cursor_rows.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/sql/testing/statement_fixture.h"

namespace ordo::sql::test {

// One value as a text: "-" for NULL, integers in decimal, floats with %g
// (all 17 digits when precise).
inline std::string ValueText(const ordo::test::TFieldValue& value, bool precise = false) {
  if (std::holds_alternative<std::monostate>(value)) return "-";
  if (const auto* i = std::get_if<int64_t>(&value)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&value)) {
    char text[64];
    std::snprintf(text, sizeof text, precise ? "%.17g" : "%g", *d);
    return text;
  }
  return std::get<std::string>(value);
}

// Every record of the cursor from the first, its values joined by "|"
// (hidden columns left out).
inline std::vector<std::string> CursorRows(TDataCursor& cursor, bool precise = false) {
  std::vector<std::string> rows;
  std::vector<uint8_t> buffer(cursor.GetRecordSize());
  std::vector<bool> hidden;
  for (uint16_t p = 1; p <= cursor.GetTable()->GetFieldCount(); ++p) {
    TFieldDescriptor field{};
    cursor.GetTable()->GetFieldDescriptor(p, field);
    hidden.push_back(field.Hidden != 0);
  }
  cursor.SetToBegin();
  while (cursor.GetNextRecord(buffer.data()) == 0) {
    std::string row;
    const auto values = ordo::test::DecodeRecord(*cursor.GetTable(), buffer.data());
    for (size_t i = 0; i < values.size(); ++i) {
      if (hidden[i]) continue;
      if (!row.empty()) row += "|";
      row += ValueText(values[i], precise);
    }
    rows.push_back(row);
  }
  return rows;
}

// The column names of the cursor, in order.
inline std::vector<std::string> CursorColumnNames(const TDataCursor& cursor) {
  std::vector<std::string> names;
  for (uint16_t p = 1; p <= cursor.GetFieldCount(); ++p) {
    TFieldDescriptor field{};
    cursor.GetFieldDescAt(p, field);
    names.push_back(field.Name.Str());
  }
  return names;
}

// A statement and the rows it must give.
struct TRowsCase {
  const char* Sql;
  std::vector<std::string> Expected;
};

class TSelectFixture : public TStatementFixture {
 protected:
  // Result tables go to the test's own folder, never to a folder other
  // tests share.
  TSelectFixture() { Engine.Session().SetPrivateDir(Engine.FolderPath()); }

  // Rows appended through a cursor's posts (values by field position, the
  // auto-increment field skipped).
  void Fill(std::string_view table, const std::vector<ordo::test::TRecordValues>& rows) {
    TDataCursor cursor(Engine.Directory());
    cursor.SetTableName(table);
    cursor.OpenCursor();
    for (const auto& row : rows) ordo::test::AppendRow(cursor, row);
    cursor.CloseCursor();
  }
  // Prepares and executes a SELECT on a new statement; the rows of its
  // result.
  std::vector<std::string> Select(std::string_view text) {
    Statement = std::make_unique<TQueryStatement>(Engine.Directory());
    Statement->Prepare(text);
    TDataCursor* result = nullptr;
    Statement->Execute(result);
    EXPECT_NE(result, nullptr) << text;
    if (result == nullptr) return {};
    return CursorRows(*result);
  }
  // The rows of the statement's result after another execution.
  std::vector<std::string> Again() {
    TDataCursor* result = nullptr;
    Statement->Execute(result);
    return CursorRows(*result);
  }
  // Each statement gives its rows.
  void ExpectRows(std::span<const TRowsCase> cases) {
    for (const TRowsCase& c : cases) EXPECT_EQ(Select(c.Sql), c.Expected) << c.Sql;
  }
  // The table's files verified (no repair) with exclusive access: true
  // when clean. The statement goes first (its cursors may hold the table).
  bool VerifiesClean(std::string_view table) {
    Statement.reset();
    TDataCursor cursor(Engine.Directory());
    cursor.SetTableName(table);
    cursor.SetExclusive(true);
    return cursor.RepairTable({.VerifyOnly = true, .BackupCopies = false});
  }
  TDataCursor& Result() { return *Master().ResultCursor; }
  std::vector<std::string> Names() { return CursorColumnNames(Result()); }
  // The source table of a correlation name.
  TSourceTable& Source(std::string_view correlation) {
    TSourceTable* table = Master().FindSourceTable(correlation);
    EXPECT_NE(table, nullptr) << correlation;
    return *table;
  }
};

}  // namespace ordo::sql::test
