// Datasets of several processes on one table: the lock protocols, change
// detection, bookmarks of records another process deleted, a process
// killed while it edits, and a soak of many writers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/cursor/testing/cursor_rows.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/dataset/ordo_database.h"
#include "engine/dataset/ordo_dataset.h"
#include "engine/dataset/ordo_table.h"
#include "engine/dataset/testing/components_fixture.h"
#include "engine/dataset/testing/cursor_dataset.h"
#include "engine/dataset/testing/dataset_commands.h"
#include "engine/files/engine_error.h"
#include "platform/testing/child_process.h"
#include "toolkit/data/data_source.h"
#include "toolkit/data/testing/recording_link.h"

namespace ordo::test {
namespace {

using platform::test::TChildProcess;

// The text a child answers when a command meets an engine error, so a reply can be compared whole
// with the expected code.
std::string Code(uint16_t code) {
  return "err " + std::to_string(code);
}

// An unset variable gives the fallback as it is. A set one is raised to at least 1, so "0", a
// negative number or text without digits all give 1 and the soak never runs with no process or no
// step.
int64_t EnvNumber(const char* name, int64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr ? std::max<int64_t>(1, std::atoll(text)) : fallback;
}

// Key lists count fields from 1: {1} is ID and {2} is NOMBRE. NUMERO is in neither index, so a
// change to it alone leaves both indexes as they are.
TTableLayout TopicsLayout() {
  TTableLayout layout;
  layout.Fields = {
      {"ID", eftInteger, 0, efsAutoInc}, {"NOMBRE", eftString, 20}, {"NUMERO", eftInteger}};
  layout.Primary = {"", {1}, true};
  layout.Secondary = {{"PorNombre", {2}}};
  return layout;
}

// Two processes share the table Temas: the test's own datasets, called a in the tests, and the
// child's dataset, addressed as b through text commands. Call waits for each reply, so the steps
// of the two sides run strictly in the order written.
class OrdoDataSetMpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_.CreateTable("Temas", TopicsLayout());
    FillTable(engine_.Directory(), "Temas", 5, [](uint32_t i) {
      return TRecordValues{std::monostate(), "tema" + std::to_string(i), int64_t(i)};
    });
    // Children first: a child copies the parent as it is.
    child_ = std::make_unique<TChildProcess>(EngineCommands(AddDataSetCommands));
    // The directory is set before dopen, which names only the table.
    EXPECT_EQ(Call("dir " + engine_.FolderPath()), "ok");
    EXPECT_EQ(Call("retries 2 1"), "ok");
    EXPECT_EQ(Call("tablelock 20 1"), "ok");
    EXPECT_EQ(Call("dopen b Temas"), "ok");
  }
  // Each call makes a further dataset with owner_ as its owner, so tests drop the pointer; one
  // that wants it gone sooner deletes it.
  TCursorDataSet* Open(const std::string& index = {}) {
    auto* data = new TCursorDataSet(&owner_, engine_.Directory(), "Temas", index);
    data->Open();
    return data;
  }
  std::string Call(const std::string& command) { return child_->Call(command); }
  // The child's dataset on the record of id n (it reads in primary order).
  void ChildTo(int n) {
    // Walks from the first record and asks for the ID before each step: for n = 3 that is two
    // dnext calls. After ten steps it gives up and the last check reports the miss. A failed
    // ASSERT leaves only this helper, so the calling test carries on.
    ASSERT_EQ(Call("dfirst b"), "ok");
    for (int i = 0; i < 10 && Call("dget b ID") != "ok " + std::to_string(n); ++i)
      ASSERT_EQ(Call("dnext b"), "ok");
    ASSERT_EQ(Call("dget b ID"), "ok " + std::to_string(n));
  }
  // Gives 0 when the action throws nothing. Only engine errors are turned into codes; another
  // exception passes through and fails the test.
  static uint16_t CodeOf(const std::function<void()>& action) {
    try {
      action();
    } catch (const EOrdoEngineError& error) {
      return error.ErrorCode;
    }
    return 0;
  }

  // Members are destroyed in reverse order: the child first, then the owner with the datasets, and
  // last the engine they were opened on.
  TEngineFixture engine_;
  tk::TComponent owner_{nullptr};
  std::unique_ptr<TChildProcess> child_;
};

TEST_F(OrdoDataSetMpTest, PessimisticEditsAreRefusedWhileAnotherProcessEdits) {
  TCursorDataSet* a = Open();
  a->MoveBy(1);
  a->Edit();
  ChildTo(2);
  EXPECT_EQ(Call("dedit b"), Code(ORDO_RECLOCKFAILED));
  // The first number is the dataset's state: 1 after this refused edit, against 2 in the
  // optimistic test below, where the edit stays open.
  EXPECT_EQ(Call("dstate b"), "ok 1 2 5 0 0");
  // Another record is free.
  ChildTo(3);
  EXPECT_EQ(Call("dedit b"), "ok");
  EXPECT_EQ(Call("dcancel b"), "ok");
  // Cancel must give up the record lock though nothing was posted; the child's next edit of record
  // 2 depends on it.
  a->Cancel();
  ChildTo(2);
  EXPECT_EQ(Call("dedit b"), "ok");
  EXPECT_EQ(Call("dset b NOMBRE hijo"), "ok");
  EXPECT_EQ(Call("dpost b"), "ok");
  a->Refresh();
  EXPECT_EQ(a->FieldByName("NOMBRE")->AsString(), "hijo");
  // Now the child holds it: the parent's edit is refused in turn.
  EXPECT_EQ(Call("dedit b"), "ok");
  EXPECT_EQ(CodeOf([&] { a->Edit(); }), ORDO_RECLOCKFAILED);
  // The refused edit leaves the dataset browsing, so the same call can be tried again once the
  // child cancels.
  EXPECT_EQ(a->State(), tk::dsBrowse);
  EXPECT_EQ(Call("dcancel b"), "ok");
  a->Edit();
  a->Cancel();
}

TEST_F(OrdoDataSetMpTest, AnOptimisticPostOfAChangedRecordKeepsTheEdit) {
  // The child's optimistic edit holds no lock on record 2, which is why the parent can edit and
  // post that record while the child is still editing.
  ASSERT_EQ(Call("protocol 1"), "ok");
  ChildTo(2);
  ASSERT_EQ(Call("dedit b"), "ok");
  ASSERT_EQ(Call("dset b NOMBRE optimista"), "ok");
  // Meanwhile this process changes the record.
  TCursorDataSet* a = Open();
  a->MoveBy(1);
  a->Edit();
  a->FieldByName("NUMERO")->SetAsInteger(222);
  a->Post();
  EXPECT_EQ(Call("dpost b"), Code(ORDO_KEYORRECDELETED));
  EXPECT_EQ(Call("dstate b"), "ok 2 2 5 0 0");  // still editing
  EXPECT_EQ(Call("dget b NOMBRE"), "ok optimista");
  // The refused post left the edit open, so it is cancelled first. The refresh then brings in 222,
  // and the second edit starts from the current record: at the end it holds both the child's name
  // and the parent's number.
  EXPECT_EQ(Call("dcancel b"), "ok");
  EXPECT_EQ(Call("drefresh b"), "ok");
  EXPECT_EQ(Call("dget b NUMERO"), "ok 222");
  EXPECT_EQ(Call("dedit b"), "ok");
  EXPECT_EQ(Call("dset b NOMBRE optimista"), "ok");
  EXPECT_EQ(Call("dpost b"), "ok");
  a->Refresh();
  EXPECT_EQ(a->FieldByName("NOMBRE")->AsString(), "optimista");
  EXPECT_EQ(a->FieldByName("NUMERO")->AsInteger(), 222);
}

TEST_F(OrdoDataSetMpTest, WithStrictDetectionAnotherProcessPostShowsAtTheNextRead) {
  engine_.Session().SetStrictChangeDetection(true);
  TCursorDataSet* a = Open();
  ChildTo(2);
  ASSERT_EQ(Call("dedit b"), "ok");
  ASSERT_EQ(Call("dset b NOMBRE nuevo"), "ok");
  ASSERT_EQ(Call("dpost b"), "ok");
  // The first move onto record 2 comes after the child's post. The second post below happens while
  // the dataset already stands there, and no move reads the record again, hence the Refresh.
  a->Next();
  EXPECT_EQ(a->FieldByName("NOMBRE")->AsString(), "nuevo");
  ASSERT_EQ(Call("dedit b"), "ok");
  ASSERT_EQ(Call("dset b NOMBRE otra"), "ok");
  ASSERT_EQ(Call("dpost b"), "ok");
  a->Refresh();
  EXPECT_EQ(a->FieldByName("NOMBRE")->AsString(), "otra");
  // A record the other process appends is counted and reached.
  ASSERT_EQ(Call("dappend b"), "ok");
  ASSERT_EQ(Call("dset b NOMBRE sexto"), "ok");
  ASSERT_EQ(Call("dpost b"), "ok");
  a->Last();
  EXPECT_EQ(a->RecordCount(), 6);
  EXPECT_EQ(a->FieldByName("NOMBRE")->AsString(), "sexto");
}

// The change checks made without a lock (strict detection's check at each
// read, a record lock's check, the read after an own post) read the files'
// stored counters: a post of another process that moves only the data
// file's counter (a field no index holds) is seen at each of them.
TEST_F(OrdoDataSetMpTest, WithStrictDetectionEachReadOfACachedRowSeesTheOtherProcessesPost) {
  engine_.Session().SetStrictChangeDetection(true);
  TCursorDataSet* a = Open();
  // A whole pass first: every row is held in this process's memory.
  for (int i = 0; i < 5; ++i) a->Next();
  // Back to record 1, so that each round's Next lands on the record the child has just posted. In
  // the round for n = 3 the child writes 103, and the move from 2 to 3 must show 103 and not the
  // value held from the first pass.
  a->First();
  for (int n = 2; n <= 5; ++n) {
    SCOPED_TRACE(n);
    ChildTo(n);
    ASSERT_EQ(Call("dedit b"), "ok");
    ASSERT_EQ(Call("dset b NUMERO " + std::to_string(100 + n)), "ok");
    ASSERT_EQ(Call("dpost b"), "ok");
    a->Next();
    EXPECT_EQ(a->FieldByName("ID")->AsInteger(), n);
    EXPECT_EQ(a->FieldByName("NUMERO")->AsInteger(), 100 + n);
  }
}

// Each round sets two changes of one record against each other. In round 1 the parent posts 201,
// the child posts "hijo1", the parent's edit is refused until it refreshes, and its 301 must then
// stand beside "hijo1".
TEST_F(OrdoDataSetMpTest, AnEditAfterAnotherProcessChangedTheRecordSinceTheOwnPostLosesNothing) {
  TCursorDataSet* a = Open();
  a->Next();
  ASSERT_EQ(a->FieldByName("ID")->AsInteger(), 2);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    a->Edit();
    a->FieldByName("NUMERO")->SetAsInteger(200 + round);
    a->Post();
    // The other process, its view refreshed, changes another field of the
    // same record.
    ChildTo(2);
    // Without the refresh the child would be editing over the parent's post, the very case that is
    // refused to the parent below.
    ASSERT_EQ(Call("drefresh b"), "ok");
    ASSERT_EQ(Call("dedit b"), "ok");
    const std::string name = "hijo" + std::to_string(round);
    ASSERT_EQ(Call("dset b NOMBRE " + name), "ok");
    ASSERT_EQ(Call("dpost b"), "ok");
    // The edit start finds the record changed under the shown one.
    EXPECT_EQ(CodeOf([&] { a->Edit(); }), ORDO_KEYORRECDELETED);
    EXPECT_EQ(a->State(), tk::dsBrowse);
    a->Refresh();
    EXPECT_EQ(a->FieldByName("NOMBRE")->AsString(), name);
    a->Edit();
    a->FieldByName("NUMERO")->SetAsInteger(300 + round);
    a->Post();
    ASSERT_EQ(Call("drefresh b"), "ok");
    EXPECT_EQ(Call("dget b NOMBRE"), "ok " + name);
    EXPECT_EQ(Call("dget b NUMERO"), "ok " + std::to_string(300 + round));
  }
}

TEST_F(OrdoDataSetMpTest, ABookmarkOfARecordDeletedElsewhereLandsOnTheNearest) {
  engine_.Session().SetStrictChangeDetection(true);
  // Both passes use the same table, so deletions add up. The first deletes ID 3, lands on 4 and
  // counts 4 records. The second finds 1, 2, 4, 5, deletes 4, lands on 5 and counts 3. Names sort
  // as the IDs do, so id + 1 is the next record in either order.
  for (const char* index : {"", "PorNombre"}) {
    SCOPED_TRACE(index);
    TCursorDataSet* a = Open(index);
    a->MoveBy(2);
    const int32_t id = a->FieldByName("ID")->AsInteger();
    const tk::TBookmark bookmark = a->GetBookmark();
    // Moves off the record before it is deleted, so that GotoBookmark has to look for it.
    a->First();
    ChildTo(id);
    ASSERT_EQ(Call("ddelete b"), "ok");
    a->GotoBookmark(bookmark);
    EXPECT_EQ(a->FieldByName("ID")->AsInteger(), id + 1);
    EXPECT_EQ(a->RecordCount(), 5 - (index[0] == 0 ? 1 : 2));
    delete a;
  }
}

TEST_F(OrdoDataSetMpTest, AProcessKilledWhileEditingFreesItsLock) {
  ChildTo(2);
  ASSERT_EQ(Call("dedit b"), "ok");
  TCursorDataSet* a = Open();
  a->MoveBy(1);
  EXPECT_EQ(CodeOf([&] { a->Edit(); }), ORDO_RECLOCKFAILED);
  // The child ends with its edit open, without a cancel or a close. The parent needs no Refresh
  // before its edit, since the child never posted and the record is unchanged.
  child_->Kill();
  a->Edit();
  a->FieldByName("NOMBRE")->SetAsString("libre");
  a->Post();
  EXPECT_EQ(a->FieldByName("NOMBRE")->AsString(), "libre");
}

TEST(OrdoTableMp, ATableHeldExclusivelyElsewhereRefusesTheOpenAndLeavesNothingBehind) {
  TComponentsFixture fixture;
  {
    // The block ends this database before another of the same name is made, and closes it before
    // the child starts and asks for the table exclusively.
    TOrdoDatabase database(nullptr);
    database.SetDatabaseName("Vudidor");
    database.SetDirectory(fixture.FolderPath());
    database.Open();
    CreateTableIn(database, "Temas", TopicsLayout());
    database.Close();
  }
  TChildProcess child(EngineCommands(AddDataSetCommands));
  ASSERT_EQ(child.Call("dir " + fixture.FolderPath()), "ok");
  ASSERT_EQ(child.Call("tablelock 5 1"), "ok");
  ASSERT_EQ(child.Call("topen Temas exclusive"), "ok");

  TOrdoDatabase database(nullptr);
  database.SetDatabaseName("Vudidor");
  database.SetDirectory(fixture.FolderPath());
  // With the connection not kept, a failed open must also leave the database disconnected, which
  // is checked below with the flags and the counts.
  database.SetKeepConnection(false);
  tk::TComponent owner(nullptr);
  auto* table = new TOrdoTable(&owner);
  table->SetDatabaseName("Vudidor");
  table->SetTableName("Temas");
  EXPECT_THROW(table->Open(), EOrdoEngineError);
  EXPECT_FALSE(table->Active());
  EXPECT_EQ(table->DBFlags(), 0);
  EXPECT_EQ(database.GetReferenceCount(), 0);
  EXPECT_EQ(database.DataSetCount(), 0);
  EXPECT_FALSE(database.GetConnected());
  // This process holds nothing of the table: the other one can have it
  // exclusively again, and then this one opens it.
  ASSERT_EQ(child.Call("tclose Temas"), "ok");
  ASSERT_EQ(child.Call("topen Temas exclusive"), "ok");
  ASSERT_EQ(child.Call("tclose Temas"), "ok");
  table->SetExclusive(true);
  table->Open();
  EXPECT_EQ(table->DBFlags(), 1);
  EXPECT_EQ(database.GetReferenceCount(), 1);
  table->Close();
  EXPECT_EQ(database.GetReferenceCount(), 0);
}

// Several processes append, edit, delete and cancel on one table with a
// unique key, half of them optimistic; afterwards every record counted is
// there once and the table verifies clean.
TEST(OrdoDataSetSoak, WritersOfBothProtocolsLoseAndDuplicateNothing) {
  // By default 4 processes make 150 steps each. The table starts empty, so what remains must equal
  // the appends less the deletes.
  const int64_t processes = EnvNumber("MARVOLEN_SOAK_DATASET_PROCESSES", 4);
  const int64_t ops = EnvNumber("MARVOLEN_SOAK_DATASET_OPS", 150);
  TEngineFixture engine;
  engine.CreateTable("Mezcla", DataSetMixLayout());
  std::vector<std::unique_ptr<TChildProcess>> children;
  for (int64_t p = 0; p < processes; ++p) {
    children.push_back(std::make_unique<TChildProcess>(EngineCommands(AddDataSetCommands)));
    TChildProcess& child = *children.back();
    ASSERT_EQ(child.Call("dir " + engine.FolderPath()), "ok");
    ASSERT_EQ(child.Call("retries 3 1"), "ok");
    ASSERT_EQ(child.Call("tablelock 200 1"), "ok");
    // The two settings vary separately: processes 0 to 3 get protocol and strictness 0/0, 1/0, 0/1
    // and 1/1, so the default four cover each pairing once.
    ASSERT_EQ(child.Call("protocol " + std::to_string(p % 2)), "ok");
    ASSERT_EQ(child.Call("strict " + std::to_string((p / 2) % 2)), "ok");
    ASSERT_EQ(child.Call("dopen m Mezcla"), "ok");
  }
  // Send does not wait for the reply, so all children work at the same time; replies are collected
  // only after the last one has started.
  for (int64_t p = 0; p < processes; ++p)
    ASSERT_TRUE(children[p]->Send("dmix m " + std::to_string(17 + p) + " " + std::to_string(ops) +
                                  " " + std::to_string(ops * processes)));
  int64_t appended = 0;
  int64_t deleted = 0;
  for (int64_t p = 0; p < processes; ++p) {
    const std::string reply = children[p]->Receive(600000);
    SCOPED_TRACE(reply);
    std::istringstream words(reply);
    std::string ok;
    int64_t counts[5] = {};
    // The five counts must add up to the steps asked for, so no step goes unreported. The first is
    // the appends and the third the deletes.
    words >> ok >> counts[0] >> counts[1] >> counts[2] >> counts[3] >> counts[4];
    ASSERT_EQ(ok, "ok");
    EXPECT_EQ(counts[0] + counts[1] + counts[2] + counts[3] + counts[4], ops);
    appended += counts[0];
    deleted += counts[2];
  }
  for (auto& child : children) EXPECT_EQ(child->Exit(), 0);

  tk::TComponent owner(nullptr);
  auto* data = new TCursorDataSet(&owner, engine.Directory(), "Mezcla", "PorClave");
  data->Open();
  EXPECT_EQ(data->RecordCount(), appended - deleted);
  std::set<std::string> keys;
  int64_t rows = 0;
  for (data->First(); !data->Eof(); data->Next()) {
    ++rows;
    keys.insert(data->FieldByName("CLAVE")->AsString());
  }
  EXPECT_EQ(rows, appended - deleted);
  // The set drops repeated keys, so equal sizes mean that no key was met twice.
  EXPECT_EQ(static_cast<int64_t>(keys.size()), rows);
  // Closed first because the check below opens the table exclusively.
  data->Close();
  TDataCursor verify(engine.Directory());
  verify.SetTableName("Mezcla");
  verify.SetExclusive(true);
  EXPECT_TRUE(verify.RepairTable({.VerifyOnly = true}));
}

// A scroll in index order while another process deletes, inserts, moves
// keys behind and ahead of it and changes values: the dataset reads its
// next rows in runs ahead (relaxed detection) or one checked read each
// (strict). Under strict detection the next rows after the change are what
// a new cursor reads from the dataset's record on; under relaxed detection
// they are after a Refresh.
TEST_F(OrdoDataSetMpTest, AnIndexOrderScrollSeesAnotherProcessChangesAsANewCursorDoes) {
  TTableLayout layout;
  layout.Fields = {{"ID", eftInteger, 0, efsAutoInc}, {"NOMBRE", eftString, 30}, {"N", eftInteger}};
  layout.Primary = {"", {1}, true};
  layout.Secondary = {{"PorNombre", {2}}};
  // Spreads the names so that name order differs from ID order: 1 gives "n07919" and 2 gives
  // "n05831". 10007 is prime, so the 700 rows get distinct names, and a remainder has at most five
  // digits, so the padding length is never negative.
  const auto nameOf = [](int64_t i) {
    const std::string digits = std::to_string(i * 7919 % 10007);
    return "n" + std::string(5 - digits.size(), '0') + digits;
  };
  // Reads from where the cursor stands to the end; after a bookmark that excludes the bookmarked
  // record. ID is the four bytes at offset 5 of the record buffer. Any result other than 0 ends
  // the list.
  const auto idsFrom = [](TDataCursor& cursor) {
    std::vector<int32_t> ids;
    std::vector<uint8_t> buffer(cursor.GetRecordSize());
    while (cursor.GetNextRecord(buffer.data()) == 0) {
      int32_t id = 0;
      std::memcpy(&id, buffer.data() + 5, 4);
      ids.push_back(id);
    }
    return ids;
  };
  enum class TChange { Value, KeyBack, KeyAhead, Insert, Delete };
  for (const bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict" : "relaxed");
    engine_.Session().SetStrictChangeDetection(strict);
    const std::string table = strict ? "ListaS" : "ListaR";
    engine_.CreateTable(table, layout);
    FillTable(engine_.Directory(), table, 700, [&](uint32_t i) {
      return TRecordValues{std::monostate(), nameOf(i), int64_t(i % 13)};
    });
    ASSERT_EQ(Call("topen " + table), "ok");
    const auto cursorOn = [&] {
      std::unique_ptr<TDataCursor> cursor = engine_.OpenCursor(table);
      cursor->SetIndexName("PorNombre");
      return cursor;
    };
    // Record numbers are the ids until the delete, which comes last.
    for (const TChange change :
         {TChange::Value, TChange::KeyBack, TChange::KeyAhead, TChange::Insert, TChange::Delete}) {
      SCOPED_TRACE(static_cast<int>(change));
      // Each change gets a new dataset, but the table keeps the earlier changes, so the rows ahead
      // and the first row are worked out again each time.
      auto* data = new TCursorDataSet(&owner_, engine_.Directory(), table, "PorNombre");
      tk::TDataSource source(&owner_);
      source.SetDataSet(data);
      tk::test::TRecordingLink link;
      link.SetBufferCount(20);
      link.SetDataSource(&source);
      data->Open();
      for (int i = 0; i < 150; ++i) data->Next();
      const tk::TBookmark at = data->GetBookmark();
      std::vector<int32_t> ahead;
      {
        std::unique_ptr<TDataCursor> probe = cursorOn();
        ASSERT_TRUE(probe->SetToBookmark(at.data(), false, false));
        ahead = idsFrom(*probe);
      }
      // The changes below index this list as far as ahead[4].
      ASSERT_GT(ahead.size(), 10u);
      const int32_t first = idsFrom(*cursorOn()).front();
      const auto id = [](int32_t n) { return std::to_string(n); };
      switch (change) {
        case TChange::Value:
          // The name is sent unchanged, so the row keeps its place. Filled values are i % 13, at
          // most 12, so 99 can only come from this change.
          ASSERT_EQ(Call("change " + table + " " + id(ahead[4]) + " " + nameOf(ahead[4]) + " 99"),
                    "ok");
          break;
        case TChange::KeyBack:
          // "a" sorts before every "n" name, so a row still ahead moves behind the dataset and
          // must not turn up in the scroll.
          ASSERT_EQ(Call("change " + table + " " + id(ahead[2]) + " a 5"), "ok");
          break;
        case TChange::KeyAhead:
          // The suffix puts the first row of the order just after ahead[1], so a row already
          // passed must now be met. That row is the one renamed to "a" in the step before.
          ASSERT_EQ(Call("change " + table + " " + id(first) + " " + nameOf(ahead[1]) + "y 6"),
                    "ok");
          break;
        case TChange::Insert:
          // One row goes in behind the dataset and must not appear; the other lands just after
          // ahead[2] and must. Only the first two characters of each reply are compared.
          ASSERT_EQ(Call("append " + table + " n00000 1").substr(0, 2), "ok");
          ASSERT_EQ(Call("append " + table + " " + nameOf(ahead[2]) + "x 2").substr(0, 2), "ok");
          break;
        case TChange::Delete:
          ASSERT_EQ(Call("erase " + table + " " + id(ahead[3])), "ok");
          break;
      }
      if (!strict) data->Refresh();
      std::vector<int32_t> expected;
      {
        std::unique_ptr<TDataCursor> fresh = cursorOn();
        ASSERT_TRUE(fresh->SetToBookmark(at.data(), false, false));
        expected = idsFrom(*fresh);
      }
      std::vector<int32_t> got;
      // Stays -1 if the scroll never meets the changed row, which fails the check for 99.
      int32_t changed = -1;
      for (data->Next(); !data->Eof(); data->Next()) {
        got.push_back(data->FieldByName("ID")->AsInteger());
        if (change == TChange::Value && got.back() == ahead[4])
          changed = data->FieldByName("N")->AsInteger();
      }
      EXPECT_EQ(got, expected);
      if (change == TChange::Value) {
        EXPECT_EQ(changed, 99);
      }
      // The link and the source are detached before the dataset they refer to is deleted.
      link.SetDataSource(nullptr);
      source.SetDataSet(nullptr);
      delete data;
    }
    ASSERT_EQ(Call("tclose " + table), "ok");
  }
  engine_.Session().SetStrictChangeDetection(false);
}

}  // namespace
}  // namespace ordo::test
