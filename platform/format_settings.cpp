/*
 * Converts integers, floats, scaled currency amounts, dates and times to and from text by the
 * rules of a TFormatSettings set, and keeps the process-wide set used when a caller passes none.
 * That set is immutable and replaced by pointer, so a conversion keeps working with the one it
 * picked up while another thread installs a new one. The Try functions report bad input by
 * returning false, and their raising twins wrap them and throw EConvertError. Dates and times pass
 * through TTimeStamp, a day number plus milliseconds, between the double form and calendar fields.
 * Formatting walks the format string and may expand the set's own formats in turn, while reading
 * moves one cursor through the text and must reach its end.
 */
#include "platform/format_settings.h"

#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

#include "platform/ascii_case.h"

namespace platform {

// Puts the text in place of the first "%s" only; both are copied as they are, so a "%s" inside the
// user's text stays literal. A format without a slot becomes the whole message and the text is not
// shown. Does not return, which lets callers read their result variable right after the check.
void RaiseConvertError(std::string_view format, std::string_view text) {
  std::string message;
  const size_t slot = format.find("%s");
  if (slot == std::string_view::npos) {
    message.assign(format);
  } else {
    message.reserve(format.size() + text.size());
    message.append(format.substr(0, slot));
    message.append(text);
    message.append(format.substr(slot + 2));
  }
  throw EConvertError(message);
}

// ---- The process-wide settings --------------------------------------------

const TFormatSettings& SpanishFormatSettings() {
  // Built once on first use; C++ makes this initialisation safe when several threads arrive
  // together.
  static const TFormatSettings settings = [] {
    TFormatSettings s;
    s.CurrencyString = "\x80";  // euro sign in Windows-1252
    s.CurrencyFormat = 3;       // "1 €"
    s.NegCurrFormat = 8;        // "-1 €"
    s.ThousandSeparator = '.';
    s.DecimalSeparator = ',';
    s.CurrencyDecimals = 2;
    s.DateSeparator = '/';
    s.ShortDateFormat = "dd/mm/yyyy";
    // The quotes are needed: without them the "d" of " de " would be formatted as a day number. 5
    // January 2024 comes out as "viernes, 5 de enero de 2024".
    s.LongDateFormat = "dddd, d' de 'mmmm' de 'yyyy";
    s.TimeSeparator = ':';
    s.TimeAMString = "a. m.";
    s.TimePMString = "p. m.";
    s.ShortTimeFormat = "h:mm";
    s.LongTimeFormat = "h:mm:ss";
    s.ShortMonthNames = {"ene", "feb", "mar", "abr", "may", "jun",
                         "jul", "ago", "sep", "oct", "nov", "dic"};
    s.LongMonthNames = {"enero", "febrero", "marzo",      "abril",   "mayo",      "junio",
                        "julio", "agosto",  "septiembre", "octubre", "noviembre", "diciembre"};
    // Accented letters as octal escapes: Windows-1252 "é" (351) and "á" (341).
    s.ShortDayNames = {"dom", "lun", "mar", "mi\351", "jue", "vie", "s\341b"};
    // Both day lists start on Sunday because FormatInto indexes them with the day of the week
    // minus one, where Sunday is 1.
    s.LongDayNames = {"domingo", "lunes",   "martes",   "mi\351rcoles",
                      "jueves",  "viernes", "s\341bado"};
    return s;
  }();
  return settings;
}

namespace {

// The current set, replaced whole: readers copy the pointer under a short
// lock and keep the set they got alive for as long as they use it.
struct TGlobalSettings {
  std::mutex lock;
  std::shared_ptr<const TFormatSettings> current =
      std::make_shared<const TFormatSettings>(SpanishFormatSettings());

  // Returns a copy of the pointer, so the caller shares ownership and the set outlives a store()
  // made in the meantime.
  std::shared_ptr<const TFormatSettings> load() {
    std::lock_guard<std::mutex> guard(lock);
    return current;
  }
  void store(std::shared_ptr<const TFormatSettings> settings) {
    std::lock_guard<std::mutex> guard(lock);
    current.swap(settings);
  }  // the replaced set is released outside the lock
};

// A static inside a function is constructed at the first call, so the settings also work when
// another file's static initialiser asks for them.
TGlobalSettings& GlobalSettings() {
  static TGlobalSettings global;
  return global;
}

// Separate from the lock in TGlobalSettings: this one is held for as long as a temporary swap
// lasts, while reading or setting the current set takes only the short lock and does not wait
// here. std::mutex is not recursive, so a thread already holding it must not lock it again.
std::mutex& SwapMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

std::shared_ptr<const TFormatSettings> CurrentFormatSettings() {
  return GlobalSettings().load();
}

// Copies the caller's set into a new immutable one; changing the argument afterwards has no
// effect, and sets already handed out stay as they were.
void SetFormatSettings(const TFormatSettings& settings) {
  GlobalSettings().store(std::make_shared<const TFormatSettings>(settings));
}

// Takes the same mutex as TFormatSettingsSwap, so no swap can begin until UnlockFormatSettings.
// The thread that locked must be the one that unlocks, and must not create a TFormatSettingsSwap
// in between.
void LockFormatSettings() {
  SwapMutex().lock();
}
void UnlockFormatSettings() {
  SwapMutex().unlock();
}

// Takes the swap mutex so that swaps follow one another instead of interleaving, which would let
// one restore the other's temporary set. The new set is seen by the whole process, not just by
// this thread.
TFormatSettingsSwap::TFormatSettingsSwap(const TFormatSettings& settings)
    : lock_(SwapMutex()), saved_(CurrentFormatSettings()) {
  SetFormatSettings(settings);
}

// Puts the saved set back whatever was installed meanwhile, so a SetFormatSettings call made
// during the swap is undone here.
TFormatSettingsSwap::~TFormatSettingsSwap() {
  GlobalSettings().store(saved_);
}

// ---- Integers -------------------------------------------------------------

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Reads [blanks][sign](digits | $hex | 0xhex) into a magnitude; hexadecimal
// digits may fill `bits` bits (reinterpreted as two's complement).
template <typename T>
bool ParseInteger(std::string_view text, T& value) {
  using U = std::make_unsigned_t<T>;
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  // The sign comes before any hexadecimal prefix, so "-$10" reads as -16.
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < text.size() && text[i] == '$') {
    hex = true;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  // Refuses a text that ends before its first digit: empty, blanks, a lone sign, "$" or "0x".
  if (i >= text.size()) return false;
  U magnitude = 0;
  // A negative decimal may be one larger than the positive maximum: for 32 bits, 2147483648 is
  // allowed after "-" and 2147483647 otherwise. Hexadecimal may use the full unsigned range, so
  // "$FFFFFFFF" gives -1.
  const U limit = hex ? std::numeric_limits<U>::max()
                      : static_cast<U>(std::numeric_limits<T>::max()) + (negative ? 1 : 0);
  const unsigned base = hex ? 16 : 10;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      // Blanks are accepted in front but not behind, since any character that is not a digit ends
      // up here.
      return false;
    }
    // Checks before multiplying so that the magnitude cannot wrap. For "2147483648" in 32 bits the
    // last step compares 214748364 with (2147483647 - 8) / 10 = 214748363 and refuses; with a
    // minus sign the bound is 214748364 and it passes.
    if (magnitude > (limit - digit) / base) return false;
    magnitude = static_cast<U>(magnitude * base + digit);
  }
  // Negates in unsigned arithmetic, where the magnitude of the smallest value has a defined
  // result; negating it as a signed number would overflow.
  const U result = negative ? static_cast<U>(U{0} - magnitude) : magnitude;
  value = static_cast<T>(result);
  return true;
}

}  // namespace

bool TryStrToInt(std::string_view text, int32_t& value) {
  return ParseInteger(text, value);
}

int32_t StrToInt(std::string_view text) {
  // Left unset on purpose: the line below either fills it or throws.
  int32_t value;
  if (!TryStrToInt(text, value)) RaiseConvertError(kInvalidInteger, text);
  return value;
}

bool TryStrToInt64(std::string_view text, int64_t& value) {
  return ParseInteger(text, value);
}

int64_t StrToInt64(std::string_view text) {
  int64_t value;
  if (!TryStrToInt64(text, value)) RaiseConvertError(kInvalidInteger, text);
  return value;
}

std::string IntToStr(int64_t value) {
  // The longest value, "-9223372036854775808", takes 20 characters, so to_chars cannot run out of
  // room and its error code needs no check.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// ---- Floats ---------------------------------------------------------------

namespace {

// A decimal number split into its parts, as read from text.
struct TDecimalText {
  bool negative = false;
  std::string digits;    // integer and fraction digits, no point
  // The number is the digits with a point after this many of them, times ten to the exponent. With
  // "," as separator "12,50E3" gives digits "1250", pointPos 2 and exponent 3.
  int64_t pointPos = 0;  // digits before the decimal point
  int64_t exponent = 0;
};

// [blanks][sign]digits[sep digits][(E|e)[sign]digits][blanks]
bool ScanDecimal(std::string_view text, char separator, TDecimalText& out) {
  // Expects a fresh TDecimalText, because digits are appended and the sign is written only when
  // there is one. Thousand separators are not accepted.
  size_t i = 0;
  const size_t n = text.size();
  while (i < n && IsBlank(text[i])) ++i;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    out.negative = text[i] == '-';
    ++i;
  }
  bool anyDigit = false;
  while (i < n && text[i] >= '0' && text[i] <= '9') {
    out.digits.push_back(text[i++]);
    anyDigit = true;
  }
  out.pointPos = static_cast<int64_t>(out.digits.size());
  if (i < n && text[i] == separator) {
    ++i;
    while (i < n && text[i] >= '0' && text[i] <= '9') {
      out.digits.push_back(text[i++]);
      anyDigit = true;
    }
  }
  // One digit on either side of the separator is enough: "5," and ",5" pass, a lone "," does not.
  if (!anyDigit) return false;
  if (i < n && (text[i] == 'E' || text[i] == 'e')) {
    ++i;
    bool negExp = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
      negExp = text[i] == '-';
      ++i;
    }
    if (i >= n || text[i] < '0' || text[i] > '9') return false;
    int64_t exp = 0;
    while (i < n && text[i] >= '0' && text[i] <= '9') {
      // Stops growing once the exponent has nine significant digits, but the remaining digits are
      // still consumed. This keeps later sums with pointPos far inside 64 bits; such an exponent
      // is out of range or vanishes anyway unless the digits are zero.
      if (exp < 100000000) exp = exp * 10 + (text[i] - '0');
      ++i;
    }
    out.exponent = negExp ? -exp : exp;
  }
  while (i < n && IsBlank(text[i])) ++i;
  return i == n;
}

// strtod_l with this locale expects "." whatever locale the process has set. The object is created
// once and kept until the process ends.
locale_t CLocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c;
}

}  // namespace

std::string FloatToStr(double value) {
  // The temporary shared pointer lives until the end of this statement, so the set stays alive
  // through the whole call. The other overloads without settings rely on the same rule.
  return FloatToStr(value, *CurrentFormatSettings());
}

std::string FloatToStr(double value, const TFormatSettings& settings) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  // Also true for negative zero, which is therefore written without a sign.
  if (value == 0) return "0";
  // Shortest round-trip digits in scientific form: "d.ddde[+-]xx".
  char buffer[64];
  // Shortest digits means at most 17 of them, so sign, point and exponent fit easily in the
  // buffer.
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view sci(buffer, static_cast<size_t>(result.ptr - buffer));
  bool negative = false;
  if (!sci.empty() && sci[0] == '-') {
    negative = true;
    sci.remove_prefix(1);
  }
  const size_t ePos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, ePos)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  // from_chars does not accept a leading "+", so it is stepped over; a "-" is part of the number
  // and stays.
  std::from_chars(sci.data() + ePos + 1 + (sci[ePos + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                  exponent);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  std::string out;
  if (negative) out.push_back('-');
  // The exponent is the power of ten of the first digit. From -5 to 14 the number is written
  // plainly, so 0.00001 gives "0,00001" with a comma separator; outside that range the E form is
  // used, so 1e15 gives "1E15" and 0.000001 gives "1E-6".
  if (exponent < 15 && exponent >= -5) {
    if (exponent < 0) {
      out.push_back('0');
      out.push_back(settings.DecimalSeparator);
      out.append(static_cast<size_t>(-exponent - 1), '0');
      out.append(digits);
    } else {
      // The first digit stands at power zero when the exponent is 0, hence the one added. 1500 has
      // digits "15" and exponent 3, so two zeros fill up to four places; 12.5 has "125" and
      // exponent 1, so the separator goes after two digits.
      const size_t intDigits = static_cast<size_t>(exponent) + 1;
      if (digits.size() <= intDigits) {
        out.append(digits);
        out.append(intDigits - digits.size(), '0');
      } else {
        out.append(digits, 0, intDigits);
        out.push_back(settings.DecimalSeparator);
        out.append(digits, intDigits, std::string::npos);
      }
    }
  } else {
    out.push_back(digits[0]);
    if (digits.size() > 1) {
      out.push_back(settings.DecimalSeparator);
      out.append(digits, 1, std::string::npos);
    }
    out.push_back('E');
    out.append(std::to_string(exponent));
  }
  return out;
}

// Rebuilds the scanned parts as text in C notation and lets strtod_l do the rounding. The output
// is written only on success.
bool TryStrToFloat(std::string_view text, double& value, const TFormatSettings& settings) {
  TDecimalText parts;
  if (!ScanDecimal(text, settings.DecimalSeparator, parts)) return false;
  std::string normal;
  normal.reserve(parts.digits.size() + 24);
  if (parts.negative) normal.push_back('-');
  normal.append(parts.digits, 0, static_cast<size_t>(parts.pointPos));
  // Together with the "0" added after the fraction, this keeps both sides of the point non-empty:
  // ",5E2" becomes "0.50e2".
  if (parts.pointPos == 0) normal.push_back('0');
  normal.push_back('.');
  normal.append(parts.digits, static_cast<size_t>(parts.pointPos), std::string::npos);
  normal.push_back('0');
  normal.push_back('e');
  normal.append(std::to_string(parts.exponent));
  // strtod_l sets errno on a range error but does not clear it on success, so an older value must
  // not be left to mislead the test below.
  errno = 0;
  char* end = nullptr;
  const double result = strtod_l(normal.c_str(), &end, CLocale());
  if (end != normal.c_str() + normal.size()) return false;
  if (errno == ERANGE && std::isinf(result)) return false;
  if (!std::isfinite(result)) return false;
  value = result;  // underflow gives 0 or a subnormal: accepted
  return true;
}

double StrToFloat(std::string_view text) {
  return StrToFloat(text, *CurrentFormatSettings());
}

double StrToFloat(std::string_view text, const TFormatSettings& settings) {
  double value;
  if (!TryStrToFloat(text, value, settings)) RaiseConvertError(kInvalidFloat, text);
  return value;
}

// ---- Currency -------------------------------------------------------------

std::string CurrToStr(int64_t value) {
  return CurrToStr(value, *CurrentFormatSettings());
}

// The value counts units of 1/kCurrencyScale. With four decimals, -12500 is split into 1 and 2500
// and gives "-1,25" under a comma separator. No currency sign or thousand separators are written.
std::string CurrToStr(int64_t value, const TFormatSettings& settings) {
  const bool negative = value < 0;
  // Subtracting in unsigned arithmetic also gives the right magnitude for the smallest int64_t,
  // which has no positive counterpart.
  const uint64_t magnitude =
      negative ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string out;
  if (negative) out.push_back('-');
  out.append(std::to_string(magnitude / kCurrencyScale));
  uint64_t fraction = magnitude % kCurrencyScale;
  // The fraction must be non-zero here, since the loop that drops trailing zeros relies on finding
  // another digit to stop at.
  if (fraction != 0) {
    char digits[5] = {'0', '0', '0', '0', 0};
    // Fills from the right so that leading zeros stay: a fraction of 5 becomes "0005".
    for (int i = 3; i >= 0; --i) {
      digits[i] = static_cast<char>('0' + fraction % 10);
      fraction /= 10;
    }
    int len = 4;
    while (digits[len - 1] == '0') --len;
    out.push_back(settings.DecimalSeparator);
    out.append(digits, static_cast<size_t>(len));
  }
  return out;
}

// Works on the decimal digits in integer arithmetic and never goes through a double, so amounts
// are exact to the last of the four decimals.
bool TryStrToCurr(std::string_view text, int64_t& value, const TFormatSettings& settings) {
  TDecimalText parts;
  if (!ScanDecimal(text, settings.DecimalSeparator, parts)) return false;
  // Position of the decimal point after the exponent, then scaled by 10^4.
  const int64_t point = parts.pointPos + parts.exponent + 4;
  const std::string& d = parts.digits;
  const int64_t count = static_cast<int64_t>(d.size());
  // Leading zeros do not count towards the size of the number. If there is no other digit the
  // result is zero whatever the exponent says.
  const size_t firstNonZero = d.find_first_not_of('0');
  if (firstNonZero == std::string::npos) {
    value = 0;
    return true;
  }
  const int64_t first = static_cast<int64_t>(firstNonZero);
  // The difference is the number of digits the scaled value will have. Refusing here also bounds
  // the loop below, which would otherwise run through a huge exponent such as 1E999999999.
  if (point - first > 20) return false;  // far beyond the 64-bit range
  unsigned __int128 magnitude = 0;
  // This is 2^63, the magnitude of the smallest int64_t; the positive side may only reach one
  // less, which is checked after rounding.
  const unsigned __int128 limit =
      static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max()) + 1;
  for (int64_t i = first; i < point; ++i) {
    // Positions past the last digit read as zero. "1E3" has one digit and its point at 1 + 3 + 4 =
    // 8, so seven zeros follow the 1 and give 10000000, that is 1000 units.
    const unsigned digit = i < count ? static_cast<unsigned>(d[static_cast<size_t>(i)] - '0') : 0;
    magnitude = magnitude * 10 + digit;
    if (magnitude > limit) return false;
  }
  // Round half away from zero on the first dropped digit.
  const int64_t firstDropped = point < 0 ? -1 : point;
  // "1,23456" has its point at 5, so 12345 is kept and the "6" rounds it to 12346. With a negative
  // point the first dropped digit is an implied zero in front of the text, so 9E-6 becomes 0
  // without rounding.
  if (point >= 0 && firstDropped < count && d[static_cast<size_t>(firstDropped)] >= '5') {
    magnitude += 1;
  }
  // Rounding may have pushed the value past the range, so it is tested again; exactly 2^63 fits
  // only with a minus sign.
  if (magnitude > limit || (magnitude == limit && !parts.negative)) return false;
  value = parts.negative ? static_cast<int64_t>(-static_cast<__int128>(magnitude))
                         : static_cast<int64_t>(magnitude);
  return true;
}

int64_t StrToCurr(std::string_view text) {
  return StrToCurr(text, *CurrentFormatSettings());
}

int64_t StrToCurr(std::string_view text, const TFormatSettings& settings) {
  int64_t value;
  // Currency texts that cannot be read share the message for floats.
  if (!TryStrToCurr(text, value, settings)) RaiseConvertError(kInvalidFloat, text);
  return value;
}

// ---- Date and time encoding -----------------------------------------------

bool IsLeapYear(int32_t year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int32_t DaysInMonth(int32_t year, int32_t month) {
  static constexpr int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Guards the table index; zero days also means that no day is valid in such a month.
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

namespace {

// Day number with 1 January 0001 = day 1.
int32_t DayNumber(int32_t year, int32_t month, int32_t day) {
  // Adds the full months before this one, then 365 days for each earlier year plus their leap
  // days. 30 December 1899 gives 30 + 334 + 692770 + 474 - 18 + 4 = 693594. Expects a valid date,
  // which TryEncodeDate checks first.
  int32_t days = day;
  for (int32_t m = 1; m < month; ++m) days += DaysInMonth(year, m);
  const int32_t y = year - 1;
  return days + y * 365 + y / 4 - y / 100 + y / 400;
}

// Inverse of DayNumber for 1 .. 3652059.
void SplitDayNumber(int32_t dayNumber, int32_t& year, int32_t& month, int32_t& day) {
  // Lengths in days of 1, 4, 100 and 400 years: 365, 1461, 36524 and 146097. The 100-year block is
  // one day short of 25 four-year blocks because its last year is normally not a leap year.
  constexpr int32_t D1 = 365, D4 = D1 * 4 + 1, D100 = D4 * 25 - 1, D400 = D100 * 4 + 1;
  int32_t t = dayNumber - 1;
  int32_t y = 1;
  y += (t / D400) * 400;
  t %= D400;
  int32_t i = t / D100;
  int32_t d = t % D100;
  // The last day of a 400-year cycle would count as a fifth century, so it is moved back into the
  // fourth. Day 146097 gives t = 146096, i = 4 and d = 0, corrected to 3 and 36524; the year step
  // below needs the same correction, and the result is 31 December 400.
  if (i == 4) {
    i = 3;
    d += D100;
  }
  y += i * 100;
  y += (d / D4) * 4;
  d %= D4;
  i = d / D1;
  d %= D1;
  if (i == 4) {
    i = 3;
    d += D1;
  }
  y += i;
  int32_t m = 1;
  // Here d counts from zero within the year, so a month is passed over while d is at least its
  // length; 1 is added back at the end.
  while (d >= DaysInMonth(y, m)) {
    d -= DaysInMonth(y, m);
    ++m;
  }
  year = y;
  month = m;
  day = d + 1;
}

constexpr int32_t kMaxDayNumber = 3652059;  // 9999-12-31

}  // namespace

bool TryEncodeDate(int32_t year, int32_t month, int32_t day, double& date) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month)) {
    return false;
  }
  // The day number is moved to the origin of date values, so earlier dates come out negative. The
  // output is left alone when the date is refused.
  date = static_cast<double>(DayNumber(year, month, day) - kDateDelta);
  return true;
}

double EncodeDate(int32_t year, int32_t month, int32_t day) {
  double date;
  if (!TryEncodeDate(year, month, day, date)) throw EConvertError(kDateEncodeError);
  return date;
}

bool TryEncodeTime(int32_t hour, int32_t min, int32_t sec, int32_t msec, double& time) {
  if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 ||
      msec > 999) {
    return false;
  }
  // The time is a fraction of a day: 12:00 is 43200000 milliseconds and gives 0.5.
  time = static_cast<double>(((hour * 60 + min) * 60 + sec) * 1000 + msec) / kMSecsPerDay;
  return true;
}

double EncodeTime(int32_t hour, int32_t min, int32_t sec, int32_t msec) {
  double time;
  if (!TryEncodeTime(hour, min, sec, msec, time)) throw EConvertError(kTimeEncodeError);
  return time;
}

bool TryDateTimeToTimeStamp(double dateTime, TTimeStamp& stamp) {
  // A coarse test that keeps the conversions to integers below within range and stops NaN and
  // infinities; the exact limits are applied to the day number afterwards.
  if (!std::isfinite(dateTime) || dateTime < kMinDateTime - 1 || dateTime > kMaxDateTime + 1) {
    return false;
  }
  // Whole days count towards zero; the fraction is the time of day whatever
  // the sign (the runtime's convention for dates before 30 December 1899).
  double days = std::trunc(dateTime);
  // The fraction is measured away from zero on both sides: -1.25 is day -1 at 06:00, not 18:00 of
  // the day before.
  int64_t ms = std::llround(std::fabs(dateTime - days) * kMSecsPerDay);
  if (ms >= kMSecsPerDay) {
    ms -= kMSecsPerDay;
    days += dateTime < 0 ? -1 : 1;
  }
  const int64_t dayNumber = static_cast<int64_t>(days) + kDateDelta;
  if (dayNumber < 1 || dayNumber > kMaxDayNumber) return false;
  stamp.Date = static_cast<int32_t>(dayNumber);
  stamp.Time = static_cast<int32_t>(ms);
  return true;
}

TTimeStamp DateTimeToTimeStamp(double dateTime) {
  TTimeStamp stamp;
  if (!TryDateTimeToTimeStamp(dateTime, stamp)) throw EConvertError(kTimeStampError);
  return stamp;
}

double TimeStampToDateTime(const TTimeStamp& stamp) {
  if (stamp.Date < 1 || stamp.Date > kMaxDayNumber || stamp.Time < 0 ||
      stamp.Time >= kMSecsPerDay) {
    throw EConvertError(kTimeStampError);
  }
  const double days = static_cast<double>(stamp.Date - kDateDelta);
  const double fraction = static_cast<double>(stamp.Time) / kMSecsPerDay;
  // Mirrors the reading in TryDateTimeToTimeStamp: for negative days the time is subtracted, so
  // day -1 at 06:00 gives -1.25.
  return days < 0 ? days - fraction : days + fraction;
}

double TimeStampToMSecs(const TTimeStamp& stamp) {
  return static_cast<double>(stamp.Date) * kMSecsPerDay + stamp.Time;
}

// Drops any fraction of a millisecond. The upper bound is exclusive, so the last millisecond of
// the last valid day is still accepted.
TTimeStamp MSecsToTimeStamp(double msecs) {
  if (!std::isfinite(msecs) || msecs < 0 ||
      msecs >= (static_cast<double>(kMaxDayNumber) + 1) * kMSecsPerDay) {
    throw EConvertError(kTimeStampError);
  }
  const int64_t whole = static_cast<int64_t>(msecs);
  TTimeStamp stamp;
  stamp.Date = static_cast<int32_t>(whole / kMSecsPerDay);
  stamp.Time = static_cast<int32_t>(whole % kMSecsPerDay);
  // Day numbers start at 1, so anything shorter than one full day of milliseconds has no date and
  // is refused.
  if (stamp.Date < 1) throw EConvertError(kTimeStampError);
  return stamp;
}

bool TryDecodeDate(double dateTime, int32_t& year, int32_t& month, int32_t& day) {
  TTimeStamp stamp;
  if (!TryDateTimeToTimeStamp(dateTime, stamp)) return false;
  SplitDayNumber(stamp.Date, year, month, day);
  return true;
}

void DecodeDate(double dateTime, int32_t& year, int32_t& month, int32_t& day) {
  if (!TryDecodeDate(dateTime, year, month, day)) throw EConvertError(kDateDecodeError);
}

void DecodeTime(double dateTime, int32_t& hour, int32_t& min, int32_t& sec, int32_t& msec) {
  TTimeStamp stamp;
  if (!TryDateTimeToTimeStamp(dateTime, stamp)) {
    // A time alone may lie outside the date range only through garbage.
    throw EConvertError(kDateDecodeError);
  }
  // Peels off milliseconds, seconds and minutes in turn; the stamp's time is below one day, so
  // what is left is an hour from 0 to 23.
  int32_t t = stamp.Time;
  msec = t % 1000;
  t /= 1000;
  sec = t % 60;
  t /= 60;
  min = t % 60;
  hour = t / 60;
}

// Returns 1 for Sunday up to 7 for Saturday: day 1 gives 1 % 7 + 1 = 2, a Monday, and day 7 gives
// 1. Raises for a value outside the date range.
int32_t DayOfWeek(double dateTime) {
  const TTimeStamp stamp = DateTimeToTimeStamp(dateTime);
  // Day 1 (1 January 0001) was a Monday.
  return stamp.Date % 7 + 1;
}

namespace {

double LocalNow(bool withMilliseconds) {
  // Seconds and milliseconds both come from this single reading, so they belong to the same
  // moment.
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  // tm counts years from 1900 and months from 0. It may also report second 60 in a leap second,
  // which EncodeTime would refuse, hence the cap at 59. Adding the time is right because present
  // dates are positive.
  return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
         EncodeTime(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59),
                    withMilliseconds ? static_cast<int32_t>(ms.count()) : 0);
}

}  // namespace

double Now() {
  return LocalNow(true);
}

double NowToTheSecond() {
  return LocalNow(false);
}

double Date() {
  return std::trunc(Now());
}

double Time() {
  // One reading is used for both terms; two calls to Now could fall on either side of midnight.
  const double now = Now();
  return now - std::trunc(now);
}

// ---- Locale date and time texts -------------------------------------------

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  // An empty prefix matches nothing, so settings with empty AM or PM texts do not make every time
  // look marked.
  if (prefix.empty() || text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (AsciiUpper(text[i]) != AsciiUpper(prefix[i])) return false;
  }
  return true;
}

void AppendPadded(std::string& out, int32_t value, int width) {
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), '0');
  out.append(digits);
}

// Whether the format uses a twelve-hour marker, which changes how hours show.
bool HasAmPm(std::string_view format) {
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    // Quoted text is skipped so that letters in it do not count as a marker. A quote that is never
    // closed takes in the rest of the format.
    if (c == '\'' || c == '"') {
      const size_t close = format.find(c, i + 1);
      if (close == std::string_view::npos) return false;
      i = close;
    } else if (StartsWithNoCase(format.substr(i), "am/pm") ||
               StartsWithNoCase(format.substr(i), "a/p") ||
               StartsWithNoCase(format.substr(i), "ampm")) {
      return true;
    }
  }
  return false;
}

// Month and dow start at 1, and dow 1 is Sunday; the name lists are indexed with one less.
struct TDecoded {
  int32_t year, month, day, hour, min, sec, msec, dow;
};

void FormatInto(std::string& out, std::string_view format, const TDecoded& v, double dateTime,
                const TFormatSettings& s, int depth) {
  if (depth > 2) return;  // formats that name each other cannot loop
  // Decided for each format separately: a marker in an outer format does not change the hours of a
  // short or long time format expanded from it.
  const bool twelve = HasAmPm(format);
  // Tells minutes from months: "m" or "mm" after an hour is the minute, so "h:mm" shows minutes
  // and "mm/yyyy" a month. Other fields clear it, while separators and quoted text leave it as it
  // is.
  bool lastWasHour = false;
  size_t i = 0;
  while (i < format.size()) {
    const char c = format[i];
    const char u = AsciiUpper(c);
    size_t run = 1;
    while (i + run < format.size() && AsciiUpper(format[i + run]) == u) ++run;
    switch (u) {
      case '\'':
      case '"': {
        // Only the same kind of quote closes the text, so one kind can enclose the other. Without
        // a closing quote the rest is copied literally.
        const size_t close = format.find(c, i + 1);
        const size_t end = close == std::string_view::npos ? format.size() : close;
        out.append(format.substr(i + 1, end - i - 1));
        i = close == std::string_view::npos ? format.size() : close + 1;
        continue;
      }
      case 'C':
        FormatInto(out, s.ShortDateFormat, v, dateTime, s, depth + 1);
        // At exactly midnight the time is left out, so a pure date shows no "0:00:00".
        if (v.hour != 0 || v.min != 0 || v.sec != 0 || v.msec != 0) {
          out.push_back(' ');
          FormatInto(out, s.LongTimeFormat, v, dateTime, s, depth + 1);
        }
        i += 1;
        lastWasHour = false;
        continue;
      case 'D':
        if (run == 1 || run == 2) {
          AppendPadded(out, v.day, static_cast<int>(run));
        } else if (run == 3) {
          out.append(s.ShortDayNames[static_cast<size_t>(v.dow - 1)]);
        } else if (run == 4) {
          out.append(s.LongDayNames[static_cast<size_t>(v.dow - 1)]);
        } else if (run == 5) {
          FormatInto(out, s.ShortDateFormat, v, dateTime, s, depth + 1);
        } else {
          FormatInto(out, s.LongDateFormat, v, dateTime, s, depth + 1);
        }
        // At most six letters are used up; a seventh "d" starts a new field.
        i += std::min<size_t>(run, 6);
        lastWasHour = false;
        continue;
      case 'M': {
        const size_t take = std::min<size_t>(run, 4);
        // Only the short forms can mean minutes; "mmm" and "mmmm" give the month name even right
        // after an hour.
        if (lastWasHour && take <= 2) {
          AppendPadded(out, v.min, static_cast<int>(take));
        } else if (take <= 2) {
          AppendPadded(out, v.month, static_cast<int>(take));
        } else if (take == 3) {
          out.append(s.ShortMonthNames[static_cast<size_t>(v.month - 1)]);
        } else {
          out.append(s.LongMonthNames[static_cast<size_t>(v.month - 1)]);
        }
        i += take;
        lastWasHour = false;
        continue;
      }
      case 'Y':
        if (run <= 2) {
          AppendPadded(out, v.year % 100, 2);
        } else {
          AppendPadded(out, v.year, 4);
        }
        i += run;
        lastWasHour = false;
        continue;
      case 'H': {
        const size_t take = std::min<size_t>(run, 2);
        int32_t hour = v.hour;
        if (twelve) {
          // With a marker, hours 0 and 12 both show as 12, and 13 shows as 1.
          hour %= 12;
          if (hour == 0) hour = 12;
        }
        AppendPadded(out, hour, static_cast<int>(take));
        i += take;
        lastWasHour = true;
        continue;
      }
      case 'N':
        AppendPadded(out, v.min, run >= 2 ? 2 : 1);
        i += std::min<size_t>(run, 2);
        lastWasHour = false;
        continue;
      case 'S':
        AppendPadded(out, v.sec, run >= 2 ? 2 : 1);
        i += std::min<size_t>(run, 2);
        lastWasHour = false;
        continue;
      case 'Z':
        AppendPadded(out, v.msec, run >= 3 ? 3 : 1);
        i += run >= 3 ? 3 : 1;
        lastWasHour = false;
        continue;
      case 'T':
        FormatInto(out, run >= 2 ? s.LongTimeFormat : s.ShortTimeFormat, v, dateTime, s, depth + 1);
        i += std::min<size_t>(run, 2);
        lastWasHour = false;
        continue;
      case 'A': {
        // "am/pm" and "a/p" are tried before "ampm", which takes its texts from the settings. The
        // hour itself was already reduced to twelve through HasAmPm.
        std::string_view rest = format.substr(i);
        const bool pm = v.hour >= 12;
        lastWasHour = false;
        if (StartsWithNoCase(rest, "am/pm")) {
          // Keeps the case of the format's own letters.
          out.append(rest.substr(pm ? 3 : 0, 2));
          i += 5;
        } else if (StartsWithNoCase(rest, "a/p")) {
          out.push_back(rest[pm ? 2 : 0]);
          i += 3;
        } else if (StartsWithNoCase(rest, "ampm")) {
          out.append(pm ? s.TimePMString : s.TimeAMString);
          i += 4;
        } else {
          out.push_back(c);
          i += 1;
        }
        continue;
      }
      case '/':
        out.push_back(s.DateSeparator);
        i += 1;
        continue;
      case ':':
        out.push_back(s.TimeSeparator);
        i += 1;
        continue;
      default:
        // Only letters end the link to a preceding hour, so "h.mm" and "h mm" still show minutes.
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) lastWasHour = false;
        out.push_back(c);
        i += 1;
        continue;
    }
  }
}

}  // namespace

std::string FormatDateTime(std::string_view format, double dateTime) {
  return FormatDateTime(format, dateTime, *CurrentFormatSettings());
}

// Decodes the value once and shares the fields with the nested formats. An empty format means "c":
// under the Spanish settings 45296.5 gives "05/01/2024 12:00:00". Raises when the value lies
// outside the date range.
std::string FormatDateTime(std::string_view format, double dateTime,
                           const TFormatSettings& settings) {
  TTimeStamp stamp;
  if (!TryDateTimeToTimeStamp(dateTime, stamp)) throw EConvertError(kDateDecodeError);
  TDecoded v{};
  SplitDayNumber(stamp.Date, v.year, v.month, v.day);
  int32_t t = stamp.Time;
  v.msec = t % 1000;
  t /= 1000;
  v.sec = t % 60;
  t /= 60;
  v.min = t % 60;
  v.hour = t / 60;
  v.dow = stamp.Date % 7 + 1;
  std::string out;
  FormatInto(out, format.empty() ? std::string_view("c") : format, v, dateTime, settings, 0);
  return out;
}

std::string DateToStr(double date) {
  return DateToStr(date, *CurrentFormatSettings());
}
std::string DateToStr(double date, const TFormatSettings& settings) {
  // Five "d" stand for the set's ShortDateFormat.
  return FormatDateTime("ddddd", date, settings);
}
std::string TimeToStr(double time) {
  return TimeToStr(time, *CurrentFormatSettings());
}
std::string TimeToStr(double time, const TFormatSettings& settings) {
  return FormatDateTime("tt", time, settings);
}
std::string DateTimeToStr(double dateTime) {
  return DateTimeToStr(dateTime, *CurrentFormatSettings());
}
std::string DateTimeToStr(double dateTime, const TFormatSettings& settings) {
  return FormatDateTime("c", dateTime, settings);
}

namespace {

// A cursor over a text being read as a date or time.
struct TScanner {
  std::string_view text;
  // Moves only forward. Each reading method skips blanks first, so "5 / 1 / 2024" reads like
  // "5/1/2024"; when Char or Word does not match, nothing but blanks has been passed.
  size_t pos = 0;

  void SkipBlanks() {
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
  }
  bool AtEnd() {
    SkipBlanks();
    return pos >= text.size();
  }
  bool Number(int32_t& value, int& digits) {
    SkipBlanks();
    value = 0;
    digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Nine digits always fit in an int32_t, so a tenth is refused before the value can overflow.
      // Leading zeros count as digits, which ScanDate uses to tell year "05" from "0005".
      if (digits >= 9) return false;
      value = value * 10 + (text[pos] - '0');
      ++digits;
      ++pos;
    }
    return digits > 0;
  }
  bool Char(char c) {
    SkipBlanks();
    if (pos < text.size() && text[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  }
  bool Word(std::string_view word) {
    SkipBlanks();
    if (StartsWithNoCase(text.substr(pos), word)) {
      pos += word.size();
      return true;
    }
    return false;
  }
};

enum class TDateOrder { MDY, DMY, YMD };

// The first d, m or y outside quotes decides: "dd/mm/yyyy" reads day first. A format with none of
// them, or an unclosed quote before them, reads month first.
TDateOrder DateOrderOf(std::string_view format) {
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c == '\'' || c == '"') {
      const size_t close = format.find(c, i + 1);
      if (close == std::string_view::npos) break;
      i = close;
      continue;
    }
    switch (AsciiUpper(c)) {
      case 'D':
        return TDateOrder::DMY;
      case 'M':
        return TDateOrder::MDY;
      case 'Y':
        return TDateOrder::YMD;
      default:
        break;
    }
  }
  return TDateOrder::MDY;
}

int32_t CurrentYear() {
  int32_t y, m, d;
  DecodeDate(Now(), y, m, d);
  return y;
}

bool ScanDate(TScanner& sc, double& date, const TFormatSettings& s) {
  int32_t n1, n2, n3 = 0;
  int l1, l2, l3 = 0;
  if (!sc.Number(n1, l1) || !sc.Char(s.DateSeparator) || !sc.Number(n2, l2)) return false;
  const bool three = sc.Char(s.DateSeparator);
  if (three && !sc.Number(n3, l3)) return false;
  int32_t year, month, day, yearDigits;
  const TDateOrder order = DateOrderOf(s.ShortDateFormat);
  if (!three) {
    year = CurrentYear();
    // The current year is complete already; four digits keep it out of the two-digit rule below.
    yearDigits = 4;
    if (order == TDateOrder::DMY) {
      day = n1;
      month = n2;
    } else {
      // A year-first order without a year leaves month and day, the same as month first.
      month = n1;
      day = n2;
    }
  } else {
    switch (order) {
      case TDateOrder::MDY:
        month = n1, day = n2, year = n3, yearDigits = l3;
        break;
      case TDateOrder::DMY:
        day = n1, month = n2, year = n3, yearDigits = l3;
        break;
      default:
        year = n1, month = n2, day = n3, yearDigits = l1;
        break;
    }
  }
  if (yearDigits <= 2) {
    // Within the 50 years around now: with 2026, "76" is 2076 and "77" 1977.
    const int32_t now = CurrentYear();
    // Starts in the current century and shifts by one if too far away. In 2026, "80" becomes 2080,
    // beyond 2076, and so 1980; in 2070, "10" becomes 2010, not after 2020, and so 2110.
    year += now / 100 * 100;
    if (year > now + 50) year -= 100;
    if (year <= now - 50) year += 100;
  }
  // Field ranges are checked only here, so 30 February or month 13 fails at this point.
  return TryEncodeDate(year, month, day, date);
}

bool ScanTime(TScanner& sc, double& time, const TFormatSettings& s) {
  // What a marker adds to the hour: 0 for AM, 12 for PM, and -1 while none has been seen. The
  // marker may stand before or after the time, and the settings' own texts are tried ahead of
  // plain "AM" and "PM".
  int32_t baseHour = -1;
  auto marker = [&]() {
    if (sc.Word(s.TimeAMString) || sc.Word("AM")) {
      baseHour = 0;
    } else if (sc.Word(s.TimePMString) || sc.Word("PM")) {
      baseHour = 12;
    }
  };
  marker();
  int32_t hour, min = 0, sec = 0, msec = 0;
  int digits;
  if (!sc.Number(hour, digits)) return false;
  if (sc.Char(s.TimeSeparator)) {
    if (!sc.Number(min, digits)) return false;
    if (sc.Char(s.TimeSeparator)) {
      if (!sc.Number(sec, digits)) return false;
      // The number after the decimal separator is taken as a count of milliseconds; above 999 it
      // is refused by TryEncodeTime.
      if (sc.Char(s.DecimalSeparator)) {
        if (!sc.Number(msec, digits)) return false;
      }
    }
  }
  if (baseHour < 0) marker();
  if (baseHour >= 0) {
    // With a marker the hour must be 1 to 12, and 12 counts as 0 before the base is added: 12 AM
    // is 0, 12 PM is 12 and 3 PM is 15.
    if (hour == 0 || hour > 12) return false;
    if (hour == 12) hour = 0;
    hour += baseHour;
  }
  return TryEncodeTime(hour, min, sec, msec, time);
}

}  // namespace

bool TryStrToDate(std::string_view text, double& date, const TFormatSettings& settings) {
  TScanner sc{text};
  double value;
  // Only blanks may follow the date. Reading into a local value leaves the caller's variable
  // untouched on failure.
  if (!ScanDate(sc, value, settings) || !sc.AtEnd()) return false;
  date = value;
  return true;
}

double StrToDate(std::string_view text) {
  return StrToDate(text, *CurrentFormatSettings());
}

double StrToDate(std::string_view text, const TFormatSettings& settings) {
  double value;
  if (!TryStrToDate(text, value, settings)) RaiseConvertError(kInvalidDate, text);
  return value;
}

bool TryStrToTime(std::string_view text, double& time, const TFormatSettings& settings) {
  TScanner sc{text};
  double value;
  if (!ScanTime(sc, value, settings) || !sc.AtEnd()) return false;
  time = value;
  return true;
}

double StrToTime(std::string_view text) {
  return StrToTime(text, *CurrentFormatSettings());
}

double StrToTime(std::string_view text, const TFormatSettings& settings) {
  double value;
  if (!TryStrToTime(text, value, settings)) RaiseConvertError(kInvalidTime, text);
  return value;
}

bool TryStrToDateTime(std::string_view text, double& dateTime, const TFormatSettings& settings) {
  TScanner sc{text};
  double date;
  // A text that does not begin with a valid date is read again from its start as a time alone.
  // Once a date has been read, a bad time after it fails the whole text.
  if (ScanDate(sc, date, settings)) {
    double time = 0;
    if (!sc.AtEnd()) {
      if (!ScanTime(sc, time, settings) || !sc.AtEnd()) return false;
    }
    // Before the origin the time is subtracted, as TryDateTimeToTimeStamp expects: 29 December
    // 1899 at 06:00 is -1 - 0.25 = -1.25.
    dateTime = date < 0 ? date - time : date + time;
    return true;
  }
  return TryStrToTime(text, dateTime, settings);
}

double StrToDateTime(std::string_view text) {
  return StrToDateTime(text, *CurrentFormatSettings());
}

double StrToDateTime(std::string_view text, const TFormatSettings& settings) {
  double value;
  if (!TryStrToDateTime(text, value, settings)) RaiseConvertError(kInvalidDateTime, text);
  return value;
}

}  // namespace platform
