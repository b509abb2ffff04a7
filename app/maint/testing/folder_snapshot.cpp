/*
 * Walks a folder tree and describes each entry under its path relative to the root, so that
 * snapshots taken before and after an operation can be compared as plain maps.
 */
#include "app/maint/testing/folder_snapshot.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

namespace marvolen::test {

TFolderSnapshot SnapshotFolder(const std::string& root) {
  namespace fs = std::filesystem;
  TFolderSnapshot snapshot;
  std::error_code error;
  // A missing root gives an empty snapshot, the same as an existing folder with nothing in it.
  if (!fs::exists(root, error)) return snapshot;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    std::string relative = fs::relative(entry.path(), root).string();
    if (entry.is_directory()) {
      // A folder's own modification time is left out, so only its presence counts.
      snapshot[relative] = "<folder>";
      continue;
    }
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    struct stat st {};
    ::stat(entry.path().c_str(), &st);
    // Size and hash keep a difference readable; equal hashes of equal sizes
    // mean equal bytes for any test's purposes.
    snapshot[relative] =
        std::to_string(bytes.size()) + " bytes #" +
        std::to_string(std::hash<std::string>()(bytes)) + " @" +
        std::to_string(static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
  }
  return snapshot;
}

}  // namespace marvolen::test
