#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/files/engine_error.h"
#include "engine/storage/index_file.h"
#include "engine/storage/index_page.h"
#include "engine/storage/testing/index_fakes.h"
#include "engine/storage/testing/index_tree_fixture.h"

namespace ordo {
namespace {

using test::ErrorCodeOf;
using test::TKeyBytes;
using test::TTreeFixture;
using test::TTreeOptions;

// Key of `size` bytes: the value big-endian in the first 4 bytes, then a run
// of value-dependent bytes of varying length (so compressed entries differ
// in size), zeros after it, and for a non-unique index the record id in the
// last 4 bytes.
TKeyBytes MakeKey(uint16_t size, bool unique, uint32_t value, uint32_t recordId = 0) {
  TKeyBytes key(size, 0);
  const uint32_t body = unique ? size : size - 4u;
  for (uint32_t i = 0; i < 4 && i < body; ++i) key[i] = uint8_t(value >> (24 - 8 * i));
  uint32_t h = value * 2654435761u;
  const uint32_t run = body > 4 ? (h >> 7) % (body - 4 + 1) : 0;
  for (uint32_t i = 0; i < run; ++i) {
    h = h * 1103515245u + 12345u;
    // Long stretches shared between neighbours, zero bytes inside.
    key[4 + i] = i % 7 == 3 ? 0 : uint8_t('A' + (h >> 16) % 3);
  }
  if (!unique)
    for (uint32_t i = 0; i < 4; ++i) key[size - 4 + i] = uint8_t(recordId >> (24 - 8 * i));
  return key;
}

// Keys in order with their record numbers, as a tree should hold them.
using TModel = std::map<TKeyBytes, uint32_t>;

std::string CompareWithModel(const TTreeFixture& f, const TModel& model) {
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

// Operations per configuration; MARVOLEN_BTREE_OPS scales the run.
uint32_t OperationCount() {
  if (const char* text = std::getenv("MARVOLEN_BTREE_OPS")) {
    const long n = std::strtol(text, nullptr, 10);
    if (n > 0) return uint32_t(n);
  }
  return 10000;
}

struct TModelCase {
  const char* Name;
  TTreeOptions Options;
  uint32_t ValueRange;
  uint32_t MinHeight = 3;
};

class TreeModelTest : public ::testing::TestWithParam<TModelCase> {};

// Random inserts and deletes against an ordered model. After every batch the
// whole tree is checked (order, parent keys, keys-below counts, fill limits,
// sibling links, free chain), compared with the model and looked up key by
// key with counts; then the pages are written and the cache dropped, so the
// next batch works on pages read back from disk.
TEST_P(TreeModelTest, RandomInsertsAndDeletesKeepTheTreeSound) {
  const TModelCase& c = GetParam();
  TTreeFixture f(c.Options);
  const uint16_t k = c.Options.KeySize;
  const bool unique = c.Options.Unique;
  std::mt19937 rng(20261212u + k + c.Options.Mode * 7u + (unique ? 1u : 0u));
  TModel model;
  uint32_t nextRecord = 1;
  uint32_t maxHeight = 0;
  const bool counts = !c.Options.NoKeyCounts && c.Options.Slot != kTextIndexSlot;
  const uint32_t total = OperationCount();
  const uint32_t batch = std::max<uint32_t>(total / 40, 50);

  for (uint32_t done = 0; done < total;) {
    // Grow over the first half, shrink over the second, with mixed steps.
    const bool growing = done < total * 6 / 10;
    const uint32_t insertPercent = growing ? 80 : 30;
    for (uint32_t b = 0; b < batch && done < total; ++b, ++done) {
      if (model.empty() || rng() % 100 < insertPercent) {
        const uint32_t value = rng() % c.ValueRange;
        const uint32_t record = nextRecord++;
        TKeyBytes key = MakeKey(k, unique, value, record);
        if (model.count(key) != 0) {
          // The index already holds it: a unique index would refuse it.
          uint32_t pointer = 0, before = 0;
          ASSERT_TRUE(f.Cursor->FindKey(key.data(), pointer, before));
          continue;
        }
        f.Cursor->InsertKey(key.data(), record);
        model.emplace(key, record);
      } else {
        // Delete the key at or after a random point, or a missing key.
        TKeyBytes probe = MakeKey(k, unique, rng() % c.ValueRange, rng() % 4 == 0 ? 0 : 1u);
        auto it = model.lower_bound(probe);
        if (it == model.end()) it = model.begin();
        if (rng() % 16 == 0) {
          TKeyBytes missing = MakeKey(k, unique, c.ValueRange + 5, nextRecord + 7);
          ASSERT_FALSE(f.Cursor->DeleteKey(missing.data()));
        }
        ASSERT_TRUE(f.Cursor->DeleteKey(it->first.data()));
        model.erase(it);
      }
    }
    ASSERT_EQ(f.Check(), "") << "after " << done << " operations";
    ASSERT_EQ(CompareWithModel(f, model), "") << "after " << done << " operations";
    maxHeight = std::max(maxHeight, f.Height);
    // Every 7th key is found with the number of keys before it.
    uint32_t rank = 0;
    for (const auto& [key, record] : model) {
      if (rank % 7 == 0) {
        uint32_t pointer = 0, before = 0;
        ASSERT_TRUE(f.Cursor->FindKey(key.data(), pointer, before));
        EXPECT_EQ(pointer, record);
        if (counts) {
          ASSERT_EQ(before, rank);
        }
      }
      ++rank;
    }
    f.Reload();
    ASSERT_EQ(f.Check(), "") << "read back after " << done << " operations";
  }
  EXPECT_GE(maxHeight, c.MinHeight) << "the run should grow the tree deeper";
  std::printf("%s: %u operations, height up to %u\n", c.Name, total, maxHeight);

  // Deleting every key leaves an empty index whose pages are all free.
  while (!model.empty()) {
    ASSERT_TRUE(f.Cursor->DeleteKey(model.begin()->first.data()));
    model.erase(model.begin());
  }
  ASSERT_EQ(f.Check(), "");
  EXPECT_EQ(f.Root(), 0u);
  EXPECT_EQ(f.FreePages, f.File->GetNextPageNumber(c.Options.Slot) - 1);
  f.Reload();
  ASSERT_EQ(f.Check(), "");
}

// Key size 128: uncompressed pages hold 31 leaf entries and 30 inner ones,
// compressed leaves about twice as many, so the trees grow three levels deep
// on a thousand or two keys.
const TModelCase kModelCases[] = {
    {"unique_none", {128, kcNone, true, false, 1, 16384}, 1u << 30},
    {"unique_leading", {128, kcLeadingDuplicates, true, false, 1, 16384}, 1u << 30},
    {"unique_trailing", {128, kcTrailingZeros, true, false, 1, 16384}, 1u << 30},
    {"unique_both", {128, kcBoth, true, false, 1, 65536}, 1u << 30},
    {"nonunique_none", {128, kcNone, false, false, 2, 16384}, 3000},
    {"nonunique_leading", {128, kcLeadingDuplicates, false, false, 2, 16384}, 3000},
    {"nonunique_trailing", {128, kcTrailingZeros, false, false, 2, 65536}, 3000},
    {"nonunique_both", {128, kcBoth, false, false, 2, 16384}, 3000},
    {"nocounts_both", {128, kcBoth, false, true, 3, 16384}, 3000},
    {"fulltext_slot", {68, kcBoth, true, false, 32, 16384}, 1u << 30, 2},
    // The longest keys: 522 key bytes and the record id.
    {"nonunique_526_none", {526, kcNone, false, false, 4, 16384}, 3000},
    {"nonunique_526_both", {526, kcBoth, false, false, 4, 16384}, 3000},
    {"primary_wide_keys", {200, kcNone, true, false, 0, 16384}, 1u << 30},
};

INSTANTIATE_TEST_SUITE_P(Modes, TreeModelTest, ::testing::ValuesIn(kModelCases),
                         [](const ::testing::TestParamInfo<TModelCase>& info) {
                           return std::string(info.param.Name);
                         });

// ---------------------------------------------------------------------------
// Single maintenance steps
// ---------------------------------------------------------------------------

TKeyBytes Value(uint32_t value, uint16_t size) {
  TKeyBytes key(size, 0);
  for (int i = 0; i < 4; ++i) key[i] = uint8_t(value >> (24 - 8 * i));
  return key;
}

TTreeOptions Plain(uint16_t keySize, uint8_t mode = kcNone) {
  TTreeOptions o;
  o.KeySize = keySize;
  o.Mode = mode;
  return o;
}

// Page numbers of the root's children, in order.
std::vector<uint32_t> Children(TTreeFixture& f) {
  std::vector<uint32_t> children;
  TPage* root = f.Page(f.Root());
  for (uint32_t i = 1; i <= root->KeyCount; ++i) children.push_back(root->GetEntryPointer(i));
  f.File->UnpinPage(root);
  return children;
}

uint32_t KeysOn(TTreeFixture& f, uint32_t page) {
  TPage* p = f.Page(page);
  const uint32_t n = p->KeyCount;
  f.File->UnpinPage(p);
  return n;
}

TEST(TreeMaintenanceTest, A292ndKeyOfSizeTenSplitsTheRootLeafInHalves) {
  TTreeFixture f(Plain(10));
  for (uint32_t i = 1; i <= 291; ++i) f.Cursor->InsertKey(Value(i * 10, 10).data(), i);
  ASSERT_EQ(f.Check(), "");
  EXPECT_EQ(f.Height, 1u);
  f.Cursor->InsertKey(Value(5, 10).data(), 999);
  ASSERT_EQ(f.Check(), "");
  EXPECT_EQ(f.Height, 2u);
  TPage* root = f.Page(f.Root());
  EXPECT_EQ(root->PageType, ptRoot);
  EXPECT_EQ(root->GetEntryKeyCount(1) + root->GetEntryKeyCount(2), 292u);
  f.File->UnpinPage(root);
  const std::vector<uint32_t> leaves = Children(f);
  ASSERT_EQ(leaves.size(), 2u);
  EXPECT_EQ(KeysOn(f, leaves[0]), 146u);
  EXPECT_EQ(KeysOn(f, leaves[1]), 146u);
}

TEST(TreeMaintenanceTest, FivePageEntriesSplitThreeToTwo) {
  // Key size 1000: four entries per page.
  TTreeFixture f(Plain(1000));
  // The fifth key goes in front (one after the last would stay alone).
  for (uint32_t i = 2; i <= 5; ++i) f.Cursor->InsertKey(Value(i, 1000).data(), i);
  f.Cursor->InsertKey(Value(1, 1000).data(), 1);
  ASSERT_EQ(f.Check(), "");
  const std::vector<uint32_t> leaves = Children(f);
  ASSERT_EQ(leaves.size(), 2u);
  EXPECT_EQ(KeysOn(f, leaves[0]), 3u);
  EXPECT_EQ(KeysOn(f, leaves[1]), 2u);
  // A split in the middle of a level relinks the old right neighbour.
  for (uint32_t i = 6; i <= 40; ++i) f.Cursor->InsertKey(Value(100 - i, 1000).data(), i);
  ASSERT_EQ(f.Check(), "");
  EXPECT_GE(f.Height, 3u);
}

TEST(TreeMaintenanceTest, KeysBelowEveryKeyGoInFrontAndSplitTheFirstLeaf) {
  TTreeFixture f(Plain(10));
  // The 292nd key goes in front: the root leaf splits in halves.
  for (uint32_t i = 2; i <= 292; ++i) f.Cursor->InsertKey(Value(1000 + i, 10).data(), i);
  f.Cursor->InsertKey(Value(1001, 10).data(), 1);
  ASSERT_EQ(f.Check(), "");
  ASSERT_EQ(f.Height, 2u);
  // The root's insert position for a key below all is 0; taking the new
  // first key up writes 1 back into the path.
  f.Cursor->InsertKey(Value(999, 10).data(), 500);
  f.Cursor->Path.SetLevel(1);
  EXPECT_EQ(f.Cursor->Path.GetPosition(), 1u);
  ASSERT_EQ(f.Check(), "");
  EXPECT_EQ(f.Entries.front().first, Value(999, 10));
  // Filling the first leaf from the front until it splits.
  for (uint32_t i = 1; i <= 150; ++i) f.Cursor->InsertKey(Value(999 - i, 10).data(), 500 + i);
  ASSERT_EQ(f.Check(), "");
  EXPECT_EQ(Children(f).size(), 3u);
  EXPECT_EQ(f.Entries.size(), 443u);
  uint32_t pointer = 0, before = 0;
  ASSERT_TRUE(f.Cursor->FindKey(Value(849, 10).data(), pointer, before));
  EXPECT_EQ(pointer, 650u);
  EXPECT_EQ(before, 0u);
}

TEST(TreeMaintenanceTest, DeletingTheOnlyKeyFreesTheRootForTheNextInsert) {
  TTreeFixture f(Plain(10, kcBoth));
  f.Cursor->InsertKey(Value(7, 10).data(), 1);
  const uint32_t page = f.Root();
  ASSERT_NE(page, 0u);
  ASSERT_TRUE(f.Cursor->DeleteKey(Value(7, 10).data()));
  EXPECT_EQ(f.Root(), 0u);
  EXPECT_EQ(f.File->GetFreePageHead(1), page);
  ASSERT_EQ(f.Check(), "");
  f.Reload();
  ASSERT_EQ(f.Check(), "");
  EXPECT_EQ(f.FreePages, 1u);
  f.Cursor->InsertKey(Value(8, 10).data(), 2);
  EXPECT_EQ(f.Root(), page);
  EXPECT_EQ(f.File->GetFreePageHead(1), 0u);
  ASSERT_EQ(f.Check(), "");
}

// Two leaves of 146 keys under a root (key size 10, 291 per leaf): the
// 292nd key goes in front, so the root leaf splits in halves.
void TwoLeaves(TTreeFixture& f) {
  for (uint32_t i = 2; i <= 292; ++i) f.Cursor->InsertKey(Value(i * 10, 10).data(), i);
  f.Cursor->InsertKey(Value(10, 10).data(), 1);
}

TEST(TreeMaintenanceTest, MergingTheLastTwoLeavesCollapsesTheRootIntoALeafRoot) {
  TTreeFixture f(Plain(10));
  TwoLeaves(f);
  const std::vector<uint32_t> leaves = Children(f);
  const uint32_t oldRoot = f.Root();
  // The right leaf drops below 145 keys: it merges into the left one, and
  // the root with one child left gives way to it.
  ASSERT_TRUE(f.Cursor->DeleteKey(Value(2920, 10).data()));
  ASSERT_EQ(f.Check(), "");
  EXPECT_EQ(f.Height, 2u);
  ASSERT_TRUE(f.Cursor->DeleteKey(Value(2910, 10).data()));
  ASSERT_EQ(f.Check(), "");
  EXPECT_EQ(f.Height, 1u);
  EXPECT_EQ(f.Root(), leaves[0]);
  TPage* root = f.Page(f.Root());
  EXPECT_EQ(root->PageType, ptRootLeaf);
  EXPECT_EQ(root->KeyCount, 290u);
  EXPECT_EQ(root->PriorPage, 0u);
  EXPECT_EQ(root->NextPage, 0u);
  f.File->UnpinPage(root);
  EXPECT_EQ(f.FreePages, 2u);
  EXPECT_EQ(f.File->GetFreePageHead(1), oldRoot);
  f.Reload();
  ASSERT_EQ(f.Check(), "");
}

TEST(TreeMaintenanceTest, AnUnderfullLeafBorrowsFromTheFullerSibling) {
  // Borrowing from the left: the right leaf underflows next to a full one.
  {
    TTreeFixture f(Plain(10));
    TwoLeaves(f);
    for (uint32_t i = 1; i <= 100; ++i) f.Cursor->InsertKey(Value(i * 10 + 5, 10).data(), 1000 + i);
    const std::vector<uint32_t> leaves = Children(f);
    ASSERT_EQ(KeysOn(f, leaves[0]), 246u);
    ASSERT_TRUE(f.Cursor->DeleteKey(Value(2920, 10).data()));
    ASSERT_TRUE(f.Cursor->DeleteKey(Value(2910, 10).data()));
    ASSERT_EQ(f.Check(), "");
    EXPECT_EQ(KeysOn(f, leaves[0]), 195u);
    EXPECT_EQ(KeysOn(f, leaves[1]), 195u);
  }
  // Borrowing from the right: the first leaf underflows.
  {
    TTreeFixture f(Plain(10));
    TwoLeaves(f);
    for (uint32_t i = 1; i <= 100; ++i)
      f.Cursor->InsertKey(Value(2000 + i * 10 + 5, 10).data(), 1000 + i);
    const std::vector<uint32_t> leaves = Children(f);
    ASSERT_EQ(KeysOn(f, leaves[1]), 246u);
    ASSERT_TRUE(f.Cursor->DeleteKey(Value(10, 10).data()));
    ASSERT_TRUE(f.Cursor->DeleteKey(Value(20, 10).data()));
    ASSERT_EQ(f.Check(), "");
    EXPECT_EQ(KeysOn(f, leaves[0]), 195u);
    EXPECT_EQ(KeysOn(f, leaves[1]), 195u);
    EXPECT_EQ(f.Entries.front().first, Value(30, 10));
  }
}

TEST(TreeMaintenanceTest, CompressedHalvesAreBalancedByPackedSize) {
  // Mode 2, key size 200: a key without zero bytes packs into 205 bytes, a
  // key of four value bytes into 9. Twenty wide keys and twenty narrow ones
  // make the page split in halves by count; the half of the wide keys alone
  // would pack into 4100 bytes and gives one of them to the other half.
  struct TCase {
    const char* Name;
    uint32_t FirstWide;  // the wide keys' values: below or above the narrow ones
    uint32_t Last;       // the wide key that goes in 40th (not after every other)
    uint32_t LeftKeys;
    uint32_t RightKeys;
  };
  const TCase cases[] = {
      {"wide keys first: the left half gives its last entry away", 1, 20, 19, 21},
      {"wide keys last: the right half gives its first entry away", 2001, 2010, 21, 19},
  };
  auto wide = [](uint32_t v) {
    TKeyBytes key(200, 'W');
    for (int i = 0; i < 4; ++i) key[i] = uint8_t(v >> (24 - 8 * i));
    return key;
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTreeFixture f(Plain(200, kcTrailingZeros));
    for (uint32_t v = c.FirstWide; v < c.FirstWide + 20; ++v)
      if (v != c.Last) f.Cursor->InsertKey(wide(v).data(), v);
    for (uint32_t v = 1000; v < 1020; ++v) f.Cursor->InsertKey(Value(v, 200).data(), v);
    ASSERT_EQ(f.Check(), "");
    ASSERT_EQ(f.Height, 1u);
    // The 40th key makes the page split.
    f.Cursor->InsertKey(wide(c.Last).data(), c.Last);
    ASSERT_EQ(f.Check(), "");
    const std::vector<uint32_t> leaves = Children(f);
    ASSERT_EQ(leaves.size(), 2u);
    EXPECT_EQ(KeysOn(f, leaves[0]), c.LeftKeys);
    EXPECT_EQ(KeysOn(f, leaves[1]), c.RightKeys);
    f.Reload();
    ASSERT_EQ(f.Check(), "");
  }
}

// The key counts of every page of each level, the root's level first, each
// level left to right along its sibling links; with each level's capacity.
struct TLevel {
  std::vector<uint32_t> Keys;
  std::vector<uint32_t> Packed;  // compressed leaves' packed sizes
  uint32_t Capacity = 0;
};
std::vector<TLevel> Levels(TTreeFixture& f) {
  std::vector<TLevel> levels;
  uint32_t first = f.Root();
  while (first != 0) {
    TLevel level;
    uint32_t child = 0;
    for (uint32_t number = first; number != 0;) {
      TPage* page = f.Page(number);
      if (page == nullptr) break;
      level.Keys.push_back(page->KeyCount);
      level.Packed.push_back(page->PackedSize);
      level.Capacity = page->IsCompressed() ? 0 : page->GetCapacity();
      if (number == first && !page->IsLeaf()) child = page->GetEntryPointer(1);
      number = page->NextPage;
      f.File->UnpinPage(page);
    }
    levels.push_back(std::move(level));
    first = child;
  }
  return levels;
}

TEST(TreeMaintenanceTest, AnAscendingRunLeavesFullPagesOnlyAtTheRightEdge) {
  // A key that goes in after every other key of the last leaf splits it
  // into the full leaf and a new leaf with that key alone; any other split
  // (an inner page's too) divides the page in halves. Keys 1000 + 3i in the order the
  // case gives (an index of key size 10 takes 291 entries a page, 128: 31
  // on a leaf, 30 on an inner page).
  // Interleaved: ten ascending runs side by side (the i-th key in the run
  // of i mod 10), each going in at the end of its run, inside the level.
  enum TOrder { kAscending, kDescending, kAscendingBelowATop, kInterleaved };
  struct TCase {
    const char* Name;
    uint16_t KeySize;
    bool Unique;
    TOrder Order;
    uint32_t Count;
    // Every leaf (inner page) but its level's edge page full, else none
    // (not checked for interleaved runs, whose last run fills its leaves).
    bool LeavesFull;
    bool InnerFull;
    uint8_t Mode = kcNone;
    // Pages written and read back every so many keys: the inserts then
    // meet leaves held packed (a compressed one splits on its packed form).
    uint32_t ReloadEvery = 0;
  };
  const TCase cases[] = {
      {"ascending, key size 10", 10, true, kAscending, 3000, true, false},
      {"ascending, key size 128 (three levels)", 128, true, kAscending, 2000, true, false},
      {"ascending, not unique", 128, false, kAscending, 2000, true, false},
      {"descending: each split in halves", 128, true, kDescending, 2000, false, false},
      {"ascending below a top key: halves", 128, true, kAscendingBelowATop, 2000, false, false},
      {"interleaved ascending runs", 128, true, kInterleaved, 2000, false, false},
      // A key of four value bytes and zeros packs into at most 10 bytes.
      {"ascending, compressed", 128, true, kAscending, 3000, true, false, kcBoth},
      {"ascending, compressed, read back", 128, true, kAscending, 3000, true, false, kcBoth, 97},
      {"descending, compressed, read back", 128, true, kDescending, 3000, false, false, kcBoth,
       97},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTreeOptions options = Plain(c.KeySize, c.Mode);
    options.Unique = c.Unique;
    TTreeFixture f(options);
    const auto key = [&](uint32_t i, uint32_t step = 0) {
      const uint32_t at = c.Order == kInterleaved ? (i % 10) * c.Count + i / 10 : i;
      TKeyBytes k = Value(1000 + 3 * at + step, c.KeySize);
      if (!c.Unique)
        for (uint32_t b = 0; b < 4; ++b) k[c.KeySize - 4 + b] = uint8_t(i >> (24 - 8 * b));
      return k;
    };
    TModel model;
    const auto insert = [&](uint32_t i, uint32_t record) {
      const TKeyBytes k = key(i);
      f.Cursor->InsertKey(k.data(), record);
      model.emplace(k, record);
    };
    if (c.Order == kAscendingBelowATop) insert(c.Count + 10, 1);
    for (uint32_t n = 0; n < c.Count; ++n) {
      insert(c.Order == kDescending ? c.Count - 1 - n : n, n + 2);
      if (c.ReloadEvery != 0 && n % c.ReloadEvery == 0) f.Reload();
    }
    ASSERT_EQ(f.Check(), "");
    ASSERT_EQ(CompareWithModel(f, model), "");
    const std::vector<TLevel> levels = Levels(f);
    ASSERT_GE(levels.size(), 2u);
    ASSERT_EQ(levels.size(), f.Height);
    for (size_t l = 0; l < levels.size(); ++l) {
      const TLevel& level = levels[l];
      SCOPED_TRACE("level " + std::to_string(l + 1));
      // The root's level has one page; each other level's edge page (the
      // last, or for the descending run the first) takes what is left.
      const size_t edge = c.Order == kDescending ? 0 : level.Keys.size() - 1;
      for (size_t i = 0; i < level.Keys.size(); ++i) {
        if (i == edge || c.Order == kInterleaved) continue;
        const bool full = l + 1 == levels.size() ? c.LeavesFull : c.InnerFull;
        if (level.Capacity == 0) {
          if (full)
            EXPECT_GT(level.Packed[i], kPageEntrySpace - 10) << "page " << i + 1;
          else
            EXPECT_LE(level.Packed[i], kPageEntrySpace / 2 + 10) << "page " << i + 1;
        } else if (full) {
          EXPECT_EQ(level.Keys[i], level.Capacity) << "page " << i + 1;
        } else {
          EXPECT_LE(level.Keys[i], level.Capacity / 2 + 1) << "page " << i + 1;
        }
      }
    }
    // The highest keys deleted one by one: a last leaf below half takes
    // entries from its left sibling or goes into it.
    for (uint32_t n = 0; n < 40; ++n) {
      const TKeyBytes highest = model.rbegin()->first;
      ASSERT_TRUE(f.Cursor->DeleteKey(highest.data()));
      model.erase(highest);
      ASSERT_EQ(f.Check(), "") << "after deleting " << n + 1;
    }
    ASSERT_EQ(CompareWithModel(f, model), "");
    // Keys in the middle of the full pages split them in halves again.
    for (uint32_t i = 0; i + 1 < c.Count; i += 7) {
      const TKeyBytes k = key(i, 1);
      f.Cursor->InsertKey(k.data(), 100000 + i);
      model.emplace(k, 100000 + i);
    }
    ASSERT_EQ(f.Check(), "");
    ASSERT_EQ(CompareWithModel(f, model), "");
    f.Reload();
    ASSERT_EQ(f.Check(), "");
    ASSERT_EQ(CompareWithModel(f, model), "");
  }
}

// The ascending key that splits a full root leaf goes alone into the new
// last leaf; deleting it empties that leaf, which goes into its left
// sibling, and so do the deletes past it (down to half the first leaf).
TEST(TreeMaintenanceTest, ALastLeafOfOneKeyEmptiedGoesIntoItsLeftSibling) {
  for (const uint32_t deletes : {1u, 2u, 146u}) {
    SCOPED_TRACE(std::to_string(deletes) + " deleted");
    TTreeFixture f(Plain(10));
    TModel model;
    // Key size 10: 291 entries a page, so the 292nd key splits the root.
    for (uint32_t n = 0; n < 292; ++n) {
      const TKeyBytes k = Value(1000 + 3 * n, 10);
      f.Cursor->InsertKey(k.data(), n + 2);
      model.emplace(k, n + 2);
    }
    ASSERT_EQ(f.Check(), "");
    const std::vector<uint32_t> leaves = Children(f);
    ASSERT_EQ(leaves.size(), 2u);
    EXPECT_EQ(KeysOn(f, leaves[0]), 291u);
    EXPECT_EQ(KeysOn(f, leaves[1]), 1u);
    for (uint32_t n = 0; n < deletes; ++n) {
      const TKeyBytes highest = model.rbegin()->first;
      ASSERT_TRUE(f.Cursor->DeleteKey(highest.data()));
      model.erase(highest);
      ASSERT_EQ(f.Check(), "") << "after deleting " << n + 1;
    }
    ASSERT_EQ(CompareWithModel(f, model), "");
    f.Reload();
    ASSERT_EQ(f.Check(), "");
    ASSERT_EQ(CompareWithModel(f, model), "");
  }
}

TEST(TreeMaintenanceTest, RootSplitAwayFromTheFirstLevelIsRefused) {
  TTreeFixture f(Plain(1000));
  for (uint32_t i = 1; i <= 4; ++i) f.Cursor->InsertKey(Value(i, 1000).data(), i);
  TPage* root = f.Page(f.Root());
  TKeyPath& path = f.Cursor->Path;
  path.Reset();
  ASSERT_TRUE(path.Down(77));
  path.SetPosition(4);
  EXPECT_EQ(ErrorCodeOf([&] { root->InsertPageKey(f.Cursor.get(), Value(9, 1000).data(), 1, 9); }),
            ORDO_TABLEFULL);
  f.File->UnpinPage(root);
}

TEST(TreeMaintenanceTest, AMissingSiblingIsReportedAsCorruption) {
  TTreeFixture f(Plain(1000));
  for (uint32_t i = 1; i <= 5; ++i) f.Cursor->InsertKey(Value(i, 1000).data(), i);
  const std::vector<uint32_t> leaves = Children(f);
  ASSERT_EQ(leaves.size(), 2u);
  TPage* right = f.Page(leaves[1]);
  right->SetPriorPage(0);
  f.File->UnpinPage(right);
  // The right leaf drops to one key (below 4 div 2) and finds no left page.
  EXPECT_EQ(ErrorCodeOf([&] { f.Cursor->DeleteKey(Value(5, 1000).data()); }), ORDO_INDEXCORRUPT);
}

TEST(TreeMaintenanceTest, KeyPathStaysWithinItsLevels) {
  TKeyPath path;
  path.Reset();
  path.SetPosition(3);
  path.Up();
  EXPECT_EQ(path.GetLevel(), 1u);
  EXPECT_FALSE(path.HasParent());
  for (uint32_t level = 2; level <= TKeyPath::kMaxLevels; ++level) ASSERT_TRUE(path.Down(level));
  EXPECT_FALSE(path.Down(99));
  EXPECT_EQ(path.GetLevel(), 64u);
  EXPECT_EQ(path.GetParent(), 64u);
  path.SetLevel(200);
  EXPECT_EQ(path.GetLevel(), 64u);
  path.SetLevel(0);
  EXPECT_EQ(path.GetLevel(), 1u);
  EXPECT_EQ(path.GetPosition(), 3u);
}

// ---------------------------------------------------------------------------
// Key changes on a leaf's packed form
// ---------------------------------------------------------------------------

// The stand-in cursor under a byte order: ascending (1) or descending (-1).
class TOrderedCursor : public test::TTreeTestCursor {
 public:
  TOrderedCursor(TIndexFile& file, uint8_t index, int order)
      : TTreeTestCursor(file, index), Order(order) {}
  int CompareKeys(const uint8_t* a, const uint8_t* b, uint32_t length) override {
    return Order * TTreeTestCursor::CompareKeys(a, b, length);
  }
  int KeyByteOrder() const override { return Order; }
  int Order;
};

struct TPackedCase {
  const char* Name;
  uint16_t KeySize;
  uint8_t Mode;
  bool Unique;
  int Order;
};

// Keys of the root leaf's packed image, in page order.
std::vector<TKeyBytes> LeafKeys(TPage& page) {
  std::vector<TKeyBytes> keys;
  for (uint32_t i = 1; i <= page.KeyCount; ++i) {
    const uint8_t* key = page.GetEntryKey(i);
    keys.emplace_back(key, key + page.KeySize);
  }
  return keys;
}

TKeyBytes Image(TPage& page) {
  TKeyBytes image(kIndexPageSize, 0);
  page.WritePage(image.data());
  return image;
}

class PackedEditTest : public ::testing::TestWithParam<TPackedCase> {
 protected:
  // A root leaf with the keys of values 0 .. count - 1 (each non-unique value
  // under two record ids), written and read back: held as packed.
  void Load(test::TTreeFixture& f, TOrderedCursor& cursor, uint32_t count) {
    const TPackedCase& c = GetParam();
    for (uint32_t v = 0; v < count; ++v) {
      for (uint32_t id = 1; id <= (c.Unique ? 1u : 2u); ++id) {
        TKeyBytes key = KeyOf(v, id);
        cursor.InsertKey(key.data(), v * 10 + id);
      }
    }
    f.Reload();
  }
  // Neighbouring values share long runs; under one value the ids differ
  // only in the last bytes (past 254 shared bytes on the wide keys).
  TKeyBytes KeyOf(uint32_t value, uint32_t id) const {
    const TPackedCase& c = GetParam();
    return MakeKey(c.KeySize, c.Unique, 1000 + value * 3, id);
  }
};

// Every insert and remove made on the packed form gives the very page (its
// image byte for byte) and key path the unpacked entries and the tree
// maintenance give; what needs more than the leaf is left to them.
TEST_P(PackedEditTest, ChangesOnThePackedFormMatchTheUnpackedPath) {
  const TPackedCase& c = GetParam();
  test::TTreeFixture f({c.KeySize, c.Mode, c.Unique, false, 1, 16384});
  TOrderedCursor cursor(*f.File, 1, c.Order);
  const uint32_t values = c.KeySize > 100 ? 5 : 12;
  Load(f, cursor, values);
  uint32_t changed = 0;
  // Keys below, between, equal to and above the ones held.
  std::vector<TKeyBytes> probes;
  for (uint32_t v = 0; v <= values; ++v)
    for (uint32_t id : {1u, 2u, 3u}) probes.push_back(KeyOf(v, id));
  probes.push_back(MakeKey(c.KeySize, c.Unique, 0, 1));
  for (const TKeyBytes& key : probes) {
    for (const bool insert : {true, false}) {
      SCOPED_TRACE(std::string(insert ? "insert" : "remove") + " of a key of value " +
                   std::to_string(key[0] << 24 | key[1] << 16 | key[2] << 8 | key[3]));
      TPage* page = f.Page(f.Root());
      ASSERT_NE(page, nullptr);
      ASSERT_TRUE(page->IsPackedOnly());
      TPage slow(f.File.get());
      slow.Assign(*page);
      // The unpacked path on a copy.
      uint32_t pos = 0;
      const bool present = slow.FindKey(&cursor, key.data(), pos);
      bool slowChanged = false;
      uint32_t slowPosition = 0;
      TPage::TPackedChange expected = TPage::TPackedChange::Changed;
      if (insert && present) {
        expected = TPage::TPackedChange::Present;
      } else if (!insert && !present) {
        expected = TPage::TPackedChange::Absent;
      } else if (insert) {
        slow.FindInsertPosition(&cursor, key.data(), pos);
        cursor.Path.Reset();
        cursor.Path.SetPosition(pos);
        uint32_t at = pos;
        slow.InsertEntry(key.data(), at);
        slow.SetEntryPointer(at, 77);
        slow.UpdateCompressionAfterInsert(at);
        if (pos == 0 || slow.IsFull()) {
          expected = TPage::TPackedChange::NotPacked;
        } else {
          // The same insert through the tree maintenance.
          slow.Assign(*page);
          slow.InsertPageKey(&cursor, key.data(), 1, 77);
          slowChanged = true;
        }
      } else {
        const bool twin = pos < slow.KeyCount &&
                          std::memcmp(slow.GetEntryKey(pos + 1), key.data(), c.KeySize) == 0;
        if (pos == 1 || slow.KeyCount < 3 || twin) {
          expected = TPage::TPackedChange::NotPacked;
        } else {
          cursor.Path.Reset();
          cursor.Path.SetPosition(pos);
          slow.DeletePageKey(&cursor);
          slowChanged = true;
        }
      }
      slowPosition = cursor.Path.GetPosition();
      const TKeyBytes before = Image(*page);
      cursor.Path.Reset();
      cursor.Path.SetPosition(0);
      const TPage::TPackedChange result = insert
                                              ? page->InsertPackedKey(&cursor, key.data(), 77, true)
                                              : page->RemovePackedKey(&cursor, key.data());
      EXPECT_EQ(result, expected);
      if (slowChanged && result == TPage::TPackedChange::Changed) {
        ++changed;
        EXPECT_TRUE(page->IsModified());
        EXPECT_TRUE(page->IsPackedOnly());
        EXPECT_EQ(cursor.Path.GetPosition(), slowPosition);
        EXPECT_EQ(page->KeyCount, slow.KeyCount);
        EXPECT_EQ(page->PackedSize, slow.PackedSize);
        EXPECT_EQ(Image(*page), Image(slow));
        // Unpacked, the page holds the same entries.
        EXPECT_EQ(LeafKeys(*page), LeafKeys(slow));
      } else {
        EXPECT_EQ(Image(*page), before) << "a change left to the usual way changes nothing";
      }
      f.File->UnpinPage(page);
      // The next probe starts from the page as stored.
      f.File->DiscardPages(false);
    }
  }
  EXPECT_GT(changed, values) << "most probes change the packed form";
}

// A run of packed changes on one leaf, its image written and read back
// between some of them, leaves the keys of an ordered model; an equal pair
// is left to the usual way.
TEST_P(PackedEditTest, RunsOfPackedChangesKeepTheLeafInOrder) {
  const TPackedCase& c = GetParam();
  test::TTreeFixture f({c.KeySize, c.Mode, c.Unique, false, 1, 16384});
  TOrderedCursor cursor(*f.File, 1, c.Order);
  const uint32_t values = c.KeySize > 100 ? 5 : 12;
  Load(f, cursor, values);
  const auto less = [&](const TKeyBytes& a, const TKeyBytes& b) {
    return c.Order > 0 ? a < b : b < a;
  };
  std::vector<TKeyBytes> model;
  for (uint32_t v = 0; v < values; ++v)
    for (uint32_t id = 1; id <= (c.Unique ? 1u : 2u); ++id) model.push_back(KeyOf(v, id));
  std::sort(model.begin(), model.end(), less);
  std::mt19937 rng(7u + c.KeySize + c.Mode);
  uint32_t packed = 0;
  for (int step = 0; step < 60; ++step) {
    TPage* page = f.Page(f.Root());
    ASSERT_NE(page, nullptr);
    const TKeyBytes key = KeyOf(rng() % (values + 1), 1 + rng() % 3);
    const auto at = std::lower_bound(model.begin(), model.end(), key, less);
    const bool present = at != model.end() && *at == key;
    cursor.Path.Reset();
    TPage::TPackedChange result;
    if (rng() % 2 == 0) {
      result = page->InsertPackedKey(&cursor, key.data(), 5, true);
      if (result == TPage::TPackedChange::Changed) model.insert(at, key);
      EXPECT_EQ(result == TPage::TPackedChange::Present, present) << "step " << step;
    } else {
      result = page->RemovePackedKey(&cursor, key.data());
      if (result == TPage::TPackedChange::Changed) model.erase(at);
      EXPECT_EQ(result == TPage::TPackedChange::Absent, !present) << "step " << step;
    }
    if (result == TPage::TPackedChange::Changed) ++packed;
    f.File->UnpinPage(page);
    if (step % 5 == 4) f.Reload();
  }
  f.Reload();
  TPage* page = f.Page(f.Root());
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(LeafKeys(*page), model);
  f.File->UnpinPage(page);
  EXPECT_GT(packed, 20u);

  // Two equal keys: removing one is the binary search's choice.
  cursor.Path.Reset();
  const TKeyBytes twin = model[model.size() / 2];
  cursor.InsertKey(twin.data(), 9);
  f.Reload();
  page = f.Page(f.Root());
  cursor.Path.Reset();
  EXPECT_EQ(page->RemovePackedKey(&cursor, twin.data()), TPage::TPackedChange::NotPacked);
  EXPECT_EQ(page->KeyCount, model.size() + 1);
  f.File->UnpinPage(page);
}

// The bytes of a file.
TKeyBytes FileBytes(const std::string& path) {
  TKeyBytes bytes;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    uint8_t chunk[4096];
    size_t read = 0;
    while ((read = std::fread(chunk, 1, sizeof chunk, file)) > 0)
      bytes.insert(bytes.end(), chunk, chunk + read);
    std::fclose(file);
  }
  return bytes;
}

// Inserts a key absent from the tree as a post does: a leaf held as read
// takes it on its packed form, a split of a leaf below the root included;
// what the packed form leaves goes the usual way. Answers what the leaf's
// packed form did (NotPacked for a leaf not so held).
TPage::TPackedChange InsertAsPost(test::TTreeFixture& f, TOrderedCursor& cursor,
                                  const TKeyBytes& key, uint32_t pointer) {
  cursor.Path.Reset();
  uint32_t number = f.Root();
  for (;;) {
    TPage* page = f.Page(number);
    if (page == nullptr) throw std::runtime_error("page not read");
    uint32_t pos = 0;
    if (page->IsLeaf()) {
      TPage::TPackedChange result = TPage::TPackedChange::NotPacked;
      if (page->IsPackedOnly()) result = page->InsertPackedKey(&cursor, key.data(), pointer, true);
      if (result == TPage::TPackedChange::Splits &&
          !page->InsertPackedSplit(&cursor, key.data(), pointer))
        result = TPage::TPackedChange::NotPacked;
      if (result == TPage::TPackedChange::NotPacked) {
        page->FindInsertPosition(&cursor, key.data(), pos);
        cursor.Path.SetPosition(pos);
        page->InsertPageKey(&cursor, key.data(), 1, pointer);
      }
      f.File->UnpinPage(page);
      return result;
    }
    page->FindInsertPosition(&cursor, key.data(), pos);
    cursor.Path.SetPosition(pos);
    const uint32_t e = std::max<uint32_t>(pos, 1);
    page->SetEntryKeyCount(e, page->GetEntryKeyCount(e) + 1);
    const uint32_t child = page->GetEntryPointer(e);
    f.File->UnpinPage(page);
    if (!cursor.Path.Down(number)) throw std::runtime_error("tree too deep");
    number = child;
  }
}

// Keys put into two like trees, one as a post puts them (leaves held as
// read, split on their packed form) and one the usual way, leave the same
// index file byte for byte and the same key path after each insert; the
// post's tree checks out.
TEST_P(PackedEditTest, PackedSplitsLeaveTheFileTheUsualWayLeaves) {
  const TPackedCase& c = GetParam();
  test::TTreeFixture post({c.KeySize, c.Mode, c.Unique, false, 1, 16384});
  test::TTreeFixture usual({c.KeySize, c.Mode, c.Unique, false, 1, 16384});
  TOrderedCursor postCursor(*post.File, 1, c.Order);
  TOrderedCursor usualCursor(*usual.File, 1, c.Order);
  const uint32_t keys = c.KeySize > 100 ? 300 : 900;
  // Distinct keys in a random order, so that leaves everywhere in the tree
  // fill and split, their first entries and the last leaf's included.
  std::vector<TKeyBytes> order;
  for (uint32_t n = 0; n < keys; ++n) order.push_back(KeyOf(n / 2, 1 + n % 2));
  std::mt19937 rng(11u + c.KeySize + c.Mode);
  std::shuffle(order.begin(), order.end(), rng);
  if (c.Unique) {
    std::sort(order.begin(), order.end());
    order.erase(std::unique(order.begin(), order.end()), order.end());
    std::shuffle(order.begin(), order.end(), rng);
  }
  // Then a run of keys above all, ascending: each goes in after every
  // other key of the last leaf (in a descending index, before every other
  // key of the first).
  for (uint32_t n = 0; n < keys / 2; ++n) order.push_back(KeyOf(keys + n, 1));
  uint32_t splits = 0;
  for (size_t n = 0; n < order.size(); ++n) {
    SCOPED_TRACE("insert " + std::to_string(n));
    uint32_t pointer = 0;
    uint32_t before = 0;
    if (post.Root() != 0 && postCursor.FindKey(order[n].data(), pointer, before)) continue;
    TPage::TPackedChange result = TPage::TPackedChange::NotPacked;
    if (post.Root() == 0) {
      postCursor.InsertKey(order[n].data(), uint32_t(n + 1));
    } else {
      result = InsertAsPost(post, postCursor, order[n], uint32_t(n + 1));
    }
    usualCursor.InsertKey(order[n].data(), uint32_t(n + 1));
    if (result == TPage::TPackedChange::Splits) ++splits;
    EXPECT_EQ(postCursor.Path.GetLevel(), usualCursor.Path.GetLevel());
    EXPECT_EQ(postCursor.Path.GetPosition(), usualCursor.Path.GetPosition());
    // Every third insert finds its leaf in the cache as the one before left
    // it; the others read it back.
    if (n % 3 != 1) {
      post.Reload();
      usual.Reload();
      ASSERT_EQ(FileBytes(post.File->FileName), FileBytes(usual.File->FileName));
    }
  }
  post.Reload();
  usual.Reload();
  EXPECT_EQ(FileBytes(post.File->FileName), FileBytes(usual.File->FileName));
  // The tree check walks in ascending order.
  if (c.Order > 0) {
    EXPECT_EQ(post.Check(), "");
  }
  EXPECT_GT(splits, 3u) << "leaves split on their packed form";
}

const TPackedCase kPackedCases[] = {
    {"fulltext_both", 68, kcBoth, true, 1},
    {"nonunique_both_descending", 68, kcBoth, false, -1},
    {"unique_leading", 40, kcLeadingDuplicates, true, 1},
    {"nonunique_trailing_descending", 40, kcTrailingZeros, false, -1},
    {"nonunique_trailing", 40, kcTrailingZeros, false, 1},
    // Past 254 shared bytes d is held at 254.
    {"wide_both", 300, kcBoth, false, 1},
    {"wide_leading_descending", 300, kcLeadingDuplicates, false, -1},
};

INSTANTIATE_TEST_SUITE_P(Modes, PackedEditTest, ::testing::ValuesIn(kPackedCases),
                         [](const ::testing::TestParamInfo<TPackedCase>& info) {
                           return std::string(info.param.Name);
                         });

}  // namespace
}  // namespace ordo
