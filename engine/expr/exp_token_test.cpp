/*
 * Unit tests for how expression nodes are pooled, filled, compared, written as byte records and
 * linked into trees. The first tests use pools made on the spot, later ones the global pool behind
 * NewExpToken and DisposeExpToken. The record tests compare written bytes with hand-built hex,
 * then damage valid records and expect reading to raise. The tree tests build small expressions
 * with helper functions and compare the number of nodes in use before and after, so a leaked node
 * fails the test.
 */
#include "engine/expr/exp_token.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>

#include "engine/expr/testing/expr_fakes.h"
#include "engine/files/engine_error.h"
#include "engine/files/engine_globals.h"

namespace ordo {
namespace {

using test::Catch;

// Pairs hex digits into bytes: hi holds the first digit of a pair, or -1 when none is waiting, so
// 6162 gives 0x61 and 0x62. Other characters are skipped, which lets the tests put blanks between
// fields. Upper-case letters are skipped too, and an unpaired last digit is dropped.
std::vector<uint8_t> Hex(const char* text) {
  std::vector<uint8_t> out;
  int hi = -1;
  for (const char* p = text; *p; ++p) {
    int v;
    if (*p >= '0' && *p <= '9')
      v = *p - '0';
    else if (*p >= 'a' && *p <= 'f')
      v = *p - 'a' + 10;
    else
      continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<uint8_t>(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}

// ExtraInt1 and ExtraInt2 tell the two origins apart: a node the pool had to create shows 0, a
// node taken back out of it shows -1.
TEST(ExpTokenStack, PopCreatesThenReusesClearedNodes) {
  TExpTokenStack pool;
  TExpToken* fresh = pool.Pop();
  EXPECT_EQ(fresh->ExtraInt1, 0);
  EXPECT_EQ(fresh->ExtraInt2, 0);
  EXPECT_EQ(fresh->ValueCapacity, 256);
  fresh->Text = "x";
  fresh->Kind = ekBinary;
  fresh->ColumnName = "c";
  fresh->SetValueSize(600);
  fresh->Value[10] = 7;
  fresh->Arguments.push_back(fresh);
  fresh->Left = fresh;
  fresh->IsNull = true;
  fresh->DataType = 6;
  // Push sets the caller's pointer to null, so the address is kept here to prove that the same
  // node comes back.
  TExpToken* kept = fresh;
  pool.Push(fresh);
  EXPECT_EQ(fresh, nullptr);
  EXPECT_EQ(pool.Count(), 1u);

  TExpToken* again = pool.Pop();
  EXPECT_EQ(again, kept);
  EXPECT_EQ(again->ExtraInt1, -1);
  EXPECT_EQ(again->ExtraInt2, -1);
  EXPECT_TRUE(again->Text.empty());
  EXPECT_EQ(again->Kind, 0);
  EXPECT_TRUE(again->ColumnName.empty());
  EXPECT_EQ(again->ValueCapacity, 256);
  EXPECT_EQ(again->Value[10], 0);
  EXPECT_EQ(again->ValueSize, 0);
  EXPECT_TRUE(again->Arguments.empty());
  EXPECT_EQ(again->Left, nullptr);
  EXPECT_FALSE(again->IsNull);
  EXPECT_EQ(again->DataType, 0);
  EXPECT_EQ(pool.Count(), 0u);
  delete again;
}

TEST(ExpTokenStack, KeepsAtMost256AndIgnoresNil) {
  TExpTokenStack pool;
  std::vector<TExpToken*> nodes;
  // One more than the pool keeps: the last push finds 256 nodes stored and must leave the count
  // there.
  for (int i = 0; i < 257; ++i) nodes.push_back(new TExpToken());
  for (auto*& n : nodes) pool.Push(n);
  EXPECT_EQ(pool.Count(), 256u);
  for (auto* n : nodes) EXPECT_EQ(n, nullptr);  // kept or freed, the reference is nil
  TExpToken* none = nullptr;
  pool.Push(none);
  EXPECT_EQ(pool.Count(), 256u);
}

TEST(ExpTokenStack, ConcurrentPopPushKeepsTheCount) {
  // Four pooled nodes cover the two that each thread holds at most, so no
  // node is ever made: every node comes back exactly once, whatever the
  // interleaving.
  TExpTokenStack pool;
  std::set<TExpToken*> seeded;
  for (int i = 0; i < 4; ++i) {
    TExpToken* node = new TExpToken();
    seeded.insert(node);
    pool.Push(node);
  }
  auto work = [&pool] {
    for (int i = 0; i < 2000; ++i) {
      TExpToken* a = pool.Pop();
      TExpToken* b = pool.Pop();
      pool.Push(a);
      pool.Push(b);
    }
  };
  std::thread t1(work), t2(work);
  t1.join();
  t2.join();
  // ASSERT, because with fewer nodes left the four pops below would create new ones.
  ASSERT_EQ(pool.Count(), 4u);
  std::set<TExpToken*> back;
  std::vector<TExpToken*> popped;
  for (int i = 0; i < 4; ++i) popped.push_back(pool.Pop());
  back.insert(popped.begin(), popped.end());
  // Comparing sets also catches a node handed out twice: the repeated address would leave fewer
  // than four entries.
  EXPECT_EQ(back, seeded);
  for (TExpToken*& node : popped) pool.Push(node);
}

TEST(ExpTokenPool, GlobalPoolBalancesAndCaps) {
  InitExpTokenPool();
  const int64_t before = ExpTokensInUse();
  std::vector<TExpToken*> nodes;
  // 300 is above the limit of 256, so 44 of the returned nodes are not stored, yet all 300 must
  // leave the in-use count.
  for (int i = 0; i < 300; ++i) nodes.push_back(NewExpToken());
  EXPECT_EQ(ExpTokensInUse(), before + 300);
  for (auto*& n : nodes) DisposeExpToken(n);
  EXPECT_EQ(ExpTokensInUse(), before);
  EXPECT_EQ(ExpTokenPoolCount(), 256u);
  DoneExpTokenPool();
  EXPECT_EQ(ExpTokenPoolCount(), 0u);
  // Without a pool, nodes are plain allocations and still balance.
  TExpToken* n = NewExpToken();
  // Unlike a node newly created by TExpTokenStack::Pop, one that NewExpToken makes without a pool
  // starts at -1.
  EXPECT_EQ(n->ExtraInt1, -1);
  DisposeExpToken(n);
  EXPECT_EQ(n, nullptr);
  EXPECT_EQ(ExpTokensInUse(), before);
}

TEST(ExpTokenPool, EngineStartCreatesAndStopFreesThePool) {
  // The engine must not be running yet, or the start below would not be the one that creates the
  // pool.
  ASSERT_FALSE(EngineGlobalsActive());
  InitEngineGlobals();
  TExpToken* n = NewExpToken();
  DisposeExpToken(n);
  EXPECT_EQ(ExpTokenPoolCount(), 1u);
  DoneEngineGlobals();
  EXPECT_EQ(ExpTokenPoolCount(), 0u);
}

// In the cases here 257 and 300 bytes both need a capacity of 512, two blocks of 256. SetValueSize
// can lower the size and keep the capacity, while AllocValue starts over with a zeroed buffer of
// at least 256.
TEST(ExpToken, ValueBufferGrowsInBlocksAndNeverBecomesNull) {
  TExpToken t;
  t.SetValueSize(300);
  EXPECT_EQ(t.ValueCapacity, 512);
  EXPECT_EQ(t.ValueSize, 300);
  t.SetValueSize(10);
  EXPECT_EQ(t.ValueCapacity, 512);
  EXPECT_EQ(t.ValueSize, 10);
  // Index 400 is beyond the size of 10 but within the capacity of 512, so the write is legal. It
  // leaves a stray byte that the zero check at the end would find if old contents came back.
  t.Value[400] = 9;
  t.SetValueSize(0);
  EXPECT_EQ(t.ValueSize, 0);
  ASSERT_NE(t.Value, nullptr);
  t.AllocValue(0);
  ASSERT_NE(t.Value, nullptr);
  EXPECT_EQ(t.ValueCapacity, 256);
  EXPECT_EQ(t.Value[0], 0);
  t.SetValueSize(-5);
  EXPECT_EQ(t.ValueSize, 0);
  t.AllocValue(257);
  EXPECT_EQ(t.ValueCapacity, 512);
  for (int i = 0; i < 512; ++i) ASSERT_EQ(t.Value[i], 0) << i;
}

// Setting argument 3 on an empty list makes four entries, with 0 to 2 null. Reading outside the
// list gives null instead of failing, so an optional argument can be asked for without checking
// the count.
TEST(ExpToken, ArgumentsGrowWithNilEntries) {
  TExpToken t, x;
  EXPECT_EQ(t.GetArgument(0), nullptr);
  t.SetArgument(3, &x);
  ASSERT_EQ(t.ArgumentCount(), 4);
  EXPECT_EQ(t.GetArgument(0), nullptr);
  EXPECT_EQ(t.GetArgument(2), nullptr);
  EXPECT_EQ(t.GetArgument(3), &x);
  EXPECT_EQ(t.GetArgument(4), nullptr);
  EXPECT_EQ(t.GetArgument(-1), nullptr);
}

// Assign copies the pointers to the children, so both nodes then refer to the same child, while
// Third and the offsets of b keep their defaults. The nodes live on the stack, which works only
// because destroying a node leaves the linked ones alone.
TEST(ExpToken, AssignIsShallowAndSkipsThirdAndOffsets) {
  TExpToken a, b, child, third;
  a.Text = "f";
  a.Kind = ekFunction;
  a.Code = eoUpper;
  a.ExtraInt1 = 42;
  a.SetStringValue(std::string(700, 'z'));
  a.Arguments.push_back(&child);
  a.Left = &child;
  a.Third = &third;
  a.LeftOffset = 5;
  b.Assign(a);
  EXPECT_EQ(b.Text, "f");
  EXPECT_EQ(b.ExtraInt1, 42);
  EXPECT_EQ(b.ValueCapacity, a.ValueCapacity);
  EXPECT_EQ(b.StringValue(), std::string(700, 'z'));
  ASSERT_EQ(b.ArgumentCount(), 1);
  EXPECT_EQ(b.Arguments[0], &child);
  EXPECT_EQ(b.Left, &child);
  EXPECT_EQ(b.Third, nullptr);
  EXPECT_EQ(b.LeftOffset, 0);
}

// Column names compare without regard to case; constants differ as soon as the null flag or one
// value byte differs.
TEST(ExpToken, IsSameComparesOwnFieldsOnly) {
  TExpToken a, b;
  a.Kind = b.Kind = ekColumn;
  a.ColumnName = "Name";
  b.ColumnName = "NAME";
  EXPECT_TRUE(a.IsSame(b));
  b.TableName = "t";
  EXPECT_FALSE(a.IsSame(b));

  TExpToken c, d;
  c.Kind = d.Kind = ekConstant;
  c.DataType = d.DataType = 6;
  int32_t v = 5;
  c.SetValueBytes(&v, 4);
  d.SetValueBytes(&v, 4);
  EXPECT_TRUE(c.IsSame(d));
  d.IsNull = true;
  EXPECT_FALSE(c.IsSame(d));
  d.IsNull = false;
  v = 6;
  d.SetValueBytes(&v, 4);
  EXPECT_FALSE(c.IsSame(d));

  // Constants larger than 64 KB differing only at the end are different.
  std::string big(70000, 'a');
  TExpToken e, f;
  e.Kind = f.Kind = ekConstant;
  e.DataType = f.DataType = 1;
  e.SetStringValue(big);
  // Position 69990 lies beyond 65536, so a comparison that cut the length to 16 bits would miss
  // the change.
  big[69990] = 'b';
  f.SetStringValue(big);
  EXPECT_FALSE(e.IsSame(f));

  // Functions with different arguments: children are not compared here.
  TExpToken g, h, x, y;
  g.Kind = h.Kind = ekFunction;
  g.Code = h.Code = eoUpper;
  x.Kind = ekColumn;
  x.ColumnName = "A";
  y.Kind = ekColumn;
  y.ColumnName = "B";
  g.Arguments.push_back(&x);
  h.Arguments.push_back(&y);
  EXPECT_TRUE(g.IsSame(h));
}

// Each field is a 32-bit little-endian byte count followed by that many bytes: the two-letter text
// takes 6 bytes, a one-byte field 5. The shared part is 94 bytes. The current form adds the
// argument count and ArgumentsOffset (16 bytes, 110 in all), the legacy form only ThirdOffset (8
// bytes, 102 in all).
TEST(ExpTokenRecord, GoldenCurrentAndLegacyBytes) {
  TExpToken t;
  t.Text = "ab";
  t.Kind = ekConstant;
  t.ExtraByte1 = 9;
  t.FieldNo = 0x0102;
  const uint8_t value[2] = {0x34, 0x12};
  t.SetValueBytes(value, 2);
  t.IsNull = true;
  t.PrefixLength = 5;
  t.NoCase = true;
  t.DataType = 4;
  t.Decimals = 2;
  t.LeftOffset = 0x10;
  t.RightOffset = 0x20;
  t.ThirdOffset = 0x40;
  t.ArgumentsOffset = 0x30;
  t.Arguments.resize(3);
  // TableName and IsParam have no place in either form; setting them shows that the bytes stay the
  // same.
  t.TableName = "not carried";
  t.IsParam = true;

  const char* common =
      "02000000 6162  01000000 05  01000000 00  01000000 09  00000000  02000000 0201"
      "04000000 02000000  02000000 3412  01000000 01  04000000 05000000  01000000 01"
      "01000000 04  01000000 00  01000000 02  04000000 10000000  04000000 20000000";
  std::vector<uint8_t> current = Hex(common);
  const auto tail = Hex("04000000 03000000  04000000 30000000");
  current.insert(current.end(), tail.begin(), tail.end());
  std::vector<uint8_t> legacy = Hex(common);
  const auto ltail = Hex("04000000 40000000");
  legacy.insert(legacy.end(), ltail.begin(), ltail.end());

  EXPECT_EQ(t.RecordSize(), 110);
  EXPECT_EQ(t.LegacyRecordSize(), 102);
  std::vector<uint8_t> buf;
  EXPECT_EQ(t.WriteRecord(buf, 0), 110);
  EXPECT_EQ(buf, current);
  std::vector<uint8_t> lbuf;
  EXPECT_EQ(t.WriteLegacyRecord(lbuf, 0), 102);
  EXPECT_EQ(lbuf, legacy);

  // Written at a later position, the bytes before it are kept.
  std::vector<uint8_t> at(7, 0xEE);
  EXPECT_EQ(t.WriteRecord(at, 7), 117);
  EXPECT_EQ(at[6], 0xEE);
  EXPECT_TRUE(std::equal(current.begin(), current.end(), at.begin() + 7));
}

// An empty text and an empty column name are bare zero lengths; the three one-byte fields between
// them are still written in full.
TEST(ExpTokenRecord, EmptyTextAndNameStartWithTwoZeroLengths) {
  TExpToken t;
  t.Kind = ekColumn;
  std::vector<uint8_t> buf;
  t.WriteRecord(buf, 0);
  const auto start = Hex("00000000 01000000 04 01000000 00 01000000 00 00000000");
  EXPECT_TRUE(std::equal(start.begin(), start.end(), buf.begin()));
}

TEST(ExpTokenRecord, ReadBackTheCarriedFields) {
  TExpToken t;
  t.Text = "Price";
  t.Kind = ekColumn;
  t.Code = 0;
  t.ExtraByte1 = 3;
  t.ColumnName = "Price";
  t.FieldNo = 4;
  t.SetStringValue("hello");
  t.DataType = 1;
  t.SubType = 0;
  t.Decimals = 1;
  t.PrefixLength = -3;
  t.LeftOffset = 200;
  std::vector<uint8_t> buf;
  const int32_t end = t.WriteRecord(buf, 0);

  TExpToken r;
  r.Clear();
  EXPECT_EQ(r.ReadRecord(buf.data(), static_cast<int32_t>(buf.size()), 0), end);
  EXPECT_EQ(r.Text, "Price");
  EXPECT_EQ(r.Kind, ekColumn);
  EXPECT_EQ(r.ExtraByte1, 3);
  EXPECT_EQ(r.ColumnName, "Price");
  EXPECT_EQ(r.FieldNo, 4);
  EXPECT_EQ(r.ValueSize, 6);
  EXPECT_EQ(r.StringValue(), "hello");
  EXPECT_EQ(r.DataType, 1);
  EXPECT_EQ(r.Decimals, 1);
  EXPECT_EQ(r.PrefixLength, -3);
  EXPECT_EQ(r.LeftOffset, 200);
  EXPECT_EQ(r.ArgumentCount(), 0);
}

// Damaged input has to raise: first each shorter prefix of a valid record, then single length or
// count fields overwritten, then an overlong name, a null buffer and a negative start.
TEST(ExpTokenRecord, MalformedRecordsRaiseWithoutOverreading) {
  TExpToken t;
  t.Text = "abc";
  t.ColumnName = "abc";
  t.SetStringValue("v");
  std::vector<uint8_t> good;
  t.WriteRecord(good, 0);

  // Every truncation of a valid record.
  for (size_t n = 0; n < good.size(); ++n) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(n));
    // Asks to drop spare capacity, so a read past the cut lands outside the buffer, where a memory
    // checker can see it.
    cut.shrink_to_fit();
    TExpToken r;
    auto raised = Catch([&] { r.ReadRecord(cut.data(), static_cast<int32_t>(cut.size()), 0); });
    EXPECT_TRUE(raised.Raised) << n;
  }

  struct TCase {
    const char* name;
    size_t offset;  // where a 32-bit little-endian value is patched
    uint32_t value;
  };
  // Offsets in the record of t: text length 0, kind length 7, ...
  const size_t kindLen = 4 + 3;
  // Kind, Code and ExtraByte1 take 5 bytes each, which puts the name length at 7 + 15 = 22.
  const size_t nameLen = kindLen + 3 * 5;
  // Skips the name length (4), the name (3), FieldNo (6) and the length of the size field (4) to
  // reach the value size itself, at 22 + 17 = 39.
  const size_t sizeField = nameLen + 4 + 3 + 6 + 4;
  const size_t valueLen = sizeField + 4;
  // The record ends with two 8-byte fields, argument count and ArgumentsOffset; skipping the
  // length of the first gives the count.
  const size_t countField = good.size() - 16 + 4;
  const TCase cases[] = {
      {"text runs past the end", 0, 0x7FFFFFFF},
      {"negative text length", 0, 0xFFFFFFFF},
      {"kind of width 2", kindLen, 2},
      {"value size negative", sizeField, 0xFFFFFFFF},
      {"value length differs from size", valueLen, 1},
      {"huge argument count", countField, 0x10000000},
      {"negative argument count", countField, 0x80000000},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bad = good;
    ASSERT_LE(c.offset + 4, bad.size()) << c.name;
    std::memcpy(bad.data() + c.offset, &c.value, 4);
    TExpToken r;
    auto raised = Catch([&] { r.ReadRecord(bad.data(), static_cast<int32_t>(bad.size()), 0); });
    EXPECT_TRUE(raised.Raised) << c.name;
    EXPECT_EQ(raised.Code, ORDO_INVALIDFILTER) << c.name;
  }

  // A column name longer than 255 characters.
  TExpToken longName;
  longName.Text = "x";
  std::vector<uint8_t> buf;
  longName.ColumnName = std::string(255, 'n');
  longName.WriteRecord(buf, 0);
  // The length at offset 4 + 1 + 15 = 20 becomes 256 and one letter is inserted, so the record
  // stays consistent and breaks only the limit on names.
  const uint32_t len = 256;
  std::memcpy(buf.data() + 4 + 1 + 15, &len, 4);
  buf.insert(buf.begin() + 4 + 1 + 15 + 4, 'n');
  TExpToken r;
  EXPECT_TRUE(Catch([&] { r.ReadRecord(buf.data(), static_cast<int32_t>(buf.size()), 0); }).Raised);
  EXPECT_TRUE(Catch([&] { r.ReadRecord(nullptr, 10, 0); }).Raised);
  EXPECT_TRUE(
      Catch([&] { r.ReadRecord(good.data(), static_cast<int32_t>(good.size()), -1); }).Raised);
}

// --- whole trees ---

class ExpTreeTest : public ::testing::Test {
 protected:
  // The holders in a test body are destroyed before TearDown runs, so by then the count must be
  // back at this value. A tree outside a holder has to be freed by the test itself.
  void SetUp() override { before_ = ExpTokensInUse(); }
  void TearDown() override { EXPECT_EQ(ExpTokensInUse(), before_) << "nodes not given back"; }

  static TExpToken* Col(const char* name) {
    TExpToken* n = NewExpToken();
    n->Kind = ekColumn;
    n->Text = n->ColumnName = name;
    return n;
  }
  static TExpToken* Int(int32_t v) {
    TExpToken* n = NewExpToken();
    n->Kind = ekConstant;
    n->Text = std::to_string(v);
    n->DataType = 6;
    n->SetValueBytes(&v, 4);
    return n;
  }
  static TExpToken* Bin(uint8_t code, TExpToken* l, TExpToken* r) {
    TExpToken* n = NewExpToken();
    n->Kind = ekBinary;
    n->Code = code;
    n->Left = l;
    n->Right = r;
    l->Parent = r->Parent = n;
    return n;
  }
  static TExpToken* Fn(uint8_t code, std::vector<TExpToken*> args) {
    TExpToken* n = NewExpToken();
    n->Kind = ekFunction;
    n->Code = code;
    n->Arguments = args;
    for (auto* a : args)
      if (a) a->Parent = n;
    return n;
  }
  static TExpToken* Not(TExpToken* x) {
    TExpToken* n = NewExpToken();
    n->Kind = ekUnary;
    n->Code = eoNot;
    n->Left = x;
    x->Parent = n;
    return n;
  }

  int64_t before_ = 0;
};

TEST_F(ExpTreeTest, CopyIsDeepAndLinksParentsToTheCopy) {
  TExpTreeHolder tree(Bin(eoAnd, Bin(eoEqual, Col("A"), Int(1)), Fn(eoUpper, {Col("B"), nullptr})));
  // Third is set on the source only: the copy leaves it out, and SameExpressionTrees still holds
  // because it does not look at Third either.
  tree->Third = Int(9);
  TExpTreeHolder copy(CopyExpressionTree(tree.get()));
  EXPECT_TRUE(SameExpressionTrees(tree.get(), copy.get()));
  EXPECT_EQ(copy->Parent, nullptr);
  EXPECT_EQ(copy->Third, nullptr);
  EXPECT_NE(copy->Left, tree->Left);
  EXPECT_EQ(copy->Left->Parent, copy.get());
  EXPECT_EQ(copy->Left->Left->Parent, copy->Left);
  ASSERT_EQ(copy->Right->ArgumentCount(), 2);
  EXPECT_EQ(copy->Right->Arguments[0]->Parent, copy->Right);
  EXPECT_EQ(copy->Right->Arguments[1], nullptr);
  EXPECT_EQ(CopyExpressionTree(nullptr), nullptr);
}

TEST_F(ExpTreeTest, SameTreesComparesStructureAndValues) {
  TExpTreeHolder a(Bin(eoEqual, Col("A"), Int(1)));
  TExpTreeHolder b(Bin(eoEqual, Col("a"), Int(1)));
  TExpTreeHolder c(Bin(eoEqual, Col("A"), Int(2)));
  TExpTreeHolder d(Fn(eoCoalesce, {Col("A"), Int(1)}));
  TExpTreeHolder e(Fn(eoCoalesce, {Col("A")}));
  EXPECT_TRUE(SameExpressionTrees(a.get(), b.get()));
  EXPECT_FALSE(SameExpressionTrees(a.get(), c.get()));
  EXPECT_FALSE(SameExpressionTrees(d.get(), e.get()));
  EXPECT_FALSE(SameExpressionTrees(a.get(), nullptr));
  EXPECT_TRUE(SameExpressionTrees(nullptr, nullptr));
}

TEST_F(ExpTreeTest, FreeGivesBackEveryNodeIncludingThird) {
  TExpToken* root = Fn(eoIf, {Bin(eoGreater, Col("A"), Int(1)), Int(2), Int(3)});
  root->Third = Bin(eoAdd, Int(4), Int(5));
  // Six nodes for the IF, its comparison with two operands and two constants, plus three under
  // Third, make nine.
  EXPECT_EQ(ExpTokensInUse(), before_ + 9);
  FreeExpressionTree(root);
  EXPECT_EQ(root, nullptr);
  TExpToken* none = nullptr;
  FreeExpressionTree(none);
}

TEST_F(ExpTreeTest, VeryDeepTreesNeedNoRecursion) {
  TExpToken* root = Col("A");
  // Each pass puts the old root on the left of a new node, giving a chain 200001 levels deep; a
  // routine calling itself once per level would risk running out of stack.
  for (int i = 0; i < 200000; ++i) root = Bin(eoAdd, root, Int(i));
  EXPECT_EQ(ExpressionTreeDepth(root), 200001);
  TExpTreeHolder copy(CopyExpressionTree(root));
  EXPECT_TRUE(SameExpressionTrees(root, copy.get()));
  EXPECT_TRUE(HasColumnReference(root));
  EXPECT_FALSE(HasAggregate(root));
  EXPECT_EQ(FindColumnReference(root)->ColumnName, "A");
  FreeExpressionTree(root);
}

TEST_F(ExpTreeTest, SearchesAndConditionTests) {
  // Builds (NOT (X AND Y)) OR SUM(Z), so t->Left is the NOT, t->Left->Left the AND, and its Left
  // the column X. The search goes left first and meets X.
  TExpTreeHolder t(Bin(eoOr, Not(Bin(eoAnd, Col("X"), Col("Y"))), Fn(eoSum, {Col("Z")})));
  EXPECT_EQ(FindColumnReference(t.get())->ColumnName, "X");
  EXPECT_EQ(FindColumnReference(t->Right)->ColumnName, "Z");
  EXPECT_TRUE(HasAggregate(t.get()));
  EXPECT_FALSE(HasAggregate(t->Left));
  EXPECT_TRUE(IsOrCondition(t.get()));
  EXPECT_FALSE(IsOrCondition(t->Left->Left));  // AND
  EXPECT_TRUE(IsOrCondition(t->Left));         // NOT (AND ...)
  TExpTreeHolder notColumn(Not(Col("Q")));
  EXPECT_TRUE(IsOrCondition(notColumn.get()));  // NOT of a non-OR node
  EXPECT_FALSE(IsOrCondition(t->Right));
  // X stands under NOT through the AND; Z does not.
  EXPECT_FALSE(IsUnderNot(t->Left->Left->Left));
  // The AND is the direct child of the NOT and gives true, while X, one level lower with the AND
  // between, gives false.
  EXPECT_TRUE(IsUnderNot(t->Left->Left));
  EXPECT_FALSE(IsUnderNot(t.get()));
  EXPECT_FALSE(IsUnderNot(nullptr));

  TExpTreeHolder constants(Bin(eoAdd, Int(1), Int(2)));
  EXPECT_FALSE(HasColumnReference(constants.get()));
  EXPECT_EQ(FindColumnReference(constants.get()), nullptr);
}

}  // namespace
}  // namespace ordo
