// Whole tables through the cursor: create (refusals, overwrite, the
// full-text parameters, a failure at each write), delete and rename (the
// password, tables in use, existing targets, two or three files, another
// file system), empty, the backups, the closed-table header and the
// forwarders to the open table's file services.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_directory.h"
#include "engine/cursor/testing/cursor_tables.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/files/engine_error.h"
#include "engine/files/scrambler.h"
#include "engine/storage/data_header.h"
#include "engine/storage/testing/storage_fakes.h"
#include "platform/testing/os_faults.h"
#include "platform/testing/temp_folder.h"

namespace ordo {
namespace {

using platform::test::TOsCall;
using platform::test::TScopedOsFaults;
using test::CreateTableWithCursor;
using test::ErrorCodeOf;
using test::ReadAll;
using test::SampleRow;
using test::SampleTableLayout;
using test::TCursorDefinition;
using test::TEngineFixture;
using test::TTableLayout;
namespace fs = std::filesystem;

// Drives whole-table operations against real files in the fixture's folder and judges them by
// error codes, by which files exist and by their bytes. The usual path is to create a table, fill
// it through an exclusive cursor in an inner block, let that cursor close, and then run the
// operation on a cursor that has only a name and options. That order matters, because a table
// still held by another cursor refuses deleting, renaming and overwriting. Results are read back
// through newly opened cursors. This layout adds a memo field to the sample one, which gives a
// table a third file, .BLB, beside .DAT and .IDX.
TTableLayout MemoLayout() {
  TTableLayout layout = SampleTableLayout();
  layout.Fields.push_back({"NOTAS", eftBlob, 0, efsMemo});
  return layout;
}

class TablesTest : public ::testing::Test {
 protected:
  bool Exists(std::string_view file) const { return fs::exists(Engine.Path(file)); }
  std::vector<char> Bytes(std::string_view file) const {
    std::ifstream in(Engine.Path(file), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Gives a cursor with a name and options but not opened, as create, delete, rename and backup
  // need it. Exclusive is the default because a create without it is refused; tests pass false to
  // reach that refusal or to show that an operation does without it.
  std::unique_ptr<TDataCursor> Closed(std::string_view name, bool exclusive = true) {
    auto cursor = std::make_unique<TDataCursor>(Engine.Directory());
    cursor->SetTableName(name);
    cursor->SetExclusive(exclusive);
    return cursor;
  }
  // Fills fields 2 and 3 by number and leaves field 1 as InitRecordBuffer set it. The text goes in
  // with its terminating zero, so "uno" is passed as 4 bytes.
  void Append(TDataCursor& cursor, std::string_view name, int32_t number) {
    std::vector<uint8_t> record(cursor.GetRecordSize());
    cursor.InitRecordBuffer(record.data());
    const std::string text(name);
    cursor.PutField(2, record.data(), text.c_str(), static_cast<uint32_t>(text.size() + 1));
    cursor.PutField(3, record.data(), &number, 4);
    cursor.AppendRecord(record.data());
  }
  // Opens a cursor of its own and lets it go on return, so the count is what a new opener sees and
  // nothing stays held afterwards.
  uint32_t CountOf(std::string_view name) {
    auto cursor = Engine.OpenCursor(name);
    return cursor->GetRecordCount();
  }
  TEngineFixture Engine;
};

// ---------------------------------------------------------------------------
// Create
// ---------------------------------------------------------------------------

TEST_F(TablesTest, CreateRefusesBeforeTouchingAnything) {
  TCursorDefinition bad = TCursorDefinition::FromLayout(SampleTableLayout());
  // Fields counts from 0 here, so this spoils the second field. The definition stays bad through
  // the first three creates: whichever code comes back tells which check ran first.
  bad.Fields[1].FieldType = eftUnknown;
  // Exclusive use and a writable cursor come before the definitions.
  EXPECT_EQ(ErrorCodeOf([&] { bad.Create(*Closed("T", false)); }), ORDO_NEEDEXCLACCESS);
  auto readOnly = Closed("T");
  readOnly->SetReadOnly(true);
  EXPECT_EQ(ErrorCodeOf([&] { bad.Create(*readOnly); }), ORDO_OSEACCES);
  // Exclusive and writable, the cursor passes both earlier checks and the bad field type is
  // reached at last.
  EXPECT_EQ(ErrorCodeOf([&] { bad.Create(*Closed("T")); }), ORDO_INVALIDFLDTYPE);
  EXPECT_FALSE(Exists("T.DAT"));

  CreateTableWithCursor(Engine.Directory(), "Temas", SampleTableLayout());
  auto open = Engine.OpenCursor("Temas", true);
  TCursorDefinition good = TCursorDefinition::FromLayout(SampleTableLayout());
  // A sound definition, so the refusal can only come from the cursor being open.
  EXPECT_EQ(ErrorCodeOf([&] { good.Create(*open); }), ORDO_TABLEOPEN);
}

TEST_F(TablesTest, AnExistingTableIsReplacedOnlyWithOverwrite) {
  CreateTableWithCursor(Engine.Directory(), "Temas", MemoLayout());
  {
    // The block closes this cursor before the creates below; held any longer, it would turn their
    // answers into ORDO_OSEACCES.
    auto cursor = Engine.OpenCursor("Temas", true);
    Append(*cursor, "uno", 1);
  }
  TCursorDefinition plain = TCursorDefinition::FromLayout(SampleTableLayout());
  try {
    // Lower case on purpose: the existing table is found whatever the case of the name, and the
    // error carries the name as the caller wrote it.
    plain.Create(*Closed("temas"));
    ADD_FAILURE() << "created over an existing table";
  } catch (const EOrdoEngineError& e) {
    EXPECT_EQ(e.ErrorCode, ORDO_TABLEEXISTS);
    EXPECT_EQ(e.ContextStrings[ceTable], "temas");
  }
  EXPECT_EQ(CountOf("Temas"), 1u);

  // Not while another cursor holds it: the table stays as it was.
  {
    // A shared cursor is enough to block the overwrite.
    auto holder = Engine.OpenCursor("Temas");
    EXPECT_EQ(ErrorCodeOf([&] { plain.Create(*Closed("Temas"), true); }), ORDO_OSEACCES);
  }
  EXPECT_EQ(CountOf("Temas"), 1u);
  EXPECT_TRUE(Exists("Temas.BLB"));

  // The new definition has no memo field, so nothing in it would write over the old Temas.BLB; the
  // overwrite has to remove it.
  plain.Create(*Closed("Temas"), true);
  EXPECT_EQ(CountOf("Temas"), 0u);
  // The old table's BLOB file went with it.
  EXPECT_FALSE(Exists("Temas.BLB"));
  // No table stays listed in the directory once the create is done and its cursor is gone.
  EXPECT_EQ(Engine.Directory().GetTableCount(), 0u);
}

TEST_F(TablesTest, FullTextParametersAreTheDefaultsOverriddenByWhatIsGiven) {
  TLanguageStringList defaults;
  TCharSet defaultSpaces{};
  TCharSet defaultIncludes{};
  GetDefaultTextIndexParams(defaults, defaultSpaces, defaultIncludes);
  // Words go in as zeta, alfa and are expected back as alfa, zeta: the stored list is in sorted
  // order, not in the order of adding.
  TLanguageStringList words(0, 0, true);
  words.Add("zeta");
  words.Add("alfa");
  TCharSet spaces{};
  spaces.Include('#');
  TCharSet includes{};
  includes.Include('-');
  TLanguageStringList none(0, 0, true);

  struct TCase {
    const char* Label;
    const TLanguageStringList* Words;
    bool Spaces;
    bool Includes;
    std::vector<std::string> ExpectedWords;  // empty: the defaults
  };
  // An expected list holding just "-" is a marker for "no words stored", since an empty one
  // already means the defaults. A null word list and an empty one differ: null keeps the defaults,
  // empty replaces them.
  const TCase cases[] = {
      {"nothing given", nullptr, false, false, {}},
      {"only spaces", nullptr, true, false, {}},
      {"only includes", nullptr, false, true, {}},
      {"all three", &words, true, true, {"alfa", "zeta"}},
      {"an empty word list replaces the defaults", &none, false, false, {"-"}},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    const std::string name = "Texto" + std::to_string(++n);
    TCursorDefinition d = TCursorDefinition::FromLayout(SampleTableLayout());
    // Naming field 2 in the text index slot is what makes it a full-text field.
    d.Indexes[kTextIndexSlot].FieldNumbers[0] = 2;
    // For the two character sets there is no null: an empty set counts as not given, and the
    // default is stored in its place.
    d.Create(*Closed(name), false, c.Words, c.Spaces ? spaces : TCharSet{},
             c.Includes ? includes : TCharSet{});
    auto cursor = Engine.OpenCursor(name);
    const TLanguageStringList& stored = cursor->GetStopWords();
    std::vector<std::string> got;
    for (int32_t i = 0; i < stored.Count(); ++i) got.push_back(stored.Strings(i));
    if (c.ExpectedWords.empty()) {
      // For the defaults the number of words is compared, not the words themselves.
      EXPECT_EQ(stored.Count(), defaults.Count());
    } else if (c.ExpectedWords[0] == "-") {
      EXPECT_TRUE(got.empty());
    } else {
      EXPECT_EQ(got, c.ExpectedWords);
    }
    TCharSet set{};
    cursor->GetSpaceChars(set);
    EXPECT_EQ(set, c.Spaces ? spaces : defaultSpaces);
    cursor->GetIncludeChars(set);
    EXPECT_EQ(set, c.Includes ? includes : defaultIncludes);
    EXPECT_EQ(cursor->GetIndexDesc(kTextIndexSlot).Name.Str(), kTextIndexName);
  }
}

TEST_F(TablesTest, ACreateFailingAtAnyWriteLeavesNoTable) {
  // Each write of a create fails in turn (a full disk), until the create
  // gets through: every failed one leaves no file and no listed table.
  for (const TOsCall call : {TOsCall::Pwrite, TOsCall::Write, TOsCall::Ftruncate}) {
    // With skip 0 the first call of this kind fails, with skip 1 the second, and so on. If a
    // create made 5 such calls, skips 0 to 4 would each break it and skip 5 would meet no fault,
    // which ends the loop.
    for (int skip = 0;; ++skip) {
      // Bounds a loop that has no other limit, should the fault fire on every round.
      ASSERT_LT(skip, 200) << "the create never got through";
      bool injected = false;
      uint16_t code = 0;
      {
        // The faults last only for this block, so the checks below work on the real file system
        // again.
        TScopedOsFaults faults;
        faults.Add({call, ENOSPC, skip});
        code = ErrorCodeOf([&] {
          // Memo field and full-text index together make the create write to all three files, so
          // the failures can hit any of them.
          TCursorDefinition d = TCursorDefinition::FromLayout(MemoLayout());
          d.Indexes[kTextIndexSlot].FieldNumbers[0] = 2;
          d.Create(*Closed("Lleno"));
        });
        // Read before the block ends, because the count belongs to the faults object.
        injected = faults.Injected(call) > 0;
      }
      if (!injected) {
        EXPECT_EQ(code, 0);
        EXPECT_EQ(CountOf("Lleno"), 0u);
        // Clears the way for the next kind of call: the create does not ask to overwrite, so a
        // table left here would make it fail with ORDO_TABLEEXISTS.
        Engine.Directory().DeleteTable("Lleno", false);
        break;
      }
      SCOPED_TRACE(testing::Message() << "call " << static_cast<int>(call) << " skip " << skip);
      EXPECT_NE(code, 0);
      EXPECT_FALSE(Exists("Lleno.DAT"));
      EXPECT_FALSE(Exists("Lleno.IDX"));
      EXPECT_FALSE(Exists("Lleno.BLB"));
      EXPECT_EQ(Engine.Directory().GetTableCount(), 0u);
    }
  }
}

// ---------------------------------------------------------------------------
// Delete and rename
// ---------------------------------------------------------------------------

TEST_F(TablesTest, DeleteAndRenameNeedAClosedCursorAndAFreeTable) {
  CreateTableWithCursor(Engine.Directory(), "Temas", MemoLayout());
  auto open = Engine.OpenCursor("Temas", true);
  // The code tells who is in the way: ORDO_TABLEOPEN when the cursor itself is open, ORDO_OSEACCES
  // when another one holds the table.
  EXPECT_EQ(ErrorCodeOf([&] { open->DeleteTable(); }), ORDO_TABLEOPEN);
  EXPECT_EQ(ErrorCodeOf([&] { open->RenameTable("Otra"); }), ORDO_TABLEOPEN);
  EXPECT_EQ(ErrorCodeOf([&] { open->BackupTableFiles(); }), ORDO_TABLEOPEN);
  // Another cursor of the directory holds it.
  EXPECT_EQ(ErrorCodeOf([&] { Closed("Temas")->DeleteTable(); }), ORDO_OSEACCES);
  EXPECT_EQ(ErrorCodeOf([&] { Closed("Temas")->RenameTable("Otra"); }), ORDO_OSEACCES);
  // The holder has to close before the files are checked and the delete at the end can go through.
  open->CloseCursor();
  for (const char* file : {"Temas.DAT", "Temas.IDX", "Temas.BLB"}) EXPECT_TRUE(Exists(file));
  EXPECT_FALSE(Exists("Otra.DAT"));
  EXPECT_EQ(ErrorCodeOf([&] { Closed("Nada")->DeleteTable(); }), ORDO_OSENOENT);

  Closed("Temas")->DeleteTable();
  for (const char* file : {"Temas.DAT", "Temas.IDX", "Temas.BLB"}) EXPECT_FALSE(Exists(file));
}

TEST_F(TablesTest, RenameMovesTheFilesThatExistAndNeverOntoATable) {
  CreateTableWithCursor(Engine.Directory(), "Temas", SampleTableLayout());
  CreateTableWithCursor(Engine.Directory(), "Notas", MemoLayout());
  {
    auto cursor = Engine.OpenCursor("Temas", true);
    Append(*cursor, "uno", 1);
  }
  const std::vector<char> temas = Bytes("Temas.DAT");
  const std::vector<char> notas = Bytes("Notas.DAT");
  try {
    // Differs from the existing Notas only in case. On a file system that tells case apart no file
    // has this name, so the check has to compare names regardless of case.
    Closed("Temas")->RenameTable("notas");
    ADD_FAILURE() << "renamed onto a table";
  } catch (const EOrdoEngineError& e) {
    EXPECT_EQ(e.ErrorCode, ORDO_TABLEEXISTS);
  }
  EXPECT_EQ(Bytes("Temas.DAT"), temas);
  EXPECT_EQ(Bytes("Notas.DAT"), notas);
  EXPECT_TRUE(Exists("Temas.IDX"));
  EXPECT_TRUE(Exists("Notas.IDX"));

  // A table without BLOB fields has two files to move, one with them three.
  Closed("Temas")->RenameTable("Asuntos");
  // The same bytes under the new name: the rename leaves the data file's contents alone.
  EXPECT_EQ(Bytes("Asuntos.DAT"), temas);
  EXPECT_TRUE(Exists("Asuntos.IDX"));
  EXPECT_FALSE(Exists("Asuntos.BLB"));
  EXPECT_FALSE(Exists("Temas.DAT"));
  EXPECT_FALSE(Exists("Temas.IDX"));
  EXPECT_EQ(CountOf("Asuntos"), 1u);
  Closed("Notas")->RenameTable("Apuntes");
  for (const char* file : {"Apuntes.DAT", "Apuntes.IDX", "Apuntes.BLB"}) EXPECT_TRUE(Exists(file));
  EXPECT_FALSE(Exists("Notas.BLB"));
}

TEST_F(TablesTest, RenameAcrossFileSystems) {
  // A table on a memory file system moved onto the disk folder.
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
  struct stat shm {};
  struct stat disk {};
  // Different device numbers mean different file systems, where a plain rename(2) fails with EXDEV
  // and the files have to be copied and the old ones removed. On one file system the test would
  // show nothing, so it is skipped.
  if (stat("/dev/shm", &shm) != 0 || stat(Engine.FolderPath().c_str(), &disk) != 0 ||
      shm.st_dev == disk.st_dev) {
    GTEST_SKIP() << "/dev/shm is on the disk's file system";
  }
  platform::test::TTempFolder memory("/dev/shm");
  TDataDirectory& directory = Engine.Session().OpenDataDirectory("Memoria", memory.Path());
  CreateTableWithCursor(directory, "Temas", MemoLayout());
  TDataCursor cursor(directory);
  cursor.SetTableName("Temas");
  // A new name with a path moves the table into that folder. The cursor was never set exclusive,
  // and the rename works all the same.
  cursor.RenameTable(Engine.Path("Movida"));
  for (const char* file : {"Movida.DAT", "Movida.IDX", "Movida.BLB"}) EXPECT_TRUE(Exists(file));
  EXPECT_FALSE(fs::exists(memory.File("Temas.DAT")));
  EXPECT_EQ(CountOf("Movida"), 0u);
}

TEST_F(TablesTest, AnEncryptedTableAsksForItsPassword) {
  TTableLayout layout = SampleTableLayout();
  layout.Encrypted = true;
  layout.Password = "Secreto";
  Engine.Session().AddPassword("Secreto");
  CreateTableWithCursor(Engine.Directory(), "Cifrada", layout);
  CreateTableWithCursor(Engine.Directory(), "Clara", SampleTableLayout());
  // The password was needed to create the table; dropping it makes the operations below start
  // without it.
  Engine.Session().RemoveAllPasswords();

  int calls = 0;
  // First call: adds a wrong password and answers true, so the engine tries again and asks once
  // more. Second call: answers false, and the operation ends with ORDO_NOTSUFFTABLERIGHTS after 2
  // calls.
  const auto wrongThenNo = [&](TDataCursor&) {
    ++calls;
    if (calls == 1) Engine.Session().AddPassword("Otro");
    return calls == 1;
  };
  auto cursor = Closed("Cifrada", false);
  cursor->SetPasswordEvent(wrongThenNo);
  EXPECT_EQ(ErrorCodeOf([&] { cursor->DeleteTable(); }), ORDO_NOTSUFFTABLERIGHTS);
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(Exists("Cifrada.DAT"));
  // Without the reset the handler would count on to 3 and decline at once, and the retry after a
  // wrong password would not be tried for the rename.
  calls = 0;
  EXPECT_EQ(ErrorCodeOf([&] { cursor->RenameTable("Otra"); }), ORDO_NOTSUFFTABLERIGHTS);
  EXPECT_TRUE(Exists("Cifrada.DAT"));

  // A table without encryption never asks.
  auto clear = Closed("Clara", false);
  calls = 0;
  clear->SetPasswordEvent(wrongThenNo);
  clear->DeleteTable();
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(Exists("Clara.DAT"));

  // The event that gives the right password lets the delete through.
  cursor->SetPasswordEvent([&](TDataCursor&) {
    Engine.Session().AddPassword("Secreto");
    return true;
  });
  // The same cursor as in the refusals above: a refused operation leaves it closed and fit for
  // another try.
  cursor->DeleteTable();
  EXPECT_FALSE(Exists("Cifrada.DAT"));
}

// ---------------------------------------------------------------------------
// Empty and backups
// ---------------------------------------------------------------------------

TEST_F(TablesTest, EmptyKeepsDefinitionsIndexesAndTextParameters) {
  TCursorDefinition d = TCursorDefinition::FromLayout(MemoLayout());
  d.Indexes[kTextIndexSlot].FieldNumbers[0] = 2;
  TLanguageStringList words(0, 0, true);
  words.Add("propia");
  TCharSet spaces{};
  spaces.Include('#');
  d.Create(*Closed("Temas"), false, &words, spaces, TCharSet{});
  // Everything after the header, taken while the table is still empty, to compare with the file
  // once it has been filled and emptied.
  const std::vector<char> fieldPart = [&] {
    std::vector<char> bytes = Bytes("Temas.DAT");
    return std::vector<char>(bytes.begin() + kDataHeaderSize, bytes.end());
  }();
  {
    auto cursor = Engine.OpenCursor("Temas", true);
    for (int32_t i = 0; i < 40; ++i) Append(*cursor, "nombre " + std::to_string(i), i);
    // The opening and the emptying are both inside the call, so the check accepts a refusal from
    // either while the exclusive cursor holds the table.
    EXPECT_EQ(ErrorCodeOf([&] { Engine.OpenCursor("Temas")->EmptyTable(); }), ORDO_OSEACCES);
    // Selected before emptying, to show that the active index survives it.
    cursor->SetIndexName("PorNombre");
    cursor->EmptyTable();
    EXPECT_EQ(cursor->GetRecordCount(), 0u);
    EXPECT_TRUE(cursor->GetBOF());
    EXPECT_EQ(cursor->GetIndexName(), "PorNombre");
    // One record after the emptying shows that the table still takes appends and that its index
    // finds them.
    Append(*cursor, "otra vez", 1);
    EXPECT_EQ(ReadAll(*cursor).size(), 1u);
  }
  // The exclusive cursor is gone by now, so the definitions checked from here on come from a new
  // open and not from the old cursor's state.
  auto cursor = Engine.OpenCursor("Temas");
  EXPECT_EQ(cursor->GetRecordCount(), 1u);
  EXPECT_EQ(cursor->GetIndexCount(), 1);
  EXPECT_EQ(cursor->GetIndexDesc(1).Name.Str(), "PorNombre");
  EXPECT_TRUE(cursor->IsTextIndexField(2));
  const TLanguageStringList& stored = cursor->GetStopWords();
  ASSERT_EQ(stored.Count(), 1);
  EXPECT_EQ(stored.Strings(0), "propia");
  TCharSet set{};
  cursor->GetSpaceChars(set);
  EXPECT_EQ(set, spaces);
  const std::vector<char> after = Bytes("Temas.DAT");
  // Makes sure the file is long enough for the comparison that follows to stay inside it.
  ASSERT_GE(after.size(), kDataHeaderSize + fieldPart.size());
  // Compares the first 3072 bytes after the header. The rest is left out: the table holds a record
  // now, which it did not when the copy was taken.
  EXPECT_TRUE(
      std::equal(fieldPart.begin(), fieldPart.begin() + 768 * 4, after.begin() + kDataHeaderSize));
  // Unlike a delete, emptying needs an open cursor: a closed one gets ORDO_OSENOENT although the
  // table's files exist.
  EXPECT_EQ(ErrorCodeOf([&] { Closed("Temas", false)->EmptyTable(); }), ORDO_OSENOENT);
}

TEST_F(TablesTest, ASecondBackupReplacesTheFirst) {
  CreateTableWithCursor(Engine.Directory(), "Temas", MemoLayout());
  Closed("Temas")->BackupTableFiles();
  for (const char* file : {"Temas.DBK", "Temas.IBK", "Temas.BBK"}) EXPECT_TRUE(Exists(file));
  EXPECT_FALSE(Exists("Temas.DAT"));
  // The backup moved the files away instead of copying them, so the name is free and no overwrite
  // is asked for.
  CreateTableWithCursor(Engine.Directory(), "Temas", MemoLayout());
  {
    auto cursor = Engine.OpenCursor("Temas", true);
    Append(*cursor, "segunda", 2);
  }
  const std::vector<char> second = Bytes("Temas.DAT");
  Closed("Temas")->BackupTableFiles();
  // The copy holds the second table, the one with a record, so the first backup was replaced and
  // not kept.
  EXPECT_EQ(Bytes("Temas.DBK"), second);
  EXPECT_TRUE(Exists("Temas.BBK"));
  EXPECT_FALSE(Exists("Temas.DAT"));
}

TEST_F(TablesTest, AnIndexFileComesBackFromItsBackup) {
  CreateTableWithCursor(Engine.Directory(), "Temas", SampleTableLayout());
  auto cursor = Engine.OpenCursor("Temas", true);
  for (const char* name : {"c", "a", "b"}) Append(*cursor, name, 1);
  cursor->BackupIndexFile();
  EXPECT_TRUE(Exists("Temas.IBK"));
  cursor->TruncateIndexFile();
  cursor->SetIndexName("PorNombre");
  // The three records are still in the data file, but reading in PorNombre order goes through the
  // index, which is now empty.
  EXPECT_TRUE(ReadAll(*cursor).empty());
  cursor->RestoreIndexFile(false, true);
  EXPECT_FALSE(Exists("Temas.IBK"));
  const auto rows = ReadAll(*cursor);
  ASSERT_EQ(rows.size(), 3u);
  // Appended as c, a, b and read back with a first, so the rows come in the order of the restored
  // index and not in that of the file.
  EXPECT_EQ(std::get<std::string>(rows[0][1]), "a");
  // Keeping the current file only deletes the copy.
  cursor->BackupIndexFile();
  cursor->RestoreIndexFile(true, true);
  EXPECT_FALSE(Exists("Temas.IBK"));
  EXPECT_EQ(ReadAll(*cursor).size(), 3u);
  cursor->CloseCursor();
  auto shared = Engine.OpenCursor("Temas");
  // The index backup needs an open cursor that is also exclusive; a shared one is refused.
  EXPECT_EQ(ErrorCodeOf([&] { shared->BackupIndexFile(); }), ORDO_NEEDEXCLACCESS);
}

// ---------------------------------------------------------------------------
// Closed-table header and the forwarders
// ---------------------------------------------------------------------------

TEST_F(TablesTest, HeaderOfAClosedTableIsTheOpenOne) {
  TTableLayout layout = SampleTableLayout();
  layout.Description = "Temas del curso";
  CreateTableWithCursor(Engine.Directory(), "Temas", layout);
  TDataHeader closed{};
  Closed("Temas")->GetTableInfo(&closed);
  TDataHeader open{};
  // Read from the open table, while the header above was read from the file of a table nobody had
  // open.
  Engine.OpenCursor("Temas")->GetTableInfo(&open);
  // Byte for byte, but for the writer's own header-changed flag, which the
  // file keeps as last written and the cache clears once written.
  closed.HeaderChanged = open.HeaderChanged = 0;
  EXPECT_EQ(std::memcmp(&closed, &open, kDataHeaderSize), 0);
  EXPECT_EQ(closed.FieldCount, 3);
  EXPECT_EQ(Closed("Temas")->GetDescription(), "Temas del curso");
}

TEST_F(TablesTest, ForwardersReachTheOpenTable) {
  CreateTableWithCursor(Engine.Directory(), "Temas", SampleTableLayout());
  auto cursor = Engine.OpenCursor("Temas", true);
  // No BLOB fields: the BLOB services answer True without a file.
  uint32_t first = 7;
  EXPECT_TRUE(cursor->VerifyBlobChain(true, first, false, 1, 1));
  EXPECT_TRUE(cursor->DeleteBlob(first, 1, false));
  EXPECT_TRUE(cursor->FreeBlockChain(nullptr, 1, 1, false));
  EXPECT_EQ(first, 7u);

  // Index names are matched without regard to case.
  EXPECT_TRUE(cursor->IndexExists("pornombre"));
  EXPECT_TRUE(cursor->IndexExists("PORNOMBRE"));
  EXPECT_FALSE(cursor->IndexExists("PorNumero"));

  cursor->SetIndexName("PorNombre");
  TIndexDescriptor index = cursor->GetIndexDesc(1);
  // Changes a copy; the open table sees it once SetIndexDescriptor puts it back.
  index.Descending = 1;
  cursor->SetIndexDescriptor(1, index);
  EXPECT_TRUE(cursor->GetIndexDescending());
  index.Name.Assign("PorTitulo");
  cursor->UpdateIndexFields(1, index);
  // Index 1 is the active one, so the cursor's index name follows the renaming.
  EXPECT_EQ(cursor->GetIndexName(), "PorTitulo");
  EXPECT_TRUE(cursor->IndexExists("portitulo"));

  bool data = false;
  bool keys = false;
  bool blobs = false;
  // The flags start false, so a true below was set by the call.
  cursor->RepairTableFiles(true, data, keys, blobs);
  EXPECT_TRUE(data);
  EXPECT_TRUE(blobs);
  cursor->SetHeaderInfo("", "Nueva", 0, 3, 4);
  // The third value from the end in the call above comes back as the major version.
  EXPECT_EQ(cursor->GetUserMajorVersion(), 3);
  EXPECT_EQ(cursor->GetDescription(), "Nueva");
}

// A remote session asks the server (none answers here: 11280); no local
// file is touched. The cursor of a remote session is made while the session
// is remote (it takes its backend when it is made).
TEST_F(TablesTest, ARemoteSessionLeavesTheLocalFilesAlone) {
  CreateTableWithCursor(Engine.Directory(), "Temas", SampleTableLayout());
  Engine.Session().SetRemote(true);
  auto cursor = std::make_unique<TDataCursor>(Engine.Directory(), true);
  cursor->SetTableName("Temas");
  cursor->SetExclusive(true);
  TCursorDefinition d = TCursorDefinition::FromLayout(SampleTableLayout());
  EXPECT_EQ(ErrorCodeOf([&] { d.Create(*cursor, true); }), ORDO_REMOTECONNECT);
  EXPECT_EQ(ErrorCodeOf([&] { cursor->DeleteTable(); }), ORDO_REMOTECONNECT);
  EXPECT_EQ(ErrorCodeOf([&] { cursor->RenameTable("Otra"); }), ORDO_REMOTECONNECT);
  // Backups are not passed to the server at all, hence a code of their own instead of the failed
  // connection.
  EXPECT_EQ(ErrorCodeOf([&] { cursor->BackupTableFiles(); }), ORDO_REMOTELOCALONLY);
  // Back to a local session, so that the count below reads the local files.
  Engine.Session().SetRemote(false);
  EXPECT_EQ(CountOf("Temas"), 0u);
  EXPECT_FALSE(Exists("Otra.DAT"));
  EXPECT_FALSE(Exists("Temas.DBK"));
}

}  // namespace
}  // namespace ordo
