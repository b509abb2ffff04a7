#pragma once
// Operand and result types of the expression operators.
//
// Which operand types each unary and binary operator accepts, and which data
// type, subtype, size and decimals its result has. The type check uses them
// to refuse operand types and to type every operator node; the evaluator
// uses SetBinaryResultType again to size its result nodes. Only the low
// seven bits of an operator code are significant here.

#include <cstdint>

namespace ordo {

class TExpToken;

// A BLOB of subtype memo behaves like a string.
constexpr bool IsMemoType(uint8_t type, uint8_t subType) noexcept {
  return type == 3 && subType == 22;
}
// String (1) or memo.
constexpr bool IsStringLikeType(uint8_t type, uint8_t subType) noexcept {
  return type == 1 || IsMemoType(type, subType);
}
// Date (2), time (10), timestamp (11).
constexpr bool IsDateLikeType(uint8_t type) noexcept {
  return type == 2 || type == 10 || type == 11;
}
// The numeric types: 16-, 32-, 64-bit integers, word, float, BCD.
constexpr bool IsNumericType(uint8_t type) noexcept {
  return type == 5 || type == 6 || type == 7 || type == 8 || type == 12 || type == 18;
}

bool IsOperatorTypeValid(uint8_t operatorCode, uint8_t leftType, uint8_t leftSubType,
                         uint8_t rightType, uint8_t rightSubType) noexcept;
bool IsUnaryOperatorTypeValid(uint8_t operatorCode, uint8_t operandType) noexcept;
uint8_t UnaryResultType(uint8_t operatorCode, uint8_t operandType) noexcept;
uint8_t UnaryResultSubType(uint8_t operatorCode, uint8_t operandType,
                           uint8_t operandSubType) noexcept;
uint8_t BinaryResultType(uint8_t operatorCode, uint8_t leftType, uint8_t rightType) noexcept;
uint8_t BinaryResultSubType(uint8_t operatorCode, uint8_t leftType, uint8_t leftSubType,
                            uint8_t rightType, uint8_t rightSubType) noexcept;
// Sets a binary node's type, subtype, size and decimals from its Left and
// Right operands (nothing when either is missing).
void SetBinaryResultType(TExpToken& node);

}  // namespace ordo
