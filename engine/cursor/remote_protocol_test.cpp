// The protocol's tables and message buffers: request names and the
// repeatable-request table entry by entry, error names, frames built against
// hand-made golden bytes, bounded reply reading and buffer growth.
#include "engine/cursor/remote_protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "engine/cursor/testing/fake_table_server.h"
#include "engine/cursor/testing/remote_fixture.h"
#include "engine/storage/testing/storage_fakes.h"

namespace ordo {
namespace {

using test::ErrorCodeOf;
using test::Frame;
using test::LeI64;
using test::LeU16;
using test::LeU32;
using test::LeU8;

// Every request code's name and whether it may be sent again after a lost
// connection.
struct TCodeRow {
  // Must equal the row's position in kCodes, which the test asserts row by row.
  uint16_t Code;
  // Empty for a code that has no name, matching what RequestCodeName answers for it.
  const char* Name;
  bool Repeatable;
};

// Rows stand in code order from 0 without gaps, so 117, 118 and 119 keep placeholder rows with an
// empty name and false. Codes are written as plain numbers rather than REQUEST_ constants, which
// keeps the expected values independent of the header.
const TCodeRow kCodes[] = {
    {0, "REQUEST_RECONNECT", false},
    {1, "REQUEST_LOGIN", false},
    {2, "REQUEST_LOGOUT", true},
    {3, "REQUEST_SESSIONPARAMS", true},
    {4, "REQUEST_GETTABLENAMES", true},
    {5, "REQUEST_OPENDATADIR", false},
    {6, "REQUEST_CLOSEDATADIR", false},
    {7, "REQUEST_ADDPASSWORD", true},
    {8, "REQUEST_DELPASSWORD", true},
    {9, "REQUEST_DELALLPASSWORDS", true},
    {10, "REQUEST_GETDBNAMES", true},
    {11, "REQUEST_STARTTXN", false},
    {12, "REQUEST_COMMITTXN", false},
    {13, "REQUEST_ROLLBACKTXN", false},
    {14, "REQUEST_CREATECURSOR", false},
    {15, "REQUEST_OPENCURSOR", false},
    {16, "REQUEST_CLOSECURSOR", false},
    {17, "REQUEST_CLONECURSOR", false},
    {18, "REQUEST_FREECURSOR", false},
    {19, "REQUEST_SETINDEXNAME", true},
    {20, "REQUEST_SETTOBEGIN", true},
    {21, "REQUEST_SETTOEND", true},
    {22, "REQUEST_SETTORECNO", true},
    {23, "REQUEST_SETTOCURSOR", true},
    {24, "REQUEST_GETCURRECORD", true},
    {25, "REQUEST_CLONECURRECORD", true},
    {26, "REQUEST_GETNEXTRECORD", true},
    {27, "REQUEST_GETPRIORRECORD", true},
    {28, "REQUEST_APPENDRECORD", false},
    {29, "REQUEST_MODIFYRECORD", false},
    {30, "REQUEST_DELETERECORD", false},
    {31, "REQUEST_FLUSHBUFFERS", true},
    {32, "REQUEST_FLUSHOSBUFFERS", true},
    {33, "REQUEST_REFRESH", true},
    {34, "REQUEST_SETTOBOOKMARK", true},
    {35, "REQUEST_FIND", true},
    {36, "REQUEST_SETRANGE", true},
    {37, "REQUEST_RESETRANGE", true},
    {38, "REQUEST_TABLEISLOCKED", true},
    {39, "REQUEST_RECORDISLOCKED", true},
    {40, "REQUEST_WRITELOCKTABLE", false},
    {41, "REQUEST_WRITEUNLOCKTABLE", false},
    {42, "REQUEST_WRITEUNLOCKRECORD", false},
    {43, "REQUEST_LOCKSEMAPHORE", false},
    {44, "REQUEST_UNLOCKSEMAPHORE", false},
    {45, "REQUEST_GETDATAHEADER", true},
    {46, "REQUEST_TABLEEXISTS", true},
    {47, "REQUEST_PROGRESSCALLBACK", false},
    {48, "REQUEST_CREATETABLE", false},
    {49, "REQUEST_RESTRUCTURETABLE", false},
    {50, "REQUEST_REPAIRTABLE", false},
    {51, "REQUEST_UPGRADETABLE", false},
    {52, "REQUEST_EMPTYTABLE", false},
    {53, "REQUEST_DELETETABLE", false},
    {54, "REQUEST_RENAMETABLE", false},
    {55, "REQUEST_OPTIMIZETABLE", false},
    {56, "REQUEST_COPYTABLE", false},
    {57, "REQUEST_ADDPRIMARYINDEX", false},
    {58, "REQUEST_ADDSECONDARYINDEX", false},
    {59, "REQUEST_DELETEINDEX", false},
    {60, "REQUEST_DELETEALLINDEXES", false},
    {61, "REQUEST_SUPPRESSAUTOINC", true},
    {62, "REQUEST_OPENBLOB", false},
    {63, "REQUEST_FREEBLOB", false},
    {64, "REQUEST_FREEALLBLOBS", false},
    {65, "REQUEST_GETBLOB", true},
    {66, "REQUEST_PUTBLOB", false},
    {67, "REQUEST_TRUNCATEBLOB", false},
    {68, "REQUEST_GETBLOBSIZE", true},
    {69, "REQUEST_ADDEXPRFILTER", false},
    {70, "REQUEST_ADDCALLBACKFILTER", false},
    {71, "REQUEST_DROPFILTER", false},
    {72, "REQUEST_ACTIVATEFILTER", false},
    {73, "REQUEST_DEACTIVATEFILTER", false},
    {74, "REQUEST_GETFILTEROPTIMIZELEVEL", true},
    {75, "REQUEST_CALLBACKRESPONSE", false},
    {76, "REQUEST_CREATESTMT", false},
    {77, "REQUEST_PREPARESTMT", false},
    {78, "REQUEST_SETSTMTPARAMS", true},
    {79, "REQUEST_EXECUTESTMT", false},
    {80, "REQUEST_FREESTMT", false},
    {81, "REQUEST_SAVERESULT", false},
    {82, "REQUEST_CONNECTPARAMS", false},
    {83, "REQUEST_BEGINBUFFERLOAD", false},
    {84, "REQUEST_ENDBUFFERLOAD", false},
    {85, "REQUEST_BEGINBUFFERSAVE", false},
    {86, "REQUEST_ENDBUFFERSAVE", false},
    {87, "REQUEST_GETUSERNAMES", true},
    {88, "REQUEST_ADDUSER", false},
    {89, "REQUEST_MODIFYUSER", false},
    {90, "REQUEST_DELETEUSER", false},
    {91, "REQUEST_GETUSER", true},
    {92, "REQUEST_ADDDB", false},
    {93, "REQUEST_MODIFYDB", false},
    {94, "REQUEST_DELETEDB", false},
    {95, "REQUEST_GETDB", true},
    {96, "REQUEST_GETDBUSERNAMES", true},
    {97, "REQUEST_ADDDBUSER", false},
    {98, "REQUEST_MODIFYDBUSER", false},
    {99, "REQUEST_DELETEDBUSER", false},
    {100, "REQUEST_GETDBUSER", true},
    {101, "REQUEST_MODIFYCONFIG", false},
    {102, "REQUEST_GETCONFIG", true},
    {103, "REQUEST_GETLOG", true},
    {104, "REQUEST_STARTSERVER", false},
    {105, "REQUEST_STOPSERVER", false},
    {106, "REQUEST_GETUPTIME", true},
    {107, "REQUEST_GETMEMORYUSAGE", true},
    {108, "REQUEST_GETMAINPORT", true},
    {109, "REQUEST_GETADMINPORT", true},
    {110, "REQUEST_GETSESSIONS", true},
    {111, "REQUEST_GETCONNECTEDSESSIONS", true},
    {112, "REQUEST_GETSESSIONINFO", true},
    {113, "REQUEST_DISCONNECTSESSION", false},
    {114, "REQUEST_REMOVESESSION", false},
    {115, "REQUEST_IMPORTTABLE", false},
    {116, "REQUEST_EXPORTTABLE", false},
    {117, "", false},
    {118, "", false},
    {119, "", false},
    {120, "REQUEST_TEXTINDEXPARAMS", true},
    {121, "REQUEST_BACKUPTABLE", false},
    {122, "REQUEST_RESTORETABLE", false},
    {123, "REQUEST_READRECORDBLOCK", true},
    {124, "REQUEST_CANCELRECORD", false},
    {125, "REQUEST_GETMAINADDRESS", true},
    {126, "REQUEST_GETADMINADDRESS", true},
    {127, "REQUEST_GETSERVERNAME", true},
    {128, "REQUEST_SETTORECBUF", true},
    {129, "REQUEST_READNEXTRECORDBLOCK", true},
    {130, "REQUEST_READPRIORRECORDBLOCK", true},
    {131, "REQUEST_READFIRSTRECORDBLOCK", true},
    {132, "REQUEST_READLASTRECORDBLOCK", true},
    {133, "REQUEST_READABSOLUTERECORDBLOCK", true},
    {134, "REQUEST_READBOOKMARKRECORDBLOCK", true},
    {135, "REQUEST_REFRESHRECORDBLOCK", true},
    {136, "REQUEST_ADDRECORDBLOCK", false},
    {137, "REQUEST_UPDATERECORDBLOCK", false},
    {138, "REQUEST_DELETERECORDBLOCK", false},
};

TEST(RemoteProtocolTest, EveryRequestCodeHasItsNameAndRepeatClass) {
  // Codes 0 to 138 make 139 rows. A new request code needs a row at the end and a new count here.
  ASSERT_EQ(std::size(kCodes), 139u);
  for (size_t i = 0; i < std::size(kCodes); ++i) {
    const TCodeRow& row = kCodes[i];
    SCOPED_TRACE(row.Code);
    // ASSERT rather than EXPECT: once a row is missing or misplaced, the rows after it are shifted
    // too and would only add noise, so the test stops at the first one.
    ASSERT_EQ(row.Code, i);
    EXPECT_EQ(RequestCodeName(row.Code), row.Name);
    EXPECT_EQ(IsRepeatableRequest(row.Code), row.Repeatable);
  }
  // 139 is the first code past the table and 65535 the largest a uint16_t holds; codes out of
  // range must give an empty name and must not be repeatable.
  for (uint16_t code : {139, 200, 65535}) {
    EXPECT_EQ(RequestCodeName(code), "");
    EXPECT_FALSE(IsRepeatableRequest(code));
  }
  // The constants are the table's codes.
  EXPECT_EQ(REQUEST_CALLBACKRESPONSE, 75);
  // The loop above compares numbers only, so these lines tie some constants to them: 120 is the
  // first code after the unnamed 117 to 119, and 138 is the last.
  EXPECT_EQ(REQUEST_CONNECTPARAMS, 82);
  EXPECT_EQ(REQUEST_TEXTINDEXPARAMS, 120);
  EXPECT_EQ(REQUEST_DELETERECORDBLOCK, 138);
}

TEST(RemoteProtocolTest, ErrorCodeNamesComeFromTheEngineTable) {
  EXPECT_EQ(ErrorCodeName(0), "ORDO_NONE");
  EXPECT_EQ(ErrorCodeName(11276), "ORDO_REMOTECOMMLOST");
  EXPECT_EQ(ErrorCodeName(11284), "ORDO_REMOTECALLBACK");
  EXPECT_EQ(ErrorCodeName(15002), "ORDO_UNCOMPRESS");
  EXPECT_EQ(ErrorCodeName(10258), "ORDO_RECLOCKFAILED");
  // Unnamed codes give an empty string, not an error. 11277 directly follows the named 11276, so a
  // lookup that settled for the nearest entry would fail here.
  EXPECT_EQ(ErrorCodeName(1), "");
  EXPECT_EQ(ErrorCodeName(11277), "");
}

// The length is passed explicitly because messages contain zero bytes, at which a plain C string
// would end. Call it only after Finish, which writes the header.
std::string Bytes(const TRequestFrame& frame) {
  return std::string(reinterpret_cast<const char*>(frame.Data()), frame.Length());
}

TEST(RemoteProtocolTest, FramesMatchTheirHandMadeBytes) {
  TRequestFrame frame;
  // No parameters: the header alone, total 10, body 0.
  frame.Begin(REQUEST_DELALLPASSWORDS);
  frame.Finish(false);
  // The literal needs its explicit length of 10 for the same reason: it holds zero bytes from the
  // second one on.
  EXPECT_EQ(Bytes(frame), std::string("\x0a\x00\x00\x00\x09\x00\x00\x00\x00\x00", 10));
  // A parameter of count 0 is its four count bytes.
  frame.Begin(REQUEST_ADDPASSWORD);
  frame.Put("", 0);
  frame.Finish(false);
  // Total 10 + 4 = 14 (0x0e), code 7, body length 4, then the count 0. An empty parameter
  // therefore still takes four bytes and differs from having no parameter.
  EXPECT_EQ(Bytes(frame), std::string("\x0e\x00\x00\x00\x07\x00\x04\x00\x00\x00"
                                      "\x00\x00\x00\x00",
                                      14));
  // Numbers little-endian in their width, texts as their characters.
  frame.Begin(REQUEST_SESSIONPARAMS);
  // With its 4-byte count in front of each value, the body is 5 + 6 + 8 + 12 + 9 = 40 bytes and
  // the message 50.
  PutRequestU8(frame, 1);
  PutRequestU16(frame, 0x0102);
  PutRequestU32(frame, 0x01020304);
  PutRequestI64(frame, -2);
  PutRequestText(frame, "Datos");
  frame.Finish(false);
  EXPECT_EQ(Bytes(frame),
            Frame(3, {LeU8(1), LeU16(0x0102), LeU32(0x01020304), LeI64(-2), "Datos"}));
  // The same message once more with the numbers spelled out as bytes, so a mistake shared by the
  // Le helpers and the frame code cannot cancel out. -2 in two's complement is fe followed by
  // seven ff bytes.
  EXPECT_EQ(Bytes(frame), Frame(3, {"\x01", std::string("\x02\x01", 2), "\x04\x03\x02\x01",
                                    std::string("\xfe\xff\xff\xff\xff\xff\xff\xff", 8), "Datos"}));
  // Compressed: the whole body deflated at level 9, the header counting the
  // compressed bytes.
  frame.Begin(REQUEST_SESSIONPARAMS);
  PutRequestU8(frame, 1);
  PutRequestText(frame, std::string(300, 'a'));
  frame.Finish(true);
  // Byte equality holds only while both sides deflate the same body with the same settings;
  // another compression level in Finish could break it although the data still unpacked correctly.
  EXPECT_EQ(Bytes(frame), Frame(3, {LeU8(1), std::string(300, 'a')}, true));
  // Uncompressed, the message would be 10 + 5 + 304 = 319 bytes, so a length under 100 shows that
  // the body really was packed.
  EXPECT_LT(frame.Length(), 100u);
}

TEST(RemoteProtocolTest, BuffersGrowInStepsWithinTheirCeilingAndNeverShrink) {
  std::vector<uint8_t> buffer;
  GrowMessageBuffer(buffer, 10);
  EXPECT_EQ(buffer.capacity(), 32768u);
  // One byte more than a single step holds, so the capacity rises to two steps, 65536.
  GrowMessageBuffer(buffer, 32769);
  EXPECT_EQ(buffer.capacity(), 65536u);
  GrowMessageBuffer(buffer, 100);
  // Size stays at the earlier request of 32769: a smaller request leaves both size and capacity
  // alone, and size follows the bytes asked for rather than the rounded capacity.
  EXPECT_EQ(buffer.size(), 32769u);
  EXPECT_EQ(buffer.capacity(), 65536u);
  // A ceiling below the next step: no byte past it.
  std::vector<uint8_t> capped;
  // 40000 would round up to 65536, but the ceiling trims the rounding to 50000.
  GrowMessageBuffer(capped, 40000, 50000);
  EXPECT_EQ(capped.capacity(), 50000u);
  // The ceiling limits only the spare room. A request above it is still met, at exactly its own
  // size: max(60000, 50000) = 60000.
  GrowMessageBuffer(capped, 60000, 50000);
  EXPECT_EQ(capped.capacity(), 60000u);

  TRequestFrame frame;
  frame.Begin(REQUEST_PUTBLOB);
  // The temporary string lives until the end of this statement, long enough for Put to copy from
  // it. The message is 10 + 4 + 70000 = 70014 bytes, more than two steps (65536), hence three.
  frame.Put(std::string(70000, 'x').data(), 70000);
  frame.Finish(false);
  EXPECT_EQ(frame.Capacity(), 3u * 32768);
  // Reusing the frame for a 10-byte message must reset its length but keep the large buffer.
  frame.Begin(REQUEST_LOGOUT);
  frame.Finish(false);
  EXPECT_EQ(frame.Length(), 10u);
  EXPECT_EQ(frame.Capacity(), 3u * 32768);
}

TEST(RemoteProtocolTest, ReplyParametersAreReadOnlyWhollyInsideTheReply) {
  // 513 is 0x0201, whose two bytes differ, so reading them in the wrong order would give 258 and
  // be noticed.
  TReplyMessage reply = test::ReplyOf(Frame(0, {LeU16(513), "Temas", std::string(300, 'n'), ""}));
  EXPECT_EQ(reply.Code(), 0);
  EXPECT_EQ(GetReplyU16(reply), 513);
  // The next parameter's size is told without taking it.
  EXPECT_EQ(reply.NextParamSize(), 5u);
  EXPECT_EQ(reply.NextParamSize(), 5u);
  char small[3] = {};
  // A destination smaller than the parameter gets its room's worth; the
  // count tells the whole.
  EXPECT_EQ(reply.GetParam(small, 3), 5u);
  // GetParam adds no terminator, so the string is built with a length.
  EXPECT_EQ(std::string(small, 3), "Tem");
  // This read starts at the 300-character text, which shows that the short GetParam before it
  // passed over all five bytes of "Temas". The text is cut to 255, yet its remaining 45 characters
  // are passed over too, or the empty parameter would not come next.
  EXPECT_EQ(GetReplyText(reply), std::string(255, 'n'));
  // The empty parameter still has its four count bytes in the reply, so it counts as a further
  // parameter.
  EXPECT_TRUE(reply.HasParam());
  EXPECT_EQ(reply.SkipParam(), 0u);
  EXPECT_FALSE(reply.HasParam());
  EXPECT_EQ(reply.Remaining(), 0u);
  // Past the end: 15002, even with room to spare.
  char room[64];
  EXPECT_EQ(ErrorCodeOf([&] { reply.GetParam(room, sizeof room); }), ORDO_UNCOMPRESS);

  // A count that runs past the end raises and leaves the position alone.
  std::string cut = Frame(0, {"abcdef"});
  // The full message is 10 + 4 + 6 = 20 bytes. Cut to 18, it still announces a count of 6 with
  // only 4 bytes behind it.
  cut.resize(cut.size() - 2);
  // Sets the total length in the header to 18, so that the parameter's count, not the total, is
  // what runs past the end.
  cut.replace(0, 4, LeU32(static_cast<uint32_t>(cut.size())));
  TReplyMessage shortReply = test::ReplyOf(cut);
  EXPECT_EQ(ErrorCodeOf([&] { shortReply.SkipParam(); }), ORDO_UNCOMPRESS);
  EXPECT_EQ(ErrorCodeOf([&] { shortReply.NextParamSize(); }), ORDO_UNCOMPRESS);
  // 18 - 10 = 8: after two failed calls the position is still just behind the header.
  EXPECT_EQ(shortReply.Remaining(), 8u);
  // A count of 2^32 - 1 is no allocation and no wrap-around.
  TReplyMessage huge = test::ReplyOf(test::RawFrame(18, 0, 8, LeU32(0xFFFFFFFF) + "abcd"));
  // The parameter's bytes would start at offset 14. In 32-bit arithmetic 14 + 0xFFFFFFFF wraps to
  // 13, which would seem to fit in 18 bytes, so the bounds check has to work in a wider type or by
  // subtraction.
  EXPECT_EQ(ErrorCodeOf([&] { huge.GetParam(room, sizeof room); }), ORDO_UNCOMPRESS);
  // A number whose parameter has another width is refused.
  TReplyMessage wide = test::ReplyOf(Frame(0, {LeU32(1)}));
  // The value 1 would fit in 16 bits; the refusal depends on the parameter's width of 4 bytes, not
  // on its value.
  EXPECT_EQ(ErrorCodeOf([&] { GetReplyU16(wide); }), ORDO_UNCOMPRESS);
}

TEST(RemoteProtocolTest, AKeptReplyIsACopyReadFromItsStart) {
  TReplyMessage reply = test::ReplyOf(Frame(0, {LeU32(9), "uno"}));
  // Moves the read position past the first parameter, so that reading 9 again from the kept reply
  // proves that Keep rewinds.
  EXPECT_EQ(GetReplyU32(reply), 9u);
  TReplyMessage kept;
  kept.Keep(reply);
  // Replaces the source reply. The kept one must go on reading its old parameters, which it can do
  // only with bytes of its own.
  reply = test::ReplyOf(Frame(8706, {}));
  EXPECT_EQ(GetReplyU32(kept), 9u);
  EXPECT_EQ(GetReplyText(kept), "uno");
  EXPECT_EQ(ErrorCodeOf([&] { kept.SkipParam(); }), ORDO_UNCOMPRESS);
  kept.Release();
  EXPECT_EQ(kept.Length(), 0u);
  // With length 0 no count can fit, so a released reply reports no parameter instead of reading
  // freed bytes.
  EXPECT_FALSE(kept.HasParam());
}

}  // namespace
}  // namespace ordo
