#include "platform/bcd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace platform {
namespace {

// A BCD record of the given digits, places and sign.
TBCD MakeBCD(const std::string& digits, uint8_t places, bool negative) {
  TBCD b;
  std::memset(&b, 0, sizeof(b));
  b.Precision = static_cast<uint8_t>(digits.size());
  b.SignSpecialPlaces = static_cast<uint8_t>(places | (negative ? 0x80 : 0));
  for (size_t i = 0; i < digits.size(); ++i) {
    const uint8_t v = static_cast<uint8_t>(digits[i] - '0');
    b.Fraction[i / 2] = static_cast<uint8_t>(b.Fraction[i / 2] | (i % 2 == 0 ? v << 4 : v));
  }
  return b;
}

TEST(Bcd, CurrencyToBcdWritesPrecision32AndRoundsHalfToEven) {
  struct Case {
    int64_t value;
    uint8_t decimals;
    std::string digits;  // the 32 digits
    bool negative;
  };
  const std::string z(32, '0');
  auto tail = [&](const std::string& t) { return z.substr(0, 32 - t.size()) + t; };
  const Case cases[] = {
      {12345600, 2, tail("123456"), false},  // 1234.56
      {-12345600, 2, tail("123456"), true},
      {12345, 0, tail("1"), false},  // 1.2345 -> 1
      {15000, 0, tail("2"), false},  // 1.5 -> 2
      {25000, 0, tail("2"), false},  // 2.5 -> 2 (half to even)
      {-25000, 0, tail("2"), true},
      {35000, 0, tail("4"), false},
      {125, 2, tail("1"), false},          // 0.0125 -> 0.01 (half to even)
      {135, 3, tail("14"), false},         // 0.0135 -> 0.014
      {10000, 6, tail("1000000"), false},  // extra places are zeros
      {-1, 4, tail("1"), true},
      {0, 4, z, false},
      {-4000, 0, z, false},  // -0.4 rounds to 0 without a sign
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " dec " + std::to_string(c.decimals));
    TBCD b;
    std::memset(&b, 0xAA, sizeof(b));
    CurrencyToBCD(c.decimals, b, c.value);
    EXPECT_EQ(b.Precision, 32);
    EXPECT_EQ(b.Places(), c.decimals);
    EXPECT_EQ(b.IsNegative(), c.negative);
    std::string got;
    for (size_t i = 0; i < 32; ++i) got.push_back(static_cast<char>('0' + b.Digit(i)));
    EXPECT_EQ(got, c.digits);
    for (size_t i = 16; i < 32; ++i) EXPECT_EQ(b.Fraction[i], 0);
  }

  // Digits that do not fit the 32 positions saturate instead of losing their head.
  TBCD big;
  CurrencyToBCD(20, big, INT64_MIN);
  EXPECT_TRUE(big.IsNegative());
  for (size_t i = 0; i < 32; ++i) EXPECT_EQ(big.Digit(i), 9);
}

TEST(Bcd, BcdToCurrencyRoundTripsAndSaturates) {
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<int64_t> dist(INT64_MIN, INT64_MAX);
  std::vector<int64_t> values = {0, 1, -1, 9999, -9999, 10000, INT64_MAX, INT64_MIN};
  for (int i = 0; i < 200; ++i) values.push_back(dist(rng));
  for (int64_t v : values) {
    for (uint8_t dec : {4, 5, 6, 13}) {
      TBCD b;
      CurrencyToBCD(dec, b, v);
      ASSERT_EQ(BCDToCurrency(b), v) << v << " dec " << int(dec);
    }
  }

  struct Case {
    TBCD bcd;
    int64_t expected;
  };
  const Case cases[] = {
      {MakeBCD("12345", 2, false), 1234500},
      {MakeBCD("12345", 2, true), -1234500},
      {MakeBCD("5", 0, false), 50000},
      {MakeBCD("123456", 6, false), 1235},   // 0.123456 -> 0.1235
      {MakeBCD("10005", 5, false), 1000},    // 0.10005 -> 0.1000 (half to even)
      {MakeBCD("10015", 5, false), 1002},    // 0.10015 -> 0.1002 (half to even)
      {MakeBCD("1000501", 7, false), 1001},  // above the half
      {MakeBCD("1000499", 7, false), 1000},  // below the half
      {MakeBCD("12", 5, false), 1},          // places beyond the precision: 0.00012
      {MakeBCD("922337203685477", 0, false), 9223372036854770000},
      {MakeBCD("922337203685478", 0, false), INT64_MAX},
      {MakeBCD("922337203685478", 0, true), INT64_MIN},
      {MakeBCD("99999999999999999999999999999999", 0, false), INT64_MAX},
      {MakeBCD(std::string(64, '9'), 0, true), INT64_MIN},
      {MakeBCD(std::string(64, '9'), 63, false), 100000},  // 9.999... rounds up to 10
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(BCDToCurrency(cases[i].bcd), cases[i].expected);
  }
  // Corrupt records: digits above 9 and precision above 64 read without harm.
  TBCD bad;
  std::memset(&bad, 0xFF, sizeof(bad));
  EXPECT_EQ(BCDToCurrency(bad), -100000);  // 64 nines with 63 places, negative: -10

  // Precision 0 is the value 0 whatever the digits say.
  TBCD zero = MakeBCD("999", 0, false);
  zero.Precision = 0;
  EXPECT_EQ(BCDToCurrency(zero), 0);
}

}  // namespace
}  // namespace platform
