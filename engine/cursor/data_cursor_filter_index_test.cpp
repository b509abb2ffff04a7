// Filters answered from indexes: random filters over random tables of every
// index form (ascending, descending, case-insensitive, compound, compressed,
// unique, three levels deep; language 0 and Spanish) show, count and number
// exactly the records the evaluator passes, in physical and index order,
// with and without a range, and every estimate equals its key count; the
// node levels and swaps; and the records and pages the index path reads.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_directory.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/testing/cursor_rows.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/cursor/testing/table_check.h"
#include "engine/expr/exp_token.h"
#include "engine/files/engine_error.h"
#include "platform/format_settings.h"

namespace ordo {
namespace {

using test::DecodeRecord;
using test::EncodeRecord;
using test::TEngineFixture;
using test::TFieldValue;
using test::TRecordValues;
using test::TTableLayout;

constexpr uint16_t kSpanish = 0x0C0A;
using Bytes = std::vector<uint8_t>;

enum : size_t { kId, kNombre, kNumero, kFecha, kActivo, kCantidad, kTexto };

// ID (primary), NOMBRE with a case-sensitive and a case-insensitive index,
// NUMERO descending, FECHA compressed, ACTIVO, CANTIDAD and NUMERO compound
// (NUMERO descending inside it), TEXTO unique and long (three levels at a
// thousand records).
TTableDefinition TemasDefinition(uint16_t language) {
  TTableLayout layout;
  layout.Fields = {{"ID", eftInteger, 0, efsAutoInc},
                   {"NOMBRE", eftString, 16},
                   {"NUMERO", eftInteger},
                   {"FECHA", eftDate},
                   {"ACTIVO", eftBoolean},
                   {"CANTIDAD", eftSmallInt},
                   {"TEXTO", eftString, 120}};
  layout.Primary = {"", {1}, true};
  layout.Secondary = {{"PorNombre", {2}},     {"PorNombreMay", {2}, false, true},
                      {"PorNumero", {3}},     {"PorFecha", {4}},
                      {"PorActivo", {5}},     {"PorCantidad", {6, 3}},
                      {"PorTexto", {7}, true}};
  layout.LanguageID = language;
  TTableDefinition definition = layout.Definition();
  definition.Indexes[3].Descending = 1;
  definition.Indexes[4].KeyCompression = kcBoth;
  definition.Indexes[6].FieldDescending[1] = 1;
  definition.Indexes[7].KeyCompression = kcLeadingDuplicates;
  // The full-text index over TEXTO and NOMBRE.
  definition.Indexes[kTextIndexSlot].FieldNumbers[0] = 7;
  definition.Indexes[kTextIndexSlot].FieldNumbers[1] = 2;
  definition.Indexes[kTextIndexSlot].FieldCount = 2;
  return definition;
}

int64_t DayNumber(int month, int day) {
  return int64_t(platform::EncodeDate(2020, uint16_t(month), uint16_t(day))) + platform::kDateDelta;
}

const char* const kNames[] = {"ana",    "Ana",    "ana maria", "Ángel", "álvaro", "berta",
                              "Carlos", "carmen", "ñandú",     "Nuria", "Óscar",  "zoe",
                              "Zulema", "éric",   "Eva",       "ch"};

class FilterIndexTest : public ::testing::Test {
 protected:
  // Creates the table and fills it through an exclusive cursor: count
  // random records, every seventh deleted again.
  void Fill(uint16_t language, int count, uint32_t seed) {
    TDataTable* created = nullptr;
    Table = "Temas" + std::to_string(language);
    ASSERT_EQ(
        Engine.Directory().CreateTable(Table, TemasDefinition(language), false, false, created), 0);
    ASSERT_EQ(Engine.Directory().CloseTable(created), 0);
    auto cursor = Engine.OpenCursor(Table, true);
    std::mt19937 random(seed);
    for (int i = 1; i <= count; ++i) {
      Bytes buffer = EncodeRecord(*cursor->GetTable(), RandomValues(random, i));
      cursor->AppendRecord(buffer.data());
      if (i % 7 == 0) {
        ASSERT_EQ(cursor->GetCurrentRecord(buffer.data()), 0);
        cursor->DeleteRecord(buffer.data());
      }
    }
  }

  static TRecordValues RandomValues(std::mt19937& random, int serial) {
    auto pick = [&](int n) { return static_cast<int>(random() % uint32_t(n)); };
    TRecordValues v(7);
    if (pick(8) != 0) v[kNombre] = std::string(kNames[pick(16)]);
    if (pick(8) != 0) v[kNumero] = int64_t{pick(40) - 10};
    if (pick(6) != 0) v[kFecha] = DayNumber(1 + pick(3), 1 + pick(28));
    if (pick(6) != 0) v[kActivo] = int64_t{pick(2)};
    if (pick(5) != 0) v[kCantidad] = int64_t{pick(30)};
    // Long unique texts (the unique index holds one NULL at most): the
    // serial keeps them apart, a word in front gives prefixes to search.
    static const char* const kWords[] = {"algebra", "botanica", "calculo", "dibujo", "etica"};
    v[kTexto] = std::string(kWords[pick(5)]) + " " + kWords[pick(5)] + " de " +
                std::to_string(serial) + " " + std::string(80, char('a' + serial % 26));
    return v;
  }

  // A random condition over the table's fields, depth levels deep.
  static std::string RandomCondition(std::mt19937& random, int depth) {
    auto pick = [&](int n) { return static_cast<int>(random() % uint32_t(n)); };
    static const char* const kOps[] = {"=", "<>", "<", "<=", ">", ">="};
    const std::string op = kOps[pick(6)];
    const std::string k = std::to_string(pick(40) - 10);
    const std::string name = std::string("'") + kNames[pick(16)] + "'";
    char date[32];
    std::snprintf(date, sizeof date, "'2020-%02d-%02d'", 1 + pick(3), 1 + pick(28));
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
    switch (pick(20)) {
      case 0:
        return "NUMERO " + op + " " + k;
      case 1:
        return k + " " + op + " NUMERO";
      case 2:
        return "NOMBRE " + op + " " + name;
      case 3:
        return "NOMBRE LIKE '" + std::string(kNames[pick(16)]).substr(0, size_t(pick(3))) + "%'";
      case 4:
        return "NUMERO BETWEEN " + k + " AND " + std::to_string(pick(30));
      case 5:
        return "NUMERO NOT BETWEEN " + k + " AND " + std::to_string(pick(30));
      case 6:
        return "NUMERO IN (" + k + ", 3, " + std::to_string(pick(20) + 21) + ")";
      case 7:
        return "NUMERO NOT IN (" + k + ", 4)";
      case 8:
        return pick(2) ? "NOMBRE IS NULL" : "FECHA IS NOT NULL";
      case 9:
        return "UPPER(NOMBRE) " + op + " 'ANA'";
      case 10:
        return pick(2) ? "ACTIVO = TRUE" : "ACTIVO <> FALSE";
      case 11:
        return "NUMERO " + op + " CANTIDAD";
      case 12:
        return "CANTIDAD " + op + " " + std::to_string(pick(30));
      case 13:
        return "FECHA " + op + " " + date;
      case 14:
        return "FECHA BETWEEN " + std::string(date) + " AND '2020-02-15'";
      case 15:
        return "TEXTO LIKE '" + std::string(pick(2) ? "calculo" : "e") + "%'";
      case 16: {
        // Two different names: an IN list's estimate adds its values' counts.
        const int first = pick(16);
        return "NOMBRE IN (" + name.substr(0, 0) + "'" + kNames[first] + "', '" +
               kNames[(first + 1 + pick(15)) % 16] + "')";
      }
      case 17:
        return "NOMBRE BETWEEN 'b' AND " + name;
      case 18: {
        // Words, a prefix, a stop word, none: the word keys answer them.
        static const char* const kSearches[] = {
            "calculo", "etica algebra", "bot*", "de", "dibujo de", "zz*", "ana", "a*", ""};
        return std::string(pick(2) ? "" : "NOT ") + "TEXTSEARCH('" + kSearches[pick(9)] + "' IN " +
               (pick(4) ? "TEXTO" : "NOMBRE") + ")";
      }
      default:
        return "NUMERO " + op + " NULL";
    }
  }

  // Every stored record, read through a cursor of its own.
  std::vector<TRecordValues> Stored() {
    auto cursor = Engine.OpenCursor(Table);
    return test::ReadAll(*cursor);
  }

  // A stored record's image, its record id (the auto-increment ID) included.
  static Bytes Image(TDataCursor& cursor, const TRecordValues& row) {
    Bytes image = EncodeRecord(*cursor.GetTable(), row);
    TDataCursor::SetRecordID(image.data(), uint32_t(std::get<int64_t>(row[kId])));
    return image;
  }

  // The ids of the records the cursor's active filters pass among rows.
  static std::vector<int64_t> Expected(TDataCursor& cursor,
                                       const std::vector<TRecordValues>& rows) {
    std::vector<int64_t> ids;
    for (const TRecordValues& row : rows) {
      const Bytes image = Image(cursor, row);
      bool pass = true;
      for (const auto& f : cursor.GetFilters()) {
        if (f->GetActive()) {
          pass = pass && cursor.EvaluateFilterCondition(*f->GetExpression(), image.data());
        }
      }
      if (pass) ids.push_back(std::get<int64_t>(row[kId]));
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  // The ids of the rows a condition passes, in order.
  static std::vector<int64_t> PassingIds(TDataCursor& cursor, const TExpToken& condition,
                                         const std::vector<TRecordValues>& rows) {
    std::vector<int64_t> ids;
    for (const TRecordValues& row : rows)
      if (cursor.EvaluateFilterCondition(condition, Image(cursor, row).data()))
        ids.push_back(std::get<int64_t>(row[kId]));
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  // The ids of the records a condition read gave, in order.
  static std::vector<int64_t> ReadIds(TDataCursor& cursor,
                                      const TDataCursor::TConditionRecords& out) {
    std::vector<int64_t> ids;
    for (size_t i = 0; i < out.Numbers.size(); ++i) {
      const uint8_t* image = out.Images.data() + i * cursor.GetRecordSize();
      ids.push_back(std::get<int64_t>(DecodeRecord(*cursor.GetTable(), image)[kId]));
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  // The ids shown walking forward (record numbers 1 .. count on the way),
  // the same walking backward.
  static std::vector<int64_t> Shown(TDataCursor& cursor) {
    std::vector<int64_t> forward;
    cursor.SetToBegin();
    Bytes buffer(cursor.GetRecordSize());
    while (cursor.GetNextRecord(buffer.data()) == 0) {
      forward.push_back(std::get<int64_t>(DecodeRecord(*cursor.GetTable(), buffer.data())[kId]));
      EXPECT_EQ(cursor.GetRecordNumber(), int32_t(forward.size()));
    }
    std::vector<int64_t> backward;
    cursor.SetToEnd();
    while (cursor.GetPriorRecord(buffer.data()) == 0) {
      backward.push_back(std::get<int64_t>(DecodeRecord(*cursor.GetTable(), buffer.data())[kId]));
    }
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(forward, backward);
    std::sort(forward.begin(), forward.end());
    return forward;
  }

  static TFilter* Add(TDataCursor& cursor, const std::string& text, bool estimate, bool limit,
                      bool evaluateLast = false) {
    return cursor.AddFilter(text, nullptr, nullptr, nullptr,
                            {.EvaluateLast = evaluateLast, .Estimate = estimate, .Limit = limit});
  }

  // The records a leaf condition counts as its keys: those the condition
  // without its negation passes (for IN the sum over its distinct values).
  static int64_t KeysCounted(TDataCursor& cursor, const TExpToken& leaf,
                             const std::vector<TRecordValues>& rows) {
    int64_t count = 0;
    for (const TRecordValues& row : rows) {
      const Bytes image = Image(cursor, row);
      bool pass = cursor.EvaluateFilterCondition(leaf, image.data());
      const bool negated =
          leaf.Code == eoNotEqual || leaf.Code == eoNotBetween || leaf.Code == eoNotInList;
      const bool nullConstant = leaf.Right != nullptr && leaf.Right->IsNull;
      if (negated && !nullConstant) pass = !pass;
      if (pass) ++count;
    }
    return count;
  }

  TEngineFixture Engine;
  std::string Table = "Temas";
};

TEST_F(FilterIndexTest, RandomFiltersOverEveryIndexFormEqualTheEvaluator) {
  for (const uint16_t language : {uint16_t{0}, kSpanish}) {
    SCOPED_TRACE("language " + std::to_string(language));
    Fill(language, 1100, 5 + language);
    const std::vector<TRecordValues> rows = Stored();
    auto cursor = Engine.OpenCursor(Table);
    TDataCursor& c = *cursor;
    std::mt19937 random(17 + language);
    static const char* const kOrders[] = {"", "PorNumero", "PorFecha", "PorTexto", "PorNombre"};
    int indexed = 0;    // leaves answered from an index
    int estimated = 0;  // leaves whose estimate was compared
    int narrowed = 0;   // trials showing some records but not all
    for (int trial = 0; trial < 90; ++trial) {
      const char* order = kOrders[trial % 5];
      c.SetIndexName(order);
      // A range on the index order: its first field between two values.
      const bool ranged = trial % 10 == 3 || trial % 10 == 6;
      if (ranged) {
        TRecordValues from(7);
        TRecordValues to(7);
        if (std::string(order) == "PorNumero") {
          from[kNumero] = int64_t{20};
          to[kNumero] = int64_t{-2};
        } else {
          from[kFecha] = DayNumber(1, 10);
          to[kFecha] = DayNumber(2, 20);
        }
        const Bytes start = EncodeRecord(*c.GetTable(), from);
        const Bytes end = EncodeRecord(*c.GetTable(), to);
        c.SetRange(false, start.data(), 1, end.data(), 1);
      }
      // The records the order and range show without filters.
      std::set<int64_t> inRange;
      if (ranged) {
        for (const TRecordValues& row : test::ReadAll(c))
          inRange.insert(std::get<int64_t>(row[kId]));
      }
      const bool estimate = trial % 3 != 2;
      const bool limit = trial % 2 == 0;
      std::vector<std::string> texts;
      for (int i = 0; i < 1 + trial % 2; ++i) {
        texts.push_back(RandomCondition(random, 2));
        TFilter* filter = Add(c, texts.back(), estimate, limit, i == 1 && trial % 4 == 1);
        c.ActivateFilter(filter);
        const TExpToken& root = *filter->GetExpression();
        if (root.ExtraByte1 == 2 && root.Kind != ekBinary) ++indexed;
        if (estimate && root.ExtraInt1 >= 0 && root.Kind != ekBinary &&
            !(root.Kind == ekUnary && root.Code == eoNot)) {
          EXPECT_EQ(root.ExtraInt1, KeysCounted(c, root, rows)) << texts.back();
          ++estimated;
        }
      }
      std::string trace = std::string(order) + (ranged ? " ranged" : "") +
                          (estimate ? " estimate" : "") + (limit ? " limit" : "");
      for (const std::string& t : texts) trace += " | " + t;
      SCOPED_TRACE(trace);
      std::vector<int64_t> expected = Expected(c, rows);
      if (ranged) {
        std::erase_if(expected, [&](int64_t id) { return inRange.count(id) == 0; });
      }
      EXPECT_EQ(c.GetRecordCount(), expected.size());
      EXPECT_EQ(Shown(c), expected);
      if (!expected.empty() && expected.size() < rows.size()) ++narrowed;
      c.DropFilter(nullptr);
      if (ranged) c.CancelRange();
    }
    EXPECT_GT(indexed, 20);
    EXPECT_GT(estimated, 5);
    EXPECT_GT(narrowed, 30);
    cursor.reset();
  }
}

}  // namespace
}  // namespace ordo

namespace ordo {
namespace {

// The text of a node's column (its left operand or UPPER's argument).
std::string ColumnOf(const TExpToken* node) {
  while (node != nullptr && node->Kind != ekColumn) {
    if (!node->Arguments.empty()) {
      node = node->Arguments[0];
    } else {
      node = node->Left;
    }
  }
  return node == nullptr ? "" : node->ColumnName;
}

TEST_F(FilterIndexTest, NodeLevelsSwapsAndTheLimit) {
  struct TCase {
    const char* Text;
    uint16_t Language;
    bool Limit;
    uint8_t Level;
    const char* LeftColumn;  // of the root's left side afterwards ("" unchecked)
    int Uncounted = -1;      // the level without estimates, when it differs
  };
  const TCase cases[] = {
      {"5 < NUMERO", 0, false, 2, "NUMERO"},  // rewritten to NUMERO > 5
      {"NUMERO = CANTIDAD", 0, false, 0, ""},
      {"NUMERO = 1 OR TEXTO LIKE '%a%'", 0, false, 0, ""},
      {"NUMERO = 1 OR CANTIDAD = 2", 0, false, 2, "NUMERO"},
      {"TEXTO LIKE '%a%' AND NUMERO = 5", 0, false, 1, "NUMERO"},
      {"(NUMERO = 1 AND TEXTO LIKE '%a%') AND CANTIDAD = 3", 0, false, 1, "CANTIDAD"},
      {"NUMERO = 1 AND (CANTIDAD = 3 OR TEXTO LIKE '%a%')", 0, false, 1, "NUMERO"},
      {"NOT (FECHA BETWEEN '2020-01-05' AND '2020-02-01')", 0, false, 2, "FECHA"},
      {"NUMERO IN (1, CANTIDAD)", 0, false, 0, ""},
      {"NUMERO NOT IN (1, 2, 3)", 0, false, 2, "NUMERO"},
      {"ACTIVO = TRUE", 0, false, 2, "ACTIVO"},
      {"NUMERO = NULL", 0, false, 2, "NUMERO"},
      {"NUMERO < NULL", 0, false, 0, ""},
      {"NUMERO = 2.5", 0, false, 0, ""},  // no integer equals it: record by record
      {"NOMBRE IS NULL", 0, false, 2, "NOMBRE"},
      // In byte order texts are keyed by bytes but collated by the evaluator.
      {"NOMBRE = 'ana'", 0, false, 0, ""},
      {"NOMBRE = 'ana'", kSpanish, false, 2, "NOMBRE"},
      {"NOMBRE >= 'Carlos'", kSpanish, false, 2, "NOMBRE"},
      {"UPPER(NOMBRE) = 'ANA'", kSpanish, false, 2, "NOMBRE"},
      {"NOMBRE LIKE 'an%'", kSpanish, false, 0, ""},
      // Longer than the field's key: never cut short.
      {"NOMBRE = 'a name much longer than sixteen'", kSpanish, false, 0, ""},
      // The limit refuses a condition over 90 % of the keys, except beside
      // a wholly resolvable sibling.
      {"TEXTO IS NOT NULL", 0, true, 0, "", 2},
      {"TEXTO IS NOT NULL", 0, false, 2, "TEXTO"},
      {"TEXTO IS NOT NULL AND NUMERO = 5", 0, true, 2, "TEXTO"},
      {"TEXTO IS NOT NULL AND NUMERO = CANTIDAD", 0, true, 0, "", 1},
  };
  std::map<uint16_t, std::unique_ptr<TDataCursor>> cursors;
  for (const uint16_t language : {uint16_t{0}, kSpanish}) {
    Fill(language, 300, 3);
    cursors[language] = Engine.OpenCursor(Table);
  }
  for (const TCase& test : cases) {
    SCOPED_TRACE(std::string(test.Text) + " language " + std::to_string(test.Language));
    TDataCursor& c = *cursors[test.Language];
    const uint8_t index = c.GetCurrentIndexNumber();
    for (const bool estimate : {false, true}) {
      TFilter* filter = Add(c, test.Text, estimate, test.Limit);
      const TExpToken& root = *filter->GetExpression();
      // Without estimates nothing is counted, so nothing is refused.
      const uint8_t level = !estimate && test.Uncounted >= 0 ? uint8_t(test.Uncounted) : test.Level;
      EXPECT_EQ(filter->GetOptimizeLevel(), level) << estimate;
      EXPECT_EQ(root.ExtraByte1, level);
      if (*test.LeftColumn != '\0') {
        EXPECT_EQ(
            ColumnOf(root.Kind == ekBinary && (root.Code == eoAnd || root.Code == eoOr) ? root.Left
                                                                                        : &root),
            test.LeftColumn);
      }
      if (estimate && test.Limit && level == 0 && root.Kind == ekUnary) {
        EXPECT_EQ(root.ExtraByte2, 1);  // refused by the limit
        EXPECT_EQ(root.ExtraByte3, 2);
      }
      EXPECT_EQ(c.GetCurrentIndexNumber(), index);  // the walk keeps the index
      c.DropFilter(filter);
    }
  }
}

TEST_F(FilterIndexTest, RecordsReadAndPagesFetchedByTheIndexPath) {
  Fill(0, 1100, 9);
  const std::vector<TRecordValues> rows = Stored();
  auto cursor = Engine.OpenCursor(Table);
  TDataCursor& c = *cursor;
  const auto countOf = [&](const std::function<bool(const TRecordValues&)>& pass) {
    return uint64_t(std::count_if(rows.begin(), rows.end(), pass));
  };
  const uint64_t fives = countOf([](const TRecordValues& r) {
    const auto* n = std::get_if<int64_t>(&r[kNumero]);
    return n != nullptr && *n == 5;
  });
  ASSERT_GT(fives, 0u);
  // Records the filter reads to build its bitmap, and the count it shows.
  const auto run = [&](const std::string& text, bool estimate, bool limit) {
    TFilter* filter = Add(c, text, estimate, limit);
    const uint64_t reads = c.GetFilterRecordReads();
    c.ActivateFilter(filter);
    const uint64_t read = c.GetFilterRecordReads() - reads;
    EXPECT_EQ(c.GetRecordCount(), Expected(c, rows).size()) << text;
    c.DropFilter(filter);
    return read;
  };
  // The LIKE sees only the records the indexed equality passes.
  EXPECT_EQ(run("TEXTO LIKE '%b%' AND NUMERO = 5", true, true), fives);
  EXPECT_EQ(run("NUMERO = 5 AND TEXTO LIKE '%b%'", false, false), fives);
  // NOT, OR and IN through indexes read no record.
  EXPECT_EQ(run("NOT (NUMERO = 5)", true, true), 0u);
  EXPECT_EQ(run("NUMERO = 5 OR CANTIDAD = 3", true, true), 0u);
  EXPECT_EQ(run("NUMERO IN (1, 2, 3) AND NOT (FECHA IS NULL)", true, true), 0u);
  EXPECT_EQ(run("NUMERO NOT BETWEEN 0 AND 9", true, true), 0u);
  // Words come from the full-text index: a word, a prefix, a negation.
  EXPECT_EQ(run("TEXTSEARCH('calculo' IN TEXTO)", true, true), 0u);
  EXPECT_EQ(run("TEXTSEARCH('bot*' IN TEXTO) AND NOT TEXTSEARCH('etica' IN TEXTO)", true, true),
            0u);
  // The 0.9 rule: every record holds a TEXTO, so with the limit the
  // condition is read record by record; without it the index answers.
  EXPECT_EQ(run("TEXTO IS NOT NULL", true, true), rows.size());
  EXPECT_EQ(run("TEXTO IS NOT NULL", true, false), 0u);
  // The cost rule: beside the one record the key gives, reading it costs
  // less than the keys of a condition most records meet.
  EXPECT_EQ(run("ID = 3 AND NUMERO >= -100", true, false), 1u);

  // A range holding most keys is marked by its complement: fewer pages.
  // (In index order, where the 0.9 rule does not refuse it.)
  c.SetIndexName("PorNumero");
  const auto pages = [&](bool limit) {
    TFilter* filter = Add(c, "TEXTO IS NOT NULL AND NUMERO <> 5", true, limit);
    const uint64_t before = c.GetPageFetchCount();
    c.ActivateFilter(filter);
    const uint64_t fetched = c.GetPageFetchCount() - before;
    EXPECT_EQ(c.GetRecordCount(), Expected(c, rows).size());
    c.DropFilter(filter);
    return fetched;
  };
  EXPECT_LT(pages(true) + 20, pages(false));
  // A narrow range is marked by itself without an exact count: beside the
  // marking, choosing between it and its complement reads only the root.
  const auto narrowPages = [&](bool limit) {
    TFilter* filter = Add(c, "NUMERO = 5", false, limit);
    const uint64_t before = c.GetPageFetchCount();
    c.ActivateFilter(filter);
    const uint64_t fetched = c.GetPageFetchCount() - before;
    EXPECT_EQ(c.GetRecordCount(), fives);
    c.DropFilter(filter);
    return fetched;
  };
  EXPECT_LE(narrowPages(true), narrowPages(false) + 1);

  // A count descends twice from the root: a few pages of a tree three
  // levels deep with dozens of leaves.
  c.SetIndexName("PorTexto");
  const uint64_t before = c.GetPageFetchCount();
  bool restart = false;
  TDataCursor::TKeyRange all;
  all.Low.Kind = TDataCursor::TKeyBound::kStart;
  all.High.Kind = TDataCursor::TKeyBound::kEnd;
  TFilter* filter = Add(c, "TEXTO IS NOT NULL", false, false);
  const int64_t keys = c.Filters().EstimateMatchingKeys(*filter->GetExpression());
  EXPECT_EQ(keys, int64_t(rows.size()));
  EXPECT_LE(c.GetPageFetchCount() - before, 6u);
  // Both ends of a narrow range (the NULL keys: none) lie under the same
  // entries down to one leaf: one descent counts it.
  TFilter* nulls = Add(c, "TEXTO IS NULL", false, false);
  const uint64_t jointBefore = c.GetPageFetchCount();
  EXPECT_EQ(c.Filters().EstimateMatchingKeys(*nulls->GetExpression()), 0);
  EXPECT_LE(c.GetPageFetchCount() - jointBefore, 3u);
  c.DropFilter(nulls);
  // Marking the same keys walks every leaf.
  const uint64_t walkBefore = c.GetPageFetchCount();
  TPooledRecordsBitmap marked = NewPooledRecordsBitmap();
  marked->SetSize(int32_t(c.GetPhysicalRecordCount()));
  c.Filters().AddKeyRangeToBitmap(all, restart, *marked);
  EXPECT_FALSE(restart);
  EXPECT_EQ(marked->CountSet(), int32_t(rows.size()));
  EXPECT_GT(c.GetPageFetchCount() - walkBefore, 30u);
  // A reversed range counts nothing and marks nothing.
  TDataCursor::TKeyRange reversed{all.High, all.Low};
  EXPECT_EQ(c.CountKeysInRange(reversed, restart), 0);
  c.Filters().AddKeyRangeToBitmap(reversed, restart, *marked);
  EXPECT_EQ(marked->CountSet(), 0);
  c.DropFilter(filter);
}

}  // namespace
}  // namespace ordo

namespace ordo {
namespace {

TEST_F(FilterIndexTest, BitmapsFollowChangesUnderIndexFiltersAndARange) {
  Fill(kSpanish, 300, 21);
  auto cursor = Engine.OpenCursor(Table);
  TDataCursor& c = *cursor;
  // NUMERO order (descending) and a range over it, filters answered from
  // three indexes.
  const auto setUp = [&](TDataCursor& cur) {
    cur.SetIndexName("PorNumero");
    TRecordValues from(7);
    TRecordValues to(7);
    from[kNumero] = int64_t{25};
    to[kNumero] = int64_t{-5};
    const Bytes start = EncodeRecord(*cur.GetTable(), from);
    const Bytes end = EncodeRecord(*cur.GetTable(), to);
    cur.SetRange(false, start.data(), 1, end.data(), 1);
    for (const char* text : {"NUMERO NOT BETWEEN 3 AND 6", "NOMBRE >= 'Carlos' OR FECHA IS NULL",
                             "NOT (CANTIDAD IN (1, 2, 3))"}) {
      cur.ActivateFilter(Add(cur, text, true, true));
    }
  };
  setUp(c);
  std::mt19937 random(5);
  Bytes buffer(c.GetRecordSize());
  for (int step = 1; step <= 45; ++step) {
    const int what = int(random() % 3);
    if (what == 0 || c.GetRecordCount() == 0) {
      Bytes record = EncodeRecord(*c.GetTable(), RandomValues(random, 5000 + step));
      c.AppendRecord(record.data());
    } else {
      ASSERT_TRUE(c.SetToRecNo(1 + int32_t(random() % c.GetRecordCount())));
      ASSERT_EQ(c.GetCurrentRecord(buffer.data()), 0);
      if (what == 1) {
        TRecordValues values = RandomValues(random, 6000 + step);
        Bytes record = EncodeRecord(*c.GetTable(), values);
        TDataCursor::SetRecordID(record.data(), TDataCursor::GetRecordID(buffer.data()));
        c.ModifyRecord(record.data());
      } else {
        c.DeleteRecord(buffer.data());
      }
    }
    if (step % 5 != 0) continue;
    SCOPED_TRACE("after step " + std::to_string(step));
    // A cursor of its own builds everything afresh.
    auto fresh = Engine.OpenCursor(Table);
    setUp(*fresh);
    const std::vector<int64_t> rebuilt = Shown(*fresh);
    EXPECT_EQ(Shown(c), rebuilt);
    EXPECT_EQ(c.GetRecordCount(), rebuilt.size());
    EXPECT_EQ(c.GetRecordCount(), fresh->GetRecordCount());
    // And both equal the evaluator over the stored records in the range.
    std::vector<int64_t> expected;
    for (const TRecordValues& row : Stored()) {
      const auto* n = std::get_if<int64_t>(&row[kNumero]);
      if (n == nullptr || *n < -5 || *n > 25) continue;
      const Bytes image = Image(c, row);
      bool pass = true;
      for (const auto& f : c.GetFilters()) {
        pass = pass && c.EvaluateFilterCondition(*f->GetExpression(), image.data());
      }
      if (pass) expected.push_back(std::get<int64_t>(row[kId]));
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(rebuilt, expected);
  }
}

// Condition reads one after another into one buffer on one cursor, as a
// join reads one per outer row, the shapes in a shuffled order (one
// comparison, two over one index, two over two indexes, one an index
// cannot answer beside one it can): each reads the records its own
// condition passes (exactly when the range answers it whole, else a
// superset of them), whatever the read before it held.
TEST_F(FilterIndexTest, SuccessiveConditionReadsReadTheirOwnRecords) {
  for (const uint16_t language : {uint16_t{0}, kSpanish}) {
    SCOPED_TRACE("language " + std::to_string(language));
    Fill(language, 700, 31 + language);
    const std::vector<TRecordValues> rows = Stored();
    auto cursor = Engine.OpenCursor(Table);
    TDataCursor& c = *cursor;
    std::mt19937 random(37 + language);
    const auto number = [&] { return std::to_string(int(random() % 40u) - 10); };
    const auto date = [&] {
      char text[16];
      std::snprintf(text, sizeof text, "'2020-%02d-%02d'", 1 + int(random() % 3u),
                    1 + int(random() % 28u));
      return std::string(text);
    };
    const std::vector<std::function<std::string()>> shapes = {
        [&] { return "NUMERO = " + number(); },
        [&] { return "CANTIDAD = " + std::to_string(random() % 30u); },
        [&] { return "NUMERO >= " + number() + " AND NUMERO <= " + number(); },
        [&] { return "NUMERO BETWEEN " + number() + " AND " + number(); },
        [&] { return "NUMERO = " + number() + " AND FECHA >= " + date(); },
        [&] { return "FECHA = " + date() + " AND NOMBRE LIKE 'a%'"; },
        [&] { return std::string("FECHA IS NULL"); },
        [&] { return std::string("NOMBRE LIKE 'a%'"); },
    };
    std::vector<size_t> order;
    for (int round = 0; round < 12; ++round)
      for (size_t shape = 0; shape < shapes.size(); ++shape) order.push_back(shape);
    std::shuffle(order.begin(), order.end(), random);
    TDataCursor::TConditionRecords out;
    int whole = 0;
    int partial = 0;
    for (const size_t shape : order) {
      const std::string text = shapes[shape]();
      SCOPED_TRACE(text);
      TFilter* filter = Add(c, text, false, false);
      const TExpToken& root = *filter->GetExpression();
      const std::vector<int64_t> expected = PassingIds(c, root, rows);
      const TExpToken* conditions[] = {&root};
      const bool read = c.ReadConditionRecords(conditions, {.MostRecords = 100000}, out);
      // No index answers a prefix.
      if (shape == 7) {
        EXPECT_FALSE(read);
      }
      if (read) {
        (out.Whole ? whole : partial) += 1;
        ASSERT_EQ(out.Images.size(), out.Numbers.size() * c.GetRecordSize());
        EXPECT_TRUE(std::is_sorted(out.Numbers.begin(), out.Numbers.end()));
        std::vector<int64_t> all;
        std::vector<int64_t> passing;
        for (size_t i = 0; i < out.Numbers.size(); ++i) {
          const uint8_t* image = out.Images.data() + i * c.GetRecordSize();
          const int64_t id = std::get<int64_t>(DecodeRecord(*c.GetTable(), image)[kId]);
          all.push_back(id);
          if (c.EvaluateFilterCondition(root, image)) passing.push_back(id);
        }
        std::sort(all.begin(), all.end());
        std::sort(passing.begin(), passing.end());
        EXPECT_EQ(passing, expected);
        if (out.Whole) {
          EXPECT_EQ(all, expected);
        }
      }
      c.DropFilter(filter);
    }
    EXPECT_GT(whole, 0);
    EXPECT_GT(partial, 0);
  }
}

// One-key seeks (column = constant) one after another on one cursor, as a
// join reads one per outer row: the plan kept from one read to the next
// follows the index list. Between the reads the key changes, the column
// changes, the column's index is dropped (no index answers it then), an
// index before it is dropped (its slot moves down) and an index on it is
// added again (at the end of the list); each read gives exactly the records
// the evaluator passes, through an index whose first field is the column.
TEST_F(FilterIndexTest, OneKeySeeksFollowTheIndexList) {
  Fill(kSpanish, 500, 41);
  const std::vector<TRecordValues> rows = Stored();
  auto cursor = Engine.OpenCursor(Table, true);
  TDataCursor& c = *cursor;
  TDataCursor::TConditionRecords out;
  // The ids the read gives (nullopt when no index answers), checked
  // against the evaluator and the index it went through.
  const auto seek = [&](const std::string& text, uint16_t fieldNo) -> std::optional<size_t> {
    SCOPED_TRACE(text);
    TFilter* filter = Add(c, text, false, false);
    const TExpToken& root = *filter->GetExpression();
    const std::vector<int64_t> expected = PassingIds(c, root, rows);
    const TExpToken* conditions[] = {&root};
    const bool read = c.ReadConditionRecords(conditions, {.MostRecords = 100000}, out);
    c.DropFilter(filter);
    if (!read) return std::nullopt;
    EXPECT_TRUE(out.Whole);
    EXPECT_EQ(c.GetIndexDesc(out.IndexNumber).FieldNumbers[0], fieldNo);
    const std::vector<int64_t> ids = ReadIds(c, out);
    EXPECT_EQ(ids, expected);
    return ids.size();
  };
  const uint16_t numero = kNumero + 1;
  const uint16_t cantidad = kCantidad + 1;
  size_t found = 0;
  const auto seekNumbers = [&](bool answered) {
    for (int k = -11; k <= 30; k += 3) {
      const std::optional<size_t> ids = seek("NUMERO = " + std::to_string(k), numero);
      EXPECT_EQ(ids.has_value(), answered) << k;
      found += ids.value_or(0);
    }
  };
  seekNumbers(true);
  for (int k = 0; k < 30; k += 7) {
    EXPECT_TRUE(seek("CANTIDAD = " + std::to_string(k), cantidad).has_value());
    EXPECT_TRUE(seek("NUMERO = " + std::to_string(k), numero).has_value());
  }
  // The slot of PorNumero moves down.
  c.DeleteIndex("PorNombreMay");
  seekNumbers(true);
  // No index has NUMERO first any more (PorCantidad has it second).
  c.DeleteIndex("PorNumero");
  seekNumbers(false);
  TIndexDescriptor index{};
  index.Name.Assign("PorNumeroOtra");
  index.FieldNumbers[0] = numero;
  c.AddSecondaryIndex(index);
  seekNumbers(true);
  EXPECT_GT(found, 0u);
}

// Integer keys at the ends of the value range and around byte boundaries,
// each in a run of equal keys that crosses pages, on an ascending and a
// descending index of several levels: every comparison with each of these
// values, read as one key range and as an index-built filter, gives the
// records the evaluator passes, and the filter's estimate counts them.
TEST_F(FilterIndexTest, ComparisonsWithTheEndsOfTheIntegerRange) {
  TTableLayout layout;
  layout.Fields = {{"ID", eftInteger, 0, efsAutoInc}, {"N", eftInteger}, {"D", eftInteger}};
  layout.Primary = {"", {1}, true};
  layout.Secondary = {{"PorN", {2}}, {"PorD", {3}}};
  TTableDefinition definition = layout.Definition();
  definition.Indexes[2].Descending = 1;
  Table = "Extremos";
  TDataTable* created = nullptr;
  ASSERT_EQ(Engine.Directory().CreateTable(Table, definition, false, false, created), 0);
  ASSERT_EQ(Engine.Directory().CloseTable(created), 0);
  const int64_t values[] = {INT32_MIN + 1, -65536, -257,  -256,          -1,       0, 1,
                            255,           256,    65535, INT32_MAX - 1, INT32_MAX};
  constexpr size_t kValues = std::size(values);
  {
    // A NULL among the values; N and D take them in different orders.
    auto writer = Engine.OpenCursor(Table, true);
    for (size_t i = 1; i <= 3000; ++i) {
      TRecordValues row(3);
      if (const size_t n = i * 7 % (kValues + 1); n < kValues) row[1] = values[n];
      if (const size_t d = i * 5 % (kValues + 1); d < kValues) row[2] = values[d];
      Bytes buffer = EncodeRecord(*writer->GetTable(), row);
      writer->AppendRecord(buffer.data());
    }
  }
  const std::vector<TRecordValues> rows = Stored();
  auto cursor = Engine.OpenCursor(Table);
  TDataCursor& c = *cursor;
  TDataCursor::TConditionRecords out;
  int ranges = 0;
  for (const char* column : {"N", "D"}) {
    for (const char* op : {"=", "<", "<=", ">", ">="}) {
      for (const int64_t value : values) {
        const std::string text = std::string(column) + " " + op + " " + std::to_string(value);
        SCOPED_TRACE(text);
        TFilter* filter = Add(c, text, true, false);
        const TExpToken& root = *filter->GetExpression();
        const std::vector<int64_t> expected = PassingIds(c, root, rows);
        const TExpToken* conditions[] = {&root};
        if (c.ReadConditionRecords(conditions, {.MostRecords = 100000}, out)) {
          ++ranges;
          EXPECT_TRUE(out.Whole);
          EXPECT_EQ(ReadIds(c, out), expected);
        }
        c.ActivateFilter(filter);
        EXPECT_EQ(root.ExtraInt1, int32_t(expected.size()));
        EXPECT_EQ(Shown(c), expected);
        c.DropFilter(filter);
      }
    }
  }
  // Every comparison is one range of the column's index.
  EXPECT_EQ(ranges, int(2 * 5 * kValues));
}

}  // namespace
}  // namespace ordo

namespace ordo {
namespace {

// Sparse filters in an index order of dozens of leaves: the visible records
// deep inside the order, at its ends, alone, or none. The walks both ways
// show exactly the records the evaluator passes; the ends are where a step
// from them lands; and the positioning on the first (last) visible record
// walks the hidden entries before (after) it once, as the search of that
// record alone does.
TEST_F(FilterIndexTest, SparseFiltersShowTheirRecordsAndFindTheirEndsInOneWalk) {
  Fill(0, 1100, 9);
  const std::vector<TRecordValues> rows = Stored();
  auto cursor = Engine.OpenCursor(Table);
  TDataCursor& c = *cursor;
  c.SetIndexName("PorTexto");
  const auto idOf = [&](const Bytes& buffer) {
    return std::get<int64_t>(DecodeRecord(*c.GetTable(), buffer.data())[kId]);
  };
  struct TCase {
    const char* Text;
    bool Indexed;  // the record-by-record evaluation otherwise
  };
  const TCase cases[] = {
      {"TEXTO >= 'etica'", true},                // the last fifth of the order
      {"TEXTO < 'b'", true},                     // the first fifth
      {"ID = 550", true},                        // one record, anywhere
      {"ID IN (3, 1099) OR TEXTO >= 'etica z'", true},
      {"(ID >= 300 AND ID <= 310) OR ID = 900", true},
      {"ID > 5000", true},                       // none
      {"ID >= 1", true},                         // every record
      {"ID >= 1", false},                        // every record, one by one
      {"TEXTO LIKE 'etica%' AND ID > 1000", false},
      {"TEXTO LIKE '%de 777 %'", false},
  };
  Bytes buffer(c.GetRecordSize());
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Text);
    TFilter* filter = Add(c, test.Text, test.Indexed, test.Indexed, !test.Indexed);
    c.ActivateFilter(filter);
    std::vector<int64_t> expected = Expected(c, rows);
    EXPECT_EQ(Shown(c), expected);
    // In index order: the first and last records shown.
    std::vector<int64_t> order;
    c.SetToBegin();
    while (c.GetNextRecord(buffer.data()) == 0) order.push_back(idOf(buffer));
    ASSERT_EQ(order.size(), expected.size());
    // Back from the end: the same records the other way.
    std::vector<int64_t> back;
    c.SetToEnd();
    while (c.GetPriorRecord(buffer.data()) == 0) back.push_back(idOf(buffer));
    EXPECT_EQ(back, std::vector<int64_t>(order.rbegin(), order.rend()));
    c.SetToBegin();
    EXPECT_NE(c.GetPriorRecord(buffer.data()), 0);
    c.SetToEnd();
    EXPECT_NE(c.GetNextRecord(buffer.data()), 0);
    if (!order.empty()) {
      c.SetToBegin();
      ASSERT_EQ(c.GetNextRecord(buffer.data()), 0);
      EXPECT_EQ(idOf(buffer), order.front());
      EXPECT_EQ(c.GetRecordNumber(), 1);
      c.SetToEnd();
      ASSERT_EQ(c.GetPriorRecord(buffer.data()), 0);
      EXPECT_EQ(idOf(buffer), order.back());
      EXPECT_EQ(c.GetRecordNumber(), int32_t(order.size()));
      // Each end costs the pages of the search of its record: the walk
      // over the hidden entries once, not there and back again.
      const auto fetches = [&](const std::function<void()>& move) {
        const uint64_t before = c.GetPageFetchCount();
        move();
        return c.GetPageFetchCount() - before;
      };
      const int32_t count = int32_t(order.size());
      EXPECT_LE(fetches([&] { c.SetToBegin(); }), fetches([&] { c.SetToRecNo(1); }) + 2);
      EXPECT_LE(fetches([&] { c.SetToEnd(); }), fetches([&] { c.SetToRecNo(count + 1); }) + 2);
    }
    c.DropFilter(filter);
  }
}

}  // namespace
}  // namespace ordo

namespace ordo {
namespace {

// A walk under a sparse filter reads each record it shows by itself: the
// records a read-ahead or the group read around a record would bring along
// are hidden ones, which the walk never shows. Record 899 is cached before
// the walk, so that the step onto record 900 looks like a sequence going on
// to the data file. The records held after the walk are those held before
// and the ones shown (ID n is record n), in index and in physical order,
// read record by record and in blocks.
TEST(FilterReadAheadTest, ASparseFilteredWalkReadsTheRecordsItShowsAlone) {
  constexpr uint32_t kRecords = 1000;
  struct TCase {
    const char* Walk;
    bool Physical;
    bool Blocks;
  };
  const TCase cases[] = {{"primary index, records", false, false},
                         {"primary index, blocks", false, true},
                         {"physical order, records", true, false},
                         {"physical order, blocks", true, true}};
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Walk);
    TEngineFixture engine;
    engine.CreateTable("Lista", test::SampleTableLayout());
    test::FillTable(engine.Directory(), "Lista", kRecords,
                    [](uint32_t i) { return test::SampleRow("n" + std::to_string(i), i); });
    TDataCursor c(engine.Directory());
    c.SetTableName("Lista");
    c.SetPhysicalOrder(test.Physical);
    c.OpenCursor();
    const uint32_t size = c.GetRecordSize();
    Bytes buffer(size_t(size) * 8);
    const auto idOf = [&](const uint8_t* image) {
      return std::get<int64_t>(DecodeRecord(*c.GetTable(), image)[0]);
    };
    {
      TFilter* one =
          c.AddFilter("ID = 899", nullptr, nullptr, nullptr, {.Estimate = true, .Limit = true});
      c.ActivateFilter(one);
      c.SetToBegin();
      ASSERT_EQ(c.GetNextRecord(buffer.data()), 0);
      ASSERT_EQ(idOf(buffer.data()), 899);
      c.DropFilter(one);
    }
    const TDataTable& table = *c.GetTable();
    const auto held = [&] {
      std::set<uint32_t> numbers;
      for (uint32_t n = 1; n <= kRecords; ++n) {
        if (table.HoldsRecord(n)) numbers.insert(n);
      }
      return numbers;
    };
    ASSERT_EQ(held().count(899), 1u);
    TFilter* filter = c.AddFilter("ID = 300 OR ID = 900", nullptr, nullptr, nullptr,
                                  {.Estimate = true, .Limit = true});
    c.ActivateFilter(filter);
    const std::set<uint32_t> before = held();
    c.SetToBegin();
    std::vector<int64_t> shown;
    if (test.Blocks) {
      uint32_t count = 8;
      EXPECT_EQ(c.ReadRecordBlock(count, buffer.data()), ORDO_EOF);
      for (uint32_t i = 0; i < count; ++i) shown.push_back(idOf(buffer.data() + size_t(i) * size));
    } else {
      while (c.GetNextRecord(buffer.data()) == 0) shown.push_back(idOf(buffer.data()));
    }
    EXPECT_EQ(shown, (std::vector<int64_t>{300, 900}));
    // What the walk brought in beside the records shown: nothing.
    std::set<uint32_t> besides;
    for (uint32_t n : held()) {
      if (before.count(n) == 0 && n != 300 && n != 900) besides.insert(n);
    }
    EXPECT_EQ(besides, std::set<uint32_t>{});
    EXPECT_TRUE(table.HoldsRecord(900));
    c.DropFilter(filter);
  }
}

}  // namespace
}  // namespace ordo
