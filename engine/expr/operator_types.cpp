/*
 * Decides for an operator code and the type and subtype bytes of its operands whether the operator
 * accepts them and what the result looks like. The two sides never call each other: the validity
 * functions answer yes or no, while the result functions answer 0 for a pair they have no type
 * for, so a newly accepted pair needs its own case on both sides. SetBinaryResultType joins the
 * result side for a tree node, reading type, subtype, size and decimals from both children, which
 * therefore must be typed before their parent.
 */
#include "engine/expr/operator_types.h"

#include <algorithm>

#include "engine/expr/exp_token.h"
#include "engine/files/field_types.h"

namespace ordo {

namespace {

// Kept apart from eftLargeInt because two of these types combine to eftInteger, while a single
// 64-bit operand widens the result to eftLargeInt.
constexpr bool IsSmallIntegerType(uint8_t t) noexcept {  // 16-bit, 32-bit, word
  return t == eftSmallInt || t == eftInteger || t == eftWord;
}
constexpr bool IsAnyIntegerType(uint8_t t) noexcept {
  return IsSmallIntegerType(t) || t == eftLargeInt;
}

// Right types accepted by = and <> for a left operand.
bool EqualityAccepts(uint8_t l, uint8_t ls, uint8_t r, uint8_t rs) noexcept {
  // String and memo mix freely in either order, but a BLOB of another subtype is refused beside
  // them. A right type of 0 passes in every branch that accepts the left type.
  if (IsStringLikeType(l, ls)) return r == 0 || r == eftString || IsMemoType(r, rs);
  if (l == eftBlob) return r == 0;
  switch (l) {
    case eftDate:
    case eftTimeStamp:
      return r == 0 || r == eftDate || r == eftTimeStamp;
    case eftBoolean:
      return r == 0 || r == eftBoolean;
    case eftBytes:
      return r == 0 || r == eftBytes;
    case eftTime:
      return r == 0 || r == eftTime;
    default:
      return IsNumericType(l) && (r == 0 || IsNumericType(r));
  }
}

}  // namespace

bool IsOperatorTypeValid(uint8_t operatorCode, uint8_t l, uint8_t ls, uint8_t r,
                         uint8_t rs) noexcept {
  const uint8_t op = operatorCode & 0x7F;
  // Type 0 is refused only on the left; as a right operand it passes wherever the left type suits
  // the operator.
  if (l == 0) return false;
  switch (op) {
    case eoEqual:
    case eoNotEqual:
      return EqualityAccepts(l, ls, r, rs);
    case eoGreater:
    case eoLess:
    case eoGreaterOrEqual:
    case eoLessOrEqual:
      // Boolean and bytes can be tested for equality but have no order, so they are turned away
      // before the shared equality rules.
      if (l == eftBoolean || l == eftBytes) return false;
      return EqualityAccepts(l, ls, r, rs);
    case eoAnd:
    case eoOr:
      return l == eftBoolean && (r == 0 || r == eftBoolean);
    case eoAdd:
      if (IsStringLikeType(l, ls)) return r == 0 || r == eftString || IsMemoType(r, rs);
      if (l == eftBlob) return r == 0;
      // Only integers may be added to a date, time or timestamp. The integer branch below accepts
      // the same pairs the other way round, but a float or BCD beside a date is refused in both
      // orders.
      if (IsDateLikeType(l)) return r == 0 || IsAnyIntegerType(r);
      if (IsAnyIntegerType(l))
        return r == 0 || r == eftDate || IsNumericType(r) || r == eftTime || r == eftTimeStamp;
      if (l == eftFloat || l == eftBCD) return r == 0 || IsNumericType(r);
      return false;
    case eoSubtract:
      if (l == eftDate) return r == 0 || r == eftDate || IsAnyIntegerType(r);
      if (l == eftTime) return r == 0 || r == eftTime || IsAnyIntegerType(r);
      // A timestamp may have a date or a time taken from it, but the two branches above refuse a
      // timestamp on the right.
      if (l == eftTimeStamp)
        return r == 0 || r == eftDate || r == eftTime || r == eftTimeStamp || IsAnyIntegerType(r);
      // Unlike addition, subtraction does not swap: an integer minus a date ends here and is
      // refused, since a date is not numeric.
      return IsNumericType(l) && (r == 0 || IsNumericType(r));
    case eoMultiply:
    case eoDivide:
      return IsNumericType(l) && (r == 0 || IsNumericType(r));
    default:
      return false;
  }
}

bool IsUnaryOperatorTypeValid(uint8_t operatorCode, uint8_t t) noexcept {
  switch (operatorCode & 0x7F) {
    case eoNot:
    case eoIsNull:
    case eoIsNotNull:
      return t == eftBoolean;
    case eoNegate:
      // eftWord is not in this list, though eoPositive accepts it. UnaryResultType hands back the
      // operand's own type, and an unsigned 16-bit type has no room for a negative value.
      return t == 0 || t == eftDate || t == eftSmallInt || t == eftInteger || t == eftFloat ||
             t == eftBCD || t == eftTime || t == eftTimeStamp || t == eftLargeInt;
    case eoPositive:
      return t == 0 || t == eftDate || t == eftSmallInt || t == eftInteger || t == eftFloat ||
             t == eftBCD || t == eftTime || t == eftTimeStamp || t == eftLargeInt || t == eftWord;
    default:
      return false;
  }
}

uint8_t UnaryResultType(uint8_t operatorCode, uint8_t operandType) noexcept {
  switch (operatorCode & 0x7F) {
    case eoNot:
    case eoIsNull:
    case eoIsNotNull:
      return eftBoolean;
    case eoNegate:
    case eoPositive:
      return operandType;
    default:
      return 0;
  }
}

uint8_t UnaryResultSubType(uint8_t operatorCode, uint8_t /*OperandType*/,
                           uint8_t operandSubType) noexcept {
  const uint8_t op = operatorCode & 0x7F;
  return (op == eoNegate || op == eoPositive) ? operandSubType : 0;
}

namespace {
// Result type of +, - and * between numbers (0 when the pair is not one).
uint8_t NumericResultType(uint8_t l, uint8_t r) noexcept {
  // The wider operand wins whichever side it stands on: integer gives way to 64-bit integer, that
  // to BCD, and BCD to float. Two 16-bit operands already give eftInteger, so 30000 + 30000 has a
  // type that holds 60000.
  if (IsSmallIntegerType(l) && IsSmallIntegerType(r)) return eftInteger;
  if ((IsAnyIntegerType(l) && r == eftLargeInt) || (l == eftLargeInt && IsSmallIntegerType(r)))
    return eftLargeInt;
  if (IsAnyIntegerType(l) && (r == eftFloat || r == eftBCD)) return r;
  if (l == eftFloat && IsNumericType(r)) return eftFloat;
  if (l == eftBCD) {
    if (IsAnyIntegerType(r) || r == eftBCD) return eftBCD;
    if (r == eftFloat) return eftFloat;
  }
  return 0;
}
}  // namespace

uint8_t BinaryResultType(uint8_t operatorCode, uint8_t l, uint8_t r) noexcept {
  const uint8_t op = operatorCode & 0x7F;
  // These are boolean whatever the operands are, even for pairs that IsOperatorTypeValid refuses.
  if (IsComparisonCode(op) || op == eoAnd || op == eoOr) return eftBoolean;
  switch (op) {
    case eoAdd:
      if (l == eftString && r == eftString) return eftString;
      if ((l == eftString && r == eftBlob) || (l == eftBlob && (r == eftBlob || r == eftString)))
        return eftBlob;
      // The date-like operand gives the result its type from either side, so a timestamp plus 1
      // and 1 plus a timestamp are both timestamps.
      if (IsDateLikeType(l) && IsAnyIntegerType(r)) return l;
      if (IsAnyIntegerType(l) && IsDateLikeType(r)) return r;
      return NumericResultType(l, r);
    case eoSubtract:
      if (l == eftDate) {
        if (r == eftDate) return eftInteger;
        if (IsAnyIntegerType(r)) return eftDate;
        return 0;
      }
      if (l == eftTime) {
        if (r == eftTime) return eftInteger;
        if (IsAnyIntegerType(r)) return eftTime;
        return 0;
      }
      if (l == eftTimeStamp) {
        // Differences of date-like values are plain numbers: an integer when a date or time is
        // taken away, a float between two timestamps.
        if (r == eftDate || r == eftTime) return eftInteger;
        if (r == eftTimeStamp) return eftFloat;
        if (IsAnyIntegerType(r)) return eftTimeStamp;
        return 0;
      }
      return NumericResultType(l, r);
    case eoMultiply:
      return NumericResultType(l, r);
    case eoDivide:
      if (IsAnyIntegerType(l)) {
        // Dividing two integers gives a float, so 7 / 2 is typed to hold 3.5; this is why division
        // does not use NumericResultType.
        if (IsAnyIntegerType(r) || r == eftFloat) return eftFloat;
        if (r == eftBCD) return eftBCD;
        return 0;
      }
      if (l == eftFloat && IsNumericType(r)) return eftFloat;
      if (l == eftBCD) {
        if (IsAnyIntegerType(r) || r == eftBCD) return eftBCD;
        if (r == eftFloat) return eftFloat;
      }
      return 0;
    default:
      return 0;
  }
}

uint8_t BinaryResultSubType(uint8_t operatorCode, uint8_t l, uint8_t ls, uint8_t r,
                            uint8_t rs) noexcept {
  const uint8_t op = operatorCode & 0x7F;
  switch (op) {
    case eoAdd:
      // Text is settled first, because the rules after the fall through deal only with money.
      // Joining anything with a BLOB is marked memo, which keeps the result usable as text in
      // further operators.
      if (l == eftString) return r == eftBlob ? efsMemo : 0;
      if (l == eftBlob) return efsMemo;
      [[fallthrough]];
    case eoMultiply:
      // Money on either side makes a sum or product money, but a left operand with any other
      // subtype drops it.
      if (ls == 0) return rs == efsMoney ? efsMoney : 0;
      if (ls == efsMoney) return IsNumericType(r) ? efsMoney : 0;
      return 0;
    case eoSubtract:
    case eoDivide:
      // Only the left side counts here: money / 4 stays money, while 100 / money is a plain
      // number.
      return (ls == efsMoney && IsNumericType(r)) ? efsMoney : 0;
    default:
      return 0;
  }
}

void SetBinaryResultType(TExpToken& node) {
  const TExpToken* l = node.Left;
  const TExpToken* r = node.Right;
  if (l == nullptr || r == nullptr) return;
  node.DataType = BinaryResultType(node.Code, l->DataType, r->DataType);
  node.SubType = BinaryResultSubType(node.Code, l->DataType, l->SubType, r->DataType, r->SubType);
  const auto textual = [](uint8_t t) { return t == eftString || t == eftBlob; };
  // Joined text needs room for both operands, so its size comes from the two sizes together and
  // the fixed sizes below do not apply.
  if ((node.Code & 0x7F) == eoAdd && textual(l->DataType) && textual(r->DataType)) {
    node.SetValueSize(ConcatenatedSize(l->ValueSize, r->ValueSize));
    node.Decimals = 0;
    return;
  }
  switch (node.DataType) {
    case eftString:
      node.SetValueSize(std::max<int32_t>(static_cast<uint8_t>(l->ValueSize),
                                          static_cast<uint8_t>(r->ValueSize)));
      break;
    case eftDate:
    case eftInteger:
    case eftTime:
    case eftLongWord:
      node.SetValueSize(4);
      break;
    case eftBlob:
    case eftFloat:
    case eftTimeStamp:
    case eftLargeInt:
      node.SetValueSize(8);
      break;
    case eftBoolean:
    case eftSmallInt:
    case eftWord:
      node.SetValueSize(2);
      break;
    case eftBCD:
      node.SetValueSize(34);
      // The larger scale is kept, so operands with 2 and 4 decimals give 4; returning here avoids
      // the reset to 0 at the end.
      node.Decimals = std::max(l->Decimals, r->Decimals);
      return;
    case eftExtended:
      node.SetValueSize(10);
      break;
    default:
      return;  // other result types keep size and decimals
  }
  node.Decimals = 0;
}

}  // namespace ordo
