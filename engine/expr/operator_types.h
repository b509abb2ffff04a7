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
constexpr bool IsMemoType(uint8_t Type, uint8_t SubType) noexcept {
  return Type == 3 && SubType == 22;
}
// String (1) or memo.
constexpr bool IsStringLikeType(uint8_t Type, uint8_t SubType) noexcept {
  return Type == 1 || IsMemoType(Type, SubType);
}
// Date (2), time (10), timestamp (11).
constexpr bool IsDateLikeType(uint8_t Type) noexcept {
  return Type == 2 || Type == 10 || Type == 11;
}
// The numeric types: 16-, 32-, 64-bit integers, word, float, BCD.
constexpr bool IsNumericType(uint8_t Type) noexcept {
  return Type == 5 || Type == 6 || Type == 7 || Type == 8 || Type == 12 || Type == 18;
}

bool IsOperatorTypeValid(uint8_t Operator, uint8_t LeftType, uint8_t LeftSubType, uint8_t RightType,
                         uint8_t RightSubType) noexcept;
bool IsUnaryOperatorTypeValid(uint8_t Operator, uint8_t OperandType) noexcept;
uint8_t UnaryResultType(uint8_t Operator, uint8_t OperandType) noexcept;
uint8_t UnaryResultSubType(uint8_t Operator, uint8_t OperandType, uint8_t OperandSubType) noexcept;
uint8_t BinaryResultType(uint8_t Operator, uint8_t LeftType, uint8_t RightType) noexcept;
uint8_t BinaryResultSubType(uint8_t Operator, uint8_t LeftType, uint8_t LeftSubType,
                            uint8_t RightType, uint8_t RightSubType) noexcept;
// Sets a binary node's type, subtype, size and decimals from its Left and
// Right operands (nothing when either is missing).
void SetBinaryResultType(TExpToken& Node);

}  // namespace ordo
