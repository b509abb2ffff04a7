#pragma once
// Routines behind the built-in functions of the expression language: the
// LIKE matcher, ISO date parts, the rounding of ROUND, and the text routines
// of SUBSTRING, REPLACE, POS, OCCURS and TRIM.
//
// Texts are single-byte, in the code page of the table's language. Every
// routine here works on texts with known lengths and never reads past them;
// none allocates.

#include <cstdint>
#include <string_view>

#include "engine/files/field_types.h"

namespace ordo {

// LIKE: '%' matches any run of characters (also none), '_' any one
// character; there is no escape character. Characters compare as bytes for
// language 0, otherwise by the locale's string sort ignoring non-spacing
// marks, case-sensitive. Once the text is used up the pattern matches
// exactly when only '%' characters are left, so '' LIKE '%%' holds.
bool MatchLikePattern(uint16_t languageId, uint16_t sortId, std::string_view text,
                      std::string_view pattern);

// Date parts of a date-time value (days since 30 December 1899, the time of
// day as the fraction). IsoDayOfWeek: Monday 1 .. Sunday 7. DayOfYear: 1 ..
// 366. IsoWeekOfYear: the ISO 8601 week, 1 .. 53 (the week that holds the
// year's first Thursday is week 1, so 31 December 2019 is week 1 and
// 1 January 2021 week 53). Values outside 0001-01-01 .. 9999-12-31 give 0.
int32_t IsoDayOfWeek(double date);
int32_t DayOfYear(double date);
int32_t IsoWeekOfYear(double date);

// ROUND on a float, in extended precision: halves go away from zero.
double RoundFloat(uint8_t decimals, double value);
// ROUND on a currency (the number x 10,000): halves go away from zero; more
// than 4 decimals count as 4. False when the rounded amount leaves the
// currency range (value is then left alone).
bool RoundCurrency(uint8_t decimals, TCurrency& value);

// 1-based position of the first occurrence of sub in text; 0 when absent or
// when sub is empty.
int32_t StrPosition(std::string_view sub, std::string_view text);
// Non-overlapping occurrences of sub in text, searched left to right; 0 for
// an empty sub.
int32_t StrOccurrences(std::string_view sub, std::string_view text);
// The length text has once every occurrence of oldText is replaced by newText (the
// text's own length when oldText is empty).
int64_t ReplacedLength(std::string_view oldText, std::string_view newText, std::string_view text);
// Writes source with every non-overlapping occurrence of oldText replaced by newText
// into dest, which holds ReplacedLength bytes; an empty oldText copies source.
// Returns the bytes written.
int64_t StrReplaceAll(std::string_view oldText, std::string_view newText, std::string_view source,
                      char* dest);
// The part of text left after removing every leading, trailing, or leading
// and trailing C.
std::string_view StrTrimLeftChar(std::string_view text, char c);
std::string_view StrTrimRightChar(std::string_view text, char c);
std::string_view StrTrimChar(std::string_view text, char c);

}  // namespace ordo
