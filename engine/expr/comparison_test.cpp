/*
 * Checks the comparison functions on operand nodes built in memory. All runs the six operators
 * over one pair and joins the answers into a string of ones and zeros, so an expected value states
 * how the pair behaves as a whole and not just under one operator. Tables of named pairs cover
 * numbers, dates, booleans and bytes, while texts are also compared under a second language. The
 * partial comparison is checked through its result node, which starts out NULL.
 */
#include "engine/expr/comparison.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/expr/exp_token.h"
#include "engine/expr/testing/value_nodes.h"
#include "engine/expr/value_access.h"
#include "engine/files/field_types.h"
#include "platform/format_settings.h"

namespace ordo {
namespace {

using values::Load;
using values::Store;

using test::B;
using test::Bcd;
using test::Bytes;
using test::F;
using test::I16;
using test::I32;
using test::I64;
using test::Null;
using test::NullLit;
using test::S;
using test::T;
using test::TS;
using test::W;
using V = test::TValueNode;
V Day(int32_t day) {
  return test::DayValue(day);
}

// The six comparison results of l against r, as "=<>><>=<=" flags.
std::string All(const V& l, const V& r, uint16_t lang = 0) {
  std::string out;
  // Relies on the six codes being consecutive and in the order of the flags, from = to <=.
  for (uint8_t op = eoEqual; op <= eoLessOrEqual; ++op) {
    out += CompareOperands(op, *l, *r, lang, 0) ? '1' : '0';
  }
  return out;
}
//                       =  <> >  <  >= <=
constexpr char kEq[] = "100011";
constexpr char kLt[] = "010101";
constexpr char kGt[] = "011010";
// Even <> is False, which tells pairs that do not compare at all from those that merely differ.
constexpr char kNone[] = "000000";
// The pair differs but has no order, as with a NaN or a single NULL operand.
constexpr char kOnlyNe[] = "010000";

TEST(Comparison, NullRules) {
  // The first two flags are = and <>, which follow the NULL flags before any value is read.
  EXPECT_EQ(All(NullLit(), NullLit()).substr(0, 2), "10");  // NULL = NULL, not <>
  EXPECT_EQ(All(I32(5), NullLit()).substr(0, 2), "01");     // 5 = NULL False, 5 <> NULL True
  EXPECT_EQ(All(NullLit(), I32(5)).substr(0, 2), "01");
  EXPECT_EQ(All(I32(5), Null(eftInteger, 4)), kOnlyNe);  // ordering with one NULL: False
  // Both NULL go on to their (zero) values.
  EXPECT_EQ(All(Null(eftInteger, 4), Null(eftInteger, 4)), kEq);
  // Unlike the two typed NULLs above, which meet as 0 and 0, two literals have no type to order
  // by, so even >= is False.
  EXPECT_EQ(All(NullLit(), NullLit()), "100000");
  // Texts are ordered whatever their NULL flags; a NULL text is empty.
  EXPECT_EQ(All(S("abc"), Null(eftString, 11)), kGt);
  EXPECT_EQ(All(Null(eftString, 11), S("a")), kLt);
  V emptyNull = Null(eftString, 11);
  EXPECT_EQ(All(emptyNull, S("")).substr(0, 2), "01");  // = and <> still see the flag
  EXPECT_EQ(All(emptyNull, S("")).substr(2), "0011");   // the ordering sees equal texts
}

TEST(Comparison, NumbersByClass) {
  struct Case {
    const char* what;
    V l, r;
    const char* expect;
  };
  // Each row fails if a shortcut is taken. Read as 16 raw bits, -1 and 65535 would be equal;
  // turned into a double, 2^53 + 1 would equal 2^53. The double nearest to 0.1 lies slightly above
  // it, so the exact BCD 0.1 is less. The second Bcd argument is only the scale: 25000 is 2.5 with
  // 1 place or with 4.
  Case cases[] = {
      {"smallint -1 < word 65535", I16(-1), W(65535), kLt},
      {"integer = largeint", I32(-7), I64(-7), kEq},
      {"largeint > integer", I64(1LL << 40), I32(2147483647), kGt},
      {"integer 2 vs 2.5", I32(2), F(2.5), kLt},
      {"integer 3 vs 2.5", I32(3), F(2.5), kGt},
      {"integer 2 = 2.0", I32(2), F(2.0), kEq},
      {"2^53+1 vs its double", I64((1LL << 53) + 1), F(9007199254740992.0), kGt},
      {"float vs float", F(-0.5), F(0.25), kLt},
      {"NaN", F(std::nan("")), F(1.0), kOnlyNe},
      {"BCD 2.50 = 2.5", Bcd(25000, 2), F(2.5), kEq},
      {"BCD 0.1 vs double 0.1", Bcd(1000, 1), F(0.1), kLt},
      {"BCD 2.5 > integer 2", Bcd(25000, 1), I32(2), kGt},
      {"integer 3 > BCD 2.5", I16(3), Bcd(25000, 1), kGt},
      {"BCD scales do not matter", Bcd(25000, 1), Bcd(25000, 4), kEq},
      {"BCD order", Bcd(-1, 4), Bcd(0, 4), kLt},
  };
  for (Case& c : cases) {
    // Names the row in a failure message, since every row fails at the same statement.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(All(c.l, c.r), c.expect);
  }
}

TEST(Comparison, DatesTimesBooleansAndBytes) {
  // A double, because 731000 days are about 6.3e13 milliseconds, far beyond 32 bits. Whole
  // milliseconds of that size are still exact.
  const double day = 731000;
  struct Case {
    const char* what;
    V l, r;
    const char* expect;
  };
  // The byte strings differ only behind a zero byte, so a comparison that stopped there would call
  // them equal. Their length of 4 is stated because building a string from the bare literal would
  // stop at the same place.
  Case cases[] = {
      {"date order", Day(731000), Day(731001), kLt},
      {"date = timestamp at midnight", Day(731000), TS(day * 86400000.0), kEq},
      {"date < timestamp one ms later", Day(731000), TS(day * 86400000.0 + 1), kLt},
      {"timestamp > date", TS(day * 86400000.0 + 1), Day(731000), kGt},
      {"time order", T(1000), T(999), kGt},
      {"date and time do not compare", Day(731000), T(0), kNone},
      {"booleans by truth", B(1), B(5), "100000"},
      {"booleans differ", B(0), B(1), kOnlyNe},
      {"bytes equal", Bytes(std::string("ab\0c", 4)), Bytes(std::string("ab\0c", 4)), "100000"},
      {"bytes differ", Bytes(std::string("ab\0c", 4)), Bytes(std::string("ab\0d", 4)), kOnlyNe},
      {"integer and text do not compare", I32(1), S("1"), kNone},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(All(c.l, c.r), c.expect);
  }
  // A typeless value that is not NULL equals nothing.
  V untyped;
  // The value has bytes but no type, and the missing type decides before any byte is looked at.
  untyped->SetValueSize(4);
  EXPECT_EQ(All(untyped, I32(0)), kOnlyNe);
  EXPECT_EQ(All(I32(0), untyped), kOnlyNe);
  // Operator codes keep only their low seven bits; other codes are False.
  EXPECT_TRUE(CompareOperands(eoEqual | 0x80, *I32(1), *I32(1), 0, 0));
  // The operands are equal, so only the operator code can make this False.
  EXPECT_FALSE(CompareOperands(eoAnd, *I32(1), *I32(1), 0, 0));
}

TEST(Comparison, TextsByCollation) {
  // Language 0 collates as English (United States), case-sensitively.
  EXPECT_EQ(All(S("a"), S("B")), kLt);
  EXPECT_EQ(All(S("abc"), S("abc")), kEq);
  EXPECT_EQ(All(S("abc"), S("ABC")).substr(0, 2), "01");
  // A text that is the beginning of a longer one sorts before it.
  EXPECT_EQ(All(S("abc"), S("abcd")), kLt);
  EXPECT_EQ(All(S("memo text", eftBlob), S("memo text")), kEq);
  // Accents do not count; Spanish sorts the letter after n on its own.
  EXPECT_EQ(All(S("cafe"), S("caf\xE9")), kEq);
  // The literal is split because an a directly after the escape would be read as another
  // hexadecimal digit.
  EXPECT_EQ(All(S("\xF1"
                  "a"),
                S("nz")),
            kLt);
  constexpr uint16_t kSpanishModern = 0x0C0A;
  // The same pair as above with the opposite answer: as a letter of its own after n it now sorts
  // behind nz, and the next check shows that it still comes before o.
  EXPECT_EQ(All(S("\xF1"
                  "a"),
                S("nz"), kSpanishModern),
            kGt);
  EXPECT_EQ(All(S("\xF1"
                  "a"),
                S("oa"), kSpanishModern),
            kLt);
  EXPECT_EQ(All(S("a"), S("B"), kSpanishModern), kLt);
  // Texts longer than one value block and texts without a terminator.
  EXPECT_EQ(All(S(std::string(600, 'x') + "a"), S(std::string(600, 'x') + "b")), kLt);
  V raw = S("xyz");
  // Replaces the terminator, and the size then leaves it outside, so equality holds only if the
  // text is read up to its size.
  raw->Value[3] = 'Q';
  raw->SetValueSize(3);
  EXPECT_EQ(All(raw, S("xyz")), kEq);
}

TEST(Comparison, PartialComparisons) {
  struct Case {
    const char* what;
    uint8_t op;
    int32_t prefix;
    bool noCase;
    V l, r;
    bool expect;
  };
  // With prefix 3, Sm does not match Smi, because a text shorter than the prefix is not taken as a
  // match for what it lacks. The row with two NULLs pairs a string with the untyped literal and is
  // still equal, as the flags decide alone. The integers 1 and 1 give False because only texts are
  // compared here.
  Case cases[] = {
      {"prefix match", eoEqual, 3, false, S("Smith"), S("Smi"), true},
      {"prefix mismatch", eoEqual, 3, false, S("Sm"), S("Smi"), false},
      {"prefix <>", eoNotEqual, 3, false, S("Smith"), S("Smi"), false},
      {"whole without prefix", eoEqual, 0, false, S("Smith"), S("Smi"), false},
      {"no case", eoEqual, 0, true, S("smith"), S("SMITH"), true},
      {"case matters", eoEqual, 0, false, S("smith"), S("SMITH"), false},
      {"no case prefix", eoEqual, 2, true, S("sMITH"), S("Sm"), true},
      {"one NULL =", eoEqual, 0, false, Null(eftString, 11), S(""), false},
      {"one NULL <>", eoNotEqual, 0, false, Null(eftString, 11), S(""), true},
      {"both NULL", eoEqual, 0, false, Null(eftString, 11), NullLit(), true},
      {"typeless left", eoNotEqual, 0, false,
       [] {
         // Built in place because the row needs a node that has bytes and is not NULL but has no
         // type.
         V v;
         v->SetValueSize(2);
         return v;
       }(),
       S("a"), true},
      {"numbers are not partial", eoEqual, 0, false, I32(1), I32(1), false},
      {"other operator", eoLess, 0, false, S("a"), S("b"), false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    V r;
    r->DataType = eftBoolean;
    r->SetValueSize(2);
    // Starts as NULL so that the check after the call proves the flag was cleared.
    r->IsNull = true;
    EvaluatePartialComparison(c.op, c.prefix, c.noCase, *c.l, *c.r, *r, 0, 0);
    EXPECT_FALSE(r->IsNull);
    EXPECT_EQ(Load<uint16_t>(r->Value), c.expect ? 1 : 0);
  }
}

}  // namespace
}  // namespace ordo
