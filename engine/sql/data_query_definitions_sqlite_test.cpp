// Differential test against SQLite: the same CREATE TABLE and CREATE INDEX
// texts run on both sides (some indexes made before the rows are loaded,
// some after), the same random rows loaded, and every index's order read
// through the cursor equals SQLite's ORDER BY over the indexed columns.
// Texts hold letters and digits only, non-empty or NULL, so byte order (the
// engine's for language 0) and SQLite's BINARY collation agree; rows that
// tie on the key may come in any order, so the key values are compared.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/testing/restructure_table.h"
#include "engine/sql/testing/sqlite_memory.h"
#include "engine/sql/testing/statement_fixture.h"

namespace ordo::sql {
namespace {

struct TRow {
  int32_t Id = 0;
  std::optional<std::string> Name;
  std::optional<int32_t> Number;
  std::optional<std::string> Code;
};

int Rows() {
  const char* n = std::getenv("MARVOLEN_SQL_DIFF_ROWS");
  return n != nullptr && std::atoi(n) > 0 ? std::atoi(n) : 10000;
}

class DefinitionSqliteTest : public test::TStatementFixture {
 protected:
  // The indexed columns of every record in the index's order, as SQLite
  // prints them.
  std::vector<std::string> IndexOrder(std::string_view index, const std::vector<uint16_t>& fields) {
    TDataCursor cursor(Engine.Directory());
    cursor.SetTableName("s");
    cursor.OpenCursor();
    if (index.empty())
      cursor.SetCurrentIndexNumber(0);
    else
      cursor.SetIndexName(index);
    cursor.SetToBegin();
    std::vector<std::string> rows;
    std::vector<uint8_t> buffer(cursor.GetRecordSize());
    while (cursor.GetNextRecord(buffer.data()) == 0) {
      std::string row;
      for (size_t i = 0; i < fields.size(); ++i) {
        const uint16_t p = fields[i];
        if (i > 0) row += "|";
        TFieldDescriptor field{};
        cursor.GetFieldDescAt(p, field);
        uint8_t value[256] = {};
        bool blank = false;
        cursor.GetField(p, buffer.data(), value, sizeof value, blank);
        if (blank) {
          row += "<null>";
        } else if (field.FieldType == eftString) {
          row += std::string(reinterpret_cast<const char*>(value));
        } else {
          int32_t number = 0;
          std::memcpy(&number, value, 4);
          row += std::to_string(number);
        }
      }
      rows.push_back(row);
    }
    cursor.CloseCursor();
    return rows;
  }
};

TEST_F(DefinitionSqliteTest, IndexOrdersMatchOrderBy) {
  const char* const kCreateTable =
      "CREATE TABLE s (id INTEGER, name CHAR(10), num INTEGER, code CHAR(4), PRIMARY KEY (id))";
  const char* const kEarlyIndexes[] = {"CREATE INDEX byname ON s (name)",
                                       "CREATE INDEX bynumcode ON s (num, code)"};
  const char* const kLateIndexes[] = {"CREATE INDEX bycodename ON s (code, name, num)",
                                      "CREATE UNIQUE INDEX bycodeid ON s (code, id)"};
  test::TSqliteMemory sqlite;
  sqlite.Exec(kCreateTable);
  Run(kCreateTable);
  for (const char* text : kEarlyIndexes) {
    sqlite.Exec(text);
    Run(text);
  }

  std::mt19937 random(20261213);
  const auto word = [&](size_t maxLength) {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string s(1 + random() % maxLength, ' ');
    for (char& c : s) c = kChars[random() % (sizeof kChars - 1)];
    return s;
  };
  const int count = Rows();
  auto cursor = ordo::test::OpenExclusive(Engine.Directory(), "s");
  std::vector<uint8_t> buffer(cursor->GetRecordSize());
  sqlite.Exec("BEGIN");
  for (int32_t id = 1; id <= count; ++id) {
    TRow row;
    row.Id = id;
    if (random() % 10 != 0) row.Name = word(6);
    if (random() % 10 != 0) row.Number = static_cast<int32_t>(random() % 2000) - 1000;
    if (random() % 10 != 0) row.Code = word(2);
    cursor->InitRecord(buffer.data());
    cursor->PutField(1, buffer.data(), &row.Id, 4);
    std::string sql = "INSERT INTO s VALUES (" + std::to_string(id) + ", ";
    if (row.Name) {
      cursor->PutField(2, buffer.data(), row.Name->c_str(),
                       static_cast<uint32_t>(row.Name->size() + 1));
      sql += "'" + *row.Name + "', ";
    } else {
      sql += "NULL, ";
    }
    if (row.Number) {
      cursor->PutField(3, buffer.data(), &*row.Number, 4);
      sql += std::to_string(*row.Number) + ", ";
    } else {
      sql += "NULL, ";
    }
    if (row.Code) {
      cursor->PutField(4, buffer.data(), row.Code->c_str(),
                       static_cast<uint32_t>(row.Code->size() + 1));
      sql += "'" + *row.Code + "')";
    } else {
      sql += "NULL)";
    }
    cursor->AppendRecord(buffer.data());
    sqlite.Exec(sql);
  }
  sqlite.Exec("COMMIT");
  cursor->CloseCursor();
  for (const char* text : kLateIndexes) {
    sqlite.Exec(text);
    Run(text);
  }

  const struct {
    const char* Index;
    std::vector<uint16_t> Fields;
    const char* Columns;
  } orders[] = {
      {"", {1}, "id"},
      {"byname", {2}, "name"},
      {"bynumcode", {3, 4}, "num, code"},
      {"bycodename", {4, 2, 3}, "code, name, num"},
      {"bycodeid", {4, 1}, "code, id"},
  };
  for (const auto& o : orders) {
    SCOPED_TRACE(o.Index);
    const auto expected =
        sqlite.Rows(std::string("SELECT ") + o.Columns + " FROM s ORDER BY " + o.Columns, "<null>");
    ASSERT_EQ(expected.size(), static_cast<size_t>(count));
    EXPECT_EQ(IndexOrder(o.Index, o.Fields), expected);
  }
}

}  // namespace
}  // namespace ordo::sql
