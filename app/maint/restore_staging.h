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
  std::vector<TItem> items_;
  std::vector<std::string> madeFolders_;
  int32_t counter_ = 0;
  // An earlier target could not be put back from the staging folder: the
  // folder stays so that file is not lost.
  bool keepFolder_ = false;
};

}  // namespace marvolen
