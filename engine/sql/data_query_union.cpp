// UNION chains and IN (SELECT ...).
//
// A chain A UNION B UNION C is parsed into queries A (the head), B and C,
// each holding its own result; members run before their head. The
// head then folds the chain right to left: C's rows are appended to B's
// result (B's duplicates dropped unless B's UNION is ALL), then B's to
// A's. Columns pair by position; the head's result columns are as wide as
// the widest member's, so no member's value is cut. The head's ORDER BY
// and TOP apply to the whole union.
//
// A member or sub-select may be live (its table's own cursor under its
// own column list): the union reads it by result column numbers as it
// reads a canned one, the IN filter names the table field it shows.
//
// A sub-select runs once before the query that uses it. For each outer row
// x [NOT] IN (SELECT y ...) filters the sub-select's result on y = x: the
// filter is added at the first row after the sub-select ran and replaced
// for every later row; the predicate holds when a record passes.
#include <algorithm>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/filter.h"
#include "engine/expr/exp_token.h"
#include "engine/expr/filter_prep.h"
#include "engine/files/engine_error.h"
#include "engine/files/field_types.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"

namespace ordo::sql {

namespace {

[[noreturn]] void RaiseStatementError(std::string_view message) {
  RaiseEngineError(ORDO_SQLPARSE, {.Message = message});
}

}  // namespace

// ---------------------------------------------------------------------------
// Preparation
// ---------------------------------------------------------------------------

void TDataQuery::CheckUnionColumns() {
  const TDataQuery& member = *NextUnionQuery;
  const std::string kind = UnionAll ? "UNION ALL" : "UNION";
  if (member.ResultFields.size() != ResultFields.size())
    RaiseStatementError("The number of columns  in the " + kind +
                        " query must match the  number of columns in the master query");
  for (size_t i = 0; i < ResultFields.size(); ++i) {
    TResultField& own = *ResultFields[i];
    const TResultField& other = *member.ResultFields[i];
    if (own.ResultType != other.ResultType)
      RaiseStatementError("Type mismatch between column expression '" + other.ExpressionText + "'" +
                          " in the " + kind + " query and " + "column expression " + "'" +
                          own.ExpressionText + "'" + " in the master query");
    if (!UnionAll && own.ResultType == eftBlob)
      RaiseStatementError("Invalid BLOB column '" + own.ColumnName + "'" +
                          " specified in UNION clause");
    // The member was prepared first and already holds the widest of the
    // rest of the chain.
    own.ResultSize = std::max(own.ResultSize, other.ResultSize);
    own.ResultDecimals = std::max(own.ResultDecimals, other.ResultDecimals);
  }
}

bool TDataQuery::BindSubSelectColumn(TExpToken* node) {
  if (ResultFields.empty() || ResultCursor == nullptr) return false;
  const TResultField& field = *ResultFields.front();
  BindResultColumn(field, 1, *node);
  node->ColumnName = field.ResultName;
  node->TableName = field.TableName;
  return true;
}

// ---------------------------------------------------------------------------
// Sub-select filter
// ---------------------------------------------------------------------------

TEvaluationCursor* TDataQuery::SubSelectCursor() {
  return ResultCursor == nullptr ? nullptr : &ResultCursor->GetEvaluationCursor();
}

void TDataQuery::FilterSubSelectResult(TExpToken* comparisonNode) {
  if (!Executed || ResultCursor == nullptr || ResultFields.empty())
    RaiseStatementError("Sub-select query has no result to filter: it has not been run");
  const TResultField& field = *ResultFields.front();
  // column = value, the value converted to the column's type where that
  // keeps it exact.
  TExpTreeHolder column(NewExpToken());
  column->Kind = ekColumn;
  BindResultColumn(field, 1, *column);
  // A live result's filters read the table's fields by their numbers.
  if (LiveResult) column->FieldNo = field.SourceFieldNo;
  column->ColumnName = field.ResultName;
  column->Text = field.ResultName;
  TExpTreeHolder value(
      EvaluateConstantAs(column.get(), comparisonNode->Left, this, nullptr, LanguageId, SortId));
  TExpTreeHolder tree(NewExpToken());
  tree->Kind = ekBinary;
  tree->Code = eoEqual;
  tree->Text = "=";
  tree->DataType = eftBoolean;
  tree->SetValueSize(2);
  tree->Left = column.release();
  tree->Right = value.release();
  tree->Left->Parent = tree.get();
  tree->Right->Parent = tree.get();
  TDataCursor& result = *ResultCursor;
  if (SubSelectFilter == nullptr) {
    SubSelectFilter = result.AddFilter(std::nullopt, tree.get(), nullptr, nullptr,
                                       {.OwnsTree = true, .EvaluateLast = true});
    tree.release();
    ++SubSelectFiltersAdded;
    result.ActivateFilter(SubSelectFilter);
  } else {
    result.SetFilterExpression(tree.get(), SubSelectFilter);
    tree.release();
    ++SubSelectFilterSwaps;
  }
}

// ---------------------------------------------------------------------------
// Execution
// ---------------------------------------------------------------------------

void TDataQuery::AppendUnionResults() {
  TDataQuery& member = *NextUnionQuery;
  if (member.HasUnion) {
    member.AppendUnionResults();
    member.RemoveUnionDuplicates();
  }
  TDataCursor& from = *member.ResultCursor;
  TDataCursor& to = *ResultCursor;
  from.Refresh();
  std::vector<uint8_t> source(from.GetRecordSize());
  std::vector<uint8_t> target(to.GetRecordSize());
  uint8_t value[kFieldValueBufferSize + 5];
  from.SetToBegin();
  while (from.GetNextRecord(source.data()) == 0) {
    to.InitRecord(target.data());
    try {
      for (size_t i = 0; i < ResultFields.size(); ++i) {
        const auto column = static_cast<uint16_t>(i + 1);
        const std::string& name = ResultFields[i]->ResultName;
        if (ResultFields[i]->ResultType == eftBlob) {
          uint32_t size = 0;
          bool blank = false;
          from.GetField(column, source.data(), nullptr, 0, blank);
          if (blank) continue;
          CheckBlobCode(from.OpenBlob(column, source.data(), kBlobRead, size), from, name);
          std::vector<uint8_t> data(size);
          uint32_t read = 0;
          const uint16_t code =
              size > 0 ? from.GetBlob(column, source.data(), 0, data.data(), size, read, false) : 0;
          CheckBlobCode(from.FreeBlob(column, source.data(), false, false), from, name);
          CheckBlobCode(code, from, name);
          CheckBlobCode(
              to.OpenBlob(column, target.data(), kBlobWrite, size, {.FreeWithRecord = true}), to,
              name);
          if (read > 0)
            CheckBlobCode(to.PutBlob(column, target.data(), 0, data.data(), read, false), to, name);
          continue;
        }
        bool blank = false;
        std::fill(std::begin(value), std::end(value), uint8_t{0});
        from.GetField(column, source.data(), value, kFieldValueBufferSize, blank);
        to.PutField(column, target.data(), blank ? nullptr : value, kFieldValueBufferSize);
      }
      to.AppendRecord(target.data(), false);
    } catch (...) {
      if (HasBlobColumns) to.FreeAllBlobs(true);
      throw;
    }
    if (HasBlobColumns) to.FreeAllBlobs(true);
  }
}

void TDataQuery::RemoveUnionDuplicates() {
  if (UnionAll) return;
  TDataCursor& result = *ResultCursor;
  std::vector<TFieldDescriptor> fields(ResultFields.size());
  for (size_t i = 0; i < ResultFields.size(); ++i) {
    result.GetFieldDesc(static_cast<uint16_t>(i + 1), fields[i]);
    fields[i].Descending = 0;
  }
  result.SortRecords(fields, {.Distinct = true, .CallbackData = this});
}

void TDataQuery::FinishUnion() {
  const uint64_t start = Statement.Ticks();
  TDataCursor& result = *ResultCursor;
  AppendUnionResults();
  RemoveUnionDuplicates();
  // The head's ORDER BY and TOP apply to the whole union.
  if (HasOrderBy) {
    SortForOrderBy();
  } else if (Top >= 0) {
    // Physical order kept: a sort on no field orders by record number.
    result.SortRecords({}, {.CallbackData = this, .Limit = Top});
  }
  result.Refresh();
  result.SetToBegin();
  RowsAffected = static_cast<int32_t>(result.GetRecordCount());
  const uint64_t now = Statement.Ticks();
  if (now > start) ExecutionTime += static_cast<double>(now - start) / 1000.0;
}

}  // namespace ordo::sql
