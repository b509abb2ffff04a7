/*
 * Restores an archive by reading its header and then one entry after another until a zero name
 * length. An entry either switches to the next volume or names a file, whose data section is
 * unpacked block by block into a staged file or passed over. What is known of the current file
 * stays in members, because its data may go on in the next volume. Errors travel in two ways: some
 * are recorded in the component and decide at the end whether the staged files are committed,
 * others leave Run as EBackupError.
 */
#include "app/maint/archive_restorer.h"

#include <zlib.h>

#include <cstring>

#include "app/maint/archive_format.h"
#include "app/maint/archive_names.h"
#include "app/maint/backup_file.h"
#include "app/maint/lzrw1kh.h"
#include "app/maint/restore_staging.h"
#include "platform/file_io.h"

namespace marvolen {

namespace {

// Given as the archive name, this selects the component's RestoreStream instead of a file on disk.
constexpr std::string_view kStreamName = ":STREAM";
constexpr std::string_view kNextDiskPrefix = "NEXT:DISK";

}  // namespace

// One zlib stream, reset for every block.
class TArchiveRestorer::TInflater {
 public:
  // The zeroed stream_ gives zlib its default allocators, which inflateInit reads.
  TInflater() { ok_ = inflateInit(&stream_) == Z_OK; }
  ~TInflater() {
    if (ok_) inflateEnd(&stream_);
  }
  bool Ok() const { return ok_; }
  // Inflates one block of Count bytes into Out (room for kBlockSize bytes):
  // the inflated length, or -1 unless the stream ends exactly with the
  // block's bytes and fits the buffer (a damaged, cut or over-long stream).
  int32_t Inflate(const uint8_t* in, int32_t count, uint8_t* out) {
    // Each block is a complete zlib stream of its own, so the state left by the block before, even
    // a failed one, must be cleared.
    if (inflateReset(&stream_) != Z_OK) return -1;
    stream_.next_in = const_cast<Bytef*>(in);
    stream_.avail_in = static_cast<uInt>(count);
    stream_.next_out = out;
    stream_.avail_out = static_cast<uInt>(kBlockSize);
    int result = inflate(&stream_, Z_NO_FLUSH);
    if (result != Z_STREAM_END || stream_.avail_in != 0) return -1;
    return kBlockSize - static_cast<int32_t>(stream_.avail_out);
  }

 private:
  z_stream stream_{};
  bool ok_ = false;
};

// block_ takes both kinds of stored data, so it has the larger size: 32783 bytes for a legacy
// chunk against 16384 for a block.
TArchiveRestorer::TArchiveRestorer(TBackupFile& component)
    : c_(component),
      block_(new uint8_t[kLegacyBufferSize]),
      inflated_(new uint8_t[kBlockSize]),
      legacyOut_(new uint8_t[kLegacyBufferSize]) {}

TArchiveRestorer::~TArchiveRestorer() = default;

bool TArchiveRestorer::Run(std::string_view archive, std::string_view folder) {
  c_.errorCode_ = 0;
  c_.continue_ = true;
  c_.totalSize_ = 0;
  c_.fileCount_ = 0;
  c_.bytesDone_ = 0;
  c_.currentFile_.clear();
  if (!folder.empty()) {
    folder_ = AbsolutePath(folder);
    if (folder_.back() != '/') folder_ += '/';
  }
  TArchiveStream* source;
  if (archive == kStreamName) {
    source = c_.RestoreStream;
    if (!source) return false;
  } else {
    archivePath_ = AbsolutePath(archive);
    if (!platform::DiskFileExists(archivePath_)) return false;
    volume_ = TDiskArchiveStream::OpenRead(archivePath_);
    if (!volume_) throw EBackupError(kBackupErrorReadArchive);
    source = volume_.get();
  }
  reader_ = std::make_unique<TArchiveReader>(*source);
  // The header is read before the target folder is touched, so an archive with an unreadable
  // header throws before any recovery or staging starts.
  ReadHeader();
  // A restore into this folder killed inside its commit is finished or
  // undone first.
  if (!folder_.empty()) TRestoreStaging::Recover(folder_);
  staging_ = std::make_unique<TRestoreStaging>(folder_);
  while (c_.continue_) {
    int32_t nameLength = reader_->ReadInt32();
    if (nameLength < 0) nameLength = reader_->ReadInt32();  // a negative length is passed over
    if (nameLength == 0) break;
    // Only one negative length is passed over: -5 followed by 12 reads a 12-byte name, while -5
    // followed by -3 is refused here.
    if (nameLength < 0 || nameLength > kMaxNameLength) throw EBackupError(kBackupErrorFileType);
    std::string name(static_cast<size_t>(nameLength), '\0');
    reader_->ReadExact(name.data(), nameLength);
    // Only the prefix is compared, so a malformed mark such as "NEXT:DISKxyz" reaches NextVolume
    // and is refused there instead of being taken for a file. StoredNameOf lower-cases paths, so
    // it cannot produce this mark.
    if (name.compare(0, kNextDiskPrefix.size(), kNextDiskPrefix) == 0) {
      NextVolume(name);
      continue;
    }
    // A volume change has no date field, so the date is read only once the entry is known to be a
    // file.
    int32_t date = reader_->ReadInt32();
    RestoreEntry(name, date);
  }
  volume_.reset();
  // A recorded error or a stop at any entry skips the commit for all the files, including those
  // already staged complete.
  bool restored = c_.errorCode_ == 0 && c_.continue_;
  if (restored && !staging_->Commit()) {
    c_.Fail(kBackupErrorReadFile);
    restored = false;
  }
  staging_.reset();  // whatever was not moved into place goes
  c_.Progress(std::string(), 100);
  if (c_.errorCode_ != 0) c_.ReportError(c_.errorCode_);
  return restored;
}

// Reads the title length, the title, the total size and the file count. A read error in any of
// them becomes kBackupErrorReadArchive, so the caller sees one code for a bad header.
void TArchiveRestorer::ReadHeader() {
  try {
    int32_t titleLength = reader_->ReadInt32();
    if (titleLength < 0 || titleLength > kMaxNameLength)
      throw EBackupError(kBackupErrorReadArchive);
    reader_->Skip(titleLength);
    c_.totalSize_ = reader_->ReadInt32();
    c_.fileCount_ = reader_->ReadInt32();
  } catch (const EBackupError&) {
    volume_.reset();
    throw EBackupError(kBackupErrorReadArchive);
  }
}

void TArchiveRestorer::NextVolume(const std::string& name) {
  int32_t volume = VolumeOfEntryName(name);
  // Volumes follow one another, and a volume goes on with a file's data.
  if (volume != volumeNumber_ + 1 || !haveEntry_) throw EBackupError(kBackupErrorFileType);
  if (archivePath_.empty()) throw EBackupError(kBackupErrorReadArchive);  // a stream has one
  // From here until SwitchTo, reader_ has no open volume behind it. The early return after a stop
  // is sound only because Run's loop tests continue_ before reading again.
  volume_.reset();
  std::string next = VolumeFileName(archivePath_, volume);
  // The question comes at least once, even when the next volume's file is already there, and is
  // repeated until the file exists or the user stops.
  do {
    c_.AskForVolume(volume);
  } while (c_.continue_ && !platform::DiskFileExists(next));
  if (!c_.continue_) return;
  volume_ = TDiskArchiveStream::OpenRead(next);
  if (!volume_) throw EBackupError(kBackupErrorReadArchive);
  reader_->SwitchTo(*volume_);
  volumeNumber_ = volume;
  // The data of a file that is not being restored must still be read past, or the next entry's
  // name length would be taken from the middle of it.
  if (!restoringEntry_) {
    ExtractFileData(nullptr);
    return;
  }
  // RestoreEntry closed the staged file at the end of the earlier volume, so this part is added to
  // its end. The date is set again afterwards because writing changes it.
  std::unique_ptr<TDiskArchiveStream> output = TDiskArchiveStream::OpenAppend(entryStaged_);
  if (!output) throw EBackupError(kBackupErrorReadFile);
  ExtractFileData(output.get());
  if (!output->SetDate(entryDate_) || !output->Close()) throw EBackupError(kBackupErrorReadFile);
}

void TArchiveRestorer::RestoreEntry(const std::string& name, int32_t date) {
  haveEntry_ = true;
  // Stays false until the staged file is created, so a later volume's part of a skipped file is
  // skipped too.
  restoringEntry_ = false;
  entryDate_ = date;
  if (name == kFileListName) {  // the file list is never restored
    c_.currentFile_ = std::string(kFileListName);
    ExtractFileData(nullptr);
    return;
  }
  std::string text = StoredNameText(name);
  // The name decides only where below the target folder the file goes; a
  // name that would lead elsewhere (or no target folder) is refused.
  std::string relative = folder_.empty() ? std::string() : RestorePathOf(text, c_.RestoreFullPath);
  if (relative.empty()) {
    c_.currentFile_ = text;
    c_.Fail(kBackupErrorReadFile);
    return;
  }
  c_.currentFile_ = folder_ + relative;
  int32_t targetDate = platform::GetDiskFileDate(c_.currentFile_);
  bool exists = targetDate != -1;
  // Packed dates compare unsigned: from 2044 on their top bit is set.
  bool older = exists && static_cast<uint32_t>(targetDate) < static_cast<uint32_t>(date);
  bool doRestore = false;
  // Equal dates do not count as older, so rmNewer leaves a file of the same date alone. A missing
  // file is never older, which keeps rmExistingNewer from creating one.
  switch (c_.RestoreMode) {
    case rmAll:
      doRestore = true;
      break;
    case rmNoOverwrite:
      doRestore = !exists;
      break;
    case rmNewer:
      doRestore = !exists || older;
      break;
    case rmExisting:
      doRestore = exists;
      break;
    case rmExistingNewer:
      doRestore = older;
      break;
  }
  if (c_.OnRestoreFile) c_.OnRestoreFile(c_, c_.currentFile_, date, doRestore);
  if (!doRestore) {
    ExtractFileData(nullptr);
    return;
  }
  try {
    const std::string& target = c_.currentFile_;
    // The value -1 has every bit set and would look like a read-only folder, so it is excluded
    // before the bits are tested.
    int32_t attributes = target.empty() ? 0 : platform::GetDiskFileAttributes(target);
    // A folder is never replaced by a file, and a read-only file never
    // overwritten.
    if (target.empty() ||
        (attributes != -1 && (attributes & (platform::faDirectory | platform::faReadOnly)) != 0))
      throw EBackupError(kBackupErrorReadFile);
    // The staged path is kept in a member so that NextVolume can reopen the same file.
    entryStaged_ = staging_->Add(AbsolutePath(target));
    std::unique_ptr<TDiskArchiveStream> output = TDiskArchiveStream::Create(entryStaged_);
    if (!output) throw EBackupError(kBackupErrorReadFile);
    restoringEntry_ = true;
    ExtractFileData(output.get());
    // After a stop the staged file may be incomplete; it is left undated, and Run does not commit.
    if (!c_.continue_) return;
    if (!output->SetDate(date) || !output->Close()) throw EBackupError(kBackupErrorReadFile);
  } catch (const EBackupError&) {
    c_.Fail(kBackupErrorReadFile);
  }
}

void TArchiveRestorer::ExtractFileData(TArchiveStream* output) {
  char signature[4];
  reader_->ReadExact(signature, 4);
  if (std::memcmp(signature, kLegacySignature, 4) == 0) {
    ExtractLegacyData(output);
    return;
  }
  if (std::memcmp(signature, kSectionSignature, 4) != 0) throw EBackupError(kBackupErrorFileType);
  while (c_.continue_) {
    // The sign tells how the block is stored: 5000 means 5000 bytes to inflate, -5000 means 5000
    // bytes to copy as they are, and 0 ends the section.
    int32_t length = reader_->ReadInt32();
    if (length == 0) break;
    // The range is tested before the sign is changed, since negating the lowest 32-bit value would
    // overflow.
    if (length > kBlockSize || length < -kBlockSize) throw EBackupError(kBackupErrorFileType);
    int32_t size = length < 0 ? -length : length;
    if (!output) {
      // Skipped blocks are not inflated, so damage inside them goes unnoticed.
      reader_->Skip(size);
      BlockDone(nullptr, 0);
      continue;
    }
    reader_->ReadExact(block_.get(), size);
    const uint8_t* data = block_.get();
    if (length > 0) {
      // Made at the first compressed block and then reused for the later blocks and files.
      if (!inflater_) inflater_ = std::make_unique<TInflater>();
      size = inflater_->Ok() ? inflater_->Inflate(block_.get(), size, inflated_.get()) : -1;
      if (size < 0) {
        c_.Fail(kBackupErrorCompression);
        break;
      }
      data = inflated_.get();
    }
    if (size > 0 && !output->Write(data, size)) throw EBackupError(kBackupErrorReadFile);
    BlockDone(output, size);
  }
}

void TArchiveRestorer::ExtractLegacyData(TArchiveStream* output) {
  // The count covers the chunks with their four-byte lengths: a section of 1000 holding one chunk
  // of 996 bytes ends at 1000 - (996 + 4) = 0. A count of zero or less reads no chunk.
  int64_t remaining = reader_->ReadInt32();
  while (remaining > 0 && c_.continue_) {
    int32_t length = reader_->ReadInt32();
    if (length < 1 || length > kLegacyBufferSize) throw EBackupError(kBackupErrorFileType);
    int32_t decoded = 0;
    if (output) {
      reader_->ReadExact(block_.get(), length);
      decoded = Lzrw1KhDecompress(block_.get(), length, legacyOut_.get(), kLegacyBufferSize);
      if (decoded < 0) throw EBackupError(kBackupErrorFileType);
      if (decoded > 0 && !output->Write(legacyOut_.get(), decoded))
        throw EBackupError(kBackupErrorReadFile);
    } else {
      reader_->Skip(length);
    }
    remaining -= static_cast<int64_t>(length) + 4;
    BlockDone(output, decoded);
  }
}

void TArchiveRestorer::BlockDone(TArchiveStream* output, int32_t written) {
  // Messages are handled for skipped blocks too, so a long skip does not freeze the window. Only
  // bytes written to an output are counted, at their unpacked size.
  c_.Dialogs().ProcessMessages();
  if (output) {
    c_.bytesDone_ += written;
    c_.Progress(c_.currentFile_);
  }
}

}  // namespace marvolen
