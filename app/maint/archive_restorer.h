#pragma once
// TArchiveRestorer: one Restore of a TBackupFile, from reading the header to
// the report. It reads the archive volume by volume, writes the files it
// restores into a staging folder (restore_staging.h) and moves them into
// place only when the whole archive restored. Every length read from the
// archive is checked against its bound before it is used.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/maint/archive_stream.h"
#include "app/maint/restore_staging.h"

namespace marvolen {

class TBackupFile;

class TArchiveRestorer {
 public:
  explicit TArchiveRestorer(TBackupFile& component);
  ~TArchiveRestorer();
  TArchiveRestorer(const TArchiveRestorer&) = delete;
  TArchiveRestorer& operator=(const TArchiveRestorer&) = delete;

  bool Run(std::string_view archive, std::string_view folder);

 private:
  class TInflater;

  void ReadHeader();
  // A "NEXT:DISK" entry: opens the next volume and goes on with the current
  // file's data.
  void NextVolume(const std::string& name);
  // A file entry: decides, then restores or skips its data section.
  void RestoreEntry(const std::string& name, int32_t date);
  // One data section, written to Output (null: skipped).
  void ExtractFileData(TArchiveStream* output);
  void ExtractLegacyData(TArchiveStream* output);
  // Counts the bytes written and reports progress.
  void BlockDone(TArchiveStream* output, int32_t written);

  TBackupFile& c_;
  std::string archivePath_;  // absolute; "" for a caller's stream
  std::string folder_;       // the target folder, "" or ending in "/"
  std::unique_ptr<TDiskArchiveStream> volume_;
  std::unique_ptr<TArchiveReader> reader_;
  int32_t volumeNumber_ = 1;
  std::unique_ptr<TRestoreStaging> staging_;
  std::unique_ptr<TInflater> inflater_;
  // The file entry whose data is being read.
  bool haveEntry_ = false;
  bool restoringEntry_ = false;
  std::string entryStaged_;
  int32_t entryDate_ = 0;
  std::unique_ptr<uint8_t[]> block_;      // a block's stored bytes
  std::unique_ptr<uint8_t[]> inflated_;   // a block's inflated bytes
  std::unique_ptr<uint8_t[]> legacyOut_;  // a legacy chunk decoded
};

}  // namespace marvolen
