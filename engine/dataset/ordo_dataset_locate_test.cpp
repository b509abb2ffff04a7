#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/dataset/engine_services.h"
#include "engine/dataset/ordo_table.h"
#include "engine/dataset/testing/components_fixture.h"
#include "engine/dataset/testing/error_text.h"
#include "engine/dataset/testing/question_bank.h"
#include "engine/dataset/testing/table_component_fixture.h"
#include "engine/expr/exp_token.h"
#include "platform/code_page.h"
#include "platform/testing/os_faults.h"
#include "toolkit/data/data_source.h"
#include "toolkit/data/string_field.h"

namespace ordo::test {
namespace {

using platform::test::TOsCall;
using platform::test::TScopedOsFaults;
using tk::loCaseInsensitive;
using tk::loPartialKey;
using tk::TLocateOptions;
using tk::Variant;

enum TRoute { kCurrentIndex, kOtherIndex, kFilter };

struct TLocateCase {
  const char* name;
  const char* fields;
  Variant values;
  TLocateOptions options;
  std::vector<int32_t> matches;  // the rows a scan finds, CODIGO order
  const char* index;             // field names of the index that fits ("": none)
};

std::vector<TLocateCase> LocateCases() {
  const TQuestion& q9 = SampleQuestions()[8];
  const TQuestion& q7 = SampleQuestions()[6];
  return {
      {"exact", "PREGUNTA", Variant("Suma dos más dos"), {}, {4}, "PREGUNTA"},
      {"exact missing", "PREGUNTA", Variant("Suma dos más tres"), {}, {}, "PREGUNTA"},
      {"partial", "PREGUNTA", Variant("¿Qué es"), TLocateOptions{loPartialKey}, {1, 6}, "PREGUNTA"},
      {"partial star",
       "PREGUNTA",
       Variant("Deriva*"),
       TLocateOptions{loPartialKey},
       {5},
       "PREGUNTA"},
      {"star without partial", "PREGUNTA", Variant("Deriva*"), {}, {}, "PREGUNTA"},
      {"case-insensitive",
       "TEMA",
       Variant("CIENCIAS NATURALES"),
       TLocateOptions{loCaseInsensitive},
       {6, 7, 10},
       "TEMA"},
      {"case-insensitive accents",
       "TEMA;NIVEL",
       Variant::Array({"español", "básico"}),
       TLocateOptions{loCaseInsensitive},
       {1, 11},
       "TEMA;NIVEL"},
      {"case-insensitive partial",
       "TEMA",
       Variant("MATEM"),
       TLocateOptions{loCaseInsensitive, loPartialKey},
       {4, 5, 9, 12},
       "TEMA"},
      {"null", "CLAVE", Variant::Null(), {}, {10}, "CLAVE"},
      {"two fields", "CODTEMA;CODNIVEL", Variant::Array({2, 1}), {}, {4, 12}, "CODTEMA;CODNIVEL"},
      {"largeint", "CLAVE", Variant(q9.Clave), {}, {9}, "CLAVE"},
      {"largeint missing", "CLAVE", Variant(q9.Clave + 1), {}, {}, "CLAVE"},
      {"unindexed text", "NIVEL", Variant("Medio"), {}, {2, 3, 7, 9}, ""},
      {"unindexed integer", "CODNIVEL", Variant(3), {}, {5, 8, 10}, ""},
      {"unindexed date", "FECHA", Variant::DateTime(q7.Fecha - 693594.0), {}, {7}, ""},
  };
}

class LocateTest : public ::testing::Test, protected TQuestionBankFixture {
 protected:
  // The table on the route's index: the one that fits (current), the
  // primary index (another index fits: a clone), or the primary index with
  // no clone allowed (a temporary filter).
  TSpyTable* OpenFor(const TLocateCase& c, TRoute route) {
    auto* table = NewTable<TSpyTable>("Preguntas");
    if (route == kCurrentIndex) table->SetIndexFieldNames(c.index);
    table->RefuseLookupCursors = route == kFilter;
    table->Open();
    return table;
  }
  TSpyTable* OpenNoClone() {
    auto* table = NewTable<TSpyTable>("Preguntas");
    table->RefuseLookupCursors = true;
    table->Open();
    return table;
  }
};

TEST_F(LocateTest, EveryRouteFindsWhatAScanFinds) {
  for (const TLocateCase& c : LocateCases()) {
    for (const TRoute route : {kCurrentIndex, kOtherIndex, kFilter}) {
      if (route != kFilter && *c.index == 0) continue;
      SCOPED_TRACE(std::string(c.name) + " route " + std::to_string(route));
      TSpyTable* table = OpenFor(c, route);
      const int32_t start = table->FieldByName("CODIGO")->AsInteger();
      int32_t scrolls = 0;
      table->AfterScroll = [&](tk::TDataSet*) { ++scrolls; };
      const bool found = table->Locate(c.fields, c.values, c.options);
      EXPECT_EQ(found, !c.matches.empty());
      EXPECT_EQ(scrolls, found ? 1 : 0);
      const int32_t code = table->FieldByName("CODIGO")->AsInteger();
      if (found) {
        EXPECT_NE(std::find(c.matches.begin(), c.matches.end(), code), c.matches.end()) << code;
        // The table's own order: the first match of the scan.
        if (route == kFilter) {
          EXPECT_EQ(code, c.matches.front());
        }
      } else {
        EXPECT_EQ(code, start);
      }
      switch (route) {
        case kCurrentIndex:
          EXPECT_EQ(table->LookupRequests, 0);
          break;
        case kOtherIndex:
          EXPECT_NE(table->LastLookupCursor, nullptr);
          EXPECT_EQ(table->LookupCursorsMade, 1);
          break;
        case kFilter:
          EXPECT_EQ(table->LastLookupCursor, nullptr);
          break;
      }
      // Nothing is left behind.
      EXPECT_TRUE(table->Handle()->GetFilters().empty());
      EXPECT_EQ(table->RecordCount(), 12);
      EXPECT_FALSE(table->Filtered());
      table->Close();
    }
  }
}

TEST_F(LocateTest, OneCloneServesTheSearchesOnAnotherIndex) {
  auto* table = NewTable<TSpyTable>("Preguntas");
  table->Open();
  for (const int32_t code : {9, 3, 12}) {
    EXPECT_TRUE(table->Locate("CLAVE", Variant(SampleQuestions()[code - 1].Clave), {}));
    EXPECT_EQ(table->FieldByName("CODIGO")->AsInteger(), code);
  }
  EXPECT_EQ(table->LookupCursorsMade, 1);
  // Another set of key fields makes another clone in place of the first.
  EXPECT_TRUE(table->Locate("CODTEMA;CODNIVEL", Variant::Array({3, 2}), {}));
  EXPECT_EQ(table->FieldByName("CODIGO")->AsInteger(), 7);
  EXPECT_EQ(table->LookupCursorsMade, 2);
  // A filter change drops it.
  table->SetFilter("CodTema = 1");
  table->SetFiltered(true);
  EXPECT_TRUE(table->Locate("CODTEMA;CODNIVEL", Variant::Array({1, 3}), {}));
  EXPECT_EQ(table->FieldByName("CODIGO")->AsInteger(), 8);
  EXPECT_EQ(table->LookupCursorsMade, 3);
  // The clone does not see the filter; the table cannot show a record
  // its filter hides.
  EXPECT_EQ(ErrorText([&] { table->Locate("CLAVE", Variant(SampleQuestions()[3].Clave), {}); }),
            "engine " + std::to_string(ORDO_RECNOTFOUND));
  EXPECT_EQ(table->Handle()->GetFilters().size(), 1u);
}

// A search remembers the fields its list of names named; the fields a
// close frees and an open makes anew (for the same table or another, the
// field at the same place or elsewhere) are looked up again.
TEST_F(LocateTest, TheSameListOfNamesFindsTheFieldsOfTheTableNowOpen) {
  const TQuestion& q9 = SampleQuestions()[8];
  const struct {
    const char* name;
    const char* second;  // the table opened after the first search
    const char* fields;
    Variant first;       // searched on Preguntas
    Variant value;       // searched on the second table
    const char* shown;   // the field read after the second search
    std::string expected;
  } cases[] = {
      {"reopened", "Preguntas", "CLAVE", Variant(SampleQuestions()[2].Clave), Variant(q9.Clave),
       "CODIGO", "9"},
      {"elsewhere", "Temas", "CODIGO", Variant(4), Variant(3), "TEMA", SampleTopics()[2]},
      {"same place", "Temas", "TEMA", Variant(SampleTopics()[0]), Variant(SampleTopics()[1]),
       "CODIGO", "2"},
      {"two fields", "Preguntas", "CODTEMA;CODNIVEL", Variant::Array({2, 1}),
       Variant::Array({3, 2}), "CODIGO", "7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* table = NewTable("Preguntas");
    table->Open();
    EXPECT_TRUE(table->Locate(c.fields, c.first, {}));
    table->Close();
    table->SetTableName(c.second);
    table->Open();
    EXPECT_TRUE(table->Locate(c.fields, c.value, {}));
    EXPECT_EQ(table->FieldByName(c.shown)->AsString(), c.expected);
    // Again on the fields found now.
    EXPECT_TRUE(table->Locate(c.fields, c.value, {}));
    EXPECT_EQ(table->FieldByName(c.shown)->AsString(), c.expected);
    table->Close();
  }
}

// Fields made by the program keep their objects and places across a close:
// a name given to another of them sends the same list to that field.
TEST_F(LocateTest, ANameMovedToAnotherFieldIsSearchedThere) {
  auto* table = NewTable("Preguntas");
  std::vector<tk::TField*> fields;
  for (const auto& [name, type] : {std::pair{"CODIGO", tk::ftAutoInc},
                                   std::pair{"CODTEMA", tk::ftInteger},
                                   std::pair{"CODNIVEL", tk::ftInteger}}) {
    tk::TField* field = tk::CreateFieldOfType(type, &Owner(), name);
    field->SetFieldName(name);
    field->SetDataSet(table);
    fields.push_back(field);
  }
  table->Open();
  ASSERT_TRUE(table->Locate("CODTEMA", Variant(2), {}));
  EXPECT_EQ(fields[1]->AsInteger(), 2);
  table->Close();
  // CODTEMA and CODNIVEL change places.
  fields[1]->SetFieldName("X");
  fields[2]->SetFieldName("CODTEMA");
  fields[1]->SetFieldName("CODNIVEL");
  table->Open();
  ASSERT_TRUE(table->Locate("CODTEMA", Variant(3), {}));
  EXPECT_EQ(fields[2]->AsInteger(), 3);
  const std::vector<int32_t> topic3 = {6, 7, 10};
  EXPECT_NE(std::find(topic3.begin(), topic3.end(), fields[0]->AsInteger()), topic3.end())
      << fields[0]->AsInteger();
}

TEST_F(LocateTest, ARangeMeansNoCloneAndSearchesInsideIt) {
  auto* topics = NewTable("Temas");
  auto* source = new tk::TDataSource(&Owner());
  source->SetDataSet(topics);
  auto* questions = NewTable<TSpyTable>("Preguntas", "Orden_Tema");
  questions->SetMasterSource(source);
  questions->SetMasterFields("CODIGO");
  topics->Open();
  questions->Open();
  topics->Next();  // topic 2
  EXPECT_TRUE(questions->Locate("PREGUNTA", Variant("Ecuación de segundo grado"), {}));
  EXPECT_EQ(questions->LastLookupCursor, nullptr);
  EXPECT_EQ(questions->LookupCursorsMade, 0);
  EXPECT_EQ(questions->FieldByName("CODIGO")->AsInteger(), 9);
  // A question of another topic is outside the range.
  EXPECT_FALSE(questions->Locate("PREGUNTA", Variant("Partes de la célula"), {}));
  EXPECT_EQ(questions->FieldByName("CODIGO")->AsInteger(), 9);
  EXPECT_TRUE(questions->Handle()->GetFilters().empty());
  EXPECT_EQ(questions->RecordCount(), 4);
}

TEST_F(LocateTest, LookupKeepsTheRecordAndGivesArraysForSeveralFields) {
  for (const bool clone : {true, false}) {
    SCOPED_TRACE(clone ? "clone" : "filter");
    auto* table = NewTable<TSpyTable>("Preguntas");
    table->RefuseLookupCursors = !clone;
    table->Open();
    table->MoveBy(2);
    int32_t scrolls = 0;
    table->AfterScroll = [&](tk::TDataSet*) { ++scrolls; };
    const Variant one = table->Lookup("CLAVE", Variant(SampleQuestions()[6].Clave), "PREGUNTA");
    EXPECT_EQ(one.AsString(), "Partes de la célula");
    const Variant two = table->Lookup("NIVEL", Variant("Avanzado"), "TEMA;CODIGO");
    ASSERT_TRUE(two.IsArray());
    ASSERT_EQ(two.ArrayCount(), 2);
    EXPECT_EQ(two[0].AsString(), "Matemáticas");
    EXPECT_EQ(two[1].AsInteger(), 5);
    EXPECT_TRUE(table->Lookup("NIVEL", Variant("Experto"), "TEMA").IsNull());
    EXPECT_EQ(table->FieldByName("CODIGO")->AsInteger(), 3);
    EXPECT_EQ(scrolls, 0);
    table->Next();
    EXPECT_EQ(table->FieldByName("CODIGO")->AsInteger(), 4);
    EXPECT_TRUE(table->Handle()->GetFilters().empty());
    table->Close();
  }
}

TEST_F(LocateTest, ASearchTreeIsThePreparedTreeOfItsFilterText) {
  const TQuestion& q9 = SampleQuestions()[8];
  const TQuestion& q7 = SampleQuestions()[6];
  const struct {
    const char* fields;
    Variant values;
    TLocateOptions options;
    std::string text;
  } cases[] = {
      {"CODTEMA", Variant(3), {}, "CODTEMA = 3"},
      {"TEMA", Variant("Español"), {}, "TEMA = 'Español'"},
      {"TEMA", Variant("Esp"), TLocateOptions{loPartialKey}, "TEMA = 'Esp*'"},
      {"TEMA", Variant("español"), TLocateOptions{loCaseInsensitive}, "TEMA = 'español'"},
      {"CODTEMA;CODNIVEL;TEMA",
       Variant::Array({2, 1, "Matemáticas"}),
       {},
       "CODTEMA = 2 AND CODNIVEL = 1 AND TEMA = 'Matemáticas'"},
      {"CLAVE", Variant(q9.Clave), {}, "CLAVE = " + std::to_string(q9.Clave)},
      {"FECHA",
       Variant::DateTime(q7.Fecha - 693594.0),
       {},
       "FECHA = '" + DateToFixedText(q7.Fecha - 693594.0) + "'"},
  };
  TSpyTable* table = OpenNoClone();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<tk::TField*> fields;
    table->GetFieldList(fields, c.fields);
    TExpTreeHolder tree(table->BuildLocateTree(fields, c.values, c.options));
    TFilter* filter = table->Handle()->AddFilter(
        platform::Utf8ToCodePage(1252, c.text), nullptr, nullptr, nullptr,
        {.OwnsTree = true,
         .Estimate = true,
         .Limit = true,
         .CaseInsensitive = c.options.Contains(loCaseInsensitive),
         .NoPartialCompare = !c.options.Contains(loPartialKey)});
    EXPECT_TRUE(SameExpressionTrees(tree.get(), filter->GetExpression()));
    table->Handle()->DropFilter(filter);
  }
}

TEST_F(LocateTest, FieldsThatCannotBeSearchedAreRefusedBeforeAFilterExists) {
  TTableLayout layout;
  layout.Fields = {{"NOMBRE", eftString, 20}, {"DATOS", eftVarBytes, 10}};
  CreateTableIn(Database(), "Raros", layout);
  Database().Close();
  auto* table = NewTable("Raros");
  table->Open();
  table->AppendRecord({"uno"});
  EXPECT_EQ(ErrorText([&] { table->Locate("DATOS", Variant("x"), {}); }),
            "Cannot search on field 'DATOS' of type VarBytes.");
  EXPECT_EQ(ErrorText([&] { table->Locate("NADA", Variant("x"), {}); }), "Field 'NADA' not found");
  EXPECT_TRUE(table->Handle()->GetFilters().empty());
  // A value the table's code page cannot hold.
  EXPECT_THROW(table->Locate("NOMBRE", Variant("Ω"), {}), platform::ECodePageError);
  EXPECT_TRUE(table->Handle()->GetFilters().empty());
  EXPECT_TRUE(table->Locate("NOMBRE", Variant("uno"), {}));
}

// A failure anywhere in a search (its filter, the clone it reuses, the
// clone it makes, the read lock it holds over them) leaves no filter and no
// read lock behind, and the next search finds as before.
TEST_F(LocateTest, ASearchThatFailsLeavesNoFilterAndNoLock) {
  DefaultSession().SetStrictChangeDetection(true);
  const Variant clave(SampleQuestions()[8].Clave);
  const struct {
    const char* name;
    bool clone;
    bool newClone;  // the clone is made by the search that fails
    const char* fields;
    Variant value;
    int32_t code;
  } routes[] = {
      {"filter", false, false, "NIVEL", Variant("Medio"), 2},
      {"clone", true, false, "CLAVE", clave, 9},
      {"new clone", true, true, "CLAVE", clave, 9},
  };
  for (const auto& r : routes) {
    auto* table = NewTable<TSpyTable>("Preguntas");
    table->RefuseLookupCursors = !r.clone;
    table->Open();
    // The k-th lock call of the search fails once, for every k the search
    // makes.
    int32_t failed = 0;
    for (int32_t skip = 0; skip < 12; ++skip) {
      SCOPED_TRACE(std::string(r.name) + " " + std::to_string(skip));
      table->First();
      table->MoveBy(4);
      // A search on other fields leaves another clone in place of the one
      // of the search's fields; a search on them makes it.
      if (r.clone) {
        ASSERT_TRUE(r.newClone ? table->Locate("PREGUNTA", Variant("Suma dos más dos"), {})
                               : table->Locate(r.fields, r.value, {}));
        table->First();
        table->MoveBy(4);
      }
      {
        TScopedOsFaults faults;
        faults.Add({TOsCall::FcntlLock, EIO, skip, 1});
        try {
          table->Locate(r.fields, r.value, {});
        } catch (const EOrdoEngineError&) {
          ++failed;
        }
      }
      EXPECT_TRUE(table->Handle()->GetFilters().empty());
      EXPECT_EQ(table->RecordCount(), 12);
      EXPECT_FALSE(table->Filtered());
      // The next search finds; a lock whose release failed is given back
      // by then.
      table->Refresh();
      EXPECT_TRUE(table->Locate(r.fields, r.value, {}));
      EXPECT_EQ(table->FieldByName("CODIGO")->AsInteger(), r.code);
      EXPECT_FALSE(table->Handle()->GetTable()->GetHoldReadLocked());
      EXPECT_FALSE(table->Handle()->GetTable()->GetReadLocked());
    }
    EXPECT_GT(failed, 0) << r.name;
    table->Close();
  }
}

TEST_F(LocateTest, ALookupFieldShowsTheLevelOfEveryRow) {
  auto* levels = NewTable("Niveles");
  auto* questions = NewTable("Preguntas");
  tk::TComponent& owner = Owner();
  for (const auto& [name, type] :
       {std::pair{"CODIGO", tk::ftAutoInc}, std::pair{"CODNIVEL", tk::ftInteger}}) {
    tk::TField* field = tk::CreateFieldOfType(type, &owner, name);
    field->SetFieldName(name);
    field->SetDataSet(questions);
  }
  auto* nivel = new tk::TStringField(&owner);
  nivel->SetFieldName("sNivel");
  nivel->SetSize(20);
  nivel->SetFieldKind(tk::fkLookup);
  nivel->SetLookupDataSet(levels);
  nivel->SetKeyFields("CODNIVEL");
  nivel->SetLookupKeyFields("CODIGO");
  nivel->SetLookupResultField("NIVEL");
  nivel->SetDataSet(questions);
  levels->Open();
  questions->Open();
  std::vector<std::string> seen;
  std::vector<std::string> expected;
  for (const TQuestion& q : SampleQuestions()) {
    expected.push_back(std::to_string(q.Codigo) + " " +
                       SampleLevels()[static_cast<size_t>(q.CodNivel - 1)]);
  }
  for (questions->First(); !questions->Eof(); questions->Next())
    seen.push_back(questions->FieldByName("CODIGO")->AsString() + " " + nivel->AsString());
  EXPECT_EQ(seen, expected);
  // The lookup leaves the levels table where it was.
  EXPECT_EQ(levels->FieldByName("CODIGO")->AsInteger(), 1);
  EXPECT_TRUE(levels->Handle()->GetFilters().empty());
}


// Keys of every kind over several pages of each index: texts compared by
// the table's collation (accents, letter case, a case-blind index, a
// descending one), negative and positive integers and 64-bit integers on
// descending indexes, dates. Each row's value is searched through the index
// as the current one and through a clone; the row found is that row, and on
// the current index its number is its place in that index's order (the
// counts summed down the descent), on the primary index its CODIGO.
class LocateKeysTest : public TTableComponentTest {
 protected:
  static constexpr int32_t kRows = 700;
  static std::string Texto(int32_t i) {
    static const char* const words[] = {"árbol", "Árbol", "ARBOL", "arbol", "Ñandú",
                                        "nandu", "éxito", "Exito", "zorro", "Zócalo"};
    return std::string(words[i % 10]) + " " + std::to_string(1000 + i);
  }
  // The text with its ASCII letters in upper case (accented ones kept).
  static std::string Shouted(std::string text) {
    for (char& ch : text)
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    return text;
  }
  static int32_t Entero(int32_t i) { return (i * 7919) % kRows - kRows / 2; }
  static int64_t Grande(int32_t i) {
    return int64_t{(i * 104'729) % kRows} * 10'000'000'000 - 3'000'000'000'000;
  }
  static int32_t Dia(int32_t i) { return 700'000 + (i * 31) % kRows; }

  void SetUp() override {
    TTableComponentTest::SetUp();
    TOrdoTable* table = Table("Claves");
    table->FieldDefs().Add("CODIGO", tk::ftAutoInc);
    table->FieldDefs().Add("TEXTO", tk::ftString, 24);
    table->FieldDefs().Add("ENTERO", tk::ftInteger);
    table->FieldDefs().Add("GRANDE", tk::ftLargeint);
    table->FieldDefs().Add("FECHA", tk::ftDate);
    table->IndexDefs().Add("", "CODIGO", {tk::ixPrimary});
    table->IndexDefs().Add("PorTexto", "TEXTO", {});
    table->IndexDefs().Add("PorTextoCi", "TEXTO", {tk::ixCaseInsensitive});
    table->IndexDefs().Add("PorTextoDesc", "TEXTO", {tk::ixDescending});
    table->IndexDefs().Add("PorEntero", "ENTERO", {tk::ixDescending, tk::ixUnique});
    table->IndexDefs().Add("PorGrande", "GRANDE", {tk::ixDescending});
    table->IndexDefs().Add("PorFecha", "FECHA", {});
    table->CreateTable();
    table->Open();
    for (int32_t i = 0; i < kRows; ++i) {
      table->Append();
      table->FieldByName("TEXTO")->SetAsString(Texto(i));
      table->FieldByName("ENTERO")->SetValue(Variant(Entero(i)));
      table->FieldByName("GRANDE")->SetValue(Variant(Grande(i)));
      table->FieldByName("FECHA")->SetValue(Variant::DateTime(Dia(i) - 693594.0));
      table->Post();
    }
    table->Close();
  }
};

TEST_F(LocateKeysTest, EveryKeyKindFindsItsRowAndItsPlaceThroughEitherRoute) {
  struct TKeyCase {
    const char* index;
    const char* field;
    Variant (*value)(int32_t);
    TLocateOptions options;
    Variant missing;  // a value no row holds
  };
  const TKeyCase cases[] = {
      {"PorTexto", "TEXTO", [](int32_t i) { return Variant(Texto(i)); }, {},
       Variant(Shouted(Texto(0)))},
      {"PorTextoCi", "TEXTO", [](int32_t i) { return Variant(Shouted(Texto(i))); },
       TLocateOptions{loCaseInsensitive}, Variant(Texto(kRows))},
      {"PorTextoDesc", "TEXTO", [](int32_t i) { return Variant(Texto(i)); }, {},
       Variant(Texto(kRows))},
      {"PorEntero", "ENTERO", [](int32_t i) { return Variant(Entero(i)); }, {}, Variant(kRows)},
      {"PorGrande", "GRANDE", [](int32_t i) { return Variant(Grande(i)); }, {},
       Variant(Grande(0) + 1)},
      {"PorFecha", "FECHA", [](int32_t i) { return Variant::DateTime(Dia(i) - 693594.0); }, {},
       Variant::DateTime(Dia(0) + kRows - 693594.0)},
  };
  std::vector<int32_t> rows = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 350, kRows - 2, kRows - 1};
  for (int32_t i = 11; i < kRows; i += 53) rows.push_back(i);
  for (const TKeyCase& c : cases) {
    for (const bool current : {true, false}) {
      SCOPED_TRACE(std::string(c.index) + (current ? " current" : " clone"));
      TOrdoTable* table = Table("Claves");
      table->SetIndexName(current ? c.index : "");
      table->Open();
      tk::TField* codigo = table->FieldByName("CODIGO");
      // Each row's place in the table's order, by a walk.
      std::map<int32_t, int32_t> place;
      int32_t n = 0;
      for (table->First(); !table->Eof(); table->Next()) place[codigo->AsInteger()] = ++n;
      ASSERT_EQ(n, kRows);
      for (const int32_t i : rows) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(table->Locate(c.field, c.value(i), c.options));
        EXPECT_EQ(codigo->AsInteger(), i + 1);
        EXPECT_EQ(table->RecNo(), place[i + 1]);
      }
      // A value no row holds leaves the row where it was.
      const int32_t before = codigo->AsInteger();
      EXPECT_FALSE(table->Locate(c.field, c.missing, c.options));
      EXPECT_EQ(codigo->AsInteger(), before);
      table->Close();
      delete table;
    }
  }
}

}  // namespace
}  // namespace ordo::test
