#include "engine/expr/comparison.h"

#include <cmath>
#include <string_view>

#include "engine/expr/exp_token.h"
#include "engine/expr/value_access.h"
#include "engine/files/field_types.h"
#include "engine/files/locale.h"

namespace ordo {

namespace {

using values::CurrencyOf;
using values::ExtendedOf;
using values::FloatOf;
using values::Int32Of;
using values::IntegerOf;
using values::IsIntegerType;
using values::IsTextType;
using values::Load;

// The outcome of comparing two values.
enum class TOrder {
  Less,
  Equal,
  Greater,
  Unequal,       // different but not ordered: only <> holds
  Incomparable,  // no operator holds
};

template <class T>
TOrder OrderOf(T a, T b) {
  if (a < b) return TOrder::Less;
  if (b < a) return TOrder::Greater;
  if (a == b) return TOrder::Equal;
  return TOrder::Unequal;  // NaN
}

TOrder OrderOfInt(int c) {
  return c < 0 ? TOrder::Less : (c > 0 ? TOrder::Greater : TOrder::Equal);
}

// A string or BLOB operand's text (a NULL one is empty).
std::string_view TextOf(const TExpToken& n) {
  return std::string_view(reinterpret_cast<const char*>(n.Value), values::TextLength(n));
}

TOrder CompareTexts(const TExpToken& l, const TExpToken& r, bool caseInsensitive, int32_t length,
                    uint16_t languageId, uint16_t sortId) {
  const int c = LocaleCompareStr(languageId, sortId, TextOf(l), caseInsensitive, length, TextOf(r));
  return OrderOfInt(c);
}

// Compares the values of two non-NULL (or both NULL) operands by type class.
TOrder CompareValues(uint8_t op, const TExpToken& l, const TExpToken& r, uint16_t languageId,
                     uint16_t sortId) {
  const uint8_t lt = l.DataType;
  const uint8_t rt = r.DataType;
  const bool equality = op == eoEqual || op == eoNotEqual;
  if (IsTextType(lt) && IsTextType(rt)) return CompareTexts(l, r, false, 0, languageId, sortId);
  if (lt == eftUnknown || rt == eftUnknown) return TOrder::Unequal;
  if (lt == eftBoolean && rt == eftBoolean) {
    if (!equality) return TOrder::Incomparable;
    return (values::LoadFlag(l) != 0) == (values::LoadFlag(r) != 0) ? TOrder::Equal
                                                                    : TOrder::Unequal;
  }
  if (lt == eftBytes && rt == eftBytes) {
    if (!equality) return TOrder::Incomparable;
    // Over the left operand's size, never beyond either buffer.
    int32_t n = values::ReadableSize(l);
    if (n > r.ValueCapacity) n = r.ValueCapacity;
    if (n > 0xFFFF) n = 0xFFFF;
    return CompareBuffers(l.Value, r.Value, static_cast<uint16_t>(n), false) == 0 ? TOrder::Equal
                                                                                  : TOrder::Unequal;
  }
  if ((lt == eftDate && rt == eftDate) || (lt == eftTime && rt == eftTime)) {
    return OrderOf(Int32Of(l), Int32Of(r));
  }
  const bool lStamp = lt == eftDate || lt == eftTimeStamp;
  const bool rStamp = rt == eftDate || rt == eftTimeStamp;
  if (lStamp && rStamp) {
    auto msecs = [](const TExpToken& n) {
      return n.DataType == eftDate ? static_cast<double>(Int32Of(n)) * 86400000.0 : FloatOf(n);
    };
    return OrderOf(msecs(l), msecs(r));
  }
  const bool lNum = IsIntegerType(lt) || lt == eftFloat;
  const bool rNum = IsIntegerType(rt) || rt == eftFloat;
  if (IsIntegerType(lt) && IsIntegerType(rt)) return OrderOf(IntegerOf(l), IntegerOf(r));
  if (lNum && rNum) return OrderOf(ExtendedOf(l), ExtendedOf(r));
  if (lt == eftBCD && rt == eftBCD) return OrderOf(CurrencyOf(l), CurrencyOf(r));
  if (lt == eftBCD && rNum) {
    return OrderOf(static_cast<long double>(CurrencyOf(l)), ExtendedOf(r) * kCurrencyScale);
  }
  if (lNum && rt == eftBCD) {
    return OrderOf(ExtendedOf(l) * kCurrencyScale, static_cast<long double>(CurrencyOf(r)));
  }
  return TOrder::Incomparable;
}

bool Holds(uint8_t op, TOrder order) {
  switch (op) {
    case eoEqual:
      return order == TOrder::Equal;
    case eoNotEqual:
      return order != TOrder::Equal && order != TOrder::Incomparable;
    case eoGreater:
      return order == TOrder::Greater;
    case eoLess:
      return order == TOrder::Less;
    case eoGreaterOrEqual:
      return order == TOrder::Greater || order == TOrder::Equal;
    case eoLessOrEqual:
      return order == TOrder::Less || order == TOrder::Equal;
    default:
      return false;
  }
}

}  // namespace

void SetBooleanResult(TExpToken& Result, bool Value) {
  if (Result.ValueSize < 2) Result.SetValueSize(2);
  values::Store<uint16_t>(Result.Value, Value ? 1 : 0);
  Result.IsNull = false;
}

bool CompareOperands(uint8_t Operator, const TExpToken& Left, const TExpToken& Right,
                     uint16_t LanguageId, uint16_t SortId) {
  const uint8_t op = Operator & 0x7F;
  if (op < eoEqual || op > eoLessOrEqual) return false;
  const bool nullL = Left.IsNull;
  const bool nullR = Right.IsNull;
  if (op == eoEqual || op == eoNotEqual) {
    if (nullL != nullR) return op == eoNotEqual;
    if (nullL) return op == eoEqual;
  } else if (!(IsTextType(Left.DataType) && IsTextType(Right.DataType))) {
    // Ordering texts ignores the NULL flags; other types with exactly one
    // NULL operand are not ordered.
    if (nullL != nullR) return false;
  }
  return Holds(op, CompareValues(op, Left, Right, LanguageId, SortId));
}

void EvaluatePartialComparison(uint8_t Operator, int32_t PrefixLength, bool CaseInsensitive,
                               const TExpToken& Left, const TExpToken& Right, TExpToken& Result,
                               uint16_t LanguageId, uint16_t SortId) {
  const uint8_t op = Operator & 0x7F;
  bool result = false;
  if (op == eoEqual || op == eoNotEqual) {
    const bool equal = op == eoEqual;
    if (Left.IsNull != Right.IsNull) {
      result = !equal;
    } else if (Left.IsNull) {
      result = equal;
    } else if (Left.DataType == eftUnknown) {
      result = equal ? Right.IsNull : !Right.IsNull;
    } else if (Right.DataType == eftUnknown) {
      result = equal ? Left.IsNull : !Left.IsNull;
    } else if (IsTextType(Left.DataType) && IsTextType(Right.DataType)) {
      const int32_t length = PrefixLength > 0 ? PrefixLength : 0;
      const bool same =
          CompareTexts(Left, Right, CaseInsensitive, length, LanguageId, SortId) == TOrder::Equal;
      result = equal ? same : !same;
    }
  }
  SetBooleanResult(Result, result);
}

}  // namespace ordo
