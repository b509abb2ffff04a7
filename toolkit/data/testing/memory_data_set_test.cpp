/*
 * Runs datasets over a small in-memory table and checks what a caller sees through them: which
 * rows show, in what order, and where the cursor rests. Most tests start from the six rows of
 * Questions() and compare the codes gathered by Codes() with a list worked out by hand, so
 * changing one of those rows changes expectations in many tests. Each test builds its own tables
 * and owner, so rows added or deleted in one do not reach another. Where a position matters it is
 * checked before Codes() runs, because that walk moves the cursor.
 */
#include "toolkit/data/testing/memory_data_set.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "toolkit/data/data_source.h"
#include "toolkit/data/exception_handler.h"
#include "toolkit/data/string_field.h"

namespace tk::test {
namespace {

// Questions of the program's shape: a level code, a topic code and a text.
std::shared_ptr<TMemoryTable> Questions() {
  auto table = std::make_shared<TMemoryTable>();
  table->AddField("CODIGO", ftInteger);
  table->AddField("TEMA", ftString, 20);
  table->AddField("CODNIVEL", ftInteger);
  table->AddField("CODTEMA", ftInteger);
  // The index has no tie-breaker, so rows with equal CODTEMA keep the order they were added in:
  // topic order is 1, 3, 6, then 2, 5, then 4.
  table->AddIndex("Orden_Tema", "CODTEMA", {});
  const struct {
    int32_t code;
    const char* tema;
    // A Variant rather than an integer, so that row 4 can hold Null.
    Variant level;
    int32_t topic;
  } rows[] = {
      {1, "Tema 1", 1, 10},  {2, "tema 2", 2, 20},
      {3, "Tema 10", 1, 10}, {4, "Otro", Variant::Null(), 30},
      {5, "Tema 11", 2, 20}, {6, "TEMA 2", 1, 10},
  };
  for (const auto& r : rows) table->AppendValues({r.code, r.tema, r.level, r.topic});
  return table;
}

// Moves the cursor to the first row and walks to Eof, so the caller's position is lost. The result
// reflects the filter, master link and order in force.
std::vector<int32_t> Codes(TDataSet& data) {
  std::vector<int32_t> codes;
  data.First();
  while (!data.Eof()) {
    codes.push_back(data.FieldByName("CODIGO")->AsInteger());
    data.Next();
  }
  return codes;
}

TEST(MemoryDataSet, FilterTextsAndOptions) {
  // With partial compare on, a trailing star matches any ending, so 'Tema 1*' takes Tema 1, Tema
  // 10 and Tema 11. With foNoPartialCompare the star is an ordinary character and no row matches.
  // Comparing with NULL acts like "is null", and an empty text lets all six rows through even
  // while Filtered is on.
  const struct {
    const char* filter;
    TFilterOptions options;
    std::vector<int32_t> codes;
  } cases[] = {
      {"TEMA = 'Tema 1*'", {}, {1, 3, 5}},
      {"TEMA = 'Tema 1*'", {foNoPartialCompare}, {}},
      {"TEMA = 'tema 2'", {}, {2}},
      {"TEMA = 'tema 2'", {foCaseInsensitive}, {2, 6}},
      {"CODIGO > 3 and CODIGO <= 5", {}, {4, 5}},
      {"CODIGO < 2 or CODIGO = 6 and CODTEMA = 10", {}, {1, 6}},
      {"not (CODIGO > 2)", {}, {1, 2}},
      {"CODNIVEL is null", {}, {4}},
      {"[CODNIVEL] is not null and CODNIVEL <> 2", {}, {1, 3, 6}},
      {"CODNIVEL = NULL", {}, {4}},
      {"", {}, {1, 2, 3, 4, 5, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    TComponent owner(nullptr);
    auto* data = new TMemoryDataSet(&owner, Questions());
    // All three settings are made while the dataset is closed, so Open has to apply them.
    data->SetFilter(c.filter);
    data->SetFilterOptions(c.options);
    data->SetFiltered(true);
    data->Open();
    EXPECT_EQ(Codes(*data), c.codes);
    EXPECT_EQ(data->RecordCount(), static_cast<int32_t>(c.codes.size()));
    // Switching the filter off on the open dataset must bring back all six rows without a reopen.
    data->SetFiltered(false);
    EXPECT_EQ(data->RecordCount(), 6);
  }
}

// The dataset is open and filtered before the bad texts arrive, so a failed SetFilter must leave
// both the stored text and the visible rows as they were.
TEST(MemoryDataSet, ABadFilterTextKeepsTheOldFilter) {
  TComponent owner(nullptr);
  auto* data = new TMemoryDataSet(&owner, Questions());
  data->Open();
  data->SetFilter("CODTEMA = 20");
  data->SetFiltered(true);
  // In turn: a missing operand, an unknown operator, an unclosed parenthesis, an unknown field and
  // an unclosed string.
  for (const char* bad : {"CODTEMA = ", "CODTEMA == 2", "(CODIGO = 1", "NADA = 1", "TEMA = 'x"})
    EXPECT_THROW(data->SetFilter(bad), EDatabaseError) << bad;
  EXPECT_EQ(data->Filter(), "CODTEMA = 20");
  EXPECT_EQ(Codes(*data), (std::vector<int32_t>{2, 5}));
}

TEST(MemoryDataSet, AnExceptionInOnFilterRecordIsReportedAndTheRecordKeepsItsAnswer) {
  // The handler is shared beyond this test, and the one installed below refers to the local list,
  // so the previous handler is kept here and put back at the end.
  TExceptionHandler saved = SetExceptionHandler(nullptr);
  std::vector<std::string> reported;
  SetExceptionHandler(
      [&](std::exception_ptr error, TObject*) { reported.push_back(DescribeException(error)); });
  TComponent owner(nullptr);
  auto* data = new TMemoryDataSet(&owner, Questions());
  data->SetOnFilterRecord([](TDataSet* d, bool& accept) {
    const int32_t code = d->FieldByName("CODIGO")->AsInteger();
    // The answer is set before the throw. Record 4 is even, so accept is already true when the
    // exception leaves, and the record stays visible.
    accept = code % 2 == 0;
    if (code == 4) DatabaseError("filtro roto");
  });
  data->SetFiltered(true);
  data->Open();
  EXPECT_EQ(Codes(*data), (std::vector<int32_t>{2, 4, 6}));
  // Only the first report is compared, since the number of times the filter runs for record 4 is
  // left open.
  EXPECT_FALSE(reported.empty());
  EXPECT_EQ(reported.front(), "filtro roto");
  SetExceptionHandler(std::move(saved));
}

TEST(MemoryDataSet, LocateMovesAndLookupDoesNot) {
  TComponent owner(nullptr);
  auto* data = new TMemoryDataSet(&owner, Questions());
  data->Open();
  int32_t scrolls = 0;
  data->AfterScroll = [&](TDataSet*) { ++scrolls; };
  // Without options the match is exact and case-sensitive, so "TEMA 2" finds row 6 and passes over
  // row 2. Several fields take an array with one value each, in the same order; the string "1"
  // matches the integer 1, and Null finds the row whose level is Null.
  const struct {
    const char* fields;
    Variant values;
    TLocateOptions options;
    int32_t code;  // 0: not found
  } cases[] = {
      {"TEMA", Variant("TEMA 2"), {}, 6},
      {"TEMA", Variant("tema 2"), {loCaseInsensitive}, 2},
      {"TEMA", Variant("Tema 1"), {loPartialKey}, 1},
      {"TEMA", Variant("TEMA 1"), {loPartialKey, loCaseInsensitive}, 1},
      {"CODTEMA;CODNIVEL", VarArrayOf({20, 2}), {}, 2},
      {"CODTEMA;CODNIVEL", VarArrayOf({10, "1"}), {}, 1},
      {"CODNIVEL", Variant::Null(), {}, 4},
      {"TEMA", Variant("Nada"), {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields);
    // Starting on row 6 makes a failed search visible, as the cursor must still be there. It also
    // covers a hit on the current row: the first case finds row 6 again and still counts one
    // scroll.
    data->Last();
    // Last() may scroll too, so the count starts after it.
    scrolls = 0;
    const bool found = data->Locate(c.fields, c.values, c.options);
    EXPECT_EQ(found, c.code != 0);
    EXPECT_EQ(data->FieldByName("CODIGO")->AsInteger(), c.code != 0 ? c.code : 6);
    EXPECT_EQ(scrolls, found ? 1 : 0);
  }
  // An unknown field name is an error, not a search that finds nothing.
  EXPECT_THROW(data->Locate("NADA", Variant(1), {}), EDatabaseError);
  data->First();
  EXPECT_EQ(data->Lookup("CODIGO", Variant(5), "TEMA").AsString(), "Tema 11");
  // Several result fields come back as an array in the order they were named; a single one comes
  // back as a plain value.
  const Variant both = data->Lookup("CODIGO", Variant(4), "TEMA;CODNIVEL");
  ASSERT_TRUE(VarIsArray(both));
  EXPECT_EQ(both[0].AsString(), "Otro");
  EXPECT_TRUE(VarIsNull(both[1]));
  EXPECT_TRUE(VarIsNull(data->Lookup("CODIGO", Variant(99), "TEMA")));
  EXPECT_EQ(data->FieldByName("CODIGO")->AsInteger(), 1);  // Lookup did not move
}

TEST(MemoryDataSet, CalculatedAndLookupFieldsFillEveryBufferedRow) {
  auto levels = std::make_shared<TMemoryTable>();
  levels->AddField("CODIGO", ftInteger);
  levels->AddField("NIVEL", ftString, 20);
  levels->AppendValues({1, "Básico"});
  levels->AppendValues({2, "Avanzado"});
  TComponent owner(nullptr);
  auto* levelData = new TMemoryDataSet(&owner, levels);
  auto* data = new TMemoryDataSet(&owner, Questions());
  // Persistent fields: two data fields, a lookup and a calculated field.
  for (const char* name : {"CODIGO", "CODNIVEL"}) {
    auto* field = CreateFieldOfType(ftInteger, &owner, name);
    field->SetFieldName(name);
    field->SetDataSet(data);
  }
  auto* nivel = new TStringField(&owner);
  nivel->SetFieldName("sNivel");
  nivel->SetSize(20);
  // For each row of data, the value of CODNIVEL is searched in CODIGO of levelData and NIVEL of
  // the row found becomes the field's value. Level 1 thus reads "Básico".
  nivel->SetFieldKind(fkLookup);
  nivel->SetLookupDataSet(levelData);
  nivel->SetKeyFields("CODNIVEL");
  nivel->SetLookupKeyFields("CODIGO");
  nivel->SetLookupResultField("NIVEL");
  nivel->SetDataSet(data);
  auto* doble = CreateFieldOfType(ftInteger, &owner, "DOBLE");
  doble->SetFieldName("DOBLE");
  doble->SetFieldKind(fkCalculated);
  doble->SetDataSet(data);
  data->OnCalcFields = [](TDataSet* d) {
    d->FieldByName("DOBLE")->SetAsInteger(d->FieldByName("CODIGO")->AsInteger() * 2);
  };
  // The levels are opened first so that lookups can be resolved as soon as data loads its rows.
  levelData->Open();
  data->Open();
  // The string takes 20 bytes and a terminator, the integer 4 bytes, and each field one byte more:
  // 27 in all. The two data fields take no room here.
  EXPECT_EQ(data->CalcFieldsSize(), 21 + 1 + 4 + 1);
  std::vector<std::string> seen;
  // Open leaves the cursor on the first row, so no First() is needed. Row 4 has a Null level,
  // which gives an empty lookup text and "/8".
  while (!data->Eof()) {
    seen.push_back(nivel->AsString() + "/" + doble->AsString());
    data->Next();
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"Básico/2", "Avanzado/4", "Básico/6", "/8",
                                            "Avanzado/10", "Básico/12"}));
  // Editing the key field recomputes the lookup at once.
  data->First();
  data->Edit();
  data->FieldByName("CODNIVEL")->SetAsInteger(2);
  EXPECT_EQ(nivel->AsString(), "Avanzado");
  // Cancel drops the change, so row 1 keeps level 1, and returns the dataset to browsing, which
  // the next check relies on.
  data->Cancel();
  EXPECT_THROW(doble->SetAsInteger(1), EDatabaseError);  // not while browsing
  // A Lookup through the calculated field.
  EXPECT_EQ(data->Lookup("CODIGO", Variant(3), "DOBLE").AsInteger(), 6);
  // A closed lookup dataset gives no value; a closed dataset reads as Null.
  levelData->Close();
  // Refresh recomputes the lookup values held for the rows, which would otherwise still be those
  // read while levelData was open.
  data->Refresh();
  EXPECT_TRUE(nivel->IsNull());
  data->Close();
  EXPECT_TRUE(data->FieldByName("CODIGO")->IsNull());
}

TEST(MemoryDataSet, DetailFollowsTheMasterRecordThroughItsIndex) {
  auto topics = std::make_shared<TMemoryTable>();
  topics->AddField("CODIGO", ftInteger);
  topics->AddField("TEMA", ftString, 20);
  // No question has topic 40, so the last master row has no details.
  for (int32_t t : {10, 20, 30, 40}) topics->AppendValues({t, "T" + std::to_string(t)});
  TComponent owner(nullptr);
  auto* master = new TMemoryDataSet(&owner, topics);
  auto* source = new TDataSource(&owner);
  source->SetDataSet(master);
  auto* detail = new TMemoryDataSet(&owner, Questions());
  // The master's CODIGO goes to the index's first field, CODTEMA.
  detail->SetIndexName("Orden_Tema");
  detail->SetMasterSource(source);
  detail->SetMasterFields("CODIGO");
  master->Open();
  detail->Open();
  EXPECT_TRUE(detail->IsSequenced());
  EXPECT_EQ(Codes(*detail), (std::vector<int32_t>{1, 3, 6}));
  // Only the master is moved; the detail must follow through the data source without a call of its
  // own.
  master->Next();
  EXPECT_EQ(detail->FieldByName("CODIGO")->AsInteger(), 2);  // moved to the first
  EXPECT_EQ(Codes(*detail), (std::vector<int32_t>{2, 5}));
  detail->Append();
  EXPECT_EQ(detail->FieldByName("CODTEMA")->AsInteger(), 20);  // the master's value
  detail->FieldByName("CODIGO")->SetAsInteger(7);
  detail->Post();
  // The new row took topic 20 from the master, so it belongs to the visible set, and it comes
  // after 2 and 5 because ties keep the order of adding.
  EXPECT_EQ(Codes(*detail), (std::vector<int32_t>{2, 5, 7}));
  EXPECT_EQ(detail->RecordCount(), 3);
  master->Last();
  EXPECT_TRUE(detail->IsEmpty());
  std::vector<TField*> masterFields;
  std::vector<TField*> detailFields;
  detail->GetDetailLinkFields(masterFields, detailFields);
  // An assertion that stops the test, because both lists are indexed right after it.
  ASSERT_EQ(detailFields.size(), 1u);
  EXPECT_EQ(detailFields[0]->FieldName(), "CODTEMA");
  EXPECT_EQ(masterFields[0], master->FieldByName("CODIGO"));
  master->Close();  // the link goes: every record shows
  // The six original rows and the one posted above.
  EXPECT_EQ(detail->RecordCount(), 7);
}

TEST(MemoryDataSet, DetailWithoutIndexMatchesTheLinkFieldsByName) {
  auto topics = std::make_shared<TMemoryTable>();
  topics->AddField("CODTEMA", ftInteger);
  for (int32_t t : {10, 20}) topics->AppendValues({t});
  TComponent owner(nullptr);
  auto* master = new TMemoryDataSet(&owner, topics);
  auto* source = new TDataSource(&owner);
  source->SetDataSet(master);
  auto* detail = new TMemoryDataSet(&owner, Questions());
  detail->SetMasterSource(source);
  // No index is chosen, so the link pairs fields of the same name, and CODTEMA has to exist on
  // both sides.
  detail->SetMasterFields("CODTEMA");
  master->Open();
  detail->Open();
  EXPECT_EQ(Codes(*detail), (std::vector<int32_t>{1, 3, 6}));
  // Without an index the dataset does not count as sequenced, yet RecordCount and RecNo still work
  // within the linked rows: row 5 is number 2 of two.
  EXPECT_FALSE(detail->IsSequenced());
  EXPECT_EQ(detail->RecordCount(), 3);
  master->Next();
  EXPECT_EQ(Codes(*detail), (std::vector<int32_t>{2, 5}));
  detail->Last();
  EXPECT_EQ(detail->RecNo(), 2);
}

// Both datasets read the same table but keep their own cursor and buffered rows, so one learns of
// the other's changes when it refreshes or touches the table.
TEST(MemoryDataSet, DatasetsSharingATableSeeEachOthersChanges) {
  auto table = Questions();
  TComponent owner(nullptr);
  auto* first = new TMemoryDataSet(&owner, table);
  auto* second = new TMemoryDataSet(&owner, table);
  first->Open();
  second->Open();
  second->MoveBy(2);  // on 3
  first->MoveBy(2);
  first->Delete();  // 3 goes
  first->Append();
  first->FieldByName("CODIGO")->SetAsInteger(8);
  first->Post();
  second->Refresh();  // its record is gone: the next one takes its place
  EXPECT_EQ(second->FieldByName("CODIGO")->AsInteger(), 4);
  EXPECT_EQ(Codes(*second), (std::vector<int32_t>{1, 2, 4, 5, 6, 8}));
  // An edit of a record another dataset deleted is refused.
  second->First();
  // Both stand on record 1 when it is deleted. No Refresh follows, so second still shows it and
  // the refusal has to come from Edit.
  first->First();
  first->Delete();
  EXPECT_THROW(second->Edit(), EDatabaseError);
  EXPECT_EQ(second->State(), dsBrowse);
}

TEST(MemoryDataSet, OrdersSearchesAndRecordNumbers) {
  TComponent owner(nullptr);
  auto* data = new TMemoryDataSet(&owner, Questions());
  // Topic first, then code within the topic: 1, 3, 6 for topic 10, then 2, 5 for 20, then 4 for
  // 30.
  data->SetIndexFieldNames("CODTEMA;CODIGO");
  data->Open();
  EXPECT_EQ(Codes(*data), (std::vector<int32_t>{1, 3, 6, 2, 5, 4}));
  EXPECT_TRUE(data->FieldByName("CODTEMA")->IsIndexField());
  EXPECT_FALSE(data->FieldByName("TEMA")->IsIndexField());
  // Code 0 in topic 20 sorts before 2, so the order becomes 1, 3, 6, 0, 2, 5, 4. The new row is
  // number 4 and row 5 is number 6.
  data->Append();
  data->FieldByName("CODIGO")->SetAsInteger(0);
  data->FieldByName("CODTEMA")->SetAsInteger(20);
  data->Post();
  EXPECT_EQ(data->RecNo(), 4);  // placed by its key
  data->SetRecNo(6);
  EXPECT_EQ(data->FieldByName("CODIGO")->AsInteger(), 5);
  data->SetIndexName("Orden_Tema");
  EXPECT_EQ(data->FieldByName("CODIGO")->AsInteger(), 5);  // stays on its record
  // A named index and a field list exclude each other, so choosing the index cleared the list.
  EXPECT_EQ(data->IndexFieldNames(), "");
  // The failed call must leave the index in use unchanged.
  EXPECT_THROW(data->SetIndexName("Nada"), EDatabaseError);
  EXPECT_EQ(data->IndexName(), "Orden_Tema");
  // FindFirst and FindNext honour the filter even while it is off.
  data->SetIndexName("");
  data->SetFilter("CODTEMA = 10");
  EXPECT_TRUE(data->FindFirst());
  EXPECT_EQ(data->FieldByName("CODIGO")->AsInteger(), 1);
  EXPECT_TRUE(data->FindNext());
  EXPECT_EQ(data->FieldByName("CODIGO")->AsInteger(), 3);
  EXPECT_TRUE(data->FindLast());
  EXPECT_EQ(data->FieldByName("CODIGO")->AsInteger(), 6);
  // In the order of adding, only the row with code 0 follows row 6, and its topic is 20.
  EXPECT_FALSE(data->FindNext());
  EXPECT_FALSE(data->Found());
  EXPECT_EQ(data->RecordCount(), 7);  // still unfiltered
}

TEST(MemoryDataSet, InsertAndAppendRecordPostAtOnceFromTheDefaults) {
  // Each case adds one record on the topic index; the row lands by key
  // whatever was asked, OnNewRecord never runs, Null blanks, missing values
  // stay blank (the double has no defaults) and the dataset browses on the
  // new row.
  const struct {
    bool append;
    std::vector<Variant> values;
    Variant tema;
    Variant level;
    std::vector<int32_t> codes;  // topic order after the add
  } cases[] = {
      {false, {7, "Nuevo", 2, 15}, "Nuevo", 2, {1, 3, 6, 7, 2, 5, 4}},
      {true, {7, "Nuevo", Variant::Null(), 5}, "Nuevo", Variant::Null(), {7, 1, 3, 6, 2, 5, 4}},
      {true, {7, Variant::Null()}, Variant::Null(), Variant::Null(), {7, 1, 3, 6, 2, 5, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.append ? "append" : "insert");
    TComponent owner(nullptr);
    auto* data = new TMemoryDataSet(&owner, Questions());
    int32_t newRecords = 0;
    data->OnNewRecord = [&](TDataSet*) { ++newRecords; };
    data->SetIndexName("Orden_Tema");
    data->Open();
    // Moves off the first row, so that the landing place can't be mistaken for the cursor's place.
    // Topic 15 falls between 10 and 20, topic 5 comes first, and the row with no topic comes first
    // too because Null sorts lowest.
    data->Next();
    if (c.append)
      data->AppendRecord(c.values);
    else
      data->InsertRecord(c.values);
    EXPECT_EQ(data->State(), dsBrowse);
    EXPECT_EQ(newRecords, 0);
    EXPECT_EQ(data->FieldByName("CODIGO")->AsInteger(), 7);
    EXPECT_EQ(data->FieldByName("TEMA")->Value(), c.tema);
    EXPECT_EQ(data->FieldByName("CODNIVEL")->Value(), c.level);
    EXPECT_EQ(data->RecordCount(), 7);
    EXPECT_EQ(Codes(*data), c.codes);
  }
}

TEST(MemoryDataSet, AFailedInsertRecordAddsNothingAndBrowsesWhereItWas) {
  TComponent owner(nullptr);
  auto table = Questions();
  // The dataset never selects this index, so the uniqueness rule must hold whichever order is in
  // use.
  table->AddIndex("Unico", "CODIGO", {ixUnique});
  auto* data = new TMemoryDataSet(&owner, table);
  data->Open();
  data->MoveBy(2);
  EXPECT_THROW(data->InsertRecord({2, "Repetido"}), EDatabaseError);
  EXPECT_EQ(data->State(), dsBrowse);
  // The cursor is back on row 3, where it stood before the attempt, not on the row with the
  // clashing code.
  EXPECT_EQ(data->FieldByName("CODIGO")->AsInteger(), 3);
  EXPECT_EQ(data->RecordCount(), 6);
  EXPECT_EQ(Codes(*data), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
}

}  // namespace
}  // namespace tk::test
