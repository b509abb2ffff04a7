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
bool MatchLikePattern(uint16_t LanguageId, uint16_t SortId, std::string_view Text,
                      std::string_view Pattern);

// Date parts of a date-time value (days since 30 December 1899, the time of
// day as the fraction). IsoDayOfWeek: Monday 1 .. Sunday 7. DayOfYear: 1 ..
// 366. IsoWeekOfYear: the ISO 8601 week, 1 .. 53 (the week that holds the
// year's first Thursday is week 1, so 31 December 2019 is week 1 and
// 1 January 2021 week 53). Values outside 0001-01-01 .. 9999-12-31 give 0.
int32_t IsoDayOfWeek(double Date);
int32_t DayOfYear(double Date);
int32_t IsoWeekOfYear(double Date);

// ROUND on a float, in extended precision: halves go away from zero.
double RoundFloat(uint8_t Decimals, double Value);
// ROUND on a currency (the number x 10,000): halves go away from zero; more
// than 4 decimals count as 4. False when the rounded amount leaves the
// currency range (Value is then left alone).
bool RoundCurrency(uint8_t Decimals, TCurrency& Value);

// 1-based position of the first occurrence of Sub in Text; 0 when absent or
// when Sub is empty.
int32_t StrPosition(std::string_view Sub, std::string_view Text);
// Non-overlapping occurrences of Sub in Text, searched left to right; 0 for
// an empty Sub.
int32_t StrOccurrences(std::string_view Sub, std::string_view Text);
// The length Text has once every occurrence of Old is replaced by New (the
// text's own length when Old is empty).
int64_t ReplacedLength(std::string_view Old, std::string_view New, std::string_view Text);
// Writes Source with every non-overlapping occurrence of Old replaced by New
// into Dest, which holds ReplacedLength bytes; an empty Old copies Source.
// Returns the bytes written.
int64_t StrReplaceAll(std::string_view Old, std::string_view New, std::string_view Source,
                      char* Dest);
// The part of Text left after removing every leading, trailing, or leading
// and trailing C.
std::string_view StrTrimLeftChar(std::string_view Text, char C);
std::string_view StrTrimRightChar(std::string_view Text, char C);
std::string_view StrTrimChar(std::string_view Text, char C);

}  // namespace ordo
