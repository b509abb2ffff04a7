/*
 * Alters a small table through AlterTable and checks what is left on disk. The fixture builds
 * Preguntas anew before each test. A test then loads the current definitions into the two
 * restructure lists with Update, edits those lists or a copy of the header items, and passes the
 * header back through Alter. Results are judged by reading the records again and by comparing
 * snapshots of the folder's bytes. The tests cover added fields, an alteration without edits, a
 * dropped field, a unique index over duplicate values, and refusals that must leave the folder
 * byte for byte as it was.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/data_directory.h"
#include "engine/cursor/testing/blob_word_check.h"
#include "engine/cursor/testing/folder_snapshot.h"
#include "engine/cursor/testing/restructure_table.h"
#include "engine/dataset/ordo_database.h"
#include "engine/dataset/ordo_table.h"
#include "engine/dataset/testing/components_fixture.h"
#include "engine/dataset/testing/error_text.h"
#include "engine/dataset/testing/table_component_fixture.h"
#include "engine/files/engine_error.h"
#include "toolkit/data/database_error.h"

namespace ordo::test {
namespace {

// The columns are NOMBRE, NUMERO, CODIGO and NOTAS. The numbers 1, 9 and 3 are distinct, one is
// blank, and none is 7, so the two rows with 7 added in the duplicates test are the only clash
// there. Keep 7 out of these rows, or that test's count of lost records changes.
const std::vector<TRow> kRows = {{"uno", 1, "12", "primera nota"},
                                 {"dos", 9, "abc", ""},
                                 {"tres", 3, "", "tercera"},
                                 {"cuatro", std::nullopt, "7", "cuarta nota larga"}};

// The header items of a table, read through the component, as AlterTable
// takes them.
struct THeader {
  uint16_t Language, Sort, Major, Minor, BlobBlock;
  bool Encrypted;
  std::string Password, Description;
  int32_t LastAutoInc;
};

class OrdoTableAlterTest : public TTableComponentTest {
 protected:
  void SetUp() override {
    // The base set-up has to run first, because WithDirectory works in the folder that the fixture
    // provides.
    TTableComponentTest::SetUp();
    // Preguntas at user version 1: ID, NOMBRE (index PorNombre), NUMERO, CODIGO, NOTAS
    // (memo), full text over NOMBRE and NOTAS; record 5 appended and
    // deleted, so the last auto-increment value is above every id.
    WithDirectory([](TDataDirectory& directory) {
      TCursorDefinition d = BaseDefinition();
      TDataCursor cursor(directory);
      cursor.SetTableName("Preguntas");
      cursor.SetExclusive(true);
      // The tests alter the table to version 2 or 3, or to 1 where nothing is meant to change, so
      // the starting version must be known.
      d.UserMajorVersion = 1;
      cursor.CreateTable(d, d.NoPrimaryIndex, false);
      AppendRows(directory, "Preguntas", kRows);
      AppendRows(directory, "Preguntas", {{"cinco", 5, "", "borrada"}});
      EraseRecord(directory, "Preguntas", 5);
    });
  }
  // The values fill THeader by position, in the order its members are declared. The first five
  // share one integer type, so swapping two of them would still compile and would hand AlterTable
  // the wrong items.
  static THeader Header(TOrdoTable& t) {
    return {t.GetLanguageID(),       t.GetSortID(),        t.GetUserMajorVersion(),
            t.GetUserMinorVersion(), t.GetBlobBlockSize(), t.GetEncrypted(),
            t.GetTablePassword(),    t.GetDescription(),   t.GetLastAutoIncValue()};
  }
  // The major version comes from the argument and the minor version is fixed at 0; the Major and
  // Minor read into the header are not passed on. The remaining items go back as read unless the
  // test changed them.
  static void Alter(TOrdoTable& t, const THeader& h, uint16_t major, bool noBackup) {
    t.AlterTable(h.Language, h.Sort, major, 0, h.Encrypted, h.Password, h.Description, h.BlobBlock,
                 h.LastAutoInc, noBackup);
  }
  // Picks the names that end in BK and have more than four characters: a name like a.XBK counts, a
  // bare .XBK does not. The comparison is case-sensitive.
  std::vector<std::string> BackupFiles() {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : TakeFolderSnapshot(fixture_.FolderPath())) {
      if (name.size() > 4 && name.compare(name.size() - 2, 2, "BK") == 0) names.push_back(name);
    }
    return names;
  }
};

TEST_F(OrdoTableAlterTest, TheStructureUpgradeAppendsFieldsKeepingEveryRowAndMemo) {
  uint32_t lastBefore = 0;
  // Taken before the alteration, since the expected result is built from these texts rather than
  // written out by hand.
  const TRecordTexts before = Records(&lastBefore);
  TOrdoTable* table = Table();
  const THeader header = Header(*table);
  EXPECT_EQ(header.Major, 1);
  EXPECT_EQ(header.LastAutoInc, 5);

  table->RestructureFieldDefs().Update();
  table->RestructureIndexDefs().Update();
  TRestructureFieldDefs& fields = table->RestructureFieldDefs();
  // New fields need numbers that are not in use, as a number used twice is refused (see the
  // refusals below). Counting on from the last definition gives them: if that one is 5, the new
  // fields get 6 and 7.
  const int32_t last = fields.Items(fields.GetCount() - 1)->FieldNo;
  fields.Add("ORDEN", tk::ftInteger, 0, false, "", "", "", "", 0, last + 1);
  fields.Add("CODTEMA", tk::ftInteger, 0, false, "", "", "", "", 0, last + 2);
  Alter(*table, header, 3, true);

  ExpectReleased(*table);
  EXPECT_FALSE(table->Active());
  uint32_t lastAfter = 0;
  TRecordTexts expected = before;
  // Only the two new columns are added to the old texts, so comparing whole records also proves
  // that the old values and memos came through unchanged.
  for (auto& record : expected) {
    record["ORDEN"] = "<blank>";
    record["CODTEMA"] = "<blank>";
  }
  EXPECT_EQ(Records(&lastAfter), expected);
  EXPECT_EQ(lastAfter, lastBefore);
  EXPECT_EQ(BackupFiles(), std::vector<std::string>{});
  EXPECT_EQ(Check(), "");

  TOrdoTable* reader = Table();
  EXPECT_EQ(reader->GetUserMajorVersion(), 3);
  EXPECT_EQ(reader->GetUserMinorVersion(), 0);
  // The value 5 went in with the header and must come out again. Derived from the four remaining
  // rows it would be lower, and the number of the deleted record could be handed out a second
  // time.
  EXPECT_EQ(reader->GetLastAutoIncValue(), 5);
  // Asking for header values must not leave the table open or the database connected.
  EXPECT_FALSE(reader->Active());
  ExpectReleased(*reader);
  EXPECT_FALSE(database_->GetConnected());
}

TEST_F(OrdoTableAlterTest, NoEditsChangeNoDescriptorAndKeepTheFullTextIndex) {
  const TFolderSnapshot before = TakeFolderSnapshot(fixture_.FolderPath());
  TOrdoTable* table = Table();
  table->RestructureFieldDefs().Update();
  table->RestructureIndexDefs().Update();
  Alter(*table, Header(*table), 1, true);
  const TFolderSnapshot after = TakeFolderSnapshot(fixture_.FolderPath());
  // Done in place: the data file's records and the field descriptors are
  // as they were (only the header may be stamped anew).
  ASSERT_EQ(after.count("Preguntas.DAT"), 1u);
  const std::vector<uint8_t>& oldData = before.at("Preguntas.DAT");
  const std::vector<uint8_t>& newData = after.at("Preguntas.DAT");
  // This must stop the test on a mismatch: the comparison below takes its length from the old data
  // and would read past the end of a shorter new file.
  ASSERT_EQ(oldData.size(), newData.size());
  EXPECT_TRUE(std::equal(oldData.begin() + 127, oldData.end(), newData.begin() + 127));
  EXPECT_EQ(BackupFiles(), std::vector<std::string>{});
  EXPECT_EQ(Check(), "");

  // A changed list (NUMERO dropped, so a copy) keeps the full-text index
  // too, over the fields that stay, with every record's words (Check).
  TOrdoTable* again = Table();
  again->RestructureFieldDefs().Update();
  again->RestructureIndexDefs().Update();
  // Delete takes a position, not a name or a field number, hence the search by name first.
  again->RestructureFieldDefs().Delete(again->RestructureFieldDefs().IndexOf("NUMERO"));
  bool lost = false;
  again->OnDataLost = [&](tk::TDataSet*, TDataLossCause cause, const std::string&, bool& go,
                          bool&) {
    // Each call overwrites the flag, so it ends up true only if the last loss reported was the
    // dropped field.
    lost = cause == dlFieldDropped;
    go = true;
  };
  Alter(*again, Header(*again), 2, true);
  EXPECT_TRUE(lost);
  EXPECT_EQ(Check(), "");
  WithDirectory([](TDataDirectory& directory) {
    auto cursor = OpenExclusive(directory, "Preguntas");
    const TIndexDescriptor text = cursor->GetIndexDesc(kTextIndexSlot);
    // The two fields are NOMBRE and NOTAS. NUMERO was not part of the full-text index, so dropping
    // it must not lower the count.
    EXPECT_EQ(text.FieldCount, 2);
    cursor->CloseCursor();
  });
}

TEST_F(OrdoTableAlterTest, AUniqueIndexOverDuplicatesStopsUnlessAHandlerContinues) {
  // Two more rows share NUMERO 7.
  WithDirectory([](TDataDirectory& directory) {
    AppendRows(directory, "Preguntas", {{"seis", 7, "", ""}, {"siete", 7, "", ""}});
  });
  // Taken after the two extra rows went in, so that a failed alteration is compared with the table
  // that holds the duplicates.
  const TFolderSnapshot before = TakeFolderSnapshot(fixture_.FolderPath());
  // Update comes before Add so that the new index joins the existing ones in the list instead of
  // standing alone.
  const auto uniqueOnNumber = [&](TOrdoTable& table) {
    table.RestructureFieldDefs().Update();
    table.RestructureIndexDefs().Update();
    table.RestructureIndexDefs().Add("PorNumero", "NUMERO", {tk::ixUnique});
  };

  TOrdoTable* table = Table();
  uniqueOnNumber(*table);
  EXPECT_EQ(ErrorText([&] { Alter(*table, Header(*table), 2, true); }),
            "engine " + std::to_string(ORDO_KEYVIOL));
  ExpectReleased(*table);
  EXPECT_EQ(TakeFolderSnapshot(fixture_.FolderPath()), before);

  // A handler that raises fails it the same way.
  TOrdoTable* raising = Table();
  uniqueOnNumber(*raising);
  // The handler's own text must come out of AlterTable, not the key violation that led to the
  // call.
  raising->OnDataLost = [](tk::TDataSet*, TDataLossCause, const std::string&, bool&, bool&) {
    tk::DatabaseError("no");
  };
  EXPECT_EQ(ErrorText([&] { Alter(*raising, Header(*raising), 2, true); }), "no");
  EXPECT_EQ(TakeFolderSnapshot(fixture_.FolderPath()), before);

  TOrdoTable* continuing = Table();
  uniqueOnNumber(*continuing);
  std::vector<TDataLossCause> causes;
  continuing->OnDataLost = [&](tk::TDataSet* sender, TDataLossCause cause, const std::string&,
                               bool& go, bool&) {
    EXPECT_EQ(sender, continuing);
    causes.push_back(cause);
    go = true;
  };
  Alter(*continuing, Header(*continuing), 2, true);
  EXPECT_EQ(causes, std::vector<TDataLossCause>{dlKeyViolation});
  // Four rows and two added make six; the second row with NUMERO 7 violates the unique key and is
  // dropped, which leaves five, that is kRows.size() + 1.
  EXPECT_EQ(Records().size(), kRows.size() + 1);
  EXPECT_EQ(Check(), "");
}

TEST_F(OrdoTableAlterTest, RefusalsLeaveTheTableAsItWas) {
  const TFolderSnapshot before = TakeFolderSnapshot(fixture_.FolderPath());
  const struct {
    const char* what;
    // Runs after both Update calls and after the header was read, so it can spoil a definition, a
    // header item or both.
    std::function<void(TOrdoTable&, THeader&)> change;
    std::string error;
  } cases[] = {
      {"password of 16 characters",
       [](TOrdoTable&, THeader& h) {
         h.Encrypted = true;
         h.Password = std::string(16, 'p');
       },
       "engine " + std::to_string(ORDO_INVALIDPASSWORD)},
      {"51-character description",
       [](TOrdoTable&, THeader& h) { h.Description = std::string(51, 'd'); },
       "Table description is longer than 50 characters."},
      {"51-character minimum",
       [](TOrdoTable& t, THeader&) {
         t.RestructureFieldDefs().Find("NOMBRE")->MinimumValue = std::string(51, 'm');
       },
       "Minimum value of field 'NOMBRE' is longer than 50 characters."},
      {"a key field no definition carries",
       [](TOrdoTable& t, THeader&) { t.RestructureIndexDefs().Items(1)->Fields = "NADA"; },
       "Field 'NADA' not found"},
      {"a field number twice",
       [](TOrdoTable& t, THeader&) { t.RestructureFieldDefs().Items(2)->FieldNo = 2; }, "engine"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TOrdoTable* table = Table();
    table->RestructureFieldDefs().Update();
    table->RestructureIndexDefs().Update();
    THeader header = Header(*table);
    c.change(*table, header);
    const std::string error = ErrorText([&] { Alter(*table, header, 2, true); });
    // Only as much of the message is compared as the case gives. The last case says just "engine",
    // so it accepts an engine error with whatever number follows.
    EXPECT_EQ(error.substr(0, c.error.size()), c.error);
    ExpectReleased(*table);
    EXPECT_EQ(TakeFolderSnapshot(fixture_.FolderPath()), before);
  }
  // An open table is refused before anything else.
  TOrdoTable* open = Table();
  open->Open();
  // An empty header and lists that were not loaded will do here, because the open state is
  // reported before they matter.
  EXPECT_EQ(ErrorText([&] { Alter(*open, THeader{}, 2, true); }),
            "Cannot perform this operation on an open dataset");
}

}  // namespace
}  // namespace ordo::test
