/*
 * Computes the operators of the expression language on evaluated operands and writes the answer
 * into a result node given by the caller. The two entry points mask the operator code and choose a
 * flag test, a comparison or arithmetic. Arithmetic then picks a routine from the operand types,
 * and the order of its tests matters. The integer and currency routines work in 128 bits and the
 * float ones mostly in long double, so the store helpers can check the range before narrowing.
 * Those helpers also set the NULL flag and make room for the value; the result's data type is not
 * set here.
 */
#include "engine/expr/arithmetic.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "engine/expr/comparison.h"
#include "engine/expr/exp_token.h"
#include "engine/expr/value_access.h"
#include "engine/files/field_types.h"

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
using values::Store;

using Int128 = __int128;

// A timestamp is a day number times this, plus the milliseconds of that day.
constexpr int64_t kDayMSecs = 86400000;

// --- Writing results -------------------------------------------------------------

// NULL with an all-zero value.
void SetNullResult(TExpToken& r) {
  r.IsNull = true;
  std::memset(r.Value, 0, static_cast<size_t>(values::ReadableSize(r)));
}

// Division by zero: NULL, the value left as it was.
void SetDivisionByZero(TExpToken& r) {
  r.IsNull = true;
}

// Makes room for a value of Width bytes and marks the result not NULL.
uint8_t* Prepare(TExpToken& r, int32_t width) {
  // The buffer only grows here; a larger one keeps its size. Value is read after the resize, so
  // the returned pointer belongs to the current buffer.
  if (r.ValueSize < width) r.SetValueSize(width);
  r.IsNull = false;
  return r.Value;
}

// The argument is still exact, so the range is tested before the cast: 2147483647 + 1 arrives as
// 2147483648 and gives NULL instead of a negative number.
void StoreInt32(TExpToken& r, Int128 v) {
  if (v < INT32_MIN || v > INT32_MAX) return SetNullResult(r);
  Store<int32_t>(Prepare(r, 4), static_cast<int32_t>(v));
}

void StoreInt64(TExpToken& r, Int128 v) {
  if (v < INT64_MIN || v > INT64_MAX) return SetNullResult(r);
  Store<int64_t>(Prepare(r, 8), static_cast<int64_t>(v));
}

// The test is written as a negated "<=" because every comparison with a NaN is false; a plain ">"
// would let a NaN through.
void StoreFloat(TExpToken& r, long double v) {
  // Beyond the double range, infinite or not a number: no value of the type.
  if (!(std::fabs(v) <= static_cast<long double>(DBL_MAX))) return SetNullResult(r);
  Store<double>(Prepare(r, 8), static_cast<double>(v));
}

// The value counts currency units, the number times kCurrencyScale, so the 64-bit limit applies to
// the scaled number.
void StoreCurrencyResult(TExpToken& r, Int128 v, uint8_t decimals) {
  if (v < INT64_MIN || v > INT64_MAX) return SetNullResult(r);
  values::StoreCurrency(Prepare(r, static_cast<int32_t>(kBCDSize)), static_cast<int64_t>(v),
                        decimals);
}

// A timestamp from a day number and milliseconds of the day.
void StoreStamp(TExpToken& r, Int128 day, int64_t tod) {
  if (day < INT32_MIN || day > INT32_MAX) return SetNullResult(r);
  // Day 738000 with 3723000 ms gives 63763203723000. The product is formed in long double, so a
  // large day number does not overflow an integer.
  StoreFloat(r, static_cast<long double>(static_cast<int64_t>(day)) * kDayMSecs + tod);
}

// The nearest integer of n / d (d not 0), halves to the even neighbour.
Int128 RoundDiv(Int128 n, Int128 d) {
  // Division truncates toward zero, and the remainder decides whether to step away from it. 7 / 2
  // gives 3 with an exact half, and 3 is odd, so the result is 4; 5 / 2 stays at 2. The sign comes
  // from the operands because q may be 0: -3 / 4 must become -1.
  Int128 q = n / d;
  const Int128 rem = n % d;
  if (rem == 0) return q;
  const Int128 twice = 2 * (rem < 0 ? -rem : rem);
  const Int128 ad = d < 0 ? -d : d;
  const bool negative = (n < 0) != (d < 0);
  if (twice > ad || (twice == ad && (q & 1) != 0)) q += negative ? -1 : 1;
  return q;
}

// Splits timestamp milliseconds, rounded to an integer, into a day number and
// the milliseconds of the day; false when the value is not a usable number.
bool SplitStamp(double msecs, int64_t& day, int64_t& tod) {
  int64_t ms = 0;
  if (!values::RoundToInt64(msecs, ms)) return false;
  day = ms / kDayMSecs;
  tod = ms % kDayMSecs;
  // The remainder of a negative value is negative, so a day is borrowed to keep tod in
  // 0..86399999: -1 ms becomes day -1, tod 86399999.
  if (tod < 0) {
    tod += kDayMSecs;
    --day;
  }
  return true;
}

// --- Operators -------------------------------------------------------------------

// Left text then right text; NULL operands and the NULL literal count as
// empty texts.
void Concatenate(const TExpToken& l, const TExpToken& r, TExpToken& result) {
  const size_t ll = l.DataType == eftUnknown ? 0 : values::TextLength(l);
  const size_t rl = r.DataType == eftUnknown ? 0 : values::TextLength(r);
  // The extra byte is for the closing zero: "ab" and "cde" need 6. The sum is held in 64 bits and
  // checked before it is narrowed to 32.
  const int64_t need = static_cast<int64_t>(ll) + static_cast<int64_t>(rl) + 1;
  CheckExpValueSize(need);
  const int32_t size = result.ValueSize > need ? result.ValueSize : static_cast<int32_t>(need);
  result.AllocValue(size);
  uint8_t* p = result.Value;
  // The operands' texts are read before the result is written.
  if (rl > 0) std::memmove(p + ll, r.Value, rl);
  // The left text goes in last: if the buffer were the right operand's own, writing the left text
  // first would overwrite what still had to be moved. memmove also allows the ranges to overlap.
  if (ll > 0) std::memmove(p, l.Value, ll);
  // Clears the rest of the buffer, at least one byte, which ends the text.
  std::memset(p + ll + rl, 0, static_cast<size_t>(size) - ll - rl);
  if (result.ValueSize < need) result.SetValueSize(static_cast<int32_t>(need));
  result.IsNull = false;
}

void IntegerArithmetic(uint8_t op, const TExpToken& l, const TExpToken& r, TExpToken& result) {
  const int64_t a = IntegerOf(l);
  const int64_t b = IntegerOf(r);
  // Integer division yields a float, so 7 / 2 is 3.5 and the result takes 8 bytes.
  if (op == eoDivide) {
    if (b == 0) return SetDivisionByZero(result);
    return StoreFloat(result, static_cast<long double>(a) / b);
  }
  // 128 bits hold the product of two 64-bit integers, so the range check in the store helper sees
  // the true value.
  Int128 v = 0;
  if (op == eoAdd) v = static_cast<Int128>(a) + b;
  if (op == eoSubtract) v = static_cast<Int128>(a) - b;
  if (op == eoMultiply) v = static_cast<Int128>(a) * b;
  // The operand types set the width, not the size of the value: 100000 * 100000 is NULL for two
  // 32-bit integers but 10000000000 when either side is a 64-bit one.
  if (l.DataType == eftLargeInt || r.DataType == eftLargeInt) return StoreInt64(result, v);
  StoreInt32(result, v);
}

void FloatArithmetic(uint8_t op, const TExpToken& l, const TExpToken& r, TExpToken& result) {
  const long double a = ExtendedOf(l);
  const long double b = ExtendedOf(r);
  switch (op) {
    case eoAdd:
      return StoreFloat(result, a + b);
    case eoSubtract:
      return StoreFloat(result, a - b);
    case eoMultiply:
      return StoreFloat(result, a * b);
    default:
      if (b == 0) return SetDivisionByZero(result);
      return StoreFloat(result, a / b);
  }
}

// Arithmetic with at least one BCD operand; the other is an integer, a float
// or a BCD value.
void CurrencyArithmetic(uint8_t op, const TExpToken& l, const TExpToken& r, TExpToken& result) {
  const bool lb = l.DataType == eftBCD;
  const bool rb = r.DataType == eftBCD;
  if (lb && rb) {
    const Int128 a = CurrencyOf(l);
    const Int128 b = CurrencyOf(r);
    switch (op) {
      case eoAdd:
        return StoreCurrencyResult(result, a + b, l.Decimals);
      case eoSubtract:
        return StoreCurrencyResult(result, a - b, l.Decimals);
      case eoMultiply:
        // Both factors carry the scale, so one is divided out: 2.5 * 1.5 is 25000 * 15000 / 10000
        // = 37500, that is 3.75.
        return StoreCurrencyResult(result, RoundDiv(a * b, kCurrencyScale), l.Decimals);
      default:
        if (b == 0) return SetDivisionByZero(result);
        // The quotient of two scaled values has lost its scale, so the dividend is scaled once
        // more first: 1 / 3 is 10000 * 10000 / 30000, rounded to 3333, that is 0.3333.
        return StoreCurrencyResult(result, RoundDiv(a * kCurrencyScale, b), l.Decimals);
    }
  }
  // From here exactly one side is BCD. Addition and multiplication can ignore which side it was,
  // but subtraction and division must look at lb to restore the order.
  const TExpToken& bcd = lb ? l : r;
  const TExpToken& other = lb ? r : l;
  const Int128 cur = CurrencyOf(bcd);
  if (other.DataType == eftFloat) {
    const long double c = static_cast<long double>(static_cast<int64_t>(cur));
    const long double f = FloatOf(other);
    switch (op) {
      case eoAdd:
        // The sum is made in currency units and scaled down once: 1.25 + 0.5 is (12500 + 5000) /
        // 10000 = 1.75. The result is a float, not a BCD value.
        return StoreFloat(result, (c + f * kCurrencyScale) / kCurrencyScale);
      case eoSubtract:
        return StoreFloat(result, lb ? (c - f * kCurrencyScale) / kCurrencyScale
                                     : (f * kCurrencyScale - c) / kCurrencyScale);
      case eoMultiply:
        return StoreFloat(result, c * f / kCurrencyScale);
      default:
        if (lb) {
          if (f == 0) return SetDivisionByZero(result);
          return StoreFloat(result, c / f / kCurrencyScale);
        }
        if (cur == 0) return SetDivisionByZero(result);
        // Here the currency is the divisor, so the scale is multiplied back in: 1 / 2.5 is 1 /
        // 25000 * 10000 = 0.4.
        return StoreFloat(result, f / c * kCurrencyScale);
    }
  }
  const Int128 i = IntegerOf(other);
  switch (op) {
    case eoAdd:
      return StoreCurrencyResult(result, cur + i * kCurrencyScale, bcd.Decimals);
    case eoSubtract:
      return StoreCurrencyResult(result, lb ? cur - i * kCurrencyScale : i * kCurrencyScale - cur,
                                 bcd.Decimals);
    case eoMultiply:
      // The integer carries no scale, so the product is already in currency units and needs no
      // rounding: 1.25 * 3 is 12500 * 3 = 37500.
      return StoreCurrencyResult(result, cur * i, bcd.Decimals);
    default:
      if (lb) {
        if (i == 0) return SetDivisionByZero(result);
        return StoreCurrencyResult(result, RoundDiv(cur, i), l.Decimals);
      }
      if (cur == 0) return SetDivisionByZero(result);
      // One scale makes the integer a currency and the second replaces the one cancelled by the
      // divisor: 10 / 4 is 10 * 10000 * 10000 / 40000 = 25000, that is 2.5.
      return StoreCurrencyResult(result, RoundDiv(i * kCurrencyScale * kCurrencyScale, cur),
                                 r.Decimals);
  }
}

// Dates, times and timestamps with integers and with each other. Returns
// false for a pair it does not compute.
bool DateTimeArithmetic(uint8_t op, const TExpToken& l, const TExpToken& r, TExpToken& result) {
  const uint8_t lt = l.DataType;
  const uint8_t rt = r.DataType;
  const bool li = IsIntegerType(lt);
  const bool ri = IsIntegerType(rt);
  if (op == eoAdd) {
    if ((lt == eftDate && ri) || (li && rt == eftDate) || (lt == eftTime && ri) ||
        (li && rt == eftTime)) {
      // Addition works in either order, so the operands are sorted into the date or time and the
      // count. The count means days for a date and milliseconds for a time.
      const TExpToken& dt = li ? r : l;
      const TExpToken& n = li ? l : r;
      StoreInt32(result, static_cast<Int128>(Int32Of(dt)) + IntegerOf(n));
      return true;
    }
    if ((lt == eftTimeStamp && ri) || (li && rt == eftTimeStamp)) {
      const TExpToken& ts = li ? r : l;
      const TExpToken& n = li ? l : r;
      int64_t day = 0, tod = 0;
      if (!SplitStamp(FloatOf(ts), day, tod)) {
        SetNullResult(result);
      } else {
        // Only the day moves; splitting first keeps the time of day exactly as it was.
        StoreStamp(result, static_cast<Int128>(day) + IntegerOf(n), tod);
      }
      return true;
    }
    return false;
  }
  if (op != eoSubtract) return false;
  if ((lt == eftDate && (rt == eftDate || ri)) || (lt == eftTime && (rt == eftTime || ri))) {
    // Date - date in days, time - time in milliseconds; minus an integer
    // moves the date or time.
    const Int128 b = ri ? static_cast<Int128>(IntegerOf(r)) : Int32Of(r);
    StoreInt32(result, static_cast<Int128>(Int32Of(l)) - b);
    return true;
  }
  if (lt == eftTimeStamp && rt == eftTimeStamp) {
    // The difference stays in milliseconds as a float, without splitting into days.
    StoreFloat(result, static_cast<long double>(FloatOf(l)) - FloatOf(r));
    return true;
  }
  if (lt == eftTimeStamp && (rt == eftDate || rt == eftTime || ri)) {
    int64_t day = 0, tod = 0;
    if (!SplitStamp(FloatOf(l), day, tod)) {
      SetNullResult(result);
    } else if (rt == eftDate) {
      // Counts whole days and drops the time of day: a timestamp on day 738001 minus date 738000
      // is 1.
      StoreInt32(result, static_cast<Int128>(day) - Int32Of(r));
    } else if (rt == eftTime) {
      // Uses only the time of day, so the result is in milliseconds and may be negative: 01:00
      // minus 02:00 is -3600000.
      StoreInt32(result, static_cast<Int128>(tod) - Int32Of(r));
    } else {
      StoreStamp(result, static_cast<Int128>(day) - IntegerOf(r), tod);
    }
    return true;
  }
  return false;
}

void Arithmetic(uint8_t op, const TExpToken& l, const TExpToken& r, TExpToken& result) {
  const uint8_t lt = l.DataType;
  const uint8_t rt = r.DataType;
  // Must come before the NULL test below, since a text joined with NULL keeps the text. At least
  // one side has to be a text; two NULL literals go on to the next test.
  if (op == eoAdd && (IsTextType(lt) || IsTextType(rt)) && (IsTextType(lt) || lt == eftUnknown) &&
      (IsTextType(rt) || rt == eftUnknown)) {
    return Concatenate(l, r, result);
  }
  if (l.IsNull || r.IsNull) return SetNullResult(result);
  const bool li = IsIntegerType(lt), ri = IsIntegerType(rt);
  const bool lf = lt == eftFloat, rf = rt == eftFloat;
  const bool lb = lt == eftBCD, rb = rt == eftBCD;
  // Two integers would also pass the float test that follows, so this one comes first to keep
  // their results exact.
  if (li && ri) return IntegerArithmetic(op, l, r, result);
  if ((li || lf) && (ri || rf)) return FloatArithmetic(op, l, r, result);
  if ((lb || rb) && (li || lf || lb) && (ri || rf || rb)) {
    return CurrencyArithmetic(op, l, r, result);
  }
  // For a pair it does not handle, nothing is written and the result keeps the state the evaluator
  // gave it.
  DateTimeArithmetic(op, l, r, result);
}

void Negate(const TExpToken& operand, TExpToken& result) {
  switch (operand.DataType) {
    case eftDate:
    case eftInteger:
    case eftTime:
      // Widening first makes the smallest integer representable when negated: 2147483648 then
      // fails the range check and gives NULL.
      return StoreInt32(result, -static_cast<Int128>(Int32Of(operand)));
    case eftSmallInt: {
      const Int128 v = -static_cast<Int128>(IntegerOf(operand));
      // Only -32768 can fail, as 32768; no lower check is needed because the least possible result
      // is -32767.
      if (v > INT16_MAX) return SetNullResult(result);
      return Store<int16_t>(Prepare(result, 2), static_cast<int16_t>(v));
    }
    case eftWord: {
      // Only 0 has a negative that is a word.
      if (IntegerOf(operand) != 0) return SetNullResult(result);
      return Store<uint16_t>(Prepare(result, 2), 0);
    }
    case eftLargeInt:
      return StoreInt64(result, -static_cast<Int128>(IntegerOf(operand)));
    case eftFloat:
    case eftTimeStamp:
      // A double has a separate sign bit, so negation cannot leave its range and needs no check.
      return Store<double>(Prepare(result, 8), -FloatOf(operand));
    case eftBCD:
      return StoreCurrencyResult(result, -static_cast<Int128>(CurrencyOf(operand)),
                                 operand.Decimals);
    default:
      return;
  }
}

void CopyValue(const TExpToken& operand, TExpToken& result) {
  switch (operand.DataType) {
    case eftDate:
    case eftInteger:
    case eftTime:
      return Store<int32_t>(Prepare(result, 4), Int32Of(operand));
    case eftSmallInt:
    case eftWord:
      // Both 16-bit types share one store because only the bit pattern matters: -1 is written as
      // 65535 and reads back as -1 from a small integer.
      return Store<uint16_t>(Prepare(result, 2), static_cast<uint16_t>(IntegerOf(operand)));
    case eftLargeInt:
      return Store<int64_t>(Prepare(result, 8), IntegerOf(operand));
    case eftFloat:
    case eftTimeStamp:
      return Store<double>(Prepare(result, 8), FloatOf(operand));
    case eftBCD:
      return StoreCurrencyResult(result, CurrencyOf(operand), operand.Decimals);
    default:
      return;
  }
}

}  // namespace

void EvaluateUnaryOperator(uint8_t operatorCode, const TExpToken& operand, TExpToken& result) {
  // The mask drops the top bit of the code, so codes that differ only in that bit mean the same
  // operator.
  switch (operatorCode & 0x7F) {
    case eoIsNull:
      return SetBooleanResult(result, operand.IsNull);
    case eoIsNotNull:
      return SetBooleanResult(result, !operand.IsNull);
    case eoNot:
      return SetBooleanResult(result, values::LoadFlag(operand) == 0);
    case eoNegate:
      // Negate and CopyValue do not look at the NULL flag, so it has to be tested before calling
      // them.
      if (operand.IsNull) return SetNullResult(result);
      return Negate(operand, result);
    case eoPositive:
      if (operand.IsNull) return SetNullResult(result);
      return CopyValue(operand, result);
    default:
      return;
  }
}

void EvaluateBinaryOperator(uint8_t operatorCode, const TExpToken& left, const TExpToken& right,
                            TExpToken& result, uint16_t languageId, uint16_t sortId) {
  const uint8_t op = operatorCode & 0x7F;
  switch (op) {
    case eoAnd:
      return SetBooleanResult(result, values::LoadFlag(left) != 0 && values::LoadFlag(right) != 0);
    case eoOr:
      return SetBooleanResult(result, values::LoadFlag(left) != 0 || values::LoadFlag(right) != 0);
    case eoAdd:
    case eoSubtract:
    case eoMultiply:
    case eoDivide:
      return Arithmetic(op, left, right, result);
    default:
      // Relies on the comparison codes being contiguous from eoEqual to eoLessOrEqual. This is the
      // only branch that uses the language and sort ids; another code leaves the result untouched.
      if (op >= eoEqual && op <= eoLessOrEqual) {
        return SetBooleanResult(result, CompareOperands(op, left, right, languageId, sortId));
      }
      return;
  }
}

}  // namespace ordo
