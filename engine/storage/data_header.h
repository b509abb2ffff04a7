#pragma once
// The stored layout of a table's ".DAT" file: the 127-byte header, the
// 768-byte field descriptors after it, the fixed-size records after those,
// the lock bytes beyond the end of the file and the file's limits.
//
// File layout: header at 0; F descriptors at 127, field 1 first; record n
// (n >= 1) at 127 + 768 F + (n - 1) R. Every integer is little-endian with no
// padding; TDataHeader is an exact image of the stored bytes (alignment 1,
// every offset checked below), so it is read and written as 127 bytes.
//
// Record layout: state byte (0 active, 1 deleted); u32 at 1 = the record's
// own number when active, the next deleted record when deleted; u32 record
// id at 5; then each stored field as a null byte plus its stored bytes, in
// field order from offset 9. The auto-increment field (integer, subtype 29)
// is the record id at 5 and takes no room; computed fields take no room.
//
// Nothing read from a file is trusted: DataHeaderFault and
// FieldDescriptorFault check every length, count and offset before use.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "engine/files/field_types.h"

namespace ordo {

inline constexpr uint32_t kDataHeaderSize = 127;
inline constexpr uint32_t kFieldDescriptorSize = 768;
inline constexpr uint32_t kRecordHeaderSize = 9;
inline constexpr uint8_t kDataFileVersion = 5;
inline constexpr int64_t kEngineVersion = 31500;
inline constexpr uint16_t kMaxFieldCount = 1024;
inline constexpr uint16_t kMaxBlobFieldCount = 128;
inline constexpr uint32_t kMaxRecordSize = 65535;
inline constexpr uint32_t kMaxRecordCount = 200000000;
inline constexpr uint64_t kRecordEndLimit = 4000000001ULL;  // every record ends below it
inline constexpr uint32_t kMaxCounterId = 0x7FFFFFFF;       // record and BLOB ids
inline constexpr uint32_t kDefaultBlobBlockSize = 512;      // stored as 0
inline constexpr uint32_t kMinBlobBlockSize = 64;
inline constexpr uint32_t kMaxBlobBlockSize = 65535;
inline constexpr double kUpdateTimeDelta = 693594.0;  // subtracted from the day count
inline constexpr size_t kMaxDescriptionLength = 50;
inline constexpr size_t kMaxPasswordLength = 15;
inline constexpr uint16_t kRecordIdOffset = 5;

// Lock bytes (absolute positions, beyond the end of every data file).
inline constexpr uint64_t kWriteLockPosition = 0xFFFFFFFFULL;
constexpr uint64_t RecordLockPosition(uint32_t recordNumber) {
  return 0xFFFFFFFEULL - recordNumber;
}

// Record states.
inline constexpr uint8_t rsActive = 0;
inline constexpr uint8_t rsDeleted = 1;

// The stored 127-byte header of a data file.
struct TDataHeader {
  TLeU32 ChangeCount;            // +0   + 1 per header write and per marked change
  TLeU32 BlobBlockSize;          // +4   0 = 512
  uint8_t Version;               // +8   5
  TLeU32 FirstFreeRecord;        // +9   head of the deleted-record chain, 0 = empty
  TLeU32 NextRecordNumber;       // +13  1 in an empty table
  TLeU32 LastRecordID;           // +17
  TLeU16 RecordSize;             // +21  R
  TLeU16 FieldCount;             // +23  F
  TLeU16 BlobFieldCount;         // +25
  uint8_t LastUpdate[8];         // +27  float64: days since 1899-12-30 minus 693594.0
  TShortString<50> Description;  // +35 characters scrambled when encrypted
  uint8_t Encrypted;             // +86
  TShortString<15> Password;     // +87  characters scrambled; empty for a plain table
  TLeU16 LanguageID;             // +103
  TLeU16 SortID;                 // +105
  TLeU16 UserMajorVersion;       // +107
  TLeU16 UserMinorVersion;       // +109
  uint8_t HeaderChanged;         // +111 the writer's header-changed flag
  TLeU32 LastBlobID;             // +112
  TLeI64 EngineVersion;          // +116 31500
  TLeU16 Reserved1;              // +124 carried through every write
  uint8_t Reserved2;             // +126 carried through every write

  double GetLastUpdate() const {
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | LastUpdate[i];
    return std::bit_cast<double>(bits);
  }
  void SetLastUpdate(double value) {
    uint64_t bits = std::bit_cast<uint64_t>(value);
    for (int i = 0; i < 8; ++i) {
      LastUpdate[i] = static_cast<uint8_t>(bits & 0xFF);
      bits >>= 8;
    }
  }
};
static_assert(sizeof(TDataHeader) == kDataHeaderSize);
static_assert(alignof(TDataHeader) == 1);
static_assert(std::is_trivially_copyable_v<TDataHeader>);
static_assert(offsetof(TDataHeader, BlobBlockSize) == 4);
static_assert(offsetof(TDataHeader, Version) == 8);
static_assert(offsetof(TDataHeader, FirstFreeRecord) == 9);
static_assert(offsetof(TDataHeader, NextRecordNumber) == 13);
static_assert(offsetof(TDataHeader, LastRecordID) == 17);
static_assert(offsetof(TDataHeader, RecordSize) == 21);
static_assert(offsetof(TDataHeader, FieldCount) == 23);
static_assert(offsetof(TDataHeader, BlobFieldCount) == 25);
static_assert(offsetof(TDataHeader, LastUpdate) == 27);
static_assert(offsetof(TDataHeader, Description) == 35);
static_assert(offsetof(TDataHeader, Encrypted) == 86);
static_assert(offsetof(TDataHeader, Password) == 87);
static_assert(offsetof(TDataHeader, LanguageID) == 103);
static_assert(offsetof(TDataHeader, SortID) == 105);
static_assert(offsetof(TDataHeader, UserMajorVersion) == 107);
static_assert(offsetof(TDataHeader, UserMinorVersion) == 109);
static_assert(offsetof(TDataHeader, HeaderChanged) == 111);
static_assert(offsetof(TDataHeader, LastBlobID) == 112);
static_assert(offsetof(TDataHeader, EngineVersion) == 116);
static_assert(offsetof(TDataHeader, Reserved1) == 124);
static_assert(offsetof(TDataHeader, Reserved2) == 126);

// File position of the descriptor area's end, i.e. of record 1.
constexpr uint64_t FirstRecordPosition(uint32_t fieldCount) {
  return kDataHeaderSize + uint64_t(kFieldDescriptorSize) * fieldCount;
}
// File position of record n (n >= 1).
constexpr uint64_t RecordPosition(uint32_t fieldCount, uint32_t recordSize, uint32_t n) {
  return FirstRecordPosition(fieldCount) + uint64_t(n - 1) * recordSize;
}
// Whether record n may be appended: n < 200000001 and the record ends below
// position 4000000001.
constexpr bool RecordFitsLimits(uint32_t fieldCount, uint32_t recordSize, uint32_t n) {
  return n >= 1 && n <= kMaxRecordCount &&
         FirstRecordPosition(fieldCount) + uint64_t(n) * recordSize < kRecordEndLimit;
}

// Fields that take room in stored records: all but the auto-increment field
// and computed fields.
bool IsStoredField(const TFieldDescriptor& field);
bool IsAutoIncField(const TFieldDescriptor& field);
// R = 9 + the sum of (stored size + 1) over the stored fields.
uint64_t ComputeRecordSize(std::span<const TFieldDescriptor> fields);

// What is wrong with a header read from a file, or nullptr when it is sound:
// field count at most 1024, BLOB field count at most 128, record size at
// least 9, next record number at least 1 and within the record limit, the
// free-chain head below the next record number, the BLOB block size 0 (512)
// or 64 .. 65535, the two strings within their capacities.
const char* DataHeaderFault(const TDataHeader& header);
// What is wrong with the descriptors of a sound header, or nullptr: every
// field typed, strings within capacity, stored sizes as the types give them,
// stored fields laid out from offset 9 in field order and ending exactly at
// R, the auto-increment field at offset 5, the BLOB field count equal to the
// number of BLOB fields.
const char* FieldDescriptorFault(const TDataHeader& header,
                                 std::span<const TFieldDescriptor> fields);

}  // namespace ordo
