// INSERT, UPDATE, DELETE and live results beside other processes (real
// children): a
// record another process holds stops an UPDATE with 10258 after the lock
// retries, its own transaction rolled back to the last interval commit and
// no lock of its left behind; a reader sees only committed intervals of a
// long UPDATE; a writer killed part-way leaves every committed interval and
// clean files; a live result shows another process's changes after a
// refresh and cannot edit a row held elsewhere; INSERT ... SELECT appends
// beside a row held elsewhere and leaves the table readable once it is done,
// and killed part-way leaves every committed interval and clean files.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/testing/cursor_commands.h"
#include "engine/sql/testing/select_fixture.h"
#include "platform/testing/child_process.h"

namespace ordo::sql {
namespace {

using platform::test::TChildProcess;
using Rows = std::vector<std::string>;

// The child's SQL command: "sql <text...>" prepares and executes a
// statement (-> ok <rows affected> <first result row or ->, or
// err <code> <rows affected>).
TChildProcess::Handler SqlCommands() {
  return ordo::test::EngineCommands([](ordo::test::TChildEngine& engine) {
    ordo::test::AddCursorCommands(engine);
    engine.Add("sql", [](ordo::test::TChildEngine& e, const std::vector<std::string>& words) {
      e.Session().SetPrivateDir(e.Directory().GetDirectoryPath());
      std::string text;
      for (size_t i = 1; i < words.size(); ++i) text += words[i] + " ";
      TQueryStatement statement(e.Directory());
      TDataCursor* result = nullptr;
      try {
        statement.Prepare(text);
        statement.Execute(result);
      } catch (const EOrdoEngineError& error) {
        return "err " + std::to_string(error.ErrorCode) + " " +
               std::to_string(statement.RowsAffected);
      }
      std::string first = "-";
      if (result != nullptr) {
        const Rows rows = test::CursorRows(*result);
        if (!rows.empty()) first = rows.front();
      }
      return "ok " + std::to_string(statement.RowsAffected) + " " + first;
    });
  });
}

class ModifyProcessTest : public test::TSelectFixture {
 protected:
  void SetUp() override {
    Run("CREATE TABLE t (a INTEGER, b INTEGER, PRIMARY KEY (a))");
    Run("CREATE INDEX pb ON t (b)");
    std::vector<ordo::test::TRecordValues> rows;
    for (int64_t i = 1; i <= 60; ++i) rows.push_back({i, 0});
    Fill("t", rows);
  }
  // A child started while no table of this process is open.
  std::unique_ptr<TChildProcess> Child() {
    Statement.reset();
    auto child = std::make_unique<TChildProcess>(SqlCommands());
    EXPECT_EQ(child->Call("dir " + Engine.FolderPath()), "ok");
    return child;
  }
  int32_t Count(std::string_view where) {
    return std::stoi(Select("SELECT COUNT(*) FROM t WHERE " + std::string(where)).at(0));
  }
};

TEST_F(ModifyProcessTest, ARecordHeldElsewhereStopsTheUpdateAtTheLastCommit) {
  auto holder = Child();
  ASSERT_EQ(holder->Call("copen c t"), "ok");
  // Physical record 9 is held by the other process.
  ASSERT_EQ(holder->Call("clock c 9"), "ok");
  Engine.Session().LockWaitTime = 20;
  EXPECT_EQ(RunErrorOf("UPDATE t SET b = 1 COMMIT INTERVAL 3").substr(0, 11), "code 10258:");
  EXPECT_EQ(Statement->RowsAffected, 6);
  Statement.reset();
  EXPECT_EQ(Count("b = 1"), 6);
  EXPECT_EQ(Count("b = 1 AND a <= 6"), 6);
  EXPECT_FALSE(Engine.Directory().GetInTransaction());
  // Nothing of the statement stays locked: a third process takes the row
  // being changed when it failed and its neighbours at once.
  auto third = Child();
  ASSERT_EQ(third->Call("copen c t"), "ok");
  for (const char* record : {"6", "7", "8", "10"})
    EXPECT_EQ(third->Call(std::string("clock c ") + record), "ok") << record;
  EXPECT_EQ(third->Call("clock c 9").substr(0, 9), "err 10258");
  ASSERT_EQ(holder->Call("cunlockrec c 9"), "ok");
  EXPECT_EQ(third->Call("clock c 9"), "ok");
  ASSERT_EQ(third->Call("cclose c"), "ok");
  // Once free, the statement runs whole.
  EXPECT_EQ(RunErrorOf("UPDATE t SET b = 2"), "");
  EXPECT_EQ(Count("b = 2"), 60);
}

TEST_F(ModifyProcessTest, AReaderSeesOnlyCommittedIntervals) {
  auto reader = Child();
  std::vector<std::string> seen;
  Statement = std::make_unique<TQueryStatement>(Engine.Directory());
  Statement->SetProgressCallback([&](TQueryStatement&, uint16_t, bool&) {
    seen.push_back(reader->Call("sql SELECT COUNT(*), SUM(b) FROM t WHERE b > 0"));
  });
  Statement->Prepare("UPDATE t SET b = a COMMIT INTERVAL 7");
  TDataCursor* result = nullptr;
  Statement->Execute(result);
  EXPECT_EQ(Statement->RowsAffected, 60);
  ASSERT_GE(seen.size(), 5u);
  std::vector<int32_t> counts;
  for (const std::string& reply : seen) {
    ASSERT_EQ(reply.substr(0, 3), "ok ") << reply;
    const std::string row = reply.substr(reply.rfind(' ') + 1);
    const int32_t count = std::stoi(row.substr(0, row.find('|')));
    // Whole intervals, each row with its new value (1 + .. + count).
    EXPECT_EQ(count % 7, 0) << reply;
    const std::string sum = row.substr(row.find('|') + 1);
    EXPECT_EQ(sum, count == 0 ? "-" : std::to_string(count * (count + 1) / 2)) << reply;
    counts.push_back(count);
  }
  EXPECT_GT(counts.back(), counts.front());
  EXPECT_EQ(reader->Call("sql SELECT COUNT(*) FROM t WHERE b = a"), "ok 1 60");
}

TEST_F(ModifyProcessTest, AWriterKilledPartWayLeavesItsCommittedIntervals) {
  // The files as they are before each run.
  int kills = 0;
  for (int at = 3; at < 400 && kills < 12; at += 7) {
    SCOPED_TRACE("kill at pwrite " + std::to_string(at));
    Run("UPDATE t SET b = 0");
    auto writer = Child();
    ASSERT_EQ(writer->Call("seam kill " + std::to_string(at)), "ok");
    const std::string reply = writer->Call("sql UPDATE t SET b = 5 COMMIT INTERVAL 10");
    if (reply != "dead") {
      // The statement ended before that write: all of it is there.
      EXPECT_EQ(reply, "ok 60 -");
      EXPECT_EQ(Count("b = 5"), 60);
      break;
    }
    ++kills;
    writer.reset();
    // Reopened, the table holds whole intervals and its files are sound.
    Statement.reset();
    const int32_t changed = Count("b = 5");
    EXPECT_EQ(changed % 10, 0) << changed;
    EXPECT_EQ(Count("b = 0"), 60 - changed);
    Statement.reset();
    EXPECT_EQ(Engine.Directory().GetTableCount(), 0u);
    TDataCursor cursor(Engine.Directory());
    cursor.SetTableName("t");
    cursor.SetExclusive(true);
    EXPECT_TRUE(cursor.RepairTable({.VerifyOnly = true, .BackupCopies = false}));
  }
  EXPECT_GT(kills, 3);
}

// INSERT ... SELECT into a table with two secondary indexes (one on a long
// text, so each interval commit splits pages and appends new ones, and
// rewrites in part the pages earlier intervals wrote), the writer killed at
// each write in turn. Reopened, the table holds the rows of whole intervals,
// the first ones the statement walked, each found again through both
// indexes, and its files verify clean.
TEST_F(ModifyProcessTest, AnInsertSelectKilledAtEachWriteLeavesItsCommittedIntervals) {
  constexpr int32_t kSourceRows = 240;
  constexpr int32_t kInterval = 30;
  Run("CREATE TABLE s (a INTEGER, b INTEGER, n CHAR(60), PRIMARY KEY (a))");
  std::vector<ordo::test::TRecordValues> rows;
  for (int64_t i = 1; i <= kSourceRows; ++i) {
    // Keys in an order other than a's: each interval reaches pages all over
    // both indexes.
    const int64_t k = (i * 97) % 251;
    rows.push_back({i, k, "nombre " + std::to_string(k * 7919 % 1000) + std::string(40, 'x')});
  }
  Fill("s", rows);
  const auto count = [&](const std::string& text) {
    const int32_t n = std::stoi(Select(text).at(0));
    Statement.reset();
    return n;
  };
  int kills = 0;
  bool finished = false;
  for (int at = 0; at < 2000 && !finished; ++at) {
    SCOPED_TRACE("kill at pwrite " + std::to_string(at));
    Run("DROP TABLE IF EXISTS d");
    Run("CREATE TABLE d (a INTEGER, b INTEGER, n CHAR(60), PRIMARY KEY (a))");
    Run("CREATE INDEX db ON d (b)");
    Run("CREATE INDEX dn ON d (n)");
    auto writer = Child();
    ASSERT_EQ(writer->Call("seam kill " + std::to_string(at)), "ok");
    const std::string reply = writer->Call("sql INSERT INTO d SELECT * FROM s COMMIT INTERVAL " +
                                           std::to_string(kInterval));
    writer.reset();
    if (reply != "dead") {
      // The statement ended before that write: all of it is there.
      EXPECT_EQ(reply, "ok " + std::to_string(kSourceRows) + " -");
      finished = true;
    } else {
      ++kills;
    }
    Statement.reset();
    const int32_t copied = count("SELECT COUNT(*) FROM d");
    EXPECT_EQ(copied % kInterval, 0) << copied;
    EXPECT_EQ(count("SELECT COUNT(*) FROM d WHERE a <= " + std::to_string(copied)), copied);
    EXPECT_EQ(count("SELECT COUNT(*) FROM d d1 JOIN s ON d1.b = s.b AND d1.n = s.n"), copied);
    Statement.reset();
    TDataCursor cursor(Engine.Directory());
    cursor.SetTableName("d");
    cursor.SetExclusive(true);
    EXPECT_TRUE(cursor.RepairTable({.VerifyOnly = true, .BackupCopies = false}));
    if (HasFailure()) return;
  }
  EXPECT_TRUE(finished);
  EXPECT_GT(kills, 2 * kSourceRows / kInterval);
}

TEST_F(ModifyProcessTest, ALiveResultShowsAnotherProcessesChanges) {
  auto other = Child();
  Statement = std::make_unique<TQueryStatement>(Engine.Directory());
  Statement->RequestLive = true;
  Statement->Prepare("SELECT a, b FROM t WHERE a <= 3");
  ASSERT_TRUE(Statement->LiveResult);
  TDataCursor* result = nullptr;
  Statement->Execute(result);
  EXPECT_EQ(test::CursorRows(*result), (Rows{"1|0", "2|0", "3|0"}));
  ASSERT_EQ(other->Call("copen c t"), "ok");
  ASSERT_EQ(other->Call("cchange c 2 2 99"), "ok");
  ASSERT_EQ(other->Call("cerase c 3"), "ok");
  ASSERT_EQ(other->Call("cappend c 0 5").substr(0, 2), "ok");
  result->Refresh();
  EXPECT_EQ(test::CursorRows(*result), (Rows{"1|0", "2|99", "0|5"}));
  // A row the other process holds cannot be edited through the result.
  ASSERT_EQ(other->Call("clock c 1"), "ok");
  Engine.Session().LockWaitTime = 20;
  std::vector<uint8_t> record(result->GetRecordSize());
  result->SetToBegin();
  ASSERT_EQ(result->GetNextRecord(record.data()), 0);
  try {
    (void)result->GetCurrentRecord(record.data(), true);
    ADD_FAILURE() << "locked";
  } catch (const EOrdoEngineError& e) {
    EXPECT_EQ(e.ErrorCode, 10258);
  }
  ASSERT_EQ(other->Call("cunlockrec c 1"), "ok");
  EXPECT_EQ(result->GetCurrentRecord(record.data(), true), 0);
  result->CancelRecord();
  // Executed again, the result shows the table as it is now.
  ASSERT_EQ(other->Call("cchange c 1 1 7"), "ok");
  Statement->Execute(result);
  EXPECT_EQ(test::CursorRows(*result), (Rows{"1|7", "2|99", "0|5"}));
}

// INSERT ... SELECT appends beside a row another process holds, and once the
// statement is done (its rows not yet committed in the caller's transaction)
// another process reads the table at once: the write lock held over the
// statement's rows does not outlive it.
TEST_F(ModifyProcessTest, AppendsLeaveTheTableToOtherProcesses) {
  Run("CREATE TABLE s (a INTEGER, b INTEGER)");
  std::vector<ordo::test::TRecordValues> rows;
  for (int64_t i = 101; i <= 140; ++i) rows.push_back({i, 1});
  Fill("s", rows);
  auto other = Child();
  ASSERT_EQ(other->Call("copen c t"), "ok");
  ASSERT_EQ(other->Call("clock c 9"), "ok");
  EXPECT_EQ(RunErrorOf("INSERT INTO t SELECT * FROM s COMMIT INTERVAL 7"), "");
  EXPECT_EQ(Statement->RowsAffected, 40);
  Statement.reset();
  EXPECT_EQ(other->Call("sql SELECT COUNT(*) FROM t"), "ok 1 100");
  Run("START TRANSACTION");
  EXPECT_EQ(RunErrorOf("INSERT INTO t SELECT a + 100, b FROM s"), "");
  EXPECT_EQ(Statement->RowsAffected, 40);
  Statement.reset();
  EXPECT_EQ(other->Call("sql SELECT COUNT(*) FROM t"), "ok 1 100");
  // The row the other process holds still refuses a change.
  Engine.Session().LockWaitTime = 20;
  EXPECT_EQ(RunErrorOf("UPDATE t SET b = 2 WHERE a = 9").substr(0, 11), "code 10258:");
  Statement.reset();
  Run("COMMIT");
  Statement.reset();
  EXPECT_EQ(other->Call("sql SELECT COUNT(*), SUM(b) FROM t"), "ok 1 140|80");
  ASSERT_EQ(other->Call("cunlockrec c 9"), "ok");
  ASSERT_EQ(other->Call("cclose c"), "ok");
  EXPECT_EQ(Count("b = 2"), 0);
}

}  // namespace
}  // namespace ordo::sql
