#pragma once
// The records a parsed SQL statement hangs off its query, one class per
// clause item: select-list items, target columns and values of INSERT and
// UPDATE, column and index definitions, ORDER BY and GROUP BY items.
//
// Every record belongs to one TDataQuery (Owner) and owns the expression
// tree it holds; destroying the record frees that tree. Names are bounded
// texts: column, table and result names at most kSqlNameMax characters,
// source texts at most kSqlTextMax.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ordo {
class TExpToken;
struct TFieldDescriptor;
}

namespace ordo::sql {

class TDataQuery;
class TSourceTable;

inline constexpr size_t kSqlNameMax = 30;
inline constexpr size_t kSqlTextMax = 255;

// The first n bytes of text.
inline std::string CutText(std::string_view text, size_t n) {
  return std::string(text.substr(0, n));
}

// Aggregate kinds of a select-list item.
enum TAggregateKind : uint8_t {
  akNone = 0,
  akSum = 1,
  akRunSum = 2,
  akMin = 3,
  akMax = 4,
  akAvg = 5,
  akCount = 6,
};

// One select-list item. A plain column keeps its name in ColumnName; an
// aggregate or computed item gets its result name at preparation.
class TResultField {
 public:
  explicit TResultField(TDataQuery& owner) : Owner(owner) {}
  ~TResultField();
  TResultField(const TResultField&) = delete;
  TResultField& operator=(const TResultField&) = delete;

  // Stores name as the column name when it differs; the result name takes
  // it too while it is empty, unless name is "*".
  void SetName(std::string_view name);
  // A computed or aggregate column's stored form on d: type and subtype of
  // the result, declared size (a string's without its terminator) and BCD
  // decimals.
  void DescribeResultType(TFieldDescriptor& d) const;

  TDataQuery& Owner;
  std::string ColumnName;  // "*" for the all-columns item
  std::string TableName;   // correlation name written before the column
  std::string ResultName;
  bool DefaultName = true;  // no name given with AS or as an implicit alias
  bool IsExpression = false;
  uint8_t AggregateKind = akNone;
  std::string ExpressionText;  // source text, line breaks removed
  TExpToken* Expression = nullptr;

  // Preparation.
  TSourceTable* Source = nullptr;  // the table of a plain column
  uint16_t SourceFieldNo = 0;      // its table field number
  bool CountStar = false;
  uint8_t ExpressionType = 0;
  uint8_t ExpressionSubType = 0;
  int32_t ExpressionSize = 0;
  uint8_t ExpressionDecimals = 0;
  uint8_t ResultType = 0;
  uint8_t ResultSubType = 0;
  int32_t ResultSize = 0;  // value size in bytes (a string's counts its terminator)
  uint8_t ResultDecimals = 0;
  uint16_t ColumnNumber = 0;  // 1-based place in the select list
  // Bytes of a value buffer the result column reads (set with the result
  // table; until then all of it): only these are cleared before a row's
  // value is read in.
  uint16_t ValueBytes = UINT16_MAX;
  // A plain column whose stored form is the same in its table's record and
  // in the result's is copied straight across, null flag and bytes (planned
  // at each execution; CopyBytes 0: through the value buffer).
  uint32_t CopyFrom = 0;
  uint32_t CopyTo = 0;
  uint16_t CopyBytes = 0;
  bool CopyText = false;
  bool CopyFlag = true;  // false: an auto-increment source, kept without a null flag
  // AVG: the hidden result column counting its values, and for a date or
  // time AVG the hidden 64-bit column summing them (0 = none).
  uint16_t AvgCountColumn = 0;
  uint16_t AvgSumColumn = 0;
};

// One target column of INSERT or UPDATE ("*": every column).
class TUpdateField {
 public:
  explicit TUpdateField(TDataQuery& owner) : Owner(owner) {}
  ~TUpdateField();
  TUpdateField(const TUpdateField&) = delete;
  TUpdateField& operator=(const TUpdateField&) = delete;

  TDataQuery& Owner;
  std::string ColumnName;
  std::string TableName;
  std::string SourceText;
  TExpToken* Expression = nullptr;  // the column reference

  // Preparation: the target table's field.
  std::string FieldName;
  uint16_t FieldNo = 0;
  uint8_t FieldType = 0;
  uint8_t SubType = 0;
  uint16_t Size = 0;  // stored size
  uint8_t Decimals = 0;
};

// One value of INSERT ... VALUES or UPDATE ... SET.
class TUpdateValue {
 public:
  explicit TUpdateValue(TDataQuery& owner) : Owner(owner) {}
  ~TUpdateValue();
  TUpdateValue(const TUpdateValue&) = delete;
  TUpdateValue& operator=(const TUpdateValue&) = delete;

  TDataQuery& Owner;
  std::string SourceText;
  TExpToken* Expression = nullptr;
};

// One column definition of CREATE TABLE or item of ALTER TABLE. Every
// option ALTER TABLE may change carries a flag telling whether it was
// written, so that a default written out is told from one left out.
class TCreateField {
 public:
  explicit TCreateField(TDataQuery& owner) : Owner(owner) {}
  ~TCreateField();
  TCreateField(const TCreateField&) = delete;
  TCreateField& operator=(const TCreateField&) = delete;

  // Takes name, type, subtype, size and decimals from the definition token
  // (a string's size is its value size less the terminator); a REDEFINE
  // with a new name takes the new name from the second token. Nothing
  // without a definition token.
  void ResolveDefinition(uint16_t fieldNumber);

  TDataQuery& Owner;
  std::string Name;
  std::string NewName;
  uint16_t FieldNumber = 0;
  uint8_t FieldType = 0;
  uint8_t SubType = 0;
  uint8_t Size = 0;
  uint8_t Decimals = 0;
  std::string Description;
  bool DescriptionGiven = false;
  bool Required = false;
  bool RequiredGiven = false;
  uint8_t CharCase = 0;  // 0 as entered, 1 lower, 2 upper
  bool CharCaseGiven = false;
  std::string Minimum;
  bool MinimumGiven = false;
  std::string Maximum;
  bool MaximumGiven = false;
  std::string Default;
  bool DefaultGiven = false;
  bool Add = false;
  bool Redefine = false;
  bool Drop = false;
  uint16_t Position = 0;  // ALTER TABLE ... AT n, 0 = not given
  std::string SourceText;
  // The column token; for a REDEFINE with a new name, the new-name token
  // whose Left link holds the token of the existing name.
  TExpToken* Definition = nullptr;
};

// One index definition (CREATE INDEX, PRIMARY KEY, ALTER TABLE index items,
// TEXT INDEX columns).
class TCreateIndex {
 public:
  explicit TCreateIndex(TDataQuery& owner) : Owner(owner) {}
  ~TCreateIndex();
  TCreateIndex(const TCreateIndex&) = delete;
  TCreateIndex& operator=(const TCreateIndex&) = delete;

  // Rebuilds ColumnNames from the column chain: a string constant that is
  // not a parameter gives its text, any other token its column name.
  void BuildFieldNames();
  // Appends a parsed column token to the end of the chain.
  void AppendColumn(TExpToken* column);

  TDataQuery& Owner;
  std::string IndexName;
  std::vector<std::string> ColumnNames;
  bool Descending = false;
  bool Unique = false;
  bool CaseInsensitive = false;
  uint8_t Compression = 0;  // 0 NONE, 1 DUPBYTE, 2 TRAILBYTE, 3 FULL
  bool Add = false;
  bool Redefine = false;
  bool Drop = false;
  std::string SourceText;  // of the last column
  // The column tokens, each linked to the next through its Left pointer.
  TExpToken* Columns = nullptr;
};

// One ORDER BY item: a column by name or by its 1-based position in the
// select list.
struct TOrderByField {
  explicit TOrderByField(TDataQuery& owner) : Owner(owner) {}
  TDataQuery& Owner;
  std::string ColumnName;
  std::string TableName;
  uint16_t ColumnNumber = 0;  // 0 = given by name
  bool Descending = false;
  uint16_t ResultColumn = 0;  // bound at preparation
};

// One GROUP BY item.
struct TGroupByField {
  explicit TGroupByField(TDataQuery& owner) : Owner(owner) {}
  TDataQuery& Owner;
  std::string ColumnName;
  std::string TableName;
  uint16_t ColumnNumber = 0;  // 0 = given by name
  uint16_t ResultColumn = 0;  // bound at preparation
};

// A set of 256 characters in its stored form: bit c % 8 of byte c / 8.
using TCharacterSet = std::array<uint8_t, 32>;

}  // namespace ordo::sql
