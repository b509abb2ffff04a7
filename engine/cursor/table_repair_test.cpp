// Verify and repair of a closed table: one damaged table per defect, made by
// byte edits of a sound table's files, checked for the exact log lines of
// both forms, the answer, the table's content after the repair, a second
// repair that finds nothing, and a verify that leaves the files as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_directory.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/testing/corrupt_table.h"
#include "engine/cursor/testing/cursor_rows.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/cursor/testing/folder_snapshot.h"
#include "engine/cursor/testing/memo_table.h"
#include "engine/cursor/testing/table_check.h"
#include "engine/files/engine_error.h"
#include "engine/files/text_words.h"
#include "engine/storage/index_page.h"
#include "engine/storage/testing/storage_fakes.h"
#include "platform/file_io.h"
#include "platform/format_settings.h"
#include "platform/testing/change_trap.h"

namespace ordo {
namespace {

using test::ErrorCodeOf;
using test::TEngineFixture;
using test::TTableFiles;

constexpr std::string_view kTable = "Fichas";
constexpr uint16_t kName = 2;
constexpr uint16_t kCode = 3;
constexpr uint16_t kNotes = 4;
constexpr uint16_t kData = 5;
constexpr uint32_t kBlockData = 512 - kBlobBlockHeaderSize;  // default block size
constexpr const char* kExtraStopWord = "xyzzy";
constexpr uint16_t kSpanish = 0x0C0A;

// ID (auto-increment, primary key), NOMBRE with a unique index, CODIGO with
// a non-unique one, NOTAS (memo) and DATOS (binary); "Sys Text" over NOMBRE
// and NOTAS.
test::TTableLayout RepairLayout() {
  test::TTableLayout layout;
  layout.Fields = {{"ID", eftInteger, 0, efsAutoInc},
                   {"NOMBRE", eftString, 20},
                   {"CODIGO", eftInteger},
                   {"NOTAS", eftBlob, 0, efsMemo},
                   {"DATOS", eftBlob, 0, efsBinary}};
  layout.Primary = {"", {1}, true};
  layout.Secondary = {{"PorNombre", {kName}, true}, {"PorCodigo", {kCode}}};
  return layout;
}

uint16_t FieldOffset(uint16_t fieldNo) {
  return RepairLayout().FieldDescriptors()[fieldNo - 1].Offset;
}

std::string Pattern(size_t size, uint32_t seed) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * seed + i / 7) % 26);
  return text;
}

struct TRow {
  uint32_t Id = 0;
  std::string Name;
  int64_t Code = 0;
  std::string Notes;
  std::string Data;
  bool operator==(const TRow&) const = default;
};

void PrintTo(const TRow& row, std::ostream* out) {
  *out << "{" << row.Id << ", " << row.Name << ", " << row.Code << ", notes " << row.Notes.size()
       << " bytes, data " << row.Data.size() << " bytes}";
}

// What a repair must leave: the records in physical order, the last record
// id and whether the table's own stop word survived.
struct TState {
  std::vector<TRow> Rows;
  uint32_t LastId = 0;
  bool OwnStopWords = true;
  bool operator==(const TState&) const = default;
};

void PrintTo(const TState& state, std::ostream* out) {
  *out << "last id " << state.LastId << (state.OwnStopWords ? ", own" : ", default")
       << " stop words, rows:";
  for (const TRow& row : state.Rows) {
    *out << " ";
    PrintTo(row, out);
  }
}

// Records 1-4 active, 5 deleted (ids 1-5, last id 5). DATOS of record 3
// takes five blocks, of record 1 three.
const std::vector<TRow> kRows = {{1, "Ana", 10, "primera ficha con notas", Pattern(1200, 1)},
                                 {2, "Berta", 20, "segunda ficha", Pattern(40, 2)},
                                 {3, "Carmen", 10, "tercera ficha larga", Pattern(2000, 3)},
                                 {4, "Dora", 30, "", Pattern(600, 4)}};

struct TRepairRun {
  bool Result = false;
  std::string First;
  std::vector<std::string> Lines;  // between the start and completion lines
  std::string Last;
  std::vector<std::pair<std::string, uint16_t>> Progress;
};

class RepairTableTest : public ::testing::Test {
 protected:
  TEngineFixture Engine;
  TTableFiles Files{Engine.Path(std::string(kTable))};
  // The sample table's language: 0 keeps keys in byte order, another
  // compares their text by the language's order.
  uint16_t Language = 0;

  void CreateSampleTable() {
    test::TTableLayout layout = RepairLayout();
    layout.LanguageID = Language;
    test::CreateMemoTable(Engine.Directory(), kTable, layout, {kName, kNotes});
    auto cursor = Engine.OpenCursor(kTable, true);
    TLanguageStringList words(0, 0, true);
    TCharSet space{};
    TCharSet include{};
    GetDefaultTextIndexParams(words, space, include);
    words.Add(kExtraStopWord);
    cursor->SetTextIndexParams(&words, space, include);
    std::vector<TRow> rows = kRows;
    rows.push_back({5, "Elena", 40, "quinta", Pattern(100, 5)});
    for (const TRow& row : rows) {
      std::vector<uint8_t> buffer =
          test::EncodeRecord(*cursor->GetTable(), {std::monostate{}, row.Name, row.Code});
      if (!row.Notes.empty()) test::WriteBlobText(*cursor, kNotes, buffer.data(), row.Notes);
      test::WriteBlobText(*cursor, kData, buffer.data(), row.Data);
      cursor->AppendRecord(buffer.data());
    }
    test::DeleteRow(*cursor, 5);
    cursor->CloseCursor();
  }

  TRepairRun Repair(bool verifyOnly, bool stamp = false, bool rebuild = false,
                    bool backupCopies = true) {
    TRepairRun run;
    TDataCursor cursor(Engine.Directory());
    cursor.SetTableName(kTable);
    cursor.SetExclusive(true);
    std::vector<std::string> lines;
    cursor.SetRepairLogEvent(
        [&](TDataCursor&, std::string_view line) { lines.emplace_back(line); });
    cursor.SetRepairProgressEvent([&](TDataCursor&, std::string_view step, uint16_t percent) {
      run.Progress.emplace_back(step, percent);
    });
    const double before = platform::NowToTheSecond();
    run.Result = cursor.RepairTable({.VerifyOnly = verifyOnly,
                                     .StampBlobIds = stamp,
                                     .RebuildIndexes = rebuild,
                                     .BackupCopies = backupCopies});
    const double after = platform::Now();
    EXPECT_FALSE(cursor.GetOpen());
    EXPECT_GE(lines.size(), 2u);
    if (lines.size() < 2) return run;
    run.First = lines.front();
    run.Last = lines.back();
    run.Lines.assign(lines.begin() + 1, lines.end() - 1);
    const std::string mode = verifyOnly ? "Verification" : "Repair";
    CheckStamp(run.First, mode + " of table Fichas started at ", before, after);
    CheckStamp(run.Last, mode + " of table Fichas completed at ", before, after);
    return run;
  }

  // The lines of a repair whose copies replaced the older copies of the
  // sample table's three files.
  static std::vector<std::string> ReplacedCopyLines() {
    std::vector<std::string> lines;
    for (const char* name : {"Fichas.DBK", "Fichas.IBK", "Fichas.BBK"}) {
      lines.push_back(std::string("Copy ") + name +
                      " of an earlier operation replaced by the table before this repair");
    }
    return lines;
  }

  // The line is the prefix and the run-time's date-time text of a moment
  // of the run.
  static void CheckStamp(const std::string& line, const std::string& prefix, double before,
                         double after) {
    ASSERT_EQ(line.substr(0, prefix.size()), prefix) << line;
    const std::string stamp = line.substr(prefix.size());
    const double when = platform::StrToDateTime(stamp);
    // The text drops the time only at an exact midnight; a stamp written in
    // the first second of a day reads back as that midnight and keeps it.
    EXPECT_TRUE(platform::DateTimeToStr(when) == stamp ||
                platform::FormatDateTime("ddddd tt", when) == stamp)
        << stamp;
    constexpr double kSecond = 1.0 / 86400;
    EXPECT_GE(when, before - kSecond);
    EXPECT_LE(when, after + kSecond);
  }

  // Each defect of the table made in the fixture's language: verify's lines
  // and answer, a verify that changes nothing, the repair's lines and the
  // table it leaves, and a second repair that finds nothing.
  void CheckEveryDefect();

  TState ReadState() {
    TState state;
    auto cursor = Engine.OpenCursor(kTable);
    std::vector<uint8_t> buffer(cursor->GetRecordSize());
    cursor->SetToBegin();
    while (cursor->GetNextRecord(buffer.data()) == 0) {
      const test::TRecordValues values = test::DecodeRecord(*cursor->GetTable(), buffer.data());
      TRow row;
      row.Id = static_cast<uint32_t>(std::get<int64_t>(values[0]));
      row.Name = std::get<std::string>(values[kName - 1]);
      row.Code = std::get<int64_t>(values[kCode - 1]);
      row.Notes = test::ReadBlobText(*cursor, kNotes, buffer.data());
      row.Data = test::ReadBlobText(*cursor, kData, buffer.data());
      state.Rows.push_back(row);
    }
    state.LastId = cursor->GetLastAutoIncValue();
    state.OwnStopWords = cursor->IsStopWord("XYZZY");
    EXPECT_EQ(cursor->GetRecordCount(), state.Rows.size());
    cursor->CloseCursor();
    TDataTable& table = Engine.OpenTable(kTable);
    EXPECT_EQ(test::CheckTableContents(table), "");
    Engine.CloseTable(table);
    return state;
  }
};

// ---------------------------------------------------------------------------
// One damaged table per defect
// ---------------------------------------------------------------------------

struct TDefect {
  const char* Name;
  std::function<void(const TTableFiles&)> Damage;
  std::vector<std::string> VerifyLines;
  std::vector<std::string> RepairLines;
  std::function<void(TState&)> Expected;  // the change to the sound table's state
  bool Stamp = false;
  bool Result = false;  // of verify and repair
};

const std::string kMismatch = "Indexes do not match record data and are invalid";
const std::string kFixing = kMismatch + ", starting to fix indexes";
const std::string kFixed = "Invalid indexes fixed";
const std::string kParams = "Invalid or corrupt text indexing parameters in index";

std::string Fixed(const std::string& line) {
  return line + ", error fixed";
}

// Swaps the record numbers of the first two entries of an index whose tree
// is one uncompressed leaf: every key is still there, in order and counted,
// but two of them point at each other's record.
void SwapFirstTwoRecordNumbers(const TTableFiles& f, uint8_t slot) {
  const TIndexDescriptor index = f.IndexHeader().Slots[slot];
  ASSERT_EQ(index.KeyCompression, 0);
  const uint32_t root = index.RootPage;
  ASSERT_EQ(f.PageByte(root, 0), ptRootLeaf);
  const uint32_t entry = index.KeySize + 4u;
  const uint32_t first = kPageHeaderSize + index.KeySize;
  const uint32_t second = first + entry;
  // Record numbers below 256: one byte each.
  const uint8_t a = f.PageByte(root, first);
  const uint8_t b = f.PageByte(root, second);
  ASSERT_NE(a, b);
  f.SetPageByte(root, first, b);
  f.SetPageByte(root, second, a);
}

std::vector<TDefect> Defects() {
  const std::string id2 = "Logical record ID for physical record # 2 is invalid";
  const std::string id3 = "Logical record ID for physical record # 3 is invalid";
  const std::string offset2 = "Invalid BLOB offset into BLOB file for physical record # 2";
  const std::string offset4 = "Invalid BLOB offset into BLOB file for physical record # 4";
  const std::string loop3 = "Recursive intra-block pointer in BLOB file for physical record # 3";
  const std::string pointer3 = "Invalid intra-block pointer in BLOB file for physical record # 3";
  const std::string size3 = "BLOB size mismatch in BLOB file for physical record # 3";
  const std::string lastId = "Invalid next available record ID (auto-increment)";
  const auto dataChain = [](const TTableFiles& files, uint32_t n) {
    return files.Chain(files.BlobReference(n, FieldOffset(kData)));
  };
  return {
      {"RecordIdZero",
       [](const TTableFiles& f) { f.SetRecordId(2, 0); },
       {id2, kMismatch},
       {Fixed(id2), kFixing, kFixed},
       [](TState& s) {
         s.Rows[1].Id = 6;
         s.LastId = 6;
       }},
      {"RepeatedRecordId",
       [](const TTableFiles& f) { f.SetRecordId(3, 1); },
       {id3, kMismatch},
       {Fixed(id3), kFixing, kFixed},
       [](TState& s) {
         s.Rows[2].Id = 6;
         s.LastId = 6;
       }},
      {"MissingRecordIdEntry",
       [](const TTableFiles& f) {
         const uint32_t root = f.IndexHeader().Slots[kDeletedIndexSlot].RootPage;
         ASSERT_TRUE(
             f.ReplaceInPage(root, TTableFiles::RecordIdKey(0, 4), TTableFiles::RecordIdKey(1, 4)));
       },
       {kMismatch},
       {kFixing, kFixed},
       [](TState&) {}},
      {"RecordIdEntriesPointAtEachOther",
       [](const TTableFiles& f) { SwapFirstTwoRecordNumbers(f, kDeletedIndexSlot); },
       {kMismatch},
       {kFixing, kFixed},
       [](TState&) {}},
      {"UniqueKeysPointAtEachOther",
       [](const TTableFiles& f) { SwapFirstTwoRecordNumbers(f, 1); },
       {kMismatch},
       {kFixing, kFixed},
       [](TState&) {}},
      {"KeysPointAtEachOther",
       [](const TTableFiles& f) { SwapFirstTwoRecordNumbers(f, 2); },
       {kMismatch},
       {kFixing, kFixed},
       [](TState&) {}},
      {"DeletedRecordStillIndexed",
       [](const TTableFiles& f) { f.SetRecordState(4, rsDeleted); },
       {offset4, kMismatch},
       {Fixed(offset4), kFixing, kFixed},
       [](TState& s) { s.Rows.pop_back(); }},
      {"BlobReferencePastBlockCount",
       [](const TTableFiles& f) { f.SetBlobReference(2, FieldOffset(kData), 9999); },
       {offset2},
       {Fixed(offset2)},
       [](TState& s) { s.Rows[1].Data.clear(); }},
      {"LoopedBlobChain",
       [&](const TTableFiles& f) {
         const std::vector<uint32_t> chain = dataChain(f, 3);
         ASSERT_EQ(chain.size(), 5u);
         TBlockHeader third = f.Block(chain[2]);
         third.NextBlock = chain[0];
         f.SetBlock(chain[2], third);
       },
       {loop3, size3},
       {Fixed(loop3), Fixed(size3)},
       [](TState& s) { s.Rows[2].Data.resize(3 * kBlockData); }},
      {"WronglyStampedBlobChain",
       [&](const TTableFiles& f) {
         const std::vector<uint32_t> chain = dataChain(f, 3);
         TBlockHeader second = f.Block(chain[1]);
         second.BlobID = 777;
         f.SetBlock(chain[1], second);
       },
       {pointer3, size3},
       {Fixed(pointer3), Fixed(size3)},
       [](TState& s) { s.Rows[2].Data.resize(kBlockData); }},
      {"WronglyStampedBlobChainStamped",
       [&](const TTableFiles& f) {
         const std::vector<uint32_t> chain = dataChain(f, 3);
         TBlockHeader second = f.Block(chain[1]);
         second.BlobID = 777;
         f.SetBlock(chain[1], second);
       },
       {},
       {},
       [](TState&) {},
       true,
       true},
      {"TwoRecordsWithOneUniqueKey",
       [](const TTableFiles& f) {
         std::vector<uint8_t> name(1 + 21, 0);
         name[0] = 1;
         std::memcpy(name.data() + 1, "Ana", 3);
         f.SetFieldBytes(3, FieldOffset(kName), name);
       },
       {kMismatch},
       {kFixing,
        "Error rebuilding index keys for physical record # 3, error fixed but physical record "
        "deleted",
        kFixed},
       [](TState& s) { s.Rows.erase(s.Rows.begin() + 2); }},
      {"LastRecordIdTooLow",
       [](const TTableFiles& f) {
         TDataHeader header = f.DataHeader();
         header.LastRecordID = 2;
         f.SetDataHeader(header);
       },
       {lastId},
       {Fixed(lastId)},
       [](TState& s) { s.LastId = 4; }},
      {"CorruptTextParameters",
       [](const TTableFiles& f) {
         const uint32_t page = f.IndexHeader().Slots[kTextIndexSlot].DataRootPage;
         ASSERT_NE(page, 0u);
         f.SetPageByte(page, 0, 7);
       },
       {kParams},
       {Fixed(kParams), kFixing, kFixed},
       [](TState& s) { s.OwnStopWords = false; }},
      {"WrongIndexRecordCount",
       [](const TTableFiles& f) {
         TIndexFileHeader header = f.IndexHeader();
         header.RecordCount = 9;
         f.SetIndexHeader(header);
       },
       {kMismatch},
       {kFixing, kFixed},
       [](TState&) {}},
      {"TruncatedIndexFile",
       [](const TTableFiles& f) { f.Truncate(f.IndexPath(), kIndexPageSize + 100); },
       {kParams, kMismatch},
       {Fixed(kParams), kFixing, kFixed},
       [](TState& s) { s.OwnStopWords = false; }},
  };
}

void RepairTableTest::CheckEveryDefect() {
  CreateSampleTable();
  const TTableFiles::TSnapshot sound = Files.Snapshot();
  const TState soundState = ReadState();
  ASSERT_EQ(soundState.Rows, kRows);
  ASSERT_EQ(soundState.LastId, 5u);
  ASSERT_TRUE(soundState.OwnStopWords);
  for (const TDefect& defect : Defects()) {
    SCOPED_TRACE(defect.Name);
    Files.Restore(sound);
    Files.DeleteBackups();
    defect.Damage(Files);
    const TTableFiles::TSnapshot damaged = Files.Snapshot();

    const TRepairRun verify = Repair(true, defect.Stamp);
    EXPECT_EQ(verify.Result, defect.Result);
    EXPECT_EQ(verify.Lines, defect.VerifyLines);
    EXPECT_TRUE(Files.Snapshot() == damaged) << "a verify changed the files";
    EXPECT_TRUE(Files.Backups() == TTableFiles::TSnapshot{}) << "a verify made copies";

    const TRepairRun repair = Repair(false, defect.Stamp);
    EXPECT_EQ(repair.Result, defect.Result);
    EXPECT_EQ(repair.Lines, defect.RepairLines);
    // The copies keep the table as it was before the repair.
    EXPECT_TRUE(Files.Backups() == damaged);
    TState expected = soundState;
    defect.Expected(expected);
    EXPECT_EQ(ReadState(), expected);

    // A second repair finds nothing; its only lines say that its copies
    // replaced the first repair's.
    const TRepairRun again = Repair(false, defect.Stamp);
    EXPECT_TRUE(again.Result);
    EXPECT_EQ(again.Lines, ReplacedCopyLines());
    EXPECT_TRUE(Repair(true).Result);
  }
}

TEST_F(RepairTableTest, EachDefectIsReportedFoundAgainByNothingAndRepaired) {
  CheckEveryDefect();
}

// Keys that compare by the language's order are checked otherwise than keys
// in byte order.
TEST_F(RepairTableTest, EachDefectOfATableInALanguageOrderToo) {
  Language = kSpanish;
  CheckEveryDefect();
}

TEST_F(RepairTableTest, SoundTableGivesOnlyItsTwoLinesAndSteppedProgress) {
  CreateSampleTable();
  const TTableFiles::TSnapshot sound = Files.Snapshot();
  Engine.Session().SetProgressSteps(4);
  for (const bool verifyOnly : {true, false}) {
    SCOPED_TRACE(verifyOnly ? "verify" : "repair");
    // A verify writes nothing; a repair of a sound table rewrites the headers.
    EXPECT_TRUE(Files.Snapshot() == sound);
    const TRepairRun run = Repair(verifyOnly);
    EXPECT_TRUE(run.Result);
    EXPECT_EQ(run.Lines, std::vector<std::string>{});
    const std::string headers = verifyOnly ? "Verifying headers" : "Repairing headers";
    const std::string records =
        verifyOnly ? "Verifying record and BLOB data" : "Repairing record and BLOB data";
    // Five records, a step of 25 percent: 20 is not reported, 40 and 80 are.
    const std::vector<std::pair<std::string, uint16_t>> progress = {
        {headers, 0}, {headers, 100}, {records, 40}, {records, 80}, {records, 100}};
    EXPECT_EQ(run.Progress, progress);
  }
}

TEST_F(RepairTableTest, RebuildOfSoundIndexesWritesNoIndexLine) {
  CreateSampleTable();
  const TState before = ReadState();
  Engine.Session().SetProgressSteps(1);
  const TRepairRun verify = Repair(true, false, true);
  EXPECT_TRUE(verify.Result);
  EXPECT_EQ(verify.Lines, std::vector<std::string>{});
  const TRepairRun rebuild = Repair(false, false, true);
  EXPECT_TRUE(rebuild.Result);
  EXPECT_EQ(rebuild.Lines, std::vector<std::string>{});
  ASSERT_FALSE(rebuild.Progress.empty());
  EXPECT_EQ(rebuild.Progress.back(),
            std::make_pair(std::string("Rebuilding indexes"), uint16_t(100)));
  EXPECT_EQ(ReadState(), before);
  EXPECT_TRUE(Repair(true).Result);
}

TEST_F(RepairTableTest, KeysEqualInTheLanguageOrderAreSoundWhateverTheirBytes) {
  Language = kSpanish;
  CreateSampleTable();
  {
    auto cursor = Engine.OpenCursor(kTable, true);
    test::ChangeRow(*cursor, 4, {std::monostate{}, std::string("D\xF3ra"), int64_t{30}});
    cursor->CloseCursor();
  }
  // The new name compares equal to the old one: the unique index keeps the
  // key it had, whose bytes are not the record's.
  const std::vector<uint8_t> old = {'D', 'o', 'r', 'a'};
  ASSERT_TRUE(Files.ReplaceInPage(Files.IndexHeader().Slots[1].RootPage, old, old));
  const TTableFiles::TSnapshot before = Files.Snapshot();
  const TRepairRun verify = Repair(true);
  EXPECT_TRUE(verify.Result);
  EXPECT_EQ(verify.Lines, std::vector<std::string>{});
  EXPECT_TRUE(Files.Snapshot() == before);
  const TRepairRun repair = Repair(false);
  EXPECT_TRUE(repair.Result);
  EXPECT_EQ(repair.Lines, std::vector<std::string>{});
}

TEST_F(RepairTableTest, DeletedRecordWhoseKeyAnActiveRecordHoldsIsSound) {
  // Record 5 ("Elena", deleted) keeps its field values; the name comes back
  // in record 4's slot, so the unique index holds the key of a deleted
  // record, pointing at the active one.
  CreateSampleTable();
  {
    auto cursor = Engine.OpenCursor(kTable, true);
    test::DeleteRow(*cursor, 4);
    std::vector<uint8_t> buffer =
        test::EncodeRecord(*cursor->GetTable(), {std::monostate{}, std::string("Elena"), 40});
    EXPECT_EQ(test::AppendBuffer(*cursor, buffer.data()), 4u);
    cursor->CloseCursor();
  }
  ASSERT_EQ(Files.Record(5)[0], rsDeleted);
  const TRepairRun run = Repair(true);
  EXPECT_TRUE(run.Result);
  EXPECT_EQ(run.Lines, std::vector<std::string>{});
}

TEST_F(RepairTableTest, EmptyTableReportsTheWholeRecordPass) {
  test::CreateMemoTable(Engine.Directory(), kTable, RepairLayout(), {kName, kNotes});
  const TRepairRun run = Repair(true);
  EXPECT_TRUE(run.Result);
  EXPECT_EQ(run.Lines, std::vector<std::string>{});
  ASSERT_FALSE(run.Progress.empty());
  EXPECT_EQ(run.Progress.back(),
            std::make_pair(std::string("Verifying record and BLOB data"), uint16_t(100)));
}

TEST_F(RepairTableTest, RecordDeletedForARepeatedUniqueKeyGivesItsBlocksBack) {
  CreateSampleTable();
  const uint32_t notes = Files.BlobReference(3, FieldOffset(kNotes));
  const std::vector<uint32_t> data = Files.Chain(Files.BlobReference(3, FieldOffset(kData)));
  std::vector<uint8_t> name(1 + 21, 0);
  name[0] = 1;
  std::memcpy(name.data() + 1, "Ana", 3);
  Files.SetFieldBytes(3, FieldOffset(kName), name);
  EXPECT_FALSE(Repair(false).Result);
  const std::set<uint32_t> free = Files.FreeBlocks();
  EXPECT_TRUE(free.count(notes) == 1);
  for (uint32_t block : data) EXPECT_TRUE(free.count(block) == 1) << block;
  EXPECT_EQ(Files.Record(3)[0], rsDeleted);
  EXPECT_EQ(Files.BlobReference(3, FieldOffset(kData)), 0u);
}

TEST_F(RepairTableTest, StampedChainsNeverShareABlock) {
  // Record 1's value runs on from its second block into the middle of
  // record 3's chain; with stamping, neither chain may take a block the
  // other keeps.
  CreateSampleTable();
  const std::vector<uint32_t> first = Files.Chain(Files.BlobReference(1, FieldOffset(kData)));
  const std::vector<uint32_t> third = Files.Chain(Files.BlobReference(3, FieldOffset(kData)));
  ASSERT_EQ(first.size(), 3u);
  ASSERT_EQ(third.size(), 5u);
  TBlockHeader link = Files.Block(first[1]);
  link.NextBlock = third[2];
  Files.SetBlock(first[1], link);
  EXPECT_FALSE(Repair(false, true).Result);
  const std::vector<uint32_t> a = Files.Chain(Files.BlobReference(1, FieldOffset(kData)));
  const std::vector<uint32_t> b = Files.Chain(Files.BlobReference(3, FieldOffset(kData)));
  for (uint32_t block : a) {
    EXPECT_TRUE(std::find(b.begin(), b.end(), block) == b.end()) << "block " << block << " shared";
  }
  EXPECT_TRUE(Repair(false, true).Result);
  EXPECT_TRUE(Repair(true).Result);
}

TEST_F(RepairTableTest, RepairWithoutCopiesLeavesOlderCopiesAlone) {
  CreateSampleTable();
  Files.SetRecordId(2, 0);
  const TTableFiles::TSnapshot damaged = Files.Snapshot();
  const TRepairRun first = Repair(false);
  EXPECT_FALSE(first.Result);
  EXPECT_TRUE(Files.Backups() == damaged);
  const TTableFiles::TSnapshot repaired = Files.Snapshot();
  Files.SetRecordId(3, 0);
  EXPECT_FALSE(Repair(false, true, true, false).Result);
  EXPECT_TRUE(Files.Backups() == damaged);
  // A repair with copies replaces older ones, and its log names each one
  // it replaced, right after its first line.
  Files.SetRecordId(4, 0);
  const TTableFiles::TSnapshot again = Files.Snapshot();
  const TRepairRun replacing = Repair(false);
  EXPECT_FALSE(replacing.Result);
  EXPECT_TRUE(Files.Backups() == again);
  EXPECT_FALSE(Files.Backups() == repaired);
  ASSERT_GE(replacing.Lines.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(replacing.Lines.begin(), replacing.Lines.begin() + 3),
            ReplacedCopyLines());
  EXPECT_TRUE(std::none_of(first.Lines.begin(), first.Lines.end(), [](const std::string& line) {
    return line.starts_with("Copy ");
  })) << "the first repair found no older copies";
  EXPECT_FALSE(platform::DiskFileExists(Engine.Path("Fichas.RCV")));
}

// A failure at any file-changing call of a repair (the copies, the note,
// the repaired files, the commit) raises and gives the table back as it
// was, copies and note gone, or the repair finished.
TEST_F(RepairTableTest, AFailedFileCallLeavesTheTableAsItWasOrRepaired) {
  CreateSampleTable();
  std::vector<uint8_t> name(1 + 21, 0);
  name[0] = 1;
  std::memcpy(name.data() + 1, "Ana", 3);
  Files.SetFieldBytes(3, FieldOffset(kName), name);
  Files.SetRecordId(2, 0);
  const test::TFolderSnapshot before = test::TakeFolderSnapshot(Engine.FolderPath());
  int64_t calls = 0;
  {
    platform::test::TScopedChangeTrap counter;
    Repair(false);
    calls = counter.Calls();
  }
  ASSERT_GT(calls, 10);
  const TState repaired = ReadState();
  for (const int error : {EIO, ENOSPC, EXDEV}) {
    int64_t failures = 0;
    for (int64_t n = 1; n <= calls; ++n) {
      SCOPED_TRACE(testing::Message() << "errno " << error << " at call " << n << " of " << calls);
      test::RestoreFolderSnapshot(Engine.FolderPath(), before);
      bool failed = false;
      {
        platform::test::TScopedChangeTrap trap(n, error);
        try {
          Repair(false);
        } catch (const EOrdoEngineError&) {
          failed = true;
        }
      }
      // The next opener carries out a note whose undo failed too.
      ASSERT_NO_THROW(EXPECT_TRUE(Engine.Directory().TableExists(kTable, false))) << failed;
      if (failed) {
        ++failures;
        EXPECT_EQ(test::TakeFolderSnapshot(Engine.FolderPath()), before);
      } else {
        ASSERT_NO_THROW(EXPECT_EQ(ReadState(), repaired));
      }
      // No lock or handle stays behind.
      ASSERT_NO_THROW(Engine.CloseTable(Engine.OpenTable(kTable, true)));
    }
    // Writes fail wherever they are; a rename fails only in an undo.
    if (error != EXDEV) {
      EXPECT_GT(failures, calls / 2);
    }
  }
}

TEST_F(RepairTableTest, GuardsRefuseBeforeAnythingIsOpened) {
  CreateSampleTable();
  const TTableFiles::TSnapshot sound = Files.Snapshot();
  {
    TDataCursor shared(Engine.Directory());
    shared.SetTableName(kTable);
    EXPECT_EQ(ErrorCodeOf([&] { shared.RepairTable({.VerifyOnly = true}); }), ORDO_NEEDEXCLACCESS);
  }
  {
    TDataCursor readOnly(Engine.Directory());
    readOnly.SetTableName(kTable);
    readOnly.SetExclusive(true);
    readOnly.SetReadOnly(true);
    EXPECT_EQ(ErrorCodeOf([&] { readOnly.RepairTable({}); }), ORDO_OSEACCES);
    EXPECT_TRUE(readOnly.RepairTable({.VerifyOnly = true}));
  }
  {
    // The request goes to the server: none answers here. The cursor of a
    // remote session is made while the session is remote (it takes its
    // backend when it is made).
    Engine.Session().SetRemote(true);
    TDataCursor remote(Engine.Directory(), true);
    remote.SetTableName(kTable);
    remote.SetExclusive(true);
    EXPECT_EQ(ErrorCodeOf([&] {
                remote.RepairTable({.StampBlobIds = true,
                                    .ProgressAssigned = true,
                                    .LogAssigned = true,
                                    .RebuildIndexes = true});
              }),
              ORDO_REMOTECONNECT);
    Engine.Session().SetRemote(false);
  }
  {
    auto open = Engine.OpenCursor(kTable, true);
    EXPECT_EQ(ErrorCodeOf([&] { open->RepairTable({.VerifyOnly = true}); }), ORDO_TABLEOPEN);
    // Held by another cursor, the table cannot be had exclusively.
    TDataCursor other(Engine.Directory());
    other.SetTableName(kTable);
    other.SetExclusive(true);
    EXPECT_EQ(ErrorCodeOf([&] { other.RepairTable({}); }), ORDO_OSEACCES);
    EXPECT_FALSE(other.GetOpen());
  }
  EXPECT_TRUE(Files.Snapshot() == sound);
}

// ---------------------------------------------------------------------------
// Fuzz: random byte mutations of the three files
// ---------------------------------------------------------------------------

TEST_F(RepairTableTest, MutatedFilesGiveAnEngineErrorOrATableThatThenVerifies) {
  CreateSampleTable();
  const TTableFiles::TSnapshot sound = Files.Snapshot();
  const char* env = std::getenv("ORDO_REPAIR_FUZZ_RUNS");
  const int runs = env != nullptr ? std::atoi(env) : 40;
  std::mt19937 random(20261212);
  int repaired = 0;
  for (int run = 0; run < runs; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    Files.Restore(sound);
    const std::string paths[] = {Files.DataPath(), Files.IndexPath(), Files.BlobPath()};
    const uint32_t which = random() % 4;  // 3: all three files
    for (uint32_t i = 0; i < 3; ++i) {
      if (which == 3 || which == i) Files.Mutate(paths[i], random, 1 + random() % 24);
    }
    bool finished = false;
    try {
      Repair(false);
      finished = true;
    } catch (const EOrdoEngineError&) {
      // An engine error is an answer; the table files are left closed.
    }
    if (!finished) continue;
    ++repaired;
    const TRepairRun check = Repair(true);
    // What a repair cannot mend it says so ("cannot be fixed"); anything
    // else is mended.
    bool unfixable = false;
    for (const std::string& line : check.Lines) {
      if (line.find("Invalid field data type (Unknown)") != std::string::npos) unfixable = true;
    }
    EXPECT_TRUE(check.Result || unfixable) << ::testing::PrintToString(check.Lines);
  }
  EXPECT_GT(repaired, 0);
  if (std::getenv("ORDO_REPAIR_FUZZ_STATS") != nullptr) {
    std::fprintf(stderr, "%d of %d runs repaired\n", repaired, runs);
  }
}

}  // namespace
}  // namespace ordo
