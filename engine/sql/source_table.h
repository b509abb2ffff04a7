#pragma once
// One table an SQL statement reads or changes: a table of FROM or JOIN, the
// target of INSERT, UPDATE or DELETE, or a table named by a table-name
// function. The parser names it; preparation opens it. The SQL engine's
// classes live in ordo::sql and carry the names of the expression
// language's hook classes they implement (ordo::TSourceTable,
// ordo::TDataQuery, ordo::TQueryStatement).
//
// Invariants: TableName holds the file name without folders and without a
// ".DAT" extension; Database holds the folder part as written (with its
// last separator), "Memory" for an in-memory table, or the statement
// directory's path; CorrelationName is the table name until another is
// given. The table owns its cursor and its reference to the directory the
// cursor was opened on, and releases both when it is destroyed.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/sql_services.h"

namespace ordo {
class TDataCursor;
class TDataDirectory;
}  // namespace ordo

namespace ordo::sql {

class TDataQuery;

// The file name of a table reference: the part after the last "/", "\" or
// ":", without a ".DAT" extension in any letter case.
std::string TableFileName(std::string_view name);
// The length of the folder part of a table reference: up to and with its
// last "/", "\" or ":" (0 without one).
size_t TableFolderLength(std::string_view name);

class TSourceTable final : public ordo::TSourceTable {
 public:
  explicit TSourceTable(TDataQuery& query);
  ~TSourceTable() override;
  TSourceTable(const TSourceTable&) = delete;
  TSourceTable& operator=(const TSourceTable&) = delete;

  // Splits an SQL table reference into database and table name (see the
  // invariants); ignored while the cursor is open or when the name equals
  // the current table name.
  void SetTableName(const std::string& name) override;
  // Stores the correlation name; ignored while the cursor is open.
  void SetCorrelationName(std::string_view name);

  TDataQuery& Query;
  TDataDirectory* Directory = nullptr;
  TDataCursor* Cursor = nullptr;
  bool Memory = false;
  uint16_t JoinPosition = 0;
  std::string Database;
  std::string TableName;
  std::string CorrelationName;
  uint16_t RecordSize = 0;
  std::vector<uint8_t> RecordBuffer;
  bool NullRow = false;
};

}  // namespace ordo::sql
