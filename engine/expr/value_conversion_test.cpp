/*
 * Checks the value conversions from end to end: a value is encoded into a guarded buffer or a
 * pooled token, converted in place or into a second token, and read back through the typed
 * loaders. The buffer tests go through Buf and the Convert wrapper, while the CastValue,
 * ConvertDateTimeText and ConvertNumericValue tests mainly use Node. Failures are checked as
 * closely as successes, because callers may read the buffer after False and must find the target
 * type's zero value there. Two tests install Spanish format settings to separate fixed texts from
 * locale texts.
 */
#include "engine/expr/value_conversion.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/expr/exp_token.h"
#include "engine/expr/value_access.h"
#include "engine/files/field_types.h"
#include "platform/format_settings.h"

namespace ordo {
namespace {

using values::Load;
using values::Store;

// The cast precedes the multiplication because the product, 59,926,521,600,000, is far beyond 32
// bits. A double holds it exactly, so the tests may compare with EXPECT_EQ.
constexpr double kZeroStamp = static_cast<double>(kZeroDayNumber) * platform::kMSecsPerDay;

// EncodeDate counts from 30 December 1899, so kDateDelta shifts its result to the engine's
// numbering, where 1 January 0001 is day 1.
int32_t Day(int32_t y, int32_t m, int32_t d) {
  return static_cast<int32_t>(platform::EncodeDate(y, m, d)) + platform::kDateDelta;
}

// A conversion buffer with guard bytes after the 251 bytes the routine may
// touch.
struct Buf {
  // The usable 251 bytes start as zeros and the 64 guard bytes as 0xA5, a pattern that a stray
  // clear or terminator past the end would change.
  std::array<uint8_t, kConvertBufferSize + 64> b{};
  Buf() { std::memset(b.data() + kConvertBufferSize, 0xA5, 64); }
  uint8_t* p() { return b.data(); }
  bool GuardIntact() const {
    for (size_t i = kConvertBufferSize; i < b.size(); ++i) {
      if (b[i] != 0xA5) return false;
    }
    return true;
  }
  // Reads up to the first zero byte, so it suits only results that are terminated. Cut strings and
  // raw bytes are compared with an explicit length instead.
  std::string Text() const { return std::string(reinterpret_cast<const char*>(b.data())); }
};

// Copies the terminator as well. There is no length check: a text must stay within 250 characters,
// or it runs into the guard bytes.
Buf FromText(const std::string& s) {
  Buf x;
  std::memcpy(x.p(), s.c_str(), s.size() + 1);
  return x;
}
template <class T>
Buf FromValue(T v) {
  Buf x;
  Store<T>(x.p(), v);
  return x;
}
// The amount is a count of ten-thousandths whatever the scale: 15000 with 2 decimals is 1.5. The
// decimals go into the record as its number of places.
Buf FromCurrency(TCurrency c, uint8_t decimals) {
  Buf x;
  values::StoreCurrency(x.p(), c, decimals);
  return x;
}

// The source scale is passed as 0 throughout, so no test here depends on srcDecimals. dstDecimals
// matters for BCD targets.
bool Convert(Buf& x, uint8_t src, uint8_t srcSize, uint8_t dst, uint8_t dstSize,
             uint8_t dstDecimals = 0) {
  return ConvertFieldValue(src, srcSize, 0, dst, dstSize, dstDecimals, x.p());
}

TEST(ConvertFieldValue, StringsParseInTheFixedForms) {
  Buf x = FromText("1.5");
  EXPECT_TRUE(Convert(x, eftString, 4, eftFloat, 8));
  EXPECT_EQ(Load<double>(x.p()), 1.5);

  x = FromText("1.23456");  // four decimals, rounded half away from zero
  EXPECT_TRUE(Convert(x, eftString, 8, eftBCD, 34, 4));
  EXPECT_EQ(values::LoadCurrency(x.p()), 12346);

  x = FromText("2003-07-04");
  EXPECT_TRUE(Convert(x, eftString, 11, eftDate, 4));
  EXPECT_EQ(Load<int32_t>(x.p()), Day(2003, 7, 4));

  // Digits after the point count milliseconds and are not a decimal fraction: 10:00:07 is
  // 36,007,000 and ".5" adds 5, not 500.
  x = FromText("10:00:07.5");
  EXPECT_TRUE(Convert(x, eftString, 11, eftTime, 4));
  EXPECT_EQ(Load<int32_t>(x.p()), 36007005);

  // Seconds may be left out: 13:05 is 13 x 3,600,000 + 5 x 60,000 = 47,100,000 ms, added to the
  // day's own milliseconds.
  x = FromText("2003-07-04 13:05");
  EXPECT_TRUE(Convert(x, eftString, 17, eftTimeStamp, 8));
  EXPECT_EQ(Load<double>(x.p()), Day(2003, 7, 4) * 86400000.0 + 47100000);

  x = FromText("-123");
  EXPECT_TRUE(Convert(x, eftString, 5, eftInteger, 4));
  EXPECT_EQ(Load<int32_t>(x.p()), -123);

  // Beyond the 32-bit range, so a reader that passed through a 32-bit integer would fail here.
  x = FromText("9000000000");
  EXPECT_TRUE(Convert(x, eftString, 11, eftLargeInt, 8));
  EXPECT_EQ(Load<int64_t>(x.p()), 9000000000LL);

  x = FromText("tRuE");
  EXPECT_TRUE(Convert(x, eftString, 5, eftBoolean, 2));
  EXPECT_EQ(Load<uint16_t>(x.p()), 1);

  x = FromText("abcdef");
  EXPECT_TRUE(Convert(x, eftString, 7, eftBytes, 4));
  // Both strings are built with length 5 because the comparison includes the zero after the four
  // kept characters. Without a length, the constructor would stop at that zero and drop it.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(x.p()), 5), std::string("abcd\0", 5));
  EXPECT_TRUE(x.GuardIntact());
}

TEST(ConvertFieldValue, ValuesThatDoNotFitFailWithTheZeroValue) {
  // One failing conversion per row. Each row owns its buffer, since the conversion overwrites it
  // in place.
  struct Case {
    const char* what;
    Buf in;
    uint8_t src, srcSize, dst, dstSize;
  };
  // Most rows sit just outside a range or mix signed and unsigned: 40000 fits a word but not a
  // smallint, whose top is 32767. 2^62 is a valid 64-bit integer, yet as BCD it would need 2^62 x
  // 10,000 ten-thousandths, which no 64-bit count can hold.
  std::vector<Case> cases = {
      {"'70000' to smallint", FromText("70000"), eftString, 6, eftSmallInt, 2},
      {"'-1' to word", FromText("-1"), eftString, 3, eftWord, 2},
      {"'65536' to word", FromText("65536"), eftString, 6, eftWord, 2},
      {"40000 to smallint", FromValue<int32_t>(40000), eftInteger, 4, eftSmallInt, 2},
      {"-1 to word", FromValue<int32_t>(-1), eftInteger, 4, eftWord, 2},
      {"2^40 to integer", FromValue<int64_t>(1LL << 40), eftLargeInt, 8, eftInteger, 4},
      {"-1 smallint to word", FromValue<int16_t>(-1), eftSmallInt, 2, eftWord, 2},
      {"40000 word to smallint", FromValue<uint16_t>(40000), eftWord, 2, eftSmallInt, 2},
      {"1e30 to integer", FromValue<double>(1e30), eftFloat, 8, eftInteger, 4},
      {"1e30 to largeint", FromValue<double>(1e30), eftFloat, 8, eftLargeInt, 8},
      {"NaN to integer", FromValue<double>(std::nan("")), eftFloat, 8, eftInteger, 4},
      {"1e300 to BCD", FromValue<double>(1e300), eftFloat, 8, eftBCD, 34},
      {"2^62 to BCD", FromValue<int64_t>(1LL << 62), eftLargeInt, 8, eftBCD, 34},
      {"BCD 100000 to smallint", FromCurrency(100000LL * 10000, 2), eftBCD, 34, eftSmallInt, 2},
      {"'abc' to integer", FromText("abc"), eftString, 4, eftInteger, 4},
      {"'abc' to float", FromText("abc"), eftString, 4, eftFloat, 8},
      {"'abc' to BCD", FromText("abc"), eftString, 4, eftBCD, 34},
      {"'yes' to boolean", FromText("yes"), eftString, 4, eftBoolean, 2},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(Convert(c.in, c.src, c.srcSize, c.dst, c.dstSize, 2));
    // The whole buffer is checked, not just the target's width, so no remains of the source may
    // survive. For the BCD rows this also means that the requested scale of 2 is not written into
    // the failed record.
    for (int i = 0; i < kConvertBufferSize; ++i) ASSERT_EQ(c.in.b[i], 0) << i;
    EXPECT_TRUE(c.in.GuardIntact());
  }
  // The zero values of dates and times are 30 December 1899 00:00.
  Buf d = FromText("2003-02-30");
  EXPECT_FALSE(Convert(d, eftString, 11, eftDate, 4));
  EXPECT_EQ(Load<int32_t>(d.p()), kZeroDayNumber);
  Buf t = FromText("25:00");
  EXPECT_FALSE(Convert(t, eftString, 6, eftTime, 4));
  EXPECT_EQ(Load<int32_t>(t.p()), 0);
  Buf s = FromText("nonsense");
  EXPECT_FALSE(Convert(s, eftString, 9, eftTimeStamp, 8));
  EXPECT_EQ(Load<double>(s.p()), kZeroStamp);
}

TEST(ConvertFieldValue, NumbersTruncateRoundAndWiden) {
  Buf x = FromValue<double>(2.7);
  EXPECT_TRUE(Convert(x, eftFloat, 8, eftInteger, 4));
  EXPECT_EQ(Load<int32_t>(x.p()), 2);
  // Truncation goes toward zero, so -2.7 gives -2; rounding down would give -3.
  x = FromValue<double>(-2.7);
  EXPECT_TRUE(Convert(x, eftFloat, 8, eftInteger, 4));
  EXPECT_EQ(Load<int32_t>(x.p()), -2);
  x = FromValue<double>(1.23456);
  EXPECT_TRUE(Convert(x, eftFloat, 8, eftBCD, 34, 4));
  EXPECT_EQ(values::LoadCurrency(x.p()), 12346);
  // Rounding is symmetric around zero: -12345.6 ten-thousandths becomes -12346, the mirror of the
  // positive case.
  x = FromValue<double>(-1.23456);
  EXPECT_TRUE(Convert(x, eftFloat, 8, eftBCD, 34, 4));
  EXPECT_EQ(values::LoadCurrency(x.p()), -12346);
  x = FromValue<int16_t>(-5);
  EXPECT_TRUE(Convert(x, eftSmallInt, 2, eftLargeInt, 8));
  EXPECT_EQ(Load<int64_t>(x.p()), -5);
  // With all 16 bits set, a word read as signed would arrive as -1. The next case checks the same
  // for its text.
  x = FromValue<uint16_t>(65535);
  EXPECT_TRUE(Convert(x, eftWord, 2, eftInteger, 4));
  EXPECT_EQ(Load<int32_t>(x.p()), 65535);
  x = FromValue<uint16_t>(65535);
  EXPECT_TRUE(Convert(x, eftWord, 2, eftString, 6));
  EXPECT_EQ(x.Text(), "65535");
  x = FromValue<int16_t>(-32768);
  EXPECT_TRUE(Convert(x, eftSmallInt, 2, eftString, 7));
  EXPECT_EQ(x.Text(), "-32768");
  x = FromValue<int32_t>(7);
  EXPECT_TRUE(Convert(x, eftInteger, 4, eftBCD, 34, 2));
  EXPECT_EQ(values::LoadCurrency(x.p()), 70000);
  EXPECT_EQ(x.b[1], 2);         // the record carries the target's places
  x = FromCurrency(-27500, 4);  // -2.75
  EXPECT_TRUE(Convert(x, eftBCD, 34, eftInteger, 4));
  EXPECT_EQ(Load<int32_t>(x.p()), -2);
  x = FromCurrency(-27500, 4);
  EXPECT_TRUE(Convert(x, eftBCD, 34, eftFloat, 8));
  EXPECT_EQ(Load<double>(x.p()), -2.75);
  // A nonzero word must be normalized to 1, not copied, because a boolean holds only 0 or 1.
  x = FromValue<uint16_t>(7);
  EXPECT_TRUE(Convert(x, eftWord, 2, eftBoolean, 2));
  EXPECT_EQ(Load<uint16_t>(x.p()), 1);
  x = FromValue<uint16_t>(1);
  EXPECT_TRUE(Convert(x, eftBoolean, 2, eftBCD, 34, 2));
  EXPECT_EQ(values::LoadCurrency(x.p()), 10000);
  // A source boolean may hold something other than 0 or 1; any nonzero value counts as true.
  x = FromValue<uint16_t>(5);
  EXPECT_TRUE(Convert(x, eftBoolean, 2, eftString, 10));
  EXPECT_EQ(x.Text(), "True");
  // A boolean is no float, and no 32-bit integer a boolean.
  x = FromValue<uint16_t>(1);
  EXPECT_FALSE(Convert(x, eftBoolean, 2, eftFloat, 8));
  EXPECT_EQ(Load<double>(x.p()), 0.0);
  x = FromValue<int32_t>(1);
  EXPECT_FALSE(Convert(x, eftInteger, 4, eftBoolean, 2));
  EXPECT_EQ(Load<uint16_t>(x.p()), 0);
}

TEST(ConvertFieldValue, NumberTextsFollowTheirForms) {
  // These settings use a decimal comma, which makes the fixed form and the runtime's currency text
  // differ. With a point as separator both would read 1.5 and the test would prove nothing.
  platform::TFormatSettingsSwap swap(platform::SpanishFormatSettings());
  Buf x = FromValue<double>(1.5);
  EXPECT_TRUE(Convert(x, eftFloat, 8, eftString, 20));
  EXPECT_EQ(x.Text(), "1.5");  // the fixed form
  x = FromCurrency(15000, 2);
  EXPECT_TRUE(Convert(x, eftBCD, 34, eftString, 20));
  EXPECT_EQ(x.Text(), "1,5");  // the runtime's currency text with its separator
  // Both the fixed and the locale text read back as BCD.
  for (const char* t : {"1.5", "1,5"}) {
    x = FromText(t);
    EXPECT_TRUE(Convert(x, eftString, 4, eftBCD, 34, 2)) << t;
    EXPECT_EQ(values::LoadCurrency(x.p()), 15000) << t;
  }
}

TEST(ConvertFieldValue, DatesTimesAndTimeStamps) {
  const int32_t day = Day(2003, 7, 4);
  Buf x = FromValue<int32_t>(day);
  EXPECT_TRUE(Convert(x, eftDate, 4, eftString, 20));
  EXPECT_EQ(x.Text(), "2003-07-04");
  x = FromValue<int32_t>(day);
  EXPECT_TRUE(Convert(x, eftDate, 4, eftTimeStamp, 8));
  EXPECT_EQ(Load<double>(x.p()), day * 86400000.0);
  x = FromValue<int32_t>(25200250);  // 07:00:00.250
  EXPECT_TRUE(Convert(x, eftTime, 4, eftString, 20));
  EXPECT_EQ(x.Text(), "07:00:00.250");
  x = FromValue<int32_t>(25200250);
  EXPECT_TRUE(Convert(x, eftTime, 4, eftTimeStamp, 8));
  EXPECT_EQ(Load<double>(x.p()), kZeroStamp + 25200250);
  // The fraction of a millisecond is dropped here, while 47100000.6 below goes up to 47100001 and
  // is written as ".1", meaning 1 ms.
  x = FromValue<double>(day * 86400000.0 + 0.4);  // 0.4 ms past midnight
  EXPECT_TRUE(Convert(x, eftTimeStamp, 8, eftTime, 4));
  EXPECT_EQ(Load<int32_t>(x.p()), 0);
  x = FromValue<double>(day * 86400000.0 + 47100000.6);
  EXPECT_TRUE(Convert(x, eftTimeStamp, 8, eftString, 40));
  EXPECT_EQ(x.Text(), "2003-07-04 13:05:00.1");
  x = FromValue<double>(day * 86400000.0 + 47100000);
  EXPECT_TRUE(Convert(x, eftTimeStamp, 8, eftDate, 4));
  EXPECT_EQ(Load<int32_t>(x.p()), day);
  // A time beyond one day or a date beyond the calendar has no text.
  x = FromValue<int32_t>(platform::kMSecsPerDay);
  EXPECT_FALSE(Convert(x, eftTime, 4, eftString, 20));
  EXPECT_EQ(x.Text(), "");
  // NaN has no day, and the failed date holds day 693594 and not 0, unlike a failed number.
  x = FromValue<double>(std::nan(""));
  EXPECT_FALSE(Convert(x, eftTimeStamp, 8, eftDate, 4));
  EXPECT_EQ(Load<int32_t>(x.p()), kZeroDayNumber);
}

TEST(ConvertFieldValue, EqualTypesAndRawBytes) {
  Buf x = FromText("abcdefgh");
  EXPECT_TRUE(Convert(x, eftString, 9, eftString, 6));
  // Length 7 takes in the byte after the six kept characters, which must be zero even though the
  // cut leaves no terminator of its own.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(x.p()), 7), std::string("abcdef\0", 7));
  // Little-endian storage puts 01 first, so a cut to 3 bytes keeps 01 02 03 and loses the high
  // byte 04.
  x = FromValue<int32_t>(0x04030201);
  EXPECT_TRUE(Convert(x, eftInteger, 4, eftBytes, 3));
  EXPECT_EQ(x.b[0], 1);
  EXPECT_EQ(x.b[2], 3);
  EXPECT_EQ(x.b[3], 0);
  // Raw bytes are taken over as the target's encoding without any parsing, so four bytes read back
  // as the same integer.
  x = FromValue<int32_t>(0x04030201);
  EXPECT_TRUE(Convert(x, eftBytes, 4, eftInteger, 4));
  EXPECT_EQ(Load<int32_t>(x.p()), 0x04030201);
  x = FromValue<int32_t>(0x04030201);
  EXPECT_FALSE(Convert(x, eftBytes, 4, eftBlob, 8));
  EXPECT_EQ(Load<int32_t>(x.p()), 0);
  x = FromValue<int32_t>(42);
  EXPECT_TRUE(Convert(x, eftInteger, 4, eftInteger, 4));
  EXPECT_EQ(Load<int32_t>(x.p()), 42);
  // Types without conversions of their own convert to nothing else.
  for (uint8_t src : {0, 3, 13, 14, 16, 17, 19, 30}) {
    x = FromValue<int32_t>(42);
    EXPECT_FALSE(Convert(x, src, 4, eftInteger, 4)) << int(src);
    EXPECT_EQ(Load<int32_t>(x.p()), 0);
  }
}

// A value of each source type that converts to every target that
// IsConversionTypeValid lists for it.
Buf Benign(uint8_t type, uint8_t target) {
  switch (type) {
    case eftDate:
      return FromValue<int32_t>(Day(2000, 1, 1));
    case eftTime:
      return FromValue<int32_t>(36000000);
    case eftTimeStamp:
      return FromValue<double>(Day(2000, 1, 1) * 86400000.0 + 36000000);
    case eftFloat:
      return FromValue<double>(1.0);
    case eftBCD:
      return FromCurrency(10000, 2);
    case eftLargeInt:
      return FromValue<int64_t>(1);
    case eftInteger:
      return FromValue<int32_t>(1);
    case eftString:
      switch (target) {
        case eftDate:
          return FromText("2000-01-01");
        case eftTime:
          return FromText("10:00");
        case eftTimeStamp:
          return FromText("2000-01-01 10:00");
        case eftBoolean:
          return FromText("True");
        default:
          return FromText("1");
      }
    // Boolean, smallint and word sources share this value, since 1 has the same 16 bits in all
    // three.
    default:
      return FromValue<uint16_t>(1);
  }
}

TEST(ConvertFieldValue, ConvertsExactlyThePairsCastAccepts) {
  // For every source with conversions of its own, ConvertFieldValue converts
  // exactly the pairs that IsConversionTypeValid lists.
  for (uint8_t src : {2, 4, 5, 6, 7, 8, 10, 11, 12, 18}) {
    // The loop includes the source type itself, so the two functions must agree on equal types
    // too. A pair added to one function and not to the other fails here, with the pair named by
    // the trace.
    for (uint8_t dst = 0; dst <= 18; ++dst) {
      SCOPED_TRACE(std::to_string(src) + " -> " + std::to_string(dst));
      Buf x = Benign(src, dst);
      const bool ok = Convert(x, src, src == eftBCD ? 34 : 8, dst, 8, 2);
      EXPECT_EQ(ok, IsConversionTypeValid(src, dst));
    }
  }
  // Strings, bytes and varbytes (and BLOBs, which CAST copies) go anywhere.
  for (uint8_t src : {1, 3, 9, 15}) {
    for (uint8_t dst = 0; dst <= 18; ++dst) EXPECT_TRUE(IsConversionTypeValid(src, dst));
    EXPECT_FALSE(IsConversionTypeValid(src, 19));
  }
  for (uint8_t src : {0, 13, 14, 16, 17, 19}) {
    for (uint8_t dst = 0; dst <= 20; ++dst) EXPECT_FALSE(IsConversionTypeValid(src, dst));
  }
}

TEST(ConvertFieldValue, RandomBytesStayInsideTheBufferAndFailToZero) {
  // The fixed seed repeats the same sequence on each run, so a failure can be reproduced.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> byte(0, 255);
  const char alphabet[] = "0123456789-:. +eEAPMtruefalsTRUE,$x";
  for (int round = 0; round < 40; ++round) {
    for (int src = 0; src <= 20; ++src) {
      for (int dst = 0; dst <= 20; ++dst) {
        Buf x;
        // Purely random bytes hardly ever parse, so in even rounds string sources get up to 23
        // characters from the alphabet of numbers, dates and booleans to reach deeper into the
        // readers.
        if (src == eftString && round % 2 == 0) {
          // Short texts near the forms the readers know.
          const int len = byte(rng) % 24;
          for (int i = 0; i < len; ++i) x.b[i] = alphabet[byte(rng) % (sizeof(alphabet) - 1)];
        } else {
          // Nothing guarantees a zero byte here, so a string source may fill all 251 bytes without
          // a terminator and the conversion must bound its own scan.
          for (int i = 0; i < kConvertBufferSize; ++i) x.b[i] = static_cast<uint8_t>(byte(rng));
        }
        // Sizes run from 0 to 255 and so can exceed the 251-byte buffer; the guard check below
        // shows whether they are limited before use.
        const uint8_t srcSize = static_cast<uint8_t>(byte(rng));
        const uint8_t dstSize = static_cast<uint8_t>(byte(rng));
        const bool ok =
            ConvertFieldValue(static_cast<uint8_t>(src), srcSize, 0, static_cast<uint8_t>(dst),
                              dstSize, static_cast<uint8_t>(byte(rng) % 8), x.p());
        ASSERT_TRUE(x.GuardIntact()) << src << " -> " << dst;
        // Equal types are left out because they keep their value and so need not hold the zero
        // value.
        if (!ok && src != dst) {
          // The zero value: all bytes zero but a date's or timestamp's.
          size_t from = 0;
          // A date's or timestamp's zero value has nonzero bytes. When it is present, its 4 or 8
          // bytes are skipped and the rest must be zero; otherwise the scan starts at byte 0.
          if (dst == eftDate && Load<int32_t>(x.p()) == kZeroDayNumber) from = 4;
          if (dst == eftTimeStamp && Load<double>(x.p()) == kZeroStamp) from = 8;
          for (size_t i = from; i < kConvertBufferSize; ++i) {
            ASSERT_EQ(x.b[i], 0) << src << " -> " << dst << " byte " << i;
          }
        }
      }
    }
  }
}

// Pooled nodes released on every path.
struct Node {
  TExpToken* t = NewExpToken();
  ~Node() { DisposeExpToken(t); }
  TExpToken* operator->() { return t; }
};

TEST(CastValue, CutsStringsAndTurnsFailuresIntoNull) {
  Node src, dst;
  src->DataType = eftString;
  src->SetStringValue("abcdefgh");
  dst->DataType = eftString;
  // The size counts the terminator, so 6 leaves room for five characters and "abcdefgh" becomes
  // "abcde".
  dst->SetValueSize(6);  // CHAR(5)
  CastValue(*dst.t, *src.t);
  EXPECT_FALSE(dst->IsNull);
  EXPECT_EQ(dst->StringValue(), "abcde");

  src->SetStringValue("70000");
  dst->DataType = eftSmallInt;
  dst->SetValueSize(2);
  CastValue(*dst.t, *src.t);
  EXPECT_TRUE(dst->IsNull);
  // The value is checked although the token is NULL: a failed cast must leave the type's zero and
  // not the low bits of 70000.
  EXPECT_EQ(Load<int16_t>(dst->Value), 0);

  // The target is still NULL from the failed cast, so this also shows that a successful cast
  // clears the flag.
  src->SetStringValue("-123");
  CastValue(*dst.t, *src.t);
  EXPECT_FALSE(dst->IsNull);
  EXPECT_EQ(Load<int16_t>(dst->Value), -123);

  src->IsNull = true;
  CastValue(*dst.t, *src.t);
  EXPECT_TRUE(dst->IsNull);
}

TEST(CastValue, BlobSidesCopyTheirBytes) {
  Node memo, dst;
  memo->DataType = eftBlob;
  memo->SubType = efsMemo;
  // Longer than the 251-byte conversion buffer, so the bytes of a BLOB cannot all take the route
  // of ordinary values.
  const std::string longText(600, 'x');
  memo->SetStringValue(longText);
  dst->DataType = eftString;
  dst->SetValueSize(11);
  CastValue(*dst.t, *memo.t);
  EXPECT_EQ(dst->StringValue(), std::string(10, 'x'));

  Node str, blob;
  str->DataType = eftString;
  str->SetStringValue("hello");
  blob->DataType = eftBlob;
  blob->SetValueSize(8);
  CastValue(*blob.t, *str.t);
  // The BLOB takes the source's size, five characters and the zero, in place of the 8 bytes set
  // before.
  EXPECT_EQ(blob->ValueSize, 6);
  EXPECT_EQ(blob->StringValue(), "hello");

  // An empty BLOB leaves a usable, empty value.
  Node empty;
  empty->DataType = eftBlob;
  empty->SetValueSize(0);
  CastValue(*blob.t, *empty.t);
  EXPECT_EQ(blob->ValueSize, 0);
  EXPECT_NE(blob->Value, nullptr);
}

TEST(ConvertDateTimeText, ReplacesTextsByTheirValues) {
  Node n;
  n->SetStringValue("2003-07-04");
  EXPECT_TRUE(ConvertDateTimeText(*n.t, eftDate));
  EXPECT_EQ(Load<int32_t>(n->Value), Day(2003, 7, 4));
  // Byte 4 held the first '-' of the text, just past the 4-byte day number, so a zero shows that
  // the rest was cleared.
  EXPECT_EQ(n->Value[4], 0);  // nothing of the text is left behind
  n->SetStringValue("13:05:01");
  EXPECT_TRUE(ConvertDateTimeText(*n.t, eftTime));
  EXPECT_EQ(Load<int32_t>(n->Value), 47101000);
  n->SetStringValue("2003-07-04 13:05");
  EXPECT_TRUE(ConvertDateTimeText(*n.t, eftTimeStamp));
  EXPECT_EQ(Load<double>(n->Value), Day(2003, 7, 4) * 86400000.0 + 47100000);
  // Day, month and year with slashes is a locale form; only the fixed form year-month-day is read
  // here.
  n->SetStringValue("31/12/2003");
  EXPECT_FALSE(ConvertDateTimeText(*n.t, eftDate));
  EXPECT_EQ(Load<int32_t>(n->Value), kZeroDayNumber);
  n->SetStringValue("31/12/2003");
  EXPECT_FALSE(ConvertDateTimeText(*n.t, eftTimeStamp));
  EXPECT_EQ(Load<double>(n->Value), kZeroStamp);
  n->SetStringValue("abc");
  EXPECT_TRUE(ConvertDateTimeText(*n.t, eftInteger));
  EXPECT_EQ(n->StringValue(), "abc");
  // Four bytes cannot hold the 8-byte timestamp, so the call must refuse the buffer.
  uint8_t small[4] = {'1', ':', '0', 0};
  EXPECT_FALSE(ConvertDateTimeText(small, 4, eftTimeStamp));
}

TEST(ConvertNumericValue, ConvertsAndTellsWhetherTheValueIsExact) {
  Node s, t;
  uint8_t out[40];
  // A row gives the source type and value, the target type and scale, whether the result is
  // lossless, and the value expected in the target. BCD results are expected as ten-thousandths:
  // 10 is 100000.
  struct Case {
    uint8_t st;
    double sv;  // source value (integers and floats)
    uint8_t tt;
    uint8_t decimals;
    bool exact;
    double expect;  // target value read back; NaN = target left untouched
  };
  // NaN can mark these rows because no row expects it as a result. It equals nothing, itself
  // included, so the loop has to test it with isnan.
  const double kUntouched = std::nan("");
  const Case cases[] = {
      {eftInteger, 5, eftFloat, 0, true, 5},
      {eftFloat, 2.5, eftInteger, 0, false, 2},
      {eftFloat, -2.5, eftInteger, 0, false, -2},
      {eftFloat, 3.0, eftInteger, 0, true, 3},
      {eftInteger, 70000, eftSmallInt, 0, false, kUntouched},
      {eftInteger, -1, eftWord, 0, false, kUntouched},
      {eftFloat, 1e30, eftLargeInt, 0, false, kUntouched},
      {eftInteger, 10, eftBCD, 2, true, 100000},
      {eftFloat, 10.005, eftBCD, 2, false, 100000},  // 10.00 at two places, halves to even
      {eftFloat, 10.25, eftBCD, 2, true, 102500},
      {eftSmallInt, -7, eftLargeInt, 0, true, -7},
      {eftWord, 65535, eftInteger, 0, true, 65535},
      {eftLargeInt, 9007199254740993.0, eftFloat, 0, false, 9007199254740992.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.st) + " -> " + std::to_string(c.tt) + " " + std::to_string(c.sv));
    s->DataType = c.st;
    t->DataType = c.tt;
    t->Decimals = c.decimals;
    uint8_t in[40] = {};
    if (c.st == eftFloat) {
      Store<double>(in, c.sv);
    } else if (c.st == eftLargeInt) {
      // 2^53 + 1 does not fit a double, so the table's sv has already been rounded to
      // 9007199254740992 and the exact integer is stored here instead. Any other row with a 64-bit
      // source would get this value too, whatever its sv says.
      Store<int64_t>(in, 9007199254740993LL);
    } else {
      values::StoreInteger(c.st, in, static_cast<int64_t>(c.sv));
    }
    // Filling the target with 0xEE makes "left untouched" visible; zeros could be mistaken for a
    // converted 0.
    std::memset(out, 0xEE, sizeof(out));
    EXPECT_EQ(ConvertNumericValue(*s.t, in, *t.t, out), c.exact);
    if (std::isnan(c.expect)) {
      EXPECT_EQ(out[0], 0xEE);
      continue;
    }
    double got = 0;
    if (c.tt == eftFloat) got = Load<double>(out);
    if (c.tt == eftBCD) got = static_cast<double>(values::LoadCurrency(out));
    if (values::IsIntegerType(c.tt)) got = static_cast<double>(values::LoadInteger(c.tt, out));
    EXPECT_EQ(got, c.expect);
  }
  // Dates and timestamps.
  s->DataType = eftTimeStamp;
  t->DataType = eftDate;
  uint8_t in[8];
  Store<double>(in, Day(2003, 7, 4) * 86400000.0);
  EXPECT_TRUE(ConvertNumericValue(*s.t, in, *t.t, out));
  EXPECT_EQ(Load<int32_t>(out), Day(2003, 7, 4));
  // Five seconds past midnight are lost in a date, so the result is False although the day is
  // written. False alone therefore does not mean that the target was left untouched.
  Store<double>(in, Day(2003, 7, 4) * 86400000.0 + 5000);
  EXPECT_FALSE(ConvertNumericValue(*s.t, in, *t.t, out));
  EXPECT_EQ(Load<int32_t>(out), Day(2003, 7, 4));
  // Pairs outside the table leave the target alone.
  s->DataType = eftString;
  t->DataType = eftInteger;
  std::memset(out, 0xEE, sizeof(out));
  EXPECT_FALSE(ConvertNumericValue(*s.t, in, *t.t, out));
  EXPECT_EQ(out[0], 0xEE);
}

TEST(FieldTexts, UpgradesOldDefaultTexts) {
  // Spanish settings put the day first and use a decimal comma, so "04/07/2003" must become 4 July
  // and "2,5" must become "2.5".
  platform::TFormatSettingsSwap swap(platform::SpanishFormatSettings());
  EXPECT_EQ(UpgradeDefaultValueText("NOW", eftTimeStamp), "CURRENT_TIMESTAMP");
  EXPECT_EQ(UpgradeDefaultValueText("Now", eftTimeStamp), "CURRENT_TIMESTAMP");
  // The keyword decides the result, not the field type: "date" on a timestamp field becomes
  // CURRENT_DATE. Case does not matter.
  EXPECT_EQ(UpgradeDefaultValueText("date", eftTimeStamp), "CURRENT_DATE");
  EXPECT_EQ(UpgradeDefaultValueText("Time", eftTime), "CURRENT_TIME");
  EXPECT_EQ(UpgradeDefaultValueText("DATE", eftDate), "CURRENT_DATE");
  EXPECT_EQ(UpgradeDefaultValueText("04/07/2003", eftDate), "2003-07-04");
  EXPECT_EQ(UpgradeDefaultValueText("13:05", eftTime), "13:05");
  EXPECT_EQ(UpgradeDefaultValueText("04/07/2003 13:05", eftTimeStamp), "2003-07-04 13:05");
  EXPECT_EQ(UpgradeDefaultValueText("2,5", eftFloat), "2.5");
  EXPECT_EQ(UpgradeDefaultValueText("2,5", eftBCD), "2.5");
  // A date text that cannot be read comes back unchanged, while an unreadable float or BCD text
  // raises. An empty float text is returned as it is and does not raise.
  EXPECT_EQ(UpgradeDefaultValueText("garbage", eftDate), "garbage");
  EXPECT_EQ(UpgradeDefaultValueText("12", eftInteger), "12");
  EXPECT_EQ(UpgradeDefaultValueText("", eftFloat), "");
  EXPECT_THROW(UpgradeDefaultValueText("x", eftFloat), platform::EConvertError);
  EXPECT_THROW(UpgradeDefaultValueText("x", eftBCD), platform::EConvertError);
}

}  // namespace
}  // namespace ordo
