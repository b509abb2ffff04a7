// The cursor's event slots, their firing routines and forwarders, which
// slots survive a close, and the progress cadence of long operations.
#include "engine/cursor/cursor_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/testing/engine_fixture.h"

namespace ordo {
namespace {

using test::SampleTableLayout;
using test::TEngineFixture;

// Runs a whole operation of n items, counted from 1 so that the last one reaches 100 percent, and
// collects what Step and Finish hand out.
std::vector<uint16_t> Reports(uint16_t progressSteps, uint64_t n) {
  TDataSession session;
  session.SetProgressSteps(progressSteps);
  TProgressCadence cadence(session.GetProgressPercentStep());
  std::vector<uint16_t> reports;
  for (uint64_t i = 1; i <= n; ++i) {
    if (auto percent = cadence.Step(i, n)) reports.push_back(*percent);
  }
  // Finish adds the 100 that Step held back: with 3 steps and 7 items the last report is 85, and
  // 85 + 33 = 118 exceeds 100.
  if (auto percent = cadence.Finish()) reports.push_back(*percent);
  return reports;
}

// Each row gives progress steps, item count and expected reports. With 0 steps the step is 100
// percent, so nothing is due before the last item; there 0 + 100 does not exceed 100, so Step
// reports it and Finish stays silent.
TEST(ProgressCadence, ReportsEachStepOfGrowthAndAHundredOnceAtTheEnd) {
  std::vector<uint16_t> everyFive;
  // A thousand items raise the percent by at most one at a time, so no multiple of 5 is skipped;
  // seven items jump from 14 to 28.
  for (uint16_t p = 5; p <= 100; p += 5) everyFive.push_back(p);
  const struct {
    uint16_t Steps;
    uint64_t N;
    std::vector<uint16_t> Expected;
  } cases[] = {
      {20, 1, {100}},        {20, 7, {14, 28, 42, 57, 71, 85, 100}},
      {20, 1000, everyFive}, {3, 1, {100}},
      {3, 7, {42, 85, 100}}, {3, 1000, {33, 66, 99, 100}},
      {0, 1, {100}},         {0, 7, {100}},
      {0, 1000, {100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("steps " + std::to_string(c.Steps) + ", n " + std::to_string(c.N));
    EXPECT_EQ(Reports(c.Steps, c.N), c.Expected);
  }
}

class CursorEventsTest : public ::testing::Test {
 protected:
  // Only the close test opens a cursor on this table; the others fire the slots of cursors they
  // never open.
  void SetUp() override { Engine.CreateTable("Temas", SampleTableLayout()); }
  TEngineFixture Engine;
};

TEST_F(CursorEventsTest, UnassignedSlotsDoNothingAndThePasswordRoutineAnswersFalse) {
  TDataCursor cursor(Engine.Directory());
  EXPECT_FALSE(cursor.DoPasswordCallback());
  bool continueOn = true;
  bool stopAsking = false;
  // With no handler to change them, both flags must come back as the caller set them.
  cursor.DoDataLost(1, "CODTEMA", continueOn, stopAsking);
  EXPECT_TRUE(continueOn);
  EXPECT_FALSE(stopAsking);
  EXPECT_NO_THROW({
    cursor.DoRepairProgress("Verificando", 10);
    cursor.DoRepairLog("line");
    cursor.DoUpgradeProgress("Actualizando", 10);
    cursor.DoUpgradeLog("line");
    cursor.DoIndexProgress(1);
    cursor.DoCopyProgress(1);
    cursor.DoOptimizeProgress(1);
    cursor.DoRestructureProgress(1);
    cursor.DoExtraProgress1(1);
    cursor.DoExtraProgress2(1);
  });
}

// Two cursors form a chain: the repair cursor's handlers pass their own sender to the upgrade
// cursor's forwarders, so the upgrade handlers must see the repair cursor, not the cursor that
// owns the slots.
TEST_F(CursorEventsTest, ForwardersRouteRepairReportsToTheUpgradeSlotsKeepingTheSender) {
  TDataCursor upgrade(Engine.Directory());
  TDataCursor repair(Engine.Directory());
  std::vector<std::string> lines;
  std::vector<TDataCursor*> senders;
  upgrade.SetUpgradeLogEvent([&](TDataCursor& sender, std::string_view line) {
    senders.push_back(&sender);
    // The text is copied because a string_view does not keep its characters alive after the call.
    lines.emplace_back(line);
  });
  upgrade.SetUpgradeProgressEvent(
      [&](TDataCursor& sender, std::string_view step, uint16_t percent) {
        senders.push_back(&sender);
        // Step and percent are joined, as in "Verifying 40", so that one list checks the order
        // across both slots.
        lines.push_back(std::string(step) + " " + std::to_string(percent));
      });
  repair.SetRepairLogEvent([&](TDataCursor& sender, std::string_view line) {
    EXPECT_TRUE(upgrade.ForwardRepairLog(sender, line));
  });
  repair.SetRepairProgressEvent([&](TDataCursor& sender, std::string_view step, uint16_t pct) {
    EXPECT_TRUE(upgrade.ForwardRepairProgress(sender, step, pct));
  });
  repair.DoRepairLog("Record 3 repaired");
  repair.DoRepairProgress("Verifying", 40);
  // The repair's TRepairLog reaches the same slot.
  static_cast<TRepairLog&>(repair).DoRepairLog("Index rebuilt");
  EXPECT_EQ(lines,
            (std::vector<std::string>{"Record 3 repaired", "Verifying 40", "Index rebuilt"}));
  EXPECT_EQ(senders, (std::vector<TDataCursor*>{&repair, &repair, &repair}));
}

TEST_F(CursorEventsTest, DataLostHandlersChangeTheCallersFlags) {
  TDataCursor cursor(Engine.Directory());
  cursor.SetDataLostEvent([&](TDataCursor& sender, uint8_t cause, std::string_view context,
                              bool& continueOn, bool& stopAsking) {
    EXPECT_EQ(&sender, &cursor);
    EXPECT_EQ(cause, 3);
    EXPECT_EQ(context, "NOTAS");
    // The caller's value has to arrive before the handler overwrites it through the reference.
    EXPECT_TRUE(continueOn);
    continueOn = false;
    stopAsking = true;
  });
  bool continueOn = true;
  bool stopAsking = false;
  cursor.DoDataLost(3, "NOTAS", continueOn, stopAsking);
  EXPECT_FALSE(continueOn);
  EXPECT_TRUE(stopAsking);
}

// Fills all fourteen slots with handlers that share one counter, then closes the cursor and opens
// it again.
TEST_F(CursorEventsTest, AfterACloseOnlyTheUpgradeSlotsKeepTheirHandlers) {
  TDataCursor cursor(Engine.Directory());
  cursor.SetTableName("Temas");
  cursor.SetPhysicalOrder(true);
  int fired = 0;
  TCursorEvents& slots = cursor.Events();
  slots.Password = [&](TDataCursor&) { return ++fired > 0; };
  slots.RepairProgress = [&](TDataCursor&, std::string_view, uint16_t) { ++fired; };
  slots.RepairLog = [&](TDataCursor&, std::string_view) { ++fired; };
  slots.UpgradeProgress = [&](TDataCursor&, std::string_view, uint16_t) { ++fired; };
  slots.UpgradeLog = [&](TDataCursor&, std::string_view) { ++fired; };
  const auto percent = [&](TDataCursor&, uint16_t) { ++fired; };
  slots.IndexProgress = slots.CopyProgress = slots.OptimizeProgress = percent;
  slots.RestructureProgress = slots.ExtraProgress1 = slots.ExtraProgress2 = percent;
  slots.DataLost = [&](TDataCursor&, uint8_t, std::string_view, bool&, bool&) { ++fired; };
  slots.Spare1 = slots.Spare2 = [&](TDataCursor&) { ++fired; };
  cursor.OpenCursor();
  cursor.CloseCursor();
  // The slots are examined after this second open, so a handler lost while reopening would show as
  // well.
  cursor.OpenCursor();

  const TCursorEvents& after = cursor.GetEvents();
  EXPECT_TRUE(after.UpgradeProgress && after.UpgradeLog);
  EXPECT_FALSE(after.Password || after.RepairProgress || after.RepairLog || after.IndexProgress ||
               after.CopyProgress || after.OptimizeProgress || after.RestructureProgress ||
               after.DataLost || after.ExtraProgress1 || after.ExtraProgress2 || after.Spare1 ||
               after.Spare2);
  cursor.DoUpgradeLog("still here");
  cursor.DoUpgradeProgress("step", 100);
  cursor.DoRepairLog("gone");
  // One call each comes from the upgrade log and the upgrade progress; the emptied repair log adds
  // nothing, and a handler fired during either open or the close would have raised the count too.
  EXPECT_EQ(fired, 2);
}

}  // namespace
}  // namespace ordo
