// Optimise through the cursor: the copy in index order with every value,
// NULL and id kept, the swap with and without backups, and the refusals
// that must leave the table's files as they were.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/blob_word_check.h"
#include "engine/cursor/testing/change_points.h"
#include "engine/cursor/testing/cursor_tables.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/cursor/testing/folder_snapshot.h"
#include "engine/cursor/testing/memo_table.h"
#include "engine/cursor/testing/record_writer.h"
#include "engine/files/engine_error.h"
#include "engine/storage/testing/storage_fakes.h"
#include "platform/testing/change_trap.h"
#include "platform/testing/temp_folder.h"

namespace ordo {
namespace {

using test::ErrorCodeOf;
using test::TFolderSnapshot;
using test::TRecordValues;

// ID auto-increment primary; NOMBRE with the secondary index "PorNombre";
// NOTA with the default 7; CLAVE required.
test::TCursorDefinition OptimizeDefinition() {
  test::TTableLayout layout;
  layout.Fields = {{"ID", eftInteger, 0, efsAutoInc},
                   {"NOMBRE", eftString, 20},
                   {"NOTA", eftInteger, 0, 0, 0, 0, "7"},
                   {"CLAVE", eftString, 10}};
  layout.Primary = {"", {1}, true};
  layout.Secondary = {{"PorNombre", {2}}};
  test::TCursorDefinition definition = test::TCursorDefinition::FromLayout(layout);
  // Fields counts from 0, so 3 is CLAVE. Fill goes round this rule, which lets a row hold a NULL
  // here that the optimise has to keep.
  definition.Fields[3].Required = 1;
  return definition;
}

// Gives each test a new, empty "Temas". Cursors made by Cursor() add the percentages they report
// to Percents, so a test can check what progress was seen, or that there was none.
class OptimizeTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TDataCursor cursor(Engine.Directory());
    cursor.SetTableName("Temas");
    cursor.SetExclusive(true);
    OptimizeDefinition().Create(cursor);
  }

  // Appends the rows (bypassing the constraints, as old data may) and
  // deletes the records whose 1-based append positions are listed.
  void Fill(const std::vector<TRecordValues>& rows, const std::vector<uint32_t>& deleted) {
    TDataTable& table = Engine.OpenTable("Temas", true);
    {
      // The inner block ends the writer before the table it refers to is closed.
      test::TRecordWriter writer(table);
      std::vector<uint32_t> numbers;
      for (const TRecordValues& row : rows) numbers.push_back(writer.Append(row));
      // Positions count from 1: {1, 6} deletes numbers[0] and numbers[5]. All rows are appended
      // first, so the deleted slots are still gaps when the table is closed.
      for (uint32_t position : deleted) writer.Delete(numbers.at(position - 1));
    }
    Engine.CloseTable(table);
  }

  // Returned closed, as OptimizeTable requires; callers that read records open it themselves. The
  // event captures the fixture, which outlives the cursor.
  std::unique_ptr<TDataCursor> Cursor(bool exclusive = true) {
    auto cursor = std::make_unique<TDataCursor>(Engine.Directory());
    cursor->SetTableName("Temas");
    cursor->SetExclusive(exclusive);
    cursor->SetOptimizeProgressEvent(
        [this](TDataCursor&, uint16_t percent) { Percents.push_back(percent); });
    return cursor;
  }

  // The records in the order of the index ("" physical).
  std::vector<TRecordValues> Records(const std::string& index) {
    auto cursor = Cursor(false);
    cursor->OpenCursor();
    if (index.empty()) {
      cursor->SetCurrentIndexNumber(kPhysicalOrderIndex);
    } else {
      cursor->SetIndexName(index);
    }
    std::vector<TRecordValues> records = test::ReadAll(*cursor);
    cursor->CloseCursor();
    return records;
  }

  // The cursor is not opened; the value is asked for through its table name alone.
  uint32_t LastAutoInc() { return Cursor(false)->GetLastAutoIncValue(); }

  TFolderSnapshot Snapshot() { return test::TakeFolderSnapshot(Engine.FolderPath()); }

  test::TEngineFixture Engine;
  std::vector<uint16_t> Percents;
};

// The empty first value leaves ID to the auto-increment. The rows are out of name order on
// purpose: without positions 1 and 6, "PorNombre" gives positions 2, 4, 3, 5, so a copy in append
// order would not match.
std::vector<TRecordValues> SampleRows() {
  using S = std::string;
  return {{{}, S("Delta"), int64_t{1}, S("d")},
          {{}, S("Alfa"), std::monostate(), S("a")},
          {{}, S("Charlie"), int64_t{3}, std::monostate()},
          {{}, S("Bravo"), int64_t{4}, S("b")},
          {{}, S("Eco"), int64_t{5}, S("e")},
          {{}, S("Foxtrot"), int64_t{6}, S("f")}};
}

TEST_F(OptimizeTableTest, CopiesInIndexOrderKeepingNullsIdsAndTheLastAutoIncrement) {
  for (const bool noBackup : {false, true}) {
    SCOPED_TRACE(noBackup ? "no backup" : "backup");
    // Record 1 and the top record (6) deleted; NOTA NULL where 7 is the
    // default, CLAVE NULL although required.
    Fill(SampleRows(), {1, 6});
    const std::vector<TRecordValues> inOrder = Records("PorNombre");
    ASSERT_EQ(inOrder.size(), 4u);
    const uint32_t lastAutoInc = LastAutoInc();
    // Must not survive either round: with backups the old data file takes its name, without them
    // it is gone as well. It is written before the snapshot, so the snapshot includes it.
    platform::test::WriteFileText(Engine.Path("Temas.DBK"), "older");  // an older backup
    const TFolderSnapshot before = Snapshot();

    Cursor()->OptimizeTable("PorNombre", noBackup, true);

    // Physical order is now the index order, with nothing deleted between.
    EXPECT_EQ(Records(""), inOrder);
    EXPECT_EQ(Records("PorNombre"), inOrder);
    // The top record was deleted, so a counter worked out from the records copied would come out
    // too low and fail here.
    EXPECT_EQ(LastAutoInc(), lastAutoInc);
    TDataTable& table = Engine.OpenTable("Temas");
    // Counts slots, deleted ones included: 4 means that the two gaps were not carried over.
    EXPECT_EQ(table.GetPhysicalRecordCount(), inOrder.size());
    EXPECT_EQ(test::CheckTableContents(table), "");
    Engine.CloseTable(table);
    const TFolderSnapshot after = Snapshot();
    if (noBackup) {
      // The counts are unsigned, so their sum is 0 only when none of the three files exists.
      EXPECT_EQ(after.count("Temas.DBK") + after.count("Temas.IBK") + after.count("Temas.BBK"), 0u);
    } else {
      EXPECT_EQ(after.at("Temas.DBK"), before.at("Temas.DAT"));
      EXPECT_EQ(after.at("Temas.IBK"), before.at("Temas.IDX"));
    }
    EXPECT_EQ(after.count("Temas.RCV"), 0u);
    EXPECT_EQ(Percents.back(), 100);

    // A new record continues the old numbering.
    {
      // In a block of its own, so that this exclusive cursor is gone before the table is created
      // again below.
      auto again = Engine.OpenCursor("Temas", true);
      const uint32_t n =
          test::AppendRow(*again, {{}, std::string("Golf"), int64_t{7}, std::string("g")});
      std::vector<uint8_t> stored;
      test::ReadAtSlot(*again, n, stored);
      // Element 0 is ID. With a last value of 6 the new record must get 7, although the highest id
      // copied is 5.
      EXPECT_EQ(std::get<int64_t>(test::DecodeRecord(*again->GetTable(), stored.data())[0]),
                int64_t{lastAutoInc} + 1);
    }
    // The next round starts from an empty table.
    TDataCursor cursor(Engine.Directory());
    cursor.SetTableName("Temas");
    cursor.SetExclusive(true);
    // The second argument lets the creation overwrite the table of the round just done.
    OptimizeDefinition().Create(cursor, true);
    Percents.clear();
  }
}

// BLOB values (several blocks, empty, NULL), the full-text words and the
// table's own full-text parameters come through; every chain and word of
// the copy is sound.
TEST_F(OptimizeTableTest, BlobValuesWordsAndTextParametersComeThrough) {
  test::CreateMemoTable(Engine.Directory(), "Notas", test::MemoTableLayout(128));
  // One stop word and a single bit in the space set, read back from the optimised table at the end
  // of the test.
  TLanguageStringList stopWords(0, 0, true);
  stopWords.Add("DEL");
  TCharSet spaces{};
  spaces.Bytes[5] = 0x20;
  std::vector<std::vector<std::string>> expected;
  {
    TDataCursor cursor(Engine.Directory());
    cursor.SetTableName("Notas");
    cursor.SetExclusive(true);
    cursor.OpenCursor();
    cursor.SetTextIndexParams(&stopWords, spaces, {});
    std::vector<uint8_t> buffer(cursor.GetRecordSize());
    // The notes are 19 characters plus 200 for each i, so i = 3 gives 619; the data value is 90 *
    // i long. Notes are empty for i = 2 and left unwritten, so NULL, for i = 4.
    for (int i = 0; i < 6; ++i) {
      cursor.InitRecord(buffer.data());
      const std::string name = "nombre " + std::to_string(i);
      cursor.PutField(test::kMemoName, buffer.data(), name.c_str(), uint32_t(name.size() + 1));
      const std::string notes = i == 2 ? "" : "notas del registro " + std::string(200 * i, 'x');
      if (i != 4) test::WriteBlobText(cursor, test::kMemoNotes, buffer.data(), notes);
      test::WriteBlobText(cursor, test::kMemoData, buffer.data(),
                          std::string(i * 90, char('a' + i)));
      cursor.AppendRecord(buffer.data());
    }
    // The first and the last records go.
    for (const bool last : {false, true}) {
      // The first pass steps forward from the beginning, the second back from the end. That
      // removes i = 0 and i = 5 and keeps the rows with the empty and the NULL notes.
      last ? cursor.SetToEnd() : cursor.SetToBegin();
      ASSERT_EQ(last ? cursor.GetPriorRecord(buffer.data()) : cursor.GetNextRecord(buffer.data()),
                ORDO_NONE);
      cursor.DeleteRecord(buffer.data());
    }
    // A second pass once the deletes are done, so the expected list has the four records left,
    // each with its id and both BLOB texts.
    cursor.SetToBegin();
    while (cursor.GetNextRecord(buffer.data()) == ORDO_NONE) {
      expected.push_back({std::to_string(TDataCursor::GetRecordID(buffer.data())),
                          test::ReadBlobText(cursor, test::kMemoNotes, buffer.data()),
                          test::ReadBlobText(cursor, test::kMemoData, buffer.data())});
    }
    cursor.CloseCursor();
  }
  ASSERT_EQ(expected.size(), 4u);
  TDataCursor optimise(Engine.Directory());
  optimise.SetTableName("Notas");
  optimise.SetExclusive(true);
  optimise.OptimizeTable("", true, false);

  TDataCursor cursor(Engine.Directory());
  cursor.SetTableName("Notas");
  cursor.OpenCursor();
  std::vector<uint8_t> buffer(cursor.GetRecordSize());
  std::vector<std::vector<std::string>> copied;
  // Read physically, the copy must give the records in the order the first cursor listed them.
  cursor.SetCurrentIndexNumber(kPhysicalOrderIndex);
  cursor.SetToBegin();
  while (cursor.GetNextRecord(buffer.data()) == ORDO_NONE) {
    copied.push_back({std::to_string(TDataCursor::GetRecordID(buffer.data())),
                      test::ReadBlobText(cursor, test::kMemoNotes, buffer.data()),
                      test::ReadBlobText(cursor, test::kMemoData, buffer.data())});
  }
  EXPECT_EQ(copied, expected);
  EXPECT_EQ(test::CheckBlobsAndWords(cursor), "");
  const TLanguageStringList& kept = cursor.GetStopWords();
  ASSERT_EQ(kept.Count(), 1);
  EXPECT_EQ(kept.Strings(0), "DEL");
  TCharSet keptSpaces{};
  cursor.GetSpaceChars(keptSpaces);
  EXPECT_EQ(keptSpaces.Bytes[5], 0x20);
  cursor.CloseCursor();
}

TEST_F(OptimizeTableTest, AnEmptyTableStaysEmptyAndReportsOneHundred) {
  Cursor()->OptimizeTable("", true, true);
  EXPECT_TRUE(Records("").empty());
  // Compares the whole list: with no record copied, the closing report must be the single one.
  EXPECT_EQ(Percents, std::vector<uint16_t>{100});
}

TEST_F(OptimizeTableTest, RefusalsComeBeforeAnythingChanges) {
  Fill(SampleRows(), {2});
  const TFolderSnapshot before = Snapshot();
  struct TCase {
    const char* What;
    uint16_t Code;
    // Each case makes its cursors inside its own function, so they are closed and gone before the
    // folder is compared.
    std::function<void()> Run;
  };
  const std::vector<TCase> cases = {
      {"unknown index", ORDO_INVALIDINDEXNAME,
       [&] { Cursor()->OptimizeTable("PorNada", false, false); }},
      {"open cursor", ORDO_TABLEOPEN,
       [&] {
         // Stays open during the call, which is what the closed check has to refuse.
         auto cursor = Cursor();
         cursor->OpenCursor();
         cursor->OptimizeTable("", false, false);
       }},
      {"shared cursor", ORDO_NEEDEXCLACCESS,
       [&] { Cursor(false)->OptimizeTable("", false, false); }},
      {"read-only cursor", ORDO_OSEACCES,
       [&] {
         auto cursor = Cursor();
         cursor->SetReadOnly(true);
         cursor->OptimizeTable("", false, false);
       }},
      {"table held by another cursor", ORDO_OSEACCES,
       [&] {
         // Lives until the function is left, so the table is in use when the second cursor tries
         // to open it exclusively.
         auto other = Cursor(false);
         other->OpenCursor();
         Cursor()->OptimizeTable("", false, false);
       }},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(ErrorCodeOf(c.Run), c.Code) << c.What;
    // Compared after each case, so the case that changed a file is the one named.
    EXPECT_EQ(Snapshot(), before) << c.What;
  }
  // No refusal reaches the copying of records or the final report.
  EXPECT_TRUE(Percents.empty());
}

// A failure (EIO, ENOSPC, a rename across file systems) at file-changing
// calls of an optimise: before the commit the error is raised and the table's
// folder is byte for byte as it was, holding nothing (the same optimise then
// completes); after it the new table stands. The work folder ends empty.
TEST_F(OptimizeTableTest, AFailureLeavesTheOldTableOrTheNewOne) {
  // A separate, empty work folder, so that anything left in it after a failure comes from the
  // optimise.
  platform::test::TTempFolder work;
  Engine.Session().PrivateDir = work.Path();
  Fill(SampleRows(), {1, 6});
  const std::vector<TRecordValues> inOrder = Records("PorNombre");
  const TFolderSnapshot before = Snapshot();
  int64_t calls = 0;
  {
    // Counts the calls of an undisturbed run. That run replaces the table, so the loop restores
    // the snapshot before each failure.
    platform::test::TScopedChangeTrap counter;
    Cursor()->OptimizeTable("PorNombre", true, false);
    calls = counter.Calls();
  }
  // With hardly any calls counted the loop below would test next to nothing and still pass.
  ASSERT_GT(calls, 10);
  for (const int error : {EIO, ENOSPC, EXDEV}) {
    for (const int64_t n : test::ChangePoints(calls)) {
      SCOPED_TRACE(testing::Message() << "errno " << error << " at call " << n << " of " << calls);
      test::RestoreFolderSnapshot(Engine.FolderPath(), before);
      // Two separate facts: fired says the failure was injected, raised that the optimise reported
      // it. An injected failure that is not raised must still end with the new table.
      bool raised = false;
      bool fired = false;
      {
        platform::test::TScopedChangeTrap trap(n, error);
        try {
          Cursor()->OptimizeTable("PorNombre", true, false);
        } catch (const EOrdoEngineError& e) {
          raised = true;
        }
        // Asked while the trap is still in scope.
        fired = trap.Fired();
      }
      // Without an injected failure the round shows nothing about recovery.
      if (!fired) continue;
      EXPECT_TRUE(test::TakeFolderSnapshot(work.Path()).empty());
      std::vector<platform::TDiskEntry> entries;
      // Lists the folder's entries directly as well, so a leftover sub-folder of the copy would
      // show.
      platform::GetDiskFolderEntries(entries, work.Path() + "*");
      EXPECT_TRUE(entries.empty());
      if (raised) {
        EXPECT_EQ(Snapshot(), before);
        // A leftover note, file or open table from the failed run would make this second optimise
        // throw.
        EXPECT_NO_THROW(Cursor()->OptimizeTable("PorNombre", true, false));
      }
      // Holds on both paths: the new table stands either from the disturbed run or from the repeat
      // above.
      EXPECT_EQ(Records(""), inOrder);
    }
  }
}

}  // namespace
}  // namespace ordo
