#pragma once
// TMemoryTable: an in-memory table that several TMemoryDataSets share, the
// double under every test of the dataset contract and of what is built on
// it.
//
// Columns are declared first (AddField), indexes any time (AddIndex). Rows
// are records in the layout the datasets use: per column a has-value byte
// (1 = value) and the native form of field_type.h; a BLOB column holds the
// uint32 id of its content in the table's BLOB store (0 = none). Each row
// has a stable id (1, 2, ...), never reused: it is the datasets' bookmark.
// Physical order is the order of appending; an index orders rows by its
// fields (then by id), kept as a sorted id list rebuilt after a change when
// first asked for.
//
// Version() counts changes, so a dataset can tell that its position must be
// looked up again. Nothing here is thread-safe: tests use one thread.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "toolkit/data/field_type.h"
#include "toolkit/data/index_defs.h"
#include "toolkit/data/variant.h"

namespace tk::test {

using TRowId = uint32_t;

struct TMemoryColumn {
  std::string Name;
  TFieldType DataType = ftUnknown;
  int32_t Size = 0;
  bool Required = false;
  int32_t Offset = 0;       // of the has-value byte in the record
  int32_t StorageSize = 0;  // bytes after it
};

// An order of rows: the key columns, case-insensitive strings or not,
// descending or not.
struct TRowOrder {
  std::vector<int32_t> Columns;
  bool CaseInsensitive = false;
  bool Descending = false;
  bool operator<(const TRowOrder& other) const;
};

class TMemoryTable {
 public:
  explicit TMemoryTable(uint16_t codePage = 1252) : codePage_(codePage) {}
  TMemoryTable(const TMemoryTable&) = delete;
  TMemoryTable& operator=(const TMemoryTable&) = delete;

  // ---- Structure
  // Before any row; raises EDatabaseError for a duplicate name or an
  // unsupported type.
  void AddField(const std::string& name, TFieldType type, int32_t size = 0, bool required = false);
  void AddIndex(const std::string& name, const std::string& fields, TIndexOptions options = {});
  const std::vector<TMemoryColumn>& Columns() const noexcept { return columns_; }
  int32_t ColumnIndex(std::string_view name) const noexcept;
  const TIndexDefs& Indexes() const noexcept { return indexes_; }
  int32_t RecordSize() const noexcept { return recordSize_; }
  uint16_t CodePage() const noexcept { return codePage_; }

  // ---- Rows
  int32_t RowCount() const noexcept { return static_cast<int32_t>(order_.size()); }
  bool RowExists(TRowId id) const noexcept;
  // The record of a live row, nullptr for a missing one.
  const uint8_t* Row(TRowId id) const noexcept;
  TRowId AppendRow(const uint8_t* record);
  void UpdateRow(TRowId id, const uint8_t* record);
  // Removes the row and the BLOB values it holds.
  void DeleteRow(TRowId id);
  // Appends a row from values in column order (Null or Unassigned: no
  // value; strings in UTF-8, converted to the code page).
  TRowId AppendValues(const std::vector<Variant>& values);
  // The values of a row in column order, for checks.
  std::vector<Variant> RowValues(TRowId id) const;
  uint64_t Version() const noexcept { return version_; }
  int32_t NextAutoInc() noexcept { return ++autoInc_; }

  // Live row ids in physical order (ascending ids) or in an index order.
  const std::vector<TRowId>& PhysicalOrder() const noexcept { return order_; }
  const std::vector<TRowId>& OrderedRows(const TRowOrder& order);
  // Compares two records on the first `columns` key columns of the order
  // (all when -1); ties are not broken by id.
  int32_t CompareKeys(const TRowOrder& order, const uint8_t* a, const uint8_t* b,
                      int32_t columns = -1) const;

  // ---- BLOB store
  uint32_t AddBlob(std::string bytes);
  // The content, nullptr for an id that is not (or no longer) stored.
  const std::string* Blob(uint32_t id) const noexcept;
  void DropBlob(uint32_t id) noexcept;
  size_t BlobCount() const noexcept { return blobs_.size(); }

 private:
  struct TOrderedView {
    uint64_t Version = UINT64_MAX;
    std::vector<TRowId> Ids;
  };
  uint8_t* MutableRow(TRowId id) noexcept;
  void DropRowBlobs(const uint8_t* record) noexcept;
  int32_t CompareColumn(const TMemoryColumn& column, const uint8_t* a, const uint8_t* b,
                        bool caseInsensitive) const;

  uint16_t codePage_;
  std::vector<TMemoryColumn> columns_;
  TIndexDefs indexes_{nullptr};
  int32_t recordSize_ = 0;
  std::vector<uint8_t> rows_;   // slot id-1, recordSize_ bytes each
  std::vector<uint8_t> alive_;  // per slot
  std::vector<TRowId> order_;   // live ids, ascending
  uint64_t version_ = 0;
  int32_t autoInc_ = 0;
  std::map<TRowOrder, TOrderedView> views_;
  std::unordered_map<uint32_t, std::string> blobs_;
  uint32_t nextBlob_ = 0;
};

}  // namespace tk::test
