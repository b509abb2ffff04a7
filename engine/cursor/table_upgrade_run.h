#pragma once
// The upgrade of a closed table written in an older table format ("1.00" to
// "2.00") to the current one ("3.00").
//
// The table's own files are only read until the swap. Each file still in an
// older format (its own version byte says so) is converted (TTableUpgrade)
// into a copy of the table in a folder of its own inside the work folder; a
// file already current is copied there as it is. The copy then gets the
// repair that makes it a sound table (BLOB ids stamped into the blocks,
// every index and the full-text words rebuilt), under the table's own name
// so that the repair's lines name it, its reports passed on to the upgrade
// events. Only then are the files swapped under the table's recovery note:
// the copy comes beside the table under staging names, older ".DUP",
// ".IUP", ".BUP" are deleted, the old files take those names, the copy the
// table's names, and the note is committed. A failure or a kill before the
// commit leaves the table's old files as they were (the note gives them
// back); after it the table is the upgraded one. The work folder's copy is
// removed on every path.

#include <string>

#include "engine/cursor/data_cursor.h"

namespace ordo {

// UpgradeTable, as the cursor offers it:
// Converts a table of the formats "1.00" to "2.00" (each file by its own
// version byte) to "3.00", keeping the old files as ".DUP", ".IUP",
// ".BUP"; a table already current, or newer than the engine, gets one log
// line and is left alone. Reports go to the upgrade log and progress
// events (the repair's among them), which are cleared at the end; the two
// flags go only to a server. In-memory tables, always made by this engine
// in its own format, are refused (12035) when they are not current.
//
// One upgrade of the closed table a cursor names (TDataCursor::UpgradeTable,
// which checked the cursor's state first); the two flags go on to the
// repair of the converted copy.
class TTableUpgradeRun {
 public:
  TTableUpgradeRun(TDataCursor& cursor, bool progressAssigned, bool logAssigned)
      : c_(cursor), progressAssigned_(progressAssigned), logAssigned_(logAssigned) {}
  void Run();

 private:
  // The repair of the converted copy in workPath under the table's name;
  // answers whether the copy then verifies.
  bool RepairCopy(const std::string& workPath);

  TDataCursor& c_;
  const bool progressAssigned_;
  const bool logAssigned_;
};

}  // namespace ordo
