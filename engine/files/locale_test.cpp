/*
 * Checks language lookups, comparison, case mapping, character maps, string lists and format
 * settings against fixed expected results. Texts are mostly written in UTF-8, turned into the
 * language's code page by a helper, and handed to the function under test as single-byte strings.
 * The collators, the character map cache and the current format settings outlive a single call, so
 * tests that watch them compare counters with an earlier reading or put the old state back. Two
 * tests also repeat their work on several threads and compare it with results computed directly.
 */
#include "engine/files/locale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <thread>

#include "engine/files/engine_error.h"
#include "platform/code_page.h"

namespace ordo {
namespace {

// The sublanguage sits above the ten bits of the primary language: 3 << 10 with 0x0A gives 0x0C0A.
// Traditional Spanish is sublanguage 1 of the same language, 0x040A.
constexpr uint16_t kSpanishModern = 0x0C0A;
constexpr uint16_t kSpanishTraditional = 0x040A;
constexpr uint16_t kGerman = 0x0407;
constexpr uint16_t kTurkish = 0x041F;

// Texts are written in UTF-8 here and stored in the language's code page.
std::string Bytes(uint16_t languageId, const char* utf8) {
  // An "ñ" is two bytes in UTF-8 but the single byte F1 in page 1252, so sizes and positions must
  // be counted after this conversion.
  return platform::Utf8ToCodePage(LanguageCodePage(languageId), utf8);
}

// Converts both texts and compares them. A length of 0 means the whole texts; the result is
// expected to be exactly -1, 0 or 1.
int Compare(uint16_t lang, uint16_t sort, const char* a, const char* b, bool ci = false,
            int32_t length = 0) {
  const std::string x = Bytes(lang, a), y = Bytes(lang, b);
  return LocaleCompareStr(lang, sort, x.c_str(), ci, length, y.c_str());
}

// Positions in the list are part of the contract, since GetLanguageIndex returns them and
// GetSortOrderNames takes them.
TEST(LocaleLanguages, FixedListOfNinetyNine) {
  const auto languages = EngineLanguages();
  // An assertion that stops the test, because the rows below index the list up to position 98.
  ASSERT_EQ(languages.size(), 99u);
  struct Row {
    int position;
    const char* name;
    uint16_t id;
  };
  const Row rows[] = {
      {0, "ANSI Standard", 0x0000},
      {1, "Afrikaans", 0x0436},
      {16, "Arabic (U.A.E)", 0x3801},
      {28, "English (USA)", 0x0409},
      {40, "Faeroese", 0x0438},
      {48, "German (Standard)", 0x0407},
      {52, "German (Liechtenstein)", 0x1407},
      {62, "Norwegian (Bokmal)", 0x0414},
      {65, "Portuguese (Standard)", 0x0816},
      {66, "Portuguese (Brazilian)", 0x0416},
      {70, "Serbian (Cyrillic)", 0x0C1A},
      {73, "Spanish (Castilian)", 0x040A},
      {75, "Spanish (Modern)", 0x0C0A},
      {92, "Spanish (Puerto Rico)", 0x500A},
      {97, "Ukranian", 0x0422},
      {98, "Vietnamese", 0x042A},
  };
  for (const Row& row : rows) {
    EXPECT_STREQ(languages[row.position].Name, row.name);
    EXPECT_EQ(languages[row.position].LanguageId, row.id) << row.name;
    EXPECT_EQ(GetLanguageIndex(row.id), row.position) << row.name;
  }
  // Sets drop repeats, so a final size of 99 proves that no name and no id occurs twice.
  std::set<std::string> names;
  std::set<uint16_t> ids;
  for (const TEngineLanguage& l : languages) {
    names.insert(l.Name);
    ids.insert(l.LanguageId);
    // Every language of the list is usable on this machine.
    EXPECT_TRUE(IsValidLocaleId(MakeLocaleId(l.LanguageId, 0))) << l.Name;
  }
  EXPECT_EQ(names.size(), 99u);
  EXPECT_EQ(ids.size(), 99u);
  // An id that is not in the list gives -1, whereas 0 is the valid position of "ANSI Standard".
  EXPECT_EQ(GetLanguageIndex(0x0411), -1);
}

// Names match in full and without regard to case, and a sort order is found only under a language
// that offers it.
TEST(LocaleLanguages, NameAndSortOrderLookups) {
  EXPECT_TRUE(FindSortOrderName(kGerman, "german phone book order"));
  EXPECT_FALSE(FindSortOrderName(0x0409, "German Phone Book Order"));
  EXPECT_TRUE(FindSortOrderName(0x0409, "DEFAULT ORDER"));
  EXPECT_EQ(SortIdFromName(kGerman, "German Phone Book Order"), 1);
  EXPECT_EQ(SortIdFromName(0x0409, "Default Order"), 0);
  // An unknown order gives 0, the same as "Default Order", so only FindSortOrderName can tell the
  // two apart. LanguageIdFromName does likewise with the id of "ANSI Standard".
  EXPECT_EQ(SortIdFromName(0x0409, "Nonsense"), 0);
  EXPECT_FALSE(FindSortOrderName(0x1234, "Default Order"));
  EXPECT_EQ(LanguageIdFromName("spanish (modern)"), 0x0C0A);
  EXPECT_EQ(LanguageIdFromName("Klingon"), 0);
  EXPECT_EQ(LanguageIdFromName("Spanish"), 0);  // the whole name only
  EXPECT_TRUE(FindLanguageName("ANSI Standard"));
  EXPECT_FALSE(FindLanguageName(""));

  // The old entry shows that the list is replaced and not added to.
  std::vector<std::string> orders = {"stale"};
  GetSortOrderNames(50, orders);
  EXPECT_EQ(orders, (std::vector<std::string>{"Default Order", "German Phone Book Order"}));
  GetSortOrderNames(53, orders);
  EXPECT_EQ(orders, (std::vector<std::string>{"Default Order"}));
  // 99 is one past the last position. It and -1 give an empty list instead of an error.
  GetSortOrderNames(99, orders);
  EXPECT_TRUE(orders.empty());
  GetSortOrderNames(-1, orders);
  EXPECT_TRUE(orders.empty());
}

TEST(LocaleIds, IdentifiersValidityAndCodePages) {
  // The sort id goes above the sixteen bits of the language: 1 << 16 with 0x0407 gives 0x10407.
  EXPECT_EQ(MakeLocaleId(0x0407, 1), 0x10407u);
  EXPECT_EQ(MakeLanguageId(0x0A, 3), 0x0C0A);
  // Sort id 1 is valid for the two German languages tried here but not for English (USA), and
  // German has no sort id 2.
  EXPECT_TRUE(IsValidLocaleId(MakeLocaleId(kGerman, 1)));
  EXPECT_TRUE(IsValidLocaleId(MakeLocaleId(0x1407, 1)));
  EXPECT_FALSE(IsValidLocaleId(MakeLocaleId(0x0409, 1)));
  EXPECT_FALSE(IsValidLocaleId(MakeLocaleId(kGerman, 2)));
  EXPECT_FALSE(IsValidLocaleId(0x0411));  // installed elsewhere, but not a table language
  EXPECT_FALSE(IsValidLocaleId(0x7FFF));
  EXPECT_TRUE(IsValidLocaleId(0));
  EXPECT_FALSE(IsValidLocaleId(MakeLocaleId(0, 1)));

  // The page depends on the whole id, not just the primary language: 0x041A, 0x081A and 0x0C1A
  // share the primary part 0x1A, yet the last one uses 1251 and the others 1250.
  const std::pair<uint16_t, uint16_t> pages[] = {
      {0, 1252},      {0x0C0A, 1252}, {0x0407, 1252}, {0x0405, 1250},
      {0x041A, 1250}, {0x081A, 1250}, {0x0C1A, 1251}, {0x0419, 1251},
      {0x0408, 1253}, {0x041F, 1254}, {0x040D, 1255}, {0x0429, 1256},
      {0x3801, 1256}, {0x0426, 1257}, {0x041E, 874},  {0x042A, 1258},
  };
  for (auto [lang, page] : pages) EXPECT_EQ(LanguageCodePage(lang), page) << std::hex << lang;
}

TEST(LocaleCompare, OrdersByLanguage) {
  // `length` limits the comparison and 0 means no limit: "abx" and "aby" are equal over two
  // characters and differ over three.
  struct Case {
    uint16_t lang, sort;
    const char *a, *b;
    bool ci;
    int32_t length;
    int expected;
  };
  // By bytes 'B' (42 hex) would come before 'a' (61 hex), so the first two rows fail if the
  // comparison ever drops to raw bytes. Without `ci`, lower case sorts before upper case.
  const Case cases[] = {
      // Language 0 compares as English (United States), not by bytes.
      {0, 0, "a", "B", false, 0, -1},
      {0, 0, "B", "a", false, 0, 1},
      {0, 0, "abc", "ABC", true, 0, 0},
      {0, 0, "abc", "ABC", false, 0, -1},
      {0, 0, "abx", "aby", false, 2, 0},
      {0, 0, "abx", "aby", false, 3, -1},
      {0, 0, "ab", "abc", false, 0, -1},
      {0, 0, "", "a", false, 0, -1},
      {0, 0, "", "", false, 0, 0},
      // Spanish: ñ is a letter between n and o; accents are ignored.
      {kSpanishModern, 0, "nube", "ñu", false, 0, -1},
      {kSpanishModern, 0, "ñu", "oso", false, 0, -1},
      {kSpanishModern, 0, "canción", "cancion", false, 0, 0},
      {kSpanishModern, 0, "CANCIÓN", "canción", true, 0, 0},
      {kSpanishModern, 0, "Ñandú", "ñandu", true, 0, 0},
      {kSpanishModern, 0, "cz", "ch", false, 0, 1},
      // Traditional sort: "ch" is a letter after "c".
      {kSpanishTraditional, 0, "cz", "ch", false, 0, -1},
      {kSpanishTraditional, 0, "ch", "d", false, 0, -1},
      {kSpanishTraditional, 0, "llama", "luz", false, 0, 1},
      // German phone book: ä sorts as ae.
      {kGerman, 1, "Mueller", "Müller", true, 0, 0},
      {kGerman, 0, "Mueller", "Müller", true, 0, -1},  // ü is u: e < l
      {kGerman, 1, "Müller", "Muf", false, 0, -1},
      // Turkish: dotless ı is its own letter before i.
      {kTurkish, 0, "ı", "i", false, 0, -1},
      {kTurkish, 0, "İ", "i", true, 0, 0},
      {kTurkish, 0, "I", "ı", true, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Compare(c.lang, c.sort, c.a, c.b, c.ci, c.length), c.expected)
        << std::hex << c.lang << " '" << c.a << "' '" << c.b << "' ci " << c.ci;
    // The order is consistent: swapping the texts negates the result.
    EXPECT_EQ(Compare(c.lang, c.sort, c.b, c.a, c.ci, c.length), -c.expected);
  }
}

// The length is an upper limit; a zero byte ends the text earlier.
TEST(LocaleCompare, LengthNeverReadsPastATerminator) {
  // Both texts end before Length; the bytes after the zero must not count.
  const char a[] = {'a', 'b', 0, 'x', 'x', 'x'};
  const char b[] = {'a', 'b', 0, 'y', 'y', 'y'};
  // Six bytes would reach the differing 'x' and 'y', so a result of 0 shows that both texts
  // stopped at the zero.
  EXPECT_EQ(LocaleCompareStr(0, 0, a, false, 6, b), 0);
  // The limit of 100 is far beyond both arrays, which makes the terminator the only thing that
  // ends the reading.
  EXPECT_EQ(LocaleCompareStr(kSpanishModern, 0, a, true, 100, "AB"), 0);
  // A null text compares equal to an empty one.
  EXPECT_EQ(LocaleCompareStr(0, 0, nullptr, false, 0, ""), 0);
}

// A language that cannot be loaded must raise the engine's own error with its code, and not fall
// back to another order.
TEST(LocaleCompare, UnloadableLocaleIsAnEngineError) {
  try {
    LocaleCompareStr(0x7FFF, 0, "a", false, 0, "b");
    // Reached only when the call returns normally; FAIL records the failure and leaves the test.
    FAIL() << "no error raised";
  } catch (const EOrdoEngineError& e) {
    EXPECT_EQ(e.ErrorCode, ORDO_CANNOTLOADLDDRV);
  }
  // The temporary string lives until the end of the full statement, so the pointer is valid
  // throughout the call.
  EXPECT_THROW(LocaleUpperCase(0x7FFF, 0, std::string("a").data()), EOrdoEngineError);
}

TEST(LocaleCompare, CollatorsAreOpenedOnce) {
  // Warm up every collator the loop uses, so the count below only grows if a
  // call opens a new one instead of taking the cached one.
  Compare(kSpanishModern, 0, "a", "b");
  // Case-insensitive comparison is warmed up separately because the loop switches between both
  // kinds.
  Compare(kSpanishModern, 0, "a", "b", true);
  Compare(0, 0, "a", "b");
  std::string warm = "a";
  LocaleUpperCase(kSpanishModern, 0, warm);
  // The count may include collators opened by earlier tests, so only the difference from this
  // value means anything.
  const uint64_t before = CollatorCount();
  for (int i = 0; i < 1000; ++i) {
    Compare(kSpanishModern, 0, "abc", "abd", i % 2 == 0);
    Compare(0, 0, "x", "y");
  }
  std::string text = "abc";
  LocaleUpperCase(kSpanishModern, 0, text);
  EXPECT_EQ(CollatorCount(), before);
}

// Mapping works in place, so a letter whose counterpart has no single byte in the page must stay
// as it is and the size must not change.
TEST(LocaleCase, MapsOneByteToOneInPlace) {
  struct Case {
    uint16_t lang, sort;
    const char* text;
    const char* upper;
    const char* lower;
  };
  const Case cases[] = {
      // ß has no one-letter capital; ÿ's capital is in Windows-1252, µ's is not.
      {0, 0, "straße ÿ µ é ñ", "STRAßE Ÿ µ É Ñ", "straße ÿ µ é ñ"},
      {kSpanishModern, 0, "Ñandú Œuvre", "ÑANDÚ ŒUVRE", "ñandú œuvre"},
      {kSpanishTraditional, 0, "Chile ñoño", "CHILE ÑOÑO", "chile ñoño"},
      {kGerman, 0, "Größe", "GRÖßE", "größe"},
      {kGerman, 1, "Übermaß", "ÜBERMAß", "übermaß"},
      {kTurkish, 0, "istanbul ığdır", "İSTANBUL IĞDIR", "istanbul ığdır"},
      {kTurkish, 0, "İSTANBUL I", "İSTANBUL I", "istanbul ı"},
      {0x0419, 0, "Москва", "МОСКВА", "москва"},
      {0x0408, 0, "Αθήνα ς", "ΑΘΉΝΑ Σ", "αθήνα σ"},
      {0x0405, 0, "Příliš žluťoučký", "PŘÍLIŠ ŽLUŤOUČKÝ", "příliš žluťoučký"},
  };
  for (const Case& c : cases) {
    std::string text = Bytes(c.lang, c.text);
    const size_t size = text.size();
    // This form takes only a pointer and finds the end by the zero byte, which std::string keeps
    // after its last character.
    LocaleUpperCase(c.lang, c.sort, text.data());
    EXPECT_EQ(text.size(), size);
    EXPECT_EQ(text, Bytes(c.lang, c.upper)) << c.text;
    // The lower-case mapping runs on the upper-case result, not on the original. That is why the
    // final ς of the Greek row is expected back as σ.
    LocaleLowerCase(c.lang, c.sort, text.data());
    EXPECT_EQ(text, Bytes(c.lang, c.lower)) << c.text;
  }
  // A zero byte ends the text: what follows is not touched.
  char buffer[] = {'a', 0, 'b', 0};
  LocaleUpperCase(0, 0, buffer);
  EXPECT_EQ(buffer[0], 'A');
  EXPECT_EQ(buffer[2], 'b');
  // Mapping every byte of a page never changes the length and only lands on
  // bytes whose mapping back is the original when the pair is one-to-one.
  std::string all;
  // Zero is left out because it would end the text. Byte b therefore sits at index b - 1, which
  // explains the subtractions below.
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  std::string upper = all;
  LocaleUpperCase(kSpanishModern, 0, upper);
  EXPECT_EQ(upper.size(), all.size());
  EXPECT_EQ(upper['a' - 1], 'A');
  // In page 1252 ÿ is FF and its capital is 9F, in a quite different part of the table; ß at DF
  // has no capital there and stays.
  EXPECT_EQ(upper[0xFF - 1], '\x9F');
  EXPECT_EQ(upper[0xDF - 1], '\xDF');
}

// A map lists byte values by sort position: map[i] is the byte that comes in place i. For language
// 0 each byte is its own position.
TEST(LocaleCharMap, IdentityForLanguageZeroAndLocaleOrderOtherwise) {
  TCharMap map;
  BuildCharMap(0, 0, map);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(map[i], i);

  BuildCharMap(kSpanishModern, 0, map);
  // 256 entries with 256 distinct values mean that each byte appears once and none is lost.
  std::set<uint8_t> distinct(map.begin(), map.end());
  EXPECT_EQ(distinct.size(), 256u);
  const uint32_t locale = MakeLocaleId(kSpanishModern, 0);
  for (int i = 1; i < 256; ++i) {
    // Neighbours may compare equal, as 'a' and 'á' do, so the check is "not greater" and not
    // "less".
    ASSERT_LE(CompareCharsLocale(locale, static_cast<char>(map[i - 1]), static_cast<char>(map[i])),
              0)
        << i;
  }
  // Inverts the map by searching for the byte, which gives its place in the sort order.
  auto position = [&map](uint8_t byte) {
    return std::find(map.begin(), map.end(), byte) - map.begin();
  };
  EXPECT_LT(position('n'), position(0xF1));  // n < ñ < o
  EXPECT_LT(position(0xF1), position('o'));
  EXPECT_LT(position('a'), position('b'));
  EXPECT_LT(position('9'), position('a'));
  EXPECT_EQ(CompareCharsLocale(locale, 'a', '\xE1'), 0);  // accents ignored
  EXPECT_EQ(CompareCharsLocale(locale, 'a', 'A'), -1);    // case is not
}

// The build counter shows whether a map came from the cache: it rises at the first request for a
// language and sort, and stays put at the next.
TEST(LocaleCharMap, CacheBuildsEachMapOnce) {
  InitLanguageCharMaps();
  TLanguageCharMapsList* cache = LanguageCharMaps();
  ASSERT_NE(cache, nullptr);
  // Later checks are relative to this count, so maps built before this point do not matter.
  const uint64_t builds = cache->BuildCount();
  TCharMap first, second, direct;
  GetLanguageCharMap(kGerman, 1, first);
  EXPECT_EQ(cache->BuildCount(), builds + 1);
  GetLanguageCharMap(kGerman, 1, second);
  EXPECT_EQ(cache->BuildCount(), builds + 1);
  EXPECT_EQ(first, second);
  BuildCharMap(kGerman, 1, direct);
  EXPECT_EQ(first, direct);
  // Concurrent first uses build the map once.
  std::vector<std::thread> threads;
  // Threads only count their mismatches here; the check itself runs after they have been joined.
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      TCharMap m;
      GetLanguageCharMap(0x0419, 0, m);
      TCharMap expected;
      // Built directly, past the cache, so it serves as an independent reference and does not
      // raise the cache's count.
      BuildCharMap(0x0419, 0, expected);
      if (m != expected) mismatches++;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
  // One build for German and one for 0x0419, although four threads asked for the latter.
  EXPECT_EQ(cache->BuildCount(), builds + 2);
  DoneLanguageCharMaps();
  EXPECT_EQ(LanguageCharMaps(), nullptr);
  GetLanguageCharMap(0, 0, first);  // without the cache the map is built directly
  EXPECT_EQ(first[200], 200);
}

// Computes each result on one thread first, then lets four threads repeat the comparisons and
// counts the differences.
TEST(LocaleCompare, ConcurrentComparisonsAgreeWithSerialOnes) {
  const uint16_t langs[] = {0,      kSpanishModern, kSpanishTraditional, kGerman, kTurkish, 0x0419,
                            0x0408, 0x0405};
  std::vector<std::string> words;
  const char* samples[] = {"a",  "B", "ñu",   "nube", "ch", "cz",  "Äpfel", "Apfel",
                           "ıi", "İ", "zeta", "Zeta", "",   "a b", "a-b",   "ab"};
  for (const char* s : samples) words.push_back(s);
  // Compares two words by index. A word the language's page cannot express becomes "?", so the one
  // word list serves the different pages; German uses the phone book order.
  auto run = [&](uint16_t lang, size_t i, size_t j, bool ci) {
    std::string a, b;
    const platform::TCodePage& page = platform::TCodePage::Get(LanguageCodePage(lang));
    if (!page.TryFromUtf8(words[i], a)) a = "?";
    if (!page.TryFromUtf8(words[j], b)) b = "?";
    return LocaleCompareStr(lang, lang == kGerman ? 1 : 0, a.c_str(), ci, 0, b.c_str());
  };
  // Results are stored by language, then first word, then second: 8 languages with 16 by 16 words
  // make 2048 entries. The threads must walk in the same order for `k` to match.
  std::vector<int> expected;
  for (uint16_t lang : langs)
    for (size_t i = 0; i < words.size(); ++i)
      for (size_t j = 0; j < words.size(); ++j) expected.push_back(run(lang, i, j, (i + j) % 2));
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // `t` is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        size_t k = 0;
        for (uint16_t lang : langs)
          for (size_t i = 0; i < words.size(); ++i)
            for (size_t j = 0; j < words.size(); ++j, ++k) {
              // Each thread checks every other entry: threads 0 and 2 take the even ones, 1 and 3
              // the odd ones. `k` advances in the loop header, so skipped entries still count.
              if ((k + t) % 2 == 0 && run(lang, i, j, (i + j) % 2) != expected[k]) wrong++;
            }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Follows one list from unsorted filling through sorting to searching and inserting; the indexes
// expected later depend on the earlier steps.
TEST(LanguageStringList, SortsAndSearchesByLanguage) {
  TLanguageStringList list(kSpanishModern, 0);
  for (const char* w : {"oso", "Ñu", "nube", "árbol", "zapato", "ñandú", "Barco"}) {
    // The attached number is the length of the UTF-8 text, 6 for "árbol". It shows later that
    // sorting moves the numbers together with their strings.
    list.Add(Bytes(kSpanishModern, w), static_cast<intptr_t>(std::strlen(w)));
  }
  list.Sort();
  std::vector<std::string> order;
  for (int32_t i = 0; i < list.Count(); ++i) {
    order.push_back(platform::CodePageToUtf8(1252, list.Strings(i)));
  }
  EXPECT_EQ(order,
            (std::vector<std::string>{"árbol", "Barco", "nube", "ñandú", "Ñu", "oso", "zapato"}));
  EXPECT_EQ(list.Objects(0), static_cast<intptr_t>(std::strlen("árbol")));
  // Set once the strings are in order; from here on Add inserts at the sorted place instead of
  // appending.
  list.Sorted = true;

  int32_t index = -1;
  EXPECT_TRUE(list.Find(Bytes(kSpanishModern, "ARBOL"), index));  // case and accents ignored
  EXPECT_EQ(index, 0);
  // When nothing matches, `index` receives the place where the text would be inserted. "zzz" lies
  // behind every entry and so gets the count.
  EXPECT_FALSE(list.Find(Bytes(kSpanishModern, "nuez"), index));
  EXPECT_EQ(index, 3);  // between nube and ñandú
  EXPECT_FALSE(list.Find("zzz", index));
  EXPECT_EQ(index, list.Count());
  // Adding to a sorted list keeps the order and ignores equal strings.
  EXPECT_EQ(list.Add(Bytes(kSpanishModern, "NUBE")), 2);
  EXPECT_EQ(list.Count(), 7);
  // "pan" goes after "oso" at 5 and pushes "zapato" from 6 to 7.
  EXPECT_EQ(list.Add("pan"), 6);
  EXPECT_EQ(list.Strings(6), "pan");
  EXPECT_EQ(list.IndexOf("PAN"), 6);
  // Unlike Find, IndexOf gives -1 for a missing text and not an insertion place.
  EXPECT_EQ(list.IndexOf("queso"), -1);

  // Prefix search from a starting index.
  index = 0;
  // Only the first two characters count, so "ñaxxx" matches "ñandú". `index` goes in as the start
  // and comes back as the match.
  EXPECT_TRUE(list.FindPartial(Bytes(kSpanishModern, "ñaxxx"), index, 2));
  EXPECT_EQ(platform::CodePageToUtf8(1252, list.Strings(index)), "ñandú");
  index = 5;  // past the match: the search starts there
  EXPECT_FALSE(list.FindPartial("nu", index, 2));
  // Not found from index 2: where it would go, between pan and zapato.
  index = 2;
  EXPECT_FALSE(list.FindPartial("pz", index, 2));
  EXPECT_EQ(index, 7);
}

// With dupAccept, equal strings stay side by side, and a search must return the first of them and
// not just any.
TEST(LanguageStringList, DuplicatesAcceptedFindTheFirst) {
  TLanguageStringList list(0, 0, true, TLanguageStringList::dupAccept);
  for (const char* w : {"b", "a", "B", "c", "b", "A"}) list.Add(w);
  ASSERT_EQ(list.Count(), 6);
  for (int32_t i = 1; i < list.Count(); ++i) {
    EXPECT_LE(LanguageStringCompare(list, list.Strings(i - 1), list.Strings(i)), 0);
  }
  int32_t index = -1;
  // Without regard to case the order is two a's at 0 and 1, three b's from 2 to 4, and the c at 5.
  EXPECT_TRUE(list.Find("B", index));
  EXPECT_EQ(index, 2);  // the first of the three b's
  index = 1;
  EXPECT_TRUE(list.FindPartial("bz", index, 1));
  EXPECT_EQ(index, 2);  // the first b from index 1 on

  // The same words without dupAccept keep one string for each letter, the one added first.
  TLanguageStringList ignoring(0, 0, true);
  for (const char* w : {"b", "a", "B", "c", "b", "A"}) ignoring.Add(w);
  EXPECT_EQ(ignoring.Count(), 3);
  ignoring.Delete(0);
  // Deleting an index out of range does nothing, while reading one throws, as checked below.
  ignoring.Delete(10);
  EXPECT_EQ(ignoring.Count(), 2);
  EXPECT_EQ(ignoring.Strings(0), "b");
  EXPECT_THROW(ignoring.Strings(5), std::out_of_range);

  // An unsorted list appends.
  TLanguageStringList plain;
  // A list made without arguments is not sorted and keeps repeated strings.
  plain.Add("b");
  plain.Add("a");
  plain.Add("b");
  EXPECT_EQ(plain.Count(), 3);
  EXPECT_EQ(plain.Strings(1), "a");
}

// Lists are the same when they hold equal strings, case aside, in the same order. Two null lists
// are equal; a null and a real list are not.
TEST(LanguageStringList, SameStringLists) {
  TLanguageStringList a(kSpanishModern, 0), b(kSpanishModern, 0), c(kSpanishModern, 0);
  for (const char* w : {"uno", "dos"}) a.Add(w);
  for (const char* w : {"UNO", "Dos"}) b.Add(w);
  for (const char* w : {"dos", "uno"}) c.Add(w);
  EXPECT_TRUE(SameStringLists(kSpanishModern, 0, &a, &b));
  EXPECT_FALSE(SameStringLists(kSpanishModern, 0, &a, &c));
  EXPECT_TRUE(SameStringLists(kSpanishModern, 0, nullptr, nullptr));
  EXPECT_FALSE(SameStringLists(kSpanishModern, 0, &a, nullptr));
  EXPECT_FALSE(SameStringLists(kSpanishModern, 0, nullptr, &a));
  b.Add("tres");
  EXPECT_FALSE(SameStringLists(kSpanishModern, 0, &a, &b));
}

// One settings object is used throughout, so each call must also overwrite what the previous
// language left behind.
TEST(LocaleFormatSettings, FixedForLanguageZeroAndReadFromTheLocaleOtherwise) {
  TLanguageSettings s;
  GetLocaleFormatSettings(0, 0, s);
  EXPECT_EQ(s.ShortDateFormat, "yyyy-mm-dd");
  EXPECT_EQ(s.DecimalSeparator, '.');
  EXPECT_EQ(s.ThousandSeparator, ',');
  EXPECT_EQ(s.DateSeparator, '-');
  EXPECT_EQ(s.ShortTimeFormat, "hh:mm AMPM");
  EXPECT_EQ(s.LongMonthNames[11], "December");
  EXPECT_EQ(s.ShortDayNames[0], "Sun");
  EXPECT_EQ(s.CurrencyString, "");

  GetLocaleFormatSettings(kSpanishModern, 0, s);
  EXPECT_EQ(s.DecimalSeparator, ',');
  EXPECT_EQ(s.ThousandSeparator, '.');
  EXPECT_EQ(s.DateSeparator, '/');
  EXPECT_EQ(s.LongMonthNames[0], "enero");
  // The text is split because a hex escape takes in as many hex digits as follow; "\xE1bado" would
  // swallow the b, a and d.
  EXPECT_EQ(s.LongDayNames[6],
            "s\xE1"
            "bado");
  // 80 is the byte of the euro sign in page 1252.
  EXPECT_EQ(s.CurrencyString, "\x80");
  EXPECT_EQ(s.ShortTimeFormat, "h:mm");        // 24-hour clock, no AM/PM
  // Only the leading field is checked, which leaves the rest of the pattern to the ICU data in
  // use.
  EXPECT_EQ(s.ShortDateFormat.find('d'), 0u);  // day first

  GetLocaleFormatSettings(0x0409, 0, s);
  EXPECT_EQ(s.DecimalSeparator, '.');
  EXPECT_EQ(s.ShortTimeFormat, "h:mm AMPM");
  EXPECT_EQ(s.ShortDateFormat.find('m'), 0u);  // month first
  EXPECT_EQ(s.CurrencyFormat, 0);              // "$1"

  GetLocaleFormatSettings(kGerman, 1, s);
  EXPECT_EQ(s.DateSeparator, '.');
  EXPECT_EQ(s.LongMonthNames[2], "M\xE4rz");

  GetLocaleFormatSettings(0x0419, 0, s);  // Russian names in Windows-1251
  EXPECT_EQ(platform::CodePageToUtf8(1251, s.LongDayNames[0]), "воскресенье");

  // An unknown locale keeps the documented defaults.
  GetLocaleFormatSettings(0x7FFF, 0, s);
  // The capital M shows that this is the untouched default; a pattern converted from ICU has a
  // lower-case m.
  EXPECT_EQ(s.ShortDateFormat, "M/d/yyyy");
  EXPECT_EQ(s.CurrencyString, "$");

  // The locale's own texts read back through the runtime conversions.
  GetLocaleFormatSettings(kGerman, 0, s);
  // A whole day without a time part, so writing it as a date and reading it back can give exactly
  // the same number.
  const double dt = platform::EncodeDate(2003, 7, 4);
  EXPECT_EQ(platform::StrToDate(platform::DateToStr(dt, s), s), dt);
  EXPECT_EQ(platform::StrToFloat("1,5", s), 1.5);
}

// Shows the full swap: save, lock, put the table in, convert, put the saved settings back, unlock.
TEST(LocaleFormatSettings, SwapRestoresWhenAConversionFails) {
  TLanguageSettings saved, table;
  SaveFormatSettings(saved);
  // The test needs a starting decimal comma, otherwise the swap to a point would change nothing
  // visible. It stops here, before the lock is taken, if that is not so.
  ASSERT_EQ(saved.DecimalSeparator, ',');
  GetLocaleFormatSettings(0, 0, table);
  LockFormatSettings();
  RestoreFormatSettings(table);
  bool raised = false;
  try {
    // Called without settings, the conversion uses the current ones, here the table of language 0
    // with its decimal point.
    EXPECT_EQ(platform::StrToFloat("2.5"), 2.5);
    platform::StrToFloat("2,5");
  } catch (const platform::EConvertError&) {
    // The error is caught here so that the steps after the block run whether or not the conversion
    // failed.
    raised = true;
  }
  // The old settings go back before the lock is released, so no one who takes it next finds the
  // temporary table.
  RestoreFormatSettings(saved);
  UnlockFormatSettings();
  EXPECT_TRUE(raised);
  TLanguageSettings now;
  SaveFormatSettings(now);
  EXPECT_EQ(now, saved);
}

}  // namespace
}  // namespace ordo
