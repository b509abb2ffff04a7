// Adding and dropping indexes on an open table: the new order against a
// sort of the records (and after a reopen), the progress reports, a unique
// index over repeated keys (refused without a handler and after a stop,
// the records removed with their keys, memos and words when the handler
// lets them go), a failed write at every write of a build, the descriptors
// after a drop, freed pages taken again by the next index, and the
// refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/testing/cursor_rows.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/cursor/testing/memo_table.h"
#include "engine/files/engine_error.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/testing/index_tree_check.h"
#include "engine/storage/testing/index_tree_cursor.h"
#include "engine/storage/testing/storage_fakes.h"
#include "platform/testing/os_faults.h"

namespace ordo {
namespace {

using platform::test::TOsCall;
using platform::test::TScopedOsFaults;
using test::CheckTableContents;
using test::ErrorCodeOf;
using test::FileBytes;
using test::kMemoData;
using test::kMemoName;
using test::kMemoNotes;
using test::ReadAll;
using test::SampleRow;
using test::SampleTableLayout;
using test::TEngineFixture;
using test::TRecordValues;
using test::TTableLayout;

// Field numbers of the sample table.
constexpr uint16_t kId = 1, kNombre = 2, kNumero = 3;

// Starts from a zeroed descriptor, so the FieldNumbers entries past the given fields stay 0:
// {kNumero, kNombre} gives 3, 2, 0 and so on. KeySize and FieldCount are left at 0 for
// AddSecondaryIndex to complete. The caller keeps the list within the length of FieldNumbers,
// since the loop does not check it.
TIndexDescriptor NewIndex(std::string_view name, std::vector<uint16_t> fields,
                          bool unique = false) {
  TIndexDescriptor index{};
  index.Name.Assign(name);
  for (size_t i = 0; i < fields.size(); ++i) index.FieldNumbers[i] = fields[i];
  index.Unique = unique ? 1 : 0;
  return index;
}

// A name of the record i out of n, spread so that physical order and name
// order differ.
std::string ScrambledName(int i, int n) {
  // 7919 is prime, so for an n that is not a multiple of it the n values of i give n different
  // names, which the unique indexes below rely on. With n = 700, records 0 to 4 get 0, 219, 438,
  // 657 and 176. Adding 100000 keeps each name at six digits, so string order is also numeric
  // order.
  const int v = (i * 7919) % n;
  return "n" + std::to_string(100000 + v);
}

// Lists the secondary indexes in slot order, from 1 up. Slot 0 belongs to the primary index and is
// left out, so the result shows both which indexes exist and how a drop renumbers them.
std::vector<std::string> IndexNames(TDataCursor& cursor) {
  std::vector<std::string> names;
  for (uint8_t n = 1; n <= cursor.GetIndexCount(); ++n) {
    names.push_back(cursor.GetIndexDesc(n).Name.Str());
  }
  return names;
}

// The index named by the engine error a call raises (code 0 and "" when it
// raises none).
std::string IndexContextOf(const std::function<void()>& call, uint16_t& code) {
  // Cleared first, so a call that raises nothing cannot leave the code of an earlier call behind.
  code = 0;
  try {
    call();
  } catch (const EOrdoEngineError& e) {
    // Other exception types are not caught here and go on to fail the test.
    code = e.ErrorCode;
    return e.ContextStrings[ceIndex];
  }
  return {};
}

// GoogleTest builds a new fixture object for each test, so no test works on the Engine object of
// another.
class AddIndexTest : public ::testing::Test {
 protected:
  // The sample table with n records: names scrambled, numbers i % 7; a
  // fourth field (when the layout has one) repeats the name.
  void Fill(std::string_view table, int n, const TTableLayout& layout = SampleTableLayout()) {
    Engine.CreateTable(table, layout);
    // The row number counts from 1, hence i - 1. With n = 700, row 9 gets ScrambledName(8, 700),
    // "n100352", and the number 8 % 7 = 1.
    test::FillTable(Engine.Directory(), table, uint32_t(n), [&](uint32_t i) {
      TRecordValues row = SampleRow(ScrambledName(int(i - 1), n), (i - 1) % 7);
      // One value is added however many fields the layout has beyond the sample ones. With the
      // five extra fields of RefusalsChangeNothing, LARGO1 takes the name and the fields after it
      // get no value from here.
      if (layout.Fields.size() > row.size()) row.push_back(row[1]);
      return row;
    });
  }

  TEngineFixture Engine;
};

// Builds each index twice, with the default run size and with short runs, and compares reading
// through it with a std::sort of the same rows, which owes nothing to the index code. The drop at
// the end of a pass gives the next one the same starting table.
TEST_F(AddIndexTest, TheNewOrderIsASortOfTheRecordsAndSurvivesAReopen) {
  struct TCase {
    const char* Name;
    std::vector<uint16_t> Fields;
    bool Unique;
    // Whether record a sorts before record b (values as ReadAll gives them).
    std::function<bool(const TRecordValues&, const TRecordValues&)> Before;
  };
  // ReadAll rows count from 0 and field numbers from 1, hence the - 1 in these getters.
  const auto number = [](const TRecordValues& r) { return std::get<int64_t>(r[kNumero - 1]); };
  const auto name = [](const TRecordValues& r) { return std::get<std::string>(r[kNombre - 1]); };
  const auto id = [](const TRecordValues& r) { return std::get<int64_t>(r[kId - 1]); };
  const std::vector<TCase> cases = {
      // Not unique: equal numbers follow their record ids.
      {"PorNumero",
       {kNumero},
       false,
       [&](const auto& a, const auto& b) {
         // 700 records share seven numbers, about a hundred each. std::sort keeps no order among
         // equals, so the comparison itself has to settle ties by id, as the record id at the end
         // of a non-unique key does.
         return std::make_pair(number(a), id(a)) < std::make_pair(number(b), id(b));
       }},
      {"PorNumeroNombre",
       {kNumero, kNombre},
       true,
       [&](const auto& a, const auto& b) {
         // The names are all different, so the pairs are too: the unique index meets no repeated
         // key and no tie needs settling.
         return std::make_pair(number(a), name(a)) < std::make_pair(number(b), name(b));
       }},
  };
  constexpr int kRecords = 700;
  Fill("Temas", kRecords);
  for (const TCase& c : cases) {
    // 0 leaves the cursor's run size alone. 1000 bytes cannot hold the 700 keys, which take 6300
    // bytes even at 9 bytes each, so the sort has to merge several runs.
    for (const size_t runBytes : {size_t(0), size_t(1000)}) {
      SCOPED_TRACE(std::string(c.Name) + (runBytes != 0 ? ", short runs" : ""));
      auto cursor = Engine.OpenCursor("Temas", true);
      if (runBytes != 0) cursor->SetIndexBuildRunBytes(runBytes);
      const std::vector<TRecordValues> physical = ReadAll(*cursor);
      ASSERT_EQ(physical.size(), size_t(kRecords));
      // Copied and sorted before the build, so the expectation cannot be influenced by the new
      // index.
      std::vector<TRecordValues> expected = physical;
      std::sort(expected.begin(), expected.end(), c.Before);

      cursor->SetIndexName("PorNombre");
      cursor->SetToBegin();
      // Moves onto the first record of "PorNombre", so that GetBOF after the build proves the
      // cursor was sent back and had not merely stayed at the start.
      ASSERT_EQ(cursor->GetNextRecord(nullptr), 0);
      std::vector<uint16_t> progress;
      cursor->Events().IndexProgress = [&](TDataCursor& sender, uint16_t percent) {
        EXPECT_EQ(&sender, cursor.get());
        progress.push_back(percent);
      };
      TIndexDescriptor index = NewIndex(c.Name, c.Fields, c.Unique);
      cursor->AddSecondaryIndex(index);
      // The caller's descriptor is completed.
      const uint32_t parts =
          1 + 4 + (c.Fields.size() == 2 ? 1 + StoredSizeOfType(eftString, 30) : 0);
      // Each key part is a null byte plus the stored value, and a key that is not unique ends in a
      // four-byte record id. "PorNumero" gives 1 + 4 + 4 = 9; "PorNumeroNombre", being unique, has
      // its two parts and no id.
      EXPECT_EQ(index.KeySize, parts + (c.Unique ? 0 : 4));
      EXPECT_EQ(index.FieldCount, c.Fields.size());
      // The cursor keeps its index and stands before the first record.
      EXPECT_EQ(cursor->GetIndexName(), "PorNombre");
      EXPECT_TRUE(cursor->GetBOF());
      // Stops the test here when nothing was reported, because back() below needs at least one
      // element.
      ASSERT_FALSE(progress.empty());
      EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end(), std::less_equal<uint16_t>()) &&
                  std::adjacent_find(progress.begin(), progress.end()) == progress.end());
      EXPECT_EQ(progress.back(), 100);

      cursor->SetIndexName(c.Name);
      EXPECT_EQ(ReadAll(*cursor), expected);
      EXPECT_EQ(CheckTableContents(*cursor->GetTable()), "");
      // Closing and opening again makes the second comparison depend on what reached the files and
      // not on pages the first cursor held.
      cursor->CloseCursor();

      cursor = Engine.OpenCursor("Temas", true);
      cursor->SetIndexName(c.Name);
      EXPECT_EQ(ReadAll(*cursor), expected);
      EXPECT_EQ(CheckTableContents(*cursor->GetTable()), "");
      // The next pass adds an index of the same name, which would be refused as a duplicate if
      // this one stayed.
      cursor->DeleteIndex(c.Name);
    }
  }
}

// An exclusive cursor keeps its posts in memory: the build reads the
// records from the file, but takes every record the cache holds (appended,
// changed or deleted and not written yet) from the cache, so the new order
// is the one of the records as the cursor sees them.
TEST_F(AddIndexTest, TheBuildSeesPostsNotWrittenYet) {
  constexpr int kRecords = 300;
  Fill("Temas", kRecords);
  auto cursor = Engine.OpenCursor("Temas", true);
  std::vector<uint8_t> buffer(cursor->GetRecordSize());
  for (int i = 0; i < 40; ++i)
    test::AppendRow(*cursor, SampleRow("a" + std::to_string(1000 + i), i));
  // Record 5 moves to the very end of the name order and record 250 to just after the forty
  // appended names: "a1039" < "aa" < "n100000" < "zz". A build that took the old values from the
  // file would put both elsewhere.
  test::ChangeRow(*cursor, 5, SampleRow("zz", 3));
  test::ChangeRow(*cursor, 250, SampleRow("aa", 4));
  // Record 7 is still in the file and deleted only in the cache, while 320 is the twentieth
  // appended record (300 + 20, "a1019"), so both kinds of deletion are covered.
  test::DeleteRow(*cursor, 7);
  test::DeleteRow(*cursor, 320);
  cursor->SetCurrentIndexNumber(kPhysicalOrderIndex);
  std::vector<TRecordValues> expected = ReadAll(*cursor);
  // 300 filled, 40 appended and 2 deleted leave 338.
  ASSERT_EQ(expected.size(), size_t(kRecords + 40 - 2));
  std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
    return std::get<std::string>(a[kNombre - 1]) < std::get<std::string>(b[kNombre - 1]);
  });
  // The names left are all different, so the unique build has no repeated key to refuse and the
  // sort above has no ties.
  TIndexDescriptor index = NewIndex("PorNombreUnico", {kNombre}, true);
  cursor->AddSecondaryIndex(index);
  cursor->SetIndexName("PorNombreUnico");
  EXPECT_EQ(ReadAll(*cursor), expected);
  EXPECT_EQ(CheckTableContents(*cursor->GetTable()), "");
  // Closing writes the posts together with the index; the shared cursor opened next has to find
  // the two in agreement.
  cursor->CloseCursor();
  cursor = Engine.OpenCursor("Temas");
  cursor->SetIndexName("PorNombreUnico");
  EXPECT_EQ(ReadAll(*cursor), expected);
  EXPECT_EQ(CheckTableContents(*cursor->GetTable()), "");
}

// With no records there are no keys to sort, so filling the slots is quick and a single progress
// call would show a build that should not have run. The indexes share one field; their names are
// what has to differ.
TEST_F(AddIndexTest, AnIndexOnAnEmptyTableBuildsNothingAndTheThirtyFirstIsRefused) {
  Engine.CreateTable("Vacia", SampleTableLayout());
  auto cursor = Engine.OpenCursor("Vacia", true);
  bool reported = false;
  cursor->Events().IndexProgress = [&](TDataCursor&, uint16_t) { reported = true; };
  // The sample table has one secondary index: 29 more fill the slots.
  for (int i = 2; i <= 30; ++i) {
    TIndexDescriptor index = NewIndex("Indice" + std::to_string(i), {kNumero});
    cursor->AddSecondaryIndex(index);
  }
  EXPECT_FALSE(reported);
  // On an empty table the cursor stands before the first record and after the last at once.
  EXPECT_TRUE(cursor->GetBOF() && cursor->GetEOF());
  EXPECT_EQ(cursor->GetIndexCount(), 30);
  TIndexDescriptor extra = NewIndex("Indice31", {kNumero});
  EXPECT_EQ(ErrorCodeOf([&] { cursor->AddSecondaryIndex(extra); }), ORDO_INDEXLIMIT);
  EXPECT_EQ(cursor->GetIndexCount(), 30);
  EXPECT_EQ(CheckTableContents(*cursor->GetTable()), "");
}

// Runs each refused call on a cursor of its own and compares the index names, the record count and
// the bytes of the index file with those from before. It then checks the index name carried by the
// error, and last the largest keys that are accepted.
TEST_F(AddIndexTest, RefusalsChangeNothing) {
  // Key parts of 522 bytes (a null byte and 250 + 1 bytes for each long
  // string, the rest in the third field) are the most an index takes, with
  // or without the record id after them.
  TTableLayout layout = SampleTableLayout();
  // 1 + 251 = 252 bytes, so the two long strings take 504 of the 522.
  const uint32_t longPart = 1 + StoredSizeOfType(eftString, 250);
  // The loop stops at the first length that reaches the limit: 504 + 1 + 17 = 522 gives fill = 16.
  // The assertion further down makes sure it was hit exactly, as the cases one byte over depend on
  // it.
  uint8_t fill = 1;
  while (1 + StoredSizeOfType(eftString, fill) + 2 * longPart < kMaxKeyPartsSize) ++fill;
  layout.Fields.push_back({"LARGO1", eftString, 250});
  layout.Fields.push_back({"LARGO2", eftString, 250});
  layout.Fields.push_back({"RESTO", eftString, fill});
  layout.Fields.push_back({"RESTO1", eftString, uint8_t(fill + 1)});
  layout.Fields.push_back({"NOTAS", eftBlob, 0, efsMemo});
  ASSERT_EQ(1 + StoredSizeOfType(eftString, fill) + 2 * longPart, kMaxKeyPartsSize);
  // Field numbers follow the position in the layout: three sample fields, then the five added
  // above in this order. Adding a field between them shifts these constants.
  constexpr uint16_t kLargo1 = 4, kLargo2 = 5, kResto = 6, kResto1 = 7, kNotas = 8;
  Fill("Temas", 20, layout);

  struct TCase {
    const char* Name;
    bool Exclusive;
    bool ReadOnly;
    std::function<void(TDataCursor&)> Call;
    uint16_t Code;
  };
  // The closure holds its own copy of the descriptor and is mutable because AddSecondaryIndex
  // completes the descriptor it is given.
  const auto add = [](TIndexDescriptor index) {
    return [index](TDataCursor& c) mutable { c.AddSecondaryIndex(index); };
  };
  TIndexDescriptor temporary = NewIndex("Temporal", {kNumero});
  // Being temporary does not free an index from the need for exclusive access.
  temporary.Temporary = 1;
  // The read-only cases open exclusively, so that the missing access of the shared cases cannot be
  // what refuses them. RESTO1 is one character longer than RESTO: 504 + 19 = 523, one byte too
  // many even for a unique key. "pornombre" clashes with "PorNombre" because names are compared
  // without regard to case, and number 2 is unknown because the table has one secondary index.
  const std::vector<TCase> cases = {
      {"shared add", false, false, add(NewIndex("PorNumero", {kNumero})), ORDO_NEEDEXCLACCESS},
      {"shared temporary add", false, false, add(temporary), ORDO_NEEDEXCLACCESS},
      {"shared drop", false, false, [](TDataCursor& c) { c.DeleteIndex("PorNombre"); },
       ORDO_NEEDEXCLACCESS},
      {"shared drop by number", false, false, [](TDataCursor& c) { c.DropIndexByNumber(1, true); },
       ORDO_NEEDEXCLACCESS},
      {"read-only add", true, true, add(NewIndex("PorNumero", {kNumero})), ORDO_OSEACCES},
      {"read-only drop", true, true, [](TDataCursor& c) { c.DeleteIndex("PorNombre"); },
       ORDO_OSEACCES},
      {"523 bytes, unique", true, false, add(NewIndex("Grande", {kLargo1, kLargo2, kResto1}, true)),
       ORDO_INVALIDKEY},
      {"523 bytes, not unique", true, false, add(NewIndex("Grande", {kLargo1, kLargo2, kResto1})),
       ORDO_INVALIDKEY},
      {"no key field", true, false, add(NewIndex("Nada", {})), ORDO_INVALIDKEY},
      {"a gap in the key fields", true, false, add(NewIndex("Hueco", {kNumero, 0, kNombre})),
       ORDO_INVALIDIDXDESC},
      {"an unknown key field", true, false, add(NewIndex("Otro", {kNumero, 99})),
       ORDO_INVALIDIDXDESC},
      {"a BLOB key field", true, false, add(NewIndex("Notas", {kNotas})), ORDO_SEARCHCOLREQD},
      {"no name", true, false, add(NewIndex("  ", {kNumero})), ORDO_INDEXNAMEREQUIRED},
      {"duplicate name", true, false, add(NewIndex("pornombre", {kNumero})), ORDO_INDEXEXISTS},
      {"unknown name", true, false, [](TDataCursor& c) { c.DeleteIndex("Ninguno"); },
       ORDO_INVALIDINDEXNAME},
      {"unknown number", true, false, [](TDataCursor& c) { c.DropIndexByNumber(2, true); },
       ORDO_INVALIDINDEXNAME},
  };
  const std::vector<uint8_t> before = FileBytes(Engine.Path("Temas.IDX"));
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Made by hand, since each case sets its own exclusive and read-only flags before opening.
    auto cursor = std::make_unique<TDataCursor>(Engine.Directory());
    cursor->SetTableName("Temas");
    cursor->SetExclusive(c.Exclusive);
    cursor->SetReadOnly(c.ReadOnly);
    cursor->OpenCursor();
    EXPECT_EQ(ErrorCodeOf([&] { c.Call(*cursor); }), c.Code);
    EXPECT_EQ(IndexNames(*cursor), std::vector<std::string>{"PorNombre"});
    EXPECT_EQ(cursor->GetRecordCount(), 20u);
    cursor->CloseCursor();
    // Compared after the close, so that a change still waiting in the cache would have been
    // written and would show.
    EXPECT_EQ(FileBytes(Engine.Path("Temas.IDX")), before);
  }

  auto cursor = Engine.OpenCursor("Temas", true);
  uint16_t code = 0;
  // A refusal has to name the index it is about: for an add the name in the descriptor, for a drop
  // the name that was asked for.
  TIndexDescriptor large = NewIndex("Grande", {kLargo1, kLargo2, kResto1});
  EXPECT_EQ(IndexContextOf([&] { cursor->AddSecondaryIndex(large); }, code), "Grande");
  EXPECT_EQ(code, ORDO_INVALIDKEY);
  EXPECT_EQ(IndexContextOf([&] { cursor->DeleteIndex("Ninguno"); }, code), "Ninguno");
  EXPECT_EQ(code, ORDO_INVALIDINDEXNAME);
  // (A remote cursor's index changes are the server's: see the remote
  // tables test, which runs them against the scripted server.)
  EXPECT_EQ(IndexNames(*cursor), std::vector<std::string>{"PorNombre"});

  // 522 bytes of key parts pass, unique (key size 522) and not (526).
  TIndexDescriptor unique = NewIndex("Unico", {kLargo1, kLargo2, kResto}, true);
  // The blanks around the name are dropped: the index is listed and found below as "Comun".
  TIndexDescriptor plain = NewIndex("  Comun ", {kLargo1, kLargo2, kResto});
  cursor->AddSecondaryIndex(unique);
  cursor->AddSecondaryIndex(plain);
  // The limit applies to the key parts. The unique key is just those 522 bytes; the other adds the
  // four-byte record id and reaches 526.
  EXPECT_EQ(unique.KeySize, kMaxKeyPartsSize);
  EXPECT_EQ(plain.KeySize, kMaxStoredKeySize);
  EXPECT_EQ(IndexNames(*cursor), (std::vector<std::string>{"PorNombre", "Unico", "Comun"}));
  cursor->SetIndexName("Comun");
  EXPECT_EQ(ReadAll(*cursor).size(), 20u);
  EXPECT_EQ(CheckTableContents(*cursor->GetTable()), "");
}

// Reads the orders of "Gama" and "Delta" before the drop and expects the same rows from them
// afterwards, when they have moved from slots 3 and 4 to 2 and 3.
TEST_F(AddIndexTest, DroppingTheSecondOfFourMovesTheLaterOnesDown) {
  TTableLayout layout = SampleTableLayout();
  layout.Secondary = {{"Alfa", {kNombre}},
                      {"Beta", {kNumero}},
                      {"Gama", {kNumero, kNombre}, true},
                      {"Delta", {kNombre, kNumero}}};
  Fill("Temas", 300, layout);
  auto cursor = Engine.OpenCursor("Temas", true);
  cursor->SetIndexName("Delta");
  const std::vector<TRecordValues> byDelta = ReadAll(*cursor);
  cursor->SetIndexName("Gama");
  const std::vector<TRecordValues> byGama = ReadAll(*cursor);
  // Leaves the cursor on a record of an index that is about to be renumbered, so the drop has to
  // move it and not keep a slot number that now means something else.
  cursor->SetIndexName("Delta");
  cursor->SetToBegin();
  ASSERT_EQ(cursor->GetNextRecord(nullptr), 0);

  // Different case and blanks around the name must still find "Beta".
  cursor->DeleteIndex("  bETA ");
  EXPECT_EQ(IndexNames(*cursor), (std::vector<std::string>{"Alfa", "Gama", "Delta"}));
  // Tells the moved descriptor from the dropped one: "Gama" has kNombre as its second field, while
  // "Beta" had a single field and would show 0 here.
  EXPECT_EQ(cursor->GetIndexDesc(2).FieldNumbers[1], kNombre);
  // The cursor is on the primary index, before the first record.
  EXPECT_EQ(cursor->GetCurrentIndexNumber(), 0);
  EXPECT_TRUE(cursor->GetBOF());
  EXPECT_EQ(CheckTableContents(*cursor->GetTable()), "");
  cursor->SetIndexName("Gama");
  EXPECT_EQ(ReadAll(*cursor), byGama);
  cursor->SetIndexName("Delta");
  EXPECT_EQ(ReadAll(*cursor), byDelta);
  cursor->CloseCursor();

  // The new numbering has to be in the file too, not just in the open table.
  cursor = Engine.OpenCursor("Temas", true);
  EXPECT_EQ(IndexNames(*cursor), (std::vector<std::string>{"Alfa", "Gama", "Delta"}));
  EXPECT_EQ(CheckTableContents(*cursor->GetTable()), "");
}

TEST_F(AddIndexTest, DroppingTheCurrentPrimaryIndexLeavesPhysicalOrder) {
  Fill("Temas", 50);
  auto cursor = Engine.OpenCursor("Temas", true);
  const std::vector<TRecordValues> physical = ReadAll(*cursor);
  cursor->SetCurrentIndexNumber(0);
  // Shows that there were key properties to lose; without it the zeros expected after the drop
  // would prove little.
  ASSERT_GT(cursor->GetKeySize(), 0);
  cursor->SetToBegin();
  ASSERT_EQ(cursor->GetNextRecord(nullptr), 0);

  cursor->DeleteIndex("");
  EXPECT_TRUE(cursor->HasNoPrimaryIndex());
  EXPECT_TRUE(cursor->IsPhysicalOrder());
  EXPECT_TRUE(cursor->GetFilteringActive());
  // No key properties of the index that went.
  EXPECT_EQ(cursor->GetKeySize(), 0);
  EXPECT_EQ(cursor->GetKeyFieldCount(), 0);
  EXPECT_TRUE(cursor->GetBOF());
  EXPECT_EQ(ReadAll(*cursor), physical);
  EXPECT_EQ(IndexNames(*cursor), std::vector<std::string>{"PorNombre"});
  EXPECT_EQ(CheckTableContents(*cursor->GetTable()), "");
  cursor->CloseCursor();

  // A table without a primary index has to open again and still give its records in physical
  // order.
  cursor = Engine.OpenCursor("Temas");
  EXPECT_TRUE(cursor->HasNoPrimaryIndex());
  EXPECT_EQ(ReadAll(*cursor), physical);
  EXPECT_EQ(CheckTableContents(*cursor->GetTable()), "");
}

// Makes the tree point back at its own root and expects the drop to find that out first. Had it
// freed pages while walking, the free list would have changed, and pages the index still uses
// could be handed out again.
TEST_F(AddIndexTest, ADamagedTreeIsRefusedBeforeAnyPageIsFreed) {
  Fill("Temas", 600);
  auto cursor = Engine.OpenCursor("Temas", true);
  TDataTable& table = *cursor->GetTable();
  TIndexFile& file = table.GetIndexFile();
  const uint8_t slot = 1;  // "PorNombre", an inner root over several leaves
  const uint32_t root = file.GetRootPageNumber(slot);
  cursor->SetIndexName("PorNombre");
  TPage* page = nullptr;
  // The page comes back pinned, so the change is made on the copy in the cache; UnpinPage has to
  // follow once the pointer is set.
  ASSERT_TRUE(file.GetIndexPage(cursor.get(), root, page, false));
  ASSERT_EQ(page->PageType, ptRoot);
  // With two entries or more, bending the last pointer leaves another child intact, so a walk
  // reaches good pages before it meets the cycle.
  ASSERT_GE(page->KeyCount, 2);
  // The last child pointer leads back to the root: a cycle.
  page->SetEntryPointer(page->KeyCount, root);
  file.UnpinPage(page);
  // Taken after the damage and before the drop, so that any page put on the free list would change
  // it.
  const uint32_t freeHead = file.GetFreePageHead(slot);
  EXPECT_EQ(ErrorCodeOf([&] { cursor->DeleteIndex("PorNombre"); }), ORDO_INDEXCORRUPT);
  EXPECT_EQ(file.GetFreePageHead(slot), freeHead);
  EXPECT_EQ(file.GetRootPageNumber(slot), root);
  EXPECT_EQ(IndexNames(*cursor), std::vector<std::string>{"PorNombre"});
  // Nothing of the damage reaches the file.
  table.DiscardTableBuffers(false, true);
}

// Each cycle drops and builds twice and ends with the definition it began with. If freed pages
// were not taken again, the file would grow with every build.
TEST_F(AddIndexTest, AddDropAddCyclesKeepTheIndexFileSize) {
  Fill("Temas", 600);
  const auto idxSize = [&] { return std::filesystem::file_size(Engine.Path("Temas.IDX")); };
  {
    // The cursor goes out of scope with this block, before the size is taken as the measure for
    // the cycles.
    auto cursor = Engine.OpenCursor("Temas", true);
    TIndexDescriptor index = NewIndex("Ciclo", {kNombre, kNumero});
    cursor->AddSecondaryIndex(index);
  }
  const auto size = idxSize();
  for (int cycle = 0; cycle < 4; ++cycle) {
    SCOPED_TRACE(cycle);
    auto cursor = Engine.OpenCursor("Temas", true);
    cursor->DeleteIndex("Ciclo");
    // A different index each time, in the slot the dropped one left.
    TIndexDescriptor index = NewIndex(
        "Ciclo", cycle % 2 == 0 ? std::vector<uint16_t>{kNumero} : std::vector<uint16_t>{kNombre});
    cursor->AddSecondaryIndex(index);
    cursor->DeleteIndex("Ciclo");
    // Back to the definition measured at first; the sizes compare only if the same index is in
    // place.
    index = NewIndex("Ciclo", {kNombre, kNumero});
    cursor->AddSecondaryIndex(index);
    EXPECT_EQ(CheckTableContents(*cursor->GetTable()), "");
    cursor->CloseCursor();
    // Checked after the close, when the file has its final size for this cycle.
    EXPECT_EQ(idxSize(), size);
  }
}

// Lets a build fail at its first write, then at its second, and so on until one goes through
// untouched. After each failure the names, the order and the contents must be the old ones, both
// on the open cursor and after a reopen.
TEST_F(AddIndexTest, AFailedWriteAtAnyPointOfABuildLeavesTheTableAsItWas) {
  constexpr int kRecords = 400;
  Fill("Temas", kRecords);
  auto cursor = Engine.OpenCursor("Temas", true);
  cursor->SetIndexName("PorNombre");
  const std::vector<TRecordValues> byName = ReadAll(*cursor);
  {
    // A progress handler that raises fails the build the same way.
    cursor->Events().IndexProgress = [](TDataCursor&, uint16_t percent) {
      if (percent >= 50) throw std::runtime_error("cancelled");
    };
    TIndexDescriptor index = NewIndex("PorNumero", {kNumero, kNombre});
    EXPECT_THROW(cursor->AddSecondaryIndex(index), std::runtime_error);
    // The handler has to go, or it would stop the builds of the loop below as well.
    cursor->Events().IndexProgress = nullptr;
    EXPECT_EQ(IndexNames(*cursor), std::vector<std::string>{"PorNombre"});
    EXPECT_EQ(ReadAll(*cursor), byName);
    EXPECT_EQ(CheckTableContents(*cursor->GetTable()), "");
  }
  int failures = 0;
  // skip is the number of writes let through before the one that fails. The loop has no limit of
  // its own: it ends when a build makes no more than skip writes and so meets no fault.
  for (int skip = 0;; ++skip) {
    SCOPED_TRACE(skip);
    TIndexDescriptor index = NewIndex("PorNumero", {kNumero, kNombre});
    uint16_t code = 0;
    {
      // The faults last as long as this block, so the checks, the close and the reopen below run
      // with working writes.
      TScopedOsFaults faults;
      faults.Add({TOsCall::Pwrite, EIO, skip, 1});
      code = ErrorCodeOf([&] { cursor->AddSecondaryIndex(index); });
      // No write was failed, so this build had to succeed. Leaving the loop here keeps its index
      // in the table for the checks at the end.
      if (faults.Injected(TOsCall::Pwrite) == 0) {
        EXPECT_EQ(code, 0);
        break;
      }
    }
    ++failures;
    EXPECT_EQ(code, ORDO_WRITEERR);
    EXPECT_EQ(IndexNames(*cursor), std::vector<std::string>{"PorNombre"});
    EXPECT_EQ(cursor->GetIndexName(), "PorNombre");
    EXPECT_EQ(ReadAll(*cursor), byName);
    EXPECT_EQ(CheckTableContents(*cursor->GetTable()), "");
    // What reaches the files is the table as it was.
    cursor->CloseCursor();
    cursor = Engine.OpenCursor("Temas", true);
    EXPECT_EQ(IndexNames(*cursor), std::vector<std::string>{"PorNombre"});
    EXPECT_EQ(CheckTableContents(*cursor->GetTable()), "");
    // The reopened cursor has to stand on "PorNombre" again, because the next round compares its
    // index name and its rows with that order.
    cursor->SetIndexName("PorNombre");
  }
  // The index cache holds few pages: the build writes while it inserts,
  // not only at its end.
  EXPECT_GT(failures, 3);
  cursor->CloseCursor();
  cursor = Engine.OpenCursor("Temas");
  EXPECT_EQ(IndexNames(*cursor), (std::vector<std::string>{"PorNombre", "PorNumero"}));
  EXPECT_EQ(CheckTableContents(*cursor->GetTable()), "");
}

// ---------------------------------------------------------------------------
// A unique index over repeated keys
// ---------------------------------------------------------------------------

class UniqueOverRepeatsTest : public ::testing::Test {
 protected:
  // The two texts that vary between records; the third value, kMemoData, is made from the name in
  // Create.
  struct TRow {
    const char* Name;
    const char* Notes;
  };
  // Records 3, 5 and 6 repeat a name an earlier record has.
  const std::vector<TRow> Rows = {{"alfa", "primera nota roja"},  {"beta", "segunda nota verde"},
                                  {"alfa", "tercera nota azul"},  {"gamma", "cuarta nota negra"},
                                  {"beta", "quinta nota blanca"}, {"alfa", "sexta nota gris"}};
  const std::set<uint32_t> Repeats = {3, 5, 6};

  // Appends the rows in the order of Rows, so the record number is the position plus one, which
  // Repeats and the word keys count on.
  void Create(const std::string& table) {
    CreateMemoTable(Engine.Directory(), table, test::MemoTableLayout());
    auto cursor = Engine.OpenCursor(table);
    for (const TRow& row : Rows) {
      std::vector<uint8_t> buffer(cursor->GetRecordSize());
      cursor->InitRecord(buffer.data());
      cursor->PutField(kMemoName, buffer.data(), row.Name, uint32_t(std::strlen(row.Name)));
      // Both BLOB values are written through the record buffer before the append, so the record is
      // stored with them already in place.
      test::WriteBlobText(*cursor, kMemoNotes, buffer.data(), row.Notes);
      // 3000 copies of the first letter of the name: a BLOB value for each record that can be seen
      // to be freed when the record goes.
      test::WriteBlobText(*cursor, kMemoData, buffer.data(), std::string(3000, row.Name[0]));
      cursor->AppendRecord(buffer.data());
    }
  }

  // The "Sys Text" keys as word@record.
  static std::set<std::string> WordKeys(TDataCursor& cursor) {
    TIndexFile& file = cursor.GetTable()->GetIndexFile();
    test::TTreeTestCursor tree(file, kTextIndexSlot);
    test::TTreeCheck check(file, tree, kTextIndexSlot);
    // The tree is checked before its entries are used, so a damaged text index is reported as such
    // and not as a difference in words.
    EXPECT_EQ(check.Run(false), "");
    std::set<std::string> keys;
    for (const auto& [key, pointer] : check.Entries) {
      // The word starts at byte 3 of the key. strnlen stops at the first zero byte or after 61, so
      // a word that fills its space needs no terminator.
      const char* word = reinterpret_cast<const char*>(key.data() + 3);
      keys.insert(std::string(word, strnlen(word, 61)) + "@" + std::to_string(pointer));
    }
    return keys;
  }

  TEngineFixture Engine;
};

// Six records hold three repeats. Without a handler the first repeat refuses the build; "Parada"
// lets one go and stops at the second; "Sigue" lets two go and sets stop-asking with the second,
// so the third goes without a report. That is why both expect two reports.
TEST_F(UniqueOverRepeatsTest, RepeatsGoOnlyWhenTheHandlerLetsThemGo) {
  struct TCase {
    const char* Table;
    bool Handler;
    int StopAt;        // the report whose answer stops (0: none)
    int StopAskingAt;  // the report that sets stop-asking (0: none)
    size_t Reports;
    size_t RunBytes = 0;  // the keys sorted at once (0: the default)
  };
  const std::vector<TCase> cases = {
      {"SinManejador", false, 0, 0, 0},
      {"Parada", true, 2, 0, 2},
      {"Sigue", true, 0, 2, 2},
      // Runs of two keys: every repeat meets its first record in a run
      // before its own.
      {"SigueEnTramos", true, 0, 2, 2, 2 * (1 + 41 + 4 + 4)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Table);
    const std::string table = c.Table;
    Create(table);
    // Both files are read before the exclusive cursor opens, to compare byte for byte after a
    // refusal.
    const std::vector<uint8_t> dat = FileBytes(Engine.Path(table + ".DAT"));
    const std::vector<uint8_t> blb = FileBytes(Engine.Path(table + ".BLB"));
    auto cursor = Engine.OpenCursor(table, true);
    const std::set<std::string> wordsBefore = WordKeys(*cursor);
    const std::vector<TRecordValues> physical = ReadAll(*cursor);
    std::vector<std::pair<uint8_t, std::string>> reports;
    if (c.Handler) {
      cursor->SetDataLostEvent([&](TDataCursor& sender, uint8_t cause, std::string_view context,
                                   bool& continueOn, bool& stopAsking) {
        EXPECT_EQ(&sender, cursor.get());
        reports.emplace_back(cause, std::string(context));
        // The count includes the current report, so 2 means the second one. Until then continueOn
        // is left as it came in, which lets the record go.
        if (int(reports.size()) == c.StopAt) continueOn = false;
        if (int(reports.size()) == c.StopAskingAt) stopAsking = true;
      });
    }
    // 2 * (1 + 41 + 4 + 4) = 100 bytes, two keys of 50, so the records fall into the runs 1-2, 3-4
    // and 5-6. Record 3 then repeats record 1 from an earlier run, as 5 does record 2 and 6 does
    // record 1.
    if (c.RunBytes != 0) cursor->SetIndexBuildRunBytes(c.RunBytes);
    TIndexDescriptor index = NewIndex("PorNombre", {kMemoName}, true);
    uint16_t code = 0;
    const std::string context = IndexContextOf([&] { cursor->AddSecondaryIndex(index); }, code);
    EXPECT_EQ(reports.size(), c.Reports);
    for (const auto& report : reports) {
      EXPECT_EQ(report, std::make_pair(uint8_t(1), std::string("PorNombre")));
    }
    // Checked before the outcomes part, since the table has to be consistent whether the build was
    // refused or not.
    EXPECT_EQ(CheckTableContents(*cursor->GetTable()), "");

    // Among these cases, just the ones that set stop-asking are let through to the end.
    if (c.StopAskingAt == 0) {
      // Refused: the records, their words and values stay, the index goes.
      EXPECT_EQ(code, ORDO_KEYVIOL);
      EXPECT_EQ(context, "PorNombre");
      EXPECT_EQ(cursor->GetIndexCount(), 0);
      EXPECT_FALSE(cursor->GetTable()->IndexExists("PorNombre"));
      EXPECT_EQ(ReadAll(*cursor), physical);
      EXPECT_EQ(WordKeys(*cursor), wordsBefore);
      cursor->CloseCursor();
      // Holds for "Parada" too, where the first repeat had been let go before the second answer
      // stopped the build: that record must still be there, with its BLOB values.
      EXPECT_EQ(FileBytes(Engine.Path(table + ".DAT")), dat);
      EXPECT_EQ(FileBytes(Engine.Path(table + ".BLB")), blb);
      continue;
    }

    // Let go: the later records of each name are gone with their keys,
    // words and BLOB values.
    EXPECT_EQ(code, 0);
    std::vector<TRecordValues> kept;
    std::set<std::string> wordsKept;
    for (const TRecordValues& row : physical) {
      // The first field is the id, which equals the record number here, so it can be looked up in
      // Repeats directly.
      if (Repeats.count(uint32_t(std::get<int64_t>(row[0]))) == 0) kept.push_back(row);
    }
    for (const std::string& key : wordsBefore) {
      // Takes the record number back out of "word@record", so the words expected are those of the
      // records that stay.
      const uint32_t recordNo = uint32_t(std::stoul(key.substr(key.find('@') + 1)));
      if (Repeats.count(recordNo) == 0) wordsKept.insert(key);
    }
    EXPECT_EQ(ReadAll(*cursor), kept);
    EXPECT_EQ(WordKeys(*cursor), wordsKept);
    // A free block exists, so the BLOB values of the removed records were released and not left
    // behind without an owner.
    EXPECT_NE(cursor->GetTable()->GetBlobFile().GetFirstFreeBlock(), 0u);
    cursor->SetIndexName("PorNombre");
    std::vector<std::string> names;
    for (const TRecordValues& row : ReadAll(*cursor)) {
      names.push_back(std::get<std::string>(row[kMemoName - 1]));
    }
    // One record for each name, in key order: records 1, 2 and 4 are the ones that stay.
    EXPECT_EQ(names, (std::vector<std::string>{"alfa", "beta", "gamma"}));
    cursor->CloseCursor();

    cursor = Engine.OpenCursor(table);
    EXPECT_EQ(CheckTableContents(*cursor->GetTable()), "");
    EXPECT_EQ(cursor->GetRecordCount(), 3u);
    std::vector<uint8_t> buffer(cursor->GetRecordSize());
    cursor->SetToBegin();
    ASSERT_EQ(cursor->GetNextRecord(buffer.data()), 0);
    // The earlier record of a repeated name is the one kept, so the first record still has its own
    // note and not that of record 3 or 6.
    EXPECT_EQ(test::ReadBlobText(*cursor, kMemoNotes, buffer.data()), "primera nota roja");
    EXPECT_TRUE(cursor->VerifyRecordWords(buffer.data()));
  }
}

// Unlike the drops by name above, this one leaves the slot described: the field count stays at 2
// and the root page becomes 0, while the records are untouched.
TEST_F(UniqueOverRepeatsTest, DroppingTheFullTextIndexByNumberEmptiesItAndKeepsItsDescriptor) {
  Create("Notas");
  auto cursor = Engine.OpenCursor("Notas", true);
  ASSERT_FALSE(WordKeys(*cursor).empty());
  // Read before the drop, for the comparison afterwards.
  const uint32_t dataRoot =
      cursor->GetTable()->GetIndexFile().GetDataRootPageNumber(kTextIndexSlot);
  cursor->DropIndexByNumber(kTextIndexSlot, true);
  EXPECT_TRUE(WordKeys(*cursor).empty());
  EXPECT_EQ(cursor->GetIndexDesc(kTextIndexSlot).FieldCount, 2);
  EXPECT_EQ(cursor->GetIndexDesc(kTextIndexSlot).RootPage, 0u);
  // The full-text parameters stay where they were.
  EXPECT_EQ(cursor->GetTable()->GetIndexFile().GetDataRootPageNumber(kTextIndexSlot), dataRoot);
  EXPECT_EQ(cursor->GetRecordCount(), Rows.size());
  EXPECT_EQ(CheckTableContents(*cursor->GetTable()), "");
}

}  // namespace
}  // namespace ordo
