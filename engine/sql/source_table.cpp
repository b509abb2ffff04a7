#include "engine/sql/source_table.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <typeinfo>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_directory.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/data_table.h"
#include "engine/expr/exp_token.h"
#include "engine/expr/filter_prep.h"
#include "engine/files/engine_error.h"
#include "engine/files/text_forms.h"
#include "engine/sql/data_query.h"
#include "engine/sql/parse_records.h"
#include "engine/sql/query_statement.h"
#include "platform/try_finally.h"

namespace ordo::sql {

namespace {

// The SQL table a column node reads, else nil. The exact type is cheaper to
// check than a cast through the hierarchy (the class is final): every
// evaluation of a column and every outer row of a kept link asks this.
TSourceTable* SqlTableOf(ordo::TSourceTable* source) {
  return source != nullptr && typeid(*source) == typeid(TSourceTable)
             ? static_cast<TSourceTable*>(source)
             : nullptr;
}

std::string WithoutDatExtension(std::string_view name) {
  if (name.size() >= 4 && SameTextNoCase(name.substr(name.size() - 4), ".DAT"))
    name.remove_suffix(4);
  return std::string(name);
}

bool ReferencesTable(const TExpToken* node, const TSourceTable* table) {
  if (node == nullptr) return false;
  if (node->Kind == ekColumn && node->SourceTable == table) return true;
  if (ReferencesTable(node->Left, table) || ReferencesTable(node->Right, table)) return true;
  for (const TExpToken* argument : node->Arguments)
    if (ReferencesTable(argument, table)) return true;
  return false;
}

// Whether the tree refers to a table other than the two given.
bool ReferencesOtherTable(const TExpToken* node, const TSourceTable* a, const TSourceTable* b) {
  if (node == nullptr) return false;
  if (node->Kind == ekColumn && node->SourceTable != nullptr && node->SourceTable != a &&
      node->SourceTable != b)
    return true;
  if (ReferencesOtherTable(node->Left, a, b) || ReferencesOtherTable(node->Right, a, b))
    return true;
  for (const TExpToken* argument : node->Arguments)
    if (ReferencesOtherTable(argument, a, b)) return true;
  return false;
}

// A copy of node's own fields without its links.
TExpToken* ShallowCopy(const TExpToken& node) {
  TExpToken* copy = NewExpToken();
  copy->Assign(node);
  copy->Parent = nullptr;
  copy->Left = nullptr;
  copy->Right = nullptr;
  copy->Arguments.clear();
  return copy;
}

}  // namespace

size_t TableFolderLength(std::string_view name) {
  const size_t at = name.find_last_of("/\\:");
  return at == std::string_view::npos ? 0 : at + 1;
}

std::string TableFileName(std::string_view name) {
  return WithoutDatExtension(name.substr(TableFolderLength(name)));
}

TExpToken* AndOf(TExpToken* left, TExpToken* right) {
  if (left == nullptr) return right;
  if (right == nullptr) return left;
  TExpToken* both = NewExpToken();
  both->Kind = ekBinary;
  both->Code = eoAnd;
  both->Text = "AND";
  both->DataType = eftBoolean;
  both->SetValueSize(2);
  both->Left = left;
  both->Right = right;
  both->JoinAnalysed = (left->JoinAnalysed != 0 && right->JoinAnalysed != 0) ? 1 : 0;
  left->Parent = both;
  right->Parent = both;
  return both;
}

void ClaimColumnsForCursor(TExpToken* root) {
  std::vector<TExpToken*> pending{root};
  while (!pending.empty()) {
    TExpToken* n = pending.back();
    pending.pop_back();
    if (n == nullptr) continue;
    if (n->Kind == ekColumn) n->SourceTable = nullptr;
    // The copy holds this execution's parameter values: plain constants an
    // index can answer.
    if (n->Kind == ekConstant) n->IsParam = false;
    pending.push_back(n->Left);
    pending.push_back(n->Right);
    for (TExpToken* argument : n->Arguments) pending.push_back(argument);
  }
}

// ---------------------------------------------------------------------------
// TTableJoin
// ---------------------------------------------------------------------------

TTableJoin::TTableJoin(TSourceTable& outer, TSourceTable& joined, TExpToken* condition,
                       uint8_t joinType)
    : OuterTable(&outer), JoinType(joinType), JoinedTable(&joined), Condition(condition) {}

TTableJoin::~TTableJoin() {
  try {
    DropFilter();
  } catch (...) {
    // The link goes whatever the cursor reports.
  }
  ForgetSeekTree();
  FreeExpressionTree(Condition);
}

void TTableJoin::AddCondition(uint8_t joinType, TExpToken* condition) {
  if (JoinType == ltChain || Condition == nullptr) {
    JoinType = joinType;
    if (Condition == nullptr) {
      Condition = condition;
      return;
    }
  }
  // Conditions of one link always hold together: AND, whatever operator
  // stood above the new condition where it was written.
  Condition = AndOf(Condition, condition);
}

void TTableJoin::SwapSides() {
  std::vector<TExpToken*> pending{Condition};
  while (!pending.empty()) {
    TExpToken* n = pending.back();
    pending.pop_back();
    if (n == nullptr) continue;
    if (n->Kind == ekUnary && n->Code == eoNot) {
      pending.push_back(n->Left);
    } else if (n->Kind == ekBinary && (n->Code == eoAnd || n->Code == eoOr)) {
      pending.push_back(n->Left);
      pending.push_back(n->Right);
    } else if (n->Kind == ekBinary && IsComparisonCode(n->Code)) {
      std::swap(n->Left, n->Right);
      n->Code = MirroredComparison(n->Code);
    }
  }
}

namespace {

// The condition for the current rows of every table but joined: subtrees
// without a column of joined become constants, comparisons put joined's
// side on the left.
TExpToken* FoldOuterSide(const TExpToken* node, const TSourceTable* joined, TDataQuery& query) {
  if (!ReferencesTable(node, joined)) {
    TExpToken* value = EvaluateExpression(node, nullptr, &query, &ReadSourceColumn,
                                          query.LanguageId, query.SortId);
    value->Parent = nullptr;
    return value;
  }
  TExpTreeHolder copy(ShallowCopy(*node));
  if (node->Kind == ekBinary && IsComparisonCode(node->Code) &&
      ReferencesTable(node->Right, joined) && !ReferencesTable(node->Left, joined)) {
    copy->Code = MirroredComparison(node->Code);
    copy->Left = FoldOuterSide(node->Right, joined, query);
    copy->Right = FoldOuterSide(node->Left, joined, query);
  } else {
    if (node->Left != nullptr) copy->Left = FoldOuterSide(node->Left, joined, query);
    if (node->Right != nullptr) copy->Right = FoldOuterSide(node->Right, joined, query);
    for (const TExpToken* argument : node->Arguments)
      copy->Arguments.push_back(argument == nullptr ? nullptr
                                                    : FoldOuterSide(argument, joined, query));
  }
  if (copy->Left != nullptr) copy->Left->Parent = copy.get();
  if (copy->Right != nullptr) copy->Right->Parent = copy.get();
  for (TExpToken* argument : copy->Arguments)
    if (argument != nullptr) argument->Parent = copy.get();
  return copy.release();
}

}  // namespace

void TTableJoin::ForgetSeekTree() {
  // A walk that borrowed the tree never reads it again: links go only
  // with their execution's tables.
  FreeExpressionTree(SeekTree);
  SeekTree = nullptr;
  SeekValue = nullptr;
  SeekColumn = nullptr;
  SeekChecked = false;
}

namespace {

// A value a kept link condition may take as it is: one of the column's own
// type that the preparation keeps unchanged (no text: a text may turn the
// comparison into a prefix one).
bool IsKeptValueType(uint8_t type) {
  return type != eftString && type != eftBlob && type != eftUnknown;
}

// The outer column of a link condition that is one comparison between a
// column of the joined table and one of another table, both of one type a
// kept condition allows; else nil.
TExpToken* SeekableOuterColumn(TExpToken* condition, const TSourceTable* joined) {
  if (condition == nullptr || condition->Kind != ekBinary || !IsComparisonCode(condition->Code))
    return nullptr;
  TExpToken* left = condition->Left;
  TExpToken* right = condition->Right;
  const auto column = [](const TExpToken* n) {
    return n != nullptr && n->Kind == ekColumn && n->SourceTable != nullptr &&
           n->FromStringConstant == 0 && n->Arguments.empty() && n->Left == nullptr &&
           n->Right == nullptr;
  };
  if (!column(left) || !column(right)) return nullptr;
  if (left->SourceTable == joined) std::swap(left, right);
  if (right->SourceTable != joined || left->SourceTable == joined) return nullptr;
  if (left->DataType != right->DataType || left->SubType != right->SubType ||
      !IsKeptValueType(left->DataType))
    return nullptr;
  return left;
}

}  // namespace

void TTableJoin::ApplyFilter() {
  TDataQuery& query = JoinedTable->Query;
  TDataCursor& cursor = *JoinedTable->Cursor;
  // A joined table without filters of its own reads the records of the
  // key range the condition gives for these outer rows, when one does.
  const bool walkable =
      JoinedTable->WalkLinks && cursor.GetFilters().size() == (Filter != nullptr ? 1u : 0u);
  TExpTreeHolder prepared;
  if (walkable && SeekTree != nullptr) {
    TSourceTable* outer = SqlTableOf(SeekColumn->SourceTable);
    if (outer != nullptr) outer->LoadField(SeekColumn->FieldNo, *SeekValue);
    // A NULL goes the general way (its comparison becomes the null test).
    if (outer != nullptr && !SeekValue->IsNull) {
      if (JoinedTable->WalkLinkBorrowed(*SeekTree)) return;
      prepared.reset(CopyExpressionTree(SeekTree));
    }
  }
  if (prepared == nullptr) {
    TExpTreeHolder folded(FoldOuterSide(Condition, JoinedTable, query));
    // The preparation converts each constant to its column's type only
    // when the value stays exactly the same; otherwise the comparison
    // stays exact.
    prepared.reset(PrepareFilterTree(folded.get(), &query, &ReadSourceColumn, query.LanguageId,
                                     query.SortId, false, false));
    ClaimColumnsForCursor(prepared.get());
    if (walkable && !SeekChecked) KeepCondition(prepared.get());
    if (walkable && JoinedTable->WalkLink(prepared)) return;
  }
  JoinedTable->EndWalk();
  if (Filter == nullptr) {
    Filter = cursor.AddFilter(std::nullopt, prepared.get(), nullptr, nullptr, {.OwnsTree = true});
    prepared.release();
    ++FiltersAdded;
    cursor.ActivateFilter(Filter);
  } else {
    cursor.SetFilterExpression(prepared.get(), Filter);
    prepared.release();
    ++FilterSwaps;
  }
}

void TTableJoin::KeepCondition(const TExpToken* prepared) {
  // The prepared form of a NULL differs (the null test): the condition is
  // kept from a row with a value.
  if (prepared == nullptr || (prepared->Right != nullptr && prepared->Right->IsNull)) return;
  SeekChecked = true;
  TExpToken* outerColumn = SeekableOuterColumn(Condition, JoinedTable);
  // The joined column against the outer value as read, in its own type.
  if (outerColumn == nullptr || prepared->Kind != ekBinary || prepared->Left == nullptr ||
      prepared->Right == nullptr || prepared->Left->Kind != ekColumn ||
      prepared->Right->Kind != ekConstant || prepared->Right->DataType != outerColumn->DataType)
    return;
  SeekTree = CopyExpressionTree(prepared);
  SeekValue = SeekTree->Right;
  SeekColumn = outerColumn;
}

void TTableJoin::DropFilter() {
  if (Filter == nullptr) return;
  TFilter* filter = Filter;
  Filter = nullptr;
  if (JoinedTable->Cursor != nullptr && JoinedTable->Cursor->GetOpen())
    JoinedTable->Cursor->DropFilter(filter);
}

bool TTableJoin::Step() {
  if (JoinType != ltChain) ApplyFilter();
  const bool found = JoinedTable->First(JoinType);
  return found || JoinType == ltOuter;
}

bool TTableJoin::DependsOnOtherTables() const {
  return ReferencesOtherTable(Condition, OuterTable, JoinedTable);
}

// ---------------------------------------------------------------------------
// TSourceTable
// ---------------------------------------------------------------------------

TSourceTable::TSourceTable(TDataQuery& query) : Query(query) {}

TSourceTable::~TSourceTable() {
  Joins.clear();
  ClearConditions();
  if (Cursor != nullptr) {
    try {
      ReleaseWalkLock();
      Cursor->FreeAllBlobs(true);
      Cursor->CloseCursor();
    } catch (...) {
      // The table goes away whatever its cursor reports on the way out.
    }
    delete Cursor;
    Cursor = nullptr;
  }
  if (Directory != nullptr) {
    try {
      Directory->GetSession().CloseDataDirectory(Directory);
    } catch (...) {
    }
    Directory = nullptr;
  }
}

std::string DatabaseOfFolderPart(std::string_view part) {
  while (!part.empty() && part.front() == '\\') part.remove_prefix(1);
  while (!part.empty() && part.back() == '\\') part.remove_suffix(1);
  return std::string(part);
}

void TSourceTable::SetTableName(const std::string& name) {
  if (Cursor != nullptr || name == TableName) return;
  const size_t folder = TableFolderLength(name);
  TableName = CutText(TableFileName(name), kSqlNameMax);
  if (Memory) {
    Database = "Memory";
  } else if (folder == 0) {
    const TDataDirectory& directory = Query.Statement.Directory();
    Database = directory.GetSession().ServerSide ? directory.GetDatabaseName()
                                                 : directory.GetDirectoryPath();
  } else {
    const std::string_view part = std::string_view(name).substr(0, folder);
    Database = CutText(Query.Statement.Directory().GetSession().ServerSide
                           ? std::string_view(DatabaseOfFolderPart(part))
                           : part,
                       kSqlTextMax);
  }
  if (CorrelationName.empty()) CorrelationName = TableName;
}

void TSourceTable::SetCorrelationName(std::string_view name) {
  if (Cursor != nullptr || name == CorrelationName) return;
  CorrelationName = CutText(name, kSqlNameMax);
}

void TSourceTable::Open(bool writable) {
  if (Cursor != nullptr && Cursor->GetOpen()) return;
  TDataSession& session = Query.Statement.Directory().GetSession();
  if (Directory == nullptr) {
    if (Memory) {
      std::string path;
      session.GetMemoryDirectory(path);
      Directory = &session.OpenDataDirectory(kMemoryDatabaseName, path);
    } else {
      // A folder written with either separator names the same folder.
      std::string path = Database;
      std::replace(path.begin(), path.end(), '\\', '/');
      Directory = &session.OpenDataDirectory("", path);
    }
  }
  if (Cursor == nullptr) Cursor = new TDataCursor(*Directory);
  TDataCursor& cursor = *Cursor;
  cursor.SetTableName(TableName);
  cursor.SetReadOnly(!writable);
  cursor.SetExclusive(false);
  cursor.SetInMemory(Memory);
  cursor.SetPhysicalOrder(true);
  cursor.SetPasswordEvent([this](TDataCursor&) { return Query.Statement.CallPasswordCallback(); });
  platform::TryFinally([&] { cursor.OpenCursor(); }, [&] { cursor.SetPasswordEvent(nullptr); });
  RecordBuffer.clear();
  RecordSize = 0;
}

void TSourceTable::AllocRecordBuffer() {
  RecordSize = static_cast<uint16_t>(Cursor->GetRecordSize());
  RecordBuffer.assign(RecordSize, 0);
  fields_.assign(size_t(Cursor->GetTableFieldCount()) + 1, TFieldDescriptor{});
  hasBlobFields_ = false;
  for (uint16_t n = 1; n <= Cursor->GetTableFieldCount(); ++n) {
    Cursor->GetTableFieldDesc(n, fields_[n]);
    if (fields_[n].FieldType == eftBlob) hasBlobFields_ = true;
  }
}

uint16_t TSourceTable::GetFieldNumber(std::string_view name) const {
  return Cursor == nullptr ? 0 : Cursor->GetTableFieldNumber(name);
}

TEvaluationCursor* TSourceTable::SourceCursor() {
  return Cursor == nullptr ? nullptr : &Cursor->GetEvaluationCursor();
}

void TSourceTable::LoadField(uint16_t fieldNo, TExpToken& token) {
  if (NullRow || fieldNo == 0 || fieldNo >= fields_.size()) {
    token.IsNull = true;
    token.SetValueSize(0);
    return;
  }
  const TFieldDescriptor& field = fields_[fieldNo];
  bool blank = false;
  const uint32_t size = field.PhysicalSize;
  if (field.FieldType == eftBlob) {
    TDataCursor::ReadFieldValue(field, RecordBuffer.data(), nullptr, 0, blank);
    token.SetValueSize(0);
    token.IsNull = blank;
    if (blank) return;
    // Opening a value marks the buffer it is read from: a copy keeps the
    // row as it was read.
    blobRecord_ = RecordBuffer;
    uint32_t length = 0;
    const std::string name = field.Name.Str();
    const auto check = [&](uint16_t code) {
      if (code != 0)
        RaiseEngineError(code, {.Table = TableName, .Database = Database, .Field = name});
    };
    check(Cursor->OpenBlob(field.FieldNumber, blobRecord_.data(), kBlobRead, length,
                           {.AsTableField = true}));
    platform::TryFinally(
        [&] {
          const bool memo = field.SubType == efsMemo;
          const uint64_t bytes = uint64_t(length) + (memo ? 1 : 0);
          CheckExpValueSize(static_cast<int64_t>(bytes));
          token.AllocValue(static_cast<int32_t>(std::max<uint64_t>(bytes, 1)));
          uint32_t read = 0;
          if (length > 0)
            check(Cursor->GetBlob(field.FieldNumber, blobRecord_.data(), 0, token.Value, length,
                                  read, true));
          if (memo) token.Value[length] = 0;
          token.SetValueSize(static_cast<int32_t>(bytes));
        },
        [&] { (void)Cursor->FreeBlob(field.FieldNumber, blobRecord_.data(), true); });
    return;
  }
  if (field.FieldType == eftString) {
    token.AllocValue(static_cast<int32_t>(size + 1));
    TDataCursor::ReadFieldValue(field, RecordBuffer.data(), token.Value, size, blank);
    token.Value[size] = 0;
    token.SetValueSize(
        static_cast<int32_t>(strnlen(reinterpret_cast<const char*>(token.Value), size) + 1));
  } else {
    token.AllocValue(static_cast<int32_t>(std::max<uint32_t>(size, 1)));
    TDataCursor::ReadFieldValue(field, RecordBuffer.data(), token.Value, size, blank);
    token.SetValueSize(static_cast<int32_t>(size));
  }
  token.IsNull = blank;
}

bool TSourceTable::FieldPlace(uint16_t fieldNo, TFixedColumnPlace& place) const {
  if (fieldNo == 0 || fieldNo >= fields_.size()) return false;
  const TFieldDescriptor& field = fields_[fieldNo];
  if (field.FieldType == eftBlob ||
      size_t(field.Offset) + 1 + field.PhysicalSize > RecordBuffer.size())
    return false;
  // As ReadFieldValue reads it: an auto-increment value has no null flag
  // before it.
  const bool autoInc = field.FieldType == eftInteger && field.SubType == efsAutoInc;
  place.ValueOffset = autoInc ? field.Offset : field.Offset + 1u;
  place.Size = field.PhysicalSize;
  place.HasNullFlag = !autoInc;
  place.NullFlagOffset = field.Offset;
  return true;
}

bool TSourceTable::PlaceField(uint16_t fieldNo, TColumnBytes& bytes) const {
  TFixedColumnPlace place;
  if (NullRow || !FieldPlace(fieldNo, place)) return false;
  bytes.Value = RecordBuffer.data() + place.ValueOffset;
  bytes.Size = place.Size;
  bytes.IsNull = place.HasNullFlag && RecordBuffer[place.NullFlagOffset] == 0;
  return true;
}

bool PlaceSourceColumn(TExpressionOwner* owner, void* recordContext, const TExpToken& token,
                       TColumnBytes& bytes) {
  (void)owner;
  (void)recordContext;
  const TSourceTable* table = SqlTableOf(token.SourceTable);
  return table != nullptr && table->Cursor != nullptr && table->PlaceField(token.FieldNo, bytes);
}

namespace {

// The layout a row condition compiles with: the columns of one table only
// (the first one met), each where FieldPlace puts it.
bool LayRowConditionColumn(TExpressionOwner* owner, const TExpToken& column,
                           TFixedColumnPlace& place) {
  TDataQuery& query = *static_cast<TDataQuery*>(owner);
  const TSourceTable* table = SqlTableOf(column.SourceTable);
  if (table == nullptr || table->Cursor == nullptr) return false;
  if (query.LayingTable == nullptr) query.LayingTable = table;
  return table == query.LayingTable && table->FieldPlace(column.FieldNo, place);
}

}  // namespace

TRowCondition::TRowCondition(TDataQuery& query, TExpToken* tree) : query_(query), tree_(tree) {
  if (tree == nullptr) return;
  query.LayingTable = nullptr;
  if (placed_.Compile(*tree, &query, &LayRowConditionColumn)) table_ = query.LayingTable;
  query.LayingTable = nullptr;
}

bool TRowCondition::Passes() const {
  if (tree_ == nullptr) return true;
  if (table_ != nullptr && !table_->NullRow) {
    switch (placed_.Evaluate(table_->RecordBuffer.data())) {
      case TPlacedCondition::TAnswer::Holds:
        return true;
      case TPlacedCondition::TAnswer::Fails:
        return false;
      case TPlacedCondition::TAnswer::Unknown:
        break;
    }
  }
  return EvaluateCondition(tree_, nullptr, &query_, &ReadSourceColumn, &PlaceSourceColumn,
                           query_.LanguageId, query_.SortId);
}

void ReadSourceColumn(TExpressionOwner* owner, void* recordContext, TExpToken& token) {
  (void)owner;
  (void)recordContext;
  TSourceTable* table = SqlTableOf(token.SourceTable);
  if (table == nullptr || table->Cursor == nullptr)
    RaiseEngineError(ORDO_SQLPARSE,
                     {.Message = "Column '" + token.ColumnName + "' has no source table"});
  table->LoadColumn(token);
}

void TSourceTable::AddJoin(uint8_t joinType, TExpToken* condition, TSourceTable& joined) {
  for (auto& join : Joins) {
    if (join->JoinedTable == &joined && (join->JoinType == joinType || join->JoinType == ltChain)) {
      join->AddCondition(joinType, condition);
      return;
    }
  }
  Joins.push_back(std::make_unique<TTableJoin>(*this, joined, condition, joinType));
}

void TSourceTable::SetJoinLevels() {
  std::vector<TSourceTable*> pending{this};
  size_t guard = 0;
  while (!pending.empty() && ++guard < 65536) {
    TSourceTable* table = pending.back();
    pending.pop_back();
    for (auto& join : table->Joins) {
      if (join->JoinType == ltChain) continue;
      join->JoinedTable->JoinPosition = static_cast<uint16_t>(table->JoinPosition + 1);
      pending.push_back(join->JoinedTable);
    }
  }
}

bool TSourceTable::HasJoinTo(const TSourceTable& other) const {
  return FindJoinTo(other) != nullptr;
}

TTableJoin* TSourceTable::FindJoinTo(const TSourceTable& other) const {
  for (const auto& join : Joins)
    if (join->JoinType != ltChain && join->JoinedTable == &other) return join.get();
  return nullptr;
}

void TSourceTable::ClearConditions() {
  if (!ConditionsBorrowed)
    for (TExpToken*& tree : Conditions) FreeExpressionTree(tree);
  ConditionsBorrowed = false;
  Conditions.clear();
  EndWalk();
}

void TSourceTable::EndWalk() {
  if (linkConditionOwned_) FreeExpressionTree(linkCondition_);
  linkCondition_ = nullptr;
  linkConditionOwned_ = true;
  rangeWalk_ = false;
  rangeCountOnly_ = false;
  // A small walk's buffers keep their room for the next execution's (the
  // next read empties them); a large one's memory goes.
  constexpr size_t kKeptImageBytes = 64u << 10;
  TDataCursor::TConditionRecords emptied;
  if (range_.Images.capacity() <= kKeptImageBytes) {
    emptied.Numbers = std::move(range_.Numbers);
    emptied.Images = std::move(range_.Images);
    emptied.Numbers.clear();
    emptied.Images.clear();
  }
  range_ = std::move(emptied);
  rangeNext_ = 0;
  rangeCurrent_ = 0;
}

uint32_t TSourceTable::MostWalkedRecords() const {
  // A range of few keys is read record by record, its records held for the
  // walk (16 MB at most); beyond about one record in 64 slots the bitmaps
  // of the filters and the cursor's reads in runs cost less. A small
  // table's ranges are always walked.
  constexpr uint64_t kMostHeldBytes = uint64_t{16} << 20;
  const uint64_t recordSize = std::max<uint32_t>(Cursor->GetRecordSize(), 1);
  return static_cast<uint32_t>(std::min<uint64_t>(
      kMostHeldBytes / recordSize,
      std::max<uint64_t>(4096, uint64_t(Cursor->GetPhysicalRecordCount()) / 64)));
}

void TSourceTable::ReleaseWalkLock() {
  if (!walkLockHeld_) return;
  walkLockHeld_ = false;
  if (Cursor != nullptr && Cursor->GetOpen()) Cursor->ReleaseReadLock();
}

bool TSourceTable::WalkLinkBorrowed(const TExpToken& condition) {
  if (!ReadLinkRange(condition)) return false;
  StartLinkWalk(const_cast<TExpToken*>(&condition), false);
  return true;
}

bool TSourceTable::WalkLink(TExpTreeHolder& condition) {
  if (!ReadLinkRange(*condition)) return false;
  StartLinkWalk(condition.release(), true);
  return true;
}

void TSourceTable::StartLinkWalk(TExpToken* condition, bool owned) {
  if (linkConditionOwned_) FreeExpressionTree(linkCondition_);
  linkCondition_ = condition;
  linkConditionOwned_ = owned;
  rangeWalk_ = true;
  rangeCountOnly_ = false;
  rangeNext_ = 0;
  rangeCurrent_ = 0;
}

bool TSourceTable::ReadLinkRange(const TExpToken& condition) {
  const TExpToken* conditions[] = {&condition};
  // A walk that had to read the files took the table's short read lock and
  // change check: the walks that follow share one held lock (no other
  // process changes the table while it is held) until enough of them ran.
  // Walks answered from the buffers take no lock and hold none.
  const TDataTable* table = Cursor->GetTable();
  const uint64_t serial = table != nullptr ? table->GetLockSerial() : 0;
  // The execution's refresh of the table took its change check.
  const bool walked =
      Cursor->ReadConditionRecords(conditions, {.MostRecords = MostWalkedRecords()}, range_);
  if (walkLockHeld_) {
    constexpr uint32_t kWalksPerLock = 64;
    constexpr uint64_t kRecordsPerLock = 4096;
    heldRecords_ += range_.Numbers.size();
    if (++heldWalks_ >= kWalksPerLock || heldRecords_ >= kRecordsPerLock) ReleaseWalkLock();
  } else if (HoldWalkLocks && table != nullptr && table->GetLockSerial() != serial) {
    // A hold refused (a writer keeps its lock) holds nothing: the next
    // walk takes its own lock and reports what that meets.
    try {
      Cursor->HoldReadLock();
      walkLockHeld_ = true;
      heldWalks_ = 0;
      heldRecords_ = 0;
    } catch (const EOrdoEngineError&) {
      walkLockHeld_ = false;
    }
  }
  return walked;
}

void TSourceTable::PlaceConditions(bool allowWalk, bool whole, bool countOnly) {
  CollectConditions = false;
  TDataCursor& cursor = *Cursor;
  if (allowWalk && !Conditions.empty() &&
      cursor.ReadConditionRecords(Conditions,
                                  {.Whole = whole,
                                   .CountOnly = countOnly,
                                   .MostRecords = MostWalkedRecords(),
                                   .CheckChanges = true},
                                  range_)) {
    rangeWalk_ = true;
    rangeCountOnly_ = countOnly;
    rangeNext_ = 0;
    rangeCurrent_ = 0;
    return;
  }
  // The cursor is re-synchronised with its table before its filters are
  // built, as every execution's source tables are.
  cursor.Refresh();
  std::vector<TExpToken*> trees;
  trees.swap(Conditions);
  // The filters own their trees: borrowed ones go to them as copies.
  if (ConditionsBorrowed) {
    ConditionsBorrowed = false;
    for (TExpToken*& tree : trees) tree = CopyExpressionTree(tree);
  }
  for (size_t i = 0; i < trees.size(); ++i) {
    TFilter* filter = nullptr;
    try {
      filter = cursor.AddFilter(std::nullopt, trees[i], nullptr, nullptr, {.OwnsTree = true});
    } catch (...) {
      for (size_t j = i; j < trees.size(); ++j) FreeExpressionTree(trees[j]);
      throw;
    }
    trees[i] = nullptr;
    cursor.ActivateFilter(filter);
  }
}

uint32_t TSourceTable::FilteredCount() const {
  if (!rangeWalk_) return Cursor->GetRecordCount();
  const int64_t count = rangeCountOnly_ ? range_.Keys : int64_t(range_.Numbers.size());
  return static_cast<uint32_t>(std::clamp<int64_t>(count, 0, UINT32_MAX));
}

uint32_t TSourceTable::CurrentRecordNumber() const {
  if (rangeWalk_) return rangeCurrent_;
  return ReadsBlocks() ? blockCurrent_ : Cursor->GetPhysicalRecordNumber();
}

bool TSourceTable::ReadBlockRecord() {
  const size_t size = RecordBuffer.size();
  if (blockNext_ == blockCount_) {
    blockNext_ = blockCount_ = 0;
    if (!blockEnd_) {
      // About 32 KB of records at a time.
      constexpr uint32_t kBlockBytes = 32u << 10;
      const uint32_t most = std::clamp<uint32_t>(uint32_t(kBlockBytes / std::max<size_t>(size, 1)), 1, 256);
      block_.resize(size_t(most) * size);
      uint32_t count = most;
      const uint16_t code = Cursor->ReadRecordBlock(count, block_.data());
      if (code != 0 && code != ORDO_EOF)
        RaiseEngineError(code, {.Table = TableName, .Database = Database});
      blockEnd_ = code == ORDO_EOF;
      blockCount_ = std::min(count, most);
    }
    if (blockCount_ == 0) {
      blockCurrent_ = 0;
      NullRow = true;
      return false;
    }
  }
  std::memcpy(RecordBuffer.data(), block_.data() + size_t(blockNext_++) * size, size);
  blockCurrent_ = TDataCursor::GetRecordLink(RecordBuffer.data());
  NullRow = false;
  ++RecordsRead;
  return true;
}

bool TSourceTable::ReadNext() {
  if (rangeWalk_) {
    // A range that answers every condition needs no check of its records.
    const size_t size = RecordBuffer.size();
    while (rangeNext_ < range_.Numbers.size()) {
      const size_t n = rangeNext_++;
      std::memcpy(RecordBuffer.data(), range_.Images.data() + n * size, size);
      if (!range_.Whole) {
        bool passes = linkCondition_ == nullptr ||
                      Cursor->EvaluateFilterCondition(*linkCondition_, RecordBuffer.data());
        for (size_t c = 0; passes && c < Conditions.size(); ++c)
          passes = Cursor->EvaluateFilterCondition(*Conditions[c], RecordBuffer.data());
        if (!passes) continue;
      }
      rangeCurrent_ = range_.Numbers[n];
      NullRow = false;
      ++RecordsRead;
      return true;
    }
    rangeCurrent_ = 0;
    NullRow = true;
    return false;
  }
  if (ReadsBlocks()) return ReadBlockRecord();
  const uint16_t code = Cursor->GetNextRecord(RecordBuffer.data());
  if (code == ORDO_EOF || code == ORDO_BOF) {
    NullRow = true;
    return false;
  }
  if (code != 0) RaiseEngineError(code, {.Table = TableName, .Database = Database});
  NullRow = false;
  ++RecordsRead;
  return true;
}

bool TSourceTable::StepJoins() {
  for (auto& join : Joins)
    if (!join->Step()) return false;
  return true;
}

bool TSourceTable::SeekCombination(uint8_t joinType, bool stepAllAtEnd) {
  while (ReadNext()) {
    if (StepJoins()) return true;
  }
  // At the end the table supplies its NULL row; under an outer link its
  // own links are positioned once for it.
  if (stepAllAtEnd || joinType == ltOuter)
    for (auto& join : Joins) (void)join->Step();
  return false;
}

bool TSourceTable::First(uint8_t joinType) {
  if (rangeWalk_) {
    rangeNext_ = 0;
    rangeCurrent_ = 0;
  } else {
    Cursor->SetToBegin();
    blockCount_ = blockNext_ = 0;
    blockEnd_ = false;
    blockCurrent_ = 0;
  }
  return SeekCombination(joinType, false);
}

bool TSourceTable::FirstFromCurrent() {
  return SeekCombination(ltChain, true);
}

bool TSourceTable::AdvanceJoins(size_t last) {
  TTableJoin& join = *Joins[last];
  if (join.JoinedTable->Next()) return true;
  while (last > 0 && AdvanceJoins(last - 1)) {
    // A condition that reads other tables of this list than this one must
    // be built again for their new rows.
    const bool found = join.DependsOnOtherTables()
                           ? join.Step()
                           : (join.JoinedTable->First(join.JoinType) || join.JoinType == ltOuter);
    if (found) return true;
  }
  return false;
}

bool TSourceTable::Next() {
  if (Joins.empty()) return ReadNext();
  if (AdvanceJoins(Joins.size() - 1)) return true;
  return SeekCombination(ltChain, false);
}

}  // namespace ordo::sql
