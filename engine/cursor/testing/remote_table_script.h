#pragma once
// Scripts of a remote cursor's whole-table work against the fake table
// server: the connection at a chosen server version, compressed or not, the
// cursor's create exchange (a closed cursor set exclusive) or its exclusive
// open, its close and free, and the frames of cursor requests (the cursor's
// handle first), each built by hand from the protocol's parameter lists.
// Position blocks are remote_cursor_fixture.h's.
//
// Example: a closed cursor of a version-3.08 server asks for a header:
//   TRemoteTableScript remote(kServerVersion308);
//   remote.ScriptCreate().Expect(remote.Request(REQUEST_GETDATAHEADER, {"Temas", LeU8(0)}))
//       .Send(remote.Reply({header}));
//   remote.ScriptFree();
//   remote.Server.Start();
//   auto cursor = remote.ClosedCursor("Temas");

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_directory.h"
#include "engine/cursor/remote_protocol.h"
#include "engine/cursor/testing/remote_cursor_fixture.h"
#include "engine/cursor/testing/remote_fixture.h"
#include "engine/cursor/testing/remote_table_images.h"

namespace ordo::test {

class TRemoteTableScript : public TRemoteFixture {
 public:
  explicit TRemoteTableScript(int64_t version, bool compressed = false) : version_(version) {
    Session.NoCompression = !compressed;
  }

  // A request or reply frame, compressed as the session's setting says.
  std::string Message(uint16_t code, const std::vector<std::string>& params) const {
    return Frame(code, params, !Session.NoCompression);
  }
  // A cursor request: the handle, then the parameters.
  std::string Request(uint16_t code, std::vector<std::string> params = {}) const {
    params.insert(params.begin(), LeU32(kCursorHandle));
    return Message(code, params);
  }
  std::string Reply(const std::vector<std::string>& items = {}) const { return Message(0, items); }
  // An error reply: the code and its six texts.
  std::string ErrorReply(uint16_t code, std::string_view message = "") const {
    return Message(code, {"ana", "Remoto", "Temas", "", "", std::string(message)});
  }
  // A server callback: its sub-code first.
  std::string Callback(uint16_t subCode, std::vector<std::string> items) const {
    items.insert(items.begin(), LeU16(subCode));
    return Message(ORDO_REMOTECALLBACK, items);
  }

  // A directory the server knows by kDirectoryHandle.
  TDataDirectory& Directory() {
    if (directory_ == nullptr) {
      directory_ = &Session.OpenDataDirectory("Remoto", "", true);
      directory_->SetRemoteHandle(kDirectoryHandle);
    }
    return *directory_;
  }

  // Connect and the cursor's create exchange.
  TFakeTableServer& ScriptCreate() {
    return ScriptConnect(7, version_)
        .Expect(Message(REQUEST_CREATECURSOR, {LeU32(kDirectoryHandle)}))
        .Send(Reply({LeU32(kCursorHandle)}));
  }
  // Connect, create, and the open of "Origen" (the images' table) by a
  // server of version 3.08 or later, exclusive.
  TFakeTableServer& ScriptOpen(const THeaderImages& images, const TPosition& position,
                               uint8_t index) {
    std::vector<std::string> items{LeU8(0), LeU8(0)};
    items = Join(items, images.Items());
    items = Join(items, position.Items());
    items.push_back(LeU8(index));
    return ScriptCreate()
        .Expect(Request(REQUEST_OPENCURSOR, {"Origen", LeU8(1), LeU8(0), LeU8(0)}))
        .Send(Reply(items));
  }
  TFakeTableServer& ScriptClose() {
    return Server.Expect(Request(REQUEST_CLOSECURSOR)).Send(Reply());
  }
  // The free at the cursor's end and the connection's end.
  void ScriptFree() { Server.Expect(Request(REQUEST_FREECURSOR)).Send(Reply()).ExpectClosed(); }

  std::unique_ptr<TDataCursor> ClosedCursor(std::string_view name, bool inMemory = false) {
    Session.Connect();
    auto cursor = std::make_unique<TDataCursor>(Directory());
    cursor->SetTableName(name);
    cursor->SetInMemory(inMemory);
    cursor->SetExclusive(true);
    return cursor;
  }
  std::unique_ptr<TDataCursor> OpenCursor() {
    std::unique_ptr<TDataCursor> cursor = ClosedCursor("Origen");
    cursor->OpenCursor();
    return cursor;
  }

 private:
  int64_t version_;
  TDataDirectory* directory_ = nullptr;
};

}  // namespace ordo::test
