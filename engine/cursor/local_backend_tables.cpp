// Whole-table work of a local cursor: each operation is a run of its own
// over the table's files (TTableCreate, TRestructureRun, TTableOptimize,
// TTableUpgradeRun; the repair is in table_repair.cpp, the file services of
// an open table in data_cursor_tables.cpp).
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/local_backend.h"
#include "engine/cursor/restructure.h"
#include "engine/cursor/table_create.h"
#include "engine/cursor/table_optimize.h"
#include "engine/cursor/table_upgrade_run.h"

namespace ordo {

void TLocalBackend::CreateTable(const TTableDefinition& definition, bool, bool overwrite) {
  TTableCreate(cursor_, definition, overwrite).Run();
}

void TLocalBackend::RestructureTable(TTableDefinition& definition,
                                     const TRestructureOptions& options) {
  cursor_.TakePendingBegin();
  TRestructureRun(cursor_, definition, options).Execute();
}

void TLocalBackend::OptimizeTable(std::string_view indexName, bool noBackup, bool) {
  TTableOptimize(cursor_, indexName, noBackup).Run();
}

void TLocalBackend::UpgradeTable(bool progressAssigned, bool logAssigned) {
  TTableUpgradeRun(cursor_, progressAssigned, logAssigned).Run();
}

}  // namespace ordo
