// A recovery note acts only on its own table's files: names relative to the
// table's folder, only the table's own names. A note naming anything else is
// refused whole (8961 naming the note) and kept; a folder copied with a
// pending note recovers the copy; random changes to a note never touch a
// file outside the table's own names.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/recovery_note.h"
#include "engine/cursor/testing/change_points.h"
#include "engine/cursor/testing/cursor_rows.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/cursor/testing/folder_snapshot.h"
#include "engine/cursor/testing/memo_table.h"
#include "engine/files/engine_error.h"
#include "platform/file_io.h"
#include "platform/file_names.h"
#include "platform/testing/temp_folder.h"

namespace ordo::test {
namespace {

// Writes notes as the engine stores them (a 16-byte header, then entries of
// a 13-byte checksummed head and a payload), so a note can name anything
// and still pass its checksums.
class TNoteWriter {
 public:
  TNoteWriter() {
    bytes_.append("ORDORCV1", 8);
    PutU32(bytes_, 1);
    PutU32(bytes_, Crc(bytes_.data(), 12));
  }
  TNoteWriter& Created(const std::string& name) { return Entry(1, Text(name)); }
  TNoteWriter& Image(const std::string& name, int64_t offset, int64_t size,
                     const std::string& bytes) {
    return Entry(2, Text(name) + I64(offset) + I64(size) + Text(bytes));
  }
  TNoteWriter& CopyDone(const std::string& source, const std::string& copy) {
    return Entry(4, Text(source) + Text(copy));
  }
  TNoteWriter& Renamed(const std::string& from, const std::string& to) {
    return Entry(5, Text(from) + Text(to));
  }
  TNoteWriter& Committed(const std::vector<std::string>& names) {
    std::string payload = I64(static_cast<int64_t>(names.size()));
    for (const std::string& name : names) payload += Text(name);
    return Entry(6, payload);
  }
  const std::string& Bytes() const { return bytes_; }

 private:
  static uint32_t Crc(const void* data, size_t size, uint32_t crc = 0) {
    return static_cast<uint32_t>(
        crc32(crc, static_cast<const Bytef*>(data), static_cast<uInt>(size)));
  }
  static void PutU32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  }
  static std::string I64(int64_t value) {
    std::string out;
    for (int i = 0; i < 8; ++i) {
      out.push_back(static_cast<char>((static_cast<uint64_t>(value) >> (8 * i)) & 0xFF));
    }
    return out;
  }
  static std::string Text(const std::string& text) {
    std::string out;
    PutU32(out, static_cast<uint32_t>(text.size()));
    return out + text;
  }
  TNoteWriter& Entry(uint8_t kind, const std::string& payload) {
    std::string head;
    PutU32(head, static_cast<uint32_t>(payload.size()));
    PutU32(head, Crc(&kind, 1, Crc(payload.data(), payload.size())));
    head.push_back(static_cast<char>(kind));
    PutU32(head, Crc(head.data(), head.size()));
    bytes_ += head + payload;
    return *this;
  }

  std::string bytes_;
};

void WriteBytes(const std::string& path, const std::string& bytes) {
  RestoreFolderSnapshot(std::string(platform::FolderOf(path)),
                        [&] {
                          TFolderSnapshot files =
                              TakeFolderSnapshot(std::string(platform::FolderOf(path)));
                          files[std::string(platform::NameOf(path))] =
                              std::vector<uint8_t>(bytes.begin(), bytes.end());
                          return files;
                        }());
}

// The table "Fichas" (memo layout) in the fixture's folder, with bystanders
// a note must never touch: another table's files and a text file beside it,
// a sub-folder holding files named like the table's, and a folder beside
// the fixture's (reached by an absolute path or by "..").
class NoteNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateMemoTable(Engine.Directory(), "Fichas", MemoTableLayout());
    CreateMemoTable(Engine.Directory(), "Otra", MemoTableLayout());
    platform::test::WriteFileText(Engine.Path("Fichas.TXT"), "notas");
    platform::test::WriteFileText(Engine.Path("Fichas.DNW"), "nueva");
    ASSERT_TRUE(platform::CreateDiskFolder(Sub()));
    platform::test::WriteFileText(Sub() + "Fichas.DAT", "otra carpeta");
    platform::test::WriteFileText(Other() + "Fichas.DAT", "fuera");
    platform::test::WriteFileText(Other() + "victima.DAT", "fuera");
  }

  std::string Folder() const { return Engine.FolderPath(); }
  std::string Sub() const { return Engine.FolderPath() + "sub/"; }
  std::string Other() const { return other_.Path(); }
  std::string OtherByParent() const {
    std::string other = Other();
    other.pop_back();
    return "../" + std::string(platform::NameOf(other)) + "/";
  }
  std::string NotePath() const { return Engine.Path("Fichas.RCV"); }

  struct TState {
    TFolderSnapshot Folder, Sub, Other;
    bool operator==(const TState&) const = default;
  };
  TState State() const {
    return {TakeFolderSnapshot(Folder()), TakeFolderSnapshot(Sub()), TakeFolderSnapshot(Other())};
  }
  // Every file but the table's own (its names with their extensions and
  // its note), in all three folders.
  TState Bystanders() const {
    TState state = State();
    std::erase_if(state.Folder, [](const auto& entry) {
      const std::string& name = entry.first;
      return name.rfind("Fichas.", 0) == 0 && name != "Fichas.TXT";
    });
    return state;
  }

  // The note's error: 8961 naming the note.
  void ExpectRefused(const std::function<void()>& open) {
    try {
      open();
      ADD_FAILURE() << "the note was carried out";
    } catch (const EOrdoEngineError& e) {
      EXPECT_EQ(e.ErrorCode, ORDO_HEADERCORRUPT);
      EXPECT_NE(std::string(e.what()).find("Fichas.RCV"), std::string::npos) << e.what();
    }
  }

  TEngineFixture Engine;
  platform::test::TTempFolder other_;
};

TEST_F(NoteNamesTest, ANoteNamingAnythingButTheTableIsRefusedKeptAndNotCarriedOut) {
  const std::string outside = Other() + "victima.DAT";
  const std::string byParent = OtherByParent() + "victima.DAT";
  struct TCase {
    const char* Name;
    TNoteWriter Note;
  };
  // Each note first names a file of the table's own (the staged "Fichas.DNW",
  // which its undo would delete), then one foreign name.
  const auto own = [] { return TNoteWriter().Created("Fichas.DNW"); };
  std::vector<TCase> cases;
  cases.push_back({"another table", own().Created("Otra.DAT")});
  cases.push_back({"another table's backup", own().Committed({"Otra.IDX"})});
  cases.push_back({"a sub-folder", own().Created("sub/Fichas.DAT")});
  cases.push_back({"an absolute path", own().Created(outside)});
  cases.push_back({"the table's own file by absolute path", own().Created(Engine.Path("Fichas.BLB"))});
  cases.push_back({"a parent folder", own().Created(byParent)});
  cases.push_back({"a move out of the folder", own().Renamed("Fichas.DAT", OtherByParent() + "Fichas.DAT")});
  cases.push_back({"a copy onto another table", own().CopyDone("Otra.DAT", "Fichas.DBK")});
  cases.push_back({"a text file of the table's name", own().Image("Fichas.TXT", 0, 0, "")});
  cases.push_back({"'..' inside the work folder", own().Created(".ordo-work-1/../Otra.DAT")});
  cases.push_back({"'..' as the work folder", own().Created("../123.DAT")});
  cases.push_back({"two folders down", own().Created("trabajo/sub/123.DAT")});
  cases.push_back({"a table's name in a sub-folder", own().Created("trabajo/Fichas.DAT")});
  cases.push_back({"a temporary name without digits", own().Created("trabajo/.DAT")});
  cases.push_back({"a temporary name beside the table", own().Created("123.DAT")});
  cases.push_back({"an empty name", own().Created("")});
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteBytes(NotePath(), c.Note.Bytes());
    const TState before = State();
    ExpectRefused([&] { TRecoveryNote::CheckTable(Folder(), "Fichas"); });
    ExpectRefused([&] { Engine.CloseTable(Engine.OpenTable("Fichas")); });
    EXPECT_EQ(State(), before) << "a refused note changed a file";
  }
  // The table's other tables are not held by its note.
  EXPECT_NO_THROW(Engine.CloseTable(Engine.OpenTable("Otra")));
}

TEST_F(NoteNamesTest, ANoteOfTheTableOwnNamesIsCarriedOut) {
  // Relative names of the table's own files, the work folder's included.
  ASSERT_TRUE(platform::CreateDiskFolder(Engine.Path(".ordo-work-7/")));
  platform::test::WriteFileText(Engine.Path(".ordo-work-7/123450.DAT"), "temporal");
  platform::test::WriteFileText(Engine.Path("Fichas.DBK"), "copia");
  WriteBytes(NotePath(), TNoteWriter()
                             .Created(".ordo-work-7/123450.DAT")
                             .Created("fichas.dnw")
                             .CopyDone("Fichas.DAT", "Fichas.DBK")
                             .Bytes());
  const TState bystanders = Bystanders();
  TRecoveryNote::CheckTable(Folder(), "Fichas");
  EXPECT_FALSE(platform::DiskFileExists(NotePath()));
  EXPECT_FALSE(platform::DiskFileExists(Engine.Path(".ordo-work-7/123450.DAT")));
  EXPECT_FALSE(platform::DiskFileExists(Engine.Path("Fichas.DNW")));
  EXPECT_FALSE(platform::DiskFileExists(Engine.Path("Fichas.DBK")));
  EXPECT_EQ(platform::test::ReadFileText(Engine.Path("Fichas.DAT")), "copia");
  EXPECT_EQ(Bystanders(), bystanders);
}

// A note left by an operation in one folder (a copy made, a header image
// kept, the header then damaged) and the folder copied with it: opening the
// copy mends the copy's table; the original folder's table, which has moved
// on since, is not touched.
TEST_F(NoteNamesTest, ACopiedFolderRecoversOnlyItsOwnFiles) {
  const TFolderSnapshot sound = TakeFolderSnapshot(Folder());
  TFolderSnapshot pending;
  {
    TRecoveryNote note(Folder(), "Fichas");
    note.CopyFile(Engine.Path("Fichas.DAT"), Engine.Path("Fichas.DBK"));
    note.Image(Engine.Path("Fichas.IDX"), 0, 4096);
    platform::test::WriteFileText(Engine.Path("Fichas.IDX"), "roto");
    pending = TakeFolderSnapshot(Folder());
    note.Rollback();
  }
  ASSERT_EQ(TakeFolderSnapshot(Folder()), sound);
  ASSERT_EQ(pending.count("Fichas.RCV"), 1u);
  // The original table moves on: one record more.
  {
    auto cursor = Engine.OpenCursor("Fichas", true);
    std::vector<uint8_t> buffer =
        EncodeRecord(*cursor->GetTable(), {std::monostate{}, std::string("nueva")});
    cursor->AppendRecord(buffer.data());
    cursor->CloseCursor();
  }
  const TFolderSnapshot original = TakeFolderSnapshot(Folder());

  platform::test::TTempFolder copy;
  RestoreFolderSnapshot(copy.Path(), pending);
  TRecoveryNote::CheckTable(copy.Path(), "Fichas");
  TFolderSnapshot expected = sound;
  EXPECT_EQ(TakeFolderSnapshot(copy.Path()), expected);
  EXPECT_EQ(TakeFolderSnapshot(Folder()), original);
}

// Random changes to a real pending note: refused (and kept, nothing
// changed) or carried out; either way no file outside the table's own names
// changes, appears or disappears.
TEST_F(NoteNamesTest, ChangedNotesNeverTouchAnotherFile) {
  TFolderSnapshot pending;
  {
    TRecoveryNote note(Folder(), "Fichas");
    note.CopyFile(Engine.Path("Fichas.DAT"), Engine.Path("Fichas.DBK"));
    note.Image(Engine.Path("Fichas.IDX"), 0, 4096);
    note.Rename(Engine.Path("Fichas.BLB"), Engine.Path("Fichas.BBK"));
    note.Created(Engine.Path("Fichas.INW"));
    platform::test::WriteFileText(Engine.Path("Fichas.INW"), "nueva");
    platform::test::WriteFileText(Engine.Path("Fichas.IDX"), "roto");
    pending = TakeFolderSnapshot(Folder());
    note.Rollback();
  }
  const std::string good(pending.at("Fichas.RCV").begin(), pending.at("Fichas.RCV").end());
  std::mt19937 random(4321);
  uint32_t refused = 0;
  for (uint32_t round = 0; round < FuzzRounds(200); ++round) {
    SCOPED_TRACE(round);
    std::string bytes = good;
    if (random() % 5 == 0) {
      bytes.resize(random() % bytes.size());
    } else {
      for (uint32_t k = 0, n = 1 + random() % 4; k < n; ++k) {
        bytes[random() % bytes.size()] = static_cast<char>(random());
      }
    }
    TFolderSnapshot files = pending;
    files["Fichas.RCV"] = std::vector<uint8_t>(bytes.begin(), bytes.end());
    RestoreFolderSnapshot(Folder(), files);
    const TState before = State();
    const TState bystanders = Bystanders();
    try {
      TRecoveryNote::CheckTable(Folder(), "Fichas");
    } catch (const EOrdoEngineError& e) {
      ++refused;
      if (e.ErrorCode == ORDO_HEADERCORRUPT) {
        EXPECT_EQ(State(), before) << "a refused note acted";
      }
    }
    EXPECT_EQ(Bystanders(), bystanders);
  }
  EXPECT_GT(refused, 0u);
}

}  // namespace
}  // namespace ordo::test
