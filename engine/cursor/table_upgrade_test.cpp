// The conversion of older table formats, file by file, on tables written byte
// by byte by the old-format writer of the test kit: the converted files are
// decoded here through the current stored layouts.
#include "engine/cursor/table_upgrade.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/testing/change_points.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/cursor/testing/memo_table.h"
#include "engine/cursor/testing/old_format_table.h"
#include "engine/files/engine_error.h"
#include "engine/files/scrambler.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/index_file.h"
#include "engine/storage/testing/storage_fakes.h"
#include "platform/format_settings.h"

namespace ordo {
namespace {

using test::ErrorCodeOf;
using test::FileBytes;
using test::TOldTable;

// A converted data file, decoded (unscrambled when encrypted).
struct TConvertedData {
  TDataHeader Header{};
  // Descriptors in file order, already unscrambled; Field() hands out references into this vector,
  // so it must not change while one is held.
  std::vector<TFieldDescriptor> Fields;
  // Plain record images by position: index 0 is physical record 1, and deleted records keep their
  // place.
  std::vector<std::vector<uint8_t>> Records;

  // Decodes the file front to back: the header, the field descriptors, then the records. The
  // header is copied out as stored, because its Encrypted flag decides whether the parts behind it
  // need unscrambling.
  explicit TConvertedData(const std::string& name) {
    std::vector<uint8_t> bytes = FileBytes(name);
    EXPECT_GE(bytes.size(), kDataHeaderSize);
    std::memcpy(&Header, bytes.data(), kDataHeaderSize);
    const bool encrypted = Header.Encrypted != 0;
    const size_t fieldBytes = size_t(Header.FieldCount) * kFieldDescriptorSize;
    EXPECT_GE(bytes.size(), kDataHeaderSize + fieldBytes);
    if (encrypted)
      UnscrambleBuffer(bytes.data() + kDataHeaderSize, fieldBytes, kTableScrambleStart);
    Fields.resize(Header.FieldCount);
    std::memcpy(Fields.data(), bytes.data() + kDataHeaderSize, fieldBytes);
    const uint32_t size = Header.RecordSize;
    // The size must match exactly, so stray bytes behind the last record fail as well as missing
    // ones. NextRecordNumber is one past the last record: three records give 4, and 4 - 1 record
    // sizes are counted.
    EXPECT_EQ(bytes.size(),
              kDataHeaderSize + fieldBytes + size_t(size) * (Header.NextRecordNumber - 1));
    for (uint32_t r = 1; r < Header.NextRecordNumber; ++r) {
      const uint8_t* at = bytes.data() + kDataHeaderSize + fieldBytes + size_t(r - 1) * size;
      std::vector<uint8_t> record(at, at + size);
      // The scramble starts afresh at each record, so a record is decoded by itself. One call
      // across the whole record area would carry the state over a record boundary.
      if (encrypted) UnscrambleBuffer(record.data(), size, kTableScrambleStart);
      Records.push_back(record);
    }
  }
  // Throws on an unknown name, so a mistyped field fails the test instead of reading some other
  // offset.
  const TFieldDescriptor& Field(std::string_view name) const {
    for (const TFieldDescriptor& f : Fields) {
      if (f.Name.View() == name) return f;
    }
    throw std::invalid_argument("no field " + std::string(name));
  }
  // Takes a zero-based record index and a byte offset within the record. The copy through memcpy
  // is needed because stored offsets need not be aligned for a 32-bit read. A missing record
  // throws through at(); the byte offset is the caller's to get right.
  uint32_t U32(size_t record, uint32_t at) const {
    uint32_t v = 0;
    std::memcpy(&v, Records.at(record).data() + at, 4);
    return v;
  }
  // A field starts with one flag byte, 0 for null, and its value follows. The text is read up to
  // its terminating zero, so this suits string fields alone.
  std::string Text(size_t record, std::string_view field) const {
    const TFieldDescriptor& f = Field(field);
    if (Records.at(record)[f.Offset] == 0) return "<null>";
    return reinterpret_cast<const char*>(Records.at(record).data() + f.Offset + 1);
  }
  // Skips the flag byte without testing it, so ask for fields that hold a value. The result counts
  // ten-thousandths: 123.45 comes back as 1234500.
  int64_t Currency(size_t record, std::string_view field) const {
    TBCD bcd{};
    std::memcpy(&bcd, Records.at(record).data() + Field(field).Offset + 1, kBCDSize);
    return BCDToCurrency(bcd);
  }
  // A BLOB field holds two 32-bit numbers behind its flag byte: the first block of the value, then
  // the BLOB id. Block 0 means that no block is used.
  uint32_t Block(size_t record, std::string_view field) const {
    return U32(record, Field(field).Offset + 1);
  }
  // The id lies behind the flag byte and the four-byte block number, hence 5. It can be set even
  // where the block is 0.
  uint32_t BlobId(size_t record, std::string_view field) const {
    return U32(record, Field(field).Offset + 5);
  }
};

// A converted BLOB file: header and blocks (unscrambled).
struct TConvertedBlobs {
  TBlobHeader Header{};
  // Supplied by the caller, as the data header may store 0 for blocks of 512 bytes.
  uint32_t BlockSize;
  std::vector<uint8_t> Bytes;

  // Unscrambles the whole file in place once, so that Block() and Value() can read from Bytes
  // directly.
  TConvertedBlobs(const std::string& name, uint32_t blockSize, bool encrypted)
      : BlockSize(blockSize) {
    Bytes = FileBytes(name);
    if (encrypted) {
      UnscrambleBuffer(Bytes.data(), kBlobHeaderSize, kTableScrambleStart);
      // Walks whole blocks; a shorter rest at the file's end stays as it is. Within a block the
      // header and the payload are scrambled as two separate stretches, each from the same start
      // value, so they need two calls.
      for (size_t at = kBlobHeaderSize; at + blockSize <= Bytes.size(); at += blockSize) {
        UnscrambleBuffer(Bytes.data() + at, kBlockHeaderSize, kTableScrambleStart);
        UnscrambleBuffer(Bytes.data() + at + kBlockHeaderSize, blockSize - kBlockHeaderSize,
                         kTableScrambleStart);
      }
    }
    std::memcpy(&Header, Bytes.data(), kBlobHeaderSize);
  }
  // Returns a copy of the header of block n. Numbers count from 1, and 0 stands for no block and
  // must not be asked for.
  TBlockHeader Block(uint32_t n) const {
    TBlockHeader h{};
    std::memcpy(&h, Bytes.data() + BlockPosition(BlockSize, n), kBlockHeaderSize);
    return h;
  }
  // The value whose chain starts at block n, followed by its next links.
  std::string Value(uint32_t n) const {
    std::string value;
    // Block 0 gives an empty value. The guard stops a chain that links back into itself after 1000
    // blocks, so a wrong link shows up as a failed comparison and not as a hang.
    for (uint32_t guard = 0; n != 0 && guard < 1000; ++guard) {
      const TBlockHeader h = Block(n);
      // Appends just the bytes in use, which drops the unused rest of a block. A value of 600
      // bytes in blocks of 256 needs at least three of them.
      value.append(reinterpret_cast<const char*>(Bytes.data() + BlockPosition(BlockSize, n) +
                                                 kBlockHeaderSize),
                   h.BytesUsed);
      n = h.NextBlock;
    }
    return value;
  }
};

// The header fills the whole first page and is scrambled as one piece, its version included. The
// caller therefore has to say whether the file is encrypted; that is not read from the page.
TIndexFileHeader ConvertedIndexHeader(const std::string& name, bool encrypted) {
  std::vector<uint8_t> bytes = FileBytes(name);
  EXPECT_GE(bytes.size(), kIndexPageSize);
  if (encrypted) UnscrambleBuffer(bytes.data(), kIndexPageSize, kTableScrambleStart);
  TIndexFileHeader header{};
  std::memcpy(&header, bytes.data(), kIndexPageSize);
  return header;
}

// Runs the converter by itself, without the cursor, the repair or the swap, so the tests see the
// files as the conversion leaves them, before indexes are rebuilt. Lines and Steps collect the
// reports and are not cleared between conversions within one test.
class TableUpgradeConversionTest : public ::testing::Test {
 protected:
  std::string Path(std::string_view name) { return Engine.Path(name); }
  // Writes the table as "Vieja" and converts every file into "Nueva.*".
  void WriteAndConvert(const TOldTable& table) {
    test::WriteOldFormatTable(Path("Vieja"), table);
    TTableUpgrade upgrade(Path("Vieja"), "Vieja", false, Reports());
    // The versions have to be read before the getters and conversions below are used, the same
    // order TTableUpgradeRun::Run keeps.
    upgrade.ReadVersions();
    EXPECT_EQ(upgrade.GetDataVersion(), table.Version);
    EXPECT_EQ(upgrade.GetIndexVersion(), table.Version);
    // Data, index, BLOB: the order of the real upgrade, and the one in which the expected log
    // lines are listed.
    upgrade.ConvertDataFile(Path("Nueva.DAT"));
    upgrade.ConvertIndexFile(Path("Nueva.IDX"));
    if (upgrade.HasBlobFile()) upgrade.ConvertBlobFile(Path("Nueva.BLB"));
  }
  // The callbacks write into the fixture, so an upgrade made with them must not outlive it. They
  // copy the views into strings because the tests compare the texts after the calls have returned.
  TUpgradeReports Reports() {
    TUpgradeReports reports;
    reports.Log = [this](std::string_view line) { Lines.emplace_back(line); };
    reports.Progress = [this](std::string_view step, uint16_t percent) {
      Steps.push_back(std::string(step) + " " + std::to_string(percent));
    };
    reports.PercentStep = 50;
    return reports;
  }

  test::TEngineFixture Engine;
  std::vector<std::string> Lines;
  std::vector<std::string> Steps;
};

// Older formats link blocks by file offset, the current one by number: (offset - 512) / block size
// + 1. With blocks of 256 bytes, offset 512 + 3 * 256 gives 768 / 256 + 1 = 4. Offset 0 means no
// block and stays 0.
TEST(OldBlobOffsetTest, OffsetsBecomeBlockNumbers) {
  struct TCase {
    uint32_t Offset, BlockSize, Block;
  };
  // The last three offsets start no block: 513 is one byte into block 1, 100 lies before the first
  // block, and 1000 is no multiple of 256. They give kMaxCounterId, a value distinct from the 0 of
  // an empty link.
  for (const TCase& c : {TCase{0, 512, 0}, TCase{512, 512, 1}, TCase{512 + 3 * 512, 512, 4},
                         TCase{512 + 3 * 256, 256, 4}, TCase{513, 512, kMaxCounterId},
                         TCase{100, 512, kMaxCounterId}, TCase{512 + 1000, 256, kMaxCounterId}}) {
    EXPECT_EQ(OldBlobOffsetToBlock(c.Offset, c.BlockSize), c.Block)
        << c.Offset << " / " << c.BlockSize;
  }
}

// This format's table gets its BLOB ids from the conversion, counted up by record and then by
// field. In zero-based record r, NOTAS gets 2r + 1 and FOTO 2r + 2, which ends at 6.
TEST_F(TableUpgradeConversionTest, Version100KeepsValuesAndNumbersBlobIds) {
  const TOldTable old = test::OldTable100();
  WriteAndConvert(old);
  const TConvertedData data(Path("Nueva.DAT"));
  EXPECT_EQ(data.Header.Version, 5);
  EXPECT_EQ(data.Header.EngineVersion.Get(), 31500);
  EXPECT_EQ(data.Header.LastBlobID.Get(), 6u);  // 2 BLOB fields x 3 records
  EXPECT_EQ(data.Header.LastRecordID.Get(), 3u);
  EXPECT_EQ(data.Header.BlobBlockSize.Get(), 0u);
  // The fault functions answer null when they find nothing wrong, otherwise a description.
  EXPECT_EQ(DataHeaderFault(data.Header), nullptr);
  EXPECT_EQ(FieldDescriptorFault(data.Header, data.Fields), nullptr);
  EXPECT_EQ(data.Field("ID").Offset.Get(), kRecordIdOffset);
  EXPECT_EQ(data.Field("PRECIO").PhysicalSize, kBCDSize);
  EXPECT_EQ(data.Field("PRECIO").DeclaredDecimals, 2);
  EXPECT_EQ(data.Field("PRECIO").DefaultValue.Str(), "2.5");
  ASSERT_EQ(data.Records.size(), 3u);

  // Blocks of 512 bytes (stored 0): values laid out as the writer did.
  const std::vector<uint32_t> offsets = test::OldBlobOffsets(old);
  const TConvertedBlobs blobs(Path("Nueva.BLB"), 512, false);
  // Runs across records and fields without a reset, as the ids must be unique in the whole table.
  uint32_t id = 0;
  for (size_t r = 0; r < 3; ++r) {
    EXPECT_EQ(data.U32(r, 5), r + 1);
    EXPECT_EQ(data.Text(r, "NOMBRE"), old.Records[r].Values[1].Bytes);
    for (const char* field : {"NOTAS", "FOTO"}) {
      // Position of the field in the old record's Values; the two BLOB fields stand at 2 and 3.
      const size_t f = std::string(field) == "NOTAS" ? 2 : 3;
      // A field without a value uses up an id too: NOTAS of the second record has no block but
      // still gets 3.
      EXPECT_EQ(data.BlobId(r, field), ++id) << r << field;
      // The writer lists two offsets per record, so FOTO of the third record is at 2 * 2 + (3 - 2)
      // = 5.
      const uint32_t offset = offsets[r * 2 + (f - 2)];
      EXPECT_EQ(data.Block(r, field), offset == 0 ? 0 : (offset - 512) / 512 + 1);
      if (!old.Records[r].Values[f].Null) {
        EXPECT_EQ(blobs.Value(data.Block(r, field)), old.Records[r].Values[f].Bytes) << r << field;
      }
    }
  }
  EXPECT_EQ(data.Block(1, "NOTAS"), 0u);
  EXPECT_EQ(data.Currency(0, "PRECIO"), 1234500);   // 123452: 12345 with 2 places
  EXPECT_EQ(data.Currency(1, "PRECIO"), -5000000);  // -5000: -500 with no places

  // BLOB header: the free block and the next block as numbers; links too.
  EXPECT_EQ(blobs.Header.Version, 5);
  // Six blocks hold values. Block 7 is the free one and 8 the next to be given out, so the file
  // ends after seven blocks.
  const uint32_t used = 1 + 2 + 1 + 1 + 1;  // the photo of record 1 takes two blocks
  EXPECT_EQ(blobs.Header.NextBlockNumber.Get(), used + 2);
  EXPECT_EQ(blobs.Header.FirstFreeBlock.Get(), used + 1);
  EXPECT_EQ(blobs.Bytes.size(), BlockPosition(512, used + 2));
  // The photo in two blocks occupies 2 and 3, so the back link of block 3 must name 2 as a number,
  // not as a file offset.
  EXPECT_EQ(blobs.Block(3).PriorBlock.Get(), 2u);

  // Index header: descriptors carried, no page, nothing pointing at a page.
  const TIndexFileHeader index = ConvertedIndexHeader(Path("Nueva.IDX"), false);
  // The old index pages are not carried over, since the repair after the conversion rebuilds the
  // indexes. What remains is the header page, and the next page to be given out is 1.
  EXPECT_EQ(FileBytes(Path("Nueva.IDX")).size(), kIndexPageSize);
  EXPECT_EQ(index.Version, 5);
  EXPECT_EQ(index.ChangeCount.Get(), old.IndexChangeCount);
  EXPECT_EQ(index.NextPage.Get(), 1u);
  EXPECT_EQ(index.IndexCount, 1);
  EXPECT_EQ(index.Slots[1].Name.Str(), "PorNombre");
  EXPECT_EQ(index.Slots[1].KeySize.Get(), 26);
  // Field numbers count from 1: NOMBRE is the second field, though it is Values[1] in the old
  // record.
  EXPECT_EQ(index.Slots[1].FieldNumbers[0].Get(), 2);
  EXPECT_EQ(index.Slots[0].Unique, 1);
  for (const TIndexDescriptor& slot : index.Slots) {
    // The OR is 0 exactly when the three page numbers are 0. A number left over would point past
    // the end of this one-page file.
    EXPECT_EQ(slot.RootPage.Get() | slot.FreePageHead.Get() | slot.DataRootPage.Get(), 0u);
  }

  EXPECT_EQ(Lines, (std::vector<std::string>{
                       "Field definitions of Vieja upgraded to latest table version 3.00",
                       "3 records of Vieja upgraded to latest table version 3.00",
                       "Index definitions of Vieja upgraded to latest table version 3.00",
                       "BLOB header of Vieja upgraded to latest table version 3.00",
                       "7 BLOB blocks of Vieja upgraded to latest table version 3.00"}));
  // The first report comes at 60 although the step is 50: a percentage is passed on as it stands
  // once the step is reached, not rounded to it.
  EXPECT_EQ(Steps.front(), "Upgrading field definitions for Vieja 60");
  EXPECT_EQ(Steps.back(), "Upgrading BLOB blocks for Vieja 100");
}

// The same table written in each older format, plain and encrypted, gives
// the same values.
TEST_F(TableUpgradeConversionTest, EveryOldVersionGivesTheSameValues) {
  for (uint8_t version = 0; version <= kLastOldTableVersion; ++version) {
    for (const bool encrypted : {false, true}) {
      SCOPED_TRACE(std::to_string(version) + (encrypted ? " encrypted" : ""));
      TOldTable old = test::OldTable100();
      old.Version = version;
      old.Encrypted = encrypted;
      old.Password = encrypted ? "clave" : "";
      for (size_t r = 0; r < old.Records.size(); ++r) {
        // Gives the three records the ids 40 to 45, so that ids taken from the file differ from
        // newly counted ones, which run from 1 to 6.
        old.Records[r].BlobIds = {uint32_t(40 + 2 * r), uint32_t(41 + 2 * r)};
      }
      // Has to match the highest id set above, 41 + 2 * 2 = 45.
      old.LastBlobId = 45;
      WriteAndConvert(old);
      const TConvertedData data(Path("Nueva.DAT"));
      EXPECT_EQ(FieldDescriptorFault(data.Header, data.Fields), nullptr);
      // Version 4 keeps the stored BLOB ids and their last value; the versions before it are
      // numbered afresh, two fields times three records.
      EXPECT_EQ(data.Header.LastBlobID.Get(), version == 4 ? 45u : 6u);
      const TConvertedBlobs blobs(Path("Nueva.BLB"), 512, encrypted);
      for (size_t r = 0; r < 3; ++r) {
        EXPECT_EQ(data.Text(r, "NOMBRE"), old.Records[r].Values[1].Bytes);
        // For the third record this expects 45 in version 4 and 2 * 2 + 2 = 6 in the earlier ones.
        EXPECT_EQ(data.BlobId(r, "FOTO"), version == 4 ? 41 + 2 * r : 2 * r + 2);
        EXPECT_EQ(blobs.Value(data.Block(r, "FOTO")), old.Records[r].Values[3].Bytes);
      }
      EXPECT_EQ(data.Currency(0, "PRECIO"), 1234500);
      const TIndexFileHeader index = ConvertedIndexHeader(Path("Nueva.IDX"), encrypted);
      EXPECT_EQ(index.Slots[1].Name.Str(), "PorNombre");
      EXPECT_EQ(index.Version, 5);
      for (const char* ext : {".DAT", ".IDX", ".BLB"}) {
        // Clears the converted files, so that the next round cannot pass on what this one left
        // behind.
        std::remove(Path(std::string("Nueva") + ext).c_str());
      }
    }
  }
}

TEST_F(TableUpgradeConversionTest, EncryptedVersion108WithManyFieldsUnscramblesItsQuirk) {
  const TOldTable old = test::OldTable108Encrypted();
  // Makes sure the test table still reaches the case: at 768 bytes a field it takes at least 86
  // fields. With 91, for example, the length is 69888, which wraps in 16 bits to 4352.
  ASSERT_GT(old.Fields.size() * 768, 65536u);  // the scrambled length wraps
  WriteAndConvert(old);
  const TConvertedData data(Path("Nueva.DAT"));
  EXPECT_EQ(data.Header.Encrypted, 1);
  EXPECT_EQ(FieldDescriptorFault(data.Header, data.Fields), nullptr);
  ASSERT_EQ(data.Fields.size(), old.Fields.size());
  for (size_t i = 0; i < old.Fields.size(); ++i)
    EXPECT_EQ(data.Fields[i].Name.Str(), old.Fields[i].Name);
  ASSERT_EQ(data.Records.size(), 2u);
  for (size_t r = 0; r < 2; ++r) {
    // The stored record ids 10 and 11 are kept; they are not replaced by the physical positions 1
    // and 2.
    EXPECT_EQ(data.U32(r, 5), 10 + r);
    EXPECT_EQ(data.Text(r, "F01"), std::to_string(r * 100 + 1));
    EXPECT_EQ(data.Text(r, "F91"), std::to_string(r * 100 + 91));
  }
  EXPECT_EQ(data.Currency(0, "CANTIDAD"), 70000);   // 7
  EXPECT_EQ(data.Currency(1, "CANTIDAD"), 123000);  // 12.3

  // The parameter page is carried as page 1 and the chain ends there.
  const TIndexFileHeader index = ConvertedIndexHeader(Path("Nueva.IDX"), true);
  EXPECT_EQ(index.Slots[kTextIndexSlot].DataRootPage.Get(), 1u);
  EXPECT_EQ(index.NextPage.Get(), 2u);
  std::vector<uint8_t> bytes = FileBytes(Path("Nueva.IDX"));
  ASSERT_EQ(bytes.size(), 2 * kIndexPageSize);
  // The page is scrambled separately from the header page, again from the start value, so it is
  // decoded by a call of its own.
  UnscrambleBuffer(bytes.data() + kIndexPageSize, kIndexPageSize, kTableScrambleStart);
  const uint8_t* page = bytes.data() + kIndexPageSize;
  EXPECT_EQ(page[0], ptData);
  EXPECT_EQ(page[13], 2);  // two stop words
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(page + 21), 2), "de");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(page + 27), 2), "la");
}

TEST_F(TableUpgradeConversionTest, Version200KeepsBlobIdsDeletedChainAndParameters) {
  const TOldTable old = test::OldTable200();
  WriteAndConvert(old);
  const TConvertedData data(Path("Nueva.DAT"));
  EXPECT_EQ(FieldDescriptorFault(data.Header, data.Fields), nullptr);
  EXPECT_EQ(data.Header.LastBlobID.Get(), 30u);  // kept from the header
  EXPECT_EQ(data.Header.LastRecordID.Get(), 12u);
  // Record numbers count from 1, so this is Records[1], the deleted record checked below. The
  // chain of deleted records must survive the conversion.
  EXPECT_EQ(data.Header.FirstFreeRecord.Get(), 2u);
  EXPECT_EQ(data.Field("TITULO").CharCase, 2);
  ASSERT_EQ(data.Records.size(), 4u);
  EXPECT_EQ(data.Records[1][0], rsDeleted);
  EXPECT_EQ(data.BlobId(0, "TEXTO"), 21u);
  EXPECT_EQ(data.BlobId(2, "TEXTO"), 25u);
  EXPECT_EQ(data.Text(2, "TITULO"), "Tercero");
  EXPECT_EQ(data.Currency(0, "IMPORTE"), 15000);   // 1.5
  EXPECT_EQ(data.Currency(2, "IMPORTE"), -98765);  // -9.8765
  const TConvertedBlobs blobs(Path("Nueva.BLB"), 256, false);
  EXPECT_EQ(blobs.Value(data.Block(0, "TEXTO")), std::string(600, 't'));
  EXPECT_EQ(blobs.Value(data.Block(2, "TEXTO")), "corto");
  // The block's header names the same id as the record that points to it.
  EXPECT_EQ(blobs.Block(data.Block(0, "TEXTO")).BlobID.Get(), 21u);
  EXPECT_EQ(blobs.Header.FirstFreeBlock.Get(), 6u);
  EXPECT_EQ(blobs.Block(6).NextBlock.Get(), 5u);  // the free chain, as numbers
  const TIndexFileHeader index = ConvertedIndexHeader(Path("Nueva.IDX"), false);
  // The text index keeps its parameter page, while the root pages checked below are dropped,
  // because those trees are rebuilt.
  EXPECT_EQ(index.Slots[kTextIndexSlot].DataRootPage.Get(), 1u);
  EXPECT_EQ(index.Slots[1].Name.Str(), "PorTitulo");
  EXPECT_EQ(index.Slots[0].RootPage.Get(), 0u);
  EXPECT_EQ(index.Slots[kDeletedIndexSlot].RootPage.Get(), 0u);
}

TEST_F(TableUpgradeConversionTest, BadOldHeadersAreRefused) {
  struct TCase {
    const char* What;
    const char* File;
    // Offset is a byte position in the old file, where Bytes overwrite what the writer put there.
    size_t Offset;
    std::vector<uint8_t> Bytes;
  };
  // The BLOB numbers are little-endian file offsets. Next block 0x0301 is 769, and 769 - 512 = 257
  // falls inside a block. 0x00010200 is 66048, block 129 of a file with seven. Free block 0x2000
  // is 8192, block 16, again past the last.
  const std::vector<TCase> cases = {
      {"31 secondary indexes", ".IDX", 13, {31}},
      {"255 secondary indexes", ".IDX", 13, {255}},
      {"no fields", ".DAT", 23, {0, 0}},
      {"record size below 9", ".DAT", 21, {8, 0}},
      {"field offset past the record", ".DAT", 127 + 2 * 265 + 88, {0xF0, 0}},
      {"field without a type", ".DAT", 127 + 265 + 84, {0}},
      {"BLOB next block inside a block", ".BLB", 13, {0x01, 0x03, 0, 0}},
      {"BLOB blocks past the file end", ".BLB", 13, {0, 0x02, 0x01, 0}},
      {"BLOB free block past the last", ".BLB", 9, {0, 0x20, 0, 0}},
  };
  for (const TCase& c : cases) {
    // Written anew for each case, so that one damage is tested at a time.
    test::WriteOldFormatTable(Path("Vieja"), test::OldTable100());
    std::vector<uint8_t> bytes = FileBytes(Path(std::string("Vieja") + c.File));
    std::copy(c.Bytes.begin(), c.Bytes.end(), bytes.begin() + static_cast<long>(c.Offset));
    test::WriteFileBytes(Path(std::string("Vieja") + c.File), bytes);
    TTableUpgrade upgrade(Path("Vieja"), "Vieja", false, {});
    // The whole sequence is one call because a case fixes the error code, not the step that has to
    // raise it.
    const uint16_t code = ErrorCodeOf([&] {
      upgrade.ReadVersions();
      upgrade.ConvertDataFile(Path("Nueva.DAT"));
      upgrade.ConvertIndexFile(Path("Nueva.IDX"));
      upgrade.ConvertBlobFile(Path("Nueva.BLB"));
    });
    EXPECT_EQ(code, ORDO_HEADERCORRUPT) << c.What;
    for (const char* ext : {".DAT", ".IDX", ".BLB"})
      std::remove(Path(std::string("Nueva") + ext).c_str());
  }
}

// Random byte changes in the old headers and descriptors: the conversion
// ends in an engine error or a conversion error, or converts; it never
// crashes, hangs or changes the table's files.
TEST_F(TableUpgradeConversionTest, FuzzedOldHeadersNeverCrash) {
  const uint32_t rounds = test::FuzzRounds(100);
  // The fixed seed makes a failing round repeatable. Values are taken straight from the generator,
  // whose sequence the C++ standard fixes, unlike that of the library's distributions.
  std::mt19937 random(20261212);
  for (const TOldTable& table : {test::OldTable100(), test::OldTable200()}) {
    for (uint32_t round = 0; round < rounds; ++round) {
      test::WriteOldFormatTable(Path("Vieja"), table);
      const char* ext = std::vector<const char*>{".DAT", ".IDX", ".BLB"}[random() % 3];
      std::vector<uint8_t> bytes = FileBytes(Path(std::string("Vieja") + ext));
      // Keeps the changes near the front: for the data file 127 + 4 * 768 = 3199 bytes, otherwise
      // 600, and no more than the file holds.
      const size_t span =
          std::min<size_t>(bytes.size(), std::string(ext) == ".DAT" ? 127 + 4 * 768 : 600);
      for (uint32_t k = 0, n = 1 + random() % 6; k < n; ++k) {
        bytes[random() % span] = static_cast<uint8_t>(random());
      }
      test::WriteFileBytes(Path(std::string("Vieja") + ext), bytes);
      // Taken after the damage: the conversion must leave the files as it found them, not as the
      // writer made them.
      std::vector<std::vector<uint8_t>> before;
      for (const char* e : {".DAT", ".IDX", ".BLB"})
        before.push_back(FileBytes(Path(std::string("Vieja") + e)));
      TTableUpgrade upgrade(Path("Vieja"), "Vieja", false, {});
      try {
        upgrade.ReadVersions();
        // A changed byte may be the version itself. A file that then claims a newer version is
        // skipped, as the real upgrade hands just the older files to the converter.
        if (upgrade.GetDataVersion() <= kLastOldTableVersion)
          upgrade.ConvertDataFile(Path("Nueva.DAT"));
        if (upgrade.GetIndexVersion() <= kLastOldTableVersion)
          upgrade.ConvertIndexFile(Path("Nueva.IDX"));
        if (upgrade.HasBlobFile() && upgrade.GetBlobVersion() <= kLastOldTableVersion) {
          upgrade.ConvertBlobFile(Path("Nueva.BLB"));
        }
      } catch (const EOrdoEngineError&) {
      } catch (const platform::EConvertError&) {
      }
      size_t i = 0;
      for (const char* e : {".DAT", ".IDX", ".BLB"}) {
        // Checked whether the conversion succeeded or threw. The index follows the order of
        // extensions used to fill the vector, so both lists must stay alike.
        EXPECT_EQ(FileBytes(Path(std::string("Vieja") + e)), before[i++])
            << e << " round " << round;
        std::remove(Path(std::string("Nueva") + e).c_str());
      }
    }
  }
}

}  // namespace
}  // namespace ordo
