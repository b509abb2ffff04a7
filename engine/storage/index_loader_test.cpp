#include "engine/storage/index_loader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/files/engine_error.h"
#include "engine/storage/index_file.h"
#include "engine/storage/testing/index_tree_fixture.h"
#include "engine/storage/testing/storage_fakes.h"
#include "platform/testing/os_faults.h"

namespace ordo {
namespace {

using platform::test::TOsCall;
using platform::test::TScopedOsFaults;
using test::ErrorCodeOf;
using test::TKeyBytes;
using test::TTreeFixture;
using test::TTreeOptions;

// Key number i of a test: big-endian i spread over the first bytes, a
// stretch of bytes shared with its neighbours (so compressed entries differ
// in length), zeros after it, and for a non-unique index the record number
// in the last 4 bytes. Keys rise with i.
TKeyBytes KeyOf(const TTreeOptions& o, uint32_t i, uint32_t recordNo) {
  TKeyBytes key(o.KeySize, 0);
  const uint32_t body = o.Unique ? o.KeySize : o.KeySize - 4u;
  for (uint32_t b = 0; b < 4 && b < body; ++b) key[b] = uint8_t(i >> (24 - 8 * b));
  const uint32_t run = body > 4 ? (i * 2654435761u >> 9) % (body - 4 + 1) : 0;
  for (uint32_t b = 0; b < run; ++b) key[4 + b] = b % 5 == 2 ? 0 : uint8_t('a' + (i + b) % 3);
  if (!o.Unique)
    for (uint32_t b = 0; b < 4; ++b) key[o.KeySize - 4 + b] = uint8_t(recordNo >> (24 - 8 * b));
  return key;
}

// Leaf capacity of an index that packs no keys.
uint32_t LeafCapacity(const TTreeOptions& o) {
  return kPageEntrySpace / (o.KeySize + 4u);
}

using TModel = std::map<TKeyBytes, uint32_t>;

std::string SameAsModel(const TTreeFixture& f, const TModel& model) {
  if (f.Entries.size() != model.size())
    return "tree holds " + std::to_string(f.Entries.size()) + " keys, model " +
           std::to_string(model.size());
  size_t i = 0;
  for (const auto& [key, record] : model) {
    if (f.Entries[i].first != key || f.Entries[i].second != record)
      return "entry " + std::to_string(i + 1) + " differs";
    ++i;
  }
  return {};
}

struct TLoadCase {
  const char* Name;
  TTreeOptions Options;
};

class IndexLoaderTest : public ::testing::TestWithParam<TLoadCase> {};

// The same keys loaded in bulk and inserted one by one give the same entries
// in the same order; the bulk tree passes the whole-tree check (fill limits,
// first keys and key counts of inner entries, level links, every page of
// the file in the tree), finds every key with the number of keys before it,
// and takes later inserts and deletes that keep it sound.
TEST_P(IndexLoaderTest, BuildsTheTreeTheTreeCodeKeeps) {
  const TTreeOptions& o = GetParam().Options;
  const uint32_t capacity = LeafCapacity(o);
  const bool counts = !o.NoKeyCounts && o.Slot != kTextIndexSlot;
  for (const uint32_t count :
       {0u, 1u, capacity, capacity + 1, 3 * capacity + 1, capacity * 12 + 5, 4000u}) {
    SCOPED_TRACE(std::to_string(count) + " keys");
    TTreeFixture bulk(o);
    TTreeFixture single(o);
    TModel model;
    {
      TIndexLoader loader(*bulk.File, bulk.Cursor.get());
      for (uint32_t i = 1; i <= count; ++i) {
        const TKeyBytes key = KeyOf(o, i * 4, i);
        loader.Add(key.data(), i);
        single.Cursor->InsertKey(key.data(), i);
        model.emplace(key, i);
      }
      const uint32_t root = loader.Finish();
      EXPECT_EQ(root, bulk.Root());
    }
    bulk.Reload();
    single.Reload();
    ASSERT_EQ(bulk.Check(), "");
    ASSERT_EQ(single.Check(), "");
    EXPECT_EQ(SameAsModel(bulk, model), "");
    EXPECT_EQ(bulk.Entries, single.Entries);
    EXPECT_EQ(bulk.FreePages, 0u);
    EXPECT_EQ(bulk.Root() == 0, count == 0);
    // Filled pages: the bulk tree never takes more pages than one by one.
    EXPECT_LE(bulk.File->GetLastPageNumber(), single.File->GetLastPageNumber());

    uint32_t place = 0;
    for (const auto& [key, record] : model) {
      if (place % 7 == 0 || place + 1 == model.size()) {
        uint32_t pointer = 0;
        uint32_t before = 0;
        ASSERT_TRUE(bulk.Cursor->FindKey(key.data(), pointer, before)) << "key " << place;
        EXPECT_EQ(pointer, record);
        if (counts) {
          EXPECT_EQ(before, place);
        }
      }
      ++place;
    }

    // Later changes on the loaded tree.
    std::mt19937 rng(count + 17u);
    for (uint32_t step = 0; step < 600; ++step) {
      if (rng() % 2 == 0 || model.empty()) {
        const uint32_t i = rng() % (count * 4 + 40) + 1;
        const TKeyBytes key = KeyOf(o, i, 100000 + step);
        if (model.count(key) != 0) continue;
        bulk.Cursor->InsertKey(key.data(), 100000 + step);
        model.emplace(key, 100000 + step);
      } else {
        auto it = model.begin();
        std::advance(it, rng() % model.size());
        ASSERT_TRUE(bulk.Cursor->DeleteKey(it->first.data()));
        model.erase(it);
      }
    }
    bulk.Reload();
    ASSERT_EQ(bulk.Check(), "");
    EXPECT_EQ(SameAsModel(bulk, model), "");
  }
}

// Keys handed in runs (AddRun, between single adds, runs that end on a
// page boundary, cross several pages or hold one key) give the tree the
// same keys one Add at a time give, page for page.
TEST_P(IndexLoaderTest, RunsBuildTheTreeKeyByKeyAddsBuild) {
  const TTreeOptions& o = GetParam().Options;
  const uint32_t capacity = LeafCapacity(o);
  struct TPiece {
    bool Run;
    uint32_t Keys;
  };
  const std::vector<std::vector<TPiece>> plans = {
      {{true, 1}},
      {{true, 3 * capacity + 7}},
      {{false, 2}, {true, capacity - 2}, {true, capacity}, {false, 1}, {true, 5}},
      {{true, capacity + 1}, {false, capacity / 2}, {true, 1}, {true, 2 * capacity}},
  };
  for (size_t p = 0; p < plans.size(); ++p) {
    SCOPED_TRACE("plan " + std::to_string(p));
    TTreeFixture runs(o);
    TTreeFixture single(o);
    TModel model;
    {
      TIndexLoader runLoader(*runs.File, runs.Cursor.get());
      TIndexLoader singleLoader(*single.File, single.Cursor.get());
      uint32_t next = 1;
      for (const TPiece& piece : plans[p]) {
        std::vector<TKeyBytes> keys;
        for (uint32_t k = 0; k < piece.Keys; ++k) keys.push_back(KeyOf(o, (next + k) * 4, next + k));
        if (piece.Run) {
          runLoader.AddRun(piece.Keys, next, [&](uint32_t i) { return keys[i].data(); });
        } else {
          for (uint32_t k = 0; k < piece.Keys; ++k) runLoader.Add(keys[k].data(), next + k);
        }
        for (uint32_t k = 0; k < piece.Keys; ++k) {
          singleLoader.Add(keys[k].data(), next + k);
          model.emplace(keys[k], next + k);
        }
        next += piece.Keys;
      }
      EXPECT_EQ(runLoader.KeyCount(), model.size());
      runLoader.Finish();
      singleLoader.Finish();
    }
    runs.Reload();
    single.Reload();
    ASSERT_EQ(runs.Check(), "");
    ASSERT_EQ(single.Check(), "");
    EXPECT_EQ(SameAsModel(runs, model), "");
    EXPECT_EQ(runs.Entries, single.Entries);
    EXPECT_EQ(runs.File->GetLastPageNumber(), single.File->GetLastPageNumber());
    EXPECT_EQ(runs.FreePages, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Indexes, IndexLoaderTest,
    ::testing::Values(TLoadCase{"Unique", {.KeySize = 10}},
                      TLoadCase{"NotUnique", {.KeySize = 12, .Unique = false}},
                      TLoadCase{"LargestKey", {.KeySize = 526, .Unique = false}},
                      TLoadCase{"LeadingPacked", {.KeySize = 40, .Mode = kcLeadingDuplicates}},
                      TLoadCase{"BothPacked", {.KeySize = 60, .Mode = kcBoth, .Unique = false}},
                      TLoadCase{"NoKeyCounts", {.KeySize = 16, .NoKeyCounts = true}},
                      TLoadCase{"TextSlot",
                                {.KeySize = 68, .Mode = kcBoth, .Slot = kTextIndexSlot}}),
    [](const auto& info) { return std::string(info.param.Name); });

// A key that does not rise above the one before (a repeat, or one out of
// order) is refused before it reaches a page, and the loader, never
// finished, gives its pages back: the index stays empty.
TEST(IndexLoaderRefusalTest, AKeyOutOfOrderIsRefused) {
  const TTreeOptions o{.KeySize = 10};
  for (const uint32_t offending : {5u, 3u}) {
    SCOPED_TRACE(offending);
    TTreeFixture f(o);
    {
      TIndexLoader loader(*f.File, f.Cursor.get());
      for (uint32_t i = 1; i <= 2000; ++i) loader.Add(KeyOf(o, i * 4, i).data(), i);
      const TKeyBytes last = KeyOf(o, 2000 * 4, 1);
      const TKeyBytes wrong = offending == 5u ? last : KeyOf(o, 3, 1);
      EXPECT_EQ(ErrorCodeOf([&] { loader.Add(wrong.data(), 9); }), ORDO_INDEXCORRUPT);
    }
    f.Reload();
    EXPECT_EQ(f.Root(), 0u);
    EXPECT_EQ(f.Check(), "");
    EXPECT_EQ(f.FreePages, f.File->GetLastPageNumber());
    EXPECT_GT(f.FreePages, 0u);
  }
}

// A run whose first key does not rise above the key before it is refused
// as a single key is, before any of the run reaches a page.
TEST(IndexLoaderRefusalTest, ARunStartingOutOfOrderIsRefused) {
  const TTreeOptions o{.KeySize = 10};
  TTreeFixture f(o);
  {
    TIndexLoader loader(*f.File, f.Cursor.get());
    for (uint32_t i = 1; i <= 100; ++i) loader.Add(KeyOf(o, i * 4, i).data(), i);
    const TKeyBytes low = KeyOf(o, 3, 1);
    EXPECT_EQ(ErrorCodeOf([&] { loader.AddRun(50, 101, [&](uint32_t) { return low.data(); }); }),
              ORDO_INDEXCORRUPT);
    EXPECT_EQ(loader.KeyCount(), 100u);
  }
  f.Reload();
  EXPECT_EQ(f.Root(), 0u);
  EXPECT_EQ(f.Check(), "");
}

// A write that fails while finished pages make room in the cache stops the
// load; the pages it took go onto the index's free chain (the check counts
// every page of the file as free), and the next load takes them again
// without growing the file.
TEST(IndexLoaderFaultTest, AFailedWriteLeavesEveryPageFreeForTheNextLoad) {
  const TTreeOptions o{.KeySize = 10, .Unique = false};
  const uint32_t count = 3000;
  const auto load = [&](TTreeFixture& f) {
    TIndexLoader loader(*f.File, f.Cursor.get());
    for (uint32_t i = 1; i <= count; ++i) loader.Add(KeyOf(o, i, i).data(), i);
    loader.Finish();
  };
  uint32_t cleanPages = 0;
  {
    TTreeFixture clean(o);
    load(clean);
    cleanPages = clean.File->GetLastPageNumber();
  }
  for (const int skip : {0, 3}) {
    SCOPED_TRACE(skip);
    TTreeFixture f(o);
    uint16_t code = 0;
    {
      TScopedOsFaults faults;
      faults.Add({TOsCall::Pwrite, EIO, skip, 1});
      code = ErrorCodeOf([&] { load(f); });
      EXPECT_EQ(faults.Injected(TOsCall::Pwrite), 1);
    }
    EXPECT_NE(code, 0);
    f.Reload();
    EXPECT_EQ(f.Root(), 0u);
    ASSERT_EQ(f.Check(), "");
    EXPECT_EQ(f.FreePages, f.File->GetLastPageNumber());

    const uint32_t pages = f.File->GetLastPageNumber();
    load(f);
    f.Reload();
    ASSERT_EQ(f.Check(), "");
    EXPECT_EQ(f.Entries.size(), count);
    EXPECT_EQ(f.File->GetLastPageNumber(), std::max(pages, cleanPages));
  }
}

}  // namespace
}  // namespace ordo
