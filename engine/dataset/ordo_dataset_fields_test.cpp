// Field definitions, values and the write rules of the dataset core, on
// real tables.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/testing/cursor_rows.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/dataset/ordo_dataset.h"
#include "engine/dataset/testing/cursor_dataset.h"
#include "engine/files/engine_error.h"
#include "engine/files/locale.h"
#include "platform/code_page.h"
#include "toolkit/data/database_error.h"
#include "toolkit/data/field.h"
#include "toolkit/data/string_field.h"

namespace ordo::test {
namespace {

using tk::TFieldType;

// One column of the every-type table: its layout, the definition it must
// give (ftUnknown: none) and, for data columns, a native value.
struct TColumnCase {
  TFieldLayout layout;
  TFieldType type;
  int32_t size;
  std::vector<uint8_t> value;  // native form; empty: not written
};

template <class T>
std::vector<uint8_t> Bytes(T value) {
  std::vector<uint8_t> bytes(sizeof(T));
  std::memcpy(bytes.data(), &value, sizeof(T));
  return bytes;
}

std::vector<TColumnCase> EveryTypeColumns() {
  using namespace tk;
  TBCD record{};
  CurrencyToBCD(2, record, 1234500);  // 123.45
  std::vector<uint8_t> bcd(kBCDSize, 0);
  std::memcpy(bcd.data(), &record, kBCDSize);
  return {
      {{"ID", eftInteger, 0, efsAutoInc}, ftAutoInc, 0, {}},
      {{"TEXTO", eftString, 10}, ftString, 10, {'a', 'b', 'c', 0, 0, 0, 0, 0, 0, 0, 0}},
      {{"FECHA", eftDate}, ftDate, 0, Bytes<int32_t>(739000)},
      {{"NOTA", eftBlob, 0, efsMemo}, ftMemo, 0, {}},
      {{"SI", eftBoolean}, ftBoolean, 0, Bytes<uint16_t>(1)},
      {{"CORTO", eftSmallInt}, ftSmallint, 0, Bytes<int16_t>(-7)},
      {{"ENTERO", eftInteger}, ftInteger, 0, Bytes<int32_t>(-123456)},
      {{"REAL", eftFloat}, ftFloat, 0, Bytes<double>(2.5)},
      {{"DINERO", eftFloat, 0, efsMoney}, ftCurrency, 0, Bytes<double>(19.99)},
      {{"DECIMAL", eftBCD, 0, 0, 2}, ftBCD, 2, bcd},
      {{"OCTETOS", eftBytes, 4}, ftBytes, 4, {1, 2, 3, 4}},
      {{"HORA", eftTime}, ftTime, 0, Bytes<int32_t>(3600000)},
      {{"MOMENTO", eftTimeStamp}, ftDateTime, 0, Bytes<double>(6.3e13)},
      {{"PALABRA", eftWord}, ftWord, 0, Bytes<uint16_t>(65000)},
      {{"LARGO", eftLongWord}, ftInteger, 0, Bytes<int32_t>(77)},
      {{"EXTENDIDO", eftExtended}, ftUnknown, 0, {}},
      {{"VARIOS", eftVarBytes, 6}, ftVarBytes, 6, {9, 8, 7, 6, 5, 4}},
      {{"BLOQUEO", eftLockInfo}, ftUnknown, 0, {}},
      {{"GRANDE", eftLargeInt}, ftLargeint, 0, Bytes<int64_t>(-5000000000)},
      {{"SINSIGNO", eftUInt64}, ftLargeint, 0, {}},
      {{"FIJO", eftString, 3, efsFixed}, ftFixedChar, 3, {'x', 'y', 0, 0}},
      {{"FOTO", eftBlob, 0, efsGraphic}, ftGraphic, 0, {}},
      {{"BINARIO", eftBlob, 0, efsTypedBinary}, ftTypedBinary, 0, {}},
  };
}

class OrdoDataSetFieldsTest : public ::testing::Test {
 protected:
  TCursorDataSet* Make(const std::string& table) {
    return new TCursorDataSet(&owner_, engine_.Directory(), table);
  }

  TEngineFixture engine_;
  tk::TComponent owner_{nullptr};
};

TEST_F(OrdoDataSetFieldsTest, EveryEngineTypeDefinesItsFieldAndWritesItsRecordBytes) {
  const std::vector<TColumnCase> columns = EveryTypeColumns();
  TTableLayout layout;
  for (const TColumnCase& column : columns) layout.Fields.push_back(column.layout);
  layout.Primary = {"", {1}, true};
  engine_.CreateTable("Tipos", layout);

  // Definitions of the closed table (a cursor opened for them) and of the
  // open one agree; 14 and 16 give none, numbers stay the columns'.
  TCursorDataSet* data = Make("Tipos");
  data->FieldDefs().Update();
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "closed" : "open");
    int32_t index = 0;
    for (size_t i = 0; i < columns.size(); ++i) {
      const TColumnCase& column = columns[i];
      if (column.type == tk::ftUnknown) {
        EXPECT_LT(data->FieldDefs().IndexOf(column.layout.Name), 0) << column.layout.Name;
        continue;
      }
      ASSERT_LT(index, data->FieldDefs().Count());
      const tk::TFieldDef* def = data->FieldDefs().Items(index++);
      SCOPED_TRACE(def->Name());
      EXPECT_EQ(def->Name(), column.layout.Name);
      EXPECT_EQ(def->DataType(), column.type);
      EXPECT_EQ(def->Size(), column.size);
      EXPECT_EQ(def->FieldNo(), static_cast<int32_t>(i + 1));
      EXPECT_EQ(def->Precision(), column.type == tk::ftBCD ? 32 : 0);
    }
    EXPECT_EQ(index, data->FieldDefs().Count());
    if (pass == 0) data->Open();
  }

  // Native values through the fields reach the record as the engine stores
  // them: the null byte, then the value.
  data->Append();
  for (const TColumnCase& column : columns) {
    if (column.value.empty()) continue;
    data->FieldByName(column.layout.Name)->SetData(column.value.data());
  }
  data->Post();
  const int32_t id = data->FieldByName("ID")->AsInteger();
  EXPECT_EQ(id, 1);
  TDataCursor raw(engine_.Directory());
  raw.SetTableName("Tipos");
  raw.SetPhysicalOrder(true);
  raw.OpenCursor();
  std::vector<uint8_t> record;
  ReadAtSlot(raw, 1, record);
  for (size_t i = 0; i < columns.size(); ++i) {
    const TColumnCase& column = columns[i];
    if (column.value.empty()) continue;
    SCOPED_TRACE(column.layout.Name);
    TFieldDescriptor descriptor{};
    raw.GetFieldDesc(static_cast<uint16_t>(i + 1), descriptor);
    std::vector<uint8_t> expected(1u + descriptor.PhysicalSize, 0);
    expected[0] = 1;
    std::memcpy(expected.data() + 1, column.value.data(),
                std::min<size_t>(column.value.size(), descriptor.PhysicalSize));
    const std::vector<uint8_t> stored(record.begin() + descriptor.Offset,
                                      record.begin() + descriptor.Offset + expected.size());
    EXPECT_EQ(stored, expected);
    // And they read back as they were written.
    std::vector<uint8_t> back(column.value.size(), 0xEE);
    EXPECT_TRUE(data->FieldByName(column.layout.Name)->GetData(back.data()));
    EXPECT_EQ(back, column.value);
  }
  raw.CloseCursor();
}

TEST_F(OrdoDataSetFieldsTest, TextGoesInTheTablesCodePage) {
  const struct {
    uint16_t language;
    const char* text;    // UTF-8
    const char* stored;  // bytes of the table's page
    const char* refused;
  } cases[] = {
      {0, "Ñandú",
       "\xD1"
       "and\xFA",
       "Ω"},
      {MakeLanguageId(0x08, 1), "Ωμέγα", "\xD9\xEC\xDD\xE3\xE1", "Ñ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TTableLayout layout;
    layout.Fields = {{"ID", eftInteger, 0, efsAutoInc}, {"NOMBRE", eftString, 20}};
    layout.Primary = {"", {1}, true};
    layout.LanguageID = c.language;
    const std::string name = "Texto" + std::to_string(c.language);
    engine_.CreateTable(name, layout);
    TCursorDataSet* data = Make(name);
    data->Open();
    EXPECT_EQ(data->CodePage(), LanguageCodePage(c.language));
    data->Append();
    data->FieldByName("NOMBRE")->SetAsString(c.text);
    data->Post();
    EXPECT_EQ(data->FieldByName("NOMBRE")->AsString(), c.text);
    std::vector<uint8_t> stored(21, 0);
    EXPECT_TRUE(data->FieldByName("NOMBRE")->GetData(stored.data()));
    EXPECT_STREQ(reinterpret_cast<const char*>(stored.data()), c.stored);
    // A character outside the page is refused; the record keeps its text
    // and posts it unchanged.
    data->Edit();
    EXPECT_THROW(data->FieldByName("NOMBRE")->SetAsString(c.refused), platform::ECodePageError);
    EXPECT_EQ(data->FieldByName("NOMBRE")->AsString(), c.text);
    data->Post();
    data->Close();
    data->Open();
    EXPECT_EQ(data->FieldByName("NOMBRE")->AsString(), c.text);
  }
}

TEST_F(OrdoDataSetFieldsTest, WritesFollowTheStateAndFieldRules) {
  TTableLayout layout;
  layout.Fields = {
      {"ID", eftInteger, 0, efsAutoInc}, {"NOMBRE", eftString, 20}, {"NUMERO", eftInteger}};
  layout.Primary = {"", {1}, true};
  engine_.CreateTable("Reglas", layout);
  FillTable(engine_.Directory(), "Reglas", 2, [](uint32_t i) {
    return TRecordValues{std::monostate(), "uno", int64_t(i)};
  });

  TCursorDataSet* data = Make("Reglas");
  data->FieldDefs().Update();
  for (int32_t i = 0; i < data->FieldDefs().Count(); ++i)
    data->FieldDefs().Items(i)->CreateField(&owner_);
  tk::TField* calculated = tk::CreateFieldOfType(tk::ftInteger, &owner_, "DOBLE");
  calculated->SetFieldName("DOBLE");
  calculated->SetFieldKind(tk::fkCalculated);
  calculated->SetDataSet(data);
  data->FieldByName("NUMERO")->SetReadOnly(true);

  // The outcome of writing each kind of field: "" accepted, else the text.
  struct TOutcome {
    std::string table, calc, readOnly;
  };
  const auto attempt = [&](const char* name, const std::function<void(tk::TField*)>& write) {
    try {
      write(data->FieldByName(name));
    } catch (const tk::EDatabaseError& error) {
      return std::string(error.what());
    }
    return std::string();
  };
  const auto tryAll = [&] {
    return TOutcome{
        attempt("NOMBRE", [](tk::TField* f) { f->SetAsString("dos"); }),
        attempt("DOBLE", [](tk::TField* f) { f->SetAsInteger(4); }),
        attempt("NUMERO", [](tk::TField* f) { f->SetAsInteger(5); }),
    };
  };
  TOutcome inCalc;
  bool calcRan = false;
  data->OnCalcFields = [&](tk::TDataSet* dataSet) {
    if (calcRan) return;
    calcRan = true;
    inCalc = tryAll();
    dataSet->FieldByName("DOBLE")->SetAsInteger(2 * dataSet->FieldByName("NUMERO")->AsInteger());
  };
  data->Open();
  EXPECT_EQ(data->FieldByName("DOBLE")->AsInteger(), 2);

  const std::string notEditing = "Table is not in edit or insert mode.";
  const std::string readOnly = "Field NUMERO cannot be modified.";
  const struct {
    const char* state;
    TOutcome expected;
    std::function<TOutcome()> run;
  } cases[] = {
      {"browse", {notEditing, notEditing, notEditing}, tryAll},
      {"edit",
       {"", "", readOnly},
       [&] {
         data->Edit();
         TOutcome outcome = tryAll();
         data->Cancel();
         return outcome;
       }},
      {"insert",
       {"", "", readOnly},
       [&] {
         data->Insert();
         TOutcome outcome = tryAll();
         data->Cancel();
         return outcome;
       }},
      {"calculating", {notEditing, "", notEditing}, [&] { return inCalc; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    const TOutcome outcome = c.run();
    EXPECT_EQ(outcome.table, c.expected.table);
    EXPECT_EQ(outcome.calc, c.expected.calc);
    EXPECT_EQ(outcome.readOnly, c.expected.readOnly);
  }
  EXPECT_TRUE(calcRan);
  // Nothing that was refused or cancelled reached the table.
  data->Refresh();
  EXPECT_EQ(data->FieldByName("NOMBRE")->AsString(), "uno");
}

// Text and whole numbers are read where the record keeps them; what each
// state reads must be what the copied native form gives: the whole of a
// text that fills its field, a fixed text, small and wide numbers with
// their signs, Null for a blank column and for
// an auto-increment column of a record not yet posted, the value before the
// edit in the old-value state and the value being validated in OnValidate.
TEST_F(OrdoDataSetFieldsTest, TextsAndNumbersReadAsTheirStoredFormInEveryState) {
  TTableLayout layout;
  layout.Fields = {{"ID", eftInteger, 0, efsAutoInc}, {"TEXTO", eftString, 6},
                   {"FIJO", eftString, 4, efsFixed},  {"CORTO", eftSmallInt},
                   {"PALABRA", eftWord},              {"ENTERO", eftInteger},
                   {"GRANDE", eftLargeInt}};
  layout.Primary = {"", {1}, true};
  engine_.CreateTable("Lecturas", layout);
  FillTable(engine_.Directory(), "Lecturas", 2, [](uint32_t i) {
    if (i == 2)
      return TRecordValues{std::monostate(), std::monostate(), std::monostate(),
                           std::monostate(), std::monostate(), std::monostate(),
                           std::monostate()};
    return TRecordValues{std::monostate(), std::string("seises"), std::string("ab  "),
                         int64_t{-7},      int64_t{65000},        int64_t{-123456},
                         int64_t{-5000000000}};
  });
  TCursorDataSet* data = Make("Lecturas");
  data->Open();
  struct TRead {
    std::string texto, fijo;
    bool textoNull, idNull;
    int64_t id, corto, palabra, entero, grande;
    bool operator==(const TRead&) const = default;
  };
  const auto read = [&] {
    const auto field = [&](const char* name) { return data->FieldByName(name); };
    return TRead{field("TEXTO")->AsString(),   field("FIJO")->AsString(),
                 field("TEXTO")->IsNull(),     field("ID")->IsNull(),
                 field("ID")->AsLargeInt(),    field("CORTO")->AsLargeInt(), field("PALABRA")->AsLargeInt(),
                 field("ENTERO")->AsLargeInt(), field("GRANDE")->AsLargeInt()};
  };
  const TRead first{"seises", "ab", false, false, 1, -7, 65000, -123456, -5000000000};
  const TRead blank{"", "", true, false, 2, 0, 0, 0, 0};
  EXPECT_EQ(read(), first);
  data->Next();
  EXPECT_EQ(read(), blank);
  data->First();

  // An edit reads its own values; the old-value state reads the record as
  // it was.
  data->Edit();
  data->FieldByName("TEXTO")->SetAsString("uno");
  data->FieldByName("ENTERO")->SetAsInteger(42);
  EXPECT_EQ(data->FieldByName("TEXTO")->AsString(), "uno");
  EXPECT_EQ(data->FieldByName("ENTERO")->AsInteger(), 42);
  EXPECT_EQ(data->FieldByName("TEXTO")->OldValue().AsString(), "seises");
  EXPECT_EQ(data->FieldByName("ENTERO")->OldValue().AsInteger(), -123456);
  data->Cancel();
  EXPECT_EQ(read(), first);

  // OnValidate reads the value on its way in, not the one in the record.
  std::string validated;
  int64_t validatedNumber = 0;
  data->FieldByName("TEXTO")->OnValidate = [&](tk::TField* sender) {
    validated = sender->AsString();
  };
  data->FieldByName("GRANDE")->OnValidate = [&](tk::TField* sender) {
    validatedNumber = sender->AsLargeInt();
  };
  data->Edit();
  data->FieldByName("TEXTO")->SetAsString("dos");
  data->FieldByName("GRANDE")->SetAsLargeInt(77);
  EXPECT_EQ(validated, "dos");
  EXPECT_EQ(validatedNumber, 77);
  data->Cancel();

  // A record being inserted has no auto-increment value yet.
  data->Insert();
  const TRead inserted = read();
  EXPECT_TRUE(inserted.idNull);
  EXPECT_TRUE(inserted.textoNull);
  data->Cancel();
  EXPECT_EQ(read(), first);
}


// A dataset that counts the searches lookup fields make in it.
class TCountingLevels : public TCursorDataSet {
 public:
  using TCursorDataSet::TCursorDataSet;
  tk::Variant Lookup(std::string_view keyFields, const tk::Variant& keyValues,
                     std::string_view resultFields) override {
    ++Searches;
    return TCursorDataSet::Lookup(keyFields, keyValues, resultFields);
  }
  int32_t Searches = 0;
};

// Gives questions the key field K (of type) and the lookup field sNivel:
// K into the levels' K, NIVEL shown.
tk::TField* AddLevelLookup(tk::TComponent& owner, tk::TDataSet& questions, tk::TDataSet& levels,
                           tk::TFieldType type) {
  tk::TField* key = tk::CreateFieldOfType(type, &owner, "K");
  key->SetFieldName("K");
  key->SetDataSet(&questions);
  auto* nivel = new tk::TStringField(&owner);
  nivel->SetFieldName("sNivel");
  nivel->SetSize(20);
  nivel->SetFieldKind(tk::fkLookup);
  nivel->SetLookupDataSet(&levels);
  nivel->SetKeyFields("K");
  nivel->SetLookupKeyFields("K");
  nivel->SetLookupResultField("NIVEL");
  nivel->SetDataSet(&questions);
  return nivel;
}

// A lookup keyed by a field of each engine type the key is read from the
// record bytes for (the auto-increment one without a has-value byte), over
// key values that differ in their high bytes only: each row shows the level
// of its key, each key is searched once however often the rows are read,
// and a level renamed through the levels dataset shows at once.
TEST_F(OrdoDataSetFieldsTest, LookupKeysOfEveryNumberTypeFindTheirLevelOnce) {
  struct TKeyCase {
    const char* name;
    TFieldLayout key;
    tk::TFieldType type;
    std::vector<TFieldValue> keys;  // the levels' keys, level j named "Nj"
    bool autoInc;                   // the questions' key numbers them 1, 2, ...
  };
  const std::vector<TKeyCase> cases = {
      {"corto", {"K", eftSmallInt}, tk::ftSmallint, {int64_t{1}, int64_t{257}, int64_t{513}}, false},
      {"entero", {"K", eftInteger}, tk::ftInteger,
       {int64_t{1}, int64_t{65537}, int64_t{16777217}}, false},
      {"palabra", {"K", eftWord}, tk::ftWord, {int64_t{1}, int64_t{257}, int64_t{65281}}, false},
      {"grande", {"K", eftLargeInt}, tk::ftLargeint,
       {int64_t{1}, int64_t{1} + (int64_t{1} << 40), int64_t{1} + (int64_t{1} << 56)}, false},
      {"real", {"K", eftFloat}, tk::ftFloat, {1.0, 1.5, -1.0}, false},
      {"fecha", {"K", eftDate}, tk::ftDate,
       {int64_t{739000}, int64_t{739256}, int64_t{739000 + 65536}}, false},
      {"logico", {"K", eftBoolean}, tk::ftBoolean, {int64_t{0}, int64_t{1}}, false},
      {"autoinc", {"K", eftInteger, 0, efsAutoInc}, tk::ftAutoInc,
       {int64_t{1}, int64_t{2}, int64_t{3}}, true},
  };
  int32_t number = 0;
  for (const TKeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string suffix = std::to_string(++number);
    TTableLayout levelLayout;
    levelLayout.Fields = {c.autoInc ? TFieldLayout{"K", eftInteger} : c.key,
                          {"NIVEL", eftString, 20}};
    engine_.CreateTable("Niv" + suffix, levelLayout);
    FillTable(engine_.Directory(), "Niv" + suffix, static_cast<uint32_t>(c.keys.size()),
              [&](uint32_t i) {
                return TRecordValues{c.keys[i - 1], "N" + std::to_string(i)};
              });
    // Questions: row i has key i - 1 of the levels' (cycling), none in
    // every fourth row; numbered ones have one each.
    const uint32_t rows = c.autoInc ? static_cast<uint32_t>(c.keys.size()) : 12;
    TTableLayout questionLayout;
    questionLayout.Fields = {c.key, {"TEXTO", eftString, 10}};
    engine_.CreateTable("Preg" + suffix, questionLayout);
    FillTable(engine_.Directory(), "Preg" + suffix, rows, [&](uint32_t i) {
      if (c.autoInc) return TRecordValues{std::monostate(), std::string("q")};
      if (i % 4 == 0) return TRecordValues{std::monostate(), std::string("q")};
      return TRecordValues{c.keys[(i - 1) % c.keys.size()], std::string("q")};
    });
    tk::TComponent owner(nullptr);
    auto* levels = new TCountingLevels(&owner, engine_.Directory(), "Niv" + suffix);
    auto* questions = new TCursorDataSet(&owner, engine_.Directory(), "Preg" + suffix);
    tk::TField* nivel = AddLevelLookup(owner, *questions, *levels, c.type);
    levels->Open();
    questions->Open();
    const auto scroll = [&] {
      std::vector<std::string> seen;
      for (questions->First(); !questions->Eof(); questions->Next())
        seen.push_back(nivel->AsString());
      return seen;
    };
    const auto expected = [&](const std::string& second) {
      std::vector<std::string> names;
      for (uint32_t i = 1; i <= rows; ++i) {
        const size_t level = (i - 1) % c.keys.size();
        if (!c.autoInc && i % 4 == 0)
          names.emplace_back();
        else
          names.push_back(level == 1 ? second : "N" + std::to_string(level + 1));
      }
      return names;
    };
    // Every key once, the null one included.
    const int32_t distinct = static_cast<int32_t>(c.keys.size()) + (c.autoInc ? 0 : 1);
    EXPECT_EQ(scroll(), expected("N2"));
    EXPECT_EQ(levels->Searches, distinct);
    EXPECT_EQ(scroll(), expected("N2"));
    EXPECT_EQ(levels->Searches, distinct);

    // Level 2 renamed: the questions show it at once, each key searched again.
    levels->First();
    levels->Next();
    levels->Edit();
    levels->FieldByName("NIVEL")->SetAsString("Cambiado");
    levels->Post();
    EXPECT_EQ(scroll(), expected("Cambiado"));
    EXPECT_EQ(levels->Searches, 2 * distinct);
    questions->Close();
    levels->Close();
  }
}

// A level renamed by another cursor of the process between two rows of a
// scroll (a bare cursor over the levels' table, then another dataset
// component over it): the rows after the change show the new name, each key
// searched once again; the rows before it showed the name they had.
TEST_F(OrdoDataSetFieldsTest, ALevelRenamedByAnotherCursorShowsAtTheNextRow) {
  TTableLayout levelLayout;
  levelLayout.Fields = {{"K", eftInteger}, {"NIVEL", eftString, 20}};
  engine_.CreateTable("NivOtro", levelLayout);
  FillTable(engine_.Directory(), "NivOtro", 3, [](uint32_t i) {
    return TRecordValues{int64_t{i}, "N" + std::to_string(i)};
  });
  TTableLayout questionLayout;
  questionLayout.Fields = {{"K", eftInteger}, {"TEXTO", eftString, 10}};
  engine_.CreateTable("PregOtro", questionLayout);
  constexpr int32_t kRows = 12;
  FillTable(engine_.Directory(), "PregOtro", kRows, [](uint32_t i) {
    return TRecordValues{int64_t{(i - 1) % 3 + 1}, std::string("q")};
  });
  tk::TComponent owner(nullptr);
  auto* levels = new TCountingLevels(&owner, engine_.Directory(), "NivOtro");
  auto* questions = new TCursorDataSet(&owner, engine_.Directory(), "PregOtro");
  tk::TField* nivel = AddLevelLookup(owner, *questions, *levels, tk::ftInteger);
  levels->Open();
  questions->Open();
  std::string before = "N2";
  for (const bool bare : {true, false}) {
    SCOPED_TRACE(bare ? "bare cursor" : "component");
    const std::string renamed = bare ? "Por cursor" : "Por componente";
    std::vector<std::string> seen;
    std::vector<std::string> expected;
    questions->First();
    for (int32_t row = 0; row < kRows / 2; ++row, questions->Next()) {
      seen.push_back(nivel->AsString());
      expected.push_back(row % 3 == 1 ? before : "N" + std::to_string(row % 3 + 1));
    }
    const int32_t searches = levels->Searches;
    if (bare) {
      std::unique_ptr<TDataCursor> writer = engine_.OpenCursor("NivOtro");
      ChangeRow(*writer, 2, {int64_t{2}, renamed});
    } else {
      TCursorDataSet other(&owner, engine_.Directory(), "NivOtro");
      other.Open();
      other.Next();
      other.Edit();
      other.FieldByName("NIVEL")->SetAsString(renamed);
      other.Post();
      other.Close();
    }
    for (int32_t row = kRows / 2; !questions->Eof(); ++row, questions->Next()) {
      seen.push_back(nivel->AsString());
      expected.push_back(row % 3 == 1 ? renamed : "N" + std::to_string(row % 3 + 1));
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(levels->Searches, searches + 3);
    before = renamed;
  }
  questions->Close();
  levels->Close();
}

}  // namespace
}  // namespace ordo::test
