/*
 * Turns 16-bit engine codes into English messages and carries the circumstances of a failure from
 * the raise to the exception. RaiseEngineError captures the OS and socket errors, stores them with
 * the code and the context strings in a thread_local state, and throws; the EOrdoEngineError
 * constructor then reads that state back and fills a pattern from kTable. The state must therefore
 * be stored before the exception is built. It stays in place after the throw, so a caught code can
 * be raised again with the same context. The last functions go the other way, from exceptions and
 * errno values to engine codes.
 */
#include "engine/files/engine_error.h"

#include <cerrno>
#include <mutex>

#include "platform/code_page.h"
#include "platform/last_error.h"
#include "platform/os_error.h"

namespace ordo {
namespace {

// The slot list gives, for each "%s" from left to right, the element number of the context string
// that fills it, so it follows the wording and not the numeric order. Code 9729 has {5, 3}: the
// index name goes into the first "%s" and the table name into the second. A new row needs as many
// slots as its pattern has "%s", at most three, and its count must agree, because a missing
// argument silently inserts nothing.
constexpr TEngineErrorInfo kTable[] = {
    {0, "ORDO_NONE", "An unknown error occurred", 0, {}},
    {8705, "ORDO_BOF", "Beginning of table '%s' unexpectedly encountered", 1, {3}},
    {8706, "ORDO_EOF", "End of table '%s' unexpectedly encountered", 1, {3}},
    {8708,
     "ORDO_KEYORRECDELETED",
     "Record has been changed or deleted by another user, session, or table cursor in the table "
     "'%s'",
     1,
     {3}},
    {8709, "ORDO_NOCURRREC", "No current record in the table '%s'", 1, {3}},
    {8710, "ORDO_RECNOTFOUND", "Record not found in the table '%s'", 1, {3}},
    {8711, "ORDO_ENDOFBLOB", "End of blob data in the table '%s' reached prematurely", 1, {3}},
    {8961, "ORDO_HEADERCORRUPT", "Header information corrupt in the table '%s'", 1, {3}},
    {8962, "ORDO_FILECORRUPT", "Data record buffers corrupt in the table '%s'", 1, {3}},
    {8963, "ORDO_MEMOCORRUPT", "BLOB block buffers corrupt in the table '%s'", 1, {3}},
    {8965, "ORDO_INDEXCORRUPT", "Index page buffers corrupt in the table '%s'", 1, {3}},
    {9217, "ORDO_READERR", "Error reading from the table '%s'", 1, {3}},
    {9218, "ORDO_WRITEERR", "Error writing to the table '%s'", 1, {3}},
    {9220, "ORDO_FILEDELETEFAIL", "Cannot delete the table '%s'", 1, {3}},
    {9221, "ORDO_FILENOACCESS", "Error accessing header information for the table '%s'", 1, {3}},
    {9477, "ORDO_RECTOOBIG", "Maximum record size exceeded in the table '%s'", 1, {3}},
    {9479, "ORDO_TABLEFULL", "The table '%s' is full and cannot contain any more data", 1, {3}},
    {9482, "ORDO_INTERNALLIMIT", "Too many filters defined for the table '%s'", 1, {3}},
    {9487,
     "ORDO_INDEXLIMIT",
     "Maximum or minimum limits on number of indexes or fields in an index exceeded in the table "
     "'%s'",
     1,
     {3}},
    {9492,
     "ORDO_FLDLIMIT",
     "Maximum or minimum limits on number of fields, auto-increment field value, or field size "
     "exceeded in the table '%s'",
     1,
     {3}},
    {9494, "ORDO_OPENBLOBLIMIT", "Too many blobs opened in the table '%s'", 1, {3}},
    {9498,
     "ORDO_BLOBLIMIT",
     "Too many blob fields or invalid blob block size specified for the table '%s'",
     1,
     {3}},
    {9729, "ORDO_KEYVIOL", "Duplicate key found in the index '%s' of the table '%s'", 2, {5, 3}},
    {9730,
     "ORDO_MINVALERR",
     "The value for the field '%s' in the table '%s' is below the minimum allowable value",
     2,
     {4, 3}},
    {9731,
     "ORDO_MAXVALERR",
     "The value for the field '%s' in the table '%s' is above the maximum allowable value",
     2,
     {4, 3}},
    {9732,
     "ORDO_REQDERR",
     "A value must be provided for the field '%s' in the table '%s'",
     2,
     {4, 3}},
    {9985,
     "ORDO_OUTOFRANGE",
     "Invalid field number or name '%s' specified for the table '%s'",
     2,
     {4, 3}},
    {9993,
     "ORDO_PRIMARYKEYREDEFINE",
     "A primary index is already defined for the table '%s' and cannot be added again",
     1,
     {3}},
    {9998, "ORDO_INVALIDBLOBOFFSET", "Invalid blob offset into the table '%s' specified", 1, {3}},
    {10000,
     "ORDO_INVALIDFLDTYPE",
     "Invalid field definition specified for the field '%s' in the table '%s'",
     2,
     {4, 3}},
    {10006,
     "ORDO_INVALIDVCHKSTRUCT",
     "Invalid default, min or max validity check, or expression specified for the field '%s' in "
     "the table '%s'",
     2,
     {4, 3}},
    {10010,
     "ORDO_INDEXNAMEREQUIRED",
     "The secondary index name is missing or not specified for the table '%s'",
     1,
     {3}},
    {10015, "ORDO_INVALIDPASSWORD", "Password provided for the table '%s' is invalid", 1, {3}},
    {10022,
     "ORDO_INVALIDINDEXNAME",
     "Invalid secondary index name '%s' specified for the table '%s'",
     2,
     {5, 3}},
    {10023,
     "ORDO_INVALIDIDXDESC",
     "Invalid field number '%s' specified in the index '%s' for the table '%s'",
     3,
     {4, 5, 3}},
    {10026,
     "ORDO_INVALIDKEY",
     "Invalid key size specified in the index '%s' for the table '%s'",
     2,
     {5, 3}},
    {10027,
     "ORDO_INDEXEXISTS",
     "The secondary index '%s' already exists for the table '%s'",
     2,
     {5, 3}},
    {10029, "ORDO_INVALIDBLOBLEN", "Invalid blob length in the table '%s'", 1, {3}},
    {10030, "ORDO_INVALIDBLOBHANDLE", "Invalid blob handle for the table '%s' specified", 1, {3}},
    {10031, "ORDO_TABLEOPEN", "The table '%s' is already in use", 1, {3}},
    {10038,
     "ORDO_INVALIDFIELDNAME",
     "Invalid or duplicate field name '%s' specified for the table '%s'",
     2,
     {4, 3}},
    {10050, "ORDO_NOSUCHFILTER", "Invalid filter handle specified for the table '%s'", 1, {3}},
    {10051, "ORDO_INVALIDFILTER", "Filter error for the table '%s' - %s", 2, {3, 6}},
    {10055,
     "ORDO_INVALIDINDEXDELETE",
     "The primary index cannot be removed from the table '%s'",
     1,
     {3}},
    {10241, "ORDO_LOCKED", "The table '%s' is already locked by another user", 1, {3}},
    {10242, "ORDO_UNLOCKFAILED", "Cannot unlock table or record in the table '%s'", 1, {3}},
    {10249, "ORDO_LOCKTIMEOUT", "General lock failure with the table '%s'", 1, {3}},
    {10253, "ORDO_NEEDEXCLACCESS", "The table '%s' must be opened exclusively", 1, {3}},
    {10258, "ORDO_RECLOCKFAILED", "Record in the table '%s' is in use by another user", 1, {3}},
    {10498,
     "ORDO_NOTSUFFTABLERIGHTS",
     "Insufficient rights to the table '%s', a password is required",
     1,
     {3}},
    {10753, "ORDO_NOTABLOB", "Invalid blob field '%s' specified for the table '%s'", 2, {4, 3}},
    {10758, "ORDO_NOTINITIALIZED", "The database engine is not initialized", 0, {}},
    {11010, "ORDO_OSENOENT", "Table '%s' does not exist", 1, {3}},
    {11012,
     "ORDO_OSEMFILE",
     "Too many operating system files open while attempting to open the table '%s'",
     1,
     {3}},
    {11013, "ORDO_OSEACCES", "Access denied to table '%s'", 1, {3}},
    {11014, "ORDO_OSEBADF", "Invalid operating system file handle for the table '%s'", 1, {3}},
    {11016,
     "ORDO_OSENOMEM",
     "There is insufficient operating system memory available for the current operation",
     0,
     {}},
    {11017, "ORDO_OSEINVMEM", "Invalid length for the in-memory table '%s'", 1, {3}},
    {11023,
     "ORDO_OSENODEV",
     "Access denied to logical operating system device for the table '%s'",
     1,
     {3}},
    {11025, "ORDO_OSENOTSAM", "The table '%s' has been moved", 1, {3}},
    {11047,
     "ORDO_OSUNKNOWN",
     "An unknown operating system error occurred with the table '%s'",
     1,
     {3}},
    {11276,
     "ORDO_REMOTECOMMLOST",
     "The connection to the database server at '%s' has been lost",
     1,
     {0}},
    {11279,
     "ORDO_REMOTEUNKNOWN",
     "An unknown error ('%s') occurred with the connection to the database server at '%s', please "
     "check the server log",
     2,
     {6, 0}},
    {11280,
     "ORDO_REMOTECONNECT",
     "A connection to the database server at '%s' cannot be established",
     1,
     {0}},
    {11281,
     "ORDO_REMOTENOLOGIN",
     "A connection to the database server at '%s' cannot be established, the server is not "
     "accepting new logins",
     1,
     {0}},
    {11282,
     "ORDO_REMOTEMAXCONNECT",
     "A connection to the database server at '%s' cannot be established, the maximum number of "
     "connections has been reached",
     1,
     {0}},
    {11283,
     "ORDO_REMOTEADDRESSBLOCK",
     "A connection to the database server at '%s' cannot be established, the client address is "
     "blocked",
     1,
     {0}},
    {11284, "ORDO_REMOTECALLBACK", "An unknown error occurred", 0, {}},
    {11285,
     "ORDO_REMOTECALLBACKERR",
     "A server callback error occurred for the database server at '%s'",
     1,
     {0}},
    {11286,
     "ORDO_REMOTEVERSION",
     "A call to the database server at '%s' failed, the client engine version does not match the "
     "server",
     1,
     {0}},
    {11287,
     "ORDO_REMOTEINVLOGIN",
     "A connection to the database server at '%s' cannot be established, the login information "
     "provided is invalid",
     1,
     {0}},
    {11288,
     "ORDO_REMOTENOTAUTH",
     "The user '%s' is not authorized to perform this operation with the database '%s' on the "
     "database server at '%s'",
     3,
     {1, 2, 0}},
    {11289,
     "ORDO_REMOTENOTADMIN",
     "The user '%s' is not authorized to perform administration functions on the database server "
     "at '%s'",
     2,
     {1, 0}},
    {11290, "ORDO_REMOTEINVUSER", "The user name is either invalid or blank", 0, {}},
    {11291,
     "ORDO_REMOTENOUSER",
     "The user '%s' does not exist on the database server at '%s'",
     2,
     {1, 0}},
    {11292,
     "ORDO_REMOTEDUPUSER",
     "The user '%s' already exists on the database server at '%s'",
     2,
     {1, 0}},
    {11293, "ORDO_REMOTEINVDB", "The database name or directory is either invalid or blank", 0, {}},
    {11294,
     "ORDO_REMOTENODB",
     "The database '%s' does not exist on the database server at '%s'",
     2,
     {2, 0}},
    {11295,
     "ORDO_REMOTEDUPDB",
     "The database '%s' already exists on the database server at '%s'",
     2,
     {2, 0}},
    {11296, "ORDO_REMOTEINVDBUSER", "The database user name is either invalid or blank", 0, {}},
    {11297,
     "ORDO_REMOTENODBUSER",
     "The database user '%s' does not exist for the database '%s' on the database server at '%s'",
     3,
     {1, 2, 0}},
    {11298,
     "ORDO_REMOTEDUPDBUSER",
     "The database user '%s' already exists for the database '%s' on the database server at '%s'",
     3,
     {1, 2, 0}},
    {11299,
     "ORDO_REMOTEINVREQUEST",
     "An invalid or unknown request was made to the database server at '%s'",
     1,
     {0}},
    {11300,
     "ORDO_IMPORTERROR",
     "An error occurred during the import into the table '%s' - %s",
     2,
     {3, 6}},
    {11301,
     "ORDO_EXPORTERROR",
     "An error occurred during the export from the table '%s' - %s",
     2,
     {3, 6}},
    {11302,
     "ORDO_REMOTELOCALONLY",
     "%s is not available for the remote table '%s'",
     2,
     {6, 3}},
    {11949, "ORDO_SQLPARSE", "SQL error - %s", 1, {6}},
    {12035, "ORDO_OLDVERSION", "The table '%s' is not the correct version", 1, {3}},
    {12292,
     "ORDO_SEARCHCOLREQD",
     "Invalid field '%s' specified for the index '%s' in the table '%s'",
     3,
     {4, 5, 3}},
    {13060, "ORDO_TABLEEXISTS", "The table '%s' already exists", 1, {3}},
    {15001, "ORDO_COMPRESS", "Error compressing data", 0, {}},
    {15002, "ORDO_UNCOMPRESS", "Error uncompressing data", 0, {}},
    {15878,
     "ORDO_CANNOTLOADLDDRV",
     "The language driver for the table '%s' is not available or installed",
     1,
     {3}},
};

// Stands in for codes without a row and for 0 and 11284, whose own rows FindEngineError does not
// hand out.
constexpr const char* kUnknownError = "An unknown error occurred";

// Each thread keeps its own error state (see the header); the lock only keeps
// the API's promise that each routine works on a whole state.
thread_local TErrorContext tls_context;

// The mutex is recursive because the lock is also public: a caller holding LockErrorContext may
// call GetErrorContext or SetErrorContext, which lock again on the same thread. The function-local
// static is created on first use, so a raise during static initialization finds it ready.
std::recursive_mutex& ErrorLock() {
  static std::recursive_mutex lock;
  return lock;
}

// The limit counts bytes, not characters. Text at or below the limit is copied whole, and the
// result owns its bytes, so the source view may end after the call.
std::string Cut(std::string_view s, size_t limit) {
  return std::string(s.substr(0, std::min(s.size(), limit)));
}

// Replaces each "%s" of the pattern, in order, by the given arguments. The
// inserted texts are never scanned again, so a name holding "%s" stays as it
// is; surplus arguments are ignored and missing ones insert nothing.
std::string FillPattern(const char* pattern, const std::string* args, size_t argCount) {
  std::string out;
  size_t next = 0;
  for (const char* p = pattern; *p; ++p) {
    // At the last character p[1] is the terminating zero, so a single '%' there fails the test and
    // is copied as ordinary text.
    if (p[0] == '%' && p[1] == 's') {
      if (next < argCount) out += args[next];
      // Counts the slot even when no argument was left for it. The extra step of p below, together
      // with the loop's own, passes both characters of "%s".
      ++next;
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

}  // namespace

// The view points into the static table, so nothing is copied and it stays valid for the whole
// run. It includes the rows of 0 and 11284, for which FindEngineError gives nullptr.
std::basic_string_view<TEngineErrorInfo> EngineErrorTable() noexcept {
  return {kTable, std::size(kTable)};
}

const TEngineErrorInfo* FindEngineError(uint16_t code) noexcept {
  // 0 and the callback code have no message of their own.
  if (code == ORDO_NONE || code == ORDO_REMOTECALLBACK) return nullptr;
  // A linear scan that compares each code, so the lookup itself does not rely on the rows being
  // sorted. With duplicate codes the first row would win.
  for (const auto& row : kTable)
    if (row.Code == code) return &row;
  return nullptr;
}

// Each call needs its own UnlockErrorContext on the same thread, since the mutex counts nested
// locks. While it is held, other threads wait in every function here that takes the lock, even
// though their state is separate.
void LockErrorContext() {
  ErrorLock().lock();
}
void UnlockErrorContext() {
  ErrorLock().unlock();
}

namespace {
// Ties the unlock to scope exit. Copying context strings can throw on allocation, and without the
// guard the mutex would then stay locked and block the other threads. A returned string is built
// before the guard is destroyed, so the read is still covered.
struct ErrorLockGuard {
  ErrorLockGuard() { LockErrorContext(); }
  ~ErrorLockGuard() { UnlockErrorContext(); }
};
}  // namespace

// Overwrites the whole state of the calling thread, so strings left empty also erase what an
// earlier raise had stored. The views are copied here and need to live only until the call
// returns.
void SetErrorContext(uint16_t code, int32_t osError, int32_t socketError,
                     const TErrorStrings& strings) {
  ErrorLockGuard guard;
  tls_context.ErrorCode = code;
  tls_context.OSError = osError;
  tls_context.SocketError = socketError;
  // Listed by element number, 0 for the server up to 6 for the message, and not in the order
  // TErrorStrings declares its members. The array position becomes the index into Context that the
  // table's slots use, so swapping two entries would put names into the wrong places of the
  // messages.
  const std::string_view elements[7] = {strings.Server, strings.User,  strings.Database,
                                        strings.Table,  strings.Field, strings.Index,
                                        strings.Message};
  for (int i = 0; i < 7; ++i) tls_context.Context[i] = Cut(elements[i], kMaxContextLength);
}

void ClearErrorContext() {
  ErrorLockGuard guard;
  tls_context = TErrorContext{};
}

// Returns copies, so a later raise or clear does not change a text the caller already holds. The
// numbers come back as text with their sign, for example "-104", which the exception's constructor
// parses again.
std::string GetErrorContext(int element) {
  ErrorLockGuard guard;
  if (element >= 0 && element <= 6) return tls_context.Context[element];
  if (element == ceOSError) return std::to_string(tls_context.OSError);
  if (element == ceSocketError) return std::to_string(tls_context.SocketError);
  return {};
}

uint16_t GetLastErrorCode() {
  ErrorLockGuard guard;
  return tls_context.ErrorCode;
}

// Formats with whatever context the calling thread holds now, not with the context that belonged
// to the code. Asking for a code other than the last one raised fills its slots with the last
// raise's names.
std::string EngineErrorMessage(uint32_t code) {
  ErrorLockGuard guard;
  // Codes may arrive wider than 16 bits; only the low half counts. 0x12401 becomes 0x2401, which
  // is 9217.
  const TEngineErrorInfo* info = FindEngineError(static_cast<uint16_t>(code & 0xFFFF));
  std::string text;
  if (info == nullptr) {
    text = kUnknownError;
  } else {
    // Three entries match the size of the Slots array in a table row.
    std::string args[3];
    for (size_t i = 0; i < info->SlotCount; ++i) args[i] = tls_context.Context[info->Slots[i]];
    // With a 255-byte table name, code 11010 gives 7 + 255 + 16 = 278 bytes here; the cuts below
    // bring that to 255 and then to 254, so the end of the sentence is lost.
    text = FillPattern(info->Pattern, args, info->SlotCount);
  }
  // Held as a short string first, then cut to the caller's 254 characters.
  return Cut(Cut(text, kMaxContextLength), kMaxMessageLength);
}

// A null buffer or a size of zero writes nothing at all. As the message has at most 254 bytes, a
// buffer of 255 holds any of them with its zero.
void EngineErrorMessage(uint32_t code, char* buffer, size_t bufferSize) {
  if (buffer == nullptr || bufferSize == 0) return;
  const std::string text = EngineErrorMessage(code);
  // One byte is kept back for the zero, which string::copy does not write. A buffer of 10 receives
  // 9 bytes of text; bufferSize is at least 1 here, so the subtraction cannot wrap.
  const size_t n = std::min(text.size(), bufferSize - 1);
  text.copy(buffer, n);
  buffer[n] = '\0';
}

namespace {

// The length of the well-formed UTF-8 sequence at bytes[i], 0 when none
// starts there.
size_t Utf8SequenceAt(std::string_view bytes, size_t i) {
  const auto at = [&](size_t k) { return static_cast<uint8_t>(bytes[k]); };
  const uint8_t lead = at(i);
  if (lead < 0x80) return 1;
  size_t length = 0;
  uint8_t low = 0x80;
  uint8_t high = 0xBF;
  // 0xC0 and 0xC1 are left out because they could only encode ASCII characters in an overlong
  // form.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // After 0xE0 a smaller second byte would be an overlong form; after 0xED a second byte above
    // 0x9F would encode a surrogate, as in ED A0 80.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // After 0xF0 the lower bound again shuts out overlong forms; after 0xF4 the upper bound stops
    // at U+10FFFF, the last Unicode code point.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Has to come before the continuation bytes are read, since a sequence cut off at the end of the
  // text would otherwise be read past its last byte.
  if (i + length > bytes.size()) return 0;
  if (at(i + 1) < low || at(i + 1) > high) return 0;
  for (size_t k = 2; k < length; ++k)
    if ((at(i + k) & 0xC0) != 0x80) return 0;
  return length;
}

// Context strings may carry names in their table's code page (a field or
// index name read from a descriptor): every byte that is not part of a
// well-formed UTF-8 sequence is read as Windows-1252, so the exception's
// texts are always valid UTF-8.
std::string ValidUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // Each pass moves on by a whole sequence or by one byte, so the loop ends. In "A\xD1O" the byte
  // 0xD1 announces two bytes, but 'O' is no continuation byte, so 0xD1 alone is converted to "Ñ"
  // and 'O' is then examined afresh.
  for (size_t i = 0; i < bytes.size();) {
    const size_t length = Utf8SequenceAt(bytes, i);
    if (length > 0) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      out += platform::CodePageToUtf8(1252, bytes.substr(i, 1));
      ++i;
    }
  }
  return out;
}

}  // namespace

// The base class starts with an empty message because the real one depends on the state read in
// the body. The code comes from the argument and the rest from the calling thread's state, so the
// object must be built on the thread that stored the context.
EOrdoEngineError::EOrdoEngineError(uint32_t errorCode) : tk::EDatabaseError(std::string()) {
  ErrorCode = static_cast<uint16_t>(errorCode & 0xFFFF);
  // The conversion runs after the cut, so a text with Windows-1252 bytes can end up longer than
  // 254 bytes: each such byte grows to two or three in UTF-8.
  const std::string text = ValidUtf8(EngineErrorMessage(ErrorCode));
  for (int i = 0; i < 7; ++i) ContextStrings[i] = ValidUtf8(GetErrorContext(i));
  // Elements 7 and 8 are always decimal numbers written by the error state.
  OSErrorCode = static_cast<int32_t>(std::stol(GetErrorContext(ceOSError)));
  SocketErrorCode = static_cast<int32_t>(std::stol(GetErrorContext(ceSocketError)));
  SetMessage(kEngineErrorPrefix + std::to_string(ErrorCode) + " " + text);
}

// Leaves the error state untouched, so a handler can raise a caught code again and get the same
// names and OS errors in the new exception, as long as no other raise or clear came between on
// that thread.
void RaiseOrdoError(uint32_t code) {
  throw EOrdoEngineError(code & 0xFFFF);
}

// Calling it without strings still replaces the context, so names from an earlier failure do not
// leak into the new message.
void RaiseEngineError(uint32_t code, const TErrorStrings& strings) {
  // Read the errors of the moment before anything else can change them.
  const int32_t socketError = platform::GetSocketLastError();
  const int32_t osError = platform::GetOSLastError();
  ClearErrorContext();
  SetErrorContext(static_cast<uint16_t>(code & 0xFFFF), osError, socketError, strings);
  // The throw must follow SetErrorContext, because the exception takes its strings and numbers
  // from the state and not from this function's arguments.
  RaiseOrdoError(code & 0xFFFF);
}

uint16_t GetExceptionErrorCode(const std::exception& e) noexcept {
  // The pointer form of dynamic_cast gives null for another type instead of throwing, which a
  // noexcept function needs.
  if (const auto* engine = dynamic_cast<const EOrdoEngineError*>(&e)) return engine->ErrorCode;
  return ORDO_OSUNKNOWN;
}

uint16_t ExceptionToErrorCode(const std::exception_ptr& e) noexcept {
  try {
    // An empty pointer must not be rethrown, so it skips to the final return. Something thrown
    // that is not a std::exception, such as an int, ends there as well; both give 11047.
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return GetExceptionErrorCode(ex);
  } catch (...) {
  }
  return ORDO_OSUNKNOWN;
}

// Expects the positive errno value. A negated one such as -ENOENT matches no case and would be
// reported as 11047.
uint16_t MapOSError(int32_t error) noexcept {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return ORDO_OSENOENT;
    case EMFILE:
    case ENFILE:
      return ORDO_OSEMFILE;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
    case EISDIR:
    // As a case label this constant must differ from the errno values beside it, or the switch
    // would not compile.
    case platform::kSharingViolationErrno:
      return ORDO_OSEACCES;
    case EBADF:
      return ORDO_OSEBADF;
    case ENOMEM:
      return ORDO_OSENOMEM;
    case ENODEV:
    case ENXIO:
      return ORDO_OSENODEV;
    case EXDEV:
      return ORDO_OSENOTSAM;
    // Also reached with 0, so the result does not tell whether an error occurred at all; callers
    // must know that before they ask.
    default:
      return ORDO_OSUNKNOWN;
  }
}

// Must be called before another platform call on the thread stores a new error, since nothing here
// remembers the earlier value.
uint16_t MapOSError() noexcept {
  return MapOSError(platform::GetOSLastError());
}

}  // namespace ordo
