// Every message of the statement grammars and the clause wrappers: a text
// that fails at one place gives exactly one 11949 message, with the other
// context strings empty.
#include <gtest/gtest.h>

#include "engine/sql/testing/statement_fixture.h"

namespace ordo::sql {
namespace {

using test::TStatementFixture;

// Feeds the SQL parser short statements that break at one place and compares the resulting error
// text exactly, so wording, spacing and the quoted token are all pinned. Four of the tests walk a
// table of statement and message pairs through ParseErrorOf. The remaining one drives a
// TQueryStatement directly, because it must look at the tokenizer and at the same object again
// after a failure. The integer test also parses the largest accepted numbers and reads them back
// from CurrentQuery. The fixture class adds nothing to its base; it gives these tests a suite name
// of their own.
class ParseMessageTest : public TStatementFixture {};

// Both members point at string literals, which live as long as the program, so the tables own
// nothing and copy no text.
struct TMessageCase {
  // Also serves as the trace label of a failing case, so it should stay unique enough to find the
  // row by.
  const char* Text;
  // The whole expected text, not a fragment. Long ones are split into adjacent literals that the
  // compiler joins without adding anything, so a split between words must keep its space on one
  // side of the break.
  const char* Message;
};

// The quoted part of a message is the token the parser stopped at, as the tokenizer delivers it:
// '' at the end of the text, [SELECT] without its brackets, 1.5 whole, but -1 as '-' alone because
// the sign is a token of its own. A bracketed word is a name and never a keyword, which is why
// [SELECT] is refused with a message that seems to ask for it.
TEST_F(ParseMessageTest, StatementEntryAndSelectGrammar) {
  // Several rows pin behaviour beyond the wording. Correlation names are compared without regard
  // to case, so "t, T" is a duplicate, and the message quotes the second spelling. An unaliased
  // table counts under its own name. In "t x y" the x is taken as a correlation name without AS,
  // which leaves y as the surplus token. TOP after NOJOINOPTIMIZE is surplus too, so the order of
  // the trailing clauses matters.
  const TMessageCase cases[] = {
      {"GRANT ALL ON t",
       "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, or DROP keyword expected, instead found "
       "'GRANT'"},
      {"",
       "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, or DROP keyword expected, instead "
       "found ''"},
      {"[SELECT] a FROM t",
       "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, or DROP keyword expected, instead found "
       "'SELECT'"},
      {"( UPDATE t SET a = 1 )", "SELECT keyword expected, instead found 'UPDATE'"},
      {"SELECT a FROM t UNION DELETE FROM t", "SELECT keyword expected, instead found 'DELETE'"},
      {"CREATE VIEW v",
       "TABLE, INDEX, UNIQUE, ASC, ASCENDING, DESC, DESCENDING, or NOCASE keyword "
       "expected, instead found 'VIEW'"},
      {"ALTER INDEX i", "TABLE keyword expected, instead found 'INDEX'"},
      {"DROP VIEW v", "TABLE or INDEX keyword expected, instead found 'VIEW'"},
      {"START WORK", "TRANSACTION keyword expected, instead found 'WORK'"},
      {"SELECT a AS , b FROM t", "Symbol or string expected after AS keyword, instead found ','"},
      {"SELECT a FROM t AS 5", "Symbol or string expected after AS keyword, instead found '5'"},
      {"SELECT a AS x.* FROM t",
       "Symbol or string expected after table correlation name, instead found '*'"},
      {"SELECT a FROM t UNION SELECT b INTO r FROM s",
       "The INTO clause can only be used with the master query"},
      {"SELECT a INTO 5 FROM t", "Result table name expected in INTO clause, instead found '5'"},
      {"SELECT a INTO d\\ 5 FROM t",
       "Result table name expected in INTO clause, instead found '5'"},
      {"SELECT a AS x WHERE b = 1", "FROM keyword expected, instead found 'WHERE'"},
      {"SELECT a, b", "FROM keyword expected, instead found ''"},
      {"SELECT * FROM [my table]",
       "Table name expected after FROM keyword, instead found 'my table'"},
      {"SELECT * FROM MEMORY 5", "Table name expected after FROM keyword, instead found '5'"},
      {"SELECT * FROM a JOIN (b) ON a.k = b.k",
       "Table name expected after JOIN keyword, instead found '('"},
      {"SELECT * FROM a JOIN b x USING k",
       "ON keyword expected in JOIN clause, instead found 'USING'"},
      {"SELECT * FROM a INNER b ON a.k = b.k",
       "JOIN keyword expected after INNER keyword, instead found 'b'"},
      {"SELECT * FROM a LEFT OUTER b ON a.k = b.k",
       "JOIN keyword expected after LEFT or OUTER keyword, instead found 'b'"},
      {"SELECT * FROM a RIGHT b ON a.k = b.k",
       "JOIN keyword expected after RIGHT or OUTER keyword, instead found 'b'"},
      {"SELECT * FROM a JOIN b ON a.k = b.k FULL JOIN c ON b.k = c.k",
       "Full outer joins are currently not supported in Ordo SQL SELECT statements"},
      {"SELECT a FROM t GROUP a", "BY keyword expected after GROUP keyword, instead found 'a'"},
      {"SELECT a FROM t GROUP BY (a)",
       "Column name or column number expected in GROUP BY clause, instead found '('"},
      {"SELECT a FROM t GROUP BY t.,",
       "Column name or column number expected in GROUP BY clause, instead found ','"},
      {"SELECT a FROM t ORDER a", "BY keyword expected after ORDER keyword, instead found 'a'"},
      {"SELECT a FROM t ORDER BY a, -1",
       "Column name or column number expected in ORDER BY clause, instead found '-'"},
      {"SELECT a FROM t TOP x", "Integer value expected after TOP keyword, instead found 'x'"},
      {"SELECT a FROM t TOP 1.5", "Integer value expected after TOP keyword, instead found '1.5'"},
      {"SELECT a FROM t WITH LOCK",
       "LOCKS keyword expected after WITH keyword, instead found 'LOCK'"},
      {"SELECT a FROM t ENCRYPTED 'x'",
       "WITH keyword expected after ENCRYPTED keyword, instead found 'x'"},
      {"( SELECT * FROM t", "Right parentheses expected after SELECT statement, instead found ''"},
      {"SELECT a FROM t ORDER BY a UNION SELECT b FROM s",
       "You cannot use an ORDER BY clause within a UNIONed query"},
      {"SELECT a FROM t LANGUAGE 'Klingon'",
       "Invalid language constant 'Klingon' specified after LANGUAGE keyword"},
      {"SELECT a FROM t LANGUAGE 'Spanish (Modern)' SORT 'Backwards'",
       "Invalid sort constant 'Backwards' specified after SORT keyword"},
      {"SELECT * FROM a x, b x", "Duplicate table correlation name 'x' found in source tables"},
      {"SELECT * FROM t, T", "Duplicate table correlation name 'T' found in source tables"},
      {"SELECT * FROM a x JOIN b X ON x.k = X.k",
       "Duplicate table correlation name 'X' found in source tables"},
      {"SELECT * FROM t x y", "End of SELECT statement expected, instead found 'y'"},
      {"SELECT a FROM t NOJOINOPTIMIZE TOP 5",
       "End of SELECT statement expected, instead found 'TOP'"},
  };
  // EXPECT rather than ASSERT in the loop lets the remaining rows run after a mismatch, so one run
  // shows every message that changed.
  for (const TMessageCase& c : cases) {
    // The trace lasts for one pass of the loop. Without it a failure would report only the shared
    // line below and not which statement caused it.
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(ParseErrorOf(c.Text), c.Message);
  }
}

// Similar failures have separate wordings here, and the rows keep them apart: a missing table
// right after INTO speaks of the "INTO clause", while after MEMORY or a database prefix it speaks
// of the "INTO keyword". The two spaces in "SELECT  keyword" are part of the compared text, so
// tidying either side alone fails the row.
TEST_F(ParseMessageTest, DataChangeAndTransactionGrammars) {
  // WORK is judged by what precedes it: ROLLBACK WORK is accepted and only NOW is surplus, but
  // WORK is refused after START TRANSACTION, after COMMIT FLUSH, and in the COMMIT clause of a
  // DELETE, which takes INTERVAL or FLUSH.
  const TMessageCase cases[] = {
      {"INSERT t VALUES (1)", "INTO keyword expected, instead found 't'"},
      {"INSERT INTO (a) VALUES (1)", "Table name expected after INTO clause, instead found '('"},
      {"INSERT INTO MEMORY (a) VALUES (1)",
       "Table name expected after INTO keyword, instead found '('"},
      {"INSERT INTO d\\ (a) VALUES (1)",
       "Table name expected after INTO keyword, instead found '('"},
      {"INSERT INTO t (a VALUES (1)",
       "Right parentheses expected after list of table columns, instead found 'VALUES'"},
      {"INSERT INTO t VALUES 1",
       "Left parentheses expected after VALUES keyword, instead found '1'"},
      {"INSERT INTO t VALUES (1",
       "Right parentheses expected after list of values, instead found ''"},
      {"INSERT INTO t AS x VALUES (1)", "VALUES or SELECT  keyword expected, instead found 'x'"},
      {"INSERT INTO t (SELECT * FROM s",
       "Right parentheses expected after SELECT statement, "
       "instead found ''"},
      {"INSERT INTO t VALUES (1) x", "End of INSERT statement expected, instead found 'x'"},
      {"UPDATE (t) SET a = 1", "Table name expected, instead found '('"},
      {"UPDATE t AS 5 SET a = 1", "Symbol or string expected after AS keyword, instead found '5'"},
      {"UPDATE t x a = 1", "SET keyword expected, instead found 'a'"},
      {"UPDATE t SET a 1", "Assignment (=) operator expected after column name, instead found '1'"},
      {"UPDATE t SET a = 1 FROM s",
       "The first source table specified in FROM clause must match the table being updated in the "
       "UPDATE statement"},
      {"UPDATE t SET a = 1 FROM (t)", "Table name expected after FROM keyword, instead found '('"},
      {"UPDATE t SET a = 1 FROM t, s t",
       "Duplicate table correlation name 't' found in source "
       "tables"},
      {"UPDATE t SET a = 1 x", "End of UPDATE statement expected, instead found 'x'"},
      {"DELETE t", "FROM keyword expected, instead found 't'"},
      {"DELETE FROM 5", "Table name expected after FROM keyword, instead found '5'"},
      {"DELETE FROM t COMMIT INTERVAL x",
       "Integer value expected after INTERVAL keyword, instead found 'x'"},
      {"DELETE FROM t COMMIT WORK",
       "INTERVAL and/or FLUSH keywords expected after COMMIT keyword, instead found 'WORK'"},
      {"DELETE FROM t WHERE a = 1 x", "End of DELETE statement expected, instead found 'x'"},
      {"START TRANSACTION WORK",
       "End of START TRANSACTION statement expected, instead found 'WORK'"},
      {"ROLLBACK WORK NOW", "End of ROLLBACK statement expected, instead found 'NOW'"},
      {"COMMIT FLUSH WORK", "End of COMMIT statement expected, instead found 'WORK'"},
  };
  for (const TMessageCase& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(ParseErrorOf(c.Text), c.Message);
  }
}

// A clause counts as empty both when the text ends and when the next token already belongs to
// something else, as in "WHERE ORDER BY a" or "SET a = WHERE b = 1". WHERE and ON share one
// context name, so their messages are identical.
TEST_F(ParseMessageTest, ClauseWrappers) {
  // In "SET a + 1 = 2" the column wrapper takes only the a; the + is then refused by the UPDATE
  // grammar, which expects the assignment there, so no expression message appears.
  const TMessageCase cases[] = {
      {"SELECT FROM t", "Source column expression is empty"},
      {"SELECT a, FROM t", "Source column expression is empty"},
      {"INSERT INTO t () VALUES (1)", "Table column name is empty"},
      {"UPDATE t SET = 1", "Table column name is empty"},
      {"INSERT INTO t VALUES ()", "Value expression is empty"},
      {"UPDATE t SET a = WHERE b = 1", "Value expression is empty"},
      {"SELECT * FROM t WHERE", "WHERE or JOIN clause is empty"},
      {"SELECT * FROM t WHERE ORDER BY a", "WHERE or JOIN clause is empty"},
      {"SELECT * FROM a JOIN b ON WHERE a.k = 1", "WHERE or JOIN clause is empty"},
      {"SELECT COUNT(*) FROM t GROUP BY a HAVING", "HAVING clause is empty"},
      {"SELECT SUM(SUM(a)) FROM t", "Aggregate functions cannot be nested"},
      {"SELECT SUM(a) + 1 FROM t", "Aggregate functions cannot be used within expressions"},
      {"SELECT UPPER(MAX(a)) FROM t", "Aggregate functions cannot be used within expressions"},
      // What the expression parser refuses names the wrapper's context.
      {"SELECT ? FROM t", "Parameters are not allowed in source column expression"},
      {"SELECT * FROM t WHERE SUM(a) > 1",
       "Aggregate functions are not allowed in WHERE or JOIN "
       "clause"},
      {"SELECT * FROM a JOIN b ON a.k IN (SELECT c FROM s)",
       "Sub-select queries are not allowed in WHERE or JOIN clause"},
      {"SELECT a FROM t GROUP BY a HAVING a LIKE 'x%'",
       "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in HAVING "
       "clause"},
      {"SELECT a FROM t GROUP BY a HAVING a IS NULL",
       "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in HAVING "
       "clause"},
      {"SELECT a FROM t HAVING ? > 1", "Parameters are not allowed in HAVING clause"},
      {"SELECT a FROM t HAVING * > 1", "* (all columns) symbol is not allowed in HAVING clause"},
      {"SELECT a FROM t HAVING SUM(*) > 1",
       "* (all columns) symbol is not allowed in HAVING clause"},
      {"INSERT INTO t VALUES (*)", "* (all columns) symbol is not allowed in value expression"},
      {"INSERT INTO t (?) VALUES (1)", "Parameters are not allowed in table column"},
      {"UPDATE t SET a + 1 = 2",
       "Assignment (=) operator expected after column name, instead "
       "found '+'"},
      {"SELECT a FROM t WHERE b = 'open",
       "Missing single quote after 'open' in WHERE or JOIN "
       "clause"},
      // Outside the wrappers the tokenizer names the statement.
      {"SELECT a FROM t x 'open", "Missing single quote after 'open' in SQL statement"},
  };
  for (const TMessageCase& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(ParseErrorOf(c.Text), c.Message);
  }
}

// A wrapper replaces the tokenizer's context name while it reads its clause. If an exception
// skipped the restoring step, later errors would name the wrong clause.
TEST_F(ParseMessageTest, AWrapperPutsBackTheStatementContextOnItsErrorPath) {
  // One object serves both parses below, since a name left over from the first failure could only
  // show on the same tokenizer.
  TQueryStatement statement(Engine.Directory());
  EXPECT_THROW(statement.Parse("SELECT ? FROM t"), EOrdoEngineError);
  EXPECT_EQ(statement.Tokenizer().ContextName, "SQL statement");
  // EXPECT_THROW would discard the exception, and its context strings are needed here.
  try {
    // The x is taken as the correlation name, so the unclosed bracket is met outside any wrapper
    // and must be reported under the statement's own name.
    statement.Parse("SELECT a FROM t x [open");
    // Reached only when Parse returns normally. It records the failure without throwing, so the
    // handler below does not run.
    ADD_FAILURE() << "parsed";
  } catch (const EOrdoEngineError& e) {
    // Slot 6 carries the complete message text.
    EXPECT_EQ(e.ContextStrings[6], "Missing right bracket after 'open' in SQL statement");
  }
}

// A number that does not fit must be refused, not cut down to its low bits. Cut to 16 bits, 65537
// would become 1 and quietly sort by the first column; cut to 32 bits, 4294967296 would become 0
// and 2147483648 would turn negative.
TEST_F(ParseMessageTest, OverflowingIntegersAreRefusedWithTheClauseMessage) {
  // The 23-digit row exceeds even 64 bits, so a check made after conversion to a wide integer
  // would not be enough. Zero is refused as a column number and as a commit interval, although it
  // fits.
  const TMessageCase cases[] = {
      {"SELECT a FROM t TOP 4294967296",
       "Integer value expected after TOP keyword, instead found '4294967296'"},
      {"SELECT a FROM t TOP 2147483648",
       "Integer value expected after TOP keyword, instead found '2147483648'"},
      {"SELECT a FROM t ORDER BY 65537",
       "Column name or column number expected in ORDER BY clause, instead found '65537'"},
      {"SELECT a FROM t ORDER BY 0",
       "Column name or column number expected in ORDER BY clause, instead found '0'"},
      {"SELECT a FROM t GROUP BY 2147483648",
       "Column name or column number expected in GROUP BY clause, instead found '2147483648'"},
      {"SELECT a FROM t GROUP BY 99999999999999999999999",
       "Column name or column number expected in GROUP BY clause, instead found "
       "'99999999999999999999999'"},
      {"DELETE FROM t COMMIT INTERVAL 0",
       "Integer value expected after INTERVAL keyword, instead found '0'"},
      {"DELETE FROM t COMMIT INTERVAL 2147483648",
       "Integer value expected after INTERVAL keyword, instead found '2147483648'"},
  };
  for (const TMessageCase& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(ParseErrorOf(c.Text), c.Message);
  }
  // The largest values that fit are taken as written.
  EXPECT_EQ(Parse("SELECT a FROM t TOP 2147483647").CurrentQuery().Top, INT32_MAX);
  // Only one column is selected, yet 65535 is accepted: parsing checks the range of the number,
  // not whether such a column exists.
  EXPECT_EQ(Parse("SELECT a FROM t ORDER BY 65535").CurrentQuery().OrderByFields[0]->ColumnNumber,
            65535);
  // ExecChangeRows takes this interval as the number of changed rows between commits.
  EXPECT_EQ(Parse("DELETE FROM t COMMIT INTERVAL 2147483647").CurrentQuery().CommitInterval,
            INT32_MAX);
}

}  // namespace
}  // namespace ordo::sql
