// The engine's start and stop, its own session and the current session.
#include "engine/cursor/engine_start.h"

#include <gtest/gtest.h>

#include "engine/cursor/data_directory.h"
#include "engine/cursor/data_session.h"
#include "engine/files/engine_globals.h"
#include "engine/files/file_list.h"
#include "engine/files/records_bitmap.h"
#include "engine/storage/testing/storage_fakes.h"

namespace ordo {
namespace {

using test::ErrorCodeOf;

class EngineStartTest : public ::testing::Test {
 protected:
  // The engine's state is process-wide, so a test that left it running would hand it to the next
  // one; after a test that stopped it this does nothing.
  void TearDown() override { StopEngine(); }
};

TEST_F(EngineStartTest, StoppedEngineRefusesTheCurrentSessionAndStopDoesNothing) {
  ASSERT_FALSE(IsEngineStarted());
  EXPECT_EQ(ErrorCodeOf([] { GetCurrentSession(); }), ORDO_NOTINITIALIZED);
  StopEngine();
  EXPECT_FALSE(IsEngineStarted());
  EXPECT_FALSE(EngineGlobalsActive());
}

TEST_F(EngineStartTest, SecondStartKeepsTheSessionAndStopFreesIt) {
  StartEngine();
  TDataSession* session = GetCurrentSession();
  ASSERT_NE(session, nullptr);
  EXPECT_FALSE(session->ServerSide);
  EXPECT_TRUE(EngineGlobalsActive());
  // Returns at the started flag, so the same pointer comes back instead of a second session.
  StartEngine();
  EXPECT_EQ(GetCurrentSession(), session);
  StopEngine();
  EXPECT_FALSE(IsEngineStarted());
  EXPECT_FALSE(EngineGlobalsActive());
  EXPECT_EQ(RecordsBitmapPool(), nullptr);
  EXPECT_EQ(ErrorCodeOf([] { GetCurrentSession(); }), ORDO_NOTINITIALIZED);
}

TEST_F(EngineStartTest, RestartBringsFreshGlobalsAndANewSession) {
  StartEngine();
  TDataDirectory& memory = GetCurrentSession()->OpenDataDirectory("Memory", "");
  TDataTable* table = nullptr;
  TTableDefinition definition;
  TFieldDescriptor field{};
  field.FieldNumber = 1;
  field.Name.Assign("N");
  field.FieldType = eftInteger;
  field.PhysicalSize = 4;
  field.Offset = 9;
  definition.Fields = {field};
  ASSERT_EQ(memory.CreateTable("Uno", definition, true, false, table), 0);
  ASSERT_EQ(memory.CloseTable(table), 0);
  // Closed but still found: the table outlives its open handle, so its absence after the restart
  // comes from the stop and not from CloseTable.
  ASSERT_TRUE(memory.TableExists("Uno", true));
  StopEngine();

  StartEngine();
  EXPECT_TRUE(EngineGlobalsActive());
  EXPECT_NE(RecordsBitmapPool(), nullptr);
  TDataSession* fresh = GetCurrentSession();
  // Has to precede the OpenDataDirectory call below, which opens a directory in the new session.
  EXPECT_EQ(fresh->GetDirectoryCount(), 0u);
  // The in-memory files went with the old file registry.
  EXPECT_FALSE(fresh->OpenDataDirectory("Memory", "").TableExists("Uno", true));
}

TEST_F(EngineStartTest, CurrentSessionIsSwappedWithoutChecks) {
  StartEngine();
  TDataSession* engineSession = GetCurrentSession();
  std::unique_ptr<TDataSession> other = CreateSession(true);
  EXPECT_TRUE(other->ServerSide);
  SetCurrentSession(other.get());
  EXPECT_EQ(GetCurrentSession(), other.get());
  SetCurrentSession(nullptr);
  // Null without an error: GetCurrentSession tests the started flag, not the pointer.
  EXPECT_EQ(GetCurrentSession(), nullptr);
  // Still a valid pointer, since gEngineSession kept owning the session while it was not current.
  SetCurrentSession(engineSession);
  // Freeing the current session leaves none current.
  SetCurrentSession(other.get());
  // FreeSession moves the session out of the caller's variable, which is why other compares equal
  // to null afterwards.
  FreeSession(other);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(GetCurrentSession(), nullptr);
  std::unique_ptr<TDataSession> none;
  FreeSession(none);
}

TEST_F(EngineStartTest, StopFreesTheEngineSessionWhicheverIsCurrent) {
  StartEngine();
  std::unique_ptr<TDataSession> other = CreateSession();
  other->AddPassword("Clave");
  SetCurrentSession(other.get());
  // StopEngine destroys the session held in gEngineSession, not the current one; the password
  // added above shows that other was left untouched.
  StopEngine();
  // The other session belongs to its creator and lives on (the sanitizer
  // would see the engine's own session leak or the other one freed twice).
  EXPECT_TRUE(other->FindPassword("Clave"));
  EXPECT_EQ(ErrorCodeOf([] { GetCurrentSession(); }), ORDO_NOTINITIALIZED);
  // Works after the stop too: the current pointer is already null, so only other's own release
  // runs.
  FreeSession(other);
}

}  // namespace
}  // namespace ordo
