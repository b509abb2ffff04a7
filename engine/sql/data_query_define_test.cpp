// The definition grammars: what CREATE TABLE, CREATE INDEX, ALTER TABLE,
// DROP TABLE and DROP INDEX leave in the query, and every message of theirs.
#include <gtest/gtest.h>

#include <string>

#include "engine/sql/testing/statement_fixture.h"

namespace ordo::sql {
namespace {

using test::TStatementFixture;

// Adds nothing of its own; it gives these tests a suite name and the fixture's Parse and
// ParseErrorOf.
class DefineParseTest : public TStatementFixture {};

// One refused statement and the complete message it must produce.
struct TMessageCase {
  const char* Text;
  const char* Message;
};

// Puts options on two of three columns, in the order ParseColumnOptions reads them, so the checks
// also show that one column's options do not reach another: b has no description and c is not
// required.
TEST_F(DefineParseTest, CreateTableColumnsOptionsAndPrimaryKey) {
  TDataQuery& q = Parse(
                      "CREATE TABLE t (a INTEGER, b CHAR(20) NOT NULL DEFAULT 'x', "
                      "c NUMERIC(10, 2) DESCRIPTION 'Importe' MIN -5 MAXIMUM 99.5 CHARCASE UPPER, "
                      "PRIMARY KEY (a))")
                      .CurrentQuery();
  EXPECT_EQ(q.StatementKind, skCreateTable);
  EXPECT_EQ(q.TargetTable, "t");
  ASSERT_EQ(q.CreateFields.size(), 3u);
  const TCreateField& b = *q.CreateFields[1];
  EXPECT_TRUE(b.Required);
  EXPECT_EQ(b.Default, "x");
  EXPECT_TRUE(b.Description.empty());
  const TCreateField& c = *q.CreateFields[2];
  EXPECT_EQ(c.Description, "Importe");
  // The minus and the 5 are separate tokens that must come out as one text. Limits stay text, so
  // 99.5 is compared as a string too.
  EXPECT_EQ(c.Minimum, "-5");
  EXPECT_EQ(c.Maximum, "99.5");
  // 2 is the code for UPPER; LOWER is 1 and NOCHANGE 0.
  EXPECT_EQ(c.CharCase, 2);
  EXPECT_FALSE(c.Required);
  ASSERT_EQ(q.CreateIndexes.size(), 1u);
  // Parsing leaves the key's columns as a chain of tokens; ColumnNames is compared only after this
  // call has built it.
  q.CreateIndexes[0]->BuildFieldNames();
  EXPECT_EQ(q.CreateIndexes[0]->ColumnNames, std::vector<std::string>{"a"});
  EXPECT_TRUE(q.CreateIndexes[0]->IndexName.empty());
  EXPECT_FALSE(q.IfNotExists);
}

// Covers the four COMPRESS words with their codes. The first case also names its constraint, and
// the empty IndexName shows that pk was passed over and not stored.
TEST_F(DefineParseTest, ConstraintNameIsSkippedAndCompressionKept) {
  const struct {
    const char* Text;
    uint8_t Compression;
  } cases[] = {
      {"CREATE TABLE t (a INTEGER, CONSTRAINT pk PRIMARY KEY (a) COMPRESS FULL)", 3},
      {"CREATE TABLE t (a INTEGER, PRIMARY KEY (a) COMPRESS DUPBYTE)", 1},
      {"CREATE TABLE t (a INTEGER, PRIMARY KEY (a) COMPRESS TRAILBYTE)", 2},
      {"CREATE TABLE t (a INTEGER, PRIMARY KEY (a) COMPRESS NONE)", 0},
  };
  for (const auto& c : cases) {
    // Names the statement in a failure, since all the cases share the same checks.
    SCOPED_TRACE(c.Text);
    const TDataQuery& q = Parse(c.Text).CurrentQuery();
    ASSERT_EQ(q.CreateIndexes.size(), 1u);
    EXPECT_EQ(q.CreateIndexes[0]->Compression, c.Compression);
    EXPECT_TRUE(q.CreateIndexes[0]->IndexName.empty());
  }
}

// No comma follows the column, so the first DESCRIPTION falls to the column and the second, after
// the text index, to the table. MINOR is written before MAJOR to need the second attempt at the
// user version clause.
TEST_F(DefineParseTest, ColumnOptionsComeBeforeTableOptions) {
  const TDataQuery& q =
      Parse(
          "CREATE TABLE IF NOT EXISTS t (a INTEGER DESCRIPTION 'id' TEXT INDEX (a) STOP WORDS "
          "'the a an' SPACE CHARS '-_' DESCRIPTION 'tbl' BLOB BLOCK SIZE 1024 USER MINOR VERSION 3 "
          "USER MAJOR VERSION 2 LAST AUTOINC +7)")
          .CurrentQuery();
  EXPECT_TRUE(q.IfNotExists);
  ASSERT_EQ(q.CreateFields.size(), 1u);
  EXPECT_EQ(q.CreateFields[0]->Description, "id");
  EXPECT_EQ(q.Description, "tbl");
  EXPECT_TRUE(q.DescriptionGiven);
  EXPECT_EQ(q.StopWords, (std::vector<std::string>{"the", "a", "an"}));
  EXPECT_TRUE(q.StopWordsGiven);
  ASSERT_NE(q.TextIndex, nullptr);
  // '-' is 45: byte 5, bit 5, so the byte must equal 32. Testing the whole byte also proves that
  // none of its other seven characters, 40 to 47, is in the set.
  EXPECT_EQ(q.SpaceChars['-' >> 3], 1u << ('-' & 7));
  // '_' is 95, which falls in byte 11 as bit 7.
  EXPECT_NE(q.SpaceChars['_' >> 3] & (1u << ('_' & 7)), 0u);
  // Without an INCLUDE clause the set is not touched and stays all zero.
  EXPECT_EQ(q.IncludeChars, TCharacterSet{});
  EXPECT_EQ(q.BlobBlockSize, 1024);
  EXPECT_EQ(q.UserMajorVersion, 2);
  EXPECT_EQ(q.UserMinorVersion, 3);
  EXPECT_TRUE(q.UserMajorVersionGiven && q.UserMinorVersionGiven);
  // The plus sign is accepted and leaves no trace in the value.
  EXPECT_EQ(q.LastAutoInc, 7);
}

// Writes every index option in its required order, with MEMORY between ON and the table. The
// quoted 'b c' shows that an indexed column's name may hold a space.
TEST_F(DefineParseTest, CreateIndexOptionsAndNames) {
  const TDataQuery& q =
      Parse("CREATE UNIQUE DESC NOCASE INDEX IF NOT EXISTS ix ON MEMORY t (a, 'b c')")
          .CurrentQuery();
  EXPECT_EQ(q.StatementKind, skCreateIndex);
  ASSERT_EQ(q.CreateIndexes.size(), 1u);
  TCreateIndex& index = *q.CreateIndexes[0];
  EXPECT_TRUE(index.Unique && index.Descending && index.CaseInsensitive);
  EXPECT_EQ(index.IndexName, "ix");
  EXPECT_TRUE(q.IfNotExists);
  EXPECT_TRUE(q.Memory);
  EXPECT_EQ(q.TargetTable, "t");
  index.BuildFieldNames();
  EXPECT_EQ(index.ColumnNames, (std::vector<std::string>{"a", "b c"}));
  // Without options the index is not unique. The folder stays part of TargetTable, although only
  // the file name behind it is measured against the name limit.
  const TDataQuery& plain = Parse("CREATE INDEX ix ON db\\t (a)").CurrentQuery();
  EXPECT_FALSE(plain.CreateIndexes[0]->Unique);
  EXPECT_EQ(plain.TargetTable, "db\\t");
}

// Runs one item of each kind in a single statement and checks that each carries its own flag and
// neither of the others.
TEST_F(DefineParseTest, AlterItemsCarryTheirOperationAndPosition) {
  TDataQuery& q = Parse("ALTER TABLE t ADD COLUMN c INTEGER AT 2, REDEFINE b bb CHAR(30), DROP d")
                      .CurrentQuery();
  EXPECT_EQ(q.StatementKind, skAlterTable);
  ASSERT_EQ(q.CreateFields.size(), 3u);
  TCreateField& add = *q.CreateFields[0];
  EXPECT_TRUE(add.Add && !add.Redefine && !add.Drop);
  EXPECT_EQ(add.Position, 2);
  TCreateField& redefine = *q.CreateFields[1];
  EXPECT_TRUE(redefine.Redefine && !redefine.Add && !redefine.Drop);
  // The names, type and size are checked after ResolveDefinition has worked them out from the
  // parsed definition. For b bb CHAR(30), Name is the old name, NewName the new one, and the type
  // and size come from the second definition.
  redefine.ResolveDefinition(0);
  EXPECT_EQ(redefine.Name, "b");
  EXPECT_EQ(redefine.NewName, "bb");
  EXPECT_EQ(redefine.FieldType, eftString);
  EXPECT_EQ(redefine.Size, 30);
  TCreateField& drop = *q.CreateFields[2];
  EXPECT_TRUE(drop.Drop && !drop.Add && !drop.Redefine);
  drop.ResolveDefinition(0);
  EXPECT_EQ(drop.Name, "d");
}

// The first item has neither a new name nor a type: AT directly after a must be read as an option,
// not as the new name. The comma before the last DESCRIPTION makes it the table's; without it the
// text would belong to b.
TEST_F(DefineParseTest, AlterOptionsSetTheirGivenFlags) {
  const TDataQuery& q =
      Parse(
          "ALTER TABLE t REDEFINE a AT 1 DESCRIPTION 'x' NOT NULL DEFAULT 3 MIN 1 "
          "MAX 9 CHARCASE NOCHANGE, ADD b DATE, DESCRIPTION 'tabla' NOBACKUP")
          .CurrentQuery();
  ASSERT_EQ(q.CreateFields.size(), 2u);
  const TCreateField& a = *q.CreateFields[0];
  EXPECT_EQ(a.Position, 1);
  // NOCHANGE stores 0, the same as an unwritten case option, so the flag is the only proof that it
  // was read.
  EXPECT_TRUE(a.DescriptionGiven && a.RequiredGiven && a.Required && a.DefaultGiven &&
              a.MinimumGiven && a.MaximumGiven && a.CharCaseGiven);
  EXPECT_EQ(a.Default, "3");
  const TCreateField& b = *q.CreateFields[1];
  // Only b's type was written, so its flags must stay off even though the item before it set all
  // of them.
  EXPECT_FALSE(b.DescriptionGiven || b.RequiredGiven || b.DefaultGiven || b.CharCaseGiven);
  EXPECT_EQ(q.Description, "tabla");
  EXPECT_TRUE(q.NoBackup);
}

// Key operations go to CreateIndexes and leave CreateFields empty. In the second statement the
// drop comes before the add, and the list must keep that order.
TEST_F(DefineParseTest, AlterPrimaryKeyItems) {
  const TDataQuery& drop = Parse("ALTER TABLE t DROP PRIMARY KEY").CurrentQuery();
  ASSERT_EQ(drop.CreateIndexes.size(), 1u);
  EXPECT_TRUE(drop.CreateIndexes[0]->Drop);
  EXPECT_TRUE(drop.CreateFields.empty());
  const TDataQuery& both =
      Parse("ALTER TABLE t DROP CONSTRAINT pk PRIMARY KEY, ADD UNIQUE PRIMARY KEY (a, b)")
          .CurrentQuery();
  ASSERT_EQ(both.CreateIndexes.size(), 2u);
  EXPECT_TRUE(both.CreateIndexes[0]->Drop);
  EXPECT_TRUE(both.CreateIndexes[1]->Add);
  EXPECT_TRUE(both.CreateIndexes[1]->Unique);
  // No items and no options is still a complete statement.
  const TDataQuery& bare = Parse("ALTER TABLE t").CurrentQuery();
  EXPECT_TRUE(bare.CreateFields.empty() && bare.CreateIndexes.empty() && !bare.NoBackup);
  EXPECT_TRUE(Parse("ALTER TABLE t NOBACKUP").CurrentQuery().NoBackup);
}

// MEMORY follows IF EXISTS, and a closing semicolon is accepted. The two db rows expect the same
// table: a forward slash is stored as a backslash. In the last row PRIMARY after the dot is plain
// text for the index name.
TEST_F(DefineParseTest, DropStatementsNameTheirTables) {
  const struct {
    const char* Text;
    const char* Table;
    const char* Index;
    bool IfExists;
    bool Memory;
  } cases[] = {
      {"DROP TABLE t", "t", "", false, false},
      {"DROP TABLE IF EXISTS MEMORY t;", "t", "", true, true},
      {"DROP INDEX IF EXISTS t.ix", "t", "ix", true, false},
      {"DROP INDEX db\\t.ix", "db\\t", "ix", false, false},
      {"DROP INDEX db/t.ix", "db\\t", "ix", false, false},
      {"DROP INDEX MEMORY t.PRIMARY", "t", "PRIMARY", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    const TDataQuery& q = Parse(c.Text).CurrentQuery();
    EXPECT_EQ(q.TargetTable, c.Table);
    EXPECT_EQ(q.IndexName, c.Index);
    EXPECT_EQ(q.IfExists, c.IfExists);
    EXPECT_EQ(q.Memory, c.Memory);
  }
}

TEST_F(DefineParseTest, Messages) {
  // One character over the 30 a stored name may have; t51 does the same for the limit of 50 on
  // texts.
  const std::string n31(31, 'n');
  const std::string t51(51, 'x');
  // Most cases break the grammar at one token, and the message must quote that token. The number
  // cases guard the range checks before narrowing: cut to 16 bits, 65600 would become 64, 65536
  // would become 0 and 70000 would become 4464.
  const TMessageCase cases[] = {
      {"CREATE TABLE IF t (a INTEGER)", "NOT keyword expected after IF keyword, instead found 't'"},
      {"CREATE TABLE IF NOT t (a INTEGER)",
       "EXISTS keyword expected after NOT keyword, instead found 't'"},
      {"DROP TABLE IF t", "EXISTS keyword expected after IF keyword, instead found 't'"},
      {"CREATE TABLE (a INTEGER)",
       "Table name expected after CREATE TABLE keywords, instead found '('"},
      {"CREATE TABLE t a INTEGER",
       "Left parentheses expected before list of table columns, instead found 'a'"},
      {"CREATE TABLE t (a INTEGER NOT 1)",
       "NULL keyword expected after NOT keyword, instead found '1'"},
      {"CREATE TABLE t (a CHAR(2) CHARCASE MIXED)",
       "UPPER, LOWER, or NOCHANGE keyword expected after CHARCASE keyword, instead found 'MIXED'"},
      {"CREATE TABLE t (a INTEGER, CONSTRAINT pk KEY (a))",
       "PRIMARY keyword expected, instead found 'KEY'"},
      {"CREATE TABLE t (a INTEGER, PRIMARY (a))",
       "KEY keyword expected after PRIMARY keyword, instead found '('"},
      {"CREATE TABLE t (a INTEGER, PRIMARY KEY (a) ORDERED)",
       "Right parentheses expected after CREATE TABLE statement, instead found 'ORDERED'"},
      {"CREATE TABLE t (a INTEGER) ENCRYPTED WITH 'x'",
       "End of CREATE TABLE statement expected, instead found 'ENCRYPTED'"},
      {"CREATE TABLE t (a INTEGER, PRIMARY KEY a)", "Left parentheses expected, instead found 'a'"},
      {"CREATE TABLE t (a INTEGER, PRIMARY KEY (a b))",
       "Right parentheses expected, instead found 'b'"},
      {"CREATE TABLE t (a INTEGER, PRIMARY KEY (a) COMPRESS ALL)",
       "FULL, DUPBYTE, TRAILBYTE, or NONE keyword expected after COMPRESS keyword, instead found "
       "'ALL'"},
      {"CREATE UNIQUE TABLE t", "INDEX keyword expected, instead found 'TABLE'"},
      {"CREATE INDEX (a) ON t", "Index name expected after INDEX keyword, instead found '('"},
      {"CREATE INDEX ix FOR t (a)", "ON keyword expected after index name, instead found 'FOR'"},
      {"CREATE INDEX ix ON (a)", "Table name expected after ON keyword, instead found '('"},
      {"CREATE INDEX ix ON t (s.a)",
       "Invalid use of table correlation name 's' specified in indexed columns"},
      {"CREATE INDEX ix ON t (a, s.b)",
       "Invalid use of table correlation name 's' specified in indexed columns"},
      {"ALTER TABLE 5", "Table name expected after ALTER TABLE keywords, instead found '5'"},
      {"ALTER TABLE t ADD c INTEGER AT x",
       "Integer value expected after AT keyword, instead found 'x'"},
      {"DROP TABLE (t)", "Table name expected after DROP TABLE keywords, instead found '('"},
      {"DROP INDEX (t.ix)", "Table name expected after DROP INDEX keywords, instead found '('"},
      {"DROP INDEX ix", "Index name must be written as table.index in DROP INDEX statement"},
      {"CREATE TABLE t (a INTEGER TEXT (a))",
       "INDEX keyword expected after TEXT keyword, instead found '('"},
      {"CREATE TABLE t (a INTEGER TEXT INDEX a)",
       "Left parentheses expected after TEXTINDEX keyword, instead found 'a'"},
      {"CREATE TABLE t (a INTEGER TEXT INDEX (a b))",
       "Right parentheses expected after TEXT INDEX clause, instead found 'b'"},
      {"CREATE TABLE t (a INTEGER TEXT INDEX (a) STOP 'x')",
       "WORDS keyword expected after STOP keyword, instead found 'x'"},
      {"CREATE TABLE t (a INTEGER TEXT INDEX (a) SPACE 'x')",
       "CHARS keyword expected after SPACE keyword, instead found 'x'"},
      {"CREATE TABLE t (a INTEGER TEXT INDEX (a) INCLUDE 'x')",
       "CHARS keyword expected after INCLUDE keyword, instead found 'x'"},
      {"CREATE TABLE t (a INTEGER BLOB SIZE 64)",
       "BLOCK keyword expected after BLOB keyword, instead found 'SIZE'"},
      {"CREATE TABLE t (a INTEGER BLOB BLOCK 64)",
       "SIZE keyword expected after BLOCK keyword, instead found '64'"},
      {"CREATE TABLE t (a INTEGER BLOB BLOCK SIZE big)",
       "Integer value expected after SIZE keyword, instead found 'big'"},
      {"CREATE TABLE t (a INTEGER USER VERSION 1)",
       "MAJOR or MINOR keyword expected after USER keyword, instead found 'VERSION'"},
      {"CREATE TABLE t (a INTEGER USER MAJOR 1)",
       "VERSION keyword expected after MAJOR keyword, instead found '1'"},
      {"CREATE TABLE t (a INTEGER USER MINOR 1)",
       "VERSION keyword expected after MINOR keyword, instead found '1'"},
      {"CREATE TABLE t (a INTEGER USER MINOR VERSION '1')",
       "Integer value expected after VERSION keyword, instead found '1'"},
      {"CREATE TABLE t (a INTEGER LAST 5)",
       "AUTOINC keyword expected after LAST keyword, instead found '5'"},
      {"CREATE TABLE t (a SOMETYPE)",
       "SQL data type keyword expected, instead found 'SOMETYPE' in table column"},
      // Values that do not fit their stored widths are refused, never cut.
      {"CREATE TABLE t (a INTEGER BLOB BLOCK SIZE 65600)",
       "Integer value expected after SIZE keyword, instead found '65600'"},
      {"CREATE TABLE t (a INTEGER USER MAJOR VERSION 65536)",
       "Integer value expected after VERSION keyword, instead found '65536'"},
      {"ALTER TABLE t ADD c INTEGER AT 70000",
       "Integer value expected after AT keyword, instead found '70000'"},
      {"CREATE TABLE t (a INTEGER LAST AUTOINC -1)",
       "Integer value expected after AUTOINC keyword, instead found '-1'"},
      {"CREATE TABLE t (a INTEGER LAST AUTOINC 2147483648)",
       "Integer value expected after AUTOINC keyword, instead found '2147483648'"},
      {"CREATE TABLE t (a INTEGER LAST AUTOINC 'x')",
       "Integer value expected after AUTOINC keyword, instead found ''x''"},
  };
  for (const TMessageCase& c : cases) {
    SCOPED_TRACE(c.Text);
    // Compares the entire message, so a change of wording in the parser has to be made here as
    // well.
    EXPECT_EQ(ParseErrorOf(c.Text), c.Message);
  }
  const struct {
    std::string Text;
    std::string Message;
  } lengths[] = {
      {"CREATE TABLE " + n31 + " (a INTEGER)", "Name '" + n31 + "' is longer than 30 characters"},
      {"CREATE TABLE t (" + n31 + " INTEGER)", "Name '" + n31 + "' is longer than 30 characters"},
      {"CREATE TABLE t ('" + n31 + "' INTEGER)", "Name '" + n31 + "' is longer than 30 characters"},
      {"ALTER TABLE t REDEFINE a " + n31, "Name '" + n31 + "' is longer than 30 characters"},
      {"CREATE INDEX " + n31 + " ON t (a)", "Name '" + n31 + "' is longer than 30 characters"},
      {"DROP INDEX t." + n31, "Name '" + n31 + "' is longer than 30 characters"},
      {"DROP TABLE db\\" + n31, "Name '" + n31 + "' is longer than 30 characters"},
      {"CREATE TABLE t (a CHAR(60) DEFAULT '" + t51 + "')",
       "DEFAULT text '" + t51 + "' is longer than 50 characters"},
      {"CREATE TABLE t (a CHAR(60) minimum '" + t51 + "')",
       "minimum text '" + t51 + "' is longer than 50 characters"},
      {"ALTER TABLE t REDEFINE a Max '" + t51 + "'",
       "Max text '" + t51 + "' is longer than 50 characters"},
      {"CREATE TABLE t (a INTEGER DESCRIPTION '" + t51 + "')",
       "DESCRIPTION text '" + t51 + "' is longer than 50 characters"},
      {"CREATE TABLE t (a INTEGER, DESCRIPTION '" + t51 + "')",
       "DESCRIPTION text '" + t51 + "' is longer than 50 characters"},
  };
  for (const auto& c : lengths) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(ParseErrorOf(c.Text), c.Message);
  }
}

// The accepting side of the limits in Messages: 30 characters for a name, 50 for a text, 65535 for
// 16-bit values and 2147483647 for the autoinc value. The quotes around the default are not
// counted in its 50.
TEST_F(DefineParseTest, TheLargestValuesThatFitAreTaken) {
  const std::string n30(30, 'n');
  const std::string t50(50, 'x');
  const TDataQuery& q = Parse("CREATE TABLE " + n30 + " (" + n30 + " CHAR(60) DEFAULT '" + t50 +
                              "' BLOB BLOCK SIZE 65535 USER MAJOR VERSION 65535 LAST AUTOINC "
                              "2147483647)")
                            .CurrentQuery();
  EXPECT_EQ(q.TargetTable, n30);
  EXPECT_EQ(q.CreateFields[0]->Default, t50);
  EXPECT_EQ(q.BlobBlockSize, 65535);
  EXPECT_EQ(q.UserMajorVersion, 65535);
  EXPECT_EQ(q.LastAutoInc, INT32_MAX);
  EXPECT_EQ(Parse("ALTER TABLE t ADD c INTEGER AT 65535").CurrentQuery().CreateFields[0]->Position,
            65535);
}

}  // namespace
}  // namespace ordo::sql
