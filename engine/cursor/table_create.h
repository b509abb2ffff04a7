#pragma once
// The creation of a table from checked definitions (TDataCursor::CreateTable,
// which checks the cursor's state and the definitions first and sends a
// remote session's request itself): an existing table of the name deleted
// first when it may be overwritten, the files made by the directory, the
// full-text parameters set, and the table closed, which writes every
// header. A failure after the files were made deletes them again.

#include "engine/cursor/data_cursor.h"

namespace ordo {

class TTableCreate {
 public:
  // The cursor names the table and ends closed. An existing table of the
  // name is replaced only with overwrite.
  TTableCreate(TDataCursor& cursor, const TTableDefinition& definition, bool overwrite)
      : c_(cursor), d_(definition), overwrite_(overwrite) {}
  void Run();

 private:
  // A create that failed: the table closed without writing and its files
  // deleted.
  void Discard(TDataTable* table) noexcept;

  TDataCursor& c_;
  const TTableDefinition& d_;
  const bool overwrite_;
};

}  // namespace ordo
