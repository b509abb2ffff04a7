#pragma once
// TOrdoTable: the dataset over one table of a database. It opens an engine
// cursor on TableName with its open options (Exclusive, ReadOnly, the
// in-memory database "Memory") and the session's password callback, in the
// order of the index IndexName names, and defines the fields of the table
// also while it is closed (through a short-lived shared cursor under
// database-use flag 4).
//
// TableName given with a folder sets DatabaseName to the folder (a
// temporary database of the session) and keeps the file name. IndexName is
// converted to the table's code page when the cursor opens (an unknown name
// is the engine's 10022). ReadOnly keeps the value asked for; the cursor's
// own read-only state (a table whose files are read-only) is kept apart and
// decides CanModify with it. A failed open frees the half-built cursor and
// gives the database back.
//
// Maintenance (ordo_table_maint.cpp): CreateTable, DeleteTable, EmptyTable,
// OptimizeTable, RepairTable, UpgradeTable and AlterTable each run inside
// database-use flag 3 with one short-lived cursor and call one engine
// operation; the header getters read a closed table's header the same way
// (it stays closed). Only the events assigned here are set on that cursor:
// an empty slot is how the engine knows nobody listens, so a restructure
// without OnDataLost stops at a record it would lose and leaves the table
// as it was. An event handler's exception fails the operation with the
// table as it was.
//
// Indexes (ordo_table_index.cpp): the order is the index IndexName names or
// the one IndexDefs finds for the field names IndexFieldNames lists
// (whichever was set last; setting one clears the other); switching while
// open keeps the record. IndexDefs describe the table's indexes also while
// it is closed (a short-lived shared cursor under database-use flag 5), key
// fields named by their field numbers. Locate and Lookup on fields another
// index fits search a clone of the cursor on that index, one per set of
// key fields, made only while no range is set and dropped whenever the
// range, the filters or the index change.
//
// Master/detail (ordo_table_links.cpp): with MasterSource and MasterFields
// the table shows only the records whose leading key fields of the current
// index equal the master's fields, through a key range of the cursor that
// follows the master's record; a new record gets the master's values in
// those key fields.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/dataset/ordo_db_dataset.h"
#include "engine/dataset/ordo_restructure.h"
#include "toolkit/data/data_link.h"
#include "toolkit/data/index_defs.h"

namespace ordo {

inline constexpr std::string_view kMissingTableName = "Missing table name.";

// Why a restructure reports a record or a value it cannot take.
enum TDataLossCause : uint8_t {
  dlAppendError = 0,     // the record failed to append for another reason
  dlKeyViolation = 1,    // a unique index already holds its key
  dlValidityError = 2,   // minimum, maximum or required value
  dlFieldDropped = 3,    // a field with values is left out
  dlConversionError = 4  // a value the new type cannot hold
};

class TOrdoTable : public TOrdoDBDataSet {
 public:
  // The table's maintenance events (the sender is the table).
  using TSteppedProgressEvent =
      std::function<void(tk::TDataSet* sender, const std::string& step, uint16_t percentDone)>;
  using TLogEvent = std::function<void(tk::TDataSet* sender, const std::string& logMessage)>;
  using TProgressEvent = std::function<void(tk::TDataSet* sender, uint16_t percentDone)>;
  using TDataLostEvent =
      std::function<void(tk::TDataSet* sender, TDataLossCause cause, const std::string& contextInfo,
                         bool& continueRestructure, bool& stopAsking)>;

  explicit TOrdoTable(tk::TComponent* owner);
  ~TOrdoTable() override;

  const std::string& GetTableName() const noexcept { return tableName_; }
  void SetTableName(const std::string& name);
  // The index text when it came from IndexName (else empty), and the
  // reverse.
  const std::string& GetIndexName() const noexcept;
  void SetIndexName(const std::string& name);
  const std::string& GetIndexFieldNames() const noexcept;
  void SetIndexFieldNames(const std::string& names);
  bool StoreDefs() const noexcept { return storeDefs_; }
  void SetStoreDefs(bool value) noexcept { storeDefs_ = value; }
  bool GetExclusive() const noexcept { return exclusive_; }
  void SetExclusive(bool value);
  bool GetReadOnly() const noexcept { return readOnly_; }
  void SetReadOnly(bool value);
  void SetDatabaseName(const std::string& name) override;
  // The database is the in-memory one ("Memory").
  bool InMemory() const noexcept { return inMemory_; }

  // Whether the table exists (an open one does).
  bool Exists();

  // ---- Master/detail
  tk::TDataSource* GetMasterSource() const noexcept { return masterLink_.DataSource(); }
  // Raises "Circular data links are not allowed." for a source that
  // follows this table.
  void SetMasterSource(tk::TDataSource* source);
  const std::string& GetMasterFields() const noexcept { return masterLink_.FieldNames(); }
  void SetMasterFields(const std::string& names) { masterLink_.SetFieldNames(names); }
  // Hands the range buffers to the cursor and goes to the first record when
  // the range changed; CancelRange drops the range and reads the window
  // again.
  void ApplyRange();
  void CancelRange();
  tk::TDataSource* GetDataSource() const override;
  void GetDetailLinkFields(std::vector<tk::TField*>& masterFields,
                           std::vector<tk::TField*>& detailFields) override;

  // A cursor on the table with the table's options (and exclusive as
  // asked), opened when open; the caller holds a database-use flag.
  std::unique_ptr<TDataCursor> OpenTempCursor(bool open, bool exclusive);
  // Closes and frees a temporary cursor (never the table's own).
  void CloseTempCursor(std::unique_ptr<TDataCursor> cursor);

  // The table's index definitions (what CreateTable creates).
  tk::TIndexDefs& IndexDefs() noexcept { return indexDefs_; }
  void SetIndexDefs(const tk::TIndexDefs& defs) { indexDefs_.Assign(defs); }
  TRestructureFieldDefs& RestructureFieldDefs() noexcept { return restructureFieldDefs_; }
  TRestructureIndexDefs& RestructureIndexDefs() noexcept { return restructureIndexDefs_; }

  // ---- Maintenance (ordo_table_maint.cpp)
  // Creates the table from FieldDefs (or, without any, from the data
  // fields) and IndexDefs: language 0, user version 1.0, BLOB blocks of
  // 512 bytes; the ixPrimary definition becomes the primary index wherever
  // it is listed, none means physical order. An existing table is the
  // engine's 13060.
  void CreateTable();
  void DeleteTable();
  // Open (exclusive): the dataset shows the empty table; closed: through a
  // temporary exclusive cursor.
  void EmptyTable();
  void OptimizeTable(const std::string& indexName, bool noBackup);
  // True when the table was found sound.
  bool RepairTable(bool forceIndexRebuild);
  void UpgradeTable();
  // Restructures the closed table to RestructureFieldDefs and
  // RestructureIndexDefs with these header items (lastAutoIncValue -1
  // keeps the table's); the table's full-text index stays.
  void AlterTable(uint16_t languageID, uint16_t sortID, uint16_t userMajorVersion,
                  uint16_t userMinorVersion, bool encrypted, const std::string& password,
                  const std::string& description, uint16_t blobBlockSize, int32_t lastAutoIncValue,
                  bool noBackup);
  // The descriptors CreateTable and AlterTable hand to the engine: a table
  // definition with one field descriptor per field, the 33 index slots
  // (slot 0 zero for a table without primary index, slot 32 the full-text
  // index) and the secondary index count; its header items are left for
  // the caller.
  TTableDefinition BuildCreateDescriptors();
  TTableDefinition BuildAlterDescriptors(uint16_t languageID,
                                         const TIndexDescriptor& textIndex = TIndexDescriptor{});

  // ---- Header items (open: the open table; closed: read from its files,
  // the table staying closed)
  std::string GetVersion();
  uint16_t GetUserMajorVersion();
  uint16_t GetUserMinorVersion();
  uint16_t GetLanguageID();
  uint16_t GetSortID();
  bool GetEncrypted();
  std::string GetTablePassword();
  std::string GetDescription();
  uint16_t GetBlobBlockSize();
  int32_t GetLastAutoIncValue();

  TSteppedProgressEvent OnVerifyProgress;
  TSteppedProgressEvent OnRepairProgress;
  TSteppedProgressEvent OnUpgradeProgress;
  TLogEvent OnVerifyLog;
  TLogEvent OnRepairLog;
  TLogEvent OnUpgradeLog;
  TProgressEvent OnIndexProgress;
  TProgressEvent OnCopyProgress;
  TProgressEvent OnOptimizeProgress;
  TProgressEvent OnRestructureProgress;
  TDataLostEvent OnDataLost;

  // A property change also makes the index and restructure lists stale.
  void DataEvent(tk::TDataEvent event, intptr_t info) override;

 protected:
  std::unique_ptr<TDataCursor> CreateHandle() override;
  void DestroyHandle() override;
  void InitFieldDefs() override;
  bool GetCanModify() const override;
  void UpdateIndexDefs() override;
  void DefChanged() override;
  void DoOnNewRecord() override;
  void AfterOpenCursor() override;
  void DestroyLookupCursor() override;
  TDataCursor* GetLookupCursor(std::string_view keyFields, bool caseInsensitive) override;

 private:
  // The cursor of the table's database with the options, not opened.
  std::unique_ptr<TDataCursor> NewCursor(bool exclusive);
  // Runs work inside database-use flag 3 with the table's open cursor or
  // a temporary one (opened or not, exclusive or not), released after.
  template <class Work>
  auto WithCursor(bool useOpen, bool open, bool exclusive, Work&& work);
  // Sets the cursor's event slots for the events assigned here.
  void InstallEvents(TDataCursor& cursor);
  void FillRestructureFieldDefs(TRestructureFieldDefs& defs);
  void FillRestructureIndexDefs(TRestructureIndexDefs& defs);
  friend class TRestructureFieldDefs;
  friend class TRestructureIndexDefs;
  // The index name an index text stands for (by fields: the definition
  // found for them, which raises when none fits).
  std::string GetIndexParams(const std::string& text, bool byFields);
  void SetIndex(const std::string& text, bool byFields);
  // Makes the cursor's index the named one (UTF-8 name, empty: primary).
  static void SetCursorIndex(TDataCursor& cursor, const std::string& name);
  // The master range after opening and after an index switch.
  void CheckMasterRange();
  void MasterChanged();
  void MasterDisabled();
  // The first definition for exactly these fields, else the first that
  // starts with them (descending and expression indexes skipped, string
  // keys only with the case rule asked for).
  tk::TIndexDef* FindLookupIndex(std::string_view fieldNames, bool caseInsensitive);

  tk::TMasterDataLink masterLink_{this};
  std::unique_ptr<TDataCursor> lookupCursor_;
  std::string lookupKeyFields_;
  bool lookupCaseInsensitive_ = false;
  // The cursor CreateHandle is opening (definitions read while it opens).
  TDataCursor* openingCursor_ = nullptr;
  bool storeDefs_ = false;
  bool indexByFields_ = false;
  std::string tableName_;
  std::string indexName_;  // the index text
  bool exclusive_ = false;
  bool readOnly_ = false;
  bool inMemory_ = false;
  tk::TIndexDefs indexDefs_{this};
  TRestructureFieldDefs restructureFieldDefs_{this};
  TRestructureIndexDefs restructureIndexDefs_{this};
};

}  // namespace ordo
