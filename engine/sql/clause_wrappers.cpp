/*
 * Parses the expressions and names that stand inside SQL clauses and stores them in the records of
 * the query. The usual path is to set the parser's context name, refuse an empty clause, mark the
 * position, parse, and then fill the record with the marked text and the tree. A holder owns a new
 * tree until it is released into its record, which has it from then on. The functions share the
 * query's one parser and read on from its current token, so they must be called in the order in
 * which the clauses stand in the text.
 */
#include "engine/sql/clause_wrappers.h"

#include <climits>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "engine/expr/evaluator.h"
#include "engine/expr/exp_token.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/type_check.h"
#include "engine/expr/value_conversion.h"
#include "engine/files/engine_error.h"
#include "engine/files/field_types.h"
#include "engine/sql/data_query.h"
#include "engine/sql/parse_records.h"
#include "engine/sql/query_statement.h"

namespace ordo::sql {

namespace {

constexpr const char* kStatementContext = "SQL statement";

// Sets the tokenizer's context name for one wrapper and puts back
// "SQL statement" on every way out.
class TContextName {
 public:
  TContextName(TExpressionParser& parser, const char* name) : parser_(parser) {
    parser_.ContextName = name;
  }
  // Puts back the fixed name, not the one found at construction, so these objects must not be
  // nested: the outer scope would lose its own name when the inner one ends.
  ~TContextName() { parser_.ContextName = kStatementContext; }
  TContextName(const TContextName&) = delete;
  TContextName& operator=(const TContextName&) = delete;

 private:
  TExpressionParser& parser_;
};

// The clause words that may follow each kind of expression directly; met
// where the expression should start, they mean the clause is empty.
constexpr std::initializer_list<const char*> kAfterSelectItem = {"FROM", "INTO"};
// These lists must keep up with the grammar. A word missing here would be handed to the expression
// parser, and an empty clause would no longer be reported as empty.
constexpr std::initializer_list<const char*> kAfterWhere = {
    "GROUP",    "HAVING",         "ORDER", "TOP",       "WITH",   "RANGE",
    "LANGUAGE", "NOJOINOPTIMIZE", "UNION", "NOAUTOINC", "COMMIT", "ENCRYPTED"};
// After a join condition another join or the WHERE may follow, so those words stand here and not
// in the list for WHERE.
constexpr std::initializer_list<const char*> kAfterJoin = {
    "WHERE",    "JOIN",      "INNER", "LEFT",   "RIGHT",     "FULL",
    "GROUP",    "HAVING",    "ORDER", "TOP",    "WITH",      "RANGE",
    "LANGUAGE", "ENCRYPTED", "UNION", "COMMIT", "NOAUTOINC", "NOJOINOPTIMIZE"};
constexpr std::initializer_list<const char*> kAfterHaving = {
    "ORDER", "TOP", "WITH", "RANGE", "LANGUAGE", "ENCRYPTED", "NOJOINOPTIMIZE", "UNION"};
constexpr std::initializer_list<const char*> kAfterValue = {"WHERE", "FROM", "NOAUTOINC", "COMMIT",
                                                            "NOJOINOPTIMIZE"};
constexpr std::initializer_list<const char*> kNoWords = {};

// Nothing stands where the clause needs an expression: the end of the text
// or of the statement, a separator, or a word that ends the clause.
bool NothingToParse(const TExpressionParser& parser, std::initializer_list<const char*> words) {
  switch (parser.TokenType()) {
    case ttEnd:
    case ';':
    case ',':
    case ')':
    case '=':
      return true;
    default:
      break;
  }
  for (const char* word : words)
    if (parser.IsKeyword(word)) return true;
  return false;
}

// Must be called before parsing starts. Callers go straight on to parse, so they rely on
// RaiseError leaving by an exception.
void RequireSomething(const TExpressionParser& parser, std::initializer_list<const char*> words,
                      std::string_view emptyMessage) {
  if (NothingToParse(parser, words)) parser.RaiseError(emptyMessage);
}

// A quoted string that is not a parameter names a column: its text becomes
// the token's column name, and a non-empty one turns the token into a
// column reference when asked.
void QuotedNameAsColumn(TExpToken& token, bool makeReference) {
  if (token.Kind != ekConstant || token.DataType != eftString || token.IsParam) return;
  // The name is copied before SetValueSize below gives up the string it comes from. 'Name' becomes
  // column Name; an empty string stays a constant with an empty column name.
  token.ColumnName = CutText(token.StringValue(), kSqlNameMax);
  if (makeReference && !token.ColumnName.empty()) {
    token.Kind = ekColumn;
    token.DataType = 0;
    token.IsNull = false;
    token.SetValueSize(0);
  }
}

void ParseTargetColumn(TDataQuery& query, TUpdateField& field, bool primaryOnly) {
  TExpressionParser& parser = query.Parser();
  TContextName context(parser, "table column");
  RequireSomething(parser, kNoWords, "Table column name is empty");
  parser.MarkPosition();
  // UPDATE reads just a primary, because a full expression would take the "=" of "a = 5" for a
  // comparison and swallow the value.
  TExpTreeHolder tree(primaryOnly ? parser.ParsePrimary(0) : parser.ParseExpression(0));
  // Must come before the names are copied, since for a quoted name this is what fills ColumnName.
  QuotedNameAsColumn(*tree, true);
  field.SourceText = CutText(parser.GetMarkedText(), kSqlTextMax);
  field.TableName = CutText(tree->TableName, kSqlNameMax);
  field.ColumnName = CutText(tree->ColumnName, kSqlNameMax);
  field.Expression = tree.release();
}

void ParseValue(TDataQuery& query, TUpdateValue& value) {
  TExpressionParser& parser = query.Parser();
  TContextName context(parser, "value expression");
  RequireSomething(parser, kAfterValue, "Value expression is empty");
  parser.MarkPosition();
  // Of the optional features only parameters are asked for; aggregates and subselects have flags
  // of their own.
  TExpTreeHolder tree(parser.ParseExpression(pfParameters));
  value.SourceText = CutText(parser.GetMarkedText(), kSqlTextMax);
  value.Expression = tree.release();
}

// The text of an additive expression evaluated now.
std::string EvaluatedText(TDataQuery& query, const char* context, const char* emptyMessage) {
  TExpressionParser& parser = query.Parser();
  TContextName name(parser, context);
  RequireSomething(parser, kNoWords, emptyMessage);
  TExpTreeHolder tree(parser.ParseAdditive(0));
  CheckExpressionTypes(ORDO_SQLPARSE, "", "", false, false, nullptr, &query, nullptr, tree.get(),
                       context);
  TTokenHolder value(EvaluateExpression(tree.get(), nullptr, &query, nullptr, 0, 0));
  if (value->IsNull) return {};
  if (value->DataType == eftString) return CutText(value->StringValue(), kSqlTextMax);
  TTokenHolder text(NewExpToken());
  text->DataType = eftString;
  // The target must have its size before CastValue fills it: one byte more than the kSqlTextMax
  // characters that CutText keeps.
  text->SetValueSize(static_cast<int32_t>(kSqlTextMax) + 1);
  CastValue(*text, *value);
  return CutText(text->StringValue(), kSqlTextMax);
}

}  // namespace

// ParseResultColumn calls this once IsAggregateCode has accepted the code, so an aggregate added
// there needs a case here, or its field would be marked akNone.
uint8_t AggregateKindOf(uint8_t code) {
  switch (code) {
    case eoSum:
      return akSum;
    case eoRunSum:
      return akRunSum;
    case eoMin:
      return akMin;
    case eoMax:
      return akMax;
    case eoAvg:
      return akAvg;
    case eoCount:
      return akCount;
    default:
      return akNone;
  }
}

// Sorts a select item by the root of its tree. Price is a plain column; SUM(Price) takes the names
// of its argument along with an aggregate kind; SUM(Price * 2) and Price * 2 are marked as
// expressions and set CalculatedColumns for the query.
void ParseResultColumn(TDataQuery& query, TResultField& field) {
  TExpressionParser& parser = query.Parser();
  TContextName context(parser, "source column expression");
  RequireSomething(parser, kAfterSelectItem, "Source column expression is empty");
  parser.MarkPosition();
  TExpTreeHolder tree(parser.ParseExpression(pfAggregates | pfAllColumns | pfPredicates));
  const std::string text = CutText(parser.GetMarkedText(), kSqlTextMax);
  TExpToken& root = *tree;
  if (root.Kind == ekColumn) {
    field.TableName = CutText(root.TableName, kSqlNameMax);
    field.SetName(root.ColumnName);
    field.ExpressionText = text;
  } else if (root.Kind == ekFunction && IsAggregateCode(root.Code)) {
    field.AggregateKind = AggregateKindOf(root.Code);
    if (field.AggregateKind == akAvg) query.HasAvg = true;
    TExpToken* argument = root.GetArgument(0);
    // An aggregate without an argument leaves the names and IsExpression as they were.
    if (argument != nullptr) {
      // SUM(MAX(x)) is refused here, whereas 1 + SUM(x) has an operator at its root and is refused
      // in the last branch.
      if (HasAggregate(argument)) parser.RaiseError("Aggregate functions cannot be nested");
      if (argument->Kind == ekColumn) {
        field.TableName = CutText(argument->TableName, kSqlNameMax);
        field.ColumnName = CutText(argument->ColumnName, kSqlNameMax);
      } else {
        field.IsExpression = true;
        query.CalculatedColumns = true;
      }
    }
    field.ExpressionText = text;
  } else {
    if (HasAggregate(&root))
      parser.RaiseError("Aggregate functions cannot be used within expressions");
    field.IsExpression = true;
    field.ExpressionText = text;
    query.CalculatedColumns = true;
  }
  // Released only now, so that an error raised above still finds the tree in its holder and leaves
  // the field's Expression as it was.
  field.Expression = tree.release();
}

void ParseInsertColumn(TDataQuery& query, TUpdateField& field) {
  ParseTargetColumn(query, field, false);
}

void ParseUpdateColumn(TDataQuery& query, TUpdateField& field) {
  ParseTargetColumn(query, field, true);
}

void ParseInsertValue(TDataQuery& query, TUpdateValue& value) {
  ParseValue(query, value);
}

void ParseUpdateValue(TDataQuery& query, TUpdateValue& value) {
  ParseValue(query, value);
}

// Uses the token of the name as the definition itself and has ParseDataType write the type into
// it. With typeRequired false a name may stand alone, and the check of the type arguments is then
// skipped.
void ParseColumnDefinition(TDataQuery& query, TCreateField& field, bool typeRequired) {
  TExpressionParser& parser = query.Parser();
  TContextName context(parser, "table column");
  RequireSomething(parser, kNoWords, "Table column name is empty");
  parser.MarkPosition();
  TExpTreeHolder tree(parser.ParsePrimary(0));
  // A stored field name holds 30 characters: a longer one is refused, never
  // cut (two cut names could collide).
  const bool quoted = tree->Kind == ekConstant && tree->DataType == eftString && !tree->IsParam;
  // The length is measured on the full name. After QuotedNameAsColumn a quoted one would already
  // be cut, and none would be too long.
  const std::string name = quoted ? tree->StringValue() : tree->ColumnName;
  if (name.size() > kSqlNameMax)
    parser.RaiseError("Name '" + name + "' is longer than " + std::to_string(kSqlNameMax) +
                      " characters");
  QuotedNameAsColumn(*tree, false);
  // The first name of a REDEFINE goes behind the token of the new name.
  tree->Left = field.Definition;
  // Definition now points to the newest name, and Left leads to the earlier one. From here the
  // field holds both, also when reading the type fails.
  field.Definition = tree.release();
  TExpToken* token = field.Definition;
  // A quoted name still carries the string type of its constant; clearing it keeps that from
  // passing for a declared column type.
  token->DataType = 0;
  token->SubType = 0;
  if (parser.ParseDataType(token, 0, !typeRequired))
    CheckDataTypeArguments(ORDO_SQLPARSE, "", query.TargetTable, token, "table column");
  field.SourceText = CutText(parser.GetMarkedText(), kSqlTextMax);
}

void ParseIndexColumn(TDataQuery& query, TCreateIndex& index) {
  TExpressionParser& parser = query.Parser();
  TContextName context(parser, "index column");
  RequireSomething(parser, kNoWords, "Index column name is empty");
  parser.MarkPosition();
  index.AppendColumn(parser.ParsePrimary(0));
  // Position and text are taken anew on each call, so after several columns this holds the text of
  // the last one.
  index.SourceText = CutText(parser.GetMarkedText(), kSqlTextMax);
}

int32_t ParseNextAutoInc(TDataQuery& query) {
  TExpressionParser& parser = query.Parser();
  TContextName context(parser, "next auto-increment number");
  RequireSomething(parser, kNoWords, "Next auto-increment number is empty");
  parser.MarkPosition();
  TExpTreeHolder tree(parser.ParseUnary(0));
  // A sign over an integer constant is taken with the integer; any other
  // value is refused rather than read as 0, which would reset the counter.
  const TExpToken* node = tree.get();
  // One sign is looked through: -5 is a negation over the constant 5. A sign over another sign
  // still leaves a unary node here and is refused.
  bool negative = false;
  if (node->Kind == ekUnary && (node->Code == eoNegate || node->Code == eoPositive) &&
      node->Left != nullptr) {
    negative = node->Code == eoNegate;
    node = node->Left;
  }
  // The size is tested because the memcpy below reads four bytes from the value.
  if (node->Kind != ekConstant || node->DataType != eftInteger || node->IsNull ||
      node->ValueSize < 4)
    parser.RaiseError("Integer value expected after AUTOINC keyword, instead found '" +
                      parser.GetMarkedText() + "'");
  int32_t value;
  std::memcpy(&value, node->Value, sizeof value);
  if (negative) {
    // INT32_MIN has no positive counterpart, and negating it would be undefined overflow.
    if (value == INT32_MIN)
      parser.RaiseError("Integer value expected after AUTOINC keyword, instead found '" +
                        parser.GetMarkedText() + "'");
    value = -value;
  }
  return value;
}

void ParseStopWords(TDataQuery& query, std::string& text) {
  text = EvaluatedText(query, "stop words", "Stop words are empty");
}

void ParseCharacterSet(TDataQuery& query, std::string& text) {
  text = EvaluatedText(query, "character set", "Character set is empty");
}

// The name is read like a column reference, so the part before the point arrives as TableName and
// the index as ColumnName. Longer names are cut to the caller's limits, not refused as in a column
// definition.
void ParseIndexName(TDataQuery& query, std::string& tableName, size_t tableNameMax,
                    std::string& indexName, size_t indexNameMax) {
  TExpressionParser& parser = query.Parser();
  TContextName context(parser, "index name expression");
  RequireSomething(parser, kNoWords, "Index name expression is empty");
  TExpTreeHolder tree(parser.ParsePrimary(0));
  tableName = CutText(tree->TableName, tableNameMax);
  indexName = CutText(tree->ColumnName, indexNameMax);
}

// Joins each new condition to those already present: two join conditions a and b and a WHERE c
// grow into ((a AND b) AND c). The returned pointer is the new part alone; it belongs to the tree
// in query.Condition, so the caller must not free it.
TExpToken* ParseWhereOrJoin(TDataQuery& query, bool isWhere) {
  TExpressionParser& parser = query.Parser();
  TContextName context(parser, "WHERE or JOIN clause");
  RequireSomething(parser, isWhere ? kAfterWhere : kAfterJoin, "WHERE or JOIN clause is empty");
  const uint8_t flags =
      isWhere ? (pfPredicates | pfParameters | pfSubSelects) : (pfPredicates | pfParameters);
  TExpToken* expression = parser.ParseExpression(flags);
  if (query.Condition == nullptr) {
    query.Condition = expression;
  } else {
    // Made by hand and not by the parser, so the node needs its code, text and Boolean type set
    // here.
    TExpToken* both = NewExpToken();
    both->Kind = ekBinary;
    both->Code = eoAnd;
    both->Text = "AND";
    both->DataType = eftBoolean;
    both->Left = query.Condition;
    both->Right = expression;
    query.Condition = both;
  }
  return expression;
}

void ParseHaving(TDataQuery& query) {
  TExpressionParser& parser = query.Parser();
  TContextName context(parser, "HAVING clause");
  RequireSomething(parser, kAfterHaving, "HAVING clause is empty");
  // Aggregates only; the "*" the expression parser reads under the
  // all-columns feature is let through as the argument of COUNT alone.
  TExpTreeHolder having(parser.ParseExpression(pfAggregates | pfAllColumns));
  // Walks the tree with its own stack. Each entry carries the parent, because a "*" is judged by
  // the node directly above it: COUNT(*) passes, while SUM(*) or a "*" at the root does not.
  std::vector<std::pair<const TExpToken*, const TExpToken*>> pending{{having.get(), nullptr}};
  while (!pending.empty()) {
    const auto [node, parent] = pending.back();
    pending.pop_back();
    // Missing operands are pushed unchecked below and dropped here.
    if (node == nullptr) continue;
    if (node->Kind == ekColumn && node->ColumnName == "*" &&
        (parent == nullptr || parent->Kind != ekFunction || parent->Code != eoCount))
      parser.RaiseError("* (all columns) symbol is not allowed in HAVING clause");
    pending.emplace_back(node->Left, node);
    pending.emplace_back(node->Right, node);
    for (const TExpToken* argument : node->Arguments) pending.emplace_back(argument, node);
  }
  // The earlier clause is freed only after the new one has passed, so an error leaves query.Having
  // as it was.
  FreeExpressionTree(query.Having);
  query.Having = having.release();
}

}  // namespace ordo::sql
