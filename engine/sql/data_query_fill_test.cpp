// A canned result filled again at every execution: rows of several runs
// (written past the table's end, then taken in at once) and rows of less
// than one run (kept in the cache). Each execution gives exactly the rows
// the source holds now, and the result table checks out: its "Sys Deleted"
// keys, its record count and its files agree with its records; so as files
// in the private folder and kept in memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/data_table.h"
#include "engine/cursor/testing/table_check.h"
#include "engine/sql/testing/result_memory_bound.h"
#include "engine/sql/testing/select_fixture.h"

namespace ordo::sql {
namespace {

using Rows = std::vector<std::string>;

// The memory bound of results: 0 puts every result in files.
class ResultFillTest : public test::TSelectFixture, public ::testing::WithParamInterface<uint64_t> {
 protected:
  static constexpr int kRows = 3000;

  void SetUp() override {
    Run("CREATE TABLE t (id INTEGER, nombre CHAR(40), numero INTEGER, PRIMARY KEY (id))");
    std::vector<ordo::test::TRecordValues> rows;
    for (int i = 1; i <= kRows; ++i) rows.push_back({i, Name(i), int64_t{i % 7}});
    Fill("t", rows);
  }
  static std::string Name(int i) { return "nombre " + std::to_string(i * 13); }
  // The rows "SELECT id, nombre FROM t" gives for ids 1..last.
  static Rows Expected(int last) {
    Rows rows;
    for (int i = 1; i <= last; ++i) rows.push_back(std::to_string(i) + "|" + Name(i));
    return rows;
  }
  void Change(const std::string& text) {
    TQueryStatement change(Engine.Directory());
    change.Prepare(text);
    TDataCursor* none = nullptr;
    change.Execute(none);
  }
  // The result's headers and records written, then the table check.
  std::string CheckResult(TDataCursor& result) {
    result.FlushBuffers({.Force = true, .DataHeader = true, .IndexHeader = true});
    return ordo::test::CheckTableContents(*result.GetTable());
  }

  test::TScopedResultMemoryBound bound_{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(InFilesAndInMemory, ResultFillTest,
                         ::testing::Values(uint64_t{0}, uint64_t{4} << 20));

TEST_P(ResultFillTest, EveryExecutionGivesExactlyTheRowsOfTheSourceNow) {
  TQueryStatement select(Engine.Directory());
  select.Prepare("SELECT id, nombre FROM t");
  // Deletions shrink the source between executions: several runs, one run
  // and a few rows, no row, then rows again after appends.
  struct TStep {
    const char* Change;
    int Last;
  };
  const TStep steps[] = {
      {nullptr, kRows},
      {"DELETE FROM t WHERE id > 2500", 2500},
      {"DELETE FROM t WHERE id > 40", 40},
      {"DELETE FROM t WHERE id > 1", 1},
      {"DELETE FROM t", 0},
      {"INSERT INTO t (id, nombre, numero) VALUES (1, 'nombre 13', 1)", 1},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.Last);
    if (step.Change != nullptr) Change(step.Change);
    TDataCursor* result = nullptr;
    select.Execute(result);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(test::CursorRows(*result), Expected(step.Last));
    EXPECT_EQ(result->GetRecordCount(), static_cast<uint32_t>(step.Last));
    EXPECT_EQ(select.RowsAffected, step.Last);
    EXPECT_EQ(CheckResult(*result), "");
  }
}

TEST_P(ResultFillTest, ResultRowsTakeTheIdsAppendsToTheEmptiedTableGive) {
  // Each execution empties the result and fills it again: its records are
  // numbered 1 .. n with ids 1 .. n, as appends after an emptying give them.
  TQueryStatement select(Engine.Directory());
  select.Prepare("SELECT id FROM t WHERE id <= 2000");
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    TDataCursor* result = nullptr;
    select.Execute(result);
    ASSERT_NE(result, nullptr);
    std::vector<uint8_t> record(result->GetRecordSize());
    result->SetToBegin();
    uint32_t count = 0;
    while (result->GetNextRecord(record.data()) == 0) {
      ++count;
      EXPECT_EQ(TDataCursor::GetRecordID(record.data()), count);
      EXPECT_EQ(result->GetPhysicalRecordNumber(), count);
    }
    EXPECT_EQ(count, 2000u);
  }
}

}  // namespace
}  // namespace ordo::sql
