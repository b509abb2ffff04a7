#include "engine/storage/table_file.h"

#include <algorithm>
#include <string>

#include "engine/files/engine_error.h"
#include "platform/random.h"

namespace ordo {

void TTableFile::RaiseError(uint16_t code, std::string_view indexName) const {
  const std::string table = table_ != nullptr ? table_->GetTableName() : FileName;
  const std::string directory = table_ != nullptr ? table_->GetDirectoryName() : std::string();
  RaiseEngineError(code, {.Table = table, .Database = directory, .Index = indexName});
}

void TTableFile::CloseQuietly() noexcept {
  try {
    Close();
  } catch (...) {
    // Closing gives back memory and the handle; nothing here may escape a destructor.
  }
}

TLockRetry TTableFile::LockRetry() const {
  return table_ != nullptr ? table_->GetWriteLockRetry() : TLockRetry();
}

bool TTableFile::WriteLock() {
  return RetryLock(LockRetry(),
                   [this] { return LockRange(true, writeLockOffset_, writeLockLength_); });
}

bool TTableFile::WriteUnlock() {
  return LockRange(false, writeLockOffset_, writeLockLength_);
}

void TTableFile::WriteChangeCount(uint32_t stored, uint32_t wanted) {
  uint8_t bytes[4] = {};
  ReadAt(0, bytes, 4);
  const uint32_t delta = stored ^ wanted;
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(bytes[i] ^ (delta >> (8 * i)));
  WriteAt(0, bytes, 4);
}

void TTableFile::CutOperationWrites(int64_t end) {
  if (sizeBeforeWrite_ < 0) return;
  const int64_t keep = std::max(sizeBeforeWrite_, end);
  if (GetFileSize() > keep) WriteAt(keep, nullptr, 0);
}

bool TTableFile::TakeReadLockByte(uint32_t& r) {
  const bool locked = RetryLock(LockRetry(), [&] {
    r = platform::Random(65536);
    if (r == 0) r = 1;
    return LockRange(true, ReadLockBytePosition(r), 1);
  });
  if (!locked) r = 0;
  return locked;
}

bool TTableFile::ReleaseReadLockByte(uint32_t r) {
  if (r == 0 || r > 65535) return false;
  return LockRange(false, ReadLockBytePosition(r), 1);
}

}  // namespace ordo
