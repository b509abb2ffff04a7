#pragma once
// Fixed text forms of values: the one locale-independent way the engine
// writes and reads dates, times, timestamps, booleans and numbers as text
// (expression literals, default, minimum and maximum value texts of fields,
// and every conversion of a value to or from a string).
//
//   date       yyyy-mm-dd, zero-padded (2003-07-04)
//   time       hh:mm, then ":ss" when the seconds or the milliseconds are not
//              0, then "." and the milliseconds without leading zeros when
//              they are not 0; " AM"/" PM" in the 12-hour form
//   timestamp  the date form, one blank, the time form
//   boolean    "True"/"False" written, "TRUE"/"FALSE" in any case read
//   float      the runtime's general form with "." as the decimal point
//   currency   the runtime's currency text with "." as the decimal point
//
// A time is never written without its milliseconds: a value with seconds 0
// and milliseconds not 0 still gets ":00" and its milliseconds, so every text
// reads back as the value it was written from.
//
// Date-time values here are the runtime's date-time numbers (days from 30
// December 1899 with the time as the fraction, platform/format_settings.h).
// The readers also come in a form that yields the engine's own split of a
// date and a time of day (platform::TTimeStamp: day number from 1 January
// 0001, milliseconds of the day), which never goes through the fraction and
// so stays exact on both sides of 1899.
//
// The readers raise platform::EConvertError with the messages
// "'%s' is not a valid date", "... time", "... date and time" and
// "'%s' is not a valid boolean", naming the whole text they received. The
// validity tests never raise.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/format_settings.h"

namespace ordo {

inline constexpr std::string_view kInvalidBooleanText = "'%s' is not a valid boolean";

// --- Writers ---------------------------------------------------------------

// The date form of the date part of a date-time value. Raises
// platform::EConvertError for a value outside 0001-01-01 .. 9999-12-31.
std::string DateToFixedText(double date);
// The time form of the time part; military = 1 gives the 24-hour form, any
// other value the 12-hour form with " AM" or " PM".
std::string TimeToFixedText(uint8_t military, double time);
// DateToFixedText, one blank, TimeToFixedText.
std::string TimeStampToFixedText(uint8_t military, double timeStamp);
// "True" or "False".
std::string BooleanToFixedText(bool value);
// The runtime's general float text with "." as the decimal point.
std::string FloatToFixedText(double value);
// The runtime's currency text (value x 10,000) with "." as the decimal point.
std::string CurrencyToFixedText(int64_t value);

// The same forms from the engine's split values. A day number outside
// 1..3652059 or milliseconds outside one day raise platform::EConvertError.
std::string DayNumberToFixedText(int32_t dayNumber);
std::string MSecsOfDayToFixedText(uint8_t military, int32_t mSecs);
std::string StampToFixedText(uint8_t military, const platform::TTimeStamp& stamp);

// --- Readers -----------------------------------------------------------------

// Date-time value of a date text (midnight).
double FixedTextToDate(std::string_view text);
// Date-time value of a time text (on day 0).
double FixedTextToTime(std::string_view text);
// Date-time value of "date time", of a time alone (day 0) or of a date alone.
double FixedTextToTimeStamp(std::string_view text);
bool FixedTextToBoolean(std::string_view text);
// Every "." becomes the process's decimal separator, then the runtime's
// float conversion with the process's settings.
double FixedTextToFloat(std::string_view text);
// Every "." becomes the process's decimal separator, then the runtime's
// currency conversion with the process's settings.
int64_t FixedTextToCurrency(std::string_view text);

// The readers above in the engine's split form: the day number (1 January
// 0001 = day 1) and the milliseconds of the day. A time alone lies on
// platform::kDateDelta (30 December 1899), a date alone at midnight.
int32_t FixedTextToDayNumber(std::string_view text);
int32_t FixedTextToMSecsOfDay(std::string_view text);
platform::TTimeStamp FixedTextToStamp(std::string_view text);

// --- Validity tests (never raise) ----------------------------------------------

bool IsValidWordText(std::string_view text);      // 32-bit integer text, 0..65535
bool IsValidIntegerText(std::string_view text);   // 32-bit integer text
bool IsValidSmallIntText(std::string_view text);  // 32-bit integer text, -32768..32767
bool IsValidLargeIntText(std::string_view text);  // 64-bit integer text
bool IsValidFixedBooleanText(std::string_view text);
bool IsValidFixedFloatText(std::string_view text);
bool IsValidFixedBCDText(std::string_view text);
bool IsValidFixedDateText(std::string_view text);
bool IsValidFixedTimeStampText(std::string_view text);
bool IsValidFixedTimeText(std::string_view text);
// The runtime's locale-dependent conversions with the process's settings.
bool IsValidLocaleDateText(std::string_view text);
bool IsValidLocaleDateTimeText(std::string_view text);
bool IsValidLocaleTimeText(std::string_view text);

// Whether a default, minimum or maximum value text may stand for fieldType.
bool IsValidFieldText(std::string_view text, uint8_t fieldType);

// True when A equals B without regard to ASCII case (keywords such as
// "TRUE" and "CURRENT_DATE").
bool SameTextNoCase(std::string_view a, std::string_view b) noexcept;

}  // namespace ordo
