// A statement on a session that is a table server's client, against the
// scripted fake server: the exact bytes of every request (frames built in
// the test), the result cursors the replies open, the server's callbacks
// while a request waits, and what is sent again after a lost connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_directory.h"
#include "engine/cursor/remote_backend.h"
#include "engine/files/engine_error.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/testing/remote_statement_script.h"
#include "platform/testing/os_faults.h"

namespace ordo::sql {
namespace {

using ordo::test::Frame;
using ordo::test::Join;
using ordo::test::LeU16;
using ordo::test::LeU32;
using ordo::test::LeU8;
using ordo::test::TPosition;
using platform::test::TOsCall;
using platform::test::TScopedOsFaults;
using test::TRemoteParam;
using test::TRemoteParams;
using test::TRemoteStatementScript;

// Runs the call and turns its outcome into a number to compare: the engine error's code, or 0 when
// nothing was raised. An exception of another type is not caught here and fails the calling test
// by itself.
uint16_t ErrorCodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EOrdoEngineError& e) {
    return e.ErrorCode;
  }
  return 0;
}

// The codes of the frames the server received, in order.
std::vector<uint16_t> Codes(const ordo::test::TFakeTableServer& server) {
  std::vector<uint16_t> codes;
  for (const std::string& frame : server.Received()) {
    uint16_t code = 0;
    std::vector<std::string> params;
    // A frame that does not split is left out rather than reported, so in an exact comparison of
    // the list it shows up as a missing code.
    if (ordo::test::SplitFrame(frame, false, code, params)) codes.push_back(code);
  }
  return codes;
}

size_t CountOf(const std::vector<uint16_t>& codes, uint16_t code) {
  // std::count gives a signed difference; the cast lets the result be compared with unsigned
  // literals such as 1u.
  return static_cast<size_t>(std::count(codes.begin(), codes.end(), code));
}

TPosition At(uint32_t recordNo, uint32_t count) {
  return ordo::test::PhysicalPosition(recordNo, count);
}

// An integer, a string, a NULL string, a memo and a BLOB.
TRemoteParams MixedParams() {
  // The NULL string still carries a value, so the encoding of a parameter that is both filled and
  // NULL is exercised. The BLOB is built with an explicit length of 4 because its first byte is
  // zero: built from the bare literal, the string would end there and be empty.
  return TRemoteParams(std::vector<TRemoteParam>{
      {.Type = eftInteger, .Size = 4, .Value = LeU32(1234)},
      {.Type = eftString, .Size = 11, .Value = "Geografia"},
      {.Type = eftString, .Size = 6, .Value = "nada", .Null = true},
      {.Type = eftBlob, .SubType = efsMemo, .Value = "Un texto largo de memo"},
      {.Type = eftBlob, .SubType = efsBinary, .Value = std::string("\x00\x01\xFF\x7F", 4)},
  });
}

// Two versions on the near side of the 3.09 change and the first on the far side, so the loop
// below runs both forms of the exchange.
constexpr int64_t kVersions[] = {kServerVersion305, kServerVersion306, kServerVersion309};

// The same two executions at each version. Before 3.09 the parameter values travel in a request of
// their own and every execute reply describes a whole result; from 3.09 on the prepare reply
// already opens the cursor and an execute reply only brings its new position.
TEST(RemoteStatementTest, RequestsAndACannedResultAtEachServerVersion) {
  const std::string text = "SELECT * FROM Origen WHERE A = ? AND B = ?";
  const TRemoteParams mixed = MixedParams();
  const TRemoteParams none(std::vector<TRemoteParam>{});
  for (const int64_t version : kVersions) {
    SCOPED_TRACE(version);
    TRemoteStatementScript s(version);
    // Decides three things below: whether the prepare reply holds a result, whether a separate
    // request sets the parameters, and whether the execute reply is a bare position or a full
    // result.
    const bool late = version >= kServerVersion309;
    auto& server =
        s.ScriptCreate()
            .Expect(s.Prepare(text, false, 100))
            .Send(s.PrepareReply(1, false, false, false,
                                 late ? s.CannedResult(At(0, 0)) : std::vector<std::string>{}));
    // First execution with five parameters, a second with none.
    if (!late) server.Expect(s.SetParams(mixed)).Send(s.Reply());
    // The true here pairs with the last argument of the first Execute below. The second execution
    // leaves it out on both sides, so the two requests must differ in it.
    server.Expect(s.Execute(mixed, true))
        .Send(s.ExecuteReply(0.25, 3, late ? At(1, 3).Items() : s.CannedResult(At(1, 3))));
    // Even an execution without parameters sends its empty list before 3.09; it may not be
    // skipped, since the first execution left five values behind.
    if (!late) server.Expect(s.SetParams(none)).Send(s.Reply());
    server.Expect(s.Execute(none))
        .Send(s.ExecuteReply(0.5, 7, late ? At(2, 7).Items() : s.CannedResult(At(2, 7))));
    // The free is scripted last, and the whole conversation is laid down before the server starts.
    // The request itself goes out when the statement leaves the inner block, which must happen
    // before the session disconnects.
    s.ScriptFree();
    s.Server.Start();
    {
      auto statement = s.NewStatement();
      EXPECT_EQ(statement->GetRemoteHandle(), test::kStatementHandle);
      // Must be set before Prepare: the limit is part of the prepare request, and the expected
      // frame was built with 100.
      statement->MaxRowCount = 100;
      statement->Prepare(text);
      EXPECT_TRUE(statement->IsPrepared());
      EXPECT_EQ(statement->StatementKind, skSelect);
      // Only from 3.09 on is there a cursor before the first execute, opened from the prepare
      // reply at position At(0, 0).
      EXPECT_EQ(statement->GetRemoteResult() != nullptr, late);
      TDataCursor* result = nullptr;
      statement->Execute(result, mixed.Count(), mixed.Descriptors(), mixed.Values(),
                         mixed.ValuesSize(), true);
      ASSERT_NE(result, nullptr);
      EXPECT_EQ(result, statement->GetRemoteResult());
      EXPECT_EQ(result->RemoteBackend().GetHandle(), test::kResultHandle);
      EXPECT_EQ(result->GetTableName(), "Origen");
      EXPECT_TRUE(result->GetQueryResult());
      // The count comes from the position in the execute reply, At(1, 3). From 3.09 on it replaces
      // the 0 records the cursor was opened with.
      EXPECT_EQ(result->RemoteBackend().GetRecordCount(), 3u);
      EXPECT_EQ(statement->GetRemoteResultDatabase(), kRemoteQueryDatabase);
      EXPECT_EQ(statement->RowsAffected, 3);
      EXPECT_DOUBLE_EQ(statement->ExecutionTime, 0.25);
      TDataCursor* again = nullptr;
      // From here on the first result pointer is compared only from 3.09 on; with an older server
      // this execute opens another cursor in its place.
      statement->Execute(again);
      ASSERT_NE(again, nullptr);
      // From 3.09 on the same cursor only moved; before, a new one opened.
      if (late) {
        EXPECT_EQ(again, result);
      }
      EXPECT_EQ(again->RemoteBackend().GetRecordCount(), 7u);
      EXPECT_EQ(statement->RowsAffected, 7);
      // The statement's own directory and the result's.
      EXPECT_EQ(s.Session.GetDirectoryCount(), 2u);
    }
    // The free went out and the result's directory was let go without a
    // request.
    EXPECT_EQ(s.Session.GetDirectoryCount(), 1u);
    s.Session.Disconnect();
    // Finish tells whether the conversation went as scripted, and Report says where it did not. It
    // comes after the disconnect so that the end of the connection is part of what is judged.
    EXPECT_TRUE(s.Server.Finish()) << s.Server.Report();
  }
}

// Where a live result gets its fields. The server describes them unless the statement selects
// everything and the server is 3.06 or later; then the reply has no descriptors and the cursor
// builds the list itself.
TEST(RemoteStatementTest, LiveResultsTakeTheServersDescriptorsOrTheirOwnFieldList) {
  const std::string text = "SELECT * FROM Origen";
  struct TCase {
    int64_t Version;
    bool SelectAll;
  };
  // 3.06 appears with and without select-all, so the two field sources are compared at one
  // version; 3.05 and 3.09 cover the older and the newer exchange.
  for (const TCase c : {TCase{kServerVersion305, false}, TCase{kServerVersion306, false},
                        TCase{kServerVersion306, true}, TCase{kServerVersion309, true}}) {
    SCOPED_TRACE(std::to_string(c.Version) + (c.SelectAll ? " select-all" : ""));
    TRemoteStatementScript s(c.Version);
    const bool late = c.Version >= kServerVersion309;
    // Two of the table's fields, sent by the server; none with "*" (the
    // cursor's own list) from 3.06 on.
    std::vector<std::string> fields{s.TableFields()[1], s.TableFields()[0]};
    // Clearing the list makes the reply carry no fields, so whatever the cursor shows afterwards
    // cannot have come from the server.
    const bool ownList = c.SelectAll && c.Version >= kServerVersion306;
    if (ownList) fields.clear();
    const std::vector<std::string> result = s.LiveResult(At(1, 3), fields);
    auto& server = s.ScriptCreate()
                       .Expect(s.Prepare(text, true))
                       .Send(s.PrepareReply(1, true, true, c.SelectAll,
                                            late ? result : std::vector<std::string>{}));
    if (!late)
      server.Expect(s.SetParams(TRemoteParams(std::vector<TRemoteParam>{}))).Send(s.Reply());
    server.Expect(s.Execute(TRemoteParams(std::vector<TRemoteParam>{})))
        .Send(s.ExecuteReply(0, 0, late ? At(2, 3).Items() : result));
    s.ScriptFree();
    s.Server.Start();
    {
      auto statement = s.NewStatement();
      // Set before Prepare because the request for a live result travels in the prepare frame,
      // whose second argument is true in the script.
      statement->RequestLive = true;
      statement->Prepare(text);
      EXPECT_TRUE(statement->LiveResult);
      EXPECT_TRUE(statement->SourceCursor);
      EXPECT_EQ(statement->SelectAll, c.SelectAll && c.Version >= kServerVersion306);
      TDataCursor* cursor = nullptr;
      statement->Execute(cursor);
      ASSERT_NE(cursor, nullptr);
      // Before 3.06 the live result lives in "Remote_Query" as well.
      EXPECT_EQ(statement->GetRemoteResultDatabase(),
                c.Version >= kServerVersion306 ? "Remoto" : kRemoteQueryDatabase);
      const std::vector<TCursorField>& list = cursor->GetFieldList();
      if (ownList) {
        ASSERT_EQ(list.size(), s.TableFields().size());
        // The cursor's own list, with full names.
        EXPECT_EQ(list[0].Descriptor.FullName.Str(), "Origen." + list[0].Descriptor.Name.Str());
      } else {
        // The script sent the table's second field and then its first. The reversed order tells
        // the server's list apart from one the cursor would have made in table order.
        ASSERT_EQ(list.size(), 2u);
        // The server's order: the table's second field first.
        const std::string& second = s.TableFields()[1];
        // The raw descriptor keeps the name's length in its third byte and the text right after
        // it: a length byte of 6 gives substr(3, 6). The cast keeps a length above 127 from
        // turning negative where char is signed.
        EXPECT_EQ(list[0].Descriptor.Name.Str(), second.substr(3, static_cast<uint8_t>(second[2])));
      }
    }
    s.Session.Disconnect();
    EXPECT_TRUE(s.Server.Finish()) << s.Server.Report();
  }
}

// One statement prepared twice: first an UPDATE, which yields a row count and no cursor, then a
// SELECT that is prepared but never executed, so its cursor has to be closed by the statement's
// destruction.
TEST(RemoteStatementTest, AnUpdateHasNoResultAndDestroyClosesAPreparedResult) {
  TRemoteStatementScript s(kServerVersion309);
  const std::string update = "UPDATE Origen SET A = 1";
  s.ScriptCreate()
      .Expect(s.Prepare(update))
      .Send(s.PrepareReply(3, false, false, false))
      .Expect(s.Execute(TRemoteParams(std::vector<TRemoteParam>{})))
      .Send(s.ExecuteReply(0.125, 12))
      .Expect(s.Prepare("SELECT * FROM Origen"))
      .Send(s.PrepareReply(1, false, false, false, s.CannedResult(At(0, 0))));
  s.ScriptFree();
  s.Server.Start();
  {
    auto statement = s.NewStatement();
    statement->Prepare(update);
    // Starts as null and has to remain so: the execute reply of the UPDATE carries 12 rows and no
    // position.
    TDataCursor* cursor = nullptr;
    statement->Execute(cursor);
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(statement->RowsAffected, 12);
    EXPECT_FALSE(statement->RanPastFirstStatement());
    EXPECT_EQ(statement->GetRemoteResult(), nullptr);
    statement->Prepare("SELECT * FROM Origen");
    ASSERT_NE(statement->GetRemoteResult(), nullptr);
    // The SELECT's result has its own directory already at prepare time, beside the statement's;
    // after the block only the latter is left.
    EXPECT_EQ(s.Session.GetDirectoryCount(), 2u);
  }
  EXPECT_EQ(s.Session.GetDirectoryCount(), 1u);
  s.Session.Disconnect();
  EXPECT_TRUE(s.Server.Finish()) << s.Server.Report();
  // By the script's order, the two 77s are the prepares and the 79 is the execute between them.
  // The single 80 after the second prepare is all that the end of the statement adds, so closing
  // the unused result costs no request of its own.
  EXPECT_EQ(Codes(s.Server), (std::vector<uint16_t>{82, 76, 77, 79, 77, 80}));
}

// --- Callbacks -------------------------------------------------------------------

TEST(RemoteStatementTest, APasswordRequestDuringAnExecuteIsAnsweredByTheCallbackOrFalse) {
  for (const bool withCallback : {false, true}) {
    SCOPED_TRACE(withCallback ? "with a callback" : "without a callback");
    TRemoteStatementScript s(kServerVersion309);
    s.ScriptCreate()
        .Expect(s.Prepare("DELETE FROM Origen"))
        .Send(s.PrepareReply(4, false, false, false))
        .Expect(s.Execute(TRemoteParams(std::vector<TRemoteParam>{})))
        .Send(s.StatementCallback(scStatementPassword))
        .Expect(Frame(REQUEST_CALLBACKRESPONSE, {LeU8(withCallback)}))
        .Send(s.ExecuteReply(0, 2));
    s.ScriptFree();
    s.Server.Start();
    int asked = 0;
    {
      auto statement = s.NewStatement();
      if (withCallback) {
        statement->SetPasswordCallback([&](TQueryStatement& sender) {
          EXPECT_EQ(&sender, statement.get());
          ++asked;
          return true;
        });
      }
      statement->Prepare("DELETE FROM Origen");
      TDataCursor* cursor = nullptr;
      statement->Execute(cursor);
      EXPECT_EQ(statement->RowsAffected, 2);
    }
    // Checked after the block, so a question asked during the free would be counted too.
    EXPECT_EQ(asked, withCallback ? 1 : 0);
    s.Session.Disconnect();
    EXPECT_TRUE(s.Server.Finish()) << s.Server.Report();
  }
}

// Each progress message needs an answer carrying the abort flag. At 20 percent the callback leaves
// it false and 0 goes back; at 40 it sets it and 1 goes back. The client does not raise anything
// on an abort: it waits for the execute reply and takes its 40 rows as a normal result.
TEST(RemoteStatementTest, AProgressAbortReachesTheServerWhichEndsTheStatement) {
  TRemoteStatementScript s(kServerVersion309);
  s.ScriptCreate()
      .Expect(s.Prepare("UPDATE Origen SET A = 2"))
      .Send(s.PrepareReply(3, false, false, false))
      .Expect(s.Execute(TRemoteParams(std::vector<TRemoteParam>{}), true))
      .Send(s.StatementCallback(scStatementProgress, {LeU16(20), LeU16(0)}))
      .Expect(Frame(REQUEST_CALLBACKRESPONSE, {LeU8(0)}))
      .Send(s.StatementCallback(scStatementProgress, {LeU16(40), LeU16(0)}))
      .Expect(Frame(REQUEST_CALLBACKRESPONSE, {LeU8(1)}))
      // The server stops at the abort: the rows done so far.
      .Send(s.ExecuteReply(0.01, 40));
  s.ScriptFree();
  s.Server.Start();
  std::vector<uint16_t> seen;
  {
    auto statement = s.NewStatement();
    statement->SetProgressCallback([&](TQueryStatement&, uint16_t percent, bool& abort) {
      // The flag arrives false on every call, so a callback that leaves it untouched lets the
      // statement go on.
      EXPECT_FALSE(abort);
      seen.push_back(percent);
      abort = percent >= 40;
    });
    statement->Prepare("UPDATE Origen SET A = 2");
    TDataCursor* cursor = nullptr;
    // The last argument is the one the scripted execute frame expects as true. There are no
    // parameters, hence the zero count and null pointers.
    statement->Execute(cursor, 0, nullptr, nullptr, 0, true);
    EXPECT_EQ(statement->RowsAffected, 40);
  }
  EXPECT_EQ(seen, (std::vector<uint16_t>{20, 40}));
  s.Session.Disconnect();
  EXPECT_TRUE(s.Server.Finish()) << s.Server.Report();
}

// The server runs the whole script and reports each statement as it prepares it. The client
// follows the STARTs, COMMITs and ROLLBACKs in its directory's local transaction state only, and
// these reports are not answered, unlike password and progress messages.
TEST(RemoteStatementTest, TransactionStatementsPreparedOnTheServerAreMirroredWithoutARequest) {
  TRemoteStatementScript s(kServerVersion309);
  const std::string script =
      "START TRANSACTION; UPDATE Origen SET A = 3; COMMIT; "
      "START TRANSACTION; DELETE FROM Origen; ROLLBACK";
  auto& server =
      s.ScriptCreate()
          .Expect(s.Prepare(script))
          .Send(s.StatementCallback(scStatementFinished, s.Flags(10, false, false, false)))
          .Send(s.PrepareReply(10, false, false, false))
          .Expect(s.Execute(TRemoteParams(std::vector<TRemoteParam>{})));
  // The kinds reported during the execute: 3 UPDATE, 12 COMMIT, 10 START, 4 DELETE, 11 ROLLBACK.
  // The second 10 has no counterpart in the script text; it is there to show that a START inside
  // an active transaction changes nothing.
  for (const uint8_t kind : {3, 12, 10, 10, 4, 11}) {
    server.Send(s.StatementCallback(scStatementFinished, s.Flags(kind, false, false, false)));
  }
  server.Send(s.StatementCallback(scStatementEvent, {LeU16(515)})).Send(s.ExecuteReply(0.1, 5));
  s.ScriptFree();
  s.Server.Start();
  std::vector<std::string> events;
  {
    auto statement = s.NewStatement();
    TDataDirectory& directory = s.Directory();
    // Each event records the transaction state as the callback sees it, which proves the order:
    // the state is changed before the callback runs. So START reads "10 in" and COMMIT reads "12
    // out".
    statement->PreparedCallback = [&](TQueryStatement&, uint8_t kind, bool, bool, bool) {
      events.push_back(std::to_string(kind) + (directory.GetInTransaction() ? " in" : " out"));
    };
    statement->NotifyCallback = [&](TQueryStatement& sender, uint16_t value) {
      EXPECT_EQ(&sender, statement.get());
      events.push_back("notify " + std::to_string(value));
    };
    statement->Prepare(script);
    // True before any execute: the report of the START came while the prepare was waiting, and it
    // was mirrored at once.
    EXPECT_TRUE(directory.GetInTransaction());
    // The server's first statement, prepared with the text, is no script
    // yet; those it prepares while the execute waits are its later ones.
    EXPECT_FALSE(statement->RanPastFirstStatement());
    TDataCursor* cursor = nullptr;
    statement->Execute(cursor);
    EXPECT_TRUE(statement->RanPastFirstStatement());
    // The last statement was a ROLLBACK: after the execute nothing is open.
    EXPECT_FALSE(directory.GetInTransaction());
    // The prepare reply said 10, a START. The reports during the execute have moved the kind on to
    // the last one, 11.
    EXPECT_EQ(statement->StatementKind, skRollback);
  }
  // A second START while one is active starts nothing new.
  EXPECT_EQ(events, (std::vector<std::string>{"10 in", "3 in", "12 out", "10 in", "10 in", "4 in",
                                              "11 out", "notify 515"}));
  s.Session.Disconnect();
  EXPECT_TRUE(s.Server.Finish()) << s.Server.Report();
  // Nothing but the statement's own requests went out.
  EXPECT_EQ(Codes(s.Server), (std::vector<uint16_t>{82, 76, 77, 79, 80}));
}

// Here the kind comes in the prepare reply alone, with no report of a finished statement, so the
// change is made once the execute has succeeded. A START with a transaction active, or a COMMIT or
// ROLLBACK with none, has to leave the state as it is and raise nothing.
TEST(RemoteStatementTest, AfterAnExecuteOnlyWhatTheLocalStateAllowsIsMirrored) {
  struct TCase {
    uint8_t Kind;
    bool ActiveBefore;
    bool ActiveAfter;
  };
  for (const TCase c : {TCase{10, false, true}, TCase{10, true, true}, TCase{11, true, false},
                        TCase{11, false, false}, TCase{12, true, false}, TCase{12, false, false}}) {
    SCOPED_TRACE(std::to_string(c.Kind) + (c.ActiveBefore ? " active" : " none"));
    TRemoteStatementScript s(kServerVersion309);
    s.ScriptCreate()
        .Expect(s.Prepare("COMMIT"))
        .Send(s.PrepareReply(c.Kind, false, false, false))
        .Expect(s.Execute(TRemoteParams(std::vector<TRemoteParam>{})))
        .Send(s.ExecuteReply(0, 0));
    s.ScriptFree();
    s.Server.Start();
    {
      auto statement = s.NewStatement();
      // Opens the local transaction before the prepare. The script has no request for it, so any
      // frame sent here would break the conversation.
      if (c.ActiveBefore) s.Directory().StartTransaction(true);
      statement->Prepare("COMMIT");
      TDataCursor* cursor = nullptr;
      statement->Execute(cursor);
      EXPECT_EQ(s.Directory().GetInTransaction(), c.ActiveAfter);
    }
    s.Session.Disconnect();
    EXPECT_TRUE(s.Server.Finish()) << s.Server.Report();
  }
}

// The prepare reply describes only the DELETE, so no cursor exists until the server reports the
// SELECT during the execute. That report carries the result itself, at At(0, 0), and the execute
// reply then moves the new cursor to At(1, 4), which gives the 4 records.
TEST(RemoteStatementTest, ASelectPreparedDuringTheExecuteReopensTheResultFromTheCallback) {
  TRemoteStatementScript s(kServerVersion309);
  const std::string script = "DELETE FROM Origen; SELECT * FROM Origen";
  s.ScriptCreate()
      .Expect(s.Prepare(script))
      .Send(s.PrepareReply(4, false, false, false))
      .Expect(s.Execute(TRemoteParams(std::vector<TRemoteParam>{})))
      .Send(s.StatementCallback(scStatementFinished,
                                Join(s.Flags(1, false, false, false), s.CannedResult(At(0, 0)))))
      .Send(s.ExecuteReply(0, 4, At(1, 4).Items()));
  s.ScriptFree();
  s.Server.Start();
  {
    auto statement = s.NewStatement();
    statement->Prepare(script);
    EXPECT_EQ(statement->GetRemoteResult(), nullptr);
    TDataCursor* cursor = nullptr;
    statement->Execute(cursor);
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(cursor->RemoteBackend().GetRecordCount(), 4u);
  }
  s.Session.Disconnect();
  EXPECT_TRUE(s.Server.Finish()) << s.Server.Report();
}

// --- Failures --------------------------------------------------------------------

TEST(RemoteStatementTest, AnExecuteThatNeverLeftGoesOnceMoreAfterAReconnect) {
  TRemoteStatementScript s(kServerVersion309);
  const TRemoteParams mixed = MixedParams();
  s.ScriptCreate()
      .Expect(s.Prepare("UPDATE Origen SET A = ?"))
      .Send(s.PrepareReply(3, false, false, false))
      // The execute's send fails: the connection ends with nothing sent.
      .ExpectClosed();
  s.ScriptReconnect(7).Expect(s.Execute(mixed)).Send(s.ExecuteReply(0, 1));
  s.ScriptFree();
  s.Server.Start();
  {
    auto statement = s.NewStatement();
    statement->Prepare("UPDATE Origen SET A = ?");
    TDataCursor* cursor = nullptr;
    {
      // The faults live only for this block, so the prepare before it and the free after it use
      // the real calls. The injected failure hits one send; the reconnection and the repeated
      // execute go through inside the same block.
      TScopedOsFaults faults;
      faults.Add({TOsCall::Send, EPIPE});
      statement->Execute(cursor, mixed.Count(), mixed.Descriptors(), mixed.Values(),
                         mixed.ValuesSize());
    }
    EXPECT_EQ(statement->RowsAffected, 1);
  }
  s.Session.Disconnect();
  EXPECT_TRUE(s.Server.Finish()) << s.Server.Report();
  // One, not two: the failed attempt never reached the server.
  EXPECT_EQ(CountOf(Codes(s.Server), REQUEST_EXECUTESTMT), 1u);
}

// Once the request has arrived the client cannot know whether the UPDATE ran, and a second execute
// could apply it twice. So the loss is raised to the caller, who has to decide.
TEST(RemoteStatementTest, AConnectionLostAfterTheExecuteWasSentIsRaisedAndNothingIsSentAgain) {
  TRemoteStatementScript s(kServerVersion309);
  s.ScriptCreate()
      .Expect(s.Prepare("UPDATE Origen SET A = 4"))
      .Send(s.PrepareReply(3, false, false, false))
      .Expect(s.Execute(TRemoteParams(std::vector<TRemoteParam>{})))
      .Close();
  // The free reconnects; the execute is not among what follows.
  s.ScriptReconnect(7);
  s.ScriptFree();
  s.Server.Start();
  {
    auto statement = s.NewStatement();
    statement->Prepare("UPDATE Origen SET A = 4");
    TDataCursor* cursor = nullptr;
    EXPECT_EQ(ErrorCodeOf([&] { statement->Execute(cursor); }), ORDO_REMOTECOMMLOST);
    // Execute does not reconnect on its way out; the next request to need the connection, the
    // free, does.
    EXPECT_FALSE(s.Session.Connected);
  }
  s.Session.Disconnect();
  EXPECT_TRUE(s.Server.Finish()) << s.Server.Report();
  EXPECT_EQ(CountOf(Codes(s.Server), REQUEST_EXECUTESTMT), 1u);
}

// Uses 3.06 because the values are a separate request only before 3.09. Sending them again changes
// no table data, so a loss at that point is repaired silently, and the execute follows once the
// values are acknowledged.
TEST(RemoteStatementTest, ParameterValuesLostAfterSendingGoAgainButTheExecuteDoesNot) {
  TRemoteStatementScript s(kServerVersion306);
  const TRemoteParams mixed = MixedParams();
  s.ScriptCreate()
      .Expect(s.Prepare("UPDATE Origen SET A = ?"))
      .Send(s.PrepareReply(3, false, false, false))
      .Expect(s.SetParams(mixed))
      .Close();
  s.ScriptReconnect(7)
      .Expect(s.SetParams(mixed))
      .Send(s.Reply())
      .Expect(s.Execute(mixed))
      .Send(s.ExecuteReply(0, 6));
  s.ScriptFree();
  s.Server.Start();
  {
    auto statement = s.NewStatement();
    statement->Prepare("UPDATE Origen SET A = ?");
    TDataCursor* cursor = nullptr;
    statement->Execute(cursor, mixed.Count(), mixed.Descriptors(), mixed.Values(),
                       mixed.ValuesSize());
    EXPECT_EQ(statement->RowsAffected, 6);
  }
  s.Session.Disconnect();
  EXPECT_TRUE(s.Server.Finish()) << s.Server.Report();
}

// The server is still waiting for an answer when the callback throws. The client gives up the
// connection instead of answering, and the callback's own exception, not an engine error, reaches
// the caller of Execute.
TEST(RemoteStatementTest, ACallbackThatThrowsEndsTheExchangeWithItsException) {
  TRemoteStatementScript s(kServerVersion309);
  s.ScriptCreate()
      .Expect(s.Prepare("DELETE FROM Origen"))
      .Send(s.PrepareReply(4, false, false, false))
      .Expect(s.Execute(TRemoteParams(std::vector<TRemoteParam>{}), true))
      .Send(s.StatementCallback(scStatementProgress, {LeU16(10), LeU16(0)}))
      // The session goes away rather than answer.
      .ExpectClosed();
  s.ScriptReconnect(7);
  s.ScriptFree();
  s.Server.Start();
  {
    auto statement = s.NewStatement();
    statement->SetProgressCallback(
        [](TQueryStatement&, uint16_t, bool&) { throw std::runtime_error("cancelado"); });
    statement->Prepare("DELETE FROM Origen");
    TDataCursor* cursor = nullptr;
    // EXPECT_THROW checks just the type. The inner handler looks at the text and has to rethrow,
    // or the macro would see no exception and fail.
    EXPECT_THROW(
        {
          try {
            statement->Execute(cursor, 0, nullptr, nullptr, 0, true);
          } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "cancelado");
            throw;
          }
        },
        std::runtime_error);
    // With a question left unanswered the connection is in the middle of an exchange and cannot
    // carry another request, so it has to be closed; the free at the end of the block opens a new
    // one.
    EXPECT_FALSE(s.Session.Connected);
  }
  s.Session.Disconnect();
  EXPECT_TRUE(s.Server.Finish()) << s.Server.Report();
  EXPECT_EQ(CountOf(Codes(s.Server), REQUEST_EXECUTESTMT), 1u);
  // No answer at all went out, not even a refusal.
  EXPECT_EQ(CountOf(Codes(s.Server), REQUEST_CALLBACKRESPONSE), 0u);
}

// An error reply ends only the request it answers. The same statement fails to prepare, is
// prepared again with another text and then fails to execute, all on one connection.
TEST(RemoteStatementTest, AnErrorReplyIsTheEngineErrorAndLeavesTheStatementUsable) {
  TRemoteStatementScript s(kServerVersion309);
  s.ScriptCreate()
      .Expect(s.Prepare("SELEC mal"))
      .Send(s.ErrorReply(ORDO_SQLPARSE, "Expected SELECT"))
      .Expect(s.Prepare("UPDATE Origen SET A = 5"))
      .Send(s.PrepareReply(3, false, false, false))
      .Expect(s.Execute(TRemoteParams(std::vector<TRemoteParam>{})))
      .Send(s.ErrorReply(ORDO_KEYVIOL));
  s.ScriptFree();
  s.Server.Start();
  {
    auto statement = s.NewStatement();
    try {
      statement->Prepare("SELEC mal");
      // Reached only if Prepare did not raise; it records the failure and lets the test go on.
      ADD_FAILURE() << "no error";
    } catch (const EOrdoEngineError& e) {
      EXPECT_EQ(e.ErrorCode, ORDO_SQLPARSE);
    }
    EXPECT_FALSE(statement->IsPrepared());
    TDataCursor* cursor = nullptr;
    // Executing after the failed prepare is refused by the client itself: the script has no
    // execute between the two prepares, so a request here would not match.
    EXPECT_EQ(ErrorCodeOf([&] { statement->Execute(cursor); }), ORDO_SQLPARSE);
    statement->Prepare("UPDATE Origen SET A = 5");
    EXPECT_EQ(ErrorCodeOf([&] { statement->Execute(cursor); }), ORDO_KEYVIOL);
    EXPECT_TRUE(s.Session.Connected);
  }
  s.Session.Disconnect();
  EXPECT_TRUE(s.Server.Finish()) << s.Server.Report();
}

// Destroying a statement normally sends a free, reconnecting if it must. Here that reconnection is
// accepted and closed at once, and the failure has to stay inside the destruction.
TEST(RemoteStatementTest, DestroyWithTheServerGoneRaisesNothing) {
  TRemoteStatementScript s(kServerVersion309);
  s.ScriptCreate()
      .Expect(s.Prepare("SELECT * FROM Origen"))
      .Send(s.PrepareReply(1, false, false, false, s.CannedResult(At(0, 0))))
      .ExpectClosed();
  // The reconnection for the free is refused.
  s.Server.Accept().Close();
  s.Server.Start();
  {
    auto statement = s.NewStatement();
    statement->Prepare("SELECT * FROM Origen");
    // The connection is found gone.
    s.Session.Disconnect();
    // Destroyed explicitly, because at the end of the block there would be no expression for the
    // macro to watch.
    EXPECT_NO_THROW(statement.reset());
  }
  // The result's directory is let go locally even though the free never reached the server.
  EXPECT_EQ(s.Session.GetDirectoryCount(), 1u);
  s.Session.Disconnect();
  EXPECT_TRUE(s.Server.Finish()) << s.Server.Report();
}

// The client checks descriptors against the values buffer before it builds a request, so both
// calls fail with the statement still prepared and the connection still in step: the next frame
// the server sees is the free.
TEST(RemoteStatementTest, BadParametersAreRefusedBeforeAnythingIsSent) {
  TRemoteStatementScript s(kServerVersion309);
  s.ScriptCreate()
      .Expect(s.Prepare("UPDATE Origen SET A = ?"))
      .Send(s.PrepareReply(3, false, false, false));
  s.ScriptFree();
  s.Server.Start();
  {
    auto statement = s.NewStatement();
    statement->Prepare("UPDATE Origen SET A = ?");
    const TRemoteParams mixed = MixedParams();
    TDataCursor* cursor = nullptr;
    // The buffer cut short of the last value.
    EXPECT_EQ(ErrorCodeOf([&] {
                statement->Execute(cursor, mixed.Count(), mixed.Descriptors(), mixed.Values(),
                                   mixed.ValuesSize() - 10);
              }),
              ORDO_SQLPARSE);
    // All 1025 entries point to the one integer descriptor owned by mixed, which therefore has to
    // outlive the call.
    std::vector<const TFieldDescriptor*> many(1025, mixed.Descriptors()[0]);
    EXPECT_EQ(ErrorCodeOf([&] {
                statement->Execute(cursor, 1025, many.data(), mixed.Values(), mixed.ValuesSize());
              }),
              ORDO_SQLPARSE);
  }
  s.Session.Disconnect();
  EXPECT_TRUE(s.Server.Finish()) << s.Server.Report();
  EXPECT_EQ(CountOf(Codes(s.Server), REQUEST_EXECUTESTMT), 0u);
}

}  // namespace
}  // namespace ordo::sql
