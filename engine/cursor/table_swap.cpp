/*
 * Replaces a table's files with newly built ones, and picks the folder in which such files get
 * built. The swap runs in stages: stage and flush, clear old backups, rename old files away,
 * rename new ones in, then commit. The caller's recovery note records the new names and renames,
 * so a failure raised midway can be rolled back.
 */
#include "engine/cursor/table_swap.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <vector>

#include "engine/files/engine_error.h"
#include "platform/file_io.h"
#include "platform/last_error.h"

namespace ordo {

void SwapInTable(TRecoveryNote& note, std::string_view stagedFolder, std::string_view stagedName,
                 bool noBackup, const TBackupExts& backupExts) {
  struct TPart {
    const char* Ext;
    const char* Staged;
    const char* Backup;
  };
  // The data file stays first: the check after staging looks only at the first staged part.
  const std::array<TPart, 3> parts = {{{".DAT", kStagedDataExt, backupExts.Data},
                                       {".IDX", kStagedIndexExt, backupExts.Index},
                                       {".BLB", kStagedBlobExt, backupExts.Blob}}};
  const std::string folder = note.Folder();
  const std::string name = BareTableName(stagedName);
  const auto raiseHere = [&] {
    RaiseEngineError(MapOSError(), {.Table = note.TableName(), .Database = folder});
  };
  // 1. The new files beside the table under staging names, flushed.
  std::vector<const TPart*> staged;
  for (const TPart& part : parts) {
    const std::string source = std::string(stagedFolder) + name + part.Ext;
    if (!platform::DiskFileExists(source)) continue;
    const std::string target = note.TablePath(part.Staged);
    if (platform::DiskFileExists(target) && !platform::DeleteDiskFile(target)) raiseHere();
    // Noted before the move, so a failure from here on leaves no staging file the note doesn't
    // know.
    note.Created(target);
    if (!platform::MoveDiskFile(source, target)) raiseHere();
    const platform::DiskHandle fd =
        platform::OpenDiskFile(target, platform::fmOpenReadWrite | platform::fmShareExclusive);
    if (fd == platform::kInvalidDiskHandle) raiseHere();
    const bool flushed = platform::FlushDiskFile(fd);
    // The close comes first in the test so that it runs even when the flush failed.
    if (!platform::CloseDiskFile(fd) || !flushed) raiseHere();
    staged.push_back(&part);
  }
  if (staged.empty() || staged.front()->Ext != std::string_view(".DAT")) {
    platform::SetOSLastError(ENOENT);
    raiseHere();
  }
  // 2. Older backups go first: renames never replace.
  for (const TPart& part : parts) {
    // Clears all three names, even for a part the old table lacks, so no stale backup sits beside
    // the new ones.
    const std::string backup = note.TablePath(part.Backup);
    if (platform::DiskFileExists(backup) && !platform::DeleteDiskFile(backup)) raiseHere();
  }
  // 3. The old files to their backup names, the new ones to the table's.
  std::vector<std::string> backups;
  // Goes through all parts, not just the staged ones: an old ".BLB" moves away even when the new
  // table has none, giving two staged files but three backups.
  for (const TPart& part : parts) {
    const std::string current = note.TablePath(part.Ext);
    if (!platform::DiskFileExists(current)) continue;
    note.Rename(current, note.TablePath(part.Backup));
    backups.push_back(note.TablePath(part.Backup));
  }
  for (const TPart* part : staged)
    note.Rename(note.TablePath(part->Staged), note.TablePath(part->Ext));
  // 4. Durable, then committed.
  if (!platform::FlushDiskFolder(folder.empty() ? "." : folder)) raiseHere();
  // Lists only backups made by this swap.
  note.Commit(noBackup ? backups : std::vector<std::string>{});
}

std::string ChooseWorkFolder(std::string_view privateDirectory,
                             std::string_view defaultPrivateDirectory,
                             std::string_view tableFolder) {
  const auto withDelimiter = [](std::string_view path) {
    std::string text(path);
    if (!text.empty() && text.back() != '/') text.push_back('/');
    return text;
  };
  const std::string chosen = withDelimiter(privateDirectory);
  // Compared with delimiters added, so "/tmp" and "/tmp/" count as the same folder.
  if (chosen != withDelimiter(defaultPrivateDirectory)) return chosen;
  const std::string tables = tableFolder.empty() ? std::string("./") : withDelimiter(tableFolder);
  if (platform::SameDiskFileSystem(chosen, tables) != 0) return chosen;
  // For tables in "/data" and effective user 1000 this gives "/data/.ordo-work-1000/".
  const std::string work = tables + ".ordo-work-" + std::to_string(geteuid()) + "/";
  if (platform::EnsurePrivateDiskFolder(work)) return work;
  return chosen;
}

}  // namespace ordo
