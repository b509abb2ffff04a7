// The cursor beside another process on the same table: a failed read leaves
// no read lock behind, and another process's appends show after the change
// check (every read with strict change detection, a Refresh without it).
#include <errno.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/testing/cursor_commands.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/storage/testing/storage_fakes.h"
#include "platform/testing/child_process.h"
#include "platform/testing/os_faults.h"

namespace ordo {
namespace {

using platform::test::TChildProcess;
using platform::test::TOsCall;
using platform::test::TScopedOsFaults;
using test::EngineCommands;
using test::ErrorCodeOf;
using test::ReadAll;
using test::ReadForward;
using test::SampleRow;
using test::SampleTableLayout;
using test::TEngineFixture;

class CursorProcessesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Engine.CreateTable("Temas", SampleTableLayout());
    {
      auto cursor = Engine.OpenCursor("Temas");
      for (int i = 1; i <= 3; ++i)
        test::AppendRow(*cursor, SampleRow("tema" + std::to_string(i), i));
    }
    // The child starts before this process opens the table again.
    Child = std::make_unique<TChildProcess>(EngineCommands(test::AddCursorCommands));
    ASSERT_EQ(Child->Call("dir " + Engine.FolderPath()), "ok");
    ASSERT_EQ(Child->Call("tablelock 20 1"), "ok");
    ASSERT_EQ(Child->Call("topen Temas"), "ok");
    ASSERT_EQ(Child->Call("copen w Temas"), "ok");
  }
  TEngineFixture Engine;
  std::unique_ptr<TChildProcess> Child;
};

TEST_F(CursorProcessesTest, AFailedReadLeavesNoLockThatKeepsAnotherProcessOut) {
  for (const bool strict : {true, false}) {
    SCOPED_TRACE(strict ? "strict" : "relaxed");
    Engine.Session().SetStrictChangeDetection(strict);
    auto cursor = Engine.OpenCursor("Temas");
    cursor->GetTable()->DiscardTableBuffers(false, false);
    {
      TScopedOsFaults faults;
      faults.Add({TOsCall::Pread, EIO, 0, -1});
      EXPECT_EQ(ErrorCodeOf([&] { static_cast<void>(cursor->GetNextRecord(nullptr)); }),
                ORDO_READERR);
    }
    EXPECT_EQ(Child->Call("wlock Temas").substr(0, 2), "ok");
    EXPECT_EQ(Child->Call("wunlock Temas"), "ok");
    EXPECT_EQ(ReadAll(*cursor).size(), 3u);
  }
}

TEST_F(CursorProcessesTest, AnotherProcessesAppendShowsAfterTheChangeCheck) {
  for (const bool strict : {true, false}) {
    SCOPED_TRACE(strict ? "strict" : "relaxed");
    Engine.Session().SetStrictChangeDetection(strict);
    auto cursor = Engine.OpenCursor("Temas");
    const size_t before = ReadAll(*cursor).size();
    cursor->SetToBegin();
    ASSERT_EQ(cursor->GetNextRecord(nullptr), 0);
    ASSERT_EQ(Child->Call("cappend w nuevo 9").substr(0, 2), "ok");
    // Without strict change detection the cached records are read until a
    // change check: Refresh is one.
    if (!strict) cursor->Refresh();
    EXPECT_EQ(cursor->GetRecordNumber(), 1);
    const std::vector<test::TRecordValues> rest = ReadForward(*cursor);
    ASSERT_EQ(rest.size(), before);
    EXPECT_EQ(std::get<std::string>(rest.back().at(1)), "nuevo");
    EXPECT_EQ(cursor->GetRecordCount(), before + 1);
  }
}

}  // namespace
}  // namespace ordo
