// The clause wrappers: what a select-list item is, and the wrappers of the
// definition statements driven straight on a statement's tokenizer.
#include "engine/sql/clause_wrappers.h"

#include <gtest/gtest.h>

#include "engine/expr/exp_token.h"
#include "engine/files/field_types.h"
#include "engine/sql/testing/statement_fixture.h"

namespace ordo::sql {
namespace {

using test::TStatementFixture;

// At and MessageOf share the fixture's Statement. At replaces it, and the query At returns belongs
// to that statement, so a reference from one At call is good only until the next. MessageOf looks
// at Statement after the parse has run, so a lambda that calls At has the context name of its own
// new statement checked.
class ClauseWrapperTest : public TStatementFixture {
 protected:
  // A statement whose tokenizer stands on the first token of text.
  TDataQuery& At(std::string_view text) {
    Statement = std::make_unique<TQueryStatement>(Engine.Directory());
    Statement->Tokenizer().SetText(text);
    // The wrappers read from the current token, so the first one must be fetched before a query is
    // handed out.
    Statement->Tokenizer().NextToken();
    return Statement->CurrentQuery();
  }
  // Returns the text of the error that parse raises, or "" when it returns normally, so an empty
  // expected message in the tables below means success. The context name is checked on both ways
  // out, because a wrapper has to put it back after a failure as well.
  std::string MessageOf(const std::function<void()>& parse) {
    try {
      parse();
    } catch (const EOrdoEngineError& e) {
      EXPECT_EQ(Statement->Tokenizer().ContextName, "SQL statement");
      return e.ContextStrings[6];
    }
    EXPECT_EQ(Statement->Tokenizer().ContextName, "SQL statement");
    return "";
  }
};

// Runs whole SELECT statements. An aggregate over a bare column still counts as a column: MIN(a)
// keeps "a" as its ColumnName and is no expression, while SUM(a + b) is both an aggregate and an
// expression and names no column. The text keeps the case it was written in, as in count(b), but
// loses line breaks: "a\r\n + 1" becomes "a + 1".
TEST_F(ClauseWrapperTest, SelectItemsArePlainColumnsAggregatesOrComputed) {
  const struct {
    const char* Item;
    uint8_t Aggregate;
    bool IsExpression;
    bool Calculated;
    bool HasAvg;
    const char* Table;
    const char* Column;
    const char* Result;
    const char* Text;
  } cases[] = {
      {"a", akNone, false, false, false, "", "a", "a", "a"},
      {"t.a", akNone, false, false, false, "t", "a", "a", "t.a"},
      {"*", akNone, false, false, false, "", "*", "", "*"},
      {"COUNT(*)", akCount, false, false, false, "", "*", "", "COUNT(*)"},
      {"count(b)", akCount, false, false, false, "", "b", "", "count(b)"},
      {"SUM(a + b)", akSum, true, true, false, "", "", "", "SUM(a + b)"},
      {"RUNSUM(x.c)", akRunSum, false, false, false, "x", "c", "", "RUNSUM(x.c)"},
      {"MIN(a)", akMin, false, false, false, "", "a", "", "MIN(a)"},
      {"MAX(a)", akMax, false, false, false, "", "a", "", "MAX(a)"},
      {"AVG(a)", akAvg, false, false, true, "", "a", "", "AVG(a)"},
      {"a\r\n + 1", akNone, true, true, false, "", "", "", "a + 1"},
      {"a IS NULL", akNone, true, true, false, "", "", "", "a IS NULL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Item);
    TDataQuery& q = Parse(std::string("SELECT ") + c.Item + " FROM t").CurrentQuery();
    ASSERT_EQ(q.ResultFields.size(), 1u);
    const TResultField& f = *q.ResultFields[0];
    EXPECT_EQ(f.AggregateKind, c.Aggregate);
    EXPECT_EQ(f.IsExpression, c.IsExpression);
    EXPECT_EQ(q.CalculatedColumns, c.Calculated);
    EXPECT_EQ(q.HasAvg, c.HasAvg);
    EXPECT_EQ(f.TableName, c.Table);
    EXPECT_EQ(f.ColumnName, c.Column);
    EXPECT_EQ(f.ResultName, c.Result);
    // Holds for items with an empty result name too, since DefaultName tells only that no AS name
    // was written.
    EXPECT_TRUE(f.DefaultName);
    EXPECT_EQ(f.ExpressionText, c.Text);
    ASSERT_NE(f.Expression, nullptr);
  }
}

// Only a plain column name serves as the default result name; "*" leaves it empty.
TEST_F(ClauseWrapperTest, SetNameKeepsAGivenResultName) {
  const struct {
    const char* Column;
    const char* Given;  // AS name, or nullptr
    const char* Result;
    bool DefaultName;
  } cases[] = {
      {"x", "y", "y", false},
      {"x", nullptr, "x", true},
      {"*", nullptr, "", true},
  };
  for (const auto& c : cases) {
    TResultField field(At("x"));
    field.SetName(c.Column);
    // The AS name is set between two SetName calls, so the second call is the one that could
    // overwrite it: with "y" given, SetName("x") must leave "y".
    if (c.Given != nullptr) {
      field.ResultName = c.Given;
      field.DefaultName = false;
    }
    EXPECT_EQ(field.ColumnName, c.Column);
    EXPECT_EQ(field.ResultName, c.Result);
    EXPECT_EQ(field.DefaultName, c.DefaultName);
    field.SetName(c.Column);  // a second call keeps the result name
    EXPECT_EQ(field.ResultName, c.Result);
  }
}

// Markers are counted for the whole statement, sub-selects included: the third case has one in the
// outer WHERE and one inside IN (SELECT ...), which makes 2.
TEST_F(ClauseWrapperTest, ParametersWhereValuesAreTaken) {
  const struct {
    const char* Text;
    size_t Markers;
  } cases[] = {
      {"INSERT INTO t VALUES (?)", 1},
      {"UPDATE t SET a = ?", 1},
      {"SELECT a FROM t WHERE b = ? AND c IN (SELECT d FROM u WHERE e = ?)", 2},
      {"SELECT a FROM t JOIN u ON t.k = ?", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(Parse(c.Text).ParameterTokens().size(), c.Markers);
  }
}

TEST_F(ClauseWrapperTest, StopWordsAndCharacterSetsAreEvaluatedNow) {
  std::string text;
  TDataQuery& q = At("'a' + ' b' , x");
  ParseStopWords(q, text);
  EXPECT_EQ(text, "a b");
  // The expression ends at the comma and leaves it as the current token, so the caller can go on
  // with the rest of the clause.
  EXPECT_TRUE(Statement->Tokenizer().IsTokenType(','));
  ParseCharacterSet(At("'-' || '_'"), text);
  EXPECT_EQ(text, "-_");
  // Both the end of the text and a lone ";" count as no expression at all, and each wrapper then
  // reports its own message.
  EXPECT_EQ(MessageOf([&] { ParseStopWords(At(""), text); }), "Stop words are empty");
  EXPECT_EQ(MessageOf([&] { ParseCharacterSet(At(";"), text); }), "Character set is empty");
}

// The refusal quotes the token as written, so the string 'x', which brings its own quotes, shows
// up in doubled ones.
TEST_F(ClauseWrapperTest, NextAutoIncTakesSignedIntegersOnly) {
  const struct {
    const char* Text;
    int32_t Value;
    const char* Message;
  } cases[] = {
      {"15", 15, ""},
      {"-3", -3, ""},
      {"+7", 7, ""},
      {"'x'", 0, "Integer value expected after AUTOINC keyword, instead found ''x''"},
      {"1.5", 0, "Integer value expected after AUTOINC keyword, instead found '1.5'"},
      {"", 0, "Next auto-increment number is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    // Set afresh for each case: a call that throws never reaches the assignment, so the refused
    // texts expect 0.
    int32_t value = 0;
    EXPECT_EQ(MessageOf([&] { value = ParseNextAutoInc(At(c.Text)); }), c.Message);
    EXPECT_EQ(value, c.Value);
  }
}

TEST_F(ClauseWrapperTest, IndexNamesAndIndexColumns) {
  std::string table, index;
  // The two limits work separately: 30 leaves "Temas" whole, while 3 cuts "PorNombre" to "Por".
  ParseIndexName(At("Temas.PorNombre"), table, 30, index, 3);
  EXPECT_EQ(table, "Temas");
  EXPECT_EQ(index, "Por");
  EXPECT_EQ(MessageOf([&] { ParseIndexName(At(""), table, 30, index, 30); }),
            "Index name expression is empty");

  // Covers the three ways to write a column name: bare, in quotes and in brackets.
  TDataQuery& q = At("a, 'b c', [d]");
  TCreateIndex idx(q);
  ParseIndexColumn(q, idx);
  // ParseIndexColumn reads one column and stops on the comma; stepping over it is the caller's
  // part.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(Statement->Tokenizer().IsTokenType(','));
    Statement->Tokenizer().NextToken();
    ParseIndexColumn(q, idx);
  }
  // The name list is built once all the columns are read. It holds the bare names, whereas
  // SourceText still has the brackets and covers the last column only.
  idx.BuildFieldNames();
  EXPECT_EQ(idx.ColumnNames, (std::vector<std::string>{"a", "b c", "d"}));
  EXPECT_EQ(idx.SourceText, "[d]");
  EXPECT_EQ(MessageOf([&] { ParseIndexColumn(At(")"), idx); }), "Index column name is empty");
}

// Each definition is first read and then resolved; the type, size and decimals are checked after
// ResolveDefinition, whose argument becomes the field number. DECIMAL(10, 2) keeps its 2 in
// Decimals, but its 10 does not appear in Size, which stays 0.
TEST_F(ClauseWrapperTest, ColumnDefinitionsResolveTheirTypes) {
  const struct {
    const char* Text;
    bool Redefine;
    const char* Name;
    const char* NewName;
    uint8_t Type;
    uint8_t Size;
    uint8_t Decimals;
  } cases[] = {
      {"a CHAR(10)", false, "a", "", eftString, 10, 0},
      {"'b c' BYTES(6)", false, "b c", "", eftBytes, 6, 0},
      {"n DECIMAL(10, 2)", false, "n", "", eftBCD, 0, 2},
      {"i INTEGER", false, "i", "", eftInteger, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TDataQuery& q = At(c.Text);
    TCreateField field(q);
    ParseColumnDefinition(q, field, true);
    field.ResolveDefinition(3);
    EXPECT_EQ(field.Name, c.Name);
    EXPECT_EQ(field.NewName, c.NewName);
    EXPECT_EQ(field.FieldNumber, 3);
    EXPECT_EQ(field.FieldType, c.Type);
    EXPECT_EQ(field.Size, c.Size);
    EXPECT_EQ(field.Decimals, c.Decimals);
    EXPECT_EQ(field.SourceText, c.Text);
  }
  // REDEFINE a b INTEGER: the existing name first, then the new one with
  // the type.
  TDataQuery& q = At("a b INTEGER");
  TCreateField field(q);
  // The same field goes through the wrapper twice. The first call takes "a" and accepts that no
  // type follows, as typeRequired is false; the second finds a name already there, so "b" lands in
  // NewName and INTEGER becomes the type.
  ParseColumnDefinition(q, field, false);
  ParseColumnDefinition(q, field, false);
  field.ResolveDefinition(1);
  EXPECT_EQ(field.Name, "a");
  EXPECT_EQ(field.NewName, "b");
  EXPECT_EQ(field.FieldType, eftInteger);

  TDataQuery& missing = At("a ,");
  TCreateField typeless(missing);
  // A name with no type after it must fail when the type is required; the test asks for some
  // message without fixing its wording.
  EXPECT_NE(MessageOf([&] { ParseColumnDefinition(missing, typeless, true); }), "");
  EXPECT_EQ(MessageOf([&] { ParseColumnDefinition(At(""), typeless, true); }),
            "Table column name is empty");
}

}  // namespace
}  // namespace ordo::sql
