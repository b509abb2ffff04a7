// Failures of the operating system inside cursor operations, injected at the
// platform's OS-call seam: a close whose write-out fails, a clone whose open
// fails, and reads whose record or header read fails.
#include <errno.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_directory.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/files/file_list.h"
#include "engine/storage/testing/storage_fakes.h"
#include "platform/testing/os_faults.h"

namespace ordo {
namespace {

using platform::test::TOsCall;
using platform::test::TScopedOsFaults;
using test::ErrorCodeOf;
using test::ReadAll;
using test::SampleRow;
using test::SampleTableLayout;
using test::TEngineFixture;

class CursorFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Engine.CreateTable("Temas", SampleTableLayout());
    test::FillTable(Engine.Directory(), "Temas", 4,
                    [](uint32_t i) { return SampleRow("tema " + std::to_string(i), i); });
  }
  TEngineFixture Engine;
};

TEST_F(CursorFaultsTest, AFailedWriteOutAtCloseLeavesTheCursorClosedAndLosesNothing) {
  auto cursor = Engine.OpenCursor("Temas", true);
  TDataTable* table = cursor->GetTable();
  // An exclusive table keeps the change in memory until its last close.
  test::AppendRow(*cursor, SampleRow("nuevo", 5));
  uint16_t code = 0;
  {
    TScopedOsFaults faults;
    faults.Add({TOsCall::Pwrite, EIO, 0, -1});
    code = ErrorCodeOf([&] { cursor->CloseCursor(); });
    EXPECT_GT(faults.Injected(TOsCall::Pwrite), 0);
  }
  EXPECT_EQ(code, ORDO_WRITEERR);
  EXPECT_FALSE(cursor->GetOpen());
  EXPECT_EQ(cursor->GetTable(), nullptr);
  EXPECT_NO_THROW(cursor->CloseCursor());
  // The table kept its unwritten change and its opener: its close now
  // writes it, and the record is there when the table opens again.
  ASSERT_EQ(Engine.Directory().FindTable("Temas", false), table);
  Engine.CloseTable(*table);
  EXPECT_EQ(Engine.Directory().GetTableCount(), 0u);
  cursor->OpenCursor();
  EXPECT_EQ(ReadAll(*cursor).size(), 5u);
}

// The cursor whose close failed has let go of the table; the directory holds
// the unwritten change, and the next operation on the table's name writes it
// out and closes it first: the table is never refused as in use by an opener
// that no longer exists, and the change is not lost.
TEST(CursorCloseFaultTest, TheNextUseOfATableWhoseCloseFailedWritesItOutFirst) {
  enum class TNext { OpenShared, OpenExclusive, Delete, Rename };
  for (const TNext next : {TNext::OpenShared, TNext::OpenExclusive, TNext::Delete, TNext::Rename}) {
    SCOPED_TRACE(static_cast<int>(next));
    TEngineFixture engine;
    engine.CreateTable("Temas", SampleTableLayout());
    test::FillTable(engine.Directory(), "Temas", 4,
                    [](uint32_t i) { return SampleRow("tema " + std::to_string(i), i); });
    {
      auto cursor = engine.OpenCursor("Temas", true);
      cursor->EmptyTable();
      test::AppendRow(*cursor, SampleRow("solo", 9));
      TScopedOsFaults faults;
      faults.Add({TOsCall::Pwrite, ENOSPC, 0, -1});
      EXPECT_EQ(ErrorCodeOf([&] { cursor->CloseCursor(); }), ORDO_WRITEERR);
      // While the disk stays full the next open raises the write error
      // again, never "in use".
      EXPECT_EQ(ErrorCodeOf([&] { engine.OpenCursor("Temas"); }), ORDO_WRITEERR);
    }
    const auto run = [&] {
      switch (next) {
        case TNext::OpenShared:
        case TNext::OpenExclusive: {
          auto again = engine.OpenCursor("Temas", next == TNext::OpenExclusive);
          const auto rows = ReadAll(*again);
          ASSERT_EQ(rows.size(), 1u);
          // The fields after the auto-increment key.
          const test::TRecordValues expected = SampleRow("solo", 9);
          EXPECT_EQ(std::vector(rows[0].begin() + 1, rows[0].end()),
                    std::vector(expected.begin() + 1, expected.end()));
          break;
        }
        case TNext::Delete:
          EXPECT_EQ(engine.Directory().DeleteTable("Temas", false), 0);
          EXPECT_FALSE(engine.Directory().TableExists("Temas", false));
          break;
        case TNext::Rename: {
          EXPECT_EQ(engine.Directory().RenameTable("Temas", "Asuntos", false, false), 0);
          auto renamed = engine.OpenCursor("Asuntos");
          EXPECT_EQ(ReadAll(*renamed).size(), 1u);
          break;
        }
      }
    };
    run();
    EXPECT_EQ(engine.Directory().GetTableCount(), 0u);
    // No handle is left behind.
    EXPECT_EQ(FileRegistry().RegisteredCount(false), 0u);
  }
}

TEST_F(CursorFaultsTest, AFailedOpenOfACloneFreesTheCloneAndLeavesTheSourceAsItWas) {
  for (const bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive ? "exclusive source" : "shared source");
    auto source = Engine.OpenCursor("Temas", exclusive);
    std::vector<uint8_t> buffer(source->GetRecordSize());
    ASSERT_EQ(source->GetNextRecord(nullptr), 0);
    ASSERT_EQ(source->GetNextRecord(nullptr), 0);
    TDataTable* table = source->GetTable();
    // Nothing cached: the clone's first fetch reads from the file.
    table->DiscardTableBuffers(false, false);
    {
      TScopedOsFaults faults;
      faults.Add({TOsCall::Pread, EIO, 0, -1});
      std::unique_ptr<TDataCursor> clone;
      EXPECT_EQ(ErrorCodeOf([&] { clone = source->CloneCursor(); }), ORDO_READERR);
      EXPECT_EQ(clone, nullptr);
      EXPECT_GT(faults.Injected(TOsCall::Pread), 0);
    }
    EXPECT_EQ(table->GetOpenCount(), 1);
    EXPECT_FALSE(table->GetReadLocked());
    ASSERT_EQ(source->GetCurrentRecord(buffer.data()), 0);
    EXPECT_EQ(source->GetRecordNumber(), 2);
    std::unique_ptr<TDataCursor> clone = source->CloneCursor();
    EXPECT_EQ(clone->GetRecordNumber(), 2);
  }
}

TEST_F(CursorFaultsTest, AReadThatFailsRaisesAndGivesBackTheReadLock) {
  for (const bool strict : {true, false}) {
    SCOPED_TRACE(strict ? "strict" : "relaxed");
    Engine.Session().SetStrictChangeDetection(strict);
    auto cursor = Engine.OpenCursor("Temas");
    TDataTable* table = cursor->GetTable();
    table->DiscardTableBuffers(false, false);
    std::vector<uint8_t> buffer(cursor->GetRecordSize());
    {
      TScopedOsFaults faults;
      faults.Add({TOsCall::Pread, EIO, 0, -1});
      EXPECT_EQ(ErrorCodeOf([&] { static_cast<void>(cursor->GetNextRecord(buffer.data())); }),
                ORDO_READERR);
      uint32_t count = 3;
      EXPECT_EQ(
          ErrorCodeOf([&] { static_cast<void>(cursor->ReadRecordBlock(count, buffer.data())); }),
          ORDO_READERR);
      EXPECT_FALSE(table->GetReadLocked());
    }
    EXPECT_FALSE(table->GetReadLocked());
    // The cursor reads again once the file does.
    EXPECT_EQ(ReadAll(*cursor).size(), 4u);
  }
}

}  // namespace
}  // namespace ordo
