/*
 * Derives a record's size from its field descriptors and checks a table's header and descriptors
 * against the layout and file limits. The two fault functions return the first problem found as a
 * fixed message, or nullptr. DataHeaderFault comes first, because FieldDescriptorFault measures
 * the descriptors against the header's counts and record size without checking those limits again.
 */
#include "engine/storage/data_header.h"

namespace ordo {

bool IsAutoIncField(const TFieldDescriptor& field) {
  return field.FieldType == eftInteger && field.SubType == efsAutoInc;
}

bool IsStoredField(const TFieldDescriptor& field) {
  return !IsAutoIncField(field) && field.Computed == 0;
}

uint64_t ComputeRecordSize(std::span<const TFieldDescriptor> fields) {
  uint64_t size = kRecordHeaderSize;
  for (const TFieldDescriptor& field : fields) {
    if (IsStoredField(field)) size += uint64_t(field.PhysicalSize) + 1;
  }
  return size;
}

const char* DataHeaderFault(const TDataHeader& header) {
  const uint32_t fieldCount = header.FieldCount;
  const uint32_t recordSize = header.RecordSize;
  const uint32_t next = header.NextRecordNumber;
  if (fieldCount > kMaxFieldCount) return "too many fields";
  if (header.BlobFieldCount > kMaxBlobFieldCount) return "too many BLOB fields";
  if (header.BlobFieldCount > fieldCount) return "BLOB field count above the field count";
  if (recordSize < kRecordHeaderSize) return "record size below the record header";
  if (next < 1 || next > kMaxRecordCount + 1) return "next record number out of range";
  // Skipped for an empty table: next is 1, and RecordFitsLimits refuses record 0.
  if (next > 1 && !RecordFitsLimits(fieldCount, recordSize, next - 1)) {
    return "records beyond the file limit";
  }
  // Zero, the empty chain, passes because next is at least 1 here. An empty table can hold no
  // other head.
  if (header.FirstFreeRecord >= next) return "free chain head beyond the last record";
  const uint32_t blockSize = header.BlobBlockSize;
  if (blockSize != 0 && (blockSize < kMinBlobBlockSize || blockSize > kMaxBlobBlockSize)) {
    return "BLOB block size out of range";
  }
  if (header.Description.Length > kMaxDescriptionLength) return "description too long";
  if (header.Password.Length > kMaxPasswordLength) return "password too long";
  return nullptr;
}

namespace {

// N is deduced from each string's capacity, so one call form serves fields of different lengths.
template <size_t N>
bool LengthFits(const TShortString<N>& text) {
  return text.Length <= N;
}

}  // namespace

const char* FieldDescriptorFault(const TDataHeader& header,
                                 std::span<const TFieldDescriptor> fields) {
  if (fields.size() != header.FieldCount) return "descriptor count differs from the field count";
  // Running offset where the next stored field must begin. In 64 bits, the sum cannot wrap.
  uint64_t offset = kRecordHeaderSize;
  uint32_t blobFields = 0;
  for (const TFieldDescriptor& field : fields) {
    if (field.FieldType == eftUnknown) return "field without a type";
    if (!LengthFits(field.Name) || !LengthFits(field.Description) || !LengthFits(field.MinValue) ||
        !LengthFits(field.MaxValue) || !LengthFits(field.DefaultValue)) {
      return "field text too long";
    }
    if (field.PhysicalSize != StoredSizeOfType(field.FieldType, field.DeclaredSize)) {
      return "stored size differs from the field type";
    }
    // Counted before the skips below, so a computed BLOB field counts too.
    if (field.FieldType == eftBlob) ++blobFields;
    if (IsAutoIncField(field)) {
      if (field.Offset != kRecordIdOffset) return "auto-increment field not at the record id";
      continue;
    }
    if (field.Computed != 0) continue;
    if (field.Offset != offset) return "field offset out of order";
    // A string with stored size 11 at offset 9 moves this to 21, the extra byte being its null
    // byte.
    offset += uint64_t(field.PhysicalSize) + 1;
  }
  if (offset != header.RecordSize) return "fields do not fill the record";
  if (blobFields != header.BlobFieldCount) return "BLOB field count differs from the BLOB fields";
  return nullptr;
}

}  // namespace ordo
