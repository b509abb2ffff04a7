#pragma once
// A filter condition answered straight from a record's bytes.
//
// Most filters a user sets compare columns of fixed width with numbers
// ("CodNivel = 3", "Fecha >= '2001-02-03' AND CodTema <> 7"). When every leaf
// of a condition is such a comparison, between a column kept at the same
// place in every record and a non-NULL constant of the column's own numeric
// type (or any integer type against an integer column), joined by AND and OR, TPlacedCondition compiles it once into a flat
// list of steps and answers each record by reading the column bytes where
// they lie: no column reader, token or callback per record.
//
// The answers are those EvaluateCondition gives with a column placer that
// places the same bytes. A record where a column the answer depends on is
// NULL is left to it (Unknown): NULL follows the language's rules there.

#include <cstdint>
#include <vector>

#include "engine/expr/exp_token.h"
#include "engine/expr/sql_services.h"

namespace ordo {

// Where a column's value lies in every record of a table: its bytes from
// ValueOffset on (Size of them) and, when HasNullFlag, a flag byte at
// NullFlagOffset that is zero for NULL.
struct TFixedColumnPlace {
  uint32_t ValueOffset = 0;
  uint32_t Size = 0;
  bool HasNullFlag = false;
  uint32_t NullFlagOffset = 0;
};

// Tells where a column node (kind 4, FieldNo and type set) lies in every
// record; False when the column is not kept at a fixed place.
using TColumnLayout = bool (*)(TExpressionOwner* owner, const TExpToken& column,
                               TFixedColumnPlace& place);

class TPlacedCondition {
 public:
  enum class TAnswer : uint8_t { Fails, Holds, Unknown };

  // Compiles tree (a type-checked condition); False, and nothing compiled,
  // when it holds anything but the comparisons above joined by AND and OR,
  // or more than kMaxSteps nodes.
  bool Compile(const TExpToken& tree, TExpressionOwner* owner, TColumnLayout layout);
  bool IsCompiled() const { return !steps_.empty(); }

  // The condition for one record buffer (which holds every placed column).
  TAnswer Evaluate(const uint8_t* record) const { return Answer(root_, record); }

  // Whether every byte Evaluate reads (null flags and values) lies at
  // offsets from..to - 1 of the record.
  bool ReadsWithin(uint32_t from, uint32_t to) const;

  static constexpr size_t kMaxSteps = 64;

 private:
  enum : uint8_t { kCompare, kAnd, kOr };
  struct TStep {
    uint8_t Kind = kCompare;
    uint8_t Op = 0;  // comparison code, read column op constant or constant op column
    uint8_t Type = 0;
    bool ColumnLeft = true;
    bool HasNullFlag = false;
    uint32_t NullFlagOffset = 0;
    uint32_t ValueOffset = 0;
    uint32_t Left = 0;  // AND, OR: the steps of the operands
    uint32_t Right = 0;
    int64_t Integer = 0;  // the constant, as the comparison reads it
    double Float = 0;
  };

  bool Add(const TExpToken* node, TExpressionOwner* owner, TColumnLayout layout, uint32_t& at);
  TAnswer Answer(uint32_t at, const uint8_t* record) const;

  std::vector<TStep> steps_;
  uint32_t root_ = 0;
};

}  // namespace ordo
