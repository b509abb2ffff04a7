/*
 * Checks text conversions, date encoding and the swapping of shared settings through their public
 * calls, comparing exact results. Most tests pass a settings object explicitly, either the Spanish
 * defaults or an English variant built from them, so their results don't hang on process-wide
 * state. The first test and the last two read the process-wide set and need it to be Spanish when
 * they start, so a test that replaces it must put it back. Failures are checked both ways: the Try
 * forms return false, and the raising forms throw EConvertError, in some cases with the exact
 * message.
 */
#include "platform/format_settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace platform {
namespace {

// Copies the Spanish set and overrides only what the tests read in English. Long month names, day
// names and currency fields stay Spanish, so a test expecting English long names must set them
// here first. The capital M and AMPM also exercise the rule that the case of format letters
// doesn't matter.
TFormatSettings EnglishSettings() {
  TFormatSettings s = SpanishFormatSettings();
  s.DecimalSeparator = '.';
  s.ThousandSeparator = ',';
  s.DateSeparator = '/';
  s.ShortDateFormat = "M/d/yyyy";
  s.LongTimeFormat = "hh:mm:ss AMPM";
  s.ShortTimeFormat = "hh:mm AMPM";
  s.TimeAMString = "AM";
  s.TimePMString = "PM";
  s.ShortMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return s;
}

TEST(FormatSettings, ProcessStartsWithSpanishConventions) {
  const auto current = CurrentFormatSettings();
  EXPECT_EQ(current->DecimalSeparator, ',');
  EXPECT_EQ(current->ThousandSeparator, '.');
  EXPECT_EQ(current->ShortDateFormat, "dd/mm/yyyy");
  EXPECT_EQ(current->LongMonthNames[0], "enero");
  EXPECT_EQ(current->LongDayNames[0], "domingo");
  // Index 3 is Wednesday because the array starts on Sunday. E9 is the Windows-1252 byte for e
  // with an acute accent; the escape ends there because the following r is not a hexadecimal
  // digit.
  EXPECT_EQ(current->LongDayNames[3], "mi\xE9rcoles");
  EXPECT_EQ(*current, SpanishFormatSettings());
}

TEST(FormatSettings, IntegerTexts) {
  struct Case {
    const char* text;
    bool ok32;
    int32_t v32;
    bool ok64;
    int64_t v64;
  };
  // Each text is read at both widths, so the expectations differ where the width matters:
  // "$FFFFFFFF" fills 32 bits and gives -1, but in 64 bits it is the positive 4294967295. A
  // trailing blank fails here, unlike in the float reader.
  const Case cases[] = {
      {"0", true, 0, true, 0},
      {"  -42", true, -42, true, -42},
      {"+7", true, 7, true, 7},
      {"2147483647", true, 2147483647, true, 2147483647},
      {"-2147483648", true, std::numeric_limits<int32_t>::min(), true, -2147483648LL},
      {"2147483648", false, 0, true, 2147483648LL},
      {"9223372036854775807", false, 0, true, std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", false, 0, true, std::numeric_limits<int64_t>::min()},
      {"9223372036854775808", false, 0, false, 0},
      {"$FF", true, 255, true, 255},
      {"0x10", true, 16, true, 16},
      {"$FFFFFFFF", true, -1, true, 0xFFFFFFFFLL},
      {"", false, 0, false, 0},
      {"-", false, 0, false, 0},
      {"12 ", false, 0, false, 0},
      {"1.5", false, 0, false, 0},
      {"abc", false, 0, false, 0},
      {"$", false, 0, false, 0},
  };
  for (const Case& c : cases) {
    // No row expects 99, so a reader that reports success without storing a value is caught by the
    // comparisons below.
    int32_t v32 = 99;
    int64_t v64 = 99;
    EXPECT_EQ(TryStrToInt(c.text, v32), c.ok32) << c.text;
    if (c.ok32) {
      EXPECT_EQ(v32, c.v32) << c.text;
    }
    EXPECT_EQ(TryStrToInt64(c.text, v64), c.ok64) << c.text;
    if (c.ok64) {
      EXPECT_EQ(v64, c.v64) << c.text;
    }
  }
  try {
    // FAIL on the next line is reached only if nothing is thrown. The handler takes EConvertError
    // alone, so an exception of an unrelated type would also fail the test.
    StrToInt("12x");
    FAIL() << "no error raised";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'12x' is not a valid integer value");
  }
}

TEST(FormatSettings, FloatTextsUseTheDecimalSeparator) {
  const TFormatSettings& es = SpanishFormatSettings();
  const TFormatSettings en = EnglishSettings();
  EXPECT_EQ(FloatToStr(1.5, es), "1,5");
  EXPECT_EQ(FloatToStr(1.5, en), "1.5");
  EXPECT_EQ(FloatToStr(-0.25, es), "-0,25");
  EXPECT_EQ(FloatToStr(100, es), "100");
  EXPECT_EQ(FloatToStr(0.1, en), "0.1");
  // This pair sits on the two sides of the lower limit for fixed notation: 0.00001 is still
  // written out, while 0.000001 becomes "1E-6". The next pair does the same at the upper limit,
  // with 15 and then 16 digits before the point.
  EXPECT_EQ(FloatToStr(0.00001, en), "0.00001");
  EXPECT_EQ(FloatToStr(0.000001, en), "1E-6");
  EXPECT_EQ(FloatToStr(123456789012345.0, en), "123456789012345");
  EXPECT_EQ(FloatToStr(1234567890123456.0, en), "1.234567890123456E15");
  EXPECT_EQ(FloatToStr(1e20, es), "1E20");
  EXPECT_EQ(FloatToStr(std::nan(""), es), "NAN");
  EXPECT_EQ(FloatToStr(-HUGE_VAL, es), "-INF");

  double v;
  EXPECT_TRUE(TryStrToFloat("1,5", v, es));
  EXPECT_EQ(v, 1.5);
  // The Spanish thousand separator is not skipped: "1.5" must fail rather than be read as 15.
  EXPECT_FALSE(TryStrToFloat("1.5", v, es));
  EXPECT_TRUE(TryStrToFloat(" -2.5e3 ", v, en));
  EXPECT_EQ(v, -2500);
  EXPECT_TRUE(TryStrToFloat(".5", v, en));
  EXPECT_EQ(v, 0.5);
  // Underflow and overflow are treated differently: 1e-400 succeeds as 0, while 1e400 is among the
  // failing texts below.
  EXPECT_TRUE(TryStrToFloat("1e-400", v, en));
  EXPECT_EQ(v, 0.0);
  for (const char* bad : {"", ".", "e5", "1e", "1e+", "1e400", "1,000.5", "1.5x", "- 1", "inf"}) {
    EXPECT_FALSE(TryStrToFloat(bad, v, en)) << bad;
  }
  // Every double survives the trip through text.
  for (double x : {0.1 + 0.2, 1.0 / 3, -1e-300, 1.7976931348623157e308, 5e-324, 123.456}) {
    // The comparison has no tolerance. 0.1 + 0.2 needs 17 significant digits
    // (0.30000000000000004), and 5e-324 is the smallest positive double, so writing too few digits
    // or flushing subnormal values to zero would show here.
    EXPECT_EQ(StrToFloat(FloatToStr(x, es), es), x);
  }
  try {
    StrToFloat("x", es);
    FAIL() << "no error raised";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'x' is not a valid floating point value");
  }
}

TEST(FormatSettings, CurrencyTexts) {
  const TFormatSettings& es = SpanishFormatSettings();
  const TFormatSettings en = EnglishSettings();
  EXPECT_EQ(CurrToStr(12345, es), "1,2345");
  EXPECT_EQ(CurrToStr(15000, en), "1.5");
  EXPECT_EQ(CurrToStr(-1, en), "-0.0001");
  EXPECT_EQ(CurrToStr(50000, en), "5");
  // The lowest 64-bit value has no positive counterpart, so a writer that simply negated it to get
  // the digits would overflow.
  EXPECT_EQ(CurrToStr(std::numeric_limits<int64_t>::min(), en), "-922337203685477.5808");

  struct Case {
    const char* text;
    bool ok;
    int64_t value;
  };
  // Expected values are the amount times 10,000. 1.23456 scales to 12345.6 and gives 12346;
  // -1.23455 scales to the tie -12345.5 and moves away from zero to -12346. The two limit rows
  // show that the negative side reaches one unit further than the positive. "0e999999" must give 0
  // despite its huge exponent.
  const Case cases[] = {
      {"1.23456", true, 12346},
      {"1.23454", true, 12345},
      {"-1.23455", true, -12346},
      {"0.00005", true, 1},
      {"0.00004", true, 0},
      {"12", true, 120000},
      {"1.5e2", true, 1500000},
      {"15e-1", true, 15000},
      {"0e999999", true, 0},
      {"922337203685477.5807", true, std::numeric_limits<int64_t>::max()},
      {"-922337203685477.5808", true, std::numeric_limits<int64_t>::min()},
      {"922337203685477.5808", false, 0},
      {"1e300", false, 0},
      {"abc", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    int64_t v = 99;
    EXPECT_EQ(TryStrToCurr(c.text, v, en), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  EXPECT_EQ(StrToCurr("2,5", es), 25000);
  EXPECT_THROW(StrToCurr("2.5", es), EConvertError);
}

TEST(FormatSettings, DateEncodingAndRanges) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
  EXPECT_EQ(EncodeDate(1900, 1, 1), 2.0);
  EXPECT_EQ(EncodeDate(2003, 7, 4), 37806.0);
  EXPECT_EQ(EncodeDate(1, 1, 1), kMinDateTime);
  EXPECT_EQ(EncodeDate(9999, 12, 31), 2958465.0);
  // 2000 is a leap year because it divides by 400; 1900, in the rejected list below, divides by
  // 100 but not by 400.
  EXPECT_EQ(EncodeDate(2000, 2, 29), 36585.0);
  double d;
  for (auto [y, m, dd] : {std::array{0, 1, 1}, std::array{10000, 1, 1}, std::array{2003, 2, 29},
                          std::array{1900, 2, 29}, std::array{2003, 13, 1}, std::array{2003, 0, 1},
                          std::array{2003, 4, 31}, std::array{2003, 1, 0}}) {
    EXPECT_FALSE(TryEncodeDate(y, m, dd, d)) << y << "-" << m << "-" << dd;
  }
  EXPECT_THROW(EncodeDate(2003, 2, 30), EConvertError);
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
  EXPECT_THROW(EncodeTime(0, 60, 0, 0), EConvertError);
  EXPECT_THROW(EncodeTime(0, 0, 0, 1000), EConvertError);
  EXPECT_EQ(EncodeTime(12, 0, 0, 0), 0.5);

  // Round trip over every day of several centuries, with the day of week.
  int32_t y, m, dd;
  // A step of 37 days is longer than any month, so successive samples fall in different months
  // while the loop spans the supported range. ASSERT ends the test at the first mismatch instead
  // of reporting thousands.
  for (int32_t day = -693593; day <= 2958465; day += 37) {
    ASSERT_TRUE(TryDecodeDate(day, y, m, dd));
    ASSERT_EQ(EncodeDate(y, m, dd), day);
  }
  EXPECT_EQ(DayOfWeek(EncodeDate(2003, 7, 4)), 6);    // Friday
  EXPECT_EQ(DayOfWeek(EncodeDate(1899, 12, 30)), 7);  // Saturday
  // The first day past 9999-12-31. The next value lies before 0001-01-01, which is day -693593.
  EXPECT_FALSE(TryDecodeDate(2958466.0, y, m, dd));
  EXPECT_FALSE(TryDecodeDate(-693594.5, y, m, dd));
  EXPECT_FALSE(TryDecodeDate(std::nan(""), y, m, dd));
  EXPECT_THROW(DecodeDate(1e300, y, m, dd), EConvertError);

  int32_t h, n, s, ms;
  // The sum of a date and a time is rarely exact in binary, so decoding has to round to the
  // nearest millisecond; plain truncation could turn the 5 ms into 4.
  DecodeTime(EncodeDate(2003, 7, 4) + EncodeTime(13, 5, 7, 5), h, n, s, ms);
  EXPECT_EQ((std::array{h, n, s, ms}), (std::array{13, 5, 7, 5}));
  // Just below midnight rounds up to the next day, not to 24:00.
  DecodeDate(0.99999999999, y, m, dd);
  // 0.99999999999 of a day is about 86,399,999.999 ms, which rounds to a full day. DecodeDate and
  // DecodeTime must carry it alike, or the result would be midnight of the wrong date.
  DecodeTime(0.99999999999, h, n, s, ms);
  EXPECT_EQ((std::array{y, m, dd, h, n, s, ms}), (std::array{1899, 12, 31, 0, 0, 0, 0}));
  // Before 1899-12-30 the fraction is still the time of day.
  DecodeDate(-1.25, y, m, dd);
  // -1.25 means day -1 (29 December 1899) plus a quarter of a day, 06:00. Taking the floor instead
  // would give day -2 at 18:00.
  DecodeTime(-1.25, h, n, s, ms);
  EXPECT_EQ((std::array{y, m, dd, h}), (std::array{1899, 12, 29, 6}));
}

TEST(FormatSettings, TimeStamps) {
  const TTimeStamp ts = DateTimeToTimeStamp(EncodeDate(1899, 12, 30) + 0.5);
  EXPECT_EQ(ts.Date, kDateDelta);
  EXPECT_EQ(ts.Time, kMSecsPerDay / 2);
  EXPECT_EQ(TimeStampToMSecs(ts), kDateDelta * 86400000.0 + 43200000.0);
  const TTimeStamp back = MSecsToTimeStamp(TimeStampToMSecs(ts));
  EXPECT_EQ(back.Date, ts.Date);
  EXPECT_EQ(back.Time, ts.Time);
  EXPECT_EQ(TimeStampToDateTime(ts), 0.5);
  // The stamp keeps the time of day as a non-negative count, 21,600,000 ms here, so converting
  // back must subtract the fraction from a negative day: -1 - 0.25.
  EXPECT_EQ(TimeStampToDateTime(DateTimeToTimeStamp(-1.25)), -1.25);
  EXPECT_THROW(MSecsToTimeStamp(-1), EConvertError);
  EXPECT_THROW(MSecsToTimeStamp(std::nan("")), EConvertError);
  EXPECT_THROW(MSecsToTimeStamp(1e20), EConvertError);
  // Time must stay below a full day and Date starts at 1, so this stamp and the next each break
  // one of the two limits.
  EXPECT_THROW(TimeStampToDateTime(TTimeStamp{kMSecsPerDay, 5}), EConvertError);
  EXPECT_THROW(TimeStampToDateTime(TTimeStamp{0, 0}), EConvertError);
  EXPECT_THROW(DateTimeToTimeStamp(HUGE_VAL), EConvertError);
}

TEST(FormatSettings, NowToTheSecondDropsOnlyTheMilliseconds) {
  const double before = Now();
  const double whole = NowToTheSecond();
  const double after = Now();
  EXPECT_EQ(DateTimeToTimeStamp(whole).Time % 1000, 0);
  // Dropping the milliseconds can put the result behind the earlier reading, but by less than one
  // second. It can't pass the later reading, as rounding to the nearest second could.
  EXPECT_GT(whole, before - 1.0 / 86400.0);
  EXPECT_LE(whole, after);
}

TEST(FormatSettings, FormatsDatesAndTimes) {
  const TFormatSettings& es = SpanishFormatSettings();
  const TFormatSettings en = EnglishSettings();
  // Day 4 and month 7 differ, so swapped fields show up. Hour 13 tells the two clocks apart, and
  // the single-digit fields reveal missing zero padding.
  const double dt = EncodeDate(2003, 7, 4) + EncodeTime(13, 5, 7, 5);
  EXPECT_EQ(DateToStr(dt, es), "04/07/2003");
  EXPECT_EQ(DateToStr(dt, en), "7/4/2003");
  EXPECT_EQ(TimeToStr(dt, es), "13:05:07");
  // The mm in the English time format follows hh, so it gives the minutes, 05, and not the month,
  // 07.
  EXPECT_EQ(TimeToStr(dt, en), "01:05:07 PM");
  EXPECT_EQ(DateTimeToStr(dt, es), "04/07/2003 13:05:07");
  // With a time of exactly midnight only the date is written.
  EXPECT_EQ(DateTimeToStr(EncodeDate(2003, 7, 4), es), "04/07/2003");
  EXPECT_EQ(FormatDateTime("dddddd", dt, es), "viernes, 4 de julio de 2003");
  EXPECT_EQ(FormatDateTime("ddd d mmm yy", dt, es), "vie 4 jul 03");
  EXPECT_EQ(FormatDateTime("hh:mm:ss.zzz", dt, es), "13:05:07.005");
  EXPECT_EQ(FormatDateTime("h:m am/pm", dt, es), "1:5 pm");
  // Hour 0 is shown as 12 on the twelve-hour clock.
  EXPECT_EQ(FormatDateTime("h a/p", EncodeTime(0, 0, 0, 0), es), "12 a");
  // The quoted mm is copied as it stands. The unquoted one has no hour before it, so it is the
  // month.
  EXPECT_EQ(FormatDateTime("\"mm\" mm 'at' hh nn", dt, es), "mm 07 at 13 05");
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd", EncodeDate(5, 1, 2), es), "0005-01-02");
  EXPECT_THROW(FormatDateTime("yyyy", 1e10, es), EConvertError);
}

TEST(FormatSettings, ReadsLocaleDatesAndTimes) {
  const TFormatSettings& es = SpanishFormatSettings();
  const TFormatSettings en = EnglishSettings();
  double v;
  EXPECT_TRUE(TryStrToDate("04/07/2003", v, es));
  EXPECT_EQ(v, EncodeDate(2003, 7, 4));
  EXPECT_TRUE(TryStrToDate(" 4/7/2003 ", v, es));
  EXPECT_EQ(v, EncodeDate(2003, 7, 4));
  EXPECT_TRUE(TryStrToDate("7/4/2003", v, en));
  EXPECT_EQ(v, EncodeDate(2003, 7, 4));
  TFormatSettings iso = es;
  iso.ShortDateFormat = "yyyy-mm-dd";
  // The field order comes from ShortDateFormat but the character between the numbers from
  // DateSeparator, so both have to change together.
  iso.DateSeparator = '-';
  EXPECT_TRUE(TryStrToDate("2003-07-04", v, iso));
  EXPECT_EQ(v, EncodeDate(2003, 7, 4));
  int32_t y, m, d;
  DecodeDate(Now(), y, m, d);
  EXPECT_TRUE(TryStrToDate("4/7", v, es));
  EXPECT_EQ(v, EncodeDate(y, 7, 4));
  // Two-digit years fall within the 50 years around the current one.
  EXPECT_TRUE(TryStrToDate("1/1/" + std::to_string((y + 10) % 100), v, es));
  // For example, if the current year were 2024, the text would end in 34 and read as 2034, ten
  // years ahead and inside the window.
  EXPECT_EQ(v, EncodeDate(y + 10, 1, 1));
  EXPECT_TRUE(TryStrToDate("1/1/" + std::to_string((y + 60) % 100), v, es));
  // In the same example the text ends in 84; 2084 would be 60 years ahead, outside the window, so
  // the year becomes 1984.
  EXPECT_EQ(v, EncodeDate(y - 40, 1, 1));
  for (const char* bad : {"", "31/02/2003", "04-07-2003", "04/07/2003x", "4", "4/", "a/b/c"}) {
    EXPECT_FALSE(TryStrToDate(bad, v, es)) << bad;
  }
  try {
    StrToDate("31/02/2003", es);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'31/02/2003' is not a valid date");
  }

  struct TimeCase {
    const char* text;
    bool ok;
    int32_t h, n, s, ms;
  };
  // The digits after the decimal separator count milliseconds, so "07,5" is 7 s and 5 ms, not half
  // a second. With a marker, 12 am becomes hour 0, 12 PM stays 12 and 3 PM becomes 15; an hour of
  // 13 beside a marker is refused.
  const TimeCase times[] = {
      {"13:05", true, 13, 5, 0, 0},
      {"13:05:07", true, 13, 5, 7, 0},
      {"13:05:07,5", true, 13, 5, 7, 5},
      {"1:30 PM", true, 13, 30, 0, 0},
      {"1:30 p. m.", true, 13, 30, 0, 0},
      {"12:15 am", true, 0, 15, 0, 0},
      {"12:00 PM", true, 12, 0, 0, 0},
      {"PM 3:00", true, 15, 0, 0, 0},
      {"5", true, 5, 0, 0, 0},
      {"13:00 PM", false, 0, 0, 0, 0},
      {"24:00", false, 0, 0, 0, 0},
      {"10:60", false, 0, 0, 0, 0},
      {"", false, 0, 0, 0, 0},
      {"10:", false, 0, 0, 0, 0},
      {"10:00 xyz", false, 0, 0, 0, 0},
  };
  for (const TimeCase& c : times) {
    EXPECT_EQ(TryStrToTime(c.text, v, es), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, EncodeTime(c.h, c.n, c.s, c.ms)) << c.text;
    }
  }
  EXPECT_THROW(StrToTime("24:00", es), EConvertError);

  EXPECT_TRUE(TryStrToDateTime("04/07/2003 13:05", v, es));
  EXPECT_EQ(v, EncodeDate(2003, 7, 4) + EncodeTime(13, 5, 0, 0));
  EXPECT_TRUE(TryStrToDateTime("04/07/2003", v, es));
  EXPECT_EQ(v, EncodeDate(2003, 7, 4));
  EXPECT_TRUE(TryStrToDateTime("13:05", v, es));
  // A time alone falls on day 0, so the value is just the fraction of the day.
  EXPECT_EQ(v, EncodeTime(13, 5, 0, 0));
  // A valid date doesn't rescue a bad time: the whole text fails.
  EXPECT_FALSE(TryStrToDateTime("04/07/2003 25:00", v, es));
  try {
    StrToDateTime("04/07/2003 x", es);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'04/07/2003 x' is not a valid date and time");
  }
  // Every date and time written in a format reads back.
  const double dt = EncodeDate(1987, 11, 23) + EncodeTime(18, 45, 12, 0);
  // The round trip is exact because the time has no milliseconds, which the long time formats
  // leave out. In the English form the hour is written as 06, so the PM marker must be read back
  // to recover 18.
  EXPECT_EQ(StrToDateTime(DateTimeToStr(dt, es), es), dt);
  EXPECT_EQ(StrToDateTime(DateTimeToStr(dt, en), en), dt);
}

TEST(FormatSettings, SwapRestoresOnEveryPath) {
  const TFormatSettings en = EnglishSettings();
  ASSERT_EQ(CurrentFormatSettings()->DecimalSeparator, ',');
  try {
    // The swap lives inside the try block, so its destructor runs during unwinding, before the
    // handler and the checks after it.
    TFormatSettingsSwap swap(en);
    EXPECT_EQ(FloatToStr(1.5), "1.5");
    // The overload without a settings argument reads the process-wide set, where the comma is no
    // longer the decimal separator.
    StrToFloat("1,5");  // throws in the swapped settings
    FAIL() << "no error raised";
  } catch (const EConvertError&) {
  }
  EXPECT_EQ(CurrentFormatSettings()->DecimalSeparator, ',');
  EXPECT_EQ(FloatToStr(1.5), "1,5");
}

// Conversions running while another thread swaps the settings always see one
// whole set: the decimal separator and the date format never mix.
TEST(FormatSettings, ConcurrentSwapNeverTearsAConversion) {
  const TFormatSettings en = EnglishSettings();
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        // The shared pointer keeps this snapshot alive even if the set is replaced meanwhile, so
        // both conversions below must come from the same language. Day 37806 is 4 July 2003.
        const auto s = CurrentFormatSettings();
        const std::string text = FloatToStr(2.5, *s) + "|" + DateToStr(37806, *s);
        if (text != "2,5|04/07/2003" && text != "2.5|7/4/2003") torn.fetch_add(1);
        // Here the conversion takes its own snapshot, so either language is right, but nothing
        // else is.
        const std::string plain = FloatToStr(2.5);
        if (plain != "2,5" && plain != "2.5") torn.fetch_add(1);
      }
    });
  }
  for (int i = 0; i < 2000; ++i) {
    // Each pass installs the English set and restores the saved one when the object goes out of
    // scope, giving the readers two changes per pass.
    TFormatSettingsSwap swap(en);
    EXPECT_EQ(CurrentFormatSettings()->DecimalSeparator, '.');
  }
  // Must come before the joins, since the readers loop until they see it. The counter is read only
  // after they have ended, so it is final.
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(*CurrentFormatSettings(), SpanishFormatSettings());
}

}  // namespace
}  // namespace platform
