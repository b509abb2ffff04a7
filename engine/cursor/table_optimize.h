#pragma once
// The optimise of a closed table: every record copied, in the order of a
// chosen index, into a new table with the same definitions and full-text
// parameters, which then takes the table's place.
//
// A second cursor creates the copy (in a folder of its own inside the work
// folder, under the table's name; an in-memory table's copy lies in the
// memory directory under a temporary name), keeps the records' ids
// (auto-increment suppressed) and appends them in the source's index order,
// so the copy's physical order is that order with no deleted slot, its
// index pages and BLOB blocks compact. The records go in without their
// index keys (the full-text words excepted); once all are in, every index
// and "Sys Deleted" is built from them bottom-up, each key sorted once. Each field is copied as it
// is stored: a NULL stays NULL (no default takes its place), and the records, being the table's
// own, are not checked against the required, minimum and maximum rules again. A duplicate key in a
// unique index stops the copy (9729, naming the index that refuses the first such record, as
// appending it would have) with the table as it was. The copy's last record id becomes the source's
// last auto-increment value. A disk table is swapped under its recovery note: the old files become
// ".DBK", ".IBK", ".BBK" (older ones deleted first), the copy takes the table's names, and only
// after the commit does no-backup delete the old files; a failure or a kill before the commit
// leaves the table as it was. The work folder's copy is removed on every path.

#include <string>
#include <string_view>

#include "engine/cursor/cursor_events.h"
#include "engine/cursor/data_cursor.h"

namespace ordo {

// OptimizeTable, as the cursor offers it:
// Rewrites the table in the order of the index (10022 for an unknown name
// before anything is made), compact, every record keeping its values
// (NULLs included), record id and BLOB contents, and the last
// auto-increment value kept; the old files become ".DBK", ".IBK", ".BBK",
// deleted after the commit under noBackup. A duplicate key in a unique
// index stops it (9729) with the table as it was. Percent progress goes to
// the optimise progress event; the flag goes only to a server.
//
// One optimise of the closed table a cursor names (TDataCursor::OptimizeTable,
// which checked the cursor's state first).
class TTableOptimize {
 public:
  TTableOptimize(TDataCursor& cursor, std::string_view indexName, bool noBackup)
      : c_(cursor), indexName_(indexName), noBackup_(noBackup) {}
  void Run();

 private:
  // The copy of every record, in the current index's order, into target,
  // with percent progress.
  void CopyRecordsInto(TDataCursor& target);

  TDataCursor& c_;
  const std::string indexName_;
  const bool noBackup_;
  TProgressCadence cadence_{c_.GetProgressPercentStep()};
};

}  // namespace ordo
