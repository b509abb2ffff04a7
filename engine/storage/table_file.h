#pragma once
// TTableFile: what the data, index and blob files of a table share above the
// plain file handler.
//
// - The open table that owns the file, reached only through TTableHooks
//   (storage_hooks.h); it may be absent (a file opened on its own, as tests
//   and tools do), and then the file's own name stands in for the table's.
// - Raising: every error a table file raises carries the table's name and
//   directory as context, and the index name where one is given.
// - Opening: the file is opened and what the kind keeps in memory is read;
//   when that read raises, the file is closed again before the error goes on,
//   so a failed open never leaves a handle behind.
// - Closing from a destructor: the kind's Close runs, and nothing it raises
//   escapes (memory and the handle are given back on every path).
// - The table write lock: a byte range beyond the end of the file, retried
//   as the table's lock settings say. The index and blob files also take
//   read-lock bytes: one byte 0xFFFFFFFF - r with r in 1 .. 65535, drawn anew
//   from the process-wide generator for each attempt, so that two readers
//   that drew the same byte part again; every such byte lies inside the
//   write range.
//
// Each kind overrides Open and Close; a kind's destructor calls
// CloseQuietly() itself, because the base destructor can no longer reach the
// kind's Close.

#include <cstdint>
#include <string_view>

#include "engine/files/file_handler.h"
#include "engine/storage/storage_hooks.h"

namespace ordo {

class TTableFile : public TFileHandler {
 public:
  // Raises the code with the table's name and directory as context (the
  // file's name when no table owns it), and the index name when given.
  [[noreturn]] void RaiseError(uint16_t code, std::string_view indexName = {}) const;

  // The table write lock (retried) and its release.
  bool WriteLock();
  bool WriteUnlock();

  // The header-change protocol, one for the three kinds (their header
  // layouts differ; each starts with its change counter, a TLeU32, and holds
  // the writer's header-changed flag):
  // - MarkHeaderChanged counts a change of the header image and marks it for
  //   the next write; the owning table learns that its files changed.
  // - WriteHeader writes a header marked changed (any header when forced)
  //   with its counter one up: StampHeader sets what every write stamps into
  //   the image, ShapeStoredHeader what differs between the image and the
  //   bytes written; they are scrambled when the kind's header is. Only a
  //   header that reached the file counts as written: the image then takes
  //   the new counter and the stamp, and its flag clears. False when nothing
  //   was due.
  // - CheckHeaderChanged answers whether another process wrote the header
  //   (its counter differs from the image's) and takes the header it wrote,
  //   once StoredHeaderFault finds nothing wrong with it (8961 otherwise),
  //   with its changed flag clear.
  //   A header of more than kCounterFirstHeaderSize bytes is read whole only
  //   when its first four bytes differ: the check runs at every short read
  //   lock of a shared table. Once a check found the header changed, the
  //   next ones read it whole at once, until one finds it unchanged: where
  //   other processes keep writing the file (several writers posting in
  //   turn), nearly every check finds a change, and the counter's own read
  //   would only come before the header's.
  bool WriteHeader(bool force);
  void MarkHeaderChanged();
  bool CheckHeaderChanged();
  // Whether the file's first four bytes, read without a lock, hold the
  // header image's change counter while the image carries no change of this
  // process's not yet written (its changed flag clear). The counter only
  // moves on, so then nobody has written the header since this process last
  // read or wrote it. False when they differ or cannot be read; raises
  // what the read raises. stored: those four bytes when the caller has them
  // already (read from a mapping of the file's first page); nullptr reads
  // them.
  bool StoredCounterIsImage(const uint8_t* stored = nullptr);

  // The header's change counter (the first four bytes of every kind of
  // header) goes from stored, the value the file holds, to wanted; every
  // other byte stays as it is. A scrambled header changes by the same bits
  // (scrambling adds a keystream by exclusive or), so the header need not
  // be decoded.
  void WriteChangeCount(uint32_t stored, uint32_t wanted);

  // Before-images of one operation (TBeforeImages in item_cache.h): opened
  // before a record change's first change on a table whose buffers keep
  // their changes (exclusive, or in a transaction), closed after it. While
  // open, each kind keeps its header and, where it hands a cached item out
  // for change, the item as it was. RestoreBeforeImages puts every kept item
  // back into the cache (marked modified, so it is written over what the
  // operation wrote), drops the items appended meanwhile, takes the header
  // back with its change counter moved on (never back) and marked changed,
  // and cuts what the operation's writes added past the file's restored end.
  // Only the cut can fail; it is tried after everything else is restored.
  virtual void OpenBeforeImages() = 0;
  virtual void RestoreBeforeImages() = 0;
  virtual void CloseBeforeImages() = 0;
  // While held, a full cache grows instead of writing to make room (the
  // re-positioning after a record change on such a table reads, and a read
  // must not fail on a write once the change is done). The release takes
  // each cache that grew back to its budget, evicting only items that need
  // no write.
  void HoldWritesForReuse() { writesHeld_ = true; }
  void ReleaseWritesForReuse() {
    TrimGrownCaches();
    writesHeld_ = false;
  }
  bool WritesForReuseHeld() const { return writesHeld_; }

 protected:
  // The write lock covers writeLockLength bytes from writeLockOffset.
  TTableFile(TTableHooks* table, int64_t writeLockOffset, int64_t writeLockLength)
      : table_(table), writeLockOffset_(writeLockOffset), writeLockLength_(writeLockLength) {}

  // Opens the file, then runs read (the kind's header and what it keeps in
  // memory); when read raises, the file is closed (the kind's Close) and the
  // error goes on. The kind checks IsOpen first.
  template <class TRead>
  void OpenAndRead(TRead&& read) {
    TFileHandler::Open();
    try {
      read();
    } catch (...) {
      Close();
      throw;
    }
  }

  // Close() for destructors: nothing it raises escapes.
  void CloseQuietly() noexcept;

  // What a kind tells the header-change protocol about its header image.
  struct THeaderImage {
    uint8_t* Bytes = nullptr;  // the image in memory; the counter first
    uint32_t Size = 0;
    uint32_t ChangedFlagAt = 0;  // offset of the one-byte header-changed flag
    bool Scrambled = false;      // stored scrambled
  };
  static constexpr uint32_t kCounterFirstHeaderSize = 512;
  virtual THeaderImage HeaderImage() = 0;
  // Sets what every header write stamps into the image (default: nothing).
  virtual void StampHeader(uint8_t* /*image*/) {}
  // Shapes the bytes written from a copy of the image (default: as it is).
  virtual void ShapeStoredHeader(uint8_t* /*stored*/) {}
  // Why a header another process wrote cannot be taken (nullptr: it can).
  virtual const char* StoredHeaderFault(const uint8_t* stored) const = 0;

  // The lock settings of the owning table (the defaults without one).
  TLockRetry LockRetry() const;

  // A read-lock byte (see above): r is the drawn number, 0 when no byte was
  // taken; the release refuses an r outside 1 .. 65535.
  bool TakeReadLockByte(uint32_t& r);
  bool ReleaseReadLockByte(uint32_t r);

  TTableHooks* const table_;

  // Before-images: whether an operation is open, and the file's size before
  // the operation's first write (-1: nothing written yet). Each kind's
  // write-back calls NoteSizeBeforeWrite before it writes.
  void OpenOperation() {
    operationOpen_ = true;
    sizeBeforeWrite_ = -1;
  }
  void CloseOperation() {
    operationOpen_ = false;
    sizeBeforeWrite_ = -1;
  }
  bool OperationOpen() const { return operationOpen_; }
  void NoteSizeBeforeWrite() {
    if (operationOpen_ && sizeBeforeWrite_ < 0) sizeBeforeWrite_ = GetFileSize();
  }
  // Cuts the file to the larger of its size before the operation's writes
  // and end (the end its restored header gives), when it is longer.
  void CutOperationWrites(int64_t end);
  virtual void TrimGrownCaches() = 0;

 private:
  bool operationOpen_ = false;
  bool writesHeld_ = false;
  // The last CheckHeaderChanged found the header changed.
  bool lastCheckChanged_ = false;
  int64_t sizeBeforeWrite_ = -1;
  // Room for the header's images a write or a check makes (kept: a post
  // writes a header and checks another).
  std::vector<uint8_t> nextHeader_;
  std::vector<uint8_t> storedHeader_;
  const int64_t writeLockOffset_;
  const int64_t writeLockLength_;
};

// Where the read-lock byte of number r lies in an index or blob file.
constexpr int64_t ReadLockBytePosition(uint32_t r) {
  return int64_t(0xFFFFFFFF) - int64_t(r);
}

}  // namespace ordo
