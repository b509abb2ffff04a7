#pragma once
// The column lookup of an expression's type check over a cursor's table
// (CheckExpressionTypes' resolver), as the cursor's filters use it; test
// support that types expressions over a cursor's fields calls it too.

namespace ordo {

class TExpressionOwner;
class TExpToken;

// owner is the TDataCursor. Fills the column node from the table field of
// its name (number, type, subtype, stored size, decimals); False when the
// table has no such field.
bool ResolveCursorTableField(TExpressionOwner* owner, TExpToken* node);

}  // namespace ordo
