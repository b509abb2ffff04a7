// Index order within one process: the key comparison by byte order, locale
// and direction; a model of every index form (unique or not, ascending,
// descending, per-field descending, compressed, language 0 and Spanish)
// checked against a sorted model after random key changes, searches, ranges
// and record numbers; range edges between leaves; the choice of index; page
// fetches per move; restarts after a change seen on a page fetch; damaged
// (cyclic) index files; the rebuild of a lost index file; bookmarks and
// clones in index order.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_directory.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/testing/cursor_rows.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/cursor/testing/memo_table.h"
#include "engine/storage/testing/storage_fakes.h"

namespace ordo {
namespace {

using test::DecodeRecord;
using test::EncodeRecord;
using test::ErrorCodeOf;
using test::TEngineFixture;
using test::TRecordValues;
using test::TTableLayout;

constexpr uint16_t kSpanish = 0x0C0A;
using TKey = std::vector<uint8_t>;

// Fields: NOMBRE (a string of nameSize characters) and NUMERO; no primary
// index; one secondary index "Clave" on the given fields.
struct TIndexForm {
  const char* Name;
  std::vector<uint16_t> Fields = {1, 2};
  bool Unique = true;
  bool Descending = false;
  bool SecondFieldDescending = false;
  uint8_t Compression = kcNone;
  uint16_t Language = 0;
  uint8_t NameSize = 200;
  bool NoKeyCounts = false;
};

TTableDefinition DefinitionOf(const TIndexForm& form) {
  TTableLayout layout;
  layout.Fields = {{"NOMBRE", eftString, form.NameSize}, {"NUMERO", eftInteger}};
  layout.Secondary = {{"Clave", form.Fields, form.Unique}};
  layout.LanguageID = form.Language;
  TTableDefinition definition = layout.Definition();
  TIndexDescriptor& index = definition.Indexes[1];
  index.Descending = form.Descending ? 1 : 0;
  index.FieldDescending[1] = form.SecondFieldDescending ? 1 : 0;
  index.KeyCompression = form.Compression;
  index.NoKeyCounts = form.NoKeyCounts ? 1 : 0;
  return definition;
}

class IndexOrderTest : public ::testing::Test {
 protected:
  // Creates the table and opens an exclusive cursor on its index "Clave".
  std::unique_ptr<TDataCursor> Open(const TIndexForm& form, const char* table = "Claves") {
    TDataTable* created = nullptr;
    EXPECT_EQ(Engine.Directory().CreateTable(table, DefinitionOf(form), false, false, created), 0);
    EXPECT_EQ(Engine.Directory().CloseTable(created), 0);
    auto cursor = std::make_unique<TDataCursor>(Engine.Directory());
    cursor->SetTableName(table);
    cursor->SetExclusive(true);
    cursor->OpenCursor();
    cursor->SetIndexName("Clave");
    return cursor;
  }

  static TRecordValues Row(const std::string& name, int64_t number) {
    return {name.empty() ? test::TFieldValue() : test::TFieldValue(name), number};
  }

  // The key of values under the cursor's current index, with record id id.
  static TKey KeyOf(TDataCursor& cursor, const TRecordValues& values, uint32_t id = 0) {
    std::vector<uint8_t> record = EncodeRecord(*cursor.GetTable(), values);
    TDataCursor::SetRecordID(record.data(), id);
    TKey key(kKeyBufferSize, 0);
    cursor.BuildKey(record.data(), key.data(), record.data());
    key.resize(cursor.GetKeySize());
    return key;
  }

  static TKey CurrentKey(TDataCursor& cursor) {
    const uint8_t* key = cursor.GetCurrentKey();
    if (key == nullptr) return {};
    return TKey(key, key + cursor.GetKeySize());
  }

  static std::string NameOf(TDataCursor& cursor) {
    // The first text field of the record.
    const TRecordValues values = DecodeRecord(*cursor.GetTable(), cursor.GetCurrentRecordBuffer());
    for (const auto& value : values) {
      if (const auto* name = std::get_if<std::string>(&value)) return *name;
    }
    return {};
  }

  // The names the cursor shows from SetToBegin forward (or SetToEnd back).
  static std::vector<std::string> Walk(TDataCursor& cursor, bool backward = false) {
    std::vector<std::string> names;
    std::vector<uint8_t> buffer(cursor.GetRecordSize());
    if (backward) {
      cursor.SetToEnd();
      while (cursor.GetPriorRecord(buffer.data()) == 0) names.push_back(NameOf(cursor));
      std::reverse(names.begin(), names.end());
    } else {
      cursor.SetToBegin();
      while (cursor.GetNextRecord(buffer.data()) == 0) names.push_back(NameOf(cursor));
    }
    return names;
  }

  TEngineFixture Engine;
};

// --- Key comparison ----------------------------------------------------------

TEST_F(IndexOrderTest, KeysCompareByBytesLocaleDirectionAndNullParts) {
  struct TCase {
    const char* What;
    TIndexForm Form;
    TRecordValues Lower;
    TRecordValues Higher;
  };
  const std::string a = "a", b = "b", n = "n", enye = "\xF1", o = "o", aAcute = "\xE1";
  const TCase cases[] = {
      {"bytes", {"bytes"}, Row(a, 1), Row(b, 0)},
      {"bytes: n-tilde after o", {"bytes"}, Row(o, 1), Row(enye, 1)},
      {"bytes: second field", {"bytes"}, Row(a, -5), Row(a, 3)},
      {"bytes: null first", {"bytes"}, Row("", 9), Row(a, 0)},
      {"bytes, descending index", {"bytes", {1, 2}, true, true}, Row(b, 0), Row(a, 1)},
      {"bytes, descending second field",
       {"bytes", {1, 2}, true, false, true},
       Row(a, 3),
       Row(a, -5)},
      {"bytes, descending index: null last", {"bytes", {1, 2}, true, true}, Row(a, 0), Row("", 9)},
      {"Spanish: n-tilde between n and o",
       {"es", {1, 2}, true, false, false, kcNone, kSpanish},
       Row(enye, 1),
       Row(o, 1)},
      {"Spanish: n before n-tilde",
       {"es", {1, 2}, true, false, false, kcNone, kSpanish},
       Row(n, 9),
       Row(enye, 0)},
      {"Spanish: a-acute before b",
       {"es", {1, 2}, true, false, false, kcNone, kSpanish},
       Row(aAcute, 5),
       Row(b, 0)},
      {"Spanish, descending index",
       {"es", {1, 2}, true, true, false, kcNone, kSpanish},
       Row(o, 0),
       Row(enye, 0)},
      {"Spanish, descending second field",
       {"es", {1, 2}, true, false, true, kcNone, kSpanish},
       Row(enye, 7),
       Row(enye, 2)},
      {"Spanish: null first",
       {"es", {1, 2}, true, false, false, kcNone, kSpanish},
       Row("", 1),
       Row(a, 1)},
      {"Spanish, not unique: record id last",
       {"es", {1}, false, false, false, kcNone, kSpanish},
       Row(a, 1),
       Row(a, 1)},
  };
  int table = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    auto cursor = Open(c.Form, ("T" + std::to_string(++table)).c_str());
    const TKey lower = KeyOf(*cursor, c.Lower, 1);
    const TKey higher = KeyOf(*cursor, c.Higher, 2);
    const uint32_t size = cursor->GetKeySize();
    EXPECT_EQ(cursor->CompareKeys(lower.data(), higher.data(), size), -1);
    EXPECT_EQ(cursor->CompareKeys(higher.data(), lower.data(), size), 1);
    EXPECT_EQ(cursor->CompareKeys(lower.data(), lower.data(), size), 0);
  }
}

TEST_F(IndexOrderTest, SystemIndexKeysCompareByTheirOwnLayout) {
  auto cursor = Open({"es", {1, 2}, true, false, false, kcNone, kSpanish});
  // "Sys Deleted": status byte, then the record id, bytes in any language.
  cursor->SelectIndexNumber(kDeletedIndexSlot);
  const uint8_t active9[5] = {0, 0x80, 0, 0, 9};
  const uint8_t deleted1[5] = {1, 0x80, 0, 0, 1};
  EXPECT_EQ(cursor->CompareKeys(active9, deleted1, 5), -1);
  EXPECT_EQ(cursor->CompareKeys(deleted1, deleted1, 5), 0);
  // "Sys Text": 3 bytes, the word by the locale, then the record bytes.
  cursor->SelectIndexNumber(kTextIndexSlot);
  auto text = [](uint16_t field, const char* word, uint8_t record) {
    TKey key(kTextIndexKeySize, 0);
    key[0] = 1;
    key[1] = uint8_t(field >> 8);
    key[2] = uint8_t(field);
    std::memcpy(key.data() + 3, word, std::strlen(word));
    key[67] = record;
    return key;
  };
  EXPECT_EQ(cursor->CompareKeys(text(1, "\xD1U", 1).data(), text(1, "OSO", 1).data(), 68), -1);
  EXPECT_EQ(cursor->CompareKeys(text(2, "A", 1).data(), text(1, "Z", 1).data(), 68), 1);
  EXPECT_EQ(cursor->CompareKeys(text(1, "OSO", 2).data(), text(1, "OSO", 1).data(), 68), 1);
  EXPECT_EQ(cursor->CompareKeys(text(1, "OSO", 2).data(), text(1, "OSO", 1).data(), 64), 0);
}

// Every allocation of the process is counted while Counting is set (the
// address sanitizer's allocator reports each one; builds without it skip).
#ifdef __SANITIZE_ADDRESS__
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
std::atomic<bool> gCounting{false};
std::atomic<uint64_t> gAllocations{0};
void CountAllocation(const volatile void*, size_t) {
  if (gCounting) ++gAllocations;
}
void IgnoreFree(const volatile void*) {}
#endif

TEST_F(IndexOrderTest, KeyComparisonAllocatesNothing) {
#ifndef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "allocations are counted through the address sanitizer";
#else
  static const bool installed =
      __sanitizer_install_malloc_and_free_hooks(CountAllocation, IgnoreFree) != 0;
  ASSERT_TRUE(installed);
  const TIndexForm forms[] = {
      {"bytes", {1, 2}, false, true},
      {"es", {1, 2}, false, false, true, kcNone, kSpanish},
      {"es desc", {1, 2}, true, true, false, kcNone, kSpanish},
  };
  int table = 0;
  for (const TIndexForm& form : forms) {
    SCOPED_TRACE(form.Name);
    auto cursor = Open(form, ("A" + std::to_string(++table)).c_str());
    const TKey x = KeyOf(*cursor, Row(std::string(150, 'n') + "\xF1o", 4), 1);
    const TKey y = KeyOf(*cursor, Row(std::string(150, 'n') + "oso", 4), 2);
    const uint32_t size = cursor->GetKeySize();
    int sum = cursor->CompareKeys(x.data(), y.data(), size);  // the collator is opened here
    gAllocations = 0;
    gCounting = true;
    for (int i = 0; i < 1000; ++i) {
      sum += cursor->CompareKeys(x.data(), y.data(), size);
      sum += cursor->CompareKeys(y.data(), x.data(), size / 2);
    }
    gCounting = false;
    EXPECT_EQ(gAllocations.load(), 0u);
    EXPECT_NE(sum, 0);
  }
#endif
}

// --- Model of every index form ----------------------------------------------------

struct TModelCase {
  TIndexForm Form;
  uint32_t Operations;
};

void PrintTo(const TModelCase& c, std::ostream* out) {
  *out << c.Form.Name;
}

class IndexModelTest : public IndexOrderTest, public ::testing::WithParamInterface<TModelCase> {};

// Names from a small alphabet with accents, so that prefixes repeat and the
// locale's order differs from the bytes'; padded long so that the tree has
// at least three levels with a few hundred keys.
std::string RandomName(std::mt19937& random, uint8_t size) {
  static const char kLetters[] = {'a', 'b', 'n', 'o', 'z', '\xE1', '\xF1', 'N', 'O'};
  std::string name;
  const size_t length = 2 + random() % 3;
  for (size_t i = 0; i < length; ++i) name += kLetters[random() % sizeof kLetters];
  name.resize(size - 1, 'x');
  return name;
}

TEST_P(IndexModelTest, TreeSearchRangesAndNumbersFollowASortedModel) {
  const TModelCase& param = GetParam();
  auto cursor = Open(param.Form);
  TDataCursor& c = *cursor;
  std::mt19937 random(20260 + param.Operations);
  const uint32_t size = c.GetKeySize();
  const auto less = [&](const TKey& x, const TKey& y) {
    return c.CompareKeys(x.data(), y.data(), size) < 0;
  };
  // The model: every key with its record, sorted by the cursor's comparison.
  struct TEntry {
    TKey Key;
    uint32_t Record;
  };
  std::vector<TEntry> model;
  const auto lowerBound = [&](const TKey& key) {
    return std::lower_bound(model.begin(), model.end(), key,
                            [&](const TEntry& e, const TKey& k) { return less(e.Key, k); });
  };
  const auto add = [&](const TRecordValues& values) {
    const uint32_t record = test::AppendRow(c, values);
    std::vector<uint8_t> stored = EncodeRecord(*c.GetTable(), values);
    TRecord* loaded = nullptr;
    while (!c.GetRecordBuffer(record, loaded, {.Forward = true})) {
    }
    const uint32_t id = loaded->GetRecordID();
    c.UnpinRecord(loaded);
    TKey key = KeyOf(c, values, id);
    model.insert(lowerBound(key), {key, record});
  };
  const auto exists = [&](const TKey& key) {
    auto at = lowerBound(key);
    return at != model.end() && !less(key, at->Key);
  };

  for (uint32_t i = 0; i < 300; ++i) {
    const TRecordValues values = Row(RandomName(random, param.Form.NameSize), random() % 50);
    if (param.Form.Unique && exists(KeyOf(c, values))) continue;
    add(values);
  }
  // One descent to the first key fetches one page per level.
  const uint64_t fetched = c.GetPageFetchCount();
  c.GoToFirst();
  EXPECT_GE(c.GetPageFetchCount() - fetched, 3u);

  const auto checkWalks = [&] {
    ASSERT_EQ(c.GetRecordCount(), model.size());
    c.SetToBegin();
    std::vector<uint8_t> buffer(c.GetRecordSize());
    for (size_t i = 0; i < model.size(); ++i) {
      ASSERT_EQ(c.GetNextRecord(buffer.data()), 0);
      ASSERT_EQ(CurrentKey(c), model[i].Key) << "entry " << i;
      ASSERT_EQ(c.GetPhysicalRecordNumber(), model[i].Record);
      ASSERT_EQ(c.GetRecordNumber(), int32_t(i + 1));
    }
    EXPECT_EQ(c.GetNextRecord(buffer.data()), ORDO_EOF);
    for (size_t i = model.size(); i-- > 0;) {
      ASSERT_EQ(c.GetPriorRecord(buffer.data()), 0);
      ASSERT_EQ(CurrentKey(c), model[i].Key) << "entry " << i;
    }
    EXPECT_EQ(c.GetPriorRecord(buffer.data()), ORDO_BOF);
  };
  checkWalks();

  for (uint32_t op = 0; op < param.Operations; ++op) {
    const uint32_t kind = random() % 8;
    const TRecordValues values = Row(RandomName(random, param.Form.NameSize), random() % 50);
    if (kind == 0) {
      if (param.Form.Unique && exists(KeyOf(c, values))) continue;
      add(values);
      c.SetTableRecordCount(uint32_t(model.size()));
      c.RecalcRangeAndFilters();
    } else if (kind == 1 && !model.empty()) {
      const size_t at = random() % model.size();
      c.DeleteKey(model[at].Key.data());
      model.erase(model.begin() + at);
      c.SetTableRecordCount(uint32_t(model.size()));
      c.RecalcRangeAndFilters();
    } else if (kind == 2 && !model.empty()) {
      const size_t at = random() % model.size();
      const TEntry old = model[at];
      // A new key for the same record (its id at the key's end).
      TKey fresh = KeyOf(c, values);
      if (!param.Form.Unique) std::copy(old.Key.end() - 4, old.Key.end(), fresh.end() - 4);
      if (exists(fresh)) continue;
      c.ReplaceKey(old.Key.data(), fresh.data(), old.Record);
      model.erase(model.begin() + at);
      model.insert(lowerBound(fresh), {fresh, old.Record});
    } else if (kind == 3) {
      // Complete search (a unique key), nearest or not.
      if (!param.Form.Unique) continue;
      const TKey key =
          model.empty() || random() % 2 ? KeyOf(c, values) : model[random() % model.size()].Key;
      const bool nearest = random() % 2;
      c.SetToBegin();
      const bool found = c.FindKey(true, key.data(), -1, nearest, 0, nullptr);
      auto at = lowerBound(key);
      const bool expected = at != model.end() && !less(key, at->Key);
      ASSERT_EQ(found, expected);
      if (found || nearest) {
        const TKey want = at != model.end() ? at->Key : model.back().Key;
        ASSERT_EQ(CurrentKey(c), want);
        ASSERT_FALSE(c.GetEOF());
      }
    } else if (kind == 4) {
      // A two-character prefix of the name: the first key beginning with it.
      c.SetToBegin();
      const bool found =
          c.FindKey(false, EncodeRecord(*c.GetTable(), values).data(), 0, false, 2, nullptr);
      TKey probe = KeyOf(c, values);
      const uint32_t prefix = c.PartialKeyLength(0, 2);
      c.FillKeyTailInOrder(probe.data(), prefix, true);
      auto at = lowerBound(probe);
      const bool expected =
          at != model.end() && c.CompareKeys(at->Key.data(), probe.data(), prefix) == 0;
      ASSERT_EQ(found, expected);
      const TKey want = at != model.end() ? at->Key : model.back().Key;
      if (!model.empty()) {
        ASSERT_EQ(CurrentKey(c), want);
      }
    } else if (kind == 5) {
      // A range with partial or open ends.
      const bool openStart = random() % 3 == 0;
      const bool openEnd = random() % 3 == 0;
      const TRecordValues other = Row(RandomName(random, param.Form.NameSize), random() % 50);
      const std::vector<uint8_t> startRecord = EncodeRecord(*c.GetTable(), values);
      const std::vector<uint8_t> endRecord = EncodeRecord(*c.GetTable(), other);
      const int32_t fields = random() % 2 ? 1 : 2;
      c.SetRange(false, openStart ? nullptr : startRecord.data(), fields,
                 openEnd ? nullptr : endRecord.data(), fields);
      std::vector<TKey> inside;
      const auto bound = [&](const TRecordValues& v, bool open, bool first) {
        TKey key(size, 0);
        if (open) {
          c.FillKeyTailInOrder(key.data(), 0, first);
          return key;
        }
        key = KeyOf(c, v);
        const bool complete = param.Form.Unique && fields >= c.GetKeyFieldCount();
        if (!complete) c.FillKeyTailInOrder(key.data(), c.PartialKeyLength(fields, 0), first);
        return key;
      };
      const TKey start = bound(values, openStart, true);
      const TKey end = bound(other, openEnd, false);
      for (const TEntry& e : model) {
        if (!less(e.Key, start) && !less(end, e.Key)) inside.push_back(e.Key);
      }
      ASSERT_EQ(c.GetRecordCount(), inside.size());
      std::vector<uint8_t> buffer(c.GetRecordSize());
      c.SetToBegin();
      for (const TKey& key : inside) {
        ASSERT_EQ(c.GetNextRecord(buffer.data()), 0);
        ASSERT_EQ(CurrentKey(c), key);
      }
      ASSERT_EQ(c.GetNextRecord(buffer.data()), ORDO_EOF);
      for (size_t i = inside.size(); i-- > 0;) {
        ASSERT_EQ(c.GetPriorRecord(buffer.data()), 0);
        ASSERT_EQ(CurrentKey(c), inside[i]);
      }
      ASSERT_EQ(c.GetPriorRecord(buffer.data()), ORDO_BOF);
      for (int probe = 0; probe < 5 && !inside.empty(); ++probe) {
        const int32_t n = int32_t(1 + random() % inside.size());
        ASSERT_TRUE(c.SetToRecNo(n));
        ASSERT_EQ(CurrentKey(c), inside[n - 1]);
      }
      c.CancelRange();
      ASSERT_EQ(c.GetRecordCount(), model.size());
    } else if (kind == 6 && !model.empty()) {
      const int32_t n = int32_t(1 + random() % model.size());
      ASSERT_TRUE(c.SetToRecNo(n));
      ASSERT_EQ(c.GetRecordNumber(), n);
      ASSERT_EQ(CurrentKey(c), model[n - 1].Key);
      ASSERT_EQ(c.GetPhysicalRecordNumber(), model[n - 1].Record);
    } else if (kind == 7) {
      // Exact tests.
      if (model.empty()) continue;
      const TEntry& e = model[random() % model.size()];
      ASSERT_TRUE(c.KeyExists(e.Key.data()));
      ASSERT_TRUE(c.KeyExistsForRecord(e.Key.data(), e.Record));
      ASSERT_FALSE(c.KeyExistsForRecord(e.Key.data(), e.Record + 100000));
      ASSERT_EQ(c.IsDuplicateKey(e.Key.data()), param.Form.Unique);
    }
    if (op % 150 == 149) checkWalks();
  }
  checkWalks();
  // Deleting a key that is not there is a damaged index.
  TKey missing = KeyOf(c, Row("no est\xE1", 99), 777777);
  if (!exists(missing)) {
    EXPECT_EQ(ErrorCodeOf([&] { c.DeleteKey(missing.data()); }), ORDO_INDEXCORRUPT);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, IndexModelTest,
    ::testing::Values(
        TModelCase{{"unique"}, 700}, TModelCase{{"not unique", {1, 2}, false}, 700},
        TModelCase{{"descending", {1, 2}, true, true}, 500},
        TModelCase{{"field descending", {1, 2}, false, false, true}, 500},
        TModelCase{{"compressed", {1, 2}, false, false, false, kcBoth}, 500},
        TModelCase{{"Spanish", {1, 2}, true, false, false, kcNone, kSpanish}, 600},
        TModelCase{{"Spanish not unique descending", {1, 2}, false, true, false, kcNone, kSpanish},
                   500},
        TModelCase{
            {"Spanish field descending", {1, 2}, true, false, true, kcLeadingDuplicates, kSpanish},
            500},
        TModelCase{{"no key counts", {1, 2}, false, false, false, kcNone, 0, 200, true}, 300}),
    [](const ::testing::TestParamInfo<TModelCase>& info) {
      std::string name = info.param.Form.Name;
      std::replace(name.begin(), name.end(), ' ', '_');
      return name;
    });

// --- Range edges, leaves and page fetches ----------------------------------------

// A unique index on long names "0000120xxx...": ten apart, so that a name
// ending in 5 falls between two keys. Leaves hold about 19 keys.
class IndexLeavesTest : public IndexOrderTest {
 protected:
  static std::string Name(int n) {
    char text[16];
    std::snprintf(text, sizeof text, "%07d", n);
    std::string name(text);
    name.resize(199, 'x');
    return name;
  }
  void Fill(TDataCursor& c, int count) {
    for (int i = 1; i <= count; ++i) test::AppendRow(c, Row(Name(i * 10), i));
    // Leaf boundaries: a step onto another leaf fetches that leaf besides
    // the current one.
    Boundaries.clear();
    c.SetToBegin();
    std::vector<uint8_t> buffer(c.GetRecordSize());
    ASSERT_EQ(c.GetNextRecord(buffer.data()), 0);
    for (int i = 2; i <= count; ++i) {
      const uint64_t before = c.GetPageFetchCount();
      ASSERT_EQ(c.GetNextRecord(buffer.data()), 0);
      if (c.GetPageFetchCount() - before > 1) Boundaries.push_back(i);
    }
  }
  // The depth: a descent to the first key fetches one page per level.
  static uint64_t Depth(TDataCursor& c) {
    const uint64_t before = c.GetPageFetchCount();
    c.GoToFirst();
    return c.GetPageFetchCount() - before;
  }
  void SetNameRange(TDataCursor& c, const std::string* start, const std::string* end) {
    const std::vector<uint8_t> s =
        start ? EncodeRecord(*c.GetTable(), Row(*start, 0)) : std::vector<uint8_t>();
    const std::vector<uint8_t> e =
        end ? EncodeRecord(*c.GetTable(), Row(*end, 0)) : std::vector<uint8_t>();
    c.SetRange(false, start ? s.data() : nullptr, 1, end ? e.data() : nullptr, 1);
  }
  // Entries i at which a new leaf begins (the first key of each leaf but the
  // first).
  std::vector<int> Boundaries;
};

TEST_F(IndexLeavesTest, RangeEdgesBetweenAndInsideLeavesGiveOrdinalsAndStopOnTheRightKey) {
  auto cursor = Open({"leaves", {1}, true});
  TDataCursor& c = *cursor;
  Fill(c, 400);
  ASSERT_GE(Boundaries.size(), 10u);
  std::vector<uint8_t> buffer(c.GetRecordSize());
  const int first = Boundaries[3];  // the first key of a leaf
  // Start between the last key of one leaf and the first of the next.
  const std::string between = Name((first - 1) * 10 + 5);
  SetNameRange(c, &between, nullptr);
  EXPECT_EQ(c.GetRangeStart(), first);
  EXPECT_EQ(c.GetRecordCount(), uint32_t(400 - first + 1));
  c.SetToBegin();
  ASSERT_EQ(c.GetNextRecord(buffer.data()), 0);
  EXPECT_EQ(NameOf(c), Name(first * 10));
  EXPECT_EQ(c.GetRecordNumber(), 1);
  EXPECT_EQ(c.GetPriorRecord(buffer.data()), ORDO_BOF);
  // End between two leaves: the last record is the last key of the first.
  SetNameRange(c, nullptr, &between);
  EXPECT_EQ(c.GetRangeEnd(), first - 1);
  c.SetToEnd();
  ASSERT_EQ(c.GetPriorRecord(buffer.data()), 0);
  EXPECT_EQ(NameOf(c), Name((first - 1) * 10));
  EXPECT_EQ(c.GetRecordNumber(), first - 1);
  EXPECT_EQ(c.GetNextRecord(buffer.data()), ORDO_EOF);
  // End inside a leaf: forward stops with EOF, back lands on the last key.
  const std::string from = Name(first * 10);
  const std::string to = Name((first + 2) * 10 + 5);
  SetNameRange(c, &from, &to);
  EXPECT_EQ(Walk(c), (std::vector<std::string>{Name(first * 10), Name((first + 1) * 10),
                                               Name((first + 2) * 10)}));
  EXPECT_EQ(Walk(c, true), Walk(c));
  ASSERT_TRUE(c.SetToRecNo(3));
  EXPECT_EQ(NameOf(c), Name((first + 2) * 10));
  EXPECT_EQ(c.GetNextRecord(buffer.data()), ORDO_EOF);
  EXPECT_TRUE(c.GetEOF());
  ASSERT_EQ(c.GetPriorRecord(buffer.data()), 0);
  EXPECT_EQ(NameOf(c), Name((first + 2) * 10));
  EXPECT_FALSE(c.SetToRecNo(4));
  EXPECT_TRUE(c.GetEOF());
  EXPECT_FALSE(c.SetToRecNo(0));
  EXPECT_TRUE(c.GetBOF());
  EXPECT_EQ(c.GetCurrentRecord(buffer.data()), ORDO_BOF);
  // Start after every key, and start after end: nothing, number 0.
  for (const auto& bounds : {std::pair<std::string, std::string>{Name(9999), Name(99999)},
                             std::pair<std::string, std::string>{Name(300), Name(200)}}) {
    SetNameRange(c, &bounds.first, &bounds.second);
    EXPECT_EQ(c.GetRecordCount(), 0u);
    EXPECT_EQ(c.GetRecordNumber(), 0);
    EXPECT_EQ(c.GetCurrentRecord(buffer.data()), ORDO_NOCURRREC);
    c.SetToBegin();
    EXPECT_EQ(c.GetNextRecord(buffer.data()), ORDO_EOF);
    EXPECT_EQ(c.GetPriorRecord(buffer.data()), ORDO_BOF);
  }
  // Ordinals without a range.
  c.CancelRange();
  for (int n : {1, 17, first, 399, 400}) {
    ASSERT_TRUE(c.SetToRecNo(n));
    EXPECT_EQ(NameOf(c), Name(n * 10));
  }
}

// Before the first record of a range and after its last, the position stays
// on that record, as at the ends of the whole index: the key past the range,
// on another leaf here, is neither fetched nor its record read.
TEST_F(IndexLeavesTest, BeginAndEndOfARangeStayOnItsEdgeRecords) {
  auto cursor = Open({"leaves", {1}, true});
  TDataCursor& c = *cursor;
  Fill(c, 400);
  ASSERT_GE(Boundaries.size(), 10u);
  std::vector<uint8_t> buffer(c.GetRecordSize());
  const int first = Boundaries[3];    // the first key of a leaf
  const int last = Boundaries[5] - 1;  // the last key of another
  const std::string from = Name(first * 10);
  const std::string to = Name(last * 10);
  SetNameRange(c, &from, &to);
  const uint64_t depth = Depth(c);
  for (const bool atEnd : {false, true}) {
    SCOPED_TRACE(atEnd ? "end" : "begin");
    const uint64_t before = c.GetPageFetchCount();
    if (atEnd) {
      c.SetToEnd();
    } else {
      c.SetToBegin();
    }
    EXPECT_EQ(c.GetPageFetchCount() - before, depth);
    EXPECT_EQ(c.GetBOF(), !atEnd);
    EXPECT_EQ(c.GetEOF(), atEnd);
    const std::string& edge = atEnd ? to : from;
    EXPECT_EQ(NameOf(c), edge);
    // Nothing beyond the edge; the read the other way is the edge record.
    const auto read = [&](bool next) {
      return next ? c.GetNextRecord(buffer.data()) : c.GetPriorRecord(buffer.data());
    };
    EXPECT_EQ(read(atEnd), atEnd ? ORDO_EOF : ORDO_BOF);
    ASSERT_EQ(read(!atEnd), 0);
    EXPECT_EQ(NameOf(c), edge);
    EXPECT_EQ(c.GetRecordNumber(), atEnd ? last - first + 1 : 1);
  }
}

// The index takes most of the file's pages, and the filter shows only its
// last entries: going to the beginning walks back from the first visible
// entry to the start and forward again, more leaves in all than the file has
// pages, on a sound index.
TEST_F(IndexLeavesTest, AFilterShowingTheLastEntriesIsReachedFromEitherEnd) {
  auto cursor = Open({"leaves", {1}, true});
  TDataCursor& c = *cursor;
  Fill(c, 600);
  ASSERT_GE(Boundaries.size(), 20u);
  c.ActivateFilter(
      c.AddFilter("NUMERO > 595", nullptr, nullptr, nullptr, {.Estimate = true, .Limit = true}));
  const std::vector<std::string> expected = {Name(5960), Name(5970), Name(5980), Name(5990),
                                             Name(6000)};
  EXPECT_EQ(Walk(c), expected);
  EXPECT_EQ(Walk(c, true), expected);
  EXPECT_EQ(c.GetRecordCount(), 5u);
}

TEST_F(IndexLeavesTest, FirstLastRecordNumberAndRangePositionsFetchAboutTheTreeDepth) {
  for (const int count : {400, 7000}) {
    SCOPED_TRACE(count);
    auto cursor = Open({"leaves", {1}, true}, count == 400 ? "Hojas3" : "Hojas4");
    TDataCursor& c = *cursor;
    Fill(c, count);
    const uint64_t depth = Depth(c);
    EXPECT_EQ(depth, count == 400 ? 3u : 4u);
    const auto fetches = [&](const std::function<void()>& call) {
      const uint64_t before = c.GetPageFetchCount();
      call();
      return c.GetPageFetchCount() - before;
    };
    const std::string start = Name(count * 3 + 5);
    const std::string end = Name(count * 6 + 5);
    for (const bool ranged : {false, true}) {
      SCOPED_TRACE(ranged);
      if (ranged) SetNameRange(c, &start, &end);
      EXPECT_LE(fetches([&] { c.GoToFirst(); }), depth + 2);
      EXPECT_LE(fetches([&] { c.GoToLast(); }), depth + 2);
      for (int n : {1, 7, int(c.GetRecordCount() / 2), int(c.GetRecordCount())}) {
        EXPECT_LE(fetches([&] { c.SetToRecordNumber(n); }), depth + 2);
        EXPECT_EQ(c.GetRecordNumber(), n);
      }
      // Each bound of the range is one descent.
      EXPECT_LE(fetches([&] { c.ComputeRangePositions(); }), 2 * depth);
      // A move re-reads its leaf and the leaves it steps onto.
      c.SetToRecordNumber(2);
      EXPECT_LE(fetches([&] { c.MoveBy(1); }), 2u);
      const uint64_t walk = fetches([&] { c.MoveBy(100); });
      EXPECT_LE(walk, 1 + 100 / 9 + 1);
    }
  }
}

// --- Choosing the index ---------------------------------------------------------

TEST_F(IndexOrderTest, IndexChoiceKeepsTheRecordAndAnUnknownNameChangesNothing) {
  TTableLayout layout = test::SampleTableLayout();
  Engine.CreateTable("Temas", layout);
  {
    auto writer = Engine.OpenCursor("Temas");
    for (const char* name : {"d", "b", "e", "a", "c"})
      test::AppendRow(*writer, test::SampleRow(name, 1));
    test::DeleteRow(*writer, 3);
  }
  auto cursor = std::make_unique<TDataCursor>(Engine.Directory());
  cursor->SetTableName("Temas");
  cursor->OpenCursor();
  TDataCursor& c = *cursor;
  EXPECT_EQ(c.GetCurrentIndexNumber(), 0);
  EXPECT_EQ(Walk(c), (std::vector<std::string>{"d", "b", "a", "c"}));
  c.SetIndexName("PorNombre");
  EXPECT_EQ(Walk(c), (std::vector<std::string>{"a", "b", "c", "d"}));
  // The switch keeps the record; its number is its place in the new order.
  ASSERT_TRUE(c.SetToRecNo(4));
  EXPECT_EQ(NameOf(c), "d");
  c.SetIndexName("");
  EXPECT_EQ(NameOf(c), "d");
  EXPECT_EQ(c.GetRecordNumber(), 1);
  c.SetIndexName("PorNombre");
  c.SetCurrentIndexNumber(kPhysicalOrderIndex);
  EXPECT_TRUE(c.IsPhysicalOrder());
  EXPECT_EQ(NameOf(c), "d");
  // Physical order chosen by number: the name left is no longer current.
  c.SetIndexName("porNOMBRE");
  EXPECT_FALSE(c.IsPhysicalOrder());
  EXPECT_EQ(NameOf(c), "d");
  EXPECT_EQ(c.GetRecordNumber(), 4);
  // The same name in another case keeps the range.
  const std::vector<uint8_t> b = EncodeRecord(*c.GetTable(), test::SampleRow("b", 0));
  const std::vector<uint8_t> cc = EncodeRecord(*c.GetTable(), test::SampleRow("c", 0));
  c.SetRange(false, b.data(), 1, cc.data(), 1);
  ASSERT_EQ(c.GetRecordCount(), 2u);
  c.SetIndexName("PORNOMBRE");
  EXPECT_TRUE(c.GetRangeActive());
  EXPECT_EQ(Walk(c), (std::vector<std::string>{"b", "c"}));
  // An unknown name: 10022, index, range and record unchanged.
  ASSERT_TRUE(c.SetToRecNo(2));
  EXPECT_EQ(ErrorCodeOf([&] { c.SetIndexName("Nada"); }), ORDO_INVALIDINDEXNAME);
  EXPECT_EQ(c.GetIndexName(), "PorNombre");
  EXPECT_TRUE(c.GetRangeActive());
  EXPECT_EQ(c.GetRecordCount(), 2u);
  EXPECT_EQ(NameOf(c), "c");
  EXPECT_EQ(c.GetRecordNumber(), 2);
  // Bookmarks of index order go back to their record.
  std::vector<uint8_t> mark(c.GetBookmarkSize());
  c.GetBookmark(mark.data());
  c.SetToBegin();
  EXPECT_TRUE(c.SetToBookmark(mark.data(), false, false));
  EXPECT_EQ(NameOf(c), "c");
  // A clone keeps index, range and record.
  auto clone = c.CloneCursor();
  EXPECT_EQ(clone->GetIndexName(), "PorNombre");
  EXPECT_TRUE(clone->GetRangeActive());
  EXPECT_EQ(NameOf(*clone), "c");
  EXPECT_EQ(Walk(*clone), (std::vector<std::string>{"b", "c"}));
  clone.reset();
  // Index 0 of a table without a primary index is physical order.
  c.CancelRange();
  c.GetTable()->SetNoPrimaryIndex(true);
  c.SetIndexName("");
  EXPECT_TRUE(c.IsPhysicalOrder());
  EXPECT_EQ(Walk(c), (std::vector<std::string>{"d", "b", "a", "c"}));
}

TEST_F(IndexOrderTest, AnIndexSelectedAgainFollowsAChangedDescriptorOrAReloadedFieldList) {
  // A record change selects each index in turn and takes back the
  // properties it loaded for it before; after either change below they are
  // loaded anew, or keys would be built from fields no longer there.
  struct TCase {
    const char* What;
    std::function<void(TDataCursor&)> Change;
  };
  const TCase cases[] = {
      {"field list reloaded: B now an auto-increment field, read without a null byte",
       [](TDataCursor& c) {
         TFieldDescriptor b{};
         c.GetTableFieldDesc(2, b);
         b.SubType = efsAutoInc;
         c.SetTableFieldDesc(2, b);
         c.LoadFieldDescriptors();
       }},
      {"index descriptor changed: keyed on A",
       [](TDataCursor& c) {
         TIndexDescriptor index = c.GetIndexDesc(1);
         index.FieldNumbers[0] = 1;
         c.GetTable()->SetIndexDescriptor(1, index);
       }},
  };
  TTableLayout layout;
  layout.Fields = {{"A", eftInteger}, {"B", eftInteger}};
  layout.Primary = {"", {1}, true};
  layout.Secondary = {{"PorB", {2}, true}};
  int table = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string name = "Kept" + std::to_string(++table);
    Engine.CreateTable(name, layout);
    auto cursor = Engine.OpenCursor(name, true);
    // The record is laid out before the change: its bytes stay as they are.
    const std::vector<uint8_t> record = EncodeRecord(*cursor->GetTable(), {int64_t{7}, int64_t{9}});
    const auto key = [&] {
      TKey key(kKeyBufferSize, 0);
      cursor->BuildKey(record.data(), key.data(), record.data());
      key.resize(cursor->GetKeySize());
      return key;
    };
    cursor->SelectIndexNumber(1);
    const TKey before = key();
    cursor->SelectIndexNumber(0);
    c.Change(*cursor);
    cursor->SelectIndexNumber(1);
    const TKey selected = key();
    cursor->LoadIndexProperties();
    const TKey loaded = key();
    EXPECT_NE(loaded, before);
    EXPECT_EQ(selected, loaded);
  }
}

TEST_F(IndexOrderTest, EmptyTableAndEmptyRangeAnswerNoRecordBeforeFirstAndAfterLast) {
  auto cursor = Open({"empty", {1}, true});
  TDataCursor& c = *cursor;
  std::vector<uint8_t> buffer(c.GetRecordSize());
  EXPECT_EQ(c.GetCurrentRecord(buffer.data()), ORDO_NOCURRREC);
  EXPECT_EQ(c.GetNextRecord(buffer.data()), ORDO_EOF);
  EXPECT_EQ(c.GetPriorRecord(buffer.data()), ORDO_BOF);
  c.SetToEnd();
  EXPECT_EQ(c.GetCurrentRecord(buffer.data()), ORDO_NOCURRREC);
  EXPECT_FALSE(c.SetToRecNo(1));
  EXPECT_EQ(c.GetRecordNumber(), 0);
  EXPECT_FALSE(c.FindKey(false, buffer.data(), 0, true, 0, nullptr));
}

TEST_F(IndexOrderTest, AKeySearchThatFindsNothingWithoutNearestKeepsThePosition) {
  auto cursor = Open({"keep", {1}, true});
  TDataCursor& c = *cursor;
  for (const char* name : {"a", "c", "e"}) test::AppendRow(c, Row(name, 1));
  std::vector<uint8_t> buffer(c.GetRecordSize());
  const std::vector<uint8_t> b = EncodeRecord(*c.GetTable(), Row("b", 0));
  const std::vector<uint8_t> z = EncodeRecord(*c.GetTable(), Row("z", 0));
  c.SetToEnd();
  EXPECT_FALSE(c.FindKey(false, b.data(), 1, false, 0, nullptr));
  EXPECT_TRUE(c.GetEOF());
  EXPECT_EQ(c.GetPriorRecord(buffer.data()), 0);
  EXPECT_EQ(NameOf(c), "e");
  ASSERT_TRUE(c.SetToRecNo(1));
  EXPECT_FALSE(c.FindKey(false, z.data(), 1, false, 0, nullptr));
  EXPECT_EQ(NameOf(c), "a");
  // With nearest: the following key, or the last key (not EOF).
  EXPECT_FALSE(c.FindKey(false, b.data(), 1, true, 0, nullptr));
  EXPECT_EQ(NameOf(c), "c");
  EXPECT_FALSE(c.FindKey(false, z.data(), 1, true, 0, nullptr));
  EXPECT_EQ(NameOf(c), "e");
  EXPECT_FALSE(c.GetEOF());
}

// A cursor that steps along a leaf reads the leaf as another cursor of the
// process left it between two steps: keys added, removed or moved within
// the leaf (its key count unchanged), before, after or next to the
// cursor's entry; each record read is the one of the key the cursor stands
// on.
TEST_F(IndexOrderTest, StepsAlongALeafSeeAnotherCursorsChangesToIt) {
  struct TChange {
    const char* What;
    bool Backward;
    std::function<void(TDataCursor& writer, const std::vector<uint32_t>& slots)> Make;
    std::vector<std::string> Rest;
  };
  // Slots of "b", "d", "f", "h", "j", "l" in that order; the reader stands
  // on "d" going forward, on "j" going back.
  const auto rename = [](size_t row, const char* name) {
    return [row, name](TDataCursor& w, const std::vector<uint32_t>& slots) {
      test::ChangeRow(w, slots[row], Row(name, 1));
    };
  };
  const TChange changes[] = {
      {"a key added after the cursor's", false,
       [](TDataCursor& w, const std::vector<uint32_t>&) { test::AppendRow(w, Row("e", 1)); },
       {"e", "f", "h", "j", "l"}},
      {"a key added before the cursor's", false,
       [](TDataCursor& w, const std::vector<uint32_t>&) { test::AppendRow(w, Row("c", 1)); },
       {"f", "h", "j", "l"}},
      {"the next key removed", false,
       [](TDataCursor& w, const std::vector<uint32_t>& slots) { test::DeleteRow(w, slots[2]); },
       {"h", "j", "l"}},
      {"a later key moved next to the cursor's", false, rename(4, "e"), {"e", "f", "h", "l"}},
      {"the next key moved further on", false, rename(2, "k"), {"h", "j", "k", "l"}},
      {"an earlier key moved after the cursor's", false, rename(0, "g"), {"f", "g", "h", "j", "l"}},
      {"an earlier key moved next to the cursor's going back", true, rename(0, "i"),
       {"i", "h", "f", "d"}},
      {"the prior key moved further back", true, rename(3, "a"), {"f", "d", "b", "a"}},
  };
  for (const TChange& change : changes) {
    SCOPED_TRACE(change.What);
    const std::string table = std::string("Paso") + std::to_string(&change - changes);
    TDataTable* created = nullptr;
    ASSERT_EQ(Engine.Directory().CreateTable(table, DefinitionOf({"paso", {1}, true}), false,
                                             false, created),
              0);
    ASSERT_EQ(Engine.Directory().CloseTable(created), 0);
    TDataCursor writer(Engine.Directory());
    writer.SetTableName(table);
    writer.OpenCursor();
    std::vector<uint32_t> slots;
    for (const char* name : {"b", "d", "f", "h", "j", "l"})
      slots.push_back(test::AppendRow(writer, Row(name, 1)));
    TDataCursor reader(Engine.Directory());
    reader.SetTableName(table);
    reader.OpenCursor();
    reader.SetIndexName("Clave");
    std::vector<uint8_t> buffer(reader.GetRecordSize());
    const auto step = [&] {
      return change.Backward ? reader.GetPriorRecord(buffer.data())
                             : reader.GetNextRecord(buffer.data());
    };
    if (change.Backward) reader.SetToEnd(); else reader.SetToBegin();
    ASSERT_EQ(step(), 0);
    ASSERT_EQ(step(), 0);
    ASSERT_EQ(NameOf(reader), change.Backward ? "j" : "d");
    change.Make(writer, slots);
    std::vector<std::string> rest;
    while (step() == 0) {
      rest.push_back(NameOf(reader));
      const TRecordValues read = DecodeRecord(*reader.GetTable(), buffer.data());
      EXPECT_EQ(std::get<std::string>(read[0]), rest.back());
      EXPECT_EQ(CurrentKey(reader), KeyOf(reader, Row(rest.back(), 1)));
    }
    EXPECT_EQ(rest, change.Rest);
    reader.CloseCursor();
    writer.CloseCursor();
  }
}

TEST_F(IndexOrderTest, DescendingBookmarksCompareInIndexOrder) {
  auto cursor = Open({"desc", {1, 2}, true, true});
  TDataCursor& c = *cursor;
  for (const char* name : {"a", "b", "c"}) test::AppendRow(c, Row(name, 1));
  EXPECT_EQ(Walk(c), (std::vector<std::string>{"c", "b", "a"}));
  std::vector<uint8_t> first(c.GetBookmarkSize()), last(c.GetBookmarkSize());
  ASSERT_TRUE(c.SetToRecNo(1));
  c.GetBookmark(first.data());
  ASSERT_TRUE(c.SetToRecNo(3));
  c.GetBookmark(last.data());
  EXPECT_EQ(c.CompareBookmarks(first.data(), last.data()), -1);
  EXPECT_EQ(c.CompareBookmarks(last.data(), first.data()), 1);
  EXPECT_TRUE(c.SetToBookmark(first.data(), false, false));
  EXPECT_EQ(NameOf(c), "c");
}

// A key change goes down the tree once, changing the keys-below count of
// every inner entry it passes (a delete lowers, an insert raises it); when
// the leaf shows the change cannot be made the counts go back (from pages
// the small cache may have written out meanwhile): a delete of a key the
// index lacks raises 8965, an insert of a key it holds (words, whose
// inserts skip keys already there) does nothing, and every page of the
// index file is as it was.
TEST_F(IndexLeavesTest, AKeyChangeThatCannotBeMadeLeavesEveryPageAsItWas) {
  struct TCase {
    bool Insert;  // insert a key the index holds, else delete one it lacks
    int Number;   // the key's name
    bool Unique;  // the index's form
  };
  // Below the first key, between two keys, above the last; in a non-unique
  // index also a name the index holds with another record id. Inserts: the
  // first, a middle and the last key.
  const TCase cases[] = {{false, 5, true},     {false, 2005, true},  {false, 4015, true},
                         {false, 2000, false}, {false, 4015, false}, {true, 10, true},
                         {true, 2000, true},   {true, 4000, false}};
  for (const TCase& change : cases) {
    SCOPED_TRACE(change.Insert ? "insert" : "delete");
    SCOPED_TRACE(change.Number);
    SCOPED_TRACE(change.Unique);
    const std::string table = std::string(change.Insert ? "Hay" : "Falta") +
                              std::to_string(change.Number) + (change.Unique ? "U" : "");
    auto cursor = Open({"leaves", {1}, change.Unique}, table.c_str());
    TDataCursor& c = *cursor;
    Fill(c, 400);
    ASSERT_GE(Depth(c), 3u);
    TDataTable& files = *c.GetTable();
    files.FlushTableBuffers({.DataHeader = true, .IndexHeader = true, .BlobHeader = true});
    const std::string path = Engine.Path(table + ".IDX");
    const std::vector<uint8_t> before = test::FileBytes(path);
    if (change.Insert) {
      // The key as the index holds it (a non-unique one with its record id).
      const std::vector<uint8_t> record = EncodeRecord(*c.GetTable(), Row(Name(change.Number), 0));
      ASSERT_TRUE(c.FindKey(false, record.data(), 1, false, 0, nullptr));
      const TKey key = CurrentKey(c);
      EXPECT_FALSE(c.InsertKeyIfAbsent(key.data(), 9999));
    } else {
      const TKey key = KeyOf(c, Row(Name(change.Number), 0), 9999);
      EXPECT_EQ(ErrorCodeOf([&] { c.DeleteKey(key.data()); }), ORDO_INDEXCORRUPT);
    }
    files.FlushTableBuffers({.DataHeader = true, .IndexHeader = true, .BlobHeader = true});
    // The pages after the header (whose change counter the writes move on).
    const std::vector<uint8_t> after = test::FileBytes(path);
    ASSERT_EQ(after.size(), before.size());
    ASSERT_GT(before.size(), kIndexPageSize);
    EXPECT_TRUE(
        std::equal(before.begin() + kIndexPageSize, before.end(), after.begin() + kIndexPageSize));
    EXPECT_EQ(test::CheckTableContents(files), "");
    ASSERT_TRUE(c.SetToRecNo(200));
    EXPECT_EQ(NameOf(c), Name(2000));
  }
}

// --- A lost index file ---------------------------------------------------------------

TEST_F(IndexOrderTest, ALostIndexFileComesBackWithDeletedKeysAndTheRecordCount) {
  Engine.CreateTable("Temas", test::SampleTableLayout());
  {
    auto writer = Engine.OpenCursor("Temas");
    for (const char* name : {"a", "b", "c", "d", "e"})
      test::AppendRow(*writer, test::SampleRow(name, 1));
    test::DeleteRow(*writer, 2);
    test::DeleteRow(*writer, 4);
  }
  ASSERT_EQ(std::remove(Engine.Path("Temas.IDX").c_str()), 0);
  auto cursor = std::make_unique<TDataCursor>(Engine.Directory());
  cursor->SetTableName("Temas");
  cursor->OpenCursor();
  TDataTable& table = *cursor->GetTable();
  EXPECT_TRUE(table.HasNoPrimaryIndex());
  EXPECT_EQ(table.GetRecordCount(), 3u);
  EXPECT_TRUE(cursor->IsPhysicalOrder());
  EXPECT_EQ(Walk(*cursor), (std::vector<std::string>{"a", "c", "e"}));
  EXPECT_EQ(test::CheckTableContents(table), "");
  cursor->CloseCursor();
  cursor->OpenCursor();
  EXPECT_EQ(cursor->GetTable()->GetRecordCount(), 3u);
  EXPECT_EQ(test::CheckTableContents(*cursor->GetTable()), "");
}

}  // namespace
}  // namespace ordo
