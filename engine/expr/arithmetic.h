#pragma once
// Evaluation of the unary and binary operators of the expression language on
// already evaluated operand nodes. The result node is supplied by the
// evaluator with its type, size and decimals set (operator_types.h) and a
// value buffer that starts as the tree node's own value.
//
// Binary operators:
//   AND, OR      read both operands' 16-bit values; NULL flags play no part
//   comparisons  comparison.h (never NULL)
//   +            two strings or BLOBs: the left text followed by the right
//                text (a NULL text counts as empty); otherwise any NULL
//                operand gives NULL
//   - * /        any NULL operand gives NULL
// Integers add, subtract and multiply exactly in 32 bits (64 when either
// side is a 64-bit integer); integer and float operands in extended
// precision stored as a double; BCD values through their currency (the
// number x 10,000) with ties rounded to even; dates, times and timestamps
// move by whole days or milliseconds and subtract into day or millisecond
// counts. Division by zero gives NULL and leaves the value alone. A result
// that does not fit its type (an integer or currency overflow, a float
// beyond the double range or not a number, a day count beyond 32 bits)
// gives NULL with a cleared value: nothing wraps around.
//
// Unary operators: codes 1 and 2 test for NULL and not NULL, NOT for a zero
// 16-bit value (NULL flag not consulted), minus negates and plus copies the
// value (a NULL operand gives NULL; negating the smallest integer gives
// NULL).

#include <cstdint>

namespace ordo {

class TExpToken;

void EvaluateUnaryOperator(uint8_t operatorCode, const TExpToken& operand, TExpToken& result);

void EvaluateBinaryOperator(uint8_t operatorCode, const TExpToken& left, const TExpToken& right,
                            TExpToken& result, uint16_t languageId, uint16_t sortId);

}  // namespace ordo
