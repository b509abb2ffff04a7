// Directories of a remote session: opened and closed by request and shared
// by name, their table names, table existence and transactions asked of the
// server with the directory's handle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/cursor/data_directory.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/testing/remote_fixture.h"
#include "engine/storage/testing/storage_fakes.h"

namespace ordo {
namespace {

using test::ErrorCodeOf;
using test::Frame;
using test::LeU32;
using test::LeU8;
using test::TRemoteFixture;

class RemoteDirectoryTest : public ::testing::Test, public TRemoteFixture {};

TEST_F(RemoteDirectoryTest, DirectoriesAreOpenedAndClosedByRequestAndSharedByName) {
  ScriptConnect()
      .Expect(Frame(5, {" Examenes"}))
      .Send(Frame(0, {LeU32(0x0A0B0C0D)}))
      .Expect(Frame(5, {"Nada"}))
      .Send(Frame(ORDO_REMOTENODB, {"ana", "Nada", "", "", "", ""}))
      .Expect(Frame(5, {"Otros"}))
      .Send(Frame(0, {LeU32(2)}))
      .Expect(Frame(6, {LeU32(0x0A0B0C0D)}))
      .Send(Frame(0, {}))
      // The server goes away while a directory is closed: it is freed all the same.
      .Expect(Frame(6, {LeU32(2)}))
      .Close();
  Server.Start();
  Session.Connect();
  TDataDirectory& a = Session.OpenDataDirectory(" Examenes", "/ignorado");
  TDataDirectory& b = Session.OpenDataDirectory("examenes", "");
  EXPECT_EQ(&a, &b);
  EXPECT_EQ(a.GetRemoteHandle(), 0x0A0B0C0Du);
  EXPECT_EQ(a.GetReferenceCount(), 2);
  EXPECT_EQ(a.GetDirectoryPath(), "");
  EXPECT_EQ(a.GetDirectoryName(), " Examenes");
  // Refused by the server: no directory.
  EXPECT_EQ(ErrorCodeOf([&] { Session.OpenDataDirectory("Nada", ""); }), ORDO_REMOTENODB);
  EXPECT_EQ(Session.GetDirectoryCount(), 1u);
  TDataDirectory& c = Session.OpenDataDirectory("Otros", "");
  // The SQL engine's local-only directory asks nothing.
  TDataDirectory& results = Session.OpenDataDirectory("Resultados", "", true);
  EXPECT_EQ(results.GetRemoteHandle(), 0u);
  Session.CloseDataDirectory(&results, true);
  Session.CloseDataDirectory(&a);  // one reference left: no request
  Session.CloseDataDirectory(&a);
  EXPECT_EQ(ErrorCodeOf([&] { Session.CloseDataDirectory(&c); }), 0);
  EXPECT_EQ(Session.GetDirectoryCount(), 0u);
  EXPECT_FALSE(Session.Connected);
  EXPECT_TRUE(Server.Finish()) << Server.Report();
}

TEST_F(RemoteDirectoryTest, TableNamesExistenceAndTransactionsGoWithTheHandle) {
  ScriptConnect()
      .Expect(Frame(5, {"Examenes"}))
      .Send(Frame(0, {LeU32(9)}))
      .Expect(Frame(4, {LeU32(9)}))
      .Send(Frame(0, {LeU32(2), "Temas", "Preguntas"}))
      .Expect(Frame(46, {LeU32(9), "Temas", LeU8(0)}))
      .Send(Frame(0, {LeU8(1)}))
      .Expect(Frame(46, {LeU32(9), "Nada", LeU8(1)}))
      .Send(Frame(0, {LeU8(0)}))
      .Expect(Frame(11, {LeU32(9)}))
      .Send(Frame(0, {}))
      .Expect(Frame(12, {LeU32(9), LeU8(1), LeU8(0)}))
      .Send(Frame(0, {}))
      .Expect(Frame(11, {LeU32(9)}))
      .Send(Frame(0, {}))
      .Expect(Frame(13, {LeU32(9)}))
      .Send(Frame(0, {}))
      // A count that promises more names than the reply holds.
      .Expect(Frame(4, {LeU32(9)}))
      .Send(Frame(0, {LeU32(0xFFFFFFFF), "Uno"}))
      .ExpectClosed();
  Server.Start();
  Session.Connect();
  TDataDirectory& directory = Session.OpenDataDirectory("Examenes", "");
  std::vector<std::string> names = {"viejo"};
  directory.GetTableNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{"Temas", "Preguntas"}));
  EXPECT_TRUE(directory.TableExists("Temas", false));
  EXPECT_FALSE(directory.TableExists("Nada", true));
  directory.StartTransaction();
  EXPECT_TRUE(directory.GetInTransaction());
  directory.StartTransaction();  // already in one: nothing sent
  directory.CommitTransaction();
  EXPECT_FALSE(directory.GetInTransaction());
  // The SQL engine mirroring the server's transaction sends nothing.
  directory.StartTransaction(true);
  directory.RollbackTransaction(true);
  directory.StartTransaction();
  directory.RollbackTransaction();
  EXPECT_FALSE(directory.GetInTransaction());
  EXPECT_EQ(ErrorCodeOf([&] { directory.GetTableNames(names); }), ORDO_UNCOMPRESS);
  Session.Disconnect();
  EXPECT_TRUE(Server.Finish()) << Server.Report();
}

}  // namespace
}  // namespace ordo
