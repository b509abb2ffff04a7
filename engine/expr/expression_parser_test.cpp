/*
 * Checks the tokenizer, the text helpers and the parser by feeding them short texts and comparing
 * token lists, tree dumps, node fields and exact error messages. Token tests go through Tokens(),
 * which reads a text to its end token. Tree tests share a fixture whose Parse() turns the outcome
 * into one string and whose Tree() hands the caller a tree to own. A text is always loaded with
 * SetText and its first token read with NextToken before a parse routine runs. The fixture also
 * compares the count of pooled nodes before and after a test, so a leaked tree fails even a test
 * whose own checks pass. Parameters and sub-selects need a statement, so those tests build a
 * second parser over a fake one.
 */
#include "engine/expr/expression_parser.h"
#include "engine/files/engine_utils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "engine/expr/testing/expr_fakes.h"
#include "engine/files/engine_error.h"
#include "engine/files/field_types.h"

namespace ordo {
namespace {

using test::Catch;
using test::DumpTree;
using test::TFakeQueryStatement;

// The five flags are separate bits and add up to 31, which is why the fuzz test below draws its
// flags from 0 to 31.
constexpr uint8_t kAllFlags =
    pfAggregates | pfAllColumns | pfPredicates | pfParameters | pfSubSelects;

// --- tokenizer ---

struct TTok {
  uint8_t type;
  std::string text;
  // gtest needs this to compare whole token vectors, so a stream matches only when the count, the
  // types and the texts all agree.
  bool operator==(const TTok& o) const { return type == o.type && text == o.text; }
};
// Lets gtest print a token when a comparison fails. The cast to int matters: a uint8_t would be
// streamed as a raw character, so type 3 would show up as a control byte.
std::ostream& operator<<(std::ostream& os, const TTok& t) {
  return os << int(t.type) << ":" << t.text;
}

// Reads a text into type and text pairs, leaving out the end token. An unterminated token raises
// out of here, so such texts are tested with Catch instead.
std::vector<TTok> Tokens(std::string_view text) {
  TExpressionParser p;
  p.ErrorCode = ORDO_INVALIDFILTER;
  p.ContextName = "filter expression";
  p.SetText(text);
  std::vector<TTok> out;
  // The guard stops the loop should the tokenizer fail to advance. It also caps the result at 100
  // tokens, so a longer test text would be cut without notice.
  for (int guard = 0; guard < 100 && p.NextToken() != ttEnd; ++guard)
    out.push_back({p.TokenType(), p.GetTokenText()});
  return out;
}

TEST(Tokenizer, TokenStreams) {
  struct TCase {
    std::string text;
    std::vector<TTok> tokens;
  };
  // Some cases fix borders that are easy to move by accident. A sign belongs to a number only
  // after the exponent letter: 12E+3 is one float, 12+3 is three tokens. 1.2.3 and 1E are read
  // whole as floats and left for the parser to reject, while .5.6 splits into .5 and .6. The
  // dollar sign may continue an identifier but not start one. Byte 0xE1 starts an identifier,
  // whereas 0xFF is a single character token of type 255.
  const TCase cases[] = {
      {"Name = 'O''Brien'", {{1, "Name"}, {61, "="}, {3, "O'Brien"}}},
      {"[Last Name] < 'M'", {{2, "Last Name"}, {60, "<"}, {3, "M"}}},
      {"/* note */ Qty", {{1, "Qty"}}},
      {"12E+3 1.5 .5 1e-7", {{6, "12E+3"}, {6, "1.5"}, {6, ".5"}, {6, "1e-7"}}},
      {"12+3", {{5, "12"}, {43, "+"}, {5, "3"}}},
      {"12-3", {{5, "12"}, {45, "-"}, {5, "3"}}},
      {"12abc", {{5, "12"}, {1, "abc"}}},
      {"1.2.3 1E", {{6, "1.2.3"}, {6, "1E"}}},
      {".5.6", {{6, ".5"}, {6, ".6"}}},
      {"#65", {{4, "#65"}}},
      {"#x", {{4, "#"}, {1, "x"}}},
      {"Total$! A@b", {{1, "Total$!"}, {1, "A@b"}}},
      {"$A", {{36, "$"}, {1, "A"}}},
      {"\xff", {{255, "\xff"}}},
      {"\xe1rbol\xfe", {{1, "\xe1rbol\xfe"}}},
      {"", {}},
      {"  /* a */ /* b */\r\n\t", {}},
      {"(),*?|.", {{40, "("}, {41, ")"}, {44, ","}, {42, "*"}, {63, "?"}, {124, "|"}, {46, "."}}},
      {"\"say \"\"hi\"\"\"", {{3, "say \"hi\""}}},
      // Only the delimiter of a quoted string collapses when doubled.
      {"'a\"\"b'", {{3, "a\"\"b"}}},
      {"\"it''s\"", {{3, "it''s"}}},
      {"[a''b]", {{2, "a''b"}}},
      {"A/B", {{1, "A"}, {47, "/"}, {1, "B"}}},
      {"''", {{3, ""}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Tokens(c.text), c.tokens) << c.text;
}

TEST(Tokenizer, ZeroByteEndsTheText) {
  // The explicit length of 11 keeps the zero byte and the text after it in the string. Built from
  // the bare literal, the string would already stop at the zero and the tokenizer would have
  // nothing to prove.
  const std::string text("A = 1\0 OR B", 11);
  EXPECT_EQ(Tokens(text), (std::vector<TTok>{{1, "A"}, {61, "="}, {5, "1"}}));
}

TEST(Tokenizer, EndTokenRepeatsAndTextBeforeFirstTokenIsEnd) {
  TExpressionParser p;
  EXPECT_EQ(p.NextToken(), ttEnd);  // no text loaded
  p.SetText("x");
  // Loading a text does not read a token. A caller that skips NextToken sees an end token and
  // would take the text for empty.
  EXPECT_TRUE(p.IsTokenType(ttEnd));
  EXPECT_EQ(p.NextToken(), ttIdentifier);
  EXPECT_EQ(p.NextToken(), ttEnd);
  // Reading past the end is harmless and gives the end token again, so a caller may look ahead
  // without counting tokens.
  EXPECT_EQ(p.NextToken(), ttEnd);
  EXPECT_EQ(p.GetTokenText(), "");
  // One byte for x and one for the terminator. After Reset not even the terminator is left, hence
  // 0 below.
  EXPECT_EQ(p.TextSize(), 2);
  p.Reset();
  EXPECT_EQ(p.TextSize(), 0);
}

TEST(Tokenizer, KeywordsAreIdentifiersOnly) {
  TExpressionParser p;
  // The three tokens differ in type, not in letters. IsKeyword checks the type as well as the
  // text, which is what lets a bracketed name such as [Count] stand for a column although the bare
  // word is a keyword.
  p.SetText("select [SELECT] 'SELECT'");
  p.NextToken();
  EXPECT_TRUE(p.IsKeyword("SELECT"));
  p.NextToken();
  EXPECT_FALSE(p.IsKeyword("SELECT"));
  p.NextToken();
  EXPECT_FALSE(p.IsKeyword("SELECT"));
}

TEST(Tokenizer, UnterminatedTokensRaiseTheCallersCode) {
  struct TCase {
    const char* text;
    const char* message;
  };
  // The message quotes what was read after the opening delimiter up to the end of the text, so a
  // lone quote gives an empty pair. In the second case the single quote inside a double-quoted
  // string is plain content and does not close it. A comment that ends in an asterisk without the
  // slash is still open.
  const TCase cases[] = {
      {"A = 'abc", "Missing single quote after 'abc' in filter expression"},
      {"A = \"ab'c", "Missing double quote after 'ab'c' in filter expression"},
      {"[Last Name", "Missing right bracket after 'Last Name' in filter expression"},
      {"A /* open", "Missing ending comment slash and asterisk in filter expression"},
      {"A /* open *", "Missing ending comment slash and asterisk in filter expression"},
      {"'", "Missing single quote after '' in filter expression"},
  };
  for (const auto& c : cases) {
    TExpressionParser p;
    p.ErrorCode = ORDO_INVALIDFILTER;
    p.ErrorTableName = "Temas";
    p.ContextName = "filter expression";
    p.SetText(c.text);
    auto raised = Catch([&] {
      // The bad token is not always the first one, so the loop reads on until it raises. Ten reads
      // are more than any case needs; if nothing raises, the extra reads return end tokens and the
      // assertion below reports it.
      for (int i = 0; i < 10; ++i) p.NextToken();
    });
    ASSERT_TRUE(raised.Raised) << c.text;
    EXPECT_EQ(raised.Code, ORDO_INVALIDFILTER);
    EXPECT_EQ(raised.Message, c.message);
    EXPECT_EQ(raised.Table, "Temas");
  }
  // The same under the SQL code, as the engine presents it.
  TExpressionParser p;
  // Here the exception is caught directly because its what() text is under test. It carries the
  // prefix "SQL error - " in front of the parser's message, so the check searches for the text
  // instead of comparing the whole string.
  p.ErrorCode = ORDO_SQLPARSE;
  p.ContextName = "WHERE clause";
  p.SetText("'x");
  try {
    p.NextToken();
    FAIL() << "no error";
  } catch (const EOrdoEngineError& e) {
    EXPECT_EQ(e.ErrorCode, ORDO_SQLPARSE);
    EXPECT_NE(
        std::string(e.what()).find("SQL error - Missing single quote after 'x' in WHERE clause"),
        std::string::npos)
        << e.what();
  }
}

TEST(Tokenizer, MarkedTextDropsLineBreaksAndEndsAtThePreviousToken) {
  TExpressionParser p;
  EXPECT_EQ(p.GetMarkedText(), "");
  p.SetText("SELECT a +\r\n b /* c */ AS x FROM t");
  p.NextToken();
  EXPECT_EQ(p.GetMarkedText(), "");  // no mark for this text yet
  p.NextToken();
  p.MarkPosition();
  // The parse moves on to AS, the first token it cannot use. The marked text therefore ends after
  // b, the previous token, and the comment between b and AS stays out. Dropping CR and LF from "a
  // +\r\n b" leaves "a + b", with the blank that followed the line break.
  TExpTreeHolder tree(p.ParseExpression(0));
  EXPECT_TRUE(p.IsKeyword("AS"));
  EXPECT_EQ(p.GetMarkedText(), "a + b");
  // Loading a new text must drop the mark, since it is an offset into the old copy and would cut
  // an unrelated piece out of the new one.
  p.SetText("other");
  EXPECT_EQ(p.GetMarkedText(), "");
}

TEST(TextRoutines, QuotesLineBreaksAndBaseNames) {
  EXPECT_EQ(UndoubleQuotes("it''s"), "it's");
  EXPECT_EQ(UndoubleQuotes("a\"\"b''c"), "a\"b'c");
  // The scan makes one pass from the end and does not look again at what it has collapsed: the
  // last two quotes become one and the first stays, so three quotes give two, not one.
  EXPECT_EQ(UndoubleQuotes("'''"), "''");
  // With the delimiter given, the doubled double quotes are content and stay; only the pair of
  // single quotes collapses.
  EXPECT_EQ(UndoubleQuote("a\"\"b''", '\''), "a\"\"b'");
  EXPECT_EQ(RemoveLineBreaks("a\r\nb\nc\r"), "abc");
  // Both kinds of folder separator are cut off. The extension is removed without regard to case,
  // but only when it is the one asked for, so Orders.IDX below keeps its own.
  EXPECT_EQ(ExtractBaseFileName("C:\\Datos\\Orders.DAT", ".DAT"), "Orders");
  EXPECT_EQ(ExtractBaseFileName("/work/datos/orders.dat", ".DAT"), "orders");
  EXPECT_EQ(ExtractBaseFileName("Orders.IDX", ".DAT"), "Orders.IDX");
  EXPECT_EQ(ExtractBaseFileName("Orders", ".DAT"), "Orders");
  EXPECT_EQ(AggregateCode("count"), eoCount);
  EXPECT_EQ(AggregateCode("RunSum"), eoRunSum);
  // The whole name must match; a name that merely begins with an aggregate's name is an ordinary
  // identifier.
  EXPECT_EQ(AggregateCode("COUNTS"), 0);
}

// --- parser ---

class ParserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Taken before the test builds a tree, so TearDown can compare against it even if other nodes
    // were in use beforehand.
    before_ = ExpTokensInUse();
    p_.ErrorCode = ORDO_INVALIDFILTER;
    p_.ErrorTableName = "Temas";
    p_.ContextName = "filter expression";
  }
  // Runs after the test body has ended and its TExpTreeHolder locals have freed their trees. A
  // tree that was returned but not held, or a node lost on an error path, shows up here as a
  // higher count.
  void TearDown() override { EXPECT_EQ(ExpTokensInUse(), before_) << "nodes not given back"; }

  // Parses a whole text; returns the tree dump or "error: <message>".
  std::string Parse(std::string_view text, uint8_t flags = kFilterParseFlags) {
    p_.SetText(text);
    std::string out;
    auto raised = Catch([&] {
      // ParseWholeExpression starts from the current token, so the first one must be read before
      // it. The read is inside Catch because a bad first token already raises here.
      p_.NextToken();
      // The holder frees the tree when the lambda ends, so the dump has to be taken into a string
      // before that. An empty text gives a null tree, which dumps as "nil".
      TExpTreeHolder tree(p_.ParseWholeExpression(flags));
      out = DumpTree(tree.get());
    });
    if (raised.Raised) {
      // Code and table are checked here for each failing text, so the tables of rejected texts
      // need to list messages only.
      EXPECT_EQ(raised.Code, ORDO_INVALIDFILTER);
      EXPECT_EQ(raised.Table, "Temas");
      return "error: " + raised.Message;
    }
    return out;
  }
  // The caller owns the returned tree and should put it into a TExpTreeHolder at once. Errors are
  // not caught here, so this is meant for texts that parse.
  TExpToken* Tree(std::string_view text, uint8_t flags = kFilterParseFlags) {
    p_.SetText(text);
    p_.NextToken();
    return p_.ParseWholeExpression(flags);
  }

  // Built without an owner, so there is no statement to take a sub-select. A text with IN (SELECT
  // ...) is refused by this parser even when pfSubSelects is set.
  TExpressionParser p_;
  int64_t before_ = 0;
};

TEST_F(ParserTest, AcceptedTreeShapes) {
  struct TCase {
    const char* text;
    uint8_t flags;
    const char* dump;
  };
  // Dumps put the operator first and keep its spelling, so "and" stays lower case. AND binds
  // tighter than OR, and equal levels group to the left: 10 - 4 - 3 is (10 - 4) - 3. The ||
  // operator shares the level of +. Two-character comparisons are joined from two tokens, so A<>1
  // dumps as "< >". A keyword where an operand is due becomes a column, as in "and = 1". The IF
  // case with flags 0 shows that its condition accepts LIKE even where the caller's flags forbid
  // predicates.
  const TCase cases[] = {
      {"Price * 2 + 1 > Cost OR NOT Active AND Qty = 0", 4,
       "(OR (> (+ (* Price 2) 1) Cost) (AND (NOT Active) (= Qty 0)))"},
      {"10 - 4 - 3", 4, "(- (- 10 4) 3)"},
      {"8 / 4 / 2 * 3", 4, "(* (/ (/ 8 4) 2) 3)"},
      {"A OR B OR C", 4, "(OR (OR A B) C)"},
      {"a and b", 4, "(and a b)"},
      {"A < > 1", 4, "(< > A 1)"},
      {"A<>1", 4, "(< > A 1)"},
      {"A <= 1", 4, "(< = A 1)"},
      {"A >= 1", 4, "(> = A 1)"},
      {"A > 1", 4, "(> A 1)"},
      {"A < 1", 4, "(< A 1)"},
      {"a || b + c", 4, "(+ (|| a b) c)"},
      {"-(-5)", 4, "(- (- 5))"},
      {"+A", 4, "(+ A)"},
      {"x IS NULL", 4, "(IS NULL x NULL)"},
      {"x is not null", 4, "(is not null x NULL)"},
      {"Name LIKE 'A%'", 4, "(LIKE Name 'A%')"},
      {"Name not like 'A%'", 4, "(not like Name 'A%')"},
      {"A BETWEEN 1 AND 2 AND B", 4, "(AND (BETWEEN A 1 2) B)"},
      {"A NOT BETWEEN 1 AND 2", 4, "(NOT BETWEEN A 1 2)"},
      {"A IN (1, 2, 3)", 4, "(IN A 1 2 3)"},
      {"A NOT IN (1)", 4, "(NOT IN A 1)"},
      {"NOT NOT", 4, "(NOT NOT)"},
      {"and = 1", 4, "(= and 1)"},
      {"SELECT = IS", 4, "(= SELECT IS)"},
      {"IF(A > 1, 'x', 'y')", 4, "(IF (> A 1) 'x' 'y')"},
      {"IF(A > 1 THEN 'x' ELSE 'y')", 4, "(IF (> A 1) 'x' 'y')"},
      {"IF(Name LIKE 'a%', 1, 2)", 0, "(IF (LIKE Name 'a%') 1 2)"},
      {"IFNULL(A, 1, 2)", 4, "(IFNULL A 1 2)"},
      {"SUBSTRING(Name FROM 2 FOR 3)", 4, "(SUBSTRING Name 2 3)"},
      {"SUBSTRING(Name FROM 2)", 4, "(SUBSTRING Name 2)"},
      {"REPLACE('a' WITH 'b' IN Name)", 4, "(REPLACE 'a' 'b' Name)"},
      {"POS('a' IN Name) + OCCURS('a' IN Name)", 4, "(+ (POS 'a' Name) (OCCURS 'a' Name))"},
      {"TRIM(LEADING 'x' FROM Name)", 4, "(TRIM 'x' Name)"},
      {"EXTRACT(DayOfWeek FROM D)", 4, "(EXTRACT D)"},
      {"CAST(X AS CHAR(10))", 4, "(CAST X 10)"},
      {"ROUND(P TO 2) + ROUND(P)", 4, "(+ (ROUND P 2) (ROUND P))"},
      {"ABS(-A)", 4, "(ABS (- A))"},
      {"COALESCE(A, B, 1)", 4, "(COALESCE A B 1)"},
      {"TEXTSEARCH('w' IN Memo)", 4, "(TEXTSEARCH 'w' Memo)"},
      {"TEXTOCCURS('w' IN Memo)", 4, "(TEXTOCCURS 'w' Memo)"},
      {"LASTAUTOINC('T') = IDENT_CURRENT('T')", 4, "(= (LASTAUTOINC 'T') (IDENT_CURRENT 'T'))"},
      {"UPPER(Name) = LOWER(Name)", 4, "(= (UPPER Name) (LOWER Name))"},
      {"LENGTH(Name)", 4, "(LENGTH Name)"},
      {"SUM(A) + count(*)", 1 | 2, "(+ (SUM A) (count *))"},
      {"[Count] = 3", 4, "(= Count 3)"},
      {"TRUE AND false", 4, "(AND TRUE false)"},
      {"/* c */ A = 1 /* d */", 4, "(= A 1)"},
      {"Orders.Total", 4, "Orders.Total"},
      {"'Orders'.[Total]", 4, "Orders.Total"},
      {"T.*", 2, "T.*"},
      {"CURRENT_DATE = CURRENT_DATE()", 4, "(= CURRENT_DATE CURRENT_DATE)"},
      {"A = NULL", 4, "(= A NULL)"},
      {"'' = #0", 4, "(= '' '0')"},
  };
  for (const auto& c : cases) EXPECT_EQ(Parse(c.text, c.flags), c.dump) << c.text;
}

TEST_F(ParserTest, NodeKindsCodesAndProvisionalTypes) {
  // NOT binds looser than LIKE but tighter than OR. It therefore covers the whole LIKE predicate,
  // and the OR joins that result with the IS NOT NULL test.
  TExpTreeHolder t(Tree("NOT A LIKE 'x' OR B IS NOT NULL"));
  EXPECT_EQ(t->Kind, ekBinary);
  EXPECT_EQ(t->Code, eoOr);
  EXPECT_EQ(t->DataType, eftBoolean);
  const TExpToken* notNode = t->Left;
  EXPECT_EQ(notNode->Kind, ekUnary);
  EXPECT_EQ(notNode->Code, eoNot);
  const TExpToken* like = notNode->Left;
  EXPECT_EQ(like->Kind, ekPredicate);
  EXPECT_EQ(like->Code, eoLike);
  EXPECT_EQ(like->DataType, eftBoolean);
  const TExpToken* isNot = t->Right;
  // IS NOT NULL does not get a predicate node. It is a binary "not equal" against a null constant,
  // and only Text still shows how it was written.
  EXPECT_EQ(isNot->Kind, ekBinary);
  EXPECT_EQ(isNot->Code, eoNotEqual);
  EXPECT_EQ(isNot->Text, "IS NOT NULL");
  EXPECT_TRUE(isNot->Right->IsNull);
  EXPECT_EQ(isNot->Right->Text, "NULL");

  struct TCode {
    const char* text;
    uint8_t kind;
    uint8_t code;
    uint8_t type;
  };
  // The dumps above do not show these codes: TRIM prints the same for TRAILING and BOTH, and
  // EXTRACT omits its part. The types come from the text alone. An integer with an integer stays
  // 6, one float operand makes 1.5 * 2 a 7, and a minus sign keeps the type of its operand.
  const TCode codes[] = {
      {"A NOT LIKE 'x'", ekPredicate, eoNotLike, 4},
      {"A IN (1)", ekPredicate, eoInList, 4},
      {"A NOT IN (1)", ekPredicate, eoNotInList, 4},
      {"A BETWEEN 1 AND 2", ekPredicate, eoBetween, 4},
      {"A NOT BETWEEN 1 AND 2", ekPredicate, eoNotBetween, 4},
      {"TRIM(TRAILING 'x' FROM A)", ekFunction, eoTrimTrailing, 1},
      {"TRIM(BOTH 'x' FROM A)", ekFunction, eoTrimBoth, 1},
      {"EXTRACT(YEAR FROM A)", ekFunction, eoExtractYear, 6},
      {"EXTRACT(SECOND FROM A)", ekFunction, eoExtractSecond, 6},
      {"TEXTOCCURS('a' IN B)", ekFunction, eoTextOccurs, eftWord},
      {"TEXTSEARCH('a' IN B)", ekFunction, eoTextSearch, 4},
      {"LENGTH(A)", ekFunction, eoLength, 6},
      {"1 + 2", ekBinary, eoAdd, 6},
      {"1.5 * 2", ekBinary, eoMultiply, 7},
      {"-2.5", ekUnary, eoNegate, 7},
      {"ROUND(1.5)", ekFunction, eoRound, 7},
  };
  for (const auto& c : codes) {
    TExpTreeHolder n(Tree(c.text));
    EXPECT_EQ(n->Kind, c.kind) << c.text;
    EXPECT_EQ(n->Code, c.code) << c.text;
    EXPECT_EQ(n->DataType, c.type) << c.text;
  }
}

TEST_F(ParserTest, LiteralTyping) {
  struct TCase {
    const char* text;
    uint8_t type;
    int32_t size;
  };
  // An integer literal takes the smallest type that holds it. 2147483647 is the largest 32-bit
  // value, one more needs 8 bytes, and twenty nines exceed 64 bits and become a float. String
  // sizes count the terminator, so 'abc' takes 4 bytes and #65 takes 2.
  const TCase cases[] = {{"2147483647", eftInteger, 4},
                         {"2147483648", eftLargeInt, 8},
                         {"99999999999999999999", eftFloat, 8},
                         {"1.5", eftFloat, 8},
                         {".5", eftFloat, 8},
                         {"12E+3", eftFloat, 8},
                         {"TRUE", eftBoolean, 2},
                         {"'abc'", eftString, 4},
                         {"#65", eftString, 2},
                         {"CURRENT_DATE", eftDate, 4},
                         {"CURRENT_TIME()", eftTime, 4},
                         {"CURRENT_TIMESTAMP", eftTimeStamp, 8}};
  for (const auto& c : cases) {
    TExpTreeHolder n(Tree(c.text));
    EXPECT_EQ(n->Kind, ekConstant) << c.text;
    EXPECT_EQ(n->DataType, c.type) << c.text;
    EXPECT_EQ(n->ValueSize, c.size) << c.text;
  }
  TExpTreeHolder big(Tree("2147483648"));
  int64_t v64 = 0;
  // Value is a raw byte buffer, so numbers are copied out with memcpy instead of being read
  // through a cast pointer, which could break alignment and aliasing rules.
  std::memcpy(&v64, big->Value, 8);
  EXPECT_EQ(v64, 2147483648LL);
  TExpTreeHolder flt(Tree("12E+3"));
  double d = 0;
  std::memcpy(&d, flt->Value, 8);
  EXPECT_EQ(d, 12000.0);
  TExpTreeHolder half(Tree(".5"));
  std::memcpy(&d, half->Value, 8);
  EXPECT_EQ(d, 0.5);

  TExpTreeHolder empty(Tree("''"));
  // An empty string literal counts as null and holds just its terminator. #0 below also begins
  // with a zero byte but is a string of one character: it is not null and its size is 2. Code that
  // tells them apart must use IsNull or ValueSize, not the first byte.
  EXPECT_TRUE(empty->IsNull);
  EXPECT_EQ(empty->ValueSize, 1);
  TExpTreeHolder zero(Tree("#0"));
  EXPECT_FALSE(zero->IsNull);
  EXPECT_EQ(zero->ValueSize, 2);
  EXPECT_EQ(zero->Value[0], 0);
  EXPECT_EQ(zero->Text, "0");
  // The digits after # are decimal even with a leading zero: 065 is 65, the letter A. Read as
  // octal it would be 53, the digit 5.
  TExpTreeHolder a(Tree("#065"));
  EXPECT_EQ(a->StringValue(), "A");
  TExpTreeHolder quoted(Tree("'O''Brien'"));
  EXPECT_EQ(quoted->StringValue(), "O'Brien");
  EXPECT_EQ(quoted->Text, "O'Brien");

  TExpTreeHolder yes(Tree("TRUE"));
  EXPECT_EQ(yes->Value[0], 1);
  TExpTreeHolder nul(Tree("NULL"));
  EXPECT_TRUE(nul->IsNull);
  // A bare NULL has no type and no value bytes, so code that switches on DataType must allow for
  // 0.
  EXPECT_EQ(nul->DataType, 0);
  EXPECT_EQ(nul->ValueSize, 0);

  // CURRENT_DATE and CURRENT_TIMESTAMP agree on the day they were parsed.
  TExpTreeHolder today(Tree("CURRENT_DATE"));
  TExpTreeHolder now(Tree("CURRENT_TIMESTAMP"));
  int32_t day = 0;
  std::memcpy(&day, today->Value, 4);
  std::memcpy(&d, now->Value, 8);
  EXPECT_GT(day, 738000);  // after 2021
  // The timestamp is in milliseconds and a day has 86400000 of them, so the quotient is the day
  // number plus the time of day as a fraction. Parsed at 18:00 it is 0.75 above the date, hence
  // the tolerance of one day.
  EXPECT_NEAR(d / 86400000.0, day, 1.0);
}

TEST_F(ParserTest, QualifiedNamesReduceTheQualifier) {
  struct TCase {
    const char* text;
    const char* table;
    const char* column;
  };
  // The qualifier may be an identifier, a bracketed name or a quoted path. TableName ends up the
  // same for Orders, 'Orders' and the full paths, while the letter case of the file name is kept.
  const TCase cases[] = {{"Orders.Total", "Orders", "Total"},
                         {"'Orders'.[Total]", "Orders", "Total"},
                         {"'C:\\Datos\\Orders.DAT'.Total", "Orders", "Total"},
                         {"'/srv/datos/Orders.dat'.\"Total\"", "Orders", "Total"},
                         {"[My Table].Name", "My Table", "Name"}};
  for (const auto& c : cases) {
    TExpTreeHolder n(Tree(c.text));
    EXPECT_EQ(n->Kind, ekColumn) << c.text;
    EXPECT_EQ(n->TableName, c.table) << c.text;
    EXPECT_EQ(n->ColumnName, c.column) << c.text;
  }
  const std::string longName(300, 'n');
  TExpTreeHolder n(Tree("[" + longName + "]"));
  // Only the column name is cut to 255 characters; Text keeps the 300 that were written, so the
  // two fields can differ.
  EXPECT_EQ(n->ColumnName.size(), 255u);
  EXPECT_EQ(n->Text.size(), 300u);
}

TEST_F(ParserTest, RejectedTextsGiveExactMessages) {
  struct TCase {
    const char* text;
    uint8_t flags;
    const char* message;
  };
  // Messages are compared whole, so a changed word or blank breaks the match. A missing token at
  // the end is quoted as ''. Names such as AVG and NUMERIC appear in upper case however they were
  // typed. A sign takes no second sign directly, so "- -5" fails although -(-5) is accepted. The
  // second IN (SELECT ...) case has its flag set and still fails, because this parser has no
  // statement. IFNULL, unlike IF, does not open its first argument to predicates.
  const TCase cases[] = {
      {"A +", 4, "Unknown or unexpected symbol '' found in filter expression"},
      {"Name LIKE 'A%'", 0,
       "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in filter "
       "expression"},
      {"A IS NULL", 0,
       "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in filter "
       "expression"},
      {"X IN ()", 4, "Unknown or unexpected symbol ')' found in filter expression"},
      {"X IN (1, 2,)", 4, "Unknown or unexpected symbol ')' found in filter expression"},
      {"X NOT NULL", 4, "Unknown or unexpected symbol 'NULL' in filter expression"},
      {"X IS 5", 4, "Unknown or unexpected symbol '5' found in filter expression"},
      {"X IS NOT 5", 4, "Unknown or unexpected symbol '5' found in filter expression"},
      {"Count = 3", 4, "Aggregate functions are not allowed in filter expression"},
      {"*", 4, "* (all columns) symbol is not allowed in filter expression"},
      {"T.*", 4, "* (all columns) symbol is not allowed in filter expression"},
      {"?", 4, "Parameters are not allowed in filter expression"},
      {"A IN (SELECT x FROM t)", 4, "Sub-select queries are not allowed in filter expression"},
      {"A IN (SELECT x FROM t)", 4 | 16, "Sub-select queries are not allowed in filter expression"},
      {"1.5.2", 4, "Constant '1.5.2' is not a valid number  in filter expression"},
      {"1E", 4, "Constant '1E' is not a valid number  in filter expression"},
      {"#256", 4,
       "Character constants (#) must be within the range of 0 to 255 in filter expression"},
      {"#", 4, "Character constants (#) must be within the range of 0 to 255 in filter expression"},
      {"#x", 4,
       "Character constants (#) must be within the range of 0 to 255 in filter expression"},
      {"#99999999999999999999", 4,
       "Character constants (#) must be within the range of 0 to 255 in filter expression"},
      {"- -5", 4, "Unknown or unexpected symbol '-' found in filter expression"},
      {"a | b", 4,
       "Second concatenation symbol '|' expected after first concatentation symbol, instead found "
       "'b' in filter "
       "expression"},
      {"(A = 1", 4, "Right parentheses expected, instead found '' in filter expression"},
      {"foo(1)", 4, "Unknown or unexpected function 'foo' found in filter expression"},
      {"T.(", 4,
       "Symbol or string expression expected after table correlation name separator '.', instead "
       "found '(' in "
       "filter expression"},
      {"A BETWEEN 1 OR 2", 4,
       "Expected AND operator in BETWEEN operator, instead found 'OR' in filter expression"},
      {"A NOT BETWEEN 1, 2", 4,
       "Expected AND operator in NOT BETWEEN operator, instead found ',' in filter expression"},
      {"A IN 1", 4,
       "Expected left parentheses for IN operator, instead found '1' in filter expression"},
      {"A NOT IN 1", 4,
       "Expected left parentheses for NOT IN operator, instead found '1' in filter expression"},
      {"A IN (1 2)", 4,
       "Expected right parentheses after IN operator, instead found '2' in filter expression"},
      {"A NOT IN (1 2)", 4,
       "Expected right parentheses after NOT IN operator, instead found '2' in filter expression"},
      {"SUM 1", 1,
       "Left parentheses expected after aggregate function 'SUM', instead found '1' in filter "
       "expression"},
      {"avg(1", 1,
       "Right parentheses expected after aggregate AVG function argument, instead found '' in "
       "filter "
       "expression"},
      {"LOWER(1", 4,
       "Right parentheses expected after LOWER function argument, instead found '' in filter "
       "expression"},
      {"UPPER(1 2)", 4,
       "Right parentheses expected after UPPER function argument, instead found '2' in filter "
       "expression"},
      {"LENGTH(1 2)", 4,
       "Right parentheses expected after LENGTH function argument, instead found '2' in filter "
       "expression"},
      {"SUBSTRING(A 1)", 4,
       "FROM keyword expected after first SUBSTRING function argument, instead found '1' in filter "
       "expression"},
      {"SUBSTRING(A FROM 1 2)", 4,
       "Right parentheses expected after SUBSTRING function arguments, instead found '2' in filter "
       "expression"},
      {"REPLACE(A B)", 4,
       "WITH keyword expected after first REPLACE function argument, instead found 'B' in filter "
       "expression"},
      {"REPLACE(A WITH B C)", 4,
       "IN keyword expected after second REPLACE function argument, instead found 'C' in filter "
       "expression"},
      {"REPLACE(A WITH B IN C D)", 4,
       "Right parentheses expected after REPLACE function arguments, instead found 'D' in filter "
       "expression"},
      {"POS(A B)", 4,
       "IN keyword expected after first POS function argument, instead found 'B' in filter "
       "expression"},
      {"POS(A IN B C)", 4,
       "Right parentheses expected after POS function arguments, instead found 'C' in filter "
       "expression"},
      {"OCCURS(A B)", 4,
       "IN keyword expected after first OCCURS function argument, instead found 'B' in filter "
       "expression"},
      {"OCCURS(A IN B C)", 4,
       "Right parentheses expected after OCCURS function arguments, instead found 'C' in filter "
       "expression"},
      {"CAST(A B)", 4,
       "AS keyword expected after first CAST function argument, instead found 'B' in filter "
       "expression"},
      {"CAST(A AS INTEGER B)", 4,
       "Right parentheses expected after CAST function arguments, instead found 'B' in filter "
       "expression"},
      {"CAST(X AS CHAR)", 4,
       "Left parentheses expected after CHAR data type, instead found ')' in filter expression"},
      {"CAST(X AS FOO)", 4,
       "SQL data type keyword expected, instead found 'FOO' in filter expression"},
      {"CAST(X AS 'INTEGER')", 4,
       "SQL data type keyword expected, instead found 'INTEGER' in filter expression"},
      {"CAST(X AS DECIMAL(10 2))", 4,
       "Comma expected after first DECIMAL argument, instead found '2' in filter "
       "expression"},
      {"CAST(X AS numeric(10, 2 3))", 4,
       "Right parentheses expected after NUMERIC data type arguments, instead found '3' in filter "
       "expression"},
      {"CAST(X AS FLOAT(1 2))", 4,
       "Comma expected after first FLOAT argument, instead found '2' in filter expression"},
      {"CAST(X AS FLOAT(1, 2 3))", 4,
       "Right parentheses expected after FLOAT data type arguments, instead found '3' in filter "
       "expression"},
      {"CAST(X AS VARCHAR(10", 4,
       "Right parentheses expected after VARCHAR data type arguments, instead found '' in filter "
       "expression"},
      {"CAST(X AS BLOB(1 2))", 4,
       "Comma expected after first BLOB argument, instead found '2' in filter expression"},
      {"CAST(X AS BLOB(1, 2 3))", 4,
       "Right parentheses expected after BLOB data type arguments, instead found '3' in filter "
       "expression"},
      {"TRIM(A)", 4,
       "LEADING, TRAILING, or BOTH keyword expected after TRIM keyword, instead found 'A' in "
       "filter expression"},
      {"TRIM(BOTH 'x' A)", 4,
       "FROM keyword expected after second TRIM function argument, instead found 'A' in filter "
       "expression"},
      {"TRIM(BOTH 'x' FROM A B)", 4,
       "Right parentheses expected after TRIM function arguments, instead found 'B' in filter "
       "expression"},
      {"EXTRACT(CENTURY FROM D)", 4,
       "YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, or SECOND keyword expected "
       "after EXTRACT "
       "keyword, instead found 'CENTURY' in filter expression"},
      {"EXTRACT(YEAR D)", 4,
       "FROM keyword expected after second EXTRACT function argument, instead found 'D' in filter "
       "expression"},
      {"EXTRACT(YEAR FROM D E)", 4,
       "Right parentheses expected after EXTRACT function arguments, instead found 'E' in filter "
       "expression"},
      {"ABS(A B)", 4,
       "Right parentheses expected after ABS function argument, instead found 'B' in filter "
       "expression"},
      {"ROUND(A B)", 4,
       "Right parentheses expected after ROUND function arguments, instead found 'B' in filter "
       "expression"},
      {"IF(A B)", 4,
       "THEN keyword or comma expected after first IF function argument, instead found 'B' in "
       "filter expression"},
      {"IF(A, 1 2)", 4,
       "ELSE keyword or comma expected after second IF function argument, instead found '2' in "
       "filter expression"},
      {"IF(A, 1, 2 3)", 4,
       "Right parentheses expected after IF function arguments, instead found '3' in filter "
       "expression"},
      {"IFNULL(A B)", 4,
       "THEN keyword or comma expected after first IFNULL function argument, instead found 'B' in "
       "filter expression"},
      {"IFNULL(A, 1 2)", 4,
       "ELSE keyword or comma expected after second IFNULL function argument, instead found '2' in "
       "filter "
       "expression"},
      {"IFNULL(A, 1, 2 3)", 4,
       "Right parentheses expected after IFNULL function arguments, instead found '3' in filter "
       "expression"},
      {"IFNULL(A LIKE 'x', 1, 2)", 0,
       "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in filter "
       "expression"},
      {"COALESCE(A B)", 4,
       "Expected right parentheses after COALESCE expression arguments, instead found 'B' in "
       "filter expression"},
      {"TEXTSEARCH(A B)", 4,
       "IN keyword expected after first TEXTSEARCH function argument, instead found 'B' in filter "
       "expression"},
      {"TEXTSEARCH(A IN B C)", 4,
       "Right parentheses expected after TEXTSEARCH function argument, instead found 'C' in filter "
       "expression"},
      {"TEXTOCCURS(A B)", 4,
       "IN keyword expected after first TEXTOCCURS function argument, instead found 'B' in filter "
       "expression"},
      {"TEXTOCCURS(A IN B C)", 4,
       "Right parentheses expected after TEXTOCCURS function argument, instead found 'C' in filter "
       "expression"},
      {"LASTAUTOINC('t' 1)", 4,
       "Right parentheses expected after LASTAUTOINC function argument, instead found '1' in "
       "filter expression"},
      {"IDENT_CURRENT('t' 1)", 4,
       "Right parentheses expected after IDENT_CURRENT function argument, instead found '1' in "
       "filter expression"},
      {"CURRENT_DATE(1)", 4,
       "Right parentheses expected after first CURRENT_DATE function parentheses, instead found "
       "'1' in filter "
       "expression"},
      {"CURRENT_TIME(1)", 4,
       "Right parentheses expected after first CURRENT_TIME function parentheses, instead found "
       "'1' in filter "
       "expression"},
      {"CURRENT_TIMESTAMP(1)", 4,
       "Right parentheses expected after first CURRENT_TIMESTAMP function parentheses, instead "
       "found '1' in filter "
       "expression"},
      // Text left over after a complete expression.
      {"A = 1 = 2", 4, "Unknown or unexpected symbol '=' found in filter expression"},
      {"A B", 4, "Unknown or unexpected symbol 'B' found in filter expression"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Parse(c.text, c.flags), std::string("error: ") + c.message) << c.text;

  // Every function keyword requires its left parenthesis.
  for (const char* name : {"LOWER", "UPPER", "LENGTH", "SUBSTRING", "REPLACE", "POS", "OCCURS",
                           "CAST", "TRIM", "EXTRACT", "ABS", "ROUND", "IF", "IFNULL", "COALESCE",
                           "TEXTSEARCH", "TEXTOCCURS", "LASTAUTOINC", "IDENT_CURRENT"}) {
    // The aggregates and the CURRENT_ words are not in this list: an aggregate has its own wording
    // for the missing parenthesis, and CURRENT_DATE and its kin may stand without one.
    EXPECT_EQ(Parse(std::string(name) + " 1"),
              std::string("error: Left parentheses expected after ") + name +
                  " keyword, instead found '1' in filter expression")
        << name;
  }
}

TEST_F(ParserTest, EmptyTextsParseToNoTree) {
  // A null tree is a valid result that means "no expression", so callers of ParseWholeExpression
  // must test for it before using the tree.
  for (const char* text : {"", "   ", "/* only a comment */", "\r\n\t"})
    EXPECT_EQ(Parse(text), "nil") << text;
  // ParseExpression itself requires an expression.
  p_.SetText("");
  p_.NextToken();
  auto raised = Catch([&] { p_.ParseExpression(4); });
  EXPECT_EQ(raised.Message, "Unknown or unexpected symbol '' found in filter expression");
}

TEST_F(ParserTest, ParseExpressionStopsAtTheFirstTokenItCannotUse) {
  p_.SetText("A = 1 = 2");
  p_.NextToken();
  // Comparisons do not chain, so the parse ends before the second equals sign and leaves it as the
  // current token. A caller can thus read on behind an expression, where ParseWholeExpression
  // would report the same token as an error.
  TExpTreeHolder t(p_.ParseExpression(4));
  EXPECT_EQ(DumpTree(t.get()), "(= A 1)");
  EXPECT_TRUE(p_.IsTokenType('='));
  EXPECT_EQ(p_.NextToken(), ttInteger);
}

TEST_F(ParserTest, MessagesAreCutAt255Characters) {
  const std::string name(300, 'f');
  const std::string r = Parse(name + "(1)");
  // The function name alone is longer than the limit, so the cut falls inside it and the usual
  // ending with the context name is lost. The extra length on the left is the prefix that Parse
  // adds.
  ASSERT_EQ(r.size(), std::string("error: ").size() + 255);
  EXPECT_EQ(r.substr(0, 37), "error: Unknown or unexpected function");
}

TEST_F(ParserTest, DataTypes) {
  struct TCase {
    const char* type;
    uint8_t dataType;
    uint8_t subType;
    int32_t arguments;  // count of the node's argument list (the operand included)
  };
  // The count includes the operand X as argument 0, so NUMERIC(10, 2) has X, 10 and 2, which makes
  // 3. A plain DECIMAL has only X. BLOB without arguments gets a default subtype, but BLOB(10, 1)
  // leaves SubType at 0 and carries both values as arguments.
  const TCase cases[] = {
      {"SMALLINT", 5, 0, 1},
      {"WORD", 12, 0, 1},
      {"INTEGER", 6, 0, 1},
      {"int", 6, 0, 1},
      {"LARGEINT", 18, 0, 1},
      {"AUTOINC", 6, 29, 1},
      {"DECIMAL", 8, 0, 1},
      {"DECIMAL(10)", 8, 0, 2},
      {"NUMERIC(10, 2)", 8, 0, 3},
      {"FLOAT", 7, 0, 1},
      {"FLOAT(8, 2)", 7, 0, 3},
      {"MONEY", 7, 21, 1},
      {"CHARACTER(5)", 1, 0, 2},
      {"CHAR(5)", 1, 0, 2},
      {"VARCHAR(5)", 1, 0, 2},
      {"BYTES(5)", 9, 0, 2},
      {"VARBYTES(5)", 9, 0, 2},
      {"BINARY(5)", 9, 0, 2},
      {"VARBINARY(5)", 9, 0, 2},
      {"DATE", 2, 0, 1},
      {"TIME", 10, 0, 1},
      {"TIMESTAMP", 11, 0, 1},
      {"BOOLEAN", 4, 0, 1},
      {"BOOL", 4, 0, 1},
      {"BIT", 4, 0, 1},
      {"BLOB", 3, 23, 1},
      {"BLOB(10, 1)", 3, 0, 3},
      {"LONGVARBINARY", 3, 23, 1},
      {"LONGVARCHAR", 3, 22, 1},
      {"MEMO", 3, 22, 1},
      {"GRAPHIC", 3, 26, 1},
  };
  for (const auto& c : cases) {
    TExpTreeHolder n(Tree(std::string("CAST(X AS ") + c.type + ")"));
    EXPECT_EQ(n->DataType, c.dataType) << c.type;
    EXPECT_EQ(n->SubType, c.subType) << c.type;
    EXPECT_EQ(n->ArgumentCount(), c.arguments) << c.type;
  }

  // A column definition: the type alone, read into a fresh node.
  TExpToken* node = NewExpToken();
  // The holder takes the node before anything can raise. ParseDataType only fills a node it is
  // given, so freeing it stays the caller's duty.
  TExpTreeHolder hold(node);
  p_.SetText("VARCHAR(20) NOT NULL");
  p_.NextToken();
  EXPECT_TRUE(p_.ParseDataType(node, 0, false));
  EXPECT_EQ(node->DataType, eftString);
  // Argument 0 is the operand's place in a CAST and stays null in a column definition. The length
  // is thus argument 1 in both uses, and code reading the node need not know which one it came
  // from.
  EXPECT_EQ(node->GetArgument(0), nullptr);
  ASSERT_NE(node->GetArgument(1), nullptr);
  EXPECT_EQ(node->GetArgument(1)->Text, "20");
  EXPECT_TRUE(p_.IsKeyword("NOT"));
  // Optional: nothing consumed when no type keyword stands there.
  EXPECT_FALSE(p_.ParseDataType(node, 0, true));
  EXPECT_TRUE(p_.IsKeyword("NOT"));
}

TEST_F(ParserTest, SubSelectsAndParametersGoToTheStatement) {
  // Declared before the parser and the trees, so it is destroyed after them. The sub-select nodes
  // point to queries held here, and the parser keeps a pointer to it as its owner.
  TFakeQueryStatement statement;
  TExpressionParser p(&statement);
  p.ErrorCode = ORDO_SQLPARSE;
  p.ContextName = "WHERE clause";
  p.SetText(
      "? = A OR B IN (SELECT x FROM t WHERE (y) = ?) AND C NOT IN (SELECT z FROM u) OR D IN (?, "
      "?)");
  p.NextToken();
  TExpTreeHolder t(p.ParseWholeExpression(kAllFlags));
  EXPECT_EQ(DumpTree(t.get()),
            "(OR (OR (= ? A) (AND (IN B SELECT) (NOT IN C SELECT))) (IN D ? ?))");
  ASSERT_EQ(statement.Queries.size(), 2u);
  EXPECT_TRUE(statement.Queries[0]->SubSelect);
  // The fake joins the tokens it skips with single blanks, so (y) comes back as ( y ). The
  // parenthesis after IN that closes the sub-select is not part of the text, although an inner
  // pair is.
  EXPECT_EQ(statement.Queries[0]->SkippedText, "SELECT x FROM t WHERE ( y ) = ?");
  EXPECT_EQ(statement.Queries[1]->SkippedText, "SELECT z FROM u");
  // From the root OR, Left is the inner OR, its Right is the AND, and Left of that is the first
  // IN. Argument 0 of the IN node is the tested operand B and argument 1 is the sub-select.
  const TExpToken* in = t->Left->Right->Left;
  // IN with a sub-select has its own code, distinct from eoInList, so later stages can choose by
  // Code without looking at the kind of the arguments.
  EXPECT_EQ(in->Code, eoInSubSelect);
  EXPECT_EQ(in->Arguments[1]->Kind, ekSubSelect);
  EXPECT_EQ(in->Arguments[1]->SubQuery, statement.Queries[0].get());
  EXPECT_EQ(t->Left->Right->Right->Code, eoNotInSubSelect);
  // The fake reads the sub-select's own "?" as text; the parser registers
  // the three of the outer expression, in text order.
  ASSERT_EQ(statement.Parameters.size(), 3u);
  // The statement stores pointers to the nodes in the tree, not copies. They are good only as long
  // as the tree lives.
  EXPECT_EQ(statement.Parameters[0], t->Left->Left->Left);
  EXPECT_EQ(statement.Parameters[1], t->Right->Arguments[1]);
  EXPECT_EQ(statement.Parameters[2], t->Right->Arguments[2]);
  for (auto* n : statement.Parameters) EXPECT_TRUE(n->IsParam);

  // A failed parse frees its nodes and leaves none of its "?" nodes with the
  // statement: neither inside the expression, nor after text left over, nor
  // after an error past a sub-select.
  for (const char* bad :
       {"? = A AND B = ? AND (", "? = A ?", "A IN (?, ?) AND B IN (SELECT x", "D = ? +"}) {
    // Drops the pointers of the previous round so that the check below sees just what this text
    // registered.
    statement.Parameters.clear();
    // The same parser is reused right after a failure. Loading the next text has to work without
    // any other reset, and no "?" collected by the failed parse may turn up in a later one.
    p.SetText(bad);
    p.NextToken();
    EXPECT_TRUE(Catch([&] { TExpTreeHolder bad(p.ParseWholeExpression(kAllFlags)); }).Raised)
        << bad;
    EXPECT_TRUE(statement.Parameters.empty()) << bad;
  }
  // Clauses parsed one after the other each register theirs, in text order.
  statement.Parameters.clear();
  p.SetText("? + 1 , ?");
  p.NextToken();
  // ParseExpression stops at the comma and registers the first parameter on return. The second
  // call must add to the statement's list without replacing what is there, since a clause list is
  // read by repeated calls like these.
  TExpTreeHolder first(p.ParseExpression(kAllFlags));
  ASSERT_TRUE(p.IsTokenType(','));
  p.NextToken();
  TExpTreeHolder second(p.ParseExpression(kAllFlags));
  ASSERT_EQ(statement.Parameters.size(), 2u);
  EXPECT_EQ(statement.Parameters[0], first->Left);
  EXPECT_EQ(statement.Parameters[1], second.get());

  // The sub-select must be closed; the partial tree is freed.
  p.SetText("A IN (SELECT x FROM t");
  p.NextToken();
  auto raised = Catch([&] { p.ParseExpression(kAllFlags); });
  EXPECT_EQ(raised.Code, ORDO_SQLPARSE);
  // The text ends inside the sub-select, so the closing parenthesis is missed only after the
  // statement has taken over and read its part. By then the node for A exists and has to be freed,
  // which TearDown checks.
  EXPECT_EQ(raised.Message,
            "Right parentheses expected after SELECT statement, instead found '' in WHERE clause");
}

TEST_F(ParserTest, DeepNestingIsAnErrorNotACrash) {
  // Moderate nesting is fine.
  std::string ok = std::string(100, '(') + "1" + std::string(100, ')');
  // Parentheses group but leave no node of their own, so a hundred pairs around 1 dump as a plain
  // 1.
  EXPECT_EQ(Parse(ok), "1");
  std::string chain = "A = 0";
  for (int i = 1; i < 400; ++i) chain += " OR A = " + std::to_string(i);
  // Finding the prefix with rfind at position 0 tests whether the dump starts with it. Two nested
  // ORs at the front show that the chain leans to the left.
  EXPECT_EQ(Parse(chain).rfind("(OR (OR", 0), 0u);

  const std::string tooDeep = "error: Expression too deeply nested in filter expression";
  // Here it is the nesting of the parse calls that must be limited. Without the guard, 20000 open
  // parentheses would use up the stack before any tree existed to be measured.
  EXPECT_EQ(Parse(std::string(20000, '(') + "1" + std::string(20000, ')')), tooDeep);
  std::string upper;
  for (int i = 0; i < 3000; ++i) upper += "UPPER(";
  upper += "A" + std::string(3000, ')');
  EXPECT_EQ(Parse(upper), tooDeep);
  std::string longChain = "A = 0";
  for (int i = 1; i < 600; ++i) longChain += " OR A = " + std::to_string(i);
  // Without parentheses it is the finished tree that is too deep, one level per OR. 400
  // comparisons give 399 ORs above an equals node and its operand, 401 levels, which passes; 600
  // give 601 levels, which does not. Code that walks trees recursively relies on this bound too.
  EXPECT_EQ(Parse(longChain), tooDeep);
  std::string sum = "1";
  for (int i = 0; i < 600; ++i) sum += "+1";
  EXPECT_EQ(Parse(sum), tooDeep);
}

TEST_F(ParserTest, HelpersForTheFilterOptimiser) {
  TExpTreeHolder u(Tree("UPPER(Name)"));
  EXPECT_TRUE(TExpressionParser::IsUpperOfColumn(u.get()));
  TExpTreeHolder u2(Tree("UPPER('x')"));
  // The argument must be a column reference; UPPER of a constant does not qualify, nor does LOWER
  // of a column below.
  EXPECT_FALSE(TExpressionParser::IsUpperOfColumn(u2.get()));
  TExpTreeHolder l(Tree("LOWER(Name)"));
  EXPECT_FALSE(TExpressionParser::IsUpperOfColumn(l.get()));
  TExpTreeHolder ts(Tree("TEXTSEARCH('a' IN Name)"));
  EXPECT_TRUE(TExpressionParser::IsTextSearchFunction(ts.get()));
  EXPECT_FALSE(TExpressionParser::IsTextSearchFunction(u.get()));
}

// Random and mutated texts: only engine errors, no crash, no lost node.
TEST_F(ParserTest, FuzzedTextsRaiseOnlyEngineErrors) {
  // The pieces include openers without their closers, such as a lone quote, a left bracket and a
  // comment start, along with numbers that do not convert and bytes outside the usual characters.
  const std::vector<std::string> pieces = {
      "A",       "[B C]",     "'s'",     "\"d\"", "1",        "2.5",        ".5",
      "1E",      "#65",       "#",       "(",     ")",        ",",          ".",
      "*",       "/",         "+",       "-",     "|",        "||",         "=",
      "<",       ">",         "?",       "NOT",   "AND",      "OR",         "LIKE",
      "BETWEEN", "IN",        "IS",      "NULL",  "SELECT",   "SUM",        "COUNT",
      "CAST",    "AS",        "CHAR",    "BLOB",  "TRIM",     "BOTH",       "FROM",
      "FOR",     "IF",        "THEN",    "ELSE",  "EXTRACT",  "YEAR",       "ROUND",
      "TO",      "SUBSTRING", "REPLACE", "WITH",  "COALESCE", "TEXTSEARCH", "CURRENT_DATE",
      "/*",      "*/",        "'",       "[",     "\xff",     "\x01",       "DECIMAL"};
  // The fixed seed makes the same build draw the same texts on each run, so a failure can be
  // repeated.
  std::mt19937 rng(12345);
  TFakeQueryStatement statement;
  TExpressionParser p(&statement);
  p.ErrorCode = ORDO_SQLPARSE;
  p.ContextName = "fuzz";
  int parsed = 0;
  for (int i = 0; i < 4000; ++i) {
    std::string text;
    const int n = static_cast<int>(rng() % 12);
    // About one piece in three is followed by no blank, so neighbours can fuse into new tokens:
    // "1" and "2.5" become 12.5. A count of 0 gives an empty text, which parses to a null tree.
    for (int k = 0; k < n; ++k) text += pieces[rng() % pieces.size()] + (rng() % 3 ? " " : "");
    // One text in four gets one byte overwritten with a random value. It may be zero, which ends
    // the text at that place.
    if (i % 4 == 0 && !text.empty()) text[rng() % text.size()] = static_cast<char>(rng() % 256);
    p.SetText(text);
    try {
      p.NextToken();
      // The range 0 to 31 covers any combination of the five parse flags. The holder frees the
      // tree at the end of the try block, before the parameters are cleared.
      TExpTreeHolder t(p.ParseWholeExpression(static_cast<uint8_t>(rng() % 32)));
      ++parsed;
    } catch (const EOrdoEngineError& e) {
      EXPECT_EQ(e.ErrorCode, ORDO_SQLPARSE) << text;
      EXPECT_LE(e.ContextStrings[ceMessage].size(), 255u);
      // The freed nodes of a failed parse never stay with the statement.
      EXPECT_TRUE(statement.Parameters.empty()) << text;
    }
    // After a successful round the list still points to nodes of a tree that is already freed.
    // They must not be followed, and clearing them keeps the check for a failed parse in the next
    // round meaningful.
    statement.Parameters.clear();
  }
  // Guards the test itself: if nearly all texts were rejected early, the loop would pass while
  // hardly touching the code that builds trees.
  EXPECT_GT(parsed, 100);
}

}  // namespace
}  // namespace ordo
