/*
 * Collects the files that the masks select and writes them as one archive, to a caller's stream or
 * to one or more volumes on disk. Run drives the steps in a fixed order: collect, convert names,
 * add up sizes, write the header, store each file, write the end mark and close. The steps share
 * out_, the current target, and the component's continue_ flag, which Run and the block loop test
 * before going on. Low-level writes raise EBackupError, which some callers turn into c_.Fail and
 * others let leave Run; the destructor then releases what is open.
 */
#include "app/maint/archive_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>

#include "app/maint/archive_format.h"
#include "app/maint/archive_names.h"
#include "app/maint/backup_file.h"
#include "platform/file_io.h"
#include "platform/file_names.h"
#include "platform/process.h"

namespace marvolen {

namespace {

constexpr std::string_view kStreamName = ":STREAM";
constexpr std::string_view kFileListPrefix = "FID";

int ZlibLevel(TCompressionLevel level) {
  switch (level) {
    case clNone:
      return Z_NO_COMPRESSION;
    case clDefault:
      return Z_DEFAULT_COMPRESSION;
    case clMax:
      return Z_BEST_COMPRESSION;
    case clFastest:
    default:
      return Z_BEST_SPEED;
  }
}

std::string_view Trim(std::string_view text) {
  // The cast matters: isspace is undefined for negative values, which UTF-8 bytes can be where
  // char is signed.
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return text;
}

// Takes a final " /s" (search subfolders) off a mask. Only a switch after a
// blank counts: "/s" is also how a path step named "s..." begins.
bool TakeSubfolderSwitch(std::string_view& mask) {
  mask = Trim(mask);
  if (mask.size() < 3) return false;
  std::string_view end = mask.substr(mask.size() - 2);
  if (end != "/s" && end != "/S") return false;
  if (!std::isspace(static_cast<unsigned char>(mask[mask.size() - 3]))) return false;
  mask = Trim(mask.substr(0, mask.size() - 2));
  return true;
}

}  // namespace

// One zlib stream, reset for every block: each block is a stream of its own.
class TArchiveWriter::TDeflater {
 public:
  // A constructor has no result to return, so a failed start is kept in ok_; CreateArchive asks
  // for it through Ok.
  explicit TDeflater(int level) { ok_ = deflateInit(&stream_, level) == Z_OK; }
  ~TDeflater() {
    if (ok_) deflateEnd(&stream_);
  }
  bool Ok() const { return ok_; }
  // Compresses Count bytes into Out (room for kBlockSize bytes) in one call:
  // the compressed length, 0 when it does not fit, -1 on a zlib error.
  int32_t Compress(const uint8_t* in, int32_t count, uint8_t* out) {
    if (deflateReset(&stream_) != Z_OK) return -1;
    stream_.next_in = const_cast<Bytef*>(in);
    stream_.avail_in = static_cast<uInt>(count);
    stream_.next_out = out;
    stream_.avail_out = static_cast<uInt>(kBlockSize);
    // Z_FINISH with the whole block as input must end the stream in this one call. If 16000 of the
    // 16384 output bytes are left over, the result is 384.
    int result = deflate(&stream_, Z_FINISH);
    if (result == Z_STREAM_END) return kBlockSize - static_cast<int32_t>(stream_.avail_out);
    if (result == Z_OK || result == Z_BUF_ERROR) return 0;  // the output buffer is full
    return -1;
  }

 private:
  z_stream stream_{};
  bool ok_ = false;
};

// The 4 extra bytes in front of each buffer hold the block's length, so length and data go out in
// one write.
TArchiveWriter::TArchiveWriter(TBackupFile& component)
    : c_(component), input_(new uint8_t[4 + kBlockSize]), output_(new uint8_t[4 + kBlockSize]) {}

TArchiveWriter::~TArchiveWriter() {
  Release();
}

bool TArchiveWriter::Run(const std::vector<std::string>& masks, std::string_view archive) {
  bool toStream = archive == kStreamName;
  c_.errorCode_ = 0;
  c_.totalSize_ = 0;
  c_.fileCount_ = 0;
  c_.bytesDone_ = 0;
  c_.currentFile_.clear();
  if (!toStream) {
    archivePath_ = AbsolutePath(archive);
    // Must be set before CollectFiles runs, which uses it to leave the archive itself out of the
    // backup. For a caller's stream it stays empty.
    archiveKey_ = AsciiLowerCase(archivePath_);
  }
  for (const std::string& mask : masks) CollectFiles(mask);
  c_.continue_ = true;
  c_.Progress(std::string(), 0);
  // A name the archive's code page cannot hold is refused before anything
  // is written (never stored as "?").
  for (TCollectedFile& file : files_) {
    if (c_.continue_ && !StoredNameOf(file.Path, file.Stored)) c_.Fail(kBackupErrorReadFile);
  }
  bool completed = false;
  if (c_.continue_) {
    std::string fileList;
    SumSizes(fileList);
    // Runs after SumSizes, so the list does not contain an entry for itself.
    if (c_.SaveFileID) MakeFileList(fileList);
  }
  if (c_.continue_) CreateArchive(archive);
  for (size_t i = 0; i < files_.size() && c_.continue_; ++i) {
    const TCollectedFile& file = files_[i];
    // A file deleted since it was collected is passed over before its name is written, so no entry
    // is left half made.
    if (!platform::DiskFileExists(file.Path)) continue;
    // MakeFileList put the list at the front, so index 0 is the list whenever SaveFileID is set.
    bool isFileList = c_.SaveFileID && i == 0;
    c_.currentFile_ = isFileList ? std::string(kFileListName) : file.Text;
    // A name that cannot be written ends the backup with EBackupError.
    PutEntryName(file.Stored);
    c_.currentFile_ = file.Text;
    StoreFile(file);
  }
  if (c_.continue_) {
    try {
      // A name length of 0 stands where the next entry would begin and ends the archive. Only
      // after this does CloseVolume give a single-volume archive its final name.
      PutInt32(0);
      CloseVolume();
      completed = true;
    } catch (const EBackupError&) {
      c_.Fail(kBackupErrorWriteArchive);
    }
  }
  // After a completed backup the temporary name is already empty, so this deletes just the file
  // list; otherwise the unfinished first volume goes too.
  Release();
  c_.Progress(std::string(), 100);
  if (c_.errorCode_ != 0) c_.ReportError(c_.errorCode_);
  return completed && c_.continue_ && c_.errorCode_ == 0;
}

void TArchiveWriter::CollectFiles(std::string_view mask) {
  bool subfolders = TakeSubfolderSwitch(mask);
  std::string folder = AbsolutePath(
      mask.find('/') == std::string_view::npos ? std::string_view("./") : platform::FolderOf(mask));
  std::string pattern(platform::NameOf(mask));
  std::vector<platform::TDiskEntry> entries;
  // Subfolders are searched whatever their names; the mask selects files.
  platform::GetDiskFolderEntries(entries, folder + (subfolders ? "*" : pattern));
  for (const platform::TDiskEntry& entry : entries) {
    std::string path = folder + entry.Name;
    switch (entry.Kind) {
      case platform::TDiskEntryKind::Folder:
        if (subfolders) CollectFiles(path + "/" + pattern + " /s");
        break;
      case platform::TDiskEntryKind::File: {
        // Needed because a subfolder search lists the folder with "*", which returns files the
        // mask does not select.
        if (!platform::MatchesMask(entry.Name, pattern)) break;
        std::string key = AsciiLowerCase(path);
        // Overlapping masks can find a file twice; the set lets only the first through.
        if (key == archiveKey_ || !collected_.insert(key).second) break;
        files_.push_back({path, key, {}});
        break;
      }
      default:  // links to folders are not followed; pipes and devices are no files
        break;
    }
  }
}

// Each list line is the stored name, a tab, the date, "=", the size and CR LF. The sizes also give
// the total that progress is measured against.
void TArchiveWriter::SumSizes(std::string& fileList) {
  for (const TCollectedFile& file : files_) {
    if (!platform::DiskFileExists(file.Path)) continue;
    std::unique_ptr<TDiskArchiveStream> source = TDiskArchiveStream::OpenRead(file.Path);
    int64_t size = source ? source->Size() : -1;
    // Nothing is written yet: a file that cannot be read here ends Backup.
    if (size < 0) throw EBackupError(kBackupErrorReadFile);
    c_.totalSize_ += size;
    if (c_.SaveFileID) {
      fileList += file.Stored;
      fileList += '\t';
      fileList += std::to_string(platform::GetDiskFileDate(file.Path));
      fileList += '=';
      fileList += std::to_string(size);
      fileList += "\r\n";
    }
  }
}

void TArchiveWriter::MakeFileList(const std::string& text) {
  fileListPath_ = platform::MakeTempFileName({}, kFileListPrefix, ".tmp");
  std::unique_ptr<TDiskArchiveStream> list = TDiskArchiveStream::Create(fileListPath_);
  // Nothing was created, so Release must not try to delete it. If writing or closing fails
  // instead, the path stays and Release removes the file.
  if (!list) fileListPath_.clear();
  if (!list || !list->Write(text.data(), static_cast<int32_t>(text.size())) || !list->Close()) {
    c_.Fail(kBackupErrorFileList);
    return;
  }
  TCollectedFile entry{fileListPath_, AsciiLowerCase(fileListPath_), std::string(kFileListName)};
  // The list is stored as an ordinary file and comes first in the archive, under kFileListName
  // rather than its temporary path.
  files_.insert(files_.begin(), std::move(entry));
  c_.totalSize_ += static_cast<int64_t>(text.size());
}

void TArchiveWriter::CreateArchive(std::string_view archive) {
  // A limit that leaves no room for a block would make volumes without end.
  if (c_.MaxSize < 0 || (c_.MaxSize > 0 && c_.MaxSize <= kVolumeReserve)) {
    c_.Fail(kBackupErrorWriteArchive);
    return;
  }
  std::string title;
  if (!ArchiveTextOf(c_.BackupTitle, title) || title.size() > kMaxNameLength) {
    c_.Fail(kBackupErrorWriteArchive);
    return;
  }
  if (archive == kStreamName) {
    out_ = c_.BackupStream;
    maxSize_ = 0;  // a caller's stream holds the whole archive
  } else {
    // The temporary file lies in the archive's own folder, so the final replacement does not have
    // to move data between folders.
    firstVolumeTemp_ =
        platform::MakeTempFileName(platform::FolderOf(archivePath_),
                                   "." + std::string(platform::NameOf(archivePath_)) + ".", ".tmp");
    volume_ = TDiskArchiveStream::Create(firstVolumeTemp_);
    if (!volume_) firstVolumeTemp_.clear();
    out_ = volume_.get();
    maxSize_ = c_.MaxSize;
  }
  if (!out_) {
    c_.Fail(kBackupErrorWriteArchive);
    return;
  }
  volumeNumber_ = 1;
  // The file list is not counted: three files and the list make files_ four long and the count 3.
  c_.fileCount_ = static_cast<int32_t>(files_.size()) - (c_.SaveFileID ? 1 : 0);
  deflater_ = std::make_unique<TDeflater>(ZlibLevel(c_.CompressionLevel));
  // The header is the title's length, the title, the total size and the file count. A three-byte
  // title gives 4 + 3 + 4 + 4 = 15 bytes.
  std::string header(4, '\0');
  ::marvolen::PutInt32(reinterpret_cast<uint8_t*>(header.data()),
                       static_cast<int32_t>(title.size()));
  header += title;
  uint8_t numbers[8];
  // The total is a 32-bit field; beyond it only the progress would suffer.
  ::marvolen::PutInt32(numbers, static_cast<int32_t>(std::min<int64_t>(c_.totalSize_, INT32_MAX)));
  ::marvolen::PutInt32(numbers + 4, c_.fileCount_);
  header.append(reinterpret_cast<const char*>(numbers), 8);
  if (!out_->Write(header.data(), static_cast<int32_t>(header.size())))
    c_.Fail(kBackupErrorWriteArchive);
  else if (!deflater_->Ok())
    c_.Fail(kBackupErrorCompression);
}

void TArchiveWriter::StoreFile(const TCollectedFile& file) {
  std::unique_ptr<TDiskArchiveStream> source = TDiskArchiveStream::OpenRead(file.Path);
  int32_t date = source ? platform::GetDiskFileDate(file.Path) : -1;
  int64_t remaining = source ? source->Size() : -1;
  uint8_t dateBytes[4];
  ::marvolen::PutInt32(dateBytes, date);
  if (!source || date == -1 || remaining < 0 || !out_->Write(dateBytes, 4)) {
    c_.Fail(kBackupErrorReadFile);
    return;
  }
  // The body runs at least once, so an empty file still gets a section, made of the signature and
  // the closing zero. Each further turn continues the file in a new volume.
  do {
    CompressFileData(*source, remaining);
  } while (remaining > 0 && c_.continue_);
  // SetArchiveFlag: there is no archive attribute to clear here.
}

// A section is the signature, the blocks and a zero length. A positive length precedes compressed
// data and a negative one raw data, so 0 is free to mark the end. A file of 40000 bytes is read as
// blocks of 16384, 16384 and 7232; if the last does not shrink enough to fit, it is stored raw
// behind the length -7232.
void TArchiveWriter::CompressFileData(TArchiveStream& source, int64_t& remaining) {
  try {
    Put(kSectionSignature, 4);
    // The position is tested before a block, not after it. The block, the closing zero and the
    // next volume's name are then written without another test, which is why kVolumeReserve is
    // held back.
    while (remaining > 0 && c_.continue_ &&
           (maxSize_ == 0 || out_->Position() < maxSize_ - kVolumeReserve)) {
      int32_t count = static_cast<int32_t>(std::min<int64_t>(remaining, kBlockSize));
      // A source that ends early changed while it was stored.
      if (source.Read(input_.get() + 4, count) != count) throw EBackupError(kBackupErrorReadFile);
      c_.bytesDone_ += count;
      remaining -= count;
      int32_t packed = deflater_->Compress(input_.get() + 4, count, output_.get() + 4);
      if (packed > 0) {
        ::marvolen::PutInt32(output_.get(), packed);
        Put(output_.get(), 4 + packed);
      } else if (packed == 0) {
        ::marvolen::PutInt32(input_.get(), -count);
        Put(input_.get(), 4 + count);
      } else {
        c_.Fail(kBackupErrorCompression);
      }
      c_.Dialogs().ProcessMessages();
      c_.Progress(c_.currentFile_);
    }
    PutInt32(0);
    if (remaining > 0 && c_.continue_) ChangeVolume();
  } catch (const EBackupError&) {
    c_.Fail(kBackupErrorWriteArchive);
  }
}

void TArchiveWriter::ChangeVolume() {
  if (volumeNumber_ >= kMaxVolume) throw EBackupError(kBackupErrorWriteArchive);
  ++volumeNumber_;
  // This entry goes into the old volume, telling where the archive continues, so it must be
  // written before CloseVolume sets out_ to null.
  PutEntryName(VolumeEntryName(volumeNumber_));
  CloseVolume();
  c_.AskForVolume(volumeNumber_);
  if (!c_.continue_) return;
  volume_ = TDiskArchiveStream::Create(VolumeFileName(archivePath_, volumeNumber_));
  out_ = volume_.get();
  if (!out_) throw EBackupError(kBackupErrorWriteArchive);
}

void TArchiveWriter::CloseVolume() {
  if (!volume_) return;  // a caller's stream stays open
  bool closed = volume_->Close();
  volume_.reset();
  // out_ pointed into the volume just destroyed; cleared, it makes a later Put raise an error
  // instead of using it.
  out_ = nullptr;
  if (!closed) throw EBackupError(kBackupErrorWriteArchive);
  // Only the first volume has a temporary name; later ones are created under their own. If the
  // replacement fails, the name stays set and Release deletes the file.
  if (!firstVolumeTemp_.empty()) {
    if (!platform::ReplaceDiskFile(firstVolumeTemp_, archivePath_))
      throw EBackupError(kBackupErrorWriteArchive);
    firstVolumeTemp_.clear();
  }
}

void TArchiveWriter::Put(const void* bytes, int32_t count) {
  if (!out_ || !out_->Write(bytes, count)) throw EBackupError(kBackupErrorWriteArchive);
}

void TArchiveWriter::PutInt32(int32_t value) {
  uint8_t bytes[4];
  ::marvolen::PutInt32(bytes, value);
  Put(bytes, 4);
}

void TArchiveWriter::PutEntryName(const std::string& name) {
  std::string entry(4, '\0');
  ::marvolen::PutInt32(reinterpret_cast<uint8_t*>(entry.data()), static_cast<int32_t>(name.size()));
  entry += name;
  Put(entry.data(), static_cast<int32_t>(entry.size()));
}

// Can run more than once, since each step clears what it released: Run calls it at its end, and
// the destructor covers the exits by exception. The volume is closed before its file is deleted.
void TArchiveWriter::Release() {
  volume_.reset();
  out_ = nullptr;
  if (!firstVolumeTemp_.empty()) {
    platform::DeleteDiskFile(firstVolumeTemp_);
    firstVolumeTemp_.clear();
  }
  if (!fileListPath_.empty()) {
    platform::DeleteDiskFile(fileListPath_);
    fileListPath_.clear();
  }
}

}  // namespace marvolen
