// Live results: a SELECT that reads one table in a way the table's own
// cursor can show gets that cursor as its result, with the WHERE
// conditions as its filters, its own column list (the result's names over
// the table's fields, computed columns evaluated from each record it
// reads) and the index that gives the ORDER BY, so that edits through the
// result change the table under its constraints and locks.
//
// Invariants: a live query's ResultCursor is its only source table's cursor
// (SourceCursor set, so the query never frees it); the table's use count
// raised here is lowered again when that cursor closes.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_directory.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/data_table.h"
#include "engine/expr/exp_token.h"
#include "engine/expr/filter_prep.h"
#include "engine/files/engine_error.h"
#include "engine/files/field_types.h"
#include "engine/files/identifier_rules.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/source_table.h"
#include "platform/try_finally.h"

namespace ordo::sql {

namespace {

[[noreturn]] void RaiseStatementError(std::string_view message) {
  RaiseEngineError(ORDO_SQLPARSE, {.Message = message});
}

constexpr size_t kFullNameMax = 100;

bool IsAndNode(const TExpToken* node) {
  return node != nullptr && node->Kind == ekBinary && node->Code == eoAnd;
}

// Whether the query reads the table the statement changes. Nested queries
// are prepared before the statement, whose target has no directory yet:
// then the same name is enough (a snapshot of another folder's table of
// that name is still right, only not live).
bool ReadsTable(const TDataQuery& query, const TSourceTable& target) {
  for (const auto& table : query.SourceTables) {
    if (table->Memory != target.Memory || !SameFoldedName(table->TableName, target.TableName))
      continue;
    if (target.Directory == nullptr || table->Directory == nullptr ||
        table->Directory == target.Directory)
      return true;
  }
  return false;
}

}  // namespace

bool IndexMatchesOrder(const TDataCursor& table, const TIndexDescriptor& wanted, bool allowLonger,
                       const TIndexDescriptor& existing) {
  if ((wanted.Descending != 0) != (existing.Descending != 0)) return false;
  size_t count = 0;
  bool stringKey = false;
  while (count < kMaxIndexFields && count < wanted.FieldCount &&
         wanted.FieldNumbers[count].Get() != 0) {
    TFieldDescriptor field{};
    table.GetTableFieldDesc(wanted.FieldNumbers[count].Get(), field);
    if (field.FieldType == eftString) stringKey = true;
    ++count;
  }
  if (count == 0) return false;
  if (stringKey && (wanted.CaseInsensitive != 0) != (existing.CaseInsensitive != 0)) return false;
  if (existing.FieldCount < count || (!allowLonger && existing.FieldCount != count)) return false;
  for (size_t i = 0; i < count; ++i) {
    if (existing.FieldNumbers[i].Get() != wanted.FieldNumbers[i].Get()) return false;
    if ((existing.FieldDescending[i] != 0) != (wanted.FieldDescending[i] != 0)) return false;
  }
  return true;
}

void TDataQuery::MatchOrderByIndex() {
  OrderByIndexMatched = false;
  OrderByComputed = false;
  ResultIndex = 255;
  if (!HasOrderBy || SourceTables.empty()) return;
  TIndexDescriptor wanted{};
  const std::string name =
      "___Internal___" + std::to_string(SourceTables.front()->Cursor->GetIndexCount() + 1);
  wanted.Name.Assign(std::string_view(name).substr(0, kSqlNameMax));
  wanted.CaseInsensitive = OrderByNoCase ? 1 : 0;
  wanted.Temporary = 1;
  bool allDescending = true;
  uint8_t count = 0;
  for (const auto& item : OrderByFields) {
    uint16_t number = item->ColumnNumber;
    const TResultField* column = nullptr;
    if (number != 0) {
      if (number > ResultFields.size())
        RaiseStatementError("Invalid column number '" + std::to_string(number) + "'" +
                            " specified in ORDER BY clause");
      column = ResultFields[number - 1].get();
    } else {
      column = FindResultColumn(true, item->ColumnName, number, item->TableName);
      if (column == nullptr)
        RaiseStatementError("Invalid column name '" + item->ColumnName + "'" +
                            " or table correlation name " + "'" + item->TableName + "'" +
                            " specified in ORDER BY clause");
    }
    if (column->IsExpression || column->AggregateKind != akNone || column->Source == nullptr) {
      OrderByComputed = true;
      return;
    }
    if (count >= kMaxIndexFields) return;  // no index has more key fields
    if (!item->Descending) allDescending = false;
    wanted.FieldNumbers[count] = column->SourceFieldNo;
    wanted.FieldDescending[count] = item->Descending ? 1 : 0;
    ++count;
  }
  wanted.FieldCount = count;
  // A descending index reverses every key field: all items DESC match it
  // with no per-field flags.
  if (allDescending) {
    wanted.Descending = 1;
    std::fill(std::begin(wanted.FieldDescending), std::end(wanted.FieldDescending), 0);
  }
  if (Distinct || SourceTables.size() > 1 || HasGroupBy || HasHaving || !TargetTable.empty())
    return;
  const TDataCursor& cursor = *SourceTables.front()->Cursor;
  for (uint8_t n = 0; n <= cursor.GetIndexCount() && n < kPhysicalOrderIndex; ++n) {
    if (IndexMatchesOrder(cursor, wanted, true, cursor.GetIndexDesc(n))) {
      OrderByIndexMatched = true;
      ResultIndex = n;
      return;
    }
  }
}

bool TDataQuery::CanBeLive() const {
  if (!LiveRequest || !TargetTable.empty() || Memory) return false;
  if (Distinct || SourceTables.size() != 1 || HasGroupBy || AggregateOnly || HasHaving)
    return false;
  if (HasOrderBy && !OrderByIndexMatched) return false;
  if (HasBlobExpression) return false;
  // A live result shows every row of its table that passes the filters.
  if (Top >= 0 || MaxRowCount >= 0) return false;
  if (IsMaster()) return Statement.Queries().size() == 1;
  if (HasUnion) return false;
  const TDataQuery& master = Statement.CurrentQuery();
  const bool nested = SubSelect || master.SourceQuery == this;
  if (!nested) return true;
  // The query around a nested one reads its columns as stored values.
  for (const auto& field : ResultFields)
    if (field->IsExpression) return false;
  // A nested query over the table the statement changes reads a snapshot.
  if (master.StatementKind == skInsert || master.StatementKind == skUpdate ||
      master.StatementKind == skDelete) {
    const TSourceTable* target =
        master.SourceTables.empty() ? nullptr : master.SourceTables.front().get();
    if (target != nullptr && ReadsTable(*this, *target)) return false;
  }
  return true;
}

void TDataQuery::PrepareLiveSelect() {
  TSourceTable& table = *SourceTables.front();
  table.AllocRecordBuffer();
  if (Condition != nullptr) {
    BindCondition(Condition);
    ExtractJoins();
  }
  SortSourceTables();
  TDataCursor& cursor = *DrivingTable->Cursor;
  SetLiveResultFields();
  CloseResult();
  LiveResult = true;
  ResultCursor = &cursor;
  SourceCursor = true;
  cursor.SetCurrentIndexNumber(ResultIndex);
  const bool nested = SubSelect || Statement.CurrentQuery().SourceQuery == this;
  if (!nested && !UnionMember) {
    cursor.SetQueryResult(true);
    // Lowered by the directory when the cursor closes.
    if (cursor.GetQueryResult() == cursor.GetPhysicalOrder())
      cursor.GetTable()->IncrementUseCount();
  }
}

void TDataQuery::SetLiveResultFields() {
  TSourceTable& table = *DrivingTable;
  TDataCursor& cursor = *table.Cursor;
  const std::string database = std::string(
      std::string_view(cursor.GetDirectory().GetDirectoryPath()).substr(0, kFullNameMax));
  std::vector<TFieldDescriptor> fields(ResultFields.size());
  std::vector<TExpTreeHolder> trees(ResultFields.size());
  for (size_t i = 0; i < ResultFields.size(); ++i) {
    const TResultField& column = *ResultFields[i];
    TFieldDescriptor& d = fields[i];
    if (column.IsExpression) {
      // Computed from each record the cursor reads, over the table's
      // fields (a select list holds no parameter).
      column.DescribeResultType(d);
      d.Computed = 1;
      trees[i].reset(CopyExpressionTree(column.Expression));
      ClaimColumnsForCursor(trees[i].get());
    } else {
      // The source field as it is (type, sizes, required, case, bounds,
      // default), under the result's number and name.
      cursor.GetTableFieldDesc(column.SourceFieldNo, d);
      const std::string origin = table.TableName + "." + column.ColumnName;
      d.FullName.Assign(std::string_view(origin).substr(0, kFullNameMax));
      d.Position = column.SourceFieldNo;
      d.DatabaseName.Assign(database);
    }
    d.FieldNumber = static_cast<uint16_t>(i + 1);
    d.Name.Assign(std::string_view(column.ResultName).substr(0, kSqlNameMax));
  }
  cursor.SetCursorFields(fields, std::move(trees));
}

void TDataQuery::ExecuteLiveSelect() {
  TDataCursor& cursor = *ResultCursor;
  // One read lock and change check for the whole set-up (the refresh, the
  // filters' key ranges and the first position) instead of one for each.
  cursor.HoldReadLock();
  platform::TryFinally(
      [&] {
        // Every filter of the cursor goes, a sub-select's IN filter with
        // them.
        RestartSourceTables();
        SubSelectFilter = nullptr;
        // Every single-table condition becomes a filter of the result
        // cursor, each part of an AND its own.
        std::vector<const TExpToken*> pending{Condition};
        while (!pending.empty()) {
          const TExpToken* node = pending.back();
          pending.pop_back();
          if (node == nullptr) continue;
          if (IsAndNode(node)) {
            pending.push_back(node->Right);
            pending.push_back(node->Left);
            continue;
          }
          TExpTreeHolder prepared(
              PrepareFilterTree(node, this, &ReadSourceColumn, LanguageId, SortId, false, false));
          ClaimColumnsForCursor(prepared.get());
          TFilter* filter =
              cursor.AddFilter(std::nullopt, prepared.get(), nullptr, nullptr, {.OwnsTree = true});
          prepared.release();
          cursor.ActivateFilter(filter);
        }
        cursor.SetToBegin();
      },
      [&] { cursor.ReleaseReadLock(); });
  RowsAffected = static_cast<int32_t>(cursor.GetRecordCount());
  Executed = true;
}

}  // namespace ordo::sql
