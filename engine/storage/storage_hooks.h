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
//   TReplyParams  the parameters of a remote server's reply (a remote
//                 session's data file holds only the header and descriptors).
//   TRequestParams the parameters of the request a remote cursor is building.
//   TBlobCursorHooks  what an open BLOB value (blob_buffer.h) asks of the
//                 cursor that owns it: local or remote, the remote request and
//                 reply, and the names used as error context.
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
  // How many records (1 .. max) a read starting at the cursor's current
  // record may bring in, going forward or back.
  virtual uint32_t GetReadAheadCount(uint32_t max, bool forward) = 0;
};

// A source of reply parameters: the remote session's reply to the last
// request, or the cursor's store of replies read ahead. Values from a server
// are checked by the file like values read from disk.
class TReplyParams {
 public:
  virtual ~TReplyParams() = default;
  // Copies the next parameter into destination (room for capacity bytes)
  // and answers its byte count; raises when the reply holds no further
  // parameter. Never writes more than capacity bytes.
  virtual uint32_t GetParam(void* destination, uint32_t capacity) = 0;
  // The byte count of the next parameter, which stays to be taken; raises
  // as GetParam when the reply holds no further parameter.
  virtual uint32_t NextParamSize() = 0;
};

// The request a remote cursor is building: parameters appended in order.
class TRequestParams {
 public:
  virtual ~TRequestParams() = default;
  virtual void PutParam(const void* source, uint32_t count) = 0;
};

// The cursor behind an open BLOB value. The change check and read-ahead come
// from TCursorHooks; a remote cursor's values travel as request and reply
// parameters instead of blocks.
class TBlobCursorHooks : public TCursorHooks {
 public:
  virtual bool IsRemote() const = 0;
  // Remote cursors only: the reply to the last request and the request being built.
  virtual TReplyParams& GetReplyParams() = 0;
  virtual TRequestParams& GetRequestParams() = 0;
  // Context of raised errors.
  virtual std::string GetTableName() const = 0;
  virtual std::string GetDirectoryName() const = 0;
};

}  // namespace ordo
