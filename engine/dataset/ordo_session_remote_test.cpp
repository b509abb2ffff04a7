// A remote session component against the scripted fake table server: the
// activation connects, logs in (through OnRemoteLogin or the login prompt)
// and sends the settings; a login that is refused, stalls or is cut leaves
// the session inactive, and the next activation works.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/cursor/testing/fake_table_server.h"
#include "engine/dataset/ordo_password_dialog.h"
#include "engine/dataset/ordo_session.h"
#include "engine/dataset/testing/components_fixture.h"
#include "engine/dataset/testing/remote_session_script.h"
#include "engine/files/engine_error.h"
#include "platform/testing/os_faults.h"

namespace ordo {
namespace {

using test::DefaultParamsFrame;
using test::Frame;
using test::ScriptConnect;
using test::TFakeTableServer;

// Returns the code of an EOrdoEngineError, or 0 when the action ends normally. Other exception
// types are not caught and fail the calling test.
uint16_t EngineCode(const std::function<void()>& action) {
  try {
    action();
  } catch (const EOrdoEngineError& e) {
    return e.ErrorCode;
  }
  return 0;
}

class RemoteSessionComponentTest : public ::testing::Test {
 protected:
  // Both setters refuse an active session, and activation refuses a session without a name, so
  // this is done once here, before a test activates anything.
  RemoteSessionComponentTest() {
    session_.SetSessionName("Remota");
    session_.SetSessionType(stRemote);
  }
  // The hook lives outside this object and a test may leave in it a lambda that refers to the
  // test's own locals. Clearing it here keeps a later login prompt from calling into a dead stack
  // frame.
  ~RemoteSessionComponentTest() override { SetLoginDialogHook({}); }

  void Point(TFakeTableServer& server) { session_.SetRemotePort(server.Port()); }

  // Declared before session_, so it is built first and destroyed last: a session component needs
  // the started unit for its whole life.
  test::TComponentsFixture fixture_;
  TOrdoSession session_{nullptr};
};

TEST_F(RemoteSessionComponentTest, ActivationLogsInThroughOnRemoteLoginAndDeactivationLogsOut) {
  TFakeTableServer server;
  // The script is in wire order: login, its answer, the settings, their answer, then the frame
  // sent on deactivation and the end of the connection.
  ScriptConnect(server)
      .Expect(Frame(1, {"ana", "clave"}))
      .Send(Frame(0, {}))
      .Expect(DefaultParamsFrame())
      .Send(Frame(0, {}))
      .Expect(Frame(2, {}))
      .ExpectClosed();
  server.Start();
  Point(server);
  int asked = 0;
  // continueOn arrives as true, so a handler that only fills in the two strings lets the login go
  // on. The declined case further down sets it to false.
  session_.OnRemoteLogin = [&](tk::TObject* sender, std::string& user, std::string& password,
                               bool& continueOn) {
    EXPECT_EQ(sender, &session_);
    EXPECT_TRUE(continueOn);
    ++asked;
    user = "ana";
    password = "clave";
  };
  std::vector<std::string> trace;
  session_.OnRemoteTrace = [&](tk::TObject*, const std::string& line) { trace.push_back(line); };
  session_.SetRemoteTrace(true);
  session_.SetActive(true);
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(session_.GetEngineSession()->LoggedIn);
  EXPECT_TRUE(session_.GetEngineSession()->Remote);
  EXPECT_TRUE(session_.GetEngineSession()->NoCompression);   // LAN
  EXPECT_FALSE(session_.GetEngineSession()->LoginCallback);  // removed after the login
  // A named session brings the default session up with it, but the default keeps its own type and
  // stays local.
  EXPECT_TRUE(DefaultSession().GetActive());
  EXPECT_FALSE(DefaultSession().GetEngineSession()->Remote);
  session_.SetActive(false);
  // Asked only after SetActive(false), since the script's last two steps are met by the
  // deactivation.
  EXPECT_TRUE(server.Finish()) << server.Report();
  EXPECT_FALSE(trace.empty());
}

TEST_F(RemoteSessionComponentTest, StoredCredentialsNeedNoPromptAndTheDialogHookAnswersOtherwise) {
  // Stored credentials go first; the prompt is the login dialog's hook.
  TFakeTableServer server;
  // Two login frames on one connection: the stored pair is answered with ORDO_REMOTEINVLOGIN, then
  // the pair from the hook is accepted. No OnRemoteLogin is set, so the prompt falls to the hook,
  // and shown == 1 proves the stored pair was tried without asking.
  ScriptConnect(server)
      .Expect(Frame(1, {"ana", "vieja"}))
      .Send(Frame(ORDO_REMOTEINVLOGIN, {}))
      .Expect(Frame(1, {"ana", "nueva"}))
      .Send(Frame(0, {}))
      .Expect(DefaultParamsFrame())
      .Send(Frame(0, {}))
      .Expect(Frame(2, {}))
      .ExpectClosed();
  server.Start();
  Point(server);
  session_.SetRemoteUser("ana");
  session_.SetRemotePassword("vieja");
  int shown = 0;
  SetLoginDialogHook([&](std::string& user, std::string& password) {
    ++shown;
    user = "ana";
    password = "nueva";
    return true;
  });
  session_.SetActive(true);
  EXPECT_EQ(shown, 1);
  session_.SetActive(false);
  EXPECT_TRUE(server.Finish()) << server.Report();
}

TEST_F(RemoteSessionComponentTest, AFailedLoginLeavesTheSessionInactiveAndTheNextOneWorks) {
  struct Case {
    const char* Name;
    // Not run for the declined row, whose entry is empty.
    std::function<void(TFakeTableServer&)> Script;  // after the login frame arrives
    uint16_t Raised;
  };
  const std::vector<Case> cases = {
      {"refused", [](TFakeTableServer& s) { s.Send(Frame(ORDO_REMOTENOTAUTH, {})); },
       ORDO_REMOTENOTAUTH},
      {"cut", [](TFakeTableServer& s) { s.Close(); }, ORDO_REMOTECOMMLOST},
      {"stalled", [](TFakeTableServer& s) { s.Stall(); }, ORDO_REMOTECOMMLOST},
      {"prompt declined", [](TFakeTableServer&) {}, ORDO_REMOTECONNECT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The expected code doubles as the mark of the declined row. Another row expecting
    // ORDO_REMOTECONNECT would be taken as declined too, and its Script would be skipped.
    const bool declined = c.Raised == ORDO_REMOTECONNECT;
    {
      TFakeTableServer server;
      ScriptConnect(server);
      // A declined prompt sends no login frame, so the server then expects nothing but the close.
      if (!declined) {
        server.Expect(Frame(1, {"ana", "clave"}));
        c.Script(server);
      }
      server.ExpectClosed();
      server.Start();
      Point(server);
      int asked = 0;
      // Runs inside SetActive, when the engine session already exists although the activation has
      // not finished. That is what lets the handler reach it through sender and shorten the wait
      // before the answer is due.
      session_.OnRemoteLogin = [&](tk::TObject* sender, std::string& user, std::string& password,
                                   bool& continueOn) {
        ++asked;
        // A stall is cut short: the engine session's wait is lowered.
        static_cast<TOrdoSession*>(sender)->GetEngineSession()->RemoteTimeout = 1;
        user = "ana";
        password = "clave";
        continueOn = !declined;
      };
      EXPECT_EQ(EngineCode([&] { session_.SetActive(true); }), c.Raised);
      EXPECT_EQ(asked, 1);
      EXPECT_FALSE(session_.GetActive());
      // A failed activation also drops the engine session that the handler reached a moment ago.
      EXPECT_EQ(session_.GetEngineSession(), nullptr);
      EXPECT_TRUE(server.Finish()) << server.Report();
    }
    // The next activation, against a server that accepts, works.
    TFakeTableServer server;
    ScriptConnect(server)
        .Expect(Frame(1, {"ana", "clave"}))
        .Send(Frame(0, {}))
        .Expect(DefaultParamsFrame())
        .Send(Frame(0, {}))
        .Expect(Frame(2, {}))
        .ExpectClosed();
    server.Start();
    Point(server);
    // Replaces the handler of the failed attempt, which refers to asked, a variable whose block
    // has ended.
    session_.OnRemoteLogin = [](tk::TObject*, std::string& user, std::string& password, bool&) {
      user = "ana";
      password = "clave";
    };
    session_.SetActive(true);
    EXPECT_TRUE(session_.GetEngineSession()->LoggedIn);
    session_.SetActive(false);
    EXPECT_TRUE(server.Finish()) << server.Report();
  }
}

TEST_F(RemoteSessionComponentTest, ASocketFailureAtActivationLeavesItInactiveAndRetryWorks) {
  TFakeTableServer server;
  // Scripts a single connection. The first activation fails at the socket call and never reaches
  // the server, so the whole script is left for the retry.
  ScriptConnect(server)
      .Expect(Frame(1, {"ana", "clave"}))
      .Send(Frame(0, {}))
      .Expect(DefaultParamsFrame())
      .Send(Frame(0, {}))
      .Expect(Frame(2, {}))
      .ExpectClosed();
  server.Start();
  Point(server);
  session_.SetRemoteUser("ana");
  session_.SetRemotePassword("clave");
  {
    // The fault is confined to this block, so the second activation gets a real socket. Injected()
    // == 1 shows that the error came from the fault and not from the server.
    platform::test::TScopedOsFaults faults;
    faults.Add({platform::test::TOsCall::Socket, EMFILE});
    EXPECT_EQ(EngineCode([&] { session_.SetActive(true); }), ORDO_REMOTECONNECT);
    EXPECT_EQ(faults.Injected(platform::test::TOsCall::Socket), 1);
  }
  EXPECT_FALSE(session_.GetActive());
  session_.SetActive(true);
  EXPECT_TRUE(session_.GetEngineSession()->LoggedIn);
  session_.SetActive(false);
  EXPECT_TRUE(server.Finish()) << server.Report();
}

}  // namespace
}  // namespace ordo
