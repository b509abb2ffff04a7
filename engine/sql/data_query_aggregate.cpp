// Aggregates computed inside the canned result table: every combined row
// becomes a result record whose aggregate columns hold that row's own
// contribution; records are then folded two at a time, into one
// accumulator record (no GROUP BY) or, with GROUP BY, by the result
// table's record sort, which calls back here to fold the records of a
// group into its first one, to finish the group and to test HAVING. The
// same fold serves the in-memory sort and the one through run files. Rows
// of one group key are mostly folded in memory before they reach the
// result table (row_fold.h): such a partial group record carries its COUNT
// and its AVG's hidden count and sum, and an overflowed sum, so that
// folding partial records gives what folding their rows gives.
//
// Value rules: integer sums never wrap (a sum beyond the column's width is
// NULL, and stays NULL for its group); BCD sums and averages are exact in
// currency units and round half away from zero to the column's places; a
// date or time AVG sums in a hidden 64-bit column; MIN and MAX compare every
// type (texts by the query's language and sort ids, booleans as 0/1, bytes
// unsigned) and take the first value that is not NULL.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/expr/evaluator.h"
#include "engine/expr/exp_token.h"
#include "engine/expr/type_check.h"
#include "engine/files/engine_error.h"
#include "engine/files/field_types.h"
#include "engine/files/locale.h"
#include "engine/sql/clause_wrappers.h"
#include "engine/sql/data_query.h"

namespace ordo::sql {

namespace {

[[noreturn]] void RaiseStatementError(std::string_view message) {
  RaiseEngineError(ORDO_SQLPARSE, {.Message = message});
}

constexpr size_t kMaxGroupColumns = 1024;
// Marks a NULL sum that overflowed (its first value byte): later values
// leave it NULL. A NULL written by the engine has zero value bytes.
constexpr uint8_t kOverflowMark = 0xFF;

template <typename T>
T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename T>
void Store(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

int64_t IntegerOf(uint8_t type, const uint8_t* p) {
  switch (type) {
    case eftSmallInt:
      return Load<int16_t>(p);
    case eftWord:
    case eftBoolean:
      return Load<uint16_t>(p);
    case eftLargeInt:
      return Load<int64_t>(p);
    default:
      return Load<int32_t>(p);
  }
}

int64_t PowerOfTen(uint8_t n) {
  int64_t v = 1;
  while (n-- > 0) v *= 10;
  return v;
}

// numerator / denominator rounded half away from zero (denominator > 0).
__int128 DivideRounded(__int128 numerator, __int128 denominator) {
  const __int128 magnitude = numerator < 0 ? -numerator : numerator;
  __int128 q = (magnitude * 2 + denominator) / (denominator * 2);
  return numerator < 0 ? -q : q;
}

// A currency value (ten-thousandths) divided by count and rounded half away
// from zero to the given places, as currency; false when it does not fit.
bool RoundCurrency(__int128 sum, int64_t count, uint8_t places, int64_t& out) {
  const uint8_t kept = std::min<uint8_t>(places, 4);
  const int64_t unit = PowerOfTen(static_cast<uint8_t>(4 - kept));
  const __int128 q = DivideRounded(sum, static_cast<__int128>(count) * unit) * unit;
  if (q > INT64_MAX || q < INT64_MIN) return false;
  out = static_cast<int64_t>(q);
  return true;
}

void StoreCurrency(uint8_t* p, uint8_t places, int64_t value) {
  TBCD bcd{};
  CurrencyToBCD(places, bcd, value);
  std::memcpy(p, &bcd, sizeof bcd);
}

int64_t CurrencyOf(const uint8_t* p) {
  TBCD bcd{};
  std::memcpy(&bcd, p, sizeof bcd);
  return BCDToCurrency(bcd);
}

void SetNull(uint8_t* at, uint32_t size) {
  at[0] = 0;
  std::memset(at + 1, 0, size);
}

void SetOverflowed(uint8_t* at, uint32_t size) {
  SetNull(at, size);
  if (size > 0) at[1] = kOverflowMark;
}

bool IsOverflowed(const uint8_t* at, uint32_t size) {
  return at[0] == 0 && size > 0 && at[1] == kOverflowMark;
}

}  // namespace

// ---------------------------------------------------------------------------
// Initial values
// ---------------------------------------------------------------------------

void InitAggregateValue(uint8_t kind, uint8_t type, uint8_t* value) {
  switch (kind) {
    case akSum:
    case akRunSum:
      if (type == eftSmallInt || type == eftWord)
        Store<int32_t>(value, static_cast<int32_t>(IntegerOf(type, value)));
      else if (type == eftInteger)
        Store<int64_t>(value, Load<int32_t>(value));
      break;
    case akAvg:
      if (type == eftSmallInt || type == eftWord || type == eftInteger || type == eftLargeInt)
        Store<double>(value, static_cast<double>(IntegerOf(type, value)));
      break;
    case akCount:
      std::memset(value, 0, 8);
      Store<int32_t>(value, 1);
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------
// Merging one value
// ---------------------------------------------------------------------------

namespace {

// Adds the value at r into the not-NULL-or-empty accumulator at a (both
// pointing at the null byte); a sum beyond the column's width marks the
// accumulator overflowed.
void AddInto(const TDataQuery::TAggregateColumn& c, uint8_t* a, const uint8_t* r) {
  uint8_t* av = a + 1;
  const uint8_t* rv = r + 1;
  switch (c.Type) {
    case eftSmallInt:
    case eftWord:
    case eftInteger:
    case eftDate:
    case eftTime:
    case eftLargeInt: {
      int64_t sum = 0;
      bool over = __builtin_add_overflow(IntegerOf(c.Type, av), IntegerOf(c.Type, rv), &sum);
      switch (c.Type) {
        case eftSmallInt:
          over = over || sum < INT16_MIN || sum > INT16_MAX;
          if (!over) Store<int16_t>(av, static_cast<int16_t>(sum));
          break;
        case eftWord:
          over = over || sum < 0 || sum > UINT16_MAX;
          if (!over) Store<uint16_t>(av, static_cast<uint16_t>(sum));
          break;
        case eftLargeInt:
          if (!over) Store<int64_t>(av, sum);
          break;
        default:
          over = over || sum < INT32_MIN || sum > INT32_MAX;
          if (!over) Store<int32_t>(av, static_cast<int32_t>(sum));
          break;
      }
      if (over) {
        SetOverflowed(a, c.Size);
        return;
      }
      break;
    }
    case eftFloat:
    case eftTimeStamp:
      Store<double>(av, Load<double>(av) + Load<double>(rv));
      break;
    case eftBCD: {
      int64_t sum = 0;
      if (__builtin_add_overflow(CurrencyOf(av), CurrencyOf(rv), &sum)) {
        SetOverflowed(a, c.Size);
        return;
      }
      StoreCurrency(av, c.Decimals, sum);
      break;
    }
    default:
      return;  // other types are not summed
  }
  a[0] = 1;
}

}  // namespace

// Negative, 0 or positive as the value at x orders before, with or after
// the value at y (both value bytes of a column of the given type).
int CompareAggregateValues(uint8_t type, uint32_t size, const uint8_t* x, const uint8_t* y,
                           uint16_t languageId, uint16_t sortId) {
  const auto order = [](auto p, auto q) { return p < q ? -1 : (p > q ? 1 : 0); };
  switch (type) {
    case eftString: {
      const auto* s = reinterpret_cast<const char*>(x);
      const auto* t = reinterpret_cast<const char*>(y);
      return LocaleCompareStr(languageId, sortId, std::string_view(s, strnlen(s, size)), false, 0,
                              std::string_view(t, strnlen(t, size)));
    }
    case eftSmallInt:
    case eftWord:
    case eftBoolean:
    case eftInteger:
    case eftDate:
    case eftTime:
    case eftLargeInt:
      return order(IntegerOf(type, x), IntegerOf(type, y));
    case eftFloat:
    case eftTimeStamp:
      return order(Load<double>(x), Load<double>(y));
    case eftBCD:
      return order(CurrencyOf(x), CurrencyOf(y));
    case eftBytes:
    case eftVarBytes:
      return std::memcmp(x, y, size);
    default:
      return 0;  // not compared: the first value stays
  }
}

void CombineAggregate(const TDataQuery::TAggregateColumn& c, uint8_t* a, const uint8_t* r,
                      uint16_t languageId, uint16_t sortId) {
  if (r[0] == 0) return;  // a NULL value changes nothing
  switch (c.Kind) {
    case akSum:
    case akRunSum:
    case akAvg:
      if (IsOverflowed(a, c.Size)) return;
      AddInto(c, a, r);
      return;
    case akMin:
    case akMax: {
      bool take = a[0] == 0;
      if (!take) {
        const int cmp = CompareAggregateValues(c.Type, c.Size, r + 1, a + 1, languageId, sortId);
        take = c.Kind == akMin ? cmp < 0 : cmp > 0;
      }
      if (take) std::memcpy(a, r, c.Size + 1u);
      return;
    }
    case akCount:
      // A row brings 1; a partial group record its count so far.
      Store<int32_t>(a + 1, static_cast<int32_t>(static_cast<uint32_t>(Load<int32_t>(a + 1)) +
                                                 static_cast<uint32_t>(Load<int32_t>(r + 1))));
      a[0] = 1;
      return;
    default:
      return;
  }
}

// ---------------------------------------------------------------------------
// The fold callbacks
// ---------------------------------------------------------------------------

void TDataQuery::CollectAggregateColumns() {
  AggregateColumns.clear();
  TDataCursor& result = *ResultCursor;
  const auto offsetOf = [&](uint16_t column) {
    TFieldDescriptor d{};
    result.GetFieldDesc(column, d);
    return static_cast<uint32_t>(d.Offset.Get());
  };
  for (const auto& field : ResultFields) {
    if (field->AggregateKind == akNone) continue;
    TFieldDescriptor d{};
    result.GetFieldDesc(field->ColumnNumber, d);
    TAggregateColumn c;
    c.Kind = field->AggregateKind;
    c.Type = d.FieldType;
    c.Decimals = d.PhysicalDecimals;
    c.Offset = d.Offset.Get();
    c.Size = d.FieldType == eftBlob ? 4u : d.PhysicalSize;
    if (field->AvgCountColumn != 0) c.CountOffset = offsetOf(field->AvgCountColumn);
    if (field->AvgSumColumn != 0) c.SumOffset = offsetOf(field->AvgSumColumn);
    AggregateColumns.push_back(c);
  }
}

void TDataQuery::AccumulateRow(bool first, const uint8_t* r, uint8_t* a) {
  for (const TAggregateColumn& c : AggregateColumns) {
    uint8_t* at = a + c.Offset;
    const uint8_t* rt = r + c.Offset;
    // The value this row brings to an AVG: A's own in first-record mode,
    // R's otherwise.
    const uint8_t* counted = rt;
    if (!first && IsOverflowed(rt, c.Size) &&
        (c.Kind == akSum || c.Kind == akRunSum || (c.Kind == akAvg && c.SumOffset < 0))) {
      // A partial group record (folded ahead of the sort) whose sum
      // overflowed: the group's sum overflows.
      SetOverflowed(at, c.Size);
    } else if (first && !(c.Kind == akRunSum && !FirstGroup)) {
      counted = at;
      if (c.Kind == akCount && at[0] == 0) {
        // A COUNT of only NULL values is 0.
        at[0] = 1;
        Store<int32_t>(at + 1, 0);
      }
    } else if (first && c.Kind == akRunSum && IsOverflowed(rt, c.Size)) {
      // The running total overflowed in an earlier group.
      SetOverflowed(at, c.Size);
    } else {
      CombineAggregate(c, at, rt, LanguageId, SortId);
    }
    if (c.Kind == akAvg && (first ? a : r)[c.CountOffset] != 0) {
      // A partial group record folded ahead of the sort carries its count
      // (and date or time sum) already: A's in first-record mode is its
      // own, R's is added. A row's hidden columns are NULL.
      if (!first) AddPartialAverage(c, r, a);
    } else if (c.Kind == akAvg && counted[0] != 0) {
      uint8_t* count = a + c.CountOffset;
      Store<int32_t>(count + 1, Load<int32_t>(count + 1) + 1);
      count[0] = 1;
      if (c.SumOffset >= 0) {
        uint8_t* sum = a + c.SumOffset;
        if (!IsOverflowed(sum, 8)) {
          int64_t total = 0;
          if (__builtin_add_overflow(Load<int64_t>(sum + 1), IntegerOf(c.Type, counted + 1),
                                     &total)) {
            SetOverflowed(sum, 8);
          } else {
            Store<int64_t>(sum + 1, total);
            sum[0] = 1;
          }
        }
      }
    }
  }
  FirstGroup = false;
}

void TDataQuery::AddPartialAverage(const TAggregateColumn& c, const uint8_t* r, uint8_t* a) {
  uint8_t* count = a + c.CountOffset;
  const int32_t before = count[0] != 0 ? Load<int32_t>(count + 1) : 0;
  Store<int32_t>(count + 1, before + Load<int32_t>(r + c.CountOffset + 1));
  count[0] = 1;
  if (c.SumOffset < 0) return;
  uint8_t* sum = a + c.SumOffset;
  const uint8_t* partial = r + c.SumOffset;
  if (IsOverflowed(sum, 8)) return;
  if (IsOverflowed(partial, 8)) {
    SetOverflowed(sum, 8);
    return;
  }
  if (partial[0] == 0) return;
  int64_t total = 0;
  if (__builtin_add_overflow(sum[0] != 0 ? Load<int64_t>(sum + 1) : 0, Load<int64_t>(partial + 1),
                             &total)) {
    SetOverflowed(sum, 8);
  } else {
    Store<int64_t>(sum + 1, total);
    sum[0] = 1;
  }
}

void TDataQuery::FinishAverages(uint8_t* record) {
  for (const TAggregateColumn& c : AggregateColumns) {
    uint8_t* at = record + c.Offset;
    if (c.Kind != akAvg) {
      // A sum that overflowed is a plain NULL in the finished record.
      if (IsOverflowed(at, c.Size)) SetNull(at, c.Size);
      continue;
    }
    const uint8_t* countAt = record + c.CountOffset;
    const int64_t count = countAt[0] != 0 ? Load<int32_t>(countAt + 1) : 0;
    const uint8_t* sumAt = c.SumOffset >= 0 ? record + c.SumOffset : at;
    if (IsOverflowed(sumAt, c.SumOffset >= 0 ? 8 : c.Size)) {
      SetNull(at, c.Size);
      if (c.SumOffset >= 0) SetNull(record + c.SumOffset, 8);
      continue;
    }
    uint8_t* v = at + 1;
    switch (c.Type) {
      case eftDate:
      case eftTime: {
        const int64_t sum = sumAt[0] != 0 ? Load<int64_t>(sumAt + 1) : 0;
        Store<int32_t>(v, count == 0 ? 0 : static_cast<int32_t>(sum / count));
        break;
      }
      case eftFloat:
      case eftTimeStamp:
        Store<double>(v, count == 0 ? 0.0 : Load<double>(v) / static_cast<double>(count));
        break;
      case eftBCD: {
        int64_t average = 0;
        if (count > 0 && !RoundCurrency(CurrencyOf(v), count, c.Decimals, average)) {
          SetNull(at, c.Size);
          continue;
        }
        StoreCurrency(v, c.Decimals, average);
        break;
      }
      default:
        continue;  // other types keep what they hold
    }
    at[0] = 1;
  }
}

bool TDataQuery::HavingHolds(uint8_t* record) {
  return EvaluateCondition(Having, record, ResultCursor, &TDataCursor::LoadFilterColumnValue,
                           LanguageId, SortId);
}

namespace {

void GroupCallback(void* data, bool init, const uint8_t* source, uint8_t* target) {
  static_cast<TDataQuery*>(data)->AccumulateRow(init, source, target);
}

void FinishCallback(void* data, bool, uint8_t* record, uint8_t*) {
  static_cast<TDataQuery*>(data)->FinishAverages(record);
}

bool HavingCallback(void* data, bool, uint8_t* record, uint8_t*) {
  return static_cast<TDataQuery*>(data)->HavingHolds(record);
}

}  // namespace

std::vector<TFieldDescriptor> TDataQuery::GroupSortFields() {
  TDataCursor& result = *ResultCursor;
  std::vector<TFieldDescriptor> fields(GroupByFields.size());
  for (size_t i = 0; i < GroupByFields.size(); ++i) {
    result.GetFieldDesc(GroupByFields[i]->ResultColumn, fields[i]);
    fields[i].Descending = 0;
  }
  return fields;
}

void TDataQuery::SortForGroupBy() {
  TDataCursor& result = *ResultCursor;
  const std::vector<TFieldDescriptor> fields = GroupSortFields();
  const int64_t keep = (Top >= 0 && !HasUnion && (!HasOrderBy || OrderByCovered)) ? Top : -1;
  FirstGroup = true;
  result.SortRecords(fields, {.CallbackData = this,
                              .Grouping = true,
                              .GroupCallback = &GroupCallback,
                              .FinishEnabled = !AggregateColumns.empty(),
                              .FinishCallback = &FinishCallback,
                              .FilterEnabled = Having != nullptr,
                              .FilterCallback = &HavingCallback,
                              .Limit = keep});
}

// ---------------------------------------------------------------------------
// The aggregate-only SELECT
// ---------------------------------------------------------------------------

void TDataQuery::RunAggregateSelect() {
  TDataCursor& result = *ResultCursor;
  std::vector<uint8_t> accumulator(result.GetRecordSize(), 0);
  bool abort = false;
  if (Top == 0) {
    DoProgress(100, abort);
    return;
  }
  if (SingleCountStar) {
    // The filtered count answers: no record is read.
    result.InitRecord(accumulator.data());
    const auto count = static_cast<int32_t>(DrivingTable->FilteredCount());
    result.PutField(1, accumulator.data(), &count, sizeof count);
    result.AppendRecord(accumulator.data(), false);
    DoProgress(100, abort);
    return;
  }
  std::vector<uint8_t> record(result.GetRecordSize(), 0);
  bool any = false;
  FirstGroup = true;
  WalkRows([&](bool&) {
    // Other columns than aggregates keep the first row's values: later rows
    // fill only the aggregates.
    uint8_t* target = any ? record.data() : accumulator.data();
    result.InitRecord(target);
    FillResultRow(target, any);
    if (CalculatedColumns) EvaluateExpressionColumns(target, any);
    if (!any) {
      AccumulateRow(true, target, target);
      any = true;
    } else {
      AccumulateRow(false, record.data(), accumulator.data());
    }
  });
  if (any) {
    FinishAverages(accumulator.data());
  } else {
    // No input row: COUNT columns are 0, every other column NULL.
    for (const TAggregateColumn& c : AggregateColumns) {
      if (c.Kind != akCount) continue;
      accumulator[c.Offset] = 1;
      Store<int32_t>(accumulator.data() + c.Offset + 1, 0);
    }
  }
  result.AppendRecord(accumulator.data(), false);
  if (HasBlobColumns) result.FreeAllBlobs(true);
}

// ---------------------------------------------------------------------------
// Binding
// ---------------------------------------------------------------------------

void BindResultColumn(const TResultField& field, uint16_t number, TExpToken& node) {
  node.FieldNo = number;
  node.SourceTable = nullptr;
  node.DataType = field.ResultType;
  node.SubType = field.ResultSubType;
  node.SetValueSize(field.ResultSize);
  node.Decimals = field.ResultDecimals;
}

namespace {

// The column resolver of HAVING: a node already bound to a result column
// by its aggregate stays; other names are looked up among the result
// columns, aggregates included.
bool ResolveResultColumn(TExpressionOwner* self, TExpToken* node) {
  auto* query = static_cast<TDataQuery*>(self->AsDataQuery());
  if (query == nullptr) return false;
  const size_t n = node->FieldNo;
  if (n >= 1 && n <= query->ResultFields.size() && node->TableName.empty() &&
      query->ResultFields[n - 1]->ResultName == node->ColumnName) {
    BindResultColumn(*query->ResultFields[n - 1], static_cast<uint16_t>(n), *node);
    return true;
  }
  uint16_t number = 0;
  TResultField* field = query->FindResultColumn(true, node->ColumnName, number, node->TableName);
  if (field == nullptr) return false;
  node->TableName = field->TableName;
  BindResultColumn(*field, number, *node);
  return true;
}

}  // namespace

void TDataQuery::BindHaving() {
  if (Having == nullptr) return;
  // Aggregate calls first: each argument is bound as the select list's
  // were, then the call becomes the first aggregate column of the same
  // kind over the same argument.
  std::vector<TExpToken*> stack{Having};
  std::vector<TExpToken*> calls;
  while (!stack.empty()) {
    TExpToken* n = stack.back();
    stack.pop_back();
    if (n == nullptr) continue;
    if (n->Kind == ekFunction && IsAggregateCode(n->Code)) {
      calls.push_back(n);
      continue;
    }
    stack.push_back(n->Left);
    stack.push_back(n->Right);
    for (TExpToken* a : n->Arguments) stack.push_back(a);
  }
  for (TExpToken* call : calls) {
    const uint8_t kind = AggregateKindOf(call->Code);
    TExpToken* argument = call->GetArgument(0);
    const bool star =
        argument == nullptr || (argument->Kind == ekColumn && argument->ColumnName == "*");
    if (argument != nullptr && !star)
      CheckExpressionTypes(ORDO_SQLPARSE, "", "", true, false, &TDataQuery::ResolveSourceColumn,
                           this, call, argument, "HAVING clause");
    TResultField* match = nullptr;
    for (const auto& field : ResultFields) {
      if (field->AggregateKind != kind || field->Expression == nullptr) continue;
      if (star ? field->CountStar
               : !field->CountStar &&
                     SameExpressionTrees(argument, field->Expression->GetArgument(0))) {
        match = field.get();
        break;
      }
    }
    if (match == nullptr)
      RaiseStatementError("Expression in HAVING clause not found in source columns");
    for (TExpToken*& a : call->Arguments) FreeExpressionTree(a);
    call->Arguments.clear();
    call->Left = call->Right = nullptr;
    call->Kind = ekColumn;
    call->Code = 0;
    call->ColumnName = match->ResultName;
    call->TableName.clear();
    call->FieldNo = match->ColumnNumber;
    call->Text = match->ResultName;
  }
  CheckExpressionTypes(ORDO_SQLPARSE, "", "", true, true, &ResolveResultColumn, this, nullptr,
                       Having, "HAVING clause");
  if (Having->DataType != eftBoolean)
    RaiseStatementError("HAVING clause must be a boolean expression");
}

void TDataQuery::BindGroupBy() {
  if (GroupByFields.size() > kMaxGroupColumns)
    RaiseStatementError("Maximum number of columns (" + std::to_string(kMaxGroupColumns) +
                        ") in GROUP BY clause " + "exceeded");
  for (auto& item : GroupByFields) {
    TResultField* field = nullptr;
    uint16_t number = item->ColumnNumber;
    if (number != 0) {
      if (number > ResultFields.size())
        RaiseStatementError("Invalid column number '" + std::to_string(number) + "'" +
                            " specified in GROUP BY clause");
      field = ResultFields[number - 1].get();
    } else {
      field = FindResultColumn(false, item->ColumnName, number, item->TableName);
      if (field == nullptr)
        RaiseStatementError("Invalid column name '" + item->ColumnName + "'" +
                            " or table correlation name " + "'" + item->TableName + "'" +
                            " specified in GROUP BY clause");
    }
    if (field->ResultType == eftBlob)
      RaiseStatementError("Invalid BLOB column '" + field->ColumnName + "'" +
                          " specified in GROUP BY clause");
    item->ResultColumn = number;
  }
}

}  // namespace ordo::sql
