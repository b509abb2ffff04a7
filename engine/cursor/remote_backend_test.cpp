// Cursors of a remote session: created, opened, closed and freed by request
// with the cursor's handle, positioned by the server (each positioning reply
// is a position block read into the cursor and its table), serving the
// server's callbacks through the cursor's event slots, and keeping
// record-block replies in the read-ahead store.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_directory.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/remote_backend.h"
#include "engine/cursor/testing/remote_cursor_fixture.h"
#include "engine/storage/testing/storage_fakes.h"

namespace ordo {
namespace {

using test::Callback;
using test::CursorFrame;
using test::ErrorCodeOf;
using test::Frame;
using test::Join;
using test::kCursorHandle;
using test::kDirectoryHandle;
using test::LeU16;
using test::LeU32;
using test::LeU8;
using test::TPosition;

class RemoteCursorTest : public ::testing::Test, public test::TRemoteCursorFixture {};

TEST_F(RemoteCursorTest, ACursorLivesOnTheServerAndTakesEachPositionFromTheReply) {
  TPosition first;
  first.Bof = true;
  TPosition last{.Logical = 4, .Physical = 0, .Count = 3, .IndexCount = 2, .Eof = true};
  TPosition begin{.Logical = 0, .Physical = 0, .Count = 5, .IndexCount = 4, .Bof = true};
  begin.Bookmark = std::string("\x07\x00\x00\x00", 4);
  test::TFakeTableServer& server = ScriptOpen(first, 0)
                                       .Expect(CursorFrame(REQUEST_SETTOEND))
                                       .Send(Frame(0, last.Items()))
                                       .Expect(CursorFrame(REQUEST_SETTOBEGIN))
                                       .Send(Frame(0, begin.Items()));
  ScriptCloseAndFree(server);
  server.ExpectClosed();
  Server.Start();
  {
    std::unique_ptr<TDataCursor> cursor = OpenCursor();
    EXPECT_EQ(cursor->RemoteBackend().GetHandle(), kCursorHandle);
    EXPECT_TRUE(cursor->GetOpen());
    EXPECT_EQ(cursor->GetFieldCount(), 4);
    EXPECT_TRUE(cursor->GetBOF());
    EXPECT_FALSE(cursor->GetEOF());
    EXPECT_EQ(cursor->RemoteBackend().GetLastRequestCode(), REQUEST_OPENCURSOR);

    cursor->SetToEnd();
    EXPECT_FALSE(cursor->GetBOF());
    EXPECT_TRUE(cursor->GetEOF());
    EXPECT_EQ(cursor->RemoteBackend().GetRecordCount(), 3u);
    // The table's counters came with the block.
    EXPECT_EQ(cursor->GetTable()->GetRecordCount(), 2u);
    EXPECT_EQ(cursor->RemoteBackend().GetLastRequestCode(), REQUEST_SETTOEND);

    cursor->SetToBegin();
    EXPECT_TRUE(cursor->GetBOF());
    EXPECT_FALSE(cursor->GetEOF());
    EXPECT_EQ(cursor->RemoteBackend().GetRecordCount(), 5u);
    EXPECT_EQ(cursor->GetTable()->GetPhysicalRecordCount(), 5u);
    EXPECT_EQ(cursor->GetTable()->GetRecordCount(), 4u);
    std::array<uint8_t, kMaxBookmarkSize> bookmark{};
    cursor->GetBookmark(bookmark.data());
    EXPECT_EQ(bookmark[0], 7);
    EXPECT_EQ(cursor->RemoteBackend().GetLastRequestCode(), REQUEST_SETTOBEGIN);
  }
  Session.Disconnect();
  EXPECT_TRUE(Server.Finish()) << Server.Report();
}

// Requests that carry the cursor's position (its bookmark, BOF, EOF) after
// its handle, each reply read into the cursor.
TEST_F(RemoteCursorTest, RecordNumbersIndexesAndLocksGoWithTheCursorsPosition) {
  TPosition first;
  first.Bof = true;
  TPosition third{.Logical = 3, .Physical = 6, .Count = 5, .IndexCount = 5};
  third.Bookmark = LeU32(6);
  TPosition byName{.Logical = 3, .Physical = 6, .Count = 5, .IndexCount = 5};
  byName.Bookmark = "Tema 6";
  const std::vector<std::string> third6 = {LeU32(6), LeU8(0), LeU8(0)};
  test::TFakeTableServer& server =
      ScriptOpen(first, kPhysicalOrderIndex)
          .Expect(CursorFrame(REQUEST_SETTORECNO, {LeU32(3)}))
          .Send(Frame(0, third.Items()))
          // 0: the current record, as the server knows it from the position.
          .Expect(CursorFrame(REQUEST_WRITEUNLOCKRECORD, Join(third6, {LeU32(0)})))
          .Send(Frame(0, {}))
          .Expect(CursorFrame(REQUEST_SETINDEXNAME, Join(third6, {"Nada"})))
          .Send(Frame(ORDO_INVALIDINDEXNAME, {"ana", "Remoto", "Origen", "", "Nada", ""}))
          .Expect(CursorFrame(REQUEST_SETINDEXNAME, Join(third6, {"PorNombre"})))
          .Send(Frame(0, Join({LeU8(1)}, byName.Items())));
  ScriptCloseAndFree(server);
  server.ExpectClosed();
  Server.Start();
  {
    std::unique_ptr<TDataCursor> cursor = OpenCursor();
    EXPECT_TRUE(cursor->IsPhysicalOrder());
    EXPECT_TRUE(cursor->SetToRecNo(3));
    EXPECT_EQ(cursor->GetPhysicalRecordNumber(), 6u);
    EXPECT_EQ(cursor->RemoteBackend().GetLastRequestCode(), REQUEST_SETTORECNO);
    // Record locks are the server's: the cursor only keeps the books, and a
    // table write lock asks nothing.
    cursor->WriteLockTable();
    cursor->LockRecord(0);
    EXPECT_EQ(ErrorCodeOf([&] { cursor->LockRecord(6); }), ORDO_RECLOCKFAILED);
    cursor->WriteUnlockTable();
    cursor->UnlockRecord(0);
    EXPECT_FALSE(cursor->GetTable()->IsCursorLocked(6));
    // An unlock is not kept as the last request.
    EXPECT_EQ(cursor->RemoteBackend().GetLastRequestCode(), REQUEST_SETTORECNO);
    // Refused by the server: the order stays.
    EXPECT_EQ(ErrorCodeOf([&] { cursor->SetIndexName("Nada"); }), ORDO_INVALIDINDEXNAME);
    EXPECT_TRUE(cursor->IsPhysicalOrder());
    cursor->SetIndexName("PorNombre");
    EXPECT_EQ(cursor->GetIndexName(), "PorNombre");
    EXPECT_FALSE(cursor->IsPhysicalOrder());
    // The same index again asks nothing.
    cursor->SetIndexName("pornombre");
    std::vector<uint8_t> bookmark(cursor->GetBookmarkSize());
    cursor->GetBookmark(bookmark.data());
    EXPECT_EQ(std::string(bookmark.begin(), bookmark.begin() + 6), "Tema 6");
  }
  Session.Disconnect();
  EXPECT_TRUE(Server.Finish()) << Server.Report();
}

TEST_F(RemoteCursorTest, ABrokenPositionBlockLeavesThePositionAsItWas) {
  TPosition first;
  first.Bof = true;
  TPosition longBookmark;
  longBookmark.Eof = true;
  longBookmark.Bookmark = std::string(kMaxBookmarkSize + 1, '\x01');
  std::vector<std::string> cut = TPosition{.Eof = true}.Items();
  cut.pop_back();  // no EOF byte
  test::TFakeTableServer& server = ScriptOpen(first, 0)
                                       .Expect(CursorFrame(REQUEST_SETTOEND))
                                       .Send(Frame(0, longBookmark.Items()))
                                       .Expect(CursorFrame(REQUEST_SETTOEND))
                                       .Send(Frame(0, cut));
  ScriptCloseAndFree(server);
  server.ExpectClosed();
  Server.Start();
  {
    std::unique_ptr<TDataCursor> cursor = OpenCursor();
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(ErrorCodeOf([&] { cursor->SetToEnd(); }), ORDO_UNCOMPRESS);
      EXPECT_TRUE(cursor->GetBOF());
      EXPECT_FALSE(cursor->GetEOF());
    }
  }
  Session.Disconnect();
  EXPECT_TRUE(Server.Finish()) << Server.Report();
}

TEST_F(RemoteCursorTest, CallbacksDuringARequestReachTheCursorsSlots) {
  TPosition first;
  first.Bof = true;
  TPosition last{.Logical = 4, .Eof = true};
  test::TFakeTableServer& server =
      ScriptOpen(first, 0)
          .Expect(CursorFrame(REQUEST_SETTOEND))
          .Send(Callback(scRepairProgress, {"Indices", LeU16(40)}))
          .Send(Callback(scRepairLog, {"linea 1"}))
          // A statement's progress has no handler on a cursor: the abort
          // flag goes back as it came.
          .Send(Callback(scStatementProgress, {LeU16(12), LeU16(0)}))
          .Expect(Frame(REQUEST_CALLBACKRESPONSE, {LeU8(0)}))
          .Send(Callback(scDataLost, {LeU8(3), "registro 2", LeU8(1), LeU8(0)}))
          .Expect(Frame(REQUEST_CALLBACKRESPONSE, {LeU8(0), LeU8(1)}))
          // No callback filter on the cursor: False, the items left unread.
          .Send(Callback(scRecordFilter, {std::string(40, 'x'), LeU32(2)}))
          .Expect(Frame(REQUEST_CALLBACKRESPONSE, {LeU8(0)}))
          .Send(Callback(scPassword, {}))
          .Expect(Frame(REQUEST_CALLBACKRESPONSE, {LeU8(1)}))
          .Send(Frame(0, last.Items()));
  ScriptCloseAndFree(server);
  server.ExpectClosed();
  Server.Start();
  {
    std::unique_ptr<TDataCursor> cursor = OpenCursor();
    std::vector<std::string> events;
    cursor->SetRepairProgressEvent([&](TDataCursor& sender, std::string_view step, uint16_t p) {
      EXPECT_EQ(&sender, cursor.get());
      events.push_back("progress " + std::string(step) + " " + std::to_string(p));
    });
    cursor->SetRepairLogEvent(
        [&](TDataCursor&, std::string_view line) { events.push_back("log " + std::string(line)); });
    cursor->SetDataLostEvent([&](TDataCursor&, uint8_t cause, std::string_view context,
                                 bool& continueOn, bool& stopAsking) {
      events.push_back("lost " + std::to_string(cause) + " " + std::string(context) + " " +
                       std::to_string(continueOn) + std::to_string(stopAsking));
      continueOn = false;
      stopAsking = true;
    });
    cursor->SetPasswordEvent([&](TDataCursor&) {
      events.push_back("password");
      return true;
    });
    cursor->SetToEnd();
    EXPECT_TRUE(cursor->GetEOF());
    EXPECT_EQ(events, (std::vector<std::string>{"progress Indices 40", "log linea 1",
                                                "lost 3 registro 2 10", "password"}));
    // Callback answers do not replace the kept request.
    EXPECT_EQ(cursor->RemoteBackend().GetLastRequestCode(), REQUEST_SETTOEND);
  }
  Session.Disconnect();
  EXPECT_TRUE(Server.Finish()) << Server.Report();
}

// A lost connection: a move carries nothing that could act twice and goes
// again after the reconnect; creating a cursor is never repeated (the server
// may hold one already) and reports the lost connection.
TEST_F(RemoteCursorTest, OnlyRequestsThatCannotActTwiceGoAgainAfterAReconnect) {
  TPosition first;
  first.Bof = true;
  TPosition last{.Logical = 4, .Eof = true};
  const std::string create = Frame(REQUEST_CREATECURSOR, {LeU32(kDirectoryHandle)});
  test::TFakeTableServer& server = ScriptOpen(first, 0)
                                       .Expect(CursorFrame(REQUEST_SETTOEND))
                                       .Send(std::string("\x20\x00", 2))
                                       .Close();
  ScriptReconnect()
      .Expect(CursorFrame(REQUEST_SETTOEND))
      .Send(Frame(0, last.Items()))
      .Expect(create)
      .Close();
  ScriptReconnect();
  ScriptCloseAndFree(server);
  server.ExpectClosed();
  Server.Start();
  {
    std::unique_ptr<TDataCursor> cursor = OpenCursor();
    cursor->SetToEnd();
    EXPECT_TRUE(cursor->GetEOF());
    EXPECT_EQ(ErrorCodeOf([&] { TDataCursor lost(Directory()); }), ORDO_REMOTECOMMLOST);
  }
  Session.Disconnect();
  EXPECT_TRUE(Server.Finish()) << Server.Report();
  const std::vector<std::string> received = Server.Received();
  // The first cursor's and the lost one's, each sent once.
  EXPECT_EQ(std::count(received.begin(), received.end(), create), 2);
}

TEST_F(RemoteCursorTest, TheReadAheadStoreReadsAKeptReplyWithinItsLength) {
  TPosition first;
  first.Bof = true;
  TPosition kept{.Logical = 2, .Physical = 6, .Count = 8, .IndexCount = 7};
  kept.Bookmark = std::string("\x06\x00\x00\x00", 4);
  // The block, a text, a number, then a count of 100 bytes of which the
  // reply holds 2.
  std::string body;
  for (const std::string& item : Join(kept.Items(), {"registro", LeU32(77)})) {
    body += LeU32(static_cast<uint32_t>(item.size())) + item;
  }
  body += LeU32(100) + "ab";
  const std::string reply = test::RawFrame(static_cast<uint32_t>(10 + body.size()), 0,
                                           static_cast<uint32_t>(body.size()), body);
  test::TFakeTableServer& server =
      ScriptOpen(first, 0).Expect(CursorFrame(REQUEST_SETTOEND)).Send(reply);
  ScriptCloseAndFree(server);
  server.ExpectClosed();
  Server.Start();
  {
    std::unique_ptr<TDataCursor> cursor = OpenCursor();
    // The move reads its block from the reply; kept, the same reply is read
    // again from the store: the block, then item by item.
    cursor->SetToEnd();
    cursor->RemoteBackend().KeepReply();
    cursor->RemoteBackend().ReadPositionBlock();
    EXPECT_EQ(cursor->RemoteBackend().GetRecordCount(), 8u);
    EXPECT_EQ(cursor->GetTable()->GetRecordCount(), 7u);
    EXPECT_EQ(GetReplyText(cursor->RemoteBackend().GetReadAhead()), "registro");
    EXPECT_EQ(cursor->RemoteBackend().ReadAheadRemaining(), 8u + 6u);
    uint32_t number = 0;
    EXPECT_EQ(cursor->RemoteBackend().GetReadAheadParam(&number, 4), 4u);
    EXPECT_EQ(number, 77u);
    // A count running past the kept reply: nothing read, nothing passed.
    std::array<uint8_t, 100> item{};
    EXPECT_EQ(ErrorCodeOf([&] { cursor->RemoteBackend().GetReadAheadParam(item.data(), 100); }),
              ORDO_UNCOMPRESS);
    EXPECT_EQ(ErrorCodeOf([&] { cursor->RemoteBackend().SkipReadAheadParam(); }), ORDO_UNCOMPRESS);
    EXPECT_EQ(cursor->RemoteBackend().ReadAheadRemaining(), 6u);
    cursor->RemoteBackend().ResizeReadAheadBuffer(0);
    EXPECT_EQ(cursor->RemoteBackend().ReadAheadRemaining(), 0u);
  }
  Session.Disconnect();
  EXPECT_TRUE(Server.Finish()) << Server.Report();
}

}  // namespace
}  // namespace ordo
