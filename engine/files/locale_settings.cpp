// The date, time and number settings of a locale, read from ICU and written
// in the runtime's format letters and the language's code page.

#include <unicode/datefmt.h>
#include <unicode/dcfmtsym.h>
#include <unicode/decimfmt.h>
#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/uchar.h>
#include <unicode/uloc.h>

#include <memory>

#include "engine/files/locale.h"
#include "platform/code_page.h"

namespace ordo {

namespace {

// January sits at index 0, as in ICU's month lists, so ReadNames can replace the entries one for
// one.
constexpr std::array<const char*, 12> kEnglishShortMonths = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<const char*, 12> kEnglishLongMonths = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
// Sunday sits at index 0. ICU's weekday lists hold it at index 1, hence the offset that ReadNames
// takes.
constexpr std::array<const char*, 7> kEnglishShortDays = {"Sun", "Mon", "Tue", "Wed",
                                                          "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 7> kEnglishLongDays = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// N is deduced from both arrays, so a table of the wrong length does not compile.
template <size_t N>
void CopyNames(std::array<std::string, N>& to, const std::array<const char*, N>& from) {
  for (size_t i = 0; i < N; ++i) to[i] = from[i];
}

// The fixed settings of language id 0.
void AnsiStandardSettings(TLanguageSettings& s) {
  // The caller may pass an object still filled from another locale, so the empty text has to be
  // written too.
  s.CurrencyString.clear();
  // Zero stands for the first entry in the lists of ReadCurrencyForms: "$N" here and "($N)" for
  // negative amounts.
  s.CurrencyFormat = 0;
  s.NegCurrFormat = 0;
  s.ThousandSeparator = ',';
  s.DecimalSeparator = '.';
  s.CurrencyDecimals = 2;
  s.DateSeparator = '-';
  s.ShortDateFormat = "yyyy-mm-dd";
  s.LongDateFormat = "dddd, mmmm dd, yyyy";
  s.TimeSeparator = ':';
  s.TimeAMString = "AM";
  s.TimePMString = "PM";
  s.ShortTimeFormat = "hh:mm AMPM";
  s.LongTimeFormat = "hh:mm:ss AMPM";
  CopyNames(s.ShortMonthNames, kEnglishShortMonths);
  CopyNames(s.LongMonthNames, kEnglishLongMonths);
  CopyNames(s.ShortDayNames, kEnglishShortDays);
  CopyNames(s.LongDayNames, kEnglishLongDays);
}

// What a locale falls back to item by item: the English values with the
// United States date and time forms.
void DefaultSettings(TLanguageSettings& s) {
  // Number separators, names and the AM/PM texts stay as set here; the lines below replace the
  // rest.
  AnsiStandardSettings(s);
  s.CurrencyString = "$";
  s.DateSeparator = '/';
  s.ShortDateFormat = "M/d/yyyy";
  s.LongDateFormat = "dddd, MMMM dd, yyyy";
  s.ShortTimeFormat = "h:mm AMPM";
  s.LongTimeFormat = "h:mm:ss AMPM";
}

// The category test also catches blanks such as U+00A0 and U+202F, which locale data uses inside
// numbers and dates. A tab is a control character and does not count.
bool IsSpace(UChar32 c) {
  return c == ' ' || u_charType(c) == U_SPACE_SEPARATOR;
}

// A text in the code page, with every kind of blank written as a plain one.
bool ToPage(const platform::TCodePage& page, const icu::UnicodeString& text, std::string& out) {
  // The text is walked by code point, with U16_LENGTH stepping over both halves of a surrogate
  // pair, so no character is split.
  icu::UnicodeString plain;
  for (int32_t i = 0; i < text.length();) {
    const UChar32 c = text.char32At(i);
    i += U16_LENGTH(c);
    // A blank such as U+202F has no byte in a page like 1252; left as it is, it would make the
    // whole text fail to convert.
    plain.append(IsSpace(c) ? UChar32(' ') : c);
  }
  std::string utf8;
  plain.toUTF8String(utf8);
  std::string bytes;
  // On failure, and for an empty text, `out` is left alone. Callers rely on this to keep the
  // default already in place.
  if (utf8.empty() || !page.TryFromUtf8(utf8, bytes)) return false;
  out = bytes;
  return true;
}

// A one-character separator. Blanks become the page's no-break space when
// it has one (a thousand separator of a blank must not read as a word gap).
bool ToPageChar(const platform::TCodePage& page, const icu::UnicodeString& text, char& out) {
  // The setting holds a single byte, so a symbol of no or several characters is refused and `out`
  // keeps its value.
  if (text.countChar32() != 1) return false;
  const UChar32 c = text.char32At(0);
  uint8_t byte;
  if (IsSpace(c)) {
    out = page.FromUnicode(0x00A0, byte) ? static_cast<char>(byte) : ' ';
    return true;
  }
  if (!page.FromUnicode(static_cast<char32_t>(c), byte)) return false;
  out = static_cast<char>(byte);
  return true;
}

// The positive and negative currency forms as templates: "$" the symbol,
// "N" the number, " " a blank, and the signs.
std::string CurrencyTemplate(const icu::UnicodeString& part) {
  // Runs collapse to one letter: "#,##0.00 ¤" becomes "N $" because the digits, comma and point
  // add a single N, and "¤#,##0.00" becomes "$N".
  std::string t;
  bool inQuote = false;
  for (int32_t i = 0; i < part.length(); ++i) {
    const UChar c = part.charAt(i);
    if (c == '\'') {
      inQuote = !inQuote;
      continue;
    }
    // Quoted text is literal and has no place in the templates, so it is dropped.
    if (inQuote) continue;
    if (c == 0x00A4) {
      // A doubled currency sign still means one symbol, so a repeated one adds nothing.
      if (t.empty() || t.back() != '$') t.push_back('$');
    } else if (c == '#' || c == '0' || c == ',' || c == '.' || (c >= '1' && c <= '9')) {
      if (t.empty() || t.back() != 'N') t.push_back('N');
    } else if (IsSpace(c)) {
      t.push_back(' ');
    } else if (c == '-' || c == '(' || c == ')') {
      // Other characters, such as direction marks, are left out so that they cannot spoil the
      // match with the known forms.
      t.push_back(static_cast<char>(c));
    }
  }
  return t;
}

// The position in `forms` is the result, so the order of a caller's list is part of its meaning.
// Returns -1 when nothing matches.
int32_t IndexOf(std::string_view value, std::initializer_list<std::string_view> forms) {
  int32_t i = 0;
  for (std::string_view f : forms) {
    if (f == value) return i;
    ++i;
  }
  return -1;
}

// Replaces the currency decimals and the two form numbers. If ICU gives no decimal format, the
// function returns early and the defaults stay.
void ReadCurrencyForms(const icu::Locale& locale, TLanguageSettings& s) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::NumberFormat> format(
      icu::NumberFormat::createCurrencyInstance(locale, status));
  // The cast gives null both for a null format and for one of another class, so a single test
  // covers the two.
  auto* decimal = dynamic_cast<icu::DecimalFormat*>(format.get());
  if (U_FAILURE(status) || decimal == nullptr) return;
  s.CurrencyDecimals = decimal->getMaximumFractionDigits();
  icu::UnicodeString pattern;
  decimal->toPattern(pattern);
  // ICU puts an optional negative form after a semicolon. Without one, a negative amount is the
  // positive form with a minus in front, which is what `neg` builds.
  const int32_t semicolon = pattern.indexOf(UChar(';'));
  const icu::UnicodeString positive =
      semicolon < 0 ? pattern : icu::UnicodeString(pattern, 0, semicolon);
  const std::string pos = CurrencyTemplate(positive);
  const std::string neg =
      semicolon < 0 ? "-" + pos : CurrencyTemplate(icu::UnicodeString(pattern, semicolon + 1));
  // The index found is the stored setting, so these lists must not be reordered. With "N $" the
  // positive form is 3, and the derived "-N $" gives 8.
  const int32_t p = IndexOf(pos, {"$N", "N$", "$ N", "N $"});
  const int32_t n = IndexOf(neg, {"($N)", "-$N", "$-N", "$N-", "(N$)", "-N$", "N-$", "N$-", "-N $",
                                  "-$ N", "N $-", "$ N-", "$ -N", "N- $", "($ N)", "(N $)"});
  // A form outside the lists falls back to 0, the same value the defaults carry.
  s.CurrencyFormat = p < 0 ? 0 : p;
  s.NegCurrFormat = n < 0 ? 0 : n;
}

// An ICU date pattern in the runtime's format letters. Short dates always
// show four-digit years. `separator` receives the first literal character
// after the first field, when wanted.
std::string ConvertPattern(const icu::UnicodeString& pattern, const platform::TCodePage& page,
                           bool shortDate, char* separator) {
  // As an example, the short date "dd.MM.yy" gives "dd.mm.yyyy" and the separator '.': each run of
  // letters is one field, and the text between runs goes through `literal`.
  std::string out;
  bool fieldSeen = false;
  // Without a place to store it the separator counts as taken, which keeps the null pointer from
  // being written through.
  bool separatorTaken = separator == nullptr;
  // Adds text that is not a field. Text the page cannot express is dropped; the rest is added bare
  // or in quotes, depending on its bytes.
  auto literal = [&](const icu::UnicodeString& text) {
    std::string bytes;
    if (!ToPage(page, text, bytes)) return;
    bool hasLetter = false;
    for (char c : bytes) {
      // These bytes could be read as format letters or quotes, or lie outside ASCII, so the text
      // needs quoting. The "de" of a Spanish long date comes out as 'de', not as a day field.
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '"' || c == '\'' ||
          static_cast<uint8_t>(c) >= 0x80) {
        hasLetter = true;
      }
    }
    // Only a text of exactly one non-blank byte qualifies. A ". " between fields is passed over,
    // and a later single character can still be taken.
    if (fieldSeen && !separatorTaken && bytes.size() == 1 && bytes[0] != ' ' && !hasLetter) {
      *separator = bytes[0];
      separatorTaken = true;
    }
    if (!hasLetter) {
      // A text with an apostrophe goes into double quotes instead of single ones; one holding both
      // kinds of quote cannot be written and is left out.
      out += bytes;
    } else if (bytes.find('\'') == std::string::npos) {
      out += "'" + bytes + "'";
    } else if (bytes.find('"') == std::string::npos) {
      out += "\"" + bytes + "\"";
    }
  };
  // Each pass handles quoted text, a run of one letter, or plain text, and moves `i` past what it
  // used.
  for (int32_t i = 0; i < pattern.length();) {
    const UChar c = pattern.charAt(i);
    if (c == '\'') {
      // Quoted text; two quotes stand for one.
      icu::UnicodeString text;
      int32_t j = i + 1;
      if (j < pattern.length() && pattern.charAt(j) == '\'') {
        text.append(UChar('\''));
        i = j + 1;
      } else {
        while (j < pattern.length()) {
          if (pattern.charAt(j) == '\'') {
            // Inside quotes a doubled quote is one apostrophe and the text goes on; a single one
            // ends it.
            if (j + 1 < pattern.length() && pattern.charAt(j + 1) == '\'') {
              text.append(UChar('\''));
              j += 2;
              continue;
            }
            break;
          }
          text.append(pattern.charAt(j));
          ++j;
        }
        // Steps over the closing quote. If the quote was never closed, `i` ends up past the
        // pattern and the loop stops.
        i = j + 1;
      }
      literal(text);
      continue;
    }
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      int32_t n = 1;
      while (i + n < pattern.length() && pattern.charAt(i + n) == c) ++n;
      i += n;
      fieldSeen = true;
      switch (c) {
        case 'y':
        case 'Y':
        case 'u':
          // A single 'y' means the full year in ICU, so only an exact "yy" in a long date stays at
          // two digits.
          out += (n == 2 && !shortDate) ? "yy" : "yyyy";
          break;
        case 'M':
        case 'L':
          out += n == 1 ? "m" : n == 2 ? "mm" : n == 3 ? "mmm" : "mmmm";
          break;
        case 'd':
          out += n == 1 ? "d" : "dd";
          break;
        case 'E':
        case 'c':
        case 'e':
          out += n <= 3 ? "ddd" : "dddd";
          break;
        case 'h':
        case 'H':
        case 'k':
        case 'K':
          // The difference between the 12 and 24 hour letters is lost here, so
          // GetLocaleFormatSettings reads it from the ICU pattern itself.
          out += n == 1 ? "h" : "hh";
          break;
        case 'm':
          // Minutes become 'n' because 'm' is already the month in the converted text.
          out += n == 1 ? "n" : "nn";
          break;
        case 's':
          out += n == 1 ? "s" : "ss";
          break;
        case 'S':
          out += "zzz";
          break;
        case 'a':
        case 'b':
        case 'B':
          out += "ampm";
          break;
        default:
          break;  // eras and time zones are not shown
      }
      continue;
    }
    int32_t j = i;
    icu::UnicodeString text;
    while (j < pattern.length()) {
      const UChar d = pattern.charAt(j);
      if (d == '\'' || (d >= 'a' && d <= 'z') || (d >= 'A' && d <= 'Z')) break;
      text.append(d);
      ++j;
    }
    i = j;
    literal(text);
  }
  // Blanks left at either end by dropped fields.
  const size_t first = out.find_first_not_of(' ');
  // With nothing but blanks left the result is empty, which tells the caller to keep its default
  // format.
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

// Fills `to` from `names`, starting at `first`. An entry that is absent, empty or not expressible
// in the page keeps its English name, so a list may end up mixed.
template <size_t N>
void ReadNames(const platform::TCodePage& page, const icu::UnicodeString* names, int32_t count,
               int32_t first, std::array<std::string, N>& to) {
  for (size_t i = 0; i < N; ++i) {
    // With `first` at 1, to[0] takes names[1]; seven weekdays therefore need a list of eight.
    const int32_t at = first + static_cast<int32_t>(i);
    std::string text;
    if (names != nullptr && at < count && ToPage(page, names[at], text)) to[i] = text;
  }
}

}  // namespace

// Language 0 gets fixed values without asking ICU. For others the defaults go in first, and each
// item is replaced only if it can be read, so an unknown locale or page ends in the defaults and
// not in an error.
void GetLocaleFormatSettings(uint16_t languageId, uint16_t sortId, TLanguageSettings& settings) {
  if (languageId == 0) {
    AnsiStandardSettings(settings);
    return;
  }
  DefaultSettings(settings);
  char name[ULOC_FULLNAME_CAPACITY] = {};
  UErrorCode status = U_ZERO_ERROR;
  // One byte less than the buffer is offered, so the zero it was initialised with still ends a
  // name that fills the space.
  uloc_getLocaleForLCID(MakeLocaleId(languageId, sortId), name, sizeof name - 1, &status);
  if (U_FAILURE(status) || name[0] == 0) return;
  const platform::TCodePage* page = platform::TCodePage::Find(LanguageCodePage(languageId));
  if (page == nullptr) return;
  const icu::Locale locale(name);
  TLanguageSettings& s = settings;

  // ICU functions do nothing when handed a failed status, so it is cleared before each new group
  // of calls.
  status = U_ZERO_ERROR;
  const icu::DecimalFormatSymbols symbols(locale, status);
  if (U_SUCCESS(status)) {
    std::string currency;
    if (ToPage(*page, symbols.getSymbol(icu::DecimalFormatSymbols::kCurrencySymbol), currency)) {
      s.CurrencyString = currency;
    }
    // The results are ignored on purpose: a refused symbol leaves the default separator.
    ToPageChar(*page, symbols.getSymbol(icu::DecimalFormatSymbols::kGroupingSeparatorSymbol),
               s.ThousandSeparator);
    ToPageChar(*page, symbols.getSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol),
               s.DecimalSeparator);
  }
  ReadCurrencyForms(locale, s);

  // Yields the pattern of a date format, or false when there is no format or it is not pattern
  // based. `pattern` is overwritten, so one variable serves the three formats.
  auto patternOf = [](icu::DateFormat* format, icu::UnicodeString& pattern) {
    auto* simple = dynamic_cast<icu::SimpleDateFormat*>(format);
    if (simple == nullptr) return false;
    simple->toPattern(pattern);
    return true;
  };
  icu::UnicodeString pattern;
  std::unique_ptr<icu::DateFormat> shortDate(
      icu::DateFormat::createDateInstance(icu::DateFormat::kShort, locale));
  if (patternOf(shortDate.get(), pattern)) {
    // DateSeparator is written during the conversion and stays '/' when the pattern has no
    // suitable character.
    const std::string converted = ConvertPattern(pattern, *page, true, &s.DateSeparator);
    if (!converted.empty()) s.ShortDateFormat = converted;
  }
  std::unique_ptr<icu::DateFormat> longDate(
      icu::DateFormat::createDateInstance(icu::DateFormat::kFull, locale));
  if (patternOf(longDate.get(), pattern)) {
    const std::string converted = ConvertPattern(pattern, *page, false, nullptr);
    if (!converted.empty()) s.LongDateFormat = converted;
  }
  std::unique_ptr<icu::DateFormat> shortTime(
      icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale));
  if (patternOf(shortTime.get(), pattern)) {
    // Only the separator is wanted here, so the converted text is thrown away; the time formats
    // are put together below from the hour style.
    ConvertPattern(pattern, *page, false, &s.TimeSeparator);
    // Twelve-hour clock when the hour is 'h' or 'K'; a leading zero when the
    // hour field has two letters.
    bool twelve = true;
    bool leadingZero = false;
    for (int32_t i = 0; i < pattern.length(); ++i) {
      const UChar c = pattern.charAt(i);
      // The first hour letter decides and ends the search. "HH:mm" gives "hh:mm", "H:mm" gives
      // "h:mm" and "h:mm a" gives "h:mm AMPM". Without an hour letter the twelve-hour form stays.
      if (c == 'H' || c == 'k' || c == 'h' || c == 'K') {
        twelve = c == 'h' || c == 'K';
        leadingZero = i + 1 < pattern.length() && pattern.charAt(i + 1) == c;
        break;
      }
    }
    const std::string hour = leadingZero ? "hh" : "h";
    const std::string suffix = twelve ? " AMPM" : "";
    s.ShortTimeFormat = hour + ":mm" + suffix;
    s.LongTimeFormat = hour + ":mm:ss" + suffix;
  }

  status = U_ZERO_ERROR;
  const icu::DateFormatSymbols names(locale, status);
  if (U_SUCCESS(status)) {
    int32_t count = 0;
    // The arrays belong to `names` and must not be freed or used after it. Each call also sets
    // `count` to the length of its own list.
    const icu::UnicodeString* amPm = names.getAmPmStrings(count);
    std::string text;
    if (count >= 2) {
      if (ToPage(*page, amPm[0], text)) s.TimeAMString = text;
      if (ToPage(*page, amPm[1], text)) s.TimePMString = text;
    }
    const icu::UnicodeString* list = names.getShortMonths(count);
    ReadNames(*page, list, count, 0, s.ShortMonthNames);
    list = names.getMonths(count);
    ReadNames(*page, list, count, 0, s.LongMonthNames);
    // Weekday arrays start at index 1 with Sunday.
    list = names.getShortWeekdays(count);
    ReadNames(*page, list, count, 1, s.ShortDayNames);
    list = names.getWeekdays(count);
    ReadNames(*page, list, count, 1, s.LongDayNames);
  }
}

// Copies the current settings into the caller's object, so a later change of the current ones does
// not reach the saved copy.
void SaveFormatSettings(TLanguageSettings& settings) {
  settings = *platform::CurrentFormatSettings();
}

// Makes any given settings current, not only saved ones; a swap uses it once to put a table in and
// once to put the old values back.
void RestoreFormatSettings(const TLanguageSettings& settings) {
  platform::SetFormatSettings(settings);
}

// Saving and restoring do not call this themselves, so a caller that swaps the settings for a
// while holds the lock around the whole swap.
void LockFormatSettings() {
  platform::LockFormatSettings();
}
// Call it after the old settings are back, on the error path as well, or others could see the
// temporary ones.
void UnlockFormatSettings() {
  platform::UnlockFormatSettings();
}

}  // namespace ordo
