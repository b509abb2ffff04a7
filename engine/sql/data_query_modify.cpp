// Preparation and execution of INSERT, UPDATE and DELETE.
//
// A data-change statement changes one target table: the first table it
// names. INSERT ... VALUES appends one record and needs no transaction of
// its own (the post is undone whole by the engine when it fails). INSERT
// ... SELECT, UPDATE and DELETE walk their rows inside a transaction: the
// caller's when one is active on the target's directory, otherwise one the
// statement starts and commits every CommitInterval rows and at the end. A
// failure inside the walk rolls back what the statement's own transaction
// has not committed yet (its interval commits stay) and raises; inside the
// caller's transaction nothing is rolled back here: the caller's ROLLBACK
// or COMMIT decides. RowsAffected counts the rows committed, or inside the
// caller's transaction the rows changed so far.
//
// Every UPDATE row is changed under the record lock taken when it is read
// again for the edit; the edit is cancelled (the lock released) whenever
// the row step fails.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_directory.h"
#include "engine/cursor/data_session.h"
#include "engine/expr/evaluator.h"
#include "engine/expr/exp_token.h"
#include "engine/expr/operator_types.h"
#include "engine/expr/type_check.h"
#include "engine/expr/value_access.h"
#include "engine/expr/value_conversion.h"
#include "engine/files/engine_error.h"
#include "engine/files/field_types.h"
#include "engine/files/identifier_rules.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"

namespace ordo::sql {

namespace {

[[noreturn]] void RaiseStatementError(std::string_view message) {
  RaiseEngineError(ORDO_SQLPARSE, {.Message = message});
}

// A text value goes into a zeroed buffer of this size, at most one byte
// less, so it always stays terminated.
constexpr size_t kValueBufferSize = kFieldValueBufferSize;

// The progress of a walk over total rows: a report each time the percent
// passes the last reported one by the session's step. The target's run
// lock is given back before each report that reaches a callback: the
// callback may wait for other processes, which may be reading the table.
// Without a callback the lock stays for the rows that follow (the final
// commit gives it back, rather than the last report just before it).
class TWalkProgress {
 public:
  TWalkProgress(TDataQuery& query, TDataCursor& target, uint32_t total, uint16_t step)
      : query_(query),
        target_(target),
        total_(total),
        step_(step),
        callback_(query.Statement.HasProgressCallback()) {}
  // Counts one visited row; True when the callback asked to stop.
  bool Row() {
    ++counter_;
    if (total_ == 0) return false;
    const double exact = static_cast<double>(counter_) / total_ * 100.0;
    const auto percent = static_cast<uint16_t>(std::clamp(std::trunc(exact), 0.0, 100.0));
    if (static_cast<uint32_t>(last_) + step_ > percent) return false;
    bool abort = false;
    if (callback_) target_.ReleaseChangeRunLock();
    query_.DoProgress(percent, abort);
    last_ = percent;
    reported_ = true;
    return abort;
  }
  void Finish() {
    if (reported_ && last_ == 100) return;
    bool abort = false;
    if (callback_) target_.ReleaseChangeRunLock();
    query_.DoProgress(100, abort);
  }

 private:
  TDataQuery& query_;
  TDataCursor& target_;
  uint32_t total_;
  uint16_t step_;
  uint64_t counter_ = 0;
  uint16_t last_ = 0;
  bool reported_ = false;
  bool callback_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Preparation
// ---------------------------------------------------------------------------

void TDataQuery::PrepareInsert() {
  OpenSourceTables();
  TSourceTable& target = *SourceTables.front();
  TargetSource = &target;
  target.AllocRecordBuffer();
  DrivingTable = &target;
  CheckRight(*target.Directory);
  if (InsertFromSelect) MakeValuesFromSource();
  BindTargetColumns(true);
  BindValues();
  for (auto& table : FunctionTables) {
    table->Open(false);
    table->AllocRecordBuffer();
  }
}

void TDataQuery::PrepareUpdate() {
  OpenSourceTables();
  TSourceTable& target = *SourceTables.front();
  TargetSource = &target;
  for (auto& table : FunctionTables) {
    table->Open(false);
    table->AllocRecordBuffer();
  }
  for (auto& table : SourceTables) table->AllocRecordBuffer();
  ChainSourceTables();
  if (Condition != nullptr) {
    BindCondition(Condition);
    ExtractJoins();
  }
  SortSourceTables();
  // The rows change the target's current record: it drives the walk (a
  // RIGHT JOIN that would put another table first gives it no row).
  if (DrivingTable != &target)
    RaiseStatementError("The table '" + target.CorrelationName + "'" + " being changed by the " +
                        std::string(StatementKindText(StatementKind)) +
                        " statement cannot be the right side of an outer join");
  CheckRight(*target.Directory);
  CheckJoinTargets();
  if (StatementKind == skUpdate) {
    BindTargetColumns(false);
    BindValues();
  }
}

void TDataQuery::MakeValuesFromSource() {
  const TDataQuery& source = *SourceQuery;
  UpdateValues.clear();
  for (size_t i = 0; i < source.ResultFields.size(); ++i) {
    const TResultField& field = *source.ResultFields[i];
    auto value = std::make_unique<TUpdateValue>(*this);
    value->SourceText = field.IsExpression ? field.ExpressionText : field.ColumnName;
    TExpToken* node = NewExpToken();
    node->Kind = ekColumn;
    node->ColumnName = field.ResultName;
    node->TableName = field.TableName;
    node->Text = value->SourceText;
    BindResultColumn(field, static_cast<uint16_t>(i + 1), *node);
    // A live source is its table's cursor: its records hold the table's
    // fields, read by their table numbers.
    if (source.LiveResult) node->FieldNo = field.SourceFieldNo;
    value->Expression = node;
    UpdateValues.push_back(std::move(value));
  }
}

void TDataQuery::BindTargetColumns(bool allowStar) {
  TSourceTable& target = *TargetSource;
  TDataCursor& cursor = *target.Cursor;
  const auto refuse = [](const TUpdateField& field) {
    RaiseStatementError("Invalid column name '" + field.ColumnName + "'" +
                        " or table correlation name " + "'" + field.TableName + "'" +
                        " specified in table columns");
  };
  const auto bind = [&](TUpdateField& field, const TFieldDescriptor& d) {
    field.FieldName = d.Name.Str();
    field.TableName = target.CorrelationName;
    field.FieldNo = d.FieldNumber.Get();
    field.FieldType = d.FieldType;
    field.SubType = d.SubType;
    field.Size = static_cast<uint16_t>(d.PhysicalSize);
    field.Decimals = d.PhysicalDecimals;
  };
  for (size_t i = 0; i < UpdateFields.size();) {
    TUpdateField& field = *UpdateFields[i];
    if (field.ColumnName == "*") {
      if (!allowStar) refuse(field);
      std::vector<std::unique_ptr<TUpdateField>> all;
      for (uint16_t n = 1; n <= cursor.GetTableFieldCount(); ++n) {
        TFieldDescriptor d{};
        cursor.GetTableFieldDesc(n, d);
        if (d.Hidden != 0) continue;
        auto column = std::make_unique<TUpdateField>(*this);
        column->ColumnName = d.Name.Str();
        column->SourceText = column->ColumnName;
        bind(*column, d);
        all.push_back(std::move(column));
      }
      UpdateFields.erase(UpdateFields.begin() + static_cast<std::ptrdiff_t>(i));
      const size_t count = all.size();
      UpdateFields.insert(UpdateFields.begin() + static_cast<std::ptrdiff_t>(i),
                          std::make_move_iterator(all.begin()), std::make_move_iterator(all.end()));
      i += count;
      continue;
    }
    // Only the target's own columns can be written.
    uint16_t fieldNo = 0;
    TSourceTable* table = ResolveColumn(field.TableName, field.ColumnName, fieldNo);
    if (table != &target || fieldNo == 0) refuse(field);
    TFieldDescriptor d{};
    uint16_t position = 0;
    if (!cursor.FindTableFieldDesc(field.ColumnName, d, position)) refuse(field);
    bind(field, d);
    ++i;
  }
  if (UpdateFields.size() != UpdateValues.size())
    RaiseStatementError("The number of values must match the number of table columns");
}

void TDataQuery::BindValues() {
  for (size_t i = 0; i < UpdateFields.size(); ++i) {
    const TUpdateField& target = *UpdateFields[i];
    TUpdateValue& value = *UpdateValues[i];
    if (InsertFromSelect) continue;  // result columns, converted when stored
    if (StatementKind == skUpdate)
      CheckExpressionTypes(ORDO_SQLPARSE, "", "", true, false, &TDataQuery::ResolveSourceColumn,
                           this, nullptr, value.Expression, "update values");
    else
      CheckExpressionTypes(ORDO_SQLPARSE, "", "", false, false, nullptr, this, nullptr,
                           value.Expression, "insert values");
    TExpToken& node = *value.Expression;
    // Parameters get their type only when the statement runs; NULL fits
    // every column.
    if (node.Kind != ekConstant || node.IsParam || node.IsNull) continue;
    if (node.DataType == target.FieldType) continue;
    if (IsDateLikeType(target.FieldType) && node.DataType == eftString) {
      if (!ConvertDateTimeText(node, target.FieldType))
        RaiseStatementError("Date, time, or timestamp expression expected, instead found '" +
                            node.Text + "'" + " in update values");
      node.DataType = target.FieldType;
      node.SubType = target.SubType;
      node.SetValueSize(target.Size);
      node.Decimals = target.Decimals;
      continue;
    }
    if (!IsOperatorTypeValid(eoEqual, target.FieldType, target.SubType, node.DataType,
                             node.SubType))
      RaiseStatementError("Type mismatch between column '" + target.FieldName + "'" +
                          " and constant '" + node.Text + "'" + " in update values");
  }
}

// ---------------------------------------------------------------------------
// Storing values
// ---------------------------------------------------------------------------

void TDataQuery::StoreValue(const TUpdateField& target, const TUpdateValue& value,
                            uint8_t* record) {
  // A constant (a literal or a parameter) is its own value: its evaluation
  // would only copy it, token and value bytes, to be freed after the store.
  if (value.Expression->Kind == ekConstant) {
    StoreToken(target, value, *value.Expression, record);
    return;
  }
  TExpToken* evaluated = nullptr;
  if (InsertFromSelect) {
    // A column of the source query's current result record.
    TDataCursor& result = *SourceQuery->ResultCursor;
    evaluated = EvaluateExpression(value.Expression, sourceRow_.data(), &result,
                                   &TDataCursor::LoadFilterColumnValue, LanguageId, SortId);
  } else if (StatementKind == skUpdate) {
    evaluated =
        EvaluateExpression(value.Expression, nullptr, this, &ReadSourceColumn, LanguageId, SortId);
  } else {
    evaluated = EvaluateExpression(value.Expression, nullptr, this, nullptr, LanguageId, SortId);
  }
  const TTokenHolder token(evaluated);
  StoreToken(target, value, *token, record);
}

void TDataQuery::StoreToken(const TUpdateField& target, const TUpdateValue& value,
                            const TExpToken& token, uint8_t* record) {
  TDataCursor& cursor = *TargetSource->Cursor;
  if (token.IsNull) {
    cursor.PutTableField(target.FieldNo, record, nullptr, 0);
    return;
  }
  const int32_t size = std::max(token.ValueSize, 0);
  // The bytes its buffer holds (all of them for an evaluated token).
  const int32_t readable = values::ReadableSize(token);
  if (target.FieldType == eftBlob) {
    uint32_t length = static_cast<uint32_t>(readable);
    // Texts and memos go without their terminator.
    if ((token.DataType == eftString || token.SubType == efsMemo) && length > 0 &&
        token.Value[length - 1] == 0)
      --length;
    uint32_t unused = 0;
    CheckBlobCode(
        cursor.OpenBlob(target.FieldNo, record, kBlobWrite, unused, {.FreeWithRecord = true}),
        cursor, target.FieldName);
    if (StatementKind == skUpdate)
      CheckBlobCode(cursor.TruncateBlob(target.FieldNo, record, 0, false), cursor,
                    target.FieldName);
    if (length > 0)
      CheckBlobCode(cursor.PutBlob(target.FieldNo, record, 0, token.Value, length, false), cursor,
                    target.FieldName);
    return;
  }
  uint8_t buffer[kValueBufferSize] = {};
  if (readable > 0)
    std::memcpy(buffer, token.Value, std::min<size_t>(size_t(readable), kValueBufferSize - 1));
  if (token.DataType != target.FieldType) {
    const auto sourceSize = static_cast<uint8_t>(std::min<int32_t>(size, kValueBufferSize));
    if (!ConvertFieldValue(token.DataType, sourceSize, token.Decimals, target.FieldType,
                           static_cast<uint8_t>(std::min<uint16_t>(target.Size, 255)),
                           target.Decimals, buffer))
      RaiseStatementError("Type mismatch between column " + target.FieldName +
                          " and constant value " + value.SourceText + " in " +
                          std::string(StatementKindText(StatementKind)) + " statement");
  }
  cursor.PutTableField(target.FieldNo, record, buffer, kValueBufferSize);
}

void TDataQuery::PlanSourceCopies() {
  sourceCopies_.assign(UpdateValues.size(), {});
  TDataCursor& result = *SourceQuery->ResultCursor;
  const TDataCursor& targetCursor = *TargetSource->Cursor;
  for (size_t i = 0; i < UpdateValues.size(); ++i) {
    const TExpToken& node = *UpdateValues[i]->Expression;
    const TUpdateField& target = *UpdateFields[i];
    if (node.Kind != ekColumn || node.DataType != target.FieldType || target.FieldType == eftBlob ||
        node.FieldNo == 0)
      continue;
    TFieldDescriptor d{};
    result.GetTableFieldDesc(node.FieldNo, d);
    if (d.FieldType != node.DataType) continue;
    TSourceCopy& copy = sourceCopies_[i];
    copy.Direct = true;
    copy.AutoInc = d.FieldType == eftInteger && d.SubType == efsAutoInc;
    copy.IsString = d.FieldType == eftString;
    copy.Offset = d.Offset.Get();
    copy.Size = d.PhysicalSize;
    // The target's own descriptor, read once for the statement (the target
    // is locked for it: its fields do not change).
    TFieldDescriptor t{};
    targetCursor.GetTableFieldDesc(target.FieldNo, t);
    const bool targetAutoInc = t.FieldType == eftInteger && t.SubType == efsAutoInc;
    copy.Raw = !targetCursor.HasComputedFields() && t.Computed == 0 &&
               t.FieldType == d.FieldType && t.PhysicalSize == d.PhysicalSize &&
               targetAutoInc == copy.AutoInc && t.FieldType != eftBoolean &&
               (!copy.IsString || t.CharCase == 0) && d.PhysicalSize > 0 &&
               d.PhysicalSize < kValueBufferSize;
    copy.TargetOffset = t.Offset.Get();
  }
}

bool TDataQuery::StoreRawCopy(const TSourceCopy& copy, const uint8_t* source, uint8_t* record) {
  const uint8_t* from = source + copy.Offset;
  uint8_t* to = record + copy.TargetOffset;
  if (copy.AutoInc) {
    std::memcpy(to, from, copy.Size);
    return true;
  }
  const uint8_t* data = from + 1;
  if (from[0] == 0) {
    // Null: the null byte and the value's bytes cleared.
    std::memset(to, 0, size_t(copy.Size) + 1);
    return true;
  }
  if (copy.IsString) {
    // Stored texts keep no spaces at their end and zeros after it; an empty
    // one is null.
    const size_t length = strnlen(reinterpret_cast<const char*>(data), copy.Size - 1u);
    if (length == 0 || data[length - 1] == ' ') return false;
    for (size_t i = length; i < copy.Size; ++i) {
      if (data[i] != 0) return false;
    }
  }
  to[0] = 1;
  std::memcpy(to + 1, data, copy.Size);
  return true;
}

// The value as StoreValue would store the source column read by the
// expression (the same type on both sides: nothing to convert).
void TDataQuery::StoreSourceCopy(const TUpdateField& target, const TSourceCopy& copy,
                                 uint8_t* record) {
  if (copy.Raw && StoreRawCopy(copy, sourceRow_.data(), record)) return;
  TDataCursor& cursor = *TargetSource->Cursor;
  const uint8_t* at = sourceRow_.data() + copy.Offset;
  if (!copy.AutoInc && at[0] == 0) {
    cursor.PutTableField(target.FieldNo, record, nullptr, 0);
    return;
  }
  if (!copy.AutoInc) ++at;
  size_t size = std::min<size_t>(copy.Size, kValueBufferSize - 1);
  if (copy.IsString) size = strnlen(reinterpret_cast<const char*>(at), size);
  // Straight from the source row: the field takes the given bytes and zeros
  // after them, as from a cleared buffer holding them.
  cursor.PutTableField(target.FieldNo, record, at, static_cast<uint32_t>(size));
}

// ---------------------------------------------------------------------------
// The target's condition kept between executions
// ---------------------------------------------------------------------------

namespace {

// A parameter's value that the preparation of a comparison with a column of
// the same type keeps as it is (a text may turn into a prefix comparison).
bool IsKeptParameterType(uint8_t type) {
  return type != eftString && type != eftBlob && type != eftUnknown;
}

}  // namespace

void TDataQuery::ForgetTargetCondition() {
  FreeExpressionTree(keptCondition_);
  keptParameters_.clear();
}

void TDataQuery::KeepTargetCondition(TSourceTable& target) {
  ForgetTargetCondition();
  if (Condition == nullptr || Residual != nullptr || OuterResidual != nullptr ||
      !FunctionTables.empty() || target.Conditions.size() != 1 ||
      !target.Cursor->GetFilters().empty())
    return;
  TExpToken* kept = CopyExpressionTree(target.Conditions.front());
  std::vector<TKeptParameter> parameters;
  // The prepared tree must have the condition's shape, node for node, for
  // its constants to be found from the condition's markers.
  struct TPair {
    const TExpToken* Written;
    TExpToken* Prepared;
    const TExpToken* Parent;  // the written node's parent (nil at the root)
  };
  std::vector<TPair> pending{{Condition, kept, nullptr}};
  bool suits = true;
  while (suits && !pending.empty()) {
    const TPair pair = pending.back();
    pending.pop_back();
    const TExpToken* w = pair.Written;
    TExpToken* p = pair.Prepared;
    if (w == nullptr || p == nullptr) {
      suits = w == p;
      continue;
    }
    if (w->Kind != p->Kind || w->Code != p->Code || !w->Arguments.empty() ||
        !p->Arguments.empty() || (w->Left == nullptr) != (p->Left == nullptr) ||
        (w->Right == nullptr) != (p->Right == nullptr)) {
      suits = false;
      continue;
    }
    if (w->Kind == ekConstant && w->IsParam) {
      // Alone against a column of its own type, as read for the compare.
      const TExpToken* parent = pair.Parent;
      const TExpToken* other =
          parent == nullptr ? nullptr : (parent->Left == w ? parent->Right : parent->Left);
      suits = !w->IsNull && IsKeptParameterType(w->DataType) && parent != nullptr &&
              parent->Kind == ekBinary && IsComparisonCode(parent->Code) && other != nullptr &&
              other->Kind == ekColumn && other->DataType == w->DataType &&
              other->SubType == w->SubType && p->DataType == w->DataType &&
              p->SubType == w->SubType && p->Decimals == w->Decimals &&
              p->ValueSize == w->ValueSize && w->ValueSize > 0 && !p->IsNull;
      if (suits) {
        parameters.push_back({const_cast<TExpToken*>(w), p, w->DataType, w->SubType,
                              w->Decimals, w->ValueSize});
      }
      continue;
    }
    pending.push_back({w->Left, p->Left, w});
    pending.push_back({w->Right, p->Right, w});
  }
  if (!suits || parameters.empty()) {
    FreeExpressionTree(kept);
    return;
  }
  keptCondition_ = kept;
  keptParameters_ = std::move(parameters);
}

bool TDataQuery::ReuseTargetCondition(TSourceTable& target) {
  if (keptCondition_ == nullptr || !target.Cursor->GetFilters().empty()) return false;
  for (const TKeptParameter& k : keptParameters_) {
    const TExpToken& p = *k.Parameter;
    if (p.IsNull || p.DataType != k.DataType || p.SubType != k.SubType ||
        p.Decimals != k.Decimals || p.ValueSize != k.ValueSize)
      return false;
  }
  for (const TKeptParameter& k : keptParameters_)
    std::memcpy(k.Constant->Value, k.Parameter->Value, static_cast<size_t>(k.ValueSize));
  // What RestartSourceTables leaves for a lone table without filters.
  target.ClearConditions();
  target.NullRow = false;
  target.RecordsRead = 0;
  target.Conditions.push_back(keptCondition_);
  target.ConditionsBorrowed = true;
  target.CollectConditions = true;
  return true;
}

// ---------------------------------------------------------------------------
// Execution
// ---------------------------------------------------------------------------

int32_t TDataQuery::DefaultCommitInterval() const {
  const TDataCursor& cursor = *TargetSource->Cursor;
  const TDataSession& session = cursor.GetSession();
  const uint32_t recordSize = std::max<uint32_t>(cursor.GetRecordSize(), 1);
  const uint64_t byBuffer = uint64_t{2} * session.DataBufferSize / recordSize;
  const uint64_t interval = std::min<uint64_t>(byBuffer, session.DataBufferCount);
  return static_cast<int32_t>(std::clamp<uint64_t>(interval, 1, INT32_MAX));
}

void TDataQuery::AppendValues(uint8_t* record) {
  TDataCursor& cursor = *TargetSource->Cursor;
  cursor.InitRecord(record);
  try {
    for (size_t i = 0; i < UpdateFields.size(); ++i) {
      if (i < sourceCopies_.size() && sourceCopies_[i].Direct)
        StoreSourceCopy(*UpdateFields[i], sourceCopies_[i], record);
      else
        StoreValue(*UpdateFields[i], *UpdateValues[i], record);
    }
    cursor.AppendRecord(record, false);
  } catch (...) {
    cursor.FreeAllBlobs(true);
    throw;
  }
  if (cursor.GetBlobFieldCount() > 0) cursor.FreeAllBlobs(true);
}

void TDataQuery::ExecInsertValues() {
  sourceCopies_.clear();
  TDataCursor& cursor = *TargetSource->Cursor;
  cursor.SetSuppressAutoInc(NoAutoInc);
  std::vector<uint8_t> record(cursor.GetRecordSize(), 0);
  AppendValues(record.data());
  RowsAffected = 1;
}

void TDataQuery::ExecChangeRows() {
  TSourceTable& target = *TargetSource;
  TDataCursor& cursor = *target.Cursor;
  TDataDirectory& directory = *target.Directory;
  CommitRows.clear();
  if (StatementKind != skDelete) cursor.SetSuppressAutoInc(NoAutoInc);

  TDataCursor* sourceResult = nullptr;
  if (StatementKind == skInsert) {
    sourceResult = SourceQuery->ResultCursor;
    for (const auto& table : FunctionTables) table->Cursor->Refresh();
  }

  const bool own = !directory.GetInTransaction();
  int32_t interval = 0;
  if (CommitIntervalGiven)
    interval = std::max(CommitInterval, 1);
  else if (own)
    interval = DefaultCommitInterval();
  if (own) directory.StartTransaction();
  // A failed row rolls the statement's own transaction back whole: the
  // rows need no before-images of their own.
  cursor.SetFailedChangeRollsBack(own);
  struct TRollsBackReset {
    TDataCursor& Cursor;
    ~TRollsBackReset() { Cursor.SetFailedChangeRollsBack(false); }
  } rollsBackReset{cursor};

  int32_t count = 0;
  RowsAffected = 0;
  const auto commit = [&](bool final) {
    directory.CommitTransaction({.EndTransaction = final, .ForceFlush = Flush});
    if (!final) cursor.StoreChangeCounters();
    CommitRows.push_back(count);
    RowsAffected = count;
  };
  // The rows change the target under one write lock per run instead of one
  // per row: each interval commit gives it back and the next row takes it
  // again; inside the caller's transaction it is given back every run of
  // rows as long as the default interval, so that other processes' reads
  // wait no longer than they would for one interval of the statement's own.
  const int32_t run = interval > 0 ? interval : DefaultCommitInterval();
  int32_t runRows = 0;
  const auto rowStart = [&] { cursor.HoldChangeRunLock(); };
  const auto rowDone = [&] {
    ++count;
    if (interval > 0 && count % interval == 0) {
      commit(false);
      runRows = 0;
    } else {
      if (!own) RowsAffected = count;
      if (++runRows >= run) {
        cursor.ReleaseChangeRunLock();
        runRows = 0;
      }
    }
  };

  std::vector<uint8_t> record(cursor.GetRecordSize(), 0);
  const bool blobs = cursor.GetBlobFieldCount() > 0;
  try {
    if (StatementKind == skInsert) {
      TWalkProgress progress(*this, cursor, sourceResult->GetRecordCount(), GetProgressStep());
      sourceRow_.assign(sourceResult->GetRecordSize(), 0);
      PlanSourceCopies();
      sourceResult->SetToBegin();
      while (sourceResult->GetNextRecord(sourceRow_.data()) == 0) {
        if (progress.Row()) break;
        rowStart();
        AppendValues(record.data());
        rowDone();
      }
      progress.Finish();
    } else {
      // A lone local target's conditions are gathered first: the records of
      // one index range of few keys that answers them are read at once and
      // visited by their numbers (the order of the physical walk), without
      // a filter bitmap over the table's record slots. Otherwise, under the
      // transaction's lock, which keeps other writers out, the target is
      // refreshed and filtered without a read lock of its own.
      const bool walkable = SourceTables.size() == 1 && !cursor.IsRemote();
      if (!walkable || !ReuseTargetCondition(target)) {
        target.CollectConditions = walkable;
        RestartSourceTables();
        // The target keeps its place at the head of the walk.
        OptimizeWhere(1);
        OptimizeWhere(0);
        if (walkable) KeepTargetCondition(target);
      }
      if (walkable) target.PlaceConditions(true, false, false);
      const bool rangeWalk = target.GetRangeWalk();
      TWalkProgress progress(*this, cursor, cursor.GetRecordCount(), GetProgressStep());
      const TRowCondition residual(*this, Residual);
      const TRowCondition outerResidual(*this, OuterResidual);
      const auto passes = [&] { return residual.Passes() && outerResidual.Passes(); };
      uint32_t lastRecord = 0;
      bool positioned = target.First(ltChain);
      while (positioned) {
        const uint32_t physical = target.CurrentRecordNumber();
        if (physical != lastRecord) {
          lastRecord = physical;
          if (progress.Row()) break;
        }
        if (!passes()) {
          positioned = target.Next();
          continue;
        }
        // A walked record was read with its range: the cursor is put on it
        // for the change, its record read again alone (under the
        // transaction's lock nobody else changes it; it is there).
        if (rangeWalk) {
          const int32_t bookmark = static_cast<int32_t>(physical);
          if (!cursor.SetToBookmark(&bookmark, false, true))
            RaiseEngineError(ORDO_KEYORRECDELETED,
                             {.Table = target.TableName, .Database = target.Database});
        }
        rowStart();
        if (StatementKind == skDelete) {
          cursor.DeleteRecord(target.RecordBuffer.data(), false);
          rowDone();
          // The joined rows of the deleted record are done with it.
          positioned = target.FirstFromCurrent();
          continue;
        }
        // The record as read, locked for the edit; the values see it as it
        // is now and are written into the edit's copy.
        std::memcpy(record.data(), target.RecordBuffer.data(), record.size());
        try {
          const uint16_t code = cursor.GetCurrentRecord(record.data(), true);
          if (code != 0)
            RaiseEngineError(code, {.Table = target.TableName, .Database = target.Database});
          std::memcpy(target.RecordBuffer.data(), record.data(), record.size());
          for (size_t i = 0; i < UpdateFields.size(); ++i)
            StoreValue(*UpdateFields[i], *UpdateValues[i], record.data());
          cursor.ModifyRecord(record.data(), true, false);
          if (blobs) cursor.FreeAllBlobs(true);
          const uint16_t reread = cursor.GetCurrentRecord(target.RecordBuffer.data());
          if (reread != 0)
            RaiseEngineError(reread, {.Table = target.TableName, .Database = target.Database});
        } catch (...) {
          cursor.FreeAllBlobs(true);
          try {
            cursor.CancelRecord();
          } catch (...) {
          }
          throw;
        }
        rowDone();
        positioned = target.Next();
      }
      progress.Finish();
    }
    // The final commit gives the run's lock back with its own.
    if (own)
      commit(true);
    else
      cursor.ReleaseChangeRunLock();
  } catch (...) {
    if (own && directory.GetInTransaction()) {
      try {
        directory.RollbackTransaction();
      } catch (...) {
        // The statement's error is the one reported.
      }
    }
    try {
      cursor.ReleaseChangeRunLock();
    } catch (...) {
      // As above.
    }
    throw;
  }
  cursor.ReleaseChangeRunLock();
  if (!own) RowsAffected = count;
}

}  // namespace ordo::sql
