// Record reads and navigation of a remote cursor against the scripted fake
// server: the exact request of each operation (compressed and not), its
// reply read into the caller's buffer and the cursor's position, the
// read-ahead store of next and prior reads, clones and cursor sync, and
// what a lost connection or a broken reply leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/remote_backend.h"
#include "engine/cursor/testing/remote_cursor_script.h"
#include "engine/storage/testing/storage_fakes.h"

namespace ordo {
namespace {

using test::ErrorCodeOf;
using test::Join;
using test::LeU16;
using test::LeU32;
using test::LeU8;
using test::TPosition;
using test::TRemoteCursorScript;

// Turns the buffer into the string type that the script's records use, so one comparison checks
// the length and each byte, embedded zeros included.
std::string Bytes(const std::vector<uint8_t>& buffer) {
  return std::string(buffer.begin(), buffer.end());
}

// Built with the count constructor, because a string made from a literal would end at its first
// zero byte.
std::string Zeros(size_t n) {
  return std::string(n, '\0');
}

// In physical order: logical number, record n (the bookmark), BOF, EOF.
TPosition At(uint32_t logical, uint32_t n, bool bof = false, bool eof = false) {
  // The bookmark is the physical number itself in encoded form: At(2, 6) has logical number 2,
  // physical number 6 and the bookmark LeU32(6). The tests can therefore name a bookmark by its
  // record number.
  TPosition position{.Logical = logical, .Physical = n, .Bof = bof, .Eof = eof};
  position.Bookmark = LeU32(n);
  return position;
}

// Where a fresh cursor stands: before the first record, physical order.
const TPosition kFirst = At(0, 0, true);
// The logical number (2) and the physical one (6) differ on purpose: a read that mixed up the two
// would fail the checks for 6.
const TPosition kOnSix = At(2, 6);
// Past the end there is no record, so the physical number and the bookmark are 0 while the logical
// number is 4.
const TPosition kAfterLast = At(4, 0, false, true);
// Both flags set at once, the position that goes with ORDO_NOCURRREC in the cases below.
const TPosition kEmpty = At(0, 0, true, true);

// One request of an open cursor: its parameters after the handle, the
// reply's items, and the call with what it must leave.
struct TRequestCase {
  const char* Name;
  uint16_t Code;
  // Functions instead of ready values, because the records and their size come from the script
  // object, and each run builds a new one.
  std::function<std::vector<std::string>(const TRemoteCursorScript&)> Params;
  std::function<std::vector<std::string>(const TRemoteCursorScript&)> ReplyItems;
  std::function<void(const TRemoteCursorScript&, TDataCursor&)> Call;
};

// Each case starts on a cursor just opened at kFirst, so a request that carries a position carries
// that one. The reply then moves the cursor, mostly to kOnSix, which shows that the position block
// was read and not merely skipped.
std::vector<TRequestCase> RequestCases() {
  using S = const TRemoteCursorScript&;
  return {
      {"current record into the buffer", REQUEST_GETCURRECORD,
       [](S f) {
         return Join(kFirst.Params(), {f.Record('a'), LeU8(0)});
       },
       [](S f) { return Join(Join({LeU16(0)}, kOnSix.Items()), {f.Record('r')}); },
       [](S f, TDataCursor& cursor) {
         // The caller's record goes to the server as it is.
         std::string sent = f.Record('a');
         // The buffer is both input and output: it goes out holding record a and must come back
         // holding record r.
         std::vector<uint8_t> buffer(sent.begin(), sent.end());
         EXPECT_EQ(cursor.GetCurrentRecord(buffer.data(), false), ORDO_NONE);
         EXPECT_EQ(Bytes(buffer), f.Record('r'));
         EXPECT_EQ(cursor.GetPhysicalRecordNumber(), 6u);
         EXPECT_EQ(cursor.GetEditLockedRecord(), 0u);
       }},
      {"current record without a buffer", REQUEST_GETCURRECORD,
       [](S) {
         // A null buffer still sends its item, with length zero, so the lock flag keeps its place
         // in the request. The reply here has no record item, and ReadRecordReply asks for none
         // when there is no buffer.
         return Join(kFirst.Params(), {"", LeU8(0)});
       },
       [](S) { return Join({LeU16(0)}, kOnSix.Items()); },
       [](S, TDataCursor& cursor) {
         EXPECT_EQ(cursor.GetCurrentRecord(nullptr, false), ORDO_NONE);
         EXPECT_EQ(cursor.GetPhysicalRecordNumber(), 6u);
       }},
      {"current record where there is none", REQUEST_GETCURRECORD,
       [](S f) {
         return Join(kFirst.Params(), {f.Record('a'), LeU8(0)});
       },
       [](S) { return Join({LeU16(ORDO_NOCURRREC)}, kEmpty.Items()); },
       [](S f, TDataCursor& cursor) {
         // The reply ends after the position block. ReadRecordReply must not look for a record
         // item when the result is an error; it clears the buffer instead, so record a does not
         // survive in it.
         std::string sent = f.Record('a');
         std::vector<uint8_t> buffer(sent.begin(), sent.end());
         EXPECT_EQ(cursor.GetCurrentRecord(buffer.data(), false), ORDO_NOCURRREC);
         EXPECT_EQ(Bytes(buffer), Zeros(f.RecordSize()));
         EXPECT_TRUE(cursor.GetBOF() && cursor.GetEOF());
       }},
      {"current record locked for an edit", REQUEST_GETCURRECORD,
       [](S f) {
         return Join(kFirst.Params(), {f.Record('a'), LeU8(1)});
       },
       [](S f) { return Join(Join({LeU16(0)}, kOnSix.Items()), {f.Record('a')}); },
       [](S f, TDataCursor& cursor) {
         std::string sent = f.Record('a');
         std::vector<uint8_t> buffer(sent.begin(), sent.end());
         // LockRecord runs after the reply's position has been read, so it books record 6, where
         // the server put the cursor, and not the number 0 that the request carried.
         EXPECT_EQ(cursor.GetCurrentRecord(buffer.data(), true), ORDO_NONE);
         // The server holds the lock; the cursor and its table keep the
         // books (the close releases it on the server: no unlock request).
         EXPECT_EQ(cursor.GetEditLockedRecord(), 6u);
         EXPECT_TRUE(cursor.GetTable()->IsCursorLocked(6));
       }},
      {"current record read for an edit without pessimistic locks", REQUEST_GETCURRECORD,
       [](S f) {
         return Join(kFirst.Params(), {f.Record('a'), LeU8(1)});
       },
       [](S f) { return Join(Join({LeU16(0)}, kOnSix.Items()), {f.Record('a')}); },
       [](S f, TDataCursor& cursor) {
         // The lock flag still goes to the server as 1, but GetCurrentRecord books a lock on this
         // side only under lpPessimistic, so both checks below find none.
         cursor.GetSession().SetLockProtocol(lpOptimistic);
         std::string sent = f.Record('a');
         std::vector<uint8_t> buffer(sent.begin(), sent.end());
         EXPECT_EQ(cursor.GetCurrentRecord(buffer.data(), true), ORDO_NONE);
         EXPECT_EQ(cursor.GetEditLockedRecord(), 0u);
         EXPECT_FALSE(cursor.GetTable()->IsCursorLocked(6));
       }},
      {"copy of the current record", REQUEST_CLONECURRECORD, [](S) { return kFirst.Params(); },
       [](S f) { return Join(Join({LeU16(0)}, kOnSix.Items()), {f.Record('c')}); },
       [](S f, TDataCursor& cursor) {
         // The 0xEE fill makes a byte the call failed to write stand out, since a zero-filled
         // buffer could hide it. Other cases use it for the same reason.
         std::vector<uint8_t> buffer(f.RecordSize(), 0xEE);
         EXPECT_EQ(cursor.CloneCurrentRecord(buffer.data()), ORDO_NONE);
         EXPECT_EQ(Bytes(buffer), f.Record('c'));
         EXPECT_EQ(cursor.GetPhysicalRecordNumber(), 6u);
       }},
      {"copy where there is no record", REQUEST_CLONECURRECORD, [](S) { return kFirst.Params(); },
       [](S) { return Join({LeU16(ORDO_NOCURRREC)}, kEmpty.Items()); },
       [](S f, TDataCursor& cursor) {
         std::vector<uint8_t> buffer(f.RecordSize(), 0xEE);
         EXPECT_EQ(cursor.CloneCurrentRecord(buffer.data()), ORDO_NOCURRREC);
         EXPECT_EQ(Bytes(buffer), Zeros(f.RecordSize()));
       }},
      {"next record, one at a time", REQUEST_GETNEXTRECORD,
       [](S) { return Join(kFirst.Params(), {LeU32(1)}); },
       [](S f) { return Join(Join({LeU16(0)}, kOnSix.Items()), {f.Record('n')}); },
       [](S f, TDataCursor& cursor) {
         // A cursor whose read-ahead count was not set asks for one record, hence the LeU32(1) in
         // the request.
         std::vector<uint8_t> buffer(f.RecordSize());
         EXPECT_EQ(cursor.GetNextRecord(buffer.data()), ORDO_NONE);
         EXPECT_EQ(Bytes(buffer), f.Record('n'));
         EXPECT_EQ(cursor.GetPhysicalRecordNumber(), 6u);
       }},
      {"next record shorter than the record size", REQUEST_GETNEXTRECORD,
       [](S) { return Join(kFirst.Params(), {LeU32(1)}); },
       [](S f) { return Join(Join({LeU16(0)}, kOnSix.Items()), {f.Record('n').substr(0, 10)}); },
       [](S f, TDataCursor& cursor) {
         // What the item lacks is zeros, not what the buffer held.
         std::vector<uint8_t> buffer(f.RecordSize(), 0xEE);
         EXPECT_EQ(cursor.GetNextRecord(buffer.data()), ORDO_NONE);
         // With a 10-byte item, TakeRecordItem copies 10 bytes and clears from offset 10 up to the
         // record size.
         EXPECT_EQ(Bytes(buffer), f.Record('n').substr(0, 10) + Zeros(f.RecordSize() - 10));
       }},
      {"prior record past the beginning", REQUEST_GETPRIORRECORD,
       [](S) { return Join(kFirst.Params(), {LeU32(1)}); },
       [](S) { return Join(Join({LeU16(ORDO_BOF)}, kFirst.Items()), {""}); },
       [](S f, TDataCursor& cursor) {
         // Unlike the current-record reply, this one has an empty record item after its failed
         // result. A kept reply holds one item per record, and ReadAdjacent passes over it so that
         // a following read would start at the next result.
         std::vector<uint8_t> buffer(f.RecordSize(), 0xEE);
         EXPECT_EQ(cursor.GetPriorRecord(buffer.data()), ORDO_BOF);
         EXPECT_EQ(Bytes(buffer), Zeros(f.RecordSize()));
         EXPECT_TRUE(cursor.GetBOF());
       }},
      {"block of records running into the end", REQUEST_READRECORDBLOCK,
       [](S) { return Join(kFirst.Params(), {LeU32(3)}); },
       [](S f) {
         return Join(Join({LeU16(ORDO_EOF)}, kAfterLast.Items()),
                     {LeU32(2), f.Record('x') + f.Record('y')});
       },
       [](S f, TDataCursor& cursor) {
         // The count goes in as 3 and comes back as 2. An end-of-table result can still bring
         // records: the two read are copied, and since 2 is less than 3, the space right after
         // them is cleared, which here is the third record.
         std::vector<uint8_t> buffer(3 * f.RecordSize(), 0xEE);
         uint32_t count = 3;
         EXPECT_EQ(cursor.ReadRecordBlock(count, buffer.data()), ORDO_EOF);
         EXPECT_EQ(count, 2u);
         EXPECT_EQ(Bytes(buffer), f.Record('x') + f.Record('y') + Zeros(f.RecordSize()));
         EXPECT_TRUE(cursor.GetEOF());
       }},
      {"bookmark found", REQUEST_SETTOBOOKMARK,
       [](S) {
         // This request carries no current position: the bookmark alone says where to go, followed
         // by the keep-state and no-lock flags.
         return std::vector<std::string>{LeU32(6), LeU8(0), LeU8(0)};
       },
       [](S) { return Join({LeU8(1)}, kOnSix.Items()); },
       [](S, TDataCursor& cursor) {
         const uint32_t bookmark = 6;
         EXPECT_TRUE(cursor.SetToBookmark(&bookmark, false, false));
         EXPECT_EQ(cursor.GetPhysicalRecordNumber(), 6u);
       }},
      {"bookmark of a deleted record, keeping the state without a lock", REQUEST_SETTOBOOKMARK,
       [](S) {
         return std::vector<std::string>{LeU32(5), LeU8(1), LeU8(1)};
       },
       [](S) { return Join({LeU8(0)}, kOnSix.Items()); },
       [](S, TDataCursor& cursor) {
         const uint32_t bookmark = 5;
         // The position block is read whatever the result is. The call returns false for record 5,
         // yet the cursor follows the reply to record 6.
         EXPECT_FALSE(cursor.SetToBookmark(&bookmark, true, true));
         EXPECT_EQ(cursor.GetPhysicalRecordNumber(), 6u);
       }},
      {"refresh", REQUEST_REFRESH, [](S) { return kFirst.Params(); },
       [](S) { return kOnSix.Items(); },
       [](S, TDataCursor& cursor) {
         // Refresh has no result item, only the position block. Leaving BOF shows that the flags
         // are taken from it as well as the numbers.
         cursor.Refresh();
         EXPECT_EQ(cursor.GetPhysicalRecordNumber(), 6u);
         EXPECT_FALSE(cursor.GetBOF());
       }},
      {"flush", REQUEST_FLUSHBUFFERS,
       [](S) {
         // The order is force, trim, data header, index header, BLOB header. With alternating
         // values, swapping two neighbouring flags changes the request and breaks the match.
         return std::vector<std::string>{LeU8(1), LeU8(0), LeU8(1), LeU8(0), LeU8(1)};
       },
       [](S) { return std::vector<std::string>{}; },
       [](S, TDataCursor& cursor) {
         cursor.FlushBuffers({.Force = true, .DataHeader = true, .BlobHeader = true});
       }},
      {"auto-increment values kept", REQUEST_SUPPRESSAUTOINC,
       [](S) { return std::vector<std::string>{LeU8(1)}; },
       [](S) { return std::vector<std::string>{}; },
       [](S, TDataCursor& cursor) {
         // The script holds a single frame for this setting, so a second request would arrive
         // where the server expects the close.
         cursor.SetSuppressAutoInc(true);
         EXPECT_TRUE(cursor.GetSuppressAutoInc());
         // The same setting again asks nothing.
         cursor.SetSuppressAutoInc(true);
       }},
  };
}

// Runs each case twice, uncompressed and compressed, on a new script, session and server, so no
// state passes between cases. The whole conversation is scripted before the server starts: open,
// the case's one request, close and free, end of connection.
TEST(RemoteRecordsTest, EachRequestGoesAsItsParametersAndItsReplyIsRead) {
  for (const bool compressed : {false, true}) {
    for (const TRequestCase& c : RequestCases()) {
      SCOPED_TRACE(std::string(c.Name) + (compressed ? ", compressed" : ""));
      TRemoteCursorScript f;
      // Set before the script is built and the cursor opened, so the whole conversation of the run
      // has one setting.
      f.Session.NoCompression = !compressed;
      test::TFakeTableServer& server = f.ScriptOpen(kFirst, kPhysicalOrderIndex)
                                           .Expect(f.CursorFrame(c.Code, c.Params(f)))
                                           .Send(f.Reply(c.ReplyItems(f)));
      f.ScriptCloseAndFree(server);
      server.ExpectClosed();
      f.Server.Start();
      {
        // The inner scope destroys the cursor before Disconnect, because its close and free
        // requests still need the connection.
        std::unique_ptr<TDataCursor> cursor = f.OpenCursor();
        c.Call(f, *cursor);
        // The statement read lock of a remote table is the server's.
        cursor->HoldReadLock();
        // Neither lock call has a frame in the script: a request sent by one of them would come
        // where the close is expected.
        cursor->ReleaseReadLock();
      }
      f.Session.Disconnect();
      // Finish comes after the disconnect, since the script's last step is the closed connection.
      // The report tells where the conversation left the script.
      EXPECT_TRUE(f.Server.Finish()) << f.Server.Report();
    }
  }
}

// One record of a next or prior reply: result, position, record.
std::vector<std::string> Item(uint16_t result, const TPosition& position,
                              const std::string& record) {
  // The order is the one ReadRecordReply takes things in. An empty record still adds an item,
  // which the end-of-table entry needs because ReadAdjacent passes over one there.
  return Join(Join({LeU16(result)}, position.Items()), {record});
}

size_t CountOf(const std::vector<std::string>& frames, const std::string& frame) {
  return static_cast<size_t>(std::count(frames.begin(), frames.end(), frame));
}

// Deriving from the script gives each test its own session and server, and lets it use the frame
// and record helpers directly.
class RemoteRecordReadsTest : public ::testing::Test, public TRemoteCursorScript {
 protected:
  // Makes one adjacent read into a buffer filled with 0xEE and returns what it holds afterwards:
  // the record on success, zeros when the expected result is an error code. An exception passes
  // through, so ErrorCodeOf can catch it around this call.
  std::string Read(TDataCursor& cursor, bool next, uint16_t expected = ORDO_NONE) {
    std::vector<uint8_t> buffer(RecordSize(), 0xEE);
    EXPECT_EQ(next ? cursor.GetNextRecord(buffer.data()) : cursor.GetPriorRecord(buffer.data()),
              expected);
    return Bytes(buffer);
  }
  // The position is the one the cursor moves from, not the one it reaches. The default count
  // matches the read-ahead count of 3 that the tests set.
  std::string NextFrame(const TPosition& from, uint32_t count = 3) const {
    return CursorFrame(REQUEST_GETNEXTRECORD, Join(from.Params(), {LeU32(count)}));
  }
};

// Five next reads cost two requests. The first brings records 1 to 3; the second goes out from
// record 3 and brings record 4 and the end of the table. A prior read and a move to the beginning
// then each make the following read ask again.
TEST_F(RemoteRecordReadsTest, NextAndPriorReadsAreServedFromTheKeptReplyUntilItIsUsedUp) {
  // Indexed by record number: on[3] is the cursor on record 3, and on[0] is the start.
  const TPosition on[] = {kFirst, At(1, 1), At(2, 2), At(3, 3), At(4, 4)};
  const std::string firstThree = Reply(Join(
      Join(Item(0, on[1], Record('1')), Item(0, on[2], Record('2'))), Item(0, on[3], Record('3'))));
  test::TFakeTableServer& server =
      ScriptOpen(kFirst, kPhysicalOrderIndex)
          .Expect(NextFrame(kFirst))
          .Send(firstThree)
          // The server ends a batch at the end of the table.
          .Expect(NextFrame(on[3]))
          .Send(Reply(Join(Item(0, on[4], Record('4')), Item(ORDO_EOF, kAfterLast, ""))))
          // Another direction asks again.
          .Expect(CursorFrame(REQUEST_GETPRIORRECORD, Join(kAfterLast.Params(), {LeU32(3)})))
          .Send(Reply(Join(Item(0, on[4], Record('4')), Item(0, on[3], Record('3')))))
          // Any other move leaves the rest of the kept reply unread.
          .Expect(CursorFrame(REQUEST_SETTOBEGIN))
          .Send(Reply(kFirst.Items()))
          .Expect(NextFrame(kFirst))
          .Send(firstThree);
  ScriptCloseAndFree(server);
  server.ExpectClosed();
  Server.Start();
  {
    std::unique_ptr<TDataCursor> cursor = OpenCursor();
    EXPECT_EQ(cursor->GetRemoteReadAheadCount(), 1u);
    cursor->SetRemoteReadAheadCount(3);
    for (char n = '1'; n <= '3'; ++n) {
      EXPECT_EQ(Read(*cursor, true), Record(n));
      EXPECT_EQ(cursor->GetPhysicalRecordNumber(), uint32_t(n - '0'));
      // Checked after each read: the count stays at 1 for records 2 and 3, which proves that they
      // came from the kept reply.
      EXPECT_EQ(CountOf(Server.Received(), NextFrame(kFirst)), 1u);
    }
    // The store is used up, so this read sends a request. It carries record 3's position, because
    // each item taken from the store also moved the cursor.
    EXPECT_EQ(Read(*cursor, true), Record('4'));
    // Served from the store: the end of the table is an item like the others, with its own result
    // and position.
    EXPECT_EQ(Read(*cursor, true, ORDO_EOF), Zeros(RecordSize()));
    EXPECT_TRUE(cursor->GetEOF());
    EXPECT_EQ(Read(*cursor, false), Record('4'));
    EXPECT_EQ(cursor->GetPhysicalRecordNumber(), 4u);
    // Serving a kept record leaves the last request code alone. NeedsReadAheadRequest relies on
    // this code to tell whether the store belongs to the direction now asked for.
    EXPECT_EQ(cursor->RemoteBackend().GetLastRequestCode(), REQUEST_GETPRIORRECORD);
    cursor->SetToBegin();
    // Record 3 of the prior reply is still in the store, so its being non-empty is not enough to
    // serve from it. The code of the last request differs, and the read asks the server from the
    // beginning.
    EXPECT_EQ(Read(*cursor, true), Record('1'));
  }
  Session.Disconnect();
  EXPECT_TRUE(Server.Finish()) << Server.Report();
}

// A read-ahead request that fails (an error reply) or a kept reply that is
// broken leaves no records behind to be served later: the next read asks
// the server again from the cursor's position.
TEST_F(RemoteRecordReadsTest, AFailedOrBrokenReplyServesNoStaleRecords) {
  const TPosition one = At(1, 1);
  const TPosition two = At(2, 2);
  // Cutting to five items keeps the result and the first four items of the position block, so
  // reading the position runs out of items and raises ORDO_UNCOMPRESS.
  std::vector<std::string> cut = Item(0, two, Record('2'));
  cut.resize(5);  // the block stops after the data file's state
  test::TFakeTableServer& server =
      ScriptOpen(kFirst, kPhysicalOrderIndex)
          .Expect(NextFrame(kFirst))
          .Send(Reply(Join(Join(Item(0, one, Record('1')), Item(0, two, Record('2'))),
                           Item(0, At(3, 3), Record('3')))))
          .Expect(CursorFrame(REQUEST_SETTOEND))
          .Send(Reply(kAfterLast.Items()))
          .Expect(NextFrame(kAfterLast))
          .Send(ErrorReply(ORDO_LOCKTIMEOUT))
          .Expect(NextFrame(kAfterLast))
          .Send(Reply(Item(ORDO_EOF, kAfterLast, "")))
          .Expect(CursorFrame(REQUEST_SETTOBEGIN))
          .Send(Reply(kFirst.Items()))
          .Expect(NextFrame(kFirst))
          .Send(Reply(Join(Item(0, one, Record('1')), cut)))
          .Expect(NextFrame(one))
          .Send(Reply(Item(0, two, Record('2'))));
  ScriptCloseAndFree(server);
  server.ExpectClosed();
  Server.Start();
  {
    std::unique_ptr<TDataCursor> cursor = OpenCursor();
    cursor->SetRemoteReadAheadCount(3);
    EXPECT_EQ(Read(*cursor, true), Record('1'));
    // Records 2 and 3 are still kept at this point. They belong to the position before the move
    // and must not appear in the reads that follow.
    cursor->SetToEnd();
    // ReadAdjacent empties the store before it sends. If it did so only after a good reply,
    // records 2 and 3 would outlive this error, and the retry below could be served from them.
    EXPECT_EQ(ErrorCodeOf([&] { Read(*cursor, true); }), ORDO_LOCKTIMEOUT);
    EXPECT_EQ(Read(*cursor, true, ORDO_EOF), Zeros(RecordSize()));

    cursor->SetToBegin();
    // The reply's second item is broken, but the first is still served: items are read one by one
    // as they are asked for, not checked when the reply is kept.
    EXPECT_EQ(Read(*cursor, true), Record('1'));
    EXPECT_EQ(ErrorCodeOf([&] { Read(*cursor, true); }), ORDO_UNCOMPRESS);
    // The failed item leaves the cursor on record 1. The next request carries that position, so
    // record 2 is read again and not skipped.
    EXPECT_EQ(cursor->GetPhysicalRecordNumber(), 1u);
    EXPECT_EQ(Read(*cursor, true), Record('2'));
  }
  Session.Disconnect();
  EXPECT_TRUE(Server.Finish()) << Server.Report();
}

// A lost connection: a next read carries the position it moves from and
// goes again after the reconnect; a read that locks the record may have
// taken the lock and reaches the server once.
TEST_F(RemoteRecordReadsTest, OnlyAReadThatLocksNothingGoesAgainAfterAReconnect) {
  const TPosition one = At(1, 1);
  // The record in this request is the one the preceding next read left in the buffer, since the
  // test passes the same buffer to both calls.
  const std::string lockingRead =
      CursorFrame(REQUEST_GETCURRECORD, Join(one.Params(), {Record('1'), LeU8(1)}));
  // The server sends two bytes and closes, so the client has the start of a reply but never a
  // whole one.
  test::TFakeTableServer& server = ScriptOpen(kFirst, kPhysicalOrderIndex)
                                       .Expect(NextFrame(kFirst, 1))
                                       .Send(std::string("\x40\x00", 2))
                                       .Close();
  // The repeated frame equals the first: without a complete reply the cursor has not moved, so
  // asking again cannot skip a record. The same connection is then lost on the locking read.
  ScriptReconnect()
      .Expect(NextFrame(kFirst, 1))
      .Send(Reply(Item(0, one, Record('1'))))
      .Expect(lockingRead)
      .Close();
  // After the second loss the client connects again but does not repeat the locking read; the next
  // frames are the close and the free.
  ScriptReconnect();
  ScriptCloseAndFree(server);
  server.ExpectClosed();
  Server.Start();
  {
    std::unique_ptr<TDataCursor> cursor = OpenCursor();
    std::vector<uint8_t> buffer(RecordSize());
    EXPECT_EQ(cursor->GetNextRecord(buffer.data()), ORDO_NONE);
    EXPECT_EQ(Bytes(buffer), Record('1'));
    EXPECT_EQ(
        ErrorCodeOf([&] { static_cast<void>(cursor->GetCurrentRecord(buffer.data(), true)); }),
        ORDO_REMOTECOMMLOST);
    // The exception leaves GetCurrentRecord before LockRecord, so no lock is booked for a read
    // whose outcome is unknown.
    EXPECT_EQ(cursor->GetEditLockedRecord(), 0u);
  }
  Session.Disconnect();
  EXPECT_TRUE(Server.Finish()) << Server.Report();
  EXPECT_EQ(CountOf(Server.Received(), lockingRead), 1u);
}

// ReadRecordBlock accepts a reply only if the count is no larger than the one asked for and the
// record item has exactly count times record size bytes. Each case breaks one of these rules.
TEST_F(RemoteRecordReadsTest, ABlockReplyMustHoldTheRecordsItCounts) {
  const uint16_t size = RecordSize();
  struct TCase {
    const char* Name;
    uint32_t CountRead;
    std::string Records;
  };
  // Two records are asked for. The first case has matching bytes but 3 exceeds 2; the second is
  // one byte short of two records; the third counts one record but holds the bytes of two.
  const std::vector<TCase> cases = {
      {"more records than asked", 3, Record('x') + Record('y') + Record('z')},
      {"fewer bytes than counted", 2, Record('x') + Record('y').substr(1)},
      {"more bytes than counted", 1, Record('x') + Record('y')},
  };
  test::TFakeTableServer& server = ScriptOpen(kFirst, kPhysicalOrderIndex);
  for (const TCase& c : cases) {
    // The position block is read before the count is checked, so it takes effect even though the
    // call fails. Replying with kFirst keeps the next case's request the same.
    server.Expect(CursorFrame(REQUEST_READRECORDBLOCK, Join(kFirst.Params(), {LeU32(2)})))
        .Send(Reply(Join(Join({LeU16(0)}, kFirst.Items()), {LeU32(c.CountRead), c.Records})));
  }
  ScriptCloseAndFree(server);
  server.ExpectClosed();
  Server.Start();
  {
    std::unique_ptr<TDataCursor> cursor = OpenCursor();
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.Name);
      // Exactly two records' room: a reply written past it is caught.
      std::vector<uint8_t> buffer(2 * size_t(size));
      uint32_t count = 2;
      EXPECT_EQ(
          ErrorCodeOf([&] { static_cast<void>(cursor->ReadRecordBlock(count, buffer.data())); }),
          ORDO_UNCOMPRESS);
      // The caller's count is assigned after the checks, so a refused reply leaves it as it was.
      EXPECT_EQ(count, 2u);
    }
  }
  Session.Disconnect();
  EXPECT_TRUE(Server.Finish()) << Server.Report();
}

// A clone is made on the server from the source's position and opened from
// the rest of the clone reply, with no open request of its own; cursor sync
// sends both cursors' handles and positions.
TEST_F(RemoteRecordReadsTest, ClonesAndCursorSyncAreMadeOnTheServer) {
  constexpr uint32_t kCloneHandle = 12;
  const std::string clone = CursorFrame(REQUEST_CLONECURSOR, kFirst.Params());
  // The parameters are the source's position, then the other cursor's handle and its position. One
  // frame serves both syncs, because the first reply leaves the source at kFirst.
  const std::string sync = CursorFrame(
      REQUEST_SETTOCURSOR, Join(Join(kFirst.Params(), {LeU32(kCloneHandle)}), kOnSix.Params()));
  test::TFakeTableServer& server =
      ScriptOpen(kFirst, kPhysicalOrderIndex)
          .Expect(clone)
          .Send(ErrorReply(ORDO_RECLOCKFAILED))
          .Expect(clone)
          .Send(Reply(Join({LeU32(kCloneHandle)}, OpenTail(kOnSix, kPhysicalOrderIndex))))
          .Expect(sync)
          .Send(Reply(Join({LeU16(ORDO_RECNOTFOUND)}, kFirst.Items())))
          .Expect(sync)
          .Send(Reply(Join({LeU16(0)}, kOnSix.Items())));
  // The clone is an own cursor on the server and needs its own close and free. They come before
  // the source's, as the test resets the copy first.
  ScriptCloseAndFree(server, kCloneHandle);
  // A closed cursor's clone is a new closed cursor with its options.
  constexpr uint32_t kClosedCloneHandle = 13;
  // The closed clone is freed without a close because it was never opened. It goes before the
  // source because local objects are destroyed in reverse order of declaration.
  server.Expect(CursorFrame(REQUEST_CLOSECURSOR))
      .Send(Reply({}))
      .Expect(test::Frame(REQUEST_CREATECURSOR, {LeU32(test::kDirectoryHandle)}))
      .Send(Reply({LeU32(kClosedCloneHandle)}))
      .Expect(CursorFrame(REQUEST_FREECURSOR, {}, kClosedCloneHandle))
      .Send(Reply({}))
      .Expect(CursorFrame(REQUEST_FREECURSOR))
      .Send(Reply({}));
  server.ExpectClosed();
  Server.Start();
  {
    std::unique_ptr<TDataCursor> cursor = OpenCursor();
    // Refused: no cursor was made, so none is freed.
    EXPECT_EQ(ErrorCodeOf([&] { cursor->CloneCursor(); }), ORDO_RECLOCKFAILED);
    // The reply gives the handle first and then what an open reply holds, so the clone stands on
    // record 6 at once while the source stays at kFirst.
    std::unique_ptr<TDataCursor> copy = cursor->CloneCursor();
    EXPECT_TRUE(copy->GetOpen());
    EXPECT_EQ(copy->RemoteBackend().GetHandle(), kCloneHandle);
    EXPECT_EQ(copy->GetPhysicalRecordNumber(), 6u);
    EXPECT_TRUE(copy->IsPhysicalOrder());
    EXPECT_EQ(cursor->SetToCursor(*copy), ORDO_RECNOTFOUND);
    EXPECT_EQ(cursor->SetToCursor(*copy), ORDO_NONE);
    EXPECT_EQ(cursor->GetPhysicalRecordNumber(), 6u);
    copy.reset();

    // Once the source is closed, CloneCursor takes its other branch: no clone request, but a new
    // cursor in the same directory, whose handle comes from the create reply.
    cursor->CloseCursor(true);
    std::unique_ptr<TDataCursor> closedCopy = cursor->CloneCursor();
    EXPECT_FALSE(closedCopy->GetOpen());
    EXPECT_EQ(closedCopy->RemoteBackend().GetHandle(), kClosedCloneHandle);
    // The table name reaches the clone through GiveOptionsTo, as no open reply could have supplied
    // it.
    EXPECT_EQ(closedCopy->GetTableName(), "Origen");
  }
  Session.Disconnect();
  EXPECT_TRUE(Server.Finish()) << Server.Report();
}

// The record-filter callback reads a whole record: a record item shorter
// than the record size reaches the filter padded with zeros (never read
// past the item), and the filter's verdict goes back as the answer.
TEST_F(RemoteRecordReadsTest, AShortRecordOfTheFilterCallbackIsPaddedWithZeros) {
  const std::string shortRecord("\x05\x01\x02", 3);
  // Builds a reply that is a question instead of an answer: its result code marks a callback, and
  // its items are the kind of callback, the record and the record number.
  const auto callback = [&](const std::string& record) {
    return Reply({LeU16(scRecordFilter), record, LeU32(7)}, ORDO_REMOTECALLBACK);
  };
  // The server puts two callbacks between the refresh request and its reply. The client must
  // answer each before it goes on waiting, and only the last reply holds the position.
  test::TFakeTableServer& server =
      ScriptOpen(kFirst, kPhysicalOrderIndex)
          .Expect(CursorFrame(REQUEST_ADDCALLBACKFILTER, {LeU8(1), LeU8(0), LeU8(0)}))
          .Send(Reply({LeU32(22)}))
          .Expect(CursorFrame(REQUEST_REFRESH, kFirst.Params()))
          .Send(callback(shortRecord))
          .Expect(test::Frame(REQUEST_CALLBACKRESPONSE, {LeU8(1)}))
          .Send(callback(Record('b')))
          .Expect(test::Frame(REQUEST_CALLBACKRESPONSE, {LeU8(0)}))
          .Send(Reply(kOnSix.Items()));
  ScriptCloseAndFree(server);
  server.ExpectClosed();
  Server.Start();
  {
    std::unique_ptr<TDataCursor> cursor = OpenCursor();
    // The filter gets a bare pointer without a length, so the record size is kept here along with
    // what was seen.
    struct TSeen {
      std::vector<std::string> Records;
      std::vector<uint32_t> Numbers;
      uint16_t Size = 0;
    } seen;
    seen.Size = cursor->GetRecordSize();
    // Captures nothing and reaches the collected data through its first argument. It copies a full
    // record size from the pointer, which for a 3-byte item is valid only because of the padding.
    // The verdict is the lowest bit of the first byte: 0x05 gives 1, the first answer in the
    // script.
    const auto keep = [](void* data, TDataCursor&, const uint8_t* record, uint32_t recordNo) {
      auto* self = static_cast<TSeen*>(data);
      self->Records.emplace_back(reinterpret_cast<const char*>(record), self->Size);
      self->Numbers.push_back(recordNo);
      return (record[0] & 1) != 0;
    };
    cursor->AddFilter(std::nullopt, nullptr, keep, &seen, {.EvaluateLast = true});
    cursor->Refresh();
    EXPECT_EQ(seen.Records,
              (std::vector<std::string>{shortRecord + Zeros(RecordSize() - 3), Record('b')}));
    EXPECT_EQ(seen.Numbers, (std::vector<uint32_t>{7, 7}));
    // The refresh still ends with its own reply: the callbacks in between do not disturb the
    // reading of the position.
    EXPECT_EQ(cursor->GetPhysicalRecordNumber(), 6u);
  }
  Session.Disconnect();
  EXPECT_TRUE(Server.Finish()) << Server.Report();
}

}  // namespace
}  // namespace ordo
