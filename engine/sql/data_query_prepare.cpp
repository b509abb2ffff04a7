// Preparation of a SELECT with a canned result: the source tables opened,
// the select list expanded, bound, typed and named, the conditions split
// into join links, ORDER BY and DISTINCT bound to result columns, and the
// result table placed, built and opened.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_directory.h"
#include "engine/cursor/data_session.h"
#include "engine/expr/exp_token.h"
#include "engine/expr/type_check.h"
#include "engine/files/engine_error.h"
#include "engine/files/field_types.h"
#include "engine/files/identifier_rules.h"
#include "engine/files/text_forms.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "platform/file_io.h"
#include "platform/try_finally.h"

namespace ordo::sql {

namespace {

constexpr size_t kMaxResultColumns = 1024;
constexpr size_t kMaxOrderColumns = 1024;
// A result column holds at most 250 characters (a value of 251 bytes).
constexpr int32_t kMaxResultValueSize = 251;
// Temporary names tried when other processes keep taking them.
constexpr int32_t kTempNameAttempts = 64;

[[noreturn]] void RaiseStatementError(std::string_view message) {
  RaiseEngineError(ORDO_SQLPARSE, {.Message = message});
}

std::string Stored(std::string_view name) {
  return std::string(name.substr(0, kSqlNameMax));
}

std::string AggregateName(uint8_t kind, std::string_view column) {
  static constexpr const char* kPrefixes[] = {
      "", "Sum Of ", "Running Sum Of ", "Min Of ", "Max Of ", "Average Of ", "Count Of "};
  const bool known = kind <= akCount;
  if (column.empty()) {
    if (!known || kind == akNone) return "Expression";
    return std::string(kPrefixes[kind]) + "Expr";
  }
  if (!known || kind == akNone) return std::string(column);
  return std::string(kPrefixes[kind]) + std::string(column);
}

// The tables an SQL session's SELECT ... INTO made: such a table may be
// replaced by the next INTO of the same session; any other existing table
// is refused.
std::mutex intoTablesLock;
std::set<std::pair<const TDataSession*, std::string>> intoTables;

std::string IntoKey(const TDataDirectory& directory, bool memory, std::string_view table) {
  std::string key = memory ? std::string("Memory") : directory.GetDirectoryPath();
  key += '|';
  std::string name(table);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  key += name;
  return key;
}

}  // namespace

// ---------------------------------------------------------------------------
// Column lookup
// ---------------------------------------------------------------------------

TSourceTable* TDataQuery::ResolveColumn(std::string_view correlation, std::string_view column,
                                        uint16_t& fieldNo) const {
  fieldNo = 0;
  const bool wholeTable = column.empty() || column == "*";
  for (const auto& table : SourceTables) {
    if (!correlation.empty() && !SameFoldedName(table->CorrelationName, correlation)) continue;
    if (wholeTable) return table.get();
    const uint16_t n = table->GetFieldNumber(column);
    if (n != 0) {
      fieldNo = n;
      return table.get();
    }
  }
  return nullptr;
}

bool TDataQuery::ResolveSourceColumn(TExpressionOwner* self, TExpToken* node) {
  auto* query = static_cast<TDataQuery*>(self->AsDataQuery());
  if (query == nullptr) return false;
  uint16_t fieldNo = 0;
  TSourceTable* table = query->ResolveColumn(node->TableName, node->ColumnName, fieldNo);
  if (table == nullptr || fieldNo == 0 || table->Cursor == nullptr) return false;
  TFieldDescriptor field{};
  table->Cursor->GetTableFieldDesc(fieldNo, field);
  node->SourceTable = table;
  node->FieldNo = fieldNo;
  node->TableName = table->CorrelationName;
  node->DataType = field.FieldType;
  node->SubType = field.SubType;
  node->SetValueSize(field.PhysicalSize);
  node->Decimals = field.PhysicalDecimals;
  return true;
}

TResultField* TDataQuery::FindResultColumn(bool includeAggregates, std::string_view column,
                                           uint16_t& number, std::string_view correlation) const {
  for (size_t i = 0; i < ResultFields.size(); ++i) {
    TResultField& field = *ResultFields[i];
    if (!includeAggregates && field.AggregateKind != akNone) continue;
    bool match = false;
    if (!correlation.empty()) {
      match =
          SameTextNoCase(field.TableName, correlation) && SameTextNoCase(field.ColumnName, column);
    } else {
      match = SameTextNoCase(field.ColumnName, column) || SameTextNoCase(field.ResultName, column);
    }
    if (match) {
      number = static_cast<uint16_t>(i + 1);
      return &field;
    }
  }
  number = 0;
  return nullptr;
}

// ---------------------------------------------------------------------------
// The select list
// ---------------------------------------------------------------------------

std::string TDataQuery::MakeResultColumnName(std::string_view columnName, std::string_view alias,
                                             const TResultField* own, uint8_t aggregateKind) const {
  std::string base;
  if (!alias.empty())
    base =
        std::string(alias.size() > kSqlNameMax ? alias.substr(alias.size() - kSqlNameMax) : alias);
  else
    base = AggregateName(aggregateKind, columnName);
  // A result table keeps the first 30 characters of a name: two names are
  // the same name when those agree.
  std::string candidate = base;
  int32_t counter = 0;
  for (bool clash = true; clash;) {
    clash = false;
    for (const auto& other : ResultFields) {
      if (other.get() == own || other->ResultName.empty()) continue;
      if (SameTextNoCase(Stored(other->ResultName), Stored(candidate))) {
        clash = true;
        break;
      }
    }
    if (!clash) break;
    const std::string suffix = "_" + std::to_string(++counter);
    std::string stem = base;
    if (stem.size() + suffix.size() > kSqlNameMax)
      stem = stem.substr(stem.size() - (kSqlNameMax - suffix.size()));
    candidate = stem + suffix;
  }
  return candidate;
}

namespace {

// A new plain result column for field of table.
std::unique_ptr<TResultField> ExpandedColumn(TDataQuery& query, TSourceTable& table,
                                             const TFieldDescriptor& field) {
  auto column = std::make_unique<TResultField>(query);
  column->Source = &table;
  column->TableName = table.CorrelationName;
  column->ColumnName = field.Name.Str();
  column->SourceFieldNo = field.FieldNumber.Get();
  column->ExpressionText = column->ColumnName;
  column->ExpressionType = field.FieldType;
  column->ExpressionSubType = field.SubType;
  column->ExpressionSize = field.PhysicalSize;
  column->ExpressionDecimals = field.PhysicalDecimals;
  TExpToken* node = NewExpToken();
  node->Kind = ekColumn;
  node->ColumnName = column->ColumnName;
  node->TableName = table.CorrelationName;
  node->Text = column->ColumnName;
  column->Expression = node;
  return column;
}

}  // namespace

void TDataQuery::ResolveSelectList() {
  // Star expansion, in the order the tables were written.
  std::vector<TSourceTable*> written;
  for (const auto& table : SourceTables) written.push_back(table.get());
  std::stable_sort(written.begin(), written.end(),
                   [](const TSourceTable* a, const TSourceTable* b) {
                     return a->WrittenPosition < b->WrittenPosition;
                   });
  for (size_t i = 0; i < ResultFields.size();) {
    TResultField& item = *ResultFields[i];
    if (item.ColumnName != "*" || item.AggregateKind != akNone) {
      ++i;
      continue;
    }
    if (!item.DefaultName)
      RaiseStatementError("Invalid use of column correlation name '" + item.ResultName + "'" +
                          " for " + "'" + "*" + "'" + " specified in source columns");
    std::vector<TSourceTable*> tables;
    if (!item.TableName.empty()) {
      uint16_t unused = 0;
      TSourceTable* table = ResolveColumn(item.TableName, "*", unused);
      if (table == nullptr)
        RaiseStatementError("Invalid column name '" + std::string("*") + "'" +
                            " or table correlation name " + "'" + item.TableName + "'" +
                            " specified in source columns");
      tables.push_back(table);
    } else {
      tables = written;
    }
    ResultFields.erase(ResultFields.begin() + static_cast<std::ptrdiff_t>(i));
    for (TSourceTable* table : tables) {
      for (uint16_t n = 1; n <= table->Cursor->GetTableFieldCount(); ++n) {
        TFieldDescriptor field{};
        table->Cursor->GetTableFieldDesc(n, field);
        if (field.Hidden != 0) continue;
        auto column = ExpandedColumn(*this, *table, field);
        column->ResultName =
            MakeResultColumnName(column->ColumnName, column->ColumnName, column.get(), akNone);
        ResultFields.insert(ResultFields.begin() + static_cast<std::ptrdiff_t>(i),
                            std::move(column));
        ++i;
      }
    }
  }
  if (ResultFields.size() > kMaxResultColumns)
    RaiseStatementError("Maximum number of columns (" + std::to_string(kMaxResultColumns) +
                        ") in result set exceeded");

  // Typing.
  for (auto& pointer : ResultFields) {
    TResultField& field = *pointer;
    if (field.Expression == nullptr) continue;
    CheckExpressionTypes(ORDO_SQLPARSE, "", "", true, false, &TDataQuery::ResolveSourceColumn, this,
                         nullptr, field.Expression, "source columns");
    TExpToken* tree = field.Expression;
    if (field.CountStar || (field.AggregateKind == akCount && field.ColumnName == "*"))
      field.CountStar = true;
    TExpToken* column = nullptr;
    if (field.AggregateKind == akNone && tree->Kind == ekColumn)
      column = tree;
    else if (field.AggregateKind != akNone && tree->GetArgument(0) != nullptr &&
             tree->GetArgument(0)->Kind == ekColumn && !field.CountStar)
      column = tree->GetArgument(0);
    if (column != nullptr && column->SourceTable != nullptr) {
      const bool wasComputed = field.IsExpression;
      field.IsExpression = false;
      field.TableName = column->TableName;
      field.ColumnName = column->ColumnName;
      field.SourceFieldNo = column->FieldNo;
      field.Source = static_cast<TSourceTable*>(dynamic_cast<TSourceTable*>(column->SourceTable));
      if (wasComputed && field.DefaultName) field.ResultName = field.ColumnName;
    }
    const TExpToken* typed = tree;
    if (field.AggregateKind != akNone && tree->GetArgument(0) != nullptr && !field.CountStar)
      typed = tree->GetArgument(0);
    field.ExpressionType = typed->DataType;
    field.ExpressionSubType = typed->SubType;
    field.ExpressionDecimals = typed->Decimals;
    field.ExpressionSize = std::min(typed->ValueSize, kMaxResultValueSize);
    field.ResultType = field.ExpressionType;
    field.ResultSubType = field.ExpressionSubType == efsAutoInc ? 0 : field.ExpressionSubType;
    field.ResultSize = field.ExpressionSize;
    field.ResultDecimals = field.ExpressionDecimals;
    if (field.ResultType == eftBlob) {
      HasBlobColumns = true;
      if (field.IsExpression) HasBlobExpression = true;
    }
    if ((field.ResultType == eftBytes || field.ResultType == eftVarBytes) &&
        typed->ValueSize > kMaxResultValueSize - 1)
      RaiseStatementError("Column expression '" + field.ExpressionText + "'" +
                          " exceeds the maximum allowable field size");
    const auto retype = [&](uint8_t type, int32_t size) {
      field.ResultType = type;
      field.ResultSize = size;
      field.ResultSubType = 0;
      field.ResultDecimals = 0;
    };
    switch (field.AggregateKind) {
      case akSum:
      case akRunSum:
        if (field.ResultType == eftSmallInt || field.ResultType == eftWord)
          retype(eftInteger, 4);
        else if (field.ResultType == eftInteger)
          retype(eftLargeInt, 8);
        break;
      case akAvg:
        if (field.ResultType == eftSmallInt || field.ResultType == eftInteger ||
            field.ResultType == eftWord || field.ResultType == eftLargeInt)
          retype(eftFloat, 8);
        break;
      case akCount:
        retype(eftInteger, 4);
        break;
      default:
        break;
    }
  }

  // Binding and naming.
  for (size_t i = 0; i < ResultFields.size(); ++i) {
    TResultField& field = *ResultFields[i];
    field.ColumnNumber = static_cast<uint16_t>(i + 1);
    const std::string alias = field.DefaultName ? std::string() : field.ResultName;
    if (field.CountStar) {
      uint16_t unused = 0;
      TSourceTable* table = ResolveColumn(field.TableName, "*", unused);
      if (table == nullptr)
        RaiseStatementError("Invalid column name '" + std::string("*") + "'" +
                            " or table correlation name " + "'" + field.TableName + "'" +
                            " specified in source columns");
      field.Source = table;
      field.TableName = table->CorrelationName;
      TFieldDescriptor first{};
      table->Cursor->GetTableFieldDesc(1, first);
      field.ColumnName = first.Name.Str();
      field.SourceFieldNo = 1;
      field.ResultName = MakeResultColumnName("*", alias, &field, akCount);
      continue;
    }
    if (field.IsExpression) {
      field.ResultName = MakeResultColumnName("", alias, &field, field.AggregateKind);
      continue;
    }
    uint16_t fieldNo = 0;
    TSourceTable* table = ResolveColumn(field.TableName, field.ColumnName, fieldNo);
    if (table == nullptr || fieldNo == 0)
      RaiseStatementError("Invalid column name '" + field.ColumnName + "'" +
                          " or table correlation name " + "'" + field.TableName + "'" +
                          " specified in source columns");
    field.Source = table;
    field.SourceFieldNo = fieldNo;
    if (field.AggregateKind == akNone)
      field.ResultName = MakeResultColumnName(field.ColumnName, field.ResultName, &field, akNone);
    else
      field.ResultName = MakeResultColumnName(field.ColumnName, alias, &field, field.AggregateKind);
  }

  // Aggregates beside plain columns need GROUP BY (nested queries excepted).
  bool aggregate = false;
  bool plain = false;
  for (const auto& field : ResultFields) {
    if (field->AggregateKind != akNone)
      aggregate = true;
    else if (!field->IsExpression || HasColumnReference(field->Expression))
      plain = true;
  }
  // Nested queries (a sub-select, the source of INSERT ... SELECT) may mix
  // them, and so may a union member when the main query groups.
  const TDataQuery& master = Statement.CurrentQuery();
  const bool nested = SubSelect || master.SourceQuery == this;
  if (aggregate && plain && !HasGroupBy && (IsMaster() || (!nested && !master.HasGroupBy)))
    RaiseStatementError(
        "Invalid use of aggregate function(s), the necessary GROUP BY clause is "
        "missing");
}

// ---------------------------------------------------------------------------
// ORDER BY and DISTINCT
// ---------------------------------------------------------------------------

void TDataQuery::BindOrderBy() {
  if (OrderByFields.size() > kMaxOrderColumns)
    RaiseStatementError("Maximum number of columns (" + std::to_string(kMaxOrderColumns) +
                        ") in ORDER BY clause " + "exceeded");
  for (auto& item : OrderByFields) {
    if (item->ColumnNumber != 0) {
      const uint16_t n = item->ColumnNumber;
      if (n > ResultFields.size() || ResultFields[n - 1]->ResultType == eftBlob)
        RaiseStatementError("Invalid column number '" + std::to_string(n) + "'" +
                            " specified in ORDER BY clause");
      item->ResultColumn = n;
      continue;
    }
    uint16_t number = 0;
    if (FindResultColumn(false, item->ColumnName, number, item->TableName) == nullptr)
      RaiseStatementError("Invalid column name '" + item->ColumnName + "'" +
                          " or table correlation name " + "'" + item->TableName + "'" +
                          " specified in ORDER BY clause");
    item->ResultColumn = number;
  }
}

void TDataQuery::CheckDistinctColumns() {
  if (ResultFields.size() > kMaxOrderColumns)
    RaiseStatementError("Maximum number of columns (" + std::to_string(kMaxOrderColumns) +
                        ") in DISTINCT clause " + "exceeded");
  for (const auto& field : ResultFields)
    if (field->ResultType == eftBlob)
      RaiseStatementError("Invalid BLOB column '" + field->ColumnName + "'" +
                          " specified in DISTINCT clause");
}

bool TDataQuery::IsOrderCoveredBySort() const {
  // A union head's ORDER BY orders the whole union, after its own sorts.
  if (!HasOrderBy || OrderByNoCase || HasUnion) return false;
  for (const auto& item : OrderByFields)
    if (item->Descending) return false;
  if (HasGroupBy) {
    if (OrderByFields.size() != GroupByFields.size()) return false;
    for (size_t i = 0; i < OrderByFields.size(); ++i)
      if (OrderByFields[i]->ResultColumn != GroupByFields[i]->ResultColumn) return false;
    return true;
  }
  if (!Distinct || OrderByFields.size() != ResultFields.size()) return false;
  for (size_t i = 0; i < OrderByFields.size(); ++i)
    if (OrderByFields[i]->ResultColumn != i + 1) return false;
  return true;
}

// ---------------------------------------------------------------------------
// Preparation
// ---------------------------------------------------------------------------

void TDataQuery::OpenSourceTables() {
  for (size_t i = 0; i < SourceTables.size(); ++i) {
    TSourceTable& table = *SourceTables[i];
    table.JoinPosition = static_cast<uint16_t>(i + 1);
    table.Open(LiveRequest);
  }
  if (SourceTables.empty()) return;
  TDataCursor& first = *SourceTables.front()->Cursor;
  if (!LanguageGiven) LanguageId = first.GetLanguageID();
  if (!SortGiven) SortId = LanguageGiven ? SortId : first.GetSortID();
}

void TDataQuery::PrepareSelect() {
  if (Distinct && HasGroupBy) Distinct = false;
  OpenSourceTables();
  ResolveSelectList();
  if (HasUnion) CheckUnionColumns();
  for (auto& table : FunctionTables) {
    table->Open(false);
    table->AllocRecordBuffer();
  }
  if (!HasGroupBy && HasHaving)
    RaiseStatementError("A GROUP BY clause must exist in order to use the HAVING clause");
  // Only aggregates and column-free expressions: the whole input is one
  // group. So is a select list that mixes aggregates with plain columns
  // where that is allowed: the plain columns hold the first row's values.
  AggregateOnly = !HasGroupBy && !ResultFields.empty();
  bool anyAggregate = false;
  for (const auto& field : ResultFields) {
    if (field->AggregateKind != akNone) {
      anyAggregate = true;
      continue;
    }
    if (!field->IsExpression || HasColumnReference(field->Expression)) AggregateOnly = false;
  }
  if (!HasGroupBy && anyAggregate) AggregateOnly = true;
  SingleCountStar = AggregateOnly && SourceTables.size() == 1 && ResultFields.size() == 1 &&
                    ResultFields.front()->CountStar;

  // A live result is the source table's own cursor; the queries around a
  // nested one read it by its table fields.
  if (LiveRequest) MatchOrderByIndex();
  if (CanBeLive()) {
    PrepareLiveSelect();
    return;
  }

  // The canned path.
  for (auto& table : SourceTables) table->AllocRecordBuffer();
  ChainSourceTables();
  if (Condition != nullptr) {
    BindCondition(Condition);
    ExtractJoins();
  }
  if (HasHaving) BindHaving();
  SortSourceTables();
  CheckJoinTargets();
  if (HasOrderBy) BindOrderBy();
  if (HasGroupBy && !AggregateOnly)
    BindGroupBy();
  else if (Distinct)
    CheckDistinctColumns();
  CreateSelectResult();
  BuildResultTable();
  CollectAggregateColumns();
}

void TDataQuery::CreateSelectResult() {
  CloseResult();
  TDataDirectory& own = Statement.Directory();
  TDataSession& session = own.GetSession();
  TDataDirectory* directory = &own;
  if (!TargetTable.empty()) {
    directory = &OpenTargetDirectory();
  } else if (Memory) {
    std::string path;
    session.GetMemoryDirectory(path);
    ResultDirectory = &session.OpenDataDirectory(kMemoryDatabaseName, path);
    directory = ResultDirectory;
  } else {
    std::string path = session.GetPrivateDir();
    ResultDirectory = &session.OpenDataDirectory("", path);
    directory = ResultDirectory;
  }
  auto cursor = std::make_unique<TDataCursor>(*directory);
  if (!TargetTable.empty()) cursor->SetTableName(TableFileName(TargetTable));
  ResultCursor = cursor.release();
  SourceCursor = false;
}

namespace {

// A small share of the engine's default data buffers (128 MiB): a result
// this small is usually read back whole, and as files it would be written,
// read back and deleted at every run.
std::atomic<uint64_t> resultMemoryBound{4u << 20};

}  // namespace

uint64_t SetResultMemoryBound(uint64_t bytes) {
  return resultMemoryBound.exchange(bytes);
}

bool TDataQuery::ResultFitsInMemory() const {
  if (HasUnion || UnionMember || SubSelect || HasBlobColumns) return false;
  const uint64_t bound = resultMemoryBound.load();
  // Each table gives its records, or one row of NULLs beside an outer
  // join's other side when it has none.
  uint64_t rows = 1;
  if (!AggregateOnly) {
    for (const auto& table : SourceTables) {
      if (table->Cursor == nullptr || table->Cursor->IsRemote()) return false;
      const uint64_t records = uint64_t{table->Cursor->GetTableRecordCount()} + 1;
      if (__builtin_mul_overflow(rows, records, &rows) || rows > bound) return false;
    }
  }
  // A record's header and slot beside its fields.
  uint64_t bytes = 0;
  return !__builtin_mul_overflow(rows, ResultRecordBytes + 16, &bytes) && bytes <= bound;
}

void TDataQuery::MoveOutgrownResultToDisk() {
  if (!ResultInMemory || ResultCursor == nullptr) return;
  if (ResultFitsInMemory()) return;
  // The in-memory table goes with the close; the same cursor is made again
  // over files. One that cannot be made leaves the statement an empty
  // in-memory result again, and the run fails.
  ResultCursor->CloseCursor();
  try {
    BuildResultTable(TResultPlace::Files);
  } catch (...) {
    try {
      BuildResultTable(TResultPlace::Memory);
    } catch (...) {
      // The first error is the one to tell.
    }
    throw;
  }
}

void TDataQuery::BuildResultTable(TResultPlace place) {
  TDataCursor& cursor = *ResultCursor;
  std::vector<TFieldDescriptor> fields(ResultFields.size());
  for (size_t i = 0; i < ResultFields.size(); ++i) {
    TResultField& column = *ResultFields[i];
    TFieldDescriptor& d = fields[i];
    d = TFieldDescriptor{};
    if (!column.IsExpression && column.AggregateKind == akNone && column.Source != nullptr) {
      column.Source->Cursor->GetTableFieldDesc(column.SourceFieldNo, d);
    } else {
      column.DescribeResultType(d);
    }
    if (d.FieldType == eftInteger && d.SubType == efsAutoInc) d.SubType = 0;
    if (HasUnion) {
      // As wide as the widest member of the union.
      if (d.FieldType == eftString)
        d.DeclaredSize = static_cast<uint8_t>(std::max(column.ResultSize - 1, 1));
      else if (d.FieldType == eftBytes || d.FieldType == eftVarBytes)
        d.DeclaredSize = static_cast<uint8_t>(std::max(column.ResultSize, 1));
      if (d.FieldType == eftBCD) d.DeclaredDecimals = column.ResultDecimals;
      FieldPhysicalSize(d);
    }
    d.FieldNumber = static_cast<uint16_t>(i + 1);
    d.Name.Assign(Stored(column.ResultName));
    d.Computed = 0;
    std::memset(d.ComputedRef, 0, sizeof d.ComputedRef);
    d.CharCase = 0;
    d.Required = 0;
    d.Hidden = 0;
    d.Descending = 0;
    d.MinValue.Assign("");
    d.MaxValue.Assign("");
    d.DefaultValue.Assign("");
    d.Offset = 0;
    // What only a cursor's copy holds stays out of the stored descriptor.
    std::memset(reinterpret_cast<uint8_t*>(&d) + offsetof(TFieldDescriptor, FullName), 0,
                sizeof(TFieldDescriptor) - offsetof(TFieldDescriptor, FullName));
  }
  // Each AVG counts its values in a hidden column after the visible ones;
  // a date or time AVG also sums them in a hidden 64-bit column.
  for (auto& pointer : ResultFields) {
    TResultField& column = *pointer;
    column.AvgCountColumn = column.AvgSumColumn = 0;
    if (column.AggregateKind != akAvg) continue;
    const auto hidden = [&](uint8_t type, std::string_view prefix) {
      TFieldDescriptor d{};
      d.FieldType = type;
      d.FieldNumber = static_cast<uint16_t>(fields.size() + 1);
      d.Name.Assign(std::string(prefix) + std::to_string(fields.size() + 1));
      d.Hidden = 1;
      fields.push_back(d);
      return static_cast<uint16_t>(fields.size());
    };
    column.AvgCountColumn = hidden(eftInteger, "Sys__Avg__Count");
    if (column.ResultType == eftDate || column.ResultType == eftTime)
      column.AvgSumColumn = hidden(eftLargeInt, "Sys__Avg__Sum");
  }
  OrderByCovered = IsOrderCoveredBySort();
  const bool named = !TargetTable.empty();
  ResultRecordBytes = 0;
  for (TFieldDescriptor d : fields) {
    FieldPhysicalSize(d);
    ResultRecordBytes += d.PhysicalSize;
  }
  ResultInMemory = !named && !Memory &&
                   (place == TResultPlace::BySize ? ResultFitsInMemory()
                                                  : place == TResultPlace::Memory);
  cursor.SetExclusive(true);
  cursor.SetInMemory(Memory || ResultInMemory);
  // Made as a lasting table (a temporary table's close drops its buffers,
  // the new headers with them); the open makes it temporary.
  cursor.SetTemporary(false);
  cursor.SetQueryResult(true);
  // Unindexed, with the default full-text parameters.
  TTableDefinition definition{.LanguageID = LanguageId,
                              .SortID = SortId,
                              .UserMajorVersion = 1,
                              .Encrypted = Encrypted,
                              .Password = Password,
                              .BlobBlockSize = 512,
                              .Fields = std::move(fields)};
  TDataDirectory& directory = cursor.GetDirectory();
  if (named) {
    // An existing table is replaced only when it is this session's own
    // earlier INTO result.
    const std::string key = IntoKey(directory, Memory, cursor.GetTableName());
    const TDataSession* session = &directory.GetSession();
    bool own = false;
    {
      std::lock_guard<std::mutex> lock(intoTablesLock);
      own = intoTables.count({session, key}) > 0;
    }
    if (directory.TableExists(cursor.GetTableName(), Memory)) {
      if (!own)
        RaiseEngineError(ORDO_TABLEEXISTS, {.Table = cursor.GetTableName(),
                                            .Database = directory.GetDirectoryPath()});
      cursor.DeleteTable();
    }
    cursor.CreateTable(definition, true, false);
    {
      std::lock_guard<std::mutex> lock(intoTablesLock);
      intoTables.insert({session, key});
    }
  } else {
    for (int32_t attempt = 0;; ++attempt) {
      cursor.SetTableName(TableFileName(directory.MakeTempTableName(cursor.GetInMemory())));
      try {
        cursor.CreateTable(definition, true, false);
        break;
      } catch (const EOrdoEngineError& e) {
        // Another process took the name meanwhile: the next one.
        if (e.ErrorCode != ORDO_TABLEEXISTS || attempt + 1 >= kTempNameAttempts) throw;
      }
    }
  }
  // An encrypted result opens with its password known to the session only
  // for the open.
  TDataSession& session = directory.GetSession();
  const bool addPassword = Encrypted && !session.FindPassword(Password);
  if (addPassword) session.AddPassword(Password);
  cursor.SetTemporary(!named);
  try {
    platform::TryFinally([&] { cursor.OpenCursor(); },
                         [&] {
                           if (addPassword) session.RemovePassword(Password);
                         });
  } catch (...) {
    // The result that cannot be opened goes again. A temporary result whose
    // open failed part-way has already lost the files it had opened (they
    // go as they close), so what is left of it goes file by file.
    try {
      cursor.DeleteTable();
    } catch (...) {
      if (!named && !cursor.GetInMemory()) {
        const std::string base = directory.GetDirectoryPath() + cursor.GetTableName();
        for (const char* extension : {".DAT", ".IDX", ".BLB"})
          platform::DeleteDiskFile(base + extension);
      }
    }
    throw;
  }
  // The bytes of a value buffer each column reads when a row is filled: its
  // stored size, and at least the eight an aggregate's start value takes.
  for (auto& pointer : ResultFields) {
    TResultField& column = *pointer;
    TFieldDescriptor d{};
    cursor.GetFieldDesc(column.ColumnNumber, d);
    column.ValueBytes = static_cast<uint16_t>(
        std::min<uint32_t>(kFieldValueBufferSize + 5, std::max<uint32_t>(d.PhysicalSize, 8) + 1));
  }
}

}  // namespace ordo::sql
