/*
 * Moves archive bytes to and from memory or a disk file, and adds a buffer for sequential reading.
 * Both streams keep position_ beside the data and advance it by the bytes actually moved.
 * TArchiveReader takes blocks in through Fill and hands them out in ReadExact, so the stream's
 * position runs ahead of the reader's by end_ - begin_ bytes, which Skip has to allow for.
 */
#include "app/maint/archive_stream.h"

#include <algorithm>
#include <cstring>

namespace marvolen {

namespace {

constexpr int32_t kReadBufferSize = 65536;

}  // namespace

int32_t TMemoryArchiveStream::Read(void* buffer, int32_t count) {
  if (count < 0) return -1;
  int64_t size = static_cast<int64_t>(bytes_.size());
  // Seek accepts a position past the end, where the difference would be negative; holding it at 0
  // makes Read return 0 there.
  int64_t available = position_ < size ? size - position_ : 0;
  int32_t n = static_cast<int32_t>(std::min<int64_t>(count, available));
  if (n > 0) std::memcpy(buffer, bytes_.data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

bool TMemoryArchiveStream::Write(const void* buffer, int32_t count) {
  if (count < 0) return false;
  size_t end = static_cast<size_t>(position_) + static_cast<size_t>(count);
  // After a seek past the end the gap becomes zero bytes: with 10 bytes held, position 20 and 5
  // bytes written, the size is 25 and bytes 10 to 19 are zero.
  if (bytes_.size() < end) bytes_.resize(end);
  if (count > 0) std::memcpy(bytes_.data() + position_, buffer, static_cast<size_t>(count));
  position_ += count;
  return true;
}

bool TMemoryArchiveStream::Seek(int64_t position) {
  if (position < 0) return false;
  position_ = position;
  return true;
}

std::unique_ptr<TDiskArchiveStream> TDiskArchiveStream::OpenRead(std::string_view name) {
  platform::DiskHandle handle =
      platform::OpenDiskFile(name, platform::fmOpenRead | platform::fmShareDenyNone);
  if (handle == platform::kInvalidDiskHandle) return nullptr;
  return std::unique_ptr<TDiskArchiveStream>(new TDiskArchiveStream(handle, 0));
}

std::unique_ptr<TDiskArchiveStream> TDiskArchiveStream::OpenAppend(std::string_view name) {
  platform::DiskHandle handle =
      platform::OpenDiskFile(name, platform::fmOpenWrite | platform::fmShareExclusive);
  if (handle == platform::kInvalidDiskHandle) return nullptr;
  // The stream owns the handle before the seek, so the null return below closes it through the
  // destructor.
  std::unique_ptr<TDiskArchiveStream> stream(new TDiskArchiveStream(handle, 0));
  int64_t end = platform::SeekDiskFile(handle, platform::soFromEnd, 0);
  if (end < 0) return nullptr;
  stream->position_ = end;
  return stream;
}

std::unique_ptr<TDiskArchiveStream> TDiskArchiveStream::Create(std::string_view name) {
  platform::DiskHandle handle = platform::CreateDiskFile(name);
  if (handle == platform::kInvalidDiskHandle) return nullptr;
  return std::unique_ptr<TDiskArchiveStream>(new TDiskArchiveStream(handle, 0));
}

TDiskArchiveStream::~TDiskArchiveStream() {
  if (handle_ != platform::kInvalidDiskHandle) platform::CloseDiskFile(handle_);
}

int32_t TDiskArchiveStream::Read(void* buffer, int32_t count) {
  int32_t n = platform::ReadDiskFile(handle_, buffer, count);
  if (n > 0) position_ += n;
  return n;
}

bool TDiskArchiveStream::Write(const void* buffer, int32_t count) {
  int32_t n = platform::WriteDiskFile(handle_, buffer, count);
  if (n > 0) position_ += n;
  return n == count;
}

bool TDiskArchiveStream::Seek(int64_t position) {
  if (platform::SeekDiskFile(handle_, platform::soFromBeginning, position) < 0) return false;
  position_ = position;
  return true;
}

int64_t TDiskArchiveStream::Size() const {
  return platform::GetDiskFileSize(handle_);
}

bool TDiskArchiveStream::SetDate(int32_t dosDate) {
  return platform::SetDiskFileDate(handle_, dosDate);
}

bool TDiskArchiveStream::Close() {
  platform::DiskHandle handle = handle_;
  // Cleared before closing, so the destructor does not close the handle again and a second Close
  // returns false.
  handle_ = platform::kInvalidDiskHandle;
  return handle != platform::kInvalidDiskHandle && platform::CloseDiskFile(handle);
}

TArchiveReader::TArchiveReader(TArchiveStream& stream)
    : stream_(&stream), buffer_(new uint8_t[kReadBufferSize]) {}

// Overwrites the buffer from its start, so it may run only when begin_ equals end_. The end of the
// stream and a failed read raise the same error.
void TArchiveReader::Fill() {
  int32_t n = stream_->Read(buffer_.get(), kReadBufferSize);
  if (n <= 0) throw EBackupError(kBackupErrorReadArchive);
  begin_ = 0;
  end_ = n;
}

void TArchiveReader::ReadExact(void* buffer, int32_t count) {
  uint8_t* out = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    if (begin_ == end_) Fill();
    int32_t n = std::min(count, end_ - begin_);
    std::memcpy(out, buffer_.get() + begin_, static_cast<size_t>(n));
    begin_ += n;
    out += n;
    count -= n;
  }
}

int32_t TArchiveReader::ReadInt32() {
  uint8_t bytes[4];
  ReadExact(bytes, 4);
  return GetInt32(bytes);
}

// Example: the buffer holds the first 65536 bytes and begin_ is 65000, so 536 are buffered.
// Skip(1000) seeks to 65536 + 464 = 66000, which is 65000 + 1000.
void TArchiveReader::Skip(int32_t count) {
  int32_t buffered = end_ - begin_;
  if (count <= buffered) {
    begin_ += count;
    return;
  }
  // Past the buffer: the stream moves, and a position beyond the end shows
  // at the next read.
  int64_t target = stream_->Position() + (count - buffered);
  begin_ = end_ = 0;
  if (!stream_->Seek(target)) throw EBackupError(kBackupErrorReadArchive);
}

void TArchiveReader::SwitchTo(TArchiveStream& stream) {
  stream_ = &stream;
  // Bytes still buffered belong to the previous stream and must not be handed out as the new
  // one's.
  begin_ = end_ = 0;
}

}  // namespace marvolen
