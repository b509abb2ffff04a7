#include "engine/expr/evaluator.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/expr/arithmetic.h"
#include "engine/expr/comparison.h"
#include "engine/expr/functions.h"
#include "engine/expr/operator_types.h"
#include "engine/expr/value_access.h"
#include "engine/expr/value_conversion.h"
#include "engine/files/engine_error.h"
#include "engine/files/field_types.h"
#include "engine/files/locale.h"
#include "platform/format_settings.h"

namespace ordo {

namespace {

using values::Load;
using values::Store;

constexpr double kMsPerDay = 86400000.0;

struct TScratch;

struct TContext {
  void* Record;
  TExpressionOwner* Owner;
  TColumnReader Reader;
  uint16_t LanguageId;
  uint16_t SortId;
  // The thread's scratch tokens (conditions only), looked up at the first
  // column read of an evaluation rather than at every one.
  mutable TScratch* Scratch = nullptr;
  // Conditions only: where placed columns lie in the record (none: every
  // column goes through the reader).
  TColumnPlacer Placer = nullptr;
};

[[noreturn]] void RaiseMalformed() {
  RaiseEngineError(ORDO_INVALIDFILTER, {.Message = "Malformed expression tree"});
}

const TExpToken& Child(const TExpToken* node) {
  if (node == nullptr) RaiseMalformed();
  return *node;
}

const TExpToken& Arg(const TExpToken& node, int32_t i) {
  return Child(node.GetArgument(i));
}

// The text held by a string, memo or BLOB token (empty when NULL).
std::string_view TextOf(const TExpToken& t) {
  return {reinterpret_cast<const char*>(t.Value), values::TextLength(t)};
}

// T takes N's value bytes and size (its buffer grown to hold the size).
inline void CopyValueBytes(TExpToken& t, const TExpToken& n) {
  const int32_t bytes = values::ReadableSize(n);
  if (n.ValueSize > t.ValueCapacity) t.AllocValue(n.ValueSize);
  if (bytes == 4) {
    // The common integer and date width, copied in place.
    std::memcpy(t.Value, n.Value, 4);
  } else if (bytes > 0) {
    std::memcpy(t.Value, n.Value, static_cast<size_t>(bytes));
  }
  t.ValueSize = n.ValueSize;
}

// R made a copy of the node's own fields and value; the argument list is
// left out (R never carries arguments), the links are kept for the typing
// of binary results and cleared at the end.
void CopyForResult(TExpToken& r, const TExpToken& n) {
  static_cast<TExpTokenFields&>(r) = n;
  CopyValueBytes(r, n);
}

// R takes the value of an evaluated token (bytes, size, NULL flag).
void TakeValue(TExpToken& r, const TExpToken& v) {
  const int32_t bytes = values::ReadableSize(v);
  r.SetValueBytes(v.Value, bytes);
  r.IsNull = v.IsNull;
}

// A text result: the characters and a terminator; an empty text is NULL.
void SetTextResult(TExpToken& r, std::string_view text) {
  r.SetStringValue(text);
  r.IsNull = text.empty();
}

void SetInt32Result(TExpToken& r, int32_t v) {
  r.DataType = eftInteger;
  r.SetValueSize(4);
  Store<int32_t>(r.Value, v);
  r.IsNull = false;
}

void SetNullResult(TExpToken& r) {
  if (r.ValueSize > 0) std::memset(r.Value, 0, static_cast<size_t>(values::ReadableSize(r)));
  r.IsNull = true;
}

TExpToken* Evaluate(const TExpToken& node, const TContext& c);

TExpToken* EvaluateChild(const TExpToken* node, const TContext& c) {
  return Evaluate(Child(node), c);
}

// --- functions ---

void Substring(const TExpToken& node, TExpToken& r, const TContext& c) {
  TTokenHolder text(Evaluate(Arg(node, 0), c));
  TTokenHolder start(Evaluate(Arg(node, 1), c));
  TTokenHolder length;
  if (const TExpToken* a = node.GetArgument(2)) length.reset(Evaluate(*a, c));
  if (text->IsNull) return SetNullResult(r);
  const std::string_view s = TextOf(*text);
  int64_t from = values::Int32Of(*start);
  if (from < 1) from = 1;
  // The length is bounded by the characters available from the start.
  const int64_t available = std::max<int64_t>(0, static_cast<int64_t>(s.size()) - from + 1);
  int64_t count = available;
  if (length.get() != nullptr)
    count = std::min<int64_t>(std::max<int64_t>(values::Int32Of(*length), 0), available);
  if (count <= 0) return SetTextResult(r, {});
  SetTextResult(r, s.substr(static_cast<size_t>(from - 1), static_cast<size_t>(count)));
}

void Replace(const TExpToken& node, TExpToken& r, const TContext& c) {
  // The search and replacement texts are evaluated like the subject, so an
  // expression there gives its value for this record.
  TTokenHolder search(Evaluate(Arg(node, 0), c));
  TTokenHolder replacement(Evaluate(Arg(node, 1), c));
  TTokenHolder source(Evaluate(Arg(node, 2), c));
  const std::string_view s = TextOf(*source);
  const std::string_view old = TextOf(*search);
  const std::string_view now = TextOf(*replacement);
  // The size is known before anything is written: a result beyond the
  // largest value raises instead of being allocated.
  const int64_t length = ReplacedLength(old, now, s);
  CheckExpValueSize(length + 1);
  r.AllocValue(static_cast<int32_t>(length) + 1);
  const int64_t written = StrReplaceAll(old, now, s, reinterpret_cast<char*>(r.Value));
  r.Value[written] = 0;
  r.ValueSize = static_cast<int32_t>(written) + 1;
  r.IsNull = written == 0;
}

void Search(const TExpToken& node, TExpToken& r, const TContext& c, bool occurrences) {
  TTokenHolder search(Evaluate(Arg(node, 0), c));
  TTokenHolder text(Evaluate(Arg(node, 1), c));
  if (text->IsNull) {
    r.DataType = eftInteger;
    r.SetValueSize(4);
    return SetNullResult(r);
  }
  const std::string_view sub = TextOf(*search);
  SetInt32Result(
      r, occurrences ? StrOccurrences(sub, TextOf(*text)) : StrPosition(sub, TextOf(*text)));
}

void Trim(const TExpToken& node, TExpToken& r, const TContext& c) {
  // The trim character is a constant: its node's own first byte.
  const TExpToken& ch = Arg(node, 0);
  const char trim = values::ReadableSize(ch) > 0 ? static_cast<char>(ch.Value[0]) : '\0';
  TTokenHolder text(Evaluate(Arg(node, 1), c));
  if (text->IsNull) return SetNullResult(r);
  const std::string_view s = TextOf(*text);
  switch (node.Code) {
    case eoTrimLeading:
      return SetTextResult(r, StrTrimLeftChar(s, trim));
    case eoTrimTrailing:
      return SetTextResult(r, StrTrimRightChar(s, trim));
    default:
      return SetTextResult(r, StrTrimChar(s, trim));
  }
}

void CaseMap(const TExpToken& node, TExpToken& r, const TContext& c) {
  TTokenHolder text(Evaluate(Arg(node, 0), c));
  if (text->IsNull) return SetNullResult(r);
  SetTextResult(r, TextOf(*text));
  if (r.IsNull) return;
  char* p = reinterpret_cast<char*>(r.Value);
  if (node.Code == eoUpper)
    LocaleUpperCase(c.LanguageId, c.SortId, p);
  else
    LocaleLowerCase(c.LanguageId, c.SortId, p);
}

void Extract(const TExpToken& node, TExpToken& r, const TContext& c) {
  TTokenHolder v(Evaluate(Arg(node, 0), c));
  r.DataType = eftInteger;
  r.SetValueSize(4);
  if (v->IsNull) return SetNullResult(r);
  bool hasDate = false;
  bool hasTime = false;
  int64_t day = 0;  // days since 30 December 1899
  int64_t ms = 0;   // milliseconds of the day
  switch (v->DataType) {
    case eftDate:
      hasDate = true;
      day = static_cast<int64_t>(values::Int32Of(*v)) - platform::kDateDelta;
      break;
    case eftTime:
      hasTime = true;
      ms = values::Int32Of(*v);
      break;
    case eftTimeStamp: {
      const double stamp = std::nearbyint(values::FloatOf(*v));
      if (!std::isfinite(stamp) || std::fabs(stamp) > 1e15) return SetNullResult(r);
      const int64_t total = static_cast<int64_t>(stamp);
      const int64_t perDay = static_cast<int64_t>(kMsPerDay);
      int64_t dayNo = total / perDay;
      ms = total % perDay;
      if (ms < 0) {
        ms += perDay;
        --dayNo;
      }
      day = dayNo - platform::kDateDelta;
      hasDate = hasTime = true;
      break;
    }
    default:
      return SetNullResult(r);
  }
  const double dateTime = static_cast<double>(day) + static_cast<double>(ms) / kMsPerDay;
  int32_t y = 0, m = 0, d = 0;
  if (hasDate && node.Code <= eoExtractDay && node.Code != eoExtractWeek &&
      !platform::TryDecodeDate(static_cast<double>(day), y, m, d))
    return SetNullResult(r);
  int32_t part = 0;
  switch (node.Code) {
    case eoExtractYear:
      part = y;
      break;
    case eoExtractMonth:
      part = m;
      break;
    case eoExtractDay:
      part = d;
      break;
    // A time value holds no date: its date parts are 0.
    case eoExtractWeek:
      part = hasDate ? IsoWeekOfYear(dateTime) : 0;
      break;
    case eoExtractDayOfWeek:
      part = hasDate ? IsoDayOfWeek(dateTime) : 0;
      break;
    case eoExtractDayOfYear:
      part = hasDate ? DayOfYear(dateTime) : 0;
      break;
    case eoExtractHour:
      part = hasTime ? static_cast<int32_t>(ms / 3600000) : 0;
      break;
    case eoExtractMinute:
      part = hasTime ? static_cast<int32_t>(ms / 60000 % 60) : 0;
      break;
    case eoExtractSecond:
      part = hasTime ? static_cast<int32_t>(ms / 1000 % 60) : 0;
      break;
    default:
      break;
  }
  SetInt32Result(r, part);
}

void Abs(const TExpToken& node, TExpToken& r, const TContext& c) {
  TTokenHolder v(Evaluate(Arg(node, 0), c));
  TakeValue(r, *v);
  r.DataType = v->DataType;
  r.Decimals = v->Decimals;
  if (v->IsNull) return;
  switch (v->DataType) {
    case eftSmallInt: {
      if (values::ReadableSize(*v) < 2) return SetNullResult(r);
      const int16_t x = Load<int16_t>(v->Value);
      // In 16 bits the smallest value stays itself.
      Store<int16_t>(r.Value, static_cast<int16_t>(
                                  x < 0 ? static_cast<uint16_t>(-static_cast<int32_t>(x)) : x));
      return;
    }
    case eftWord:
      return;
    case eftInteger: {
      if (values::ReadableSize(*v) < 4) return SetNullResult(r);
      const int32_t x = Load<int32_t>(v->Value);
      Store<int32_t>(r.Value, x < 0 && x != INT32_MIN ? -x : x);
      return;
    }
    case eftLargeInt: {
      if (values::ReadableSize(*v) < 8) return SetNullResult(r);
      const int64_t x = Load<int64_t>(v->Value);
      Store<int64_t>(r.Value, x < 0 && x != INT64_MIN ? -x : x);
      return;
    }
    case eftFloat:
      if (values::ReadableSize(*v) < 8) return SetNullResult(r);
      Store<double>(r.Value, std::fabs(Load<double>(v->Value)));
      return;
    case eftBCD: {
      if (values::ReadableSize(*v) < static_cast<int32_t>(kBCDSize)) return SetNullResult(r);
      const TCurrency x = values::LoadCurrency(v->Value);
      if (x == INT64_MIN) return SetNullResult(r);
      values::StoreCurrency(r.Value, x < 0 ? -x : x, v->Decimals);
      return;
    }
    default:
      return SetNullResult(r);
  }
}

void Round(const TExpToken& node, TExpToken& r, const TContext& c) {
  TTokenHolder v(Evaluate(Arg(node, 0), c));
  TTokenHolder places;
  if (const TExpToken* a = node.GetArgument(1)) places.reset(Evaluate(*a, c));
  const uint8_t decimals = places.get() ? static_cast<uint8_t>(values::Int32Of(*places)) : 0;
  r.DataType = v->DataType;
  if (v->IsNull) {
    r.SetValueSize(values::ReadableSize(*v));
    return SetNullResult(r);
  }
  if (v->DataType == eftFloat && values::ReadableSize(*v) >= 8) {
    const double x = RoundFloat(decimals, values::FloatOf(*v));
    if (!std::isfinite(x)) return SetNullResult(r);
    r.SetValueSize(8);
    Store<double>(r.Value, x);
    r.IsNull = false;
    return;
  }
  if (v->DataType == eftBCD && values::ReadableSize(*v) >= static_cast<int32_t>(kBCDSize)) {
    TCurrency x = values::CurrencyOf(*v);
    r.SetValueSize(static_cast<int32_t>(kBCDSize));
    if (!RoundCurrency(decimals, x)) return SetNullResult(r);
    values::StoreCurrency(r.Value, x, r.Decimals);
    r.IsNull = false;
    return;
  }
  SetNullResult(r);
}

TEvaluationCursor* CursorOf(TSourceTable* source, bool sqlOnly) {
  auto* s = dynamic_cast<TEvaluationSource*>(source);
  if (s == nullptr || (sqlOnly && !s->IsSqlSourceTable())) return nullptr;
  return s->SourceCursor();
}

void TextSearchFunction(const TExpToken& node, TExpToken& r, const TContext& c) {
  TTokenHolder search(Evaluate(Arg(node, 0), c));
  TTokenHolder column(Evaluate(Arg(node, 1), c));
  TEvaluationCursor* cursor = CursorOf(column->SourceTable, false);
  if (node.Code == eoTextSearch) {
    r.DataType = eftBoolean;
    SetBooleanResult(r, cursor != nullptr &&
                            cursor->TextSearch(column->FieldNo, TextOf(*search), TextOf(*column)));
  } else {
    SetInt32Result(
        r, cursor ? cursor->TextOccurs(column->FieldNo, TextOf(*search), TextOf(*column)) : 0);
  }
}

void EvaluateFunction(const TExpToken& node, TExpToken& r, const TContext& c) {
  switch (node.Code) {
    case eoSum:
    case eoRunSum:
    case eoCount:
    case eoMin:
    case eoMax:
    case eoAvg: {
      // The value for this record; accumulating is the SQL engine's.
      TTokenHolder v(Evaluate(Arg(node, 0), c));
      return TakeValue(r, *v);
    }
    case eoUpper:
    case eoLower:
      return CaseMap(node, r, c);
    case eoSubstring:
      return Substring(node, r, c);
    case eoReplace:
      return Replace(node, r, c);
    case eoPos:
      return Search(node, r, c, false);
    case eoOccurs:
      return Search(node, r, c, true);
    case eoTrimLeading:
    case eoTrimTrailing:
    case eoTrimBoth:
      return Trim(node, r, c);
    case eoLength: {
      TTokenHolder v(Evaluate(Arg(node, 0), c));
      if (v->IsNull) {
        r.DataType = eftInteger;
        r.SetValueSize(4);
        return SetNullResult(r);
      }
      return SetInt32Result(r, static_cast<int32_t>(values::TextLength(*v)));
    }
    case eoCast: {
      TTokenHolder v(Evaluate(Arg(node, 0), c));
      return CastValue(r, *v);
    }
    case eoExtractYear:
    case eoExtractMonth:
    case eoExtractWeek:
    case eoExtractDay:
    case eoExtractDayOfWeek:
    case eoExtractDayOfYear:
    case eoExtractHour:
    case eoExtractMinute:
    case eoExtractSecond:
      return Extract(node, r, c);
    case eoIf: {
      bool condition;
      {
        TTokenHolder v(Evaluate(Arg(node, 0), c));
        condition = values::LoadFlag(*v) != 0;
      }
      TTokenHolder branch(Evaluate(Arg(node, condition ? 1 : 2), c));
      return CastValue(r, *branch);
    }
    case eoIfNull: {
      bool isNull;
      {
        TTokenHolder v(Evaluate(Arg(node, 0), c));
        isNull = v->IsNull;
      }
      TTokenHolder branch(Evaluate(Arg(node, isNull ? 1 : 2), c));
      return CastValue(r, *branch);
    }
    case eoCoalesce:
      for (int32_t i = 0; i < node.ArgumentCount(); ++i) {
        TTokenHolder v(Evaluate(Arg(node, i), c));
        if (!v->IsNull) return CastValue(r, *v);
      }
      return SetNullResult(r);
    case eoAbs:
      return Abs(node, r, c);
    case eoRound:
      return Round(node, r, c);
    case eoTextSearch:
    case eoTextOccurs:
      return TextSearchFunction(node, r, c);
    case eoLastAutoInc:
    case eoIdentCurrent: {
      TEvaluationCursor* cursor = CursorOf(node.SourceTable, true);
      return SetInt32Result(r, cursor ? cursor->GetLastAutoIncValue() : 0);
    }
    default:
      return;  // R keeps the node's own value
  }
}

// --- predicates ---

bool InSubSelect(const TExpToken& node, const TContext& c) {
  TTokenHolder value(Evaluate(Arg(node, 0), c));
  TTokenHolder column(Evaluate(Arg(node, 1), c));
  TDataQuery* query = column->SubQuery;
  if (query == nullptr) RaiseMalformed();
  // value = result column, handed to the query as the filter of its result.
  TTokenHolder comparison(NewExpToken());
  comparison->Kind = ekBinary;
  comparison->Code = eoEqual;
  comparison->Text = "=";
  comparison->DataType = eftBoolean;
  comparison->SetValueSize(2);
  comparison->Left = value.get();
  comparison->Right = column.get();
  struct TUnlink {
    TExpToken* node;
    ~TUnlink() { node->Left = node->Right = nullptr; }
  } unlink{comparison.get()};
  query->FilterSubSelectResult(comparison.get());
  auto* result = dynamic_cast<TSubSelectResult*>(query);
  TEvaluationCursor* cursor = result ? result->ResultCursor() : nullptr;
  if (cursor == nullptr)
    RaiseEngineError(ORDO_SQLPARSE,
                     {.Message = "Internal error: sub-select without a result cursor"});
  return cursor->GetRecordCount() > 0;
}

bool EvaluatePredicate(const TExpToken& node, const TContext& c) {
  switch (node.Code) {
    case eoLike:
    case eoNotLike: {
      TTokenHolder value(Evaluate(Arg(node, 0), c));
      TTokenHolder pattern(Evaluate(Arg(node, 1), c));
      return !value->IsNull && !pattern->IsNull &&
             MatchLikePattern(c.LanguageId, c.SortId, TextOf(*value), TextOf(*pattern));
    }
    case eoInList:
    case eoNotInList: {
      TTokenHolder value(Evaluate(Arg(node, 0), c));
      for (int32_t i = 1; i < node.ArgumentCount(); ++i) {
        TTokenHolder item(Evaluate(Arg(node, i), c));
        // = of two NULLs holds, so NULL IN (1, NULL) is True.
        if (CompareOperands(eoEqual, *value, *item, c.LanguageId, c.SortId)) return true;
      }
      return false;
    }
    case eoInSubSelect:
    case eoNotInSubSelect:
      return InSubSelect(node, c);
    case eoBetween:
    case eoNotBetween: {
      TTokenHolder value(Evaluate(Arg(node, 0), c));
      {
        TTokenHolder low(Evaluate(Arg(node, 1), c));
        if (!CompareOperands(eoGreaterOrEqual, *value, *low, c.LanguageId, c.SortId)) return false;
      }
      TTokenHolder high(Evaluate(Arg(node, 2), c));
      return CompareOperands(eoLessOrEqual, *value, *high, c.LanguageId, c.SortId);
    }
    default:
      RaiseMalformed();
  }
}

bool IsNegatedPredicate(uint8_t code) {
  return code == eoNotLike || code == eoNotInList || code == eoNotInSubSelect ||
         code == eoNotBetween;
}

TExpToken* Evaluate(const TExpToken& node, const TContext& c) {
  TTokenHolder r(NewExpToken());
  CopyForResult(*r, node);
  switch (node.Kind) {
    case ekUnary: {
      TTokenHolder operand(EvaluateChild(node.Left, c));
      EvaluateUnaryOperator(node.Code, *operand, *r);
      break;
    }
    case ekBinary:
      if (node.Code == eoAnd || node.Code == eoOr) {
        TTokenHolder right(EvaluateChild(node.Right, c));
        const bool flag = values::LoadFlag(*right) != 0;
        if ((node.Code == eoAnd && !flag) || (node.Code == eoOr && flag)) {
          // The right operand decides: its token is the result.
          r.reset(right.release());
          break;
        }
        TTokenHolder left(EvaluateChild(node.Left, c));
        EvaluateBinaryOperator(node.Code, *left, *right, *r, c.LanguageId, c.SortId);
      } else {
        SetBinaryResultType(*r);
        TTokenHolder left(EvaluateChild(node.Left, c));
        TTokenHolder right(EvaluateChild(node.Right, c));
        if (node.Code == eoAdd && values::IsTextType(left->DataType) &&
            values::IsTextType(right->DataType)) {
          r->SetValueSize(ConcatenatedSize(left->ValueSize, right->ValueSize));
          r->Decimals = 0;
        }
        EvaluateBinaryOperator(node.Code, *left, *right, *r, c.LanguageId, c.SortId);
      }
      break;
    case ekPartial: {
      TTokenHolder left(EvaluateChild(node.Left, c));
      TTokenHolder right(EvaluateChild(node.Right, c));
      if (values::IsTextType(left->DataType))
        EvaluatePartialComparison(node.Code, node.PrefixLength, node.NoCase, *left, *right, *r,
                                  c.LanguageId, c.SortId);
      else
        EvaluateBinaryOperator(node.Code, *left, *right, *r, c.LanguageId, c.SortId);
      break;
    }
    case ekColumn:
      if (c.Reader != nullptr) {
        c.Reader(c.Owner, c.Record, *r);
      } else if (!node.FromStringConstant) {
        RaiseEngineError(ORDO_SQLPARSE, {.Message = "Internal error: Column '" + node.ColumnName +
                                                    "'" + " specified illegally"});
      }
      break;
    case ekFunction:
      EvaluateFunction(node, *r, c);
      break;
    case ekPredicate: {
      const bool holds = EvaluatePredicate(node, c);
      r->DataType = eftBoolean;
      SetBooleanResult(*r, IsNegatedPredicate(node.Code) ? !holds : holds);
      break;
    }
    default:
      break;  // constants, value lists, sub-selects: R is the copy
  }
  r->Kind = node.Kind == ekSubSelect ? ekColumn : ekConstant;
  r->Left = r->Right = r->Parent = nullptr;
  return r.release();
}

// --- conditions without result tokens ---
//
// Filters ask only whether a condition holds. For AND, OR, NOT, comparisons,
// partial comparisons, LIKE, IN lists and BETWEEN the answer is computed
// from the operands directly: a constant operand is read in place, a column
// is read into a scratch token of this thread, and any other operand is
// evaluated into a pooled token as usual. The answers are those of the
// token-producing evaluation above.

// Per-thread scratch tokens used as a stack (the column reader may itself
// evaluate expressions, which then use the tokens above the caller's).
struct TScratch {
  std::vector<std::unique_ptr<TExpToken>> Tokens;
  size_t Used = 0;

  TExpToken* Take() {
    if (Used < Tokens.size()) [[likely]]
      return Tokens[Used++].get();
    return TakeNew();
  }

 private:
  [[gnu::noinline]] TExpToken* TakeNew() {
    Tokens.push_back(std::make_unique<TExpToken>());
    Tokens.back()->Clear();
    return Tokens[Used++].get();
  }
};
thread_local TScratch tScratch;

TScratch& ScratchOf(const TContext& c) {
  if (c.Scratch == nullptr) c.Scratch = &tScratch;
  return *c.Scratch;
}

// A scratch token made the column node's stand-in for the reader: the
// node's field, source, type, size, decimals and value (its texts are left
// out; readers go by the field number and source table).
void ColumnStandIn(TExpToken& t, const TExpToken& n) {
  t.Kind = n.Kind;
  t.Code = n.Code;
  t.FieldNo = n.FieldNo;
  t.SourceTable = n.SourceTable;
  t.SubQuery = n.SubQuery;
  t.DataType = n.DataType;
  t.SubType = n.SubType;
  t.Decimals = n.Decimals;
  t.FromStringConstant = n.FromStringConstant;
  t.IsNull = n.IsNull;
  CopyValueBytes(t, n);
}

// The value of an operand for a condition: a constant node itself, a column
// read into a scratch token, or an evaluated pooled token.
class TConditionOperand {
 public:
  TConditionOperand(const TExpToken& node, const TContext& c) {
    if (node.Kind == ekConstant) [[likely]] {
      value_ = &node;
    } else {
      Read(node, c);
    }
  }
  ~TConditionOperand() {
    if (scratch_ != nullptr) --scratch_->Used;
    if (owned_ != nullptr) DisposeExpToken(owned_);
  }
  TConditionOperand(const TConditionOperand&) = delete;
  TConditionOperand& operator=(const TConditionOperand&) = delete;
  const TExpToken& operator*() const { return *value_; }
  const TExpToken* operator->() const { return value_; }

 private:
  void Read(const TExpToken& node, const TContext& c) {
    if (node.Kind == ekColumn && c.Reader != nullptr) {
      TScratch* scratch = &ScratchOf(c);
      TExpToken& t = *scratch->Take();
      // A constructor that raises runs no destructor: give the token back
      // here, or a reader error would leave it taken for good.
      try {
        ColumnStandIn(t, node);
        c.Reader(c.Owner, c.Record, t);
      } catch (...) {
        --scratch->Used;
        throw;
      }
      scratch_ = scratch;
      value_ = &t;
    } else {
      owned_ = Evaluate(node, c);
      value_ = owned_;
    }
  }

  const TExpToken* value_ = nullptr;
  TScratch* scratch_ = nullptr;
  TExpToken* owned_ = nullptr;
};

// left op right for two non-NULL operands of one type whose values compare
// as plain numbers (the integer types, dates, times, floats and timestamps):
// the answer CompareOperands gives them, each value read as
// values::IntegerOf, Int32Of or FloatOf reads it from its readable bytes (ls
// and rs), without the walk over the type classes. handled is False for any
// other type.
[[gnu::always_inline]] inline bool CompareSameTypeValues(uint8_t op, uint8_t type, const uint8_t* l,
                                                         int32_t ls, const uint8_t* r, int32_t rs,
                                                         bool& handled) {
  // A 32-bit integer (the commonest column type) first, read as
  // ComparableInteger reads it.
  if (type == eftInteger) [[likely]] {
    handled = true;
    return ValuesHold(op, ls > 0 ? values::Load<int32_t>(l) : int32_t{0},
                      rs > 0 ? values::Load<int32_t>(r) : int32_t{0});
  }
  handled = NumericWidth(type) > 0;
  if (!handled) return false;
  // A NaN is ordered with nothing and differs from everything, as the
  // built-in operators of double answer.
  if (ComparesAsFloat(type)) return ValuesHold(op, ComparableFloat(l, ls), ComparableFloat(r, rs));
  return ValuesHold(op, ComparableInteger(type, l, ls), ComparableInteger(type, r, rs));
}

// The same for two operand tokens; handled is False for a NULL operand or
// operands of two types.
[[gnu::always_inline]] inline bool CompareSameType(uint8_t op, const TExpToken& l, const TExpToken& r,
                                                  bool& handled) {
  handled = false;
  if (l.IsNull || r.IsNull || l.DataType != r.DataType) return false;
  return CompareSameTypeValues(op, l.DataType, l.Value, values::ReadableSize(l), r.Value,
                               values::ReadableSize(r), handled);
}

// left op right as CompareOperands answers it (op a comparison code).
inline bool Compare(uint8_t op, const TExpToken& l, const TExpToken& r, const TContext& c) {
  bool handled;
  const bool holds = CompareSameType(op, l, r, handled);
  if (handled) return holds;
  return CompareOperands(op, l, r, c.LanguageId, c.SortId);
}

// A scratch token of the context's thread, given back when it goes.
class TScratchToken {
 public:
  explicit TScratchToken(const TContext& c)
      : scratch_(ScratchOf(c)), token_(*scratch_.Take()) {}
  ~TScratchToken() { --scratch_.Used; }
  TScratchToken(const TScratchToken&) = delete;
  TScratchToken& operator=(const TScratchToken&) = delete;
  TExpToken& operator*() const { return token_; }

 private:
  TScratch& scratch_;
  TExpToken& token_;
};

// A column compared with a constant, the column read through the reader
// into one scratch token and compared with the constant node in place, on
// the side it stands.
[[gnu::noinline]] bool ReadColumnComparison(uint8_t op, const TExpToken& column,
                                            const TExpToken& constant, bool columnLeft,
                                            const TContext& c) {
  TScratchToken scratch(c);
  TExpToken& t = *scratch;
  ColumnStandIn(t, column);
  c.Reader(c.Owner, c.Record, t);
  // Compare's answer, its same-type case inline here.
  bool handled;
  const bool holds = columnLeft ? CompareSameType(op, t, constant, handled)
                                : CompareSameType(op, constant, t, handled);
  if (handled) return holds;
  return columnLeft ? CompareOperands(op, t, constant, c.LanguageId, c.SortId)
                    : CompareOperands(op, constant, t, c.LanguageId, c.SortId);
}

// A placed column of the constant's numeric type compared straight from the
// record, with the bytes the reader would have copied; a NULL column or any
// other pair is read through the reader.
[[gnu::noinline]] bool PlacedColumnComparison(uint8_t op, const TExpToken& column,
                                              const TExpToken& constant, bool columnLeft,
                                              const TContext& c) {
  TColumnBytes bytes;
  // Only a value holding its type's whole width: the reader's token would
  // read a shorter one with bytes of its own buffer after it.
  if (c.Placer(c.Owner, c.Record, column, bytes) && !bytes.IsNull &&
      bytes.Size >= NumericWidth(column.DataType) &&
      bytes.Size <= static_cast<uint32_t>(kMaxExpValueSize)) {
    const auto size = static_cast<int32_t>(bytes.Size);
    const int32_t constantSize = values::ReadableSize(constant);
    bool handled;
    const bool holds = columnLeft ? CompareSameTypeValues(op, column.DataType, bytes.Value, size,
                                                          constant.Value, constantSize, handled)
                                  : CompareSameTypeValues(op, column.DataType, constant.Value,
                                                          constantSize, bytes.Value, size, handled);
    if (handled) return holds;
  }
  return ReadColumnComparison(op, column, constant, columnLeft, c);
}

// A column compared with a constant (the commonest filter condition): with a
// column placer from the record's bytes where it can, else through the
// reader. Inline, so that a condition without a placer goes straight to the
// reader's comparison.
inline bool ColumnComparison(uint8_t op, const TExpToken& column, const TExpToken& constant,
                             bool columnLeft, const TContext& c) {
  if (c.Placer != nullptr && !constant.IsNull && constant.DataType == column.DataType)
    return PlacedColumnComparison(op, column, constant, columnLeft, c);
  return ReadColumnComparison(op, column, constant, columnLeft, c);
}

// Two operands of any kind compared.
[[gnu::noinline]] bool OperandComparison(uint8_t op, const TExpToken& l, const TExpToken& r,
                                         const TContext& c) {
  TConditionOperand left(l, c);
  TConditionOperand right(r, c);
  return Compare(op, *left, *right, c);
}

bool Condition(const TExpToken& node, const TContext& c);

bool ConditionOf(const TExpToken* node, const TContext& c) {
  return Condition(Child(node), c);
}

// A comparison (binary, code 3 to 8).
bool Comparison(uint8_t code, const TExpToken& node, const TContext& c) {
  const TExpToken& l = Child(node.Left);
  const TExpToken& r = Child(node.Right);
  if (c.Reader != nullptr) {
    if (l.Kind == ekColumn && r.Kind == ekConstant) return ColumnComparison(code, l, r, true, c);
    if (l.Kind == ekConstant && r.Kind == ekColumn) return ColumnComparison(code, r, l, false, c);
  }
  return OperandComparison(code, l, r, c);
}

[[gnu::noinline]] bool OtherCondition(const TExpToken& node, const TContext& c);

// AND, OR and comparisons, the nodes of nearly every filter, are answered
// here; every other node by OtherCondition.
bool Condition(const TExpToken& node, const TContext& c) {
  const uint8_t code = node.Code & 0x7F;
  if (node.Kind == ekBinary) {
    if (code == eoAnd) return ConditionOf(node.Right, c) && ConditionOf(node.Left, c);
    if (code == eoOr) return ConditionOf(node.Right, c) || ConditionOf(node.Left, c);
    if (IsComparisonCode(code)) return Comparison(code, node, c);
  }
  return OtherCondition(node, c);
}

bool OtherCondition(const TExpToken& node, const TContext& c) {
  const uint8_t code = node.Code & 0x7F;
  switch (node.Kind) {
    case ekUnary:
      if (code == eoNot) return !ConditionOf(node.Left, c);
      break;
    case ekPartial: {
      TConditionOperand left(Child(node.Left), c);
      TConditionOperand right(Child(node.Right), c);
      if (!values::IsTextType(left->DataType))
        return CompareOperands(code, *left, *right, c.LanguageId, c.SortId);
      TScratch& scratch = ScratchOf(c);
      TExpToken& result = *scratch.Take();
      struct TGiveBack {
        TScratch& Scratch;
        ~TGiveBack() { --Scratch.Used; }
      } giveBack{scratch};
      result.DataType = eftBoolean;
      EvaluatePartialComparison(node.Code, node.PrefixLength, node.NoCase, *left, *right, result,
                                c.LanguageId, c.SortId);
      return values::LoadFlag(result) != 0;
    }
    case ekPredicate:
      switch (node.Code) {
        case eoLike:
        case eoNotLike: {
          TConditionOperand value(Arg(node, 0), c);
          TConditionOperand pattern(Arg(node, 1), c);
          const bool holds =
              !value->IsNull && !pattern->IsNull &&
              MatchLikePattern(c.LanguageId, c.SortId, TextOf(*value), TextOf(*pattern));
          return node.Code == eoLike ? holds : !holds;
        }
        case eoInList:
        case eoNotInList: {
          TConditionOperand value(Arg(node, 0), c);
          bool holds = false;
          for (int32_t i = 1; i < node.ArgumentCount() && !holds; ++i) {
            TConditionOperand item(Arg(node, i), c);
            holds = Compare(eoEqual, *value, *item, c);
          }
          return node.Code == eoInList ? holds : !holds;
        }
        case eoBetween:
        case eoNotBetween: {
          TConditionOperand value(Arg(node, 0), c);
          bool holds;
          {
            TConditionOperand low(Arg(node, 1), c);
            holds = Compare(eoGreaterOrEqual, *value, *low, c);
          }
          if (holds) {
            TConditionOperand high(Arg(node, 2), c);
            holds = Compare(eoLessOrEqual, *value, *high, c);
          }
          return node.Code == eoBetween ? holds : !holds;
        }
        default:
          break;
      }
      break;
    default:
      break;
  }
  TTokenHolder v(Evaluate(node, c));
  return values::LoadFlag(*v) != 0;
}

}  // namespace

TExpToken* EvaluateExpression(const TExpToken* node, void* recordContext, TExpressionOwner* owner,
                              TColumnReader columnReader, uint16_t languageId, uint16_t sortId) {
  const TContext c{recordContext, owner, columnReader, languageId, sortId, nullptr, nullptr};
  return Evaluate(Child(node), c);
}

bool EvaluateCondition(const TExpToken* node, void* recordContext, TExpressionOwner* owner,
                       TColumnReader columnReader, uint16_t languageId, uint16_t sortId) {
  return EvaluateCondition(node, recordContext, owner, columnReader, nullptr, languageId, sortId);
}

bool EvaluateCondition(const TExpToken* node, void* recordContext, TExpressionOwner* owner,
                       TColumnReader columnReader, TColumnPlacer columnPlacer,
                       uint16_t languageId, uint16_t sortId) {
  const TContext c{recordContext, owner, columnReader, languageId, sortId, nullptr,
                   columnReader != nullptr ? columnPlacer : nullptr};
  return Condition(Child(node), c);
}

}  // namespace ordo
