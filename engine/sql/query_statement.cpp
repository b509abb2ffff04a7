/*
 * Carries one SQL text through parsing, preparation, parameter binding and execution, statement by
 * statement. Prepare parses the first statement and prepares its queries; Execute binds the
 * values, runs the queries and then repeats parse, prepare and run until the tokenizer reaches the
 * end of the text. On a remote session both hand over to the server's side of the work instead.
 * The parameter list points into the trees of the current queries, so it is emptied whenever those
 * queries are replaced, and the prepared flag is what lets Execute start.
 */
#include "engine/sql/query_statement.h"

#include <cstring>
#include <string>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_directory.h"
#include "engine/cursor/data_session.h"
#include "engine/files/engine_error.h"
#include "engine/files/field_types.h"
#include "platform/process.h"

namespace ordo::sql {

namespace {

constexpr const char* kStatementContext = "SQL statement";

// Copies byte by byte because the length follows a single null byte and so may lie at an unaligned
// address.
uint32_t ReadU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

TQueryStatement::TQueryStatement(TDataDirectory& directory)
    : directory_(directory), tokenizer_(this) {
  tokenizer_.ErrorCode = ORDO_SQLPARSE;
  tokenizer_.ContextName = kStatementContext;
  CreateFirstQuery();
  if (IsRemote()) CreateRemote();
  // Registration comes last: if creating the statement on the server throws, no destructor runs,
  // and the directory would keep a pointer to a dead object.
  directory_.AddQuery(this);
}

TQueryStatement::~TQueryStatement() {
  if (IsRemote()) FreeRemote();
  // The list holds plain pointers to nodes the queries own, so it goes before them.
  parameters_.clear();
  queries_.clear();
  directory_.RemoveQuery(this);
}

// Leaves exactly one query, the new master, so CurrentQuery always has a front element to return.
void TQueryStatement::CreateFirstQuery() {
  queries_.clear();
  queries_.push_back(std::make_unique<TDataQuery>(*this));
  queries_.front()->MaxRowCount = MaxRowCount;
}

TDataQuery* TQueryStatement::NewQuery() {
  TDataQuery& query = AddQuery(std::make_unique<TDataQuery>(*this));
  query.LiveRequest = true;
  return &query;
}

TDataQuery& TQueryStatement::AddQuery(std::unique_ptr<TDataQuery> query) {
  queries_.push_back(std::move(query));
  // The reference stays good when the list grows later, since the vector moves the owning pointers
  // and not the queries.
  return *queries_.back();
}

void TQueryStatement::AddParameter(TExpToken* node) {
  // An unbound marker must read as NULL, never as a value without a type.
  node->IsNull = true;
  parameters_.push_back(node);
}

// Parses from the token the tokenizer stands on, so the caller must have loaded one. The error
// settings are put back first because an earlier parse or preparation may have left its own.
void TQueryStatement::ParseCurrent() {
  tokenizer_.ErrorCode = ORDO_SQLPARSE;
  tokenizer_.ErrorContext.clear();
  tokenizer_.ErrorTableName.clear();
  tokenizer_.ContextName = kStatementContext;
  parameters_.clear();
  try {
    CurrentQuery().ParseStatement(false, false, false, nullptr);
  } catch (...) {
    // The failed parse may have freed nodes it had registered.
    parameters_.clear();
    throw;
  }
}

void TQueryStatement::Parse(std::string_view text) {
  CreateFirstQuery();
  tokenizer_.ErrorCode = ORDO_SQLPARSE;
  tokenizer_.SetText(text);
  // The first statement needs its first token fetched; ParseNextStatement does not, as the parse
  // before it stopped on the token that follows.
  tokenizer_.NextToken();
  ParseCurrent();
  StatementKind = CurrentQuery().StatementKind;
}

void TQueryStatement::ParseNextStatement() {
  // Emptied before the old queries are freed, because their trees own the nodes listed here.
  parameters_.clear();
  CreateFirstQuery();
  ParseCurrent();
  StatementKind = CurrentQuery().StatementKind;
}

uint64_t TQueryStatement::Ticks() const {
  return tickClock_ ? tickClock_() : platform::GetTickCount64();
}

void TQueryStatement::Prepare(std::string_view text) {
  // Cleared before anything can throw, so that a failed Prepare cannot leave an earlier statement
  // marked as runnable.
  prepared_ = false;
  ranPastFirst_ = false;
  if (IsRemote()) {
    RemotePrepare(text);
    return;
  }
  Parse(text);
  PrepareQueries();
}

void TQueryStatement::PrepareQueries() {
  prepared_ = false;
  TDataQuery& master = CurrentQuery();
  StatementKind = master.StatementKind;
  if (StatementKind == skSelect) {
    master.LiveRequest = RequestLive;
    master.MaxRowCount = MaxRowCount;
  } else {
    master.LiveRequest = true;
    // CreateFirstQuery gave the master the statement's row limit, which is meant for a SELECT
    // alone; -1 takes it off again.
    master.MaxRowCount = -1;
  }
  // Nested queries first: their results feed the queries that use them.
  for (auto it = queries_.rbegin(); it != queries_.rend(); ++it) (*it)->PrepareQuery();
  LiveResult = master.LiveResult;
  SourceCursor = master.SourceCursor;
  SelectAll = master.SelectAll;
  prepared_ = true;
  if (PreparedCallback) PreparedCallback(*this, StatementKind, LiveResult, SourceCursor, SelectAll);
}

void TQueryStatement::ExecuteQueries(TDataCursor*& resultCursor) {
  resultCursor = nullptr;
  // Cleared up front so that, when a nested query fails, Execute does not add a count left from an
  // earlier run.
  CurrentQuery().RowsAffected = 0;
  double time = 0;
  // Nested queries and union members first, the last created first; a
  // head of a union that is no member gathers its union once its members
  // ran. Each query's time counts once.
  for (size_t i = queries_.size(); i-- > 1;) {
    // With three queries the loop runs 2, then 1, and leaves 0, the master, for after it.
    TDataQuery& query = *queries_[i];
    query.ExecuteQuery();
    if (query.StatementKind == skSelect && query.HasUnion && !query.UnionMember)
      query.FinishUnion();
    time += query.ExecutionTime;
  }
  TDataQuery& master = CurrentQuery();
  master.ExecuteQuery();
  if (master.StatementKind == skSelect && master.HasUnion) master.FinishUnion();
  time += master.ExecutionTime;
  // The master's own time becomes the total, which Execute then reads: nested queries of 3 and 5
  // and a master of 10 give 18.
  master.ExecutionTime = time;
  if (master.StatementKind == skSelect) resultCursor = master.ResultCursor;
}

void TQueryStatement::Execute(TDataCursor*& resultCursor, uint16_t paramCount,
                              const TFieldDescriptor* const* descriptors, const uint8_t* values,
                              uint32_t valuesSize, bool progressAssigned) {
  resultCursor = nullptr;
  if (!prepared_)
    RaiseEngineError(ORDO_SQLPARSE, {.Message = "SQL statement has not been prepared"});
  if (IsRemote()) {
    RemoteExecute(resultCursor, paramCount, descriptors, values, valuesSize, progressAssigned);
    return;
  }
  // Values reach the first statement only. ParseNextStatement starts a new marker list, so markers
  // in later statements of the script stay NULL.
  SetParams(paramCount, descriptors, values, valuesSize);
  double time = 0;
  int32_t rows = 0;
  int32_t remembered = 0;
  // The totals of what ran are kept whatever stops the script.
  struct TTotals {
    TQueryStatement& Statement;
    double& Time;
    int32_t& Rows;
    // Runs on a normal return and during unwinding alike. The catch block below adds the failed
    // statement's rows before it rethrows, so they are included.
    ~TTotals() {
      Statement.ExecutionTime = Time;
      Statement.RowsAffected = Rows;
    }
  } totals{*this, time, rows};
  for (;;) {
    try {
      ExecuteQueries(resultCursor);
    } catch (...) {
      // A data-change statement that fails part-way keeps the rows it
      // committed before the failure.
      const TDataQuery& failed = CurrentQuery();
      if (failed.StatementKind == skInsert || failed.StatementKind == skUpdate ||
          failed.StatementKind == skDelete)
        rows += failed.RowsAffected;
      throw;
    }
    const TDataQuery& master = CurrentQuery();
    time += master.ExecutionTime;
    // With 3 rows changed before START TRANSACTION and 2 after it, ROLLBACK takes the total from 5
    // back to 3.
    if (master.StatementKind == skStartTransaction)
      remembered = rows;
    else if (master.StatementKind == skRollback)
      rows = remembered;
    else
      rows += master.RowsAffected;
    if (AtEndOfText()) break;
    // Reset before the next statement is parsed, so that an error there leaves the caller neither
    // the previous statement's cursor nor a statement marked as prepared.
    resultCursor = nullptr;
    prepared_ = false;
    ranPastFirst_ = true;
    ParseNextStatement();
    PrepareQueries();
  }
}

void TQueryStatement::SetParams(uint16_t paramCount, const TFieldDescriptor* const* descriptors,
                                const uint8_t* values, uint32_t valuesSize) {
  if (paramCount == 0) return;
  // Every descriptor is checked before the first value is bound.
  CheckParams(paramCount, descriptors, values, valuesSize);
  const size_t bound = std::min<size_t>(paramCount, parameters_.size());
  for (size_t i = 0; i < bound; ++i) {
    const TFieldDescriptor& d = *descriptors[i];
    TExpToken& token = *parameters_[i];
    // A slot is a null byte, 0 meaning NULL, followed by the value. For a BLOB at offset 10 the
    // length is at 11 to 14 and the data's address at 15 to 22.
    const uint8_t* slot = values + d.Offset.Get();
    token.DataType = d.FieldType;
    token.SubType = d.SubType;
    token.IsNull = slot[0] == 0;
    if (d.FieldType == eftBlob) {
      token.Decimals = 0;
      const uint32_t length = ReadU32(slot + 1);
      const uint8_t* data = nullptr;
      std::memcpy(&data, slot + 5, sizeof data);
      const bool memo = d.SubType == efsMemo;
      // A memo gets one byte more for its terminator: length 5 gives size 6 and a zero at index 5.
      // The sum is made in 64 bits and checked before it is narrowed to the 32 bits AllocValue
      // takes.
      const int64_t size = int64_t{length} + (memo ? 1 : 0);
      CheckExpValueSize(size);
      token.AllocValue(static_cast<int32_t>(size));
      // A NULL value may come with a length and no address, so nothing is copied for it.
      if (length > 0 && data != nullptr && !token.IsNull) std::memcpy(token.Value, data, length);
      if (memo) token.Value[length] = 0;
      token.ValueSize = static_cast<int32_t>(size);
    } else {
      token.Decimals = d.PhysicalDecimals;
      token.AllocValue(d.PhysicalSize);
      std::memcpy(token.Value, slot + 1, d.PhysicalSize);
      token.ValueSize = d.PhysicalSize;
    }
  }
}

// Only reads, so a refusal leaves every marker as it was.
void TQueryStatement::CheckParams(uint16_t paramCount, const TFieldDescriptor* const* descriptors,
                                  const uint8_t* values, uint32_t valuesSize) {
  if (paramCount > kMaxStatementParameters)
    RaiseEngineError(ORDO_SQLPARSE,
                     {.Message = "Too many parameters: " + std::to_string(paramCount) +
                                 ", at most " + std::to_string(kMaxStatementParameters)});
  for (uint16_t i = 0; i < paramCount; ++i) {
    const TFieldDescriptor& d = *descriptors[i];
    const bool blob = d.FieldType == eftBlob;
    const uint64_t slot = blob ? kBlobParameterSlotSize : d.PhysicalSize;
    // The extra 1 is the null byte: offset 10 with a 4-byte value needs a buffer of at least 15
    // bytes. Adding in 64 bits keeps a large offset from wrapping round to a small sum.
    if (uint64_t{d.Offset.Get()} + 1 + slot > valuesSize)
      RaiseEngineError(ORDO_SQLPARSE, {.Message = "Parameter " + std::to_string(i + 1) +
                                                  " lies outside the parameter buffer"});
    if (!blob) continue;
    // The length and address may be read only now that the whole slot is known to lie inside the
    // buffer.
    const uint8_t* at = values + d.Offset.Get();
    const uint8_t* data = nullptr;
    std::memcpy(&data, at + 5, sizeof data);
    if (at[0] != 0 && ReadU32(at + 1) > 0 && data == nullptr)
      RaiseEngineError(ORDO_SQLPARSE, {.Message = "Parameter " + std::to_string(i + 1) +
                                                  " has a length but no data"});
  }
}

void TQueryStatement::SetMaxRowCount(int32_t count) {
  if (count == MaxRowCount) return;
  MaxRowCount = count;
  // Passes the limit to the master that exists already; masters made later take it from
  // MaxRowCount. Nested queries are not touched.
  CurrentQuery().MaxRowCount = count;
}

bool TQueryStatement::CallPasswordCallback() {
  return passwordCallback_ ? passwordCallback_(*this) : false;
}

void TQueryStatement::CallProgressCallback(uint16_t percent, bool& abort) {
  // Without a callback abort keeps the value the caller gave it, so the caller must set it
  // beforehand.
  if (progressCallback_) progressCallback_(*this, percent, abort);
}

}  // namespace ordo::sql
