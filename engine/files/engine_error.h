#pragma once
// The engine's error codes, its error state and its single raise routine.
//
// Every failure inside the engine is reported through RaiseEngineError: it
// stores a 16-bit code, the operating-system and socket errors of the moment
// and seven context strings (server, user, database, table, field, index,
// message) in the error state, then throws EOrdoEngineError, whose
// constructor reads the state back and formats the English message.
//
// The error state is kept per thread: a raise on one thread can never hand
// another thread's context strings to the exception being built, while the
// read-back after a raise (and a later re-raise of a caught code on the same
// thread) still sees what that thread stored. The lock routines remain as the
// API that guards each whole read or write.

#include <array>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "toolkit/data/database_error.h"

namespace ordo {

inline constexpr uint16_t ORDO_NONE = 0;
inline constexpr uint16_t ORDO_BOF = 8705;
inline constexpr uint16_t ORDO_EOF = 8706;
inline constexpr uint16_t ORDO_KEYORRECDELETED = 8708;
inline constexpr uint16_t ORDO_NOCURRREC = 8709;
inline constexpr uint16_t ORDO_RECNOTFOUND = 8710;
inline constexpr uint16_t ORDO_ENDOFBLOB = 8711;
inline constexpr uint16_t ORDO_HEADERCORRUPT = 8961;
inline constexpr uint16_t ORDO_FILECORRUPT = 8962;
inline constexpr uint16_t ORDO_MEMOCORRUPT = 8963;
inline constexpr uint16_t ORDO_INDEXCORRUPT = 8965;
inline constexpr uint16_t ORDO_READERR = 9217;
inline constexpr uint16_t ORDO_WRITEERR = 9218;
inline constexpr uint16_t ORDO_FILEDELETEFAIL = 9220;
inline constexpr uint16_t ORDO_FILENOACCESS = 9221;
inline constexpr uint16_t ORDO_RECTOOBIG = 9477;
inline constexpr uint16_t ORDO_TABLEFULL = 9479;
inline constexpr uint16_t ORDO_INTERNALLIMIT = 9482;
inline constexpr uint16_t ORDO_INDEXLIMIT = 9487;
inline constexpr uint16_t ORDO_FLDLIMIT = 9492;
inline constexpr uint16_t ORDO_OPENBLOBLIMIT = 9494;
inline constexpr uint16_t ORDO_BLOBLIMIT = 9498;
inline constexpr uint16_t ORDO_KEYVIOL = 9729;
inline constexpr uint16_t ORDO_MINVALERR = 9730;
inline constexpr uint16_t ORDO_MAXVALERR = 9731;
inline constexpr uint16_t ORDO_REQDERR = 9732;
inline constexpr uint16_t ORDO_OUTOFRANGE = 9985;
inline constexpr uint16_t ORDO_PRIMARYKEYREDEFINE = 9993;
inline constexpr uint16_t ORDO_INVALIDBLOBOFFSET = 9998;
inline constexpr uint16_t ORDO_INVALIDFLDTYPE = 10000;
inline constexpr uint16_t ORDO_INVALIDVCHKSTRUCT = 10006;
inline constexpr uint16_t ORDO_INDEXNAMEREQUIRED = 10010;
inline constexpr uint16_t ORDO_INVALIDPASSWORD = 10015;
inline constexpr uint16_t ORDO_INVALIDINDEXNAME = 10022;
inline constexpr uint16_t ORDO_INVALIDIDXDESC = 10023;
inline constexpr uint16_t ORDO_INVALIDKEY = 10026;
inline constexpr uint16_t ORDO_INDEXEXISTS = 10027;
inline constexpr uint16_t ORDO_INVALIDBLOBLEN = 10029;
inline constexpr uint16_t ORDO_INVALIDBLOBHANDLE = 10030;
inline constexpr uint16_t ORDO_TABLEOPEN = 10031;
inline constexpr uint16_t ORDO_INVALIDFIELDNAME = 10038;
inline constexpr uint16_t ORDO_NOSUCHFILTER = 10050;
inline constexpr uint16_t ORDO_INVALIDFILTER = 10051;
inline constexpr uint16_t ORDO_INVALIDINDEXDELETE = 10055;
inline constexpr uint16_t ORDO_LOCKED = 10241;
inline constexpr uint16_t ORDO_UNLOCKFAILED = 10242;
inline constexpr uint16_t ORDO_LOCKTIMEOUT = 10249;
inline constexpr uint16_t ORDO_NEEDEXCLACCESS = 10253;
inline constexpr uint16_t ORDO_RECLOCKFAILED = 10258;
inline constexpr uint16_t ORDO_NOTSUFFTABLERIGHTS = 10498;
inline constexpr uint16_t ORDO_NOTABLOB = 10753;
inline constexpr uint16_t ORDO_NOTINITIALIZED = 10758;
inline constexpr uint16_t ORDO_OSENOENT = 11010;
inline constexpr uint16_t ORDO_OSEMFILE = 11012;
inline constexpr uint16_t ORDO_OSEACCES = 11013;
inline constexpr uint16_t ORDO_OSEBADF = 11014;
inline constexpr uint16_t ORDO_OSENOMEM = 11016;
inline constexpr uint16_t ORDO_OSEINVMEM = 11017;
inline constexpr uint16_t ORDO_OSENODEV = 11023;
inline constexpr uint16_t ORDO_OSENOTSAM = 11025;
inline constexpr uint16_t ORDO_OSUNKNOWN = 11047;
inline constexpr uint16_t ORDO_REMOTECOMMLOST = 11276;
inline constexpr uint16_t ORDO_REMOTEUNKNOWN = 11279;
inline constexpr uint16_t ORDO_REMOTECONNECT = 11280;
inline constexpr uint16_t ORDO_REMOTENOLOGIN = 11281;
inline constexpr uint16_t ORDO_REMOTEMAXCONNECT = 11282;
inline constexpr uint16_t ORDO_REMOTEADDRESSBLOCK = 11283;
inline constexpr uint16_t ORDO_REMOTECALLBACK = 11284;
inline constexpr uint16_t ORDO_REMOTECALLBACKERR = 11285;
inline constexpr uint16_t ORDO_REMOTEVERSION = 11286;
inline constexpr uint16_t ORDO_REMOTEINVLOGIN = 11287;
inline constexpr uint16_t ORDO_REMOTENOTAUTH = 11288;
inline constexpr uint16_t ORDO_REMOTENOTADMIN = 11289;
inline constexpr uint16_t ORDO_REMOTEINVUSER = 11290;
inline constexpr uint16_t ORDO_REMOTENOUSER = 11291;
inline constexpr uint16_t ORDO_REMOTEDUPUSER = 11292;
inline constexpr uint16_t ORDO_REMOTEINVDB = 11293;
inline constexpr uint16_t ORDO_REMOTENODB = 11294;
inline constexpr uint16_t ORDO_REMOTEDUPDB = 11295;
inline constexpr uint16_t ORDO_REMOTEINVDBUSER = 11296;
inline constexpr uint16_t ORDO_REMOTENODBUSER = 11297;
inline constexpr uint16_t ORDO_REMOTEDUPDBUSER = 11298;
inline constexpr uint16_t ORDO_REMOTEINVREQUEST = 11299;
inline constexpr uint16_t ORDO_IMPORTERROR = 11300;
inline constexpr uint16_t ORDO_EXPORTERROR = 11301;
// A step that works on the files of a local table, asked of a remote one.
inline constexpr uint16_t ORDO_REMOTELOCALONLY = 11302;
inline constexpr uint16_t ORDO_SQLPARSE = 11949;
inline constexpr uint16_t ORDO_OLDVERSION = 12035;
inline constexpr uint16_t ORDO_SEARCHCOLREQD = 12292;
inline constexpr uint16_t ORDO_TABLEEXISTS = 13060;
inline constexpr uint16_t ORDO_COMPRESS = 15001;
inline constexpr uint16_t ORDO_UNCOMPRESS = 15002;
inline constexpr uint16_t ORDO_CANNOTLOADLDDRV = 15878;

// Context element numbers of the error state.
enum TErrorElement : int {
  ceServer = 0,
  ceUser = 1,
  ceDatabase = 2,
  ceTable = 3,
  ceField = 4,
  ceIndex = 5,
  ceMessage = 6,
  ceOSError = 7,
  ceSocketError = 8,
};

inline constexpr size_t kMaxContextLength = 255;  // each context string
inline constexpr size_t kMaxMessageLength = 254;  // EngineErrorMessage's buffer text

// The engine's error state: the last raise's code, OS and socket errors and
// context strings.
struct TErrorContext {
  uint16_t ErrorCode = 0;
  int32_t OSError = 0;
  int32_t SocketError = 0;
  std::array<std::string, 7> Context;
};

// The context strings of one raise, named: RaiseEngineError(ORDO_READERR,
// {.Table = name, .Database = directory}). Members left out are empty. They
// are declared in the order callers name them most (designated initializers
// follow the declaration order); each maps to its element of the error state
// (ceTable, ceDatabase, ...).
struct TErrorStrings {
  std::string_view Table = {};
  std::string_view Database = {};
  std::string_view Field = {};
  std::string_view Index = {};
  std::string_view Message = {};
  std::string_view Server = {};
  std::string_view User = {};
};

// One row of the message table.
struct TEngineErrorInfo {
  uint16_t Code;
  const char* Name;     // constant name, "ORDO_..."
  const char* Pattern;  // English message with "%s" slots
  uint8_t SlotCount;
  uint8_t Slots[3];  // context element filling each "%s", in order
};

// The whole message table, in code order.
std::basic_string_view<TEngineErrorInfo> EngineErrorTable() noexcept;
// The row of a code, or nullptr when the code has no message of its own.
const TEngineErrorInfo* FindEngineError(uint16_t code) noexcept;

void LockErrorContext();
void UnlockErrorContext();
// Stores the code, the OS and socket errors and the seven strings (each cut
// to 255 characters).
void SetErrorContext(uint16_t code, int32_t osError, int32_t socketError,
                     const TErrorStrings& strings);
void ClearErrorContext();
// Elements 0..6 as stored, 7 and 8 the OS and socket errors as signed decimal
// text; any other element gives an empty text.
std::string GetErrorContext(int element);
// The code of the last raise on this thread.
uint16_t GetLastErrorCode();
// The English message of a code, formatted with the current context strings,
// at most 254 characters.
std::string EngineErrorMessage(uint32_t code);
// Writes the message as a zero-terminated text into a caller's buffer of
// bufferSize bytes (at most 254 characters plus the zero).
void EngineErrorMessage(uint32_t code, char* buffer, size_t bufferSize);

// The engine's exception: the code, the OS and socket errors and the seven
// context strings of the error state at construction, and the message
// "Ordo Engine Error # <code> <text>".
class EOrdoEngineError : public tk::EDatabaseError {
 public:
  explicit EOrdoEngineError(uint32_t errorCode);

  uint16_t ErrorCode = 0;
  int32_t OSErrorCode = 0;
  int32_t SocketErrorCode = 0;
  std::array<std::string, 7> ContextStrings;
};

inline constexpr const char* kEngineErrorPrefix = "Ordo Engine Error # ";

// Throws EOrdoEngineError for the low 16 bits of the code; never returns.
[[noreturn]] void RaiseOrdoError(uint32_t code);

// The single raise point: clears and fills the error state with the code, the
// OS and socket errors of the moment and the named strings, then raises.
[[noreturn]] void RaiseEngineError(uint32_t code, const TErrorStrings& strings = {});

// The engine code of any exception: its ErrorCode for an engine exception,
// ORDO_OSUNKNOWN for everything else.
uint16_t GetExceptionErrorCode(const std::exception& e) noexcept;
uint16_t ExceptionToErrorCode(const std::exception_ptr& e) noexcept;

// The engine code of an operating-system error (errno value), which the file
// registry hands back negated and the file handler raises:
//   ENOENT, ENOTDIR -> 11010; EMFILE, ENFILE -> 11012;
//   EACCES, EPERM, EROFS, ETXTBSY, EISDIR, sharing violation -> 11013;
//   EBADF -> 11014; ENOMEM -> 11016; ENODEV, ENXIO -> 11023; EXDEV -> 11025;
//   anything else (EEXIST, EIO, ENOSPC, ...) -> 11047.
uint16_t MapOSError(int32_t error) noexcept;
// The same for the calling thread's last OS error (platform::GetOSLastError(),
// stored by the platform's wrappers at the failing call).
uint16_t MapOSError() noexcept;

}  // namespace ordo
