#include "engine/cursor/work_copy_folder.h"

#include <vector>

#include "engine/files/engine_error.h"
#include "engine/files/engine_utils.h"
#include "platform/file_io.h"

namespace ordo {

TWorkCopyFolder::TWorkCopyFolder(const std::string& workFolder) {
  // A name MakeTempFileName found free can be taken meanwhile only by a
  // leftover of an earlier process; a few attempts get past it.
  constexpr int kAttempts = 8;
  for (int attempt = 1; path_.empty(); ++attempt) {
    const std::string candidate = MakeTempFileName(workFolder, "", false);
    if (platform::CreateDiskFolder(candidate)) {
      path_ = candidate + "/";
    } else if (attempt == kAttempts) {
      RaiseEngineError(MapOSError(), {.Table = candidate});
    }
  }
}

TWorkCopyFolder::~TWorkCopyFolder() {
  std::vector<platform::TDiskEntry> entries;
  platform::GetDiskFolderEntries(entries, path_ + "*");
  for (const platform::TDiskEntry& entry : entries) {
    if (entry.Kind == platform::TDiskEntryKind::File) platform::DeleteDiskFile(path_ + entry.Name);
  }
  platform::RemoveDiskFolder(path_.substr(0, path_.size() - 1));
}

}  // namespace ordo
