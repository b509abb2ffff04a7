#include "engine/storage/record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/storage/data_file.h"
#include "engine/storage/testing/storage_fakes.h"

namespace ordo {
namespace {

// A record of a data file that is never opened: R stays the header's 9 bytes
// until the test sizes the record itself.
class RecordTest : public ::testing::Test {
 protected:
  test::TFakeTable table_;
  TDataFile file_{&table_};
};

uint32_t WordAt(const TRecord& record, int offset) {
  uint32_t value = 0;
  std::memcpy(&value, record.GetBuffer() + offset, 4);
  return value;
}

TEST_F(RecordTest, HeaderWordsFollowStateAndNumber) {
  TRecord record(&file_);
  record.SetSize(20);
  EXPECT_EQ(record.GetSize(), 20u);
  record.SetRecordNumber(7);
  EXPECT_EQ(WordAt(record, 1), 7u);  // active: the own number
  EXPECT_FALSE(record.IsModified());
  EXPECT_EQ(record.GetNextDeleted(), 0u);

  record.SetStatus(rsDeleted);
  record.SetNextDeleted(3);
  EXPECT_TRUE(record.IsModified());
  EXPECT_EQ(record.GetNextDeleted(), 3u);
  record.SetRecordNumber(8);  // a deleted record keeps its link
  EXPECT_EQ(WordAt(record, 1), 3u);
  EXPECT_EQ(record.GetNumber(), 8u);

  // Loading an active image puts the own number back, whatever was stored.
  std::vector<uint8_t> image(20, 0xAB);
  image[0] = rsActive;
  record.LoadFrom(image.data());
  EXPECT_FALSE(record.IsModified());
  EXPECT_EQ(WordAt(record, 1), 8u);
  EXPECT_EQ(record.GetRecordID(), 0xABABABABu);
  image[0] = rsDeleted;
  record.LoadFrom(image.data());
  EXPECT_EQ(WordAt(record, 1), 0xABABABABu);
  EXPECT_EQ(record.GetNextDeleted(), 0xABABABABu);

  std::vector<uint8_t> out(20);
  record.StoreTo(out.data());
  EXPECT_EQ(out, image);
  EXPECT_TRUE(record.SameBuffer(image.data()));
  out[19] = 0;
  EXPECT_FALSE(record.SameBuffer(out.data()));
}

TEST_F(RecordTest, FieldDataClearAndAssign) {
  TRecord record(&file_);
  record.SetSize(16);
  record.SetRecordNumber(2);
  std::vector<uint8_t> source(16);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(0x40 + i);
  record.CopyFieldData(source.data());
  EXPECT_TRUE(record.IsModified());
  EXPECT_EQ(record.GetBuffer()[0], 0);  // the record header is not copied
  EXPECT_EQ(WordAt(record, 1), 2u);
  EXPECT_EQ(std::memcmp(record.GetBuffer() + 9, source.data() + 9, 7), 0);

  TRecord copy(&file_);
  copy.SetSize(12);
  copy.Assign(record);
  EXPECT_EQ(copy.GetNumber(), 2u);
  EXPECT_TRUE(copy.IsModified());
  EXPECT_EQ(std::memcmp(copy.GetBuffer(), record.GetBuffer(), 12), 0);

  record.Clear(false);
  EXPECT_FALSE(record.IsModified());
  EXPECT_EQ(WordAt(record, 1), 2u);
  EXPECT_EQ(record.GetRecordID(), 0u);
  EXPECT_EQ(record.GetBuffer()[15], 0);
  record.Clear(true);
  EXPECT_EQ(record.GetRecordID(), 1u);
  EXPECT_EQ(file_.GetLastRecordID(), 1u);

  // Growing the size zeroes the bytes that come into use.
  record.GetBuffer()[15] = 0x77;
  record.SetSize(10);
  record.SetSize(16);
  EXPECT_EQ(record.GetBuffer()[15], 0);
}

// The slab: records of one size share blocks, each buffer zeroed, sized to
// the owner's R and apart from every other; deleting a record hands its slot
// back for the next one, and emptied blocks go (all but one with room). A
// buffer grown past its slot moves to the heap with its bytes.
TEST_F(RecordTest, SlabRecordsShareBlocksAndGiveThemBack) {
  const uint32_t kBytes = file_.GetRecordSize();
  TRecordSlab slab;
  std::vector<std::unique_ptr<TRecord>> records;
  for (int i = 0; i < 3000; ++i) {
    records.push_back(slab.Make(&file_));
    TRecord& record = *records.back();
    ASSERT_EQ(record.GetSize(), file_.GetRecordSize());
    for (uint32_t b = 0; b < kBytes; ++b) ASSERT_EQ(record.GetBuffer()[b], 0) << i;
    std::memset(record.GetBuffer(), i & 0xFF, kBytes);
    record.SetRecordNumber(static_cast<uint32_t>(i + 1));
  }
  // Slots follow one another with the record size rounded to 8 bytes
  // behind each object (itself rounded to 8 bytes), no more.
  const auto address = [](const TRecord& record) { return reinterpret_cast<uintptr_t>(&record); };
  const uintptr_t object = (sizeof(TRecord) + 7) / 8 * 8;
  EXPECT_EQ(address(*records[1]) - address(*records[0]), object + (kBytes + 7) / 8 * 8);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(records[0]->GetBuffer()), address(*records[0]) + object);
  EXPECT_EQ(slab.LiveCount(), 3000u);
  const size_t blocks = slab.BlockCount();
  EXPECT_GT(blocks, 1u);
  EXPECT_LT(blocks, 3000u / 64);
  for (int i = 0; i < 3000; ++i) {
    EXPECT_EQ(records[i]->GetNumber(), static_cast<uint32_t>(i + 1));
    EXPECT_EQ(records[i]->GetBuffer()[0], i & 0xFF) << i;
    EXPECT_EQ(records[i]->GetBuffer()[kBytes - 1], i & 0xFF) << i;
  }

  // A freed slot is the next record's, zeroed again.
  TRecord* freed = records[10].get();
  records[10].reset();
  records[10] = slab.Make(&file_);
  EXPECT_EQ(records[10].get(), freed);
  EXPECT_EQ(records[10]->GetBuffer()[5], 0);
  EXPECT_EQ(slab.BlockCount(), blocks);

  // Growing within the slot's room (the size rounded to 8 bytes) keeps the
  // buffer in the slot, the new bytes zero and the next slot's record as it
  // was, however often the size goes down and up again.
  const uint32_t slotRoom = (kBytes + 7) / 8 * 8;
  TRecord& inSlot = *records[30];
  const uint8_t* const slotBuffer = inSlot.GetBuffer();
  uint32_t before = inSlot.GetSize();
  for (const uint32_t size : {slotRoom, 1u, slotRoom, kBytes}) {
    inSlot.SetSize(size);
    EXPECT_EQ(inSlot.GetBuffer(), slotBuffer) << size;
    for (uint32_t i = before; i < size; ++i) EXPECT_EQ(inSlot.GetBuffer()[i], 0) << size << " " << i;
    std::memset(inSlot.GetBuffer(), 0x3C, size);
    before = size;
  }
  EXPECT_EQ(records[31]->GetNumber(), 32u);
  EXPECT_EQ(records[31]->GetBuffer()[0], 31);
  EXPECT_EQ(records[31]->GetBuffer()[kBytes - 1], 31);

  // Growing past the slot: the record's bytes move along, the new ones are
  // zero.
  TRecord& grown = *records[20];
  grown.SetSize(300);
  EXPECT_EQ(grown.GetBuffer()[8], 20);
  EXPECT_EQ(grown.GetBuffer()[63], 0);
  EXPECT_EQ(grown.GetBuffer()[299], 0);
  std::memset(grown.GetBuffer(), 0x5A, 300);
  EXPECT_EQ(records[21]->GetBuffer()[0], 21);
  // Its own buffer shrunk and grown again (past what the smaller size would
  // have taken): the bytes kept stay, the ones it grows by are zero, and
  // every byte of the size is writable.
  for (const uint32_t size : {100u, 20u, 200u, 70u, 300u, 1000u}) {
    const uint32_t before = grown.GetSize();
    grown.SetSize(size);
    const uint32_t kept = std::min(before, size);
    for (uint32_t b = 0; b < kept; ++b) ASSERT_EQ(grown.GetBuffer()[b], 0x5A) << size << " " << b;
    for (uint32_t b = kept; b < size; ++b) ASSERT_EQ(grown.GetBuffer()[b], 0) << size << " " << b;
    std::memset(grown.GetBuffer(), 0x5A, size);
  }
  grown.Clear(false);
  for (uint32_t b = 5; b < grown.GetSize(); ++b) ASSERT_EQ(grown.GetBuffer()[b], 0) << b;

  records.clear();
  EXPECT_EQ(slab.LiveCount(), 0u);
  EXPECT_EQ(slab.BlockCount(), 1u);
}

// A slab that fills past its small blocks takes large ones: each record
// apart from every other and zeroed, its whole buffer writable, the slot of
// a freed one handed out again; emptied large blocks go as the small ones
// do, and a slab emptied whole keeps one block.
TEST_F(RecordTest, SlabFillsLargeBlocksPastItsSmallOnes) {
  const uint32_t kBytes = file_.GetRecordSize();
  TRecordSlab slab;
  std::vector<std::unique_ptr<TRecord>> records;
  // starts[k]: the first record of the k-th block made.
  std::vector<size_t> starts;
  const size_t blocks = TRecordSlab::kSmallBlocks + 3;
  while (slab.BlockCount() < blocks) {
    const size_t before = slab.BlockCount();
    records.push_back(slab.Make(&file_));
    if (slab.BlockCount() != before) starts.push_back(records.size() - 1);
    TRecord& record = *records.back();
    const uint32_t n = static_cast<uint32_t>(records.size());
    for (uint32_t b = 0; b < kBytes; ++b) ASSERT_EQ(record.GetBuffer()[b], 0) << n;
    std::memset(record.GetBuffer(), n & 0xFF, kBytes);
    record.SetRecordNumber(n);
  }
  ASSERT_EQ(starts.size(), blocks);
  // A large block's slots start on a cache line (a slot of a line's
  // multiple then takes its own lines only).
  for (size_t k = TRecordSlab::kSmallBlocks; k < blocks; ++k) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(records[starts[k]].get()) % 64, 0u) << k;
  }
  const size_t small = starts[1] - starts[0];
  const size_t firstLarge = TRecordSlab::kSmallBlocks;
  const size_t large = starts[firstLarge + 1] - starts[firstLarge];
  EXPECT_EQ(starts[firstLarge], small * TRecordSlab::kSmallBlocks);
  EXPECT_GE(large, small * 31);
  EXPECT_EQ(starts[firstLarge + 2] - starts[firstLarge + 1], large);
  EXPECT_EQ(slab.LiveCount(), records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    ASSERT_EQ(records[i]->GetNumber(), static_cast<uint32_t>(i + 1));
    ASSERT_EQ(records[i]->GetBuffer()[0], (i + 1) & 0xFF) << i;
    ASSERT_EQ(records[i]->GetBuffer()[kBytes - 1], (i + 1) & 0xFF) << i;
  }

  // A freed slot of a large block is the next record's, zeroed again.
  const size_t at = starts[firstLarge] + 5;
  TRecord* freed = records[at].get();
  records[at].reset();
  records[at] = slab.Make(&file_);
  EXPECT_EQ(records[at].get(), freed);
  EXPECT_EQ(records[at]->GetBuffer()[5], 0);
  EXPECT_EQ(slab.BlockCount(), blocks);

  // The first large block emptied goes; the rest stay.
  const auto first = records.begin() + static_cast<std::ptrdiff_t>(starts[firstLarge]);
  records.erase(first, first + static_cast<std::ptrdiff_t>(large));
  EXPECT_EQ(slab.BlockCount(), blocks - 1);
  EXPECT_EQ(slab.LiveCount(), records.size());
  records.clear();
  EXPECT_EQ(slab.LiveCount(), 0u);
  EXPECT_EQ(slab.BlockCount(), 1u);
}

}  // namespace
}  // namespace ordo
