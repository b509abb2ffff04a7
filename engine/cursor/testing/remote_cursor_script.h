#pragma once
// Scripts of a remote cursor's life against the fake table server: the
// position block a positioning reply carries, cursor frames (the cursor's
// handle first), and a fixture that opens cursor kCursorHandle on "Origen"
// (the sample table with a memo field) of a directory the server knows by
// kDirectoryHandle. Every frame after the connect is compressed when the
// session compresses.
//
//   TRemoteCursorScript f;                      // or derive a test from it
//   auto& server = f.ScriptOpen(first, kPhysicalOrderIndex)
//                      .Expect(f.CursorFrame(REQUEST_REFRESH, first.Params()))
//                      .Send(f.Reply(first.Items()));
//   f.ScriptCloseAndFree(server);
//   server.ExpectClosed();
//   f.Server.Start();
//   auto cursor = f.OpenCursor();

#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_directory.h"
#include "engine/cursor/testing/remote_fixture.h"
#include "engine/cursor/testing/remote_table_images.h"

namespace ordo::test {

inline constexpr uint32_t kScriptDirectoryHandle = 5;
inline constexpr uint32_t kScriptCursorHandle = 9;

// A position block: logical and physical record numbers, the record count,
// the data file's state (record count, last record id, last update as a
// date number) and the index file's (record count), bookmark, BOF, EOF.
struct TRemotePosition {
  uint32_t Logical = 0;
  uint32_t Physical = 0;
  uint32_t Count = 3;
  uint32_t IndexCount = 3;
  std::string Bookmark = std::string(4, '\0');
  bool Bof = false;
  bool Eof = false;
  std::vector<std::string> Items() const {
    return {LeU32(Logical),    LeU32(Physical), LeU32(Count),
            LeU32(Count),      LeU32(30),       LeI64(std::bit_cast<int64_t>(45000.5)),
            LeU32(IndexCount), Bookmark,        LeU8(Bof),
            LeU8(Eof)};
  }
  // The position parameters a request carries from this position.
  std::vector<std::string> Params() const { return {Bookmark, LeU8(Bof), LeU8(Eof)}; }
};

// A position in physical order on record n (its bookmark the number).
inline TRemotePosition PhysicalPosition(uint32_t logical, uint32_t n, bool bof = false,
                                        bool eof = false) {
  TRemotePosition position{.Logical = logical, .Physical = n, .Bof = bof, .Eof = eof};
  position.Bookmark = LeU32(n);
  return position;
}

inline std::vector<std::string> Join(std::vector<std::string> a,
                                     const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class TRemoteCursorScript : public TRemoteFixture {
 public:
  TRemoteCursorScript() : images_(ImagesOfATable(engine_)) {}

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
                          uint32_t handle = kScriptCursorHandle) const {
    params.insert(params.begin(), LeU32(handle));
    return Frame(code, params, Compressed());
  }
  // An error reply with its six strings (user, directory, table, field,
  // index, message).
  std::string ErrorReply(uint16_t code) const {
    return Reply({"ana", "Remoto", "Origen", "", "", ""}, code);
  }
  // A directory the server knows by kScriptDirectoryHandle.
  TDataDirectory& Directory() {
    if (directory_ == nullptr) {
      directory_ = &Session.OpenDataDirectory("Remoto", "", true);
      directory_->SetRemoteHandle(kScriptDirectoryHandle);
    }
    return *directory_;
  }
  // The rest of an open reply after its state block: position, index.
  std::vector<std::string> OpenTail(const TRemotePosition& position, uint8_t index) const {
    std::vector<std::string> items = position.Items();
    items.push_back(LeU8(index));
    return items;
  }
  // The open reply of a 3.11 server: read-only byte, read-only-on-disk
  // byte, the header images, the position block, the index number.
  std::string OpenReply(const TRemotePosition& position, uint8_t index) const {
    std::vector<std::string> items{LeU8(0), LeU8(0)};
    items = Join(items, images_.Items());
    return Reply(Join(items, OpenTail(position, index)));
  }
  // Connect, create and open exchanges of cursor kScriptCursorHandle.
  TFakeTableServer& ScriptOpen(const TRemotePosition& position, uint8_t index) {
    return ScriptConnect()
        .Expect(Frame(REQUEST_CREATECURSOR, {LeU32(kScriptDirectoryHandle)}, Compressed()))
        .Send(Reply({LeU32(kScriptCursorHandle)}))
        .Expect(CursorFrame(REQUEST_OPENCURSOR, {"Origen", LeU8(0), LeU8(0), LeU8(0)}))
        .Send(OpenReply(position, index));
  }
  std::unique_ptr<TDataCursor> OpenCursor() {
    Session.Connect();
    auto cursor = std::make_unique<TDataCursor>(Directory());
    cursor->SetTableName("Origen");
    cursor->OpenCursor();
    return cursor;
  }
  // Close and free of a cursor, each answered.
  void ScriptCloseAndFree(TFakeTableServer& server, uint32_t handle = kScriptCursorHandle) const {
    server.Expect(CursorFrame(REQUEST_CLOSECURSOR, {}, handle))
        .Send(Reply({}))
        .Expect(CursorFrame(REQUEST_FREECURSOR, {}, handle))
        .Send(Reply({}));
  }

 private:
  TEngineFixture engine_;
  THeaderImages images_;
  TDataDirectory* directory_ = nullptr;
};

}  // namespace ordo::test
