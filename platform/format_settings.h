#pragma once
// The runtime's process-wide format settings and the text conversions that
// read them.
//
// TFormatSettings holds the number, currency, date and time conventions the
// runtime converts with: decimal and thousand separators, date and time
// formats, month and day names. One process-wide set exists; it starts as the
// Spanish conventions ("," decimal, "." thousands, "dd/mm/yyyy", Spanish month
// and day names) whatever the environment's locale says, and is replaced only
// through SetFormatSettings or a TFormatSettingsSwap. Texts inside the
// settings are single-byte, in the Windows code page of the language they
// describe (Windows-1252 for the Spanish defaults).
//
// Every conversion exists twice: once reading the process-wide settings (a
// snapshot taken at the start of the call, so a concurrent swap can never
// tear a conversion in half), and once taking a settings object explicitly,
// for callers that must not depend on what the process-wide set is at the
// moment.
//
// Conversion failures raise EConvertError, the runtime's conversion exception
// (distinct from the engine's errors), whose message names the text that
// failed.
//
// Date-time values are the runtime's date-time numbers: days counted from
// 30 December 1899 (day 0) with the time of day as the fraction of a day.
// Currency values are 64-bit integers holding the amount times 10,000.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

// The runtime's conversion exception.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Raises EConvertError with Format's first "%s" replaced by Text.
[[noreturn]] void RaiseConvertError(std::string_view format, std::string_view text);

// Messages of the runtime's own conversions.
inline constexpr std::string_view kInvalidInteger = "'%s' is not a valid integer value";
inline constexpr std::string_view kInvalidFloat = "'%s' is not a valid floating point value";
inline constexpr std::string_view kInvalidDate = "'%s' is not a valid date";
inline constexpr std::string_view kInvalidTime = "'%s' is not a valid time";
inline constexpr std::string_view kInvalidDateTime = "'%s' is not a valid date and time";
inline constexpr const char* kDateEncodeError = "Invalid argument to date encode";
inline constexpr const char* kTimeEncodeError = "Invalid argument to time encode";
inline constexpr const char* kDateDecodeError = "Invalid argument to date decode";
inline constexpr const char* kTimeStampError = "Invalid argument to time stamp conversion";

// Number, currency, date and time conventions, in the runtime's field order.
// Format letters are the runtime's (see FormatDateTime).
struct TFormatSettings {
  std::string CurrencyString;
  int32_t CurrencyFormat = 0;
  int32_t NegCurrFormat = 0;
  char ThousandSeparator = ',';
  char DecimalSeparator = '.';
  int32_t CurrencyDecimals = 2;
  char DateSeparator = '/';
  std::string ShortDateFormat;
  std::string LongDateFormat;
  char TimeSeparator = ':';
  std::string TimeAMString;
  std::string TimePMString;
  std::string ShortTimeFormat;
  std::string LongTimeFormat;
  std::array<std::string, 12> ShortMonthNames;  // January first
  std::array<std::string, 12> LongMonthNames;
  std::array<std::string, 7> ShortDayNames;  // Sunday first
  std::array<std::string, 7> LongDayNames;

  bool operator==(const TFormatSettings&) const = default;
};

// The Spanish (Spain) conventions the process starts with (Windows-1252 texts).
const TFormatSettings& SpanishFormatSettings();

// The process-wide settings: a consistent snapshot, and its replacement.
std::shared_ptr<const TFormatSettings> CurrentFormatSettings();
void SetFormatSettings(const TFormatSettings& settings);

// The process-wide lock held by whoever swaps the settings for a while
// (save, replace, convert, restore). SetFormatSettings itself does not take
// it: holders of the lock call it.
void LockFormatSettings();
void UnlockFormatSettings();

// Swaps the process-wide settings for the lifetime of the object: takes the
// swap lock, saves the current settings, installs the given ones; the
// destructor restores the saved settings and releases the lock, on every
// path out (a conversion that throws included).
class TFormatSettingsSwap {
 public:
  explicit TFormatSettingsSwap(const TFormatSettings& settings);
  ~TFormatSettingsSwap();
  TFormatSettingsSwap(const TFormatSettingsSwap&) = delete;
  TFormatSettingsSwap& operator=(const TFormatSettingsSwap&) = delete;

 private:
  std::unique_lock<std::mutex> lock_;
  std::shared_ptr<const TFormatSettings> saved_;
};

// ---- Integers -------------------------------------------------------------
// Decimal text, with optional blanks before it and an optional sign; "$" or
// "0x" introduce hexadecimal digits, which may fill the whole width (so
// "$FFFFFFFF" is -1). Nothing may follow the digits.
bool TryStrToInt(std::string_view text, int32_t& value);
int32_t StrToInt(std::string_view text);
bool TryStrToInt64(std::string_view text, int64_t& value);
int64_t StrToInt64(std::string_view text);
std::string IntToStr(int64_t value);

// ---- Floats ---------------------------------------------------------------
// General form: the shortest digits that read back as the same double, in
// fixed notation when the value is at least 0.00001 in magnitude and has at
// most 15 digits before the point, otherwise "d.dddE[-]x"; "NAN", "INF",
// "-INF" for the special values. The point is the settings' decimal separator.
std::string FloatToStr(double value);
std::string FloatToStr(double value, const TFormatSettings& settings);
// Blanks, optional sign, digits with an optional decimal separator, optional
// exponent ("E" or "e", optional sign, digits), blanks. No thousand
// separators. Values beyond the double range fail; tiny ones become 0.
bool TryStrToFloat(std::string_view text, double& value, const TFormatSettings& settings);
double StrToFloat(std::string_view text);
double StrToFloat(std::string_view text, const TFormatSettings& settings);

// ---- Currency (64-bit, amount x 10,000) -----------------------------------
inline constexpr int64_t kCurrencyScale = 10000;
// Up to four decimals, trailing zeros dropped ("1,5", "-0,0001", "12").
std::string CurrToStr(int64_t value);
std::string CurrToStr(int64_t value, const TFormatSettings& settings);
// The float grammar, read exactly and rounded half away from zero to four
// decimals; amounts outside the 64-bit range fail.
bool TryStrToCurr(std::string_view text, int64_t& value, const TFormatSettings& settings);
int64_t StrToCurr(std::string_view text);
int64_t StrToCurr(std::string_view text, const TFormatSettings& settings);

// ---- Date and time encoding -----------------------------------------------
inline constexpr int32_t kMSecsPerDay = 24 * 60 * 60 * 1000;
// Day number of 30 December 1899 when 1 January 0001 is day 1.
inline constexpr int32_t kDateDelta = 693594;
inline constexpr double kMinDateTime = -693593.0;         // 0001-01-01
inline constexpr double kMaxDateTime = 2958465.99999999;  // 9999-12-31 23:59:59.999

bool IsLeapYear(int32_t year);
int32_t DaysInMonth(int32_t year, int32_t month);  // 0 for a month outside 1..12

// Years 1..9999, months 1..12, days of that month.
bool TryEncodeDate(int32_t year, int32_t month, int32_t day, double& date);
double EncodeDate(int32_t year, int32_t month, int32_t day);
// Hours 0..23, minutes and seconds 0..59, milliseconds 0..999.
bool TryEncodeTime(int32_t hour, int32_t min, int32_t sec, int32_t msec, double& time);
double EncodeTime(int32_t hour, int32_t min, int32_t sec, int32_t msec);

// Decoding takes the date-time to the nearest millisecond. Values outside
// 0001-01-01 .. 9999-12-31 (and NaN) fail.
bool TryDecodeDate(double dateTime, int32_t& year, int32_t& month, int32_t& day);
void DecodeDate(double dateTime, int32_t& year, int32_t& month, int32_t& day);
void DecodeTime(double dateTime, int32_t& hour, int32_t& min, int32_t& sec, int32_t& msec);
// 1 = Sunday .. 7 = Saturday.
int32_t DayOfWeek(double dateTime);

// A date-time split into a day number (1 January 0001 = day 1) and the
// milliseconds of the day.
struct TTimeStamp {
  int32_t Time = 0;  // 0 .. kMSecsPerDay - 1
  int32_t Date = 0;  // 1 .. 3652059
};
bool TryDateTimeToTimeStamp(double dateTime, TTimeStamp& stamp);
TTimeStamp DateTimeToTimeStamp(double dateTime);
double TimeStampToDateTime(const TTimeStamp& stamp);  // raises on an invalid stamp
double TimeStampToMSecs(const TTimeStamp& stamp);
TTimeStamp MSecsToTimeStamp(double msecs);  // raises on NaN, negative or beyond 9999

// The local date and time of the system clock; NowToTheSecond without the
// milliseconds (the stamps tables store).
double Now();
double NowToTheSecond();
double Date();
double Time();

// ---- Locale date and time texts -------------------------------------------
// Format letters (case does not matter): c (short date and long time), d,
// dd, ddd (short day name), dddd (long day name), ddddd (short date format),
// dddddd (long date format), m, mm, mmm, mmmm (month; minutes right after an
// hour), yy, yyyy, h, hh, n, nn, s, ss, z, zzz, t (short time format), tt
// (long time format), am/pm, a/p, ampm (twelve-hour clock with the settings'
// strings), "/" the date separator, ":" the time separator, text between
// single or double quotes as it stands; other characters stand for
// themselves.
std::string FormatDateTime(std::string_view format, double dateTime);
std::string FormatDateTime(std::string_view format, double dateTime,
                           const TFormatSettings& settings);
std::string DateToStr(double date);
std::string DateToStr(double date, const TFormatSettings& settings);
std::string TimeToStr(double time);
std::string TimeToStr(double time, const TFormatSettings& settings);
std::string DateTimeToStr(double dateTime);
std::string DateTimeToStr(double dateTime, const TFormatSettings& settings);

// Dates: two or three numbers separated by the date separator, in the order
// of the short date format (day, month, year for "dd/mm/yyyy"); a missing
// year is the current one; a year of one or two digits is placed within the
// 50 years around the current one. Times: hours, optionally ":" minutes,
// ":" seconds and decimal separator milliseconds, with an optional AM or PM
// marker (the settings' strings or "AM"/"PM") before or after. Date and
// time: a date, then optionally a time; or a time alone.
bool TryStrToDate(std::string_view text, double& date, const TFormatSettings& settings);
double StrToDate(std::string_view text);
double StrToDate(std::string_view text, const TFormatSettings& settings);
bool TryStrToTime(std::string_view text, double& time, const TFormatSettings& settings);
double StrToTime(std::string_view text);
double StrToTime(std::string_view text, const TFormatSettings& settings);
bool TryStrToDateTime(std::string_view text, double& dateTime, const TFormatSettings& settings);
double StrToDateTime(std::string_view text);
double StrToDateTime(std::string_view text, const TFormatSettings& settings);

}  // namespace platform
