#pragma once
// The two tables of the recovery note's swap tests: the old "Temas" (memo
// layout: ".DAT", ".IDX", ".BLB", three records) and the new "NUEVA"
// (sample layout: ".DAT" and ".IDX", five records), made in the fixture's
// folder, written through the record writer and closed.
//
// Header-only.

#include <string>

#include "engine/cursor/testing/engine_fixture.h"
#include "engine/cursor/testing/memo_table.h"
#include "engine/cursor/testing/record_writer.h"

namespace ordo::test {

template <class Row>
void FillTable(TEngineFixture& fx, const std::string& name, int count, Row row) {
  TDataTable& table = fx.OpenTable(name, true);
  TRecordWriter writer(table);
  for (int i = 1; i <= count; ++i) writer.Append(row(i));
  table.FlushTableBuffers(false, true, true, true, true);
  fx.CloseTable(table);
}

inline void CreateSwapTables(TEngineFixture& fx) {
  CreateMemoTable(fx.Directory(), "Temas", MemoTableLayout());
  FillTable(fx, "Temas", 3, [](int i) {
    return TRecordValues{std::monostate(), "viejo" + std::to_string(i)};
  });
  fx.CreateTable("NUEVA", SampleTableLayout());
  FillTable(fx, "NUEVA", 5, [](int i) { return SampleRow("nuevo" + std::to_string(i), i); });
}

}  // namespace ordo::test
