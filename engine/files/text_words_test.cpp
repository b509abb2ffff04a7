/*
 * Checks how texts are split into full-text words, the character sets behind the splitting and the
 * counted word lists. Two helpers turn the word callback and the string list into plain vectors,
 * so that a whole result, order included, is compared at once. One list is filled repeatedly with
 * different texts, which also shows that earlier content is cleared. Characters above 127 are
 * written as hex escapes and so do not depend on the encoding of the source.
 */
#include "engine/files/text_words.h"

#include <gtest/gtest.h>

#include "engine/files/locale.h"

namespace ordo {
namespace {

std::vector<std::string> Words(std::string_view text, bool wildcards,
                               const TCharSet& space = DefaultSpaceChars(),
                               const TCharSet& include = DefaultIncludeChars()) {
  std::vector<std::string> out;
  // The view points into a buffer that the next word overwrites, so each word is copied into a
  // string at once.
  ForEachTextWord(text.data(), text.size(), wildcards, space, include,
                  [&](std::string_view w) { out.emplace_back(w); });
  return out;
}

TEST(TextWords, DefaultSetsAndTheirTexts) {
  const TCharSet space = DefaultSpaceChars();
  const TCharSet include = DefaultIncludeChars();
  std::string expectedSpace;
  for (int c = 1; c <= 32; ++c) expectedSpace.push_back(static_cast<char>(c));
  expectedSpace += "*+,-./:;<=>\\`";
  EXPECT_EQ(CharSetToString(space), expectedSpace);
  for (int c = 0; c < 256; ++c) {
    const auto b = static_cast<uint8_t>(c);
    const bool letterOrDigit =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    EXPECT_EQ(include.Contains(b), letterOrDigit || c == '_' || (c >= 128 && c <= 254)) << c;
    // A byte in both sets would count as a space, because ForEachTextWord asks the space set
    // first; the default sets leave no such case.
    EXPECT_FALSE(space.Contains(b) && include.Contains(b)) << c;
  }
  // Bytes 0 and 255 and other punctuation are in neither set.
  for (uint8_t c : {uint8_t{0}, uint8_t{255}, uint8_t{'!'}, uint8_t{'?'}, uint8_t{'\''}})
    EXPECT_FALSE(space.Contains(c) || include.Contains(c)) << int(c);

  // Stored layout: bit c of byte c / 8.
  const TCharSet one = StringToCharSet("A");
  // 'A' is 65, so it is bit 65 % 8 = 1 of byte 65 / 8 = 8, which gives that byte the value 2.
  // Another layout would misread the sets held in index files.
  EXPECT_EQ(one.Bytes['A' / 8], 1u << ('A' % 8));
  // CharSetToString leaves byte 0 out, so the result is compared with a copy of the set that has
  // it removed.
  EXPECT_EQ(StringToCharSet(CharSetToString(include)), [&] {
    TCharSet s = include;
    s.Exclude(0);
    return s;
  }());
  EXPECT_TRUE(StringToCharSet("").Empty());

  EXPECT_EQ(DefaultStopWords.size(), 22u);
  EXPECT_EQ(DefaultStopWords.front(), "A");
  EXPECT_EQ(DefaultStopWords.back(), "WILL");
}

TEST(TextWords, SplittingFollowsTheSpaceAndIncludeSets) {
  struct Case {
    const char* text;
    bool wildcards;
    std::vector<std::string> words;
  };
  // The text with \x01 is cut into several literals because a hex escape takes in all hex digits
  // that follow it, and b and c are such digits. In it \x01 ends the word, while \xFF is in
  // neither set and is dropped, which joins b and c.
  const Case cases[] = {
      {"The cat, the CAT; the dog", false, {"The", "cat", "the", "CAT", "the", "dog"}},
      {"ab*", true, {"ab*"}},
      {"ab*cd", true, {"ab*cd"}},
      {"ab*cd", false, {"ab", "cd"}},
      {"don't", false, {"dont"}},  // a dropped character does not end the word
      {"  ", false, {}},
      {"", false, {}},
      {"a\x01"
       "b\xFF"
       "c",
       false,
       {"a", "bc"}},
      {"\xE1rbol,\xC1RBOL", false, {"\xE1rbol", "\xC1RBOL"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Words(c.text, c.wildcards), c.words);
  }
  // Byte 0 is dropped inside a word.
  EXPECT_EQ(Words(std::string_view("a\0b", 3), false), (std::vector<std::string>{"ab"}));

  // A long word is cut at 61 characters; the rest up to the next space is dropped.
  const std::string longWord(70, 'x');
  const auto words = Words(longWord + "yy zz", false);
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0], std::string(61, 'x'));
  EXPECT_EQ(words[1], "zz");

  // Other sets: only what they say.
  EXPECT_EQ(Words("a-b c", false, StringToCharSet("-"), StringToCharSet("abc ")),
            (std::vector<std::string>{"a", "b c"}));
}

TEST(TextWords, TakeToken) {
  std::string s = "uno dos";
  std::string token;
  TakeToken(s, ' ', token);
  EXPECT_EQ(token, "uno");
  EXPECT_EQ(s, "dos");
  TakeToken(s, ' ', token);
  EXPECT_EQ(token, "dos");
  EXPECT_EQ(s, "");
  // A delimiter at the front is consumed as well and leaves an empty token.
  s = " x";
  TakeToken(s, ' ', token);
  EXPECT_EQ(token, "");
  EXPECT_EQ(s, "x");
}

std::vector<std::pair<std::string, intptr_t>> Counted(const TLanguageStringList& list) {
  std::vector<std::pair<std::string, intptr_t>> out;
  for (int32_t i = 0; i < list.Count(); ++i) out.emplace_back(list.Strings(i), list.Objects(i));
  return out;
}

TEST(TextWords, BuildWordListCountsWordsUnderTheirFirstForm) {
  using W = std::vector<std::pair<std::string, intptr_t>>;
  const TCharSet space = DefaultSpaceChars();
  const TCharSet include = DefaultIncludeChars();
  TLanguageStringList list(0, 0, true);
  // This entry and its count must be gone after the first BuildWordList.
  list.Add("stale", 9);

  const std::string text = "The cat, the CAT; the dog";
  BuildWordList(text.data(), text.size(), list, false, space, include);
  // The three forms of "the" fall on one entry that keeps the first spelling. It comes last
  // because the order follows the list's comparison; by byte value the capital T would come first.
  EXPECT_EQ(Counted(list), (W{{"cat", 2}, {"dog", 1}, {"The", 3}}));

  const std::string star = "ab* AB*";
  BuildWordList(star.data(), star.size(), list, true, space, include);
  EXPECT_EQ(Counted(list), (W{{"ab*", 2}}));
  // Without wildcards the star is an ordinary space character, so the same text now gives "ab"
  // twice.
  BuildWordList(star.data(), star.size(), list, false, space, include);
  EXPECT_EQ(Counted(list), (W{{"ab", 2}}));

  // Spanish: accented forms are one word with their capitals.
  TLanguageStringList es(MakeLanguageId(0x0A, 0x03), 0, true);
  const std::string spanish = "\xE1rbol \xC1RBOL ni\xF1o";
  BuildWordList(spanish.data(), spanish.size(), es, false, space, include);
  EXPECT_EQ(Counted(es), (W{{"\xE1rbol", 2}, {"ni\xF1o", 1}}));

  // The count stops at 65,535.
  std::string many;
  // 65,540 words go five past the limit; a 16-bit counter would have wrapped round to 4.
  for (int i = 0; i < 65540; ++i) many += "x ";
  BuildWordList(many.data(), many.size(), list, false, space, include);
  EXPECT_EQ(Counted(list), (W{{"x", 65535}}));
}

TEST(TextWords, SplitWordsAndDefaultParams) {
  TLanguageStringList list;
  list.Add("old");
  SplitWordsToList("uno  dos tres", list);
  ASSERT_EQ(list.Count(), 4);
  EXPECT_EQ(list.Strings(0), "uno");
  EXPECT_EQ(list.Strings(1), "");  // two blanks give an empty entry
  EXPECT_EQ(list.Strings(2), "dos");
  EXPECT_EQ(list.Strings(3), "tres");
  // An empty text gives no entry at all, not one empty entry.
  SplitWordsToList("", list);
  EXPECT_EQ(list.Count(), 0);

  TLanguageStringList stop(0, 0, true);
  TCharSet space{}, include{};
  GetDefaultTextIndexParams(stop, space, include);
  EXPECT_EQ(stop.Count(), 22);
  int32_t index = 0;
  // The stop words are stored in capitals; the lookup finds them in lower case too.
  EXPECT_TRUE(stop.Find("which", index));
  EXPECT_FALSE(stop.Find("cat", index));
  EXPECT_EQ(space, DefaultSpaceChars());
  EXPECT_EQ(include, DefaultIncludeChars());
}

}  // namespace
}  // namespace ordo
