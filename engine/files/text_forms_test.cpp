/*
 * Checks the fixed text forms of dates, times, time stamps, booleans, floats and currency by
 * converting known values both ways and comparing texts, values and error messages. Small helpers
 * build day numbers and milliseconds of the day from calendar parts, so that an expected value can
 * be read beside its text. The format settings belong to the whole process, so a test that needs
 * another separator or date order installs it through a swap object that lives only for its own
 * block. The later tests turn to the yes-or-no validity checks, first by function and then by
 * field type code.
 */
#include "engine/files/text_forms.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <limits>
#include <random>
#include <string>
#include <thread>

#include "engine/files/field_types.h"

namespace ordo {
namespace {

using platform::EConvertError;
using platform::TTimeStamp;

constexpr int32_t kMinute = 60000;

// EncodeDate counts from another zero day than the day numbers do; adding kDateDelta shifts its
// result so that 0001-01-01 becomes day 1.
int32_t Day(int32_t y, int32_t m, int32_t d) {
  return static_cast<int32_t>(platform::EncodeDate(y, m, d)) + platform::kDateDelta;
}

// Works from the largest unit down: 13:05 is (13 * 60 + 5) * 60 * 1000 = 47,100,000. The parts are
// not range-checked; a full day of 86,400,000 still fits in int32_t.
int32_t MSecs(int32_t h, int32_t n, int32_t s = 0, int32_t ms = 0) {
  return ((h * 60 + n) * 60 + s) * 1000 + ms;
}

// Settings that differ from the process's Spanish default only in the
// decimal separator.
platform::TFormatSettings WithSeparator(char sep) {
  platform::TFormatSettings s = platform::SpanishFormatSettings();
  s.DecimalSeparator = sep;
  // The thousand separator takes the character the decimal separator leaves free. One character in
  // both roles would make a number's text ambiguous.
  s.ThousandSeparator = sep == '.' ? ',' : '.';
  return s;
}

// The message of the conversion error a call raises ("" when it raises none).
template <class F>
std::string ConvertErrorOf(F&& f) {
  // Only the conversion error is caught. An exception of another type passes through and fails the
  // test instead of being taken for a refused text.
  try {
    f();
  } catch (const EConvertError& e) {
    return e.what();
  }
  return "";
}

TEST(FixedTextForms, WritesDates) {
  EXPECT_EQ(DayNumberToFixedText(Day(2003, 7, 4)), "2003-07-04");
  // Day 1 and 9999-12-31 are the ends of the range; the two throws at the end of this test step
  // one day outside each.
  EXPECT_EQ(DayNumberToFixedText(1), "0001-01-01");
  EXPECT_EQ(DayNumberToFixedText(Day(9999, 12, 31)), "9999-12-31");
  // The 0.75 is 18:00; the date form drops the time and does not round up to the next day.
  EXPECT_EQ(DateToFixedText(platform::EncodeDate(2003, 7, 4) + 0.75), "2003-07-04");
  EXPECT_EQ(DateToFixedText(platform::EncodeDate(1850, 2, 28)), "1850-02-28");
  EXPECT_THROW(DayNumberToFixedText(0), EConvertError);
  EXPECT_THROW(DayNumberToFixedText(Day(9999, 12, 31) + 1), EConvertError);
}

TEST(FixedTextForms, WritesTimesInBothClocks) {
  struct Case {
    int32_t ms;
    const char* h24;
    const char* h12;
  };
  // The part after the point is a plain count of milliseconds, not a decimal fraction: 5 ms is
  // written ".5" and 250 ms ".250". Seconds are left out only when both they and the milliseconds
  // are zero.
  const Case cases[] = {
      {MSecs(13, 5), "13:05", "01:05 PM"},
      {0, "00:00", "12:00 AM"},
      {MSecs(12, 0), "12:00", "12:00 PM"},
      {MSecs(10, 0, 7, 5), "10:00:07.5", "10:00:07.5 AM"},
      {MSecs(10, 0, 7, 250), "10:00:07.250", "10:00:07.250 AM"},
      {MSecs(9, 30, 15), "09:30:15", "09:30:15 AM"},
      // Seconds 0 with milliseconds: the milliseconds are kept.
      {MSecs(7, 0, 0, 250), "07:00:00.250", "07:00:00.250 AM"},
      {MSecs(23, 59, 59, 999), "23:59:59.999", "11:59:59.999 PM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.h24);
    EXPECT_EQ(MSecsOfDayToFixedText(1, c.ms), c.h24);
    EXPECT_EQ(MSecsOfDayToFixedText(0, c.ms), c.h12);
    EXPECT_EQ(MSecsOfDayToFixedText(2, c.ms), c.h12);  // only 1 is the 24-hour form
    // As a fraction of a day the time is seldom exact in binary, and the text must still show the
    // same millisecond, so a result just below the whole number must not lose one.
    EXPECT_EQ(TimeToFixedText(1, static_cast<double>(c.ms) / platform::kMSecsPerDay), c.h24);
  }
  // Times run from 0 to kMSecsPerDay - 1. The value on either side is refused, not wrapped into
  // another day.
  EXPECT_THROW(MSecsOfDayToFixedText(1, -1), EConvertError);
  EXPECT_THROW(MSecsOfDayToFixedText(1, platform::kMSecsPerDay), EConvertError);
  EXPECT_EQ(
      TimeStampToFixedText(1, platform::EncodeDate(2003, 7, 4) + platform::EncodeTime(13, 5, 0, 0)),
      "2003-07-04 13:05");
  EXPECT_EQ(BooleanToFixedText(true), "True");
  EXPECT_EQ(BooleanToFixedText(false), "False");
}

TEST(FixedTextForms, ReadsDates) {
  EXPECT_EQ(FixedTextToDayNumber("2003-07-04"), Day(2003, 7, 4));
  // Month and day are also read without the leading zeros that the writing side puts in.
  EXPECT_EQ(FixedTextToDayNumber("2003-7-4"), Day(2003, 7, 4));
  EXPECT_EQ(FixedTextToDate("2003-07-04"), platform::EncodeDate(2003, 7, 4));
  // 2000 is a leap year because 400 divides it; 1900, among the refused texts below, is not, as
  // 100 divides it and 400 does not.
  EXPECT_EQ(FixedTextToDayNumber("2000-02-29"), Day(2000, 2, 29));
  // Wrong separators, impossible days, missing parts, years outside 1 to 9999 and trailing text
  // all give one message that quotes the input, and the validity test has to agree with the
  // reader.
  for (const char* bad : {"2003/07/04", "2003-02-30", "", "2003-07", "1900-02-29", "0-01-01",
                          "10000-01-01", "2003-13-01", "2003-07-04x", "a-b-c"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(ConvertErrorOf([&] { FixedTextToDate(bad); }),
              "'" + std::string(bad) + "' is not a valid date");
    EXPECT_FALSE(IsValidFixedDateText(bad));
  }
}

TEST(FixedTextForms, ReadsTimes) {
  struct Case {
    const char* text;
    int32_t ms;
  };
  // The AM or PM mark may stand before or after the time, in either case, and blanks around the
  // text are accepted. 12:15 AM is 15 minutes past midnight, 900,000 ms, while 12:15 PM keeps its
  // hour.
  const Case good[] = {
      {"1:30 pm", MSecs(13, 30)},
      {"01:30 PM", MSecs(13, 30)},
      {"13:30", MSecs(13, 30)},
      {"12:15 AM", MSecs(0, 15)},
      {"12:15 PM", MSecs(12, 15)},
      {"10:00:07.5", MSecs(10, 0, 7, 5)},
      {"10:00:07.250", MSecs(10, 0, 7, 250)},
      {"  07:05:09  ", MSecs(7, 5, 9)},
      {"PM 1:00", MSecs(13, 0)},
      {"23:59:59.999", MSecs(23, 59, 59, 999)},
  };
  for (const Case& c : good) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FixedTextToMSecsOfDay(c.text), c.ms);
    // EXPECT_DOUBLE_EQ allows a difference of 4 units in the last place, since the two fractions
    // may be reached by different roundings.
    EXPECT_DOUBLE_EQ(FixedTextToTime(c.text), static_cast<double>(c.ms) / platform::kMSecsPerDay);
  }
  // An hour of 13 does not go with PM, digits without a colon are no time, and milliseconds stop
  // at 999, so ".1000" is refused.
  for (const char* bad :
       {"13:00 PM", "1330", "", "24:00", "10:60", "10:00:60", "10:00:00.1000", "-1:00", "10:xx"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(ConvertErrorOf([&] { FixedTextToTime(bad); }),
              "'" + std::string(bad) + "' is not a valid time");
    EXPECT_FALSE(IsValidFixedTimeText(bad));
  }
}

TEST(FixedTextForms, ReadsTimeStamps) {
  TTimeStamp s = FixedTextToStamp("2003-07-04 13:05");
  EXPECT_EQ(s.Date, Day(2003, 7, 4));
  EXPECT_EQ(s.Time, MSecs(13, 5));
  // A time alone falls on day kDateDelta, the zero day of the date-time numbers, so its number is
  // the bare fraction: 13/24 + 5/1440 for 13:05. A date alone means midnight.
  s = FixedTextToStamp("13:05");
  EXPECT_EQ(s.Date, platform::kDateDelta);
  EXPECT_EQ(s.Time, MSecs(13, 5));
  s = FixedTextToStamp("2003-07-04");
  EXPECT_EQ(s.Date, Day(2003, 7, 4));
  EXPECT_EQ(s.Time, 0);
  EXPECT_DOUBLE_EQ(FixedTextToTimeStamp("13:05"), 13.0 / 24 + 5.0 / 1440);
  // A date followed by a blank needs a time after it, although the date alone is accepted. The
  // message quotes the whole text, not just the half that failed.
  for (const char* bad : {"2003-07-04 25:00", "2003-02-30 10:00", "2003-07-04 ", "x", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(ConvertErrorOf([&] { FixedTextToTimeStamp(bad); }),
              "'" + std::string(bad) + "' is not a valid date and time");
  }
}

TEST(FixedTextForms, TimeStampsBefore1899KeepTheirDayAndTime) {
  // The date-time number of an earlier date counts its time of day the
  // other way; text and value must still agree in both directions.
  const double v = FixedTextToTimeStamp("1800-01-01 06:00");
  EXPECT_EQ(TimeStampToFixedText(1, v), "1800-01-01 06:00");
  const TTimeStamp s = FixedTextToStamp("0001-01-01 18:30:00.5");
  EXPECT_EQ(s.Date, 1);
  EXPECT_EQ(StampToFixedText(1, s), "0001-01-01 18:30:00.5");
}

TEST(FixedTextForms, RandomDatesAndTimesRoundTrip) {
  // The fixed seed repeats the same values on each run with one standard library, so a failure can
  // be reproduced.
  std::mt19937 rng(20261212);
  std::uniform_int_distribution<int32_t> days(1, Day(9999, 12, 31));
  // Both bounds of the distribution are inclusive, hence the - 1.
  std::uniform_int_distribution<int32_t> times(0, platform::kMSecsPerDay - 1);
  for (int i = 0; i < 3000; ++i) {
    TTimeStamp s;
    s.Date = days(rng);
    // Also whole minutes and whole seconds, which take the short forms.
    s.Time = times(rng);
    // Taking off the remainder rounds down, so the time stays within the day: 47,107,250 less
    // 7,250 is 47,100,000, written as 13:05.
    if (i % 3 == 1) s.Time -= s.Time % kMinute;
    if (i % 3 == 2) s.Time -= s.Time % 1000;
    for (uint8_t military : {0, 1}) {
      const std::string text = StampToFixedText(military, s);
      const TTimeStamp back = FixedTextToStamp(text);
      // ASSERT leaves the test at the first mismatch, with the text shown, instead of repeating it
      // for thousands of values.
      ASSERT_EQ(back.Date, s.Date) << text;
      ASSERT_EQ(back.Time, s.Time) << text;
      ASSERT_EQ(FixedTextToMSecsOfDay(MSecsOfDayToFixedText(military, s.Time)), s.Time);
    }
    ASSERT_EQ(FixedTextToDayNumber(DayNumberToFixedText(s.Date)), s.Date);
  }
}

TEST(FixedTextForms, Booleans) {
  // Case does not matter, but the text must match as a whole: unlike a time, a boolean with a
  // blank in front is refused.
  for (const char* t : {"true", "True", "TRUE", "tRuE"}) EXPECT_TRUE(FixedTextToBoolean(t)) << t;
  for (const char* f : {"false", "False", "FALSE"}) EXPECT_FALSE(FixedTextToBoolean(f)) << f;
  for (const char* bad : {"yes", "", "1", " true", "truee"}) {
    EXPECT_EQ(ConvertErrorOf([&] { FixedTextToBoolean(bad); }),
              "'" + std::string(bad) + "' is not a valid boolean");
  }
}

TEST(FixedTextForms, NumbersUseThePointWhateverTheSeparator) {
  for (char sep : {',', '.'}) {
    SCOPED_TRACE(sep);
    platform::TFormatSettingsSwap swap(WithSeparator(sep));
    EXPECT_EQ(FixedTextToFloat("1.5"), 1.5);
    EXPECT_EQ(FixedTextToFloat("-2.5E-3"), -0.0025);
    EXPECT_EQ(FloatToFixedText(1.5), "1.5");
    EXPECT_EQ(FloatToFixedText(0.1), "0.1");
    EXPECT_EQ(FloatToFixedText(-1234.5678), "-1234.5678");
    // 1/3 has no finite decimal form, so exact equality demands that enough digits are written; 17
    // significant ones are enough for a double.
    EXPECT_EQ(FixedTextToFloat(FloatToFixedText(1.0 / 3)), 1.0 / 3);
    // Currency is an integer count of ten-thousandths: 1.2345 is 12345, -0.5 is -5000, and -1 is
    // written -0.0001.
    EXPECT_EQ(FixedTextToCurrency("1.2345"), 12345);
    EXPECT_EQ(FixedTextToCurrency("-0.5"), -5000);
    EXPECT_EQ(CurrencyToFixedText(15000), "1.5");
    EXPECT_EQ(CurrencyToFixedText(-1), "-0.0001");
    EXPECT_TRUE(IsValidFixedFloatText("1.5"));
    EXPECT_TRUE(IsValidFixedBCDText("1.5"));
    EXPECT_FALSE(IsValidFixedFloatText("1.5.2"));
    EXPECT_FALSE(IsValidFixedFloatText("abc"));
  }
  {
    // With "," as the separator the locale text reads as well: only "." is
    // replaced before the runtime's conversion.
    platform::TFormatSettingsSwap swap(WithSeparator(','));
    EXPECT_EQ(FixedTextToFloat("1,5"), 1.5);
  }
  {
    platform::TFormatSettingsSwap swap(WithSeparator('.'));
    EXPECT_EQ(ConvertErrorOf([] { FixedTextToFloat("1,5"); }),
              "'1,5' is not a valid floating point value");
  }
}

TEST(FixedTextForms, NumbersRoundTripAtTheirExtremes) {
  // 4.94e-324 is the smallest denormal number. The values are compared with ==, under which -0.0
  // equals 0.0.
  const double floats[] = {
      DBL_MAX, -DBL_MAX,          DBL_MIN, 4.9406564584124654e-324, -0.0,     0.0,
      1e15,    123456789012345.6, 1e-5,    9.999999999999999e-6,    0.1 + 0.2};
  // The minimum has no positive counterpart in int64_t, so writing it by negating first would
  // overflow. 9999 and 10000 lie on either side of one whole unit.
  const int64_t currencies[] = {std::numeric_limits<int64_t>::max(),
                                std::numeric_limits<int64_t>::min(),
                                0,
                                1,
                                -1,
                                9999,
                                10000};
  for (char sep : {',', '.'}) {
    SCOPED_TRACE(sep);
    platform::TFormatSettingsSwap swap(WithSeparator(sep));
    for (double f : floats) {
      const std::string text = FloatToFixedText(f);
      // WithSeparator makes the comma either the decimal or the thousand separator, so this
      // catches both a separator left in locale form and grouped digits.
      EXPECT_EQ(text.find(','), std::string::npos) << text;
      EXPECT_EQ(FixedTextToFloat(text), f) << text;
    }
    for (int64_t c : currencies) {
      const std::string text = CurrencyToFixedText(c);
      EXPECT_EQ(text.find(','), std::string::npos) << text;
      EXPECT_EQ(FixedTextToCurrency(text), c) << text;
    }
  }
}

TEST(FixedTextForms, ConversionsNeverSeeAHalfSwappedSeparator) {
  // One thread keeps swapping the process's settings between "," and "."
  // while another converts: every conversion sees one whole set.
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop.load()) {
      for (char sep : {',', '.'}) {
        platform::TFormatSettingsSwap swap(WithSeparator(sep));
        // Yielding while the swap is in force gives the converting thread a chance to run under
        // these settings.
        std::this_thread::yield();
      }
    }
  });
  // Mismatches are counted and checked after the join. An ASSERT inside the loop would return with
  // the thread still joinable, and its destructor would then end the process.
  int wrong = 0;
  for (int i = 0; i < 3000; ++i) {
    if (FixedTextToFloat("1.25") != 1.25) ++wrong;
    if (FloatToFixedText(-2.5) != "-2.5") ++wrong;
    if (CurrencyToFixedText(12500) != "1.25") ++wrong;
    if (!IsValidFixedBCDText("0.5")) ++wrong;
  }
  // The flag must be set before the join, which would otherwise wait forever.
  stop = true;
  swapper.join();
  EXPECT_EQ(wrong, 0);
}

TEST(FixedTextForms, IntegerValidityRanges) {
  struct Case {
    const char* text;
    bool word, integer, smallint, largeint;
  };
  // The rows sit at the ends of the ranges. 32768 fits an unsigned 16-bit word but not a signed
  // one; 2147483648 is 2^31, one above the integer range, and 9223372036854775808 is 2^63, one
  // above the large one.
  const Case cases[] = {
      {"-1", false, true, true, true},
      {"0", true, true, true, true},
      {"65535", true, true, false, true},
      {"65536", false, true, false, true},
      {"-32768", false, true, true, true},
      {"32768", true, true, false, true},
      {"-32769", false, true, false, true},
      {"2147483648", false, false, false, true},
      {"9223372036854775808", false, false, false, false},
      {"12x", false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsValidWordText(c.text), c.word);
    EXPECT_EQ(IsValidIntegerText(c.text), c.integer);
    EXPECT_EQ(IsValidSmallIntText(c.text), c.smallint);
    EXPECT_EQ(IsValidLargeIntText(c.text), c.largeint);
  }
}

TEST(FixedTextForms, EveryValidityTestRefusesAnEmptyText) {
  using Test = bool (*)(std::string_view);
  // The tests share one signature, so a table of function pointers can hold them; a new one is
  // covered only once it is added here.
  const Test tests[] = {IsValidWordText,      IsValidIntegerText,      IsValidSmallIntText,
                        IsValidLargeIntText,  IsValidFixedBooleanText, IsValidFixedFloatText,
                        IsValidFixedBCDText,  IsValidFixedDateText,    IsValidFixedTimeStampText,
                        IsValidFixedTimeText, IsValidLocaleDateText,   IsValidLocaleDateTimeText,
                        IsValidLocaleTimeText};
  for (Test t : tests) EXPECT_FALSE(t(""));
}

TEST(FixedTextForms, LocaleValidityFollowsTheProcessSettings) {
  // The process starts with the Spanish day/month/year order.
  EXPECT_TRUE(IsValidLocaleDateText("04/07/2003"));
  EXPECT_FALSE(IsValidLocaleDateText("31/02/2003"));
  EXPECT_TRUE(IsValidLocaleTimeText("13:05"));
  EXPECT_TRUE(IsValidLocaleDateTimeText("04/07/2003 13:05"));
  // Only the date order changes, the slash stays: 31/12/2003 now asks for month 31, while
  // 12/31/2003 becomes readable.
  platform::TFormatSettings us = platform::SpanishFormatSettings();
  us.ShortDateFormat = "M/d/yyyy";
  platform::TFormatSettingsSwap swap(us);
  EXPECT_FALSE(IsValidLocaleDateText("31/12/2003"));
  EXPECT_TRUE(IsValidLocaleDateText("12/31/2003"));
}

TEST(FieldTexts, ValidityByType) {
  struct Case {
    const char* text;
    uint8_t type;
    bool valid;
  };
  // An empty date or integer field is valid although the functions for those types refuse an empty
  // text, so IsValidFieldText must accept it before asking them. Dates are taken in the fixed form
  // only, and CURRENT_TIME does not suit a date field. eftBlob and code 19 accept a text that is
  // neither number nor date.
  const Case cases[] = {
      {"", eftDate, true},
      {"", eftInteger, true},
      {"anything", eftString, true},
      {"CURRENT_DATE", eftDate, true},
      {"current_date", eftTimeStamp, true},
      {"current_time", eftTime, true},
      {"CURRENT_TIME", eftDate, false},
      {"2003-07-04", eftDate, true},
      {"04/07/2003", eftDate, false},
      {"2003-07-04", eftTimeStamp, true},
      {"13:05", eftTimeStamp, true},
      {"2003-07-04 13:05", eftTimeStamp, true},
      {"13:05", eftTime, true},
      {"true", eftBoolean, true},
      {"1", eftBoolean, false},
      {"32768", eftSmallInt, false},
      {"-32768", eftSmallInt, true},
      {"65535", eftWord, true},
      {"1.5", eftFloat, true},
      {"1.5", eftBCD, true},
      {"x", eftFloat, false},
      {"9000000000", eftLargeInt, true},
      {"9000000000", eftInteger, false},
      {"x", eftBlob, true},
      {"x", 19, true},
  };
  for (const Case& c : cases) {
    // A uint8_t would be printed as a character, hence the conversion to int.
    EXPECT_EQ(IsValidFieldText(c.text, c.type), c.valid) << c.text << " / " << int(c.type);
  }
}

}  // namespace
}  // namespace ordo
