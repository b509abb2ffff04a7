// BLOB values of a remote cursor, on both sides of the 3.11 threshold: the
// exact requests (the cursor's handle, the field number, the whole record
// buffer and each operation's items), the value's bytes crossing the wire,
// the replies read into the caller's record buffer and the cursor, refused
// and broken replies, and which requests go again after a lost connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/remote_backend.h"
#include "engine/cursor/testing/remote_cursor_fixture.h"
#include "engine/storage/blob_buffer.h"
#include "engine/storage/testing/storage_fakes.h"

namespace ordo {
namespace {

using test::CursorFrame;
using test::ErrorCodeOf;
using test::Frame;
using test::Join;
using test::LeU16;
using test::LeU32;
using test::LeU8;
using test::TPosition;

constexpr uint16_t kNotes = 4;              // "NOTAS", the memo field of "Origen"
constexpr int32_t kStoredReference = 12;    // the value's first block on the server
constexpr uint32_t kServerBlobHandle = 21;  // the server's handle of the open value

// Record buffers of "Origen" as they travel: the stored form (the value's
// first block and BLOB id in the memo field) and the form the server sends
// back once it holds the value open (its negated handle in the field).
struct TBlobRecords {
  uint32_t Offset = 0;  // of the memo field
  std::string Stored;
  std::string Opened;

  explicit TBlobRecords(test::TEngineFixture& engine) {
    std::unique_ptr<TDataCursor> shape = engine.OpenCursor("Origen");
    TFieldDescriptor notes{};
    shape->GetFieldDesc(kNotes, notes);
    Offset = notes.Offset;
    Stored.assign(shape->GetRecordSize(), '\0');
    Stored.replace(9, 5, std::string("\x01\x07\x00\x00\x00", 5));  // ID 7
    Stored = WithReference(Stored, kStoredReference);
    Stored.replace(Offset + 5, 4, LeU32(3));  // BLOB id
    Opened = WithReference(Stored, -static_cast<int32_t>(kServerBlobHandle));
  }
  std::string WithReference(std::string record, int32_t reference) const {
    record[Offset] = 1;
    record.replace(Offset + 1, 4, LeU32(static_cast<uint32_t>(reference)));
    return record;
  }
};

std::vector<uint8_t> Bytes(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

int32_t ReferenceIn(const std::vector<uint8_t>& record, uint32_t offset) {
  int32_t reference = 0;
  std::memcpy(&reference, record.data() + offset + 1, 4);
  return reference;
}

TPosition BeforeFirst() {
  return {.Bookmark = std::string(5, '\0'), .Bof = true};
}

// The common start of a BLOB request after the handle: field number, record.
std::vector<std::string> Prefix(const std::string& record, std::vector<std::string> items) {
  return Join({LeU16(kNotes), record}, items);
}

// A server before 3.11 holds the value: every operation is a request, the
// client keeps no open value, and each reply's record replaces the caller's.
TEST(RemoteBlobsTest, BeforeServer311EveryOperationIsARequestOnTheServersValue) {
  for (const bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "compressed" : "plain");
    test::TRemoteCursorFixture f;
    f.Session.NoCompression = !compressed;
    const TBlobRecords r(f.engine_);
    const TPosition begin = BeforeFirst();
    TPosition on7{.Logical = 1, .Physical = 7, .Count = 3, .IndexCount = 3};
    on7.Bookmark = std::string("\x01\x80\x00\x00\x07", 5);
    const std::string written = r.Opened;
    const auto request = [&](uint16_t code, std::vector<std::string> params) {
      return CursorFrame(code, params, compressed);
    };
    const auto reply = [&](std::vector<std::string> items) { return Frame(0, items, compressed); };
    f.ScriptOpen(begin, 0, kServerVersion309)
        .Expect(
            request(REQUEST_OPENBLOB, Join({begin.Bookmark, LeU8(1), LeU8(0)},
                                           Prefix(r.Stored, {LeU8(kBlobWrite), LeU8(0), LeU8(0)}))))
        .Send(reply(Join({LeU16(0), r.Opened}, on7.Items())))
        .Expect(request(REQUEST_GETBLOB, Prefix(r.Opened, {LeU32(0), LeU32(5), LeU8(0)})))
        .Send(reply({LeU16(0), LeU32(5), "Hola "}))
        // Past the end: the bytes there are, and 8711.
        .Expect(request(REQUEST_GETBLOB, Prefix(r.Opened, {LeU32(5), LeU32(10), LeU8(1)})))
        .Send(reply({LeU16(ORDO_ENDOFBLOB), LeU32(5), "mundo"}))
        .Expect(request(REQUEST_PUTBLOB, Prefix(r.Opened, {LeU32(10), LeU32(2), "!!", LeU8(0)})))
        .Send(reply({LeU16(0), written}))
        .Expect(request(REQUEST_TRUNCATEBLOB, Prefix(written, {LeU32(4), LeU8(0)})))
        .Send(reply({LeU16(0), written}))
        .Expect(request(REQUEST_GETBLOBSIZE, Prefix(written, {LeU8(0)})))
        .Send(reply({LeU16(0), LeU32(4)}))
        .Expect(request(REQUEST_FREEBLOB, Prefix(written, {LeU8(0), LeU8(1)})))
        .Send(reply({LeU16(0), r.Stored}))
        .Expect(request(REQUEST_FREEALLBLOBS, {LeU8(1)}))
        .Send(reply({}));
    f.ScriptCloseAndFree(f.Server, !f.Session.NoCompression);
    f.Server.ExpectClosed();
    f.Server.Start();
    {
      std::unique_ptr<TDataCursor> cursor = f.OpenCursor();
      std::vector<uint8_t> record = Bytes(r.Stored);
      uint32_t size = 99;
      EXPECT_EQ(cursor->OpenBlob(kNotes, record.data(), kBlobWrite, size), 0);
      EXPECT_EQ(size, 0u);
      EXPECT_EQ(record, Bytes(r.Opened));
      EXPECT_EQ(cursor->GetPhysicalRecordNumber(), 7u);
      EXPECT_FALSE(cursor->GetBOF());
      EXPECT_TRUE(cursor->GetOpenBlobs().empty());

      std::string text(10, '.');
      uint32_t n = 0;
      EXPECT_EQ(cursor->GetBlob(kNotes, record.data(), 0, text.data(), 5, n, false), 0);
      EXPECT_EQ(n, 5u);
      EXPECT_EQ(cursor->GetBlob(kNotes, record.data(), 5, text.data() + 5, 10, n, true),
                ORDO_ENDOFBLOB);
      EXPECT_EQ(n, 5u);
      EXPECT_EQ(text, "Hola mundo");
      EXPECT_EQ(cursor->PutBlob(kNotes, record.data(), 10, "!!", 2, false), 0);
      EXPECT_EQ(cursor->TruncateBlob(kNotes, record.data(), 4, false), 0);
      EXPECT_EQ(cursor->GetBlobSize(kNotes, record.data(), size, false), 0);
      EXPECT_EQ(size, 4u);
      EXPECT_EQ(cursor->FreeBlob(kNotes, record.data(), false, true), 0);
      EXPECT_EQ(record, Bytes(r.Stored));
      cursor->FreeAllBlobs(true, true);
      // BLOB requests are not kept as the cursor's last request.
      EXPECT_EQ(cursor->RemoteBackend().GetLastRequestCode(), REQUEST_OPENCURSOR);
    }
    f.Session.Disconnect();
    EXPECT_TRUE(f.Server.Finish()) << f.Server.Report();
  }
}

// From 3.11 on the open brings the value and the client holds it: reads,
// writes, truncation, size queries and a second open of the same value ask
// nothing; its last free asks the server with the server's handle in the
// field and gives the field its stored reference back.
TEST(RemoteBlobsTest, FromServer311TheValueCrossesOnceAndIsWorkedOnHere) {
  for (const bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "compressed" : "plain");
    test::TRemoteCursorFixture f;
    f.Session.NoCompression = !compressed;
    const TBlobRecords r(f.engine_);
    const auto request = [&](uint16_t code, std::vector<std::string> params) {
      return CursorFrame(code, params, compressed);
    };
    const auto reply = [&](std::vector<std::string> items) { return Frame(0, items, compressed); };
    f.ScriptOpen(BeforeFirst(), 0, kServerVersion311)
        .Expect(request(REQUEST_OPENBLOB, Prefix(r.Stored, {LeU8(kBlobWrite), LeU8(1), LeU8(0)})))
        .Send(reply({LeU16(0), r.Opened, LeU32(11), "Hola mundo!"}))
        .Expect(request(REQUEST_FREEBLOB, Prefix(r.Opened, {LeU8(1), LeU8(1)})))
        .Send(reply({LeU16(0)}))
        .Expect(request(REQUEST_FREEALLBLOBS, {LeU8(0)}))
        .Send(reply({}));
    f.ScriptCloseAndFree(f.Server, !f.Session.NoCompression);
    f.Server.ExpectClosed();
    f.Server.Start();
    {
      std::unique_ptr<TDataCursor> cursor = f.OpenCursor();
      std::vector<uint8_t> record = Bytes(r.Stored);
      uint32_t size = 0;
      ASSERT_EQ(cursor->OpenBlob(kNotes, record.data(), kBlobWrite, size, {.AsTableField = true}),
                0);
      EXPECT_EQ(size, 11u);
      ASSERT_EQ(cursor->GetOpenBlobs().size(), 1u);
      const TOpenBlob& blob = cursor->GetOpenBlobs().front();
      EXPECT_EQ(blob.Value->GetTransportHandle(), kServerBlobHandle);
      EXPECT_FALSE(blob.Value->IsModified());
      // The field names the open value, not the server's handle.
      EXPECT_EQ(ReferenceIn(record, r.Offset), -blob.Identity);

      std::string text(4, '.');
      uint32_t n = 0;
      EXPECT_EQ(cursor->GetBlob(kNotes, record.data(), 5, text.data(), 4, n, true), 0);
      EXPECT_EQ(text, "mund");
      EXPECT_EQ(cursor->PutBlob(kNotes, record.data(), 0, "Chau", 4, true), 0);
      EXPECT_EQ(cursor->TruncateBlob(kNotes, record.data(), 10, true), 0);
      EXPECT_EQ(cursor->GetBlobSize(kNotes, record.data(), size, true), 0);
      EXPECT_EQ(size, 10u);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(blob.Value->GetData()), 10),
                "Chau mundo");
      EXPECT_TRUE(blob.Value->IsModified());
      EXPECT_EQ(cursor->OpenBlob(kNotes, record.data(), kBlobRead, size, {.AsTableField = true}),
                0);
      EXPECT_EQ(blob.Value->GetOpenCount(), 2);
      EXPECT_EQ(cursor->FreeBlob(kNotes, record.data(), true, true), 0);
      EXPECT_EQ(cursor->GetOpenBlobs().size(), 1u);

      EXPECT_EQ(cursor->FreeBlob(kNotes, record.data(), true, true), 0);
      EXPECT_TRUE(cursor->GetOpenBlobs().empty());
      EXPECT_EQ(ReferenceIn(record, r.Offset), kStoredReference);
      cursor->FreeAllBlobs(false);
      // Freed locally only: nothing more goes.
      cursor->FreeAllBlobs(true, true);
    }
    f.Session.Disconnect();
    EXPECT_TRUE(f.Server.Finish()) << f.Server.Report();
  }
}

// Refusals are returned and change nothing; a broken reply is refused before
// the caller's buffers change; a read goes again after a lost connection,
// an open (which the server may hold already) reaches it once and gives
// 11276.
TEST(RemoteBlobsTest, RefusedBrokenAndLostRepliesLeaveTheValuesAsTheServerHasThem) {
  test::TRemoteCursorFixture f;
  const TBlobRecords r(f.engine_);
  const std::string open =
      CursorFrame(REQUEST_OPENBLOB, Prefix(r.Stored, {LeU8(kBlobRead), LeU8(0), LeU8(1)}));
  const std::string free = CursorFrame(REQUEST_FREEBLOB, Prefix(r.Opened, {LeU8(0), LeU8(1)}));
  f.ScriptOpen(BeforeFirst(), 0, kServerVersion311)
      .Expect(open)
      .Send(Frame(0, {LeU16(ORDO_OPENBLOBLIMIT)}))
      // The value promises more bytes than the reply holds.
      .Expect(open)
      .Send(Frame(0, {LeU16(0), r.Opened, LeU32(100), "abc"}))
      .Expect(open)
      .Send(Frame(0, {LeU16(0), r.Opened, LeU32(3), "abc"}))
      .Expect(free)
      .Send(Frame(0, {LeU16(ORDO_INVALIDBLOBHANDLE)}))
      .Expect(free)
      .Send(Frame(0, {LeU16(0)}))
      .Expect(open)
      .Send(std::string("\x30\x00", 2))
      .Close();
  f.ScriptReconnect();
  f.ScriptCloseAndFree(f.Server, !f.Session.NoCompression);
  f.Server.ExpectClosed();
  f.Server.Start();
  {
    std::unique_ptr<TDataCursor> cursor = f.OpenCursor();
    std::vector<uint8_t> record = Bytes(r.Stored);
    uint32_t size = 0;
    EXPECT_EQ(cursor->OpenBlob(kNotes, record.data(), kBlobRead, size, {.FreeWithRecord = true}),
              ORDO_OPENBLOBLIMIT);
    EXPECT_EQ(record, Bytes(r.Stored));
    EXPECT_EQ(ErrorCodeOf([&] {
                static_cast<void>(cursor->OpenBlob(kNotes, record.data(), kBlobRead, size,
                                                   {.FreeWithRecord = true}));
              }),
              ORDO_MEMOCORRUPT);
    EXPECT_TRUE(cursor->GetOpenBlobs().empty());
    // The field names its stored value again, not the server's handle.
    EXPECT_EQ(ReferenceIn(record, r.Offset), kStoredReference);

    ASSERT_EQ(cursor->OpenBlob(kNotes, record.data(), kBlobRead, size, {.FreeWithRecord = true}),
              0);
    const int32_t named = ReferenceIn(record, r.Offset);
    EXPECT_EQ(cursor->FreeBlob(kNotes, record.data(), false, true), ORDO_INVALIDBLOBHANDLE);
    // Refused: still open and named by the field.
    EXPECT_EQ(cursor->GetOpenBlobs().size(), 1u);
    EXPECT_EQ(ReferenceIn(record, r.Offset), named);
    EXPECT_EQ(cursor->FreeBlob(kNotes, record.data(), false, true), 0);
    EXPECT_EQ(ReferenceIn(record, r.Offset), kStoredReference);

    EXPECT_EQ(ErrorCodeOf([&] {
                static_cast<void>(cursor->OpenBlob(kNotes, record.data(), kBlobRead, size,
                                                   {.FreeWithRecord = true}));
              }),
              ORDO_REMOTECOMMLOST);
    EXPECT_TRUE(cursor->GetOpenBlobs().empty());
    EXPECT_EQ(ReferenceIn(record, r.Offset), kStoredReference);
  }
  f.Session.Disconnect();
  EXPECT_TRUE(f.Server.Finish()) << f.Server.Report();
  const std::vector<std::string> received = f.Server.Received();
  EXPECT_EQ(std::count(received.begin(), received.end(), open), 4);
}

// Before 3.11: a read answering more bytes than asked, or another count than
// it names, is refused without writing the caller's buffer; a read lost with
// the connection goes again once.
TEST(RemoteBlobsTest, AServersReadNeverWritesPastTheCallersBuffer) {
  test::TRemoteCursorFixture f;
  const TBlobRecords r(f.engine_);
  const std::string read =
      CursorFrame(REQUEST_GETBLOB, Prefix(r.Opened, {LeU32(0), LeU32(4), LeU8(0)}));
  f.ScriptOpen(BeforeFirst(), 0, kServerVersion309)
      .Expect(read)
      .Send(Frame(0, {LeU16(0), LeU32(9), "123456789"}))
      .Expect(read)
      .Send(Frame(0, {LeU16(0), LeU32(4), "123456789"}))
      .Expect(read)
      .Send(std::string("\x30\x00", 2))
      .Close();
  f.ScriptReconnect().Expect(read).Send(Frame(0, {LeU16(0), LeU32(4), "1234"}));
  f.ScriptCloseAndFree(f.Server, !f.Session.NoCompression);
  f.Server.ExpectClosed();
  f.Server.Start();
  {
    std::unique_ptr<TDataCursor> cursor = f.OpenCursor();
    std::vector<uint8_t> record = Bytes(r.Opened);
    // The buffer has room for the 4 bytes asked and a guard after them.
    std::string buffer(8, '.');
    uint32_t n = 0;
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(ErrorCodeOf([&] {
                  static_cast<void>(
                      cursor->GetBlob(kNotes, record.data(), 0, buffer.data(), 4, n, false));
                }),
                ORDO_UNCOMPRESS);
      EXPECT_EQ(buffer, "........");
      EXPECT_EQ(n, 0u);
    }
    EXPECT_EQ(cursor->GetBlob(kNotes, record.data(), 0, buffer.data(), 4, n, false), 0);
    EXPECT_EQ(buffer, "1234....");
  }
  f.Session.Disconnect();
  EXPECT_TRUE(f.Server.Finish()) << f.Server.Report();
}

}  // namespace
}  // namespace ordo
