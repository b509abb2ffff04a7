#pragma once
// The hooks of the SQL engine that the expression language calls.
//
// The expression parser, the type check and the evaluator serve filters as
// well as SQL statements. Inside a statement they reach the statement, its
// queries and its source tables only through the abstract classes below;
// the SQL engine derives its real objects from them. Objects handed out by
// these hooks (queries, source tables) belong to the SQL engine: the
// expression trees only refer to them.

#include <cstdint>
#include <string>

namespace ordo {

class TExpToken;
class TExpressionParser;
class TQueryStatement;
class TDataQuery;
class TSourceTable;

// Any object that owns an expression parser or resolves its column names:
// a cursor for filters, the SQL statement and its queries for SQL. The
// expression language asks it what it is instead of testing classes.
class TExpressionOwner {
 public:
  virtual ~TExpressionOwner() = default;
  virtual TQueryStatement* AsQueryStatement() noexcept { return nullptr; }
  virtual TDataQuery* AsDataQuery() noexcept { return nullptr; }
};

// The SQL statement object: owns the parser of its text, its queries and the
// list of its parameter nodes.
class TQueryStatement : public TExpressionOwner {
 public:
  TQueryStatement* AsQueryStatement() noexcept override { return this; }

  // TDataQuery.Create(Statement) followed by AddQuery: a new, empty query
  // that belongs to the statement and is already in its list of queries.
  virtual TDataQuery* NewQuery() = 0;
  // Appends a "?" constant node to the statement's parameter list. The
  // parser calls it in text order once the outermost parse routine has
  // returned the tree holding the node (a failed parse registers none). The
  // node stays owned by its tree.
  virtual void AddParameter(TExpToken* node) = 0;
};

// One parsed SQL statement of a TQueryStatement.
class TDataQuery : public TExpressionOwner {
 public:
  TDataQuery* AsDataQuery() noexcept override { return this; }

  // Number of result columns of the select list.
  virtual int32_t SelectColumnCount() const = 0;
  // The sub-select marker (False after creation; set for IN (SELECT ...)).
  virtual bool IsSubSelect() const = 0;
  virtual void SetSubSelect(bool value) = 0;
  // Parses a SELECT statement from parser, starting at the current token,
  // which must be the keyword SELECT. With inParentheses set it requires and
  // consumes the closing right parenthesis. Errors are raised with 11949.
  virtual void ParseStatement(TExpressionParser& parser, bool subSelect, bool inParentheses) = 0;
  // Binds the single result column to a sub-select node (field number,
  // column name, type, subtype, size, decimals); False when it cannot.
  virtual bool BindSubSelectColumn(TExpToken* node) = 0;
  // Filters the result cursor with the comparison node of x [NOT] IN
  // (SELECT ...) (added the first time, replaced later). The node and its
  // two operand tokens belong to the evaluator and are given back to the
  // pool when the call returns: a filter that outlives the call keeps its
  // own copy (PrepareFilterTree or CopyExpressionTree).
  virtual void FilterSubSelectResult(TExpToken* comparisonNode) = 0;
  // TSourceTable.Create(Query) and appending it to the query's source
  // tables: a new source table belonging to the query.
  virtual TSourceTable* NewSourceTable() = 0;
};

// One table of an SQL statement.
class TSourceTable {
 public:
  virtual ~TSourceTable() = default;
  // Sets the table from an SQL table reference (path part, MEMORY, or the
  // query's database; the correlation name defaults to the table name).
  virtual void SetTableName(const std::string& name) = 0;
};

}  // namespace ordo
