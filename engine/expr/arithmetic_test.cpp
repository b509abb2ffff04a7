/*
 * Checks the evaluators of binary and unary operators on operand nodes built in memory. Most tests
 * go through Binary, which makes a result node of a stated type and size, evaluates into it and
 * returns it, so there the caller fixes the result type. Two later tests walk over type pairs and
 * let SetBinaryResultType choose that type first, so they cover the tables and the evaluator
 * together. Results are read from the raw Value bytes, so a check has to load the width and
 * encoding that belong to the result type.
 */
#include "engine/expr/arithmetic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>

#include "engine/expr/comparison.h"
#include "engine/expr/exp_token.h"
#include "engine/expr/operator_types.h"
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
using test::D;
using test::F;
using test::I16;
using test::I32;
using test::I64;
using test::MakeValue;
using test::Null;
using test::NullLit;
using test::S;
using test::T;
using test::TS;
using test::W;
using V = test::TValueNode;

V Result(uint8_t type, int32_t size, uint8_t decimals = 0) {
  return test::ResultNode(type, size, decimals);
}

// Each call starts from a new result node, so nothing left by an earlier evaluation can satisfy a
// check. Tests that ask what happens to bytes already in the result call the evaluator directly on
// a prefilled node.
V Binary(uint8_t op, const V& l, const V& r, uint8_t type, int32_t size, uint8_t decimals = 0) {
  V res = Result(type, size, decimals);
  EvaluateBinaryOperator(op, *l, *r, *res, 0, 0);
  return res;
}

// Booleans take 16 bits, and any nonzero value counts as True.
bool BoolOf(const V& v) {
  return Load<uint16_t>(v->Value) != 0;
}
// Looks at the first ValueSize bytes only, so a node of size 0 passes as zero.
bool IsZero(const V& v) {
  for (int32_t i = 0; i < v->ValueSize; ++i) {
    if (v->Value[i] != 0) return false;
  }
  return true;
}

TEST(Arithmetic, IntegersAreExactAndOverflowGivesNull) {
  // 2147483646 + 1 lands exactly on the largest 32-bit integer and must still be a value. The next
  // case goes one further and must give NULL with cleared bytes, not a wrapped negative number.
  V r = Binary(eoAdd, I32(2147483646), I32(1), eftInteger, 4);
  EXPECT_FALSE(r->IsNull);
  EXPECT_EQ(Load<int32_t>(r->Value), 2147483647);
  r = Binary(eoAdd, I32(2147483647), I32(1), eftInteger, 4);
  EXPECT_TRUE(r->IsNull);
  EXPECT_TRUE(IsZero(r));
  // The smallest 32-bit integer times -1 is 2147483648, one more than the type holds. It is
  // spelled -2147483647 - 1 because 2147483648 alone does not fit an int.
  r = Binary(eoMultiply, I32(-2147483647 - 1), I32(-1), eftInteger, 4);
  EXPECT_TRUE(r->IsNull);
  r = Binary(eoSubtract, I32(-2147483647 - 1), I32(1), eftInteger, 4);
  EXPECT_TRUE(r->IsNull);
  // Small integers compute in 32 bits.
  r = Binary(eoAdd, I16(32767), W(65535), eftInteger, 4);
  // The sum fits neither operand's 16 bits, so both have to be widened before the addition.
  EXPECT_EQ(Load<int32_t>(r->Value), 98302);
  // The signed operand must keep its sign beside an unsigned one: -2 read as 65534 would give
  // 196602 instead of -6.
  r = Binary(eoMultiply, I16(-2), W(3), eftInteger, 4);
  EXPECT_EQ(Load<int32_t>(r->Value), -6);
  // A 64-bit operand makes it 64 bits.
  r = Binary(eoAdd, I32(2147483647), I64(1), eftLargeInt, 8);
  // One past the 32-bit maximum, which shows that the 32-bit operand was widened before adding,
  // not after.
  EXPECT_EQ(Load<int64_t>(r->Value), 2147483648LL);
  r = Binary(eoMultiply, I64(std::numeric_limits<int64_t>::max()), I32(2), eftLargeInt, 8);
  EXPECT_TRUE(r->IsNull);
  r = Binary(eoSubtract, I64(std::numeric_limits<int64_t>::min()), I16(1), eftLargeInt, 8);
  EXPECT_TRUE(r->IsNull);
}

TEST(Arithmetic, DivisionGivesFloatsAndZeroDivisorsGiveNull) {
  // Two integers divide as real numbers, so 7 / 2 is 3.5 and not 3.
  V r = Binary(eoDivide, I32(7), I32(2), eftFloat, 8);
  EXPECT_FALSE(r->IsNull);
  EXPECT_EQ(Load<double>(r->Value), 3.5);
  // Division by zero leaves the value as it was.
  V zero = Result(eftFloat, 8);
  // The marker 42.0 has to survive the call. This sets division by zero apart from integer
  // overflow and NULL operands, where the tests expect the result's bytes to be zero.
  Store<double>(zero->Value, 42.0);
  EvaluateBinaryOperator(eoDivide, *I32(7), *I32(0), *zero, 0, 0);
  EXPECT_TRUE(zero->IsNull);
  EXPECT_EQ(Load<double>(zero->Value), 42.0);
  // The zero divisor appears as a float, a BCD and an integer, with partners of other types,
  // because a check made for one encoding would miss the others. Bcd takes its amount in
  // ten-thousandths, so 10000 is 1.0.
  EXPECT_TRUE(Binary(eoDivide, F(1.5), F(0.0), eftFloat, 8)->IsNull);
  EXPECT_TRUE(Binary(eoDivide, Bcd(10000, 2), Bcd(0, 2), eftBCD, 34)->IsNull);
  EXPECT_TRUE(Binary(eoDivide, I32(1), Bcd(0, 2), eftBCD, 34)->IsNull);
  EXPECT_TRUE(Binary(eoDivide, Bcd(10000, 2), I16(0), eftBCD, 34)->IsNull);
  EXPECT_TRUE(Binary(eoDivide, Bcd(10000, 2), F(0.0), eftFloat, 8)->IsNull);
  EXPECT_TRUE(Binary(eoDivide, F(1.0), Bcd(0, 2), eftFloat, 8)->IsNull);
}

TEST(Arithmetic, FloatsUseExtendedPrecisionAndRefuseOverflow) {
  V r = Binary(eoAdd, I32(1), F(0.5), eftFloat, 8);
  EXPECT_EQ(Load<double>(r->Value), 1.5);
  r = Binary(eoSubtract, F(0.5), I64(1), eftFloat, 8);
  EXPECT_EQ(Load<double>(r->Value), -0.5);
  // 1e309 is past the largest double, about 1.8e308, yet an extended intermediate can hold it. The
  // range therefore has to be judged against the stored type, not the type used for computing.
  r = Binary(eoMultiply, F(1e308), F(10.0), eftFloat, 8);
  EXPECT_TRUE(r->IsNull);
  // A NaN operand must come out as NULL, so that no NaN is stored as a result.
  r = Binary(eoAdd, F(std::nan("")), F(1.0), eftFloat, 8);
  EXPECT_TRUE(r->IsNull);
  // (2^53 + 1) - 2^53 keeps its 1 in extended precision.
  r = Binary(eoSubtract, I64((1LL << 53) + 1), F(9007199254740992.0), eftFloat, 8);
  // As a double, 2^53 + 1 rounds to 2^53 and the difference would be 0.
  EXPECT_EQ(Load<double>(r->Value), 1.0);
}

TEST(Arithmetic, BcdGoesThroughCurrencyWithTiesToEven) {
  struct Case {
    const char* what;
    uint8_t op;
    V l, r;
    // In ten-thousandths, so 25000 stands for 2.5.
    TCurrency expect;
    uint8_t places;  // scale the result record carries
  };
  // Amounts are rounded to four decimals with ties to even, then to the places of the result. For
  // 2 / 3 the quotient 6666.67 becomes 6667. For 1 / 3 with 3 places 3333 becomes 3330, as the
  // last digit has no place to go.
  Case cases[] = {
      {"1.5 + 1", eoAdd, Bcd(15000, 2), I32(1), 25000, 2},
      {"1 + 1.5", eoAdd, I32(1), Bcd(15000, 1), 25000, 1},
      {"1.25 + 0.5", eoAdd, Bcd(12500, 2), Bcd(5000, 1), 17500, 2},
      {"1 - 1.5", eoSubtract, I16(1), Bcd(15000, 2), -5000, 2},
      {"1.5 - 2", eoSubtract, Bcd(15000, 2), I32(2), -5000, 2},
      {"1.5 * 3", eoMultiply, Bcd(15000, 2), I32(3), 45000, 2},
      {"0.0005 * 0.5", eoMultiply, Bcd(5, 4), Bcd(5000, 4), 2, 4},   // 2.5 -> 2
      {"0.0015 * 0.5", eoMultiply, Bcd(15, 4), Bcd(5000, 4), 8, 4},  // 7.5 -> 8
      {"1 / 3", eoDivide, Bcd(10000, 4), Bcd(30000, 4), 3333, 4},
      {"2 / 3", eoDivide, Bcd(20000, 4), Bcd(30000, 4), 6667, 4},
      {"1.0001 / 2", eoDivide, Bcd(10001, 4), I32(2), 5000, 4},  // 5000.5 -> 5000
      {"1.0003 / 2", eoDivide, Bcd(10003, 4), I32(2), 5002, 4},  // 5001.5 -> 5002
      {"1 / 3 at the divisor's 3 places", eoDivide, I32(1), Bcd(30000, 3), 3330, 3},
      {"-1 / 3", eoDivide, Bcd(-10000, 4), Bcd(30000, 4), -3333, 4},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    V r = Binary(c.op, c.l, c.r, eftBCD, 34, c.places);
    // A NULL result ends the whole test here, since the lines below would read a value that is not
    // there.
    ASSERT_FALSE(r->IsNull);
    EXPECT_EQ(values::LoadCurrency(r->Value), c.expect);
    // The low six bits of the second BCD byte hold the scale. The mask drops the sign bit 0x80,
    // which rows with a negative result would otherwise bring into the comparison.
    EXPECT_EQ(r->Value[1] & 0x3F, c.places);
  }
  // Results beyond the currency range are NULL.
  EXPECT_TRUE(
      Binary(eoMultiply, Bcd(std::numeric_limits<int64_t>::max() / 2, 0), I32(3), eftBCD, 34)
          ->IsNull);
  // The integer operand is out of the currency range as soon as it is scaled by 10000, so the
  // conversion must notice the overflow even before the sum is formed.
  EXPECT_TRUE(Binary(eoAdd, Bcd(std::numeric_limits<int64_t>::max() - 5, 0),
                     I64(std::numeric_limits<int64_t>::max()), eftBCD, 34)
                  ->IsNull);
  // With a float the result is a float.
  V r = Binary(eoAdd, Bcd(15000, 2), F(0.25), eftFloat, 8);
  // The BCD amount has to be brought to real units before it meets a float: 15000 becomes 1.5, and
  // 1.5 + 0.25 is 1.75. Subtraction and division are tried with the BCD on either side, since
  // there the order of operands changes the answer.
  EXPECT_EQ(Load<double>(r->Value), 1.75);
  r = Binary(eoSubtract, F(0.25), Bcd(15000, 2), eftFloat, 8);
  EXPECT_EQ(Load<double>(r->Value), -1.25);
  r = Binary(eoMultiply, Bcd(15000, 2), F(2.0), eftFloat, 8);
  EXPECT_EQ(Load<double>(r->Value), 3.0);
  r = Binary(eoDivide, Bcd(15000, 2), F(0.5), eftFloat, 8);
  EXPECT_EQ(Load<double>(r->Value), 3.0);
  r = Binary(eoDivide, F(3.0), Bcd(15000, 2), eftFloat, 8);
  EXPECT_EQ(Load<double>(r->Value), 2.0);
}

TEST(Arithmetic, DatesTimesAndTimeStamps) {
  // A date minus a date is a count of days; February 2001 has 28.
  V r = Binary(eoSubtract, D(2001, 3, 1), D(2001, 2, 1), eftInteger, 4);
  EXPECT_EQ(Load<int32_t>(r->Value), 28);
  r = Binary(eoAdd, D(2003, 12, 31), I32(1), eftDate, 4);
  // Compared with the day number of the expected date, which proves the carry over the end of the
  // month and the year.
  EXPECT_EQ(Load<int32_t>(r->Value), Load<int32_t>(D(2004, 1, 1)->Value));
  // An integer may stand on either side of the plus.
  r = Binary(eoAdd, I16(1), D(2003, 12, 31), eftDate, 4);
  EXPECT_EQ(Load<int32_t>(r->Value), Load<int32_t>(D(2004, 1, 1)->Value));
  r = Binary(eoSubtract, D(2004, 1, 1), W(1), eftDate, 4);
  EXPECT_EQ(Load<int32_t>(r->Value), Load<int32_t>(D(2003, 12, 31)->Value));
  // Added to a time, an integer counts milliseconds; added to a date or a timestamp it counts
  // days.
  r = Binary(eoAdd, T(1000), I32(1), eftTime, 4);
  EXPECT_EQ(Load<int32_t>(r->Value), 1001);
  r = Binary(eoAdd, T(86399999), I32(2), eftTime, 4);  // no wrap at midnight
  EXPECT_EQ(Load<int32_t>(r->Value), 86400001);
  // The difference of two times is signed, here 5000 - 7000 = -2000 milliseconds.
  r = Binary(eoSubtract, T(5000), T(7000), eftInteger, 4);
  EXPECT_EQ(Load<int32_t>(r->Value), -2000);
  // Two timestamps differ in milliseconds, not days, so one day apart is 86400000.
  r = Binary(eoSubtract, TS(2003, 7, 4, 1000), TS(2003, 7, 5, 1000), eftFloat, 8);
  EXPECT_EQ(Load<double>(r->Value), -86400000.0);
  // One day is added and the time of day, 47100000 milliseconds, must stay as it was.
  r = Binary(eoAdd, TS(2003, 12, 31, 47100000), I32(1), eftTimeStamp, 8);
  EXPECT_EQ(Load<double>(r->Value), Load<double>(TS(2004, 1, 1, 47100000)->Value));
  r = Binary(eoAdd, I64(-1), TS(2004, 1, 1, 5), eftTimeStamp, 8);
  EXPECT_EQ(Load<double>(r->Value), Load<double>(TS(2003, 12, 31, 5)->Value));
  // Taking a date from a timestamp counts whole days: the 1000 milliseconds after midnight are
  // dropped and 3 remains.
  r = Binary(eoSubtract, TS(2003, 7, 4, 1000), D(2003, 7, 1), eftInteger, 4);
  EXPECT_EQ(Load<int32_t>(r->Value), 3);
  // Taking a time from a timestamp uses only its time of day: 61000 - 1000 = 60000, whatever the
  // date is.
  r = Binary(eoSubtract, TS(2003, 7, 4, 61000), T(1000), eftInteger, 4);
  EXPECT_EQ(Load<int32_t>(r->Value), 60000);
  // Four days back from 4 July crosses into June, with the time of day kept.
  r = Binary(eoSubtract, TS(2003, 7, 4, 61000), I32(4), eftTimeStamp, 8);
  EXPECT_EQ(Load<double>(r->Value), Load<double>(TS(2003, 6, 30, 61000)->Value));
  // A day count beyond 32 bits is no date.
  EXPECT_TRUE(Binary(eoAdd, D(2003, 7, 4), I64(1LL << 40), eftDate, 4)->IsNull);
  // 1 + 2147483647 is one past what the 32-bit time can store.
  EXPECT_TRUE(Binary(eoAdd, T(1), I32(2147483647), eftTime, 4)->IsNull);
  // A NaN timestamp must not pass through the addition of days as a value.
  V bad = MakeValue<double>(eftTimeStamp, std::nan(""));
  EXPECT_TRUE(Binary(eoAdd, bad, I32(1), eftTimeStamp, 8)->IsNull);
}

TEST(Arithmetic, NullOperands) {
  V r = Binary(eoAdd, NullLit(), I32(1), eftInteger, 4);
  EXPECT_TRUE(r->IsNull);
  EXPECT_TRUE(IsZero(r));
  // Prefilled with 99 to show that a NULL operand clears the bytes as well as setting the flag,
  // unlike a zero divisor, which leaves them alone.
  V prefilled = Result(eftInteger, 4);
  Store<int32_t>(prefilled->Value, 99);
  EvaluateBinaryOperator(eoMultiply, *Null(eftInteger, 4), *I32(3), *prefilled, 0, 0);
  EXPECT_TRUE(prefilled->IsNull);
  EXPECT_TRUE(IsZero(prefilled));
  EXPECT_TRUE(Binary(eoSubtract, D(2003, 1, 1), Null(eftDate, 4), eftInteger, 4)->IsNull);
  EXPECT_TRUE(Binary(eoDivide, Bcd(1, 2), NullLit(), eftBCD, 34)->IsNull);
}

TEST(Arithmetic, ConcatenationIgnoresNullTexts) {
  V nullText = Null(eftString, 11);
  // A string size counts its terminator, and the joined text needs only one: 3 + 11 - 1 = 13.
  V r = Binary(eoAdd, S("ab"), nullText, eftString, 3 + 11 - 1);
  EXPECT_FALSE(r->IsNull);
  EXPECT_EQ(r->StringValue(), "ab");
  // The NULL literal has no text type of its own, yet it joins as an empty text too.
  r = Binary(eoAdd, S("ab"), NullLit(), eftString, 3);
  EXPECT_FALSE(r->IsNull);
  EXPECT_EQ(r->StringValue(), "ab");
  // Ten and five characters plus one terminator fill the 16 bytes exactly, so an error of one in
  // the size arithmetic would cut the text.
  r = Binary(eoAdd, S("0123456789"), S("abcde"), eftString, 16);
  EXPECT_EQ(r->StringValue(), "0123456789abcde");
  EXPECT_EQ(r->ValueSize, 16);
  // A memo longer than the value block.
  V memo = S(std::string(700, 'm'));
  // S builds a string node; changing the type and subtype turns the same bytes into a memo
  // operand.
  memo->DataType = eftBlob;
  memo->SubType = efsMemo;
  // 701 is the 700 characters and the added one, with no terminator counted, unlike the string
  // sizes above.
  r = Binary(eoAdd, memo, S("!"), eftBlob, 701);
  EXPECT_EQ(r->StringValue(), std::string(700, 'm') + "!");
  // A text without its terminator inside its size is read up to the size.
  V raw = S("xyz");
  // The Q replaces the terminator while that byte still belongs to the value; the next line then
  // cuts the size to 3. A reader that ran on to a terminator would pick up the Q.
  raw->Value[3] = 'Q';
  raw->SetValueSize(3);
  r = Binary(eoAdd, raw, S("!"), eftString, 5);
  EXPECT_EQ(r->StringValue(), "xyz!");
}

TEST(Arithmetic, UnaryOperators) {
  // One result node serves several calls, so each evaluation has to overwrite the answer left by
  // the one before.
  V r = Result(eftBoolean, 2);
  EvaluateUnaryOperator(eoIsNull, *NullLit(), *r);
  EXPECT_TRUE(BoolOf(r));
  EvaluateUnaryOperator(eoIsNotNull, *NullLit(), *r);
  EXPECT_FALSE(BoolOf(r));
  EvaluateUnaryOperator(eoNot, *B(true), *r);
  EXPECT_FALSE(BoolOf(r));
  // NOT reads the value and not the NULL flag.
  EvaluateUnaryOperator(eoNot, *Null(eftBoolean, 2), *r);
  EXPECT_TRUE(BoolOf(r));
  EXPECT_FALSE(r->IsNull);
  // Code bits above the seventh are ignored.
  EvaluateUnaryOperator(eoNot | 0x80, *B(false), *r);
  EXPECT_TRUE(BoolOf(r));

  V n = Result(eftInteger, 4);
  EvaluateUnaryOperator(eoNegate, *I32(5), *n);
  EXPECT_EQ(Load<int32_t>(n->Value), -5);
  // The negated minimum, 2147483648, has no 32-bit form and must be NULL.
  EvaluateUnaryOperator(eoNegate, *I32(-2147483647 - 1), *n);
  EXPECT_TRUE(n->IsNull);
  V s = Result(eftSmallInt, 2);
  // 32768 fits a 32-bit integer, so the overflow shows only if the range is checked against the 16
  // bits of the result.
  EvaluateUnaryOperator(eoNegate, *I16(-32768), *s);
  EXPECT_TRUE(s->IsNull);
  EvaluateUnaryOperator(eoNegate, *I16(-32767), *s);
  // The previous call left this node NULL, so a valid result has to clear the flag again.
  EXPECT_FALSE(s->IsNull);
  EXPECT_EQ(Load<int16_t>(s->Value), 32767);
  V l = Result(eftLargeInt, 8);
  EvaluateUnaryOperator(eoNegate, *I64(std::numeric_limits<int64_t>::min()), *l);
  EXPECT_TRUE(l->IsNull);
  V f = Result(eftFloat, 8);
  EvaluateUnaryOperator(eoNegate, *F(2.5), *f);
  EXPECT_EQ(Load<double>(f->Value), -2.5);
  V b = Result(eftBCD, 34, 3);
  EvaluateUnaryOperator(eoNegate, *Bcd(12340, 3), *b);
  EXPECT_EQ(values::LoadCurrency(b->Value), -12340);
  // The whole byte is compared here: sign bit 0x80 for the negative amount, with the scale 3 in
  // the low bits.
  EXPECT_EQ(b->Value[1], 0x80 | 3);
  V d = Result(eftDate, 4);
  // Negating a date works on its plain day count, 5 to -5, and is not checked for being a real
  // calendar date.
  EvaluateUnaryOperator(eoNegate, *MakeValue<int32_t>(eftDate, 5), *d);
  EXPECT_EQ(Load<int32_t>(d->Value), -5);
  EvaluateUnaryOperator(eoNegate, *Null(eftInteger, 4), *n);
  EXPECT_TRUE(n->IsNull);
  EXPECT_TRUE(IsZero(n));

  V p = Result(eftWord, 2);
  // Unary plus must carry the unsigned value through: 65535 read as a signed 16-bit number would
  // be -1.
  EvaluateUnaryOperator(eoPositive, *W(65535), *p);
  EXPECT_EQ(Load<uint16_t>(p->Value), 65535);
  // The node was made with 3 places and last held a negative amount. After the plus it must show
  // the operand's own scale, 1, and no sign bit.
  EvaluateUnaryOperator(eoPositive, *Bcd(15000, 1), *b);
  EXPECT_EQ(values::LoadCurrency(b->Value), 15000);
  EXPECT_EQ(b->Value[1], 1);
}

TEST(Arithmetic, AndOrReadValuesNotNullFlags) {
  struct Case {
    bool l, r, lNull, rNull;
  };
  // The last row flags both True operands as NULL and still expects True from both operators,
  // which fails if the flags are heeded.
  for (Case c : {Case{true, true, false, false}, Case{true, false, false, false},
                 Case{false, true, false, true}, Case{true, true, true, true}}) {
    V l = B(c.l), r = B(c.r);
    l->IsNull = c.lNull;
    r->IsNull = c.rNull;
    EXPECT_EQ(BoolOf(Binary(eoAnd, l, r, eftBoolean, 2)), c.l && c.r);
    EXPECT_EQ(BoolOf(Binary(eoOr, l, r, eftBoolean, 2)), c.l || c.r);
  }
  // The NULL literal holds no value: it counts as 0.
  EXPECT_TRUE(BoolOf(Binary(eoOr, NullLit(), B(true), eftBoolean, 2)));
  EXPECT_FALSE(BoolOf(Binary(eoAnd, B(true), NullLit(), eftBoolean, 2)));
}

// A value of each type in the units the arithmetic works in: numbers as
// real numbers, dates as day numbers, times and timestamps as milliseconds.
long double Meaning(const TExpToken& n) {
  switch (n.DataType) {
    case eftFloat:
    case eftTimeStamp:
      return values::FloatOf(n);
    case eftBCD:
      // Currency counts ten-thousandths, so 52500 reads as 5.25.
      return static_cast<long double>(values::CurrencyOf(n)) / kCurrencyScale;
    case eftDate:
    case eftTime:
      return values::Int32Of(n);
    default:
      return static_cast<long double>(values::IntegerOf(n));
  }
}

// The expected value of l op r in those units.
long double Expected(uint8_t op, const TExpToken& l, const TExpToken& r) {
  const long double a = Meaning(l), b = Meaning(r);
  const uint8_t lt = l.DataType, rt = r.DataType;
  const long double day = 86400000.0L;
  // An integer beside a timestamp counts days. This has to come before the plain switch, which
  // would add it as milliseconds.
  if (lt == eftTimeStamp && values::IsIntegerType(rt))
    return op == eoAdd ? a + b * day : a - b * day;
  // The operator is not looked at here, so the formula serves only for addition.
  if (rt == eftTimeStamp && values::IsIntegerType(lt)) return b + a * day;
  // floor drops the time of day: day 731000 at two o'clock minus day 730000 is 1000. The remainder
  // taken on the next line gives the time of day in the same way, as the sample timestamps are
  // positive.
  if (lt == eftTimeStamp && rt == eftDate) return std::floor(a / day) - b;
  if (lt == eftTimeStamp && rt == eftTime) return std::fmod(a, day) - b;
  switch (op) {
    case eoAdd:
      return a + b;
    case eoSubtract:
      return a - b;
    case eoMultiply:
      return a * b;
    default:
      // No guard against zero is needed, because every right-hand sample is nonzero.
      return a / b;
  }
}

TEST(Arithmetic, ComputesInTheTypeTheResultTableGives) {
  // For every operand pair the type check accepts, the value written is the
  // value of the operation in the encoding of the result type that the
  // operator tables give the node.
  const uint8_t types[] = {eftDate, eftSmallInt,  eftInteger, eftFloat,   eftBCD,
                           eftTime, eftTimeStamp, eftWord,    eftLargeInt};
  // Left and right samples of a type differ, so that a subtraction or division with its operands
  // swapped gives a wrong number instead of passing unnoticed.
  auto sample = [](uint8_t type, bool right) -> V {
    switch (type) {
      case eftDate:
        return test::DayValue(right ? 730000 : 731000);
      case eftTime:
        return T(right ? 1000 : 50000);
      case eftTimeStamp:
        return TS(731000 * 86400000.0 + (right ? 3600000 : 7200000));
      case eftFloat:
        return F(right ? 0.5 : 1.5);
      case eftBCD:
        return Bcd(right ? 25000 : 52500, right ? 2 : 3);
      case eftSmallInt:
        return I16(right ? 3 : -7);
      case eftWord:
        return W(right ? 4 : 9);
      case eftInteger:
        return I32(right ? 3 : 11);
      default:
        return I64(right ? 2 : 5);
    }
  };
  // Counts the pairs really evaluated, for the check after the loops.
  int checked = 0;
  for (uint8_t op : {eoAdd, eoSubtract, eoMultiply, eoDivide}) {
    for (uint8_t lt : types) {
      for (uint8_t rt : types) {
        // Pairs that the type check refuses, or for which the tables give no result type, have no
        // expected value and are skipped.
        if (!IsOperatorTypeValid(op, lt, 0, rt, 0) || BinaryResultType(op, lt, rt) == 0) continue;
        SCOPED_TRACE(std::to_string(op) + ": " + std::to_string(lt) + ", " + std::to_string(rt));
        V l = sample(lt, false), r = sample(rt, true);
        V node;
        // SetBinaryResultType is given nothing but the node, so its kind, operator and both
        // operands have to be in place before the call.
        node->Kind = ekBinary;
        node->Code = op;
        node->Left = l.get();
        node->Right = r.get();
        SetBinaryResultType(*node);
        // The operands still belong to l and r, and the evaluator gets them as arguments, so the
        // borrowed pointers are dropped once the type is chosen.
        node->Left = node->Right = nullptr;
        EvaluateBinaryOperator(op, *l, *r, *node, 0, 0);
        ASSERT_FALSE(node->IsNull);
        const long double want = Expected(op, *l, *r);
        // Decoded by the type the tables chose, so a value written in some other encoding shows up
        // as a wrong number.
        const long double got = Meaning(*node);
        // BCD results are rounded to their places, integer ones exact.
        const long double tolerance = node->DataType == eftBCD ? 0.01L : 1e-9L;
        // Around 6.3e13, the size of the sample timestamps, neighbouring doubles lie about 0.008
        // apart, so the tolerance of 1e-9 demands an exact match there.
        EXPECT_NEAR(static_cast<double>(got), static_cast<double>(want),
                    static_cast<double>(tolerance))
            << "result type " << int(node->DataType);
        ++checked;
      }
    }
  }
  // Without this, tables that refused nearly every pair would let the loops pass with hardly
  // anything checked.
  EXPECT_GT(checked, 100);
}

// The generator has a fixed seed, so a failing round can be repeated exactly.
TEST(Arithmetic, RandomOperandsNeverLeaveTheirTypes) {
  // Random bytes of every type under every operator: no undefined behaviour
  // (the sanitizers watch), and every non-NULL float result is finite.
  std::mt19937_64 rng(99);
  for (int round = 0; round < 30; ++round) {
    for (uint8_t lt = 0; lt <= 19; ++lt) {
      for (uint8_t rt = 0; rt <= 19; ++rt) {
        V l, r;
        // Sizes run from 0 to 39 whatever the type, so a value often has fewer bytes than its type
        // needs. About one operand in eight is flagged NULL.
        for (V* v : {&l, &r}) {
          (*v)->DataType = v == &l ? lt : rt;
          (*v)->SetValueSize(static_cast<int32_t>(rng() % 40));
          for (int i = 0; i < (*v)->ValueSize; ++i) (*v)->Value[i] = static_cast<uint8_t>(rng());
          (*v)->IsNull = rng() % 8 == 0;
          (*v)->Decimals = static_cast<uint8_t>(rng() % 6);
        }
        for (uint8_t op : {eoEqual, eoNotEqual, eoGreater, eoLess, eoGreaterOrEqual, eoLessOrEqual,
                           eoAnd, eoOr, eoAdd, eoSubtract, eoMultiply, eoDivide}) {
          V res;
          res->Kind = ekBinary;
          res->Code = op;
          res->Left = l.get();
          res->Right = r.get();
          // There is no type check before this, unlike in the test above: pairs that it would
          // refuse are evaluated as well.
          SetBinaryResultType(*res);
          res->Left = res->Right = nullptr;
          EvaluateBinaryOperator(op, *l, *r, *res, 0, 0);
          const bool floating = res->DataType == eftFloat || res->DataType == eftTimeStamp;
          // The lower bound on the operator code keeps the check to arithmetic, as the comparison
          // and logical operators have smaller codes.
          if (floating && op >= eoAdd && !res->IsNull) {
            EXPECT_TRUE(std::isfinite(Load<double>(res->Value)))
                << int(op) << " " << int(lt) << " " << int(rt);
          }
        }
        for (uint8_t op : {eoIsNull, eoIsNotNull, eoNot, eoNegate, eoPositive}) {
          // The result has 8 bytes whatever its type, which is more than some types need and less
          // than the 34 of a BCD. No value is checked; completing the call is the test.
          V res = Result(lt, 8);
          EvaluateUnaryOperator(op, *l, *res);
        }
      }
    }
  }
}

}  // namespace
}  // namespace ordo
