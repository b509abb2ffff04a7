// The query component on a remote session, against the scripted fake table
// server: a SELECT with parameters opens as the server's result and browses
// its rows, the parameter values travelling in their wire form (frames built
// in the test); an UPDATE run again and again is created and prepared once
// and executed once per ExecSQL; an error reply reaches the caller as the
// engine error and the query runs again afterwards; a script runs whole on
// every ExecSQL.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/remote_protocol.h"
#include "engine/cursor/testing/fake_table_server.h"
#include "engine/dataset/ordo_query.h"
#include "engine/dataset/ordo_session.h"
#include "engine/dataset/testing/components_fixture.h"
#include "engine/dataset/testing/golden_query_params.h"
#include "engine/dataset/testing/remote_session_script.h"
#include "engine/files/engine_error.h"
#include "engine/sql/data_query.h"
#include "engine/sql/testing/remote_params.h"
#include "engine/sql/testing/remote_statement_script.h"
#include "toolkit/data/field.h"

namespace ordo {
namespace {

using sql::test::kResultHandle;
using sql::test::TRemoteParam;
using sql::test::TRemoteParams;
using sql::test::TRemoteStatementScript;
using test::Frame;
using test::Join;
using test::LeU16;
using test::LeU32;
using test::LeU8;
using test::TFakeTableServer;
using test::TPosition;

// In physical order on record n (its bookmark), of a result of three rows.
TPosition At(uint32_t n, bool bof = false, bool eof = false) {
  TPosition position{.Logical = n, .Physical = n, .Bof = bof, .Eof = eof};
  position.Bookmark = LeU32(n);
  return position;
}

const TPosition kBeforeFirst = At(0, true);
const TPosition kAfterLast = At(0, false, true);

// A request of the result cursor: its handle first.
std::string ResultRequest(uint16_t code, std::vector<std::string> params = {}) {
  params.insert(params.begin(), LeU32(kResultHandle));
  return Frame(code, params);
}

// A next-record read of one record from a position, and its reply: the
// result, the position reached, the record.
std::string NextRequest(const TPosition& from) {
  return ResultRequest(REQUEST_GETNEXTRECORD, Join(from.Params(), {LeU32(1)}));
}
std::string NextReply(uint16_t result, const TPosition& on, const std::string& record) {
  return Frame(0, Join(Join({LeU16(result)}, on.Items()), {record}));
}

// The reply to a prepare (77) from a server of 3.06 on: the statement's
// kind, live result, source cursor and select-all flags, then the result
// a SELECT opens from 3.09 on.
std::string PrepareReply(uint8_t kind, const std::vector<std::string>& result = {}) {
  return Frame(0, Join({LeU8(kind), LeU8(0), LeU8(0), LeU8(0)}, result));
}

// An execute (79) to a server of 3.09 on: the values, then the progress
// flag (no progress handler).
std::string Execute(const TRemoteParams& params) {
  return TRemoteStatementScript::Request(REQUEST_EXECUTESTMT, Join(params.Wire(), {LeU8(0)}));
}

// The codes of the frames the server received, in order.
std::vector<uint16_t> Codes(const TFakeTableServer& server) {
  std::vector<uint16_t> codes;
  for (const std::string& frame : server.Received()) {
    uint16_t code = 0;
    std::vector<std::string> params;
    if (test::SplitFrame(frame, false, code, params)) codes.push_back(code);
  }
  return codes;
}

size_t CountOf(const std::vector<uint16_t>& codes, uint16_t code) {
  return static_cast<size_t>(std::count(codes.begin(), codes.end(), code));
}

// What the server sends that needs the result table's header images: the
// canned result of a SELECT (identity and open items, before its first
// row) and the rows (ID, NOMBRE, NUMERO, NOTAS NULL).
struct TResultFrames {
  std::vector<std::string> Canned;
  std::vector<std::string> Rows;
};

// A stored record: the header (active, its physical number, its record
// id), then each field's has-value byte and value at the offset its
// descriptor gives; the auto-increment ID is the record id itself.
std::string RowOf(const test::THeaderImages& images, int32_t id, std::string_view name,
                  int32_t number) {
  const auto u16At = [](const std::string& bytes, size_t at) {
    return static_cast<size_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1])
                                                                     << 8);
  };
  std::string record(u16At(images.Data, 21), '\0');
  record.replace(1, 4, LeU32(static_cast<uint32_t>(id)));
  record.replace(5, 4, LeU32(static_cast<uint32_t>(id)));
  const auto put = [&](size_t field, const std::string& value) {
    const size_t offset = u16At(images.Fields[field], 90);
    record[offset] = 1;
    record.replace(offset + 1, value.size(), value);
  };
  put(1, std::string(name));
  put(2, LeU32(static_cast<uint32_t>(number)));
  return record;
}

// Made by a statement script whose engine (it creates the table whose
// images it takes) is gone before the dataset components start.
TResultFrames MakeResultFrames() {
  const TRemoteStatementScript s(kServerVersion311);
  return {s.CannedResult(kBeforeFirst),
          {RowOf(s.images_, 1, "Historia", 10), RowOf(s.images_, 2, "Geografia", 20),
           RowOf(s.images_, 3, "Fisica", 30)}};
}

// An UPDATE with two parameters, and its engine text: the references made
// "?", the SQL list's line break kept.
const std::string kUpdateSql = "UPDATE Origen SET NUMERO = :NUMERO WHERE ID = :ID";
const std::string kUpdateText = "UPDATE Origen SET NUMERO = ? WHERE ID = ?\r\n";

// NUMERO and ID as integers, at offsets 0 and 5 of the value buffer.
TRemoteParams UpdateParams(int32_t numero, int32_t id) {
  return TRemoteParams(
      std::vector<TRemoteParam>{
          {.Value = LeU32(static_cast<uint32_t>(numero)), .Name = "NUMERO"},
          {.Value = LeU32(static_cast<uint32_t>(id)), .Name = "ID"},
      },
      0);
}

class RemoteQueryTest : public ::testing::Test {
 protected:
  RemoteQueryTest() {
    session_.SetSessionName("Remota");
    session_.SetSessionType(stRemote);
    session_.SetRemoteUser("ana");
    session_.SetRemotePassword("clave");
    session_.SetRemotePort(server_.Port());
  }

  // The login, the database's open (handle 5, the directory the
  // statement scripts know), then the statement's create and prepare.
  TFakeTableServer& ScriptPrepare(const std::string& text, uint8_t kind,
                                  const std::vector<std::string>& result = {}) {
    test::ScriptLogin(server_, "ana", "clave")
        .Expect(Frame(REQUEST_OPENDATADIR, {"Remoto"}))
        .Send(Frame(0, {LeU32(test::kDirectoryHandle)}));
    return ScriptPrepareAgain(text, kind, result);
  }
  // The statement's create and prepare on the open database.
  TFakeTableServer& ScriptPrepareAgain(const std::string& text, uint8_t kind,
                                       const std::vector<std::string>& result = {}) {
    return server_.Expect(Frame(REQUEST_CREATESTMT, {LeU32(test::kDirectoryHandle)}))
        .Send(TRemoteStatementScript::Reply({LeU32(sql::test::kStatementHandle)}))
        .Expect(TRemoteStatementScript::Prepare(text))
        .Send(PrepareReply(kind, result));
  }
  // The statement's free.
  TFakeTableServer& ScriptFree() {
    return server_.Expect(TRemoteStatementScript::Request(REQUEST_FREESTMT))
        .Send(TRemoteStatementScript::Reply());
  }
  // The database's close and the logout at the session's end.
  void ScriptEnd() {
    server_.Expect(Frame(REQUEST_CLOSEDATADIR, {LeU32(test::kDirectoryHandle)})).Send(Frame(0, {}));
    test::ScriptLogout(server_);
  }

  std::unique_ptr<TOrdoQuery> NewQuery(const std::string& sql) {
    auto query = std::make_unique<TOrdoQuery>(nullptr);
    query->SetSessionName("Remota");
    query->SetDatabaseName("Remoto");
    query->SQL().SetText(sql);
    return query;
  }
  // The UPDATE of kUpdateSql with its parameters' values.
  std::unique_ptr<TOrdoQuery> NewUpdate(int32_t numero, int32_t id) {
    std::unique_ptr<TOrdoQuery> query = NewQuery(kUpdateSql);
    query->ParamByName("NUMERO")->SetAsInteger(numero);
    query->ParamByName("ID")->SetAsInteger(id);
    return query;
  }

  // What the server saw, beside whatever failed.
  void TearDown() override {
    if (HasFailure()) std::cerr << server_.Report() << "\n";
  }

  // Starts the script and logs in; a reply that does not come fails in
  // seconds.
  void Start() {
    server_.Start();
    session_.SetActive(true);
    session_.GetEngineSession()->RemoteTimeout = 5;
  }
  // Ends the session (its databases closed, the logout sent) and the
  // script.
  void Finish() {
    session_.SetActive(false);
    EXPECT_TRUE(server_.Finish()) << server_.Report();
  }

  const TResultFrames frames_ = MakeResultFrames();
  test::TComponentsFixture fixture_;
  TOrdoSession session_{nullptr};
  TFakeTableServer server_;
};

TEST_F(RemoteQueryTest, ASelectWithParametersOpensAsTheServersResultAndBrowsesItsRows) {
  // The engine text: the references made "?", the SQL list's line break
  // kept.
  const std::string text =
      "SELECT * FROM Origen WHERE NUMERO IN (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)\r\n";
  const TRemoteParams golden = sql::test::GoldenRemoteParams();
  const std::vector<std::string>& rows = frames_.Rows;
  ScriptPrepare(text, sql::skSelect, frames_.Canned)
      .Expect(Execute(golden))
      .Send(TRemoteStatementScript::ExecuteReply(0.25, 3, kBeforeFirst.Items()))
      // The open reads the first row; First goes back before it.
      .Expect(ResultRequest(REQUEST_SETTOBEGIN))
      .Send(Frame(0, kBeforeFirst.Items()))
      .Expect(NextRequest(kBeforeFirst))
      .Send(NextReply(0, At(1), rows[0]))
      .Expect(ResultRequest(REQUEST_SETTOBEGIN))
      .Send(Frame(0, kBeforeFirst.Items()))
      .Expect(NextRequest(kBeforeFirst))
      .Send(NextReply(0, At(1), rows[0]))
      .Expect(NextRequest(At(1)))
      .Send(NextReply(0, At(2), rows[1]))
      .Expect(NextRequest(At(2)))
      .Send(NextReply(0, At(3), rows[2]))
      .Expect(NextRequest(At(3)))
      .Send(NextReply(ORDO_EOF, kAfterLast, ""));
  ScriptFree();
  ScriptEnd();
  Start();
  {
    std::unique_ptr<TOrdoQuery> query = NewQuery(
        std::string("SELECT * FROM Origen WHERE NUMERO IN (") + test::kGoldenParameterList + ")");
    ASSERT_EQ(query->Params().Count(), 10);
    test::SetGoldenParameterValues(*query);
    query->Open();
    EXPECT_EQ(query->RowsAffected(), 3);
    EXPECT_DOUBLE_EQ(query->ExecutionTime(), 0.25);
    // A canned result is read-only.
    EXPECT_FALSE(query->CanModify());
    std::vector<std::string> seen;
    for (query->First(); !query->Eof(); query->Next()) {
      seen.push_back(query->FieldByName("ID")->AsString() + "|" +
                     query->FieldByName("NOMBRE")->AsString() + "|" +
                     query->FieldByName("NUMERO")->AsString());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"1|Historia|10", "2|Geografia|20", "3|Fisica|30"}));
    query->Close();
    EXPECT_FALSE(query->Prepared());
  }
  Finish();
}

TEST_F(RemoteQueryTest, AnUpdateIsPreparedOnceAndEachExecSQLSendsOneExecute) {
  ScriptPrepare(kUpdateText, sql::skUpdate)
      .Expect(Execute(UpdateParams(7, 1)))
      .Send(TRemoteStatementScript::ExecuteReply(0.125, 1))
      .Expect(Execute(UpdateParams(9, 2)))
      .Send(TRemoteStatementScript::ExecuteReply(0.5, 4));
  ScriptFree();
  ScriptEnd();
  Start();
  {
    std::unique_ptr<TOrdoQuery> query = NewUpdate(7, 1);
    query->ExecSQL();
    EXPECT_EQ(query->RowsAffected(), 1);
    EXPECT_DOUBLE_EQ(query->ExecutionTime(), 0.125);
    EXPECT_TRUE(query->Prepared());
    EXPECT_FALSE(query->Active());
    query->ParamByName("NUMERO")->SetAsInteger(9);
    query->ParamByName("ID")->SetAsInteger(2);
    query->ExecSQL();
    EXPECT_EQ(query->RowsAffected(), 4);
    EXPECT_DOUBLE_EQ(query->ExecutionTime(), 0.5);
  }
  Finish();
  const std::vector<uint16_t> codes = Codes(server_);
  EXPECT_EQ(CountOf(codes, REQUEST_CREATESTMT), 1u);
  EXPECT_EQ(CountOf(codes, REQUEST_PREPARESTMT), 1u);
  EXPECT_EQ(CountOf(codes, REQUEST_EXECUTESTMT), 2u);
}

TEST_F(RemoteQueryTest, AnErrorReplyReachesTheCallerAsTheEngineErrorAndTheQueryRunsAgain) {
  ScriptPrepare(kUpdateText, sql::skUpdate)
      .Expect(Execute(UpdateParams(7, 1)))
      // The user, database, table, field and index the server names, and
      // no message of its own.
      .Send(Frame(ORDO_KEYVIOL, {"ana", "Remoto", "Origen", "", "PorNombre", ""}));
  // The failed run unprepares: the statement goes, and the next run makes
  // and prepares it again.
  ScriptFree();
  ScriptPrepareAgain(kUpdateText, sql::skUpdate)
      .Expect(Execute(UpdateParams(8, 1)))
      .Send(TRemoteStatementScript::ExecuteReply(0.25, 1));
  ScriptFree();
  ScriptEnd();
  Start();
  {
    std::unique_ptr<TOrdoQuery> query = NewUpdate(7, 1);
    try {
      query->ExecSQL();
      ADD_FAILURE() << "no error";
    } catch (const EOrdoEngineError& e) {
      EXPECT_EQ(e.ErrorCode, ORDO_KEYVIOL);
      EXPECT_STREQ(e.what(),
                   "Ordo Engine Error # 9729 Duplicate key found in the index 'PorNombre' of the "
                   "table 'Origen'");
    }
    EXPECT_FALSE(query->Prepared());
    EXPECT_FALSE(query->Active());
    EXPECT_TRUE(session_.GetEngineSession()->Connected);
    query->ParamByName("NUMERO")->SetAsInteger(8);
    query->ExecSQL();
    EXPECT_EQ(query->RowsAffected(), 1);
  }
  Finish();
  EXPECT_EQ(CountOf(Codes(server_), REQUEST_EXECUTESTMT), 2u);
}

TEST_F(RemoteQueryTest, AScriptRunsWholeOnEveryExecSQL) {
  // The server runs the script and prepares its second statement while the
  // execute waits; its statement then holds that one only, so the query
  // lets it go and the next ExecSQL sends the text again.
  const std::string script = "UPDATE Origen SET NUMERO = 1; DELETE FROM Origen WHERE NUMERO = 2";
  const std::string text = script + "\r\n";
  const TRemoteParams none(std::vector<TRemoteParam>{});
  const std::string secondPrepared = TRemoteStatementScript::StatementCallback(
      scStatementFinished, {LeU8(sql::skDelete), LeU8(0), LeU8(0), LeU8(0)});
  ScriptPrepare(text, sql::skUpdate)
      .Expect(Execute(none))
      .Send(secondPrepared)
      .Send(TRemoteStatementScript::ExecuteReply(0.25, 5));
  ScriptFree();
  ScriptPrepareAgain(text, sql::skUpdate)
      .Expect(Execute(none))
      .Send(secondPrepared)
      .Send(TRemoteStatementScript::ExecuteReply(0.25, 3));
  ScriptFree();
  ScriptEnd();
  Start();
  {
    std::unique_ptr<TOrdoQuery> query = NewQuery(script);
    query->ExecSQL();
    EXPECT_EQ(query->RowsAffected(), 5);
    EXPECT_FALSE(query->Prepared());
    query->ExecSQL();
    EXPECT_EQ(query->RowsAffected(), 3);
  }
  Finish();
  EXPECT_EQ(CountOf(Codes(server_), REQUEST_PREPARESTMT), 2u);
}

}  // namespace
}  // namespace ordo
