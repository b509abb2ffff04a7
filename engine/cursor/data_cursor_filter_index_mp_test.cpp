// Filters answered from indexes beside another process: an append or a
// delete made just before a build reads its first page (relaxed change
// detection: the build meets the change and starts again) or while it holds
// the table's read lock (strict: the writer waits) leaves the cursor showing
// what a fresh cursor shows, and the index path restarts at most twice.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/cursor_commands.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "platform/testing/child_process.h"

namespace ordo {
namespace {

using platform::test::TChildProcess;
using test::EngineCommands;
using test::ReadAll;
using test::SampleRow;
using test::SampleTableLayout;
using test::TEngineFixture;
using test::TRecordValues;

// A cursor that has the other process run a command at its next change
// check after Command is set, before the check itself.
class TInjectingCursor : public TDataCursor {
 public:
  using TDataCursor::TDataCursor;
  bool ReadLockTable() override {
    if (!Command.empty()) {
      Reply = Child->Call(Command);
      Command.clear();
    }
    const bool changed = TDataCursor::ReadLockTable();
    if (changed) ++ChangesSeen;
    return changed;
  }
  TChildProcess* Child = nullptr;
  std::string Command;
  std::string Reply;
  int ChangesSeen = 0;
};

std::vector<int64_t> Ids(TDataCursor& cursor) {
  std::vector<int64_t> ids;
  for (const TRecordValues& v : ReadAll(cursor)) ids.push_back(std::get<int64_t>(v.at(0)));
  return ids;
}

// Answered from the primary index (ID) with a NOT, and by records beside it.
constexpr const char* kCondition = "NOT (ID BETWEEN 100 AND 200) AND NUMERO <> 7";

TEST(FilterIndexProcessesTest, ChangesAroundAnIndexBuildGiveAFreshCursorsRecords) {
  constexpr int kRecords = 600;
  TEngineFixture engine;
  engine.CreateTable("Temas", SampleTableLayout());
  test::FillTable(engine.Directory(), "Temas", kRecords,
                  [](uint32_t i) { return SampleRow("tema" + std::to_string(i), i); });
  TChildProcess child(EngineCommands(test::AddCursorCommands));
  ASSERT_EQ(child.Call("dir " + engine.FolderPath()), "ok");
  ASSERT_EQ(child.Call("tablelock 20 1"), "ok");
  ASSERT_EQ(child.Call("topen Temas"), "ok");
  ASSERT_EQ(child.Call("copen w Temas"), "ok");
  int appended = kRecords;
  for (const bool strict : {true, false}) {
    for (const bool erase : {false, true}) {
      SCOPED_TRACE(std::string(strict ? "strict" : "relaxed") + (erase ? ", erase" : ", append"));
      engine.Session().SetStrictChangeDetection(strict);
      if (!erase) ++appended;
      const int erased = 250 + appended % 40;
      const std::string command =
          erase ? "cerase w " + std::to_string(erased)
                : "cappend w nuevo" + std::to_string(appended) + " " + std::to_string(appended * 2);
      TInjectingCursor cursor(engine.Directory());
      cursor.SetTableName("Temas");
      cursor.OpenCursor();
      cursor.SetIndexName("PorNombre");
      TFilter* filter = cursor.AddFilter(kCondition, nullptr, nullptr, nullptr,
                                         {.Estimate = true, .Limit = true});
      ASSERT_EQ(filter->GetOptimizeLevel(), 1);
      // The pages are read from the files while the bitmap is built; the
      // other process writes at the build's change check.
      cursor.GetTable()->DiscardTableBuffers(false, false);
      cursor.Child = &child;
      cursor.Command = command;
      cursor.ActivateFilter(filter);
      if (strict) {
        // The check itself took the read lock after the write: the build
        // ran on the changed table.
        EXPECT_EQ(cursor.Reply.substr(0, 2), "ok") << cursor.Reply;
      } else {
        EXPECT_EQ(cursor.Reply.substr(0, 2), "ok") << cursor.Reply;
        EXPECT_EQ(cursor.ChangesSeen, 1);
      }
      auto fresh = engine.OpenCursor("Temas");
      fresh->SetIndexName("PorNombre");
      fresh->ActivateFilter(fresh->AddFilter(kCondition, nullptr, nullptr, nullptr,
                                             {.Estimate = true, .Limit = true}));
      const std::vector<int64_t> expected = Ids(*fresh);
      EXPECT_EQ(cursor.GetRecordCount(), expected.size());
      EXPECT_EQ(Ids(cursor), expected);
      // The other process's change is in both: the erased record is gone,
      // the appended one (a new id past the others) is there.
      if (erase) {
        EXPECT_EQ(std::count(expected.begin(), expected.end(), int64_t{erased}), 0);
      } else {
        EXPECT_GT(*std::max_element(expected.begin(), expected.end()), int64_t{kRecords});
      }
    }
  }
}

}  // namespace
}  // namespace ordo
