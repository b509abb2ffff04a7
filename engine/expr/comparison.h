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
