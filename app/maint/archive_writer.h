#pragma once
// TArchiveWriter: one Backup of a TBackupFile, from collecting the files to
// the report. It holds what the operation opens (the archive volume under a
// temporary name, the file-list file, the zlib stream) and releases it on
// every path: an archive that was not completed is deleted, so the name it
// was meant to replace keeps its earlier file.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/maint/archive_stream.h"

namespace marvolen {

class TBackupFile;

class TArchiveWriter {
 public:
  explicit TArchiveWriter(TBackupFile& component);
  ~TArchiveWriter();
  TArchiveWriter(const TArchiveWriter&) = delete;
  TArchiveWriter& operator=(const TArchiveWriter&) = delete;

  bool Run(const std::vector<std::string>& masks, std::string_view archive);

 private:
  struct TCollectedFile {
    std::string Path;    // as found on disk
    std::string Text;    // the lower-case full path (UTF-8)
    std::string Stored;  // the name written into the archive (Windows-1252)
  };
  class TDeflater;

  // Adds the files of one mask to the list.
  void CollectFiles(std::string_view mask);
  // Writes the sizes' total and, with SaveFileID, the file-list file.
  void SumSizes(std::string& fileList);
  void MakeFileList(const std::string& text);
  void CreateArchive(std::string_view archive);
  // Writes the entry of one file: date and data sections.
  void StoreFile(const TCollectedFile& file);
  // Writes one data section of the current file, and changes the volume when
  // it is full with bytes remaining.
  void CompressFileData(TArchiveStream& source, int64_t& remaining);
  void ChangeVolume();
  // Closes the volume in hand; the first volume takes the archive's name.
  void CloseVolume();
  // Writes to the archive; raises EBackupError (code 4) on failure.
  void Put(const void* bytes, int32_t count);
  void PutInt32(int32_t value);
  // NameLen and Name in one write.
  void PutEntryName(const std::string& name);
  // Closes what is open; deletes an incomplete first volume and the
  // file-list file.
  void Release();

  TBackupFile& c_;
  std::vector<TCollectedFile> files_;
  std::set<std::string> collected_;  // lower-case paths already listed
  std::string archiveKey_;           // lower-case path of the archive
  std::string archivePath_;          // absolute path of the archive
  std::string fileListPath_;         // the file-list file, once made
  std::string firstVolumeTemp_;      // the first volume's temporary name while it is written
  std::unique_ptr<TDiskArchiveStream> volume_;  // the archive file in hand
  TArchiveStream* out_ = nullptr;               // where entries go
  int32_t volumeNumber_ = 1;
  int64_t maxSize_ = 0;
  std::unique_ptr<TDeflater> deflater_;
  std::unique_ptr<uint8_t[]> input_;   // Len + up to 16384 source bytes
  std::unique_ptr<uint8_t[]> output_;  // Len + up to 16384 compressed bytes
};

}  // namespace marvolen
