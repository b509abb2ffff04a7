#pragma once
// Verify and repair of a closed table (TDataCursor::RepairTable, run by
// TTableRepair).
//
// The cursor opens the table for itself in repair mode (the files keep
// damaged headers for the file-level repairs) and works in these steps:
// the three file headers (the data, index and BLOB files' own repairs), the
// full-text parameters, one pass over every physical record, the index
// record count, when needed a rebuild of every index from the records, and
// the table's last record id. Each finding is one fixed English line
// through the repair log event, in its verify form or, when repairing, with
// its repair ending; the answer is True only when nothing was found.
//
// Choices that keep a repair from damaging what it mends:
// - A record gets a new record id only when its id is 0 or repeats the id
//   of another active record (seen in the record-id index "Sys Deleted":
//   the entry of the id points at that record, which is active with the
//   same id; or, during the rebuild, an earlier record inserted the id).
//   A record whose "Sys Deleted" entry is merely missing keeps its id (the
//   id is the auto-increment value other tables refer to): the indexes only
//   count as not matching, and the rebuild puts the entry back. New ids are
//   handed out after the record pass, once the last record id covers every
//   id in use, so a new id never repeats one of a later record.
// - A deleted record counts as still indexed only when an index entry points
//   at it: an active record may hold the same unique key.
// - Verify-only answers False for corrupt full-text parameters (the repair
//   would replace them); the rest of its pass uses the default parameters.
// - The BLOB chains of the whole table share one record of the blocks kept
//   so far, so a chain (stamped or not) never takes a block of another.
// - A verify-only run writes nothing: the cursor's close finds nothing
//   changed.
// - A repair works on the table in place after copying its files to the
//   backup names under a recovery note: killed or failed midway, the copies
//   take the files' places again; finished, they stay as the table before
//   the repair. The table upgrade, which keeps copies of its own, repairs
//   without.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/key_digest.h"

namespace ordo {

// RepairTable, as the cursor offers it:
// Checks the closed table (set exclusive and, to repair, not read-only)
// record by record and, unless VerifyOnly, repairs it; the findings go to
// the repair log event as English lines, the steps to the repair progress
// event. StampBlobIds writes the record's BLOB id into blocks carrying
// another one instead of cutting the chain there; RebuildIndexes rebuilds
// every index even when it matches the records. The two assigned flags go
// only to a server (a remote session sends the request and the server
// reports through callbacks). True when nothing was found wrong. The cursor ends closed. A
// repair with BackupCopies first copies the three files to ".DBK",
// ".IBK", ".BBK" under the table's recovery note (older copies deleted):
// a repair killed or failed midway leaves the table as it was, a finished
// one keeps the copies as the table before it. Without (the upgrade, which
// holds a note of its own) the files are repaired in place.
//
// One run of RepairTable on the open cursor.
class TTableRepair {
 public:
  // replacedCopies: the names of copies an earlier operation left, which
  // this repair's copies replaced; the log says so after its first line.
  TTableRepair(TDataCursor& cursor, const TRepairOptions& options,
               std::vector<std::string> replacedCopies = {});

  // The whole operation on a closed local table the cursor names (the
  // caller checked its state): the backup copies under the recovery note
  // when asked, the cursor opened in repair mode, the run, the close, and
  // the note committed or rolled back. The cursor ends closed.
  static bool RepairClosedTable(TDataCursor& cursor, const TRepairOptions& options);

  bool Run();
  // The headers hold a fault the repair cannot mend: nothing may be written.
  bool Unfixable() const { return unfixable_; }

 private:
  // A finding: the line in its verify form or with the repair ending.
  void Finding(const std::string& line);
  void Log(const std::string& line) { c_.DoRepairLog(line); }
  // Stepped progress of a pass over count records at record n.
  void Progress(const char* step, uint32_t n, uint32_t count);
  void ProgressPercent(const char* step, uint16_t percent);
  void EndProgress(const char* step);

  void Headers();
  void TextParameters();
  // The pages of every index: a tree verify can see is damaged makes the
  // indexes not match, so a repair rebuilds them from the records.
  void CheckIndexPages();
  // The entries of each index against the records the pass found.
  void CheckIndexKeyCounts(uint32_t physical);
  // One read of the records in file order, before the record pass: the
  // entries the records call for in each summarised index against the
  // entries its tree holds, and whether any record id repeats among the
  // active records. What matches needs no look-up per record.
  void SummariseRecordKeys();
  // Whether the entries the records call for in index slot, sorted in the
  // index's key order, are the entries along its leaves: entries whose keys
  // compare equal are matched by their record numbers.
  bool RecordKeysFollowLeaves(uint8_t slot);
  void RecordPass();
  void CheckRecord(uint32_t n, TRecord& record);
  void CheckKeys(uint32_t n, const uint8_t* buffer, bool active);
  void CheckRecordId(uint32_t n, TRecord& record);
  // BLOB references of a record; answers whether one changed.
  bool CheckBlobs(uint32_t n, uint8_t* buffer, bool active);
  void GiveNewIds();
  void Rebuild();
  // Every index emptied (the pages cached from the old trees dropped).
  void EmptyIndexes();
  // Builds every index bottom-up from the records; False, with nothing
  // logged, when a record repeats a key of a unique index or an id of its
  // state, or a record fails: the record-by-record rebuild then decides.
  bool LoadIndexes(const char* step);
  void RebuildRecordByRecord(const char* step);
  void RebuildRecord(uint32_t n, TRecord& record);
  void DropDuplicate(uint32_t n, TRecord& record);
  // Whether record m is active with record id id.
  bool ActiveWithId(uint32_t m, uint32_t id);
  // Runs body on record n pinned.
  template <class Body>
  void WithRecord(uint32_t n, Body&& body);
  // Physical records the pass visits: the header's count, and when only
  // verifying no more than the file holds (the header is not mended then).
  uint32_t PhysicalCount();
  bool HasTextIndex() const { return c_.GetIndexDesc(kTextIndexSlot).FieldNumbers[0] != 0; }

  TDataCursor& c_;
  TDataTable& table_;
  const bool verifyOnly_;
  const bool stamp_;
  const bool rebuild_;
  const std::vector<std::string> replacedCopies_;
  bool result_ = true;
  bool unfixable_ = false;
  bool indexesMatch_ = true;
  uint32_t highestId_ = 0;
  uint32_t activeCount_ = 0;
  uint16_t lastPercent_ = 0;
  bool lastIdTooLow_ = false;
  // Every field lies inside the record (see Headers).
  bool fieldsInside_ = true;
  // Records that get a new id after the pass (repair only).
  std::vector<uint32_t> renumber_;
  std::vector<TFieldDescriptor> blobFields_;
  std::vector<uint8_t> indexes_;
  std::unique_ptr<TVisitedBlocks> claimed_;
  // Leaf entries of each sound tree, by slot (-1: not counted).
  std::array<int64_t, kIndexSlotCount> treeKeys_{};
  // The leaf entries of each sound tree whose keys compare as bytes, and
  // whether the slot has such a summary.
  std::array<TKeyDigest, kIndexSlotCount> treeDigests_{};
  std::array<bool, kIndexSlotCount> treeSummarised_{};
  // Slots whose entries were found to be exactly the records' (their keys
  // are not looked up record by record).
  std::array<bool, kIndexSlotCount> keysMatched_{};
  // No record id repeats among the active records (every id read).
  bool idsUnique_ = false;
};

}  // namespace ordo
