// The grammars of the statements that change rows (INSERT, UPDATE, DELETE)
// and of the transaction statements.
#include <cstdint>
#include <initializer_list>
#include <string>

#include "engine/expr/expression_parser.h"
#include "engine/files/identifier_rules.h"
#include "engine/sql/clause_wrappers.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"

namespace ordo::sql {

namespace {

// ParseCorrelationName gets these lists so that a clause word right after a table is left for the
// statement and not taken as that table's correlation name.
constexpr std::initializer_list<const char*> kInsertTableStopWords = {"VALUES", "SELECT"};
constexpr std::initializer_list<const char*> kUpdateTargetStopWords = {"SET"};
// NOAUTOINC is in this list and not in the DELETE one because ParseUpdate reads that clause and
// ParseDelete does not.
constexpr std::initializer_list<const char*> kUpdateFromStopWords = {
    "LEFT", "RIGHT", "INNER", "JOIN", "FULL", "WHERE", "NOAUTOINC", "COMMIT", "NOJOINOPTIMIZE"};
constexpr std::initializer_list<const char*> kDeleteStopWords = {
    "LEFT", "RIGHT", "INNER", "JOIN", "FULL", "WHERE", "COMMIT", "NOJOINOPTIMIZE"};

}  // namespace

// Leaves the target in SourceTables and its columns in UpdateFields, then fills either
// UpdateValues or SourceQuery. INSERT INTO t (a, b) VALUES (1, 2) gives two fields and two values;
// with a SELECT, UpdateValues stays as it was and InsertFromSelect is set.
void TDataQuery::ParseInsert() {
  TExpressionParser& p = Parser();
  p.NextToken();  // INSERT
  if (!p.IsKeyword("INTO")) RaiseFound("INTO keyword expected, instead found '");
  p.NextToken();
  bool memory = false;
  std::string name;
  ReadTableReference("Table name expected after INTO clause, instead found '",
                     "Table name expected after INTO keyword, instead found '", memory, name);
  auto target = std::make_unique<TSourceTable>(*this);
  target->Memory = memory;
  target->SetTableName(name);
  // The move empties target, so from here on the table is reached through SourceTables.
  SourceTables.push_back(std::move(target));
  // No AS here: a written AS is taken as the correlation name itself.
  ParseCorrelationName(*SourceTables.front(), kInsertTableStopWords, false);

  // A parenthesis after the table opens either a column list or the source SELECT; the token after
  // it decides. A parenthesised SELECT is recognised only in this place: after a column list the
  // SELECT must stand bare.
  bool parenthesisedSource = false;
  if (p.IsTokenType('(')) {
    p.NextToken();
    if (p.IsKeyword("SELECT")) {
      parenthesisedSource = true;
    } else {
      for (;;) {
        UpdateFields.push_back(std::make_unique<TUpdateField>(*this));
        ParseInsertColumn(*this, *UpdateFields.back());
        if (!p.IsTokenType(',')) break;
        p.NextToken();
      }
      if (!p.IsTokenType(')'))
        RaiseFound("Right parentheses expected after list of table columns, instead found '");
      p.NextToken();
    }
  }
  // With no column list a single "*" entry stands for the columns, so UpdateFields is not empty
  // after this point, whichever source follows.
  if (UpdateFields.empty()) {
    UpdateFields.push_back(std::make_unique<TUpdateField>(*this));
    UpdateFields.back()->ColumnName = "*";
  }

  if (!parenthesisedSource && p.IsKeyword("VALUES")) {
    p.NextToken();
    if (!p.IsTokenType('('))
      RaiseFound("Left parentheses expected after VALUES keyword, instead found '");
    p.NextToken();
    for (;;) {
      UpdateValues.push_back(std::make_unique<TUpdateValue>(*this));
      ParseInsertValue(*this, *UpdateValues.back());
      if (!p.IsTokenType(',')) break;
      p.NextToken();
    }
    if (!p.IsTokenType(')'))
      RaiseFound("Right parentheses expected after list of values, instead found '");
    p.NextToken();
  } else if (parenthesisedSource || p.IsKeyword("SELECT")) {
    InsertFromSelect = true;
    SourceQuery = static_cast<TDataQuery*>(Statement.NewQuery());
    // The nested query reads on from the same parser. It is told about the parenthesis already
    // consumed above, because its closing partner is not looked for here. The NOAUTOINC and COMMIT
    // clauses that follow are then read for the INSERT itself.
    SourceQuery->ParseStatement(true, parenthesisedSource, false, nullptr);
  } else {
    RaiseFound("VALUES or SELECT  keyword expected, instead found '");
  }
  ParseNoAutoIncClause();
  ParseCommitInterval();
  ParseEndOfStatement();
}

// Each assignment adds one entry to UpdateFields and one to UpdateValues, so equal positions in
// the two lists belong together: SET a = 1, b = 2 pairs field 1 with value 1. The clauses after
// the assignments are read in one fixed order, and one written too early or too late is left for
// ParseEndOfStatement.
void TDataQuery::ParseUpdate() {
  TExpressionParser& p = Parser();
  p.NextToken();  // UPDATE
  TSourceTable& target = ParseTableReference("Table name expected, instead found '");
  ParseCorrelationName(target, kUpdateTargetStopWords);
  if (!p.IsKeyword("SET")) RaiseFound("SET keyword expected, instead found '");
  p.NextToken();
  for (;;) {
    UpdateFields.push_back(std::make_unique<TUpdateField>(*this));
    ParseUpdateColumn(*this, *UpdateFields.back());
    if (!p.IsTokenType('='))
      RaiseFound("Assignment (=) operator expected after column name, instead found '");
    p.NextToken();
    UpdateValues.push_back(std::make_unique<TUpdateValue>(*this));
    ParseUpdateValue(*this, *UpdateValues.back());
    if (!p.IsTokenType(',')) break;
    p.NextToken();
  }

  if (p.IsKeyword("FROM")) {
    p.NextToken();
    // The first entry repeats the target: same MEMORY, the same file name
    // (folders and ".DAT" aside, letter case aside) and, when written, the
    // same correlation name. It adds no table of its own.
    bool memory = false;
    std::string name;
    ReadTableReference("Table name expected after FROM keyword, instead found '",
                       "Table name expected after FROM keyword, instead found '", memory, name);
    TSourceTable& first = *SourceTables.front();
    bool same = memory == first.Memory && SameFoldedName(TableFileName(name), first.TableName);
    // A local that is never added to SourceTables; it only gives ParseCorrelationName somewhere to
    // store the repeated name. An omitted name is accepted, a different one is refused.
    TSourceTable repeated(*this);
    ParseCorrelationName(repeated, kUpdateFromStopWords);
    if (!repeated.CorrelationName.empty() &&
        !SameFoldedName(repeated.CorrelationName, first.CorrelationName))
      same = false;
    if (!same)
      RaiseMessage(
          "The first source table specified in FROM clause must match the table being updated "
          "in the UPDATE statement");
    ParseJoinClauses();
    while (p.IsTokenType(',')) {
      // Set for tables listed with commas; each of them may carry its own joins, which are read
      // before the next comma is looked for.
      MultipleTables = true;
      p.NextToken();
      TSourceTable& table =
          ParseTableReference("Table name expected after FROM keyword, instead found '");
      ParseCorrelationName(table, kUpdateFromStopWords);
      CheckDuplicateCorrelationName(*this, table.CorrelationName, table);
      ParseJoinClauses();
    }
  }
  ParseWhereClause();
  ParseNoAutoIncClause();
  ParseCommitInterval();
  ParseNoJoinOptimize();
  ParseEndOfStatement();
}

void TDataQuery::ParseDelete() {
  TExpressionParser& p = Parser();
  p.NextToken();  // DELETE
  if (!p.IsKeyword("FROM")) RaiseFound("FROM keyword expected, instead found '");
  p.NextToken();
  ParseFromList(kDeleteStopWords);
  ParseWhereClause();
  ParseCommitInterval();
  ParseNoJoinOptimize();
  ParseEndOfStatement();
}

// Does nothing when the keyword is absent, so INSERT and UPDATE can call it unconditionally.
void TDataQuery::ParseNoAutoIncClause() {
  TExpressionParser& p = Parser();
  if (!p.IsKeyword("NOAUTOINC")) return;
  NoAutoInc = true;
  p.NextToken();
}

// Accepts INTERVAL n, INTERVAL n FLUSH or FLUSH alone after COMMIT, and refuses COMMIT with
// neither. COMMIT INTERVAL 500 FLUSH sets CommitInterval to 500 and both flags; COMMIT FLUSH
// leaves CommitIntervalGiven untouched.
void TDataQuery::ParseCommitInterval() {
  TExpressionParser& p = Parser();
  if (!p.IsKeyword("COMMIT")) return;
  p.NextToken();
  if (p.IsKeyword("INTERVAL")) {
    p.NextToken();
    // At least 1: the interval divides the rows into commits.
    CommitInterval = ParseIntegerToken(
        "Integer value expected after INTERVAL keyword, instead found '", 1, INT32_MAX);
    CommitIntervalGiven = true;
    p.NextToken();
    if (p.IsKeyword("FLUSH")) {
      Flush = true;
      p.NextToken();
    }
  } else if (p.IsKeyword("FLUSH")) {
    Flush = true;
    p.NextToken();
  } else {
    RaiseFound("INTERVAL and/or FLUSH keywords expected after COMMIT keyword, instead found '");
  }
}

void TDataQuery::ParseStartTransaction() {
  Parser().NextToken();  // TRANSACTION
  ParseEndOfStatement();
}

void TDataQuery::ParseRollback() {
  TExpressionParser& p = Parser();
  p.NextToken();  // ROLLBACK
  if (p.IsKeyword("WORK")) p.NextToken();
  ParseEndOfStatement();
}

// WORK changes nothing and is skipped. FLUSH must come after it, so COMMIT FLUSH WORK stops at the
// end-of-statement check. Flush is the same member that ParseCommitInterval sets for the
// row-changing statements.
void TDataQuery::ParseCommit() {
  TExpressionParser& p = Parser();
  p.NextToken();  // COMMIT
  if (p.IsKeyword("WORK")) p.NextToken();
  if (p.IsKeyword("FLUSH")) {
    Flush = true;
    p.NextToken();
  }
  ParseEndOfStatement();
}

}  // namespace ordo::sql
