#include "engine/storage/key_sorter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/testing/storage_fakes.h"
#include "platform/testing/os_faults.h"
#include "platform/testing/temp_folder.h"

namespace ordo {
namespace {

using platform::test::TOsCall;
using platform::test::TScopedOsFaults;

// Entries of 14 bytes: a 10-byte key and a 4-byte number giving the order
// in which the entries were added. Keys take few values, so there are many
// ties, all share their first byte and often the 8 after it, so the bytes
// after those decide.
constexpr uint32_t kKeyLength = 10;
constexpr uint32_t kEntrySize = kKeyLength + 4;
using TEntry = std::array<uint8_t, kEntrySize>;

int CompareKeyOnly(const uint8_t* a, const uint8_t* b) {
  return std::memcmp(a, b, kKeyLength);
}

// With manyKeys, bytes 2 to 5 take random values too: nearly every key is
// distinct.
std::vector<TEntry> Entries(uint32_t count, uint32_t seed, bool manyKeys = false) {
  std::mt19937 rng(seed);
  std::vector<TEntry> entries(count);
  for (uint32_t i = 0; i < count; ++i) {
    entries[i].fill(uint8_t('k'));
    // Byte 0 is the same in every key: the sort's prefix starts after it.
    entries[i][1 + rng() % 7] = uint8_t(rng() % 3);
    entries[i][8] = uint8_t(rng() % 4);
    entries[i][9] = uint8_t(rng() % 9);
    if (manyKeys) {
      const uint32_t spread = rng();
      std::memcpy(entries[i].data() + 2, &spread, 4);
    }
    std::memcpy(entries[i].data() + kKeyLength, &i, 4);
  }
  return entries;
}

enum class TOrder { Function, Bytes, BytesDescending };

std::unique_ptr<TKeySorter> MakeSorter(TOrder order, size_t budget, const std::string& folder) {
  if (order == TOrder::Function)
    return std::make_unique<TKeySorter>(kEntrySize, budget, folder, false, CompareKeyOnly);
  return std::make_unique<TKeySorter>(kEntrySize, kKeyLength, order == TOrder::BytesDescending,
                                      budget, folder, false);
}

size_t FilesIn(const std::string& folder) {
  return size_t(std::distance(std::filesystem::directory_iterator(folder),
                              std::filesystem::directory_iterator()));
}

// In memory and through runs (a budget of a few entries makes hundreds of
// runs) the entries come out in key order, ties in the order they came, and
// the run file is gone afterwards: with few distinct keys and with nearly
// all distinct, added in any order or in key order already (where runs
// follow one another, ties across them included).
TEST(KeySorterTest, SortsStablyInMemoryAndThroughRuns) {
  platform::test::TTempFolder folder;
  struct TCase {
    uint32_t Count;
    size_t Budget;
    bool Runs;
    bool ManyKeys = false;
    // The entries added in key order already (ties in the order they were
    // made), and with Moved the first of them added last instead.
    bool InOrder = false;
    bool Moved = false;
  };
  for (const TOrder order : {TOrder::Function, TOrder::Bytes, TOrder::BytesDescending}) {
    for (const TCase c : {TCase{0, 1000, false}, TCase{1, 1000, false}, TCase{5000, 1 << 20, false},
                          TCase{5000, 1000, true}, TCase{5000, 30, true},
                          TCase{20000, 200000, true}, TCase{20000, 1 << 22, false, true},
                          TCase{20000, 200000, true, true},
                          TCase{20000, 1 << 22, false, false, true},
                          TCase{20000, 1000, true, false, true},
                          TCase{20000, 1000, true, true, true},
                          TCase{20000, 1000, true, false, true, true},
                          TCase{20000, 1 << 22, false, true, true, true}}) {
      SCOPED_TRACE(std::to_string(c.Count) + " entries, budget " + std::to_string(c.Budget) +
                   ", order " + std::to_string(int(order)) + (c.ManyKeys ? ", many keys" : "") +
                   (c.InOrder ? ", in order" : "") + (c.Moved ? ", first moved" : ""));
      std::vector<TEntry> entries = Entries(c.Count, c.Count + uint32_t(c.Budget), c.ManyKeys);
      const auto inKeyOrder = [&](std::vector<TEntry>& list) {
        std::stable_sort(list.begin(), list.end(), [&](const TEntry& a, const TEntry& b) {
          const int cmp = CompareKeyOnly(a.data(), b.data());
          return order == TOrder::BytesDescending ? cmp > 0 : cmp < 0;
        });
      };
      if (c.InOrder) inKeyOrder(entries);
      if (c.Moved) std::rotate(entries.begin(), entries.begin() + 1, entries.end());
      std::vector<TEntry> expected = entries;
      inKeyOrder(expected);
      std::vector<TEntry> got;
      {
        const auto sorter = MakeSorter(order, c.Budget, folder.Path());
        for (const TEntry& e : entries) sorter->Add(e.data());
        EXPECT_EQ(sorter->Count(), c.Count);
        EXPECT_EQ(sorter->RunCount() > 0, c.Runs);
        EXPECT_EQ(FilesIn(folder.Path()), c.Runs ? 1u : 0u);
        sorter->Drain([&](const uint8_t* entry) {
          TEntry e;
          std::memcpy(e.data(), entry, kEntrySize);
          got.push_back(e);
        });
      }
      EXPECT_EQ(got, expected);
      EXPECT_EQ(FilesIn(folder.Path()), 0u);
    }
  }
}

// A run file write that fails raises the engine error and leaves no file.
TEST(KeySorterTest, AFailedRunWriteLeavesNoFile) {
  platform::test::TTempFolder folder;
  const std::vector<TEntry> entries = Entries(2000, 7);
  uint16_t code = 0;
  {
    TScopedOsFaults faults;
    faults.Add({TOsCall::Pwrite, ENOSPC, 1, -1});
    code = test::ErrorCodeOf([&] {
      const auto sorter = MakeSorter(TOrder::Bytes, 600, folder.Path());
      for (const TEntry& e : entries) sorter->Add(e.data());
      sorter->Drain([](const uint8_t*) {});
    });
  }
  EXPECT_NE(code, 0);
  EXPECT_EQ(FilesIn(folder.Path()), 0u);
}

}  // namespace
}  // namespace ordo
