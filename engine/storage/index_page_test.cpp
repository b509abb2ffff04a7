#include "engine/storage/index_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "engine/files/engine_error.h"
#include "engine/storage/testing/index_fakes.h"

namespace ordo {
namespace {

using Bytes = std::vector<uint8_t>;

struct PageShape {
  uint8_t index = 1;
  uint16_t keySize = 10;
  bool unique = true;
  bool noKeyCounts = false;
  uint8_t mode = kcNone;
  uint8_t type = ptRootLeaf;
};

void Prepare(TPage& page, const PageShape& s) {
  page.SetIndexFields({.IndexNumber = s.index,
                       .KeySize = s.keySize,
                       .Descending = false,
                       .Unique = s.unique,
                       .NoKeyCounts = s.noKeyCounts,
                       .CompressionMode = s.mode});
  page.Clear();
  page.PageType = s.type;
}

// Appends entries (key, pointer, keys below) at the end of the page.
void Append(TPage& page, const Bytes& key, uint32_t pointer, uint32_t below = 0) {
  uint32_t pos = page.KeyCount;
  page.InsertEntry(key.data(), pos);
  page.SetEntryPointer(pos, pointer);
  page.SetEntryKeyCount(pos, below);
}

Bytes Image(TPage& page) {
  Bytes image(kIndexPageSize, 0xEE);
  page.WritePage(image.data());
  return image;
}

using test::ErrorCodeOf;

// Expected stored image: the 13-byte header, the entry bytes, zeros after.
Bytes Expected(uint8_t type, uint16_t count, uint32_t prior, uint32_t next, uint16_t packed,
               const Bytes& entries) {
  Bytes image(kIndexPageSize, 0);
  image[0] = type;
  std::memcpy(&image[1], &count, 2);
  std::memcpy(&image[3], &prior, 4);
  std::memcpy(&image[7], &next, 4);
  std::memcpy(&image[11], &packed, 2);
  std::copy(entries.begin(), entries.end(), image.begin() + kPageHeaderSize);
  return image;
}

TEST(IndexPageTest, CapacityFollowsPageKindAndKeySize) {
  TPage page;
  struct Row {
    PageShape shape;
    uint32_t capacity;
  } rows[] = {
      {{1, 10, true, false, kcNone, ptLeaf}, 291},  {{1, 10, true, false, kcNone, ptRootLeaf}, 291},
      {{1, 10, true, false, kcNone, ptInner}, 226}, {{1, 10, true, false, kcNone, ptRoot}, 226},
      {{1, 10, true, true, kcNone, ptInner}, 291},  {{32, 10, true, false, kcNone, ptInner}, 291},
      {{32, 68, true, false, kcBoth, ptLeaf}, 0},   {{1, 526, false, false, kcNone, ptRoot}, 7},
  };
  for (const Row& row : rows) {
    Prepare(page, row.shape);
    EXPECT_EQ(page.GetCapacity(), row.capacity) << int(row.shape.type) << "/" << row.shape.keySize;
  }

  // A page takes its key first and is full at capacity + 1 entries.
  Prepare(page, {1, 10, true, false, kcNone, ptLeaf});
  Bytes key(10, 0);
  for (uint32_t i = 0; i < 291; ++i) {
    key[9] = uint8_t(i);
    key[8] = uint8_t(i >> 8);
    Append(page, key, i + 1);
  }
  EXPECT_FALSE(page.IsFull());
  Append(page, key, 999);
  EXPECT_TRUE(page.IsFull());
}

// The keys before an entry of an inner page are the counts of the entries
// before it, whatever the number of entries (the sum goes several entries a
// step, then one by one): each count a power of two, so a count left out or
// taken twice shows in the sum.
TEST(IndexPageTest, KeysBeforeAnEntrySumTheCountsOfEveryEntryBeforeIt) {
  for (uint32_t entries = 1; entries <= 13; ++entries) {
    SCOPED_TRACE(entries);
    TPage page;
    Prepare(page, {1, 4, true, false, kcNone, ptInner});
    for (uint32_t i = 0; i < entries; ++i) Append(page, {'K', uint8_t(i), 0, 0}, 20 + i, 1u << i);
    uint32_t expected = 0;
    for (uint32_t n = 1; n <= entries + 1; ++n) {
      EXPECT_EQ(page.GetKeysBefore(n), expected) << n;
      if (n <= entries) expected += 1u << (n - 1);
    }
    EXPECT_EQ(page.GetKeysBefore(0), 0u);
    EXPECT_EQ(page.GetKeysBefore(entries + 5), expected);
    EXPECT_EQ(page.GetTotalKeys(), expected);
  }
}

TEST(IndexPageTest, UncompressedPagesAreStoredByteExact) {
  TPage page;
  // A leaf of key size 5: key then record number.
  Prepare(page, {31, 5, true, false, kcNone, ptRootLeaf});
  page.PriorPage = 7;
  page.NextPage = 9;
  Append(page, {1, 0x80, 0, 0, 3}, 3);
  Append(page, {1, 0x80, 0, 0, 4}, 0x01020304);
  EXPECT_EQ(Image(page), Expected(3, 2, 7, 9, 0,
                                  {1, 0x80, 0, 0, 3, 3, 0, 0, 0,  //
                                   1, 0x80, 0, 0, 4, 4, 3, 2, 1}));

  // An inner page with counts: key, child page, keys below.
  Prepare(page, {1, 4, true, false, kcNone, ptInner});
  Append(page, {'A', 'B', 0, 0}, 12, 300);
  Append(page, {'C', 0, 0, 0}, 13, 5);
  EXPECT_EQ(page.GetTotalKeys(), 305u);
  EXPECT_EQ(page.GetKeysBefore(2), 300u);
  EXPECT_EQ(Image(page), Expected(1, 2, 0, 0, 0, {'A', 'B', 0, 0, 12, 0, 0, 0, 0x2C, 1, 0, 0,  //
                                                  'C', 0,   0, 0, 13, 0, 0, 0, 5,    0, 0, 0}));

  // The full-text index keeps no counts: key and child only.
  Prepare(page, {32, 4, true, false, kcBoth, ptRoot});
  Append(page, {'A', 'B', 0, 0}, 12, 300);
  EXPECT_EQ(page.GetEntryKeyCount(1), 0u);
  EXPECT_EQ(Image(page), Expected(0, 1, 0, 0, 0, {'A', 'B', 0, 0, 12, 0, 0, 0}));
}

TEST(IndexPageTest, CompressedLeavesAreStoredByteExact) {
  TPage page;
  // Mode 1: the second key shares "AB" with the first.
  Prepare(page, {1, 6, true, false, kcLeadingDuplicates, ptLeaf});
  Append(page, {'A', 'B', 'C', 0, 0, 0}, 7);
  Append(page, {'A', 'B', 'D', 0, 0, 0}, 9);
  EXPECT_EQ(Image(page), Expected(2, 2, 0, 0, 20, {0, 'A', 'B', 'C', 0, 0, 0, 7, 0, 0, 0,  //
                                                   2, 'D', 0,   0,   0, 9, 0, 0, 0}));
  EXPECT_EQ(page.PackedSize, 20u);

  // Mode 2, unique: three trailing zeros are left out.
  Prepare(page, {1, 6, true, false, kcTrailingZeros, ptLeaf});
  Append(page, {'A', 'B', 'C', 0, 0, 0}, 7);
  EXPECT_EQ(Image(page), Expected(2, 1, 0, 0, 8, {3, 'A', 'B', 'C', 7, 0, 0, 0}));

  // Mode 2, not unique: the record id bytes are kept even when zero.
  Prepare(page, {1, 8, false, false, kcTrailingZeros, ptLeaf});
  Append(page, {'A', 'B', 0, 0, 0, 0, 0, 0}, 7);
  EXPECT_EQ(Image(page), Expected(2, 1, 0, 0, 11, {2, 'A', 'B', 0, 0, 0, 0, 7, 0, 0, 0}));

  // Mode 3, not unique: d from the previous key, t inside the part before
  // the record id.
  Prepare(page, {1, 9, false, false, kcBoth, ptLeaf});
  Append(page, {'M', 'A', 0, 0, 0, 0x80, 0, 0, 1}, 1);
  Append(page, {'M', 'B', 0, 0, 0, 0x80, 0, 0, 2}, 2);
  EXPECT_EQ(Image(page), Expected(2, 2, 0, 0, 23, {0, 3, 'M', 'A',  0x80, 0, 0, 1, 1, 0, 0, 0,  //
                                                   1, 3, 'B', 0x80, 0,    0, 2, 2, 0, 0, 0}));

  // Mode 3, not unique, keys equal up into the record id: t stays 0 and the
  // bytes from d on are stored.
  Prepare(page, {1, 6, false, false, kcBoth, ptLeaf});
  Append(page, {'A', 'B', 0x80, 0, 0, 1}, 1);
  Append(page, {'A', 'B', 0x80, 0, 0, 2}, 2);
  EXPECT_EQ(Image(page), Expected(2, 2, 0, 0, 19,
                                  {0, 0, 'A', 'B', 0x80, 0, 0, 1, 1, 0, 0, 0,  //
                                   5, 0, 2, 2, 0, 0, 0}));
}

TEST(IndexPageTest, FreeAndDataPagesAreStoredAsGiven) {
  TPage page;
  Prepare(page, {1, 6, true, false, kcLeadingDuplicates, ptLeaf});
  Append(page, {'A', 'B', 'C', 0, 0, 0}, 7);
  page.NextPage = 44;
  page.Free = true;
  EXPECT_EQ(Image(page), Expected(2, 0, 0, 44, 0, {}));

  Prepare(page, {32, 68, true, false, kcBoth, ptData});
  page.ReserveBuffer();
  for (uint32_t i = 0; i < kPageEntrySpace; ++i) page.GetBuffer()[i] = uint8_t(i * 7 + 1);
  page.NextPage = 5;
  Bytes image = Image(page);
  Bytes payload(page.GetBuffer(), page.GetBuffer() + kPageEntrySpace);
  EXPECT_EQ(image, Expected(4, 0, 0, 5, 0, payload));
  TPage back;
  back.SetIndexFields({.IndexNumber = 32,
                       .KeySize = 68,
                       .Descending = false,
                       .Unique = true,
                       .NoKeyCounts = false,
                       .CompressionMode = kcBoth});
  back.ReadPage(image.data(), false);
  EXPECT_EQ(back.PageType, ptData);
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), back.GetBuffer()));
}

TEST(IndexPageTest, InsertAndRemoveKeepOrderAndZeroTail) {
  TPage page;
  Prepare(page, {1, 4, true, false, kcNone, ptLeaf});
  uint32_t pos = 0;
  page.InsertEntry(Bytes{'B', 0, 0, 0}.data(), pos);  // first
  EXPECT_EQ(pos, 1u);
  pos = 0;
  page.InsertEntry(Bytes{'A', 0, 0, 0}.data(), pos);  // below everything
  EXPECT_EQ(pos, 1u);
  pos = 2;
  page.InsertEntry(Bytes{'C', 0, 0, 0}.data(), pos);  // after the last
  EXPECT_EQ(pos, 3u);
  ASSERT_EQ(page.KeyCount, 3);
  EXPECT_EQ(page.GetEntryKey(1)[0], 'A');
  EXPECT_EQ(page.GetEntryKey(2)[0], 'B');
  EXPECT_EQ(page.GetEntryKey(3)[0], 'C');
  EXPECT_TRUE(page.IsModified());

  pos = 3;
  page.RemoveEntry(pos);  // the last: position drops to the new count
  EXPECT_EQ(pos, 2u);
  pos = 1;
  page.RemoveEntry(pos);
  EXPECT_EQ(pos, 1u);
  EXPECT_EQ(page.GetEntryKey(1)[0], 'B');
  const uint8_t* buffer = page.GetBuffer();
  EXPECT_TRUE(std::all_of(buffer + page.EntrySize(), buffer + page.GetBufferSize(),
                          [](uint8_t b) { return b == 0; }));

  // Positions outside the page are refused, never followed.
  pos = 5;
  EXPECT_EQ(ErrorCodeOf([&] {
              page.InsertEntry(Bytes{'Z', 0, 0, 0}.data(), pos);
            }),
            ORDO_INDEXCORRUPT);
  EXPECT_EQ(ErrorCodeOf([&] { page.GetEntryKey(2); }), ORDO_INDEXCORRUPT);
  EXPECT_EQ(ErrorCodeOf([&] { page.GetEntryKey(0); }), ORDO_INDEXCORRUPT);
  pos = 1;
  page.RemoveEntry(pos);
  EXPECT_EQ(pos, 0u);
  EXPECT_EQ(page.GetEntryPointer(1), 0u);  // empty page
  EXPECT_EQ(page.GetEntryKeyCount(1), 0u);
}

TEST(IndexPageTest, AssignCopiesContentButNotPins) {
  TPage a, b;
  Prepare(a, {3, 6, false, false, kcBoth, ptLeaf});
  Append(a, {'A', 'B', 0, 0, 0, 1}, 1);
  a.Renumber(17);
  a.NextPage = 4;
  a.Pin();
  a.UpdateCompression();
  b.Assign(a);
  EXPECT_EQ(b.GetPageNumber(), 17u);
  EXPECT_EQ(b.NextPage, 4u);
  EXPECT_EQ(b.IndexNumber, 3);
  EXPECT_EQ(b.PackedSize, a.PackedSize);
  EXPECT_EQ(b.GetPinCount(), 0);
  EXPECT_TRUE(b.IsModified());
  EXPECT_EQ(Image(a), Image(b));
}

// Sorted random keys with long shared prefixes and long zero tails, so that
// d and t reach their 254 cap for the big key sizes.
std::vector<Bytes> RandomKeys(std::mt19937& rng, uint16_t keySize, bool unique, size_t count,
                              bool longPrefix = false) {
  std::vector<Bytes> keys;
  std::uniform_int_distribution<int> byte(0, 255), small(0, 3), coin(0, 1);
  const uint32_t idStart = unique || keySize < 4 ? keySize : keySize - 4u;
  for (size_t i = 0; i < count; ++i) {
    Bytes key(keySize, 0);
    uint32_t filled = std::uniform_int_distribution<uint32_t>(0, idStart)(rng);
    for (uint32_t j = 0; j < filled; ++j) key[j] = uint8_t(coin(rng) ? small(rng) : byte(rng));
    if (longPrefix && idStart > 300) {
      std::fill(key.begin(), key.begin() + 300, 'x');
    }
    for (uint32_t j = idStart; j < keySize; ++j) key[j] = uint8_t(coin(rng) ? 0 : byte(rng));
    keys.push_back(key);
  }
  std::sort(keys.begin(), keys.end());
  if (unique) keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

TEST(IndexPageTest, LeavesRoundTripInEveryMode) {
  std::mt19937 rng(4711);
  for (uint8_t mode : {kcNone, kcLeadingDuplicates, kcTrailingZeros, kcBoth}) {
    for (bool unique : {true, false}) {
      for (uint16_t keySize : {5, 10, 68, 526}) {
        SCOPED_TRACE(testing::Message()
                     << "mode " << int(mode) << " unique " << unique << " key " << keySize);
        bool capD = false, capT = false;
        for (int round = 0; round < 4; ++round) {
          std::vector<Bytes> keys = RandomKeys(rng, keySize, unique, 900, round % 2 == 1);
          TPage page;
          Prepare(page, {1, keySize, unique, false, mode, ptLeaf});
          // Fill until the page would overflow.
          std::vector<uint32_t> pointers;
          for (const Bytes& key : keys) {
            Append(page, key, uint32_t(rng()));
            page.UpdateCompression();
            if (page.IsFull()) {
              uint32_t last = page.KeyCount;
              page.RemoveEntry(last);
              page.UpdateCompression();
              break;
            }
          }
          ASSERT_GT(page.KeyCount, 0);
          // Lengths, d and t as stored.
          uint32_t sum = 0;
          for (uint32_t i = 1; i <= page.KeyCount; ++i) {
            uint32_t d = page.GetEntryLeading(i), t = page.GetEntryTrailing(i);
            EXPECT_LE(d, 254u);
            EXPECT_LE(t, 254u);
            capD |= d == 254;
            capT |= t == 254;
            if (i == 1) {
              EXPECT_EQ(d, 0u);
            }
            if (mode == kcLeadingDuplicates || mode == kcBoth) {
              const uint8_t* a = page.GetEntryKey(i);
              if (i > 1 && d < 254) {
                const uint8_t* p = page.GetEntryKey(i - 1);
                EXPECT_TRUE(d == keySize || a[d] != p[d]);
              }
            }
            if (mode != kcNone) sum += (mode == kcBoth ? 2 : 1) + keySize - d - t + 4;
          }
          EXPECT_EQ(page.PackedSize, sum);

          Bytes image = Image(page);
          TPage back;
          back.SetIndexFields({.IndexNumber = 1,
                               .KeySize = keySize,
                               .Descending = false,
                               .Unique = unique,
                               .NoKeyCounts = false,
                               .CompressionMode = mode});
          back.ReadPage(image.data(), false);
          ASSERT_EQ(back.KeyCount, page.KeyCount);
          EXPECT_EQ(back.PackedSize, page.PackedSize);
          EXPECT_FALSE(back.IsModified());
          for (uint32_t i = 1; i <= page.KeyCount; ++i) {
            ASSERT_EQ(0, std::memcmp(back.GetEntryKey(i), page.GetEntryKey(i), keySize)) << i;
            ASSERT_EQ(back.GetEntryPointer(i), page.GetEntryPointer(i));
            ASSERT_EQ(back.GetEntryLeading(i), page.GetEntryLeading(i));
            ASSERT_EQ(back.GetEntryTrailing(i), page.GetEntryTrailing(i));
          }
          EXPECT_EQ(Image(back), image);
        }
        if (keySize == 526) {
          EXPECT_EQ(capD, mode == kcLeadingDuplicates || mode == kcBoth);
          EXPECT_EQ(capT, mode == kcTrailingZeros || mode == kcBoth);
        }
      }
    }
  }
}

// A write packs a compressed leaf with the d and t it holds while they are
// current (kept so by the incremental updates after one insert or remove,
// or read from an image) and works them out again after any other change:
// either way the image is the one a full recomputation gives.
TEST(IndexPageTest, AWriteTrustsThePackingOnlyWhileItIsCurrent) {
  std::mt19937 rng(99);
  const uint16_t keySize = 68;
  // Word keys: a few letters, zero padding, a record id; neighbours share
  // most of their bytes.
  const auto wordKey = [&](uint32_t word, uint32_t id) {
    Bytes key(keySize, 0);
    key[0] = 1;
    for (uint32_t i = 0; i < 1 + word % 5; ++i) key[3 + i] = uint8_t('A' + (word / (i + 1)) % 26);
    std::memcpy(&key[64], &id, 4);
    return key;
  };
  std::vector<Bytes> keys;
  for (uint32_t i = 0; i < 120; ++i) keys.push_back(wordKey(uint32_t(rng() % 40), uint32_t(rng())));
  std::sort(keys.begin(), keys.end());
  const Bytes extra = wordKey(7, 12345);
  struct TCase {
    const char* Name;
    std::function<void(TPage&)> Change;
    bool Current;
  };
  const auto insertAt = [&](TPage& page, uint32_t after) {
    uint32_t pos = after;
    page.InsertEntry(extra.data(), pos);
    return pos;
  };
  // Removes entry at and makes the update after it `updates` times.
  const auto removeAt = [](TPage& page, uint32_t at, uint32_t updates) {
    uint32_t pos = at;
    const uint32_t length = page.StoredLength(pos);
    page.RemoveEntry(pos);
    for (uint32_t i = 0; i < updates; ++i) page.UpdateCompressionAfterRemove(at, length);
  };
  const std::vector<TCase> cases = {
      {"an insert and its update",
       [&](TPage& p) { p.UpdateCompressionAfterInsert(insertAt(p, 40)); }, true},
      {"an insert at the front and its update",
       [&](TPage& p) { p.UpdateCompressionAfterInsert(insertAt(p, 0)); }, true},
      {"a remove and its update", [&](TPage& p) { removeAt(p, 30, 1); }, true},
      {"an insert without its update", [&](TPage& p) { insertAt(p, 40); }, false},
      // An update builds on the one change before it: made again, or with
      // no change before it, it cannot know the packed size it adjusts.
      {"an insert and its update made twice",
       [&](TPage& p) {
         const uint32_t pos = insertAt(p, 40);
         p.UpdateCompressionAfterInsert(pos);
         p.UpdateCompressionAfterInsert(pos);
       },
       false},
      {"an update with no insert before it", [&](TPage& p) { p.UpdateCompressionAfterInsert(40); },
       false},
      {"a remove and its update made twice", [&](TPage& p) { removeAt(p, 30, 2); }, false},
      {"two inserts and one update",
       [&](TPage& p) {
         insertAt(p, 10);
         p.UpdateCompressionAfterInsert(insertAt(p, 50));
       },
       false},
      {"a key replaced", [&](TPage& p) { p.SetEntryKey(20, extra.data()); }, false},
      {"the key count lowered", [&](TPage& p) { p.SetKeyCount(uint16_t(p.KeyCount - 3)); }, false},
      {"another mode",
       [&](TPage& p) {
         p.SetIndexFields({.IndexNumber = 1,
                           .KeySize = keySize,
                           .Unique = false,
                           .CompressionMode = kcLeadingDuplicates});
       },
       false},
      {"read back from its image",
       [&](TPage& p) {
         p.SetEntryKey(20, extra.data());
         p.UpdateCompression();
         const Bytes image = Image(p);
         p.Clear();
         p.ReadPage(image.data(), false);
       },
       true},
      {"copied from a current page",
       [&](TPage& p) {
         TPage source;
         source.Assign(p);
         p.Clear();
         p.Assign(source);
       },
       true},
  };
  for (const TCase& c : cases) {
    TPage page;
    Prepare(page, {1, keySize, false, false, kcBoth, ptLeaf});
    for (const Bytes& key : keys) Append(page, key, uint32_t(rng()));
    page.UpdateCompression();
    ASSERT_TRUE(page.PackedCurrent()) << c.Name;
    c.Change(page);
    EXPECT_EQ(page.PackedCurrent(), c.Current) << c.Name;
    TPage fresh;
    fresh.Assign(page);
    fresh.UpdateCompression();
    EXPECT_EQ(Image(page), Image(fresh)) << c.Name;
    EXPECT_EQ(page.PackedSize, fresh.PackedSize) << c.Name;
  }
}

// A compressed leaf read or written keeps its stored form, and its next
// write copies the packed bytes of the entries that inserts, removes and
// pointer changes left alone. Runs of such changes at the front, the end
// and anywhere between (several before a write, the last entry removed, a
// page read back from what it wrote) must store every byte as a page that
// packs all its entries afresh.
TEST(IndexPageTest, AWriteAfterInsertsAndRemovesStoresWhatAFullPackStores) {
  const struct {
    uint16_t KeySize;
    bool Unique;
    uint8_t Mode;
  } shapes[] = {
      {68, false, kcBoth},   {68, false, kcLeadingDuplicates}, {68, false, kcTrailingZeros},
      {10, true, kcBoth},    {10, true, kcLeadingDuplicates},  {24, false, kcBoth},
      {24, true, kcTrailingZeros},
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(testing::Message() << "key size " << shape.KeySize << " unique " << shape.Unique
                                    << " mode " << int(shape.Mode));
    std::mt19937 rng(shape.KeySize * 7 + shape.Mode);
    const uint16_t k = shape.KeySize;
    // Keys with shared beginnings and zero tails, as word keys have.
    const auto newKey = [&] {
      Bytes key(k, 0);
      key[0] = 1;
      const uint32_t letters = 1 + rng() % std::min<uint32_t>(6, k - 5);
      for (uint32_t i = 0; i < letters; ++i) key[1 + i] = uint8_t('A' + rng() % 3);
      const uint32_t id = rng();
      std::memcpy(&key[k - 4], &id, 4);
      return key;
    };
    TPage page;
    Prepare(page, {1, k, shape.Unique, false, shape.Mode, ptLeaf});
    std::vector<Bytes> keys;
    for (int i = 0; i < 40; ++i) keys.push_back(newKey());
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    for (const Bytes& key : keys) Append(page, key, uint32_t(rng()));
    page.UpdateCompression();
    Bytes image = Image(page);
    page.ReadPage(image.data(), false);
    uint32_t writes = 0;
    for (int step = 0; step < 1500; ++step) {
      const uint32_t count = page.KeyCount;
      const uint32_t pick = rng() % 8;
      // Where a change lands: the front, the end or anywhere.
      const uint32_t place = pick < 2 ? 1 : pick < 4 ? count : 1 + rng() % std::max(count, 1u);
      const uint32_t what = rng() % 10;
      // (An emptied page packs afresh: it is kept from that.)
      if (count > 2 && (what < 4 || page.PackedSize > 3600)) {
        uint32_t pos = std::min(place, count);
        const uint32_t length = page.StoredLength(pos);
        page.RemoveEntry(pos);
        page.UpdateCompressionAfterRemove(std::min(place, count), length);
      } else if (what < 8 || count <= 2) {
        const Bytes key = newKey();
        uint32_t pos = 0;
        while (pos < page.KeyCount && std::memcmp(page.GetEntryKey(pos + 1), key.data(), k) < 0) {
          ++pos;
        }
        if (pos < page.KeyCount && std::memcmp(page.GetEntryKey(pos + 1), key.data(), k) == 0) {
          continue;
        }
        page.InsertEntry(key.data(), pos);
        page.SetEntryPointer(pos, uint32_t(rng()));
        page.UpdateCompressionAfterInsert(pos);
      } else {
        page.SetEntryPointer(std::min(place, count), uint32_t(rng()));
      }
      ASSERT_TRUE(page.PackedCurrent());
      // Nothing but the changes above since the last read or write.
      if (page.KeyCount > 0) {
        ASSERT_TRUE(page.PacksFromStored()) << "step " << step;
      }
      if (rng() % 4 != 0) continue;
      TPage fresh;
      Prepare(fresh, {1, k, shape.Unique, false, shape.Mode, ptLeaf});
      fresh.Assign(page);
      image = Image(page);
      ASSERT_EQ(image, Image(fresh)) << "step " << step;
      ++writes;
      if (rng() % 3 == 0) page.ReadPage(image.data(), false);
    }
    EXPECT_GT(writes, 200u);
  }
}

TEST(IndexPageTest, InnerPagesRoundTripWithAndWithoutCounts) {
  std::mt19937 rng(99);
  for (PageShape shape : {PageShape{1, 10, true, false, kcBoth, ptRoot},
                          PageShape{1, 10, false, true, kcBoth, ptInner},
                          PageShape{32, 68, true, false, kcBoth, ptInner}}) {
    TPage page;
    Prepare(page, shape);
    std::vector<Bytes> keys = RandomKeys(rng, shape.keySize, shape.unique, 400);
    for (const Bytes& key : keys) {
      if (page.KeyCount == page.GetCapacity()) break;
      Append(page, key, uint32_t(rng()), uint32_t(rng()));
    }
    Bytes image = Image(page);
    TPage back;
    back.SetIndexFields({.IndexNumber = shape.index,
                         .KeySize = shape.keySize,
                         .Descending = false,
                         .Unique = shape.unique,
                         .NoKeyCounts = shape.noKeyCounts,
                         .CompressionMode = shape.mode});
    back.ReadPage(image.data(), false);
    ASSERT_EQ(back.KeyCount, page.KeyCount);
    EXPECT_EQ(back.GetTotalKeys(), page.GetTotalKeys());
    for (uint32_t i = 1; i <= page.KeyCount; ++i) {
      EXPECT_EQ(0, std::memcmp(back.GetEntryKey(i), page.GetEntryKey(i), shape.keySize));
      EXPECT_EQ(back.GetEntryPointer(i), page.GetEntryPointer(i));
      EXPECT_EQ(back.GetEntryKeyCount(i), page.GetEntryKeyCount(i));
    }
  }
}

TEST(IndexPageTest, HeaderOnlyReadLeavesEntriesEmpty) {
  TPage page;
  Prepare(page, {1, 4, true, false, kcNone, ptLeaf});
  Append(page, {'A', 0, 0, 0}, 3);
  page.PriorPage = 2;
  page.NextPage = 8;
  Bytes image = Image(page);
  TPage back;
  back.SetIndexFields({.IndexNumber = 1,
                       .KeySize = 4,
                       .Descending = false,
                       .Unique = true,
                       .NoKeyCounts = false,
                       .CompressionMode = kcNone});
  back.ReadPage(image.data(), true);
  EXPECT_EQ(back.KeyCount, 0);
  EXPECT_EQ(back.PriorPage, 2u);
  EXPECT_EQ(back.NextPage, 8u);
  EXPECT_EQ(back.PageType, ptLeaf);
  EXPECT_EQ(0, std::memcmp(back.HeaderImage, image.data(), kPageHeaderSize));
}

// The entry buffer without its trailing zero bytes.
Bytes Contents(const TPage& page) {
  Bytes bytes(page.GetBuffer(), page.GetBuffer() + page.GetBufferSize());
  while (!bytes.empty() && bytes.back() == 0) bytes.pop_back();
  return bytes;
}

// Cache page objects are reused for page after page: one that held a long
// compressed leaf, an inner page or a data page and then reads or takes a
// shorter page must hold exactly what a fresh object would.
TEST(IndexPageTest, AReusedPageObjectKeepsNothingOfItsEarlierPages) {
  std::mt19937 rng(321);
  const uint16_t keySize = 10;
  auto filled = [&](PageShape shape, size_t wanted) {
    TPage page;
    Prepare(page, shape);
    for (const Bytes& key : RandomKeys(rng, keySize, shape.unique, wanted)) {
      Append(page, key, uint32_t(rng()) | 1u, uint32_t(rng()) | 1u);
      page.UpdateCompression();
      if (page.IsFull() || (!page.IsCompressed() && page.KeyCount == page.GetCapacity())) break;
    }
    if (page.IsFull()) {
      uint32_t last = page.KeyCount;
      page.RemoveEntry(last);
    }
    return Image(page);
  };
  TPage data;
  Prepare(data, {32, keySize, true, false, kcNone, ptData});
  data.ReserveBuffer();
  std::fill(data.GetBuffer(), data.GetBuffer() + kPageEntrySpace, uint8_t(0xFF));
  const Bytes dataImage = Image(data);

  const PageShape plain{1, keySize, false, false, kcNone, ptLeaf};
  const PageShape packed{1, keySize, false, false, kcBoth, ptLeaf};
  const PageShape inner{1, keySize, false, false, kcBoth, ptInner};
  const std::vector<std::pair<PageShape, Bytes>> sequence = {
      {packed, filled(packed, 900)}, {plain, filled(plain, 2)},   {inner, filled(inner, 900)},
      {packed, filled(packed, 3)},   {plain, dataImage},          {plain, filled(plain, 0)},
      {plain, filled(plain, 900)},   {packed, filled(packed, 1)}, {plain, dataImage},
      {inner, filled(inner, 2)}};

  TPage reused, target;
  for (size_t step = 0; step < sequence.size(); ++step) {
    SCOPED_TRACE(testing::Message() << "step " << step);
    const auto& [shape, image] = sequence[step];
    TPage fresh;
    for (TPage* page : {&reused, &fresh}) {
      page->SetIndexFields({.IndexNumber = shape.index,
                            .KeySize = keySize,
                            .Descending = false,
                            .Unique = shape.unique,
                            .NoKeyCounts = false,
                            .CompressionMode = shape.mode});
      page->ReadPage(image.data(), false);
    }
    EXPECT_EQ(Contents(reused), Contents(fresh));
    EXPECT_EQ(Image(reused), image);
    // A kept copy taken into an object that held another page.
    target.Assign(reused);
    EXPECT_EQ(Contents(target), Contents(fresh));
    EXPECT_EQ(Image(target), image);
  }
  // A header-only read after a full page leaves no entry bytes behind.
  reused.ReadPage(sequence[6].second.data(), true);
  EXPECT_TRUE(Contents(reused).empty());
}

// A page object made for a read (the cache grows during a post) gets an
// entry buffer whose new bytes are not zeroed first: the read writes every
// byte of its entries, and everything past them must still read as zero,
// as in a buffer that was zeroed. The heap is filled with a pattern just
// before, so that the new buffers are handed memory that held it.
TEST(IndexPageTest, ANewPageObjectHoldsZerosPastWhatItRead) {
  std::mt19937 rng(8128);
  const uint16_t keySize = 10;
  struct Row {
    const char* what;
    PageShape shape;
    size_t keys;
  };
  const Row rows[] = {
      {"compressed leaf", {1, keySize, false, false, kcBoth, ptLeaf}, 60},
      {"compressed leaf, one key", {1, keySize, false, false, kcBoth, ptLeaf}, 1},
      {"plain leaf", {1, keySize, false, false, kcNone, ptLeaf}, 200},
      {"inner page", {1, keySize, false, false, kcNone, ptInner}, 90},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TPage source;
    Prepare(source, row.shape);
    for (const Bytes& key : RandomKeys(rng, keySize, row.shape.unique, row.keys)) {
      Append(source, key, uint32_t(rng()) | 1u, uint32_t(rng()) | 1u);
    }
    const Bytes image = Image(source);
    for (int round = 0; round < 8; ++round) {
      {
        std::vector<std::vector<uint8_t>> dirty;
        for (size_t size = 4096; size <= 32768; size += 4096) dirty.emplace_back(size, 0xA5);
      }
      TPage fresh;
      fresh.SetIndexFields({.IndexNumber = row.shape.index,
                            .KeySize = keySize,
                            .Descending = false,
                            .Unique = row.shape.unique,
                            .NoKeyCounts = false,
                            .CompressionMode = row.shape.mode});
      fresh.ReadPage(image.data(), false);
      const TPage& read = fresh;
      const size_t used = size_t(read.KeyCount) * read.EntrySize();
      ASSERT_GE(read.GetBufferSize(), used);
      EXPECT_TRUE(std::all_of(read.GetBuffer() + used, read.GetBuffer() + read.GetBufferSize(),
                              [](uint8_t b) { return b == 0; }));
      EXPECT_EQ(Image(fresh), image);
      // Entries added without being written are blank.
      const uint16_t count = fresh.KeyCount;
      fresh.SetKeyCount(uint16_t(count + 3));
      for (uint32_t n = count + 1u; n <= fresh.KeyCount; ++n) {
        const uint8_t* key = read.GetEntryKey(n);
        EXPECT_TRUE(std::all_of(key, key + fresh.EntrySize(), [](uint8_t b) { return b == 0; }));
      }
    }
  }
}

// A page filled key by key up to the entry that makes it split moves its
// entries to a larger buffer at most once (each move was a heap allocation
// and a copy during a post): an inner page takes its whole room at its
// first insert and never moves; a plain leaf holds one page and moves once,
// for the entry that makes it split. It starts empty, or as a plain leaf
// read from an image holding half the keys. The keys land in any order, the
// page holds them sorted, and everything past them stays zero, also in
// buffers handed memory that held a pattern just before (freed in amounts
// the heap keeps rather than gives back to the system).
TEST(IndexPageTest, APageFilledToItsSplitKeepsOneEntryBuffer) {
  std::mt19937 rng(4711);
  struct Row {
    const char* what;
    PageShape shape;
    bool read;  // starts as read from an image of half the keys
  };
  const Row rows[] = {
      {"plain leaf, short keys", {1, 4, true, false, kcNone, ptLeaf}, false},
      {"plain leaf, keys with record ids", {2, 10, false, false, kcNone, ptLeaf}, false},
      {"plain root leaf", {1, 10, true, false, kcNone, ptRootLeaf}, false},
      {"inner page with key counts", {1, 10, true, false, kcNone, ptInner}, false},
      {"inner page without key counts", {1, 10, true, true, kcNone, ptInner}, false},
      {"plain leaf, long keys", {1, 300, true, false, kcNone, ptLeaf}, false},
      {"plain leaf read, short keys", {1, 4, true, false, kcNone, ptLeaf}, true},
      {"plain leaf read, keys with record ids", {2, 10, false, false, kcNone, ptLeaf}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto made = std::make_unique<TPage>();
    Prepare(*made, row.shape);
    TPage* page = made.get();
    const uint32_t most = page->GetCapacity() + 1;
    std::vector<Bytes> keys = RandomKeys(rng, row.shape.keySize, true, most * 4);
    ASSERT_GE(keys.size(), most);
    keys.resize(most);
    std::shuffle(keys.begin(), keys.end(), rng);
    std::vector<Bytes> held;
    const auto insert = [&](TPage& into, const Bytes& key) {
      const auto place = std::lower_bound(held.begin(), held.end(), key);
      uint32_t pos = uint32_t(place - held.begin());
      held.insert(place, key);
      into.InsertEntry(key.data(), pos);
    };
    size_t next = 0;
    if (row.read) {
      while (next < most / 2) insert(*page, keys[next++]);
      const Bytes image = Image(*page);
      {
        std::vector<std::vector<uint8_t>> dirty;
        for (size_t size = 4096; size <= 16384; size += 4096) dirty.emplace_back(size, 0xA5);
      }
      // A new page object, as the cache makes for a read.
      made = std::make_unique<TPage>();
      page = made.get();
      Prepare(*page, row.shape);
      page->ReadPage(image.data(), false);
      ASSERT_EQ(page->KeyCount, held.size());
    } else {
      std::vector<std::vector<uint8_t>> dirty;
      for (size_t size = 4096; size <= 16384; size += 4096) dirty.emplace_back(size, 0xA5);
    }
    const uint8_t* buffer = nullptr;
    for (; next < most; ++next) {
      insert(*page, keys[next]);
      const TPage& grown = *page;
      if (buffer == nullptr || (grown.IsPlainLeaf() && held.size() == most)) {
        buffer = grown.GetBuffer();
      }
      ASSERT_EQ(grown.GetBuffer(), buffer) << "moved at key " << held.size();
      const size_t used = size_t(grown.KeyCount) * grown.EntrySize();
      ASSERT_TRUE(std::all_of(buffer + used, buffer + grown.GetBufferSize(),
                              [](uint8_t b) { return b == 0; }))
          << "not zero past key " << held.size();
    }
    EXPECT_TRUE(page->IsFull());
    const TPage& full = *page;
    ASSERT_EQ(full.KeyCount, held.size());
    for (uint32_t n = 1; n <= full.KeyCount; ++n) {
      const uint8_t* key = full.GetEntryKey(n);
      ASSERT_EQ(Bytes(key, key + row.shape.keySize), held[n - 1]) << "entry " << n;
      // Pointer, keys below, d and t: nothing set them.
      EXPECT_TRUE(std::all_of(key + row.shape.keySize, key + full.EntrySize(),
                              [](uint8_t b) { return b == 0; }))
          << "entry " << n;
    }
  }
}

// Stored images that must be refused with the index-corrupt error.
TEST(IndexPageTest, CorruptImagesAreRefused) {
  struct Row {
    const char* what;
    PageShape shape;
    uint8_t type;
    uint16_t count;
    uint16_t packed;
    Bytes entries;
  } rows[] = {
      {"unknown page type", {1, 4, true, false, kcNone}, 5, 0, 0, {}},
      {"too many uncompressed entries", {1, 4, true, false, kcNone}, 2, 511, 0, {}},
      {"too many inner entries", {1, 4, true, false, kcNone}, 1, 341, 0, {}},
      {"packed size past the page", {1, 4, true, false, kcLeadingDuplicates}, 2, 1, 4084, {}},
      {"first entry with d",
       {1, 4, true, false, kcLeadingDuplicates},
       2,
       1,
       8,
       {1, 'A', 0, 0, 1, 0, 0, 0}},
      {"d beyond the key",
       {1, 4, true, false, kcLeadingDuplicates},
       2,
       2,
       12,
       {0, 'A', 0, 0, 0, 1, 0, 0, 0, 5, 1, 0}},
      {"t beyond the key", {1, 4, true, false, kcTrailingZeros}, 2, 1, 5, {5, 1, 0, 0, 0}},
      {"t over the record id",
       {1, 8, false, false, kcTrailingZeros},
       2,
       1,
       8,
       {5, 0, 0, 0, 1, 0, 0, 0}},
      {"t over the record id, mode 3",
       {1, 8, false, false, kcBoth},
       2,
       1,
       9,
       {0, 5, 0, 0, 0, 1, 0, 0, 0}},
      {"entry past the packed size",
       {1, 4, true, false, kcLeadingDuplicates},
       2,
       1,
       6,
       {0, 'A', 0, 0, 0, 1, 0, 0, 0}},
      {"packed size longer than the entries",
       {1, 4, true, false, kcLeadingDuplicates},
       2,
       1,
       12,
       {0, 'A', 0, 0, 0, 1, 0, 0, 0}},
      {"count past the packed entries",
       {1, 4, true, false, kcBoth},
       2,
       3,
       10,
       {0, 0, 'A', 0, 0, 0, 1, 0, 0, 0}},
      {"key size 0 with keys", {1, 0, true, false, kcNone}, 2, 1, 0, {1, 0, 0, 0}},
      {"key size beyond a page", {1, 4080, true, false, kcNone}, 2, 1, 0, {}},
      {"data page with keys", {32, 68, true, false, kcBoth}, 4, 1, 0, {}},
      {"unknown compression mode", {1, 4, true, false, 7}, 2, 1, 9, {0, 0, 'A', 0, 0, 0, 1, 0, 0}},
  };
  for (const Row& row : rows) {
    Bytes image = Expected(row.type, row.count, 0, 0, row.packed, row.entries);
    TPage page;
    page.SetIndexFields({.IndexNumber = row.shape.index,
                         .KeySize = row.shape.keySize,
                         .Descending = false,
                         .Unique = row.shape.unique,
                         .NoKeyCounts = row.shape.noKeyCounts,
                         .CompressionMode = row.shape.mode});
    EXPECT_EQ(ErrorCodeOf([&] { page.ReadPage(image.data(), false); }), ORDO_INDEXCORRUPT)
        << row.what;
  }
}

TEST(IndexPageTest, OverfullPagesAreNotPacked) {
  TPage page;
  Prepare(page, {1, 68, true, false, kcNone, ptLeaf});
  Bytes key(68, 1);
  for (uint32_t i = 0; i < 57; ++i) {
    key[67] = uint8_t(i);
    Append(page, key, i);
  }
  EXPECT_TRUE(page.IsFull());
  Bytes image(kIndexPageSize);
  EXPECT_EQ(ErrorCodeOf([&] { page.WritePage(image.data()); }), ORDO_INDEXCORRUPT);

  Prepare(page, {1, 68, true, false, kcLeadingDuplicates, ptLeaf});
  std::mt19937 rng(3);
  for (uint32_t i = 0; i < 70; ++i) {
    for (auto& b : key) b = uint8_t(rng());
    Append(page, key, i);  // unsorted random keys hardly compress
  }
  page.UpdateCompression();
  EXPECT_TRUE(page.IsFull());
  EXPECT_EQ(ErrorCodeOf([&] { page.WritePage(image.data()); }), ORDO_INDEXCORRUPT);
}

// A plain leaf holds its entries as they are stored, key and record number
// one after the other: its entry bytes are its image's entry area, a full
// leaf takes one page of memory, and the entry that makes it split takes
// only what that entry needs beyond it (the leaf keeps its buffer once
// split). Key sizes whose overfull leaf passes 4096 bytes are among them.
TEST(IndexPageTest, PlainLeavesTakeTheMemoryOfTheirImage) {
  for (const uint16_t keySize : {uint16_t(1), uint16_t(4), uint16_t(9), uint16_t(21),
                                 uint16_t(68), uint16_t(300)}) {
    SCOPED_TRACE(testing::Message() << "key size " << keySize);
    const PageShape shape{1, keySize, true, false, kcNone, ptLeaf};
    TPage page;
    Prepare(page, shape);
    const uint32_t capacity = page.GetCapacity();
    const uint32_t stored = keySize + 4u;
    const auto key = [&](uint32_t i) {
      Bytes k(keySize, 0);
      for (uint32_t b = 0; b < keySize && b < 4; ++b) k[keySize - 1 - b] = uint8_t(i >> (8 * b));
      return k;
    };
    for (uint32_t i = 0; i < capacity; ++i) Append(page, key(i), 1000 + i);
    ASSERT_FALSE(page.IsFull());
    EXPECT_EQ(page.EntrySize(), stored);
    EXPECT_LE(page.GetBufferSize(), kIndexPageSize);
    const Bytes image = Image(page);
    const TPage& held = page;
    EXPECT_EQ(0, std::memcmp(held.GetBuffer(), image.data() + kPageHeaderSize, capacity * stored));

    TPage read;
    read.SetIndexFields({.IndexNumber = 1,
                         .KeySize = keySize,
                         .Descending = false,
                         .Unique = true,
                         .NoKeyCounts = false,
                         .CompressionMode = kcNone});
    read.ReadPage(image.data(), false);
    EXPECT_LE(read.GetBufferSize(), kIndexPageSize);
    EXPECT_EQ(read.GetEntryPointer(capacity), 1000 + capacity - 1);
    EXPECT_EQ(Image(read), image);

    // One more: the leaf is overfull and waits to be split.
    Append(page, key(capacity), 1000 + capacity);
    EXPECT_TRUE(page.IsFull());
    const size_t needed = size_t(capacity + 1) * stored;
    EXPECT_LE(page.GetBufferSize(), std::max<size_t>(kIndexPageSize, (needed + 63) / 64 * 64));
    EXPECT_EQ(page.GetEntryPointer(capacity + 1), 1000 + capacity);
  }
}

// A page whose type or compression mode changes while it holds entries (a
// leaf made an inner page, a mode set on a leaf already filled, a compressed
// leaf held as read) lays them out for its new entry size: every key and
// pointer reads as before, and the page writes what a page built in its new
// shape with those entries writes.
TEST(IndexPageTest, EntriesSurviveAChangeOfTheirEntrySize) {
  struct Row {
    const char* what;
    PageShape from;
    PageShape to;
  };
  const uint16_t k = 9;
  const Row rows[] = {
      {"plain leaf to inner page", {1, k, true, false, kcNone, ptLeaf},
       {1, k, true, false, kcNone, ptInner}},
      {"root to root leaf", {1, k, true, false, kcNone, ptRoot},
       {1, k, true, false, kcNone, ptRootLeaf}},
      {"plain leaf to compressed leaf", {1, k, true, false, kcNone, ptLeaf},
       {1, k, true, false, kcBoth, ptLeaf}},
      {"compressed leaf as read to plain leaf", {1, k, false, false, kcLeadingDuplicates, ptLeaf},
       {1, k, false, false, kcNone, ptLeaf}},
      {"compressed leaf to inner page", {1, k, true, false, kcTrailingZeros, ptLeaf},
       {1, k, true, false, kcTrailingZeros, ptInner}},
  };
  std::mt19937 rng(99);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::vector<Bytes> keys = RandomKeys(rng, k, row.from.unique, 40);
    const auto fields = [](const PageShape& s) {
      return TPage::TIndexFields{.IndexNumber = s.index,
                                 .KeySize = s.keySize,
                                 .Descending = false,
                                 .Unique = s.unique,
                                 .NoKeyCounts = s.noKeyCounts,
                                 .CompressionMode = s.mode};
    };
    TPage source;
    Prepare(source, row.from);
    for (size_t i = 0; i < keys.size(); ++i) Append(source, keys[i], uint32_t(500 + i));
    const Bytes image = Image(source);
    TPage page;
    page.SetIndexFields(fields(row.from));
    page.ReadPage(image.data(), false);
    page.SetPageType(row.to.type);
    page.SetIndexFields(fields(row.to));

    TPage built;
    Prepare(built, row.to);
    for (size_t i = 0; i < keys.size(); ++i) Append(built, keys[i], uint32_t(500 + i));
    ASSERT_EQ(page.KeyCount, keys.size());
    EXPECT_EQ(page.EntrySize(), built.EntrySize());
    for (uint32_t n = 1; n <= page.KeyCount; ++n) {
      ASSERT_EQ(0, std::memcmp(std::as_const(page).GetEntryKey(n), keys[n - 1].data(), k)) << n;
      ASSERT_EQ(page.GetEntryPointer(n), 500 + n - 1) << n;
    }
    EXPECT_EQ(Image(page), Image(built));
  }
}

// Entries move between pages of one entry layout only: a plain leaf taking
// entries from an inner page (a damaged tree's siblings) is refused.
TEST(IndexPageTest, EntriesDoNotMoveBetweenLeavesAndInnerPages) {
  TPage leaf, inner;
  Prepare(leaf, {1, 9, true, false, kcNone, ptLeaf});
  Prepare(inner, {1, 9, true, false, kcNone, ptInner});
  for (uint32_t i = 0; i < 6; ++i) {
    Append(inner, Bytes(9, uint8_t(i)), i + 1, 10);
  }
  Append(leaf, Bytes(9, 0x40), 7);
  EXPECT_EQ(ErrorCodeOf([&] { leaf.BorrowFromPrior(inner); }), ORDO_INDEXCORRUPT);
}

// Random and mutated images into the unpacker: success or the index-corrupt
// error, never anything else; a page that was read can be written back and
// read again.
TEST(IndexPageTest, FuzzedImagesGiveOnlyTheIndexError) {
  std::mt19937 rng(20261212);
  const PageShape shapes[] = {
      {1, 5, true, false, kcNone},           {1, 10, false, false, kcLeadingDuplicates},
      {1, 9, false, false, kcTrailingZeros}, {32, 68, true, false, kcBoth},
      {2, 526, false, true, kcBoth},         {3, 6, true, false, kcBoth},
      {4, 3, false, false, kcBoth},          {5, 8, true, false, 7},
  };
  // Valid seeds to mutate.
  std::vector<Bytes> seeds;
  for (const PageShape& shape : shapes) {
    if (shape.mode > kcBoth) continue;  // such a leaf cannot be packed at all
    for (uint8_t type : {ptLeaf, ptInner}) {
      TPage page;
      PageShape s = shape;
      s.type = type;
      Prepare(page, s);
      for (const Bytes& key : RandomKeys(rng, shape.keySize, shape.unique, 60)) {
        Append(page, key, uint32_t(rng()), uint32_t(rng()));
        page.UpdateCompression();
        if (page.IsFull()) {
          uint32_t last = page.KeyCount;
          page.RemoveEntry(last);
          break;
        }
      }
      seeds.push_back(Image(page));
    }
  }
  int accepted = 0, refused = 0;
  for (int round = 0; round < 6000; ++round) {
    Bytes image(kIndexPageSize);
    if (round % 3 == 0) {
      for (auto& b : image) b = uint8_t(rng());
      image[0] = uint8_t(rng() % 6);
      uint16_t count = uint16_t(rng() % 300);
      std::memcpy(&image[1], &count, 2);
      uint16_t packed = uint16_t(rng() % 4200);
      std::memcpy(&image[11], &packed, 2);
    } else {
      image = seeds[rng() % seeds.size()];
      int flips = 1 + int(rng() % 8);
      for (int f = 0; f < flips; ++f) {
        uint32_t at = rng() % (round % 2 ? 64 : kIndexPageSize);
        image[at] = uint8_t(rng());
      }
    }
    const PageShape& shape = shapes[rng() % std::size(shapes)];
    TPage page;
    page.SetIndexFields({.IndexNumber = shape.index,
                         .KeySize = shape.keySize,
                         .Descending = false,
                         .Unique = shape.unique,
                         .NoKeyCounts = shape.noKeyCounts,
                         .CompressionMode = shape.mode});
    try {
      page.ReadPage(image.data(), false);
      ++accepted;
      Bytes again(kIndexPageSize);
      page.WritePage(again.data());
      TPage back;
      back.SetIndexFields({.IndexNumber = shape.index,
                           .KeySize = shape.keySize,
                           .Descending = false,
                           .Unique = shape.unique,
                           .NoKeyCounts = shape.noKeyCounts,
                           .CompressionMode = shape.mode});
      back.ReadPage(again.data(), false);
      ASSERT_EQ(back.KeyCount, page.KeyCount);
    } catch (const EOrdoEngineError& e) {
      ASSERT_EQ(e.ErrorCode, ORDO_INDEXCORRUPT);
      ++refused;
    }
  }
  EXPECT_GT(accepted, 100);
  EXPECT_GT(refused, 100);
}

}  // namespace
}  // namespace ordo
