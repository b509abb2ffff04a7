// The cursor beside another process on the same table: a failed read leaves
// no read lock behind, and another process's appends show after the change
// check (every read with strict change detection, a Refresh without it);
// under strict detection a read of files nobody wrote takes no lock, and
// each kind of change shows at the next read all the same.
#include <errno.h>
#include <gtest/gtest.h>

#include <functional>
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
using test::DecodeRecord;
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

TEST_F(CursorProcessesTest, StrictReadsOfUnchangedFilesTakeNoLockAndSeeEveryChangeAtTheNextRead) {
  Engine.Session().SetStrictChangeDetection(true);
  auto cursor = Engine.OpenCursor("Temas");
  std::vector<uint8_t> buffer(cursor->GetRecordSize());
  ASSERT_EQ(cursor->GetNextRecord(buffer.data()), 0);
  ASSERT_EQ(cursor->GetCurrentRecord(buffer.data()), 0);
  const auto current = [&] { return DecodeRecord(*cursor->GetTable(), buffer.data()); };
  struct Case {
    const char* change;  // what the other process does
    std::function<void()> check;  // what the reader sees at its next read
  };
  const std::vector<Case> cases = {
      // A field outside every key: only the records' file changes.
      {"cchange w 1 tema1 77", [&] { EXPECT_EQ(std::get<int64_t>(current().at(2)), 77); }},
      {"cappend w nuevo 9", [&] { EXPECT_EQ(cursor->GetRecordCount(), 4u); }},
      {"cerase w 1",
       [&] {
         EXPECT_EQ(std::get<std::string>(current().at(1)), "tema2");
         EXPECT_EQ(cursor->GetRecordCount(), 3u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    const test::TRecordValues before = current();
    {
      TScopedOsFaults seam;
      ASSERT_EQ(cursor->GetCurrentRecord(buffer.data()), 0);
      // Nobody wrote: neither the lock nor the journal's look-up.
      EXPECT_EQ(seam.Calls(TOsCall::FcntlLock), 0);
      EXPECT_EQ(seam.Calls(TOsCall::Stat), 0);
      EXPECT_EQ(current(), before);
    }
    ASSERT_EQ(Child->Call(c.change).substr(0, 2), "ok");
    {
      TScopedOsFaults seam;
      ASSERT_EQ(cursor->GetCurrentRecord(buffer.data()), 0);
      // The change check under the lock: taken and given back.
      EXPECT_EQ(seam.Calls(TOsCall::FcntlLock), 2);
      c.check();
    }
    EXPECT_FALSE(cursor->GetTable()->GetReadLocked());
  }
  // And the other process still gets its write lock.
  EXPECT_EQ(Child->Call("wlock Temas").substr(0, 2), "ok");
  EXPECT_EQ(Child->Call("wunlock Temas"), "ok");
}

}  // namespace
}  // namespace ordo
