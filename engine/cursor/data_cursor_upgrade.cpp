// The upgrade of a closed table written in an older table format ("1.00" to
// "2.00") to the current one ("3.00").
//
// The table's own files are only read until the swap. Each file still in an
// older format (its own version byte says so) is converted (TTableUpgrade)
// into a copy of the table in a folder of its own inside the work folder; a
// file already current is copied there as it is. The copy then gets the
// repair that makes it a sound table (BLOB ids stamped into the blocks,
// every index and the full-text words rebuilt), under the table's own name
// so that the repair's lines name it, its reports passed on to the upgrade
// events. Only then are the files swapped under the table's recovery note:
// the copy comes beside the table under staging names, older ".DUP",
// ".IUP", ".BUP" are deleted, the old files take those names, the copy the
// table's names, and the note is committed. A failure or a kill before the
// commit leaves the table's old files as they were (the note gives them
// back); after it the table is the upgraded one. The work folder's copy is
// removed on every path.
#include <string>

#include "engine/cursor/data_cursor.h"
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

void TDataCursor::UpgradeTable(bool progressAssigned, bool logAssigned) {
  CheckClosed();
  CheckExclusive();
  CheckNotReadOnly();
  if (IsRemote()) {
    RemoteUpgradeTable(progressAssigned, logAssigned);
    return;
  }
  // An encrypted table needs its password, as an open does (10498).
  TDataHeader stored{};
  GetTableInfo(&stored);

  const std::string name = tableName_;
  const std::string folder = directory_.GetDirectoryPath();
  TUpgradeReports reports;
  reports.Log = [this](std::string_view line) { DoUpgradeLog(line); };
  reports.Progress = [this](std::string_view step, uint16_t percent) {
    DoUpgradeProgress(step, percent);
  };
  reports.PercentStep = GetProgressPercentStep();
  TTableUpgrade upgrade(folder + name, name, inMemory_, reports);

  platform::TryFinally(
      [&] {
        upgrade.ReadVersions();
        if (upgrade.GetDataVersion() > kDataFileVersion) {
          DoUpgradeLog(name + " is already at a higher table version then the current engine" +
                       " version, upgrade aborted");
          return;
        }
        const bool dataOld = upgrade.GetDataVersion() < kDataFileVersion;
        const bool indexOld = upgrade.GetIndexVersion() < kIndexFileVersion;
        const bool blobOld = upgrade.HasBlobFile() && upgrade.GetBlobVersion() < kBlobFileVersion;
        if (!dataOld && !indexOld && !blobOld) {
          DoUpgradeLog(name + " is already at the highest table version of " + kUpgradeVersionText +
                       ", upgrade aborted");
          return;
        }
        // A language this engine does not know would be converted into a
        // table no open accepts: refused before anything is converted.
        if (stored.LanguageID != 0 &&
            !IsValidLocaleId(MakeLocaleId(stored.LanguageID, stored.SortID))) {
          RaiseCursorError(ORDO_CANNOTLOADLDDRV);
        }
        DoUpgradeLog("Upgrade of table " + name + " to version " + kUpgradeVersionText +
                     " started at " + NowText());
        // In-memory tables are made by this engine only, in its own format.
        if (inMemory_) RaiseCursorError(ORDO_OLDVERSION);
        // From here on the table is this operation's: the note keeps other
        // processes out and gives the old files back after a failure.
        TRecoveryNote note(folder, name);
        platform::TryFinally(
            [&] {
              TDataSession& session = GetSession();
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
              if (!RepairUpgradedCopy(work.Path(), progressAssigned, logAssigned)) {
                RaiseCursorError(ORDO_HEADERCORRUPT);
              }
              SwapInTable(note, work.Path(), name, false, {".DUP", ".IUP", ".BUP"});
            },
            [&] {
              if (note.Active()) note.Rollback();
            });
        DoUpgradeLog("Upgrade of table " + name + " to version " + kUpgradeVersionText +
                     " completed at " + NowText());
      },
      [&] {
        events_.UpgradeProgress = nullptr;
        events_.UpgradeLog = nullptr;
      });
}

bool TDataCursor::RepairUpgradedCopy(const std::string& workPath, bool progressAssigned,
                                     bool logAssigned) {
  TDataSession& session = GetSession();
  TDataDirectory& directory = session.OpenDataDirectory("", workPath);
  bool sound = false;
  platform::TryFinally(
      [&] {
        TDataCursor repair(directory);
        repair.SetTableName(tableName_);
        repair.SetExclusive(true);
        repair.SetRepairProgressEvent(
            [this](TDataCursor& sender, std::string_view step, uint16_t percent) {
              ForwardRepairProgress(sender, step, percent);
            });
        repair.SetRepairLogEvent(
            [this](TDataCursor& sender, std::string_view line) { ForwardRepairLog(sender, line); });
        // Its answer is not used: what the repair finds it mends. The copy
        // lies in the work folder and the old table stays untouched until the
        // swap, so the repair makes no backup copies of its own.
        (void)repair.RepairTable(false, true, progressAssigned, logAssigned, true, false);
        if (repair.repairUnfixable_) return;
        // What it could not mend a verify of the repaired copy finds.
        TDataCursor check(directory);
        check.SetTableName(tableName_);
        check.SetExclusive(true);
        sound = check.RepairTable(true, false, false, false, false, false);
      },
      [&] { session.CloseDataDirectory(&directory); });
  return sound;
}

}  // namespace ordo
