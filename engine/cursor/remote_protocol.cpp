/*
 * Builds request messages and takes reply messages apart; in both, a header is followed by
 * parameters, each a four-byte count, lowest byte first, and then that many bytes. A request frame
 * goes through Begin, one Put per parameter and Finish, which may compress the body and writes the
 * header last. A reply message lends its buffer to be filled, then hands out parameters in order
 * by moving a position. The number and text helpers work on the abstract parameter interfaces, so
 * they serve whatever holds the parameters. A table indexed by request code supplies names and
 * tells which requests may be repeated.
 */
#include "engine/cursor/remote_protocol.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>

#include "engine/files/compression.h"
#include "engine/files/engine_error.h"

namespace ordo {

namespace {

// One row per request code, in code order: the name after "REQUEST_" and
// whether the request may be sent again after a lost connection.
struct TRequestInfo {
  // Null marks a code that has no request, such as 117; the row stays so that later codes keep
  // their index.
  const char* Name;
  bool Repeatable;
};

// After a lost connection the client can't know whether the server already acted, so a request is
// repeatable only if acting twice does no harm.
constexpr bool kOnce = false;
constexpr bool kAgain = true;

// The code itself is the index, so a row inserted or dropped in the middle would rename all codes
// after it. GETNEXTRECORD (26) may be repeated because it moves from the position it carries;
// APPENDRECORD (28) sent twice could add two records.
constexpr TRequestInfo kRequests[] = {
    {"RECONNECT", kOnce},                 // 0 the connection's own request
    {"LOGIN", kOnce},                     // 1 one attempt, never repeated
    {"LOGOUT", kAgain},                   // 2 ends the server session either way
    {"SESSIONPARAMS", kAgain},            // 3 settings
    {"GETTABLENAMES", kAgain},            // 4 name query
    {"OPENDATADIR", kOnce},               // 5 creates a directory handle
    {"CLOSEDATADIR", kOnce},              // 6 frees it
    {"ADDPASSWORD", kAgain},              // 7 a password present twice is kept once
    {"DELPASSWORD", kAgain},              // 8 a missing password is no error
    {"DELALLPASSWORDS", kAgain},          // 9
    {"GETDBNAMES", kAgain},               // 10 name query
    {"STARTTXN", kOnce},                  // 11 transactions
    {"COMMITTXN", kOnce},                 // 12
    {"ROLLBACKTXN", kOnce},               // 13
    {"CREATECURSOR", kOnce},              // 14 cursors
    {"OPENCURSOR", kOnce},                // 15 counts an opener
    {"CLOSECURSOR", kOnce},               // 16
    {"CLONECURSOR", kOnce},               // 17
    {"FREECURSOR", kOnce},                // 18
    {"SETINDEXNAME", kAgain},             // 19 index selection
    {"SETTOBEGIN", kAgain},               // 20 absolute positioning
    {"SETTOEND", kAgain},                 // 21
    {"SETTORECNO", kAgain},               // 22
    {"SETTOCURSOR", kAgain},              // 23
    {"GETCURRECORD", kAgain},             // 24 carries the position (a locking read is marked once)
    {"CLONECURRECORD", kAgain},           // 25
    {"GETNEXTRECORD", kAgain},            // 26 moves from the position it carries
    {"GETPRIORRECORD", kAgain},           // 27
    {"APPENDRECORD", kOnce},              // 28 changes
    {"MODIFYRECORD", kOnce},              // 29
    {"DELETERECORD", kOnce},              // 30
    {"FLUSHBUFFERS", kAgain},             // 31 writing out what is written changes nothing
    {"FLUSHOSBUFFERS", kAgain},           // 32
    {"REFRESH", kAgain},                  // 33
    {"SETTOBOOKMARK", kAgain},            // 34 absolute positioning
    {"FIND", kAgain},                     // 35 key search
    {"SETRANGE", kAgain},                 // 36 range selection
    {"RESETRANGE", kAgain},               // 37
    {"TABLEISLOCKED", kAgain},            // 38 queries
    {"RECORDISLOCKED", kAgain},           // 39
    {"WRITELOCKTABLE", kOnce},            // 40 locks
    {"WRITEUNLOCKTABLE", kOnce},          // 41
    {"WRITEUNLOCKRECORD", kOnce},         // 42
    {"LOCKSEMAPHORE", kOnce},             // 43
    {"UNLOCKSEMAPHORE", kOnce},           // 44
    {"GETDATAHEADER", kAgain},            // 45 header query
    {"TABLEEXISTS", kAgain},              // 46
    {"PROGRESSCALLBACK", kOnce},          // 47
    {"CREATETABLE", kOnce},               // 48 table and index operations
    {"RESTRUCTURETABLE", kOnce},          // 49
    {"REPAIRTABLE", kOnce},               // 50
    {"UPGRADETABLE", kOnce},              // 51
    {"EMPTYTABLE", kOnce},                // 52
    {"DELETETABLE", kOnce},               // 53
    {"RENAMETABLE", kOnce},               // 54
    {"OPTIMIZETABLE", kOnce},             // 55
    {"COPYTABLE", kOnce},                 // 56
    {"ADDPRIMARYINDEX", kOnce},           // 57
    {"ADDSECONDARYINDEX", kOnce},         // 58
    {"DELETEINDEX", kOnce},               // 59
    {"DELETEALLINDEXES", kOnce},          // 60
    {"SUPPRESSAUTOINC", kAgain},          // 61 a setting
    {"OPENBLOB", kOnce},                  // 62 BLOB values
    {"FREEBLOB", kOnce},                  // 63
    {"FREEALLBLOBS", kOnce},              // 64
    {"GETBLOB", kAgain},                  // 65 read
    {"PUTBLOB", kOnce},                   // 66
    {"TRUNCATEBLOB", kOnce},              // 67
    {"GETBLOBSIZE", kAgain},              // 68 query
    {"ADDEXPRFILTER", kOnce},             // 69 filters
    {"ADDCALLBACKFILTER", kOnce},         // 70
    {"DROPFILTER", kOnce},                // 71
    {"ACTIVATEFILTER", kOnce},            // 72
    {"DEACTIVATEFILTER", kOnce},          // 73
    {"GETFILTEROPTIMIZELEVEL", kAgain},   // 74 query
    {"CALLBACKRESPONSE", kOnce},          // 75 callback answers
    {"CREATESTMT", kOnce},                // 76 statements
    {"PREPARESTMT", kOnce},               // 77
    {"SETSTMTPARAMS", kAgain},            // 78 the values again, replacing the first
    {"EXECUTESTMT", kOnce},               // 79
    {"FREESTMT", kOnce},                  // 80
    {"SAVERESULT", kOnce},                // 81
    {"CONNECTPARAMS", kOnce},             // 82 the connection's own request
    {"BEGINBUFFERLOAD", kOnce},           // 83
    {"ENDBUFFERLOAD", kOnce},             // 84
    {"BEGINBUFFERSAVE", kOnce},           // 85
    {"ENDBUFFERSAVE", kOnce},             // 86
    {"GETUSERNAMES", kAgain},             // 87 server administration: queries ...
    {"ADDUSER", kOnce},                   // 88 ... and changes
    {"MODIFYUSER", kOnce},                // 89
    {"DELETEUSER", kOnce},                // 90
    {"GETUSER", kAgain},                  // 91
    {"ADDDB", kOnce},                     // 92
    {"MODIFYDB", kOnce},                  // 93
    {"DELETEDB", kOnce},                  // 94
    {"GETDB", kAgain},                    // 95
    {"GETDBUSERNAMES", kAgain},           // 96
    {"ADDDBUSER", kOnce},                 // 97
    {"MODIFYDBUSER", kOnce},              // 98
    {"DELETEDBUSER", kOnce},              // 99
    {"GETDBUSER", kAgain},                // 100
    {"MODIFYCONFIG", kOnce},              // 101
    {"GETCONFIG", kAgain},                // 102
    {"GETLOG", kAgain},                   // 103
    {"STARTSERVER", kOnce},               // 104
    {"STOPSERVER", kOnce},                // 105
    {"GETUPTIME", kAgain},                // 106
    {"GETMEMORYUSAGE", kAgain},           // 107
    {"GETMAINPORT", kAgain},              // 108
    {"GETADMINPORT", kAgain},             // 109
    {"GETSESSIONS", kAgain},              // 110
    {"GETCONNECTEDSESSIONS", kAgain},     // 111
    {"GETSESSIONINFO", kAgain},           // 112
    {"DISCONNECTSESSION", kOnce},         // 113
    {"REMOVESESSION", kOnce},             // 114
    {"IMPORTTABLE", kOnce},               // 115
    {"EXPORTTABLE", kOnce},               // 116 writes a file
    {nullptr, kOnce},                     // 117
    {nullptr, kOnce},                     // 118
    {nullptr, kOnce},                     // 119
    {"TEXTINDEXPARAMS", kAgain},          // 120 read
    {"BACKUPTABLE", kOnce},               // 121
    {"RESTORETABLE", kOnce},              // 122
    {"READRECORDBLOCK", kAgain},          // 123 reads from the position it carries
    {"CANCELRECORD", kOnce},              // 124
    {"GETMAINADDRESS", kAgain},           // 125
    {"GETADMINADDRESS", kAgain},          // 126
    {"GETSERVERNAME", kAgain},            // 127
    {"SETTORECBUF", kAgain},              // 128 absolute positioning
    {"READNEXTRECORDBLOCK", kAgain},      // 129 reads from the position they carry
    {"READPRIORRECORDBLOCK", kAgain},     // 130
    {"READFIRSTRECORDBLOCK", kAgain},     // 131
    {"READLASTRECORDBLOCK", kAgain},      // 132
    {"READABSOLUTERECORDBLOCK", kAgain},  // 133
    {"READBOOKMARKRECORDBLOCK", kAgain},  // 134
    {"REFRESHRECORDBLOCK", kAgain},       // 135
    {"ADDRECORDBLOCK", kOnce},            // 136 changes
    {"UPDATERECORDBLOCK", kOnce},         // 137
    {"DELETERECORDBLOCK", kOnce},         // 138
};
// Catches a missing or extra row, but not two rows in the wrong order. The last row is 138, so the
// table must have 139.
static_assert(std::size(kRequests) == kLastRequestCode + 1u);

// Shared by a missing parameter, a count that runs past the message and a number of the wrong
// width, so the error code alone doesn't tell them apart.
[[noreturn]] void RaiseOverrun() {
  RaiseEngineError(ORDO_UNCOMPRESS);
}

// Reading byte by byte works at any alignment and on any host byte order. Each byte is widened
// before its shift so that a top byte of 0x80 or more doesn't land in an int's sign bit. The
// caller must make sure that four bytes are there.
uint32_t ReadU32At(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The inverse of ReadU32At: 0x01020304 is stored as 04 03 02 01.
void WriteU32At(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Accepts only a parameter of exactly the type's width. A longer one is refused too, because
// GetParam answers the full size although it copies no more than sizeof(T) bytes.
template <class T>
T GetNumber(TReplyParams& reply) {
  uint8_t bytes[sizeof(T)] = {};
  if (reply.GetParam(bytes, sizeof(T)) != sizeof(T)) RaiseOverrun();
  uint64_t value = 0;
  // Runs from the last byte, the highest, down to the first: for 2C 01 the value is 1 and then 1 *
  // 256 + 44 = 300.
  for (size_t i = sizeof(T); i-- > 0;) value = (value << 8) | bytes[i];
  return static_cast<T>(value);
}

// The type of value fixes the width on the wire, so the reader must ask for the same type. A
// negative number keeps its two's complement bits: -2 as int64_t goes out as FE and seven FF
// bytes.
template <class T>
void PutNumber(TRequestParams& request, T value) {
  uint8_t bytes[sizeof(T)];
  const auto bits = static_cast<uint64_t>(value);
  for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
  request.PutParam(bytes, sizeof(T));
}

}  // namespace

std::string RequestCodeName(uint16_t code) {
  // The range test must come first because it guards the index. An unnamed row has to be caught as
  // well, since a null pointer can't be appended to a string.
  if (code > kLastRequestCode || kRequests[code].Name == nullptr) return {};
  return std::string("REQUEST_") + kRequests[code].Name;
}

std::string ErrorCodeName(uint16_t code) {
  if (code == ORDO_NONE) return "ORDO_NONE";
  // The table itself: the callback code has a name but no message of its own.
  for (const TEngineErrorInfo& row : EngineErrorTable()) {
    if (row.Code == code) return row.Name;
  }
  // A code without a row gives an empty name, not an error.
  return {};
}

// Codes past the table and unnamed rows count as not repeatable.
bool IsRepeatableRequest(uint16_t code) {
  return code <= kLastRequestCode && kRequests[code].Repeatable;
}

// Makes the buffer at least size bytes long and never shrinks it, so its size can exceed the
// current message; the owners track the message's end in length_. Growth may move the bytes, which
// ends earlier pointers into the buffer. The ceiling limits only the spare room and refuses
// nothing.
void GrowMessageBuffer(std::vector<uint8_t>& buffer, size_t size, size_t ceiling) {
  if (size <= buffer.size()) return;
  if (size > buffer.capacity()) {
    // Rounds up to whole steps so that a message growing by small parameters doesn't reallocate
    // for each one. If the step were 1000, 2500 bytes would take 2 + 1 = 3 steps, or 3000 bytes.
    const size_t steps = size / kMessageBufferStep + (size % kMessageBufferStep != 0);
    // Falls back to the bare size when the multiplication would overflow size_t.
    size_t capacity = steps > SIZE_MAX / kMessageBufferStep ? size : steps * kMessageBufferStep;
    // The spare room stops at the ceiling, but the capacity never drops below size: in the same
    // example a ceiling of 2600 gives 2600, and one of 2000 gives 2500.
    capacity = std::min(capacity, std::max(size, ceiling));
    // reserve allocates exactly what it is asked; resize alone may double.
    buffer.reserve(capacity);
  }
  buffer.resize(size);
}

// ---------------------------------------------------------------------------
// Requests
// ---------------------------------------------------------------------------

void TRequestFrame::Begin(uint16_t code) {
  code_ = code;
  finished_ = false;
  once_ = false;
  GrowMessageBuffer(bytes_, kRequestHeaderSize);
  // Parameters start behind the space kept for the header, which Finish fills in. Resetting the
  // length drops the previous request's parameters while its memory is reused.
  length_ = kRequestHeaderSize;
}

void TRequestFrame::Put(const void* data, uint32_t count) {
  // The sum is made in 64 bits because 32 could wrap: a length of 4294967290 plus 4 plus 10 would
  // come out as 8 and pass. The test precedes any change, so a refused parameter leaves the frame
  // as it was.
  if (uint64_t(length_) + 4 + count > std::numeric_limits<uint32_t>::max()) {
    RaiseEngineError(ORDO_INTERNALLIMIT);
  }
  GrowMessageBuffer(bytes_, size_t(length_) + 4 + count);
  WriteU32At(bytes_.data() + length_, count);
  // An empty parameter is just its count of zero; skipping the copy lets data be null then.
  if (count > 0) std::memcpy(bytes_.data() + length_ + 4, data, count);
  length_ += 4 + count;
}

// Call it once per Begin, after the last Put: a second compressing call would pack the already
// packed body.
void TRequestFrame::Finish(bool compress) {
  if (compress) {
    // Only the body is packed, into a separate buffer because the source is still being read; the
    // header stays plain.
    CompressBuffer(bytes_.data() + kRequestHeaderSize, length_ - kRequestHeaderSize, packed_);
    // Packed data can be larger than its source, so the length limit and the buffer's size are
    // both checked again.
    if (packed_.size() + kRequestHeaderSize > std::numeric_limits<uint32_t>::max()) {
      RaiseEngineError(ORDO_INTERNALLIMIT);
    }
    GrowMessageBuffer(bytes_, kRequestHeaderSize + packed_.size());
    if (!packed_.empty()) {
      std::memcpy(bytes_.data() + kRequestHeaderSize, packed_.data(), packed_.size());
    }
    length_ = kRequestHeaderSize + static_cast<uint32_t>(packed_.size());
  }
  // Written last because the lengths are known only now. TotalLength counts the header and
  // BodyLength doesn't; after compression both describe the packed body. The struct is copied as
  // it lies in memory, so its layout is the wire format.
  TRequestHeader header{};
  header.TotalLength = length_;
  header.Code = code_;
  header.BodyLength = length_ - kRequestHeaderSize;
  std::memcpy(bytes_.data(), &header, kRequestHeaderSize);
  finished_ = true;
}

// ---------------------------------------------------------------------------
// Replies
// ---------------------------------------------------------------------------

uint8_t* TReplyMessage::Prepare(uint32_t totalLength, size_t ceiling) {
  // The caller writes totalLength bytes, header included, through the returned pointer, which
  // holds only until the buffer is next grown or released.
  GrowMessageBuffer(bytes_, totalLength, ceiling);
  length_ = totalLength;
  // Placed at the end so that no parameter can be taken from bytes not yet filled in; reading has
  // to wait until the position is moved back.
  position_ = totalLength;
  return bytes_.data();
}

void TReplyMessage::Keep(const TReplyMessage& other) {
  // Copies the message's own length, not the whole buffer, which may be longer. The other
  // message's reading position isn't taken over, so the copy is read from its start.
  GrowMessageBuffer(bytes_, other.length_);
  if (other.length_ > 0) std::memcpy(bytes_.data(), other.bytes_.data(), other.length_);
  length_ = other.length_;
  Rewind();
}

void TReplyMessage::Release() {
  // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
  std::vector<uint8_t>().swap(bytes_);
  length_ = 0;
  position_ = kRequestHeaderSize;
}

uint16_t TReplyMessage::Code() const {
  // A message too short for a header has no code to read and answers 0. Otherwise the code sits
  // behind the four-byte total length, low byte first: 34 12 is 0x1234.
  if (length_ < kRequestHeaderSize) return 0;
  return static_cast<uint16_t>(bytes_[4] | bytes_[5] << 8);
}

// The view points into the message's buffer without copying, so it must be used before Prepare,
// Keep or Release touches that buffer.
std::basic_string_view<uint8_t> TReplyMessage::TakeParam() {
  if (!HasParam()) RaiseOverrun();
  const uint32_t count = ReadU32At(bytes_.data() + position_);
  // The count comes from the server and is tested in 64 bits so that a huge one can't wrap. At
  // position 10 of a 19-byte message, a count of 5 ends exactly at 19 and passes, while 9 would
  // end at 23 and raises. The position moves only after the test.
  if (uint64_t(position_) + 4 + count > length_) RaiseOverrun();
  const uint8_t* start = bytes_.data() + position_ + 4;
  position_ += 4 + count;
  return {start, count};
}

// Takes the whole parameter even when destination is smaller; the rest can't be fetched by a
// second call. An answer above capacity tells the caller that the bytes were cut.
uint32_t TReplyMessage::GetParam(void* destination, uint32_t capacity) {
  const std::basic_string_view<uint8_t> param = TakeParam();
  const size_t n = std::min<size_t>(capacity, param.size());
  if (n > 0) std::memcpy(destination, param.data(), n);
  return static_cast<uint32_t>(param.size());
}

uint32_t TReplyMessage::NextParamSize() {
  // Peeks by taking the parameter and putting the position back. If TakeParam raises, the position
  // hasn't moved, so nothing needs restoring.
  const uint32_t keep = position_;
  const uint32_t count = static_cast<uint32_t>(TakeParam().size());
  position_ = keep;
  return count;
}

uint32_t TReplyMessage::SkipParam() {
  return static_cast<uint32_t>(TakeParam().size());
}

// ---------------------------------------------------------------------------
// Parameters
// ---------------------------------------------------------------------------

void PutRequestU8(TRequestParams& request, uint8_t value) {
  PutNumber(request, value);
}
void PutRequestU16(TRequestParams& request, uint16_t value) {
  PutNumber(request, value);
}
void PutRequestU32(TRequestParams& request, uint32_t value) {
  PutNumber(request, value);
}
void PutRequestI64(TRequestParams& request, int64_t value) {
  PutNumber(request, value);
}
void PutRequestText(TRequestParams& request, std::string_view text) {
  // The length travels as the parameter's count, so no terminating zero is sent.
  request.PutParam(text.data(), static_cast<uint32_t>(text.size()));
}

uint8_t GetReplyU8(TReplyParams& reply) {
  return GetNumber<uint8_t>(reply);
}
uint16_t GetReplyU16(TReplyParams& reply) {
  return GetNumber<uint16_t>(reply);
}
uint32_t GetReplyU32(TReplyParams& reply) {
  return GetNumber<uint32_t>(reply);
}
int64_t GetReplyI64(TReplyParams& reply) {
  return GetNumber<int64_t>(reply);
}
bool GetReplyBool(TReplyParams& reply) {
  // Any nonzero byte counts as true, but the parameter must still be exactly one byte.
  return GetNumber<uint8_t>(reply) != 0;
}
std::string GetReplyText(TReplyParams& reply) {
  char text[kMaxReplyText];
  const uint32_t count = reply.GetParam(text, kMaxReplyText);
  // GetParam answers the full length even for a text that was cut, so the minimum keeps the string
  // from reading past the array. Longer texts are shortened to kMaxReplyText bytes without an
  // error, and zero bytes inside a text are kept.
  return std::string(text, std::min(count, kMaxReplyText));
}

}  // namespace ordo
