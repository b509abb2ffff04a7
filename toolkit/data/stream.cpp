/*
 * Implements the byte streams: the base class builds its sizes, exact transfers and copies on the
 * virtual Read, Write and Seek, which the memory and file streams supply. Those report a shortfall
 * by returning a smaller count, and ReadBuffer and WriteBuffer turn it into an exception. A file
 * stream notes the Windows error number of a refused transfer in transferError_, from where
 * TransferError hands it to that exception. Loading and saving a memory stream by file name goes
 * through a local TFileStream, whose destructor closes the handle.
 */
#include "toolkit/data/stream.h"

#include <algorithm>
#include <cstring>

#include "platform/file_io.h"
#include "platform/last_error.h"
#include "toolkit/data/messages.h"
#include "toolkit/data/text_utils.h"

namespace tk {

// ---- TStream ----------------------------------------------------------------

int64_t TStream::Size() {
  // Taken before the seek to the end, so that the caller's position can be put back.
  const int64_t position = Seek(0, soCurrent);
  const int64_t size = Seek(0, soEnd);
  Seek(position, soBeginning);
  return size;
}

void TStream::SetSize(int64_t) {
  throw EStreamError("Stream cannot change its size");
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
  // A count of 0 succeeds without touching the buffer. After a short read the position has already
  // moved past the bytes that did arrive.
  if (count < 0 || (count != 0 && Read(buffer, count) != count))
    throw EReadError(std::string(kReadError), TransferError());
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count < 0 || (count != 0 && Write(buffer, count) != count))
    throw EWriteError(std::string(kWriteError), TransferError());
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  constexpr int64_t kChunk = 64 * 1024;
  // No larger than the copy itself needs: 150000 bytes travel as 65536, 65536 and 18928.
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min(count, kChunk)));
  int64_t copied = 0;
  while (copied < count) {
    const int64_t n = std::min(count - copied, kChunk);
    // Raises when the source ends before count; the chunks already written stay in this stream.
    source.ReadBuffer(chunk.data(), n);
    WriteBuffer(chunk.data(), n);
    copied += n;
  }
  return copied;
}

std::string TStream::ReadRest() {
  const int64_t position = Position();
  const int64_t size = Size();
  std::string out;
  if (size > position) {
    out.resize(static_cast<size_t>(size - position));
    // Cut to what Read delivered, so a short read gives a shorter string and not an error.
    out.resize(static_cast<size_t>(Read(out.data(), static_cast<int64_t>(out.size()))));
  }
  return out;
}

// ---- TMemoryStream ----------------------------------------------------------

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  const auto size = static_cast<int64_t>(data_.size());
  // The position may lie beyond the end after a Seek, hence the comparison with >= before the
  // subtraction below.
  if (count <= 0 || position_ >= size) return 0;
  const int64_t n = std::min(count, size - position_);
  std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const int64_t end = position_ + count;
  // resize fills new bytes with zeros, which is what closes a gap: with 6 bytes and the position
  // at 8, writing one byte makes the size 9 and bytes 6 and 7 zero.
  if (end > static_cast<int64_t>(data_.size())) data_.resize(static_cast<size_t>(end));
  std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
  position_ = end;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = 0;
  if (origin == soCurrent) base = position_;
  if (origin == soEnd) base = static_cast<int64_t>(data_.size());
  // Held at 0 from below, but not limited from above.
  position_ = std::max<int64_t>(0, base + offset);
  return position_;
}

void TMemoryStream::SetSize(int64_t size) {
  data_.resize(static_cast<size_t>(std::max<int64_t>(0, size)));
  // A cut pulls the position back to the new end; growing leaves it where it was.
  position_ = std::min(position_, static_cast<int64_t>(data_.size()));
}

void TMemoryStream::Clear() {
  data_.clear();
  // clear alone keeps the allocated block; this asks for it to be given back.
  data_.shrink_to_fit();
  position_ = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
  // Read in full before data_ is touched, so an exception from the source leaves the old content
  // in place.
  const std::string rest = source.ReadRest();
  data_.assign(rest.begin(), rest.end());
  position_ = 0;
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
  TFileStream file(fileName, fmOpenRead, true);
  LoadFromStream(file);
}

void TMemoryStream::SaveToStream(TStream& target) {
  target.WriteBuffer(data_.data(), static_cast<int64_t>(data_.size()));
}

void TMemoryStream::SaveToFile(const std::string& fileName) {
  TFileStream file(fileName, fmCreate);
  SaveToStream(file);
}

// ---- TFileStream ------------------------------------------------------------

TFileStream::TFileStream(const std::string& fileName, TFileMode mode, bool shared)
    : fileName_(fileName) {
  if (mode == fmCreate) {
    handle_ = platform::CreateDiskFile(fileName);
    // Throwing from the constructor means the destructor does not run, and there is no open handle
    // to close. The shared argument plays no part in creating a file.
    if (handle_ == platform::kInvalidDiskHandle)
      throw EFCreateError(Format(kFileCreateError, {fileName}), platform::GetWindowsLastError());
    return;
  }
  uint32_t access = platform::fmOpenRead;
  if (mode == fmOpenWrite) access = platform::fmOpenWrite;
  if (mode == fmOpenReadWrite) access = platform::fmOpenReadWrite;
  const uint32_t sharing = shared ? platform::fmShareDenyNone : platform::fmShareExclusive;
  handle_ = platform::OpenDiskFile(fileName, access | sharing);
  if (handle_ == platform::kInvalidDiskHandle)
    throw EFOpenError(Format(kFileOpenError, {fileName}), platform::GetWindowsLastError());
}

TFileStream::~TFileStream() {
  if (handle_ != platform::kInvalidDiskHandle) platform::CloseDiskFile(handle_);
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    // The platform call takes a 32-bit count, so a transfer goes in parts of at most 1 GiB. A part
    // that comes back short is continued by the next pass.
    const auto part = static_cast<int32_t>(std::min<int64_t>(count - done, 1 << 30));
    const int32_t n = platform::ReadDiskFile(handle_, out + done, part);
    if (n < 0) transferError_ = platform::GetWindowsLastError();
    // 0 ends the loop as end of file, a negative result as an error; either way the bytes already
    // read are counted in the result.
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
  const auto* in = static_cast<const uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const auto part = static_cast<int32_t>(std::min<int64_t>(count - done, 1 << 30));
    const int32_t n = platform::WriteDiskFile(handle_, in + done, part);
    if (n < 0) transferError_ = platform::GetWindowsLastError();
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  int32_t from = platform::soFromBeginning;
  if (origin == soCurrent) from = platform::soFromCurrent;
  if (origin == soEnd) from = platform::soFromEnd;
  return platform::SeekDiskFile(handle_, from, offset);
}

void TFileStream::SetSize(int64_t size) {
  // Raised here directly, since no ReadBuffer or WriteBuffer stands between this call and the
  // caller.
  if (!platform::SetDiskFileSize(handle_, size))
    throw EWriteError(std::string(kWriteError), platform::GetWindowsLastError());
}

}  // namespace tk
