#include "engine/cursor/table_upgrade_run.h"

#include <string>

#include "engine/cursor/data_directory.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/table_swap.h"
#include "engine/cursor/table_upgrade.h"
#include "engine/cursor/work_copy_folder.h"
#include "engine/files/engine_error.h"
#include "engine/files/file_handler.h"
#include "engine/files/locale.h"
#include "platform/format_settings.h"
#include "platform/try_finally.h"

namespace ordo {

namespace {

constexpr const char* kUpgradeVersionText = "3.00";

std::string NowText() {
  return platform::DateTimeToStr(platform::Now());
}

// Copies a table file that is current already into the work copy.
void CopyCurrentFile(const std::string& source, const std::string& target) {
  TFileHandler file;
  file.FileName = source;
  file.Exclusive = true;
  file.Open();
  platform::TryFinally([&] { file.CopyFileTo(target, false, 100, {}); }, [&] { file.Close(); });
}

}  // namespace

void TTableUpgradeRun::Run() {
  // An encrypted table needs its password, as an open does (10498).
  TDataHeader stored{};
  c_.GetTableInfo(&stored);

  const std::string name = c_.tableName_;
  const std::string folder = c_.directory_.GetDirectoryPath();
  TUpgradeReports reports;
  reports.Log = [this](std::string_view line) { c_.DoUpgradeLog(line); };
  reports.Progress = [this](std::string_view step, uint16_t percent) {
    c_.DoUpgradeProgress(step, percent);
  };
  reports.PercentStep = c_.GetProgressPercentStep();
  TTableUpgrade upgrade(folder + name, name, c_.inMemory_, reports);

  platform::TryFinally(
      [&] {
        upgrade.ReadVersions();
        if (upgrade.GetDataVersion() > kDataFileVersion) {
          c_.DoUpgradeLog(name + " is already at a higher table version then the current engine" +
                          " version, upgrade aborted");
          return;
        }
        const bool dataOld = upgrade.GetDataVersion() < kDataFileVersion;
        const bool indexOld = upgrade.GetIndexVersion() < kIndexFileVersion;
        const bool blobOld = upgrade.HasBlobFile() && upgrade.GetBlobVersion() < kBlobFileVersion;
        if (!dataOld && !indexOld && !blobOld) {
          c_.DoUpgradeLog(name + " is already at the highest table version of " +
                          kUpgradeVersionText + ", upgrade aborted");
          return;
        }
        // A language this engine does not know would be converted into a
        // table no open accepts: refused before anything is converted.
        if (stored.LanguageID != 0 &&
            !IsValidLocaleId(MakeLocaleId(stored.LanguageID, stored.SortID))) {
          c_.RaiseCursorError(ORDO_CANNOTLOADLDDRV);
        }
        c_.DoUpgradeLog("Upgrade of table " + name + " to version " + kUpgradeVersionText +
                        " started at " + NowText());
        // In-memory tables are made by this engine only, in its own format.
        if (c_.inMemory_) c_.RaiseCursorError(ORDO_OLDVERSION);
        // From here on the table is this operation's: the note keeps other
        // processes out and gives the old files back after a failure.
        TRecoveryNote note(folder, name);
        platform::TryFinally(
            [&] {
              TDataSession& session = c_.GetSession();
              TWorkCopyFolder work(
                  ChooseWorkFolder(session.PrivateDir, session.GetPrivateDir(), folder));
              const std::string copy = work.Path() + name;
              const auto convert = [&](bool old, const char* ext, auto convertFile) {
                if (old) {
                  (upgrade.*convertFile)(copy + ext);
                } else {
                  CopyCurrentFile(folder + name + ext, copy + ext);
                }
              };
              convert(dataOld, ".DAT", &TTableUpgrade::ConvertDataFile);
              convert(indexOld, ".IDX", &TTableUpgrade::ConvertIndexFile);
              if (upgrade.HasBlobFile()) convert(blobOld, ".BLB", &TTableUpgrade::ConvertBlobFile);
              // A copy the repair cannot make sound never takes the table's
              // place: the old files stay as they were.
              if (!RepairCopy(work.Path())) {
                c_.RaiseCursorError(ORDO_HEADERCORRUPT);
              }
              SwapInTable(note, work.Path(), name, false, {".DUP", ".IUP", ".BUP"});
            },
            [&] {
              if (note.Active()) note.Rollback();
            });
        c_.DoUpgradeLog("Upgrade of table " + name + " to version " + kUpgradeVersionText +
                        " completed at " + NowText());
      },
      [&] {
        c_.events_.UpgradeProgress = nullptr;
        c_.events_.UpgradeLog = nullptr;
      });
}

bool TTableUpgradeRun::RepairCopy(const std::string& workPath) {
  TDataSession& session = c_.GetSession();
  TDataDirectory& directory = session.OpenDataDirectory("", workPath);
  bool sound = false;
  platform::TryFinally(
      [&] {
        TDataCursor repair(directory);
        repair.SetTableName(c_.tableName_);
        repair.SetExclusive(true);
        repair.SetRepairProgressEvent(
            [this](TDataCursor& sender, std::string_view step, uint16_t percent) {
              c_.ForwardRepairProgress(sender, step, percent);
            });
        repair.SetRepairLogEvent([this](TDataCursor& sender, std::string_view line) {
          c_.ForwardRepairLog(sender, line);
        });
        // Its answer is not used: what the repair finds it mends. The copy
        // lies in the work folder and the old table stays untouched until the
        // swap, so the repair makes no backup copies of its own.
        (void)repair.RepairTable({.StampBlobIds = true,
                                  .ProgressAssigned = progressAssigned_,
                                  .LogAssigned = logAssigned_,
                                  .RebuildIndexes = true,
                                  .BackupCopies = false});
        if (repair.repairUnfixable_) return;
        // What it could not mend a verify of the repaired copy finds.
        TDataCursor check(directory);
        check.SetTableName(c_.tableName_);
        check.SetExclusive(true);
        sound = check.RepairTable({.VerifyOnly = true, .BackupCopies = false});
      },
      [&] { session.CloseDataDirectory(&directory); });
  return sound;
}

void TDataCursor::UpgradeTable(bool progressAssigned, bool logAssigned) {
  CheckClosed();
  CheckExclusive();
  CheckNotReadOnly();
  backend_->UpgradeTable(progressAssigned, logAssigned);
}

}  // namespace ordo
