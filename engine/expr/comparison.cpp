/*
 * Compares two evaluated operand nodes and answers with a plain True or False. CompareOperands
 * settles the NULL flags and the integer case itself; for the rest CompareValues reduces the pair
 * to a TOrder, and Holds turns that into the answer for the operator. Keeping the order apart from
 * the operator lets pairs that differ without being ordered, and pairs that do not compare at all,
 * pass through one path. EvaluatePartialComparison applies its own NULL rules, compares only texts
 * and writes its answer into a node through SetBooleanResult.
 */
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

// Equality is tested last and explicitly: a NaN fails all three tests and ends as Unequal.
// Returning Equal once neither side is less would make NaN equal to every number.
template <class T>
TOrder OrderOf(T a, T b) {
  if (a < b) return TOrder::Less;
  if (b < a) return TOrder::Greater;
  if (a == b) return TOrder::Equal;
  return TOrder::Unequal;  // NaN
}

// Only the sign of c counts, not its size.
TOrder OrderOfInt(int c) {
  return c < 0 ? TOrder::Less : (c > 0 ? TOrder::Greater : TOrder::Equal);
}

// A string or BLOB operand's text (a NULL one is empty).
std::string_view TextOf(const TExpToken& n) {
  // The view borrows the node's bytes and takes its length from TextLength, so it must not outlive
  // n or a change to its value.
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
  // The tests below run in order, from texts and typeless values through pairs of one class to
  // mixed numbers. A pair that none of them takes is Incomparable, for which even <> is False.
  const uint8_t lt = l.DataType;
  const uint8_t rt = r.DataType;
  const bool equality = op == eoEqual || op == eoNotEqual;
  if (IsTextType(lt) && IsTextType(rt)) return CompareTexts(l, r, false, 0, languageId, sortId);
  if (lt == eftUnknown || rt == eftUnknown) return TOrder::Unequal;
  if (lt == eftBoolean && rt == eftBoolean) {
    if (!equality) return TOrder::Incomparable;
    // Truth is compared, not the stored number, so 1 and 5 are equal.
    return (values::LoadFlag(l) != 0) == (values::LoadFlag(r) != 0) ? TOrder::Equal
                                                                    : TOrder::Unequal;
  }
  if (lt == eftBytes && rt == eftBytes) {
    if (!equality) return TOrder::Incomparable;
    // Over the left operand's size, never beyond either buffer.
    int32_t n = values::ReadableSize(l);
    if (n > r.ValueCapacity) n = r.ValueCapacity;
    // The length is passed on as 16 bits; without this limit 65536 would turn into 0 and nothing
    // would be compared.
    if (n > 0xFFFF) n = 0xFFFF;
    return CompareBuffers(l.Value, r.Value, static_cast<uint16_t>(n), false) == 0 ? TOrder::Equal
                                                                                  : TOrder::Unequal;
  }
  if ((lt == eftDate && rt == eftDate) || (lt == eftTime && rt == eftTime)) {
    return OrderOf(Int32Of(l), Int32Of(r));
  }
  // Times are left out: a time of day belongs to no day, so it cannot be placed beside a date or
  // timestamp.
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
  // Must stay ahead of the mixed case below, so that integers compare as 64-bit values without
  // passing through floating point.
  if (IsIntegerType(lt) && IsIntegerType(rt)) return OrderOf(IntegerOf(l), IntegerOf(r));
  if (lNum && rNum) return OrderOf(ExtendedOf(l), ExtendedOf(r));
  if (lt == eftBCD && rt == eftBCD) return OrderOf(CurrencyOf(l), CurrencyOf(r));
  if (lt == eftBCD && rNum) {
    // The other number is scaled up rather than the currency divided, which keeps the BCD side a
    // whole number: 2.5 becomes 25000 and meets 25000.
    return OrderOf(static_cast<long double>(CurrencyOf(l)), ExtendedOf(r) * kCurrencyScale);
  }
  if (lNum && rt == eftBCD) {
    return OrderOf(ExtendedOf(l) * kCurrencyScale, static_cast<long double>(CurrencyOf(r)));
  }
  return TOrder::Incomparable;
}

// The operators with two outcomes name both. Writing >= as not Less would make it True for Unequal
// and Incomparable pairs.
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

// A node with fewer than two bytes is grown first; a larger one keeps its size and only its first
// two bytes are written.
void SetBooleanResult(TExpToken& result, bool value) {
  if (result.ValueSize < 2) result.SetValueSize(2);
  values::Store<uint16_t>(result.Value, value ? 1 : 0);
  result.IsNull = false;
}

bool CompareOperands(uint8_t operatorCode, const TExpToken& left, const TExpToken& right,
                     uint16_t languageId, uint16_t sortId) {
  const uint8_t op = operatorCode & 0x7F;
  if (op < eoEqual || op > eoLessOrEqual) return false;
  const bool nullL = left.IsNull;
  const bool nullR = right.IsNull;
  // Two integers of any width, neither NULL (most filter conditions): the
  // answer CompareValues gives them, without its walk over the type classes.
  if (!nullL && !nullR && IsIntegerType(left.DataType) && IsIntegerType(right.DataType)) {
    // The range check above matters here, because ValuesHold takes any code it does not know as
    // <=.
    return ValuesHold(op, IntegerOf(left), IntegerOf(right));
  }
  if (op == eoEqual || op == eoNotEqual) {
    // After this line the flags agree, so testing one operand is enough to know that both are
    // NULL.
    if (nullL != nullR) return op == eoNotEqual;
    if (nullL) return op == eoEqual;
  } else if (!(IsTextType(left.DataType) && IsTextType(right.DataType))) {
    // Ordering texts ignores the NULL flags; other types with exactly one
    // NULL operand are not ordered.
    if (nullL != nullR) return false;
  }
  return Holds(op, CompareValues(op, left, right, languageId, sortId));
}

void EvaluatePartialComparison(uint8_t operatorCode, int32_t prefixLength, bool caseInsensitive,
                               const TExpToken& left, const TExpToken& right, TExpToken& result,
                               uint16_t languageId, uint16_t sortId) {
  const uint8_t op = operatorCode & 0x7F;
  // Stays False for the ordering operators and for two non-NULL values that are not both texts,
  // even under <>.
  bool value = false;
  if (op == eoEqual || op == eoNotEqual) {
    const bool equal = op == eoEqual;
    if (left.IsNull != right.IsNull) {
      value = !equal;
    } else if (left.IsNull) {
      value = equal;
    } else if (left.DataType == eftUnknown) {
      // Neither operand is NULL by this point, so a typeless one gives False for = and True for
      // <>.
      value = equal ? right.IsNull : !right.IsNull;
    } else if (right.DataType == eftUnknown) {
      value = equal ? left.IsNull : !left.IsNull;
    } else if (IsTextType(left.DataType) && IsTextType(right.DataType)) {
      // A negative prefix is treated like 0 and compares the whole texts.
      const int32_t length = prefixLength > 0 ? prefixLength : 0;
      const bool same =
          CompareTexts(left, right, caseInsensitive, length, languageId, sortId) == TOrder::Equal;
      value = equal ? same : !same;
    }
  }
  SetBooleanResult(result, value);
}

}  // namespace ordo
