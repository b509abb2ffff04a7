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

const TCharClasses* FindClasses(uint16_t LanguageId, uint16_t SortId) {
  std::lock_guard<std::mutex> guard(gClassesLock);
  for (const auto& c : gClasses)
    if (c->LanguageId == LanguageId && c->SortId == SortId) return c.get();
  return nullptr;
}

const TCharClasses& CharClasses(uint16_t LanguageId, uint16_t SortId) {
  // The last table this thread used answers most calls without the lock.
  thread_local const TCharClasses* last = nullptr;
  if (last != nullptr && last->LanguageId == LanguageId && last->SortId == SortId) return *last;
  if (const TCharClasses* found = FindClasses(LanguageId, SortId)) return *(last = found);
  // Built outside the lock: the collation services take their own locks.
  auto classes = std::make_unique<TCharClasses>();
  classes->LanguageId = LanguageId;
  classes->SortId = SortId;
  TCharMap map;
  GetLanguageCharMap(LanguageId, SortId, map);
  const uint32_t locale = MakeLocaleId(LanguageId, SortId);
  uint8_t cls = 0;
  classes->Class[map[0]] = 0;
  for (size_t i = 1; i < map.size(); ++i) {
    if (CompareCharsLocale(locale, static_cast<char>(map[i - 1]), static_cast<char>(map[i])) != 0)
      ++cls;
    classes->Class[map[i]] = cls;
  }
  std::lock_guard<std::mutex> guard(gClassesLock);
  for (const auto& c : gClasses) {
    if (c->LanguageId == LanguageId && c->SortId == SortId)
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

bool MatchLikePattern(uint16_t LanguageId, uint16_t SortId, std::string_view Text,
                      std::string_view Pattern) {
  if (LanguageId == 0) return MatchWith(Text, Pattern, [](char a, char b) { return a == b; });
  const auto& classes = CharClasses(LanguageId, SortId).Class;
  return MatchWith(Text, Pattern, [&classes](char a, char b) {
    return classes[static_cast<uint8_t>(a)] == classes[static_cast<uint8_t>(b)];
  });
}

int32_t IsoDayOfWeek(double Date) {
  int64_t day;
  if (!DayNumber(Date, day)) return 0;
  return IsoDay(day);
}

int32_t DayOfYear(double Date) {
  int64_t day;
  int32_t y, m, d;
  if (!DayNumber(Date, day) || !platform::TryDecodeDate(static_cast<double>(day), y, m, d))
    return 0;
  return static_cast<int32_t>(day - FirstOfYear(y)) + 1;
}

int32_t IsoWeekOfYear(double Date) {
  int64_t day;
  if (!DayNumber(Date, day)) return 0;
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

double RoundFloat(uint8_t Decimals, double Value) {
  if (Value == 0) return Value;
  long double p = 1.0L;
  for (uint8_t i = 0; i < Decimals; ++i) p *= 0.1L;
  const long double v = static_cast<long double>(Value);
  const long double scaled = Value > 0 ? std::truncl(v / p + 0.5L) : std::truncl(v / p - 0.5L);
  return static_cast<double>(scaled * p);
}

bool RoundCurrency(uint8_t Decimals, TCurrency& Value) {
  if (Value == 0 || Decimals >= 4) return true;
  int64_t step = 1;
  for (int i = Decimals; i < 4; ++i) step *= 10;
  const __int128 v = Value;
  const __int128 half = step / 2;
  __int128 q = v > 0 ? (v + half) / step : (v - half) / step;
  const __int128 r = q * step;
  if (r > INT64_MAX || r < INT64_MIN) return false;
  Value = static_cast<TCurrency>(r);
  return true;
}

int32_t StrPosition(std::string_view Sub, std::string_view Text) {
  if (Sub.empty()) return 0;
  const size_t at = Text.find(Sub);
  return at == std::string_view::npos ? 0 : static_cast<int32_t>(at) + 1;
}

int32_t StrOccurrences(std::string_view Sub, std::string_view Text) {
  if (Sub.empty()) return 0;
  int32_t count = 0;
  size_t at = Text.find(Sub);
  while (at != std::string_view::npos) {
    ++count;
    at = Text.find(Sub, at + Sub.size());
  }
  return count;
}

int64_t ReplacedLength(std::string_view Old, std::string_view New, std::string_view Text) {
  if (Old.empty()) return static_cast<int64_t>(Text.size());
  return static_cast<int64_t>(Text.size()) +
         (static_cast<int64_t>(New.size()) - static_cast<int64_t>(Old.size())) *
             StrOccurrences(Old, Text);
}

int64_t StrReplaceAll(std::string_view Old, std::string_view New, std::string_view Source,
                      char* Dest) {
  char* out = Dest;
  if (Old.empty() || Old == New) {
    if (!Source.empty()) std::memcpy(out, Source.data(), Source.size());
    return static_cast<int64_t>(Source.size());
  }
  size_t from = 0;
  size_t at = Source.find(Old);
  while (at != std::string_view::npos) {
    std::memcpy(out, Source.data() + from, at - from);
    out += at - from;
    if (!New.empty()) std::memcpy(out, New.data(), New.size());
    out += New.size();
    from = at + Old.size();
    at = Source.find(Old, from);
  }
  std::memcpy(out, Source.data() + from, Source.size() - from);
  out += Source.size() - from;
  return out - Dest;
}

std::string_view StrTrimLeftChar(std::string_view Text, char C) {
  size_t i = 0;
  while (i < Text.size() && Text[i] == C) ++i;
  return Text.substr(i);
}

std::string_view StrTrimRightChar(std::string_view Text, char C) {
  size_t n = Text.size();
  while (n > 0 && Text[n - 1] == C) --n;
  return Text.substr(0, n);
}

std::string_view StrTrimChar(std::string_view Text, char C) {
  return StrTrimRightChar(StrTrimLeftChar(Text, C), C);
}

}  // namespace ordo
