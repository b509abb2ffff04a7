#include "engine/expr/functions.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
  // Whether no other byte shares the byte's class: a pattern character of
  // such a class equals exactly its own byte.
  std::array<bool, 256> Alone{};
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
  std::array<uint16_t, 256> members{};
  for (size_t b = 0; b < 256; ++b) ++members[classes->Class[b]];
  for (size_t b = 0; b < 256; ++b) classes->Alone[b] = members[classes->Class[b]] == 1;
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

// The first place of piece (not empty) in text at or after from, bytes
// compared; npos when there is none. Places whose first and last bytes
// agree with the piece's are found sixteen at a time, and only those are
// compared in full.
size_t FindBytes(std::string_view text, std::string_view piece, size_t from) {
  const size_t n = text.size();
  const size_t m = piece.size();
  if (from > n || m > n - from) return std::string_view::npos;
  const size_t lastStart = n - m;
  const char* t = text.data();
  const char* p = piece.data();
  size_t at = from;
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8(p[0]);
  const __m128i last = _mm_set1_epi8(p[m - 1]);
  // Each block reads t[at .. at + 15] and t[at + m - 1 .. at + m + 14],
  // within the text while at + 15 <= lastStart.
  for (; at + 15 <= lastStart; at += 16) {
    const __m128i starts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + at));
    const __m128i ends = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + at + m - 1));
    uint32_t mask = static_cast<uint32_t>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpeq_epi8(starts, first), _mm_cmpeq_epi8(ends, last))));
    while (mask != 0) {
      const size_t place = at + static_cast<size_t>(__builtin_ctz(mask));
      if (m <= 2 || std::memcmp(t + place + 1, p + 1, m - 2) == 0) return place;
      mask &= mask - 1;
    }
  }
#endif
  for (; at <= lastStart; ++at) {
    if (t[at] == p[0] && t[at + m - 1] == p[m - 1] &&
        (m <= 2 || std::memcmp(t + at + 1, p + 1, m - 2) == 0)) {
      return at;
    }
  }
  return std::string_view::npos;
}

// A pattern without '_': its pieces between the '%' characters. Without a
// '%' the whole text matches the pattern; otherwise the first piece (unless
// the pattern starts with '%') matches the start of the text, the last one
// (unless the pattern ends with '%') its end, and every piece between them
// its leftmost place after the piece before: a '%' takes any run, so the
// leftmost place leaves the most text to the pieces that follow. find(text,
// piece, from) answers the first place of piece in text at or after from
// (npos when there is none).
template <typename Eq, typename Find>
bool MatchPieces(std::string_view text, std::string_view pattern, Eq&& equal, Find&& find) {
  auto same = [&equal](std::string_view piece, std::string_view part) {
    for (size_t i = 0; i < piece.size(); ++i)
      if (!equal(piece[i], part[i])) return false;
    return true;
  };
  const size_t firstStar = pattern.find('%');
  if (firstStar == std::string_view::npos)
    return text.size() == pattern.size() && same(pattern, text);
  const std::string_view head = pattern.substr(0, firstStar);
  const size_t lastStar = pattern.rfind('%');
  const std::string_view tail = pattern.substr(lastStar + 1);
  if (head.size() + tail.size() > text.size()) return false;
  if (!same(head, text.substr(0, head.size()))) return false;
  if (!same(tail, text.substr(text.size() - tail.size()))) return false;
  // The pieces between lie within the text that head and tail leave.
  const std::string_view middle = text.substr(0, text.size() - tail.size());
  size_t t = head.size();
  for (size_t p = firstStar + 1; p < lastStar;) {
    size_t end = pattern.find('%', p);
    const std::string_view piece = pattern.substr(p, end - p);
    p = end + 1;
    if (piece.empty()) continue;
    const size_t at = find(middle, piece, t);
    if (at == std::string_view::npos) return false;
    t = at + piece.size();
  }
  return true;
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
  const bool pieces = pattern.find('_') == std::string_view::npos;
  auto byteFind = [](std::string_view t, std::string_view piece, size_t from) {
    return FindBytes(t, piece, from);
  };
  if (languageId == 0) {
    auto equal = [](char a, char b) { return a == b; };
    return pieces ? MatchPieces(text, pattern, equal, byteFind) : MatchWith(text, pattern, equal);
  }
  const TCharClasses& table = CharClasses(languageId, sortId);
  const auto& classes = table.Class;
  auto equal = [&classes](char a, char b) {
    return classes[static_cast<uint8_t>(a)] == classes[static_cast<uint8_t>(b)];
  };
  if (!pieces) return MatchWith(text, pattern, equal);
  // Pieces whose every character stands alone in its class are found as
  // bytes; the others place by place.
  auto find = [&](std::string_view t, std::string_view piece, size_t from) {
    if (std::all_of(piece.begin(), piece.end(),
                    [&table](char c) { return table.Alone[static_cast<uint8_t>(c)]; })) {
      return FindBytes(t, piece, from);
    }
    for (size_t at = from; at + piece.size() <= t.size(); ++at) {
      size_t i = 0;
      while (i < piece.size() && equal(piece[i], t[at + i])) ++i;
      if (i == piece.size()) return at;
    }
    return std::string_view::npos;
  };
  return MatchPieces(text, pattern, equal, find);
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
