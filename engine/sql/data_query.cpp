/*
 * Carries a query from construction through reset to release, and links it to the statement that
 * owns it. The query has no tokenizer of its own: parsing and error messages go through the one
 * Parser() fetches from the statement, and progress and rights checks reach the session through a
 * directory. Reset only puts parsed values back, while the destructor frees what the query holds.
 * CloseResult serves that release and depends on SourceCursor to tell whether the result cursor is
 * the query's to delete.
 */
#include "engine/sql/data_query.h"

#include <string>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_directory.h"
#include "engine/cursor/data_session.h"
#include "engine/expr/exp_token.h"
#include "engine/expr/expression_parser.h"
#include "engine/files/engine_error.h"
#include "engine/sql/query_statement.h"

namespace ordo::sql {

// The views point at string literals, so a caller may keep them. skNone has no case of its own and
// gives "UNKNOWN" as well.
std::string_view StatementKindText(uint8_t kind) noexcept {
  switch (kind) {
    case skSelect:
      return "SELECT";
    case skInsert:
      return "INSERT";
    case skUpdate:
      return "UPDATE";
    case skDelete:
      return "DELETE";
    case skCreateTable:
      return "CREATE TABLE";
    case skAlterTable:
      return "ALTER TABLE";
    case skDropTable:
      return "DROP TABLE";
    case skCreateIndex:
      return "CREATE INDEX";
    case skDropIndex:
      return "DROP INDEX";
    case skStartTransaction:
      return "START TRANSACTION";
    case skRollback:
      return "ROLLBACK";
    case skCommit:
      return "COMMIT";
    default:
      return "UNKNOWN";
  }
}

TDataQuery::TDataQuery(TQueryStatement& statement) : Statement(statement) {}

TDataQuery::~TDataQuery() {
  StopWords.clear();
  // Tables close their cursors; the result cursor may be one of them, so it
  // is released after them only when it is the query's own.
  SourceTables.clear();
  FunctionTables.clear();
  // By now a cursor shared with a source table may be gone already; CloseResult then tests only
  // SourceCursor and the pointer, and does not touch the object.
  CloseResult();
  ResultFields.clear();
  UpdateFields.clear();
  UpdateValues.clear();
  CreateFields.clear();
  CreateIndexes.clear();
  TextIndex.reset();
  OrderByFields.clear();
  GroupByFields.clear();
  // The kept parameters point at marker nodes inside Condition, so they are dropped before that
  // tree is freed.
  ForgetTargetCondition();
  FreeExpressionTree(Condition);
  FreeExpressionTree(Having);
  FreeExpressionTree(Residual);
  FreeExpressionTree(OuterResidual);
}

TExpressionParser& TDataQuery::Parser() const {
  return Statement.Tokenizer();
}

bool TDataQuery::IsMaster() const {
  return &Statement.CurrentQuery() == this;
}

int32_t TDataQuery::SelectColumnCount() const {
  return static_cast<int32_t>(ResultFields.size());
}

void TDataQuery::ParseStatement(TExpressionParser& parser, bool subSelect, bool inParentheses) {
  (void)parser;  // the statement's own tokenizer, the one the query reads
  // Reset does not touch LiveRequest, so a value set before the parse outlasts a reset.
  LiveRequest = true;
  ParseStatement(subSelect, inParentheses, false, nullptr);
}

// The query owns the new table and the caller gets a plain pointer. It stays valid as the list
// grows, because the list holds pointers and not the tables themselves.
ordo::TSourceTable* TDataQuery::NewSourceTable() {
  FunctionTables.push_back(std::make_unique<TSourceTable>(*this));
  return FunctionTables.back().get();
}

void TDataQuery::Reset() {
  SubSelect = false;
  StatementKind = skNone;
  Parenthesised = false;
  ExecutionTime = 0;
  RowsAffected = 0;
  Distinct = HasAvg = CalculatedColumns = false;
  MultipleTables = NoJoinOptimize = HasCondition = HasHaving = HasOrderBy = false;
  OrderByNoCase = HasGroupBy = HavingMark = false;
  Memory = InsertFromSelect = false;
  UnionMember = HasUnion = false;
  UnionAll = true;
  TargetTable.clear();
  IndexName.clear();
  WithLocks = false;
  Encrypted = false;
  Password.clear();
  LanguageId = SortId = 0;
  BlobBlockSize = 512;
  Description.clear();
  UserMajorVersion = 1;
  UserMinorVersion = 0;
  LastAutoInc = -1;
  NoAutoInc = NoBackup = Flush = false;
  CommitInterval = 0;
  // The Given flags tell a written value from a default: a BlobBlockSize of 512 with
  // BlobBlockSizeGiven false means the statement named none.
  EncryptedGiven = LanguageGiven = SortGiven = BlobBlockSizeGiven = false;
  DescriptionGiven = UserMajorVersionGiven = UserMinorVersionGiven = CommitIntervalGiven = false;
  Top = -1;
  IfExists = IfNotExists = false;
  StopWords.clear();
  StopWordsGiven = false;
  SpaceChars.fill(0);
  IncludeChars.fill(0);
  SelectAll = false;
}

void TDataQuery::CloseResult() {
  if (ResultCursor != nullptr && !SourceCursor) {
    try {
      ResultCursor->CloseCursor();
    } catch (...) {
      // Freeing goes on whatever the close reports.
    }
    delete ResultCursor;
  }
  // Cleared in either case: a cursor that belongs to a source table is only forgotten here, and a
  // second call finds nothing left to close.
  ResultCursor = nullptr;
  if (ResultDirectory != nullptr) {
    TDataDirectory* directory = ResultDirectory;
    // The member is emptied before the directory is closed, so even a close that throws leaves no
    // pointer behind for a later call.
    ResultDirectory = nullptr;
    try {
      directory->GetSession().CloseDataDirectory(directory);
    } catch (...) {
    }
  }
}

uint16_t TDataQuery::GetProgressStep() const {
  return Statement.Directory().GetSession().GetProgressPercentStep();
}

void TDataQuery::DoProgress(uint16_t percent, bool& abort) {
  // The caller's code runs with no read lock of the join's walks held: it
  // may write the tables.
  for (const auto& table : SourceTables) table->ReleaseWalkLock();
  Statement.CallProgressCallback(percent, abort);
}

void TDataQuery::CheckRight(TDataDirectory& directory) {
  uint8_t operation = 0;
  switch (StatementKind) {
    case skInsert:
      operation = 1;
      break;
    case skUpdate:
      operation = 2;
      break;
    case skDelete:
      operation = 3;
      break;
    case skSelect:
    case skCreateTable:
    case skCreateIndex:
      operation = 4;
      break;
    case skAlterTable:
      operation = 5;
      break;
    case skDropTable:
    case skDropIndex:
      operation = 6;
      break;
    default:
      // Transactions and a query still at skNone end here, without the session being asked.
      return;
  }
  directory.GetSession().CheckDatabaseRight(directory, operation);
}

void TDataQuery::RaiseMessage(std::string_view message) const {
  Parser().RaiseError(message);
}

// The prefix must bring the opening quote, as only the closing one is added: "found '" and the
// token 1.5 give "found '1.5'".
void TDataQuery::RaiseFound(std::string_view prefix) const {
  std::string m(prefix);
  m += Parser().GetTokenText();
  m += "'";
  RaiseMessage(m);
}

}  // namespace ordo::sql
