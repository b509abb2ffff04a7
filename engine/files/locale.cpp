/*
 * Compares, case-maps and orders single-byte text by the rules of a Windows locale, with ICU doing
 * the collation. LocaleDataFor is the way in: it builds the code page, two collators and two case
 * tables of a locale once and hands out the same data afterwards. Comparison decodes bytes to
 * UTF-16 and asks a collator, while case mapping is only a lookup in the byte tables. Character
 * maps, the 256 bytes in collation order, have a cache of their own that exists between
 * InitLanguageCharMaps and DoneLanguageCharMaps; GetLanguageCharMap also works without it,
 * building the map on each call.
 */
#include "engine/files/locale.h"

#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <set>
#include <shared_mutex>
#include <unordered_map>

#include "engine/files/engine_error.h"
#include "engine/files/locale_data.h"
#include "platform/code_page.h"

namespace ordo {

// The low ten bits of a language id are the primary language, the bits above them the
// sub-language. So 0x0C1A splits into primary 0x1A and sub-language 3 and gives 1251, while 0x041A
// has sub-language 1 and gives 1250. A language not listed falls back to 1252.
uint16_t LanguageCodePage(uint16_t languageId) {
  const uint16_t primary = languageId & 0x3FF;
  switch (primary) {
    case 0x05:  // Czech
    case 0x0E:  // Hungarian
    case 0x15:  // Polish
    case 0x18:  // Romanian
    case 0x1B:  // Slovak
    case 0x1C:  // Albanian
    case 0x24:  // Slovenian
      return 1250;
    case 0x1A:  // Croatian and Serbian (Latin); Serbian (Cyrillic) is sub-language 3
      return (languageId >> 10) == 3 ? 1251 : 1250;
    case 0x02:  // Bulgarian
    case 0x19:  // Russian
    case 0x22:  // Ukrainian
    case 0x23:  // Belarusian
      return 1251;
    case 0x08:  // Greek
      return 1253;
    case 0x1F:  // Turkish
      return 1254;
    case 0x0D:  // Hebrew
      return 1255;
    case 0x01:  // Arabic
    case 0x29:  // Farsi
      return 1256;
    case 0x25:  // Estonian
    case 0x26:  // Latvian
    case 0x27:  // Lithuanian
      return 1257;
    case 0x1E:  // Thai
      return 874;
    case 0x2A:  // Vietnamese
      return 1258;
    default:
      return 1252;
  }
}

namespace {

// Counts successful opens and is not lowered when a collator closes. Relaxed order is enough,
// since no other data is published through it.
std::atomic<uint64_t> g_collators{0};

// The ICU locale name of a Windows locale id, empty when ICU knows none.
std::string IcuLocaleName(uint32_t locale) {
  char name[ULOC_FULLNAME_CAPACITY] = {};
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length =
      uloc_getLocaleForLCID(locale, name, static_cast<int32_t>(sizeof name) - 1, &status);
  // A name too long for the buffer also arrives here as a failure status, so a truncated name is
  // not returned.
  if (U_FAILURE(status) || length <= 0) return {};
  return std::string(name, static_cast<size_t>(length));
}

UCollator* OpenCollator(const std::string& icuName, bool caseInsensitive) {
  UErrorCode status = U_ZERO_ERROR;
  UCollator* collator = ucol_open(icuName.c_str(), &status);
  if (U_FAILURE(status) || collator == nullptr) return nullptr;
  // Ignoring non-spacing marks is the primary strength; without ignoring
  // case, the case level brings case back in. String sort: punctuation and
  // blanks count as characters, not as ignorable.
  ucol_setStrength(collator, UCOL_PRIMARY);
  // With the case level on, "a" and "A" differ; with it off they compare equal. Accents are
  // ignored either way, unless the language treats the accented letter as a letter of its own.
  ucol_setAttribute(collator, UCOL_CASE_LEVEL, caseInsensitive ? UCOL_OFF : UCOL_ON, &status);
  ucol_setAttribute(collator, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
  ucol_setAttribute(collator, UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
  // ICU calls do nothing once the status holds a failure, so this one check covers all three
  // attributes.
  if (U_FAILURE(status)) {
    ucol_close(collator);
    return nullptr;
  }
  g_collators.fetch_add(1, std::memory_order_relaxed);
  return collator;
}

// Maps one byte through Unicode and back. The byte stays as it is when the result is not exactly
// one UTF-16 unit or has no place in the code page: in 1252 the sharp s (0xDF) uppercases to "SS",
// length 2, and so remains 0xDF. This keeps case mapping from changing the length of a text.
uint8_t MapCase(const platform::TCodePage& page, const char* caseLocale, uint8_t byte, bool upper) {
  const UChar source = page.ToUnicode(byte);
  UChar mapped[4];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = upper ? u_strToUpper(mapped, 4, &source, 1, caseLocale, &status)
                               : u_strToLower(mapped, 4, &source, 1, caseLocale, &status);
  uint8_t out;
  if (U_FAILURE(status) || length != 1 || !page.FromUnicode(mapped[0], out)) return byte;
  return out;
}

// Returns null if the code page, the ICU name or either collator is missing, so a non-null result
// is complete. Collator[0] respects case and Collator[1] ignores it; Collate relies on this order.
std::unique_ptr<TLocaleData> CreateLocaleData(uint32_t locale) {
  const uint16_t languageId = static_cast<uint16_t>(locale & 0xFFFF);
  auto data = std::make_unique<TLocaleData>();
  data->Locale = locale;
  data->Page = platform::TCodePage::Find(LanguageCodePage(languageId));
  const std::string icuName = IcuLocaleName(locale);
  if (data->Page == nullptr || icuName.empty()) return nullptr;
  data->IcuName = icuName;
  data->Collator[0] = OpenCollator(icuName, false);
  data->Collator[1] = OpenCollator(icuName, true);
  if (data->Collator[0] == nullptr || data->Collator[1] == nullptr) return nullptr;
  // Case mapping is locale-neutral but for the Turkish dotted and dotless i.
  const char* caseLocale = (languageId & 0x3FF) == 0x1F ? "tr" : "";
  for (int b = 0; b < 256; ++b) {
    data->Upper[b] = MapCase(*data->Page, caseLocale, static_cast<uint8_t>(b), true);
    data->Lower[b] = MapCase(*data->Page, caseLocale, static_cast<uint8_t>(b), false);
  }
  return data;
}

// Locale data lives from first use to the end of the process, so pointers
// to it (kept per thread below) never dangle.
struct TLocaleRegistry {
  // Shared for lookups, exclusive for adding or erasing an entry.
  std::shared_mutex lock;
  std::unordered_map<uint32_t, std::unique_ptr<TLocaleData>> entries;
};

// Allocated and not deleted, so no static destructor takes the data away from threads still
// running at process exit.
TLocaleRegistry& Registry() {
  static TLocaleRegistry* registry = new TLocaleRegistry();
  return *registry;
}

}  // namespace

// Skips null slots, because creation can fail with only one of the two collators open.
TLocaleData::~TLocaleData() {
  for (UCollator* collator : Collator) {
    if (collator != nullptr) ucol_close(collator);
  }
}

// Looks in three places, cheapest first: the locale this thread used last, the registry under a
// shared lock, then creation under the exclusive lock.
const TLocaleData& LocaleDataFor(uint32_t locale) {
  thread_local uint32_t lastLocale = 0xFFFFFFFFu;
  thread_local const TLocaleData* lastData = nullptr;
  // The null check matters for locale 0xFFFFFFFF, which equals the initial lastLocale before
  // anything has been found.
  if (locale == lastLocale && lastData != nullptr) return *lastData;
  TLocaleRegistry& registry = Registry();
  const TLocaleData* data = nullptr;
  {
    std::shared_lock<std::shared_mutex> read(registry.lock);
    const auto it = registry.entries.find(locale);
    if (it != registry.entries.end()) data = it->second.get();
  }
  if (data == nullptr) {
    std::unique_lock<std::shared_mutex> write(registry.lock);
    auto& slot = registry.entries[locale];
    // Another thread may have filled the slot between the two locks, so it is tested again before
    // creating.
    if (slot == nullptr) slot = CreateLocaleData(locale);
    data = slot.get();
    // A failed locale leaves no empty entry behind, and the next request tries again. The slot
    // reference is dead after the erase; only data is used from here on.
    if (data == nullptr) registry.entries.erase(locale);
  }
  if (data == nullptr) {
    // The language driver of this locale is not available.
    RaiseEngineError(ORDO_CANNOTLOADLDDRV);
  }
  lastLocale = locale;
  lastData = data;
  return *data;
}

uint64_t CollatorCount() {
  return g_collators.load(std::memory_order_relaxed);
}

// Language 0 is accepted only with sort id 0. Otherwise the sort id must be 0, or 1 for a German
// language: 0x00010407 passes this test, and sort id 2 is refused for every language.
bool IsValidLocaleId(uint32_t locale) {
  const uint16_t languageId = static_cast<uint16_t>(locale & 0xFFFF);
  const uint16_t sortId = static_cast<uint16_t>(locale >> 16);
  if (languageId == 0) return sortId == 0;
  const int32_t position = GetLanguageIndex(languageId);
  if (position < 0) return false;
  if (sortId != 0 && !(sortId == 1 && IsGermanLanguagePosition(position))) return false;
  // ICU must know the locale and hold data for its language.
  static const std::set<std::string> available = [] {
    // Filled once, on first use. Regions collapse into their language, so "de_DE" and "de_AT" both
    // add just "de".
    std::set<std::string> languages;
    const int32_t count = uloc_countAvailable();
    for (int32_t i = 0; i < count; ++i) {
      char language[ULOC_LANG_CAPACITY] = {};
      UErrorCode status = U_ZERO_ERROR;
      uloc_getLanguage(uloc_getAvailable(i), language, sizeof language - 1, &status);
      if (U_SUCCESS(status)) languages.insert(language);
    }
    return languages;
  }();
  const std::string icuName = IcuLocaleName(locale);
  if (icuName.empty()) return false;
  char language[ULOC_LANG_CAPACITY] = {};
  UErrorCode status = U_ZERO_ERROR;
  uloc_getLanguage(icuName.c_str(), language, sizeof language - 1, &status);
  // Only the language part has to be available; the region of the id is not checked here.
  return U_SUCCESS(status) && available.count(language) != 0;
}

// ---- Comparison -----------------------------------------------------------

namespace {

// Decodes single-byte text into UTF-16, on the stack for short texts.
class TDecoded {
 public:
  // Each byte becomes exactly one UTF-16 unit, so the text size is also the decoded length. Up to
  // 256 units fit on the stack; 257 go to the heap.
  TDecoded(const platform::TCodePage& page, std::string_view text) : length_(text.size()) {
    UChar* out = stack_;
    if (text.size() > sizeof stack_ / sizeof stack_[0]) {
      heap_.resize(text.size());
      out = heap_.data();
    }
    const auto& table = page.Table();
    for (size_t i = 0; i < text.size(); ++i) out[i] = table[static_cast<uint8_t>(text[i])];
    data_ = out;
  }
  // data_ may point into this object's own stack_, so a member-wise copy would point into the
  // source object.
  TDecoded(const TDecoded&) = delete;
  TDecoded& operator=(const TDecoded&) = delete;
  const UChar* data() const { return data_; }
  int32_t length() const { return static_cast<int32_t>(length_); }

 private:
  UChar stack_[256];
  std::vector<UChar> heap_;
  const UChar* data_ = nullptr;
  size_t length_;
};

// Returns -1, 0 or 1. Zero means equal for the collator, not identical bytes.
int Collate(const TLocaleData& data, bool caseInsensitive, std::string_view s1,
            std::string_view s2) {
  const TDecoded a(*data.Page, s1);
  const TDecoded b(*data.Page, s2);
  const UCollationResult r = ucol_strcoll(data.Collator[caseInsensitive ? 1 : 0], a.data(),
                                          a.length(), b.data(), b.length());
  return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

// Language 0 selects the standard locale, and the sort id is then dropped.
uint32_t EffectiveLocale(uint16_t languageId, uint16_t sortId) {
  return languageId == 0 ? kAnsiStandardLocale : MakeLocaleId(languageId, sortId);
}

// A length of zero or less means the whole text, and one beyond the end changes nothing: "abc"
// with 2 gives "ab", with 0 or 5 "abc".
std::string_view Prefix(std::string_view s, int32_t length) {
  if (length > 0 && static_cast<size_t>(length) < s.size()) s = s.substr(0, length);
  return s;
}

}  // namespace

int LocaleCompareStr(uint16_t languageId, uint16_t sortId, std::string_view s1,
                     bool caseInsensitive, int32_t length, std::string_view s2) {
  const TLocaleData& data = LocaleDataFor(EffectiveLocale(languageId, sortId));
  return Collate(data, caseInsensitive, Prefix(s1, length), Prefix(s2, length));
}

// A null pointer counts as an empty string. With a positive length the buffers need no terminator
// within that length; without one they must be terminated.
int LocaleCompareStr(uint16_t languageId, uint16_t sortId, const char* s1, bool caseInsensitive,
                     int32_t length, const char* s2) {
  // With a length, read no further than it (nor past a terminator).
  auto view = [length](const char* s) -> std::string_view {
    if (s == nullptr) return {};
    if (length > 0) return std::string_view(s, strnlen(s, static_cast<size_t>(length)));
    return std::string_view(s);
  };
  return LocaleCompareStr(languageId, sortId, view(s1), caseInsensitive, length, view(s2));
}

int CompareCharsLocale(uint32_t locale, char c1, char c2) {
  // Tests the language word only, so a sort id without a language is replaced too.
  if ((locale & 0xFFFF) == 0) locale = kAnsiStandardLocale;
  const TLocaleData& data = LocaleDataFor(locale);
  return Collate(data, false, std::string_view(&c1, 1), std::string_view(&c2, 1));
}

// ---- Case mapping ---------------------------------------------------------

namespace {

void MapInPlace(const TCharMap& table, char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    // The cast to uint8_t keeps bytes from 128 up from becoming negative indexes where char is
    // signed.
    text[i] = static_cast<char>(table[static_cast<uint8_t>(text[i])]);
  }
}

}  // namespace

void LocaleUpperCase(uint16_t languageId, uint16_t sortId, char* text) {
  if (text == nullptr) return;
  MapInPlace(LocaleDataFor(EffectiveLocale(languageId, sortId)).Upper, text, std::strlen(text));
}

void LocaleLowerCase(uint16_t languageId, uint16_t sortId, char* text) {
  if (text == nullptr) return;
  MapInPlace(LocaleDataFor(EffectiveLocale(languageId, sortId)).Lower, text, std::strlen(text));
}

// Goes by the string's size, so bytes after an embedded zero are mapped too, unlike in the pointer
// version, which stops there.
void LocaleUpperCase(uint16_t languageId, uint16_t sortId, std::string& text) {
  MapInPlace(LocaleDataFor(EffectiveLocale(languageId, sortId)).Upper, text.data(), text.size());
}

void LocaleLowerCase(uint16_t languageId, uint16_t sortId, std::string& text) {
  MapInPlace(LocaleDataFor(EffectiveLocale(languageId, sortId)).Lower, text.data(), text.size());
}

// ---- Collation maps -------------------------------------------------------

void BuildCharMap(uint16_t languageId, uint16_t sortId, TCharMap& map) {
  // The map goes from rank to byte, starting in plain byte order. Language 0 keeps that order, and
  // the stable sort below relies on it for ties.
  for (int i = 0; i < 256; ++i) map[i] = static_cast<uint8_t>(i);
  if (languageId == 0) return;
  const TLocaleData& data = LocaleDataFor(MakeLocaleId(languageId, sortId));
  // Characters that compare equal keep their byte order next to each other.
  std::stable_sort(map.begin(), map.end(), [&data](uint8_t a, uint8_t b) {
    const char ca = static_cast<char>(a);
    const char cb = static_cast<char>(b);
    return Collate(data, false, std::string_view(&ca, 1), std::string_view(&cb, 1)) < 0;
  });
}

// The lock is held during the build as well, so threads asking for the same new pair build it once
// and the others wait. The caller gets a copy, independent of the cache.
void TLanguageCharMapsList::GetCharMap(uint16_t languageId, uint16_t sortId, TCharMap& map) {
  std::lock_guard<std::mutex> guard(lock_);
  for (const TEntry& entry : entries_) {
    if (entry.LanguageId == languageId && entry.SortId == sortId) {
      map = entry.Map;
      return;
    }
  }
  TEntry entry{languageId, sortId, {}};
  BuildCharMap(languageId, sortId, entry.Map);
  ++builds_;
  entries_.push_back(entry);
  map = entry.Map;
}

size_t TLanguageCharMapsList::Count() const {
  std::lock_guard<std::mutex> guard(lock_);
  return entries_.size();
}

uint64_t TLanguageCharMapsList::BuildCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return builds_;
}

namespace {

std::shared_mutex& CharMapsGuard() {
  static std::shared_mutex guard;
  return guard;
}

// Returns a reference to the pointer so that init and done can assign it; CharMapsGuard must be
// held around each access.
TLanguageCharMapsList*& CharMapsInstance() {
  static TLanguageCharMapsList* instance = nullptr;
  return instance;
}

}  // namespace

void InitLanguageCharMaps() {
  std::unique_lock<std::shared_mutex> guard(CharMapsGuard());
  // A repeated call keeps the existing cache and its maps.
  if (CharMapsInstance() == nullptr) CharMapsInstance() = new TLanguageCharMapsList();
}

void DoneLanguageCharMaps() {
  TLanguageCharMapsList* instance;
  {
    // Taking the guard exclusively waits for every GetLanguageCharMap in progress. Once the
    // pointer is cleared no new call can reach the instance, so it can be deleted outside the
    // guard.
    std::unique_lock<std::shared_mutex> guard(CharMapsGuard());
    instance = CharMapsInstance();
    CharMapsInstance() = nullptr;
  }
  delete instance;
}

// The guard covers only the reading of the pointer. The result is null outside init and done, and
// must not be used once DoneLanguageCharMaps has run.
TLanguageCharMapsList* LanguageCharMaps() {
  std::shared_lock<std::shared_mutex> guard(CharMapsGuard());
  return CharMapsInstance();
}

void GetLanguageCharMap(uint16_t languageId, uint16_t sortId, TCharMap& map) {
  // Held until the map is copied out, which keeps DoneLanguageCharMaps from deleting the cache
  // meanwhile. Being shared, it lets callers in together; the cache's own lock then orders them.
  std::shared_lock<std::shared_mutex> guard(CharMapsGuard());
  TLanguageCharMapsList* cache = CharMapsInstance();
  if (cache != nullptr) {
    cache->GetCharMap(languageId, sortId, map);
  } else {
    BuildCharMap(languageId, sortId, map);
  }
}

}  // namespace ordo
