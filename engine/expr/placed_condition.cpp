/*
 * Turns a filter tree into a flat vector of steps and answers records from those steps alone.
 * Compile has Add walk the tree, checking each node and storing a constant already converted for
 * comparison, so that Answer only has to read the column's side. Steps refer to each other by
 * index in steps_, and Answer starts at root_ and recurses through them. Answer indexes steps_
 * without a check, so Compile must have succeeded first.
 */
#include "engine/expr/placed_condition.h"

#include "engine/expr/comparison.h"
#include "engine/expr/value_access.h"

namespace ordo {

bool TPlacedCondition::Compile(const TExpToken& tree, TExpressionOwner* owner,
                               TColumnLayout layout) {
  steps_.clear();
  root_ = 0;
  if (layout == nullptr || !Add(&tree, owner, layout, root_)) {
    // Add may have pushed steps before it met a node it refuses. They are dropped because
    // IsCompiled takes a non-empty steps_ for success.
    steps_.clear();
    return false;
  }
  return true;
}

bool TPlacedCondition::Add(const TExpToken* node, TExpressionOwner* owner, TColumnLayout layout,
                           uint32_t& at) {
  // The limit counts AND and OR nodes as well as comparisons: 20 comparisons joined by OR take 39
  // steps, 40 would take 79 and are refused. It also bounds the recursion here and in Answer.
  if (node == nullptr || node->Kind != ekBinary || steps_.size() >= kMaxSteps) return false;
  const uint8_t code = node->Code & 0x7F;
  if (code == eoAnd || code == eoOr) {
    at = static_cast<uint32_t>(steps_.size());
    steps_.push_back({.Kind = code == eoAnd ? kAnd : kOr});
    // The operands' indexes go into locals and are stored afterwards by index, since the nested
    // calls push to steps_ and may move its elements.
    uint32_t left = 0;
    uint32_t right = 0;
    if (!Add(node->Left, owner, layout, left) || !Add(node->Right, owner, layout, right))
      return false;
    steps_[at].Left = left;
    steps_[at].Right = right;
    return true;
  }
  if (!IsComparisonCode(code) || node->Left == nullptr || node->Right == nullptr) return false;
  const TExpToken& l = *node->Left;
  const TExpToken& r = *node->Right;
  const bool columnLeft = l.Kind == ekColumn && r.Kind == ekConstant;
  if (!columnLeft && !(l.Kind == ekConstant && r.Kind == ekColumn)) return false;
  const TExpToken& column = columnLeft ? l : r;
  const TExpToken& constant = columnLeft ? r : l;
  const uint8_t type = column.DataType;
  // Values of one numeric type, or integers of any two widths (both compare
  // as 64-bit integers).
  const bool integers = values::IsIntegerType(type) && values::IsIntegerType(constant.DataType);
  if (constant.IsNull || NumericWidth(type) == 0 || (constant.DataType != type && !integers))
    return false;
  TFixedColumnPlace place;
  // Only a value holding its type's whole width, as the placed comparison
  // of the evaluator takes it.
  if (!layout(owner, column, place) || place.Size < NumericWidth(type) ||
      place.Size > static_cast<uint32_t>(kMaxExpValueSize))
    return false;
  TStep step{.Kind = kCompare,
             .Op = code,
             .Type = type,
             .ColumnLeft = columnLeft,
             .HasNullFlag = place.HasNullFlag,
             .NullFlagOffset = place.NullFlagOffset,
             .ValueOffset = place.ValueOffset};
  const int32_t size = values::ReadableSize(constant);
  if (ComparesAsFloat(type)) {
    step.Float = ComparableFloat(constant.Value, size);
  } else {
    // Read by the constant's own type, while Answer reads the column by the column's type. Both
    // become int64_t, so their widths may differ.
    step.Integer = ComparableInteger(constant.DataType, constant.Value, size);
  }
  at = static_cast<uint32_t>(steps_.size());
  steps_.push_back(step);
  return true;
}

bool TPlacedCondition::ReadsWithin(uint32_t from, uint32_t to) const {
  for (const TStep& step : steps_) {
    if (step.Kind != kCompare) continue;
    if (step.HasNullFlag && (step.NullFlagOffset < from || step.NullFlagOffset >= to)) return false;
    // Summed in 64 bits so that a large offset cannot wrap round. A four-byte value at offset 1
    // ends at 5, which fits when to is 5.
    const uint64_t end = uint64_t(step.ValueOffset) + NumericWidth(step.Type);
    if (step.ValueOffset < from || end > to) return false;
  }
  return true;
}

TPlacedCondition::TAnswer TPlacedCondition::Answer(uint32_t at, const uint8_t* record) const {
  const TStep& step = steps_[at];
  if (step.Kind == kCompare) {
    if (step.HasNullFlag && record[step.NullFlagOffset] == 0) return TAnswer::Unknown;
    const uint8_t* value = record + step.ValueOffset;
    const auto width = static_cast<int32_t>(NumericWidth(step.Type));
    bool holds;
    if (ComparesAsFloat(step.Type)) {
      const double v = ComparableFloat(value, width);
      // Op is kept as written, so the operands must keep their order: for "5 > Qty" the constant
      // is passed first.
      holds = step.ColumnLeft ? ValuesHold(step.Op, v, step.Float)
                              : ValuesHold(step.Op, step.Float, v);
    } else {
      const int64_t v = ComparableInteger(step.Type, value, width);
      holds = step.ColumnLeft ? ValuesHold(step.Op, v, step.Integer)
                              : ValuesHold(step.Op, step.Integer, v);
    }
    return holds ? TAnswer::Holds : TAnswer::Fails;
  }
  // As the evaluator: the right operand first, the left only when the
  // right does not decide.
  const TAnswer right = Answer(step.Right, record);
  // An unknown right operand ends the matter even where the left would decide: "Qty = 3 AND Price
  // < 1.5" with a NULL Price is Unknown though Qty is 5.
  if (right == TAnswer::Unknown) return right;
  if (step.Kind == kAnd ? right == TAnswer::Fails : right == TAnswer::Holds) return right;
  // The right operand was true under AND or false under OR, so the left one's answer is the
  // result.
  return Answer(step.Left, record);
}

}  // namespace ordo
