#pragma once
// The engine side of the benchmarks' tables: the run's data directory
// "Datos" on the scratch folder (the engine started on first use), and a
// table created with a layout and filled through an exclusive cursor's own
// posts (cursor_rows.h), so every index, "Sys Deleted" and the record count
// are what a program's appends leave.

#include <cstdint>
#include <stdexcept>
#include <string>

#include "bench/bench_support.h"
#include "engine/cursor/data_directory.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/engine_start.h"
#include "engine/cursor/testing/cursor_rows.h"
#include "engine/cursor/testing/table_layout.h"

namespace bench {

inline ordo::TDataDirectory& EngineDirectory() {
  static ordo::TDataDirectory* directory = [] {
    ordo::StartEngine();
    return &ordo::GetCurrentSession()->OpenDataDirectory("Datos", Folder().Path());
  }();
  return *directory;
}

// Creates the table name (closed again) and appends rowOf(1) ..
// rowOf(count) to it.
template <class RowOf>
void CreateEngineTable(ordo::TDataDirectory& directory, const std::string& name,
                       const ordo::test::TTableLayout& layout, uint32_t count, RowOf&& rowOf) {
  ordo::TDataTable* table = nullptr;
  if (directory.CreateTable(name, layout.Definition(), false, false, table) != 0) {
    throw std::runtime_error("cannot create " + name);
  }
  if (directory.CloseTable(table, {.DiscardTemporary = true}) != 0) {
    throw std::runtime_error("cannot close " + name);
  }
  ordo::test::FillTable(directory, name, count, rowOf);
}

}  // namespace bench
