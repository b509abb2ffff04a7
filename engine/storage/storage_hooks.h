#pragma once
// The narrow calls the table files (data, index and blob file) make upward.
//
// The files are built below the session, the open table and the cursor and
// reach them only through these two interfaces:
//   TTableHooks   implemented by the open table that owns the files: the
//                 session's cache and flush settings, the open table's
//                 FilesChanged and transaction flags, its no-primary-index
//                 flag, the lock retry settings and the names used as error
//                 context.
//   TCursorHooks  implemented by the cursor a caller passes in: the change
//                 check made before a cache miss reads from disk, and how
//                 many records the cursor wants read at once.
//   TBlobCursorHooks  what an open BLOB value (blob_buffer.h) asks of the
//                 cursor that owns it: the transport of its values when they
//                 do not live in the table's blob file, and the names used as
//                 error context.
//   TBlobTransport carries whole values for such a cursor.
// None of these interfaces owns anything; the caller keeps both alive while it
// calls the file.

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/process.h"

namespace ordo {

// The session settings the file caches read (defaults as a new session has them).
struct TCacheSettings {
  uint32_t DataBufferSize = 16384;   // bytes of records a data file caches
  uint32_t DataBufferCount = 8192;   // at most this many records
  uint32_t BlobBufferSize = 32768;   // bytes of blocks a blob file caches
  uint32_t BlobBufferCount = 8192;   // at most this many blocks
  uint32_t IndexBufferSize = 16384;  // index page budget per index (div 8192 pages)
  bool StrictChangeDetection = false;
  bool ForceBufferFlush = false;
};

// How a table write lock is retried: the number of attempts in all and the
// longest wait between two attempts. The production values are 32767 and
// 3 ms; tests lower them.
struct TLockRetry {
  uint32_t Attempts = 32767;
  uint32_t WaitMs = 3;
};

// Tries a lock (attempt() answers whether it was taken) as often as the
// settings say, waiting between two attempts. The waits back off from 1 ms
// up to the setting's wait (1, 2, 3, 3 ... ms by default): a lock held for a
// post is usually free again well before 3 ms, and a writer that slept the
// whole wait would leave it idle meanwhile.
template <class TryFn>
bool RetryLock(const TLockRetry& retry, TryFn&& attempt) {
  const uint32_t attempts = retry.Attempts > 0 ? retry.Attempts : 1;
  for (uint32_t n = 1;; ++n) {
    if (attempt()) return true;
    if (n >= attempts) return false;
    platform::SleepMs(std::min(retry.WaitMs, n));
  }
}

class TTableHooks {
 public:
  virtual ~TTableHooks() = default;
  virtual TCacheSettings GetCacheSettings() const = 0;
  virtual TLockRetry GetWriteLockRetry() const { return TLockRetry(); }
  // Set whenever a file of the table was written or a header change marked.
  virtual bool GetFilesChanged() const = 0;
  virtual void SetFilesChanged() = 0;
  // The table holds its transaction lock: changes stay in memory until commit.
  virtual bool TransactionLocked() const = 0;
  // The table holds a lock that keeps every other process from writing it
  // (a read, write or transaction lock), taken with its change check: what
  // this process holds of the files, checked then, is what they hold.
  virtual bool WritersLockedOut() const { return false; }
  // The index file's no-primary-index flag: deleted records are never reused.
  virtual bool HasNoPrimaryIndex() const = 0;
  // Context of raised errors.
  virtual std::string GetTableName() const = 0;
  virtual std::string GetDirectoryName() const = 0;
};

class TCursorHooks {
 public:
  virtual ~TCursorHooks() = default;
  // Takes the table's short read lock and checks for changes by other
  // processes; True when the table changed (the cursor has re-synchronised
  // and the caller gives up its fetch so that the operation starts again).
  virtual bool ReadLockTable() = 0;
  // The change check of a read that memory of this process's can serve (a
  // scan buffer this process's own writes kept up to date): True when it
  // finds, without taking a lock, that nobody else wrote the table since
  // this process last checked or wrote it, and that the cursor has nothing
  // to re-synchronise; False sends the read to ReadLockTable.
  virtual bool UnchangedWithoutLock() { return false; }
  // How many records (1 .. max) a read starting at the cursor's current
  // record may bring in, going forward or back.
  virtual uint32_t GetReadAheadCount(uint32_t max, bool forward) = 0;
};

class TBlobBuffer;

// Carries the bytes of a cursor's values when they do not live in a blob file
// this process reads: a whole value at a time, in place of its blocks.
// LoadValue fills the value and leaves it unmodified; SaveValue and FreeValue
// hand its state over. Values coming in are checked like values read from
// disk (the transport raises through TBlobBuffer::RaiseError).
class TBlobTransport {
 public:
  virtual ~TBlobTransport() = default;
  virtual void LoadValue(TBlobBuffer& value) = 0;
  virtual void SaveValue(const TBlobBuffer& value) = 0;
  virtual void FreeValue(const TBlobBuffer& value) = 0;
};

// The cursor behind an open BLOB value. The change check and read-ahead come
// from TCursorHooks.
class TBlobCursorHooks : public TCursorHooks {
 public:
  // The transport of this cursor's values; nullptr when they live in the
  // table's blob file as chains of blocks.
  virtual TBlobTransport* GetTransport() = 0;
  // Context of raised errors.
  virtual std::string GetTableName() const = 0;
  virtual std::string GetDirectoryName() const = 0;
};

}  // namespace ordo
