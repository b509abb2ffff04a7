#include "engine/sql/source_table.h"

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_directory.h"
#include "engine/cursor/data_session.h"
#include "engine/files/text_forms.h"
#include "engine/sql/data_query.h"
#include "engine/sql/parse_records.h"
#include "engine/sql/query_statement.h"

namespace ordo::sql {

namespace {

std::string WithoutDatExtension(std::string_view name) {
  if (name.size() >= 4 && SameTextNoCase(name.substr(name.size() - 4), ".DAT"))
    name.remove_suffix(4);
  return std::string(name);
}

}  // namespace

size_t TableFolderLength(std::string_view name) {
  const size_t at = name.find_last_of("/\\:");
  return at == std::string_view::npos ? 0 : at + 1;
}

std::string TableFileName(std::string_view name) {
  return WithoutDatExtension(name.substr(TableFolderLength(name)));
}

TSourceTable::TSourceTable(TDataQuery& query) : Query(query) {}

TSourceTable::~TSourceTable() {
  if (Cursor != nullptr) {
    try {
      Cursor->CloseCursor();
    } catch (...) {
      // The table goes away whatever its cursor reports on the way out.
    }
    delete Cursor;
    Cursor = nullptr;
  }
  if (Directory != nullptr) {
    try {
      Directory->GetSession().CloseDataDirectory(Directory);
    } catch (...) {
    }
    Directory = nullptr;
  }
}

void TSourceTable::SetTableName(const std::string& name) {
  if (Cursor != nullptr || name == TableName) return;
  const size_t folder = TableFolderLength(name);
  TableName = CutText(TableFileName(name), kSqlNameMax);
  if (Memory) {
    Database = "Memory";
  } else if (folder == 0) {
    const TDataDirectory& directory = Query.Statement.Directory();
    Database = directory.GetSession().ServerSide ? directory.GetDatabaseName()
                                                 : directory.GetDirectoryPath();
  } else {
    std::string_view part = std::string_view(name).substr(0, folder);
    if (Query.Statement.Directory().GetSession().ServerSide) {
      while (!part.empty() && part.front() == '\\') part.remove_prefix(1);
      while (!part.empty() && part.back() == '\\') part.remove_suffix(1);
    }
    Database = CutText(part, kSqlTextMax);
  }
  if (CorrelationName.empty()) CorrelationName = TableName;
}

void TSourceTable::SetCorrelationName(std::string_view name) {
  if (Cursor != nullptr || name == CorrelationName) return;
  CorrelationName = CutText(name, kSqlNameMax);
}

}  // namespace ordo::sql
