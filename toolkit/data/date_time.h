#pragma once
// Date-time and currency values of the toolkit, and their texts in UTF-8.
//
// A date-time (TDateTime) is a double: days counted from 30 December 1899,
// the time of day as the fraction. A currency is an int64_t holding the
// amount times 10,000. The platform's encoders, decoders and time-stamp
// routines (format_settings.h) are the implementation; this header brings
// them into the toolkit and adds the UTF-8 face of the text conversions:
// the process-wide format settings hold single-byte Windows-1252 texts
// (month and day names, separators), while every toolkit string is UTF-8.
//
// Failures raise platform::EConvertError with the platform's messages,
// naming the UTF-8 text that failed.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/format_settings.h"

namespace tk {

using TDateTime = double;

using platform::kCurrencyScale;
using platform::kDateDelta;
using platform::kMSecsPerDay;
using platform::TTimeStamp;

using platform::DateTimeToTimeStamp;
using platform::DecodeDate;
using platform::DecodeTime;
using platform::EncodeDate;
using platform::EncodeTime;
using platform::MSecsToTimeStamp;
using platform::TimeStampToDateTime;
using platform::TimeStampToMSecs;
using platform::TryDateTimeToTimeStamp;
using platform::TryEncodeDate;
using platform::TryEncodeTime;

// The code page of the format settings' texts.
inline constexpr uint16_t kSettingsCodePage = 1252;

// Numbers, with the settings' decimal separator.
std::string FloatToText(double value);
bool TryTextToFloat(std::string_view text, double& value);
double TextToFloat(std::string_view text);

// Currency: up to four decimals ("1,5"); reading rounds to four decimals.
std::string CurrToText(int64_t value);
bool TryTextToCurr(std::string_view text, int64_t& value);
int64_t TextToCurr(std::string_view text);
// A double as a currency, rounded half to even to four decimals; false when
// it is not a number or lies outside the currency range.
bool TryFloatToCurr(double value, int64_t& currency);
int64_t FloatToCurr(double value);  // raises EConvertError
double CurrToFloat(int64_t currency);
// A currency rounded half to even to whole units.
int64_t CurrToUnits(int64_t currency) noexcept;
// A double rounded half to even to a 64-bit integer; false when it is not
// a number or lies outside the range.
bool TryRoundToInt64(double value, int64_t& out) noexcept;

// Dates and times in the settings' short date and long time formats.
std::string DateToText(TDateTime value);
std::string TimeToText(TDateTime value);
std::string DateTimeToText(TDateTime value);
std::string FormatDateTimeText(std::string_view format, TDateTime value);
bool TryTextToDate(std::string_view text, TDateTime& value);
bool TryTextToTime(std::string_view text, TDateTime& value);
bool TryTextToDateTime(std::string_view text, TDateTime& value);
TDateTime TextToDate(std::string_view text);
TDateTime TextToTime(std::string_view text);
TDateTime TextToDateTime(std::string_view text);

}  // namespace tk
