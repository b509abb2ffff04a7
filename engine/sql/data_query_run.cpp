// Execution of a prepared SELECT with a canned result: the filters pushed
// again for the tables' present state, the nested loop over the join tree
// filling the result table row by row (grouped and DISTINCT rows folded in
// memory first, see row_fold.h), then the DISTINCT, grouping and ORDER BY
// sorts of the result table in place.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/expr/evaluator.h"
#include "engine/expr/exp_token.h"
#include "engine/files/engine_error.h"
#include "engine/files/field_types.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/row_fold.h"
#include "engine/storage/data_header.h"
#include "platform/try_finally.h"

namespace ordo::sql {

namespace {

// Writes data as the whole value of BLOB column fieldNo of the result
// record (opened for writing; the append saves and frees it).
void WriteResultBlob(TDataCursor& result, uint16_t fieldNo, uint8_t* record, const void* data,
                     uint32_t length, std::string_view name) {
  uint32_t size = 0;
  CheckBlobCode(result.OpenBlob(fieldNo, record, kBlobWrite, size, {.FreeWithRecord = true}),
                result, name);
  if (length > 0)
    CheckBlobCode(result.PutBlob(fieldNo, record, 0, data, length, false), result, name);
}

// Leaves in the result record what writing the source's value through the
// result cursor would: a blank as a blank, a text up to its terminator and
// without trailing blanks, zeros after it.
void CopyStraight(const TResultField& field, const uint8_t* source, uint8_t* record) {
  const uint8_t* from = source + field.CopyFrom;
  uint8_t* to = record + field.CopyTo;
  const size_t size = field.CopyBytes;
  if (!field.CopyFlag) {
    // An auto-increment value is never blank.
    to[0] = 1;
    std::memcpy(to + 1, from, size);
    return;
  }
  if (from[0] == 0) {
    std::memset(to, 0, size + 1);
    return;
  }
  if (!field.CopyText) {
    to[0] = 1;
    std::memcpy(to + 1, from + 1, size);
    return;
  }
  const char* text = reinterpret_cast<const char*>(from + 1);
  size_t length = strnlen(text, size - 1);
  while (length > 0 && text[length - 1] == ' ') --length;
  std::memmove(to + 1, text, length);
  std::memset(to + 1 + length, 0, size - length);
  to[0] = length > 0 ? 1 : 0;
}

}  // namespace

void CheckBlobCode(uint16_t code, const TDataCursor& cursor, std::string_view field) {
  if (code != 0)
    RaiseEngineError(
        code,
        {.Table = cursor.GetTableName(), .Database = cursor.GetDirectoryName(), .Field = field});
}

void TDataQuery::ExecuteSelect() {
  // A lone table's conditions are gathered first: one index range may
  // answer them without a bitmap over the table's record slots.
  const bool walkable = RangeWalkAllowed();
  // Joined tables may read each outer row's link through its index range.
  const bool walkLinks = LinkWalkAllowed();
  for (const auto& table : SourceTables) {
    table->CollectConditions = false;
    table->WalkLinks = walkLinks;
    table->ReadInBlocks = false;
    // WITH LOCKS holds every table's lock already.
    table->HoldWalkLocks = walkLinks && !WithLocks;
  }
  if (walkable) {
    SourceTables.front()->CollectConditions = true;
    SourceTables.front()->ReadInBlocks = true;
  }
  RestartSourceTables();
  TDataCursor& result = *ResultCursor;
  // The statement-long read locks are taken inside the block that gives
  // them back: a lock refused on a later table leaves none held.
  std::vector<TDataCursor*> locked;
  const auto release = [&](bool raise) {
    std::exception_ptr first;
    for (const auto& table : SourceTables) {
      try {
        table->ReleaseWalkLock();
      } catch (...) {
        if (!first) first = std::current_exception();
      }
    }
    for (auto it = locked.rbegin(); it != locked.rend(); ++it) {
      try {
        (*it)->ReleaseReadLock();
      } catch (...) {
        if (!first) first = std::current_exception();
      }
    }
    locked.clear();
    if (raise && first) std::rethrow_exception(first);
  };
  try {
    if (WithLocks) {
      for (const auto& table : SourceTables) {
        table->Cursor->HoldReadLock();
        locked.push_back(table->Cursor);
      }
    }
    // An empty result (the usual state after a run that found nothing)
    // needs no emptying.
    if (!result.GetFilters().empty()) result.DropFilter(nullptr);
    SubSelectFilter = nullptr;
    MoveOutgrownResultToDisk();
    if (result.GetTableRecordCount() > 0) result.EmptyTable();
    OptimizeWhere(1);
    OptimizeJoinOrder();
    OptimizeWhere(0);
    // The driving table of a join is read once from start to end, its
    // records only through its record buffer: in blocks, as a lone table.
    if (walkLinks) DrivingTable->ReadInBlocks = true;
    if (walkable) SourceTables.front()->PlaceConditions(true, SingleCountStar, SingleCountStar);
    PlanStraightColumns();
    if (AggregateOnly)
      RunAggregateSelect();
    else
      RunSelect();
    result.Refresh();
    result.SetToBegin();
  } catch (...) {
    release(false);
    throw;
  }
  release(true);
  RowsAffected = static_cast<int32_t>(result.GetRecordCount());
  Executed = true;
}

bool TDataQuery::RangeWalkAllowed() const {
  // Only a canned SELECT reads its rows without positioning the cursor: the
  // changes of UPDATE and DELETE and a live result need it on the record.
  return StatementKind == skSelect && !LiveResult && SourceTables.size() == 1 &&
         SourceTables.front()->Cursor != nullptr && !SourceTables.front()->Cursor->IsRemote();
}

bool TDataQuery::LinkWalkAllowed() const {
  if (StatementKind != skSelect || LiveResult || SourceTables.size() < 2) return false;
  for (const auto& table : SourceTables)
    if (table->Cursor == nullptr || table->Cursor->IsRemote()) return false;
  return true;
}

void TDataQuery::WalkRows(const std::function<void(bool& stop)>& row,
                          const std::function<bool()>& rowsDone) {
  TDataCursor& result = *ResultCursor;
  const uint16_t step = GetProgressStep();
  const uint32_t total = DrivingTable->FilteredCount();
  uint64_t counter = 1;
  uint32_t lastRecord = 0;
  uint16_t lastReported = 0;
  bool reported = false;
  bool abort = false;
  const auto freeResultBlobs = [&] {
    if (HasBlobColumns) result.FreeAllBlobs(true);
  };
  const TRowCondition residual(*this, Residual);
  const TRowCondition outerResidual(*this, OuterResidual);
  if (Top != 0 && DrivingTable->First(ltChain)) {
    do {
      const uint32_t physical = DrivingTable->CurrentRecordNumber();
      if (physical != lastRecord) {
        lastRecord = physical;
        ++counter;
        // No progress while the count is 0 (rows another process added
        // since it was taken); the percent never leaves 0..100. Below the
        // count whose exact percent reaches the next report, the percent in
        // floating point cannot reach it either (the gap is far above its
        // rounding), so most rows skip the division.
        if (total > 0 && counter * 100 >= (uint64_t(lastReported) + step) * total) {
          const double exact = static_cast<double>(counter) / total * 100.0;
          const auto percent = static_cast<uint16_t>(std::clamp(std::trunc(exact), 0.0, 100.0));
          if (static_cast<uint32_t>(lastReported) + step <= percent) {
            DoProgress(percent, abort);
            lastReported = percent;
            reported = true;
            if (abort) break;
          }
        }
      }
      if (!residual.Passes() || !outerResidual.Passes()) continue;
      bool stop = false;
      try {
        row(stop);
      } catch (...) {
        freeResultBlobs();
        throw;
      }
      if (stop) break;
    } while (DrivingTable->Next());
  }
  const bool sorted = rowsDone && rowsDone();
  // The rows read so far (all of them, or those before an abort) are
  // sorted as asked before the last report.
  if (!AggregateOnly && !sorted) {
    if (Distinct)
      SortForDistinct();
    else if (HasGroupBy)
      SortForGroupBy();
    if (!HasUnion && !UnionMember) SortForOrderBy();
  }
  if (!(reported && lastReported == 100)) DoProgress(100, abort);
}

void TDataQuery::RunSelect() {
  TDataCursor& result = *ResultCursor;
  std::vector<uint8_t> record(result.GetRecordSize(), 0);
  RowsFilled = 0;
  FoldSpills = 0;
  // A union head's TOP counts the rows of the whole union.
  const bool limitedLoop = Top >= 0 && !HasOrderBy && !Distinct && !HasGroupBy && !HasUnion;
  std::unique_ptr<TRowFold> fold = MakeRowFold();
  // A lone table's rows are held (ordered) or hold at most one record each
  // (grouped, DISTINCT): room for as many as its filters pass is set aside
  // at once, so the held records are never copied to a larger buffer (the
  // untouched part of it costs no memory).
  if (fold && SourceTables.size() == 1) fold->Expect(DrivingTable->FilteredCount());
  // Rows that no sort reorders afterwards go to the empty result in runs.
  const bool ordered = HasOrderBy && !OrderByCovered;
  const bool last = !HasUnion && !UnionMember;
  std::optional<TDataCursor::TAppendFill> fill;
  if (!fold && last && !Distinct && !HasGroupBy && !ordered) fill.emplace(result);
  // The clock of the result's default values, made once rather than per row.
  const TClock clock = LocalClock;
  WalkRows(
      [&](bool& stop) {
        if ((MaxRowCount >= 0 && RowsFilled >= static_cast<uint32_t>(MaxRowCount)) ||
            (limitedLoop && RowsFilled >= static_cast<uint32_t>(Top))) {
          stop = true;
          return;
        }
        result.InitRecord(record.data(), clock);
        FillResultRow(record.data());
        if (CalculatedColumns) EvaluateExpressionColumns(record.data());
        if (fold)
          fold->Add(record.data());
        else if (fill)
          fill->Append(record.data());
        else
          result.AppendRecord(record.data(), false);
        if (HasBlobColumns) result.FreeAllBlobs(true);
        ++RowsFilled;
      },
      [&] {
        if (fill) fill->Finish();
        if (!fold) return false;
        TRowFold::TSortPlan plan;
        plan.Last = last;
        plan.FoldLimit = (Top >= 0 && !HasUnion && (!HasOrderBy || OrderByCovered)) ? Top : -1;
        plan.Order = HasOrderBy && !OrderByCovered && !HasUnion && !UnionMember;
        if (plan.Order) {
          plan.OrderFields = OrderSortFields();
          plan.OrderNoCase = OrderByNoCase;
          plan.OrderLimit = Top >= 0 ? Top : -1;
        }
        const bool done = fold->Finish(plan);
        FoldSpills = fold->Spills;
        return done;
      });
}

std::unique_ptr<TRowFold> TDataQuery::MakeRowFold() {
  // A BLOB column's value lives in the result table's BLOB file from the
  // moment the row is filled: such rows go to the table as they come.
  const bool ordered = HasOrderBy && !OrderByCovered && !HasUnion && !UnionMember;
  if (HasBlobColumns || (!Distinct && !HasGroupBy && !ordered)) return nullptr;
  TDataCursor& result = *ResultCursor;
  const TRowFold::TMode mode = Distinct     ? TRowFold::TMode::Distinct
                               : HasGroupBy ? TRowFold::TMode::Group
                                            : TRowFold::TMode::Order;
  const std::vector<TFieldDescriptor> fields = mode == TRowFold::TMode::Distinct ? DistinctSortFields()
                                               : mode == TRowFold::TMode::Group
                                                   ? GroupSortFields()
                                                   : std::vector<TFieldDescriptor>{};
  const uint16_t languageId = result.GetLanguageID();
  if (!TRowFold::Suits(mode, fields, languageId)) return nullptr;
  if (ordered && !TRowFold::Suits(TRowFold::TMode::Order, OrderSortFields(), languageId))
    return nullptr;
  return std::make_unique<TRowFold>(*this, result, mode, fields, languageId, result.GetSortID(),
                                    FoldMemoryLimit);
}

std::vector<TFieldDescriptor> TDataQuery::DistinctSortFields() {
  TDataCursor& result = *ResultCursor;
  std::vector<TFieldDescriptor> fields(ResultFields.size());
  for (size_t i = 0; i < ResultFields.size(); ++i) {
    result.GetFieldDesc(static_cast<uint16_t>(i + 1), fields[i]);
    fields[i].Descending = 0;
  }
  return fields;
}

void TDataQuery::PlanStraightColumns() {
  TDataCursor& result = *ResultCursor;
  // Writing a value recomputes the result's computed fields, which a
  // straight copy would skip.
  bool computed = false;
  for (uint16_t i = 1; i <= result.GetFieldCount(); ++i) {
    TFieldDescriptor d{};
    result.GetFieldDescAt(i, d);
    computed = computed || d.Computed != 0;
  }
  for (const auto& pointer : ResultFields) {
    TResultField& field = *pointer;
    field.CopyBytes = 0;
    if (computed || field.IsExpression || field.CountStar || field.AggregateKind != akNone ||
        field.Source == nullptr || field.Source->Cursor == nullptr)
      continue;
    TFieldDescriptor from{};
    TFieldDescriptor to{};
    field.Source->Cursor->GetTableFieldDesc(field.SourceFieldNo, from);
    result.GetFieldDesc(field.ColumnNumber, to);
    // Fields of one type and size whose written form needs nothing but the
    // bytes: no auto-increment result (kept without the null flag), BLOB
    // reference, normalised flag or case.
    const bool plain = from.FieldType == to.FieldType && from.PhysicalSize == to.PhysicalSize &&
                       !IsAutoIncField(to) && to.FieldType != eftBlob &&
                       to.FieldType != eftBoolean && to.CharCase == 0 && to.PhysicalSize > 0 &&
                       to.PhysicalSize <= kFieldValueBufferSize &&
                       size_t(from.Offset) + 1 + from.PhysicalSize <=
                           field.Source->RecordBuffer.size() &&
                       size_t(to.Offset) + 1 + to.PhysicalSize <= result.GetRecordSize();
    if (!plain) continue;
    field.CopyFrom = from.Offset;
    field.CopyTo = to.Offset;
    field.CopyBytes = static_cast<uint16_t>(to.PhysicalSize);
    field.CopyText = to.FieldType == eftString;
    field.CopyFlag = !IsAutoIncField(from);
  }
}

void TDataQuery::FillResultRow(uint8_t* record, bool aggregatesOnly) {
  TDataCursor& result = *ResultCursor;
  uint8_t value[kFieldValueBufferSize + 5];
  for (const auto& pointer : ResultFields) {
    const TResultField& field = *pointer;
    if (field.IsExpression || (aggregatesOnly && field.AggregateKind == akNone)) continue;
    TSourceTable& table = *field.Source;
    const uint16_t column = field.ColumnNumber;
    if (field.CopyBytes != 0 && !table.NullRow) {
      CopyStraight(field, table.RecordBuffer.data(), record);
      continue;
    }
    if (field.CountStar) {
      // Every combined row counts, an outer join's NULL row too.
      const int32_t one = 1;
      result.PutField(column, record, &one, sizeof one);
      continue;
    }
    if (table.NullRow) {
      result.PutField(column, record, nullptr, 0);
      continue;
    }
    bool blank = false;
    if (field.ResultType == eftBlob) {
      TExpToken token;
      token.FieldNo = field.SourceFieldNo;
      token.DataType = eftBlob;
      table.LoadColumn(token);
      if (token.IsNull) {
        result.PutField(column, record, nullptr, 0);
        continue;
      }
      uint32_t length = static_cast<uint32_t>(std::max(token.ValueSize, 0));
      if (field.ExpressionSubType == efsMemo && length > 0) --length;
      WriteResultBlob(result, column, record, token.Value, length, field.ResultName);
      continue;
    }
    // The result column reads at most its own stored size from value and an
    // aggregate's start value takes at most eight bytes: only those start
    // clear (a column wider than its source, as a union makes, reads zeros
    // past the source's bytes).
    if (field.ValueBytes <= 16)
      std::memset(value, 0, 16);
    else
      std::memset(value, 0, std::min<size_t>(sizeof value, field.ValueBytes));
    table.Cursor->GetTableField(field.SourceFieldNo, table.RecordBuffer.data(), value,
                                kFieldValueBufferSize, blank);
    if (blank) {
      result.PutField(column, record, nullptr, 0);
      continue;
    }
    if (field.AggregateKind != akNone)
      InitAggregateValue(field.AggregateKind, field.ExpressionType, value);
    result.PutField(column, record, value, kFieldValueBufferSize);
  }
}

void TDataQuery::EvaluateExpressionColumns(uint8_t* record, bool aggregatesOnly) {
  TDataCursor& result = *ResultCursor;
  uint8_t value[kFieldValueBufferSize + 5];
  for (const auto& pointer : ResultFields) {
    const TResultField& field = *pointer;
    if (!field.IsExpression || field.Expression == nullptr) continue;
    if (aggregatesOnly && field.AggregateKind == akNone) continue;
    // An aggregate column holds the value of its argument for the row.
    const TExpToken* tree =
        field.AggregateKind != akNone ? field.Expression->GetArgument(0) : field.Expression;
    TTokenHolder token(
        EvaluateExpression(tree, nullptr, this, &ReadSourceColumn, LanguageId, SortId));
    const uint16_t column = field.ColumnNumber;
    if (token->IsNull) {
      result.PutField(column, record, nullptr, 0);
      continue;
    }
    const int32_t size = std::max(token->ValueSize, 0);
    if (field.ResultType == eftBlob) {
      uint32_t length = static_cast<uint32_t>(size);
      // Texts and memos go without their terminator.
      if ((token->DataType == eftString || token->SubType == efsMemo) && length > 0 &&
          token->Value[length - 1] == 0)
        --length;
      WriteResultBlob(result, column, record, token->Value, length, field.ResultName);
      continue;
    }
    std::memset(value, 0, sizeof value);
    const int32_t room = static_cast<int32_t>(kFieldValueBufferSize) - 1;
    std::memcpy(value, token->Value, static_cast<size_t>(std::min(size, room)));
    if (field.AggregateKind != akNone)
      InitAggregateValue(field.AggregateKind, field.ExpressionType, value);
    result.PutField(column, record, value, kFieldValueBufferSize);
  }
}

void TDataQuery::SortForDistinct() {
  TDataCursor& result = *ResultCursor;
  const std::vector<TFieldDescriptor> fields = DistinctSortFields();
  const int64_t keep = (Top >= 0 && !HasUnion && (!HasOrderBy || OrderByCovered)) ? Top : -1;
  result.SortRecords(fields, {.Distinct = true, .CallbackData = this, .Limit = keep});
}

std::vector<TFieldDescriptor> TDataQuery::OrderSortFields() {
  TDataCursor& result = *ResultCursor;
  std::vector<TFieldDescriptor> fields(OrderByFields.size());
  for (size_t i = 0; i < OrderByFields.size(); ++i) {
    result.GetFieldDesc(OrderByFields[i]->ResultColumn, fields[i]);
    fields[i].Descending = OrderByFields[i]->Descending ? 1 : 0;
  }
  return fields;
}

void TDataQuery::SortForOrderBy() {
  if (!HasOrderBy || OrderByCovered) return;
  TDataCursor& result = *ResultCursor;
  const std::vector<TFieldDescriptor> fields = OrderSortFields();
  result.SortRecords(
      fields,
      {.CaseInsensitive = OrderByNoCase, .CallbackData = this, .Limit = Top >= 0 ? Top : -1});
}

}  // namespace ordo::sql
