#pragma once
// The expression wrappers of the SQL clauses. Each place of the grammar that
// takes an expression, a column name or a constant goes through one of
// them; a wrapper fixes the context name the expression parser puts into
// its messages (and puts back "SQL statement" on every way out), the level
// of the expression grammar, the features allowed there, the message when
// nothing stands where the clause needs an expression, and what is kept of
// the result.

#include <cstdint>
#include <string>
#include <string_view>

namespace ordo {
class TExpToken;
}

namespace ordo::sql {

class TCreateField;
class TCreateIndex;
class TDataQuery;
class TResultField;
class TUpdateField;
class TUpdateValue;

// A select-list item: plain column, aggregate or computed expression.
void ParseResultColumn(TDataQuery& query, TResultField& field);
void ParseInsertColumn(TDataQuery& query, TUpdateField& field);
void ParseInsertValue(TDataQuery& query, TUpdateValue& value);
void ParseUpdateColumn(TDataQuery& query, TUpdateField& field);
void ParseUpdateValue(TDataQuery& query, TUpdateValue& value);
// A column of CREATE or ALTER TABLE: the name, then the data type (required
// with typeRequired).
void ParseColumnDefinition(TDataQuery& query, TCreateField& field, bool typeRequired);
void ParseIndexColumn(TDataQuery& query, TCreateIndex& index);
// LAST AUTOINC: an integer, optionally signed; anything else is refused.
int32_t ParseNextAutoInc(TDataQuery& query);
// STOP WORDS and SPACE/INCLUDE CHARS: an additive expression evaluated at
// once; its text (at most 255 characters).
void ParseStopWords(TDataQuery& query, std::string& text);
void ParseCharacterSet(TDataQuery& query, std::string& text);
// DROP INDEX: table.index, each cut to its maximum length.
void ParseIndexName(TDataQuery& query, std::string& tableName, size_t tableNameMax,
                    std::string& indexName, size_t indexNameMax);
// A WHERE (sub-selects allowed) or JOIN ... ON condition, joined by AND to
// the query's condition; returns the new expression.
TExpToken* ParseWhereOrJoin(TDataQuery& query, bool isWhere);
// The HAVING condition (aggregates allowed) becomes the query's HAVING.
void ParseHaving(TDataQuery& query);
// The aggregate kind (akSum ...) of an aggregate function's code; akNone
// for any other code.
uint8_t AggregateKindOf(uint8_t code);

}  // namespace ordo::sql
