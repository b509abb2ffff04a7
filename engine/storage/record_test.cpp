#include "engine/storage/record.h"

#include <gtest/gtest.h>

#include <cstring>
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

}  // namespace
}  // namespace ordo
