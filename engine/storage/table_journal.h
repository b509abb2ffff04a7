#pragma once
// TTableJournal: the undo journal of a shared table, the file "<table>.JNL"
// beside its data file, so that a process killed in the middle of writing
// the table's three files never leaves them damaged.
//
// A write phase (Begin .. End) is the time a process holds the table's write
// lock and writes. While it is open the journal is attached to the data,
// index and blob files as their write hook: before the first byte of any of
// them changes, the journal's header is written valid with each file's size
// at that moment; before a write or cut overwrites bytes that lay inside a
// file's starting size, the bytes it overwrites are appended to the journal
// as a record and the header is written again counting it. Bytes the phase
// itself appended need no record: the sizes cut them off. End writes the
// header invalid. Write order is what makes a kill safe: a record reaches
// the journal before the bytes it keeps are overwritten, and the header that
// counts it before the table write; no record is ever counted before it is
// whole. With durable set the journal is flushed to the device before the
// table is written.
//
// A valid header left behind belongs to a writer that died: the write lock
// it held went with its process, so whoever holds the write lock (or opened
// the table exclusively) and finds it calls RollBack, which writes every
// record back (the last first), cuts or extends each file to its recorded
// size, lets the caller move the files' change counters on, flushes the
// files and writes the header invalid. A journal that is
// neither valid nor invalid (a changed byte, a header or a record list cut
// short, a record that points outside its file) is refused with 8962 before
// any byte of the table is written: never half applied.
//
// Stored layout (little-endian): a 64-byte header
//   0 magic "ORDOJNL1" (valid) or "ORDOJNL0" (invalid: nothing to undo)
//   8 format 1 (uint32), 12 record count (uint32),
//  16 end of the records (uint64, from offset 64),
//  24 size of the data, index and blob file at the start (int64 each, -1
//     for a file not open),
//  48 CRC-32 of the records, 52 two reserved words,
//  60 CRC-32 of bytes 0 .. 59;
// then the records: file (uint8: 0 data, 1 index, 2 blob), three zero
// bytes, byte count (uint32), offset (int64), the bytes.
//
// One thread at a time (the open table's callers serialise).

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/files/file_handler.h"
#include "platform/file_io.h"

namespace ordo {

class TTableJournal final : public TWriteHook {
 public:
  static constexpr int32_t kHeaderSize = 64;
  enum class TState { None, Valid, Damaged };

  TTableJournal() = default;
  ~TTableJournal() override;
  TTableJournal(const TTableJournal&) = delete;
  TTableJournal& operator=(const TTableJournal&) = delete;

  // The journal's path and the table's three files (the blob file may be
  // closed: a table without blob fields); names the errors raised with
  // tableName and directory.
  void Attach(std::string path, std::array<TFileHandler*, 3> files, std::string tableName,
              std::string directory);
  // Closes the journal file (an open write phase is dropped as it is).
  void Close() noexcept;
  const std::string& Path() const { return path_; }

  // What the journal on disk holds: nothing to undo (also no file at all), a
  // valid journal, or a damaged one. Raises 9217 when the file cannot be
  // read.
  TState Inspect();
  // Told during a rollback once the files hold again what they held at the
  // start of the phase, before the journal is given up (whatever it raises
  // leaves the journal valid); heads holds the first four bytes each file
  // had before the rollback wrote anything (-1: a file the journal leaves
  // alone or shorter than that).
  using TRestored = std::function<void(const std::array<int64_t, 3>& heads)>;
  // Inspects and, for a valid journal, writes it back (see above); True
  // when anything was rolled back. A damaged journal raises 8962. The caller
  // holds the table's write lock or the table exclusively, and drops its
  // caches of the table afterwards.
  bool RollBack(const TRestored& restored = {});
  // Sets a damaged journal aside (the table's repair takes over): the file
  // is written invalid.
  void Discard();

  // Opens a write phase: nothing is written until the first write reaches
  // a table file.
  void Begin(bool durable);
  // Closes the write phase: the header is written invalid when the phase
  // wrote anything. When that write fails after a table byte may have
  // changed, 9218 is raised: the journal may still be valid, and the next
  // lock undoes the phase, so the caller reports the phase failed; before
  // that, the journal is emptied instead.
  void End();
  bool InPhase() const { return inPhase_; }
  // Whether the open phase reached the table files.
  bool PhaseWrote() const { return started_; }

  void BeforeWrite(TFileHandler& file, int64_t offset, int32_t count) override;

 private:
  struct TRecord {
    uint8_t File;
    int64_t Offset;
    std::vector<uint8_t> Bytes;
  };
  struct THeader {
    bool Valid = false;
    uint32_t Count = 0;
    uint64_t End = kHeaderSize;
    std::array<int64_t, 3> Sizes{-1, -1, -1};
    uint32_t RecordsCrc = 0;
  };
  struct TRange {
    int64_t From;
    int64_t To;
  };

  [[noreturn]] void Raise(uint16_t code) const;
  // Opens the file when it exists (create: makes it when it does not);
  // false when there is none.
  bool OpenFile(bool create);
  void WriteHeader(const THeader& header);
  void WriteBytes(int64_t offset, const void* data, size_t count);
  void FlushIfDurable();
  // Reads the header and records; false for a damaged journal.
  bool Load(THeader& header, std::vector<TRecord>& records);
  void Detach();
  int FileNumber(const TFileHandler& file) const;
  // The ranges of the file already kept in this phase cover [from, to).
  bool Covered(int file, int64_t from, int64_t to) const;

  std::string path_;
  std::string tableName_;
  std::string directory_;
  std::array<TFileHandler*, 3> files_{};
  platform::DiskHandle handle_ = platform::kInvalidDiskHandle;
  bool inPhase_ = false;
  bool started_ = false;
  bool tableWritten_ = false;
  bool durable_ = false;
  THeader phase_;
  std::array<std::vector<TRange>, 3> kept_;
  std::vector<uint8_t> scratch_;
};

}  // namespace ordo
