/*
 * Tests the header's byte image, the record size and position arithmetic, and both fault
 * functions. The fault tests start from a small matching pair, SampleHeader and SampleFields,
 * first show that it passes, then apply one change per case to a fresh copy and expect a fault.
 * The pair must stay consistent with each other, or cases would fail for reasons other than the
 * change they name.
 */
#include "engine/storage/data_header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/storage/testing/field_builder.h"

namespace ordo {
namespace {

using test::Field;

// An auto-increment field and a string of 10: R = 9 + (11 + 1) = 21.
std::vector<TFieldDescriptor> SampleFields() {
  return {Field(1, "ID", eftInteger, efsAutoInc, 0, 5), Field(2, "NAME", eftString, 0, 10, 9)};
}

// An empty table that matches SampleFields: two fields, R = 21 and no BLOB fields. Value
// initialization leaves the rest zero, which means an empty free chain, the default BLOB block
// size and empty strings.
TDataHeader SampleHeader() {
  TDataHeader header{};
  header.Version = kDataFileVersion;
  header.NextRecordNumber = 1;
  header.RecordSize = 21;
  header.FieldCount = 2;
  return header;
}

TEST(DataHeaderTest, FieldsSitAtTheirStoredOffsets) {
  // Starts zeroed because the whole image is compared below, including the unused characters of
  // both strings. Most multi-byte values have differing bytes, so a swapped byte order shows up.
  TDataHeader header{};
  header.ChangeCount = 0x04030201;
  header.BlobBlockSize = 0x200;
  header.Version = 5;
  header.FirstFreeRecord = 0x0D0C0B0A;
  header.NextRecordNumber = 0x11;
  header.LastRecordID = 0x7FFFFFFF;
  header.RecordSize = 0x1234;
  header.FieldCount = 0x0400;
  header.BlobFieldCount = 0x80;
  header.SetLastUpdate(-1.5);  // 0xBFF8000000000000
  header.Description.Assign("ab");
  header.Encrypted = 1;
  header.Password.Assign("xyz");
  header.LanguageID = 0x0C0A;
  header.SortID = 0x0102;
  header.UserMajorVersion = 7;
  header.UserMinorVersion = 0x0908;
  header.HeaderChanged = 1;
  header.LastBlobID = 0xA1B2C3D4;
  header.EngineVersion = 31500;  // 0x7B0C
  header.Reserved1 = 0xBEEF;
  header.Reserved2 = 0x5A;

  uint8_t expected[127] = {};
  // The offset is taken by value and advanced per byte, so each call names only where its field
  // starts. Bytes not put stay zero.
  auto put = [&](size_t at, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) expected[at++] = b;
  };
  put(0, {0x01, 0x02, 0x03, 0x04});
  put(4, {0x00, 0x02, 0x00, 0x00});
  put(8, {0x05});
  put(9, {0x0A, 0x0B, 0x0C, 0x0D});
  put(13, {0x11, 0x00, 0x00, 0x00});
  put(17, {0xFF, 0xFF, 0xFF, 0x7F});
  put(21, {0x34, 0x12});
  put(23, {0x00, 0x04});
  put(25, {0x80, 0x00});
  // The low byte comes first, so the sign and exponent bytes of -1.5 land last, at 33 and 34.
  put(27, {0, 0, 0, 0, 0, 0, 0xF8, 0xBF});
  put(35, {2, 'a', 'b'});
  put(86, {1});
  put(87, {3, 'x', 'y', 'z'});
  put(103, {0x0A, 0x0C});
  put(105, {0x02, 0x01});
  put(107, {0x07, 0x00});
  put(109, {0x08, 0x09});
  put(111, {0x01});
  put(112, {0xD4, 0xC3, 0xB2, 0xA1});
  put(116, {0x0C, 0x7B, 0, 0, 0, 0, 0, 0});
  put(124, {0xEF, 0xBE});
  put(126, {0x5A});
  // Compares raw memory rather than members, so a moved field or added padding fails even if every
  // accessor still agrees with itself.
  EXPECT_EQ(std::memcmp(&header, expected, sizeof expected), 0);
  EXPECT_DOUBLE_EQ(header.GetLastUpdate(), -1.5);
}

TEST(DataHeaderTest, RecordSizeLeavesOutAutoIncrementAndComputedFields) {
  std::vector<TFieldDescriptor> fields = SampleFields();
  EXPECT_EQ(ComputeRecordSize(fields), 21u);
  // The computed flag is set after building, since it alone must keep this field from adding to
  // the size.
  fields.push_back(Field(3, "CALC", eftFloat, 0, 0, 0));
  fields.back().Computed = 1;
  EXPECT_EQ(ComputeRecordSize(fields), 21u);
  // Offset 21 is where the stored fields so far end; the computed field before it did not move it.
  fields.push_back(Field(4, "MEMO", eftBlob, efsMemo, 0, 21));
  EXPECT_EQ(ComputeRecordSize(fields), 30u);  // null byte + 8
}

TEST(DataHeaderTest, LockPositionsAndLimits) {
  EXPECT_EQ(RecordLockPosition(1), 0xFFFFFFFDULL);
  // 200000000 is 0x0BEBC200, and 0xFFFFFFFE minus that gives 0xF4143DFE, still above the limit of
  // 4000000001 for record ends.
  EXPECT_EQ(RecordLockPosition(200000000), 0xF4143DFEULL);
  EXPECT_EQ(kWriteLockPosition, 0xFFFFFFFFULL);
  EXPECT_EQ(RecordPosition(2, 21, 1), 127u + 1536u);
  // Two records of 21 bytes precede record 3, hence the 42.
  EXPECT_EQ(RecordPosition(2, 21, 3), 127u + 1536u + 42u);

  struct Case {
    uint32_t fields, size, n;
    bool fits;
  };
  // Pairs on either side of each limit. With 1024 fields the records start at 127 + 786432 =
  // 786559, so the descriptor area counts toward the limit too. Record 0 is refused although its
  // end position would be low.
  const Case cases[] = {
      {2, 21, 1, true},
      {2, 9, 200000000, true},
      {2, 9, 200000001, false},     // the count rule, whatever R is
      {0, 20, 199999993, true},     // 127 + n R = 3999999987
      {0, 20, 199999994, false},    // 127 + n R = 4000000007
      {1024, 65535, 61024, true},   // ends at 3999994399
      {1024, 65535, 61025, false},  // ends at 4000059934
      {0, 65535, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RecordFitsLimits(c.fields, c.size, c.n), c.fits)
        << c.fields << " fields, R " << c.size << ", record " << c.n;
  }
}

TEST(DataHeaderTest, HeaderChecksRejectEveryOutOfRangeValue) {
  EXPECT_EQ(DataHeaderFault(SampleHeader()), nullptr);
  // Both ends of the allowed range, the default written out, and 0, which stands for that default.
  for (uint32_t blockSize : {0u, 64u, 512u, 65535u}) {
    TDataHeader header = SampleHeader();
    header.BlobBlockSize = blockSize;
    EXPECT_EQ(DataHeaderFault(header), nullptr) << blockSize;
  }
  struct Case {
    const char* name;
    void (*mutate)(TDataHeader&);
  };
  // The lambdas capture nothing, so they convert to the plain function pointers in Case.
  const Case cases[] = {
      {"1025 fields", [](TDataHeader& h) { h.FieldCount = 1025; }},
      {"129 BLOB fields", [](TDataHeader& h) { h.BlobFieldCount = 129; }},
      {"BLOB fields above fields", [](TDataHeader& h) { h.BlobFieldCount = 3; }},
      {"record size 8", [](TDataHeader& h) { h.RecordSize = 8; }},
      {"next record 0", [](TDataHeader& h) { h.NextRecordNumber = 0; }},
      {"next record beyond limit", [](TDataHeader& h) { h.NextRecordNumber = 200000002; }},
      {"records beyond 4e9",
       [](TDataHeader& h) {
         // 99999 records pass the count rule but need 99999 * 65535 = 6553434465 bytes, so only
         // the position rule can refuse them.
         h.RecordSize = 65535;
         h.NextRecordNumber = 100000;
       }},
      {"free head at next", [](TDataHeader& h) { h.FirstFreeRecord = 1; }},
      {"BLOB block size 63", [](TDataHeader& h) { h.BlobBlockSize = 63; }},
      {"BLOB block size 65536", [](TDataHeader& h) { h.BlobBlockSize = 65536; }},
      {"description length 51", [](TDataHeader& h) { h.Description.Length = 51; }},
      {"password length 16", [](TDataHeader& h) { h.Password.Length = 16; }},
  };
  for (const Case& c : cases) {
    TDataHeader header = SampleHeader();
    c.mutate(header);
    // Accepts any message; the case name is printed to identify a change that went unnoticed.
    EXPECT_NE(DataHeaderFault(header), nullptr) << c.name;
  }
}

TEST(DataHeaderTest, DescriptorChecksFollowTheRecordLayout) {
  // The header stays fixed here and only the descriptors change.
  const TDataHeader header = SampleHeader();
  EXPECT_EQ(FieldDescriptorFault(header, SampleFields()), nullptr);
  struct Case {
    const char* name;
    void (*mutate)(std::vector<TFieldDescriptor>&);
  };
  const Case cases[] = {
      {"untyped field", [](std::vector<TFieldDescriptor>& f) { f[1].FieldType = 0; }},
      {"stored size not the type's",
       [](std::vector<TFieldDescriptor>& f) { f[1].PhysicalSize = 40; }},
      {"offset out of order", [](std::vector<TFieldDescriptor>& f) { f[1].Offset = 10; }},
      {"auto-increment elsewhere", [](std::vector<TFieldDescriptor>& f) { f[0].Offset = 9; }},
      {"name length 31", [](std::vector<TFieldDescriptor>& f) { f[0].Name.Length = 31; }},
      {"default length 200",
       [](std::vector<TFieldDescriptor>& f) { f[1].DefaultValue.Length = 200; }},
      {"a BLOB the header does not count",
       [](std::vector<TFieldDescriptor>& f) {
         // The BLOB takes 8 + 1 bytes from 9 to 18 and the string 2 + 1 from 18 to 21, so the
         // layout still fills the record. The header is a separate copy in this test, with its
         // field count left at 2.
         f[1] = Field(2, "B", eftBlob, efsMemo, 0, 9);
         f.push_back(Field(3, "S", eftString, 0, 1, 18));  // R stays 21
       }},
      {"one descriptor too few", [](std::vector<TFieldDescriptor>& f) { f.pop_back(); }},
  };
  for (const Case& c : cases) {
    std::vector<TFieldDescriptor> fields = SampleFields();
    c.mutate(fields);
    EXPECT_NE(FieldDescriptorFault(header, fields), nullptr) << c.name;
  }
  // A record size that the fields do not fill exactly.
  TDataHeader wider = header;
  // The stored fields end at 21, so one spare byte is enough to be refused.
  wider.RecordSize = 22;
  EXPECT_NE(FieldDescriptorFault(wider, SampleFields()), nullptr);
}

}  // namespace
}  // namespace ordo
