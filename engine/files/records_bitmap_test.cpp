#include "engine/files/records_bitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include <random>
#include <string>
#include <thread>
#include <vector>

namespace ordo {
namespace {

// The plain model: one bool per record 1..N, stepping one record at a time.
struct NaiveSet {
  std::vector<bool> bits;  // index n for record n; [0] unused
  int32_t N() const { return static_cast<int32_t>(bits.size()) - 1; }

  bool Next(int32_t& recNo, int32_t count, int32_t& position) const {
    if (count < 1) return true;
    int32_t found = 0;
    for (int32_t r = std::max(recNo + 1, 1); r <= N(); ++r) {
      if (bits[r]) {
        recNo = r;
        ++position;
        if (++found == count) return true;
      }
    }
    return false;
  }
  bool Prior(int32_t& recNo, int32_t count, int32_t& position) const {
    if (count < 1) return true;
    int32_t found = 0;
    for (int32_t r = std::min(recNo - 1, N()); r >= 1; --r) {
      if (bits[r]) {
        recNo = r;
        --position;
        if (++found == count) return true;
      }
    }
    return false;
  }
  int32_t CountBefore(int32_t n) const {
    int32_t c = 0;
    for (int32_t r = 1; r < n && r <= N(); ++r) c += bits[r];
    return c;
  }
};

TEST(RecordsBitmap, EdgeCasesOfASmallSet) {
  TRecordsBitmap bm;
  bm.SetSize(40);
  EXPECT_EQ(bm.AllocSize(), 256);
  EXPECT_EQ(bm.BitCount(), 64);
  EXPECT_EQ(bm.WordCount(), 2);
  for (int32_t n : {1, 33, 40}) bm.SetBit(n);
  EXPECT_EQ(bm.CountSet(), 3);
  EXPECT_EQ(bm.CountSetBefore(40), 2);
  EXPECT_EQ(bm.CountSetBefore(1), 0);
  EXPECT_EQ(bm.CountSetBefore(1000), 3);

  int32_t recNo = 1, position = 10;
  EXPECT_TRUE(bm.FindNextSet(recNo, 2, position));
  EXPECT_EQ(recNo, 40);
  EXPECT_EQ(position, 12);
  recNo = 1, position = 10;
  EXPECT_FALSE(bm.FindNextSet(recNo, 3, position));
  EXPECT_EQ(recNo, 40);
  EXPECT_EQ(position, 12);
  recNo = 1, position = 10;
  EXPECT_FALSE(bm.FindPriorSet(recNo, 1, position));
  EXPECT_EQ(recNo, 1);
  EXPECT_EQ(position, 10);

  EXPECT_FALSE(bm.GetBit(0));
  bm.SetBit(0);
  bm.SetBit(-5);
  bm.SetBit(41);  // beyond N: ignored
  EXPECT_EQ(bm.CountSet(), 3);
  EXPECT_FALSE(bm.GetBit(41));
  bm.ClearBit(33);
  EXPECT_FALSE(bm.GetBit(33));
  EXPECT_EQ(bm.CountSet(), 2);

  bm.SetAll();
  EXPECT_EQ(bm.CountSet(), 40);
  bm.ClearAll();
  bm.Invert();
  EXPECT_EQ(bm.CountSet(), 40);
}

TEST(RecordsBitmap, SizingKeepsOldBitsAndFreesAtZero) {
  TRecordsBitmap bm;
  bm.SetSize(100);
  bm.SetAll();
  bm.SetSize(10);
  EXPECT_EQ(bm.AllocSize(), 256);
  bm.SetSize(100);
  for (int32_t n = 11; n <= 100; ++n) ASSERT_TRUE(bm.GetBit(n)) << n;
  // Growing past the allocation zero-fills the new part and keeps the old.
  bm.SetSize(5000);
  EXPECT_EQ(bm.AllocSize(), 768);
  EXPECT_TRUE(bm.GetBit(100));
  EXPECT_EQ(bm.CountSet(), 256 * 8);
  bm.SetSize(0);
  EXPECT_EQ(bm.AllocSize(), 0);
  EXPECT_EQ(bm.Words(), nullptr);
  EXPECT_EQ(bm.CountSet(), 0);
  int32_t recNo = 0, position = 0;
  EXPECT_FALSE(bm.FindNextSet(recNo, 1, position));
  EXPECT_FALSE(bm.FindPriorSet(recNo, 1, position));
  bm.SetSize(-3);
  EXPECT_EQ(bm.RecordCount(), 0);
}

// A word of all ones that runs past N must not be skipped whole: the bits
// beyond N are garbage from SetAll, and RecNo must end at the real records.
TEST(RecordsBitmap, StepsStopAtNWithGarbageBeyondIt) {
  TRecordsBitmap bm;
  bm.SetSize(70);
  bm.SetAll();
  int32_t recNo = 30, position = 0;
  EXPECT_FALSE(bm.FindNextSet(recNo, 1000, position));
  EXPECT_EQ(recNo, 70);
  EXPECT_EQ(position, 40);
  recNo = 1000, position = 0;
  EXPECT_TRUE(bm.FindPriorSet(recNo, 1, position));
  EXPECT_EQ(recNo, 70);
  EXPECT_EQ(position, -1);
  recNo = 71, position = 0;
  EXPECT_FALSE(bm.FindPriorSet(recNo, 100, position));
  EXPECT_EQ(recNo, 1);
  EXPECT_EQ(position, -70);
}

TEST(RecordsBitmap, StepsAtTheLargestRecordNumbersDoNotOverflow) {
  constexpr int32_t kLast = std::numeric_limits<int32_t>::max();
  TRecordsBitmap bm;
  bm.SetSize(kLast);
  bm.SetBit(kLast - 1);
  bm.SetBit(kLast);
  EXPECT_TRUE(bm.GetBit(kLast));
  int32_t recNo = kLast, position = 0;
  EXPECT_TRUE(bm.FindPriorSet(recNo, 1, position));
  EXPECT_EQ(recNo, kLast - 1);
  EXPECT_EQ(position, -1);
  EXPECT_TRUE(bm.FindNextSet(recNo, 1, position));
  EXPECT_EQ(recNo, kLast);
  EXPECT_EQ(position, 0);
  EXPECT_FALSE(bm.FindNextSet(recNo, 1, position));
  EXPECT_EQ(recNo, kLast);
  recNo = kLast - 2;
  EXPECT_TRUE(bm.FindNextSet(recNo, 2, position));
  EXPECT_EQ(recNo, kLast);
  EXPECT_EQ(position, 2);
  // Long steps, which go by the counts, reach the last records too.
  recNo = kLast - 2, position = 0;
  EXPECT_FALSE(bm.FindNextSet(recNo, TRecordsBitmap::kCountedStep, position));
  EXPECT_EQ(recNo, kLast);
  EXPECT_EQ(position, 2);
  EXPECT_FALSE(bm.FindPriorSet(recNo, TRecordsBitmap::kCountedStep, position));
  EXPECT_EQ(recNo, kLast - 1);
  EXPECT_EQ(position, 1);
  EXPECT_EQ(bm.CountSetBefore(kLast), 1);
}

TEST(RecordsBitmap, DifferentialAgainstNaiveModel) {
  std::mt19937 rng(12345);
  const int32_t sizes[] = {1, 7, 8, 31, 32, 33, 63, 64, 65, 100, 1000, 4099, 20011};
  for (int32_t n : sizes) {
    // Patterns 7 and 8 are sparse: long runs of zero words between set
    // records, some at the edges of the runs the steps pass whole.
    for (int pattern = 0; pattern < 9; ++pattern) {
      TRecordsBitmap bm;
      bm.SetSize(n);
      NaiveSet model;
      model.bits.assign(static_cast<size_t>(n) + 1, false);
      const double density[] = {0.0, 1.0, 0.5, 0.03, 0.97, 0.5, 0.5, 0.002, 0.0};
      if (pattern == 1 || pattern == 5) bm.SetAll();  // garbage bits beyond N
      if (pattern == 6) bm.Invert();
      std::bernoulli_distribution pick(density[pattern]);
      for (int32_t r = 1; r <= n; ++r) {
        const bool on = pattern == 1 || pattern == 6 ? true : pick(rng);
        model.bits[r] = on;
        if (on) {
          bm.SetBit(r);
        } else {
          bm.ClearBit(r);
        }
      }
      if (pattern == 8) {
        const int32_t words = (n + 31) / 32;
        for (int32_t w : {0, 6, 7, 8, 9, 15, 16, 63, 64, 71, words - 9, words - 8, words - 2,
                          words - 1}) {
          for (int32_t r : {w * 32 + 1, w * 32 + 32}) {
            if (w < 0 || r < 1 || r > n) continue;
            model.bits[r] = true;
            bm.SetBit(r);
          }
        }
      }
      // Runs of whole words set and clear.
      if (pattern == 5 && n > 64) {
        for (int32_t r = 1; r <= 64; ++r) model.bits[r] = true, bm.SetBit(r);
      }
      int32_t total = 0;
      for (int32_t r = 1; r <= n; ++r) {
        ASSERT_EQ(bm.GetBit(r), model.bits[r]);
        total += model.bits[r];
      }
      ASSERT_EQ(bm.CountSet(), total) << n << "/" << pattern;
      std::uniform_int_distribution<int32_t> recs(-2, n + 3);
      std::uniform_int_distribution<int32_t> counts(1, n + 2);
      for (int trial = 0; trial < 200; ++trial) {
        const int32_t start = trial < 4 ? std::array{0, 1, n, n + 1}[trial] : recs(rng);
        const int32_t count = trial % 5 == 0 ? 1 : counts(rng);
        ASSERT_EQ(bm.CountSetBefore(start), model.CountBefore(start)) << n << " " << start;
        int32_t r1 = start, p1 = 1000, r2 = start, p2 = 1000;
        ASSERT_EQ(bm.FindNextSet(r1, count, p1), model.Next(r2, count, p2))
            << n << "/" << pattern << " next from " << start << " by " << count;
        ASSERT_EQ(r1, r2);
        ASSERT_EQ(p1, p2);
        r1 = r2 = start, p1 = p2 = -7;
        ASSERT_EQ(bm.FindPriorSet(r1, count, p1), model.Prior(r2, count, p2))
            << n << "/" << pattern << " prior from " << start << " by " << count;
        ASSERT_EQ(r1, r2);
        ASSERT_EQ(p1, p2);
      }
    }
  }
}

// Sets made record by record from clear keep the list of their words;
// clearing, copying and counting go by it. Random changes on three bitmaps
// (two of one size, one smaller, so a copy of the small one leaves words
// past its allocation as they were) against the plain model: every record,
// the counts and positions agree after each change, whether the list is
// kept or forgotten on the way.
TEST(RecordsBitmap, ListedWordsActAsTheWholeBitmap) {
  std::mt19937 rng(2024);
  for (const int32_t n : {700, 20011}) {
    SCOPED_TRACE(n);
    const int32_t sizes[3] = {n, n, n / 3};
    TRecordsBitmap bm[3];
    NaiveSet model[3];
    for (int i = 0; i < 3; ++i) {
      bm[i].SetSize(sizes[i]);
      model[i].bits.assign(static_cast<size_t>(sizes[i]) + 1, false);
    }
    const auto check = [&](int i, int step) {
      SCOPED_TRACE(testing::Message() << "bitmap " << i << " step " << step);
      const NaiveSet& m = model[i];
      ASSERT_EQ(bm[i].RecordCount(), m.N());
      int32_t total = 0;
      for (int32_t r = 1; r <= m.N(); ++r) {
        ASSERT_EQ(bm[i].GetBit(r), m.bits[r]) << r;
        total += m.bits[r];
      }
      ASSERT_EQ(bm[i].CountSet(), total);
      std::uniform_int_distribution<int32_t> at(0, m.N() + 1);
      for (int k = 0; k < 3; ++k) {
        const int32_t r = at(rng);
        ASSERT_EQ(bm[i].CountSetBefore(r), m.CountBefore(r)) << r;
        int32_t r1 = r, p1 = 0, r2 = r, p2 = 0;
        ASSERT_EQ(bm[i].FindNextSet(r1, 3, p1), m.Next(r2, 3, p2));
        ASSERT_EQ(r1, r2);
      }
    };
    int listedSeen = 0;
    int forgottenSeen = 0;
    std::uniform_int_distribution<int> pickOp(0, 99);
    std::uniform_int_distribution<int> pickMap(0, 2);
    for (int step = 0; step < 400; ++step) {
      const int i = pickMap(rng);
      const int j = pickMap(rng);
      NaiveSet& m = model[i];
      const int op = pickOp(rng);
      if (op < 45) {
        // A few records, as a key range gives them: one at a time, or as
        // one run with numbers outside 1..N among them (left out), which
        // keeps the block counts up to a short run and drops them after a
        // long one.
        std::uniform_int_distribution<int32_t> rec(1, m.N());
        const int many = op < 5 ? 400 : 1 + op % 6;
        std::vector<uint32_t> run;
        for (int k = 0; k < many; ++k) {
          const int32_t r = rec(rng);
          run.push_back(uint32_t(r));
          m.bits[r] = true;
        }
        if (op % 2 == 0) {
          for (const uint32_t r : run) bm[i].SetBit(int32_t(r));
        } else {
          run.insert(run.begin() + run.size() / 2, {0u, uint32_t(m.N()) + 1, UINT32_MAX});
          bm[i].SetBits(run);
        }
      } else if (op < 55) {
        std::uniform_int_distribution<int32_t> rec(1, m.N());
        for (int k = 0; k < 3; ++k) {
          const int32_t r = rec(rng);
          bm[i].ClearBit(r);
          m.bits[r] = false;
        }
      } else if (op < 70) {
        bm[i].ClearAll();
        m.bits.assign(m.bits.size(), false);
      } else if (op < 85) {
        bm[i].Assign(bm[j]);
        m = model[j];
      } else if (op < 89) {
        bm[i].AndWith(bm[j]);
        for (int32_t r = 1; r <= m.N(); ++r)
          m.bits[r] = m.bits[r] && r <= model[j].N() && model[j].bits[r];
      } else if (op < 92) {
        bm[i].OrWith(bm[j]);
        for (int32_t r = 1; r <= std::min(m.N(), model[j].N()); ++r)
          m.bits[r] = m.bits[r] || model[j].bits[r];
      } else if (op < 95) {
        bm[i].SetAll();
        m.bits.assign(m.bits.size(), true);
      } else if (op < 97) {
        bm[i].Invert();
        for (int32_t r = 1; r <= m.N(); ++r) m.bits[r] = !m.bits[r];
      } else {
        bm[i].Swap(bm[j]);
        std::swap(model[i], model[j]);
      }
      (bm[i].ListedWords() >= 0 ? listedSeen : forgottenSeen)++;
      check(i, step);
      if (j != i) check(j, step);
      if (testing::Test::HasFatalFailure()) return;
    }
    // Both ways were taken.
    EXPECT_GT(listedSeen, 50);
    EXPECT_GT(forgottenSeen, 10);
  }
}

TEST(RecordsBitmap, AndOrInvertAssign) {
  TRecordsBitmap a, b;
  a.SetSize(100);
  b.SetSize(100);
  for (int32_t r = 1; r <= 100; r += 2) a.SetBit(r);  // odd
  for (int32_t r = 1; r <= 100; r += 3) b.SetBit(r);  // 1, 4, 7, ...
  TRecordsBitmap c;
  c.Assign(a);
  EXPECT_EQ(c.RecordCount(), 100);
  EXPECT_EQ(c.AllocSize(), a.AllocSize());
  c.AndWith(b);
  for (int32_t r = 1; r <= 100; ++r) EXPECT_EQ(c.GetBit(r), r % 2 == 1 && r % 3 == 1) << r;
  c.Assign(a);
  c.OrWith(b);
  for (int32_t r = 1; r <= 100; ++r) EXPECT_EQ(c.GetBit(r), r % 2 == 1 || r % 3 == 1) << r;
  c.Invert();
  for (int32_t r = 1; r <= 100; ++r) EXPECT_EQ(c.GetBit(r), !(r % 2 == 1 || r % 3 == 1)) << r;

  // A smaller other: its missing words count as zero and its garbage beyond
  // its own N is not used.
  TRecordsBitmap small;
  small.SetSize(40);
  small.SetAll();
  TRecordsBitmap big;
  big.SetSize(200);
  big.SetAll();
  big.AndWith(small);
  EXPECT_EQ(big.CountSet(), 40);
  big.ClearAll();
  big.OrWith(small);
  EXPECT_EQ(big.CountSet(), 40);
  EXPECT_FALSE(big.GetBit(41));

  // Assign shrinks the record count but copies the whole allocation.
  TRecordsBitmap grown;
  grown.SetSize(5000);
  grown.Assign(small);
  EXPECT_EQ(grown.RecordCount(), 40);
  EXPECT_EQ(grown.CountSet(), 40);
  TRecordsBitmap empty;
  grown.Assign(empty);
  EXPECT_EQ(grown.RecordCount(), 0);
  EXPECT_EQ(grown.CountSet(), 0);
  grown.Assign(grown);
}

// Positions asked between changes: the block counts built by one
// CountSetBefore must follow every later set, clear, growth, shrink and
// whole-bitmap operation. The model keeps every bit of the allocation, as
// the bitmap does, so bits hidden by a shrink come back with a growth.
TEST(RecordsBitmap, CountsFollowChangesBetweenPositions) {
  enum Op { kSet, kClear, kSetAgain, kResize, kSetAll, kClearAll, kInvert, kAnd, kOr, kAssign };
  std::mt19937 rng(777);
  for (const int32_t start : {1, 511, 512, 513, 20000}) {
    TRecordsBitmap bm;
    bm.SetSize(start);
    std::vector<bool> raw;  // bit i is record i + 1; as long as the allocation
    const auto fit = [&] { raw.resize(static_cast<size_t>(bm.AllocSize()) * 8, false); };
    fit();
    const auto modelBefore = [&](int32_t n) {
      int32_t c = 0;
      for (int32_t r = 1; r < n && r <= bm.RecordCount(); ++r) c += raw[size_t(r - 1)];
      return c;
    };
    const auto randomOther = [&](TRecordsBitmap& other, std::vector<bool>& bits) {
      other.SetSize(std::uniform_int_distribution<int32_t>(1, bm.RecordCount() + 700)(rng));
      bits.assign(size_t(other.RecordCount()), false);
      for (int32_t r = 1; r <= other.RecordCount(); ++r) {
        if (rng() % 3 == 0) other.SetBit(r), bits[size_t(r - 1)] = true;
      }
    };
    for (int step = 0; step < 300; ++step) {
      const int32_t n = bm.RecordCount();
      const int32_t words = bm.WordCount();
      const int32_t r = std::uniform_int_distribution<int32_t>(1, std::max(n, 1))(rng);
      const Op op = step % 40 == 39 ? Op(kResize + rng() % 7) : Op(rng() % 3);
      TRecordsBitmap other;
      std::vector<bool> otherBits;
      switch (op) {
        case kSet:
        case kSetAgain:
          bm.SetBit(r);
          if (n > 0) raw[size_t(r - 1)] = true;
          break;
        case kClear:
          bm.ClearBit(r);
          if (n > 0) raw[size_t(r - 1)] = false;
          break;
        case kResize:
          bm.SetSize(std::max(1, n + std::uniform_int_distribution<int32_t>(-600, 1500)(rng)));
          fit();
          break;
        case kSetAll:
          bm.SetAll();
          raw.assign(raw.size(), true);
          break;
        case kClearAll:
          bm.ClearAll();
          raw.assign(raw.size(), false);
          break;
        case kInvert:
          bm.Invert();
          for (size_t i = 0; i < size_t(words) * 32; ++i) raw[i] = !raw[i];
          break;
        case kAnd:
        case kOr:
          randomOther(other, otherBits);
          if (op == kAnd) {
            bm.AndWith(other);
          } else {
            bm.OrWith(other);
          }
          for (size_t i = 0; i < size_t(words) * 32; ++i) {
            const bool b = i < otherBits.size() && otherBits[i];
            if (op == kAnd) raw[i] = raw[i] && b;
            if (op == kOr && i < size_t(other.WordCount()) * 32) raw[i] = raw[i] || b;
          }
          break;
        case kAssign:
          randomOther(other, otherBits);
          bm.Assign(other);
          fit();
          // The other's whole allocation is copied; words past it stay.
          for (size_t i = 0; i < size_t(other.AllocSize()) * 8; ++i) {
            raw[i] = i < otherBits.size() && otherBits[i];
          }
          break;
      }
      const int32_t now = bm.RecordCount();
      for (const int32_t at : {r, r + 1, now, now + 1, int32_t(rng() % uint32_t(now + 2))}) {
        ASSERT_EQ(bm.CountSetBefore(at), modelBefore(at))
            << "start " << start << " step " << step << " op " << op << " at " << at;
      }
      ASSERT_EQ(bm.CountSet(), modelBefore(now + 1)) << "start " << start << " step " << step;
      // Long steps go by the counts: from r by a count past the step
      // threshold, forward and back, against a walk over the model.
      const int32_t count = TRecordsBitmap::kCountedStep + int32_t(rng() % 900);
      for (const bool forward : {true, false}) {
        int32_t modelRec = r, modelPos = 0, found = 0;
        for (int32_t q = forward ? r + 1 : std::min(r - 1, now);
             q >= 1 && q <= now && found < count; q += forward ? 1 : -1) {
          if (raw[size_t(q - 1)]) modelRec = q, ++found;
        }
        modelPos = forward ? found : -found;
        int32_t rec = r, pos = 0;
        const bool passed =
            forward ? bm.FindNextSet(rec, count, pos) : bm.FindPriorSet(rec, count, pos);
        ASSERT_EQ(passed, found == count)
            << "start " << start << " step " << step << " " << forward;
        ASSERT_EQ(rec, modelRec) << "start " << start << " step " << step << " " << forward;
        ASSERT_EQ(pos, modelPos) << "start " << start << " step " << step << " " << forward;
      }
    }
  }
}

// Whole-bitmap operations skip their pass when a bitmap knows its whole
// allocation is set or clear: two bitmaps go through random sequences that
// favour SetAll, ClearAll, Assign, AND, OR, Invert and Swap between single
// bits and resizes, against a model of every bit of each allocation.
TEST(RecordsBitmap, WholeStateShortcutsKeepEveryBit) {
  struct Model {
    TRecordsBitmap bm;
    std::vector<bool> raw;  // bit i is record i + 1; as long as the allocation
    void Fit() { raw.resize(static_cast<size_t>(bm.AllocSize()) * 8, false); }
    bool Bit(size_t i) const { return i < size_t(bm.RecordCount()) && raw[i]; }
  };
  enum Op { kSet, kClear, kResize, kSetAll, kClearAll, kInvert, kAnd, kOr, kAssign, kSwap };
  std::mt19937 rng(4242);
  for (int round = 0; round < 6; ++round) {
    Model m[2];
    for (Model& x : m) {
      x.bm.SetSize(std::uniform_int_distribution<int32_t>(1, 3000)(rng));
      x.Fit();
    }
    for (int step = 0; step < 400; ++step) {
      Model& x = m[rng() % 2];
      Model& y = &x == &m[0] ? m[1] : m[0];
      const int32_t n = x.bm.RecordCount();
      const int32_t r = std::uniform_int_distribution<int32_t>(1, std::max(n, 1))(rng);
      const size_t xBits = size_t(x.bm.WordCount()) * 32;
      switch (Op(rng() % 10)) {
        case kSet:
          x.bm.SetBit(r);
          if (n > 0) x.raw[size_t(r - 1)] = true;
          break;
        case kClear:
          x.bm.ClearBit(r);
          if (n > 0) x.raw[size_t(r - 1)] = false;
          break;
        case kResize:
          x.bm.SetSize(std::max(1, n + std::uniform_int_distribution<int32_t>(-900, 2500)(rng)));
          x.Fit();
          break;
        case kSetAll:
          x.bm.SetAll();
          x.raw.assign(x.raw.size(), true);
          break;
        case kClearAll:
          x.bm.ClearAll();
          x.raw.assign(x.raw.size(), false);
          break;
        case kInvert:
          x.bm.Invert();
          for (size_t i = 0; i < xBits; ++i) x.raw[i] = !x.raw[i];
          break;
        case kAnd:
          x.bm.AndWith(y.bm);
          for (size_t i = 0; i < xBits; ++i) x.raw[i] = x.raw[i] && y.Bit(i);
          break;
        case kOr:
          x.bm.OrWith(y.bm);
          for (size_t i = 0; i < std::min(xBits, size_t(y.bm.WordCount()) * 32); ++i) {
            x.raw[i] = x.raw[i] || y.Bit(i);
          }
          break;
        case kAssign:
          x.bm.Assign(y.bm);
          x.Fit();
          std::copy(y.raw.begin(), y.raw.end(), x.raw.begin());
          break;
        case kSwap:
          x.bm.Swap(y.bm);
          std::swap(x.raw, y.raw);
          break;
      }
      for (const Model& z : m) {
        const int32_t now = z.bm.RecordCount();
        int32_t set = 0;
        for (int32_t rec = 1; rec <= now; ++rec) {
          ASSERT_EQ(z.bm.GetBit(rec), bool(z.raw[size_t(rec - 1)])) << "step " << step;
          set += z.raw[size_t(rec - 1)];
        }
        ASSERT_EQ(z.bm.CountSet(), set) << "step " << step;
        const int32_t at = std::uniform_int_distribution<int32_t>(1, now + 1)(rng);
        int32_t before = 0;
        for (int32_t rec = 1; rec < at; ++rec) before += z.raw[size_t(rec - 1)];
        ASSERT_EQ(z.bm.CountSetBefore(at), before) << "step " << step;
        // Steps from anywhere, short and long, agree with the plain model
        // (they pass only the words that may hold a bit).
        NaiveSet naive;
        naive.bits.assign(size_t(now) + 1, false);
        for (int32_t rec = 1; rec <= now; ++rec) naive.bits[size_t(rec)] = z.raw[size_t(rec - 1)];
        const int32_t from = std::uniform_int_distribution<int32_t>(-1, now + 2)(rng);
        const int32_t by = step % 3 == 0 ? 1 + int32_t(rng() % 3) : 1 + int32_t(rng() % 2000);
        int32_t r1 = from, p1 = 0, r2 = from, p2 = 0;
        ASSERT_EQ(z.bm.FindNextSet(r1, by, p1), naive.Next(r2, by, p2)) << "step " << step;
        ASSERT_EQ(r1, r2) << "step " << step << " next from " << from << " by " << by;
        ASSERT_EQ(p1, p2);
        r1 = r2 = from, p1 = p2 = 0;
        ASSERT_EQ(z.bm.FindPriorSet(r1, by, p1), naive.Prior(r2, by, p2)) << "step " << step;
        ASSERT_EQ(r1, r2) << "step " << step << " prior from " << from << " by " << by;
        ASSERT_EQ(p1, p2);
        // Every bit of the allocation, beyond N too, as the model has it; a
        // bitmap that calls itself all set is all set to its last word.
        for (size_t i = 0; i < z.raw.size(); ++i) {
          const bool bit = (z.bm.Word(int32_t(i / 32)) >> (i % 32)) & 1u;
          ASSERT_EQ(bit, bool(z.raw[i])) << "step " << step << " bit " << i;
          if (z.bm.KnownAllSet()) {
            ASSERT_TRUE(bit) << "step " << step << " bit " << i;
          }
        }
      }
    }
  }
}

// Counts of a bitmap known all set, or whose bits lie within one block of
// words, are taken without the block counts; they must agree with a plain
// count at every position, for spans at word and block edges, with N on and
// off a word boundary, before and after the counts are built.
TEST(RecordsBitmap, CountsOfNarrowAndAllSetBitmaps) {
  struct Case {
    int32_t n;            // records
    int32_t firstRecord;  // set records: a random pick within [first, last]
    int32_t lastRecord;
    bool setAll;          // SetAll first, then shrink to n
  };
  const Case cases[] = {
      {1, 1, 1, false},          {31, 1, 31, false},        {32, 32, 32, false},
      {33, 33, 33, false},       {100000, 1, 1, false},     {100000, 100000, 100000, false},
      {100000, 50001, 50032, false}, {99999, 99969, 99999, false},
      {5000, 1, 512, false},     {5000, 1, 513, false},     {5000, 4489, 5000, false},
      {5000, 1000, 1530, false}, {777, 1, 777, true},       {100000, 1, 100000, true},
      {64, 1, 64, true},
  };
  std::mt19937 rng(99);
  for (const Case& c : cases) {
    TRecordsBitmap bm;
    bm.SetSize(c.setAll ? c.n + 300 : c.n);
    std::vector<bool> ref(size_t(c.n) + 1, false);
    if (c.setAll) {
      bm.SetAll();
      bm.SetSize(c.n);
      std::fill(ref.begin() + 1, ref.end(), true);
    } else {
      for (int32_t r = c.firstRecord; r <= c.lastRecord; ++r) {
        if (r == c.firstRecord || r == c.lastRecord || rng() % 3 == 0) {
          bm.SetBit(r);
          ref[size_t(r)] = true;
        }
      }
    }
    const auto check = [&](const char* when) {
      int32_t before = 0;
      for (int32_t at = 1; at <= c.n + 1; ++at) {
        if (at % 97 == 0 || at < 70 || at > c.n - 70 ||
            (at >= c.firstRecord - 40 && at <= c.lastRecord + 40)) {
          ASSERT_EQ(bm.CountSetBefore(at), before) << c.n << " " << c.firstRecord << " " << when
                                                    << " at " << at;
        }
        if (at <= c.n) before += ref[size_t(at)];
      }
      ASSERT_EQ(bm.CountSet(), before) << c.n << " " << c.firstRecord << " " << when;
    };
    check("fresh");
    // A clear and a set change the state (and the span) between counts.
    const int32_t r = std::uniform_int_distribution<int32_t>(1, c.n)(rng);
    bm.ClearBit(r);
    ref[size_t(r)] = false;
    check("after a clear");
    bm.SetBit(c.n);
    ref[size_t(c.n)] = true;
    check("after a set at N");
  }
}

// An all-set bitmap fills its words only when they are needed. Every
// operation on one, or with one as the other side, must leave both bitmaps
// word for word as the same operation on bitmaps whose ones were written at
// once (Words fills them): the whole allocation, the counts, the steps and
// the span the combination of filters chooses by.
TEST(RecordsBitmap, PendingOnesActAsFilledWords) {
  enum Op {
    kAssignInto, kAssignFrom, kAndInto, kAndFrom, kOrInto, kOrFrom, kInvert,
    kClearAll, kClearBit, kSetBit, kGrowWithin, kGrowPast, kShrink, kSwap, kSetAllAgain,
  };
  // The other side: clear, a few records, half of them, all set.
  enum Kind { kClear, kFew, kHalf, kAllSet };
  struct Sizes {
    int32_t x;  // the all-set bitmap
    int32_t y;  // the other
  };
  const Sizes sizes[] = {{100000, 100000}, {100, 5000}, {5000, 100}, {64, 64}, {70, 40}, {8192, 8200}};
  const auto build = [](TRecordsBitmap& bm, int32_t n, Kind kind) {
    bm.SetSize(n);
    // Bits set before SetAll leave words in memory that are not zero.
    for (int32_t r : {1, n / 2, n}) bm.SetBit(r);
    if (kind == kAllSet) {
      bm.SetAll();
    } else if (kind == kClear) {
      bm.ClearAll();
    } else if (kind == kHalf) {
      for (int32_t r = 1; r <= n; r += 2) bm.SetBit(r);
    }
  };
  const auto same = [](const TRecordsBitmap& a, const TRecordsBitmap& b, const std::string& what) {
    ASSERT_EQ(a.RecordCount(), b.RecordCount()) << what;
    ASSERT_EQ(a.AllocSize(), b.AllocSize()) << what;
    ASSERT_EQ(a.KnownAllSet(), b.KnownAllSet()) << what;
    ASSERT_EQ(a.SpanWords(), b.SpanWords()) << what;
    for (int32_t i = 0; i < a.AllocSize() / 4; ++i) ASSERT_EQ(a.Word(i), b.Word(i)) << what << " word " << i;
    const int32_t n = a.RecordCount();
    ASSERT_EQ(a.CountSet(), b.CountSet()) << what;
    for (int32_t at : {1, 2, 33, n / 2, n - 1, n, n + 1}) {
      ASSERT_EQ(a.CountSetBefore(at), b.CountSetBefore(at)) << what << " at " << at;
      for (int32_t by : {1, 5, TRecordsBitmap::kCountedStep + 7}) {
        int32_t ra = at, pa = 0, rb = at, pb = 0;
        ASSERT_EQ(a.FindNextSet(ra, by, pa), b.FindNextSet(rb, by, pb)) << what << " at " << at;
        ASSERT_EQ(ra, rb) << what << " next from " << at << " by " << by;
        ASSERT_EQ(pa, pb) << what;
        ra = rb = at, pa = pb = 0;
        ASSERT_EQ(a.FindPriorSet(ra, by, pa), b.FindPriorSet(rb, by, pb)) << what << " at " << at;
        ASSERT_EQ(ra, rb) << what << " prior from " << at << " by " << by;
        ASSERT_EQ(pa, pb) << what;
      }
    }
    for (int32_t r = 1; r <= std::min(n, 300); ++r) ASSERT_EQ(a.GetBit(r), b.GetBit(r)) << what << " " << r;
  };
  for (const Sizes& size : sizes) {
    for (const Kind kind : {kClear, kFew, kHalf, kAllSet}) {
      for (int op = kAssignInto; op <= kSetAllAgain; ++op) {
        const std::string what = std::to_string(size.x) + "/" + std::to_string(size.y) + " kind " +
                                 std::to_string(kind) + " op " + std::to_string(op);
        TRecordsBitmap x[2], y[2];  // [0] pending ones, [1] filled at once
        for (int filled = 0; filled < 2; ++filled) {
          build(x[filled], size.x, kAllSet);
          build(y[filled], size.y, kind);
          if (filled == 1) {
            (void)x[1].Words();
            (void)y[1].Words();
          }
        }
        for (int k = 0; k < 2; ++k) {
          TRecordsBitmap& a = x[k];
          TRecordsBitmap& b = y[k];
          switch (Op(op)) {
            case kAssignInto: a.Assign(b); break;
            case kAssignFrom: b.Assign(a); break;
            case kAndInto: a.AndWith(b); break;
            case kAndFrom: b.AndWith(a); break;
            case kOrInto: a.OrWith(b); break;
            case kOrFrom: b.OrWith(a); break;
            case kInvert: a.Invert(); break;
            case kClearAll: a.ClearAll(); break;
            case kClearBit: a.ClearBit(size.x / 3 + 1); break;
            case kSetBit: a.SetBit(size.x / 3 + 1); break;
            case kGrowWithin: a.SetSize(a.AllocSize() * 8); break;
            case kGrowPast: a.SetSize(a.AllocSize() * 8 + 1); break;
            case kShrink: a.SetSize(size.x / 2 + 1); break;
            case kSwap: a.Swap(b); break;
            case kSetAllAgain: a.ClearBit(1), a.SetAll(); break;
          }
        }
        // The reference keeps its ones written after every operation.
        const auto fill = [&] {
          (void)x[1].Words();
          (void)y[1].Words();
        };
        fill();
        same(x[0], x[1], what + " (x)");
        same(y[0], y[1], what + " (y)");
        // A later pass over the result: AND, OR and a copy back.
        x[0].AndWith(y[0]), x[1].AndWith(y[1]), fill();
        same(x[0], x[1], what + " then AND");
        y[0].OrWith(x[0]), y[1].OrWith(x[1]), fill();
        same(y[0], y[1], what + " then OR");
        y[0].Assign(x[0]), y[1].Assign(x[1]), fill();
        same(y[0], y[1], what + " then Assign");
        x[0].ClearAll(), x[1].ClearAll(), fill();
        same(x[0], x[1], what + " then ClearAll");
      }
    }
  }
}

// A word at an edge of the span that a cleared record leaves clear goes out
// of the span, so a set of one record at a time (a table's record locks
// taken and given back one transaction at a time) is never stepped over
// from where an earlier record was. The words between are left to the
// steps, which narrow the span as they find them clear.
TEST(RecordsBitmap, ClearingEdgeRecordsNarrowsTheSpan) {
  struct Case {
    std::vector<int32_t> set;
    std::vector<int32_t> cleared;
    int32_t spanWords;  // afterwards
  };
  const Case cases[] = {
      {{70000}, {70000}, 0},
      {{100, 70000}, {70000}, 2184},          // words 3 .. 2186 of 3 .. 2187
      {{100, 70000}, {100}, 2184},            // words 4 .. 2187
      {{1, 50000, 99999}, {50000}, 3125},     // a middle word keeps the span
      {{1, 50000, 99999}, {99999, 1}, 3123},
      {{33, 34, 64}, {33, 34}, 1},            // its word still holds 64
      {{33, 34, 65}, {33, 34}, 1},
      {{1, 2}, {1}, 1},                       // the word is not clear yet
  };
  for (const Case& c : cases) {
    TRecordsBitmap bm;
    bm.SetSize(100000);
    for (int32_t r : c.set) bm.SetBit(r);
    for (int32_t r : c.cleared) bm.ClearBit(r);
    EXPECT_EQ(bm.SpanWords(), c.spanWords) << c.set.front() << " " << c.cleared.front();
    // Every record still set is found by the steps within the span.
    int32_t recNo = 0, position = 0;
    std::vector<int32_t> found;
    while (bm.FindNextSet(recNo, 1, position)) found.push_back(recNo);
    std::vector<int32_t> left;
    for (int32_t r : c.set) {
      if (std::find(c.cleared.begin(), c.cleared.end(), r) == c.cleared.end()) left.push_back(r);
    }
    EXPECT_EQ(found, left) << c.set.front() << " " << c.cleared.front();
  }
}

// A word's bits cleared at once leave the bitmap as ClearBit for each of
// them does, and the set as a plain model has it: the set, its counts
// (built before or not), its span and whole state; bits past N and words
// outside the allocation change nothing.
TEST(RecordsBitmap, ClearingAWordsBitsActsAsClearingEachBit) {
  enum Start { kAllSet, kRandom, kEdges };
  struct Case {
    int32_t n;
    Start start;
    bool counted;  // the counts built before the clears
  };
  std::mt19937 rng(4242);
  for (const Case c :
       {Case{100, kAllSet, false}, Case{100, kAllSet, true}, Case{100, kRandom, true},
        Case{70000, kRandom, true}, Case{70000, kRandom, false}, Case{70000, kEdges, false},
        Case{70000, kEdges, true}, Case{64, kAllSet, true}, Case{33, kEdges, true}}) {
    SCOPED_TRACE(std::to_string(c.n) + " start " + std::to_string(c.start) +
                 (c.counted ? " counted" : ""));
    TRecordsBitmap each;
    TRecordsBitmap words;
    for (TRecordsBitmap* bm : {&each, &words}) bm->SetSize(c.n);
    std::vector<bool> model(size_t(c.n) + 1, false);  // [r] for record r
    const auto setBit = [&](int32_t r) {
      each.SetBit(r), words.SetBit(r), model[size_t(r)] = true;
    };
    const auto modelBefore = [&](int32_t n) {
      return static_cast<int32_t>(std::count(model.begin() + 1, model.begin() + n, true));
    };
    switch (c.start) {
      case kAllSet:
        each.SetAll();
        words.SetAll();
        model.assign(model.size(), true);
        break;
      case kRandom:
        for (int32_t r = 1; r <= c.n; ++r) {
          if (rng() % 3 != 0) setBit(r);
        }
        break;
      case kEdges:
        // The first and last words hold the only bits: clearing them narrows
        // the span.
        for (int32_t r : {1, 2, 31, c.n - 1, c.n}) setBit(r);
        break;
    }
    if (c.counted) {
      ASSERT_EQ(each.CountSet(), words.CountSet());
    }
    const int32_t wordCount = words.WordCount();
    for (int round = 0; round < 40; ++round) {
      int32_t w = static_cast<int32_t>(rng() % uint32_t(wordCount));
      if (round % 10 == 0) w = 0;
      if (round % 10 == 1) w = wordCount - 1;
      const uint32_t mask = round % 7 == 0 ? ~0u : static_cast<uint32_t>(rng() & rng());
      words.ClearWordBits(w, mask);
      for (int32_t b = 0; b < 32; ++b) {
        const int32_t r = w * 32 + b + 1;
        if (((mask >> b) & 1u) == 0) continue;
        each.ClearBit(r);
        if (r <= c.n) model[size_t(r)] = false;
      }
      ASSERT_EQ(words.SpanWords(), each.SpanWords()) << round;
      ASSERT_EQ(words.KnownAllSet(), each.KnownAllSet()) << round;
      ASSERT_EQ(words.CountSet(), modelBefore(c.n + 1)) << round;
      ASSERT_EQ(words.CountSetBefore(c.n / 2), modelBefore(c.n / 2)) << round;
    }
    // Outside the allocation: nothing changes.
    words.ClearWordBits(-1, ~0u);
    words.ClearWordBits(wordCount, ~0u);
    std::vector<int32_t> a, b;
    int32_t recNo = 0, position = 0;
    while (each.FindNextSet(recNo, 1, position)) a.push_back(recNo);
    recNo = 0, position = 0;
    while (words.FindNextSet(recNo, 1, position)) b.push_back(recNo);
    EXPECT_EQ(a, b);
    std::vector<int32_t> m;
    for (int32_t r = 1; r <= c.n; ++r) {
      if (model[size_t(r)]) m.push_back(r);
    }
    EXPECT_EQ(b, m);
    for (int32_t i = 0; i < wordCount; ++i) EXPECT_EQ(words.Word(i), each.Word(i)) << i;
  }
}

TEST(RecordsBitmapPool, ReusesUpToSixtyFourAndClears) {
  InitRecordsBitmapPool();
  TRecordsBitmapStack* pool = RecordsBitmapPool();
  ASSERT_NE(pool, nullptr);
  while (pool->IdleCount() > 0) {
    TRecordsBitmap* drop = pool->Pop();
    delete drop;
  }
  std::vector<TRecordsBitmap*> taken;
  for (int i = 0; i < 65; ++i) {
    taken.push_back(NewRecordsBitmap());
    taken.back()->SetSize(100);
    taken.back()->SetAll();
  }
  for (TRecordsBitmap*& bm : taken) {
    DisposeRecordsBitmap(bm);
    EXPECT_EQ(bm, nullptr);
  }
  EXPECT_EQ(pool->IdleCount(), 64u);  // the 65th was freed
  TRecordsBitmap* again = NewRecordsBitmap();
  EXPECT_EQ(again->RecordCount(), 100);  // size kept, contents cleared
  EXPECT_EQ(again->CountSet(), 0);
  EXPECT_EQ(pool->IdleCount(), 63u);
  DisposeRecordsBitmap(again);
  TRecordsBitmap* none = nullptr;
  DisposeRecordsBitmap(none);
  EXPECT_EQ(pool->IdleCount(), 64u);
  {
    TPooledRecordsBitmap held = NewPooledRecordsBitmap();
    EXPECT_EQ(pool->IdleCount(), 63u);
  }
  EXPECT_EQ(pool->IdleCount(), 64u);

  // Many threads taking and giving back at once.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 2000; ++i) {
        TRecordsBitmap* bm = NewRecordsBitmap();
        bm->SetSize(64 + t);
        bm->SetBit(1 + i % 64);
        if (bm->CountSet() != 1) ADD_FAILURE() << "a handed-out bitmap was shared";
        DisposeRecordsBitmap(bm);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_LE(pool->IdleCount(), 64u);
  DoneRecordsBitmapPool();
  EXPECT_EQ(RecordsBitmapPool(), nullptr);
  TRecordsBitmap* loose = NewRecordsBitmap();  // no pool: plain allocation
  DisposeRecordsBitmap(loose);
  EXPECT_EQ(loose, nullptr);
  InitRecordsBitmapPool();
  DoneRecordsBitmapPool();
}

}  // namespace
}  // namespace ordo
