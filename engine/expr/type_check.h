#pragma once
// Binding and type checking of expression trees.
//
// CheckExpressionTypes walks a parsed tree once before it is evaluated: it
// links every node to its parent, resolves column names through the
// caller's resolver (string constants too, where ResolveStrings allows),
// gives every node its final data type, subtype, size and decimals, converts
// quoted date and time literals that meet date and time operands, refuses
// operand types an operator or function does not accept, checks CAST data
// type arguments, creates the source tables of LASTAUTOINC/IDENT_CURRENT
// inside SQL statements, and turns boolean columns and functions that stand
// alone as conditions into comparisons with TRUE.
//
// Every error is the engine error ErrorCode with a message of at most 255
// characters ending with " in " and ContextName (ErrorTableName as the table
// context, ErrorContext as the database context). Checking a tree a second
// time changes nothing and creates no further source table.

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/expr/exp_token.h"
#include "engine/expr/sql_services.h"

namespace ordo {

// The caller's column lookup: given a node with ColumnName (and maybe
// TableName) it fills FieldNo, DataType, SubType, ValueSize (SetValueSize)
// and Decimals and returns True, or returns False when no column has that
// name. The SQL engine's resolver also fills TableName and SourceTable.
using TColumnResolver = bool (*)(TExpressionOwner* resolverSelf, TExpToken* node);

void CheckExpressionTypes(uint16_t errorCode, std::string_view errorContext,
                          std::string_view errorTableName, bool resolveStrings,
                          bool conditionContext, TColumnResolver resolver,
                          TExpressionOwner* resolverSelf, TExpToken* parent, TExpToken* node,
                          std::string_view contextName);

// Checks the size, scale and BLOB-type arguments that ParseDataType stored in
// Node (arguments 1 and 2; argument 0 is a CAST operand when present) and
// sets ValueSize, Decimals and SubType.
void CheckDataTypeArguments(uint16_t errorCode, std::string_view errorContext,
                            std::string_view errorTableName, TExpToken* node,
                            std::string_view contextName);

// The common result rule of IF and IFNULL (firstIndex 1) and COALESCE (0).
void CheckResultArguments(std::string_view functionName, uint16_t errorCode,
                          std::string_view errorContext, bool wrapBoolean, TExpToken* node,
                          int32_t firstIndex, std::string_view contextName,
                          std::string_view errorTableName);

// Turns a boolean node in place into the comparison "= TRUE" of a copy of
// itself; the node keeps its place in the tree and its Parent.
void WrapAsTrueComparison(TExpToken* node);

}  // namespace ordo
