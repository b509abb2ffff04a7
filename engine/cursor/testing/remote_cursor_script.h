#pragma once
// The remote cursor fixture (remote_cursor_fixture.h) for exchanges whose
// frames follow the session's compression: every frame after the connect
// is compressed when the session compresses. Also cursor frames of other
// handles (clones), error replies, records of the table "Origen" and the
// tail of an open reply (what a clone reply carries after its handle).
//
//   TRemoteCursorScript f;                      // or derive a test from it
//   f.Session.NoCompression = false;
//   auto& server = f.ScriptOpen(first, kPhysicalOrderIndex)
//                      .Expect(f.CursorFrame(REQUEST_REFRESH, first.Params()))
//                      .Send(f.Reply(first.Items()));
//   f.ScriptCloseAndFree(server);
//   server.ExpectClosed();
//   f.Server.Start();
//   auto cursor = f.OpenCursor();

#include <cstdint>
#include <string>
#include <vector>

#include "engine/cursor/testing/remote_cursor_fixture.h"

namespace ordo::test {

// The names these scripts first had (remote_table_script.h uses them).
inline constexpr uint32_t kScriptDirectoryHandle = kDirectoryHandle;
inline constexpr uint32_t kScriptCursorHandle = kCursorHandle;
using TRemotePosition = TPosition;

class TRemoteCursorScript : public TRemoteCursorFixture {
 public:
  bool Compressed() const { return !Session.NoCompression; }
  // The table's record size (data header offset 21).
  uint16_t RecordSize() const {
    return static_cast<uint16_t>(uint8_t(images_.Data[21]) | uint8_t(images_.Data[22]) << 8);
  }
  // A record of the table: bytes from seed on, the memo field (the last, 9
  // bytes) blank.
  std::string Record(char seed) const {
    std::string record(RecordSize(), '\0');
    for (size_t i = 0; i + 9 < record.size(); ++i) record[i] = static_cast<char>(seed + i % 7);
    return record;
  }
  std::string Reply(const std::vector<std::string>& items, uint16_t code = 0) const {
    return Frame(code, items, Compressed());
  }
  std::string CursorFrame(uint16_t code, std::vector<std::string> params = {},
                          uint32_t handle = kCursorHandle) const {
    params.insert(params.begin(), LeU32(handle));
    return Frame(code, params, Compressed());
  }
  // An error reply with its six strings (user, directory, table, field,
  // index, message).
  std::string ErrorReply(uint16_t code) const {
    return Reply({"ana", "Remoto", "Origen", "", "", ""}, code);
  }
  // The rest of an open reply after its state block: position, index.
  static std::vector<std::string> OpenTail(const TPosition& position, uint8_t index) {
    std::vector<std::string> items = position.Items();
    items.push_back(LeU8(index));
    return items;
  }
  // Connect, create and open exchanges of cursor kCursorHandle (a 3.11
  // server).
  TFakeTableServer& ScriptOpen(const TPosition& position, uint8_t index) {
    std::vector<std::string> open{LeU8(0), LeU8(0)};
    open = Join(Join(open, images_.Items()), OpenTail(position, index));
    return ScriptConnect()
        .Expect(Frame(REQUEST_CREATECURSOR, {LeU32(kDirectoryHandle)}, Compressed()))
        .Send(Reply({LeU32(kCursorHandle)}))
        .Expect(CursorFrame(REQUEST_OPENCURSOR, {"Origen", LeU8(0), LeU8(0), LeU8(0)}))
        .Send(Reply(open));
  }
  // Close and free of a cursor, each answered.
  void ScriptCloseAndFree(TFakeTableServer& server, uint32_t handle = kCursorHandle) const {
    server.Expect(CursorFrame(REQUEST_CLOSECURSOR, {}, handle))
        .Send(Reply({}))
        .Expect(CursorFrame(REQUEST_FREECURSOR, {}, handle))
        .Send(Reply({}));
  }
};

}  // namespace ordo::test
