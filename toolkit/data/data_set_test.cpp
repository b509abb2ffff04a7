/*
 * Checks the dataset contract one behaviour at a time, each over a fresh in-memory table of
 * numbered rows, by calling the public methods and then looking at state, field values and the
 * table. A dataset is opened first; a change then runs from Edit, Insert or Append through the
 * field writes to Post or Cancel. Pending values reach the table only at the post, so the tests
 * compare what the dataset shows with what the table holds. Controls are stood in for by a
 * recording link, and buffering is measured by counting record reads.
 */
#include "toolkit/data/data_set.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/data/data_link.h"
#include "toolkit/data/data_source.h"
#include "toolkit/data/messages.h"
#include "toolkit/data/testing/memory_data_set.h"
#include "toolkit/data/testing/recording_link.h"

namespace tk {
namespace {

using test::TMemoryDataSet;
using test::TMemoryTable;
using test::TRecordingLink;

// A dataset that counts the records its cursor hands out.
class TCountingDataSet : public TMemoryDataSet {
 public:
  using TMemoryDataSet::TMemoryDataSet;
  // Tests set this back to zero to count the reads of a single operation.
  int32_t Reads = 0;

 protected:
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override {
    // Counted before the call, so an attempt that finds no record counts as well.
    ++Reads;
    return TMemoryDataSet::GetRecord(buffer, mode, doCheck);
  }
};

// Codes run from 1 to rows, so on an untouched table the code equals the record number. Zero rows
// give an empty table that still has its fields.
std::shared_ptr<TMemoryTable> NumberTable(int32_t rows) {
  auto table = std::make_shared<TMemoryTable>();
  table->AddField("CODIGO", ftInteger, 0, true);
  table->AddField("TEMA", ftString, 40);
  for (int32_t i = 1; i <= rows; ++i) table->AppendValues({i, "Tema " + std::to_string(i)});
  return table;
}

TEST(DataSet, OpensOnTheFirstRecordAndWalksToEof) {
  TComponent owner(nullptr);
  auto* data = new TMemoryDataSet(&owner, NumberTable(3));
  data->Open();
  EXPECT_EQ(data->State(), dsBrowse);
  EXPECT_TRUE(data->Bof());
  EXPECT_FALSE(data->Eof());
  EXPECT_EQ(data->RecordCount(), 3);
  std::vector<int32_t> seen;
  while (!data->Eof()) {
    seen.push_back(data->FieldByName("CODIGO")->AsInteger());
    data->Next();
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3}));
  // The Next that sets Eof finds no further row, so the cursor stays on record 3 and Prior then
  // goes to 2.
  EXPECT_EQ(data->RecNo(), 3);
  data->Prior();
  // Field names are matched without regard to case.
  EXPECT_EQ(data->FieldByName("tema")->AsString(), "Tema 2");
  data->Close();
  EXPECT_EQ(data->State(), dsInactive);
  EXPECT_EQ(data->FieldCount(), 0);  // default fields go with the cursor
}

TEST(DataSet, WindowReadsOneRecordPerRowFetchedAndPerOneRowScroll) {
  TComponent owner(nullptr);
  auto* data = new TCountingDataSet(&owner, NumberTable(100));
  TDataSource source(&owner);
  source.SetDataSet(data);
  TRecordingLink link;
  // The dataset takes its window size from the link, as the BufferCount check after opening shows.
  link.SetBufferCount(20);
  link.SetDataSource(&source);
  data->Open();
  EXPECT_EQ(data->Reads, 20);
  EXPECT_EQ(data->BufferCount(), 20);
  data->Reads = 0;
  // From record 1 to record 20, the last row already buffered, so nothing is read.
  data->MoveBy(19);  // inside the window
  EXPECT_EQ(data->Reads, 0);
  data->Next();  // one row scrolls in
  EXPECT_EQ(data->Reads, 1);
  data->MoveBy(5);
  // Reads was not reset after the single Next, so this is 1 plus 5.
  EXPECT_EQ(data->Reads, 6);
  EXPECT_EQ(data->RecNo(), 26);
  // The window has scrolled just far enough to hold records 7 to 26, with the active one in its
  // bottom row.
  EXPECT_EQ(link.ActiveRecord(), 19);
  data->Reads = 0;
  data->Last();
  // Jumping to the end fills the whole window anew instead of scrolling through the 74 records
  // between.
  EXPECT_EQ(data->Reads, 20);
  EXPECT_EQ(data->FieldByName("CODIGO")->AsInteger(), 100);
}

// Values of one column of the table in physical order.
std::vector<std::string> Column(const TMemoryTable& table, size_t column) {
  std::vector<std::string> out;
  // Reads the table directly, so the result shows what was stored, not what a dataset has pending.
  // A null value comes out as an empty string.
  for (test::TRowId id : table.PhysicalOrder())
    out.push_back(VarToStr(table.RowValues(id)[column]));
  return out;
}

TEST(DataSet, EditInsertAppendDeleteAndCancelReachTheTable) {
  TComponent owner(nullptr);
  auto table = NumberTable(3);
  auto* data = new TMemoryDataSet(&owner, table);
  data->Open();
  data->Next();
  data->Edit();
  EXPECT_EQ(data->State(), dsEdit);
  data->FieldByName("TEMA")->SetAsString("Cambiado");
  EXPECT_TRUE(data->Modified());
  data->Post();
  EXPECT_EQ(data->State(), dsBrowse);
  EXPECT_EQ(Column(*table, 1), (std::vector<std::string>{"Tema 1", "Cambiado", "Tema 3"}));

  data->Insert();
  EXPECT_EQ(data->RecNo(), -1);  // a record being inserted has no number
  data->FieldByName("CODIGO")->SetAsInteger(9);
  data->Cancel();
  // The cancelled insert never reached the table.
  EXPECT_EQ(table->RowCount(), 3);
  EXPECT_EQ(data->FieldByName("CODIGO")->AsInteger(), 2);  // back on the record it left

  data->Append();
  data->FieldByName("CODIGO")->SetAsInteger(4);
  data->Post();
  EXPECT_EQ(data->FieldByName("CODIGO")->AsInteger(), 4);  // on the new record
  // A field not written during the append stays null instead of taking a value from the record
  // left behind.
  EXPECT_TRUE(data->FieldByName("TEMA")->IsNull());
  EXPECT_EQ(data->RecNo(), 4);

  data->First();
  data->Delete();
  EXPECT_EQ(data->FieldByName("CODIGO")->AsInteger(), 2);  // the next one
  EXPECT_EQ(Column(*table, 0), (std::vector<std::string>{"2", "3", "4"}));
  // Browsing an unchanged edit away cancels it; a changed one is posted.
  data->Edit();
  // The cursor goes from code 2 to code 3, which is the record changed next.
  data->Next();
  EXPECT_EQ(data->State(), dsBrowse);
  data->Edit();
  data->FieldByName("TEMA")->SetAsString("Tres");
  data->Prior();
  // Rows 2, 3 and 4 are left; the last is the appended one, whose TEMA was never set.
  EXPECT_EQ(Column(*table, 1), (std::vector<std::string>{"Cambiado", "Tres", ""}));
}

TEST(DataSet, EditOnAnEmptyDatasetInsertsAndDeleteThereIsRefused) {
  TComponent owner(nullptr);
  auto* data = new TMemoryDataSet(&owner, NumberTable(0));
  data->Open();
  EXPECT_TRUE(data->IsEmpty());
  EXPECT_TRUE(data->Bof() && data->Eof());
  try {
    data->Delete();
    // FAIL records the failure and returns without throwing, so the handler below sees only the
    // dataset's own exception.
    FAIL() << "deleted from an empty dataset";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), kDataSetEmpty);
  }
  data->Edit();
  EXPECT_EQ(data->State(), dsInsert);
  data->FieldByName("CODIGO")->SetAsInteger(1);
  data->Post();
  EXPECT_EQ(data->RecordCount(), 1);
  // The post above went back to browsing, and a post without an open record is refused.
  EXPECT_THROW(data->Post(), EDatabaseError);  // not editing
}

TEST(DataSet, AFailedPostKeepsTheStateAndTheValues) {
  TComponent owner(nullptr);
  auto table = NumberTable(2);
  // The unique index gives the second way to fail: a code that is present but already taken.
  table->AddIndex("Codigo", "CODIGO", {ixUnique});
  auto* data = new TMemoryDataSet(&owner, table);
  data->Open();
  data->Append();
  data->FieldByName("TEMA")->SetAsString("Sin codigo");
  try {
    data->Post();
    FAIL() << "posted without the required field";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Field 'CODIGO' must have a value");
  }
  EXPECT_EQ(data->State(), dsInsert);
  EXPECT_EQ(data->FieldByName("TEMA")->AsString(), "Sin codigo");
  data->FieldByName("CODIGO")->SetAsInteger(2);  // taken by a row already
  EXPECT_THROW(data->Post(), EDatabaseError);
  // The insert stays open with its values, so the user can correct the field and post again.
  EXPECT_EQ(data->State(), dsInsert);
  EXPECT_EQ(data->FieldByName("CODIGO")->AsInteger(), 2);
  EXPECT_EQ(table->RowCount(), 2);

  // The error event may fix the record and ask for a retry, or abort.
  int32_t calls = 0;
  data->OnPostError = [&](TDataSet* sender, EDatabaseError&, TDataAction& action) {
    ++calls;
    // Code 3 is free, so the retry succeeds and Post returns normally; the count of one shows the
    // handler was not asked again.
    sender->FieldByName("CODIGO")->SetAsInteger(3);
    action = daRetry;
  };
  data->Post();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(table->RowCount(), 3);
  data->Edit();
  // The current row is the one just posted with code 3, and code 1 belongs to another row, so the
  // unique index refuses the change. Aborting turns the error into EAbort and leaves the edit
  // open.
  data->FieldByName("CODIGO")->SetAsInteger(1);
  data->OnPostError = [](TDataSet*, EDatabaseError&, TDataAction& action) { action = daAbort; };
  EXPECT_THROW(data->Post(), EAbort);
  EXPECT_EQ(data->State(), dsEdit);
}

TEST(DataSet, AnExceptionInABeforeEventChangesNothing) {
  struct Case {
    const char* name;
    // A pointer to member lets one loop install the aborting handler on a different event in each
    // case.
    TDataSetNotifyEvent TDataSet::*event;
    std::function<void(TDataSet&)> action;
    TDataSetState state;  // the state the action starts from (and keeps)
  };
  const Case cases[] = {
      {"BeforeEdit", &TDataSet::BeforeEdit, [](TDataSet& d) { d.Edit(); }, dsBrowse},
      {"BeforeInsert", &TDataSet::BeforeInsert, [](TDataSet& d) { d.Insert(); }, dsBrowse},
      {"BeforeInsert (append)", &TDataSet::BeforeInsert, [](TDataSet& d) { d.Append(); }, dsBrowse},
      {"BeforeDelete", &TDataSet::BeforeDelete, [](TDataSet& d) { d.Delete(); }, dsBrowse},
      {"BeforeScroll", &TDataSet::BeforeScroll, [](TDataSet& d) { d.Next(); }, dsBrowse},
      {"BeforeScroll (last)", &TDataSet::BeforeScroll, [](TDataSet& d) { d.Last(); }, dsBrowse},
      {"BeforePost", &TDataSet::BeforePost, [](TDataSet& d) { d.Post(); }, dsEdit},
      {"BeforeCancel", &TDataSet::BeforeCancel, [](TDataSet& d) { d.Cancel(); }, dsEdit},
      {"BeforeClose", &TDataSet::BeforeClose, [](TDataSet& d) { d.Close(); }, dsBrowse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TComponent owner(nullptr);
    auto table = NumberTable(3);
    auto* data = new TMemoryDataSet(&owner, table);
    data->Open();
    // Starting on the middle record gives Next and Last somewhere to go, so a RecNo of 2
    // afterwards proves that nothing moved.
    data->Next();
    if (c.state == dsEdit) {
      data->Edit();
      data->FieldByName("TEMA")->SetAsString("pendiente");
    }
    // Installed only after the preparation, or the Next and Edit above would already run into it.
    data->*c.event = [](TDataSet*) { Abort(); };
    EXPECT_THROW(c.action(*data), EAbort);
    EXPECT_EQ(data->State(), c.state);
    EXPECT_EQ(data->RecNo(), 2);
    EXPECT_EQ(data->FieldByName("CODIGO")->AsInteger(), 2);
    EXPECT_EQ(table->RowCount(), 3);
    if (c.state == dsEdit) {
      EXPECT_EQ(data->FieldByName("TEMA")->AsString(), "pendiente");
    }
  }
  TComponent owner(nullptr);
  auto* data = new TMemoryDataSet(&owner, NumberTable(1));
  // Tested apart from the table of cases because it starts from a closed dataset.
  data->BeforeOpen = [](TDataSet*) { Abort(); };
  EXPECT_THROW(data->Open(), EAbort);
  EXPECT_FALSE(data->Active());
}

TEST(DataSet, BookmarksReturnToTheirRecordsAndCompareInOrder) {
  TComponent owner(nullptr);
  auto* data = new TMemoryDataSet(&owner, NumberTable(10));
  data->Open();
  // Six on from record 1 is record 7.
  data->MoveBy(6);
  const TBookmark seventh = data->GetBookmark();
  ASSERT_EQ(seventh.size(), 4u);
  data->First();
  const TBookmark first = data->GetBookmark();
  data->GotoBookmark(seventh);
  EXPECT_EQ(data->FieldByName("CODIGO")->AsInteger(), 7);
  EXPECT_EQ(data->CompareBookmarks(first, seventh), -1);
  EXPECT_EQ(data->CompareBookmarks(seventh, seventh), 0);
  // An empty bookmark sorts after a real one, whichever side it stands on.
  EXPECT_EQ(data->CompareBookmarks({}, seventh), 1);
  EXPECT_EQ(data->CompareBookmarks(seventh, {}), -1);
  EXPECT_TRUE(data->BookmarkValid(seventh));
  // The comparisons did not move the cursor, so this deletes the bookmarked seventh record.
  data->Delete();
  EXPECT_FALSE(data->BookmarkValid(seventh));
  try {
    data->GotoBookmark(seventh);
    FAIL() << "went to a deleted record";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), kRecordNotFound);
  }
}

TEST(DataSet, OldNewAndCurrentValuesDuringAnEdit) {
  TComponent owner(nullptr);
  auto table = NumberTable(2);
  auto* data = new TMemoryDataSet(&owner, table);
  // Both datasets share the one table, but each has its own cursor and its own pending values.
  auto* other = new TMemoryDataSet(&owner, table);
  data->Open();
  other->Open();
  data->Edit();
  data->FieldByName("TEMA")->SetAsString("Nuevo");
  // Another dataset on the same table changes the row meanwhile.
  other->Edit();
  other->FieldByName("TEMA")->SetAsString("De otro");
  other->Post();
  TField* tema = data->FieldByName("TEMA");
  // The old value is the one from when the edit began, the new value is the pending one, and the
  // current value is what the table holds now, after the other dataset's post.
  EXPECT_EQ(tema->OldValue().AsString(), "Tema 1");
  EXPECT_EQ(tema->NewValue().AsString(), "Nuevo");
  EXPECT_EQ(tema->CurValue().AsString(), "De otro");
  // Setting the new value is the same as writing the field: it replaces the pending text and does
  // not post.
  tema->SetNewValue(Variant("Otro nuevo"));
  EXPECT_EQ(tema->AsString(), "Otro nuevo");
  EXPECT_EQ(data->State(), dsEdit);
}

TEST(DataSet, BlockReadingTellsTheControlsOnlyAtTheEnd) {
  TComponent owner(nullptr);
  auto* data = new TMemoryDataSet(&owner, NumberTable(25));
  TDataSource source(&owner);
  source.SetDataSet(data);
  TRecordingLink link;
  link.SetDataSource(&source);
  data->Open();
  link.Log.clear();
  // The 25 rows are more than two blocks of ten and no multiple of it, so the walk also covers a
  // last part shorter than a block.
  data->SetBlockReadSize(10);
  EXPECT_EQ(data->State(), dsBlockRead);
  int32_t sum = 0;
  while (!data->Eof()) {
    sum += data->FieldByName("CODIGO")->AsInteger();
    data->Next();
  }
  // The sum is 325 only if each row was met exactly once.
  EXPECT_EQ(sum, 25 * 26 / 2);
  EXPECT_TRUE(link.Log.empty());
  data->SetBlockReadSize(0);
  EXPECT_EQ(data->State(), dsBrowse);
  // One notice stands for the whole walk, sent when the size goes back to zero and browsing
  // resumes.
  EXPECT_EQ(link.Log, (std::vector<std::string>{"changed"}));
  link.SetDataSource(nullptr);
}

TEST(DataSet, FieldValuesReadAndWriteSeveralFieldsAtOnce) {
  TComponent owner(nullptr);
  auto* data = new TMemoryDataSet(&owner, NumberTable(2));
  data->Open();
  // Names separated by semicolons give an array in the order asked for; a single name gives the
  // plain value.
  const Variant both = data->FieldValues("CODIGO;TEMA");
  ASSERT_EQ(both.ArrayCount(), 2);
  EXPECT_EQ(both[1].AsString(), "Tema 1");
  data->Edit();
  // Values pair with names by position, so the text goes to TEMA and 9 to CODIGO, whatever the
  // order of the fields in the table.
  data->SetFieldValues("TEMA;CODIGO", VarArrayOf({"Nuevo", 9}));
  EXPECT_EQ(data->FieldValues("CODIGO").AsInteger(), 9);
  std::vector<TField*> list;
  // One unknown name makes the whole call fail.
  EXPECT_THROW(data->GetFieldList(list, "CODIGO;NADA"), EDatabaseError);
  // Filled beforehand so that the string comparison also proves a terminator was written after the
  // three bytes; without it the remaining x characters would show.
  char copy[8] = "xxxxxxx";
  EXPECT_EQ(data->Translate("a\xF1o", copy, true), 3);  // bytes stay as they are
  EXPECT_EQ(std::string(copy), "a\xF1o");
  // The space after the semicolon and the letter case do not matter, and the list comes out with
  // exactly two fields after the failed call above.
  data->GetFieldList(list, "tema; codigo");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1]->FieldName(), "CODIGO");
}

}  // namespace
}  // namespace tk
