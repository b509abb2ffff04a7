#pragma once
// TBackupFile: the backup archive component. Backup packs the files that a
// list of masks selects into one ".bck" archive, Restore writes them back.
//
// Archive layout (all integers 32-bit signed little-endian, all names
// Windows-1252 bytes without length prefix or terminator):
//   header      TitleLen, Title, TotalSize, FileCount   (first volume only)
//   entries     NameLen, Name, FileDate, data section    (NameLen 0 ends)
//   data        "EC2\0", blocks of Len + bytes, Len 0 ends: Len > 0 is one
//               zlib stream inflating to at most 16384 bytes, Len < 0 is
//               -Len raw bytes (at most 16384)
//   legacy      "ECS\0", Remaining, chunks of L + one LZRW1-KH block (read only)
// An optional first entry "FILE:LIST" lists the files with their dates and
// sizes; a "NEXT:DISK" entry plus three digits ends a volume, and the next
// volume (".002", ...) starts with the continuation of the current file's
// data section.
//
// Invariants:
//  - A backup is written under a temporary name beside the archive and takes
//    the archive's name only once complete (for volumes: the first volume
//    once it is full), so a failed backup leaves an earlier archive of that
//    name as it was.
//  - A restore writes into a staging folder beside the target folder and
//    moves the files into place only when the whole archive restored;
//    otherwise every target file stays as it was.
//  - Every length read from an archive is checked against its bound before
//    use, and no stored name leads outside the target folder.
//  - No file is held open between operations; one operation at a time.
//
// Failures become a code 1-7 (backup_errors.h) reported once at the end of
// the operation through OnError or, without a handler, the error dialog.
// The file system here has no archive attribute: incremental mode collects
// every file and SetArchiveFlag changes nothing.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/maint/archive_stream.h"
#include "app/maint/backup_dialogs.h"
#include "app/maint/backup_errors.h"

namespace marvolen {

enum TBackupMode : uint8_t { bmAll, bmIncremental };
enum TRestoreMode : uint8_t { rmAll, rmNoOverwrite, rmNewer, rmExisting, rmExistingNewer };
enum TCompressionLevel : uint8_t { clFastest, clNone, clDefault, clMax };
// A percentage 0..100.
using TPercentage = uint8_t;

class TBackupFile;

// Progress of the current file; setting doContinue false stops the operation.
using TProgressEvent = std::function<void(TBackupFile& sender, const std::string& fileName,
                                          TPercentage percent, bool& doContinue)>;
// The next volume (diskId 2, 3, ...) is needed; false stops the operation.
using TNeedDiskEvent = std::function<void(TBackupFile& sender, uint16_t diskId, bool& doContinue)>;
// A file is about to be restored (doRestore tells the restore mode's
// decision); the handler may change the target name and the decision. fa is
// the stored packed DOS date.
using TRestoreFileEvent =
    std::function<void(TBackupFile& sender, std::string& fileName, int32_t fa, bool& doRestore)>;
using TBackupErrorEvent =
    std::function<void(TBackupFile& sender, int32_t error, const std::string& errString)>;

class TBackupFile {
 public:
  TBackupFile() = default;
  TBackupFile(const TBackupFile&) = delete;
  TBackupFile& operator=(const TBackupFile&) = delete;

  // The component's version text, "3.00".
  static std::string Version() { return "3.00"; }

  // Properties.
  std::string BackupTitle;  // written into the archive header
  TCompressionLevel CompressionLevel = clFastest;
  TRestoreMode RestoreMode = rmAll;
  // Volume size limit in bytes; 0: one volume of any size. A limit must
  // leave room for a block (more than 16484 bytes), else Backup fails with
  // code 4 before writing anything.
  int32_t MaxSize = 0;
  bool SetArchiveFlag = false;   // no effect here (no archive attribute)
  bool RestoreFullPath = false;  // restore each file under its stored path
  bool SaveFileID = false;       // store the "FILE:LIST" entry first

  TBackupMode BackupMode() const noexcept { return backupMode_; }
  // Changing to bmIncremental also sets SetArchiveFlag.
  void SetBackupMode(TBackupMode mode);

  // Events.
  TProgressEvent OnProgress;
  TNeedDiskEvent OnNeedDisk;
  TRestoreFileEvent OnRestoreFile;
  TBackupErrorEvent OnError;

  // The streams used for the archive name ":STREAM" (not owned). A stream
  // holds one whole archive: a backup into it makes no volumes, and a volume
  // change met while restoring from it is an unreadable archive.
  TArchiveStream* BackupStream = nullptr;
  TArchiveStream* RestoreStream = nullptr;

  // The dialogs this component shows (not owned); null: the default ones.
  void SetDialogs(TBackupDialogs* dialogs) noexcept { dialogs_ = dialogs; }

  // Collects the files of Masks ("folder/name mask", with a final " /s" to
  // search subfolders too) and writes them to Archive. True when the archive
  // was completed.
  bool Backup(const std::vector<std::string>& masks, std::string_view archive);
  // Restores the archive's files into Folder by RestoreMode. True when the
  // whole archive restored; False (nothing reported) when the archive file
  // does not exist. Raises EBackupError when the header cannot be read.
  bool Restore(std::string_view archive, std::string_view folder);
  // Reports a code through OnError, or else in the error dialog.
  void ReportError(int32_t code);

  // The state the last operation left.
  int64_t TotalSize() const noexcept { return totalSize_; }
  int32_t FileCount() const noexcept { return fileCount_; }
  int64_t BytesDone() const noexcept { return bytesDone_; }
  const std::string& CurrentFile() const noexcept { return currentFile_; }
  bool Continue() const noexcept { return continue_; }
  int32_t ErrorCode() const noexcept { return errorCode_; }

 private:
  friend class TArchiveWriter;
  friend class TArchiveRestorer;

  TBackupDialogs& Dialogs() const;
  // Stops the operation with Code (the last code set is reported).
  void Fail(int32_t code);
  // Calls OnProgress with the percentage of BytesDone in TotalSize.
  void Progress(const std::string& fileName);
  void Progress(const std::string& fileName, TPercentage percent);
  // Asks for volume Volume through OnNeedDisk or the volume prompt.
  void AskForVolume(int32_t volume);

  TBackupMode backupMode_ = bmAll;
  TBackupDialogs* dialogs_ = nullptr;
  int64_t totalSize_ = 0;
  int32_t fileCount_ = 0;
  int64_t bytesDone_ = 0;
  std::string currentFile_;
  bool continue_ = false;
  int32_t errorCode_ = 0;
};

}  // namespace marvolen
