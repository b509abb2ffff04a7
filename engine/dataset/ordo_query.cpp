/*
 * Runs an SQL text and hands its result cursor to the dataset. A change of the text closes the
 * query and parses the parameters again; opening then prepares a statement if none is held, fills
 * unbound parameters from the master, packs the values into a buffer and executes. Flag 1 holds
 * the database while the statement exists, since the statement is built on that database's
 * directory and has to be freed before the last flag goes. ExecSQL takes the same path without
 * opening the dataset. The data link runs an open query again when the master's record changes.
 */
#include "engine/dataset/ordo_query.h"

#include <algorithm>
#include <string>

#include "engine/cursor/data_directory.h"
#include "engine/dataset/ordo_session.h"
#include "engine/sql/data_query.h"
#include "engine/sql/parameter_buffer.h"
#include "engine/sql/query_statement.h"
#include "platform/code_page.h"
#include "platform/try_finally.h"
#include "toolkit/data/data_source.h"
#include "toolkit/data/database_error.h"
#include "toolkit/data/exception_handler.h"
#include "toolkit/data/field.h"
#include "toolkit/data/messages.h"

namespace ordo {

// ---- The detail link ------------------------------------------------------------

tk::TDataSet* TOrdoQueryDataLink::GetDetailDataSet() {
  return &query_;
}

void TOrdoQueryDataLink::ActiveChanged() {
  if (query_.Active()) query_.RefreshParams();
}

void TOrdoQueryDataLink::CheckBrowseMode() {
  if (query_.Active()) query_.CheckBrowseMode();
}

// A null field stands for a change of the whole record; a change to a single field does not run
// the query again.
void TOrdoQueryDataLink::RecordChanged(tk::TField* field) {
  if (field == nullptr && query_.Active()) query_.RefreshParams();
}

// ---- Life -----------------------------------------------------------------------

TOrdoQuery::TOrdoQuery(tk::TComponent* owner) : TOrdoDBDataSet(owner) {
  // Edits made directly on the list reach QueryChanged through this handler, just as SetSQL does.
  sql_.OnChange = [this](tk::TObject*) { QueryChanged(); };
}

TOrdoQuery::~TOrdoQuery() {
  // The statement and its result go before the base gives the database
  // back.
  try {
    // Called here because the overrides of this class no longer take part once the base destructor
    // runs.
    Close();
  } catch (...) {
    tk::HandleCurrentException(this);
  }
  FreeStatement();
  sql_.OnChange = nullptr;
}

void TOrdoQuery::Close() {
  // Unpreparing runs even when the close raises. SetActive(false) does not come through here,
  // which is how a query can close and keep its statement.
  platform::TryFinally([&] { tk::TDataSet::Close(); }, [&] { SetPrepared(false); });
}

void TOrdoQuery::SetDBFlag(uint8_t flag, bool value) {
  if (!value && flag <= 15) {
    // Frees the statement only if this call clears the last flag. With flags 0 and 1 set (0x03),
    // clearing 0 leaves 0x02 and the statement stays; clearing 1 after that frees it before the
    // base lets go of the database.
    const auto bit = static_cast<uint16_t>(1u << flag);
    if ((DBFlags() & bit) != 0 && (DBFlags() & ~bit) == 0) FreeStatement();
  }
  TOrdoDBDataSet::SetDBFlag(flag, value);
}

// ---- SQL text and properties ----------------------------------------------------

void TOrdoQuery::SetSQL(const tk::TStrings& sql) {
  // An equal text returns early, so an open or prepared query is left alone.
  if (sql.Text() == sql_.Text()) return;
  Close();
  sql_.BeginUpdate();
  platform::TryFinally([&] { sql_.Assign(sql); }, [&] { sql_.EndUpdate(); });
}

void TOrdoQuery::QueryChanged() {
  if (Loading()) {
    // The parameters come with the rest of the form; only the text is
    // made here.
    text_ = params_.ParseSQL(sql_.Text(), false);
    return;
  }
  Close();
  if (!paramCheck_) {
    text_ = sql_.Text();
  } else {
    // Parsing goes into a fresh list, which takes over the values of names that still exist and
    // then replaces the old one. Going from ":a :b" to ":b :c" keeps the value of b, drops a and
    // adds c without a value.
    tk::TParams parsed;
    text_ = parsed.ParseSQL(sql_.Text(), true);
    parsed.AssignValues(params_);
    params_.Assign(parsed);
  }
  DataEvent(tk::dePropertyChange, 0);
}

void TOrdoQuery::SetRequestLive(bool value) {
  if (value == requestLive_) return;
  // Raises while the cursor is open, before the property changes. The old statement has to go
  // because it received RequestLive when it was prepared.
  SetPrepared(false);
  requestLive_ = value;
}

void TOrdoQuery::SetMaxRowCount(int32_t value) {
  maxRowCount_ = value;
  // A prepared statement takes the new limit directly and need not be prepared again.
  if (statement_) statement_->SetMaxRowCount(value);
}

void TOrdoQuery::SetReadOnly(bool value) {
  if (value == readOnly_) return;
  CheckInactive();
  readOnly_ = value;
}

bool TOrdoQuery::GetCanModify() const {
  // Only a live result is the table itself; a canned result is a copy the
  // next run fills again.
  return TOrdoDBDataSet::GetCanModify() && !readOnly_ && statement_ != nullptr &&
         statement_->LiveResult;
}

tk::TDataSource* TOrdoQuery::GetDataSource() const {
  return link_.DataSource();
}

void TOrdoQuery::SetDataSource(tk::TDataSource* source) {
  // Refuses a source that already depends on this query, since each would otherwise keep running
  // the other again. A null source just removes the link.
  if (source != nullptr && IsLinkedTo(source))
    tk::DatabaseError(std::string(tk::kCircularDataLink));
  link_.SetDataSource(source);
}

// ---- Preparing ------------------------------------------------------------------

void TOrdoQuery::SetPrepared(bool value) {
  if (IsCursorOpen()) tk::DatabaseError(std::string(tk::kDataSetOpen));
  if (value == Prepared()) return;
  if (!value) {
    // The statement goes before flag 1, because clearing the flag may give back the database it
    // works on.
    FreeStatement();
    scriptRan_ = false;
    SetDBFlag(1, false);
    return;
  }
  PrepareStatement();
}

void TOrdoQuery::PrepareStatement() {
  // The text converts before anything reaches the engine.
  const std::string text = platform::Utf8ToCodePage(CodePage(), text_);
  // The list's line breaks and trailing blanks do not count.
  const size_t last = text.find_last_not_of(" \t\r\n");
  // At least two characters must remain, counted from the start of the text: ";" followed by a
  // line break has last at 0 and is refused, as is a blank text.
  if (last == std::string::npos || last + 1 < 2) tk::DatabaseError(std::string(kNoSqlStatement));
  // Database() is null until a flag is set, so the flag comes before the lookup.
  SetDBFlag(1, true);
  try {
    TOrdoDatabase* database = Database();
    if (database == nullptr || database->Directory() == nullptr)
      tk::DatabaseError(std::string(kDatabaseClosed));
    auto statement = std::make_unique<sql::TQueryStatement>(*database->Directory());
    statement->RequestLive = requestLive_;
    statement->SetMaxRowCount(maxRowCount_);
    if (TOrdoSession* session = database->GetSession())
      statement->SetPasswordCallback(
          [session](sql::TQueryStatement&) { return session->GetPassword(); });
    // The statement stays local until Prepare succeeds, so Prepared() is not true for a half-made
    // one. If Prepare raises, the local is destroyed before the handler below clears the flag.
    statement->Prepare(text);
    statement_ = std::move(statement);
    scriptRan_ = false;
  } catch (...) {
    SetDBFlag(1, false);
    throw;
  }
}

void TOrdoQuery::FreeStatement() noexcept {
  statement_.reset();
}

// ---- Executing ------------------------------------------------------------------

std::unique_ptr<sql::TParameterBuffer> TOrdoQuery::BuildParameterBuffer() const {
  // Works in two passes: the first fixes the type and size of each slot, from which the buffer is
  // laid out, and the second writes the values. The converted texts are kept in between so that
  // size and content agree.
  const uint16_t codePage = CodePage();
  const int32_t count = params_.Count();
  // Per parameter: its slot, and for a BLOB value or a string the bytes it
  // sends.
  std::vector<sql::TParameterSlot> slots(static_cast<size_t>(count));
  std::vector<std::string> texts(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    const tk::TParam& param = *params_.Items(i);
    const tk::TFieldType type = param.DataType();
    const TEngineFieldKind kind = FieldTypeToEngine(type);
    sql::TParameterSlot& slot = slots[static_cast<size_t>(i)];
    std::string& text = texts[static_cast<size_t>(i)];
    slot.Name = param.Name();
    const bool isString = type == tk::ftString || type == tk::ftFixedChar;
    const bool isBlob = type >= tk::ftBlob && type <= tk::ftTypedBinary;
    if (isString || type == tk::ftMemo || type == tk::ftFmtMemo)
      text = platform::Utf8ToCodePage(codePage, param.AsString());
    else if (isBlob)
      text = param.AsString();
    // The length is counted after conversion: 250 code-page bytes still go as a string, 251 go as
    // a BLOB.
    if (isBlob || (isString && text.size() > kMaxStringParameter)) {
      slot.FieldType = eftBlob;
      slot.SubType = kind.SubType;
      slot.ValueSize = sql::kBlobValueSize;
      continue;
    }
    // The type is checked before the null test of the second pass, so a null parameter needs a
    // data type too.
    if (kind.FieldType == eftUnknown) tk::DatabaseErrorFmt(kNoParameterValue, {param.Name()});
    slot.FieldType = kind.FieldType;
    // A string slot has one byte more than its text: "abc" takes 4. A negative data size counts as
    // 0.
    slot.ValueSize = isString ? static_cast<uint32_t>(text.size() + 1)
                              : static_cast<uint32_t>(std::max(param.GetDataSize(codePage), 0));
  }
  auto buffer = std::make_unique<sql::TParameterBuffer>(slots);
  for (int32_t i = 0; i < count; ++i) {
    const tk::TParam& param = *params_.Items(i);
    const auto index = static_cast<uint16_t>(i);
    const sql::TParameterSlot& slot = slots[static_cast<size_t>(i)];
    std::string& text = texts[static_cast<size_t>(i)];
    // A skipped parameter never gets SetHasValue, and that is what marks it as NULL.
    if (param.IsNull()) continue;
    if (slot.FieldType == eftBlob) {
      buffer->SetBlob(index, text);
      buffer->SetHasValue(index, true);
    } else if (slot.FieldType == eftString) {
      // Trailing blanks are cut; a text with nothing left is NULL.
      const size_t end = text.find_last_not_of(' ');
      if (end == std::string::npos) continue;
      // For "ab  " end is 1, so two bytes are copied.
      std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end + 1),
                buffer->ValueBytes(index));
      buffer->SetHasValue(index, true);
    } else {
      param.GetData(buffer->ValueBytes(index), codePage);
      buffer->SetHasValue(index, true);
    }
  }
  return buffer;
}

void TOrdoQuery::ExecuteStatement(TDataCursor*& result) {
  result = nullptr;
  sql::TQueryStatement& statement = *statement_;
  const bool progress = static_cast<bool>(OnQueryProgress);
  // The handler is tested again at each call, since it may be removed while the statement runs.
  statement.SetProgressCallback([this](sql::TQueryStatement&, uint16_t percent, bool& abort) {
    if (OnQueryProgress) OnQueryProgress(this, percent, abort);
  });
  // A statement with more to run after its first is a script.
  scriptRan_ = !statement.AtEndOfText();
  platform::TryFinally(
      [&] {
        if (params_.Count() == 0) {
          statement.Execute(result, 0, nullptr, nullptr, 0, progress);
        } else {
          const std::unique_ptr<sql::TParameterBuffer> buffer = BuildParameterBuffer();
          statement.Execute(result, buffer->Count(), buffer->Descriptors(), buffer->Values(),
                            buffer->Size(), progress);
        }
      },
      [&] {
        // Recorded even when the run raises, so both figures describe the latest attempt.
        rowsAffected_ = statement.RowsAffected;
        executionTime_ = statement.ExecutionTime;
        // A server's statement tells only while it runs that the text is a
        // script.
        if (statement.RanPastFirstStatement()) scriptRan_ = true;
      });
  if (result != nullptr && result->GetReadOnly()) readOnly_ = true;
}

std::unique_ptr<TDataCursor> TOrdoQuery::CreateHandle() {
  if (sql_.Count() == 0) tk::DatabaseError(std::string(kNoSqlStatement));
  // Does nothing when a statement is already held, so opening again after SetActive(false) skips
  // the preparation.
  SetPrepared(true);
  TDataCursor* result = nullptr;
  try {
    // A statement without a result is refused before it runs.
    if (statement_->StatementKind != sql::skSelect)
      tk::DatabaseError(std::string(kErrorCreatingHandle));
    // Has to come before the run, which reads the parameter values.
    if (link_.DataSource() != nullptr) SetParamsFromCursor();
    ExecuteStatement(result);
    // The dataset lets go of a result without closing it only when the
    // cursor says it is one.
    if (result != nullptr && !result->GetQueryResult())
      tk::DatabaseError(std::string(kErrorCreatingHandle));
  } catch (...) {
    // Nothing of a failed open stays behind: the statement and its result
    // table go.
    FreeStatement();
    scriptRan_ = false;
    // Cleared directly, because SetPrepared(false) returns early once the statement is gone and
    // would leave the flag set.
    SetDBFlag(1, false);
    throw;
  }
  return std::unique_ptr<TDataCursor>(result);
}

void TOrdoQuery::CloseCursor() {
  // The cursor is closed first because SetPrepared raises while it is open. The statement is
  // tested because the base's release of flag 0 may already have freed it.
  platform::TryFinally([&] { TOrdoDBDataSet::CloseCursor(); },
                       [&] {
                         // A script's statement holds only its last statement.
                         if (scriptRan_ && statement_) SetPrepared(false);
                       });
}

// A single statement stays prepared afterwards, so calling again with new parameter values skips
// the preparation; a script is unprepared. The result cursor is not handed on and stays with the
// statement.
void TOrdoQuery::ExecSQL() {
  CheckInactive();
  if (sql_.Count() == 0) tk::DatabaseError(std::string(kNoSqlStatement));
  SetPrepared(true);
  platform::TryFinally(
      [&] {
        try {
          if (link_.DataSource() != nullptr) SetParamsFromCursor();
          TDataCursor* result = nullptr;
          ExecuteStatement(result);
        } catch (...) {
          // With the statement gone, the final step below finds nothing left to do.
          SetPrepared(false);
          throw;
        }
      },
      [&] {
        if (scriptRan_ && statement_) SetPrepared(false);
      });
}

// ---- Master-driven parameters -----------------------------------------------------

void TOrdoQuery::SetParamsFromCursor() {
  tk::TDataSource* source = link_.DataSource();
  if (source == nullptr || source->DataSet() == nullptr) return;
  tk::TDataSet& master = *source->DataSet();
  master.FieldDefs().Update();
  for (int32_t i = 0; i < params_.Count(); ++i) {
    tk::TParam& param = *params_.Items(i);
    // A bound parameter keeps the value the program gave it.
    if (param.Bound()) continue;
    param.AssignField(master.FieldByName(param.Name()));
    // Leaves the parameter unbound, so the next run takes the master's value again instead of
    // skipping it above.
    param.SetBound(false);
  }
}

void TOrdoQuery::RefreshParams() {
  DisableControls();
  platform::TryFinally(
      [&] {
        tk::TDataSource* source = link_.DataSource();
        tk::TDataSet* master = source != nullptr ? source->DataSet() : nullptr;
        // If the master is closed or setting a key, the query stays open with the rows it has.
        if (master != nullptr && master->Active() && master->State() != tk::dsSetKey) {
          // The statement stays prepared; only the run is new.
          SetActive(false);
          // Opening again goes through CreateHandle, which reads the master's current values.
          SetActive(true);
        }
      },
      [&] { EnableControls(); });
}

void TOrdoQuery::GetDetailLinkFields(std::vector<tk::TField*>& masterFields,
                                     std::vector<tk::TField*>& detailFields) {
  // Both lists are emptied first, so a query without a master returns none. A parameter with no
  // matching master field is passed over.
  masterFields.clear();
  detailFields.clear();
  tk::TDataSource* source = link_.DataSource();
  tk::TDataSet* master = source != nullptr ? source->DataSet() : nullptr;
  if (master == nullptr) return;
  for (int32_t i = 0; i < params_.Count(); ++i) {
    const std::string& name = params_.Items(i)->Name();
    tk::TField* masterField = master->FindField(name);
    if (masterField == nullptr) continue;
    masterFields.push_back(masterField);
    if (tk::TField* detail = FindField(name)) detailFields.push_back(detail);
  }
}

}  // namespace ordo
