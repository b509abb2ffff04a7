#pragma once
// The byte streams a backup archive is written to and read from.
//
// TArchiveStream is what a caller hands the backup component for the archive
// name ":STREAM"; the component reads and writes its own archive files
// through TDiskArchiveStream, so both take one path through the code.
// TMemoryArchiveStream keeps the archive in memory. TArchiveReader reads an
// archive sequentially through a buffer and raises EBackupError when the
// archive ends early or cannot be read.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/maint/backup_errors.h"
#include "platform/file_io.h"

namespace marvolen {

class TArchiveStream {
 public:
  virtual ~TArchiveStream() = default;
  // Reads up to Count bytes at the position and moves past them: the bytes
  // read (fewer only at the end), -1 on failure.
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  // Writes Count bytes at the position and moves past them; false when not
  // all of them could be written.
  virtual bool Write(const void* buffer, int32_t count) = 0;
  // The position, in bytes from the start.
  virtual int64_t Position() const = 0;
  // Moves the position (a position past the end reads nothing); false on
  // failure.
  virtual bool Seek(int64_t position) = 0;
};

// An archive held in memory.
class TMemoryArchiveStream final : public TArchiveStream {
 public:
  TMemoryArchiveStream() = default;
  explicit TMemoryArchiveStream(std::string bytes) : bytes_(std::move(bytes)) {}

  const std::string& Bytes() const noexcept { return bytes_; }

  int32_t Read(void* buffer, int32_t count) override;
  bool Write(const void* buffer, int32_t count) override;
  int64_t Position() const override { return position_; }
  bool Seek(int64_t position) override;

 private:
  std::string bytes_;
  int64_t position_ = 0;
};

// A disk file opened by the component; closed when the object goes.
class TDiskArchiveStream final : public TArchiveStream {
 public:
  // Opens an existing file for reading, shared (others may read and write
  // it). Null on failure, with the platform's last error stored.
  static std::unique_ptr<TDiskArchiveStream> OpenRead(std::string_view name);
  // Opens an existing file for writing after its last byte.
  static std::unique_ptr<TDiskArchiveStream> OpenAppend(std::string_view name);
  // Creates or empties a file, unshared.
  static std::unique_ptr<TDiskArchiveStream> Create(std::string_view name);

  ~TDiskArchiveStream() override;
  TDiskArchiveStream(const TDiskArchiveStream&) = delete;
  TDiskArchiveStream& operator=(const TDiskArchiveStream&) = delete;

  int32_t Read(void* buffer, int32_t count) override;
  bool Write(const void* buffer, int32_t count) override;
  int64_t Position() const override { return position_; }
  bool Seek(int64_t position) override;

  // The file's length, -1 on failure.
  int64_t Size() const;
  // Sets the file's modification time from a packed DOS date.
  bool SetDate(int32_t dosDate);
  // Closes the file; false when the system reports a failure (the handle is
  // released all the same).
  bool Close();

 private:
  TDiskArchiveStream(platform::DiskHandle handle, int64_t position)
      : handle_(handle), position_(position) {}

  platform::DiskHandle handle_;
  int64_t position_;
};

// Reads an archive front to back through a buffer. Every read either gets
// all the bytes asked for or raises EBackupError with the component's text
// for an unreadable archive.
class TArchiveReader {
 public:
  explicit TArchiveReader(TArchiveStream& stream);

  // Reads Count bytes.
  void ReadExact(void* buffer, int32_t count);
  // Reads a 32-bit signed little-endian integer.
  int32_t ReadInt32();
  // Moves past Count bytes (0 <= Count).
  void Skip(int32_t count);
  // Goes on reading from another stream (the next volume), from its
  // position.
  void SwitchTo(TArchiveStream& stream);

 private:
  void Fill();

  TArchiveStream* stream_;
  std::unique_ptr<uint8_t[]> buffer_;
  int32_t begin_ = 0;  // next unread byte of the buffer
  int32_t end_ = 0;    // end of the bytes in the buffer
};

// Little-endian 32-bit integers of the archive layout.
inline void PutInt32(uint8_t* bytes, int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline int32_t GetInt32(const uint8_t* bytes) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(bytes[i]) << (8 * i);
  return static_cast<int32_t>(v);
}

}  // namespace marvolen
