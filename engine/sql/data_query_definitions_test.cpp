// Definition statements run against real tables: the descriptors they
// store, IF [NOT] EXISTS, ALTER TABLE's column numbering and inherited
// options, index statements, refusals that leave the files alone, and the
// transaction statements.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor/testing/folder_snapshot.h"
#include "engine/cursor/testing/restructure_table.h"
#include "engine/files/field_types.h"
#include "engine/sql/testing/statement_fixture.h"
#include "engine/storage/data_header.h"
#include "engine/storage/index_file.h"
#include "engine/storage/index_page.h"

namespace ordo::sql {
namespace {

using test::TStatementFixture;

// Runs definition and transaction statements against real tables, then judges them by reopening
// the table, reading records through cursors, or comparing file bytes. The helpers fill and read
// tables by name and close their own cursor before returning; only Open hands its cursor to the
// caller. That matters because a table still open elsewhere is refused to ALTER TABLE, DROP TABLE
// and the index statements. Tests of refused or no-op statements take a snapshot first and expect
// an equal one afterwards.
class DefinitionTest : public TStatementFixture {
 protected:
  // Looks only in the fixture's own directory, so a table created in memory or in another folder
  // gives false here even though the statement worked.
  bool Exists(std::string_view table, bool inMemory = false) {
    return Engine.Directory().TableExists(table, inMemory);
  }
  // Pairs each file name with its bytes, so two equal snapshots mean that no file was added,
  // removed or changed, and an empty one means the folder holds no file at all.
  ordo::test::TFolderSnapshot Snapshot() {
    return ordo::test::TakeFolderSnapshot(Engine.FolderPath());
  }
  // The caller owns the cursor and has to close it before the next statement that needs the table
  // to itself.
  std::unique_ptr<TDataCursor> Open(std::string_view table) {
    return ordo::test::OpenExclusive(Engine.Directory(), table);
  }
  // Appends rows by field position: "" leaves the field blank; string
  // fields take the text, the others an integer.
  void Append(std::string_view table, const std::vector<std::vector<std::string>>& rows) {
    auto cursor = Open(table);
    std::vector<uint8_t> buffer(cursor->GetRecordSize());
    for (const auto& row : rows) {
      cursor->InitRecord(buffer.data());
      // Positions count from 1 and the row's texts from 0. A row shorter than the table leaves the
      // remaining fields as InitRecord set them.
      for (uint16_t p = 1; p <= row.size(); ++p) {
        const std::string& value = row[p - 1];
        // A skipped AUTOINC field gets its value from the append: after LAST AUTOINC 100 the row
        // {"", "x"} is stored with id 101.
        if (value.empty()) continue;
        TFieldDescriptor field{};
        cursor->GetFieldDescAt(p, field);
        if (field.FieldType == eftString) {
          // The size counts the terminating zero, so "pera" is passed as 5 bytes.
          cursor->PutField(p, buffer.data(), value.c_str(),
                           static_cast<uint32_t>(value.size() + 1));
        } else {
          // Every field that is not a string is written as a 4-byte integer, and std::stoi throws
          // on text that is not a number, so rows can give values only to string and integer
          // fields.
          const int32_t number = std::stoi(value);
          cursor->PutField(p, buffer.data(), &number, 4);
        }
      }
      cursor->AppendRecord(buffer.data());
    }
    cursor->CloseCursor();
  }
  // Each record maps field names to texts, so a check still finds its column after ALTER TABLE has
  // moved it. A blank field reads as "<blank>".
  ordo::test::TRecordTexts Records(std::string_view table) {
    return ordo::test::ReadRecordTexts(Engine.Directory(), table);
  }
  // Lists the names by position, which is the order the columns show, not by the field number a
  // column keeps when it moves.
  std::vector<std::string> FieldNames(std::string_view table) {
    auto cursor = Open(table);
    std::vector<std::string> names;
    for (uint16_t p = 1; p <= cursor->GetFieldCount(); ++p) {
      TFieldDescriptor field{};
      cursor->GetFieldDescAt(p, field);
      names.push_back(field.Name.Str());
    }
    cursor->CloseCursor();
    return names;
  }
  // The text of the field at position in every record, in the order of
  // the named index ("" the primary index).
  std::vector<std::string> ColumnInOrder(std::string_view table, std::string_view index,
                                         uint16_t position) {
    TDataCursor cursor(Engine.Directory());
    cursor.SetTableName(table);
    cursor.OpenCursor();
    if (index.empty())
      cursor.SetCurrentIndexNumber(0);
    else
      cursor.SetIndexName(index);
    // Comes after the index is chosen, so that the walk starts at the first key of that index.
    cursor.SetToBegin();
    std::vector<std::string> values;
    std::vector<uint8_t> buffer(cursor.GetRecordSize());
    // Zero means a record was read; the first other result ends the walk. Callers compare the
    // whole list, so a walk that stops early shows up as a shorter one.
    while (cursor.GetNextRecord(buffer.data()) == 0) {
      // Zeroed again for each record, so nothing of a longer earlier value stays behind a shorter
      // one.
      uint8_t value[256] = {};
      bool blank = false;
      cursor.GetField(position, buffer.data(), value, sizeof value, blank);
      TFieldDescriptor field{};
      cursor.GetFieldDescAt(position, field);
      if (blank) {
        values.push_back("<blank>");
      } else if (field.FieldType == eftString) {
        values.push_back(reinterpret_cast<const char*>(value));
      } else {
        int32_t number = 0;
        std::memcpy(&number, value, 4);
        values.push_back(std::to_string(number));
      }
    }
    cursor.CloseCursor();
    return values;
  }
  std::vector<uint8_t> Bytes(std::string_view file, size_t from, size_t count) {
    const std::vector<uint8_t> all = ordo::test::FileBytes(Engine.Path(file));
    // EXPECT_GE records the failure but does not return, so the next line must also stop the copy
    // from running past the end. With a 100-byte file, from 80 and count 40 the end would be 120,
    // and the result is empty. Two empty results would compare equal, but the test has already
    // failed by then.
    EXPECT_GE(all.size(), from + count) << file;
    if (all.size() < from + count) return {};
    return {all.begin() + static_cast<std::ptrdiff_t>(from),
            all.begin() + static_cast<std::ptrdiff_t>(from + count)};
  }
};

// Table g is made by statements and table h through the cursor from descriptors filled in by hand.
// Only the areas of the files that hold field and index descriptors are compared, byte for byte.
TEST_F(DefinitionTest, CreatedTablesStoreTheDescriptorsOfTheSameTableMadeByHand) {
  Run("CREATE TABLE g (S CHAR(20) DESCRIPTION 'Texto' NOT NULL DEFAULT 'x' CHARCASE UPPER, "
      "N NUMERIC(10, 2) MIN 0 MAX 100, D DATE, B BLOB, M MEMO, I INTEGER, "
      "PRIMARY KEY (I) TEXT INDEX (M, S));"
      "CREATE INDEX PorTexto ON g (S, D);"
      "CREATE UNIQUE DESC INDEX PorNumero ON g (N) COMPRESS FULL");

  std::vector<TFieldDescriptor> fields(6);
  // Field numbers start at 1, so number 1 fills fields[0]. The returned pointer stays valid
  // because the vector has its full size from the start and never grows.
  const auto field = [&](uint16_t number, const char* name, uint8_t type, uint8_t subType) {
    TFieldDescriptor& d = fields[number - 1];
    d = TFieldDescriptor{};
    d.FieldNumber = number;
    d.Name.Assign(name);
    d.FieldType = type;
    d.SubType = subType;
    return &d;
  };
  TFieldDescriptor* s = field(1, "S", eftString, 0);
  s->DeclaredSize = 20;
  s->Description.Assign("Texto");
  s->Required = 1;
  s->DefaultValue.Assign("x");
  s->CharCase = 2;
  TFieldDescriptor* n = field(2, "N", eftBCD, 0);
  // Of NUMERIC(10, 2) only the 2 is expected in the descriptor; the 10 has no counterpart among
  // the members set here.
  n->DeclaredDecimals = 2;
  n->MinValue.Assign("0");
  n->MaxValue.Assign("100");
  field(3, "D", eftDate, 0);
  field(4, "B", eftBlob, efsBinary);
  field(5, "M", eftBlob, efsMemo);
  field(6, "I", eftInteger, 0);
  TIndexDefinitions indexes{};
  // Slot 0 is the primary index. Its key is I, the last column written, hence field number 6.
  indexes[0].FieldCount = 1;
  indexes[0].FieldNumbers[0] = 6;
  // The statement gives the text index neither a name nor a compression, yet both are expected in
  // its slot. The field numbers follow the order written in TEXT INDEX (M, S): 5, then 1.
  indexes[kTextIndexSlot].Name.Assign("Sys Text");
  indexes[kTextIndexSlot].KeyCompression = kcBoth;
  indexes[kTextIndexSlot].FieldCount = 2;
  indexes[kTextIndexSlot].FieldNumbers[0] = 5;
  indexes[kTextIndexSlot].FieldNumbers[1] = 1;
  {
    TDataCursor cursor(Engine.Directory());
    cursor.SetTableName("h");
    cursor.SetExclusive(true);
    TTableDefinition definition{
        .UserMajorVersion = 1, .BlobBlockSize = 512, .Fields = fields, .Indexes = indexes};
    cursor.CreateTable(definition, false, false);
    cursor.OpenCursor();
    // The indexes are added in the order of the CREATE INDEX statements, PorTexto before
    // PorNumero, because the slots are compared by position.
    TIndexDescriptor byText{};
    byText.Name.Assign("PorTexto");
    byText.FieldCount = 2;
    byText.FieldNumbers[0] = 1;
    byText.FieldNumbers[1] = 3;
    cursor.AddSecondaryIndex(byText);
    TIndexDescriptor byNumber{};
    byNumber.Name.Assign("PorNumero");
    byNumber.Unique = 1;
    byNumber.Descending = 1;
    // The counterpart of COMPRESS FULL in the statement.
    byNumber.KeyCompression = kcBoth;
    byNumber.FieldCount = 1;
    byNumber.FieldNumbers[0] = 2;
    cursor.AddSecondaryIndex(byNumber);
    cursor.CloseCursor();
  }
  const size_t fieldBytes = 6 * sizeof(TFieldDescriptor);
  EXPECT_EQ(Bytes("g.DAT", kDataHeaderSize, fieldBytes),
            Bytes("h.DAT", kDataHeaderSize, fieldBytes));
  const size_t slots = offsetof(TIndexFileHeader, Slots);
  // Takes in every slot, not just the used ones, so an index stored in another slot or stray bytes
  // in an unused one would also fail.
  const size_t slotBytes = kIndexSlotCount * sizeof(TIndexDescriptor);
  EXPECT_EQ(Bytes("g.IDX", slots, slotBytes), Bytes("h.IDX", slots, slotBytes));
  // The stored descriptors are what the statement wrote, not zeros.
  auto cursor = Open("g");
  TFieldDescriptor stored{};
  cursor->GetFieldDescAt(1, stored);
  EXPECT_EQ(stored.DefaultValue.Str(), "x");
  // Counts the two CREATE INDEX indexes only; neither the primary key nor the text index is
  // included.
  EXPECT_EQ(cursor->GetIndexCount(), 2);
  EXPECT_EQ(cursor->GetIndexDesc(kTextIndexSlot).FieldCount, 2);
  cursor->CloseCursor();
}

TEST_F(DefinitionTest, RefusedCreateStatementsLeaveNoFile) {
  const struct {
    std::string Text;
    const char* Error;
  } cases[] = {
      {"CREATE TABLE r (a INTEGER, PRIMARY KEY (zz))",
       "code 11949: Invalid field name 'zz' specified for index 'Primary'"},
      {"CREATE TABLE r (a INTEGER TEXT INDEX (a, zz))",
       "code 11949: Invalid field name 'zz' specified for text index"},
      {"CREATE TABLE r (a INTEGER, b CHAR(60) DEFAULT '" + std::string(51, 'd') + "')",
       ""},  // filled below
      {"CREATE TABLE r (a INTEGER BLOB BLOCK SIZE 16)", "code 9498: "},
      {"CREATE TABLE r (a INTEGER, a CHAR(3))", "code 10038: "},
      {"CREATE TABLE r (a INTEGER ENCRYPTED WITH '" + std::string(16, 'k') + "')", "code 10015: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    const std::string error = RunErrorOf(c.Text);
    // An empty Error marks the DEFAULT case, whose message repeats the long text. Its 51
    // characters are one over the limit of 50 but would fit the CHAR(60) column, so the refusal
    // comes from the limit on DEFAULT texts and not from the column size.
    if (std::string_view(c.Error).empty()) {
      EXPECT_EQ(error, "code 11949: DEFAULT text '" + std::string(51, 'd') +
                           "' is longer than 50 characters");
    } else {
      // Only as many characters as the expected text has are compared, so "code 9498: " accepts
      // whatever message follows the code.
      EXPECT_EQ(error.substr(0, std::strlen(c.Error)), c.Error) << error;
    }
    EXPECT_FALSE(Exists("r"));
    // Stricter than Exists: a single leftover file would fail here even if the directory did not
    // report a table.
    EXPECT_TRUE(Snapshot().empty());
  }
}

TEST_F(DefinitionTest, IfNotExistsAndIfExistsChangeAndRaiseNothing) {
  Run("CREATE TABLE t (a INTEGER, PRIMARY KEY (a))");
  Append("t", {{"1"}, {"2"}});
  const auto before = Snapshot();
  // The column list differs from the existing table on purpose: the statement neither compares it
  // nor applies it.
  Run("CREATE TABLE IF NOT EXISTS t (b CHAR(5))");
  EXPECT_EQ(Snapshot(), before);
  Run("CREATE INDEX IF NOT EXISTS PorA ON t (a)");
  const auto withIndex = Snapshot();
  // Shows that a new index does change the snapshot, which gives meaning to the equal snapshot
  // after the repeated statement.
  EXPECT_NE(withIndex, before);
  Run("CREATE INDEX IF NOT EXISTS PorA ON t (a)");
  EXPECT_EQ(RunErrorOf("CREATE INDEX PorA ON t (a)").substr(0, 11), "code 10027:");
  EXPECT_EQ(Snapshot(), withIndex);
  Run("DROP INDEX t.PorA");
  Run("DROP INDEX IF EXISTS t.PorA");
  Run("DROP TABLE IF EXISTS nada");
  EXPECT_EQ(RunErrorOf("CREATE TABLE t (b CHAR(5))").substr(0, 11), "code 13060:");
  EXPECT_EQ(RunErrorOf("DROP INDEX t.PorA").substr(0, 11), "code 10022:");
  EXPECT_EQ(RunErrorOf("CREATE INDEX PorZ ON t (z)"),
            "code 11949: Invalid field name 'z' specified for index 'PorZ'");
  EXPECT_EQ(Records("t").size(), 2u);
  Run("DROP TABLE t");
  EXPECT_FALSE(Exists("t"));
  EXPECT_TRUE(Snapshot().empty());
  EXPECT_NE(RunErrorOf("DROP TABLE t"), "");
}

TEST_F(DefinitionTest, DropIndexPrimary) {
  Run("CREATE TABLE p (a INTEGER, b CHAR(4))");
  const auto before = Snapshot();
  // The table was created without PRIMARY KEY, so it counts as having no primary index to drop,
  // and IF EXISTS turns the statement into a no-op.
  Run("DROP INDEX IF EXISTS p.PRIMARY");
  EXPECT_EQ(Snapshot(), before);
  Run("ALTER TABLE p ADD PRIMARY KEY (a)");
  Append("p", {{"2", "b"}, {"1", "a"}});
  {
    auto cursor = Open("p");
    EXPECT_FALSE(cursor->HasNoPrimaryIndex());
    cursor->CloseCursor();
  }
  // Written in lower case here and in upper case above: both name the primary index.
  Run("DROP INDEX p.primary");
  auto cursor = Open("p");
  EXPECT_TRUE(cursor->HasNoPrimaryIndex());
  cursor->CloseCursor();
  EXPECT_EQ(Records("p").size(), 2u);
}

TEST_F(DefinitionTest, CreateIndexOrdersTheExistingRecords) {
  Run("CREATE TABLE c (id INTEGER, nombre CHAR(10), PRIMARY KEY (id))");
  Append("c", {{"1", "pera"}, {"2", "Manzana"}, {"3", "uva"}, {"4", "higo"}});
  Run("CREATE NOCASE INDEX PorNombre ON c ('nombre')");
  // The index is built from rows already stored. In plain byte order "Manzana" would come first,
  // since 'M' is 77 and 'h' is 104; NOCASE puts "higo" before it.
  const auto order = ColumnInOrder("c", "PorNombre", 2);
  EXPECT_EQ(order, (std::vector<std::string>{"higo", "Manzana", "pera", "uva"}));
}

TEST_F(DefinitionTest, AlterAddTakesANumberNoFieldEverHadAndItsPlace) {
  Run("CREATE TABLE a (a INTEGER, b INTEGER, PRIMARY KEY (a))");
  Append("a", {{"1", "10"}, {"2", "20"}});
  // The new column is numbered above b although b goes first: the copy of
  // the records must not fill it with b's values.
  Run("ALTER TABLE a DROP b, ADD c INTEGER AT 1");
  EXPECT_EQ(FieldNames("a"), (std::vector<std::string>{"c", "a"}));
  const auto rows = Records("a");
  ASSERT_EQ(rows.size(), 2u);
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].at("c"), "<blank>");
    EXPECT_EQ(rows[i].at("a"), std::to_string(i + 1));
  }
  // An AT past the end appends.
  Run("ALTER TABLE a ADD d CHAR(3) AT 9");
  EXPECT_EQ(FieldNames("a"), (std::vector<std::string>{"c", "a", "d"}));
}

TEST_F(DefinitionTest, AlterRedefineKeepsTheNumberAndConvertsTheData) {
  Run("CREATE TABLE r (a INTEGER, b INTEGER, c CHAR(8), PRIMARY KEY (a))");
  Append("r", {{"1", "12", "x"}, {"2", "-7", "y"}, {"3", "", "z"}});
  // The columns start as a, b, c. Moving b to place 3 under its new name and c to place 2 gives a,
  // c, texto. The second REDEFINE writes a place and no type.
  Run("ALTER TABLE r REDEFINE b texto CHAR(10) AT 3 DESCRIPTION 'convertido', REDEFINE c AT 2");
  EXPECT_EQ(FieldNames("r"), (std::vector<std::string>{"a", "c", "texto"}));
  const auto rows = Records("r");
  ASSERT_EQ(rows.size(), 3u);
  // The integers become their decimal text, sign included, and the blank b of the third row stays
  // blank instead of turning into "0".
  const char* expected[][3] = {{"1", "x", "12"}, {"2", "y", "-7"}, {"3", "z", "<blank>"}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].at("a"), expected[i][0]);
    EXPECT_EQ(rows[i].at("c"), expected[i][1]);
    EXPECT_EQ(rows[i].at("texto"), expected[i][2]);
  }
  auto cursor = Open("r");
  TFieldDescriptor d{};
  cursor->GetFieldDescAt(3, d);
  EXPECT_EQ(d.FieldType, eftString);
  EXPECT_EQ(d.Description.Str(), "convertido");
  cursor->CloseCursor();
}

TEST_F(DefinitionTest, AlterPrimaryKey) {
  Run("CREATE TABLE k (a INTEGER, b INTEGER, PRIMARY KEY (a))");
  Append("k", {{"1", "30"}, {"2", "10"}, {"3", "20"}});
  const auto before = Snapshot();
  // None of these four statements may touch the files, which the snapshot below confirms. ADD
  // alone is refused because the table already has a primary key.
  EXPECT_EQ(RunErrorOf("ALTER TABLE k ADD PRIMARY KEY (b)"),
            "code 11949: Cannot REDEFINE the primary key using the ADD keyword");
  EXPECT_EQ(RunErrorOf("ALTER TABLE k REDEFINE PRIMARY KEY (zz)"),
            "code 11949: Invalid field name 'zz' specified for index 'Primary'");
  EXPECT_EQ(RunErrorOf("ALTER TABLE k REDEFINE zz INTEGER"), "code 11949: Column zz not found");
  EXPECT_EQ(RunErrorOf("ALTER TABLE k DROP zz"), "code 11949: Column zz not found");
  EXPECT_EQ(Snapshot(), before);
  // Dropping the old key in the same statement makes the ADD acceptable.
  Run("ALTER TABLE k DROP PRIMARY KEY, ADD PRIMARY KEY (b) NOBACKUP");
  // The rows were appended with b as 30, 10, 20, which is also their order by a, so 10, 20, 30 can
  // come only from the new key on b.
  const auto order = ColumnInOrder("k", "", 2);
  EXPECT_EQ(order, (std::vector<std::string>{"10", "20", "30"}));
  Run("ALTER TABLE k REDEFINE PRIMARY KEY (a)");
  EXPECT_EQ(Records("k").size(), 3u);
}

TEST_F(DefinitionTest, AlterKeepsTheTableOptionsNotWritten) {
  // Added before the encrypted table is made, so the session already knows the password whenever
  // the table is opened again.
  Engine.Session().AddPassword("clave");
  Run("CREATE TABLE e (a INTEGER, PRIMARY KEY (a) DESCRIPTION 'Tabla cifrada' BLOB BLOCK SIZE "
      "1024 ENCRYPTED WITH 'clave' USER MAJOR VERSION 4 USER MINOR VERSION 7)");
  Append("e", {{"5"}});
  // Names none of the table options, so each value checked below must have been carried over from
  // the existing table.
  Run("ALTER TABLE e ADD b CHAR(4)");
  {
    auto cursor = Open("e");
    EXPECT_TRUE(cursor->GetEncrypted());
    EXPECT_EQ(cursor->GetTablePassword(), "clave");
    EXPECT_EQ(cursor->GetDescription(), "Tabla cifrada");
    EXPECT_EQ(cursor->GetBlobBlockSize(), 1024u);
    EXPECT_EQ(cursor->GetUserMajorVersion(), 4);
    EXPECT_EQ(cursor->GetUserMinorVersion(), 7);
    cursor->CloseCursor();
  }
  // Written options replace the table's; an empty password decrypts.
  Run("ALTER TABLE e DESCRIPTION 'Otra' ENCRYPTED WITH '' USER MINOR VERSION 8");
  auto cursor = Open("e");
  EXPECT_FALSE(cursor->GetEncrypted());
  EXPECT_EQ(cursor->GetDescription(), "Otra");
  // Only the minor version was written, so the major one keeps its 4.
  EXPECT_EQ(cursor->GetUserMajorVersion(), 4);
  EXPECT_EQ(cursor->GetUserMinorVersion(), 8);
  cursor->CloseCursor();
  EXPECT_EQ(Records("e").at(0).at("a"), "5");
}

TEST_F(DefinitionTest, LastAutoIncSetsTheNextRecordId) {
  Run("CREATE TABLE n (id AUTOINC, a CHAR(3), PRIMARY KEY (id) LAST AUTOINC 100)");
  Append("n", {{"", "x"}});
  // The option gives the last number used, not the next one: 100 makes the first id 101, and 500
  // below makes the next one 501.
  EXPECT_EQ(Records("n").at(0).at("id"), "101");
  Run("ALTER TABLE n LAST AUTOINC 500");
  Append("n", {{"", "y"}});
  EXPECT_EQ(Records("n").at(1).at("id"), "501");
  // Below an id in use it is refused, and nothing changes.
  EXPECT_EQ(RunErrorOf("ALTER TABLE n LAST AUTOINC 7").substr(0, 10), "code 9492:");
  // The highest id is 501, so 7 is refused. The next append getting 502 shows that the counter did
  // not move.
  Append("n", {{"", "z"}});
  EXPECT_EQ(Records("n").at(2).at("id"), "502");
}

TEST_F(DefinitionTest, TablesArePlacedInMemoryOrInAWrittenFolder) {
  Run("CREATE TABLE MEMORY m (a INTEGER)");
  EXPECT_FALSE(Exists("m"));
  // The in-memory database has a directory of its own, which the test opens to see the table and
  // closes again at the end.
  TDataDirectory& memory = Engine.Session().OpenDataDirectory(kMemoryDatabaseName, "");
  EXPECT_TRUE(memory.TableExists("m", true));
  Run("DROP TABLE MEMORY m");
  EXPECT_FALSE(memory.TableExists("m", true));
  Engine.Session().CloseDataDirectory(&memory);

  platform::test::TTempFolder other;
  // The quoted path names the table without an extension; its data file appears in that folder as
  // lejos.DAT.
  Run("CREATE TABLE '" + other.File("lejos") + "' (a INTEGER)");
  EXPECT_FALSE(Exists("lejos"));
  EXPECT_FALSE(ordo::test::FileBytes(other.File("lejos.DAT")).empty());
  Run("DROP TABLE '" + other.File("lejos") + "'");
  EXPECT_TRUE(ordo::test::TakeFolderSnapshot(other.Path()).empty());
}

TEST_F(DefinitionTest, RightsAreAskedBeforeAnythingIsWritten) {
  std::vector<int> asked;
  // Records the request before raising, so the denied DROP also appears in the list. The exception
  // stops the statement, and the table is still there afterwards.
  Engine.Session().DatabaseRightCallback = [&](TDataDirectory&, uint8_t operation) {
    asked.push_back(operation);
    if (operation == kRightDrop) RaiseEngineError(ORDO_SQLPARSE, {.Message = "denied"});
  };
  Run("CREATE TABLE d (a INTEGER); ALTER TABLE d ADD b INTEGER; CREATE INDEX i ON d (b)");
  EXPECT_EQ(RunErrorOf("DROP TABLE d"), "code 11949: denied");
  EXPECT_TRUE(Exists("d"));
  Run("START TRANSACTION; ROLLBACK");
  // Four entries for the four definition statements; START TRANSACTION and ROLLBACK ask for no
  // right.
  EXPECT_EQ(asked, (std::vector<int>{kRightSelect, kRightAlter, kRightSelect, kRightDrop}));
}

TEST_F(DefinitionTest, AServerSessionPlacesNamedDatabasesThroughItsHostWithFlagAndRights) {
  platform::test::TTempFolder archive;
  TDataSession session(true);
  std::vector<std::string> asked;
  // Maps a database name to a folder by filling in path; here every name leads to the archive
  // folder.
  session.DatabaseDirectoryCallback = [&](std::string_view database, std::string& path) {
    asked.push_back("folder " + std::string(database));
    path = archive.Path();
  };
  session.DatabaseFlagCallback = [&](std::string_view database) -> uint8_t {
    asked.push_back("flag " + std::string(database));
    return 7;
  };
  session.DatabaseRightCallback = [&](TDataDirectory& directory, uint8_t operation) {
    asked.push_back("right " + directory.GetDatabaseName() + " " + std::to_string(operation) +
                    " flag " + std::to_string(directory.DatabaseFlag));
  };
  TDataDirectory& directory = session.OpenDataDirectory("Ventas", Engine.FolderPath());
  // Replaces the fixture's Run, because these statements must go through this session's directory
  // and its callbacks.
  const auto run = [&](std::string_view text) {
    TQueryStatement statement(directory);
    statement.Prepare(text);
    TDataCursor* cursor = nullptr;
    statement.Execute(cursor);
  };
  // The statement text is \Archivo\Nueva once C++ has read the literal: the first part names the
  // database, the second the table.
  run("CREATE TABLE '\\Archivo\\Nueva' (a INTEGER)");
  EXPECT_FALSE(ordo::test::FileBytes(archive.File("Nueva.DAT")).empty());
  EXPECT_FALSE(Exists("Nueva"));
  run("DROP TABLE '\\Archivo\\Nueva'");
  EXPECT_TRUE(ordo::test::TakeFolderSnapshot(archive.Path()).empty());
  run("CREATE TABLE MEMORY EnServidor (a INTEGER)");
  run("DROP TABLE MEMORY EnServidor");
  // The statement's own database: its right only.
  run("CREATE TABLE Propia (a INTEGER)");
  EXPECT_TRUE(Exists("Propia"));
  // For a named database the order is folder, flag, right, and the flag 7 is already on the
  // directory when the right is asked. The in-memory database asks for no folder. The statement's
  // own database, Ventas, asks only for the right and still has flag 0.
  EXPECT_EQ(asked,
            (std::vector<std::string>{"folder Archivo", "flag Archivo", "right Archivo 4 flag 7",
                                      "folder Archivo", "flag Archivo", "right Archivo 6 flag 7",
                                      "flag Memory", "right Memory 4 flag 7", "flag Memory",
                                      "right Memory 6 flag 7", "right Ventas 4 flag 0"}));
  // Ended while asked is still alive: the callbacks hold it by reference, and being declared after
  // session it would be destroyed first.
  session.Destroy();
}

TEST_F(DefinitionTest, ATableOpenElsewhereIsLeftAlone) {
  Run("CREATE TABLE u (a INTEGER, b CHAR(4), PRIMARY KEY (a)); CREATE INDEX PorB ON u (b)");
  Append("u", {{"1", "x"}});
  TDataCursor holder(Engine.Directory());
  holder.SetTableName("u");
  holder.OpenCursor();
  const auto before = Snapshot();
  // IF EXISTS excuses only a missing table, so the last statement is refused like the others while
  // holder has the table open.
  for (const char* text : {"ALTER TABLE u ADD c INTEGER", "DROP TABLE u", "DROP INDEX u.PorB",
                           "CREATE INDEX PorA ON u (a, b)", "DROP TABLE IF EXISTS u"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(RunErrorOf(text).substr(0, 11), "code 11013:");
  }
  holder.CloseCursor();
  EXPECT_EQ(Snapshot(), before);
}

// Adds nothing to the fixture; the separate name groups the transaction tests in a suite of their
// own.
class TransactionStatementTest : public DefinitionTest {};

TEST_F(TransactionStatementTest, MessagesNameTheDatabase) {
  const std::string database = Engine.Directory().GetDirectoryName();
  for (const char* text : {"COMMIT", "ROLLBACK", "COMMIT WORK FLUSH"}) {
    SCOPED_TRACE(text);
    // Catches the exception itself, since the checks need its separate context strings. A
    // statement that wrongly succeeds reaches ADD_FAILURE.
    try {
      Run(text);
      ADD_FAILURE() << "ran";
    } catch (const EOrdoEngineError& e) {
      EXPECT_EQ(e.ErrorCode, ORDO_SQLPARSE);
      EXPECT_EQ(e.ContextStrings[6], "Transaction not in progress for database '" + database + "'");
      EXPECT_EQ(e.ContextStrings[ceDatabase], database);
    }
  }
  Run("START TRANSACTION");
  EXPECT_TRUE(Engine.Directory().GetInTransaction());
  // The refused second START leaves the first transaction in progress, so the COMMIT below still
  // has one to end.
  EXPECT_EQ(RunErrorOf("START TRANSACTION"),
            "code 11949: Transaction already in progress for database '" + database + "'");
  Run("COMMIT");
  EXPECT_FALSE(Engine.Directory().GetInTransaction());
}

TEST_F(TransactionStatementTest, RollbackTakesBackAppendsAndCommitKeepsThem) {
  Run("CREATE TABLE x (a INTEGER, b CHAR(5))");
  // One cursor stays open across both transactions. The Append helper would not do, as it opens
  // and closes an exclusive cursor of its own on each call.
  auto cursor = std::make_unique<TDataCursor>(Engine.Directory());
  cursor->SetTableName("x");
  cursor->OpenCursor();
  const auto append = [&](int32_t value) {
    std::vector<uint8_t> buffer(cursor->GetRecordSize());
    cursor->InitRecord(buffer.data());
    cursor->PutField(1, buffer.data(), &value, 4);
    cursor->AppendRecord(buffer.data());
  };
  Run("START TRANSACTION");
  append(1);
  append(2);
  Run("ROLLBACK WORK");
  // Read through the cursor that made the appends, so its own view of the table must also have
  // gone back to no records.
  EXPECT_EQ(cursor->GetTableRecordCount(), 0u);
  Run("START TRANSACTION");
  append(3);
  Run("COMMIT FLUSH");
  cursor->CloseCursor();
  const auto rows = Records("x");
  // Only the committed 3 may remain; the rolled-back 1 and 2 would make the count three.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("a"), "3");
}

}  // namespace
}  // namespace ordo::sql
