#pragma once
// TOrdoQuery: the dataset over the result of an SQL statement. It keeps the
// SQL text and its parameters, prepares a statement on its database's
// directory, executes it with the parameter values laid out as a
// TParameterBuffer, and browses (and, when the result is live, edits) the
// statement's result cursor as every dataset browses its cursor. A detail
// query takes its unbound parameters from the same-named fields of its
// DataSource's dataset and runs again when that dataset moves. ExecSQL runs
// statements that give no result.
//
// States: unprepared (no statement) -> prepared (the statement holds the
// parsed text, database-use flag 1 holds the database) -> open (the result
// cursor, the statement's, is the dataset's cursor) -> closed (still
// prepared). Close (also the database's close of its datasets), a change of
// SQL, the release of the last database-use flag and destruction unprepare;
// SetActive(false) keeps the statement. Only a live result (RequestLive and
// a statement the engine can answer with the table's own cursor) can be
// edited; a canned result is read-only. An open or ExecSQL that fails
// leaves the query closed and unprepared, so no result table stays behind.
//
// Open refuses a statement that gives no result before anything runs
// ("Error creating table handle."): ExecSQL runs it. A script runs whole,
// on Open too; its statement then holds its last statement only, so the
// query unprepares when a script's run (or its result) ends and the next
// run starts from the text's first statement again. On a remote session
// the server runs the script; its statement tells only while it runs that
// the text held more than one statement.
//
// Text: the engine text (SQL with its parameter references made "?") and
// string and memo parameters go to the engine in CodePage (1252 until the
// result's table language sets another); a character outside it raises
// platform::ECodePageError before anything is prepared or run. The result's
// fields convert back as every dataset's.
//
// Parameters: a string or fixed-string value of more than 250 code-page
// bytes and every BLOB type travel as BLOB values (engine type 3); a string
// that is blank after its trailing blanks are cut is NULL; a parameter
// without a data type is refused ("No value for parameter '%s'"); values
// beyond what the buffer's 16-bit offsets address are refused before
// anything is allocated (parameter_buffer.h).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/dataset/ordo_db_dataset.h"
#include "toolkit/data/data_link.h"
#include "toolkit/data/params.h"
#include "toolkit/data/string_list.h"

namespace ordo::sql {
class TQueryStatement;
class TParameterBuffer;
}  // namespace ordo::sql

namespace ordo {

inline constexpr std::string_view kNoSqlStatement = "No SQL statement available";
inline constexpr std::string_view kNoParameterValue = "No value for parameter '%s'";
inline constexpr std::string_view kQueryEngineVersion = "3.15";
// Longest string parameter value (code-page bytes) sent as a string; longer
// ones go as BLOB values.
inline constexpr size_t kMaxStringParameter = 250;

class TOrdoQuery;

// The link a detail query keeps to its master's data source.
class TOrdoQueryDataLink : public tk::TDetailDataLink {
 public:
  explicit TOrdoQueryDataLink(TOrdoQuery& query) : query_(query) {}
  tk::TDataSet* GetDetailDataSet() override;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void RecordChanged(tk::TField* field) override;

 private:
  TOrdoQuery& query_;
};

class TOrdoQuery : public TOrdoDBDataSet {
 public:
  // Progress of a running statement in percent; setting abortQuery stops
  // the statement's row loop (the result keeps the rows made so far).
  using TQueryProgressEvent =
      std::function<void(tk::TDataSet* sender, uint16_t percentDone, bool& abortQuery)>;

  explicit TOrdoQuery(tk::TComponent* owner);
  ~TOrdoQuery() override;

  // The SQL text; every change closes and unprepares the query and parses
  // the parameters again (values of surviving names are kept).
  tk::TStrings& SQL() noexcept { return sql_; }
  void SetSQL(const tk::TStrings& sql);
  // The text handed to the engine (UTF-8; references made "?").
  const std::string& Text() const noexcept { return text_; }
  tk::TParams& Params() noexcept { return params_; }
  const tk::TParams& Params() const noexcept { return params_; }
  // Takes the values of the source's same-named parameters.
  void SetParams(const tk::TParams& params) { params_.AssignValues(params); }
  tk::TParam* ParamByName(std::string_view name) const { return params_.ParamByName(name); }
  bool ParamCheck() const noexcept { return paramCheck_; }
  void SetParamCheck(bool value) noexcept { paramCheck_ = value; }

  bool Prepared() const noexcept { return statement_ != nullptr; }
  // Raises "Cannot perform this operation on an open dataset" while open.
  void SetPrepared(bool value);
  void Prepare() { SetPrepared(true); }
  void UnPrepare() { SetPrepared(false); }
  // The prepared statement, nullptr while unprepared.
  sql::TQueryStatement* Statement() const noexcept { return statement_.get(); }

  bool RequestLive() const noexcept { return requestLive_; }
  // A change unprepares (the query must not be open).
  void SetRequestLive(bool value);
  int32_t MaxRowCount() const noexcept { return maxRowCount_; }
  void SetMaxRowCount(int32_t value);
  bool GetReadOnly() const noexcept { return readOnly_; }
  void SetReadOnly(bool value);
  // Of the last execution.
  int32_t RowsAffected() const noexcept { return rowsAffected_; }
  double ExecutionTime() const noexcept { return executionTime_; }
  std::string_view EngineVersion() const noexcept { return kQueryEngineVersion; }

  // The master's data source; one that follows this query raises
  // "Circular data links are not allowed.".
  tk::TDataSource* GetDataSource() const override;
  void SetDataSource(tk::TDataSource* source);

  // Runs the statement (any kind, a script whole) with the parameter values
  // and leaves the query closed; RowsAffected and ExecutionTime tell what
  // it did.
  void ExecSQL();

  // Closes the dataset, then unprepares.
  void Close() override;
  // Clearing the last flag unprepares first.
  void SetDBFlag(uint8_t flag, bool value) override;

  // Every unbound parameter takes the type and value of the master's
  // same-named field (a missing one raises) and stays unbound.
  void SetParamsFromCursor();
  // Closes and opens the query again while the master is open and not
  // setting a key (controls disabled meanwhile).
  void RefreshParams();
  // The SQL list's change handler.
  void QueryChanged();
  void GetDetailLinkFields(std::vector<tk::TField*>& masterFields,
                           std::vector<tk::TField*>& detailFields) override;

  // The parameter values as the statement receives them.
  std::unique_ptr<sql::TParameterBuffer> BuildParameterBuffer() const;

  TQueryProgressEvent OnQueryProgress;
  // Declared for the published set; the query never raises it.
  TDataSetProgressEvent OnSaveProgress;

 protected:
  std::unique_ptr<TDataCursor> CreateHandle() override;
  void CloseCursor() override;
  bool GetCanModify() const override;

 private:
  void PrepareStatement();
  void FreeStatement() noexcept;
  // Runs the prepared statement with the parameters; the result cursor
  // stays the statement's.
  void ExecuteStatement(TDataCursor*& result);

  tk::TStringList sql_;
  tk::TParams params_;
  std::string text_;
  std::unique_ptr<sql::TQueryStatement> statement_;
  TOrdoQueryDataLink link_{*this};
  bool requestLive_ = false;
  int32_t maxRowCount_ = -1;
  int32_t rowsAffected_ = 0;
  double executionTime_ = 0;
  bool paramCheck_ = true;
  bool readOnly_ = false;
  // The statement ran a script: it holds its last statement only.
  bool scriptRan_ = false;
};

}  // namespace ordo
