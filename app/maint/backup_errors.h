#pragma once
// The failure codes of the backup component, their texts, and its exception.
//
// Backup and Restore turn failures into a code (1 to 7) that they report once
// at their end (TBackupFile::ReportError). A few failures reach the caller as
// EBackupError instead: an archive header that cannot be read, a section that
// is not an archive section while a file is skipped, an entry name that
// cannot be written.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace marvolen {

inline constexpr int32_t kBackupErrorReadFile = 1;      // a file cannot be read or restored
inline constexpr int32_t kBackupErrorOverwrite = 2;     // (not set by the component)
inline constexpr int32_t kBackupErrorReadArchive = 3;   // the archive cannot be read
inline constexpr int32_t kBackupErrorWriteArchive = 4;  // the archive cannot be written
inline constexpr int32_t kBackupErrorFileType = 5;      // not an archive
inline constexpr int32_t kBackupErrorCompression = 6;   // zlib failed
inline constexpr int32_t kBackupErrorFileList = 7;      // the file list cannot be made

// The text of a code (UTF-8); "" for any other number.
std::string BackupErrorText(int32_t code);

// what() is the text of the code the failure corresponds to.
class EBackupError : public std::runtime_error {
 public:
  explicit EBackupError(int32_t code) : std::runtime_error(BackupErrorText(code)), code_(code) {}
  // The code whose text the message is (3, 4 or 5).
  int32_t Code() const noexcept { return code_; }

 private:
  int32_t code_;
};

}  // namespace marvolen
