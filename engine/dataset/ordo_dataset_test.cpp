#include "engine/dataset/ordo_dataset.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/cursor/testing/cursor_rows.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/dataset/testing/cursor_dataset.h"
#include "engine/files/engine_error.h"
#include "platform/code_page.h"
#include "toolkit/data/blob_field.h"
#include "toolkit/data/data_source.h"
#include "toolkit/data/testing/recording_link.h"

namespace ordo::test {
namespace {

using tk::Variant;

// Topics: ID (auto-increment, primary), NOMBRE (index "PorNombre"), NUMERO,
// NOTA (memo).
TTableLayout TopicsLayout() {
  TTableLayout layout;
  layout.Fields = {{"ID", eftInteger, 0, efsAutoInc},
                   {"NOMBRE", eftString, 30},
                   {"NUMERO", eftInteger},
                   {"NOTA", eftBlob, 0, efsMemo}};
  layout.Primary = {"", {1}, true};
  layout.Secondary = {{"PorNombre", {2}}, {"PorNumero", {3}, true}};
  return layout;
}

// Rows in physical order; by name (byte order) they sort as ids 3, 1, 2, 5, 4.
const char* const kNames[] = {"Biología", "Física", "Arte", "Química", "Geografía"};

class OrdoDataSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_.CreateTable("Temas", TopicsLayout());
    FillTable(engine_.Directory(), "Temas", 5, [](uint32_t i) {
      const std::string name = platform::Utf8ToCodePage(1252, kNames[i - 1]);
      return TRecordValues{std::monostate(), name, int64_t(i * 10)};
    });
  }

  // Index "" is the primary index; "-" physical order.
  TCursorDataSet* Make(const std::string& index = {}) {
    auto* data = new TCursorDataSet(&owner_, engine_.Directory(), "Temas",
                                    index == "-" ? std::string() : index);
    data->SetPhysicalOrder(index == "-");
    return data;
  }
  TCursorDataSet* Open(const std::string& index = {}) {
    TCursorDataSet* data = Make(index);
    data->Open();
    return data;
  }

  TEngineFixture engine_;
  tk::TComponent owner_{nullptr};
};

std::vector<int32_t> Ids(tk::TDataSet& data) {
  std::vector<int32_t> ids;
  data.First();
  while (!data.Eof()) {
    ids.push_back(data.FieldByName("ID")->AsInteger());
    data.Next();
  }
  return ids;
}

TEST_F(OrdoDataSetTest, NavigatesInPhysicalAndIndexOrder) {
  const struct {
    const char* index;
    std::vector<int32_t> ids;
    int32_t bookmarkSize;
  } cases[] = {
      {"-", {1, 2, 3, 4, 5}, 4},
      {"", {1, 2, 3, 4, 5}, 5},
      {"PorNombre", {3, 1, 2, 5, 4}, 0},
      {"PorNumero", {1, 2, 3, 4, 5}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    TCursorDataSet* data = Open(c.index);
    EXPECT_EQ(data->RecordCount(), 5);
    EXPECT_EQ(Ids(*data), c.ids);
    if (c.bookmarkSize > 0) {
      EXPECT_EQ(data->BookmarkSize(), c.bookmarkSize);
    }
    EXPECT_EQ(data->BookmarkSize(), data->Handle()->GetBookmarkSize());
    // Past the end: Eof, no exception, still on the last record.
    EXPECT_TRUE(data->Eof());
    EXPECT_EQ(data->RecNo(), 5);
    data->Next();
    EXPECT_TRUE(data->Eof());
    EXPECT_EQ(data->FieldByName("ID")->AsInteger(), c.ids.back());
    data->First();
    EXPECT_TRUE(data->Bof());
    EXPECT_EQ(data->RecNo(), 1);
    data->Prior();
    EXPECT_TRUE(data->Bof());
    EXPECT_EQ(data->FieldByName("ID")->AsInteger(), c.ids.front());
    EXPECT_EQ(data->MoveBy(3), 3);
    EXPECT_EQ(data->RecNo(), 4);
    EXPECT_EQ(data->FieldByName("ID")->AsInteger(), c.ids[3]);
    data->SetRecNo(2);
    EXPECT_EQ(data->RecNo(), 2);
    EXPECT_EQ(data->FieldByName("ID")->AsInteger(), c.ids[1]);
    data->Last();
    EXPECT_EQ(data->RecNo(), 5);
    data->Insert();
    EXPECT_EQ(data->RecNo(), -1);
    data->Cancel();
    EXPECT_EQ(data->RecNo(), 5);
    data->Close();
  }
}

TEST_F(OrdoDataSetTest, TheWindowReadsOneRecordPerRowThatScrollsIn) {
  TCursorDataSet* data = Make("PorNombre");
  tk::TDataSource source(&owner_);
  source.SetDataSet(data);
  tk::test::TRecordingLink link;
  link.SetBufferCount(3);
  link.SetDataSource(&source);
  data->Open();
  // Opening fills the window: three rows, three reads, and the fourth
  // read only when a row scrolls in.
  EXPECT_EQ(data->WindowRecordCount(), 3);
  EXPECT_EQ(data->RecordReads(), 3);
  data->Next();
  data->Next();
  EXPECT_EQ(data->RecordReads(), 3);
  data->Next();
  EXPECT_EQ(data->RecordReads(), 4);
  EXPECT_EQ(data->FieldByName("ID")->AsInteger(), 5);
  data->Close();
}

// In index order over records scattered in the file, a window's fill reads
// the window's records and the next row's, none further (a run read ahead
// is bounded by the rows the window still takes, the records a run took
// from the cache counted among them); scrolling on reads every row as it
// comes. So also under a range (a detail's window, filled at each move of
// its master), whose fill starts at the range's first row.
TEST_F(OrdoDataSetTest, AWindowsFillReadsNoRecordPastTheWindow) {
  TTableLayout layout;
  layout.Fields = {{"NOMBRE", eftString, 250}, {"N", eftInteger}, {"NOTA", eftString, 250}};
  layout.Secondary = {{"PorN", {2}}};
  constexpr uint32_t kRows = 1024;
  for (const auto& [window, from] : {std::pair{3, 0}, std::pair{12, 0}, std::pair{20, 0},
                                     std::pair{12, 300}, std::pair{20, 300}}) {
    SCOPED_TRACE(window);
    SCOPED_TRACE(from);
    // A table of its own: nothing cached from another window.
    const std::string name = "Dispersos" + std::to_string(window) + "_" + std::to_string(from);
    engine_.CreateTable(name, layout);
    // Record i holds N = 829 i mod 1024: records of N values less than 48
    // apart lie at least 21 records (some 10 KB) apart, beyond what one
    // read of the file brings.
    std::vector<uint32_t> recordOfN(kRows);
    FillTable(engine_.Directory(), name, kRows, [&](uint32_t i) {
      const auto n = static_cast<int32_t>((829 * i) % kRows);
      recordOfN[size_t(n)] = i;
      return TRecordValues{"r" + std::to_string(i), int64_t{n}, std::string("n")};
    });
    auto* data = new TCursorDataSet(&owner_, engine_.Directory(), name, "PorN");
    tk::TDataSource source(&owner_);
    source.SetDataSet(data);
    tk::test::TRecordingLink link;
    link.SetBufferCount(window);
    link.SetDataSource(&source);
    data->Open();
    if (from > 0) {
      // The range N from..from + 499; the open's fill (N 0 on) lies before it.
      std::vector<uint8_t> start =
          EncodeRecord(*data->Handle()->GetTable(), {std::monostate(), int64_t{from}});
      std::vector<uint8_t> end =
          EncodeRecord(*data->Handle()->GetTable(), {std::monostate(), int64_t{from + 499}});
      data->Handle()->SetRange(false, start.data(), 1, end.data(), 1);
      data->First();
    }
    const auto held = [&](int32_t first, int32_t to) {
      int count = 0;
      for (int32_t n = first; n < to; ++n)
        count += data->Handle()->GetTable()->HoldsRecord(recordOfN[size_t(n)]) ? 1 : 0;
      return count;
    };
    EXPECT_EQ(data->WindowRecordCount(), window);
    EXPECT_EQ(held(from + window + 1, from + window + 16), 0) << "the fill read past the window";
    // The rows scroll in one by one, in N order.
    for (int32_t n = from; n < from + 3 * window; ++n) {
      ASSERT_EQ(data->FieldByName("N")->AsInteger(), n);
      data->Next();
    }
    link.SetDataSource(nullptr);
    data->Close();
  }
}

// A scroll in index order takes its rows from runs its cursor reads ahead
// (TDataCursor::ReadIndexRun). Each row, its RecNo and its bookmark are
// what a bare cursor's next reads give, across many leaves and under a
// range (the rows end where it ends). A change that another cursor of the
// process makes meanwhile to the rows ahead (a delete, an insert, a key
// moved behind or ahead, a value) shows at the next row: the rest is what
// a new cursor reads from the dataset's record on.
TEST_F(OrdoDataSetTest, AScrollInIndexOrderShowsWhatSingleReadsShow) {
  TTableLayout layout;
  layout.Fields = {{"ID", eftInteger, 0, efsAutoInc}, {"NOMBRE", eftString, 30}, {"N", eftInteger}};
  layout.Primary = {"", {1}, true};
  layout.Secondary = {{"PorNombre", {2}}};
  engine_.CreateTable("Lista", layout);
  const auto nameOf = [](uint32_t i) {
    const std::string digits = std::to_string(i * 7919 % 10007);
    return "n" + std::string(5 - digits.size(), '0') + digits;
  };
  FillTable(engine_.Directory(), "Lista", 700, [&](uint32_t i) {
    return TRecordValues{std::monostate(), nameOf(i), int64_t(i % 13)};
  });
  struct TRow {
    int32_t Id = 0;
    int32_t Number = 0;
    std::vector<uint8_t> Bookmark;
    bool operator==(const TRow&) const = default;
  };
  // The rows a bare cursor reads from its position on.
  const auto rowsFrom = [&](TDataCursor& cursor) {
    std::vector<TRow> rows;
    std::vector<uint8_t> buffer(cursor.GetRecordSize());
    while (cursor.GetNextRecord(buffer.data()) == 0) {
      TRow row;
      std::memcpy(&row.Id, buffer.data() + 5, 4);
      row.Number = cursor.GetRecordNumber();
      row.Bookmark.resize(cursor.GetBookmarkSize());
      cursor.GetBookmark(row.Bookmark.data());
      rows.push_back(row);
    }
    return rows;
  };
  const auto rowOf = [](TCursorDataSet& data) {
    TRow row;
    row.Id = data.FieldByName("ID")->AsInteger();
    row.Number = data.RecNo();
    const tk::TBookmark mark = data.GetBookmark();
    row.Bookmark.assign(mark.begin(), mark.end());
    return row;
  };
  const auto cursorOn = [&]() {
    std::unique_ptr<TDataCursor> cursor = engine_.OpenCursor("Lista");
    cursor->SetIndexName("PorNombre");
    return cursor;
  };
  tk::TDataSource source(&owner_);
  tk::test::TRecordingLink link;
  link.SetBufferCount(20);
  link.SetDataSource(&source);
  const auto openScroll = [&]() {
    auto* data = new TCursorDataSet(&owner_, engine_.Directory(), "Lista", "PorNombre");
    source.SetDataSet(data);
    data->Open();
    return data;
  };
  // Every row, whole and under a range.
  for (const bool range : {false, true}) {
    SCOPED_TRACE(range ? "range" : "whole");
    TCursorDataSet* data = openScroll();
    std::unique_ptr<TDataCursor> bare = cursorOn();
    if (range) {
      std::vector<uint8_t> start = EncodeRecord(*bare->GetTable(), {{}, "n02"});
      std::vector<uint8_t> end = EncodeRecord(*bare->GetTable(), {{}, "n07"});
      bare->SetRange(false, start.data(), 1, end.data(), 1);
      data->Handle()->SetRange(false, start.data(), 1, end.data(), 1);
      data->First();
    }
    bare->SetToBegin();
    const std::vector<TRow> expected = rowsFrom(*bare);
    ASSERT_GT(expected.size(), 200u);
    std::vector<TRow> got;
    for (; !data->Eof(); data->Next()) got.push_back(rowOf(*data));
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    // Back from the end, row by row.
    data->Prior();
    EXPECT_EQ(rowOf(*data), expected[expected.size() - 2]);
    source.SetDataSet(nullptr);
    delete data;
  }
  enum class TChange { Delete, Insert, KeyBack, KeyAhead, Value };
  std::unique_ptr<TDataCursor> writer = engine_.OpenCursor("Lista");
  // Record numbers are the ids until the delete (an insert after it could
  // take the deleted record's place).
  for (const TChange change :
       {TChange::Value, TChange::KeyBack, TChange::KeyAhead, TChange::Insert, TChange::Delete}) {
    SCOPED_TRACE(static_cast<int>(change));
    TCursorDataSet* data = openScroll();
    for (int i = 0; i < 150; ++i) data->Next();
    const TRow at = rowOf(*data);
    // The next rows as they are, and the first row (behind).
    std::unique_ptr<TDataCursor> probe = cursorOn();
    ASSERT_TRUE(probe->SetToBookmark(at.Bookmark.data(), false, false));
    const std::vector<TRow> ahead = rowsFrom(*probe);
    ASSERT_GT(ahead.size(), 10u);
    const std::vector<TRow> all = rowsFrom(*cursorOn());
    const int32_t first = all.front().Id;
    switch (change) {
      case TChange::Delete:
        DeleteRow(*writer, uint32_t(ahead[3].Id));
        break;
      case TChange::Insert:
        AppendRow(*writer, {std::monostate(), std::string("n00000"), int64_t{1}});
        AppendRow(*writer, {std::monostate(), nameOf(uint32_t(ahead[2].Id)) + "x", int64_t{2}});
        break;
      case TChange::KeyBack:
        ChangeRow(*writer, uint32_t(ahead[2].Id), {std::monostate(), std::string("a"), int64_t{5}});
        break;
      case TChange::KeyAhead:
        ChangeRow(*writer, uint32_t(first), {std::monostate(), nameOf(uint32_t(ahead[1].Id)) + "y", int64_t{6}});
        break;
      case TChange::Value:
        ChangeRow(*writer, uint32_t(ahead[4].Id),
                  {std::monostate(), nameOf(uint32_t(ahead[4].Id)), int64_t{12}});
        break;
    }
    std::unique_ptr<TDataCursor> fresh = cursorOn();
    ASSERT_TRUE(fresh->SetToBookmark(at.Bookmark.data(), false, false));
    std::vector<int32_t> expected;
    for (const TRow& row : rowsFrom(*fresh)) expected.push_back(row.Id);
    std::vector<int32_t> got;
    int32_t changedValue = -1;
    for (data->Next(); !data->Eof(); data->Next()) {
      got.push_back(data->FieldByName("ID")->AsInteger());
      if (change == TChange::Value && got.back() == ahead[4].Id)
        changedValue = data->FieldByName("N")->AsInteger();
    }
    EXPECT_EQ(got, expected);
    if (change == TChange::Value) {
      EXPECT_EQ(changedValue, 12);
    }
    source.SetDataSet(nullptr);
    delete data;
  }
}

TEST_F(OrdoDataSetTest, BookmarksRoundTripAndCompareInTheCursorsOrder) {
  for (const char* index : {"-", "", "PorNombre"}) {
    SCOPED_TRACE(index);
    TCursorDataSet* data = Open(index);
    data->MoveBy(1);
    const tk::TBookmark second = data->GetBookmark();
    // The dataset's bookmark is the cursor's bookmark of the record.
    std::vector<uint8_t> cursorBookmark(data->Handle()->GetBookmarkSize());
    data->Handle()->GetBookmark(cursorBookmark.data());
    EXPECT_EQ(second, cursorBookmark);
    data->MoveBy(2);
    const tk::TBookmark fourth = data->GetBookmark();
    const int32_t fourthId = data->FieldByName("ID")->AsInteger();
    data->GotoBookmark(second);
    EXPECT_EQ(data->RecNo(), 2);
    EXPECT_TRUE(data->BookmarkValid(fourth));
    EXPECT_EQ(data->CompareBookmarks(second, fourth), -1);
    EXPECT_EQ(data->CompareBookmarks(fourth, second), 1);
    EXPECT_EQ(data->CompareBookmarks(fourth, fourth), 0);
    // The missing-bookmark table.
    EXPECT_EQ(data->CompareBookmarks({}, fourth), 1);
    EXPECT_EQ(data->CompareBookmarks(fourth, {}), -1);
    EXPECT_EQ(data->CompareBookmarks({}, {}), 0);
    // A bookmark of another size is neither valid nor comparable.
    const tk::TBookmark wrong(static_cast<size_t>(data->BookmarkSize() + 3), 0);
    EXPECT_FALSE(data->BookmarkValid(wrong));
    EXPECT_EQ(data->CompareBookmarks(wrong, fourth), 0);
    data->GotoBookmark(fourth);
    EXPECT_EQ(data->FieldByName("ID")->AsInteger(), fourthId);
    data->Close();
  }
}

TEST_F(OrdoDataSetTest, AFailedPostKeepsTheInsertAndItsValuesAndCancelBrowses) {
  TCursorDataSet* data = Open("PorNombre");
  data->Append();
  data->FieldByName("NOMBRE")->SetAsString("Música");
  data->FieldByName("NUMERO")->SetAsInteger(30);  // PorNumero is unique: 30 is taken
  try {
    data->Post();
    FAIL() << "the post passed";
  } catch (const EOrdoEngineError& error) {
    EXPECT_EQ(error.ErrorCode, ORDO_KEYVIOL);
  }
  EXPECT_EQ(data->State(), tk::dsInsert);
  EXPECT_EQ(data->FieldByName("NOMBRE")->AsString(), "Música");
  EXPECT_EQ(data->FieldByName("NUMERO")->AsInteger(), 30);
  data->FieldByName("NUMERO")->SetAsInteger(31);
  data->Post();
  EXPECT_EQ(data->State(), tk::dsBrowse);
  EXPECT_EQ(data->FieldByName("NOMBRE")->AsString(), "Música");
  EXPECT_EQ(data->RecordCount(), 6);

  data->Insert();
  data->FieldByName("NUMERO")->SetAsInteger(10);
  EXPECT_THROW(data->Post(), EOrdoEngineError);
  EXPECT_EQ(data->State(), tk::dsInsert);
  data->Cancel();
  EXPECT_EQ(data->State(), tk::dsBrowse);
  EXPECT_EQ(data->RecordCount(), 6);
  EXPECT_EQ(Ids(*data), (std::vector<int32_t>{3, 1, 2, 5, 6, 4}));
}

TEST_F(OrdoDataSetTest, EditsPostThroughTheCursorAndASecondComponentIsRefusedAtOnce) {
  TCursorDataSet* first = Open();
  TCursorDataSet* second = Open();
  first->MoveBy(1);
  second->MoveBy(1);
  first->Edit();
  first->FieldByName("NOMBRE")->SetAsString("Física y Química");
  try {
    second->Edit();
    FAIL() << "the second edit passed";
  } catch (const EOrdoEngineError& error) {
    EXPECT_EQ(error.ErrorCode, ORDO_RECLOCKFAILED);
  }
  EXPECT_EQ(second->State(), tk::dsBrowse);
  first->Post();
  // The second component still shows the record as it was: its edit finds
  // the record changed, and after a refresh it edits the new one.
  try {
    second->Edit();
    FAIL() << "the edit of a changed record passed";
  } catch (const EOrdoEngineError& error) {
    EXPECT_EQ(error.ErrorCode, ORDO_KEYORRECDELETED);
  }
  EXPECT_EQ(second->State(), tk::dsBrowse);
  second->Refresh();
  second->Edit();
  EXPECT_EQ(second->FieldByName("NOMBRE")->AsString(), "Física y Química");
  EXPECT_EQ(second->FieldByName("NOMBRE")->OldValue(), Variant("Física y Química"));
  second->FieldByName("NUMERO")->SetAsInteger(99);
  second->Post();
  first->Refresh();
  EXPECT_EQ(first->FieldByName("NUMERO")->AsInteger(), 99);
  // Delete through the cursor.
  first->Delete();
  EXPECT_EQ(first->RecordCount(), 4);
  EXPECT_EQ(Ids(*first), (std::vector<int32_t>{1, 3, 4, 5}));
}

TEST_F(OrdoDataSetTest, InsertRecordLandsByKeyAndAppendRecordKeepsDefaults) {
  TCursorDataSet* data = Open("PorNombre");
  data->Last();
  data->InsertRecord({Variant::Null(), "Dibujo", 60});
  EXPECT_EQ(data->State(), tk::dsBrowse);
  EXPECT_EQ(data->FieldByName("NOMBRE")->AsString(), "Dibujo");
  EXPECT_EQ(data->FieldByName("ID")->AsInteger(), 6);
  EXPECT_EQ(data->RecNo(), 3);
  data->AppendRecord({Variant::Null(), "Zoología"});
  EXPECT_TRUE(data->FieldByName("NUMERO")->IsNull());
  EXPECT_EQ(Ids(*data), (std::vector<int32_t>{3, 1, 6, 2, 5, 4, 7}));
  // A refused record leaves nothing behind.
  EXPECT_THROW(data->InsertRecord({Variant::Null(), "Otra", 60}), EOrdoEngineError);
  EXPECT_EQ(data->State(), tk::dsBrowse);
  EXPECT_EQ(data->RecordCount(), 7);
}

TEST_F(OrdoDataSetTest, ANewRecordShowsNoAutoIncrementValueUntilItIsPosted) {
  TCursorDataSet* data = Open("PorNombre");
  tk::TDataSource source(&owner_);
  source.SetDataSet(data);
  tk::test::TRecordingLink link;
  link.SetBufferCount(3);
  link.SetDataSource(&source);
  tk::TField* id = data->FieldByName("ID");
  for (const bool append : {false, true}) {
    SCOPED_TRACE(append);
    data->First();
    if (append) {
      data->Append();
    } else {
      data->Insert();
    }
    EXPECT_TRUE(id->IsNull());
    EXPECT_EQ(id->AsString(), "");
    EXPECT_EQ(id->AsInteger(), 0);
    // The other rows of the window keep their values.
    const int32_t row = link.ActiveRecord();
    link.SetActiveRecord(row == 0 ? 1 : 0);
    EXPECT_FALSE(id->IsNull());
    EXPECT_GT(id->AsInteger(), 0);
    link.SetActiveRecord(row);
    data->FieldByName("NOMBRE")->SetAsString(append ? "Zoología" : "Dibujo");
    data->FieldByName("NUMERO")->SetAsInteger(append ? 70 : 60);
    data->Post();
    EXPECT_EQ(id->AsString(), append ? "7" : "6");
  }
  // An edit shows the record's own value.
  data->First();
  data->Edit();
  EXPECT_EQ(id->AsInteger(), 3);
  data->Cancel();
  link.SetDataSource(nullptr);
}

TEST_F(OrdoDataSetTest, CopyOnAppendCopiesTheCurrentRecordWithItsMemo) {
  {
    TCursorDataSet* data = Open();
    data->MoveBy(1);
    data->Edit();
    data->FieldByName("NOTA")->SetAsString("Apuntes de física");
    data->Post();
    data->Close();
  }
  TCursorDataSet* data = Open();
  data->SetCopyOnAppend(true);
  data->MoveBy(1);
  data->Insert();
  EXPECT_EQ(data->FieldByName("NOMBRE")->AsString(), "Física");
  EXPECT_EQ(data->FieldByName("NUMERO")->AsInteger(), 20);
  EXPECT_EQ(data->FieldByName("NOTA")->AsString(), "Apuntes de física");
  data->FieldByName("NUMERO")->SetAsInteger(21);
  data->FieldByName("NOTA")->SetAsString("Copia");
  data->Post();
  EXPECT_EQ(data->FieldByName("NOTA")->AsString(), "Copia");
  data->First();
  data->MoveBy(1);
  // The copy has a memo value of its own.
  EXPECT_EQ(data->FieldByName("NOTA")->AsString(), "Apuntes de física");
  data->SetCopyOnAppend(false);
  data->Append();
  EXPECT_TRUE(data->FieldByName("NOMBRE")->IsNull());
  EXPECT_TRUE(data->FieldByName("NOTA")->IsNull());
  data->Cancel();
}

// The ids block reading visits from the current record to the end.
std::vector<int32_t> BlockReadIds(tk::TDataSet& data, int32_t size) {
  std::vector<int32_t> ids;
  data.SetBlockReadSize(size);
  EXPECT_EQ(data.State(), tk::dsBlockRead);
  // Bounded: a block read that never reaches the end fails here.
  for (int guard = 0; !data.Eof() && guard < 10000; ++guard) {
    ids.push_back(data.FieldByName("ID")->AsInteger());
    data.Next();
  }
  data.SetBlockReadSize(0);
  EXPECT_EQ(data.State(), tk::dsBrowse);
  return ids;
}

TEST(OrdoDataSetBlockRead, VisitsEveryRecordOnceWhateverTheBlockSize) {
  TEngineFixture engine;
  engine.CreateTable("Temas", TopicsLayout());
  const uint32_t records = 23;
  FillTable(engine.Directory(), "Temas", records, [](uint32_t i) {
    return TRecordValues{std::monostate(), "T" + std::to_string(100 - i), int64_t(i)};
  });
  tk::TComponent owner(nullptr);
  for (const char* index : {"", "PorNombre"}) {
    for (int32_t size : {1, 5, 7, 23, 50, std::numeric_limits<int32_t>::max()}) {
      SCOPED_TRACE(testing::Message() << index << " " << size);
      auto* data = new TCursorDataSet(&owner, engine.Directory(), "Temas", index);
      data->Open();
      std::vector<int32_t> expected = Ids(*data);
      data->First();
      EXPECT_EQ(BlockReadIds(*data, size), expected);
      // From the third record on.
      data->First();
      data->MoveBy(2);
      expected.erase(expected.begin(), expected.begin() + 2);
      EXPECT_EQ(BlockReadIds(*data, size), expected);
      delete data;
    }
  }
  // At the end, or with a window of two records, block reading stays off.
  auto* data = new TCursorDataSet(&owner, engine.Directory(), "Temas");
  data->Open();
  data->Last();
  data->Next();
  data->SetBlockReadSize(5);
  EXPECT_EQ(data->State(), tk::dsBrowse);
  EXPECT_EQ(data->BlockReadSize(), 0);
  tk::TDataSource source(&owner);
  source.SetDataSet(data);
  tk::test::TRecordingLink link;
  link.SetBufferCount(2);
  link.SetDataSource(&source);
  data->First();
  data->SetBlockReadSize(5);
  EXPECT_EQ(data->State(), tk::dsBrowse);
  link.SetDataSource(nullptr);
}

TEST(OrdoDataSetBlockRead, RecordsOfTheLargestSizeStillAdvance) {
  // 260 fields of 250 characters: records of nearly 64 KB (the engine's
  // largest), one to a default block.
  TEngineFixture engine;
  TTableLayout layout;
  layout.Fields.push_back({"ID", eftInteger, 0, efsAutoInc});
  for (int i = 1; i <= 260; ++i) layout.Fields.push_back({"C" + std::to_string(i), eftString, 250});
  layout.Primary = {"", {1}, true};
  engine.CreateTable("Anchas", layout);
  FillTable(engine.Directory(), "Anchas", 3, [](uint32_t i) {
    TRecordValues values(261);
    values[1] = std::string(250, char('a' + i));
    values[260] = std::string("fin");
    return values;
  });
  tk::TComponent owner(nullptr);
  auto* data = new TCursorDataSet(&owner, engine.Directory(), "Anchas");
  data->Open();
  ASSERT_GT(data->RecordSize(), 65000);
  for (int32_t size : {std::numeric_limits<int32_t>::max(), 2}) {
    SCOPED_TRACE(size);
    data->First();
    data->SetBlockReadSize(size);
    std::vector<std::string> seen;
    for (int guard = 0; !data->Eof() && guard < 10; ++guard) {
      seen.push_back(data->FieldByName("C1")->AsString().substr(0, 1) +
                     data->FieldByName("C260")->AsString());
      data->Next();
    }
    data->SetBlockReadSize(0);
    EXPECT_EQ(seen, (std::vector<std::string>{"bfin", "cfin", "dfin"}));
  }
}

TEST(OrdoDataSetTypes, MapsBothWays) {
  using namespace tk;
  const struct {
    uint8_t type;
    uint8_t subType;
    TFieldType field;
  } engineToField[] = {
      {eftUnknown, 0, ftUnknown},
      {eftString, 0, ftString},
      {eftString, efsFixed, ftFixedChar},
      {eftDate, 0, ftDate},
      {eftBlob, 0, ftBlob},
      {eftBlob, efsMemo, ftMemo},
      {eftBlob, efsBinary, ftBlob},
      {eftBlob, efsFmtMemo, ftFmtMemo},
      {eftBlob, efsOLE, ftBlob},
      {eftBlob, efsGraphic, ftGraphic},
      {eftBlob, efsDbaseOLE, ftBlob},
      {eftBlob, efsTypedBinary, ftTypedBinary},
      {eftBlob, 99, ftBlob},
      {eftBoolean, 0, ftBoolean},
      {eftSmallInt, 0, ftSmallint},
      {eftInteger, 0, ftInteger},
      {eftInteger, efsAutoInc, ftAutoInc},
      {eftFloat, 0, ftFloat},
      {eftFloat, efsMoney, ftCurrency},
      {eftBCD, 0, ftBCD},
      {eftBytes, 0, ftBytes},
      {eftBytes, efsFixed, ftFixedChar},
      {eftTime, 0, ftTime},
      {eftTimeStamp, 0, ftDateTime},
      {eftWord, 0, ftWord},
      {eftLongWord, 0, ftInteger},
      {eftExtended, 0, ftUnknown},
      {eftVarBytes, 0, ftVarBytes},
      {eftVarBytes, efsFixed, ftFixedChar},
      {eftLockInfo, 0, ftUnknown},
      {eftCursor, 0, ftUnknown},
      {eftLargeInt, 0, ftLargeint},
      {eftUInt64, 0, ftLargeint},
      {eftADT, 0, ftADT},
      {eftArray, 0, ftArray},
      {eftReference, 0, ftReference},
      {eftTable, 0, ftDataSet},
      {24, 0, ftUnknown},
      {200, 0, ftUnknown},
  };
  for (const auto& c : engineToField) {
    SCOPED_TRACE(testing::Message() << int(c.type) << "/" << int(c.subType));
    EXPECT_EQ(EngineToFieldType(c.type, c.subType), c.field);
  }
  const struct {
    TFieldType field;
    TEngineFieldKind kind;
  } fieldToEngine[] = {
      {ftUnknown, {0, 0}},      {ftString, {1, 0}},     {ftSmallint, {5, 0}},
      {ftInteger, {6, 0}},      {ftWord, {12, 0}},      {ftBoolean, {4, 0}},
      {ftFloat, {7, 0}},        {ftCurrency, {7, 21}},  {ftBCD, {8, 0}},
      {ftDate, {2, 0}},         {ftTime, {10, 0}},      {ftDateTime, {11, 0}},
      {ftBytes, {9, 0}},        {ftVarBytes, {15, 0}},  {ftAutoInc, {6, 29}},
      {ftBlob, {3, 0}},         {ftMemo, {3, 22}},      {ftGraphic, {3, 26}},
      {ftFmtMemo, {3, 24}},     {ftParadoxOle, {3, 0}}, {ftDBaseOle, {3, 0}},
      {ftTypedBinary, {3, 28}}, {ftCursor, {17, 0}},    {ftFixedChar, {1, 31}},
      {ftWideString, {1, 32}},  {ftLargeint, {18, 0}},  {ftADT, {20, 0}},
      {ftArray, {21, 0}},       {ftReference, {22, 0}}, {ftDataSet, {23, 0}},
      {ftOraBlob, {3, 0}},      {ftOraClob, {3, 0}},    {ftVariant, {0, 0}},
      {ftInterface, {0, 0}},    {ftIDispatch, {0, 0}},  {ftGuid, {1, 0}},
  };
  for (const auto& c : fieldToEngine) {
    SCOPED_TRACE(FieldTypeName(c.field));
    EXPECT_EQ(FieldTypeToEngine(c.field), c.kind);
  }
}

}  // namespace
}  // namespace ordo::test
