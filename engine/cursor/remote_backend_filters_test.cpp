// Filters of a remote cursor: an expression filter's tree travels flattened
// in the layout of the server's version, a callback filter is consulted by
// the server through the record-filter callback, and dropping, activating
// and deactivating name the filter by the server's handle (0: all) and take
// the cursor's position from the reply. The cursor's filter list follows
// the server's answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/remote_backend.h"
#include "engine/cursor/testing/remote_cursor_fixture.h"
#include "engine/expr/exp_token.h"
#include "engine/expr/flat_tree.h"
#include "engine/expr/value_access.h"
#include "engine/files/engine_error.h"
#include "engine/storage/testing/storage_fakes.h"

namespace ordo {
namespace {

using test::Callback;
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

// NUMERO (field 3) = 5, as the SQL engine hands a prepared tree over.
TExpToken* NumeroIsFive() {
  TExpToken* root = NewExpToken();
  root->Kind = ekBinary;
  root->Code = eoEqual;
  root->Text = "=";
  root->DataType = eftBoolean;
  root->SetValueSize(2);
  TExpToken* column = NewExpToken();
  column->Kind = ekColumn;
  column->Text = "NUMERO";
  column->ColumnName = "NUMERO";
  column->FieldNo = 3;
  column->DataType = eftInteger;
  column->SetValueSize(4);
  TExpToken* constant = NewExpToken();
  constant->Kind = ekConstant;
  constant->Text = "5";
  constant->DataType = eftInteger;
  constant->SetValueSize(4);
  values::Store<int32_t>(constant->Value, 5);
  root->Left = column;
  root->Right = constant;
  return root;
}

// The flattened tree as the expression layer writes it for a server of
// the version (the writers' own bytes are fixed by their tests).
std::string Flattened(const TExpToken* tree, int64_t version) {
  TExpTreeHolder copy(CopyExpressionTree(tree));
  std::vector<uint8_t> bytes;
  if (version >= kServerVersion304) {
    WriteExpressionTree(copy.get(), bytes);
  } else {
    MoveArgumentsToChildren(copy.get());
    WriteLegacyExpressionTree(copy.get(), bytes);
  }
  return std::string(bytes.begin(), bytes.end());
}

// Keeps the records whose first byte is odd, counting its calls.
struct TOddRecords {
  int32_t Calls = 0;
  uint32_t LastRecordNo = 0;
  static bool Keep(void* data, TDataCursor&, const uint8_t* record, uint32_t recordNo) {
    auto* self = static_cast<TOddRecords*>(data);
    ++self->Calls;
    self->LastRecordNo = recordNo;
    return (record[0] & 1) != 0;
  }
};

// Adding: the tree in the legacy layout before 3.04, the current one from
// 3.04; the estimate flag only from 3.11. The reply gives the handle and,
// for an expression filter, the optimisation level.
TEST(RemoteFilters, AddedFiltersTravelInTheFormOfTheServersVersion) {
  for (const int64_t version : {kServerVersion303, kServerVersion304, kServerVersion311}) {
    SCOPED_TRACE(version);
    TRemoteCursorFixture f;
    TExpTreeHolder tree(NumeroIsFive());
    const std::string flat = Flattened(tree.get(), version);
    std::vector<std::string> expressionParams = {LeU32(static_cast<uint32_t>(flat.size())), flat,
                                                 LeU8(1), LeU8(0), LeU8(1)};
    std::vector<std::string> callbackParams = {LeU8(1), LeU8(0)};
    if (version >= kServerVersion311) {
      expressionParams.push_back(LeU8(1));
      callbackParams.push_back(LeU8(0));
    }
    TFakeTableServer& server = f.ScriptOpen(PhysicalPosition(2, 3), kPhysicalOrderIndex, version)
                                   .Expect(CursorFrame(REQUEST_ADDCALLBACKFILTER, callbackParams))
                                   .Send(Frame(0, {LeU32(22)}))
                                   .Expect(CursorFrame(REQUEST_ADDEXPRFILTER, expressionParams))
                                   .Send(Frame(0, {LeU32(21), LeU8(2)}));
    f.ScriptCloseAndFree(server);
    server.ExpectClosed();
    f.Server.Start();
    {
      std::unique_ptr<TDataCursor> cursor = f.OpenCursor();
      TOddRecords odd;
      TFilter* byCallback = cursor->AddFilter(std::nullopt, nullptr, &TOddRecords::Keep, &odd,
                                              {.EvaluateLast = true});
      TFilter* byTree = cursor->AddFilter(std::nullopt, tree.release(), nullptr, nullptr,
                                          {.OwnsTree = true, .Estimate = true, .Limit = true});
      // Sent in the order added; listed with the server's handles, those
      // without evaluate-last first, all inactive.
      ASSERT_EQ(cursor->GetFilters().size(), 2u);
      EXPECT_EQ(cursor->GetFilters()[0].get(), byTree);
      EXPECT_EQ(byTree->GetRemoteHandle(), 21u);
      EXPECT_EQ(byTree->GetOptimizeLevel(), 2);
      EXPECT_EQ(byCallback->GetRemoteHandle(), 22u);
      EXPECT_EQ(byCallback->GetOptimizeLevel(), 0);
      EXPECT_FALSE(byTree->GetActive() || byCallback->GetActive());
      // Filter requests are not kept as the last request.
      EXPECT_EQ(cursor->RemoteBackend().GetLastRequestCode(), REQUEST_OPENCURSOR);
    }
    f.Session.Disconnect();
    EXPECT_TRUE(f.Server.Finish()) << f.Server.Report();
  }
}

// A text is parsed, checked and prepared here; the server gets the
// prepared tree.
TEST(RemoteFilters, ATextFilterSendsThePreparedTree) {
  TRemoteCursorFixture f;
  TFakeTableServer& server = f.ScriptOpen(PhysicalPosition(2, 3), kPhysicalOrderIndex)
                                 .ReceiveAny()
                                 .Send(Frame(0, {LeU32(31), LeU8(1)}));
  f.ScriptCloseAndFree(server);
  server.ExpectClosed();
  f.Server.Start();
  std::string sent;
  {
    std::unique_ptr<TDataCursor> cursor = f.OpenCursor();
    TFilter* filter = cursor->AddFilter("5 < numero", nullptr, nullptr, nullptr,
                                        {.Estimate = true, .Limit = true});
    EXPECT_EQ(filter->GetRemoteHandle(), 31u);
    EXPECT_EQ(filter->GetOptimizeLevel(), 1);
    // The column was put on the left and resolved to its field.
    ASSERT_NE(filter->GetExpression(), nullptr);
    EXPECT_EQ(filter->GetExpression()->Code, eoGreater);
    EXPECT_EQ(filter->GetExpression()->Left->FieldNo, 3);
    sent = Flattened(filter->GetExpression(), kServerVersion311);
  }
  f.Session.Disconnect();
  EXPECT_TRUE(f.Server.Finish()) << f.Server.Report();
  const std::vector<std::string> received = f.Server.Received();
  // Connect, create, open, then the filter; the parsed text owns its tree.
  ASSERT_GE(received.size(), 4u);
  EXPECT_EQ(received[3],
            CursorFrame(REQUEST_ADDEXPRFILTER, {LeU32(static_cast<uint32_t>(sent.size())), sent,
                                                LeU8(1), LeU8(0), LeU8(1), LeU8(1)}));
}

// Activation, deactivation and drop carry the position and the handle
// (0: every filter); the server consults a callback filter through the
// record-filter callback while it activates it; each reply's position is
// the cursor's. A filter the cursor does not list sends nothing (10050);
// one the server refuses to add is not listed, one it refuses to drop stays.
TEST(RemoteFilters, FiltersAreSwitchedByTheServersHandleAndTheListFollowsItsAnswers) {
  TRemoteCursorFixture f;
  const std::vector<uint8_t> record(f.engine_.OpenCursor("Origen")->GetRecordSize(), 0x03);
  const TPosition on2 = PhysicalPosition(2, 5);
  const TPosition on4 = PhysicalPosition(4, 2);
  const TPosition on1 = PhysicalPosition(1, 5);
  const std::vector<std::string> refusal = {"", "Remoto", "Origen", "", "", "filtro"};
  TFakeTableServer& server =
      f.ScriptOpen(on2, kPhysicalOrderIndex)
          .Expect(CursorFrame(REQUEST_ADDCALLBACKFILTER, {LeU8(1), LeU8(0), LeU8(0)}))
          .Send(Frame(0, {LeU32(22)}))
          .Expect(CursorFrame(REQUEST_ADDCALLBACKFILTER, {LeU8(0), LeU8(0), LeU8(0)}))
          .Send(Frame(ORDO_INTERNALLIMIT, refusal))
          .Expect(CursorFrame(REQUEST_ACTIVATEFILTER, Join(on2.Params(), {LeU32(22)})))
          .Send(Callback(scRecordFilter, {std::string(record.begin(), record.end()), LeU32(4)}))
          .Expect(Frame(REQUEST_CALLBACKRESPONSE, {LeU8(1)}))
          .Send(Frame(0, on4.Items()))
          .Expect(CursorFrame(REQUEST_DEACTIVATEFILTER, Join(on4.Params(), {LeU32(0)})))
          .Send(Frame(0, on1.Items()))
          .Expect(CursorFrame(REQUEST_DROPFILTER, Join(on1.Params(), {LeU32(22)})))
          .Send(Frame(ORDO_NOSUCHFILTER, refusal))
          .Expect(CursorFrame(REQUEST_DROPFILTER, Join(on1.Params(), {LeU32(0)})))
          .Send(Frame(0, on2.Items()));
  f.ScriptCloseAndFree(server);
  server.ExpectClosed();
  f.Server.Start();
  {
    std::unique_ptr<TDataCursor> cursor = f.OpenCursor();
    TOddRecords odd;
    TFilter* filter =
        cursor->AddFilter(std::nullopt, nullptr, &TOddRecords::Keep, &odd, {.EvaluateLast = true});
    EXPECT_EQ(
        ErrorCodeOf([&] { cursor->AddFilter(std::nullopt, nullptr, &TOddRecords::Keep, &odd); }),
        ORDO_INTERNALLIMIT);
    ASSERT_EQ(cursor->GetFilters().size(), 1u);

    cursor->ActivateFilter(filter);
    EXPECT_TRUE(filter->GetActive());
    EXPECT_EQ(odd.Calls, 1);
    EXPECT_EQ(odd.LastRecordNo, 4u);
    EXPECT_EQ(cursor->GetPhysicalRecordNumber(), 4u);
    EXPECT_EQ(cursor->RemoteBackend().GetRecordCount(), 2u);

    cursor->DeactivateFilter(nullptr);
    EXPECT_FALSE(filter->GetActive());
    EXPECT_EQ(cursor->RemoteBackend().GetRecordCount(), 5u);

    // Not the cursor's: nothing sent.
    TFilter stranger(*cursor, nullptr, &odd, &TOddRecords::Keep, {}, {}, false);
    EXPECT_EQ(ErrorCodeOf([&] { cursor->ActivateFilter(&stranger); }), ORDO_NOSUCHFILTER);
    EXPECT_EQ(ErrorCodeOf([&] { cursor->DropFilter(&stranger); }), ORDO_NOSUCHFILTER);

    // The server keeps it, so the cursor does too.
    EXPECT_EQ(ErrorCodeOf([&] { cursor->DropFilter(filter); }), ORDO_NOSUCHFILTER);
    EXPECT_EQ(cursor->GetFilters().size(), 1u);
    cursor->DropFilter(nullptr);
    EXPECT_TRUE(cursor->GetFilters().empty());
    EXPECT_EQ(cursor->GetPhysicalRecordNumber(), 2u);
  }
  f.Session.Disconnect();
  EXPECT_TRUE(f.Server.Finish()) << f.Server.Report();
}

// A filter's expression on the server cannot be replaced: no request
// carries it.
TEST(RemoteFilters, AServersFilterKeepsItsExpression) {
  TRemoteCursorFixture f;
  TExpTreeHolder tree(NumeroIsFive());
  const std::string flat = Flattened(tree.get(), kServerVersion311);
  TFakeTableServer& server =
      f.ScriptOpen(PhysicalPosition(2, 3), kPhysicalOrderIndex)
          .Expect(CursorFrame(REQUEST_ADDEXPRFILTER, {LeU32(static_cast<uint32_t>(flat.size())),
                                                      flat, LeU8(1), LeU8(0), LeU8(0), LeU8(0)}))
          .Send(Frame(0, {LeU32(21), LeU8(0)}));
  f.ScriptCloseAndFree(server);
  server.ExpectClosed();
  f.Server.Start();
  {
    std::unique_ptr<TDataCursor> cursor = f.OpenCursor();
    TFilter* filter =
        cursor->AddFilter(std::nullopt, tree.release(), nullptr, nullptr, {.OwnsTree = true});
    TExpTreeHolder replacement(NumeroIsFive());
    EXPECT_EQ(ErrorCodeOf([&] { cursor->SetFilterExpression(replacement.get(), filter); }),
              ORDO_REMOTEINVREQUEST);
  }
  f.Session.Disconnect();
  EXPECT_TRUE(f.Server.Finish()) << f.Server.Report();
}

// Filter requests change the server's cursor: one whose reply was lost is
// not sent again after the reconnect, and the list stays as it was.
TEST(RemoteFilters, AFilterRequestWhoseReplyWasLostReachesTheServerOnce) {
  TRemoteCursorFixture f;
  const TPosition on2 = PhysicalPosition(2, 3);
  const std::string add = CursorFrame(REQUEST_ADDCALLBACKFILTER, {LeU8(0), LeU8(0), LeU8(0)});
  const std::string activate = CursorFrame(REQUEST_ACTIVATEFILTER, Join(on2.Params(), {LeU32(22)}));
  TFakeTableServer& server = f.ScriptOpen(on2, kPhysicalOrderIndex).Expect(add).Close();
  f.ScriptReconnect().Expect(add).Send(Frame(0, {LeU32(22)})).Expect(activate).Close();
  f.ScriptReconnect();
  f.ScriptCloseAndFree(server);
  server.ExpectClosed();
  f.Server.Start();
  {
    std::unique_ptr<TDataCursor> cursor = f.OpenCursor();
    TOddRecords odd;
    const auto addFilter = [&] {
      return cursor->AddFilter(std::nullopt, nullptr, &TOddRecords::Keep, &odd);
    };
    EXPECT_EQ(ErrorCodeOf([&] { addFilter(); }), ORDO_REMOTECOMMLOST);
    EXPECT_TRUE(cursor->GetFilters().empty());
    TFilter* filter = addFilter();
    EXPECT_EQ(ErrorCodeOf([&] { cursor->ActivateFilter(filter); }), ORDO_REMOTECOMMLOST);
    EXPECT_FALSE(filter->GetActive());
  }
  f.Session.Disconnect();
  EXPECT_TRUE(f.Server.Finish()) << f.Server.Report();
  const std::vector<std::string> received = f.Server.Received();
  EXPECT_EQ(std::count(received.begin(), received.end(), add), 2);
  EXPECT_EQ(std::count(received.begin(), received.end(), activate), 1);
}

}  // namespace
}  // namespace ordo
