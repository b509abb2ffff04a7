#include "engine/expr/functions.h"

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/files/locale.h"
#include "platform/format_settings.h"

namespace ordo {

namespace {

// Equality classes of the 256 byte values under one locale's character
// comparison: two bytes compare equal exactly when their classes agree.
// Built once per (language, sort) from the locale's collation map, in which
// equal characters stand next to each other, and kept for the life of the
// process, so LIKE never calls the collator per character.
struct TCharClasses {
  uint16_t LanguageId = 0;
  uint16_t SortId = 0;
  std::array<uint8_t, 256> Class{};
};

std::mutex gClassesLock;
std::vector<std::unique_ptr<TCharClasses>> gClasses;

const TCharClasses* FindClasses(uint16_t languageId, uint16_t sortId) {
  std::lock_guard<std::mutex> guard(gClassesLock);
  for (const auto& c : gClasses)
    if (c->LanguageId == languageId && c->SortId == sortId) return c.get();
  return nullptr;
}

const TCharClasses& CharClasses(uint16_t languageId, uint16_t sortId) {
  // The last table this thread used answers most calls without the lock.
  thread_local const TCharClasses* last = nullptr;
  if (last != nullptr && last->LanguageId == languageId && last->SortId == sortId) return *last;
  if (const TCharClasses* found = FindClasses(languageId, sortId)) return *(last = found);
  // Built outside the lock: the collation services take their own locks.
  auto classes = std::make_unique<TCharClasses>();
  classes->LanguageId = languageId;
  classes->SortId = sortId;
  TCharMap map;
  GetLanguageCharMap(languageId, sortId, map);
  const uint32_t locale = MakeLocaleId(languageId, sortId);
  uint8_t cls = 0;
  classes->Class[map[0]] = 0;
  for (size_t i = 1; i < map.size(); ++i) {
    if (CompareCharsLocale(locale, static_cast<char>(map[i - 1]), static_cast<char>(map[i])) != 0)
      ++cls;
    classes->Class[map[i]] = cls;
  }
  std::lock_guard<std::mutex> guard(gClassesLock);
  for (const auto& c : gClasses) {
    if (c->LanguageId == languageId && c->SortId == sortId)
      return *(last = c.get());  // built meanwhile
  }
  gClasses.push_back(std::move(classes));
  last = gClasses.back().get();
  return *last;
}

template <typename Eq>
bool MatchWith(std::string_view text, std::string_view pattern, Eq&& equal) {
  size_t t = 0;
  size_t p = 0;
  // The last '%' met and the text position that its run now stops before.
  size_t star = std::string_view::npos;
  size_t mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '%') {
      star = p++;
      mark = t;
      continue;
    }
    if (p < pattern.size() && (pattern[p] == '_' || equal(pattern[p], text[t]))) {
      ++p;
      ++t;
      continue;
    }
    if (star == std::string_view::npos) return false;
    // Let the remembered '%' take one more character and try again.
    p = star + 1;
    t = ++mark;
  }
  while (p < pattern.size() && pattern[p] == '%') ++p;
  return p == pattern.size();
}

constexpr double kDaysToFirstDate = -693593.0;  // 0001-01-01 as a date-time value

bool DayNumber(double date, int64_t& day) {
  if (!(date >= platform::kMinDateTime && date < platform::kMaxDateTime + 1.0)) return false;
  day = static_cast<int64_t>(std::floor(date));
  return true;
}

// Monday 1 .. Sunday 7 of a whole day (0001-01-01 was a Monday).
int32_t IsoDay(int64_t day) {
  const int64_t fromFirst = day - static_cast<int64_t>(kDaysToFirstDate);
  return static_cast<int32_t>(((fromFirst % 7) + 7) % 7) + 1;
}

int64_t FirstOfYear(int32_t year) {
  return static_cast<int64_t>(platform::EncodeDate(year, 1, 1));
}

}  // namespace

bool MatchLikePattern(uint16_t languageId, uint16_t sortId, std::string_view text,
                      std::string_view pattern) {
  if (languageId == 0) return MatchWith(text, pattern, [](char a, char b) { return a == b; });
  const auto& classes = CharClasses(languageId, sortId).Class;
  return MatchWith(text, pattern, [&classes](char a, char b) {
    return classes[static_cast<uint8_t>(a)] == classes[static_cast<uint8_t>(b)];
  });
}

int32_t IsoDayOfWeek(double date) {
  int64_t day;
  if (!DayNumber(date, day)) return 0;
  return IsoDay(day);
}

int32_t DayOfYear(double date) {
  int64_t day;
  int32_t y, m, d;
  if (!DayNumber(date, day) || !platform::TryDecodeDate(static_cast<double>(day), y, m, d))
    return 0;
  return static_cast<int32_t>(day - FirstOfYear(y)) + 1;
}

int32_t IsoWeekOfYear(double date) {
  int64_t day;
  if (!DayNumber(date, day)) return 0;
  // The week belongs to the year of its Thursday.
  const int64_t thursday = day - IsoDay(day) + 4;
  int32_t y, m, d;
  if (!platform::TryDecodeDate(static_cast<double>(thursday), y, m, d)) {
    // The Thursday of the first or last days of the calendar lies outside
    // it; those days still belong to week 1 or to the last week of 9999.
    if (thursday < day) return 1;
    if (!platform::TryDecodeDate(static_cast<double>(day), y, m, d)) return 0;
    return static_cast<int32_t>((day - IsoDay(day) + 4 - FirstOfYear(y)) / 7) + 1;
  }
  return static_cast<int32_t>((thursday - FirstOfYear(y)) / 7) + 1;
}

double RoundFloat(uint8_t decimals, double value) {
  if (value == 0) return value;
  long double p = 1.0L;
  for (uint8_t i = 0; i < decimals; ++i) p *= 0.1L;
  const long double v = static_cast<long double>(value);
  const long double scaled = value > 0 ? std::truncl(v / p + 0.5L) : std::truncl(v / p - 0.5L);
  return static_cast<double>(scaled * p);
}

bool RoundCurrency(uint8_t decimals, TCurrency& value) {
  if (value == 0 || decimals >= 4) return true;
  int64_t step = 1;
  for (int i = decimals; i < 4; ++i) step *= 10;
  const __int128 v = value;
  const __int128 half = step / 2;
  __int128 q = v > 0 ? (v + half) / step : (v - half) / step;
  const __int128 r = q * step;
  if (r > INT64_MAX || r < INT64_MIN) return false;
  value = static_cast<TCurrency>(r);
  return true;
}

int32_t StrPosition(std::string_view sub, std::string_view text) {
  if (sub.empty()) return 0;
  const size_t at = text.find(sub);
  return at == std::string_view::npos ? 0 : static_cast<int32_t>(at) + 1;
}

int32_t StrOccurrences(std::string_view sub, std::string_view text) {
  if (sub.empty()) return 0;
  int32_t count = 0;
  size_t at = text.find(sub);
  while (at != std::string_view::npos) {
    ++count;
    at = text.find(sub, at + sub.size());
  }
  return count;
}

int64_t ReplacedLength(std::string_view oldText, std::string_view newText, std::string_view text) {
  if (oldText.empty()) return static_cast<int64_t>(text.size());
  return static_cast<int64_t>(text.size()) +
         (static_cast<int64_t>(newText.size()) - static_cast<int64_t>(oldText.size())) *
             StrOccurrences(oldText, text);
}

int64_t StrReplaceAll(std::string_view oldText, std::string_view newText, std::string_view source,
                      char* dest) {
  char* out = dest;
  if (oldText.empty() || oldText == newText) {
    if (!source.empty()) std::memcpy(out, source.data(), source.size());
    return static_cast<int64_t>(source.size());
  }
  size_t from = 0;
  size_t at = source.find(oldText);
  while (at != std::string_view::npos) {
    std::memcpy(out, source.data() + from, at - from);
    out += at - from;
    if (!newText.empty()) std::memcpy(out, newText.data(), newText.size());
    out += newText.size();
    from = at + oldText.size();
    at = source.find(oldText, from);
  }
  std::memcpy(out, source.data() + from, source.size() - from);
  out += source.size() - from;
  return out - dest;
}

std::string_view StrTrimLeftChar(std::string_view text, char c) {
  size_t i = 0;
  while (i < text.size() && text[i] == c) ++i;
  return text.substr(i);
}

std::string_view StrTrimRightChar(std::string_view text, char c) {
  size_t n = text.size();
  while (n > 0 && text[n - 1] == c) --n;
  return text.substr(0, n);
}

std::string_view StrTrimChar(std::string_view text, char c) {
  return StrTrimRightChar(StrTrimLeftChar(text, c), c);
}

}  // namespace ordo
