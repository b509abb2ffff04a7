/*
 * Converts values between engine field types: in a fixed-size byte buffer, in expression nodes,
 * and between raw value pointers. ConvertFieldValue moves the source into a work copy, clears the
 * buffer and has ConvertPair write the result; steps that cannot be carried out throw, and it
 * turns that into the target type's zero and false. CastValue builds on it for nodes, makes a
 * failed conversion NULL, and copies BLOB operands itself. ConvertNumericValue is a separate path
 * without exceptions that also reports whether the value survived exactly. The remaining routines
 * parse date and time text in place, judge a pair of types from a table, and rewrite default-value
 * text from the current format settings into fixed forms.
 */
#include "engine/expr/value_conversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <string>

#include "engine/expr/exp_token.h"
#include "engine/expr/value_access.h"
#include "engine/files/field_types.h"
#include "engine/files/text_forms.h"
#include "platform/format_settings.h"

namespace ordo {

namespace {

using values::FitsIntegerType;
using values::IsIntegerType;
using values::Load;
using values::LoadCurrency;
using values::LoadInteger;
using values::RoundToInt64;
using values::Store;
using values::StoreCurrency;
using values::StoreInteger;
using values::TruncToInt64;

// A timestamp is a double counting milliseconds, day number times milliseconds per day, so this is
// midnight of the zero day. A bare time becomes a timestamp by being added to it.
constexpr double kZeroTimeStamp = static_cast<double>(kZeroDayNumber) * platform::kMSecsPerDay;

// A conversion step that cannot be carried out (the value does not fit or
// does not parse); caught by ConvertFieldValue like the runtime's own
// conversion errors.
struct TNoFit {};

// Writes the zero value of a type into a cleared buffer.
void WriteZero(uint8_t type, uint8_t* buffer) noexcept {
  // Clears kConvertBufferSize bytes whatever the width of the type, so the buffer must be that
  // large. Dates and timestamps then get the zero day instead of cleared bytes.
  std::memset(buffer, 0, kConvertBufferSize);
  if (type == eftDate) Store<int32_t>(buffer, kZeroDayNumber);
  if (type == eftTimeStamp) Store<double>(buffer, kZeroTimeStamp);
}

// A string result: the whole text and its terminator.
void WriteText(uint8_t* buffer, const std::string& text) {
  // The terminator counts, so the longest text that fits has kConvertBufferSize - 1 characters. A
  // longer one is refused, not cut. The target's declared size plays no part here; CastValue cuts
  // the text to it afterwards.
  if (text.size() + 1 > static_cast<size_t>(kConvertBufferSize)) throw TNoFit{};
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = 0;
}

// Writes a 64-bit integer value into an integer, BCD, float or string
// target; false when the target is none of these.
bool WriteIntegerResult(int64_t v, bool unsignedText, uint8_t dstType, uint8_t dstDecimals,
                        uint8_t* buffer) {
  if (IsIntegerType(dstType)) {
    // The check must come before the store, because StoreInteger narrows with a plain cast: 70000
    // would end up in a 16-bit integer as 4464.
    if (!FitsIntegerType(dstType, v)) throw TNoFit{};
    StoreInteger(dstType, buffer, v);
    return true;
  }
  switch (dstType) {
    case eftString:
      WriteText(buffer,
                unsignedText ? std::to_string(static_cast<uint64_t>(v)) : platform::IntToStr(v));
      return true;
    case eftFloat:
      Store<double>(buffer, static_cast<double>(v));
      return true;
    case eftBCD: {
      int64_t cur = 0;
      // A currency is a 64-bit count of 1/kCurrencyScale units, so a large 64-bit integer
      // overflows when scaled. The builtin detects this where an ordinary signed product would be
      // undefined.
      if (__builtin_mul_overflow(v, kCurrencyScale, &cur)) throw TNoFit{};
      StoreCurrency(buffer, cur, dstDecimals);
      return true;
    }
    default:
      return false;
  }
}

// A truncated number (float or currency quotient) into an integer target.
void WriteTruncated(long double v, uint8_t dstType, uint8_t* buffer) {
  int64_t i = 0;
  // TruncToInt64 runs first because it rejects NaN, infinities and values for which the cast would
  // be undefined. The width is tested on the truncated value, so 32767.9 fits a 16-bit integer as
  // 32767 and -0.5 fits a word as 0.
  if (!TruncToInt64(v, i) || !FitsIntegerType(dstType, i)) throw TNoFit{};
  StoreInteger(dstType, buffer, i);
}

// Splits timestamp milliseconds (rounded to an integer) into day and time.
platform::TTimeStamp SplitTimeStamp(double msecs) {
  int64_t ms = 0;
  // Rounding comes before the split so that the time of day stays below a full day: 86399999.6
  // rounds to 86400000 and gives day 1, time 0.
  if (!RoundToInt64(msecs, ms)) throw TNoFit{};
  int64_t day = ms / platform::kMSecsPerDay;
  int64_t tod = ms % platform::kMSecsPerDay;
  // Division truncates toward zero, so a negative count leaves a negative remainder; borrowing a
  // day makes it a valid time. For -1 ms, day 0 and time -1 become day -1 and time 86399999.
  if (tod < 0) {
    tod += platform::kMSecsPerDay;
    --day;
  }
  // The 64-bit millisecond range spans about 107 billion days either way, far more than the 32-bit
  // day number can hold.
  if (day < INT32_MIN || day > INT32_MAX) throw TNoFit{};
  platform::TTimeStamp stamp;
  stamp.Date = static_cast<int32_t>(day);
  stamp.Time = static_cast<int32_t>(tod);
  return stamp;
}

double StampToMSecs(const platform::TTimeStamp& stamp) {
  // The product is formed in double because 25 days of milliseconds already exceed 32 bits.
  return static_cast<double>(stamp.Date) * platform::kMSecsPerDay + stamp.Time;
}

// The currency of a BCD value, refusing values beyond the currency range
// (BCDToCurrency saturates there, which would pass off a limit as the value).
TCurrency CheckedCurrency(const uint8_t* p) {
  const TCurrency cur = LoadCurrency(p);
  // A value that lies exactly on a limit is refused too, since it cannot be told from a saturated
  // one.
  if (cur == INT64_MIN || cur == INT64_MAX) throw TNoFit{};
  return cur;
}

// The conversion of every pair with different types. The source value is in
// src (kConvertBufferSize bytes), the cleared buffer receives the result.
// Returns false for a pair that is not converted.
bool ConvertPair(uint8_t srcType, int32_t srcSize, uint8_t dstType, int32_t dstSize,
                 uint8_t dstDecimals, const uint8_t* src, uint8_t* buffer) {
  const bool rawTarget = dstType == eftBytes || dstType == eftVarBytes;
  const bool rawSource = srcType == eftDate || srcType == eftBoolean || srcType == eftTime ||
                         srcType == eftTimeStamp || srcType == eftFloat || srcType == eftBCD ||
                         IsIntegerType(srcType) || srcType == eftBytes || srcType == eftVarBytes;
  // Tested before the switch because the cases below for these source types return false or
  // misread a raw target. The buffer is already cleared, so a source shorter than the target is
  // followed by zeros.
  if (rawTarget && rawSource) {
    // Raw copy of the source's bytes.
    std::memcpy(buffer, src, static_cast<size_t>(std::min(srcSize, dstSize)));
    return true;
  }
  switch (srcType) {
    case eftString: {
      const size_t len = strnlen(reinterpret_cast<const char*>(src), kConvertBufferSize);
      const std::string text(reinterpret_cast<const char*>(src), len);
      // No case checks for bad text: an exception from a parser passes through to the handler in
      // ConvertFieldValue.
      switch (dstType) {
        case eftFloat:
          Store<double>(buffer, FixedTextToFloat(text));
          return true;
        case eftBCD:
          StoreCurrency(buffer, FixedTextToCurrency(text), dstDecimals);
          return true;
        case eftTimeStamp:
          Store<double>(buffer, StampToMSecs(FixedTextToStamp(text)));
          return true;
        case eftInteger:
          Store<int32_t>(buffer, platform::StrToInt(text));
          return true;
        case eftLargeInt:
          Store<int64_t>(buffer, platform::StrToInt64(text));
          return true;
        case eftDate:
          Store<int32_t>(buffer, FixedTextToDayNumber(text));
          return true;
        case eftTime:
          Store<int32_t>(buffer, FixedTextToMSecsOfDay(text));
          return true;
        case eftSmallInt:
        case eftWord: {
          const int32_t v = platform::StrToInt(text);
          // The text is parsed at 32 bits and then checked against the 16-bit target, so "70000"
          // is refused instead of wrapping.
          if (!FitsIntegerType(dstType, v)) throw TNoFit{};
          StoreInteger(dstType, buffer, v);
          return true;
        }
        case eftBoolean:
          Store<uint16_t>(buffer, FixedTextToBoolean(text) ? 1 : 0);
          return true;
        case eftBytes:
        case eftVarBytes:
          // The text's bytes, zero-padded after its end.
          std::memcpy(buffer, src, static_cast<size_t>(std::min(srcSize, dstSize)));
          return true;
        default:
          return false;
      }
    }
    case eftInteger:
    case eftLargeInt:
      if (dstType == eftBoolean) return false;
      return WriteIntegerResult(LoadInteger(srcType, src), false, dstType, dstDecimals, buffer);
    case eftSmallInt:
    case eftWord: {
      const int64_t v = LoadInteger(srcType, src);
      if (dstType == eftBoolean) {
        // The cast keeps the stored bit pattern: a 16-bit integer of -1 reaches NormalizeBoolean
        // as 65535.
        Store<uint16_t>(buffer, NormalizeBoolean(static_cast<uint16_t>(v)));
        return true;
      }
      return WriteIntegerResult(v, srcType == eftWord, dstType, dstDecimals, buffer);
    }
    case eftBoolean: {
      const uint16_t v = NormalizeBoolean(Load<uint16_t>(src));
      if (dstType == eftString) {
        WriteText(buffer, BooleanToFixedText(v != 0));
        return true;
      }
      // WriteIntegerResult would also accept a float target; this test is what keeps a boolean
      // from converting to float.
      if (dstType == eftBCD || IsIntegerType(dstType)) {
        return WriteIntegerResult(v, false, dstType, dstDecimals, buffer);
      }
      return false;
    }
    case eftFloat: {
      const double v = Load<double>(src);
      if (dstType == eftString) {
        WriteText(buffer, FloatToFixedText(v));
        return true;
      }
      if (dstType == eftBCD) {
        int64_t cur = 0;
        // Digits beyond the currency scale are rounded, halves to even, whereas an integer target
        // below truncates: 2.9 becomes 2. Scaling in extended precision avoids an extra rounding
        // to double before that.
        if (!RoundToInt64(static_cast<long double>(v) * kCurrencyScale, cur)) throw TNoFit{};
        StoreCurrency(buffer, cur, dstDecimals);
        return true;
      }
      if (IsIntegerType(dstType)) {
        WriteTruncated(v, dstType, buffer);
        return true;
      }
      return false;
    }
    case eftBCD: {
      // The pair is judged before the value is read, so an unsupported target returns false even
      // when the value is out of range. The difference shows in the buffer: returning false leaves
      // it cleared, while a throw leaves the target type's zero, which for a date is the zero day.
      if (dstType != eftString && dstType != eftFloat && !IsIntegerType(dstType)) return false;
      const TCurrency cur = CheckedCurrency(src);
      if (dstType == eftString) {
        WriteText(buffer, platform::CurrToStr(cur));
      } else if (dstType == eftFloat) {
        Store<double>(buffer, static_cast<double>(static_cast<long double>(cur) / kCurrencyScale));
      } else {
        const int64_t whole = cur / kCurrencyScale;  // truncated toward zero
        if (!FitsIntegerType(dstType, whole)) throw TNoFit{};
        StoreInteger(dstType, buffer, whole);
      }
      return true;
    }
    case eftDate: {
      const int32_t day = Load<int32_t>(src);
      if (dstType == eftString) {
        WriteText(buffer, DayNumberToFixedText(day));
        return true;
      }
      if (dstType == eftTimeStamp) {
        Store<double>(buffer, static_cast<double>(day) * platform::kMSecsPerDay);
        return true;
      }
      return false;
    }
    case eftTime: {
      const int32_t ms = Load<int32_t>(src);
      if (dstType == eftString) {
        WriteText(buffer, MSecsOfDayToFixedText(1, ms));
        return true;
      }
      if (dstType == eftTimeStamp) {
        Store<double>(buffer, kZeroTimeStamp + ms);
        return true;
      }
      return false;
    }
    case eftTimeStamp: {
      // As for BCD, the target is checked before SplitTimeStamp can throw, so an unsupported pair
      // is reported as such whatever the value.
      if (dstType != eftString && dstType != eftDate && dstType != eftTime) return false;
      const platform::TTimeStamp stamp = SplitTimeStamp(Load<double>(src));
      if (dstType == eftString) {
        WriteText(buffer, StampToFixedText(1, stamp));
      } else if (dstType == eftDate) {
        Store<int32_t>(buffer, stamp.Date);
      } else {
        Store<int32_t>(buffer, stamp.Time);
      }
      return true;
    }
    case eftBytes:
    case eftVarBytes:
      if (dstType == eftBlob || dstType > eftLargeInt) return false;
      // The bytes are taken as the target's own representation with no check of their meaning.
      // Whatever the source does not cover stays zero.
      std::memcpy(buffer, src, static_cast<size_t>(std::min(srcSize, dstSize)));
      return true;
    default:
      // Types without a conversion of their own (0, BLOB, 13, 14, 16, 17 and
      // above 18) convert to nothing but themselves.
      return false;
  }
}

}  // namespace

// The buffer holds the source on entry and the result on return, and must have kConvertBufferSize
// bytes whatever the two sizes say, because it is cleared in full. False means a null buffer, a
// pair that is not converted (buffer cleared) or a value that failed (buffer set to the target
// type's zero).
bool ConvertFieldValue(uint8_t srcType, uint8_t srcSize, uint8_t /*SrcDecimals*/, uint8_t dstType,
                       uint8_t dstSize, uint8_t dstDecimals, uint8_t* buffer) noexcept {
  if (buffer == nullptr) return false;
  const int32_t srcBytes = std::min<int32_t>(srcSize, kConvertBufferSize);
  const int32_t dstBytes = std::min<int32_t>(dstSize, kConvertBufferSize);
  // One byte longer than the buffer and zeroed, so a text that fills the buffer without a
  // terminator is still terminated in the copy.
  uint8_t work[kConvertBufferSize + 1] = {};

  // Equal types need no conversion. Only strings and raw bytes are cut to size; other values stay
  // untouched, so a BCD is not adjusted to dstDecimals.
  if (srcType == dstType) {
    if (srcType == eftString) {
      // The text up to its terminator, cut to dstSize bytes.
      const size_t len = strnlen(reinterpret_cast<const char*>(buffer), kConvertBufferSize);
      std::memcpy(work, buffer, len);
      std::memset(buffer, 0, kConvertBufferSize);
      // Both sizes limit the copy: "abcdef" with source size 10 and target size 4 leaves "abcd"
      // followed by zeros.
      std::memcpy(buffer, work, static_cast<size_t>(std::min(srcBytes, dstBytes)));
    } else if (srcType == eftBytes || srcType == eftVarBytes) {
      std::memcpy(work, buffer, static_cast<size_t>(srcBytes));
      std::memset(buffer, 0, kConvertBufferSize);
      std::memcpy(buffer, work, static_cast<size_t>(std::min(srcBytes, dstBytes)));
    }
    return true;
  }

  if (srcType == eftString) {
    // A string is taken up to its terminator regardless of srcSize, so the parsers see the whole
    // text.
    const size_t len = strnlen(reinterpret_cast<const char*>(buffer), kConvertBufferSize);
    std::memcpy(work, buffer, len);
  } else {
    // Only the declared bytes are taken. If they are fewer than the type's width, the load reads
    // zeros from the work copy instead of leftovers from the buffer.
    std::memcpy(work, buffer, static_cast<size_t>(srcBytes));
  }
  std::memset(buffer, 0, kConvertBufferSize);
  // The function is noexcept, so an exception that escaped would end the program. The handler
  // takes TNoFit, parser errors and failed string allocations alike.
  try {
    if (ConvertPair(srcType, srcBytes, dstType, dstBytes, dstDecimals, work, buffer)) return true;
    std::memset(buffer, 0, kConvertBufferSize);
    return false;
  } catch (...) {
    // A text that does not parse, a value that does not fit, a date that
    // cannot be written: the type's zero and False.
    WriteZero(dstType, buffer);
    return false;
  }
}

// The target's DataType, ValueSize and Decimals must be set beforehand, as they choose the
// conversion. A NULL source only marks the target NULL and leaves its value buffer as it was.
void CastValue(TExpToken& target, const TExpToken& source) {
  if (source.IsNull) {
    target.IsNull = true;
    return;
  }
  // Bounded by the capacity and by zero, so a wrong ValueSize cannot make the copies below read
  // past the source buffer.
  const int32_t sourceSize = std::min(std::max(source.ValueSize, 0), source.ValueCapacity);
  const int32_t targetSize = std::max(target.ValueSize, 0);
  target.AllocValue(targetSize);
  target.IsNull = false;

  // BLOBs stay out of this branch because the conversion works in a fixed-size buffer, which a
  // BLOB may exceed.
  if (source.DataType != eftBlob && target.DataType != eftBlob) {
    uint8_t work[kConvertBufferSize] = {};
    std::memcpy(work, source.Value, static_cast<size_t>(std::min(sourceSize, kConvertBufferSize)));
    // The size parameters are 8 bits wide, so larger sizes are capped at 255; a bare cast would
    // turn 300 into 44.
    const bool ok = ConvertFieldValue(
        source.DataType, static_cast<uint8_t>(std::min(sourceSize, 255)), source.Decimals,
        target.DataType, static_cast<uint8_t>(std::min(targetSize, 255)), target.Decimals, work);
    const int32_t n = std::min(targetSize, kConvertBufferSize);
    // The whole target is cleared first, because the copy covers at most kConvertBufferSize bytes
    // and a larger target would keep stale bytes behind them.
    std::memset(target.Value, 0, static_cast<size_t>(targetSize));
    std::memcpy(target.Value, work, static_cast<size_t>(n));
    // The last byte is reserved for the terminator, so a string of size 5 holds four characters:
    // the integer 12345 becomes "1234".
    if (target.DataType == eftString && targetSize > 0) target.Value[targetSize - 1] = 0;
    // A value that does not convert is no value of the target type.
    if (!ok) target.IsNull = true;
    return;
  }
  // From here on at least one side is a BLOB. A string target keeps its declared size, and the
  // BLOB's bytes are cut to it.
  if (target.DataType == eftString) {
    const int32_t n = std::min(sourceSize, targetSize);
    std::memset(target.Value, 0, static_cast<size_t>(targetSize));
    std::memcpy(target.Value, source.Value, static_cast<size_t>(n));
    if (targetSize > 0) target.Value[targetSize - 1] = 0;
    return;
  }
  // The target takes the source's size in place of its declared one. Resizing must precede the
  // copy, since the buffer was allocated above for the declared size.
  target.SetValueSize(sourceSize);
  if (sourceSize > 0) std::memcpy(target.Value, source.Value, static_cast<size_t>(sourceSize));
}

// Replaces a date, time or timestamp text by its binary value in the same buffer. For other field
// types it returns true and changes nothing.
bool ConvertDateTimeText(uint8_t* buffer, int32_t bufferSize, uint8_t fieldType) noexcept {
  if (fieldType != eftDate && fieldType != eftTime && fieldType != eftTimeStamp) return true;
  // Eight bytes is the width of a timestamp, the widest of the three results, so this one test
  // covers every store below, including those after a failure.
  if (buffer == nullptr || bufferSize < 8) return false;
  const size_t len = strnlen(reinterpret_cast<const char*>(buffer),
                             static_cast<size_t>(std::min(bufferSize, 255)));
  const std::string text(reinterpret_cast<const char*>(buffer), len);
  // The text has been copied out, so its bytes and terminator can be cleared; otherwise the end of
  // a ten-character date would remain behind the 4-byte day number. The bound matters when the
  // text fills the buffer without a terminator.
  std::memset(buffer, 0, std::min<size_t>(len + 1, static_cast<size_t>(bufferSize)));
  try {
    switch (fieldType) {
      case eftDate:
        Store<int32_t>(buffer, FixedTextToDayNumber(text));
        break;
      case eftTime:
        Store<int32_t>(buffer, FixedTextToMSecsOfDay(text));
        break;
      default:
        Store<double>(buffer, StampToMSecs(FixedTextToStamp(text)));
        break;
    }
    return true;
  } catch (...) {
    // WriteZero cannot serve here: it clears kConvertBufferSize bytes, while this buffer may have
    // as few as 8.
    if (fieldType == eftDate) Store<int32_t>(buffer, kZeroDayNumber);
    if (fieldType == eftTime) Store<int32_t>(buffer, 0);
    if (fieldType == eftTimeStamp) Store<double>(buffer, kZeroTimeStamp);
    return false;
  }
}

bool ConvertDateTimeText(TExpToken& node, uint8_t fieldType) noexcept {
  // The capacity is passed, not ValueSize, so a short text can give way to an 8-byte timestamp
  // when the buffer has room. The node's type and size are left for the caller to update.
  return ConvertDateTimeText(node.Value, node.ValueCapacity, fieldType);
}

// Returns true only when the target holds exactly the source's value. On false, targetValue may
// hold a rounded or truncated value, or be untouched if the pair is unsupported or the value out
// of range. The nodes supply only types and decimals; the values come from the two pointers. Equal
// types return false without a copy.
bool ConvertNumericValue(const TExpToken& source, const uint8_t* sourceValue,
                         const TExpToken& target, uint8_t* targetValue) noexcept {
  if (sourceValue == nullptr || targetValue == nullptr) return false;
  const uint8_t st = source.DataType;
  const uint8_t tt = target.DataType;
  if (st == tt) return false;

  if (tt == eftDate) {
    if (st != eftTimeStamp) return false;
    int64_t ms = 0;
    if (!RoundToInt64(Load<double>(sourceValue), ms)) return false;
    // The same split as in SplitTimeStamp, which cannot be called here because its TNoFit would
    // leave a noexcept function and end the program.
    int64_t day = ms / platform::kMSecsPerDay;
    int64_t tod = ms % platform::kMSecsPerDay;
    if (tod < 0) {
      tod += platform::kMSecsPerDay;
      --day;
    }
    if (day < INT32_MIN || day > INT32_MAX) return false;
    Store<int32_t>(targetValue, static_cast<int32_t>(day));
    // Exact only at midnight with no fraction lost: 0.4 ms rounds to day 0, time 0, and only the
    // second comparison notices it.
    return tod == 0 && static_cast<long double>(Load<double>(sourceValue)) == ms;
  }
  if (tt == eftTimeStamp) {
    if (st != eftDate) return false;
    // Exact for every 32-bit day: 86400000 is 1024 times 84375, and the day times 84375 stays
    // below 2^53, so the double loses nothing.
    Store<double>(targetValue,
                  static_cast<double>(Load<int32_t>(sourceValue)) * platform::kMSecsPerDay);
    return true;
  }

  // Numbers: the source as an exact integer, a float or a currency.
  const bool srcInt = IsIntegerType(st);
  if (!srcInt && st != eftFloat && st != eftBCD) return false;
  if (!IsIntegerType(tt) && tt != eftFloat && tt != eftBCD) return false;

  if (IsIntegerType(tt)) {
    int64_t v = 0;
    bool exact = true;
    if (srcInt) {
      v = LoadInteger(st, sourceValue);
    } else if (st == eftFloat) {
      const long double f = Load<double>(sourceValue);
      if (!TruncToInt64(f, v)) return false;
      // A fraction is dropped but the truncated value is still stored below: 2.5 gives 2 and
      // false.
      exact = static_cast<long double>(v) == f;
    } else {
      const TCurrency cur = LoadCurrency(sourceValue);
      // The limits mark a BCD beyond the currency range, as in CheckedCurrency, but are reported
      // by false instead of a throw.
      if (cur == INT64_MIN || cur == INT64_MAX) return false;
      v = cur / kCurrencyScale;
      exact = cur % kCurrencyScale == 0;
    }
    // Unlike an inexact value, one out of range leaves the target unwritten.
    if (!FitsIntegerType(tt, v)) return false;
    StoreInteger(tt, targetValue, v);
    return exact;
  }
  if (tt == eftFloat) {
    if (srcInt) {
      const int64_t v = LoadInteger(st, sourceValue);
      const double d = static_cast<double>(v);
      Store<double>(targetValue, d);
      // A double carries 53 significant bits, so 9007199254740993 is stored as 9007199254740992.
      // The comparison shows the loss as long as long double is wide enough for a 64-bit integer.
      return static_cast<long double>(d) == static_cast<long double>(v);
    }
    const TCurrency cur = LoadCurrency(sourceValue);
    if (cur == INT64_MIN || cur == INT64_MAX) return false;
    const double d = static_cast<double>(static_cast<long double>(cur) / kCurrencyScale);
    Store<double>(targetValue, d);
    // Scaling back in extended precision reveals fractions without an exact binary form: 0.1 is
    // stored rounded and reported as inexact, while 0.5 is exact.
    return static_cast<long double>(d) * kCurrencyScale == static_cast<long double>(cur);
  }
  // BCD target.
  long double scaled = 0;
  if (srcInt) {
    scaled = static_cast<long double>(LoadInteger(st, sourceValue)) * kCurrencyScale;
  } else {
    scaled = static_cast<long double>(Load<double>(sourceValue)) * kCurrencyScale;
  }
  int64_t cur = 0;
  // Besides rounding, this refuses NaN, infinities and scaled values beyond 64 bits, including
  // those from large integers.
  if (!RoundToInt64(scaled, cur)) return false;
  TBCD bcd;
  CurrencyToBCD(target.Decimals, bcd, cur);
  std::memcpy(targetValue, &bcd, sizeof(bcd));
  // Two losses are possible: rounding to currency units, and whatever CurrencyToBCD drops for the
  // target's decimals. Reading the BCD back finds the second.
  return static_cast<long double>(cur) == scaled && BCDToCurrency(bcd) == cur;
}

// Judges the types only; a listed pair can still fail on its value. It is also wider than
// ConvertPair: string to BLOB passes here although ConvertPair refuses it, because CastValue
// copies BLOBs itself.
bool IsConversionTypeValid(uint8_t firstType, uint8_t secondType) noexcept {
  if (secondType > eftLargeInt) return false;
  // The lists below hold numeric field type codes, so they must be kept in step with the
  // enumeration.
  auto in = [secondType](std::initializer_list<uint8_t> types) {
    return std::find(types.begin(), types.end(), secondType) != types.end();
  };
  switch (firstType) {
    case eftString:
    case eftBlob:
    case eftBytes:
    case eftVarBytes:
      return true;
    case eftDate:
      return in({1, 2, 9, 11, 15});
    case eftBoolean:
      return in({1, 4, 5, 6, 8, 9, 12, 15, 18});
    case eftSmallInt:
    case eftWord:
      return in({1, 4, 5, 6, 7, 8, 9, 12, 15, 18});
    case eftInteger:
    case eftFloat:
    case eftBCD:
    case eftLargeInt:
      return in({1, 5, 6, 7, 8, 9, 12, 15, 18});
    case eftTime:
      return in({1, 9, 10, 11, 15});
    case eftTimeStamp:
      return in({1, 2, 9, 10, 11, 15});
    default:
      return false;
  }
}

// Returns the text unchanged when it is empty, when the type needs no rewriting, or when a date or
// time text is not recognised.
std::string UpgradeDefaultValueText(std::string_view text, uint8_t fieldType) {
  std::string result(text);
  if (text.empty() || fieldType == eftBlob || fieldType > eftTimeStamp) return result;
  const auto settings = platform::CurrentFormatSettings();
  double value = 0;
  switch (fieldType) {
    case eftDate:
      if (SameTextNoCase(text, "DATE")) return "CURRENT_DATE";
      if (platform::TryStrToDate(text, value, *settings)) return DateToFixedText(value);
      return result;
    case eftFloat:
      // There is no fallback to the original text here or for BCD: an exception from the parser
      // would reach the caller.
      return FloatToFixedText(platform::StrToFloat(text, *settings));
    case eftBCD:
      return CurrencyToFixedText(platform::StrToCurr(text, *settings));
    case eftTime:
      if (SameTextNoCase(text, "TIME")) return "CURRENT_TIME";
      if (platform::TryStrToTime(text, value, *settings)) return TimeToFixedText(1, value);
      return result;
    case eftTimeStamp:
      if (SameTextNoCase(text, "NOW")) return "CURRENT_TIMESTAMP";
      if (SameTextNoCase(text, "DATE")) return "CURRENT_DATE";
      if (SameTextNoCase(text, "TIME")) return "CURRENT_TIME";
      // The combined form is tried first, then a date alone, then a time alone. A text accepted
      // only as a date is written as a date, without a time part added.
      if (platform::TryStrToDateTime(text, value, *settings)) {
        return TimeStampToFixedText(1, value);
      }
      if (platform::TryStrToDate(text, value, *settings)) return DateToFixedText(value);
      if (platform::TryStrToTime(text, value, *settings)) return TimeToFixedText(1, value);
      return result;
    default:  // strings, booleans, integers, bytes keep their text
      return result;
  }
}

}  // namespace ordo
