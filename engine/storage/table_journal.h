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
// A phase may be tied to the commit record of a transaction's commit over
// several tables (commit_record.h): its header then carries the record's
// id. A valid tied journal whose record is gone belongs to a commit that
// went through: it is given up (written invalid), never rolled back.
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
//  48 CRC-32 of the records, 52 the id of the commit record the phase is
//     tied to (uint64, 0: none),
//  60 CRC-32 of bytes 0 .. 59;
// then the records: file (uint8: 0 data, 1 index, 2 blob), three zero
// bytes, byte count (uint32), offset (int64), the bytes.
//
// One thread at a time (the open table's callers serialise).

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/files/file_handler.h"
#include "engine/storage/item_cache.h"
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
  // when anything was rolled back. A damaged journal raises 8962. A valid
  // journal tied to a commit record that is gone is only given up (False);
  // after rolling back one whose record is there, the record is deleted
  // when no other journal still holds it. The caller holds the table's
  // write lock or the table exclusively, and drops its caches of the table
  // afterwards.
  bool RollBack(const TRestored& restored = {});
  // Whether the journal file at path holds a valid phase tied to the commit
  // record id (also when it cannot be read: the record is kept).
  static bool HoldsTiedPhase(const std::string& path, uint64_t id) noexcept;
  // Sets a damaged journal aside (the table's repair takes over): the file
  // is written invalid.
  void Discard();

  // Opens a write phase: nothing is written until the first write reaches
  // a table file. Without keepReads the phase keeps no reads (AfterRead):
  // a phase that cannot write the table (a post buffered by a transaction)
  // would only copy them to drop them at its end. With carry (a shared
  // post's phase, see TCounters) what the phase knows of the files may
  // outlive it.
  void Begin(bool durable, bool keepReads = true, bool carry = false);
  // Closes the write phase: the header is written invalid when the phase
  // wrote anything. When that write fails after a table byte may have
  // changed, 9218 is raised: the journal may still be valid, and the next
  // lock undoes the phase, so the caller reports the phase failed; before
  // that, the journal is emptied instead.
  void End();

  // The change counters of the data, index and blob file (0 for a file not
  // open), as the caller holds them.
  using TCounters = std::array<uint32_t, 3>;
  // Closes a phase begun with carry as End does; once it ended well, the
  // bytes and sizes it knows of the files (read under the lock, written by
  // its batches) are kept past the lock, stamped with the counters the
  // files hold once the phase is over (stamp, asked then). Every process that
  // writes a file moves its counter on, so at the next lock CheckCarried
  // keeps what is known of a file only while its counter is still the
  // stamp: the next phase's before-images and starting sizes then come from
  // memory instead of the files. Until then the journal stays the files'
  // write hook, so that this process's own writes outside a phase drop what
  // they reach.
  void End(const std::function<TCounters()>& stamp);
  // Under the write lock, once the caller holds the files' current
  // counters: what was carried of a file whose counter moved is dropped;
  // the rest serves the open phase. Nothing carried is used before this.
  void CheckCarried(const TCounters& counters);
  // Drops every byte and size known of the files (the caller's files
  // changed in a way no write of theirs told, or its caches were dropped).
  // Nothing while reads are kept under a transaction's lock.
  void ForgetCarried();
  bool InPhase() const { return inPhase_; }
  // Whether the open phase reached the table files.
  bool PhaseWrote() const { return started_; }
  // Whether a byte of the table may have changed in the open phase.
  bool TableWritten() const { return inPhase_ && tableWritten_; }
  // Ties the open phase to the commit record id (from its next header on;
  // one already written is written again).
  void Tie(uint64_t id);
  // The commit record the phase is tied to is gone: the phase is committed,
  // and a failure to write the header invalid at its end is no failure of
  // it (the journal left valid is given up by the next lock).
  void MarkCommitted() { committed_ = true; }
  // Called once at the open phase's first write, before anything of the
  // phase reaches the journal or the table (a commit over several tables
  // ties its journals there: TCommitTie). What it raises fails that write.
  // Dropped at the phase's end.
  void SetStartHook(std::function<void()> hook) { startHook_ = std::move(hook); }
  const std::string& TableName() const { return tableName_; }

  // Which of the three files the phase's writes reached.
  using TTouched = std::array<bool, 3>;
  // Told during UndoPhase once the files hold again what they held at the
  // start of the phase, before the journal is given up.
  using TUndone = std::function<void(const TTouched& touched)>;
  // Undoes the writes of the phase (the open one, or the one whose End just
  // failed) from the before-images the phase keeps in memory beside the
  // journal, in the order RollBack would, without reading the journal back:
  // every kept range is written back (the last first), each file the phase
  // reached is cut to its starting size, undone is told, the files are
  // flushed when the phase is durable and the journal is written invalid.
  // An open phase stays open, as if it had written nothing yet. False when
  // the phase wrote nothing. What it raises leaves the journal on disk as it
  // was (valid: the next lock carries it out).
  bool UndoPhase(const TUndone& undone = {});

  void BeforeWrite(TFileHandler& file, int64_t offset, int32_t count) override;
  bool TakeWrite(TFileHandler& file, int64_t offset, const void* buffer, int32_t count) override;
  // A write the batch takes as TakeWrite would, whose bytes the caller puts
  // straight into the place returned (before anything else is asked of the
  // journal), saving their copy; nullptr when the batch would not take it
  // (the caller writes the file as usual). Only for a file whose writes
  // reach the journal unjournaled otherwise (TFileHandler::Journal unset).
  uint8_t* ReserveWrite(TFileHandler& file, int64_t offset, int32_t count);
  // Takes back the last write reserved, whose bytes could not be made.
  void UnreserveWrite();
  // Keeps what a read of a file the phase has not written yet got: while
  // the write lock is held and the phase has not written the file, those
  // bytes are what the file holds, so a before-image of them is taken from
  // here rather than read again (up to kKeptReadBytes of each file, or what
  // KeepPhaseReadsUpTo set for the open phase).
  void AfterRead(TFileHandler& file, int64_t offset, const void* buffer, int32_t count) override;
  static constexpr size_t kKeptReadBytes = 1 << 20;
  // For the open phase only: its reads are kept up to bytes of each file (at
  // least kKeptReadBytes). For a post whose cache holds every page it
  // changes until its write-out (a shared post's word keys, each in a leaf
  // of its own): the pages it reads are the ones its commit overwrites, and
  // each not kept would be read again there for its before-image.
  void KeepPhaseReadsUpTo(size_t bytes) {
    if (inPhase_) phaseReadBytes_ = std::max(bytes, kKeptReadBytes);
  }
  // For the open phase only: its records' bytes are not held in memory
  // beside the journal; an undo reads them back from the journal. For a
  // commit's write-out, whose before-images an undo seldom needs: holding
  // them would copy each one a second time at every commit.
  void HoldNoRecords() {
    if (inPhase_) holdRecords_ = false;
  }
  // Bytes kept from the batches' writes under the lock, at most.
  static constexpr size_t kKeptWrittenBytes = size_t(8) << 20;

  // Reads kept outside a phase: from KeepReadsUnderLock, called once the
  // caller holds the lock that keeps every other writer out of the table (a
  // transaction's lock), to StopKeepingReads, called before it lets that
  // lock go, the journal stays attached to the files and keeps what their
  // reads get, also across phases: only this process writes them then, and
  // each of its writes or cuts of a file (in a phase or not) drops what was
  // kept of the bytes it reaches, while what a batch writes is kept in
  // their place (KeepWritten). A phase's before-image is then taken from
  // bytes read or written under the same lock instead of being read again. Nothing read before
  // the lock is kept: another process may have written since. A rollback
  // or an undo drops every read kept.
  void KeepReadsUnderLock();
  void StopKeepingReads();
  bool KeepsReadsUnderLock() const { return lockedReads_; }

  // A batch of writes (the write-out of one post): between BeginBatch and
  // CommitBatch the positioned writes of the open phase are taken over and
  // kept in memory. CommitBatch keeps the bytes they overwrite with one
  // write of the journal's records and one of its header, then writes the
  // batch, each file's adjacent writes as one write. A write the journal
  // does not take (a cut) carries out the batch first, so the order of the
  // files' changes stays as asked. Nothing may read the files between the
  // two: the bytes of the batch are not there yet. DropBatch forgets a
  // batch not carried out (its caller undoes the post). Writes the batch
  // leaves in memory count as written by their callers, so a batch is only
  // for a post whose failure is undone whole (UndoPhase and the caches
  // dropped).
  // A batch holding more than kMaxBatchBytes is carried out at the next
  // write it would take and goes on batching: a large write-out (a commit)
  // keeps a bounded copy in memory, each part journaled before it is
  // written.
  void BeginBatch();
  void CommitBatch();
  void DropBatch();
  bool InBatch() const { return batching_; }
  // A batch was taken and then lost in the open phase (its journaling
  // failed, or it was dropped): its callers count its writes as made, so
  // their buffers no longer tell what the files hold or should hold; only
  // undoing the phase and dropping them is sound.
  bool BatchLost() const { return batchLost_; }
  static constexpr size_t kMaxBatchBytes = size_t(8) << 20;

  // Whether this process knows the journal on disk holds nothing to undo
  // (none found, or a whole header it wrote or read invalid) and no phase
  // is open. Only while nobody else can take the table's write lock (the
  // caller's transaction lock keeps other writers out) does that stay true
  // between two locks; ForgetDiskState drops it (a transaction's start).
  bool KnownClear() const { return !inPhase_ && (invalidOnDisk_ || knownAbsent_); }
  void ForgetDiskState() {
    invalidOnDisk_ = false;
    knownAbsent_ = false;
  }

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
    uint64_t Tie = 0;
  };

  [[noreturn]] void Raise(uint16_t code) const;
  // Opens the file when it exists (create: makes it when it does not);
  // false when there is none.
  bool OpenFile(bool create);
  // Whether a journal file is there, in one status call: every read under
  // a shared lock asks, so the name is looked up in the journal's folder,
  // held open from the first look until Close (one step of the path's walk
  // instead of all of them). Only a failure other than "no such file"
  // falls back to the search ignoring case.
  bool PresentOnDisk();
  void WriteHeader(const THeader& header);
  static void HeaderImage(const THeader& header, uint8_t* image);
  // A phase's first records and the header that counts them go to the
  // journal in one write when together they fit in its first page.
  static constexpr size_t kOneWriteBytes = 4096;
  void WriteBytes(int64_t offset, const void* data, size_t count);
  void FlushIfDurable();
  // Reads the header and records; false for a damaged journal.
  bool Load(THeader& header, std::vector<TRecord>& records);
  // The folder of the journal (and of its commit records).
  std::string Folder() const;
  void Detach();
  int FileNumber(const TFileHandler& file) const;
  // The ranges of the file already kept in this phase cover [from, to)
  // between them.
  bool Covered(int file, int64_t from, int64_t to) const;
  // Notes [from, to) of file n kept.
  void NoteKept(int n, int64_t from, int64_t to);

  std::string path_;
  std::string tableName_;
  std::string directory_;
  std::array<TFileHandler*, 3> files_{};
  platform::DiskHandle handle_ = platform::kInvalidDiskHandle;
  // The journal's folder for PresentOnDisk (kInvalidDiskHandle until the
  // first look, or when it could not be opened: the whole path is looked
  // up then).
  platform::DiskHandle folder_ = platform::kInvalidDiskHandle;
  bool folderTried_ = false;
  // Attaches the journal to the open files as their write hook.
  void AttachHooks();
  // Before the first byte of the phase: the sizes and the header written valid.
  void StartPhase();
  // Appends the before-image of file n's bytes [from, to) (clipped to its
  // starting size; nothing when kept already) to scratch_ as records, and
  // notes them kept; the journal itself is not written. With incoming (the
  // bytes a write is about to put at from), only the stretches where they
  // differ from what the file holds are kept: a byte the write leaves as it
  // was needs nothing to give it back.
  void KeepRange(int n, TFileHandler& file, int64_t from, int64_t to, bool cutBefore,
                 const uint8_t* incoming = nullptr);
  // Appends a record of length bytes of file n from `from` to scratch_,
  // filled by fill(done, piece, target) piece by piece, and notes it kept.
  template <class TFill>
  void AppendRecord(int n, int64_t from, size_t length, TFill&& fill);
  // The bytes [from, from + count) of file n when one kept read or write
  // holds them all, else nullptr.
  const uint8_t* KnownBytes(int n, int64_t from, size_t count) const;
  // The bytes of the file a write is compared with when they are not known.
  std::vector<uint8_t> present_;
  // Which blocks of a write differ from what the file holds, a bit each,
  // and where the bytes it overwrites lie, for each 64 blocks.
  std::vector<uint64_t> differing_;
  std::vector<const uint8_t*> groupBytes_;
  // Writes the records kept since BeginRecords (count of them; what is left
  // of them in scratch_) and the header counting them.
  void AppendRecords(uint32_t count);
  // Forgets what the phase wrote (kept ranges, records, sizes, tie).
  void ForgetPhase();

  std::function<void()> startHook_;
  bool inPhase_ = false;
  bool started_ = false;
  // The open phase's valid header is on disk.
  bool headerWritten_ = false;
  // The journal file holds a whole header written invalid, as this process
  // last read or wrote it under the table's write lock.
  bool invalidOnDisk_ = false;
  // No journal file was found at the last look and none was made since.
  bool knownAbsent_ = false;
  bool tableWritten_ = false;
  bool committed_ = false;
  bool durable_ = false;
  bool keepReads_ = true;
  // KeepReadsUnderLock is in force.
  bool lockedReads_ = false;
  bool batchLost_ = false;
  THeader phase_;
  // What the phase's records keep of each file, as disjoint ranges sorted
  // by where they start (ranges that overlap or touch are joined): a post
  // keeps hundreds of pages, and each write asks whether its bytes are kept
  // already. A write-out keeps them in the order of their offsets, so a
  // range is nearly always added at the end.
  struct TKeptRange {
    int64_t From;
    int64_t To;
  };
  std::array<std::vector<TKeptRange>, 3> kept_;
  // A record of the open phase: where its bytes lie in the table file and
  // in the journal, and the bytes themselves while the phase's records held
  // in memory stay within kHeldRecordBytes (a large write-out, a commit,
  // would otherwise hold a second copy of everything it overwrote; an undo
  // reads those back from the journal).
  struct TPhaseRecord {
    uint8_t File;
    int64_t Offset;
    uint32_t Count;
    int64_t JournalAt;
    // Where its bytes lie in held_; -1 when they are only in the journal.
    int64_t HeldAt;
  };
  static constexpr size_t kHeldRecordBytes = 1 << 20;
  // The open phase holds its records' bytes (HoldNoRecords).
  bool holdRecords_ = true;
  // The phase's records as they were appended to the journal.
  std::vector<TPhaseRecord> records_;
  // The bytes of the records held in memory, one after another: the first
  // heldSize_ bytes of held_ (which only grows: no allocation per record).
  std::vector<uint8_t> held_;
  size_t heldSize_ = 0;
  // Drops the records from count on (those that did not reach the journal)
  // and what they kept.
  void DropRecordsFrom(size_t count);
  // Writes record's bytes back to its table file: from memory, or read
  // piece by piece from the journal.
  void WriteRecordBack(const TPhaseRecord& record);
  TTouched touched_{};
  // A cut reached the file in this phase: it may be shorter than its
  // starting size, so its size is asked before a before-image is read (a
  // file only ever grows otherwise while the write lock is held).
  std::array<bool, 3> cut_{};
  // The records being kept for the next header: the first scratchSize_
  // bytes of scratch_, after spilled_ bytes of them written to the journal
  // already (when they outgrew kScratchBytes), whose CRC, going on from the
  // phase's, is spilledCrc_.
  static constexpr size_t kScratchBytes = size_t(2) << 20;
  std::vector<uint8_t> scratch_;
  size_t scratchSize_ = 0;
  uint64_t spilled_ = 0;
  uint32_t spilledCrc_ = 0;
  // Starts the records of the next header.
  void BeginRecords();
  // Makes room for count more bytes in scratch_, writing what it holds to
  // the journal first when they would pass kScratchBytes.
  void ScratchRoom(size_t count);
  // Bytes each file is known to hold, by where they start: read in the open
  // phase before the file's first write, or under the lock (AfterRead), and
  // written by a batch under the lock (KeepWritten); of two reads from the
  // same place the longer. A write or cut drops those it overlaps.
  struct TKnownBytes {
    std::vector<uint8_t> Bytes;
    // Kept from a write (counted in writtenBytes_), else from a read.
    bool Written = false;
    // The phase (phaseSerial_) that last read or wrote them.
    uint64_t Phase = 0;
  };
  // Counts the phases: what a phase touched is what a carried phase keeps
  // first when the known bytes outgrow kCarriedBytes.
  uint64_t phaseSerial_ = 0;
  // Known bytes carried past a phase's end, at most: past it those the
  // phases before touched least recently go first, down to
  // kCarriedTrimmedBytes (then all, when the ended phase alone is more).
  static constexpr size_t kCarriedBytes = size_t(2) << 20;
  static constexpr size_t kCarriedTrimmedBytes = kCarriedBytes / 4 * 3;
  // Of those, bytes only read (the rest of a phase's kept reads stays free
  // for the next phase, see AfterRead), at most.
  static constexpr size_t kCarriedReadBytes = kKeptReadBytes / 2;
  // TrimCarried's list of the entries' phases and sizes (kept: no
  // allocation per trim).
  std::vector<std::pair<uint64_t, size_t>> ages_;
  // The open phase may be carried past its end (Begin's carry).
  bool carry_ = false;
  // What the files are known to hold outlived the last phase, stamped with
  // carriedStamp_, and waits for CheckCarried.
  bool carried_ = false;
  TCounters carriedStamp_{};
  // Each file's size as this process knows it (-1: not known): asked or
  // carried, moved by the phase's batches, dropped by any other write or
  // cut. Used for a phase's starting size only once CheckCarried (or this
  // phase's own question) vouched for it: sizesChecked_.
  std::array<int64_t, 3> knownSizes_{-1, -1, -1};
  bool sizesChecked_ = false;
  // The starting size of file n for the open phase: the known size when
  // vouched for, else the file's (answers whether it was asked now).
  bool StartSize(int n);
  // Keeps the known bytes within kCarriedBytes at a carried phase's end.
  void TrimCarried();
  using TKnownMap = std::map<int64_t, TKnownBytes>;
  std::array<TKnownMap, 3> reads_;
  // Entries dropped (DropKnown), their buffers kept, for KnownAt to reuse;
  // at most kSpareKnown, each of at most kKnownPiece bytes of room.
  static constexpr size_t kSpareKnown = 256;
  std::vector<TKnownMap::node_type> spareKnown_;
  // File n's entry at offset: the one there, else a new empty one (not
  // counted in any byte total yet), from spareKnown_ when it holds one.
  TKnownBytes& KnownAt(int n, int64_t offset);
  // The longest entry of each file's map since it was last emptied: an
  // entry that overlaps a range starts at most that far before it.
  std::array<size_t, 3> longestKnown_{};
  size_t readBytes_ = 0;
  // The part of readBytes_ each file's reads take: the bound of the reads
  // kept is each file's own, so that the pages of an index walk never
  // leave the records a transaction changes without their before-images.
  std::array<size_t, 3> readBytesOf_{};
  size_t writtenBytes_ = 0;
  // The bound of the open phase's kept reads (KeepPhaseReadsUpTo).
  size_t phaseReadBytes_ = kKeptReadBytes;
  void ForgetReads(int n);
  // Drops what is kept of file n's bytes that overlaps [from, to), except
  // an entry starting at spare.
  void ForgetRange(int n, int64_t from, int64_t to, int64_t spare = -1);
  void DropKnown(int n, std::map<int64_t, TKnownBytes>::iterator at);
  // Under the lock, after a batch wrote count bytes at offset of file n:
  // those bytes are what the file holds, kept (within kKeptWrittenBytes) for
  // the before-images of the next phases, which would otherwise read them
  // back. Kept for the index file, whose pages each commit writes again, and
  // for bytes that lay inside the file's starting size (a rewrite in place,
  // such as a header; of the data file only its header outside a
  // transaction's lock); bytes appended to the data or blob file are seldom
  // written again.
  void KeepWritten(int n, int64_t offset, const uint8_t* bytes, size_t count);
  static constexpr size_t kKnownPiece = 4096;
  // Everything known of the files: bytes, sizes and what was carried.
  void ForgetAllReads() {
    for (int i = 0; i < 3; ++i) ForgetReads(i);
    knownSizes_ = {-1, -1, -1};
    carried_ = false;
  }
  // Copies file n's bytes [from, from + count) into target: from the reads
  // kept where they cover them, else from the file.
  void CopyPresentBytes(int n, TFileHandler& file, int64_t from, size_t count, uint8_t* target);
  // A write taken into the batch: its bytes lie in pendingData_ from At.
  struct TPending {
    uint8_t File;
    int64_t Offset;
    size_t At;
    uint32_t Count;
  };
  // A write of at least this many bytes is not taken into a batch: the
  // batch is carried out first and the write journaled and made on its own
  // (copying it would cost more than the journal's writes it saves).
  static constexpr int32_t kDirectWriteBytes = 1 << 18;
  // A batch's adjacent writes of one file are joined into writes of at
  // most this many bytes.
  static constexpr int64_t kMaxJoinedBytes = int64_t(16) << 20;
  bool batching_ = false;
  std::vector<TPending> pending_;
  size_t pendingBytes_ = 0;
  // The bytes of the pending writes one after another; grows, never shrinks
  // (no allocation per write), and not zeroed as it grows: every byte taken
  // is written by the caller (a table opened grows it up to a commit's
  // megabytes again). CommitBatch swaps both with the batch it writes out.
  TIoBytes pendingData_;
  std::vector<TPending> writing_;
  TIoBytes writingData_;
  std::vector<uint8_t> joined_;
  // CommitBatch's lists of one file's writes (kept: no allocation per post).
  std::vector<const TPending*> fileWrites_;
  std::vector<const TPending*> orderedWrites_;
};

}  // namespace ordo
