// SELECT beside other processes (real children): a prepared SELECT shows
// at its next execution what another process wrote; WITH LOCKS keeps other
// writers out while the result fills and lets them in afterwards, also when
// a lock on a later table is refused; grouped results and sub-selects see
// another process's appends at the next execution; two processes make
// canned results in one private folder under different names, both gone
// after their statements close; a join's one-key seeks see another
// process's appends and erasures at the next execution.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/data_session.h"
#include "engine/cursor/testing/cursor_commands.h"
#include "engine/sql/testing/result_memory_bound.h"
#include "engine/sql/testing/select_fixture.h"
#include "platform/testing/child_process.h"

namespace ordo::sql {
namespace {

using platform::test::TChildProcess;
using Rows = std::vector<std::string>;

// The child's SQL commands: "select <private folder> <text...>" prepares
// and executes a SELECT it keeps open (-> ok <result table> <rows>),
// "selclose" frees it.
TChildProcess::Handler SqlCommands() {
  auto statement = std::make_shared<std::unique_ptr<TQueryStatement>>();
  return ordo::test::EngineCommands([statement](ordo::test::TChildEngine& engine) {
    ordo::test::AddCursorCommands(engine);
    engine.Add("select",
               [statement](ordo::test::TChildEngine& e, const std::vector<std::string>& words) {
                 e.Session().SetPrivateDir(words.at(1));
                 std::string text;
                 for (size_t i = 2; i < words.size(); ++i) text += words[i] + " ";
                 *statement = std::make_unique<TQueryStatement>(e.Directory());
                 (*statement)->Prepare(text);
                 TDataCursor* result = nullptr;
                 (*statement)->Execute(result);
                 return "ok " + result->GetTableName() + " " +
                        std::to_string(test::CursorRows(*result).size());
               });
    engine.Add("selclose", [statement](ordo::test::TChildEngine&, const std::vector<std::string>&) {
      statement->reset();
      return std::string("ok");
    });
  });
}

class SelectProcessTest : public test::TSelectFixture {
 protected:
  void SetUp() override {
    Run("CREATE TABLE t (n INTEGER)");
    Run("CREATE TABLE u (n INTEGER)");
    Fill("t", {{1}, {2}, {3}, {4}});
    Fill("u", {{10}});
  }
};

TEST_F(SelectProcessTest, AnotherProcessesChangesShowInTheNextExecution) {
  TChildProcess child(SqlCommands());
  ASSERT_EQ(child.Call("dir " + Engine.FolderPath()), "ok");
  EXPECT_EQ(Select("SELECT t.n, u.n FROM t, u WHERE t.n = u.n - 8"), (Rows{"2|10"}));
  ASSERT_EQ(child.Call("copen c u"), "ok");
  ASSERT_EQ(child.Call("cappend c 11").substr(0, 2), "ok");
  ASSERT_EQ(child.Call("cclose c"), "ok");
  EXPECT_EQ(Again(), (Rows{"2|10", "3|11"}));
}

TEST_F(SelectProcessTest, AnotherProcessesAppendsShowInGroupsAndSubSelects) {
  TChildProcess child(SqlCommands());
  ASSERT_EQ(child.Call("dir " + Engine.FolderPath()), "ok");
  EXPECT_EQ(Select("SELECT n, COUNT(*) FROM t WHERE n IN (SELECT n FROM u) GROUP BY n"), Rows{});
  // The sub-selected table gains 2, the grouped table a second 2.
  for (const char* table : {"u", "t"}) {
    ASSERT_EQ(child.Call(std::string("copen c ") + table), "ok");
    ASSERT_EQ(child.Call("cappend c 2").substr(0, 2), "ok");
    ASSERT_EQ(child.Call("cclose c"), "ok");
  }
  EXPECT_EQ(Again(), (Rows{"2|2"}));
}

TEST_F(SelectProcessTest, AnotherProcessesChangesShowInTheNextRangeWalk) {
  TChildProcess child(SqlCommands());
  ASSERT_EQ(child.Call("dir " + Engine.FolderPath()), "ok");
  Run("CREATE TABLE r (id INTEGER, k INTEGER, PRIMARY KEY (id))");
  Run("CREATE INDEX byk ON r (k)");
  Fill("r", {{1, 10}, {2, 20}, {3, 30}, {4, 40}});
  TQueryStatement count(Engine.Directory());
  count.Prepare("SELECT COUNT(*) FROM r WHERE k BETWEEN 15 AND 35");
  const auto counted = [&] {
    TDataCursor* result = nullptr;
    count.Execute(result);
    return test::CursorRows(*result);
  };
  EXPECT_EQ(counted(), Rows{"2"});
  EXPECT_EQ(Select("SELECT id, k FROM r WHERE k BETWEEN 15 AND 35 ORDER BY id"),
            (Rows{"2|20", "3|30"}));
  EXPECT_TRUE(Source("r").GetRangeWalk());
  // The child moves record 2 out of the range and 4 into it, deletes 3
  // and appends a record inside it.
  ASSERT_EQ(child.Call("copen c r"), "ok");
  ASSERT_EQ(child.Call("cchange c 2 2 50"), "ok");
  ASSERT_EQ(child.Call("cchange c 4 4 18"), "ok");
  ASSERT_EQ(child.Call("cerase c 3"), "ok");
  ASSERT_EQ(child.Call("cappend c 5 25").substr(0, 2), "ok");
  ASSERT_EQ(child.Call("cclose c"), "ok");
  EXPECT_EQ(Again(), (Rows{"4|18", "5|25"}));
  EXPECT_TRUE(Source("r").GetRangeWalk());
  EXPECT_EQ(counted(), Rows{"2"});
  // And the same again once more: nothing changed in between.
  ASSERT_EQ(child.Call("copen c r"), "ok");
  ASSERT_EQ(child.Call("cappend c 6 35").substr(0, 2), "ok");
  ASSERT_EQ(child.Call("cclose c"), "ok");
  EXPECT_EQ(Again(), (Rows{"4|18", "5|25", "6|35"}));
  EXPECT_EQ(counted(), Rows{"3"});
  EXPECT_EQ(Again(), (Rows{"4|18", "5|25", "6|35"}));
}

TEST_F(SelectProcessTest, AnotherProcessesAppendsShowInTheNextJoinSeeks) {
  TChildProcess child(SqlCommands());
  ASSERT_EQ(child.Call("dir " + Engine.FolderPath()), "ok");
  Run("CREATE TABLE r (id INTEGER, k INTEGER, PRIMARY KEY (id))");
  Run("CREATE INDEX byk ON r (k)");
  Run("CREATE TABLE o (id INTEGER, k INTEGER)");
  Fill("r", {{1, 10}, {2, 20}, {3, 30}, {4, 40}});
  Fill("o", {{1, 20}, {2, 25}, {3, 40}, {4, 20}});
  EXPECT_EQ(Select("SELECT o.id, r.id FROM o, r WHERE o.k = r.k NOJOINOPTIMIZE"),
            (Rows{"1|2", "3|4", "4|2"}));
  EXPECT_TRUE(Source("r").GetRangeWalk());
  // The child appends a second row of key 20 and the first of key 25,
  // then one of a key no outer row has.
  ASSERT_EQ(child.Call("copen c r"), "ok");
  ASSERT_EQ(child.Call("cappend c 5 20").substr(0, 2), "ok");
  ASSERT_EQ(child.Call("cappend c 6 25").substr(0, 2), "ok");
  ASSERT_EQ(child.Call("cclose c"), "ok");
  EXPECT_EQ(Again(), (Rows{"1|2", "1|5", "2|6", "3|4", "4|2", "4|5"}));
  ASSERT_EQ(child.Call("copen c r"), "ok");
  ASSERT_EQ(child.Call("cappend c 7 99").substr(0, 2), "ok");
  ASSERT_EQ(child.Call("cerase c 2"), "ok");
  ASSERT_EQ(child.Call("cclose c"), "ok");
  EXPECT_EQ(Again(), (Rows{"1|5", "2|6", "3|4", "4|5"}));
  EXPECT_TRUE(Source("r").GetRangeWalk());
}

TEST_F(SelectProcessTest, WithLocksKeepsWritersOutOnlyWhileTheResultFills) {
  TChildProcess child(SqlCommands());
  ASSERT_EQ(child.Call("dir " + Engine.FolderPath()), "ok");
  ASSERT_EQ(child.Call("tablelock 2 1"), "ok");
  ASSERT_EQ(child.Call("topen t"), "ok");
  std::vector<std::string> replies;
  Statement = std::make_unique<TQueryStatement>(Engine.Directory());
  Statement->SetProgressCallback([&](TQueryStatement&, uint16_t percent, bool&) {
    if (percent < 100) replies.push_back(child.Call("wlock t"));
  });
  Statement->Prepare("SELECT n FROM t WITH LOCKS");
  TDataCursor* result = nullptr;
  Statement->Execute(result);
  EXPECT_EQ(test::CursorRows(*result), (Rows{"1", "2", "3", "4"}));
  ASSERT_FALSE(replies.empty());
  for (const std::string& reply : replies) EXPECT_EQ(reply, "err 10249");
  // Free again once the statement has run.
  EXPECT_EQ(child.Call("wlock t").substr(0, 2), "ok");
  EXPECT_EQ(child.Call("wunlock t"), "ok");
}

TEST_F(SelectProcessTest, ARefusedLockOnALaterTableLeavesNoneHeld) {
  TChildProcess child(SqlCommands());
  ASSERT_EQ(child.Call("dir " + Engine.FolderPath()), "ok");
  ASSERT_EQ(child.Call("tablelock 2 1"), "ok");
  ASSERT_EQ(child.Call("topen t"), "ok");
  ASSERT_EQ(child.Call("topen u"), "ok");
  Statement = std::make_unique<TQueryStatement>(Engine.Directory());
  Statement->Prepare("SELECT t.n FROM t, u WITH LOCKS NOJOINOPTIMIZE");
  ASSERT_EQ(child.Call("wlock u").substr(0, 2), "ok");
  TDataCursor* result = nullptr;
  try {
    Statement->Execute(result);
    ADD_FAILURE() << "the lock on u was taken";
  } catch (const EOrdoEngineError& e) {
    EXPECT_EQ(e.ErrorCode, 10249);
  }
  // t's read lock went with the refusal: the child writes t at once.
  EXPECT_EQ(child.Call("wlock t").substr(0, 2), "ok");
  EXPECT_EQ(child.Call("wunlock t"), "ok");
  EXPECT_EQ(child.Call("wunlock u"), "ok");
  Statement->Execute(result);
  EXPECT_EQ(test::CursorRows(*result), (Rows{"1", "2", "3", "4"}));
}

TEST_F(SelectProcessTest, TwoProcessesShareOnePrivateFolder) {
  // Results as files in both processes (the child starts with the bound of
  // its parent), then kept in memory: the folder stays empty.
  for (const bool files : {true, false}) {
    SCOPED_TRACE(files ? "files" : "in memory");
    const test::TScopedResultMemoryBound bound(files ? 0 : uint64_t{4} << 20);
    const std::string shared = Engine.FolderPath() + "/privado";
    std::filesystem::create_directory(shared);
    Engine.Session().SetPrivateDir(shared);
    TChildProcess child(SqlCommands());
    ASSERT_EQ(child.Call("dir " + Engine.FolderPath()), "ok");
    EXPECT_EQ(Select("SELECT n FROM t WHERE n > 2").size(), 2u);
    const std::string mine = Result().GetTableName();
    const std::string reply = child.Call("select " + shared + " SELECT n FROM t WHERE n > 1");
    ASSERT_EQ(reply.substr(0, 3), "ok ");
    const std::string theirs = reply.substr(3, reply.find(' ', 3) - 3);
    EXPECT_EQ(reply.substr(reply.rfind(' ') + 1), "3");
    EXPECT_EQ(std::filesystem::exists(shared + "/" + mine + ".DAT"), files);
    EXPECT_EQ(std::filesystem::exists(shared + "/" + theirs + ".DAT"), files);
    if (files) {
      EXPECT_NE(theirs, mine);
    }
    EXPECT_EQ(child.Call("selclose"), "ok");
    Statement.reset();
    EXPECT_TRUE(std::filesystem::is_empty(shared));
  }
}

}  // namespace
}  // namespace ordo::sql
