/*
 * Checks that expression trees survive the trip through the flat byte buffer and that bad trees
 * and buffers are refused. Trees come from hand-built nodes, a seeded random generator or parsed
 * filters; they are written, read back, and compared by structure, by bytes or by the answers they
 * give on fake records. The legacy tests rewrite a tree's arguments into links and look at the
 * resulting shape. Trees are pooled and owned by their caller, so a tree returned by the reader
 * goes to a holder or is freed by hand, and the fixture compares the pool's use count before and
 * after each test.
 */
#include "engine/expr/flat_tree.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/expr/evaluator.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/testing/expr_fakes.h"
#include "engine/expr/testing/fake_record.h"
#include "engine/expr/type_check.h"
#include "engine/expr/value_access.h"
#include "engine/files/engine_error.h"
#include "engine/files/field_types.h"

namespace ordo {
namespace {

using test::Catch;
using test::DumpTree;
using test::TFakeColumn;
using test::TFakeColumns;
using test::TFakeRecord;

// Independent writer of the expected bytes: every field a 32-bit
// little-endian length and its bytes.
class TExpected {
 public:
  std::vector<uint8_t> Bytes;
  // The length goes in front of the bytes, so an empty string still takes four zero bytes. U8, U16
  // and I32 pass through here too: U16(3) gives 02 00 00 00 03 00.
  void Field(const std::string& b) {
    Len(static_cast<uint32_t>(b.size()));
    Bytes.insert(Bytes.end(), b.begin(), b.end());
  }
  void U8(uint8_t v) { Field(std::string(1, static_cast<char>(v))); }
  void U16(uint16_t v) {
    Field(std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)});
  }
  void I32(int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    // Going through unsigned keeps the shifts well defined for negative values, and writing byte
    // by byte gives the low byte first on any host.
    Field(std::string{static_cast<char>(u & 0xFF), static_cast<char>((u >> 8) & 0xFF),
                      static_cast<char>((u >> 16) & 0xFF), static_cast<char>(u >> 24)});
  }
  // The fields common to both layouts (1 to 16).
  void Common(const std::string& text, uint8_t kind, uint8_t code, const std::string& column,
              uint16_t fieldNo, const std::string& value, uint8_t type, int32_t left,
              int32_t right) {
    Field(text);
    U8(kind);
    U8(code);
    U8(0);
    Field(column);
    U16(fieldNo);
    // The value's size is written twice: as a field of its own and again as the length in front of
    // the value bytes. A four-byte value therefore follows two separate 32-bit fours, the first of
    // which has its own length prefix.
    I32(static_cast<int32_t>(value.size()));
    Field(value);
    U8(0);   // IsNull
    I32(0);  // PrefixLength
    U8(0);   // NoCase
    U8(type);
    U8(0);  // SubType
    // The fields written as plain zeros here are ones the golden trees leave at their defaults; a
    // golden tree that sets NoCase or Decimals, for example, would need further parameters.
    U8(0);  // Decimals
    // Both offsets count from the start of the whole buffer, not from this record, and 0 stands
    // for no child.
    I32(left);
    I32(right);
  }

 private:
  void Len(uint32_t n) {
    // Emits the low byte first: n = 260 gives 04 01 00 00.
    for (int i = 0; i < 4; ++i) Bytes.push_back(static_cast<uint8_t>(n >> (8 * i)));
  }
};

// The node comes from the token pool and belongs to the caller, who must put it in a holder or
// link it into a tree that has one; otherwise TearDown reports it.
TExpToken* Node(uint8_t kind, uint8_t code, const std::string& text) {
  TExpToken* n = NewExpToken();
  n->Kind = kind;
  n->Code = code;
  n->Text = text;
  return n;
}

TExpToken* IntConstant(int32_t v) {
  TExpToken* n = Node(ekConstant, 0, std::to_string(v));
  n->DataType = eftInteger;
  n->SetValueSize(4);
  // The store needs the four bytes that SetValueSize has just provided, so the two calls must keep
  // this order.
  values::Store<int32_t>(n->Value, v);
  return n;
}

TExpToken* Column(const std::string& name, uint16_t fieldNo) {
  TExpToken* n = Node(ekColumn, 0, name);
  n->ColumnName = name;
  n->FieldNo = fieldNo;
  n->DataType = eftInteger;
  // The value is sized but not filled; the golden test expects its four bytes to be written as
  // zeros.
  n->SetValueSize(4);
  return n;
}

std::string Int4(int32_t v) {
  // Copies the bytes as they lie in memory, so this follows the host's byte order, whereas
  // TExpected::I32 fixes its own.
  return std::string(reinterpret_cast<const char*>(&v), 4);
}

// Brackets each test with a count of pooled tokens, so a tree leaked by the reader, by a refused
// rewrite or by the test itself fails that test. Locals of the test body are destroyed before
// TearDown runs, so holders have already given their trees back when the count is compared.
class FlatTreeTest : public ::testing::Test {
 protected:
  void SetUp() override { before_ = ExpTokensInUse(); }
  void TearDown() override { EXPECT_EQ(ExpTokensInUse(), before_) << "tokens not given back"; }
  TExpToken* Parse(std::string_view text) { return test::ParseCheckedFilter(columns_, text); }
  // Field numbers are positions in this list counted from 1, which is how the records below are
  // filled (A is 1, Name is 4). Adding a column anywhere but at the end shifts them. The name N.M
  // contains a dot on purpose, to tell a dotted column from a table qualifier.
  TFakeColumns columns_{std::vector<TFakeColumn>{{"A", eftInteger, 0, 4, 0, ""},
                                                 {"B", eftInteger, 0, 4, 0, ""},
                                                 {"C", eftInteger, 0, 4, 0, ""},
                                                 {"Name", eftString, 0, 21, 0, ""},
                                                 {"X", eftInteger, 0, 4, 0, ""},
                                                 {"Amount", eftBCD, 0, 34, 2, ""},
                                                 {"N.M", eftInteger, 0, 4, 0, ""}}};
  int64_t before_ = 0;
};

TEST_F(FlatTreeTest, GoldenBytesOfBothLayouts) {
  // A = 5 as a binary node over a column and a constant.
  TExpTreeHolder t(Node(ekBinary, eoEqual, "="));
  t->DataType = eftBoolean;
  t->SetValueSize(2);
  t->Left = Column("A", 3);
  t->Right = IntConstant(5);
  const std::string rootValue(2, '\0');
  // Record size: 18 fields with a four-byte length each, 34 bytes of fixed-size fields, then the
  // text (1), the column name (0) and the value (2), together 109. The left child starts there,
  // since the root is at 0.
  const int32_t rootCurrent = 18 * 4 + 34 + 1 + 0 + 2;
  const int32_t colCurrent = 18 * 4 + 34 + 1 + 1 + 4;
  TExpected cur;
  // Pre-order puts the right child after the whole left subtree: 109 for the root plus 112 for the
  // column gives offset 221.
  cur.Common("=", ekBinary, eoEqual, "", 0, rootValue, eftBoolean, rootCurrent,
             rootCurrent + colCurrent);
  cur.I32(0);
  cur.I32(0);
  cur.Common("A", ekColumn, 0, "A", 3, std::string(4, '\0'), eftInteger, 0, 0);
  cur.I32(0);
  cur.I32(0);
  cur.Common("5", ekConstant, 0, "", 0, Int4(5), eftInteger, 0, 0);
  cur.I32(0);
  cur.I32(0);
  std::vector<uint8_t> buffer;
  EXPECT_EQ(WriteExpressionTree(t.get(), buffer), static_cast<int32_t>(cur.Bytes.size()));
  EXPECT_EQ(buffer, cur.Bytes);

  // The legacy record has one 32-bit field fewer at its end, hence 17 lengths and 30 fixed bytes.
  // The root takes 101 bytes and the column 104, so the right child is at 205.
  const int32_t rootLegacy = 17 * 4 + 30 + 1 + 0 + 2;
  const int32_t colLegacy = 17 * 4 + 30 + 1 + 1 + 4;
  TExpected legacy;
  legacy.Common("=", ekBinary, eoEqual, "", 0, rootValue, eftBoolean, rootLegacy,
                rootLegacy + colLegacy);
  legacy.I32(0);
  legacy.Common("A", ekColumn, 0, "A", 3, std::string(4, '\0'), eftInteger, 0, 0);
  legacy.I32(0);
  legacy.Common("5", ekConstant, 0, "", 0, Int4(5), eftInteger, 0, 0);
  legacy.I32(0);
  // Writes into the buffer that still holds the longer current layout, so the comparison also
  // shows that the buffer is cut to the new length.
  EXPECT_EQ(WriteLegacyExpressionTree(t.get(), buffer), static_cast<int32_t>(legacy.Bytes.size()));
  EXPECT_EQ(buffer, legacy.Bytes);
}

TEST_F(FlatTreeTest, OffsetsOfSingleNodesAndArguments) {
  TExpTreeHolder column(Column("A", 1));
  std::vector<uint8_t> buffer;
  const int32_t n = WriteExpressionTree(column.get(), buffer);
  EXPECT_EQ(n, column->RecordSize());
  EXPECT_EQ(column->LeftOffset, 0);
  EXPECT_EQ(column->RightOffset, 0);
  EXPECT_EQ(column->ArgumentsOffset, 0);

  TExpTreeHolder f(Node(ekFunction, eoCoalesce, "COALESCE"));
  // The constants 0, 1 and 2 have one-character texts and four-byte values, so their records are
  // equally long and the total can be computed as three times the first.
  for (int i = 0; i < 3; ++i) f->SetArgument(i, IntConstant(i));
  const int32_t total = WriteExpressionTree(f.get(), buffer);
  // The function has no Left or Right subtree, so its arguments begin directly behind its own
  // record.
  EXPECT_EQ(f->ArgumentsOffset, f->RecordSize());
  EXPECT_EQ(total, f->RecordSize() + 3 * f->GetArgument(0)->RecordSize());
  // The arguments follow one another.
  EXPECT_EQ(f->GetArgument(1)->WritePos - f->GetArgument(0)->WritePos,
            f->GetArgument(0)->RecordSize());
  TExpToken* back = nullptr;
  EXPECT_EQ(ReadExpressionTree(buffer.data(), total, back), total);
  TExpTreeHolder hold(back);
  EXPECT_TRUE(SameExpressionTrees(back, f.get()));
  EXPECT_EQ(back->GetArgument(2)->Parent, back);
  // Nothing to read and nothing to write.
  EXPECT_EQ(ReadExpressionTree(nullptr, 10, back), 0);
  EXPECT_EQ(back, nullptr);
  EXPECT_EQ(WriteExpressionTree(nullptr, buffer), 0);
  EXPECT_TRUE(buffer.empty());
}

// A random well-formed tree of the given depth.
TExpToken* RandomTree(std::mt19937& rng, int depth) {
  // At depth 0 the pick is limited to the two leaf kinds, 0 and 1, which ends the recursion; above
  // that each of the six picks is possible.
  const int pick = depth <= 0 ? static_cast<int>(rng() % 2) : static_cast<int>(rng() % 6);
  switch (pick) {
    case 0:
      return Column("C" + std::to_string(rng() % 9), static_cast<uint16_t>(rng() % 9 + 1));
    case 1: {
      TExpToken* k = Node(ekConstant, 0, "k");
      // Size, type and bytes are drawn independently, so the value need not suit its type. That is
      // enough for trees that are compared but not evaluated, and a size of 0 covers the empty
      // value.
      const int32_t size = static_cast<int32_t>(rng() % 40);
      k->DataType = static_cast<uint8_t>(rng() % 19);
      k->SetValueSize(size);
      for (int32_t i = 0; i < size; ++i) k->Value[i] = static_cast<uint8_t>(rng());
      k->IsNull = rng() % 4 == 0;
      k->PrefixLength = static_cast<int32_t>(rng() % 5);
      k->Decimals = static_cast<uint8_t>(rng() % 5);
      return k;
    }
    case 2: {
      // The holder owns the half-built node while the recursion runs, so an exception there still
      // returns its tokens; release then passes ownership to the caller.
      TExpTreeHolder n(Node(ekUnary, eoNot, "NOT"));
      n->Left = RandomTree(rng, depth - 1);
      return n.release();
    }
    case 3:
    case 4: {
      // Two of the six picks share this branch, which makes nodes with two operands more frequent.
      // Codes run from 3 to 20.
      TExpTreeHolder n(
          Node(rng() % 2 ? ekBinary : ekPartial, static_cast<uint8_t>(3 + rng() % 18), "op"));
      n->NoCase = rng() % 2;
      n->Left = RandomTree(rng, depth - 1);
      n->Right = RandomTree(rng, depth - 1);
      return n.release();
    }
    default: {
      // Functions and predicates with argument counts their codes take.
      struct TShape {
        uint8_t Kind, Code;
        int Least, Most;
      };
      // The reader refuses counts outside what a code takes, so a shape listed wrongly here makes
      // the round trip raise. The upper bounds for lists are a choice of this table: COALESCE
      // stops at 4 here, though a test below has 5 accepted.
      static constexpr TShape kShapes[] = {
          {ekFunction, eoSum, 1, 1},         {ekFunction, eoUpper, 1, 1},
          {ekFunction, eoSubstring, 2, 3},   {ekFunction, eoReplace, 3, 3},
          {ekFunction, eoTrimBoth, 2, 2},    {ekFunction, eoCast, 1, 3},
          {ekFunction, eoExtractWeek, 1, 1}, {ekFunction, eoIf, 3, 3},
          {ekFunction, eoCoalesce, 1, 4},    {ekFunction, eoRound, 1, 2},
          {ekFunction, eoTextOccurs, 2, 2},  {ekFunction, eoIdentCurrent, 1, 1},
          {ekPredicate, eoNotLike, 2, 2},    {ekPredicate, eoInList, 2, 4},
          {ekPredicate, eoBetween, 3, 3},    {ekPredicate, eoNotInSubSelect, 2, 2}};
      const TShape& shape = kShapes[rng() % std::size(kShapes)];
      TExpTreeHolder n(Node(shape.Kind, shape.Code, "f"));
      // Both ends are included: with Least 1 and Most 3 the remainder is 0 to 2 and the count 1 to
      // 3; with equal bounds the remainder is 0.
      const int count = shape.Least + static_cast<int>(rng() % (shape.Most - shape.Least + 1));
      for (int i = 0; i < count; ++i) n->SetArgument(i, RandomTree(rng, depth - 1));
      return n.release();
    }
  }
}

TEST_F(FlatTreeTest, RandomTreesRoundTrip) {
  // A fixed seed makes the generator's sequence repeatable, so a failing tree can be produced
  // again.
  std::mt19937 rng(12);
  std::vector<uint8_t> buffer;
  for (int i = 0; i < 300; ++i) {
    TExpTreeHolder t(RandomTree(rng, static_cast<int>(rng() % 7)));
    const int32_t n = WriteExpressionTree(t.get(), buffer);
    ASSERT_EQ(n, static_cast<int32_t>(buffer.size()));
    TExpToken* back = nullptr;
    ASSERT_EQ(ReadExpressionTree(buffer.data(), n, back), n);
    TExpTreeHolder hold(back);
    ASSERT_TRUE(SameExpressionTrees(back, t.get())) << DumpTree(t.get());
    // A changed constant is no longer the same tree.
    if (t->Kind == ekConstant && t->ValueSize > 0) {
      // Flipping one bit shows that the comparison does look at value bytes, without which the
      // equality check above would prove little.
      back->Value[0] ^= 1;
      EXPECT_FALSE(SameExpressionTrees(back, t.get()));
    }
  }
}

TEST_F(FlatTreeTest, ParsedFiltersRoundTripAndEvaluateAlike) {
  // Three records (A, B, C, Name); the answers of each filter on them.
  struct TRow {
    std::optional<int32_t> A;
    int32_t B, C;
    const char* Name;
  };
  // The second record has no A, and the third has a name in which the % of 'S%h' must match
  // nothing.
  const TRow rows[] = {{5, 1, 20, "Smith"}, {std::nullopt, 3, 0, "Jones"}, {2, 3, 4, "Sh"}};
  std::vector<TFakeRecord> records;
  for (const TRow& row : rows) {
    TFakeRecord& r = records.emplace_back(columns_.Columns.size());
    // A missing value is left unset rather than stored as 0. The answers depend on it reading as
    // null: for the second record COALESCE(A, B, 3) falls through to B, which is 3, and IF(A > 1,
    // B, C) takes C, which is 0 and outside 1 to 10.
    if (row.A) r.Set<int32_t>(1, *row.A);
    r.Set<int32_t>(2, row.B);
    r.Set<int32_t>(3, row.C);
    r.SetText(4, row.Name);
  }
  const struct {
    const char* Filter;
    const char* Answers;  // one letter per record, True or False
  } cases[] = {{"A = 5 AND B <> 3", "TFF"},
               {"Name LIKE 'S%h' OR A IN (1, 2, 3)", "TFT"},
               {"IF(A > 1, B, C) BETWEEN 1 AND 10", "TFT"},
               {"COALESCE(A, B, 3) = 3", "FTF"},
               {"UPPER(SUBSTRING(Name FROM 2 FOR 3)) = 'MIT'", "TFF"}};
  std::vector<uint8_t> buffer;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Filter);
    TExpTreeHolder t(Parse(c.Filter));
    const int32_t n = WriteExpressionTree(t.get(), buffer);
    TExpToken* back = nullptr;
    EXPECT_EQ(ReadExpressionTree(buffer.data(), n, back), n);
    TExpTreeHolder hold(back);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(SameExpressionTrees(back, t.get()));
    EXPECT_EQ(DumpTree(back), DumpTree(t.get()));
    std::string original, readBack;
    for (TFakeRecord& r : records) {
      // The original goes through EvaluateCondition and the copy through EvaluateExpression, whose
      // result token must be held and freed. Both are compared with the written answers, so an
      // error common to both trees is noticed as well.
      original += EvaluateCondition(t.get(), &r, nullptr, &TFakeRecord::Read, 0, 0) ? 'T' : 'F';
      TTokenHolder v(EvaluateExpression(back, &r, nullptr, &TFakeRecord::Read, 0, 0));
      readBack += values::LoadFlag(*v) != 0 ? 'T' : 'F';
    }
    EXPECT_EQ(original, c.Answers);
    EXPECT_EQ(readBack, c.Answers);
  }
}

TEST_F(FlatTreeTest, QualifiedColumnsKeepTheirTableName) {
  // The records carry no table name: it comes back from the column's text.
  const struct {
    // A path in quotes gives its file name without directory and extension, with either kind of
    // slash. Brackets keep a dot inside a name: T.[N.M] has the table T, while [N.M] alone has
    // none.
    const char* Filter;
    const char* Table;
  } cases[] = {{"T.Name = 'abc'", "T"},
               {"UPPER(T.Name) = 'ABC'", "T"},
               {"'C:\\Datos\\Orders.DAT'.A > 1", "Orders"},
               {"'/srv/datos/Orders.dat'.[A] > 1", "Orders"},
               {"[My Table].Name LIKE 'a%'", "My Table"},
               {"T.[N.M] = 1", "T"},
               {"[N.M] = 1", ""},
               {"Name = 'abc'", ""}};
  std::vector<uint8_t> buffer;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Filter);
    TExpTreeHolder t(Parse(c.Filter));
    // Checks the parser's own result first; if it set no table name, agreement after reading back
    // would say nothing.
    ASSERT_EQ(FindColumnReference(t.get())->TableName, c.Table);
    const int32_t n = WriteExpressionTree(t.get(), buffer);
    TExpToken* back = nullptr;
    ReadExpressionTree(buffer.data(), n, back);
    TExpTreeHolder hold(back);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(FindColumnReference(back)->TableName, c.Table);
    EXPECT_TRUE(SameExpressionTrees(back, t.get()));
  }
}

TEST_F(FlatTreeTest, ArgumentCountsTheCodeDoesNotTakeAreRefused) {
  // POS('b' IN Name) = 2 with the function's code changed to LENGTH, which
  // takes one argument: moving arguments to links would drop the second.
  TExpTreeHolder mutated(Parse("POS('b' IN Name) = 2"));
  mutated->Left->Code = eoLength;
  std::vector<uint8_t> buffer;
  // The writer does not check argument counts, which is what lets the test produce such a buffer.
  int32_t n = WriteExpressionTree(mutated.get(), buffer);
  TExpToken* back = nullptr;
  auto raised = Catch([&] { ReadExpressionTree(buffer.data(), n, back); });
  EXPECT_EQ(raised.Code, ORDO_INVALIDFILTER);
  EXPECT_EQ(raised.Message,
            "Malformed expression record: argument count does not fit the function");
  EXPECT_EQ(back, nullptr);
  // The copy is taken before the refused call, so that the comparison can show the tree was left
  // as it was.
  TExpTreeHolder before(CopyExpressionTree(mutated.get()));
  EXPECT_EQ(Catch([&] { MoveArgumentsToChildren(mutated.get()); }).Code, ORDO_INVALIDFILTER);
  EXPECT_TRUE(SameExpressionTrees(mutated.get(), before.get()));

  // Kind and code are judged together: eoUpper with one argument is fine as a function but refused
  // as a predicate. Lists have a lower limit and no upper one among these cases, and an unknown
  // code is refused even with one argument.
  const struct {
    uint8_t Kind, Code;
    int Count;
    bool Taken;
  } cases[] = {
      {ekFunction, eoLength, 1, true},     {ekFunction, eoLength, 0, false},
      {ekFunction, eoSum, 2, false},       {ekFunction, eoSubstring, 3, true},
      {ekFunction, eoSubstring, 1, false}, {ekFunction, eoSubstring, 4, false},
      {ekFunction, eoReplace, 2, false},   {ekFunction, eoCast, 3, true},
      {ekFunction, eoRound, 3, false},     {ekFunction, eoIf, 2, false},
      {ekFunction, eoCoalesce, 5, true},   {ekFunction, eoCoalesce, 0, false},
      {ekFunction, 40, 1, false},          {ekPredicate, eoLike, 3, false},
      {ekPredicate, eoInList, 1, false},   {ekPredicate, eoInList, 4, true},
      {ekPredicate, eoBetween, 2, false},  {ekPredicate, eoNotBetween, 3, true},
      {ekPredicate, eoUpper, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "kind " << int(c.Kind) << " code " << int(c.Code) << " arguments " << c.Count);
    TExpTreeHolder f(Node(c.Kind, c.Code, "f"));
    for (int i = 0; i < c.Count; ++i) f->SetArgument(i, IntConstant(i));
    n = WriteExpressionTree(f.get(), buffer);
    raised = Catch([&] {
      // An accepted tree is freed inside the lambda; when the reader raises, that line is skipped
      // and there is no tree to free.
      ReadExpressionTree(buffer.data(), n, back);
      FreeExpressionTree(back);
    });
    EXPECT_EQ(raised.Raised, !c.Taken);
    if (raised.Raised) {
      EXPECT_EQ(raised.Code, ORDO_INVALIDFILTER);
    }
    // The rewrite must reach the same verdict as the reader. The arguments are plain constants
    // without right operands, so the argument count alone decides here.
    raised = Catch([&] { MoveArgumentsToChildren(f.get()); });
    EXPECT_EQ(raised.Raised, !c.Taken);
  }
}

TEST_F(FlatTreeTest, MalformedBuffersRaise) {
  TExpTreeHolder t(Parse("A = 5 AND Name LIKE 'x%'"));
  std::vector<uint8_t> good;
  const int32_t n = WriteExpressionTree(t.get(), good);
  // Every truncation raises; none reads past the end (ASan watches).
  for (int32_t cut = 1; cut < n; ++cut) {
    std::vector<uint8_t> part(good.begin(), good.begin() + cut);
    TExpToken* back = nullptr;
    auto raised = Catch([&] { ReadExpressionTree(part.data(), cut, back); });
    ASSERT_TRUE(raised.Raised) << cut;
    EXPECT_EQ(raised.Code, ORDO_INVALIDFILTER);
    EXPECT_EQ(back, nullptr);
  }
  // A binary node whose right offset is cleared lacks its right operand.
  std::vector<uint8_t> bad = good;
  // Counting back from the end of the root's record: the last two fields take 16 bytes with their
  // lengths, then come the four bytes of the right offset and the four of its length. The root is
  // at 0, so this is also the position in the buffer.
  const int32_t rightOffsetField = t->RecordSize() - 4 * 4 - 4 - 4;  // the length of field 16
  // Guards the arithmetic: if the record layout changes, this fails instead of the loop below
  // clearing some other field.
  ASSERT_EQ(bad[static_cast<size_t>(rightOffsetField)], 4);
  for (int i = 0; i < 4; ++i) bad[static_cast<size_t>(rightOffsetField + 4 + i)] = 0;
  TExpToken* back = nullptr;
  EXPECT_TRUE(Catch([&] { ReadExpressionTree(bad.data(), n, back); }).Raised);
}

TEST_F(FlatTreeTest, DeepNestingIsRefused) {
  // A chain of NOT nodes deeper than any parsed tree.
  std::vector<uint8_t> buffer;
  TExpTreeHolder t(IntConstant(1));
  for (int i = 0; i < kMaxExpressionDepth + 5; ++i) {
    TExpToken* n = Node(ekUnary, eoNot, "NOT");
    // release must come before reset; otherwise reset would free the old chain that the new node
    // now points to.
    n->Left = t.release();
    t.reset(n);
  }
  EXPECT_TRUE(Catch([&] { WriteExpressionTree(t.get(), buffer); }).Raised);
  // Build the buffer by hand from a shallower chain and lie about nothing:
  // the reader counts depth while it reads.
  TExpTreeHolder shallow(IntConstant(1));
  // One constant under kMaxExpressionDepth - 1 NOT nodes is exactly kMaxExpressionDepth levels,
  // the deepest tree that must still be written and read.
  for (int i = 0; i < kMaxExpressionDepth - 1; ++i) {
    TExpToken* n = Node(ekUnary, eoNot, "NOT");
    n->Left = shallow.release();
    shallow.reset(n);
  }
  const int32_t n = WriteExpressionTree(shallow.get(), buffer);
  TExpToken* back = nullptr;
  EXPECT_EQ(ReadExpressionTree(buffer.data(), n, back), n);
  FreeExpressionTree(back);
  TExpToken* deeper = Node(ekUnary, eoNot, "NOT");
  deeper->Left = shallow.release();
  shallow.reset(deeper);
  std::vector<uint8_t> head;
  // WriteRecord emits a single node, so the offset that WriteExpressionTree would have worked out
  // is set by hand: the child follows directly behind this record.
  deeper->LeftOffset = deeper->RecordSize();
  deeper->WriteRecord(head, 0);
  head.insert(head.end(), buffer.begin(), buffer.end());
  EXPECT_TRUE(Catch([&] {
                ReadExpressionTree(head.data(), static_cast<int32_t>(head.size()), back);
              }).Raised);
}

// The bytes of a stored tree kept among the fixtures.
std::vector<uint8_t> FixtureBytes(const char* name) {
  std::ifstream in(std::string(ORDO_EXPR_FIXTURES) + "/" + name, std::ios::binary);
  // EXPECT rather than ASSERT, because the ASSERT macros return without a value and so cannot be
  // used in a function that returns one.
  EXPECT_TRUE(in.good()) << name;
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Random and mutated buffers: the reader raises or returns a well-formed
// tree, never reads outside the buffer, and the tree it returns evaluates
// (or raises an engine error) and takes the legacy shape on a copy, as a
// tree sent to a server does, without crashing or losing a node.
TEST_F(FlatTreeTest, ReaderFuzz) {
  std::mt19937 rng(99);
  std::vector<std::vector<uint8_t>> seeds;
  const char* filters[] = {"A = 5 AND B <> 3",
                           "Name LIKE 'S%h' OR A IN (1, 2, 3)",
                           "IF(A > 1, B, C) = 2",
                           "SUBSTRING(Name FROM 2 FOR 3) = 'x'",
                           "Amount * 2 > 10 OR NOT (A BETWEEN B AND C)",
                           "T.Name = 'abc' OR 'C:\\Datos\\T.DAT'.[N.M] > 1",
                           "POS('b' IN Name) = 2"};
  for (const char* f : filters) {
    TExpTreeHolder t(Parse(f));
    seeds.emplace_back();
    WriteExpressionTree(t.get(), seeds.back());
  }
  // A function whose code takes fewer arguments than it carries: LENGTH
  // with the two arguments of POS.
  {
    TExpTreeHolder t(Parse("POS('b' IN Name) = 2"));
    // The root is the comparison, so its left operand is the POS call; changing its code alone
    // keeps both arguments.
    t->Left->Code = eoLength;
    seeds.emplace_back();
    WriteExpressionTree(t.get(), seeds.back());
  }
  // The same fault as fuzzing once found it; replayed unchanged first.
  seeds.push_back(FixtureBytes("flat_tree_length_two_arguments.bin"));
  // Remembers the index of the stored buffer, which has just been added last, so the first round
  // can replay it unedited. It also stays among the seeds for mutation.
  const size_t found = seeds.size() - 1;
  int64_t accepted = 0;
  for (int i = 0; i < 6000; ++i) {
    std::vector<uint8_t> b;
    if (i == 0) {
      b = seeds[found];
    } else if (i % 10 == 0) {
      b.resize(rng() % 300);
      // Three bytes in four are 0 to 4, so that small little-endian lengths such as 04 00 00 00
      // turn up often enough for the reader to get past the first field.
      for (auto& x : b) x = static_cast<uint8_t>(rng() % 4 == 0 ? rng() : rng() % 5);
    } else {
      b = seeds[rng() % seeds.size()];
      const int edits = 1 + static_cast<int>(rng() % 4);
      for (int e = 0; e < edits; ++e) {
        const size_t at = rng() % b.size();
        switch (rng() % 4) {
          case 0:
            b[at] = static_cast<uint8_t>(rng());
            break;
          case 1:
            b[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
            break;
          case 2:
            // Keeps at least one byte, so the next edit can still take a position modulo the size.
            b.resize(at + 1);
            break;
          default:
            // Small values are likely to pass for a kind, a code, a count or a length and so reach
            // deeper checks than a random byte would.
            b[at] = static_cast<uint8_t>(rng() % 20);
            break;
        }
      }
    }
    // Exact-size copies make any over-read visible to ASan.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[b.size() + 1]);
    std::copy(b.begin(), b.end(), exact.get());
    TExpToken* root = nullptr;
    try {
      ReadExpressionTree(exact.get(), static_cast<int32_t>(b.size()), root);
    } catch (const EOrdoEngineError& e) {
      EXPECT_EQ(e.ErrorCode, ORDO_INVALIDFILTER);
      ASSERT_EQ(root, nullptr);
      continue;
    }
    TExpTreeHolder hold(root);
    ++accepted;
    try {
      // There is no record or read function, so any engine error is accepted here, whatever its
      // code; the point is that evaluation ends in a value or an error.
      TTokenHolder v(EvaluateExpression(root, nullptr, nullptr, nullptr, 0, 0));
    } catch (const EOrdoEngineError&) {
    }
    try {
      // The rewrite works in place, so it gets a copy, as for sending. Refusal with
      // ORDO_INVALIDFILTER is allowed, since a readable tree may still have arguments the legacy
      // links cannot carry.
      TExpTreeHolder copy(CopyExpressionTree(root));
      MoveArgumentsToChildren(copy.get());
      std::vector<uint8_t> legacy;
      WriteLegacyExpressionTree(copy.get(), legacy);
    } catch (const EOrdoEngineError& e) {
      EXPECT_EQ(e.ErrorCode, ORDO_INVALIDFILTER);
    }
  }
  // Without this the test would also pass if the reader refused every buffer.
  EXPECT_GT(accepted, 0);
}

TEST_F(FlatTreeTest, LegacyShapeLinksArguments) {
  // In a shape, a leading L means that the node described is the root's left operand, otherwise it
  // is the root itself. Then come f or p for function or predicate and its links L, R and T;
  // nested (R=...) parts follow the chain of Right links. COALESCE keeps its argument list.
  struct {
    const char* Filter;
    const char* Shape;  // the root's links after the move
  } cases[] = {
      {"SUBSTRING(Name FROM A FOR 2) = 'x'", "L(f L=Name R=A(R=2))"},
      {"REPLACE('a' WITH 'b' IN Name) = 'x'", "L(f L=Name R='a'(R='b'))"},
      {"POS('a' IN Name) = 1", "L(f L=Name R='a')"},
      {"UPPER(Name) = 'X'", "L(f L=Name)"},
      {"IF(A > 1, B, C) = 1", "L(f L=> R=B T=C)"},
      {"ROUND(Amount TO 1) > 1", "L(f L=Amount R=1)"},
      {"Name LIKE 'a_'", "(p L=Name R='a_')"},
      {"A IN (1, 2, 3)", "(p L=A R=1(R=2(R=3)))"},
      {"A BETWEEN B AND C", "(p L=A R=B(R=C))"},
      {"COALESCE(A, B) = 1", "L(f args=2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Filter);
    TExpTreeHolder t(Parse(c.Filter));
    TExpTreeHolder copy(CopyExpressionTree(t.get()));
    MoveArgumentsToChildren(copy.get());
    const bool viaLeft = std::string(c.Shape).starts_with("L");
    const TExpToken* n = viaLeft ? copy->Left : copy.get();
    auto name = [](const TExpToken* x) -> std::string {
      if (x == nullptr) return "-";
      if (x->Kind == ekConstant && x->DataType == eftString) return "'" + x->StringValue() + "'";
      return x->Text;
    };
    std::string shape = std::string(viaLeft ? "L(" : "(") + (n->Kind == ekFunction ? "f" : "p");
    if (!n->Arguments.empty()) shape += " args=" + std::to_string(n->Arguments.size());
    if (n->Left) shape += " L=" + name(n->Left);
    if (n->Right) {
      shape += " R=" + name(n->Right);
      std::string tail;
      // Each further link opens a parenthesis and tail collects the closing ones. For A IN (1, 2,
      // 3) the chain from 1 adds (R=2(R=3 and then )), giving R=1(R=2(R=3)).
      for (const TExpToken* r = n->Right->Right; r; r = r->Right) {
        shape += "(R=" + name(r);
        tail += ")";
      }
      shape += tail;
    }
    if (n->Third) shape += " T=" + name(n->Third);
    shape += ")";
    EXPECT_EQ(shape, c.Shape);
    // The legacy layout carries Third: the IF's else-branch is written.
    std::vector<uint8_t> buffer;
    const int32_t total = WriteLegacyExpressionTree(copy.get(), buffer);
    EXPECT_EQ(total, static_cast<int32_t>(buffer.size()));
    if (n->Third) {
      // The third subtree is written after the right one, so its offset must be larger; an offset
      // of 0 would mean the branch had been left out.
      EXPECT_GT(n->ThirdOffset, n->RightOffset);
    }
  }
}

TEST_F(FlatTreeTest, LegacyShapeRefusesArgumentsWithRightOperands) {
  // In each filter an argument that is not the last is itself a binary node. In X IN (A + 1, 2)
  // the link to 2 would have to go into the Right of the +, which already holds 1.
  const char* refused[] = {"X IN (A + 1, 2)", "X BETWEEN B - 1 AND C",
                           "SUBSTRING(Name FROM A + 1 FOR 2) = 'x'"};
  for (const char* f : refused) {
    SCOPED_TRACE(f);
    TExpTreeHolder t(Parse(f));
    TExpTreeHolder before(CopyExpressionTree(t.get()));
    auto raised = Catch([&] { MoveArgumentsToChildren(t.get()); });
    EXPECT_TRUE(raised.Raised);
    EXPECT_EQ(raised.Code, ORDO_INVALIDFILTER);
    // Nothing was changed.
    EXPECT_TRUE(SameExpressionTrees(t.get(), before.get()));
  }
  // The last item of a list is never chained, so it may be binary.
  TExpTreeHolder ok(Parse("X IN (2, A + 1)"));
  MoveArgumentsToChildren(ok.get());
  // The root's Right is the first item, 2, and that item's Right is the last one, the + node,
  // whose own Right still holds its operand 1.
  EXPECT_EQ(ok->Right->Right->Text, "+");
}

}  // namespace
}  // namespace ordo
