#pragma once
// A cursor with computed columns after the record data, as an SQL result's
// own field list gives them, for tests of computed fields.
//
// Header-only, like the rest of the kit's table helpers.

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/table_field_resolver.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/type_check.h"
#include "engine/files/engine_error.h"

namespace ordo::test {

// A typed expression tree over the open table's fields (column nodes carry
// table field numbers), as a computed field of the cursor evaluates it.
inline TExpTreeHolder ParseComputedExpression(TDataCursor& cursor, std::string_view expression) {
  TExpressionParser parser(&cursor);
  parser.ErrorCode = ORDO_INVALIDFILTER;
  parser.ContextName = "computed field";
  parser.SetText(expression);
  parser.NextToken();
  TExpTreeHolder tree(parser.ParseWholeExpression(0));
  CheckExpressionTypes(ORDO_INVALIDFILTER, "", cursor.GetTableName(), true, false,
                       &ResolveCursorTableField, &cursor, nullptr, tree.get(), "computed field");
  return tree;
}

class TComputedCursor : public TDataCursor {
 public:
  using TDataCursor::TDataCursor;

  // Adds NAME = expression (of the given type and stored size) over the
  // table's fields; answers the new column's field number.
  uint16_t AddComputedColumn(std::string_view name, std::string_view expression,
                             uint8_t type = eftInteger, uint8_t size = 4) {
    std::vector<TCursorField> fields(GetFieldCount());
    for (uint16_t i = 1; i <= GetFieldCount(); ++i) GetFieldDescAt(i, fields[i - 1].Descriptor);
    TCursorField column;
    const uint16_t number = static_cast<uint16_t>(fields.size() + 1);
    column.Descriptor.FieldNumber = number;
    column.Descriptor.Name.Assign(name);
    column.Descriptor.FieldType = type;
    column.Descriptor.PhysicalSize = size;
    column.Descriptor.Offset = static_cast<uint16_t>(GetRecordSize());
    column.Descriptor.Computed = 1;
    column.Expression = ParseComputedExpression(*this, expression);
    fields.push_back(std::move(column));
    SetFieldList(std::move(fields), GetRecordSize() + 1 + size);
    return number;
  }
};

}  // namespace ordo::test
