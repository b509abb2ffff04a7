// Open tables of a remote session: the server holds the files and locks, the
// table keeps the bookkeeping and reads the table's state from replies,
// checked like headers read from disk.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>

#include "engine/cursor/data_directory.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/cursor/testing/fake_table_server.h"
#include "engine/cursor/testing/remote_fixture.h"
#include "engine/cursor/testing/remote_table_images.h"
#include "engine/files/file_list.h"
#include "engine/storage/testing/storage_fakes.h"
#include "platform/testing/temp_folder.h"

namespace ordo {
namespace {

using test::ErrorCodeOf;
using test::Frame;
using test::LeI64;
using test::LeU32;
using test::LeU8;
using test::SampleTableLayout;
using test::TEngineFixture;

// A remote session that is never connected, with a directory made without a
// request: enough for the table's own remote branches.
struct TRemoteTables {
  TRemoteTables() {
    Session.Remote = true;
    // Versions are written as one number, 30800 being 3.08. Tests for another server overwrite it
    // before they read a reply.
    Session.ServerVersion = 30800;
    Directory = &Session.OpenDataDirectory("Remoto", "", true);
  }
  TDataTable& Open(const char* name) {
    TDataTable* table = nullptr;
    // EXPECT is used because gtest's ASSERT macros need a function returning void, and this one
    // returns the table.
    EXPECT_EQ(Directory->OpenTable(name, {}, table), 0);
    return *table;
  }
  TDataSession Session;
  // Points at the directory the session handed out; nothing here deletes it.
  TDataDirectory* Directory = nullptr;
};

// A reply holding the parameters, as the session would have received it.
TReplyMessage Reply(const std::vector<std::string>& params) {
  return test::ReplyOf(Frame(0, params));
}

TEST(RemoteTableTest, OpeningClosingAndRecordLocksKeepOnlyTheBookkeeping) {
  platform::test::TTempFolder folder;
  TRemoteTables remote;
  TDataTable& table = remote.Open("Temas");
  EXPECT_TRUE(table.GetFilesOpen());
  EXPECT_EQ(table.GetOpenCount(), 1);
  // The table counts as open although no local data file is, so GetFilesOpen says nothing about
  // local handles in a remote session.
  EXPECT_FALSE(table.GetDataFile().IsOpen);
  // The server locks; the table records.
  EXPECT_FALSE(table.LockRecord(5));
  EXPECT_TRUE(table.IsRecordLocked(5));
  table.UnlockRecord(5);
  EXPECT_FALSE(table.IsRecordLocked(5));
  // The table's own list decides this: record 5 was released just above, so a second unlock is an
  // error here too.
  EXPECT_EQ(ErrorCodeOf([&] { table.UnlockRecord(5); }), ORDO_UNLOCKFAILED);
  table.LockRecord(6);
  // The table is closed with this lock and its cursor mark still in place, and the close must
  // succeed all the same.
  table.MarkCursorLock(6);
  EXPECT_EQ(remote.Directory->CloseTable(&table, {.DiscardTemporary = true}), 0);
  EXPECT_EQ(remote.Directory->GetTableCount(), 0u);

  TDataTable* created = nullptr;
  // A full path inside the temporary folder, so the check at the end knows where a file made by
  // mistake would be.
  const std::string name = folder.File("Nueva");
  ASSERT_EQ(
      remote.Directory->CreateTable(name, SampleTableLayout().Definition(), false, false, created),
      0);
  EXPECT_TRUE(created->GetFilesOpen());
  EXPECT_EQ(created->GetOpenCount(), 1);
  EXPECT_EQ(remote.Directory->CloseTable(created, {.DiscardTemporary = true}), 0);
  EXPECT_EQ(remote.Directory->RenameTable(name, name + "2", false, false), 0);
  EXPECT_EQ(remote.Directory->DeleteTable(name, false), 0);
  // Nothing of it was made here.
  EXPECT_FALSE(EngineFileExists(name + ".DAT", false));
}

using test::ImagesOfATable;
using test::THeaderImages;

TEST(RemoteTableTest, TheStateOfAnOpenIsReadFromTheReplyByTheServersVersion) {
  TEngineFixture engine;
  const THeaderImages images = ImagesOfATable(engine);
  // Puts the parameters in the order the table reads them: the flags, the data header, one
  // descriptor per field, the index header and the blob header. The list is taken by value, so
  // each case keeps its own flags unchanged.
  const auto headers = [&](std::vector<std::string> params) {
    params.push_back(images.Data);
    params.insert(params.end(), images.Fields.begin(), images.Fields.end());
    params.push_back(images.Index);
    params.push_back(images.Blob);
    return params;
  };
  // A 3.08 reply starts with two bytes, read-only and then read-only on disk; a 3.06 reply has
  // only the second. Read-only on disk implies read-only, so the flags 0 and 1 give true for both.
  const struct {
    const char* Name;
    int64_t Version;
    std::vector<std::string> Flags;
    bool ReadOnly, DiskReadOnly;
  } cases[] = {
      {"3.08, read-only", 30800, {LeU8(1), LeU8(0)}, true, false},
      {"3.08, read-only on disk", 30800, {LeU8(0), LeU8(1)}, true, true},
      {"3.08, writable", 30800, {LeU8(0), LeU8(0)}, false, false},
      {"3.06: no read-only byte", 30600, {LeU8(0)}, false, false},
      {"3.06, read-only on disk", 30600, {LeU8(1)}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TRemoteTables remote;
    // Has to be set before the state is read, since it decides how many flag bytes are expected.
    // With the wrong version every later parameter would be taken for its neighbour.
    remote.Session.ServerVersion = c.Version;
    TDataTable& table = remote.Open("Origen");
    TReplyMessage reply = Reply(headers(c.Flags));
    table.ReadRemoteState(reply);
    EXPECT_EQ(table.GetReadOnly(), c.ReadOnly);
    EXPECT_EQ(table.GetDiskReadOnly(), c.DiskReadOnly);
    EXPECT_EQ(table.GetFieldCount(), 4);
    EXPECT_EQ(table.GetBlobFieldCount(), 1);
    EXPECT_EQ(table.GetIndexCount(), 1);
    TFieldDescriptor field{};
    ASSERT_TRUE(table.GetFieldDescriptorByName("NOTAS", field));
    EXPECT_EQ(field.FieldType, eftBlob);
    // Nothing may be left over: a remaining parameter would mean that the reader and the reply
    // disagree about the layout.
    EXPECT_FALSE(reply.HasParam());
  }
}

TEST(RemoteTableTest, ABrokenStateReplyIsRefusedLikeABrokenHeader) {
  TEngineFixture engine;
  const THeaderImages images = ImagesOfATable(engine);
  std::string badVersion = images.Blob;
  badVersion[8] = static_cast<char>(badVersion[8] + 1);  // the format version byte
  // Two kinds of failure are told apart. A parameter that is missing or of the wrong width, such
  // as four bytes for a one-byte flag, raises ORDO_UNCOMPRESS; a header that arrives but is too
  // short or of another version raises ORDO_HEADERCORRUPT.
  const struct {
    const char* Name;
    std::vector<std::string> Params;
    uint16_t Raised;
  } cases[] = {
      {"data header cut short", {LeU8(0), LeU8(0), images.Data.substr(0, 126)}, ORDO_HEADERCORRUPT},
      {"descriptors missing", {LeU8(0), LeU8(0), images.Data, images.Fields[0]}, ORDO_UNCOMPRESS},
      {"blob header missing",
       {LeU8(0), LeU8(0), images.Data, images.Fields[0], images.Fields[1], images.Fields[2],
        images.Fields[3], images.Index},
       ORDO_UNCOMPRESS},
      {"blob header of another version",
       {LeU8(0), LeU8(0), images.Data, images.Fields[0], images.Fields[1], images.Fields[2],
        images.Fields[3], images.Index, badVersion},
       ORDO_HEADERCORRUPT},
      {"flags of another width", {LeU32(0)}, ORDO_UNCOMPRESS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case gets a fresh session and table, so no state from a reply that was read halfway
    // reaches the next one.
    TRemoteTables remote;
    TDataTable& table = remote.Open("Origen");
    TReplyMessage reply = Reply(c.Params);
    EXPECT_EQ(ErrorCodeOf([&] { table.ReadRemoteState(reply); }), c.Raised);
    EXPECT_FALSE(table.GetReadOnly());
  }
}

TEST(RemoteTableTest, CountersComeFromTheReplyOrFromAKeptReply) {
  TEngineFixture engine;
  const THeaderImages images = ImagesOfATable(engine);
  TRemoteTables remote;
  TDataTable& table = remote.Open("Origen");
  TReplyMessage state = Reply({LeU8(0), LeU8(0), images.Data, images.Fields[0], images.Fields[1],
                               images.Fields[2], images.Fields[3], images.Index, images.Blob});
  table.ReadRemoteState(state);
  // Record count, last record id, last update (a date number, 8 bytes) and
  // the index's record count.
  const auto update = [](double days) { return LeI64(std::bit_cast<int64_t>(days)); };
  // The values all differ, so a mixed-up order would show: 12 is the physical count, 30 the last
  // id and 11 the count taken from the index, which GetRecordCount returns.
  TReplyMessage counters = Reply({LeU32(12), LeU32(30), update(45000.5), LeU32(11)});
  table.ReadRemoteCounters(counters);
  EXPECT_EQ(table.GetPhysicalRecordCount(), 12u);
  EXPECT_EQ(table.GetLastRecordID(), 30u);
  EXPECT_EQ(table.GetRecordCount(), 11u);
  TReplyMessage kept;
  // The fifth parameter stands for what follows the counters in a kept reply. Reading them must
  // take exactly four parameters, so that the next read finds this text.
  kept.Keep(Reply({LeU32(14), LeU32(33), update(45001.0), LeU32(13), "next item"}));
  table.ReadBufferedCounters(kept);
  EXPECT_EQ(table.GetPhysicalRecordCount(), 14u);
  EXPECT_EQ(table.GetLastRecordID(), 33u);
  EXPECT_EQ(table.GetRecordCount(), 13u);
  EXPECT_EQ(GetReplyText(kept), "next item");
  // Two of the four counters are missing, which is refused like any other missing parameter.
  TReplyMessage cut = Reply({LeU32(14), LeU32(33)});
  EXPECT_EQ(ErrorCodeOf([&] { table.ReadRemoteCounters(cut); }), ORDO_UNCOMPRESS);
}

}  // namespace
}  // namespace ordo
