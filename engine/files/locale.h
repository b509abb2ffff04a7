#pragma once
// Locale services of the engine: string and character comparison, case
// mapping and collation maps by a table's language and sort ids, the list of
// languages a table may name, string lists that sort and search by locale,
// and the locale's number and date settings.
//
// A table's language id and sort id name a Windows locale
// (MakeLocaleId). Stored text is single-byte in the Windows code page of the
// language (LanguageCodePage); every operation here decodes bytes through
// that page's table and works on Unicode with ICU. Language id 0 ("ANSI
// Standard") compares and case-maps as English (United States) and has the
// identity collation map and byte-order character comparison.
//
// Collators are opened once per (locale, case flag) and kept for the life of
// the process; comparisons on them may run on any number of threads at
// once. Case tables (256 bytes each way) are built once per locale too.

#include <array>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/format_settings.h"

namespace ordo {

// ---- Identifiers ----------------------------------------------------------

constexpr uint32_t MakeLocaleId(uint16_t languageId, uint16_t sortId) {
  return (static_cast<uint32_t>(sortId) << 16) | languageId;
}
constexpr uint16_t MakeLanguageId(uint16_t primary, uint16_t sub) {
  return static_cast<uint16_t>((sub << 10) | primary);
}
// The locale that stands for language id 0 in comparisons and case mapping.
inline constexpr uint32_t kAnsiStandardLocale = 0x0409;

// The Windows code page of a language's stored text: 1252 for language 0
// and the Western languages, otherwise 1250, 1251, 1253, 1254, 1255, 1256,
// 1257, 874 or 1258 by the language's script.
uint16_t LanguageCodePage(uint16_t languageId);

// True when the language id and sort id form a locale the engine can use:
// a language of EngineLanguages with one of its sort orders, known to ICU.
// Language id 0 with sort id 0 is always valid.
bool IsValidLocaleId(uint32_t locale);

// ---- Comparison and case mapping ------------------------------------------

// -1, 0 or 1 as s1 sorts before, equal to or after s2 (zero-terminated
// texts) by the locale, ignoring non-spacing marks (accents) and, when
// caseInsensitive, case. Length 0 compares the whole texts, otherwise at most
// their first length characters (never past a terminator). Language id 0
// compares as English (United States). A locale that cannot be loaded raises
// ORDO_CANNOTLOADLDDRV; no other failure is possible.
int LocaleCompareStr(uint16_t languageId, uint16_t sortId, const char* s1, bool caseInsensitive,
                     int32_t length, const char* s2);
// The same over texts with known lengths (no terminator needed; length as
// above).
int LocaleCompareStr(uint16_t languageId, uint16_t sortId, std::string_view s1,
                     bool caseInsensitive, int32_t length, std::string_view s2);

// -1, 0 or 1 for two single characters by the locale's string sort,
// ignoring non-spacing marks, case-sensitive.
int CompareCharsLocale(uint32_t locale, char c1, char c2);

// Change a zero-terminated text in place, one byte for one byte in the same
// code page: a character whose case partner is not in the page, or is more
// than one character (German sharp s), stays as it is. Language id 0 maps
// as English (United States); Turkish maps dotted and dotless i.
void LocaleUpperCase(uint16_t languageId, uint16_t sortId, char* text);
void LocaleLowerCase(uint16_t languageId, uint16_t sortId, char* text);
void LocaleUpperCase(uint16_t languageId, uint16_t sortId, std::string& text);
void LocaleLowerCase(uint16_t languageId, uint16_t sortId, std::string& text);

// ---- Collation maps -------------------------------------------------------

// Entry i is the byte value at position i when all 256 byte values are
// ordered by the locale (CompareCharsLocale); the identity for language 0.
using TCharMap = std::array<uint8_t, 256>;

void BuildCharMap(uint16_t languageId, uint16_t sortId, TCharMap& map);

// TLanguageCharMapsList: the process-wide cache of collation maps, one per
// (language id, sort id), built once under the cache's lock and never
// dropped before the cache is freed.
class TLanguageCharMapsList {
 public:
  void GetCharMap(uint16_t languageId, uint16_t sortId, TCharMap& map);
  size_t Count() const;
  // How many maps this cache has built (a cached map is not built again).
  uint64_t BuildCount() const;

 private:
  struct TEntry {
    uint16_t LanguageId;
    uint16_t SortId;
    TCharMap Map;
  };
  mutable std::mutex lock_;
  std::vector<TEntry> entries_;
  uint64_t builds_ = 0;
};

// The cache lives from engine start to engine stop (both idempotent).
// Without it, GetLanguageCharMap builds the map each time.
void InitLanguageCharMaps();
void DoneLanguageCharMaps();
TLanguageCharMapsList* LanguageCharMaps();
void GetLanguageCharMap(uint16_t languageId, uint16_t sortId, TCharMap& map);

// ICU collators opened so far (they are opened once per locale and case
// flag, and kept).
uint64_t CollatorCount();

// ---- Languages and sort orders --------------------------------------------

struct TEngineLanguage {
  const char* Name;
  uint16_t LanguageId;
};

// The 99 languages a table may name, in their fixed order.
std::span<const TEngineLanguage> EngineLanguages();

inline constexpr const char* kDefaultOrderName = "Default Order";
inline constexpr const char* kGermanPhoneBookOrderName = "German Phone Book Order";

// Name lookups compare the whole name without regard to ASCII case.
bool FindLanguageName(std::string_view name);
uint16_t LanguageIdFromName(std::string_view name);  // 0 when absent
bool FindSortOrderName(uint16_t languageId, std::string_view name);
uint16_t SortIdFromName(uint16_t languageId, std::string_view name);  // 0 when absent
int32_t GetLanguageIndex(uint16_t languageId);                        // -1 when absent
// Clears list and adds the sort order names of the language at position.
void GetSortOrderNames(int32_t position, std::vector<std::string>& list);

// ---- String lists ---------------------------------------------------------

// TLanguageStringList: a list of strings, each with an integer object slot,
// that sorts and searches by the case-insensitive comparison of its language
// and sort ids. While Sorted, Add keeps the order (ignoring a string that
// compares equal to one present unless Duplicates is dupAccept) and Find is a
// halving search; an unsorted list appends. Not locked: one owner.
class TLanguageStringList {
 public:
  enum TDuplicates { dupIgnore, dupAccept };

  TLanguageStringList() = default;
  TLanguageStringList(uint16_t languageId, uint16_t sortId, bool sorted = false,
                      TDuplicates duplicates = dupIgnore)
      : LanguageId(languageId), SortId(sortId), Sorted(sorted), Duplicates(duplicates) {}

  uint16_t LanguageId = 0;
  uint16_t SortId = 0;
  bool Sorted = false;
  TDuplicates Duplicates = dupIgnore;

  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  const std::string& Strings(int32_t index) const { return items_.at(index).Text; }
  intptr_t Objects(int32_t index) const { return items_.at(index).Object; }
  void SetObject(int32_t index, intptr_t object) { items_.at(index).Object = object; }

  // The index of the string added (or of the equal one kept).
  int32_t Add(std::string_view s, intptr_t object = 0);
  void Delete(int32_t index);
  void Clear() { items_.clear(); }
  // Sorts by LanguageStringCompare (equal strings keep their order).
  void Sort();
  // Halving search from the start (Find) or from index (FindPartial, over
  // the first Length characters). True when an equal string was met; index
  // is where S is or would be inserted (the first equal one when duplicates
  // are accepted).
  bool Find(std::string_view s, int32_t& index) const;
  bool FindPartial(std::string_view s, int32_t& index, int32_t length) const;
  // Position of an equal string (any search order), -1 when absent.
  int32_t IndexOf(std::string_view s) const;

 private:
  struct TItem {
    std::string Text;
    intptr_t Object = 0;
  };
  bool Search(std::string_view s, int32_t& index, int32_t low, int32_t length) const;

  std::vector<TItem> items_;
};

// The case-insensitive whole-text comparison the list sorts by.
int LanguageStringCompare(const TLanguageStringList& list, std::string_view s1,
                          std::string_view s2);

// True when both lists are absent, or both present with the same count and
// equal strings (case-insensitive locale comparison) at each position.
bool SameStringLists(uint16_t languageId, uint16_t sortId, const TLanguageStringList* list1,
                     const TLanguageStringList* list2);

// ---- Format settings ------------------------------------------------------

// The date, time and number settings of a locale, laid out as the runtime's
// format settings. Texts are in the language's code page.
using TLanguageSettings = platform::TFormatSettings;

// Language id 0: fixed English values with "yyyy-mm-dd" and "." decimal;
// otherwise the locale's own values from ICU, with the documented defaults
// where a value cannot be read or held by the code page.
void GetLocaleFormatSettings(uint16_t languageId, uint16_t sortId, TLanguageSettings& settings);
// Copy the runtime's process-wide settings out and back in.
void SaveFormatSettings(TLanguageSettings& settings);
void RestoreFormatSettings(const TLanguageSettings& settings);
// The lock held while the process-wide settings are swapped. Prefer
// platform::TFormatSettingsSwap, which restores on every path.
void LockFormatSettings();
void UnlockFormatSettings();

}  // namespace ordo
