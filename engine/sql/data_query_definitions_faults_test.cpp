// Definition statements over failing writes: every write of CREATE TABLE,
// CREATE INDEX and ALTER TABLE is made to fail in turn (EIO, then ENOSPC).
// The failure is raised; a CREATE TABLE leaves no file, and a CREATE INDEX
// or ALTER TABLE leaves the table as it was (files consistent, same fields,
// same records); once the fault is gone the statement succeeds.
#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/testing/folder_snapshot.h"
#include "engine/cursor/testing/restructure_table.h"
#include "engine/cursor/testing/table_check.h"
#include "engine/sql/testing/statement_fixture.h"
#include "platform/testing/os_faults.h"

namespace ordo::sql {
namespace {

using platform::test::TOsCall;
using platform::test::TScopedOsFaults;

class DefinitionFaultTest : public test::TStatementFixture {
 protected:
  // The table's fields, records and consistency, as one comparable text.
  std::string TableState(std::string_view table) {
    auto cursor = ordo::test::OpenExclusive(Engine.Directory(), table);
    std::string state = ordo::test::CheckTableContents(*cursor->GetTable());
    state += "|indexes " + std::to_string(cursor->GetIndexCount()) + "|primary";
    const TIndexDescriptor primary = cursor->GetIndexDesc(0);
    for (uint8_t i = 0; i < primary.FieldCount; ++i)
      state += " " + std::to_string(primary.FieldNumbers[i].Get());
    state += "|";
    for (uint16_t p = 1; p <= cursor->GetFieldCount(); ++p) {
      TFieldDescriptor field{};
      cursor->GetFieldDescAt(p, field);
      state += field.Name.Str() + ":" + std::to_string(field.FieldType) + ",";
    }
    cursor->CloseCursor();
    for (const auto& record : ordo::test::ReadRecordTexts(Engine.Directory(), table)) {
      state += "\n";
      for (const auto& [name, value] : record) state += name + "=" + value + ";";
    }
    return state;
  }
  std::set<std::string> FileNames() {
    std::set<std::string> names;
    for (const auto& [name, bytes] : ordo::test::TakeFolderSnapshot(Engine.FolderPath()))
      names.insert(name);
    return names;
  }
  void MakeTable() {
    Run("CREATE TABLE t (id INTEGER, nombre CHAR(12), numero INTEGER, notas MEMO, "
        "PRIMARY KEY (id)); CREATE INDEX PorNombre ON t (nombre)");
    auto cursor = ordo::test::OpenExclusive(Engine.Directory(), "t");
    std::vector<uint8_t> buffer(cursor->GetRecordSize());
    for (int32_t i = 1; i <= 60; ++i) {
      cursor->InitRecord(buffer.data());
      const std::string name = "n" + std::to_string((i * 37) % 61);
      const int32_t number = i % 7;
      cursor->PutField(1, buffer.data(), &i, 4);
      cursor->PutField(2, buffer.data(), name.c_str(), static_cast<uint32_t>(name.size() + 1));
      cursor->PutField(3, buffer.data(), &number, 4);
      if (i % 3 == 0) ordo::test::WriteBlobText(*cursor, 4, buffer.data(), std::string(700, 'm'));
      cursor->AppendRecord(buffer.data());
    }
    cursor->CloseCursor();
  }
};

TEST_F(DefinitionFaultTest, EveryFailingWriteLeavesTheTablesAsTheyWere) {
  const struct {
    const char* Statement;
    const char* Table;
    bool Creates;
  } cases[] = {
      {"CREATE TABLE f (a INTEGER, b CHAR(20), m MEMO, PRIMARY KEY (a) TEXT INDEX (b, m))", "f",
       true},
      {"CREATE INDEX PorNumero ON t (numero, nombre)", "t", false},
      // Rebuilds the indexes in the files.
      {"ALTER TABLE t DROP PRIMARY KEY, ADD PRIMARY KEY (nombre, id) NOBACKUP", "t", false},
      // Copies every record into a new table.
      {"ALTER TABLE t ADD extra CHAR(5) AT 2, REDEFINE numero CHAR(4), DROP notas NOBACKUP", "t",
       false},
  };
  for (const int error : {EIO, ENOSPC}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.Statement) + (error == EIO ? " EIO" : " ENOSPC"));
      Run("DROP TABLE IF EXISTS t; DROP TABLE IF EXISTS f");
      MakeTable();
      const std::string before = c.Creates ? "" : TableState(c.Table);
      const std::set<std::string> files = FileNames();
      int failures = 0;
      for (int skip = 0;; ++skip) {
        SCOPED_TRACE(skip);
        std::string result;
        {
          TScopedOsFaults faults;
          faults.Add({TOsCall::Pwrite, error, skip, 1});
          result = RunErrorOf(c.Statement);
          if (faults.Injected(TOsCall::Pwrite) == 0) {
            EXPECT_EQ(result, "");
            break;
          }
        }
        ++failures;
        EXPECT_NE(result, "");
        EXPECT_EQ(result.rfind("code 11949", 0), std::string::npos) << result;
        EXPECT_EQ(FileNames(), files);
        if (!c.Creates) {
          // (Compared whole; the texts are long.)
          EXPECT_TRUE(TableState(c.Table) == before);
        }
        if (HasFailure()) return;
      }
      EXPECT_GE(failures, 2);
      // Done once the fault is gone.
      if (c.Creates) {
        EXPECT_TRUE(Engine.Directory().TableExists(c.Table, false));
      } else {
        EXPECT_TRUE(TableState(c.Table) != before);
      }
    }
  }
}

}  // namespace
}  // namespace ordo::sql
