/*
 * Checks how a table picks, switches and describes its indexes, and how key buffers and ranges
 * work on the index in use. The tables come from a sample question bank, and most expected orders
 * are computed from the same sample rows by CodesBy instead of being listed. Index tests set a
 * name or a field list, open the table and compare the order read. Key tests put a spy table into
 * its key state, write fields, leave that state by posting, cancelling or browsing, and inspect
 * the raw buffer. After failures the flags and the database's reference count show whether
 * everything was released.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/dataset/ordo_table.h"
#include "engine/dataset/testing/components_fixture.h"
#include "engine/dataset/testing/error_text.h"
#include "engine/dataset/testing/question_bank.h"
#include "engine/files/engine_error.h"
#include "toolkit/data/data_link.h"
#include "toolkit/data/data_source.h"

namespace ordo::test {
namespace {

// The sample questions' codes sorted by a key (ties by CODIGO, as the
// engine orders a non-unique index).
template <class Key>
std::vector<int32_t> CodesBy(Key key) {
  std::vector<TQuestion> rows = SampleQuestions();
  // The sort is stable, so rows with equal keys keep the sample's order. The tie rule above
  // therefore holds as long as SampleQuestions lists its rows by ascending CODIGO.
  std::stable_sort(rows.begin(), rows.end(),
                   [&](const TQuestion& a, const TQuestion& b) { return key(a) < key(b); });
  std::vector<int32_t> codes;
  for (const TQuestion& q : rows) codes.push_back(q.Codigo);
  return codes;
}

class TableIndexTest : public ::testing::Test, protected TQuestionBankFixture {};

TEST_F(TableIndexTest, OpensOnTheIndexFoundForFieldNamesOrRefusesWhenNoneFits) {
  // Folds two key fields into one number: topic 2 with level 3 gives 23 and sorts before topic 3
  // with level 1, which gives 31. This holds while levels stay below 10.
  const auto byTopicLevel = CodesBy([](const TQuestion& q) { return q.CodTema * 10 + q.CodNivel; });
  const auto byTopic = CodesBy([](const TQuestion& q) { return q.CodTema; });
  const auto byCode = CodesBy([](const TQuestion& q) { return q.Codigo; });
  const struct {
    const char* fields;
    std::vector<int32_t> codes;  // empty: refused
    const char* error;
  } cases[] = {
      {"CODTEMA;CODNIVEL", byTopicLevel, ""},
      {"codtema", byTopic, ""},
      {"CODIGO", byCode, ""},
      {"NIVEL", {}, "No index for fields 'NIVEL'"},
      {"CODNIVEL;CODTEMA", {}, "No index for fields 'CODNIVEL;CODTEMA'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields);
    auto* table = NewTable("Preguntas");
    table->SetIndexFieldNames(c.fields);
    // The text is kept as written: "codtema" finds its index despite the case and is still
    // returned in lower case.
    EXPECT_EQ(table->GetIndexFieldNames(), c.fields);
    EXPECT_EQ(table->GetIndexName(), "");
    // The refusal comes from Open, not from the setter. The order of the fields counts, so
    // CODNIVEL;CODTEMA is refused although an index on CODTEMA;CODNIVEL exists. The failed open
    // must give back its flags and its reference to the database.
    if (c.codes.empty()) {
      EXPECT_EQ(ErrorText([&] { table->Open(); }), c.error);
      EXPECT_FALSE(table->Active());
      EXPECT_EQ(table->DBFlags(), 0);
      EXPECT_EQ(Database().GetReferenceCount(), 0);
      continue;
    }
    table->Open();
    EXPECT_EQ(Codes(*table), c.codes);
    table->Close();
  }
}

TEST_F(TableIndexTest, IndexNameAndIndexFieldNamesClearEachOther) {
  auto* table = NewTable("Preguntas", "Orden_Tema");
  table->SetIndexFieldNames("CODTEMA;CODNIVEL");
  EXPECT_EQ(table->GetIndexName(), "");
  EXPECT_EQ(table->GetIndexFieldNames(), "CODTEMA;CODNIVEL");
  table->Open();
  table->SetIndexName("Orden_Tema");
  EXPECT_EQ(table->GetIndexName(), "Orden_Tema");
  EXPECT_EQ(table->GetIndexFieldNames(), "");
  // Clearing the field list also clears the name set just before, since both properties share one
  // value. The table falls back to the primary order by CODIGO.
  table->SetIndexFieldNames("");
  EXPECT_EQ(table->GetIndexName(), "");
  EXPECT_EQ(Codes(*table), CodesBy([](const TQuestion& q) { return q.Codigo; }));
}

TEST_F(TableIndexTest, SwitchingIndexKeepsTheRecordAndRebuildsTheWindow) {
  auto* table = NewTable("Preguntas");
  tk::TDataSource source(&Owner());
  source.SetDataSet(table);
  tk::TDataLink link;
  // Five buffers give a window that is smaller than the table, so the rows around the current one
  // show whether it was rebuilt in the new order.
  link.SetBufferCount(5);
  link.SetDataSource(&source);
  table->Open();
  GoToCode(*table, 7);
  // Bookmark sizes may differ between indexes. The last step returns to the primary index, where
  // the size must be this one again.
  const int32_t primarySize = table->BookmarkSize();
  const struct {
    const char* name;
    bool byFields;
    std::vector<int32_t> order;
  } steps[] = {
      {"Por_Tema_Nivel", false,
       CodesBy([](const TQuestion& q) { return q.CodTema * 10 + q.CodNivel; })},
      {"CODTEMA", true, CodesBy([](const TQuestion& q) { return q.CodTema; })},
      {"Por_Clave", false, CodesBy([](const TQuestion& q) { return q.Clave; })},
      {"", false, CodesBy([](const TQuestion& q) { return q.Codigo; })},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.byFields)
      table->SetIndexFieldNames(step.name);
    else
      table->SetIndexName(step.name);
    EXPECT_EQ(table->FieldByName("CODIGO")->AsInteger(), 7);
    EXPECT_EQ(table->BookmarkSize(), table->Handle()->GetBookmarkSize());
    EXPECT_EQ(table->WindowRecordCount(), 5);
    // The window holds the neighbours of 7 in the new order.
    const auto at = std::find(step.order.begin(), step.order.end(), 7) - step.order.begin();
    // The window's first row lies as many places before record 7 as the active row's number: if 7
    // is at position 6 of the order and is row 2 of the window, the window covers positions 4 to
    // 8.
    const int32_t active = link.ActiveRecord();
    std::vector<int32_t> window;
    for (int32_t row = 0; row < link.RecordCount(); ++row) {
      // Field values are read from the link's active row, so the loop moves that row through the
      // window. It has to be put back afterwards, or the table would go on showing another record.
      link.SetActiveRecord(row);
      window.push_back(table->FieldByName("CODIGO")->AsInteger());
    }
    link.SetActiveRecord(active);
    // A negative start would put the iterators below before the beginning of the vector, so the
    // test stops here.
    ASSERT_GE(at - active, 0);
    EXPECT_EQ(window, std::vector<int32_t>(step.order.begin() + (at - active),
                                           step.order.begin() + (at - active) + 5));
    // The bookmark is taken after the switch and must lead back to 7 on the new index once Next
    // has moved away.
    const tk::TBookmark mark = table->GetBookmark();
    EXPECT_EQ(static_cast<int32_t>(mark.size()), table->BookmarkSize());
    table->Next();
    // If 7 is the last record of this order there is no next code to compare.
    if (at + 1 < static_cast<std::ptrdiff_t>(step.order.size())) {
      EXPECT_EQ(table->FieldByName("CODIGO")->AsInteger(), step.order[static_cast<size_t>(at + 1)]);
    }
    table->GotoBookmark(mark);
    EXPECT_EQ(table->FieldByName("CODIGO")->AsInteger(), 7);
    EXPECT_EQ(Codes(*table), step.order);
    // Reading all the codes moved the table, and the next step expects to start on 7 again.
    GoToCode(*table, 7);
  }
  EXPECT_EQ(table->BookmarkSize(), primarySize);
  // An unknown name changes nothing.
  EXPECT_EQ(ErrorText([&] { table->SetIndexName("Por_Nada"); }),
            "engine " + std::to_string(ORDO_INVALIDINDEXNAME));
  EXPECT_TRUE(table->Active());
  EXPECT_EQ(table->GetIndexName(), "");
  EXPECT_EQ(table->FieldByName("CODIGO")->AsInteger(), 7);
}

TEST_F(TableIndexTest, RecordBuffersThatFailToGrowCloseTheTable) {
  auto* table = NewTable<TSpyTable>("Preguntas");
  table->Open();
  // Set after the first Open, so the failure strikes during the switch of an open table.
  table->FailBufferAllocation = true;
  EXPECT_THROW(table->SetIndexName("Orden_Tema"), std::bad_alloc);
  EXPECT_FALSE(table->Active());
  EXPECT_EQ(table->Handle(), nullptr);
  EXPECT_EQ(table->DBFlags(), 0);
  EXPECT_EQ(Database().GetReferenceCount(), 0);
  // With allocation working again, the same component must open and show its 12 records, which
  // proves that the failure left nothing behind in it.
  table->FailBufferAllocation = false;
  table->Open();
  EXPECT_EQ(table->RecordCount(), 12);
}

TEST_F(TableIndexTest, DefinesTheIndexesOfClosedAndOpenTables) {
  using tk::ixCaseInsensitive;
  using tk::ixPrimary;
  using tk::ixUnique;
  // Listed by index number: the primary index comes first, with an empty name, then the secondary
  // ones. The position in this array is compared with the position in IndexDefs.
  const struct {
    const char* name;
    const char* fields;
    tk::TIndexOptions options;
  } expected[] = {
      {"", "CODIGO", tk::TIndexOptions{ixPrimary, ixUnique}},
      {"Orden_Tema", "CODTEMA", {}},
      {"Orden_Tema_Nivel", "TEMA;NIVEL", tk::TIndexOptions{ixCaseInsensitive}},
      {"Por_Tema_Nivel", "CODTEMA;CODNIVEL", {}},
      {"Por_Clave", "CLAVE", {}},
      {"Por_Pregunta", "PREGUNTA", {}},
  };
  auto* table = NewTable("Preguntas");
  for (const bool open : {false, true}) {
    SCOPED_TRACE(open ? "open" : "closed");
    if (open) table->Open();
    // Without this the second pass would find the definitions already updated and would not read
    // them through the open cursor.
    table->DataEvent(tk::dePropertyChange, 0);  // stale
    table->IndexDefs().Update();
    ASSERT_EQ(table->IndexDefs().Count(), 6);
    for (int32_t i = 0; i < 6; ++i) {
      const tk::TIndexDef* def = table->IndexDefs().Items(i);
      EXPECT_EQ(def->Name(), expected[i].name);
      EXPECT_EQ(def->Fields(), expected[i].fields);
      EXPECT_EQ(def->Options(), expected[i].options) << def->Name();
    }
    // An open table shows 1 and a closed one 0, so the flag raised while the definitions are read
    // must be gone again. The reference count likewise shows that the temporary cursor of the
    // closed pass was given back.
    EXPECT_EQ(table->DBFlags(), open ? 1 : 0);
    EXPECT_EQ(Database().GetReferenceCount(), open ? 1 : 0);
    if (!open) {
      EXPECT_FALSE(Database().GetConnected());
    }
  }
}

TEST_F(TableIndexTest, KeyFieldsAreNamedByFieldNumberNotPosition) {
  // A column without a field definition first: numbers and positions differ.
  TTableLayout layout;
  layout.Fields = {{"EXTENDIDO", eftExtended}, {"NOMBRE", eftString, 20}, {"NUMERO", eftInteger}};
  // The keys are field numbers: 3 is NUMERO and 2 is NOMBRE, because EXTENDIDO takes number 1.
  // Read as positions among the two visible definitions, 2 would give NUMERO and 3 would lie
  // outside the list.
  layout.Secondary = {{"Por_Numero", {3}}, {"Por_Numero_Nombre", {3, 2}}};
  CreateTableIn(Database(), "Raros", layout);
  Database().Close();
  auto* table = NewTable<TSpyTable>("Raros");
  table->IndexDefs().Update();
  // The layout has no primary index, so the list starts directly with the first secondary one.
  ASSERT_EQ(table->IndexDefs().Count(), 2);
  EXPECT_EQ(table->IndexDefs().Items(0)->Fields(), "NUMERO");
  EXPECT_EQ(table->IndexDefs().Items(1)->Fields(), "NUMERO;NOMBRE");
  table->SetIndexFieldNames("NUMERO;NOMBRE");
  table->Open();
  EXPECT_EQ(table->GetIndexField(0)->FieldName(), "NUMERO");
  EXPECT_EQ(table->GetIndexField(1)->FieldName(), "NOMBRE");
  // The index has two key fields, numbered 0 and 1, so 2 is the first number to be refused.
  EXPECT_EQ(ErrorText([&] { table->GetIndexField(2); }), "Field index out of range.");
}

// ---- Key buffers and ranges --------------------------------------------------------

class KeyBufferTest : public ::testing::Test, protected TQuestionBankFixture {};

TEST_F(KeyBufferTest, SetKeyWritesLandInTheKeyBufferOfTheCurrentIndex) {
  TTableLayout loose;
  loose.Fields = {{"NOMBRE", eftString, 20}, {"NUMERO", eftInteger}};
  CreateTableIn(Database(), "Sueltos", loose);
  Database().Close();
  const struct {
    const char* table;
    const char* index;
    const char* field;
    const char* error;  // empty: written
  } cases[] = {
      {"Preguntas", "Por_Tema_Nivel", "CODTEMA", ""},
      {"Preguntas", "Por_Tema_Nivel", "CODNIVEL", ""},
      {"Preguntas", "Por_Tema_Nivel", "PREGUNTA", "Field PREGUNTA is not in the current index."},
      {"Preguntas", "Por_Tema_Nivel", "CODIGO", "Field CODIGO is not in the current index."},
      {"Preguntas", "", "CODIGO", ""},
      {"Preguntas", "", "CODTEMA", "Field CODTEMA is not in the current index."},
      // Physical order: no key fields, any field.
      {"Sueltos", "", "NOMBRE", ""},
      {"Sueltos", "", "NUMERO", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " " + c.index + " " + c.field);
    auto* table = NewTable<TSpyTable>(c.table, c.index);
    table->Open();
    // Passing true starts from an emptied buffer, while false, used in the next test, keeps what
    // an earlier edit left.
    table->EditKeyBuffer(TSpyTable::kbRangeStart, true);
    ASSERT_EQ(table->State(), tk::dsSetKey);
    tk::TField* field = table->FieldByName(c.field);
    // The string goes beyond ASCII, so reading it back also exercises the conversion to the
    // table's code page and back.
    const std::string value = field->DataType() == tk::ftString ? "Ñandú" : "3";
    EXPECT_EQ(ErrorText([&] { field->SetAsString(value); }), *c.error ? c.error : "");
    if (*c.error == 0) {
      EXPECT_EQ(field->AsString(), value);
    }
    // The record the browse state shows is untouched.
    table->Post();
    EXPECT_EQ(table->State(), tk::dsBrowse);
    const uint8_t* key = table->KeyBuffer(TSpyTable::kbRangeStart);
    // The first byte is the modified flag. A refused write must leave it clear, even though Post
    // then commits the buffer.
    EXPECT_EQ(key[0], *c.error ? 0 : 1);
    if (*c.error == 0) {
      std::vector<char> text(64, 0);
      bool blank = true;
      // The key values are laid out like a record behind the header, so the cursor can read the
      // field directly from that offset.
      table->Handle()->GetField(static_cast<uint16_t>(field->FieldNo()),
                                key + TSpyTable::kKeyHeaderSize, text.data(),
                                static_cast<uint32_t>(text.size()), blank);
      EXPECT_FALSE(blank);
    }
    table->Close();
  }
}

TEST_F(KeyBufferTest, PostCommitsAndCancelRestoresTheKeyBuffer) {
  auto* table = NewTable<TSpyTable>("Preguntas", "Orden_Tema");
  table->Open();
  // Covers the header as well as the record, so the comparisons notice a changed flag and not just
  // changed values.
  const size_t size = static_cast<size_t>(table->RecordSize() + TSpyTable::kKeyHeaderSize);
  const auto snapshot = [&] {
    const uint8_t* key = table->KeyBuffer(TSpyTable::kbRangeStart);
    return std::vector<uint8_t>(key, key + size);
  };
  table->EditKeyBuffer(TSpyTable::kbRangeStart, true);
  table->FieldByName("CODTEMA")->SetAsInteger(3);
  table->Post();
  const std::vector<uint8_t> committed = snapshot();
  EXPECT_EQ(committed[0], 1);
  // A cancel puts the buffer back as it was before the edit.
  table->EditKeyBuffer(TSpyTable::kbRangeStart, false);
  // The buffer was not emptied, so the value posted above is still there to be edited.
  EXPECT_EQ(table->FieldByName("CODTEMA")->AsInteger(), 3);
  table->FieldByName("CODTEMA")->SetAsInteger(2);
  table->Cancel();
  EXPECT_EQ(table->State(), tk::dsBrowse);
  EXPECT_EQ(snapshot(), committed);
  // Leaving the key state by browsing commits it; nothing written leaves
  // the modified flag clear.
  table->EditKeyBuffer(TSpyTable::kbRangeStart, true);
  table->First();
  EXPECT_EQ(table->State(), tk::dsBrowse);
  EXPECT_EQ(snapshot()[0], 0);
  // Delete in the key state is a cancel.
  table->EditKeyBuffer(TSpyTable::kbRangeStart, false);
  table->FieldByName("CODTEMA")->SetAsInteger(1);
  table->Delete();
  // The flag is 0 because the cancel brings back the buffer that the previous step left empty. The
  // unchanged count below shows that Delete did not touch a record.
  EXPECT_EQ(snapshot()[0], 0);
  EXPECT_EQ(table->RecordCount(), 12);
}

TEST_F(KeyBufferTest, ALinkRangeReachesTheCursorOnceAndACancelResyncs) {
  auto* topics = NewTable("Temas");
  topics->Open();
  topics->Next();  // CODIGO 2
  tk::TField* master = topics->FieldByName("CODIGO");
  auto* table = NewTable<TSpyTable>("Preguntas", "Orden_Tema");
  table->Open();
  GoToCode(*table, 6);
  // Opening and positioning may already have dropped lookup cursors, so the checks below count
  // from here.
  const int32_t drops = table->LookupDrops;
  table->SetLinkRanges({master});
  // True means that the range was handed to the cursor. That also drops the lookup cursor once, as
  // it was made without this range.
  EXPECT_TRUE(table->SetCursorRange());
  EXPECT_EQ(table->LookupDrops, drops + 1);
  EXPECT_TRUE(table->Handle()->GetRangeActive());
  // The same range again does not reach the cursor.
  table->SetLinkRanges({master});
  EXPECT_FALSE(table->SetCursorRange());
  EXPECT_EQ(table->LookupDrops, drops + 1);
  table->First();
  // These are the questions of topic 2, the value of the master's current record.
  EXPECT_EQ(Codes(*table), (std::vector<int32_t>{4, 5, 9, 12}));
  EXPECT_EQ(table->RecordCount(), 4);
  // Record 9 lies inside the range. After the cancel it must still be the current one while the
  // count goes from 4 back to 12.
  GoToCode(*table, 9);
  table->CancelRange();
  EXPECT_FALSE(table->Handle()->GetRangeActive());
  EXPECT_EQ(table->LookupDrops, drops + 2);
  EXPECT_EQ(table->FieldByName("CODIGO")->AsInteger(), 9);
  EXPECT_EQ(table->RecordCount(), 12);
  // No range: nothing to cancel.
  EXPECT_FALSE(table->ResetCursorRange());
  EXPECT_EQ(table->LookupDrops, drops + 2);
}

TEST_F(KeyBufferTest, MapsToIndexTakesLeadingKeyFieldsAndTheCaseRule) {
  auto* table = NewTable<TSpyTable>("Preguntas", "Orden_Tema_Nivel");
  table->Open();
  tk::TField* tema = table->FieldByName("TEMA");
  tk::TField* nivel = table->FieldByName("NIVEL");
  tk::TField* pregunta = table->FieldByName("PREGUNTA");
  // This index ignores case and its keys are strings, so a request must ask for the same rule. The
  // fields must also be the leading keys in order: NIVEL alone is the second key, and three fields
  // are more than the index has.
  EXPECT_TRUE(table->MapsToIndex({tema}, true));
  EXPECT_TRUE(table->MapsToIndex({tema, nivel}, true));
  EXPECT_FALSE(table->MapsToIndex({tema}, false));
  EXPECT_FALSE(table->MapsToIndex({nivel}, true));
  EXPECT_FALSE(table->MapsToIndex({tema, nivel, pregunta}, true));
  table->SetIndexName("Por_Tema_Nivel");
  tk::TField* codTema = table->FieldByName("CODTEMA");
  // The key here is a number, for which case means nothing, so both rules fit.
  EXPECT_TRUE(table->MapsToIndex({codTema}, true));
  EXPECT_TRUE(table->MapsToIndex({codTema}, false));
}

}  // namespace
}  // namespace ordo::test
