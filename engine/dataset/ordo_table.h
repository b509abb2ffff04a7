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

#include <cstdint>
#include <memory>
#include <string>

#include "engine/dataset/ordo_db_dataset.h"

namespace ordo {

inline constexpr std::string_view kMissingTableName = "Missing table name.";

class TOrdoTable : public TOrdoDBDataSet {
 public:
  explicit TOrdoTable(tk::TComponent* owner);
  ~TOrdoTable() override;

  const std::string& GetTableName() const noexcept { return tableName_; }
  void SetTableName(const std::string& name);
  const std::string& GetIndexName() const noexcept { return indexName_; }
  void SetIndexName(const std::string& name);
  bool GetExclusive() const noexcept { return exclusive_; }
  void SetExclusive(bool value);
  bool GetReadOnly() const noexcept { return readOnly_; }
  void SetReadOnly(bool value);
  void SetDatabaseName(const std::string& name) override;
  // The database is the in-memory one ("Memory").
  bool InMemory() const noexcept { return inMemory_; }

  // Whether the table exists (an open one does).
  bool Exists();

  // A cursor on the table with the table's options (and exclusive as
  // asked), opened when open; the caller holds a database-use flag.
  std::unique_ptr<TDataCursor> OpenTempCursor(bool open, bool exclusive);
  // Closes and frees a temporary cursor (never the table's own).
  void CloseTempCursor(std::unique_ptr<TDataCursor> cursor);

 protected:
  std::unique_ptr<TDataCursor> CreateHandle() override;
  void DestroyHandle() override;
  void InitFieldDefs() override;
  bool GetCanModify() const override;

 private:
  // The cursor of the table's database with the options, not opened.
  std::unique_ptr<TDataCursor> NewCursor(bool exclusive);

  std::string tableName_;
  std::string indexName_;
  bool exclusive_ = false;
  bool readOnly_ = false;
  bool inMemory_ = false;
};

}  // namespace ordo
