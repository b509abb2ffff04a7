/*
 * Checks conversion, equality and array access of Variant, mostly through tables of cases. For
 * conversions, a table entry holds a function that Outcome runs, turning either its result or an
 * EConvertError into text that is compared with the expected one. Equality cases pair two values
 * with the expected answer, and the last test reads and changes elements in place. The expected
 * texts rely on the process-wide format settings, such as the decimal comma.
 */
#include "toolkit/data/variant.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/format_settings.h"
#include "toolkit/data/date_time.h"

namespace tk {
namespace {

using platform::EConvertError;

// One conversion: the text of its result, or "raises".
struct ConversionCase {
  const char* name;
  // Held as a function so that the conversion runs inside the try block of Outcome. Evaluated
  // while the table is built, the first raising case would end the test.
  std::function<std::string()> convert;
  // The word "raises" stands for an exception, so no case should convert to that text as its
  // ordinary result.
  std::string expected;
};

// Only EConvertError becomes "raises"; an exception of another type leaves this function and fails
// the test.
std::string Outcome(const ConversionCase& c) {
  try {
    return c.convert();
  } catch (const EConvertError&) {
    return "raises";
  }
}

TEST(Variant, ConversionsFollowTheToolkitRules) {
  const double leapDay = EncodeDate(2024, 2, 29);
  // The rounding cases sit on exact halves, where half to even differs from rounding up: 2.5 gives
  // 2 but 3.5 gives 4. The date cases capture leapDay by reference, so the table must not outlive
  // this test body.
  const ConversionCase cases[] = {
      {"unassigned as text", [] { return Variant().AsString(); }, ""},
      {"unassigned as integer", [] { return std::to_string(Variant().AsInteger()); }, "0"},
      {"null as text", [] { return Variant::Null().AsString(); }, "raises"},
      {"null as integer", [] { return std::to_string(Variant::Null().AsInteger()); }, "raises"},
      {"null through VarToStr", [] { return VarToStr(Variant::Null()); }, ""},
      {"true as text", [] { return Variant(true).AsString(); }, "True"},
      {"true as integer", [] { return std::to_string(Variant(true).AsInteger()); }, "1"},
      {"double as text (decimal comma)", [] { return Variant(2.5).AsString(); }, "2,5"},
      {"2.5 as integer (half to even)", [] { return std::to_string(Variant(2.5).AsInteger()); },
       "2"},
      {"3.5 as integer", [] { return std::to_string(Variant(3.5).AsInteger()); }, "4"},
      {"text 1,5 as currency", [] { return std::to_string(Variant("1,5").AsCurrency()); }, "15000"},
      {"text 1,5 as integer", [] { return std::to_string(Variant("1,5").AsInteger()); }, "2"},
      {"text 12 as integer", [] { return std::to_string(Variant("12").AsInteger()); }, "12"},
      {"text abc as float", [] { return std::to_string(Variant("abc").AsFloat()); }, "raises"},
      {"text TRUE as boolean", [] { return std::string(Variant("TRUE").AsBoolean() ? "1" : "0"); },
       "1"},
      {"text 0 as boolean", [] { return std::string(Variant("0").AsBoolean() ? "1" : "0"); }, "0"},
      {"text x as boolean", [] { return std::string(Variant("x").AsBoolean() ? "1" : "0"); },
       "raises"},
      {"currency as text", [] { return Variant::Currency(12345).AsString(); }, "1,2345"},
      {"currency 2.5 as integer",
       [] { return std::to_string(Variant::Currency(25000).AsInteger()); }, "2"},
      {"currency -2.5 as integer",
       [] { return std::to_string(Variant::Currency(-25000).AsInteger()); }, "-2"},
      {"2^40 as integer", [] { return std::to_string(Variant(int64_t{1} << 40).AsInteger()); },
       "raises"},
      {"2^40 as int64", [] { return std::to_string(Variant(int64_t{1} << 40).AsInt64()); },
       "1099511627776"},
      {"huge integer as currency", [] { return std::to_string(Variant(INT64_MAX).AsCurrency()); },
       "raises"},
      {"date as text", [&] { return Variant::DateTime(leapDay).AsString(); }, "29/02/2024"},
      {"text as date",
       [&] { return std::string(Variant("29/02/2024").AsDateTime() == leapDay ? "ok" : "no"); },
       "ok"},
      {"array as text",
       [] {
         return VarArrayOf({1, "a"}).AsString();
       },
       "raises"},
      {"array element",
       [] {
         // The element belongs to a temporary array, which lives until the end of the full
         // expression; AsString returns its own string before that.
         return VarArrayOf({1, "a"})[1].AsString();
       },
       "a"},
      {"array element out of range",
       [] {
         // Two elements have the indexes 0 and 1, so 2 is the first one outside.
         return VarArrayOf({1, "a"})[2].AsString();
       },
       "raises"},
      {"element of a scalar", [] { return Variant(1)[0].AsString(); }, "raises"},
  };
  for (const auto& c : cases) EXPECT_EQ(Outcome(c), c.expected) << c.name;
}

TEST(Variant, EqualityComparesValuesAcrossNumericKinds) {
  struct Case {
    Variant a;
    Variant b;
    bool equal;
  };
  // Currency 10001 is 1.0001 and so differs from 1, while 10000 is exactly 1. The array pair with
  // 1 and 1.0 shows that elements of different numeric kinds still compare by value.
  const Case cases[] = {
      {Variant(1), Variant(1.0), true},
      {Variant(int16_t{7}), Variant(int64_t{7}), true},
      {Variant::Currency(10000), Variant(1), true},
      {Variant::Currency(10001), Variant(1), false},
      {Variant("1"), Variant(1), true},
      {Variant("a"), Variant(1), false},
      {Variant("a"), Variant("A"), false},
      {Variant::Null(), Variant::Null(), true},
      {Variant::Null(), Variant(), false},
      {Variant::Null(), Variant(0), false},
      {Variant(), Variant(), true},
      {VarArrayOf({1, "x"}), VarArrayOf({1.0, "x"}), true},
      {VarArrayOf({1, "x"}), VarArrayOf({1, "y"}), false},
      {VarArrayOf({1}), Variant(1), false},
  };
  // The check sees only the bool of the comparison, so the index, counted from 0, is what
  // identifies a failing pair.
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(cases[i].a == cases[i].b, cases[i].equal) << "case " << i;
}

TEST(Variant, ArraysKeepTheirElementsAndKinds) {
  Variant v = VarArrayOf({Variant::Null(), int64_t{5}, "texto"});
  EXPECT_TRUE(VarIsArray(v));
  EXPECT_EQ(VarArrayHighBound(v), 2);
  EXPECT_TRUE(VarIsNull(v[0]));
  // The element was given as int64_t{5}; a plain 5 would be stored as Integer, and this check
  // would fail.
  EXPECT_EQ(v[1].VarType(), varInt64);
  // Assigning through the writable operator[] replaces kind and value together, so the slot that
  // held a string becomes a Double inside the array.
  v[2] = Variant(3.25);
  EXPECT_EQ(v[2].AsString(), "3,25");
}

}  // namespace
}  // namespace tk
