/*
 * Holds the fixed table of languages and answers name, id and sort order lookups from it by linear
 * scan, then implements the string list that sorts and searches under one locale. A language's
 * sort orders hang on its position in the table, so sort lookups first turn the id into a
 * position. The list's Add, Find, FindPartial and sorted IndexOf share one halving search, which
 * relies on the items already being in the order that LocaleCompareStr gives for the list's ids.
 */
#include <algorithm>

#include "engine/files/locale.h"
#include "engine/files/locale_data.h"
#include "platform/ascii_case.h"

namespace ordo {

namespace {

// The languages a table may name, in their fixed order, with their Windows
// language identifiers.
constexpr TEngineLanguage kEngineLanguages[] = {
    {"ANSI Standard", 0x0000},
    {"Afrikaans", 0x0436},
    {"Albanian", 0x041C},
    {"Arabic (Saudi Arabia)", 0x0401},
    {"Arabic (Iraq)", 0x0801},
    {"Arabic (Egypt)", 0x0C01},
    {"Arabic (Libya)", 0x1001},
    {"Arabic (Algeria)", 0x1401},
    {"Arabic (Morocco)", 0x1801},
    {"Arabic (Tunisia)", 0x1C01},
    {"Arabic (Oman)", 0x2001},
    {"Arabic (Yemen)", 0x2401},
    {"Arabic (Syria)", 0x2801},
    {"Arabic (Jordan)", 0x2C01},
    {"Arabic (Lebanon)", 0x3001},
    {"Arabic (Kuwait)", 0x3401},
    {"Arabic (U.A.E)", 0x3801},
    {"Arabic (Bahrain)", 0x3C01},
    {"Arabic (Qatar)", 0x4001},
    {"Basque", 0x042D},
    {"Belarusian", 0x0423},
    {"Bulgarian", 0x0402},
    {"Catalan", 0x0403},
    {"Croatian", 0x041A},
    {"Czech", 0x0405},
    {"Danish", 0x0406},
    {"Dutch (Standard)", 0x0413},
    {"Dutch (Belgian)", 0x0813},
    {"English (USA)", 0x0409},
    {"English (UK)", 0x0809},
    {"English (Australian)", 0x0C09},
    {"English (Canadian)", 0x1009},
    {"English (New Zealand)", 0x1409},
    {"English (Irish)", 0x1809},
    {"English (South Africa)", 0x1C09},
    {"English (Jamaica)", 0x2009},
    {"English (Caribbean)", 0x2409},
    {"English (Belize)", 0x2809},
    {"English (Trinidad)", 0x2C09},
    {"Estonian", 0x0425},
    {"Faeroese", 0x0438},
    {"Farsi", 0x0429},
    {"Finnish", 0x040B},
    {"French (Standard)", 0x040C},
    {"French (Belgian)", 0x080C},
    {"French (Canadian)", 0x0C0C},
    {"French (Swiss)", 0x100C},
    {"French (Luxembourg)", 0x140C},
    {"German (Standard)", 0x0407},
    {"German (Swiss)", 0x0807},
    {"German (Austrian)", 0x0C07},
    {"German (Luxembourg)", 0x1007},
    {"German (Liechtenstein)", 0x1407},
    {"Greek", 0x0408},
    {"Hebrew", 0x040D},
    {"Hungarian", 0x040E},
    {"Icelandic", 0x040F},
    {"Indonesian", 0x0421},
    {"Italian (Standard)", 0x0410},
    {"Italian (Swiss)", 0x0810},
    {"Latvian", 0x0426},
    {"Lithuanian", 0x0427},
    {"Norwegian (Bokmal)", 0x0414},
    {"Norwegian (Nynorsk)", 0x0814},
    {"Polish", 0x0415},
    {"Portuguese (Standard)", 0x0816},
    {"Portuguese (Brazilian)", 0x0416},
    {"Romanian", 0x0418},
    {"Russian", 0x0419},
    {"Serbian (Latin)", 0x081A},
    {"Serbian (Cyrillic)", 0x0C1A},
    {"Slovak", 0x041B},
    {"Slovenian", 0x0424},
    {"Spanish (Castilian)", 0x040A},
    {"Spanish (Mexican)", 0x080A},
    {"Spanish (Modern)", 0x0C0A},
    {"Spanish (Guatemala)", 0x100A},
    {"Spanish (Costa Rica)", 0x140A},
    {"Spanish (Panama)", 0x180A},
    {"Spanish (Dominican Republic)", 0x1C0A},
    {"Spanish (Venezuela)", 0x200A},
    {"Spanish (Colombia)", 0x240A},
    {"Spanish (Peru)", 0x280A},
    {"Spanish (Argentina)", 0x2C0A},
    {"Spanish (Ecuador)", 0x300A},
    {"Spanish (Chile)", 0x340A},
    {"Spanish (Uruguay)", 0x380A},
    {"Spanish (Paraguay)", 0x3C0A},
    {"Spanish (Bolivia)", 0x400A},
    {"Spanish (El Salvador)", 0x440A},
    {"Spanish (Honduras)", 0x480A},
    {"Spanish (Nicaragua)", 0x4C0A},
    {"Spanish (Puerto Rico)", 0x500A},
    {"Swedish (Standard)", 0x041D},
    {"Swedish (Finland)", 0x081D},
    {"Thai", 0x041E},
    {"Turkish", 0x041F},
    {"Ukranian", 0x0422},
    {"Vietnamese", 0x042A},
};
// Catches an added or dropped row, but not a reordering. IsGermanLanguagePosition names rows 48 to
// 52 by number, so a row moved across them would give the phone book order to the wrong languages.
static_assert(std::size(kEngineLanguages) == 99);

}  // namespace

std::span<const TEngineLanguage> EngineLanguages() {
  return kEngineLanguages;
}

bool FindLanguageName(std::string_view name) {
  for (const TEngineLanguage& language : kEngineLanguages) {
    if (platform::SameTextAscii(language.Name, name)) return true;
  }
  return false;
}

// The result 0 is also the id of "ANSI Standard", so only FindLanguageName tells that entry from
// an unknown name.
uint16_t LanguageIdFromName(std::string_view name) {
  for (const TEngineLanguage& language : kEngineLanguages) {
    if (platform::SameTextAscii(language.Name, name)) return language.LanguageId;
  }
  return 0;
}

int32_t GetLanguageIndex(uint16_t languageId) {
  for (size_t i = 0; i < std::size(kEngineLanguages); ++i) {
    if (kEngineLanguages[i].LanguageId == languageId) return static_cast<int32_t>(i);
  }
  return -1;
}

void GetSortOrderNames(int32_t position, std::vector<std::string>& list) {
  list.clear();
  // An unknown language arrives here as -1 from GetLanguageIndex and leaves the list empty, so it
  // has not even the default order.
  if (position < 0 || position >= static_cast<int32_t>(std::size(kEngineLanguages))) return;
  // The place in this list is the sort id that SortIdFromName returns: the default order must stay
  // first as 0, with the phone book order second as 1.
  list.emplace_back(kDefaultOrderName);
  if (IsGermanLanguagePosition(position)) list.emplace_back(kGermanPhoneBookOrderName);
}

bool FindSortOrderName(uint16_t languageId, std::string_view name) {
  std::vector<std::string> names;
  GetSortOrderNames(GetLanguageIndex(languageId), names);
  return std::any_of(names.begin(), names.end(),
                     [name](const std::string& n) { return platform::SameTextAscii(n, name); });
}

// For id 0x0407 the position is 48, the names are the default and phone book orders, and "german
// phone book order" yields 1. A result of 0 means either the default order or no match;
// FindSortOrderName separates the two.
uint16_t SortIdFromName(uint16_t languageId, std::string_view name) {
  std::vector<std::string> names;
  GetSortOrderNames(GetLanguageIndex(languageId), names);
  for (size_t i = 0; i < names.size(); ++i) {
    if (platform::SameTextAscii(names[i], name)) return static_cast<uint16_t>(i);
  }
  return 0;
}

// ---- TLanguageStringList --------------------------------------------------

int LanguageStringCompare(const TLanguageStringList& list, std::string_view s1,
                          std::string_view s2) {
  return LocaleCompareStr(list.LanguageId, list.SortId, s1, true, 0, s2);
}

bool TLanguageStringList::Search(std::string_view s, int32_t& index, int32_t low,
                                 int32_t length) const {
  bool result = false;
  int32_t l = std::max<int32_t>(low, 0);
  int32_t h = Count() - 1;
  while (l <= h) {
    const int32_t i = static_cast<int32_t>(static_cast<uint32_t>(l + h) >> 1);
    // The item is the left operand, so a negative result means it sorts before s and the search
    // moves right.
    const int c =
        LocaleCompareStr(LanguageId, SortId, items_[static_cast<size_t>(i)].Text, true, length, s);
    if (c < 0) {
      l = i + 1;
    } else {
      h = i - 1;
      if (c == 0) {
        result = true;
        // With l at i and h at i - 1 the loop ends on this match. When duplicates are accepted it
        // goes on leftwards instead: in a, b, b, c a search for b meets position 1, then a at 0,
        // and ends with index 1, the first b.
        if (Duplicates != dupAccept) l = i;
      }
    }
  }
  // Without a match, l is the first position from low on whose item sorts after s, or the count
  // when there is none. If low is already past the end, it comes back unchanged.
  index = l;
  return result;
}

bool TLanguageStringList::Find(std::string_view s, int32_t& index) const {
  return Search(s, index, 0, 0);
}

bool TLanguageStringList::FindPartial(std::string_view s, int32_t& index, int32_t length) const {
  // index is both input and output: items before its incoming value are not looked at, and a
  // negative one counts as 0.
  return Search(s, index, index, length);
}

int32_t TLanguageStringList::IndexOf(std::string_view s) const {
  // The halving search trusts the flag. Setting Sorted does not reorder items, so a list filled
  // while unsorted needs Sort first.
  if (Sorted) {
    int32_t index;
    return Find(s, index) ? index : -1;
  }
  for (int32_t i = 0; i < Count(); ++i) {
    if (LanguageStringCompare(*this, items_[static_cast<size_t>(i)].Text, s) == 0) return i;
  }
  return -1;
}

int32_t TLanguageStringList::Add(std::string_view s, intptr_t object) {
  int32_t index = Count();
  if (Sorted) {
    // An equal string already present keeps its own text and object, and the object passed in is
    // dropped. With dupAccept the new item goes in ahead of its equals, since Find gives the first
    // of them.
    if (Find(s, index) && Duplicates != dupAccept) return index;
  }
  items_.insert(items_.begin() + index, TItem{std::string(s), object});
  return index;
}

void TLanguageStringList::Delete(int32_t index) {
  // An index out of range is ignored here, whereas Strings and Objects throw through at().
  if (index < 0 || index >= Count()) return;
  items_.erase(items_.begin() + index);
}

// Leaves the Sorted flag as it is. Changing LanguageId or SortId afterwards can invalidate the
// order, so sort again before searching.
void TLanguageStringList::Sort() {
  std::stable_sort(items_.begin(), items_.end(), [this](const TItem& a, const TItem& b) {
    return LanguageStringCompare(*this, a.Text, b.Text) < 0;
  });
}

bool SameStringLists(uint16_t languageId, uint16_t sortId, const TLanguageStringList* list1,
                     const TLanguageStringList* list2) {
  // With at least one list absent, the pointers are equal only when both are null.
  if (list1 == nullptr || list2 == nullptr) return list1 == list2;
  if (list1->Count() != list2->Count()) return false;
  for (int32_t i = 0; i < list1->Count(); ++i) {
    // Compares under the ids passed in, not those of either list, and by position, so the same
    // strings in another order count as different. Objects are not compared.
    if (LocaleCompareStr(languageId, sortId, list1->Strings(i), true, 0, list2->Strings(i)) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace ordo
