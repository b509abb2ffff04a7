#include "toolkit/data/date_time.h"

#include <gtest/gtest.h>

#include <limits>

#include "platform/format_settings.h"

namespace tk {
namespace {

TEST(DateTime, SettingsTextsComeOutAndGoInAsUtf8) {
  const double saturday = EncodeDate(2024, 3, 2);
  // The Spanish day name holds an "á", a single byte in the settings.
  EXPECT_EQ(FormatDateTimeText("dddd d", saturday),
            "s\xC3\xA1"
            "bado 2");
  EXPECT_EQ(DateToText(saturday), "02/03/2024");
  EXPECT_EQ(TextToDate("2/3/2024"), saturday);
  EXPECT_EQ(FloatToText(-0.125), "-0,125");
  EXPECT_EQ(TextToFloat("1,5"), 1.5);
  // "1" and a euro sign is no number; a character the settings' code page
  // cannot hold is a conversion error as well.
  EXPECT_THROW(TextToFloat("1\xE2\x82\xAC"), platform::EConvertError);
  EXPECT_THROW(TextToFloat("\xC5\x91"), platform::EConvertError);
}

TEST(DateTime, CurrencyConversionsRoundHalfToEvenAndCheckTheRange) {
  struct Case {
    double value;
    bool ok;
    int64_t currency;
  };
  const Case cases[] = {
      // 1/32 and 3/32 are exact halves of a ten-thousandth.
      {1.5, true, 15000},
      {1.0 / 32, true, 312},
      {3.0 / 32, true, 938},
      {-3.0 / 32, true, -938},
      {1e14, true, 1000000000000000000},
      {1e15, false, 0},
      {std::numeric_limits<double>::quiet_NaN(), false, 0},
  };
  for (const auto& c : cases) {
    int64_t out = -1;
    EXPECT_EQ(TryFloatToCurr(c.value, out), c.ok) << c.value;
    if (c.ok) {
      EXPECT_EQ(out, c.currency) << c.value;
    }
  }
  EXPECT_THROW(FloatToCurr(1e300), platform::EConvertError);
  EXPECT_EQ(CurrToText(-1), "-0,0001");
  EXPECT_EQ(TextToCurr("12,34565"), 123457);  // rounded to four decimals
  EXPECT_DOUBLE_EQ(CurrToFloat(12345), 1.2345);
}

}  // namespace
}  // namespace tk
