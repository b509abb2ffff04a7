#pragma once
// Test doubles of the SQL engine's hooks and of a column resolver, plus a
// compact text form of expression trees, for the expression language's
// tests and for the tests of rooms that build on it.

#include <memory>
#include <string>
#include <vector>

#include "engine/expr/exp_token.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/sql_services.h"

namespace ordo::test {

// One column known to TFakeColumns.
struct TFakeColumn {
  std::string Name;
  uint8_t Type = 0;
  uint8_t SubType = 0;
  int32_t Size = 0;
  uint8_t Decimals = 0;
  std::string Table;  // correlation name; empty matches any qualifier
};

// A resolver over a fixed list of columns, compared without regard to case.
class TFakeColumns : public TExpressionOwner {
 public:
  explicit TFakeColumns(std::vector<TFakeColumn> columns) : Columns(std::move(columns)) {}
  std::vector<TFakeColumn> Columns;
  int32_t Calls = 0;
  static bool Resolve(TExpressionOwner* self, TExpToken* node);
};

class TFakeSourceTable : public TSourceTable {
 public:
  std::string Name;
  void SetTableName(const std::string& name) override { Name = name; }
};

// A query whose SELECT statement is read by skipping tokens up to the
// closing parenthesis; it reports SelectColumns columns and binds its single
// result column with the given type and size.
class TFakeDataQuery : public TDataQuery {
 public:
  int32_t SelectColumns = 1;
  bool SubSelect = false;
  bool BindSucceeds = true;
  uint8_t BindType = 6;
  int32_t BindSize = 4;
  std::string SkippedText;  // the tokens read as the statement, blank-separated
  std::vector<std::unique_ptr<TFakeSourceTable>> Sources;
  // Columns this query resolves (when it serves as the resolver's object).
  std::vector<TFakeColumn> Columns;
  std::vector<TExpToken*> Filters;

  int32_t SelectColumnCount() const override { return SelectColumns; }
  bool IsSubSelect() const override { return SubSelect; }
  void SetSubSelect(bool value) override { SubSelect = value; }
  void ParseStatement(TExpressionParser& parser, bool subSelect, bool inParentheses) override;
  bool BindSubSelectColumn(TExpToken* node) override;
  void FilterSubSelectResult(TExpToken* node) override { Filters.push_back(node); }
  TSourceTable* NewSourceTable() override;
  static bool Resolve(TExpressionOwner* self, TExpToken* node);
};

class TFakeQueryStatement : public TQueryStatement {
 public:
  std::vector<std::unique_ptr<TFakeDataQuery>> Queries;
  std::vector<TExpToken*> Parameters;
  TDataQuery* NewQuery() override;
  void AddParameter(TExpToken* node) override { Parameters.push_back(node); }
};

// Compact text form of a tree: columns by their Text, string constants in
// single quotes, other constants by their Text ("NULL" for NULL), and every
// operator, function or predicate as "(Text child child ...)".
std::string DumpTree(const TExpToken* node);

// Engine error code and message of the exception raised by f.
struct TRaised {
  bool Raised = false;
  uint16_t Code = 0;
  std::string Message;
  std::string Table;
};
template <typename F>
TRaised Catch(F&& f);

}  // namespace ordo::test

#include "engine/files/engine_error.h"

namespace ordo::test {
template <typename F>
TRaised Catch(F&& f) {
  TRaised r;
  try {
    f();
  } catch (const EOrdoEngineError& e) {
    r.Raised = true;
    r.Code = e.ErrorCode;
    r.Message = e.ContextStrings[ceMessage];
    r.Table = e.ContextStrings[ceTable];
  }
  return r;
}
}  // namespace ordo::test
