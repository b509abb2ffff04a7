#pragma once
// The client side of the table-server protocol, below the session that
// talks it (TDataSession, data_session.h):
//  - TRequestHeader, the 10-byte header of every request and every reply;
//  - the request codes (REQUEST_*) with their names and, in the same table,
//    whether a request may go to the server again after the connection was
//    lost (IsRepeatableRequest);
//  - the callback sub-codes a server sends instead of a reply;
//  - the server versions whose thresholds requests and replies test;
//  - TRequestFrame, a request (or callback answer) being built, and
//    TReplyMessage, a received reply read parameter by parameter with every
//    length checked against what the reply holds;
//  - PutRequest.../GetReply... helpers that put and read numbers and texts
//    through TRequestParams and TReplyParams (remote_params.h).
//
// A message is the header followed by the body, a sequence of parameters,
// each a u32 little-endian byte count and that many bytes. Numbers travel in
// their natural little-endian width, a Boolean as one byte, a text as its
// characters (no length byte, no terminator). The body may be compressed
// whole (zlib, level 9): the header's body length is then the compressed
// length and no uncompressed length travels.
//
// Message buffers grow in steps of 32768 bytes and never shrink while they
// live; a reply buffer never grows past the reply ceiling it is given.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/files/field_types.h"
#include "engine/cursor/remote_params.h"

namespace ordo {

struct TRequestHeader {
  TLeU32 TotalLength;  // +0 the whole message, header included
  TLeU16 Code;         // +4 request code; in a reply the result code
  TLeU32 BodyLength;   // +6 body bytes as sent (compressed length when compressed)
};
static_assert(sizeof(TRequestHeader) == 10);
inline constexpr uint32_t kRequestHeaderSize = sizeof(TRequestHeader);

// Buffers grow in these steps.
inline constexpr uint32_t kMessageBufferStep = 32768;
// The largest reply a session accepts unless told otherwise (MaxReplySize).
inline constexpr uint32_t kDefaultMaxReplySize = 256u * 1024 * 1024;
// Texts read from a reply are cut to this many characters.
inline constexpr uint32_t kMaxReplyText = 255;

// This client's engine version (3.15), sent in the connect and reconnect
// requests.
inline constexpr int64_t kClientEngineVersion = 31500;

// Server versions (x 10000) that requests and replies test.
inline constexpr int64_t kServerVersion303 = 30300;  // a connect reply that carries no version
inline constexpr int64_t kServerVersion304 = 30400;  // lock protocol in the session parameters
inline constexpr int64_t kServerVersion305 = 30500;  // open replies: table state rule
inline constexpr int64_t kServerVersion306 = 30600;  // open replies: table state rule
inline constexpr int64_t kServerVersion308 = 30800;  // open table's read-only byte, field trees
inline constexpr int64_t kServerVersion309 = 30900;
inline constexpr int64_t kServerVersion311 = 31100;

// Request codes.
inline constexpr uint16_t REQUEST_RECONNECT = 0;
inline constexpr uint16_t REQUEST_LOGIN = 1;
inline constexpr uint16_t REQUEST_LOGOUT = 2;
inline constexpr uint16_t REQUEST_SESSIONPARAMS = 3;
inline constexpr uint16_t REQUEST_GETTABLENAMES = 4;
inline constexpr uint16_t REQUEST_OPENDATADIR = 5;
inline constexpr uint16_t REQUEST_CLOSEDATADIR = 6;
inline constexpr uint16_t REQUEST_ADDPASSWORD = 7;
inline constexpr uint16_t REQUEST_DELPASSWORD = 8;
inline constexpr uint16_t REQUEST_DELALLPASSWORDS = 9;
inline constexpr uint16_t REQUEST_GETDBNAMES = 10;
inline constexpr uint16_t REQUEST_STARTTXN = 11;
inline constexpr uint16_t REQUEST_COMMITTXN = 12;
inline constexpr uint16_t REQUEST_ROLLBACKTXN = 13;
inline constexpr uint16_t REQUEST_CREATECURSOR = 14;
inline constexpr uint16_t REQUEST_OPENCURSOR = 15;
inline constexpr uint16_t REQUEST_CLOSECURSOR = 16;
inline constexpr uint16_t REQUEST_CLONECURSOR = 17;
inline constexpr uint16_t REQUEST_FREECURSOR = 18;
inline constexpr uint16_t REQUEST_SETINDEXNAME = 19;
inline constexpr uint16_t REQUEST_SETTOBEGIN = 20;
inline constexpr uint16_t REQUEST_SETTOEND = 21;
inline constexpr uint16_t REQUEST_SETTORECNO = 22;
inline constexpr uint16_t REQUEST_SETTOCURSOR = 23;
inline constexpr uint16_t REQUEST_GETCURRECORD = 24;
inline constexpr uint16_t REQUEST_CLONECURRECORD = 25;
inline constexpr uint16_t REQUEST_GETNEXTRECORD = 26;
inline constexpr uint16_t REQUEST_GETPRIORRECORD = 27;
inline constexpr uint16_t REQUEST_APPENDRECORD = 28;
inline constexpr uint16_t REQUEST_MODIFYRECORD = 29;
inline constexpr uint16_t REQUEST_DELETERECORD = 30;
inline constexpr uint16_t REQUEST_FLUSHBUFFERS = 31;
inline constexpr uint16_t REQUEST_FLUSHOSBUFFERS = 32;
inline constexpr uint16_t REQUEST_REFRESH = 33;
inline constexpr uint16_t REQUEST_SETTOBOOKMARK = 34;
inline constexpr uint16_t REQUEST_FIND = 35;
inline constexpr uint16_t REQUEST_SETRANGE = 36;
inline constexpr uint16_t REQUEST_RESETRANGE = 37;
inline constexpr uint16_t REQUEST_TABLEISLOCKED = 38;
inline constexpr uint16_t REQUEST_RECORDISLOCKED = 39;
inline constexpr uint16_t REQUEST_WRITELOCKTABLE = 40;
inline constexpr uint16_t REQUEST_WRITEUNLOCKTABLE = 41;
inline constexpr uint16_t REQUEST_WRITEUNLOCKRECORD = 42;
inline constexpr uint16_t REQUEST_LOCKSEMAPHORE = 43;
inline constexpr uint16_t REQUEST_UNLOCKSEMAPHORE = 44;
inline constexpr uint16_t REQUEST_GETDATAHEADER = 45;
inline constexpr uint16_t REQUEST_TABLEEXISTS = 46;
inline constexpr uint16_t REQUEST_PROGRESSCALLBACK = 47;
inline constexpr uint16_t REQUEST_CREATETABLE = 48;
inline constexpr uint16_t REQUEST_RESTRUCTURETABLE = 49;
inline constexpr uint16_t REQUEST_REPAIRTABLE = 50;
inline constexpr uint16_t REQUEST_UPGRADETABLE = 51;
inline constexpr uint16_t REQUEST_EMPTYTABLE = 52;
inline constexpr uint16_t REQUEST_DELETETABLE = 53;
inline constexpr uint16_t REQUEST_RENAMETABLE = 54;
inline constexpr uint16_t REQUEST_OPTIMIZETABLE = 55;
inline constexpr uint16_t REQUEST_COPYTABLE = 56;
inline constexpr uint16_t REQUEST_ADDPRIMARYINDEX = 57;
inline constexpr uint16_t REQUEST_ADDSECONDARYINDEX = 58;
inline constexpr uint16_t REQUEST_DELETEINDEX = 59;
inline constexpr uint16_t REQUEST_DELETEALLINDEXES = 60;
inline constexpr uint16_t REQUEST_SUPPRESSAUTOINC = 61;
inline constexpr uint16_t REQUEST_OPENBLOB = 62;
inline constexpr uint16_t REQUEST_FREEBLOB = 63;
inline constexpr uint16_t REQUEST_FREEALLBLOBS = 64;
inline constexpr uint16_t REQUEST_GETBLOB = 65;
inline constexpr uint16_t REQUEST_PUTBLOB = 66;
inline constexpr uint16_t REQUEST_TRUNCATEBLOB = 67;
inline constexpr uint16_t REQUEST_GETBLOBSIZE = 68;
inline constexpr uint16_t REQUEST_ADDEXPRFILTER = 69;
inline constexpr uint16_t REQUEST_ADDCALLBACKFILTER = 70;
inline constexpr uint16_t REQUEST_DROPFILTER = 71;
inline constexpr uint16_t REQUEST_ACTIVATEFILTER = 72;
inline constexpr uint16_t REQUEST_DEACTIVATEFILTER = 73;
inline constexpr uint16_t REQUEST_GETFILTEROPTIMIZELEVEL = 74;
inline constexpr uint16_t REQUEST_CALLBACKRESPONSE = 75;
inline constexpr uint16_t REQUEST_CREATESTMT = 76;
inline constexpr uint16_t REQUEST_PREPARESTMT = 77;
inline constexpr uint16_t REQUEST_SETSTMTPARAMS = 78;
inline constexpr uint16_t REQUEST_EXECUTESTMT = 79;
inline constexpr uint16_t REQUEST_FREESTMT = 80;
inline constexpr uint16_t REQUEST_SAVERESULT = 81;
inline constexpr uint16_t REQUEST_CONNECTPARAMS = 82;
inline constexpr uint16_t REQUEST_BEGINBUFFERLOAD = 83;
inline constexpr uint16_t REQUEST_ENDBUFFERLOAD = 84;
inline constexpr uint16_t REQUEST_BEGINBUFFERSAVE = 85;
inline constexpr uint16_t REQUEST_ENDBUFFERSAVE = 86;
inline constexpr uint16_t REQUEST_GETUSERNAMES = 87;
inline constexpr uint16_t REQUEST_ADDUSER = 88;
inline constexpr uint16_t REQUEST_MODIFYUSER = 89;
inline constexpr uint16_t REQUEST_DELETEUSER = 90;
inline constexpr uint16_t REQUEST_GETUSER = 91;
inline constexpr uint16_t REQUEST_ADDDB = 92;
inline constexpr uint16_t REQUEST_MODIFYDB = 93;
inline constexpr uint16_t REQUEST_DELETEDB = 94;
inline constexpr uint16_t REQUEST_GETDB = 95;
inline constexpr uint16_t REQUEST_GETDBUSERNAMES = 96;
inline constexpr uint16_t REQUEST_ADDDBUSER = 97;
inline constexpr uint16_t REQUEST_MODIFYDBUSER = 98;
inline constexpr uint16_t REQUEST_DELETEDBUSER = 99;
inline constexpr uint16_t REQUEST_GETDBUSER = 100;
inline constexpr uint16_t REQUEST_MODIFYCONFIG = 101;
inline constexpr uint16_t REQUEST_GETCONFIG = 102;
inline constexpr uint16_t REQUEST_GETLOG = 103;
inline constexpr uint16_t REQUEST_STARTSERVER = 104;
inline constexpr uint16_t REQUEST_STOPSERVER = 105;
inline constexpr uint16_t REQUEST_GETUPTIME = 106;
inline constexpr uint16_t REQUEST_GETMEMORYUSAGE = 107;
inline constexpr uint16_t REQUEST_GETMAINPORT = 108;
inline constexpr uint16_t REQUEST_GETADMINPORT = 109;
inline constexpr uint16_t REQUEST_GETSESSIONS = 110;
inline constexpr uint16_t REQUEST_GETCONNECTEDSESSIONS = 111;
inline constexpr uint16_t REQUEST_GETSESSIONINFO = 112;
inline constexpr uint16_t REQUEST_DISCONNECTSESSION = 113;
inline constexpr uint16_t REQUEST_REMOVESESSION = 114;
inline constexpr uint16_t REQUEST_IMPORTTABLE = 115;
inline constexpr uint16_t REQUEST_EXPORTTABLE = 116;
inline constexpr uint16_t REQUEST_TEXTINDEXPARAMS = 120;
inline constexpr uint16_t REQUEST_BACKUPTABLE = 121;
inline constexpr uint16_t REQUEST_RESTORETABLE = 122;
inline constexpr uint16_t REQUEST_READRECORDBLOCK = 123;
inline constexpr uint16_t REQUEST_CANCELRECORD = 124;
inline constexpr uint16_t REQUEST_GETMAINADDRESS = 125;
inline constexpr uint16_t REQUEST_GETADMINADDRESS = 126;
inline constexpr uint16_t REQUEST_GETSERVERNAME = 127;
inline constexpr uint16_t REQUEST_SETTORECBUF = 128;
inline constexpr uint16_t REQUEST_READNEXTRECORDBLOCK = 129;
inline constexpr uint16_t REQUEST_READPRIORRECORDBLOCK = 130;
inline constexpr uint16_t REQUEST_READFIRSTRECORDBLOCK = 131;
inline constexpr uint16_t REQUEST_READLASTRECORDBLOCK = 132;
inline constexpr uint16_t REQUEST_READABSOLUTERECORDBLOCK = 133;
inline constexpr uint16_t REQUEST_READBOOKMARKRECORDBLOCK = 134;
inline constexpr uint16_t REQUEST_REFRESHRECORDBLOCK = 135;
inline constexpr uint16_t REQUEST_ADDRECORDBLOCK = 136;
inline constexpr uint16_t REQUEST_UPDATERECORDBLOCK = 137;
inline constexpr uint16_t REQUEST_DELETERECORDBLOCK = 138;
// The highest request code; 117, 118 and 119 have no name.
inline constexpr uint16_t kLastRequestCode = REQUEST_DELETERECORDBLOCK;

// "REQUEST_" and the request's name; empty for a code without one.
std::string RequestCodeName(uint16_t code);
// The ORDO_ constant name of an engine error code, "ORDO_NONE" for 0, empty
// for any other code.
std::string ErrorCodeName(uint16_t code);
// Whether the request may go to the server a second time after the
// connection was lost once the whole request had been sent (the server may
// then have run it): True only for requests that cannot act twice: reads
// that lock nothing, header and name queries, absolute positioning, moves
// and reads that carry the client's position, range and index selection,
// session settings and passwords. Appends, changes, deletions, cancels,
// table and index operations, BLOB values opened, written or freed,
// filters, transactions, locks, cursors and directories created, opened,
// cloned, closed or freed, statements, callback answers, the connection's
// own requests and unknown codes are never repeated.
bool IsRepeatableRequest(uint16_t code);

// The callback a server sends instead of a reply (result code 11284); the
// sub-code is its first parameter.
enum TServerCallbackCode : uint16_t {
  scPassword = 0,             // answer: 1 byte
  scRecordFilter = 1,         // record, u32 record number; answer: 1 byte
  scRepairProgress = 2,       // text, u16 percent
  scRepairLog = 3,            // text
  scIndexProgress = 4,        // u16 percent
  scCopyProgress = 5,         // u16 percent
  scOptimizeProgress = 6,     // u16 percent
  scRestructureProgress = 7,  // u16 percent
  scDataLost = 8,             // u8 cause, text, u8 continue, u8 stop asking; answer: both bytes
  scUpgradeProgress = 9,      // text, u16 percent
  scUpgradeLog = 10,          // text
  scStatementPassword = 11,   // 11 to 14 belong to SQL statements
  scStatementProgress = 12,
  scStatementFinished = 13,
  scStatementEvent = 14,
  scExtraProgress1 = 15,  // u16 percent
  scExtraProgress2 = 16,  // u16 percent
};

// Grows a message buffer to hold at least size bytes: in steps of 32768
// bytes, never past max(size, ceiling), never shrinking, and allocating
// exactly the new capacity.
void GrowMessageBuffer(std::vector<uint8_t>& buffer, size_t size, size_t ceiling = SIZE_MAX);

// A request or callback answer being built: Begin, Put per parameter, then
// Finish, which writes the header (after compressing the body when asked).
// The finished message stays as it is until the next Begin, so it can be
// sent again.
class TRequestFrame : public TRequestParams {
 public:
  void Begin(uint16_t code);
  // Appends a parameter: the u32 count and the bytes. A message that would
  // pass 4 GiB raises ORDO_INTERNALLIMIT.
  void Put(const void* data, uint32_t count);
  void PutParam(const void* source, uint32_t count) override { Put(source, count); }
  void Finish(bool compress);

  uint16_t Code() const { return code_; }
  bool Finished() const { return finished_; }
  // This message may not be sent a second time whatever its code (cleared
  // by Begin).
  void MarkOnce() { once_ = true; }
  bool Once() const { return once_; }
  // The whole message (valid once finished).
  const uint8_t* Data() const { return bytes_.data(); }
  uint32_t Length() const { return length_; }
  // Bytes the buffer holds (it never shrinks).
  size_t Capacity() const { return bytes_.capacity(); }

 private:
  std::vector<uint8_t> bytes_;
  std::vector<uint8_t> packed_;
  uint32_t length_ = 0;
  uint16_t code_ = 0;
  bool finished_ = false;
  bool once_ = false;
};

// A received reply (header and uncompressed body) read parameter by
// parameter from just after the header. Every count is checked against the
// reply's total length before anything is copied: a parameter that does not
// lie wholly inside the reply raises ORDO_UNCOMPRESS (15002) and the read
// position stays where it was.
class TReplyMessage : public TReplyParams {
 public:
  // Makes room for a message of totalLength bytes (growing within the
  // ceiling) and answers where to put its bytes; the message is empty of
  // parameters until Rewind.
  uint8_t* Prepare(uint32_t totalLength, size_t ceiling);
  // Reads from just after the header again.
  void Rewind() { position_ = kRequestHeaderSize; }
  // Copies another reply (the read-ahead store keeps one) and rewinds.
  void Keep(const TReplyMessage& other);
  // Forgets the reply and frees the buffer.
  void Release();

  uint16_t Code() const;
  uint32_t Length() const { return length_; }
  const uint8_t* Data() const { return bytes_.data(); }
  // Bytes after the read position.
  uint32_t Remaining() const { return length_ > position_ ? length_ - position_ : 0; }
  // A further parameter's count fits in the reply.
  bool HasParam() const { return uint64_t(position_) + 4 <= length_; }

  // Copies min(count, capacity) bytes of the next parameter and answers its
  // count.
  uint32_t GetParam(void* destination, uint32_t capacity) override;
  // The next parameter's count, left to be taken; raises as GetParam when
  // the reply holds no further parameter or its count runs past the end.
  uint32_t NextParamSize() override;
  // Passes over the next parameter, answering its count.
  uint32_t SkipParam();
  // The next parameter's bytes in place (valid until the reply changes).
  std::basic_string_view<uint8_t> TakeParam();

 private:
  std::vector<uint8_t> bytes_;
  uint32_t length_ = 0;
  uint32_t position_ = kRequestHeaderSize;
};

// Numbers and texts as request parameters.
void PutRequestU8(TRequestParams& request, uint8_t value);
void PutRequestU16(TRequestParams& request, uint16_t value);
void PutRequestU32(TRequestParams& request, uint32_t value);
void PutRequestI64(TRequestParams& request, int64_t value);
void PutRequestText(TRequestParams& request, std::string_view text);

// Numbers and texts read from a reply. A number whose parameter does not
// have the number's width raises ORDO_UNCOMPRESS; a text longer than 255
// characters is cut.
uint8_t GetReplyU8(TReplyParams& reply);
uint16_t GetReplyU16(TReplyParams& reply);
uint32_t GetReplyU32(TReplyParams& reply);
int64_t GetReplyI64(TReplyParams& reply);
bool GetReplyBool(TReplyParams& reply);
std::string GetReplyText(TReplyParams& reply);

}  // namespace ordo
