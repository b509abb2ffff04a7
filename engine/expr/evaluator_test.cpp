/*
 * Checks the expression evaluator against one fake record whose fields hold ordinary and extreme
 * values. Most tests hand expression texts to Table, which has Eval parse, evaluate and render
 * each one as text, and boolean results are evaluated a second time as conditions. Tests first
 * change the record where they need NULLs, other values or a failing column, and build trees by
 * hand where no text is used. Further tests compare two ways of evaluating with each other, or
 * LIKE with a simple reference matcher. After each fixture test the number of pooled tokens in use
 * must be back at its starting value.
 */
#include "engine/expr/evaluator.h"

#include <gtest/gtest.h>
#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's allocation hooks.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
#endif

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/expression_parser.h"
#include "engine/expr/filter_prep.h"
#include "engine/expr/functions.h"
#include "engine/expr/testing/expr_fakes.h"
#include "engine/expr/testing/fake_record.h"
#include "engine/expr/type_check.h"
#include "engine/expr/value_access.h"
#include "engine/files/engine_error.h"
#include "engine/files/field_types.h"
#include "engine/files/text_forms.h"
#include "platform/format_settings.h"

namespace ordo {
namespace {

using test::Catch;
using test::TFakeColumn;
using test::TFakeColumns;
using test::TFakeCursor;
using test::TFakeEvaluationSource;
using test::TFakeRecord;
using test::TFakeSubSelect;

// The language id passed where accents are to be ignored and case kept. Language 0, the default of
// the helpers, makes LIKE compare bytes instead.
constexpr uint16_t kSpanish = 0x0C0A;

// Field numbers of the test table.
enum : uint16_t {
  // The values are positions in Columns() counted from 1, and rec_.Fields is indexed by them minus
  // 1. A new column therefore needs the same place in both lists.
  fName = 1,
  fCity,
  fQty,
  fPrice,
  fAmount,
  fDay,
  fTime,
  fStamp,
  fMemo,
  fActive,
  fSmall,
  fBig,
  fCode
};

// The order must follow the enum above. Amount's 2 decimals show in the expected results, such as
// bcd:24.68/2.
std::vector<TFakeColumn> Columns() {
  return {{"Name", eftString, 0, 31, 0, ""},    {"City", eftString, 0, 21, 0, ""},
          {"Qty", eftInteger, 0, 4, 0, ""},     {"Price", eftFloat, 0, 8, 0, ""},
          {"Amount", eftBCD, 0, 34, 2, ""},     {"Day", eftDate, 0, 4, 0, ""},
          {"T", eftTime, 0, 4, 0, ""},          {"Stamp", eftTimeStamp, 0, 8, 0, ""},
          {"Memo", eftBlob, efsMemo, 8, 0, ""}, {"Active", eftBoolean, 0, 2, 0, ""},
          {"Small", eftSmallInt, 0, 2, 0, ""},  {"Big", eftLargeInt, 0, 8, 0, ""},
          {"Code", eftWord, 0, 2, 0, ""}};
}

// The day number in which date fields are stored. Multiplied by 86400000, the milliseconds of a
// day, it also gives the timestamps used below.
int32_t DayNo(int32_t y, int32_t m, int32_t d) {
  return static_cast<int32_t>(platform::EncodeDate(y, m, d)) + platform::kDateDelta;
}

// A value as text: NULL, 'text', True/False, numbers, bcd:, dates.
std::string Render(const TExpToken& t) {
  // NULL is tested before the type, so the stored bytes of a NULL value are never looked at.
  if (t.IsNull) return "NULL";
  char buf[64];
  switch (t.DataType) {
    case eftString:
    case eftBlob:
      return "'" + t.StringValue() + "'";
    case eftBoolean:
      return values::LoadFlag(t) ? "True" : "False";
    case eftSmallInt:
    case eftInteger:
    case eftWord:
    case eftLargeInt:
      return std::to_string(values::IntegerOf(t));
    case eftFloat:
      // Fifteen significant digits without trailing zeros: 3.5 stays 3.5, and a float of exactly 3
      // is shown as 3, like an integer.
      std::snprintf(buf, sizeof buf, "%.15g", values::FloatOf(t));
      return buf;
    case eftBCD:
      // The scale follows the amount, so an expected text such as bcd:12/2 pins down both the
      // value 12 and its 2 decimals.
      return "bcd:" + CurrencyToFixedText(values::CurrencyOf(t)) + "/" + std::to_string(t.Decimals);
    case eftDate:
      return DayNumberToFixedText(values::Int32Of(t));
    case eftTime:
      return "time:" + std::to_string(values::Int32Of(t));
    case eftTimeStamp:
      std::snprintf(buf, sizeof buf, "ts:%.0f", values::FloatOf(t));
      return buf;
    default:
      return "type" + std::to_string(t.DataType);
  }
}

// Each test gets a new fixture, so a field set to NULL or a failing column in one test does not
// reach the next. The expected values throughout depend on the record that SetUp fills.
class EvaluatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    before_ = ExpTokensInUse();
    rec_.SetText(fName, "Smith");
    rec_.SetText(fCity, "Sevilla");
    rec_.Set<int32_t>(fQty, 7);
    rec_.Set<double>(fPrice, 2.5);
    TBCD bcd;
    CurrencyToBCD(2, bcd, 123450);  // 12.345 -> 12.34 at 2 places (ties to even)
    rec_.Fields[fAmount - 1].IsNull = false;
    rec_.Fields[fAmount - 1].Bytes.assign(reinterpret_cast<const char*>(&bcd), sizeof bcd);
    rec_.Set<int32_t>(fDay, DayNo(2019, 12, 31));
    // Milliseconds since midnight: 13:14:15.016 is 47655016.
    rec_.Set<int32_t>(fTime, 13 * 3600000 + 14 * 60000 + 15 * 1000 + 16);
    // The time lies 0.4 ms before midnight. Rounded to whole milliseconds it becomes 2020-12-29
    // 00:00:00, which is why the EXTRACT tests expect day 29 and hour 0.
    rec_.Set<double>(fStamp,
                     DayNo(2020, 12, 28) * 86400000.0 + 23 * 3600000.0 + 59 * 60000.0 + 59999.6);
    rec_.SetText(fMemo, "line one");
    rec_.Set<uint16_t>(fActive, 1);
    // The smallest 16-bit and 64-bit values have no positive counterpart in their types, and 65535
    // would be -1 if it were read as signed. The ABS and comparison tests depend on these three.
    rec_.Set<int16_t>(fSmall, -32768);
    rec_.Set<int64_t>(fBig, INT64_MIN);
    rec_.Set<uint16_t>(fCode, 65535);
  }
  // Holders local to a test are gone by now, so a difference means that a token was not released,
  // for instance on a path that raised.
  void TearDown() override { EXPECT_EQ(ExpTokensInUse(), before_) << "tokens not given back"; }

  // The caller owns the returned tree and must put it in a TExpTreeHolder, or TearDown reports its
  // tokens. condition stays false for Eval, whose texts include plain values such as Qty + 1.
  TExpToken* Parse(std::string_view text, bool condition = false) {
    return test::ParseCheckedFilter(columns_, text, pfPredicates | pfAggregates, condition);
  }
  // An exception comes back as a text starting with error:, so that a test can compare it like a
  // value. The result must be a bare constant without operands. A boolean expression is evaluated
  // twice, which matters to tests that count calls.
  std::string Eval(std::string_view text, uint16_t language = 0) {
    std::string out;
    auto raised = Catch([&] {
      TExpTreeHolder t(Parse(text));
      TTokenHolder v(EvaluateExpression(t.get(), &rec_, nullptr, &TFakeRecord::Read, language, 0));
      EXPECT_EQ(v->Kind, ekConstant);
      EXPECT_EQ(v->Left, nullptr);
      EXPECT_TRUE(v->Arguments.empty());
      out = Render(*v);
      // A condition gives the same answer without result tokens.
      if (v->DataType == eftBoolean) {
        EXPECT_EQ(EvaluateCondition(t.get(), &rec_, nullptr, &TFakeRecord::Read, language, 0),
                  values::LoadFlag(*v) != 0)
            << text;
      }
    });
    if (raised.Raised) return "error: " + raised.Message;
    return out;
  }

  struct TCase {
    const char* Text;
    const char* Expected;
  };
  void Table(std::initializer_list<TCase> cases, uint16_t language = 0) {
    for (const auto& c : cases) EXPECT_EQ(Eval(c.Text, language), c.Expected) << c.Text;
  }

  TFakeColumns columns_{Columns()};
  TFakeRecord rec_{Columns().size()};
  int64_t before_ = 0;
};

// The record supplies Qty 7, Price 2.5, Amount 12.34 and Name Smith. Amount * 2 giving 24.68 also
// shows that 12.345 was stored rounded to two places. Integer overflow and division by zero are
// expected as NULL, not as errors.
TEST_F(EvaluatorTest, OperatorsColumnsAndNullRules) {
  Table({
      {"Qty + 1", "8"},
      {"Qty * 2 + 1 > Price", "True"},
      {"2147483647 + 1", "NULL"},  // overflow gives NULL
      {"7 / 2", "3.5"},
      {"7 / 0", "NULL"},
      {"Qty - Qty", "0"},
      {"-Qty", "-7"},
      {"NOT (Qty > 1)", "False"},
      {"Name + '!'", "'Smith!'"},
      {"Name || City", "'SmithSevilla'"},

      {"Day - Day", "0"},
      {"Day + 1 > Day", "True"},
      {"Qty = 7 AND Name = 'Smith'", "True"},
      {"Qty = 8 OR Name = 'Smith'", "True"},
      {"Qty = 8 OR Name = 'Jones'", "False"},
      {"Amount * 2", "bcd:24.68/2"},
      {"Active", "True"},
      {"Price = 2.5", "True"},
      {"Qty = 7.0", "True"},
  });
}

// Numbers and texts differ under ordering: 5 > Qty is False because one operand is NULL, yet 'abc'
// > Name is True because a NULL text counts as empty. For the same reason 'ab' + Name keeps 'ab',
// while Qty + 1 is NULL.
TEST_F(EvaluatorTest, TwoValuedNullRules) {
  rec_.SetNull(fQty);
  rec_.SetNull(fName);
  Table({
      {"Qty = Qty", "True"},
      {"Qty <> Qty", "False"},
      {"5 = Qty", "False"},
      {"5 <> Qty", "True"},
      {"5 > Qty", "False"},
      {"Qty + 1", "NULL"},
      {"'abc' > Name", "True"},
      {"'ab' + Name", "'ab'"},
      {"COALESCE(Qty, 3)", "3"},
      {"IFNULL(Qty, 1, 2)", "1"},
      {"ABS(Qty)", "NULL"},
      {"EXTRACT(YEAR FROM Day) + Qty", "NULL"},
  });
}

// A start of 0 acts as 1, and a result without characters is NULL. OCCURS counts matches that do
// not overlap, so 'aa' occurs twice in 'aaaaa' and not four times. The LOWER literals are split
// because a hex escape takes in every hex digit after it: unsplit, B and C would become part of
// the escape.
TEST_F(EvaluatorTest, TextFunctions) {
  Table({
      {"SUBSTRING('abcdef' FROM 0 FOR 2)", "'ab'"},
      {"SUBSTRING('abcdef' FROM 3)", "'cdef'"},
      {"SUBSTRING('abcdef' FROM 3 FOR -1)", "NULL"},
      {"SUBSTRING('abc' FROM 5)", "NULL"},
      {"SUBSTRING('abcdef' FROM 2 FOR 2147483647)", "'bcdef'"},  // bounded by the text
      {"SUBSTRING('abcdef' FROM 2147483647 FOR 2147483647)", "NULL"},
      {"SUBSTRING(Name FROM 2 FOR 3)", "'mit'"},
      {"SUBSTRING(Memo FROM 6)", "'one'"},
      {"UPPER(Name)", "'SMITH'"},
      {"LOWER('\xC1"
       "BC')",
       "'\xE1"
       "bc'"},
      {"UPPER('')", "NULL"},
      {"TRIM(BOTH 'x' FROM 'xxaxx')", "'a'"},
      {"TRIM(LEADING 'x' FROM 'xxaxx')", "'axx'"},
      {"TRIM(TRAILING 'x' FROM 'xxaxx')", "'xxa'"},
      {"TRIM(BOTH 'x' FROM 'xxx')", "NULL"},
      {"REPLACE('a' WITH 'bb' IN 'banana')", "'bbbnbbnbb'"},
      {"REPLACE('na' WITH '' IN 'banana')", "'ba'"},
      {"REPLACE('' WITH 'x' IN 'banana')", "'banana'"},  // empty search: unchanged
      {"REPLACE('a' WITH 'o' IN Name)", "'Smith'"},
      {"REPLACE('m' || 'i' WITH 'MI' IN Name)", "'SMIth'"},  // search evaluated
      {"REPLACE(SUBSTRING(Name FROM 1 FOR 1) WITH 'Z' IN Name)", "'Zmith'"},
      {"POS('an' IN 'banana')", "2"},
      {"POS('x' IN 'banana')", "0"},
      {"POS('' IN 'banana')", "0"},
      {"POS('it' IN Name)", "3"},
      {"POS('a' IN Memo)", "0"},
      {"OCCURS('an' IN 'banana')", "2"},
      {"OCCURS('aa' IN 'aaaaa')", "2"},
      {"OCCURS('' IN 'banana')", "0"},
      {"LENGTH('abc')", "3"},
      {"LENGTH(Memo)", "8"},
      {"LENGTH(#0)", "0"},
  });
  rec_.SetNull(fName);
  Table({
      {"LENGTH(Name)", "NULL"},
      {"POS('a' IN Name)", "NULL"},
      {"OCCURS('a' IN Name)", "NULL"},
      {"UPPER(Name)", "NULL"},
      {"SUBSTRING(Name FROM 1)", "NULL"},
      {"TRIM(BOTH ' ' FROM Name)", "NULL"},
      {"REPLACE('a' WITH 'b' IN Name)", "NULL"},
  });
}

// ROUND moves ties away from zero, 2.5 to 3 and -2.5 to -3, while CAST of 2.5 to INTEGER drops the
// fraction and gives 2. A rounded decimal keeps the scale of its operand, so 12.34 becomes 12 with
// 2 decimals still.
TEST_F(EvaluatorTest, ConditionalsCastAbsRound) {
  Table({
      {"IF(Qty > 5, 'yes', 'no')", "'yes'"},
      {"IF(Qty > 50 THEN 'yes' ELSE 'no')", "'no'"},
      {"IFNULL(NULL, 1, 2)", "1"},
      {"IFNULL(Qty, 1, 2)", "2"},

      {"CAST(Qty AS FLOAT) / 2", "3.5"},
      {"CAST('12.5' AS FLOAT)", "12.5"},
      {"CAST(Price AS INTEGER)", "2"},
      {"CAST('2019-12-31' AS DATE)", "2019-12-31"},
      {"CAST(Qty AS CHAR(10))", "'7'"},
      {"ABS(-5)", "5"},
      {"ABS(Small)", "-32768"},  // the smallest 16-bit value stays itself
      {"ABS(Big)", "-9223372036854775808"},
      {"ABS(Code)", "65535"},
      {"ABS(-2.25)", "2.25"},
      {"ABS(Amount - 100)", "bcd:87.66/2"},
      {"ROUND(2.5)", "3"},
      {"ROUND(-2.5)", "-3"},
      {"ROUND(2.4)", "2"},
      {"ROUND(1.25 TO 1)", "1.3"},
      {"ROUND(-1.25 TO 1)", "-1.3"},
      {"ROUND(Amount)", "bcd:12/2"},
      {"ROUND(CAST(-2.5 AS DECIMAL(10, 2)))", "bcd:-3/2"},
      {"ROUND(CAST(1.23456 AS DECIMAL(10, 4)) TO 6)", "bcd:1.2346/4"},  // 6 acts as 4
      {"ROUND(CAST(1.23456 AS DECIMAL(10, 4)) TO 2)", "bcd:1.23/4"},
      {"ROUND(CAST(1.235 AS DECIMAL(10, 4)) TO 2)", "bcd:1.24/4"},
  });
}

TEST_F(EvaluatorTest, CoalesceOfOnlyNullsIsNull) {
  // The type check refuses COALESCE(NULL, NULL) in text; build it directly.
  TExpTreeHolder t(NewExpToken());
  t->Kind = ekFunction;
  t->Code = eoCoalesce;
  t->DataType = eftInteger;
  t->SetValueSize(4);
  // The tree owns its arguments once they are set, so releasing t also returns these two tokens to
  // the pool.
  for (int i = 0; i < 2; ++i) {
    TExpToken* n = NewExpToken();
    n->Kind = ekConstant;
    n->IsNull = true;
    t->SetArgument(i, n);
  }
  TTokenHolder v(EvaluateExpression(t.get(), nullptr, nullptr, nullptr, 0, 0));
  EXPECT_TRUE(v->IsNull);
}

// Parts that a type does not have are 0, not NULL: hours of a date, years of a time. Weekdays
// count from Monday as 1, so Tuesday is 2. The last day of 2019 is in week 1 because its week has
// its Thursday in 2020.
TEST_F(EvaluatorTest, ExtractParts) {
  Table({
      {"EXTRACT(YEAR FROM Day)", "2019"},
      {"EXTRACT(MONTH FROM Day)", "12"},
      {"EXTRACT(DAY FROM Day)", "31"},
      {"EXTRACT(WEEK FROM Day)", "1"},
      {"EXTRACT(DAYOFWEEK FROM Day)", "2"},  // a Tuesday
      {"EXTRACT(DAYOFYEAR FROM Day)", "365"},
      {"EXTRACT(HOUR FROM Day)", "0"},
      {"EXTRACT(MINUTE FROM Day)", "0"},
      {"EXTRACT(SECOND FROM Day)", "0"},
      {"EXTRACT(YEAR FROM T)", "0"},
      {"EXTRACT(MONTH FROM T)", "0"},
      {"EXTRACT(DAY FROM T)", "0"},
      {"EXTRACT(WEEK FROM T)", "0"},
      {"EXTRACT(HOUR FROM T)", "13"},
      {"EXTRACT(MINUTE FROM T)", "14"},
      {"EXTRACT(SECOND FROM T)", "15"},
      // 2020-12-28 23:59:59.9996 rounds to the next millisecond only.
      {"EXTRACT(YEAR FROM Stamp)", "2020"},
      {"EXTRACT(DAY FROM Stamp)", "29"},
      {"EXTRACT(HOUR FROM Stamp)", "0"},
      {"EXTRACT(SECOND FROM Stamp)", "0"},
      {"EXTRACT(WEEK FROM Stamp)", "53"},
      {"EXTRACT(DAYOFWEEK FROM Stamp)", "2"},
      {"EXTRACT(DAYOFYEAR FROM Stamp)", "364"},
  });
  rec_.SetNull(fDay);
  EXPECT_EQ(Eval("EXTRACT(YEAR FROM Day)"), "NULL");
}

// The time is the last millisecond of the day, 24 x 3600000 - 1. Adding 1 gives 86400000, a value
// past the end of the day, while subtracting it all gives 0. The dates cross a year end and the
// leap day of 2020, whose last day is number 366.
TEST_F(EvaluatorTest, DateAndTimeArithmeticAtEdges) {
  rec_.Set<int32_t>(fTime, 86399999);  // 23:59:59.999
  Table({
      {"Day + 1", "2020-01-01"},
      {"Day - 365", "2018-12-31"},
      {"Day - CAST('2019-12-03' AS DATE)", "28"},
      {"CAST('2020-03-01' AS DATE) - 1", "2020-02-29"},
      {"T - 86399999", "time:0"},
      {"T + 1", "time:86400000"},  // no wrap at midnight
      {"Stamp - Stamp", "0"},
      {"Stamp > Day", "True"},
      {"Day = CAST('2019-12-31 00:00:00' AS TIMESTAMP)", "True"},
      {"EXTRACT(DAYOFYEAR FROM CAST('2020-12-31' AS DATE))", "366"},
      {"EXTRACT(DAYOFWEEK FROM CAST('2023-01-01' AS DATE))", "7"},
  });
}

// A week runs from Monday to Sunday and belongs to the year that holds its Thursday. Thus Sunday
// 2021-01-03 is still in week 53, the next day starts week 1, and Monday 2018-12-31 is already in
// week 1 of 2019.
TEST_F(EvaluatorTest, IsoWeeksAtYearEnds) {
  struct {
    int y, m, d, week;
  } cases[] = {{2018, 12, 31, 1}, {2019, 12, 30, 1}, {2019, 12, 31, 1},  {2021, 1, 1, 53},
               {2014, 12, 30, 1}, {2014, 12, 31, 1}, {2020, 12, 28, 53}, {2020, 12, 31, 53},
               {2021, 1, 3, 53},  {2021, 1, 4, 1},   {2015, 12, 31, 53}, {2016, 1, 3, 53},
               {2008, 12, 29, 1}, {2010, 1, 3, 53},  {2019, 6, 15, 24}};
  for (const auto& c : cases) {
    rec_.Set<int32_t>(fDay, DayNo(c.y, c.m, c.d));
    EXPECT_EQ(Eval("EXTRACT(WEEK FROM Day)"), std::to_string(c.week))
        << c.y << "-" << c.m << "-" << c.d;
  }
}

// % may stand for no characters, so 'ab' matches 'ab%%', but _ needs one, so 'ab%_' fails. After
// the table, Qty and Name become NULL to show that a NULL in the list is matched by a NULL value.
TEST_F(EvaluatorTest, PredicatesLikeInBetween) {
  Table({
      {"'abc' LIKE '%'", "True"},
      {"'abc' LIKE 'a_c'", "True"},
      {"'abc' LIKE 'A%'", "False"},  // case-sensitive

      {"'ab' LIKE 'ab%%'", "True"},
      {"'ab' LIKE 'ab%_'", "False"},
      {"'abcbc' LIKE '%bc'", "True"},
      {"'abcbd' LIKE '%bc'", "False"},
      {"'aXbXc' LIKE 'a%b%c'", "True"},
      {"'abc' LIKE 'ab'", "False"},
      {"'abc' LIKE '____'", "False"},
      {"Name LIKE 'Sm%'", "True"},
      {"Name NOT LIKE 'Sm%'", "False"},
      {"Memo LIKE '%one'", "True"},
      {"Name LIKE Name", "True"},
      {"3 IN (1, 2)", "False"},
      {"3 NOT IN (1, 2)", "True"},
      {"Qty IN (1, 7, 9)", "True"},

      {"Name IN ('Jones', 'Smith')", "True"},
      {"Qty BETWEEN 1 AND 7", "True"},
      {"Qty BETWEEN 8 AND 9", "False"},
      {"Qty NOT BETWEEN 8 AND 9", "True"},
      {"Day BETWEEN '2019-12-01' AND '2019-12-31'", "True"},
  });
  // Empty texts go to the matcher directly, since an empty literal in an expression would be NULL.
  EXPECT_TRUE(MatchLikePattern(0, 0, "", "%%"));
  EXPECT_TRUE(MatchLikePattern(0, 0, "", "%"));
  EXPECT_FALSE(MatchLikePattern(0, 0, "", "_"));
  EXPECT_TRUE(MatchLikePattern(0, 0, "", ""));
  rec_.SetNull(fQty);
  EXPECT_EQ(Eval("Qty IN (1, NULL)"), "True");
  EXPECT_EQ(Eval("Qty IN (1, 2)"), "False");
  rec_.SetNull(fName);
  EXPECT_EQ(Eval("Name NOT LIKE 'a%'"), "True");
  EXPECT_EQ(Eval("Name LIKE '%'"), "False");
}

// Prepared filters whose comparisons meet columns that a placer shows in
// place: the answer from the record's bytes must be the reader's, with NULLs,
// mixed numeric types, strings under the case and partial options, dates and
// timestamps, and the widths at their limits. Direct cases are answered
// without the reader; the others fall back to it.
TEST_F(EvaluatorTest, PlacedColumnsAnswerAsTheReader) {
  // NoCase is handed to PrepareFilterTree. Direct says whether the record's bytes alone must
  // decide the condition, without one call of the column reader.
  struct TPlacedCase {
    const char* Text;
    bool NoCase;
    bool Direct;
    bool Expected;
  };
  auto check = [&](std::initializer_list<TPlacedCase> cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.Text);
      TExpTreeHolder parsed(Parse(c.Text, true));
      TExpTreeHolder prepared(
          PrepareFilterTree(parsed.get(), nullptr, &TFakeRecord::Read, kSpanish, 0, c.NoCase, false));
      EXPECT_EQ(EvaluateCondition(prepared.get(), &rec_, nullptr, &TFakeRecord::Read, kSpanish, 0),
                c.Expected);
      // The counters are taken after preparing and after the evaluation without a placer, both of
      // which may use the reader. Only the next evaluation is then measured.
      const int64_t reads = rec_.Reads;
      const int64_t placed = rec_.Placed;
      EXPECT_EQ(EvaluateCondition(prepared.get(), &rec_, nullptr, &TFakeRecord::Read,
                                  &TFakeRecord::Place, kSpanish, 0),
                c.Expected);
      if (c.Direct) {
        EXPECT_EQ(rec_.Reads, reads) << "read through the reader";
        EXPECT_GT(rec_.Placed, placed) << "not placed";
      } else {
        EXPECT_GT(rec_.Reads, reads) << "not read through the reader";
      }
      // Without the options the unprepared expression agrees as well.
      if (!c.NoCase && std::string_view(c.Text).find('*') == std::string_view::npos) {
        TTokenHolder v(
            EvaluateExpression(parsed.get(), &rec_, nullptr, &TFakeRecord::Read, kSpanish, 0));
        EXPECT_EQ(values::LoadFlag(*v) != 0, c.Expected);
      }
    }
  };
  // A constant that converts exactly, such as 7.0 for an integer column, can be compared in place;
  // 7.5 cannot and goes through the reader. So do texts, decimals, BETWEEN, IN and a comparison of
  // two columns. Stamp lies 0.4 ms before 2020-12-29, hence inside the bounds, and NOT BETWEEN is
  // False.
  check({
      {"Qty = 7", false, true, true},
      {"Qty <> 7", false, true, false},
      {"Qty > 6", false, true, true},
      {"Qty < 7", false, true, false},
      {"Qty >= 7", false, true, true},
      {"Qty <= 6", false, true, false},
      {"8 > Qty", false, true, true},
      {"7 <> Qty", false, true, false},
      {"Qty = 7.0", false, true, true},  // converted exactly to the column's type
      {"Qty = 7.5", false, false, false},
      {"Qty < 7.5", false, false, true},
      {"Qty > 6.9", false, false, true},
      {"Small = -32768", false, true, true},
      {"Small < -32767", false, true, true},
      {"Small > 0", false, true, false},
      {"Code = 65535", false, true, true},
      {"Code > 65534", false, true, true},
      {"Code < 0", false, true, false},
      {"Big < 0", false, true, true},
      {"Big <= -2147483649", false, true, true},
      {"Price = 2.5", false, true, true},
      {"Price > 2", false, true, true},
      {"Price < 2.5", false, true, false},
      {"Price <> 2.5", false, true, false},
      {"Day = '2019-12-31'", false, true, true},
      {"Day > '2019-12-30'", false, true, true},
      {"Day < '2019-12-31'", false, true, false},
      {"Stamp > '2020-12-28'", false, true, true},
      {"Day < Stamp", false, false, true},
      {"Qty = 7 AND Price > 2", false, true, true},
      {"Qty = 8 OR Day >= '2019-12-31'", false, true, true},
      {"Name = 'Smith'", false, false, true},
      {"Name = 'smith'", false, false, false},
      {"Name = 'smith'", true, false, true},
      {"Name = 'Smi*'", false, false, true},
      {"Name = 'smi*'", true, false, true},
      {"Name <> 'Smi*'", false, false, false},
      {"City > 'Madrid'", false, false, true},
      {"Amount > 12", false, false, true},
      {"Price BETWEEN 2 AND 3", false, false, true},
      {"Stamp NOT BETWEEN '2020-12-28' AND '2020-12-29'", false, false, false},
      {"Day IN ('2019-12-30', '2019-12-31')", false, false, true},
      {"Qty IN (7.5, 8)", false, false, false},
      {"Big IN (1, -2147483649)", false, false, false},
  });
  rec_.SetNull(fQty);
  rec_.SetNull(fPrice);
  rec_.SetNull(fDay);
  rec_.SetNull(fSmall);
  // A NULL column is placed too, but its comparison is expected to go through the reader, so
  // Direct is false throughout. In the last case OR starts with its right operand, Qty <> 7, which
  // is True for a NULL Qty and decides the result.
  check({
      {"Qty = 7", false, false, false},
      {"Qty <> 7", false, false, true},
      {"Qty > 6", false, false, false},
      {"Qty < 8", false, false, false},
      {"7 <> Qty", false, false, true},
      {"Price = 2.5", false, false, false},
      {"Price < 3", false, false, false},
      {"Day > '2019-01-01'", false, false, false},
      {"Day <> '2019-01-01'", false, false, true},
      {"Small < 0", false, false, false},
      {"Code = 1 OR Qty <> 7", false, false, true},
  });
  // A placed column whose bytes are not what the reader gives (a short
  // value) is read through the reader.
  rec_.Fields[fBig - 1].IsNull = false;
  // Big needs eight bytes and gets one. The comparison must not take the missing seven from the
  // record, so it falls back to the reader.
  rec_.Fields[fBig - 1].Bytes.assign("\x01", 1);
  check({{"Big = 1", false, false, true}});
}

// A column compared with a constant through the column reader (the way a
// filter without placed columns answers) agrees with the token-producing
// evaluation for every numeric type, at its extremes, negative, NULL and
// short (fewer bytes than the type's width), under every comparison
// operator and with the column on either side.
TEST_F(EvaluatorTest, ReadColumnComparisonsAgreeWithTheGeneralPath) {
  // The entry NULL in Stored is a marker compared as text, so no listed value may consist of
  // exactly those four bytes.
  struct TColumnCase {
    uint16_t Field;
    const char* Name;
    std::vector<std::string> Stored;  // value bytes; "NULL" for a NULL column
    std::vector<const char*> Constants;
  };
  auto bytes = [](auto v) { return std::string(reinterpret_cast<const char*>(&v), sizeof v); };
  // Besides the limits of each type, the constants include ones that the type cannot hold: 70000
  // for 16 bits, -1 for an unsigned column, 7.5 for an integer. The single byte FF stored in Qty
  // is compared with both -1 and 255, so the two ways differ if they extend a short value
  // differently.
  const std::vector<TColumnCase> cases = {
      {fQty,
       "Qty",
       {bytes(INT32_MIN), bytes(int32_t{-1}), bytes(int32_t{0}), bytes(int32_t{7}),
        bytes(INT32_MAX), "NULL", std::string("\xFF", 1)},
       {"-2147483648", "-1", "0", "7", "2147483647", "255", "7.5", "-3000000000"}},
      {fSmall,
       "Small",
       {bytes(int16_t{-32768}), bytes(int16_t{-1}), bytes(int16_t{0}), bytes(int16_t{32767}),
        "NULL"},
       {"-32768", "-1", "0", "32767", "70000"}},
      {fCode,
       "Code",
       {bytes(uint16_t{0}), bytes(uint16_t{1}), bytes(uint16_t{65535}), "NULL"},
       {"0", "1", "65535", "-1"}},
      {fBig,
       "Big",
       {bytes(INT64_MIN), bytes(int64_t{-1}), bytes(int64_t{0}), bytes(INT64_MAX), "NULL"},
       {"-9223372036854775808", "-1", "0", "9223372036854775807", "-2147483649"}},
      {fDay,
       "Day",
       {bytes(DayNo(2019, 12, 31)), bytes(int32_t{1}), "NULL"},
       {"'2019-12-31'", "'2019-12-30'", "'0001-01-01'"}},
      {fTime, "T", {bytes(int32_t{0}), bytes(int32_t{86399999}), "NULL"}, {"'00:00:00'", "'12:00:00'"}},
      {fPrice,
       "Price",
       {bytes(-2.5), bytes(0.0), bytes(2.5), "NULL"},
       {"-2.5", "0", "2.5", "2", "-3"}},
      {fStamp, "Stamp", {bytes(0.0), bytes(DayNo(2020, 12, 28) * 86400000.0), "NULL"},
       {"'2020-12-28'", "'2020-12-27 23:59:59'"}},
  };
  const char* operators[] = {"=", "<>", ">", "<", ">=", "<="};
  for (const TColumnCase& column : cases) {
    for (const std::string& stored : column.Stored) {
      if (stored == "NULL") {
        rec_.SetNull(column.Field);
      } else {
        rec_.Fields[column.Field - 1].IsNull = false;
        rec_.Fields[column.Field - 1].Bytes = stored;
      }
      for (const char* constant : column.Constants) {
        for (const char* op : operators) {
          for (const bool columnLeft : {true, false}) {
            // The operator is not turned round when the constant stands on the left, so 7 > Qty is
            // tested as a condition of its own.
            const std::string text = columnLeft
                                         ? std::string(column.Name) + " " + op + " " + constant
                                         : std::string(constant) + " " + op + " " + column.Name;
            SCOPED_TRACE(text + " stored " + std::to_string(stored.size()) + " bytes");
            TExpTreeHolder parsed(Parse(text, true));
            TTokenHolder v(
                EvaluateExpression(parsed.get(), &rec_, nullptr, &TFakeRecord::Read, 0, 0));
            // The expected answer comes from the token-producing evaluation and not from a list.
            // The test therefore shows that the ways agree; the correct values are fixed by the
            // tables of the other tests.
            const bool expected = values::LoadFlag(*v) != 0;
            EXPECT_EQ(EvaluateCondition(parsed.get(), &rec_, nullptr, &TFakeRecord::Read, 0, 0),
                      expected);
            TExpTreeHolder prepared(
                PrepareFilterTree(parsed.get(), nullptr, &TFakeRecord::Read, 0, 0, false, false));
            EXPECT_EQ(EvaluateCondition(prepared.get(), &rec_, nullptr, &TFakeRecord::Read, 0, 0),
                      expected);
          }
        }
      }
    }
  }
  // A column whose descriptor gives fewer bytes than its type's width: the
  // reader hands over that many, and both ways read them alike.
  TFakeColumns narrow({{"Narrow", eftInteger, 0, 2, 0, ""}});
  TFakeRecord record(1);
  for (const std::string& stored : {bytes(int16_t{-1}), bytes(int16_t{300}), std::string("\x07", 1)}) {
    record.Fields[0].IsNull = false;
    record.Fields[0].Bytes = stored;
    for (const char* text : {"Narrow = 0", "Narrow > 0", "Narrow = 65535", "Narrow < 300",
                             "Narrow <= 300", "7 = Narrow", "Narrow <> 7"}) {
      SCOPED_TRACE(text);
      TExpTreeHolder parsed(
          test::ParseCheckedFilter(narrow, text, pfPredicates | pfAggregates, true));
      TTokenHolder v(EvaluateExpression(parsed.get(), &record, nullptr, &TFakeRecord::Read, 0, 0));
      EXPECT_EQ(EvaluateCondition(parsed.get(), &record, nullptr, &TFakeRecord::Read, 0, 0),
                values::LoadFlag(*v) != 0);
    }
  }
}

// LIKE and = both ignore the accent in canción, but case still counts, and n with tilde is a
// separate letter that sorts after n. Under language 0, 'a' < 'B' is still True, although the byte
// of a is the larger one.
TEST_F(EvaluatorTest, LikeUnderSpanishIgnoresAccentsNotCase) {
  Table(
      {
          {"'canci\xF3n' LIKE 'cancion'", "True"},
          {"'cancion' LIKE '%ci\xF3n'", "True"},
          {"'Canci\xF3n' LIKE 'c%'", "False"},
          {"'a\xF1o' LIKE 'ano'", "False"},  // n with tilde is a letter of its own
          {"'abc' LIKE 'a_c'", "True"},
      },
      kSpanish);
  Table(
      {
          {"'canci\xF3n' = 'cancion'", "True"},  // comparisons ignore accents
          {"'a' < 'B'", "True"},
          {"'Zorro' > 'zorro'", "True"},  // and keep case
          {"'\xF1u' > 'nz'", "True"},
          {"UPPER('a\xF1o')", "'A\xD1O'"},
      },
      kSpanish);
  // Language 0 compares bytes in LIKE, by the locale elsewhere.
  EXPECT_EQ(Eval("'a' < 'B'"), "True");
  EXPECT_EQ(Eval("'canci\xF3n' LIKE 'cancion'"), "False");
}

// LIKE against a plain recursive matcher over random texts and patterns: '%' runs anywhere (leading, trailing, doubled, between pieces
// that repeat in the text), '_' mixed in or not, bytes under language 0 and
// the accent-blind letters of Spanish ('o' and its accented form alike).
TEST(LikePattern, AgreesWithAReferenceMatcher) {
  struct TReference {
    bool Spanish;
    bool Equal(char p, char t) const {
      auto base = [this](char c) { return Spanish && c == '\xF3' ? 'o' : c; };
      return base(p) == base(t);
    }
    // matches[t][p]: whether the text from t on matches the pattern from p on.
    bool Match(std::string_view text, std::string_view pattern) const {
      const size_t n = text.size();
      const size_t m = pattern.size();
      std::vector<std::vector<char>> matches(n + 1, std::vector<char>(m + 1, 0));
      // Only the empty rest of the text matches the empty rest of the pattern. The other entries
      // of this last column stay 0, so text left over means no match.
      matches[n][m] = 1;
      // The table is filled from the ends backwards, because an entry needs the next text position
      // and the next pattern position.
      for (size_t t = n + 1; t-- > 0;) {
        for (size_t p = m; p-- > 0;) {
          if (pattern[p] == '%') {
            // The % either stands for nothing more and the pattern moves on, or it takes one
            // character and stays in force.
            matches[t][p] = matches[t][p + 1] || (t < n && matches[t + 1][p]);
          } else {
            // The test t < n comes first; at the end of the text it prevents a read past text and
            // past the last row.
            matches[t][p] = t < n && (pattern[p] == '_' || Equal(pattern[p], text[t])) &&
                            matches[t + 1][p + 1];
          }
        }
      }
      return matches[0][0] != 0;
    }
  };
  const char textChars[] = {'a', 'b', 'o', '\xF3'};
  // % appears twice to be drawn more often. _ must stay last, since the loop leaves it out by
  // shortening the range by one.
  const char patternChars[] = {'a', 'b', 'o', '\xF3', '%', '%', '_'};
  std::mt19937 random(11);
  for (const uint16_t language : {uint16_t(0), kSpanish}) {
    const TReference reference{language != 0};
    for (int i = 0; i < 20000; ++i) {
      // Some texts long enough to be searched sixteen places at a time.
      std::string text(random() % (i % 4 == 0 ? 48 : 9), 'a');
      for (char& c : text) c = textChars[random() % std::size(textChars)];
      std::string pattern(random() % 8, '%');
      // Half the patterns without '_', which take another way.
      const size_t choices = std::size(patternChars) - (i % 2 == 0 ? 1 : 0);
      for (char& c : pattern) c = patternChars[random() % choices];
      ASSERT_EQ(MatchLikePattern(language, 0, text, pattern), reference.Match(text, pattern))
          << "language " << language << ": '" << text << "' LIKE '" << pattern << "'";
    }
  }
}

// Reading Name raises, so a correct result proves that the operand holding it was skipped. Name
// stands on the left of AND and OR because the right operand is evaluated first; with Qty = 7 on
// the right of AND, the left one is needed and the error appears.
TEST_F(EvaluatorTest, SkipsWhatCannotChangeTheResult) {
  rec_.Failing = {fName};
  Table({
      {"Name = 'x' AND Qty = 0", "False"},
      {"Name = 'x' OR Qty = 7", "True"},
      {"IF(Qty = 7, 1, LENGTH(Name))", "1"},
      {"IFNULL(Qty, LENGTH(Name), 2)", "2"},
      {"COALESCE(Qty, LENGTH(Name))", "7"},
      {"Qty BETWEEN 8 AND LENGTH(Name)", "False"},
  });
  // And the failing column does fail when it is reached.
  EXPECT_EQ(Eval("Name = 'x' AND Qty = 7"), "error: column read that should not happen");
}

// Evaluates with neither a record nor a reader. The tokens taken before the exception must still
// go back to the pool, which TearDown checks.
TEST_F(EvaluatorTest, ColumnWithoutReader) {
  TExpTreeHolder t(Parse("Qty + 1"));
  auto raised =
      Catch([&] { TTokenHolder v(EvaluateExpression(t.get(), nullptr, nullptr, nullptr, 0, 0)); });
  EXPECT_TRUE(raised.Raised);
  EXPECT_EQ(raised.Code, ORDO_SQLPARSE);
  EXPECT_EQ(raised.Message, "Internal error: Column 'Qty' specified illegally");
  // A string constant resolved as a column name keeps its own text.
  TExpTreeHolder s(Parse("'Name'"));
  ASSERT_EQ(s->Kind, ekColumn);
  ASSERT_TRUE(s->FromStringConstant);
  TTokenHolder v(EvaluateExpression(s.get(), nullptr, nullptr, nullptr, 0, 0));
  EXPECT_EQ(v->StringValue(), "Name");
}

// The cursor is reached through the source that the reader puts in the column's token. Without a
// source the search functions give False and 0 and raise nothing; with one, the answers come from
// the fake cursor.
TEST_F(EvaluatorTest, CursorFunctionsThroughTheSource) {
  TFakeCursor cursor;
  cursor.LastAutoInc = 41;
  TFakeEvaluationSource own(&cursor, false);
  rec_.SetText(fMemo, "the red fox and the red hen");
  // Without a source table: False and 0.
  EXPECT_EQ(Eval("TEXTSEARCH('red' IN Memo)"), "False");
  EXPECT_EQ(Eval("TEXTOCCURS('red' IN Memo)"), "0");
  rec_.Source = &own;
  EXPECT_EQ(Eval("TEXTSEARCH('red' IN Memo)"), "True");
  EXPECT_EQ(Eval("TEXTSEARCH('blue' IN Memo)"), "False");
  EXPECT_EQ(Eval("TEXTOCCURS('red' IN Memo)"), "2");
  // The two TEXTSEARCH texts reach the cursor twice each and TEXTOCCURS once, which makes the 5
  // below. The evaluations made before the source was set add nothing.
  EXPECT_EQ(cursor.LastFieldNo, fMemo);
  EXPECT_EQ(cursor.SearchCalls, 5);  // each boolean is also evaluated as a condition
  // LASTAUTOINC reads only an SQL source table: 0 in a filter.
  TExpTreeHolder t(NewExpToken());
  t->Kind = ekFunction;
  t->Code = eoLastAutoInc;
  t->DataType = eftInteger;
  t->SetValueSize(4);
  t->SourceTable = &own;
  {
    TTokenHolder v(EvaluateExpression(t.get(), nullptr, nullptr, nullptr, 0, 0));
    EXPECT_EQ(Render(*v), "0");
  }
  TFakeEvaluationSource sql(&cursor, true);
  t->SourceTable = &sql;
  TTokenHolder v(EvaluateExpression(t.get(), nullptr, nullptr, nullptr, 0, 0));
  EXPECT_EQ(Render(*v), "41");
}

// The sub-select offers 3 and 5. Each evaluation passes the tested value to the query as a filter
// and decides by the number of records left, so four evaluations give four filter calls.
TEST_F(EvaluatorTest, InSubSelectFiltersTheQueryAndCounts) {
  TFakeSubSelect query;
  query.Values = {3, 5};
  // Builds the predicate by hand: argument 0 is the constant to look for and argument 1 the
  // sub-select node that refers to the query.
  auto build = [&](uint8_t code, int32_t value) {
    TExpToken* p = NewExpToken();
    p->Kind = ekPredicate;
    p->Code = code;
    p->DataType = eftBoolean;
    p->SetValueSize(2);
    TExpToken* v = NewExpToken();
    v->Kind = ekConstant;
    v->DataType = eftInteger;
    v->SetValueSize(4);
    values::Store<int32_t>(v->Value, value);
    TExpToken* s = NewExpToken();
    s->Kind = ekSubSelect;
    s->SubQuery = &query;
    s->DataType = eftInteger;
    s->SetValueSize(4);
    p->SetArgument(0, v);
    p->SetArgument(1, s);
    return p;
  };
  for (auto [code, value, expected] :
       {std::tuple{eoInSubSelect, 5, "True"}, std::tuple{eoInSubSelect, 4, "False"},
        std::tuple{eoNotInSubSelect, 4, "True"}, std::tuple{eoNotInSubSelect, 3, "False"}}) {
    TExpTreeHolder t(build(code, value));
    TTokenHolder v(EvaluateExpression(t.get(), nullptr, nullptr, nullptr, 0, 0));
    EXPECT_EQ(Render(*v), expected) << value;
  }
  EXPECT_EQ(query.FilterCalls, 4);
}

// First a binary operator without operands, then, in the same token, a function without arguments.
// Both must raise the filter error before a missing operand is used.
TEST_F(EvaluatorTest, MalformedTreesRaiseInsteadOfCrashing) {
  TExpTreeHolder t(NewExpToken());
  t->Kind = ekBinary;
  t->Code = eoAdd;
  auto raised =
      Catch([&] { TTokenHolder v(EvaluateExpression(t.get(), nullptr, nullptr, nullptr, 0, 0)); });
  EXPECT_TRUE(raised.Raised);
  EXPECT_EQ(raised.Code, ORDO_INVALIDFILTER);
  EXPECT_EQ(raised.Message, "Malformed expression tree");
  t->Kind = ekFunction;
  t->Code = eoSubstring;
  raised =
      Catch([&] { TTokenHolder v(EvaluateExpression(t.get(), nullptr, nullptr, nullptr, 0, 0)); });
  EXPECT_TRUE(raised.Raised);
  EXPECT_EQ(raised.Code, ORDO_INVALIDFILTER);
  EXPECT_EQ(raised.Message, "Malformed expression tree");
}

// REPLACE('a' WITH Text IN Subject) over texts of 'a's only: the result has
// |Text| x |Subject| characters, so a few nested calls reach gigabytes while
// their operands stay small.
std::string AsOf(int32_t n) {
  return "'" + std::string(static_cast<size_t>(n), 'a') + "'";
}
// Each a of the subject is replaced by the whole text, so the lengths multiply: 16 and 16 give
// 256. The calls nest because the result again consists of a's only.
std::string Spread(const std::string& text, const std::string& subject) {
  return "REPLACE('a' WITH " + text + " IN " + subject + ")";
}

// Lengths multiply from 256 to 65536, and then to 2^32 or, with a subject of 32768, to 2^31. The
// length of 65536 is checked first to show that the building blocks themselves evaluate; the
// larger texts must then raise.
TEST_F(EvaluatorTest, TextsBeyondTheLargestValueRaiseBeforeAnythingIsAllocated) {
  const std::string a256 = Spread(AsOf(16), AsOf(16));  // 256 characters
  const std::string a64k = Spread(a256, a256);          // 65536
  EXPECT_EQ(Eval("LENGTH(" + a64k + ")"), "65536");
  struct {
    std::string Text;
    const char* Why;
  } cases[] = {
      // 2^32 characters: a REPLACE result that once came back as NULL.
      {"LENGTH(" + Spread(a64k, a64k) + ")", "replaced text of 4 GB"},
      {Spread(a64k, a64k) + " = 'a'", "the same inside a condition"},
      {"LENGTH(" + Spread(a64k, AsOf(32768)) + " || 'a')", "replaced text of 2 GB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Why);
    auto raised = Catch([&] {
      TExpTreeHolder t(Parse(c.Text));
      TTokenHolder v(EvaluateExpression(t.get(), &rec_, nullptr, &TFakeRecord::Read, 0, 0));
    });
    EXPECT_TRUE(raised.Raised);
    EXPECT_EQ(raised.Code, ORDO_INVALIDBLOBLEN);
  }
  // Two memo values of 1 GB joined: the sizes of the operands no longer add
  // up in 32 bits. The reader sizes each memo token as a 1 GB value holding
  // a short text (its zero pages are never touched).
  struct TSizedMemo {
    int32_t Size;
    // Stands in for a column reader and serves any column with the same value: a size taken from
    // the record, and the text ab with its zero byte.
    static void Read(TExpressionOwner*, void* record, TExpToken& token) {
      token.SetValueSize(static_cast<TSizedMemo*>(record)->Size);
      std::memcpy(token.Value, "ab", 3);
      token.IsNull = false;
    }
  };
  TExpTreeHolder joined(Parse("Memo || Memo"));
  // Shows the sizing on a small scale first: two values of 2^20 + 1 bytes share one zero byte when
  // joined, which gives 2^21 + 1, however short the texts inside are.
  TSizedMemo memo{(1 << 20) + 1};
  TTokenHolder small(EvaluateExpression(joined.get(), &memo, nullptr, &TSizedMemo::Read, 0, 0));
  EXPECT_EQ(small->StringValue(), "abab");
  EXPECT_EQ(small->ValueSize, (1 << 21) + 1);
  // Now the joined size would be 2^31 + 1 = 2147483649, above the largest signed 32-bit number,
  // 2147483647.
  memo.Size = (1 << 30) + 1;
  EXPECT_EQ(
      Catch([&] {
        TTokenHolder v(EvaluateExpression(joined.get(), &memo, nullptr, &TSizedMemo::Read, 0, 0));
      }).Code,
      ORDO_INVALIDBLOBLEN);
  // A tree prepared for filtering computes its constant parts once: the
  // limit holds there too.
  TExpTreeHolder t(Parse("LENGTH(" + Spread(a64k, a64k) + ") = 1", true));
  EXPECT_EQ(
      Catch([&] {
        TExpTreeHolder prepared(PrepareFilterTree(t.get(), nullptr, nullptr, 0, 0, false, false));
      }).Code,
      ORDO_INVALIDBLOBLEN);
}

// The filter once found by fuzzing: two texts of 30 nested REPLACE('a' WITH
// 'aa' IN ...), 1 GB each, joined. Each half is a value a node holds, so
// both are computed before the join is refused; that takes about 3 GB and
// minutes under the sanitizer, so the replay runs when MARVOLEN_LARGE_VALUES
// is set. The same shape at a bounded size is among the texts the pipeline
// fuzz test grows.
TEST_F(EvaluatorTest, FoundFilterJoiningTwoGigabyteHalvesRaisesTheValueError) {
  if (std::getenv("MARVOLEN_LARGE_VALUES") == nullptr)
    GTEST_SKIP() << "set MARVOLEN_LARGE_VALUES to replay the 3 GB filter";
  std::ifstream in(std::string(ORDO_EXPR_FIXTURES) + "/filter_concat_growth.txt");
  ASSERT_TRUE(in.good());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  auto raised = Catch([&] {
    TExpTreeHolder t(Parse(text));
    TTokenHolder v(EvaluateExpression(t.get(), &rec_, nullptr, &TFakeRecord::Read, 0, 0));
  });
  EXPECT_EQ(raised.Code, ORDO_INVALIDBLOBLEN);
  // Thirty doublings make each half 2^30 characters; two halves and one zero byte are the
  // 2147483649 bytes of the message.
  EXPECT_EQ(raised.Message,
            "Value of 2147483649 bytes exceeds the largest value an expression holds");
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer keeps an installed hook for the rest of the process (a
// second install adds a second hook), so the hook is installed once and
// counts only while counting is switched on.
std::atomic<int64_t> gMallocs{0};
std::atomic<bool> gCounting{false};
// Runs inside the allocator, so it must not allocate anything itself. The switch keeps allocations
// outside the measured stretch out of the count.
void CountMalloc(const volatile void*, size_t) {
  if (gCounting.load(std::memory_order_relaxed)) gMallocs.fetch_add(1, std::memory_order_relaxed);
}
void IgnoreFree(const volatile void*) {}

// Allocations made by f.
template <typename F>
int64_t CountAllocations(F&& f) {
  static const bool installed =
      __sanitizer_install_malloc_and_free_hooks(&CountMalloc, &IgnoreFree) != 0;
  EXPECT_TRUE(installed);
  gMallocs = 0;
  gCounting = true;
  f();
  gCounting = false;
  return gMallocs.load();
}

// Once the pool and the scratch tokens are warm, evaluating a record
// allocates nothing.
TEST_F(EvaluatorTest, NoAllocationsPerRecordOnceWarm) {
  // Together these texts pass through comparisons, LIKE, IN, BETWEEN, text functions, arithmetic,
  // IF and EXTRACT, so that a heap allocation in one of these paths shows up in the count.
  const char* texts[] = {"Qty = 7 AND Name = 'Smith'",
                         "Name LIKE '%it%' OR City IN ('Madrid', 'Sevilla')",
                         "UPPER(SUBSTRING(Name FROM 2 FOR 3)) || City",
                         "Qty * 2 + Price > 3 AND Day > '2019-01-01'",
                         "IF(Qty BETWEEN 1 AND 9, ROUND(Price), ABS(Price))",
                         "EXTRACT(WEEK FROM Day) + LENGTH(Memo)"};
  InitExpTokenPool();  // as the engine's start-up does
  std::vector<std::unique_ptr<TExpTreeHolder>> trees;
  for (const char* t : texts) trees.push_back(std::make_unique<TExpTreeHolder>(Parse(t)));
  auto run = [&] {
    for (auto& t : trees) {
      TTokenHolder v(EvaluateExpression(t->get(), &rec_, nullptr, &TFakeRecord::Read, 0, 0));
      EvaluateCondition(t->get(), &rec_, nullptr, &TFakeRecord::Read, 0, 0);
    }
  };
  // The uncounted runs let the pool and the scratch tokens grow to the sizes that these trees
  // need.
  run();
  run();
  EXPECT_EQ(CountAllocations([&] {
              for (int i = 0; i < 100; ++i) run();
            }),
            0);

  // A column reader that raises gives its scratch token back: records
  // evaluated after failed ones still allocate nothing.
  rec_.Failing = {fName};
  // The first tree has Name on the right of AND, the side evaluated first, so each of the five
  // evaluations raises while reading it.
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(Catch([&] {
                  EvaluateCondition(trees[0]->get(), &rec_, nullptr, &TFakeRecord::Read, 0, 0);
                }).Raised);
  }
  // The failing column is cleared before counting, as run would otherwise raise.
  rec_.Failing.clear();
  EXPECT_EQ(CountAllocations([&] {
              for (int i = 0; i < 10; ++i) run();
            }),
            0);
}
#endif

}  // namespace
}  // namespace ordo
