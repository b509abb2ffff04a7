/*
 * Checks how a table component turns its field and index definitions into an engine table, and how
 * it reads that table back. Definitions pass through BuildCreateDescriptors, whose bytes are
 * compared directly, or through CreateTable, after which a table component of the same name fills
 * its restructure lists with Update. The restructure lists are also tried without a table, to pin
 * down what Add refuses. Several tests end a step with ExpectReleased, also after a refused call.
 * In the restructure lists, the field list has to be updated before the index list, because index
 * keys are named through it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/data_directory.h"
#include "engine/cursor/testing/cursor_tables.h"
#include "engine/cursor/testing/folder_snapshot.h"
#include "engine/dataset/ordo_database.h"
#include "engine/dataset/ordo_session.h"
#include "engine/dataset/ordo_table.h"
#include "engine/dataset/testing/components_fixture.h"
#include "engine/dataset/testing/error_text.h"
#include "engine/dataset/testing/table_component_fixture.h"
#include "engine/files/engine_error.h"
#include "platform/code_page.h"
#include "toolkit/data/database_error.h"
#include "toolkit/data/field.h"

namespace ordo::test {
namespace {

// Copies an object's raw memory into a vector, so that two descriptors can be compared whole and a
// mismatch prints the bytes. Members that a test does not name take part in the comparison too.
// The caller must pass a size that lies within the object.
std::vector<uint8_t> Bytes(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  return std::vector<uint8_t>(p, p + size);
}

// Builds an expected descriptor from a value-initialized one. Members without a parameter here
// keep that initial state, so a byte comparison also fails when the code under test puts something
// into them.
TFieldDescriptor FieldBytes(uint16_t number, const char* name, uint8_t type, uint8_t subType,
                            uint8_t size, uint8_t decimals, bool required) {
  TFieldDescriptor field{};
  field.FieldNumber = number;
  field.Name.Assign(name);
  field.FieldType = type;
  field.SubType = subType;
  field.DeclaredSize = size;
  field.DeclaredDecimals = decimals;
  field.Required = required ? 1 : 0;
  return field;
}

// Articles only fills in definitions; nothing reaches the disk until the test calls CreateTable.
// That lets one set of definitions serve both the descriptor tests and the tests that create
// tables.
class OrdoTableMaintTest : public TTableComponentTest {
 protected:
  // CODIGO string 10, NOMBRE string 30 (required), PRECIO BCD 2, NOTAS memo.
  TOrdoTable* Articles(const std::string& name, bool withPrimary) {
    TOrdoTable* table = Table(name);
    table->FieldDefs().Add("CODIGO", tk::ftString, 10);
    table->FieldDefs().Add("NOMBRE", tk::ftString, 30, true);
    table->FieldDefs().Add("PRECIO", tk::ftBCD, 2);
    table->FieldDefs().Add("NOTAS", tk::ftMemo);
    table->IndexDefs().Add("PorNombre", "NOMBRE", {tk::ixCaseInsensitive});
    table->IndexDefs().Add("PorPrecio", "PRECIO;CODIGO", {tk::ixDescending, tk::ixUnique});
    // Added last on purpose: a primary index found in front afterwards cannot have got there by
    // list order. Only ixPrimary is given, so a unique flag read back later does not come from
    // this call.
    if (withPrimary) table->IndexDefs().Add("", "CODIGO", {tk::ixPrimary});
    return table;
  }
  // Walks the table from First to Eof in its current order and needs it open. The cursor is left
  // at the end, so a caller that needs a current row must position again.
  std::vector<std::string> Codes(TOrdoTable& table) {
    std::vector<std::string> codes;
    for (table.First(); !table.Eof(); table.Next())
      codes.push_back(table.FieldByName("CODIGO")->AsString());
    return codes;
  }
};

TEST_F(OrdoTableMaintTest, CreateHandsTheEngineTheDescriptorsOfTheDefinitions) {
  TOrdoTable* table = Articles("Articulos", true);
  const TTableDefinition built = table->BuildCreateDescriptors();

  // For ftBCD the definition's size is the number of decimals: PRECIO with size 2 gives a declared
  // size of 0 and 2 decimals. The memo becomes a blob whose subtype says memo.
  const std::vector<TFieldDescriptor> fields = {
      FieldBytes(1, "CODIGO", eftString, efsNone, 10, 0, false),
      FieldBytes(2, "NOMBRE", eftString, efsNone, 30, 0, true),
      FieldBytes(3, "PRECIO", eftBCD, efsNone, 0, 2, false),
      FieldBytes(4, "NOTAS", eftBlob, efsMemo, 0, 0, false)};
  // Must stop the test on a mismatch, since the loop below indexes both lists by the same count.
  ASSERT_EQ(built.Fields.size(), fields.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Bytes(&built.Fields[i], sizeof(TFieldDescriptor)),
              Bytes(&fields[i], sizeof(TFieldDescriptor)));
  }

  // The primary index listed third goes to slot 0, the others follow in
  // their order; slot 32 is the empty full-text index.
  TIndexDefinitions indexes{};
  // The primary slot holds just its key: field 1, no name and no Unique flag. Reading the table
  // back still reports this index as unique.
  indexes[0].FieldCount = 1;
  indexes[0].FieldNumbers[0] = 1;
  indexes[1].Name.Assign("PorNombre");
  indexes[1].CaseInsensitive = 1;
  indexes[1].FieldCount = 1;
  indexes[1].FieldNumbers[0] = 2;
  indexes[2].Name.Assign("PorPrecio");
  indexes[2].Descending = 1;
  // The whole array is set, not just the two entries the key uses, so the byte comparison expects
  // the descending mark in the unused entries as well.
  std::memset(indexes[2].FieldDescending, 1, sizeof indexes[2].FieldDescending);
  indexes[2].Unique = 1;
  indexes[2].FieldCount = 2;
  // Key order, not field order: PRECIO;CODIGO gives field numbers 3 and then 1.
  indexes[2].FieldNumbers[0] = 3;
  indexes[2].FieldNumbers[1] = 1;
  indexes[32].Name.Assign("Sys Text");
  indexes[32].KeyCompression = 3;
  // Three definitions give 2, because the primary index is not counted, and neither is slot 32.
  EXPECT_EQ(built.SecondaryIndexCount, 2u);
  for (size_t slot = 0; slot < indexes.size(); ++slot) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(Bytes(&built.Indexes[slot], sizeof(TIndexDescriptor)),
              Bytes(&indexes[slot], sizeof(TIndexDescriptor)));
  }

  // Without a primary index slot 0 stays zero and every definition is a
  // secondary index.
  const TTableDefinition plain = Articles("Sin", false)->BuildCreateDescriptors();
  EXPECT_EQ(plain.SecondaryIndexCount, 2u);
  EXPECT_EQ(Bytes(&plain.Indexes[0], 120), std::vector<uint8_t>(120, 0));
  EXPECT_EQ(plain.Indexes[1].Name.Str(), "PorNombre");
  EXPECT_EQ(plain.Indexes[2].Name.Str(), "PorPrecio");
}

TEST_F(OrdoTableMaintTest, ACreatedTableReadsBackAsDefinedInItsOrder) {
  for (const bool withPrimary : {true, false}) {
    SCOPED_TRACE(withPrimary);
    const std::string name = withPrimary ? "ConClave" : "SinClave";
    TOrdoTable* table = Articles(name, withPrimary);
    table->CreateTable();
    // CreateTable must leave the component closed, with nothing held, or opening the table through
    // another component could be affected.
    ExpectReleased(*table);
    EXPECT_FALSE(table->Active());

    TOrdoTable* reader = Table(name);
    TRestructureFieldDefs& fields = reader->RestructureFieldDefs();
    fields.Update();
    ASSERT_EQ(fields.GetCount(), 4);
    const struct {
      const char* name;
      tk::TFieldType type;
      uint16_t size;
      bool required;
    } expected[] = {{"CODIGO", tk::ftString, 10, false},
                    {"NOMBRE", tk::ftString, 30, true},
                    {"PRECIO", tk::ftBCD, 2, false},
                    {"NOTAS", tk::ftMemo, 0, false}};
    for (int32_t i = 0; i < 4; ++i) {
      EXPECT_EQ(fields.Items(i)->Name, expected[i].name);
      EXPECT_EQ(fields.Items(i)->DataType, expected[i].type);
      // PRECIO reads back as size 2 although its descriptor had declared size 0: Update takes the
      // decimals as the size of a BCD field.
      EXPECT_EQ(fields.Items(i)->Size, expected[i].size);
      EXPECT_EQ(fields.Items(i)->Required, expected[i].required);
      // With no hidden field, numbers run on from 1 without gaps, so position plus one is right
      // here. It does not hold for tables with hidden fields.
      EXPECT_EQ(fields.Items(i)->FieldNo, i + 1);
    }
    TRestructureIndexDefs& indexes = reader->RestructureIndexDefs();
    indexes.Update();
    std::vector<std::string> seen;
    for (int32_t i = 0; i < indexes.Count(); ++i) {
      const TRestructureIndexDef& def = *indexes.Items(i);
      // Puts name, key and options on one line, such as "PorPrecio(PRECIO;CODIGO) unique
      // descending". The options are tested in a fixed order, which the expected strings must
      // follow.
      std::string line = def.Name + "(" + def.Fields + ")";
      if (def.Options.Contains(tk::ixPrimary)) line += " primary";
      if (def.Options.Contains(tk::ixUnique)) line += " unique";
      if (def.Options.Contains(tk::ixDescending)) line += " descending";
      if (def.Options.Contains(tk::ixCaseInsensitive)) line += " nocase";
      seen.push_back(line);
    }
    std::vector<std::string> want = {"PorNombre(NOMBRE) nocase",
                                     "PorPrecio(PRECIO;CODIGO) unique descending"};
    // Expected first although Articles defines it last, and unique although only ixPrimary was
    // asked for.
    if (withPrimary) want.insert(want.begin(), "(CODIGO) primary unique");
    EXPECT_EQ(seen, want);
    ExpectReleased(*reader);

    // Rows appended out of order come back by code with the primary index,
    // in the order written without one.
    reader->Open();
    // The written order c, a, b differs from the sorted order a, b, c, so the two passes cannot be
    // confused. Rows b and c share price 2, which the unique PRECIO;CODIGO index accepts because
    // their codes differ.
    for (const char* code : {"c", "a", "b"}) {
      reader->Append();
      reader->FieldByName("CODIGO")->SetAsString(code);
      // NOMBRE is a required field, so each row needs a value before Post.
      reader->FieldByName("NOMBRE")->SetAsString(std::string("n") + code);
      reader->FieldByName("PRECIO")->SetAsString(code[0] == 'a' ? "1" : "2");
      reader->Post();
    }
    reader->Close();
    reader->Open();
    const std::vector<std::string> order = withPrimary ? std::vector<std::string>{"a", "b", "c"}
                                                       : std::vector<std::string>{"c", "a", "b"};
    EXPECT_EQ(Codes(*reader), order);
    reader->Close();
  }
}

TEST_F(OrdoTableMaintTest, CreateFromPersistentFieldsWhenThereAreNoDefinitions) {
  TOrdoTable* table = Table("Niveles");
  const struct {
    tk::TFieldType type;
    const char* name;
    int32_t size;
    tk::TFieldKind kind;
  } fields[] = {{tk::ftAutoInc, "CODIGO", 0, tk::fkData},
                {tk::ftString, "NIVEL", 40, tk::fkData},
                {tk::ftInteger, "DOBLE", 0, tk::fkCalculated},
                {tk::ftBoolean, "ACTIVO", 0, tk::fkData}};
  // These fields are the only description of the table, as no FieldDefs are added. The calculated
  // DOBLE is there to be left out of what gets created.
  for (const auto& f : fields) {
    tk::TField* field = tk::CreateFieldOfType(f.type, &owner_, f.name);
    field->SetFieldName(f.name);
    if (f.size != 0) field->SetSize(f.size);
    field->SetFieldKind(f.kind);
    field->SetRequired(f.type == tk::ftString);
    field->SetDataSet(table);
  }
  table->CreateTable();

  TOrdoTable* reader = Table("Niveles");
  reader->RestructureFieldDefs().Update();
  TRestructureFieldDefs& defs = reader->RestructureFieldDefs();
  // Four fields less the calculated one make three, so ACTIVO moves up from the fourth place to
  // index 2.
  ASSERT_EQ(defs.GetCount(), 3);
  EXPECT_EQ(defs.Items(0)->DataType, tk::ftAutoInc);
  EXPECT_EQ(defs.Items(1)->Name, "NIVEL");
  EXPECT_EQ(defs.Items(1)->Size, 40);
  EXPECT_TRUE(defs.Items(1)->Required);
  EXPECT_EQ(defs.Items(2)->Name, "ACTIVO");
  EXPECT_EQ(defs.Items(2)->DataType, tk::ftBoolean);
}

TEST_F(OrdoTableMaintTest, CreateRefusesAnExistingTableAndWhatADescriptorWouldCut) {
  Articles("Articulos", true)->CreateTable();
  // Taken after the first creation, so the comparison at the end covers both the refused second
  // creation and every refused case.
  const TFolderSnapshot before = TakeFolderSnapshot(fixture_.FolderPath());

  TOrdoTable* again = Articles("Articulos", true);
  // ErrorText gives an engine error as "engine " and its code, while the cases below expect plain
  // message text.
  EXPECT_EQ(ErrorText([&] { again->CreateTable(); }), "engine " + std::to_string(ORDO_TABLEEXISTS));
  ExpectReleased(*again);

  const struct {
    const char* what;
    std::function<void(TOrdoTable&)> change;
    std::string error;
  } cases[] = {
      {"31-byte field name",
       [](TOrdoTable& t) { t.FieldDefs().Add(std::string(31, 'X'), tk::ftInteger); },
       "Field name '" + std::string(31, 'X') + "' is longer than 30 characters."},
      {"31-byte index name",
       [](TOrdoTable& t) { t.IndexDefs().Add(std::string(31, 'I'), "CODIGO", {}); },
       "Index name '" + std::string(31, 'I') + "' is longer than 30 characters."},
      {"string of size 0", [](TOrdoTable& t) { t.FieldDefs().Add("VACIO", tk::ftString, 0); },
       "Invalid field size"},
      {"unknown key field", [](TOrdoTable& t) { t.IndexDefs().Add("PorNada", "NADA", {}); },
       "Field 'NADA' not found"},
      {"a character Windows-1252 lacks",
       [](TOrdoTable& t) { t.FieldDefs().Add("\xCE\xA9", tk::ftInteger); }, "code page"},
  };
  // Each case adds one bad definition to an otherwise valid set, so the error can only come from
  // that addition. They all reuse the name Nueva; a case that did create the table would make the
  // next one fail with a different error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TOrdoTable* table = Articles("Nueva", true);
    c.change(*table);
    EXPECT_EQ(ErrorText([&] { table->CreateTable(); }), c.error);
    ExpectReleased(*table);
  }
  // Nothing was made or changed.
  EXPECT_EQ(TakeFolderSnapshot(fixture_.FolderPath()), before);
}

TEST_F(OrdoTableMaintTest, HeaderItemsOfAClosedTableLeaveItClosed) {
  Articles("Articulos", true)->CreateTable();
  TOrdoTable* table = Table("Articulos");
  EXPECT_EQ(table->GetVersion(), "3.00");
  EXPECT_EQ(table->GetUserMajorVersion(), 1);
  EXPECT_EQ(table->GetUserMinorVersion(), 0);
  EXPECT_EQ(table->GetLanguageID(), 0);
  EXPECT_EQ(table->GetSortID(), 0);
  EXPECT_FALSE(table->GetEncrypted());
  EXPECT_EQ(table->GetTablePassword(), "");
  EXPECT_EQ(table->GetDescription(), "");
  EXPECT_EQ(table->GetBlobBlockSize(), 512);
  EXPECT_EQ(table->GetLastAutoIncValue(), 0);
  // The getters above each had to reach the table's header, yet the table is closed afterwards and
  // the database is disconnected again.
  EXPECT_FALSE(table->Active());
  ExpectReleased(*table);
  EXPECT_FALSE(database_->GetConnected());

  // On an open table they read through its cursor and keep it open.
  table->Open();
  EXPECT_EQ(table->GetUserMajorVersion(), 1);
  EXPECT_TRUE(table->Active());
  EXPECT_EQ(table->DBFlags(), 1);
  table->Close();

  // A missing table is the engine's error, with the database given back.
  TOrdoTable* missing = Table("Nada");
  EXPECT_NE(ErrorText([&] { missing->GetUserMajorVersion(); }), "");
  ExpectReleased(*missing);
}

// ---------------------------------------------------------------------------
// The restructure lists
// ---------------------------------------------------------------------------

TEST_F(OrdoTableMaintTest, FieldListAddRefusesWhatTheTableCannotTake) {
  // One character over the limit of 30. The cases keep a pointer into this string, so it must
  // outlive them and stay unmodified.
  const std::string name31(31, 'N');
  const std::string text51(51, 't');
  const struct {
    const char* name;
    tk::TFieldType type;
    uint16_t size;
    std::string minimum;
    std::string description;
    // An empty text means that Add must accept the field.
    std::string error;
  } cases[] = {
      {"S0", tk::ftString, 0, "", "", "Invalid field size"},
      {"S1", tk::ftString, 1, "", "", ""},
      {"S250", tk::ftString, 250, "", "", ""},
      {"S251", tk::ftString, 251, "", "", "Invalid field size"},
      {"B250", tk::ftBytes, 250, "", "", ""},
      {"F0", tk::ftFixedChar, 0, "", "", "Invalid field size"},
      {"BCD32", tk::ftBCD, 32, "", "", ""},
      {"BCD33", tk::ftBCD, 33, "", "", "Invalid field size"},
      {"I1", tk::ftInteger, 1, "", "", "Invalid field size"},
      {"M0", tk::ftMemo, 0, "", "", ""},
      {"codigo", tk::ftInteger, 0, "", "", "Duplicate field name 'codigo'"},
      {"", tk::ftInteger, 0, "", "", "Field name missing"},
      {name31.c_str(), tk::ftInteger, 0, "", "",
       "Field name '" + name31 + "' is longer than 30 characters."},
      {"D51", tk::ftInteger, 0, "", text51,
       "Description of field 'D51' is longer than 50 characters."},
      {"Omega", tk::ftString, 5, "\xCE\xA9", "", "code page"},
      {"Acentos", tk::ftString, 5, std::string(50, 'a'),
       "\xC3\x91"
       "and\xC3\xBA",
       ""},
  };
  TRestructureFieldDefs defs(nullptr);
  // Gives the "codigo" case something to collide with, which shows that names are compared without
  // regard to case.
  defs.Add("CODIGO", tk::ftInteger, 0, false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t before = defs.GetCount();
    EXPECT_EQ(ErrorText([&] {
                defs.Add(c.name, c.type, c.size, false, "", c.minimum, "", c.description);
              }),
              c.error);
    // A refused Add must leave the list as it was; an accepted one adds exactly one entry.
    EXPECT_EQ(defs.GetCount(), before + (c.error.empty() ? 1 : 0));
  }
  // CODIGO is at 0, S1 at 1 and S250 at 2, since the refused S0 took no place. The lookup ignores
  // case.
  EXPECT_EQ(defs.IndexOf("s250"), 2);
  EXPECT_EQ(defs.Find("BCD32")->Size, 32);
  EXPECT_EQ(ErrorText([&] { defs.Find("nada"); }), "Field 'nada' not found");
  EXPECT_EQ(ErrorText([&] { defs.Items(99); }), "List index out of bounds (99)");
}

TEST_F(OrdoTableMaintTest, IndexListAddAssignAndStaleness) {
  TRestructureIndexDefs source(nullptr);
  source.Add("", "ID", {tk::ixPrimary, tk::ixUnique}, 0);
  source.Add("PorNombre", "NOMBRE;CODIGO", {tk::ixCaseInsensitive, tk::ixDescending}, 3);
  EXPECT_EQ(ErrorText([&] { source.Add("pornombre", "ID", {}); }),
            "Duplicate index name 'pornombre'");
  EXPECT_EQ(ErrorText([&] { source.Add(std::string(31, 'x'), "ID", {}); }),
            "Index name '" + std::string(31, 'x') + "' is longer than 30 characters.");
  // Both refusals above, the duplicate that differs only in case and the overlong name, left the
  // list alone.
  EXPECT_EQ(source.Count(), 2);

  TRestructureIndexDefs copy(nullptr);
  // An entry that Assign has to remove: if it appended instead, the count would be 3.
  copy.Add("Otro", "X", {});
  copy.Assign(source);
  ASSERT_EQ(copy.Count(), 2);
  for (int32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(copy.Items(i)->Name, source.Items(i)->Name);
    EXPECT_EQ(copy.Items(i)->Fields, source.Items(i)->Fields);
    EXPECT_EQ(copy.Items(i)->Options, source.Items(i)->Options);
    EXPECT_EQ(copy.Items(i)->Compression, source.Items(i)->Compression);
    // The copied entries must belong to the new list, not point back to the source.
    EXPECT_EQ(copy.Items(i)->Owner(), &copy);
  }
  copy.Delete(0);
  EXPECT_EQ(copy.Items(0)->Name, "PorNombre");

  // A property change of the table makes both lists and the index
  // definitions stale, so the next Update reads the table again.
  Articles("Articulos", true)->CreateTable();
  TOrdoTable* table = Table("Articulos");
  table->RestructureFieldDefs().Update();
  table->RestructureIndexDefs().Update();
  // Marked by hand, while the two restructure lists were marked by their Update. All three flags
  // must be set first, or the checks after the rename would prove nothing.
  table->IndexDefs().SetUpdated(true);
  EXPECT_TRUE(table->RestructureFieldDefs().Updated());
  EXPECT_TRUE(table->RestructureIndexDefs().Updated());
  table->SetTableName("Otra");
  EXPECT_FALSE(table->RestructureFieldDefs().Updated());
  EXPECT_FALSE(table->RestructureIndexDefs().Updated());
  EXPECT_FALSE(table->IndexDefs().Updated());
}

// A table whose field 2 is hidden: the visible fields' numbers (1 and 3)
// are not their positions in the list.
void CreateWithHiddenField(TDataDirectory& directory, std::string_view name) {
  TTableLayout layout;
  layout.Fields = {{"ID", eftInteger, 0, efsAutoInc},
                   {"INTERNO", eftInteger},
                   {"NOMBRE", eftString, 20, 0, 0, 2},
                   {"CLAVE", eftString, 8}};
  layout.Primary = {"", {1}, true};
  // Keys are field numbers counted from 1: 3 and 4 stand for NOMBRE and CLAVE.
  layout.Secondary = {{"PorNombre", {3, 4}, true, true}};
  TCursorDefinition definition = TCursorDefinition::FromLayout(layout);
  // The array counts from 0, so this is INTERNO, field number 2. Numbers 1, 3 and 4 stay visible.
  definition.Fields[1].Hidden = 1;
  definition.Fields[2].Description.Assign("Nombre del tema");
  definition.Fields[2].MinValue.Assign("A");
  definition.Fields[2].MaxValue.Assign("\xDALTIMO");  // "ÚLTIMO" in Windows-1252
  // Split because a hex escape takes in every hex digit that follows: in one piece, the A would
  // become part of the escape.
  definition.Fields[2].DefaultValue.Assign(
      "\xD1"
      "AND\xDA");  // "ÑANDÚ"
  definition.Fields[3].Required = 1;
  TDataCursor cursor(directory);
  cursor.SetTableName(name);
  cursor.SetExclusive(true);
  definition.Create(cursor);
}

TEST_F(OrdoTableMaintTest, UpdateReadsEveryMemberAndNamesKeysByFieldNumber) {
  database_->Open();
  CreateWithHiddenField(*database_->Directory(), "Temas");
  // Closed again so that the component under test starts from a database that nobody holds open.
  database_->Close();
  TOrdoTable* table = Table("Temas");

  // The index list needs the field list first.
  EXPECT_EQ(ErrorText([&] { table->RestructureIndexDefs().Update(); }),
            "Index 'Primary' uses field number 1, which has no field definition.");
  // A failed Update must give back what it opened, just like a successful one.
  ExpectReleased(*table);

  TRestructureFieldDefs& fields = table->RestructureFieldDefs();
  fields.Update();
  ASSERT_EQ(fields.GetCount(), 3);
  EXPECT_EQ(fields.Items(1)->Name, "NOMBRE");
  // Second in the list but number 3: the hidden field is skipped without renumbering those after
  // it.
  EXPECT_EQ(fields.Items(1)->FieldNo, 3);
  EXPECT_EQ(fields.Items(1)->CharCase, 2);
  EXPECT_EQ(fields.Items(1)->Description, "Nombre del tema");
  EXPECT_EQ(fields.Items(1)->MinimumValue, "A");
  // The stored Windows-1252 byte DA arrives as the UTF-8 pair C3 9A, so Update converts text on
  // the way in.
  EXPECT_EQ(fields.Items(1)->MaximumValue, "\xC3\x9ALTIMO");
  EXPECT_EQ(fields.Items(1)->DefaultValue,
            "\xC3\x91"
            "AND\xC3\x9A");
  EXPECT_EQ(fields.Items(2)->Name, "CLAVE");
  EXPECT_EQ(fields.Items(2)->FieldNo, 4);
  EXPECT_TRUE(fields.Items(2)->Required);

  TRestructureIndexDefs& indexes = table->RestructureIndexDefs();
  indexes.Update();
  ASSERT_EQ(indexes.Count(), 2);
  EXPECT_EQ(indexes.Items(0)->Fields, "ID");
  EXPECT_EQ(indexes.Items(1)->Name, "PorNombre");
  // Key numbers 3 and 4 are matched against FieldNo. Taken as positions in the three-entry list, 3
  // would give CLAVE and 4 would lie past the end.
  EXPECT_EQ(indexes.Items(1)->Fields, "NOMBRE;CLAVE");
  EXPECT_EQ(indexes.Items(1)->Options, (tk::TIndexOptions{tk::ixUnique, tk::ixCaseInsensitive}));
  ExpectReleased(*table);
}

}  // namespace
}  // namespace ordo::test
