#pragma once
// Conversion of typed engine values between field types.
//
// Values are held in the engine's encodings (little-endian):
//   string (1)      characters and a zero byte; the size counts the zero
//   date (2)        signed 32-bit day number, 1 January 0001 = day 1
//   boolean (4)     16-bit, 0 or 1
//   16-bit (5), word (12), 32-bit (6), 64-bit (18) integers
//   float (7)       IEEE double
//   BCD (8)         the 34-byte decimal record (arithmetic through currency,
//                   a 64-bit count of ten-thousandths)
//   bytes (9), varbytes (15)  raw bytes of the column's size
//   time (10)       signed 32-bit milliseconds since midnight
//   timestamp (11)  IEEE double: day number x 86,400,000 + milliseconds
//
// ConvertFieldValue never raises and never wraps: a text that does not
// parse, a value outside the target type's range, a float that is not
// finite, or a pair of types it does not convert gives False with the
// target type's zero value in the buffer (0, 0.0, an all-zero BCD record, an
// empty string, day 693594 for a date, midnight for a time, 30 December
// 1899 00:00 for a timestamp). Numbers are read and written in the fixed
// text forms (text_forms.h), except the BCD-to-string text, which is the
// runtime's currency text with the process's decimal separator.

#include <cstdint>
#include <string>
#include <string_view>

namespace ordo {

class TExpToken;

// Bytes of a conversion buffer: ConvertFieldValue clears and uses this many.
inline constexpr int32_t kConvertBufferSize = 251;
// Day number of 30 December 1899, the zero date of conversions.
inline constexpr int32_t kZeroDayNumber = 693594;

// 0 stays 0; any other value becomes 1.
constexpr uint16_t NormalizeBoolean(uint16_t value) noexcept {
  return value == 0 ? 0 : 1;
}

// Converts the value in buffer (at least kConvertBufferSize bytes), read as
// srcType of srcSize bytes, into dstType in place. True when the pair is
// converted and the value fits; dstDecimals is the scale of a BCD result.
// Equal types keep their value, except that strings, bytes and varbytes are
// cut to dstSize bytes (a cut string keeps no terminator of its own).
bool ConvertFieldValue(uint8_t srcType, uint8_t srcSize, uint8_t srcDecimals, uint8_t dstType,
                       uint8_t dstSize, uint8_t dstDecimals, uint8_t* buffer) noexcept;

// Copies source's value into target (whose type, size and decimals are set),
// converting on the way. A NULL source makes target NULL; so does a value
// that does not convert to target's type (target then holds its type's
// zero). A string target is cut to its size - 1 characters and terminated.
// With a BLOB on either side the bytes are copied as they are (a string
// target cut to its size).
void CastValue(TExpToken& target, const TExpToken& source);

// Replaces the fixed-form date, time or timestamp text held zero-terminated
// in buffer (bufferSize bytes, at least 8) by its encoded value for
// fieldType 2, 10 or 11. A text that does not parse gives False and the
// value of 30 December 1899 00:00. Other field types: nothing is done, True.
bool ConvertDateTimeText(uint8_t* buffer, int32_t bufferSize, uint8_t fieldType) noexcept;
// The same on a node's value buffer.
bool ConvertDateTimeText(TExpToken& node, uint8_t fieldType) noexcept;

// Converts sourceValue (of source's type) into targetValue in target's type,
// size and decimals, for the pairs between numbers, dates and timestamps
// that constant folding uses: integers take the low bits only when they fit
// (a value that does not fit leaves targetValue untouched), floats and BCD
// values are truncated toward zero, numbers become BCD rounded to target's
// decimals, a timestamp becomes its day. Returns True exactly when
// targetValue now holds the source's value without any loss; any other pair
// leaves targetValue untouched and returns False. targetValue must hold at
// least 34 bytes.
bool ConvertNumericValue(const TExpToken& source, const uint8_t* sourceValue,
                         const TExpToken& target, uint8_t* targetValue) noexcept;

// Whether CAST converts firstType (the source) to secondType.
bool IsConversionTypeValid(uint8_t firstType, uint8_t secondType) noexcept;

// Rewrites a default value text of an older table version into the fixed
// form (keywords "DATE", "TIME", "NOW" into "CURRENT_..."; locale dates,
// times and numbers into fixed texts). A float or BCD text that does not
// parse in the process's settings raises platform::EConvertError.
std::string UpgradeDefaultValueText(std::string_view text, uint8_t fieldType);

}  // namespace ordo
