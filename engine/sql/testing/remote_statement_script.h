#pragma once
// Scripts of a remote SQL statement against the scripted fake table server:
// the connection at a chosen server version, the statement's create and
// free, and the frames of its requests and replies built by hand from the
// protocol's parameter lists (never by the code under test): prepare with
// its text, parameter values in their wire form, execute, and the result
// cursors a server describes (canned in "Remote_Query", live in a named
// database, with field descriptors or the cursor's own list). The result
// is the table "Origen" of the remote cursor fixture, its header images
// taken from a real local table.
//
//   TRemoteStatementScript s(kServerVersion309);
//   s.ScriptCreate().Expect(s.Prepare("SELECT * FROM Origen"))
//       .Send(s.PrepareReply(1, false, false, false, s.CannedResult(s.First())));
//   s.ScriptFree();
//   s.Server.Start();
//   auto statement = s.NewStatement();

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/remote_protocol.h"
#include "engine/cursor/testing/remote_cursor_fixture.h"
#include "engine/files/field_types.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/testing/remote_params.h"

namespace ordo::sql::test {

using ordo::test::Frame;
using ordo::test::Join;
using ordo::test::LeI64;
using ordo::test::LeU16;
using ordo::test::LeU32;
using ordo::test::LeU8;
using ordo::test::TPosition;

inline constexpr uint32_t kStatementHandle = 41;
inline constexpr uint32_t kResultHandle = 57;
class TRemoteStatementScript : public ordo::test::TRemoteCursorFixture {
 public:
  explicit TRemoteStatementScript(int64_t version) : version_(version) {}
  int64_t Version() const { return version_; }

  // A request of the statement: its handle first.
  static std::string Request(uint16_t code, std::vector<std::string> params = {}) {
    params.insert(params.begin(), LeU32(kStatementHandle));
    return Frame(code, params);
  }
  static std::string Reply(const std::vector<std::string>& items = {}) { return Frame(0, items); }
  static std::string ErrorReply(uint16_t code, std::string_view message = "") {
    return Frame(code, {"ana", "Remoto", "Origen", "", "", std::string(message)});
  }
  static std::string StatementCallback(uint16_t subCode, std::vector<std::string> items = {}) {
    return ordo::test::Callback(subCode, std::move(items));
  }

  // 77: the text's length, the text, RequestLive, MaxRowCount.
  static std::string Prepare(std::string_view text, bool live = false, int32_t maxRows = -1) {
    return Request(REQUEST_PREPARESTMT,
                   {LeU32(static_cast<uint32_t>(text.size())), std::string(text), LeU8(live),
                    LeU32(static_cast<uint32_t>(maxRows))});
  }
  // The flags a prepare reply or callback 13 carries for this version.
  std::vector<std::string> Flags(uint8_t kind, bool live, bool source, bool selectAll) const {
    std::vector<std::string> items{LeU8(kind), LeU8(live), LeU8(source)};
    if (version_ >= kServerVersion306) items.push_back(LeU8(selectAll));
    return items;
  }
  std::string PrepareReply(uint8_t kind, bool live, bool source, bool selectAll,
                           const std::vector<std::string>& result = {}) const {
    return Reply(Join(Flags(kind, live, source, selectAll), result));
  }
  // 78: the values on their own (servers before 3.09).
  static std::string SetParams(const TRemoteParams& params) {
    return Request(REQUEST_SETSTMTPARAMS, params.Wire());
  }
  // 79: from 3.09 on the values, then the progress flag.
  std::string Execute(const TRemoteParams& params, bool progress = false) const {
    std::vector<std::string> items;
    if (version_ >= kServerVersion309) items = params.Wire();
    items.push_back(LeU8(progress));
    return Request(REQUEST_EXECUTESTMT, items);
  }
  static std::string ExecuteReply(double seconds, int32_t rows,
                                  const std::vector<std::string>& tail = {}) {
    return Reply(
        Join({LeI64(std::bit_cast<int64_t>(seconds)), LeU32(static_cast<uint32_t>(rows))}, tail));
  }

  // The identity of the result cursor: handle, table name, exclusive,
  // in-memory, temporary, SQL result, physical order.
  static std::vector<std::string> Identity(bool live) {
    return {LeU32(kResultHandle), "Origen", LeU8(0),    LeU8(!live),
            LeU8(!live),          LeU8(1),  LeU8(!live)};
  }
  // The open items after the identity: the table's state (read-only bytes,
  // header images), the position block, the index.
  std::vector<std::string> OpenItems(const TPosition& position) const {
    std::vector<std::string> items;
    if (version_ >= kServerVersion308) items.push_back(LeU8(0));
    items.push_back(LeU8(0));
    items = Join(items, images_.Items());
    items = Join(items, position.Items());
    items.push_back(LeU8(kPhysicalOrderIndex));
    return items;
  }
  std::vector<std::string> CannedResult(const TPosition& position) const {
    return Join(Identity(false), OpenItems(position));
  }
  // A live result: from 3.06 on the database's name first; field
  // descriptors (a u16 count and each descriptor) unless the server sends
  // none because the select list is "*" (fields empty).
  std::vector<std::string> LiveResult(const TPosition& position,
                                      const std::vector<std::string>& fields,
                                      std::string_view database = "Remoto") const {
    std::vector<std::string> items;
    if (version_ >= kServerVersion306) items.push_back(std::string(database));
    items = Join(Join(items, Identity(true)), OpenItems(position));
    if (!fields.empty()) {
      items.push_back(LeU16(static_cast<uint16_t>(fields.size())));
      items = Join(items, fields);
    }
    return items;
  }
  // The table's stored field descriptors.
  const std::vector<std::string>& TableFields() const { return images_.Fields; }

  // Connect and the statement's create.
  ordo::test::TFakeTableServer& ScriptCreate() {
    return ScriptConnect(7, version_)
        .Expect(Frame(REQUEST_CREATESTMT, {LeU32(ordo::test::kDirectoryHandle)}))
        .Send(Reply({LeU32(kStatementHandle)}));
  }
  // The free at the statement's end and the connection's end.
  void ScriptFree() { Server.Expect(Request(REQUEST_FREESTMT)).Send(Reply()).ExpectClosed(); }

  std::unique_ptr<TQueryStatement> NewStatement() {
    Session.Connect();
    return std::make_unique<TQueryStatement>(Directory());
  }

 private:
  int64_t version_;
};

}  // namespace ordo::sql::test
