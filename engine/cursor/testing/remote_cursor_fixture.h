#pragma once
// A cursor of a remote session opened on the scripted fake server, and the
// frames of its exchanges built by hand from their parameter lists: the
// cursor's requests (its handle first), position blocks, callbacks.
//
// TRemoteCursorFixture scripts the connect, the cursor's create (directory
// handle kDirectoryHandle, cursor handle kCursorHandle) and its open on the
// table "Origen", whose header images come from a real local table
// (remote_table_images.h), for a server of the version given.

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

inline constexpr uint32_t kDirectoryHandle = 5;
inline constexpr uint32_t kCursorHandle = 9;

// A position block: logical and physical record numbers, the record count,
// the data file's state (record count, last record id, last update as a
// date number) and the index file's (record count), bookmark, BOF, EOF.
struct TPosition {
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
  // The position parameters a request carries: bookmark, BOF, EOF.
  std::vector<std::string> Params() const { return {Bookmark, LeU8(Bof), LeU8(Eof)}; }
};

// In physical order on a record: its number is the logical and physical
// number and the bookmark.
inline TPosition PhysicalPosition(uint32_t recordNo, uint32_t count) {
  TPosition position{
      .Logical = recordNo, .Physical = recordNo, .Count = count, .IndexCount = count};
  position.Bookmark = LeU32(recordNo);
  return position;
}

inline std::vector<std::string> Join(std::vector<std::string> a,
                                     const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A callback frame: result code 11284, the sub-code, the items.
inline std::string Callback(uint16_t subCode, std::vector<std::string> items) {
  items.insert(items.begin(), LeU16(subCode));
  return Frame(ORDO_REMOTECALLBACK, items);
}

// A request of cursor kCursorHandle (its body compressed when asked).
inline std::string CursorFrame(uint16_t code, std::vector<std::string> params = {},
                               bool compressed = false) {
  params.insert(params.begin(), LeU32(kCursorHandle));
  return Frame(code, params, compressed);
}

class TRemoteCursorFixture : public TRemoteFixture {
 public:
  TRemoteCursorFixture() : images_(ImagesOfATable(engine_)) {}

  // A directory the server knows by kDirectoryHandle.
  TDataDirectory& Directory() {
    if (directory_ == nullptr) {
      directory_ = &Session.OpenDataDirectory("Remoto", "", true);
      directory_->SetRemoteHandle(kDirectoryHandle);
    }
    return *directory_;
  }
  // The open reply: from 3.08 on the read-only byte, then the
  // read-only-on-disk byte, the header images, the position block, the
  // index number.
  std::string OpenReply(const TPosition& position, uint8_t index, bool readOnly = false,
                        int64_t version = kServerVersion311) {
    std::vector<std::string> items;
    if (version >= kServerVersion308) items.push_back(LeU8(readOnly));
    items.push_back(LeU8(0));
    items = Join(items, images_.Items());
    items = Join(items, position.Items());
    items.push_back(LeU8(index));
    return Frame(0, items, !Session.NoCompression);
  }
  // Connect, then create and open cursor kCursorHandle on "Origen". The
  // exchanges after the connect are compressed unless the session's
  // NoCompression is set (as it is by default).
  TFakeTableServer& ScriptOpen(const TPosition& position, uint8_t index,
                               int64_t version = kServerVersion311) {
    const bool compressed = !Session.NoCompression;
    return ScriptConnect(7, version)
        .Expect(Frame(REQUEST_CREATECURSOR, {LeU32(kDirectoryHandle)}, compressed))
        .Send(Frame(0, {LeU32(kCursorHandle)}, compressed))
        .Expect(CursorFrame(REQUEST_OPENCURSOR, {"Origen", LeU8(0), LeU8(0), LeU8(0)}, compressed))
        .Send(OpenReply(position, index, false, version));
  }
  std::unique_ptr<TDataCursor> OpenCursor() {
    Session.Connect();
    auto cursor = std::make_unique<TDataCursor>(Directory());
    cursor->SetTableName("Origen");
    cursor->OpenCursor();
    return cursor;
  }
  // Close and free, each answered (compressed when asked).
  static void ScriptCloseAndFree(TFakeTableServer& server, bool compressed = false) {
    server.Expect(CursorFrame(REQUEST_CLOSECURSOR, {}, compressed))
        .Send(Frame(0, {}, compressed))
        .Expect(CursorFrame(REQUEST_FREECURSOR, {}, compressed))
        .Send(Frame(0, {}, compressed));
  }

  TEngineFixture engine_;
  THeaderImages images_;
  TDataDirectory* directory_ = nullptr;
};

}  // namespace ordo::test
