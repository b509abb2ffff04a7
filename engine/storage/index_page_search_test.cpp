#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/files/engine_error.h"
#include "engine/files/records_bitmap.h"
#include "engine/storage/index_page.h"
#include "engine/storage/testing/index_fakes.h"
#include "engine/storage/testing/index_tree_fixture.h"

namespace ordo {
namespace {

using test::ErrorCodeOf;
using test::TKeyBytes;
using test::TTreeFixture;
using test::TTreeOptions;

// A key of `size` bytes holding value big-endian at its front.
TKeyBytes Key(uint32_t value, uint16_t size = 4) {
  TKeyBytes key(size, 0);
  for (int i = 0; i < 4; ++i) key[i] = uint8_t(value >> (24 - 8 * i));
  return key;
}

uint32_t ValueOf(const uint8_t* key) {
  return uint32_t(key[0]) << 24 | uint32_t(key[1]) << 16 | uint32_t(key[2]) << 8 | key[3];
}

// Pages of key size 4: keys 20, 40, 60, 80, 100; the leaf points to records
// 7, 8, 9, 12, 13, the inner page's entries count 3, 5, 7, 11 and 13 keys.
class PageSearchTest : public ::testing::Test {
 protected:
  PageSearchTest() : f_(Options()) {
    for (TPage* page : {&leaf_, &inner_, &empty_}) {
      page->SetIndexFields({.IndexNumber = 1,
                            .KeySize = 4,
                            .Descending = false,
                            .Unique = true,
                            .NoKeyCounts = false,
                            .CompressionMode = kcNone});
      page->Clear();
    }
    leaf_.PageType = ptLeaf;
    inner_.PageType = ptInner;
    empty_.PageType = ptLeaf;
    const uint32_t records[] = {7, 8, 9, 12, 13};
    const uint32_t below[] = {3, 5, 7, 11, 13};
    for (uint32_t i = 0; i < 5; ++i) {
      const TKeyBytes key = Key(20 * (i + 1));
      uint32_t pos = i;
      leaf_.InsertEntry(key.data(), pos);
      leaf_.SetEntryPointer(pos, records[i]);
      pos = i;
      inner_.InsertEntry(key.data(), pos);
      inner_.SetEntryPointer(pos, 100 + i);
      inner_.SetEntryKeyCount(pos, below[i]);
    }
    bitmap_.SetSize(20);
  }
  static TTreeOptions Options() {
    TTreeOptions o;
    o.KeySize = 4;
    return o;
  }
  TKeyCursorHooks* C() { return f_.Cursor.get(); }

  TTreeFixture f_;
  TPage leaf_, inner_, empty_;
  TRecordsBitmap bitmap_;
};

enum class Op { FindKey, Insert, Delete, Search, SearchAfter, First, Last, Linear, LinearAfter };

struct SearchRow {
  Op op;
  bool leaf;
  uint32_t key;
  uint32_t pos;
  bool result;
  uint32_t count;  // added to a count of 0
};

TEST_F(PageSearchTest, SearchesFollowThePositionRules) {
  // Keys below all (10), equal (40), between (50) and above all (120).
  const SearchRow rows[] = {
      // Leaf: FindKey gives 1 below every key where FindInsertPosition gives 0.
      {Op::FindKey, true, 10, 1, false, 0},
      {Op::Insert, true, 10, 0, false, 0},
      {Op::Delete, true, 10, 1, false, 0},
      {Op::Search, true, 10, 1, false, 0},
      {Op::SearchAfter, true, 10, 1, false, 0},
      {Op::First, true, 10, 1, false, 0},
      {Op::Last, true, 10, 1, false, 0},
      {Op::Linear, true, 10, 1, false, 0},
      {Op::LinearAfter, true, 10, 1, false, 0},
      {Op::FindKey, true, 40, 2, true, 0},
      {Op::Insert, true, 40, 2, false, 0},
      {Op::Search, true, 40, 2, true, 1},
      {Op::SearchAfter, true, 40, 2, true, 1},
      {Op::First, true, 40, 2, false, 1},
      {Op::Last, true, 40, 2, false, 1},
      {Op::Linear, true, 40, 2, true, 1},
      {Op::LinearAfter, true, 40, 2, true, 1},
      {Op::FindKey, true, 50, 2, false, 0},
      {Op::Insert, true, 50, 2, false, 0},
      {Op::Delete, true, 50, 2, false, 0},
      {Op::Search, true, 50, 2, false, 1},
      {Op::SearchAfter, true, 50, 3, false, 2},
      {Op::First, true, 50, 3, false, 2},
      {Op::Last, true, 50, 2, false, 1},
      {Op::Linear, true, 50, 2, false, 1},
      {Op::LinearAfter, true, 50, 3, false, 2},
      {Op::FindKey, true, 120, 5, false, 0},
      {Op::Insert, true, 120, 5, false, 0},
      {Op::SearchAfter, true, 120, 5, false, 4},
      {Op::First, true, 120, 5, false, 4},
      {Op::Last, true, 120, 5, false, 4},
      {Op::Linear, true, 120, 5, false, 4},
      {Op::LinearAfter, true, 120, 5, false, 4},
      // Inner page: counts are sums of keys below; an equal entry answers
      // True only for SearchKey; After changes nothing.
      {Op::FindKey, false, 10, 1, false, 0},
      {Op::Insert, false, 10, 0, false, 0},
      {Op::Search, false, 10, 1, false, 0},
      {Op::First, false, 10, 1, false, 0},
      {Op::Linear, false, 10, 1, false, 0},
      {Op::FindKey, false, 40, 2, false, 0},
      {Op::Search, false, 40, 2, true, 3},
      {Op::SearchAfter, false, 40, 2, true, 3},
      {Op::First, false, 40, 2, false, 3},
      {Op::Linear, false, 40, 2, false, 3},
      {Op::FindKey, false, 50, 2, false, 0},
      {Op::SearchAfter, false, 50, 2, false, 3},
      {Op::First, false, 50, 2, false, 3},
      {Op::Last, false, 50, 2, false, 3},
      {Op::Linear, false, 50, 2, false, 3},
      {Op::Insert, false, 120, 5, false, 0},
      {Op::SearchAfter, false, 120, 5, false, 26},
      {Op::Last, false, 120, 5, false, 26},
      {Op::LinearAfter, false, 120, 5, false, 26},
  };
  for (const SearchRow& row : rows) {
    const TPage& page = row.leaf ? leaf_ : inner_;
    const TKeyBytes key = Key(row.key);
    uint32_t pos = 99, count = 0;
    bool result = false;
    switch (row.op) {
      case Op::FindKey:
        result = page.FindKey(C(), key.data(), pos);
        break;
      case Op::Insert:
        page.FindInsertPosition(C(), key.data(), pos);
        break;
      case Op::Delete:
        page.FindDeletePosition(C(), key.data(), pos);
        break;
      case Op::Search:
        result = page.SearchKey(C(), key.data(), false, pos, count);
        break;
      case Op::SearchAfter:
        result = page.SearchKey(C(), key.data(), true, pos, count);
        break;
      case Op::First:
        page.FindFirstKeyPosition(C(), count, key.data(), pos);
        break;
      case Op::Last:
        page.FindLastKeyPosition(C(), count, key.data(), pos);
        break;
      case Op::Linear:
        result = page.SearchKeyLinear(C(), key.data(), false, pos, count, nullptr);
        break;
      case Op::LinearAfter:
        result = page.SearchKeyLinear(C(), key.data(), true, pos, count, nullptr);
        break;
    }
    const std::string what = "op " + std::to_string(int(row.op)) + (row.leaf ? " leaf" : " inner") +
                             " key " + std::to_string(row.key);
    EXPECT_EQ(pos, row.pos) << what;
    EXPECT_EQ(result, row.result) << what;
    EXPECT_EQ(count, row.count) << what;
  }

  // The twins answer as their pairs.
  for (uint32_t value : {10u, 40u, 50u, 120u}) {
    const TKeyBytes key = Key(value);
    uint32_t p1 = 0, c1 = 0, p2 = 0, c2 = 0;
    leaf_.FindFirstKeyPosition(C(), c1, key.data(), p1);
    leaf_.FindRangeStartPosition(C(), c2, key.data(), p2);
    EXPECT_EQ(p1, p2);
    EXPECT_EQ(c1, c2);
    inner_.FindLastKeyPosition(C(), c1, key.data(), p1);
    inner_.FindRangeEndPosition(C(), c2, key.data(), p2);
    EXPECT_EQ(p1, p2);
    EXPECT_EQ(c1, c2);
  }
}

// The fixture's cursor in either direction of the byte order: through its
// comparison, or answering the order for the page to compare the bytes.
class TOrderedCursor : public test::TTreeTestCursor {
 public:
  TOrderedCursor(TIndexFile& file, int order, bool answersOrder)
      : TTreeTestCursor(file, 1), order_(order), answersOrder_(answersOrder) {}
  int CompareKeys(const uint8_t* entryKey, const uint8_t* searchKey, uint32_t length) override {
    const int c = TTreeTestCursor::CompareKeys(entryKey, searchKey, length);
    return order_ < 0 ? -c : c;
  }
  int KeyByteOrder() const override { return answersOrder_ ? order_ : 0; }

 private:
  int order_;
  bool answersOrder_;
};

TEST_F(PageSearchTest, SearchesInTheCursorsByteOrderFindWhatItsComparisonFinds) {
  // Keys of every length up to 20 bytes (whole 8-byte words, a 4-byte word
  // and single bytes), drawn from few byte values so that they share long
  // prefixes; probes present, between, below and above every key.
  std::mt19937 random(7);
  const uint8_t bytes[] = {0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF};
  for (const int order : {1, -1}) {
    TOrderedCursor viaComparison(*f_.File, order, false);
    TOrderedCursor viaBytes(*f_.File, order, true);
    for (uint16_t size = 1; size <= 20; ++size) {
      SCOPED_TRACE("order " + std::to_string(order) + ", key size " + std::to_string(size));
      std::vector<TKeyBytes> keys;
      for (int i = 0; i < 40; ++i) {
        TKeyBytes key(size);
        for (uint8_t& b : key) b = bytes[random() % std::size(bytes)];
        keys.push_back(key);
      }
      std::vector<TKeyBytes> probes = keys;
      std::sort(keys.begin(), keys.end());
      keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
      if (order < 0) std::reverse(keys.begin(), keys.end());
      for (int i = 0; i < 40; ++i) {
        TKeyBytes probe(size);
        for (uint8_t& b : probe) b = bytes[random() % std::size(bytes)];
        probes.push_back(probe);
      }
      // The far end of the order: above the last key, or equal to it.
      probes.push_back(TKeyBytes(size, order > 0 ? 0xFF : 0x00));
      for (const bool leaf : {true, false}) {
        TPage page;
        page.SetIndexFields({.IndexNumber = 1,
                             .KeySize = size,
                             .Descending = order < 0,
                             .Unique = true,
                             .NoKeyCounts = false,
                             .CompressionMode = kcNone});
        page.Clear();
        page.PageType = leaf ? ptLeaf : ptInner;
        for (uint32_t i = 0; i < keys.size(); ++i) {
          uint32_t pos = i;
          page.InsertEntry(keys[i].data(), pos);
          page.SetEntryPointer(pos, i + 1);
        }
        for (const TKeyBytes& probe : probes) {
          uint32_t pos1 = 0, pos2 = 0, count1 = 0, count2 = 0;
          EXPECT_EQ(page.FindKey(&viaBytes, probe.data(), pos1),
                    page.FindKey(&viaComparison, probe.data(), pos2));
          EXPECT_EQ(pos1, pos2);
          page.FindInsertPosition(&viaBytes, probe.data(), pos1);
          page.FindInsertPosition(&viaComparison, probe.data(), pos2);
          EXPECT_EQ(pos1, pos2);
          EXPECT_EQ(page.SearchKey(&viaBytes, probe.data(), true, pos1, count1),
                    page.SearchKey(&viaComparison, probe.data(), true, pos2, count2));
          EXPECT_EQ(pos1, pos2);
          EXPECT_EQ(count1, count2);
          // Above the last entry in the order exactly when it sorts past the
          // last key (an equal key is not above), both ways of comparing.
          const bool above = order > 0 ? probe > keys.back() : probe < keys.back();
          EXPECT_EQ(page.KeyAboveLast(&viaBytes, probe.data()), above);
          EXPECT_EQ(page.KeyAboveLast(&viaComparison, probe.data()), above);
        }
      }
    }
  }
}

// A leaf read from its image is searched in the image (a compressed leaf in
// its packed form, without unpacking it) and reads its record numbers there:
// every search must answer what the same leaf unpacked answers through the
// cursor's comparison, and the leaf must write back the image it was read
// from. Leaves of every compression mode, unique or not, in either order,
// with keys sharing long prefixes (past the 254 bytes a packed entry can
// share), repeated keys, all-zero keys and keys ending in zeros; probes at
// every key, between keys, below the first and above the last.
struct PackedLeafCase {
  uint8_t mode;
  bool unique;
  int order;
  uint16_t keySize;
};

TEST_F(PageSearchTest, LeavesReadFromTheirImageAnswerAsUnpackedLeaves) {
  const PackedLeafCase cases[] = {
      {kcNone, true, 1, 4},
      {kcNone, false, -1, 9},
      {kcLeadingDuplicates, true, 1, 5},
      {kcLeadingDuplicates, false, -1, 17},
      {kcTrailingZeros, true, -1, 12},
      {kcTrailingZeros, false, 1, 8},
      {kcBoth, true, 1, 1},
      {kcBoth, true, -1, 24},
      {kcBoth, false, 1, 40},
      {kcBoth, false, -1, 300},
      {kcLeadingDuplicates, true, 1, 300},
  };
  std::mt19937 random(11);
  const uint8_t bytes[] = {0x00, 0x00, 0x01, 0x7F, 0x80, 0xFF};
  for (const PackedLeafCase& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + (c.unique ? " unique" : " non-unique") +
                 ", order " + std::to_string(c.order) + ", key size " + std::to_string(c.keySize));
    const uint16_t size = c.keySize;
    // Each key starts as a copy of the one before and changes from a random
    // place on, often to zeros up to its end: long shared prefixes, zero
    // tails, repeats (a key changed from its end on) and the all-zero key.
    const uint32_t room = kPageEntrySpace / (size + 6u);
    const uint32_t count = std::min<uint32_t>(40, room);
    std::vector<TKeyBytes> keys{TKeyBytes(size, 0)};
    while (keys.size() < count) {
      TKeyBytes key = keys[random() % keys.size()];
      const uint32_t from = random() % (size + 1u);
      const bool zeros = random() % 3 == 0;
      for (uint32_t i = from; i < size; ++i)
        key[i] = zeros ? 0 : bytes[random() % std::size(bytes)];
      keys.push_back(key);
    }
    std::sort(keys.begin(), keys.end());
    if (c.order < 0) std::reverse(keys.begin(), keys.end());

    TPage built;
    built.SetIndexFields({.IndexNumber = 1,
                          .KeySize = size,
                          .Descending = c.order < 0,
                          .Unique = c.unique,
                          .NoKeyCounts = false,
                          .CompressionMode = c.mode});
    built.Clear();
    built.PageType = ptLeaf;
    for (uint32_t i = 0; i < keys.size(); ++i) {
      uint32_t pos = i;
      built.InsertEntry(keys[i].data(), pos);
      built.SetEntryPointer(pos, 1000 + i);
    }
    std::vector<uint8_t> image(kIndexPageSize);
    built.WritePage(image.data());

    const auto read = [&](TPage& page) {
      page.SetIndexFields({.IndexNumber = 1,
                           .KeySize = size,
                           .Descending = c.order < 0,
                           .Unique = c.unique,
                           .NoKeyCounts = false,
                           .CompressionMode = c.mode});
      page.ReadPage(image.data(), false);
    };
    // A compressed leaf keeps its packed form alone; a plain leaf's entries
    // are its image's.
    const bool keptPacked = c.mode != kcNone;
    TPage packed;
    read(packed);
    ASSERT_EQ(packed.IsPackedOnly(), keptPacked);
    TPage unpacked;
    read(unpacked);
    unpacked.GetEntryKey(1);  // the writable entry: unpacked
    ASSERT_FALSE(unpacked.IsPackedOnly());

    TOrderedCursor viaComparison(*f_.File, c.order, false);
    TOrderedCursor viaBytes(*f_.File, c.order, true);
    std::vector<TKeyBytes> probes = keys;
    for (const TKeyBytes& key : keys) {
      for (const int step : {1, -1}) {
        TKeyBytes near = key;
        near[size - 1] = uint8_t(near[size - 1] + step);
        probes.push_back(near);
      }
    }
    probes.push_back(TKeyBytes(size, 0xFF));
    probes.push_back(TKeyBytes(size, 0x00));
    // The reading search first (it keeps the leaf packed), then the searches
    // of an insert or delete (a compressed leaf is unpacked for them).
    for (const TKeyBytes& probe : probes) {
      for (const bool after : {true, false}) {
        uint32_t pos1 = 0, pos2 = 0, count1 = 0, count2 = 0;
        EXPECT_EQ(packed.SearchKey(&viaBytes, probe.data(), after, pos1, count1),
                  unpacked.SearchKey(&viaComparison, probe.data(), after, pos2, count2));
        EXPECT_EQ(pos1, pos2);
        EXPECT_EQ(count1, count2);
      }
    }
    EXPECT_EQ(packed.IsPackedOnly(), keptPacked) << "the reading searches left the leaf packed";
    TPage searched;
    read(searched);
    for (const TKeyBytes& probe : probes) {
      uint32_t pos1 = 0, pos2 = 0;
      EXPECT_EQ(searched.FindKey(&viaBytes, probe.data(), pos1),
                unpacked.FindKey(&viaComparison, probe.data(), pos2));
      EXPECT_EQ(pos1, pos2);
      searched.FindInsertPosition(&viaBytes, probe.data(), pos1);
      unpacked.FindInsertPosition(&viaComparison, probe.data(), pos2);
      EXPECT_EQ(pos1, pos2);
    }
    // Record numbers forward, then backward, then the last and the first.
    std::vector<uint32_t> order;
    for (uint32_t n = 1; n <= count; ++n) order.push_back(n);
    for (uint32_t n = count; n >= 1; --n) order.push_back(n);
    order.push_back(count);
    order.push_back(1);
    TPage pointers;
    read(pointers);
    for (const uint32_t n : order)
      EXPECT_EQ(pointers.GetEntryPointer(n), unpacked.GetEntryPointer(n)) << n;
    // Read forward, they come from the packed form.
    for (uint32_t n = 1; n <= count; ++n)
      EXPECT_EQ(packed.GetEntryPointer(n), unpacked.GetEntryPointer(n)) << n;
    EXPECT_EQ(packed.IsPackedOnly(), keptPacked) << "the record numbers were read packed";

    // Reads through the const leaf may unpack it or move its walk along the
    // packed form, and nothing else: two readers taking turns on one cached
    // leaf (one stepping forward through the record numbers, the other
    // going back through keys and record numbers and searching under the
    // cursor's own comparison) each read what the unpacked leaf answers, and
    // the leaf stays clean, its packing current: a compressed leaf still
    // writes from its stored form, and every leaf writes the image it was
    // read from.
    TPage shared;
    read(shared);
    const TPage& view = shared;
    for (uint32_t n = 1; n <= count; ++n) {
      const uint32_t back = count + 1 - n;
      EXPECT_EQ(view.GetEntryPointer(n), unpacked.GetEntryPointer(n)) << n;
      EXPECT_EQ(view.GetEntryPointer(back), unpacked.GetEntryPointer(back)) << back;
      EXPECT_EQ(std::memcmp(view.GetEntryKey(back), std::as_const(unpacked).GetEntryKey(back), size),
                0)
          << back;
      uint32_t pos1 = 0, pos2 = 0, count1 = 0, count2 = 0;
      EXPECT_EQ(view.SearchKey(&viaComparison, keys[n - 1].data(), true, pos1, count1),
                unpacked.SearchKey(&viaComparison, keys[n - 1].data(), true, pos2, count2));
      EXPECT_EQ(pos1, pos2) << n;
    }
    EXPECT_FALSE(shared.IsModified()) << "a read left the leaf to be written";
    EXPECT_EQ(shared.PacksFromStored(), c.mode != kcNone)
        << "a read lost the stored form a write takes";
    std::vector<uint8_t> written(kIndexPageSize);
    shared.WritePage(written.data());
    EXPECT_EQ(written, image);

    // A copy keeps the image alone; the image written back is the one read,
    // from the packed form and from the entries alike.
    TPage copy;
    copy.Assign(packed);
    EXPECT_EQ(copy.IsPackedOnly(), keptPacked);
    std::vector<uint8_t> again(kIndexPageSize);
    packed.WritePage(again.data());
    EXPECT_EQ(again, image);
    unpacked.WritePage(again.data());
    EXPECT_EQ(again, image);
    // Keys are found stepping from the first as the page answers them.
    const uint8_t* first = std::as_const(copy).GetEntryKey(1);
    for (uint32_t n = 1; n <= count; ++n) {
      ASSERT_EQ(std::memcmp(std::as_const(copy).GetEntryKey(n), keys[n - 1].data(), size), 0) << n;
      ASSERT_EQ(std::memcmp(first + (n - 1) * copy.KeyStride(), keys[n - 1].data(), size), 0)
          << n;
      EXPECT_EQ(copy.GetEntryPointer(n), 1000 + n - 1);
    }

    // An edit unpacks first: removing an entry of the copy and of the
    // unpacked leaf writes the same image.
    uint32_t middle = count / 2 + 1;
    uint32_t same = middle;
    TPage edited;
    edited.Assign(packed);
    edited.RemoveEntry(middle);
    unpacked.RemoveEntry(same);
    EXPECT_FALSE(edited.IsPackedOnly());
    std::vector<uint8_t> fromEdited(kIndexPageSize);
    edited.WritePage(fromEdited.data());
    unpacked.WritePage(again.data());
    EXPECT_EQ(fromEdited, again);

    // A plain leaf grows at its end from the image as from its entries.
    if (c.mode == kcNone) {
      TPage grown;
      read(grown);
      TPage entries;
      read(entries);
      entries.GetEntryKey(1);
      ASSERT_TRUE(grown.AppendEntry(keys.back().data(), 77, 0));
      ASSERT_TRUE(entries.AppendEntry(keys.back().data(), 77, 0));
      grown.WritePage(fromEdited.data());
      entries.WritePage(again.data());
      EXPECT_EQ(fromEdited, again);
    }
  }
}

TEST_F(PageSearchTest, LinearSearchStopsBeforeAnEntryAboveTheUpperKey) {
  const TKeyBytes key = Key(120), upper = Key(50);
  for (TPage* page : {&leaf_, &inner_}) {
    uint32_t pos = 0, count = 0;
    EXPECT_FALSE(page->SearchKeyLinear(C(), key.data(), true, pos, count, upper.data()));
    EXPECT_EQ(pos, 2u);
    EXPECT_EQ(count, page->GetKeysBefore(2));
  }
  // An upper key below the first entry leaves the scan at entry 1.
  const TKeyBytes low = Key(5);
  uint32_t pos = 0, count = 0;
  EXPECT_FALSE(leaf_.SearchKeyLinear(C(), key.data(), false, pos, count, low.data()));
  EXPECT_EQ(pos, 1u);
  EXPECT_EQ(count, 0u);
}

TEST_F(PageSearchTest, EmptyPagesRaiseExceptInTheRangeSearches) {
  const TKeyBytes key = Key(40);
  uint32_t pos = 0, count = 5;
  EXPECT_EQ(ErrorCodeOf([&] { empty_.FindKey(C(), key.data(), pos); }), ORDO_INDEXCORRUPT);
  EXPECT_EQ(ErrorCodeOf([&] { empty_.FindInsertPosition(C(), key.data(), pos); }),
            ORDO_INDEXCORRUPT);
  EXPECT_EQ(ErrorCodeOf([&] { empty_.FindDeletePosition(C(), key.data(), pos); }),
            ORDO_INDEXCORRUPT);
  EXPECT_EQ(ErrorCodeOf([&] { empty_.SearchKey(C(), key.data(), true, pos, count); }),
            ORDO_INDEXCORRUPT);
  EXPECT_EQ(ErrorCodeOf([&] { empty_.CountRecordRun(4, 1, 1); }), ORDO_INDEXCORRUPT);
  pos = 9;
  empty_.FindFirstKeyPosition(C(), count, key.data(), pos);
  EXPECT_EQ(pos, 1u);
  pos = 9;
  empty_.FindRangeEndPosition(C(), count, key.data(), pos);
  EXPECT_EQ(pos, 1u);
  EXPECT_EQ(count, 5u);
}

TEST_F(PageSearchTest, FirstAndLastEntries) {
  uint32_t count = 40, pos = 0;
  leaf_.GetFirstEntry(count, pos);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(pos, 1u);
  count = 0;
  inner_.GetLastEntry(count, pos);
  EXPECT_EQ(pos, 5u);
  EXPECT_EQ(count, 26u);
  count = 0;
  leaf_.GetLastEntry(count, pos);
  EXPECT_EQ(count, 4u);
}

TEST_F(PageSearchTest, RecordRunsCountConsecutiveRecordNumbers) {
  // Records 7, 8, 9, 12, 13.
  struct {
    uint32_t max;
    int direction;
    uint32_t pos;
    uint32_t run;
  } rows[] = {{10, 1, 1, 3}, {2, 1, 1, 2},  {10, 0, 3, 3}, {10, 1, 4, 2},
              {10, 0, 4, 1}, {10, 1, 5, 1}, {0, 1, 1, 0},  {10, -1, 5, 2}};
  for (const auto& row : rows)
    EXPECT_EQ(leaf_.CountRecordRun(row.max, row.direction, row.pos), row.run)
        << row.max << " " << row.direction << " " << row.pos;
}

TEST_F(PageSearchTest, BitmapStepsMoveToRecordsInTheBitmap) {
  bitmap_.SetBit(9);
  bitmap_.SetBit(13);
  uint32_t pos = 1, count = 10;
  EXPECT_TRUE(leaf_.NextEntryInBitmap(count, pos, bitmap_));
  EXPECT_EQ(pos, 3u);
  EXPECT_EQ(count, 12u);
  EXPECT_TRUE(leaf_.NextEntryInBitmap(count, pos, bitmap_));
  EXPECT_EQ(pos, 5u);
  EXPECT_FALSE(leaf_.NextEntryInBitmap(count, pos, bitmap_));
  EXPECT_EQ(pos, 5u);
  EXPECT_EQ(count, 14u);
  EXPECT_TRUE(leaf_.PriorEntryInBitmap(count, pos, bitmap_));
  EXPECT_EQ(pos, 3u);
  EXPECT_EQ(count, 12u);
  EXPECT_FALSE(leaf_.PriorEntryInBitmap(count, pos, bitmap_));
  EXPECT_EQ(pos, 1u);
  EXPECT_EQ(count, 10u);

  // Range steps stop at an entry outside the bitmap beyond the bound.
  bitmap_.ClearAll();
  bitmap_.SetBit(13);
  const TKeyBytes upper50 = Key(50), upper100 = Key(100), lower70 = Key(70);
  pos = 1;
  count = 0;
  EXPECT_FALSE(leaf_.NextEntryInBitmapRange(C(), count, bitmap_, upper50.data(), pos));
  EXPECT_EQ(pos, 3u);
  EXPECT_EQ(count, 2u);
  pos = 1;
  EXPECT_TRUE(leaf_.NextEntryInBitmapRange(C(), count, bitmap_, upper100.data(), pos));
  EXPECT_EQ(pos, 5u);
  bitmap_.ClearAll();
  bitmap_.SetBit(7);
  pos = 5;
  count = 4;
  EXPECT_FALSE(leaf_.PriorEntryInBitmapRange(C(), count, bitmap_, lower70.data(), pos));
  EXPECT_EQ(pos, 3u);
  EXPECT_EQ(count, 2u);
  pos = 5;
  const TKeyBytes lower10 = Key(10);
  EXPECT_TRUE(leaf_.PriorEntryInBitmapRange(C(), count, bitmap_, lower10.data(), pos));
  EXPECT_EQ(pos, 1u);
}

TEST_F(PageSearchTest, AddEntriesToBitmapSetsRecordsUpToTheUpperKey) {
  const TKeyBytes upper100 = Key(100), upper50 = Key(50);
  uint32_t pos = 2;
  EXPECT_TRUE(leaf_.AddEntriesToBitmap(C(), upper100.data(), pos, bitmap_));
  EXPECT_EQ(pos, 6u);
  EXPECT_EQ(bitmap_.CountSet(), 4);
  EXPECT_FALSE(bitmap_.GetBit(7));

  bitmap_.ClearAll();
  pos = 1;
  EXPECT_FALSE(leaf_.AddEntriesToBitmap(C(), upper50.data(), pos, bitmap_));
  EXPECT_EQ(pos, 3u);
  EXPECT_TRUE(bitmap_.GetBit(7));
  EXPECT_TRUE(bitmap_.GetBit(8));
  EXPECT_EQ(bitmap_.CountSet(), 2);

  // A record number from a damaged page beyond the bitmap is ignored and
  // writes nothing outside it.
  leaf_.SetEntryPointer(3, 5000);
  leaf_.SetEntryPointer(4, 0xFFFFFFF0u);
  bitmap_.ClearAll();
  pos = 1;
  EXPECT_TRUE(leaf_.AddEntriesToBitmap(C(), upper100.data(), pos, bitmap_));
  EXPECT_EQ(bitmap_.CountSet(), 3);
  uint32_t count = 0;
  pos = 2;
  bitmap_.ClearAll();
  EXPECT_FALSE(leaf_.NextEntryInBitmap(count, pos, bitmap_));
}

// Searches over whole trees: keys 2, 4, .. 2n with record numbers 1 .. n.
struct TreeCase {
  const char* name;
  uint32_t keys;
  uint32_t minHeight;
};

class TreeSearchTest : public ::testing::TestWithParam<TreeCase> {
 protected:
  // Key size 200: 20 keys per leaf, 19 per inner page.
  static TTreeOptions Options() {
    TTreeOptions o;
    o.KeySize = 200;
    return o;
  }

  // Walks down from the root calling step on each page; the leaf's position
  // and the count come back. False when the index is empty.
  bool Descend(TTreeFixture& f, const std::function<void(TPage&, uint32_t&, uint32_t&)>& step,
               uint32_t& pos, uint32_t& count, TKeyBytes& found) {
    leafCount_ = 0;
    count = 0;
    uint32_t number = f.Root();
    if (number == 0) return false;
    for (;;) {
      TPage* page = f.Page(number);
      if (page == nullptr) return false;
      step(*page, pos, count);
      const bool leaf = page->IsLeaf();
      const uint32_t next = page->GetEntryPointer(pos);
      if (leaf) {
        found.assign(page->GetEntryKey(pos), page->GetEntryKey(pos) + page->KeySize);
        leafCount_ = page->KeyCount;
      }
      f.File->UnpinPage(page);
      if (leaf) return true;
      number = next;
    }
  }

  uint32_t leafCount_ = 0;  // keys on the leaf the last descent ended on
};

TEST_P(TreeSearchTest, DescentsFindKeysAndCountTheKeysBefore) {
  const TreeCase& c = GetParam();
  TTreeFixture f(Options());
  for (uint32_t i = 1; i <= c.keys; ++i) {
    // Inserted from both ends towards the middle.
    const uint32_t n = i % 2 == 1 ? (i + 1) / 2 : c.keys + 1 - i / 2;
    f.Cursor->InsertKey(Key(2 * n, 200).data(), n);
  }
  f.Reload();
  ASSERT_EQ(f.Check(), "");
  EXPECT_GE(f.Height, c.minHeight);
  EXPECT_EQ(f.Entries.size(), c.keys);

  for (uint32_t v = 0; v <= 2 * c.keys + 1; ++v) {
    const TKeyBytes key = Key(v, 200);
    const bool present = v % 2 == 0 && v > 0;
    uint32_t pointer = 0, before = 0;
    ASSERT_EQ(f.Cursor->FindKey(key.data(), pointer, before), present) << v;
    if (present) {
      EXPECT_EQ(pointer, v / 2);
      EXPECT_EQ(before, v / 2 - 1);
    }
    if (c.keys == 0) continue;

    // Last key position: the last key not above v (the first key when all
    // are above), counted from 0.
    uint32_t pos = 0, count = 0;
    TKeyBytes found;
    ASSERT_TRUE(Descend(
        f,
        [&](TPage& p, uint32_t& ps, uint32_t& ct) {
          p.FindLastKeyPosition(f.Cursor.get(), ct, key.data(), ps);
        },
        pos, count, found));
    const uint32_t last = v < 2 ? 2 : (v / 2) * 2;
    EXPECT_EQ(ValueOf(found.data()), std::min(last, 2 * c.keys)) << v;
    EXPECT_EQ(count, ValueOf(found.data()) / 2 - 1) << v;

    // First key position: the key itself, else the first key above it, or
    // the last key of the leaf when the leaf holds only keys below it.
    ASSERT_TRUE(Descend(
        f,
        [&](TPage& p, uint32_t& ps, uint32_t& ct) {
          p.FindFirstKeyPosition(f.Cursor.get(), ct, key.data(), ps);
        },
        pos, count, found));
    const uint32_t got = ValueOf(found.data());
    EXPECT_EQ(count, got / 2 - 1) << v;
    const uint32_t firstAbove = v % 2 == 0 ? std::max(v, 2u) : v + 1;
    if (got != firstAbove) {
      EXPECT_EQ(got, firstAbove - 2) << v;
      EXPECT_EQ(pos, leafCount_) << v;
    }

    // SearchKey with After at the leaf answers as the first key position.
    uint32_t afterPos = 0, afterCount = 0;
    TKeyBytes afterFound;
    ASSERT_TRUE(Descend(
        f,
        [&](TPage& p, uint32_t& ps, uint32_t& ct) {
          p.SearchKey(f.Cursor.get(), key.data(), true, ps, ct);
        },
        afterPos, afterCount, afterFound));
    EXPECT_EQ(afterFound, found) << v;
    EXPECT_EQ(afterCount, count) << v;
  }
}

const TreeCase kTreeCases[] = {
    {"empty", 0, 0},
    {"one_page", 15, 1},
    {"two_levels", 120, 2},
    {"three_levels", 2000, 3},
};

INSTANTIATE_TEST_SUITE_P(Trees, TreeSearchTest, ::testing::ValuesIn(kTreeCases),
                         [](const ::testing::TestParamInfo<TreeCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace ordo
