/*
 * Checks an expression tree from the operands up, storing result types, sizes and decimals in its
 * nodes and raising an engine error at the first mismatch. Check links a node to its parent, then
 * goes by the node's kind and visits the operands before their types are read. The tree is
 * rewritten on the way: string constants may become columns, quoted texts may become dates, and
 * booleans standing as conditions become comparisons with True. All this happens inside the
 * existing nodes, so pointers to them stay valid although a node's kind may change.
 */
#include "engine/expr/type_check.h"

#include <algorithm>
#include <cstring>

#include "engine/expr/operator_types.h"
#include "engine/expr/value_conversion.h"
#include "engine/files/engine_error.h"
#include "engine/files/field_types.h"
#include "platform/ascii_case.h"

namespace ordo {

namespace {

// A value shorter than four bytes reads as 0, so the callers' range tests decide: a length of 0 is
// refused, while a scale of 0 passes.
int32_t Int32Value(const TExpToken* n) {
  int32_t v = 0;
  if (n->ValueSize >= 4) std::memcpy(&v, n->Value, 4);
  return v;
}

// The settings of one check, passed down unchanged.
struct TCheck {
  // The views are borrowed, so a TCheck must not outlive the call that builds it. The resolve and
  // condition flags are parameters instead, because they change from one argument to the next.
  uint16_t ErrorCode;
  std::string_view ErrorContext;
  std::string_view ErrorTableName;
  TColumnResolver Resolver;
  TExpressionOwner* Self;
  std::string_view ContextName;

  [[noreturn]] void Raise(std::string_view message) const {
    // RaiseIn appends the context name before this cut to 255 characters, so a message that quotes
    // a long operand can lose the name at its end.
    std::string m(message.substr(0, std::min<size_t>(message.size(), 255)));
    RaiseEngineError(ErrorCode, {.Table = ErrorTableName, .Database = ErrorContext, .Message = m});
  }
  // message + " in " + context name
  [[noreturn]] void RaiseIn(std::string_view message) const {
    std::string m(message);
    m += " in ";
    m += ContextName;
    Raise(m);
  }

  void Check(bool resolveStrings, bool conditionContext, TExpToken* parent, TExpToken* node,
             int32_t depth) const;
  void CheckUnary(bool rs, bool cc, TExpToken* node, int32_t depth) const;
  void CheckBinary(bool rs, bool cc, TExpToken* node, int32_t depth) const;
  void CheckFunction(bool rs, bool cc, TExpToken* node, int32_t depth) const;
  void CheckPredicate(bool rs, bool cc, TExpToken* node, int32_t depth) const;
  TExpToken* Arg(TExpToken* node, int32_t i) const;
  void ConvertDateLiteral(TExpToken* target, const TExpToken* like) const;
};

const char* KindWord(const TExpToken* n) {
  switch (n->Kind) {
    case ekUnary:
    case ekBinary:
      return "expression";
    case ekColumn:
      return "column";
    case ekConstant:
      return "constant";
    case ekFunction:
      return "function";
    default:
      return "";
  }
}

// Relies on the Saved fields, which Check fills before it calls the resolver. Text is not changed
// by a resolution here, so it needs no restoring.
void RevertToConstant(TExpToken* n) {
  n->Kind = ekConstant;
  n->ColumnName.clear();
  n->DataType = n->SavedType;
  n->SubType = n->SavedSubType;
  n->SetValueSize(n->SavedSize);
  n->Decimals = n->SavedDecimals;
}

// A boolean counts as a condition when it is the root or a direct operand of NOT, AND or OR. Below
// another parent, such as '=', it is a plain value.
bool IsConditionParent(const TExpToken* parent) {
  return parent == nullptr ||
         ((parent->Kind == ekUnary || parent->Kind == ekBinary) &&
          (parent->Code == eoNot || parent->Code == eoAnd || parent->Code == eoOr));
}

// The boolean-condition rule of column references, CAST and TEXTSEARCH.
void ApplyConditionRule(TExpToken* node, bool conditionContext) {
  // In Active AND Qty > 1, the column Active hangs below AND and becomes Active = True. In Active
  // = True its parent is '=', so it is left alone; this also keeps a second check from wrapping
  // the same column again.
  if (node->DataType == eftBoolean && conditionContext && IsConditionParent(node->Parent))
    WrapAsTrueComparison(node);
}

void SetResult(TExpToken* node, uint8_t type, uint8_t subType, int32_t size, uint8_t decimals) {
  node->DataType = type;
  node->SubType = subType;
  node->SetValueSize(size);
  node->Decimals = decimals;
}

void CopyResult(TExpToken* node, const TExpToken* from) {
  SetResult(node, from->DataType, from->SubType, from->ValueSize, from->Decimals);
}

}  // namespace

// Raises instead of returning null, so code after a call may index Arguments directly. Some
// callers use it just for the error, with an index they know to be absent.
TExpToken* TCheck::Arg(TExpToken* node, int32_t i) const {
  TExpToken* a = node->GetArgument(i);
  if (a == nullptr)
    RaiseIn("Missing argument of " + platform::AsciiUpperCase(node->Text) + " function");
  return a;
}

// Taking over the type, size and decimals of the other operand lets the operator test that follows
// in the callers see two like types.
void TCheck::ConvertDateLiteral(TExpToken* target, const TExpToken* like) const {
  if (!ConvertDateTimeText(*target, like->DataType))
    RaiseIn("Date, time, or timestamp expression expected, instead found '" + target->Text + "'");
  target->DataType = like->DataType;
  target->SetValueSize(like->ValueSize);
  target->Decimals = like->Decimals;
}

void TCheck::Check(bool rs, bool cc, TExpToken* parent, TExpToken* node, int32_t depth) const {
  if (node == nullptr) return;
  if (depth > kMaxExpressionDepth + 8) RaiseIn("Expression too deeply nested");
  // Must be set before anything else is done with the node, since the condition rule reads it.
  node->Parent = parent;

  // String constants that name columns.
  if (rs && node->Kind == ekConstant && node->DataType == eftString && !node->IsParam) {
    // ColumnName serves the lookup and is cut to the short string limit, while Text keeps the
    // whole literal. An empty text or "*" is not looked up.
    node->ColumnName = node->Text.substr(0, std::min(node->Text.size(), kExpShortStringMax));
    if (!node->ColumnName.empty() && node->ColumnName != "*") {
      // Saved before the resolver can overwrite them, both for a refusal just below and for
      // CheckBinary, which may turn the column back into a text later.
      node->SavedType = node->DataType;
      node->SavedSubType = node->SubType;
      node->SavedSize = node->ValueSize;
      node->SavedDecimals = node->Decimals;
      if (Resolver != nullptr && Resolver(Self, node)) {
        node->Kind = ekColumn;
        node->FromStringConstant = true;
      } else {
        // A refusing resolver may have touched the fields; the constant keeps
        // its own.
        RevertToConstant(node);
      }
    } else {
      node->ColumnName.clear();
    }
    if (node->Kind == ekConstant) return;
    // A resolved string constant is a column: the condition rule applies.
    ApplyConditionRule(node, cc);
    // Leaving here keeps the switch from resolving the column a second time, or from checking the
    // comparison that the condition rule may just have made of it.
    return;
  }

  switch (node->Kind) {
    case ekUnary:
      CheckUnary(rs, cc, node, depth);
      break;
    case ekBinary:
      CheckBinary(rs, cc, node, depth);
      break;
    case ekColumn:
      // A "*" stays unresolved. COUNT can take it because it does not look at its operand's type.
      if (node->ColumnName == "*" || Resolver == nullptr) return;
      if (!Resolver(Self, node))
        Raise("Invalid column name '" + node->ColumnName + "' or table correlation name '" +
              node->TableName + "' specified in " + std::string(ContextName));
      ApplyConditionRule(node, cc);
      break;
    case ekSubSelect: {
      // A sub-select used as a value may have one column only. The binding below has to come
      // before the parent compares types, and a node without a query fails with the same message
      // as a refused binding.
      if (node->SubQuery != nullptr && node->SubQuery->SelectColumnCount() > 1)
        RaiseIn("More than 1 column for sub-select  specified");
      if (node->SubQuery == nullptr || !node->SubQuery->BindSubSelectColumn(node))
        Raise("Invalid column name '" + node->ColumnName + "' or table correlation name '" +
              node->TableName + "' specified in " + std::string(ContextName));
      break;
    }
    case ekFunction:
      CheckFunction(rs, cc, node, depth);
      break;
    case ekPredicate:
      CheckPredicate(rs, cc, node, depth);
      break;
    default:
      break;
  }
}

void TCheck::CheckUnary(bool rs, bool cc, TExpToken* node, int32_t depth) const {
  TExpToken* operand = node->Left;
  if (operand == nullptr) RaiseIn("Type mismatch between '" + node->Text + "' operator and ''");
  // The operand's type may still change here, for instance when a quoted name becomes a column, so
  // the operator is tested only afterwards.
  Check(rs, cc, node, operand, depth + 1);
  operand = node->Left;
  if (!IsUnaryOperatorTypeValid(node->Code, operand->DataType))
    RaiseIn("Type mismatch between '" + node->Text + "' operator and '" + operand->Text + "'");
  node->DataType = UnaryResultType(node->Code, operand->DataType);
  node->SubType = UnaryResultSubType(node->Code, operand->DataType, operand->SubType);
  node->SetValueSize(operand->ValueSize);
  node->Decimals = operand->Decimals;
}

void TCheck::CheckBinary(bool rs, bool cc, TExpToken* node, int32_t depth) const {
  if (node->Left == nullptr || node->Right == nullptr)
    RaiseIn("Type mismatch between '" + node->Text + "' operator and ''");
  Check(rs, cc, node, node->Left, depth + 1);
  Check(rs, cc, node, node->Right, depth + 1);
  TExpToken* l = node->Left;
  TExpToken* r = node->Right;

  // Names that should stay texts: of two column sides, a side that was a
  // string constant turns back into that constant (the right one first).
  const auto columnOrFunction = [](const TExpToken* n) {
    return n->Kind == ekColumn || n->Kind == ekFunction;
  };
  if (columnOrFunction(l) && columnOrFunction(r) && HasColumnReference(l) &&
      HasColumnReference(r) && (IsComparisonCode(node->Code) || node->Code == eoAdd) &&
      node->JoinAnalysed == 0) {
    TExpToken* lc = FindColumnReference(l);
    TExpToken* rc = FindColumnReference(r);
    // With columns City and Name, both sides of 'City' = 'Name' have been resolved by now. The
    // right one goes back to the text 'Name' and the left one stays a column. Only one side
    // reverts, so a column is left to compare with.
    if (rc != nullptr && rc->FromStringConstant) {
      RevertToConstant(rc);
    } else if (lc != nullptr && lc->FromStringConstant) {
      RevertToConstant(lc);
    }
  }

  // Quoted date and time literals meeting a date, time or timestamp operand.
  if (l->Kind == ekConstant || r->Kind == ekConstant) {
    // Follows the step above because a side that has just gone back to a text can now be read as a
    // date literal, and precedes the operator test because that test reads the types set here.
    if (IsDateLikeType(l->DataType) && r->DataType == eftString) {
      ConvertDateLiteral(r, l);
    } else if (IsDateLikeType(r->DataType) && l->DataType == eftString) {
      ConvertDateLiteral(l, r);
    }
  }

  if (!IsOperatorTypeValid(node->Code, l->DataType, l->SubType, r->DataType, r->SubType))
    RaiseIn(std::string("Type mismatch between ") + KindWord(l) + " '" + l->Text + "' and " +
            KindWord(r) + " '" + r->Text + "'");
  SetBinaryResultType(*node);
}

void TCheck::CheckFunction(bool rs, bool cc, TExpToken* node, int32_t depth) const {
  const uint8_t code = node->Code;
  if (code < eoSum || code > eoIdentCurrent) return;
  const std::string name = platform::AsciiUpperCase(node->Text);
  const int32_t d = depth + 1;

  if (IsAggregateCode(code)) {
    TExpToken* a = Arg(node, 0);
    Check(rs, cc, node, a, d);
    a = node->Arguments[0];
    // COUNT accepts an operand of any type, so it leaves before the type tests.
    if (code == eoCount) {
      SetResult(node, eftInteger, 0, 4, 0);
      return;
    }
    const uint8_t t = a->DataType;
    // MIN and MAX also order texts, booleans and bytes.
    const bool ordered = (code == eoMin || code == eoMax) &&
                         (t == eftString || t == eftBoolean || t == eftBytes || t == eftVarBytes);
    if (!ordered &&
        !(t == eftDate || t == eftSmallInt || t == eftInteger || t == eftFloat || t == eftBCD ||
          t == eftTime || t == eftTimeStamp || t == eftWord || t == eftLargeInt))
      RaiseIn(name + " aggregate function " +
              "must contain a numeric, date, time, or timestamp expression");
    // MAX over a string column of size 21 is itself a string of size 21.
    CopyResult(node, a);
    return;
  }

  // A string result, or a memo result for a memo operand.
  const auto stringResult = [&](const TExpToken* from) {
    if (IsMemoType(from->DataType, from->SubType)) {
      SetResult(node, eftBlob, efsMemo, from->ValueSize, 0);
    } else {
      SetResult(node, eftString, node->SubType, from->ValueSize, 0);
    }
  };

  switch (code) {
    case eoUpper:
    case eoLower: {
      Check(rs, cc, node, Arg(node, 0), d);
      const TExpToken* a = node->Arguments[0];
      if (!IsStringLikeType(a->DataType, a->SubType))
        RaiseIn("Type mismatch between " + name + " function and function argument");
      stringResult(a);
      return;
    }
    case eoSubstring: {
      Check(rs, cc, node, Arg(node, 0), d);
      // Passing false keeps quoted texts from being looked up as columns; only the text argument
      // is open to that.
      Check(false, cc, node, Arg(node, 1), d);
      if (node->ArgumentCount() > 2) Check(false, cc, node, Arg(node, 2), d);
      const TExpToken* text = node->Arguments[0];
      if (!IsStringLikeType(text->DataType, text->SubType))
        RaiseIn("Expression argument of SUBSTRING function must be a string or memo");
      if (node->Arguments[1]->DataType != eftInteger)
        RaiseIn("FROM argument of SUBSTRING function must be an integer value");
      if (node->ArgumentCount() > 2 && node->Arguments[2]->DataType != eftInteger)
        RaiseIn("FOR argument of SUBSTRING function must be an integer value");
      stringResult(text);
      return;
    }
    case eoReplace: {
      // The subject is argument 2, behind the search and replacement texts. It alone receives rs,
      // so a quoted column name works there, while a search text 'City' stays a text even if such
      // a column exists.
      Check(rs, cc, node, Arg(node, 2), d);
      Check(false, cc, node, Arg(node, 0), d);
      Check(false, cc, node, Arg(node, 1), d);
      const TExpToken* subject = node->Arguments[2];
      if (!IsStringLikeType(subject->DataType, subject->SubType))
        RaiseIn("IN argument of REPLACE function must be a string or memo");
      if (node->Arguments[0]->DataType != eftString)
        RaiseIn("Type mismatch between REPLACE function and search string argument");
      if (node->Arguments[1]->DataType != eftString)
        RaiseIn("Type mismatch between REPLACE function and replacement string argument");
      stringResult(subject);
      return;
    }
    case eoPos:
    case eoOccurs: {
      Check(rs, cc, node, Arg(node, 1), d);
      Check(false, cc, node, Arg(node, 0), d);
      const TExpToken* subject = node->Arguments[1];
      if (!IsStringLikeType(subject->DataType, subject->SubType))
        RaiseIn("Type mismatch between " + name + " function and IN argument");
      if (node->Arguments[0]->DataType != eftString)
        RaiseIn("Type mismatch between " + name + " function and search string argument");
      SetResult(node, eftInteger, node->SubType, 4, 0);
      return;
    }
    case eoTrimLeading:
    case eoTrimTrailing:
    case eoTrimBoth: {
      // The trim character does not go through Check, which could turn it into a column, so its
      // parent link has to be set here.
      TExpToken* trimChar = Arg(node, 0);
      trimChar->Parent = node;
      Check(rs, cc, node, Arg(node, 1), d);
      const TExpToken* subject = node->Arguments[1];
      if (!IsStringLikeType(subject->DataType, subject->SubType))
        RaiseIn("FROM argument of TRIM function must be a string or memo");
      // One character and its terminator make two bytes; an empty text (1) and 'ab' (3) are
      // refused.
      if (trimChar->Kind != ekConstant || trimChar->DataType != eftString ||
          trimChar->ValueSize != 2)
        RaiseIn("Trim character argument of TRIM function must be a single character constant");
      stringResult(subject);
      return;
    }
    case eoLength: {
      Check(rs, cc, node, Arg(node, 0), d);
      const TExpToken* a = node->Arguments[0];
      if (!IsStringLikeType(a->DataType, a->SubType))
        RaiseIn("Type mismatch between LENGTH function and function argument");
      SetResult(node, eftInteger, node->SubType, 4, 0);
      return;
    }
    case eoCast: {
      Check(rs, cc, node, Arg(node, 0), d);
      const TExpToken* operand = node->Arguments[0];
      // These arguments describe the target type and are not checked as expressions, so they need
      // their parent link from here.
      for (int32_t i = 1; i < node->ArgumentCount(); ++i)
        if (node->Arguments[static_cast<size_t>(i)])
          node->Arguments[static_cast<size_t>(i)]->Parent = node;
      // A pair that does not convert would only ever give the target's zero
      // value: it is refused here (NULL and parameters excepted).
      const bool untyped = operand->DataType == 0 || operand->IsParam ||
                           (operand->Kind == ekConstant && operand->IsNull);
      if (!untyped && !IsConversionTypeValid(operand->DataType, node->DataType))
        RaiseIn(std::string("Type mismatch between ") + KindWord(operand) + " '" + operand->Text +
                "' and AS argument");
      // Sets the size that belongs to the target type. It must run before the condition rule,
      // which may move the CAST into a copy and leave a comparison in this node.
      CheckDataTypeArguments(ErrorCode, ErrorContext, ErrorTableName, node, ContextName);
      ApplyConditionRule(node, cc);
      return;
    }
    case eoExtractYear:
    case eoExtractMonth:
    case eoExtractWeek:
    case eoExtractDay:
    case eoExtractDayOfWeek:
    case eoExtractDayOfYear:
    case eoExtractHour:
    case eoExtractMinute:
    case eoExtractSecond: {
      Check(rs, cc, node, Arg(node, 0), d);
      if (!IsDateLikeType(node->Arguments[0]->DataType))
        RaiseIn("FROM argument of EXTRACT function must be a date, time, or timestamp");
      SetResult(node, eftInteger, node->SubType, 4, 0);
      return;
    }
    case eoIf:
    case eoIfNull: {
      // IFNULL types its tested value like IF's condition, without the
      // boolean requirement.
      Check(rs, true, node, Arg(node, 0), d);
      // Quoted names may become columns here even where rs is false. With cc false, boolean
      // columns within these arguments are not wrapped; CheckResultArguments decides about the
      // function as a whole, from its parent.
      Check(true, false, node, Arg(node, 1), d);
      Check(true, false, node, Arg(node, 2), d);
      if (code == eoIf && node->Arguments[0]->DataType != eftBoolean)
        RaiseIn("First expression argument of IF function must be a boolean type");
      CheckResultArguments(code == eoIf ? "IF" : "IFNULL", ErrorCode, ErrorContext, true, node, 1,
                           ContextName, ErrorTableName);
      return;
    }
    case eoCoalesce: {
      // Called for its error: without arguments the loop below would do nothing. Unlike the
      // results of IF, quoted texts in COALESCE stay texts.
      if (node->ArgumentCount() == 0) Arg(node, 0);
      for (int32_t i = 0; i < node->ArgumentCount(); ++i) Check(false, cc, node, Arg(node, i), d);
      CheckResultArguments("COALESCE", ErrorCode, ErrorContext, true, node, 0, ContextName,
                           ErrorTableName);
      return;
    }
    case eoAbs: {
      Check(rs, cc, node, Arg(node, 0), d);
      const TExpToken* a = node->Arguments[0];
      const uint8_t t = a->DataType;
      if (!(t == eftSmallInt || t == eftInteger || t == eftFloat || t == eftBCD || t == eftWord ||
            t == eftLargeInt))
        RaiseIn(
            "Expression argument of ABS function must be an integer, floating-point, or BCD type");
      CopyResult(node, a);
      return;
    }
    case eoRound: {
      Check(rs, cc, node, Arg(node, 0), d);
      const TExpToken* a = node->Arguments[0];
      if (a->DataType != eftFloat && a->DataType != eftBCD)
        RaiseIn("Expression argument of ROUND function must be a floating-point or BCD type");
      if (node->ArgumentCount() > 1) {
        // Like the trim character, the number of places bypasses Check. Its kind and type are
        // tested before Int32Value reads its bytes, and 0 and 32 are both accepted.
        TExpToken* places = Arg(node, 1);
        places->Parent = node;
        if (places->Kind != ekConstant || places->DataType != eftInteger)
          RaiseIn("Decimal places argument of ROUND function must be an integer constant");
        const int32_t v = Int32Value(places);
        if (v < 0 || v > 32)
          RaiseIn(
              "Decimal places argument of ROUND function must be an integer constant between 0 and "
              "32");
      }
      node->DataType = a->DataType;
      node->SetValueSize(a->ValueSize);
      node->Decimals = a->Decimals;
      return;
    }
    case eoTextSearch:
    case eoTextOccurs: {
      Check(false, cc, node, Arg(node, 0), d);
      // A quoted name that resolves under rs is a column after this and passes the kind test
      // below. One that does not resolve stays a constant and is refused there.
      Check(rs, cc, node, Arg(node, 1), d);
      const TExpToken* search = node->Arguments[0];
      const TExpToken* column = node->Arguments[1];
      if (!IsStringLikeType(search->DataType, search->SubType))
        RaiseIn("Type mismatch between " + name + " function and search text function argument");
      if (search->Kind != ekConstant)
        RaiseIn(name + " search text function argument must be a string constant");
      if (column->Kind != ekColumn)
        RaiseIn(name + " function column argument must be a valid column name");
      if (!IsStringLikeType(column->DataType, column->SubType))
        RaiseIn("Type mismatch between " + name + " function and column function argument");
      if (code == eoTextSearch) {
        SetResult(node, eftBoolean, node->SubType, 2, 0);
        // Only TEXTSEARCH gives a boolean, so as a condition it becomes a comparison with True.
        // The result type must be set first, since the rule reads it.
        ApplyConditionRule(node, cc);
      } else {
        SetResult(node, eftInteger, 0, 4, 0);
      }
      return;
    }
    case eoLastAutoInc:
    case eoIdentCurrent: {
      Check(false, cc, node, Arg(node, 0), d);
      const TExpToken* table = node->Arguments[0];
      if (table->DataType != eftString)
        RaiseIn("Type mismatch between " + name + " function and " +
                "table name function argument");
      if (table->Kind != ekConstant)
        RaiseIn(name + " table name function argument must " + "be a string constant");
      SetResult(node, eftInteger, 0, 4, 0);
      // Inside an SQL statement the named table becomes a source table of the
      // query, once: a second check finds it already set.
      TDataQuery* query = Self != nullptr ? Self->AsDataQuery() : nullptr;
      if (query != nullptr && node->SourceTable == nullptr) {
        TSourceTable* source = query->NewSourceTable();
        node->SourceTable = source;
        source->SetTableName(table->StringValue());
      }
      return;
    }
    default:
      return;
  }
}

void TCheck::CheckPredicate(bool rs, bool cc, TExpToken* node, int32_t depth) const {
  const uint8_t code = node->Code;
  if (code < eoLike || code > eoNotInSubSelect) return;
  const char* name = "";
  switch (code) {
    case eoLike:
      name = "LIKE";
      break;
    case eoNotLike:
      name = "NOT LIKE";
      break;
    case eoInList:
    case eoInSubSelect:
      name = "IN";
      break;
    case eoNotInList:
    case eoNotInSubSelect:
      name = "NOT IN";
      break;
    case eoBetween:
      name = "BETWEEN";
      break;
    case eoNotBetween:
      name = "NOT BETWEEN";
      break;
    default:
      return;
  }
  const int32_t d = depth + 1;
  const auto mismatch = [&](const TExpToken* arg) {
    RaiseIn(std::string("Type mismatch between ") + name + " operator and expression " + "'" +
            arg->Text + "'");
  };
  // The tested value may be a quoted column name, whereas patterns, list items and bounds are
  // checked with false: in 'City' IN ('Name') the item 'Name' stays a text.
  Check(rs, cc, node, Arg(node, 0), d);
  const TExpToken* tested = node->Arguments[0];

  switch (code) {
    case eoLike:
    case eoNotLike: {
      Check(false, cc, node, Arg(node, 1), d);
      if (!IsStringLikeType(tested->DataType, tested->SubType)) mismatch(tested);
      if (node->Arguments[1]->DataType != eftString) mismatch(node->Arguments[1]);
      break;
    }
    case eoInSubSelect:
    case eoNotInSubSelect: {
      Check(rs, cc, node, Arg(node, 1), d);
      const TExpToken* sub = node->Arguments[1];
      if (!IsOperatorTypeValid(eoEqual, tested->DataType, tested->SubType, sub->DataType,
                               sub->SubType))
        mismatch(sub);
      break;
    }
    default: {
      // BETWEEN needs a tested value and two bounds, a list at least one item. Arg is called for
      // the absent index to raise the error; otherwise an empty list would skip the loop and pass.
      if ((code == eoBetween || code == eoNotBetween) && node->ArgumentCount() < 3) Arg(node, 2);
      if (node->ArgumentCount() < 2) Arg(node, 1);
      for (int32_t i = 1; i < node->ArgumentCount(); ++i) {
        TExpToken* a = Arg(node, i);
        Check(false, cc, node, a, d);
        a = node->Arguments[static_cast<size_t>(i)];
        // Must come before the operator test, so that a quoted date is compared as a value of the
        // tested type and not as a text.
        if (IsDateLikeType(tested->DataType) && a->Kind == ekConstant && a->DataType == eftString)
          ConvertDateLiteral(a, tested);
        // List items and BETWEEN bounds are tested as if joined to the tested value by '='. They
        // are not compared with one another.
        if (!IsOperatorTypeValid(eoEqual, tested->DataType, tested->SubType, a->DataType,
                                 a->SubType))
          mismatch(a);
      }
      break;
    }
  }
  // Predicates are conditions already, so unlike boolean columns they get no comparison with True
  // around them.
  SetResult(node, eftBoolean, node->SubType, 2, 0);
}

// The parent passed in decides how the root is treated: with null and conditionContext set, a lone
// boolean column counts as a condition and is wrapped. Depth starts at 0 on each call, whatever
// lies above the node.
void CheckExpressionTypes(uint16_t errorCode, std::string_view errorContext,
                          std::string_view errorTableName, bool resolveStrings,
                          bool conditionContext, TColumnResolver resolver,
                          TExpressionOwner* resolverSelf, TExpToken* parent, TExpToken* node,
                          std::string_view contextName) {
  const TCheck check{errorCode, errorContext, errorTableName, resolver, resolverSelf, contextName};
  check.Check(resolveStrings, conditionContext, parent, node, 0);
}

// The node's DataType must already hold the target type. Argument 0 is the operand, argument 1 a
// length for strings and bytes, and argument 2 a scale for BCD or the kind of a BLOB. The TCheck
// built here serves only to raise errors, hence no resolver.
void CheckDataTypeArguments(uint16_t errorCode, std::string_view errorContext,
                            std::string_view errorTableName, TExpToken* node,
                            std::string_view contextName) {
  const TCheck check{errorCode, errorContext, errorTableName, nullptr, nullptr, contextName};
  const TExpToken* operand = node->GetArgument(0);
  const TExpToken* a1 = node->GetArgument(1);
  const TExpToken* a2 = node->GetArgument(2);
  switch (node->DataType) {
    case eftString:
    case eftBytes:
    case eftVarBytes: {
      if (a1 == nullptr) {
        node->SetValueSize(operand != nullptr ? operand->ValueSize : 10);
        break;
      }
      if (a1->DataType != eftInteger) check.RaiseIn("Length argument must be an integer");
      const int32_t v = Int32Value(a1);
      if (v < 1 || v > 250)
        check.RaiseIn(
            std::string(
                "Length argument must be an integer greater than 0 and less than or equal to ") +
            "250");
      // Strings need a byte for the terminator: a length of 20 gives size 21 for eftString and 20
      // for the two byte types.
      node->SetValueSize(node->DataType == eftString ? v + 1 : v);
      break;
    }
    case eftDate:
    case eftInteger:
    case eftTime:
      node->SetValueSize(4);
      break;
    case eftBoolean:
    case eftSmallInt:
    case eftWord:
      node->SetValueSize(2);
      break;
    case eftFloat:
    case eftTimeStamp:
    case eftLargeInt:
      node->SetValueSize(8);
      break;
    case eftBCD:
      node->SetValueSize(34);
      // With the first argument alone, Decimals keeps the value it had. With 10 and 2 it becomes
      // 2.
      if (a1 != nullptr && a2 != nullptr) {
        if (a2->DataType != eftInteger) check.RaiseIn("Scale argument must be an integer");
        const int32_t v = Int32Value(a2);
        if (v < 0 || v > 4)
          check.Raise(
              "Scale argument must be an integer less than or equal to 4 but greater than or equal "
              "to 0 for the BCD "
              "data type " +
              std::string(contextName));
        node->Decimals = static_cast<uint8_t>(v);
      }
      break;
    case eftBlob: {
      if (operand != nullptr) node->SetValueSize(operand->ValueSize);
      // A sub type that is already set makes the arguments unnecessary, which also lets a second
      // check of the same node pass.
      if (node->SubType != 0) break;
      if (a1 == nullptr || a1->DataType != eftInteger)
        check.RaiseIn("First BLOB type argument must be an integer");
      if (a2 == nullptr || a2->DataType != eftInteger)
        check.RaiseIn("BLOB type argument must be an integer");
      switch (Int32Value(a2)) {
        case 1:
          node->SubType = efsMemo;
          break;
        case 2:
          node->SubType = efsBinary;
          break;
        case 3:
          node->SubType = efsFmtMemo;
          break;
        case 5:
          node->SubType = efsGraphic;
          break;
        case 7:
          node->SubType = efsTypedBinary;
          break;
        default:
          check.RaiseIn("BLOB type argument must be an integer with a value of 1,2,3,5, or 7");
      }
      break;
    }
    default:
      break;
  }
}

// firstIndex is 1 for IF and IFNULL, to leave out the tested value, and 0 for COALESCE. The
// arguments must have been checked before, because their types are read here.
void CheckResultArguments(std::string_view functionName, uint16_t errorCode,
                          std::string_view errorContext, bool wrapBoolean, TExpToken* node,
                          int32_t firstIndex, std::string_view contextName,
                          std::string_view errorTableName) {
  const TCheck check{errorCode, errorContext, errorTableName, nullptr, nullptr, contextName};
  const int32_t count = node->ArgumentCount();
  const std::string name(functionName);
  bool anyValue = false;
  for (int32_t i = firstIndex; i < count; ++i) {
    const TExpToken* a = node->GetArgument(i);
    if (a != nullptr && !a->IsNull) anyValue = true;
  }
  // Also raises when there are no arguments from firstIndex on, so from here at least one exists.
  if (!anyValue)
    check.Raise("At least one of the " + name + " expression " + "arguments in " +
                std::string(contextName) + " must be a non-NULL value");
  // Neighbours are compared, not each argument with the first: three arguments give the pairs 0-1
  // and 1-2. A missing argument raises too, which is why the code below needs no null tests.
  for (int32_t i = firstIndex; i + 1 < count; ++i) {
    const TExpToken* a = node->GetArgument(i);
    const TExpToken* b = node->GetArgument(i + 1);
    if (a == nullptr || b == nullptr ||
        !IsOperatorTypeValid(eoEqual, a->DataType, a->SubType, b->DataType, b->SubType))
      check.Raise("Type mismatch between " + name + " expression arguments in " +
                  std::string(contextName));
  }
  const TExpToken* first = node->GetArgument(firstIndex);
  node->DataType = first->DataType;
  node->SubType = first->SubType;
  // A string result has to hold the longest argument: 'ab' and 'abcde', of sizes 3 and 6, give 6.
  // Other types take the size of the first argument, and so does a string with a blob among the
  // others.
  if (first->DataType != eftString) {
    node->SetValueSize(first->ValueSize);
    node->Decimals = first->Decimals;
  } else {
    bool anyBlob = false;
    int32_t size = 0;
    uint8_t decimals = 0;
    for (int32_t i = firstIndex; i < count; ++i) {
      const TExpToken* a = node->GetArgument(i);
      if (a->DataType == eftBlob) anyBlob = true;
      size = std::max(size, a->ValueSize);
      decimals = std::max(decimals, a->Decimals);
    }
    if (anyBlob) {
      node->SetValueSize(first->ValueSize);
      node->Decimals = first->Decimals;
    } else {
      node->SetValueSize(size);
      node->Decimals = decimals;
    }
  }
  // Comes last because wrapping copies the node, and the copy must already carry the type and size
  // set above.
  if (node->DataType == eftBoolean && wrapBoolean && IsConditionParent(node->Parent))
    WrapAsTrueComparison(node);
}

// Works inside the given node so that its parent, or the holder of the root, can go on pointing to
// it. The old content goes to a new left operand and a True constant to the right, so a column
// Active is dumped as (= Active True). Until they are released at the end, the holders free both
// new nodes if something throws.
void WrapAsTrueComparison(TExpToken* node) {
  TExpTreeHolder copy(NewExpToken());
  TExpTreeHolder truth(NewExpToken());
  copy->Assign(*node);
  copy->Parent = node;
  // The copy took over the node's children: they now hang below it.
  if (copy->Left) copy->Left->Parent = copy.get();
  if (copy->Right) copy->Right->Parent = copy.get();
  for (auto* a : copy->Arguments)
    if (a) a->Parent = copy.get();

  truth->Kind = ekConstant;
  truth->Text = "True";
  truth->DataType = eftBoolean;
  const uint16_t one = 1;
  truth->SetValueBytes(&one, 2);
  truth->Parent = node;

  // From here the node is the comparison. The column, query and parameter marks now belong to the
  // copy and must be cleared, or later code could still take this node for the old one.
  node->Kind = ekBinary;
  node->Code = eoEqual;
  node->Text = "=";
  node->DataType = eftBoolean;
  node->SubType = 0;
  node->Decimals = 0;
  node->ColumnName.clear();
  node->TableName.clear();
  node->FieldNo = 0;
  node->SourceTable = nullptr;
  node->SubQuery = nullptr;
  node->IsNull = false;
  node->IsParam = false;
  node->FromStringConstant = false;
  node->AllocValue(0);
  node->SetValueSize(2);
  // The copy holds the arguments now; keeping them here as well would leave two nodes pointing to
  // the same children.
  node->Arguments.clear();
  node->Left = copy.release();
  node->Right = truth.release();
}

}  // namespace ordo
