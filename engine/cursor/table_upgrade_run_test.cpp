// The upgrade of whole tables of the older formats through the cursor: the
// old-format writer of the test kit makes each table byte by byte, the
// upgrade turns it into a current table that opens and verifies with every
// value unchanged, and what must not change (current tables, refused ones,
// failures before the swap) stays byte for byte as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/change_points.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/cursor/testing/folder_snapshot.h"
#include "engine/cursor/testing/memo_table.h"
#include "engine/cursor/testing/old_format_table.h"
#include "engine/cursor/testing/repair_run.h"
#include "engine/files/engine_error.h"
#include "engine/files/engine_utils.h"
#include "engine/storage/testing/storage_fakes.h"
#include "platform/format_settings.h"
#include "platform/testing/change_trap.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"
#include "platform/try_finally.h"

namespace ordo {
namespace {

using test::ErrorCodeOf;
using test::FileBytes;
using test::TFolderSnapshot;
using test::TOldTable;

using TTableText = std::vector<std::vector<std::string>>;

// The currency value of an old scaled BCD number (last digit: places).
int64_t ExpectedCurrency(int64_t scaled) {
  const int64_t places = (scaled < 0 ? -scaled : scaled) % 10;
  int64_t value = scaled / 10;
  for (int64_t p = places; p < 4; ++p) value *= 10;
  return value;
}

// The active records of an old table as texts, in physical order.
TTableText ExpectedText(const TOldTable& table) {
  TTableText text;
  for (size_t r = 0; r < table.Records.size(); ++r) {
    const test::TOldRecord& record = table.Records[r];
    if (record.Deleted) continue;
    std::vector<std::string> row;
    for (size_t f = 0; f < table.Fields.size(); ++f) {
      const test::TOldField& field = table.Fields[f];
      const test::TOldValue& value = record.Values[f];
      if (field.Type == eftInteger && field.SubType == efsAutoInc) {
        row.push_back(std::to_string(record.RecordId != 0 ? record.RecordId : r + 1));
      } else if (value.Null || (field.Type == eftBlob && value.Bytes.empty())) {
        row.push_back("<null>");
      } else if (field.Type == eftBCD) {
        row.push_back(std::to_string(ExpectedCurrency(value.Int)));
      } else {
        row.push_back(value.Bytes);
      }
    }
    text.push_back(row);
  }
  return text;
}

// The records a cursor shows, as texts, in its order.
TTableText CursorText(TDataCursor& cursor) {
  TTableText text;
  std::vector<uint8_t> buffer(cursor.GetRecordSize());
  cursor.SetToBegin();
  while (cursor.GetNextRecord(buffer.data()) == ORDO_NONE) {
    std::vector<std::string> row;
    for (uint16_t n = 1; n <= cursor.GetTableFieldCount(); ++n) {
      TFieldDescriptor field{};
      cursor.GetTableFieldDesc(n, field);
      uint8_t value[kFieldValueBufferSize] = {};
      bool blank = false;
      if (IsAutoIncField(field)) {
        row.push_back(std::to_string(TDataCursor::GetRecordID(buffer.data())));
        continue;
      }
      if (field.FieldType == eftBlob) {
        const std::string data = test::ReadBlobText(cursor, n, buffer.data());
        row.push_back(data.empty() ? "<null>" : data);
        continue;
      }
      cursor.GetTableField(n, buffer.data(), value, sizeof value - 1, blank);
      if (blank) {
        row.push_back("<null>");
      } else if (field.FieldType == eftBCD) {
        TBCD bcd{};
        std::memcpy(&bcd, value, kBCDSize);
        row.push_back(std::to_string(BCDToCurrency(bcd)));
      } else {
        row.push_back(reinterpret_cast<const char*>(value));
      }
    }
    text.push_back(row);
  }
  return text;
}

class UpgradeTableTest : public ::testing::Test {
 protected:
  void SetUp() override { Engine.Session().AddPassword("clave"); }

  std::unique_ptr<TDataCursor> Cursor(bool exclusive = true) {
    auto cursor = std::make_unique<TDataCursor>(Engine.Directory());
    cursor->SetTableName("Vieja");
    cursor->SetExclusive(exclusive);
    cursor->SetUpgradeLogEvent(
        [this](TDataCursor&, std::string_view line) { Lines.emplace_back(line); });
    cursor->SetUpgradeProgressEvent([this](TDataCursor&, std::string_view step, uint16_t percent) {
      Steps.push_back(std::string(step) + " " + std::to_string(percent));
    });
    return cursor;
  }
  void Upgrade() { Cursor()->UpgradeTable(true, true); }
  TFolderSnapshot Snapshot() { return test::TakeFolderSnapshot(Engine.FolderPath()); }
  bool Verifies() {
    auto cursor = Cursor();
    return cursor->RepairTable({.VerifyOnly = true});
  }

  test::TEngineFixture Engine;
  std::vector<std::string> Lines;
  std::vector<std::string> Steps;
};

TEST_F(UpgradeTableTest, EachOldFormatOpensAndVerifiesWithEveryValue) {
  for (const TOldTable& old :
       {test::OldTable100(), test::OldTable108Encrypted(), test::OldTable200()}) {
    SCOPED_TRACE(GetTableVersionText(old.Version));
    test::WriteOldFormatTable(Engine.Path("Vieja"), old);
    const TFolderSnapshot before = Snapshot();
    Lines.clear();
    Upgrade();
    EXPECT_TRUE(Verifies());
    // The old files are the backups, byte for byte.
    const TFolderSnapshot after = Snapshot();
    EXPECT_EQ(after.at("Vieja.DUP"), before.at("Vieja.DAT"));
    EXPECT_EQ(after.at("Vieja.IUP"), before.at("Vieja.IDX"));
    if (before.count("Vieja.BLB")) {
      EXPECT_EQ(after.at("Vieja.BUP"), before.at("Vieja.BLB"));
    }
    EXPECT_FALSE(after.count("Vieja.RCV"));
    auto cursor = Cursor(false);
    cursor->OpenCursor();
    EXPECT_EQ(cursor->GetTableVersion(), "3.00");
    EXPECT_EQ(CursorText(*cursor), ExpectedText(old));
    uint32_t lastId = old.LastRecordId;
    for (size_t r = 0; r < old.Records.size(); ++r) {
      lastId = std::max(lastId,
                        old.Records[r].RecordId != 0 ? old.Records[r].RecordId : uint32_t(r + 1));
    }
    EXPECT_EQ(cursor->GetLastAutoIncValue(), lastId);
    if (!old.StopWords.empty()) {
      const TLanguageStringList& words = cursor->GetStopWords();
      std::vector<std::string> kept;
      for (int32_t i = 0; i < words.Count(); ++i) kept.push_back(words.Strings(i));
      EXPECT_EQ(kept, old.StopWords);
    }
    cursor->CloseCursor();
    ASSERT_FALSE(Lines.empty());
    EXPECT_EQ(Lines.front().rfind("Upgrade of table Vieja to version 3.00 started at ", 0), 0u);
    EXPECT_EQ(Lines.back().rfind("Upgrade of table Vieja to version 3.00 completed at ", 0), 0u);
  }
}

// Current tables and tables newer than the engine get their line and stay
// byte for byte as they were, without backups.
TEST_F(UpgradeTableTest, CurrentAndNewerTablesAreLeftAsTheyAre) {
  test::WriteOldFormatTable(Engine.Path("Vieja"), test::OldTable100());
  Upgrade();
  for (const char* ext : {".DUP", ".IUP", ".BUP"}) {
    ASSERT_EQ(std::remove(Engine.Path(std::string("Vieja") + ext).c_str()), 0);
  }
  struct TCase {
    uint8_t Version;
    const char* Line;
  };
  for (const TCase& c :
       {TCase{5, "Vieja is already at the highest table version of 3.00, upgrade aborted"},
        TCase{6,
              "Vieja is already at a higher table version then the current engine "
              "version, upgrade aborted"}}) {
    std::vector<uint8_t> data = FileBytes(Engine.Path("Vieja.DAT"));
    data[8] = c.Version;
    test::WriteFileBytes(Engine.Path("Vieja.DAT"), data);
    const TFolderSnapshot before = Snapshot();
    Lines.clear();
    Upgrade();
    EXPECT_EQ(Lines, std::vector<std::string>{c.Line});
    EXPECT_EQ(Snapshot(), before);
  }
}

// Each file is judged by its own version byte: a current data file beside
// an index file of an older format is not taken for a current table, and
// only the old file is converted.
TEST_F(UpgradeTableTest, EachFileIsJudgedByItsOwnVersion) {
  const TOldTable old = test::OldTable100();
  test::WriteOldFormatTable(Engine.Path("Vieja"), old);
  const std::vector<uint8_t> oldIndex = FileBytes(Engine.Path("Vieja.IDX"));
  Upgrade();
  test::WriteFileBytes(Engine.Path("Vieja.IDX"), oldIndex);
  const TFolderSnapshot before = Snapshot();
  Lines.clear();
  Upgrade();
  const TFolderSnapshot after = Snapshot();
  EXPECT_EQ(after.at("Vieja.IUP"), oldIndex);
  EXPECT_EQ(after.at("Vieja.DUP"), before.at("Vieja.DAT"));
  EXPECT_EQ(std::count(Lines.begin(), Lines.end(),
                       "Index definitions of Vieja upgraded to latest table version 3.00"),
            1);
  EXPECT_EQ(std::count(Lines.begin(), Lines.end(),
                       "3 records of Vieja upgraded to latest table version 3.00"),
            0);
  EXPECT_TRUE(Verifies());
  auto cursor = Cursor(false);
  cursor->OpenCursor();
  EXPECT_EQ(CursorText(*cursor), ExpectedText(old));
  cursor->CloseCursor();
}

// Random byte changes in the old headers: the upgrade ends in an engine
// error (or the conversion error of a value text) with the folder as it
// was, or upgrades a table that then verifies; never a crash.
TEST_F(UpgradeTableTest, FuzzedOldHeadersChangeNothingOrUpgrade) {
  platform::test::TTempFolder work;
  Engine.Session().PrivateDir = work.Path();
  std::mt19937 random(1212);
  const char* exts[] = {".DAT", ".IDX", ".BLB"};
  for (uint32_t round = 0; round < test::FuzzRounds(40); ++round) {
    SCOPED_TRACE(round);
    test::RestoreFolderSnapshot(Engine.FolderPath(), {});
    test::WriteOldFormatTable(Engine.Path("Vieja"),
                              round % 2 ? test::OldTable200() : test::OldTable100());
    const std::string file = Engine.Path(std::string("Vieja") + exts[random() % 3]);
    std::vector<uint8_t> bytes = FileBytes(file);
    // Mostly the headers and descriptors; every fourth round anywhere.
    const size_t span =
        round % 4 == 3 ? bytes.size() : std::min<size_t>(bytes.size(), 127 + 4 * 265);
    for (uint32_t k = 0, n = 1 + random() % 4; k < n; ++k) {
      bytes[random() % span] = static_cast<uint8_t>(random());
    }
    test::WriteFileBytes(file, bytes);
    const TFolderSnapshot before = Snapshot();
    bool failed = false;
    try {
      Upgrade();
    } catch (const EOrdoEngineError&) {
      failed = true;
    } catch (const platform::EConvertError&) {
      failed = true;
    }
    if (failed) {
      EXPECT_EQ(Snapshot(), before);
    } else if (Snapshot().count("Vieja.DUP")) {
      // Upgraded: no note left, and the table verifies, opens and reads in
      // every order.
      EXPECT_EQ(Snapshot().count("Vieja.RCV"), 0u);
      EXPECT_TRUE(Verifies());
      EXPECT_NO_THROW(test::ExpectWalkConsistent(test::WalkTable(Engine.Directory(), "Vieja")));
    }
    EXPECT_TRUE(test::TakeFolderSnapshot(work.Path()).empty());
  }
}

// The state is checked before anything is read or made; another holder of
// the table refuses the upgrade with the files as they were.
TEST_F(UpgradeTableTest, RefusalsComeBeforeAnythingChanges) {
  test::WriteOldFormatTable(Engine.Path("Vieja"), test::OldTable100());
  const TFolderSnapshot before = Snapshot();
  struct TCase {
    const char* What;
    uint16_t Code;
    std::function<void()> Run;
  };
  const std::vector<TCase> cases = {
      {"shared cursor", ORDO_NEEDEXCLACCESS, [&] { Cursor(false)->UpgradeTable(false, false); }},
      {"read-only cursor", ORDO_OSEACCES,
       [&] {
         auto cursor = Cursor();
         cursor->SetReadOnly(true);
         cursor->UpgradeTable(false, false);
       }},
      {"table held by another process", ORDO_OSEACCES,
       [&] {
         platform::test::TChildProcess child;
         ASSERT_EQ(child.Call("open " + Engine.Path("Vieja.DAT") + " shared").rfind("ok", 0), 0u);
         Upgrade();
       }},
      // A language this engine does not know: no open would accept the
      // converted table.
      {"unknown language", ORDO_CANNOTLOADLDDRV,
       [&] {
         test::WriteOldFormatTable(Engine.Path("Idioma"), test::OldTable100());
         std::vector<uint8_t> data = FileBytes(Engine.Path("Idioma.DAT"));
         data[103] = 0xFF;
         data[104] = 0x7F;
         test::WriteFileBytes(Engine.Path("Idioma.DAT"), data);
         const TFolderSnapshot written = Snapshot();
         TDataCursor cursor(Engine.Directory());
         cursor.SetTableName("Idioma");
         cursor.SetExclusive(true);
         platform::TryFinally([&] { cursor.UpgradeTable(false, false); },
                              [&] { EXPECT_EQ(Snapshot(), written); });
       }},
      {"encrypted without its password", ORDO_NOTSUFFTABLERIGHTS,
       [&] {
         Engine.Session().RemoveAllPasswords();
         test::WriteOldFormatTable(Engine.Path("Cifrada"), test::OldTable108Encrypted());
         TDataCursor encrypted(Engine.Directory());
         encrypted.SetTableName("Cifrada");
         encrypted.SetExclusive(true);
         encrypted.UpgradeTable(false, false);
       }},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(ErrorCodeOf(c.Run), c.Code) << c.What;
    TFolderSnapshot now = Snapshot();
    for (const char* ext : {".DAT", ".IDX", ".BLB"}) {
      now.erase(std::string("Cifrada") + ext);
      now.erase(std::string("Idioma") + ext);
    }
    EXPECT_EQ(now, before) << c.What;
  }
}

// A failure (EIO, ENOSPC, a rename across file systems) at file-changing
// calls: before the commit the error is raised and the folder is byte for
// byte the old table, holding nothing (the upgrade then completes); after
// it the upgraded table stands. The work folder ends empty.
TEST_F(UpgradeTableTest, AFailureLeavesTheOldTableOrTheUpgradedOne) {
  platform::test::TTempFolder work;
  Engine.Session().PrivateDir = work.Path();
  const TOldTable old = test::OldTable100();
  test::WriteOldFormatTable(Engine.Path("Vieja"), old);
  const TFolderSnapshot before = Snapshot();
  int64_t calls = 0;
  {
    platform::test::TScopedChangeTrap counter;
    Upgrade();
    calls = counter.Calls();
  }
  ASSERT_GT(calls, 10);
  for (const int error : {EIO, ENOSPC, EXDEV}) {
    for (const int64_t n : test::ChangePoints(calls)) {
      SCOPED_TRACE(testing::Message() << "errno " << error << " at call " << n << " of " << calls);
      test::RestoreFolderSnapshot(Engine.FolderPath(), before);
      bool raised = false;
      bool fired = false;
      {
        platform::test::TScopedChangeTrap trap(n, error);
        try {
          Upgrade();
        } catch (const EOrdoEngineError&) {
          raised = true;
        }
        fired = trap.Fired();
      }
      if (!fired) continue;
      EXPECT_TRUE(test::TakeFolderSnapshot(work.Path()).empty());
      if (raised) {
        EXPECT_EQ(Snapshot(), before);
        EXPECT_NO_THROW(Upgrade());
      }
      auto cursor = Cursor(false);
      cursor->OpenCursor();
      EXPECT_EQ(CursorText(*cursor), ExpectedText(old));
      cursor->CloseCursor();
    }
  }
}

}  // namespace
}  // namespace ordo
