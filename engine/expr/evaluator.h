#pragma once
// Evaluation of a type-checked expression tree for one record.
//
// EvaluateExpression walks the tree, asks the caller's column reader for the
// value of every column reference, applies the operators (comparison.h,
// arithmetic.h), the built-in functions, LIKE, IN and BETWEEN, and returns a
// new pooled token of kind constant (a sub-select node comes back as kind
// column with its query). The caller disposes the token. Every intermediate
// token comes from the shared pool and goes back to it, so repeated
// evaluation allocates nothing once the pool is warm.
//
// AND and OR evaluate their right operand first and skip the left one when
// the right decides; IF, IFNULL and COALESCE evaluate only the branch they
// return; BETWEEN reads its high bound only when the low bound holds.
//
// What the evaluator needs of a cursor (full-text search of a field, the
// last auto-increment value, the record count of a sub-select's result) it
// reaches through the interfaces below, which the cursor and the SQL engine
// implement.

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/expr/exp_token.h"
#include "engine/expr/sql_services.h"

namespace ordo {

// The services of a cursor that expressions call.
class TEvaluationCursor {
 public:
  virtual ~TEvaluationCursor() = default;
  // Whether the text of field fieldNo matches the full-text search text.
  virtual bool TextSearch(uint16_t fieldNo, std::string_view searchText,
                          std::string_view columnText) = 0;
  // How many times the search text's words occur in the field's text.
  virtual int32_t TextOccurs(uint16_t fieldNo, std::string_view searchText,
                             std::string_view columnText) = 0;
  // The last auto-increment value the cursor's table handed out.
  virtual int32_t GetLastAutoIncValue() = 0;
  // The number of records the cursor shows.
  virtual int64_t GetRecordCount() = 0;
};

// Mixed into the objects that a column reader stores in a token's
// SourceTable: an SQL source table (IsSqlSourceTable True) gives its cursor;
// a filter's cursor stands for itself through an object answering False.
// TEXTSEARCH and TEXTOCCURS use either; LASTAUTOINC and IDENT_CURRENT only an
// SQL source table.
class TEvaluationSource {
 public:
  virtual ~TEvaluationSource() = default;
  virtual TEvaluationCursor* SourceCursor() = 0;
  virtual bool IsSqlSourceTable() const = 0;
};

// Mixed into a TDataQuery that serves IN (SELECT ...): the result cursor that
// FilterSubSelectResult filters (its record count decides the predicate).
class TSubSelectResult {
 public:
  virtual ~TSubSelectResult() = default;
  virtual TEvaluationCursor* ResultCursor() = 0;
};

// Fills a column token (kind 4, FieldNo and type set) with the value of the
// current record: its Value, ValueSize and IsNull (strings: text length + 1,
// zero-terminated), and for full-text search its SourceTable.
// recordContext is whatever the reader understands (a record buffer). The
// reader goes by FieldNo and SourceTable: under EvaluateCondition the token
// it fills carries the column node's field number, source table, type,
// subtype, size and decimals, but not its texts.
using TColumnReader = void (*)(TExpressionOwner* owner, void* recordContext, TExpToken& token);

// Where a column's stored value lies in the record a condition is evaluated
// over: the bytes a column reader would copy into the column's token (Size
// of them) and whether the value is NULL.
struct TColumnBytes {
  const uint8_t* Value = nullptr;
  uint32_t Size = 0;
  bool IsNull = false;
};

// Tells where the value of a column node (kind 4, FieldNo and type set) lies
// in recordContext, for callers whose records hold their values in place;
// False sends the column to the column reader (a BLOB, say). A comparison of
// such a column with a constant of the column's own numeric type is then
// answered from those bytes, with the answer the column reader's token
// would give.
using TColumnPlacer = bool (*)(TExpressionOwner* owner, void* recordContext,
                               const TExpToken& column, TColumnBytes& bytes);

// The value of node for one record as a new pooled token. Without a column
// reader a column reference raises 11949, except a string constant that the
// type check resolved as a column name, which keeps its own text.
TExpToken* EvaluateExpression(const TExpToken* node, void* recordContext, TExpressionOwner* owner,
                              TColumnReader columnReader, uint16_t languageId, uint16_t sortId);

// Whether a condition holds for one record (its 16-bit value is not zero):
// the entry point of filters. It gives the same answer as testing the token
// of EvaluateExpression, but AND, OR, NOT, comparisons, LIKE, IN lists and
// BETWEEN over columns and constants are answered without result tokens:
// constants are read in place and columns through scratch tokens kept per
// thread.
bool EvaluateCondition(const TExpToken* node, void* recordContext, TExpressionOwner* owner,
                       TColumnReader columnReader, uint16_t languageId, uint16_t sortId);
// The same, with comparisons of placed columns answered from the record.
bool EvaluateCondition(const TExpToken* node, void* recordContext, TExpressionOwner* owner,
                       TColumnReader columnReader, TColumnPlacer columnPlacer,
                       uint16_t languageId, uint16_t sortId);

// Gives a pooled token back on every path.
struct TTokenDeleter {
  void operator()(TExpToken* token) const noexcept { DisposeExpToken(token); }
};
using TTokenHolder = std::unique_ptr<TExpToken, TTokenDeleter>;

}  // namespace ordo
