// Record changes of a remote cursor: append, modify, delete and cancel go
// to the server with the cursor's position and the record, each reply's
// position block is read into the cursor, the books of the edit lock
// follow what the server released, an error reply raises its code with the
// server's strings, and a change whose reply was lost is never sent twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/remote_backend.h"
#include "engine/cursor/testing/remote_cursor_fixture.h"
#include "engine/files/engine_error.h"
#include "engine/storage/testing/storage_fakes.h"

namespace ordo {
namespace {

using test::CursorFrame;
using test::ErrorCodeOf;
using test::Frame;
using test::Join;
using test::LeU32;
using test::LeU8;
using test::PhysicalPosition;
using test::TFakeTableServer;
using test::TPosition;
using test::TRemoteCursorFixture;

// A record buffer of the table "Origen": a pattern of bytes (the server
// takes the buffer as it is).
std::vector<uint8_t> PatternRecord(TRemoteCursorFixture& fixture, uint8_t seed) {
  const uint16_t size = fixture.engine_.OpenCursor("Origen")->GetRecordSize();
  std::vector<uint8_t> record(size);
  for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>(seed + i);
  return record;
}

std::string Text(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// The three changes and the cancel at the server versions where their
// frames differ: before 3.11 an append or modify carries no BLOB values,
// from 3.11 their count (0 here) follows the flags; compressed whole when
// the session compresses.
TEST(RemoteRecordChanges, EachChangeCarriesThePositionAndTheRecordAndTakesTheReplysPosition) {
  struct TCase {
    int64_t Version;
    bool Compressed;
  };
  for (const TCase& c : {TCase{kServerVersion309, false}, TCase{kServerVersion311, false},
                         TCase{kServerVersion311, true}}) {
    const int64_t version = c.Version;
    const bool z = c.Compressed;
    SCOPED_TRACE(std::to_string(version) + (z ? " compressed" : ""));
    TRemoteCursorFixture f;
    f.Session.NoCompression = !z;
    const std::vector<uint8_t> record = PatternRecord(f, 1);
    const std::vector<std::string> blobs = version >= kServerVersion311
                                               ? std::vector<std::string>{LeU32(0)}
                                               : std::vector<std::string>{};
    const TPosition on2 = PhysicalPosition(2, 3);
    const TPosition on5 = PhysicalPosition(5, 4);
    const TPosition on3 = PhysicalPosition(3, 4);
    const TPosition on4 = PhysicalPosition(4, 3);
    TFakeTableServer& server =
        f.ScriptOpen(on2, kPhysicalOrderIndex, version)
            .Expect(CursorFrame(REQUEST_APPENDRECORD,
                                Join(Join(on2.Params(), {Text(record), LeU8(1)}), blobs), z))
            .Send(Frame(0, on5.Items(), z))
            .Expect(CursorFrame(REQUEST_MODIFYRECORD,
                                Join(Join(on5.Params(), {Text(record), LeU8(0), LeU8(0)}), blobs),
                                z))
            .Send(Frame(0, on3.Items(), z))
            .Expect(
                CursorFrame(REQUEST_DELETERECORD, Join(on3.Params(), {Text(record), LeU8(1)}), z))
            .Send(Frame(0, on4.Items(), z))
            .Expect(CursorFrame(REQUEST_CANCELRECORD, {}, z))
            .Send(Frame(0, {}, z));
    f.ScriptCloseAndFree(server, z);
    server.ExpectClosed();
    f.Server.Start();
    {
      std::unique_ptr<TDataCursor> cursor = f.OpenCursor();
      std::vector<uint8_t> buffer = record;
      cursor->AppendRecord(buffer.data(), true);
      EXPECT_EQ(cursor->GetPhysicalRecordNumber(), 5u);
      EXPECT_EQ(cursor->RemoteBackend().GetRecordCount(), 4u);
      EXPECT_EQ(cursor->GetTable()->GetRecordCount(), 4u);
      EXPECT_EQ(cursor->RemoteBackend().GetLastRequestCode(), REQUEST_APPENDRECORD);
      cursor->ModifyRecord(buffer.data(), false, false);
      EXPECT_EQ(cursor->GetPhysicalRecordNumber(), 3u);
      EXPECT_EQ(cursor->RemoteBackend().GetLastRequestCode(), REQUEST_MODIFYRECORD);
      cursor->DeleteRecord(buffer.data(), true);
      EXPECT_EQ(cursor->GetPhysicalRecordNumber(), 4u);
      EXPECT_EQ(cursor->RemoteBackend().GetRecordCount(), 3u);
      EXPECT_EQ(cursor->RemoteBackend().GetLastRequestCode(), REQUEST_DELETERECORD);
      cursor->CancelRecord();
      EXPECT_EQ(cursor->RemoteBackend().GetLastRequestCode(), REQUEST_CANCELRECORD);
      // The server takes the buffer as given; the caller's copy is unchanged.
      EXPECT_EQ(buffer, record);
    }
    f.Session.Disconnect();
    EXPECT_TRUE(f.Server.Finish()) << f.Server.Report();
  }
}

// The edit lock is the server's; the cursor keeps its books. A post with
// unlock-after and a delete release it on the server, so the books drop it
// without a request; a refused post keeps it. A cancel: from 3.09 on
// request 124 releases it, before 3.09 the record's unlock (42) does;
// optimistic edits hold no lock and an older server gets nothing.
TEST(RemoteRecordChanges, TheEditLocksBooksFollowWhatTheServerReleased) {
  struct TCase {
    int64_t Version;
    uint8_t Protocol;
    bool SendsCancel;
    bool SendsUnlock;
  };
  for (const TCase& c : {TCase{kServerVersion309, lpPessimistic, true, false},
                         TCase{kServerVersion308, lpPessimistic, false, true},
                         TCase{kServerVersion308, lpOptimistic, false, false}}) {
    SCOPED_TRACE(std::to_string(c.Version) + " protocol " + std::to_string(c.Protocol));
    TRemoteCursorFixture f;
    f.Session.LockProtocol = c.Protocol;
    const std::vector<uint8_t> record = PatternRecord(f, 3);
    const TPosition on2 = PhysicalPosition(2, 3);
    const TPosition on3 = PhysicalPosition(3, 3);
    const TPosition on1 = PhysicalPosition(1, 2);
    const std::vector<std::string> modify2 = Join(on2.Params(), {Text(record), LeU8(1), LeU8(1)});
    TFakeTableServer& server =
        f.ScriptOpen(on2, kPhysicalOrderIndex, c.Version)
            .Expect(CursorFrame(REQUEST_MODIFYRECORD, modify2))
            .Send(Frame(ORDO_KEYVIOL, {"ana", "Remoto", "Origen", "", "PorNombre", "duplicado"}))
            .Expect(CursorFrame(REQUEST_MODIFYRECORD, modify2))
            .Send(Frame(0, on3.Items()))
            .Expect(CursorFrame(REQUEST_DELETERECORD, Join(on3.Params(), {Text(record), LeU8(1)})))
            .Send(Frame(0, on1.Items()));
    if (c.SendsCancel) server.Expect(CursorFrame(REQUEST_CANCELRECORD)).Send(Frame(0, {}));
    if (c.SendsUnlock) {
      server.Expect(CursorFrame(REQUEST_WRITEUNLOCKRECORD, Join(on1.Params(), {LeU32(0)})))
          .Send(Frame(0, {}));
    }
    f.ScriptCloseAndFree(server);
    server.ExpectClosed();
    f.Server.Start();
    {
      std::unique_ptr<TDataCursor> cursor = f.OpenCursor();
      TDataTable& table = *cursor->GetTable();
      std::vector<uint8_t> buffer = record;
      const bool locks = c.Protocol == lpPessimistic;
      if (locks) cursor->LockRecord(0);
      // Refused: the server's code and strings, the lock and the position
      // kept.
      try {
        cursor->ModifyRecord(buffer.data(), true, true);
        ADD_FAILURE() << "a refused post raised nothing";
      } catch (const EOrdoEngineError& e) {
        EXPECT_EQ(e.ErrorCode, ORDO_KEYVIOL);
        EXPECT_EQ(e.ContextStrings[ceServer], "127.0.0.1");
        EXPECT_EQ(e.ContextStrings[ceUser], "ana");
        EXPECT_EQ(e.ContextStrings[ceDatabase], "Remoto");
        EXPECT_EQ(e.ContextStrings[ceTable], "Origen");
        EXPECT_EQ(e.ContextStrings[ceIndex], "PorNombre");
        EXPECT_EQ(e.ContextStrings[ceMessage], "duplicado");
      }
      EXPECT_EQ(cursor->GetPhysicalRecordNumber(), 2u);
      EXPECT_EQ(table.IsCursorLocked(2), locks);
      cursor->ModifyRecord(buffer.data(), true, true);
      EXPECT_FALSE(table.IsCursorLocked(2));
      EXPECT_TRUE(cursor->GetHeldRecordLocks().empty());
      EXPECT_EQ(cursor->GetPhysicalRecordNumber(), 3u);

      if (locks) cursor->LockRecord(0);
      cursor->DeleteRecord(buffer.data(), true);
      EXPECT_FALSE(table.IsCursorLocked(3));
      EXPECT_EQ(cursor->GetEditLockedRecord(), 0u);
      EXPECT_EQ(cursor->GetPhysicalRecordNumber(), 1u);

      if (locks) cursor->LockRecord(0);
      cursor->CancelRecord();
      EXPECT_FALSE(table.IsCursorLocked(1));
      EXPECT_TRUE(cursor->GetHeldRecordLocks().empty());
    }
    f.Session.Disconnect();
    EXPECT_TRUE(f.Server.Finish()) << f.Server.Report();
  }
}

// A change whose reply never came may have been made: it is not sent again
// after the reconnect, and the caller learns the connection was lost.
TEST(RemoteRecordChanges, AChangeWhoseReplyWasLostReachesTheServerOnce) {
  TRemoteCursorFixture f;
  const std::vector<uint8_t> record = PatternRecord(f, 5);
  const TPosition on2 = PhysicalPosition(2, 3);
  const std::string append =
      CursorFrame(REQUEST_APPENDRECORD, Join(on2.Params(), {Text(record), LeU8(1), LeU32(0)}));
  const std::string modify = CursorFrame(
      REQUEST_MODIFYRECORD, Join(on2.Params(), {Text(record), LeU8(1), LeU8(1), LeU32(0)}));
  const std::string remove =
      CursorFrame(REQUEST_DELETERECORD, Join(on2.Params(), {Text(record), LeU8(1)}));
  const std::string cancel = CursorFrame(REQUEST_CANCELRECORD);
  TFakeTableServer& server = f.ScriptOpen(on2, kPhysicalOrderIndex);
  for (const std::string& frame : {append, modify, remove, cancel}) {
    // Half a reply, then the connection ends.
    server.Expect(frame).Send(std::string("\x30\x00\x00", 3)).Close();
    f.ScriptReconnect();
  }
  f.ScriptCloseAndFree(server);
  server.ExpectClosed();
  f.Server.Start();
  {
    std::unique_ptr<TDataCursor> cursor = f.OpenCursor();
    std::vector<uint8_t> buffer = record;
    EXPECT_EQ(ErrorCodeOf([&] { cursor->AppendRecord(buffer.data(), true); }), ORDO_REMOTECOMMLOST);
    EXPECT_EQ(ErrorCodeOf([&] { cursor->ModifyRecord(buffer.data(), true, true); }),
              ORDO_REMOTECOMMLOST);
    EXPECT_EQ(ErrorCodeOf([&] { cursor->DeleteRecord(buffer.data(), true); }), ORDO_REMOTECOMMLOST);
    EXPECT_EQ(ErrorCodeOf([&] { cursor->CancelRecord(); }), ORDO_REMOTECOMMLOST);
    // The position stays the last one the server reported.
    EXPECT_EQ(cursor->GetPhysicalRecordNumber(), 2u);
  }
  f.Session.Disconnect();
  EXPECT_TRUE(f.Server.Finish()) << f.Server.Report();
  const std::vector<std::string> received = f.Server.Received();
  for (const std::string& frame : {append, modify, remove, cancel}) {
    EXPECT_EQ(std::count(received.begin(), received.end(), frame), 1);
  }
}

// Checks that refuse a change run before anything is sent.
TEST(RemoteRecordChanges, AReadOnlyCursorSendsNoChange) {
  TRemoteCursorFixture f;
  const TPosition on2 = PhysicalPosition(2, 3);
  TFakeTableServer& server =
      f.ScriptConnect()
          .Expect(Frame(REQUEST_CREATECURSOR, {LeU32(test::kDirectoryHandle)}))
          .Send(Frame(0, {LeU32(test::kCursorHandle)}))
          .Expect(CursorFrame(REQUEST_OPENCURSOR, {"Origen", LeU8(0), LeU8(1), LeU8(0)}))
          .Send(f.OpenReply(on2, kPhysicalOrderIndex));
  f.ScriptCloseAndFree(server);
  server.ExpectClosed();
  f.Server.Start();
  {
    f.Session.Connect();
    TDataCursor cursor(f.Directory());
    cursor.SetTableName("Origen");
    cursor.SetReadOnly(true);
    cursor.OpenCursor();
    std::vector<uint8_t> buffer = PatternRecord(f, 7);
    EXPECT_EQ(ErrorCodeOf([&] { cursor.AppendRecord(buffer.data(), true); }), ORDO_OSEACCES);
    EXPECT_EQ(ErrorCodeOf([&] { cursor.ModifyRecord(buffer.data(), true, true); }), ORDO_OSEACCES);
    EXPECT_EQ(ErrorCodeOf([&] { cursor.DeleteRecord(buffer.data(), true); }), ORDO_OSEACCES);
  }
  f.Session.Disconnect();
  EXPECT_TRUE(f.Server.Finish()) << f.Server.Report();
}

// The record's constraints are checked here, before the request: a blank
// required field sends nothing.
TEST(RemoteRecordChanges, ARecordThatFailsItsConstraintsIsNotSent) {
  TRemoteCursorFixture f;
  // NUMERO (the third field) required in the table the server describes.
  f.images_.Fields[2][offsetof(TFieldDescriptor, Required)] = 1;
  TFakeTableServer& server = f.ScriptOpen(PhysicalPosition(2, 3), kPhysicalOrderIndex);
  f.ScriptCloseAndFree(server);
  server.ExpectClosed();
  f.Server.Start();
  {
    std::unique_ptr<TDataCursor> cursor = f.OpenCursor();
    std::vector<uint8_t> blank(cursor->GetRecordSize(), 0);
    EXPECT_EQ(ErrorCodeOf([&] { cursor->AppendRecord(blank.data(), true); }), ORDO_REQDERR);
    EXPECT_EQ(ErrorCodeOf([&] { cursor->ModifyRecord(blank.data(), true, true); }), ORDO_REQDERR);
  }
  f.Session.Disconnect();
  EXPECT_TRUE(f.Server.Finish()) << f.Server.Report();
}

}  // namespace
}  // namespace ordo
