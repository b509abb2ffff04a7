// Verify and repair of damaged tables the engine made and a fuzzer found
// (a few changed bytes each, kept under testing/fixtures/damaged): a verify
// reads nothing outside a record and writes nothing, names the damage, and
// one repair ends the work: the table then verifies, a second repair
// changes only the change counters and the last-update time, and the table
// opens and reads in physical order and by every index.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/cursor/testing/engine_fixture.h"
#include "engine/cursor/testing/folder_snapshot.h"
#include "engine/cursor/testing/repair_run.h"
#include "engine/files/engine_error.h"
#include "platform/file_io.h"

namespace ordo {
namespace {

using test::TRepairOutcome;

constexpr const char* kTable = "Fichas";

struct TDamagedTable {
  const char* Folder;
  // A text the verify must report (part of one of its lines).
  const char* Reported;
};

void PrintTo(const TDamagedTable& table, std::ostream* out) {
  *out << table.Folder;
}

const std::string kIndexes = "Indexes do not match record data and are invalid";

class DamagedTableTest : public ::testing::TestWithParam<TDamagedTable> {
 protected:
  test::TEngineFixture Engine;

  // Puts the fixture's files into the fixture's folder.
  void CopyFixture(const std::string& folder) {
    const std::string from = std::string(ORDO_CURSOR_FIXTURES) + "/damaged/" + folder + "/";
    for (const char* ext : {".DAT", ".IDX", ".BLB"}) {
      const std::string source = from + kTable + ext;
      if (!platform::DiskFileExists(source)) continue;
      const std::vector<uint8_t> bytes = test::FileBytes(source);
      test::RestoreFolderSnapshot(Engine.FolderPath(),
                                  Merge(test::TakeFolderSnapshot(Engine.FolderPath()),
                                        std::string(kTable) + ext, bytes));
    }
  }

  static test::TFolderSnapshot Merge(test::TFolderSnapshot snapshot, const std::string& name,
                                     const std::vector<uint8_t>& bytes) {
    snapshot[name] = bytes;
    return snapshot;
  }
};

TEST_P(DamagedTableTest, VerifyReportsWithoutWritingAndOneRepairEndsTheWork) {
  const TDamagedTable& damaged = GetParam();
  CopyFixture(damaged.Folder);
  const test::TFolderSnapshot before = test::TakeFolderSnapshot(Engine.FolderPath());
  ASSERT_FALSE(before.empty());

  const TRepairOutcome verify = test::RunRepair(Engine.Directory(), kTable, true);
  EXPECT_FALSE(verify.Result) << testing::PrintToString(verify);
  EXPECT_TRUE(verify.Reported(damaged.Reported)) << testing::PrintToString(verify);
  EXPECT_EQ(test::TakeFolderSnapshot(Engine.FolderPath()), before) << "the verify wrote";

  const TRepairOutcome repair = test::RunRepair(Engine.Directory(), kTable, false);
  EXPECT_FALSE(repair.Result) << testing::PrintToString(repair);
  const TRepairOutcome after = test::RunRepair(Engine.Directory(), kTable, true);
  EXPECT_TRUE(after.Result) << testing::PrintToString(after);

  const std::string base = Engine.Path(kTable);
  const auto repaired = test::FilesWithoutCounters(base);
  const TRepairOutcome again = test::RunRepair(Engine.Directory(), kTable, false);
  EXPECT_TRUE(again.Result) << testing::PrintToString(again);
  EXPECT_EQ(test::FirstDifference(repaired, test::FilesWithoutCounters(base)), "")
      << "a second repair changed the table; the first: " << testing::PrintToString(repair);
  EXPECT_TRUE(test::RunRepair(Engine.Directory(), kTable, true).Result);

  test::TTableWalk walk;
  ASSERT_NO_THROW(walk = test::WalkTable(Engine.Directory(), kTable));
  test::ExpectWalkConsistent(walk);
}

// What each table held and what a verify must say of it.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, DamagedTableTest,
    testing::Values(
        TDamagedTable{"verify-blob-field-offset-overflow", "Invalid field offset for field"},
        TDamagedTable{"verify-key-field-offset-segv", "Invalid field offset for field"},
        TDamagedTable{"verify-writes-empty-index", kIndexes.c_str()},
        TDamagedTable{"index-file-cut-verify-repair-disagree", kIndexes.c_str()},
        TDamagedTable{"index-page-link-missed", kIndexes.c_str()},
        TDamagedTable{"repaired-index-page-8965", kIndexes.c_str()},
        TDamagedTable{"primary-unique-byte-second-repair", ""},
        TDamagedTable{"repair-leaves-blob-file-unaligned", "Invalid BLOB field count"},
        TDamagedTable{"repair-keeps-unknown-language", "Invalid language"}),
    [](const testing::TestParamInfo<TDamagedTable>& info) {
      std::string name;
      for (const char* p = info.param.Folder; *p != '\0'; ++p) {
        if (*p != '-') name += *p;
      }
      return name;
    });

}  // namespace
}  // namespace ordo
