#pragma once
// Files for the backup tests: contents (compressible table-like text, or
// bytes that do not compress), files with a given date, and the temporary
// folder redirected into the test's own folder so a test can see that no
// temporary file is left behind.

#include <cstdint>
#include <string>

namespace marvolen::test {

// Bytes that do not compress (a seeded generator).
std::string RandomBytes(size_t size, uint32_t seed);
// Table-like text that compresses well.
std::string TextBytes(size_t size, uint32_t seed);

// Writes the file (plain POSIX calls) and, when Date is not 0, sets its
// modification time to that packed DOS date (local time).
void WriteTestFile(const std::string& path, const std::string& bytes, int32_t date = 0);
// Sets a file's modification time to Seconds since the epoch.
void SetFileTime(const std::string& path, int64_t seconds);
// Creates a folder (its parent must exist).
void MakeFolder(const std::string& path);
// The file's modification time in seconds since the epoch.
int64_t FileTime(const std::string& path);

// Points TMPDIR at Folder while it lives.
class TScopedTempDirectory {
 public:
  explicit TScopedTempDirectory(const std::string& folder);
  ~TScopedTempDirectory();
  TScopedTempDirectory(const TScopedTempDirectory&) = delete;
  TScopedTempDirectory& operator=(const TScopedTempDirectory&) = delete;

 private:
  bool had_;
  std::string previous_;
};

}  // namespace marvolen::test
