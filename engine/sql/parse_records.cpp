/*
 * Fills, reads and frees the clause records that parsing leaves behind. Each destructor here frees
 * the expression chain its record holds, so a token belongs to one record at a time. The other
 * methods turn tokens or prepared results into plain names, types and sizes, which callers can
 * then use without walking the trees.
 */
#include "engine/sql/parse_records.h"

#include <algorithm>

#include "engine/expr/exp_token.h"
#include "engine/files/field_types.h"

namespace ordo::sql {

TResultField::~TResultField() {
  FreeExpressionTree(Expression);
}

void TResultField::SetName(std::string_view name) {
  if (name != ColumnName) ColumnName = CutText(name, kSqlNameMax);
  // The first name other than "*" sticks: a later call changes the column name but leaves the
  // result name alone.
  if (ResultName.empty() && name != "*") ResultName = CutText(name, kSqlNameMax);
}

void TResultField::DescribeResultType(TFieldDescriptor& d) const {
  d.FieldType = ResultType;
  d.SubType = ResultSubType;
  // A string of ResultSize 21 declares 20; the lower bound of 1 keeps an empty result from
  // declaring size 0.
  if (ResultType == eftString)
    d.DeclaredSize = static_cast<uint8_t>(std::max(ResultSize - 1, 1));
  else if (ResultType == eftBytes || ResultType == eftVarBytes)
    d.DeclaredSize = static_cast<uint8_t>(std::max(ResultSize, 1));
  if (ResultType == eftBCD) d.DeclaredDecimals = ResultDecimals;
}

TUpdateField::~TUpdateField() {
  FreeExpressionTree(Expression);
}

TUpdateValue::~TUpdateValue() {
  FreeExpressionTree(Expression);
}

TCreateField::~TCreateField() {
  FreeExpressionTree(Definition);
}

void TCreateField::ResolveDefinition(uint16_t fieldNumber) {
  if (Definition == nullptr) return;
  const TExpToken& token = *Definition;
  Name = CutText(token.ColumnName, kSqlNameMax);
  FieldNumber = fieldNumber;
  FieldType = token.DataType;
  SubType = token.SubType;
  if (token.DataType == eftString) {
    Size = static_cast<uint8_t>(token.ValueSize > 0 ? token.ValueSize - 1 : 0);
  } else if (token.DataType == eftBytes || token.DataType == eftVarBytes) {
    Size = static_cast<uint8_t>(token.ValueSize);
  }
  if (token.DataType == eftBCD) Decimals = token.Decimals;
  // In a REDEFINE the head token carries the new name and the type, so Name moves to NewName
  // before the existing name overwrites it.
  if (token.Left != nullptr) {
    NewName = Name;
    Name = CutText(token.Left->ColumnName, kSqlNameMax);
  }
}

TCreateIndex::~TCreateIndex() {
  FreeExpressionTree(Columns);
}

// Walking the links themselves lets an empty chain and a filled one take the same path. The chain
// owns the column from here on.
void TCreateIndex::AppendColumn(TExpToken* column) {
  TExpToken** link = &Columns;
  while (*link != nullptr) link = &(*link)->Left;
  *link = column;
}

void TCreateIndex::BuildFieldNames() {
  ColumnNames.clear();
  for (const TExpToken* t = Columns; t != nullptr; t = t->Left) {
    if (t->Kind == ekConstant && t->DataType == eftString && !t->IsParam)
      ColumnNames.push_back(t->StringValue());
    else
      ColumnNames.push_back(t->ColumnName);
  }
}

}  // namespace ordo::sql
