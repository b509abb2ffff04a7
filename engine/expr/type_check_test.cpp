/*
 * Feeds expression texts to the parser, type-checks the resulting trees and compares the outcome
 * with expected dumps, result types or error messages. The fixture supplies a parser set up for a
 * table filter and a fixed column list that serves as the resolver; its helpers run parse, check
 * and report in that order, and tables of cases drive them. Trees are held by scoped holders, and
 * the count of live nodes taken before a test must be reached again after it, on error paths too.
 * Statement-only features are tested with a separate parser bound to a fake statement and query.
 * Further tests cover checking a tree repeatedly, random texts and deep nesting.
 */
#include "engine/expr/type_check.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/expr/expression_parser.h"
#include "engine/expr/operator_types.h"
#include "engine/expr/testing/expr_fakes.h"
#include "engine/files/engine_error.h"
#include "engine/files/field_types.h"
#include "engine/files/text_forms.h"

namespace ordo {
namespace {

using test::Catch;
using test::DumpTree;
using test::TFakeColumn;
using test::TFakeColumns;
using test::TFakeDataQuery;
using test::TFakeQueryStatement;

// The parse flags for texts inside a statement. The fixture's own Parse passes only pfPredicates
// and pfAggregates, so a test that needs a sub-select must use these flags and a parser built on a
// statement.
constexpr uint8_t kAllFlags() {
  return pfAggregates | pfAllColumns | pfPredicates | pfParameters | pfSubSelects;
}

// Each row gives name, data type, subtype, value size and decimals. String sizes count one byte
// more than the length, so Name with 31 holds 30 characters, while Raw, a bytes column, has
// exactly its 6. Expected sizes in the tests below are computed from these numbers, so changing a
// row here changes results there.
std::vector<TFakeColumn> TableColumns() {
  return {
      {"Name", 1, 0, 31, 0, ""},     {"City", 1, 0, 21, 0, ""},      {"A", 1, 0, 11, 0, ""},
      {"B", 1, 0, 11, 0, ""},        {"S11", 1, 0, 11, 0, ""},       {"S31", 1, 0, 31, 0, ""},
      {"S21", 1, 0, 21, 0, ""},      {"Last Name", 1, 0, 21, 0, ""}, {"Active", 4, 0, 2, 0, ""},
      {"Qty", 6, 0, 4, 0, ""},       {"Price", 7, 0, 8, 0, ""},      {"Amount", 8, 0, 34, 2, ""},
      {"OrderDate", 2, 0, 4, 0, ""}, {"T", 10, 0, 4, 0, ""},         {"TS", 11, 0, 8, 0, ""},
      {"Memo", 3, 22, 8, 0, ""},     {"Pic", 3, 23, 8, 0, ""},       {"Code", 12, 0, 2, 0, ""},
      {"Big", 18, 0, 8, 0, ""},      {"Small", 5, 0, 2, 0, ""},      {"Raw", 9, 0, 6, 0, ""}};
}

// The error code and table name given to the parser here are the same ones CheckTree hands to the
// checker. That lets Check assert one code and one table for an error, whichever of the two stages
// raised it.
class TypeCheckTest : public ::testing::Test {
 protected:
  // The node count is taken before the test body runs and compared after its locals are gone. A
  // tree kept in a fixture member would still be alive in TearDown and be counted as not given
  // back, so trees belong in local holders.
  void SetUp() override {
    before_ = ExpTokensInUse();
    p_.ErrorCode = ORDO_INVALIDFILTER;
    p_.ErrorTableName = "Temas";
    p_.ContextName = "filter expression";
  }
  void TearDown() override { EXPECT_EQ(ExpTokensInUse(), before_) << "nodes not given back"; }

  // Returns a tree the caller must put into a TExpTreeHolder at once. NextToken has to run after
  // SetText and before the parse, because it reads the first token the parser starts from.
  TExpToken* Parse(std::string_view text) {
    p_.SetText(text);
    p_.NextToken();
    return p_.ParseWholeExpression(pfPredicates | pfAggregates);
  }
  // The null before root is the parent, as a whole expression has none. With resolver false the
  // checker gets no lookup function at all, which differs from resolveStrings false, where
  // unquoted names are still looked up.
  void CheckTree(TExpToken* root, bool resolveStrings = true, bool condition = true,
                 bool resolver = true) {
    CheckExpressionTypes(ORDO_INVALIDFILTER, "", "Temas", resolveStrings, condition,
                         resolver ? &TFakeColumns::Resolve : nullptr, &columns_, nullptr, root,
                         "filter expression");
  }
  // The checked tree's dump, or "error: <message>".
  std::string Check(std::string_view text, bool resolveStrings = true, bool condition = true,
                    bool resolver = true) {
    // Declared outside the lambda so the dump outlives the tree, whose holder is inside. When
    // parsing or checking raises, unwinding destroys the holder, and the nodes are returned before
    // TearDown counts them.
    std::string out;
    auto raised = Catch([&] {
      TExpTreeHolder t(Parse(text));
      CheckTree(t.get(), resolveStrings, condition, resolver);
      out = DumpTree(t.get());
    });
    if (raised.Raised) {
      EXPECT_EQ(raised.Code, ORDO_INVALIDFILTER);
      EXPECT_EQ(raised.Table, "Temas");
      return "error: " + raised.Message;
    }
    return out;
  }
  struct TTyped {
    uint8_t type, subType;
    int32_t size;
    uint8_t decimals;
  };
  // Checks with the condition context off, so a bare boolean root keeps its own node rather than
  // becoming a comparison with TRUE. Errors are not caught here, so a text that is refused fails
  // the calling test instead of yielding a type.
  TTyped Typed(std::string_view text) {
    TExpTreeHolder t(Parse(text));
    CheckTree(t.get(), true, false);
    return {t->DataType, t->SubType, t->ValueSize, t->Decimals};
  }

  // Text -> type, subtype, size and decimals of the checked root.
  struct TTypeCase {
    const char* text;
    uint8_t type, subType;
    int32_t size;
    uint8_t decimals;
  };
  // Takes the array by reference so that N is deduced and the range loop works; as a pointer
  // parameter the length would be lost. The source text is streamed into each expectation so that
  // a failure names its row.
  template <size_t N>
  void ExpectTypes(const TTypeCase (&cases)[N]) {
    for (const auto& c : cases) {
      const TTyped t = Typed(c.text);
      EXPECT_EQ(t.type, c.type) << c.text;
      EXPECT_EQ(t.subType, c.subType) << c.text;
      EXPECT_EQ(t.size, c.size) << c.text;
      EXPECT_EQ(t.decimals, c.decimals) << c.text;
    }
  }

  TFakeColumns columns_{TableColumns()};
  TExpressionParser p_;
  int64_t before_ = 0;
};

TEST_F(TypeCheckTest, StringConstantsStandForColumnNames) {
  struct TCase {
    const char* text;
    const char* dump;
  };
  // When both sides of an operator are quoted column names, the left one becomes the column and
  // the right one goes back to being a constant. When one side is already a real column, the
  // quoted side stays a constant whichever side it is on, as in 'B' = A. The rule reaches through
  // functions: of UPPER('Name') = UPPER('City') only Name is resolved. In 'A' || 'B' = 'x' the
  // inner || settles the pair first, giving A and 'B'.
  const TCase cases[] = {
      {"Name = 'Smith'", "(= Name 'Smith')"},
      {"'Name' = 'Smith'", "(= Name 'Smith')"},
      {"A = 'B'", "(= A 'B')"},
      {"'B' = A", "(= 'B' A)"},
      {"'B' = 'A'", "(= B 'A')"},
      {"'City' = 'Name'", "(= City 'Name')"},
      {"'Last Name' = 'Smith'", "(= Last Name 'Smith')"},
      {"'A' || 'B' = 'x'", "(= (|| A 'B') 'x')"},
      {"UPPER('Name') = UPPER('City')", "(= (UPPER Name) (UPPER 'City'))"},
      {"'' = Name", "(= '' Name)"},
  };
  for (const auto& c : cases) EXPECT_EQ(Check(c.text), c.dump) << c.text;
  // Turning off string resolution and passing no resolver have the same effect on quoted names:
  // both stay constants.
  EXPECT_EQ(Check("'Name' = 'Smith'", false), "(= 'Name' 'Smith')");
  EXPECT_EQ(Check("'Name' = 'Smith'", true, true, false), "(= 'Name' 'Smith')");

  // A reverted constant gets its own type and size back.
  TExpTreeHolder t(Parse("'B' = 'A'"));
  CheckTree(t.get());
  EXPECT_EQ(t->Right->Kind, ekConstant);
  // One character plus the extra byte, 1 + 1 = 2. A size of 11 here would mean that the size of
  // column A, found during the lookup, was left on the node after it was turned back into a
  // constant.
  EXPECT_EQ(t->Right->ValueSize, 2);
  EXPECT_EQ(t->Right->StringValue(), "A");
  EXPECT_TRUE(t->Right->ColumnName.empty());
  EXPECT_EQ(t->Left->Kind, ekColumn);
  // The node that became a column keeps the mark that it was written as a quoted string, so it can
  // still be told apart from a plain column name.
  EXPECT_TRUE(t->Left->FromStringConstant);
  EXPECT_EQ(t->Left->ValueSize, 11);

  // The join analysis keeps both sides as columns.
  TExpTreeHolder j(Parse("'B' = 'A'"));
  // Set by hand between parsing and checking, on the comparison itself. With it set the right side
  // is not turned back, so the same text that gave (= B 'A') above now gives two columns.
  j->JoinAnalysed = 1;
  CheckTree(j.get());
  EXPECT_EQ(DumpTree(j.get()), "(= B A)");
}

TEST_F(TypeCheckTest, DateAndTimeLiteralsAreConverted) {
  TExpTreeHolder t(Parse("OrderDate > '2003-12-31' AND '13:05' < T AND TS = '2003-07-04 13:05'"));
  CheckTree(t.get());
  // AND groups to the left, so the tree is ((date AND time) AND timestamp). The first comparison
  // is therefore two steps down on the left, the second is the right child of the inner AND, and
  // the third hangs directly below the root.
  const TExpToken* date = t->Left->Left->Right;
  EXPECT_EQ(date->DataType, eftDate);
  EXPECT_EQ(date->ValueSize, 4);
  int32_t day = 0;
  // The converted value sits in the node's raw byte buffer as a 4-byte number. Copying it out
  // avoids reading the buffer through an int32_t pointer, which has alignment and aliasing rules
  // of its own.
  std::memcpy(&day, date->Value, 4);
  EXPECT_EQ(day, FixedTextToDayNumber("2003-12-31"));
  const TExpToken* time = t->Left->Right->Left;
  EXPECT_EQ(time->DataType, eftTime);
  int32_t ms = 0;
  std::memcpy(&ms, time->Value, 4);
  // Times are milliseconds since midnight: 13:05 is 13 * 60 + 5 = 785 minutes, or 47100000. The
  // literal stands on the left of its operator here, so conversion must work from either side.
  EXPECT_EQ(ms, (13 * 60 + 5) * 60000);
  EXPECT_EQ(t->Right->Right->DataType, eftTimeStamp);
  EXPECT_EQ(t->Right->Right->ValueSize, 8);

  TExpTreeHolder between(Parse("OrderDate BETWEEN '2003-01-01' AND '2003-12-31'"));
  CheckTree(between.get());
  // Argument 0 is the tested expression and arguments 1 and 2 are the bounds, which must be
  // converted separately.
  EXPECT_EQ(between->Arguments[1]->DataType, eftDate);
  EXPECT_EQ(between->Arguments[2]->DataType, eftDate);

  const std::string expected =
      "error: Date, time, or timestamp expression expected, instead found ";
  // Only the year-month-day order is taken as a date, and the message quotes the literal as
  // written. With several literals the message names the one that failed: the IN list reports 'x'
  // although its first element is a good date.
  EXPECT_EQ(Check("OrderDate > '31/12/2003'"), expected + "'31/12/2003' in filter expression");
  EXPECT_EQ(Check("OrderDate IN ('2003-01-01', 'x')"), expected + "'x' in filter expression");
  EXPECT_EQ(Check("OrderDate NOT BETWEEN 'a' AND '2003-01-01'"),
            expected + "'a' in filter expression");
  // A string column meeting a date constant is converted too, and fails.
  EXPECT_EQ(Check("Name = CURRENT_DATE"), expected + "'Name' in filter expression");
  // Unlike CURRENT_DATE in the case before, a date column on the other side does not make the
  // checker try to convert the string column, so the pair ends in the ordinary type mismatch.
  EXPECT_EQ(
      Check("Name = OrderDate"),
      "error: Type mismatch between column 'Name' and column 'OrderDate' in filter expression");
}

TEST_F(TypeCheckTest, BooleanConditionsAreComparedWithTrue) {
  struct TCase {
    const char* text;
    const char* dump;
  };
  // The letter case in the dumps is significant: True is the constant added by the checker, TRUE
  // or FALSE is one written in the text. Operands of AND, OR and NOT are wrapped as well as the
  // root, including a quoted name that resolves to a boolean column. The first argument of IF, a
  // side of an existing comparison and a node that is itself a comparison are left alone; wrapping
  // Qty > 0 again would give (= (> Qty 0) True).
  const TCase cases[] = {
      {"Active", "(= Active True)"},
      {"NOT Active", "(NOT (= Active True))"},
      {"Active AND Qty > 0", "(AND (= Active True) (> Qty 0))"},
      {"Active OR 'Active'", "(OR (= Active True) (= Active True))"},
      {"IF(Active, 1, 0) = 1", "(= (IF Active 1 0) 1)"},
      {"IF(Qty > 1, TRUE, FALSE)", "(= (IF (> Qty 1) TRUE FALSE) True)"},
      {"COALESCE(Active, FALSE)", "(= (COALESCE Active FALSE) True)"},
      {"Active = FALSE", "(= Active FALSE)"},
      {"CAST(Small AS BOOLEAN)", "(= (CAST Small) True)"},
      {"TEXTSEARCH('w' IN Memo)", "(= (TEXTSEARCH 'w' Memo) True)"},
      {"Qty > 0", "(> Qty 0)"},
  };
  for (const auto& c : cases) EXPECT_EQ(Check(c.text), c.dump) << c.text;
  // Without the condition context neither the root nor the operand of NOT is wrapped.
  EXPECT_EQ(Check("Active", true, false), "Active");
  EXPECT_EQ(Check("NOT Active", true, false), "(NOT Active)");
  // COALESCE wraps without regard to the condition context.
  EXPECT_EQ(Check("COALESCE(Active, FALSE)", true, false), "(= (COALESCE Active FALSE) True)");

  TExpTreeHolder t(Parse("NOT Active"));
  CheckTree(t.get());
  // The wrap reuses the node that was the column: it turns into the comparison, keeps its address
  // and its link to NOT, and the column moves to a copy on its left. That is why the column name
  // must be gone from this node and present on the left child, and why pointers to it held
  // elsewhere stay valid.
  const TExpToken* eq = t->Left;
  EXPECT_EQ(eq->Kind, ekBinary);
  EXPECT_EQ(eq->Code, eoEqual);
  EXPECT_EQ(eq->DataType, eftBoolean);
  EXPECT_EQ(eq->ValueSize, 2);
  EXPECT_EQ(eq->Parent, t.get());
  EXPECT_TRUE(eq->ColumnName.empty());
  EXPECT_EQ(eq->Left->Parent, eq);
  EXPECT_EQ(eq->Left->ColumnName, "Active");
  EXPECT_EQ(eq->Right->Parent, eq);
  EXPECT_EQ(eq->Right->Text, "True");
  EXPECT_EQ(eq->Right->Value[0], 1);

  // The moved arguments of a wrapped function hang below the copy.
  TExpTreeHolder ts(Parse("TEXTSEARCH('w' IN Memo)"));
  CheckTree(ts.get());
  // The arguments now belong to the copy, so their Parent must have moved with them. A Parent
  // still naming ts would point at the comparison, which is no longer the function.
  EXPECT_EQ(ts->Left->Arguments[1]->Parent, ts->Left);
}

TEST_F(TypeCheckTest, OperatorResultTypes) {
  // Concatenation adds the sizes and drops one of the two extra bytes: Name || City is 31 + 21 - 1
  // = 51, A || 'hello' is 11 + 6 - 1 = 16, and with a memo 31 + 8 - 1 = 38. Dividing integers
  // gives a float. Division of a BCD and a float gives a float, while an integer divided by a BCD
  // stays BCD with its decimals. A difference of two timestamps is a float, but timestamp minus
  // date is an integer. Subtype 21, money, survives addition from either side, but subtraction
  // only from the left.
  const TTypeCase cases[] = {
      {"Qty + 1", 6, 0, 4, 0},
      {"Code + Small", 6, 0, 4, 0},
      {"Big + Qty", 18, 0, 8, 0},
      {"Qty / 2", 7, 0, 8, 0},
      {"Qty * Price", 7, 0, 8, 0},
      {"Amount + 1", 8, 0, 34, 2},
      {"Amount / Price", 7, 0, 8, 0},
      {"Qty / Amount", 8, 0, 34, 2},
      {"OrderDate - OrderDate", 6, 0, 4, 0},
      {"OrderDate + 1", 2, 0, 4, 0},
      {"1 + OrderDate", 2, 0, 4, 0},
      {"T - T", 6, 0, 4, 0},
      {"TS - OrderDate", 6, 0, 4, 0},
      {"TS - TS", 7, 0, 8, 0},
      {"TS + Qty", 11, 0, 8, 0},
      {"Name || City", 1, 0, 51, 0},
      {"A || 'hello'", 1, 0, 16, 0},
      {"Name + Memo", 3, 22, 38, 0},
      {"Qty > 1", 4, 0, 2, 0},
      {"-Price", 7, 0, 8, 0},
      {"-Amount", 8, 0, 34, 2},
      {"CAST(1.5 AS MONEY) - 1", 7, 21, 8, 0},
      {"1 - CAST(1.5 AS MONEY)", 7, 0, 8, 0},
      {"1 + CAST(1.5 AS MONEY)", 7, 21, 8, 0},
  };
  ExpectTypes(cases);
}

TEST_F(TypeCheckTest, OperandTypeTables) {
  // (operator, left type, left subtype, right type, right subtype) -> accepted
  struct TCase {
    uint8_t op, l, ls, r, rs;
    bool ok;
  };
  // Order of operands matters in several rows. A date plus a large integer is accepted but a date
  // plus a float is not; a date may have a date subtracted from it, while an integer may not. A
  // memo, type 3 subtype 22, compares with a string both ways, whereas subtype 23 is refused even
  // against itself and accepted against type 0. Equality on booleans and bytes is allowed where
  // less-than is not. An operator code with bit 0x80 set is judged here like the plain code, and
  // NOT is refused as a two-operand operator.
  const TCase cases[] = {
      {eoEqual, 1, 0, 3, 22, true},     {eoEqual, 3, 22, 1, 0, true},
      {eoEqual, 3, 23, 3, 23, false},   {eoEqual, 3, 23, 0, 0, true},
      {eoEqual, 2, 0, 11, 0, true},     {eoEqual, 2, 0, 10, 0, false},
      {eoEqual, 4, 0, 4, 0, true},      {eoEqual, 4, 0, 6, 0, false},
      {eoEqual, 6, 0, 8, 0, true},      {eoEqual, 9, 0, 9, 0, true},
      {eoEqual, 9, 0, 1, 0, false},     {eoEqual, 0, 0, 6, 0, false},
      {eoLess, 4, 0, 4, 0, false},      {eoLess, 9, 0, 9, 0, false},
      {eoLess, 10, 0, 10, 0, true},     {eoAnd, 4, 0, 4, 0, true},
      {eoAnd, 4, 0, 6, 0, false},       {eoOr, 6, 0, 4, 0, false},
      {eoAdd, 1, 0, 1, 0, true},        {eoAdd, 1, 0, 6, 0, false},
      {eoAdd, 2, 0, 18, 0, true},       {eoAdd, 2, 0, 7, 0, false},
      {eoAdd, 6, 0, 11, 0, true},       {eoAdd, 7, 0, 2, 0, false},
      {eoSubtract, 2, 0, 2, 0, true},   {eoSubtract, 10, 0, 2, 0, false},
      {eoSubtract, 11, 0, 10, 0, true}, {eoSubtract, 6, 0, 2, 0, false},
      {eoMultiply, 8, 0, 7, 0, true},   {eoDivide, 2, 0, 6, 0, false},
      {eoAdd | 0x80, 1, 0, 1, 0, true}, {eoNot, 4, 0, 4, 0, false},
  };
  // The casts to int are needed because uint8_t streams as a character, which would make the
  // failure text unreadable.
  for (const auto& c : cases)
    EXPECT_EQ(IsOperatorTypeValid(c.op, c.l, c.ls, c.r, c.rs), c.ok)
        << int(c.op) << " " << int(c.l) << "/" << int(c.ls) << " " << int(c.r) << "/" << int(c.rs);

  // The two signs differ on eftWord: plus accepts it and minus refuses it. IS NULL takes a boolean
  // and gives one, while NOT refuses an integer.
  EXPECT_TRUE(IsUnaryOperatorTypeValid(eoPositive, eftWord));
  EXPECT_FALSE(IsUnaryOperatorTypeValid(eoNegate, eftWord));
  EXPECT_FALSE(IsUnaryOperatorTypeValid(eoNot, eftInteger));
  EXPECT_TRUE(IsUnaryOperatorTypeValid(eoIsNull, eftBoolean));
  EXPECT_EQ(UnaryResultType(eoIsNotNull, eftBoolean), eftBoolean);
  // A sign keeps the money subtype of its operand, whereas NOT clears whatever subtype it finds,
  // here 5 to 0.
  EXPECT_EQ(UnaryResultSubType(eoNegate, eftFloat, efsMoney), efsMoney);
  EXPECT_EQ(UnaryResultSubType(eoNot, eftBoolean, 5), 0);
  EXPECT_EQ(BinaryResultType(eoDivide, eftLargeInt, eftBCD), eftBCD);
  // An operand of type 0 makes the result type 0, instead of taking the type of the other side.
  EXPECT_EQ(BinaryResultType(eoAdd, eftInteger, 0), 0);
  // Money passes through multiplication from the right operand too, but is lost when it is the
  // divisor.
  EXPECT_EQ(BinaryResultSubType(eoMultiply, eftFloat, 0, eftFloat, efsMoney), efsMoney);
  EXPECT_EQ(BinaryResultSubType(eoDivide, eftFloat, 0, eftFloat, efsMoney), 0);
}

TEST_F(TypeCheckTest, OperatorMismatchMessages) {
  struct TCase {
    const char* text;
    const char* message;
  };
  // Each operand is described by what its node is at the moment of the check, so the order of
  // steps shows in the text. In Qty AND Active the boolean column has already been turned into a
  // comparison when the operands of AND are compared, and the message therefore speaks of
  // expression '=' and not of column 'Active'. For an unknown column the correlation name is empty
  // when the text had no qualifier. The spaced < > is read as a single operator.
  const TCase cases[] = {
      {"Name + 1", "Type mismatch between column 'Name' and constant '1' in filter expression"},
      {"NOT Qty", "Type mismatch between 'NOT' operator and 'Qty' in filter expression"},
      {"-Name", "Type mismatch between '-' operator and 'Name' in filter expression"},
      {"Active > TRUE",
       "Type mismatch between column 'Active' and constant 'TRUE' in filter expression"},
      {"Qty AND Active",
       "Type mismatch between column 'Qty' and expression '=' in filter expression"},
      {"UPPER(Name) = 1",
       "Type mismatch between function 'UPPER' and constant '1' in filter expression"},
      {"(Qty + 1) = Name",
       "Type mismatch between expression '+' and column 'Name' in filter expression"},
      {"(Name LIKE 'a') = 1",
       "Type mismatch between  'LIKE' and constant '1' in filter expression"},
      {"Qty < > 'x'", "Type mismatch between column 'Qty' and constant 'x' in filter expression"},
      {"Pic = Pic", "Type mismatch between column 'Pic' and column 'Pic' in filter expression"},
      {"Nope = 1",
       "Invalid column name 'Nope' or table correlation name '' specified in filter expression"},
      {"X.Nope = 1",
       "Invalid column name 'Nope' or table correlation name 'X' specified in filter expression"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Check(c.text), std::string("error: ") + c.message) << c.text;
}

TEST_F(TypeCheckTest, FunctionsAndPredicates) {
  struct TCase {
    const char* text;
    const char* message;  // nullptr: accepted
  };
  // Where an argument has several requirements, the rows fix which is tested first. TEXTSEARCH and
  // the table name functions look at the type before they ask for a constant: 1 is a constant but
  // gets the type message, while Name has the right type and gets the constant message. ROUND
  // reports a non-constant and an out-of-range constant differently, 33 being just past the limit
  // of 32. Function names appear in capitals however they were typed, as with avg. TRIM accepts
  // the character code form #32 as its single character.
  const TCase cases[] = {
      {"SUM(Name)",
       "SUM aggregate function must contain a numeric, date, time, or timestamp expression in "
       "filter "
       "expression"},
      {"avg(Active)",
       "AVG aggregate function must contain a numeric, date, time, or timestamp expression in "
       "filter "
       "expression"},
      {"MAX(OrderDate) + SUM(Qty) + COUNT(Name)", nullptr},
      {"MIN(Name) + MAX(Name)", nullptr},
      {"MAX(Active)", nullptr},
      {"MIN(Memo)",
       "MIN aggregate function must contain a numeric, date, time, or timestamp expression in "
       "filter "
       "expression"},
      {"UPPER(Qty)",
       "Type mismatch between UPPER function and function argument in filter expression"},
      {"LOWER(Memo)", nullptr},
      {"SUBSTRING(Name FROM 1.5)",
       "FROM argument of SUBSTRING function must be an integer value in filter "
       "expression"},
      {"SUBSTRING(Name FROM 1 FOR 'x')",
       "FOR argument of SUBSTRING function must be an integer value in filter "
       "expression"},
      {"SUBSTRING(Qty FROM 1)",
       "Expression argument of SUBSTRING function must be a string or memo in filter "
       "expression"},
      {"REPLACE('a' WITH 'b' IN Qty)",
       "IN argument of REPLACE function must be a string or memo in filter "
       "expression"},
      {"REPLACE(1 WITH 'b' IN Name)",
       "Type mismatch between REPLACE function and search string argument in "
       "filter expression"},
      {"REPLACE('a' WITH 2 IN Name)",
       "Type mismatch between REPLACE function and replacement string argument "
       "in filter expression"},
      {"POS('a' IN Qty)",
       "Type mismatch between POS function and IN argument in filter expression"},
      {"POS(1 IN Name)",
       "Type mismatch between POS function and search string argument in filter expression"},
      {"OCCURS('a' IN Qty)",
       "Type mismatch between OCCURS function and IN argument in filter expression"},
      {"OCCURS(1 IN Name)",
       "Type mismatch between OCCURS function and search string argument in filter "
       "expression"},
      {"TRIM(BOTH '' FROM Name)",
       "Trim character argument of TRIM function must be a single character constant "
       "in filter expression"},
      {"TRIM(BOTH 'ab' FROM Name)",
       "Trim character argument of TRIM function must be a single character "
       "constant in filter expression"},
      {"TRIM(BOTH Name FROM Name)",
       "Trim character argument of TRIM function must be a single character "
       "constant in filter expression"},
      {"TRIM(LEADING #32 FROM Name)", nullptr},
      {"TRIM(BOTH 'x' FROM Qty)",
       "FROM argument of TRIM function must be a string or memo in filter expression"},
      {"LENGTH(Qty)",
       "Type mismatch between LENGTH function and function argument in filter expression"},
      {"EXTRACT(YEAR FROM Name)",
       "FROM argument of EXTRACT function must be a date, time, or timestamp in "
       "filter expression"},
      {"IF(Qty, 1, 2)",
       "First expression argument of IF function must be a boolean type in filter expression"},
      {"IF(Qty > 1, 1, 'x')", "Type mismatch between IF expression arguments in filter expression"},
      {"IFNULL(Qty, NULL, NULL)",
       "At least one of the IFNULL expression arguments in filter expression must be a "
       "non-NULL value"},
      {"COALESCE(NULL, NULL)",
       "At least one of the COALESCE expression arguments in filter expression must be a "
       "non-NULL value"},
      {"COALESCE(Name, 1)",
       "Type mismatch between COALESCE expression arguments in filter expression"},
      {"ABS(Name)",
       "Expression argument of ABS function must be an integer, floating-point, or BCD type in "
       "filter "
       "expression"},
      {"ROUND(Price TO 33)",
       "Decimal places argument of ROUND function must be an integer constant between 0 and "
       "32 in filter expression"},
      {"ROUND(Price TO Qty)",
       "Decimal places argument of ROUND function must be an integer constant in filter "
       "expression"},
      {"ROUND(Qty)",
       "Expression argument of ROUND function must be a floating-point or BCD type in filter "
       "expression"},
      {"ROUND(Amount TO 2)", nullptr},
      {"TEXTSEARCH(1 IN Memo)",
       "Type mismatch between TEXTSEARCH function and search text function argument in "
       "filter expression"},
      {"TEXTSEARCH(Name IN Memo)",
       "TEXTSEARCH search text function argument must be a string constant in filter "
       "expression"},
      {"TEXTSEARCH('w' IN 'x')",
       "TEXTSEARCH function column argument must be a valid column name in filter "
       "expression"},
      {"TEXTSEARCH('w' IN Qty)",
       "Type mismatch between TEXTSEARCH function and column function argument in "
       "filter expression"},
      {"TEXTOCCURS('w' IN Qty) > 1",
       "Type mismatch between TEXTOCCURS function and column function argument in "
       "filter expression"},
      {"LASTAUTOINC(1) > 0",
       "Type mismatch between LASTAUTOINC function and table name function argument in "
       "filter expression"},
      {"IDENT_CURRENT(Name) > 0",
       "IDENT_CURRENT table name function argument must be a string constant in filter "
       "expression"},
      {"Qty LIKE 'a'",
       "Type mismatch between LIKE operator and expression 'Qty' in filter expression"},
      {"Name NOT LIKE 1",
       "Type mismatch between NOT LIKE operator and expression '1' in filter expression"},
      {"Memo LIKE '%a%'", nullptr},
      {"Qty IN (1, 'x')",
       "Type mismatch between IN operator and expression 'x' in filter expression"},
      {"Qty NOT IN (1.5, Price, Amount)", nullptr},
      {"Qty NOT BETWEEN 1 AND 'x'",
       "Type mismatch between NOT BETWEEN operator and expression 'x' in filter "
       "expression"},
      {"CAST(Qty AS CHAR(0))",
       "Length argument must be an integer greater than 0 and less than or equal to 250 in "
       "filter expression"},
      {"CAST(Qty AS CHAR(251))",
       "Length argument must be an integer greater than 0 and less than or equal to 250 "
       "in filter expression"},
      {"CAST(Qty AS CHAR(1.5))", "Length argument must be an integer in filter expression"},
      {"CAST(Price AS DECIMAL(10, 5))",
       "Scale argument must be an integer less than or equal to 4 but greater "
       "than or equal to 0 for the BCD data type filter expression"},
      {"CAST(Price AS DECIMAL(10, 'x'))", "Scale argument must be an integer in filter expression"},
      {"CAST(Name AS BLOB(1, 4))",
       "BLOB type argument must be an integer with a value of 1,2,3,5, or 7 in filter "
       "expression"},
      {"CAST(Name AS BLOB('x', 1))",
       "First BLOB type argument must be an integer in filter expression"},
      {"CAST(Name AS BLOB(1, 'x'))", "BLOB type argument must be an integer in filter expression"},
      {"CAST(OrderDate AS INTEGER)",
       "Type mismatch between column 'OrderDate' and AS argument in filter "
       "expression"},
      {"CAST(NULL AS DATE) = OrderDate", nullptr},
  };
  for (const auto& c : cases) {
    // Strings are resolved and the condition context is on, so an accepted boolean text comes back
    // wrapped. Such rows only ask that no error was raised and say nothing about the resulting
    // tree.
    const std::string r = Check(c.text);
    if (c.message == nullptr) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test;
      // npos means the result is a dump.
      EXPECT_EQ(r.rfind("error:", 0), std::string::npos) << c.text << " -> " << r;
    } else {
      EXPECT_EQ(r, std::string("error: ") + c.message) << c.text;
    }
  }
}

TEST_F(TypeCheckTest, FunctionResultTypes) {
  // COALESCE takes the longest string argument, here the largest of 11, 31 and 21, and IF takes
  // the type of its first branch even when the second is a memo. REPLACE, TRIM and SUBSTRING keep
  // the size of their source whatever the other arguments are. CHAR(250), the longest allowed,
  // becomes 251, but BYTES(10) stays 10. DECIMAL has size 34 with any of these arguments, and only
  // the scale reaches the decimals. In both BLOB rows the subtype is the last argument plus 21, so
  // 1 gives 22 and 7 gives 28, and the size comes from the operand.
  const TTypeCase cases[] = {
      {"COUNT(Name)", 6, 0, 4, 0},
      {"SUM(Amount)", 8, 0, 34, 2},
      {"MIN(TS)", 11, 0, 8, 0},
      {"UPPER(Name)", 1, 0, 31, 0},
      {"LOWER(Memo)", 3, 22, 8, 0},
      {"SUBSTRING(Memo FROM 1 FOR 10)", 3, 22, 8, 0},
      {"SUBSTRING(Name FROM 2)", 1, 0, 31, 0},
      {"REPLACE('a' WITH 'bb' IN City)", 1, 0, 21, 0},
      {"POS('a' IN Name)", 6, 0, 4, 0},
      {"TRIM(BOTH 'x' FROM City)", 1, 0, 21, 0},
      {"LENGTH(Memo)", 6, 0, 4, 0},
      {"EXTRACT(DAY FROM TS)", 6, 0, 4, 0},
      {"ABS(Amount)", 8, 0, 34, 2},
      {"ROUND(Price TO 2)", 7, 0, 8, 0},
      {"TEXTOCCURS('w' IN Memo)", 6, 0, 4, 0},
      {"COALESCE(S11, S31, S21)", 1, 0, 31, 0},
      {"IF(Active, Name, City)", 1, 0, 31, 0},
      {"IFNULL(Qty, Price, 1.5)", 7, 0, 8, 0},
      {"IF(Active, Name, Memo)", 1, 0, 31, 0},
      {"CAST(Qty AS CHAR(250))", 1, 0, 251, 0},
      {"CAST(Qty AS CHAR(10))", 1, 0, 11, 0},
      {"CAST(Name AS BYTES(10))", 9, 0, 10, 0},
      {"CAST(Price AS DECIMAL(10, 2))", 8, 0, 34, 2},
      {"CAST(Price AS DECIMAL(10))", 8, 0, 34, 0},
      {"CAST(Name AS BLOB(1, 1))", 3, 22, 31, 0},
      {"CAST(Name AS BLOB(0, 7))", 3, 28, 31, 0},
      {"CAST(Name AS MEMO)", 3, 22, 31, 0},
      {"CAST(Qty AS SMALLINT)", 5, 0, 2, 0},
      {"CAST(Qty AS LARGEINT)", 18, 0, 8, 0},
      {"CAST(Name AS TIMESTAMP)", 11, 0, 8, 0},
      {"LASTAUTOINC('Orders')", 6, 0, 4, 0},
  };
  ExpectTypes(cases);
}

TEST_F(TypeCheckTest, DataTypeArgumentsOfColumnDefinitions) {
  struct TCase {
    const char* text;
    int32_t size;
  };
  // CHAR(20) yields 20 + 1 = 21, BYTES(7) exactly 7, and a string type without a length gets 10.
  // MEMO gives 0 here, where a CAST of Name to MEMO takes the 31 of its operand.
  const TCase cases[] = {{"CHAR(20)", 21}, {"VARCHAR", 10}, {"BYTES(7)", 7}, {"DATE", 4},
                         {"BOOLEAN", 2},   {"FLOAT", 8},    {"DECIMAL", 34}, {"MEMO", 0}};
  for (const auto& c : cases) {
    TExpToken* node = NewExpToken();
    // The holder owns the node from here on, so a parse or check that raises still gives it back.
    TExpTreeHolder hold(node);
    // A definition without its length: the type alone.
    if (std::string(c.text) == "VARCHAR") {
      node->DataType = eftString;
    } else {
      p_.SetText(c.text);
      p_.NextToken();
      p_.ParseDataType(node, 0, false);
    }
    // Called directly on the node, as a column definition has no expression around it for
    // CheckExpressionTypes to walk.
    CheckDataTypeArguments(ORDO_SQLPARSE, "", "", node, "CREATE TABLE");
    EXPECT_EQ(node->ValueSize, c.size) << c.text;
  }
  TExpToken* node = NewExpToken();
  TExpTreeHolder hold(node);
  p_.SetText("DECIMAL(10, 9)");
  p_.NextToken();
  p_.ParseDataType(node, 0, false);
  // A scale of 9 is over the limit of 4. Only the check is inside Catch, which shows that the
  // parser accepts the text and that the limit is enforced here.
  auto raised = Catch([&] { CheckDataTypeArguments(ORDO_SQLPARSE, "", "", node, "CREATE TABLE"); });
  EXPECT_EQ(raised.Code, ORDO_SQLPARSE);
  EXPECT_EQ(raised.Message,
            "Scale argument must be an integer less than or equal to 4 but greater than or equal "
            "to 0 for the BCD "
            "data type CREATE TABLE");
}

TEST_F(TypeCheckTest, SubSelectsAndTableFunctionsInsideStatements) {
  TFakeQueryStatement statement;
  // Binding the parser to the statement is what makes sub-selects possible: each one parsed adds a
  // fake query to statement.Queries, which the cases below then adjust.
  TExpressionParser p(&statement);
  p.ErrorCode = ORDO_SQLPARSE;
  p.ContextName = "WHERE clause";
  TFakeDataQuery query;
  query.Columns = TableColumns();
  // The order inside is essential. The fake query of a sub-select exists only once the text is
  // parsed, so prepare must run after the parse, and it must run before the check, which is where
  // the prepared values take effect.
  auto check = [&](const char* text, auto&& prepare) {
    std::string out = "ok";
    auto raised = Catch([&] {
      p.SetText(text);
      p.NextToken();
      TExpTreeHolder t(p.ParseWholeExpression(kAllFlags()));
      prepare();
      CheckExpressionTypes(ORDO_SQLPARSE, "", "", false, true, &TFakeDataQuery::Resolve, &query,
                           nullptr, t.get(), "WHERE clause");
    });
    if (raised.Raised) {
      EXPECT_EQ(raised.Code, ORDO_SQLPARSE) << text;
      out = raised.Message;
    }
    return out;
  };
  // Looks up the newest query when called, not when defined, so inside prepare it is the one the
  // current text has just created.
  auto last = [&] { return statement.Queries.back().get(); };
  // The fake's defaults describe a sub-select that binds, has one column and matches an integer,
  // so each following case changes a single property to get its error.
  EXPECT_EQ(check("Qty IN (SELECT x FROM t)", [] {}), "ok");
  EXPECT_EQ(check("Qty NOT IN (SELECT x, y FROM t)", [&] { last()->SelectColumns = 2; }),
            "More than 1 column for sub-select  specified in WHERE clause");
  // A sub-select node has no column or table name of its own, so a failed bind shows both names
  // empty in the message.
  EXPECT_EQ(check("Qty IN (SELECT x FROM t)", [&] { last()->BindSucceeds = false; }),
            "Invalid column name '' or table correlation name '' specified in WHERE clause");
  EXPECT_EQ(check("Qty IN (SELECT x FROM t)", [&] { last()->BindType = eftString; }),
            "Type mismatch between IN operator and expression 'SELECT' in WHERE clause");

  // LASTAUTOINC names a source table of the query, once however often the
  // tree is checked.
  p.SetText("LASTAUTOINC('C:\\Datos\\Orders') > IDENT_CURRENT('Lines')");
  p.NextToken();
  // Declared after query and so destroyed before it; the tree's SourceTable pointers therefore do
  // not outlive the tables they refer to.
  TExpTreeHolder t(p.ParseWholeExpression(kAllFlags()));
  for (int i = 0; i < 3; ++i)
    CheckExpressionTypes(ORDO_SQLPARSE, "", "", false, true, &TFakeDataQuery::Resolve, &query,
                         nullptr, t.get(), "select list");
  // Two functions and three passes give two tables, not six. The assertion stops the test on a
  // mismatch because the lines below index into the list. The first name keeps its whole path.
  ASSERT_EQ(query.Sources.size(), 2u);
  EXPECT_EQ(query.Sources[0]->Name, "C:\\Datos\\Orders");
  EXPECT_EQ(query.Sources[1]->Name, "Lines");
  EXPECT_EQ(t->Left->SourceTable, query.Sources[0].get());
  // In a filter (no query) no source table is made.
  TExpTreeHolder f(Parse("LASTAUTOINC('Orders') > 0"));
  CheckTree(f.get());
  EXPECT_EQ(f->Left->SourceTable, nullptr);
}

TEST_F(TypeCheckTest, CheckingTwiceChangesNothing) {
  // The texts collect the steps that rewrite a tree and could therefore be applied twice:
  // constants turned back from columns, converted dates, wrapped booleans and sizes set by CAST. A
  // second pass over Active, for example, must leave (= Active True) as it is and not wrap the
  // comparison again.
  const char* texts[] = {
      "'B' = 'A' AND Active",
      "OrderDate > '2003-12-31' OR NOT Active",
      "IF(Qty > 1, TRUE, FALSE)",
      "CAST(Small AS BOOLEAN) AND TEXTSEARCH('w' IN Memo)",
      "OrderDate IN ('2003-01-01', '2004-01-01') AND 'Name' LIKE 'S%'",
      "COALESCE(S11, S31, S21) || 'x' = UPPER('City')",
      "CAST(Name AS BLOB(1, 1)) = Memo",
  };
  for (const char* text : texts) {
    TExpTreeHolder t(Parse(text));
    CheckTree(t.get());
    // The copy must be made before the second pass, since checking changes nodes in place and t
    // itself would otherwise be compared with its own altered state.
    TExpTreeHolder once(CopyExpressionTree(t.get()));
    const std::string dump = DumpTree(t.get());
    CheckTree(t.get());
    EXPECT_EQ(DumpTree(t.get()), dump) << text;
    EXPECT_TRUE(SameExpressionTrees(t.get(), once.get())) << text;
  }
}

TEST_F(TypeCheckTest, FuzzedTreesCheckWithoutCrashing) {
  // Every accepted text of a mixed list, with the strings resolved or not:
  // the check either types the tree or raises the engine error.
  const char* pieces[] = {"Name",    "Qty",     "Active", "Memo",   "OrderDate", "'2003-01-01'",
                          "'Name'",  "1",       "1.5",    "NULL",   "TRUE",      "+",
                          "-",       "*",       "=",      "<",      "AND",       "OR",
                          "NOT",     "(",       ")",      "UPPER(", "CAST(",     "AS",
                          "INTEGER", "CHAR(3)", ",",      "IF(",    "COALESCE(", "LIKE",
                          "IN",      "BETWEEN"};
  // A fixed seed repeats the same texts in every run, so a failure can be reproduced.
  uint32_t seed = 7;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    // Drops the lowest 8 bits, which in a generator with a power-of-two modulus repeat after very
    // short cycles; the lowest bit merely alternates. Without the shift, the modulo 8 and modulo 2
    // draws below would be close to regular patterns.
    return (seed >> 8) & 0xFFFF;
  };
  int typed = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    const int n = 1 + static_cast<int>(next() % 8);
    for (int k = 0; k < n; ++k) text += std::string(pieces[next() % std::size(pieces)]) + " ";
    try {
      TExpTreeHolder t(Parse(text));
      if (!t.get()) continue;
      CheckTree(t.get(), next() % 2 == 0, next() % 2 == 0);
      // A second pass with both options off runs over a tree whose nodes may already be resolved,
      // converted or wrapped, which is a state the parser alone does not produce.
      CheckTree(t.get(), false, false);
      ++typed;
    } catch (const EOrdoEngineError& e) {
      // Only the engine error is an acceptable refusal, and the parser and the checker must both
      // report the same code. An exception of another type is not caught and fails the test.
      EXPECT_EQ(e.ErrorCode, ORDO_INVALIDFILTER) << text;
    }
  }
  // Guards against an empty success: if nearly all the random texts were refused, the loop would
  // pass without having checked any trees. A text counts only after both passes are through.
  EXPECT_GT(typed, 50);
}

}  // namespace
}  // namespace ordo

namespace ordo {
namespace {
// Three shapes of depth: 500 comparisons joined by 499 ORs nest to the left, 240 calls nest
// through their arguments, and 120 parentheses nest to the right. The counts must stay within what
// the parser accepts, because otherwise Check returns a text starting with "error:" and the prefix
// tests fail. Only the start of each dump is compared, which is enough to show the outer levels
// and that no error was raised.
TEST_F(TypeCheckTest, DeepTreesWithinTheParserLimitCheck) {
  std::string chain = "Qty = 0";
  for (int i = 1; i < 500; ++i) chain += " OR Qty = " + std::to_string(i);
  EXPECT_EQ(Check(chain).rfind("(OR (OR", 0), 0u);
  std::string upper;
  for (int i = 0; i < 240; ++i) upper += "UPPER(";
  upper += "Name" + std::string(240, ')');
  EXPECT_EQ(Check(upper).rfind("(UPPER (UPPER", 0), 0u);
  std::string paren;
  for (int i = 0; i < 120; ++i) paren += "(Qty + ";
  paren += "1" + std::string(120, ')');
  EXPECT_EQ(Check(paren + " > 0").rfind("(> (+ Qty", 0), 0u);
}
}  // namespace
}  // namespace ordo
