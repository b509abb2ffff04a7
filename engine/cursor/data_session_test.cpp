// The engine session: settings, paths, passwords, shared directories, hooks
// and the remote branches that the remote client will fill.
#include "engine/cursor/data_session.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "engine/cursor/data_directory.h"
#include "engine/storage/testing/storage_fakes.h"
#include "platform/file_io.h"
#include "platform/testing/temp_folder.h"

namespace ordo {
namespace {

using platform::test::TTempFolder;
using test::ErrorCodeOf;

// A port of 127.0.0.1 that refuses connections at once.
constexpr int32_t kNobodyListens = 1;

// One setter under test. SetSame passes the value a fresh session already holds, SetOther passes a
// different one, and HoldsOther reads the field back to show that the second value arrived.
struct TSetterCase {
  const char* Name;
  std::function<void(TDataSession&)> SetSame;
  std::function<void(TDataSession&)> SetOther;
  std::function<bool(const TDataSession&)> HoldsOther;
};

// The SetSame values have to match the defaults of a new TDataSession. If a default changes, say
// ProgressSteps from 20 to 10, SetSame becomes a real change, tries to reach the server and fails
// the test with ORDO_REMOTECONNECT. The SetOther values must differ from the defaults for the
// opposite reason.
const TSetterCase kSetterCases[] = {
    {"ProgressSteps", [](TDataSession& s) { s.SetProgressSteps(20); },
     [](TDataSession& s) { s.SetProgressSteps(7); },
     [](const TDataSession& s) { return s.ProgressSteps == 7; }},
    {"ForceBufferFlush", [](TDataSession& s) { s.SetForceBufferFlush(false); },
     [](TDataSession& s) { s.SetForceBufferFlush(true); },
     [](const TDataSession& s) { return s.ForceBufferFlush; }},
    {"StrictChangeDetection", [](TDataSession& s) { s.SetStrictChangeDetection(false); },
     [](TDataSession& s) { s.SetStrictChangeDetection(true); },
     [](const TDataSession& s) { return s.StrictChangeDetection; }},
    {"LockRetryCount", [](TDataSession& s) { s.SetLockRetryCount(15); },
     [](TDataSession& s) { s.SetLockRetryCount(3); },
     [](const TDataSession& s) { return s.LockRetryCount == 3; }},
    {"LockWaitTime", [](TDataSession& s) { s.SetLockWaitTime(100); },
     [](TDataSession& s) { s.SetLockWaitTime(7); },
     [](const TDataSession& s) { return s.LockWaitTime == 7; }},
    {"LockProtocol", [](TDataSession& s) { s.SetLockProtocol(lpPessimistic); },
     [](TDataSession& s) { s.SetLockProtocol(lpOptimistic); },
     [](const TDataSession& s) { return s.LockProtocol == lpOptimistic; }},
};

TEST(DataSessionTest, SettersStoreChangesAndResendOnlyWhenRemoteAndLoggedIn) {
  for (const TSetterCase& c : kSetterCases) {
    SCOPED_TRACE(c.Name);
    TDataSession local;
    c.SetOther(local);
    EXPECT_TRUE(c.HoldsOther(local));

    // Remote alone is not enough to send. This call is not wrapped in ErrorCodeOf, so an error
    // thrown by an attempted send would fail the test.
    TDataSession remote;
    remote.Remote = true;
    remote.ServerVersion = 31500;
    // Not logged in: stored, nothing sent.
    c.SetOther(remote);
    EXPECT_TRUE(c.HoldsOther(remote));

    TDataSession loggedIn;
    loggedIn.Remote = true;
    loggedIn.LoggedIn = true;
    // The version must be at least 30400 for the LockProtocol row. Below that the setter only
    // stores the value, and the expected connection error would not come.
    loggedIn.ServerVersion = 31500;
    // The refusing port makes a send visible without a server: code 0 means no connection was
    // tried, ORDO_REMOTECONNECT means one was.
    loggedIn.RemotePort = kNobodyListens;
    // The same value: nothing is stored and nothing sent.
    EXPECT_EQ(ErrorCodeOf([&] { c.SetSame(loggedIn); }), 0);
    // A new value is stored, then sent (which needs the connection, down here).
    EXPECT_EQ(ErrorCodeOf([&] { c.SetOther(loggedIn); }), ORDO_REMOTECONNECT);
    // The field keeps the new value although the send failed, so a setter stores first and does
    // not roll back.
    EXPECT_TRUE(c.HoldsOther(loggedIn));
  }
}

// Checks both sides of the version limit: 30399 stores without sending, 30400 stores and sends.
TEST(DataSessionTest, LockProtocolIsNotSentToServersBefore30400) {
  TDataSession session;
  session.Remote = true;
  session.LoggedIn = true;
  session.RemotePort = kNobodyListens;
  session.ServerVersion = 30399;
  EXPECT_EQ(ErrorCodeOf([&] { session.SetLockProtocol(lpOptimistic); }), 0);
  EXPECT_EQ(session.LockProtocol, lpOptimistic);
  session.ServerVersion = 30400;
  // Goes back to lpPessimistic because the session now holds lpOptimistic. Passing lpOptimistic
  // again would count as no change and return 0 whatever the version.
  EXPECT_EQ(ErrorCodeOf([&] { session.SetLockProtocol(lpPessimistic); }), ORDO_REMOTECONNECT);
}

TEST(DataSessionTest, RemoteAndCompressionChoicesWaitForTheConnectionToEnd) {
  TDataSession session;
  session.Connected = true;
  // While Connected is set, both setters leave their fields alone and raise no error. A caller has
  // to make the calls again after the connection ends, as is done below.
  session.SetRemote(true);
  session.SetNoCompression(false);
  EXPECT_FALSE(session.Remote);
  EXPECT_TRUE(session.NoCompression);
  session.Connected = false;
  session.SetRemote(true);
  session.SetNoCompression(false);
  EXPECT_TRUE(session.Remote);
  EXPECT_FALSE(session.NoCompression);
}

TEST(DataSessionTest, RemoteLocalOnlyDirectoriesAreSharedByName) {
  TDataSession session;
  session.Remote = true;
  session.RemotePort = kNobodyListens;
  // With the third argument true the name alone identifies the directory, compared without outer
  // blanks or case. The path is dropped, and opening succeeds even though the port refuses
  // connections.
  TDataDirectory& a = session.OpenDataDirectory("Resultados", "/ignored", true);
  TDataDirectory& b = session.OpenDataDirectory(" resultados ", "", true);
  TDataDirectory& c = session.OpenDataDirectory("Otros", "/ignored", true);
  EXPECT_EQ(&a, &b);
  EXPECT_NE(&a, &c);
  EXPECT_EQ(a.GetReferenceCount(), 2);
  EXPECT_EQ(a.GetDirectoryPath(), "");
  // The spelling of the first open is kept; the later " resultados " only adds a reference.
  EXPECT_EQ(a.GetDirectoryName(), "Resultados");
  // Every table operation needs the server (and it cannot be reached).
  EXPECT_EQ(ErrorCodeOf([&] { a.TableExists("T", false); }), ORDO_REMOTECONNECT);
  // Two opens need two closes. After the second one the session holds only "Otros", and a and b,
  // which are the same object, must not be used any more.
  session.CloseDataDirectory(&a, true);
  session.CloseDataDirectory(&a, true);
  EXPECT_EQ(session.GetDirectoryCount(), 1u);
}

TEST(DataSessionTest, PathsAreTrimmedAndEndedAndThePrivateDirFallsBackToAUserFolder) {
  TDataSession session;
  // With a null buffer getcwd allocates the result itself, so it has to be released with free.
  char* cwd = getcwd(nullptr, 0);
  EXPECT_EQ(session.StartDirectory, std::string(cwd) + "/");
  free(cwd);

  // Blanks are trimmed and one closing slash is ensured, but a relative path such as "datos" stays
  // relative. A blank path stays empty instead of turning into "/", which would mean the root
  // folder.
  const struct {
    const char* Given;
    const char* Stored;
  } cases[] = {
      {"  /x/y ", "/x/y/"}, {"/x/y/", "/x/y/"}, {"datos", "datos/"}, {"   ", ""}, {"", ""}};
  // The order of the rows matters: the last one leaves PrivateDir empty, and the fallback checks
  // after the loop depend on that.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Given);
    session.SetPrivateDir(c.Given);
    EXPECT_EQ(session.PrivateDir, c.Stored);
  }
  // Empty: the per-user folder under the temporary folder, never the
  // current one.
  const std::string fallback = session.GetPrivateDir();
  EXPECT_NE(fallback, session.StartDirectory);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(fallback.rfind(platform::GetTempDirectory(), 0), 0u);
  EXPECT_EQ(fallback.back(), '/');
  struct stat st {};
  ASSERT_EQ(lstat(fallback.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask removes the file type bits from st_mode. What remains must be exactly 0700, access
  // for the owner only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A new session starts with that folder.
  EXPECT_EQ(TDataSession().PrivateDir, fallback);
}

TEST(DataSessionTest, UserFolderTakenBySomethingElseIsNeverUsed) {
  TTempFolder temp;
  const char* old = getenv("TMPDIR");
  // The text is copied because the setenv call below may invalidate the pointer that getenv
  // returned.
  const std::string saved = old != nullptr ? old : "";
  setenv("TMPDIR", temp.Path().c_str(), 1);
  // This is the name the per-user folder would normally get, so a plain file here forces
  // UserTempDirectory to choose another one.
  const std::string taken = temp.File("ordo-" + std::to_string(getuid()));
  platform::test::WriteFileText(taken, "not a folder");
  const std::string folder = UserTempDirectory();
  // A folder of ours with wider rights is narrowed instead.
  const std::string again = UserTempDirectory();
  // TMPDIR is restored before the checks, since a failing ASSERT leaves the function at once and
  // would let later tests run with a deleted folder. A variable that was unset is unset again, not
  // set to empty.
  if (old != nullptr) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  EXPECT_NE(folder, taken + "/");
  // The replacement folder must still lie under the redirected TMPDIR.
  EXPECT_EQ(folder.rfind(temp.Path(), 0), 0u);
  struct stat st {};
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The file in the way is neither removed nor overwritten.
  EXPECT_EQ(platform::test::ReadFileText(taken), "not a folder");
  EXPECT_NE(again, taken + "/");
}

TEST(DataSessionTest, PasswordsCompareByteForByte) {
  TDataSession session;
  // Adding an empty password is accepted without error, but it can't be found afterwards.
  session.AddPassword("");
  EXPECT_FALSE(session.FindPassword(""));
  session.AddPassword("Clave");
  session.AddPassword("Clave");
  session.AddPassword("clave");
  EXPECT_TRUE(session.FindPassword("Clave"));
  EXPECT_TRUE(session.FindPassword("clave"));
  EXPECT_FALSE(session.FindPassword("CLAVE"));
  // A duplicate was kept once: one removal takes it.
  session.RemovePassword("Clave");
  EXPECT_FALSE(session.FindPassword("Clave"));
  EXPECT_TRUE(session.FindPassword("clave"));
  // Removing a password that was never added does nothing.
  session.RemovePassword("nunca");
  // Entries hold at most 255 characters.
  const std::string longer(300, 'x');
  // The 300 characters are cut to 255, so the entry is found under its first 255 characters.
  session.AddPassword(longer);
  EXPECT_TRUE(session.FindPassword(std::string(255, 'x')));
  session.RemoveAllPasswords();
  EXPECT_FALSE(session.FindPassword("clave"));
  EXPECT_FALSE(session.FindPassword(std::string(255, 'x')));
}

TEST(DataSessionTest, ProgressPercentStep) {
  // The step is 100 divided by Steps, rounded down: 3 gives 33 and 200 gives 0. Zero steps count
  // as a single step of 100, which avoids a division by zero.
  const struct {
    uint16_t Steps, Percent;
  } cases[] = {{0, 100}, {1, 100}, {3, 33}, {20, 5}, {200, 0}};
  TDataSession session;
  for (const auto& c : cases) {
    session.SetProgressSteps(c.Steps);
    EXPECT_EQ(session.GetProgressPercentStep(), c.Percent) << c.Steps;
  }
}

TEST(DataSessionTest, LocalDirectoriesAreSharedByFolder) {
  TTempFolder temp;
  ASSERT_EQ(mkdir(temp.File("Datos").c_str(), 0700), 0);
  ASSERT_EQ(symlink(temp.File("Datos").c_str(), temp.File("Enlace").c_str()), 0);
  TDataSession session;
  TDataDirectory& first = session.OpenDataDirectory("Vudidor", temp.File("Datos"));
  // A closing slash, outer blanks, a symbolic link and different case must all lead to the folder
  // opened first. "DATOS" can match "Datos" because no folder with that exact spelling exists.
  const std::string spellings[] = {temp.File("Datos/"), "  " + temp.File("Datos") + "  ",
                                   temp.File("Enlace"), temp.File("DATOS")};
  for (const std::string& spelling : spellings) {
    SCOPED_TRACE(spelling);
    EXPECT_EQ(&session.OpenDataDirectory("Otro", spelling), &first);
  }
  // The first open plus the four spellings make five references. The name "Otro" given by the
  // later opens does not replace "Vudidor".
  EXPECT_EQ(first.GetReferenceCount(), 5);
  EXPECT_EQ(first.GetDatabaseName(), "Vudidor");
  EXPECT_EQ(first.GetDirectoryPath(), CanonicalDirectoryPath(temp.File("Datos")));
  EXPECT_EQ(first.GetDirectoryName(), first.GetDirectoryPath());

  // Two folders that differ only in case are two directories.
  ASSERT_EQ(mkdir(temp.File("datos").c_str(), 0700), 0);
  // Now that "datos" exists, the exact spelling wins over a match that ignores case. This needs a
  // file system that tells case apart; elsewhere the mkdir above would fail.
  TDataDirectory& lower = session.OpenDataDirectory("Vudidor", temp.File("datos"));
  EXPECT_NE(&lower, &first);
  EXPECT_EQ(session.GetDirectoryCount(), 2u);

  // Four closes bring the count from 5 to 1, so the directory is still held; the fifth removes it.
  for (int i = 0; i < 4; ++i) session.CloseDataDirectory(&first);
  EXPECT_EQ(session.GetDirectoryCount(), 2u);
  session.CloseDataDirectory(&first);
  EXPECT_EQ(session.GetDirectoryCount(), 1u);
  // Gone: a further close is not even looked at.
  session.CloseDataDirectory(&first);
  session.CloseDataDirectory(nullptr);
  EXPECT_EQ(session.GetDirectoryCount(), 1u);
}

TEST(DataSessionTest, MemoryAndEmptyPaths) {
  TDataSession session;
  TDataDirectory& memory = session.OpenDataDirectory("Memory", "");
  // The name "Memory" in any case together with a blank path selects the one memory directory,
  // which is shared and counted like the others.
  EXPECT_EQ(&session.OpenDataDirectory("MEMORY", "  "), &memory);
  EXPECT_EQ(memory.GetDirectoryPath(), "");
  EXPECT_TRUE(memory.IsMemory());
  EXPECT_EQ(memory.GetReferenceCount(), 2);
  // With a path that is not blank, even the name "Memory" gets a directory at that path, trimmed
  // and ended with a slash.
  EXPECT_EQ(session.OpenDataDirectory("Memory", " /m ").GetDirectoryPath(), "/m/");
  // An empty path of any other database is the start directory.
  TDataDirectory& start = session.OpenDataDirectory("Vudidor", "");
  EXPECT_EQ(start.GetDirectoryPath(), CanonicalDirectoryPath(session.StartDirectory));
  EXPECT_FALSE(start.IsMemory());
}

TEST(DataSessionTest, HostHooksAreCalledOnlyWhenSet) {
  TDataSession session;
  // Start values that no hook below produces, so an unset hook that still wrote to its argument
  // would be noticed.
  std::string path = "sin cambio";
  uint8_t flag = 9;
  TDataDirectory& directory = session.OpenDataDirectory("Memory", "");
  session.GetMemoryDirectory(path);
  session.GetDatabaseDirectory("Db", path);
  session.GetDatabaseFlag("Db", flag);
  // Without a hook the check simply returns, so the operation is allowed.
  session.CheckDatabaseRight(directory, kRightInsert);
  EXPECT_EQ(path, "sin cambio");
  EXPECT_EQ(flag, 9);

  std::string rightsAsked;
  session.MemoryDirectoryCallback = [](std::string& p) { p = "/memoria/"; };
  session.DatabaseDirectoryCallback = [](std::string_view db, std::string& p) {
    p = "/bases/" + std::string(db) + "/";
  };
  // Returns the length of the name, so "Db" must give 2, which also proves that the name reached
  // the hook.
  session.DatabaseFlagCallback = [](std::string_view db) { return uint8_t(db.size()); };
  session.DatabaseRightCallback = [&](TDataDirectory& d, uint8_t op) {
    rightsAsked = d.GetDatabaseName() + ":" + std::to_string(op);
  };
  session.GetMemoryDirectory(path);
  EXPECT_EQ(path, "/memoria/");
  session.GetDatabaseDirectory("Db", path);
  EXPECT_EQ(path, "/bases/Db/");
  session.GetDatabaseFlag("Db", flag);
  EXPECT_EQ(flag, 2);
  session.CheckDatabaseRight(directory, kRightDrop);
  EXPECT_EQ(rightsAsked, "Memory:6");
}

}  // namespace
}  // namespace ordo
