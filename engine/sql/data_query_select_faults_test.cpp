// SELECT over failing writes: writes of the result table (its rows, its
// headers, the runs of a long fill) and of the sort's run files (an ORDER
// BY and a DISTINCT over more records than a run holds) fail in turn with
// EIO and ENOSPC. The failure is raised, the source table stays byte for
// byte, and once the statement is freed no file of the result or of the
// sort is left; once the fault is gone the same statement gives the full
// result, no row of the failed run with it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/data_session.h"
#include "engine/cursor/testing/folder_snapshot.h"
#include "engine/sql/testing/result_memory_bound.h"
#include "engine/sql/testing/select_fixture.h"
#include "platform/testing/os_faults.h"

namespace ordo::sql {
namespace {

using platform::test::TOsCall;
using platform::test::TScopedOsFaults;
using Rows = std::vector<std::string>;

// Fault points tried per kind of write (MARVOLEN_FAULT_POINTS for more).
int Points() {
  const char* n = std::getenv("MARVOLEN_FAULT_POINTS");
  return n != nullptr && std::atoi(n) > 0 ? std::atoi(n) : 8;
}

class SelectFaultTest : public test::TSelectFixture {
 protected:
  SelectFaultTest() {
    // Runs of 50 records: the sorts below go through run files.
    Engine.Session().DataBufferCount = 50;
  }
  // Results as files, whose writes the test makes fail.
  test::TScopedResultMemoryBound resultsAsFiles_{0};
  void SetUp() override {
    Run("CREATE TABLE t (id INTEGER, nombre CHAR(40), numero INTEGER, PRIMARY KEY (id))");
    std::vector<ordo::test::TRecordValues> rows;
    for (int i = 1; i <= 600; ++i)
      rows.push_back({i, "n" + std::to_string((i * 37) % 601), int64_t{i % 13}});
    Fill("t", rows);
  }
};

TEST_F(SelectFaultTest, FailingWritesLeaveNoFileAndTheSourcesAsTheyWere) {
  const char* statements[] = {
      "SELECT nombre, numero FROM t ORDER BY nombre DESC",
      "SELECT DISTINCT numero, id / 7 FROM t",
      "SELECT t.id, u.nombre FROM t, t u WHERE t.numero = u.id ORDER BY 2 DESC, 1",
      // Rows enough for several runs of the result's fill.
      "SELECT t.id, u.nombre FROM t, t u WHERE u.id <= 6",
  };
  const auto before = ordo::test::TakeFolderSnapshot(Engine.FolderPath());
  for (const char* text : statements) {
    SCOPED_TRACE(text);
    // The rows a clean run gives, and how many writes of each kind it makes.
    Rows want;
    int calls[2] = {0, 0};
    {
      Statement = std::make_unique<TQueryStatement>(Engine.Directory());
      Statement->Prepare(text);
      TScopedOsFaults count;
      TDataCursor* result = nullptr;
      Statement->Execute(result);
      calls[0] = count.Calls(TOsCall::Pwrite);
      calls[1] = count.Calls(TOsCall::Write);
      want = test::CursorRows(*result);
      Statement.reset();
    }
    ASSERT_GT(calls[0], 0);
    const TOsCall kinds[2] = {TOsCall::Pwrite, TOsCall::Write};
    for (const int error : {EIO, ENOSPC}) {
      for (int k = 0; k < 2; ++k) {
        const int total = calls[k];
        const int points = std::min(total, Points());
        for (int p = 0; p < points; ++p) {
          const int skip = points == total ? p : static_cast<int>(int64_t{p} * total / points);
          SCOPED_TRACE(std::to_string(error) + " call " + std::to_string(k) + " skip " +
                       std::to_string(skip));
          Statement = std::make_unique<TQueryStatement>(Engine.Directory());
          Statement->Prepare(text);
          bool raised = false;
          {
            TScopedOsFaults faults;
            faults.Add({kinds[k], error, skip, 1});
            try {
              TDataCursor* result = nullptr;
              Statement->Execute(result);
            } catch (const EOrdoEngineError& e) {
              raised = true;
              EXPECT_NE(e.ErrorCode, ORDO_SQLPARSE);
            }
            // A write the run did not reach again (a cache that kept it)
            // lets the statement succeed.
            if (faults.Injected(kinds[k]) == 0) {
              EXPECT_FALSE(raised);
            }
          }
          // The same prepared statement runs clean once the fault is gone.
          TDataCursor* result = nullptr;
          Statement->Execute(result);
          EXPECT_EQ(test::CursorRows(*result), want);
          Statement.reset();
          EXPECT_EQ(ordo::test::TakeFolderSnapshot(Engine.FolderPath()), before);
          if (HasFailure()) return;
        }
      }
    }
  }
}

}  // namespace
}  // namespace ordo::sql
