#pragma once
// A remote session component's exchanges with the scripted fake table
// server, built by hand from their parameter lists: the connect, the login,
// the settings of the component's defaults and the logout. The session
// component is LAN (no compression) and the server is of version 3.11.
//
//   TFakeTableServer server;
//   ScriptLogin(server, "ana", "clave");
//   ... the test's own exchanges ...
//   ScriptLogout(server);
//   server.Start();

#include <string>

#include "engine/cursor/data_session.h"
#include "engine/cursor/testing/fake_table_server.h"
#include "engine/cursor/testing/remote_fixture.h"

namespace ordo::test {

// The settings frame (3) of a session with the component's defaults.
inline std::string DefaultParamsFrame() {
  return Frame(3, {LeU8(0), LeU8(0), LeU8(15), LeU16(100), LeU8(lpPessimistic), LeU16(20)});
}

// Accept and the connect exchange (session 7).
inline TFakeTableServer& ScriptConnect(TFakeTableServer& server) {
  return server.Accept().Expect(ConnectFrame(true)).Send(ConnectReply(7, 31100));
}

// The connect, the login of user and password and the settings, each
// answered.
inline TFakeTableServer& ScriptLogin(TFakeTableServer& server, const std::string& user,
                                     const std::string& password) {
  return ScriptConnect(server)
      .Expect(Frame(1, {user, password}))
      .Send(Frame(0, {}))
      .Expect(DefaultParamsFrame())
      .Send(Frame(0, {}));
}

// The logout at the session's end, then the connection's end.
inline void ScriptLogout(TFakeTableServer& server) {
  server.Expect(Frame(2, {})).ExpectClosed();
}

}  // namespace ordo::test
