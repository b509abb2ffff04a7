/*
 * Converts dates, times, timestamps, booleans and numbers to fixed text and back, and tests
 * whether a text could be read. Dates and times are written from a day number and the milliseconds
 * of the day, after a range check. Reading rests on parsers that return false on bad text: the
 * readers turn that into an exception, while the validity tests for the fixed forms return it as
 * their answer. Floats and currency go through the platform's conversions, with the decimal
 * separator of the process settings exchanged for a point.
 */
#include "engine/files/text_forms.h"

#include <charconv>
#include <exception>
#include <memory>

#include "engine/files/field_types.h"
#include "platform/ascii_case.h"

namespace ordo {

namespace {

using platform::kDateDelta;
using platform::kMSecsPerDay;

constexpr int32_t kMaxDayNumber = 3652059;  // 9999-12-31

// Appends Value as a decimal number padded on the left with "0" to Width.
void AppendPadded(std::string& out, int64_t value, int width) {
  // The longest int64_t takes 20 characters, sign included, so to_chars always has room and its
  // error code needs no check.
  char digits[24];
  const auto res = std::to_chars(digits, digits + sizeof(digits), value);
  const int len = static_cast<int>(res.ptr - digits);
  for (int i = len; i < width; ++i) out.push_back('0');
  out.append(digits, res.ptr);
}

std::string FormatFixedDate(int32_t year, int32_t month, int32_t day) {
  std::string out;
  out.reserve(10);
  AppendPadded(out, year, 4);
  out.push_back('-');
  AppendPadded(out, month, 2);
  out.push_back('-');
  AppendPadded(out, day, 2);
  return out;
}

// The time form of milliseconds of the day (0 .. one day - 1).
std::string FormatFixedTime(uint8_t military, int32_t msecs) {
  int32_t hour = msecs / 3600000;
  const int32_t min = (msecs / 60000) % 60;
  const int32_t sec = (msecs / 1000) % 60;
  const int32_t msec = msecs % 1000;
  const bool twelve = military != 1;
  bool pm = false;
  // Hour 0 is written as 12 AM and hour 12 as 12 PM: 0 ms gives "12:00 AM", and 47,100,000 ms
  // (13:05) gives "01:05 PM".
  if (twelve) {
    pm = hour >= 12;
    if (pm) hour -= 12;
    if (hour == 0) hour = 12;
  }
  std::string out;
  out.reserve(16);
  AppendPadded(out, hour, 2);
  out.push_back(':');
  AppendPadded(out, min, 2);
  // Seconds are written whenever they or the milliseconds are not 0, so no
  // time loses its milliseconds on the way to text.
  if (sec != 0 || msec != 0) {
    out.push_back(':');
    AppendPadded(out, sec, 2);
    if (msec != 0) {
      out.push_back('.');
      // Width 1 keeps the milliseconds a plain count, not a decimal fraction: 7 ms is written
      // ".7", which ParseFixedTime reads back as 7 ms.
      AppendPadded(out, msec, 1);
    }
  }
  if (twelve) out.append(pm ? " PM" : " AM");
  return out;
}

[[noreturn]] void RaiseDecodeError() {
  throw platform::EConvertError(platform::kDateDecodeError);
}

// Formats a day number in which 1 January 0001 is day 1. The range test comes before the
// subtraction, which could overflow for a day number near the lowest int32_t. Taking off
// kDateDelta gives the days from 30 December 1899 that TryDecodeDate works with: 731400 becomes
// 37806, which is 2003-07-04.
std::string DayToText(int32_t dayNumber) {
  if (dayNumber < 1 || dayNumber > kMaxDayNumber) RaiseDecodeError();
  int32_t y = 0, m = 0, d = 0;
  if (!platform::TryDecodeDate(static_cast<double>(dayNumber - kDateDelta), y, m, d)) {
    RaiseDecodeError();
  }
  return FormatFixedDate(y, m, d);
}

std::string TimeToText(uint8_t military, int32_t msecs) {
  if (msecs < 0 || msecs >= kMSecsPerDay) {
    throw platform::EConvertError(platform::kTimeStampError);
  }
  return FormatFixedTime(military, msecs);
}

// Bytes 1..32 (and 0) count as blanks for trimming.
bool IsBlank(char c) {
  // Without the cast, a byte of 128 or more would be negative where char is signed and would count
  // as a blank.
  return static_cast<unsigned char>(c) <= 32;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Position of the two letters Word (upper case) in an upper-cased view of s.
size_t FindNoCase(std::string_view s, std::string_view word) {
  if (s.size() < word.size()) return std::string_view::npos;
  for (size_t i = 0; i + word.size() <= s.size(); ++i) {
    bool same = true;
    for (size_t j = 0; j < word.size() && same; ++j)
      same = platform::AsciiUpper(s[i + j]) == word[j];
    if (same) return i;
  }
  return std::string_view::npos;
}

// yyyy-mm-dd into a day number; false on any failure.
bool ParseFixedDate(std::string_view text, int32_t& dayNumber) {
  // The first two hyphens split the text, and everything after the second is the day. The numbers
  // need no padding, so 2003-7-4 reads like 2003-07-04.
  const size_t first = text.find('-');
  if (first == std::string_view::npos) return false;
  const std::string_view yearText = text.substr(0, first);
  const std::string_view rest = text.substr(first + 1);
  const size_t second = rest.find('-');
  if (second == std::string_view::npos) return false;
  int32_t y = 0, m = 0, d = 0;
  if (!platform::TryStrToInt(yearText, y) || !platform::TryStrToInt(rest.substr(0, second), m) ||
      !platform::TryStrToInt(rest.substr(second + 1), d)) {
    return false;
  }
  double date = 0;
  if (!platform::TryEncodeDate(y, m, d, date)) return false;
  // The encoded date is a whole number of days from 30 December 1899, negative for earlier dates,
  // so the cast loses nothing: 2003-07-04 gives 37806, and adding kDateDelta gives day 731400.
  dayNumber = static_cast<int32_t>(date) + kDateDelta;
  return true;
}

// hh:mm[:ss[.ms]] with an optional AM or PM anywhere; false on any failure.
bool ParseFixedTime(std::string_view text, int32_t& msecs) {
  // A copy is needed because the AM or PM marker is cut out of it. The views taken below point
  // into this copy, so it must not change after them.
  std::string work(text);
  bool twelve = false;
  int32_t offset = 0;
  // AM is looked for first, and PM only when there is no AM. Cutting out just the two letters
  // leaves the blank before them, which TrimBlanks removes.
  size_t at = FindNoCase(work, "AM");
  if (at != std::string::npos) {
    work.erase(at, 2);
    twelve = true;
  } else {
    at = FindNoCase(work, "PM");
    if (at != std::string::npos) {
      work.erase(at, 2);
      twelve = true;
      offset = 12;
    }
  }
  const std::string_view s = TrimBlanks(work);
  const size_t colon = s.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view hourText = s.substr(0, colon);
  const std::string_view rest = s.substr(colon + 1);
  std::string_view minText = rest, secText, msText;
  const size_t colon2 = rest.find(':');
  const bool hasSeconds = colon2 != std::string_view::npos;
  bool hasMSecs = false;
  // A dot counts only behind a second colon: in "10:20.5" the minutes would be "20.5", which is no
  // integer, so the text fails.
  if (hasSeconds) {
    minText = rest.substr(0, colon2);
    const std::string_view tail = rest.substr(colon2 + 1);
    const size_t dot = tail.find('.');
    hasMSecs = dot != std::string_view::npos;
    secText = hasMSecs ? tail.substr(0, dot) : tail;
    if (hasMSecs) msText = tail.substr(dot + 1);
  }
  int32_t h = 0, n = 0, sec = 0, ms = 0;
  if (!platform::TryStrToInt(hourText, h) || !platform::TryStrToInt(minText, n)) return false;
  if (hasSeconds && !platform::TryStrToInt(secText, sec)) return false;
  if (hasMSecs && !platform::TryStrToInt(msText, ms)) return false;
  if (h < 0 || h > 23) return false;  // before the offset: no overflow, 13 PM fails
  if (twelve) {
    // 12 AM is hour 0 and 12 PM stays 12; other hours get the offset. So 12:30 AM gives 1,800,000
    // ms, 12:30 PM 45,000,000 ms and 1:05 PM 47,100,000 ms.
    if (h == 12) {
      if (offset == 0) h = 0;
    } else {
      h += offset;
    }
  }
  if (h > 23 || n < 0 || n > 59 || sec < 0 || sec > 59 || ms < 0 || ms > 999) return false;
  // The largest result is 86,399,999 for 23:59:59.999, which fits int32_t. On every failure above,
  // msecs is left as it was.
  msecs = ((h * 60 + n) * 60 + sec) * 1000 + ms;
  return true;
}

// Tells the forms apart by their punctuation. A blank means date and time, split at the first one
// so that a blank before AM or PM stays with the time; a colon without a blank means a time alone;
// anything else must be a date. The parts are read into locals first, so stamp is written only
// when the whole text is good.
bool ParseFixedStamp(std::string_view text, platform::TTimeStamp& stamp) {
  const size_t blank = text.find(' ');
  if (blank != std::string_view::npos) {
    int32_t day = 0, ms = 0;
    if (!ParseFixedDate(text.substr(0, blank), day)) return false;
    if (!ParseFixedTime(text.substr(blank + 1), ms)) return false;
    stamp.Date = day;
    stamp.Time = ms;
    return true;
  }
  if (text.find(':') != std::string_view::npos) {
    int32_t ms = 0;
    if (!ParseFixedTime(text, ms)) return false;
    // A time alone gets 30 December 1899, which is day 0 of the date-time numbers, so
    // FixedTextToTimeStamp yields just the fraction.
    stamp.Date = kDateDelta;
    stamp.Time = ms;
    return true;
  }
  int32_t day = 0;
  if (!ParseFixedDate(text, day)) return false;
  stamp.Date = day;
  stamp.Time = 0;
  return true;
}

bool ParseFixedBoolean(std::string_view text, bool& value) {
  if (SameTextNoCase(text, "TRUE")) {
    value = true;
    return true;
  }
  if (SameTextNoCase(text, "FALSE")) {
    value = false;
    return true;
  }
  return false;
}

// The text with every "." replaced by the settings' decimal separator.
std::string WithDecimalSeparator(std::string_view text, char separator) {
  // A text that already uses the settings' separator stays as it is, so where that is a comma both
  // 1.5 and 1,5 reach the conversion as 1,5.
  std::string s(text);
  for (char& c : s) {
    if (c == '.') c = separator;
  }
  return s;
}

// The text with every occurrence of the settings' decimal separator made ".".
std::string WithDecimalPoint(std::string s, char separator) {
  for (char& c : s) {
    if (c == separator) c = '.';
  }
  return s;
}

bool ParseFixedFloat(std::string_view text, double& value) {
  // One settings object serves both the replacement and the conversion, so the separator put into
  // the text is the one the conversion expects.
  const auto settings = platform::CurrentFormatSettings();
  return platform::TryStrToFloat(WithDecimalSeparator(text, settings->DecimalSeparator), value,
                                 *settings);
}

bool ParseFixedCurrency(std::string_view text, int64_t& value) {
  const auto settings = platform::CurrentFormatSettings();
  return platform::TryStrToCurr(WithDecimalSeparator(text, settings->DecimalSeparator), value,
                                *settings);
}

// Runs a conversion that may raise and tells whether it succeeded.
template <class F>
bool Succeeds(F&& f) noexcept {
  // The catch-all covers more than conversion errors, for example a failed allocation in a string
  // copy. The function is noexcept, so an exception that got out would end the program.
  try {
    return f();
  } catch (...) {
    return false;
  }
}

}  // namespace

bool SameTextNoCase(std::string_view a, std::string_view b) noexcept {
  return platform::SameTextAscii(a, b);
}

// --- Writers -------------------------------------------------------------------

std::string DateToFixedText(double date) {
  return DayToText(platform::DateTimeToTimeStamp(date).Date);
}

std::string TimeToFixedText(uint8_t military, double time) {
  return TimeToText(military, platform::DateTimeToTimeStamp(time).Time);
}

std::string TimeStampToFixedText(uint8_t military, double timeStamp) {
  return StampToFixedText(military, platform::DateTimeToTimeStamp(timeStamp));
}

std::string BooleanToFixedText(bool value) {
  return value ? "True" : "False";
}

std::string FloatToFixedText(double value) {
  const auto settings = platform::CurrentFormatSettings();
  return WithDecimalPoint(platform::FloatToStr(value, *settings), settings->DecimalSeparator);
}

std::string CurrencyToFixedText(int64_t value) {
  const auto settings = platform::CurrentFormatSettings();
  return WithDecimalPoint(platform::CurrToStr(value, *settings), settings->DecimalSeparator);
}

std::string DayNumberToFixedText(int32_t dayNumber) {
  return DayToText(dayNumber);
}

std::string MSecsOfDayToFixedText(uint8_t military, int32_t mSecs) {
  return TimeToText(military, mSecs);
}

std::string StampToFixedText(uint8_t military, const platform::TTimeStamp& stamp) {
  std::string out = DayToText(stamp.Date);
  out.push_back(' ');
  out += TimeToText(military, stamp.Time);
  return out;
}

// --- Readers -------------------------------------------------------------------

int32_t FixedTextToDayNumber(std::string_view text) {
  int32_t day = 0;
  if (!ParseFixedDate(text, day)) platform::RaiseConvertError(platform::kInvalidDate, text);
  return day;
}

int32_t FixedTextToMSecsOfDay(std::string_view text) {
  int32_t ms = 0;
  if (!ParseFixedTime(text, ms)) platform::RaiseConvertError(platform::kInvalidTime, text);
  return ms;
}

platform::TTimeStamp FixedTextToStamp(std::string_view text) {
  platform::TTimeStamp stamp;
  if (!ParseFixedStamp(text, stamp)) {
    platform::RaiseConvertError(platform::kInvalidDateTime, text);
  }
  return stamp;
}

double FixedTextToDate(std::string_view text) {
  return static_cast<double>(FixedTextToDayNumber(text) - kDateDelta);
}

double FixedTextToTime(std::string_view text) {
  // 18:00 is 64,800,000 ms, three quarters of a day, so the result is 0.75.
  return static_cast<double>(FixedTextToMSecsOfDay(text)) / kMSecsPerDay;
}

double FixedTextToTimeStamp(std::string_view text) {
  return platform::TimeStampToDateTime(FixedTextToStamp(text));
}

bool FixedTextToBoolean(std::string_view text) {
  bool value = false;
  if (!ParseFixedBoolean(text, value)) platform::RaiseConvertError(kInvalidBooleanText, text);
  return value;
}

double FixedTextToFloat(std::string_view text) {
  double value = 0;
  if (!ParseFixedFloat(text, value)) platform::RaiseConvertError(platform::kInvalidFloat, text);
  return value;
}

int64_t FixedTextToCurrency(std::string_view text) {
  int64_t value = 0;
  if (!ParseFixedCurrency(text, value)) {
    platform::RaiseConvertError(platform::kInvalidFloat, text);
  }
  return value;
}

// --- Validity tests ------------------------------------------------------------

bool IsValidWordText(std::string_view text) {
  return Succeeds([&] {
    int32_t v = 0;
    // The text is read as a 32-bit integer first and then held to the narrower range, so 65535
    // passes while 65536 and -1 do not.
    return platform::TryStrToInt(text, v) && v >= 0 && v <= 65535;
  });
}

bool IsValidIntegerText(std::string_view text) {
  return Succeeds([&] {
    int32_t v = 0;
    return platform::TryStrToInt(text, v);
  });
}

bool IsValidSmallIntText(std::string_view text) {
  return Succeeds([&] {
    int32_t v = 0;
    return platform::TryStrToInt(text, v) && v >= -32768 && v <= 32767;
  });
}

bool IsValidLargeIntText(std::string_view text) {
  return Succeeds([&] {
    int64_t v = 0;
    return platform::TryStrToInt64(text, v);
  });
}

bool IsValidFixedBooleanText(std::string_view text) {
  bool v = false;
  // This needs no Succeeds wrapper, because ParseFixedBoolean only compares through a noexcept
  // function.
  return ParseFixedBoolean(text, v);
}

bool IsValidFixedFloatText(std::string_view text) {
  return Succeeds([&] {
    double v = 0;
    return ParseFixedFloat(text, v);
  });
}

bool IsValidFixedBCDText(std::string_view text) {
  return Succeeds([&] {
    int64_t v = 0;
    return ParseFixedCurrency(text, v);
  });
}

bool IsValidFixedDateText(std::string_view text) {
  return Succeeds([&] {
    int32_t day = 0;
    return ParseFixedDate(text, day);
  });
}

bool IsValidFixedTimeStampText(std::string_view text) {
  return Succeeds([&] {
    platform::TTimeStamp stamp;
    return ParseFixedStamp(text, stamp);
  });
}

bool IsValidFixedTimeText(std::string_view text) {
  return Succeeds([&] {
    int32_t ms = 0;
    return ParseFixedTime(text, ms);
  });
}

bool IsValidLocaleDateText(std::string_view text) {
  return Succeeds([&] {
    double v = 0;
    return platform::TryStrToDate(text, v, *platform::CurrentFormatSettings());
  });
}

bool IsValidLocaleDateTimeText(std::string_view text) {
  return Succeeds([&] {
    double v = 0;
    return platform::TryStrToDateTime(text, v, *platform::CurrentFormatSettings());
  });
}

bool IsValidLocaleTimeText(std::string_view text) {
  return Succeeds([&] {
    double v = 0;
    return platform::TryStrToTime(text, v, *platform::CurrentFormatSettings());
  });
}

bool IsValidFieldText(std::string_view text, uint8_t fieldType) {
  if (text.empty() || fieldType >= 19) return true;
  switch (fieldType) {
    case eftString:
    case eftBytes:
    case eftVarBytes:
      return true;
    case eftDate:
      // CURRENT_DATE has no hyphen and would fail the date parser, so the keyword is compared
      // separately.
      return SameTextNoCase(text, "CURRENT_DATE") || IsValidFixedDateText(text);
    case eftBoolean:
      return IsValidFixedBooleanText(text);
    case eftSmallInt:
      return IsValidSmallIntText(text);
    case eftInteger:
      return IsValidIntegerText(text);
    case eftFloat:
      return IsValidFixedFloatText(text);
    case eftBCD:
      return IsValidFixedBCDText(text);
    case eftTime:
      return SameTextNoCase(text, "CURRENT_TIME") || IsValidFixedTimeText(text);
    case eftTimeStamp:
      // A timestamp field takes any of the three keywords, and a date or a time alone as well as
      // both together.
      return SameTextNoCase(text, "CURRENT_TIMESTAMP") || SameTextNoCase(text, "CURRENT_DATE") ||
             SameTextNoCase(text, "CURRENT_TIME") || IsValidFixedDateText(text) ||
             IsValidFixedTimeStampText(text) || IsValidFixedTimeText(text);
    case eftWord:
      return IsValidWordText(text);
    case eftLargeInt:
      return IsValidLargeIntText(text);
    default:  // BLOB, 13, 14, 16, 17
      return true;
  }
}

}  // namespace ordo
