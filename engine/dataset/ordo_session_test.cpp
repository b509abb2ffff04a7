/*
 * Exercises session components within one process: activation, settings, names, locking, passwords
 * and the databases they hold. The fixture starts the components unit, which supplies an inactive
 * default session. Activating any session starts the engine and gives the component an engine
 * session, where its settings, passwords and open directories can be checked; deactivating the
 * default session takes the other sessions and the engine down. This state is global, so tests
 * that run several rounds deactivate the default session between them. Engine failures are
 * compared by code through EngineCode, component failures by message through ErrorText.
 */
#include "engine/dataset/ordo_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/cursor/data_directory.h"
#include "engine/cursor/engine_start.h"
#include "engine/dataset/ordo_database.h"
#include "engine/dataset/testing/components_fixture.h"
#include "engine/dataset/testing/error_text.h"
#include "engine/files/engine_error.h"
#include "engine/files/engine_globals.h"
#include "platform/code_page.h"
#include "toolkit/data/database_error.h"

namespace ordo {
namespace {

using test::ErrorText;
using test::TComponentsFixture;
using test::TRecordingDataSet;

// Gives the code of an engine error, or 0 when the action ends normally. A component error is not
// an EOrdoEngineError here and passes through, which is why those cases use ErrorText.
uint16_t EngineCode(const std::function<void()>& action) {
  try {
    action();
  } catch (const EOrdoEngineError& e) {
    return e.ErrorCode;
  }
  return 0;
}

class SessionTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so each one begins with a freshly
  // started unit and a default session with no settings left from another test.
  TComponentsFixture fixture_;
};

TEST_F(SessionTest, UnitStartMakesAnInactiveDefaultSessionAndEngineStaysStopped) {
  TOrdoSession& session = DefaultSession();
  EXPECT_TRUE(session.IsDefault());
  EXPECT_EQ(session.GetSessionName(), "Default");
  EXPECT_FALSE(session.GetActive());
  EXPECT_FALSE(IsEngineStarted());
  EXPECT_EQ(Sessions().Count(), 1);
  // An empty name stands for the default session, and names are looked up without regard to case,
  // so all three lookups must give the same object.
  EXPECT_EQ(Sessions().FindSession(""), &session);
  EXPECT_EQ(Sessions().FindSession("DEFAULT"), &session);
  EXPECT_EQ(&Sessions().GetSession(""), &session);
}

// A plain TEST without the fixture, because it needs the unit down at the start and opens the
// scope itself.
TEST(SessionUnitTest, OutsideTheUnitSessionsRaiseAndTheEndStopsTheEngine) {
  EXPECT_EQ(ErrorText([] { Sessions(); }), kComponentsNotStarted);
  {
    TDatasetComponentsScope scope;
    DefaultSession().SetActive(true);
    auto* other = new TOrdoSession(nullptr);
    other->SetSessionName("Otra");
    // Both sessions are left active on purpose: the end of the scope has to stop the engine
    // without a prior SetActive(false).
    other->SetActive(true);
    EXPECT_TRUE(IsEngineStarted());
  }
  EXPECT_FALSE(IsEngineStarted());
  EXPECT_FALSE(DatasetComponentsStarted());
  // The unit can start again afterwards, with a fresh default session.
  TDatasetComponentsScope again;
  // Activation here shows that the earlier stop left nothing behind that would block a second
  // start in the same process.
  DefaultSession().SetActive(true);
  EXPECT_TRUE(IsEngineStarted());
}

TEST_F(SessionTest, SecondSessionActivatesDefaultFirstAndDefaultDeactivatesItFirst) {
  std::vector<std::string> log;
  // Both handlers write to one log, so its order shows how the two activations nest.
  DefaultSession().OnStartup = [&](tk::TObject*) { log.push_back("default"); };
  auto other = std::make_unique<TOrdoSession>(nullptr);
  EXPECT_FALSE(other->IsDefault());
  other->SetSessionName("Otra");
  other->OnStartup = [&](tk::TObject*) { log.push_back("otra"); };
  other->SetActive(true);
  // The other session's OnStartup runs before the default session is activated on its behalf, so
  // "otra" comes first although the default is the one it depends on.
  EXPECT_EQ(log, (std::vector<std::string>{"otra", "default"}));
  EXPECT_TRUE(DefaultSession().GetActive());
  EXPECT_TRUE(IsEngineStarted());
  EXPECT_NE(other->GetEngineSession(), DefaultSession().GetEngineSession());
  // The current session is the default's engine session, even though the other session was the one
  // activated explicitly.
  EXPECT_EQ(GetCurrentSession(), DefaultSession().GetEngineSession());

  // The dependency runs one way. Stopping the default stops the other session, drops its engine
  // session and stops the engine, after which GetCurrentSession raises. Stopping only the other
  // one, at the end of this test, leaves the default active.
  DefaultSession().SetActive(false);
  EXPECT_FALSE(other->GetActive());
  EXPECT_EQ(other->GetEngineSession(), nullptr);
  EXPECT_FALSE(IsEngineStarted());
  EXPECT_EQ(EngineCode([] { GetCurrentSession(); }), ORDO_NOTINITIALIZED);

  // Both come back: the other one starts the engine again through the default.
  other->SetActive(true);
  EXPECT_TRUE(DefaultSession().GetActive());
  other->SetActive(false);
  EXPECT_TRUE(DefaultSession().GetActive());
  EXPECT_EQ(GetCurrentSession(), DefaultSession().GetEngineSession());
}

TEST_F(SessionTest, AnEngineStartThatFailsLeavesTheSessionInactiveAndTheNextStartWorks) {
  // A part of the engine's start that fails once (the engine's globals are
  // started by registered parts; this one refuses the first time).
  static std::atomic<int> refusals{0};
  // Static, so the part is registered once per process even if the test is repeated. The
  // registration outlives the test, and the counter of 0 makes the part harmless to engine starts
  // elsewhere.
  static const bool registered = RegisterEngineGlobals(
      1000, "session test start fault",
      [] {
        // The count goes down before the raise, so arming it with 1 fails exactly one start: the
        // first finds 1 and leaves 0, the next passes.
        if (refusals.load() > 0) {
          --refusals;
          RaiseEngineError(ORDO_OSEMFILE);
        }
      },
      [] {});
  (void)registered;
  refusals = 1;
  TOrdoSession other(nullptr);
  other.SetSessionName("Otra");
  // The failure happens while the default session is being brought up for this one, so both must
  // end inactive and the engine must be stopped, or the retry below would begin from a
  // half-started state.
  EXPECT_EQ(EngineCode([&] { other.SetActive(true); }), ORDO_OSEMFILE);
  EXPECT_FALSE(other.GetActive());
  EXPECT_FALSE(DefaultSession().GetActive());
  EXPECT_FALSE(IsEngineStarted());
  other.SetActive(true);
  EXPECT_TRUE(DefaultSession().GetActive());
  EXPECT_TRUE(IsEngineStarted());
}

TEST_F(SessionTest, ActivationWithoutNameIsRefused) {
  auto session = std::make_unique<TOrdoSession>(nullptr);
  // A new component has no name until one is set. The refusal is a component error with a message,
  // not an engine code.
  EXPECT_EQ(ErrorText([&] { session->SetActive(true); }), "Session name is missing.");
  EXPECT_FALSE(session->GetActive());
}

// Each setting the engine keeps: how the component sets it and how the
// engine session shows it.
struct KeptSetting {
  // Used only in the trace that names the failing row.
  const char* Name;
  std::function<void(TOrdoSession&)> Set;
  // Reads the live engine session, not the component, so it proves the value was passed on.
  std::function<bool(const TDataSession&)> Arrived;
  // True before Set is applied. The value set must differ from the default, or Arrived would hold
  // without anything being passed on: the retry count, for example, goes from 15 to 3.
  std::function<bool(const TDataSession&)> Default;
};

// Builds the table afresh for each caller. The folder is captured by copy because the returned
// functions outlive the argument, which may be a temporary.
std::vector<KeptSetting> KeptSettings(const std::string& privateDir) {
  return {
      {"ForceBufferFlush", [](TOrdoSession& s) { s.SetForceBufferFlush(true); },
       [](const TDataSession& e) { return e.ForceBufferFlush; },
       [](const TDataSession& e) { return !e.ForceBufferFlush; }},
      {"StrictChangeDetection", [](TOrdoSession& s) { s.SetStrictChangeDetection(true); },
       [](const TDataSession& e) { return e.StrictChangeDetection; },
       [](const TDataSession& e) { return !e.StrictChangeDetection; }},
      {"LockRetryCount", [](TOrdoSession& s) { s.SetLockRetryCount(3); },
       [](const TDataSession& e) { return e.LockRetryCount == 3; },
       [](const TDataSession& e) { return e.LockRetryCount == 15; }},
      {"LockWaitTime", [](TOrdoSession& s) { s.SetLockWaitTime(7); },
       [](const TDataSession& e) { return e.LockWaitTime == 7; },
       [](const TDataSession& e) { return e.LockWaitTime == 100; }},
      {"LockProtocol", [](TOrdoSession& s) { s.SetLockProtocol(lpOptimistic); },
       [](const TDataSession& e) { return e.LockProtocol == lpOptimistic; },
       [](const TDataSession& e) { return e.LockProtocol == lpPessimistic; }},
      {"ProgressSteps", [](TOrdoSession& s) { s.SetProgressSteps(100); },
       [](const TDataSession& e) { return e.ProgressSteps == 100; },
       [](const TDataSession& e) { return e.ProgressSteps == 20; }},
      {"PrivateDir", [privateDir](TOrdoSession& s) { s.SetPrivateDir(privateDir); },
       [privateDir](const TDataSession& e) { return e.PrivateDir == privateDir; },
       [](const TDataSession& e) { return e.PrivateDir.empty(); }},
      {"RemoteTrace", [](TOrdoSession& s) { s.SetRemoteTrace(true); },
       [](const TDataSession& e) { return e.RemoteTrace; },
       [](const TDataSession& e) { return !e.RemoteTrace; }},
  };
}

TEST_F(SessionTest, EveryKeptSettingReachesTheEngineSetBeforeOrAfterActivation) {
  // Eight settings, each on the default session and on a named one, make 16 rounds, and each round
  // checks both the inactive and the active path.
  for (bool defaultSession : {true, false}) {
    for (const KeptSetting& setting : KeptSettings(fixture_.FolderPath())) {
      SCOPED_TRACE(std::string(setting.Name) + (defaultSession ? " default" : " other"));
      std::unique_ptr<TOrdoSession> own;
      // The default component is the same object in all rounds and keeps what earlier rounds set
      // on it. The check of default values below therefore uses a new session instead.
      TOrdoSession* session = &DefaultSession();
      if (!defaultSession) {
        own = std::make_unique<TOrdoSession>(nullptr);
        own->SetSessionName("Otra");
        session = own.get();
      }
      // Set while inactive: pushed at activation.
      setting.Set(*session);
      session->SetActive(true);
      // The setter ran when there was no engine session, so the value can only have come from what
      // the component stored and handed over on activation.
      EXPECT_TRUE(setting.Arrived(*session->GetEngineSession()));
      session->SetActive(false);
      own.reset();
      // Activating the named session also activated the default. Stopping it here stops the
      // engine, so the second half starts from the same state in both modes.
      DefaultSession().SetActive(false);

      // Set while active: pushed at once into the live engine session.
      TOrdoSession fresh(nullptr);
      fresh.SetSessionName("Fresca");
      fresh.SetActive(true);
      // Must come before Set: it proves that the value seen afterwards is due to the call.
      EXPECT_TRUE(setting.Default(*fresh.GetEngineSession()));
      setting.Set(fresh);
      EXPECT_TRUE(setting.Arrived(*fresh.GetEngineSession()));
      fresh.SetActive(false);
      // Leaves the default inactive for the next round, whose first step is meant to be a setting
      // made before activation.
      DefaultSession().SetActive(false);
    }
  }
}

TEST_F(SessionTest, ProgressStepsAboveOneHundredAreIgnored) {
  TOrdoSession& session = DefaultSession();
  session.SetActive(true);
  // 100 is the highest value taken. The following 101 raises nothing and leaves 100 in both the
  // component and the engine session.
  session.SetProgressSteps(100);
  EXPECT_EQ(session.GetProgressSteps(), 100);
  session.SetProgressSteps(101);
  EXPECT_EQ(session.GetProgressSteps(), 100);
  EXPECT_EQ(session.GetEngineSession()->ProgressSteps, 100);
  // The low end is valid: 0 is passed on to the engine like any other value in range.
  session.SetProgressSteps(0);
  EXPECT_EQ(session.GetEngineSession()->ProgressSteps, 0);
}

TEST_F(SessionTest, InactiveOnlySettingsRefuseAnActiveSession) {
  // Values differ from the defaults where these are checked below, so a setter that stored first
  // and raised afterwards would be noticed: port 1 against 12005, for example.
  const std::vector<std::pair<const char*, std::function<void(TOrdoSession&)>>> setters = {
      {"SessionType", [](TOrdoSession& s) { s.SetSessionType(stRemote); }},
      {"RemoteType", [](TOrdoSession& s) { s.SetRemoteType(rtInternet); }},
      {"RemoteHost", [](TOrdoSession& s) { s.SetRemoteHost("servidor"); }},
      {"RemoteAddress", [](TOrdoSession& s) { s.SetRemoteAddress("10.0.0.1"); }},
      {"RemotePort", [](TOrdoSession& s) { s.SetRemotePort(1); }},
      {"RemoteService", [](TOrdoSession& s) { s.SetRemoteService("svc"); }},
      {"RemoteUser", [](TOrdoSession& s) { s.SetRemoteUser("ana"); }},
      {"RemotePassword", [](TOrdoSession& s) { s.SetRemotePassword("x"); }},
      {"SessionName", [](TOrdoSession& s) { s.SetSessionName("Otro"); }},
      {"AutoSessionName", [](TOrdoSession& s) { s.SetAutoSessionName(true); }},
  };
  TOrdoSession& session = DefaultSession();
  session.SetActive(true);
  for (const auto& [name, set] : setters) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ErrorText([&] { set(session); }),
              "Cannot perform this operation on an active session.");
  }
  // A refused setter must leave the property untouched, not just raise.
  EXPECT_EQ(session.GetSessionType(), stLocal);
  EXPECT_EQ(session.GetRemoteAddress(), "127.0.0.1");
  EXPECT_EQ(session.GetRemotePort(), 12005);
  EXPECT_EQ(session.GetSessionName(), "Default");
  EXPECT_FALSE(session.GetAutoSessionName());
  // Inactive, they are stored.
  session.SetActive(false);
  // The same setter that was refused above works on the same object once it is inactive, so the
  // refusal depends on the state alone.
  session.SetRemotePort(13000);
  EXPECT_EQ(session.GetRemotePort(), 13000);
}

TEST_F(SessionTest, DefaultsAndReadOnlyEngineVersion) {
  // Neither named nor activated: these defaults belong to the component and can be read without an
  // engine.
  TOrdoSession session(nullptr);
  EXPECT_EQ(session.GetEngineVersion(), "3.15");
  // Accepted without an error and without effect, so the property still reads 3.15.
  session.SetEngineVersion("9.99");
  EXPECT_EQ(session.GetEngineVersion(), "3.15");
  EXPECT_EQ(session.GetLockRetryCount(), 15);
  EXPECT_EQ(session.GetLockWaitTime(), 100);
  EXPECT_EQ(session.GetLockProtocol(), lpPessimistic);
  EXPECT_EQ(session.GetProgressSteps(), 20);
  EXPECT_EQ(session.GetRemotePort(), 12005);
  EXPECT_EQ(session.GetRemoteType(), rtLAN);
  EXPECT_TRUE(session.GetKeepConnections());
  EXPECT_FALSE(session.IsDefault());
  // The slots are, in order, data buffer size and count, index buffer size, blob buffer size and
  // count, as the next test shows. The index has a size but no count, so the pairs are not
  // regular.
  const uint32_t sizes[5] = {16384, 8192, 16384, 32768, 8192};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(session.BufferSizes[i], sizes[i]);
}

TEST_F(SessionTest, BufferSizesReachTheEngineInTheirOrder) {
  TOrdoSession session(nullptr);
  session.SetSessionName("Otra");
  // A different number in each slot makes a swap visible: slot 2 holds 1002 and must arrive as
  // IndexBufferSize, slot 3 holds 1003 and must arrive as BlobBufferSize.
  for (uint32_t i = 0; i < 5; ++i) session.BufferSizes[i] = 1000 + i;
  // The sizes are written before this call, which hands them to the new engine session.
  session.SetActive(true);
  const TDataSession& engine = *session.GetEngineSession();
  EXPECT_EQ(engine.DataBufferSize, 1000u);
  EXPECT_EQ(engine.DataBufferCount, 1001u);
  EXPECT_EQ(engine.IndexBufferSize, 1002u);
  EXPECT_EQ(engine.BlobBufferSize, 1003u);
  EXPECT_EQ(engine.BlobBufferCount, 1004u);
}

TEST_F(SessionTest, SessionNamesAreUniqueIgnoringCase) {
  TOrdoSession first(nullptr);
  first.SetSessionName("Trabajo");
  TOrdoSession second(nullptr);
  // The clash is found without regard to case, while the message quotes the name as it was passed
  // in. The default session's name is reserved in the same way.
  EXPECT_EQ(ErrorText([&] { second.SetSessionName("TRABAJO"); }),
            "Session name TRABAJO already exists.");
  EXPECT_EQ(ErrorText([&] { second.SetSessionName("default"); }),
            "Session name default already exists.");
  // Two refused names leave the component with no name at all, not with the rejected one.
  EXPECT_TRUE(second.GetSessionName().empty());
  // Renaming a session to its own name in other letters is no clash.
  first.SetSessionName("TRABAJO");
  EXPECT_EQ(Sessions().FindSession("trabajo"), &first);
  // The two lookups differ on an unknown name: FindSession returns null, GetSession raises.
  EXPECT_EQ(Sessions().FindSession("nadie"), nullptr);
  EXPECT_EQ(ErrorText([] { Sessions().GetSession("nadie"); }), "Session name nadie is not valid.");
}

TEST_F(SessionTest, AutoSessionNameFollowsTheComponentAndReachesItsSiblings) {
  tk::TComponent form(nullptr);
  // The dataset and the database exist before the session does, so the automatic name has to be
  // pushed out to components already in the owner. They belong to the form, hence the bare new.
  auto* dataset = new TRecordingDataSet(&form);
  auto* database = new TOrdoDatabase(&form);
  database->SetDatabaseName("Vudidor");
  EXPECT_EQ(database->GetSession(), &DefaultSession());

  auto* session = new TOrdoSession(&form);
  session->SetName("Session1");
  session->SetAutoSessionName(true);
  // The name is the component's name, an underscore and a number: "Session1" with number 1 gives
  // "Session1_1".
  EXPECT_EQ(session->GetSessionName(), "Session1_1");
  EXPECT_EQ(dataset->GetSessionName(), "Session1_1");
  // The log tells the two ways of receiving the name apart: "set" for a sibling already present,
  // "assign" for one inserted later. One entry also shows that it was told just once.
  EXPECT_EQ(dataset->Log, (std::vector<std::string>{"set Session1_1"}));
  EXPECT_EQ(database->GetSessionName(), "Session1_1");
  // The database has moved from the default session to this one, not merely changed the name it
  // shows.
  EXPECT_EQ(database->GetSession(), session);

  // Its own name cannot be set while it follows the component.
  EXPECT_EQ(ErrorText([&] { session->SetSessionName("Otro"); }),
            "Cannot perform this operation on the active auto-session.");

  // Renaming the component renames the session and passes the new name to the siblings again. The
  // number 1 stays, and the database remains with the same session object.
  session->SetName("Examenes");
  EXPECT_EQ(session->GetSessionName(), "Examenes_1");
  EXPECT_EQ(dataset->GetSessionName(), "Examenes_1");
  EXPECT_EQ(database->GetSessionName(), "Examenes_1");
  EXPECT_EQ(database->GetSession(), session);

  // A database created later in the same owner belongs to the auto-session.
  auto* later = new TOrdoDatabase(&form);
  // Nothing was set on this database; having the same owner as an auto-session is enough.
  EXPECT_EQ(later->GetSession(), session);
  EXPECT_EQ(later->GetSessionName(), "Examenes_1");

  // A dataset inserted later gets the name assigned, without its writer.
  auto* inserted = new TRecordingDataSet(nullptr);
  form.InsertComponent(inserted);
  EXPECT_EQ(inserted->Log, (std::vector<std::string>{"assign Examenes_1"}));

  // A second session in the same owner is refused either way.
  EXPECT_EQ(ErrorText([&] { new TOrdoSession(&form); }), "This auto-session already exists.");
}

TEST_F(SessionTest, AutoSessionNumbersAreTheLowestFree) {
  // Each session needs an owner of its own, since an auto-session does not share its owner with
  // another session.
  tk::TComponent formA(nullptr);
  tk::TComponent formB(nullptr);
  tk::TComponent formC(nullptr);
  auto* a = new TOrdoSession(&formA);
  a->SetName("S");
  a->SetAutoSessionName(true);
  auto* b = new TOrdoSession(&formB);
  b->SetName("T");
  b->SetAutoSessionName(true);
  EXPECT_EQ(a->GetSessionName(), "S_1");
  // Numbers are shared across owners and names: T gets 2 because S already holds 1, although "T_1"
  // would not clash.
  EXPECT_EQ(b->GetSessionName(), "T_2");
  // Gives number 1 back. The next auto-session takes it, so U becomes "U_1" and not "U_3", while T
  // keeps 2.
  a->SetAutoSessionName(false);
  auto* c = new TOrdoSession(&formC);
  c->SetName("U");
  c->SetAutoSessionName(true);
  EXPECT_EQ(c->GetSessionName(), "U_1");
  // An owner with another session cannot take an auto-session.
  tk::TComponent formD(nullptr);
  // Two ordinary sessions may share an owner. The refusal comes only when one of them asks to be
  // automatic, unlike the previous test, where the auto-session came first and the constructor
  // itself raised.
  new TOrdoSession(&formD);
  auto* second = new TOrdoSession(&formD);
  EXPECT_EQ(ErrorText([&] { second->SetAutoSessionName(true); }),
            "The active auto-session can be the only active session.");
}

TEST_F(SessionTest, LockNestingIsPerThreadAndAnotherThreadWaits) {
  TOrdoSession& session = DefaultSession();
  // First of two levels taken by this thread. Taking the second must not block, so the lock is
  // recursive for its holder.
  session.LockSession();
  EXPECT_TRUE(session.GetActive());  // the lock activated it
  session.LockSession();
  std::atomic<bool> entered{false};
  std::thread other([&] {
    session.LockSession();
    entered = true;
    session.UnlockSession();
  });
  // The pause gives the other thread time to get through a lock that does not hold. On a slow
  // machine the thread may not have started yet, which also leaves entered false, so the timing
  // can hide a fault but not invent one.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(entered.load());
  // Releases the second level only. The other thread may enter when there have been as many
  // unlocks as locks.
  session.UnlockSession();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(entered.load());  // still held at the first level
  session.UnlockSession();
  // Joining before the last check makes it independent of timing: the thread ends only after it
  // has taken the lock and set the flag.
  other.join();
  EXPECT_TRUE(entered.load());
}

TEST_F(SessionTest, AddingAPasswordActivatesTheSessionAndStartsTheEngine) {
  TOrdoSession& session = DefaultSession();
  // No SetActive comes first. Passwords are kept in the engine session, so adding one has to
  // create it.
  session.AddPassword("vom27");
  EXPECT_TRUE(session.GetActive());
  EXPECT_TRUE(IsEngineStarted());
  EXPECT_TRUE(session.GetEngineSession()->FindPassword("vom27"));
  session.RemovePassword("vom27");
  EXPECT_FALSE(session.GetEngineSession()->FindPassword("vom27"));
  // Two entries, so that removing all is not confused with removing just the first or the last.
  session.AddPassword("a");
  session.AddPassword("b");
  session.RemoveAllPasswords();
  EXPECT_FALSE(session.GetEngineSession()->FindPassword("a"));
  EXPECT_FALSE(session.GetEngineSession()->FindPassword("b"));
}

TEST_F(SessionTest, PasswordsTravelAsWindows1252AndForeignCharactersAreRefused) {
  TOrdoSession& session = DefaultSession();
  // The ñ takes two bytes in UTF-8 and the single byte F1 in Windows-1252. The component converts
  // the text before the engine session stores it.
  session.AddPassword("Contraseña");
  // The literal is split after \xF1 because a hex escape takes in all the hex digits that follow,
  // and the letter a would be read as one of them.
  EXPECT_TRUE(
      session.GetEngineSession()->FindPassword("Contrase\xF1"
                                               "a"));
  // FindPassword on the engine session does no conversion, so the UTF-8 spelling is not found.
  EXPECT_FALSE(session.GetEngineSession()->FindPassword("Contraseña"));
  // Omega has no place in Windows-1252. The conversion raises instead of storing a substitute
  // character, which could make different passwords equal.
  EXPECT_THROW(session.AddPassword("Ω"), platform::ECodePageError);
  EXPECT_THROW(session.RemovePassword("Contraseña Ω"), platform::ECodePageError);
  // The refused removal began with the same letters as the stored password, which must still be
  // there.
  EXPECT_TRUE(
      session.GetEngineSession()->FindPassword("Contrase\xF1"
                                               "a"));
}

// --- Databases opened by name ------------------------------------------------------------

TEST_F(SessionTest, OpenDatabaseByPathMakesATemporaryDatabaseKeptOrFreedAsAsked) {
  // Both rounds use the same default session, so each branch at the end has to leave it inactive
  // and without databases.
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "KeepConnections True" : "KeepConnections False");
    TOrdoSession& session = DefaultSession();
    session.SetKeepConnections(keep);
    // The argument is a path, not the name of an existing database, so the session makes a
    // temporary one that it owns and passes its KeepConnections on to it.
    TOrdoDatabase* database = session.OpenDatabase(fixture_.FolderPath());
    ASSERT_NE(database, nullptr);
    EXPECT_TRUE(database->IsTemporary());
    EXPECT_TRUE(database->GetConnected());
    EXPECT_EQ(database->GetKeepConnection(), keep);
    EXPECT_EQ(database->GetReferenceCount(), 1);
    EXPECT_EQ(database->Owner(), &session);
    // The engine directory has no name of its own: the path names it.
    EXPECT_EQ(database->Directory()->GetDatabaseName(), "");
    EXPECT_EQ(database->Directory()->GetDirectoryPath(),
              CanonicalDirectoryPath(fixture_.FolderPath()));
    // A second open finds the same database.
    EXPECT_EQ(session.OpenDatabase(fixture_.FolderPath()), database);
    // Each OpenDatabase adds a reference and needs its own CloseDatabase: the count goes 1, 2,
    // then back to 1 after the first close, which leaves the database in place.
    EXPECT_EQ(database->GetReferenceCount(), 2);
    session.CloseDatabase(database);
    EXPECT_EQ(session.DatabaseCount(), 1);
    session.CloseDatabase(database);
    // The last close has two outcomes. With connections kept, the database and its engine
    // directory stay open until the session is deactivated; otherwise both go at once.
    if (keep) {
      ASSERT_EQ(session.DatabaseCount(), 1);
      EXPECT_TRUE(database->GetConnected());
      EXPECT_EQ(session.GetEngineSession()->GetDirectoryCount(), 1u);
      session.SetActive(false);  // frees the temporary database
      EXPECT_EQ(session.DatabaseCount(), 0);
    } else {
      // The pointer is no longer valid in this branch, so only the session's own counts are
      // checked.
      EXPECT_EQ(session.DatabaseCount(), 0);
      EXPECT_EQ(session.GetEngineSession()->GetDirectoryCount(), 0u);
      session.SetActive(false);
    }
  }
}

TEST_F(SessionTest, OpenDatabaseMemoryOpensTheInMemoryDatabase) {
  TOrdoSession& session = DefaultSession();
  session.SetKeepConnections(false);
  // This word is not taken as a folder: the temporary database has an empty directory property and
  // its engine directory reports itself as in memory.
  TOrdoDatabase* database = session.OpenDatabase("memory");
  EXPECT_TRUE(database->IsTemporary());
  EXPECT_TRUE(database->GetDirectory().empty());
  EXPECT_TRUE(database->Directory()->IsMemory());
  session.CloseDatabase(database);
  EXPECT_EQ(session.DatabaseCount(), 0);
}

TEST_F(SessionTest, AFailedOpenFreesTheTemporaryDatabase) {
  TOrdoSession& session = DefaultSession();
  session.SetActive(true);
  // Raising from the dnOpened notification is a simple way to make an open fail after the
  // temporary database has been created.
  session.DatabaseNotify = [](uint8_t kind, TOrdoDatabase*) {
    if (kind == dnOpened) tk::DatabaseError("refused");
  };
  EXPECT_EQ(ErrorText([&] { session.OpenDatabase(fixture_.FolderPath()); }), "refused");
  // The caller gets no pointer to close, so OpenDatabase itself must free the database and release
  // its engine directory before the error goes on.
  EXPECT_EQ(session.DatabaseCount(), 0);
  EXPECT_EQ(session.GetEngineSession()->GetDirectoryCount(), 0u);
}

TEST_F(SessionTest, GetTableNamesListsTablesAndLeavesTheListEmptyOnFailure) {
  TOrdoSession& session = DefaultSession();
  // Lets the temporary database that GetTableNames opens go away as soon as the listing is done;
  // the count of 0 below relies on it.
  session.SetKeepConnections(false);
  {
    // Kept to this block, so the listing reads the tables from the folder after the database that
    // created them is gone.
    TOrdoDatabase database(nullptr);
    database.SetDatabaseName("Datos");
    database.SetDirectory(fixture_.FolderPath());
    test::TTableLayout layout;
    layout.Fields = {{"ID", eftInteger}};
    layout.Primary = {"", {1}, true};
    test::CreateTableIn(database, "Temas", layout);
    test::CreateTableIn(database, "Niveles", layout);
  }
  tk::TStringList list;
  session.GetTableNames(fixture_.FolderPath(), list);
  std::vector<std::string> names;
  for (int32_t i = 0; i < list.Count(); ++i) names.push_back(list.Strings(i));
  // Sorted because the order of the listing is not part of what is tested.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Niveles", "Temas"}));
  EXPECT_EQ(session.DatabaseCount(), 0);

  session.DatabaseNotify = [](uint8_t kind, TOrdoDatabase*) {
    if (kind == dnOpened) tk::DatabaseError("refused");
  };
  // The list still holds the two names from the first call, so the empty result shows that a
  // failing call clears it. UpdateCount at 0 shows that no update of the list is left open, which
  // would keep its change events silent.
  EXPECT_EQ(ErrorText([&] { session.GetTableNames(fixture_.FolderPath(), list); }), "refused");
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.UpdateCount(), 0);
  EXPECT_EQ(session.DatabaseCount(), 0);
}

TEST_F(SessionTest, DatabaseNotificationsTellOpenCloseAddAndRemove) {
  TOrdoSession& session = DefaultSession();
  std::vector<int> kinds;
  // Installed before the database is made, or dnAdded would be missed.
  session.DatabaseNotify = [&](uint8_t kind, TOrdoDatabase*) { kinds.push_back(kind); };
  {
    TOrdoDatabase database(nullptr);
    database.SetDatabaseName("Datos");
    database.SetDirectory(fixture_.FolderPath());
    database.Open();
    database.Close();
  }
  // Compared after the block, because dnRemoved comes from the destruction of the database.
  EXPECT_EQ(kinds, (std::vector<int>{dnAdded, dnOpened, dnClosed, dnRemoved}));
}

TEST_F(SessionTest, FreeingASessionMovesItsDatabasesToTheDefaultClosedFirst) {
  // On the heap because the test frees it while the database still refers to it.
  auto* other = new TOrdoSession(nullptr);
  other->SetSessionName("Otra");
  TOrdoDatabase database(nullptr);
  database.SetSessionName("Otra");
  EXPECT_EQ(database.GetSession(), other);
  database.SetDatabaseName("Datos");
  database.SetDirectory(fixture_.FolderPath());
  database.Open();
  EXPECT_TRUE(other->GetActive());
  // The database outlives its session, so it must be closed before the engine session goes and
  // then handed to the default session, or it would keep a dangling pointer.
  delete other;
  EXPECT_FALSE(database.GetConnected());
  EXPECT_EQ(database.GetSession(), &DefaultSession());
  // The name becomes empty, which stands for the default session, and not "Default".
  EXPECT_EQ(database.GetSessionName(), "");
  EXPECT_EQ(DefaultSession().DatabaseCount(), 1);
  database.Open();
  EXPECT_EQ(database.Directory()->GetSession().GetDirectoryCount(), 1u);
  // Reopening uses the default's engine session, so nothing of the freed session's connection is
  // reused.
  EXPECT_EQ(&database.Directory()->GetSession(), DefaultSession().GetEngineSession());
}

TEST_F(SessionTest, DeactivationFreesTemporaryDatabasesAndClosesTheOthers) {
  TOrdoSession& session = DefaultSession();
  // Belongs to the test and not to the session, so deactivation may close it but must not free it.
  TOrdoDatabase permanent(nullptr);
  permanent.SetDatabaseName("Datos");
  permanent.SetDirectory(fixture_.FolderPath());
  auto* dataset = new TRecordingDataSet(nullptr);
  dataset->DatabaseName = "Datos";
  dataset->Open();
  TOrdoDatabase* temporary = session.OpenDatabase("Memory");
  // The two are the permanent "Datos" and the temporary in-memory database.
  EXPECT_EQ(session.DatabaseCount(), 2);
  // Only the temporary database is freed, taking the count from 2 to 1; its pointer must not be
  // used from here on.
  session.SetActive(false);
  EXPECT_EQ(session.DatabaseCount(), 1);
  EXPECT_FALSE(permanent.GetConnected());
  EXPECT_FALSE(dataset->Active());
  // The dataset is closed along with its database and just once, although nobody called Close on
  // it.
  EXPECT_EQ(dataset->Log, (std::vector<std::string>{"open", "close"}));
  (void)temporary;
  // It has no owner, so the test frees it, while the database it named still exists.
  delete dataset;
}

}  // namespace
}  // namespace ordo
