// Whole tables changed at random bytes of their three files, then opened and
// walked in physical and index order, verified, repaired, verified and
// repaired again: only engine errors come out, a verify changes no file, a
// repair that raises leaves the files as they were, a repair that ends
// leaves a table that verifies, walks and whose second repair changes only
// the change counters and the last-update time. MARVOLEN_FUZZ_ROUNDS sets
// the number of rounds (a bounded number in the test run).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/change_points.h"
#include "engine/cursor/testing/corrupt_table.h"
#include "engine/cursor/testing/cursor_rows.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/cursor/testing/folder_snapshot.h"
#include "engine/cursor/testing/memo_table.h"
#include "engine/cursor/testing/repair_run.h"
#include "engine/files/engine_error.h"

namespace ordo {
namespace {

constexpr const char* kTable = "Fichas";

// ID (auto-increment, primary), NOMBRE (unique index), CODIGO (plain
// index), NOTAS (memo), DATOS (binary); the full-text index over NOMBRE and
// NOTAS. Enough records for index trees of two levels, some deleted.
void CreateFuzzTable(test::TEngineFixture& engine) {
  test::TTableLayout layout;
  layout.Fields = {{"ID", eftInteger, 0, efsAutoInc},
                   {"NOMBRE", eftString, 24},
                   {"CODIGO", eftInteger},
                   {"NOTAS", eftBlob, 0, efsMemo},
                   {"DATOS", eftBlob, 0, efsBinary}};
  layout.Primary = {"", {1}, true};
  layout.Secondary = {{"PorNombre", {2}, true}, {"PorCodigo", {3}}};
  test::CreateMemoTable(engine.Directory(), kTable, layout, {2, 4});
  auto cursor = engine.OpenCursor(kTable, true);
  for (uint32_t i = 1; i <= 240; ++i) {
    std::vector<uint8_t> buffer = test::EncodeRecord(
        *cursor->GetTable(),
        {std::monostate{}, "ficha " + std::to_string(i * 7919 % 1000), int64_t(i % 13)});
    if (i % 3 != 0) {
      test::WriteBlobText(*cursor, 4, buffer.data(), "notas de la ficha " + std::to_string(i));
    }
    if (i % 4 == 0) {
      test::WriteBlobText(*cursor, 5, buffer.data(), std::string(100 + i * 5, char('a' + i % 26)));
    }
    cursor->AppendRecord(buffer.data());
  }
  for (uint32_t n : {5u, 77u, 150u}) test::DeleteRow(*cursor, n);
  cursor->CloseCursor();
}

TEST(RepairFuzzTest, ChangedBytesGiveEngineErrorsOrATableOneRepairMends) {
  test::TEngineFixture engine;
  CreateFuzzTable(engine);
  const std::string folder = engine.FolderPath();
  const std::string base = engine.Path(kTable);
  test::TTableFiles files(base);
  const test::TTableFiles::TSnapshot sound = files.Snapshot();
  ASSERT_TRUE(test::RunRepair(engine.Directory(), kTable, true).Result);

  std::mt19937 random(20261213);
  uint32_t mended = 0;
  for (uint32_t round = 0; round < test::FuzzRounds(30); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    test::RestoreFolderSnapshot(folder, {});
    files.Restore(sound);
    const std::string paths[] = {files.DataPath(), files.IndexPath(), files.BlobPath()};
    const uint32_t which = random() % 4;  // 3: all three files
    for (uint32_t i = 0; i < 3; ++i) {
      if (which == 3 || which == i) files.Mutate(paths[i], random, 1 + random() % 12);
    }

    // Open and walk: an engine error or every order readable.
    try {
      test::WalkTable(engine.Directory(), kTable);
    } catch (const EOrdoEngineError&) {
    }
    const test::TFolderSnapshot damaged = test::TakeFolderSnapshot(folder);

    try {
      test::RunRepair(engine.Directory(), kTable, true);
    } catch (const EOrdoEngineError&) {
    }
    ASSERT_EQ(test::TakeFolderSnapshot(folder), damaged) << "the verify wrote";

    test::TRepairOutcome repair;
    try {
      repair = test::RunRepair(engine.Directory(), kTable, false);
    } catch (const EOrdoEngineError&) {
      // The copies gave the table back as it was.
      ASSERT_EQ(test::TakeFolderSnapshot(folder), damaged) << "a failed repair changed the table";
      continue;
    }
    if (repair.Reported("cannot be fixed")) {
      EXPECT_FALSE(repair.Result);
      const test::TFolderSnapshot after = test::TakeFolderSnapshot(folder);
      for (const char* ext : {".DAT", ".IDX", ".BLB"}) {
        const std::string name = std::string(kTable) + ext;
        EXPECT_EQ(after.count(name) ? after.at(name) : std::vector<uint8_t>{},
                  damaged.count(name) ? damaged.at(name) : std::vector<uint8_t>{})
            << name << " changed by a repair that cannot fix the table";
      }
      continue;
    }
    ++mended;
    const test::TRepairOutcome verify = test::RunRepair(engine.Directory(), kTable, true);
    ASSERT_TRUE(verify.Result) << "after " << testing::PrintToString(repair) << "\nverify "
                               << testing::PrintToString(verify);
    const auto repaired = test::FilesWithoutCounters(base);
    const test::TRepairOutcome again = test::RunRepair(engine.Directory(), kTable, false);
    EXPECT_TRUE(again.Result) << testing::PrintToString(again);
    EXPECT_EQ(test::FirstDifference(repaired, test::FilesWithoutCounters(base)), "")
      << "a second repair changed the table";
    test::TTableWalk walk;
    ASSERT_NO_THROW(walk = test::WalkTable(engine.Directory(), kTable));
    test::ExpectWalkConsistent(walk);
  }
  EXPECT_GT(mended, 0u);
}

}  // namespace
}  // namespace ordo
