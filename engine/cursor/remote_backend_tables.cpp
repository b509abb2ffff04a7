// Whole-table work and index changes of a remote cursor: the server creates,
// deletes, renames, empties, restructures, repairs, optimises and upgrades
// tables, adds and drops indexes and reads a closed table's header. Each
// operation is one request (the cursor's handle first, see
// remote_backend.cpp); the long ones report through the server's callbacks,
// which the request loop passes to the cursor's event slots. The file
// services only a local table offers (backups, a file-level repair, header
// changes, the record sort) are refused with ORDO_REMOTELOCALONLY before
// anything is sent.
//
// None of these requests goes to the server a second time after a lost
// connection except the header read: the server may have run them already,
// so the caller learns that the connection was lost (11276).
//
// The readers of a server-made cursor's identity and field list are here
// too: the cursor of a query result takes its table name, flags and fields
// from a reply.
#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_directory.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/remote_backend.h"
#include "engine/expr/flat_tree.h"
#include "engine/files/engine_error.h"
#include "engine/files/engine_utils.h"
#include "engine/files/text_words.h"
#include "engine/storage/data_header.h"
#include "platform/try_finally.h"

namespace ordo {

namespace {

// A descriptor or header travels as one parameter of its stored size.
template <class T>
void PutRequestRecord(TRequestParams& request, const T& record) {
  request.PutParam(&record, static_cast<uint32_t>(sizeof(T)));
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared pieces of the requests
// ---------------------------------------------------------------------------

void TRemoteBackend::PutTableParams() {
  TDataSession& session = cursor_.GetSession();
  PutRequestText(session, cursor_.tableName_);
  PutRequestU8(session, cursor_.inMemory_ ? 1 : 0);
}

void TRemoteBackend::PutTextIndexParams(const TLanguageStringList* stopWords,
                                        const TCharSet& spaceChars, const TCharSet& includeChars) {
  TDataSession& session = cursor_.GetSession();
  if (stopWords == nullptr) {
    PutRequestU32(session, UINT32_MAX);
  } else {
    PutRequestU32(session, static_cast<uint32_t>(stopWords->Count()));
    for (int32_t i = 0; i < stopWords->Count(); ++i) {
      PutRequestText(session, stopWords->Strings(i));
    }
  }
  PutRequestText(session, CharSetToString(spaceChars));
  PutRequestText(session, CharSetToString(includeChars));
}

void TRemoteBackend::PutDefinitionParams(const TTableDefinition& definition) {
  TDataSession& session = cursor_.GetSession();
  PutRequestU16(session, definition.LanguageID);
  PutRequestU16(session, definition.SortID);
  PutRequestU16(session, definition.UserMajorVersion);
  PutRequestU16(session, definition.UserMinorVersion);
  PutRequestU8(session, definition.Encrypted ? 1 : 0);
  PutRequestText(session, definition.Password);
  PutRequestText(session, definition.Description);
  PutRequestU16(session, static_cast<uint16_t>(definition.BlobBlockSize));
  PutRequestU16(session, static_cast<uint16_t>(definition.Fields.size()));
  for (const TFieldDescriptor& field : definition.Fields) PutRequestRecord(session, field);
  PutRequestU8(session, static_cast<uint8_t>(definition.SecondaryIndexCount));
  for (uint32_t i = 0; i <= definition.SecondaryIndexCount; ++i) {
    PutRequestRecord(session, definition.Indexes[i]);
  }
  // Older servers know no full-text index of their own.
  if (session.GetServerVersion() >= kServerVersion304) {
    PutRequestRecord(session, definition.Indexes[kTextIndexSlot]);
    PutTextIndexParams(definition.StopWords, definition.SpaceChars, definition.IncludeChars);
  }
}

// ---------------------------------------------------------------------------
// Header of a closed table
// ---------------------------------------------------------------------------

void TRemoteBackend::GetClosedTableInfo(void* header) {
  TDataSession& session = cursor_.GetSession();
  BeginCursorRequest(REQUEST_GETDATAHEADER);
  PutTableParams();
  SendCursorRequest();
  // Anything but a whole header is a broken reply: the caller's buffer has
  // room for exactly one.
  if (session.NextParamSize() != kDataHeaderSize) cursor_.RaiseCursorError(ORDO_UNCOMPRESS);
  session.GetReplyParam(header, kDataHeaderSize);
}

// ---------------------------------------------------------------------------
// Create, delete, rename, empty
// ---------------------------------------------------------------------------

void TRemoteBackend::CreateTable(const TTableDefinition& definition, bool noPrimaryIndex,
                                 bool overwrite) {
  if (cursor_.directory_.TableExists(cursor_.tableName_, cursor_.inMemory_) && !overwrite) {
    cursor_.RaiseCursorError(ORDO_TABLEEXISTS);
  }
  // The directory's books: a table another cursor here has open is not
  // replaced (11013). The server makes the files; the cursor's own handle
  // never opens on the server, so nothing is closed there afterwards.
  TTableDefinition books;
  books.LanguageID = definition.LanguageID;
  books.SortID = definition.SortID;
  TDataTable* table = nullptr;
  const int32_t result = cursor_.directory_.CreateTable(
      cursor_.tableName_, books, cursor_.inMemory_, cursor_.temporary_, table);
  if (result < 0) cursor_.RaiseCursorError(static_cast<uint16_t>(-result));
  platform::TryFinally(
      [&] {
        TDataSession& session = cursor_.GetSession();
        BeginCursorRequest(REQUEST_CREATETABLE);
        PutTableParams();
        PutRequestU8(session, cursor_.temporary_ ? 1 : 0);
        PutDefinitionParams(definition);
        PutRequestU8(session, noPrimaryIndex ? 1 : 0);
        PutRequestU8(session, overwrite ? 1 : 0);
        SendCursorRequest();
      },
      [&] {
        static_cast<void>(
            cursor_.directory_.CloseTable(table, {.DiscardTemporary = true,
                                                  .SqlResult = cursor_.queryResult_,
                                                  .PhysicalOrder = cursor_.physicalOrder_}));
      });
}

void TRemoteBackend::DeleteTable() {
  // The table must exist and its password be known: the server answers.
  TDataHeader header{};
  cursor_.GetTableInfo(&header);
  const int32_t result = cursor_.directory_.DeleteTable(cursor_.tableName_, cursor_.inMemory_);
  if (result < 0) cursor_.RaiseCursorError(static_cast<uint16_t>(-result));
  BeginCursorRequest(REQUEST_DELETETABLE);
  PutTableParams();
  SendCursorRequest();
}

void TRemoteBackend::RenameTable(std::string_view newName) {
  TDataHeader header{};
  cursor_.GetTableInfo(&header);
  const int32_t result =
      cursor_.directory_.RenameTable(cursor_.tableName_, newName, false, cursor_.inMemory_);
  if (result < 0) cursor_.RaiseCursorError(static_cast<uint16_t>(-result));
  BeginCursorRequest(REQUEST_RENAMETABLE);
  PutTableParams();
  PutRequestText(cursor_.GetSession(), newName);
  SendCursorRequest();
}

void TRemoteBackend::EmptyTable() {
  BeginCursorRequest(REQUEST_EMPTYTABLE);
  SendCursorRequest();
  ReadPositionReply();
}

// ---------------------------------------------------------------------------
// Maintenance of a closed table
// ---------------------------------------------------------------------------

void TRemoteBackend::RestructureTable(TTableDefinition& definition,
                                      const TRestructureOptions& options) {
  TDataSession& session = cursor_.GetSession();
  BeginCursorRequest(REQUEST_RESTRUCTURETABLE);
  PutTableParams();
  PutDefinitionParams(definition);
  PutRequestU8(session, options.AllowNoPrimaryKey ? 1 : 0);
  // -1 (keep the table's value) travels as all bits set.
  PutRequestU32(session, static_cast<uint32_t>(options.LastAutoIncValue));
  PutRequestU8(session, options.NoBackup ? 1 : 0);
  // The server reports only to the handlers the cursor has.
  PutRequestU8(session, cursor_.events_.RestructureProgress ? 1 : 0);
  PutRequestU8(session, cursor_.events_.DataLost ? 1 : 0);
  SendCursorRequest();
}

bool TRemoteBackend::RepairTable(const TRepairOptions& options) {
  TDataSession& session = cursor_.GetSession();
  BeginCursorRequest(REQUEST_REPAIRTABLE);
  PutTableParams();
  PutRequestU8(session, options.VerifyOnly ? 1 : 0);
  PutRequestU8(session, options.StampBlobIds ? 1 : 0);
  PutRequestU8(session, options.ProgressAssigned ? 1 : 0);
  PutRequestU8(session, options.LogAssigned ? 1 : 0);
  if (session.GetServerVersion() >= kServerVersion308) {
    PutRequestU8(session, options.RebuildIndexes ? 1 : 0);
  }
  SendCursorRequest();
  return GetReplyBool(session);
}

void TRemoteBackend::OptimizeTable(std::string_view indexName, bool noBackup,
                                   bool progressAssigned) {
  TDataSession& session = cursor_.GetSession();
  BeginCursorRequest(REQUEST_OPTIMIZETABLE);
  PutTableParams();
  PutRequestText(session, indexName);
  PutRequestU8(session, noBackup ? 1 : 0);
  PutRequestU8(session, progressAssigned ? 1 : 0);
  SendCursorRequest();
}

void TRemoteBackend::UpgradeTable(bool progressAssigned, bool logAssigned) {
  TDataSession& session = cursor_.GetSession();
  BeginCursorRequest(REQUEST_UPGRADETABLE);
  PutTableParams();
  PutRequestU8(session, progressAssigned ? 1 : 0);
  PutRequestU8(session, logAssigned ? 1 : 0);
  SendCursorRequest();
}

// ---------------------------------------------------------------------------
// Indexes of an open table
// ---------------------------------------------------------------------------

void TRemoteBackend::AddSecondaryIndex(TIndexDescriptor& descriptor, uint8_t option) {
  // The cursor's copy of the index header takes the descriptor as the
  // server's does (its checks raise before anything is sent), and gives it
  // up again when the server does not take it. A temporary index lives on
  // the server: the copy makes no file for it here.
  TIndexDescriptor listed = descriptor;
  listed.Temporary = 0;
  cursor_.table_->AddIndexDescriptor(listed);
  const uint8_t slot = cursor_.GetIndexCount();
  try {
    BeginCursorRequest(REQUEST_ADDSECONDARYINDEX);
    PutPositionParams();
    PutRequestRecord(cursor_.GetSession(), descriptor);
    PutRequestU8(cursor_.GetSession(), option);
    SendCursorRequest();
    ReadPositionReply();
  } catch (...) {
    cursor_.table_->DeleteIndexDescriptor(slot, true);
    throw;
  }
}

void TRemoteBackend::DeleteIndexSlot(std::string_view name, uint8_t slot, bool removeDescriptor) {
  TDataSession& session = cursor_.GetSession();
  BeginCursorRequest(REQUEST_DELETEINDEX);
  PutPositionParams();
  PutRequestText(session, name);
  PutRequestU8(session, removeDescriptor ? 1 : 0);
  SendCursorRequest();
  const uint8_t index = GetReplyU8(session);
  ReadPositionReply();
  // The cursor's copy of the index header follows the server's, so that
  // the numbers of the indexes after the dropped one agree again.
  cursor_.table_->DeleteIndexDescriptor(slot, removeDescriptor);
  cursor_.SelectIndexNumber(index);
}

void TRemoteBackend::RaiseLocalOnly(std::string_view operation) const {
  RaiseEngineError(ORDO_REMOTELOCALONLY, {.Table = cursor_.tableName_,
                                          .Message = operation,
                                          .Server = cursor_.GetSession().GetServerName()});
}

// ---------------------------------------------------------------------------
// A server-made cursor's identity and fields
// ---------------------------------------------------------------------------

void TRemoteBackend::ReadRemoteCursorInfo() {
  TDataSession& session = cursor_.GetSession();
  // Read whole before anything is taken.
  const uint32_t handle = GetReplyU32(session);
  const std::string name = GetReplyText(session);
  const bool exclusive = GetReplyBool(session);
  const bool inMemory = GetReplyBool(session);
  const bool temporary = GetReplyBool(session);
  const bool queryResult = GetReplyBool(session);
  const bool physicalOrder = GetReplyBool(session);
  handle_ = handle;
  cursor_.tableName_ = name;
  cursor_.exclusive_ = exclusive;
  cursor_.inMemory_ = inMemory;
  cursor_.temporary_ = temporary;
  cursor_.queryResult_ = queryResult;
  cursor_.physicalOrder_ = physicalOrder;
}

void TRemoteBackend::ReadRemoteFieldDescriptors() {
  TDataSession& session = cursor_.GetSession();
  const uint16_t count = GetReplyU16(session);
  if (count > kMaxFieldCount) cursor_.RaiseCursorError(ORDO_FLDLIMIT);
  const bool withTrees = session.GetServerVersion() >= kServerVersion308;
  std::vector<TFieldDescriptor> fields(count);
  std::vector<TExpTreeHolder> trees(count);
  std::vector<uint8_t> flat;
  for (uint16_t i = 0; i < count; ++i) {
    if (session.NextParamSize() != kFieldDescriptorSize) cursor_.RaiseCursorError(ORDO_UNCOMPRESS);
    session.GetReplyParam(&fields[i], kFieldDescriptorSize);
    if (!withTrees || fields[i].Computed == 0) continue;
    const uint32_t length = GetReplyU32(session);
    if (session.NextParamSize() != length || length > INT32_MAX)
      cursor_.RaiseCursorError(ORDO_UNCOMPRESS);
    flat.resize(length);
    session.GetReplyParam(flat.data(), length);
    TExpToken* root = nullptr;
    ReadExpressionTree(flat.data(), static_cast<int32_t>(length), root);
    trees[i].reset(root);
  }
  cursor_.SetCursorFields(fields, std::move(trees));
}

// ---------------------------------------------------------------------------
// File services of a local table only
// ---------------------------------------------------------------------------

void TRemoteBackend::BackupTableFiles() {
  RaiseLocalOnly("BackupTableFiles");
}

void TRemoteBackend::BackupIndexFile() {
  RaiseLocalOnly("BackupIndexFile");
}

void TRemoteBackend::RestoreIndexFile(bool, bool) {
  RaiseLocalOnly("RestoreIndexFile");
}

void TRemoteBackend::RepairTableFiles(bool, bool&, bool&, bool&) {
  RaiseLocalOnly("RepairTableFiles");
}

void TRemoteBackend::TruncateIndexFile() {
  RaiseLocalOnly("TruncateIndexFile");
}

void TRemoteBackend::SetHeaderInfo(std::string_view, std::string_view, uint32_t, uint16_t,
                                   uint16_t) {
  RaiseLocalOnly("SetHeaderInfo");
}

uint32_t TRemoteBackend::SortRecords(std::span<const TFieldDescriptor>, const TSortOptions&) {
  RaiseLocalOnly("SortRecords");
}

void TRemoteBackend::DropIndexByNumber(uint8_t, bool) {
  RaiseLocalOnly("DropIndexByNumber");
}

}  // namespace ordo
