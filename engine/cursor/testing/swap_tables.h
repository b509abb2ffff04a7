#pragma once
// The two tables of the table swap's and the recovery note's tests: the old
// "Temas" (memo layout: ".DAT", ".IDX", ".BLB", three records) and the new
// "NUEVA" (sample layout: ".DAT" and ".IDX", five records), made in the fixture's
// folder, written through a cursor's posts and closed.
//
// Header-only.

#include <string>

#include "engine/cursor/testing/cursor_rows.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/cursor/testing/memo_table.h"
#include "engine/cursor/testing/table_check.h"

namespace ordo::test {

inline void CreateSwapTables(TEngineFixture& fx) {
  CreateMemoTable(fx.Directory(), "Temas", MemoTableLayout());
  FillTable(fx.Directory(), "Temas", 3, [](uint32_t i) {
    return TRecordValues{std::monostate(), "viejo" + std::to_string(i)};
  });
  fx.CreateTable("NUEVA", SampleTableLayout());
  FillTable(fx.Directory(), "NUEVA", 5,
            [](uint32_t i) { return SampleRow("nuevo" + std::to_string(i), i); });
}

// "" when the old table "Temas" opens and its files and indexes are
// consistent.
inline std::string CheckSwapTableOpens(TEngineFixture& fx) {
  TDataTable& table = fx.OpenTable("Temas", true);
  std::string result = CheckTableContents(table);
  fx.CloseTable(table);
  return result;
}

}  // namespace ordo::test
