#pragma once
// Streams: the toolkit's byte streams.
//
// TStream is abstract: Read and Write move bytes at the position and return
// how many moved; Seek places the position from the beginning, the current
// position or the end and returns the new position (a position beyond the
// end is allowed; writing there fills the gap with zeros in a memory
// stream). ReadBuffer and WriteBuffer move exactly the count or raise
// EReadError / EWriteError. TMemoryStream keeps its bytes in memory;
// TFileStream is a disk file opened through the platform's file layer
// (sharing and Windows error numbers included).
//
// Every stream error is the runtime's in/out error (platform::EInOutError):
// a file that cannot be opened or created, and a transfer the operating
// system refused, carry the Windows error number of the failing call in
// ErrorCode; a short read or write without such a cause carries 0.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/in_out_error.h"

namespace tk {

class EStreamError : public platform::EInOutError {
 public:
  explicit EStreamError(const std::string& message, int32_t osError = 0)
      : platform::EInOutError(message, osError) {}
};
class EReadError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
// Opening or creating a file failed; OSError() is the Windows error number.
class EFOpenError : public EStreamError {
 public:
  EFOpenError(const std::string& message, int32_t osError) : EStreamError(message, osError) {}
  int32_t OSError() const noexcept { return ErrorCode; }
};
class EFCreateError : public EFOpenError {
 public:
  using EFOpenError::EFOpenError;
};

enum TSeekOrigin : uint8_t { soBeginning, soCurrent, soEnd };

class TStream {
 public:
  virtual ~TStream() = default;

  virtual int64_t Read(void* buffer, int64_t count) = 0;
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

  int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(int64_t position) { Seek(position, soBeginning); }
  // The size: the base seeks to the end and back.
  virtual int64_t Size();
  // Cuts or extends the stream; the base raises EStreamError.
  virtual void SetSize(int64_t size);

  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
  // Copies count bytes from the source's position (count 0: the whole
  // source from its beginning); returns the bytes copied.
  int64_t CopyFrom(TStream& source, int64_t count);

  // Every byte from the position to the end.
  std::string ReadRest();

 protected:
  // The Windows error number of the last transfer the operating system
  // refused (0: none), for the errors ReadBuffer and WriteBuffer raise.
  virtual int32_t TransferError() const noexcept { return 0; }
};

class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(data_.size()); }
  void SetSize(int64_t size) override;

  void Clear();
  const uint8_t* Memory() const noexcept { return data_.data(); }
  std::string_view View() const noexcept {
    return {reinterpret_cast<const char*>(data_.data()), data_.size()};
  }

  // Replace the content by the rest of a stream / a file, position 0.
  void LoadFromStream(TStream& source);
  void LoadFromFile(const std::string& fileName);
  // Write the whole content to a stream / a new file.
  void SaveToStream(TStream& target);
  void SaveToFile(const std::string& fileName);

 private:
  std::vector<uint8_t> data_;
  int64_t position_ = 0;
};

// File open modes of TFileStream.
enum TFileMode : uint8_t { fmCreate, fmOpenRead, fmOpenWrite, fmOpenReadWrite };

class TFileStream : public TStream {
 public:
  // fmCreate creates or empties the file; the others open an existing one.
  // `shared` lets other handles open the file too. Raises EFCreateError or
  // EFOpenError "Cannot create/open file "<name>"".
  TFileStream(const std::string& fileName, TFileMode mode, bool shared = false);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t size) override;

  const std::string& FileName() const noexcept { return fileName_; }

 protected:
  int32_t TransferError() const noexcept override { return transferError_; }

 private:
  std::string fileName_;
  int32_t handle_ = -1;
  int32_t transferError_ = 0;
};

}  // namespace tk
