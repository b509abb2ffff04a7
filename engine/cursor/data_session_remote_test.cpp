// The remote session against a scripted fake server: connect and the version
// it gives, session parameters and the setters that send them, login,
// passwords, error replies, traces, lost connections and the one retry, the
// reply ceiling, and the server's callbacks.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cursor/data_directory.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/statement_callbacks.h"
#include "engine/cursor/testing/fake_table_server.h"
#include "engine/cursor/testing/remote_fixture.h"
#include "engine/storage/testing/storage_fakes.h"
#include "platform/testing/os_faults.h"

namespace ordo {
namespace {

using platform::test::TOsCall;
using platform::test::TScopedOsFaults;
using test::ConnectFrame;
using test::ConnectReply;
using test::ErrorCodeOf;
using test::Frame;
using test::LeI64;
using test::LeU16;
using test::LeU32;
using test::LeU8;
using test::RawFrame;
using test::ReconnectFrame;
using test::TRemoteFixture;

// The engine error a call raised (code 0 when none).
EOrdoEngineError ErrorOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const EOrdoEngineError& e) {
    return e;
  }
  // Exceptions of other types are not caught here and fail the test that called.
  return EOrdoEngineError(0);
}

// Builds and sends a request of the code with the parameters through the
// session's own request API; the reply's code.
uint16_t Request(TDataSession& session, uint16_t code, const std::vector<std::string>& params,
                 TServerCallbacks* callbacks = nullptr, bool once = false) {
  // After a lost connection this resumes the session before the request is built, as library
  // callers do.
  session.EnsureConnected();
  session.SetRequestCode(code);
  session.BeginRequest();
  for (const std::string& p : params) {
    session.PutRequestParam(p.data(), static_cast<uint32_t>(p.size()));
  }
  if (once) session.MarkRequestOnce();
  session.FinishRequest();
  // The code is returned unchecked: an error reply does not raise here, unlike in the session's
  // own methods that call CheckReplyError.
  return callbacks != nullptr ? session.SendRequest(*callbacks) : session.SendAndReceive();
}

// The codes of the frames a server received.
std::vector<uint16_t> Codes(const test::TFakeTableServer& server) {
  std::vector<uint16_t> codes;
  for (const std::string& frame : server.Received()) {
    // The code is the little-endian pair at offsets 4 and 5. The casts keep a char of 0x80 or more
    // from being sign-extended; bytes 52 00 give 82.
    codes.push_back(static_cast<uint16_t>(static_cast<uint8_t>(frame[4]) |
                                          static_cast<uint8_t>(frame[5]) << 8));
  }
  return codes;
}

// The fixture gives a test one session and one server. Table-driven tests build a TRemoteFixture
// per case instead, because a script and a session's state serve a single run.
class RemoteSessionTest : public ::testing::Test, public TRemoteFixture {};

// The line is the text followed by a number of milliseconds and " msecs".
bool TimedLine(const std::string& line, const std::string& text) {
  const std::string tail = " msecs";
  // The comparison is "less or equal", so a line with no digits between the text and the tail is
  // refused.
  if (line.size() <= text.size() + tail.size() || line.compare(0, text.size(), text) != 0 ||
      line.compare(line.size() - tail.size(), tail.size(), tail) != 0) {
    return false;
  }
  const std::string number = line.substr(text.size(), line.size() - text.size() - tail.size());
  return std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// --- Connect and session parameters -------------------------------------------

TEST_F(RemoteSessionTest, ConnectGivesSessionAndVersionAndTheParametersFollowTheVersion) {
  // The session parameters in their order: flush, strict, retries, wait,
  // the lock protocol only for servers from 3.04, progress steps.
  const struct {
    const char* Name;
    bool NoCompression;
    // With nullopt the connect reply carries just the session id, and the session has to fall back
    // to 3.03.
    std::optional<int64_t> Version;
    int64_t Expected;
  } cases[] = {
      {"server 3.11, plain", true, 31100, 31100},
      {"server 3.11, compressed", false, 31100, 31100},
      {"server 3.04", true, 30400, 30400},
      {"no version in the reply", true, std::nullopt, 30300},
      {"no version, compressed", false, std::nullopt, 30300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TRemoteFixture f;
    f.Session.NoCompression = c.NoCompression;
    // Flush is switched on below, so the first byte is 1; the others are the values a new session
    // starts with.
    std::vector<std::string> params = {LeU8(1), LeU8(0), LeU8(15), LeU16(100)};
    // The byte belongs between the wait time and the progress steps, so it is added before the
    // last parameter. A 3.03 server gets five parameters, a later one six.
    if (c.Expected >= 30400) params.push_back(LeU8(lpOptimistic));
    params.push_back(LeU16(20));
    f.ScriptConnect(41, c.Version)
        .Expect(Frame(3, params, !c.NoCompression))
        .Send(Frame(0, {}, !c.NoCompression))
        .ExpectClosed();
    f.Server.Start();
    f.Session.ForceBufferFlush = true;
    // Set in every case, so the 3.03 cases show that the version, not the field's value, keeps the
    // byte out.
    f.Session.LockProtocol = lpOptimistic;
    f.Session.Connect();
    EXPECT_TRUE(f.Session.Connected);
    EXPECT_EQ(f.Session.SessionID, 41u);
    EXPECT_EQ(f.Session.ServerVersion, c.Expected);
    EXPECT_EQ(f.Session.GetServerVersion(), c.Expected);
    f.Session.SendSessionParams();
    // The script ends by waiting for the client to close, so the session disconnects before Finish
    // is asked for its verdict.
    f.Session.Disconnect();
    EXPECT_TRUE(f.Server.Finish()) << f.Server.Report();
  }
  // A local session has no server version, whatever the field holds.
  TDataSession local;
  local.ServerVersion = 31100;
  EXPECT_EQ(local.GetServerVersion(), 0);
}

TEST_F(RemoteSessionTest, SettersSendTheParametersOnlyWhenLoggedInAndTheServerTakesThem) {
  Session.RemoteUser = "ana";
  Session.RemotePassword = "clave";
  ScriptConnect(5, 30300)
      .Expect(Frame(1, {"ana", "clave"}))
      .Send(Frame(0, {}))
      // Logged in: the new wait time goes at once, without a lock protocol
      // byte for a 3.03 server.
      .Expect(Frame(3, {LeU8(0), LeU8(0), LeU8(3), LeU16(7), LeU16(20)}))
      .Send(Frame(0, {}))
      .ExpectClosed();
  Server.Start();
  Session.Connect();
  // The value is kept locally and shows up as the 3 in the parameters that the wait time sends
  // after the login.
  Session.SetLockRetryCount(3);  // connected, not logged in: stored only
  Session.Login();
  EXPECT_TRUE(Session.LoggedIn);
  Session.SetLockWaitTime(7);
  Session.SetLockProtocol(lpOptimistic);  // 3.03 takes no lock protocol: nothing sent
  Session.SetLockWaitTime(7);             // unchanged: nothing sent
  // The field changes even though the server was not told.
  EXPECT_EQ(Session.LockProtocol, lpOptimistic);
  Session.Disconnect();
  EXPECT_TRUE(Server.Finish()) << Server.Report();
}

TEST_F(RemoteSessionTest, ConnectFailuresDisconnectAndRaise11280WithTheServerName) {
  const struct {
    const char* Name;
    std::string Reply;  // empty: the server closes instead
  } cases[] = {
      {"refused by the reply", Frame(11286, {"", "", "", "", "", "version"})},
      {"closed before the reply", ""},
      {"reply without a session id", Frame(0, {})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TRemoteFixture f;
    f.Server.Accept().Expect(ConnectFrame(true));
    // An empty reply stands for a server that closes after reading the connect request, so the
    // client's wait for a reply is what fails.
    if (c.Reply.empty()) {
      f.Server.Close();
    } else {
      f.Server.Send(c.Reply).ExpectClosed();
    }
    f.Server.Start();
    const EOrdoEngineError e = ErrorOf([&] { f.Session.Connect(); });
    // The refusal's own code, 11286, does not come through. OpenConnection discards whatever
    // failed and raises its single code, the same for all three cases.
    EXPECT_EQ(e.ErrorCode, ORDO_REMOTECONNECT);
    EXPECT_EQ(e.ContextStrings[ceServer], "127.0.0.1");
    EXPECT_FALSE(f.Session.Connected);
    // The flag must be down after a failure too, since it marks just the parameter exchange.
    EXPECT_FALSE(f.Session.LoggingIn);
    EXPECT_TRUE(f.Server.Finish()) << f.Server.Report();
  }
  // Nobody listening.
  TDataSession session;
  session.Remote = true;
  session.RemoteHost = "localhost";
  // The connection is refused at the socket here, before any request is sent, yet the caller sees
  // the same error as above.
  session.RemotePort = 1;
  const EOrdoEngineError e = ErrorOf([&] { session.Connect(); });
  EXPECT_EQ(e.ErrorCode, ORDO_REMOTECONNECT);
  EXPECT_EQ(e.ContextStrings[ceServer], "localhost");
}

TEST_F(RemoteSessionTest, SessionAndDirectoryRequestsMatchTheirGoldenFramesCompressedOrNot) {
  // Both passes run the same script. Only the compression argument of the frames differs, so a
  // request that ignored the setting would fail in one of them.
  for (bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "compressed" : "plain");
    TRemoteFixture f;
    f.Session.NoCompression = !compressed;
    f.Session.RemoteUser = "ana";
    f.Session.RemotePassword = "clave";
    const std::string ok = Frame(0, {}, compressed);
    // Each request with its parameters in the order of its table; the
    // connection's own exchange is never compressed.
    f.ScriptConnect(21, 30400)
        .Expect(Frame(1, {"ana", "clave"}, compressed))
        .Send(ok)
        .Expect(Frame(3, {LeU8(0), LeU8(1), LeU8(15), LeU16(100), LeU8(0), LeU16(20)}, compressed))
        .Send(ok)
        .Expect(Frame(7, {"Clave"}, compressed))
        .Send(ok)
        .Expect(Frame(8, {"Clave"}, compressed))
        .Send(ok)
        .Expect(Frame(9, {}, compressed))
        .Send(ok)
        .Expect(Frame(5, {"Examenes"}, compressed))
        .Send(Frame(0, {LeU32(31)}, compressed))
        .Expect(Frame(4, {LeU32(31)}, compressed))
        .Send(Frame(0, {LeU32(1), "Temas"}, compressed))
        .Expect(Frame(46, {LeU32(31), "Temas", LeU8(0)}, compressed))
        .Send(Frame(0, {LeU8(1)}, compressed))
        .Expect(Frame(11, {LeU32(31)}, compressed))
        .Send(ok)
        .Expect(Frame(12, {LeU32(31), LeU8(1), LeU8(1)}, compressed))
        .Send(ok)
        .Expect(Frame(11, {LeU32(31)}, compressed))
        .Send(ok)
        .Expect(Frame(13, {LeU32(31)}, compressed))
        .Send(ok)
        .Expect(Frame(6, {LeU32(31)}, compressed))
        .Send(ok)
        .Expect(Frame(2, {}, compressed))
        .ExpectClosed();
    f.Server.Start();
    TDataSession& s = f.Session;
    s.Connect();
    s.Login();
    // Already logged in, so this setter sends request 3 at once, with its second byte set to 1.
    s.SetStrictChangeDetection(true);
    s.AddPassword("Clave");
    s.RemovePassword("Clave");
    s.RemoveAllPasswords();
    // The reply to request 5 gives the number 31, which the directory then puts first in each of
    // its own requests.
    TDataDirectory& directory = s.OpenDataDirectory("Examenes", "");
    std::vector<std::string> names;
    directory.GetTableNames(names);
    // The reply to request 4 is a count of 1 followed by that one name.
    EXPECT_EQ(names, std::vector<std::string>{"Temas"});
    EXPECT_TRUE(directory.TableExists("Temas", false));
    // Two transactions are needed to see both endings: the first commits with request 12, the
    // second rolls back with request 13.
    directory.StartTransaction();
    directory.CommitTransaction({.ForceFlush = true});
    directory.StartTransaction();
    directory.RollbackTransaction();
    s.CloseDataDirectory(&directory);
    // The script scripts no answer to request 2 and goes straight to the close, so a logout that
    // waited for a reply would not match it.
    s.Logout();
    EXPECT_TRUE(f.Server.Finish()) << f.Server.Report();
  }
}

// --- Login and logout --------------------------------------------------------------

TEST_F(RemoteSessionTest, LoginTriesStoredCredentialsThenAsksAndCountsOnlyPromptedRefusals) {
  const std::string refused = Frame(ORDO_REMOTEINVLOGIN, {});
  const struct {
    const char* Name;
    bool Stored;
    int PromptAnswers;  // prompts answered True before the callback declines (-1: no callback)
    std::vector<std::string> Replies;
    // The code the login raises, or 0 when it succeeds.
    uint16_t Raised;
    int Prompts;
  } cases[] = {
      {"stored accepted", true, 0, {Frame(0, {})}, 0, 0},
      {"stored refused, prompt accepted", true, 9, {refused, Frame(0, {})}, 0, 1},
      {"stored refused, prompt declined", true, 0, {refused}, ORDO_REMOTECONNECT, 1},
      {"nothing stored, no callback", false, -1, {}, ORDO_REMOTECONNECT, 0},
      {"four prompted refusals",
       false,
       9,
       {refused, refused, refused, refused},
       ORDO_REMOTEINVLOGIN,
       4},
      {"stored refused, then four prompted refusals",
       true,
       9,
       {refused, refused, refused, refused, refused},
       ORDO_REMOTEINVLOGIN,
       4},
      {"another refusal", true, 0, {Frame(ORDO_REMOTEMAXCONNECT, {})}, ORDO_REMOTEMAXCONNECT, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TRemoteFixture f;
    if (c.Stored) {
      f.Session.RemoteUser = "ana";
      f.Session.RemotePassword = "guardada";
    }
    int prompts = 0;
    if (c.PromptAnswers >= 0) {
      f.Session.LoginCallback = [&](std::string& user, std::string& password) {
        // The prompt sees what is left of the stored credentials.
        EXPECT_EQ(user, prompts == 0 ? "" : "luis");
        // The count rises before the comparison, so a declined prompt is counted as well: with 0
        // answers allowed, the first prompt makes it 1 and returns false.
        if (++prompts > c.PromptAnswers) return false;
        user = "luis";
        // Numbered by prompt, so the server can tell each attempt from the one before and a
        // repeated password would not match the script.
        password = "p" + std::to_string(prompts);
        return true;
      };
    }
    f.ScriptConnect();
    for (size_t i = 0; i < c.Replies.size(); ++i) {
      // Stored credentials can appear only in the first login request.
      const bool stored = c.Stored && i == 0;
      const std::string user = stored ? "ana" : "luis";
      // Turns the request's index into the prompt's number. After stored credentials request 1 is
      // the first prompt, p1; with nothing stored request 0 is.
      const std::string password = stored ? "guardada" : "p" + std::to_string(c.Stored ? i : i + 1);
      f.Server.Expect(Frame(1, {user, password})).Send(c.Replies[i]);
    }
    f.Server.ExpectClosed();
    f.Server.Start();
    f.Session.Connect();
    const EOrdoEngineError e = ErrorOf([&] { f.Session.Login(); });
    // The successful cases are still connected, and the script waits for the close.
    f.Session.Disconnect();
    EXPECT_EQ(e.ErrorCode, c.Raised);
    EXPECT_EQ(prompts, c.Prompts);
    // The flag follows the outcome: a refusal or a declined prompt must leave it false.
    EXPECT_EQ(f.Session.LoggedIn, c.Raised == 0);
    if (c.Raised != 0) {
      EXPECT_EQ(e.ContextStrings[ceServer], "127.0.0.1");
      // Compared with the field as it stands after the failure: "ana" when another code ended the
      // login, empty after a declined prompt, "luis" after four refusals.
      EXPECT_EQ(e.ContextStrings[ceUser], f.Session.RemoteUser);
    }
    // Refused stored credentials are not kept.
    if (c.Stored && c.Replies.size() > 1) {
      EXPECT_NE(f.Session.RemotePassword, "guardada");
    }
    EXPECT_TRUE(f.Server.Finish()) << f.Server.Report();
  }
}

TEST_F(RemoteSessionTest, LogoutAwaitsNoReplyAndIsSentAgainAfterAFailedSend) {
  ScriptConnect(3).Expect(Frame(2, {})).ExpectClosed();
  // The second time the first send fails: the session reconnects and sends
  // the logout again.
  ScriptConnect(4).ExpectClosed();
  // The reconnection carries the session id given by the second connect, and the same logout frame
  // follows it.
  ScriptReconnect(4).Expect(Frame(2, {})).ExpectClosed();
  Server.Start();
  Session.Connect();
  // Set by hand, so the test needs no login exchange to check that Logout clears the flag.
  Session.LoggedIn = true;
  Session.Logout();
  EXPECT_FALSE(Session.LoggedIn);
  EXPECT_FALSE(Session.Connected);
  Session.Connect();
  Session.LoggedIn = true;
  {
    TScopedOsFaults faults;
    // Added after Connect, so the fault meets the logout's send and not the handshake. The request
    // never left whole, which is what allows the second attempt.
    faults.Add({TOsCall::Send, ECONNRESET});
    Session.Logout();
  }
  EXPECT_FALSE(Session.LoggedIn);
  EXPECT_FALSE(Session.Connected);
  Session.Logout();  // not connected: nothing
  EXPECT_TRUE(Server.Finish()) << Server.Report();
}

// --- Requests, errors and passwords ----------------------------------------------

TEST_F(RemoteSessionTest, AnErrorReplyRaisesItsCodeWithTheServerAndSixStringsAndStaysConnected) {
  // The address is set as well, so the name in the error shows that the host name takes
  // precedence.
  Session.RemoteHost = "localhost";
  Session.LoggedIn = true;
  ScriptConnect()
      .Expect(Frame(7, {"Secreta"}))
      .Send(Frame(ORDO_INVALIDPASSWORD, {"ana", "Examenes", "Preguntas", "TEXTO", "PorTema", "m"}))
      .Expect(Frame(8, {"Secreta"}))
      .Send(Frame(ORDO_KEYVIOL, {"solo"}))
      .Expect(Frame(9, {}))
      .Send(Frame(0, {}))
      .ExpectClosed();
  Server.Start();
  Session.Connect();
  EOrdoEngineError e = ErrorOf([&] { Session.AddPassword("Secreta"); });
  EXPECT_EQ(e.ErrorCode, ORDO_INVALIDPASSWORD);
  // The server comes first and is filled in by the session. The other six are in the order the
  // reply carries them.
  const std::array<std::string, 7> expected = {"localhost", "ana",     "Examenes", "Preguntas",
                                               "TEXTO",     "PorTema", "m"};
  EXPECT_EQ(e.ContextStrings, expected);
  // A refused request is a finished exchange, so the connection stays and the next request uses it
  // without a reconnection.
  EXPECT_TRUE(Session.Connected);
  EXPECT_TRUE(Session.LoggedIn);
  // A short error reply still raises its own code.
  e = ErrorOf([&] { Session.RemovePassword("Secreta"); });
  EXPECT_EQ(e.ErrorCode, ORDO_KEYVIOL);
  // The single string lands in the first place, the user; the rest of the context stays empty.
  EXPECT_EQ(e.ContextStrings[ceUser], "solo");
  Session.RemoveAllPasswords();
  // A remote session keeps no passwords of its own.
  EXPECT_FALSE(Session.FindPassword("Secreta"));
  Session.Disconnect();
  EXPECT_TRUE(Server.Finish()) << Server.Report();
}

TEST_F(RemoteSessionTest, TracesDescribeTheConnectionAndEachMessage) {
  std::vector<std::string> lines;
  Session.RemoteTrace = true;
  Session.TraceCallback = [&](std::string_view line) {
    lines.emplace_back(line);
    // Thrown on each line, so the test passes only if Trace swallows it in the handshake as well
    // as in ordinary requests.
    throw std::runtime_error("a trace hook that fails");
  };
  ScriptConnect().Expect(Frame(9, {})).Send(Frame(0, {})).ExpectClosed();
  Server.Start();
  Session.Connect();
  Session.RemoveAllPasswords();
  Session.Disconnect();
  // One line for the opened socket, then a send and a receive for the connect request, then the
  // same pair for the password request.
  ASSERT_EQ(lines.size(), 5u);
  const std::string port = Server.PortText();
  const std::string connect = std::to_string(ConnectFrame(true).size());
  EXPECT_TRUE(
      TimedLine(lines[0], "Connection to port " + port + " at host 127.0.0.1 completed in "))
      << lines[0];
  EXPECT_TRUE(TimedLine(
      lines[1], "Send request - Code: REQUEST_CONNECTPARAMS Size: " + connect + " Total Time: "))
      << lines[1];
  // 30 bytes: a header of 10, the session id as 4 plus 4, and the version as 4 plus 8. Each
  // parameter has a four-byte length before it.
  EXPECT_TRUE(TimedLine(lines[2], "Receive reply - Code: ORDO_NONE Size: 30 Total Time: "))
      << lines[2];
  // A request without parameters is just the 10-byte header.
  EXPECT_TRUE(
      TimedLine(lines[3], "Send request - Code: REQUEST_DELALLPASSWORDS Size: 10 Total Time: "))
      << lines[3];
  EXPECT_TRUE(Server.Finish()) << Server.Report();
}

// --- Lost connections and the one retry ---------------------------------------------

TEST_F(RemoteSessionTest, AStalledServerEndsTheWaitWith11276AndADisconnectedSession) {
  // One second, so the wait is short but long enough to measure.
  Session.RemoteTimeout = 1;
  ScriptConnect().Expect(Frame(11, {LeU32(4)})).Stall();
  Server.Start();
  Session.Connect();
  Session.LoggedIn = true;
  const auto start = std::chrono::steady_clock::now();
  const EOrdoEngineError e = ErrorOf([&] { Request(Session, REQUEST_STARTTXN, {LeU32(4)}); });
  const auto waited = std::chrono::steady_clock::now() - start;
  // The script has a single connection. An attempt to repeat the request would have ended in
  // ORDO_REMOTECONNECT, so this code also shows that none was made.
  EXPECT_EQ(e.ErrorCode, ORDO_REMOTECOMMLOST);
  EXPECT_EQ(e.ContextStrings[ceServer], "127.0.0.1");
  // Below the full 1000 ms to allow for timer granularity, yet far above what an immediate failure
  // would take.
  EXPECT_GE(waited, std::chrono::milliseconds(900));
  EXPECT_FALSE(Session.Connected);
  // Losing the connection does not end the login, since the session may be resumed.
  EXPECT_TRUE(Session.LoggedIn);
  EXPECT_TRUE(Server.Finish()) << Server.Report();
}

TEST_F(RemoteSessionTest, AReplyCutShortGives11276AndTheNextRequestReconnectsBySessionId) {
  // The frame is 27 bytes: header 10, number 8, name 9. Its length still promises 27 when the
  // first 24 are sent, so the wait for the body meets the close.
  const std::string reply = Frame(0, {LeU32(1), "Temas"});
  ScriptConnect(77)
      .Expect(Frame(12, {LeU32(4), LeU8(1), LeU8(0)}))
      .Send(reply.substr(0, reply.size() - 3))
      .Close();
  ScriptReconnect(77).Expect(Frame(9, {})).Send(Frame(0, {})).ExpectClosed();
  Server.Start();
  Session.Connect();
  Session.LoggedIn = true;
  // The commit reached the server whole and cannot safely run twice, so the loss goes to the
  // caller with no reconnection.
  EXPECT_EQ(ErrorCodeOf([&] {
              Request(Session, REQUEST_COMMITTXN, {LeU32(4), LeU8(1), LeU8(0)});
            }),
            ORDO_REMOTECOMMLOST);
  EXPECT_FALSE(Session.Connected);
  // This request finds the session disconnected and brings it back before it is answered.
  Session.RemoveAllPasswords();
  EXPECT_TRUE(Session.Connected);
  EXPECT_TRUE(Session.LoggedIn);
  // The same id as before: the session was resumed, not opened anew.
  EXPECT_EQ(Session.SessionID, 77u);
  Session.Disconnect();
  EXPECT_TRUE(Server.Finish()) << Server.Report();
}

TEST_F(RemoteSessionTest, ARequestThatCannotActTwiceIsRepeatedOnlyWhenItNeverLeft) {
  const std::string append = Frame(28, {LeU32(9), std::string(40, 'r')});
  const std::string read = Frame(26, {LeU32(9), LeU32(1)});
  // The same kind of read but marked once, because repeating it could take the lock twice.
  const std::string lockingRead = Frame(24, {LeU32(9), LeU32(1), LeU8(1)});
  const struct {
    const char* Name;
    std::string Request;
    bool Once;      // marked by its sender as a request that cannot go twice
    bool FailSend;  // the request never fully leaves (a failing send)
    bool SentAgain;
  } cases[] = {
      // The whole request reached the socket, the reply is lost: an append
      // may have been done; a read of the client's position may go again,
      // unless it locks the record it reads.
      {"append, reply lost", append, false, false, false},
      {"read, reply lost", read, false, false, true},
      {"locking read, reply lost", lockingRead, true, false, false},
      // Nothing reached the server: anything may go again.
      {"append, send failed", append, false, true, true},
      {"read, send failed", read, false, true, true},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TRemoteFixture f;
    f.ScriptConnect(12);
    // With a failing send the server sees the first connection open and close without a request on
    // it.
    if (c.FailSend) {
      f.Server.ExpectClosed();
    } else {
      f.Server.Expect(c.Request).Close();
    }
    if (c.SentAgain) {
      f.ScriptReconnect(12).Expect(c.Request).Send(Frame(0, {LeU32(3)})).ExpectClosed();
    }
    f.Server.Start();
    f.Session.Connect();
    uint16_t code = 0;
    std::vector<std::string> params;
    // Takes the code and parameters back out of the expected frame, so the request sent and the
    // one scripted cannot drift apart.
    test::SplitFrame(c.Request, false, code, params);
    uint16_t raised;
    {
      TScopedOsFaults faults;
      // Installed after the handshake, and removed at the end of the block, before the session
      // disconnects.
      if (c.FailSend) faults.Add({TOsCall::Send, EPIPE});
      raised = ErrorCodeOf([&] { Request(f.Session, code, params, nullptr, c.Once); });
    }
    if (c.SentAgain) {
      EXPECT_EQ(raised, 0);
      // The value comes from the reply on the second connection, so the session's reply holds the
      // final answer and nothing of the failed attempt.
      EXPECT_EQ(GetReplyU32(f.Session), 3u);
    } else {
      EXPECT_EQ(raised, ORDO_REMOTECOMMLOST);
      // The session gives up in this state; it does not reconnect until another request needs it.
      EXPECT_FALSE(f.Session.Connected);
    }
    f.Session.Disconnect();
    EXPECT_TRUE(f.Server.Finish()) << f.Server.Report();
    // What reached the server whole: once, or twice when it was sent again.
    const std::vector<uint16_t> codes = Codes(f.Server);
    // Two arrivals need a first request that got through and a second attempt. After a failed send
    // just the second one arrives, and without a second attempt just the first, so both give 1.
    EXPECT_EQ(std::count(codes.begin(), codes.end(), code), c.SentAgain && !c.FailSend ? 2 : 1);
  }
}

TEST_F(RemoteSessionTest, NothingSentOrReceivedIsAFailureNeverALoop) {
  const std::string append = Frame(28, {LeU32(1)});
  // An append is used for both calls because it separates them: stopped in its send it may go
  // again, but once sent it may not.
  for (const TOsCall call : {TOsCall::Send, TOsCall::Recv}) {
    SCOPED_TRACE(call == TOsCall::Send ? "a send that moves nothing" : "a receive of nothing");
    TRemoteFixture f;
    f.ScriptConnect(6);
    if (call == TOsCall::Send) {
      // The request never left: it goes after the reconnect.
      f.Server.ExpectClosed();
      f.ScriptReconnect(6).Expect(append).Send(Frame(0, {})).ExpectClosed();
    } else {
      // The reply is really there, but the injected receive reports nothing, and that alone has to
      // end the exchange.
      f.Server.Expect(append).Send(Frame(0, {})).Stall();
    }
    f.Server.Start();
    f.Session.Connect();
    uint16_t raised;
    {
      TScopedOsFaults faults;
      faults.Add({call, 0, 0, 1, 0});
      raised = ErrorCodeOf([&] { Request(f.Session, REQUEST_APPENDRECORD, {LeU32(1)}); });
      // Confirms that the fault was hit; without this the send case would pass even if no call had
      // been disturbed.
      EXPECT_EQ(faults.Injected(call), 1);
    }
    // The send case recovers on the second connection. The receive case raises, since the append
    // may have been done.
    EXPECT_EQ(raised, call == TOsCall::Send ? 0 : ORDO_REMOTECOMMLOST);
    f.Session.Disconnect();
    EXPECT_TRUE(f.Server.Finish()) << f.Server.Report();
  }
}

TEST_F(RemoteSessionTest, AResetDuringASendNeverKillsTheProcess) {
  struct sigaction previous {};
  struct sigaction dflt {};
  // By default SIGPIPE ends the process. The default is put in place so that a send which raised
  // the signal would kill the test run, whatever handler was installed before.
  dflt.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dflt, &previous);
  // Holds the server's reset back until Connect has returned; otherwise it could strike the
  // handshake and test something else.
  std::promise<void> connected;
  std::future<void> ready = connected.get_future();
  // The server resets the connection once the client is connected, and
  // refuses the reconnection.
  ScriptConnect().Do([&] { ready.wait_for(std::chrono::seconds(10)); }).Reset();
  // Takes the second connection and closes it unanswered, so the reconnection fails.
  Server.Accept().Close();
  Server.Start();
  Session.Connect();
  connected.set_value();
  // Larger than the socket buffers: the send meets the reset part-way, so
  // the request never reached the server whole and is tried once more.
  const std::string blob(8 << 20, 'b');
  const uint16_t raised = ErrorCodeOf([&] { Request(Session, REQUEST_PUTBLOB, {LeU32(1), blob}); });
  // The code is that of the failed reconnection, not of the lost connection, which shows that a
  // second attempt was started.
  EXPECT_EQ(raised, ORDO_REMOTECONNECT);
  EXPECT_FALSE(Session.Connected);
  // The disposition belongs to the whole process, so the earlier one is restored for the tests
  // that follow.
  sigaction(SIGPIPE, &previous, nullptr);
  EXPECT_TRUE(Server.Finish()) << Server.Report();
}

TEST_F(RemoteSessionTest, RepliesOutsideTheCeilingOrBrokenDisconnectBeforeAnyAllocation) {
  // One well-formed parameter of 8 bytes: a length of 4 and four letters. With the 10-byte header
  // the right total is 18.
  const std::string body = LeU32(4) + "abcd";
  // Small on the wire but 4096 bytes once inflated, above the 2038 that a ceiling of 2048 leaves
  // for the body.
  const std::string bomb = test::Deflate(std::string(4096, 'z'));
  // Each bad reply breaks one rule. The one above the ceiling claims 2049 with a matching body
  // length of 2039, so just the limit can refuse it; the disagreeing one claims 18 with 9 where 8
  // is right. The good ones fill the ceiling exactly: header 10, length 4 and 2034 letters.
  const struct {
    const char* Name;
    std::string Reply;
    bool Compressed;
    uint16_t Raised;
  } cases[] = {
      {"total length 0", RawFrame(0, 0, 0, ""), false, ORDO_REMOTECOMMLOST},
      {"total length 9", RawFrame(9, 0, 0, ""), false, ORDO_REMOTECOMMLOST},
      {"total length 2^32-1", RawFrame(0xFFFFFFFF, 0, 0xFFFFFFF5, body), false,
       ORDO_REMOTECOMMLOST},
      {"above the ceiling", RawFrame(2049, 0, 2039, body), false, ORDO_REMOTECOMMLOST},
      {"body length disagrees", RawFrame(18, 0, 9, body), false, ORDO_REMOTECOMMLOST},
      {"inflates past the ceiling", RawFrame(10 + bomb.size(), 0, bomb.size(), bomb), true,
       ORDO_REMOTECOMMLOST},
      {"not a zlib stream", RawFrame(18, 0, 8, body), true, ORDO_REMOTECOMMLOST},
      {"exactly the ceiling", Frame(0, {std::string(2048 - 14, 'x')}), false, 0},
      {"inflates to the ceiling", Frame(0, {std::string(2048 - 14, 'x')}, true), true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TRemoteFixture f;
    f.Session.NoCompression = !c.Compressed;
    // The connect reply passes under this limit as well, being 30 bytes at most.
    f.Session.MaxReplySize = 2048;
    f.ScriptConnect().Expect(Frame(11, {LeU32(2)}, c.Compressed)).Send(c.Reply).ExpectClosed();
    f.Server.Start();
    f.Session.Connect();
    EXPECT_EQ(ErrorCodeOf([&] { Request(f.Session, REQUEST_STARTTXN, {LeU32(2)}); }), c.Raised);
    // A refused reply ends the connection, because the position in the stream can no longer be
    // relied on; a reply at the limit leaves it open.
    EXPECT_EQ(f.Session.Connected, c.Raised == 0);
    f.Session.Disconnect();
    EXPECT_TRUE(f.Server.Finish()) << f.Server.Report();
  }
}

// --- Server callbacks ----------------------------------------------------------------

// Records every callback; answers as set.
struct TRecordingCallbacks : TStatementServerCallbacks {
  // One line of text per call, in order of arrival, so a test can compare the whole sequence at
  // once.
  std::vector<std::string> Events;
  bool Password = false;
  bool Filter = false;
  bool Verdict = false;
  bool FlipStopAsking = false;
  bool Abort = false;
  // Runs during the repair progress handler; the exception test uses it to throw from inside a
  // callback.
  std::function<void()> OnProgress;

  bool PasswordRequested() override {
    Events.push_back("password");
    return Password;
  }
  // While this is false the session answers a filter callback itself, and FilterRecord is not
  // called.
  bool HasRecordFilter() const override { return Filter; }
  bool FilterRecord(std::span<const uint8_t> record, uint32_t recordNo) override {
    Events.push_back("filter " + std::string(record.begin(), record.end()) + " " +
                     std::to_string(recordNo));
    return Verdict;
  }
  void RepairProgress(std::string_view step, uint16_t percent) override {
    Events.push_back("repair " + std::string(step) + " " + std::to_string(percent));
    if (OnProgress) OnProgress();
  }
  void RepairLog(std::string_view line) override {
    Events.push_back("repairlog " + std::string(line));
  }
  void IndexProgress(uint16_t p) override { Events.push_back("index " + std::to_string(p)); }
  void CopyProgress(uint16_t p) override { Events.push_back("copy " + std::to_string(p)); }
  void OptimizeProgress(uint16_t p) override { Events.push_back("optimize " + std::to_string(p)); }
  void RestructureProgress(uint16_t p) override {
    Events.push_back("restructure " + std::to_string(p));
  }
  void DataLost(uint8_t cause, std::string_view context, bool& continueOn,
                bool& stopAsking) override {
    // Written before any change, so the event shows the values the server sent and the answer
    // shows what the handler made of them.
    Events.push_back("lost " + std::to_string(cause) + " " + std::string(context) + " " +
                     std::to_string(continueOn) + std::to_string(stopAsking));
    // Changes one of the two flags, so an answer with the flags swapped or merged would be
    // noticed.
    if (FlipStopAsking) stopAsking = !stopAsking;
  }
  void UpgradeProgress(std::string_view step, uint16_t percent) override {
    Events.push_back("upgrade " + std::string(step) + " " + std::to_string(percent));
  }
  void UpgradeLog(std::string_view line) override {
    Events.push_back("upgradelog " + std::string(line));
  }
  bool StatementPasswordRequested() override {
    Events.push_back("statement password");
    return Password;
  }
  void StatementProgress(uint16_t percent, bool& abort) override {
    Events.push_back("statement progress " + std::to_string(percent) + " " + std::to_string(abort));
    // Can only turn the abort on. Left alone, the value received goes back to the server.
    if (Abort) abort = true;
  }
  void StatementPrepared(uint8_t kind, const TPreparedResultFlags& flags) override {
    Events.push_back("prepared " + std::to_string(kind) + " " + std::to_string(flags.LiveResult) +
                     std::to_string(flags.SourceCursor) + std::to_string(flags.SelectAll));
  }
  void StatementNotify(uint16_t value) override {
    Events.push_back("notify " + std::to_string(value));
  }
  void ExtraProgress1(uint16_t p) override { Events.push_back("extra1 " + std::to_string(p)); }
  void ExtraProgress2(uint16_t p) override { Events.push_back("extra2 " + std::to_string(p)); }
};

std::string Callback(uint16_t subCode, std::vector<std::string> items, bool compressed = false) {
  // The sub-code travels as the first parameter, ahead of the callback's own items.
  items.insert(items.begin(), LeU16(subCode));
  return Frame(ORDO_REMOTECALLBACK, items, compressed);
}

TEST_F(RemoteSessionTest, EventCallbacksGetNoAnswer) {
  const std::string request = Frame(50, {LeU32(6)});
  ScriptConnect()
      .Expect(request)
      .Send(Callback(scRepairProgress, {"Verificando", LeU16(50)}))
      .Send(Callback(scRepairLog, {"registro 3 reparado"}))
      .Send(Callback(scIndexProgress, {LeU16(10)}))
      .Send(Callback(scCopyProgress, {LeU16(11)}))
      .Send(Callback(scOptimizeProgress, {LeU16(12)}))
      .Send(Callback(scRestructureProgress, {LeU16(13)}))
      .Send(Callback(scUpgradeProgress, {"Convirtiendo", LeU16(14)}))
      .Send(Callback(scUpgradeLog, {"hecho"}))
      .Send(Callback(scStatementFinished, {LeU8(1), LeU8(1), LeU8(0), LeU8(1)}))
      .Send(Callback(scStatementEvent, {LeU16(77)}))
      .Send(Callback(scExtraProgress1, {LeU16(15)}))
      .Send(Callback(scExtraProgress2, {LeU16(16)}))
      .Send(Callback(17, {"desconocido"}))
      .Send(Frame(0, {LeU32(1)}))
      .ExpectClosed();
  Server.Start();
  Session.Connect();
  TRecordingCallbacks callbacks;
  EXPECT_EQ(Request(Session, REQUEST_REPAIRTABLE, {LeU32(6)}, &callbacks), 0);
  // Read from the final reply, after thirteen callbacks have each replaced the reply before it.
  EXPECT_EQ(GetReplyU32(Session), 1u);
  // The callback with sub-code 17 leaves no entry: an unknown one is passed over and the wait goes
  // on. "prepared 1 101" is kind 1 with live result, no source cursor, and select all.
  const std::vector<std::string> expected = {"repair Verificando 50",
                                             "repairlog registro 3 reparado",
                                             "index 10",
                                             "copy 11",
                                             "optimize 12",
                                             "restructure 13",
                                             "upgrade Convirtiendo 14",
                                             "upgradelog hecho",
                                             "prepared 1 101",
                                             "notify 77",
                                             "extra1 15",
                                             "extra2 16"};
  EXPECT_EQ(callbacks.Events, expected);
  Session.Disconnect();
  EXPECT_TRUE(Server.Finish()) << Server.Report();
  // Nothing went back but the request.
  const std::vector<uint16_t> codes = Codes(Server);
  // Codes 82 and 50 are the connect request and the repair request. A stray answer would appear
  // here as a 75.
  EXPECT_EQ(codes, (std::vector<uint16_t>{82, 50}));
}

TEST_F(RemoteSessionTest, AnsweredCallbacksGoBackAsRequest75) {
  const struct {
    const char* Name;
    std::string Callback;
    // Null leaves the handlers with their false defaults.
    std::function<void(TRecordingCallbacks&)> Setup;
    std::vector<std::string> Answer;
    std::vector<std::string> Events;
  } cases[] = {
      {"password, no handler", Callback(scPassword, {}), nullptr, {LeU8(0)}, {"password"}},
      {"password, added",
       Callback(scPassword, {}),
       [](TRecordingCallbacks& c) { c.Password = true; },
       {LeU8(1)},
       {"password"}},
      {"record filter without a callback filter",
       Callback(scRecordFilter, {"REG", LeU32(8)}),
       nullptr,
       {LeU8(0)},
       {}},
      {"record filter that passes the record",
       Callback(scRecordFilter, {"REG", LeU32(8)}),
       [](TRecordingCallbacks& c) { c.Filter = c.Verdict = true; },
       {LeU8(1)},
       {"filter REG 8"}},
      {"statement password, no handler",
       Callback(scStatementPassword, {}),
       nullptr,
       {LeU8(0)},
       {"statement password"}},
      {"statement password, added",
       Callback(scStatementPassword, {}),
       [](TRecordingCallbacks& c) { c.Password = true; },
       {LeU8(1)},
       {"statement password"}},
      {"statement progress, abort left as received",
       Callback(scStatementProgress, {LeU16(30), LeU16(1)}),
       nullptr,
       {LeU8(1)},
       {"statement progress 30 1"}},
      {"statement progress, aborted by the handler",
       Callback(scStatementProgress, {LeU16(60), LeU16(0)}),
       [](TRecordingCallbacks& c) { c.Abort = true; },
       {LeU8(1)},
       {"statement progress 60 0"}},
      {"data lost, left as received",
       Callback(scDataLost, {LeU8(2), "PRECIO", LeU8(1), LeU8(0)}),
       nullptr,
       {LeU8(1), LeU8(0)},
       {"lost 2 PRECIO 10"}},
      {"data lost, stop asking changed",
       Callback(scDataLost, {LeU8(3), "NOTAS", LeU8(0), LeU8(0)}),
       [](TRecordingCallbacks& c) { c.FlipStopAsking = true; },
       {LeU8(0), LeU8(1)},
       {"lost 3 NOTAS 00"}},
  };
  // Covers the answer frame too, which has to follow the session's compression setting like any
  // request.
  for (bool compressed : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (compressed ? ", compressed" : ""));
      TRemoteFixture f;
      f.Session.NoCompression = !compressed;
      const std::string request = Frame(49, {LeU32(2)}, compressed);
      // The callback itself travels as the server's compression says.
      uint16_t code;
      std::vector<std::string> items;
      // The table holds plain callbacks; each is taken apart here and framed again with the
      // compression of the current pass.
      test::SplitFrame(c.Callback, false, code, items);
      f.ScriptConnect()
          .Expect(request)
          .Send(Frame(code, items, compressed))
          .Expect(Frame(75, c.Answer, compressed))
          .Send(Frame(0, {}, compressed))
          .ExpectClosed();
      f.Server.Start();
      f.Session.Connect();
      TRecordingCallbacks callbacks;
      if (c.Setup) c.Setup(callbacks);
      // The final reply of code 0 is returned, not the callback's code, which AwaitReply keeps to
      // itself.
      EXPECT_EQ(Request(f.Session, REQUEST_RESTRUCTURETABLE, {LeU32(2)}, &callbacks), 0);
      EXPECT_EQ(callbacks.Events, c.Events);
      f.Session.Disconnect();
      EXPECT_TRUE(f.Server.Finish()) << f.Server.Report();
    }
  }
}

TEST_F(RemoteSessionTest, AfterACallbackAnswerTheRequestSentAgainIsTheOriginal) {
  const std::string request = Frame(26, {LeU32(5), LeU32(20)});
  ScriptConnect(9)
      .Expect(request)
      .Send(Callback(scPassword, {}))
      .Expect(Frame(75, {LeU8(0)}))
      .Close();
  ScriptReconnect(9).Expect(request).Send(Frame(0, {LeU32(42)})).ExpectClosed();
  Server.Start();
  Session.Connect();
  // The base handlers decline the password, which gives the 0 in the expected answer.
  TServerCallbacks callbacks;
  // The close after the answer loses the reply. Request 26 may be repeated, so the session
  // reconnects and sends it again, this time without being asked for a password.
  EXPECT_EQ(Request(Session, REQUEST_GETNEXTRECORD, {LeU32(5), LeU32(20)}, &callbacks), 0);
  EXPECT_EQ(GetReplyU32(Session), 42u);
  // The answer was built in a separate frame; sharing one would have made the second attempt send
  // the answer instead of the read.
  EXPECT_EQ(Session.GetRequest().Code(), REQUEST_GETNEXTRECORD);
  Session.Disconnect();
  EXPECT_TRUE(Server.Finish()) << Server.Report();
}

TEST_F(RemoteSessionTest, AHandlerExceptionDisconnectsAndNothingMoreIsSent) {
  // Request 26 is one that may be repeated, so the exception's origin is all that keeps it from
  // going out again.
  for (bool engineError : {false, true}) {
    SCOPED_TRACE(engineError ? "an engine error 11276" : "a plain exception");
    TRemoteFixture f;
    f.ScriptConnect()
        .Expect(Frame(26, {LeU32(5)}))
        .Send(Callback(scRepairProgress, {"Paso", LeU16(1)}))
        .ExpectClosed();
    f.Server.Start();
    f.Session.Connect();
    TRecordingCallbacks callbacks;
    // Even an exception with the code of a lost connection is the handler's,
    // not a reason to send the request again.
    callbacks.OnProgress = [&] {
      if (engineError) RaiseEngineError(ORDO_REMOTECOMMLOST);
      throw std::runtime_error("cancelado");
    };
    bool caught = false;
    // Caught by hand because ErrorOf takes engine errors alone, and the plain exception has to
    // arrive with its own type and text.
    try {
      Request(f.Session, REQUEST_GETNEXTRECORD, {LeU32(5)}, &callbacks);
    } catch (const EOrdoEngineError& e) {
      caught = engineError && e.ErrorCode == ORDO_REMOTECOMMLOST;
    } catch (const std::runtime_error& e) {
      caught = !engineError && std::string(e.what()) == "cancelado";
    }
    EXPECT_TRUE(caught);
    // The server is still in the middle of its exchange, so the session closes the connection
    // before passing the exception on.
    EXPECT_FALSE(f.Session.Connected);
    EXPECT_TRUE(f.Server.Finish()) << f.Server.Report();
  }
}

TEST_F(RemoteSessionTest, AHandlersOwnRequestLeavesTheRequestInFlightWhole) {
  const std::string request = Frame(15, {LeU32(3), "Preguntas"});
  ScriptConnect(4)
      .Expect(request)
      .Send(Callback(scPassword, {}))
      // The handler adds a password while the server waits.
      .Expect(Frame(7, {"Clave"}))
      .Send(Frame(0, {}))
      .Expect(Frame(75, {LeU8(1)}))
      .Send(Frame(0, {LeU32(1)}))
      .ExpectClosed();
  Server.Start();
  Session.Connect();
  struct TAddsPassword : TServerCallbacks {
    TDataSession* Session;
    bool PasswordRequested() override {
      // A full exchange nested in the first: it builds a request in the session's own frame and
      // overwrites the reply, while the outer request waits in the keeper.
      Session->AddPassword("Clave");
      return true;
    }
  } callbacks;
  callbacks.Session = &Session;
  // The answer to the callback follows the nested exchange on the same connection, and then the
  // outer request gets its own reply.
  EXPECT_EQ(Request(Session, REQUEST_OPENCURSOR, {LeU32(3), "Preguntas"}, &callbacks), 0);
  const TRequestFrame& kept = Session.GetRequest();
  // Compared byte for byte with the frame first sent, so the restored request is shown to be
  // complete and still finished, ready for another attempt.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(kept.Data()), kept.Length()), request);
  Session.Disconnect();
  EXPECT_TRUE(Server.Finish()) << Server.Report();
}

}  // namespace
}  // namespace ordo
