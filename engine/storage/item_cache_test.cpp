#include "engine/storage/item_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace ordo {
namespace {

struct TTestItem : TCacheItem {
  int Payload = 0;      // stands for the item's bytes
  int Recycled = 0;     // times handed out again
  uint32_t Stored = 0;  // a stored copy of the number (like a record's header word)
  bool Upper = false;   // kept outside the budget by a cache that retains items
  bool Retainable() const override { return Upper; }
  void Renumber(uint32_t number) override {
    TCacheItem::Renumber(number);
    Stored = number;
  }
  void Recycle() override {
    TCacheItem::Recycle();
    Payload = 0;
    Upper = false;
    ++Recycled;
  }
  // Like an item that reloads its bytes and clears its own flag.
  void Reload() { modified_ = false; }
};

class TTestBackEnd : public TCacheBackEnd<TTestItem> {
 public:
  TItemCache<TTestItem>* Cache = nullptr;
  bool MayWrite = true;
  int FailOnWrite = 0;  // 1-based write call that fails, 0 = none
  int WriteCalls = 0;
  std::vector<std::vector<uint32_t>> Runs;       // numbers of each successful run
  std::vector<std::pair<uint32_t, int>> OnDisk;  // number, payload written

  void WriteRun(std::span<TTestItem* const> run) override {
    ++WriteCalls;
    if (WriteCalls == FailOnWrite) throw std::runtime_error("disk full");
    std::vector<uint32_t> numbers;
    for (TTestItem* item : run) {
      EXPECT_TRUE(item->IsModified()) << "flags must still be set while the run is written";
      numbers.push_back(item->GetNumber());
      OnDisk.emplace_back(item->GetNumber(), item->Payload);
    }
    Runs.push_back(numbers);
  }
  bool WriteDirtyForReuse() override { return !KeepsModified && MayWrite && Cache->WriteDirty(); }
  bool KeepsModifiedItems() const override { return KeepsModified; }
  [[noreturn]] void RaiseCacheCorrupt() override { RaiseEngineError(ORDO_FILECORRUPT); }
  bool KeepsModified = false;  // a transaction's changes: kept beyond the budget
  size_t InFile = 0;           // items the file holds (0: not known)
  size_t ItemsInFile() const override { return InFile; }
};

class ItemCacheTest : public ::testing::Test {
 protected:
  ItemCacheTest()
      : pool_(3, [] { return std::make_unique<TTestItem>(); }), cache_(pool_, backEnd_, {4, 8}) {
    backEnd_.Cache = &cache_;
    cache_.SetCapacity(4);
  }

  // Numbers in recency order, most recent first.
  std::vector<uint32_t> Recency() const {
    std::vector<uint32_t> out;
    for (TTestItem* item = cache_.MostRecent(); item != nullptr; item = cache_.OlderThan(item)) {
      out.push_back(item->GetNumber());
    }
    return out;
  }
  std::vector<uint32_t> Numbers() const {
    std::vector<uint32_t> out;
    cache_.ForEach([&](const TTestItem& item) { out.push_back(item.GetNumber()); });
    return out;
  }
  void Fill(std::initializer_list<uint32_t> numbers) {
    for (uint32_t n : numbers) cache_.Add(n)->Payload = static_cast<int>(n) * 10;
  }

  TTestBackEnd backEnd_;
  TItemPool<TTestItem> pool_;
  TItemCache<TTestItem> cache_;
};

TEST_F(ItemCacheTest, KeepsNumbersSortedAndRecencyOrdered) {
  Fill({7, 2, 9, 4});
  EXPECT_EQ(Numbers(), (std::vector<uint32_t>{2, 4, 7, 9}));
  EXPECT_EQ(Recency(), (std::vector<uint32_t>{4, 9, 2, 7}));
  EXPECT_EQ(cache_.Peek(9)->Stored, 9u);

  // A hit moves the item to the most recent end; Peek does not.
  ASSERT_NE(cache_.Find(7), nullptr);
  EXPECT_EQ(Recency(), (std::vector<uint32_t>{7, 4, 9, 2}));
  ASSERT_NE(cache_.Peek(2), nullptr);
  EXPECT_EQ(Recency(), (std::vector<uint32_t>{7, 4, 9, 2}));
  EXPECT_EQ(cache_.Find(3), nullptr);
  EXPECT_EQ(cache_.Peek(3), nullptr);

  // Adding a number already cached is a corrupt cache, not a second copy.
  EXPECT_THROW(cache_.Add(4), EOrdoEngineError);
  EXPECT_EQ(cache_.Count(), 4u);
}

TEST_F(ItemCacheTest, FullCacheReusesLeastRecentCleanUnpinnedItem) {
  Fill({1, 2, 3, 4});  // recency: 4 3 2 1
  cache_.Peek(1)->Pin();
  cache_.Peek(2)->SetModified(true);
  backEnd_.MayWrite = false;
  TTestItem* fresh = cache_.Add(10);
  // 1 is pinned and 2 modified: 3 is the least recent reusable one.
  EXPECT_EQ(Numbers(), (std::vector<uint32_t>{1, 2, 4, 10}));
  EXPECT_EQ(fresh->Payload, 0);
  EXPECT_EQ(fresh->Stored, 10u);
  EXPECT_EQ(fresh->Recycled, 1);
  EXPECT_EQ(Recency().front(), 10u);
  EXPECT_EQ(cache_.Capacity(), 4u);
  EXPECT_EQ(backEnd_.WriteCalls, 0);
}

TEST_F(ItemCacheTest, NothingReusableWritesDirtyItemsOrGrows) {
  Fill({1, 2, 3, 4});
  cache_.Peek(1)->Pin();
  for (uint32_t n : {2u, 3u, 4u}) cache_.Peek(n)->SetModified(true);

  // Writes allowed: the dirty items are written (one run 2..4) and then reused.
  cache_.Add(5);
  EXPECT_EQ(backEnd_.Runs, (std::vector<std::vector<uint32_t>>{{2, 3, 4}}));
  EXPECT_EQ(cache_.Count(), 4u);
  EXPECT_EQ(cache_.Capacity(), 4u);
  EXPECT_EQ(cache_.Peek(2), nullptr);  // least recent clean one went

  // Writes refused (a transaction keeps its changes): the capacity grows.
  for (uint32_t n : {3u, 4u, 5u}) cache_.Peek(n)->SetModified(true);
  backEnd_.MayWrite = false;
  cache_.Add(6);
  EXPECT_EQ(cache_.Count(), 5u);
  EXPECT_EQ(cache_.Capacity(), 12u);
  for (uint32_t n : {1u, 3u, 4u, 5u, 6u}) EXPECT_NE(cache_.Peek(n), nullptr) << n;
}

TEST_F(ItemCacheTest, KeptModifiedItemsLeaveTheBudgetToCleanOnes) {
  // A transaction's changes stay in memory beyond the budget: the clean
  // items a read-ahead brings share the budget only among themselves.
  backEnd_.KeepsModified = true;
  for (uint32_t n = 1; n <= 10; ++n) cache_.Add(n)->SetModified(true);
  EXPECT_EQ(cache_.ModifiedCount(), 10u);
  EXPECT_EQ(cache_.BudgetedCount(), 0u);
  EXPECT_EQ(cache_.Capacity(), 4u);
  for (uint32_t n = 20; n < 24; ++n) cache_.Add(n);
  EXPECT_EQ(cache_.BudgetedCount(), 4u);
  for (uint32_t n = 20; n < 24; ++n) EXPECT_NE(cache_.Peek(n), nullptr) << n;
  // A fifth clean item takes the least recent clean one's place, never a
  // modified one's.
  cache_.Add(24);
  EXPECT_EQ(cache_.Peek(20), nullptr);
  for (uint32_t n = 1; n <= 10; ++n) EXPECT_NE(cache_.Peek(n), nullptr) << n;
  EXPECT_EQ(cache_.Count(), 14u);
  EXPECT_EQ(backEnd_.WriteCalls, 0);

  // Written (the commit), the items count again: the next add and a trim
  // bring the cache back to its budget.
  backEnd_.KeepsModified = false;
  cache_.WriteDirty();
  EXPECT_EQ(cache_.ModifiedCount(), 0u);
  EXPECT_EQ(cache_.BudgetedCount(), 14u);
  cache_.Add(30);
  EXPECT_EQ(cache_.Count(), 4u);
  EXPECT_NE(cache_.Peek(30), nullptr);
  cache_.Peek(30)->SetModified(true);
  EXPECT_EQ(cache_.ModifiedCount(), 1u);
  // Items leaving the cache take their flag out of the count.
  cache_.Discard();
  EXPECT_EQ(cache_.ModifiedCount(), 0u);
}

TEST_F(ItemCacheTest, WritesDirtyItemsInRunsSkippingPinnedAndRegion) {
  cache_.SetCapacity(20);
  Fill({1, 3, 4, 5, 7, 8, 9, 12});
  struct Case {
    const char* name;
    std::vector<uint32_t> dirty;
    std::vector<uint32_t> pinned;
    uint32_t regionFirst, regionCount;
    std::vector<std::vector<uint32_t>> runs;
  };
  const Case cases[] = {
      {"two runs", {3, 4, 5, 9}, {}, 0, 0, {{3, 4, 5}, {9}}},
      {"pinned splits a run", {3, 4, 5}, {4}, 0, 0, {{3}, {5}}},
      {"gap in numbers splits", {5, 7, 8}, {}, 0, 0, {{5}, {7, 8}}},
      {"region holds its dirty items", {3, 4, 5, 9}, {}, 4, 6, {{3}}},
      {"nothing dirty", {}, {}, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backEnd_.Runs.clear();
    for (uint32_t n : c.dirty) cache_.Peek(n)->SetModified(true);
    for (uint32_t n : c.pinned) cache_.Peek(n)->Pin();
    cache_.SetRegion(c.regionFirst, c.regionCount);
    EXPECT_EQ(cache_.WriteDirty(), !c.runs.empty());
    EXPECT_EQ(backEnd_.Runs, c.runs);
    // Held-back items stay modified; written ones are clean.
    cache_.ClearRegion();
    for (uint32_t n : c.pinned) cache_.Peek(n)->Unpin();
    backEnd_.Runs.clear();
    cache_.WriteDirty();
    size_t heldBack = 0;
    for (const auto& run : backEnd_.Runs) heldBack += run.size();
    size_t written = 0;
    for (const auto& run : c.runs) written += run.size();
    EXPECT_EQ(heldBack + written, c.dirty.size());
  }
}

// Write-back finds the few items marked modified last without looking
// through the cache; whatever those hints say after items were written,
// marked again, pinned or dropped, it writes every modified item and only
// those.
TEST_F(ItemCacheTest, WriteOutOfRecentlyModifiedItemsMissesNoneAndAddsNone) {
  struct Step {
    enum { Mark, Clean, Pin, Drop } What;
    uint32_t Number;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::vector<uint32_t>> runs;
  };
  using S = Step;
  const Case cases[] = {
      {"one item among many", {{S::Mark, 23}}, {{23}}},
      {"more items than hints", {{S::Mark, 30}, {S::Mark, 2}, {S::Mark, 17}, {S::Mark, 3},
                                 {S::Mark, 9}, {S::Mark, 40}},
       {{2, 3}, {9}, {17}, {30}, {40}}},
      // 5 was marked first; marks of other items pushed it out of the hints,
      // which now name 12 twice.
      {"hints repeat an item and lost another",
       {{S::Mark, 5}, {S::Mark, 6}, {S::Clean, 6}, {S::Mark, 7}, {S::Clean, 7}, {S::Mark, 12},
        {S::Clean, 12}, {S::Mark, 12}},
       {{5}, {12}}},
      {"a hinted item is pinned", {{S::Mark, 8}, {S::Mark, 31}, {S::Pin, 31}}, {{8}}},
      // The hinted object left the cache and its number came back clean.
      {"a hinted item was dropped", {{S::Mark, 44}, {S::Mark, 45}, {S::Drop, 45}}, {{44}}},
      {"every hinted item written", {{S::Mark, 10}, {S::Clean, 10}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pool_.Clear();
    cache_.Discard();
    cache_.SetCapacity(64);
    for (uint32_t n = 1; n <= 48; ++n) cache_.Add(n);
    std::vector<uint32_t> pinned;
    for (const Step& step : c.steps) {
      switch (step.What) {
        case Step::Mark: cache_.Peek(step.Number)->SetModified(true); break;
        case Step::Clean: cache_.Peek(step.Number)->Reload(); break;
        case Step::Pin:
          cache_.Peek(step.Number)->Pin();
          pinned.push_back(step.Number);
          break;
        case Step::Drop:
          cache_.Evict(cache_.Peek(step.Number));
          cache_.Add(step.Number);
          break;
      }
    }
    backEnd_.Runs.clear();
    EXPECT_EQ(cache_.WriteDirty(), !c.runs.empty());
    EXPECT_EQ(backEnd_.Runs, c.runs);
    for (uint32_t n : pinned) {
      EXPECT_TRUE(cache_.Peek(n)->IsModified());
      cache_.Peek(n)->Unpin();
    }
    // Whatever is still modified after the write-out was held back.
    backEnd_.Runs.clear();
    cache_.WriteDirty();
    std::vector<std::vector<uint32_t>> heldBack;
    for (uint32_t n : pinned) heldBack.push_back({n});
    EXPECT_EQ(backEnd_.Runs, heldBack);
  }
}

TEST_F(ItemCacheTest, FailedWriteKeepsItsRunModifiedForARetry) {
  cache_.SetCapacity(20);
  Fill({1, 2, 5, 6, 9});
  for (uint32_t n : {1u, 2u, 5u, 6u, 9u}) cache_.Peek(n)->SetModified(true);
  backEnd_.FailOnWrite = 2;
  EXPECT_THROW(cache_.WriteDirty(), std::runtime_error);
  EXPECT_FALSE(cache_.Peek(1)->IsModified());
  EXPECT_FALSE(cache_.Peek(2)->IsModified());
  for (uint32_t n : {5u, 6u, 9u}) EXPECT_TRUE(cache_.Peek(n)->IsModified()) << n;
  // A modified item is never reused, so a failed write loses nothing.
  backEnd_.MayWrite = false;
  cache_.SetCapacity(5);
  cache_.Add(20);
  EXPECT_NE(cache_.Peek(5), nullptr);
  // The retry writes exactly what is still owed.
  backEnd_.Runs.clear();
  EXPECT_TRUE(cache_.WriteDirty());
  EXPECT_EQ(backEnd_.Runs, (std::vector<std::vector<uint32_t>>{{5, 6}, {9}}));
  EXPECT_FALSE(cache_.WriteDirty());
}

TEST_F(ItemCacheTest, MergeKeepsPinnedAndModifiedBytes) {
  cache_.SetCapacity(10);
  Fill({11, 12});
  cache_.Peek(12)->SetModified(true);
  cache_.Peek(12)->Payload = 1234;
  cache_.Peek(11)->Pin();
  cache_.Peek(11)->Payload = 1111;
  std::vector<uint32_t> loadOrder;
  auto load = [&](TTestItem& item, uint32_t index) {
    loadOrder.push_back(item.GetNumber());
    item.Payload = 100 + static_cast<int>(index);
  };
  // Forward read of 10..13: handled from 13 down, target 10 last.
  TTestItem* got = cache_.MergeRun(10, 4, true, 10, load);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->GetNumber(), 10u);
  EXPECT_EQ(loadOrder, (std::vector<uint32_t>{13, 10}));
  EXPECT_EQ(cache_.Peek(12)->Payload, 1234);
  EXPECT_EQ(cache_.Peek(11)->Payload, 1111);
  EXPECT_EQ(cache_.Peek(13)->Payload, 103);
  EXPECT_EQ(Recency().front(), 10u);

  // Backward read of 7..10 (clean 10 is reloaded), handled from 7 up.
  loadOrder.clear();
  got = cache_.MergeRun(7, 4, false, 10, load);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(loadOrder, (std::vector<uint32_t>{7, 8, 9, 10}));
  EXPECT_EQ(Numbers(), (std::vector<uint32_t>{7, 8, 9, 10, 11, 12, 13}));

  // A short read whose bytes stop before the target gives no item.
  EXPECT_EQ(cache_.MergeRun(20, 1, true, 22, load), nullptr);
}

TEST_F(ItemCacheTest, TrimKeepsBudgetAndHeldItems) {
  cache_.SetCapacity(4);
  backEnd_.MayWrite = false;
  Fill({1, 2, 3, 4, 5, 6, 7, 8});  // all clean: reuse keeps the count at 4
  EXPECT_EQ(cache_.Count(), 4u);
  for (uint32_t n : {5u, 6u, 7u, 8u}) cache_.Peek(n)->SetModified(true);
  Fill({9, 10});  // nothing reusable, writes refused: grows to 12
  EXPECT_EQ(cache_.Capacity(), 12u);
  cache_.Peek(9)->Pin();

  cache_.Trim(2);  // only 10 is clean and unpinned
  EXPECT_EQ(Numbers(), (std::vector<uint32_t>{5, 6, 7, 8, 9}));
  EXPECT_EQ(cache_.Capacity(), 2u);

  backEnd_.MayWrite = true;
  cache_.Trim(2);  // dirty ones are written once, then evicted
  EXPECT_EQ(backEnd_.Runs, (std::vector<std::vector<uint32_t>>{{5, 6, 7, 8}}));
  EXPECT_EQ(Numbers(), (std::vector<uint32_t>{8, 9}));
  EXPECT_EQ(cache_.Capacity(), 2u);
  // The budget stays: the cache regrows to it before reusing.
  cache_.Peek(9)->Unpin();
  cache_.Trim(0);
  EXPECT_EQ(cache_.Count(), 0u);
  cache_.SetCapacity(3);
  Fill({1, 2, 3});
  EXPECT_EQ(cache_.Count(), 3u);
}

TEST_F(ItemCacheTest, PoolKeepsAtMostItsSparesAndRecyclesThem) {
  cache_.SetCapacity(10);
  Fill({1, 2, 3, 4, 5});
  cache_.Peek(3)->Pin();
  cache_.Peek(4)->SetModified(true);
  cache_.Discard();  // pinned and modified items go too
  EXPECT_EQ(cache_.Count(), 0u);
  EXPECT_EQ(cache_.MostRecent(), nullptr);
  EXPECT_EQ(pool_.SpareCount(), 3u);
  TTestItem* again = cache_.Add(42);
  EXPECT_EQ(again->Recycled, 1);
  EXPECT_FALSE(again->IsPinned());
  EXPECT_FALSE(again->IsModified());
  EXPECT_EQ(pool_.SpareCount(), 2u);
  cache_.Evict(again);
  EXPECT_EQ(pool_.SpareCount(), 3u);
  EXPECT_EQ(cache_.Count(), 0u);
}

TEST_F(ItemCacheTest, FullCacheOfUnwritableDirtyItemsLooksAtEachItemOnce) {
  // An exclusive table keeps its dirty items until the flush: every search
  // finds nothing, and a search must not walk the whole dirty set again.
  backEnd_.MayWrite = false;
  constexpr uint32_t kItems = 4004;  // fills the grown capacity exactly
  for (uint32_t n = 0; n < kItems; ++n) cache_.Add(n * 3 % kItems)->SetModified(true);
  EXPECT_EQ(cache_.Count(), kItems);
  EXPECT_EQ(cache_.Capacity(), kItems);  // grown by GrowStep only
  EXPECT_LE(cache_.SearchVisits(), 2u * kItems);
  EXPECT_EQ(backEnd_.WriteCalls, 0);

  // Once written, the least recent item is reused again and the budget comes back.
  backEnd_.MayWrite = true;
  cache_.Add(kItems);
  EXPECT_EQ(cache_.Peek(0), nullptr);
  cache_.Trim(4);
  EXPECT_EQ(cache_.Count(), 4u);
  EXPECT_EQ(cache_.Capacity(), 4u);
}

TEST_F(ItemCacheTest, DirtyItemsPinnedAndLetGoAreNotSearchedAgain) {
  // A transaction's posts pin the items they change and let them go again
  // modified: nothing became reusable, so no search walks them a second time.
  backEnd_.MayWrite = false;
  constexpr uint32_t kItems = 4004;
  for (uint32_t n = 0; n < kItems; ++n) {
    TTestItem* item = cache_.Add(n);
    item->Pin();
    item->SetModified(true);
    item->Unpin();
    if (n > 0) {
      // An earlier item pinned again and let go, as a re-read would.
      TTestItem* older = cache_.Find(n / 2);
      older->Pin();
      older->Unpin();
    }
  }
  EXPECT_EQ(cache_.Count(), kItems);
  EXPECT_LE(cache_.SearchVisits(), 3u * kItems);
  // An item pinned while its flag is cleared is reusable once let go.
  TTestItem* held = cache_.Peek(7);
  held->Pin();
  held->SetModified(false);
  cache_.SetCapacity(cache_.Count());
  cache_.Add(kItems);
  EXPECT_NE(cache_.Peek(7), nullptr);
  held->Unpin();
  cache_.SetCapacity(cache_.Count());
  cache_.Add(kItems + 1);
  EXPECT_EQ(cache_.Peek(7), nullptr);
}

TEST_F(ItemCacheTest, CleanItemsLetGoAfterTheSearchedRunDoNotRestartTheSearch) {
  // A transaction rewriting values: each step reads an item (clean, pinned
  // and let go), then makes a changed one that cannot be written before the
  // commit. The clean items are the victims; letting them go must not make
  // the next search walk the whole dirty run again.
  backEnd_.MayWrite = false;
  constexpr uint32_t kSteps = 3000;
  for (uint32_t n = 1; n <= kSteps; ++n) {
    TTestItem* read = cache_.Add(2 * n);
    read->Pin();
    read->Unpin();
    TTestItem* again = cache_.Find(2 * n);  // a hit on it, as a second read would
    ASSERT_EQ(again, read);
    again->Pin();
    again->Unpin();
    cache_.Add(2 * n + 1)->SetModified(true);
  }
  EXPECT_LE(cache_.SearchVisits(), 4u * kSteps);
  EXPECT_EQ(backEnd_.WriteCalls, 0);
  // Every changed item is still there; the clean ones went first.
  size_t dirty = 0;
  cache_.ForEach([&](const TTestItem& item) { dirty += item.IsModified() ? 1 : 0; });
  EXPECT_EQ(dirty, kSteps);
  EXPECT_LT(cache_.Count(), kSteps + 8);  // clean items only in the last growth step
  for (uint32_t n = 1; n <= kSteps; ++n) ASSERT_NE(cache_.Peek(2 * n + 1), nullptr) << n;
  // An item deep inside the run that becomes reusable is still found.
  cache_.Peek(3)->SetModified(false);
  cache_.SetCapacity(cache_.Count());
  cache_.Add(1);
  EXPECT_EQ(cache_.Peek(3), nullptr);
}

TEST_F(ItemCacheTest, ItemsSkippedByAnEarlierSearchAreReusedOnceReleased) {
  // Each way an item behind the searched run becomes reusable again.
  struct TCase {
    const char* Name;
    bool Pinned;
    void (*Release)(TTestItem&);
  };
  const TCase cases[] = {
      {"unpinned", true, [](TTestItem& item) { item.Unpin(); }},
      {"pins reset", true, [](TTestItem& item) { item.ResetPins(); }},
      {"flag cleared", false, [](TTestItem& item) { item.SetModified(false); }},
      {"flag cleared by the item", false, [](TTestItem& item) { item.Reload(); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    cache_.Discard();
    cache_.SetCapacity(4);
    backEnd_.MayWrite = false;
    for (uint32_t n = 1; n <= 20; ++n) {
      TTestItem* item = cache_.Add(n);
      if (c.Pinned)
        item->Pin();
      else
        item->SetModified(true);
    }
    ASSERT_EQ(cache_.Count(), 20u);
    c.Release(*cache_.Peek(3));
    cache_.Add(21);  // the released item is the only reusable one
    EXPECT_EQ(cache_.Peek(3), nullptr);
    EXPECT_EQ(cache_.Count(), 20u);
  }
}

// Retained items live outside the budget: the capacity counts only the
// others, a full cache never reuses them, Trim keeps them, write-back still
// covers them, and past the retain limit an item stays under the budget. An
// item that stops being retainable goes back to the recency chain; Evict,
// DropItemsFrom and Discard remove retained items like any other.
TEST_F(ItemCacheTest, RetainedItemsStayOutsideTheBudget) {
  TItemCache<TTestItem> cache(pool_, backEnd_, {4, 8, 2});
  backEnd_.Cache = &cache;
  cache.SetCapacity(2);
  auto recency = [&] {
    std::vector<uint32_t> out;
    for (TTestItem* item = cache.MostRecent(); item != nullptr; item = cache.OlderThan(item))
      out.push_back(item->GetNumber());
    return out;
  };
  for (uint32_t n : {1u, 2u, 3u}) {
    TTestItem* item = cache.Add(n);
    item->Upper = true;
    EXPECT_EQ(cache.Settle(item), n <= 2) << n;  // the third is past the limit
  }
  EXPECT_EQ(cache.RetainedCount(), 2u);
  EXPECT_EQ(recency(), (std::vector<uint32_t>{3}));
  cache.Peek(1)->SetModified(true);

  // Leaves 10 .. 14 cycle through a budget of two: the retained items stay,
  // the unretained upper item 3 goes as the least recent.
  for (uint32_t n = 10; n <= 14; ++n) {
    cache.Add(n);
    ASSERT_NE(cache.Find(1), nullptr);
    ASSERT_NE(cache.Find(2), nullptr);
    EXPECT_EQ(cache.Count(), 4u) << n;
  }
  EXPECT_EQ(cache.Peek(3), nullptr);
  EXPECT_EQ(recency(), (std::vector<uint32_t>{14, 13}));  // a hit leaves the chain alone
  EXPECT_EQ(cache.Capacity(), 2u);

  // Trim keeps them; write-back writes the modified one.
  cache.Trim(1);
  EXPECT_EQ(cache.Count(), 3u);
  EXPECT_NE(cache.Peek(1), nullptr);
  EXPECT_NE(cache.Peek(2), nullptr);
  EXPECT_TRUE(cache.WriteDirty());
  ASSERT_EQ(backEnd_.Runs.size(), 1u);
  EXPECT_EQ(backEnd_.Runs[0], (std::vector<uint32_t>{1}));
  EXPECT_FALSE(cache.Peek(1)->IsModified());

  // Item 2 no longer retainable: back at the most recent end, under the
  // budget, and the next add reuses the least recent item.
  cache.Peek(2)->Upper = false;
  EXPECT_FALSE(cache.Settle(cache.Peek(2)));
  EXPECT_EQ(cache.RetainedCount(), 1u);
  EXPECT_EQ(recency(), (std::vector<uint32_t>{2, 14}));
  cache.SetCapacity(2);
  cache.Add(20);
  EXPECT_EQ(cache.Peek(14), nullptr);
  EXPECT_EQ(recency(), (std::vector<uint32_t>{20, 2}));
  // A freed retain place takes the next retainable item.
  TTestItem* upper = cache.Add(21);
  upper->Upper = true;
  EXPECT_TRUE(cache.Settle(upper));
  EXPECT_EQ(cache.RetainedCount(), 2u);

  DropItemsFrom(cache, 21);
  EXPECT_EQ(cache.Peek(21), nullptr);
  EXPECT_EQ(cache.RetainedCount(), 1u);
  cache.Evict(cache.Peek(1));
  EXPECT_EQ(cache.RetainedCount(), 0u);
  TTestItem* again = cache.Add(1);
  again->Upper = true;
  EXPECT_TRUE(cache.Settle(again));
  cache.Discard();
  EXPECT_EQ(cache.Count(), 0u);
  EXPECT_EQ(cache.RetainedCount(), 0u);
  EXPECT_EQ(cache.MostRecent(), nullptr);
  // A retained object handed out again starts outside the retained list.
  TTestItem* reused = cache.Add(5);
  EXPECT_FALSE(reused->IsRetained());
  EXPECT_EQ(recency(), (std::vector<uint32_t>{5}));
  backEnd_.Cache = &cache_;
}

TEST_F(ItemCacheTest, VictimsMatchASearchFromTheLeastRecentEnd) {
  // Random work on a small cache; before every add the expected victim is
  // found by walking the whole recency chain.
  std::mt19937 rng(20261212);
  cache_.SetCapacity(6);
  std::vector<uint32_t> held;  // pinned by this test, once per entry
  for (int step = 0; step < 20000; ++step) {
    const uint32_t number = rng() % 40;
    const uint32_t action = rng() % 10;
    if (TTestItem* item = cache_.Peek(number); item != nullptr) {
      if (action < 3) {
        cache_.Find(number);
      } else if (action < 5) {
        item->SetModified(!item->IsModified());
      } else if (action == 5 && item->GetPinCount() < 3) {
        item->Pin();
      } else if (action == 6 && item->IsPinned()) {
        item->Unpin();
      } else if (action == 7) {
        item->Reload();
      } else if (action == 8 && !item->IsPinned()) {
        cache_.Evict(item);
      } else {
        cache_.WriteDirty();
      }
      continue;
    }
    backEnd_.MayWrite = action < 3;
    std::vector<TTestItem*> chain;  // least recent first
    for (TTestItem* item = cache_.MostRecent(); item != nullptr; item = cache_.OlderThan(item))
      chain.insert(chain.begin(), item);
    std::optional<uint32_t> expected;
    const bool full = cache_.Count() >= cache_.Capacity();
    if (full) {
      for (TTestItem* item : chain) {
        if (!item->IsPinned() && !item->IsModified()) {
          expected = item->GetNumber();
          break;
        }
      }
      // With nothing clean, a permitted write makes every unpinned item clean.
      bool anyDirty = false;
      for (TTestItem* item : chain) anyDirty |= item->IsModified() && !item->IsPinned();
      if (!expected && backEnd_.MayWrite && anyDirty) {
        for (TTestItem* item : chain) {
          if (!item->IsPinned()) {
            expected = item->GetNumber();
            break;
          }
        }
      }
    }
    const size_t countBefore = cache_.Count();
    const size_t capacityBefore = cache_.Capacity();
    cache_.Add(number);
    if (expected) {
      ASSERT_EQ(cache_.Peek(*expected), nullptr) << "step " << step;
      ASSERT_EQ(cache_.Count(), countBefore) << "step " << step;
      ASSERT_EQ(cache_.Capacity(), capacityBefore) << "step " << step;
    } else {
      ASSERT_EQ(cache_.Count(), countBefore + 1) << "step " << step;
      ASSERT_EQ(cache_.Capacity(), full ? capacityBefore + 8 : capacityBefore) << "step " << step;
    }
    if (cache_.Capacity() > 12) cache_.Trim(6);
  }
}

// The number index against a map under random inserts and removals, with
// numbers that collide in the table (multiples of its size) and runs of
// consecutive numbers: every lookup, the count and the sorted listing agree
// after each step, also across growth, shrinking and clearing; a removal that
// names the wrong item removes nothing.
// With a young share, a hit on one of the newest capacity / share items
// leaves the chain as it is; an older hit (past the probed items) is marked
// where it lies, and the victims are the least recent unmarked items (a
// marked one moves to the most recent end). A cache below kExactRecency
// items keeps exact recency whatever its share.
TEST_F(ItemCacheTest, HitsOnYoungItemsOfALargeCacheStayInPlace) {
  const uint32_t capacity = TItemCache<TTestItem>::kExactRecency;
  TItemPool<TTestItem> pool(0, [] { return std::make_unique<TTestItem>(); });
  TItemCache<TTestItem> cache(pool, backEnd_, {4, 8, 0, 8});
  backEnd_.Cache = &cache;
  cache.SetCapacity(capacity);
  for (uint32_t n = 1; n <= capacity; ++n) cache.Add(n);
  // capacity / 8 = 512 items are young: 3585 .. 4096.
  ASSERT_NE(cache.Find(capacity - 100), nullptr);
  EXPECT_EQ(cache.MostRecent()->GetNumber(), capacity);
  ASSERT_NE(cache.Find(capacity - 511), nullptr);
  EXPECT_EQ(cache.MostRecent()->GetNumber(), capacity);
  EXPECT_FALSE(cache.Peek(capacity - 511)->IsReferenced());
  ASSERT_NE(cache.Find(capacity - 512), nullptr);
  EXPECT_EQ(cache.MostRecent()->GetNumber(), capacity);
  EXPECT_TRUE(cache.Peek(capacity - 512)->IsReferenced());
  ASSERT_NE(cache.Find(1), nullptr);
  EXPECT_EQ(cache.MostRecent()->GetNumber(), capacity);
  EXPECT_EQ(cache.LeastRecent()->GetNumber(), 1u);
  // The next adds reuse 2, 3, ... (1 was hit: it moves to the most recent
  // end, unmarked), never a hit item.
  cache.Add(capacity + 1);
  cache.Add(capacity + 2);
  EXPECT_EQ(cache.Peek(2), nullptr);
  EXPECT_EQ(cache.Peek(3), nullptr);
  ASSERT_NE(cache.Peek(1), nullptr);
  EXPECT_FALSE(cache.Peek(1)->IsReferenced());
  EXPECT_EQ(cache.OlderThan(cache.OlderThan(cache.MostRecent()))->GetNumber(), 1u);
  EXPECT_EQ(cache.Count(), capacity);

  TItemCache<TTestItem> small(pool, backEnd_, {4, 8, 0, 8});
  backEnd_.Cache = &small;
  small.SetCapacity(64);
  for (uint32_t n = 1; n <= 64; ++n) small.Add(n);
  ASSERT_NE(small.Find(60), nullptr);
  EXPECT_EQ(small.MostRecent()->GetNumber(), 60u);
}

// Random work on a large cache with a young share (hits that mark items,
// pins, changes, evictions, adds, trims): before every add the expected
// outcome is worked out from the chain and the marks as they are (the
// marked reusable items met from the least recent end move to the most
// recent end in that order, unmarked; the first unmarked reusable one is
// the victim, else the first moved one; with none reusable the capacity
// grows), and the whole chain and every mark are checked after it.
TEST(ItemCacheSecondChanceTest, AddsAgreeWithAModelOfTheMarkedChain) {
  constexpr uint32_t kCapacity = TItemCache<TTestItem>::kExactRecency;
  TTestBackEnd backEnd;
  backEnd.MayWrite = false;
  TItemPool<TTestItem> pool(8, [] { return std::make_unique<TTestItem>(); });
  TItemCache<TTestItem> cache(pool, backEnd, {4, 8, 0, 8});
  backEnd.Cache = &cache;
  cache.SetCapacity(kCapacity);
  // The chain, least recent first.
  const auto listed = [&] {
    std::vector<TTestItem*> chain;
    for (TTestItem* item = cache.MostRecent(); item != nullptr; item = cache.OlderThan(item))
      chain.push_back(item);
    std::reverse(chain.begin(), chain.end());
    return chain;
  };
  constexpr uint32_t kNumbers = kCapacity + kCapacity / 2;
  std::vector<uint32_t> pins(kNumbers + 1, 0);
  std::mt19937 rng(64);
  // Full from the start: every add below looks for a victim.
  for (uint32_t n = 1; n <= kCapacity; ++n) cache.Add(n);
  uint32_t adds = 0;
  uint32_t secondChances = 0;
  for (int step = 0; adds < 1500; ++step) {
    const uint32_t number = 1 + rng() % kNumbers;
    const uint32_t action = rng() % 100;
    if (TTestItem* item = cache.Peek(number); item != nullptr) {
      if (action < 70) {
        ASSERT_EQ(cache.Find(number), item);
      } else if (action < 80) {
        item->SetModified(!item->IsModified());
      } else if (action < 86 && pins[number] < 2) {
        item->Pin();
        ++pins[number];
      } else if (action < 94 && pins[number] > 0) {
        item->Unpin();
        --pins[number];
      } else if (action < 97 && pins[number] == 0) {
        cache.Evict(item);
      } else if (action == 99 && cache.Capacity() > kCapacity) {
        const size_t limit = cache.Capacity() - 8;
        cache.Trim(limit);
        ASSERT_LE(cache.BudgetedCount(), std::max(limit, cache.Count()));
      }
      continue;
    }
    if (cache.BudgetedCount() > cache.Capacity()) {
      // A trim that could not reach its limit: the add evicts down to it first.
      cache.Add(number);
      continue;
    }
    const std::vector<TTestItem*> before = listed();
    const bool full = cache.BudgetedCount() >= cache.Capacity();
    std::vector<TTestItem*> moved;
    TTestItem* victim = nullptr;
    if (full) {
      for (TTestItem* item : before) {
        if (item->IsPinned() || item->IsModified()) continue;
        if (!item->IsReferenced()) {
          victim = item;
          break;
        }
        moved.push_back(item);
      }
      secondChances += static_cast<uint32_t>(moved.size());
      if (victim == nullptr && !moved.empty()) {
        victim = moved.front();
        moved.erase(moved.begin());
      }
    }
    std::vector<TTestItem*> expected;
    for (TTestItem* item : before) {
      if (item != victim && std::find(moved.begin(), moved.end(), item) == moved.end())
        expected.push_back(item);
    }
    expected.insert(expected.end(), moved.begin(), moved.end());
    const std::vector<bool> marksBefore = [&] {
      std::vector<bool> marks;
      for (TTestItem* item : expected) marks.push_back(item->IsReferenced());
      return marks;
    }();
    const uint32_t victimNumber = victim != nullptr ? victim->GetNumber() : 0;
    const size_t capacityBefore = cache.Capacity();
    TTestItem* added = cache.Add(number);
    ++adds;
    if (victimNumber != 0) {
      ASSERT_EQ(cache.Peek(victimNumber), nullptr) << "step " << step;
      ASSERT_EQ(cache.Capacity(), capacityBefore) << "step " << step;
    } else {
      ASSERT_EQ(cache.Capacity(), full ? capacityBefore + 8 : capacityBefore) << "step " << step;
    }
    std::vector<uint32_t> expectedNumbers;
    for (TTestItem* item : expected) expectedNumbers.push_back(item->GetNumber());
    expectedNumbers.push_back(number);
    std::vector<uint32_t> actualNumbers;
    for (TTestItem* item : listed()) actualNumbers.push_back(item->GetNumber());
    ASSERT_EQ(actualNumbers, expectedNumbers) << "step " << step;
    for (size_t i = 0; i < expected.size(); ++i) {
      const bool wasMoved = std::find(moved.begin(), moved.end(), expected[i]) != moved.end();
      ASSERT_EQ(expected[i]->IsReferenced(), wasMoved ? false : bool(marksBefore[i]))
          << "step " << step << " number " << expected[i]->GetNumber();
    }
    ASSERT_FALSE(added->IsReferenced());
  }
  // The work gave marked items their second chance many times.
  EXPECT_GT(secondChances, 200u);
}

// Walks in number order (forward and back, over items cached in either
// order) mixed with jumps, evictions and adds, on a large cache with a young
// share and on a small one: every Find answers the cached item of its number
// or nullptr, and the recency chain follows the rule Find documents (a hit
// among the ProbeCount most recent items becomes the most recent; past them,
// in the small cache too, an item older than the young share is marked
// referenced where it lies in the large one, a young one stays; an add to a
// full cache moves the marked items at the least recent end to the most
// recent one, unmarked, and evicts the first unmarked), checked against a
// model of the chain after every step.
TEST(ItemCacheFindTest, WalksInNumberOrderKeepTheRecencyRule) {
  for (const size_t capacity : {TItemCache<TTestItem>::kExactRecency, size_t{64}}) {
    TTestBackEnd backEnd;
    TItemPool<TTestItem> pool(8, [] { return std::make_unique<TTestItem>(); });
    TItemCache<TTestItem> cache(pool, backEnd, {4, 8, 0, 8});
    backEnd.Cache = &cache;
    cache.SetCapacity(capacity);
    const uint32_t young = capacity >= TItemCache<TTestItem>::kExactRecency ? capacity / 8 : 0;
    // The model: numbers from the most recent, each with its link stamp.
    std::vector<std::pair<uint32_t, uint64_t>> chain;
    std::set<uint32_t> marked;
    uint64_t stamp = 0;
    auto link = [&](uint32_t n) {
      chain.insert(chain.begin(), {n, ++stamp});
      marked.erase(n);
    };
    // Cached in ascending order, then a stretch in descending order.
    for (uint32_t n = 1; n <= capacity / 2; ++n) {
      cache.Add(n);
      link(n);
    }
    for (uint32_t n = capacity; n > capacity / 2; --n) {
      cache.Add(n);
      link(n);
    }
    std::mt19937 rng(capacity);
    uint32_t at = 1;
    int direction = 1;
    for (int step = 0; step < 6000; ++step) {
      const uint32_t action = rng() % 100;
      if (action < 3) {
        at = 1 + rng() % (capacity + 8);  // a jump, sometimes to a number not cached
        direction = rng() % 2 ? 1 : -1;
      } else if (action < 6) {
        // The number a walk asks next (or its other neighbour) leaves the cache.
        const uint32_t gone = at + (action == 3 ? direction : -direction);
        if (TTestItem* item = cache.Peek(gone); item != nullptr) {
          cache.Evict(item);
          chain.erase(std::find_if(chain.begin(), chain.end(),
                                   [&](const auto& e) { return e.first == gone; }));
          marked.erase(gone);
        }
      } else if (action < 8) {
        // Another number comes in (a victim leaves when the cache is full).
        const uint32_t n = 1 + rng() % (capacity + 8);
        if (cache.Peek(n) == nullptr) {
          if (cache.Count() >= cache.Capacity()) {
            while (chain.size() > 1 && marked.count(chain.back().first) != 0) {
              const uint32_t again = chain.back().first;
              chain.pop_back();
              link(again);
            }
            marked.erase(chain.back().first);
            chain.pop_back();
          }
          cache.Add(n);
          link(n);
        }
      } else {
        at = at + direction;
        if (at == 0 || at > capacity + 8) {
          direction = -direction;
          at = at == 0 ? 1 : capacity + 8;
        }
      }
      const auto found = std::find_if(chain.begin(), chain.end(),
                                      [&](const auto& e) { return e.first == at; });
      TTestItem* item = cache.Find(at);
      if (found == chain.end()) {
        ASSERT_EQ(item, nullptr) << "step " << step << " number " << at;
      } else {
        ASSERT_NE(item, nullptr) << "step " << step << " number " << at;
        ASSERT_EQ(item->GetNumber(), at) << "step " << step;
        // The most recent item stays (and keeps its stamp).
        const bool probed = found - chain.begin() < 4;
        if (found != chain.begin() && (probed || young == 0)) {
          chain.erase(found);
          link(at);
        } else if (found != chain.begin() && stamp - found->second >= young) {
          marked.insert(at);
        }
      }
      ASSERT_EQ(cache.MostRecent()->GetNumber(), chain.front().first) << "step " << step;
      if (step % 500 == 0 || step > 5900) {
        std::vector<uint32_t> expected;
        for (const auto& e : chain) expected.push_back(e.first);
        std::vector<uint32_t> actual;
        for (TTestItem* i = cache.MostRecent(); i != nullptr; i = cache.OlderThan(i))
          actual.push_back(i->GetNumber());
        ASSERT_EQ(actual, expected) << "step " << step;
      }
    }
  }
}

// An item that left the cache is never found through the walk that found
// its neighbour last, also while its object waits in the pool with its old
// number.
TEST_F(ItemCacheTest, ANeighbourThatLeftIsNotFound) {
  Fill({4, 5, 6, 7});
  ASSERT_NE(cache_.Find(5), nullptr);
  cache_.Evict(cache_.Peek(6));
  cache_.Evict(cache_.Peek(4));
  EXPECT_EQ(cache_.Find(6), nullptr);
  EXPECT_EQ(cache_.Find(4), nullptr);
  ASSERT_NE(cache_.Find(7), nullptr);
  cache_.Discard();
  EXPECT_EQ(cache_.Find(6), nullptr);
  EXPECT_EQ(cache_.Find(5), nullptr);
  EXPECT_EQ(cache_.Count(), 0u);
}

TEST(ItemIndexTest, AgreesWithAMapUnderRandomInsertsAndRemovals) {
  std::mt19937 random(11);
  std::vector<std::unique_ptr<TTestItem>> items(4096);
  for (auto& item : items) item = std::make_unique<TTestItem>();
  TItemIndex<TTestItem> index;
  std::map<uint32_t, TTestItem*> model;
  const auto numberOf = [&](uint32_t step) -> uint32_t {
    switch (random() % 3) {
      case 0:
        return random() % 64 * 1024;  // sparse, far apart
      case 1:
        return step % 700 + 1;  // consecutive runs
      default:
        return random() % 5000 + UINT32_MAX - 5000;  // near the top
    }
  };
  size_t next = 0;
  for (uint32_t step = 0; step < 20000; ++step) {
    const uint32_t number = numberOf(step);
    const auto found = model.find(number);
    if (found == model.end()) {
      if (model.size() < 1500 && random() % 3 != 0) {
        TTestItem* item = items[next++ % items.size()].get();
        index.Reserve(index.Count() + 1);
        index.Insert(number, item);
        model[number] = item;
      }
    } else {
      TTestItem other;
      EXPECT_FALSE(index.Erase(number, &other)) << "a removal naming another item";
      ASSERT_TRUE(index.Erase(number, found->second));
      model.erase(found);
    }
    ASSERT_EQ(index.Count(), model.size());
    for (uint32_t probe : {number, number + 1, number - 1}) {
      const auto it = model.find(probe);
      ASSERT_EQ(index.Find(probe), it == model.end() ? nullptr : it->second) << probe;
    }
    if (step % 997 == 0) {
      for (const auto& [n, item] : model) ASSERT_EQ(index.Find(n), item) << n;
      const auto sorted = index.Sorted();
      ASSERT_EQ(sorted.size(), model.size());
      auto it = model.begin();
      for (const auto& entry : sorted) {
        ASSERT_EQ(entry.Number, it->first);
        ASSERT_EQ(entry.Ptr, it->second);
        ++it;
      }
      index.ShrinkTo(0);
    }
  }
  index.Clear();
  EXPECT_EQ(index.Count(), 0u);
  EXPECT_EQ(index.Find(model.empty() ? 1 : model.begin()->first), nullptr);
}

// A cache that fills in random order keeps every item findable, lists them
// in ascending number and writes its dirty ones in ascending runs.
TEST_F(ItemCacheTest, RandomArrivalKeepsNumbersFindableAndRunsAscending) {
  cache_.SetCapacity(3000);
  std::vector<uint32_t> numbers(3000);
  for (uint32_t i = 0; i < numbers.size(); ++i) numbers[i] = i + 1;
  std::shuffle(numbers.begin(), numbers.end(), std::mt19937(5));
  for (uint32_t n : numbers) {
    TTestItem* item = cache_.Add(n);
    item->Payload = static_cast<int>(n);
    if (n % 2 == 0 && n <= 20) item->SetModified(true);
  }
  for (uint32_t n = 1; n <= 3000; ++n) {
    TTestItem* item = cache_.Peek(n);
    ASSERT_NE(item, nullptr) << n;
    ASSERT_EQ(item->Payload, static_cast<int>(n));
  }
  const std::vector<uint32_t> listed = Numbers();
  ASSERT_EQ(listed.size(), 3000u);
  EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));
  EXPECT_TRUE(cache_.WriteDirty());
  std::vector<std::vector<uint32_t>> expected;
  for (uint32_t n = 2; n <= 20; n += 2) expected.push_back({n});
  EXPECT_EQ(backEnd_.Runs, expected);
  EXPECT_THROW(cache_.Add(numbers[7]), EOrdoEngineError);
}

// A cache told how many items its file holds sizes its number index for
// all that its budget lets it hold at the first growth once it holds an
// eighth of them, and not before; without the count the index grows step
// by step as the items come. Items arrive in random order (records met through an index).
TEST(ItemCacheIndexRoomTest, GrowsAtOnceToWhatTheBudgetHoldsOfTheFile) {
  struct Case {
    const char* What;
    size_t InFile;
    size_t Capacity;
    size_t Adds;
    size_t RoomFor;   // the items the index is finally sized for
    bool StepsLate;   // the index grows more than once after an eighth is cached
  };
  const Case cases[] = {
      {"the whole file within the budget", 4000, 5000, 4000, 4000, false},
      {"a budget smaller than the file", 4000, 1000, 4000, 1000, false},
      {"a file of unknown size", 0, 5000, 4000, 4000, true},
      {"a few items of a large file", 4000, 5000, 100, 100, false},
  };
  const auto slotsFor = [](size_t count) {
    size_t size = 32;  // the smallest table of items hashed in groups of 16
    while (count * 4 > size * 3) size *= 2;
    return size;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TTestBackEnd backEnd;
    backEnd.InFile = c.InFile;
    TItemPool<TTestItem> pool(8, [] { return std::make_unique<TTestItem>(); });
    TItemCache<TTestItem> cache(pool, backEnd, {});
    backEnd.Cache = &cache;
    cache.SetCapacity(c.Capacity);
    std::vector<uint32_t> numbers(c.Adds);
    for (uint32_t i = 0; i < numbers.size(); ++i) numbers[i] = i + 1;
    std::shuffle(numbers.begin(), numbers.end(), std::mt19937(3));
    const size_t eighth = std::min(c.Capacity, c.InFile == 0 ? c.Adds : c.InFile) / 8;
    int lateGrowths = 0;
    for (uint32_t n : numbers) {
      const size_t before = cache.IndexSlots();
      cache.Add(n)->Payload = static_cast<int>(n);
      ASSERT_LE(cache.Count() * 4, cache.IndexSlots() * 3) << "an index more than 3/4 full";
      if (cache.Count() > eighth + 1 && cache.IndexSlots() != before) ++lateGrowths;
    }
    EXPECT_EQ(cache.IndexSlots(), slotsFor(c.RoomFor));
    EXPECT_EQ(lateGrowths > 1, c.StepsLate) << lateGrowths;
    EXPECT_EQ(cache.Count(), std::min(c.Adds, c.Capacity));
    // The items kept (the most recent ones past the budget) are all found.
    for (size_t i = numbers.size() - cache.Count(); i < numbers.size(); ++i) {
      const TTestItem* item = cache.Peek(numbers[i]);
      ASSERT_NE(item, nullptr) << numbers[i];
      ASSERT_EQ(item->Payload, static_cast<int>(numbers[i]));
    }
  }
}

}  // namespace

// An item kind numbered densely from 1, whose index may keep a direct array.
struct TDirectItem : TCacheItem {
  int Payload = 0;
};
template <>
inline constexpr bool kItemIndexDirect<TDirectItem> = true;

namespace {

// An index with a direct array agrees with a map under random inserts and
// removals of numbers inside the array, past it and far beyond, through its
// listing, a clear, and the array given up by a shrink (its entries kept).
TEST(ItemIndexTest, DirectArrayAgreesWithAMap) {
  constexpr uint32_t kNumbers = 8192;
  std::mt19937 random(17);
  std::vector<std::unique_ptr<TDirectItem>> items(4096);
  for (auto& item : items) item = std::make_unique<TDirectItem>();
  TItemIndex<TDirectItem> index;
  std::map<uint32_t, TDirectItem*> model;
  const auto numberOf = [&]() -> uint32_t {
    switch (random() % 4) {
      case 0:
      case 1:
        return random() % kNumbers + 1;  // inside the array
      case 2:
        return kNumbers + 1 + random() % 64;  // appended past it
      default:
        return UINT32_MAX - random() % 64;  // far beyond
    }
  };
  const auto agree = [&] {
    for (const auto& [n, item] : model) ASSERT_EQ(index.Find(n), item) << n;
    const auto sorted = index.Sorted();
    ASSERT_EQ(sorted.size(), model.size());
    auto it = model.begin();
    for (const auto& entry : sorted) {
      ASSERT_EQ(entry.Number, it->first);
      ASSERT_EQ(entry.Ptr, it->second);
      ++it;
    }
  };
  size_t next = 0;
  for (uint32_t step = 0; step < 30000; ++step) {
    const uint32_t number = numberOf();
    const auto found = model.find(number);
    if (found == model.end()) {
      if (model.size() < 3000 && random() % 4 != 0) {
        TDirectItem* item = items[next++ % items.size()].get();
        index.ReserveToward(index.Count() + 1, kNumbers, kNumbers);
        ASSERT_TRUE(index.HasRoomFor(index.Count() + 1));
        index.Insert(number, item);
        model[number] = item;
      }
    } else {
      TDirectItem other;
      EXPECT_FALSE(index.Erase(number, &other)) << "a removal naming another item";
      ASSERT_TRUE(index.Erase(number, found->second));
      model.erase(found);
    }
    ASSERT_EQ(index.Count(), model.size());
    for (uint32_t probe : {number, number + 1, number - 1}) {
      const auto it = model.find(probe);
      ASSERT_EQ(index.Find(probe), it == model.end() ? nullptr : it->second) << probe;
    }
    if (step % 1499 == 0) {
      ASSERT_NO_FATAL_FAILURE(agree());
    }
  }
  // Made once a sixty-fourth of the numbers were held, for all of them.
  ASSERT_EQ(index.DirectCount(), kNumbers + 1);
  ASSERT_NO_FATAL_FAILURE(agree());
  // A shrink to far fewer than the array's numbers moves its entries to the table.
  while (model.size() > 1000) {
    ASSERT_TRUE(index.Erase(model.begin()->first, model.begin()->second));
    model.erase(model.begin());
  }
  index.ShrinkTo(0);
  EXPECT_EQ(index.DirectCount(), 0u);
  EXPECT_LE(index.Count() * 4, index.SlotCount() * 3);
  ASSERT_NO_FATAL_FAILURE(agree());
  index.Clear();
  EXPECT_EQ(index.Count(), 0u);
  EXPECT_EQ(index.Find(model.begin()->first), nullptr);
}

class TDirectBackEnd : public TCacheBackEnd<TDirectItem> {
 public:
  void WriteRun(std::span<TDirectItem* const>) override {}
  bool WriteDirtyForReuse() override { return false; }
  [[noreturn]] void RaiseCacheCorrupt() override { RaiseEngineError(ORDO_FILECORRUPT); }
  size_t InFile = 0;
  size_t ItemsInFile() const override { return InFile; }
};

// A cache of an item kind that allows it keeps the file's numbers in a
// direct array when its budget holds half of the file's items or more, the
// array made once for all of them at a growth of its index once it holds a
// sixty-fourth of them; items appended past the file's count at
// the time, and caches of small files or small budgets, use the table. A
// trim to a small budget gives the array up. Every item stays findable.
TEST(ItemCacheIndexRoomTest, DirectArrayWhenTheBudgetHoldsMostOfTheFile) {
  struct Case {
    const char* What;
    size_t InFile;
    size_t Capacity;
    size_t Adds;
    size_t Direct;  // numbers of the direct array after the adds
  };
  const Case cases[] = {
      {"the whole file within the budget", 20000, 20001, 20000, 20001},
      {"half the file within the budget", 20000, 10000, 20000, 20001},
      {"a budget of less than half the file", 20000, 9000, 20000, 0},
      // The array is made at a growth of the index (at 385 items here).
      {"twice a sixty-fourth of the file cached", 20000, 20001, 2 * 20000 / 64, 20001},
      {"less than a sixty-fourth cached", 20000, 20001, 20000 / 64 - 8, 0},
      {"a small file", 4000, 5000, 4000, 0},
      {"a file of unknown size", 0, 20001, 20000, 0},
      // An array of more than one huge page (8 bytes a number).
      {"a file whose array takes huge pages", 300000, 300001, 300000, 300001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TDirectBackEnd backEnd;
    backEnd.InFile = c.InFile;
    TItemPool<TDirectItem> pool(8, [] { return std::make_unique<TDirectItem>(); });
    TItemCache<TDirectItem> cache(pool, backEnd, {});
    cache.SetCapacity(c.Capacity + 16);
    std::vector<uint32_t> numbers(c.Adds);
    for (uint32_t i = 0; i < numbers.size(); ++i) numbers[i] = i + 1;
    std::shuffle(numbers.begin(), numbers.end(), std::mt19937(3));
    // Records appended after the count was taken.
    const auto past = static_cast<uint32_t>(std::max(c.InFile, c.Adds));
    for (uint32_t n = 1; n <= 16; ++n) numbers.push_back(past + n);
    for (uint32_t n : numbers) cache.Add(n)->Payload = static_cast<int>(n);
    EXPECT_EQ(cache.IndexDirectNumbers(), c.Direct);
    const size_t kept = std::min(numbers.size(), c.Capacity + 16);
    ASSERT_EQ(cache.Count(), kept);
    for (size_t i = numbers.size() - kept; i < numbers.size(); ++i) {
      const TDirectItem* item = cache.Peek(numbers[i]);
      ASSERT_NE(item, nullptr) << numbers[i];
      ASSERT_EQ(item->Payload, static_cast<int>(numbers[i]));
    }
    cache.Trim(100);
    EXPECT_EQ(cache.IndexDirectNumbers(), 0u);
    ASSERT_EQ(cache.Count(), std::min<size_t>(kept, 100));
    // The most recent items stay, found through the table now.
    for (size_t i = numbers.size() - cache.Count(); i < numbers.size(); ++i) {
      ASSERT_NE(cache.Peek(numbers[i]), nullptr) << numbers[i];
    }
  }
}

// The allocator of large arrays: an allocation of a huge page or more is
// aligned to huge pages and holds every element asked for, a smaller one is
// plain; a vector growing across the threshold keeps its elements (each
// allocation given back as it was made).
TEST(HugePageAllocatorTest, LargeArraysTakeWholeAlignedHugePages) {
  using TAllocator = THugePageAllocator<uint64_t>;
  constexpr size_t kPerHugePage = TAllocator::kHugePageBytes / sizeof(uint64_t);
  struct Case {
    const char* What;
    size_t Count;
    bool Huge;
  };
  const Case cases[] = {
      {"one element", 1, false},
      {"one element short of a huge page", kPerHugePage - 1, false},
      {"exactly a huge page", kPerHugePage, true},
      {"one element past a huge page", kPerHugePage + 1, true},
      {"several huge pages and a bit", 3 * kPerHugePage + 5, true},
  };
  TAllocator allocator;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(TAllocator::IsHuge(c.Count), c.Huge);
    uint64_t* array = allocator.allocate(c.Count);
    ASSERT_NE(array, nullptr);
    if (c.Huge) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(array) % TAllocator::kHugePageBytes, 0u);
      EXPECT_GE(TAllocator::HugeBytes(c.Count), c.Count * sizeof(uint64_t));
      EXPECT_EQ(TAllocator::HugeBytes(c.Count) % TAllocator::kHugePageBytes, 0u);
    }
    // Every element is the caller's (a short allocation shows under the
    // address checks of the test build).
    for (size_t i = 0; i < c.Count; ++i) array[i] = i * 3;
    for (size_t i = 0; i < c.Count; i += 4099) ASSERT_EQ(array[i], i * 3);
    ASSERT_EQ(array[c.Count - 1], (c.Count - 1) * 3);
    allocator.deallocate(array, c.Count);
  }
  std::vector<uint64_t, TAllocator> grown;
  for (size_t i = 0; i < 2 * kPerHugePage + 7; ++i) grown.push_back(i);
  ASSERT_EQ(grown.size(), 2 * kPerHugePage + 7);
  for (size_t i = 0; i < grown.size(); i += 997) ASSERT_EQ(grown[i], i);
  EXPECT_EQ(grown.back(), grown.size() - 1);
}

// Walks over a large cache with a young share, in number order, in reverse,
// twice in the same shuffled order (the second pass follows the chain the
// first one left) and in a fresh random order each pass, over items cached
// in runs of consecutive numbers at random places (a read-ahead's groups):
// every Find answers the item of its number (nullptr for numbers never
// cached), and the recency chain follows the rule Find documents (a hit
// among the ProbeCount most recent items becomes the most recent; past them
// one older than the young share is marked referenced where it lies, a
// young one stays), checked against a model of the chain and the marks.
TEST(ItemCacheFindTest, WalksInAnyOrderFindTheirItemsAndKeepTheRecencyRule) {
  enum class TOrder { Ascending, Descending, SameShuffleTwice, FreshShuffle };
  struct Case {
    const char* What;
    TOrder Order;
  };
  const Case cases[] = {
      {"number order", TOrder::Ascending},
      {"reverse number order", TOrder::Descending},
      {"one shuffled order twice", TOrder::SameShuffleTwice},
      {"a fresh shuffle each pass", TOrder::FreshShuffle},
  };
  constexpr uint32_t kCapacity = 2 * TItemCache<TTestItem>::kExactRecency;
  constexpr uint32_t kRun = 32;
  constexpr uint32_t kYoung = kCapacity / 8;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TTestBackEnd backEnd;
    TItemPool<TTestItem> pool(8, [] { return std::make_unique<TTestItem>(); });
    TItemCache<TTestItem> cache(pool, backEnd, {4, 8, 0, 8});
    backEnd.Cache = &cache;
    cache.SetCapacity(kCapacity);
    // The model: numbers from the most recent, each with its link stamp.
    std::list<std::pair<uint32_t, uint64_t>> chain;
    std::map<uint32_t, std::list<std::pair<uint32_t, uint64_t>>::iterator> where;
    std::set<uint32_t> marked;
    uint64_t stamp = 0;
    const auto link = [&](uint32_t n) {
      chain.emplace_front(n, ++stamp);
      where[n] = chain.begin();
    };
    // Runs cached at random places, each from its last number down (as a
    // forward read merges them); every fourth run is left out.
    std::mt19937 rng(7);
    std::vector<uint32_t> runs(kCapacity / kRun);
    for (uint32_t i = 0; i < runs.size(); ++i) runs[i] = i;
    std::shuffle(runs.begin(), runs.end(), rng);
    for (const uint32_t run : runs) {
      if (run % 4 == 3) continue;
      for (uint32_t k = kRun; k >= 1; --k) {
        cache.Add(run * kRun + k);
        link(run * kRun + k);
      }
    }
    std::vector<uint32_t> order(kCapacity + kRun);
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i + 1;
    if (c.Order == TOrder::Descending) std::reverse(order.begin(), order.end());
    if (c.Order == TOrder::SameShuffleTwice) std::shuffle(order.begin(), order.end(), rng);
    for (int pass = 0; pass < 2; ++pass) {
      if (c.Order == TOrder::FreshShuffle) std::shuffle(order.begin(), order.end(), rng);
      for (const uint32_t n : order) {
        TTestItem* item = cache.Find(n);
        const auto found = where.find(n);
        if (found == where.end()) {
          ASSERT_EQ(item, nullptr) << "pass " << pass << " number " << n;
          continue;
        }
        ASSERT_NE(item, nullptr) << "pass " << pass << " number " << n;
        ASSERT_EQ(item->GetNumber(), n) << "pass " << pass;
        const auto at = found->second;
        bool probed = false;
        auto probe = chain.begin();
        for (int i = 0; i < 4 && probe != chain.end(); ++i, ++probe) probed = probed || probe == at;
        // Past the probed items an old hit is only marked (no item moves).
        if (at != chain.begin() && probed) {
          chain.erase(at);
          link(n);
          marked.erase(n);
        } else if (at != chain.begin() && stamp - at->second >= kYoung) {
          marked.insert(n);
        }
        ASSERT_EQ(item->IsReferenced(), marked.count(n) != 0) << "number " << n;
        ASSERT_EQ(cache.MostRecent()->GetNumber(), chain.front().first) << "number " << n;
      }
      std::vector<uint32_t> expected;
      for (const auto& e : chain) expected.push_back(e.first);
      std::vector<uint32_t> actual;
      for (TTestItem* i = cache.MostRecent(); i != nullptr; i = cache.OlderThan(i))
        actual.push_back(i->GetNumber());
      ASSERT_EQ(actual, expected) << "pass " << pass;
    }
  }
}

// A transaction's write-out collects far more dirty items than a post's:
// they still go out in ascending runs, whatever bytes their numbers differ
// in (low bytes only, every byte, a few far numbers among near ones).
TEST_F(ItemCacheTest, LargeWriteOutsGoInAscendingRuns) {
  struct Case {
    const char* name;
    uint32_t count;
    uint32_t first;
    uint32_t step;
    std::vector<uint32_t> far;
  };
  const Case cases[] = {
      {"consecutive", 6000, 1, 1, {}},
      {"numbers differing in three bytes", 5000, 7, 0x01010101u / 4000, {}},
      {"far numbers among near ones", 4500, 300, 2, {0x7F000001u, 0x00FF0000u, 0x01000000u}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTestBackEnd backEnd;
    TItemPool<TTestItem> pool(3, [] { return std::make_unique<TTestItem>(); });
    TItemCache<TTestItem> cache(pool, backEnd, {4, 8});
    backEnd.Cache = &cache;
    std::vector<uint32_t> numbers;
    for (uint32_t i = 0; i < c.count; ++i) numbers.push_back(c.first + i * c.step);
    numbers.insert(numbers.end(), c.far.begin(), c.far.end());
    cache.SetCapacity(numbers.size());
    std::vector<uint32_t> arrival = numbers;
    std::shuffle(arrival.begin(), arrival.end(), std::mt19937(11));
    for (uint32_t n : arrival) {
      TTestItem* item = cache.Add(n);
      item->Payload = static_cast<int>(n % 1000);
      item->SetModified(true);
    }
    // One clean item among them is left out.
    cache.Peek(numbers[3])->SetModified(false);
    ASSERT_TRUE(cache.WriteDirty());
    std::vector<uint32_t> written;
    for (const auto& run : backEnd.Runs) {
      for (size_t i = 1; i < run.size(); ++i) ASSERT_EQ(run[i], run[i - 1] + 1);
      written.insert(written.end(), run.begin(), run.end());
    }
    std::vector<uint32_t> expected = numbers;
    expected.erase(expected.begin() + 3);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(written, expected);
    for (const auto& [number, payload] : backEnd.OnDisk) {
      ASSERT_EQ(payload, static_cast<int>(number % 1000)) << number;
    }
  }
}

// A load that raises while a run is merged leaves no half-made item behind:
// the items loaded before it stay, the failed one is not cached.
TEST_F(ItemCacheTest, MergeDropsTheItemWhoseLoadRaised) {
  cache_.SetCapacity(10);
  auto load = [&](TTestItem& item, uint32_t index) {
    if (index == 1) throw std::runtime_error("short read");
    item.Payload = 500 + static_cast<int>(index);
  };
  EXPECT_THROW(cache_.MergeRun(30, 3, false, 30, load), std::runtime_error);
  EXPECT_EQ(Numbers(), (std::vector<uint32_t>{30}));
  EXPECT_EQ(cache_.Peek(30)->Payload, 500);
  EXPECT_EQ(cache_.Peek(31), nullptr);
}

TEST(CacheItemTest, PinCountNeverGoesBelowZero) {
  TTestItem item;
  item.Unpin();
  EXPECT_EQ(item.GetPinCount(), 0);
  item.Pin();
  item.Pin();
  item.Unpin();
  EXPECT_TRUE(item.IsPinned());
  item.ResetPins();
  EXPECT_FALSE(item.IsPinned());
}

// A transfer buffer sized up keeps the bytes it held, through growths past
// its room and within it, and a buffer sized down keeps its first bytes.
TEST(IoBytesTest, ResizingKeepsTheBytesHeld) {
  TIoBytes bytes;
  size_t filled = 0;
  const auto fill = [&](size_t upTo) {
    for (; filled < upTo; ++filled) bytes[filled] = uint8_t(filled * 7 + filled / 251);
  };
  for (const size_t size : {size_t(1), size_t(3), size_t(4096), size_t(4097), size_t(100000),
                            size_t(70000), size_t(1) << 20}) {
    SCOPED_TRACE(testing::Message() << size << " bytes");
    ResizeUnzeroed(bytes, size);
    ASSERT_EQ(bytes.size(), size);
    filled = std::min(filled, size);
    for (size_t i = 0; i < filled; ++i) {
      ASSERT_EQ(bytes[i], uint8_t(i * 7 + i / 251)) << i;
    }
    fill(size);
  }
  std::vector<uint8_t> zeroed = {1, 2, 3};
  GrowIoBuffer(zeroed, 5);
  ASSERT_EQ(zeroed.size(), kIoBufferStep);
  EXPECT_EQ(zeroed[2], 3);
  EXPECT_EQ(zeroed[4], 0);
  GrowIoBuffer(bytes, (size_t(1) << 20) + 1);
  ASSERT_EQ(bytes.size(), (size_t(1) << 20) + kIoBufferStep);
  for (size_t i = 0; i < filled; i += 997) ASSERT_EQ(bytes[i], uint8_t(i * 7 + i / 251)) << i;
}

// Each key keeps the item's first state in an operation, however often the
// item is handed out again and however many items the operation touches; a
// new operation starts with no copies and remembers no key of an earlier
// one (a small operation after a large one included).
TEST(BeforeImagesTest, EachKeyKeepsItsFirstStateOnce) {
  TBeforeImages<TTestItem> images([] { return std::make_unique<TTestItem>(); },
                                  [](TTestItem& target, const TTestItem& source) {
                                    target.Renumber(source.GetNumber());
                                    target.Payload = source.Payload;
                                  });
  TTestItem item;
  images.Keep(item, 1);
  EXPECT_EQ(images.Count(), 0u);  // not open
  for (uint32_t touched : {3u, 40u, 200u, 40u, 3000u, 40u}) {
    SCOPED_TRACE(testing::Message() << touched << " items");
    images.Open();
    for (int round = 0; round < 3; ++round) {
      for (uint32_t n = 1; n <= touched; ++n) {
        item.Renumber(n);
        item.Payload = int(n) * 10 + round;
        images.Keep(item, uint64_t(round % 2) << 32 | n);  // two slots
      }
    }
    std::vector<std::pair<uint32_t, int>> kept;
    images.ForEach(
        [&](const TTestItem& copy) { kept.emplace_back(copy.GetNumber(), copy.Payload); });
    ASSERT_EQ(kept.size(), 2 * size_t(touched));
    for (uint32_t n = 1; n <= touched; ++n) {
      EXPECT_EQ(kept[n - 1], std::make_pair(n, int(n) * 10));                // first round
      EXPECT_EQ(kept[touched + n - 1], std::make_pair(n, int(n) * 10 + 1));  // second
    }
    images.Close();
    EXPECT_EQ(images.Count(), 0u);
  }
}

// Deferred and noted keys are remembered like kept ones, whatever their
// value (the largest key included) and however many an operation holds:
// each is listed once, and the next operation lists them again.
TEST(BeforeImagesTest, EachKeyIsDeferredOrNotedOnce) {
  TBeforeImages<TTestItem> images([] { return std::make_unique<TTestItem>(); },
                                  [](TTestItem&, const TTestItem&) {});
  for (const size_t many : {size_t(5), size_t(100), size_t(2000)}) {
    SCOPED_TRACE(testing::Message() << many << " keys");
    std::vector<uint64_t> keys = {UINT64_MAX, 0, uint64_t(1) << 32, UINT64_MAX - 1};
    for (uint64_t k = 1; keys.size() < many; ++k) keys.push_back(k * 977);
    for (int operation = 0; operation < 2; ++operation) {
      images.Open();
      for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < keys.size(); ++i) {
          if (i % 2 == 0) {
            images.Defer(keys[i]);
          } else {
            // A key deferred before is not noted, and one noted is noted once.
            EXPECT_EQ(images.Note(keys[i]), round == 0) << keys[i];
            EXPECT_FALSE(images.Note(keys[i - 1])) << keys[i - 1];
          }
        }
      }
      std::vector<uint64_t> listed;
      images.ForEachDeferred([&](uint64_t key) { listed.push_back(key); });
      images.ForEachNoted([&](uint64_t key) { listed.push_back(key); });
      std::sort(listed.begin(), listed.end());
      std::vector<uint64_t> expected = keys;
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(listed, expected);
      images.Close();
    }
  }
}

}  // namespace
}  // namespace ordo
