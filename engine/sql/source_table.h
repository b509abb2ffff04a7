#pragma once
// One table an SQL statement reads or changes: a table of FROM or JOIN, the
// target of INSERT, UPDATE or DELETE, or a table named by a table-name
// function. The parser names it; preparation opens it. The SQL engine's
// classes live in ordo::sql and carry the names of the expression
// language's hook classes they implement (ordo::TSourceTable,
// ordo::TDataQuery, ordo::TQueryStatement).
//
// Invariants: TableName holds the file name without folders and without a
// ".DAT" extension; Database holds the folder part as written (with its
// last separator), "Memory" for an in-memory table, or the statement
// directory's path; CorrelationName is the table name until another is
// given. The table owns its cursor and its reference to the directory the
// cursor was opened on, and releases both when it is destroyed.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/expr/evaluator.h"
#include "engine/expr/placed_condition.h"
#include "engine/expr/sql_services.h"
#include "engine/files/field_types.h"

namespace ordo {
class TDataCursor;
class TDataDirectory;
class TExpToken;
class TFilter;
}  // namespace ordo

namespace ordo::sql {

class TDataQuery;
class TSourceTable;

// Link types of the join tree.
enum TLinkType : uint8_t {
  ltChain = 0,  // written-order link between neighbouring FROM tables, no condition
  ltInner = 1,
  ltOuter = 2,  // every row of the outer table stays, with a NULL row when nothing matches
};

// One link of the join tree: the joined table is positioned for each row
// of the outer table through one filter on its cursor, built from the
// condition with the outer side folded to constants.
//
// Invariants: a typed link holds a condition (a chain link none); in every
// two-table comparison of the condition the left operand refers to the
// outer side and the right one to the joined table. The filter, when there
// is one, is on the joined table's cursor and is dropped with the link.
class TTableJoin {
 public:
  TTableJoin(TSourceTable& outer, TSourceTable& joined, TExpToken* condition, uint8_t joinType);
  ~TTableJoin();
  TTableJoin(const TTableJoin&) = delete;
  TTableJoin& operator=(const TTableJoin&) = delete;

  // A chain link takes the type and the condition; a typed link ANDs the
  // new condition to its own (the link owns it from now on).
  void AddCondition(uint8_t joinType, TExpToken* condition);
  // Operands of every comparison change places, the operator mirrored.
  void SwapSides();
  // The condition for the outer tables' current rows, as the joined
  // cursor's filter: added and activated the first time, replaced after.
  void ApplyFilter();
  void DropFilter();
  // Frees the kept condition.
  void ForgetSeekTree();
  // Keeps the prepared condition of a link that suits (SeekTree).
  void KeepCondition(const TExpToken* prepared);
  // Applies the filter (typed links) and positions the joined table on its
  // first combination; an outer link succeeds without a match.
  bool Step();
  // Whether the condition reads a table besides the two it links (an outer
  // link's ON condition over its preserved side): such a filter is built
  // again whenever one of those tables moves.
  bool DependsOnOtherTables() const;

  TSourceTable* OuterTable;
  uint8_t JoinType;
  TSourceTable* JoinedTable;
  TExpToken* Condition;
  TFilter* Filter = nullptr;
  // The prepared condition of a link between two columns of one type
  // (not text), kept from one outer row to the next: only its constant,
  // the outer column's value, changes. Built from the first outer row
  // with a value; nil for other links.
  TExpToken* SeekTree = nullptr;
  TExpToken* SeekValue = nullptr;   // the constant of SeekTree
  TExpToken* SeekColumn = nullptr;  // the outer column of Condition
  bool SeekChecked = false;         // whether the shape was looked at
  // Filters added (AddFilter) and replaced (SetFilterExpression) by this
  // link: the counts that show one filter per link and one swap per row.
  uint64_t FiltersAdded = 0;
  uint64_t FilterSwaps = 0;
};

// The file name of a table reference: the part after the last "/", "\" or
// ":", without a ".DAT" extension in any letter case.
std::string TableFileName(std::string_view name);
// The column reader of SQL expressions: the column of its source table's
// current row (TColumnReader).
void ReadSourceColumn(TExpressionOwner* owner, void* recordContext, TExpToken& token);
// Its column placer: where the same value lies in the source table's record
// buffer (TColumnPlacer), for the conditions evaluated per row.
bool PlaceSourceColumn(TExpressionOwner* owner, void* recordContext, const TExpToken& token,
                       TColumnBytes& bytes);

// A condition checked on every combined row of a walk (the residual
// conditions): when every column it reads is a fixed-place column of one
// table, it is compiled once to steps over that table's record bytes
// (TPlacedCondition); the evaluator answers it otherwise, while that table
// supplies its NULL row, and wherever a NULL column decides.
class TRowCondition {
 public:
  TRowCondition(TDataQuery& query, TExpToken* tree);
  bool Passes() const;

 private:
  TDataQuery& query_;
  TExpToken* tree_;
  TPlacedCondition placed_;
  const TSourceTable* table_ = nullptr;
};
// left AND right as a new node (either alone when the other is nil); the
// node is an ON condition's when both sides are.
TExpToken* AndOf(TExpToken* left, TExpToken* right);
// Makes the column nodes of a prepared condition the fields of the cursor
// that will hold it as a filter (no SQL source table left on them), and its
// parameter markers constants of the values they hold now.
void ClaimColumnsForCursor(TExpToken* root);
// The length of the folder part of a table reference: up to and with its
// last "/", "\" or ":" (0 without one).
size_t TableFolderLength(std::string_view name);
// On a server's session, the database a table reference's folder part
// names: the part without its leading and trailing backslashes.
std::string DatabaseOfFolderPart(std::string_view part);

class TSourceTable final : public ordo::TSourceTable, public TEvaluationSource {
 public:
  explicit TSourceTable(TDataQuery& query);
  ~TSourceTable() override;
  TSourceTable(const TSourceTable&) = delete;
  TSourceTable& operator=(const TSourceTable&) = delete;

  // Splits an SQL table reference into database and table name (see the
  // invariants); ignored while the cursor is open or when the name equals
  // the current table name.
  void SetTableName(const std::string& name) override;
  // Stores the correlation name; ignored while the cursor is open.
  void SetCorrelationName(std::string_view name);

  // Opens the directory and a cursor in physical order on the table,
  // read-only unless writable, asking the statement for passwords only
  // while it opens.
  void Open(bool writable);
  // A record buffer of the cursor's record size.
  void AllocRecordBuffer();
  // The table field number of a column name (0 when absent).
  uint16_t GetFieldNumber(std::string_view name) const;

  // --- Join tree ---------------------------------------------------------------
  // Adds condition to the link towards joined of the same type (or a chain
  // link), else makes a new link.
  void AddJoin(uint8_t joinType, TExpToken* condition, TSourceTable& joined);
  // Every table reached through typed links gets its outer table's join
  // position + 1, recursively.
  void SetJoinLevels();
  bool HasJoinTo(const TSourceTable& other) const;
  // The typed link towards other, or nullptr.
  TTableJoin* FindJoinTo(const TSourceTable& other) const;

  // --- Nested-loop stepping: True when a row combination is positioned ----
  bool First(uint8_t joinType);
  // As First, from the record after the cursor's current one.
  bool FirstFromCurrent();
  bool Next();
  // Reads the cursor's next record into the record buffer; the end of the
  // table, range or filter sets the null-row flag. Other read errors raise.
  bool ReadNext();

  // --- Conditions of an execution and the walk through one index range ---
  // The table's conditions for this execution (prepared, cursor-claimed,
  // owned) while the query collects them instead of filtering its cursor
  // (CollectConditions, set for the execution: the cursor is then refreshed
  // by PlaceConditions, not at the restart).
  std::vector<TExpToken*> Conditions;
  bool CollectConditions = false;
  // Set when the trees of Conditions stay the query's (a condition kept
  // between executions): they are not freed with the conditions, and the
  // cursor's filters take copies of them.
  bool ConditionsBorrowed = false;
  // Places the collected conditions: a walk through the records of one
  // index range that answers them (when allowed, the range holds few keys
  // and, with whole, answers every condition), each record read checked
  // against every condition; otherwise the cursor refreshed and the
  // conditions its filters, as usual. With countOnly a walk takes no
  // record: its key count is the count.
  void PlaceConditions(bool allowWalk, bool whole, bool countOnly);
  // Frees the collected conditions and ends a walk.
  void ClearConditions();
  bool GetRangeWalk() const { return rangeWalk_; }
  // Set for an execution whose joined tables may read each outer row's
  // link condition through one index range (WalkLink).
  bool WalkLinks = false;
  // Set for an execution whose walks may share one read lock: once a walk
  // had to read the files, the table's read lock is held across the walks
  // of the next outer rows (64 walks or 4,096 records at most, and never
  // while the caller's progress code runs), so each of them skips the lock
  // and the change check a short read takes.
  bool HoldWalkLocks = false;
  // Gives back the read lock held across walks, if any.
  void ReleaseWalkLock();
  // The walk for the current outer rows: the records of the range the
  // link's condition (prepared for the cursor) gives, checked against it;
  // on success the table owns the tree. False, nothing changed, when no
  // range of few keys answers it.
  bool WalkLink(TExpTreeHolder& condition);
  // As WalkLink, the tree staying the caller's (alive until the walk ends).
  bool WalkLinkBorrowed(const TExpToken& condition);
  // Ends a walk: the cursor's own order and filters again.
  void EndWalk();
  // Set for an execution that never needs this table's cursor on the row
  // in hand (a canned SELECT over one local table, or the driving table of
  // one over local tables): the cursor's records then come in blocks, one
  // change check and read lock per block instead of per record. A table
  // with BLOB fields reads record by record (its values are read through
  // the cursor's current record), and so does a joined table (its walks or
  // filters place it for each outer row).
  bool ReadInBlocks = false;
  // The records the walk reads (candidates) or its key count, else the
  // cursor's filtered count.
  uint32_t FilteredCount() const;
  // The physical number of the current record (the walk's or the
  // cursor's).
  uint32_t CurrentRecordNumber() const;

  // The value of a bound column node for the current row: NULL while the
  // table supplies its NULL row; strings with their terminator, BLOBs read
  // whole (memos terminated).
  void LoadColumn(TExpToken& token) { LoadField(token.FieldNo, token); }
  // The same for table field fieldNo into any token.
  void LoadField(uint16_t fieldNo, TExpToken& token);
  // Where the value of table field fieldNo of the current row lies in the
  // record buffer: the bytes LoadField would copy (see TColumnPlacer).
  // False for a BLOB field and while the table supplies its NULL row.
  bool PlaceField(uint16_t fieldNo, TColumnBytes& bytes) const;
  // Where table field fieldNo lies in every record of the buffer; False for
  // a BLOB field or one past the record.
  bool FieldPlace(uint16_t fieldNo, TFixedColumnPlace& place) const;

  // TEvaluationSource: TEXTSEARCH and the auto-increment functions.
  TEvaluationCursor* SourceCursor() override;
  bool IsSqlSourceTable() const override { return true; }

  std::vector<std::unique_ptr<TTableJoin>> Joins;
  // Records read through ReadNext since the last reset (a statistic).
  uint64_t RecordsRead = 0;
  // Position among the tables as written in FROM (1-based).
  uint16_t WrittenPosition = 0;

  TDataQuery& Query;
  TDataDirectory* Directory = nullptr;
  TDataCursor* Cursor = nullptr;
  bool Memory = false;
  uint16_t JoinPosition = 0;
  std::string Database;
  std::string TableName;
  std::string CorrelationName;
  uint16_t RecordSize = 0;
  std::vector<uint8_t> RecordBuffer;
  bool NullRow = false;

 private:
  // Steps every link in order, stopping at the first that fails.
  bool StepJoins();
  // The walk's range and records for a link condition (WalkLink).
  bool ReadLinkRange(const TExpToken& condition);
  // Starts the walk of the range read, checked against condition (freed
  // at its end when owned).
  void StartLinkWalk(TExpToken* condition, bool owned);
  // Advances the combinations of the links from index last backward.
  bool AdvanceJoins(size_t last);
  // Reads on from the current record until every link steps.
  bool SeekCombination(uint8_t joinType, bool stepAllAtEnd);
  // The walk: the records of its range (or its key count alone), the next
  // to take, the current one's number.
  // The most records a walk holds.
  uint32_t MostWalkedRecords() const;
  bool rangeWalk_ = false;
  bool rangeCountOnly_ = false;
  // The read lock held across walks (HoldWalkLocks): taken by this table,
  // and the walks and records read under it so far.
  bool walkLockHeld_ = false;
  uint32_t heldWalks_ = 0;
  uint64_t heldRecords_ = 0;
  TExpToken* linkCondition_ = nullptr;
  bool linkConditionOwned_ = true;
  TDataCursor::TConditionRecords range_;
  size_t rangeNext_ = 0;
  uint32_t rangeCurrent_ = 0;
  std::vector<TFieldDescriptor> fields_;  // by table field number, from AllocRecordBuffer
  std::vector<uint8_t> blobRecord_;
  bool hasBlobFields_ = false;
  // The block read last (ReadInBlocks): its records, how many, the next to
  // take, whether the cursor reached the end with it, and the current
  // record's number.
  bool ReadsBlocks() const { return ReadInBlocks && !hasBlobFields_; }
  bool ReadBlockRecord();
  std::vector<uint8_t> block_;
  uint32_t blockCount_ = 0;
  uint32_t blockNext_ = 0;
  bool blockEnd_ = false;
  uint32_t blockCurrent_ = 0;
};

}  // namespace ordo::sql
