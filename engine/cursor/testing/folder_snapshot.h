#pragma once
// The files of a folder as bytes, for tests of operations that must leave a
// table byte for byte as it was (or as the new version): taken, compared and
// put back whole. Sub-folders are left out.
//
// Header-only.

#include <map>
#include <string>
#include <vector>

#include "engine/cursor/testing/memo_table.h"
#include "platform/file_io.h"

namespace ordo::test {

using TFolderSnapshot = std::map<std::string, std::vector<uint8_t>>;

// folder ends in "/".
inline TFolderSnapshot TakeFolderSnapshot(const std::string& folder) {
  TFolderSnapshot snapshot;
  std::vector<platform::TDiskEntry> entries;
  platform::GetDiskFolderEntries(entries, folder + "*");
  for (const platform::TDiskEntry& entry : entries) {
    if (entry.Kind == platform::TDiskEntryKind::File) {
      snapshot[entry.Name] = FileBytes(folder + entry.Name);
    }
  }
  return snapshot;
}

// Makes the folder's files exactly the snapshot's.
inline void RestoreFolderSnapshot(const std::string& folder, const TFolderSnapshot& snapshot) {
  std::vector<platform::TDiskEntry> entries;
  platform::GetDiskFolderEntries(entries, folder + "*");
  for (const platform::TDiskEntry& entry : entries) {
    if (entry.Kind == platform::TDiskEntryKind::File) {
      platform::DeleteDiskFile(folder + entry.Name);
    }
  }
  for (const auto& [name, bytes] : snapshot) {
    std::ofstream out(folder + name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
}

// The names of the snapshot, for messages.
inline std::string SnapshotNames(const TFolderSnapshot& snapshot) {
  std::string names;
  for (const auto& entry : snapshot) names += entry.first + " ";
  return names;
}

}  // namespace ordo::test
