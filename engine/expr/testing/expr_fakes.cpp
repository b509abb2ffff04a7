#include "engine/expr/testing/expr_fakes.h"

#include "engine/files/engine_error.h"
#include "engine/files/text_forms.h"

namespace ordo::test {

namespace {
bool ResolveIn(const std::vector<TFakeColumn>& columns, TExpToken* node) {
  for (const auto& c : columns) {
    if (!SameTextNoCase(c.Name, node->ColumnName)) continue;
    // Table names are compared only when both sides have one; otherwise the first column with a
    // matching name wins.
    if (!node->TableName.empty() && !c.Table.empty() && !SameTextNoCase(c.Table, node->TableName))
      continue;
    // Field numbers are the position in the list plus one, so the first column gets 1. The loop
    // must go by reference for this subtraction to work.
    node->FieldNo = static_cast<uint16_t>(&c - columns.data() + 1);
    node->DataType = c.Type;
    node->SubType = c.SubType;
    node->SetValueSize(c.Size);
    node->Decimals = c.Decimals;
    return true;
  }
  return false;
}
}  // namespace

bool TFakeColumns::Resolve(TExpressionOwner* self, TExpToken* node) {
  auto* columns = static_cast<TFakeColumns*>(self);
  ++columns->Calls;
  return ResolveIn(columns->Columns, node);
}

bool TFakeDataQuery::Resolve(TExpressionOwner* self, TExpToken* node) {
  return ResolveIn(static_cast<TFakeDataQuery*>(self)->Columns, node);
}

void TFakeDataQuery::ParseStatement(TExpressionParser& parser, bool, bool inParentheses) {
  if (!parser.IsKeyword("SELECT")) parser.RaiseFound("SELECT keyword expected, instead found '");
  int depth = 0;
  while (!parser.IsTokenType(ttEnd)) {
    if (parser.IsTokenType('(')) ++depth;
    if (parser.IsTokenType(')')) {
      // A right parenthesis at depth 0 closes the sub-select itself and is left unconsumed for the
      // check below. In "SELECT MAX(x))" the first one returns depth to 0 and the second stops the
      // loop.
      if (depth == 0) break;
      --depth;
    }
    if (!SkippedText.empty()) SkippedText += ' ';
    SkippedText += parser.GetTokenText();
    parser.NextToken();
  }
  if (inParentheses) {
    if (!parser.IsTokenType(')'))
      parser.RaiseFound("Right parentheses expected after SELECT statement, instead found '");
    parser.NextToken();
  }
}

bool TFakeDataQuery::BindSubSelectColumn(TExpToken* node) {
  if (!BindSucceeds) return false;
  node->FieldNo = 1;
  node->DataType = BindType;
  node->SetValueSize(BindSize);
  return true;
}

TSourceTable* TFakeDataQuery::NewSourceTable() {
  Sources.push_back(std::make_unique<TFakeSourceTable>());
  // The pointer stays good when Sources grows, as only the unique_ptr elements move, not the
  // tables.
  return Sources.back().get();
}

TDataQuery* TFakeQueryStatement::NewQuery() {
  Queries.push_back(std::make_unique<TFakeDataQuery>());
  return Queries.back().get();
}

// Writes operators in prefix form, with the node's text before its operands: a node "=" over Qty
// and 3 gives "(= Qty 3)".
std::string DumpTree(const TExpToken* node) {
  if (node == nullptr) return "nil";
  switch (node->Kind) {
    case ekColumn:
      return node->Text;
    case ekConstant:
      // Only a NULL without a type prints as NULL; one that has been given a type falls through to
      // its text.
      if (node->IsNull && node->DataType == 0) return "NULL";
      if (node->DataType == 1 && !node->IsParam) return "'" + node->Text + "'";
      return node->Text;
    case ekSubSelect:
      return "SELECT";
    default:
      break;
  }
  std::string out = "(" + node->Text;
  if (node->Left) out += " " + DumpTree(node->Left);
  if (node->Right) out += " " + DumpTree(node->Right);
  for (const auto* a : node->Arguments) out += " " + DumpTree(a);
  return out + ")";
}

}  // namespace ordo::test
