// INSERT ... SELECT, UPDATE and DELETE over failing writes and reads: the
// k-th write of the statement fails with EIO or ENOSPC, or its k-th read
// with EIO (over an index cache of one page per index, so that the rows'
// changes read index pages again half-way). The error is raised, the table
// holds exactly the intervals committed before the failure (RowsAffected
// says how many rows), and the table's files verify clean.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_directory.h"
#include "engine/sql/testing/select_fixture.h"
#include "platform/testing/os_faults.h"

namespace ordo::sql {
namespace {

using platform::test::TOsCall;
using platform::test::TScopedOsFaults;

constexpr int32_t kRows = 40;
constexpr int32_t kInterval = 5;

// Fault points tried per statement and error (MARVOLEN_FAULT_POINTS for
// more; every write when it is at least their number).
int Points() {
  const char* n = std::getenv("MARVOLEN_FAULT_POINTS");
  return n != nullptr && std::atoi(n) > 0 ? std::atoi(n) : 12;
}

class ModifyFaultTest : public test::TSelectFixture {
 protected:
  // The rows of t and s.
  int32_t rows_ = kRows;
  // t and its copy s: a primary key, a secondary index and a memo.
  void Reset() {
    Statement.reset();
    for (const char* table : {"t", "s"}) {
      Run(std::string("DROP TABLE IF EXISTS ") + table);
      Run(std::string("CREATE TABLE ") + table +
          " (id INTEGER, k INTEGER, m MEMO, PRIMARY KEY (id))");
      Run(std::string("CREATE INDEX pk ON ") + table + " (k)");
    }
    std::vector<ordo::test::TRecordValues> rows;
    // k in an order other than id's, so the changes reach every page of
    // its index.
    for (int64_t i = 1; i <= rows_; ++i) rows.push_back({i, (i * 7919) % (rows_ * 3)});
    Fill("s", rows);
    Run("UPDATE s SET m = 'nota'");
    Run("INSERT INTO t SELECT * FROM s");
    Statement.reset();
  }
  int32_t Count(const std::string& where) {
    const int32_t n = std::stoi(Select("SELECT COUNT(*) FROM t WHERE " + where).at(0));
    Statement.reset();
    return n;
  }
  // The rows a statement changed: committed ones only, each interval whole
  // and in the order the statement walked them.
  int32_t Changed(int kind) {
    switch (kind) {
      case 0: {
        const int32_t c = Count("k >= 100000");
        EXPECT_EQ(Count("k >= 100000 AND id <= " + std::to_string(c)), c);
        return c;
      }
      case 1: {
        const int32_t c = rows_ - Count("id > 0");
        EXPECT_EQ(Count("id > " + std::to_string(c)), rows_ - c);
        return c;
      }
      default: {
        const int32_t c = Count("id > 100000");
        EXPECT_EQ(Count("id > 100000 AND id <= " + std::to_string(100000 + c)), c);
        return c;
      }
    }
  }

  // Each statement with the k-th call of the kind failing with each error,
  // at Points() spread over the calls an unfailed run makes.
  void FailEachStatement(TOsCall call, const std::vector<int>& errors) {
    const std::string interval = " COMMIT INTERVAL " + std::to_string(kInterval);
    const std::string statements[] = {
        "UPDATE t SET k = k + 100000, m = m + ' cambiada'" + interval,
        "DELETE FROM t WHERE id > 0" + interval,
        "INSERT INTO t SELECT id + 100000, k, m FROM s" + interval,
    };
    for (int kind = 0; kind < 3; ++kind) {
      const std::string& text = statements[kind];
      SCOPED_TRACE(text);
      int total = 0;
      {
        Reset();
        Statement = std::make_unique<TQueryStatement>(Engine.Directory());
        Statement->Prepare(text);
        TScopedOsFaults count;
        TDataCursor* result = nullptr;
        Statement->Execute(result);
        total = count.Calls(call);
        EXPECT_EQ(Statement->RowsAffected, rows_);
      }
      ASSERT_GT(total, 8);
      const int points = std::min(total, Points());
      // Runs stopped after some interval commits and before the last.
      int partial = 0;
      for (const int error : errors) {
        for (int p = 0; p < points; ++p) {
          const int skip = points == total ? p : static_cast<int>(int64_t{p} * total / points);
          SCOPED_TRACE(std::to_string(error) + " skip " + std::to_string(skip));
          Reset();
          Statement = std::make_unique<TQueryStatement>(Engine.Directory());
          Statement->Prepare(text);
          bool raised = false;
          {
            TScopedOsFaults faults;
            faults.Add({call, error, skip, 1});
            try {
              TDataCursor* result = nullptr;
              Statement->Execute(result);
            } catch (const EOrdoEngineError& e) {
              raised = true;
              EXPECT_NE(e.ErrorCode, ORDO_SQLPARSE);
            }
          }
          const int32_t rows = Statement->RowsAffected;
          EXPECT_FALSE(Engine.Directory().GetInTransaction());
          Statement.reset();
          const int32_t changed = Changed(kind);
          EXPECT_EQ(changed, rows);
          EXPECT_EQ(changed % kInterval, 0);
          if (!raised) {
            EXPECT_EQ(changed, rows_);
          }
          if (raised && changed > 0) ++partial;
          EXPECT_TRUE(VerifiesClean("t"));
          if (HasFailure()) return;
        }
      }
      EXPECT_GT(partial, 0);
    }
  }
};

TEST_F(ModifyFaultTest, AFailingWriteLeavesTheCommittedIntervals) {
  FailEachStatement(TOsCall::Pwrite, {EIO, ENOSPC});
}

// Enough rows that the intervals' commits split index pages, append new
// ones and rewrite in part the pages earlier intervals wrote.
TEST_F(ModifyFaultTest, AFailingWriteOfIntervalsThatGrowTheIndexesLeavesTheCommittedOnes) {
  rows_ = 600;
  FailEachStatement(TOsCall::Pwrite, {EIO});
}

TEST_F(ModifyFaultTest, AFailingReadLeavesTheCommittedIntervals) {
  // Enough rows for several index pages, one page of each index cached.
  rows_ = 600;
  Engine.Session().IndexBufferSize = 8192;
  FailEachStatement(TOsCall::Pread, {EIO});
}

}  // namespace
}  // namespace ordo::sql
