/*
 * Builds a second tree from a filter, node by node, computing column-free operands on the way and
 * turning some string tests into prefix comparisons. PrepareFilterTree checks the depth, then
 * starts a recursion on a TPrepare that carries the options: Prepare copies one node and leaves
 * comparisons and predicates to Comparison and Predicate. PrepareOrFold decides for an operand
 * whether to recurse or to compute it through EvaluateConstantAs. Each finished child is attached
 * to its parent before the next is built, so the holder in Prepare can release a half-built tree
 * when a later operand raises.
 */
#include "engine/expr/filter_prep.h"

#include <algorithm>
#include <cstring>

#include "engine/expr/value_access.h"
#include "engine/expr/value_conversion.h"
#include "engine/files/engine_error.h"
#include "engine/files/field_types.h"

namespace ordo {

namespace {

// Returns the pointer it checked, so the test can sit inside the call that dereferences the child.
const TExpToken* Need(const TExpToken* child) {
  if (child == nullptr)
    RaiseEngineError(ORDO_INVALIDFILTER, {.Message = "Malformed expression tree"});
  return child;
}

bool IsStringConstant(const TExpToken* t) {
  return t != nullptr && t->Kind == ekConstant && t->DataType == eftString;
}

// The number of characters of a string constant (NULL: none).
size_t TextLength(const TExpToken& t) {
  return values::TextLength(t);
}

struct TPrepare {
  TExpressionOwner* Owner;
  TColumnReader Reader;
  uint16_t LanguageId;
  uint16_t SortId;
  bool CaseInsensitive;
  bool NoPartialCompare;

  // A subtree with a column reference is prepared; one without is computed
  // once (converted to Against's type where that is exact).
  TExpToken* PrepareOrFold(const TExpToken* against, const TExpToken* node) const {
    Need(node);
    if (HasColumnReference(node)) return Prepare(node);
    return EvaluateConstantAs(against, node, Owner, Reader, LanguageId, SortId);
  }

  TExpToken* Prepare(const TExpToken* node) const;
  void Comparison(const TExpToken* node, TExpToken* r) const;
  void Predicate(const TExpToken* node, TExpToken* r) const;
};

// Links both ways, since Prepare returns its node with a null Parent. For an argument list the
// caller pushes a null entry first, because slot must refer to an existing element.
void Attach(TExpToken* parent, TExpToken*& slot, TExpToken* child) {
  slot = child;
  child->Parent = parent;
}

void TPrepare::Comparison(const TExpToken* node, TExpToken* r) const {
  Attach(r, r->Left, Prepare(Need(node->Left)));
  // The left operand supplies the target type: in Qty = 2 + 3 the right side becomes the integer
  // constant 5.
  Attach(r, r->Right, PrepareOrFold(node->Left, Need(node->Right)));
  TExpToken* constant = r->Right;
  // Only the right operand is examined, and only for = and <>; in Name > 'Smith*' the '*' stays an
  // ordinary character.
  if (!IsStringConstant(constant) || (node->Code != eoEqual && node->Code != eoNotEqual)) return;
  const size_t length = TextLength(*constant);
  const bool star = length > 0 && constant->Value[length - 1] == '*';
  if (!star && !CaseInsensitive) return;
  r->Kind = ekPartial;
  r->NoCase = CaseInsensitive;
  // 'Smith*' has length 6 and gives a prefix of 5. A lone '*', or any '*' under NoPartialCompare,
  // gives 0, and the text then keeps its '*'.
  r->PrefixLength = star && !NoPartialCompare ? static_cast<int32_t>(length) - 1 : 0;
  if (r->PrefixLength > 0) {
    // The prefix without its '*'.
    constant->Value[length - 1] = 0;
    // ValueSize counts the terminating zero: 'Smith*' becomes five characters plus one zero byte,
    // 6.
    constant->ValueSize = static_cast<int32_t>(length);
  }
}

void TPrepare::Predicate(const TExpToken* node, TExpToken* r) const {
  const TExpToken* tested = Need(node->GetArgument(0));
  r->Arguments.push_back(nullptr);
  Attach(r, r->Arguments[0], Prepare(tested));
  switch (node->Code) {
    case eoLike:
    case eoNotLike: {
      r->Arguments.push_back(nullptr);
      Attach(r, r->Arguments[1], PrepareOrFold(tested, node->GetArgument(1)));
      TExpToken* pattern = r->Arguments[1];
      // A pattern that depends on the record, or is NULL, leaves the node a LIKE with both
      // arguments attached.
      if (!IsStringConstant(pattern) || pattern->IsNull) return;
      const std::string_view text(reinterpret_cast<const char*>(pattern->Value),
                                  TextLength(*pattern));
      // A lone '%' would leave an empty prefix, and '_' matches any one character, which a prefix
      // cannot express.
      if (text.size() < 2 || text.find('_') != std::string_view::npos) return;
      if (std::count(text.begin(), text.end(), '%') != 1 || text.back() != '%') return;
      // 'abc%' is the prefix comparison = 'abc'.
      r->Kind = ekPartial;
      r->Code = node->Code == eoLike ? eoEqual : eoNotEqual;
      r->PrefixLength = static_cast<int32_t>(text.size()) - 1;
      // This writes into the token that folding created, so the pattern in the input tree keeps
      // its '%'.
      pattern->Value[text.size() - 1] = 0;
      pattern->ValueSize = static_cast<int32_t>(text.size());
      r->Left = r->Arguments[0];
      r->Right = pattern;
      // Both nodes now hang from Left and Right; keeping them in the list too would give each two
      // owners.
      r->Arguments.clear();
      return;
    }
    case eoInSubSelect:
    case eoNotInSubSelect:
      // These arguments go through Prepare, not PrepareOrFold, so none of them is evaluated during
      // preparation.
      for (int32_t i = 1; i < node->ArgumentCount(); ++i) {
        r->Arguments.push_back(nullptr);
        Attach(r, r->Arguments.back(), Prepare(Need(node->GetArgument(i))));
      }
      return;
    default:
      // IN lists and BETWEEN: items and bounds in the tested value's type.
      for (int32_t i = 1; i < node->ArgumentCount(); ++i) {
        r->Arguments.push_back(nullptr);
        Attach(r, r->Arguments.back(), PrepareOrFold(tested, node->GetArgument(i)));
      }
      return;
  }
}

TExpToken* TPrepare::Prepare(const TExpToken* node) const {
  TExpTreeHolder result(NewExpToken());
  TExpToken* r = result.get();
  r->Assign(*node);
  // The links are cleared before any child is attached, so the copy never points into the input
  // tree.
  r->Parent = nullptr;
  r->Left = r->Right = r->Third = nullptr;
  r->Arguments.clear();
  switch (node->Kind) {
    case ekUnary:
      Attach(r, r->Left, Prepare(Need(node->Left)));
      break;
    case ekBinary:
      if (IsComparisonCode(node->Code)) {
        Comparison(node, r);
      } else {
        Attach(r, r->Left, Prepare(Need(node->Left)));
        Attach(r, r->Right, Prepare(Need(node->Right)));
      }
      break;
    // A node that is already partial keeps its copied PrefixLength and NoCase; only its operands
    // are prepared.
    case ekPartial:
      Attach(r, r->Left, Prepare(Need(node->Left)));
      Attach(r, r->Right, Prepare(Need(node->Right)));
      break;
    case ekFunction:
      for (int32_t i = 0; i < node->ArgumentCount(); ++i) {
        const TExpToken* a = Need(node->GetArgument(i));
        r->Arguments.push_back(nullptr);
        // The argument serves as its own type source, so a folded one is not pulled towards the
        // type of a neighbour.
        Attach(r, r->Arguments.back(), PrepareOrFold(a, a));
      }
      break;
    case ekPredicate:
      Predicate(node, r);
      break;
    default:
      break;  // columns, constants, value lists, sub-selects: the copy
  }
  return result.release();
}

}  // namespace

TExpToken* PrepareFilterTree(const TExpToken* node, TExpressionOwner* owner,
                             TColumnReader columnReader, uint16_t languageId, uint16_t sortId,
                             bool caseInsensitive, bool noPartialCompare) {
  if (node == nullptr) return nullptr;
  // Measured first, because Prepare calls itself once per level and would use stack in proportion
  // to the depth.
  if (ExpressionTreeDepth(node) > kMaxExpressionDepth)
    RaiseEngineError(ORDO_INVALIDFILTER, {.Message = "Expression nested too deeply"});
  const TPrepare p{owner, columnReader, languageId, sortId, caseInsensitive, noPartialCompare};
  return p.Prepare(node);
}

TExpToken* EvaluateConstantAs(const TExpToken* columnNode, const TExpToken* constantTree,
                              TExpressionOwner* owner, TColumnReader columnReader,
                              uint16_t languageId, uint16_t sortId) {
  // No record is passed, which is why the tree must be free of column references.
  TTokenHolder v(
      EvaluateExpression(constantTree, nullptr, owner, columnReader, languageId, sortId));
  if (columnNode == nullptr || v->IsNull || v->DataType == eftString ||
      v->DataType == columnNode->DataType)
    return v.release();
  uint8_t converted[kConvertBufferSize] = {};
  // Only an exact conversion is kept: a constant that would change in the
  // column's type (2.5 in an integer column) keeps its own type, so the
  // prepared filter answers exactly as the unprepared expression.
  if (!ConvertNumericValue(*v, v->Value, *columnNode, converted)) return v.release();
  // The clamp keeps the copy within the buffer, whatever size the column node states.
  const int32_t size = std::clamp(columnNode->ValueSize, 0, static_cast<int32_t>(sizeof converted));
  v->SetValueBytes(converted, size);
  v->DataType = columnNode->DataType;
  v->SubType = columnNode->SubType;
  v->Decimals = columnNode->Decimals;
  return v.release();
}

}  // namespace ordo
