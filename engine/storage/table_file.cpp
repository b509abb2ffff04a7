#include "engine/storage/table_file.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/files/engine_error.h"
#include "engine/files/field_types.h"
#include "engine/files/physical_file.h"
#include "engine/files/scrambler.h"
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

namespace {

// The longest time RetryLock waits in all: the sum of its waits between
// attempts (98,295 ms for the production values).
uint64_t RetryLockBudgetMs(const TLockRetry& retry) {
  const uint64_t gaps = retry.Attempts > 1 ? retry.Attempts - 1 : 0;
  const uint64_t ramp = std::min<uint64_t>(gaps, retry.WaitMs);
  return ramp * (ramp + 1) / 2 + (gaps - ramp) * retry.WaitMs;
}

}  // namespace

bool TTableFile::WriteLock() {
  // A disk file's range held by another process is waited for in the
  // kernel, so the lock is had the moment its holder lets go, for at most
  // the time the retries of the table's lock settings would take. A range
  // held through the same file object (another open table of the process
  // on the same files), and an in-memory file's, are tried again as those
  // settings say.
  const TLockRetry retry = LockRetry();
  auto* disk = dynamic_cast<TPhysicalFile*>(FileObject);
  if (disk == nullptr) {
    return RetryLock(retry, [this] { return LockRange(true, writeLockOffset_, writeLockLength_); });
  }
  const uint32_t attempts = retry.Attempts > 0 ? retry.Attempts : 1;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point until =
      Clock::now() + std::chrono::milliseconds(RetryLockBudgetMs(retry));
  for (uint32_t n = 1;; ++n) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    const auto waitMs = static_cast<uint32_t>(std::clamp<int64_t>(left, 0, INT32_MAX));
    switch (disk->LockRangeWaiting(writeLockOffset_, writeLockLength_, waitMs)) {
      case TPhysicalFile::TLockWait::Taken:
        return true;
      case TPhysicalFile::TLockWait::Refused:
        return false;
      case TPhysicalFile::TLockWait::HeldHere:
        break;
    }
    if (n >= attempts || Clock::now() >= until) return false;
    platform::SleepMs(std::min(retry.WaitMs, n));
  }
}

bool TTableFile::WriteUnlock() {
  return LockRange(false, writeLockOffset_, writeLockLength_);
}

namespace {

uint32_t CounterOf(const uint8_t* header) {
  TLeU32 count;
  std::memcpy(&count, header, sizeof count);
  return count.Get();
}

void SetCounter(uint8_t* header, uint32_t value) {
  TLeU32 count;
  count = value;
  std::memcpy(header, &count, sizeof count);
}

}  // namespace

void TTableFile::MarkHeaderChanged() {
  const THeaderImage image = HeaderImage();
  SetCounter(image.Bytes, CounterOf(image.Bytes) + 1);
  image.Bytes[image.ChangedFlagAt] = 1;
  if (table_ != nullptr) table_->SetFilesChanged();
}

bool TTableFile::WriteHeader(bool force) {
  const THeaderImage image = HeaderImage();
  if (!force && image.Bytes[image.ChangedFlagAt] == 0) return false;
  std::vector<uint8_t>& next = nextHeader_;
  next.assign(image.Bytes, image.Bytes + image.Size);
  SetCounter(next.data(), CounterOf(image.Bytes) + 1);
  StampHeader(next.data());
  std::vector<uint8_t>& stored = storedHeader_;
  stored.assign(next.begin(), next.end());
  ShapeStoredHeader(stored.data());
  if (image.Scrambled) ScrambleBuffer(stored.data(), image.Size, kTableScrambleStart);
  WriteAt(0, stored.data(), static_cast<int32_t>(image.Size));
  // Only a header that reached the file counts as written.
  std::memcpy(image.Bytes, next.data(), image.Size);
  image.Bytes[image.ChangedFlagAt] = 0;
  if (table_ != nullptr) table_->SetFilesChanged();
  return true;
}

bool TTableFile::CheckHeaderChanged() {
  const THeaderImage image = HeaderImage();
  const uint32_t held = CounterOf(image.Bytes);
  const auto size = static_cast<int32_t>(image.Size);
  // The whole image is only read when asked for: most checks end at the
  // counter.
  std::vector<uint8_t>& stored = storedHeader_;
  // Cleared until the header is taken: a read that fails or a header that
  // is refused goes back to the counter's read first, and so does a file
  // cut short of a whole header (answered as the counter's read answers).
  bool readWhole = false;
  if (std::exchange(lastCheckChanged_, false)) {
    stored.resize(image.Size);
    readWhole = ReadAt(0, stored.data(), size, true) == size;
  }
  if (!readWhole) {
    if (image.Size > kCounterFirstHeaderSize) {
      uint8_t count[sizeof(TLeU32)];
      ReadAt(0, count, sizeof count);
      if (image.Scrambled) UnscrambleBuffer(count, sizeof count, kTableScrambleStart);
      if (CounterOf(count) == held) return false;
    }
    stored.resize(image.Size);
    ReadAt(0, stored.data(), size);
  }
  if (image.Scrambled) UnscrambleBuffer(stored.data(), image.Size, kTableScrambleStart);
  if (CounterOf(stored.data()) == held) return false;
  if (StoredHeaderFault(stored.data()) != nullptr) RaiseError(ORDO_HEADERCORRUPT);
  lastCheckChanged_ = true;
  std::memcpy(image.Bytes, stored.data(), image.Size);
  // The header taken carries its writer's changed flag; it is not a change
  // of this process's (written back, it would make every other process drop
  // its caches again).
  image.Bytes[image.ChangedFlagAt] = 0;
  return true;
}

bool TTableFile::StoredCounterIsImage(const uint8_t* stored) {
  const THeaderImage image = HeaderImage();
  if (image.Bytes[image.ChangedFlagAt] != 0) return false;
  uint8_t count[sizeof(TLeU32)] = {};
  if (stored != nullptr) {
    std::memcpy(count, stored, sizeof count);
  } else if (ReadAt(0, count, sizeof count, true) != sizeof count) {
    return false;
  }
  if (image.Scrambled) UnscrambleBuffer(count, sizeof count, kTableScrambleStart);
  return CounterOf(count) == CounterOf(image.Bytes);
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
  if (GetFileSize() > keep) Truncate(keep);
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
