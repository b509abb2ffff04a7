#pragma once
// Comparison of evaluated expression values: the operators = <> > < >= <=
// between two operand nodes, with the language's two-valued NULL rules, and
// the partial (prefix, case-insensitive) string comparison of prepared
// filters.
//
// NULL rules: = and <> with exactly one NULL operand give False and True,
// with both NULL True and False. The ordering operators between two strings
// (or BLOBs) compare the texts at once, a NULL one as its empty text;
// between other types exactly one NULL operand gives False. No comparison
// gives NULL.
//
// Values compare by type class: strings and BLOBs by the locale collation
// of the language and sort ids (case-sensitive, whole texts); booleans and
// bytes for equality only; dates, times and timestamps by their day or
// millisecond counts (a date meets a timestamp at its midnight); integers
// exactly; integers and floats in extended precision, so an integer column
// never equals a float with a fraction; BCD values by their currency, against
// other numbers in extended precision. Pairs of other classes are never
// equal and never ordered (<> and the ordering operators give False), except
// that a non-NULL operand of type 0 equals nothing (<> gives True).

#include <cstdint>

#include "engine/expr/exp_token.h"
#include "engine/expr/value_access.h"

namespace ordo {

// Whether l op r holds for two plain values (op a comparison code 3..8;
// any other is read as <=).
template <class T>
constexpr bool ValuesHold(uint8_t op, T l, T r) noexcept {
  switch (op) {
    case eoEqual:
      return l == r;
    case eoNotEqual:
      return l != r;
    case eoGreater:
      return l > r;
    case eoLess:
      return l < r;
    case eoGreaterOrEqual:
      return l >= r;
    default:
      return l <= r;
  }
}

// Two values of one numeric type compare as plain numbers: integers, dates
// and times as integers, floats and timestamps as doubles. NumericWidth is
// the bytes such a value is read from (0 for the types not compared so); a
// value with fewer bytes reads as 0, as its stored size says.
constexpr uint32_t NumericWidth(uint8_t type) noexcept {
  switch (type) {
    case eftSmallInt:
    case eftWord:
      return 2;
    case eftInteger:
    case eftDate:
    case eftTime:
      return 4;
    case eftLargeInt:
    case eftFloat:
    case eftTimeStamp:
      return 8;
    default:
      return 0;
  }
}
constexpr bool ComparesAsFloat(uint8_t type) noexcept {
  return type == eftFloat || type == eftTimeStamp;
}
// The value of a type NumericWidth knows and ComparesAsFloat does not, from
// size stored bytes.
inline int64_t ComparableInteger(uint8_t type, const uint8_t* value, int32_t size) noexcept {
  switch (type) {
    case eftInteger:
      return size > 0 ? values::Load<int32_t>(value) : 0;
    case eftDate:
    case eftTime:
      return size >= 4 ? values::Load<int32_t>(value) : 0;
    default:
      return size > 0 ? values::LoadInteger(type, value) : 0;
  }
}
inline double ComparableFloat(const uint8_t* value, int32_t size) noexcept {
  return size >= 8 ? values::Load<double>(value) : 0.0;
}

// True when left operatorCode right holds (operatorCode 3..8, low seven bits used);
// False for any other operator.
bool CompareOperands(uint8_t operatorCode, const TExpToken& left, const TExpToken& right,
                     uint16_t languageId, uint16_t sortId);

// The partial comparison of a prepared filter (operatorCode 3 or 4): the NULL
// rules of = and <>; an operand of type 0 compares by the other's NULL flag;
// two strings or BLOBs compare over their first prefixLength characters (the
// whole texts when it is 0), without regard to case when caseInsensitive.
// Writes the boolean result into result.
void EvaluatePartialComparison(uint8_t operatorCode, int32_t prefixLength, bool caseInsensitive,
                               const TExpToken& left, const TExpToken& right, TExpToken& result,
                               uint16_t languageId, uint16_t sortId);

// Stores a boolean result (16 bits, 0 or 1) in a result node, not NULL.
void SetBooleanResult(TExpToken& result, bool value);

}  // namespace ordo
