#pragma once
// Every file and folder below a folder, with each file's bytes and
// modification time, so a test can show that an operation left a folder
// exactly as it was.

#include <map>
#include <string>

namespace marvolen::test {

// Relative path -> "<folder>" for a folder, else the size and a hash of the
// bytes and the modification time in nanoseconds.
using TFolderSnapshot = std::map<std::string, std::string>;
TFolderSnapshot SnapshotFolder(const std::string& root);

}  // namespace marvolen::test
