#pragma once
// TCommitRecord: the file that ties the journals of the tables one
// transaction's commit writes, so that the commit is all or nothing across
// them.
//
// The committer holds the write lock of every table of the commit. Before
// any table byte changes it writes "<id>.CMT" in the tables' folder (id: 16
// upper-case hex digits, random, never 0) naming the journal files of the
// tables, and each table's journal header carries the id (it is "tied").
// The tables are written, each through its own journal; then the record is
// deleted: that deletion is the commit's single moment of truth. A valid
// journal tied to an id whose record exists belongs to a commit that never
// reached that moment and is rolled back; one whose record is gone belongs
// to a commit that did, and is only given up (written invalid). So a kill or
// a failure anywhere leaves every table of the commit as before it, or every
// table committed.
//
// Whoever rolls a tied journal back (under that table's write lock) deletes
// the record once none of the journals it names is still valid and tied to
// it; until then the record keeps the other tables' journals live. A writer
// killed after making its record but before tying a journal to it leaves a
// record nobody rolls back: the next commit over several tables in the
// folder deletes such records (see SweepLeftRecords).
//
// Stored layout (little-endian): magic "ORDOCMT1", format 1 (uint32),
// journal count (uint32), id (uint64), then per journal its file name's
// length (uint16) and the name (in the record's folder), then the CRC-32 of
// every byte before it (uint32).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ordo {

class TTableJournal;

class TCommitRecord {
 public:
  // The record's path in folder (ending with a separator).
  static std::string PathOf(const std::string& folder, uint64_t id);
  // Whether the record exists; raises 9217 (naming tableName) when that
  // cannot be told.
  static bool Exists(const std::string& folder, uint64_t id, const std::string& tableName);
  // Deletes the record when none of the journals it names is still valid and
  // tied to it (see above); a record that cannot be read or deleted is left.
  static void ReleaseIfDone(const std::string& folder, uint64_t id) noexcept;
  // Deletes the records of the folder whose writers are gone and that keep
  // no journal: an empty one (its writer died before writing it: a live
  // writer holds it unshared until it is written), and one that names a
  // journal of heldJournals (tables whose write lock the caller holds, so no
  // live commit is writing through that record) while no journal it names
  // is still valid and tied to it.
  static void SweepLeftRecords(const std::string& folder,
                               const std::vector<std::string>& heldJournals) noexcept;

  // Writes a new record naming the journal files (names in folder), flushed
  // to the device when durable; raises 9218 naming tableName (the record
  // already begun is deleted again).
  TCommitRecord(std::string folder, const std::vector<std::string>& journalNames, bool durable,
                std::string tableName);
  // A record that was not committed goes with its object, once none of its
  // journals is still valid and tied to it (ReleaseIfDone).
  ~TCommitRecord();
  TCommitRecord(const TCommitRecord&) = delete;
  TCommitRecord& operator=(const TCommitRecord&) = delete;

  uint64_t Id() const { return id_; }
  // The commit's moment of truth: deletes the record; raises 9218 when it
  // cannot (the commit has then not happened).
  void Commit();

 private:
  std::string folder_;
  std::string tableName_;
  uint64_t id_ = 0;
  bool present_ = false;
};

// The journals of one commit's tables, each in an open write phase under
// the committer's write locks. Their commit record is made (and every one
// of them tied to it) only when a second of them is about to write its
// first byte: until then at most one table has been written, and its
// journal alone makes that all or nothing. So a commit that writes one
// table (the others locked but with nothing to write) makes no record and
// scans no folder. The table written first is tied then, its journal
// header written again with the id, before the second table's first byte;
// a kill before that leaves it untied and valid (rolled back) and the
// second table untouched.
class TCommitTie {
 public:
  // folder: where the journals and the record live (ending with a
  // separator); durable: the record flushed to the device.
  TCommitTie(std::string folder, std::vector<TTableJournal*> journals, bool durable);
  // Drops the journals' hooks; a record not committed goes (see
  // ~TCommitRecord).
  ~TCommitTie();
  TCommitTie(const TCommitTie&) = delete;
  TCommitTie& operator=(const TCommitTie&) = delete;

  // After every table was written: the record's deletion when one was made
  // (TCommitRecord::Commit), and the tied journals marked committed.
  void Commit();
  bool HasRecord() const { return record_ != nullptr; }

 private:
  void BeforeStart(TTableJournal& starting);

  std::string folder_;
  std::vector<TTableJournal*> journals_;
  bool durable_;
  std::unique_ptr<TCommitRecord> record_;
};

}  // namespace ordo
