// Key search and ranges of a remote cursor: the exact requests (the cursor's
// position, the keys built on the client, the field counts and flags), the
// replies read into the cursor (found, position block, record, range
// state), error replies, broken replies and a lost connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/remote_backend.h"
#include "engine/cursor/testing/remote_cursor_fixture.h"
#include "engine/storage/testing/storage_fakes.h"

namespace ordo {
namespace {

using test::CursorFrame;
using test::ErrorCodeOf;
using test::Frame;
using test::Join;
using test::LeU32;
using test::LeU8;
using test::TPosition;

// Keys of the primary index of "Origen" (ID, a unique integer): the
// not-null byte and the value big-endian with the sign bit inverted.
std::string IdKey(uint32_t id) {
  const uint32_t v = id ^ 0x80000000u;
  return std::string{'\x01', char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

TPosition OnRecord(uint32_t logical, uint32_t physical, uint32_t id, uint32_t count = 5) {
  return {.Logical = logical,
          .Physical = physical,
          .Count = count,
          .IndexCount = count,
          .Bookmark = IdKey(id)};
}

// Before the first record of the primary index (bookmark of its key size).
TPosition BeforeFirst() {
  return {.Bookmark = std::string(5, '\0'), .Bof = true};
}

// A record buffer of "Origen" holding the ID (an auto-increment field: the
// record id of the header, and at offset 9 the not-null byte and the
// little-endian value) and a name.
std::vector<uint8_t> RecordWithId(const TDataCursor& cursor, uint32_t id) {
  std::vector<uint8_t> record(cursor.GetRecordSize(), 0);
  record[9] = 1;
  for (int i = 0; i < 4; ++i) record[10 + i] = uint8_t(id >> (8 * i));
  TDataCursor::SetRecordID(record.data(), id);
  const std::string name = "registro";
  record[14] = 1;
  std::copy(name.begin(), name.end(), record.begin() + 15);
  return record;
}

std::string Text(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// One request: what the cursor is asked, the code and parameters after the
// handle, the reply's items and what the cursor then shows.
struct TKeyCase {
  const char* Name;
  std::function<void(TDataCursor&)> Call;
  uint16_t Code;
  std::vector<std::string> Params;
  std::vector<std::string> Reply;
  std::function<void(TDataCursor&)> Check;
};

// Runs the cases in order on one cursor of "Origen" opened before the
// first record of the primary index, each request expected byte for byte;
// a case without a code expects no request.
void RunCases(bool compressed, const std::function<std::vector<TKeyCase>(TDataCursor&)>& make) {
  test::TRemoteCursorFixture f;
  f.Session.NoCompression = !compressed;
  f.ScriptOpen(BeforeFirst(), 0);
  // The cases need the cursor (its record size) before the script is
  // complete: a cursor of the same table answers that locally.
  std::unique_ptr<TDataCursor> local = f.engine_.OpenCursor("Origen");
  const std::vector<TKeyCase> cases = make(*local);
  local.reset();
  for (const TKeyCase& c : cases) {
    if (c.Code == 0) continue;
    f.Server.Expect(CursorFrame(c.Code, c.Params, compressed)).Send(Frame(0, c.Reply, compressed));
  }
  f.ScriptCloseAndFree(f.Server, !f.Session.NoCompression);
  f.Server.ExpectClosed();
  f.Server.Start();
  {
    std::unique_ptr<TDataCursor> cursor = f.OpenCursor();
    for (const TKeyCase& c : cases) {
      SCOPED_TRACE(c.Name);
      c.Call(*cursor);
      c.Check(*cursor);
    }
  }
  f.Session.Disconnect();
  EXPECT_TRUE(f.Server.Finish()) << f.Server.Report();
}

TEST(RemoteKeysTest, SearchesAndRangesSendThePositionAndTheKeysBuiltHere) {
  for (const bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "compressed" : "plain");
    const TPosition begin = BeforeFirst();
    const TPosition on7 = OnRecord(2, 7, 7);
    TPosition after300 = OnRecord(5, 4, 12);
    after300.Eof = true;
    const TPosition ranged = OnRecord(1, 7, 7, 2);
    const TPosition openStart = OnRecord(1, 1, 1, 3);
    const TPosition all = OnRecord(1, 1, 1, 5);
    auto found = std::make_shared<bool>(false);
    auto out = std::make_shared<std::vector<uint8_t>>();
    RunCases(compressed, [&](TDataCursor& shape) {
      const std::vector<uint8_t> stored = RecordWithId(shape, 7);
      const std::vector<uint8_t> searched = RecordWithId(shape, 300);
      out->assign(shape.GetRecordSize(), 0xEE);
      return std::vector<TKeyCase>{
          {"a key buffer, the record asked for",
           [=](TDataCursor& c) {
             const std::string key = IdKey(7);
             *found = c.FindKey(true, reinterpret_cast<const uint8_t*>(key.data()), 0, false, 0,
                                out->data());
           },
           REQUEST_FIND, Join(begin.Params(), {IdKey(7), LeU32(0), LeU8(0), LeU8(0), LeU8(1)}),
           Join(Join({LeU8(1)}, on7.Items()), {Text(stored)}),
           [=](TDataCursor& c) {
             EXPECT_TRUE(*found);
             EXPECT_EQ(*out, stored);
             EXPECT_FALSE(c.GetBOF());
             EXPECT_EQ(c.GetPhysicalRecordNumber(), 7u);
             EXPECT_EQ(c.RemoteBackend().GetLastRequestCode(), REQUEST_FIND);
           }},
          {"a key built from a record buffer, nearest, no record",
           [=](TDataCursor& c) { *found = c.FindKey(false, searched.data(), 1, true, 3, nullptr); },
           REQUEST_FIND, Join(on7.Params(), {IdKey(300), LeU32(1), LeU8(1), LeU8(3), LeU8(0)}),
           Join({LeU8(0)}, after300.Items()),
           [=](TDataCursor& c) {
             EXPECT_FALSE(*found);
             EXPECT_TRUE(c.GetEOF());
             EXPECT_EQ(c.GetPhysicalRecordNumber(), 4u);
           }},
          {"a range from a key to an open end",
           [=](TDataCursor& c) {
             const std::string key = IdKey(7);
             c.SetRange(true, reinterpret_cast<const uint8_t*>(key.data()), 1, nullptr, 0);
           },
           REQUEST_SETRANGE,
           // The open end is the last key of the order, not zero bytes.
           Join(after300.Params(), {IdKey(7), LeU32(1), std::string(5, '\xFF'), LeU32(0)}),
           ranged.Items(),
           [=](TDataCursor& c) {
             EXPECT_TRUE(c.GetRangeActive());
             EXPECT_FALSE(c.GetEOF());
             EXPECT_EQ(c.RemoteBackend().GetRecordCount(), 2u);
           }},
          {"a range from an open start to a record's key",
           [=](TDataCursor& c) { c.SetRange(false, nullptr, 0, searched.data(), 1); },
           REQUEST_SETRANGE,
           Join(ranged.Params(), {std::string(5, '\0'), LeU32(0), IdKey(300), LeU32(1)}),
           openStart.Items(),
           [=](TDataCursor& c) {
             EXPECT_TRUE(c.GetRangeActive());
             EXPECT_EQ(c.RemoteBackend().GetRecordCount(), 3u);
           }},
          {"the range cancelled", [=](TDataCursor& c) { c.CancelRange(); }, REQUEST_RESETRANGE,
           openStart.Params(), all.Items(),
           [=](TDataCursor& c) {
             EXPECT_FALSE(c.GetRangeActive());
             EXPECT_EQ(c.RemoteBackend().GetRecordCount(), 5u);
             EXPECT_EQ(c.RemoteBackend().GetLastRequestCode(), REQUEST_RESETRANGE);
           }},
          {"a nil search buffer asks nothing",
           [=](TDataCursor& c) { *found = c.FindKey(true, nullptr, 0, true, 0, nullptr); },
           0,
           {},
           {},
           [=](TDataCursor& c) {
             EXPECT_FALSE(*found);
             EXPECT_EQ(c.RemoteBackend().GetLastRequestCode(), REQUEST_RESETRANGE);
           }},
          {"the index chosen again by its number asks nothing",
           [=](TDataCursor& c) { c.SetCurrentIndexNumber(0); },
           0,
           {},
           {},
           [=](TDataCursor& c) { EXPECT_EQ(c.GetCurrentIndexNumber(), 0); }},
          {"another index by number has no request",
           [=](TDataCursor& c) {
             EXPECT_EQ(ErrorCodeOf([&] { c.SetCurrentIndexNumber(1); }), ORDO_REMOTEINVREQUEST);
           },
           0,
           {},
           {},
           [=](TDataCursor& c) {
             EXPECT_EQ(c.GetCurrentIndexNumber(), 0);
             EXPECT_TRUE(c.GetSession().Connected);
           }},
      };
    });
  }
}

// In physical order a search finds nothing and a range is no range: nothing
// goes to the server (the script expects only the close).
TEST(RemoteKeysTest, PhysicalOrderAsksNothing) {
  test::TRemoteCursorFixture f;
  f.ScriptOpen(BeforeFirst(), kPhysicalOrderIndex);
  f.ScriptCloseAndFree(f.Server, !f.Session.NoCompression);
  f.Server.ExpectClosed();
  f.Server.Start();
  {
    std::unique_ptr<TDataCursor> cursor = f.OpenCursor();
    const std::string key = IdKey(7);
    const auto* k = reinterpret_cast<const uint8_t*>(key.data());
    EXPECT_FALSE(cursor->FindKey(true, k, 0, true, 0, nullptr));
    cursor->SetRange(true, k, 0, k, 0);
    EXPECT_FALSE(cursor->GetRangeActive());
    cursor->CancelRange();
  }
  f.Session.Disconnect();
  EXPECT_TRUE(f.Server.Finish()) << f.Server.Report();
}

// An error reply is raised and changes nothing; a reply whose record is not
// the cursor's size is refused (15002) without touching the caller's
// buffer; a range lost with the connection goes again once after the
// reconnect (selecting a range cannot act twice).
TEST(RemoteKeysTest, RefusedBrokenAndLostRepliesLeaveTheCursorAsTheServerHasIt) {
  test::TRemoteCursorFixture f;
  const TPosition begin = BeforeFirst();
  const TPosition on7 = OnRecord(2, 7, 7);
  const std::string key7 = IdKey(7);
  const std::vector<std::string> find7 =
      Join(begin.Params(), {key7, LeU32(0), LeU8(0), LeU8(0), LeU8(1)});
  const std::vector<std::string> range = Join(on7.Params(), {key7, LeU32(0), key7, LeU32(0)});
  f.ScriptOpen(begin, 0)
      .Expect(CursorFrame(REQUEST_FIND, find7))
      .Send(Frame(ORDO_INVALIDKEY, {"Origen", "Remoto", "", "", "", ""}))
      .Expect(CursorFrame(REQUEST_FIND, find7))
      .Send(Frame(0, Join(Join({LeU8(1)}, on7.Items()), {"corto"})))
      .Expect(CursorFrame(REQUEST_SETRANGE, range))
      .Send(std::string("\x40\x00", 2))
      .Close();
  f.ScriptReconnect()
      .Expect(CursorFrame(REQUEST_SETRANGE, range))
      .Send(Frame(0, OnRecord(1, 7, 7, 1).Items()));
  f.ScriptCloseAndFree(f.Server, !f.Session.NoCompression);
  f.Server.ExpectClosed();
  f.Server.Start();
  {
    std::unique_ptr<TDataCursor> cursor = f.OpenCursor();
    const auto* k = reinterpret_cast<const uint8_t*>(key7.data());
    std::vector<uint8_t> out(cursor->GetRecordSize(), 0xEE);
    const std::vector<uint8_t> untouched = out;
    EXPECT_EQ(ErrorCodeOf([&] { cursor->FindKey(true, k, 0, false, 0, out.data()); }),
              ORDO_INVALIDKEY);
    EXPECT_TRUE(cursor->GetBOF());
    EXPECT_TRUE(cursor->GetSession().Connected);
    EXPECT_EQ(ErrorCodeOf([&] { cursor->FindKey(true, k, 0, false, 0, out.data()); }),
              ORDO_UNCOMPRESS);
    EXPECT_EQ(out, untouched);
    cursor->SetRange(true, k, 0, k, 0);
    EXPECT_TRUE(cursor->GetRangeActive());
    EXPECT_EQ(cursor->RemoteBackend().GetRecordCount(), 1u);
  }
  f.Session.Disconnect();
  EXPECT_TRUE(f.Server.Finish()) << f.Server.Report();
  const std::vector<std::string> received = f.Server.Received();
  EXPECT_EQ(std::count(received.begin(), received.end(), CursorFrame(REQUEST_SETRANGE, range)), 2);
}

}  // namespace
}  // namespace ordo
