#pragma once
// Writes the three files of a table in one of the older table formats
// (version bytes 0 to 4: "1.00", "1.02", "1.04", "1.08", "2.00"), byte by
// byte at the offsets those formats use, for the tests of the upgrade. The
// writer shares no code with the upgrade: every offset is spelled out here,
// so a layout mistake on either side shows as a difference.
//
// What the older formats store (everything else as in the current format):
// - field descriptors of 265 bytes (versions 0 to 2) or 768 bytes (3, 4):
//   +0 u16 number; +2 name[30]; +33 description[50]; +84 type; +85 subtype;
//   +86 size; +87 decimals; 265-byte form: +88 u16 offset, +90 required,
//   +92 minimum[50], +143 maximum[50], +194 default[50]; 768-byte form as
//   today (+88 stored size, +89 stored decimals, +90 u16 offset, +92
//   required, +93 the byte after it, +94, +145, +196 the three texts);
// - records: a BLOB field is a null byte and the u32 byte offset of its
//   first block (version 4: then the u32 BLOB id); a BCD field a null byte
//   and an 8-byte integer whose last decimal digit counts the places of the
//   digits before it; the auto-increment field is the record id at 5;
// - the BLOB file: the header's first free block and next block, and each
//   block's prior and next links, are byte offsets into the file;
// - the index file of versions 0 to 2: 2560 bytes read, +0 u32 change
//   counter, +8 version, +13 u8 secondary index count, from +14 count + 1
//   descriptors of 76 bytes (+0 name[30], +31 key size, +32 descending, +33
//   case-insensitive, +34 unique, +35 key field count, +36 16 x u16 field
//   numbers, +68 u32 root page, +72 u32 free-page head); versions 3 and 4
//   have today's 4096-byte header, whose slot 32 may lead to a chain of
//   full-text parameter pages;
// - encrypted tables: the descriptor block of versions 0 to 3 is scrambled
//   only over its length modulo 65536.

#include <cstdint>
#include <string>
#include <vector>

namespace ordo::test {

struct TOldField {
  std::string Name;
  uint8_t Type = 0;
  uint8_t Size = 0;  // strings: declared size
  uint8_t SubType = 0;
  uint8_t Decimals = 0;  // BCD
  bool Required = false;
  uint8_t AfterRequired = 0;  // the byte after the required flag (768-byte form)
  std::string Min = {}, Max = {}, Default = {};
  std::string Description = {};
};

struct TOldIndex {
  std::string Name;
  std::vector<uint16_t> Fields = {};
  uint16_t KeySize = 0;
  bool Unique = false;
  bool Descending = false;
  bool CaseInsensitive = false;
};

// One field value: Null, or Int (integers, booleans, dates, the auto-increment
// record id, BCD as the stored scaled integer), Real (floats) or Bytes
// (strings, BLOB contents).
struct TOldValue {
  bool Null = true;
  int64_t Int = 0;
  double Real = 0;
  std::string Bytes = {};
  static TOldValue Of(int64_t value) { return {false, value, 0, {}}; }
  static TOldValue Real64(double value) { return {false, 0, value, {}}; }
  static TOldValue Text(std::string text) { return {false, 0, 0, std::move(text)}; }
};

struct TOldRecord {
  std::vector<TOldValue> Values;  // one per field
  bool Deleted = false;
  uint32_t RecordId = 0;  // 0: the record's physical number
  // Version 4: the BLOB id of each BLOB field, in field order (0: none).
  std::vector<uint32_t> BlobIds = {};
};

struct TOldTable {
  uint8_t Version = 0;
  std::vector<TOldField> Fields;
  std::vector<TOldIndex> Indexes;  // [0] the primary index, then the secondary ones
  std::vector<TOldRecord> Records;
  uint16_t BlobBlockSize = 0;  // as stored: 0 reads as 512
  bool Encrypted = false;
  std::string Password;
  std::string Description;
  uint16_t LanguageID = 0;
  uint32_t LastRecordId = 0;  // 0: the highest record id
  uint32_t LastBlobId = 0;    // version 4
  uint32_t IndexChangeCount = 7;
  // Versions 3 and 4: full-text parameters stored behind slot 32 (none when
  // StopWords is empty), after TextParamsPage - 1 pages of stale content.
  std::vector<std::string> StopWords;
  uint8_t SpaceChars[32] = {};
  uint8_t IncludeChars[32] = {};
  uint32_t TextParamsPage = 3;
  // Free blocks appended to the BLOB file's free chain.
  uint32_t FreeBlocks = 0;
};

// The stored block size of a table: 0 reads as 512.
uint32_t OldBlockSize(const TOldTable& table);
// Bytes of a field in an old record after its null byte.
uint32_t OldStoredSize(const TOldTable& table, const TOldField& field);

// Writes bytes as the whole content of the file (tests change single bytes
// of the files written here).
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// Writes path + ".DAT", ".IDX" and ".BLB" (the last only with BLOB fields).
void WriteOldFormatTable(const std::string& path, const TOldTable& table);

// The byte offset in the old BLOB file of the first block of each BLOB value,
// in record order then field order (0 for a null or empty value): the
// layout the writer used.
std::vector<uint32_t> OldBlobOffsets(const TOldTable& table);

}  // namespace ordo::test

namespace ordo::test {

// The sample tables of the upgrade tests.
// 1.00: ID (auto-increment), NOMBRE string 20, NOTAS memo, FOTO binary BLOB,
// PRECIO BCD with 2 decimals; three records with BLOB values of one and two
// blocks and a null one; block size stored as 0; one free block.
TOldTable OldTable100();
// 1.08, encrypted with the password "clave": ID and 91 string fields F01..F91
// of 5 characters and CANTIDAD BCD 2; two records; the full-text parameters
// "de", "la" behind slot 32.
TOldTable OldTable108Encrypted();
// 2.00: ID, TITULO string 30, TEXTO memo, IMPORTE BCD 4, with BLOB ids;
// four records, the second deleted; block size 256; two free blocks; the
// full-text parameters "el", "los", "un".
TOldTable OldTable200();

}  // namespace ordo::test
