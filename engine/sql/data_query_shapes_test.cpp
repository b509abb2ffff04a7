// What the statement grammars leave in the query objects: kinds, names,
// source tables, clauses, options and the queries nested in a statement.
#include <gtest/gtest.h>

#include <functional>

#include "engine/expr/exp_token.h"
#include "engine/sql/testing/statement_fixture.h"

namespace ordo::sql {
namespace {

using test::TStatementFixture;

// Parses SQL text and inspects the query objects that result, without running a statement. The
// first three tests hand tables of cases to RunShapes, which parses a text, checks the statement
// kind and passes the statement with its master query to that case's own check. RefusedShapes
// compares error messages instead, and the last test walks one condition tree node by node. Nested
// selects and union members are reached through the statement's Queries(), where the master sits
// at index 0 and the others follow in the order they appear in the text.
class ParseShapeTest : public TStatementFixture {};

// One row of a shape table: the text to parse, the kind expected on both the statement and its
// master query, and a check for the details. Check runs only when parsing did not throw.
struct TShapeCase {
  const char* Text;
  uint8_t Kind;
  std::function<void(TQueryStatement&, TDataQuery&)> Check;
};

// Runs the cases in order and keeps going after a bad one: an EOrdoEngineError becomes a test
// failure instead of ending the loop. A failed ASSERT inside a Check returns from that lambda
// only, so later cases still run. Exceptions of other types are not caught here. The parse
// callback lets the calling test supply its own fixture's Parse.
void RunShapes(TStatementFixture& fixture, std::initializer_list<TShapeCase> cases,
               std::function<TQueryStatement&(std::string_view)> parse) {
  (void)fixture;
  for (const TShapeCase& c : cases) {
    // Adds the SQL text to failure messages raised in this pass; without it a failure inside a
    // shared lambda table would be hard to tie to its statement.
    SCOPED_TRACE(c.Text);
    try {
      TQueryStatement& statement = parse(c.Text);
      // Taken after the whole text is parsed, so this must be the outermost query again even when
      // the text held sub-selects or union members.
      TDataQuery& master = statement.CurrentQuery();
      EXPECT_EQ(master.StatementKind, c.Kind);
      EXPECT_EQ(statement.StatementKind, c.Kind);
      c.Check(statement, master);
    } catch (const EOrdoEngineError& e) {
      ADD_FAILURE() << "refused: " << e.ContextStrings[6];
    }
  }
}

// Lists the names by which the query refers to its tables, in SourceTables order. A table without
// an alias shows up under its table name, so "FROM t x" gives x and "FROM t" gives t.
std::vector<std::string> Correlations(const TDataQuery& q) {
  std::vector<std::string> names;
  for (const auto& t : q.SourceTables) names.push_back(t->CorrelationName);
  return names;
}

// Lists table names with folder and extension already removed, in SourceTables order, which can
// differ from the order in the text when a RIGHT JOIN is used.
std::vector<std::string> TableNames(const TDataQuery& q) {
  std::vector<std::string> names;
  for (const auto& t : q.SourceTables) names.push_back(t->TableName);
  return names;
}

using Names = std::vector<std::string>;

TEST_F(ParseShapeTest, SelectItemsAndTables) {
  // The folder expected for a table written without a path. The check that needs it captures it by
  // reference, which holds because RunShapes finishes before this variable goes out of scope.
  const std::string folder = Engine.Directory().GetDirectoryPath();
  RunShapes(
      *this,
      {
          {"SELECT a AS x.y FROM t", skSelect,
           [](TQueryStatement&, TDataQuery& q) {
             EXPECT_EQ(q.ResultFields[0]->ColumnName, "a");
             // Only the last part of a qualified alias is kept: x.y becomes y.
             EXPECT_EQ(q.ResultFields[0]->ResultName, "y");
             EXPECT_FALSE(q.ResultFields[0]->DefaultName);
           }},
          {"SELECT a b, c FROM t", skSelect,
           [](TQueryStatement&, TDataQuery& q) {
             EXPECT_EQ(q.ResultFields[0]->ResultName, "b");
             EXPECT_EQ(q.ResultFields[1]->ResultName, "c");
             // With no alias the column name doubles as the result name, and DefaultName records
             // that nobody chose it.
             EXPECT_TRUE(q.ResultFields[1]->DefaultName);
             EXPECT_FALSE(q.SelectAll);
           }},
          {"SELECT a FROM t x", skSelect,
           [](TQueryStatement&, TDataQuery& q) {
             EXPECT_EQ(TableNames(q), Names{"t"});
             EXPECT_EQ(Correlations(q), Names{"x"});
           }},
          {"SELECT a FROM t WHERE a = 1", skSelect,
           [&](TQueryStatement&, TDataQuery& q) {
             EXPECT_EQ(Correlations(q), Names{"t"});
             // An unqualified table gets the engine's directory as its Database.
             EXPECT_EQ(q.SourceTables[0]->Database, folder);
             EXPECT_TRUE(q.HasCondition);
             // ASSERT rather than EXPECT, because the next line dereferences the pointer.
             ASSERT_NE(q.Condition, nullptr);
             EXPECT_EQ(q.Condition->Code, eoEqual);
           }},
          {"SELECT * FROM 'my table'", skSelect,
           [](TQueryStatement&, TDataQuery& q) {
             EXPECT_EQ(TableNames(q), Names{"my table"});
             EXPECT_TRUE(q.SelectAll);
             EXPECT_EQ(q.ResultFields[0]->ResultName, "");
           }},
          {"SELECT * FROM 'c:\\data\\orders.DAT' o, '/srv/datos/Temas.dat', MEMORY m, datos\\x",
           skSelect,
           [](TQueryStatement&, TDataQuery& q) {
             // A path is split at its last separator, slash or backslash, and the .dat extension
             // is dropped in either letter case. So 'c:\data\orders.DAT' yields the table orders,
             // with the folder checked below.
             EXPECT_EQ(TableNames(q), (Names{"orders", "Temas", "m", "x"}));
             EXPECT_EQ(Correlations(q), (Names{"o", "Temas", "m", "x"}));
             // The folder part keeps its trailing separator, so it can be told apart from the name
             // and is not normalised.
             EXPECT_EQ(q.SourceTables[0]->Database, "c:\\data\\");
             EXPECT_EQ(q.SourceTables[1]->Database, "/srv/datos/");
             EXPECT_TRUE(q.SourceTables[2]->Memory);
             // A MEMORY table carries this fixed database name in place of a folder.
             EXPECT_EQ(q.SourceTables[2]->Database, "Memory");
             // A relative path stays as written and is not joined to the engine's directory.
             EXPECT_EQ(q.SourceTables[3]->Database, "datos\\");
             EXPECT_TRUE(q.MultipleTables);
           }},
          {"SELECT * FROM a RIGHT JOIN b ON a.k = b.k", skSelect,
           [](TQueryStatement&, TDataQuery& q) {
             // RIGHT JOIN places the joined table in front of those already listed, so "a RIGHT
             // JOIN b" is stored as b, a.
             EXPECT_EQ(TableNames(q), (Names{"b", "a"}));
             EXPECT_TRUE(q.MultipleTables);
             // An ON clause alone counts as a condition; no WHERE is needed.
             EXPECT_TRUE(q.HasCondition);
           }},
          {"SELECT * FROM a LEFT OUTER JOIN b bb ON a.k = bb.k INNER JOIN c AS cc ON a.k = cc.k",
           skSelect,
           [](TQueryStatement&, TDataQuery& q) {
             EXPECT_EQ(Correlations(q), (Names{"a", "bb", "cc"}));
           }},
          {"select distinct a from t where a = 1 order by a desc, 2 asc nocase", skSelect,
           [](TQueryStatement&, TDataQuery& q) {
             EXPECT_TRUE(q.Distinct);
             EXPECT_TRUE(q.HasOrderBy);
             ASSERT_EQ(q.OrderByFields.size(), 2u);
             EXPECT_EQ(q.OrderByFields[0]->ColumnName, "a");
             EXPECT_TRUE(q.OrderByFields[0]->Descending);
             // A number in ORDER BY is stored as a column position, not as a name or an
             // expression.
             EXPECT_EQ(q.OrderByFields[1]->ColumnNumber, 2);
             EXPECT_FALSE(q.OrderByFields[1]->Descending);
             // NOCASE is kept once for the whole query, even though it is written after the second
             // field.
             EXPECT_TRUE(q.OrderByNoCase);
           }},
          {"SELECT a 'FROM' FROM t", skSelect,
           [](TQueryStatement&, TDataQuery& q) {
             // A quoted keyword is a name.
             EXPECT_EQ(q.ResultFields[0]->ResultName, "FROM");
           }},
          {"SELECT ALL DISTINCT a FROM t TOP 10 WITH LOCKS LANGUAGE 'Spanish (Modern)' SORT "
           "'Default Order' ENCRYPTED WITH 'k' NOJOINOPTIMIZE",
           skSelect,
           [](TQueryStatement&, TDataQuery& q) {
             // ALL does not cancel the DISTINCT that follows it.
             EXPECT_TRUE(q.Distinct);
             EXPECT_EQ(q.Top, 10);
             EXPECT_TRUE(q.WithLocks);
             EXPECT_TRUE(q.LanguageGiven);
             // The language name has been resolved to its numeric identifier by the time parsing
             // ends.
             EXPECT_EQ(q.LanguageId, 0x0C0A);
             EXPECT_TRUE(q.SortGiven);
             EXPECT_TRUE(q.Encrypted);
             EXPECT_TRUE(q.EncryptedGiven);
             EXPECT_EQ(q.Password, "k");
             EXPECT_TRUE(q.NoJoinOptimize);
           }},
          {"SELECT a FROM t ENCRYPTED WITH ''", skSelect,
           [](TQueryStatement&, TDataQuery& q) {
             // Two flags are needed: the clause was written, yet the query does not count as
             // encrypted. Code that tests only one of them would lose that difference.
             EXPECT_FALSE(q.Encrypted);
             EXPECT_TRUE(q.EncryptedGiven);
           }},
          {"( SELECT * FROM t )", skSelect,
           [](TQueryStatement&, TDataQuery& q) { EXPECT_TRUE(q.Parenthesised); }},
          {"SELECT a INTO r FROM t;", skSelect,
           [](TQueryStatement& s, TDataQuery& q) {
             EXPECT_EQ(q.TargetTable, "r");
             EXPECT_FALSE(q.Memory);
             // The closing semicolon is consumed as part of the statement, leaving nothing to
             // parse.
             EXPECT_TRUE(s.AtEndOfText());
           }},
          {"SELECT a INTO datos\\r FROM t", skSelect,
           [](TQueryStatement&, TDataQuery& q) { EXPECT_EQ(q.TargetTable, "datos\\r"); }},
          {"SELECT a INTO MEMORY FROM t", skSelect,
           [](TQueryStatement&, TDataQuery& q) {
             // MEMORY may stand without a table name; the FROM after it must then start the next
             // clause and not be read as the target's name.
             EXPECT_TRUE(q.Memory);
             EXPECT_EQ(q.TargetTable, "");
           }},
          {"SELECT a INTO MEMORY r FROM t", skSelect,
           [](TQueryStatement&, TDataQuery& q) {
             EXPECT_TRUE(q.Memory);
             EXPECT_EQ(q.TargetTable, "r");
           }},
          {"SELECT t.a, COUNT(*) FROM t GROUP BY t.a, 2 HAVING COUNT(*) > 1", skSelect,
           [](TQueryStatement&, TDataQuery& q) {
             EXPECT_TRUE(q.HasGroupBy);
             ASSERT_EQ(q.GroupByFields.size(), 2u);
             // A qualified column is split into table and column, while the plain 2 in the second
             // item becomes a column position.
             EXPECT_EQ(q.GroupByFields[0]->TableName, "t");
             EXPECT_EQ(q.GroupByFields[0]->ColumnName, "a");
             EXPECT_EQ(q.GroupByFields[1]->ColumnNumber, 2);
             EXPECT_TRUE(q.HasHaving);
             EXPECT_TRUE(q.HavingMark);
             ASSERT_NE(q.Having, nullptr);
             // The root of the HAVING tree is the comparison itself, with COUNT(*) beneath it.
             EXPECT_EQ(q.Having->Code, eoGreater);
           }},
      },
      [this](std::string_view text) -> TQueryStatement& { return Parse(text); });
}

TEST_F(ParseShapeTest, UnionsAndNestedQueries) {
  RunShapes(*this,
            {
                {"SELECT a FROM t UNION SELECT b FROM s ORDER BY 1 TOP 5", skSelect,
                 [](TQueryStatement& s, TDataQuery& q) {
                   ASSERT_EQ(s.Queries().size(), 2u);
                   TDataQuery& member = *s.Queries()[1];
                   EXPECT_TRUE(q.HasUnion);
                   EXPECT_FALSE(q.UnionAll);
                   // The chain is linked by plain pointers in both directions; the query objects
                   // themselves are held by the statement's Queries().
                   EXPECT_EQ(q.NextUnionQuery, &member);
                   EXPECT_TRUE(member.UnionMember);
                   EXPECT_EQ(member.PreviousUnionQuery, &q);
                   EXPECT_TRUE(member.LiveRequest);
                   // The ORDER BY and TOP after the chain belong to its head.
                   EXPECT_TRUE(q.HasOrderBy);
                   EXPECT_EQ(q.OrderByFields[0]->ColumnNumber, 1);
                   EXPECT_EQ(q.Top, 5);
                   EXPECT_FALSE(member.HasOrderBy);
                   // -1 is how a query shows that it has no TOP of its own.
                   EXPECT_EQ(member.Top, -1);
                 }},
                {"SELECT a FROM t UNION ALL SELECT b FROM s UNION (SELECT c FROM u)", skSelect,
                 [](TQueryStatement& s, TDataQuery& q) {
                   ASSERT_EQ(s.Queries().size(), 3u);
                   TDataQuery& second = *s.Queries()[1];
                   TDataQuery& third = *s.Queries()[2];
                   // ALL is recorded on the query to the left of the UNION word. Here the first
                   // link is UNION ALL and the second a plain UNION, so the flag differs between q
                   // and second.
                   EXPECT_TRUE(q.UnionAll);
                   EXPECT_TRUE(second.HasUnion);
                   EXPECT_FALSE(second.UnionAll);
                   EXPECT_EQ(second.NextUnionQuery, &third);
                   EXPECT_EQ(third.PreviousUnionQuery, &second);
                   EXPECT_TRUE(third.Parenthesised);
                   // The last member has no link of its own, which ends the chain.
                   EXPECT_FALSE(third.HasUnion);
                 }},
                {"SELECT a FROM t WHERE a IN (SELECT b FROM s WHERE c = ?) AND d NOT IN (SELECT e "
                 "FROM u)",
                 skSelect,
                 [](TQueryStatement& s, TDataQuery& q) {
                   ASSERT_EQ(s.Queries().size(), 3u);
                   // Starts at 1 to skip the master, which is not a sub-select.
                   for (size_t i = 1; i < 3; ++i) {
                     EXPECT_TRUE(s.Queries()[i]->SubSelect);
                     EXPECT_TRUE(s.Queries()[i]->Parenthesised);
                     EXPECT_TRUE(s.Queries()[i]->LiveRequest);
                     EXPECT_EQ(s.Queries()[i]->StatementKind, skSelect);
                   }
                   EXPECT_EQ(s.Queries()[1]->SourceTables[0]->TableName, "s");
                   EXPECT_EQ(s.Queries()[2]->SourceTables[0]->TableName, "u");
                   // Parameters are gathered on the statement, even when the question mark stands
                   // inside a nested select. A freshly parsed one is null.
                   ASSERT_EQ(s.ParameterTokens().size(), 1u);
                   EXPECT_TRUE(s.ParameterTokens()[0]->IsNull);
                   EXPECT_FALSE(q.SubSelect);
                 }},
                {"SELECT a FROM t WHERE b IN (SELECT c FROM s) UNION SELECT d FROM u", skSelect,
                 [](TQueryStatement& s, TDataQuery& q) {
                   // The UNION after a sub-select's ")" is the master's.
                   ASSERT_EQ(s.Queries().size(), 3u);
                   EXPECT_TRUE(q.HasUnion);
                   // Index 2, because the sub-select in the WHERE clause was met first and holds
                   // index 1.
                   EXPECT_EQ(q.NextUnionQuery, s.Queries()[2].get());
                   EXPECT_FALSE(s.Queries()[1]->HasUnion);
                 }},
            },
            [this](std::string_view text) -> TQueryStatement& { return Parse(text); });
}

TEST_F(ParseShapeTest, DataChangeAndTransactionStatements) {
  RunShapes(
      *this,
      {
          {"INSERT INTO t VALUES (1, 'a')", skInsert,
           [](TQueryStatement& s, TDataQuery& q) {
             // Without a column list a single "*" stands for the columns, so UpdateFields and
             // UpdateValues need not be equally long: here one field faces two values.
             ASSERT_EQ(q.UpdateFields.size(), 1u);
             EXPECT_EQ(q.UpdateFields[0]->ColumnName, "*");
             EXPECT_EQ(q.UpdateValues.size(), 2u);
             // SourceText keeps the literal as written, quotes included.
             EXPECT_EQ(q.UpdateValues[1]->SourceText, "'a'");
             EXPECT_EQ(TableNames(q), Names{"t"});
             EXPECT_EQ(s.Queries().size(), 1u);
           }},
          {"INSERT INTO t (a, b) SELECT x, y FROM s", skInsert,
           [](TQueryStatement& s, TDataQuery& q) {
             ASSERT_EQ(q.UpdateFields.size(), 2u);
             EXPECT_EQ(q.UpdateFields[1]->ColumnName, "b");
             EXPECT_TRUE(q.InsertFromSelect);
             ASSERT_EQ(s.Queries().size(), 2u);
             // SourceQuery points at a query held by the statement. It is marked as a sub-select
             // even without parentheses, so SubSelect and Parenthesised must be read separately.
             EXPECT_EQ(q.SourceQuery, s.Queries()[1].get());
             EXPECT_TRUE(q.SourceQuery->SubSelect);
             EXPECT_FALSE(q.SourceQuery->Parenthesised);
             EXPECT_TRUE(q.SourceQuery->LiveRequest);
             EXPECT_EQ(q.SourceQuery->ResultFields.size(), 2u);
           }},
          {"INSERT INTO t ( SELECT * FROM s ) COMMIT FLUSH", skInsert,
           [](TQueryStatement&, TDataQuery& q) {
             // The parenthesis after the table name opens the source query here, not a column
             // list, so the fields fall back to "*".
             EXPECT_EQ(q.UpdateFields[0]->ColumnName, "*");
             EXPECT_TRUE(q.SourceQuery->Parenthesised);
             EXPECT_TRUE(q.Flush);
           }},
          {"INSERT INTO t SELECT a FROM s NOAUTOINC COMMIT INTERVAL 10", skInsert,
           [](TQueryStatement&, TDataQuery& q) {
             // The INSERT's options end the source query's FROM list.
             EXPECT_EQ(q.SourceQuery->SourceTables[0]->CorrelationName, "s");
             // Options written after the source select land on the INSERT, not on the source
             // query.
             EXPECT_TRUE(q.NoAutoInc);
             EXPECT_EQ(q.CommitInterval, 10);
             EXPECT_TRUE(q.CommitIntervalGiven);
           }},
          {"INSERT INTO t SELECT a FROM s UNION SELECT b FROM u ORDER BY 1", skInsert,
           [](TQueryStatement& s, TDataQuery& q) {
             ASSERT_EQ(s.Queries().size(), 3u);
             // Without parentheses, the UNION and the ORDER BY after it belong to the source
             // query, which heads the chain.
             EXPECT_TRUE(q.SourceQuery->HasUnion);
             EXPECT_TRUE(q.SourceQuery->HasOrderBy);
           }},
          {"INSERT INTO t x VALUES (1)", skInsert,
           [](TQueryStatement&, TDataQuery& q) { EXPECT_EQ(Correlations(q), Names{"x"}); }},
          {"INSERT INTO t ('my col', [b]) VALUES (?, ?)", skInsert,
           [](TQueryStatement& s, TDataQuery& q) {
             EXPECT_EQ(q.UpdateFields[0]->ColumnName, "my col");
             // In a column list a quoted name becomes a column, not a string constant.
             EXPECT_EQ(q.UpdateFields[0]->Expression->Kind, ekColumn);
             EXPECT_EQ(q.UpdateFields[1]->ColumnName, "b");
             EXPECT_EQ(s.ParameterTokens().size(), 2u);
           }},
          {"INSERT INTO MEMORY m VALUES (1)", skInsert,
           [](TQueryStatement&, TDataQuery& q) { EXPECT_TRUE(q.SourceTables[0]->Memory); }},
          {"UPDATE t SET a = 1 FROM t JOIN s ON t.k = s.k WHERE s.x = 2", skUpdate,
           [](TQueryStatement&, TDataQuery& q) {
             // The updated table is repeated as the first FROM entry but stored once; only s is
             // added.
             EXPECT_EQ(TableNames(q), (Names{"t", "s"}));
             EXPECT_TRUE(q.HasCondition);
             ASSERT_NE(q.Condition, nullptr);
             // The ON comparison and the WHERE comparison are joined under one AND, join on the
             // left. JoinKind tells them apart afterwards.
             EXPECT_EQ(q.Condition->Code, eoAnd);
             EXPECT_EQ(q.Condition->Left->JoinKind, jtInner);
             EXPECT_EQ(q.Condition->Right->JoinKind, jtNone);
           }},
          {"UPDATE t SET a = 1 FROM 'c:\\data\\t.dat'", skUpdate,
           [](TQueryStatement&, TDataQuery& q) { EXPECT_EQ(TableNames(q), Names{"t"}); }},
          {"UPDATE t SET a = 1 FROM '/data/T.DAT'", skUpdate,
           [](TQueryStatement&, TDataQuery& q) { EXPECT_EQ(TableNames(q), Names{"t"}); }},
          {"UPDATE MEMORY t SET a = 1 FROM MEMORY t", skUpdate,
           [](TQueryStatement&, TDataQuery& q) { EXPECT_TRUE(q.SourceTables[0]->Memory); }},
          {"UPDATE t x SET a = 1 FROM t x, s", skUpdate,
           [](TQueryStatement&, TDataQuery& q) {
             // The repeated target must carry the same alias; RefusedShapes holds the case where
             // it differs.
             EXPECT_EQ(Correlations(q), (Names{"x", "s"}));
             EXPECT_TRUE(q.MultipleTables);
           }},
          {"UPDATE t SET a = ?, 'b' = 2 NOAUTOINC COMMIT INTERVAL 100 FLUSH NOJOINOPTIMIZE",
           skUpdate,
           [](TQueryStatement& s, TDataQuery& q) {
             ASSERT_EQ(q.UpdateFields.size(), 2u);
             EXPECT_EQ(q.UpdateFields[1]->ColumnName, "b");
             EXPECT_EQ(q.UpdateValues.size(), 2u);
             EXPECT_TRUE(q.NoAutoInc);
             // INTERVAL has to come before FLUSH, and both then take effect. The reverse order is
             // refused in RefusedShapes.
             EXPECT_EQ(q.CommitInterval, 100);
             EXPECT_TRUE(q.Flush);
             EXPECT_TRUE(q.NoJoinOptimize);
             EXPECT_EQ(s.ParameterTokens().size(), 1u);
           }},
          {"DELETE FROM a x JOIN b ON x.k = b.k, c WHERE b.y = 1 COMMIT INTERVAL 100 FLUSH",
           skDelete,
           [](TQueryStatement&, TDataQuery& q) {
             EXPECT_EQ(Correlations(q), (Names{"x", "b", "c"}));
             EXPECT_TRUE(q.MultipleTables);
             EXPECT_EQ(q.CommitInterval, 100);
             EXPECT_TRUE(q.Flush);
           }},
          {"START TRANSACTION;", skStartTransaction, [](TQueryStatement&, TDataQuery&) {}},
          {"ROLLBACK WORK", skRollback, [](TQueryStatement&, TDataQuery&) {}},
          {"COMMIT", skCommit, [](TQueryStatement&, TDataQuery& q) { EXPECT_FALSE(q.Flush); }},
          {"commit work flush", skCommit,
           [](TQueryStatement&, TDataQuery& q) { EXPECT_TRUE(q.Flush); }},
      },
      [this](std::string_view text) -> TQueryStatement& { return Parse(text); });
}

// Covers texts the grammars must reject, with the full message. FULL after a bare table name must
// be seen as a join and not as an alias. After COMMIT FLUSH the clause is over, so INTERVAL is
// reported as leftover text. A parenthesised select, whether an INSERT source or an IN list, does
// not take in a UNION.
TEST_F(ParseShapeTest, RefusedShapes) {
  const struct {
    const char* Text;
    const char* Message;
  } cases[] = {
      {"SELECT * FROM a FULL JOIN b ON a.k = b.k",
       "Full outer joins are currently not supported in Ordo SQL SELECT statements"},
      {"SELECT * FROM a x FULL JOIN b ON x.k = b.k",
       "Full outer joins are currently not supported in Ordo SQL SELECT statements"},
      {"SELECT * FROM a JOIN b ON a.k = b.k FULL OUTER JOIN c ON b.k = c.k",
       "Full outer joins are currently not supported in Ordo SQL SELECT statements"},
      {"UPDATE t SET a = 1 FROM MEMORY t",
       "The first source table specified in FROM clause must match the table being updated in the "
       "UPDATE statement"},
      {"UPDATE MEMORY t SET a = 1 FROM t",
       "The first source table specified in FROM clause must match the table being updated in the "
       "UPDATE statement"},
      {"UPDATE t x SET a = 1 FROM t y",
       "The first source table specified in FROM clause must match the table being updated in the "
       "UPDATE statement"},
      {"UPDATE t SET a = 1 FROM 'c:\\data\\u.dat'",
       "The first source table specified in FROM clause must match the table being updated in the "
       "UPDATE statement"},
      {"DELETE FROM t COMMIT FLUSH INTERVAL 100",
       "End of DELETE statement expected, instead found 'INTERVAL'"},
      {"INSERT INTO t (SELECT a FROM s) UNION SELECT b FROM u",
       "End of INSERT statement expected, instead found 'UNION'"},
      {"SELECT a FROM t WHERE b IN (SELECT c FROM s UNION SELECT d FROM u)",
       "Right parentheses expected after SELECT statement, instead found 'UNION'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(ParseErrorOf(c.Text), c.Message);
  }
}

// Checks which nodes of a combined condition tree are marked as join conditions. JoinKind names
// the join a comparison serves; JoinAnalysed shows that the marking pass reached the node. Both
// must come from the ON clauses alone, since all conditions end up in one tree.
TEST_F(ParseShapeTest, JoinMarksFallOnTheOnComparisonsOnly) {
  TDataQuery& q = Parse(
                      "SELECT * FROM a LEFT JOIN b ON a.k = b.k AND NOT (b.x = 1 OR a.z <> b.z) "
                      "RIGHT JOIN c ON a.k = c.k WHERE a.y = b.y")
                      .CurrentQuery();
  // AND(AND(ON of b, ON of c), WHERE)
  TExpToken* root = q.Condition;
  ASSERT_EQ(root->Code, eoAnd);
  // The AND nodes that glue the clauses together belong to no single ON, so they stay unmarked.
  EXPECT_EQ(root->JoinAnalysed, 0);
  TExpToken* where = root->Right;
  // a.y = b.y compares columns of two tables just as an ON would, yet stays unmarked because it
  // comes from WHERE.
  EXPECT_EQ(where->JoinKind, jtNone);
  EXPECT_EQ(where->JoinAnalysed, 0);
  TExpToken* ons = root->Left;
  ASSERT_EQ(ons->Code, eoAnd);
  EXPECT_EQ(ons->JoinAnalysed, 0);
  TExpToken* onB = ons->Left;
  TExpToken* onC = ons->Right;
  EXPECT_EQ(onC->JoinKind, jtRightOuter);
  EXPECT_EQ(onC->JoinAnalysed, 1);
  ASSERT_EQ(onB->Code, eoAnd);
  // An AND written inside an ON clause is reached, unlike the ones added to combine clauses.
  EXPECT_EQ(onB->JoinAnalysed, 1);
  TExpToken* keys = onB->Left;
  EXPECT_EQ(keys->JoinKind, jtLeftOuter);
  EXPECT_EQ(keys->JoinAnalysed, 1);
  EXPECT_EQ(keys->Left->JoinAnalysed, 0);  // operands are not entered
  TExpToken* negation = onB->Right;
  ASSERT_EQ(negation->Code, eoNot);
  EXPECT_EQ(negation->JoinAnalysed, 1);
  // NOT has one operand, kept in Left.
  TExpToken* either = negation->Left;
  ASSERT_EQ(either->Code, eoOr);
  EXPECT_EQ(either->Left->JoinKind, jtNone);  // a column-free side
  EXPECT_EQ(either->Left->JoinAnalysed, 1);
  // The mark does not depend on equality: a.z <> b.z has a column on both sides, which is enough
  // even beneath NOT and OR.
  EXPECT_EQ(either->Right->JoinKind, jtLeftOuter);
  // The LEFT JOIN gives a, b; the RIGHT JOIN then puts c in front.
  EXPECT_EQ(TableNames(q), (Names{"c", "a", "b"}));
}

}  // namespace
}  // namespace ordo::sql
