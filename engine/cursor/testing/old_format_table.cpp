/*
 * Builds the data, index and BLOB files of an older-format table as byte vectors in memory and
 * writes them out, then defines three sample tables to feed it. WriteOldFormatTable calls one
 * builder per file; each fills a zeroed or marker-filled vector at fixed offsets and scrambles it
 * last, when the plain bytes are complete. The files are tied together by the BLOB block
 * positions: OldBlobOffsets computes them for the data file, and the BLOB builder must lay out its
 * blocks in the same order and with the same rounding. Input that doesn't fit a format, such as an
 * unsupported field type or an overlong text, throws.
 */
#include "engine/cursor/testing/old_format_table.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "engine/files/scrambler.h"

namespace ordo::test {

namespace {

// The type byte stored in the field descriptor. The same codes choose a field's width in
// OldStoredSize and its encoding in DataFileBytes, so a new type needs a case in both.
constexpr uint8_t kTypeString = 1, kTypeBlob = 3, kTypeBoolean = 4, kTypeSmallInt = 5,
                  kTypeInteger = 6, kTypeFloat = 7, kTypeBCD = 8, kTypeDate = 2;
constexpr uint8_t kSubTypeAutoInc = 29;

using TBytes = std::vector<uint8_t>;

// Goes through at(), as PutLe does, so an offset outside the buffer throws instead of corrupting
// memory.
void Put8(TBytes& b, size_t at, uint64_t v) {
  b.at(at) = static_cast<uint8_t>(v);
}
// Low byte first, whatever the host's byte order. Negative numbers arrive converted to uint64_t,
// so their low bytes are the two's complement form at any width: -2 in two bytes is FE FF.
void PutLe(TBytes& b, size_t at, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}
void Put16(TBytes& b, size_t at, uint64_t v) {
  PutLe(b, at, v, 2);
}
void Put32(TBytes& b, size_t at, uint64_t v) {
  PutLe(b, at, v, 4);
}
void Put64(TBytes& b, size_t at, uint64_t v) {
  PutLe(b, at, v, 8);
}
// A short string of the given capacity: length byte, characters.
void PutShort(TBytes& b, size_t at, size_t capacity, const std::string& text) {
  // The length byte isn't part of the capacity: a text of capacity 50 at 35 occupies 35 to 85, and
  // the next item starts at 86. Unused characters keep what the buffer held.
  if (text.size() > capacity) throw std::invalid_argument("text too long: " + text);
  Put8(b, at, text.size());
  std::memcpy(b.data() + at + 1, text.data(), text.size());
}
// Works in place and passes the same start value on each call, so the ranges callers choose are
// part of the format: a record, an index page or a block header is one call of its own.
void Scramble(TBytes& b, size_t at, size_t count) {
  ScrambleBuffer(b.data() + at, count, kTableScrambleStart);
}
void WriteFile(const std::string& name, const TBytes& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // One check covers both steps: a stream that failed to open also fails the write.
  if (!out) throw std::runtime_error("cannot write " + name);
}

bool IsAutoInc(const TOldField& f) {
  return f.Type == kTypeInteger && f.SubType == kSubTypeAutoInc;
}

// Ids default to the physical number counted from 1, so the record at index 2 gets id 3. The
// header's last id and the record itself both use this, which keeps them in agreement.
uint32_t RecordIdOf(const TOldRecord& record, size_t index) {
  return record.RecordId != 0 ? record.RecordId : static_cast<uint32_t>(index + 1);
}

uint16_t BlobFieldCount(const TOldTable& table) {
  return static_cast<uint16_t>(
      std::count_if(table.Fields.begin(), table.Fields.end(),
                    [](const TOldField& f) { return f.Type == kTypeBlob; }));
}

// Old record offsets of the fields (5 for the auto-increment field) and the
// record size.
std::vector<uint32_t> OldOffsets(const TOldTable& table, uint32_t& recordSize) {
  std::vector<uint32_t> offsets;
  // Fields start after the deleted byte at 0, the u32 at 1 and the record id at 5. Each further
  // field takes a null byte plus its stored size. For OldTable100: NOMBRE at 9 (1 + 21), NOTAS at
  // 31 (1 + 4), FOTO at 36, PRECIO at 41 (1 + 8), record size 50.
  uint32_t at = 9;
  for (const TOldField& field : table.Fields) {
    if (IsAutoInc(field)) {
      offsets.push_back(5);
      continue;
    }
    offsets.push_back(at);
    at += 1 + OldStoredSize(table, field);
  }
  recordSize = at;
  return offsets;
}

}  // namespace

uint32_t OldBlockSize(const TOldTable& table) {
  return table.BlobBlockSize == 0 ? 512 : table.BlobBlockSize;
}

uint32_t OldStoredSize(const TOldTable& table, const TOldField& field) {
  switch (field.Type) {
    case kTypeString:
      // One byte more than the declared size. A value is at most Size long, so the last byte stays
      // zero.
      return field.Size + 1u;
    case kTypeBlob:
      // The u32 block offset, followed in version 4 by the u32 BLOB id.
      return table.Version == 4 ? 8 : 4;
    case kTypeBCD:
      return 8;
    case kTypeBoolean:
    case kTypeSmallInt:
      return 2;
    case kTypeDate:
    case kTypeInteger:
      return 4;
    case kTypeFloat:
      return 8;
    default:
      throw std::invalid_argument("field type not written by the old-format writer");
  }
}

std::vector<uint32_t> OldBlobOffsets(const TOldTable& table) {
  const uint32_t blockSize = OldBlockSize(table);
  std::vector<uint32_t> offsets;
  // Blocks are numbered from 1 and the first one follows the 512-byte file header. For OldTable200
  // (256-byte blocks) the 600-byte text takes blocks 1 to 3 at 512, and "corto" starts block 4 at
  // 512 + 3 * 256 = 1280.
  uint32_t nextBlock = 1;
  for (const TOldRecord& record : table.Records) {
    for (size_t f = 0; f < table.Fields.size(); ++f) {
      if (table.Fields[f].Type != kTypeBlob) continue;
      const TOldValue& value = record.Values.at(f);
      if (value.Null || value.Bytes.empty()) {
        // Values without blocks still get an entry, because DataFileBytes takes one entry per BLOB
        // field, null or not. Deleted records are counted too.
        offsets.push_back(0);
        continue;
      }
      offsets.push_back(512 + (nextBlock - 1) * blockSize);
      // 18 bytes of each block are its header. The division rounds up: with 512-byte blocks, 494
      // bytes fill exactly one block and 700 need two.
      const uint32_t perBlock = blockSize - 18;
      nextBlock += static_cast<uint32_t>((value.Bytes.size() + perBlock - 1) / perBlock);
    }
  }
  return offsets;
}

namespace {

TBytes DataFileBytes(const TOldTable& table) {
  const bool wide = table.Version >= 3;
  const uint32_t descriptorSize = wide ? 768 : 265;
  const uint32_t fieldCount = static_cast<uint32_t>(table.Fields.size());
  uint32_t recordSize = 0;
  const std::vector<uint32_t> offsets = OldOffsets(table, recordSize);
  const uint32_t recordCount = static_cast<uint32_t>(table.Records.size());
  // Records follow the 127-byte header and the descriptors. The buffer has its final size from the
  // start and is zeroed, so whatever isn't written below, such as a null field, reads as zero.
  const size_t firstRecord = 127 + size_t(descriptorSize) * fieldCount;
  TBytes b(firstRecord + size_t(recordSize) * recordCount, 0);

  // Header (the same 127 bytes in every format).
  uint32_t lastId = table.LastRecordId;
  uint32_t firstFree = 0;
  for (size_t i = 0; i < table.Records.size(); ++i) {
    // table.LastRecordId is only a lower bound: OldTable200 keeps its 12 over the highest id 9,
    // while a 0 gives way to the highest record id.
    lastId = std::max(lastId, RecordIdOf(table.Records[i], i));
  }
  // The deleted-record chain runs from the last deleted record downwards.
  for (size_t i = 0; i < table.Records.size(); ++i) {
    if (table.Records[i].Deleted) firstFree = static_cast<uint32_t>(i + 1);
  }
  Put32(b, 0, 3);
  // Stored as given, so a 0 stays 0 in the file even though the blocks are laid out as 512 bytes.
  Put32(b, 4, table.BlobBlockSize);
  Put8(b, 8, table.Version);
  Put32(b, 9, firstFree);
  Put32(b, 13, recordCount + 1);
  Put32(b, 17, lastId);
  Put16(b, 21, recordSize);
  Put16(b, 23, fieldCount);
  Put16(b, 25, BlobFieldCount(table));
  // The bit pattern of a double; PutLe takes integers only.
  Put64(b, 27, std::bit_cast<uint64_t>(37000.5 - 693594.0));
  PutShort(b, 35, 50, table.Description);
  Put8(b, 86, table.Encrypted ? 1 : 0);
  PutShort(b, 87, 15, table.Password);
  // Only the characters are scrambled, with their own start value. The length bytes at 35 and 87
  // stay plain, as do the unused characters: "Cifrada" scrambles 36 to 42.
  if (table.Encrypted) {
    ScrambleBuffer(b.data() + 36, table.Description.size(), kHeaderTextScrambleStart);
    ScrambleBuffer(b.data() + 88, table.Password.size(), kHeaderTextScrambleStart);
  }
  Put16(b, 103, table.LanguageID);
  Put32(b, 112, table.Version == 4 ? table.LastBlobId : 0);
  Put64(b, 116, 20000 + table.Version * 1000);

  // Field descriptors.
  for (uint32_t i = 0; i < fieldCount; ++i) {
    const TOldField& f = table.Fields[i];
    const size_t at = 127 + size_t(i) * descriptorSize;
    Put16(b, at + 0, i + 1);
    PutShort(b, at + 2, 30, f.Name);
    PutShort(b, at + 33, 50, f.Description);
    Put8(b, at + 84, f.Type);
    Put8(b, at + 85, f.SubType);
    Put8(b, at + 86, f.Size);
    Put8(b, at + 87, f.Decimals);
    if (!wide) {
      // For the auto-increment field this is 5, the place of the record id.
      Put16(b, at + 88, offsets[i]);
      Put8(b, at + 90, f.Required ? 1 : 0);
      Put8(b, at + 91, 0xAB);  // not read
      PutShort(b, at + 92, 50, f.Min);
      PutShort(b, at + 143, 50, f.Max);
      PutShort(b, at + 194, 50, f.Default);
      for (size_t k = 245; k < 265; ++k) Put8(b, at + k, 0xCD);  // not read
    } else {
      // The auto-increment field has no room of its own in the record, so its stored size is 0.
      Put8(b, at + 88, IsAutoInc(f) ? 0 : OldStoredSize(table, f));
      Put8(b, at + 89, f.Decimals);
      Put16(b, at + 90, offsets[i]);
      Put8(b, at + 92, f.Required ? 1 : 0);
      Put8(b, at + 93, f.AfterRequired);
      PutShort(b, at + 94, 50, f.Min);
      PutShort(b, at + 145, 50, f.Max);
      PutShort(b, at + 196, 50, f.Default);
    }
  }
  if (table.Encrypted) {
    const size_t length = size_t(descriptorSize) * fieldCount;
    // In OldTable108Encrypted, 93 descriptors of 768 bytes make 71424 bytes, and 71424 % 65536
    // leaves only the first 5888 scrambled; the rest stays plain. Version 4 scrambles the full
    // length.
    Scramble(b, 127, table.Version <= 3 ? length % 65536 : length);
  }

  // Records.
  const std::vector<uint32_t> blobOffsets = OldBlobOffsets(table);
  // Runs across all records and advances once per BLOB field, in step with the order of
  // OldBlobOffsets.
  size_t blobIndex = 0;
  uint32_t nextDeleted = 0;
  for (uint32_t r = 0; r < recordCount; ++r) {
    const TOldRecord& record = table.Records[r];
    const size_t at = firstRecord + size_t(r) * recordSize;
    Put8(b, at, record.Deleted ? 1 : 0);
    // A deleted record holds the number of the deleted record before it, 0 for the first; other
    // records hold their own number. With records 2 and 5 deleted, the header points to 5, record
    // 5 to 2, and record 2 holds 0.
    Put32(b, at + 1, record.Deleted ? nextDeleted : r + 1);
    if (record.Deleted) nextDeleted = r + 1;
    Put32(b, at + 5, RecordIdOf(record, r));
    size_t blobField = 0;
    for (size_t f = 0; f < table.Fields.size(); ++f) {
      const TOldField& field = table.Fields[f];
      // The value is the record id written above. Its entry in Values is ignored but must be
      // there, since the values are looked up by field position.
      if (IsAutoInc(field)) continue;
      const TOldValue& value = record.Values.at(f);
      const size_t v = at + offsets[f];
      if (field.Type == kTypeBlob) {
        const uint32_t offset = blobOffsets.at(blobIndex++);
        // An empty value that isn't null differs from a null one only by this flag; both have
        // offset 0.
        Put8(b, v, value.Null ? 0 : 1);
        Put32(b, v + 1, offset);
        if (table.Version == 4) {
          // A record that lists fewer ids than it has BLOB fields gets 0 for the others.
          Put32(b, v + 5, blobField < record.BlobIds.size() ? record.BlobIds[blobField] : 0);
        }
        ++blobField;
        continue;
      }
      if (value.Null) continue;
      Put8(b, v, 1);
      // Needs no default: OldOffsets has already thrown for types that OldStoredSize doesn't know.
      switch (field.Type) {
        case kTypeString:
          if (value.Bytes.size() > field.Size) throw std::invalid_argument("string too long");
          std::memcpy(b.data() + v + 1, value.Bytes.data(), value.Bytes.size());
          break;
        case kTypeBoolean:
        case kTypeSmallInt:
          Put16(b, v + 1, static_cast<uint64_t>(value.Int));
          break;
        case kTypeDate:
        case kTypeInteger:
          Put32(b, v + 1, static_cast<uint64_t>(value.Int));
          break;
        case kTypeFloat:
          Put64(b, v + 1, std::bit_cast<uint64_t>(value.Real));
          break;
        case kTypeBCD:
          // Written as the caller scaled it: 123452 is the digits 12345 with 2 places, 123.45, and
          // -5000 is -500 with none.
          Put64(b, v + 1, static_cast<uint64_t>(value.Int));
          break;
      }
    }
    // Record by record, so one record can be unscrambled without the others.
    if (table.Encrypted) Scramble(b, at, recordSize);
  }
  return b;
}

TBytes IndexFileBytes(const TOldTable& table) {
  // Entry 0 is the primary index, and the secondary count below is the size minus one, which would
  // wrap on an empty list.
  if (table.Indexes.empty()) throw std::invalid_argument("a primary index entry is needed");
  const uint32_t secondary = static_cast<uint32_t>(table.Indexes.size() - 1);
  if (table.Version <= 2) {
    // The 2560-byte header, then one stale page that no upgrade may carry.
    TBytes b(2560 + 4096, 0xEE);
    std::fill(b.begin(), b.begin() + 2560, 0);
    Put32(b, 0, table.IndexChangeCount);
    Put8(b, 8, table.Version);
    Put8(b, 13, secondary);
    for (size_t i = 0; i < table.Indexes.size(); ++i) {
      const TOldIndex& index = table.Indexes[i];
      const size_t at = 14 + i * 76;
      PutShort(b, at, 30, index.Name);
      Put8(b, at + 31, index.KeySize);
      Put8(b, at + 32, index.Descending ? 1 : 0);
      Put8(b, at + 33, index.CaseInsensitive ? 1 : 0);
      // The primary index is marked unique whatever its definition says.
      Put8(b, at + 34, index.Unique || i == 0 ? 1 : 0);
      Put8(b, at + 35, index.Fields.size());
      for (size_t k = 0; k < index.Fields.size(); ++k) Put16(b, at + 36 + 2 * k, index.Fields[k]);
      Put32(b, at + 68, 1);     // root page: the stale page
      Put32(b, at + 72, 9000);  // free-page head far past the file
    }
    // The stale page after the header stays plain.
    if (table.Encrypted) Scramble(b, 0, 2560);
    return b;
  }
  const bool withParams = !table.StopWords.empty();
  // Page 0 is the header. Roots and free-page heads point to pages 1 and 2, so TextParamsPage has
  // to be at least 3 to leave them alone. With 3, the file has four pages, 16384 bytes.
  const uint32_t pages = withParams ? table.TextParamsPage : 2;
  TBytes b(size_t(pages + 1) * 4096, 0);
  for (uint32_t p = 1; p <= pages; ++p) {
    // Stale leaf pages.
    Put8(b, p * 4096, 2);
    Put16(b, p * 4096 + 1, 3);
    std::fill(b.begin() + p * 4096 + 13, b.begin() + (p + 1) * 4096, 0x5A);
  }
  Put32(b, 0, table.IndexChangeCount);
  Put8(b, 8, table.Version);
  Put32(b, 9, pages + 1);
  Put8(b, 13, secondary);
  // 33 slots of 120 bytes, 0 to 32, end at 14 + 33 * 120 = 3974, where the record count is stored.
  const auto slot = [](uint32_t n) { return size_t(14) + n * 120; };
  for (size_t i = 0; i < table.Indexes.size(); ++i) {
    const TOldIndex& index = table.Indexes[i];
    const size_t at = slot(static_cast<uint32_t>(i));
    PutShort(b, at, 30, index.Name);
    Put16(b, at + 31, index.KeySize);
    Put8(b, at + 33, index.Descending ? 1 : 0);
    Put8(b, at + 34, index.CaseInsensitive ? 1 : 0);
    Put8(b, at + 35, index.Unique || i == 0 ? 1 : 0);
    Put8(b, at + 37, index.Fields.size());
    for (size_t k = 0; k < index.Fields.size(); ++k) {
      // These versions keep a direction per key field, and each one takes the direction of the
      // index. The 16 flag bytes from 38 end where the field numbers begin, at 54.
      Put8(b, at + 38 + k, index.Descending ? 1 : 0);
      Put16(b, at + 54 + 2 * k, index.Fields[k]);
    }
    Put32(b, at + 86, 1);  // root: a stale page
    Put32(b, at + 90, 2);  // free-page head: a stale page
  }
  // The two system indexes have fixed slots, 31 and 32, however many others exist, and aren't in
  // the count at 13. Primary and secondary indexes therefore have slots 0 to 30.
  PutShort(b, slot(31), 30, "Sys Deleted");
  Put16(b, slot(31) + 31, 5);
  Put8(b, slot(31) + 35, 1);
  Put32(b, slot(31) + 86, 2);
  PutShort(b, slot(32), 30, "Sys Text");
  Put16(b, slot(32) + 31, 68);
  Put32(b, 3974,
        static_cast<uint32_t>(std::count_if(table.Records.begin(), table.Records.end(),
                                            [](const TOldRecord& r) { return !r.Deleted; })));
  if (withParams) {
    // One data page: u32 count, each word as u32 length + characters, then
    // the two character sets as u32 32 + 32 bytes.
    Put32(b, slot(32) + 96, table.TextParamsPage);
    const size_t page = size_t(table.TextParamsPage) * 4096;
    // Removes the stale filler written above, so the bytes after the parameters are zero.
    std::fill(b.begin() + page, b.begin() + page + 4096, 0);
    Put8(b, page, 4);
    // Content starts after a 13-byte page header, as on the stale pages. For "el", "los", "un" it
    // takes 4 + 6 + 7 + 6 bytes for the words and 2 * 36 for the sets, 95 in all.
    size_t at = page + 13;
    Put32(b, at, table.StopWords.size());
    at += 4;
    for (const std::string& word : table.StopWords) {
      Put32(b, at, word.size());
      std::memcpy(b.data() + at + 4, word.data(), word.size());
      at += 4 + word.size();
    }
    for (const uint8_t* set : {table.SpaceChars, table.IncludeChars}) {
      Put32(b, at, 32);
      std::memcpy(b.data() + at + 4, set, 32);
      at += 36;
    }
    if (at > page + 4096) throw std::invalid_argument("parameters longer than one page");
  }
  if (table.Encrypted) {
    // Each page, the header included, is scrambled as a unit.
    for (size_t p = 0; p < b.size(); p += 4096) Scramble(b, p, 4096);
  }
  return b;
}

TBytes BlobFileBytes(const TOldTable& table) {
  const uint32_t blockSize = OldBlockSize(table);
  const uint32_t perBlock = blockSize - 18;
  TBytes b(512, 0);
  const auto offsetOf = [&](uint32_t block) { return 512 + (block - 1) * blockSize; };
  // Number of the next block to append. It carries on from the values into the free blocks and
  // ends one past the last block, so offsetOf(block) equals the file size.
  uint32_t block = 1;
  for (const TOldRecord& record : table.Records) {
    size_t blobField = 0;
    for (size_t f = 0; f < table.Fields.size(); ++f) {
      if (table.Fields[f].Type != kTypeBlob) continue;
      const uint32_t id =
          table.Version == 4 && blobField < record.BlobIds.size() ? record.BlobIds[blobField] : 0;
      // Counted before null and empty values are skipped, so the ids stay matched to their fields.
      ++blobField;
      const TOldValue& value = record.Values.at(f);
      if (value.Null || value.Bytes.empty()) continue;
      const uint32_t count = static_cast<uint32_t>((value.Bytes.size() + perBlock - 1) / perBlock);
      for (uint32_t k = 0; k < count; ++k, ++block) {
        const size_t at = b.size();
        b.resize(at + blockSize, 0);
        const size_t from = size_t(k) * perBlock;
        const size_t used = std::min<size_t>(perBlock, value.Bytes.size() - from);
        // The links are 0 at both ends of a value, and only the first block has the total length.
        // 600 bytes in 256-byte blocks: the block at 512 has next 768, used 238, total 600; the
        // one at 768 has prior 512, next 1024; the one at 1024 has prior 768, next 0, used 124.
        Put32(b, at, k == 0 ? 0 : offsetOf(block - 1));
        Put32(b, at + 4, k + 1 == count ? 0 : offsetOf(block + 1));
        Put16(b, at + 8, used);
        Put32(b, at + 10, id);
        Put32(b, at + 14, k == 0 ? value.Bytes.size() : 0);
        std::memcpy(b.data() + at + 18, value.Bytes.data() + from, used);
      }
    }
  }
  uint32_t firstFree = 0;
  for (uint32_t k = 0; k < table.FreeBlocks; ++k, ++block) {
    const size_t at = b.size();
    b.resize(at + blockSize, 0);
    // Each free block links to the one appended before it, so the header gets the last. In
    // OldTable200, values fill blocks 1 to 4; block 5 at 1536 ends the chain and block 6 at 1792
    // heads it.
    Put32(b, at + 4, firstFree);
    firstFree = offsetOf(block);
  }
  Put32(b, 0, 11);
  Put8(b, 8, table.Version);
  Put32(b, 9, firstFree);
  Put32(b, 13, offsetOf(block));
  if (table.Encrypted) {
    Scramble(b, 0, 512);
    for (size_t at = 512; at < b.size(); at += blockSize) {
      // Block header and contents are two separate ranges, so a header can be read without the
      // contents.
      Scramble(b, at, 18);
      Scramble(b, at + 18, perBlock);
    }
  }
  return b;
}

}  // namespace

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  WriteFile(path, bytes);
}

void WriteOldFormatTable(const std::string& path, const TOldTable& table) {
  // Tested before a file is opened, so a wrong version leaves the disk untouched.
  if (table.Version > 4) throw std::invalid_argument("not an older table version");
  WriteFile(path + ".DAT", DataFileBytes(table));
  WriteFile(path + ".IDX", IndexFileBytes(table));
  if (BlobFieldCount(table) > 0) WriteFile(path + ".BLB", BlobFileBytes(table));
}

}  // namespace ordo::test

namespace ordo::test {

TOldTable OldTable100() {
  TOldTable t;
  t.Version = 0;
  t.Fields = {{"ID", kTypeInteger, 0, kSubTypeAutoInc},
              {"NOMBRE", kTypeString, 20},
              {"NOTAS", kTypeBlob, 0, 22},
              {"FOTO", kTypeBlob, 0, 23},
              {"PRECIO", kTypeBCD, 0, 0, 2, false, 0, "0", "99999", "2.5"}};
  t.Indexes = {{"", {1}, 5, true}, {"PorNombre", {2}, 26}};
  // 700 bytes span two blocks, 494 + 206, while the 494-byte note in the third record fills one
  // block to the last byte.
  const std::string photo(700, 'f');
  t.Records = {
      {{{},
        TOldValue::Text("Uno"),
        TOldValue::Text("nota uno"),
        TOldValue::Text(photo),
        TOldValue::Of(123452)}},
      {{{}, TOldValue::Text("Dos"), {}, TOldValue::Text("foto dos"), TOldValue::Of(-5000)}},
      {{{},
        TOldValue::Text("Tres"),
        TOldValue::Text(std::string(494, 'n')),
        TOldValue::Text("foto tres"),
        {}}}};
  t.FreeBlocks = 1;
  return t;
}

TOldTable OldTable108Encrypted() {
  TOldTable t;
  t.Version = 3;
  t.Encrypted = true;
  t.Password = "clave";
  t.Description = "Cifrada";
  t.Fields.push_back({"ID", kTypeInteger, 0, kSubTypeAutoInc});
  // The number of fields matters: it takes the descriptors past 65536 bytes, where the shortened
  // scrambling shows.
  for (int i = 1; i <= 91; ++i) {
    const std::string name = (i < 10 ? "F0" : "F") + std::to_string(i);
    t.Fields.push_back({name, kTypeString, 5});
  }
  t.Fields.push_back({"CANTIDAD", kTypeBCD, 0, 0, 2});
  t.Indexes = {{"", {1}, 5, true}};
  for (int r = 0; r < 2; ++r) {
    TOldRecord record;
    record.Values.push_back({});
    for (int i = 1; i <= 91; ++i)
      record.Values.push_back(TOldValue::Text(std::to_string(r * 100 + i)));
    record.Values.push_back(TOldValue::Of(r == 0 ? 70 : 1231));  // 7 and 12.3
    // Ids 10 and 11 for physical records 1 and 2, so mixing up the two numbers shows.
    record.RecordId = 10 + r;
    t.Records.push_back(record);
  }
  t.StopWords = {"de", "la"};
  // The two sets differ, so reading them in the wrong order shows.
  t.SpaceChars[4] = 0x01;
  t.IncludeChars[6] = 0x80;
  return t;
}

TOldTable OldTable200() {
  TOldTable t;
  t.Version = 4;
  t.BlobBlockSize = 256;
  t.Fields = {{"ID", kTypeInteger, 0, kSubTypeAutoInc},
              {"TITULO", kTypeString, 30, 0, 0, false, 2},
              {"TEXTO", kTypeBlob, 0, 22},
              {"IMPORTE", kTypeBCD, 0, 0, 4}};
  t.Indexes = {{"", {1}, 5, true}, {"PorTitulo", {2}, 36, false, true}};
  const std::string long_text(600, 't');
  // Each record gives its values, the deleted flag, the record id and the BLOB ids. The ids have
  // gaps, and the null texts have BLOB id 0. The amounts are 1.5 (151), -9.8765 (-987654) and 0.
  t.Records = {{{{}, TOldValue::Text("Primero"), TOldValue::Text(long_text), TOldValue::Of(151)},
                false,
                3,
                {21}},
               {{{}, TOldValue::Text("Borrado"), {}, {}}, true, 4, {0}},
               {{{}, TOldValue::Text("Tercero"), TOldValue::Text("corto"), TOldValue::Of(-987654)},
                false,
                8,
                {25}},
               {{{}, TOldValue::Text("Cuarto"), {}, TOldValue::Of(0)}, false, 9, {0}}};
  // Both last ids lie above the ones in use, 9 and 25, so they can't be derived from the records.
  t.LastRecordId = 12;
  t.LastBlobId = 30;
  t.StopWords = {"el", "los", "un"};
  t.SpaceChars[1] = 0xFF;
  t.IncludeChars[31] = 0x02;
  t.FreeBlocks = 2;
  return t;
}

}  // namespace ordo::test
