// Definition and transaction statements beside another process (a real
// child): a table the child holds open is refused to ALTER, DROP and the
// index statements and stays byte for byte; rows appended inside a
// transaction reach the child only with the COMMIT, and never after a
// ROLLBACK.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/cursor/testing/folder_snapshot.h"
#include "engine/sql/testing/statement_fixture.h"
#include "platform/testing/child_process.h"

namespace ordo::sql {
namespace {

using platform::test::TChildProcess;

class DefinitionProcessTest : public test::TStatementFixture {
 protected:
  void AppendNumbers(TDataCursor& cursor, std::initializer_list<int32_t> values) {
    std::vector<uint8_t> buffer(cursor.GetRecordSize());
    for (int32_t value : values) {
      cursor.InitRecord(buffer.data());
      cursor.PutField(1, buffer.data(), &value, 4);
      cursor.AppendRecord(buffer.data());
    }
  }
};

TEST_F(DefinitionProcessTest, ATableAnotherProcessHoldsIsLeftAlone) {
  TChildProcess child(ordo::test::EngineCommands());
  ASSERT_EQ(child.Call("dir " + Engine.FolderPath()), "ok");
  Run("CREATE TABLE u (a INTEGER, b CHAR(4), PRIMARY KEY (a)); CREATE INDEX PorB ON u (b)");
  ASSERT_EQ(child.Call("topen u"), "ok");
  ASSERT_EQ(child.Call("append u 1 x"), "ok 1");
  const auto before = ordo::test::TakeFolderSnapshot(Engine.FolderPath());
  for (const char* text :
       {"ALTER TABLE u ADD c INTEGER", "ALTER TABLE u DROP PRIMARY KEY", "DROP TABLE u",
        "DROP INDEX u.PorB", "DROP INDEX u.PRIMARY", "CREATE INDEX PorA ON u (a, b)"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(RunErrorOf(text).substr(0, 11), "code 11013:");
  }
  EXPECT_EQ(ordo::test::TakeFolderSnapshot(Engine.FolderPath()), before);
  ASSERT_EQ(child.Call("tclose u"), "ok");
  Run("ALTER TABLE u ADD c INTEGER; CREATE INDEX PorA ON u (a, b); DROP TABLE u");
  EXPECT_FALSE(Engine.Directory().TableExists("u", false));
}

TEST_F(DefinitionProcessTest, TheOtherProcessSeesOnlyCommittedRows) {
  TChildProcess child(ordo::test::EngineCommands());
  ASSERT_EQ(child.Call("dir " + Engine.FolderPath()), "ok");
  // The child gives up a table lock after two quick attempts.
  ASSERT_EQ(child.Call("tablelock 2 1"), "ok");
  Run("CREATE TABLE x (a INTEGER)");
  ASSERT_EQ(child.Call("topen x"), "ok");
  TDataCursor cursor(Engine.Directory());
  cursor.SetTableName("x");
  cursor.OpenCursor();

  // Before the COMMIT the child reads the earlier state, or cannot read.
  const auto earlierOrLocked = [&](const std::string& earlier) {
    const std::string reply = child.Call("count x");
    EXPECT_TRUE(reply == "ok " + earlier || reply.rfind("err ", 0) == 0) << reply;
  };
  Run("START TRANSACTION");
  AppendNumbers(cursor, {1, 2, 3});
  earlierOrLocked("0");
  Run("COMMIT");
  EXPECT_EQ(child.Call("count x"), "ok 3");

  Run("START TRANSACTION");
  AppendNumbers(cursor, {4, 5});
  earlierOrLocked("3");
  Run("ROLLBACK");
  EXPECT_EQ(child.Call("count x"), "ok 3");
  EXPECT_EQ(cursor.GetTableRecordCount(), 3u);
  cursor.CloseCursor();
  ASSERT_EQ(child.Call("tclose x"), "ok");
}

}  // namespace
}  // namespace ordo::sql
