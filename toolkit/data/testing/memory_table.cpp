/*
 * Stores rows as fixed-size byte records laid end to end, each column being a flag byte (0 for
 * Null) followed by its native value. BLOB columns hold only an id into a separate store. Row ids
 * start at 1 and are not reused: deleting marks the row dead and takes its id out of the list of
 * live rows, but leaves its bytes in place. Each row change raises a version number, which tells
 * OrderedRows when a cached sort is stale. Columns have to be declared before the first row, since
 * they fix the record layout.
 */
#include "toolkit/data/testing/memory_table.h"

#include <algorithm>
#include <cstring>

#include "platform/ascii_case.h"
#include "platform/bcd.h"
#include "platform/code_page.h"
#include "toolkit/data/database_error.h"
#include "toolkit/data/date_time.h"
#include "toolkit/data/messages.h"
#include "toolkit/data/text_utils.h"

namespace tk::test {

namespace {

// Copies the bytes out instead of casting the pointer, because a value follows a one-byte flag and
// may lie at an address not aligned for T.
template <typename T>
T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

// The counterpart of Load, copying for the same alignment reason.
template <typename T>
void Store(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof(T));
}

// Returns -1, 0 or 1. Comparing instead of subtracting avoids overflow with values far apart.
template <typename T>
int32_t Compare3(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

// Lets an order serve as the key of the view cache. All three members take part, so two orders
// share a view only if they sort alike in columns, case and direction.
bool TRowOrder::operator<(const TRowOrder& other) const {
  if (Columns != other.Columns) return Columns < other.Columns;
  if (CaseInsensitive != other.CaseInsensitive) return CaseInsensitive < other.CaseInsensitive;
  return Descending < other.Descending;
}

// ---- Structure ----------------------------------------------------------------

void TMemoryTable::AddField(const std::string& name, TFieldType type, int32_t size, bool required) {
  // A new column would change the record size under existing rows. alive_ is tested as well
  // because deleted rows leave order_ but still occupy bytes.
  if (!order_.empty() || !alive_.empty()) DatabaseError("Columns are declared before rows");
  if (ColumnIndex(name) >= 0) DatabaseErrorFmt(kDuplicateFieldName, {name});
  if (!IsSupportedFieldType(type)) DatabaseErrorFmt(kFieldTypeNotSupported, {name});
  TMemoryColumn column;
  column.Name = name;
  column.DataType = type;
  column.Size = size;
  column.Required = required;
  // Offset points at the flag byte and the value starts one byte later. If the first column is an
  // ftInteger, it has offset 0 and takes 1 + 4 bytes, so the second starts at 5.
  column.Offset = recordSize_;
  column.StorageSize = IsBlobType(type) ? 4 : NativeDataSize(type, size);
  recordSize_ += 1 + column.StorageSize;
  columns_.push_back(column);
}

void TMemoryTable::AddIndex(const std::string& name, const std::string& fields,
                            TIndexOptions options) {
  if (indexes_.IndexOf(name) >= 0) DatabaseErrorFmt(kDuplicateIndexName, {name});
  size_t pos = 0;
  // ExtractFieldName moves pos past each name. All names are checked before the index is added, so
  // an unknown one leaves the list of indexes unchanged. No rows are sorted here; that waits for
  // OrderedRows.
  while (pos < fields.size()) {
    const std::string field = ExtractFieldName(fields, pos);
    if (ColumnIndex(field) < 0) DatabaseErrorFmt(kFieldNotFound, {field});
  }
  indexes_.Add(name, fields, options);
}

// Ignores case and returns -1 for an unknown name.
int32_t TMemoryTable::ColumnIndex(std::string_view name) const noexcept {
  for (size_t i = 0; i < columns_.size(); ++i)
    if (SameText(columns_[i].Name, name)) return static_cast<int32_t>(i);
  return -1;
}

// ---- Rows ---------------------------------------------------------------------

bool TMemoryTable::RowExists(TRowId id) const noexcept {
  // Id 0 names no row, and id n is found at position n - 1.
  return id >= 1 && id <= alive_.size() && alive_[id - 1] != 0;
}

// The pointer leads into rows_, so an AppendRow may invalidate it. Null means the row was deleted
// or never existed.
const uint8_t* TMemoryTable::Row(TRowId id) const noexcept {
  if (!RowExists(id)) return nullptr;
  return rows_.data() + static_cast<size_t>(id - 1) * static_cast<size_t>(recordSize_);
}

uint8_t* TMemoryTable::MutableRow(TRowId id) noexcept {
  return const_cast<uint8_t*>(Row(id));
}

// Takes recordSize_ bytes from outside rows_, since inserting may move that storage. Ids only
// grow, so pushing to the end keeps order_ ascending, which DeleteRow depends on.
TRowId TMemoryTable::AppendRow(const uint8_t* record) {
  const auto id = static_cast<TRowId>(alive_.size() + 1);
  rows_.insert(rows_.end(), record, record + recordSize_);
  alive_.push_back(1);
  order_.push_back(id);
  ++version_;
  return id;
}

void TMemoryTable::UpdateRow(TRowId id, const uint8_t* record) {
  uint8_t* row = MutableRow(id);
  if (row == nullptr) DatabaseError(std::string(kRecordNotFound));
  // memmove allows the caller to pass the stored row itself, changed in place. Only raw bytes are
  // copied: a BLOB id goes along as a number and the BLOB store is not touched.
  std::memmove(row, record, static_cast<size_t>(recordSize_));
  ++version_;
}

void TMemoryTable::DeleteRow(TRowId id) {
  uint8_t* row = MutableRow(id);
  if (row == nullptr) DatabaseError(std::string(kRecordNotFound));
  // The ids of the BLOBs are read from the row, so this comes while it still counts as live.
  DropRowBlobs(row);
  alive_[id - 1] = 0;
  // A binary search works because order_ is ascending, and the id is sure to be there because
  // MutableRow found the row.
  order_.erase(std::lower_bound(order_.begin(), order_.end(), id));
  ++version_;
}

void TMemoryTable::DropRowBlobs(const uint8_t* record) noexcept {
  for (const auto& column : columns_) {
    // A Null column holds no BLOB id worth reading.
    if (!IsBlobType(column.DataType) || record[column.Offset] == 0) continue;
    DropBlob(Load<uint32_t>(record + column.Offset + 1));
  }
}

// Values are matched to columns by position, and missing ones at the end count as clear. The
// record starts zeroed, so a skipped column is Null and a short text or byte value is padded with
// zeros.
TRowId TMemoryTable::AppendValues(const std::vector<Variant>& values) {
  std::vector<uint8_t> record(static_cast<size_t>(recordSize_), 0);
  const platform::TCodePage& page = platform::TCodePage::Get(codePage_);
  for (size_t i = 0; i < columns_.size(); ++i) {
    const TMemoryColumn& column = columns_[i];
    const Variant value = i < values.size() ? values[i] : Variant();
    uint8_t* p = record.data() + column.Offset + 1;
    if (value.IsClear()) {
      // A clear value leaves the flag at 0, except in an ftAutoInc column, which draws the next
      // number.
      if (column.DataType != ftAutoInc) continue;
      Store<int32_t>(p, NextAutoInc());
      record[column.Offset] = 1;
      continue;
    }
    record[column.Offset] = 1;
    switch (column.DataType) {
      case ftString:
      case ftFixedChar: {
        std::string bytes = page.FromUtf8(value.AsString());
        // The cut comes after the conversion, so Size limits bytes in the table's code page, not
        // UTF-8 bytes.
        bytes.resize(std::min<size_t>(bytes.size(), static_cast<size_t>(column.Size)));
        std::memcpy(p, bytes.data(), bytes.size());
        break;
      }
      case ftSmallint:
        Store<int16_t>(p, static_cast<int16_t>(value.AsInteger()));
        break;
      case ftWord:
        Store<uint16_t>(p, static_cast<uint16_t>(value.AsInteger()));
        break;
      case ftInteger:
        Store<int32_t>(p, value.AsInteger());
        break;
      case ftAutoInc: {
        const int32_t v = value.AsInteger();
        // Keeps the counter from falling behind explicit values: at 5, a given 9 raises it to 9,
        // while a given 3 leaves it at 5.
        autoInc_ = std::max(autoInc_, v);
        Store<int32_t>(p, v);
        break;
      }
      case ftLargeint:
        Store<int64_t>(p, value.AsInt64());
        break;
      case ftFloat:
      case ftCurrency:
        Store<double>(p, value.AsFloat());
        break;
      case ftBCD: {
        platform::TBCD bcd;
        platform::CurrencyToBCD(static_cast<uint8_t>(column.Size), bcd, value.AsCurrency());
        std::memcpy(p, &bcd, sizeof(bcd));
        break;
      }
      case ftBoolean:
        Store<uint16_t>(p, value.AsBoolean() ? 1 : 0);
        break;
      case ftDate:
        // A date keeps only the day number and a time only the milliseconds within the day;
        // ftDateTime joins both into one count of milliseconds held as a double.
        Store<int32_t>(p, DateTimeToTimeStamp(value.AsDateTime()).Date);
        break;
      case ftTime:
        Store<int32_t>(p, DateTimeToTimeStamp(value.AsDateTime()).Time);
        break;
      case ftDateTime:
        Store<double>(p, TimeStampToMSecs(DateTimeToTimeStamp(value.AsDateTime())));
        break;
      case ftBytes:
      case ftVarBytes: {
        const std::string bytes = value.AsString();
        std::memcpy(p, bytes.data(),
                    std::min<size_t>(bytes.size(), static_cast<size_t>(column.Size)));
        break;
      }
      default: {  // BLOB types
        // Memo text is converted to the table's code page; other BLOB types are stored byte for
        // byte.
        const bool text = column.DataType == ftMemo || column.DataType == ftFmtMemo;
        Store<uint32_t>(p, AddBlob(text ? page.FromUtf8(value.AsString()) : value.AsString()));
        break;
      }
    }
  }
  return AppendRow(record.data());
}

// Reverses AppendValues, giving one value per column in the order of declaration, with text back
// in UTF-8.
std::vector<Variant> TMemoryTable::RowValues(TRowId id) const {
  const uint8_t* row = Row(id);
  if (row == nullptr) DatabaseError(std::string(kRecordNotFound));
  const platform::TCodePage& page = platform::TCodePage::Get(codePage_);
  std::vector<Variant> values;
  for (const auto& column : columns_) {
    const uint8_t* p = row + column.Offset + 1;
    if (row[column.Offset] == 0) {
      values.push_back(Variant::Null());
      continue;
    }
    switch (column.DataType) {
      case ftString:
      case ftFixedChar: {
        // The length is bounded by StorageSize, so a value that fills the column without a
        // terminator does not run into the next one.
        const auto* text = reinterpret_cast<const char*>(p);
        values.emplace_back(page.ToUtf8(
            std::string_view(text, strnlen(text, static_cast<size_t>(column.StorageSize)))));
        break;
      }
      case ftSmallint:
        values.emplace_back(Load<int16_t>(p));
        break;
      case ftWord:
        // Widened to 32 bits so that values above 32767 stay positive.
        values.emplace_back(static_cast<int32_t>(Load<uint16_t>(p)));
        break;
      case ftInteger:
      case ftAutoInc:
        values.emplace_back(Load<int32_t>(p));
        break;
      case ftLargeint:
        values.emplace_back(Load<int64_t>(p));
        break;
      case ftFloat:
      case ftCurrency:
        values.emplace_back(Load<double>(p));
        break;
      case ftBCD: {
        platform::TBCD bcd;
        std::memcpy(&bcd, p, sizeof(bcd));
        values.push_back(Variant::Currency(platform::BCDToCurrency(bcd)));
        break;
      }
      case ftBoolean:
        values.emplace_back(Load<uint16_t>(p) != 0);
        break;
      case ftDate:
        values.push_back(Variant::DateTime(TimeStampToDateTime({0, Load<int32_t>(p)})));
        break;
      case ftTime:
        // A time becomes a fraction of a day: 43200000 milliseconds give 0.5, which is noon.
        values.push_back(Variant::DateTime(static_cast<double>(Load<int32_t>(p)) / kMSecsPerDay));
        break;
      case ftDateTime:
        values.push_back(Variant::DateTime(TimeStampToDateTime(MSecsToTimeStamp(Load<double>(p)))));
        break;
      case ftBytes:
      case ftVarBytes:
        // The full storage size is returned, so a value stored shorter comes back with its zero
        // padding.
        values.emplace_back(
            std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(column.StorageSize)));
        break;
      default: {
        const std::string* blob = Blob(Load<uint32_t>(p));
        // An id the store doesn't know reads as an empty value, not as an error.
        const std::string bytes = blob != nullptr ? *blob : std::string();
        const bool text = column.DataType == ftMemo || column.DataType == ftFmtMemo;
        values.emplace_back(text ? page.ToUtf8(bytes) : bytes);
        break;
      }
    }
  }
  return values;
}

// ---- Orders -------------------------------------------------------------------

int32_t TMemoryTable::CompareColumn(const TMemoryColumn& column, const uint8_t* a, const uint8_t* b,
                                    bool caseInsensitive) const {
  const bool hasA = a[column.Offset] != 0;
  const bool hasB = b[column.Offset] != 0;
  // Null sorts before a value, and two Nulls are equal.
  if (!hasA || !hasB) return Compare3(hasA, hasB);
  const uint8_t* pa = a + column.Offset + 1;
  const uint8_t* pb = b + column.Offset + 1;
  switch (column.DataType) {
    case ftString:
    case ftFixedChar: {
      const auto* sa = reinterpret_cast<const char*>(pa);
      const auto* sb = reinterpret_cast<const char*>(pb);
      const size_t la = strnlen(sa, static_cast<size_t>(column.StorageSize));
      const size_t lb = strnlen(sb, static_cast<size_t>(column.StorageSize));
      for (size_t i = 0; i < std::min(la, lb); ++i) {
        char ca = sa[i];
        char cb = sb[i];
        if (caseInsensitive) {
          // Only ASCII letters are folded, so accented letters still differ by case.
          ca = platform::AsciiUpper(ca);
          cb = platform::AsciiUpper(cb);
        }
        // Compared as unsigned bytes, so that characters above 127 come after ASCII whether or not
        // char is signed.
        if (ca != cb) return Compare3(static_cast<uint8_t>(ca), static_cast<uint8_t>(cb));
      }
      // When one text begins the other, the shorter comes first: "Tema 1" before "Tema 10".
      return Compare3(la, lb);
    }
    case ftSmallint:
      return Compare3(Load<int16_t>(pa), Load<int16_t>(pb));
    case ftWord:
    case ftBoolean:
      return Compare3(Load<uint16_t>(pa), Load<uint16_t>(pb));
    case ftInteger:
    case ftAutoInc:
    case ftDate:
    case ftTime:
      return Compare3(Load<int32_t>(pa), Load<int32_t>(pb));
    case ftLargeint:
      return Compare3(Load<int64_t>(pa), Load<int64_t>(pb));
    case ftFloat:
    case ftCurrency:
    case ftDateTime:
      return Compare3(Load<double>(pa), Load<double>(pb));
    case ftBCD: {
      platform::TBCD x;
      platform::TBCD y;
      std::memcpy(&x, pa, sizeof(x));
      std::memcpy(&y, pb, sizeof(y));
      return Compare3(platform::BCDToCurrency(x), platform::BCDToCurrency(y));
    }
    case ftBytes:
    case ftVarBytes: {
      const int c = std::memcmp(pa, pb, static_cast<size_t>(column.StorageSize));
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    default:
      return 0;  // BLOB values do not order rows
  }
}

int32_t TMemoryTable::CompareKeys(const TRowOrder& order, const uint8_t* a, const uint8_t* b,
                                  int32_t columns) const {
  // A negative count compares the whole key. A smaller count compares only its leading columns, so
  // rows can be matched on part of an index; zero makes any two rows equal.
  const size_t count = columns < 0 ? order.Columns.size()
                                   : std::min(order.Columns.size(), static_cast<size_t>(columns));
  for (size_t i = 0; i < count; ++i) {
    const int32_t c =
        CompareColumn(columns_[static_cast<size_t>(order.Columns[i])], a, b, order.CaseInsensitive);
    // Descending reverses each column alike, which also puts Nulls last.
    if (c != 0) return order.Descending ? -c : c;
  }
  return 0;
}

const std::vector<TRowId>& TMemoryTable::OrderedRows(const TRowOrder& order) {
  // Without sort columns the live ids already stand in the order of adding, so nothing is cached.
  if (order.Columns.empty()) return order_;
  TOrderedView& view = views_[order];
  if (view.Version != version_) {
    // Starts from the order of adding, and the stable sort keeps it for equal keys: rows 1, 3 and
    // 6 of one topic stay in that sequence.
    view.Ids = order_;
    std::stable_sort(view.Ids.begin(), view.Ids.end(),
                     [&](TRowId x, TRowId y) { return CompareKeys(order, Row(x), Row(y)) < 0; });
    view.Version = version_;
  }
  // The caller gets a reference to the cached list, whose contents are replaced when the same
  // order is asked for after a row change.
  return view.Ids;
}

// ---- BLOB store ---------------------------------------------------------------

uint32_t TMemoryTable::AddBlob(std::string bytes) {
  // Ids count upwards and are not handed out again after a drop, so an old id can't come to mean a
  // newer BLOB.
  const uint32_t id = ++nextBlob_;
  blobs_.emplace(id, std::move(bytes));
  return id;
}

// The pointer refers to the stored bytes themselves and must not be used after the BLOB is
// dropped.
const std::string* TMemoryTable::Blob(uint32_t id) const noexcept {
  const auto it = blobs_.find(id);
  return it == blobs_.end() ? nullptr : &it->second;
}

// Dropping an id that isn't in the store does nothing.
void TMemoryTable::DropBlob(uint32_t id) noexcept {
  blobs_.erase(id);
}

}  // namespace tk::test
