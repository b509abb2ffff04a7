// Prepare and Execute of a statement: the script loop over a text of several
// statements, its stop at an error, its ExecutionTime and RowsAffected, and
// what a later Execute runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sql/testing/statement_fixture.h"

namespace ordo::sql {
namespace {

using test::TStatementFixture;

class ScriptTest : public TStatementFixture {
 protected:
  bool Exists(std::string_view table) { return Engine.Directory().TableExists(table, false); }
  std::unique_ptr<TQueryStatement> Prepared(std::string_view text) {
    auto statement = std::make_unique<TQueryStatement>(Engine.Directory());
    statement->SetTickClock([this] { return ticks_ += 250; });
    statement->Prepare(text);
    return statement;
  }
  static void Execute(TQueryStatement& statement) {
    TDataCursor* result = reinterpret_cast<TDataCursor*>(&statement);  // must be reset
    statement.Execute(result);
    EXPECT_EQ(result, nullptr);
  }
  uint64_t ticks_ = 0;
};

TEST_F(ScriptTest, StatementsRunInTurnAndTheirTimesAddUp) {
  std::vector<uint8_t> kinds;
  auto statement = Prepared(
      "CREATE TABLE a (x INTEGER);\n CREATE INDEX PorX ON a (x) ; START TRANSACTION; COMMIT;"
      "DROP INDEX a.PorX;");
  statement->PreparedCallback = [&](TQueryStatement&, uint8_t kind, bool, bool, bool) {
    kinds.push_back(kind);
  };
  // Only the first statement is prepared (and nothing has run).
  EXPECT_EQ(statement->StatementKind, skCreateTable);
  EXPECT_FALSE(Exists("a"));
  EXPECT_FALSE(statement->RanPastFirstStatement());
  Execute(*statement);
  EXPECT_TRUE(Exists("a"));
  EXPECT_TRUE(statement->RanPastFirstStatement());
  EXPECT_EQ(kinds,
            (std::vector<uint8_t>{skCreateIndex, skStartTransaction, skCommit, skDropIndex}));
  // Each statement reads the clock twice, 250 ms apart.
  EXPECT_DOUBLE_EQ(statement->ExecutionTime, 5 * 0.25);
  EXPECT_EQ(statement->RowsAffected, 0);
  EXPECT_EQ(statement->StatementKind, skDropIndex);
  // A later Execute runs the last statement only: the index is gone now.
  try {
    Execute(*statement);
    ADD_FAILURE() << "ran";
  } catch (const EOrdoEngineError& e) {
    EXPECT_EQ(e.ErrorCode, 10022);
  }
  EXPECT_FALSE(Engine.Directory().GetInTransaction());
}

TEST_F(ScriptTest, AnErrorStopsTheScriptAndKeepsWhatRan) {
  const struct {
    const char* Text;
    uint16_t Code;
    std::vector<const char*> Made;
    std::vector<const char*> NotMade;
  } cases[] = {
      // Statement 2 fails to run.
      {"CREATE TABLE a (x INTEGER); CREATE TABLE a (y INTEGER); CREATE TABLE b (x INTEGER)",
       13060,
       {"a"},
       {"b"}},
      // Statement 2 fails to parse.
      {"CREATE TABLE a (x INTEGER); CREATE TABLE (y INTEGER); CREATE TABLE b (x INTEGER)",
       ORDO_SQLPARSE,
       {"a"},
       {"b"}},
      // A text without ";" holds one statement.
      {"CREATE TABLE a (x INTEGER) CREATE TABLE b (x INTEGER)", ORDO_SQLPARSE, {}, {"a", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    Run("DROP TABLE IF EXISTS a; DROP TABLE IF EXISTS b");
    try {
      auto statement = Prepared(c.Text);
      try {
        Execute(*statement);
        ADD_FAILURE() << "ran";
      } catch (const EOrdoEngineError& e) {
        EXPECT_EQ(e.ErrorCode, c.Code);
        // The time of what ran stays counted.
        EXPECT_DOUBLE_EQ(statement->ExecutionTime, 0.25);
      }
    } catch (const EOrdoEngineError& e) {
      EXPECT_EQ(e.ErrorCode, c.Code);
    }
    for (const char* t : c.Made) EXPECT_TRUE(Exists(t)) << t;
    for (const char* t : c.NotMade) EXPECT_FALSE(Exists(t)) << t;
  }
}

TEST_F(ScriptTest, AStatementThatFailedToPrepareDoesNotRun) {
  auto statement = std::make_unique<TQueryStatement>(Engine.Directory());
  TDataCursor* result = nullptr;
  try {
    statement->Execute(result);
    ADD_FAILURE() << "ran";
  } catch (const EOrdoEngineError& e) {
    EXPECT_EQ(e.ContextStrings[6], "SQL statement has not been prepared");
  }
  EXPECT_THROW(statement->Prepare("CREATE TABLE (x INTEGER)"), EOrdoEngineError);
  EXPECT_THROW(statement->Execute(result), EOrdoEngineError);
  // A script whose second statement failed to parse stops there for good.
  statement->Prepare("CREATE TABLE a (x INTEGER); DROP TABLE");
  EXPECT_THROW(statement->Execute(result), EOrdoEngineError);
  EXPECT_TRUE(Exists("a"));
  EXPECT_THROW(statement->Execute(result), EOrdoEngineError);
  EXPECT_TRUE(Exists("a"));
  // Prepared again, it runs.
  statement->Prepare("DROP TABLE a;");
  statement->Execute(result);
  EXPECT_FALSE(Exists("a"));
}

}  // namespace
}  // namespace ordo::sql
