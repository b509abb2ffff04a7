#pragma once
// A remote session pointed at a scripted fake server, and the frames of the
// connection's own exchanges built by hand from their parameter lists.
//
// TRemoteFixture's session is remote, uncompressed, with a timeout of 5 s
// (tests of stalls lower it) and the fake server's port; its destructor
// drops the session first, so the server sees the connection end, then
// stops the server.

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "engine/cursor/data_session.h"
#include "engine/cursor/testing/fake_table_server.h"
#include "platform/file_io.h"

namespace ordo::test {

// REQUEST_CONNECTPARAMS (82): engine version 31500 (8 bytes), the
// no-compression flag, the computer name (at most 15 characters) followed by
// the process id. Never compressed.
inline std::string ConnectFrame(bool noCompression) {
  return Frame(82, {LeI64(31500), LeU8(noCompression),
                    platform::GetComputerNameStr() + std::to_string(getpid())});
}

// REQUEST_RECONNECT (0): engine version, session id, no-compression flag.
inline std::string ReconnectFrame(uint32_t sessionId, bool noCompression) {
  return Frame(0, {LeI64(31500), LeU32(sessionId), LeU8(noCompression)});
}

// The connect reply: the session id and, from servers after 3.03, their
// version.
inline std::string ConnectReply(uint32_t sessionId, std::optional<int64_t> version) {
  if (!version) return Frame(0, {LeU32(sessionId)});
  return Frame(0, {LeU32(sessionId), LeI64(*version)});
}

// A reply as the session would hold it after receiving the bytes.
inline TReplyMessage ReplyOf(const std::string& bytes) {
  TReplyMessage reply;
  std::memcpy(reply.Prepare(static_cast<uint32_t>(bytes.size()), SIZE_MAX), bytes.data(),
              bytes.size());
  reply.Rewind();
  return reply;
}

struct TRemoteFixture {
  TRemoteFixture() {
    Session.Remote = true;
    Session.RemotePort = Server.Port();
    Session.RemoteTimeout = 5;
  }
  // Accept, the connect frame, the reply.
  TFakeTableServer& ScriptConnect(uint32_t sessionId = 7, std::optional<int64_t> version = 31100) {
    return Server.Accept()
        .Expect(ConnectFrame(Session.NoCompression))
        .Send(ConnectReply(sessionId, version));
  }
  // Accept, the reconnect frame, an empty success reply.
  TFakeTableServer& ScriptReconnect(uint32_t sessionId = 7) {
    return Server.Accept()
        .Expect(ReconnectFrame(sessionId, Session.NoCompression))
        .Send(Frame(0, {}));
  }

  TFakeTableServer Server;
  TDataSession Session;
};

}  // namespace ordo::test
