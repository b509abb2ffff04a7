#pragma once
// Restructuring a closed table: classification of the change, the rewrite
// of descriptors in place, the rebuild of changed indexes in the existing
// files, and the copy of every record into a new table that is swapped in.
//
// Every way runs under the table's recovery note (disk tables): the in-place
// rewrite records byte images of the headers it overwrites, the index
// rebuild copies the index file to ".IBK" (and, when a unique index is
// rebuilt and records may go as duplicates, the data and BLOB files too),
// the full rebuild records its new table's files and swaps through
// SwapInTable. Any failure closes both tables and rolls the note back, so
// the old table stays whole; a stop through the data-lost handler does the
// same without an error.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/recovery_note.h"

namespace ordo {

// RestructureTable, as the cursor offers it:
// Changes the definition of the closed table the cursor names (exclusive
// and not read-only: 10031, 10253, 11013; the definitions checked as for a
// create, computed fields refused) the cheapest way: descriptors and
// header items rewritten in place; the changed indexes rebuilt in the
// existing files; or every record copied into a new table (fields matched
// by number, values converted, record ids kept) that is swapped in. A
// disk table is changed under its recovery note, so a failure or a kill
// leaves the old table or the new one. lastAutoIncValue -1 keeps the
// table's value; a value below the highest record id in use is refused
// with 9492 before anything changes. A nil stop-word list and an empty
// character set keep the table's. Without noBackup the old files stay as
// ".DBK", ".IBK", ".BBK" (an index rebuild keeps ".IBK"). Records the copy
// cannot take, and values it cannot convert, go to the data-lost slot
// (causes 0-4); without a handler a lost record (causes 0-2) stops the
// restructure with the append's error and the old table stays. A stop
// through the handler keeps the old table without an error. A remote
// cursor sends the checked definitions to the server, with whether it has
// a restructure progress and a data-lost handler.
//
// One restructure of a closed table (TDataCursor::RestructureTable): the
// old table read through the caller's cursor, the change classified, and
// the cheapest way run under the table's recovery note.
class TRestructureRun {
 public:
  // The definition is checked; the indexes to rebuild are marked in its
  // index slots (the caller's definition).
  TRestructureRun(TDataCursor& cursor, TTableDefinition& definition,
                  const TRestructureOptions& options)
      : c_(cursor), d_(definition), o_(options) {}
  void Execute();

 private:
  enum class TPath : uint8_t { InPlace, IndexRebuild, FullRebuild };

  // --- The old table -----------------------------------------------------------
  void ReadOldTable();

  // A value other than -1 below an id in use would let later appends repeat
  // ids: refused before anything changes.
  void CheckLastAutoInc();

  // Calls visit(n, copy of the record) for every active record slot.
  template <class Visit>
  void ForEachRecord(Visit&& visit, bool reportProgress = false);
  // The same for a pass that changes nothing in the old table: visit(copy
  // of the record), the records read from the file in pieces.
  template <class Visit>
  void ForEachRecordImage(Visit&& visit, bool reportProgress = false);
  void Progress(uint16_t percent);
  // 100 at the end of a copy or rebuild that reported, when not yet given.
  void ReportEnd();

  // --- Classification ------------------------------------------------------------
  bool FieldsDiffer() const;
  bool TextParamsDiffer() const;

  // The wanted full-text descriptor as a create stores it: one left blank
  // (no name, no key fields) keeps the table's own name and compression, an
  // unnamed one the table's name.
  TIndexDescriptor WantedText() const;
  bool TextIndexDiffers() const;

  const TIndexDescriptor& Wanted(uint8_t slot) const { return d_.Indexes[slot]; }
  bool WantedPrimaryHasKeys() const { return Wanted(0).KeySize.Get() > 0; }

  // The indexes to rebuild (slot numbers; kTextIndexSlot for the full-text
  // index), marked in the caller's descriptors too.
  std::vector<uint8_t> MarkIndexes();
  TPath Classify();

  // --- In place --------------------------------------------------------------------
  std::string TablePath(const char* ext) const;

  // Closes the table, lets the note copy or image its files, opens it again.
  template <class Steps>
  void WithTableClosed(Steps&& steps);

  // Descriptors (with each index's pages kept) and header items.
  void WriteDescriptors();

  // The data file's header and field descriptors, at least kHeadImageSize.
  int64_t DataHeadSize() const;
  void RunInPlace();

  // --- Index rebuild ---------------------------------------------------------------
  void RunIndexRebuild();
  void RebuildMarked(const std::vector<uint8_t>& marked);

  // --- Full rebuild ------------------------------------------------------------------
  // The new definitions with every field numbered by its position and every
  // key field by the position of the field that carries its number; newOf
  // maps an old field number to its new position (0: dropped).
  void RenumberWanted(std::vector<TFieldDescriptor>& fields, TIndexDefinitions& indexes);

  // Reports a cause while stop-asking is clear; a stop ends the copy.
  void Lost(uint8_t cause, std::string_view context);
  void OpenWorkDirectory();
  void RunFullRebuild();
  void CheckDirectoryResult(int32_t result);
  void CopyRecords(const std::vector<TFieldDescriptor>& fields);
  void CopyBlob(uint16_t oldPosition, uint8_t* record, uint16_t newPosition, uint8_t* target);

  // Raises the key violation that appending the records copied so far one
  // by one would have met; nothing when there is none or the check itself
  // fails (the caller's own error stands then).
  void RaiseEarlierKeyViolation();

  // The post of a copied record: its BLOB values saved under new ids and
  // its words indexed by the append itself, its record id kept. Without a
  // data-lost handler its other index keys come after the copy, and the
  // values copied block by block (ownValues: at least one) are its own.
  void Append(uint8_t* target, bool ownValues);

  // --- Ends --------------------------------------------------------------------------
  // After success: the password added for the copy goes, the work
  // directory is released.
  void Finish();

  // After a failure or a stop: both tables closed (nothing held), the note
  // rolled back (the old table whole, the new one gone), everything
  // released. Errors here give way to the one that stopped the run.
  void Abandon() noexcept;

  // The old table through the caller's cursor; the table object is kept
  // while it is open, so a close that fails can be finished.
  void OpenOld();
  void CloseOld();

  // Closes a cursor whatever its close meets: a close that fails (the
  // table's buffers could not be written) drops the buffers and closes
  // again; a table a failed final close left open in its directory (owned:
  // the object the cursor opened, null once closed) is closed there, so no
  // handle stays on the files the note puts back.
  static void CloseForGood(TDataCursor& cursor, TDataTable*& owned) noexcept;

  TDataCursor& c_;
  TTableDefinition& d_;
  const TRestructureOptions o_;
  TCursorEvents events_;
  TDataTable* oldTable_ = nullptr;
  TDataTable* tempTable_ = nullptr;
  std::optional<TRecoveryNote> note_;
  std::vector<TFieldDescriptor> oldFields_;
  TIndexDefinitions oldIndexes_{};
  uint8_t oldIndexCount_ = 0;
  bool oldHasPrimary_ = false;
  TLanguageStringList oldStopWords_;
  TCharSet oldSpace_{};
  TCharSet oldInclude_{};
  TLanguageStringList wantedStopWords_;
  TCharSet wantedSpace_{};
  TCharSet wantedInclude_{};
  uint32_t wantedLastAutoInc_ = 0;
  std::vector<uint16_t> newPositionOf_;
  bool stopAsking_ = false;
  TProgressCadence cadence_{c_.GetProgressPercentStep()};
  bool reported_ = false;
  uint16_t last_ = 0;
  TDataDirectory* work_ = nullptr;
  bool ownWork_ = false;
  std::string workFolder_;
  std::string tempName_;
  bool tempCreated_ = false;
  std::unique_ptr<TDataCursor> temp_;
  std::string addedPassword_;
};

}  // namespace ordo
