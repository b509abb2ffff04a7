// The parameter buffer: the golden layout of mixed types as the statement
// binds it, and the size limits that keep every offset inside the buffer.
#include "engine/sql/parameter_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/expr/exp_token.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/testing/parameter_golden.h"
#include "engine/sql/testing/statement_fixture.h"
#include "platform/bcd.h"
#include "toolkit/data/database_error.h"

namespace ordo::sql {
namespace {

using test::GoldenBytes;
using test::GoldenParameters;
using test::TStatementFixture;

class ParameterBufferTest : public TStatementFixture {};

// Copies sizeof(T) bytes without comparing them with the slot's value size, so T must match the
// parameter's engine form. The calls below name int32_t or double explicitly to fix that width.
template <class T>
void Put(TParameterBuffer& buffer, uint16_t index, T value) {
  std::memcpy(buffer.ValueBytes(index), &value, sizeof value);
  buffer.SetHasValue(index, true);
}

// The golden parameters written straight into a buffer.
void WriteGolden(TParameterBuffer& buffer) {
  Put<int32_t>(buffer, 0, 123456);
  Put<double>(buffer, 1, 2.5);
  platform::TBCD bcd;
  platform::CurrencyToBCD(4, bcd, 123456);
  Put(buffer, 2, bcd);
  Put<int32_t>(buffer, 3, 738000);
  Put<int32_t>(buffer, 4, 3723000);
  // Four bytes: three characters and the literal's terminating zero.
  std::memcpy(buffer.ValueBytes(5), "a\xF1o", 4);
  buffer.SetHasValue(5, true);
  // Only the two letters are copied. The rest of the slot keeps the zeros from construction, which
  // is why the bound token reads "ab" while its ValueSize is still 5.
  std::memcpy(buffer.ValueBytes(6), "ab", 2);
  buffer.SetHasValue(6, true);
  buffer.SetBlob(7, test::kGoldenMemo);
  buffer.SetHasValue(7, true);
  buffer.SetBlob(8, test::kGoldenBlob);
  // Index 9 is deliberately not written: its has-value byte stays 0, and the test expects that
  // token alone to be NULL.
  buffer.SetHasValue(8, true);
}

std::vector<TParameterSlot> GoldenSlots() {
  std::vector<TParameterSlot> slots;
  // A BLOB's size is passed as 0 because the constructor ignores it and reserves kBlobValueSize
  // bytes.
  for (const test::TGoldenParameter& g : GoldenParameters())
    slots.push_back({g.Name, g.FieldType, g.SubType, g.FieldType == eftBlob ? 0u : g.Size});
  return slots;
}

TEST_F(ParameterBufferTest, TheGoldenBufferIsWhatTheStatementBinds) {
  TParameterBuffer buffer(GoldenSlots());
  WriteGolden(buffer);
  EXPECT_EQ(test::CompareGoldenDescriptors(buffer), "");
  EXPECT_EQ(test::MaskedBytes(buffer), GoldenBytes());
  EXPECT_EQ(test::BlobAt(buffer, 7), test::kGoldenMemo);
  EXPECT_EQ(test::BlobAt(buffer, 8), test::kGoldenBlob);

  TQueryStatement& s = Parse("INSERT INTO g VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  s.SetParams(buffer.Count(), buffer.Descriptors(), buffer.Values(), buffer.Size());
  const std::vector<TExpToken*>& tokens = s.ParameterTokens();
  // Must be an ASSERT, since the checks below index tokens up to 9.
  ASSERT_EQ(tokens.size(), 10u);
  for (size_t i = 0; i < tokens.size(); ++i) {
    SCOPED_TRACE(GoldenParameters()[i].Name);
    EXPECT_EQ(tokens[i]->DataType, GoldenParameters()[i].FieldType);
    EXPECT_EQ(tokens[i]->IsNull, i == 9);
  }
  // The sample only selects the type to read; its value is unused.
  const auto value = [&](size_t i, auto sample) {
    decltype(sample) v{};
    std::memcpy(&v, tokens[i]->Value, sizeof v);
    return v;
  };
  EXPECT_EQ(value(0, int32_t{}), 123456);
  EXPECT_EQ(value(1, double{}), 2.5);
  EXPECT_EQ(tokens[2]->Decimals, 4);
  EXPECT_EQ(platform::BCDToCurrency(value(2, platform::TBCD{})), 123456);
  EXPECT_EQ(value(3, int32_t{}), 738000);
  EXPECT_EQ(value(4, int32_t{}), 3723000);
  EXPECT_EQ(tokens[5]->StringValue(), "a\xF1o");
  EXPECT_EQ(tokens[6]->StringValue(), "ab");
  EXPECT_EQ(tokens[6]->ValueSize, 5);
  EXPECT_EQ(tokens[7]->SubType, efsMemo);
  // Read up to a zero byte, although SetBlob copies just the given length and adds no terminator.
  // The BLOB below is read by its explicit length instead, after the ASSERT on ValueSize.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(tokens[7]->Value)), test::kGoldenMemo);
  ASSERT_EQ(tokens[8]->ValueSize, 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(tokens[8]->Value), 4), test::kGoldenBlob);
}

TEST_F(ParameterBufferTest, SizesBeyondWhatTheDescriptorsAddressAreRefused) {
  // Each integer slot takes 1 + 4 = 5 bytes.
  const auto integers = [](size_t count) {
    return std::vector<TParameterSlot>(count, TParameterSlot{"P", eftInteger, efsNone, 4});
  };
  std::vector<TParameterSlot> exact = integers(13107);  // 65535 bytes
  std::vector<TParameterSlot> over = integers(13108);   // 65540: the 16-bit sum wraps to 4
  std::vector<TParameterSlot> bigBytes{{"B", eftBytes, efsNone, 256}};
  std::vector<TParameterSlot> maxBytes{{"B", eftBytes, efsNone, 255}};
  // 5042 slots of 13 bytes, the smallest count past the limit, as 5041 take 65533. With the
  // declared ValueSize of 0 counted instead of 12, the total would be 5042 and pass.
  std::vector<TParameterSlot> blobs(5042, TParameterSlot{"M", eftBlob, efsMemo, 0});  // 65546
  const struct {
    const char* Name;
    const std::vector<TParameterSlot>& Slots;
    const char* Message;
    uint32_t Size;
  } cases[] = {
      {"65535 bytes", exact, "", 65535},
      {"65540 bytes", over, "Parameter values exceed 65535 bytes", 0},
      {"BLOB slots past the limit", blobs, "Parameter values exceed 65535 bytes", 0},
      {"a 255-byte value", maxBytes, "", 256},
      {"a 256-byte value", bigBytes, "Value of parameter 'B' exceeds 255 bytes", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string message;
    uint32_t size = 0;
    try {
      // A refused layout throws here, so size keeps its 0, the value the refused cases expect.
      TParameterBuffer buffer(c.Slots);
      size = buffer.Size();
      // The last slot lies inside the buffer.
      const TFieldDescriptor& last = buffer.Descriptor(buffer.Count() - 1);
      // For 13107 integers the last offset is 13106 * 5 = 65530, and 65530 + 1 + 4 = 65535. A
      // wrapped offset would break this equality.
      EXPECT_EQ(last.Offset.Get() + 1u + last.PhysicalSize, size);
    } catch (const tk::EDatabaseError& e) {
      message = e.what();
    }
    // An empty message means the layout was accepted.
    EXPECT_EQ(message, c.Message);
    EXPECT_EQ(size, c.Size);
  }
}

}  // namespace
}  // namespace ordo::sql
