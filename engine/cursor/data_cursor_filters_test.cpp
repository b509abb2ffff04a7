// The cursor's filters: the records shown, counted and numbered under random
// filters equal the condition evaluated over every stored record, in
// physical and index order, with and without a range, beside callback and
// evaluate-last filters; the errors of adding and naming filters; activation
// and the list order; and the bitmaps kept current record by record after
// appends, changes and deletes.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/cursor_rows.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/files/engine_error.h"
#include "engine/storage/record.h"
#include "engine/storage/testing/storage_fakes.h"

namespace ordo {
namespace {

using test::DecodeRecord;
using test::EncodeRecord;
using test::ErrorCodeOf;
using test::TEngineFixture;
using test::TRecordValues;
using test::TTableLayout;

// ID (auto-increment, primary), NOMBRE (indexed), NUMERO, ACTIVO, CANTIDAD.
TTableLayout FilterTableLayout() {
  TTableLayout layout;
  layout.Fields = {{"ID", eftInteger, 0, efsAutoInc},
                   {"NOMBRE", eftString, 12},
                   {"NUMERO", eftInteger},
                   {"ACTIVO", eftBoolean},
                   {"CANTIDAD", eftSmallInt}};
  layout.Primary = {"", {1}, true};
  layout.Secondary = {{"PorNombre", {2}}};
  return layout;
}

// The callback filters of these tests: records whose id is not a multiple
// of the divisor in the data, counting their calls and the records seen.
struct TCallbackProbe {
  int64_t Divisor = 3;
  int Calls = 0;
  std::set<uint32_t> Seen;
  std::function<bool(uint32_t)> Gate;  // optional: what the record must pass
};

bool ProbeCallback(void* data, TDataCursor& cursor, const uint8_t* record, uint32_t recordNo) {
  auto* probe = static_cast<TCallbackProbe*>(data);
  ++probe->Calls;
  probe->Seen.insert(recordNo);
  const TRecordValues values = DecodeRecord(*cursor.GetTable(), record);
  return std::get<int64_t>(values.at(0)) % probe->Divisor != 0;
}

bool RefuseAll(void*, TDataCursor&, const uint8_t*, uint32_t) {
  return false;
}

std::string ErrorTextOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const EOrdoEngineError& e) {
    return std::to_string(e.ErrorCode) + " " + e.what();
  }
  return "no error";
}

class CursorFilterTest : public ::testing::Test {
 protected:
  struct TRow {
    uint32_t Slot = 0;
    TRecordValues Values;
  };

  // count random records (NULLs among them), every seventh deleted again.
  void Fill(int count, uint32_t seed) {
    Engine.CreateTable("Preguntas", FilterTableLayout());
    auto writer = Engine.OpenCursor("Preguntas");
    std::vector<uint8_t> record(writer->GetRecordSize());
    std::mt19937 random(seed);
    for (int i = 0; i < count; ++i) {
      const uint32_t slot = test::AppendRow(*writer, RandomValues(random));
      ASSERT_EQ(writer->GetCurrentRecord(record.data()), 0);
      Rows[slot] = {slot, test::DecodeRecord(*writer->GetTable(), record.data())};
    }
    for (auto it = Rows.begin(); it != Rows.end();) {
      if (it->first % 7 == 0) {
        test::DeleteRow(*writer, it->first);
        it = Rows.erase(it);
      } else {
        ++it;
      }
    }
  }

  static TRecordValues RandomValues(std::mt19937& random) {
    auto pick = [&](int n) { return static_cast<int>(random() % uint32_t(n)); };
    static const char* const kNames[] = {"ana",    "Ana",   "berta",  "Carlos",
                                         "carmen", "dario", "Elena",  "fabio",
                                         "gema",   "zoe",   "Zulema", "ana maria"};
    TRecordValues v(5);
    if (pick(8) != 0) v[1] = std::string(kNames[pick(12)]);
    if (pick(8) != 0) v[2] = int64_t{pick(40) - 10};
    if (pick(6) != 0) v[3] = int64_t{pick(2)};
    if (pick(5) != 0) v[4] = int64_t{pick(300)};
    return v;
  }

  // A random condition over the table's fields, depth levels deep.
  static std::string RandomCondition(std::mt19937& random, int depth) {
    auto pick = [&](int n) { return static_cast<int>(random() % uint32_t(n)); };
    static const char* const kOps[] = {"=", "<>", "<", "<=", ">", ">="};
    const std::string op = kOps[pick(6)];
    const std::string k = std::to_string(pick(40) - 10);
    static const char* const kTexts[] = {"ana", "Ana", "c", "carmen", "E", "zoe", ""};
    const std::string s = kTexts[pick(7)];
    if (depth > 0 && pick(3) == 0) {
      const std::string l = RandomCondition(random, depth - 1);
      const std::string r = RandomCondition(random, depth - 1);
      switch (pick(3)) {
        case 0:
          return "(" + l + ") AND (" + r + ")";
        case 1:
          return "(" + l + ") OR (" + r + ")";
        default:
          return "NOT (" + l + ")";
      }
    }
    switch (pick(14)) {
      case 0:
        return "NUMERO " + op + " " + k;
      case 1:
        return k + " " + op + " NUMERO";
      case 2:
        return "NOMBRE " + op + " '" + s + "'";
      case 3:
        return "NOMBRE LIKE '" + s + "%'";
      case 4:
        return "NUMERO BETWEEN " + k + " AND " + std::to_string(pick(30));
      case 5:
        return "NUMERO NOT BETWEEN " + k + " AND " + std::to_string(pick(30));
      case 6:
        return "NUMERO IN (" + k + ", 3, " + std::to_string(pick(20)) + ")";
      case 7:
        return "NUMERO NOT IN (" + k + ", 4)";
      case 8:
        return pick(2) ? "NOMBRE IS NULL" : "NUMERO IS NOT NULL";
      case 9:
        return "UPPER(NOMBRE) " + op + " 'ANA'";
      case 10:
        return pick(2) ? "ACTIVO" : "ACTIVO = FALSE";
      case 11:
        return "NUMERO " + op + " CANTIDAD";
      case 12:
        return "CANTIDAD " + op + " " + std::to_string(pick(300));
      default:
        return "NOMBRE " + op + " 'carmen'";
    }
  }

  // The ids of the stored records that pass every active filter and lie in
  // the name range (when given).
  std::vector<int64_t> Expected(TDataCursor& cursor, const std::string* from,
                                const std::string* to) {
    std::vector<int64_t> ids;
    for (const auto& [slot, row] : Rows) {
      const std::vector<uint8_t> image = EncodeRecord(*cursor.GetTable(), row.Values);
      if (from != nullptr) {
        const auto* name = std::get_if<std::string>(&row.Values[1]);
        if (name == nullptr || *name < *from || *name > *to) continue;
      }
      bool pass = true;
      for (const auto& f : cursor.GetFilters()) {
        if (!f->GetActive()) continue;
        if (f->IsCallbackFilter()) {
          pass = pass && std::get<int64_t>(row.Values[0]) % 3 != 0;
        } else {
          pass = pass && cursor.EvaluateFilterCondition(*f->GetExpression(), image.data());
        }
      }
      if (pass) ids.push_back(std::get<int64_t>(row.Values[0]));
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  // The ids the cursor shows walking forward, checking the record numbers
  // 1 .. count on the way, and the same set walking backward.
  static std::vector<int64_t> Shown(TDataCursor& cursor) {
    std::vector<int64_t> forward;
    cursor.SetToBegin();
    std::vector<uint8_t> buffer(cursor.GetRecordSize());
    while (cursor.GetNextRecord(buffer.data()) == 0) {
      forward.push_back(std::get<int64_t>(DecodeRecord(*cursor.GetTable(), buffer.data())[0]));
      EXPECT_EQ(cursor.GetRecordNumber(), int32_t(forward.size()));
    }
    std::vector<int64_t> backward;
    cursor.SetToEnd();
    while (cursor.GetPriorRecord(buffer.data()) == 0) {
      backward.push_back(std::get<int64_t>(DecodeRecord(*cursor.GetTable(), buffer.data())[0]));
    }
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(forward, backward);
    std::sort(forward.begin(), forward.end());
    return forward;
  }

  TFilter* AddText(TDataCursor& cursor, const std::string& text, bool evaluateLast = false) {
    return cursor.AddFilter(text, nullptr, nullptr, nullptr,
                            {.EvaluateLast = evaluateLast, .Estimate = true, .Limit = true});
  }

  TEngineFixture Engine;
  std::map<uint32_t, TRow> Rows;
};

TEST_F(CursorFilterTest, RandomFiltersShowCountAndNumberTheRecordsTheConditionPasses) {
  Fill(400, 7);
  auto cursor = Engine.OpenCursor("Preguntas");
  TDataCursor& c = *cursor;
  std::mt19937 random(11);
  TCallbackProbe probe;
  const std::string from = "Carlos";
  const std::string to = "fabio";
  const std::vector<uint8_t> start = EncodeRecord(*c.GetTable(), {{}, from});
  const std::vector<uint8_t> end = EncodeRecord(*c.GetTable(), {{}, to});
  int narrowed = 0;  // trials that show some records but not all
  for (int trial = 0; trial < 60; ++trial) {
    const bool physical = trial % 2 == 0;
    const bool ranged = !physical && trial % 4 == 1;
    c.SetIndexName(physical ? "" : "PorNombre");
    if (ranged) c.SetRange(false, start.data(), 1, end.data(), 1);
    std::vector<std::string> texts;
    const int count = 1 + trial % 3;
    for (int i = 0; i < count; ++i) {
      texts.push_back(RandomCondition(random, 2));
      c.ActivateFilter(AddText(c, texts.back(), trial % 5 == 0));
    }
    // An inactive filter changes nothing; a callback filter sometimes.
    AddText(c, "NUMERO = 1000");
    if (trial % 3 == 0) {
      c.ActivateFilter(c.AddFilter(std::nullopt, nullptr, &ProbeCallback, &probe,
                                   {.EvaluateLast = trial % 2 == 1}));
    }
    std::string trace = physical ? "physical" : ranged ? "index, range" : "index";
    for (const std::string& t : texts) trace += " | " + t;
    SCOPED_TRACE(trace);
    const std::vector<int64_t> expected =
        Expected(c, ranged ? &from : nullptr, ranged ? &to : nullptr);
    EXPECT_EQ(c.GetRecordCount(), expected.size());
    EXPECT_EQ(Shown(c), expected);
    if (!expected.empty() && expected.size() < Rows.size()) ++narrowed;
    c.DropFilter(nullptr);
    if (ranged) c.CancelRange();
  }
  EXPECT_GT(narrowed, 20);
}

TEST_F(CursorFilterTest, KnownConditionsOverAKnownTable) {
  Engine.CreateTable("Preguntas", FilterTableLayout());
  {
    auto writer = Engine.OpenCursor("Preguntas");
    test::AppendRow(*writer, {{}, std::string("ana"), int64_t{5}, int64_t{1}, int64_t{10}});
    test::AppendRow(*writer, {{}, std::string("berta"), {}, int64_t{0}, int64_t{20}});
    test::AppendRow(*writer, {{}, {}, int64_t{7}, {}, int64_t{30}});
    test::AppendRow(*writer, {{}, std::string("Ana"), int64_t{-2}, int64_t{1}, {}});
  }
  auto cursor = Engine.OpenCursor("Preguntas");
  TDataCursor& c = *cursor;
  const struct {
    const char* Text;
    std::vector<int64_t> Ids;
  } cases[] = {
      {"NUMERO > 0", {1, 3}},
      {"6 < NUMERO", {3}},  // constant first
      {"NUMERO IS NULL", {2}},
      {"NOMBRE LIKE 'a%'", {1}},
      {"UPPER(NOMBRE) = 'ANA'", {1, 4}},
      {"ACTIVO", {1, 4}},
      // A comparison with NULL is false, so its negation holds.
      {"NOT ACTIVO", {2, 3}},
      {"NUMERO IN (5, 7) AND CANTIDAD > 10", {3}},
      {"NUMERO BETWEEN -5 AND 5 OR NOMBRE = 'berta'", {1, 2, 4}},
      {"CANTIDAD > NUMERO", {1, 3}},
      {"TEXTSEARCH('berta' IN NOMBRE)", {2}},
      {"NOT TEXTSEARCH('ana' IN NOMBRE)", {2, 3}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.Text);
    TFilter* filter = AddText(c, test.Text);
    c.ActivateFilter(filter);
    EXPECT_EQ(Shown(c), test.Ids);
    c.DropFilter(filter);
  }
  EXPECT_EQ(c.GetRecordCount(), 4u);
}

// Comparisons of placed numeric columns over a table larger than one scan
// run, in physical and in id order: the records shown are those the
// evaluator passes, NULL columns included, before a transaction, while it
// keeps changes of this process cached and unwritten (the file, and what is
// read of it, still holds the older bytes), and after its rollback.
TEST_F(CursorFilterTest, PlacedComparisonsSeeTheChangesATransactionKeepsInTheCache) {
  Engine.CreateTable("Preguntas", FilterTableLayout());
  constexpr uint32_t kCount = 3000;
  const auto rowOf = [](uint32_t i) {
    TRecordValues v(5);
    v[1] = std::string("n") + std::to_string(i % 50);
    if (i % 11 != 0) v[2] = int64_t(i % 20);
    v[3] = int64_t(i % 2);
    if (i % 13 != 0) v[4] = int64_t(i % 300);
    return v;
  };
  auto writer = Engine.OpenCursor("Preguntas");
  {
    std::vector<uint8_t> record(writer->GetRecordSize());
    for (uint32_t i = 1; i <= kCount; ++i) {
      const uint32_t slot = test::AppendRow(*writer, rowOf(i));
      ASSERT_EQ(writer->GetCurrentRecord(record.data()), 0);
      Rows[slot] = {slot, DecodeRecord(*writer->GetTable(), record.data())};
    }
  }
  const char* const kTexts[] = {"NUMERO = 3", "NUMERO > 15 OR CANTIDAD < 10",
                                "CANTIDAD >= 100 AND NUMERO <> 7", "7 > NUMERO AND ACTIVO = TRUE"};
  // Records whose answers the transaction turns, and NULLs it brings.
  const struct {
    uint32_t Slot;
    TRecordValues Values;
  } kChanges[] = {
      {1500, {{}, std::string("c1"), int64_t{3}, int64_t{1}, int64_t{5}}},
      {2999, {{}, std::string("c2"), {}, int64_t{0}, int64_t{200}}},
      {2200, {{}, std::string("c3"), int64_t{16}, int64_t{1}, {}}},
      {13, {{}, std::string("c4"), int64_t{6}, int64_t{1}, int64_t{150}}},
  };
  auto reader = Engine.OpenCursor("Preguntas");
  const auto check = [&](const std::string& stage) {
    for (const bool physical : {true, false}) {
      reader->SetCurrentIndexNumber(physical ? kPhysicalOrderIndex : 0);
      // By id the filter is lazy: a walk first evaluates the stretches it
      // meets, a count first all of them.
      for (const bool countFirst : {true, false}) {
        if (physical && !countFirst) continue;
        for (const char* text : kTexts) {
          SCOPED_TRACE(stage + (physical ? ", physical, " : ", by id, ") +
                       (countFirst ? "count first, " : "walk first, ") + text);
          reader->ActivateFilter(AddText(*reader, text));
          const std::vector<int64_t> expected = Expected(*reader, nullptr, nullptr);
          if (countFirst) {
            EXPECT_EQ(reader->GetRecordCount(), expected.size());
          }
          EXPECT_EQ(Shown(*reader), expected);
          EXPECT_EQ(reader->GetRecordCount(), expected.size());
          reader->DropFilter(nullptr);
        }
      }
    }
  };
  check("before");
  const std::map<uint32_t, TRow> before = Rows;
  Engine.Directory().StartTransaction();
  for (const auto& change : kChanges) {
    TRecordValues values = change.Values;
    values[0] = Rows[change.Slot].Values[0];
    test::ChangeRow(*writer, change.Slot, values);
    Rows[change.Slot].Values = values;
  }
  check("in the transaction");
  Engine.Directory().RollbackTransaction();
  Rows = before;
  check("rolled back");
}

TEST_F(CursorFilterTest, AddingRefusesBadTextsTooManyFiltersAndForeignFilters) {
  Fill(10, 1);
  auto cursor = Engine.OpenCursor("Preguntas");
  TDataCursor& c = *cursor;
  const struct {
    const char* Text;
    const char* Message;  // part of the message
  } bad[] = {
      {"", "filter expression is empty"},
      {"   ", "filter expression is empty"},
      {"NUMERO + 1", "filter expression must be a boolean expression"},
      {"FALTA = 1", "filter expression"},
      {"NUMERO = ", "filter expression"},
      {"NUMERO = 1 2", "filter expression"},
      {"NUMERO = 1)", "filter expression"},
  };
  for (const auto& test : bad) {
    SCOPED_TRACE(test.Text);
    const std::string error = ErrorTextOf([&] { AddText(c, test.Text); });
    EXPECT_EQ(error.substr(0, 6), "10051 ") << error;
    EXPECT_NE(error.find("Filter error for the table 'Preguntas' - "), std::string::npos) << error;
    EXPECT_NE(error.find(test.Message), std::string::npos) << error;
  }
  EXPECT_NE(ErrorTextOf([&] {
              c.AddFilter(std::nullopt, nullptr, nullptr, nullptr);
            }).find("filter expression is invalid"),
            std::string::npos);
  EXPECT_TRUE(c.GetFilters().empty());
  // Column names are found without regard to case.
  EXPECT_NE(AddText(c, "numero >= 0 AND Nombre IS NOT NULL"), nullptr);
  for (int i = 1; i < 64; ++i) AddText(c, "NUMERO = " + std::to_string(i));
  EXPECT_EQ(ErrorCodeOf([&] { AddText(c, "NUMERO = 0"); }), ORDO_INTERNALLIMIT);
  EXPECT_EQ(c.GetFilters().size(), 64u);

  auto other = Engine.OpenCursor("Preguntas");
  TFilter* foreign = AddText(*other, "NUMERO = 1");
  EXPECT_EQ(ErrorCodeOf([&] { c.DropFilter(foreign); }), ORDO_NOSUCHFILTER);
  EXPECT_EQ(ErrorCodeOf([&] { c.ActivateFilter(foreign); }), ORDO_NOSUCHFILTER);
  EXPECT_EQ(ErrorCodeOf([&] { c.DeactivateFilter(foreign); }), ORDO_NOSUCHFILTER);
  TExpToken* tree = CopyExpressionTree(foreign->GetExpression());
  EXPECT_EQ(ErrorCodeOf([&] { c.SetFilterExpression(tree, foreign); }), ORDO_NOSUCHFILTER);
  // An inactive filter's expression cannot be replaced either.
  EXPECT_EQ(ErrorCodeOf([&] { c.SetFilterExpression(tree, c.GetFilters()[0].get()); }),
            ORDO_NOSUCHFILTER);
  FreeExpressionTree(tree);
  // Nil: every filter.
  c.ActivateFilter(nullptr);
  EXPECT_TRUE(std::all_of(c.GetFilters().begin(), c.GetFilters().end(),
                          [](const auto& f) { return f->GetActive(); }));
  EXPECT_EQ(c.GetRecordCount(), 0u);  // NUMERO = 1 AND NUMERO = 2 ...
  c.DeactivateFilter(nullptr);
  EXPECT_EQ(c.GetRecordCount(), uint32_t(Rows.size()));
  c.DropFilter(nullptr);
  EXPECT_TRUE(c.GetFilters().empty());
}

TEST_F(CursorFilterTest, ANewFilterWaitsForActivationAndEvaluateLastFiltersSeeOnlyPassingRecords) {
  Fill(120, 3);
  auto cursor = Engine.OpenCursor("Preguntas");
  TDataCursor& c = *cursor;
  const uint32_t all = c.GetRecordCount();
  ASSERT_EQ(all, Rows.size());
  TCallbackProbe probe;
  TFilter* callback = c.AddFilter(std::nullopt, nullptr, &ProbeCallback, &probe,
                                  {.EvaluateLast = true, .Estimate = true, .Limit = true});
  TFilter* numbers = AddText(c, "NUMERO > 5");
  // Added after it, the expression filter still comes first.
  ASSERT_EQ(c.GetFilters().front().get(), numbers);
  ASSERT_EQ(c.GetFilters().back().get(), callback);
  EXPECT_EQ(c.GetRecordCount(), all);
  EXPECT_EQ(probe.Calls, 0);
  c.ActivateFilter(numbers);
  const uint32_t passingNumbers = c.GetRecordCount();
  EXPECT_LT(passingNumbers, all);
  c.ActivateFilter(callback);
  // The callback saw exactly the records the earlier filter passes, with
  // their physical record numbers.
  std::set<uint32_t> passing;
  for (const auto& [slot, row] : Rows) {
    const auto* n = std::get_if<int64_t>(&row.Values[2]);
    if (n != nullptr && *n > 5) passing.insert(slot);
  }
  EXPECT_EQ(probe.Seen, passing);
  EXPECT_EQ(probe.Calls, int(passing.size()));
  EXPECT_EQ(c.GetRecordCount(), Expected(c, nullptr, nullptr).size());
  // Deactivating the earlier filter gives the callback the records it had
  // not seen.
  c.DeactivateFilter(numbers);
  EXPECT_EQ(Shown(c), Expected(c, nullptr, nullptr));
  // A callback refusing everything leaves nothing.
  c.ActivateFilter(c.AddFilter(std::nullopt, nullptr, &RefuseAll, nullptr));
  EXPECT_EQ(c.GetRecordCount(), 0u);
  EXPECT_TRUE(Shown(c).empty());
  c.DropFilter(nullptr);
  EXPECT_EQ(c.GetRecordCount(), all);
}

TEST_F(CursorFilterTest, ReplacingTheExpressionOfAnActiveFilter) {
  Fill(60, 5);
  auto cursor = Engine.OpenCursor("Preguntas");
  TDataCursor& c = *cursor;
  TFilter* filter = AddText(c, "NUMERO > 100");
  c.ActivateFilter(filter);
  EXPECT_EQ(c.GetRecordCount(), 0u);
  TFilter* donor = AddText(c, "NUMERO IS NOT NULL");
  c.SetFilterExpression(CopyExpressionTree(donor->GetExpression()), filter);
  c.DropFilter(donor);
  EXPECT_GT(c.GetRecordCount(), 0u);
  EXPECT_EQ(Shown(c), Expected(c, nullptr, nullptr));
}

TEST_F(CursorFilterTest, BitmapsFollowAppendsChangesAndDeletesRecordByRecord) {
  Fill(200, 9);
  auto cursor = Engine.OpenCursor("Preguntas");
  TDataCursor& c = *cursor;
  TDataTable& table = *c.GetTable();
  c.SetIndexName("PorNombre");
  const std::string from = "Ana";
  const std::string to = "dario";
  const std::vector<uint8_t> start = EncodeRecord(table, {{}, from});
  const std::vector<uint8_t> end = EncodeRecord(table, {{}, to});
  c.SetRange(false, start.data(), 1, end.data(), 1);
  TCallbackProbe probe;
  c.ActivateFilter(AddText(c, "NUMERO >= 0 OR ACTIVO"));
  c.ActivateFilter(c.AddFilter(std::nullopt, nullptr, &ProbeCallback, &probe,
                               {.EvaluateLast = true, .Estimate = true, .Limit = true}));
  ASSERT_EQ(Shown(c), Expected(c, &from, &to));
  const uint64_t reads = c.GetFilterRecordReads();

  // The stored bytes of a record, as the record operations hand them on.
  const auto stored = [&](uint32_t slot) {
    TRecord* record = nullptr;
    while (!c.GetRecordBuffer(slot, record, {.Forward = true})) {
    }
    std::vector<uint8_t> bytes(record->GetBuffer(), record->GetBuffer() + record->GetSize());
    c.UnpinRecord(record);
    return bytes;
  };
  const auto visibleIds = [&] {
    std::vector<int64_t> ids;
    for (const auto& [slot, row] : Rows) {
      if (int32_t(slot) <= c.GetVisibleBitmap().RecordCount() &&
          c.GetVisibleBitmap().GetBit(int32_t(slot))) {
        ids.push_back(std::get<int64_t>(row.Values[0]));
      }
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  std::mt19937 random(21);
  // Posted through a second cursor; this cursor is told of each record
  // written or deleted as its own post tells it, so its bitmaps are updated
  // record by record and never rebuilt.
  auto writer = Engine.OpenCursor("Preguntas");
  const auto read = [&](uint32_t slot) {
    std::vector<uint8_t> buffer;
    test::ReadAtSlot(*writer, slot, buffer);
    return test::DecodeRecord(table, buffer.data());
  };
  for (int step = 0; step < 60; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const int action = step % 3;
    if (action == 0) {
      const uint32_t slot = test::AppendRow(*writer, RandomValues(random));
      Rows[slot] = {slot, read(slot)};
      c.StoreChangeCounters();
      c.UpdateAfterRecordWrite(slot, stored(slot).data());
    } else {
      auto it = Rows.begin();
      std::advance(it, random() % Rows.size());
      const uint32_t slot = it->first;
      if (action == 1) {
        test::ChangeRow(*writer, slot, RandomValues(random));
        Rows[slot] = {slot, read(slot)};
        c.StoreChangeCounters();
        c.UpdateAfterRecordWrite(slot, stored(slot).data());
      } else {
        test::DeleteRow(*writer, slot);
        Rows.erase(it);
        c.StoreChangeCounters();
        c.UpdateAfterRecordDelete(slot);
      }
    }
    const std::vector<int64_t> expected = Expected(c, &from, &to);
    ASSERT_EQ(visibleIds(), expected);
    ASSERT_EQ(c.GetRecordCount(), expected.size());
  }
  // Nothing was rebuilt on the way: no record was read to evaluate.
  EXPECT_EQ(c.GetFilterRecordReads(), reads);
  // A full rebuild agrees, and the walk shows it.
  auto fresh = Engine.OpenCursor("Preguntas");
  fresh->SetIndexName("PorNombre");
  fresh->SetRange(false, start.data(), 1, end.data(), 1);
  TCallbackProbe freshProbe;
  fresh->ActivateFilter(AddText(*fresh, "NUMERO >= 0 OR ACTIVO"));
  fresh->ActivateFilter(fresh->AddFilter(std::nullopt, nullptr, &ProbeCallback, &freshProbe,
                                         {.EvaluateLast = true, .Estimate = true, .Limit = true}));
  EXPECT_EQ(Shown(*fresh), Expected(c, &from, &to));
  EXPECT_EQ(Shown(c), Expected(c, &from, &to));
}

TEST_F(CursorFilterTest, SparseFiltersInIndexOrderMoveWhereTheWholeOrderSays) {
  // A few records of thousands: hundreds of hidden entries lie between two
  // shown ones and whole leaves hold none. Moves by one and by several,
  // forward and back, with and without a range whose ends fall inside
  // leaves, land on the records the unfiltered order says, and stop on the
  // edge records with BOF or EOF.
  Fill(3000, 23);
  auto cursor = Engine.OpenCursor("Preguntas");
  TDataCursor& c = *cursor;
  c.SetIndexName("PorNombre");
  const std::vector<uint8_t> start = EncodeRecord(*c.GetTable(), {{}, std::string("Carlos")});
  const std::vector<uint8_t> end = EncodeRecord(*c.GetTable(), {{}, std::string("fabio")});
  const auto idAt = [&]() -> int64_t {
    const auto row = Rows.find(c.GetPhysicalRecordNumber());
    return row == Rows.end() ? -1 : std::get<int64_t>(row->second.Values[0]);
  };
  int sparse = 0;  // filters showing fewer than one record in forty
  for (const bool ranged : {false, true}) {
    if (ranged) c.SetRange(false, start.data(), 1, end.data(), 1);
    // The slots of the whole order (and range), unfiltered.
    std::vector<uint32_t> order;
    for (c.GoToFirst(); !c.GetEOF(); c.MoveBy(1)) order.push_back(c.GetPhysicalRecordNumber());
    // A range's ends leave the position on the key past them.
    const uint32_t pastEnd = c.GetPhysicalRecordNumber();
    c.GoToFirst();
    c.MoveBy(-1);
    const uint32_t beforeStart = c.GetPhysicalRecordNumber();
    ASSERT_GT(order.size(), 1000u);
    for (const char* text : {"NUMERO = 5", "CANTIDAD = 17", "NUMERO = 29 AND CANTIDAD > 150",
                             "NUMERO = 1000"}) {
      SCOPED_TRACE(std::string(text) + (ranged ? ", ranged" : ""));
      TFilter* filter = AddText(c, text);
      c.ActivateFilter(filter);
      std::vector<int64_t> expected;
      for (const uint32_t slot : order) {
        const TRecordValues& values = Rows.at(slot).Values;
        if (c.EvaluateFilterCondition(*filter->GetExpression(),
                                      EncodeRecord(*c.GetTable(), values).data())) {
          expected.push_back(std::get<int64_t>(values[0]));
        }
      }
      ASSERT_EQ(c.GetRecordCount(), expected.size());
      if (!expected.empty() && expected.size() * 40 < order.size()) ++sparse;
      const int32_t n = static_cast<int32_t>(expected.size());
      for (const int32_t step : {1, 3, 7}) {
        SCOPED_TRACE("step " + std::to_string(step));
        if (n == 0) {
          c.GoToFirst();
          EXPECT_TRUE(c.GetBOF() && c.GetEOF());
          break;
        }
        for (const bool back : {false, true}) {
          SCOPED_TRACE(back ? "back" : "forward");
          // From the first (last) record by step to the last place inside,
          // then past the end: the position stops with EOF (BOF) on the
          // last record (first), or past it on the key after (before) a
          // range. One step back from there lands inside again.
          if (back) {
            c.GoToLast();
          } else {
            c.GoToFirst();
          }
          int32_t at = back ? n : 1;  // 1-based place in expected
          ASSERT_EQ(idAt(), expected[at - 1]);
          for (;;) {
            c.MoveBy(back ? -step : step);
            const int32_t next = back ? at - step : at + step;
            if (next < 1 || next > n) break;
            at = next;
            ASSERT_FALSE(back ? c.GetBOF() : c.GetEOF());
            ASSERT_EQ(idAt(), expected[at - 1]);
          }
          EXPECT_TRUE(back ? c.GetBOF() : c.GetEOF());
          if (ranged) {
            EXPECT_EQ(c.GetPhysicalRecordNumber(), back ? beforeStart : pastEnd);
          } else {
            EXPECT_EQ(idAt(), back ? expected.front() : expected.back());
          }
          c.MoveBy(back ? 1 : -1);
          const int32_t inside = ranged ? 0 : 1;  // places from the edge
          if (inside < n) {
            EXPECT_EQ(idAt(), expected[back ? inside : n - 1 - inside]);
          }
        }
      }
      c.DropFilter(filter);
    }
    if (ranged) c.CancelRange();
  }
  EXPECT_GE(sparse, 4);
}

TEST_F(CursorFilterTest, ALazyFilterInIndexOrderShowsCountsAndNumbersWhatAFullEvaluationDoes) {
  // Six stretches of records; the filter reads unindexed fields only, so in
  // index order it is evaluated as the walks meet its records.
  Fill(3000, 13);
  auto writer = Engine.OpenCursor("Preguntas");
  TDataTable& table = *writer->GetTable();
  const auto read = [&](uint32_t slot) {
    std::vector<uint8_t> buffer;
    test::ReadAtSlot(*writer, slot, buffer);
    return test::DecodeRecord(table, buffer.data());
  };
  std::mt19937 random(31);
  for (const bool byName : {false, true}) {
    for (const bool countFirst : {false, true}) {
      SCOPED_TRACE(std::string(byName ? "name order" : "id order") +
                   (countFirst ? ", count first" : ", walk first"));
      auto cursor = Engine.OpenCursor("Preguntas");
      TDataCursor& c = *cursor;
      if (byName) {
        c.SetIndexName("PorNombre");
      } else {
        c.SetCurrentIndexNumber(0);  // the primary index (ID)
      }
      ASSERT_FALSE(c.IsPhysicalOrder());
      const uint64_t before = c.GetFilterRecordReads();
      c.ActivateFilter(AddText(c, "NUMERO > 5 AND CANTIDAD < 150"));
      EXPECT_TRUE(c.GetLazyFiltersPending());
      // The first records of the walk, numbered 1 .. 5.
      std::vector<uint8_t> buffer(c.GetRecordSize());
      std::vector<int64_t> firstIds;
      c.SetToBegin();
      for (int i = 1; i <= 5; ++i) {
        ASSERT_EQ(c.GetNextRecord(buffer.data()), 0);
        firstIds.push_back(std::get<int64_t>(DecodeRecord(table, buffer.data())[0]));
        EXPECT_EQ(c.GetRecordNumber(), i);
      }
      if (!byName) {
        // In id order (the order of the slots) the walk read the first
        // stretch or two, not the table.
        const std::vector<int64_t> expected = Expected(c, nullptr, nullptr);
        EXPECT_EQ(firstIds, std::vector<int64_t>(expected.begin(), expected.begin() + 5));
        EXPECT_TRUE(c.GetLazyFiltersPending());
        EXPECT_LT(c.GetFilterRecordReads() - before, Rows.size() / 2);
      }
      // Appends, changes and deletes by this process while stretches are
      // still to evaluate: the cursor is told of each record as its own
      // post tells it.
      for (int step = 0; step < 30; ++step) {
        const int action = step % 3;
        uint32_t slot = 0;
        if (action == 0) {
          slot = test::AppendRow(*writer, RandomValues(random));
          Rows[slot] = {slot, read(slot)};
        } else {
          auto it = Rows.begin();
          std::advance(it, random() % Rows.size());
          slot = it->first;
          if (action == 1) {
            test::ChangeRow(*writer, slot, RandomValues(random));
            Rows[slot] = {slot, read(slot)};
          } else {
            test::DeleteRow(*writer, slot);
            Rows.erase(it);
          }
        }
        c.StoreChangeCounters();
        if (action == 2) {
          c.UpdateAfterRecordDelete(slot);
        } else {
          std::vector<uint8_t> image;
          test::ReadAtSlot(*writer, slot, image);
          c.UpdateAfterRecordWrite(slot, image.data());
        }
      }
      const std::vector<int64_t> expected = Expected(c, nullptr, nullptr);
      ASSERT_GT(expected.size(), 5u);
      ASSERT_LT(expected.size(), Rows.size());
      if (countFirst) {
        EXPECT_EQ(c.GetRecordCount(), expected.size());
        EXPECT_FALSE(c.GetLazyFiltersPending());
      }
      // Shown checks the numbers 1 .. n walking forward and the same
      // records walking back from the end.
      EXPECT_EQ(Shown(c), expected);
      EXPECT_EQ(c.GetRecordCount(), expected.size());
      // Positioning by number, lazily again.
      c.DropFilter(nullptr);
      c.ActivateFilter(AddText(c, "NUMERO > 5 AND CANTIDAD < 150"));
      std::vector<int64_t> walked;
      c.SetToBegin();
      while (c.GetNextRecord(buffer.data()) == 0) {
        walked.push_back(std::get<int64_t>(DecodeRecord(table, buffer.data())[0]));
      }
      c.DropFilter(nullptr);
      c.ActivateFilter(AddText(c, "NUMERO > 5 AND CANTIDAD < 150"));
      ASSERT_EQ(walked.size(), expected.size());
      for (const int32_t n : {int32_t(walked.size()), 1, int32_t(walked.size() / 2), 7}) {
        ASSERT_TRUE(c.SetToRecNo(n)) << n;
        ASSERT_EQ(c.GetCurrentRecord(buffer.data()), 0);
        EXPECT_EQ(std::get<int64_t>(DecodeRecord(table, buffer.data())[0]), walked[size_t(n) - 1]);
        EXPECT_EQ(c.GetRecordNumber(), n);
      }
    }
  }
}

// Lazy filters in index order answered where the records lie: conditions
// of placed comparisons (NULL columns among the records, which go to the
// evaluator), conditions the evaluator alone answers and mixes of both, in
// id and name order, with and without a range: a walk first shows, numbers
// and counts what the condition evaluated over every record passes.
TEST_F(CursorFilterTest, LazyFiltersAnsweredInPlaceShowWhatTheEvaluatorPasses) {
  Fill(3000, 29);
  const char* const kTexts[] = {
      "NUMERO = 3",
      "NUMERO > 15 OR CANTIDAD < 10",
      "CANTIDAD >= 100 AND NUMERO <> 7",
      "7 > NUMERO AND ACTIVO = TRUE",
      "NUMERO >= 0 AND NUMERO < 4",
      "CANTIDAD - NUMERO > 50 AND NUMERO > 2",
      "UPPER(NOMBRE) = 'ANA' OR CANTIDAD < 20",
      "CANTIDAD > NUMERO",
  };
  const std::string from = "Carlos";
  const std::string to = "fabio";
  for (const bool byName : {false, true}) {
    for (const bool ranged : {false, true}) {
      if (ranged && !byName) continue;
      auto cursor = Engine.OpenCursor("Preguntas");
      TDataCursor& c = *cursor;
      if (byName) {
        c.SetIndexName("PorNombre");
      } else {
        c.SetCurrentIndexNumber(0);
      }
      if (ranged) {
        const std::vector<uint8_t> start = EncodeRecord(*c.GetTable(), {{}, from});
        const std::vector<uint8_t> end = EncodeRecord(*c.GetTable(), {{}, to});
        c.SetRange(false, start.data(), 1, end.data(), 1);
      }
      for (const char* text : kTexts) {
        SCOPED_TRACE(std::string(byName ? "by name, " : "by id, ") +
                     (ranged ? "ranged, " : "") + text);
        c.ActivateFilter(AddText(c, text));
        EXPECT_TRUE(c.GetLazyFiltersPending());
        const std::vector<int64_t> expected =
            Expected(c, ranged ? &from : nullptr, ranged ? &to : nullptr);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(Shown(c), expected);
        EXPECT_EQ(c.GetRecordCount(), expected.size());
        c.DropFilter(nullptr);
      }
    }
  }
}

// An activation's re-positioning reads the record it lands on: from the
// file when this process holds it nowhere (the table's buffers dropped),
// else from what it holds, the cursor standing on the record the rules
// give (its own record when it passes, else the next one shown, else the
// prior one). The filters on ID come from the primary index: only the
// fetch reads a record.
TEST(CursorFilterFetch, AnActivationReadsTheRecordItLandsOn) {
  TEngineFixture engine;
  engine.CreateTable("Temas", test::SampleTableLayout());
  test::FillTable(engine.Directory(), "Temas", 3000, [](uint32_t i) {
    return test::SampleRow("tema" + std::to_string(i), i);
  });
  struct Case {
    const char* Filter;
    uint32_t Shown;
  };
  const Case cases[] = {
      {"ID >= 100", 100},              // its own record
      {"ID >= 2500", 2500},            // the next one, far on
      {"ID BETWEEN 20 AND 40", 40},    // the prior one
      {"ID BETWEEN 2900 AND 2950", 2900},
  };
  for (const uint8_t order : {kPhysicalOrderIndex, uint8_t{0}}) {
    for (const bool dropped : {false, true}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Filter) + (order == 0 ? ", id order" : ", physical order") +
                     (dropped ? ", buffers dropped" : ""));
        auto cursor = engine.OpenCursor("Temas");
        test::StandOnSlot(*cursor, 100);
        cursor->SetCurrentIndexNumber(order);
        TFilter* filter = cursor->AddFilter(c.Filter, nullptr, nullptr, nullptr,
                                            {.Estimate = true, .Limit = true});
        if (dropped) cursor->GetTable()->DiscardTableBuffers(false, false);
        cursor->ActivateFilter(filter);
        EXPECT_EQ(cursor->GetPhysicalRecordNumber(), c.Shown);
        const TRecordValues values =
            DecodeRecord(*cursor->GetTable(), cursor->GetCurrentRecordBuffer());
        EXPECT_EQ(std::get<std::string>(values.at(1)), "tema" + std::to_string(c.Shown));
        EXPECT_EQ(std::get<int64_t>(values.at(2)), int64_t(c.Shown));
      }
    }
  }
}

}  // namespace
}  // namespace ordo
