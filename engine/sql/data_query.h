#pragma once
// One parsed SQL statement: the master statement of a text, a UNION
// member, the source query of INSERT ... SELECT, or the sub-select of
// IN (SELECT ...).
//
// The parser fills the fields marked "parse" below from the statement's
// tokenizer; preparation and execution add their own state to the same
// object. Every query belongs to the TQueryStatement that created it and is
// freed with it; the query owns its records, source tables, expression
// trees and (unless it belongs to a source table) its result cursor, and
// releases them in a fixed order: stop words, source tables, function
// tables, the result, the item records, then the trees.
//
// The parser keeps no state of its own beyond the tokenizer position and
// this object; it stops at the first error (an EOrdoEngineError 11949) and
// leaves the query partly filled for its statement to free.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/sql_services.h"
#include "engine/sql/parse_records.h"
#include "engine/sql/source_table.h"

namespace ordo {
class TDataCursor;
class TDataDirectory;
class TExpressionParser;
class TFilter;
}  // namespace ordo

namespace ordo::sql {

class TQueryStatement;
class TRowFold;

// The most bytes of rows a temporary SELECT result keeps in memory: a result
// that could grow past it (as many rows as its source tables' record counts
// multiplied, at its record size) is made as files in the private directory.
// Process-wide; returns the bound it replaces.
uint64_t SetResultMemoryBound(uint64_t bytes);

// Statement kinds.
enum TStatementKind : uint8_t {
  skNone = 0,
  skSelect = 1,
  skInsert = 2,
  skUpdate = 3,
  skDelete = 4,
  skCreateTable = 5,
  skAlterTable = 6,
  skDropTable = 7,
  skCreateIndex = 8,
  skDropIndex = 9,
  skStartTransaction = 10,
  skRollback = 11,
  skCommit = 12,
};

// The text of a kind in the end-of-statement message ("UNKNOWN" for any
// other value).
std::string_view StatementKindText(uint8_t kind) noexcept;

// Join types of JOIN ... ON clauses, also the marks of their comparisons.
enum TJoinType : uint8_t {
  jtNone = 0,
  jtInner = 1,
  jtLeftOuter = 2,
  jtRightOuter = 3,
};

// One JOIN ... ON clause as the parser read it: the root of its condition
// inside the query's condition, its type (jtInner, jtLeftOuter,
// jtRightOuter), the table written after JOIN and the table it joins to
// (the one written before it; for RIGHT JOIN the table that stood first).
struct TJoinClause {
  TExpToken* Root = nullptr;
  uint8_t Type = jtInner;
  TSourceTable* Table = nullptr;
  TSourceTable* Other = nullptr;
  // The link the clause's outer comparisons made (planning).
  TTableJoin* Link = nullptr;
};

// The evaluator asks a sub-select for its result cursor under the name
// ResultCursor, which a query's field already bears: this base answers for
// it through SubSelectCursor.
class TSubSelectAnswer : public TSubSelectResult {
 public:
  TEvaluationCursor* ResultCursor() final { return SubSelectCursor(); }
  virtual TEvaluationCursor* SubSelectCursor() = 0;
};

class TDataQuery final : public ordo::TDataQuery, public TSubSelectAnswer {
 public:
  explicit TDataQuery(TQueryStatement& statement);
  ~TDataQuery() override;
  TDataQuery(const TDataQuery&) = delete;
  TDataQuery& operator=(const TDataQuery&) = delete;

  // --- Expression-language hooks ---------------------------------------------
  int32_t SelectColumnCount() const override;
  bool IsSubSelect() const override { return SubSelect; }
  void SetSubSelect(bool value) override { SubSelect = value; }
  // IN (SELECT ...): the tokenizer stands on SELECT after the "(".
  void ParseStatement(TExpressionParser& parser, bool subSelect, bool inParentheses) override;
  // The node becomes the first result column of this prepared sub-select
  // (its number, names, type, size and decimals); False before the result
  // table exists.
  bool BindSubSelectColumn(TExpToken* node) override;
  // Filters the result on "first column = the node's left value" (added
  // once per execution, replaced for later rows; data_query_union.cpp).
  void FilterSubSelectResult(TExpToken* comparisonNode) override;
  ordo::TSourceTable* NewSourceTable() override;
  // The cursor IN (SELECT ...) counts: the result cursor.
  TEvaluationCursor* SubSelectCursor() override;

  // --- Life --------------------------------------------------------------------
  // Puts every parse field back to its default; lists and trees stay.
  void Reset();
  // Closes and frees the result cursor unless it belongs to a source table,
  // and releases the result directory.
  void CloseResult();
  // The session's percent step between progress notifications.
  uint16_t GetProgressStep() const;
  // Reports progress through the statement's callback.
  void DoProgress(uint16_t percent, bool& abort);
  // Asks the session's rights hook for the operation of the statement kind
  // (INSERT 1, UPDATE 2, DELETE 3, SELECT and the CREATE statements 4,
  // ALTER 5, the DROP statements 6; nothing for transactions).
  void CheckRight(TDataDirectory& directory);

  // --- Preparation and execution (data_query_definitions.cpp) ------------------
  // Prepares the parsed statement for its kind: a definition gets the
  // unopened cursor on its named table; transactions need nothing. Kinds
  // this engine cannot run yet are refused here.
  void PrepareQuery();
  // Places the named table: the statement's database, a folder written
  // before the name, or the "Memory" database with MEMORY; asks the
  // session's rights hook; makes the unopened cursor (ResultCursor).
  void CreateResultTable();
  // The directory of a named target table (a definition's, or INTO's): the
  // "Memory" database with MEMORY, the folder written before the name, else
  // the statement's own directory; a directory opened here becomes
  // ResultDirectory. On a server's session the folder part (without outer
  // backslashes) names a database whose folder the host's hook gives, and
  // the host's database flag is fetched into a directory opened by name.
  // The rights hook is asked for the statement's kind.
  TDataDirectory& OpenTargetDirectory();
  // Runs the prepared statement; sets RowsAffected and ExecutionTime.
  void ExecuteQuery();
  void ExecCreateTable();
  void ExecCreateIndex();
  void ExecAlterTable();
  void ExecDropTable();
  void ExecDropIndex();
  // START TRANSACTION, ROLLBACK and COMMIT on the statement's directory.
  void ExecTransaction();

  // --- SELECT preparation (data_query_prepare.cpp) -------------------------------
  // The canned SELECT: sources opened, select list bound and named, WHERE
  // and ON conditions split into join links, ORDER BY and DISTINCT bound,
  // the result table created and opened.
  void PrepareSelect();
  // Each source table, in list order, gets its join position and is opened;
  // the first gives the language and sort unless the statement names them.
  void OpenSourceTables();
  // Expands "*" and "t.*", binds, types and names every result column.
  void ResolveSelectList();
  // The unique result name of a column (the uniqueness test runs on the
  // 30 characters a result table stores).
  std::string MakeResultColumnName(std::string_view columnName, std::string_view alias,
                                   const TResultField* own, uint8_t aggregateKind) const;
  // The source table holding a column (see the lookup rules in the .cpp).
  TSourceTable* ResolveColumn(std::string_view correlation, std::string_view column,
                              uint16_t& fieldNo) const;
  TResultField* FindResultColumn(bool includeAggregates, std::string_view column, uint16_t& number,
                                 std::string_view correlation) const;
  void BindOrderBy();
  void CheckDistinctColumns();
  // Places the canned result: INTO's table, or a temporary table in the
  // private directory, kept in memory while it fits the memory bound (or
  // the "Memory" database with INTO MEMORY).
  void CreateSelectResult();
  // Where an unnamed result goes: by its size (ResultFitsInMemory), or as
  // files, or in memory whatever its size.
  enum class TResultPlace : uint8_t { BySize, Files, Memory };
  void BuildResultTable(TResultPlace place = TResultPlace::BySize);
  // Whether an unnamed result is kept in memory: a lone SELECT (no union,
  // no sub-select) without BLOB columns over local tables whose rows, all
  // of them, would fit the memory bound at ResultRecordBytes each.
  bool ResultFitsInMemory() const;
  // Remakes an in-memory result as files when the source tables have grown
  // past the bound since it was made (the same cursor object, empty).
  void MoveOutgrownResultToDisk();
  bool IsOrderCoveredBySort() const;
  // The column resolver of the source tables (TColumnResolver).
  static bool ResolveSourceColumn(TExpressionOwner* self, TExpToken* node);

  // --- Joins and push-down (data_query_joins.cpp) --------------------------------
  // The source table of a correlation name (without regard to case); the
  // first table for an empty name.
  TSourceTable* FindSourceTable(std::string_view correlation) const;
  void ChainSourceTables();
  // Splits the condition: two-table comparisons reached through AND become
  // join links, other conditions over several tables the residual (or an
  // outer link's condition); what remains is over one table or none.
  void ExtractJoins();
  void CheckJoinTargets();
  // Source tables in join position order; the first drives.
  void SortSourceTables();
  // Binds a condition tree to the source tables; it must be boolean.
  void BindCondition(TExpToken* node);
  void BindConditions();
  // Drops every filter of the source cursors and the join links.
  void DropAllFilters();
  // The start of an execution: filters dropped, NULL rows and read counts
  // reset, the conditions bound again, every source and function table
  // re-synchronised with its table.
  void RestartSourceTables();
  // Pushes the single-table conditions into the cursors (pass 1: what
  // indexes answer; pass 0: the rest).
  void OptimizeWhere(uint8_t pass);
  void PushFilter(uint8_t pass, const TExpToken* node, TSourceTable& table, bool fromOn);
  // The inner-joined table with the fewest filtered records drives.
  void OptimizeJoinOrder();

  // --- SELECT execution (data_query_run.cpp) -------------------------------------
  void ExecuteSelect();
  // Whether this execution may read its table through one index range
  // (TSourceTable::PlaceConditions): a canned SELECT over one local table.
  bool RangeWalkAllowed() const;
  // Whether this execution's joined tables may read each outer row's link
  // through one index range (TSourceTable::WalkLink): a canned SELECT over
  // local tables.
  bool LinkWalkAllowed() const;
  // The nested loop over the combined rows with progress, abort and the
  // residual conditions; row is called for each row that passes them and
  // may end the walk by setting its argument. The result's open BLOBs are
  // freed after each row. rowsDone runs after the last row, before the
  // result is sorted; true says the result is sorted already.
  void WalkRows(const std::function<void(bool& stop)>& row,
                const std::function<bool()>& rowsDone = {});
  void RunSelect();
  // Fill the plain and the computed columns of a result record from the
  // current combined row (aggregate columns only, when asked).
  void FillResultRow(uint8_t* record, bool aggregatesOnly = false);
  // Finds the plain columns FillResultRow copies straight from their
  // source record (TResultField::CopyBytes), for this execution's tables.
  void PlanStraightColumns();
  void EvaluateExpressionColumns(uint8_t* record, bool aggregatesOnly = false);
  void SortForDistinct();
  // The DISTINCT sort's fields: every result column, ascending.
  std::vector<TFieldDescriptor> DistinctSortFields();
  // The ORDER BY sort's fields.
  std::vector<TFieldDescriptor> OrderSortFields();
  // The in-memory fold of a grouped, DISTINCT or ordered row loop, or none
  // when the rows go to the result table as they come.
  std::unique_ptr<TRowFold> MakeRowFold();
  void SortForOrderBy();

  // --- Aggregates and grouping (data_query_aggregate.cpp) ------------------------
  // HAVING bound to the result columns: each aggregate call becomes the
  // first aggregate column of its kind over the same argument.
  void BindHaving();
  void BindGroupBy();
  // The places of the aggregate columns in a result record (after the
  // result table is open).
  void CollectAggregateColumns();
  // The aggregate-only SELECT: one accumulator record, or the single
  // COUNT(*) answered from the driving table's filtered count.
  void RunAggregateSelect();
  // Folds record R into the accumulator A (first: A is a group's first
  // record and R the previous group's record, or A itself).
  void AccumulateRow(bool first, const uint8_t* r, uint8_t* a);
  // Divides the AVG sums by their counts in a finished group record.
  void FinishAverages(uint8_t* record);
  // HAVING on a finished group record.
  bool HavingHolds(uint8_t* record);
  // The grouping sort's fields: the GROUP BY columns, ascending.
  std::vector<TFieldDescriptor> GroupSortFields();
  void SortForGroupBy();

  // --- UNION and sub-selects (data_query_union.cpp) ------------------------------
  // The UNION checks of a query heading a member: column count and types.
  void CheckUnionColumns();
  // The member chain folded into this query's result, right to left.
  void AppendUnionResults();
  void RemoveUnionDuplicates();
  // Runs the union of a query heading members after the query and its
  // members ran; the head's ORDER BY orders the whole union.
  void FinishUnion();

  // --- Live results (data_query_live.cpp) ----------------------------------------
  // Looks for an index of the table that gives the ORDER BY (the chosen
  // index in ResultIndex, 255 = physical order).
  void MatchOrderByIndex();
  // Whether the result can be the source table's own cursor.
  bool CanBeLive() const;
  // The source cursor as the result: filters from WHERE at execution, its
  // own column list, the chosen index.
  void PrepareLiveSelect();
  void SetLiveResultFields();
  void ExecuteLiveSelect();

  // --- INSERT, UPDATE and DELETE (data_query_modify.cpp) --------------------------
  // INSERT: the target opened and bound, its values made from the source
  // query's result for INSERT ... SELECT.
  void PrepareInsert();
  // UPDATE and DELETE: the tables opened and chained, the conditions split
  // into join links, the target driving; UPDATE binds targets and values.
  void PrepareUpdate();
  // One value per result column of the source query, each a column node
  // bound to that result column.
  void MakeValuesFromSource();
  // Every target resolved to a field of the target table ("*": every
  // visible field, INSERT only); the counts of targets and values agree.
  void BindTargetColumns(bool allowStar);
  // Binds the value trees and converts or checks their constants.
  void BindValues();
  // INSERT ... VALUES: one record appended, no transaction of its own.
  void ExecInsertValues();
  // INSERT ... SELECT, UPDATE and DELETE: the rows walked inside the
  // statement's own transaction (or the caller's) with interval commits.
  void ExecChangeRows();
  // A new target record with every value stored, appended.
  void AppendValues(uint8_t* record);
  // Evaluates value and writes it into target's field of record.
  void StoreValue(const TUpdateField& target, const TUpdateValue& value, uint8_t* record);
  // Writes the evaluated token of value into target's field of record.
  void StoreToken(const TUpdateField& target, const TUpdateValue& value, const TExpToken& token,
                  uint8_t* record);
  // The rows per interval commit when none is written: twice the session's
  // data buffer size over the target's record size, at most the buffer
  // count, at least 1.
  int32_t DefaultCommitInterval() const;

  // --- Parsing -----------------------------------------------------------------
  // Parses one statement at the tokenizer's current token (see the file
  // comment); a query that has run is left alone.
  void ParseStatement(bool isSubSelect, bool parenthesised, bool isUnionMember,
                      TDataQuery* previousQuery);
  void ParseSelect();
  void ParseIntoClause();
  void ParseJoinClauses();
  void ParseWhereClause();
  void ParseGroupByClause();
  void ParseHavingClause();
  void ParseOrderByClause();
  void ParseTopClause();
  void ParseSelectOptions();
  void ParseLanguageClause();
  void ParseEncryptedClause();
  void ParseNoJoinOptimize();
  void ParseEndOfStatement();
  void ParseInsert();
  void ParseUpdate();
  void ParseDelete();
  void ParseNoAutoIncClause();
  void ParseCommitInterval();
  void ParseStartTransaction();
  void ParseRollback();
  void ParseCommit();
  // Definition statements (data_query_define.cpp).
  void ParseCreateTable();
  void ParseCreateIndex();
  void ParseAlterTable();
  void ParseDropTable();
  void ParseDropIndex();
  void ParseIndexOptions(TCreateIndex& index);
  // "(" columns ")"; a column written as t.c is refused.
  void ParseIndexColumns(TCreateIndex& index);
  void ParseCompression(TCreateIndex& index);
  // The table options of CREATE TABLE, in their fixed order; ALTER TABLE
  // adds NOBACKUP.
  void ParseTableOptions(bool alter);
  void ParseTextIndexClause();
  void ParseDescriptionClause();
  void ParseBlobBlockSizeClause();
  void ParseUserVersionClause();
  void ParseLastAutoIncClause();
  void ParseNoBackupClause();

  // The statement's tokenizer.
  TExpressionParser& Parser() const;
  // The first query of the statement, which alone may hold INTO.
  bool IsMaster() const;

  // --- Fields (parse: written by the parser) -----------------------------------
  TQueryStatement& Statement;
  TDataDirectory* ResultDirectory = nullptr;
  bool ResultInMemory = false;  // the temporary result is in-memory files
  uint64_t ResultRecordBytes = 0;  // the stored size of a result row's fields
  bool Executed = false;
  bool SubSelect = false;          // parse
  uint8_t StatementKind = skNone;  // parse
  bool Parenthesised = false;      // parse
  double ExecutionTime = 0;
  bool LiveRequest = false;  // parse
  int32_t RowsAffected = 0;
  int32_t MaxRowCount = -1;
  bool Distinct = false;           // parse
  bool HasAvg = false;             // parse
  bool CalculatedColumns = false;  // parse
  bool MultipleTables = false;     // parse
  bool NoJoinOptimize = false;     // parse
  bool HasCondition = false;       // parse
  bool HasHaving = false;          // parse
  bool HasOrderBy = false;         // parse
  uint8_t ResultIndex = 255;
  std::vector<std::unique_ptr<TOrderByField>> OrderByFields;  // parse
  bool OrderByNoCase = false;                                 // parse
  bool HasGroupBy = false;                                    // parse
  std::vector<std::unique_ptr<TGroupByField>> GroupByFields;  // parse
  bool HavingMark = false;                                    // parse
  bool LiveResult = false;
  bool SourceCursor = false;
  bool Memory = false;                       // parse: the INTO or definition target is in memory
  bool InsertFromSelect = false;             // parse
  TDataQuery* SourceQuery = nullptr;         // parse; owned by the statement
  bool UnionMember = false;                  // parse
  bool HasUnion = false;                     // parse
  bool UnionAll = true;                      // parse
  TDataQuery* NextUnionQuery = nullptr;      // parse; owned by the statement
  TDataQuery* PreviousUnionQuery = nullptr;  // parse; owned by the statement
  std::string TargetTable;                   // parse
  std::string IndexName;                     // parse
  TDataCursor* ResultCursor = nullptr;
  bool WithLocks = false;                                   // parse
  std::vector<std::unique_ptr<TSourceTable>> SourceTables;  // parse
  std::vector<std::unique_ptr<TSourceTable>> FunctionTables;
  std::vector<std::unique_ptr<TResultField>> ResultFields;   // parse
  std::vector<std::unique_ptr<TUpdateField>> UpdateFields;   // parse
  std::vector<std::unique_ptr<TUpdateValue>> UpdateValues;   // parse
  std::vector<std::unique_ptr<TCreateField>> CreateFields;   // parse
  std::vector<std::unique_ptr<TCreateIndex>> CreateIndexes;  // parse
  std::unique_ptr<TCreateIndex> TextIndex;                   // parse
  TExpToken* Condition = nullptr;        // parse: WHERE and every ON, joined by AND
  TExpToken* Having = nullptr;           // parse
  bool Encrypted = false;                // parse
  std::string Password;                  // parse
  uint16_t LanguageId = 0;               // parse
  uint16_t SortId = 0;                   // parse
  uint16_t BlobBlockSize = 512;          // parse
  std::string Description;               // parse
  uint16_t UserMajorVersion = 1;         // parse
  uint16_t UserMinorVersion = 0;         // parse
  int32_t LastAutoInc = -1;              // parse; -1 = not given
  bool NoAutoInc = false;                // parse
  bool NoBackup = false;                 // parse
  int32_t CommitInterval = 0;            // parse
  bool Flush = false;                    // parse
  bool EncryptedGiven = false;           // parse
  bool LanguageGiven = false;            // parse
  bool SortGiven = false;                // parse
  bool BlobBlockSizeGiven = false;       // parse
  bool DescriptionGiven = false;         // parse
  bool UserMajorVersionGiven = false;    // parse
  bool UserMinorVersionGiven = false;    // parse
  bool CommitIntervalGiven = false;      // parse
  int32_t Top = -1;                      // parse; -1 = not given
  bool IfExists = false;                 // parse
  bool IfNotExists = false;              // parse
  std::vector<std::string> StopWords;    // parse
  bool StopWordsGiven = false;           // parse
  TCharacterSet SpaceChars{};            // parse
  TCharacterSet IncludeChars{};          // parse
  bool SelectAll = false;                // parse
  std::vector<TJoinClause> JoinClauses;  // parse

  // Planning and execution state of a SELECT.
  TExpToken* Residual = nullptr;       // conditions over several tables, per combined row
  TExpToken* OuterResidual = nullptr;  // single-table conditions evaluated per combined row
  // The one table a row condition being compiled reads (TRowCondition).
  const TSourceTable* LayingTable = nullptr;
  // The conditions pass 1 of OptimizeWhere found an index answers (and
  // placed): pass 0 of the same planning leaves them alone without
  // preparing them again.
  std::vector<const TExpToken*> IndexAnswered;
  bool IndexAnsweredValid = false;
  TSourceTable* DrivingTable = nullptr;
  bool AggregateOnly = false;
  bool SingleCountStar = false;
  bool HasBlobColumns = false;
  bool HasBlobExpression = false;
  bool OrderByCovered = false;
  // Rows the last execution's row loop took (folded rows included).
  uint32_t RowsFilled = 0;
  // Bytes of rows a grouped, DISTINCT or ordered SELECT holds in memory
  // ahead of its result table at most; FoldSpills counts the times the last
  // execution's fold reached it (0 when it did not fold).
  uint64_t FoldMemoryLimit = uint64_t{32} << 20;
  uint32_t FoldSpills = 0;

  // Aggregates: where each aggregate column lies in a result record.
  struct TAggregateColumn {
    uint8_t Kind = 0;
    uint8_t Type = 0;
    uint8_t Decimals = 0;
    uint32_t Offset = 0;  // the null byte; the value follows
    uint32_t Size = 0;
    int64_t CountOffset = -1;  // AVG: hidden count column
    int64_t SumOffset = -1;    // date/time AVG: hidden 64-bit sum column
  };
  std::vector<TAggregateColumn> AggregateColumns;
  // Adds the AVG count (and date or time sum) of the partial group record
  // R into A.
  void AddPartialAverage(const TAggregateColumn& c, const uint8_t* r, uint8_t* a);
  bool FirstGroup = false;
  // Live results: an index gives the ORDER BY; an ORDER BY item names a
  // computed column.
  bool OrderByIndexMatched = false;
  bool OrderByComputed = false;
  // The target of INSERT, UPDATE or DELETE (the first table written).
  TSourceTable* TargetSource = nullptr;
  // The row counts at which the last execution of a data-change statement
  // committed (interval commits and the final one).
  std::vector<int32_t> CommitRows;
  // The sub-select's filter on its result cursor (IN (SELECT ...)).
  TFilter* SubSelectFilter = nullptr;
  // Filters added to and replaced on the sub-select's result (statistics).
  uint64_t SubSelectFiltersAdded = 0;
  uint64_t SubSelectFilterSwaps = 0;

 private:
  // INSERT ... SELECT: the source result's record being copied.
  std::vector<uint8_t> sourceRow_;
  // INSERT ... SELECT: per value, where its source column lies in the
  // source record when it is copied as it is stored (the same type as its
  // target column, no BLOB), so no expression is evaluated for it.
  struct TSourceCopy {
    bool Direct = false;
    bool AutoInc = false;  // stored without a null byte, never null
    bool IsString = false;
    // The target field is of the source's type and size, computes nothing,
    // converts nothing and (a boolean) normalises nothing: it takes the
    // source's bytes as they are, at TargetOffset, when they are what
    // storing the value would leave there.
    bool Raw = false;
    uint32_t Offset = 0;
    uint16_t Size = 0;
    uint32_t TargetOffset = 0;
  };
  std::vector<TSourceCopy> sourceCopies_;
  void PlanSourceCopies();
  // UPDATE and DELETE of a lone target whose whole WHERE went to the
  // target's conditions as one tree: that tree as prepared for the cursor,
  // kept from one execution to the next when each parameter in it stands
  // alone against a column of its own type (not a text), so that the
  // preparation took its value as it was. An execution whose parameters
  // have the types, sizes and decimals of the kept execution's, none NULL,
  // has the kept tree with its values put in their constants, instead of
  // binding, splitting and preparing the condition again (the table stays
  // open for the statement: its fields and indexes do not change).
  struct TKeptParameter {
    TExpToken* Parameter;  // the statement's marker node in Condition
    TExpToken* Constant;   // its constant in keptCondition_
    uint8_t DataType;
    uint8_t SubType;
    uint8_t Decimals;
    int32_t ValueSize;
  };
  TExpToken* keptCondition_ = nullptr;
  std::vector<TKeptParameter> keptParameters_;
  // Keeps the target's condition prepared by this execution, when it suits.
  void KeepTargetCondition(TSourceTable& target);
  // The kept condition as the target's collected one for this execution;
  // false (nothing changed) when it does not fit the parameters.
  bool ReuseTargetCondition(TSourceTable& target);
  void ForgetTargetCondition();
  void StoreSourceCopy(const TUpdateField& target, const TSourceCopy& copy, uint8_t* record);
  // StoreSourceCopy's result for a Raw copy, written straight; false (the
  // record untouched) for a text that storing would change (spaces at its
  // end, bytes after its end, an empty text not marked null).
  static bool StoreRawCopy(const TSourceCopy& copy, const uint8_t* source, uint8_t* record);
  // Raises 11949 with prefix, the current token's text and "'".
  [[noreturn]] void RaiseFound(std::string_view prefix) const;
  [[noreturn]] void RaiseMessage(std::string_view message) const;
  // [MEMORY] name ["\" name] as a new source table (appended, or put first);
  // errorPrefix names the place in the T-form message.
  TSourceTable& ParseTableReference(std::string_view errorPrefix, bool atFront = false);
  // Reads "[MEMORY] name [\ name]" into memory and name.
  void ReadTableReference(std::string_view errorPrefix, std::string_view memoryErrorPrefix,
                          bool& memory, std::string& name);
  // An optional correlation name: AS name, or a name that is not one of
  // stopWords.
  void ParseCorrelationName(TSourceTable& table, std::initializer_list<const char*> stopWords,
                            bool allowAs = true);
  bool CorrelationStopWord(std::initializer_list<const char*> stopWords) const;
  void ParseFromList(std::initializer_list<const char*> stopWords);
  void ParseDefinitionStatement();
  void ParseSelectBody();
  void ParseUnionChain();
  // A GROUP BY or ORDER BY item: label [. label] or a column number.
  void ParseColumnItem(std::string_view errorPrefix, std::string& tableName,
                       std::string& columnName, uint16_t& columnNumber);
  // The i32 value of an integer token within [low, high], else the T form.
  int32_t ParseIntegerToken(std::string_view errorPrefix, int64_t low, int64_t high);
  void ParseIfNotExists();
  void ParseIfExists();
  // [MEMORY] name [\ name] into Memory and TargetTable; a file name longer
  // than a stored name is refused.
  void ParseTargetTable(std::string_view errorPrefix);
  // The text of the token after an option keyword (a signed number is one
  // text); longer than a stored text is refused, naming the keyword as
  // written.
  std::string ParseOptionText();
  // Column options in their fixed order; ALTER TABLE reads AT n first.
  void ParseColumnOptions(TCreateField& field, bool alter);
  void ParseIndexColumnList(TCreateIndex& index, bool refuseQualified, std::string_view leftMessage,
                            std::string_view rightMessage);
  // [CONSTRAINT name] index options PRIMARY KEY (columns) [COMPRESS ...] as
  // a new create index.
  TCreateIndex& ParsePrimaryKey();
  void ParseAlterItem();
  // The target cursor, closed, set exclusive, in memory with MEMORY, not
  // temporary and not a query result, asking the statement for passwords.
  TDataCursor& DefinitionCursor();
};

// The contribution of one row to an aggregate column (the value bytes of
// a column of expression type type, changed in place): SUM and RUNSUM widen
// 16-bit integers to 32 bits and 32-bit ones to 64; AVG turns integers into
// floats; COUNT becomes the 32-bit integer 1.
void InitAggregateValue(uint8_t kind, uint8_t type, uint8_t* value);
// Folds the column value at r (null byte, then the value) into the
// accumulator at a by the column's aggregate kind.
void CombineAggregate(const TDataQuery::TAggregateColumn& column, uint8_t* a, const uint8_t* r,
                      uint16_t languageId, uint16_t sortId);
// Makes node the result column field (number is its place): field number,
// type, subtype, size and decimals of the result.
void BindResultColumn(const TResultField& field, uint16_t number, TExpToken& node);
// Raises a BLOB call's non-zero code with the cursor's names.
void CheckBlobCode(uint16_t code, const TDataCursor& cursor, std::string_view field);
// The order of two values of an aggregate column's type for MIN and MAX.
int CompareAggregateValues(uint8_t type, uint32_t size, const uint8_t* x, const uint8_t* y,
                           uint16_t languageId, uint16_t sortId);

// Whether the existing index gives the order of the wanted index shape
// (the ORDER BY items as key fields of table): the same descending flag,
// the same case-insensitive flag when a key field is a string, and the
// wanted key fields with their per-field flags first in the existing
// index (which may have more with allowLonger).
bool IndexMatchesOrder(const TDataCursor& table, const TIndexDescriptor& wanted, bool allowLonger,
                       const TIndexDescriptor& existing);
// Raises the duplicate-name message when another source table of query
// than table has the correlation name name (compared by the name fold).
void CheckDuplicateCorrelationName(const TDataQuery& query, std::string_view name,
                                   const TSourceTable& table);
// Marks an ON condition: every node visited gets the ON-clause flag
// (JoinAnalysed); NOT, AND and OR pass into their operands; a comparison
// whose two sides both hold column references gets the join type as its
// mark (JoinKind).
void MarkJoinCondition(TDataQuery& query, uint8_t joinType, TExpToken* node);

}  // namespace ordo::sql
