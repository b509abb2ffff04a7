#pragma once
// TRestoreStaging: the staging folder of one restore. Restored files are
// written into a hidden folder beside the target folder and moved into place
// only by Commit, once the whole archive restored; otherwise (failure,
// cancel, an exception) the staged files go with the object and every
// target stays as it was.
//
// Commit first moves every existing target aside into the staging folder,
// then moves every staged file to its target. If any move fails (a target
// held open elsewhere, a folder that cannot be made), the moves done are
// undone in reverse order, so the targets end as they began. Folders made
// for the staging folder or for targets are removed again on failure when
// they are empty.
//
// A process killed inside Commit leaves its commit note behind: before the
// first move the note lists every move (flushed), and once every target is
// aside a second mark says the new files go in. Recover, run before the
// next restore into the folder and by the structure upgrade at start-up,
// finishes such a commit from its note: without the second mark it puts the
// targets moved aside back, with it it moves the remaining staged files in,
// so the targets end either as they began or as the archive has them,
// never a mix. A staging folder still held by a living restore (its lock
// file open) is left alone; any other is removed.

#include <cstdint>
#include <string>
#include <vector>

namespace marvolen {

class TRestoreStaging {
 public:
  // TargetFolder: the absolute target folder, ending in "/".
  explicit TRestoreStaging(std::string targetFolder);
  ~TRestoreStaging();
  TRestoreStaging(const TRestoreStaging&) = delete;
  TRestoreStaging& operator=(const TRestoreStaging&) = delete;

  // The name of a new staged file for Target (an absolute path); the caller
  // creates it. A later file for the same target (ignoring case) replaces an
  // earlier one. Raises EBackupError (code 1) when the staging folder cannot
  // be made.
  std::string Add(const std::string& target);
  // Moves the staged files to their targets; false, with every target as it
  // was, when that cannot be done for all of them.
  bool Commit();

  // Finishes or undoes what restores into TargetFolder (absolute) left when
  // their process died, and removes their staging folders.
  static void Recover(const std::string& targetFolder);

 private:
  struct TItem {
    std::string Staged;
    std::string Target;
  };
  struct TMove {
    std::string From;
    std::string To;
  };
  // Makes Folder and its missing parents, remembering the ones made.
  bool MakeFolders(const std::string& folder);
  // Deletes the staged files, the staging folder and the folders made.
  void Discard();

  std::string targetFolder_;
  std::string folder_;  // the staging folder, "" until the first file
  // The commit note and the mark that every target is aside.
  bool WriteNote(const std::vector<std::string>& asides);
  bool WriteMark();

  std::vector<TItem> items_;
  int32_t lock_ = -1;  // the lock file, held while this object lives
  std::vector<std::string> madeFolders_;
  int32_t counter_ = 0;
  // An earlier target could not be put back from the staging folder: the
  // folder stays so that file is not lost.
  bool keepFolder_ = false;
  bool committed_ = false;
};

}  // namespace marvolen
