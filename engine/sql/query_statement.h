#pragma once
// The object behind one SQL text: it owns the tokenizer of the text, every
// query the parse of the current statement produced, and the list of the
// statement's parameter markers.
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
#include <string_view>
#include <vector>

#include "engine/expr/expression_parser.h"
#include "engine/expr/sql_services.h"
#include "engine/sql/data_query.h"

namespace ordo {
class TDataDirectory;
struct TFieldDescriptor;
}  // namespace ordo

namespace ordo::sql {

// Parameters a statement takes at most.
inline constexpr uint16_t kMaxStatementParameters = 1024;
// In process, a BLOB or memo parameter holds after its null byte the length
// of the data (u32) and its address (64 bits).
inline constexpr uint32_t kBlobParameterSlotSize = 12;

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

  // Loads text and parses its first statement into a new current query, as
  // a top-level statement: the tokenizer reports errors as 11949 in the
  // context "SQL statement", the parameter list starts empty (and is left
  // empty when the parse fails).
  void Parse(std::string_view text);
  // Whether the tokenizer has reached the end of the text.
  bool AtEndOfText() const { return tokenizer_.TokenType() == ttEnd; }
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

  TDataDirectory& directory_;
  TExpressionParser tokenizer_;
  std::vector<std::unique_ptr<TDataQuery>> queries_;
  std::vector<TExpToken*> parameters_;
  TQueryPasswordCallback passwordCallback_;
  TQueryProgressCallback progressCallback_;
  int32_t parseNesting_ = 0;
};

}  // namespace ordo::sql
