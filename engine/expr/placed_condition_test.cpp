#include "engine/expr/placed_condition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/expr/evaluator.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/testing/expr_fakes.h"
#include "engine/expr/testing/fake_record.h"
#include "engine/files/field_types.h"

namespace ordo {
namespace {

using test::TFakeColumn;
using test::TFakeColumns;
using test::TFakeRecord;

// Field numbers of the test table.
enum : uint16_t { fQty = 1, fPrice, fDay, fTime, fStamp, fSmall, fBig, fCode, fName, fActive, fSerial };

std::vector<TFakeColumn> Columns() {
  return {{"Qty", eftInteger, 0, 4, 0, ""},    {"Price", eftFloat, 0, 8, 0, ""},
          {"Day", eftDate, 0, 4, 0, ""},       {"T", eftTime, 0, 4, 0, ""},
          {"Stamp", eftTimeStamp, 0, 8, 0, ""}, {"Small", eftSmallInt, 0, 2, 0, ""},
          {"Big", eftLargeInt, 0, 8, 0, ""},   {"Code", eftWord, 0, 2, 0, ""},
          {"Name", eftString, 0, 21, 0, ""},   {"Active", eftBoolean, 0, 2, 0, ""},
          {"Serial", eftInteger, efsAutoInc, 4, 0, ""}};
}

// A flat record of the columns above: each value after a flag byte (zero:
// NULL), except Serial's, which has no flag (as an auto-increment field).
class TFlatRecords : public TExpressionOwner {
 public:
  TFlatRecords() {
    uint32_t at = 0;
    for (const TFakeColumn& c : Columns()) {
      Offsets.push_back(at);
      at += (c.SubType == efsAutoInc ? 0 : 1) + c.Size;
    }
    Size = at;
  }
  static bool Lay(TExpressionOwner* owner, const TExpToken& column, TFixedColumnPlace& place) {
    auto* self = static_cast<TFlatRecords*>(owner);
    if (column.FieldNo == 0 || column.FieldNo > self->Offsets.size()) return false;
    const TFakeColumn c = Columns()[column.FieldNo - 1];
    const uint32_t at = self->Offsets[column.FieldNo - 1];
    place.HasNullFlag = c.SubType != efsAutoInc;
    place.NullFlagOffset = at;
    place.ValueOffset = place.HasNullFlag ? at + 1 : at;
    place.Size = c.Size;
    return true;
  }
  // The flat image of a fake record (which serves the oracle).
  std::vector<uint8_t> Image(const TFakeRecord& record) const {
    std::vector<uint8_t> out(Size, 0);
    const std::vector<TFakeColumn> columns = Columns();
    for (size_t i = 0; i < columns.size(); ++i) {
      const TFakeRecord::TField& f = record.Fields[i];
      const bool flag = columns[i].SubType != efsAutoInc;
      if (flag) out[Offsets[i]] = f.IsNull ? 0 : 1;
      std::memcpy(out.data() + Offsets[i] + (flag ? 1 : 0), f.Bytes.data(),
                  std::min<size_t>(f.Bytes.size(), columns[i].Size));
    }
    return out;
  }
  std::vector<uint32_t> Offsets;
  uint32_t Size = 0;
};

class PlacedConditionTest : public ::testing::Test {
 protected:
  TExpToken* Parse(const std::string& text) {
    return test::ParseCheckedFilter(columns_, text, pfPredicates, true);
  }
  TFakeColumns columns_{Columns()};
  TFlatRecords flat_;
};

// Every condition that compiles answers every record as the evaluator does,
// or leaves it to the evaluator only where a column it reads is NULL.
TEST_F(PlacedConditionTest, AnswersAsTheEvaluatorOverRandomRecords) {
  struct TCase {
    const char* Text;
    bool Compiles;
  };
  const TCase cases[] = {
      {"Qty = 3", true},
      {"3 = Qty", true},
      {"Qty <> 3", true},
      {"Qty > 0 AND Qty <= 2", true},
      {"5 > Qty OR Qty >= 7", true},
      {"Price < 1.5", true},
      {"Price <> 0.25 AND 2.5 <= Price", true},
      {"Small = 2 OR Small > 1", true},  // integer constants against other widths
      {"Big >= 4000000000 OR Big < 3", true},
      {"Code = 65535 OR Code < 3", true},
      {"Serial = 3 AND (Qty = 3 OR Small <> 0)", true},
      {"(Qty = 1 OR Qty = 2) AND (Big = 3 OR Price >= 0.0)", true},
      {"Qty > -1", false},          // a negated constant is an expression
      {"Day >= Day - 0", false},    // a column against an expression
      {"Price = 3", false},         // a float column against an integer
  };
  std::mt19937_64 random(97);
  auto pick = [&](uint64_t n) { return random() % n; };
  for (const TCase& c : cases) {
    const char* text = c.Text;
    TExpTreeHolder tree(Parse(text));
    TPlacedCondition placed;
    ASSERT_EQ(placed.Compile(*tree, &flat_, &TFlatRecords::Lay), c.Compiles) << text;
    if (!c.Compiles) continue;
    int unknown = 0;
    for (int i = 0; i < 3000; ++i) {
      TFakeRecord record(fSerial);
      auto maybeNull = [&](uint16_t field) {
        if (pick(6) == 0) record.SetNull(field);
      };
      record.Set<int32_t>(fQty, static_cast<int32_t>(pick(10)) - 2);
      const double prices[] = {0.25, 1.5, 2.5, -0.0, std::numeric_limits<double>::quiet_NaN(),
                               1e300};
      record.Set<double>(fPrice, prices[pick(6)]);
      record.Set<int32_t>(fDay, static_cast<int32_t>(730000 + pick(3)));
      record.Set<int32_t>(fTime, static_cast<int32_t>(pick(86400000)));
      record.Set<double>(fStamp, double(pick(1000)));
      record.Set<int16_t>(fSmall, static_cast<int16_t>(static_cast<int>(pick(7)) - 3));
      const int64_t bigs[] = {3, 4000000000, -4000000001, INT64_MIN, INT64_MAX, 0};
      record.Set<int64_t>(fBig, bigs[pick(6)]);
      const uint16_t codes[] = {0, 2, 3, 65535, 32768};
      record.Set<uint16_t>(fCode, codes[pick(5)]);
      record.SetText(fName, "x");
      record.Set<uint16_t>(fActive, 1);
      record.Set<int32_t>(fSerial, static_cast<int32_t>(pick(5)));
      for (uint16_t f : {fQty, fPrice, fSmall, fBig, fCode}) maybeNull(f);
      const std::vector<uint8_t> image = flat_.Image(record);
      const bool expected =
          EvaluateCondition(tree.get(), &record, nullptr, &TFakeRecord::Read, 0, 0);
      const TPlacedCondition::TAnswer answer = placed.Evaluate(image.data());
      if (answer == TPlacedCondition::TAnswer::Unknown) {
        ++unknown;
        bool anyNull = false;
        for (uint16_t f : {fQty, fPrice, fSmall, fBig, fCode}) anyNull |= record.Fields[f - 1].IsNull;
        EXPECT_TRUE(anyNull) << text << ": unknown without a NULL column";
        continue;
      }
      EXPECT_EQ(answer == TPlacedCondition::TAnswer::Holds, expected) << text << " record " << i;
    }
    EXPECT_LT(unknown, 3000) << text;
  }
}

// What is not a placed numeric comparison is left to the evaluator whole.
TEST_F(PlacedConditionTest, LeavesOtherConditionsToTheEvaluator) {
  const char* conditions[] = {
      "Name = 'x'",                  // a string column
      "Active = TRUE",               // a boolean
      "Qty = Small",                 // two columns
      "Qty + 1 = 4",                 // an expression
      "NOT (Qty = 3)",               // NOT
      "Qty IN (1, 2)",               // a predicate
      "Qty = 3 AND Name = 'x'",      // one leaf of another kind
      "Qty IS NULL",                 // NULL test
  };
  for (const char* text : conditions) {
    TExpTreeHolder tree(Parse(text));
    TPlacedCondition placed;
    EXPECT_FALSE(placed.Compile(*tree, &flat_, &TFlatRecords::Lay)) << text;
    EXPECT_FALSE(placed.IsCompiled()) << text;
  }
  // A column the layout does not place, and no layout at all.
  TExpTreeHolder tree(Parse("Qty = 3"));
  TPlacedCondition placed;
  EXPECT_FALSE(placed.Compile(*tree, &flat_, nullptr));
  auto refuse = [](TExpressionOwner*, const TExpToken&, TFixedColumnPlace&) { return false; };
  EXPECT_FALSE(placed.Compile(*tree, &flat_, refuse));
  EXPECT_TRUE(placed.Compile(*tree, &flat_, &TFlatRecords::Lay));
}

// The bytes a compiled condition reads: each leaf's null flag and its
// value's whole width, nothing else. Offsets of the flat record: Qty's flag
// at 0 and value at 1, Price 5 and 6, Small 33 and 34, Big 36 and 37,
// Serial's value (no flag) at 73.
TEST_F(PlacedConditionTest, ReadsWithinTellsTheBytesTheStepsRead) {
  struct TCase {
    const char* Text;
    uint32_t From, To;
    bool Within;
  };
  const TCase cases[] = {
      {"Qty = 3", 0, 5, true},
      {"Qty = 3", 1, 5, false},  // the flag lies before
      {"Qty = 3", 0, 4, false},  // the value's last byte lies past
      {"Price < 1.5", 5, 14, true},
      {"Price < 1.5", 5, 13, false},
      {"Small = 2", 33, 36, true},
      {"Small = 2", 33, 35, false},
      {"Serial = 3", 73, 77, true},  // no flag byte to read
      {"Serial = 3", 74, 77, false},
      {"Qty = 1 OR Big = 3", 0, 45, true},
      {"Qty = 1 OR Big = 3", 0, 44, false},
      {"Qty = 1 OR Big = 3", 1, 45, false},
      {"Big = 3 AND Serial = 1", 36, 77, true},
      {"Big = 3 AND Serial = 1", 37, 77, false},
  };
  for (const TCase& c : cases) {
    TExpTreeHolder tree(Parse(c.Text));
    TPlacedCondition placed;
    ASSERT_TRUE(placed.Compile(*tree, &flat_, &TFlatRecords::Lay)) << c.Text;
    EXPECT_EQ(placed.ReadsWithin(c.From, c.To), c.Within)
        << c.Text << " in " << c.From << ".." << c.To;
  }
}

// A chain longer than the step limit is not compiled.
TEST_F(PlacedConditionTest, LongChainsAreNotCompiled) {
  std::string text = "Qty = 0";
  for (int i = 1; i < 40; ++i) text += " OR Qty = " + std::to_string(i);
  TExpTreeHolder tree(Parse(text));
  TPlacedCondition placed;
  EXPECT_FALSE(placed.Compile(*tree, &flat_, &TFlatRecords::Lay));
  text = "Qty = 0";
  for (int i = 1; i < 20; ++i) text += " OR Qty = " + std::to_string(i);
  TExpTreeHolder shorter(Parse(text));
  ASSERT_TRUE(placed.Compile(*shorter, &flat_, &TFlatRecords::Lay));
  TFakeRecord record(fSerial);
  record.Set<int32_t>(fQty, 19);
  EXPECT_EQ(placed.Evaluate(flat_.Image(record).data()), TPlacedCondition::TAnswer::Holds);
  record.Set<int32_t>(fQty, 20);
  EXPECT_EQ(placed.Evaluate(flat_.Image(record).data()), TPlacedCondition::TAnswer::Fails);
}

}  // namespace
}  // namespace ordo
