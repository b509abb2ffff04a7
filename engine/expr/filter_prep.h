#pragma once
// Preparation of a type-checked filter tree into the copy a cursor keeps
// and evaluates for every record.
//
// Constant subtrees are computed once. A constant compared with a column (or
// any operand with columns) is converted to that operand's type only when
// the conversion keeps its value exactly; otherwise it keeps its own type
// and the comparison stays exact (IntCol = 2.5 matches nothing). String
// comparisons that a prefix answers ("Name = 'Smi*'", "Name LIKE 'Smi%'"),
// and = and <> under the ignore-case option, become partial comparison
// nodes (kind 3) with PrefixLength and NoCase.
//
// The input tree is left untouched; the result belongs to the caller, who
// frees it with FreeExpressionTree.

#include <cstdint>

#include "engine/expr/evaluator.h"
#include "engine/expr/exp_token.h"

namespace ordo {

TExpToken* PrepareFilterTree(const TExpToken* node, TExpressionOwner* owner,
                             TColumnReader columnReader, uint16_t languageId, uint16_t sortId,
                             bool caseInsensitive, bool noPartialCompare);

// The value of constantTree (which holds no column reference) as a new
// constant token, converted to columnNode's type, subtype, size and
// decimals when that conversion is exact; a NULL or string value, a value
// already of the column's type, or one that would change in the column's
// type keeps its own type.
TExpToken* EvaluateConstantAs(const TExpToken* columnNode, const TExpToken* constantTree,
                              TExpressionOwner* owner, TColumnReader columnReader,
                              uint16_t languageId, uint16_t sortId);

}  // namespace ordo
