#pragma once
// The object behind one SQL text: it owns the tokenizer of the text, every
// query the parse of the current statement produced, and the list of the
// statement's parameter markers.
//
// On a session that is a table server's client the statement parses
// nothing itself: it is created, prepared, given its parameters, run and
// freed on the server (query_statement_remote.cpp), and a SELECT's result
// is a cursor the server made, opened here from the replies.
//
// Invariants: Queries() is never empty; its first query is the master of
// the current statement, followed by UNION members, INSERT source queries
// and sub-selects in the order the parser created them. The parameter list
// holds the "?" nodes of the current statement in text order; the nodes
// belong to the queries' trees. Every marker reads as NULL until a value is
// bound to it. The statement registers with its directory for its whole
// life.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/expression_parser.h"
#include "engine/expr/sql_services.h"
#include "engine/sql/data_query.h"

namespace ordo {
class TDataCursor;
class TDataDirectory;
struct TFieldDescriptor;
}  // namespace ordo

namespace ordo::sql {

// Parameters a statement takes at most.
inline constexpr uint16_t kMaxStatementParameters = 1024;
// In process, a BLOB or memo parameter holds after its null byte the length
// of the data (u32) and its address (64 bits).
inline constexpr uint32_t kBlobParameterSlotSize = 12;
// On the wire a BLOB or memo parameter's stored size is 8: the length (u32)
// and four zero bytes; the data follows as a parameter of its own.
inline constexpr uint8_t kRemoteBlobParameterSize = 8;
// The database under which a server's canned results are opened here.
inline constexpr const char* kRemoteQueryDatabase = "Remote_Query";

// Milliseconds of a monotonic clock; ExecutionTime is measured with it.
using TTickClock = std::function<uint64_t()>;

// Asked when an encrypted table needs a password.
using TQueryPasswordCallback = std::function<bool(TQueryStatement& sender)>;
// Progress in percent; setting abort stops the statement.
using TQueryProgressCallback =
    std::function<void(TQueryStatement& sender, uint16_t percent, bool& abort)>;
// After each statement's preparation: kind, live-result, source-cursor and
// select-all flags.
using TQueryPreparedCallback = std::function<void(
    TQueryStatement& sender, uint8_t kind, bool liveResult, bool sourceCursor, bool selectAll)>;
using TQueryNotifyCallback = std::function<void(TQueryStatement& sender, uint16_t value)>;

class TQueryStatement final : public ordo::TQueryStatement {
 public:
  explicit TQueryStatement(TDataDirectory& directory);
  ~TQueryStatement() override;
  TQueryStatement(const TQueryStatement&) = delete;
  TQueryStatement& operator=(const TQueryStatement&) = delete;

  TDataDirectory& Directory() const { return directory_; }
  TExpressionParser& Tokenizer() { return tokenizer_; }
  TDataQuery& CurrentQuery() const { return *queries_.front(); }
  const std::vector<std::unique_ptr<TDataQuery>>& Queries() const { return queries_; }
  const std::vector<TExpToken*>& ParameterTokens() const { return parameters_; }

  // --- Expression-language hooks ---------------------------------------------
  // A new query in the statement's list, with the live request every nested
  // query takes.
  TDataQuery* NewQuery() override;
  // Registers a "?" node; it reads as NULL until bound.
  void AddParameter(TExpToken* node) override;

  // Appends a query to the owned list.
  TDataQuery& AddQuery(std::unique_ptr<TDataQuery> query);

  // Parses the first statement of text (see Parse) and prepares it
  // (PrepareQueries). A failure leaves the statement unprepared: Execute
  // refuses until a Prepare succeeds.
  void Prepare(std::string_view text);
  // Copies the master's kind, gives the master the live request and row
  // limit (a SELECT the statement's, every other kind 1 and -1), prepares
  // every query from the last created to the first, copies the master's
  // result flags and calls PreparedCallback.
  void PrepareQueries();
  // Binds the parameter values (SetParams) and runs the prepared statement,
  // then parses, prepares and runs every statement left in the text, one
  // after the other. An error stops the script: what ran before it stays
  // done, nothing after it runs. ExecutionTime is the sum of the times of
  // the statements run; RowsAffected the sum of their rows, set back by a
  // ROLLBACK to the total at the last START TRANSACTION (0 without one).
  // resultCursor receives the last statement's result cursor (nullptr when
  // it is not a SELECT).
  void Execute(TDataCursor*& resultCursor, uint16_t paramCount = 0,
               const TFieldDescriptor* const* descriptors = nullptr,
               const uint8_t* values = nullptr, uint32_t valuesSize = 0,
               bool progressAssigned = false);
  // Runs the current statement's queries: nested ones (last created first),
  // then the master, whose rows and result count.
  void ExecuteQueries(TDataCursor*& resultCursor);
  bool IsPrepared() const { return prepared_; }

  // The clock of ExecutionTime (the platform's monotonic milliseconds
  // unless a test sets another).
  void SetTickClock(TTickClock clock) { tickClock_ = std::move(clock); }
  uint64_t Ticks() const;

  // Loads text and parses its first statement into a new current query, as
  // a top-level statement: the tokenizer reports errors as 11949 in the
  // context "SQL statement", the parameter list starts empty (and is left
  // empty when the parse fails).
  void Parse(std::string_view text);
  // Whether the tokenizer has reached the end of the text.
  bool AtEndOfText() const { return tokenizer_.TokenType() == ttEnd; }
  // True once an Execute since the last Prepare went past the text's first
  // statement (a script ran): the statement holds a later statement of the
  // text, and running the whole text again needs a new Prepare. A server's
  // statement tells so by preparing a next statement of its text while the
  // execute waits (sub-code 13), as its script runs on the server.
  bool RanPastFirstStatement() const { return ranPastFirst_; }
  // The next statement of a script: frees every query, starts a new current
  // query with an empty parameter list and parses at the tokenizer's place.
  void ParseNextStatement();

  // Binds values to the parameter markers by position: value i goes to the
  // i-th marker while there is one; extra values are ignored and extra
  // markers stay NULL. Every descriptor is checked against the buffer of
  // valuesSize bytes before anything is bound (11949 "Parameter <n> lies
  // outside the parameter buffer"); more than 1024 parameters are refused.
  // BLOB and memo values are copied, so the caller may free its data.
  void SetParams(uint16_t paramCount, const TFieldDescriptor* const* descriptors,
                 const uint8_t* values, uint32_t valuesSize);
  // The checks SetParams makes before binding, also made before parameter
  // values go to a server: at most 1024 parameters, every slot inside the
  // buffer, a BLOB or memo value with data wherever its length is not 0.
  static void CheckParams(uint16_t paramCount, const TFieldDescriptor* const* descriptors,
                          const uint8_t* values, uint32_t valuesSize);

  // --- Remote sessions (query_statement_remote.cpp) ----------------------------
  // The server's handle of the statement (0 on a local session).
  uint32_t GetRemoteHandle() const { return remoteHandle_; }
  // The cursor on the server's result of the last SELECT prepared or run
  // (nullptr when there is none).
  TDataCursor* GetRemoteResult() const { return remoteResultCursor_.get(); }
  const std::string& GetRemoteResultDatabase() const { return remoteResultDatabase_; }

  void SetMaxRowCount(int32_t count);
  void SetPasswordCallback(TQueryPasswordCallback callback) {
    passwordCallback_ = std::move(callback);
  }
  void SetProgressCallback(TQueryProgressCallback callback) {
    progressCallback_ = std::move(callback);
  }
  // False when no callback is set.
  bool CallPasswordCallback();
  // Nothing when no callback is set.
  void CallProgressCallback(uint16_t percent, bool& abort);
  bool HasProgressCallback() const { return static_cast<bool>(progressCallback_); }

  TQueryPreparedCallback PreparedCallback;
  TQueryNotifyCallback NotifyCallback;
  uint8_t StatementKind = skNone;
  double ExecutionTime = 0;
  bool RequestLive = false;
  int32_t MaxRowCount = -1;
  bool LiveResult = false;
  bool SourceCursor = false;
  bool SelectAll = false;
  int32_t RowsAffected = 0;

 private:
  friend class TDataQuery;  // counts the nesting of the queries it parses

  void CreateFirstQuery();
  void ParseCurrent();

  // Remote operation. Every request is the statement's handle first, sent
  // with the statement's callbacks (TStatementCallbacks) and sent again
  // only as the session's rule allows; an error reply is raised.
  class TStatementCallbacks;
  bool IsRemote() const;
  void BeginStatementRequest(uint16_t code);
  void SendStatementRequest();
  void CreateRemote();
  // REQUEST_FREESTMT and the result closed; nothing is raised.
  void FreeRemote() noexcept;
  void RemotePrepare(std::string_view text);
  void RemoteExecute(TDataCursor*& resultCursor, uint16_t paramCount,
                     const TFieldDescriptor* const* descriptors, const uint8_t* values,
                     uint32_t valuesSize, bool progressAssigned);
  // ParamCount, the descriptors, then the values in their wire form.
  void PutRemoteParams(uint16_t paramCount, const TFieldDescriptor* const* descriptors,
                       const uint8_t* values, uint32_t valuesSize);
  // Sub-code 13: the kind and flags of the statement the server prepared.
  void RemoteStatementPrepared(uint8_t kind, bool liveResult, bool sourceCursor, bool selectAll);
  // The result cursor the reply describes, on its directory (opened
  // without a request).
  void OpenRemoteResult();
  void CloseRemoteResult();
  // A transaction statement's effect on the local directory, without a
  // request; onlyWhenAllowed: START only without a transaction, ROLLBACK
  // and COMMIT only within one (START never starts a second one).
  void MirrorTransaction(uint8_t kind, bool onlyWhenAllowed);

  TDataDirectory& directory_;
  TExpressionParser tokenizer_;
  std::vector<std::unique_ptr<TDataQuery>> queries_;
  std::vector<TExpToken*> parameters_;
  TQueryPasswordCallback passwordCallback_;
  TQueryProgressCallback progressCallback_;
  TTickClock tickClock_;
  int32_t parseNesting_ = 0;
  bool prepared_ = false;
  bool ranPastFirst_ = false;
  // A remote execute (79) waits for its reply.
  bool remoteExecuting_ = false;
  uint32_t remoteHandle_ = 0;
  std::string remoteResultDatabase_;
  TDataDirectory* remoteResultDirectory_ = nullptr;
  std::unique_ptr<TDataCursor> remoteResultCursor_;
};

}  // namespace ordo::sql
