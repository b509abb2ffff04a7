/*
 * Runs the whole-table operations of the table component (empty, delete, optimize, repair,
 * upgrade) against real files and checks both the dataset and the folder afterwards. SetUp builds
 * the table Preguntas with kRows through an engine directory before each test, and the tests then
 * reach it through components made by Table(). File effects are judged by folder snapshots, file
 * lists and Check(), dataset effects by record counts, flags and error texts. A table opened
 * shared has to be closed before the next operation that wants the files for itself.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/data_directory.h"
#include "engine/cursor/testing/blob_word_check.h"
#include "engine/cursor/testing/corrupt_table.h"
#include "engine/cursor/testing/folder_snapshot.h"
#include "engine/cursor/testing/old_format_table.h"
#include "engine/cursor/testing/restructure_table.h"
#include "engine/dataset/ordo_database.h"
#include "engine/dataset/ordo_table.h"
#include "engine/dataset/testing/components_fixture.h"
#include "engine/dataset/testing/error_text.h"
#include "engine/dataset/testing/table_component_fixture.h"
#include "engine/files/engine_error.h"
#include "engine/storage/index_page.h"

namespace ordo::test {
namespace {

// Memos of three blocks (512-byte blocks hold 494 bytes of a value).
std::string Words(const std::string& word, size_t count) {
  // The number after the word restarts at 0 every 50 words. With a seven-letter word, 50 words
  // take 10 * 9 + 40 * 10 = 490 characters, so 120 words make 490 + 490 + 190 = 1170 and 110 words
  // make 1070. Both lie between 988 and 1482, hence three blocks of 494.
  std::string text;
  for (size_t i = 0; i < count; ++i) text += word + std::to_string(i % 50) + " ";
  return text;
}
// The names are out of alphabetical order, so a rewrite in name order is visible. The first row
// carries the three-block memo whose chain the repair test bends back on itself. Changing the
// number of rows breaks the counts expected below.
const std::vector<TRow> kRows = {{"uno", 1, "12", Words("primera", 120)},
                                 {"dos", 2, "abc", ""},
                                 {"tres", 3, "", Words("tercera", 110)},
                                 {"cuatro", 4, "7", "cuarta"}};

class OrdoTableOpsTest : public TTableComponentTest {
 protected:
  void SetUp() override {
    TTableComponentTest::SetUp();
    WithDirectory([](TDataDirectory& directory) {
      CreateBaseTable(directory, "Preguntas");
      AppendRows(directory, "Preguntas", kRows);
    });
  }
  // The ending must have exactly four characters, as that many are compared. The size check comes
  // first because name.size() - 4 would wrap around on a shorter name. "Preguntas.DBK" has 13
  // characters, so the comparison starts at position 9.
  std::vector<std::string> Files(const char* ending) {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : TakeFolderSnapshot(fixture_.FolderPath())) {
      if (name.size() >= 4 && name.compare(name.size() - 4, 4, ending) == 0) names.push_back(name);
    }
    return names;
  }
};

TEST_F(OrdoTableOpsTest, EmptyShowsAnEmptyDatasetOrNeedsExclusiveUse) {
  // Opened shared: the engine's 10253, rows kept, the dataset as it was.
  TOrdoTable* shared = Table();
  shared->Open();
  EXPECT_EQ(ErrorText([&] { shared->EmptyTable(); }),
            "engine " + std::to_string(ORDO_NEEDEXCLACCESS));
  EXPECT_EQ(shared->RecordCount(), 4);
  EXPECT_EQ(shared->DBFlags(), 1);
  // The shared table must let go of the files here, or it would stand in the way of the exclusive
  // open that follows.
  shared->Close();

  TOrdoTable* table = Table();
  table->SetExclusive(true);
  table->Open();
  // Moves off the first record, so that the emptying also has a position to reset.
  table->Next();
  table->EmptyTable();
  EXPECT_TRUE(table->Active());
  EXPECT_TRUE(table->IsEmpty());
  EXPECT_TRUE(table->Eof());
  EXPECT_EQ(table->RecordCount(), 0);
  EXPECT_EQ(table->DBFlags(), 1);
  // It goes on working: a new row is the only one.
  table->Append();
  table->FieldByName("NOMBRE")->SetAsString("nuevo");
  table->Post();
  table->First();
  EXPECT_EQ(table->RecordCount(), 1);
  EXPECT_EQ(table->FieldByName("NOMBRE")->AsString(), "nuevo");
  table->Close();

  // Closed: through a temporary exclusive cursor.
  TOrdoTable* closed = Table();
  // The row posted above is still in the table, so the empty result that follows comes from this
  // call.
  closed->EmptyTable();
  EXPECT_EQ(Records().size(), 0u);
  ExpectReleased(*closed);
  EXPECT_EQ(Check(), "");
}

TEST_F(OrdoTableOpsTest, DeleteNeedsAClosedTableAndRemovesItsFiles) {
  TOrdoTable* table = Table();
  table->Open();
  EXPECT_EQ(ErrorText([&] { table->DeleteTable(); }),
            "Cannot perform this operation on an open dataset");
  table->Close();
  table->DeleteTable();
  ExpectReleased(*table);
  EXPECT_EQ(TakeFolderSnapshot(fixture_.FolderPath()).size(), 0u);
  EXPECT_FALSE(table->Exists());
  // Just the prefix is compared: a second delete must fail with an engine error, whichever code it
  // carries.
  EXPECT_EQ(ErrorText([&] { table->DeleteTable(); }).substr(0, 6), "engine");
  ExpectReleased(*table);
}

TEST_F(OrdoTableOpsTest, OptimizeKeepsOrRemovesTheBackupsAndReportsProgress) {
  const TRecordTexts before = Records();
  // The order matters: the pass with backups runs first and removes them itself, so the pass
  // without backups starts with none and would show one it had made.
  for (const bool noBackup : {false, true}) {
    SCOPED_TRACE(noBackup);
    TOrdoTable* table = Table();
    std::vector<uint16_t> progress;
    table->OnOptimizeProgress = [&](tk::TDataSet* sender, uint16_t percent) {
      EXPECT_EQ(sender, table);
      progress.push_back(percent);
    };
    table->OptimizeTable("PorNombre", noBackup);
    ExpectReleased(*table);
    // Stops the test on an empty list, because back() on an empty vector is undefined.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
    const std::vector<std::string> backups = {"Preguntas.BBK", "Preguntas.DBK", "Preguntas.IBK"};
    // Gathered in the order BBK, DBK, IBK to match the list above, as the vectors are compared
    // element by element.
    std::vector<std::string> seen = Files(".BBK");
    for (const char* ending : {".DBK", ".IBK"})
      for (const std::string& name : Files(ending)) seen.push_back(name);
    EXPECT_EQ(seen, noBackup ? std::vector<std::string>{} : backups);
    if (!noBackup) {
      // A second run replaces the backups of the first.
      const TFolderSnapshot optimised = TakeFolderSnapshot(fixture_.FolderPath());
      table->OptimizeTable("PorNombre", false);
      const TFolderSnapshot twice = TakeFolderSnapshot(fixture_.FolderPath());
      // The backup is the data file as it stood before the run. After the second run it must
      // therefore equal the output of the first; a backup left from the first run would still hold
      // the original row order.
      EXPECT_EQ(twice.at("Preguntas.DBK"), optimised.at("Preguntas.DAT"));
      for (const std::string& name : backups)
        ASSERT_TRUE(std::remove((fixture_.FolderPath() + name).c_str()) == 0);
    }
    // Rewritten in name order, every value kept.
    TRecordTexts byName = before;
    // Gives cuatro, dos, tres, uno. The four names differ, so the unstable sort has just one
    // possible result.
    std::sort(byName.begin(), byName.end(),
              [](const auto& a, const auto& b) { return a.at("NOMBRE") < b.at("NOMBRE"); });
    EXPECT_EQ(Records(), byName);
    EXPECT_EQ(Check(), "");
  }
  // An unknown index and a raising handler leave the table as it was.
  const TFolderSnapshot files = TakeFolderSnapshot(fixture_.FolderPath());
  TOrdoTable* unknown = Table();
  EXPECT_EQ(ErrorText([&] { unknown->OptimizeTable("PorNada", true); }),
            "engine " + std::to_string(ORDO_INVALIDINDEXNAME));
  TOrdoTable* raising = Table();
  // The exception starts in the handler and must pass through OptimizeTable unchanged, which is
  // why its own text is expected rather than an engine code.
  raising->OnOptimizeProgress = [](tk::TDataSet*, uint16_t percent) {
    if (percent >= 50) tk::DatabaseError("parar");
  };
  EXPECT_EQ(ErrorText([&] { raising->OptimizeTable("", true); }), "parar");
  ExpectReleased(*raising);
  EXPECT_EQ(TakeFolderSnapshot(fixture_.FolderPath()), files);
}

TEST_F(OrdoTableOpsTest, RepairMendsDamagedTablesAndReportsToItsEvents) {
  const TTableFiles files(fixture_.FolderPath() + "Preguntas");
  // Each case starts from this copy, so the damage and repair of one case do not reach the next.
  const TTableFiles::TSnapshot sound = files.Snapshot();
  // Field numbers count from 1, while the descriptors are indexed from 0.
  const uint16_t notesOffset = BaseLayout().FieldDescriptors()[kNotes - 1].Offset;
  // The damage is done to the closed files directly. The first case keeps one index page and 100
  // bytes of the next, so the cut falls inside a page.
  const struct {
    const char* name;
    std::function<void()> damage;
  } cases[] = {
      {"truncated index file", [&] { files.Truncate(files.IndexPath(), kIndexPageSize + 100); }},
      {"looped BLOB chain",
       [&] {
         const std::vector<uint32_t> chain = files.Chain(files.BlobReference(1, notesOffset));
         ASSERT_EQ(chain.size(), 3u);
         TBlockHeader third = files.Block(chain[2]);
         // The chain 0, 1, 2 now runs back to 0, so following NextBlock alone would not come to an
         // end.
         third.NextBlock = chain[0];
         files.SetBlock(chain[2], third);
       }},
      {"wrong record count",
       [&] {
         TIndexFileHeader header = files.IndexHeader();
         // The table holds four rows, so the header now disagrees with the data.
         header.RecordCount = 9;
         files.SetIndexHeader(header);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    files.Restore(sound);
    c.damage();
    TOrdoTable* table = Table();
    std::vector<std::string> log;
    std::vector<uint16_t> progress;
    table->OnRepairLog = [&](tk::TDataSet*, const std::string& line) { log.push_back(line); };
    table->OnRepairProgress = [&](tk::TDataSet*, const std::string&, uint16_t percent) {
      progress.push_back(percent);
    };
    // False means here that damage was found, not that the mending failed: Check() below must come
    // back empty.
    EXPECT_FALSE(table->RepairTable(false));
    ExpectReleased(*table);
    EXPECT_FALSE(log.empty());
    EXPECT_FALSE(progress.empty());
    EXPECT_EQ(Check(), "");
    files.DeleteBackups();
  }
  // A sound table answers True, also without any event assigned. (One
  // without a full-text index: the engine's repair rebuilds a full-text
  // index it finds sound when only verifying, and answers False.)
  WithDirectory([](TDataDirectory& directory) {
    CreateBaseTable(directory, "Sencilla", TCursorDefinition::FromLayout(BaseLayout()));
    AppendRows(directory, "Sencilla", kRows);
  });
  EXPECT_TRUE(Table("Sencilla")->RepairTable(false));
}

TEST_F(OrdoTableOpsTest, UpgradeOfAnOldTableReportsItsLogLines) {
  WriteOldFormatTable(fixture_.FolderPath() + "Viejo", OldTable200());
  TOrdoTable* table = Table("Viejo");
  EXPECT_EQ(table->GetVersion(), "2.00");
  std::vector<std::string> log;
  table->OnUpgradeLog = [&](tk::TDataSet* sender, const std::string& line) {
    EXPECT_EQ(sender, table);
    log.push_back(line);
  };
  table->UpgradeTable();
  ExpectReleased(*table);
  EXPECT_FALSE(log.empty());
  EXPECT_EQ(table->GetVersion(), "3.00");
  table->Open();
  EXPECT_EQ(table->RecordCount(), 3);
  table->Close();

  // A current table gets one line and stays as it is.
  const TFolderSnapshot files = TakeFolderSnapshot(fixture_.FolderPath());
  // The handler is still assigned and appends to this same vector, so the lines of the first
  // upgrade have to go before the count below.
  log.clear();
  table->UpgradeTable();
  EXPECT_EQ(log.size(), 1u);
  EXPECT_EQ(TakeFolderSnapshot(fixture_.FolderPath()), files);
}

}  // namespace
}  // namespace ordo::test
