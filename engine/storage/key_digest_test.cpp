// The order-free summary of index entries: the same entries in any order
// give one summary; any change of one entry (a key byte, the key's length,
// the record number, an entry more, less or twice) gives another.
#include "engine/storage/key_digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace ordo {
namespace {

struct TEntry {
  std::vector<uint8_t> Key;
  uint32_t RecordNo = 0;
};

TKeyDigest DigestOf(const std::vector<TEntry>& entries) {
  TKeyDigest digest;
  for (const TEntry& entry : entries) {
    digest.Add(entry.Key.data(), uint32_t(entry.Key.size()), entry.RecordNo);
  }
  return digest;
}

// Entries of keys of 1 to 40 bytes (most with trailing zeros, as stored
// keys have) with record numbers 1 .. count.
std::vector<TEntry> SampleEntries(uint32_t count, std::mt19937& random) {
  std::vector<TEntry> entries(count);
  for (uint32_t i = 0; i < count; ++i) {
    entries[i].Key.assign(1 + random() % 40, 0);
    const size_t used = random() % (entries[i].Key.size() + 1);
    for (size_t b = 0; b < used; ++b) entries[i].Key[b] = uint8_t(random());
    entries[i].RecordNo = i + 1;
  }
  return entries;
}

TEST(KeyDigestTest, TheSameEntriesInAnyOrderGiveOneSummary) {
  std::mt19937 random(7);
  const std::vector<TEntry> entries = SampleEntries(500, random);
  const TKeyDigest digest = DigestOf(entries);
  EXPECT_EQ(digest.Count(), 500u);
  for (int round = 0; round < 5; ++round) {
    std::vector<TEntry> shuffled = entries;
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    EXPECT_TRUE(DigestOf(shuffled) == digest);
  }
  EXPECT_TRUE(TKeyDigest{} == DigestOf({}));
}

TEST(KeyDigestTest, AnyChangeOfOneEntryGivesAnotherSummary) {
  std::mt19937 random(11);
  std::vector<TEntry> entries = SampleEntries(200, random);
  entries[3].Key.assign(33, 'x');
  entries[6].Key.assign(9, 0);
  const TKeyDigest digest = DigestOf(entries);
  struct TChange {
    const char* Name;
    std::function<void(std::vector<TEntry>&)> Apply;
  };
  const TChange changes[] = {
      {"one bit of a key", [](std::vector<TEntry>& e) { e[17].Key[0] ^= 0x01; }},
      {"the last byte of a long key", [](std::vector<TEntry>& e) { e[3].Key.back() = 'y'; }},
      {"a zero byte more at a key's end", [](std::vector<TEntry>& e) { e[5].Key.push_back(0); }},
      {"a zero byte less at a key's end", [](std::vector<TEntry>& e) { e[6].Key.pop_back(); }},
      {"a record number", [](std::vector<TEntry>& e) { e[30].RecordNo = 9999; }},
      {"two record numbers swapped",
       [](std::vector<TEntry>& e) { std::swap(e[40].RecordNo, e[41].RecordNo); }},
      {"an entry less", [](std::vector<TEntry>& e) { e.pop_back(); }},
      {"an entry twice", [](std::vector<TEntry>& e) { e.push_back(e[0]); }},
      {"an entry in place of another", [](std::vector<TEntry>& e) { e[60] = e[61]; }},
  };
  for (const TChange& change : changes) {
    SCOPED_TRACE(change.Name);
    std::vector<TEntry> changed = entries;
    change.Apply(changed);
    EXPECT_FALSE(DigestOf(changed) == digest);
  }
}

}  // namespace
}  // namespace ordo
