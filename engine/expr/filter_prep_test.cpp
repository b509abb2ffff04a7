/*
 * Tests filter preparation from three sides: the shape of the prepared tree, the type and value of
 * folded constants, and the answers it gives on records. The fixture parses and type-checks a
 * filter text against a fixed set of fake columns, prepares it, and compares the token count
 * before and after each test to detect leaks. Shapes and constants are checked against tables,
 * while equivalence is checked by evaluating the original and the prepared tree on the same
 * generated records. The last tests cover the untouched input tree and an error raised halfway
 * through.
 */
#include "engine/expr/filter_prep.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "engine/expr/expression_parser.h"
#include "engine/expr/testing/expr_fakes.h"
#include "engine/expr/testing/fake_record.h"
#include "engine/expr/type_check.h"
#include "engine/expr/value_access.h"
#include "engine/files/engine_error.h"
#include "engine/files/field_types.h"
#include "platform/format_settings.h"

namespace ordo {
namespace {

using test::TFakeColumn;
using test::TFakeColumns;
using test::TFakeRecord;

// Field numbers start at 1 and must follow the order of Columns(); the record test uses number - 1
// as an index into the record's fields.
enum : uint16_t { fName = 1, fQty, fPrice, fAmount, fSmall, fDay, fStamp };

std::vector<TFakeColumn> Columns() {
  return {{"Name", eftString, 0, 31, 0, ""},   {"Qty", eftInteger, 0, 4, 0, ""},
          {"Price", eftFloat, 0, 8, 0, ""},    {"Amount", eftBCD, 0, 34, 2, ""},
          {"Small", eftSmallInt, 0, 2, 0, ""}, {"Day", eftDate, 0, 4, 0, ""},
          {"Stamp", eftTimeStamp, 0, 8, 0, ""}};
}

class FilterPrepTest : public ::testing::Test {
 protected:
  // The trees sit in holders local to each test body, so they are gone before TearDown compares
  // the counts.
  void SetUp() override { before_ = ExpTokensInUse(); }
  void TearDown() override { EXPECT_EQ(ExpTokensInUse(), before_) << "tokens not given back"; }

  TExpToken* Parse(std::string_view text) { return test::ParseCheckedFilter(columns_, text); }
  // Owner and reader are null: preparation reads no column, because only column-free subtrees are
  // evaluated.
  TExpToken* Prepare(const TExpToken* tree, bool caseInsensitive = false, bool noPartial = false) {
    return PrepareFilterTree(tree, nullptr, nullptr, 0, 0, caseInsensitive, noPartial);
  }

  TFakeColumns columns_{Columns()};
  int64_t before_ = 0;
};

// One row of the table: the filter and its two options, then what the root of the prepared tree
// must look like. RightText is null where no partial comparison is expected.
struct TShape {
  const char* Filter;
  bool CaseInsensitive;
  bool NoPartial;
  uint8_t Kind;
  uint8_t Code;
  int32_t Prefix;
  bool NoCase;
  const char* RightText;  // the constant compared with (partial comparisons)
};

// The rows come in pairs of rewritten and unchanged forms. 'Smith*' gives prefix 5, but 0 with
// partial comparison turned off; 'Sm%' becomes = with prefix 2, while '%mith', 'S%h', 'S_%', '%'
// and 'S%%' stay LIKE.
TEST_F(FilterPrepTest, PartialComparisonShapes) {
  const TShape shapes[] = {
      {"Name = 'Smith*'", false, false, ekPartial, eoEqual, 5, false, "Smith"},
      {"Name = 'Smith*'", false, true, ekPartial, eoEqual, 0, false, "Smith*"},
      {"Name <> 'Smith*'", false, false, ekPartial, eoNotEqual, 5, false, "Smith"},
      {"Name = 'smith'", true, false, ekPartial, eoEqual, 0, true, "smith"},
      {"Name = 'sm*'", true, false, ekPartial, eoEqual, 2, true, "sm"},
      {"Name = '*'", false, false, ekPartial, eoEqual, 0, false, "*"},
      {"Name = 'smith'", false, false, ekBinary, eoEqual, 0, false, nullptr},
      {"Name > 'Smith*'", false, false, ekBinary, eoGreater, 0, false, nullptr},
      {"Name LIKE 'Sm%'", false, false, ekPartial, eoEqual, 2, false, "Sm"},
      {"Name NOT LIKE 'Sm%'", false, false, ekPartial, eoNotEqual, 2, false, "Sm"},
      {"Name LIKE '%mith'", false, false, ekPredicate, eoLike, 0, false, nullptr},
      {"Name LIKE 'S%h'", false, false, ekPredicate, eoLike, 0, false, nullptr},
      {"Name LIKE 'S_%'", false, false, ekPredicate, eoLike, 0, false, nullptr},
      {"Name LIKE 'Smith'", false, false, ekPredicate, eoLike, 0, false, nullptr},
      {"Name LIKE '%'", false, false, ekPredicate, eoLike, 0, false, nullptr},
      {"Name LIKE 'S%%'", false, false, ekPredicate, eoLike, 0, false, nullptr},
  };
  for (const auto& s : shapes) {
    SCOPED_TRACE(s.Filter);
    TExpTreeHolder t(Parse(s.Filter));
    TExpTreeHolder p(Prepare(t.get(), s.CaseInsensitive, s.NoPartial));
    EXPECT_EQ(p->Kind, s.Kind);
    EXPECT_EQ(p->Code, s.Code);
    // The remaining checks apply to partial nodes only, which also keeps the null RightText of the
    // other rows from being read.
    if (s.Kind != ekPartial) continue;
    EXPECT_EQ(p->PrefixLength, s.Prefix);
    EXPECT_EQ(p->NoCase, s.NoCase);
    EXPECT_TRUE(p->Arguments.empty());
    ASSERT_NE(p->Left, nullptr);
    EXPECT_EQ(p->Left->Kind, ekColumn);
    ASSERT_NE(p->Right, nullptr);
    EXPECT_EQ(p->Right->Kind, ekConstant);
    EXPECT_EQ(p->Right->StringValue(), s.RightText);
    // The size includes the terminating zero, so "Smith" must report 6 even though the token held
    // 'Smith*' before.
    EXPECT_EQ(p->Right->ValueSize, static_cast<int32_t>(std::strlen(s.RightText)) + 1);
    EXPECT_EQ(p->Left->Parent, p.get());
  }
}

// Each row names the type the constant must end up with. 70000 does not fit a 16-bit column and
// stays an integer; 10.005 needs three decimals where Amount has two and stays a float; 2.0 loses
// nothing and becomes an integer.
TEST_F(FilterPrepTest, ConstantsAreFoldedOnlyWhenExact) {
  struct {
    const char* Filter;
    uint8_t Type;
    uint8_t Decimals;
    const char* Value;
  } cases[] = {
      {"Qty = 2 + 3", eftInteger, 0, "5"},    {"Qty = 2.0", eftInteger, 0, "2"},
      {"Qty = 2.5", eftFloat, 0, "2.5"},      {"Small = 70000", eftInteger, 0, "70000"},
      {"Small = 7", eftSmallInt, 0, "7"},     {"Amount > 10", eftBCD, 2, "10"},
      {"Amount > 10.25", eftBCD, 2, "10.25"}, {"Amount > 10.005", eftFloat, 0, "10.005"},
      {"Price < 3", eftFloat, 0, "3"},        {"Qty IN (1.5, 2)", eftFloat, 0, "1.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Filter);
    TExpTreeHolder t(Parse(c.Filter));
    TExpTreeHolder p(Prepare(t.get()));
    // For an IN list, argument 0 is the tested value, so argument 1 is the first item: 1.5 in the
    // last row.
    const TExpToken* k = p->Kind == ekPredicate ? p->GetArgument(1) : p->Right;
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->Kind, ekConstant);
    EXPECT_EQ(k->DataType, c.Type);
    EXPECT_EQ(k->Decimals, c.Decimals);
    std::string v;
    switch (k->DataType) {
      case eftFloat: {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%g", values::FloatOf(*k));
        v = buf;
        break;
      }
      case eftBCD:
        v = std::to_string(static_cast<double>(values::CurrencyOf(*k)) / 10000.0);
        // std::to_string writes six decimals: 10.250000 is cut to 10.25, and 10.000000 to "10.",
        // whose point goes next. The point stops the cut before it reaches the zero of 10.
        v.erase(v.find_last_not_of('0') + 1);
        if (v.back() == '.') v.pop_back();
        break;
      default:
        v = std::to_string(values::IntegerOf(*k));
    }
    EXPECT_EQ(v, c.Value);
  }
}

TEST_F(FilterPrepTest, FunctionArgumentsAndBoundsAreComputedOnce) {
  TExpTreeHolder t(
      Parse("SUBSTRING(Name FROM 1 + 1 FOR 2 * 2) = 'mith' AND Day BETWEEN '2020-01-01' AND "
            "'2020-12-31'"));
  TExpTreeHolder p(Prepare(t.get()));
  // The root is the AND; its left child is the = comparison, whose left operand is the SUBSTRING
  // call.
  const TExpToken* sub = p->Left->Left;
  ASSERT_EQ(sub->Kind, ekFunction);
  EXPECT_EQ(sub->GetArgument(1)->Kind, ekConstant);
  EXPECT_EQ(values::Int32Of(*sub->GetArgument(1)), 2);
  EXPECT_EQ(values::Int32Of(*sub->GetArgument(2)), 4);
  const TExpToken* between = p->Right;
  ASSERT_EQ(between->Kind, ekPredicate);
  // EvaluateConstantAs hands a string back as a string, so this also requires that the checked
  // tree yields dates for the bounds.
  EXPECT_EQ(between->GetArgument(1)->DataType, eftDate);
  EXPECT_EQ(between->GetArgument(2)->Parent, between);
}

// A prepared filter answers exactly as the unprepared one, record by record
// (the '*' wildcard, which preparation gives its meaning, left aside).
TEST_F(FilterPrepTest, PreparedFiltersAnswerAsTheOriginal) {
  const char* filters[] = {"Qty = 2.5",
                           "Qty = 2",
                           "Qty IN (1.5, 2, 3)",
                           "Small = 70000",
                           "Amount > 10.005",
                           "Amount >= 10",
                           "Price < 3",

                           "Name LIKE 'ab%'",
                           "Name NOT LIKE 'a%'",

                           "Qty BETWEEN 1.5 AND 3",
                           "Day >= '2020-02-01'",
                           "Stamp < CAST('2020-02-01' AS TIMESTAMP)",
                           "Day = CAST('2020-02-01' AS TIMESTAMP)"};
  // The fixed seed makes a failing record number repeatable. The values below are picked to lie on
  // or close to the constants in the filters, where an inexact conversion would change the answer.
  std::mt19937 rng(7);
  TFakeRecord rec(Columns().size());
  const char* names[] = {"ab", "abc", "a", "b", "ba", "ab*", "xyz"};
  for (const char* f : filters) {
    SCOPED_TRACE(f);
    TExpTreeHolder t(Parse(f));
    TExpTreeHolder p(Prepare(t.get()));
    for (int i = 0; i < 200; ++i) {
      rec.SetText(fName, names[rng() % 7]);
      rec.Set<int32_t>(fQty, static_cast<int32_t>(rng() % 5));
      rec.Set<double>(fPrice, (rng() % 8) * 0.5);
      TBCD bcd;
      // Amounts run from 8 to 12, with or without an extra 0.01. Were 10.005 rounded to 10.01, a
      // record holding 10.01 would no longer satisfy Amount > 10.005.
      CurrencyToBCD(2, bcd, static_cast<TCurrency>(rng() % 5 + 8) * 10000 + (rng() % 2) * 100);
      rec.Fields[fAmount - 1].IsNull = false;
      rec.Fields[fAmount - 1].Bytes.assign(reinterpret_cast<const char*>(&bcd), sizeof bcd);
      // 4464 is 70000 - 65536, the value 70000 would wrap to in 16 bits; a wrapped constant would
      // match these records.
      rec.Set<int16_t>(fSmall, static_cast<int16_t>(4464 + rng() % 2));
      // The four days from 30 January to 2 February lie on both sides of the 1 February used in
      // the filters.
      const int32_t day = static_cast<int32_t>(platform::EncodeDate(2020, 1, 30)) +
                          platform::kDateDelta + static_cast<int32_t>(rng() % 4);
      rec.Set<int32_t>(fDay, day);
      // A day is 86400000 milliseconds; the optional 3600000 adds one hour, so a stamp is at
      // midnight or just past it.
      rec.Set<double>(fStamp, day * 86400000.0 + (rng() % 2) * 3600000.0);
      // About one record in ten gets a NULL in one of the seven columns, to compare NULL handling
      // as well.
      if (rng() % 10 == 0) rec.SetNull(static_cast<uint16_t>(rng() % 7 + 1));
      const bool a = EvaluateCondition(t.get(), &rec, nullptr, &TFakeRecord::Read, 0, 0);
      const bool b = EvaluateCondition(p.get(), &rec, nullptr, &TFakeRecord::Read, 0, 0);
      ASSERT_EQ(a, b) << "record " << i;
    }
  }
}

TEST_F(FilterPrepTest, InputTreeIsLeftUntouched) {
  TExpTreeHolder t(Parse("Name = 'Sm*' AND Qty IN (1, 2.0) OR Name LIKE 'x%'"));
  TExpTreeHolder before(CopyExpressionTree(t.get()));
  // Ignoring case, together with this filter, takes three rewriting paths at once: the '*' prefix,
  // the conversion of 2.0 in the list, and the LIKE prefix.
  TExpTreeHolder p(Prepare(t.get(), true));
  EXPECT_TRUE(SameExpressionTrees(t.get(), before.get()));
  // Shows that preparation did change something, without which the check above would prove little.
  EXPECT_FALSE(SameExpressionTrees(p.get(), before.get()));
}

TEST_F(FilterPrepTest, ErrorsOfConstantSubtreesPassThrough) {
  // A column without a reader inside what looks constant to nobody: a
  // malformed constant subtree raises, and nothing leaks.
  TExpTreeHolder t(NewExpToken());
  t->Kind = ekBinary;
  t->Code = eoEqual;
  t->Left = NewExpToken();
  t->Left->Kind = ekColumn;
  t->Right = NewExpToken();
  t->Right->Kind = ekUnary;
  t->Right->Code = eoNegate;  // no operand
  // The left column is copied before the right side fails, so the token count in TearDown also
  // covers the release of a partly built tree.
  auto raised = test::Catch([&] { TExpTreeHolder p(Prepare(t.get())); });
  EXPECT_TRUE(raised.Raised);
}

}  // namespace
}  // namespace ordo
