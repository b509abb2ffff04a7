/*
 * Converts numbers, currencies and date-times to and from UTF-8 text, with the platform routines
 * working on Windows-1252 bytes in between. Output passes from a platform routine through
 * FromSettings; input passes through ToSettings and then the platform parser. The Try functions
 * report failure as false, and their raising counterparts wrap them and put the caller's UTF-8
 * text in the error. The rounding functions use no text and guard the range before casting to an
 * integer.
 */
#include "toolkit/data/date_time.h"

#include <cmath>

#include "platform/code_page.h"

namespace tk {

namespace {

const platform::TCodePage& SettingsPage() {
  return platform::TCodePage::Get(kSettingsCodePage);
}

std::string FromSettings(const std::string& text) {
  return SettingsPage().ToUtf8(text);
}

// The UTF-8 text in the settings' code page; false when a character has no
// place there (such a text cannot be a valid number or date either).
bool ToSettings(std::string_view utf8, std::string& bytes) {
  return SettingsPage().TryFromUtf8(utf8, bytes);
}

}  // namespace

std::string FloatToText(double value) {
  return FromSettings(platform::FloatToStr(value));
}

bool TryTextToFloat(std::string_view text, double& value) {
  std::string bytes;
  if (!ToSettings(text, bytes)) return false;
  // The current settings are looked up on each call, so a changed decimal separator applies from
  // the next conversion.
  return platform::TryStrToFloat(bytes, value, *platform::CurrentFormatSettings());
}

double TextToFloat(std::string_view text) {
  double value = 0;
  if (!TryTextToFloat(text, value)) platform::RaiseConvertError(platform::kInvalidFloat, text);
  return value;
}

std::string CurrToText(int64_t value) {
  return FromSettings(platform::CurrToStr(value));
}

bool TryTextToCurr(std::string_view text, int64_t& value) {
  std::string bytes;
  if (!ToSettings(text, bytes)) return false;
  return platform::TryStrToCurr(bytes, value, *platform::CurrentFormatSettings());
}

int64_t TextToCurr(std::string_view text) {
  int64_t value = 0;
  // Currency shares the message of invalid floats.
  if (!TryTextToCurr(text, value)) platform::RaiseConvertError(platform::kInvalidFloat, text);
  return value;
}

bool TryFloatToCurr(double value, int64_t& currency) {
  // A NaN would pass both range comparisons below, as each is false for it, and reach the cast.
  if (!std::isfinite(value)) return false;
  // Half to even relies on the default floating-point rounding mode: 0.03125 scales to 312.5 and
  // gives 312. A product that overflows to infinity is caught by the range test.
  const double scaled = std::nearbyint(value * static_cast<double>(kCurrencyScale));
  // 2^63 is exactly representable; every double below it converts.
  if (scaled >= 9223372036854775808.0 || scaled < -9223372036854775808.0) return false;
  currency = static_cast<int64_t>(scaled);
  return true;
}

int64_t FloatToCurr(double value) {
  int64_t currency = 0;
  if (!TryFloatToCurr(value, currency))
    platform::RaiseConvertError(platform::kInvalidFloat, FloatToText(value));
  return currency;
}

double CurrToFloat(int64_t currency) {
  // Currencies beyond 2^53 in magnitude may lose their last digits, as a double cannot hold every
  // such integer.
  return static_cast<double>(currency) / static_cast<double>(kCurrencyScale);
}

// Integer arithmetic keeps this exact and independent of the rounding mode. 25000 gives q = 2 and
// a tie, and stays 2 because q is even; 35000 goes from 3 to 4, and -35000 from -3 to -4.
int64_t CurrToUnits(int64_t currency) noexcept {
  int64_t q = currency / kCurrencyScale;
  const int64_t r = currency % kCurrencyScale;
  const int64_t twice = 2 * (r < 0 ? -r : r);
  // The step takes its sign from currency because q can be 0: -7500 has q = 0 and twice = 15000,
  // and must become -1.
  if (twice > kCurrencyScale || (twice == kCurrencyScale && (q & 1) != 0))
    q += (currency < 0 ? -1 : 1);
  return q;
}

bool TryRoundToInt64(double value, int64_t& out) noexcept {
  if (!std::isfinite(value)) return false;
  // Ties go to the even neighbour in the default rounding mode: 2.5 gives 2 and 3.5 gives 4.
  const double r = std::nearbyint(value);
  // 2^63 is exactly representable; every double below it converts.
  if (r >= 9223372036854775808.0 || r < -9223372036854775808.0) return false;
  out = static_cast<int64_t>(r);
  return true;
}

std::string DateToText(TDateTime value) {
  return FromSettings(platform::DateToStr(value));
}

std::string TimeToText(TDateTime value) {
  return FromSettings(platform::TimeToStr(value));
}

std::string DateTimeToText(TDateTime value) {
  return FromSettings(platform::DateTimeToStr(value));
}

std::string FormatDateTimeText(std::string_view format, TDateTime value) {
  std::string bytes;
  if (!ToSettings(format, bytes)) bytes.assign(format);
  return FromSettings(platform::FormatDateTime(bytes, value));
}

bool TryTextToDate(std::string_view text, TDateTime& value) {
  std::string bytes;
  if (!ToSettings(text, bytes)) return false;
  return platform::TryStrToDate(bytes, value, *platform::CurrentFormatSettings());
}

bool TryTextToTime(std::string_view text, TDateTime& value) {
  std::string bytes;
  if (!ToSettings(text, bytes)) return false;
  return platform::TryStrToTime(bytes, value, *platform::CurrentFormatSettings());
}

bool TryTextToDateTime(std::string_view text, TDateTime& value) {
  std::string bytes;
  if (!ToSettings(text, bytes)) return false;
  return platform::TryStrToDateTime(bytes, value, *platform::CurrentFormatSettings());
}

// Text with a character outside the code page raises the same error as a malformed date, though
// the parser never sees it.
TDateTime TextToDate(std::string_view text) {
  TDateTime value = 0;
  if (!TryTextToDate(text, value)) platform::RaiseConvertError(platform::kInvalidDate, text);
  return value;
}

TDateTime TextToTime(std::string_view text) {
  TDateTime value = 0;
  if (!TryTextToTime(text, value)) platform::RaiseConvertError(platform::kInvalidTime, text);
  return value;
}

TDateTime TextToDateTime(std::string_view text) {
  TDateTime value = 0;
  if (!TryTextToDateTime(text, value))
    platform::RaiseConvertError(platform::kInvalidDateTime, text);
  return value;
}

}  // namespace tk
