// The remote side of whole-table work: a cursor of a remote session has the
// server create, delete, rename, empty, restructure, repair, optimise and
// upgrade tables, add and drop indexes and read a closed table's header. Each
// operation is one request (the cursor's handle first, see
// data_cursor_remote.cpp); the long ones report through the server's
// callbacks, which the cursor's request loop passes to its event slots.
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

void TDataCursor::PutTableParams() {
  TDataSession& session = GetSession();
  PutRequestText(session, tableName_);
  PutRequestU8(session, inMemory_ ? 1 : 0);
}

void TDataCursor::PutTextIndexParams(const TLanguageStringList* stopWords,
                                     const TCharSet& spaceChars, const TCharSet& includeChars) {
  TDataSession& session = GetSession();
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

void TDataCursor::PutDefinitionParams(const TTableDefinition& definition) {
  TDataSession& session = GetSession();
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

void TDataCursor::RemoteGetTableInfo(void* header) {
  TDataSession& session = GetSession();
  BeginCursorRequest(REQUEST_GETDATAHEADER);
  PutTableParams();
  SendCursorRequest();
  // Anything but a whole header is a broken reply: the caller's buffer has
  // room for exactly one.
  if (session.NextParamSize() != kDataHeaderSize) RaiseCursorError(ORDO_UNCOMPRESS);
  session.GetReplyParam(header, kDataHeaderSize);
}

// ---------------------------------------------------------------------------
// Create, delete, rename, empty
// ---------------------------------------------------------------------------

void TDataCursor::RemoteCreateTable(const TTableDefinition& definition, bool noPrimaryIndex,
                                    bool overwrite) {
  if (directory_.TableExists(tableName_, inMemory_) && !overwrite) {
    RaiseCursorError(ORDO_TABLEEXISTS);
  }
  // The directory's books: a table another cursor here has open is not
  // replaced (11013). The server makes the files; the cursor's own handle
  // never opens on the server, so nothing is closed there afterwards.
  TTableDefinition books;
  books.LanguageID = definition.LanguageID;
  books.SortID = definition.SortID;
  TDataTable* table = nullptr;
  const int32_t result = directory_.CreateTable(tableName_, books, inMemory_, temporary_, table);
  if (result < 0) RaiseCursorError(static_cast<uint16_t>(-result));
  platform::TryFinally(
      [&] {
        TDataSession& session = GetSession();
        BeginCursorRequest(REQUEST_CREATETABLE);
        PutTableParams();
        PutRequestU8(session, temporary_ ? 1 : 0);
        PutDefinitionParams(definition);
        PutRequestU8(session, noPrimaryIndex ? 1 : 0);
        PutRequestU8(session, overwrite ? 1 : 0);
        SendCursorRequest();
      },
      [&] {
        static_cast<void>(directory_.CloseTable(table, {.DiscardTemporary = true,
                                                        .SqlResult = queryResult_,
                                                        .PhysicalOrder = physicalOrder_}));
      });
}

void TDataCursor::RemoteDeleteTable() {
  // The table must exist and its password be known: the server answers.
  TDataHeader header{};
  GetTableInfo(&header);
  const int32_t result = directory_.DeleteTable(tableName_, inMemory_);
  if (result < 0) RaiseCursorError(static_cast<uint16_t>(-result));
  BeginCursorRequest(REQUEST_DELETETABLE);
  PutTableParams();
  SendCursorRequest();
}

void TDataCursor::RemoteRenameTable(std::string_view newName) {
  TDataHeader header{};
  GetTableInfo(&header);
  const int32_t result = directory_.RenameTable(tableName_, newName, false, inMemory_);
  if (result < 0) RaiseCursorError(static_cast<uint16_t>(-result));
  BeginCursorRequest(REQUEST_RENAMETABLE);
  PutTableParams();
  PutRequestText(GetSession(), newName);
  SendCursorRequest();
}

void TDataCursor::RemoteEmptyTable() {
  BeginCursorRequest(REQUEST_EMPTYTABLE);
  SendCursorRequest();
  ReadPositionReply();
}

// ---------------------------------------------------------------------------
// Maintenance of a closed table
// ---------------------------------------------------------------------------

void TDataCursor::RemoteRestructureTable(const TTableDefinition& definition,
                                         const TRestructureOptions& options) {
  TDataSession& session = GetSession();
  BeginCursorRequest(REQUEST_RESTRUCTURETABLE);
  PutTableParams();
  PutDefinitionParams(definition);
  PutRequestU8(session, options.AllowNoPrimaryKey ? 1 : 0);
  // -1 (keep the table's value) travels as all bits set.
  PutRequestU32(session, static_cast<uint32_t>(options.LastAutoIncValue));
  PutRequestU8(session, options.NoBackup ? 1 : 0);
  // The server reports only to the handlers the cursor has.
  PutRequestU8(session, events_.RestructureProgress ? 1 : 0);
  PutRequestU8(session, events_.DataLost ? 1 : 0);
  SendCursorRequest();
}

bool TDataCursor::RemoteRepairTable(const TRepairOptions& options) {
  TDataSession& session = GetSession();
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

void TDataCursor::RemoteOptimizeTable(std::string_view indexName, bool noBackup,
                                      bool progressAssigned) {
  TDataSession& session = GetSession();
  BeginCursorRequest(REQUEST_OPTIMIZETABLE);
  PutTableParams();
  PutRequestText(session, indexName);
  PutRequestU8(session, noBackup ? 1 : 0);
  PutRequestU8(session, progressAssigned ? 1 : 0);
  SendCursorRequest();
}

void TDataCursor::RemoteUpgradeTable(bool progressAssigned, bool logAssigned) {
  TDataSession& session = GetSession();
  BeginCursorRequest(REQUEST_UPGRADETABLE);
  PutTableParams();
  PutRequestU8(session, progressAssigned ? 1 : 0);
  PutRequestU8(session, logAssigned ? 1 : 0);
  SendCursorRequest();
}

// ---------------------------------------------------------------------------
// Indexes of an open table
// ---------------------------------------------------------------------------

void TDataCursor::RemoteAddSecondaryIndex(TIndexDescriptor& descriptor, uint8_t option) {
  // The cursor's copy of the index header takes the descriptor as the
  // server's does (its checks raise before anything is sent), and gives it
  // up again when the server does not take it. A temporary index lives on
  // the server: the copy makes no file for it here.
  TIndexDescriptor listed = descriptor;
  listed.Temporary = 0;
  table_->AddIndexDescriptor(listed);
  const uint8_t slot = GetIndexCount();
  try {
    BeginCursorRequest(REQUEST_ADDSECONDARYINDEX);
    PutPositionParams();
    PutRequestRecord(GetSession(), descriptor);
    PutRequestU8(GetSession(), option);
    SendCursorRequest();
    ReadPositionReply();
  } catch (...) {
    table_->DeleteIndexDescriptor(slot, true);
    throw;
  }
}

void TDataCursor::RemoteDeleteIndex(std::string_view name, uint8_t slot, bool removeDescriptor) {
  TDataSession& session = GetSession();
  BeginCursorRequest(REQUEST_DELETEINDEX);
  PutPositionParams();
  PutRequestText(session, name);
  PutRequestU8(session, removeDescriptor ? 1 : 0);
  SendCursorRequest();
  const uint8_t index = GetReplyU8(session);
  ReadPositionReply();
  // The cursor's copy of the index header follows the server's, so that
  // the numbers of the indexes after the dropped one agree again.
  table_->DeleteIndexDescriptor(slot, removeDescriptor);
  SelectIndexNumber(index);
}

void TDataCursor::RaiseLocalOnly(std::string_view operation) const {
  RaiseEngineError(ORDO_REMOTELOCALONLY, {.Table = tableName_,
                                         .Message = operation,
                                         .Server = GetSession().GetServerName()});
}

// ---------------------------------------------------------------------------
// A server-made cursor's identity and fields
// ---------------------------------------------------------------------------

void TDataCursor::ReadRemoteCursorInfo() {
  TDataSession& session = GetSession();
  // Read whole before anything is taken.
  const uint32_t handle = GetReplyU32(session);
  const std::string name = GetReplyText(session);
  const bool exclusive = GetReplyBool(session);
  const bool inMemory = GetReplyBool(session);
  const bool temporary = GetReplyBool(session);
  const bool queryResult = GetReplyBool(session);
  const bool physicalOrder = GetReplyBool(session);
  remoteHandle_ = handle;
  tableName_ = name;
  exclusive_ = exclusive;
  inMemory_ = inMemory;
  temporary_ = temporary;
  queryResult_ = queryResult;
  physicalOrder_ = physicalOrder;
}

void TDataCursor::ReadRemoteFieldDescriptors() {
  TDataSession& session = GetSession();
  const uint16_t count = GetReplyU16(session);
  if (count > kMaxFieldCount) RaiseCursorError(ORDO_FLDLIMIT);
  const bool withTrees = session.GetServerVersion() >= kServerVersion308;
  std::vector<TFieldDescriptor> fields(count);
  std::vector<TExpTreeHolder> trees(count);
  std::vector<uint8_t> flat;
  for (uint16_t i = 0; i < count; ++i) {
    if (session.NextParamSize() != kFieldDescriptorSize) RaiseCursorError(ORDO_UNCOMPRESS);
    session.GetReplyParam(&fields[i], kFieldDescriptorSize);
    if (!withTrees || fields[i].Computed == 0) continue;
    const uint32_t length = GetReplyU32(session);
    if (session.NextParamSize() != length || length > INT32_MAX) RaiseCursorError(ORDO_UNCOMPRESS);
    flat.resize(length);
    session.GetReplyParam(flat.data(), length);
    TExpToken* root = nullptr;
    ReadExpressionTree(flat.data(), static_cast<int32_t>(length), root);
    trees[i].reset(root);
  }
  SetCursorFields(fields, std::move(trees));
}

}  // namespace ordo
